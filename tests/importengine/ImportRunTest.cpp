// The run: its verdicts and their texts, the progress events, files that
// can't be read, passes, sheet switches, stop requests, limits, the file
// scripts, and the errors that end a run.

#include "RunSupport.h"

#include "platform/sheet/WorkbookWriter.h"
#include "platform/ui/Dialogs.h"

#include "core/DelphiFormat.h"

using namespace runtest;
using kest::sheet::WorkbookWriter;

namespace {

/// A delimited filter around the given zones.
QString csvFilter(const QString &zones, const QString &settings = QString())
{
    // Both arguments go in through one arg call, so a percent sign inside the zones text is not
    // taken for a place marker. The settings land as attributes of the filter element, and the
    // zones string may also carry other elements, such as on_bof, that belong beside the zones.
    return QStringLiteral("<f><filter type=\"csv\" delim=\";\" %1/><zones>%2</zones></f>").arg(settings, zones);
}

/// One data zone "L" at level "ligne": title in column 1, amount in column 2,
/// a record per line.
const char *kLineZone =
    "<zone name=\"L\" level=\"ligne\" col=\"1\">"
    "<field name=\"title\" col=\"1\"/><field name=\"amount\" col=\"2\"/>"
    "<newrec><condition type=\"always\"/></newrec></zone>";

/// The same with headers to find ("Titre", "Montant").
const char *kHeaderZone =
    "<zone name=\"L\" level=\"ligne\" col=\"1\" ghregex=\"^Titre$\">"
    "<field name=\"title\" col=\"1\" ghregex=\"^Titre$\"/><field name=\"amount\" col=\"auto\" ghregex=\"^Montant$\"/>"
    "<newrec><condition type=\"always\"/></newrec></zone>";

// An importer whose caller side declares one level, "ligne", with a text title and a float amount.
// Since an importer serves a single run, each run that is meant to succeed builds its own Caller.
struct Caller {
    TImporter imp;
    // Kept so that a test can add more fields before it loads the filter, or read the level's
    // Serial after the run. Caller doesn't delete it.
    TImpLevel *ligne;
    Caller()
    {
        ligne = imp.AddLevel(nullptr, QStringLiteral("ligne"));
        imp.AddFieldDef(ligne, QStringLiteral("title"), iftString, "TITRE");
        imp.AddFieldDef(ligne, QStringLiteral("amount"), iftFloat, "MONTANT");
    }
};

// Line i, counted from 0, holds prefix and number, then the number: count 2 gives "t0;0" and
// "t1;1". A record's amount therefore tells the zero-based line it came from. A count of 0 gives
// an empty file.
QByteArray numberedLines(int count, const char *prefix = "t")
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += QByteArray(prefix) + QByteArray::number(i) + ";" + QByteArray::number(i) + "\n";
    return out;
}

// Runs f and turns what it throws into text that can be compared. Exceptions outside the three
// kinds caught here pass through to the test framework.
QString errorOf(const std::function<void()> &f)
{
    try {
        // The two types with a message() of their own are tried before std::exception, so that
        // their text is taken as a QString and not through what().
        f();
    } catch (const EImporterException &e) {
        return e.message();
    } catch (const kest::UtilityError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    // A text no expected message equals, so a call that should throw but returns normally fails
    // the comparison.
    return QStringLiteral("<no exception>");
}

} // namespace

// ---------------------------------------------------------------- verdicts

TEST(ImportRunVerdict, NoFileGivesFatalErrorAndDeclaresNoGlobal)
{
    Files files;
    Caller c;
    // The filter is valid and loaded, so the missing file name is the one reason for the verdict.
    loadFilter(c.imp, files, csvFilter(QString::fromUtf8(kLineZone)));
    Recorder r;
    EXPECT_EQ(r.run(c.imp), prsFatalError);
    EXPECT_EQ(c.imp.status_action, "Aucun fichier à traiter");
    // With no file the run goes straight from its first status update to its last: no petNewfile,
    // no petEndFile.
    EXPECT_EQ(r.events, (QList<impProgressEventType>{petStatusupdate, petStatusupdate}));
    EXPECT_EQ(r.log, QStringList{QStringLiteral("Aucun fichier à traiter")});
    // The check for files comes before the globals are declared, so a run that stops here leaves
    // no "filename" field behind.
    EXPECT_EQ(c.imp.GlobalFields.findByName(QStringLiteral("filename")), nullptr);
    // CurrentImporter still points at this importer after the run has returned, even after a fatal
    // error.
    EXPECT_EQ(CurrentImporter, &c.imp);
}

