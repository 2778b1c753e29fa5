// The bulk importer through the main window's command on PostgreSQL: text
// files and a workbook written by the test, read into the preview and imported;
// each case checked on the imports row and the bulkdata rows it leaves, every
// data read back as JSON by the server.

#include "../app/AppFixture.h"

#include "app/Main.h"
#include "core/DataModule.h"
#include "importing/zelBulkImporter.h"
#include "platform/db/PgQuery.h"
#include "platform/sheet/WorkbookWriter.h"
#include "platform/ui/BandedGrid.h"
#include "platform/ui/Dialogs.h"

#include "TestDatabase.h"

#include <QComboBox>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>

#include <functional>
#include <memory>

using kest::importing::TFBulkImporter;
using kest::ui::Dialogs;

namespace {

// Drives the bulk-import window without a user: a step function is installed as the window's modal
// runner, the main window's command is pressed, and the steps fill in the controls, load the
// preview and import. The result is then read back from the server as "rownumber data" strings and
// compared as text, so key order and repeated keys count too. The database, the connected module
// and the main window are built in that order for each test, because the window works through the
// global data module. Dialog texts gather in one static list, so a test resets it before checking
// a further run's messages.
struct Settings {
    const char *type = "CSV";
    // Line number of the header counted from 1; "0" means the file has no header, so every line is
    // data and the keys are empty.
    const char *header = "1";
    const char *maximum = "300";
    // Empty leaves the importer to find the delimiter; a code such as "$09" stands for a tab.
    const char *delimiter = "";
    bool unquote = false;
};

class BulkImporterTest : public kest::test::AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        ASSERT_TRUE(files.isValid());
        db = std::make_unique<kest::test::TestDatabase>();
        module = std::make_unique<kest::test::ConnectedModule>(*db);
        // A plain pointer to what module owns; it has to be set before the configuration is opened
        // and the main window is built.
        kest::core::DM = module->dm.get();
        kest::core::DM->fCfg->open();
        window = std::make_unique<kest::app::TFMain>();
        Dialogs::resetScript();
    }

    // Takes things down in the reverse order of SetUp: the window goes while the global data
    // module is still set, the pointer is cleared before its owner is destroyed, and the
    // connection ends before its database.
    void TearDown() override
    {
        TFBulkImporter::modalRunner() = {};
        window.reset();
        kest::core::DM = nullptr;
        module.reset();
        db.reset();
        AppTest::TearDown();
    }

    // Opening for writing truncates, so a test can reuse one name for several contents. The bytes
    // reach the disk when f is destroyed on return, before the importer opens the path.
    QString file(const QString &name, const QByteArray &bytes) const
    {
        const QString path = files.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    /// One bulk-import window from the main window's command; steps drive it.
    void run(const std::function<void(TFBulkImporter &)> &steps)
    {
        // The runner is cleared again after the click because steps usually capture the caller's
        // locals by reference.
        TFBulkImporter::modalRunner() = steps;
        window->bBulkImportClick();
        TFBulkImporter::modalRunner() = {};
    }

    static void set(TFBulkImporter &w, const QString &path, const Settings &s)
    {
        w.EFilename->setText(path);
        // Set after the path, since the type can follow the file's extension; this way the type
        // asked for wins.
        w.EType->setCurrentText(QLatin1String(s.type));
        w.EHeaderH->setText(QLatin1String(s.header));
        w.EMaxLine->setText(QLatin1String(s.maximum));
        w.EDelim->setText(QLatin1String(s.delimiter));
        w.cbUnQuote->setChecked(s.unquote);
    }

    /// Loads and imports a file; returns the lines of the run's bulkdata, "rownumber data".
    QStringList import(const QString &path, const Settings &s, bool unique = false)
    {
        run([&](TFBulkImporter &w) {
            set(w, path, s);
            w.LoadPreview();
            if (unique)
                w.bMakeHeadersUniqueClick();
            w.bImportClick();
        });
        // If the run was refused and left no row, this reads the import before it, or gives an
        // empty list when there is none.
        return lines(lastImport());
    }

    // Gives 0 on an empty table, which the refused-load test relies on to get an empty list from
    // lines.
    int lastImport() const { return db->scalar("SELECT COALESCE(MAX(idimport), 0) FROM imports").toInt(); }

    // Returns the stored text and uses the jsonb cast only as a check, because jsonb itself would
    // merge repeated keys and reorder them. Rows are joined by a newline, which JSON text holds
    // only in escaped form, so the split falls between rows.
    QStringList lines(int idimport) const
    {
        // data::jsonb: the server reads every document as JSON (a cast that fails fails the query).
        const QString all = db->scalar(QStringLiteral("SELECT COALESCE(string_agg(rownumber || ' ' || data, E'\\n' ORDER BY rownumber), '') "
                                                      "FROM bulkdata WHERE idimport=%1 AND data::jsonb IS NOT NULL")
                                           .arg(idimport));
        // Splitting an empty string would give a list of one empty string instead of an empty
        // list.
        return all.isEmpty() ? QStringList() : all.split(u'\n');
    }

    QTemporaryDir files;
    std::unique_ptr<kest::test::TestDatabase> db;
    std::unique_ptr<kest::test::ConnectedModule> module;
    std::unique_ptr<kest::app::TFMain> window;
};

} // namespace

