// The export run behind "Démarrer" on a seeded database: its refusals, the run
// folder with one folder per third party and Options.txt read back byte for
// byte, the formats chosen by the chooser or by the third parties' switches, a
// second run refused while one is going on, a failing upload; and the upload
// of a file to the online platform against a local HTTPS server.
#include "../../records/RecordsFixture.h"
#include "ExportWindowTestSupport.h"
#include "../ExportTestSupport.h"

#include "HttpsTestServer.h"

#include "core/DM_QuickQueries.h"
#include "exporting/formats/CWRExporter.h"
#include "exporting/window/ExportCatalogueV3.h"
#include "exporting/window/ExportRunLock.h"
#include "platform/db/MemTable.h"
#include "platform/db/PgConnection.h"
#include "platform/text/TextCodec.h"
#include "platform/ui/CellEditors.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/DataGridCheckSelector.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LookupComboBox.h"
#include "statements/Zumvelo.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTime>
#include <QToolButton>

#include <algorithm>
#include <functional>
#include <utility>

using namespace kest::exporting;
using kest::test::chainFixture;
using kest::test::FailingUploadWindow;
using kest::ui::Dialogs;

namespace {

/// A window that runs something once in the middle of its run, where the upload
/// would go (the run lets pending events through there as anywhere in a format).
class InterruptedWindow : public TFExportCatalogueV3
{
public:
    using TFExportCatalogueV3::TFExportCatalogueV3;
    // Runs at most once per assignment, because SendToQuenz empties it before calling it. While it
    // is null the upload step does nothing.
    std::function<void()> during;
    // Replaces the upload altogether, so a run of this window sends no request. Both arguments are
    // ignored.
    void SendToQuenz(int, const QString &) override
    {
        // The function is taken out of the member before it is called, so a second upload reached
        // from inside it finds null and does not start it again.
        if (during)
            std::exchange(during, nullptr)();
    }
};

// Seeds the database, opens windows ready to run and reads back what a run leaves behind: the
// folders under a temporary destination, the log, the exports table and the advisory locks. A test
// calls open(), changes what it needs, starts the run and then looks at these traces.
class ExportRunTest : public kest::test::RecordsTest
{
protected:
    // The base set-up comes first because it provides db and module, which the lines below use.
    void SetUp() override
    {
        RecordsTest::SetUp();
        // Sets the global DMQ on the same connection that cnx() returns; TearDown deletes it.
        kest::core::CreateDMQ(module->dm->PgConnection1);
        // With scripting on, the tests read the texts of the dialogs through shownTexts.
        Dialogs::enableScripting();
        db.exec(chainFixture("world.sql"));
        db.exec(chainFixture("example1.sql"));
        db.exec(chainFixture("example2.sql"));
        // The last argument, false, makes the setting last for the whole session and not just the
        // current transaction. A setting of this kind belongs to one connection, which is why it
        // goes through cnx().
        cnx().exec(QStringLiteral("SELECT set_config('myvars.fc2_date', '2026-06-01', false)"));
        // Company 1 is the sender that open() chooses. Third parties 4 and 5 have names that
        // cannot be used as they stand for a folder: "a/b" would make two levels and ".." would
        // point to the parent.
        db.exec(QStringLiteral(R"SQL(
INSERT INTO societes (idsociete, nom, codecae, cwr_3lettercode, registrationemail) VALUES
    (1, 'Éditions Kest', '123456789', 'KST', 'cwr@kest.example');
INSERT INTO typesgroupes (idtypegroupe, nom) VALUES (8, 'Catalogues') ON CONFLICT DO NOTHING;
INSERT INTO thirdparty (idthirdparty, nom, canreceivecatalogues) VALUES (4, 'a/b', true), (5, '..', true);
)SQL"));
        // The database gives the identifier, so it is kept for open() and for the selection line
        // expected in Options.txt.
        group = db.scalar(QStringLiteral("INSERT INTO groupes (nom, idtypegroupe) VALUES ('Catalogue été', 8) "
                                         "RETURNING idgroupe"))
                    .toInt();
        // Works 101 and 102 are the whole selection, hence "Works exported: 2/2" in the expected
        // logs and "Works selected : 2" in Options.txt.
        db.exec(QStringLiteral("INSERT INTO oegroupes (idgroupe, idoeu) VALUES (%1, 101), (%1, 102)").arg(group));
        // Fixed here because the version is written on the first line of Options.txt, which is
        // compared byte for byte.
        kest::core::ProgramVersion = QStringLiteral("12.000.35g");
    }

    // Takes things down in the reverse order of their creation: windows, then DMQ, then what the
    // base class set up, so a window's destructor still finds the database objects.
    void TearDown() override
    {
        // A window already destroyed by its test has left a null pointer here, and deleting null
        // does nothing.
        for (const QPointer<TFExportCatalogueV3> &w : windows)
            delete w.data();
        delete kest::core::DMQ;
        // Leaves no pointer to the deleted object for the next test, which creates its own.
        kest::core::DMQ = nullptr;
        RecordsTest::TearDown();
    }

    kest::db::PgConnection &cnx() { return *module->dm->PgConnection1; }

    /// A window with every choice a run needs: the group, the company, the raw
    /// copyright, the destination, the chosen format and these third parties ticked.
    template <class Window = TFExportCatalogueV3>
    Window &open(const QList<int> &thirdParties = {1}, const char *format = "CWR")
    {
        // The window has no parent and is remembered in windows, so TearDown deletes it. The
        // reference returned stays valid until then, unless the test destroys the window itself.
        auto *w = new Window(nullptr);
        windows << w;
        w->cbGroupes->setValue(group);
        w->cbSociete->setValue(1);
        // Entries are found by their stored code and not by label or position. A code that is not
        // in the list gives -1, which leaves the box without a choice.
        w->cbCopyrightType->setCurrentIndex(w->cbCopyrightType->findData(QStringLiteral("BRUT")));
        w->cbFormat->setCurrentIndex(w->cbFormat->findData(QLatin1String(format)));
        w->EDestination->setText(m_dest.path());
        const int idcol = w->qThirdParty->fieldIndex(QStringLiteral("idthirdparty"));
        // The tick is toggled and not set, so this relies on a new window having no row ticked.
        // The rows are taken in the order of the table whatever the order of the list passed in,
        // and an identifier without a row is ignored. gridRowOf turns the index of the record into
        // the row of the grid.
        for (int r = 0; r < w->qThirdParty->recordCount(); ++r)
            if (thirdParties.contains(w->qThirdParty->valueAt(r, idcol).toInt()))
                kest::ui::toggleRowCheck(*w->vThirdParties, w->vThirdParties->gridRowOf(r));
        return *w;
    }

    QString dest() const { return m_dest.path(); }
    // Lists one level, sorted by name. A folder that does not exist gives an empty list, so a test
    // that expects emptiness and cares about the folder itself checks exists() too.
    static QStringList entries(const QString &folder, QDir::Filters filters)
    {
        return QDir(folder).entryList(filters | QDir::NoDotAndDotDot, QDir::Name);
    }
    /// The run folders made under the destination.
    QStringList runFolders() const { return entries(dest(), QDir::AllEntries | QDir::Hidden); }
    // An empty log gives a list of one empty string, not an empty list; tests for an untouched log
    // therefore look at the plain text.
    static QStringList log(const TFExportCatalogueV3 &w) { return w.mLog->toPlainText().split(u'\n'); }
    int exportRows() const { return db.scalar(QStringLiteral("SELECT COUNT(*) FROM exports")).toInt(); }
    // Counts the advisory locks of all the sessions on the current database, so a lock left by the
    // window's connection is seen from db as well. The filter on the database keeps out tests
    // running elsewhere on the same server.
    int locksHeld() const
    {
        return db.scalar(QStringLiteral("SELECT COUNT(*) FROM pg_locks WHERE locktype='advisory' "
                                        "AND database=(SELECT oid FROM pg_database WHERE datname=current_database())"))
            .toInt();
    }
    /// The bytes Options.txt holds for these lines.
    static QByteArray optionsBytes(const QStringList &lines)
    {
        // Each line is encoded in CP1252 and ends with CR LF, the last one included, so the
        // expected file ends with a line break.
        QByteArray out;
        for (const QString &l : lines)
            out += kest::text::TextCodec::forName(QStringLiteral("CP1252")).encode(l) + "\r\n";
        return out;
    }
    // Gives no bytes when the file cannot be opened, so a missing Options.txt shows up as a
    // difference from the expected lines.
    QByteArray readOptions(const QString &runFolder) const
    {
        QFile f(dest() + u'/' + runFolder + QStringLiteral("/Options.txt"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    /// Everything a finished or ended run gives back.
    static void expectRunOver(TFExportCatalogueV3 &w)
    {
        // Two separate guards have to be down: the window's own flag and the one shared by all the
        // windows, which would otherwise refuse the next run anywhere.
        EXPECT_FALSE(w.RunInProgress());
        EXPECT_FALSE(CatalogueExportRunning());
        // isVisibleTo asks whether the bar would show if the window did. The tests never show the
        // window, so isVisible would be false here in all cases and prove nothing.
        EXPECT_FALSE(w.pbTiers->isVisibleTo(&w));
        EXPECT_FALSE(w.pbOeuvres->isVisibleTo(&w));
        // The report grid is detached from its table during a run. It has to be attached again and
        // to count as many rows as the table holds.
        EXPECT_FALSE(w.vReports->isModelDetached());
        EXPECT_EQ(w.vReports->filteredRecordCount(), w.tReports->recordCount());
        EXPECT_TRUE(w.BDemarrer->isEnabled());
        EXPECT_TRUE(w.cbSociete->isEnabled());
        EXPECT_TRUE(w.vThirdParties->isEnabled());
        EXPECT_TRUE(w.ckHideAdmSeEs->isEnabled() == w.RawCopyright());
    }

    int group = 0;
    // Guarded pointers, so that a window destroyed during a test is not deleted a second time.
    QList<QPointer<TFExportCatalogueV3>> windows;
    // Each test gets its own fixture object and so its own empty destination, deleted with it.
    // That is why the tests can count the run folders from zero.
    QTemporaryDir m_dest;
};

// The company is added once the window is open, so its name can be offered only if the list is
// read again when it drops down.
TEST_F(ExportRunTest, ACompanyCreatedSinceTheWindowOpenedIsOfferedAsSender)
{
    TFExportCatalogueV3 &w = open();
    db.exec(QStringLiteral("INSERT INTO societes (idsociete, nom) VALUES (2, 'Société venue après')"));
    w.cbSociete->showPopup();
    QStringList offered;
    for (int i = 0; i < w.cbSociete->count(); ++i)
        offered << w.cbSociete->itemText(i);
    w.cbSociete->hidePopup();
    // "Société" before "Éditions" is the order of the character codes (S is 0x53, É is 0xC9). An
    // order that treats É as E would give the opposite.
    EXPECT_EQ(offered, (QStringList{"Société venue après", "Éditions Kest"}));
    // The chosen company stays chosen.
    EXPECT_EQ(w.cbSociete->value().toInt(), 1);
}

// Each case starts from a window where nothing is missing and takes choices away, so the dialog
// shown can be due only to what the case removed.
TEST_F(ExportRunTest, EachMissingChoiceIsRefusedBeforeAnythingIsCreated)
{
    // A path inside the temporary destination that nothing creates.
    const QString missing = dest() + QStringLiteral("/absent");
    const struct Case {
        const char *name;
        // Undoes one or more of the choices that open() made.
        std::function<void(TFExportCatalogueV3 &)> set;
        // The exact text of the one dialog expected.
        QString shown;
    } cases[] = {
        {"no group", [](auto &w) { w.cbGroupes->setValue(QVariant()); },
         QStringLiteral("Vous devez choisir un groupe à exporter")},
        {"no tag, and no company either: the tag comes first",
         [](auto &w) {
             // Switches the selection to tags without choosing one. The company is removed as
             // well, so the text shown tells which of the two checks is made first.
             w.BSelTag->setChecked(true);
             w.cbSociete->setValue(QVariant());
         },
         QStringLiteral("Vous devez choisir un tag de groupes à exporter")},
        {"no work", [](auto &w) { w.BSelOeu->setChecked(true); },
         QStringLiteral("Vous devez choisir une œuvre à exporter")},
        {"no company", [](auto &w) { w.cbSociete->setValue(QVariant()); },
         QStringLiteral("Vous devez choisir une société émettrice")},
        {"no destination", [](auto &w) { w.EDestination->clear(); },
         QStringLiteral("Vous devez choisir un dossier de destination")},
        {"a destination that does not exist", [&](auto &w) { w.EDestination->setText(missing); },
         QStringLiteral("Le dossier ") + missing + QStringLiteral(" n'existe pas")},
        {"no third party ticked",
         [](auto &w) {
             // one ticked: the header's tick ticks them all, then none
             kest::ui::toggleCheckSelectorAll(*w.vThirdParties);
             kest::ui::toggleCheckSelectorAll(*w.vThirdParties);
         },
         QStringLiteral("Vous devez choisir au moins un tiers auquel exporter ce(s) catalogue(s)")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Forgets the dialogs of the case before; otherwise the comparison with a single text
        // would fail from the second case on.
        Dialogs::resetScript();
        Dialogs::enableScripting();
        TFExportCatalogueV3 &w = open({1});
        c.set(w);
        w.BDemarrerClick();
        // One text exactly: the first missing choice ends the attempt and no later check adds its
        // own dialog.
        EXPECT_EQ(Dialogs::shownTexts(), QStringList{c.shown});
        // Hidden entries and plain files are listed too, so anything at all left in the
        // destination fails here.
        EXPECT_TRUE(runFolders().isEmpty()) << runFolders().join(u'|').toStdString();
        EXPECT_TRUE(w.mLog->toPlainText().isEmpty());
        EXPECT_EQ(w.Exp->Count(), 0);
        EXPECT_EQ(exportRows(), 0);
        // A run that starts moves to the reports page, so staying on the general page shows that
        // the refusal came before.
        EXPECT_EQ(w.PageControl->currentWidget(), w.tsGeneral);
        EXPECT_FALSE(CatalogueExportRunning());
    }
}

// Three third parties with one ordinary name and two awkward ones go through a full run, and the
// folders, the database rows and the log are compared whole.
TEST_F(ExportRunTest, ChosenCwrGivesEveryTickedThirdPartyItsFileInASafeFolder)
{
    TFExportCatalogueV3 &w = open({1, 4, 5}, "CWR");
    // Read from the window before the run, because the rows are ticked in the table's order and
    // not in that of the list given to open(). The log must follow this order.
    const QList<int> order = w.TickedThirdParties();
    w.BDemarrerClick();
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << Dialogs::shownTexts().join(u'|').toStdString();

    ASSERT_EQ(runFolders().size(), 1);
    const QString run = runFolders().first();
    // The name goes no finer than four digits after the hyphen, so two runs close together can
    // fall in the same folder.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{8}-\\d{4}$")).match(run).hasMatch()) << run.toStdString();
    const QString runPath = dest() + u'/' + run + u'/';
    // "a/b" has its slash replaced, ".." is named "_": nothing lands beside or above.
    QStringList folders = entries(runPath, QDir::Dirs);
    // Sorted again by character code, which does not depend on the rules of QDir: W is 0x57, the
    // underscore 0x5F and a 0x61, hence the order of the expected list.
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, (QStringList{"World partner", "_", "a_b"}));
    EXPECT_EQ(entries(runPath, QDir::Files), QStringList{"Options.txt"});
    for (const char *folder : {"World partner", "_", "a_b"}) {
        // One CWR file for each third party. The count is asserted first because the name of the
        // first file is read next.
        const QStringList files = entries(runPath + QLatin1String(folder), QDir::Files);
        ASSERT_EQ(files.size(), 1) << folder;
        EXPECT_TRUE(files.first().startsWith(QStringLiteral("CW"))) << folder;
    }
    // The table keeps the third party's name as it is, "a/b" and "..", and not the name given to
    // its folder.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT string_agg(userdescription || '=' || idthirdparty, ',' "
                                       "ORDER BY idthirdparty) FROM exports")),
              QStringLiteral("World partner=1,a/b=4,..=5"));

    QStringList expected;
    // Maps each identifier to the folder name expected on disk, since the log shows the folder.
    const QHash<int, QString> folderOf{{1, "World partner"}, {4, "a_b"}, {5, "_"}};
    for (int id : order)
        expected << QStringLiteral("* ") + runPath + folderOf.value(id) + u'/' << QStringLiteral(" > CWR")
                 << QStringLiteral("       Works exported: 2/2");
    // Written once at the end of the run, after the last third party.
    expected << QStringLiteral("Exports terminés");
    EXPECT_EQ(log(w), expected);
    EXPECT_EQ(w.PageControl->currentWidget(), w.tsReports);
    expectRunOver(w);
}

// With the choice "TIERS" the formats come from the switches of each third party: 1 has three
// switched on here and 2 has none.
TEST_F(ExportRunTest, TheThirdPartiesSwitchesChooseTheirFormatsInTheRunOrder)
{
    // The switches are set before open(), so the window finds them whenever it reads them. Their
    // order in this statement differs on purpose from that of the log, where Chrono comes first,
    // then CWR, then IRS.
    db.exec(QStringLiteral("UPDATE thirdparty SET catexpirs=true, catexpcwr=true, catexpchrono=true "
                           "WHERE idthirdparty=1"));
    TFExportCatalogueV3 &w = open({1, 2}, "TIERS");
    const QList<int> order = w.TickedThirdParties();
    w.BDemarrerClick();
    // No work of the fixture has the IPIs an ISWC submission needs.
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{QString::fromUtf8("Aucune œuvre à exporter")});
    ASSERT_EQ(runFolders().size(), 1);
    const QString runPath = dest() + u'/' + runFolders().first() + u'/';
    // IRS has its heading but no "Works exported" line, as no work qualifies. The run still goes
    // on to the next third party and to its closing line.
    QStringList expected;
    for (int id : order) {
        if (id == 1)
            expected << QStringLiteral("* ") + runPath + QStringLiteral("World partner/") << QStringLiteral(" > Chrono")
                     << QStringLiteral("       Works exported: 2/2") << QStringLiteral(" > CWR")
                     << QStringLiteral("       Works exported: 2/2") << QStringLiteral(" > IRS");
        else
            expected << QStringLiteral("* ") + runPath + QStringLiteral("SACEM/");
    }
    expected << QStringLiteral("Exports terminés");
    EXPECT_EQ(log(w), expected);
    // A third party without switches gets its folder and nothing in it.
    EXPECT_TRUE(QDir(runPath + QStringLiteral("SACEM")).exists());
    EXPECT_TRUE(entries(runPath + QStringLiteral("SACEM"), QDir::AllEntries).isEmpty());
    // Chrono and CWR leave one file each; IRS, without a work, leaves none. The two rows in the
    // exports table match the same two formats.
    EXPECT_EQ(entries(runPath + QStringLiteral("World partner"), QDir::Files).size(), 2);
    EXPECT_EQ(exportRows(), 2);
}

// The wait lasts while the clock shows a second above 45, so at least 14 seconds of the minute are
// left for the two runs.
TEST_F(ExportRunTest, TwoRunsOfOneMinuteShareTheFolderAndTheOptionsOfTheSecond)
{
    // Both runs must start in the same minute.
    while (QTime::currentTime().second() > 45)
        QThread::msleep(250);
    TFExportCatalogueV3 &w = open({1}, "CWR");
    // The selection does not change between the runs, so the same line is expected in both files.
    const QString selection = QStringLiteral("Selection : Group #%1 Catalogue été").arg(group);
    w.BDemarrerClick();
    ASSERT_EQ(runFolders().size(), 1);
    const QString run = runFolders().first();
    EXPECT_EQ(readOptions(run),
              optionsBytes({"DiDedi version and build : 12.000.35g", selection, "Option : filter DoNotExport",
                            "Option : raw copyright", "Works selected : 2"}));
    // windows-1252: "é" is one byte.
    EXPECT_TRUE(readOptions(run).contains("Catalogue \xE9t\xE9\r\n"));

    w.ckHonorDoNotExport->setChecked(false);
    // The range is wide enough to keep both works, so the count expected below stays at 2.
    kest::ui::setCellEditorValue(w.EDate1, kest::ui::EditorKind::Date, QDate(2000, 1, 1));
    kest::ui::setCellEditorValue(w.EDate2, kest::ui::EditorKind::Date, QDate(2100, 12, 31));
    w.cbCopyrightType->setCurrentIndex(w.cbCopyrightType->findData(QStringLiteral("CALC")));
    w.BDemarrerClick();
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << Dialogs::shownTexts().join(u'|').toStdString();
    EXPECT_EQ(runFolders(), QStringList{run});
    // The file holds the lines of the second run alone: it was written afresh, not added to.
    EXPECT_EQ(readOptions(run),
              optionsBytes({"DiDedi version and build : 12.000.35g", selection,
                            "Option : filter By date 2000-01-01 - 2100-12-31", "Option : calculated copyright",
                            "Works selected : 2"}));
    // The two CWR files have different names, so the second did not replace the first although the
    // folder is the same.
    EXPECT_EQ(entries(dest() + u'/' + run + QStringLiteral("/World partner"), QDir::Files).size(), 2);
    // The log keeps both runs.
    EXPECT_EQ(log(w).count(QStringLiteral("Exports terminés")), 2);
    EXPECT_EQ(exportRows(), 2);
}

// The second attempt and the closing are made from inside the first run, through the hook that
// stands in for the upload; what they showed is checked once the run has ended.
TEST_F(ExportRunTest, WhileARunGoesOnAnotherRunAndClosingAreRefused)
{
    InterruptedWindow &w = open<InterruptedWindow>({1}, "CWR");
    TFExportCatalogueV3 &other = open({2}, "CWR");
    // Tells after the run whether the window was destroyed, without touching it.
    QPointer<TFExportCatalogueV3> alive(&w);
    // Starts as true so that the check below fails if the hook is never called.
    bool closed = true;
    QStringList shownDuring;
    w.during = [&] {
        EXPECT_TRUE(w.RunInProgress());
        EXPECT_TRUE(CatalogueExportRunning());
        EXPECT_FALSE(w.BDemarrer->isEnabled());
        EXPECT_FALSE(w.cbSociete->isEnabled());
        EXPECT_FALSE(w.cbCopyrightType->isEnabled());
        EXPECT_FALSE(w.vThirdParties->isEnabled());
        EXPECT_TRUE(w.pbTiers->isVisibleTo(&w));
        EXPECT_TRUE(w.vReports->isModelDetached());
        // While detached the grid has no rows, even if reports are being added to the table behind
        // it.
        EXPECT_EQ(w.vReports->rowCount(), 0);
        // The refusal comes from the guard shared by the windows, since this other window has no
        // run of its own. It gives the first of the two texts.
        other.BDemarrerClick();
        // close() returns false when the window refuses to close; this gives the second text.
        closed = w.close();
        // Copied at once, so that a dialog shown later in the run cannot be mixed with these two.
        shownDuring = Dialogs::shownTexts();
    };
    w.BDemarrerClick();
    // Lets pending events through, among them a deferred deletion that a wrongly accepted closing
    // would have left. The pointer is then checked before w is used again.
    pump();
    ASSERT_FALSE(alive.isNull());
    EXPECT_FALSE(closed);
    ASSERT_EQ(shownDuring.size(), 2);
    EXPECT_TRUE(shownDuring[0].startsWith(QStringLiteral("Un export de catalogue est déjà en cours")))
        << shownDuring[0].toStdString();
    EXPECT_TRUE(shownDuring[1].startsWith(QStringLiteral("Un export est en cours"))) << shownDuring[1].toStdString();
    // An empty log and no exporter show that the second window was turned away before it started
    // anything.
    EXPECT_TRUE(other.mLog->toPlainText().isEmpty());
    EXPECT_EQ(other.Exp->Count(), 0);
    EXPECT_EQ(log(w).last(), QStringLiteral("Exports terminés"));
    // The row belongs to the first window's run; the refused attempt recorded nothing.
    EXPECT_EQ(exportRows(), 1);
    expectRunOver(w);

    // Once the run is over the other window runs.
    other.BDemarrerClick();
    EXPECT_EQ(log(other).last(), QStringLiteral("Exports terminés"));
    EXPECT_EQ(exportRows(), 2);
}

// The upload throws after the file is saved and before the run is complete, which shows what a run
// undoes and what it leaves on disk.
TEST_F(ExportRunTest, AFailingUploadEndsTheRunWithTheWindowRestoredAndNothingRecorded)
{
    FailingUploadWindow &w = open<FailingUploadWindow>({1}, "CWR");
    // Goes through the button, where other tests call BDemarrerClick. By the time click() returns,
    // the exception must have become a dialog.
    w.BDemarrer->click();
    const QStringList shown = Dialogs::shownTexts();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].contains(QStringLiteral("upload refused"))) << shown[0].toStdString();
    ASSERT_EQ(runFolders().size(), 1);
    const QString runPath = dest() + u'/' + runFolders().first() + u'/';
    // Options.txt is written after the third parties' exports, so a run cut short by an exception
    // does not have it.
    EXPECT_FALSE(QFile::exists(runPath + QStringLiteral("Options.txt")));
    EXPECT_EQ(entries(runPath + QStringLiteral("World partner"), QDir::Files).size(), 1) << "the file was saved";
    EXPECT_FALSE(log(w).contains(QStringLiteral("Exports terminés")));
    // The saved file has no row in the exports table, and the advisory lock is free again: a lock
    // still held could make the next export wait.
    EXPECT_EQ(exportRows(), 0);
    EXPECT_EQ(locksHeld(), 0);
    expectRunOver(w);

    // The next CWR export takes its number at once.
    Dialogs::resetScript();
    Dialogs::enableScripting();
    // A second window, so the export does not depend on the state in which the failed one was
    // left.
    TFExportCatalogueV3 &next = open({1}, "CWR");
    next.BDemarrerClick();
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << Dialogs::shownTexts().join(u'|').toStdString();
    EXPECT_EQ(exportRows(), 1);
    // (in the run folder of this minute, which may be a new one)
    EXPECT_TRUE(QFile::exists(dest() + u'/' + runFolders().last() + QStringLiteral("/Options.txt")));
}

