// Throughput of a whole import run (run by hand):
//   build/bench/bench_importrun [lines] [engine] [log|nolog] [noscript]
// writes a delimited royalty statement of `lines` data lines (1,000,000 by
// default) under one header line in a temporary folder, then runs it through
// a filter of twelve fields found by their headers, two helpers and a posting
// script, records handed to a callback that only counts them. `engine` is
// "memorymap" (default) or "fileread"; `log` ("log") adds a log callback that
// drops every line, as the import windows' detail filter does, so that the
// cost of building the log texts shows; "noscript" leaves the posting script
// out, to tell its share. Prints lines per second and the peak
// resident memory, before the run (file written, filter loaded) and after.
//
// With "write" as fifth argument (under pg_virtualenv -t), each record is also
// written through PgLoader into the program's `rights` table of a scratch
// database (15 of the rights import's columns; the audit trail skipped, as a
// bulk import skips it), beside the anchor: psql's \copy of the same rows.
// The two sides alternate over [rounds] rounds (5 by default), each on an
// emptied table, and the medians are compared.
//
// With "rights" as fifth argument (under pg_virtualenv -t), the statement goes
// the royalty import's whole way instead: a filter of twelve fields of the
// rights catalogue with one helper, RunRightsImport (engine, lines sent to
// tmpdd as they are read, share and totals) then CommitRightsImport (one
// import row, the lines copied from tmpdd into rights block by block), timed
// end to end beside psql's \copy of the same rows into rights; [rounds]
// rounds (3 by default, sides alternated), medians compared. It judges the
// import's goals: at least 0.8 of the speed of the COPY, at most 100 MB
// resident for the whole process.

#include "importengine/zelImporter.h"
#include "importengine/zelImporterScriptFunctions.h"
#include "importing/RightsImport.h"
#include "platform/db/PgLoader.h"

#include "BenchSchema.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace kest::importengine;

namespace {

long peakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void writeStatement(const QString &path, int lines)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    QByteArray chunk;
    chunk.reserve(1 << 20);
    chunk += "Titre;Interprète;ISWC;Code oeuvre;Territoire;Période;Support;Quantité;Taux;Montant brut;"
             "Montant net;Devise\r\n";
    static const char *const territories[] = {"FR", "BE", "CH", "CA", "LU"};
    for (int i = 1; i <= lines; ++i) {
        chunk += "\"Chanson numéro " + QByteArray::number(i) + "\";Interprète " + QByteArray::number(i % 977)
                 + ";T-" + QByteArray::number(100000000 + i) + "-1;W" + QByteArray::number(i % 50000) + ";"
                 + territories[i % 5] + ";2024T" + QByteArray::number(1 + i % 4) + ";CD;"
                 + QByteArray::number(i % 90) + ";" + QByteArray::number(i % 10) + ",5;"
                 + QByteArray::number(i % 1000) + "," + QByteArray::number(i % 100) + ";"
                 + (i % 7 == 0 ? QByteArray() : QByteArray::number(i % 800) + ",25") + ";EUR\r\n";
        if (chunk.size() > (1 << 20) - 512) {
            f.write(chunk);
            chunk.clear();
        }
    }
    f.write(chunk);
}

QByteArray filterText(const QByteArray &engine, bool withScript)
{
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<f>\n"
           "<lookups><lookup name=\"pays\" valuetype=\"string\">"
           "<entry key=\"FR\" value=\"France\"/><entry key=\"BE\" value=\"Belgique\"/>"
           "<entry key=\"CH\" value=\"Suisse\"/><entry key=\"CA\" value=\"Canada\"/></lookup></lookups>\n"
           "<filter type=\"csv\" delim=\";\" engine=\"") + engine + "\"/>\n"
           "<zones><zone name=\"Ligne\" level=\"ligne\" col=\"auto\" ghregex=\"^Titre$\">\n"
           "  <field name=\"title\" col=\"auto\" ghregex=\"^Titre$\"/>\n"
           "  <field name=\"artist\" col=\"auto\" ghregex=\"^Interpr\"/>\n"
           "  <field name=\"iswc\" col=\"auto\" ghregex=\"^ISWC$\">\n"
           "    <helper type=\"regex\" when=\"afterread\" find=\"[^0-9T]\" replace=\"\"/></field>\n"
           "  <field name=\"workcode\" col=\"auto\" ghregex=\"^Code\"/>\n"
           "  <field name=\"territory\" col=\"auto\" ghregex=\"^Territoire$\">\n"
           "    <helper type=\"lookup\" when=\"afterread\" lookup=\"pays\" keep=\"1\"/></field>\n"
           "  <field name=\"period\" col=\"auto\" ghregex=\"^P.riode$\"/>\n"
           "  <field name=\"medium\" col=\"auto\" ghregex=\"^Support$\"/>\n"
           "  <field name=\"qty\" col=\"auto\" ghregex=\"^Quantit\"/>\n"
           "  <field name=\"rate\" col=\"auto\" ghregex=\"^Taux$\"/>\n"
           "  <field name=\"gross\" col=\"auto\" ghregex=\"^Montant brut$\"/>\n"
           "  <field name=\"net\" col=\"auto\" ghregex=\"^Montant net$\"/>\n"
           "  <field name=\"currency\" col=\"auto\" ghregex=\"^Devise$\"/>\n"
           "  <newrec><condition type=\"always\"/></newrec>\n"
           + (withScript ? QByteArray("  <onpost>begin if net = 0 then net := gross * rate / 100; "
                                      "if qty = 0 then qty := 1; end</onpost>\n")
                         : QByteArray())
           + "</zone></zones></f>\n";
}

