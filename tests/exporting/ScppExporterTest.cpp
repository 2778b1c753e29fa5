// The sound-recording declaration on a seeded database: the recording ids and
// their numbers kept in registrationtracking (also from two connections at
// once), the label ids of the user list, the file's name, and a whole document
// read back by xmllint and python3 element by element and compared with the
// database and the works handed over.

#include "../core/QtTestPrinters.h"
#include "ExportTestSupport.h"
#include "RegistrationFileCheck.h"

#include "core/DataModule.h"
#include "core/DelphiFormat.h"
#include "exporting/formats/ScppExporter.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/Dialogs.h"

#include <QDir>
#include <QTemporaryDir>

#include <latch>
#include <map>
#include <thread>

#include <gtest/gtest.h>

using namespace kest::test;
using namespace kest::exporting;
using kest::ui::Dialogs;

namespace {

// Tests the sound-recording declaration on a PostgreSQL test database, from single identifiers up
// to a whole file. Exporters built here get fixed party data and the mayDay clock, so file names,
// message ids and dates are known in advance. Works come from callbacks given to
// RunExportProtocol, and results are checked in the tracking table, in the lines the exporter
// holds, or in the saved file as xmllint and python3 read it. Label rows must be seeded before an
// exporter is built, because its label ids are already loaded by then.
std::unique_ptr<ScppExporter> scpp(kest::db::PgConnection &c, int thirdParty = 7, int party = 77,
                                   ReportRecorder *recorder = nullptr, bool licensed = true)
{
    return std::make_unique<ScppExporter>(recorder ? recorder->callback() : TReportCallback(), thirdParty,
                                          QStringLiteral("SCPP"), party, QStringLiteral("Kest & \"Fils\""), licensed,
                                          c, mayDay);
}

// The ISRC alone is enough here: the number is looked up by third party, declaring party and ISRC.
TRecording recordingOf(const QString &isrc)
{
    TRecording r;
    r.ISRC = isrc;
    return r;
}

// Gives each test a database with third parties 7 and 8 and a connection for its exporters. The
// connection is declared after the database, so it is destroyed first and never outlives it.
class ScppExporterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Clears texts and answers left by an earlier test before the dialogs are scripted again,
        // since several tests compare the complete list of shown texts.
        Dialogs::resetScript();
        Dialogs::enableScripting();
        db.exec(QStringLiteral("INSERT INTO thirdparty (idthirdparty, nom) VALUES (7, 'SCPP'), (8, 'Autre')"));
        kest::core::ProgramVersion = QStringLiteral("12.000.35g");
    }
    void TearDown() override { Dialogs::resetScript(); }

    /// seq of the value as the table holds it; -1 when it has no row.
    int storedSeq(int thirdParty, const QString &partner, const QString &isrc) const
    {
        // The number fills %1 first, then the two strings fill %2 and %3 in a single pass. The
        // values go into the SQL as they are, so they must not contain a quote.
        const QString v = db.scalar(QStringLiteral("SELECT seq FROM registrationtracking WHERE idthirdparty=%1 "
                                                   "AND partner='%2' AND regtype='ISRC' AND regvalue='%3'")
                                        .arg(thirdParty)
                                        .arg(partner, isrc));
        return v.isEmpty() ? -1 : v.toInt();
    }
    // Counts the rows of all third parties and parties together, so a number stored under the
    // wrong key shows up as an extra row.
    int rows() const { return db.scalar(QStringLiteral("SELECT COUNT(*) FROM registrationtracking")).toInt(); }

    TestDatabase db;
    std::unique_ptr<kest::db::PgConnection> cnx = connectTo(db);
};

TEST(ScppIdentifiers, CheckKeysRecordingIdsTerritoriesAndCleanNames)
{
    // The four keys agree with one calculation: weight the twelve digits from 13 down to 2, take
    // the sum modulo 101, subtract it from 101 and keep the last two digits. For 000100000001 the
    // sum is 10 + 2 = 12 and the key 89. For 123400000007 it is 13 + 24 + 33 + 40 + 14 = 124,
    // which leaves 23 and gives 78. The last two rows cover the results 101 and 100, written as 01
    // and 00.
    const struct {
        const char *raw;
        const char *key;
    } keys[] = {
        {"000100000001", "89"}, // party 1, number 1
        {"123400000007", "78"}, // party 1234, number 7
        {"000000000000", "01"},
        {"620000000000", "00"}, // 6×13 + 2×12 = 102, one more than 101
    };
    for (const auto &k : keys)
        EXPECT_EQ(ComputeScppKey(QLatin1String(k.raw)), QLatin1String(k.key)) << k.raw;
    // The type and the full message are both checked. Without an exception the line after the call
    // reports the failure, and an exception of another type leaves the test and fails it as well.
    try {
        ComputeScppKey(QStringLiteral("12345678901"));
        ADD_FAILURE() << "an id of 11 characters has no key";
    } catch (const kest::EAssertionFailed &e) {
        EXPECT_EQ(e.message(), QString::fromUtf8("RawId devrait faire 12 caractères"));
    }

    // Several prefixes map to one territory, in either letter case. Other codes are only put in
    // upper case, and a code that is too short or empty passes through without an error.
    const struct {
        const char *code;
        const char *territory;
    } territories[] = {{"uk", "GB"}, {"UK", "GB"}, {"FR", "FR"}, {"de", "DE"}, {"QM", "US"},
                       {"qz", "US"}, {"DG", "US"}, {"FX", "FR"}, {"G", "G"},   {"", ""}};
    for (const auto &t : territories)
        EXPECT_EQ(TerritoryFromIsrc(QLatin1String(t.code)), QLatin1String(t.territory)) << t.code;

    // Cleaning drops accents, spells out the ligature and replaces the ampersand by ET, but leaves
    // the angle brackets. Escaping for XML is thus a separate step that must still follow.
    EXPECT_EQ(CleanPartyName(QString::fromUtf8("Éric & Cœur <Ça>")), QStringLiteral("Eric ET Coeur <Ca>"));
}