// ---------------------------------------------------------------- the upload

const QByteArray UploadPath = "/v3/file/upload";
// The path without its query string; the requests themselves carry realm_id and idannuaire after
// it.
const QByteArray UsersPath = "/v3/users";

// Calls SendToQuenz directly, without a run around it, and lets it talk over HTTPS to a server on
// this machine. The client's settings are globals, set in SetUp before each test.
class SendToQuenzTest : public ExportRunTest
{
protected:
    void SetUp() override
    {
        ExportRunTest::SetUp();
        // The client has to accept the test authority before it connects; otherwise the handshake
        // with the server would fail.
        certs.trustAuthority();
        server = std::make_unique<kest::test::HttpsTestServer>(certs);
        using namespace kest::statements;
        ZuV0Url = QStringLiteral("https://127.0.0.1");
        // Known only once the server exists, so the client's settings come after its creation.
        ZuV0Port = server->port();
        ZuTimeoutMs = 10000;
        ZuBearer = QStringLiteral("tok");
        // The upload is accepted in each case. The answer for the accounts differs, so each case
        // sets its own route.
        server->routeJson(UploadPath, R"({"response":true})");
    }

    // Empties the token and the last error, which outlive the fixture, and stops the server before
    // the windows are deleted.
    void TearDown() override
    {
        kest::statements::ZuBearer.clear();
        kest::statements::ZuLastError.clear();
        server.reset();
        ExportRunTest::TearDown();
    }

