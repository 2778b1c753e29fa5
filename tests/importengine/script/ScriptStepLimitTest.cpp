// Filter scripts that never end: every script of a filter stops at the step
// limit with a run-time error handled as any failure of that script, and the
// caller's stop request interrupts a running script.

#include "../RunSupport.h"

#include "importengine/zelImporterScriptFunctions.h"

#include <atomic>
#include <thread>

using namespace runtest;

namespace {

// The loop stands on row 3 behind two blanks, which gives "ligne 3" and "at 3.3" in the expected
// log. It holds no "<", so it can go into the XML without escaping.
const char *kEndless = "var total: Integer; begin\n  total := 0;\n  while 1 = 1 do total := total + 1;\nend";

// One place where an endless script can sit, with the traces it must leave. The word LOOP in the
// three XML parts is replaced by kEndless.
struct LoopCase {
    const char *name;
    const char *zoneInside;   ///< added inside the zone (scripts, or nothing)
    const char *fieldInside;  ///< added inside the field "title" (a code helper)
    const char *fileScripts;  ///< added after the zone
    const char *scriptName;   ///< as the error text names it
    const char *logPrefix;    ///< the run's log line before the error text
    // False for the scripts of the record itself, onpost and onopen, whose failure holds the
    // record back; the other failures let it through.
    bool recordPosted;
};

QString filterOf(const LoopCase &c)
{
    const QString endless = QString::fromUtf8(kEndless);
    auto fill = [&](const char *part) { return QString::fromUtf8(part).replace(QStringLiteral("LOOP"), endless); };
    // The three-argument arg() fills all places in one pass, so inserted text is not searched for
    // place marks. Its order is field, zone, file, which is not the order of the struct.
    return QStringLiteral("<f><filter type=\"csv\" delim=\";\"/><zones>"
                          "<zone name=\"L\" level=\"ligne\" col=\"1\">"
                          "<field name=\"title\" col=\"1\">%1</field><field name=\"amount\" col=\"2\"/>"
                          "<newrec><condition type=\"always\"/></newrec>%2</zone>%3</zones></f>")
        .arg(fill(c.fieldInside), fill(c.zoneInside), fill(c.fileScripts));
}

// A full set-up for a single run. The compiler must be installed before LoadFilter, which compiles
// the scripts while it reads.
struct LoopRun {
    TImporter imp;
    Files files;
    Recorder rec;
    LoopRun()
    {
        InstallPascalScripts();
        TImpLevel *ligne = imp.AddLevel(nullptr, QStringLiteral("ligne"));
        imp.AddFieldDef(ligne, QStringLiteral("title"), iftString, "TITRE");
        imp.AddFieldDef(ligne, QStringLiteral("amount"), iftFloat, "MONTANT");
    }
    // The compiler is shared by the whole process, so it is taken out again and a later test does
    // not inherit it.
    ~LoopRun() { setScriptCompiler({}); }
};

} // namespace

TEST(ScriptStepLimit, ALoopingScriptStopsAtEachMomentAndTheRunGoesOnAsForAnyFailure)
{
    const LoopCase cases[] = {
        {"onpost", "<onpost>LOOP</onpost>", "", "", "la zone L.OnPost", "sCL: Zone L: ", false},
        {"onopen", "<onopen>LOOP</onopen>", "", "", "la zone L.OnOpen", "FZD: Zone L: ", false},
        {"beginning of file", "", "", "<on_bof>LOOP</on_bof>", "BOF", "", true},
        {"end of file", "", "", "<on_eof>LOOP</on_eof>", "EOF", "", true},
        {"code helper", "", "<helper type=\"code\" when=\"afterread\">LOOP</helper>", "",
         "le helper \"code\" de L.title", "Zone L: ", true},
    };
    for (const LoopCase &c : cases) {
        SCOPED_TRACE(c.name);
        // New for each case, so neither the log nor the records of an earlier case can satisfy a
        // check.
        LoopRun r;
        r.imp.LoadFilter(r.files.write(QStringLiteral("f.xml"), filterOf(c).toUtf8()));
        r.imp.AddFileName(r.files.write(QStringLiteral("a.csv"), "x;1\n"));
        // A failed script does not fail the run: the result is prsOk, and the trouble shows in the
        // log and the records.
        EXPECT_EQ(r.rec.run(r.imp), prsOk);
        EXPECT_EQ(r.imp.status_action, "Import terminé");

        // The prefix comes from the place that ran the script, and "at row.column" is added by the
        // log; errorText() alone ends before it.
        const QString error = QStringLiteral("%1Erreur d'exécution pour %2, ligne 3 : plus de 1000000 pas "
                                             "(boucle sans fin ?) at 3.3")
                                  .arg(QString::fromUtf8(c.logPrefix), QString::fromUtf8(c.scriptName));
        EXPECT_TRUE(r.rec.log.contains(error)) << error.toStdString() << "\n" << r.rec.log.join('\n').toStdString();
        if (c.recordPosted) {
            EXPECT_EQ(r.rec.records, QStringList{QStringLiteral("L #1: title=\"x\", amount=1")});
        } else {
            EXPECT_TRUE(r.rec.records.isEmpty());
            // The run above returned prsOk, yet the status of the file says that nothing came in.
            EXPECT_EQ(r.imp.status_lastresult, prsNothingImported);
            // Only the onpost and onopen cases reach this branch, so whatever is not onpost is
            // OnOpen.
            const QString which = QString::fromUtf8(c.name) == QLatin1String("onpost") ? QStringLiteral("OnPost")
                                                                                       : QStringLiteral("OnOpen");
            EXPECT_TRUE(r.rec.log.contains(
                QStringLiteral("Zone L : l'enregistrement commencé ligne 1 n'est pas transmis, le script %1 a échoué")
                    .arg(which)));
        }
    }
}

