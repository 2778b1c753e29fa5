// The wizard's run and validation: the exporters of the ticked formats, the works
// of the selection read one by one into the export model and handed to every
// exporter pass by pass, the wizard's own checks, and the recording of the export
// with its files.
#include "exporting/wizard/ExportCatalogueV2.h"

#include "core/DataModule.h"
#include "core/DelphiFormat.h"
#include "core/Utils_UI.h"
#include "core/Wtool32.h"
#include "exporting/ExportCoreServices.h"
#include "exporting/formats/BoemExporter.h"
#include "exporting/formats/CatalogShipmentExporter.h"
#include "exporting/formats/ChronoExporter.h"
#include "exporting/formats/CWRExporter.h"
#include "exporting/formats/GenericExporter.h"
#include "exporting/formats/TSULExporter.h"
#include "exporting/window/ExportRunLock.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "platform/db/MemTable.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgLoader.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LookupComboBox.h"
#include "platform/ui/WaitCursor.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>

namespace kest::exporting {

using kest::core::DM;
using kest::db::PgQuery;
using kest::ui::Dialogs;

namespace {

// The key is the prefix plus the name, so "Msg_RunInProgress" is looked up as
// "@ExportCatalogueV2.Msg_RunInProgress". The French wording goes along as UTF-8 because its
// accented letters would be garbled if read as Latin-1; the name itself must stay within Latin-1.
QString txt(const char *name, const char *french)
{
    return LangText(QStringLiteral("@ExportCatalogueV2.") + QLatin1String(name), QString::fromUtf8(french));
}

// The selected works with what the model takes of each.
const char *const WorksSql = R"SQL(
SELECT o.codecocv AS cocv, o.titrelong AS titre, o.cotage, COALESCE(TRIM(s.nom),'?') AS societe, o.idoeu,
       o.codezuuwi, o.created, o.notes_soused,
       COALESCE(NULLIF(o.interprete,''),
                (SELECT STRING_AGG(ai.nom, ',' ORDER BY ci.idcopyright) FROM copyrightad ci
                 JOIN ad ai ON ai.idad=ci.idad WHERE ci.idoeu=o.idoeu AND ci.role='I')) AS interprete,
       o.contrattiredufilm, o.iswc, o.datecontrat, o.territoire, o.datedepotsacem, o.depotsacem,
       COALESCE(o.alreadyregistered,FALSE) AS alreadyregistered, o.cocv AS favcode, o.lyrics,
       COALESCE(l.code639_1,'') AS languagecode639_1
FROM tmpExportWorkList t
JOIN oeu o ON o.idoeu=t.idoeu
LEFT JOIN societes s ON s.idsociete=o.idsociete
LEFT JOIN languages l ON l.idlanguage=o.idlanguage
&order
)SQL";

// The copyright lines of one work but its composer-of-record lines, with the rights
// holder, its main directory entry, the role's type, the agreement and the societies.
const char *const CopyrightSql = R"SQL(
SELECT ca.idcopyright, ca.idad, ca.role, ca.iscontrolled, ca.lettrage, ca.perfowned, ca.mechowned, ca.syncowned,
       ca.perfcoll, ca.mechcoll, ca.synccoll, ca.qpdepsacem, ca.qpdrmsacem, ca.qpphonosacem, ca.idagreement,
       COALESCE(NULLIF(a.externalname,''), a.nom) AS nom, a.codecle,
       CASE ca.role WHEN 'XA' THEN 'A' WHEN 'XC' THEN 'C' WHEN 'XE' THEN 'E' ELSE ca.role END AS cleanrole,
       clean_ipi(a.codeipi) AS codeipi,
       CASE WHEN ca.role='SE' THEN 10 WHEN ca.role IN ('ADM','ES') THEN 9 WHEN ca.role='E' THEN 8
            WHEN ca.role='CE' THEN 7 WHEN ca.role IN ('CA','AC') THEN 5 WHEN ca.role IN ('C','XC') THEN 3
            WHEN ca.role IN ('A','XA') THEN 2 ELSE 20 END AS cssort,
       COALESCE(ca.tisn,0) AS tisn, COALESCE(t.nom,'') AS territoryname,
       CASE WHEN ann.idannuaire IS NOT NULL THEN ann.lastname ELSE a.lastname END AS lastname,
       CASE WHEN ann.idannuaire IS NOT NULL THEN ann.firstname ELSE a.firstname END AS firstname,
       COALESCE(r.type,'S') AS roletype, COALESCE(TRIM(ag.agreementnumber),'') AS codecg, ag.idsprd AS idsprdcg,
       COALESCE((SELECT MIN(sp.idsprd) FROM sprd sp WHERE UPPER(TRIM(sp.name))=UPPER(TRIM(a.societede))),-1)
         AS idsprdperf,
       COALESCE((SELECT MIN(sp.idsprd) FROM sprd sp WHERE UPPER(TRIM(sp.name))=UPPER(TRIM(a.societedr))),-1)
         AS idsprdmech,
       COALESCE(a.isunknown,FALSE) AS isunknown, ag.cwr_agreementtype
FROM copyrightad ca
JOIN ad a ON a.idad=ca.idad
LEFT JOIN annuaire ann ON ann.idannuaire=a.idannuaire_main
LEFT JOIN territoires t ON t.tisn=ca.tisn
LEFT JOIN roles r ON r.role=ca.role
LEFT JOIN agreements ag ON ag.idagreement=ca.idagreement
WHERE ca.idoeu=:idoeu AND ca.role IS DISTINCT FROM 'COM'
ORDER BY CASE WHEN iscontrolled THEN 1 ELSE 2 END, lettrage, cssort, role, nom
)SQL";

