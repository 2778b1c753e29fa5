// The ISWC submission file: a run over works with and without ISWC, with
// parties missing their IPI, read back by python3's json module and compared
// with the works handed over; its name, its reports, the file left unwritten
// when no work qualifies, and the codes that cannot be written as numbers.

#include "../core/QtTestPrinters.h"
#include "ExportTestSupport.h"
#include "RegistrationFileCheck.h"

#include "exporting/formats/IRSExporter.h"
#include "platform/ui/Dialogs.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kest::test;
using namespace kest::exporting;
using kest::ui::Dialogs;

namespace {

// Runs the exporter from construction to the file on disk and compares the result with tables
// written by hand. irs() builds the exporter for three of the four tests, and fillWork() turns an
// index into one of six works with the help of party() and addIsrc(). The order of calls matters:
// the constructor refuses codes that are no numbers, DefineFilename() settles the path, and
// RunExportProtocol() then fills the works, reports on them and writes. The outcome is read from
// FFilename, NbOeuvres, the file's bytes and the recorder.
std::unique_ptr<IRSExporter> irs(ReportRecorder &recorder, const QString &agency = QStringLiteral("058"),
                                 const QString &ipi = QStringLiteral("00123456789"))
{
    return std::make_unique<IRSExporter>(recorder.callback(), QStringLiteral("ISWC"), ipi,
                                         QStringLiteral("Kest \"Music\" \\ Co"), QStringLiteral("iswc@kest.example"),
                                         QStringLiteral("ABC"), agency, mayDay);
}

// Sets the IPI exactly as given, spaces and letters included, so that the cleaning and checking is
// left to the exporter. The chain and the controlled flag are the same for all parties, so neither
// can explain why one work is written and another left out.
TShareHolder *party(int idad, const char *role, const char *ipi, const char *name = "Nom")
{
    TShareHolder *h = holder(idad, QLatin1String(role), "A", true, QString::fromUtf8(name));
    h->ipicode = QString::fromUtf8(ipi);
    return h;
}

void addIsrc(TWork &w, const char *isrc)
{
    auto *r = new TRecording;
    r->ISRC = QString::fromUtf8(isrc);
    w.reclist.Add(r);
}

// The work number is 100 plus the index, so a report on work 103 leads straight to case 3. The
// content depends on the index alone: asking twice for the same index describes the same work.
void fillWork(int index, TWork &w)
{
    switch (index) {
    case 0: // an ISWC already: reported, no number taken
        w.idoeu = 100;
        w.title = QStringLiteral("Déjà codée");
        w.iswc = QStringLiteral("T-123.456.789-0");
        w.shlist.Add(party(1, "C", "00000000111"));
        break;
    case 1: // written: leading zeros stripped, ISRCs in order, other roles passed over
        w.idoeu = 101;
        w.title = QStringLiteral("Le \"grand\" \\ départ\t");
        // An ISWC made of spaces counts as none. If it counted as a code, this work would be
        // reported with class 403 like work 100 instead of being written.
        w.iswc = QStringLiteral("   ");
        w.shlist.Add(party(1, "C", "00000000111"));
        // Spaces around the digits are dropped along with the leading zeros: " 000222 " is read
        // back as the number 222.
        w.shlist.Add(party(2, "A", " 000222 "));
        // An interpreter without IPI neither blocks the work nor causes a report; the same goes
        // for the sub-publisher below. Only roles that are written as parties need a number.
        w.shlist.Add(party(3, "I", ""));
        w.shlist.Add(party(4, "E", "0000333"));
        w.shlist.Add(party(5, "SE", ""));
        addIsrc(w, "FRZ031400001");
        // A blank ISRC is skipped, so the list read back holds two codes and no empty string
        // between them.
        addIsrc(w, " ");
        addIsrc(w, "FRZ031400002");
        break;
    case 2: // the author has no IPI: 402 for it, 401 for the work
        w.idoeu = 102;
        w.title = QStringLiteral("Sans IPI");
        w.shlist.Add(party(1, "C", "111"));
        w.shlist.Add(party(6, "A", "  ", "Auteur Sans"));
        // Letters inside the IPI count the same as a missing one. Both faulty parties of this work
        // are reported, so the check goes on after the first, and the composer's valid 111 does
        // not save the work.
        w.shlist.Add(party(7, "AR", "12A45", "Arrangeur Lettres"));
        break;
    case 3: // only an interpreter and a sub-publisher: no party, 401
        w.idoeu = 103;
        w.title = QStringLiteral("Interprète seul");
        // These two have valid numbers, which shows that the work is left out for its roles and
        // not for a missing IPI.
        w.shlist.Add(party(3, "I", "555"));
        w.shlist.Add(party(5, "SE", "666"));
        break;
    case 4: // no share holder at all: 401
        w.idoeu = 104;
        w.title = QStringLiteral("Vide");
        break;
    default: // written after the left-out ones, without ISRC
        w.idoeu = 105;
        w.title = QStringLiteral("Deuxième");
        w.shlist.Add(party(8, "CA", "000000000888"));
        w.shlist.Add(party(9, "AD", "999"));
        break;
    }
}

TEST(IRSExporter, TheFileReadsBackAsJsonWithTheWorksThatQualify)
{
    Dialogs::resetScript();
    Dialogs::enableScripting();
    QTemporaryDir dir;
    // The callback keeps a pointer to the recorder, so the recorder is declared before the
    // exporter and outlives it.
    ReportRecorder recorder;
    auto e = irs(recorder);
    ASSERT_TRUE(e->DefineFilename(dir.path() + QStringLiteral("/Sélection")));
    // Only the folder of the chosen path is kept; "Sélection" gives way to a name built from the
    // moment, the agency, the submitter code and the receiving agency. The time has hyphens here
    // and colons in the file header, since a colon is not allowed in a Windows file name.
    EXPECT_EQ(e->FFilename, dir.path() + QStringLiteral("/ISWCP_2024-05-01T10-20-30_058_ABC_315_Resolutions.json"));
    // The return value counts the works handed over, six, while NbOeuvres counts those written,
    // two.
    EXPECT_EQ(RunExportProtocol(*e, 6, [](int, int index, TWork &w) {
                  fillWork(index, w);
                  return true;
              }),
              6);
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
    EXPECT_EQ(e->NbOeuvres, 2);

    const QByteArray bytes = readAllOf(e->FFilename);
    EXPECT_EQ(checkBomAndCrLf(bytes), QStringList());
    const QStringList lines = fileLines(bytes);
    // Fifteen lines come before the first submission, then each submission takes one line and two
    // lines close the file. The comma stands in front of the second submission, so works left out
    // in between leave no stray comma. The submission numbers run 1, 2 over the written works,
    // although these are the second and the sixth handed over.
    ASSERT_EQ(lines.size(), 19);
    EXPECT_TRUE(lines[15].startsWith(QStringLiteral("{  \"submissionId\": 1,"))) << lines[15].toStdString();
    EXPECT_TRUE(lines[16].startsWith(QStringLiteral(",{  \"submissionId\": 2,"))) << lines[16].toStdString();
    EXPECT_EQ(lines[17], QStringLiteral("\t]"));
    EXPECT_EQ(lines[18], QStringLiteral("}"));

    QJsonObject file;
    QString error;
    ASSERT_TRUE(readJsonWithPython(e->FFilename, file, error)) << error.toStdString();
    EXPECT_EQ(file.value("$schema").toString(), "./iswc_publisher_schema.json");
    const QJsonObject header = file.value("fileHeader").toObject();
    EXPECT_EQ(header.value("submittingAgency").toString(), "058");
    // The type is checked before the value because toInt() gives 0 for a string. The agency stays
    // the text "058" above but becomes the number 58 here, as JSON allows no leading zero in a
    // number.
    ASSERT_TRUE(header.value("submittingSourcedb").isDouble());
    EXPECT_EQ(header.value("submittingSourcedb").toInt(), 58);
    const QJsonObject publisher = header.value("submittingPublisher").toObject();
    EXPECT_EQ(publisher.value("name").toString(), "Kest \"Music\" \\ Co");
    ASSERT_TRUE(publisher.value("nameNumber").isDouble());
    // An IPI of eleven digits can exceed 2147483647, the largest 32-bit value, hence toInteger()
    // and the 64-bit field in Party.
    EXPECT_EQ(publisher.value("nameNumber").toInteger(), 123456789);
    EXPECT_EQ(publisher.value("email").toString(), "iswc@kest.example");
    EXPECT_EQ(publisher.value("role").toString(), "E");
    EXPECT_EQ(header.value("fileCreationDateTime").toString(), "2024-05-01T10:20:30.000Z");
    EXPECT_EQ(header.value("receivingAgency").toString(), "315");

    const QJsonArray submissions = file.value("findSubmissions").toArray();
    ASSERT_EQ(submissions.size(), 2);
    struct Party {
        qint64 nameNumber;
        const char *role;
    };
    const struct {
        int id;
        const char *workcode;
        QString title;
        std::vector<Party> parties;
        QStringList isrcs; // empty: no additionalIdentifiers
    } expected[] = {
        {1, "101", QStringLiteral("Le \"grand\" \\ départ\t"), {{111, "C"}, {222, "A"}, {333, "E"}},
         {"FRZ031400001", "FRZ031400002"}},
        {2, "105", QStringLiteral("Deuxième"), {{888, "CA"}, {999, "AD"}}, {}},
    };
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const QJsonObject s = submissions.at(i).toObject();
        // The whole set of keys is compared, so an unexpected key fails as well as a missing one.
        // additionalIdentifiers must be absent, not merely empty, for the work without ISRC.
        QStringList keys{"submissionId", "workcode", "disambiguation", "originalTitle", "interestedParties"};
        if (!expected[i].isrcs.isEmpty())
            keys << "additionalIdentifiers";
        keys.sort();
        QStringList got = s.keys();
        got.sort();
        EXPECT_EQ(got, keys);
        ASSERT_TRUE(s.value("submissionId").isDouble());
        EXPECT_EQ(s.value("submissionId").toInt(), expected[i].id);
        ASSERT_TRUE(s.value("workcode").isString());
        EXPECT_EQ(s.value("workcode").toString(), QLatin1String(expected[i].workcode));
        EXPECT_TRUE(s.value("disambiguation").isBool());
        // The default of true makes an absent or mistyped value fail instead of passing for false.
        EXPECT_FALSE(s.value("disambiguation").toBool(true));
        EXPECT_EQ(s.value("originalTitle").toString(), expected[i].title);
        const QJsonArray parties = s.value("interestedParties").toArray();
        ASSERT_EQ(size_t(parties.size()), expected[i].parties.size());
        for (int p = 0; p < parties.size(); ++p) {
            const QJsonObject o = parties.at(p).toObject();
            ASSERT_TRUE(o.value("nameNumber").isDouble());
            EXPECT_EQ(o.value("nameNumber").toInteger(), expected[i].parties[size_t(p)].nameNumber);
            EXPECT_EQ(o.value("role").toString(), QLatin1String(expected[i].parties[size_t(p)].role));
        }
        QStringList isrcs;
        // When additionalIdentifiers is absent, the chain of conversions yields an empty array,
        // which matches the empty list expected for work 105.
        for (const QJsonValue &v : s.value("additionalIdentifiers").toObject().value("isrcs").toArray())
            isrcs << v.toString();
        EXPECT_EQ(isrcs, expected[i].isrcs);
    }

