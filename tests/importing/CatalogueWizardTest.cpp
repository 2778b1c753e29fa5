// The catalogue import wizard driven offscreen on PostgreSQL: catalogue
// filters listed from a program folder and a user folder of the test's own,
// pre-imports of small files made by the tests, the option pages and the
// wizard's dialogs.

#include "../core/CoreFixture.h"

#include "core/DataModule.h"
#include "core/RegistryStorage.h"
#include "core/Utils.h"
#include "core/Utils_Registry.h"
#include "importengine/zelImporterScriptFunctions.h"
#include "importing/ImportCataloguesDialogs.h"
#include "importing/ImportCataloguesWizard.h"
#include "l10n/LanguageManager.h"
#include "platform/db/MemTable.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LookupComboBox.h"
#include "platform/ui/VerticalGrid.h"

#include "CatalogueFilters.h"
#include "TestDatabase.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <tuple>
#include <memory>

using namespace kest::importing;
using namespace kest::importengine;
using kest::test::ConnectedModule;
using kest::test::kTwoWorks;
using kest::test::whenModal;
using kest::test::TestDatabase;
using kest::test::writeCatalogueFile;
using kest::test::Zones;
using kest::ui::DataGrid;
using kest::ui::Dialogs;
using W = TFImportCatalogues;

namespace {

// User configuration key under which the wizard stores the path of the focused filter when it
// closes. SetUp empties it, as a path left by an earlier test would otherwise decide which filter
// the next window focuses.
const QString kLastFilter = QStringLiteral("ImportsCatalogues_Last_Filter");

/// A catalogue of works only, coded in the publisher's own numbering.
const char *WorksOnlyFilter =
    "<f><filter name=\"Oeuvres seules\" type=\"csv\" delim=\";\"/><zones>"
    "<zone name=\"W\" level=\"work\" col=\"1\" isactivecol=\"1\" isactiveregex=\"^W$\">"
    "<field name=\"workcode1\" col=\"2\" keytype=\"primary\" codetype=\"internal\" allowemptypkey=\"1\"/>"
    "<field name=\"title\" col=\"3\"/><newrec><condition type=\"always\"/></newrec></zone></zones></f>";

// Gives each test three temporary folders, a database and a connected module, then drives the real
// wizard through its public widgets. A test writes its filters with program() or user(), opens the
// window, and reads back pages, tables and the texts recorded by Dialogs. The globals set here
// (core::DM, ProgramFolder, the script compiler, the language) are shared by the whole process, so
// tests of this class can't run side by side in one process.
class CatalogueWizardTest : public ::testing::Test
{
protected:
    // Order matters: the module is built on the database, DM is taken from the module, and the
    // configuration writes come after both. The two filters common to the tests are written last,
    // but still before a window is opened.
    void SetUp() override
    {
        // A fatal failure here ends SetUp and skips the test body, yet TearDown still runs. It
        // copes because the wizard, module and database pointers are then null.
        ASSERT_TRUE(programDir.isValid() && userDir.isValid() && files.isValid());
        InstallPascalScripts();
        db = std::make_unique<TestDatabase>();
        module = std::make_unique<ConnectedModule>(*db);
        // DM is a borrowed raw pointer: ConnectedModule keeps the object, so TearDown must clear
        // DM before it frees the module.
        kest::core::DM = module->dm.get();
        kest::core::ProgramFolder = programDir.path() + u'/';
        ASSERT_TRUE(QDir(programDir.path()).mkpath(QStringLiteral("Filters")));
        kest::core::WriteUserConfigString(kLastFilter, QString());
        // The file name an earlier window kept.
        if (module->dm->ARS)
            module->dm->ARS->WriteString(QStringLiteral("ImportCatalogues\\"), QStringLiteral("EFileName"), QString());
        // Both filters get a canonical name equal to their file name, which is what chooseFilter()
        // looks up; the list itself shows the name attribute from the XML.
        Zones z;
        z.filterAttrs = QStringLiteral("name=\"Catalogue\" type=\"csv\" delim=\";\"");
        program(QStringLiteral("catalogue.lekestcatalogfilter"), z.xml().toUtf8());
        program(QStringLiteral("oeuvres.lekestcatalogfilter"), WorksOnlyFilter);
        // Starts the record of shown dialog texts from nothing, since tests compare that record as
        // a whole or count its entries.
        Dialogs::resetScript();
    }

    // Undoes SetUp from the outside in: the window goes while the module and database it works
    // with still exist, then the global pointer, then the module, and last the database the module
    // was built on.
    void TearDown() override
    {
        // A window that has been closed may already have deleted itself. The QPointer is null in
        // that case and the delete does nothing.
        delete wizard.data();
        // One test switches the process-wide language to English; without this reset the French
        // texts expected elsewhere would no longer match.
        kest::l10n::LanguageManager::instance().resetForTests();
        setScriptCompiler({});
        kest::core::DM = nullptr;
        module.reset();
        db.reset();
    }

    // Returns what writeCatalogueFile() gives back, which the tests compare as the path of the
    // written file. A window that is already open needs a press on BRefreshFilterList to see a
    // filter added later.
    QString program(const QString &name, const QByteArray &bytes)
    {
        return writeCatalogueFile(programDir.filePath(QStringLiteral("Filters/") + name), bytes);
    }
    // Creates the Filters folder on demand, unlike the program's, which SetUp makes. The wizard
    // looks here once the test has written userDir to the ".userdir" setting.
    QString user(const QString &name, const QByteArray &bytes)
    {
        QDir().mkpath(userDir.filePath(QStringLiteral("Filters")));
        return writeCatalogueFile(userDir.filePath(QStringLiteral("Filters/") + name), bytes);
    }
    QString file(const QString &name, const QByteArray &bytes) { return writeCatalogueFile(files.filePath(name), bytes); }

    // Only the latest window is remembered, and TearDown deletes just that one. A test that opens
    // a second window must first close the previous one and let its deferred deletion happen.
    W *open()
    {
        wizard = new W;
        wizard->show();
        return wizard;
    }

