// The exporter base: default file names, reports and their class texts, and
// the calling protocol a driver follows.

#include "ExportTestSupport.h"

#include "core/DelphiFormat.h"

#include <gtest/gtest.h>

using namespace kest::test;
using namespace kest::exporting;

namespace {

// A format that records the calls it receives.
class RecordingExporter : public AbstractExporter
{
public:
    using AbstractExporter::AbstractExporter;
    // The type doubles as the stem of default file names, which is why the cases below expect
    // "TEST" alone or "TEST - " before the given name.
    QString ExportType() const override { return QStringLiteral("TEST"); }
    void AddFileHeaders() override { calls << "file headers"; }
    void AddFileFooters() override { calls << "file footers"; }
    void AddPassHeaders(int pass) override { calls << QStringLiteral("pass %1").arg(pass); }
    void AddPassFooters(int pass) override { calls << QStringLiteral("end %1").arg(pass); }
    void AddWork(int pass, TWork &work) override
    {
        // The base call comes first because it makes this work the current one, the one later
        // reports name. The log line after it can then show the track number already set.
        AbstractExporter::AddWork(pass, work);
        // The first recording is read only when there is one, so a work without recordings logs
        // track 0 instead of indexing an empty list.
        calls << QStringLiteral("work %1 (%2 holders, track %3)")
                     .arg(work.idoeu)
                     .arg(work.shlist.Count())
                     .arg(work.reclist.Count() ? work.reclist.Items(0)->RegTrackSeq : 0);
    }
    void SaveFile() override { calls << "save"; }
    // Numbers start at 1 and run on over the whole export. They do not restart with a pass: three
    // recordings in pass 1 make the first one of pass 2 number 4.
    int GetRegTrackSeq(const TRecording &) override { return ++tracks; }

    int tracks = 0;

    QStringList calls;
};

} // namespace

TEST(AbstractExporter, DefaultFileNameIsTheExportTypeInTheGivenFolder)
{
    // A blank name leaves the bare type, without folder or dash. Otherwise the last separator,
    // slash or backslash, splits folder from name, and the two are joined again with a slash:
    // "C:\Exports\Groupe" gives "C:\Exports/TEST - Groupe". Spaces at the end are cut, those
    // inside a folder name stay, and a name without folder gets "./".
    struct Case {
        const char *given, *expected;
    } cases[] = {
        {"", "TEST"},
        {"   ", "TEST"},
        {"/exports/run 1/Catalogue complet  ", "/exports/run 1/TEST - Catalogue complet"},
        {"Sélection", "./TEST - Sélection"},
        {"C:\\Exports\\Groupe", "C:\\Exports/TEST - Groupe"},
    };
    // One exporter serves the whole table, so a call has to replace the name left by the previous
    // case.
    RecordingExporter e(nullptr, "tp");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_TRUE(e.DefineFilename(QString::fromUtf8(c.given)));
        EXPECT_EQ(e.FFilename, QString::fromUtf8(c.expected));
    }
}

TEST(AbstractExporter, ReportClassesKeepTheirFirstTextAndUnknownOnesSaySo)
{
    // The texts are shared by the whole process, so this lookup has to come before the first
    // registration of class 3.
    EXPECT_EQ(ReportClassMessage(3), QStringLiteral("Unknown ReportClassMessage 3"));
    RegisterExportWindowReportClasses();
    RegisterExportWindowReportClasses(); // each new window registers them again
    // The first text wins: this registration is ignored and the lookup below still finds the
    // window's text.
    RegisterReportClassMessage(3, QStringLiteral("Another text"));
    EXPECT_EQ(ReportClassMessage(3), QStringLiteral("Le titre est vide"));
    EXPECT_EQ(ReportClassMessage(7), QStringLiteral("Negative shares!"));
    EXPECT_EQ(ReportClassMessage(999), QStringLiteral("Unknown ReportClassMessage 999"));
    RegisterStartReportClasses();
    RegisterScppReportClasses();
    RegisterIswcReportClasses();
    // Only the first 23 characters are compared, enough to tell that class 101 is registered.
    EXPECT_EQ(ReportClassMessage(101).left(23), QStringLiteral("Hmmm, on dirait que vou"));
    EXPECT_EQ(kest::Format(ReportClassMessage(303), {QStringLiteral("Titre")}),
              QStringLiteral("Aucun artiste déclaré (acteur avec le rôle \"Interprète\") pour "
                             "l'œuvre Titre"));
    EXPECT_EQ(ReportClassMessage(403), QStringLiteral("L'œuvre a déjà un code ISWC"));

    // The format classes come with the format's exporter.
    ReportRecorder recorder;
    auto cwr = newExporter(recorder, thirdParty("2.1"));
    // The text is a format string, so its literal per cent sign has to survive Format while the
    // title is filled in.
    EXPECT_EQ(kest::Format(ReportClassMessage(215), {QStringLiteral("Titre")}),
              QStringLiteral("Negative owned share < 0% (Titre)"));
    EXPECT_EQ(ReportClassMessage(208),
              QStringLiteral("Pour les sous-éditeurs, vous devez indiquer \"SACEM\" dans le "
                             "champ \"Société DE\" de la fiche acteur"));
}