    // Keeps the order of arrival, which the caller compares with the order of the linked entries.
    QList<kest::test::ReceivedRequest> requestsTo(const QByteArray &path) const
    {
        QList<kest::test::ReceivedRequest> out;
        for (const kest::test::ReceivedRequest &r : server->requests())
            if (r.path == path)
                out.append(r);
        return out;
    }

    // Declared before the server that is built from it. Members are destroyed in reverse order, so
    // the certificates outlast the server.
    kest::test::TestCertificates certs;
    std::unique_ptr<kest::test::HttpsTestServer> server;
};

// Each case sets the realm, the actor and the linked entries, makes one call and compares the
// accounts asked, the report lines, the log and the upload.
TEST_F(SendToQuenzTest, AccountsThenOneUploadForTheAcceptedEntries)
{
    QTemporaryDir files;
    const QString file = files.filePath(QStringLiteral("CW260001KST_000.V21"));
    // The length is given because the content holds a zero byte, at which a plain C string would
    // stop: 3 letters, E9, 00, CR LF, 3 letters, CR LF make 12. The byte E9 is not valid UTF-8
    // here, so a passage through text would also change the content.
    const QByteArray content("HDR\xE9\x00\r\nTRL\r\n", 12);
    {
        // The block closes the file, so its bytes are on disk before the upload reads them.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    const QByteArray created = R"({"response":true})";
    // Code 3 is a real refusal, unlike codes 2 and 5 in the cases below, which also come with a
    // false response.
    const QByteArray refused = R"({"response":false,"errorCode":3,"message":"refusé"})";
    const struct Case {
        const char *name;
        const char *realm;   // SQL value of catexp_quenz_idrealm
        const char *actor;   // SQL value of catexp_quenz_idactor
        int entries;         // directory entries linked to the actor
        QByteArray answer;   // the platform's answer to each account
        bool withoutEmail;   // the second entry has only blanks as address
        bool noButton;       // no selection button down
        int asked;           // accounts asked
        int refusals;        // class 6 lines
    } cases[] = {
        {"no realm", "NULL", "11", 2, created, false, false, 0, 0},
        {"no actor", "7", "NULL", 2, created, false, false, 0, 0},
        {"an actor without entries", "7", "11", 0, created, false, false, 0, 0},
        {"an entry without address is reported and still asked", "7", "11", 2, created, true, false, 2, 0},
        {"code 2 counts as an account", "7", "11", 2, R"({"response":false,"errorCode":2,"message":"x"})", false,
         false, 2, 0},
        {"code \"5\" counts as an account", "7", "11", 2, R"({"response":false,"errorCode":"5","message":"x"})",
         false, false, 2, 0},
        {"every account refused: one line each and no upload", "7", "11", 2, refused, false, false, 2, 2},
        {"100 linked entries: the first 99 asked", "7", "11", 100, created, false, true, 99, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The server serves all the cases, so the counts below hold only if the earlier requests
        // are forgotten.
        server->clearRequests();
        server->routeJson(UsersPath, c.answer);
        // The links go before the entries they point to. Realm and actor are put in as SQL text,
        // so that the word NULL gives a null and not a string.
        db.exec(QStringLiteral("DELETE FROM liensacteursannuaire; DELETE FROM annuaire;"
                               "UPDATE thirdparty SET catexp_quenz_idrealm=%1, catexp_quenz_idactor=%2 "
                               "WHERE idthirdparty=1")
                    .arg(QLatin1String(c.realm), QLatin1String(c.actor)));
        for (int i = 1; i <= c.entries; ++i) {
            // The first entry wants English without notifications; the others the defaults.
            const QString email = i == 2 && c.withoutEmail ? QStringLiteral("'   '") : QStringLiteral("'e%1@x.fr'").arg(1000 + i);
            // The third marker fills two columns. TRUE for the first entry gives "en" and
            // notifications disabled; NULL for the others gives "fr" and notifications left on.
            db.exec(QStringLiteral("INSERT INTO annuaire (idannuaire, fullname, email, wantsenglish, "
                                   "disablenotifications) VALUES (%1, 'Entrée %1', %2, %3, %3);"
                                   "INSERT INTO liensacteursannuaire (idacteur, idannuaire) VALUES (11, %1)")
                        .arg(1000 + i)
                        .arg(email, i == 1 ? QStringLiteral("TRUE") : QStringLiteral("NULL")));
        }
        // The order of the identifiers is asked of the database instead of being assumed. Without
        // entries the result is empty, and the part taken from it below has no element.
        const QString linked = db.scalar(QStringLiteral("SELECT array_to_string(ARRAY_AGG(idannuaire), ',') "
                                                        "FROM liensacteursannuaire WHERE idacteur=11"));
        TFExportCatalogueV3 &w = open();
        if (c.noButton) {
            // The checked button of an exclusive group cannot be unchecked, so the group is made
            // non-exclusive first.
            w.SelButtons->setExclusive(false);
            w.BSelGrp->setChecked(false);
        }
        w.SendToQuenz(1, file);

        const QList<kest::test::ReceivedRequest> users = requestsTo(UsersPath);
        // Stops here on a wrong count, as the bodies are then read by position.
        ASSERT_EQ(users.size(), c.asked);
        // With 100 linked entries this keeps the first 99, the number the case expects to be
        // asked.
        const QStringList asked = linked.split(u',').mid(0, c.asked);
        for (int i = 0; i < users.size(); ++i)
            EXPECT_EQ(users[i].target, "/v3/users?realm_id=7&idannuaire=" + asked[i].toUtf8());
        if (c.asked >= 2) {
            // The whole text is compared, so the order of the keys and the types of the values
            // count too.
            EXPECT_EQ(QString::fromUtf8(users[0].body),
                      R"({"name":"Entrée 1001","email":"e1001@x.fr","maillanguage":"en",)"
                      R"("disableemailnotification":true,"update_on_match":true})");
            // An address made of blanks is sent as an empty string, and the account is asked all
            // the same.
            EXPECT_EQ(QString::fromUtf8(users[1].body),
                      QStringLiteral(R"({"name":"Entrée 1002","email":"%1","maillanguage":"fr",)"
                                     R"("disableemailnotification":false,"update_on_match":true})")
                          .arg(c.withoutEmail ? QString() : QStringLiteral("e1002@x.fr")));
        }

        QList<int> classes;
        for (int r = 0; r < w.tReports->recordCount(); ++r) {
            classes << w.tReports->value(r, QStringLiteral("ReportClass")).toInt();
            EXPECT_EQ(w.tReports->value(r, QStringLiteral("ThirdPartyName")).toString(), QStringLiteral("World partner"));
            EXPECT_EQ(w.tReports->value(r, QStringLiteral("Module")).toString(), QStringLiteral("QUENZ"));
            // These lines concern an account or an address and no work, hence -1 for both
            // identifiers.
            EXPECT_EQ(w.tReports->value(r, QStringLiteral("WorkId")).toInt(), -1);
            EXPECT_EQ(w.tReports->value(r, QStringLiteral("ObjectId")).toInt(), -1);
            // The table stores the type one higher than the value of the enumeration.
            EXPECT_EQ(w.tReports->value(r, QStringLiteral("ReportType")).toInt(), int(TReportType::rtWarning) + 1);
        }
        // One line of class 5 for the missing address, and one of class 6 for each refused
        // account.
        QList<int> expectedClasses;
        if (c.withoutEmail)
            expectedClasses << 5;
        for (int i = 0; i < c.refusals; ++i)
            expectedClasses << 6;
        EXPECT_EQ(classes, expectedClasses);

        const QList<kest::test::ReceivedRequest> uploads = requestsTo(UploadPath);
        // In the cases above the refusals are either none or all the accounts asked, so a single
        // refusal here means that nobody was accepted.
        const QStringList accepted = c.refusals ? QStringList() : asked;
        if (accepted.isEmpty()) {
            EXPECT_TRUE(uploads.isEmpty());
            EXPECT_TRUE(w.mLog->toPlainText().isEmpty());
            continue;
        }
        // The title is the name of the chosen group; without a selection button down there is no
        // group to name.
        const QString title = c.noButton ? QStringLiteral("UnknownET") : QStringLiteral("Catalogue été");
        // The log names all the linked entries, even those beyond the 99 asked: with 100 entries
        // it shows 100 identifiers and the metadata below 99.
        EXPECT_EQ(log(w), QStringList{QStringLiteral(" > SendToQuenz: file=%1,title=%2,idrealm=7,idannuaire=%3,"
                                                     "idDocType=11")
                                          .arg(file, title, linked)});
        ASSERT_EQ(uploads.size(), 1);
        // The identifiers travel as one string separated by commas, and the numbers are quoted as
        // well.
        const QByteArray metadata = R"({"idrealm":"7","idannuaire":")" + accepted.join(u',').toUtf8()
                                    + R"(","batchid":"cat","iddoctype":"11"})";
        EXPECT_TRUE(uploads[0].body.contains("\r\n\r\n" + metadata + "\r\n")) << uploads[0].body.left(400).toStdString();
        // The blank line before and the boundary after enclose the content, so a byte lost, added
        // or converted is noticed.
        EXPECT_TRUE(uploads[0].body.contains("\r\n\r\n" + content + "\r\n--"));
    }
}

} // namespace