    // Looks the row up in the source table, so the order or filtering of the grid doesn't matter.
    // An unknown name gives a negative row; the ASSERT then leaves this helper only, and the
    // calling test goes on with whatever filter was focused before.
    void chooseFilter(const QString &canonicalName)
    {
        const int row = wizard->vtFiltres->locate(QStringLiteral("canonicalname"), canonicalName);
        ASSERT_GE(row, 0) << canonicalName.toStdString();
        wizard->vFiltres->setFocusedSourceRow(row);
    }

    /// The welcome page filled and Next pressed.
    void preImport(const QString &filter, const QByteArray &data)
    {
        // The click returns once the pre-import has ended, by success, failure or interruption, so
        // callers can check the resulting page on their next line. Anything that must happen
        // during the run, such as a timer or a modal answer, has to be armed before this call.
        chooseFilter(filter);
        // The same name is used each time, so a second pre-import in one test overwrites the data
        // of the first.
        wizard->EFileName->setText(file(QStringLiteral("catalogue.csv"), data));
        wizard->BNext->click();
    }

    // One text per filter in table order, such as "Texte|tx.lekestcatalogfilter|P", where U marks
    // a filter from the user folder and P one from the program folder. Order, names and origin can
    // thus be checked in a single comparison.
    QStringList filterRows() const
    {
        QStringList out;
        const kest::db::MemTable &t = *wizard->vtFiltres;
        for (int r = 0; r < t.recordCount(); ++r)
            out << t.value(r, QStringLiteral("Name")).toString() + u'|' + t.value(r, QStringLiteral("canonicalname")).toString()
                       + u'|' + (t.value(r, QStringLiteral("overloaded")).toBool() ? u'U' : u'P');
        return out;
    }

    // Used as the failure message of many checks: when the wizard stays on an unexpected page, the
    // dialog text it showed usually tells why.
    QString shown() const { return Dialogs::shownTexts().join(u'|'); }

    QTemporaryDir programDir;
    QTemporaryDir userDir;
    QTemporaryDir files;
    // Declared before the module, which is constructed from it, so that even the implicit
    // destruction in reverse order would free the module first.
    std::unique_ptr<TestDatabase> db;
    std::unique_ptr<ConnectedModule> module;
    // The window deletes itself after an accepted close, so a plain pointer would dangle. The
    // QPointer turns null instead, which also lets a test check that a refused close left the
    // window alive.
    QPointer<W> wizard;
};

} // namespace

TEST_F(CatalogueWizardTest, TheFilterListTakesTheUsersFilesAndKeepsTheFocusedFilter)
{
    // The same file name stands in both folders. The list must hold it once, with the user's title
    // and the U mark, so the user's copy replaces the program's.
    program(QStringLiteral("twin.lekestcatalogfilter"), "<f><filter name=\"Jumeau programme\" type=\"csv\"/></f>");
    const QString twin = user(QStringLiteral("twin.lekestcatalogfilter"), "<f><filter name=\"Jumeau utilisateur\"/></f>");
    user(QStringLiteral("seul.lekestcatalogfilter"), "<f><filter name=\"Seul utilisateur\"/></f>");
    // Of the three istemplate values only "1" takes the filter off the list; "0" and the
    // non-numeric "x" leave it there as an ordinary filter.
    program(QStringLiteral("t1.lekestcatalogfilter"), "<f><filter name=\"Modèle\" istemplate=\"1\"/></f>");
    program(QStringLiteral("t0.lekestcatalogfilter"), "<f><filter name=\"Zéro\" istemplate=\"0\"/></f>");
    program(QStringLiteral("tx.lekestcatalogfilter"), "<f><filter name=\"Texte\" istemplate=\"x\"/></f>");
    // A filter without a name is left out silently: the single dialog counted below belongs to the
    // unreadable file.
    program(QStringLiteral("sansnom.lekestcatalogfilter"), "<f><filter type=\"csv\"/></f>");
    const QString broken = program(QStringLiteral("casse.lekestcatalogfilter"), "<f><filter name=");
    // Well-formed and named, but with another extension, so it must not turn up among the
    // catalogue filters.
    program(QStringLiteral("droits.lekestrightsfilter"), "<f><filter name=\"Droits\"/></f>");
    // Must be set before the window opens, because the list is filled at opening and would
    // otherwise hold the program's filters alone.
    kest::core::SetSetting(kest::core::UserSettingsPrefix + QStringLiteral(".userdir"), userDir.path());

    open();
    // The rows come sorted by displayed name with both folders mixed: "Seul utilisateur" from the
    // user folder stands between two program filters.
    EXPECT_EQ(filterRows(), (QStringList{"Catalogue|catalogue.lekestcatalogfilter|P",
                                         "Jumeau utilisateur|twin.lekestcatalogfilter|U",
                                         "Oeuvres seules|oeuvres.lekestcatalogfilter|P",
                                         "Seul utilisateur|seul.lekestcatalogfilter|U", "Texte|tx.lekestcatalogfilter|P",
                                         "Zéro|t0.lekestcatalogfilter|P"}));
    const int twinRow = wizard->vtFiltres->locate(QStringLiteral("canonicalname"), QStringLiteral("twin.lekestcatalogfilter"));
    EXPECT_EQ(wizard->vtFiltres->value(twinRow, QStringLiteral("Filename")).toString(), twin);
    // The unreadable file is named; the others are listed all the same.
    ASSERT_EQ(Dialogs::shownTexts().size(), 1);
    EXPECT_TRUE(Dialogs::shownTexts().first().startsWith(broken + QStringLiteral(": "))) << shown().toStdString();

    // A refresh keeps the focused filter; closing stores it and the next window focuses it.
    chooseFilter(QStringLiteral("tx.lekestcatalogfilter"));
    const QString focused = wizard->focusedFilterFile();
    wizard->BRefreshFilterList->click();
    EXPECT_EQ(wizard->focusedFilterFile(), focused);
    wizard->close();
    // Closing only posts the deletion, and no event loop runs here to deliver it. Sending the
    // DeferredDelete events destroys the first window before the next is opened.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(kest::core::ReadUserConfigString(kLastFilter), focused);
    open();
    EXPECT_EQ(wizard->focusedFilterFile(), focused);
    wizard->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Without a focused filter nothing is written.
    kest::core::WriteUserConfigString(kLastFilter, QStringLiteral("/nulle/part.lekestcatalogfilter"));
    open();
    // No name contains this text, so the grid hides each row and has no focused one. The stored
    // path, which belongs to no listed filter, must then survive the close unchanged instead of
    // being replaced by an empty one.
    wizard->vFiltres->setFilterText(QStringLiteral("Name"), QStringLiteral("aucun filtre"));
    ASSERT_TRUE(wizard->focusedFilterFile().isEmpty());
    wizard->close();
    EXPECT_EQ(kest::core::ReadUserConfigString(kLastFilter), "/nulle/part.lekestcatalogfilter");
}