// One row per ISRC code, so a work with several recordings gives several rows. No order is asked
// for, so nothing may rely on which recording comes first.
const char *const RecordingsSql =
    "SELECT code, albumref, albumtitle, label FROM codesoeuvres WHERE idoeu=:idoeu AND codetype='ISRC'";
const char *const SubtitlesSql = "SELECT title FROM subtitles WHERE idoeu=:idoeu";

/// The formats whose exporter is part of the program, by their box.
bool formatBuilt(const QString &boxName)
{
    // The test goes by object name, so renaming a box in the form turns its format off here. A new
    // format needs its name in this list as well as a branch in BuildExporter().
    return boxName == u"ckExpTypeCWR" || boxName == u"ckExpTypeCatalogShipment" || boxName == u"ckExpTypeBOEM"
           || boxName == u"ckExpTypeExcelTSUL" || boxName == u"ckExpTypeGeneric" || boxName == u"ckExpTypeChrono";
}

// A null date becomes 0, the value the model's dates use here for "no date"; the field is not
// converted at all in that case.
TDateTime dateOrZero(const kest::db::PgField &f)
{
    return f.isNull() ? 0 : kest::toTDateTime(f.asDateTime());
}

} // namespace

bool TFExportCatalogueV2::FormatBuilt(const QCheckBox *box) { return formatBuilt(box->objectName()); }

