// The export wizard's run and validation on a seeded catalogue: the real CWR
// exporter beside small recording exporters of the test (put in through the
// wizard's construction routine), the passes they see, the model the wizard fills,
// its own checks, the records in exports and exports_oeuvres, a refused name, an
// interrupt, a failing validation, and the program's one-run lock.
#include "../../records/RecordsFixture.h"
#include "../CatalogShipmentFileCheck.h"
#include "../CwrFileCheck.h"
#include "../TextFormatTestSupport.h"
#include "FodsSheet.h"
#include "SpreadsheetConvert.h"

#include "app/Main.h"
#include "core/DataModule.h"
#include "core/Utils.h"
#include "exporting/formats/CWRExporter.h"
#include "exporting/window/ExportRunLock.h"
#include "exporting/wizard/ExportCatalogueV2.h"
#include "platform/db/MemTable.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/LookupComboBox.h"

#include <QCheckBox>
#include <QFile>
#include <QAction>
#include <QButtonGroup>
#include <QDir>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

using namespace kest::exporting;
using kest::ui::Dialogs;
using Page = TFExportCatalogueV2::Page;

namespace {

/// What a test exporter saw, and what it does.
struct Probe {
    // Copied into NumberOfPasses when the exporter is built, so a test has to set it before the
    // wizard reaches that point; the other switches are read through the reference at the time of
    // the call.
    int passes = 1;
    bool refuseName = false;
    bool failSave = false;
    std::function<void(int pass, int count)> onWork; ///< after each work it is given
    QStringList events;                               ///< FH, PH1, W1:Alpha, PF1, FF, SAVE
    QStringList agreements;                           ///< pass 1: title, HasAgreement, every codecg
    // Counts over all passes and is not reset between them: with four works and two passes, the
    // first work of pass 2 is number 5.
    int worksSeen = 0;
};

// Writes what it is handed into a Probe that it only refers to. The Probe sits in the wizard, so a
// test can read it after the run. As members of the derived wizard, the probes are destroyed
// before the base class's exporter list, so this class must not touch m_probe in a destructor.
class ProbeExporter : public AbstractExporter
{
public:
    ProbeExporter(TReportCallback cb, Probe &probe, const QString &type)
        : AbstractExporter(std::move(cb), {}), m_probe(probe), m_type(type)
    {
        NumberOfPasses = probe.passes;
        ExportFormat = QStringLiteral("TST");
    }
    QString ExportType() const override { return m_type; }
    bool DefineFilename(const QString &name) override
    {
        // The base still receives the name, but its answer is dropped: the probe alone decides
        // whether the name is accepted.
        AbstractExporter::DefineFilename(name);
        return !m_probe.refuseName;
    }
    void AddFileHeaders() override { m_probe.events << "FH"; }
    void AddFileFooters() override { m_probe.events << "FF"; }
    void AddPassHeaders(int k) override { m_probe.events << QString("PH%1").arg(k); }
    void AddPassFooters(int k) override { m_probe.events << QString("PF%1").arg(k); }
    void AddWork(int k, TWork &w) override
    {
        // The base handles the work first, and the event and the counter are updated before onWork
        // is called. A callback that interrupts at the second work therefore finds that work
        // already recorded.
        AbstractExporter::AddWork(k, w);
        m_probe.events << QString("W%1:%2").arg(k).arg(w.title);
        if (k == 1) {
            // Taken in pass 1 only, so a two-pass exporter does not list a work twice. Alpha gives
            // "Alpha + C=0000000 E=4567890"; a work without lines in shlist ends after the sign
            // and a space, as in "Gamma - ".
            QStringList codes;
            for (const auto &sh : w.shlist)
                codes << sh->role + "=" + sh->codecg;
            m_probe.agreements << w.title + (w.HasAgreement ? " +" : " -") + " " + codes.join(' ');
        }
        ++m_probe.worksSeen;
        if (m_probe.onWork)
            m_probe.onWork(k, m_probe.worksSeen);
    }
    void SaveFile() override
    {
        m_probe.events << "SAVE";
        // Thrown after SAVE is noted and before a name is set, so a failed save leaves its event
        // behind but no probe file name.
        if (m_probe.failSave)
            throw ExportError("disque plein");
        // Only a name is set and no file is written; the type in it keeps the two probes apart.
        FFilename = "probe-" + m_type + ".txt";
    }

private:
    Probe &m_probe;
    QString m_type;
};

/// The wizard with the test's exporters in the boxes of Chrono and BOEM (unless
/// the real BOEM exporter is asked for).
class ProbeWizard : public TFExportCatalogueV2
{
public:
    using TFExportCatalogueV2::TFExportCatalogueV2;
    // The box is compared by pointer, and whatever is not replaced here goes to the base routine,
    // so the CWR box gets its real exporter in the same run as the probes.
    std::unique_ptr<AbstractExporter> BuildExporter(QCheckBox *box) override
    {
        if (box == ckExpTypeChrono && !realChrono)
            return std::make_unique<ProbeExporter>(ReportCallback(), first, "PROBE1");
        if (box == ckExpTypeBOEM && !realBoem)
            return std::make_unique<ProbeExporter>(ReportCallback(), second, "PROBE2");
        return TFExportCatalogueV2::BuildExporter(box);
    }
    Probe first, second;
    bool realBoem = false, realChrono = false;
};

// Seeds one group of four works for each test and offers helpers that drive the wizard through its
// own buttons. GoogleTest builds a new fixture object for each test, so the ids and the folder
// below are not shared between tests.
class ExportWizardRunTest : public kest::test::RecordsTest
{
protected:
    void SetUp() override
    {
        RecordsTest::SetUp();
        // From here on the dialogs are recorded; the tests read them back through shownTexts() and
        // shown().
        Dialogs::enableScripting();
        for (kest::db::PgQuery *q : {module->dm->qTypesGroupes, module->dm->qTypesFilms, module->dm->qLuTerritoires})
            q->open();
        // The agreement numbers are chosen for the seven-character rule: the first has ten digits
        // with a blank on both sides and should give 4567890, the second is too short and should
        // give 0000123. Society 58 may already exist, in which case only doesperf is forced.
        db.exec(R"(
            INSERT INTO societes (idsociete, nom, codecae, cwr_3lettercode, cwr_senderid)
              VALUES (1, 'Alpha Éditions', '00123456789', 'ALP', 'ALPHA ED');
            INSERT INTO sprd (idsprd, name, doesperf, doesmech) VALUES (58, 'SACEM', TRUE, TRUE)
              ON CONFLICT (idsprd) DO UPDATE SET doesperf=TRUE;
            INSERT INTO agreements (idagreement, agreementnumber, idsprd) VALUES (1, ' 1234567890 ', 58), (2, '123', 58);
        )");
        // The company was inserted by plain SQL, so the query is read again before the wizard has
        // to find company 1 in it.
        module->dm->qSocietes->refresh();
        author = newHolder("DURAND Jean");
        publisher = newHolder("Alpha Publishing");
        subPublisher = newHolder("Sub Publishing");
        db.exec(QString("UPDATE ad SET codeipi='00012345678' WHERE idad=%1;"
                        "UPDATE ad SET codeipi='00087654321' WHERE idad=%2;"
                        "UPDATE ad SET codeipi='00011111111' WHERE idad=%3")
                    .arg(author).arg(publisher).arg(subPublisher));
        group = db.scalar("INSERT INTO groupes (nom) VALUES ('Envoi') RETURNING idgroupe").toInt();
        // Alpha and Beta with an agreement (ten and three characters), Delta with a
        // controlled sub-publisher and none, Gamma with composer-of-record lines only.
        alpha = work("Alpha", 1);
        beta = work("Beta", 2);
        delta = work("Delta", 0, true);
        gamma = newWork("Gamma");
        // This line has the role COM only. It leaves Gamma with an empty shlist, and the
        // expected-share queries further down leave it out with role <> 'COM'.
        newLine(gamma, author, "COM", "iscontrolled=TRUE, perfowned=100, mechowned=100");
        // Gamma goes in before Delta, whereas the runs are expected to hand the works over by
        // title, Delta before Gamma. An export in insertion order would therefore fail the event
        // lists.
        db.exec(QString("INSERT INTO oegroupes (idgroupe, idoeu) VALUES (%1,%2),(%1,%3),(%1,%4),(%1,%5)")
                    .arg(group).arg(alpha).arg(beta).arg(gamma).arg(delta));
        module->dm->RefreshViewListeGroupesOeuvres();
    }

