// The MEWO track sheet: its 60 columns, the five contributor lists with their
// tags, the names-only performer list, the quoting, one line per work.
#include "TextFormatTestSupport.h"

#include "exporting/formats/MewoExporter.h"
#include "platform/ui/Dialogs.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kest::exporting;
using namespace kest::test;

namespace {

// Checks the track sheet at two levels. The first test calls ShareEntry() and PerformerEntry() on
// single holders and settles the text of an entry: name, then chain, shares and IPI in brackets.
// The second exports two works and follows those entries into the columns chosen by role, looking
// cells up by the names in this header line. Column order therefore matters only for the
// comparison with this constant.
const char *const Headers =
    "MewoID;TenantID;RecID;Library;AlbumTitle;AlbumID;AlbumUPC;AlbumEAN;AlbumDisplayArtists;TrackNumber;TrackTitle;"
    "DisplayTitle;Version;DisplayArtists;Authors;Composers;Arrangers;Performers;FeaturingArtists;Remixers;Directors;"
    "Ensembles;Orchestras;Lyricists;SpecialLyricists;OtherPerformers;Structures;Instruments;Areas-Countries;Usages;"
    "Moods;Genres;Periods;Styles;Gestures;Nuances;Technics;ParentalAdvisory;TrackDescription;TrackLyrics;Rating;"
    "AlbumDescription;TrackReleaseDate;AlbumReleaseDate;ISRC;ISWC;PRSTunecode;COCV;Publishers;Labels;Playlists;"
    "PlaybackPerformers;SubArrangers;Bands;SubLyricists;SubPublishers;Status;Showcase;FilePath;ArtworkPath";

TEST(MewoExporterTest, EntriesCarryChainSharesAndIpiAsTags)
{
    // Takes ownership of the raw pointer, so that the holders are freed along with the table of
    // cases.
    auto with = [](TShareHolder *h, const char *chain, const char *ipi) {
        h->chain = QString::fromUtf8(chain);
        h->ipicode = QString::fromUtf8(ipi);
        return std::unique_ptr<TShareHolder>(h);
    };
    // A comma separates the entries of a list, so the first comma of a name becomes a space:
    // "DUPONT, Jean" turns into "DUPONT  Jean" with two spaces, the original one being kept. The
    // two rounding rules differ on the same value: 0.125 is exact in binary and a true tie, which
    // gives 0.12 in a share entry and 0.13 in a performer entry.
    const struct {
        const char *name;
        std::unique_ptr<TShareHolder> holder;
        bool performer;
        const char *entry;
    } cases[] = {
        {"a composer-author has its shares halved", with(party(1, "CA", 'A', "", true, "DUPONT, Jean", 50, 40, 0), "A", "123"),
         false, "DUPONT  Jean[ch:A][pe:25.00][me:20.00][ps:0.00][ipi:123]"},
        {"no chain, no IPI: no tags for them; a second comma stays",
         with(party(2, "E", 'E', "", true, "Kest, Éditions, Paris", 33.33333, 100, 12.5), "", ""), false,
         "Kest  Éditions, Paris[pe:33.33][me:100.00][ps:12.50]"},
        {"a half cent of a share goes to the even cent", with(party(3, "C", 'A', "", true, "X", 0.125, 0.135, 0), "B", ""),
         false, "X[ch:B][pe:0.12][me:0.14][ps:0.00]"},
        {"a performer carries the synchronisation share alone, its half cent away from zero",
         with(party(4, "I", 'S', "", false, "Chanteuse, La", 50, 50, 0.125), "A", "999"), true,
         "Chanteuse  La[ch:A][ps:0.13][ipi:999]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.performer ? MewoExporter::PerformerEntry(*c.holder) : MewoExporter::ShareEntry(*c.holder),
                  QString::fromUtf8(c.entry));
    }
}

TEST(MewoExporterTest, OneLinePerWorkWithTheFiveListsAndTheDisplayArtists)
{
    kest::ui::Dialogs::enableScripting();
    QTemporaryDir dir;
    MewoExporter e({}, QStringLiteral("Plateforme"));
    exportWorks(e, dir.filePath(QStringLiteral("envoi")),
                {[](TWork &w) {
                     w.idoeu = 42;
                     // The semicolon is also the column separator, so this title holds together
                     // only if its cell is quoted.
                     w.title = QStringLiteral("Valse; à deux");
                     w.album = QStringLiteral("Album \"un\"");
                     w.iswc = QStringLiteral("T-000.000.001-0");
                     w.cocv = QStringLiteral("COCV1");
                     // The line break stays inside one cell. The row count below is thus a count
                     // of records, not of text lines.
                     w.lyrics = QStringLiteral("la la\r\nlo lo");
                     // A composer-author is listed under both Authors and Composers. Each entry
                     // carries half the shares, 25.00 of 50 and 20.00 of 40, so the two together
                     // give the full amount.
                     w.shlist.Add(party(1, "CA", 'A', "A", true, "DUPONT, Jean", 50, 40, 0));
                     w.shlist.Add(party(2, "A", 'A', "A", true, "Auteur", 10, 10, 10));
                     w.shlist.Add(party(3, "AR", 'A', "", true, "Arrangeur", 5, 5, 5));
                     w.shlist.Add(party(4, "I", 'S', "", false, "Chanteuse, La", 0, 0, 100));
                     // A performer with a share of zero is still listed, with the tag [ps:0.00].
                     w.shlist.Add(party(5, "I", 'S', "", false, "Choeur", 0, 0, 0));
                     w.shlist.Add(party(6, "CE", 'E', "A", true, "Kest", 25, 25, 25));
                     w.shlist.Add(party(7, "SE", 'E', "A", true, "Sous-éditeur", 1, 1, 1));
                     // The adaptor appears in no column, and neither does the sub-publisher above
                     // it; the check of the remaining columns confirms both.
                     w.shlist.Add(party(8, "AD", 'A', "A", true, "Adaptateur", 1, 1, 1));
                 },
                 [](TWork &w) {
                     w.idoeu = 43;
                     w.title = QStringLiteral("Seule");
                 }});
    // The chosen name is kept here, with a prefix in front and the extension added.
    EXPECT_EQ(e.FFilename, dir.filePath(QStringLiteral("MEWO - envoi.csv")));
    const CsvRows rows = readDelimitedFile(e.FFilename, QLatin1Char(';'));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].join(u';'), QLatin1String(Headers));
    const QStringList headers = rows[0];
    // value() returns an empty string for an index out of range, and indexOf() gives -1 for an
    // unknown header. A misspelt header thus reads as an empty cell, so names used in the
    // emptiness checks must match the header line exactly.
    auto cell = [&](std::size_t row, const char *header) { return rows[row].value(headers.indexOf(QLatin1String(header))); };
    for (const QStringList &r : rows)
        EXPECT_EQ(r.size(), 60);

    // The two display columns repeat the performers' names without tags, again with the first
    // comma of each name replaced, since a comma separates the artists.
    const std::vector<std::pair<const char *, QString>> first{
        {"RecID", "42"},
        {"AlbumTitle", "Album \"un\""},
        {"TrackTitle", "Valse; à deux"},
        {"DisplayTitle", "Valse; à deux"},
        {"ISWC", "T-000.000.001-0"},
        {"COCV", "COCV1"},
        {"TrackLyrics", "la la\r\nlo lo"},
        {"Authors", "DUPONT  Jean[ch:A][pe:25.00][me:20.00][ps:0.00],Auteur[ch:A][pe:10.00][me:10.00][ps:10.00]"},
        {"Composers", "DUPONT  Jean[ch:A][pe:25.00][me:20.00][ps:0.00]"},
        {"Arrangers", "Arrangeur[pe:5.00][me:5.00][ps:5.00]"},
        {"Performers", "Chanteuse  La[ps:100.00],Choeur[ps:0.00]"},
        {"DisplayArtists", "Chanteuse  La,Choeur"},
        {"AlbumDisplayArtists", "Chanteuse  La,Choeur"},
        {"Publishers", "Kest[ch:A][pe:25.00][me:25.00][ps:25.00]"},
    };
    QStringList filled;
    for (const auto &[header, value] : first) {
        EXPECT_EQ(cell(1, header), value) << header;
        filled << QLatin1String(header);
    }
    // Each column not named in the table above must be empty. A column added to that table leaves
    // this check by itself, because the list of filled ones is built from it.
    for (const QString &h : headers)
        if (!filled.contains(h))
            EXPECT_TRUE(cell(1, h.toLatin1().constData()).isEmpty()) << h.toStdString();

    // a work without share holders: its own columns only
    EXPECT_EQ(cell(2, "RecID"), QStringLiteral("43"));
    EXPECT_EQ(cell(2, "TrackTitle"), QStringLiteral("Seule"));
    // Without holders the lists are truly empty, with no separator or tag left behind.
    for (const char *h : {"Authors", "Composers", "Arrangers", "Performers", "Publishers", "DisplayArtists",
                          "AlbumDisplayArtists"})
        EXPECT_TRUE(cell(2, h).isEmpty()) << h;
}

} // namespace