// Turns a ticked box into its exporter, reading the options from the form's controls at the time
// of the call. A box that matches no branch gives nullptr, which runExport() skips, while a TSUL
// box without a sub-option throws and so ends the whole run.
std::unique_ptr<AbstractExporter> TFExportCatalogueV2::BuildExporter(QCheckBox *box)
{
    if (box == ckExpTypeExcelTSUL) {
        // The radio buttons are tried in order and give 1, 2 or 3; 0 means that none is checked
        // and is never passed on to the exporter.
        const int subType = rbTSUL1->isChecked() ? 1 : rbTSUL2->isChecked() ? 2 : rbTSUL3->isChecked() ? 3 : 0;
        if (subType == 0)
            throw ExportError(QStringLiteral("Unknown TSUL option"));
        return std::make_unique<TSULExporter>(ReportCallback(), QString(), subType);
    }
    // The folder and the file name are joined as they are, with nothing put between them, so the
    // folder text has to end with its own separator.
    if (box == ckExpTypeGeneric)
        return std::make_unique<GenericExporter>(ReportCallback(), QString(),
                                                 GenericConfigurationFolder() + EGenericFileName->currentText());
    if (box == ckExpTypeChrono)
        return std::make_unique<ChronoExporter>(ReportCallback(), QString(), ReadConfigZuudi(*DM->PgConnection1));
    if (box == ckExpTypeCatalogShipment) {
        // Kept under its concrete type until the society names are set, since that member is
        // filled after construction and not through the constructor.
        auto e = std::make_unique<CatalogShipmentExporter>(ReportCallback(), QString(), cbCatShipSociete->displayText(), 1);
        e->sprd = ReadSocietyNames(*DM->PgConnection1);
        return e;
    }
    if (box == ckExpTypeBOEM)
        return std::make_unique<BoemExporter>(ReportCallback(), QString());
    if (box != ckExpTypeCWR)
        return nullptr;
    // A negative row means that no CWR society is chosen. The lambda below then answers an empty
    // string for each field instead of reading the dataset at an impossible row.
    const int row = chosenCwrSocRow();
    auto text = [this, row](const char *field) {
        return row < 0 ? QString() : qCWRSoc->textAt(row, qCWRSoc->fieldIndex(QLatin1String(field)));
    };
    // Both choices are optional: an invalid variant is passed to the exporter as -1, so that
    // "nothing chosen" is not mistaken for an id of 0.
    const QVariant tiers = chosen(cbTiers);
    const QVariant territory = chosen(ETerritoire);
    return std::make_unique<CWRExporter>(ReportCallback(), tiers.isValid() ? tiers.toInt() : -1, text("codecae"),
                                         text("cwr_senderid"), territory.isValid() ? territory.toInt() : -1,
                                         text("cwr_3lettercode"), EReceiver->text(), ECWRDestDir->text(),
                                         rbDomesticShares->isChecked(), ckIncludeSE->isChecked(), false,
                                         *DM->PgConnection1);
}

// ---------------------------------------------------------------- the run

void TFExportCatalogueV2::RunCatalogueExport()
{
    // Starts from the pessimistic outcome, so that leaving early can never keep the Completed of
    // an earlier run, which ValidateExport() would accept.
    LastRun = RunOutcome::Failed;
    // One run at a time in the program: every run rebuilds the one work list.
    CatalogueExportRunLock lock;
    // The lock is a local object and is held until this method returns, on the error path too. A
    // refused run leaves before the buttons, the report view or the exporters are touched.
    if (!lock.acquired()) {
        LastRun = RunOutcome::Refused;
        Dialogs::warning(txt("Msg_RunInProgress", "Un export de catalogue est déjà en cours : attendez qu'il soit "
                                                  "terminé pour en démarrer un autre"),
                         this);
        return;
    }
    // The run handles window events between works, so the user can click while it is going on. The
    // flag and the disabled buttons keep such a click from starting something else in the middle
    // of it.
    m_running = true;
    setRunButtonsEnabled(false);
    // The report grid is cut off from its model while the run clears and fills the tables. Each
    // way out from here has to attach it again, or the grid would stay empty.
    vReport->detachModel();
    try {
        LastRun = runExport();
    } catch (const std::exception &e) {
        LastRun = RunOutcome::Failed;
        // The view, the flag and the buttons are put back before the error box, so the window is
        // already in its normal state while the message is shown.
        vReport->attachModel();
        m_running = false;
        setRunButtonsEnabled(true);
        kest::core::ShowErrorBox(e, this);
        return;
    }
    vReport->attachModel();
    m_running = false;
    setRunButtonsEnabled(true);
}

