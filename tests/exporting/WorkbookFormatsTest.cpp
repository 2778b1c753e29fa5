// The TSUL, Chrono and generic workbooks as a spreadsheet program reads them:
// every workbook of the group is written once and read back by LibreOffice in
// one conversion to csv (the texts) and one to fods (types, number values,
// formats, the hidden row, widths), then compared with the works handed over.
#include "TextFormatTestSupport.h"

#include "FodsSheet.h"
#include "SpreadsheetConvert.h"
#include "exporting/formats/ChronoExporter.h"
#include "exporting/formats/GenericExporter.h"
#include "exporting/formats/TSULExporter.h"
#include "platform/sheet/WorkbookReader.h"
#include "platform/text/TextCodec.h"
#include "platform/ui/Dialogs.h"

#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace kest::exporting;
using namespace kest::test;

namespace {

/// A workbook as LibreOffice gives it back, and as our reader reads it for
/// the empty texts, which LibreOffice drops when it opens a file.
struct ReadBack {
    // Each view answers a different question: the csv gives texts as displayed, the fods gives
    // cell types, number values and formats, and the reader sees the empty texts that the other
    // two cannot show.
    CsvRows csv;
    FodsSheet fods;
    // Shared rather than unique because ReadBack is stored by value in a QHash, whose insert
    // copies the value; a unique_ptr would make the struct move-only.
    std::shared_ptr<kest::sheet::WorkbookReader> reader;

    QString text(int row, int column) const
    {
        // A position outside the csv gives a null QString, which compares equal to an empty one. A
        // comparison with an empty text therefore cannot tell a missing cell from an empty one;
        // use written() or emptyText() for that.
        return row < int(csv.size()) && column < csv[size_t(row)].size() ? csv[size_t(row)][column] : QString();
    }
    /// A number cell's value; NaN when the cell is not a number.
    double number(int row, int column) const
    {
        // NaN is unequal to every number, itself included, so an EXPECT_EQ on the result fails
        // when the cell is missing, holds a text or is a date. No separate check of the type is
        // needed before comparing.
        const FodsCell *c = fods.at(row, column);
        return c && c->valueType == u"float" ? c->value.toDouble() : std::nan("");
    }
    bool written(int row, int column) const { return fods.at(row, column) != nullptr; }
    /// A text cell holding the empty text.
    bool emptyText(int row, int column) const
    {
        // Both halves are needed: the fods must have no cell there, and our reader must find a
        // text cell of length zero on the first sheet. A cell that was never written fails the
        // second half, so this is stricter than !written().
        const kest::sheet::Cell c = reader->cell(0, row, column);
        return !written(row, column) && c.type == kest::sheet::CellType::Text && c.text.isEmpty();
    }
};

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    // Opening with WriteOnly truncates, so earlier contents are replaced. The QFile closes when
    // the function returns, which puts the bytes on disk before an exporter reads the path.
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

TShareHolder *withQuotas(TShareHolder *sh, double dep, double drm, double phono)
{
    // Handing back the same pointer lets the call wrap party() inside shlist.Add(). It allocates
    // nothing and takes no ownership; it only fills the three quotas that party() does not set.
    sh->qpdepsacem = dep;
    sh->qpdrmsacem = drm;
    sh->qpphonosacem = phono;
    return sh;
}

void runWorks(AbstractExporter &e, const std::vector<std::function<void(TWork &)>> &works)
{
    // FFilename must be set before this call, because DefineFilename is not run here and the
    // test's file name is used as given. Headers come first, then the works, then the footers, and
    // the file is saved last.
    e.AddFileHeaders();
    TWork w;
    for (const auto &fill : works) {
        // One TWork serves every round, so it is emptied before each fill. Otherwise the second
        // work would start with the titles and share holders of the first.
        w.Clear();
        fill(w);
        // The same 1 is passed for every work, yet the Chrono test expects 1, 2 and 3 in its
        // number column. The numbering therefore cannot come from this argument.
        e.AddWork(1, w);
    }
    e.AddFileFooters();
    e.SaveFile();
}

// The work of the window's layout: a composer, three publishers, a performer.
void windowWork(TWork &w)
{
    w.idoeu = 7;
    w.title = QStringLiteral("Été indien");
    w.cocv = QStringLiteral("0123456789");
    w.iswc = QStringLiteral("T-034.524.680-1");
    w.isrc = QStringLiteral("FRZ039800212,FRZ039800213");
    w.cotage = QStringLiteral("KST 12");
    w.interprete = QStringLiteral("Joe");
    w.film = QStringLiteral("Le film");
    w.album = QStringLiteral("L'album");
    TShareHolder *c = withQuotas(party(1, "CA", 'A', "A", true, "DASSIN Joe", 50, 40, 30), 50, 40, 33.333);
    c->ipicode = QStringLiteral("00012345678");
    // party() sets the owned and collected shares to the same value. Changing one of them makes a
    // swap of the PerfOwned and PerfColl columns visible: 50 is expected in column 16 and 12.5 in
    // column 19.
    c->perfcoll = 12.5;
    w.shlist.Add(c);
    // Only "CE" starts with C, so the three publishers are controlled, controlled and not
    // controlled, which the sheet must show as Y, Y, N.
    for (const char *role : {"E", "SE", "CE"})
        w.shlist.Add(withQuotas(party(2, role, 'E', "A", role[0] != 'C', QStringLiteral("Éd. ") + role, 25, 30, 35),
                                10, 20, 30));
    // Placed last, the performer would fall into publisher group 4, from column 163 on, if it were
    // mistaken for a publisher.
    w.shlist.Add(party(3, "I", 'I', "", false, "Orchestre", 0, 0));
}

// Eight publishers, then a composer: no composer group.
void publishersFirst(TWork &w)
{
    w.idoeu = 8;
    w.title = QStringLiteral("Éditeurs d'abord");
    for (int i = 1; i <= 8; ++i)
        w.shlist.Add(party(10 + i, "E", 'E', "A", true, QStringLiteral("Pub %1").arg(i), 5, 5));
    // The composer stands ninth in the list. Sub type 4 is expected to use only the first eight
    // places, whatever their kind, so this holder must be absent even though all eight composer
    // groups are free.
    w.shlist.Add(party(30, "C", 'A', "A", true, "Neuvième", 60, 60));
}

void noHolders(TWork &w)
{
    w.idoeu = 9;
    w.title = QStringLiteral("Sans ayants droit");
    w.cocv = QStringLiteral("999");
}

class WorkbookFormatsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Everything is exported and converted once for the whole suite, since starting
        // LibreOffice for each test would be slow. The tests only read the results, so their order
        // does not matter.
        s_dir = new QTemporaryDir;
        s_books = new QHash<QString, ReadBack>;
        auto file = [](const char *name) { return s_dir->filePath(QLatin1String(name)); };
        // One recorder serves all the exporters below, so the count taken from it at the end
        // speaks for the whole group and not for a single workbook.
        ReportRecorder reports;