// The same statement through the rights catalogue: twelve fields, one helper.
QByteArray rightsFilterText(const QByteArray &engine)
{
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<f>\n"
                      "<filter type=\"csv\" delim=\";\" engine=\"") + engine + "\"/>\n"
           "<zones><zone name=\"Ligne\" level=\"droits\" col=\"auto\" ghregex=\"^Titre$\">\n"
           "  <field name=\"title\" col=\"auto\" ghregex=\"^Titre$\"/>\n"
           "  <field name=\"authors\" col=\"auto\" ghregex=\"^Interpr\"/>\n"
           "  <field name=\"SACEM_iswc\" col=\"auto\" ghregex=\"^ISWC$\">\n"
           "    <helper type=\"regex\" when=\"afterread\" find=\"[^0-9T]\" replace=\"\"/></field>\n"
           "  <field name=\"code\" col=\"auto\" ghregex=\"^Code\" keytype=\"unique\" codetype=\"internal\"/>\n"
           "  <field name=\"country_text\" col=\"auto\" ghregex=\"^Territoire$\"/>\n"
           "  <field name=\"SACEM_periode\" col=\"auto\" ghregex=\"^P.riode$\"/>\n"
           "  <field name=\"usage\" col=\"auto\" ghregex=\"^Support$\"/>\n"
           "  <field name=\"qty\" col=\"auto\" ghregex=\"^Quantit\"/>\n"
           "  <field name=\"sharepaid\" col=\"auto\" ghregex=\"^Taux$\"/>\n"
           "  <field name=\"amountcollected\" col=\"auto\" ghregex=\"^Montant brut$\"/>\n"
           "  <field name=\"amountpaid\" col=\"auto\" ghregex=\"^Montant net$\"/>\n"
           "  <field name=\"currency\" col=\"auto\" ghregex=\"^Devise$\"/>\n"
           "  <newrec><condition type=\"always\"/></newrec>\n"
           "</zone></zones></f>\n";
}

const QStringList RightsColumns = {"idimport", "linenumber", "recordtitle", "notes", "code", "codetype",
                                   "code2", "country_text", "recordref", "label", "qty", "sharepaid",
                                   "amountgenerated", "amountpaid", "currency"};

QVariant asVariant(const ImpVariant &v, bool number)
{
    if (v.isNull() || v.isEmpty())
        return {};
    if (number)
        return v.isNumeric() ? QVariant(v.toDouble()) : QVariant();
    return v.text();
}