    void TearDown() override
    {
        // The windows go first, while the fixture they were opened on is still up;
        // RecordsTest::TearDown() comes after them.
        for (QWidget *w : kest::core::ApplicationWindows())
            delete w;
        RecordsTest::TearDown();
    }

    // The second argument is an idagreement, with 0 for none, and it is put on the publisher's
    // line only. Author and publisher hold 50 each of the performing share, and the publisher
    // holds the whole mechanical share. The sub-publisher's line carries 0 for both, so the totals
    // stay at 100. All the lines share chain 'A'.
    int work(const QString &title, int agreement, bool subPublished = false)
    {
        const int id = newWork(title);
        const QString agg = agreement ? QString(", idagreement=%1").arg(agreement) : QString();
        newLine(id, author, "C", "iscontrolled=TRUE, lettrage='A', perfowned=50, mechowned=0, qpdepsacem=50");
        newLine(id, publisher, "E", "iscontrolled=TRUE, lettrage='A', perfowned=50, mechowned=100, qpdepsacem=50"
                                        + agg);
        if (subPublished)
            newLine(id, subPublisher, "SE", "iscontrolled=TRUE, lettrage='A', perfowned=0, mechowned=0");
        return id;
    }

    // The caller does not have to delete the result: TearDown() removes the windows that are still
    // open. A test that needs a second wizard closes or deletes the first one itself.
    ProbeWizard *openWizard()
    {
        auto *w = new ProbeWizard(nullptr);
        kest::core::ShowMdiChild(w);
        pump();
        return w;
    }

    /// Ticks the formats, chooses the group and, with CWR, the recipient and the
    /// company, then presses Next up to the run.
    void run(ProbeWizard *w, bool cwr, bool chrono, bool boem, QRadioButton *recipient = nullptr)
    {
        for (QCheckBox *c : {w->ckExpTypeChrono, w->ckExpTypeBOEM})
            c->setEnabled(true);
        w->ckExpTypeCWR->setChecked(cwr);
        w->ckExpTypeChrono->setChecked(chrono);
        w->ckExpTypeBOEM->setChecked(boem);
        // The first Next leads to the page with the group and the destination. The second starts
        // the run at once when CWR is not ticked; with CWR it leads to the recipient and company
        // page, and the third Next starts the run.
        w->BNext->click();
        w->lcbGroupesOeuvres->setValue(group);
        w->ECWRDestDir->setText(folder.path());
        w->BNext->click();
        if (cwr) {
            (recipient ? recipient : w->rbOtherPublishers)->click();
            // Qt emits activated only for a choice made by the user, so the signal is sent by hand
            // with the index of the society. The society must be in the list under the name SACEM,
            // which the seed provides.
            if (recipient == w->rbOnePRO)
                emit w->ESprd->activated(w->ESprd->findText("SACEM"));
            w->ECwrSoc->setValue(1);
            w->BNext->click();
        }
    }