        {
            TSULExporter e(reports.callback(), QString(), 4);
            e.FFilename = file("tsul4.xls");
            runWorks(e, {windowWork, publishersFirst, noHolders});
        }
        {
            TSULExporter e(reports.callback(), QString(), 1);
            e.FFilename = file("tsul1.xls");
            runWorks(e, {[](TWork &w) {
                             w.title = QStringLiteral("Un");
                             // Only the third quota differs from zero, and the shares owned are
                             // 50. Finding 33.333 in the Share column thus shows that it is filled
                             // from qpphonosacem and from no other figure.
                             w.shlist.Add(withQuotas(party(1, "A", 'A', "A", true, "Auteur", 50, 50), 0, 0, 33.333));
                             // a sub-publisher whose role type is not "E" counts as a composer here
                             w.shlist.Add(party(2, "SE", 'S', "A", true, "Sous-éd", 0, 0));
                             w.shlist.Add(withQuotas(party(3, "E", 'E', "A", false, "Original", 50, 50), 0, 0, 66.667));
                         },
                         [](TWork &w) {
                             w.title = QStringLiteral("Douze éditeurs");
                             // Twelve is one more than the eleven publisher groups of sub type 1.
                             // The extra group would start at column 48 + 4 * 11 + 1 = 93, which
                             // the test checks to be empty.
                             for (int i = 1; i <= 12; ++i)
                                 w.shlist.Add(party(i, "E", 'E', "A", true, QStringLiteral("Pub %1").arg(i), 1, 1));
                         }});
        }
        {
            TSULExporter e(reports.callback(), QString(), 2);
            e.FFilename = file("tsul2.xls");
            runWorks(e, {[](TWork &w) {
                w.title = QStringLiteral("Deux");
                w.cocv = QStringLiteral("222");
                w.cotage = QStringLiteral("C2");
                // The three quotas differ from each other and run in opposite directions in the
                // two holders, so both a swap of columns and a swap of holders change the values
                // read back.
                w.shlist.Add(withQuotas(party(1, "C", 'A', "A", true, "Compositeur", 50, 50), 25, 50, 75));
                w.shlist.Add(withQuotas(party(2, "E", 'E', "A", true, "Éditeur", 50, 50), 75, 50, 25));
            }});
        }
        {
            TSULExporter e(reports.callback(), QString(), 3);
            e.FFilename = file("tsul3.xlsx");
            runWorks(e, {[](TWork &w) {
                w.title = QStringLiteral("Trois");
                w.interprete = QStringLiteral("Artiste");
                w.film = QStringLiteral("Film 3");
                // mid(i - 1, 1) takes one letter per holder, so i = 3 gives chain "C". The
                // publishers below use the same letters, pairing composer 3 with publisher 3 in
                // the Lettering column.
                for (int i = 1; i <= 4; ++i)
                    w.shlist.Add(party(i, "A", 'A', QStringLiteral("ABCD").mid(i - 1, 1), true,
                                       QStringLiteral("Auteur %1").arg(i), 10, 10));
                // Values of i, 2i and 3i make each cell traceable to its holder and column:
                // publisher 3 must show 3, 6 and 9. The second publisher alone is not controlled.
                for (int i = 1; i <= 4; ++i)
                    w.shlist.Add(withQuotas(party(10 + i, "E", 'E', QStringLiteral("ABCD").mid(i - 1, 1), i != 2,
                                                  QStringLiteral("Éditeur %1").arg(i), 15, 15),
                                            i, 2 * i, 3 * i));
            }});
        }
        {
            // The layouts tested have sub types 1 to 4. Sub type 5 gets the full window work, so
            // an empty sheet in the result cannot be due to an empty work.
            TSULExporter e(reports.callback(), QString(), 5);
            e.FFilename = file("tsul5.xls");
            runWorks(e, {windowWork});
        }
        // The same four works are exported with and without a database identifier, so that any
        // difference between the two workbooks comes from the identifier alone. The first
        // character of the text selects the file name.
        for (const char *zuudi : {"AB123", ""}) {
            ChronoExporter e(reports.callback(), QString(), QLatin1String(zuudi));
            e.FFilename = file(*zuudi ? "chrono.xlsx" : "chrono-nozuudi.xlsx");
            runWorks(e, {[](TWork &w) {
                             w.ZuUWI = QStringLiteral("AB123w1");
                             w.title = QStringLiteral("Première");
                             w.subtitles.Add(new TSubTitle(QStringLiteral("Sous-titre 1")));
                             w.subtitles.Add(new TSubTitle(QStringLiteral("Sous-titre 2")));
                             w.iswc = QStringLiteral("T-034.524.680-1");
                             w.cocv = QStringLiteral("111");
                             w.territory = QStringLiteral("Monde");
                             // The blanks around the name are deliberate: the work row and the
                             // performer row must both keep them, and trimming in either place
                             // would show.
                             w.interprete = QStringLiteral(" Joe ");
                             w.film = QStringLiteral("Film");
                             w.Comments = QStringLiteral("Commentaire");
                             w.datedepot = 45366; // 15/03/2024 at midnight
                             TShareHolder *a = party(1, "CA", 'A', "A", true, "Auteur", 50, 40);
                             // Nine digits, two short of the eleven expected on the sheet: the
                             // cell must read 00123456789.
                             a->ipicode = QStringLiteral("123456789");
                             a->perfcoll = 12.5;
                             a->iscopubmanager = true;
                             a->aggtisn = QStringLiteral("{2136}");
                             a->aggtisnname = QStringLiteral("Monde entier");
                             w.shlist.Add(a);
                             TShareHolder *b = party(2, "E", 'E', "A", false, "Autre éditeur", 50, 60);
                             // This holder is not controlled but has territories all the same, so
                             // the empty cells expected in columns 13 and 14 of its row can only
                             // come from the controlled flag, not from a lack of data.
                             b->aggtisn = QStringLiteral("{250}");
                             b->aggtisnname = QStringLiteral("France");
                             w.shlist.Add(b);
                         },
                         [](TWork &w) {
                             w.ZuUWI = QStringLiteral("AB123w2");
                             w.title = QStringLiteral("Seule");
                             w.datedepot = 45366.75; // with a time
                         },
                         [](TWork &w) {
                             w.ZuUWI = QStringLiteral("AB123w3");
                             w.title = QStringLiteral("Troisième");
                             w.datedepot = 0.5; // a time without a day
                             TShareHolder *a = party(3, "E", 'E', "A", true, "Contrôlé", 100, 100);
                             // Thirteen digits, the opposite case to the padded one: the first
                             // eleven are kept, giving 12345678901.
                             a->ipicode = QStringLiteral("1234567890123");
                             a->aggtisn = QStringLiteral("{}");
                             a->aggtisnname = QStringLiteral("Nulle part");
                             w.shlist.Add(a);
                         },
                         [](TWork &w) {
                             w.ZuUWI = QStringLiteral("AB123w4");
                             w.title = QStringLiteral("Sans date");
                         }});
        }