// The first run declares the global field "filename" in the importer and leaves it there. A second
// run tries to declare it again and fails on the duplicate name, before any file is opened. Code
// that wants to import again needs a new importer.
TEST(ImportRunVerdict, AnImporterServesOneRun)
{
    Files files;
    Caller c;
    loadFilter(c.imp, files, csvFilter(QString::fromUtf8(kLineZone)));
    c.imp.AddFileName(files.write(QStringLiteral("a.csv"), "x;1\n"));
    Recorder first;
    EXPECT_EQ(first.run(c.imp), prsOk);
    EXPECT_EQ(first.records.size(), 1);

    // A fresh recorder keeps the events, log and records of the second run apart from those of the
    // first.
    Recorder second;
    // This fatal error leaves the run as an exception, unlike the missing file above, which gives
    // a verdict.
    EXPECT_EQ(errorOf([&] { second.run(c.imp); }), "Champ global filename dupliqué");
    EXPECT_EQ(second.events, (QList<impProgressEventType>{petStatusupdate, petStatusupdate}));
    // The log line carries the prefix "Erreur fatale : ", while status_lasterror below holds the
    // bare message.
    EXPECT_EQ(second.log.last(), "Erreur fatale : Champ global filename dupliqué");
    EXPECT_TRUE(second.records.isEmpty());
    EXPECT_EQ(c.imp.status_lasterror, "Champ global filename dupliqué");
}

TEST(ImportRunVerdict, FilesThatCantBeReadAreNamedAndTheRunIsNeverCalledComplete)
{
    Files files;
    const QString good = files.write(QStringLiteral("good.csv"), "x;1\n");
    const QString missing = files.path(QStringLiteral("missing.csv"));

    {   // the first of two fails: the second is read, the result is its own
        Caller c;
        loadFilter(c.imp, files, csvFilter(QString::fromUtf8(kLineZone)));
        c.imp.AddFileName(missing);
        c.imp.AddFileName(good);
        Recorder r;
        // The run's result is that of the last file, so an earlier failure doesn't show in it. A
        // caller that looks at the result alone would miss the unread file; it has to read
        // FailedFiles() or status_action too.
        EXPECT_EQ(r.run(c.imp), prsOk);
        ASSERT_GE(r.log.size(), 2);
        EXPECT_TRUE(r.log.at(0).startsWith(QStringLiteral("Impossible de lire ") + missing)) << r.log.at(0).toStdString();
        // An empty log line follows the read error and sets it apart from what the next file logs.
        EXPECT_EQ(r.log.at(1), "");
        EXPECT_EQ(r.records, QStringList{QStringLiteral("L #1: title=\"x\", amount=1")});
        EXPECT_EQ(c.imp.status_action, "Import incomplet - fichiers non lus : missing.csv");
        EXPECT_EQ(r.log.last(), c.imp.status_action);
        // The list holds bare file names, while the log line above names the full path.
        EXPECT_EQ(c.imp.FailedFiles(), QStringList{QStringLiteral("missing.csv")});
        // A file that can't be read still gets its petEndFile, so a progress display that counts
        // finished files reaches the full number.
        EXPECT_EQ(r.events.count(petEndFile), 2);
    }
    {   // the last one fails: the result says so
        Caller c;
        loadFilter(c.imp, files, csvFilter(QString::fromUtf8(kLineZone)));
        c.imp.AddFileName(good);
        c.imp.AddFileName(missing);
        Recorder r;
        // The same two files in the other order: now the failure comes last and becomes the
        // result, while the record of the good file has already been handed over.
        EXPECT_EQ(r.run(c.imp), prsFileLoadError);
        // The status text joins two parts: the read error of the last file, then the list of all
        // unread files.
        EXPECT_TRUE(c.imp.status_action.startsWith(QStringLiteral("Erreur de lecture du fichier : Impossible de lire ")));
        EXPECT_TRUE(c.imp.status_action.endsWith(QStringLiteral(" - fichiers non lus : missing.csv")));
        EXPECT_EQ(r.records.size(), 1);
    }
}

// One sheet with complete headers is enough for prsOk, wherever it stands in the workbook. "Trois"
// comes after it without headers and doesn't spoil the verdict.
TEST(ImportRunVerdict, WorkbookWithHeadersOnlyOnItsSecondSheet)
{
    Files files;
    const QString book = files.path(QStringLiteral("three.xlsx"));
    {
        WorkbookWriter w;
        const int s1 = w.addSheet(QStringLiteral("Un"));
        w.writeText(s1, 0, 0, QStringLiteral("rien"));
        const int s2 = w.addSheet(QStringLiteral("Deux"));
        w.writeText(s2, 0, 0, QStringLiteral("Titre"));
        w.writeText(s2, 0, 1, QStringLiteral("Montant"));
        w.writeText(s2, 1, 0, QStringLiteral("Song"));
        w.writeNumber(s2, 1, 1, 2.5);
        const int s3 = w.addSheet(QStringLiteral("Trois"));
        w.writeText(s3, 0, 0, QStringLiteral("Autre"));
        ASSERT_TRUE(w.save(book));
    }
    Caller c;
    loadFilter(c.imp, files, QStringLiteral("<f><filter type=\"xls\"/><zones>%1</zones></f>").arg(QString::fromUtf8(kHeaderZone)));
    c.imp.AddFileName(book);
    QStringList tabNames;
    Recorder r;
    // Reads the sheet name from the status field and from the global "tabname" inside the
    // petNewtab event. Equal halves such as "Deux/Deux" show that both are already set when the
    // event fires, so a handler or script can use either.
    r.onProgress = [&](TImporter *imp, impProgressEventType pet) {
        if (pet == petNewtab)
            tabNames.append(imp->status_tabname + QLatin1Char('/')
                            + VariantToText(imp->GlobalFields.findByName(QStringLiteral("tabname"))->value()));
    };
    EXPECT_EQ(r.run(c.imp), prsOk);
    EXPECT_EQ(c.imp.status_action, "Import terminé");
    EXPECT_EQ(r.records, QStringList{QStringLiteral("L #1: title=\"Song\", amount=2.5")});
    EXPECT_EQ(tabNames, (QStringList{"Un/Un", "Deux/Deux", "Trois/Trois"}));
    // The global holds the bare file name, not the path given to AddFileName.
    EXPECT_EQ(VariantToText(c.imp.GlobalFields.findByName(QStringLiteral("filename"))->value()), "three.xlsx");
    for (const char *tab : {"Un", "Trois"}) {
        // Each sheet without headers writes four lines in a row: the verdict, one line for each
        // level without a valid zone ("none" among them), and the zone with the fields whose
        // headers were not found. Looking at fixed offsets from the first line checks their order
        // as well.
        const int at = r.log.indexOf(QStringLiteral("Onglet %1 - En-têtes non trouvés").arg(QString::fromUtf8(tab)));
        ASSERT_GE(at, 0) << tab;
        EXPECT_EQ(r.log.at(at + 1), "Niveau sans zone : none");
        EXPECT_EQ(r.log.at(at + 2), "Niveau sans zone : ligne");
        EXPECT_EQ(r.log.at(at + 3), "  Zone \"L\" invalide: ZoneGhRegex not found - title{ERR},amount{ERR}");
    }
    // "Deux" found both headers, so the complaint must not be logged for it.
    EXPECT_FALSE(r.log.contains(QStringLiteral("Onglet Deux - En-têtes non trouvés")));
}

