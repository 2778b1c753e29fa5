#!/usr/bin/env python3
"""Lists the translatable texts of the program: every key the code reads and
its French text, as lines of a language file ("key<TAB>text").

It finds, in src/ (C++ sources and headers):
  * ResourceString NAME("@Unit.Name", "texte")               (resource strings)
  * LangText("@Unit.Name", "texte")                          (literal key and text)
  * FormText("TForm", "component", "Property", "texte")      (form texts)
  * one-line wrappers of the two calls, found by their body, e.g.
        QString txt(const char *name, const char *french)
        { return LangText(QStringLiteral("@Main.") + QLatin1String(name), ...); }
        QString ft(const QString &component, const QString &property, const QString &french)
        { return FormText(QStringLiteral("TFMain"), component, property, french); }
    and the calls of those wrappers in the same file;
  * a local "const QString form = QStringLiteral("...")" used as a form name;
  * the text tables listed in TABLES below, and the other places described by
    REGISTRARS, FACTORIES, CONTAINERS, ITEM_LISTS, NUMBERED and READERS.
The texts of printed reports (<form>.<box>.Memo.UTF8W, looked up as a report
given to TranslateReport is printed) are not listed; --check counts such an
entry as read when its box is named where its report is drawn (see
report_text_keys).
A call whose key it cannot work out is reported on stderr with its place, so
that a new pattern is noticed: add it to TABLES or write the call plainly.

Usage:
  scripts/list-text-keys.py                  all keys and French texts
  scripts/list-text-keys.py --missing FILE   the entries FILE lacks (to translate and append)
  scripts/list-text-keys.py --check FILE     FILE against the code: missing keys, keys the
                                             code no longer reads, placeholders that differ;
                                             exits with 1 when a key is missing or a
                                             placeholder differs
  scripts/list-text-keys.py --table          the entries of the table of resource strings
                                             (scripts/resource-strings.txt) that the code does
                                             not read under exactly their key, by unit
"""