// Does the run itself and answers how it ended; exceptions are left to RunCatalogueExport(). The
// exporters stay in Exp and the works read stay in vtOeuvres afterwards, because ValidateExport()
// records the export and saves the files from them.
TFExportCatalogueV2::RunOutcome TFExportCatalogueV2::runExport()
{
    // 1. counters, title, exporters of the last run
    NbErrors = 0;
    NbWarnings = 0;
    lCurrentTitle->setText(txt("Msg_PreparingExports", "Préparation des exports..."));
    // repaint() draws at once. A plain update would wait for the event loop, which gets no turn
    // before the first work is reached.
    lCurrentTitle->repaint();
    // A stop request left from an earlier run would otherwise end this one at its first work.
    Interrupt = false;
    // The exporters of the last run are kept until this point because its validation may still
    // need them. Without this call the new ones would be added behind them and both sets would
    // receive the works.
    FreeExporters();
    // 2. the exporters, in the order of the formats
    for (QCheckBox *box : {ckExpTypeExcelTSUL, ckExpTypeCatalogShipment, ckExpTypeGeneric, ckExpTypeCWR,
                           ckExpTypeChrono, ckExpTypeBOEM})
        if (box->isChecked())
            if (std::unique_ptr<AbstractExporter> e = BuildExporter(box))
                Exp.push_back(std::move(e));
    // 3. the tables of the last run
    vtOeuvres->clear();
    // Emptied together with the list of works, so that reports and works belong to the same run.
    vtReports->clear();
    // 4. one model for the whole run
    TWork work;
    // 5. every exporter takes its file name, or the run ends with nothing read
    for (const std::unique_ptr<AbstractExporter> &e : Exp)
        if (!e->DefineFilename(EFichier->text()))
            return RunOutcome::NameRefused;
    // 6. 7. the works
    SelectExportWorks();
    lCurrentTitle->setText(txt("Msg_SearchingWorks", "Recherche des œuvres..."));
    lCurrentTitle->repaint();
    kest::db::PgConnection *cnx = DM->PgConnection1;
    // qWorks is opened once and stays open for all the passes. The other three only get their text
    // here and are opened again for each work in fillWork().
    PgQuery qWorks(cnx), qCopyright(cnx), qRecordings(cnx), qSubtitles(cnx);
    {
        kest::ui::WaitCursor busy;
        qWorks.setSql(QString::fromLatin1(WorksSql));
        // The order is put in as text through the macro, since a bound parameter can carry a value
        // but not an ORDER BY clause. Both possible texts are fixed here, and neither comes from
        // user input.
        qWorks.setMacro(QStringLiteral("order"),
                        RBtriTitre->isChecked() ? QStringLiteral("ORDER BY titre") : QStringLiteral("ORDER BY idoeu"));
        qWorks.open();
        qCopyright.setSql(QString::fromLatin1(CopyrightSql));
        qRecordings.setSql(QString::fromLatin1(RecordingsSql));
        qSubtitles.setSql(QString::fromLatin1(SubtitlesSql));
    }
    // With no work in the selection the loop below is skipped, but each exporter still receives
    // its file and pass headers and footers.
    const int count = qWorks.recordCount();
    ProgBar->setMaximum(count);
    ProgBar->setValue(0);

    // 8. headers, passes
    for (const std::unique_ptr<AbstractExporter> &e : Exp)
        e->AddFileHeaders();
    // The highest number of passes any exporter asks for. With exporters of 1 and 2 passes the
    // list is read twice, and in the second pass only the latter is called. Starting from 1 means
    // that the works are read and checked even if no exporter was built.
    int passes = 1;
    for (const std::unique_ptr<AbstractExporter> &e : Exp)
        passes = std::max(passes, e->NumberOfPasses);
    const bool sacemReceiver = EReceiver->text() == u"058";
    const bool toPublishers = rbOtherPublishers->isChecked();
    int j = 0;
    bool interrupted = false;
    for (int k = 1; k <= passes; ++k) {
        for (const std::unique_ptr<AbstractExporter> &e : Exp)
            if (e->NumberOfPasses >= k)
                e->AddPassHeaders(k);
        // Counted anew in each pass, so the progress bar starts again and the total is not
        // multiplied by the number of passes.
        j = 0;
        // first() rewinds the result already open, so each pass goes through the same works in the
        // same order.
        for (qWorks.first(); !qWorks.eof(); qWorks.next()) {
            // The break leaves only the loop over the works: this pass still gets its footers, and
            // as the flag stays set, a later pass stops at its first work. A request that comes
            // during the last work of the last pass finds nothing left to skip, and the run counts
            // as completed.
            if (Interrupt) {
                interrupted = true;
                break;
            }
            const int idoeu = qWorks.field(QStringLiteral("idoeu")).asInteger();
            const QString title = qWorks.field(QStringLiteral("titre")).asString();
            ++j;
            kest::StepProgressBar(ProgBar, j);
            lCurrentTitle->setText(Fmt(QStringLiteral("Passage %d/%d - %d/%d - %s"), k, passes, count, j, title));
            lNbErrors->setText(Fmt(txt("Str_Counters", "Erreurs : %d, alertes : %d"), NbErrors, NbWarnings));
            // Lets the window repaint and a click on the interrupt control arrive. The current
            // work is still handled in full; the flag is looked at again before the next one.
            QCoreApplication::processEvents();
            // Listing and checking belong to the first pass only. Otherwise a run of two passes
            // would list each work twice and report each of its errors twice.
            if (k == 1) {
                // A work is listed even when its checks report errors; those do not keep it out of
                // the export.
                vtOeuvres->appendRecord({{QStringLiteral("idoeu"), idoeu}});
                if (title.isEmpty())
                    OnExporterReport(nullptr, {}, TReportType::rtError, 0, {}, idoeu, {}, idoeu, QStringLiteral("W"),
                                     {}, txt("Err_EmptyTitle", "Le titre est vide !"));
            }
            // The one model is overwritten here for each work and again in each pass, so its
            // content holds for the current turn of the loop only.
            fillWork(work, qWorks, qCopyright, qRecordings, qSubtitles, sacemReceiver);
            for (const std::unique_ptr<AbstractExporter> &e : Exp)
                if (e->NumberOfPasses >= k)
                    e->AddWork(k, work);
            if (k == 1)
                checkWork(work, title, toPublishers);
        }
        for (const std::unique_ptr<AbstractExporter> &e : Exp)
            if (e->NumberOfPasses >= k)
                e->AddPassFooters(k);
    }
    // 10. 11. the count of the last pass; the footers even after an interrupt, so
    // that every file the validation saves is whole
    lNbWorksExported->setText(Fmt(txt("Msg_NbWorksExported", "%d œuvre(s) exportée(s)"), j));
    for (const std::unique_ptr<AbstractExporter> &e : Exp)
        e->AddFileFooters();
    // The loop writes the counters before it handles a work, so what the last work or the footers
    // add would not show without this refresh.
    lNbErrors->setText(Fmt(txt("Str_Counters", "Erreurs : %d, alertes : %d"), NbErrors, NbWarnings));
    // An interrupted run is told apart from a complete one, yet both can be validated.
    return interrupted ? RunOutcome::Interrupted : RunOutcome::Completed;
}

