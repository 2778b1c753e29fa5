// The CWR exporter record by record: header and groups, the work transaction,
// the interested parties and their territories, the faults mended, and the
// file read back by the independent checker.

#include "CwrFileCheck.h"
#include "ExportTestSupport.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace kest::test;
using namespace kest::exporting;

namespace {

// Holds what one export leaves behind: the lines written, the reports raised and the exporter
// itself. Most tests describe works with small builder lambdas, pass them to run(), then pick
// records by type and compare fixed columns through at(). Those that need other constructor
// arguments, or just the headers, build an exporter directly. The recorder is declared before the
// exporter built on it, so it is destroyed after it.
struct Run {
    QStringList lines;
    ReportRecorder recorder;
    std::unique_ptr<CWRExporter> exporter;

    QStringList records(const QString &type) const { return recordsOf(lines, type); }
    QString record(const QString &type) const
    {
        // An absent record comes back as an empty string, because first() may not be called on an
        // empty list. Tests that index further into a record list assert its size beforehand.
        const QStringList r = records(type);
        return r.isEmpty() ? QString() : r.first();
    }
};

using Setup = std::function<void(CWRExporter &)>;

// The version counts only when no third party is passed, which is why callers with their own third
// party give an empty string. Setup runs after construction and before the first work, so options
// it sets on the exporter hold for the whole export.
std::unique_ptr<Run> run(const std::vector<WorkBuilder> &works, const QString &version = "2.2",
                         const Setup &setup = {}, const CWRThirdParty *tp = nullptr)
{
    // On the heap, so that the recorder keeps its address when the result is handed back while the
    // exporter is still alive.
    auto r = std::make_unique<Run>();
    r->exporter = newExporter(r->recorder, tp ? *tp : thirdParty(version));
    if (setup)
        setup(*r->exporter);
    runWorks(*r->exporter, works);
    r->lines = linesOf(*r->exporter);
    // The whole file goes through the independent checker here, so a test using run() also fails
    // on a malformed file, whatever columns it looks at itself. Being an EXPECT, it still returns
    // the result, and the test's own comparisons are reported too.
    EXPECT_EQ(checkCwrFile(bytesOf(*r->exporter)), QStringList());
    return r;
}

// A controlled composer and a controlled original publisher of one chain.
void composerAndPublisher(TWork &w)
{
    // Several tests rely on the order of these two holders: Items(0) is the composer and Items(1)
    // the publisher. The id 1 also shows up again in the submitter number and in reports. Tests
    // that put a second work beside this one must change it.
    w.idoeu = 1;
    w.title = "Work";
    w.shlist.Add(holder(10, "C", "A", true, "Composer One"));
    w.shlist.Add(holder(20, "E", "A", true, "Publisher One"));
}

// Positions in the transaction header.
QString relationship(const QString &header) { return at(header, 137, 3); }
// Columns count from 1 and the three-letter record type fills 1 to 3, so column 4 is the first one
// after it.
QString versionType(const QString &header) { return at(header, 143, 3); }
// Arrangement and adaptation are filled for a modified work (MOD) and stay blank for an original
// one (ORI).
QString arrangement(const QString &header) { return at(header, 149, 3); }
QString adaptation(const QString &header) { return at(header, 152, 3); }

} // namespace

// ------------------------------------------------------------------ header, groups, trailer

TEST(CwrHeader, SenderTypeAndIdFollowTheIpiLengthAndVersion)
{
    // Under 2.1 the type is PB and the id has nine digits: a leading 00 is dropped from eleven
    // digits, and 12345 is padded to 000012345. Under 2.2 a longer number is padded to eleven
    // digits and split two and nine: 4512345678 becomes 04512345678, giving type 04 and id
    // 512345678.
    struct Case {
        const char *ipi, *version, *type, *id;
    } cases[] = {
        {"123456789", "2.1", "PB", "123456789"},
        {"00123456789", "2.1", "PB", "123456789"},
        {"4512345678", "2.2", "04", "512345678"},
        {"45123456789", "2.2", "45", "123456789"},
        {"12345", "2.1", "PB", "000012345"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ipi);
        ReportRecorder recorder;
        auto e = newExporter(recorder, thirdParty(c.version));
        // The number is replaced after construction, so it must be read when the headers are
        // written and not copied earlier.
        e->registeringcompany_IPI = c.ipi;
        e->AddFileHeaders();
        const QString hdr = linesOf(*e).first();
        EXPECT_EQ(at(hdr, 4, 2), QString::fromLatin1(c.type));
        EXPECT_EQ(at(hdr, 6, 9), QString::fromLatin1(c.id));
    }
    ReportRecorder recorder;
    auto e = newExporter(recorder, thirdParty("2.1"));
    e->registeringcompany_IPI = "45123456789";
    // Caught by hand because the text matters as well as the type: it must quote the number and
    // name the version to use.
    try {
        e->AddFileHeaders();
        FAIL() << "an 11-digit IPI not beginning with 00 fits no 2.1 header";
    } catch (const ExportError &error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("Sender's IPI code too long (45123456789), use CWR 2.2!"));
    }
    // The number has to be checked before anything is written; a refused header must not leave a
    // partial line behind.
    EXPECT_EQ(e->LineCount(), 0);
}

