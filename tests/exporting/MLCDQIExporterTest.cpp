// The four MLC data-quality files: their names from the clock, their headers,
// the rows of each work, writers met once, the controlled collection share.
#include "TextFormatTestSupport.h"

#include "exporting/formats/MLCDQIExporter.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kest::exporting;
using namespace kest::test;

namespace {

// Runs the exporter in a temporary folder and reads its tab-separated files back. namingTime() has
// to be assigned to Clock before exportWorks() is called, because the file names are built from
// that moment; FileName() then gives the path of each file. The first test hands over no works and
// settles names and headers, the second hands over three works and compares the complete rows of
// every file.
QDateTime namingTime()
{
    return QDateTime(QDate(2024, 5, 1), QTime(10, 20, 30));
}

TEST(MLCDQIExporterTest, FourFilesNamedAtTheSameMomentWithTheirHeadersEvenWithoutWorks)
{
    QTemporaryDir dir;
    // A file already stands under the name the works file will take. The header-only check further
    // down proves that its content is replaced and not appended to.
    const QString old = dir.filePath(QStringLiteral("2024-05-01-10-20-30_WORKS.tsv"));
    {
        QFile f(old);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("ancien contenu");
    }
    MLCDQIExporter e({}, QStringLiteral("MLC"));
    e.Clock = namingTime;
    // Only the folder of this path is used; "Catalogue été" appears in none of the names.
    exportWorks(e, dir.filePath(QStringLiteral("Catalogue été")), {});
    // The listing is compared as a whole, so a leftover temporary file would fail the test too.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files, QDir::Name),
              (QStringList{"2024-05-01-10-20-30_ALT_TITLES.tsv", "2024-05-01-10-20-30_PUBLISHERS.tsv",
                           "2024-05-01-10-20-30_WORKS.tsv", "2024-05-01-10-20-30_WRITERS.tsv"}));
    // the name the driver records and sends is a file that exists: the works
    EXPECT_EQ(e.FFilename, old);
    const struct {
        MLCDQIExporter::File file;
        const char *header;
    } files[] = {
        {MLCDQIExporter::Works,
         "WORK_ID\tMLC_TUNECODES\tISWCS\tCOLLECTION_SHARE\tPRIMARY_TITLE\tWRITER_NAMES\tPRIORITY_INDICATOR"},
        {MLCDQIExporter::AltTitles, "WORK_ID\tALTERNATIVE_TITLE"},
        {MLCDQIExporter::Writers, "WORK_ID\tWRITER_GIVEN_NAME\tWRITER_FAMILY_NAME\tIPI_NAME_NUMBER"},
        {MLCDQIExporter::Publishers,
         "WORK_ID\tPUBLISHER_NAME\tIPI_NAME_NUMBER\tCOLLECTION_SHARE\tMLC_TOP_PUBLISHER_NUMBER"},
    };
    for (const auto &f : files) {
        const CsvRows rows = readDelimitedFile(e.FileName(f.file), QLatin1Char('\t'));
        ASSERT_EQ(rows.size(), 1u) << f.header;
        EXPECT_EQ(rows[0].join(u'\t'), QLatin1String(f.header));
    }
}