        // The column templates: UTF-8 without mark (read as windows-1252 would
        // garble it, so it stays ASCII), UTF-16 with its mark, windows-1252.
        writeBytes(file("three.ecg"), "# the three columns\n\n  title:Title  \nwriter1_name:Writer\r\npublisher1_name:Publisher\n");
        // The flag is what puts the byte-order mark in front; without it the encoder would write
        // the bare UTF-16 units.
        QStringEncoder utf16(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
        // Each entry is one column in file order, so its position here is the column number in the
        // test. Special cases are a key in mixed case, writer 21, a title given twice, an unknown
        // key, a line without a colon, and a key with a backslash before its own colon, which must
        // not end the key there.
        writeBytes(file("utf16.ecg"),
                  utf16.encode(QStringLiteral("Writer1_Role:Rôle 1\nwriter20_name:Vingtième\nwriter21_name:Vingt-et-unième\n"
                                              "publisher1_role:Rôle éd. 1\npublisher2_role:Rôle éd. 2\n"
                                              "publisher3_role:Rôle éd. 3\npublisher4_role:Rôle éd. 4\n"
                                              "notes:Notes\nsubtitle:Sous-titre\ntitle:Premier\ntitle:Second\n"
                                              "writer1_phonosacem:Phono\nidoeu:Id\nunknown:Inconnu\nnoheader\n"
                                              "a\\:b:Deux-points\n")));
        // In windows-1252 each accented letter is a single byte above 127 followed here by a plain
        // letter, a sequence that is not valid UTF-8. These bytes therefore cannot be taken for a
        // correct UTF-8 template.
        writeBytes(file("ansi.ecg"), kest::text::TextCodec::forName(QStringLiteral("ANSI"))
                                        .encode(QStringLiteral("interprete:Interprète\nfilm:Film été\n")));
        auto genericWork = [](TWork &w) {
            w.idoeu = 42;
            w.title = QStringLiteral("Générique");
            w.interprete = QStringLiteral("Zoé");
            w.film = QStringLiteral("Cinéma");
            // Comments and Notes get different texts because the template key "notes" is expected
            // to give the Comments. Filling only one of them would not show which field was read.
            w.Comments = QStringLiteral("Les commentaires");
            w.Notes = QStringLiteral("Pas les notes");
            w.subtitles.Add(new TSubTitle(QStringLiteral("Alt 1")));
            w.subtitles.Add(new TSubTitle(QStringLiteral("Alt 2")));
            w.subtitles.Add(new TSubTitle(QStringLiteral("Alt 3")));
            // The performer is put before all the others: if it took a writer number, every later
            // writer would move by one and writer 1 would no longer be "Auteur 1".
            w.shlist.Add(party(99, "I", 'I', "", false, "Interprète", 0, 0));
            TShareHolder *first = withQuotas(party(1, "AC", 'A', "A", true, "Auteur 1", 50, 50), 0, 0, 33.333);
            w.shlist.Add(first);
            // Together with the first one this makes 25 writers, so writers 20 and 21 both exist.
            // The empty column for writer 21 then shows the limit of twenty and not a lack of
            // data.
            for (int i = 2; i <= 25; ++i)
                w.shlist.Add(party(i, i % 2 ? "A" : "C", 'A', "A", true, QStringLiteral("Auteur %1").arg(i), 1, 1));
            for (const char *role : {"E", "SE", "ES", "CE"})
                w.shlist.Add(party(100, role, 'E', "A", true, QStringLiteral("Éd ") + role, 1, 1));
        };
        auto plainWork = [](TWork &w) {
            w.idoeu = 43;
            w.title = QStringLiteral("Simple");
            w.shlist.Add(party(1, "C", 'A', "A", true, "Compositeur", 50, 50));
            w.shlist.Add(party(2, "E", 'E', "A", true, "Éditeur", 50, 50));
        };
        // No template named "missing" is ever written, so the last round runs the exporter with a
        // path that does not exist.
        for (const char *name : {"three", "utf16", "ansi", "missing"}) {
            GenericExporter e(reports.callback(), QString(), file(name) + QStringLiteral(".ecg"));
            e.FFilename = file(name) + QStringLiteral(".xls");
            runWorks(e, {genericWork, plainWork});
        }
        // The recorder is local to this function, so its count is copied here, after the last
        // export, for a test to check later.
        s_reports = int(reports.reports.size());

        QStringList files;
        // This list must name every workbook written above. A file left out is not converted, and
        // book() then adds a failure for its name.
        for (const char *name : {"tsul4.xls", "tsul1.xls", "tsul2.xls", "tsul3.xlsx", "tsul5.xls", "chrono.xlsx",
                                 "chrono-nozuudi.xlsx", "three.xls", "utf16.xls", "ansi.xls", "missing.xls"})
            files << file(name);
        const QHash<QString, QString> csv = convertToCsvText(files, {}, s_error);
        QString fodsError;
        const QHash<QString, QByteArray> fods = convertFiles(files, {}, QStringLiteral("fods"), fodsError);
        // The first error is kept, as the fods message must not replace the one from the csv
        // conversion.
        if (s_error.isEmpty())
            s_error = fodsError;
        // A workbook is stored only when both conversions returned it, under its bare file name,
        // which is what book() looks up. Ownership of the opened reader passes from release() to
        // the shared pointer.
        for (const QString &f : files)
            if (csv.contains(f) && fods.contains(f))
                s_books->insert(QFileInfo(f).fileName(),
                                {parseDelimited(csv.value(f), QLatin1Char(';')), readFods(fods.value(f)),
                                 std::shared_ptr<kest::sheet::WorkbookReader>(
                                     kest::sheet::WorkbookReader::open(f).workbook.release())});
    }