TEST(ImportRunVerdict, HeadersNeverCompleteStopAfterTheHeaderLines)
{
    Files files;
    Caller c;
    // The numbered lines never match "Titre" or "Montant", so the search can end only through
    // maxheader.
    loadFilter(c.imp, files, csvFilter(QString::fromUtf8(kHeaderZone), QStringLiteral("maxheader=\"3\"")));
    c.imp.AddFileName(files.write(QStringLiteral("a.csv"), numberedLines(10)));
    Recorder r;
    EXPECT_EQ(r.run(c.imp), prsHeadersNotFound);
    EXPECT_EQ(c.imp.status_action, "En-têtes non trouvés");
    EXPECT_EQ(r.events.count(petNewline), 3);
    EXPECT_EQ(c.imp.currligne, 2);
    EXPECT_EQ(c.imp.status_lastresult, prsHeadersNotFound);
    EXPECT_TRUE(r.log.contains(QStringLiteral("En-têtes non trouvés")));
}

// Tells the run's verdict from the sheet's. The run returns prsOk once headers are found, while
// status_lastresult and status_lasterror say whether the last sheet gave any record.
TEST(ImportRunVerdict, SheetResults)
{
    Files files;
    {   // every record rejected by its save test: nothing imported
        Caller c;
        loadFilter(c.imp, files,
                   csvFilter(QStringLiteral("<zone name=\"L\" level=\"ligne\" col=\"1\">"
                                            "<field name=\"title\" col=\"1\" saveif=\"^keep\"/>"
                                            "<newrec><condition type=\"always\"/></newrec></zone>")));
        c.imp.AddFileName(files.write(QStringLiteral("a.csv"), "drop;1\ndrop too;2\n"));
        Recorder r;
        EXPECT_EQ(r.run(c.imp), prsOk); // headers were found
        EXPECT_TRUE(r.records.isEmpty());
        EXPECT_FALSE(c.imp.SomeDataPosted);
        EXPECT_EQ(c.imp.status_lastresult, prsNothingImported);
        EXPECT_EQ(c.imp.status_lasterror, "Rien n'a été importé");
        // A record turned down by its save test takes no number, so the numbers of accepted
        // records have no gaps.
        EXPECT_EQ(c.ligne->Serial, 0);
    }
    {   // a fail message stays the sheet's error text, even without a log
        Caller c;
        loadFilter(c.imp, files,
                   csvFilter(QStringLiteral("<zone name=\"L\" level=\"ligne\" col=\"1\">"
                                            "<field name=\"title\" col=\"1\" acceptif=\"^ok\" onfailmessage=\"refusé : %s\"/>"
                                            "<newrec><condition type=\"always\"/></newrec></zone>")));
        c.imp.AddFileName(files.write(QStringLiteral("b.csv"), "nope;1\n"));
        Recorder r;
        EXPECT_EQ(r.run(c.imp, false, 0, /*withLog*/ false), prsOk);
        EXPECT_EQ(c.imp.status_lastresult, prsNothingImported);
        // acceptif takes no message; the filter's onfailmessage is read only with checktype
        EXPECT_EQ(c.imp.status_lasterror, "Rien n'a été importé");
    }
    {
        // Here the field has a checktype, so its onfailmessage counts: %s is replaced by the
        // refused value "nope", and the result stands in for the general text "Rien n'a été
        // importé".
        Caller c;
        loadFilter(c.imp, files,
                   csvFilter(QStringLiteral("<zone name=\"L\" level=\"ligne\" col=\"1\">"
                                            "<field name=\"title\" col=\"1\" checktype=\"regex\" checkregex=\"^ok\" "
                                            "onfail=\"ignorerec\" onfailmessage=\"refusé : %s\"/>"
                                            "<newrec><condition type=\"always\"/></newrec></zone>")));
        c.imp.AddFileName(files.write(QStringLiteral("c.csv"), "nope;1\n"));
        Recorder r;
        EXPECT_EQ(r.run(c.imp, false, 0, /*withLog*/ false), prsOk);
        EXPECT_EQ(c.imp.status_lastresult, prsNothingImported);
        EXPECT_EQ(c.imp.status_lasterror, "refusé : nope");
    }
}