    struct Rep {
        TReportType type;
        int reportClass;
        int work;
        int objectId;
        const char *objectType;
        QString objectName;
    };
    // A 402 names the party, with its idad and type "AD"; 401 and 403 name the work, with its
    // idoeu and type "W". Within work 102 the two party errors come before the work's own 401.
    // Works 101 and 105 leave no report.
    const Rep reports[] = {
        {TReportType::rtInfo, 403, 100, 100, "W", QString::fromUtf8("Déjà codée")},
        {TReportType::rtError, 402, 102, 6, "AD", "Auteur Sans"},
        {TReportType::rtError, 402, 102, 7, "AD", "Arrangeur Lettres"},
        {TReportType::rtInfo, 401, 102, 102, "W", "Sans IPI"},
        {TReportType::rtInfo, 401, 103, 103, "W", QString::fromUtf8("Interprète seul")},
        {TReportType::rtInfo, 401, 104, 104, "W", "Vide"},
    };
    // An assertion, not an expectation: the loop indexes the table by the recorder's count and
    // would read past its end if there were more reports.
    ASSERT_EQ(recorder.reports.size(), std::size(reports));
    for (size_t i = 0; i < recorder.reports.size(); ++i) {
        SCOPED_TRACE(i);
        const ReportLine &r = recorder.reports[i];
        EXPECT_EQ(r.type, reports[i].type);
        EXPECT_EQ(r.reportClass, reports[i].reportClass);
        EXPECT_EQ(r.module, "IRS");
        EXPECT_EQ(r.workId, reports[i].work);
        EXPECT_EQ(r.objectId, reports[i].objectId);
        EXPECT_EQ(r.objectType, QLatin1String(reports[i].objectType));
        EXPECT_EQ(r.objectName, reports[i].objectName);
        EXPECT_EQ(r.message, ReportClassMessage(reports[i].reportClass));
    }
}