    static void TearDownTestSuite()
    {
        // The readings go before the directory, so that no reader outlives the temporary file it
        // was opened on.
        delete s_books;
        delete s_dir;
    }

    // A conversion error is only recorded during the suite's set-up and is reported here. A fatal
    // failure in SetUp keeps the test body from running, so each test shows the real cause instead
    // of many wrong cells.
    void SetUp() override { ASSERT_TRUE(s_error.isEmpty()) << s_error.toStdString(); }

    static const ReadBack &book(const char *name)
    {
        static const ReadBack none;
        const auto it = s_books->constFind(QLatin1String(name));
        // EXPECT is used because ASSERT needs a function returning void. The static empty reading
        // gives the returned reference something to refer to when the name is unknown.
        EXPECT_NE(it, s_books->constEnd()) << name;
        return it == s_books->constEnd() ? none : *it;
    }

    static inline QTemporaryDir *s_dir = nullptr;
    static inline QHash<QString, ReadBack> *s_books = nullptr;
    static inline QString s_error;
    static inline int s_reports = 0;
};

TEST_F(WorkbookFormatsTest, TsulSubType4PutsTheComposerAndPublishersInTheirGroupsAndLeavesThePerformerOut)
{
    const ReadBack &b = book("tsul4.xls");
    // headers: the work columns, 8 composer groups from column 9, 8 publisher groups from 121
    const QStringList work{"Song Title", "SACEM work code", "ISWC", "ISRC", "Internal work code", "Artist", "Film",
                           "Album", "UnusedYet2"};
    for (int c = 0; c < work.size(); ++c)
        EXPECT_EQ(b.text(0, c), work[c]) << c;
    const QStringList group{" Name", " IPICode", " Controlled", " Capacity", " SACEMperf", " SACEMmechperf",
                            " SACEMmech", " PerfOwned", " MechOwned", " SyncOwned", " PerfColl", " MechColl",
                            " SyncColl", " Chain"};
    for (int n = 1; n <= 8; ++n)
        for (int k = 0; k < 14; ++k) {
            // A group takes 14 columns, so composer n starts at 8 + 14 * (n - 1) + 1: 9 for the
            // first and 107 for the eighth, which ends at 120. Publishers follow in the same way
            // from 121 to 232.
            EXPECT_EQ(b.text(0, 8 + 14 * (n - 1) + 1 + k), QStringLiteral("Composer %1").arg(n) + group[k]);
            EXPECT_EQ(b.text(0, 120 + 14 * (n - 1) + 1 + k), QStringLiteral("Publisher %1").arg(n) + group[k]);
        }
    EXPECT_TRUE(b.written(0, 232));
    EXPECT_FALSE(b.written(0, 233));

    // the work row
    const QStringList values{"Été indien", "0123456789", "T-034.524.680-1", "FRZ039800212,FRZ039800213",
                             "KST 12", "Joe", "Le film", "L'album"};
    for (int c = 0; c < values.size(); ++c)
        EXPECT_EQ(b.text(1, c), values[c]) << c;
    EXPECT_TRUE(b.emptyText(1, 8));
    // composer group 1, columns 9 to 22
    EXPECT_EQ(b.text(1, 9), QStringLiteral("DASSIN Joe"));
    // The type is checked as well as the text, because a number cell would lose the three leading
    // zeros.
    EXPECT_EQ(b.fods.at(1, 10)->valueType, QStringLiteral("string")) << "an IPI stays a text";
    EXPECT_EQ(b.text(1, 10), QStringLiteral("00012345678"));
    EXPECT_EQ(b.text(1, 11), QStringLiteral("Y"));
    EXPECT_EQ(b.text(1, 12), QStringLiteral("CA"));
    // The order is three quotas, three shares owned, three shares collected, in columns 13 to 21.
    // The 12.5 in seventh place is the collected share that was set apart from the owned one.
    const double composer[] = {50, 40, 33.333, 50, 40, 30, 12.5, 40, 30};
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(b.number(1, 13 + k), composer[k]) << 13 + k;
    EXPECT_EQ(b.text(1, 22), QStringLiteral("A"));
    EXPECT_FALSE(b.written(1, 23)) << "one composer";
    // publisher groups 1 to 3, columns 121 to 162, in list order
    const char *roles[] = {"E", "SE", "CE"};
    for (int n = 1; n <= 3; ++n) {
        // base is the column just before the group, so the offsets count from 1 as the headers do.
        // For n = 2 it is 134, with the name in 135 and the first quota in 139.
        const int base = 120 + 14 * (n - 1);
        EXPECT_EQ(b.text(1, base + 1), QStringLiteral("Éd. ") + roles[n - 1]);
        EXPECT_EQ(b.text(1, base + 3), n == 3 ? QStringLiteral("N") : QStringLiteral("Y"));
        EXPECT_EQ(b.text(1, base + 4), QLatin1String(roles[n - 1]));
        EXPECT_EQ(b.number(1, base + 5), 10);
        EXPECT_EQ(b.number(1, base + 7), 30);
        EXPECT_EQ(b.number(1, base + 8), 25);
        EXPECT_FALSE(b.written(1, base + 2)) << "no IPI: no cell";
    }
    // Three groups of 14 end at 120 + 42 = 162, so the range starts where a fourth publisher would
    // be.
    for (int c = 163; c <= 232; ++c)
        EXPECT_FALSE(b.written(1, c)) << c << ": the performer is not written";
    for (int c = 23; c <= 120; ++c)
        EXPECT_FALSE(b.written(1, c)) << c;

    // eight publishers then a composer: no composer group, eight publisher groups
    for (int c = 9; c <= 120; ++c)
        EXPECT_FALSE(b.written(2, c)) << c;
    for (int n = 1; n <= 8; ++n)
        EXPECT_EQ(b.text(2, 120 + 14 * (n - 1) + 1), QStringLiteral("Pub %1").arg(n));
    // no share holders: the work columns alone
    EXPECT_EQ(b.text(3, 0), QStringLiteral("Sans ayants droit"));
    EXPECT_EQ(b.text(3, 1), QStringLiteral("999"));
    for (int c = 9; c <= 232; ++c)
        EXPECT_FALSE(b.written(3, c)) << c;
    EXPECT_EQ(b.csv.size(), 4u) << "nothing follows the last work";
    // the first four columns fitted to their contents: the ISRC list is the widest
    EXPECT_GT(b.fods.columnWidthsCm.at(3), b.fods.columnWidthsCm.at(1));
    EXPECT_EQ(s_reports, 0) << "the workbooks send no reports";
}