    // Returns the messages of one work whose Module is empty, in report order. Messages that carry
    // a module name are left out, so an exporter's own remarks do not disturb the comparison.
    QStringList messages(const TFExportCatalogueV2 *w, int idoeu) const
    {
        QStringList out;
        for (int r = 0; r < w->vtReports->recordCount(); ++r)
            if (w->vtReports->value(r, "WorkId").toInt() == idoeu && w->vtReports->value(r, "Module").toString().isEmpty())
                out << w->vtReports->value(r, "Message").toString();
        return out;
    }

    /// "type:works" of every recorded export, in idexport order.
    QString recorded() const
    {
        // Five parts per export, such as "CWR:CWR2.1:Envoi de mars:4:4". The last two are all rows
        // and distinct works, so a work recorded once per pass would show as 8:4. COALESCE is
        // needed because a null description would make the whole text null, and string_agg would
        // then drop that export silently.
        return db.scalar("SELECT string_agg(e.observations || ':' || e.format || ':' || COALESCE(e.userdescription,'')"
                         " || ':' || (SELECT COUNT(*) FROM exports_oeuvres x WHERE x.idexport=e.idexport)"
                         " || ':' || (SELECT COUNT(DISTINCT idoeu) FROM exports_oeuvres x WHERE x.idexport=e.idexport),"
                         " ' ' ORDER BY e.idexport) FROM exports e")
            ;
    }

    // Finds the real exporter by its type, since the list also holds probes, and reads the file
    // under the name the exporter kept. The result is empty when there is no such exporter or the
    // file cannot be opened, so a test should check for content before relying on it.
    static QByteArray cwrFile(const TFExportCatalogueV2 *w)
    {
        for (const auto &e : w->Exp)
            if (dynamic_cast<const CWRExporter *>(e.get())) {
                QFile f(e->FFilename);
                if (f.open(QIODevice::ReadOnly))
                    return f.readAll();
            }
        return {};
    }

    /// The transaction types of a CWR file with their work titles, "NWR:ALPHA".
    static QStringList transactions(const QByteArray &file)
    {
        // Works by fixed columns: the type is in the first three characters and the title in the
        // 60 characters from offset 19, padded with blanks that trimmed() removes. Other record
        // types are passed over, and file order is kept.
        QStringList out;
        for (const QByteArray &line : file.split('\n'))
            if (line.startsWith("NWR") || line.startsWith("REV"))
                out << QString::fromLatin1(line.left(3)) + ":" + QString::fromLatin1(line.mid(19, 60)).trimmed();
        return out;
    }

    // The directory and its content are removed with the fixture object. It starts empty, so a
    // test may conclude from an empty listing that a run wrote nothing.
    QTemporaryDir folder;
    int author = 0, publisher = 0, subPublisher = 0, group = 0;
    int alpha = 0, beta = 0, gamma = 0, delta = 0;
};

} // namespace

TEST_F(ExportWizardRunTest, PassesChecksAndRecordsOfACwrRunWithAOnePassExporter)
{
    auto *w = openWizard();
    w->ELibelleExport->setText("Envoi de mars");
    run(w, true, true, false);
    // The shown dialogs are printed on failure because a refusal by the wizard appears there and
    // explains why the report page was not reached.
    ASSERT_EQ(w->currentPage(), Page::pgReport) << Dialogs::shownTexts().join('|').toStdString();
    EXPECT_EQ(w->LastRun, TFExportCatalogueV2::RunOutcome::Completed);

    // The one-pass exporter sees pass 1 only, the works by title; CWR has two passes.
    EXPECT_EQ(w->first.events, (QStringList{"FH", "PH1", "W1:Alpha", "W1:Beta", "W1:Delta", "W1:Gamma", "PF1", "FF"}));
    // The number is that of the last pass, not a sum over both: two passes over four works still
    // give 4. The interrupted run below shows 0 for the same reason.
    EXPECT_EQ(w->lNbWorksExported->text(), "4 œuvre(s) exportée(s)");
    // The checks once per work; a publisher recipient needs no agreement.
    EXPECT_TRUE(messages(w, alpha).isEmpty());
    // Gamma's only line has the role COM, so neither a controlled creator nor an original
    // publisher is found although the holder is marked as controlled.
    EXPECT_EQ(messages(w, gamma), (QStringList{"Aucun créateur n'est contrôlé", "L'œuvre n'a pas d'éditeur original"}));

    // Validation is a step of its own. The events above hold no SAVE, and the rows in exports are
    // looked for only after this click.
    w->BNext->click();
    EXPECT_EQ(w->currentPage(), Page::pgFinished);
    EXPECT_EQ(recorded(), "CWR:CWR2.1:Envoi de mars:4:4 PROBE1:TST:Envoi de mars:4:4");
    const QByteArray file = cwrFile(w);
    ASSERT_FALSE(file.isEmpty());
    // The checker returns a list of problems, so an empty list means that it found none.
    EXPECT_EQ(kest::test::checkCwrFile(file), QStringList());
    // Only the work with a controlled sub-publisher is a revision (pass 2).
    EXPECT_EQ(transactions(file), (QStringList{"NWR:ALPHA", "NWR:BETA", "NWR:GAMMA", "REV:DELTA"}));
    EXPECT_EQ(db.scalar("SELECT nomfichier FROM exports WHERE observations='CWR'"),
              w->Exp[0]->FFilename);
}

