/*
 * Builds the catalogue of royalty lines from a plain list of names, and supplies the SQL of the
 * columns read from other tables. Captions come from three sources: a table of texts, a table of
 * fields whose two keys are spelled differently, and otherwise the field's own name.
 * declareCaptions and BuildRightsTable work out the keys with the same two helpers, keyStem and
 * spelledCaption, so a declared text and the field that uses it always meet. AddFieldCallback
 * overwrites a name with its expression and adds the joins, relying on r as the alias of the
 * lines. SetupColumnCallback then formats the paid amount in the grid.
 */
#include "listviews/dbRights.h"

#include "l10n/LanguageManager.h"
#include "platform/ui/DataGrid.h"

#include <QSet>

namespace kest::listviews {

namespace {

// The fields in catalogue order.
const char *const kFields[] = {
    "idright", "idimport", "idoeu", "idtypeofright", "idfamilyofrights", "idcodeoeuvre", "id_recueil",
    "idterritoire", "idthirdparty", "idtag", "idbmdoc", "bmdocnumber", "created", "creator", "date_paid",
    "date_origin", "date_paid_initial", "typeofrights_text", "amountgenerated", "amountcollected",
    "amountpaid", "amountpaidincurrency", "sharecollected", "sharepaid", "tisn", "source", "qty", "currency",
    "country_text", "familyofrights_text", "songbookname", "thirdpartyname", "notes", "accountname",
    "accountcode", "title", "authors", "recordref", "filmtitle", "episodetitle", "concertdate", "concerthall",
    "tourname", "code", "codetype", "code2", "codetype2", "code3", "codetype3", "code4", "codetype4",
    "linenumber", "tabname", "debuginfo", "titrelong", "tagname", "sacem_cocv", "sacem_numrepart",
    "sacem_repartorigine", "sacem_indicatifordre", "sacem_coderubrique", "sacem_typerepart", "sacem_codefilm",
    "sacem_titrefilm", "sacem_codecompo", "sacem_adapayer", "sacem_adorigine", "sacem_nomadorigine",
    "sacem_rubnom", "sacem_rubabr", "sacem_rubdedr", "sacem_rubcolfeuillet", "sacem_rubcontrcentr",
    "sacem_rubcodetab", "sacem_rubcodesstab", "sacem_rubrsrvsacem", "sacem_rubrique4car", "sacem_paysorigine",
    "sacem_depqpadapayer", "sacem_drmqpadapayer", "sacem_felix_famille", "sacem_felix_typeutil",
    "sacem_felix_codeutil", "sacem_felix_origedit", "sacem_distributioncategory", "sacem_societedrm",
    "sacem_producteur", "sacem_marque", "sacem_pays", "sacem_licence", "sacem_refprefixe", "sacem_refsuffixe",
    "sacem_genre", "sacem_ef", "sacem_perception", "sacem_isremboursement", "sacem_periode", "sacem_groupead",
    "sacem_iscentralisation", "sacem_iswc", "sacem_creator1_role", "sacem_creator1_name",
    "sacem_creator1_ipi", "sacem_creator2_role", "sacem_creator2_name", "sacem_creator2_ipi",
    "sacem_creator3_role", "sacem_creator3_name", "sacem_creator3_ipi", "sacem_disque_isrc",
    "sacem_disque_codedisque", "sacem_disque_codebarreean", "sacem_disque_nomproducteurdisque",
    "sacem_disque_libellemarque", "sacem_disque_titredisque", "sacem_av_isan", "sacem_av_genreoeuvre",
    "sacem_av_categorieoeuvre", "sacem_av_nomproducteur", "sacem_av_anneeprod", "sacem_av_nomrealisateur",
    "sacem_av_interprete", "sacem_av_paysorigine", "sacem_av_titreoriginal", "sacem_av_titrelocal",
    "sacem_av_titreoriginalepisode", "sacem_av_titrelocalepisode", "sacem_av_numeroproducteurepisode",
    "sacem_av_numerosocieteepisode", "sacem_av_dureetotaleoeuvre", "sacem_av_dureetotalemusique",
    "sacem_av_dureetotalemusiqueprotegee", "sacem_av_dureeoeuvre", "sacem_av_version",
    "sacem_av_codefilmsacem", "sacem_issample", "companyname", "territoryname", "familyname", "nomrecueil",
    "sacem_tor_role", "sacem_tauxfrais", "sacem_montantfrais", "sacem_libelleoffregroupee",
    "sacem_libelleoffrecommerciale", "sacem_offrereferenceechezdiffuseur", "sacem_offregratuite",
    "sacem_raisonsocialeutilisateur", "sacem_paysfiscal", "sacem_cdemandat",
    "sacem_distributioncategoryorigine", "sacem_diffuseurorigine", "sacem_nombrepoint",
    "sacem_codegenrevalorisation", "sacem_genrediffusion", "sacem_dureediffusion", "sacem_codeoeuvreexterne",
    "sacem_numerosaison", "sacem_numeroepisode", "sacem_pubid", "sacem_marqueproduitpublicitaire",
    "sacem_nomproduitpublicitaire", "sacem_identifiantcnc", "sacem_parmusicalelitteraire",
    "sacem_ide12produit", "sacem_ide12composant", "sacem_genrecomposant", "sacem_codecontrat",
    "sacem_libellecontrat", "sacem_naturecontrat", "sacem_typecontrat", "sacem_titreproduit",
    "sacem_numerodemandeautorisation", "sacem_datedemandeautorisation", "sacem_concertdate2",
    "sacem_concertcodepostal", "sacem_concertville", "sacem_numeroprogrammetype", "sacem_genreprogrammetype",
    "sacem_numeroprogrammeeliza", "sacem_sallesmac", "sacem_titreseance", "sacem_nominterpretseance",
    "sacem_cdetypeprogramme", "sacem_motifprogramme", "sacem_typerepart_v5", "label", "recordtitle", "usage",
    "hub", "centreimputation", "isblackbox", "socan_productionnumber", "socan_av_category", "socan_usage",
    "socan_duration", "sgae_avcode", "sacem_ide12composite", "sacem_titrecomposite", "sacem_paysorigineoeuv",
    "sacem_numerocatalogue", "imports.nomfic",
};

// Fields whose value comes from a joined table: shown, never a condition.
const QSet<QString> &joinedFields()
{
    // BuildRightsTable clears canbeacondition for these names. They must be spelled as in kFields,
    // since the lookup is case-sensitive.
    static const QSet<QString> s = {
        QStringLiteral("bmdocnumber"), QStringLiteral("thirdpartyname"), QStringLiteral("titrelong"),
        QStringLiteral("tagname"),     QStringLiteral("companyname"),    QStringLiteral("territoryname"),
        QStringLiteral("familyname"),  QStringLiteral("nomrecueil")};
    return s;
}

// Fields without caption texts of their own (their columns keep their names).
const QSet<QString> &uncaptionedFields()
{
    // declareCaptions skips these names, while BuildRightsTable still gives their fields the usual
    // two keys. A row added to kCaptions for one of them would have no effect until the name is
    // taken out of this set.
    static const QSet<QString> s = {
        QStringLiteral("idimport"),    QStringLiteral("idoeu"),          QStringLiteral("idthirdparty"),
        QStringLiteral("idbmdoc"),     QStringLiteral("bmdocnumber"),    QStringLiteral("thirdpartyname"),
        QStringLiteral("titrelong"),   QStringLiteral("tagname"),        QStringLiteral("companyname"),
        QStringLiteral("territoryname")};
    return s;
}

// One field with its own texts. The field is written as in kFields, table prefix included; keyStem
// shortens it when the keys are built.
struct Caption {
    const char *field;
    const char *shortText;
    const char *longText;
};

// The texts that differ from the field's name.
const Caption kCaptions[] = {
    {"idright", "N° droits", "Numéro de ligne de droits"},
    {"familyname", "Famille", "Famille de droits"},
    {"familyofrights_text", "familyofrights_text", "Famille de droits (texte)"},
    {"nomrecueil", "Recueil", "Nom du recueil"},
    {"label", "Label", "Label"},
    {"usage", "Usage", "Usage"},
    {"hub", "Diffuseur", "Hub/diffuseur/plateforme"},
    {"centreimputation", "centreimputation", "Centre d'imputation"},
    {"imports.nomfic", "Nom fich.", "Nom du fichier importé"},
    {"isblackbox", "BlackBox", "Black box"},
    {"idtypeofright", "Type de droit", "Type de droit (n°)"},
    {"idfamilyofrights", "N° famille", "Famille de droits (n°)"},
    {"idcodeoeuvre", "N° code", "Code d'œuvre (n°)"},
    {"id_recueil", "N° recueil", "Recueil (n°)"},
    {"idterritoire", "N° territoire", "Territoire (n°)"},
    {"idtag", "N° tag", "Tag (n°)"},
    {"created", "Créé le", "Date de création"},
    {"creator", "Créé par", "Créé par"},
    {"date_paid", "Date paiement", "Date de paiement"},
    {"date_origin", "Date origine", "Date d'origine"},
    {"date_paid_initial", "Date paiement initiale", "Date de paiement initiale"},
    {"typeofrights_text", "Type de droit (texte)", "Type de droit (texte)"},
    {"amountgenerated", "Montant généré", "Montant généré"},
    {"amountcollected", "Montant perçu", "Montant perçu"},
    {"amountpaid", "Montant", "Montant payé"},
    {"amountpaidincurrency", "Montant devise", "Montant payé en devise"},
    {"sharecollected", "Part perçue", "Part perçue"},
    {"sharepaid", "Part payée", "Part payée"},
    {"tisn", "TISN", "Territoire (TISN)"},
    {"source", "Source", "Source"},
    {"qty", "Quantité", "Quantité"},
    {"currency", "Devise", "Devise"},
    {"country_text", "Pays", "Pays (texte)"},
    {"songbookname", "Recueil (texte)", "Nom du recueil (texte)"},
    {"notes", "Notes", "Notes"},
    {"accountname", "Compte", "Nom du compte"},
    {"accountcode", "Code compte", "Code du compte"},
    {"title", "Titre", "Titre (fichier)"},
    {"authors", "Auteurs", "Auteurs (fichier)"},
    {"recordref", "Réf. disque", "Référence du disque"},
    {"filmtitle", "Film", "Titre du film"},
    {"episodetitle", "Épisode", "Titre de l'épisode"},
    {"concertdate", "Date concert", "Date du concert"},
    {"concerthall", "Salle", "Salle de concert"},
    {"tourname", "Tournée", "Nom de la tournée"},
    {"code", "Code", "Code de l'œuvre"},
    {"codetype", "Type code", "Type du code"},
    {"code2", "Code 2", "Code 2 de l'œuvre"},
    {"codetype2", "Type code 2", "Type du code 2"},
    {"code3", "Code 3", "Code 3 de l'œuvre"},
    {"codetype3", "Type code 3", "Type du code 3"},
    {"code4", "Code 4", "Code 4 de l'œuvre"},
    {"codetype4", "Type code 4", "Type du code 4"},
    {"linenumber", "Ligne", "Numéro de ligne (fichier)"},
    {"tabname", "Onglet", "Onglet (fichier)"},
    {"debuginfo", "Débogage", "Informations de débogage"},
    {"socan_productionnumber", "SOCAN production", "Numéro de production SOCAN"},
    {"socan_av_category", "SOCAN catégorie AV", "Catégorie audiovisuelle SOCAN"},
    {"socan_usage", "SOCAN usage", "Usage SOCAN"},
    {"socan_duration", "SOCAN durée", "Durée SOCAN"},
    {"sgae_avcode", "SGAE code AV", "Code audiovisuel SGAE"},
};

// The captions whose two keys do not share one spelling of the field's name.
struct SpelledCaption {
    // As in kFields, and matched exactly by spelledCaption.
    const char *field;
    const char *shortText;
    const char *longText;
    // The two keys are stored whole, suffix included, and are used as they stand, without keyStem.
    const char *shortKey;
    const char *longKey;
};
// The key of the long text has capitals and that of the short one has none. Hash keys are
// case-sensitive, so the generic recordtitle_long would be a different key from RecordTitle_long.
const SpelledCaption kSpelledCaptions[] = {
    {"recordtitle", "Disque", "Nom du disque", "recordtitle_short", "RecordTitle_long"},
};

// Looks the field up by its exact name and returns null when the usual key spelling applies, which
// callers must test. The pointer leads into a static array, so it stays valid and is not to be
// freed.
const SpelledCaption *spelledCaption(const QString &field)
{
    for (const SpelledCaption &c : kSpelledCaptions)
        if (field == QLatin1String(c.field))
            return &c;
    return nullptr;
}

/// The caption keys' stem of a field: its name, or the part after the table for
/// the one field read from another table.
QString keyStem(const QString &field)
{
    // "imports.nomfic" becomes "nomfic", giving nomfic_short and nomfic_long. This is also the
    // alias under which AddFieldCallback selects the column, so the two must stay the same.
    return field == u"imports.nomfic" ? QStringLiteral("nomfic") : field;
}

void declareCaptions()
{
    // Works in two passes, once per run of the program: the particular texts are first gathered by
    // key, then the full list of fields is walked and each key takes its particular text or the
    // field's name.
    static const bool declared = [] {
        QHash<QString, QString> special;
        for (const Caption &c : kCaptions) {
            // The stem is computed here exactly as in the second pass; otherwise the lookup by key
            // would miss and the field would show its bare name.
            const QString stem = keyStem(QString::fromLatin1(c.field));
            special.insert(stem + QStringLiteral("_short"), QString::fromUtf8(c.shortText));
            special.insert(stem + QStringLiteral("_long"), QString::fromUtf8(c.longText));
        }
        QHash<QString, QString> texts;
        // The field list drives this pass, so a row of kCaptions whose field is not in kFields
        // declares nothing.
        for (const char *f : kFields) {
            const QString name = QString::fromLatin1(f);
            if (uncaptionedFields().contains(name))
                continue;
            // Tested before the general case, whose keys would be wrong for this field; the
            // continue keeps those keys from being declared as well.
            if (const SpelledCaption *c = spelledCaption(name)) {
                texts.insert(QLatin1String(c->shortKey), QString::fromUtf8(c->shortText));
                texts.insert(QLatin1String(c->longKey), QString::fromUtf8(c->longText));
                continue;
            }
            const QString stem = keyStem(name);
            // The second argument of value is the fallback. The key qty_short finds "Quantité",
            // whereas sacem_iswc, absent from kCaptions, gets "sacem_iswc" as both its short and
            // its long text.
            for (const QString &key : {stem + QStringLiteral("_short"), stem + QStringLiteral("_long")})
                texts.insert(key, special.value(key, name));
        }
        DeclareCaptionTexts(RightsResourcePrefix(), texts);
        return true;
    }();
    Q_UNUSED(declared);
}

} // namespace

// Makes one field per name, in the order of kFields. A new field needs its name in that list; a
// caption row is optional, and a branch in AddFieldCallback is needed only when the value is not a
// column of the lines.
std::unique_ptr<TSLTable> BuildRightsTable()
{
    declareCaptions();
    auto table = TSLTable::Create();
    for (const char *f : kFields) {
        const QString name = QString::fromLatin1(f);
        const QString stem = keyStem(name);
        const SpelledCaption *c = spelledCaption(name);
        // Takes the two stored keys when the field has them, else stem plus suffix, as in
        // declareCaptions: code gives code_short and code_long. The last argument makes idright
        // the only key.
        auto field = TSLField::create(name, c ? QLatin1String(c->shortKey) : stem + QStringLiteral("_short"),
                                      c ? QLatin1String(c->longKey) : stem + QStringLiteral("_long"),
                                      name == u"idright");
        // Set on the finished field because this factory is given no such argument. It is false
        // for the names in joinedFields and true for the rest.
        field->canbeacondition = !joinedFields().contains(name);
        // The move hands the field over to the catalogue, so it must not be used after this line.
        table->Add(std::move(field));
    }
    return table;
}

void TSmartListHelper_Rights::AddFieldCallback(TfrmSmartList *Sender, QString &fieldname)
{
    // Names are compared exactly, case included, and at most one branch applies to a call.
    const QString f = fieldname;
    if (f == u"idtypeofright") {
        // The translated long name of the type of right, in the language of the
        // interface when the list is built. The code is the language manager's own
        // (never typed in); it is quoted as a literal all the same.
        QString language = kest::l10n::LanguageManager::instance().languageCode();
        // Doubles each single quote, the SQL way to write one inside a literal: a'b becomes a''b
        // and does not end the string early.
        language.replace(QLatin1Char('\''), QStringLiteral("''"));
        // The alias keeps the field's name, so the column that would hold the number of the type
        // shows its translated name instead.
        fieldname = QStringLiteral("tortr.translation AS idtypeofright");
        // Both joins travel in one text because tortr reads tor.code and must come second. Context
        // and language are tested in the ON clause, so a line whose type has no translation in
        // this language stays in the list with a NULL name; in a WHERE clause it would disappear.
        Sender->AddJoin(QStringLiteral("LEFT JOIN typesofrights tor ON tor.idtypeofright=r.idtypeofright "
                                       "LEFT JOIN translations tortr ON tortr.token=tor.code "
                                       "AND tortr.context='TypeOfRights_Royalties_Long' AND tortr.language='")
                            + language + QLatin1Char('\''),
                        false);
    } else if (f == u"thirdpartyname") {
        fieldname = QStringLiteral("tp1.nom AS thirdpartyname");
        // tp1 is a LEFT JOIN like the other joins of this method, so a line without a third party
        // is still listed, with a NULL name.
        Sender->AddJoin(QStringLiteral("LEFT JOIN thirdparty tp1 ON tp1.idthirdparty=r.idthirdparty "), false);
    } else if (f == u"territoryname") {
        fieldname = QStringLiteral("ter1.nom AS territoryname");
        // The name comes from r.idterritoire, which the catalogue also offers as a field of its
        // own; the number can serve as a condition while this name cannot.
        Sender->AddJoin(QStringLiteral("LEFT JOIN territoires ter1 ON ter1.idterritoire=r.idterritoire "), false);
    } else if (f == u"familyname") {
        fieldname = QStringLiteral("for1.name AS familyname");
        // Gives the name behind r.idfamilyofrights. familyofrights_text is a separate field with
        // no branch here, so it is left as it is.
        Sender->AddJoin(QStringLiteral("LEFT JOIN familiesofrights for1 ON for1.idfamilyofrights=r.idfamilyofrights "),
                        false);
    } else if (f == u"companyname") {
        fieldname = QStringLiteral("soc.nom AS companyname");
        // The work's join is the same text as titrelong's: the frame keeps one, and
        // it always comes before the company's join that uses it.
        Sender->AddJoin(QStringLiteral("LEFT JOIN oeu o1 ON o1.idoeu=r.idoeu "), false);
        // The company is that of the work, reached through o1.idsociete, not one held by the line.
        // A line without a work therefore has a NULL company.
        Sender->AddJoin(QStringLiteral("LEFT JOIN societes soc ON soc.idsociete=o1.idsociete "), false);
    } else if (f == u"tagname") {
        fieldname = QStringLiteral("tag1.name AS tagname");
        // tag1 exposes the name of the tag; the number stays available through the separate field
        // idtag.
        Sender->AddJoin(QStringLiteral("LEFT JOIN tags tag1 ON tag1.idtag=r.idtag"), false);
    } else if (f == u"titrelong") {
        fieldname = QStringLiteral("o1.titrelong AS titrelong");
        // Must stay identical, trailing space included, to the join in the companyname branch. If
        // the texts differed, a list showing both fields would hold two joins under the alias o1,
        // which SQL rejects.
        Sender->AddJoin(QStringLiteral("LEFT JOIN oeu o1 ON o1.idoeu=r.idoeu "), false);
    } else if (f == u"nomrecueil") {
        fieldname = QStringLiteral("re.nom AS nomrecueil");
        Sender->AddJoin(QStringLiteral("LEFT JOIN groupes re ON re.idgroupe=r.idgroupe"), false);
    } else if (f == u"bmdocnumber") {
        fieldname = QStringLiteral("doc.number AS bmdocnumber");
        // Brings in the commercial document only for its number; a line not yet tied to one gets
        // NULL.
        Sender->AddJoin(QStringLiteral("LEFT JOIN bmdocs doc ON doc.idbmdoc=r.idbmdoc "), false);
    } else if (f == u"imports.nomfic") {
        // The alias drops the table prefix, so the result column is called nomfic, the stem that
        // keyStem gives for the captions.
        fieldname = QStringLiteral("imports.nomfic AS nomfic");
        // The table is joined under its own name, without an alias, since the expression above
        // reads it as imports.
        Sender->AddJoin(QStringLiteral("LEFT JOIN imports ON imports.idimport=r.idimport"), false);
    } else if (f == u"List_Highlight1") {
        // No highlight flag: the line's tag, from which the rights windows colour rows.
        fieldname = QStringLiteral("r.idtag AS idrighttag");
    }
}

// Changes the editor of amountpaid and leaves the other columns untouched. The comparison is
// case-sensitive, so the name has to arrive in lower case.
void TSmartListHelper_Rights::SetupColumnCallback(TfrmSmartList *Sender, const QString &AItem)
{
    if (AItem != u"amountpaid")
        return;
    kest::ui::DataGrid *view = Sender->vList;
    // A copy of the column's present settings: what is not changed below is kept, and nothing
    // takes effect until setColumnEdit hands it back.
    kest::ui::EditProperties edit = view->columnDef(AItem).edit;
    edit.kind = kest::ui::EditorKind::Number;
    // After the point the pattern has two 0 and six #, eight places in all, which matches decimals
    // below; change the two together. Small royalty amounts such as 0.00012345 need all eight
    // places.
    edit.displayFormat = QStringLiteral("# ### ##0.00######");
    edit.decimals = 8;
    view->setColumnEdit(AItem, edit);
}

} // namespace kest::listviews
