// The language files: their format, the faults a hand-edited file can hold,
// the source that reads them, and the English file shipped with the program
// driving the main window through a switch to English and back.
#include "../app/AppFixture.h"

#include "app/Main.h"
#include "core/LangConsts.h"
#include "l10n/FileTranslationSource.h"
#include "l10n/LanguageManager.h"
#include "platform/ui/Ribbon.h"

#include "TestDatabase.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace kest::l10n;

namespace {

// A resource string of a core unit under a key the shipped file translates.
kest::core::ResourceString connecting("@DataModule.Msg_ConnectingToServer", "Connexion au serveur");

// Gives each problem as its line number, a space and its message, with a bar between problems, so
// a whole list can be compared with one expected string and shown when a check fails. An empty
// list gives an empty string.
QString problemLines(const QList<LanguageFileProblem> &problems)
{
    QStringList out;
    for (const LanguageFileProblem &p : problems)
        out.append(QString::number(p.line) + u' ' + p.message);
    return out.join(u'|');
}

// A failed ASSERT returns only from the function it stands in, which must therefore be void; the
// calling test goes on without the file. An existing file is overwritten, and the data is flushed
// when f goes out of scope.
void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// The manager is a single instance that outlives each test, so it is reset on both sides: a source
// or language set in one test must not reach the next.
class LanguageFileTest : public ::testing::Test
{
protected:
    void SetUp() override { LanguageManager::instance().resetForTests(); }
    void TearDown() override { LanguageManager::instance().resetForTests(); }
};

TEST_F(LanguageFileTest, EntriesEscapesCommentsAndLineEndings)
{
    // In these literals "\n" ends a line of the file, while "\\n" puts a backslash and an n into
    // it, which the parser must turn into a line break. The data opens with a UTF-8 byte order
    // mark: left in place, it would hide the "#" and the first line would count as one without a
    // tab.
    const QByteArray data = "\xEF\xBB\xBF# a comment\n"
                            "\n"
                            "   # an indented comment\n"
                            "TFMain.aListWorks.Caption\tWorks\r\n"
                            "@Main.Ask\tFirst line\\nsecond\\tcolumn \\\\ back\n"
                            "  @Main.Spaces \t  kept at both ends  \n"
                            "@Main.Empty\t\n"
                            "@Main.Tabs\ta\tb\n"
                            "@Main.Accents\tÉlan & œuvre %s %d\n";
    const LanguageFileContents c = ParseLanguageFile(data, QStringLiteral("en.txt"));
    EXPECT_TRUE(c.problems.isEmpty()) << problemLines(c.problems).toStdString();
    // Nine lines, of which two are comments and one is blank, leave six entries.
    EXPECT_EQ(c.texts.size(), 6);
    // This line ends in "\r\n"; the carriage return must not stay at the end of the text.
    EXPECT_EQ(c.texts.value("TFMain.aListWorks.Caption"), "Works");
    EXPECT_EQ(c.texts.value("@Main.Ask"), "First line\nsecond\tcolumn \\ back");
    // Blanks around the key are dropped, but those of the text are kept, since a caption may need
    // them.
    EXPECT_EQ(c.texts.value("@Main.Spaces"), "  kept at both ends  ");
    // An empty text is a valid entry. value() gives an empty string for a missing key too, so only
    // contains() tells the two apart.
    EXPECT_TRUE(c.texts.contains("@Main.Empty"));
    EXPECT_EQ(c.texts.value("@Main.Empty"), "");
    // Only the first tab separates: the others belong to the text.
    EXPECT_EQ(c.texts.value("@Main.Tabs"), "a\tb");
    EXPECT_EQ(c.texts.value("@Main.Accents"), "Élan & œuvre %s %d");
}

TEST_F(LanguageFileTest, EachFaultyLineIsReportedWithItsNumberAndTheOthersStay)
{
    // Six of the eight lines are faulty, each in its own way, between two good ones that show
    // parsing goes on to the end. In the seventh, 0xC3 opens a two-byte UTF-8 sequence that 0x28
    // cannot complete.
    const QByteArray data = "@A.One\tone\n"
                            "a line without a tab\n"
                            "\tno key\n"
                            "@A.Two\tbad \\q escape\n"
                            "@A.Three\ttrailing backslash \\\n"
                            "@a.ONE\tthe same key in another case\n"
                            "@A.Bytes\t\xC3\x28 not UTF-8\n"
                            "@A.Four\tfour\n";
    const LanguageFileContents c = ParseLanguageFile(data, QStringLiteral("/x/lang/en.txt"));
    EXPECT_EQ(c.texts.size(), 2);
    EXPECT_EQ(c.texts.value("@A.One"), "one"); // the first definition wins
    EXPECT_EQ(c.texts.value("@A.Four"), "four");
    EXPECT_EQ(problemLines(c.problems).toStdString(),
              "2 pas de tabulation entre la clé et le texte"
              "|3 la clé est vide"
              "|4 séquence d'échappement inconnue : \\q"
              "|5 séquence d'échappement inconnue : \\"
              "|6 la clé @a.ONE est déjà définie ligne 1 ; cette ligne est ignorée"
              "|7 la ligne n'est pas du texte UTF-8");
    // first() must not be called on an empty list, so the test stops here if there is none.
    ASSERT_FALSE(c.problems.isEmpty());
    EXPECT_EQ(c.problems.first().text(), "/x/lang/en.txt, ligne 2 : pas de tabulation entre la clé et le texte");
}

TEST_F(LanguageFileTest, EscapingWritesWhatParsingReads)
{
    // The round trip is exact but for "\r\n", which comes back as "\n". The backslash followed by
    // n must return as those two characters, not as a line break, so escaping has to double each
    // backslash, the last one included.
    const QString text = QStringLiteral("a\r\nb\nc\td \\n e\\");
    const QByteArray line = "@K.X\t" + EscapeLanguageFileText(text).toUtf8() + '\n';
    const LanguageFileContents c = ParseLanguageFile(line, QStringLiteral("t"));
    ASSERT_TRUE(c.problems.isEmpty());
    EXPECT_EQ(c.texts.value("@K.X"), "a\nb\nc\td \\n e\\");
}

TEST_F(LanguageFileTest, TheSourceKnowsFrenchAlwaysAndOtherLanguagesByTheirFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The second line has no tab, so loading must report one problem and still keep the entries on
    // either side of it.
    writeFile(dir.filePath("en.txt"), "@Unit.Hello\tHello\nbroken line\nTFMain.rtMain.Caption\tMain functions\n");
    writeFile(dir.filePath("secret.txt"), "@Unit.Hello\tleaked\n");
    auto source = std::make_shared<FileTranslationSource>(dir.path());
    QList<LanguageFileProblem> reported;
    // The reporter fills a local list by reference, while the manager may hold the source until
    // TearDown: nothing may load through it once the test body has ended.
    source->setProblemReporter([&](const QList<LanguageFileProblem> &p) { reported += p; });

    // The folder has no fr.txt, yet French loads: no texts of its own, but flagged to be completed
    // by those in the code. German, just as absent, gives no value.
    const auto fr = source->load(QStringLiteral("fr"));
    ASSERT_TRUE(fr.has_value());
    EXPECT_TRUE(fr->completedByProgramTexts);
    EXPECT_TRUE(fr->texts.isEmpty());
    EXPECT_FALSE(source->load(QStringLiteral("de")).has_value());
    // A code is never a path: nothing outside the folder is read.
    for (const char *code : {"../en", "sub/en", "", "en.txt", "..\\secret"})
        EXPECT_FALSE(source->load(QString::fromUtf8(code)).has_value()) << code;
    // A missing file or a refused code is answered by an empty result alone; the reporter is for
    // faulty lines.
    EXPECT_TRUE(reported.isEmpty());

    LanguageManager &lm = LanguageManager::instance();
    lm.setSource(source);
    // With a source set but no language chosen yet, the default passed in the call is what comes
    // back.
    EXPECT_EQ(LangText("@unit.HELLO", "Bonjour"), "Bonjour");
    ASSERT_TRUE(lm.setLanguage(QStringLiteral("en")));
    EXPECT_EQ(LangText("@unit.HELLO", "Bonjour"), "Hello");
    EXPECT_EQ(FormText("tfmain", "RTMAIN", "caption", "Fonctions principales"), "Main functions");
    ASSERT_EQ(reported.size(), 1);
    EXPECT_EQ(reported.first().file, QDir(dir.path()).filePath("en.txt"));
    EXPECT_EQ(reported.first().line, 2);
    EXPECT_EQ(source->problems().size(), 1);

    // Back to French with no French file: the program's own texts.
    ASSERT_TRUE(lm.setLanguage(QStringLiteral("fr")));
    EXPECT_EQ(LangText("@Unit.Hello", "Bonjour"), "Bonjour");
    EXPECT_FALSE(lm.setLanguage(QStringLiteral("de")));
    EXPECT_EQ(lm.languageCode(), "fr");
}

// ---------------------------------------------------------------- the shipped file

QString shippedFolder()
{
    return QDir(kest::test::programFolder()).filePath(QStringLiteral("lang"));
}

TEST_F(LanguageFileTest, TheShippedEnglishFileParsesCleanly)
{
    QFile f(QDir(shippedFolder()).filePath("en.txt"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << f.fileName().toStdString();
    const LanguageFileContents c = ParseLanguageFile(f.readAll(), f.fileName());
    EXPECT_TRUE(c.problems.isEmpty()) << problemLines(c.problems).toStdString();
    // An empty file would parse without a problem and pass the loop below without a single check,
    // so a minimum count is required.
    EXPECT_GT(c.texts.size(), 200);
    // The parser accepts an empty text, but in the shipped file it would leave a caption blank.
    for (auto it = c.texts.cbegin(); it != c.texts.cend(); ++it)
        EXPECT_FALSE(it.value().trimmed().isEmpty()) << it.key().toStdString();
}

// Runs the real main window on the shipped file. Texts reach it by two ways, both set up here: the
// manager's source, and the lookup through which the core's resource strings ask the manager.
class ShippedEnglishTest : public kest::test::AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        auto source = std::make_shared<FileTranslationSource>(shippedFolder());
        source->setProblemReporter([this](const QList<LanguageFileProblem> &p) { problems += p; });
        LanguageManager::instance().setSource(source);
        // As the program block does.
        kest::core::SetLanguageTextLookup([](const QString &key, const QString &defaultText) {
            return LanguageManager::instance().resourceString(key, defaultText);
        });
    }
    void TearDown() override
    {
        kest::core::ResetResourceStrings();
        AppTest::TearDown();
    }
    // Gathers the faults reported while the shipped file loads; the test expects it to stay empty.
    QList<LanguageFileProblem> problems;
};

TEST_F(ShippedEnglishTest, TheMainWindowSwitchesToEnglishAndBack)
{
    auto window = std::make_unique<kest::app::TFMain>();
    window->show();
    auto caption = [&](const char *name) { return window->action(QString::fromLatin1(name))->text(); };
    auto tab = [&](const char *name) { return window->dxRibbon1->tabCaption(QString::fromLatin1(name)); };
    auto group = [&](const char *tabName, const char *name) {
        return window->dxRibbon1->tab(QString::fromLatin1(tabName))->group(QString::fromLatin1(name))->caption();
    };
    // The French captions are checked first, so that the English ones below prove a change.
    EXPECT_EQ(tab("rtMain"), "Fonctions principales");
    EXPECT_EQ(caption("aListWorks"), "Œuvres");

    // The switch goes through the window's own command rather than setLanguage, so the command is
    // tested as well.
    window->action(QStringLiteral("aSwitchLanguageToEnglish"))->trigger();
    EXPECT_TRUE(problems.isEmpty());
    struct Expected {
        const char *action;
        const char *text;
    };
    for (const Expected &e : {Expected{"aListWorks", "Works"}, Expected{"aListeAD", "Actors"},
                              Expected{"aImportDroits", "Rights import"}, Expected{"aQuitter", "&Quit"},
                              Expected{"aImprimerDecomptes", "Royalty statements"},
                              Expected{"WindowTileVertical1", "Tile &vertically"},
                              Expected{"aSwitchLanguageToFrench", "Basculer en français"}})
        EXPECT_EQ(caption(e.action), e.text) << e.action;
    EXPECT_EQ(window->action(QStringLiteral("aListWorks"))->toolTip(), "List of works");
    EXPECT_EQ(tab("rtMain"), "Main functions");
    EXPECT_EQ(tab("rtRoyalties"), "Royalties && statements"); // the tab bar reads "&" as a mnemonic
    EXPECT_EQ(group("rtMain", "barBaseDeDonnees"), "Database");
    EXPECT_EQ(window->statusTexts().at(0), "All constraints are validated"); // no update check made
    EXPECT_TRUE(window->statusTexts().last().startsWith("Your database is missing a unique identifier. Please ask "))
        << window->statusTexts().last().toStdString();
    // This object was built before main ran, with no source set, so its text must follow the
    // language at the time it is read.
    EXPECT_EQ(connecting.text(), "Connecting to the server");
    EXPECT_EQ(LangText("@Dialogs.Str_Cancel", "Annuler"), "Cancel");

    // Going back must restore what was seen before the switch; a text that follows only the first
    // change would still be in English here.
    window->action(QStringLiteral("aSwitchLanguageToFrench"))->trigger();
    EXPECT_EQ(caption("aListWorks"), "Œuvres");
    EXPECT_EQ(caption("aQuitter"), "&Quitter");
    EXPECT_EQ(window->action(QStringLiteral("aListWorks"))->toolTip(), "Liste des œuvres");
    EXPECT_EQ(tab("rtMain"), "Fonctions principales");
    EXPECT_EQ(group("rtMain", "barBaseDeDonnees"), "Base de données");
    EXPECT_EQ(window->statusTexts().at(0), "Toutes les contraintes sont validées");
    EXPECT_TRUE(window->statusTexts().last().startsWith(
        QString::fromUtf8("Cette base de données n'a pas encore d'identifiant unique : demandez-le à ")))
        << window->statusTexts().last().toStdString();
    EXPECT_EQ(connecting.text(), "Connexion au serveur");
    EXPECT_EQ(LangText("@Dialogs.Str_Cancel", "Annuler"), "Annuler");
}

} // namespace