import argparse
import os
import re
import string
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Tables of texts that code turns into keys. Each: the file (relative to the
# root), the C++ name of the array (or "Call(" for the brace list passed to
# that call), then as below; an optional fifth item {"fallback": True,
# "skip": [...]} makes the table give only the keys not listed before it, and
# none for the entries named in skip. Each: the file (relative to the
# root), the C++ name of the array, and for each key made from an entry a
# pair (key pattern with {0}, {1}... standing for the entry's strings and {i}
# for its index in the array, index of the string that holds the French
# text), and the expressions through
# which the code reads the French text of an entry (a call whose text is one of
# them is taken as a read of the table, not reported). Empty texts are left out.
TABLES = [
    # the periods, companies and third parties pages
    ("src/configuration/frameConfigPeriodes.cpp", "kBoxes", [("frmConfigPeriodes.{0}.Caption", 1)],
     ["kBoxes[i].caption"]),
    ("src/configuration/frameConfigPeriodes.cpp", "kRows", [("frmConfigPeriodes.vgPeriodes{0}.Caption", 1)],
     ["r.caption"]),
    ("src/configuration/frameConfigPeriodes.cpp", "kPresets", [("frmConfigPeriodes.{0}.Caption", 1)], ["p.caption"]),
    ("src/configuration/frameConfigPeriodes.cpp", "kGroups", [("frmConfigPeriodes.{0}.Caption", 1)],
     ["kGroups[g].caption"]),
    ("src/configuration/frameConfigCompanies.cpp", "kRows",
     [("frmConfigCompanies.vgCompanies{0}.Caption", 1), ("frmConfigCompanies.vgCompanies{0}.Hint", 4)],
     ["r.caption", "r.hint"]),
    ("src/configuration/frameConfigThirdParty.cpp", "kRows",
     [("frmConfigThirdParty.vgThirdParty{0}.Caption", 1), ("frmConfigThirdParty.vgThirdParty{0}.Hint", 4)],
     ["r.caption", "r.hint"]),
    ("src/app/Main.cpp", "ActionTable", [("TFMain.{0}.Caption", 1), ("TFMain.{0}.Hint", 2)],
     ["def.caption", "def.hint"]),
    # the statements window's estimate list
    ("src/statements/DecomptesV10_Estim.cpp", "kEstimCaptions", [("TFDecomptesV10.vEstim{0}.Caption", 1)],
     ["QString::fromUtf8(c.caption)"]),
    ("src/app/Main.cpp", "TabTable", [("TFMain.{0}.Caption", 1)], ["t.caption"]),
    ("src/app/Main.cpp", "GroupTable", [("TFMain.{0}.Caption", 1)], ["g.caption"]),
    ("src/exporting/window/ExportCatalogueV3.cpp", "kFormats", [("TFExportCatalogueV3.cbFormat_{0}.Caption", 1)],
     ["QString::fromUtf8(kFormats[i].caption)"]),
    ("src/platform/ui/DataGridNavigator.cpp", "keys", [("@DataGrid.{0}", 1)], ["keys[i][1]"]),
    # the bug report window
    ("src/tools/zelMantis.cpp", "kSeverities", [("@zelMantis.{1}", 2)], ["c.french"]),
    ("src/tools/zelMantis.cpp", "kPriorities", [("@zelMantis.{1}", 2)], ["c.french"]),
    ("src/tools/zelMantis.cpp", "labels", [("FMantis.{0}.Caption", 1)], ["l[1]"]),
    # the royalty statement import wizard
    ("src/importing/ImportDroits.cpp", "kPages",
     [("TFImportDroits.{0}.Header.Title", 1), ("TFImportDroits.{0}.Header.Description", 2)],
     ["QString::fromUtf8(t.caption)", "QString::fromUtf8(t.description)"]),
    ("src/importing/ImportDroits.cpp", "rows", [("TFImportDroits.{1}.Caption", 2)], ["QString::fromUtf8(r.french)"]),
    ("src/listviews/ListWorks.cpp", "kCriteria", [("@ListWorks.{0}", 1)], ["c.caption"]),
    ("src/listviews/ListWorks.cpp", "kProblems", [("@ListWorks.{0}", 1)], ["kProblems[check].caption"]),
    # the work window and its tabs
    ("src/records/FicheOeuvre.cpp", "kRows", [("FFicheOeuvre.vg_{0}.Caption", 1), ("FFicheOeuvre.vg_{0}.Hint", 5)],
     ["r.caption", "r.hint"]),
    ("src/records/FicheOeuvre.cpp", "tabs", [("FFicheOeuvre.{1}.Caption", 2)], ["t.caption"]),
    ("src/records/FicheOeuvre.cpp", "labels", [("FFicheOeuvre.{0}.Caption", 1)], ["l.caption"]),
    ("src/records/FicheOeuvre.cpp", "styleHints", [("FFicheOeuvre.{0}.Hint", 1)], ["h.hint"]),
    ("src/records/FicheOeuvre.cpp", "supports", [("FFicheOeuvre.gSupports_{0}.Caption", 1)], ["s.caption"]),
    ("src/records/RecordGrids_p.h", "kShareCaptions", [("@GlobalResourceStrings.{0}", 1)], ["c.french"]),
    ("src/records/frameFicheOeuvreCopyright11.cpp", "kHolderColumns",
     [("@frameFicheOeuvreCopyright11.Caption_{1}", 2)], ["h.caption"]),
    ("src/records/frameFicheOeuvreRoyalties.cpp", "captions", [("@frameFicheOeuvreRoyalties.Caption_{0}", 1)],
     ["c.caption"]),
    ("src/records/frameFicheOeuvreRoyalties.cpp", "rows", [("@frameFicheOeuvreRoyalties.VG_{0}", 1)], ["r.caption"]),
    ("src/records/frameFicheOeuvreRoyalties.cpp", "kDomestic",
     [("@frameFicheOeuvreRoyalties.Caption_{0}", 1), ("@frameFicheOeuvreRoyalties.VG_{0}", 2)],
     ["r->caption", "r.vgCaption", "r->vgCaption"]),
    ("src/records/frameFicheOeuvreRoyalties.cpp", "kForeign",
     [("@frameFicheOeuvreRoyalties.Caption_{0}", 1), ("@frameFicheOeuvreRoyalties.VG_{0}", 2)], []),
    ("src/records/frameFicheOeuvreRoyalties.cpp", "kOther",
     [("@frameFicheOeuvreRoyalties.Caption_{0}", 1), ("@frameFicheOeuvreRoyalties.VG_{0}", 2)], []),
    ("src/records/frameFicheOeuvreRoyalties.cpp", "kMaster", [("@frameFicheOeuvreRoyalties.VG_{0}", 2)], []),
    # the rights-holder list
    ("src/listviews/ListeAD.cpp", "kActions", [("FListeAD.{1}.Caption", 2)], ["d.caption"]),
    ("src/listviews/ListeAD.cpp", "kSearchRows", [("@ListeAD.{0}", 1)], ["s.caption"]),
    # the agreement window and its royalty pane
    ("src/records/Agreement.cpp", "kRows", [("@Agreement.VG_{0}", 1)], ["r.caption"]),
    ("src/records/Agreement.cpp", "datasets", [("@Agreement.{1}", 2)], ["d.question"]),
    ("src/records/Agreement.cpp", "captions", [("@Agreement.{2}", 3)], ["c.caption"]),
    ("src/records/Agreement.cpp", "columns", [("@Agreement.Caption_{0}", 1)], ["c.caption"]),
    ("src/records/Agreement.cpp", "rows", [("@Agreement.VG_{0}", 1)], ["r.caption"]),
    ("src/records/Agreement.cpp", "kDomestic", [("@Agreement.Caption_{0}", 1), ("@Agreement.VG_{0}", 2)],
     ["r.caption", "r.vgCaption"]),
    ("src/records/Agreement.cpp", "kForeign", [("@Agreement.Caption_{0}", 1), ("@Agreement.VG_{0}", 2)], []),
    ("src/records/Agreement.cpp", "kOther", [("@Agreement.Caption_{0}", 1), ("@Agreement.VG_{0}", 2)], []),
    ("src/records/Agreement.cpp", "kMaster", [("@Agreement.VG_{0}", 2)], []),
    ("src/groups/LettrageOeuvre.cpp", "captions", [("FLettrageOeuvre.gCopyright_{0}.Caption", 1)], ["c.caption"]),
    ("src/groups/frameAtelierActionSurActeurs.cpp", "texts", [("frmAtelierActionSurActeurs.{0}.Caption", 1)],
     ["t.french"]),
    ("src/groups/frameAtelierActionSurActeurs.cpp", "shares", [("frmAtelierActionSurActeurs.{0}.Caption", 1)], []),
    # the workshop's actions on works
    ("src/groups/frameAtelierActionsSurOeuvres.cpp", "kFields",
     [("@frameAtelierActionsSurOeuvres.Field_{0}", 1), ("@frameAtelierActionsSurOeuvres.Log_{0}", 5)],
     ["f.caption", "f.log", "kFields"]),
    ("src/groups/frameAtelierActionsSurOeuvres.cpp", "kSharedLogs", [("@Atelier2.{1}", 2)], ["s.text"]),
    ("src/groups/frameAtelierActionsSurOeuvres.cpp", "kIntendedPurposes", [("@GlobalResourceStrings.{1}", 2)],
     ["c.text", "code", "kStatuses"]),
    ("src/groups/frameAtelierActionsSurOeuvres.cpp", "kBltvr", [("@GlobalResourceStrings.{1}", 2)], []),
    ("src/groups/frameAtelierActionsSurOeuvres.cpp", "kStatuses", [("@GlobalResourceStrings.{1}", 2)], []),
    ("src/groups/frameFicheGroupeOeuvresDuGroupe.cpp", "buttons",
     [("@frameFicheGroupeOeuvresDuGroupe.{1}", 2)], ["b.hint"]),
    ("src/groups/frameFicheGroupeOeuvresDuGroupe.cpp", "actions",
     [("frmFicheGroupeOeuvresDuGroupe.{1}.Caption", 2)], ["a.caption"]),
    ("src/groups/frameFicheGroupeOeuvresDuGroupe.cpp", "items",
     [("frmFicheGroupeOeuvresDuGroupe.{0}.Caption", 1)], ["i.caption"]),
    # the directory windows and the small catalogues
    ("src/records/FicheAnnuaire.cpp", "kCaptions", [("FFicheAnnuaire.{0}.Caption", 1)], ["c.caption"]),
    # the rights-holder window
    ("src/records/FicheAD.cpp", "kCaptions", [("FSaisieAD.{0}.Caption", 1)], ["c.caption"]),
    ("src/records/FicheAD.cpp", "kRates", [("FSaisieAD.l{0}.Caption", 1)], ["r.caption"]),
    ("src/records/FicheAD.cpp", "kColumns", [("FSaisieAD.{0}_{1}.Caption", 2)], ["c.caption"]),
    ("src/records/FicheAD.cpp", "kSoldeRows", [("FSaisieAD.vgSolde_{0}.Caption", 1)], ["r.caption"]),
    ("src/listviews/slh_Annuaire.cpp", "kFields", [("@dbAnnuaire.{0}_short", 1), ("@dbAnnuaire.{0}_long", 2)], []),
    ("src/listviews/dbImportDetails.cpp", "kFields",
     [("@dbImportDetails.{0}_short", 1), ("@dbImportDetails.{0}_long", 2)], []),
    ("src/listviews/dbBmDocs.cpp", "kFields", [("@dbBmDocs.{0}_short", 1), ("@dbBmDocs.{0}_long", 2)], []),
    ("src/listviews/dbExports.cpp", "kFields", [("@dbExports.{1}_short", 2), ("@dbExports.{1}_long", 3)], []),
    ("src/listviews/dbAgreements.cpp", "kFields",
     [("@dbAgreements.{1}_short", 2), ("@dbAgreements.{1}_long", 3)], []),
    ("src/listviews/dbGroupes.cpp", "kFields",
     [("@dbGroupes.{0}_short", 2), ("@dbGroupes.{0}_long", 3)], []),
    # the configuration pages
    ("src/configuration/frameConfigConfig.cpp", "kRows",
     [("frmConfigConfig.{0}.Caption", 1), ("frmConfigConfig.{0}.Hint", 4)], ["french"]),
    ("src/configuration/frameConfigDynConditions.cpp", "kOperators",
     [("@frameConfigDynConditions.Str_Op_{i}", 1)], ["o.caption"]),
    ("src/configuration/Configuration.cpp", "kNav", [("FConfiguration.{0}.Caption", 1)], ["n.caption"]),
    ("src/configuration/Configuration.cpp", "kColumnCaptions", [("FConfiguration.{0}{1}.Caption", 2)],
     ["c.french"]),
    ("src/configuration/frameConfigReferenceTables.cpp", "captions",
     [("frmConfigDocumentTemplates.vDocTemplates{0}.Caption", 1)], ["french"]),
    # the catalogue export wizard
    ("src/exporting/wizard/ExportCatalogueV2.cpp", "columns", [("TFExportCatalogueV2.vReport{0}.Caption", 1)],
     ["QString::fromUtf8(caption)"]),
    ("src/exporting/wizard/ExportCatalogueV2.cpp", "kPages",
     [("TFExportCatalogueV2.{0}.Header.Title", 1), ("TFExportCatalogueV2.{0}.Header.Description", 2)],
     ["QString::fromUtf8(t.caption)", "QString::fromUtf8(t.description)"]),
    # the group workshop
    ("src/groups/Atelier2.cpp", "tiles", [("FAtelierCatalogue.{0}.Caption", 1)], ["t.caption"]),
    ("src/groups/Atelier2.cpp", "isrc", [("FAtelierCatalogue.gISRC_{0}.Caption", 1)], ["c.caption"]),
    ("src/groups/frameFicheGroupeActeursDuGroupe.cpp", "actions",
     [("frmFicheGroupeActeursDuGroupe.{1}.Caption", 2), ("frmFicheGroupeActeursDuGroupe.{1}.Hint", 3)],
     ["a.caption", "a.hint"]),
    ("src/groups/frameFicheGroupeActeursDuGroupe.cpp", "kColumns",
     [("frmFicheGroupeActeursDuGroupe.vAdDuGroupe_{0}.Caption", 1)], ["c.caption"]),
    ("src/groups/frameFicheGroupeAtelier.cpp", "kTiles", [("frmFicheGroupeAtelier.{0}.Caption", 1)],
     ["QString::fromUtf8(t.caption)"]),
    ("src/groups/frameFicheGroupeDisque.cpp", "kAlbum", [("frmFicheGroupeDisque.l_{0}.Caption", 1)], ["f.caption"]),
    ("src/groups/frameFicheGroupeDisque.cpp", "kIsrc", [("frmFicheGroupeDisque.l_{0}.Caption", 1)], []),
    ("src/groups/frameFicheGroupeFilm.cpp", "kFields", [("frmFicheGroupeFilm.l_{0}.Caption", 1)], ["f.caption"]),
    ("src/configuration/Configuration.cpp", "rates",
     [("FConfiguration.l{0}.Caption", 1), ("FConfiguration.l{3}.Caption", 4)], ["r.caption", "r.sideCaption"]),
    ("src/importing/ListeImports.cpp", "cols", [("TFImports.gimports{0}.Caption", 1)], ["c.caption"]),
    ("src/listviews/ListRights.cpp", "kSearchRows", [("@ListRights.{0}", 1)], ["r.caption"]),
    ("src/listviews/ListWorks.cpp", "kActions", [("FListWorks.{1}.Caption", 2)], ["d.caption"]),
    ("src/documents/FicheBMdoc.cpp", "columns", [("FFicheBMdoc.{0}{1}.Caption", 2)], ["c.french"]),
    ("src/tools/DroitsCollectesParCompte.cpp", "entries", [("TFDroitsCollectesParCompte.CBdroits.Items{i}", 0)],
     ["QString::fromUtf8(RightsEntries()[i].text)"]),
    ("src/records/CopyrightPreview.cpp", "cols", [("FCopyrightPreview.vCopyrightPreview_{0}.Caption", 1)],
     ["c.caption"]),
    ("src/records/FicheDroits.cpp", "kRows", [("FFicheDroit.vg_{0}.Caption", 2)], ["rowField(r)"]),
    ("src/tools/zelQueryEditor.cpp", "plain", [("@zelQueryEditor.Type_{0}", 1)], ["QString::fromUtf8(p[1])"]),
    ("src/tools/zelQueryEditor.cpp", "captions", [("TFzelQueryEditor.{2}.Caption", 3)],
     ["QString::fromUtf8(c.caption)"]),
    ("src/tools/DroitsCollectesParCompte.cpp", "RectifsChoices", [("TFDroitsCollectesParCompte.CBRectifs.Items{i}", 0)],
     ["QString::fromUtf8(RectifsChoices[i])"]),
    ("src/importing/ImportCataloguesWizard.cpp", "kPages",
     [("TFImportCatalogues.{0}.Header.Title", 1), ("TFImportCatalogues.{0}.Header.Description", 2)],
     ["QString::fromUtf8(t.caption)", "QString::fromUtf8(t.description)"]),
    ("src/records/ChangeActorType.cpp", "kOptions",
     [("FChangeActorType.rbType{i}.Caption", 0), ("FChangeActorType.lType{i}.Caption", 1)],
     ["kOptions[t].caption", "kOptions[t].explanation"]),
    # the field captions that the list catalogues declare (DeclareCaptionTexts)
    ("src/listviews/frameSmartList.cpp", "kGlobalFieldCaptions",
     [("@GlobalResourceStrings.{0}_short", 1), ("@GlobalResourceStrings.{0}_long", 2)], []),
    ("src/listviews/dbWorks.cpp", "texts", [("@dbWorks.{0}", 1)], []),
    ("src/listviews/dbActors.cpp", "texts", [("@dbActors.{0}", 1)], []),
    ("src/listviews/dbActInCop.cpp", "t", [("@dbActInCop.{0}", 1)], []),
    ("src/listviews/dbActInCop.cpp", "shares", [("@dbActInCop.{0}_short", 1), ("@dbActInCop.{0}_long", 1)], []),
    ("src/listviews/dbActInCtr.cpp", "DeclareCaptionTexts(", [("@dbActInCtr.{0}", 1)], []),
    ("src/listviews/dbActInRoy.cpp", "DeclareCaptionTexts(", [("@dbActInRoy.{0}", 1)], []),
    ("src/listviews/dbRights.cpp", "kSpelledCaptions", [("@dbRights.{3}", 1), ("@dbRights.{4}", 2)], []),
    ("src/listviews/dbRights.cpp", "kCaptions", [("@dbRights.{0}_short", 1), ("@dbRights.{0}_long", 2)], [],
     {"rename": {"imports.nomfic": "nomfic"}}),
    ("src/listviews/dbRights.cpp", "kFields", [("@dbRights.{0}_short", 0), ("@dbRights.{0}_long", 0)], [],
     {"fallback": True, "skip": ["idimport", "idoeu", "idthirdparty", "idbmdoc", "bmdocnumber", "thirdpartyname",
                                 "titrelong", "tagname", "companyname", "territoryname"]}),
    # the messages of the CWR checks
    ("src/exporting/model/AbstractExporter.cpp", "kCwrTexts", [("@catalogexport_cwr.{1}", 2)], ["keyed.french"]),
    ("src/exporting/model/AbstractExporter.cpp", "kKeyedTexts", [("{1}", 2)], []),
    ("src/listviews/dbGroupes.cpp", "kColumnCaptions",
     [("@dbGroupes.{0}_short", 1), ("@dbGroupes.{0}_long", 2)], []),
]

# Functions that record a text for a window to read later (in its
# retranslate) rather than reading it at once. Each: the file, the function
# (a name called as "obj.name(" too when member is true, such as push_back),
# the key pattern ({0}, {1}... the call's arguments, {o0}... the variable passed
# as that argument, whose object name it is), the index of the French text
# (or a list of (pattern, index or French text) pairs in place of the two),
# the defaults of trailing arguments, and the expressions through which the
# window reads the recorded texts back. A single brace-list argument
# ("push_back({a, b, c})") stands for its items. A reader written "=expr" is
# the whole last argument of a call, not a part of it.
REGISTRARS = [
    ("src/importing/ImportCataloguesWizard.cpp", "caption", False, "TFImportCatalogues.{o0}.{2}", 1,
     {2: "Caption"}, ["c.french"]),
    ("src/importing/ImportCataloguesWizard.cpp", "labelled", False, "TFImportCatalogues.{1}.Caption", 2, {},
     ["=text", "=lcbWorkCode[i]", "=ShareBoxes[i]"]),
    ("src/importing/ImportCataloguesWizard.cpp", "grid", False, "TFImportCatalogues.{1}.Caption", 2, {},
     ["=title"]),
    ("src/configuration/Configuration.cpp", "push_back", True, "FConfiguration.{1}.{2}", 3, {}, []),
    # the period labels of the distribution reports, and the lists of the year's exploitations
    ("src/tools/cumulrepart.cpp", "RetranslateRange", False, [("{1}.cxserepdu.Caption", 2), ("{1}.cxserepau.Caption", 3)],
     None, {}, []),
    ("src/tools/AttributionsProportionnelles.cpp", "RetranslateRange", False,
     [("{1}.cxserepdu.Caption", 2), ("{1}.cxserepau.Caption", 3)], None, {}, []),
    ("src/tools/DistributionReports.cpp", "RetranslateRange", False, [], None, {}, ["=text"]),
    ("src/groups/ImprimeExploitationsFilms_Liste.cpp", "YearListPrint", False,
     [("{0}.Self.Caption", "Liste des exploitations"), ("{0}.Label1.Caption", 1), ("{0}.BApercu.Caption", "Aperçu")],
     None, {}, []),
    ("src/groups/ImprimeExploitationsPubs_Liste.cpp", "YearListPrint", False,
     [("{0}.Self.Caption", "Liste des exploitations"), ("{0}.Label1.Caption", 1), ("{0}.BApercu.Caption", "Aperçu")],
     None, {}, []),
    ("src/groups/YearListPrint.cpp", "YearListPrint", False, [], None, {}, ["=text"]),
    ("src/exporting/wizard/ExportCatalogueV2.cpp", "push_back", True, "TFExportCatalogueV2.{1}.{3}", 2,
     {3: "Caption"}, ["QString::fromUtf8(t.french)"]),
    # the wizard's controls, made by its template control<W>(parent, name, caption)
    ("src/exporting/wizard/ExportCatalogueV2.cpp", "control", False, "TFExportCatalogueV2.{1}.Caption", 2, {}, []),
    # the title of the box holding a grid of the sales page
    ("src/configuration/frameConfigReferenceTables.cpp", "boxTitle", False, "{0}.{b1}.Caption", 2, {}, []),
]

# Functions that make a widget and give it an object name from one of their
# arguments: the file, the function, the prefix of the name, the argument.
FACTORIES = [
    ("src/configuration/Configuration.cpp", "label", "", 0),
    ("src/configuration/Configuration.cpp", "configText", "E", 0),
    ("src/configuration/Configuration.cpp", "configNumber", "E", 0),
    ("src/configuration/Configuration.cpp", "configCheck", "E", 0),
    ("src/importing/ImportCataloguesWizard.cpp", "named", "", 1),
    ("src/platform/report/ReportDesigner.cpp", "add", "", 0),
    ("src/importing/ListeImports.cpp", "action", "", 0),
    ("src/tools/DroitsCollectesParCompte.cpp", "radio", "", 1),
]

# Functions that put a widget into a named box: the file, the function, the
# argument that names the box and the one that is put in it. A key pattern of
# REGISTRARS writes {b1} for the name of the box holding argument 1.
CONTAINERS = [
    ("src/configuration/frameConfigReferenceTables.cpp", "boxed", 0, 1),
]

# The form of the reports of a file whose TranslateReport call names it
# through a member: the form the window gives its base class.
REPORT_FORMS = {
    "src/groups/ImprimeExploitationsPubs_Liste.cpp": "TFImprimeExploitationsPubs_Liste",
}

# Files that define TranslateReport itself (their calls pass a form on).
REPORT_HELPERS = {"src/core/DataModule.cpp", "src/core/DataModule.h"}

# Functions that fill a drop-down with a brace list of French items and keep
# them for the window's retranslate, which reads item n under
# <form>.<list>.Items<n>: the file, the function, the form, the argument that
# names the list and the one that holds the items.
ITEM_LISTS = [
    ("src/importing/ImportCataloguesWizard.cpp", "itemsCombo", "TFImportCatalogues", 1, 2),
]

# Keys that the code numbers at run time: the file, a string the file must
# still hold (where it makes the keys), the key and the French text with {n}
# for the number, and the numbers.
NUMBERED = [
    # the forced work-code types of the catalogue import: one label per code column
    ("src/importing/ImportCataloguesWizard.cpp", "liWorkCode", "TFImportCatalogues.liWorkCode{n}.Caption",
     "Code {n}", range(1, 10)),
]

# Calls whose text comes from a table listed elsewhere: the file and the
# expressions of their last argument.
READERS = {
    # the captions that the list catalogues declare (DeclareCaptionTexts)
    "src/listviews/frameSmartList.cpp": ["*it"],
    # the share captions of the record grids' table (kShareCaptions)
    "src/records/Agreement.cpp": ["detail::kShareCaptions"],
    # the items of the catalogue import's option lists, kept on each list by itemsCombo
    # (listed through ITEM_LISTS), and the labels of its forced code types (NUMBERED)
    "src/importing/ImportCataloguesWizard.cpp": ["french.at(i)"],
}

# Files whose text calls are known to be built at run time from data the
# script cannot see (no warning for them). Keep this list short.
DYNAMIC_OK = {
    # the generic helpers themselves
    "src/l10n/LanguageManager.cpp",
    "src/l10n/LanguageManager.h",
}

# ------------------------------------------------------------------ C++ text

STRING = r'(?:u8|u|U|L)?"(?:[^"\\\n]|\\.)*"'
WRAPPED = (r'(?:QStringLiteral|QLatin1String|QLatin1StringView|QString::fromUtf8|QString::fromLatin1|'
           r'QStringView|tr|u"")?')


def strip_comments(src):
    """Blanks out comments, keeping strings, offsets and line numbers."""
    out = []
    i, n = 0, len(src)
    while i < n:
        c = src[i]
        if c == '"' or c == "'":
            j = i + 1
            while j < n and src[j] != c:
                j += 2 if src[j] == '\\' else 1
            out.append(src[i:j + 1])
            i = j + 1
        elif src.startswith('//', i):
            j = src.find('\n', i)
            j = n if j < 0 else j
            out.append(' ' * (j - i))
            i = j
        elif src.startswith('/*', i):
            j = src.find('*/', i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r'[^\n]', ' ', src[i:j]))
            i = j
        else:
            out.append(c)
            i += 1
    return ''.join(out)