// Loads one work into the shared model: the fields from the current row of qWorks, then the
// subtitles, recordings and rights holders from the three detail queries. qWorks must stand on a
// row; it is neither moved nor closed here. The objects created below are handed to the model's
// lists and not freed by this method.
void TFExportCatalogueV2::fillWork(TWork &work, PgQuery &qWorks, PgQuery &qCopyright, PgQuery &qRecordings,
                                   PgQuery &qSubtitles, bool sacemReceiver)
{
    auto w = [&qWorks](const char *field) { return qWorks.field(QLatin1String(field)); };
    // Has to come first: the lists below are only added to, and HasAgreement and
    // AtLeastOneCreatorControlled are only ever set to true, so the previous work would show
    // through.
    work.Clear();
    work.idoeu = w("idoeu").asInteger();
    work.ZuUWI = w("codezuuwi").asString();
    work.title = w("titre").asString();
    work.territory = w("territoire").asString();
    work.datecrea = dateOrZero(w("created"));
    work.interprete = w("interprete").asString();
    work.cocv = w("cocv").asString();
    work.favcode = w("favcode").asString();
    work.iswc = w("iswc").asString();
    work.cotage = w("cotage").asString();
    work.film = w("contrattiredufilm").asString();
    work.datedepot = dateOrZero(w("datedepotsacem"));
    work.lyrics = w("lyrics").asString();
    work.languagecode639_1 = w("languagecode639_1").asString();
    // The sub-publishing notes are the work's comments; the other fields keep the
    // values of a cleared model, those Clear() leaves to the driver included.
    work.Comments = w("notes_soused").asString();
    work.Notes.clear();
    work.alreadyregistered = false;
    work.album.clear();
    work.rec_label.clear();
    work.languageboem.clear();

    // The three statements name their parameter alike, so one loop serves them. Each is closed
    // before the new id is bound and then opened again, as an open query would still hold the rows
    // of the previous work.
    for (PgQuery *q : {&qCopyright, &qRecordings, &qSubtitles}) {
        q->close();
        q->bind(QStringLiteral("idoeu"), work.idoeu);
        q->open();
    }
    for (qSubtitles.first(); !qSubtitles.eof(); qSubtitles.next())
        work.subtitles.Add(new TSubTitle(qSubtitles.field(QStringLiteral("title")).asString()));
    for (qRecordings.first(); !qRecordings.eof(); qRecordings.next()) {
        auto *rec = new TRecording;
        rec->ISRC = qRecordings.field(QStringLiteral("code")).asString();
        rec->FirstAlbumLabel = qRecordings.field(QStringLiteral("label")).asString();
        rec->FirstAlbumTitle = qRecordings.field(QStringLiteral("albumtitle")).asString();
        rec->FirstReleaseCatalogNumber = qRecordings.field(QStringLiteral("albumref")).asString();
        work.reclist.Add(rec);
    }
    for (qCopyright.first(); !qCopyright.eof(); qCopyright.next()) {
        auto c = [&qCopyright](const char *field) { return qCopyright.field(QLatin1String(field)); };
        auto *sh = new TShareHolder;
        sh->idad = c("idad").asInteger();
        // No parent is worked out here, so each holder starts with -1 rather than with an id.
        sh->idadparent = -1;
        sh->fullname = c("nom").asString();
        sh->lastname = c("lastname").asString();
        sh->firstname = c("firstname").asString();
        // The role comes simplified from the query, XA as A, XC as C and XE as E. The role type
        // next to it was looked up with the role as stored and is 'S' when the roles table does
        // not know it.
        sh->role = c("cleanrole").asString();
        const QString roletype = c("roletype").asString();
        // at(0) must not be called on an empty string. The null character used instead equals
        // neither 'A' nor 'E', so such a holder counts as neither creator nor publisher.
        sh->roletype = roletype.isEmpty() ? QChar() : roletype.at(0);
        sh->ipicode = c("codeipi").asString();
        sh->iscontrolled = c("iscontrolled").asBool();
        sh->chain = c("lettrage").asString();
        sh->tisn = c("tisn").asInteger();
        sh->perfowned = c("perfowned").asFloat();
        sh->mechowned = c("mechowned").asFloat();
        sh->syncowned = c("syncowned").asFloat();
        sh->perfcoll = c("perfcoll").asFloat();
        sh->mechcoll = c("mechcoll").asFloat();
        sh->synccoll = c("synccoll").asFloat();
        sh->qpdepsacem = c("qpdepsacem").asFloat();
        sh->qpdrmsacem = c("qpdrmsacem").asFloat();
        sh->qpphonosacem = c("qpphonosacem").asFloat();
        // The query matches societies by trimmed, upper-cased name: -1 means no match, and where
        // several match the smallest id is taken.
        sh->idsprdperf = c("idsprdperf").asInteger();
        sh->idsprdmech = c("idsprdmech").asInteger();
        // The number as read decides whether the work has an agreement; only the holder gets the
        // reshaped one. For the society "4521" becomes "0004521", "123456789" keeps its last seven
        // characters, "3456789", and an empty number becomes "0000000", which a test for emptiness
        // would no longer recognise.
        const QString codecg = c("codecg").asString();
        if (!codecg.isEmpty())
            work.HasAgreement = true;
        // The society reads agreement numbers on seven digits.
        sh->codecg = sacemReceiver ? kest::PadLeft(kest::RightChars(codecg, 7), QLatin1Char('0'), 7) : codecg;
        sh->isunknown = c("isunknown").asBool();
        sh->cwr_agreementtype = c("cwr_agreementtype").asString();
        if (sh->iscontrolled && sh->roletype == u'A')
            work.AtLeastOneCreatorControlled = true;
        work.shlist.Add(sh);
    }
    // Done once all holders are in. This order, not that of the query, is the one the exporters
    // and checkWork() meet.
    work.shlist.Sort(CompareShareHolders);
}