// Walks the wizard forward and back twice with different filters. The second pass matters as much
// as the first: it shows that rows, share choices and code types of the earlier pre-import don't
// linger.
TEST_F(CatalogueWizardTest, TheFirstPageRefusesInOrderThenThePreImportReachesThePreview)
{
    open();
    EXPECT_EQ(wizard->currentPage(), W::pgWelcome);
    EXPECT_FALSE(wizard->BPrevious->isEnabled());
    EXPECT_FALSE(wizard->BRestart->isEnabled());
    // A filter row that hides every filter leaves none focused.
    wizard->vFiltres->setFilterText(QStringLiteral("Name"), QStringLiteral("aucun filtre"));
    wizard->BNext->click();
    wizard->vFiltres->clearFilters();
    chooseFilter(QStringLiteral("catalogue.lekestcatalogfilter"));
    // SetUp emptied the stored file name, so the edit is blank here and this press gets the
    // message about choosing a file.
    wizard->BNext->click();
    const QString missing = files.filePath(QStringLiteral("absent.csv"));
    wizard->EFileName->setText(missing);
    wizard->BNext->click();
    // Three presses give three messages, one each: the filter is checked first, then whether a
    // file is named, then whether it exists. Each refusal leaves the wizard on the welcome page.
    EXPECT_EQ(Dialogs::shownTexts(), (QStringList{"Vous devez choisir un filtre", "Vous devez choisir un fichier à importer",
                                                  "Fichier " + missing + " introuvable"}));
    EXPECT_EQ(wizard->currentPage(), W::pgWelcome);

    // Drops the three refusals, or the check that the pre-import shows no dialog would fail on
    // them.
    Dialogs::resetScript();
    preImport(QStringLiteral("catalogue.lekestcatalogfilter"), kTwoWorks);
    ASSERT_EQ(wizard->currentPage(), W::pgPreview) << shown().toStdString() << wizard->mLog->toPlainText().toStdString();
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << shown().toStdString();
    EXPECT_TRUE(wizard->BNext->isEnabled());
    EXPECT_EQ(wizard->LStatus->text(), "Import terminé");
    EXPECT_TRUE(wizard->LPreviewHeader->text().startsWith(QStringLiteral("Le pré-import est terminé")));
    const QString log = wizard->mLog->toPlainText();
    EXPECT_TRUE(log.contains(QStringLiteral("Fichier : ") + files.filePath(QStringLiteral("catalogue.csv")))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Filtre : Catalogue ("))) << log.toStdString();

    // The works, with the used fields' columns and the code type in the code's caption.
    EXPECT_EQ(wizard->tvOeu->rowCount(), 2);
    EXPECT_EQ(wizard->tvOeu->footerValue(QStringLiteral("id")).toInt(), 2);
    EXPECT_TRUE(wizard->tvOeu->isColumnVisible(QStringLiteral("title")));
    // Columns follow the fields the filter uses. The subtitle field is not among them, though the
    // first work does have a line in the separate subtitles grid checked below.
    EXPECT_FALSE(wizard->tvOeu->isColumnVisible(QStringLiteral("subtitle")));
    EXPECT_EQ(wizard->tvOeu->columnDef(QStringLiteral("workcode1")).caption, "workcode1 (ISWC)");
    // The focused work's lines, with their holders' names from the holders' table.
    wizard->tvOeu->setFocusedSourceRow(0);
    ASSERT_EQ(wizard->tvAd->rowCount(), 2);
    EXPECT_EQ(wizard->tvAd->value(0, QStringLiteral("name")).toString(), "Dupont Jean");
    EXPECT_EQ(wizard->tvAd->value(1, QStringLiteral("role")).toString(), "A");
    EXPECT_EQ(wizard->tvSubtitles->rowCount(), 1);
    wizard->tvOeu->setFocusedSourceRow(1);
    ASSERT_EQ(wizard->tvAd->rowCount(), 1);
    EXPECT_EQ(wizard->tvAd->value(0, QStringLiteral("name")).toString(), "Solo");
    // Only the used codes have their box; a code type other than "internal" waits for the force button.
    EXPECT_FALSE(wizard->liWorkCode[0]->isHidden());
    EXPECT_TRUE(wizard->liWorkCode[1]->isHidden());
    EXPECT_EQ(wizard->lcbWorkCode[0]->value().toString(), "ISWC");
    EXPECT_FALSE(wizard->liWorkCode[0]->isEnabled());
    // The box is disabled at first because its type, ISWC, was fixed by the filter. The button
    // with the same index as the box unlocks it.
    wizard->lgForceWorkCodeTypesButton0->click();
    EXPECT_TRUE(wizard->liWorkCode[0]->isEnabled());
    // The used shares are offered; each box takes its own or "Not assigned".
    ASSERT_EQ(wizard->vtAvailCopFields->recordCount(), 3);
    EXPECT_EQ(wizard->vtAvailCopFields->value(1, QStringLiteral("name")).toString(), "DEP possédés");
    // A share's value is its box's index plus one, as 0 is taken by "Not assigned": the box at
    // index 3 holds 4 and the one at index 4 holds 5. The box at index 0 has no matching field in
    // the filter and falls back to 0.
    EXPECT_EQ(wizard->ShareBoxes[3]->value().toInt(), 4);   // cbperfowned
    EXPECT_EQ(wizard->ShareBoxes[4]->value().toInt(), 5);   // cbmechowned
    EXPECT_EQ(wizard->ShareBoxes[0]->value().toInt(), 0);   // cbdepsacem
    EXPECT_EQ(wizard->ShareBoxes[0]->displayText(), "Not assigned");
    EXPECT_EQ(wizard->ShareLabels[5]->text(), "DEP collectables");

    // Back to the log, forth to the preview, back to the first page; a new pre-import starts afresh.
    wizard->BPrevious->click();
    ASSERT_EQ(wizard->currentPage(), W::pgProgress);
    // Going back to the log doesn't discard the preview, so Next is still open.
    EXPECT_TRUE(wizard->BNext->isEnabled());
    wizard->BPrevious->click();
    ASSERT_EQ(wizard->currentPage(), W::pgWelcome);
    // Column 1 holds "W" and matches the zone's expression, column 2 gives the code 7 and column 3
    // the title. The filter has no holder zone, so the holders' grid has to end up empty.
    preImport(QStringLiteral("oeuvres.lekestcatalogfilter"), "W;7;Seule\n");
    ASSERT_EQ(wizard->currentPage(), W::pgPreview) << shown().toStdString();
    EXPECT_EQ(wizard->tvOeu->rowCount(), 1);
    EXPECT_EQ(wizard->tvAd->rowCount(), 0);
    // No share field: only "Not assigned", in every box. A code of the own numbering may change type.
    ASSERT_EQ(wizard->vtAvailCopFields->recordCount(), 1);
    for (kest::ui::LookupComboBox *box : wizard->ShareBoxes)
        EXPECT_EQ(box->value().toInt(), 0) << box->objectName().toStdString();
    // The filter declares its code as "internal", so the box is open at once, with no press on the
    // force button.
    EXPECT_TRUE(wizard->liWorkCode[0]->isEnabled());
    EXPECT_EQ(wizard->tvOeu->columnDef(QStringLiteral("workcode1")).caption, "workcode1 (internal)");
}

// The zone's level "nulle" is not one the import knows. The run then stops on the log page: there
// is no preview to go on to, but Previous is open so that another filter can be chosen.
TEST_F(CatalogueWizardTest, AFilterThatDoesNotLoadKeepsNextDisabled)
{
    program(QStringLiteral("faux.lekestcatalogfilter"),
            "<f><filter name=\"Faux\" type=\"csv\" delim=\";\"/><zones><zone name=\"W\" level=\"nulle\" col=\"1\">"
            "<field name=\"title\" col=\"2\"/></zone></zones></f>");
    open();
    wizard->BRefreshFilterList->click();
    preImport(QStringLiteral("faux.lekestcatalogfilter"), "W;x\n");
    EXPECT_EQ(wizard->currentPage(), W::pgProgress);
    EXPECT_FALSE(wizard->BNext->isEnabled());
    EXPECT_TRUE(wizard->BPrevious->isEnabled());
    EXPECT_FALSE(wizard->isPreviewAvailable());
    ASSERT_EQ(Dialogs::shownTexts().size(), 1) << shown().toStdString();
    EXPECT_TRUE(Dialogs::shownTexts().first().contains(QStringLiteral("nulle"))) << shown().toStdString();
    // The same text goes to the dialog and the log, so the reason can still be read after the
    // dialog is closed.
    EXPECT_TRUE(wizard->mLog->toPlainText().contains(Dialogs::shownTexts().first()));
}

TEST_F(CatalogueWizardTest, ADroppedFileKeepsItsWholePath)
{
    QString folder = files.path();
    // Each turn adds 61 characters, a slash and a name of 60. The length thus comes from depth,
    // and no single name gets near the 255-byte limit common to file systems.
    while (folder.size() < 280)
        folder += u'/' + QString(60, u'd');
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString longPath = writeCatalogueFile(folder + QStringLiteral("/catalogue.csv"), "W;1;T\n");
    ASSERT_GT(longPath.size(), 300);
    open();
    // The drag and drop events only borrow the mime data, so it must outlive both of them and is
    // deleted by hand afterwards.
    auto *mime = new QMimeData;
    // The web address comes first and must be passed over; of the two local files the first is
    // taken.
    mime->setUrls({QUrl(QStringLiteral("https://exemple.org/a.csv")), QUrl::fromLocalFile(longPath),
                   QUrl::fromLocalFile(files.filePath(QStringLiteral("second.csv")))});
    // In a real drag Qt delivers the drop only to a widget that accepted the enter event, so
    // acceptance is checked before the drop is sent.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(wizard, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent dropped(QPointF(5, 5), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(wizard, &dropped);
    delete mime;
    EXPECT_EQ(wizard->EFileName->text(), longPath);
    // The whole path reaches the pre-import.
    chooseFilter(QStringLiteral("oeuvres.lekestcatalogfilter"));
    wizard->BNext->click();
    EXPECT_EQ(wizard->currentPage(), W::pgPreview) << shown().toStdString();
}

TEST_F(CatalogueWizardTest, ClosingIsRefusedWhileALoopingScriptHoldsThePreImportAndInterrompreEndsIt)
{
    Zones looping;
    looping.filterAttrs = QStringLiteral("name=\"Boucle\" type=\"csv\" delim=\";\"");
    // Each turn scans a megabyte: the loop never reaches the step limit before the stop.
    looping.titleHelper = QStringLiteral("<helper type=\"code\" when=\"afterread\">"
                                         "var n, i: Integer; s: String; begin s := 'x';"
                                         " for i := 1 to 20 do s := s + s;"
                                         " while True do n := Pos('y', s); end</helper>");
    program(QStringLiteral("boucle.lekestcatalogfilter"), looping.xml().toUtf8());
    open();
    wizard->BRefreshFilterList->click();
    // All three start as true, the opposite of what is expected, so the test also fails if the
    // timer's code never runs.
    bool closed = true, backEnabled = true, cancelEnabled = true;
    // Armed before preImport(), whose click doesn't return while the script loops. The timer can
    // fire only because the run processes events, which is also what lets a user press the
    // interrupt button.
    QTimer::singleShot(300, wizard, [&] {
        EXPECT_TRUE(wizard->isRunning());
        closed = wizard->close();
        backEnabled = wizard->BPrevious->isEnabled();
        cancelEnabled = wizard->BCancel->isEnabled();
        // A press that lands before the file is read is forgotten by the run:
        // the user presses again, as this does, until the run stops.
        auto *press = new QTimer(wizard);
        QObject::connect(press, &QTimer::timeout, wizard, [&] {
            // Stops the presses from having any effect once the run is over; the repeating timer
            // itself lives until its parent, the wizard, is deleted.
            if (wizard->isRunning())
                wizard->BInterrupt->click();
        });
        press->start(50);
    });
    preImport(QStringLiteral("boucle.lekestcatalogfilter"), "W;1;T\nW;2;U\n");
    // A refused close must not have scheduled the window's deletion either, as the checks below
    // still use it.
    ASSERT_FALSE(wizard.isNull());
    EXPECT_FALSE(closed);
    EXPECT_FALSE(backEnabled);
    EXPECT_FALSE(cancelEnabled);
    EXPECT_FALSE(wizard->isRunning());
    EXPECT_EQ(wizard->currentPage(), W::pgProgress);
    EXPECT_FALSE(wizard->BNext->isEnabled());
    EXPECT_TRUE(wizard->mLog->toPlainText().contains(QStringLiteral("Exécution interrompue"))) << wizard->mLog->toPlainText().toStdString();
    // An interruption is the user's own act, so it is noted in the log without a dialog.
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << shown().toStdString();
    // Now it may close.
    EXPECT_TRUE(wizard->close());
}

// Goes through the option pages with wrong choices first, then acceptable ones. Two third parties
// are inserted because a lone one would be chosen by the wizard itself and the supplier message
// would never appear.
TEST_F(CatalogueWizardTest, TheOptionPagesCheckTheirChoicesInOrder)
{
    for (const char *name : {"Fournisseur A", "Fournisseur B"})
        db->exec(QStringLiteral("INSERT INTO thirdparty (nom) VALUES ('%1')").arg(QLatin1String(name)));
    // The rows were inserted by SQL outside this dataset, which has to read them again before the
    // window's lookup can offer them.
    module->dm->qThirdParty->refresh();
    open();
    preImport(QStringLiteral("oeuvres.lekestcatalogfilter"), "W;7;Seule\n");
    ASSERT_EQ(wizard->currentPage(), W::pgPreview) << shown().toStdString();
    // The presets of the window.
    EXPECT_EQ(wizard->cbUpdateWorks->currentIndex(), 0);
    EXPECT_EQ(wizard->cbUpdateAD->currentIndex(), 3);
    EXPECT_TRUE(wizard->ckOnlyNewWorksAddedToGroup->isChecked());
    EXPECT_TRUE(wizard->ckAddTagToNewWorksOnly->isChecked());
    EXPECT_FALSE(wizard->ckDontCreateNewWorks->isEnabled());
    EXPECT_EQ(wizard->ETypeGroupe->value().toInt(), 5);

    wizard->BNext->click();
    ASSERT_EQ(wizard->currentPage(), W::pgValidationOptions);
    EXPECT_TRUE(wizard->CBTiers->value().isNull());   // two third parties: no choice made
    wizard->BNext->click();
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Vous devez choisir un fournisseur"});
    wizard->CBTiers->setValue(db->scalar(QStringLiteral("SELECT min(idthirdparty) FROM thirdparty")).toInt());
    wizard->BNext->click();
    ASSERT_EQ(wizard->currentPage(), W::pgMatchingOptions);

    // The numbers are combo box indexes, with -1 for no choice, and the message is the one the
    // page must give for that combination.
    struct Case {
        int updateWorks, updateAD, title, manual;
        const char *message;   // nullptr: the page is left
    };
    // Several rows leave more than one choice open to prove the order: {0, -1, -1, -1} has three
    // gaps, yet only the holders' message may appear. Title strategies 1, 2 and 3 each need a
    // company, group or tag, left empty here. With 4 a manual strategy of -1 is accepted, since
    // titles aren't matched at all. That row must stay last because it leaves the page.
    const Case cases[] = {
        {-1, 3, 0, 0, "Problème de choix de l'option de mise à jour des oeuvres"},
        {0, -1, -1, -1, "Problème de choix de l'option de mise à jour des ayants droit"},
        {0, 3, -1, -1, "Vous devez définir une stratégie pour la recherche de correspondance sur le titre"},
        {0, 3, 0, -1, "Vous devez définir une stratégie pour les correspondances manuelles"},
        {0, 3, 1, 0, "Vous devez choisir une société"},
        {0, 3, 2, 0, "Vous devez choisir un groupe"},
        {0, 3, 3, 0, "Vous devez choisir un tag"},
        {0, 3, 4, -1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message ? c.message : "leaves");
        // Clears the previous row's message so that the comparison sees the texts of this press
        // alone.
        Dialogs::resetScript();
        wizard->cbUpdateWorks->setCurrentIndex(c.updateWorks);
        wizard->cbUpdateAD->setCurrentIndex(c.updateAD);
        wizard->cbWorksStrategyUseTitle->setCurrentIndex(c.title);
        wizard->cbWorksStrategyManualMatch->setCurrentIndex(c.manual);
        wizard->BNext->click();
        if (c.message) {
            EXPECT_EQ(Dialogs::shownTexts(), QStringList{QString::fromUtf8(c.message)});
            EXPECT_EQ(wizard->currentPage(), W::pgMatchingOptions);
        } else {
            EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << shown().toStdString();
            EXPECT_EQ(wizard->currentPage(), W::pgTerrAndShares);
        }
    }
    // The last option page leads on to the validation.
    EXPECT_TRUE(wizard->BNext->isEnabled());
    EXPECT_TRUE(wizard->BPrevious->isEnabled());
}

// Strategies 1, 2 and 3 each reveal one list, 0 reveals none, and 4 also disables the options that
// only make sense when titles are matched.
TEST_F(CatalogueWizardTest, TheTitleStrategyShowsItsListAndNonDisablesTheMatchOptions)
{
    open();
    const struct {
        int value;
        bool company, group, tag, matchOptions;
    } cases[] = {{0, false, false, false, true}, {1, true, false, false, true}, {2, false, true, false, true},
                 {3, false, false, true, true},  {4, false, false, false, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        wizard->cbWorksStrategyUseTitle->setCurrentIndex(c.value);
        // isHidden() tells whether the item itself was hidden, whatever its parents do.
        // isVisible() would be false throughout, as the wizard is still on its first page.
        EXPECT_EQ(!wizard->liWorksStrategySocietes->isHidden(), c.company);
        EXPECT_EQ(!wizard->liWorksStrategyGroups->isHidden(), c.group);
        EXPECT_EQ(!wizard->liWorksStrategyTags->isHidden(), c.tag);
        EXPECT_EQ(wizard->cbWorksStrategyManualMatch->isEnabled(), c.matchOptions);
        EXPECT_EQ(wizard->ckIgnoreCase->isEnabled(), c.matchOptions);
    }
}

TEST_F(CatalogueWizardTest, TheImpHeaderGlyphSetsEveryWorkAndKeepsTheFocus)
{
    open();
    preImport(QStringLiteral("oeuvres.lekestcatalogfilter"), "W;1;Un\nW;2;Deux\nW;3;Trois\n");
    ASSERT_EQ(wizard->currentPage(), W::pgPreview) << shown().toStdString();
    DataGrid *grid = wizard->tvOeu;
    // Row 1 is the second work, id 2, neither the first nor the last, so a focus reset by the mass
    // change would be noticed.
    grid->setFocusedSourceRow(1);
    const QRect glyph = grid->headerGlyphRect(QStringLiteral("importthis"));
    ASSERT_FALSE(glyph.isEmpty());
    // Reads the importer's own table rather than the grid, so a click counts only if it reached
    // the data to be imported.
    auto imported = [&] {
        QStringList out;
        for (int r = 0; r < wizard->Import->vOeu.rowCount(); ++r)
            out << wizard->Import->vOeu.value(r, QStringLiteral("importthis")).toString();
        return out.join(u',');
    };
    EXPECT_EQ(imported(), "true,true,true");
    QTest::mouseClick(grid->headerViewport(), Qt::LeftButton, {}, glyph.center());
    EXPECT_EQ(imported(), "false,false,false");
    EXPECT_EQ(grid->focusedValue(QStringLiteral("id")).toInt(), 2);
    // A click elsewhere in a header would normally sort; the glyph must take the click for itself
    // and leave the order alone.
    EXPECT_TRUE(grid->sortKeys().isEmpty());
    QTest::mouseClick(grid->headerViewport(), Qt::LeftButton, {}, glyph.center());
    EXPECT_EQ(imported(), "true,true,true");
    // One work by hand.
    const int imp = grid->columnOf(QStringLiteral("importthis"));
    // Writes through the view's model, as an edit in the cell would. Nothing is sorted, so view
    // row 0 is the first work and the other two keep their flag.
    ASSERT_TRUE(grid->view()->model()->setData(grid->view()->model()->index(0, imp), false));
    EXPECT_EQ(imported(), "false,true,true");
}

TEST_F(CatalogueWizardTest, AKeepFlagUntickedAndTickedAgain)
{
    open();
    preImport(QStringLiteral("catalogue.lekestcatalogfilter"), kTwoWorks);
    ASSERT_EQ(wizard->currentPage(), W::pgPreview) << shown().toStdString();
    kest::ui::VerticalGrid *grid = wizard->vgKeepFields;
    // Work fields first, then the holders', numbered from 0 across both.
    TInternalField *title = wizard->Import->workFields.find(QStringLiteral("title"));
    TInternalField *name = wizard->Import->shFields.find(QStringLiteral("name"));
    ASSERT_GE(title->fKeepFieldID, 0);
    EXPECT_GT(name->fKeepFieldID, title->fKeepFieldID);
    // A field the filter doesn't use gets no number, hence no row in the grid.
    EXPECT_EQ(wizard->Import->workFields.find(QStringLiteral("subtitle"))->fKeepFieldID, -1);
    // Row names are built from the number, such as "keep0" for number 0, and that number is how a
    // ticked row finds its field again.
    const QString row = QStringLiteral("keep%1").arg(title->fKeepFieldID);
    EXPECT_EQ(grid->row(row).caption, "title");
    EXPECT_EQ(grid->parentOf(QStringLiteral("keep%1").arg(name->fKeepFieldID)), "vgKeepFieldsHolders");
    EXPECT_TRUE(grid->value(row).toBool());
    ASSERT_TRUE(grid->setValue(row, false));
    EXPECT_FALSE(title->fKeepMe);
    EXPECT_TRUE(name->fKeepMe);
    ASSERT_TRUE(grid->setValue(row, true));
    EXPECT_TRUE(title->fKeepMe);
    // A number outside the range gives a null value instead of reading past the fields.
    EXPECT_TRUE(wizard->KeepFieldsDS->GetValue(999).isNull());
    // The grid shows while its button is down.
    EXPECT_TRUE(wizard->lcKeepFields->isHidden());
    wizard->BChooseKeepFields->click();
    EXPECT_FALSE(wizard->lcKeepFields->isHidden());
    wizard->BChooseKeepFields->click();
    EXPECT_TRUE(wizard->lcKeepFields->isHidden());
}

TEST_F(CatalogueWizardTest, ANewTagIsCreatedAtOnceOnYes)
{
    open();
    // The answer has to be queued before the call, which shows its question and takes the answer
    // before it returns.
    Dialogs::queueAnswer(QStringLiteral("Cancel"));
    wizard->ETagPropertiesNewLookupDisplayText(QStringLiteral("Refusé"));
    EXPECT_TRUE(wizard->ETag->value().isNull());
    Dialogs::queueAnswer(QStringLiteral("Yes"));
    wizard->ETagPropertiesNewLookupDisplayText(QStringLiteral("Catalogue 2026"));
    EXPECT_EQ(Dialogs::shownTexts(), (QStringList{"Voulez-vous créer ce tag ?", "Voulez-vous créer ce tag ?"}));
    // Both names are searched and joined, so a tag created despite the refusal would show up in
    // the text. The W is the object type stored for the new tag.
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT string_agg(name || '/' || objecttype, ',') FROM tags WHERE name IN "
                                        "('Refusé','Catalogue 2026')")),
              "Catalogue 2026/W");
    EXPECT_EQ(wizard->ETag->value().toString(),
              db->scalar(QStringLiteral("SELECT idtag FROM tags WHERE name='Catalogue 2026'")));
    // The name is displayed only if the lookup's list already holds the new row, so the list must
    // have been read again after the insert.
    EXPECT_EQ(wizard->ETag->displayText(), "Catalogue 2026");
}

