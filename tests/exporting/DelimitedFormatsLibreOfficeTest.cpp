// The BOEM, MEWO, REX1 and MLC files as a spreadsheet program reads them: one
// LibreOffice conversion for the semicolon-separated files and one for the
// tab-separated ones, every cell read back equal to what the file holds, the
// headers as given, lyrics and alternative titles with line breaks one cell.
#include "TextFormatTestSupport.h"

#include "core/DataModule.h"
#include "exporting/formats/BoemExporter.h"
#include "exporting/formats/MLCDQIExporter.h"
#include "exporting/formats/MewoExporter.h"
#include "exporting/formats/rex1Exporter.h"
#include "platform/ui/Dialogs.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kest::exporting;
using namespace kest::test;

namespace {

/// A work whose texts hold what a delimited file must quote.
void trickyWork(TWork &w)
{
    w.idoeu = 31;
    // Holds both the separator of the semicolon files and the quote character, so an exporter that
    // writes the title unquoted would split it or lose its quotes on reading.
    w.title = QStringLiteral("Chanson; \"dite\" d'été");
    // The CRLF pairs, including the empty line before the last word, must stay inside one cell;
    // comparable() turns them into LF, which is why the tests expect "Couplet un\nCouplet
    // deux\n\nRefrain".
    w.lyrics = QStringLiteral("Couplet un\r\nCouplet deux\r\n\r\nRefrain");
    w.subtitles.Add(new TSubTitle(QStringLiteral("Autre; titre")));
    // The tab inside this title is the separator of the tab files, as the semicolon in the title
    // before it is for the others; between them, each kind of file gets an alternative title it
    // has to protect.
    w.subtitles.Add(new TSubTitle(QStringLiteral("Second\ttitre")));
    w.iswc = QStringLiteral("T-034.524.680-1");
    TShareHolder *a = party(10, "CA", 'A', "A", true, "DURAND, Jean", 50, 50, 50);
    a->ipicode = QStringLiteral("00012345678");
    a->lastname = QStringLiteral("DURAND");
    a->firstname = QStringLiteral("Jean");
    w.shlist.Add(a);
    // Takes the other 50 of each share, so the two holders add up to 100; the same three values
    // show up as 50.00 in the Publishers cell checked below.
    TShareHolder *e = party(20, "E", 'E', "A", true, "Éditions \"Kest\"", 50, 50, 50);
    e->ipicode = QStringLiteral("00087654321");
    w.shlist.Add(e);
}

/// The cells without the empty ones that end a row, line breaks as LF: how a
/// spreadsheet's text export gives them back.
std::vector<QStringList> comparable(const CsvRows &rows)
{
    std::vector<QStringList> out;
    for (QStringList r : rows) {
        // Only the end of the row is trimmed: {"a", "", "b", "", ""} becomes {"a", "", "b"}, so
        // inner empty cells keep later ones in their column.
        while (!r.isEmpty() && r.last().isEmpty())
            r.removeLast();
        for (QString &cell : r)
            cell.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        out.push_back(r);
    }
    // Has to come after the trimming above, because a row of nothing but empty cells is an empty
    // list only then. Blank rows between others stay, which keeps row numbers aligned.
    while (!out.empty() && out.back().isEmpty())
        out.pop_back();
    return out;
}

class DelimitedFormatsLibreOfficeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both settings live outside the fixture, so they are made before each test body creates
        // and runs its exporters.
        kest::ui::Dialogs::enableScripting();
        kest::core::ProgramVersion = QStringLiteral("12.000.35g");
    }

    /// Every file read back by LibreOffice, cell for cell equal to the file.
    void expectSameCells(const QStringList &files, QChar separator, int columns)
    {
        QString error;
        // A single call converts the whole list; the result is keyed by file name, and a failure
        // is reported through error.
        const QHash<QString, CsvRows> read = convertWithLibreOffice(files, separator.unicode(), columns, error);
        // A failed ASSERT leaves only this helper, not the calling test. The caller then gets an
        // empty table from m_read.value(), and its own size ASSERT stops it before it indexes a
        // row.
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        for (const QString &file : files) {
            SCOPED_TRACE(file.toStdString());
            ASSERT_TRUE(read.contains(file));
            const std::vector<QStringList> want = comparable(readDelimitedFile(file, separator));
            const std::vector<QStringList> got = comparable(read.value(file));
            // Equal row counts are a precondition of the loop, which uses the same index for both
            // tables.
            ASSERT_EQ(got.size(), want.size());
            for (std::size_t i = 0; i < got.size(); ++i)
                EXPECT_EQ(got[i], want[i]) << "row " << i + 1;
            // Stores the trimmed rows with LF line breaks, so row sizes and texts checked by the
            // tests refer to that form and not to the raw file.
            m_read.insert(file, got);
        }
    }

    QTemporaryDir dir;
    QHash<QString, std::vector<QStringList>> m_read;
};

