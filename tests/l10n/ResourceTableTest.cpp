// The resource strings against the shipped English file: texts of the import
// engine and of the catalogue exports, keys renamed to the table's, and the
// translation editor that Alt+T opens over the active window.

#include "../app/AppFixture.h"
#include "app/Main.h"
#include "core/LangConsts.h"
#include "exporting/model/AbstractExporter.h"
#include "importengine/zelImporter.h"
#include "l10n/FileTranslationSource.h"
#include "l10n/LanguageManager.h"
#include "l10n/TranslationEditor.h"
#include "TestDatabase.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace kest::l10n;

namespace {

QString shippedFolder()
{
    return QDir(kest::test::programFolder()).filePath(QStringLiteral("lang"));
}

/// The message of the import engine for a workbook no reader can open.
QString unreadableWorkbookMessage(const QString &folder)
{
    // The file has an Excel name but plain text inside, so the importer finds it and fails on its
    // content. Both calls in one test use the same path: opening with WriteOnly empties the file
    // first, so the second call starts from the same bytes as the first.
    const QString path = QDir(folder).filePath(QStringLiteral("broken.xls"));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("this is no workbook");
    // Closed before the import, so that the text is on disk and no longer sits in the buffer of f
    // when the importer reads it.
    f.close();
    kest::importengine::TImporter imp;
    imp.FileType = kest::importengine::ftExcel;
    imp.Engine = kest::importengine::eeAuto;
    try {
        imp.OpenInputFile(path);
    } catch (const kest::importengine::EImporterException &e) {
        return e.message();
    }
    // A marker instead of an empty string: it has no line break, so a caller that splits it gets
    // one line where it wants two, and the first such check prints the marker.
    return QStringLiteral("<no exception>");
}

// Ties the core's resource strings to the LanguageManager for one test and collects what the
// language files report. The manager is one instance for the whole program, so a test has to give
// it back unloaded.
class ResourceTableTest : public kest::test::AppTest
{
protected:
    // The lookup holds no text of its own. It asks the manager when it is called, so it can be set
    // before a language is loaded and still answers after a later switch.
    void SetUp() override
    {
        AppTest::SetUp();
        kest::core::SetLanguageTextLookup([](const QString &key, const QString &defaultText) {
            return LanguageManager::instance().resourceString(key, defaultText);
        });
    }
    // The strings and the manager are put back before the application fixture goes down. Without
    // this the next test would start in the language of this one, and the check for isLoaded() at
    // the start of the workbook test would fail.
    void TearDown() override
    {
        kest::core::ResetResourceStrings();
        LanguageManager::instance().resetForTests();
        AppTest::TearDown();
    }
    /// Switches to the language files of folder.
    void useFolder(const QString &folder, const QString &code)
    {
        auto source = std::make_shared<FileTranslationSource>(folder);
        // Set before the source goes to the manager, so that faults found while the language loads
        // are collected too. The reporter writes through this, hence into the list of the running
        // test.
        source->setProblemReporter([this](const QList<LanguageFileProblem> &p) { problems += p; });
        LanguageManager::instance().setSource(source);
        // A failed ASSERT_TRUE leaves only this helper: the test is marked as failed, but its next
        // lines still run.
        ASSERT_TRUE(LanguageManager::instance().setLanguage(code));
    }
    // Adds up over the calls of useFolder and is not emptied between them. An empty list after a
    // second call therefore speaks for both loads.
    QList<LanguageFileProblem> problems;
};

} // namespace

// The same failure is provoked twice, first with the default text in the code, then with the text
// of the English file. Both must split into exactly two lines, so the line break has to survive
// the way through the language file.
TEST_F(ResourceTableTest, TheImportEnginesWorkbookMessageHasTwoLinesAndFollowsTheLanguage)
{
    // With a language already loaded, the first half would test the file's text and not the
    // default one.
    ASSERT_FALSE(LanguageManager::instance().isLoaded());
    const QStringList lines = unreadableWorkbookMessage(tempDir.path()).split(u'\n');
    ASSERT_EQ(lines.size(), 2) << lines.join(u'|').toStdString();
    EXPECT_TRUE(lines[0].startsWith("XLS readfile : no filter suitable : cx=")) << lines[0].toStdString();
    EXPECT_EQ(lines[1], "Try opening the file in Excel and save it from there");

    useFolder(shippedFolder(), QStringLiteral("en"));
    EXPECT_TRUE(problems.isEmpty());
    const QStringList english = unreadableWorkbookMessage(tempDir.path()).split(u'\n');
    ASSERT_EQ(english.size(), 2);
    EXPECT_TRUE(english[0].startsWith("XLS readfile : no filter suitable : cx=")) << english[0].toStdString();
}