TEST_F(CatalogueWizardTest, TheOptionsDialogCaptionsItsRowsAndCancelEndsThePreImportSilently)
{
    Zones z;
    z.filterAttrs = QStringLiteral("name=\"Options\" type=\"csv\" delim=\";\"");
    z.root = QStringLiteral("<option name=\"mode\" type=\"string\" description=\"Mode d'import\"/>"
                            "<option name=\"seuil\" type=\"integer\" description=\"Seuil\" description_en=\"Threshold\"/>");
    program(QStringLiteral("options.lekestcatalogfilter"), z.xml().toUtf8());
    open();
    wizard->BRefreshFilterList->click();
    wizard->ckActivateFilterOptions->setChecked(true);
    QStringList captions;
    // Registered before the pre-import because the options dialog is modal and blocks the click
    // until it closes. The captions are gathered inside, while the dialog is still up.
    whenModal<TFAskImporterOptions>([&](TFAskImporterOptions *d) {
        for (const QString &row : d->vgOptions->rowNames())
            captions << d->vgOptions->row(row).caption + u'=' + d->vgOptions->value(row).toString();
        d->BCancel->click();
    });
    preImport(QStringLiteral("options.lekestcatalogfilter"), kTwoWorks);
    EXPECT_EQ(captions, (QStringList{"Mode d'import=", "Seuil="}));
    // Cancelling stops the run before any work is read: the wizard rests on the log page with an
    // empty table and shows no message.
    EXPECT_EQ(wizard->currentPage(), W::pgProgress);
    EXPECT_FALSE(wizard->BNext->isEnabled());
    EXPECT_EQ(wizard->Import->vOeu.rowCount(), 0);
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << shown().toStdString();

    // In English an option without an English text shows its name; of two rows
    // of the same option the later one gives the value.
    auto source = std::make_shared<kest::l10n::MemoryTranslationSource>();
    // The English source has no texts at all; it serves only to make the language available, so
    // the captions below must come from the options themselves.
    source->setLanguage(QStringLiteral("en"), {});
    kest::l10n::LanguageManager::instance().setSource(source);
    ASSERT_TRUE(kest::l10n::LanguageManager::instance().setLanguage(QStringLiteral("en")));
    // A separate importer, declared before the dialog because the dialog writes the answers back
    // into it and must not outlive it.
    TImporter imp;
    for (const auto &[name, fr, en] : {std::tuple{"mode", "Mode d'import", ""}, std::tuple{"seuil", "Seuil", "Threshold"}}) {
        auto *o = new kest::importengine::TImpOption;
        o->fname = QLatin1String(name);
        o->desc = QString::fromUtf8(fr);
        o->desc_en = QLatin1String(en);
        imp.Options.Add(o);
    }
    TFAskImporterOptions dialog(wizard, imp);
    QStringList english;
    for (const QString &row : dialog.vgOptions->rowNames())
        english << dialog.vgOptions->row(row).caption;
    // The first option's English text is empty, so its name "mode" is shown rather than the French
    // description.
    EXPECT_EQ(english, (QStringList{"mode", "Threshold"}));
    // The copy keeps everything tying the row to the first option and changes the row's name
    // alone, which gives two rows for one option. Rows are applied in order on OK, so "second"
    // overwrites "premier".
    kest::ui::VerticalGrid::Row twin = dialog.vgOptions->row(QStringLiteral("option0"));
    twin.name = QStringLiteral("option0bis");
    dialog.vgOptions->addRow(twin);
    dialog.vgOptions->setValue(QStringLiteral("option0"), QStringLiteral("premier"));
    dialog.vgOptions->setValue(QStringLiteral("option0bis"), QStringLiteral("second"));
    dialog.BOkClick();
    EXPECT_EQ(imp.Options.GetItem(0)->value.text(), "second");
    EXPECT_TRUE(imp.Options.GetItem(1)->value.isEmpty());
}

