// Seeded catalogues written whole and compared with the checksums of files
// already accepted: a change to how the records are built must leave every byte
// of every file, and every report, as it was. The catalogue is drawn from a
// fixed seed through texts and values that reach the edges of each field
// (accents, lower case, control characters, characters outside the basic plane,
// texts longer than their field, negative and odd shares, every role), and
// written under the receivers' options that change the records; the benchmark's
// own catalogue is written too.

#include "../../bench/CatalogueModel.h"
#include "ExportTestSupport.h"

#include "core/DataModule.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <algorithm>

using namespace kest::test;
using namespace kest::exporting;

namespace {

// The order and the number of these texts are part of the test data: pick() draws an index within
// the list's size, so adding, removing or moving an entry changes the catalogue and with it the
// checksums.
const QStringList &texts()
{
    static const QStringList pool{
        QString(),
        QStringLiteral("   "),
        QStringLiteral("PLAIN CAPITALS"),
        QStringLiteral("lower case été"),
        QStringLiteral("Ünïcödé çà et là ß straße"),
        QStringLiteral("Œuvre n°7 — «x» ÿ Ž š Æ ø"),
        QStringLiteral("tab\there"),
        QStringLiteral("line\r\nbreak"),
        QStringLiteral("note \U0001F3B5 x"),
        QStringLiteral("a_b-c"),
        QStringLiteral("-"),
        QStringLiteral(" , "),
        QStringLiteral("l'amour (remix) & co. #1 @home `q` ~ \"x\" ! ? ; :"),
        QStringLiteral("Ελληνικά 日本語"),
        QStringLiteral("sep\u2028par\u2029del\u007Fc1\u0085"),
        QStringLiteral("x\u00A0nbsp €100 £5"),
        QStringLiteral("A very long text that goes past the widest field of any record, "
                       "sixty "
                       "characters and more, with accents à la fin: éèêë îï ôö ùûü ç"),
        QStringLiteral("  padded  "),
        QStringLiteral("Müller, Œdipe"),
        QStringLiteral("ÂÄÀÃÅÁÊËÉÈÎÏÌÍÔÖÕÒØÓÙÛÜÚŠÇÑÐŶŸÝŽÆ"),
        QStringLiteral("µ þ ÿ ª º ÷ ð Straße ¿¡ ×"),
        QStringLiteral("ﬁ ǰ ŉ ᾳ ΐ a\u0345 \U00010428"),
    };
    return pool;
}

// Takes one draw from the generator and returns the entry at that index; the list must not be
// empty. The result is a reference into the list, so when the list is a temporary it has to be
// copied within the same statement, as the assignments below do.
template <typename T> const T &pick(QRandomGenerator &g, const QList<T> &list)
{
    return list.at(qsizetype(g.bounded(int(list.size()))));
}

// One time in three a value from the odd list, otherwise a share from 0 to 100 in steps of a
// hundredth: a draw of 3333 gives 33.33. Both ways take two draws.
double share(QRandomGenerator &g)
{
    static const QList<double> odd{0, 100, 33.3333, 33.3334, 12.345, 99.999, 100.07, -5, -1e-12, 0.004, 150};
    return g.bounded(3) == 0 ? pick(g, odd) : g.bounded(10001) / 100.0;
}

// Fills a work from its number alone: the generator is seeded from n, so a work comes out the same
// whatever was filled before it. Within a work the order of the draws is part of the data; a draw
// added, removed or moved shifts the ones after it and changes the checksums.
void fillVariedWork(TWork &w, int n)
{
    QRandomGenerator g(quint32(7919 * n + 13));
    // Ids run from 1000 to 1399 for the 400 works; the old-style test inserts its oeu rows with
    // the same formula.
    w.idoeu = 1000 + n;
    // Three titles in four end in the work's number, which sets them apart; the others are bare
    // texts that can repeat between works or be empty.
    w.title = g.bounded(4) ? pick(g, texts()) + QString::number(n) : pick(g, texts());
    w.alreadyregistered = g.bounded(4) == 0;
    w.HasAgreement = g.bounded(2) == 0;
    w.isSeriousMusic = g.bounded(5) == 0;
    // About one duration in six is drawn from 0 down to -99999, the others from 0 to 199999.
    w.duration = g.bounded(6) == 0 ? -int(g.bounded(100000)) : int(g.bounded(200000));
    // The same number with and without its punctuation, in lower case and with blanks, then values
    // that are too short, too long or no number at all, and some that differ from a good one just
    // by a blank or line feed at the end.
    w.iswc = pick(g,
                  QStringList{"", "T-034.524.680-1", "T0345246801", "t-034.524.680-1", "T 034 524 680 1",
                              "T-123", "bogus-iswc.value", "T-034.524.680-12", "T-034.524.680-1\n",
                              "T 0345246801 ", "T0345246801\n"});
    w.interprete = pick(g, texts());
    w.film = pick(g, texts());
    w.albumrefs = pick(g, QStringList{"", "REF1|REF2", "réf é|x", "|second", "A very long album reference"});
    w.ALabel = pick(g, texts());
    // A blank and a null character are different values here, so both are in the list.
    w.bltvr = pick(g, QList<QChar>{QLatin1Char(' '), QLatin1Char('B'), QLatin1Char('T'), QChar()});
    w.CWR_IntendedPurpose = pick(g, QStringList{"GEN", "LIB", "FIL", "COM", "", "  ", "AB", "TOOLONG"});
    w.IsMusicLibrary = g.bounded(6) == 0;
    w.RegisterEntireWork = g.bounded(3) == 0;
    w.Comments = g.bounded(3) == 0 ? pick(g, texts()) : QString();

    static const QStringList roles{"A", "C", "CA", "AC", "AR", "AD", "E", "CE", "SE", "ES", "ADM", "I", "XX"};
    const int holders = 1 + int(g.bounded(8));
    for (int i = 0; i < holders; ++i) {
        auto *h = new TShareHolder;
        // Mostly one of six ids, 1200 to 1205 for n = 12, so with up to eight holders the same
        // party often comes back in one work. The old-style test inserts ad rows for these six
        // ids. The tenfold rarer ten-digit id is shared between works and has no such row.
        h->idad = g.bounded(10) == 0 ? 1234567890 : 100 * n + int(g.bounded(6));
        h->role = pick(g, roles);
        h->chain = pick(g, QStringList{"A", "B", ""});
        h->iscontrolled = g.bounded(3) != 0;
        h->fullname = pick(g, texts());
        h->lastname = g.bounded(4) ? pick(g, texts()) : QString();
        h->firstname = pick(g, texts());
        h->ipicode = pick(g, QStringList{"", "123", "00523456758", "12345678901234", "abc"});
        h->perfowned = share(g);
        h->mechowned = share(g);
        h->syncowned = share(g);
        // Half of the time the collected performing share equals the owned one; the other
        // collected shares are drawn on their own.
        h->perfcoll = g.bounded(2) ? h->perfowned : share(g);
        h->mechcoll = share(g);
        h->synccoll = share(g);
        h->qpdepsacem = share(g);
        h->qpphonosacem = share(g);
        h->idsprdperf = pick(g, QList<int>{58, -1, 1234, 0});
        h->idsprdmech = pick(g, QList<int>{58, -1, 35});
        h->idagreement = g.bounded(3) == 0 ? int(g.bounded(100000)) : 0;
        h->codecg = pick(g, texts());
        h->cwr_agreementtype = pick(g, QStringList{"", "OS", "PS", "OSX"});
        h->isunknown = g.bounded(8) == 0;
        h->tisn = pick(g, QList<int>{0, 250, 2136, 276, 5});
        // One holder in five keeps the default territory list, one gets an empty list and one a
        // single territory. The draws 3 and 4 both land in the default branch, so two in five get
        // the full list.
        switch (g.bounded(5)) {
        case 0:
            break;
        case 1:
            h->aggtisn = QStringLiteral("{}");
            break;
        case 2:
            h->aggtisn = QStringLiteral("{250}");
            break;
        default:
            h->aggtisn = QStringLiteral("{2136,250,276}");
            h->tisn_main = g.bounded(2) ? 2136 : 250;
            // The removed territory can be the main one itself, since both may be 250.
            h->tisn_removed = g.bounded(2) ? QStringLiteral("{250}") : QString();
            h->tisn_added = g.bounded(2) ? QStringLiteral("{276,40}") : QString();
            break;
        }
        w.shlist.Add(h);
        if (g.bounded(5) == 0) {
            // the same party in a second territory cell
            TShareHolder *cell = h->Clone();
            // The clone keeps the party, role and other shares. The original may already have
            // drawn 276, in which case both cells name the same territory.
            cell->tisn = 276;
            cell->perfcoll = share(g);
            w.shlist.Add(cell);
        }
    }
    // The limit is drawn anew at each check, so at most three subtitles are added. With limits 2,
    // 3 and 1 the loop adds two and stops, as 2 is not below 1. Moving the draw out of the
    // condition would change the number of draws and so everything after it.
    for (int i = 0; i < int(g.bounded(4)); ++i)
        w.subtitles.Add(new TSubTitle(pick(g, texts())));
    for (int i = 0; i < int(g.bounded(4)); ++i) {
        auto *rec = new TRecording;
        // A plain code, the same shape in lower case with hyphens, an empty one, one too short,
        // one too long and one with an accented letter in the last place.
        rec->ISRC = pick(
            g, QStringList{"FRZ031400123", "fr-z03-14-00123", "", "X", "FRZ03140012345", "FRZ0314001é"});
        rec->EAN = pick(g, QStringList{"", "3760123456789", "376012345678901", "ean é"});
        rec->duree = int(g.bounded(100000));
        rec->FirstAlbumTitle = pick(g, texts());
        rec->FirstAlbumLabel = pick(g, texts());
        rec->FirstReleaseCatalogNumber = pick(g, texts());
        w.reclist.Add(rec);
    }
}

// What the run wrote and reported, as one checksum.
std::string checksumOf(const CWRExporter &exporter, const ReportRecorder &recorder)
{
    // Takes in the file's bytes, then the reports in the order they were made, then the ids of the
    // works left out. A report that moves or changes one field therefore fails the test even when
    // the file is the same.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(bytesOf(exporter));
    for (const ReportLine &r : recorder.reports) {
        const QString line = QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9")
                                 .arg(int(r.type))
                                 .arg(r.reportClass)
                                 .arg(r.module)
                                 .arg(r.workId)
                                 .arg(r.workTitle)
                                 .arg(r.objectId)
                                 .arg(r.objectType, r.objectName, r.message);
        hash.addData(line.toUtf8());
    }
    QList<int> leftOut = exporter.LeftOutWorks.values();
    // Sorted so that the checksum does not depend on the order in which the container hands out
    // its ids.
    std::sort(leftOut.begin(), leftOut.end());
    // The comma keeps neighbouring ids apart: without it, 1 and 12 would hash like 11 and 2.
    for (int id : leftOut)
        hash.addData(QByteArray::number(id) + ',');
    return hash.result().toHex().toStdString();
}

// One run of the catalogue: the version and societies go into the third party before the exporter
// is built, and the options are applied to the exporter before the first work.
struct Receiver {
    // More than a label for the trace: the run named "plain 2.2" is the one that turns
    // wantsagreement on, so renaming it changes its file.
    const char *name;
    const char *version;
    // Becomes the third party's aggsprd. A list that contains 319 also allows accents in titles.
    const char *societies;
    std::function<void(CWRExporter &)> options;
    const char *checksum;
};

} // namespace

