// The developer commands of the main window that save the translation and
// language files and complete the translations of the types of rights: the
// saved bytes, a load of what was saved, an independent reading of the files,
// the errors, and the place of the commands in the maintenance menu.
#include "AppFixture.h"
#include "../core/StartFixture.h"

#include "app/Main.h"
#include "core/DataModule.h"
#include "core/Utils.h"
#include "l10n/FileTranslationSource.h"
#include "l10n/LanguageManager.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/Dialogs.h"

#include "TestDatabase.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <QProcess>

#include <memory>

using namespace kest::core;
using kest::app::TFMain;
using kest::test::ConnectedModule;
using kest::test::ProgramFolderCopy;
using kest::test::TestDatabase;
using kest::test::shownDialogs;
using kest::ui::Dialogs;

namespace {

// concat_ws leaves out a NULL argument, so without coalesce a row with no translation would lose
// its last separator: it gives "en|C|null|" here, the same text as for an empty translation.
// idtrad is left out, so rows that were deleted and loaded again under new numbers still compare
// equal.
const QString TranslationRows = QStringLiteral(
    "SELECT string_agg(concat_ws('|', language, context, token, coalesce(translation, '')), E'\\n' "
    "ORDER BY language, context, token) FROM translations");
// Every nullable column goes through coalesce so that a row keeps its six fields. The order by
// idlanguage makes two states of the table comparable even when the server stores their rows in a
// different order.
const QString LanguageRows = QStringLiteral(
    "SELECT string_agg(concat_ws('|', idlanguage, coalesce(code639_1, ''), coalesce(code639_2t, ''), "
    "coalesce(code639_2b, ''), coalesce(name_en, ''), coalesce(codeboem, '')), E'\\n' ORDER BY idlanguage) "
    "FROM languages");

// Members are destroyed in the reverse of their declaration, so the module goes before the
// database it was built on. The window and the folder are released earlier, in TearDown.
class TranslationFilesTest : public kest::test::AppTest
{
protected:
    // DM is the global that the window's commands and the tests both work through, so it is set
    // before the window is built.
    void SetUp() override
    {
        AppTest::SetUp();
        module = std::make_unique<ConnectedModule>(db);
        DM = module->dm.get();
        DeveloperMode = true; // after the module, whose creation reads it again
        folder = std::make_unique<ProgramFolderCopy>();
        window = std::make_unique<TFMain>();
        // Comes last, so that a dialog shown while the window was being built is not counted by a
        // test that expects none.
        Dialogs::resetScript();
    }

    void TearDown() override
    {
        // The window goes first, while the module behind DM is still alive; the module itself
        // stays until the fixture is destroyed.
        window.reset();
        folder.reset();
        AppTest::TearDown();
    }

    // The tests look at files, rows and dialogs right after this call, so they rely on the command
    // having finished when trigger() returns.
    void trigger(const char *name) { window->action(QString::fromLatin1(name))->trigger(); }

    /// Empties the table of translations, gives it the rows and opens the dataset on them.
    void seedTranslations(const QString &values)
    {
        // The rows change through a separate path, db.exec, so the dataset is closed first and
        // opened again afterwards to read the new content. The values are SQL tuples in the order
        // language, context, token, translation; idtrad is left to the server.
        DM->qTranslations->close();
        db.exec("DELETE FROM translations");
        // An empty string leaves the table empty, as an INSERT without tuples would be a syntax
        // error.
        if (!values.isEmpty())
            db.exec("INSERT INTO translations (language, context, token, translation) VALUES " + values);
        DM->qTranslations->open();
    }