// ---------------------------------------------------------------- events and limits

TEST(ImportRun, ProgressEventsInTheirOrder)
{
    Files files;
    Caller c;
    loadFilter(c.imp, files, csvFilter(QString::fromUtf8(kHeaderZone)));
    c.imp.AddFileName(files.write(QStringLiteral("a.csv"), "Titre;Montant\nx;1\ny;2\n"));
    Recorder r;
    QStringList seen;
    // Notes the status text at the moment headers are found and, through onPost below, each record
    // handed over. One shared list proves that no record comes before the headers.
    r.onProgress = [&](TImporter *imp, impProgressEventType pet) {
        if (pet == petHeadersFound)
            seen.append(imp->status_action);
    };
    r.onPost = [&](TImporter *, TImpZone *) { seen.append(QStringLiteral("post")); };
    EXPECT_EQ(r.run(c.imp), prsOk);
    // The header line counts as a line read: its petNewline comes first and petHeadersFound
    // follows, then one petNewline for each of the two data lines.
    EXPECT_EQ(r.events, (QList<impProgressEventType>{petStatusupdate, petNewfile, petNewtab, petNewline,
                                                      petHeadersFound, petNewline, petNewline, petEndTab,
                                                      petEndFile, petStatusupdate}));
    EXPECT_EQ(seen, (QStringList{"Lecture des données", "post", "post"}));
    // A filter that needs no header has its headers before the first line.
    Caller d;
    loadFilter(d.imp, files, csvFilter(QString::fromUtf8(kLineZone)));
    d.imp.AddFileName(files.path(QStringLiteral("a.csv")));
    Recorder s;
    s.run(d.imp);
    EXPECT_EQ(s.events.mid(0, 5), (QList<impProgressEventType>{petStatusupdate, petNewfile, petNewtab,
                                                                 petHeadersFound, petNewline}));
    // The same file through a zone without header patterns: the line "Titre;Montant" is now data
    // like the others, so three lines give three records.
    EXPECT_EQ(s.records.size(), 3);
}

TEST(ImportRun, LineLimitStopsAtItOrAtTheEnd)
{
    Files files;
    const QString f = files.write(QStringLiteral("a.csv"), numberedLines(25));
    // Pairs of limit and lines expected from a file of 25. Limit 10 stops after ten lines, 100 is
    // beyond the end and gives all 25, and 0 means no limit.
    for (const auto &[limit, lines] : {std::pair{10, 10}, std::pair{100, 25}, std::pair{0, 25}}) {
        SCOPED_TRACE(limit);
        Caller c;
        loadFilter(c.imp, files, csvFilter(QString::fromUtf8(kLineZone)));
        c.imp.AddFileName(f);
        Recorder r;
        EXPECT_EQ(r.run(c.imp, false, limit), prsOk);
        // Each record is normally closed by the line after it. The last one has no such line, so
        // the count proves that it is handed over at the end too, even when the limit cut the
        // reading short.
        EXPECT_EQ(r.records.size(), lines);
        // Line numbers count from 0: ten lines read leave currligne and MaxLigne at 9.
        EXPECT_EQ(c.imp.currligne, lines - 1);
        EXPECT_EQ(c.imp.MaxLigne, lines - 1);
    }
    // An empty file reads no line, so no record is made from nothing.
    Caller e;
    // The forced value would fill the title without any input, and the condition is true for every
    // line. Only the absence of lines keeps a record from being made.
    loadFilter(e.imp, files,
               csvFilter(QStringLiteral("<zone name=\"L\" level=\"ligne\" col=\"1\">"
                                        "<field name=\"title\" col=\"1\" forcedvalue=\"x\"/>"
                                        "<newrec><condition type=\"always\"/></newrec></zone>")));
    e.imp.AddFileName(files.write(QStringLiteral("empty.csv"), ""));
    Recorder r;
    EXPECT_EQ(r.run(e.imp), prsOk);
    EXPECT_TRUE(r.records.isEmpty());
    EXPECT_EQ(r.events.count(petNewline), 0);
}

// A check run answers whether the headers are there without importing anything. It goes through
// all the files, so one good file doesn't hide the state of the next.
TEST(ImportRun, CheckOnlyStopsEachSheetWhereItsHeadersAreComplete)
{
    Files files;
    Caller c;
    loadFilter(c.imp, files, csvFilter(QString::fromUtf8(kHeaderZone)));
    c.imp.AddFileName(files.write(QStringLiteral("a.csv"), "pre\nTitre;Montant\nx;1\ny;2\n"));
    c.imp.AddFileName(files.write(QStringLiteral("b.csv"), "Titre;Montant\nz;3\n"));
    Recorder r;
    QList<int> lastLines;
    // At petEndTab currligne still stands on the last line read, which here is the line that
    // completed the headers: 1 in the first file, after "pre", and 0 in the second.
    r.onProgress = [&](TImporter *imp, impProgressEventType pet) {
        if (pet == petEndTab)
            lastLines.append(imp->currligne);
    };
    EXPECT_EQ(r.run(c.imp, /*CheckOnly*/ true), prsOk);
    EXPECT_EQ(lastLines, (QList<int>{1, 0})); // both files examined, each up to its header line
    EXPECT_TRUE(r.records.isEmpty());
}