// A rename is complete only if both halves hold: the new key gives the English text, and the old
// key is no longer in the file.
TEST_F(ResourceTableTest, RenamedKeysAreFoundInEnglishUnderTheTablesKeyAndTheOldOnesAreGone)
{
    useFolder(shippedFolder(), QStringLiteral("en"));
    auto &lm = LanguageManager::instance();
    // One row per old key and its successor. Either side may repeat: two old Ask_OpenGroup keys
    // end in one entry, while the old Caption_Cleanup is split into a title and a text.
    struct Renamed {
        const char *key;
        const char *old;
        const char *english;
    };
    for (const Renamed &r :
         {Renamed{"@DataModule.Err_ConditionNameCantBeEmpty", "@DataModule.Msg_ConditionNameEmpty",
                  "The condition name cannot be empty"},
          Renamed{"@FicheOeuvre.Ask_SaveModificationsToThisWork", "@FicheOeuvre.Ask_SaveChanges",
                  "Save the changes made to this work?"},
          Renamed{"@frameFicheOeuvreCopyright11.Ask_SaveCopyrightEdits",
                  "@frameFicheOeuvreCopyright11.Ask_SaveChanges", "Save the changes made to the copyright?"},
          Renamed{"@Agreement.AskSaveEditAgreement", "@Agreement.Ask_SaveAgreement",
                  "Save the changes made to this agreement?"},
          // three frames' messages that are the workshop's one message
          Renamed{"@Atelier2.Msg_LinesModified", "@frameAtelierActionSurActeurs.Log_RowsChanged", "  Rows changed: %d"},
          Renamed{"@GlobalResourceStrings.wss_PendingImport", "@frameAtelierActionsSurOeuvres.Status_IMPORT",
                  "Pending import"},
          Renamed{"@AskDeleteImport.Msg_Caption", "@ListeImports.Msg_AskDeleteImport",
                  "You are about to delete import no. %d: %s"},
          Renamed{"@lib_catalogexports.Ask_FileAlreadyExistsOverwrite", "@ExportCatalogueV3.Msg_FileExists",
                  "The file %s already exists, overwrite it?"},
          // a hint read as a window text, and messages read under their window's keys
          Renamed{"@Atelier2.hint_ViewContract", "FAtelierCatalogue.cbContrat_0.Hint", "See the agreement"},
          Renamed{"@Atelier2.str_TempGroup", "@Atelier2.Caption_TemporaryGroup", "Temporary group"},
          Renamed{"@GlobalResourceStrings.Ask_OpenGroup", "@ListeGroupesOeuvres.Ask_OpenGroup",
                  "Do you want to open its record?"},
          Renamed{"@GlobalResourceStrings.Ask_OpenGroup", "@ListeAD.Ask_OpenGroup", "Do you want to open its record?"},
          Renamed{"@zelQueryEditor.ask_PleaseProvideParameters", "@ParamsDialog.Title_Params", "Enter the parameters..."},
          // the clean-up's title and text, each under its own entry
          Renamed{"@ListeImports.Msg_Cleanup", "@ListeImports.Caption_Cleanup", "Clean-up"},
          Renamed{"@ListeImports.Msg_CleanupComplete", "@ListeImports.Caption_Cleanup",
                  "The list of imports has been cleaned up"}}) {
        // The default "?" matches none of the English texts, so a missing key shows up as a
        // difference and cannot pass by its default.
        EXPECT_EQ(lm.langText(QString::fromLatin1(r.key), QStringLiteral("?")), QString::fromUtf8(r.english)) << r.key;
        EXPECT_FALSE(lm.hasText(QString::fromLatin1(r.old))) << r.old;
    }
    // The core table reads the renamed key: its text is English after the pass.
    kest::core::TranslateResourceStrings();
    // The default handed in is French. If the key were not found, the French text would come back
    // and differ from the English one expected here.
    EXPECT_EQ(LangText(QStringLiteral("@zelPgConnect.title_UnlockPrivateKey"), QStringLiteral("Déchiffrer votre clé privée")),
              "Unlock your private key");
}

// The first two sets are registered before a language is loaded and not again after the switch, so
// a code already registered has to follow the language. Code 202 goes from French to English and
// back; code 403 is asked in English and still answers in French.
TEST_F(ResourceTableTest, TheCwrChecksFollowTheLanguageAndTheIswcMessageStaysFrench)
{
    kest::exporting::RegisterCwrReportClasses();
    kest::exporting::RegisterIswcReportClasses();
    EXPECT_EQ(kest::exporting::ReportClassMessage(202), "Le titre est vide");
    useFolder(shippedFolder(), QStringLiteral("en"));
    EXPECT_EQ(kest::exporting::ReportClassMessage(202), "The title is empty");
    EXPECT_EQ(kest::exporting::ReportClassMessage(403), QString::fromUtf8("L'œuvre a déjà un code ISWC"));
    // the export window's checks are table messages too
    kest::exporting::RegisterExportWindowReportClasses();
    // This set is registered while English is current, the other order from the two sets above.
    EXPECT_EQ(kest::exporting::ReportClassMessage(2), "No creator is controlled");
    ASSERT_TRUE(LanguageManager::instance().setLanguage(QStringLiteral("fr")));
    EXPECT_EQ(kest::exporting::ReportClassMessage(202), "Le titre est vide");
}