TEST_F(ScppExporterTest, RecordingIdsJoinThePartyAndTheNumberAndRefuseNegatives)
{
    auto one = scpp(*cnx, 7, 1);
    // Four digits of party, eight of number, two of key: 0001, 00000001 and 89.
    EXPECT_EQ(one->ScppRecordingId(1), QStringLiteral("00010000000189"));
    EXPECT_EQ(scpp(*cnx, 7, 1234)->ScppRecordingId(7), QStringLiteral("12340000000778"));
    // a longer party id keeps its first four digits
    EXPECT_TRUE(scpp(*cnx, 7, 12345)->ScppRecordingId(3).startsWith(QStringLiteral("123400000003")));
    // A negative number is refused when the id is asked for, a negative party already when the
    // exporter is built.
    EXPECT_THROW(one->ScppRecordingId(-1), ExportError);
    EXPECT_THROW(scpp(*cnx, 7, -12), ExportError);
}

TEST_F(ScppExporterTest, EachIsrcKeepsItsNumberPerThirdPartyAndParty)
{
    auto e = scpp(*cnx, 7, 12);
    // New ISRCs count up from 1. Asking for the first one again gives 1 once more and adds no row,
    // as the row count of 2 confirms.
    EXPECT_EQ(e->GetRegTrackSeq(recordingOf("FRZ031400001")), 1);
    EXPECT_EQ(e->GetRegTrackSeq(recordingOf("FRZ031400002")), 2);
    EXPECT_EQ(e->GetRegTrackSeq(recordingOf("FRZ031400001")), 1);
    EXPECT_EQ(rows(), 2);
    // The same ISRC for another third party, or declared by another party, starts its own numbers.
    EXPECT_EQ(scpp(*cnx, 8, 12)->GetRegTrackSeq(recordingOf("FRZ031400002")), 1);
    EXPECT_EQ(scpp(*cnx, 7, 13)->GetRegTrackSeq(recordingOf("FRZ031400002")), 1);
    // A new exporter (a later export) reads the numbers given before.
    EXPECT_EQ(scpp(*cnx, 7, 12)->GetRegTrackSeq(recordingOf("FRZ031400002")), 2);
    // Two rows for third party 7 with party 12, and one for each of the two other pairs. The later
    // exporter only read, so it added none.
    EXPECT_EQ(rows(), 4);
    EXPECT_EQ(storedSeq(7, "12", "FRZ031400001"), 1);
    EXPECT_EQ(storedSeq(7, "12", "FRZ031400002"), 2);
    EXPECT_EQ(storedSeq(8, "12", "FRZ031400002"), 1);
    EXPECT_EQ(storedSeq(7, "13", "FRZ031400002"), 1);
    // Every row is committed at once: another session sees them.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT string_agg(regtype, ',') FROM registrationtracking")),
              QStringLiteral("ISRC,ISRC,ISRC,ISRC"));
    // A transaction left open here would keep later statements on this connection from being
    // committed on their own.
    EXPECT_FALSE(cnx->inTransaction());
}

TEST_F(ScppExporterTest, TwoConnectionsNumberingAtOnceGetDistinctNumbers)
{
    // Each numbers 60 ISRCs of its own and 40 it shares with the other, in turn.
    constexpr int own = 60, shared = 40;
    std::map<QString, int> got[2];
    QString failure[2];
    std::latch start(2);
    // Runs in each thread with a connection and an exporter of its own. Each side writes only to
    // its own slot of got and failure, so no lock is needed, and the main thread reads them after
    // both joins. Exceptions are kept as text because one leaving a thread's function would end
    // the whole program.
    auto work = [&](int side) {
        try {
            auto c = connectTo(db);
            auto e = scpp(*c, 7, 12);
            // Both sides connect first and then leave the latch together, so that their numbering
            // overlaps as much as possible.
            start.arrive_and_wait();
            for (int i = 0; i < own + shared; ++i) {
                // Of every five steps the first two take a shared ISRC and the other three an own
                // one. Steps 0, 1, 5 and 6 give the shared numbers 0, 1, 2 and 3, and step 96
                // gives 19 × 2 + 1 = 39, which makes 40 shared and 60 own.
                const QString isrc = i % 5 < 2 ? QStringLiteral("FRSHR%1").arg(i / 5 * 2 + i % 5, 7, 10, QLatin1Char('0'))
                                               : QStringLiteral("FR%1X%2").arg(side).arg(i, 7, 10, QLatin1Char('0'));
                got[side][isrc] = e->GetRegTrackSeq(recordingOf(isrc));
            }
        } catch (const std::exception &ex) {
            failure[side] = QString::fromUtf8(ex.what());
        }
    };
    std::thread a(work, 0), b(work, 1);
    a.join();
    b.join();
    ASSERT_TRUE(failure[0].isEmpty()) << failure[0].toStdString();
    ASSERT_TRUE(failure[1].isEmpty()) << failure[1].toStdString();

    // Merges both results. A shared ISRC must have received the same number on both sides,
    // whichever side stored it first.
    std::map<QString, int> all = got[0];
    for (const auto &[isrc, seq] : got[1]) {
        if (all.count(isrc)) {
            EXPECT_EQ(all[isrc], seq) << "both sides numbered " << isrc.toStdString() << " alike";
        }
        all[isrc] = seq;
    }
    // 2 × 60 own and 40 shared ISRCs make 160.
    ASSERT_EQ(all.size(), size_t(2 * own + shared));
    std::set<int> numbers;
    for (const auto &[isrc, seq] : all) {
        numbers.insert(seq);
        EXPECT_EQ(storedSeq(7, "12", isrc), seq) << isrc.toStdString();
    }
    // 160 distinct numbers with 1 as the smallest and 160 as the largest leave room for neither a
    // gap nor a duplicate.
    EXPECT_EQ(numbers.size(), all.size());
    EXPECT_EQ(*numbers.begin(), 1);
    EXPECT_EQ(*numbers.rbegin(), int(all.size()));
    EXPECT_EQ(rows(), int(all.size()));
}