// The record of the zone as the rights import writes it.
QVariantList rightsRow(TImpZone *zone, qint64 line)
{
    auto text = [zone](const char *name) {
        const TImpZoneField *f = zone->FindFieldByName(QString::fromLatin1(name));
        return f ? asVariant(f->Value, false) : QVariant();
    };
    auto number = [zone](const char *name) {
        const TImpZoneField *f = zone->FindFieldByName(QString::fromLatin1(name));
        return f ? asVariant(f->Value, true) : QVariant();
    };
    const QVariant qty = number("qty");
    return {1, line, text("title"), text("artist"), text("iswc"), QStringLiteral("ISWC"), text("workcode"),
            text("territory"), text("period"), text("medium"), qty.isNull() ? QVariant() : QVariant(int(qty.toDouble())),
            number("rate"), number("gross"), number("net"), text("currency")};
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double psqlCopy(const char *database, const QString &columns, const QString &file)
{
    QElapsedTimer t;
    t.start();
    QProcess psql;
    psql.start(QStringLiteral("psql"),
               {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-d"), QLatin1String(database),
                QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-c"),
                QStringLiteral("SELECT set_config('myvars.skipaudit','TRUE',false)"), QStringLiteral("-c"),
                QStringLiteral("\\copy rights (%1) FROM '%2'").arg(columns, file)});
    psql.waitForFinished(-1);
    if (psql.exitCode() != 0) {
        std::fprintf(stderr, "psql failed: %s\n", psql.readAllStandardError().constData());
        std::exit(1);
    }
    return t.elapsed() / 1000.0;
}

// The import's goals.
constexpr double SpeedGoal = 0.8;
constexpr int MemoryGoalMB = 100;

// The royalty import end to end against psql's \copy of the rows it stores.
int rightsImportRounds(kest::db::PgConnection &db, QTemporaryDir &dir, const QString &data, const QByteArray &engine,
                       int lines, int rounds, const char *database)
{
    const QString filter = dir.filePath(QStringLiteral("rights.lekestrightsfilter"));
    {
        QFile f(filter);
        f.open(QIODevice::WriteOnly);
        f.write(rightsFilterText(engine));
    }
    int idThirdParty = 0;
    try {
        idThirdParty = QByteArray(PQgetvalue(
            db.exec(QStringLiteral("INSERT INTO thirdparty (nom) VALUES ('Bench') RETURNING idthirdparty")).get(), 0, 0))
                           .toInt();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "seeding the supplier failed: %s\n", e.what());
        std::exit(1);
    }
    auto empty = [&] {
        db.exec(QStringLiteral("TRUNCATE rights, imports"));
        db.exec(QStringLiteral("CHECKPOINT"));
    };
    const QString copyFile = dir.filePath(QStringLiteral("rights-import.copy"));
    QString anchorColumns;
    long peak = 0;
    std::vector<double> runTimes, commitTimes;
    auto viaImport = [&] {
        empty();
        QElapsedTimer t;
        t.start();
        kest::importing::TRightsImport imp(db);
        imp.Choices.filterName = QStringLiteral("Bench");
        imp.Choices.filterFileName = filter;
        imp.Choices.files = {data};
        imp.Choices.idThirdParty = idThirdParty;
        imp.Choices.supplierName = QStringLiteral("Bench");
        const auto outcome = imp.RunRightsImport();
        const double run = t.elapsed() / 1000.0;
        if (outcome != kest::importing::RightsRunOutcome::Completed || !imp.CommitRightsImport()) {
            std::fprintf(stderr, "rights import failed: %s\n", qPrintable(imp.LastMessage));
            std::exit(1);
        }
        const double seconds = t.elapsed() / 1000.0;
        runTimes.push_back(run);
        commitTimes.push_back(seconds - run);
        peak = std::max(peak, peakKilobytes());
        if (anchorColumns.isEmpty()) {
            // The anchor copies the columns the import filled, nothing more.
            QStringList used;
            for (int c : imp.vtDroits.usedColumns()) {
                const QString name = imp.vtDroits.fieldDefs().at(c).name;
                if (imp.vtDroits.committedColumns().contains(name))
                    used << name;
            }
            used << QStringLiteral("idimport");
            anchorColumns = used.join(QStringLiteral(", "));
            QProcess psql;
            psql.start(QStringLiteral("psql"),
                       {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-d"), QLatin1String(database),
                        QStringLiteral("-c"),
                        QStringLiteral("\\copy (SELECT %1 FROM rights ORDER BY idright) TO '%2'").arg(anchorColumns, copyFile)});
            psql.waitForFinished(-1);
            if (psql.exitStatus() != QProcess::NormalExit || psql.exitCode() != 0) {
                std::fprintf(stderr, "writing the anchor's rows failed: %s\n", psql.readAllStandardError().constData());
                std::exit(1);
            }
        }
        const QByteArray stored = PQgetvalue(db.exec(QStringLiteral("SELECT count(*) FROM rights")).get(), 0, 0);
        if (stored.toLongLong() != lines) {
            std::fprintf(stderr, "the import stored %s lines of %d\n", stored.constData(), lines);
            std::exit(1);
        }
        return seconds;
    };
    std::vector<double> importTimes, psqlTimes;
    importTimes.push_back(viaImport()); // also writes the anchor's file
    psqlTimes.push_back((empty(), psqlCopy(database, anchorColumns, copyFile)));
    for (int r = 1; r < rounds; ++r) {
        if (r % 2 == 1) {
            psqlTimes.push_back((empty(), psqlCopy(database, anchorColumns, copyFile)));
            importTimes.push_back(viaImport());
        } else {
            importTimes.push_back(viaImport());
            psqlTimes.push_back((empty(), psqlCopy(database, anchorColumns, copyFile)));
        }
    }
    const double anchor = median(psqlTimes);
    const double whole = median(importTimes);
    std::printf("royalty import into rights (RunRightsImport + CommitRightsImport), medians of %d rounds:\n", rounds);
    std::printf("  columns filled: %s\n", qPrintable(anchorColumns));
    std::printf("  psql \\copy of the same rows (anchor)  %7.2f s  %9.0f lines/s\n", anchor, lines / anchor);
    std::printf("  whole import, end to end             %7.2f s  %9.0f lines/s  speed %.2f of COPY\n", whole,
                lines / whole, anchor / whole);
    std::printf("    of which the run (reading, lines into tmpdd, totals) %6.2f s, the commit %6.2f s (medians)\n",
                median(runTimes), median(commitTimes));
    std::printf("  peak resident %.1f MB\n", peak / 1024.0);
    std::printf("  goal speed >= %.2f of COPY: %s\n", SpeedGoal, anchor / whole >= SpeedGoal ? "met" : "NOT met");
    std::printf("  goal peak resident <= %d MB: %s\n", MemoryGoalMB, peak / 1024.0 <= MemoryGoalMB ? "met" : "NOT met");
    db.close();
    kest::db::PgConnection server;
    server.connect();
    server.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(QLatin1String(database)));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int lines = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const QByteArray engine = argc > 2 ? QByteArray(argv[2]) : QByteArray("memorymap");
    const bool withLog = argc > 3 && QByteArray(argv[3]) == "log";
    const bool withScript = !(argc > 4 && QByteArray(argv[4]) == "noscript");

    InstallPascalScripts();
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("statement.csv"));
    const QString filter = dir.filePath(QStringLiteral("statement.lekestrightsfilter"));
    writeStatement(data, lines);
    {
        QFile f(filter);
        f.open(QIODevice::WriteOnly);
        f.write(filterText(engine, withScript));
    }

    // An importer runs once: every run gets its own, set up the same way.
    auto prepare = [&](TImporter &imp) {
        TImpLevel *ligne = imp.AddLevel(nullptr, QStringLiteral("ligne"));
        const struct {
            const char *name;
            impFieldType type;
        } fields[] = {
            {"title", iftString},   {"artist", iftString}, {"iswc", iftString},    {"workcode", iftString},
            {"territory", iftString}, {"period", iftString}, {"medium", iftString}, {"qty", iftInteger},
            {"rate", iftFloat},     {"gross", iftFloat},   {"net", iftFloat},      {"currency", iftString},
        };
        for (const auto &f : fields)
            imp.AddFieldDef(ligne, QString::fromLatin1(f.name), f.type, QString::fromLatin1(f.name).toUpper());
        imp.LoadFilter(filter);
        imp.AddFileName(data);
    };
    TImporter imp;
    prepare(imp);

    const long before = peakKilobytes();
    qint64 records = 0;
    qint64 logLines = 0;
    QElapsedTimer timer;
    timer.start();
    const impProcessResultStatus result = imp.DoImport(
        false, 0,
        withLog ? TImporterLogCallback([&](TImporter *, const QString &, bool, int) { ++logLines; })
                : TImporterLogCallback(),
        {},
        [&](TImporter *, TImpZone *) { ++records; });
    const double seconds = timer.elapsed() / 1000.0;
    const long after = peakKilobytes();

    std::printf("engine %s%s: %d lines, %lld records, result %d (%s)\n", engine.constData(),
                withLog ? " with log" : "", lines, static_cast<long long>(records), int(result),
                qPrintable(imp.status_action));
    std::printf("  %.2f s, %.0f lines/s, %lld log lines\n", seconds, lines / seconds,
                static_cast<long long>(logLines));
    std::printf("  file %.1f MB; peak resident %.1f MB before the run, %.1f MB after\n",
                QFile(data).size() / 1048576.0, before / 1024.0, after / 1024.0);
    if (result != prsOk)
        return 1;
    const QByteArray mode = argc > 5 ? QByteArray(argv[5]) : QByteArray();
    if (mode != "write" && mode != "rights")
        return 0;
    const int rounds = argc > 6 ? std::atoi(argv[6]) : (mode == "rights" ? 3 : 5);

    // The database write: a scratch database with the program's schema.
    const char *database = "kest_bench_importrun";
    kest::db::PgConnection server;
    server.connect();
    server.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(QLatin1String(database)));
    server.exec(QStringLiteral("CREATE DATABASE %1 TEMPLATE template0 ENCODING 'UTF8'").arg(QLatin1String(database)));
    kest::db::PgConnection db;
    kest::db::PgConnectionSettings settings;
    settings.database = QLatin1String(database);
    db.setSettings(settings);
    db.connect();
    kest::bench::buildSchema(db);
    if (mode == "rights")
        return rightsImportRounds(db, dir, data, engine, lines, rounds, database);
    db.exec(QStringLiteral("SELECT set_config('myvars.skipaudit','TRUE',false)"));
    db.exec(QStringLiteral("INSERT INTO imports (idimport) VALUES (1)"));

    // The same rows as a COPY file, for the anchor.
    const QString copyFile = dir.filePath(QStringLiteral("rights.copy"));
    {
        QFile out(copyFile);
        out.open(QIODevice::WriteOnly);
        QByteArray buffer;
        qint64 line = 0;
        TImporter once;
        prepare(once);
        once.DoImport(false, 0, {}, {}, [&](TImporter *, TImpZone *zone) {
            const QVariantList row = rightsRow(zone, ++line);
            for (qsizetype c = 0; c < row.size(); ++c) {
                if (c)
                    buffer += '\t';
                buffer += kest::db::PgLoader::encodeValue(row[c]);
            }
            buffer += '\n';
            if (buffer.size() > (1 << 20)) {
                out.write(buffer);
                buffer.clear();
            }
        });
        out.write(buffer);
    }
    auto empty = [&] {
        db.exec(QStringLiteral("TRUNCATE rights"));
        db.exec(QStringLiteral("CHECKPOINT"));
    };
    auto viaPsql = [&] {
        empty();
        QElapsedTimer t;
        t.start();
        QProcess psql;
        psql.start(QStringLiteral("psql"),
                   {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-d"), QLatin1String(database),
                    QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-c"),
                    QStringLiteral("SELECT set_config('myvars.skipaudit','TRUE',false)"), QStringLiteral("-c"),
                    QStringLiteral("\\copy rights (%1) FROM '%2'").arg(RightsColumns.join(QStringLiteral(", ")), copyFile)});
        psql.waitForFinished(-1);
        if (psql.exitCode() != 0) {
            std::fprintf(stderr, "psql failed: %s\n", psql.readAllStandardError().constData());
            std::exit(1);
        }
        return t.elapsed() / 1000.0;
    };
    // The whole import: the engine reads the statement, each record goes to the loader.
    auto viaImport = [&] {
        empty();
        QElapsedTimer t;
        t.start();
        kest::db::PgLoader loader(db, QStringLiteral("rights"), RightsColumns);
        loader.begin();
        qint64 line = 0;
        TImporter run;
        prepare(run);
        const impProcessResultStatus r = run.DoImport(false, 0, {}, {}, [&](TImporter *, TImpZone *zone) {
            loader.addRow(rightsRow(zone, ++line));
        });
        const qint64 loaded = loader.finish();
        if (r != prsOk || loaded != records) {
            std::fprintf(stderr, "import wrote %lld rows of %lld\n", static_cast<long long>(loaded),
                         static_cast<long long>(records));
            std::exit(1);
        }
        return t.elapsed() / 1000.0;
    };
    std::vector<double> psqlTimes, importTimes;
    for (int r = 0; r < rounds; ++r) {
        // psql first in even rounds, the import first in odd ones.
        if (r % 2 == 0) {
            psqlTimes.push_back(viaPsql());
            importTimes.push_back(viaImport());
        } else {
            importTimes.push_back(viaImport());
            psqlTimes.push_back(viaPsql());
        }
    }
    const double anchor = median(psqlTimes);
    const double whole = median(importTimes);
    std::printf("database write into rights, medians of %d rounds:\n", rounds);
    std::printf("  psql \\copy of the same rows (anchor)  %7.2f s  %9.0f rows/s\n", anchor, records / anchor);
    std::printf("  import with PgLoader (end to end)     %7.2f s  %9.0f rows/s  speed %.2f of COPY\n", whole,
                records / whole, anchor / whole);
    db.close();
    server.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(QLatin1String(database)));
    return 0;
}
