// The REX1 file: its framing lines and metadata, the W and IP lines, the shares
// written in the current format settings, the work count.
#include "TextFormatTestSupport.h"

#include "core/DataModule.h"
#include "exporting/formats/rex1Exporter.h"
#include "platform/ui/Dialogs.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kest::exporting;
using namespace kest::test;

namespace {

// Checks the REX1 export by writing files into a temporary directory and reading them back as rows
// of cells. Each test hands zero or one work to write(), which runs the exporter under a fixed
// clock and the given format settings and returns the rows of the file. Seven framing rows come
// first, the last of them holding these 33 column names, then the rows of the work, then two
// closing rows. Cells are therefore found by their row number and by the position of their header
// in row 6.
const char *const DataHeader =
    "TYPE;WORK_TITLE;WORK_SUBTITLES;ISWC_IPI;IP_FULLNAME;IP_AFFILIATION_PERF;IP_AFFILIATION_MECH;IP_ROLE;"
    "IP_ISCONTROLLED;IP_CHAINS;IP_COPUB_MANAGER;IP_PERF_OWNED;IP_MECH_OWNED;IP_SYNC_OWNED;IP_PERF_COLLECTIBLE;"
    "IP_MECH_COLLECTIBLE;IP_SYNC_COLLECTIBLE;IP_DOM_PERF;IP_DOM_MECHPERF;IP_DOM_MECH;IP_SPECIALSPLIT;CODES;"
    "TERRITORIES;TERRITORY_NAME;IP_LASTNAME;IP_FIRSTNAME;IP_ISUNKNOWN;WORK_ARTIST;WORK_FILM;WORK_ALBUM;WORK_LYRICS;"
    "WORK_COMMENTS;WORK_INTERNALID";

class Rex1ExporterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kest::ui::Dialogs::enableScripting();
        kest::core::ProgramVersion = QStringLiteral("12.000.35g");
    }

    // The exporter keeps the address of the settings, which must stay alive until exportWorks
    // returns. The running number in the title gives each call a file of its own, so a second call
    // in the same test does not meet the first one's file.
    CsvRows write(const std::vector<WorkBuilder> &works, const kest::FormatSettings &settings)
    {
        rex1Exporter e({}, QStringLiteral("Tiers"));
        e.Settings = &settings;
        // One second before midnight: the metadata line must still show 2024-05-01.
        e.Clock = [] { return QDateTime(QDate(2024, 5, 1), QTime(23, 59, 59)); };
        const QString title = QStringLiteral("envoi %1").arg(++m_files);
        exportWorks(e, dir.filePath(title), works);
        EXPECT_EQ(e.FFilename, dir.filePath(QStringLiteral("REX1 - ") + title + QStringLiteral(".rex")));
        return readDelimitedFile(e.FFilename, QLatin1Char(';'));
    }

    // Undoes the split at the semicolons, so that framing rows can be compared as whole lines.
    // "### END OF METADATA" has one cell and comes back unchanged.
    static QStringList framing(const CsvRows &rows)
    {
        QStringList out;
        for (const QStringList &r : rows)
            out << r.join(u';');
        return out;
    }

    QTemporaryDir dir;
    int m_files = 0;
};

TEST_F(Rex1ExporterTest, AFileWithoutWorksHoldsTheNineFramingLines)
{
    // The third line ends in a semicolon because the EXPORT_CRITERIA cell is empty, and the empty
    // string is the blank line between the metadata and the data.
    const QStringList lines = framing(write({}, kest::FormatSettings::french()));
    EXPECT_EQ(lines, (QStringList{"### START OF METADATA",
                                  ";SOFTWARE_PACKAGE_NAME;SOFTWARE_PACKAGE_VERSION;EXPORT_DATE;EXPORT_CRITERIA",
                                  ";Le Kest;12.000.35g;2024-05-01;", "### END OF METADATA", "", "### START OF DATA",
                                  QLatin1String(DataHeader), "### END OF DATA", "### WORK(S): 0"}));
}

