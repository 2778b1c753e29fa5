// The catalogue shipment file read as bytes by an independent checker: the golden
// files of versions 1 and 2, the fields of each record at their positions, the
// lettering parents and chain numbers, the capacities and societies, texts that
// hold line breaks, the name-separation message, the file's name and encoding.
#include "CatalogShipmentFileCheck.h"
#include "TextFormatTestSupport.h"

#include "exporting/formats/CatalogShipmentExporter.h"
#include "platform/ui/Dialogs.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kest::exporting;
using namespace kest::test;
using kest::ui::Dialogs;

namespace {

// The parent id has two special values, as the field tests below show: 0 lets the exporter look
// for the parent in the holder's chain, and -99 means there is none. Another id is written as it
// is. A society of -1 stands for none. The caller adds the new holder to a work's list.
TShareHolder *csHolder(int idad, const char *role, char roletype, const char *chain, bool controlled, int idadparent,
                       int perfSociety = -1, int mechSociety = -1)
{
    auto *h = new TShareHolder;
    h->idad = idad;
    h->role = QString::fromLatin1(role);
    h->roletype = QLatin1Char(roletype);
    h->chain = QString::fromLatin1(chain);
    h->iscontrolled = controlled;
    h->idadparent = idadparent;
    h->idsprdperf = perfSociety;
    h->idsprdmech = mechSociety;
    return h;
}

// The order is mechanical, performing, synchronisation, first owned and then collected. Take care:
// csHolder takes its two societies the other way round, performing first.
void shares(TShareHolder *h, double mo, double po, double so, double mc, double pc, double sc)
{
    h->mechowned = mo;
    h->perfowned = po;
    h->syncowned = so;
    h->mechcoll = mc;
    h->perfcoll = pc;
    h->synccoll = sc;
}

/// The two works of the golden files, in the driver's order of holders.
std::vector<WorkBuilder> goldenWorks()
{
    return {[](TWork &w) {
                w.idoeu = 123;
                w.title = QStringLiteral("Le Chant des Étoiles");
                w.datecrea = kest::toTDateTime(QDate(2024, 5, 1));
                w.interprete = QStringLiteral("Orchestre");
                // The line break must not reach the file, where it would split the comment's
                // record in two.
                w.Comments = QStringLiteral("Ligne un\r\nLigne deux");
                TShareHolder *c = csHolder(1001, "C", 'A', "A", true, 0, 58, 58);
                c->lastname = QStringLiteral("Dupré");
                c->firstname = QStringLiteral("Zoë");
                c->ipicode = QStringLiteral("00012345678");
                shares(c, 25, 50, 0, 25, 50, 0);
                w.shlist.Add(c);
                TShareHolder *e = csHolder(42, "E", 'E', "A", true, 0, 58, -1);
                e->fullname = QStringLiteral("Éditions Kest");
                e->ipicode = QStringLiteral("00087654321");
                // Together with the composer above and the sub-publisher below, chain A adds up to
                // 100. Owned: 25 + 75, 50 + 50 and 0 + 100. Collected: 25 + 50 + 25, 50 + 25 + 25
                // and 0 + 50 + 50.
                shares(e, 75, 50, 100, 50, 25, 50);
                w.shlist.Add(e);
                // Names its parent, 42, outright instead of leaving it to the chain. Its
                // performing society has five digits, one more than the share record's field can
                // hold.
                TShareHolder *se = csHolder(77, "SE", 'E', "A", true, 42, 12345, -1);
                se->fullname = QStringLiteral("Sub Music Ltd");
                shares(se, 0, 0, 0, 25, 25, 50);
                w.shlist.Add(se);
                // A performer, with no chain and no shares.
                TShareHolder *i = csHolder(500, "I", 'I', "", false, 0, 58, 58);
                i->fullname = QStringLiteral("Orchestre");
                w.shlist.Add(i);
                TShareHolder *ca = csHolder(1002, "AC", 'A', "B", false, -99, -1, 58);
                ca->lastname = QStringLiteral("Œuvre");
                ca->firstname = QStringLiteral("Ana");
                // Small values that test the rounding: 0.0625 times 1000 is 62.5 and 0.375 times
                // 100 is 37.5, both exact halves. The -5 tests the sign within a padded field.
                shares(ca, -5, 0.0625, 0.375, -5, 0.0625, 0.375);
                w.shlist.Add(ca);
                // The parent, 1003, is a writer who comes later in the list.
                TShareHolder *ce = csHolder(43, "CE", 'E', "B", false, 1003);
                ce->fullname = QStringLiteral("Co Édition");
                w.shlist.Add(ce);
                // The same id as the composer at the top, this time as a publisher type, so one
                // party stands on both sides of the work.
                TShareHolder *adm = csHolder(1001, "ADM", 'E', "A", true, 0);
                adm->fullname = QStringLiteral("Dupré Zoë");
                w.shlist.Add(adm);
                TShareHolder *sa = csHolder(1003, "SA", 'A', "B", false, 0);
                sa->lastname = QStringLiteral("Blanc");
                w.shlist.Add(sa);
            },
            [](TWork &w) {
                // A work without holders, which still has to be written and counted.
                w.idoeu = 124;
                w.title = QStringLiteral("Sans ayants droit");
                w.datecrea = 0; // the model leaves the date to the driver
            }};
}

// GoogleTest builds a new fixture for each test, so each one starts with an empty folder of its
// own and with its file counter at 0.
class CatalogShipmentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Dialogs::enableScripting();
        // The dialog script is shared by the whole process. Without the reset, answers queued or
        // texts shown in an earlier test would still be there.
        Dialogs::resetScript();
    }

    std::unique_ptr<CatalogShipmentExporter> exporter(int version)
    {
        // The sender's name has blanks around it on purpose; the header test expects it without
        // them.
        auto e = std::make_unique<CatalogShipmentExporter>(nullptr, QStringLiteral("Tiers"),
                                                           QStringLiteral("  Éditions Kest  "), version);
        // The societies a holder may refer to by id. With the list emptied, the last part of the
        // file name test expects AddWork to throw for society 58.
        e->sprd = {{58, QStringLiteral("SACEM")}, {12345, QStringLiteral("Big Society")}, {99, QStringLiteral("Autre")}};
        // The header carries the date, so a fixed clock is needed for the bytes to be the same on
        // each run.
        e->Clock = [] { return QDateTime(QDate(2024, 5, 1), QTime(10, 20, 30)); };
        return e;
    }

    /// The file's bytes for one work written in that version, checked as a whole.
    QByteArray one(const WorkBuilder &work, int version = 2)
    {
        auto e = exporter(version);
        // The counter gives each export a new name, w1, w2 and so on. A test can call this many
        // times in one folder without running into an existing file and the question that comes
        // with it.
        exportWorks(*e, dir.filePath(QStringLiteral("w%1").arg(++m_files)), {work});
        const QByteArray bytes = fileBytes(e->FFilename);
        // Runs for each work written this way, so a test that looks at a single field also has the
        // rest of its file checked.
        EXPECT_EQ(checkCatalogShipment(bytes, version), QStringList());
        return bytes;
    }

    QTemporaryDir dir;
    int m_files = 0;
};