TEST(CwrSeededCatalogue, EveryReceiversFileAndReportsStayByteForByte)
{
    kest::core::ProgramVersion = QStringLiteral("12.000.35g");
    auto none = [](CWRExporter &) {};
    const std::vector<Receiver> receivers{
        {"plain 2.1", "2.1", "{58}", none,
         "be5eb24935c4b2391acb76321af56e67299601e626ba3881204dea0ff099fddf"},
        {"plain 2.2", "2.2", "{58}", none,
         "33e2a542d0904e616ebefec1999baca7c9dcf1ab25e0b53839d83ff479408d17"},
        {"plain-text society", "2.2", "{58,38}", none,
         "6f2a4faf6d9d72ef0654adeb691ad93b9603d82e6b6f574b0009d00cf5af544d"},
        {"accented titles", "2.1", "{319}", none,
         "5149a6b7b18df8fe93ab8493cf83a3eb5d78425a0be9c82e2000078f2f6ff698"},
        {"local registration", "2.2", "{58}", [](CWRExporter &e) { e.LocalRegistration = true; },
         "d52e1d653ea3d5174dc7e4ef91fc92593acf52de91d07e34dd95256bd0592783"},
        {"one territory", "2.2", "{58}", [](CWRExporter &e) { e.wantedTisN = 250; },
         "ef93d612c329b38cfb39998fd669208a461a5cc057b8a489679abd56771634a9"},
        {"no sub-publishers", "2.1", "{58}", [](CWRExporter &e) { e.IncludeSE = false; },
         "461f2a08faeae5bf50ecd542b04fae53bbd6eafcdf3ee9504ec70efb9813cd05"},
        {"receiver 319, long sender", "2.2", "{58}",
         [](CWRExporter &e) {
             // Sets the receiver's code on the exporter only. The society list of this run stays
             // {58}, so accents in titles are not allowed, unlike in the "accented titles" run.
             e.Receiver_3LetterCode = QStringLiteral("319");
             e.registeringcompany_IPI = QStringLiteral("01234567890");
         },
         "ef659430b0f4ace18e83ad30304a4a120c831788932d270bd289df5495a4aa0e"},
    };
    std::vector<WorkBuilder> works;
    // Each builder captures its own n by value, as it is called long after the loop has ended. The
    // list is built once and used again for each receiver, which works because filling a work
    // depends on n alone.
    for (int n = 0; n < 400; ++n)
        works.push_back([n](TWork &w) { fillVariedWork(w, n); });
    for (const Receiver &r : receivers) {
        SCOPED_TRACE(r.name);
        CWRThirdParty tp = thirdParty(QString::fromLatin1(r.version));
        tp.aggsprd = QString::fromLatin1(r.societies);
        tp.allowAccentsInTitles = tp.aggsprd.contains(QLatin1String("319"));
        tp.wantsagreement = QLatin1String(r.name) == QLatin1String("plain 2.2");
        ReportRecorder recorder;
        auto exporter = newExporter(recorder, tp);
        r.options(*exporter);
        runWorks(*exporter, works);
        EXPECT_EQ(checksumOf(*exporter, recorder), std::string(r.checksum));
        // The catalogue reaches every record a work can get, and works left out.
        const QStringList lines = linesOf(*exporter);
        // A checksum says nothing about what it covers. These checks fail when a change to the
        // catalogue, even one with renewed checksums, no longer produces one of the record types.
        for (const char *type : {"NWR", "REV", "SPU", "SPT", "OPU", "SWR", "SWT", "OWR", "PWR", "ALT", "PER",
                                 "REC", "ORN", "ARI"})
            EXPECT_FALSE(recordsOf(lines, QLatin1String(type)).isEmpty()) << type;
        EXPECT_FALSE(exporter->LeftOutWorks.isEmpty());
    }
}