TEST(MLCDQIExporterTest, EachWorkGivesItsRowsInTheFourFiles)
{
    QTemporaryDir dir;
    MLCDQIExporter e({}, QStringLiteral("MLC"));
    e.Clock = namingTime;
    exportWorks(e, dir.filePath(QStringLiteral("x")),
                {[](TWork &w) {
                     w.idoeu = 5;
                     w.title = QStringLiteral("Titre\tà tabulation");
                     w.iswc = QStringLiteral("T-123.456.789-0");
                     w.subtitles.Add(new TSubTitle(QStringLiteral("  Autre titre ")));
                     // A blank subtitle gives no row, while the one before it is written without
                     // its outer spaces.
                     w.subtitles.Add(new TSubTitle(QStringLiteral("   ")));
                     TShareHolder *a = party(10, "A", 'A', "A", true, "DURAND Jean", 25, 25);
                     a->firstname = QStringLiteral("Jean");
                     a->lastname = QStringLiteral("DURAND");
                     a->ipicode = QStringLiteral("00000000010");
                     w.shlist.Add(a);
                     w.shlist.Add(a->Clone()); // the same writer in a second chain
                     // The clone is the second item of the list at this point, so index 1 moves
                     // the copy to chain B and leaves the original in A. The writer is still
                     // listed once in both the works and the writers files.
                     w.shlist.Items(1)->chain = QStringLiteral("B");
                     TShareHolder *c = party(11, "C", 'A', "B", false, "MARTIN Paul", 25, 25);
                     c->firstname = QStringLiteral("Paul");
                     c->lastname = QStringLiteral("MARTIN");
                     w.shlist.Add(c);
                     w.shlist.Add(party(12, "I", 'S', "", false, "Interprète", 0, 0));
                     TShareHolder *e1 = party(30, "E", 'E', "A", true, "Éditions Kest", 50, 50);
                     e1->ipicode = QStringLiteral("00000000030");
                     w.shlist.Add(e1);
                     w.shlist.Add(party(31, "CE", 'E', "B", false, "Autre", 25, 25));
                     // A sub-publisher gets no publisher row and adds nothing to the work's
                     // collection share, although it is controlled.
                     w.shlist.Add(party(32, "SE", 'E', "A", true, "Sous-éditeur", 10, 10));
                 },
                 [](TWork &w) {
                     w.idoeu = 6;
                     w.title = QStringLiteral("Seule");
                 },
                 [](TWork &w) {
                     w.idoeu = 7;
                     w.title = QStringLiteral("Tiers");
                     // The performing share is 0 and the mechanical one a third of 100, so the
                     // 33.33333333 expected below can only come from the mechanical share. It also
                     // shows the limit of eight decimals.
                     w.shlist.Add(party(40, "E", 'E', "A", true, "Kest", 0, 100.0 / 3));
                 }});
    // Drops the header row, which must therefore exist, and joins the cells with a bar so that
    // empty columns remain visible in the expected text.
    auto rows = [&](MLCDQIExporter::File f) {
        CsvRows r = readDelimitedFile(e.FileName(f), QLatin1Char('\t'));
        r.erase(r.begin());
        std::vector<QString> out;
        for (const QStringList &x : r)
            out.push_back(x.join(u'|'));
        return out;
    };
    // The 50 of work 5 is the share of Éditions Kest alone. Counting every controlled holder would
    // give 25 + 25 + 50 + 10 = 110, and the publisher that is not controlled is left out as well.
    // A work without holders still gets its row, with a share of 0.
    EXPECT_EQ(rows(MLCDQIExporter::Works),
              (std::vector<QString>{"5||T-123.456.789-0|50|Titre\tà tabulation|DURAND;MARTIN|", "6|||0|Seule||",
                                    "7|||33.33333333|Tiers||"}));
    EXPECT_EQ(rows(MLCDQIExporter::AltTitles), (std::vector<QString>{"5|Autre titre"}));
    EXPECT_EQ(rows(MLCDQIExporter::Writers),
              (std::vector<QString>{"5|Jean|DURAND|00000000010", "5|Paul|MARTIN|"}));
    // Publishers are listed whether controlled or not, each with its own share: "Autre" is here
    // with 25 although the work's total ignores it.
    EXPECT_EQ(rows(MLCDQIExporter::Publishers),
              (std::vector<QString>{"5|Éditions Kest|00000000030|50|", "5|Autre||25|", "7|Kest||33.33333333|"}));
    // The reader removes the quotes, so only the raw bytes can show that a cell containing a tab
    // is quoted.
    EXPECT_TRUE(fileBytes(e.FileName(MLCDQIExporter::Works)).contains("\t\"Titre\tà tabulation\"\t"));
}

} // namespace