TEST(CwrHeader, ReceiverVersionAndSocietiesComeFromTheThirdParty)
{
    // A receiver code is brought to three characters: 58 is padded to 058, 1234 is cut to 123 and
    // an empty one becomes 000. When the third party was not found, the code ARG given to the
    // constructor is used instead. An empty version becomes 2.1.
    struct Case {
        bool found;
        const char *receiver, *version, *expectedReceiver, *expectedVersion;
    } cases[] = {
        {true, "", "", "000", "2.1"},     {true, "58", "2.2", "058", "2.2"},
        {true, "1234", "2.1", "123", "2.1"}, {true, "319", "2.3", "319", "2.3"},
        {false, "", "", "ARG", "2.1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.receiver);
        CWRThirdParty tp = thirdParty(c.version, c.receiver);
        tp.found = c.found;
        ReportRecorder recorder;
        CWRExporter e(recorder.callback(), tp, "", "123456789", "S", -1, "KST", "ARG", "", false,
                      true, true);
        EXPECT_EQ(e.Receiver_3LetterCode, QString::fromLatin1(c.expectedReceiver));
        EXPECT_EQ(e.CWRVersion, QString::fromLatin1(c.expectedVersion));
        EXPECT_EQ(e.ExportFormat, QStringLiteral("CWR") + c.expectedVersion);
        EXPECT_EQ(e.NumberOfPasses, 2);
        EXPECT_EQ(e.ExportType(), QStringLiteral("CWR"));
    }
    // any version but 2.2 writes 2.1 records
    CWRThirdParty odd = thirdParty("2.3");
    // CWRVersion keeps 2.3 as given, as the table above shows; it is the record layout that falls
    // back. The 101-character header and the 02.10 in the group header are the signs of it.
    auto r = run({composerAndPublisher}, "", {}, &odd);
    EXPECT_EQ(r->lines.first().size(), 101);
    EXPECT_EQ(at(r->record("GRH"), 12, 5), QStringLiteral("02.10"));
}

TEST(CwrHeader, PlainTextSocietyBlanksTheCharacterSetAndHyphens)
{
    CWRThirdParty tp = thirdParty("2.1");
    // With this society list set, the character set field is left blank, and hyphens and
    // underscores become blanks in titles and names. Rock-n_Roll is thus written as ROCK N ROLL,
    // with its length unchanged.
    tp.aggsprd = "{58,38}";
    auto r = run({[](TWork &w) {
                     composerAndPublisher(w);
                     w.title = "Rock-n_Roll";
                     w.shlist.Items(0)->lastname = "Jean-Pierre";
                 }},
                 "", {}, &tp);
    EXPECT_EQ(at(r->lines.first(), 87, 15), QString(15, ' '));
    EXPECT_EQ(at(r->record("NWR"), 20, 11), QStringLiteral("ROCK N ROLL"));
    EXPECT_EQ(at(r->record("SWR"), 29, 11), QStringLiteral("JEAN PIERRE"));

    // The counterpart without the society list: the character set is named, and the hyphen and
    // underscore survive.
    auto normal = run({[](TWork &w) {
        composerAndPublisher(w);
        w.title = "Rock-n_Roll";
    }});
    EXPECT_EQ(at(normal->lines.first(), 87, 15), QStringLiteral("UTF-8          "));
    EXPECT_EQ(at(normal->record("NWR"), 20, 11), QStringLiteral("ROCK-N_ROLL"));
}

TEST(CwrHeader, ARunWithoutTransactionsHasOnlyHeaderAndTrailer)
{
    // Group headers are held back until a transaction needs them, so no empty group appears. The
    // trailer reads as 00000 groups, 00000000 transactions and 00000002 records, the header and
    // the trailer itself being counted.
    auto r = run({});
    ASSERT_EQ(r->lines.size(), 2);
    EXPECT_EQ(r->lines.last(), QStringLiteral("TRL000000000000000000002"));
}

TEST(CwrHeader, OnlyRevisionsGiveOneRevisionGroupNumberedOne)
{
    // The first pass finds nothing to write for a revision and must not use up a group number. The
    // revision group therefore gets 00001, and the trailer counts one group.
    auto r = run({[](TWork &w) {
        composerAndPublisher(w);
        w.alreadyregistered = true;
    }});
    ASSERT_EQ(r->records("GRH").size(), 1);
    EXPECT_EQ(r->record("GRH").left(11), QStringLiteral("GRHREV00001"));
    EXPECT_EQ(r->records("REV").size(), 1);
    EXPECT_EQ(r->lines.last().left(8), QStringLiteral("TRL00001"));
}

TEST(CwrHeader, UnknownPassNumberIsAnError)
{
    ReportRecorder recorder;
    auto e = newExporter(recorder, thirdParty("2.1"));
    try {
        // The exporter makes two passes, new works and then revisions, so 3 is the first number
        // past the end.
        e->AddPassHeadersOnFirstTransaction(3);
        FAIL();
    } catch (const ExportError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Unknown pass number 3"));
    }
}

// ------------------------------------------------------------------ work transaction

TEST(CwrWork, TransactionTypeVersionAndRelationshipFollowTheRoles)
{
    // A composer alone gives MUS, an author alone TXT, both together or an AC gives MTX. An
    // arranger or adapter makes the work MOD, even when not controlled, as the AD case shows; the
    // field not concerned then reads ORI. A controlled sub-publisher turns a work not yet
    // registered into a REV, while an uncontrolled one leaves it NWR.
    struct Case {
        const char *name;
        std::vector<std::pair<const char *, bool>> roles; // role, controlled
        bool alreadyRegistered;
        const char *type, *relationship, *version, *arrangement, *adaptation;
    } cases[] = {
        {"composer and publisher", {{"C", true}, {"E", true}}, false,
         "NWR", "MUS", "ORI", "   ", "   "},
        {"with an arranger", {{"C", true}, {"E", true}, {"AR", true}}, false,
         "NWR", "MUS", "MOD", "ARR", "ORI"},
        {"with an adapter", {{"A", true}, {"AD", false}}, false,
         "NWR", "TXT", "MOD", "ORI", "REP"},
        {"author and composer", {{"AC", true}}, false, "NWR", "MTX", "ORI", "   ", "   "},
        {"controlled sub-publisher", {{"C", true}, {"E", true}, {"SE", true}}, false,
         "REV", "MUS", "ORI", "   ", "   "},
        {"sub-publisher not controlled", {{"C", true}, {"E", true}, {"SE", false}}, false,
         "NWR", "MUS", "ORI", "   ", "   "},
        {"already registered", {{"A", true}, {"C", true}}, true, "REV", "MTX", "ORI", "   ", "   "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto r = run({[&c](TWork &w) {
            w.idoeu = 5;
            w.title = "T";
            w.alreadyregistered = c.alreadyRegistered;
            int id = 1;
            for (const auto &[role, controlled] : c.roles)
                w.shlist.Add(holder(id++, role, "A", controlled, "Name X"));
        }});
        const QStringList headers = r->records(c.type);
        // One group header for one work shows that the pass which did not write the work opened no
        // group either.
        ASSERT_EQ(headers.size(), 1);
        // a revision goes into the second group only
        EXPECT_EQ(r->records("GRH").size(), 1);
        EXPECT_EQ(at(r->record("GRH"), 4, 3), QString::fromLatin1(c.type));
        EXPECT_EQ(relationship(headers[0]), QString::fromLatin1(c.relationship));
        EXPECT_EQ(versionType(headers[0]), QString::fromLatin1(c.version));
        EXPECT_EQ(arrangement(headers[0]), QString::fromLatin1(c.arrangement));
        EXPECT_EQ(adaptation(headers[0]), QString::fromLatin1(c.adaptation));
    }
}

TEST(CwrWork, ChecksOfTheFirstPassComeEvenForARevision)
{
    // The work is written in the second pass, yet its title is checked in the first. Each report
    // must come exactly once, not once per pass.
    auto r = run({[](TWork &w) {
        w.idoeu = 8;
        w.title = "¤¤ ¤";
        w.alreadyregistered = true;
        w.shlist.Add(holder(20, "E", "A", true, "Publisher One"));
    }});
    EXPECT_EQ(r->recorder.classes(), (std::vector<int>{201, 202}));
    EXPECT_EQ(r->recorder.reports[0].type, TReportType::rtWarning);
    // The report quotes the title as entered, since the cleaned one is blank and would not help to
    // find the work.
    EXPECT_EQ(r->recorder.reports[1].message, QStringLiteral("¤¤ ¤"));
    EXPECT_EQ(at(r->record("REV"), 20, 60), QString(60, ' '));
    // With a publisher and no writer there is nothing to derive the relationship from, so the
    // field stays blank.
    EXPECT_EQ(relationship(r->record("REV")), QStringLiteral("   "));
}

TEST(CwrWork, OwnedTotalsAboveTheLimitWarnWithTheTotal)
{
    // The value in the table is the total for the work. The publisher owns 50 and the composer
    // gets the rest: 100.07 means 50.07 for the composer. A small excess such as 100.06 is
    // tolerated, and the message shows the total with a decimal comma.
    struct Case {
        double perf;
        std::vector<int> classes;
        const char *message;
    } cases[] = {{100.06, {}, ""}, {100.07, {211}, "100,07"}, {150, {211}, "150,00"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.perf);
        auto r = run({[&c](TWork &w) {
            composerAndPublisher(w);
            w.shlist.Items(0)->perfowned = c.perf - 50;
        }});
        EXPECT_EQ(r->recorder.classes(), c.classes);
        if (!c.classes.empty())
            EXPECT_EQ(r->recorder.reports[0].message, QString::fromLatin1(c.message));
    }
    auto all = run({[](TWork &w) {
        composerAndPublisher(w);
        // Each right now adds up to 110, so all three warnings come, and in this fixed order: 212,
        // 211, 210. The single-right cases above show that 211 belongs to performance.
        w.shlist.Items(0)->perfowned = w.shlist.Items(0)->mechowned = 60;
        w.shlist.Items(0)->syncowned = 60;
    }});
    EXPECT_EQ(all->recorder.classes(), (std::vector<int>{212, 211, 210}));
}

TEST(CwrWork, MissingAgreementIsReportedWhenASocietyWantsOne)
{
    CWRThirdParty tp = thirdParty("2.1");
    tp.wantsagreement = true;
    auto r = run({composerAndPublisher}, "", {}, &tp);
    // Asserted because the next line takes the first report. The report points at the work and not
    // at a holder: type W with the work's id and title.
    ASSERT_EQ(r->recorder.classes(), std::vector<int>{214});
    const ReportLine &l = r->recorder.reports[0];
    EXPECT_EQ(l.objectId, 1);
    EXPECT_EQ(l.objectType, QStringLiteral("W"));
    EXPECT_EQ(l.objectName, QStringLiteral("Work"));
    // The same society and work with an agreement present: the flag on the work alone silences the
    // report.
    auto with = run({[](TWork &w) {
                        composerAndPublisher(w);
                        w.HasAgreement = true;
                    }},
                    "", {}, &tp);
    EXPECT_TRUE(with->recorder.reports.empty());
}

TEST(CwrWork, DurationIsATimeOfDay)
{
    // Hours, minutes and seconds: 3725 is 1 h 2 min 5 s, written 010205. A day has 86400 seconds,
    // so 86401 wraps round to 000001 instead of giving hour 24.
    for (auto [seconds, text] : {std::pair{3725, "010205"}, {86401, "000001"}, {0, "000000"}}) {
        auto r = run({[seconds = seconds](TWork &w) {
            composerAndPublisher(w);
            w.duration = seconds;
        }});
        EXPECT_EQ(at(r->record("NWR"), 130, 6), QString::fromLatin1(text));
    }
}

TEST(CwrWork, SubmitterWorkNumberAndIswc)
{
    // The submitter number is the prefix, a w and the work id, padded to 14; without a prefix the
    // bare id stands alone. An ISWC loses its punctuation and blanks and is put in capitals if T
    // and ten digits result. T-034.524.68 has eight digits, so the raw text goes in, cut to 11
    // characters.
    struct Case {
        const char *zuudi, *iswc, *number, *iswcField;
    } cases[] = {
        {"AB123", "T0345246801", "AB123w1       ", "T0345246801"},
        {"", "T-034.524.680-1", "1             ", "T0345246801"},
        {"AB123", "t 034 524 680 1", "AB123w1       ", "T0345246801"},
        {"AB123", "T-034.524.68", "AB123w1       ", "T-034.524.6"}, // not an ISWC: as given
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.iswc);
        ReportRecorder recorder;
        // Built here because run() has no parameter for the prefix.
        auto e = newExporter(recorder, thirdParty("2.1"), c.zuudi);
        runWorks(*e, {[&c](TWork &w) {
            composerAndPublisher(w);
            w.iswc = c.iswc;
        }});
        const QString nwr = recordsOf(linesOf(*e), "NWR").first();
        EXPECT_EQ(at(nwr, 82, 14), QString::fromLatin1(c.number));
        EXPECT_EQ(at(nwr, 96, 11), QString::fromLatin1(c.iswcField));
    }
}

TEST(CwrWork, OriginRecordFollowsTheIntendedPurpose)
{
    // The helper sets no intended purpose, and without one there is no origin record. The last
    // case of this test shows that an explicitly empty purpose gives the same result.
    auto none = run({composerAndPublisher});
    EXPECT_TRUE(none->records("ORN").isEmpty());

    auto library = run({[](TWork &w) {
        composerAndPublisher(w);
        w.CWR_IntendedPurpose = "LIB";
        // Several album references are separated by a bar, and the field takes the first one,
        // padded to 15.
        w.albumrefs = "CD-1|CD-2";
        w.ALabel = "Label";
        w.bltvr = QLatin1Char('V');
    }});
    const QString lib = library->record("ORN");
    EXPECT_EQ(at(lib, 20, 3), QStringLiteral("LIB"));
    EXPECT_EQ(at(lib, 83, 15), QStringLiteral("CD-1           "));
    EXPECT_EQ(at(lib, 102, 5), QStringLiteral("LABEL"));
    EXPECT_EQ(at(lib, 162, 1), QStringLiteral("V"));

    // The production title is blanked when both conditions meet: the option is set and the
    // receiver is 58. Either one alone leaves it in place, as the second and third cases show.
    struct Case {
        bool ignoreOption;
        const char *receiver, *production;
    } films[] = {
        {true, "58", "           "}, {false, "58", "LES COTES "}, {true, "52", "LES COTES "}};
    for (const Case &c : films) {
        SCOPED_TRACE(c.receiver);
        CWRThirdParty tp = thirdParty("2.2", c.receiver);
        tp.ignoreOrnForFilms = c.ignoreOption;
        auto r = run({[](TWork &w) {
                         composerAndPublisher(w);
                         w.CWR_IntendedPurpose = "FIL";
                         w.film = "Les Côtes\tdu\nNord";
                     }},
                     "", {}, &tp);
        const QString orn = r->record("ORN");
        EXPECT_EQ(at(orn, 20, 3), QStringLiteral("FIL"));
        EXPECT_EQ(at(orn, 23, 10), QString::fromUtf8(c.production).left(10));
        // the episode title always holds the film, in capitals, its tab and line
        // break as blanks
        EXPECT_EQ(at(orn, 200, 20), QStringLiteral("LES COTES DU NORD   "));
    }
    auto blank = run({[](TWork &w) {
        composerAndPublisher(w);
        w.CWR_IntendedPurpose = "";
    }});
    EXPECT_TRUE(blank->records("ORN").isEmpty());
}

TEST(CwrWork, RecordingsPerformersTitlesAndRequests)
{
    // One work gathers inputs that look filled but hold nothing useful: a performer of separators,
    // blank comments, a subtitle that cleans to nothing and a recording with no data. The first
    // three must give no record, while the recording is still written.
    auto r = run({[](TWork &w) {
        composerAndPublisher(w);
        w.interprete = " , ";
        w.Comments = "   ";
        w.subtitles.Add(new TSubTitle("¤"));
        w.subtitles.Add(new TSubTitle("Été indien"));
        w.reclist.Add(new TRecording);
        w.RegisterEntireWork = true;
    }});
    EXPECT_TRUE(r->records("PER").isEmpty());  // separators only: no performer
    ASSERT_EQ(r->records("ALT").size(), 1);
    EXPECT_EQ(at(r->record("ALT"), 20, 11), QStringLiteral("ETE INDIEN "));
    ASSERT_EQ(r->records("REC").size(), 1);
    // The recording keeps its record with a blank ISRC, and warning 213 is raised beside it.
    EXPECT_EQ(at(r->record("REC"), 250, 12), QString(12, ' '));
    ASSERT_EQ(r->recorder.classes(), std::vector<int>{213});
    EXPECT_TRUE(r->recorder.reports[0].message.isEmpty());
    // entire work for receiver 058, no request for blank comments
    ASSERT_EQ(r->records("ARI").size(), 1);
    EXPECT_EQ(at(r->record("ARI"), 20, 3), QStringLiteral("058"));

    // The same request for the entire work sent to another society gives no record, so the flag
    // depends on the receiver.
    CWRThirdParty other = thirdParty("2.1", "52");
    auto r2 = run({[](TWork &w) {
                      composerAndPublisher(w);
                      w.RegisterEntireWork = true;
                  }},
                  "", {}, &other);
    EXPECT_TRUE(r2->records("ARI").isEmpty());
}

TEST(CwrWork, TitlesKeepAccentedCapitalsOnlyWhenTheSocietyAllowsThem)
{
    CWRThirdParty accents = thirdParty("2.2");
    // The permission reaches the main title but not the alternative titles: Noël is written NOËL
    // in the work header, yet NOEL in the ALT record. Capitals are applied either way.
    accents.allowAccentsInTitles = true;
    auto r = run({[](TWork &w) {
                     composerAndPublisher(w);
                     w.title = "Noël à l'été";
                     w.subtitles.Add(new TSubTitle("Noël"));
                 }},
                 "", {}, &accents);
    EXPECT_EQ(at(r->record("NWR"), 20, 12), QStringLiteral("NOËL À L'ÉTÉ").left(12));
    EXPECT_EQ(at(r->record("ALT"), 20, 4), QStringLiteral("NOEL"));
    auto plain = run({[](TWork &w) {
        composerAndPublisher(w);
        w.title = "Noël à l'été";
    }});
    EXPECT_EQ(at(plain->record("NWR"), 20, 12), QStringLiteral("NOEL A L'ETE"));
}

// ------------------------------------------------------------------ interested parties

TEST(CwrParties, SubPublishersFollowEachOriginalPublisherOfTheirChain)
{
    // Holders are listed out of output order on purpose, and two chains, A and B, are mixed. P2 is
    // added before P3 but belongs to chain B, so the publishers of chain A come first.
    auto work = [](TWork &w) {
        w.idoeu = 3;
        w.title = "T";
        w.shlist.Add(holder(11, "E", "A", true, "P1"));
        w.shlist.Add(holder(12, "SE", "A", false, "S0"));   // not controlled: no SPU
        w.shlist.Add(holder(13, "SE", "A", true, "S1"));
        w.shlist.Add(holder(14, "E", "B", true, "P2"));
        w.shlist.Add(holder(15, "ADM", "A", true, "Adm"));
        w.shlist.Add(holder(16, "E", "A", true, "P3"));
        w.shlist.Add(holder(17, "C", "A", true, "Writer One"));
    };
    auto r = run({work});
    QStringList spu;
    // Each record is shortened to its sequence number and party id. The administrator and
    // sub-publisher share the number of the original publisher they follow, so 15 and 13 appear
    // once under 01 and again under 02.
    for (const QString &l : r->records("SPU"))
        spu << at(l, 20, 2) + ":" + at(l, 22, 9).trimmed();
    // P1, its administrator and sub-publisher; P3 then the same again; P2
    EXPECT_EQ(spu, QStringList({"01:11", "01:15", "01:13", "02:16", "02:15", "02:13", "03:14"}));

    // Leaving out sub-publishers drops the administrator as well: of the seven records, the three
    // original publishers remain.
    auto without = run({work}, "2.2", [](CWRExporter &e) { e.IncludeSE = false; });
    EXPECT_EQ(without->records("SPU").size(), 3);
}

TEST(CwrParties, AHolderSplitIntoTerritoryCellsIsOnePartyWithEachCellsShares)
{
    // The rows the chain computation gives when a publisher collecting 50 for the
    // world has a sub-publisher collecting half of it in Germany, and the writer
    // gives up its mechanical share there: each holder has one row per cell.
    auto work = [](TWork &w) {
        w.idoeu = 3;
        w.title = "T";
        // Puts one holder row on one territory cell. A row with a main territory lists it first
        // and then its exclusions, as with 2136 less 276; a row with main 0 takes its codes from
        // the aggregate list.
        auto cell = [](TShareHolder *h, const char *agg, int main, const char *removed) {
            h->aggtisn = QString::fromLatin1(agg);
            h->tisn_main = main;
            h->tisn_removed = QString::fromLatin1(removed);
            return h;
        };
        w.shlist.Add(cell(holder(21, "E", "A", true, "Lumen"), "{250,392,840}", 2136, "{276}"));
        TShareHolder *germany = cell(holder(21, "E", "A", true, "Lumen", 25), "{276}", 0, "");
        // Ownership stands on the first row of a holder and is zero on the others. The party
        // record must show 05000 once, while the collected shares go to the territory records cell
        // by cell.
        germany->perfowned = germany->mechowned = germany->syncowned = 0;
        w.shlist.Add(germany);
        TShareHolder *sub = cell(holder(32, "SE", "A", true, "Alpen", 25), "{276}", 0, "");
        sub->perfowned = sub->mechowned = sub->syncowned = 0;
        // The agreement is entered on the sub-publisher but turns up in two places: its own SPU,
        // and the PWR linking the writer to the original publisher.
        sub->idagreement = 601;
        sub->codecg = "gema-601";
        w.shlist.Add(sub);
        w.shlist.Add(cell(holder(11, "CA", "A", true, "Anna Creator"), "{250,392,840}", 2136, "{276}"));
        TShareHolder *writer = cell(holder(11, "CA", "A", true, "Anna Creator"), "{276}", 0, "");
        writer->perfowned = writer->mechowned = writer->syncowned = 0;
        // Just the mechanical share is given up in Germany, so that cell must read 05000, 00000,
        // 05000 and the middle figure alone is zero.
        writer->mechcoll = 0;
        w.shlist.Add(writer);
    };
    for (const char *version : {"2.1", "2.2"}) {
        SCOPED_TRACE(version);
        auto r = run({work}, version);
        QStringList spu;
        for (const QString &l : r->records("SPU"))
            spu << at(l, 20, 2) + ":" + at(l, 22, 9).trimmed() + ":" + at(l, 116, 5) + ":" + at(l, 167, 14);
        // Two rows for party 21 give one SPU. The fields are sequence, id, owned performance share
        // and agreement code, the code in capitals.
        EXPECT_EQ(spu, QStringList({"01:21:05000:              ", "01:32:00000:GEMA-601      "}));
        QStringList spt;
        for (const QString &l : r->records("SPT"))
            spt << at(l, 20, 9).trimmed() + at(l, 50, 1) + at(l, 51, 4) + ":" + at(l, 35, 15) + ":" + at(l, 56, 3);
        // Each entry is id, inclusion or exclusion, territory, three shares and sequence. The
        // sequence runs on across the rows of one holder, 001 to 003 for party 21, and restarts at
        // 001 for party 32. The exclusion of 276 comes before the row that includes it again with
        // 25.
        EXPECT_EQ(spt, QStringList({"21I2136:050000500005000:001", "21E0276:000000000000000:002",
                                    "21I0276:025000250002500:003", "32I0276:025000250002500:001"}));
        ASSERT_EQ(r->records("SWR").size(), 1);
        EXPECT_EQ(at(r->record("SWR"), 130, 5), QStringLiteral("05000"));
        QStringList swt;
        for (const QString &l : r->records("SWT"))
            swt << at(l, 44, 1) + at(l, 45, 4) + ":" + at(l, 29, 15);
        EXPECT_EQ(swt, QStringList({"I2136:050000500005000", "E0276:000000000000000", "I0276:050000000005000"}));
        ASSERT_EQ(r->records("PWR").size(), 1);
        EXPECT_EQ(at(r->record("PWR"), 88, 14), QStringLiteral("GEMA-601      "));
    }
}

TEST(CwrParties, TypesAndDesignationsAreNormalised)
{
    auto r = run({[](TWork &w) {
        w.idoeu = 3;
        w.title = "T";
        // CE is written as E, ES and ADM both as AM, and the writer's AC as CA, so different
        // designations in the catalogue end in the same code.
        w.shlist.Add(holder(11, "CE", "A", true, "P1"));
        w.shlist.Add(holder(12, "ES", "A", true, "S1"));
        w.shlist.Add(holder(13, "ADM", "A", true, "A1"));
        w.shlist.Add(holder(14, "AC", "A", true, "Writer One"));
    }});
    QStringList types;
    for (const QString &l : r->records("SPU"))
        types << at(l, 77, 2);
    EXPECT_EQ(types, QStringList({"E ", "AM", "AM"}));
    EXPECT_EQ(at(r->record("SWR"), 105, 2), QStringLiteral("CA"));
}

TEST(CwrParties, MissingSocietiesAndNamesAreReportedAndTheRecordsStillWritten)
{
    auto r = run({[](TWork &w) {
        w.idoeu = 3;
        w.title = "T";
        // Three owned shares of 30 stay below 100, which keeps the warnings about totals out of
        // the list of classes compared below.
        w.shlist.Add(holder(11, "E", "A", true, "P1", 30));
        TShareHolder *s = holder(12, "SE", "A", true, "Sub", 30);
        // The value -1 stands for no society. The record is still written, with blanks in the
        // performance and mechanical society fields and not a number.
        s->idsprdperf = s->idsprdmech = -1;
        w.shlist.Add(s);
        TShareHolder *c = holder(13, "C", "A", true, "Prince", 30);
        c->lastname.clear();
        w.shlist.Add(c);
    }});
    EXPECT_EQ(r->recorder.classes(), (std::vector<int>{208, 209, 207, 206}));
    for (const auto &rep : r->recorder.reports)
        EXPECT_EQ(rep.objectType, QStringLiteral("AD"));
    const QString sub = r->records("SPU").at(1);
    EXPECT_EQ(at(sub, 113, 3), QStringLiteral("   "));
    EXPECT_EQ(at(sub, 121, 3), QStringLiteral("   "));
    // With no last name, the holder's remaining name moves into that field, so the writer is not
    // left anonymous.
    EXPECT_EQ(at(r->record("SWR"), 29, 6), QStringLiteral("PRINCE"));
    EXPECT_EQ(at(r->record("SWR"), 116, 11), QString(11, '0'));
}

TEST(CwrParties, TerritoryFilterLeavesOutOtherTerritories)
{
    auto work = [](TWork &w) {
        w.idoeu = 3;
        w.title = "T";
        // For wanted territory 250, the rows with no territory (0), the world (2136) and 250
        // itself pass; 276 does not. Ids run from 20 in the same order, so 23 is the writer that
        // must be missing. Without a wanted territory all four are written.
        const int tisns[] = {0, 2136, 250, 276};
        for (int i = 0; i < 4; ++i) {
            TShareHolder *h = holder(20 + i, "C", "A", true, QStringLiteral("Writer %1").arg(i));
            h->tisn = tisns[i];
            w.shlist.Add(h);
        }
    };
    auto limited = run({work}, "2.2", [](CWRExporter &e) { e.wantedTisN = 250; });
    EXPECT_EQ(limited->records("SWR").size(), 3);
    for (const QString &l : limited->records("SWR"))
        EXPECT_NE(at(l, 20, 2), QStringLiteral("23"));
    EXPECT_EQ(run({work})->records("SWR").size(), 4);
}

TEST(CwrParties, PublisherLinksOfTheNewStyle)
{
    auto work = [](TWork &w) {
        w.idoeu = 3;
        w.title = "T";
        w.shlist.Add(holder(11, "E", "A", true, "Controlled"));
        w.shlist.Add(holder(12, "E", "A", false, "Other"));
        w.shlist.Add(holder(13, "CE", "A", true, "Co-publisher"));  // not linked
        w.shlist.Add(holder(14, "C", "A", true, "Writer One"));
    };
    // In 2.1 the writer gets one link. In 2.2 there is one for each E publisher, the uncontrolled
    // one included. Receiver 319 gets a single link even under 2.2.
    EXPECT_EQ(run({work}, "2.1")->records("PWR").size(), 1);
    auto v22 = run({work}, "2.2");
    ASSERT_EQ(v22->records("PWR").size(), 2);
    // numbered in record order: the co-publisher's SPU 01, the controlled one 02, the OPU 03
    EXPECT_EQ(at(v22->records("PWR").at(0), 111, 2), QStringLiteral("02"));
    EXPECT_EQ(at(v22->records("PWR").at(1), 111, 2), QStringLiteral("03"));
    CWRThirdParty r319 = thirdParty("2.2", "319");
    EXPECT_EQ(run({work}, "", {}, &r319)->records("PWR").size(), 1);

    auto agreement = run({[](TWork &w) {
        w.idoeu = 3;
        w.title = "T";
        w.shlist.Add(holder(11, "E", "A", true, "Controlled"));
        TShareHolder *s = holder(12, "SE", "A", true, "Sub");
        // Both agreement fields of the link are 14 wide: the id starts in column 74 and the code
        // in column 88.
        s->idagreement = 77;
        s->codecg = "AGR-77";
        w.shlist.Add(s);
        w.shlist.Add(holder(14, "C", "A", true, "Writer One"));
    }});
    EXPECT_EQ(at(agreement->record("PWR"), 74, 28),
              QStringLiteral("77            AGR-77        "));
    auto noAgreement = run({[](TWork &w) {
        w.idoeu = 3;
        w.title = "T";
        w.shlist.Add(holder(11, "E", "A", true, "Controlled"));
        TShareHolder *s = holder(12, "SE", "A", true, "Sub");
        // A code without an agreement id is not written: both fields stay blank.
        s->codecg = "AGR-77";
        w.shlist.Add(s);
        w.shlist.Add(holder(14, "C", "A", true, "Writer One"));
    }});
    EXPECT_EQ(at(noAgreement->record("PWR"), 74, 28), QString(28, ' '));
}

TEST(CwrParties, LocalRegistrationWritesTheSocietyQuotas)
{
    auto r = run({[](TWork &w) {
                     w.idoeu = 3;
                     w.title = "T";
                     TShareHolder *c = holder(14, "C", "A", true, "Writer One", 50);
                     // In a local registration these two quotas replace the performance and
                     // mechanical shares, both in SWR and in SWT, while the synchronisation share
                     // keeps the holder's 50. So 33.33, 25 and 50 give 03333, 02500 and 05000.
                     c->qpdepsacem = 33.33;
                     c->qpphonosacem = 25;
                     w.shlist.Add(c);
                 }},
                 "2.2", [](CWRExporter &e) { e.LocalRegistration = true; });
    const QString swr = r->record("SWR");
    EXPECT_EQ(at(swr, 130, 5), QStringLiteral("03333"));
    EXPECT_EQ(at(swr, 138, 5), QStringLiteral("02500"));
    EXPECT_EQ(at(swr, 146, 5), QStringLiteral("05000"));
    const QString swt = r->record("SWT");
    EXPECT_EQ(at(swt, 29, 15), QStringLiteral("033330250005000"));
    EXPECT_EQ(at(swt, 49, 1), QStringLiteral("N"));   // never a change in a local registration
}

// ------------------------------------------------------------------ territories

TEST(CwrTerritories, GateOnCollectedShares)
{
    // The gate looks at collected shares, so owning 50 does not give the first publisher a
    // territory record. It is also stricter for writers: a single 0.009 is enough for a publisher,
    // but 0.009 in all three rights is not enough for a writer, who keeps the SWR without any SWT.
    auto r = run({[](TWork &w) {
        w.idoeu = 3;
        w.title = "T";
        TShareHolder *p0 = holder(11, "E", "A", true, "Nothing", 0);
        p0->perfowned = 50;
        w.shlist.Add(p0);
        TShareHolder *p1 = holder(12, "E", "B", true, "Tiny", 0);
        p1->perfcoll = 0.009;
        w.shlist.Add(p1);
        TShareHolder *c = holder(13, "C", "A", true, "Writer Tiny", 0);
        c->perfcoll = c->mechcoll = c->synccoll = 0.009;
        w.shlist.Add(c);
    }});
    QStringList spt;
    for (const QString &l : r->records("SPT"))
        spt << at(l, 20, 9).trimmed();
    EXPECT_EQ(spt, QStringList({"12"}));
    EXPECT_TRUE(r->records("SWT").isEmpty());
    EXPECT_EQ(r->records("SWR").size(), 1);
}

TEST(CwrTerritories, NewStyleListsFromTheComputedFields)
{
    // With main 0 the codes come from the aggregate list, and a list with no usable number means
    // the world, 2136. With a main territory the list is passed over: 40 is written although it is
    // not in {250,276}. The order is main, additions, removals, under one running sequence.
    struct Case {
        const char *name, *agg;
        int main;
        const char *added, *removed;
        QStringList expected; // indicator, code, sequence
    } cases[] = {
        {"empty", "", 0, "", "", {"I2136001"}},
        {"braces only", "{}", 0, "", "", {"I2136001"}},
        {"one code", "{250}", 0, "", "", {"I0250001"}},
        {"main and removal", "{2136,250}", 2136, "", "{250}", {"I2136001", "E0250002"}},
        {"main, additions, removals", "{250,276}", 250, "{276,40}", "{2136}",
         {"I0250001", "I0276002", "I0040003", "E2136004"}},
        {"not a number", "{abc}", 0, "", "", {"I2136001"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto r = run({[&c](TWork &w) {
            w.idoeu = 3;
            w.title = "T";
            TShareHolder *h = holder(13, "C", "A", true, "Writer One");
            h->aggtisn = c.agg;
            h->tisn_main = c.main;
            h->tisn_added = c.added;
            h->tisn_removed = c.removed;
            w.shlist.Add(h);
        }});
        QStringList got;
        for (const QString &l : r->records("SWT")) {
            // Column 49, between the territory code and the sequence, holds the change flag and is
            // skipped here; the next test covers it.
            got << at(l, 44, 5) + at(l, 50, 3);
            // an exclusion carries no share
            if (at(l, 44, 1) == "E")
                EXPECT_EQ(at(l, 29, 15), QString(15, '0'));
        }
        EXPECT_EQ(got, c.expected);
    }
}

TEST(CwrTerritories, SharesChangeAndSequenceRestartPerHolder)
{
    auto r = run({[](TWork &w) {
        w.idoeu = 3;
        w.title = "T";
        TShareHolder *p = holder(11, "E", "A", true, "P1", 50);
        // Collecting 100 while owning 50 counts as a change, so both territory records of this
        // publisher carry Y. The other two holders collect what they own and carry N, each
        // starting again at 001.
        p->perfcoll = 100;
        p->aggtisn = "{250,276}";
        p->tisn_main = 250;
        p->tisn_added = "{276}";
        w.shlist.Add(p);
        TShareHolder *s = holder(12, "SE", "A", true, "Sub");
        s->aggtisn = "{40}";
        w.shlist.Add(s);
        w.shlist.Add(holder(13, "C", "A", true, "Writer One"));
    }});
    QStringList spt;
    for (const QString &l : r->records("SPT"))
        spt << at(l, 20, 9).trimmed() + at(l, 55, 4);
    EXPECT_EQ(spt, QStringList({"11Y001", "11Y002", "12N001"}));
    EXPECT_EQ(at(r->record("SWT"), 49, 4), QStringLiteral("N001"));
}

// ------------------------------------------------------------------ negative shares

TEST(CwrNegativeShares, AWorkWithANegativeShareIsReportedAndLeftOut)
{
    // Class 215 stands for a negative owned share and 216 for a negative collected one. A holder
    // with both kinds gets one report of each. The -0.5 case shows that fractions count as well.
    struct Case {
        const char *name;
        std::function<void(TShareHolder &publisher, TShareHolder &writer)> change;
        std::vector<int> classes;
    } cases[] = {
        {"publisher owned", [](TShareHolder &p, TShareHolder &) { p.mechowned = -10; }, {215}},
        {"writer owned", [](TShareHolder &, TShareHolder &c) { c.syncowned = -0.5; }, {215}},
        {"publisher collected", [](TShareHolder &p, TShareHolder &) { p.perfcoll = -1; }, {216}},
        {"both on one holder",
         [](TShareHolder &, TShareHolder &c) { c.perfowned = c.perfcoll = -3; }, {215, 216}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto r = run({[&c](TWork &w) {
                          composerAndPublisher(w);
                          w.title = "Négative";
                          // The change functions take the publisher first, whereas the work holds
                          // the composer at index 0.
                          c.change(*w.shlist.Items(1), *w.shlist.Items(0));
                      },
                      [](TWork &w) {
                          composerAndPublisher(w);
                          // Replaces the id 1 set by the helper. The works must differ in id,
                          // since the left-out set and the submitter number are compared by it.
                          w.idoeu = 2;
                      }});
        EXPECT_EQ(r->recorder.classes(), c.classes);
        for (const auto &rep : r->recorder.reports) {
            EXPECT_EQ(rep.type, TReportType::rtError);
            EXPECT_EQ(rep.objectType, QStringLiteral("AD"));
            EXPECT_EQ(rep.message, QStringLiteral("Négative"));
            EXPECT_EQ(rep.workId, 1);
        }
        // only the sound work is in the file, and the counters know nothing of the other
        ASSERT_EQ(r->records("NWR").size(), 1);
        EXPECT_EQ(at(r->record("NWR"), 82, 8), QStringLiteral("AB123w2 "));
        EXPECT_EQ(r->exporter->LeftOutWorks, QSet<int>{1});
        EXPECT_EQ(r->exporter->nbtotaltransactions, 1);
    }
}

TEST(CwrNegativeShares, SharesThatWriteAsZeroOrAreNeverWrittenKeepTheWork)
{
    // The counterpart of the test above: a negative value matters only if it would reach a record
    // as something other than zero. Both -1e-12 and -0.004 come out as 00000.
    auto r = run({[](TWork &w) {
        composerAndPublisher(w);
        w.shlist.Items(1)->perfowned = -1e-12;  // rounding left over by the chain computation
        w.shlist.Items(1)->mechcoll = -0.004;   // writes 00000
        TShareHolder *i = holder(30, "I", "A", false, "Performer", -20); // performers get no record
        w.shlist.Add(i);
        TShareHolder *n = holder(31, "E", "B", true, "Nothing collected", 10);
        // With no positive collected share the holder gets no territory record, so -5 is never
        // written. In the test above, the publisher's -1 stood beside two positive shares that do
        // call for one.
        n->perfcoll = n->mechcoll = n->synccoll = -5;   // no territory record carries them
        w.shlist.Add(n);
    }});
    EXPECT_TRUE(r->recorder.reports.empty());
    EXPECT_EQ(r->records("NWR").size(), 1);
    EXPECT_TRUE(r->exporter->LeftOutWorks.isEmpty());
    for (const QString &l : r->lines.mid(1)) // the header names its character set UTF-8
        EXPECT_FALSE(l.contains('-')) << l.toStdString();
}

TEST(CwrShares, ShareConvention)
{
    ReportRecorder recorder;
    auto e = newExporter(recorder, thirdParty("2.1"));
    // Shares are hundredths in five digits, cut and not rounded: 33.335 gives 03333, 12.345 gives
    // 01234 and 99.999 gives 09999. Rounding up could push the sum of several holders above 100.
    struct Case {
        double value;
        const char *text;
    } cases[] = {{50, "05000"}, {100, "10000"}, {33.3333, "03333"}, {0.004, "00000"},
                 {33.335, "03333"}, {12.345, "01234"}, {99.999, "09999"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(e->CwrShare(c.value), QString::fromLatin1(c.text));
    }
    // Blanks, hyphens and dots are removed from an ISRC. In names and titles an unwanted character
    // becomes a blank instead, and just the ends are trimmed. The comma in the name therefore
    // leaves two blanks, and the bar and opening quotation mark leave four in the title.
    EXPECT_EQ(e->CleanIsrc(" fr-Z03 14.00123 "), QStringLiteral("FRZ031400123"));
    EXPECT_EQ(e->CleanCwrName(" Müller, Œdipe "), QStringLiteral("MULLER  OEDIPE"));
    EXPECT_EQ(e->CleanCwrTitle(" l'été | «x» "), QStringLiteral("L'ETE    X"));
}

// ------------------------------------------------------------------ a larger file read back

TEST(CwrFile, AVariedCatalogueReadsBackSoundInBothVersions)
{
    for (const QString version : {"2.1", "2.2"}) {
        SCOPED_TRACE(version.toStdString());
        // A fixed seed gives both versions the same catalogue and makes a failure repeatable.
        QRandomGenerator random(42);
        std::vector<WorkBuilder> works;
        for (int n = 0; n < 120; ++n) {
            // Every work gets a seed of its own, drawn outside the lambda. Its content then
            // depends on that seed and n, not on when or how often the builder is called.
            const quint32 seed = random.generate();
            works.push_back([seed, n](TWork &w) {
                QRandomGenerator g(seed);
                w.idoeu = 1000 + n;
                w.title = QStringLiteral("Œuvre n°%1 — «%2»").arg(n).arg(g.bounded(1000));
                w.alreadyregistered = g.bounded(4) == 0;
                // Reaches past 86400 seconds, so durations longer than a day occur too.
                w.duration = int(g.bounded(100000));
                w.interprete = g.bounded(2) ? QStringLiteral("Artiste\n%1").arg(n) : QString();
                w.CWR_IntendedPurpose = QStringList({"GEN", "LIB", "FIL", "COM", ""})
                                            .at(int(g.bounded(5)));
                // A tab and a character beyond the basic Unicode plane, which QString stores as
                // two code units, try the cleaning and the column widths together.
                w.film = QStringLiteral("Film\t%1 \U0001F3AC").arg(n);
                w.Comments = g.bounded(3) == 0 ? QStringLiteral("Note %1").arg(n) : QString();
                w.RegisterEntireWork = g.bounded(2) == 1;
                const char *roles[] = {"A",  "C",  "CA", "AR", "AD", "E",
                                       "CE", "SE", "ES", "ADM", "I"};
                const int holders = 1 + int(g.bounded(7));
                for (int i = 0; i < holders; ++i) {
                    // The bound 11 must match the number of entries in roles. With at most seven
                    // holders, ids of 100 * n + i never meet those of another work.
                    TShareHolder *h = holder(100 * n + i, roles[g.bounded(11)],
                                             QString(QChar('A' + g.bounded(2))), g.bounded(3) != 0,
                                             QStringLiteral("Nom%1 Prénom").arg(i),
                                             g.bounded(10000) / 100.0);
                    // About one holder in five owns a negative share. This is what gives the
                    // left-out works expected at the end.
                    if (g.bounded(5) == 0)
                        h->perfowned = -5;
                    if (g.bounded(3) == 0) {
                        h->aggtisn = "{250,276,40}";
                        h->tisn_main = g.bounded(2) ? 2136 : 250;
                        h->tisn_removed = "{250}";
                    }
                    h->tisn = g.bounded(2) ? 0 : 250;
                    w.shlist.Add(h);
                }
                for (int i = 0; i < int(g.bounded(3)); ++i)
                    w.subtitles.Add(new TSubTitle(QStringLiteral("Alt %1-%2").arg(n).arg(i)));
                for (int i = 0; i < int(g.bounded(3)); ++i) {
                    auto *rec = new TRecording;
                    // Five characters and seven digits make the 12 of an ISRC. Stepping by 3 per
                    // work keeps the codes of different works apart, as i stays below 3.
                    rec->ISRC = QStringLiteral("FRZ03%1").arg(1400000 + n * 3 + i);
                    // A line break inside a title would split the record in two if it reached the
                    // file, and the checker would then find a broken line.
                    rec->FirstAlbumTitle = QStringLiteral("Album\r\n%1").arg(n);
                    w.reclist.Add(rec);
                }
            });
        }
        auto r = run(works, version);
        // The real check is the read-back inside run(). These lower bounds make sure that the
        // random catalogue did exercise new works, revisions and left-out works; they are kept
        // loose so that small changes to the generator do not break them.
        EXPECT_GT(r->records("NWR").size(), 10);
        EXPECT_GT(r->records("REV").size(), 5);
        EXPECT_FALSE(r->exporter->LeftOutWorks.isEmpty());
    }
}