TEST(ImportRun, UserAbortEndsTheRunAfterTheLine)
{
    Files files;
    Caller c;
    loadFilter(c.imp, files, csvFilter(QString::fromUtf8(kLineZone)));
    c.imp.AddFileName(files.write(QStringLiteral("a.csv"), numberedLines(60)));
    c.imp.AddFileName(files.write(QStringLiteral("b.csv"), numberedLines(5)));
    Recorder r;
    r.onProgress = [&](TImporter *imp, impProgressEventType pet) {
        if (pet == petNewline && imp->currligne == 41)
            imp->UserAbort = true;
    };
    EXPECT_EQ(r.run(c.imp), prsUserAbort);
    EXPECT_EQ(c.imp.status_action, "Interruption utilisateur ligne 42");
    // The second file must not be opened once the stop has been asked for.
    EXPECT_EQ(r.events.count(petNewfile), 1);
    // The line being read is finished: its conditions close the record of
    // line 40, but nothing more is filled.
    EXPECT_EQ(r.records.size(), 41);
    EXPECT_EQ(c.imp.status_lastresult, prsUserAbort);
}

TEST(ImportRun, TransformerSkippedLineIsOnlyMarked)
{
    Files files;
    Caller c;
    // csvFilter's text starts with its own "<f>". mid(3) cuts those three characters off, so that
    // the transformer can be put in front, inside the same root element.
    loadFilter(c.imp, files,
               QStringLiteral("<f><transformer section=\"both\" find=\"^#\" action=\"skipline\"/>")
                   + csvFilter(QString::fromUtf8(kLineZone)).mid(3));
    c.imp.AddFileName(files.write(QStringLiteral("a.csv"), "a;1\n# note;9\nb;2\n"));
    Recorder r;
    EXPECT_EQ(r.run(c.imp), prsOk);
    EXPECT_EQ(r.records, (QStringList{"L #1: title=\"a\", amount=1", "L #2: title=\"b\", amount=2"}));
    // Of three lines only two raise petNewline. A handler that counts events therefore sees fewer
    // lines than the file holds when a transformer skips some.
    EXPECT_EQ(r.events.count(petNewline), 2);
    // The skipped line appears in the detailed log under its zero-based number, 1, so it can still
    // be traced there.
    EXPECT_TRUE(r.detail.contains(QStringLiteral("=== [ 1 ] ========================================== # note")));
}

// ---------------------------------------------------------------- passes and sheet switches

TEST(ImportRun, TabPassesReadEverySheetTwiceAndHoldHeadersBackOnlyInTheLast)
{
    Files files;
    Caller c;
    // A second level whose sole zone can't become valid. In the last pass this holds back "ligne"
    // as well, although zone L needs no header and both lines would match it.
    TImpLevel *other = c.imp.AddLevel(nullptr, QStringLiteral("autre"));
    c.imp.AddFieldDef(other, QStringLiteral("code"), iftString, "CODE");
    loadFilter(c.imp, files,
               csvFilter(QStringLiteral("<zone name=\"T\" level=\"none\" type=\"table\" col=\"1\" pass=\"1\">"
                                        "<field name=\"k\" col=\"1\" type=\"str\"/><newrec><condition type=\"always\"/></newrec></zone>"
                                        "<zone name=\"L\" level=\"ligne\" col=\"1\" pass=\"2\">"
                                        "<field name=\"title\" col=\"1\"/><newrec><condition type=\"always\"/></newrec></zone>"
                                        "<zone name=\"O\" level=\"autre\" col=\"1\" ghregex=\"^never$\" pass=\"2\">"
                                        "<field name=\"code\" col=\"1\"/><newrec><condition type=\"always\"/></newrec></zone>"),
                         QStringLiteral("multipassmode=\"tab\" maxpasses=\"2\"")));
    c.imp.AddFileName(files.write(QStringLiteral("a.csv"), "a\nb\n"));
    Recorder r;
    EXPECT_EQ(r.run(c.imp), prsOk); // the first pass had its headers
    EXPECT_EQ(r.log.count(QStringLiteral("Pass_Tab=1")), 1);
    EXPECT_EQ(r.log.count(QStringLiteral("Pass_Tab=2")), 1);
    // The first pass is not held back by the level "autre" and fills the table...
    EXPECT_TRUE(r.detail.contains(QStringLiteral("=== Dumping table \"T\" (2 records) ===")));
    EXPECT_TRUE(r.detail.contains(QStringLiteral("1: k=a")));
    // ...the last pass is, since "autre" never has a valid zone.
    EXPECT_TRUE(r.records.isEmpty());
    EXPECT_TRUE(r.log.contains(QStringLiteral("Niveau sans zone : autre")));
}