TEST_F(CatalogShipmentTest, TheWrittenFilesEqualTheGoldenFilesOfBothVersions)
{
    for (int version : {1, 2}) {
        SCOPED_TRACE(version);
        const QByteArray golden = fileBytes(fixturePath(QStringLiteral("exporting/catship/two_works_v%1.cs").arg(version)));
        ASSERT_FALSE(golden.isEmpty());
        // The hand-made file goes through the same checker, so a mistake in the fixture is told
        // apart from one in the exporter.
        EXPECT_EQ(checkCatalogShipment(golden, version), QStringList()) << "the golden file itself";
        auto e = exporter(version);
        exportWorks(*e, dir.filePath(QStringLiteral("Envoi v%1").arg(version)), goldenWorks());
        EXPECT_EQ(e->FFilename, dir.filePath(QStringLiteral("CatShip - Envoi v%1.cs").arg(version)));
        const QByteArray written = fileBytes(e->FFilename);
        EXPECT_EQ(checkCatalogShipment(written, version), QStringList());
        QStringList ignored;
        // Problems found while splitting are dropped here because the checker has already seen
        // both files.
        const QList<QByteArray> got = csRecords(written, ignored), want = csRecords(golden, ignored);
        // The loop indexes both lists, so their sizes must agree before it starts.
        ASSERT_EQ(got.size(), want.size());
        for (int i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i], want[i]) << "line " << i + 1;
        // The comparison by record names the line that differs; this one also covers whatever
        // splitting into records leaves out.
        EXPECT_EQ(written, golden);
        // Counts the work without holders too.
        EXPECT_EQ(e->nbsongs, 2);
    }
}

