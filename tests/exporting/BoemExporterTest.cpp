// The BOEM file: the work line and the holder lines, the publishers' parts of the
// mechanical share and their remainder, the co-publishing manager's IPI, the
// ISRC list, the quoting, the overwrite question.
#include "TextFormatTestSupport.h"

#include "exporting/formats/BoemExporter.h"
#include "platform/ui/Dialogs.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kest::exporting;
using namespace kest::test;
using kest::ui::Dialogs;

namespace {

// Positions in a row, in the order of the header line checked below. The enum is unscoped so that
// its names index a row directly; a column added to the file has to be added here at the same
// place.
enum Col {
    Title, IdAd, NomAd, Role, IdRepAd, IpiRepAd, Coll, Part, Ipi, AnneeCopyright, AnneeEnreg, Isrc, Iswc, Cocv,
    Langue, Genre, Thematique, Paroles, Copyright
};

class BoemExporterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Message boxes are answered from a queue instead of waiting for a user. The reset drops
        // answers and shown boxes left by an earlier test.
        Dialogs::enableScripting();
        Dialogs::resetScript();
    }

    // Exports the works to a new file and returns its rows as read back, header first, so the
    // tests judge the cells after quoting has been undone.
    CsvRows write(const std::vector<WorkBuilder> &works)
    {
        BoemExporter e({}, QStringLiteral("Tiers"));
        // The counter gives a new name per call, "catalogue 1" then "catalogue 2". Without it a
        // second export in the same test would run into the overwrite question.
        const QString title = QStringLiteral("catalogue %1").arg(++m_files);
        exportWorks(e, dir.filePath(title), works);
        EXPECT_EQ(e.FFilename, dir.filePath(QStringLiteral("BOEM - ") + title + QStringLiteral(".csv")));
        return readDelimitedFile(e.FFilename, QLatin1Char(';'));
    }

    /// Name, role, representative's IPI, collection, part and IPI of a holder line.
    static QStringList holderCells(const QStringList &row)
    {
        return {row[NomAd], row[Role], row[IpiRepAd], row[Coll], row[Part], row[Ipi]};
    }

    // The folder and the files in it are deleted when the fixture is destroyed, after each test.
    QTemporaryDir dir;
    int m_files = 0;
};