def decode_literal(lit):
    """The value of one C++ string literal (UTF-8 source)."""
    body = lit[lit.index('"') + 1:-1]
    out = bytearray()
    i = 0
    raw = body.encode('utf-8')
    while i < len(raw):
        b = raw[i]
        if b != 0x5C:
            out.append(b)
            i += 1
            continue
        e = chr(raw[i + 1])
        i += 2
        simple = {'n': 10, 'r': 13, 't': 9, '\\': 92, '"': 34, "'": 39, '0': 0, 'a': 7}
        if e == 'x':
            m = re.match(rb'[0-9A-Fa-f]+', raw[i:])
            out.append(int(m.group(0), 16) & 0xFF)
            i += len(m.group(0))
        elif e in simple:
            out.append(simple[e])
        else:
            out.extend(b'\\' + e.encode())
    return out.decode('utf-8', errors='replace')


def literal_value(expr):
    """The value of an expression made only of string literals (possibly
    wrapped in QStringLiteral & co. and concatenated), or None."""
    expr = expr.strip()
    # unwrap f( ... ) around a literal run
    m = re.fullmatch(r'(?:QStringLiteral|QLatin1String|QLatin1StringView|QString::fromUtf8|'
                     r'QString::fromLatin1|QString)\s*\((.*)\)', expr, re.S)
    if m:
        return literal_value(m.group(1))
    parts = re.findall(STRING, expr)
    rest = re.sub(STRING, '', expr)
    if parts and re.fullmatch(r'[\s+]*', rest):
        return ''.join(decode_literal(p) for p in parts)
    # "a" + "b" where each side may be wrapped
    pieces = split_top(expr, '+')
    if len(pieces) > 1:
        vals = [literal_value(p) for p in pieces]
        if all(v is not None for v in vals):
            return ''.join(vals)
    return None