TEST_F(CatalogShipmentTest, AnExportWithoutWorksIsTheHeaderAndTheTrailer)
{
    auto e = exporter(2);
    exportWorks(*e, dir.filePath(QStringLiteral("vide")), {});
    const QByteArray bytes = fileBytes(e->FFilename);
    EXPECT_EQ(checkCatalogShipment(bytes, 2), QStringList());
    QStringList problems;
    const QList<QByteArray> lines = csRecords(bytes, problems);
    ASSERT_EQ(lines.size(), 2);
    // The literal is split after \xC9 because a hex escape takes in as many hex digits as follow,
    // and the d of "ditions" is one. Both records are 212 bytes wide: 14 + 40 + 16 + 142 here and
    // 28 + 184 in the trailer.
    EXPECT_EQ(lines[0], QByteArray("000000000000FR") + QByteArray("\xC9" "ditions Kest").leftJustified(40, ' ')
                            + "20240501P1000000" + QByteArray(142, ' '));
    EXPECT_EQ(lines[1], QByteArray("9999999999990000000000000002") + QByteArray(184, ' '));
}

TEST_F(CatalogShipmentTest, FieldsAtTheirPositions)
{
    // Each case writes one work and reads one field of one record. The first two show the scales:
    // a share of 100 becomes 0100000 when multiplied by 1000 into seven digits, and 010000 when
    // multiplied by 100 into six.
    const struct Case {
        const char *name;
        // Called after the id and the title "T" are set, so a case adds just what it tests and may
        // replace the title.
        WorkBuilder work;
        const char *code;
        int record; ///< among the records of that code, from 0
        int pos, len;
        QString expected;
    } cases[] = {
        {"shares x1000 in the share record: mechanical first",
         [](TWork &w) { shares(w.shlist.Items(w.shlist.Add(csHolder(1, "C", 'A', "A", true, 0))), 100, 50, 0, 0, 0, 0); },
         "11", 0, 67, 14, QStringLiteral("01000000050000")},
        {"shares x100 in the detail record",
         [](TWork &w) { shares(w.shlist.Items(w.shlist.Add(csHolder(1, "C", 'A', "A", true, 0))), 100, 50, 0, 0, 0, 0); },
         "51", 0, 51, 12, QStringLiteral("010000005000")},
        {"a parent of its own", [](TWork &w) { w.shlist.Add(csHolder(1, "C", 'A', "A", true, 12345)); }, "11", 0, 37, 9,
         QStringLiteral("000012345")},
        {"no parent at all", [](TWork &w) { w.shlist.Add(csHolder(1, "C", 'A', "A", true, -99)); }, "11", 0, 37, 9,
         QStringLiteral("000000000")},
        {"a composer's parent is its chain's publisher",
         [](TWork &w) {
             // The composer's parent is 0, so the exporter looks in chain A, finds publisher 42
             // and writes that id.
             w.shlist.Add(csHolder(1, "C", 'A', "A", true, 0));
             w.shlist.Add(csHolder(42, "E", 'E', "A", true, 0));
         },
         "11", 0, 37, 9, QStringLiteral("000000042")},
        {"a publisher without sub-publisher in its chain has none",
         [](TWork &w) {
             // The same work as in the case before, read at the second record: the publisher finds
             // no sub-publisher in chain A, so its parent stays at zeros.
             w.shlist.Add(csHolder(1, "C", 'A', "A", true, 0));
             w.shlist.Add(csHolder(42, "E", 'E', "A", true, 0));
         },
         "11", 1, 37, 9, QStringLiteral("000000000")},
        {"a publisher's parent is its chain's sub-publisher",
         [](TWork &w) {
             w.shlist.Add(csHolder(42, "E", 'E', "A", true, 0));
             w.shlist.Add(csHolder(7, "SE", 'E', "A", true, 0));
         },
         "11", 0, 37, 9, QStringLiteral("000000007")},
        {"chains B, A, B are numbered 001, 002, 001",
         [](TWork &w) {
             // Numbers go by first appearance and not by letter: B comes first and gets 001, A
             // gets 002, and the third holder finds B already numbered.
             w.shlist.Add(csHolder(1, "C", 'A', "B", true, 0));
             w.shlist.Add(csHolder(2, "C", 'A', "A", true, 0));
             w.shlist.Add(csHolder(3, "E", 'E', "B", true, 0));
         },
         "11", 2, 120, 3, QStringLiteral("001")},
        {"chain A, second", [](TWork &w) {
             w.shlist.Add(csHolder(1, "C", 'A', "B", true, 0));
             w.shlist.Add(csHolder(2, "C", 'A', "A", true, 0));
         },
         "11", 1, 120, 3, QStringLiteral("002")},
        {"a performing society of 10000 or more", [](TWork &w) { w.shlist.Add(csHolder(1, "C", 'A', "A", true, 0, 12345)); },
         "11", 0, 59, 4, QStringLiteral("++++")},
        {"and its society record", [](TWork &w) { w.shlist.Add(csHolder(1, "C", 'A', "A", true, 0, 12345)); }, "24", 0,
         13, 4, QStringLiteral("1234")},
        {"a mechanical society alone in the affiliation",
         [](TWork &w) { w.shlist.Add(csHolder(1, "C", 'A', "A", true, 0, -1, 58)); }, "50", 0, 27, 38,
         QStringLiteral("0058").leftJustified(38)},
        {"a performer is numbered: the next holder's link is 2",
         [](TWork &w) {
             // The performer takes number 1 although it has no chain, which leaves number 2 for
             // the composer.
             w.shlist.Add(csHolder(9, "I", 'I', "", false, 0, 58, 58));
             w.shlist.Add(csHolder(1, "C", 'A', "A", true, 0));
         },
         "51", 0, 115, 14, QStringLiteral("00000020000001")},
        {"a title of 60 characters keeps its first 50",
         [](TWork &w) { w.title = QString(50, u'x') + QStringLiteral("0123456789"); }, "10", 0, 13, 51,
         QString(50, u'x') + u'N'},
        {"a comment of 200 characters with line breaks keeps 160",
         [](TWork &w) { w.Comments = QStringLiteral("a\r\nb") + QString(196, u'c'); }, "16", 0, 13, 160,
         QStringLiteral("a  b") + QString(156, u'c')},
        {"accents folded and a to z upper-cased; a letter without a plain form keeps its case",
         [](TWork &w) {
             // The last name loses its outer blanks, É and ü their accents, and œ becomes two
             // letters. The þ has no plain form and stays in lower case. That makes five
             // characters padded to 30, followed by the first name padded to 20.
             TShareHolder *h = csHolder(1, "C", 'A', "A", true, 0);
             h->lastname = QStringLiteral(" Éüœþ ");
             h->firstname = QStringLiteral("çà");
             w.shlist.Add(h);
         },
         "18", 0, 22, 50, QStringLiteral("EUOE\u00FE").leftJustified(30) + QStringLiteral("CA").leftJustified(20)},
        {"a negative share keeps its sign after the padding zeros",
         [](TWork &w) { shares(w.shlist.Items(w.shlist.Add(csHolder(1, "C", 'A', "A", true, 0))), -5, 0, 0, 0, 0, 0); },
         "11", 0, 67, 7, QStringLiteral("00-5000")},
        {"halves go to the even neighbour",
         [](TWork &w) {
             // Multiplied by 100 these give 6.25, 18.75, 12.5 and 37.5. The first two round as
             // usual to 6 and 19; the exact halves go to 12 and 38, the even numbers next to them.
             // The collected mechanical share comes after a zero field, which is why 38 stands
             // last.
             shares(w.shlist.Items(w.shlist.Add(csHolder(1, "C", 'A', "A", true, 0))), 0.0625, 0.1875, 0.125, 0.375, 0, 0);
         },
         "51", 0, 51, 30, QStringLiteral("000006000019000012000000000038")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = one([&c](TWork &w) {
            w.idoeu = 1;
            w.title = QStringLiteral("T");
            c.work(w);
        });
        const QList<QByteArray> records = csRecordsOf(bytes, c.code);
        // Stops before the index below could go past the end when the expected record is not
        // there.
        ASSERT_GT(records.size(), c.record);
        EXPECT_EQ(csField(records[c.record], c.pos, c.len), c.expected);
    }
}

// Eight holders give eight share records, but writers, publishers and capacities are each listed
// once. Writer 1, present in two chains and also as a publisher, gets a single writer record and
// no publisher record.
TEST_F(CatalogShipmentTest, WritersPublishersAndCapacitiesOncePerWork)
{
    const QByteArray bytes = one([](TWork &w) {
        w.idoeu = 9;
        w.shlist.Add(csHolder(1, "C", 'A', "A", true, 0));
        w.shlist.Add(csHolder(1, "C", 'A', "B", true, 0));   // the same composer in a second chain
        // CE brings in the capacity "original publisher" under number 002. The E and ES holders
        // that follow add no capacity of their own, so ADM gets 003 and AC gets 004.
        w.shlist.Add(csHolder(2, "CE", 'E', "A", true, 0));
        w.shlist.Add(csHolder(3, "E", 'E', "B", true, 0));
        w.shlist.Add(csHolder(1, "ES", 'E', "A", true, 0));  // a creator who also publishes
        w.shlist.Add(csHolder(4, "ADM", 'E', "B", true, 0));
        w.shlist.Add(csHolder(5, "AC", 'A', "A", true, 0));
        w.shlist.Add(csHolder(6, "ZZ", 'A', "A", true, 0));  // a role without label
    });
    // Collects the same field from each record of one code, in file order, so the lists below
    // check the order as well as the absence of repeats.
    auto field = [&](const char *code, int pos, int len) {
        QStringList out;
        for (const QByteArray &r : csRecordsOf(bytes, code))
            out << csField(r, pos, len);
        return out;
    };
    EXPECT_EQ(field("11", 16, 9).size(), 8);
    EXPECT_EQ(field("18", 13, 9), (QStringList{"000000001", "000000005", "000000006"}));
    EXPECT_EQ(field("19", 13, 9), (QStringList{"000000002", "000000003", "000000004"}));
    EXPECT_EQ(field("23", 10, 37), (QStringList{"001C   COMPOSER                      ",
                                                "002E   ORIGINAL PUBLISHER            ",
                                                "003AM  ADMINISTRATOR                 ",
                                                "004CA  COMPOSER/AUTHOR               "}));
}

TEST_F(CatalogShipmentTest, LineBreaksInAnyTextKeepEveryRecordWhole)
{
    auto e = exporter(2);
    // Society names end up in the file too, so a line break in one of them is as harmful as in a
    // work's own text.
    e->sprd[58] = QStringLiteral("SA\nCEM");
    exportWorks(*e, dir.filePath(QStringLiteral("sauts")),
                {[](TWork &w) {
                     w.idoeu = 1;
                     // Each control character becomes one blank, so \r\n leaves two: eight
                     // letters, two blanks and five letters make the 15 characters read below.
                     w.title = QStringLiteral("Première\r\nligne");
                     w.interprete = QStringLiteral("Chœur\tmixte");
                     w.Comments = QStringLiteral("un\rdeux\x0B trois");
                     TShareHolder *c = csHolder(1, "C", 'A', "A", true, 0, 58);
                     c->lastname = QStringLiteral("Nom\nbrisé");
                     c->firstname = QStringLiteral("Pré\r");
                     c->ipicode = QStringLiteral("123\n456");
                     w.shlist.Add(c);
                     TShareHolder *p = csHolder(2, "E", 'E', "A", true, 0);
                     // The emoji takes two UTF-16 units but has to come out as a single blank, and
                     // λ as "?". After KEST this leaves three blanks, the question mark and then
                     // the field's padding.
                     p->fullname = QStringLiteral("Éditions\r\nKest 😀 λ");
                     w.shlist.Add(p);
                 }});
    const QByteArray bytes = fileBytes(e->FFilename);
    EXPECT_EQ(checkCatalogShipment(bytes, 2), QStringList());
    EXPECT_EQ(csField(csRecordsOf(bytes, "10").at(0), 13, 15), QStringLiteral("Premi\xE8re  ligne"));
    // Names are upper-cased and lose their accents, while the title just above keeps both its case
    // and its è.
    EXPECT_EQ(csField(csRecordsOf(bytes, "18").at(0), 22, 9), QStringLiteral("NOM BRISE"));
    // a character outside the code page is one "?", one outside the basic plane one blank
    EXPECT_EQ(csField(csRecordsOf(bytes, "19").at(0), 22, 20), QStringLiteral("EDITIONS  KEST   ?  "));
    // These three bytes are the UTF-8 byte order mark; the file is written in a one-byte code page
    // and must not start with them.
    EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF"));
}

TEST_F(CatalogShipmentTest, TheNameSeparationMessageShowsOncePerExport)
{
    auto e = exporter(1);
    // Makes a work with two writers who have no last name: one with a full name only, the other
    // with no name at all.
    auto unsplit = [](int id) {
        return [id](TWork &w) {
            w.idoeu = id;
            TShareHolder *h = csHolder(id, "A", 'A', "A", true, 0);
            h->fullname = QStringLiteral("Jean Dupont");
            w.shlist.Add(h);
            w.shlist.Add(csHolder(id + 100, "C", 'A', "A", true, 0));
        };
    };
    // Four writers in two works would each be a reason for the message, yet the list of shown
    // texts must hold it exactly once.
    exportWorks(*e, dir.filePath(QStringLiteral("noms")), {unsplit(1), unsplit(2)});
    EXPECT_EQ(Dialogs::shownTexts(),
              QStringList{QStringLiteral("Hmmm, on dirait que vous n'avez pas séparé les noms et prénoms des AD (dans "
                                         "l'atelier)")});
    const QByteArray bytes = fileBytes(e->FFilename);
    EXPECT_EQ(checkCatalogShipment(bytes, 1), QStringList());
    EXPECT_EQ(csRecordsOf(bytes, "18").size(), 4) << "written, with a blank last name";
}

TEST_F(CatalogShipmentTest, TheNameEndsInCsAndAnUnknownSocietyStopsTheWork)
{
    const struct {
        const char *given, *named;
    } names[] = {{"Envoi.CS", "CatShip - Envoi.CS"}, {"liste.csv", "CatShip - liste.csv.cs"}, {"x", "CatShip - x.cs"}};
    // An ending of .cs counts in capitals too and is not doubled, while .csv is a different ending
    // and gets .cs after it. The prefix goes on the file's name and leaves the folder alone.
    for (const auto &n : names) {
        CatalogShipmentExporter e(nullptr, {}, {}, 1);
        ASSERT_TRUE(e.DefineFilename(dir.filePath(QLatin1String(n.given))));
        EXPECT_EQ(e.FFilename, dir.filePath(QLatin1String(n.named)));
    }
    auto e = exporter(1);
    e->sprd.clear();
    // The steps are called one by one here, so that it is clearly AddWork that throws and not the
    // naming or the header.
    ASSERT_TRUE(e->DefineFilename(dir.filePath(QStringLiteral("inconnue"))));
    e->AddFileHeaders();
    TWork w;
    w.idoeu = 1;
    w.shlist.Add(csHolder(1, "C", 'A', "A", true, 0, 58));
    EXPECT_THROW(e->AddWork(1, w), ExportError);
}

} // namespace