// The wizard's own checks on a filled model. They are independent, so one work can give up to
// three errors, and they only report: the work has already been handed to the exporters of the
// first pass.
void TFExportCatalogueV2::checkWork(const TWork &work, const QString &title, bool toPublishers)
{
    // Only controlled holders count. A work whose single holder of type 'E' is not controlled
    // therefore gets the publisher error as well.
    bool creator = false, publisher = false;
    for (const auto &sh : work.shlist) {
        creator = creator || (sh->iscontrolled && sh->roletype == u'A');
        publisher = publisher || (sh->iscontrolled && sh->roletype == u'E');
    }
    // Decided on the numbers as read: the seven zeros given to the society are none.
    const bool agreement = work.HasAgreement;
    auto error = [&](const char *name, const char *french) {
        OnExporterReport(nullptr, {}, TReportType::rtError, 0, {}, work.idoeu, title, work.idoeu, QStringLiteral("W"),
                         title, txt(name, french));
    };
    if (!creator)
        error("Err_NoCreatorControlled", "Aucun créateur n'est contrôlé");
    if (!publisher)
        error("Err_WorkHasNoOriginalPublisher", "L'œuvre n'a pas d'éditeur original");
    // An export to other publishers may go without an agreement; for the other choice a single
    // holder with a number is enough.
    if (!toPublishers && !agreement)
        error("Err_WorkHasNoAgreement", "L'œuvre n'a pas de contrat");
}