TEST_F(ExportWizardRunTest, AgreementNumbersForTheSocietyAndTheChecksOfASocietyRecipient)
{
    // With its title blanked, Beta sorts before Alpha, which is why its entry comes first in the
    // agreements below and starts with a blank.
    db.exec(QString("UPDATE oeu SET titrelong='' WHERE idoeu=%1").arg(beta));
    auto *w = openWizard();
    run(w, true, true, false, w->rbOnePRO);
    // The society's id 58 is shown padded to three digits.
    ASSERT_EQ(w->EReceiver->text(), "058");
    ASSERT_EQ(w->currentPage(), Page::pgReport);
    // Seven characters, the last ones, zeros in front; HasAgreement on the numbers as read.
    EXPECT_EQ(w->first.agreements, (QStringList{" + C=0000000 E=0000123", "Alpha + C=0000000 E=4567890",
                                                "Delta - C=0000000 E=0000000 SE=0000000", "Gamma - "}));
    // Delta has a controlled creator and an original publisher, so the missing agreement is its
    // only message. The run for a publisher recipient does not ask for one.
    EXPECT_EQ(messages(w, delta), QStringList{"L'œuvre n'a pas de contrat"});
    // The empty title once, though CWR goes through the works twice.
    EXPECT_EQ(messages(w, beta), QStringList{"Le titre est vide !"});
    EXPECT_EQ(messages(w, gamma), (QStringList{"Aucun créateur n'est contrôlé", "L'œuvre n'a pas d'éditeur original",
                                               "L'œuvre n'a pas de contrat"}));
    // Alpha has a title, a controlled creator, a publisher and an agreement, so even the stricter
    // checks leave it without a message.
    EXPECT_TRUE(messages(w, alpha).isEmpty());
}

TEST_F(ExportWizardRunTest, ARefusedNameReadsNothingAndCannotBeValidated)
{
    auto *w = openWizard();
    // Has to be set before run(), because the name is put to the exporter during the run.
    w->first.refuseName = true;
    run(w, false, true, false);
    ASSERT_EQ(w->currentPage(), Page::pgReport);
    EXPECT_EQ(w->LastRun, TFExportCatalogueV2::RunOutcome::NameRefused);
    EXPECT_TRUE(w->first.events.isEmpty());
    // Both tables stay empty: the refusal comes before the works are read, so no checks run
    // either.
    EXPECT_EQ(w->vtOeuvres->recordCount(), 0);
    EXPECT_EQ(w->vtReports->recordCount(), 0);
    // Clears the dialogs recorded so far, so that the single one counted below can only come from
    // the click on Next.
    Dialogs::resetScript();
    w->BNext->click();
    EXPECT_EQ(w->currentPage(), Page::pgReport);
    EXPECT_EQ(Dialogs::shown().size(), 1);
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM exports").toInt(), 0);
}

TEST_F(ExportWizardRunTest, AnInterruptInPassOneKeepsWhatWasHandedOverAndWholeFiles)
{
    // Starts as true so that the later check proves two things: the callback really ran, and
    // close() returned false.
    auto *w = openWizard();
    // "Interrompre l'export" pressed while the second work is handed over; closing meanwhile is refused.
    bool closed = true;
    // Runs inside AddWork(), thus in the middle of pass 1. The count reaches 2 with Beta, so Delta
    // and Gamma are not handed over. The lambda refers to locals of the test, which outlive the
    // run.
    w->first.onWork = [&](int, int seen) {
        if (seen == 2) {
            w->BInterrupt->click();
            closed = w->close();
        }
    };
    run(w, true, true, false);
    ASSERT_EQ(w->currentPage(), Page::pgReport);
    EXPECT_FALSE(closed);
    EXPECT_EQ(w->LastRun, TFExportCatalogueV2::RunOutcome::Interrupted);
    // The last pass handed over nothing; pass 2 still had its headers and footers.
    EXPECT_EQ(w->lNbWorksExported->text(), "0 œuvre(s) exportée(s)");
    EXPECT_EQ(w->first.events, (QStringList{"FH", "PH1", "W1:Alpha", "W1:Beta", "PF1", "FF"}));
    w->BNext->click();
    // Two works are recorded for each format although the last pass handed over none: what counts
    // is what was handed over in the run as a whole.
    EXPECT_EQ(recorded(), "CWR:CWR2.1::2:2 PROBE1:TST::2:2");
    const QByteArray file = cwrFile(w);
    EXPECT_EQ(kest::test::checkCwrFile(file), QStringList());
    // TRL is the closing record of a CWR file, so finding it at the start of a line shows that the
    // file was finished and not cut off at the interrupt.
    EXPECT_TRUE(file.contains("\r\nTRL"));
    // Delta is missing because revisions belong to pass 2, which received no work.
    EXPECT_EQ(transactions(file), (QStringList{"NWR:ALPHA", "NWR:BETA"}));
}