TEST(ScriptStepLimit, EveryScriptOfAFilterGetsTheLimitAndTheTryExceptOfAScriptCannotCatchIt)
{
    LoopRun r;
    // The loop sits inside try, and the handler would set title to "caught". That makes visible
    // whether the limit's error passes the handler.
    r.imp.LoadFilter(r.files.write(
        QStringLiteral("f.xml"),
        "<f><filter type=\"csv\" delim=\";\"/><zones><zone name=\"L\" level=\"ligne\" col=\"1\">"
        "<field name=\"title\" col=\"1\"/><newrec><condition type=\"always\"/></newrec>"
        "<onpost>var n: Integer; begin try while True do Inc(n); except title := 'caught'; end; end</onpost>"
        "</zone></zones></f>"));
    TImpPascalScript *post = TImpPascalScript::from(r.imp.Zones.FindZoneByName(QStringLiteral("L"))->OnPostProg);
    ASSERT_NE(post, nullptr);
    // LoadFilter has set the limit by itself; the test did nothing for it.
    EXPECT_EQ(post->script()->stepLimit(), kScriptStepLimit);
    EXPECT_FALSE(post->execute());
    EXPECT_EQ(post->errorText(),
              "Erreur d'exécution pour la zone L.OnPost, ligne 1 : plus de 1000000 pas (boucle sans fin ?)");
    EXPECT_NE(post->variable(QStringLiteral("title")).text(), "caught");
    // A script stopped once runs again from a full budget.
    EXPECT_FALSE(post->execute());
    // Had the count gone on from the first run, it would be above the limit. It equals the limit,
    // so the second run counted from zero.
    EXPECT_EQ(post->script()->lastRunSteps(), kScriptStepLimit);
}

TEST(ScriptStepLimit, AStopRequestFromAnotherThreadEndsALoopingScriptAndTheRun)
{
    LoopRun r;
    // The script logs once before it loops, which tells the other thread that it is running.
    r.imp.LoadFilter(r.files.write(
        QStringLiteral("f.xml"),
        "<f><filter type=\"csv\" delim=\";\"/><zones><zone name=\"L\" level=\"ligne\" col=\"1\">"
        "<field name=\"title\" col=\"1\"/><newrec><condition type=\"always\"/></newrec>"
        "<onpost>var n: Integer; begin log('looping');\n while True do Inc(n); end</onpost>"
        "</zone></zones></f>"));
    // No step limit here: only the stop request can end this script.
    TImpPascalScript::from(r.imp.Zones.FindZoneByName(QStringLiteral("L"))->OnPostProg)->script()->setStepLimit(0);
    r.imp.AddFileName(r.files.write(QStringLiteral("a.csv"), "x\n"));

    // Written by the importing thread and read by the stopper, hence atomic.
    std::atomic<bool> looping{false};
    TImporterLogCallback log = r.rec.logCallback();
    std::thread stopper([&] {
        while (!looping.load())
            std::this_thread::yield();
        // The log call comes just before the loop; the pause lets the script enter it, so the
        // request meets a running loop and not the start of the run.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        r.imp.UserAbort = true;
    });
    // Called directly instead of through the recorder's run(), because the log callback must be
    // wrapped to raise the flag. The wrapper still passes each line on, so the checks on the log
    // work as usual.
    const impProcessResultStatus result = r.imp.DoImport(
        false, 0,
        [&](TImporter *imp, const QString &m, bool debug, int indent) {
            log(imp, m, debug, indent);
            if (m == QLatin1String("looping"))
                looping = true;
        },
        r.rec.progressCallback(), r.rec.postCallback());
    // The thread holds references to r and looping, so it must end before they are checked or
    // destroyed.
    stopper.join();
    EXPECT_EQ(result, prsUserAbort);
    EXPECT_EQ(r.imp.status_action, "Interruption utilisateur ligne 1");
    EXPECT_TRUE(r.rec.records.isEmpty());
    EXPECT_TRUE(r.rec.log.contains(
        QStringLiteral("sCL: Zone L: Exécution interrompue pour la zone L.OnPost, ligne 2 : arrêt demandé at 2.2")))
        << r.rec.log.join('\n').toStdString();
    // One entry shows that the stopped script was not started a second time.
    EXPECT_EQ(r.rec.log.count(QStringLiteral("looping")), 1);
}