def split_top(text, sep):
    """Splits at sep outside parentheses, brackets, braces and strings."""
    parts, depth, cur, i = [], 0, [], 0
    while i < len(text):
        c = text[i]
        if c == '"':
            m = re.compile(STRING).match(text, i)
            if m:
                cur.append(m.group(0))
                i = m.end()
                continue
        if c in '([{':
            depth += 1
        elif c in ')]}':
            depth -= 1
        if c == sep and depth == 0:
            parts.append(''.join(cur))
            cur = []
        else:
            cur.append(c)
        i += 1
    parts.append(''.join(cur))
    return parts


def call_args(src, open_paren):
    """The argument texts of the call whose "(" is at open_paren, and the end."""
    depth, i = 0, open_paren
    while i < len(src):
        c = src[i]
        if c == '"':
            m = re.compile(STRING).match(src, i)
            if m:
                i = m.end()
                continue
        if c == "'":
            j = i + 1
            while j < len(src) and src[j] != "'":
                j += 2 if src[j] == '\\' else 1
            i = j + 1
            continue
        if c == '(':
            depth += 1
        elif c == ')':
            depth -= 1
            if depth == 0:
                return [a.strip() for a in split_top(src[open_paren + 1:i], ',')], i + 1
        i += 1
    return None, len(src)