// Two files with two passes each make four readings, yet each script runs twice: the file scripts
// belong to the file, not to the pass. A failing on_bof script is logged and the import goes on.
TEST(ImportRun, FileScriptsRunOncePerFileAndTheirFailuresAreLogged)
{
    FakeScripts scripts;
    int bof = 0;
    scripts.add(QStringLiteral("bof"), [&](FakeScript &s) {
        ++bof;
        // No zone is being worked on when a file script runs, so such a script can't reach fields
        // through CurrentZone.
        EXPECT_EQ(CurrentZone, nullptr);
        return s.fail(QStringLiteral("boom"));
    });
    scripts.add(QStringLiteral("eof"), [&](FakeScript &) { return true; });
    Files files;
    Caller c;
    loadFilter(c.imp, files,
               csvFilter(QString::fromUtf8(kLineZone) + QStringLiteral("<on_bof>bof</on_bof><on_eof>eof</on_eof>"),
                         QStringLiteral("multipassmode=\"file\" maxpasses=\"2\"")));
    c.imp.AddFileName(files.write(QStringLiteral("a.csv"), "a;1\n"));
    c.imp.AddFileName(files.write(QStringLiteral("b.csv"), "b;2\n"));
    Recorder r;
    EXPECT_EQ(r.run(c.imp), prsOk);
    EXPECT_EQ(bof, 2);
    EXPECT_EQ(scripts.compiled[QStringLiteral("eof")]->runs, 2);
    EXPECT_EQ(r.log.count(QStringLiteral("boom at 1.7")), 2);
    EXPECT_EQ(r.log.count(QStringLiteral("Pass_File=2")), 2);
    // Both passes read the data zone (its pass is the last one).
    EXPECT_EQ(r.records, (QStringList{"L #1: title=\"a\", amount=1", "L #2: title=\"b\", amount=2"}));
}

// A line matching the switch zone ends the current block, and the rest is read as if it were a new
// sheet, with its headers searched for again. In the second block "Montant" stands in column 3, so
// the amount must be 3 and not the 9 in column 2.
TEST(ImportRun, SheetSwitchReadsTheSheetAgainFromTheSwitchLine)
{
    Files files;
    Caller c;
    // The switch zone sits at level "none", so its field is declared there and not at a level
    // whose records are handed over.
    c.imp.AddFieldDef(c.imp.LevelNone(), QStringLiteral("marker"), iftString, nullptr);
    loadFilter(c.imp, files,
               csvFilter(QStringLiteral("<zone name=\"Switch\" level=\"none\" type=\"sheetswitch\" col=\"1\">"
                                        "<field name=\"marker\" col=\"1\"/>"
                                        "<newrec><condition type=\"regex\" field=\"marker\" regex=\"^=== \"/></newrec></zone>"
                                        "<zone name=\"L\" level=\"ligne\" col=\"1\" ghregex=\"^Titre$\">"
                                        "<field name=\"title\" col=\"1\" ghregex=\"^Titre$\"/>"
                                        "<field name=\"amount\" col=\"auto\" ghregex=\"^Montant$\" acceptif=\"^\\d+$\"/>"
                                        "<newrec><condition type=\"always\"/></newrec></zone>")));
    c.imp.AddFileName(files.write(QStringLiteral("a.csv"),
                                  "Titre;Montant\nA;1\nB;2\n=== BLOC 2\nTitre;Quantité;Montant\nC;9;3\n"));
    Recorder r;
    QList<int> blockStarts;
    r.onProgress = [&](TImporter *imp, impProgressEventType pet) {
        if (pet == petNewtab)
            blockStarts.append(imp->currligne);
    };
    EXPECT_EQ(r.run(c.imp), prsOk);
    EXPECT_EQ(r.records, (QStringList{"L #1: title=\"A\", amount=1", "L #2: title=\"B\", amount=2",
                                      "L #3: title=\"C\", amount=3"}));
    EXPECT_EQ(blockStarts, (QList<int>{-1, 2}));
    // Passes are counted anew for each block, so the first pass is logged once per block.
    EXPECT_EQ(r.log.count(QStringLiteral("Pass_Tab=1")), 2);
    EXPECT_TRUE(r.log.contains(QStringLiteral("--- SheetSwitch 3 -------------------------")));
    EXPECT_TRUE(r.log.contains(QStringLiteral("  SheetSwitch triggered on zone Switch")));
    // The block that ended at the switch had its headers.
    EXPECT_FALSE(r.log.contains(QStringLiteral("En-têtes non trouvés")));
    // With a switch, petNewtab and petEndTab don't come in pairs: two blocks start, but three ends
    // are reported. A handler must not rely on matching them.
    EXPECT_EQ(r.events.count(petEndTab), 3);
}