TEST_F(BoemExporterTest, TheWorkLineThenCreatorsThenPublishersWithTheirRepresentative)
{
    const CsvRows rows = write({[](TWork &w) {
        w.idoeu = 7;
        // The semicolon is also the field separator, so the title comes back whole only if the
        // cell is quoted.
        w.title = QStringLiteral("Sous le ciel; de Paris");
        w.datedepot = kest::toTDateTime(QDate(2021, 6, 30));
        w.iswc = QStringLiteral("T-123.456.789-0");
        w.cocv = QStringLiteral("123 456 789 12");
        w.languageboem = QStringLiteral("FRA");
        // A line break and double quotes inside one cell: the row must not be split and the quotes
        // must come back single.
        w.lyrics = QStringLiteral("Première ligne\r\nseconde \"ligne\"");
        // The first code is good once upper-cased. The second ends in a letter, the fourth is too
        // short, so two of the four reach the file.
        for (const char *isrc : {"frz039800212", "FRZ03980021A", "FRZ039800213", "FRZ0398"}) {
            auto *r = new TRecording;
            r->ISRC = QString::fromUtf8(isrc);
            w.reclist.Add(r);
        }
        // in the driver's order: a publisher first, its chain's manager last
        TShareHolder *pub = party(30, "E", 'E', "A", true, "Éditions Kest", 50, 50);
        pub->ipicode = QStringLiteral("00000000030");
        // The three parts are the chain's letter, the holder's identifier and a Y or N that marks
        // the managing publisher. Holder 31 carries the Y for chain A, so publisher 30 gets 31's
        // IPI as its representative's.
        pub->ext_copubmanager = QStringLiteral("A|30|N");
        w.shlist.Add(pub);
        TShareHolder *author = party(10, "A", 'A', "A", true, "DURAND Jean", 25, 25);
        author->ipicode = QStringLiteral("00000000010");
        author->ext_copubmanager = QStringLiteral("A|10|N");
        w.shlist.Add(author);
        w.shlist.Add(party(11, "I", 'S', "", false, "Chanteuse", 0, 0));
        // Chain B has no holder marked Y, so this line's representative stays empty.
        TShareHolder *other = party(40, "CE", 'E', "B", false, "Autre Édition", 25, 25);
        other->ext_copubmanager = QStringLiteral("B|40|N");
        w.shlist.Add(other);
        TShareHolder *manager = party(31, "E", 'E', "A", true, "Gérant", 0, 0);
        manager->ipicode = QStringLiteral("00000000031");
        manager->ext_copubmanager = QStringLiteral("A|31|Y");
        w.shlist.Add(manager);
        // Role "X" is neither a creator's nor a publisher's here, and the holder gets no line.
        w.shlist.Add(party(50, "X", 'X', "A", true, "Sans type", 0, 0));
    }});

    // One header, one work line and five holder lines; six holders went in and the one of role "X"
    // is missing.
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0].join(u';'),
              QStringLiteral("titre_oeuvre;id_ayant_droit;nom_ayant_droit;role_ayant_droit;id_representant_ayant_droit;"
                             "ipi_representant_ayant_droit;collecte_ayant_droit;part_ayant_droit;code_ipi_ayant_droit;"
                             "date_copyright;date_enreg;code_isrc;code_iswc;code_sacem;langue;genre;thematique;parole;"
                             "copyright"));
    for (const QStringList &r : rows)
        EXPECT_EQ(r.size(), 19);

    const QStringList &work = rows[1];
    EXPECT_EQ(work[Title], QStringLiteral("Sous le ciel; de Paris"));
    // Of the deposit date, 30 June 2021, only the year is written.
    EXPECT_EQ(work[AnneeCopyright], QStringLiteral("2021"));
    // cleaned of case and hyphens; a letter among the last seven or a short code is dropped
    EXPECT_EQ(work[Isrc], QStringLiteral("FRZ039800212,FRZ039800213"));
    EXPECT_EQ(work[Iswc], QStringLiteral("T-123.456.789-0"));
    EXPECT_EQ(work[Cocv], QStringLiteral("123 456 789 12"));
    EXPECT_EQ(work[Langue], QStringLiteral("FRA"));
    EXPECT_EQ(work[Paroles], QStringLiteral("Première ligne\r\nseconde \"ligne\""));
    for (int c : {IdAd, NomAd, Role, IdRepAd, IpiRepAd, Coll, Part, Ipi, AnneeEnreg, Genre, Thematique, Copyright})
        EXPECT_TRUE(work[c].isEmpty()) << c;

    // S = 50 for the two of role "E": parts 100 and 0; "CE" has none; the manager
    // itself and a chain without manager leave the representative empty
    const std::vector<QStringList> expected{
        {"DURAND Jean", "A", "", "1", "", "00000000010"},
        {"Chanteuse", "I", "", "", "", ""},
        {"Éditions Kest", "E", "00000000031", "1", "100", "00000000030"},
        {"Autre Édition", "CE", "", "3", "", ""},
        {"Gérant", "E", "", "1", "0", "00000000031"},
    };
    // Holder lines start at row 2, after the header and the work line. Creators come before
    // publishers, and within both groups the order of insertion is kept.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(holderCells(rows[i + 2]), expected[i]) << i;
        // What belongs to the work is written once, on its own line, and stays blank on the holder
        // lines.
        for (int c : {Title, IdAd, IdRepAd, AnneeCopyright, Isrc, Iswc, Cocv, Langue, Paroles})
            EXPECT_TRUE(rows[i + 2][c].isEmpty()) << i << " " << c;
    }
}