TEST_F(ScppExporterTest, DuplicateLabelKeysShowTheirMessageAndKeepTheFirstId)
{
    // Two keys differ only in letter case, one has no value, and one belongs to another list. Only
    // the first of the pair and "Île" may reach the map.
    db.exec(QStringLiteral(
        "INSERT INTO lists (listname) VALUES ('Autre liste') ON CONFLICT DO NOTHING;"
        "INSERT INTO listitems (listname, key, value) VALUES ('Label codes SCPP', 'Kest Records', '12'),"
        "('Label codes SCPP', 'KEST records', '13'), ('Label codes SCPP', 'Sans id', NULL),"
        "('Autre liste', 'Kest Records', '99'), ('Label codes SCPP', 'Île', '7');"));
    auto e = scpp(*cnx);
    // Building the exporter is enough to show the message; no export has to run.
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{QString::fromUtf8("LabelSCPPid: KEST records : clé dupliquée")});
    // upper case of a to z only: "Île" keeps its capital and nothing else changes
    const QHash<QString, QString> expected{{QStringLiteral("KEST RECORDS"), QStringLiteral("12")},
                                           {QString::fromUtf8("ÎLE"), QStringLiteral("7")}};
    EXPECT_EQ(e->labelscppids, expected);
}

TEST_F(ScppExporterTest, TheFileIsNamedFromTheClockAndReplacedOnlyOnYes)
{
    QTemporaryDir dir;
    // Only the directory of the name passed in survives. Its last part, "Catalogue été", is
    // replaced by the clock's time and a fixed ending.
    const QString expected = dir.path() + QStringLiteral("/20240501102030_phonos.xml");
    const struct {
        const char *name;
        bool exists;
        const char *answer;
        bool named;
    } cases[] = {
        {"no file yet", false, nullptr, true},
        {"an old file, Yes", true, "Yes", true},
        {"an old file, Cancel", true, "Cancel", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The texts and answers of the previous case must go, because each case compares the
        // complete list of shown texts. The file goes too, since every case uses the same path.
        Dialogs::resetScript();
        Dialogs::enableScripting();
        QFile::remove(expected);
        if (c.exists) {
            QFile f(expected);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("old");
        }
        if (c.answer)
            Dialogs::queueAnswer(QLatin1String(c.answer));
        auto e = scpp(*cnx);
        EXPECT_EQ(e->DefineFilename(dir.path() + QStringLiteral("/Catalogue été")), c.named);
        // The name is set even when the user cancels; only the return value tells whether the
        // export may go on.
        EXPECT_EQ(e->FFilename, expected);
        EXPECT_EQ(e->filename, expected);
        EXPECT_EQ(Dialogs::shownTexts(),
                  c.exists ? QStringList{QString::fromUtf8("Le fichier %1 existe déjà, l'écraser ?").arg(expected)}
                           : QStringList());
        // Saves the shortest possible document, head and foot only, to see that the old content is
        // really replaced after a Yes.
        if (c.named) {
            e->AddFileHeaders();
            e->AddFileFooters();
            e->SaveFile();
        }
        // The old content may survive only in the Cancel case.
        EXPECT_EQ(readAllOf(expected).startsWith("old"), c.exists && !c.named);
    }
}

TEST_F(ScppExporterTest, AnExportWithoutRecordingsWritesTheHeadTheFootAndZero)
{
    QTemporaryDir dir;
    auto e = scpp(*cnx);
    ASSERT_TRUE(e->DefineFilename(dir.path() + QStringLiteral("/x")));
    ReportRecorder recorder;
    e->ReportCallBack = recorder.callback();
    // The work has a holder but no recording. It must add nothing to the file and cause no report.
    RunExportProtocol(*e, 1, [](int, int, TWork &w) {
        w.idoeu = 9;
        w.title = QStringLiteral("Sans enregistrement");
        w.shlist.Add(holder(1, "C", "A", true, QStringLiteral("Seul Paul")));
        return true;
    });
    EXPECT_TRUE(recorder.reports.empty());
    const QByteArray bytes = readAllOf(e->filename);
    EXPECT_EQ(checkBomAndCrLf(bytes), QStringList());
    // Literals with no comma between them form one line, so the opening tag of the root covers two
    // lines, the first ending in a space. The sender's name is escaped but not cleaned: its
    // ampersand stays an ampersand and does not become ET. Both dates of the period are the
    // clock's day, and the final count is of recordings, so it is 0 although one work was
    // exported.
    const QStringList expected{
        R"(<?xml version="1.0" encoding="UTF-8" standalone="no" ?>)",
        R"(<DoSRM:DeclarationOfSoundRecordingsMessage xmlns:DoSRM="http://www.scpp.fr/DoSRM" )"
        R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" )",
        R"(    xsi:schemaLocation="http://www.scpp.fr/DoSRM )"
        R"(http://www.scpp.fr/SCPP/Shemas/XML_PHONOS/V02.4-20150414/DeclarationOfSoundRecording.xsd">)",
        "\t<MessageHeader>",
        "\t\t<SchemaVersionId>V02.4-20150414</SchemaVersionId>",
        "\t\t<MessageId>20240501102030</MessageId>",
        "\t\t<MessageSender>",
        "\t\t\t<PartyIDSCPP>77</PartyIDSCPP>",
        "\t\t\t<PartyName>Kest &amp; &quot;Fils&quot;</PartyName>",
        "\t\t</MessageSender>",
        "\t\t<MessageRecipient>SCPP</MessageRecipient>",
        "\t\t<MessageCreatedDateTime>2024-05-01T10:20:30</MessageCreatedDateTime>",
        QString::fromUtf8("\t\t<Comment>Déclaration de phonogrammes.</Comment>"),
        "\t\t<MessageControlType>LiveMessage</MessageControlType>",
        "\t</MessageHeader>",
        "\t<MessageNotificationPeriod>",
        "\t\t<StartDate>2024-05-01</StartDate>",
        "\t\t<EndDate>2024-05-01</EndDate>",
        "\t</MessageNotificationPeriod>",
        QString::fromUtf8("\t<Comment>Fichier créé par Le Kest - Version 12.000.35g</Comment>"),
        "\t<NumberOfDeclaredSoundRecordings>0</NumberOfDeclaredSoundRecordings>",
        "</DoSRM:DeclarationOfSoundRecordingsMessage>",
    };
    EXPECT_EQ(fileLines(bytes), expected);
    EXPECT_EQ(xmllintProblems(e->filename), QString());
}