TEST(CwrSeededCatalogue, TheBenchmarksCatalogueStaysByteForByte)
{
    kest::core::ProgramVersion = QStringLiteral("12.000.35g");
    const struct {
        const char *zuudi, *checksum;
    } cases[] = {{"AB123", "fcb0cc9ad82942100b059685e65384b97b9d853ad3b4773eca1e26e74528f2c7"},
                 {"", "69a96caa4594bed054de7ca39983886bf7884b1c60a51ef788614b15b5faf2e1"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.zuudi);
        ReportRecorder recorder;
        auto exporter
            = newExporter(recorder, thirdParty(QStringLiteral("2.2")), QString::fromLatin1(c.zuudi));
        // The builder returns true for all 3000 works, and each is filled from its number n by the
        // benchmark's own code, so a change there shows up here as well.
        RunExportProtocol(
            *exporter, 3000,
            [](int, int n, TWork &w) {
                kest::bench::fillWork(w, n);
                return true;
            },
            false);
        // 13 lines for each of the 3000 works and 6 more for the file, 39006 in all. A wrong count
        // tells more about a failure than a different checksum does.
        EXPECT_EQ(exporter->LineCount(), 3000 * 13 + 6);
        EXPECT_EQ(checksumOf(*exporter, recorder), std::string(c.checksum));
    }
}