// Follows one edit all the way: from the editor's table to the open window, to the file, and from
// the file into a new window.
TEST_F(ResourceTableTest, AltTEditsTheActiveWindowsTextsAndTheEditSurvivesARestart)
{
    // The editor's changes are written to the language file, so the test works on a copy and
    // leaves the shipped one as it is.
    QTemporaryDir lang;
    ASSERT_TRUE(QFile::copy(QDir(shippedFolder()).filePath("en.txt"), QDir(lang.path()).filePath("en.txt")));
    // QFile::copy takes the permissions over as well. A read-only shipped file would give a
    // read-only copy, and the edits could not be stored.
    QFile::setPermissions(QDir(lang.path()).filePath("en.txt"), QFile::ReadOwner | QFile::WriteOwner);
    useFolder(lang.path(), QStringLiteral("en"));

    auto window = std::make_unique<kest::app::TFMain>();
    window->show();
    window->activateWindow();
    // activateWindow() only asks the window system. Alt+T works on the active window, so the key
    // must wait until the activation has arrived.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QAction *works = window->action(QStringLiteral("aListWorks"));
    ASSERT_EQ(works->text(), "Works");

    QTest::keyClick(window.get(), Qt::Key_T, Qt::AltModifier);
    TranslationEditor *editor = window->findChild<TranslationEditor *>();
    ASSERT_NE(editor, nullptr) << "Alt+T opens the editor over the active window";
    EXPECT_EQ(editor->editedWindow(), window.get());
    QTableWidget *table = editor->table();
    // Looked up by key, since the row depends on the other texts listed. A row that is not found
    // stays -1 and stops the test before item() is used with it.
    int row = -1;
    for (int r = 0; r < table->rowCount(); ++r)
        if (table->item(r, TranslationEditor::KeyColumn)->text() == "TFMain.aListWorks.Caption")
            row = r;
    ASSERT_GE(row, 0) << "the window's own texts are listed";
    EXPECT_EQ(table->item(row, TranslationEditor::FrenchColumn)->text(), QString::fromUtf8("Œuvres"));
    EXPECT_EQ(table->item(row, TranslationEditor::TextColumn)->text(), "Works");
    EXPECT_FALSE(table->item(row, TranslationEditor::FrenchColumn)->flags() & Qt::ItemIsEditable);

    // A new text, and a key the file did not have.
    table->item(row, TranslationEditor::TextColumn)->setText("Musical works");
    // The action is the one fetched before the edit, so the open window itself has taken the new
    // text.
    EXPECT_EQ(works->text(), "Musical works") << "used at once";
    EXPECT_EQ(table->item(row, TranslationEditor::TextColumn)->text(), "Musical works");
    QString error;
    // The text holds a line break, which the file must store so that the parser gives back the
    // same two lines.
    ASSERT_TRUE(LanguageManager::instance().setCurrentText(QStringLiteral("@Edited.Str_New"),
                                                           QStringLiteral("two\nlines"), error));

    // Escape closes the editor.
    QPointer<TranslationEditor> guard(editor);
    // The editor is deleted through a deferred event, which has to be sent by hand here because no
    // event loop runs. After that editor and table must not be used; only the guard can tell that
    // the object is gone.
    QTest::keyClick(editor, Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());

    // The file the loader reads holds the edits, and nothing in it is faulty.
    QFile f(QDir(lang.path()).filePath("en.txt"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const LanguageFileContents c = ParseLanguageFile(f.readAll(), f.fileName());
    EXPECT_TRUE(c.problems.isEmpty());
    EXPECT_EQ(c.texts.value("TFMain.aListWorks.Caption"), "Musical works");
    EXPECT_EQ(c.texts.value("@Edited.Str_New"), "two\nlines");
    // Catches a save that writes just the edited entries and drops the others.
    EXPECT_GT(c.texts.size(), 3000) << "the other entries stay";

    // As at the next start: a fresh source of the same folder.
    window.reset();
    // With the manager reset and a new source, the edited text can only come from the file on
    // disk.
    LanguageManager::instance().resetForTests();
    useFolder(lang.path(), QStringLiteral("en"));
    EXPECT_TRUE(problems.isEmpty());
    auto again = std::make_unique<kest::app::TFMain>();
    EXPECT_EQ(again->action(QStringLiteral("aListWorks"))->text(), "Musical works");
}