TEST_F(ScppExporterTest, ANegativeNumberStopsTheExportBeforeAnyFile)
{
    // The stored -3 is taken over as the number of this ISRC, and the recording id then refuses
    // it.
    db.exec(QStringLiteral("INSERT INTO registrationtracking (idthirdparty, partner, regtype, regvalue, seq) "
                           "VALUES (7, '77', 'ISRC', 'FRNEG0000001', -3)"));
    QTemporaryDir dir;
    auto e = scpp(*cnx);
    ASSERT_TRUE(e->DefineFilename(dir.path() + QStringLiteral("/x")));
    EXPECT_THROW(RunExportProtocol(*e, 1,
                                   [](int, int, TWork &w) {
                                       w.idoeu = 9;
                                       auto *r = new TRecording;
                                       r->ISRC = QStringLiteral("FRNEG0000001");
                                       r->duree = 60;
                                       w.reclist.Add(r);
                                       return true;
                                   }),
                 ExportError);
    // Choosing the name creates no file, and the exception comes before anything is saved, so not
    // even a partial document is left.
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST_F(ScppExporterTest, ALicensorIsDeclaredOnlyByALicenseeForAWorkWithALabel)
{
    // One case where both conditions hold, and one for each condition missing on its own.
    const struct {
        bool licensed;
        const char *label;
        bool written;
    } cases[] = {{true, "Label & Co", true}, {false, "Label & Co", false}, {true, "", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.licensed) + " " + c.label);
        auto e = scpp(*cnx, 7, 77, nullptr, c.licensed);
        e->AddFileHeaders();
        TWork w;
        w.idoeu = 9;
        w.rec_label = QLatin1String(c.label);
        auto *r = new TRecording;
        r->ISRC = QStringLiteral("FRLIC0000001");
        r->duree = 60;
        // Set by hand because this test calls AddWork directly, without the run that gives
        // recordings their numbers.
        r->RegTrackSeq = 1;
        w.reclist.Add(r);
        e->AddWork(1, w);
        // Looks for whole lines, so the indentation by spaces counts as well.
        EXPECT_EQ(e->sl.contains(QStringLiteral("      <PartyName>Label ET Co</PartyName>")), c.written);
        EXPECT_EQ(e->sl.contains(QStringLiteral("    <Licensor>")), c.written);
    }
}

// ---------------------------------------------------------------- a whole document

struct Carrier {
    // Expected content of one HostSoundCarrier as an XML parser returns it, with escapes resolved.
    // An empty upc, displayArtist, label or total means that the element must be absent, whereas
    // the catalog number is written even when empty.
    QString catalog, upc, title, displayArtist, label, total, release, tracks;
};

// Expected content of one SoundRecording. The entries of mainArtist belong to the artists at the
// same positions, so both lists need the same length.
struct Expected {
    int idoeu;
    QString isrc, territory, release;
    QString licensor;                  ///< empty: no Licensor element
    QString title, genre, version, duration;
    QStringList artists;               ///< FullName of each artist
    QStringList mainArtist;            ///< "true"/"false" of each
    QStringList composers, authors;    ///< FullName of each
    std::vector<Carrier> carriers;
    QString label;                     ///< empty: no SoundrecordingLabel
};