TEST_F(WorkbookFormatsTest, TsulSubType1CountsPublishersByRoleTypeOverElevenPlacesAndFillsNoTrailer)
{
    const ReadBack &b = book("tsul1.xls");
    EXPECT_EQ(b.text(0, 0), QStringLiteral("Song Title"));
    const QStringList composer{" First Name", " Surname", " Controlled", " Capacity", " Share", " Affiliation"};
    const QStringList publisher{" Name", " Controlled", " Capacity", " Share"};
    for (int n = 1; n <= 8; ++n)
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(b.text(0, 6 * (n - 1) + 1 + k), QStringLiteral("Composer %1").arg(n) + composer[k]);
    // Eight composers of six columns end at 48, and eleven publishers of four columns end at 48 +
    // 44 = 92. That leaves column 93 between the last group and the production headers.
    for (int n = 1; n <= 11; ++n)
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(b.text(0, 48 + 4 * (n - 1) + 1 + k), QStringLiteral("Publisher %1").arg(n) + publisher[k]);
    EXPECT_FALSE(b.written(0, 93)) << "column 93 has no header";
    EXPECT_EQ(b.text(0, 94), QStringLiteral("Production 1 Name"));
    EXPECT_EQ(b.text(0, 97), QStringLiteral("Notes"));

    // composer 1, then the "SE" of role type "S" as composer 2; the "E" is publisher 1
    EXPECT_TRUE(b.emptyText(1, 1));
    EXPECT_EQ(b.text(1, 2), QStringLiteral("Auteur"));
    EXPECT_EQ(b.text(1, 3), QStringLiteral("Y"));
    EXPECT_EQ(b.text(1, 4), QStringLiteral("A"));
    EXPECT_EQ(b.number(1, 5), 33.333);
    EXPECT_TRUE(b.emptyText(1, 6));
    EXPECT_EQ(b.text(1, 8), QStringLiteral("Sous-éd"));
    // Third in the list but first of its role type, this holder goes into publisher group 1:
    // groups are numbered within their own kind and leave no gaps.
    EXPECT_EQ(b.text(1, 49), QStringLiteral("Original"));
    EXPECT_EQ(b.text(1, 50), QStringLiteral("N"));
    EXPECT_EQ(b.text(1, 51), QStringLiteral("E"));
    EXPECT_EQ(b.number(1, 52), 66.667);
    EXPECT_FALSE(b.written(1, 53));
    // twelve publishers: the first eleven places give eleven groups, the twelfth is left out
    for (int n = 1; n <= 11; ++n)
        EXPECT_EQ(b.text(2, 48 + 4 * (n - 1) + 1), QStringLiteral("Pub %1").arg(n));
    for (int row = 1; row <= 2; ++row)
        for (int c = 93; c <= 97; ++c)
            EXPECT_FALSE(b.written(row, c)) << row << "," << c;
    EXPECT_EQ(b.csv.size(), 3u);
}

TEST_F(WorkbookFormatsTest, TsulSubType2WritesAnEmptyControlledTextAndNoCode)
{
    const ReadBack &b = book("tsul2.xls");
    EXPECT_EQ(b.text(0, 2), QStringLiteral("Internal work code"));
    EXPECT_EQ(b.text(0, 3), QStringLiteral("Composer 1 Name"));
    EXPECT_EQ(b.text(0, 16), QStringLiteral("Composer 1 Shareusr3"));
    EXPECT_EQ(b.text(0, 115), QStringLiteral("Publisher 1 Name"));
    EXPECT_EQ(b.text(0, 226), QStringLiteral("Publisher 8 Shareusr3"));
    EXPECT_FALSE(b.written(0, 227));
    // These are the columns just before the first composer and the first publisher: 2 + 8 * 14 =
    // 114. The same offsets then apply to both kinds, and the last group ends at 226.
    for (int base : {2, 114}) {
        EXPECT_FALSE(b.written(1, base + 2)) << "the code is never written";
        EXPECT_TRUE(b.emptyText(1, base + 3)) << "the controlled column holds the empty text";
        for (int k = 8; k <= 14; ++k)
            EXPECT_FALSE(b.written(1, base + k));
    }
    EXPECT_EQ(b.text(1, 3), QStringLiteral("Compositeur"));
    EXPECT_EQ(b.text(1, 6), QStringLiteral("C"));
    EXPECT_EQ(b.number(1, 7), 25);
    EXPECT_EQ(b.number(1, 8), 50);
    EXPECT_EQ(b.number(1, 9), 75);
    EXPECT_EQ(b.text(1, 115), QStringLiteral("Éditeur"));
    EXPECT_EQ(b.number(1, 119), 75);
}