    // Opened without QIODevice::Text, so that line ends reach the checks as they are on disk. A
    // file that cannot be opened gives a marker text, which keeps it apart from an empty file.
    QByteArray bytes(const QString &name) const
    {
        QFile f(folder->path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }

    /// The rows of a saved file as python3's csv module reads them (tab delimiter, double-quote
    /// quoting, the encoding its first bytes name), joined as the queries above join them.
    QString pythonRows(const QString &name) const
    {
        // The utf-8-sig codec drops the byte order mark, which would otherwise stick to the first
        // header name. newline='' leaves line ends to the csv module. json.dumps escapes all
        // characters beyond ASCII, so the encoding of the child's output does not matter.
        const char *script = R"(
import csv, json, sys
raw = open(sys.argv[1], 'rb').read()
encoding = 'utf-8-sig' if raw.startswith(b'\xef\xbb\xbf') else 'cp1252'
with open(sys.argv[1], newline='', encoding=encoding) as f:
    rows = list(csv.reader(f, delimiter='\t', quotechar='"'))
print(json.dumps(rows))
)";
        QProcess p;
        p.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(script), folder->path(name)});
        // waitForFinished is also false when python3 cannot be started or takes more than a
        // minute. The error text is returned in place of the rows, so the caller's comparison
        // fails and prints the reason.
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            return "python3 failed: " + QString::fromUtf8(p.readAllStandardError());
        const QJsonArray rows = QJsonDocument::fromJson(p.readAllStandardOutput()).array();
        QStringList lines;
        // Row 0 is the header, which the queries do not return.
        for (qsizetype i = 1; i < rows.size(); ++i) {
            QStringList fields;
            for (const QJsonValue &field : rows.at(i).toArray())
                fields << field.toString();
            lines << fields.join(u'|');
        }
        return lines.join(u'\n');
    }

    TestDatabase db;
    std::unique_ptr<ConnectedModule> module;
    std::unique_ptr<ProgramFolderCopy> folder;
    std::unique_ptr<TFMain> window;
};

// ---------------------------------------------------------------- saving and loading