TEST(AbstractExporter, ReportsNameTheCurrentWorkAndAreDroppedWithoutCallback)
{
    ReportRecorder recorder;
    RecordingExporter e(recorder.callback(), "Tiers");
    // No work has been added yet, hence -1 as the current identifier.
    EXPECT_EQ(e.Rep_CurrentIdOeu, -1);
    EXPECT_EQ(e.NumberOfPasses, 1);
    EXPECT_EQ(e.ExportFormat, QStringLiteral("UNKNOWNFORMAT"));
    TWork w;
    w.idoeu = 12;
    w.title = "Titre";
    // Called without the driver: AddWork alone is enough to make work 12 the one the reports name.
    e.AddWork(1, w);
    // The short form describes the work itself: object type "W", identifier 0 and no object name.
    // The longer form on the next line passes its own identifier, type and name.
    e.Report(TReportType::rtWarning, 201, "CWR", "detail");
    e.Report(TReportType::rtError, 206, "CWR", 44, "AD", "Nom", "");
    // The count is asserted, not just expected, because the two lines are indexed right after.
    ASSERT_EQ(recorder.reports.size(), 2u);
    const ReportLine &a = recorder.reports[0];
    EXPECT_EQ(a.type, TReportType::rtWarning);
    EXPECT_EQ(a.workId, 12);
    EXPECT_EQ(a.workTitle, QStringLiteral("Titre"));
    EXPECT_EQ(a.objectId, 0);
    EXPECT_EQ(a.objectType, QStringLiteral("W"));
    EXPECT_TRUE(a.objectName.isEmpty());
    EXPECT_EQ(a.message, QStringLiteral("detail"));
    const ReportLine &b = recorder.reports[1];
    EXPECT_EQ(b.objectId, 44);
    EXPECT_EQ(b.objectType, QStringLiteral("AD"));
    EXPECT_EQ(b.objectName, QStringLiteral("Nom"));

    RecordingExporter silent(nullptr, "Tiers");
    silent.Report(TReportType::rtFatal, 1, "X", "dropped"); // no callback: nothing happens
}

TEST(AbstractExporter, ProtocolRunsEveryPassOverFreshWorksAndSavesLast)
{
    RecordingExporter e(nullptr, "tp");
    e.NumberOfPasses = 2;
    // Returning false leaves a work out of that pass. Pass 1 takes three works and pass 2 takes
    // two, and the result is 2: neither the total of 5 nor the count of the first pass.
    const int handed = RunExportProtocol(e, 3, [](int pass, int index, TWork &work) {
        // the work arrives cleared, whatever the previous one held
        EXPECT_EQ(work.idoeu, -1);
        EXPECT_EQ(work.shlist.Count(), 0);
        work.idoeu = 100 + index;
        work.shlist.Add(new TShareHolder);
        work.reclist.Add(new TRecording);
        return !(pass == 2 && index == 1);
    });
    EXPECT_EQ(handed, 2);
    // The work left out of pass 2 uses up no track number, so work 102 follows work 100 with 5
    // after 4.
    EXPECT_EQ(e.calls,
              QStringList({"file headers", "pass 1", "work 100 (1 holders, track 1)",
                           "work 101 (1 holders, track 2)", "work 102 (1 holders, track 3)",
                           "end 1", "pass 2", "work 100 (1 holders, track 4)",
                           "work 102 (1 holders, track 5)", "end 2", "file footers", "save"}));
}