// Checks which candidate the dialog focuses by itself. The title is searched as if typed letter by
// letter, ignoring case, and each letter moves to the first candidate that starts with the text so
// far.
TEST_F(CatalogueWizardTest, TheManualMatchDialogPositionsByTheTitlesFirst29Characters)
{
    open();
    const QString common = QString(29, u'a');
    struct Case {
        QString title;
        QStringList candidates;   // keys, in the list's order; ids from 10 up
        int focusedId;
    };
    // For "Abc", "a" and "ab" stop at "abx" (10), then "abc" moves on to "ABCD" (11), which comes
    // before the exact "abc" (12). For "Abz", "a" reaches "abx" (11), "ab" stays there and "abz"
    // finds nothing, so 11 remains.
    const Case cases[] = {
        // The 30th character would lead to the second candidate: it is not typed.
        {common + QStringLiteral("z") + QString(15, u'q'), {common + QStringLiteral("b"), common + QStringLiteral("z")}, 10},
        {QStringLiteral("Abc"), {QStringLiteral("abx"), QStringLiteral("ABCD"), QStringLiteral("abc")}, 11},
        // A letter no candidate follows stops the search where it stood.
        {QStringLiteral("Abz"), {QStringLiteral("b"), QStringLiteral("abx"), QStringLiteral("abc")}, 11},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        // Guards the first case's layout: 29 + 1 + 15 = 45 characters, so the title is really
        // longer than the part that is typed. The other titles have three.
        ASSERT_EQ(c.title.size() == 45, &c == &cases[0]);
        TPreviewTable &oeu = wizard->Import->vOeu;
        // The work and the candidates are both replaced on each turn, before the dialog is
        // constructed, so nothing from the previous case can be found.
        oeu.clear();
        TPreviewTable::Row row = oeu.newRow();
        oeu.set(row, oeu.col(QStringLiteral("id")), 1);
        oeu.set(row, oeu.col(QStringLiteral("title")), c.title);
        oeu.post(row);
        wizard->vFallBackO->clear();
        for (int i = 0; i < c.candidates.size(); ++i)
            wizard->vFallBackO->appendRecord({{QStringLiteral("id"), 10 + i}, {QStringLiteral("key"), c.candidates[i]}});
        TFImportCatalogue_AskWork dialog(wizard, wizard, 0);
        EXPECT_TRUE(dialog.BOk->isEnabled());
        // Must come before SelectWork(), which doesn't return until the dialog is answered. OK is
        // pressed without touching the list, so the result is the candidate the dialog focused
        // itself.
        whenModal<TFImportCatalogue_AskWork>([](TFImportCatalogue_AskWork *d) { d->BOk->click(); });
        EXPECT_EQ(dialog.SelectWork(-1), c.focusedId);
    }

    // The other answers, and a list without candidates.
    TFImportCatalogue_AskWork suggested(wizard, wizard, 0);
    whenModal<TFImportCatalogue_AskWork>([](TFImportCatalogue_AskWork *d) { d->BOk->click(); });
    // The list still holds the last case's ids 10 to 12. The suggested id 12 wins over the title
    // search, which would have stopped at 11.
    EXPECT_EQ(suggested.SelectWork(12), 12);
    whenModal<TFImportCatalogue_AskWork>([](TFImportCatalogue_AskWork *d) { d->BNewWork->click(); });
    EXPECT_EQ(suggested.SelectWork(-1), TFImportCatalogue_AskWork::NewWork);
    whenModal<TFImportCatalogue_AskWork>([](TFImportCatalogue_AskWork *d) { d->BInterrupt->click(); });
    EXPECT_EQ(suggested.SelectWork(-1), TFImportCatalogue_AskWork::Interrupt);
    whenModal<TFImportCatalogue_AskWork>([](TFImportCatalogue_AskWork *d) { d->close(); });
    // Closing the window returns 0, which differs from both named answers and from the candidates'
    // ids used here.
    EXPECT_EQ(suggested.SelectWork(-1), 0);
    wizard->vFallBackO->clear();
    // The list is emptied before this dialog is built, since OK is already disabled when the
    // constructor returns.
    TFImportCatalogue_AskWork none(wizard, wizard, 0);
    EXPECT_FALSE(none.BOk->isEnabled());
}