TEST_F(WorkbookFormatsTest, TsulSubType3IsWholeInItsOfficeOpenXmlWorkbook)
{
    const ReadBack &b = book("tsul3.xlsx");
    const QStringList suffixes{" Name", " Code", " Controlled", " Capacity", " SACEMperf", " SACEMmechperf",
                               " SACEMmech", " Shareperf", " Sharemechperf", " Sharemech", " Sharesheet",
                               " Shareusr1", " Shareusr2", " Shareusr3", " Lettering", " UnusedYet1", " UnusedYet2"};
    EXPECT_EQ(b.text(0, 3), QStringLiteral("Artist"));
    EXPECT_EQ(b.text(0, 6), QStringLiteral("UnusedYet2"));
    for (int n = 1; n <= 8; ++n)
        for (int k = 0; k < 17; ++k) {
            EXPECT_EQ(b.text(0, 6 + 17 * (n - 1) + 1 + k), QStringLiteral("Composer %1").arg(n) + suffixes[k]);
            EXPECT_EQ(b.text(0, 142 + 17 * (n - 1) + 1 + k), QStringLiteral("Publisher %1").arg(n) + suffixes[k]);
        }
    // Index 278 is the 279th column, beyond the 256 that an Excel 97 sheet holds, so this layout
    // needs the xlsx format to be complete.
    EXPECT_EQ(b.text(0, 278), QStringLiteral("Publisher 8 UnusedYet2"));
    EXPECT_EQ(b.text(1, 3), QStringLiteral("Artiste"));
    EXPECT_EQ(b.text(1, 4), QStringLiteral("Film 3"));
    for (int n = 1; n <= 4; ++n) {
        // For n = 3 the bases are 40 and 176, so the chain letter "C" is expected in columns 55
        // and 191.
        const int composer = 6 + 17 * (n - 1), publisher = 142 + 17 * (n - 1);
        EXPECT_EQ(b.text(1, composer + 1), QStringLiteral("Auteur %1").arg(n));
        EXPECT_EQ(b.text(1, composer + 15), QStringLiteral("ABCD").mid(n - 1, 1));
        EXPECT_EQ(b.text(1, publisher + 1), QStringLiteral("Éditeur %1").arg(n));
        EXPECT_EQ(b.text(1, publisher + 3), n == 2 ? QStringLiteral("N") : QStringLiteral("Y"));
        EXPECT_EQ(b.number(1, publisher + 5), n);
        EXPECT_EQ(b.number(1, publisher + 6), 2 * n);
        EXPECT_EQ(b.number(1, publisher + 7), 3 * n);
        EXPECT_EQ(b.text(1, publisher + 15), QStringLiteral("ABCD").mid(n - 1, 1));
    }
}

TEST_F(WorkbookFormatsTest, TsulOutsideItsSubTypesGivesOneEmptySheet)
{
    const ReadBack &b = book("tsul5.xls");
    EXPECT_TRUE(b.fods.cells.empty());
}