// ---------------------------------------------------------------- validation

bool TFExportCatalogueV2::ValidateExport()
{
    // The files of a run that did not end are half built, or were refused.
    if (LastRun != RunOutcome::Completed && LastRun != RunOutcome::Interrupted) {
        Dialogs::warning(txt("Msg_RunNotValid", "Cet export ne s'est pas terminé : il ne peut pas être validé. "
                                                "Revenez en arrière pour le relancer."),
                         this);
        // False is the answer for a refusal: nothing was recorded and no file was saved.
        return false;
    }
    m_running = true;
    setRunButtonsEnabled(false);
    kest::db::PgConnection &cnx = *DM->PgConnection1;
    try {
        // The export records, their works and their file names share one transaction that is
        // committed at the very end, so an error on the way, one from saving a file included,
        // leaves no half-recorded export in the database.
        kest::db::DbTransaction tx(cnx);
        PgQuery ins(&cnx);
        ins.setSql(QStringLiteral("INSERT INTO exports (dateexport, observations, format, userdescription) "
                                  "VALUES (LOCALTIMESTAMP, :observations, :format, :userdescription) "
                                  "RETURNING idexport"));
        // All exports get their number before any work is recorded or any file saved, because the
        // later steps refer to it.
        for (const std::unique_ptr<AbstractExporter> &e : Exp) {
            ins.close();
            ins.bind(QStringLiteral("observations"), e->ExportType());
            ins.bind(QStringLiteral("format"), e->ExportFormat);
            ins.bind(QStringLiteral("userdescription"), ELibelleExport->text());
            // Opened like a query, not merely executed, because RETURNING hands the new number
            // back as a row.
            ins.open();
            e->idExport = ins.field(QStringLiteral("idexport")).asInteger();
        }
        for (const std::unique_ptr<AbstractExporter> &e : Exp) {
            // Null for the other formats, which then record the whole list. With three works of
            // which the CWR exporter left out one, its export gets two rows and a generic export
            // of the same run gets three.
            const auto *cwr = dynamic_cast<const CWRExporter *>(e.get());
            kest::db::PgLoader loader(cnx, QStringLiteral("exports_oeuvres"),
                                      {QStringLiteral("idexport"), QStringLiteral("idoeu")});
            loader.begin();
            for (int r = 0; r < vtOeuvres->recordCount(); ++r) {
                const int idoeu = vtOeuvres->value(r, QStringLiteral("idoeu")).toInt();
                // A work the CWR exporter left out of its file is not part of it.
                if (cwr && cwr->LeftOutWorks.contains(idoeu))
                    continue;
                loader.addRow({e->idExport, idoeu});
            }
            loader.finish();
        }
        PgQuery name(&cnx);
        name.setSql(QStringLiteral("UPDATE exports SET nomfichier=:nomfichier WHERE idexport=:idexport"));
        for (const std::unique_ptr<AbstractExporter> &e : Exp) {
            // The file is saved first and its name read afterwards, so the recorded name is the
            // one the exporter holds once its file is written.
            e->SaveFile();
            name.bind(QStringLiteral("nomfichier"), e->FFilename);
            name.bind(QStringLiteral("idexport"), e->idExport);
            name.execSql();
        }
        tx.commit();
    } catch (const std::exception &e) {
        // The numbers given above belong to rows that were never committed, so the exporters must
        // not keep them.
        for (const std::unique_ptr<AbstractExporter> &x : Exp)
            x->idExport = 0;
        releaseNumberingLocks();
        m_running = false;
        setRunButtonsEnabled(true);
        Dialogs::error(Fmt(txt("Msg_ExportError", "Erreur pendant l'export : %s"), kest::core::ErrorText(e)), this);
        // True here as well: the user has been told of the error, and false is kept for the
        // refusal at the top.
        return true;
    }
    // The transaction object ended with the try block, so the numbering locks are let go only
    // after the commit, or after the abandoned transaction on the error path.
    releaseNumberingLocks();
    m_running = false;
    setRunButtonsEnabled(true);
    return true;
}

// Only CWR exporters hold such a lock. Each release has its own try, so one failure does not keep
// the others locked, and no standard exception escapes to stop ValidateExport() from enabling its
// buttons again.
void TFExportCatalogueV2::releaseNumberingLocks()
{
    for (const std::unique_ptr<AbstractExporter> &e : Exp)
        if (auto *cwr = dynamic_cast<CWRExporter *>(e.get())) {
            try {
                cwr->ReleaseNumberingLock();
            } catch (const std::exception &err) {
                kest::core::ShowErrorBox(err, this);
            }
        }
}

} // namespace kest::exporting