TEST_F(CatalogueWizardTest, ALoneCompanyAndALoneThirdPartyAreChosenOnTheValidationOptions)
{
    // The program's data hold none of either: one of each is made.
    ASSERT_EQ(db->scalar(QStringLiteral("SELECT count(*) FROM societes")), "0");
    ASSERT_EQ(db->scalar(QStringLiteral("SELECT count(*) FROM thirdparty")), "0");
    db->exec(QStringLiteral("INSERT INTO societes (idsociete, nom) VALUES (7, 'Éditions seules')"));
    const int tiers = db->scalar(QStringLiteral("INSERT INTO thirdparty (nom) VALUES ('Fournisseur seul') "
                                                "RETURNING idthirdparty"))
                          .toInt();
    // A query that is already open has to be refreshed to see the inserted rows; one not yet open
    // will read them when it opens.
    for (kest::db::PgQuery *q : {module->dm->qSocietes, module->dm->qThirdParty})
        if (q->isActive())
            q->refresh();
    open();
    // Nothing is chosen when the window opens; the lone entries are in place by the time the
    // validation options are reached.
    EXPECT_TRUE(wizard->CBTiers->value().isNull());
    preImport(QStringLiteral("oeuvres.lekestcatalogfilter"), "W;7;Seule\n");
    ASSERT_EQ(wizard->currentPage(), W::pgPreview) << shown().toStdString();
    wizard->BNext->click();
    ASSERT_EQ(wizard->currentPage(), W::pgValidationOptions);
    EXPECT_EQ(wizard->CBSociete->value().toInt(), 7);
    EXPECT_EQ(wizard->CBTiers->value().toInt(), tiers);
    // The page is left without the test having chosen anything, so the automatic choices satisfy
    // the same checks as a user's own.
    wizard->BNext->click();
    EXPECT_EQ(wizard->currentPage(), W::pgMatchingOptions) << shown().toStdString();
}