def expand_default_escapes(text):
    """LangText turns a two-character "\\n" / "\\t" of a default into a break / tab."""
    return text.replace('\\n', '\n').replace('\\t', '\t')


# ------------------------------------------------------------------ scanning

class Scan:
    def __init__(self):
        self.entries = []       # (key, french, place)
        self.seen = {}          # folded key -> index
        self.warnings = []
        self.report_forms = {}  # form given to TranslateReport -> files that name it
        self.literals = {}      # file -> the string literals it holds
        self.includes = {}      # file -> the project files it includes (header and its .cpp)

    def add(self, key, french, place):
        french = expand_default_escapes(french)
        folded = key.casefold()
        if folded in self.seen:
            prev = self.entries[self.seen[folded]]
            if prev[1] != french:
                self.warnings.append('%s: key %s already read at %s with another French text'
                                     % (place, key, prev[2]))
            return
        self.seen[folded] = len(self.entries)
        self.entries.append((key, french, place))


def line_of(src, offset):
    return src.count('\n', 0, offset) + 1


def find_wrappers(src, names, rel='', extra=None):
    """Helpers of the file that read texts: functions whose body is one return
    of LangText, FormText or another helper, and lambdas ("auto name = [...](...)
    { ... }") whose body makes such calls. name -> (templates, defaults): each
    template is a (key piece, text piece) pair, a piece a list of parts, each
    ('lit', text), ('param', index) or ('object', index) (the object name of a
    parameter, taken to be the name of the variable passed); the key of a
    FormText call is its form, component and property pieces joined by points.
    Also returns the spans of their bodies (the calls there are not reads)."""
    wrappers, spans = registrar_helpers(rel)[0], []
    for name, defs in (extra or {}).items():
        wrappers.setdefault(name, list(defs))
    defs = []
    for m in re.finditer(r'QString\s+(\w+)\s*\((' + PARAMS + r')\)\s*(?:const\s*)?\{\s*return\s+(?=(?:\w+::)*\w+\s*\()',
                         src):
        defs.append((m.group(1), m.group(2), m.end(), True, -1))
    for m in re.finditer(r'\bauto\s+(\w+)\s*=\s*\[[^\]]*\]\s*\((' + PARAMS + r')\)\s*(?:->\s*[\w:]+\s*)?\{', src):
        defs.append((m.group(1), m.group(2), m.end(), False, m.start()))
    changed = True
    while changed:
        changed = False
        for name, params, body_start, is_function, pos in defs:
            if name in ('LangText', 'FormText') or any(d[0] == pos for d in wrappers.get(name, [])):
                continue
            if pos == -1 and name in wrappers:
                continue
            pnames, defaults = [], {}
            for i, p in enumerate(split_top(params, ',') if params.strip() else []):
                decl, _, default = p.partition('=')
                found = re.findall(r'(\w+)\s*$', decl.strip())
                pnames.append(found[0] if found else '')
                if default.strip():
                    defaults[i] = literal_value(default)
            body_end = block_end(src, body_start - 1) if not is_function else None
            body = src[body_start:body_end] if body_end else src[body_start:body_start + 2000]
            templates, unknown = [], False
            for cm in CALL.finditer(body):
                callee = call_name(cm)
                if not is_text_call(cm, wrappers) or callee == name:
                    continue
                args, _ = call_args(body, cm.end() - 1)
                args = unbrace(args)
                if not args:
                    continue
                t = call_template(callee, args, pnames, names, helper_at(wrappers, callee, body_start + cm.start()))
                if t is None:
                    unknown = True
                    break
                templates.extend(t)
                if is_function:
                    break
            if unknown or not templates:
                continue
            wrappers.setdefault(name, []).append((pos, (templates, defaults)))
            wrappers[name].sort(key=lambda d: d[0])
            spans.append((body_start, body_end if body_end else body_start + len(body)))
            changed = True
    return wrappers, spans


# a parameter list, defaults such as QStringLiteral("Caption") included
PARAMS = r'(?:[^()]|\([^()]*\))*'

# a call, its template arguments included ("control<QLabel>(")
CALL = re.compile(r'(?<![\w.>:])((?:\w+::)*)(\w+)\s*(?:<[^<>;(){}]*>\s*)?\(|(?:\.|->)\s*(\w+)\s*(?:<[^<>;(){}]*>\s*)?\(')


def call_name(m):
    return m.group(2) or m.group(3)


def is_text_call(m, wrappers):
    """True when the CALL match m calls LangText, FormText or a helper of the
    file (a helper is never called through a qualifier: Dialogs::error is not
    the file's error helper; only a member registrar is called as a member)."""
    if m.group(3):
        return m.group(3) in wrappers and wrappers[m.group(3)][0][0] == -2
    name = m.group(2)
    return name in ('LangText', 'FormText') or (name in wrappers and not m.group(1))


def unbrace(args):
    """The items of a single brace-list argument, else the arguments."""
    if args and len(args) == 1 and args[0].startswith('{') and args[0].endswith('}'):
        return [a.strip() for a in split_top(args[0][1:-1], ',')]
    return args


def registrar_helpers(rel):
    """The REGISTRARS of a file as helpers (see find_wrappers), and their readers."""
    helpers, readers = {}, []
    for frel, name, member, pattern, text_index, defaults, reads in REGISTRARS:
        if frel != rel:
            continue
        templates = []
        for pat, text in ([(pattern, text_index)] if isinstance(pattern, str) else pattern):
            key = []
            for lit, field, _, _ in string.Formatter().parse(pat):
                if lit:
                    key.append(('lit', lit))
                if field is not None:
                    kind = {'o': 'object', 'b': 'box'}.get(field[0], 'param')
                    key.append((kind, int(field[1:] if kind != 'param' else field)))
            templates.append((key, [('lit', text)] if isinstance(text, str) else [('param', text)]))
        if templates:
            helpers[name] = [(-2 if member else -1, (templates, dict(defaults)))]
        readers.extend(reads)
    readers.extend(READERS.get(rel, []))
    return helpers, readers


def helper_at(wrappers, name, offset):
    """The helper a call at offset uses: the last one of that name defined
    before it (lambdas of the same name live in different functions)."""
    defs = wrappers.get(name)
    if not defs:
        return None
    before = [d for pos, d in defs if pos <= offset]
    return before[-1] if before else None


def block_end(src, open_brace):
    """The offset of the "}" that closes the "{" at open_brace."""
    depth, i = 0, open_brace
    while i < len(src):
        c = src[i]
        if c == '"':
            mm = re.compile(STRING).match(src, i)
            if mm:
                i = mm.end()
                continue
        if c == '{':
            depth += 1
        elif c == '}':
            depth -= 1
            if depth == 0:
                return i
        i += 1
    return None