TEST_F(DelimitedFormatsLibreOfficeTest, TheSemicolonFilesOpenCellForCell)
{
    BoemExporter boem({}, {});
    MewoExporter mewo({}, {});
    rex1Exporter rex({}, {});
    // A fixed clock keeps anything the exporter derives from the time the same on every run.
    rex.Clock = [] { return QDateTime(QDate(2024, 5, 1), QTime(10, 20, 30)); };
    QStringList files;
    // The element type is spelled out because the three addresses have different pointer types,
    // from which no common list type can be deduced.
    for (AbstractExporter *e : std::initializer_list<AbstractExporter *>{&boem, &mewo, &rex}) {
        exportWorks(*e, dir.filePath(QStringLiteral("tableur")), {trickyWork, trickyWork});
        // The name is taken from the exporter after its run and serves again below as the key into
        // m_read.
        files << e->FFilename;
    }
    // 60 is also the width expected of the MEWO heading row below; the REX1 row checked there has
    // 33 cells.
    expectSameCells(files, QLatin1Char(';'), 60);

    const auto &b = m_read.value(boem.FFilename);
    ASSERT_GE(b.size(), 3u);
    EXPECT_EQ(b[0].first(), QStringLiteral("titre_oeuvre"));
    EXPECT_EQ(b[0].last(), QStringLiteral("copyright"));
    EXPECT_EQ(b[1][0], QStringLiteral("Chanson; \"dite\" d'été"));
    EXPECT_EQ(b[1][17], QStringLiteral("Couplet un\nCouplet deux\n\nRefrain"));

    const auto &m = m_read.value(mewo.FFilename);
    ASSERT_GE(m.size(), 2u);
    EXPECT_EQ(m[0].size(), 60);
    // The column is found through its heading in row 0, so the check doesn't depend on a fixed
    // position.
    EXPECT_EQ(m[1][m[0].indexOf(QStringLiteral("TrackLyrics"))], QStringLiteral("Couplet un\nCouplet deux\n\nRefrain"));
    EXPECT_EQ(m[1][m[0].indexOf(QStringLiteral("Publishers"))],
              QStringLiteral("Éditions \"Kest\"[ch:A][pe:50.00][me:50.00][ps:50.00][ipi:00087654321]"));

    const auto &r = m_read.value(rex.FFilename);
    // Makes sure that rows 0 to 7 exist before they are indexed: the start marker is row 0, a
    // 33-cell row is row 6 and the first work's data is in row 7.
    ASSERT_GE(r.size(), 8u);
    EXPECT_EQ(r[0], QStringList{QStringLiteral("### START OF METADATA")});
    EXPECT_EQ(r[6].size(), 33);
    // Both alternative titles share one cell, joined by a line break, with the semicolon and the
    // tab inside them intact.
    EXPECT_EQ(r[7][2], QStringLiteral("Autre; titre\nSecond\ttitre"));
    EXPECT_EQ(r.back(), QStringList{QStringLiteral("### WORK(S): 2")});
}

TEST_F(DelimitedFormatsLibreOfficeTest, TheFourTabFilesOpenCellForCell)
{
    MLCDQIExporter mlc({}, {});
    mlc.Clock = [] { return QDateTime(QDate(2024, 5, 1), QTime(10, 20, 30)); };
    exportWorks(mlc, dir.filePath(QStringLiteral("tableur")), {trickyWork, trickyWork});
    QStringList files;
    // One export run yields four files, so their names are asked for by kind instead of being read
    // from a single field.
    for (auto f : {MLCDQIExporter::Works, MLCDQIExporter::AltTitles, MLCDQIExporter::Writers,
                   MLCDQIExporter::Publishers})
        files << mlc.FileName(f);
    expectSameCells(files, QLatin1Char('\t'), 7);
    const auto &works = m_read.value(mlc.FileName(MLCDQIExporter::Works));
    // One heading row plus one row for each of the two works.
    ASSERT_EQ(works.size(), 3u);
    EXPECT_EQ(works[1][4], QStringLiteral("Chanson; \"dite\" d'été"));
    const auto &titles = m_read.value(mlc.FileName(MLCDQIExporter::AltTitles));
    // One heading row plus two titles for each of the two works: 1 + 2 * 2 = 5. Row 2 is therefore
    // the second title of the first work, whose tab must not have split the cell.
    ASSERT_EQ(titles.size(), 5u);
    EXPECT_EQ(titles[2][1], QStringLiteral("Second\ttitre"));
}

} // namespace