TEST_F(WorkbookFormatsTest, ChronoGivesAWorkRowAHolderRowEachAndThePerformerRow)
{
    const ReadBack &b = book("chrono.xlsx");
    EXPECT_EQ(b.text(0, 0), QStringLiteral("Work title"));
    EXPECT_EQ(b.text(1, 3), QStringLiteral("Rôle de l'ayant droit"));
    EXPECT_EQ(b.text(2, 17), QStringLiteral("REGISTRATION_DATE"));
    EXPECT_EQ(b.text(0, 22), QStringLiteral("Zumvelo Universal Work Identifier"));
    EXPECT_EQ(b.text(2, 22), QStringLiteral("ZuUWI"));
    EXPECT_EQ(b.fods.hiddenRows, (std::set<int>{2})) << "the key row is hidden";
    // Columns 18 to 21 have no header, although column 21 holds the running number of each work.
    for (int c = 18; c <= 21; ++c)
        EXPECT_FALSE(b.written(0, c));

    // work 1: rows 3 to 6
    EXPECT_EQ(b.number(3, 21), 1);
    EXPECT_EQ(b.text(3, 22), QStringLiteral("AB123w1"));
    EXPECT_EQ(b.text(3, 0), QStringLiteral("Première"));
    EXPECT_EQ(b.text(3, 11), QStringLiteral("Sous-titre 1"));
    EXPECT_EQ(b.text(3, 2), QStringLiteral("T-034.524.680-1"));
    EXPECT_EQ(b.text(3, 12), QStringLiteral("111"));
    EXPECT_EQ(b.text(3, 13), QStringLiteral("Monde"));
    EXPECT_EQ(b.text(3, 14), QStringLiteral(" Joe "));
    EXPECT_EQ(b.text(3, 16), QStringLiteral("Commentaire"));
    const FodsCell *date = b.fods.at(3, 17);
    ASSERT_TRUE(date);
    EXPECT_EQ(date->valueType, QStringLiteral("date"));
    // Only the start is compared, so a value that also carries a time at midnight is accepted.
    EXPECT_TRUE(date->value.startsWith(QLatin1String("2024-03-15"))) << date->value.toStdString();
    EXPECT_EQ(date->formatKind, QStringLiteral("date"));
    // a controlled holder: IPI padded, its territories
    EXPECT_EQ(b.text(4, 1), QStringLiteral("Auteur"));
    EXPECT_EQ(b.text(4, 2), QStringLiteral("00123456789"));
    EXPECT_EQ(b.text(4, 3), QStringLiteral("CA"));
    EXPECT_EQ(b.text(4, 4), QStringLiteral("Y"));
    EXPECT_EQ(b.text(4, 5), QStringLiteral("Y"));
    EXPECT_EQ(b.text(4, 6), QStringLiteral("A"));
    EXPECT_EQ(b.number(4, 7), 50);
    EXPECT_EQ(b.number(4, 8), 12.5);
    EXPECT_EQ(b.number(4, 9), 40);
    EXPECT_EQ(b.number(4, 10), 40);
    EXPECT_EQ(b.text(4, 13), QStringLiteral("{2136}"));
    EXPECT_EQ(b.text(4, 14), QStringLiteral("Monde entier"));
    // not controlled, no IPI: C, N and O empty
    EXPECT_EQ(b.text(5, 1), QStringLiteral("Autre éditeur"));
    EXPECT_EQ(b.text(5, 4), QStringLiteral("N"));
    EXPECT_EQ(b.number(5, 9), 60);
    for (int c : {0, 2, 13, 14, 21})
        EXPECT_FALSE(b.written(5, c)) << c;
    // the performer row, untrimmed
    EXPECT_EQ(b.text(6, 1), QStringLiteral(" Joe "));
    EXPECT_EQ(b.text(6, 3), QStringLiteral("I"));
    EXPECT_EQ(b.fods.cells.count({6, 0}) + b.fods.cells.count({6, 2}), 0u);

    // work 2 on the next row alone, its date with a time
    EXPECT_EQ(b.text(7, 0), QStringLiteral("Seule"));
    EXPECT_EQ(b.number(7, 21), 2);
    EXPECT_EQ(b.fods.at(7, 17)->formatKind, QStringLiteral("date-time"));
    // The fraction 0.75 of a day is 18 hours, hence 18:00 on the same day as work 1.
    EXPECT_TRUE(b.fods.at(7, 17)->value.startsWith(QLatin1String("2024-03-15T18:00")));
    // work 3: a time without a day; "{}" leaves N empty, O still written; a long IPI cut to 11
    EXPECT_EQ(b.number(8, 21), 3);
    EXPECT_EQ(b.fods.at(8, 17)->formatKind, QStringLiteral("time"));
    EXPECT_EQ(b.text(9, 2), QStringLiteral("12345678901"));
    EXPECT_FALSE(b.written(9, 13));
    EXPECT_EQ(b.text(9, 14), QStringLiteral("Nulle part"));
    // work 4 without a date, then two empty rows and the count
    EXPECT_EQ(b.text(10, 0), QStringLiteral("Sans date"));
    EXPECT_FALSE(b.written(10, 17));
    EXPECT_FALSE(b.written(11, 0));
    EXPECT_FALSE(b.written(12, 0));
    EXPECT_EQ(b.text(13, 0), QStringLiteral("### 4 work(s)"));
    // The cells are ordered by row and then by column, so the last key carries the highest row
    // written. It must be the row of the count.
    EXPECT_EQ(b.fods.cells.rbegin()->first.first, 13);

    // widths: 8000 and 4000 in 1/256 of a character
    const auto &w = b.fods.columnWidthsCm;
    for (int c : {0, 1, 11, 14, 15, 16, 17})
        EXPECT_NEAR(w.at(c), w.at(0), 0.01) << c;
    // These columns are half as wide as column 0, so twice their width over that width must be
    // close to 1.
    for (int c : {2, 13, 18})
        EXPECT_NEAR(w.at(c) * 2 / w.at(0), 1, 0.03) << c; // LibreOffice rounds a width to its own unit
    EXPECT_LT(w.at(3), w.at(2));
}

TEST_F(WorkbookFormatsTest, ChronoWithoutDatabaseIdentifierLeavesItsHeadersOutButKeepsTheWorksIdentifiers)
{
    const ReadBack &b = book("chrono-nozuudi.xlsx");
    for (int row = 0; row < 3; ++row)
        EXPECT_FALSE(b.written(row, 22)) << row;
    EXPECT_EQ(b.text(3, 22), QStringLiteral("AB123w1"));
    EXPECT_EQ(b.text(7, 22), QStringLiteral("AB123w2"));
}

TEST_F(WorkbookFormatsTest, GenericTemplateWithCommentsGivesThreeColumns)
{
    const ReadBack &b = book("three.xls");
    // Whole rows are compared here, so an extra or missing column fails as well as a wrong text.
    EXPECT_EQ(b.csv[0], (QStringList{"Title", "Writer", "Publisher"}));
    // the performer takes no number; the first writer is the "AC", the first publisher the "E"
    EXPECT_EQ(b.csv[1], (QStringList{"Générique", "Auteur 1", "Éd E"}));
    EXPECT_EQ(b.csv[2], (QStringList{"Simple", "Compositeur", "Éditeur"}));
    EXPECT_EQ(b.csv.size(), 3u);
}

TEST_F(WorkbookFormatsTest, GenericUtf16TemplateKeysRolesGroupsAndRepeatedKeys)
{
    const ReadBack &b = book("utf16.xls");
    const QStringList headers{"Rôle 1", "Vingtième", "Vingt-et-unième", "Rôle éd. 1", "Rôle éd. 2", "Rôle éd. 3",
                              "Rôle éd. 4", "Notes", "Sous-titre", "Premier", "Second", "Phono", "Id", "Inconnu",
                              "", "Deux-points"};
    for (int c = 0; c < headers.size(); ++c)
        EXPECT_EQ(b.text(0, c), headers[c]) << c;
    // keys without regard to case; ShortRoleCode for the roles
    EXPECT_EQ(b.text(1, 0), QStringLiteral("CA"));
    EXPECT_EQ(b.text(1, 1), QStringLiteral("Auteur 20"));
    EXPECT_FALSE(b.written(1, 2)) << "at most 20 writers";
    // The template asks for role codes, which differ from the roles stored in the work: "E"
    // becomes OP and "SE" becomes SP, while "ES" and "CE" stay as they are.
    EXPECT_EQ(b.text(1, 3), QStringLiteral("OP"));
    EXPECT_EQ(b.text(1, 4), QStringLiteral("SP"));
    EXPECT_EQ(b.text(1, 5), QStringLiteral("ES"));
    EXPECT_EQ(b.text(1, 6), QStringLiteral("CE"));
    EXPECT_EQ(b.text(1, 7), QStringLiteral("Les commentaires"));
    EXPECT_EQ(b.text(1, 8), QStringLiteral("Alt 1"));
    EXPECT_FALSE(b.written(1, 9)) << "a repeated key fills its later column";
    EXPECT_EQ(b.text(1, 10), QStringLiteral("Générique"));
    EXPECT_EQ(b.number(1, 11), 33.333);
    EXPECT_EQ(b.fods.at(1, 12)->valueType, QStringLiteral("string"));
    EXPECT_EQ(b.text(1, 12), QStringLiteral("42"));
    // These are the unknown key, the line without a colon and the key with the escaped colon. Each
    // keeps its column, so the ones after it do not move, but none gets a value.
    for (int c : {13, 14, 15})
        EXPECT_FALSE(b.written(1, c)) << c;
    EXPECT_FALSE(b.written(2, 8)) << "no alternative title";
}