TEST_F(TranslationFilesTest, SavedTranslationsLoadBackWholeAndReadTheSameElsewhere)
{
    // The field bom holds the mark, if there is one, together with the first header name. The
    // check appends the remaining three names to it, so it covers the whole header line.
    struct Case {
        const char *name;
        QString values;            // rows of the table
        QByteArray bom;            // what the file begins with
        QList<QByteArray> inFile;  // byte sequences the file holds
    };
    // The first case fits windows-1252: é is the byte E9, € is 80, and there is no mark. The
    // second shows the quoting: a tab, a leading quote or a doubled quote puts the field in quotes
    // and doubles those inside, so a""b is written with four quotes in the middle, while say "hi"
    // stays plain. In the third, letters such as ż have no windows-1252 byte, so the whole file
    // becomes UTF-8 behind a mark.
    const QList<Case> cases = {
        {"windows-1252", "('fr', 'C', 'accents', 'été €'), ('en', 'C', 'null', NULL), ('en', 'C', 'spaces', ' x ')",
         "language\t", {"fr\tC\taccents\t\xE9t\xE9 \x80\r\n", "en\tC\tnull\t\r\n", "en\tC\tspaces\t x \r\n"}},
        {"tab and quotes", "('fr', 'C', 'tab', E'a\\tb'), ('fr', 'C', 'lead', '\"q\" end'), "
                           "('fr', 'C', 'inner', 'a\"\"b'), ('fr', 'C', 'plain', 'say \"hi\"')",
         "language\t", {"fr\tC\ttab\t\"a\tb\"\r\n", "fr\tC\tlead\t\"\"\"q\"\" end\"\r\n",
                        "fr\tC\tinner\t\"a\"\"\"\"b\"\r\n", "fr\tC\tplain\tsay \"hi\"\r\n"}},
        {"outside windows-1252", "('lo', 'Statement', 'Total', 'Zażółć gęślą'), ('fr', 'C', 'e', 'é')",
         "\xEF\xBB\xBFlanguage\t", {"lo\tStatement\tTotal\tZa\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85\r\n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Dialogs::resetScript();
        seedTranslations(c.values);
        // Taken before the save, so that it also shows up a save that changes the table.
        const QString before = db.scalar(TranslationRows);
        trigger("aSaveTranslations");
        EXPECT_TRUE(Dialogs::shown().isEmpty()) << shownDialogs();
        // The save is expected to leave the dataset on its last record.
        EXPECT_EQ(DM->qTranslations->recNo(), DM->qTranslations->recordCount());

        const QByteArray file = bytes("translations.csv");
        EXPECT_TRUE(file.startsWith(c.bom + "context\ttoken\ttranslation\r\n")) << file.toStdString();
        EXPECT_TRUE(file.endsWith("\r\n"));
        // Equal counts mean that no line feed stands without its carriage return.
        EXPECT_EQ(file.count('\n'), file.count("\r\n"));
        for (const QByteArray &part : c.inFile)
            EXPECT_TRUE(file.contains(part)) << part.toStdString() << "\n" << file.toStdString();
        // Compares the order as well as the content: the file has to be sorted by language,
        // context and token, as the query is.
        EXPECT_EQ(pythonRows("translations.csv"), before);

        // With the table emptied, the rows found after the load can come from nowhere but the
        // file.
        seedTranslations({});
        DM->LoadTranslations();
        EXPECT_TRUE(Dialogs::shown().isEmpty()) << shownDialogs();
        EXPECT_EQ(db.scalar(TranslationRows), before);
    }
}

// The expected order comes from the server and not from a list in the test, because the places of
// "b", "B" and "_tor_Zed" depend on the database's collation.
TEST_F(TranslationFilesTest, RowsAddedAfterTheOpenAreSavedInTheServersOrder)
{
    seedTranslations("('fr', 'C', 'b', '1'), ('en', 'C', 'b', '2'), ('en', 'C', 'B', '3')");
    // Appended at the dataset's end, each sorts among the others.
    TranslateToken("en", "C", "a");
    TranslateToken("de", "C", "z");
    TranslateToken("en", "C", "_tor_Zed");
    // Context is compared before token, so this row belongs after fr, C, b although its token
    // sorts first.
    TranslateToken("fr", "Ca", "a");
    trigger("aSaveTranslations");
    EXPECT_TRUE(Dialogs::shown().isEmpty()) << shownDialogs();
    EXPECT_EQ(pythonRows("translations.csv"), db.scalar(TranslationRows));
    // Three seeded rows and four added by TranslateToken. Without this count, the comparison above
    // would also hold if no token had been added.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM translations"), "7");
}

TEST_F(TranslationFilesTest, ALineBreakOrAFileThatCannotBeWrittenKeepsTheOldFile)
{
    // Known old contents make it visible whether a refused save touched the file.
    folder->write("translations.csv", "old translations\r\n");
    folder->write("languages.csv", "old languages\r\n");
    // One good row stands beside the bad one: the whole file is refused, not just the row with the
    // break.
    seedTranslations("('fr', 'C', 'ok', 'fine'), ('en', 'Statement', 'two', E'line\\nbreak')");
    // A lone carriage return counts as a line break too.
    db.exec("UPDATE languages SET name_en = E'Two\\rlines' WHERE idlanguage = 2");
    trigger("aSaveTranslations");
    trigger("aSaveLanguages");
    // One message for each command, in the order they ran. Each names its row by key:
    // language:context:token for a translation, idlanguage for a language.
    EXPECT_EQ(Dialogs::shownTexts(),
              QStringList({"La traduction en:Statement:two contient un saut de ligne, que le fichier "
                           "translations.csv ne peut pas garder : le fichier n'a pas été écrit.",
                           "La langue 2 contient un saut de ligne, que le fichier languages.csv ne peut pas "
                           "garder : le fichier n'a pas été écrit."}));
    EXPECT_EQ(bytes("translations.csv"), "old translations\r\n");
    EXPECT_EQ(bytes("languages.csv"), "old languages\r\n");

    // A file that cannot be replaced: its error, and the file as it was.
    seedTranslations("('fr', 'C', 'ok', 'fine')");
    // Removes the line break, so that what stops the next save is the file and not its content.
    db.exec("UPDATE languages SET name_en = 'English' WHERE idlanguage = 2");
    QFile::setPermissions(folder->path("translations.csv"), QFileDevice::ReadOwner | QFileDevice::ReadGroup);
    folder->remove("languages.csv");
    // A directory of that name cannot be opened as a file even by root, so this error is expected
    // whoever runs the test, unlike the one for the read-only file.
    ASSERT_TRUE(QDir().mkdir(folder->path("languages.csv")));
    Dialogs::resetScript();
    trigger("aSaveTranslations");
    trigger("aSaveLanguages");
    ASSERT_FALSE(Dialogs::shown().isEmpty());
    // (A process that may write any file, such as root's, replaces the read-only one.)
    if (!QFileInfo(folder->path("translations.csv")).isWritable()) {
        ASSERT_EQ(Dialogs::shown().size(), 2) << shownDialogs();
        EXPECT_TRUE(Dialogs::shownTexts().first().startsWith(
            "Impossible d'écrire " + folder->path("translations.csv") + " : "))
            << shownDialogs();
        EXPECT_EQ(bytes("translations.csv"), "old translations\r\n");
    } else {
        // Here the translations were written without an error, and the one dialog is about
        // languages.csv.
        ASSERT_EQ(Dialogs::shown().size(), 1) << shownDialogs();
    }
    EXPECT_TRUE(Dialogs::shownTexts().last().startsWith(
        "Impossible d'écrire " + folder->path("languages.csv") + " : "))
        << shownDialogs();
    EXPECT_EQ(Dialogs::shown().last().icon, Dialogs::Icon::Error);
    EXPECT_TRUE(QFileInfo(folder->path("languages.csv")).isDir());

    // A table that cannot be read: its error, and no file of the header alone.
    QDir(folder->path("languages.csv")).removeRecursively();
    // The path is an ordinary writable file again, so nothing but the failed read can keep the old
    // content in place.
    folder->write("languages.csv", "old languages\r\n");
    // The save's query now fails in the server, whose error names the missing table.
    db.exec("ALTER TABLE languages RENAME TO languages_away");
    Dialogs::resetScript();
    trigger("aSaveLanguages");
    ASSERT_EQ(Dialogs::shown().size(), 1) << shownDialogs();
    EXPECT_TRUE(Dialogs::shownTexts().first().contains("languages")) << shownDialogs();
    EXPECT_EQ(bytes("languages.csv"), "old languages\r\n");
}

TEST_F(TranslationFilesTest, LanguagesAreSavedInTheServersOrderAndLoadBack)
{
    db.exec("DELETE FROM languages");
    // The numbers are inserted out of order, so a file sorted by idlanguage would differ from one
    // in the server's order.
    db.exec("INSERT INTO languages (idlanguage, code639_1, code639_2t, code639_2b, name_en, codeboem) VALUES "
            "(30, 'pl', 'pol', 'pol', 'Polish', NULL), (10, 'fr', 'fra', 'fre', 'French', 'FR'), "
            "(20, NULL, 'x', 'y', E'Tab\\there', '\"Q\"'), (7, 'vi', 'vie', 'vie', 'Tiếng Việt', '')");
    // PostgreSQL stores an updated row as a new version, which normally moves row 10 behind the
    // others in a plain SELECT. The file then follows neither the numbers nor the order of
    // insertion.
    db.exec("UPDATE languages SET name_en = 'French (France)' WHERE idlanguage = 10");
    trigger("aSaveLanguages");
    EXPECT_TRUE(Dialogs::shown().isEmpty()) << shownDialogs();
    const QByteArray file = bytes("languages.csv");
    // The mark is there because ế and ệ in "Tiếng Việt" lie outside windows-1252.
    EXPECT_TRUE(file.startsWith("\xEF\xBB\xBFidlanguage\tcode639_1\tcode639_2t\tcode639_2b\tname_en\tcodeboem\r\n"))
        << file.toStdString();
    EXPECT_TRUE(file.contains("\r\n30\tpl\tpol\tpol\tPolish\t\r\n"));
    // The NULL code is an empty field between two tabs, the name is quoted for its tab, and "Q"
    // gets its own quotes doubled inside an outer pair.
    EXPECT_TRUE(file.contains("\r\n20\t\tx\ty\t\"Tab\there\"\t\"\"\"Q\"\"\"\r\n"));
    // The rows in the server's order, as its plain SELECT gives them.
    const QString serverOrder = db.scalar(
        "SELECT string_agg(concat_ws('|', idlanguage, coalesce(code639_1, ''), coalesce(code639_2t, ''), "
        "coalesce(code639_2b, ''), coalesce(name_en, ''), coalesce(codeboem, '')), E'\\n') FROM "
        "(SELECT * FROM languages) l");
    EXPECT_EQ(pythonRows("languages.csv"), serverOrder);

    // This comparison sorts by idlanguage, so it does not depend on where the server stores the
    // loaded rows.
    const QString before = db.scalar(LanguageRows);
    db.exec("DELETE FROM languages");
    DM->LoadLanguages();
    EXPECT_TRUE(Dialogs::shown().isEmpty()) << shownDialogs();
    EXPECT_EQ(db.scalar(LanguageRows), before);
}

// ---------------------------------------------------------------- generation

TEST_F(TranslationFilesTest, TheGenerationAddsSixRowsPerCodeOnce)
{
    db.exec("INSERT INTO typesofrights (idtypeofright, code) VALUES (90, 'ZZ'), (91, '_tor_Spare')");
    // One of the six rows for DEP exists already, with a text the generation would not produce
    // itself.
    seedTranslations("('fr', 'TypeOfRights_Royalties_Long', 'DEP', 'Gardé')");
    trigger("aGenNewTranslations");
    EXPECT_TRUE(Dialogs::shown().isEmpty()) << shownDialogs();
    // 24 times 6 is 144, so 143 rows were added beside the seeded one.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM translations"), "144"); // 24 codes, the DEP row kept
    // The six are three languages by two contexts; right(context, 5) cuts the contexts to "Short"
    // and "_Long". Sorting by idtrad shows the order of insertion: en and fr for both contexts,
    // then lo.
    EXPECT_EQ(db.scalar("SELECT string_agg(language || ':' || right(context, 5) || '=' || translation, ',' "
                        "ORDER BY idtrad) FROM translations WHERE token = 'ZZ'"),
              "en:Short=ZZ,fr:Short=ZZ,en:_Long=ZZ,fr:_Long=ZZ,lo:Short=ZZ,lo:_Long=ZZ");
    // The text is the code without its "_tor_" prefix. DISTINCT folds the rows into one value, so
    // a single differing row would show.
    EXPECT_EQ(db.scalar("SELECT string_agg(DISTINCT translation, ',') FROM translations WHERE token = '_tor_Spare'"),
              "Spare");
    EXPECT_EQ(db.scalar("SELECT translation FROM translations WHERE token = 'DEP' AND language = 'fr' "
                        "AND context = 'TypeOfRights_Royalties_Long'"),
              "Gardé");
    // The open dataset has to hold the new rows as well, not just the table.
    EXPECT_EQ(DM->qTranslations->recordCount(), 144);

    // The highest idtrad reveals rows that were deleted and inserted again, which the count alone
    // would miss.
    const QString max = db.scalar("SELECT max(idtrad) FROM translations");
    trigger("aGenNewTranslations");
    EXPECT_TRUE(Dialogs::shown().isEmpty()) << shownDialogs();
    EXPECT_EQ(db.scalar("SELECT count(*) || ' ' || max(idtrad) FROM translations"), "144 " + max);
}

TEST_F(TranslationFilesTest, ARefusedRowEndsTheGenerationAndKeepsTheRowsBeforeIt)
{
    db.exec("INSERT INTO typesofrights (idtypeofright, code) VALUES (90, 'BAD')");
    // Lets the en and fr rows of BAD through and refuses both lo rows, which come last among its
    // six.
    db.exec("ALTER TABLE translations ADD CONSTRAINT no_bad_lo CHECK (token <> 'BAD' OR language <> 'lo')");
    seedTranslations({});
    trigger("aGenNewTranslations");
    // A single dialog shows that the run stopped at the first refusal, since lo with the long
    // context would have been refused too.
    ASSERT_EQ(Dialogs::shown().size(), 1) << shownDialogs();
    EXPECT_TRUE(Dialogs::shownTexts().first().startsWith(
        "Erreur pendant l'enregistrement de la traduction de lo:TypeOfRights_Royalties_Short:BAD : "))
        << shownDialogs();
    // The four rows inserted before the refusal remain, so the generation is not undone as one
    // transaction.
    EXPECT_EQ(db.scalar("SELECT string_agg(language || right(context, 5), ',' ORDER BY idtrad) FROM translations "
                        "WHERE token = 'BAD'"),
              "enShort,frShort,en_Long,fr_Long");
}

// ---------------------------------------------------------------- the menu

TEST_F(TranslationFilesTest, TheThreeCommandsOpenTheMaintenanceMenuInEitherLanguage)
{
    auto &languages = kest::l10n::LanguageManager::instance();
    languages.setSource(std::make_shared<kest::l10n::FileTranslationSource>(
        QDir(kest::test::programFolder()).filePath(QStringLiteral("lang"))));
    window->show();
    Dialogs::resetScript();
    const QList<QAction *> items = window->BVorelMenu->actions();
    // Guards the items.at() calls below, which need at least three entries.
    ASSERT_GE(items.size(), 4);
    QStringList names;
    for (QAction *a : items.mid(0, 4))
        names << a->objectName();
    // Object names do not change with the language. bBulkImport in fourth place shows that the
    // three commands stand at the very top, ahead of it.
    EXPECT_EQ(names, QStringList({"aGenNewTranslations", "aSaveTranslations", "aSaveLanguages", "bBulkImport"}));
    const QStringList french = {"Générer les traductions manquantes", "Enregistrer translations.csv",
                                "Enregistrer le fichier des langues"};
    const QStringList english = {"Generate missing translations", "Save translations.csv",
                                 "Save the languages file"};
    // The language changes while the window exists, so its captions must follow each switch, first
    // to English and then to French.
    for (const auto &[language, captions] : {std::pair{"en", english}, std::pair{"fr", french}}) {
        SCOPED_TRACE(language);
        ASSERT_TRUE(languages.setLanguage(QLatin1String(language)));
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(items.at(i)->text(), captions.at(i));
            EXPECT_TRUE(items.at(i)->isEnabled());
            EXPECT_TRUE(items.at(i)->isVisible());
        }
    }
    // Visible items are of no use if the menu that holds them is hidden, so its own entry is
    // checked too.
    EXPECT_TRUE(window->BVorelMenu->menuAction()->isVisible());
}

} // namespace