def call_template(callee, args, pnames, names, helper):
    """The templates of a text call made inside a helper (helper: the helper it
    calls, if it is not LangText or FormText), or None."""
    pieces = [expr_pieces(a, pnames, names) for a in args]
    if callee == 'LangText' and len(args) == 2 and None not in pieces:
        return [(pieces[0], pieces[1])]
    if callee == 'FormText' and len(args) == 4 and None not in pieces:
        return [(pieces[0] + [('lit', '.')] + pieces[1] + [('lit', '.')] + pieces[2], pieces[3])]
    if helper is not None:
        inner, inner_defaults = helper

        def subst(piece):
            out = []
            for kind, v in piece:
                if kind == 'lit':
                    out.append((kind, v))
                elif kind == 'cond':
                    return None
                elif v < len(pieces) and pieces[v] is not None:
                    if kind in ('object', 'box'):
                        if pieces[v] and all(k == 'param' for k, _ in pieces[v]):
                            out.extend((kind, i) for _, i in pieces[v])
                        else:
                            return None
                    else:
                        out.extend(pieces[v])
                elif v >= len(pieces) and inner_defaults.get(v) is not None:
                    out.append(('lit', inner_defaults[v]))
                else:
                    return None
            return out
        result = []
        for k, t in inner:
            k, t = subst(k), subst(t)
            if k is None or t is None:
                return None
            result.append((k, t))
        return result
    return None


CHAR = r"QLatin1Char\s*\(\s*'(.)'\s*\)|QChar\s*\(\s*'(.)'\s*\)|u'(.)'"


def expr_pieces(expr, pnames, names):
    """An argument of a helper's text call as a list of parts (see
    find_wrappers), or None when some part is neither a literal, a file
    constant nor made from a parameter."""
    out = []
    for part in split_top(expr, '+'):
        part = part.strip()
        v = value(part, names)
        if v is not None:
            out.append(('lit', v))
            continue
        m = re.fullmatch(CHAR, part)
        if m:
            out.append(('lit', next(g for g in m.groups() if g is not None)))
            continue
        m = re.fullmatch(r'(\w+)\s*->\s*objectName\s*\(\s*\)', part)
        if m and m.group(1) in pnames:
            out.append(('object', pnames.index(m.group(1))))
            continue
        # "*p ? p : q" (p when it is not empty, else q), possibly converted
        m = re.fullmatch(r'(?:[\w:]+\s*\(\s*)?\*?\s*(\w+)\s*\?\s*(\w+)\s*:\s*(\w+)\s*\)?', part)
        if m and m.group(2) in pnames and m.group(3) in pnames:
            out.append(('cond', (pnames.index(m.group(2)), pnames.index(m.group(3)))))
            continue
        # a parameter, possibly converted: QLatin1String(p), QString::fromUtf8(p) ...
        used = [w for w in re.findall(r'\w+', part) if w in pnames]
        if not used or not re.fullmatch(r'(?:[\w:]+\s*\(\s*)?\w+(?:\s*\))?', part):
            return None
        out.append(('param', pnames.index(used[0])))
    return out


def object_name(var, names):
    """The object name of the variable var: the one the file gives it
    (VAR->setObjectName), else, for a member of the window (a variable the
    file does not declare), its own name, which is the convention of the
    windows' members."""
    made = [v for pos, v in names.get('=' + var, []) if pos < names.get('@pos', 0)]
    if made:
        return made[-1]
    if '->' + var in names:
        return names['->' + var]
    if var in names.get('locals', ()) or var in names.get('made', ()):
        raise LookupError
    return var


def wrapper_call(w, vals, raw, names):
    """The (key, text) pairs of a call of helper w with the argument values
    vals (None for an argument that is not plain) and the argument texts raw;
    None when one of them cannot be worked out. A template whose argument is
    left out with a null default (an optional hint) gives nothing."""
    templates, defaults = w
    out = []
    for kp, tp in templates:
        def build(piece):
            parts = []
            for kind, v in piece:
                if kind == 'lit':
                    parts.append(v)
                elif kind == 'cond':
                    first, other = (vals[i] if i < len(vals) else None for i in v)
                    if first is None or other is None:
                        raise LookupError
                    parts.append(first or other)
                elif v < len(vals):
                    if kind == 'box':
                        if 'box:' + raw[v].strip() not in names:
                            raise LookupError
                        parts.append(names['box:' + raw[v].strip()])
                    elif kind == 'object':
                        if not re.fullmatch(r'\w+', raw[v].strip()):
                            raise LookupError
                        parts.append(object_name(raw[v].strip(), names))
                    elif vals[v] is not None:
                        parts.append(vals[v])
                    elif re.fullmatch(r'\w+\s*->\s*objectName\s*\(\s*\)', raw[v].strip()):
                        parts.append(object_name(raw[v].split('->')[0].strip(), names))
                    else:
                        raise LookupError
                elif defaults.get(v) is not None:
                    parts.append(defaults[v])
                elif v in defaults:
                    return None
                else:
                    raise LookupError
            return ''.join(parts)
        try:
            k, t = build(kp), build(tp)
        except LookupError:
            return None
        if k is not None and t is not None:
            out.append((k, t))
    return out


def local_names(src, rel=''):
    """const QString NAME = <literal>; in the file (used as a form name), and
    the object names given by VAR->setObjectName(<literal>) (under "->VAR")."""
    names = {}
    for m in re.finditer(r'(\w+)\s*->\s*setObjectName\s*\(\s*(' + STRING + r'|QStringLiteral\s*\(\s*' + STRING
                         + r'\s*\)|QLatin1String\s*\(\s*' + STRING + r'\s*\))\s*\)', src):
        v = literal_value(m.group(2))
        if v is not None:
            names.setdefault('->' + m.group(1), v)
    for frel, func, name_index, content_index in CONTAINERS:
        if frel != rel:
            continue
        for m in re.finditer(r'(?<![\w.>:])' + func + r'\s*\(', src):
            args, _ = call_args(src, m.end() - 1)
            if args and len(args) > max(name_index, content_index):
                v = literal_value(args[name_index])
                if v is not None and re.fullmatch(r'\w+', args[content_index]):
                    names.setdefault('box:' + args[content_index], v)
    names['locals'] = set(re.findall(r'\b(?:auto|[A-Z]\w*)\s*\*\s*(\w+)\s*=', src))
    names['made'] = set(re.findall(r'(?<![\w.>])(\w+)\s*=\s*(?!new\b)[\w:]+(?:\s*(?:->|\.)\s*\w+)*\s*\(', src))
    # variables made by a factory: their name at each assignment
    for frel, func, prefix, index in FACTORIES:
        if frel != rel:
            continue
        for m in re.finditer(r'(\w+)\s*=\s*' + func + r'\s*\(', src):
            args, _ = call_args(src, m.end() - 1)
            v = literal_value(args[index]) if args and len(args) > index else None
            if v is not None:
                names.setdefault('=' + m.group(1), []).append((m.start(), prefix + v))
    for m in re.finditer(r'(?:const\s+QString|const\s+char\s*\*\s*const|constexpr\s+(?:const\s+)?char\s*\*?\s*(?:const\s*)?)'
                         r'\s*(\w+)\s*(?:\[\s*\])?\s*=\s*([^;]+);', src):
        v = literal_value(m.group(2))
        if v is not None:
            names[m.group(1)] = v
    return names


def value(expr, names):
    v = literal_value(expr)
    if v is None and expr.strip() in names:
        v = names[expr.strip()]
    return v


def strip_strings(text):
    return re.sub(STRING, '""', text)