TEST_F(WorkbookFormatsTest, GenericWindows1252TemplateAndMissingTemplate)
{
    const ReadBack &ansi = book("ansi.xls");
    EXPECT_EQ(ansi.csv[0], (QStringList{"Interprète", "Film été"}));
    EXPECT_EQ(ansi.csv[1], (QStringList{"Zoé", "Cinéma"}));
    // no template: no header and no value, the file still opens
    EXPECT_TRUE(book("missing.xls").fods.cells.empty());
}

// ---------------------------------------------------------------- file names and saving

struct NameCase {
    const char *format;
    const char *given;
    const char *expected; // after the folder
};

class WorkbookFileNameTest : public ::testing::TestWithParam<NameCase>
{
};

std::unique_ptr<WorkbookExporter> exporterOf(const QString &format)
{
    if (format == u"Chrono")
        return std::make_unique<ChronoExporter>(nullptr, QString(), QString());
    if (format == u"Generic")
        return std::make_unique<GenericExporter>(nullptr, QString(), QString());
    // Any other format counts as TSUL, with its last character as the sub type: "TSUL3" gives 3.
    // No report callback is passed, as these exporters only build a file name.
    return std::make_unique<TSULExporter>(nullptr, QString(), format.right(1).toInt());
}

TEST_P(WorkbookFileNameTest, ExtensionAddedOnlyWhenTheFileNameLacksIt)
{
    const NameCase &c = GetParam();
    // A new, empty directory for each case means that no file of the expected name exists, so no
    // overwrite question comes up.
    QTemporaryDir dir;
    const std::unique_ptr<WorkbookExporter> e = exporterOf(QLatin1String(c.format));
    ASSERT_TRUE(e->DefineFilename(dir.filePath(QLatin1String(c.given))));
    EXPECT_EQ(e->FFilename, dir.filePath(QLatin1String(c.expected)));
}

// The expected names follow from looking for the extension anywhere in the name, without regard to
// case. "a.xlsx" contains ".xls", so sub type 2 adds nothing; "a.xls" does not contain ".xlsx", so
// sub type 3 appends it; "b.Xlsx.old" is left alone.
INSTANTIATE_TEST_SUITE_P(
    Names, WorkbookFileNameTest,
    ::testing::Values(NameCase{"TSUL4", "Été", "TSUL-4 - Été.xls"}, NameCase{"TSUL1", "a.XLS", "TSUL-1 - a.XLS"},
                      NameCase{"TSUL2", "a.xlsx", "TSUL-2 - a.xlsx"},
                      NameCase{"TSUL3", "a.xls", "TSUL-3 - a.xls.xlsx"},
                      NameCase{"TSUL3", "a.XLSX", "TSUL-3 - a.XLSX"}, NameCase{"Chrono", "b", "Chrono - b.xlsx"},
                      NameCase{"Chrono", "b.Xlsx.old", "Chrono - b.Xlsx.old"},
                      NameCase{"Chrono", "b.xls", "Chrono - b.xls.xlsx"},
                      NameCase{"Generic", "c", "Generic - c.xls"}));

TEST(WorkbookSaving, OverwriteQuestionAndRefusedSavesLeaveTheOldFile)
{
    QTemporaryDir dir;
    // The file carries the name with the "Chrono - " prefix, because the question concerns the
    // final name and not the "x" that is passed in.
    const QString existing = dir.filePath(QStringLiteral("Chrono - x.xlsx"));
    ASSERT_TRUE(writeBytes(existing, "old"));
    // The answers are used in order: Cancel makes the first DefineFilename return false, and Yes
    // lets the second succeed with the same name.
    kest::ui::Dialogs::queueAnswers({QStringLiteral("Cancel"), QStringLiteral("Yes")});
    ChronoExporter chrono(nullptr, QString(), QString());
    EXPECT_FALSE(chrono.DefineFilename(dir.filePath(QStringLiteral("x"))));
    EXPECT_EQ(kest::ui::Dialogs::shownTexts().value(0),
              QStringLiteral("Le fichier %1 existe déjà, l'écraser ?").arg(existing));
    EXPECT_TRUE(chrono.DefineFilename(dir.filePath(QStringLiteral("x"))));

    // more columns than an Excel 97 sheet holds: the save is refused, the old file stays
    const QString xls = dir.filePath(QStringLiteral("Generic - wide.xls"));
    ASSERT_TRUE(writeBytes(xls, "old"));
    QString wide;
    // 260 entries give 260 columns, four more than the 256 allowed. Repeating one key is enough,
    // since each entry has its own header.
    for (int i = 0; i < 260; ++i)
        wide += QStringLiteral("title:T%1\n").arg(i);
    const QString ecg = dir.filePath(QStringLiteral("wide.ecg"));
    ASSERT_TRUE(writeBytes(ecg, wide.toLatin1()));
    GenericExporter generic(nullptr, QString(), ecg);
    // Setting the name directly avoids a second overwrite question, for which no answer is queued.
    generic.FFilename = xls;
    generic.AddFileHeaders();
    // A try block is used instead of EXPECT_THROW so that the message can be examined: it must
    // start with the path and state the limit of 256.
    try {
        generic.SaveFile();
        ADD_FAILURE() << "saved";
    } catch (const ExportError &e) {
        EXPECT_TRUE(e.message().startsWith(xls)) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QLatin1String("256"))) << e.message().toStdString();
    }
    // The old bytes must still be there, so a refused save may neither truncate nor replace the
    // existing file.
    EXPECT_EQ(fileBytes(xls), QByteArray("old"));
}

} // namespace