TEST(IRSExporter, NoQualifyingWorkWritesNoFileAndLeavesNoName)
{
    Dialogs::resetScript();
    Dialogs::enableScripting();
    QTemporaryDir dir;
    ReportRecorder recorder;
    auto e = irs(recorder);
    ASSERT_TRUE(e->DefineFilename(dir.path() + QStringLiteral("/x")));
    // The single work already has an ISWC, so nothing is left to write.
    RunExportProtocol(*e, 1, [](int, int, TWork &w) {
        fillWork(0, w);
        return true;
    });
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{QString::fromUtf8("Aucune œuvre à exporter")});
    // The name set by DefineFilename() is cleared again, so a caller cannot take it for a written
    // file. The folder check below also rules out a partial or temporary file.
    EXPECT_TRUE(e->FFilename.isEmpty());
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
    EXPECT_EQ(recorder.classes(), std::vector<int>{403});
}

TEST(IRSExporter, ASubmitterCodeCannotTakeTheFileOutOfItsFolder)
{
    QTemporaryDir dir;
    ReportRecorder recorder;
    // Built directly because irs() fixes the submitter code at "ABC".
    IRSExporter e(recorder.callback(), QStringLiteral("ISWC"), QStringLiteral("123"), QStringLiteral("Kest"),
                  QStringLiteral("a@b.c"), QStringLiteral("../A/B"), QStringLiteral("058"), mayDay);
    ASSERT_TRUE(e.DefineFilename(dir.path() + QStringLiteral("/x")));
    // Each slash becomes an underscore and the dots stay: "../A/B" gives ".._A_B". Without a
    // separator the dots are plain characters of the file name.
    EXPECT_EQ(e.FFilename, dir.path() + QStringLiteral("/ISWCP_2024-05-01T10-20-30_058_.._A_B_315_Resolutions.json"));
}

TEST(IRSExporter, CodesThatAreNoNumbersAreRefusedBeforeTheFileIsNamed)
{
    // An agency of "000" is accepted as zero, but an IPI made only of zeros is refused. A space, a
    // hyphen or a letter within the digits is refused too. Construction alone throws, so no name
    // has been defined by then.
    const struct {
        const char *agency;
        const char *ipi;
        bool refused;
    } cases[] = {
        {"058", "00123456789", false}, {"000", "1", false},        {"A58", "123", true},
        {"058", "12-34", true},        {"058", "00000000000", true}, {"05 8", "123", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.agency) + " / " + c.ipi);
        ReportRecorder recorder;
        if (c.refused)
            EXPECT_THROW(irs(recorder, QLatin1String(c.agency), QLatin1String(c.ipi)), ExportError);
        else
            EXPECT_NO_THROW(irs(recorder, QLatin1String(c.agency), QLatin1String(c.ipi)));
    }
}

} // namespace