// Runs the catalogue of the first test through the old style, which also reads the database. The
// inserted works and parties must follow the id formulas of fillVariedWork, 1000 + n and 100 * n +
// k, or the exporter would look up ids that have no rows.
TEST(CwrSeededCatalogue, TheOldStyleFileStaysByteForByte)
{
    kest::core::ProgramVersion = QStringLiteral("12.000.35g");
    TestDatabase db;
    // The rows inserted next give each work four of its six parties, those where n + k is not a
    // multiple of 3. For n = 0 these are k = 1, 2, 4 and 5, with the roles CE, E, E, CE and the
    // letters B, NULL, A, B.
    seedCwrDatabase(db);
    // The works' original publishers by chain letter (with and without one, blank
    // external names) and a territory list with a country group.
    db.exec(QStringLiteral("INSERT INTO oeu (idoeu, titrelong) SELECT 1000 + n, 'W' || n FROM "
                           "generate_series(0, 399) n;"
                           "INSERT INTO ad (idad, nom, externalname) SELECT 100 * n + k, 'Éditeur ' "
                           "|| n || '-' || k, "
                           "CASE k WHEN 1 THEN 'Édition externe' WHEN 2 THEN '  ' END "
                           "FROM generate_series(0, 399) n, generate_series(0, 5) k;"
                           "INSERT INTO copyrightad (idoeu, idad, role, lettrage) SELECT 1000 + n, "
                           "100 * n + k, "
                           "CASE WHEN k % 2 = 0 THEN 'E' ELSE 'CE' END, (ARRAY['A','B',NULL,' '])[1 "
                           "+ (n + k) % 4] "
                           "FROM generate_series(0, 399) n, generate_series(0, 5) k WHERE (n + k) % "
                           "3 <> 0;"
                           "DELETE FROM tisningroups; DELETE FROM territoires;"
                           "INSERT INTO territoires (tisn, nom, isobsolete) VALUES "
                           "(2136,'WORLD',false),"
                           "(250,'FRANCE',false),(276,'GERMANY',null),(2120,'EUROPE',false),(40,'"
                           "AUSTRIA',true);"
                           "INSERT INTO countrygroups (idcountrygroup, name) VALUES (5,'Europe sans "
                           "la France');"
                           "INSERT INTO tisningroups (idcountrygroup, tisn, include) VALUES "
                           "(5,250,false),"
                           "(5,2120,true),(5,2120,true),(5,40,null);"));
    // Indexed by tp - 10, so the checksum of version 2.1 comes first and that of 2.2 second.
    const char *expected[] = {"b9648423472e72601fdbd5e3acf527f88c15ad010e1f933d6581226bcd701bdd",
                              "6570cf98aa382e73d833f3d6e7eba3d1729ffbed17243421f7fa49eed1c40e6f"};
    for (int tp : {10, 11}) {
        SCOPED_TRACE(tp);
        auto connection = connectTo(db);
        // Made on the exporter's own connection, since a temporary table is not seen by other
        // sessions. The range holds exactly the 400 works of the catalogue, whatever else oeu
        // contains.
        connection->exec(QStringLiteral("CREATE TEMP TABLE tmpExportWorkList AS "
                                        "SELECT idoeu FROM oeu WHERE idoeu BETWEEN 1000 AND 1399"));
        ReportRecorder recorder;
        // The folder is empty and SaveFile is not called in this test; the checksum takes the
        // bytes from the exporter itself.
        CWRExporter exporter(recorder.callback(), tp, QStringLiteral("00123456789"),
                             QStringLiteral("Éditions Kest"), -1, QStringLiteral("KST"),
                             QStringLiteral("000"), QString(), false, true, false, *connection);
        exporter.Clock = fixedNow;
        std::vector<WorkBuilder> works;
        for (int n = 0; n < 400; ++n)
            works.push_back([n](TWork &w) { fillVariedWork(w, n); });
        runWorks(exporter, works);
        EXPECT_EQ(checksumOf(exporter, recorder), std::string(expected[tp - 10]));
    }
}