TEST_F(ExportWizardRunTest, ThreeExportersAndAFailingValidation)
{
    // Declared outside the block because the name is compared after the first wizard has been
    // closed.
    QString failedName;
    {
        auto *w = openWizard();
        w->second.passes = 2;
        // The failing exporter is the last of the three, so rows of the two formats before it
        // would remain if the rollback did not cover the whole validation.
        w->second.failSave = true;
        run(w, true, true, true);
        ASSERT_EQ(w->currentPage(), Page::pgReport);
        // Two passes were asked for, so this probe is handed Alpha again in pass 2, and only once.
        EXPECT_EQ(w->second.events.count("W2:Alpha"), 1);
        Dialogs::resetScript();
        w->BNext->click();
        // Rolled back whole, shown, and the finished page all the same.
        EXPECT_EQ(w->currentPage(), Page::pgFinished);
        EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Erreur pendant l'export : disque plein"});
        EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM exports").toInt(), 0);
        EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM exports_oeuvres").toInt(), 0);
        // Copied before the window is closed, as the exporter belongs to the wizard.
        failedName = w->Exp[0]->FFilename;
        // The events are processed after closing so that the first wizard is out of the way before
        // another is opened.
        w->close();
        pump();
    }
    // The next CWR export takes the same file number; three formats, three rows.
    auto *w = openWizard();
    run(w, true, true, true);
    w->BNext->click();
    EXPECT_EQ(recorded(), "CWR:CWR2.1::4:4 PROBE1:TST::4:4 PROBE2:TST::4:4");
    EXPECT_EQ(w->Exp[0]->FFilename, failedName);
    // Without this check, two empty names would satisfy the comparison above.
    EXPECT_FALSE(failedName.isEmpty());
}

TEST_F(ExportWizardRunTest, ARunIsRefusedWhileAnotherCatalogueExportRuns)
{
    auto *w = openWizard();
    {
        // Holds the run lock until the end of this block, where its destructor gives it back; the
        // second attempt must therefore stay outside the block.
        CatalogueExportRunLock other;
        ASSERT_TRUE(other.acquired());
        run(w, false, true, false);
        EXPECT_EQ(Dialogs::shownTexts(),
                  QStringList{"Un export de catalogue est déjà en cours : attendez qu'il soit terminé pour en "
                              "démarrer un autre"});
        // The wizard stays on the page from which the run was started, so one more Next is enough
        // to try again.
        EXPECT_EQ(w->currentPage(), Page::pgWhatToExport);
        EXPECT_TRUE(w->first.events.isEmpty());
    }
    // Once the other run is over the wizard runs.
    w->BNext->click();
    EXPECT_EQ(w->currentPage(), Page::pgReport);
    // Eight events are one complete run: file header, pass header, four works, pass footer and
    // file footer. More would mean that the refused attempt had reached the exporter.
    EXPECT_EQ(w->first.events.size(), 8);
}

TEST_F(ExportWizardRunTest, TheMainWindowsCommandOpensTheWizardOnce)
{
    // Replaced by a handler that does nothing, so that a request to end the application cannot
    // stop the test program while the main window exists. The empty handler at the end removes it
    // again.
    kest::app::setTerminateApplicationHandler([](int) {});
    auto main = std::make_unique<kest::app::TFMain>();
    QAction *command = main->action(QStringLiteral("aCatalogExportV2"));
    ASSERT_TRUE(command->isEnabled());
    command->trigger();
    command->trigger();
    int count = 0;
    // The windows are counted by type, so other children of the main window do not matter.
    for (QMdiSubWindow *sub : main->MdiClient->subWindowList())
        count += qobject_cast<TFExportCatalogueV2 *>(sub->widget()) ? 1 : 0;
    EXPECT_EQ(count, 1);
    // The wizard lives in the main window's MDI area, so the windows are deleted before the main
    // window itself.
    for (QWidget *w : kest::core::ApplicationWindows())
        delete w;
    main.reset();
    kest::app::setTerminateApplicationHandler({});
}