def scan_tables(rel, src, scan, names):
    for table in TABLES:
        trel, array, keys = table[0], table[1], table[2]
        options = table[4] if len(table) > 4 else {}
        if trel != rel:
            continue
        if array.endswith('('):
            # the table is the brace list passed to this call
            m = re.search(r'\b' + re.escape(array[:-1]) + r'\s*\([^{;]*\{', src)
        else:
            m = re.search(r'\b' + re.escape(array) + r'\s*(?:\[[^\]]*\])*\s*=\s*\{', src)
        if not m:
            scan.warnings.append('%s: table %s not found (update TABLES)' % (rel, array))
            continue
        start = m.end() - 1
        i = block_end(src, start)
        body = src[start + 1:i if i is not None else len(src)]
        # an array of plain strings is an array of one-string entries
        entries = (list(re.finditer(r'\{([^{}]*)\}', body)) if '{' in strip_strings(body)
                   else list(re.finditer(r'()(' + STRING + r')', body)))
        for index, em in enumerate(entries):
            if not em.group(1) and em.lastindex == 2:
                fields = [literal_value(em.group(2))]
                place = '%s:%d' % (rel, line_of(src, start + 1 + em.start()))
                for pattern, text_index in keys:
                    key = pattern.format(*fields, i=index) if fields[0] else None
                    if not key or (options.get('fallback') and (key.casefold() in scan.seen
                                                                or fields[0] in options.get('skip', ())
                                                                or '.' in fields[0])):
                        continue
                    scan.add(key, fields[text_index], place)
                continue
            # a field may be a file constant (const char *const kHint = "...")
            fields = [value(f, names) if re.fullmatch(r'\s*\w+\s*', f) else literal_value(f)
                      for f in split_top(em.group(1), ',')]
            place = '%s:%d' % (rel, line_of(src, start + 1 + em.start()))
            for pattern, text_index in keys:
                if text_index >= len(fields) or fields[text_index] in (None, ''):
                    continue
                strs = [f if f is not None else '' for f in fields]
                if strs and strs[0] in options.get('rename', {}):
                    strs[0] = options['rename'][strs[0]]
                key = pattern.format(*strs, i=index)
                if options.get('fallback') and (key.casefold() in scan.seen or strs[0] in options.get('skip', ())
                                                or '.' in strs[0]):
                    continue
                scan.add(key, fields[text_index], place)


def header_wrappers(rel, src):
    """The text helpers (plain functions) of the project headers a file includes
    with quotes, found beside the file or under src/, and for each the names of
    the namespaces its header opens (a call may name the helper through them:
    decomptes_texts::lt)."""
    found, spaces = {}, {}
    for inc in re.findall(r'#include\s+"([^"]+\.h)"', src):
        for cand in (os.path.join(os.path.dirname(rel), inc), os.path.join('src', inc)):
            path = os.path.join(ROOT, cand)
            if os.path.isfile(path) and os.path.normpath(cand) != os.path.normpath(rel):
                for name, (plain, names) in header_helpers(os.path.normpath(cand)).items():
                    found.setdefault(name, plain)
                    spaces.setdefault(name, names)
                break
    return found, spaces


_HEADER_HELPERS = {}


def header_helpers(cand):
    """The plain text helpers of one project header, each with the namespaces
    the header opens (read once: many files include the same header)."""
    if cand not in _HEADER_HELPERS:
        with open(os.path.join(ROOT, cand), encoding='utf-8') as f:
            hsrc = strip_comments(f.read())
        spaces = {part for ns in re.findall(r'\bnamespace\s+([\w:]+)\s*\{', hsrc) for part in ns.split('::')}
        helpers = {}
        for name, defs in find_wrappers(hsrc, local_names(hsrc, cand), cand)[0].items():
            plain = [d for d in defs if d[0] == -1]
            if plain:
                helpers[name] = (plain, spaces)
        _HEADER_HELPERS[cand] = helpers
    return _HEADER_HELPERS[cand]


def scan_file(rel, src, scan):
    src = strip_comments(src)
    names = local_names(src, rel)
    included, spaces = header_wrappers(rel, src)
    wrappers, spans = find_wrappers(src, names, rel, included)
    registrar_readers = registrar_helpers(rel)[1]
    for m in re.finditer(r'\bResourceString\s+\w+\s*\(', src):
        args, _ = call_args(src, m.end() - 1)
        if args and len(args) == 2:
            k, t = literal_value(args[0]), literal_value(args[1])
            if k is not None and t is not None:
                scan.add(k, t, '%s:%d' % (rel, line_of(src, m.start())))
    for m in CALL.finditer(src):
        qualifier = (m.group(1) or '').rstrip(':').split('::')[-1]
        if not is_text_call(m, wrappers) and not (m.group(2) in included and qualifier in spaces[m.group(2)]):
            continue
        name = call_name(m)
        if name not in ('LangText', 'FormText') and helper_at(wrappers, name, m.start()) is None:
            continue
        place = '%s:%d' % (rel, line_of(src, m.start()))
        # skip declarations and definitions of the functions themselves
        before = src[max(0, m.start() - 40):m.start()]
        if re.search(r'(QString|void|auto)\s*[&*]?\s*(\w+::)*$', before):
            continue
        args, _ = call_args(src, m.end() - 1)
        if args is None:
            continue
        args = unbrace(args)
        key = text = None
        if name == 'LangText' and len(args) == 2:
            key, text = value(args[0], names), value(args[1], names)
        elif name == 'FormText' and len(args) == 4:
            parts = [value(a, names) for a in args]
            if None not in parts:
                key, text = '%s.%s.%s' % tuple(parts[:3]), parts[3]
        elif name in wrappers:
            names['@pos'] = m.start()
            pairs = wrapper_call(helper_at(wrappers, name, m.start()), [value(a, names) for a in args], args, names)
            if pairs is not None:
                # an empty text is one the helper does not read (an optional hint)
                for k, t in pairs:
                    if t:
                        scan.add(k, t, place)
                continue
        if key is None or text is None:
            readers = [r for t in TABLES if t[0] == rel for r in t[3]]
            if args and any(args[-1].strip() == r[1:] if r.startswith('=') else r in args[-1]
                            for r in readers + registrar_readers):
                continue
            if rel not in DYNAMIC_OK and not in_wrapper_body(src, m.start(), wrappers, spans):
                scan.dynamic.append(place)
            continue
        scan.add(key, text, place)
    scan_tables(rel, src, scan, names)
    scan.literals[rel] = {decode_literal(lit) for lit in re.findall(STRING, src)}
    for frel, func, form, name_index, items_index in ITEM_LISTS:
        if frel != rel:
            continue
        for m in re.finditer(r'(?<![\w.>:])' + func + r'\s*\(', src):
            args, _ = call_args(src, m.end() - 1)
            before = re.search(r'(\w+)\s*[*&]?\s*$', src[max(0, m.start() - 40):m.start()])
            if before and before.group(1) != 'return':
                continue  # the function's own declaration or definition
            if not args or len(args) <= max(name_index, items_index):
                continue
            name, items = literal_value(args[name_index]), args[items_index]
            values = ([literal_value(i) for i in split_top(items[1:-1], ',')]
                      if items.startswith('{') and items.endswith('}') else [None])
            if name is None or None in values:
                scan.dynamic.append('%s:%d' % (rel, line_of(src, m.start())))
                continue
            for n, text in enumerate(values):
                scan.add('%s.%s.Items%d' % (form, name, n), text, '%s:%d' % (rel, line_of(src, m.start())))
    for frel, marker, key, french, numbers in NUMBERED:
        if frel == rel and marker in scan.literals[rel]:
            for n in numbers:
                scan.add(key.format(n=n), french.format(n=n), rel)
    scan.includes[rel] = project_includes(rel, src)
    for m in re.finditer(r'(?<![\w:])(?:\w+::)*TranslateReport\s*\(', src):
        if rel in REPORT_HELPERS or re.search(r'void\s*$', src[max(0, m.start() - 20):m.start()]):
            continue
        args, _ = call_args(src, m.end() - 1)
        form = value(args[1], names) if args and len(args) == 2 else None
        form = form if form is not None else REPORT_FORMS.get(rel)
        if form is None:
            scan.dynamic.append('%s:%d' % (rel, line_of(src, m.start())))
        else:
            scan.report_forms.setdefault(form, set()).add(rel)