TEST_F(Rex1ExporterTest, TheWorkLineThenOneLinePerHolderWithItsShares)
{
    // Fills one work with a distinct value in nearly each field, so that a value landing in the
    // wrong column shows up.
    auto work = [](TWork &w) {
        w.idoeu = 77;
        w.title = QStringLiteral("Nocturne");
        w.subtitles.Add(new TSubTitle(QStringLiteral("Nuit")));
        w.subtitles.Add(new TSubTitle(QStringLiteral("Night")));
        w.iswc = QStringLiteral("T-111.222.333-4");
        w.codes = QStringLiteral("COCV:123");
        w.territory = QStringLiteral("FRANCE");
        w.interprete = QStringLiteral("Chanteur");
        w.film = QStringLiteral("Film");
        w.lyrics = QStringLiteral("paroles");
        w.Comments = QStringLiteral("note");
        // 100/3 has no finite decimal form and therefore shows both the decimal separator and the
        // rounding to 15 significant digits.
        TShareHolder *c = party(1, "C", 'A', "A", true, "DUPONT Jean", 100.0 / 3, 50, 0);
        c->ipicode = QStringLiteral("123456789");
        c->aff_perf = QStringLiteral("SACEM");
        c->aff_mech = QStringLiteral("SDRM");
        c->ext_chain = QStringLiteral("A");
        c->ext_copubmanager = QStringLiteral("A|1|N");
        c->qpdepsacem = 25;
        c->qpdrmsacem = 12.5;
        c->qpphonosacem = 0;
        c->qpspecialsplit = 1.5;
        c->codes = QStringLiteral("IPI:123456789");
        c->aggtisn = QStringLiteral("{}");
        c->aggtisnname = QStringLiteral("WORLD");
        c->lastname = QStringLiteral("DUPONT");
        c->firstname = QStringLiteral("Jean");
        w.shlist.Add(c);
        // This holder has territories but is not controlled, which lets the test see that both
        // territory cells stay empty.
        TShareHolder *p = party(2, "E", 'E', "A", false, "Kest", 0, 50, 100);
        p->aggtisn = QStringLiteral("{2136}");
        p->aggtisnname = QStringLiteral("FRANCE");
        p->isunknown = true;
        w.shlist.Add(p);
    };
    const struct {
        const char *name;
        const kest::FormatSettings &settings;
        const char *third;
    } cases[] = {{"French settings", kest::FormatSettings::french(), "33,3333333333333"},
                 {"English settings", kest::FormatSettings::invariant(), "33.3333333333333"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const CsvRows rows = write({work}, c.settings);
        // Seven framing rows, one work row, two holder rows and two closing rows. The line break
        // inside the subtitles cell must not split its row, or the count would be 13.
        ASSERT_EQ(rows.size(), 12u);
        const QStringList headers = rows[6];
        // A header that is not in the file gives index -1, for which value() returns an empty
        // string, so the comparison fails instead of reading out of range.
        auto cell = [&](std::size_t row, const char *header) {
            return rows[row].value(headers.indexOf(QLatin1String(header)));
        };
        for (std::size_t r = 7; r < 10; ++r)
            EXPECT_EQ(rows[r].size(), 33);
        const std::vector<std::pair<const char *, QString>> w{
            {"TYPE", "W"}, {"WORK_TITLE", "Nocturne"}, {"WORK_SUBTITLES", "Nuit\r\nNight"},
            {"ISWC_IPI", "T-111.222.333-4"}, {"CODES", "COCV:123"}, {"TERRITORY_NAME", "FRANCE"},
            {"WORK_ARTIST", "Chanteur"}, {"WORK_FILM", "Film"}, {"WORK_LYRICS", "paroles"},
            {"WORK_COMMENTS", "note"}, {"WORK_INTERNALID", "77"}};
        const QString third = QString::fromLatin1(c.third);
        // The nine-digit IPI is expected padded with zeros to eleven digits: 123456789 becomes
        // 00123456789.
        const std::vector<std::pair<const char *, QString>> ip1{
            {"TYPE", "IP"}, {"ISWC_IPI", "00123456789"}, {"IP_FULLNAME", "DUPONT Jean"},
            {"IP_AFFILIATION_PERF", "SACEM"}, {"IP_AFFILIATION_MECH", "SDRM"}, {"IP_ROLE", "C"},
            {"IP_ISCONTROLLED", "Y"}, {"IP_CHAINS", "A"}, {"IP_COPUB_MANAGER", "A|1|N"}, {"IP_PERF_OWNED", third},
            {"IP_MECH_OWNED", "50"}, {"IP_SYNC_OWNED", "0"}, {"IP_PERF_COLLECTIBLE", third},
            {"IP_MECH_COLLECTIBLE", "50"}, {"IP_SYNC_COLLECTIBLE", "0"}, {"IP_DOM_PERF", "25"},
            {"IP_DOM_MECHPERF", QString::fromLatin1(c.settings.decimalSeparator == u',' ? "12,5" : "12.5")},
            {"IP_DOM_MECH", "0"}, {"IP_SPECIALSPLIT", QString::fromLatin1(c.settings.decimalSeparator == u',' ? "1,5" : "1.5")},
            {"CODES", "IPI:123456789"}, {"TERRITORY_NAME", "WORLD"}, {"IP_LASTNAME", "DUPONT"},
            {"IP_FIRSTNAME", "Jean"}, {"IP_ISUNKNOWN", "N"}};
        // not controlled: no territories; no IPI: no ISWC_IPI
        const std::vector<std::pair<const char *, QString>> ip2{
            {"TYPE", "IP"}, {"IP_FULLNAME", "Kest"}, {"IP_ROLE", "E"}, {"IP_ISCONTROLLED", "N"},
            {"IP_PERF_OWNED", "0"}, {"IP_MECH_OWNED", "50"}, {"IP_SYNC_OWNED", "100"}, {"IP_PERF_COLLECTIBLE", "0"},
            {"IP_MECH_COLLECTIBLE", "50"}, {"IP_SYNC_COLLECTIBLE", "100"}, {"IP_DOM_PERF", "0"},
            {"IP_DOM_MECHPERF", "0"}, {"IP_DOM_MECH", "0"}, {"IP_SPECIALSPLIT", "0"}, {"IP_ISUNKNOWN", "Y"}};
        std::size_t row = 7;
        for (const auto *line : {&w, &ip1, &ip2}) {
            QStringList filled;
            for (const auto &[header, value] : *line) {
                EXPECT_EQ(cell(row, header), value) << row << " " << header;
                filled << QLatin1String(header);
            }
            // Columns not named in the expected list must be empty, so a value written in an extra
            // column fails too.
            for (const QString &h : headers)
                if (!filled.contains(h))
                    EXPECT_TRUE(cell(row, h.toLatin1().constData()).isEmpty()) << row << " " << h.toStdString();
            ++row;
        }
        // Rows 0 to 9 are the framing and the data. The count is of works, so it is 1 although
        // three lines were written.
        EXPECT_EQ(framing(rows).mid(10), (QStringList{"### END OF DATA", "### WORK(S): 1"}));
    }
}

} // namespace