TEST_F(ExportWizardRunTest, TheCatalogueShipmentAndBoemFilesOfAValidatedRunHoldTheSharesInTheShareHolderOrder)
{
    auto *w = openWizard();
    // Must be set before the wizard builds its exporters, otherwise the BOEM box would get the
    // second probe.
    w->realBoem = true;
    ASSERT_TRUE(w->ckExpTypeCatalogShipment->isEnabled());
    ASSERT_TRUE(w->ckExpTypeBOEM->isEnabled());
    w->ckExpTypeCatalogShipment->setChecked(true);
    w->ckExpTypeBOEM->setChecked(true);
    w->BNext->click();
    w->lcbGroupesOeuvres->setValue(group);
    w->EFichier->setText(folder.filePath("Envoi"));
    w->BNext->click();
    // The catalogue shipment has an options page of its own, which comes between the file name and
    // the run; BOEM adds none.
    ASSERT_EQ(w->currentPage(), Page::pgCatalogShipmentOptions);
    w->cbCatShipSociete->setValue(1);
    w->BNext->click();
    ASSERT_EQ(w->currentPage(), Page::pgReport) << Dialogs::shownTexts().join('|').toStdString();
    // the creators' last names were never separated: said once for the whole run
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Hmmm, on dirait que vous n'avez pas séparé les noms et prénoms des AD "
                                                 "(dans l'atelier)"});
    w->BNext->click();
    ASSERT_EQ(w->currentPage(), Page::pgFinished) << Dialogs::shownTexts().join('|').toStdString();
    EXPECT_EQ(recorded(), "CatShip:CATSHIP::4:4 BOEM:BOEM::4:4");
    // The name typed in the wizard is only the base: each format puts its own prefix before it and
    // its own extension after it.
    EXPECT_EQ(db.scalar("SELECT string_agg(nomfichier, ',' ORDER BY idexport) FROM exports"),
              folder.filePath("CatShip - Envoi.cs") + "," + folder.filePath("BOEM - Envoi.csv"));

    // The lines of the database in the share-holder order: by chain, then author,
    // original publisher, sub-publisher.
    const QString inOrder = "SELECT string_agg(ca.idoeu || '|' || ca.idad || '|' || ca.role || '|' || "
                            "round(COALESCE(mechowned,0)*1000) || '|' || round(COALESCE(perfowned,0)*1000), ',' "
                            "ORDER BY o.titrelong, ca.lettrage, CASE ca.role WHEN 'C' THEN 1 WHEN 'E' THEN 4 ELSE 7 END) "
                            "FROM copyrightad ca JOIN oeu o USING (idoeu) WHERE ca.role <> 'COM'";

    // version 1, the company's displayed name as sender, no detail nor affiliation record
    const QByteArray cs = kest::test::fileBytes(folder.filePath("CatShip - Envoi.cs"));
    EXPECT_EQ(kest::test::checkCatalogShipment(cs, 1), QStringList());
    EXPECT_EQ(kest::test::csField(cs, 15, 40).trimmed(), QString::fromLatin1("Alpha \xC9" "ditions"));
    EXPECT_TRUE(kest::test::csRecordsOf(cs, "51").isEmpty());
    EXPECT_TRUE(kest::test::csRecordsOf(cs, "50").isEmpty());
    EXPECT_EQ(kest::test::csRecordsOf(cs, "10").size(), 4);
    // Each "11" record is brought into the form of the database query: work, holder, role,
    // mechanical and performing share. The shares are in thousandths, so Alpha's author with 0 and
    // 50 ends in "C|0|50000". Converting to numbers drops the padding zeros that the query does
    // not produce.
    QStringList shares;
    for (const QByteArray &r : kest::test::csRecordsOf(cs, "11"))
        shares << QStringList{QString::number(kest::test::csField(r, 1, 7).toInt()),
                              QString::number(kest::test::csField(r, 16, 9).toInt()),
                              kest::test::csField(r, 25, 4).trimmed(),
                              QString::number(kest::test::csField(r, 67, 7).toInt()),
                              QString::number(kest::test::csField(r, 74, 7).toInt())}
                      .join('|');
    EXPECT_EQ(shares.join(','), db.scalar(inOrder));
    EXPECT_EQ(kest::test::csRecordsOf(cs, "24").size(), 0) << "no society named in the rights holders";

    // BOEM: the same lines in the same order, the publishers' parts adding up to 100
    const kest::test::CsvRows rows = kest::test::readDelimitedFile(folder.filePath("BOEM - Envoi.csv"), ';');
    QStringList holders;
    std::map<QString, double> parts;
    QString work;
    // Row 0 holds the headings. A row with a first cell names the work, and the rows after it with
    // an empty first cell are its holders, so the title has to be remembered from row to row.
    for (std::size_t i = 1; i < rows.size(); ++i) {
        if (!rows[i][0].isEmpty()) {
            work = rows[i][0];
            continue;
        }
        holders << work + "|" + rows[i][2] + "|" + rows[i][3];
        parts[work] += rows[i][7].toDouble();
    }
    // The expected name is the external name if there is one that is not empty, otherwise nom.
    EXPECT_EQ(holders.join(','),
              db.scalar("SELECT string_agg(o.titrelong || '|' || COALESCE(NULLIF(a.externalname,''), a.nom) || '|' || "
                        "ca.role, ',' ORDER BY o.titrelong, ca.lettrage, "
                        "CASE ca.role WHEN 'C' THEN 1 WHEN 'E' THEN 4 ELSE 7 END) "
                        "FROM copyrightad ca JOIN oeu o USING (idoeu) JOIN ad a USING (idad) WHERE ca.role <> 'COM'"));
    // Gamma has no entry because a work enters the map only with its first holder row.
    EXPECT_EQ(parts, (std::map<QString, double>{{"Alpha", 100}, {"Beta", 100}, {"Delta", 100}}));
}