// Fills the tables that the works of fillDocumentWork refer to by id, ISRC and label. Album
// CAT&<1" has two ISRC codes: one lasts 3000 seconds, the other has no duration and takes the
// 00:12:05 of its work, together 3725 seconds. Album LONG counts only its upper-case ISRC code of
// 90061 seconds; the lower-case "isrc" row adds neither time nor a track. Groups of types 2 and 3
// become carriers, but the one of type 8 does not. Work 501 is linked to the film before the disc,
// so the expected order does not follow the insertion.
void seedDocument(const TestDatabase &db)
{
    db.exec(QString::fromUtf8(R"SQL(
INSERT INTO typesgroupes (idtypegroupe, nom) VALUES (2, 'Disques'), (3, 'Films') ON CONFLICT DO NOTHING;
INSERT INTO oeu (idoeu, titrelong, duree) VALUES (501, 'Rock', NULL), (502, 'Bibliothèque', '00:12:05'),
    (503, 'Sans artiste', NULL), (504, 'Long', NULL);
INSERT INTO codesoeuvres (idoeu, codetype, code, albumref, duree) VALUES
    (501, 'ISRC', 'FRZ031400001', 'CAT&<1"', 3000),
    (502, 'ISRC', 'FRZ031400009', 'CAT&<1"', NULL),
    (504, 'ISRC', 'FRZ031400010', 'LONG', 90061),
    (504, 'isrc', 'FRZ031400013', 'LONG', 5);
INSERT INTO groupes (idgroupe, nom, idtypegroupe, rec_albumref, rec_albumtitle, rec_upc, rec_label, rec_performer) VALUES
    (901, 'Disque 1', 2, 'CAT&<1"', 'Album Été & <Co>', '37600&<1', 'Kest Records', 'Zaz & "Co"'),
    (902, 'Film', 3, NULL, 'Bande originale', NULL, 'Sans Id', NULL),
    (903, 'Disque long', 2, 'LONG', 'Long', NULL, 'kest RECORDS', ''),
    (904, 'Catalogue', 8, 'CAT&<1"', 'Pas un disque', NULL, 'Kest Records', '');
INSERT INTO typesgroupes (idtypegroupe, nom) VALUES (8, 'Catalogues') ON CONFLICT DO NOTHING;
INSERT INTO oegroupes (idgroupe, idoeu) VALUES (902, 501), (901, 501), (903, 503), (904, 502);
INSERT INTO listitems (listname, key, value) VALUES ('Label codes SCPP', 'Kest Records', 'L&1<"'),
    ('Label codes SCPP', 'Sans Id', NULL);
-- a number given by an earlier export, and one of another third party
INSERT INTO registrationtracking (idthirdparty, partner, regtype, regvalue, seq) VALUES
    (7, '77', 'ISRC', 'FRZ031400009', 40), (8, '77', 'ISRC', 'FRZ031400001', 3);
)SQL"));
}

// An empty first name leaves out NamesBeforeKeyName, and an empty IPI leaves out PartyId.
TShareHolder *named(int idad, const char *role, const char *fullname, const char *lastname, const char *firstname,
                    const char *ipi = "")
{
    TShareHolder *h = holder(idad, role, "A", true, QString::fromUtf8(fullname));
    h->lastname = QString::fromUtf8(lastname);
    h->firstname = QString::fromUtf8(firstname);
    h->ipicode = QString::fromUtf8(ipi);
    return h;
}

// A zero duration and an empty performer are meant: they make the exporter fall back on the work,
// where it has something to offer.
TRecording *rec(const char *isrc, int duree, QDate released, const char *label, const char *info = "",
                const char *title = "", const char *performer = "")
{
    auto *r = new TRecording;
    r->ISRC = QString::fromUtf8(isrc);
    r->duree = duree;
    r->ReleaseDate = kest::toTDateTime(released);
    r->FirstAlbumLabel = QString::fromUtf8(label);
    r->AdditionalInfo = QString::fromUtf8(info);
    r->Title = QString::fromUtf8(title);
    r->Interprete = QString::fromUtf8(performer);
    return r;
}

// 23 characters before the 50 x's. Cleaning turns the ampersand into ET and makes that 24, so the
// expected title of 60 characters keeps 36 x's. This holds only if the title is cleaned first and
// cut afterwards.
const QString longTitle = QString::fromUtf8("Chanson d'été & <amis> ") + QString(50, QLatin1Char('x'));

// Supplies the work at the given index: two recordings with shared holders, a music library work,
// a work without a performer, and a work without recordings.
void fillDocumentWork(int index, TWork &w)
{
    w.rec_label.clear(); // kept by Clear(): the driver sets it for every work
    switch (index) {
    case 0:
        w.idoeu = 501;
        w.title = QStringLiteral("Rock & <Roll>");
        w.interprete = QStringLiteral("Les \"Quotes\" & <Co>");
        w.duration = 215;
        w.rec_label = QStringLiteral("Label & Fils");
        w.shlist.Add(named(1, "C", "Dupont & Fils Jean", "Dupont & Fils", "Jean", "00012345678"));
        w.shlist.Add(named(2, "A", "Lévy <Anne>", "Lévy", "<Anne>"));
        w.shlist.Add(named(3, "E", "Kest Éditions", "Kest Éditions", ""));
        // The role CA counts twice: this holder is expected among the composers and again among
        // the authors. The E holder appears in neither list.
        w.shlist.Add(named(4, "CA", "Ô'Brien", "Ô'Brien", "", "I&1"));
        // Duration 0 takes the 215 seconds of the work, and the missing performer comes from the
        // work too. The label is found although its letter case differs from the list.
        w.reclist.Add(rec("FRZ031400001", 0, QDate(2003, 6, 15), "kest records", R"({"scpp_genre": "3"})",
                          longTitle.toUtf8().constData()));
        // The lower-case prefix must still give the territory GB, while the ISRC itself is written
        // unchanged. The label is not in the list, so a warning is expected and no
        // SoundrecordingLabel.
        w.reclist.Add(rec("ukabc1400002", 3725, QDate(2010, 1, 31), "Inconnu", "", "Plain", "Solo 'Artiste'"));
        break;
    case 1:
        w.idoeu = 502;
        w.title = QStringLiteral("Bibliothèque");
        w.IsMusicLibrary = true;
        w.shlist.Add(named(5, "C", "Martin Paul", "Martin", "Paul"));
        w.shlist.Add(named(3, "E", "Kest Éditions", "Kest Éditions", ""));
        w.shlist.Add(named(6, "A", "Durand Marie", "Durand", "Marie"));
        // The genre is a JSON number here and a string in the first work; both forms must be read.
        w.reclist.Add(rec("FRZ031400009", 200, QDate(1999, 12, 31), "KEST RECORDS", R"({"scpp_genre": 4})",
                          "Bibliothèque"));
        // Has duration 0 in a work that sets none. It is expected to be numbered and reported but
        // left out of the document.
        w.reclist.Add(rec("FRZ031400011", 0, QDate(1999, 12, 31), "KEST RECORDS"));
        break;
    case 2:
        w.idoeu = 503;
        w.title = QStringLiteral("Sans artiste");
        w.shlist.Add(named(7, "C", "Seul Paul", "Seul", "Paul"));
        w.shlist.Add(named(3, "E", "Kest Éditions", "Kest Éditions", ""));
        // With no performer anywhere and no music library flag, no Artist is expected, yet the
        // recording is still written.
        w.reclist.Add(rec("FRZ031400012", 100, QDate(2020, 2, 29), "", "{}", "Sans artiste"));
        break;
    default:
        w.idoeu = 504;
        w.title = QStringLiteral("Long");
        // Without recordings this work adds nothing to the document itself, but its codes in the
        // database feed the totals of album LONG.
        w.shlist.Add(named(7, "C", "Seul Paul", "Seul", "Paul"));
        break;
    }
}

// Compares one SoundRecording with its expected values. The order of the child tags is checked
// first, optional ones included, since the single values are then looked up by path and would not
// show a wrong order.
void expectRecording(const XmlNode &r, const Expected &x, int seq)
{
    SCOPED_TRACE(x.isrc.toStdString());
    QStringList tags{"SoundrecordingSCPPId", "SoundRecordingId", "FirstProducer", "PeriodOfRightsControl"};
    if (!x.licensor.isEmpty())
        tags << "Licensor";
    tags << "OriginalReleaseDate" << "OriginalRecordingDate" << "Title" << "Genre" << "Version" << "IsClassical"
         << "Duration";
    for (int i = 0; i < x.artists.size(); ++i)
        tags << "Artist";
    for (int i = 0; i < x.composers.size(); ++i)
        tags << "Composer";
    for (int i = 0; i < x.authors.size(); ++i)
        tags << "Author";
    tags << "NumberOfMusicians" << "WithinTheCollectiveAgreement" << "InTradeSoundRecording";
    for (size_t i = 0; i < x.carriers.size(); ++i)
        tags << "HostSoundCarrier";
    if (!x.label.isEmpty())
        tags << "SoundrecordingLabel";
    tags << "PeriodOfRightsDelegation" << "MandateAgreement" << "RepresentationAgreement";
    EXPECT_EQ(r.childTags().join(u','), tags.join(u','));

    // Party 77 with number 40 gives 007700000040 before the key. The key comes from the program's
    // own function, which the ScppIdentifiers test checks against fixed values.
    const QString raw = QStringLiteral("0077") + QStringLiteral("%1").arg(seq, 8, 10, QLatin1Char('0'));
    EXPECT_EQ(r.value("SoundrecordingSCPPId"), raw + ComputeScppKey(raw));
    EXPECT_EQ(r.value("SoundRecordingId/ISRC"), x.isrc);
    EXPECT_EQ(r.value("SoundRecordingId/ProprietaryId"), QString::number(x.idoeu));
    EXPECT_EQ(r.value("FirstProducer/TerritoryCode"), x.territory);
    // The rights start on the first day of the release year: a release on 2003-06-15 gives
    // 2003-01-01.
    EXPECT_EQ(r.value("PeriodOfRightsControl/StartDate"), x.release.left(4) + QStringLiteral("-01-01"));
    if (!x.licensor.isEmpty())
        EXPECT_EQ(r.value("Licensor/PartyName"), x.licensor);
    for (const char *date : {"OriginalReleaseDate", "OriginalRecordingDate"}) {
        EXPECT_EQ(r.value(date), x.release);
        EXPECT_EQ(r.find(date)->attributes.value("TerritoryCode"), x.territory);
    }
    EXPECT_EQ(r.value("Title"), x.title);
    EXPECT_EQ(r.value("Genre"), x.genre);
    EXPECT_EQ(r.value("Version"), x.version);
    EXPECT_EQ(r.value("IsClassical"), "false");
    EXPECT_EQ(r.value("Duration"), x.duration);
    const auto artists = r.all("Artist");
    // Bounded by both sizes, so that a wrong number of elements, already reported by the tag
    // comparison, does not read past the end of either list.
    for (int i = 0; i < int(artists.size()) && i < x.artists.size(); ++i) {
        EXPECT_EQ(artists[i]->value("PartyName/FullName"), x.artists[i]);
        EXPECT_EQ(artists[i]->value("MainArtist"), x.mainArtist[i]);
        EXPECT_EQ(artists[i]->value("ArtistRole"), "999999");
        EXPECT_EQ(artists[i]->value("InstrumentPlayedByArtistCode"), "999999");
    }
    const auto composers = r.all("Composer");
    for (int i = 0; i < int(composers.size()) && i < x.composers.size(); ++i)
        EXPECT_EQ(composers[i]->value("PartyName/FullName"), x.composers[i]);
    const auto authors = r.all("Author");
    for (int i = 0; i < int(authors.size()) && i < x.authors.size(); ++i)
        EXPECT_EQ(authors[i]->value("PartyName/FullName"), x.authors[i]);
    EXPECT_EQ(r.value("NumberOfMusicians"), "0");
    EXPECT_EQ(r.value("WithinTheCollectiveAgreement"), "true");
    EXPECT_EQ(r.value("InTradeSoundRecording"), "false");

    const auto carriers = r.all("HostSoundCarrier");
    for (size_t i = 0; i < carriers.size() && i < x.carriers.size(); ++i) {
        const XmlNode &c = *carriers[i];
        const Carrier &e = x.carriers[i];
        SCOPED_TRACE("carrier " + std::to_string(i));
        // The fixed tags of a carrier, with the optional ones inserted at the places where they
        // must stand.
        QStringList ctags{"ReleaseId", "IsCompilation", "CarrierDescriptor", "Title"};
        if (!e.displayArtist.isEmpty())
            ctags << "DisplayArtist";
        if (!e.label.isEmpty())
            ctags << "Label";
        if (!e.total.isEmpty())
            ctags << "TotalDuration";
        ctags << "ReleaseDate" << "RecordingMode" << "ProtectionType" << "ConfigurationType"
              << "NumberOfSoundRecordingsClaimedInCarrier";
        EXPECT_EQ(c.childTags().join(u','), ctags.join(u','));
        EXPECT_EQ(c.find("ReleaseId")->childTags(),
                  (e.upc.isEmpty() ? QStringList{"CatalogNumber"} : QStringList{"CatalogNumber", "ICPN"}));
        EXPECT_EQ(c.value("ReleaseId/CatalogNumber"), e.catalog);
        if (!e.upc.isEmpty()) {
            EXPECT_EQ(c.value("ReleaseId/ICPN"), e.upc);
            EXPECT_EQ(c.find("ReleaseId/ICPN")->attributes.value("EANUPC"), "EAN");
        }
        EXPECT_EQ(c.value("IsCompilation"), "N");
        EXPECT_EQ(c.value("CarrierDescriptor/CarrierTypeSCPPId"), "97");
        EXPECT_EQ(c.value("Title"), e.title);
        if (!e.displayArtist.isEmpty())
            EXPECT_EQ(c.value("DisplayArtist/PartyName/FullName"), e.displayArtist);
        if (!e.label.isEmpty())
            EXPECT_EQ(c.value("Label/PartyIDSCPP"), e.label);
        if (!e.total.isEmpty())
            EXPECT_EQ(c.value("TotalDuration"), e.total);
        // The date and its territory come from the recording, so one disc can carry different
        // dates under different recordings.
        EXPECT_EQ(c.value("ReleaseDate"), x.release);
        EXPECT_EQ(c.find("ReleaseDate")->attributes.value("TerritoryCode"), x.territory);
        EXPECT_EQ(c.value("RecordingMode"), "999999");
        EXPECT_EQ(c.value("ProtectionType"), "999999");
        EXPECT_EQ(c.value("ConfigurationType"), "60");
        EXPECT_EQ(c.value("NumberOfSoundRecordingsClaimedInCarrier"), e.tracks);
    }
    if (!x.label.isEmpty())
        EXPECT_EQ(r.value("SoundrecordingLabel/PartyIDSCPP"), x.label);
    EXPECT_EQ(r.value("PeriodOfRightsDelegation/StartDate"), "1900-01-01");
    const XmlNode *rc = r.find("PeriodOfRightsDelegation/RightsController");
    // The lines below follow the pointer, so a missing element must stop here. The fatal check
    // leaves only this function, and the test goes on with the next recording.
    ASSERT_NE(rc, nullptr);
    EXPECT_EQ(rc->childTags(), (QStringList{"FeeDistributedByProducerCollectiongSociety", "PartyIdSCPP", "PartyName",
                                            "PercentageRE", "PercentageCPS", "PercentageDPH"}));
    EXPECT_EQ(rc->value("FeeDistributedByProducerCollectiongSociety"), "true");
    EXPECT_EQ(rc->value("PartyIdSCPP"), "77");
    EXPECT_EQ(rc->value("PartyName"), "Kest & \"Fils\"");
    for (const char *p : {"PercentageRE", "PercentageCPS", "PercentageDPH"})
        EXPECT_EQ(rc->value(p), "100");
    EXPECT_EQ(r.value("MandateAgreement"), "O");
    EXPECT_EQ(r.value("RepresentationAgreement"), "N");
}

TEST_F(ScppExporterTest, TheDocumentReadsBackElementByElementAsTheDatabaseAndTheWorksHoldIt)
{
    seedDocument(db);
    QTemporaryDir dir;
    ReportRecorder recorder;
    auto e = scpp(*cnx, 7, 77, &recorder);
    ASSERT_TRUE(e->DefineFilename(dir.path() + QStringLiteral("/Sélection")));
    RunExportProtocol(*e, 4, [](int, int index, TWork &w) {
        fillDocumentWork(index, w);
        return true;
    });

    // Every recording handed over has its number, the skipped one too; the
    // number an earlier export gave is kept, and another third party's does not count.
    for (const char *isrc : {"FRZ031400001", "ukabc1400002", "FRZ031400011", "FRZ031400012"})
        EXPECT_GT(storedSeq(7, "77", isrc), 40) << isrc;
    EXPECT_EQ(storedSeq(7, "77", "FRZ031400009"), 40);
    EXPECT_EQ(storedSeq(8, "77", "FRZ031400001"), 3);
    // Two seeded rows and four new ones; the ISRC that already had its number adds none.
    EXPECT_EQ(rows(), 6);

    const QByteArray bytes = readAllOf(e->filename);
    EXPECT_EQ(checkBomAndCrLf(bytes), QStringList());
    EXPECT_EQ(xmllintProblems(e->filename), QString());
    XmlNode root;
    QString error;
    ASSERT_TRUE(readXmlWithPython(e->filename, root, error)) << error.toStdString();
    // python3 writes the namespace in braces before the name. Only the root has a prefix, so the
    // tags of its children come back bare.
    EXPECT_EQ(root.tag, "{http://www.scpp.fr/DoSRM}DeclarationOfSoundRecordingsMessage");
    EXPECT_EQ(root.attributes.value("{http://www.w3.org/2001/XMLSchema-instance}schemaLocation"),
              "http://www.scpp.fr/DoSRM "
              "http://www.scpp.fr/SCPP/Shemas/XML_PHONOS/V02.4-20150414/DeclarationOfSoundRecording.xsd");
    // Four of the five recordings handed over, because the one without a duration is left out.
    EXPECT_EQ(root.childTags(), (QStringList{"MessageHeader", "MessageNotificationPeriod", "SoundRecording",
                                             "SoundRecording", "SoundRecording", "SoundRecording", "Comment",
                                             "NumberOfDeclaredSoundRecordings"}));
    EXPECT_EQ(root.value("MessageHeader/MessageSender/PartyIDSCPP"), "77");
    EXPECT_EQ(root.value("MessageHeader/MessageSender/PartyName"), "Kest & \"Fils\"");
    EXPECT_EQ(root.value("NumberOfDeclaredSoundRecordings"), "4");

    const QString cat = QStringLiteral("CAT&<1\"");
    // The title and the artist are cleaned, whereas the catalog number, the UPC and the label id
    // are only escaped and keep their ampersand. 3725 seconds make 1 hour, 2 minutes and 5
    // seconds, each part written with two digits.
    const Carrier disc{cat, "37600&<1", "Album Ete ET <Co>", "Zaz ET \"Co\"", "L&1<\"", "PT01H02M05S", {}, "2"};
    // The film has no album reference, hence an empty catalog number, no total duration and 0
    // tracks. Its label has a row in the list but no id, hence no Label element.
    const Carrier film{"", "", "Bande originale", "", "", "", {}, "0"};
    const QString dupont = "Dupont ET Fils Jean", levy = "Levy <Anne>", obrien = "O'Brien";
    // The duration of a recording has no hours part: 3725 seconds give PT62M5S here, unlike the
    // total of a carrier. The music library work has no performer, so its composer and its author
    // stand in as artists, only the first being the main one.
    const Expected expected[] = {
        {501, "FRZ031400001", "FR", "2003-06-15", "Label ET Fils",
         CleanPartyName(longTitle).left(60), "3", "10", "PT3M35S", {"Les \"Quotes\" ET <Co>"}, {"true"},
         {dupont, obrien}, {levy, obrien}, {disc, film}, "L&1<\""},
        {501, "ukabc1400002", "GB", "2010-01-31", "Label ET Fils", "Plain", "9", "10", "PT62M5S",
         {"Solo 'Artiste'"}, {"true"}, {dupont, obrien}, {levy, obrien}, {disc, film}, ""},
        {502, "FRZ031400009", "FR", "1999-12-31", "", "Bibliotheque", "4", "10", "PT3M20S",
         {"Martin Paul", "Durand Marie"}, {"true", "false"}, {"Martin Paul"}, {"Durand Marie"}, {}, "L&1<\""},
        {503, "FRZ031400012", "FR", "2020-02-29", "", "Sans artiste", "9", "60", "PT1M40S", {}, {}, {}, {},
         {Carrier{"LONG", "", "Long", "", "L&1<\"", "PT25H01M01S", {}, "1"}}, ""},
    };
    const auto recordings = root.all("SoundRecording");
    ASSERT_EQ(recordings.size(), std::size(expected));
    for (size_t i = 0; i < recordings.size(); ++i) {
        expectRecording(*recordings[i], expected[i], storedSeq(7, "77", expected[i].isrc));
        // the database's own numbers, read back through the id
        EXPECT_EQ(recordings[i]->value("SoundrecordingSCPPId").mid(4, 8).toInt(),
                  storedSeq(7, "77", expected[i].isrc));
    }
    // the names' parts: first names and last names escaped but not cleaned
    const XmlNode *author = recordings[0]->all("Author")[0];
    EXPECT_EQ(author->find("PartyName")->childTags(), (QStringList{"FullName", "NamesBeforeKeyName", "KeyName"}));
    EXPECT_EQ(author->value("PartyName/NamesBeforeKeyName"), "<Anne>");
    EXPECT_EQ(author->value("PartyName/KeyName"), QString::fromUtf8("Lévy"));
    EXPECT_EQ(recordings[0]->all("Composer")[0]->value("PartyId"), "00012345678");
    EXPECT_EQ(recordings[0]->all("Composer")[1]->value("PartyId"), "I&1");
    EXPECT_EQ(recordings[0]->all("Composer")[1]->find("PartyName")->childTags(), (QStringList{"FullName", "KeyName"}));
    EXPECT_EQ(recordings[0]->all("Author")[0]->find("PartyId"), nullptr);

    // The indentations that are not one tab a level, and the two spellings of the party id.
    const QStringList lines = fileLines(bytes);
    // These are compared with the raw lines because a parser hides indentation and escapes, and
    // does not tell an empty pair of tags from a self-closing one.
    for (const char *line : {"    <Licensor>", "      <PartyName>Label ET Fils</PartyName>", "    </Licensor>",
                             "\t  \t<ReleaseDate TerritoryCode=\"FR\">2003-06-15</ReleaseDate>",
                             "\t\t\t<PartyIDSCPP>77</PartyIDSCPP>", "\t\t\t\t<PartyIdSCPP>77</PartyIdSCPP>",
                             "\t\t\t\t<CatalogNumber>CAT&amp;&lt;1&quot;</CatalogNumber>",
                             "\t\t\t\t<CatalogNumber></CatalogNumber>"})
        EXPECT_TRUE(lines.contains(QString::fromUtf8(line))) << line;

    // The reports, in the order they came, each naming its work.
    struct Rep {
        TReportType type;
        int reportClass;
        int work;
        QString message;
    };
    // Each recording of work 501 repeats the reports about the film, which is why "Sans Id" comes
    // twice. Class 302 occurs both as an error and as a warning, so the type and the class are
    // checked together. The last message is empty because the recording's label is empty.
    const Rep reports[] = {
        {TReportType::rtWarning, 301, 501, "Sans Id"},     {TReportType::rtError, 302, 501, "FRZ031400001"},
        {TReportType::rtWarning, 301, 501, "Sans Id"},     {TReportType::rtError, 302, 501, "ukabc1400002"},
        {TReportType::rtWarning, 301, 501, "Inconnu"},     {TReportType::rtError, 304, 502, "FRZ031400009"},
        {TReportType::rtWarning, 302, 502, "FRZ031400011"}, {TReportType::rtError, 303, 503, "Sans artiste"},
        {TReportType::rtWarning, 301, 503, ""},
    };
    // Stops the test on a different count, since the loop uses the same index for both lists.
    ASSERT_EQ(recorder.reports.size(), std::size(reports));
    for (size_t i = 0; i < recorder.reports.size(); ++i) {
        SCOPED_TRACE(i);
        const ReportLine &r = recorder.reports[i];
        EXPECT_EQ(r.type, reports[i].type);
        EXPECT_EQ(r.reportClass, reports[i].reportClass);
        EXPECT_EQ(r.workId, reports[i].work);
        EXPECT_EQ(r.message, reports[i].message);
        EXPECT_EQ(r.module, "SCPP");
        // Reports are attached to the work as a whole; the recording or label concerned is named
        // only in the message.
        EXPECT_EQ(r.objectType, "W");
        EXPECT_EQ(r.objectId, 0);
    }
}

} // namespace