namespace {

TEST_F(CatalogShipmentTest, TheOldFileStaysUntilTheNewOneIsSavedAndAnUnsavedExportLeavesNothing)
{
    // The path the exporter arrives at for the given name "envoi", so the exports below meet a
    // file that is already there.
    const QString file = dir.filePath(QStringLiteral("CatShip - envoi.cs"));
    {
        // The inner block closes the file, which also flushes it, before the exporter looks at the
        // folder.
        QFile old(file);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("ancien");
    }
    {
        auto e = exporter(1);
        // Answers the question about the existing file, so it must be queued before the export
        // starts.
        Dialogs::queueAnswer(QStringLiteral("Yes"));
        // The last argument, false, leaves out the save: the works are written but the old file
        // has to stay as it was.
        exportWorks(*e, dir.filePath(QStringLiteral("envoi")), goldenWorks(), false);
        EXPECT_EQ(fileBytes(file), QByteArray("ancien")) << "not saved yet";
    }
    EXPECT_EQ(fileBytes(file), QByteArray("ancien")) << "never saved";
    // Lists the whole folder, so a temporary file left behind by the dropped exporter would fail
    // the test too.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("CatShip - envoi.cs")});

    auto e = exporter(1);
    // The first export used up its answer, so this one needs its own.
    Dialogs::queueAnswer(QStringLiteral("Yes"));
    exportWorks(*e, dir.filePath(QStringLiteral("envoi")), goldenWorks());
    // The golden test wrote the same works under another name, so this also shows that the file's
    // name has no part in its content.
    EXPECT_EQ(fileBytes(file), fileBytes(fixturePath(QStringLiteral("exporting/catship/two_works_v1.cs"))));

    auto lost = exporter(1);
    // The folder "absent" does not exist. The export itself still has to run through; the error is
    // expected from SaveFile.
    exportWorks(*lost, dir.filePath(QStringLiteral("absent/envoi")), goldenWorks(), false);
    EXPECT_THROW(lost->SaveFile(), ExportError);
}

} // namespace