TEST(ImportRun, SheetSwitchWithTheForwardOnlyStreamEngine)
{
    // The stream can't go back: the new block is reached by reading the
    // lines before it again.
    Files files;
    Caller c;
    c.imp.AddFieldDef(c.imp.LevelNone(), QStringLiteral("marker"), iftString, nullptr);
    // Both slices start at column 1, so their second number means the same whether it is read as a
    // length or as an end: "1,4" is four characters. The acceptif pattern wants a small letter
    // first, which keeps "HEAD" and "=== " from becoming titles.
    loadFilter(c.imp, files,
               QStringLiteral("<f><filter type=\"fix\" engine=\"stream\"/><zones>"
                              "<zone name=\"Switch\" level=\"none\" type=\"sheetswitch\" col=\"1\">"
                              "<field name=\"marker\" col=\"1,3\"/>"
                              "<newrec><condition type=\"regex\" field=\"marker\" regex=\"^===\"/></newrec></zone>"
                              "<zone name=\"L\" level=\"ligne\" col=\"1\">"
                              "<field name=\"title\" col=\"1,4\" ghregex=\"^HEAD$\" acceptif=\"^[a-z]\"/>"
                              "<newrec><condition type=\"always\"/></newrec></zone></zones></f>"));
    c.imp.AddFileName(files.write(QStringLiteral("a.txt"), "HEAD\nabcd\n=== 2\nHEAD\nefgh\n"));
    Recorder r;
    EXPECT_EQ(r.run(c.imp), prsOk) << r.log.join(QLatin1Char('\n')).toStdString();
    // The second title proves that the lines before the switch were passed over on the second
    // reading: "abcd" must not come out twice.
    EXPECT_EQ(r.records, (QStringList{"L #1: title=\"abcd\"", "L #2: title=\"efgh\""}));
    EXPECT_EQ(r.log.count(QStringLiteral("Pass_Tab=1")), 2);
}

// ---------------------------------------------------------------- errors that end a run

TEST(ImportRunErrors, ConversionErrorEndsTheRunWithItsMessageNeverADialog)
{
    // Clears what earlier tests recorded, so that the empty list expected at the end speaks for
    // this test alone.
    kest::ui::Dialogs::resetScript();
    Files files;
    for (const char *readAsString : {"readasstring=\"1\"", ""}) {
        SCOPED_TRACE(readAsString);
        Caller c;
        c.imp.AddFieldDef(c.ligne, QStringLiteral("when"), iftDate, "QUAND");
        loadFilter(c.imp, files,
                   csvFilter(QStringLiteral("<zone name=\"L\" level=\"ligne\" col=\"1\">"
                                            "<field name=\"title\" col=\"1\"/><field name=\"when\" col=\"2\" %1/>"
                                            "<newrec><condition type=\"always\"/></newrec></zone>")
                                 .arg(QString::fromUtf8(readAsString))));
        const QString file = files.write(QStringLiteral("a.csv"), "a;2024-01-31\nb;2024-02-30\nc;2024-03-01\n");
        c.imp.AddFileName(file);
        Recorder r;
        // The message names the file and its line.
        const QString expected = QStringLiteral("Exception Argument incorrect pour le codage de la date, fichier=")
                                 + file + QStringLiteral(", ligne=2, champ=when, value=2024-02-30");
        // The line in the message counts from 1: the 30th of February stands on the second line
        // and is reported as ligne=2.
        EXPECT_EQ(errorOf([&] { r.run(c.imp); }), expected);
        EXPECT_TRUE(r.log.contains(expected));
        EXPECT_EQ(c.imp.status_lasterror, expected);
        // status_lasterror keeps the bare message, while status_action and the last log line add
        // the prefix. The closing status update is still sent although the run throws.
        EXPECT_EQ(c.imp.status_action, "Erreur fatale : " + expected);
        EXPECT_EQ(r.log.last(), c.imp.status_action);
        EXPECT_EQ(r.events.last(), petStatusupdate);
        EXPECT_EQ(r.records.size(), 1); // the first line's record was closed by the second line
    }
    EXPECT_TRUE(kest::ui::Dialogs::shownTexts().isEmpty());
}

// The same impossible date, but the field has a checktype and onfail="ignorerec". The error is
// logged with the usual message, only the record is given up, and the run goes on to a normal end.
TEST(ImportRunErrors, FieldWithItsOwnCheckHandlesAConversionErrorByItsFailAction)
{
    Files files;
    Caller c;
    c.imp.AddFieldDef(c.ligne, QStringLiteral("when"), iftDate, "QUAND");
    loadFilter(c.imp, files,
               csvFilter(QStringLiteral("<zone name=\"L\" level=\"ligne\" col=\"1\">"
                                        "<field name=\"title\" col=\"1\"/>"
                                        "<field name=\"when\" col=\"2\" checktype=\"regex\" checkregex=\".\" onfail=\"ignorerec\"/>"
                                        "<newrec><condition type=\"change\" field=\"when\"/></newrec></zone>")));
    const QString file = files.write(QStringLiteral("a.csv"), "a;2024-01-31\nb;2024-02-30\nc;2024-03-01\n");
    c.imp.AddFileName(file);
    Recorder r;
    EXPECT_EQ(r.run(c.imp), prsOk);
    // The record given up takes no number, so line c becomes record 2.
    EXPECT_EQ(r.records, (QStringList{"L #1: title=\"a\", when=d:2024-01-31", "L #2: title=\"c\", when=d:2024-03-01"}));
    // Line b opens a record that its impossible date abandons; line c starts clean.
    EXPECT_TRUE(r.log.contains(QStringLiteral("Exception Argument incorrect pour le codage de la date, fichier=") + file
                               + QStringLiteral(", ligne=2, champ=when, value=2024-02-30")));
}