TEST_F(BoemExporterTest, PublishersSplitTheMechanicalShareAndTheLastLineTakesTheRemainder)
{
    struct Pub {
        const char *role;
        double mech;
    };
    // A part is the publisher's mechanical share over S, the sum for role "E", in per cent with
    // two decimals; the last line takes 100 less the parts before it. With S = 50, 33.33 gives
    // 66.66 and leaves 33.34. For three times 20 the last gets 100 - 66.66 = 33.34. If the last
    // line is a "CE", nobody takes the remainder and the parts stop at 99.99.
    const struct Case {
        const char *name;
        std::vector<Pub> publishers;
        QStringList parts;
    } cases[] = {
        {"two of S = 50", {{"E", 33.33}, {"E", 16.67}}, {"66.66", "33.34"}},
        {"three equal", {{"E", 20}, {"E", 20}, {"E", 20}}, {"33.33", "33.33", "33.34"}},
        {"the last line is no part: the remainder is lost", {{"E", 20}, {"E", 20}, {"E", 20}, {"CE", 10}},
         {"33.33", "33.33", "33.33", ""}},
        {"no mechanical share among them: no part, never nan", {{"E", 0}, {"E", 0}}, {"", ""}},
        {"a half cent goes to the even cent", {{"E", 12.345}, {"E", 87.655}}, {"12.34", "87.66"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const CsvRows rows = write({[&c](TWork &w) {
            w.idoeu = 1;
            w.title = QStringLiteral("T");
            // The composer has no mechanical share and does not enter S. His line comes before the
            // publishers', which is why their rows start at 3.
            w.shlist.Add(party(1, "C", 'A', "A", true, "Compositeur", 50, 0));
            int id = 10;
            for (const Pub &p : c.publishers)
                w.shlist.Add(party(id++, p.role, 'E', "A", true, "Éditeur", 0, p.mech));
        }});
        // Header, work line and composer make the 3. Asserted because the loop and the comparison
        // rely on the row count.
        ASSERT_EQ(rows.size(), 3 + c.publishers.size());
        QStringList parts;
        double total = 0;
        for (std::size_t i = 3; i < rows.size(); ++i) {
            parts << rows[i][Part];
            // An empty cell converts to 0 and leaves the total unchanged.
            total += rows[i][Part].toDouble();
        }
        EXPECT_EQ(parts, c.parts);
        // The sum is checked only where the last line has a part. That skips the "CE" case, which
        // totals 99.99, and the one where S is 0.
        if (!c.parts.last().isEmpty())
            EXPECT_NEAR(total, 100.0, 1e-9) << "the parts of a work add up to 100";
    }
}

TEST_F(BoemExporterTest, NormalizeIsrcKeepsDigitsAndPlainUpperCaseLetters)
{
    // Lower case is raised, accented letters fall back to their base letter, and spaces, hyphens
    // and underscores vanish. "éü_1" becomes "EU1", so the length is not checked here; codes that
    // are too short are dropped elsewhere in the export.
    const struct {
        const char *in, *out;
    } cases[] = {{" fr-z03-98-00212 ", "FRZ039800212"}, {"FRZ039800212", "FRZ039800212"}, {"éü_1", "EU1"},
                 {"", ""}};
    for (const auto &c : cases)
        EXPECT_EQ(BoemExporter::NormalizeIsrc(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST_F(BoemExporterTest, ANameWithTheExtensionInAnyCaseKeepsItAndAnExistingFileIsReplacedOnlyOnYes)
{
    BoemExporter named({}, {});
    // ".CSV" inside the file name counts as the extension whatever its case or place, so no second
    // one is added.
    ASSERT_TRUE(named.DefineFilename(dir.filePath(QStringLiteral("liste.CSV.old"))));
    EXPECT_EQ(named.FFilename, dir.filePath(QStringLiteral("BOEM - liste.CSV.old")));
    BoemExporter inFolder({}, {});
    // Here ".csv" stands in the folder's name only. The search covers the file name alone, and the
    // extension is added.
    ASSERT_TRUE(inFolder.DefineFilename(dir.filePath(QStringLiteral("envoi.csv.d/liste"))));
    EXPECT_EQ(inFolder.FFilename, dir.filePath(QStringLiteral("envoi.csv.d/BOEM - liste.csv")));

    const QString file = dir.filePath(QStringLiteral("BOEM - x.csv"));
    QFile old(file);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("ancien");
    // Closed before the exporter looks at the file, so that its content is on disk for the
    // comparison further down.
    old.close();

    BoemExporter refused({}, {});
    // The answer has to be queued before the call that opens the box.
    Dialogs::queueAnswer(QStringLiteral("Cancel"));
    EXPECT_FALSE(refused.DefineFilename(dir.filePath(QStringLiteral("x"))));
    // A single box so far: the two names defined above met no existing file and asked nothing.
    ASSERT_EQ(Dialogs::shown().size(), 1);
    EXPECT_EQ(Dialogs::shown().at(0).text, QStringLiteral("Le fichier ") + file + QStringLiteral(" existe déjà, l'écraser ?"));
    EXPECT_EQ(Dialogs::shown().at(0).buttons, Dialogs::Buttons::YesCancel);
    EXPECT_EQ(fileBytes(file), QByteArray("ancien"));

    BoemExporter accepted({}, {});
    Dialogs::queueAnswer(QStringLiteral("Yes"));
    // The export defines its file name itself, which raises the question again; this time "Yes"
    // lets it go on and replace the old content.
    exportWorks(accepted, dir.filePath(QStringLiteral("x")), {});
    EXPECT_EQ(readDelimitedFile(file, QLatin1Char(';')).size(), 1u) << "the header alone";
}

} // namespace