TEST_F(BulkImporterTest, TextFilesGiveOneJsonObjectPerLineAfterTheHeader)
{
    // One header and 999 data lines, 1000 lines in total.
    QByteArray thousand = "n;v\r\n";
    for (int i = 1; i < 1000; ++i)
        thousand += QByteArray::number(i) + ";v" + QByteArray::number(i) + "\r\n";
    const QString big = file("big.csv", thousand);
    // A case that gives few settings takes the remaining defaults from Settings. In the first case
    // the literal is broken after \xe9 because the following e would be read as another hex digit;
    // that byte is é in a single-byte encoding, and the key comes out as "duree" without its
    // accent.
    struct Case {
        const char *name;
        QByteArray content;
        Settings settings;
        bool unique;
        QStringList expected; // every line, or the first and the last with the count in between
        int count;
    } cases[] = {
        {"the example, delimiter found", "Titre;Dur\xe9""e;ISWC\r\nNuit blanche;3:25;\r\n", {}, false,
         {R"(1 {"titre":"Nuit blanche","duree":"3:25","iswc":""})"}, 1},
        {"header on line 3", "junk\r\nmore;junk\r\nTitre;Code\r\nA;1\r\nB;2\r\n", {"CSV", "3", "300", ";"}, false,
         {R"(1 {"titre":"A","code":"1"})", R"(2 {"titre":"B","code":"2"})"}, 2},
        {"header 0: empty keys, every line", "a;b\nc;d\n", {"CSV", "0"}, false,
         {R"(1 {"":"a","":"b"})", R"(2 {"":"c","":"d"})"}, 2},
        {"same header twice", "Titre;Titre;Titre\nA;B;C\n", {}, false, {R"(1 {"titre":"A","titre":"B","titre":"C"})"}, 1},
        {"same header made unique", "Titre;Titre;;Titre\nA;B;x;C\n", {}, true,
         {R"(1 {"titre":"A","titre1":"B","col":"x","titre2":"C"})"}, 1},
        {"quoted line, unquote", "k1;k2;k3\n\"a;b;c\"\n", {"CSV", "1", "300", ";", true}, false,
         {R"(1 {"k1":"a","k2":"b","k3":"c"})"}, 1},
        {"quoted line, kept", "k1;k2;k3\n\"a;b;c\"\n", {"CSV", "1", "300", ";", false}, false,
         {R"(1 {"k1":"a;b;c","k2":"","k3":""})"}, 1},
        {"backslash, quote, control character", "a,b,c\nx\\y,\"say \"\"hi\"\"\",p\x01q\tr\n", {}, false,
         {R"(1 {"a":"x\\y","b":"say \"hi\"","c":"p\u0001q\tr"})"}, 1},
        {"a line of one character", "k1;k2\nx\n", {"CSV", "1", "300", ";"}, false, {R"(1 {"k1":"x","k2":""})"}, 1},
        {"tab delimiter by code", "A\tB\n1\t2\n", {"CSV", "1", "300", "$09"}, false, {R"(1 {"a":"1","b":"2"})"}, 1},
        {"a byte-order mark decides the encoding", "\xef\xbb\xbf" "Cl\xc3\xa9;V\n\xc3\xa9t\xc3\xa9;1\n", {}, false,
         {R"(1 {"cle":"été","v":"1"})"}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The dialog texts are compared as a whole list below, so those of the previous case must
        // go first.
        Dialogs::resetScript();
        const QString path = file(QStringLiteral("f.csv"), c.content);
        EXPECT_EQ(import(path, c.settings, c.unique), c.expected);
        EXPECT_EQ(Dialogs::shownTexts(), QStringList{QStringLiteral("Import done, %1 line(s)").arg(c.count)});
        // The null marker tells a null tabname from an empty one: the expected string ends right
        // after the last bar, so a text file records an empty sheet name.
        EXPECT_EQ(db->scalar(QStringLiteral("SELECT itype || '|' || nomfic || '|' || fullfilename || '|' || "
                                            "COALESCE(tabname, '<null>') FROM imports WHERE idimport=%1")
                                 .arg(lastImport())),
                  "BulkImport|" + path + "|" + path + "|");
    }

    // The delimiter found is written back; a given one is kept.
    run([&](TFBulkImporter &w) {
        set(w, file("d.csv", "a;b;c\n1;2;3\n"), {});
        w.LoadPreview();
        EXPECT_EQ(w.EDelim->text(), ";");
        EXPECT_EQ(w.fileColumnCount(), 3);
        // The caption is made of the column letter, its number from 1 and the header as written in
        // the file.
        EXPECT_EQ(w.tvOriginal->columnDef("Col_C").caption, "C.3 c");
    });

    // The default maximum of 300 lines reads lines 1 to 300; 0 reads them all.
    for (const auto &[maximum, count] : {std::pair{"300", 299}, std::pair{"0", 999}}) {
        SCOPED_TRACE(maximum);
        const QStringList got = import(big, {"CSV", "1", maximum, ";"});
        // Stops here on a wrong size, because first and last must not be called on an empty list.
        ASSERT_EQ(got.size(), count);
        EXPECT_EQ(got.first(), R"(1 {"n":"1","v":"v1"})");
        // One arg call replaces the three places: for 299 the line reads 299
        // {"n":"299","v":"v299"}.
        EXPECT_EQ(got.last(), QStringLiteral(R"(%1 {"n":"%1","v":"v%1"})").arg(count));
    }
}

TEST_F(BulkImporterTest, AKeyEditedInTheGridIsEscaped)
{
    const QString path = file("k.csv", "Titre;Code\nA;1\n");
    run([&](TFBulkImporter &w) {
        set(w, path, {});
        w.LoadPreview();
        // Row 0 of the grid holds the keys and row 2 the first data line. An edited key is not
        // normalised again, so its quote, backslash and control character reach the JSON writer
        // and must be escaped there, as in values.
        w.setCellText(0, 1, "co\"de\\\x02");
        w.setCellText(2, 0, "line\nbreak");
        w.bImportClick();
    });
    EXPECT_EQ(lines(lastImport()), QStringList{R"(1 {"titre":"line\nbreak","co\"de\\\u0002":"1"})"});
}

TEST_F(BulkImporterTest, AHeaderBeyondTheEndIsToldAndImportsNothing)
{
    const QString path = file("short.csv", "a;b\n1;2\n");
    run([&](TFBulkImporter &w) {
        set(w, path, {"CSV", "5"});
        w.LoadPreview();
        EXPECT_EQ(w.fileColumnCount(), 0);
        EXPECT_EQ(w.previewLineCount(), 0);
        EXPECT_EQ(Dialogs::shownTexts(),
                  QStringList{"La ligne d'en-tête 5 est au-delà de la fin du fichier, qui a 2 ligne(s)."});
        // Drops the message about the header so that the check after the run sees the import's own
        // text alone.
        Dialogs::resetScript();
        // An empty preview still makes its import, with no line.
        w.bImportClick();
    });
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Import done, 0 line(s)"});
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM imports WHERE itype='BulkImport'"), "1");
    EXPECT_TRUE(lines(lastImport()).isEmpty());
}

TEST_F(BulkImporterTest, AWorkbookSheetIsReadAndItsNameRecordedAlsoForATextFileAfterIt)
{
    kest::sheet::WorkbookWriter book;
    const int first = book.addSheet("Feuil1");
    // The wanted sheet comes second, so reading the first one by default would bring in "ignored".
    const int data = book.addSheet("Data");
    book.writeText(first, 0, 0, "ignored");
    book.writeText(data, 0, 0, "Titre");
    // The outer spaces must be gone from both the caption and the key, as they must from the value
    // "  Nuit  " below.
    book.writeText(data, 0, 1, " Durée ");
    book.writeText(data, 0, 2, "Notes");
    book.writeText(data, 1, 0, "  Nuit  ");
    book.writeNumber(data, 1, 1, 3.5);
    book.writeText(data, 1, 2, "a\nb");
    // Columns 1 and 2 of this row are not written; they must come out as empty strings, not as
    // missing keys.
    book.writeText(data, 2, 0, "Aube");
    const QString path = files.filePath("book.xlsx");
    ASSERT_TRUE(book.save(path));
    const QString text = file("after.txt", "k\nv\n");

    run([&](TFBulkImporter &w) {
        set(w, path, {"XLS"});
        // Typed before the load, when the list has not been filled from this book; the load then
        // fills it and still reads the sheet named here.
        w.EXlsTab->setEditText("Data");
        w.LoadPreview();
        QStringList sheets;
        for (int i = 0; i < w.EXlsTab->count(); ++i)
            sheets << w.EXlsTab->itemText(i);
        EXPECT_EQ(sheets, (QStringList{"Feuil1", "Data"}));
        EXPECT_EQ(w.tvOriginal->columnDef("Col_B").caption, "B.2 Durée");
        w.bImportClick();
        EXPECT_EQ(db->scalar("SELECT tabname FROM imports ORDER BY idimport DESC LIMIT 1"), "Data");
        // A text file read next in the same window hands the sheet over too.
        set(w, text, {});
        w.LoadPreview();
        w.bImportClick();
    });
    const int last = lastImport();
    // The two imports of this window have consecutive numbers, so the workbook's is one below the
    // last.
    EXPECT_EQ(lines(last - 1), (QStringList{R"(1 {"titre":"Nuit","duree":"3.5","notes":"a\nb"})",
                                            R"(2 {"titre":"Aube","duree":"","notes":""})"}));
    EXPECT_EQ(lines(last), QStringList{R"(1 {"k":"v"})"});
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT tabname FROM imports WHERE idimport=%1").arg(last)), "Data");

    // A file the reader cannot read is told and leaves the grid empty.
    Dialogs::resetScript();
    run([&](TFBulkImporter &w) {
        set(w, file("bad.xls", "not a workbook"), {"XLS"});
        w.LoadPreview();
        EXPECT_EQ(w.fileColumnCount(), 0);
    });
    ASSERT_EQ(Dialogs::shownTexts().size(), 1);
    EXPECT_TRUE(Dialogs::shownTexts().first().contains("bad.xls")) << Dialogs::shownTexts().first().toStdString();
}

TEST_F(BulkImporterTest, ALoadRefusedByTheServerLeavesNothingAndIsReportedAsAFailure)
{
    // The trigger makes the server refuse the first bulkdata row, after the importer has got as
    // far as storing data.
    db->exec("CREATE FUNCTION no_bulk() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
             "RAISE EXCEPTION 'chargement refusé'; END $$");
    db->exec("CREATE TRIGGER no_bulk BEFORE INSERT ON bulkdata FOR EACH ROW EXECUTE FUNCTION no_bulk()");
    const QString path = file("r.csv", "a;b\n1;2\n3;4\n");
    EXPECT_TRUE(import(path, {}).isEmpty());
    // The imports row must vanish along with the data: the two are kept or dropped together.
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM imports"), "0");
    ASSERT_EQ(Dialogs::shownTexts().size(), 1);
    EXPECT_TRUE(Dialogs::shownTexts().first().contains("chargement refusé")) << Dialogs::shownTexts().first().toStdString();
    EXPECT_FALSE(Dialogs::shownTexts().first().startsWith("Import done"));

    // The connection is left usable: the next run goes through.
    db->exec("DROP TRIGGER no_bulk ON bulkdata");
    Dialogs::resetScript();
    EXPECT_EQ(import(path, {}).size(), 2);
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Import done, 2 line(s)"});
}

TEST_F(BulkImporterTest, TheControlsAreKeptAndTheTypeFollowsTheExtension)
{
    // Three windows are opened in turn and none of them imports: closing one is enough for the
    // next to find its values.
    run([&](TFBulkImporter &w) {
        EXPECT_EQ(w.EMaxLine->text(), "300");
        set(w, files.filePath("x.CSV"), {"CSV", "2", "50", "|", true});
    });
    run([&](TFBulkImporter &w) {
        EXPECT_EQ(w.EHeaderH->text(), "2");
        EXPECT_EQ(w.EMaxLine->text(), "50");
        EXPECT_EQ(w.EDelim->text(), "|");
        EXPECT_TRUE(w.cbUnQuote->isChecked());
        EXPECT_EQ(w.EType->currentText(), "CSV");
        // The file need not exist, and the extension counts whatever its case; the next window
        // shows the type that follows from it.
        w.EFilename->setText(files.filePath("y.XLSX"));
    });
    run([&](TFBulkImporter &w) { EXPECT_EQ(w.EType->currentText(), "XLS"); });
    EXPECT_EQ(TFBulkImporter::ColumnLetters(0), "A");
    // Letters have no zero digit: after Z (25) comes AA (26), the second letter runs to AZ (51),
    // then the first one moves on to BA (52).
    EXPECT_EQ(TFBulkImporter::ColumnLetters(26), "AA");
    EXPECT_EQ(TFBulkImporter::ColumnLetters(51), "AZ");
    EXPECT_EQ(TFBulkImporter::ColumnLetters(52), "BA");
    // Lower case, accents and spaces removed, the apostrophe dropped and the ligature written as
    // two letters.
    EXPECT_EQ(TFBulkImporter::ColumnKey("Titre de l'œuvre"), "titredeloeuvre");
}