// Here the date is needed to decide whether a new record starts. A condition that can't be worked
// out counts as false, so line b opens nothing, and the run goes on.
TEST(ImportRunErrors, FailingChangeConditionCountsAsFalse)
{
    Files files;
    Caller c;
    c.imp.AddFieldDef(c.ligne, QStringLiteral("when"), iftDate, "QUAND");
    loadFilter(c.imp, files,
               csvFilter(QStringLiteral("<zone name=\"L\" level=\"ligne\" col=\"1\">"
                                        "<field name=\"title\" col=\"1\"/>"
                                        "<field name=\"when\" col=\"2\" checktype=\"change\" onfail=\"null\"/>"
                                        "<newrec><condition type=\"change\" field=\"when\"/></newrec></zone>")));
    c.imp.AddFileName(files.write(QStringLiteral("a.csv"), "a;2024-01-31\nb;2024-02-30\nc;2024-03-01\n"));
    Recorder r;
    EXPECT_EQ(r.run(c.imp), prsOk);
    EXPECT_TRUE(r.log.contains(QStringLiteral(
        "Exception: zone L, condition field when, error Argument incorrect pour le codage de la date")));
    // Line b is no new record: its title joins the record of line a.
    EXPECT_EQ(r.records, (QStringList{"L #1: title=\"b\", when=d:2024-01-31", "L #2: title=\"c\", when=d:2024-03-01"}));
}

// A failed fatalifnot stops the whole run through its verdict, not through an exception. The
// general text goes to status_action and the detail to status_lasterror, where it is kept even
// when no log is asked for.
TEST(ImportRunErrors, FatalCheckEndsTheRunAndKeepsItsMessage)
{
    Files files;
    Caller c;
    loadFilter(c.imp, files,
               csvFilter(QStringLiteral("<zone name=\"L\" level=\"ligne\" col=\"1\">"
                                        "<field name=\"title\" col=\"1\" fatalifnot=\"^[a-z]$\" onfailmessage=\"Titre %s refusé\"/>"
                                        "<field name=\"amount\" col=\"2\"/>"
                                        "<newrec><condition type=\"always\"/></newrec></zone>")));
    c.imp.AddFileName(files.write(QStringLiteral("a.csv"), "a;1\nBAD;2\nc;3\n"));
    c.imp.AddFileName(files.write(QStringLiteral("b.csv"), "d;4\n"));
    Recorder r;
    EXPECT_EQ(r.run(c.imp, false, 0, /*withLog*/ false), prsFatalError);
    EXPECT_EQ(c.imp.status_action, "Erreur fatale");
    EXPECT_EQ(c.imp.status_lasterror, "Erreur fatale : Titre BAD refusé");
    EXPECT_EQ(r.records, QStringList{QStringLiteral("L #1: title=\"a\", amount=1")});
    EXPECT_EQ(r.events.count(petNewfile), 1);
}

TEST(ImportRunErrors, FailedOpeningOrPostingScriptDropsItsRecordAndSaysSo)
{
    FakeScripts scripts;
    // Fails for one title only. The title already has its value when this script runs, so an
    // opening script can judge the fields of the line that opened the record.
    scripts.add(QStringLiteral("open"), [](FakeScript &s) {
        return CurrentZone->FindFieldByName(QStringLiteral("title"))->Value.text() == QLatin1String("bad open")
                   ? s.fail(QStringLiteral("open failed"))
                   : true;
    });
    // Reads the same field as a script variable by its name, without going through CurrentZone.
    scripts.add(QStringLiteral("post"), [](FakeScript &s) {
        return s.variable(QStringLiteral("title")).text() == QLatin1String("bad post") ? s.fail(QStringLiteral("post failed"))
                                                                                      : true;
    });
    Files files;
    Caller c;
    loadFilter(c.imp, files,
               csvFilter(QStringLiteral("<zone name=\"L\" level=\"ligne\" col=\"1\">"
                                        "<field name=\"title\" col=\"1\"/><field name=\"amount\" col=\"2\"/>"
                                        "<newrec><condition type=\"always\"/></newrec><onpost>post</onpost><onopen>open</onopen></zone>")));
    c.imp.AddFileName(files.write(QStringLiteral("a.csv"), "a;1\nbad open;2\nbad post;3\nd;4\n"));
    Recorder r;
    EXPECT_EQ(r.run(c.imp), prsOk);
    EXPECT_EQ(r.records, (QStringList{"L #1: title=\"a\", amount=1", "L #2: title=\"d\", amount=4"}));
    EXPECT_TRUE(r.log.contains(QStringLiteral("FZD: Zone L: open failed at 1.7")));
    // Each failure leaves two log lines: the script's own error with its position, and a notice
    // naming the line, counted from 1, where the dropped record began.
    EXPECT_TRUE(r.log.contains(QStringLiteral(
        "Zone L : l'enregistrement commencé ligne 2 n'est pas transmis, le script OnOpen a échoué")));
    EXPECT_TRUE(r.log.contains(QStringLiteral("sCL: Zone L: post failed at 1.7")));
    EXPECT_TRUE(r.log.contains(QStringLiteral(
        "Zone L : l'enregistrement commencé ligne 3 n'est pas transmis, le script OnPost a échoué")));
}