TEST_F(ExportWizardRunTest, TheWorkbooksOfValidatedRunsHoldTheSharesInTheShareHolderOrder)
{
    // The column template in the working folder, where the wizard lists them.
    const QString workingFolder = kest::core::WorkingFolder;
    // This setting is global to the program, so the previous value is kept and put back after the
    // runs.
    kest::core::WorkingFolder = folder.path() + "/";
    {
        QFile ecg(folder.filePath("colonnes.ecg"));
        ASSERT_TRUE(ecg.open(QIODevice::WriteOnly));
        // Each entry is a field name, a colon and the heading of the column, in column order. The
        // remark and the blank line should yield no column: seven entries give the seven headings
        // checked below.
        ecg.write("# une ligne par colonne\n\ntitle:Titre\nwriter1_name:Auteur\nwriter1_depsacem:DEP\n"
                  "publisher1_name:Editeur\npublisher1_mechowned:Phono\npublisher2_name:Second\npublisher2_role:Role\n");
    }
    // One run per TSUL layout. The other two formats are written again each time, under a
    // different base name so that the runs do not overwrite each other's files.
    for (int subType : {1, 2, 3}) {
        SCOPED_TRACE(subType);
        auto *w = openWizard();
        w->realChrono = true;
        for (QCheckBox *c : {w->ckExpTypeExcelTSUL, w->ckExpTypeGeneric, w->ckExpTypeChrono}) {
            EXPECT_TRUE(c->isEnabled()) << c->objectName().toStdString();
            c->setChecked(true);
        }
        w->BNext->click();
        w->lcbGroupesOeuvres->setValue(group);
        w->EFichier->setText(folder.filePath(QString("Envoi %1").arg(subType)));
        w->BNext->click();
        ASSERT_EQ(w->currentPage(), Page::pgTSULOptions);
        (subType == 1 ? w->rbTSUL1 : subType == 2 ? w->rbTSUL2 : w->rbTSUL3)->setChecked(true);
        w->BNext->click();
        ASSERT_EQ(w->currentPage(), Page::pgGenericOptions);
        w->EGenericFileName->setCurrentIndex(w->EGenericFileName->findText("colonnes.ecg"));
        w->BNext->click();
        ASSERT_EQ(w->currentPage(), Page::pgReport) << Dialogs::shownTexts().join('|').toStdString();
        w->BNext->click();
        ASSERT_EQ(w->currentPage(), Page::pgFinished) << Dialogs::shownTexts().join('|').toStdString();
        delete w;
    }
    kest::core::WorkingFolder = workingFolder;
    EXPECT_EQ(recorded(), "TSUL-1:TSUL::4:4 Generic:GENERIC::4:4 Chrono:CHRONO::4:4 "
                          "TSUL-2:TSUL::4:4 Generic:GENERIC::4:4 Chrono:CHRONO::4:4 "
                          "TSUL-3:TSUL::4:4 Generic:GENERIC::4:4 Chrono:CHRONO::4:4");
    // In idexport order, the files come in threes per run: TSUL, Generic, Chrono. The index 3 *
    // (subType - 1) + k used below rests on this, so layout 2's Chrono file is number 5.
    const QStringList files = db.scalar("SELECT string_agg(nomfichier, ',' ORDER BY idexport) FROM exports").split(',');
    QStringList expected;
    for (int subType : {1, 2, 3})
        for (const QString &name : {QString("TSUL-%1 - Envoi %1.%2").arg(subType).arg(subType == 3 ? "xlsx" : "xls"),
                                    QString("Generic - Envoi %1.xls").arg(subType),
                                    QString("Chrono - Envoi %1.xlsx").arg(subType)})
            expected << folder.filePath(name);
    // An assertion, because the remaining checks pick the files by position.
    ASSERT_EQ(files, expected);

    QString error;
    const QHash<QString, QString> csv = kest::test::convertToCsvText(files, {}, error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    // The same files are converted twice: the text form serves for names and roles, this one for
    // the cell types and stored values.
    const QHash<QString, QByteArray> fods = kest::test::convertFiles(files, {}, "fods", error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    auto rowsOf = [&](int i) { return kest::test::parseDelimited(csv.value(files[i]), ';'); };
    // A missing cell or one that is not numeric counts as 0, so an amount written as text makes
    // the sums below fall short.
    auto number = [](const kest::test::FodsSheet &s, int row, int column) {
        const kest::test::FodsCell *c = s.at(row, column);
        return c && c->valueType == "float" ? c->value.toDouble() : 0.0;
    };

    // The lines of the database in the share-holder order: by chain, then author,
    // original publisher, sub-publisher.
    const QString order = " ORDER BY o.titrelong, ca.lettrage, CASE ca.role WHEN 'C' THEN 1 WHEN 'E' THEN 4 ELSE 7 END";
    // Starts at FROM and ends in the WHERE clause, so that a query can put its own aggregate in
    // front and add further conditions with AND behind.
    const QString lines = " FROM copyrightad ca JOIN oeu o USING (idoeu) JOIN ad a USING (idad) WHERE ca.role <> 'COM'";
    const QString holders = db.scalar("SELECT string_agg(o.titrelong || '|' || a.nom || '|' || ca.role, ','" + order + ")"
                                      + lines);
    const double depTotal = db.scalar("SELECT SUM(qpdepsacem)" + lines).toDouble();
    // Keeps the sums from being compared as 0 with 0.
    ASSERT_GT(depTotal, 0);

    // TSUL: the composers' groups then the publishers', each group name and role
    struct Layout {
        // Columns counted from 0. A base is where the first group starts and a width is the
        // distance to the next group; the name and role values are offsets within a group.
        int composerBase, composerWidth, composerRole, publisherBase, publisherWidth, publisherName, publisherRole,
            groups;
    };
    // The eight composer groups end where the publishers begin, which ties the numbers together: 0
    // + 8 * 6 = 48, 2 + 8 * 14 = 114 and 6 + 8 * 17 = 142.
    const Layout layouts[] = {{0, 6, 4, 48, 4, 1, 3, 11}, {2, 14, 4, 114, 14, 1, 4, 8}, {6, 17, 4, 142, 17, 1, 4, 8}};
    for (int subType : {1, 2, 3}) {
        SCOPED_TRACE(subType);
        const Layout &l = layouts[subType - 1];
        const kest::test::CsvRows rows = rowsOf(3 * (subType - 1));
        const kest::test::FodsSheet sheet = kest::test::readFods(fods.value(files[3 * (subType - 1)]));
        // One heading row and four works; the row loop below depends on it.
        ASSERT_EQ(rows.size(), 5u);
        QStringList found;
        double dep = 0;
        for (int r = 1; r <= 4; ++r) {
            const QStringList &row = rows[size_t(r)];
            for (int n = 0; n < 8; ++n) {
                const int base = l.composerBase + l.composerWidth * n;
                // The first layout has the composer's name one column further into the group than
                // the other two. value() returns an empty string beyond the end of a row, so
                // unused groups are simply skipped.
                const QString name = row.value(base + (subType == 1 ? 2 : 1));
                if (!name.isEmpty())
                    found << row[0] + "|" + name + "|" + row.value(base + l.composerRole);
                if (subType > 1)
                    dep += number(sheet, r, base + 5);
            }
            // Composers are collected before publishers in each row, which equals the query's
            // order only because each seeded work has a single chain. With a second chain the
            // query would put its author after the first chain's publisher.
            for (int n = 0; n < l.groups; ++n) {
                const int base = l.publisherBase + l.publisherWidth * n;
                const QString name = row.value(base + l.publisherName);
                if (!name.isEmpty())
                    found << row[0] + "|" + name + "|" + row.value(base + l.publisherRole);
                if (subType > 1)
                    dep += number(sheet, r, base + 5);
            }
        }
        EXPECT_EQ(found.join(','), holders);
        if (subType > 1)
            EXPECT_DOUBLE_EQ(dep, depTotal);
    }

    // Generic: the template's columns on every run
    for (int subType : {1, 2, 3}) {
        const kest::test::CsvRows rows = rowsOf(3 * (subType - 1) + 1);
        const kest::test::FodsSheet sheet = kest::test::readFods(fods.value(files[3 * (subType - 1) + 1]));
        ASSERT_EQ(rows.size(), 5u);
        EXPECT_EQ(rows[0], (QStringList{"Titre", "Auteur", "DEP", "Editeur", "Phono", "Second", "Role"}));
        // Cells 2 and 4 are compared with themselves and only fill out the list; their amounts are
        // checked by the sums below. The sixth cell must be empty, as these works have no second
        // publisher.
        for (int r : {1, 2})
            EXPECT_EQ(rows[size_t(r)].mid(0, 6), (QStringList{r == 1 ? "Alpha" : "Beta", "DURAND Jean", rows[size_t(r)][2],
                                                              "Alpha Publishing", rows[size_t(r)][4], ""}));
        // The sub-publisher's role is SE in the database and appears as SP in this workbook.
        EXPECT_EQ(rows[3].mid(0, 7), (QStringList{"Delta", "DURAND Jean", rows[3][2], "Alpha Publishing", rows[3][4],
                                                  "Sub Publishing", "SP"}));
        // Gamma keeps its row with the title alone, since its only line has the role COM.
        EXPECT_EQ(rows[4], (QStringList{"Gamma", "", "", "", "", "", ""}));
        double dep = 0, mech = 0;
        for (int r = 1; r <= 4; ++r) {
            dep += number(sheet, r, 2);
            mech += number(sheet, r, 4);
        }
        // The template has a DEP column for the writer only, hence the restriction to role C:
        // three works at 50 make 150. The mechanical total counts the publishers in the same way,
        // three times 100.
        EXPECT_DOUBLE_EQ(dep, db.scalar("SELECT SUM(qpdepsacem)" + lines + " AND ca.role='C'").toDouble());
        EXPECT_DOUBLE_EQ(mech, db.scalar("SELECT SUM(mechowned)" + lines + " AND ca.role='E'").toDouble());
    }

    // Chrono: the work rows numbered, a holder row per line in the share-holder order
    for (int subType : {1, 2, 3}) {
        const kest::test::CsvRows rows = rowsOf(3 * (subType - 1) + 2);
        const kest::test::FodsSheet sheet = kest::test::readFods(fods.value(files[3 * (subType - 1) + 2]));
        QStringList found;
        double perf = 0;
        QString work;
        int works = 0;
        // The first three rows are passed over. After them, a filled first cell marks a work or
        // the closing "###" line, and an empty one with a filled second cell marks a holder of the
        // last work seen.
        for (int r = 3; r < int(rows.size()); ++r) {
            const QStringList &row = rows[size_t(r)];
            if (!row.value(0).isEmpty()) {
                if (row[0].startsWith("###"))
                    break;
                work = row[0];
                // The counter is raised within the comparison, so the numbers in column 21 must
                // run from 1 without a gap.
                EXPECT_EQ(number(sheet, r, 21), ++works);
            } else if (!row.value(1).isEmpty()) {
                found << work + "|" + row[1] + "|" + row.value(3);
                perf += number(sheet, r, 7);
            }
        }
        EXPECT_EQ(works, 4);
        EXPECT_EQ(found.join(','), holders);
        EXPECT_DOUBLE_EQ(perf, db.scalar("SELECT SUM(perfowned)" + lines).toDouble());
        EXPECT_EQ(rows.back().value(0), "### 4 work(s)");
    }
}

TEST_F(ExportWizardRunTest, TsulWithoutAChosenLayoutStopsTheRun)
{
    auto *w = openWizard();
    w->ckExpTypeExcelTSUL->setChecked(true);
    w->BNext->click();
    w->lcbGroupesOeuvres->setValue(group);
    w->EFichier->setText(folder.filePath("Envoi"));
    w->BNext->click();
    ASSERT_EQ(w->currentPage(), Page::pgTSULOptions);
    // An exclusive button group does not let its checked button be unchecked, so the exclusivity
    // has to go first; only then can the page be left without a layout.
    w->rbTSUL3->group()->setExclusive(false);
    w->rbTSUL3->setChecked(false);
    w->BNext->click();
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Unknown TSUL option"});
    EXPECT_NE(w->currentPage(), Page::pgReport);
    EXPECT_NE(w->LastRun, TFExportCatalogueV2::RunOutcome::Completed);
    // The folder was empty at the start and the file name points into it, so an empty listing
    // shows that the stopped run left no file there.
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files).isEmpty());
}