def in_wrapper_body(src, offset, wrappers, spans):
    """True for the call inside a wrapper's own body."""
    if any(a <= offset < b for a, b in spans):
        return True
    head = src[max(0, offset - 300):offset]
    for name in wrappers:
        if re.search(r'QString\s+' + re.escape(name) + r'\s*\(' + PARAMS + r'\)\s*(?:const\s*)?\{\s*return\s+(?:\w+::)*$',
                     head):
            return True
    return False


def project_includes(rel, src):
    """The project headers a file includes with quotes, each with its .cpp."""
    found = []
    for inc in re.findall(r'#include\s+"([^"]+\.h)"', src):
        for cand in (os.path.join(os.path.dirname(rel), inc), os.path.join('src', inc)):
            if os.path.isfile(os.path.join(ROOT, cand)):
                cand = os.path.normpath(cand)
                found += [cand, cand[:-2] + '.cpp']
                break
    return found


def joined_from(text, pieces, most):
    """Whether text is one of pieces, or at most `most` of them end to end."""
    if text in pieces:
        return True
    return most > 1 and any(text[:i] in pieces and joined_from(text[i:], pieces, most - 1)
                            for i in range(1, len(text)))


def report_text_keys(scan, entries):
    """The entries of a language file that are texts of printed reports.

    A report's text boxes are translated as the report is printed: every box
    is looked up under <form>.<box>.Memo.UTF8W, the form being the one given to
    TranslateReport. The boxes are made by drawing code of many shapes (cell
    helpers, tables of headings, names joined from a prefix and a column), so
    their French texts are not listed; an entry counts as read when its form
    is given to TranslateReport and its box is named in a file that names the
    form or in a project file it includes (where shared helpers draw the page
    footers and headings): a string literal of those files, or two of them
    joined ("mHead" + "totdep", "PageHeader1" + "Nom", "Phono" + "Total" + "Label")."""
    read = set()
    for form in scan.report_forms:
        literals = set()
        for rel, lits in scan.literals.items():
            if form in lits or rel in scan.report_forms[form]:
                # the file, the project files it includes and theirs (a base
                # class's header pulls in the helpers that draw the report)
                files = {rel}
                for _ in range(2):
                    files |= {inc for f in files for inc in scan.includes.get(f, [])}
                for other in files:
                    literals |= scan.literals.get(other, set())
        # keys compare without regard to case
        literals = {l.casefold() for l in literals}
        for folded, (key, _, _) in entries.items():
            m = re.fullmatch(re.escape(form.casefold()) + r'\.(\w+)\.memo\.utf8w', folded)
            if not m:
                continue
            box = m.group(1)
            if joined_from(box, literals, 3):
                read.add(folded)
    return read


def scan_sources():
    scan = Scan()
    scan.dynamic = []
    for base, dirs, files in os.walk(os.path.join(ROOT, 'src')):
        dirs.sort()
        for f in sorted(files):
            if not f.endswith(('.cpp', '.h')):
                continue
            path = os.path.join(base, f)
            rel = os.path.relpath(path, ROOT)
            with open(path, encoding='utf-8') as fh:
                scan_file(rel, fh.read(), scan)
    return scan


# ------------------------------------------------------------------ language files

def escape(text):
    return (text.replace('\\', '\\\\').replace('\r\n', '\\n').replace('\n', '\\n')
            .replace('\r', '\\n').replace('\t', '\\t'))


def read_language_file(path):
    """key (folded) -> (key, text, line); and the problems."""
    entries, problems = {}, []
    with open(path, 'rb') as fh:
        data = fh.read()
    if data.startswith(b'\xef\xbb\xbf'):
        data = data[3:]
    for n, raw in enumerate(data.split(b'\n'), 1):
        raw = raw.rstrip(b'\r')
        try:
            line = raw.decode('utf-8')
        except UnicodeDecodeError:
            problems.append('%s:%d: not UTF-8' % (path, n))
            continue
        if not line.strip() or line.strip().startswith('#'):
            continue
        if '\t' not in line:
            problems.append('%s:%d: no tab between key and text' % (path, n))
            continue
        key, text = line.split('\t', 1)
        key = key.strip()
        if not key:
            problems.append('%s:%d: empty key' % (path, n))
            continue
        if re.search(r'\\(?![nt\\])', text.replace('\\\\', '')):
            problems.append('%s:%d: unknown escape' % (path, n))
        if key.casefold() in entries:
            problems.append('%s:%d: key %s already on line %d' % (path, n, key, entries[key.casefold()][2]))
            continue
        text = re.sub(r'\\(.)', lambda m: {'n': '\n', 't': '\t', '\\': '\\'}.get(m.group(1), m.group(0)), text)
        entries[key.casefold()] = (key, text, n)
    return entries, problems


PLACEHOLDER = re.compile(r'%(?:\d+:)?-?\d*(?:\.\d+)?[sdnfmgexuSDNFMGEXU]')


def placeholders(text):
    return PLACEHOLDER.findall(text.replace('%%', ''))


RESOURCE_TABLE = os.path.join(ROOT, 'scripts', 'resource-strings.txt')


def read_resource_table(path=RESOURCE_TABLE):
    """The table of resource strings: [(unit, [name, ...]), ...] in file order."""
    units = []
    with open(path, encoding='utf-8') as fh:
        for line in fh:
            line = line.strip()
            if not line or line.startswith('#'):
                continue
            m = re.fullmatch(r'\[(\w+)\]', line)
            if m:
                units.append((m.group(1), []))
            else:
                units[-1][1].append(line)
    return units


def print_table_report(scan):
    """The table entries the code does not read, by unit; an entry read only
    under another spelling of its key is shown with the spelling read."""
    exact = {k for k, _, _ in scan.entries}
    folded = {k.casefold(): k for k, _, _ in scan.entries}
    total = unread = 0
    for unit, names in read_resource_table():
        missing = []
        for name in names:
            key = '@%s.%s' % (unit, name)
            total += 1
            if key in exact:
                continue
            other = folded.get(key.casefold())
            missing.append('%s (read as %s)' % (name, other) if other else name)
        if missing:
            unread += len(missing)
            print('%s: %d of %d not read: %s' % (unit, len(missing), len(names), ', '.join(missing)))
    print('%d of the %d entries of the table are read by the code' % (total - unread, total))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    g = ap.add_mutually_exclusive_group()
    g.add_argument('--missing', metavar='FILE')
    g.add_argument('--check', metavar='FILE')
    g.add_argument('--table', action='store_true')
    a = ap.parse_args()

    scan = scan_sources()
    for w in scan.warnings:
        print('warning: ' + w, file=sys.stderr)
    for place in scan.dynamic:
        print('warning: %s: key or text not written plainly; not listed' % place, file=sys.stderr)

    if a.table:
        print_table_report(scan)
        return 0

    if not a.missing and not a.check:
        for key, french, _ in scan.entries:
            print('%s\t%s' % (key, escape(french)))
        return 0

    path = a.missing or a.check
    entries, problems = read_language_file(path)
    if a.missing:
        for key, french, _ in scan.entries:
            if key.casefold() not in entries:
                print('%s\t%s' % (key, escape(french)))
        return 0

    failed = bool(problems)
    for p in problems:
        print(p)
    code_keys = {k.casefold() for k, _, _ in scan.entries} | report_text_keys(scan, entries)
    for key, french, place in scan.entries:
        e = entries.get(key.casefold())
        if e is None:
            print('missing: %s (%s)' % (key, place))
            failed = True
        elif placeholders(e[1]) != placeholders(french):
            print('placeholders differ: %s: %s in French, %s here (line %d)'
                  % (key, placeholders(french), placeholders(e[1]), e[2]))
            failed = True
    for folded, (key, _, n) in sorted(entries.items(), key=lambda kv: kv[1][2]):
        if folded not in code_keys:
            print('not read by the code (yet?): %s (line %d)' % (key, n))
    print('%d keys in the code, %d in %s' % (len(scan.entries), len(entries), path))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
