// Speed of the works list on a catalogue of a realistic size: opening the list with
// the default template, and searches by title, on 200,000 works with their copyright
// lines and codes. The default list is set beside its anchor, a bare SELECT of the
// same rows and columns fetched by the same query class, and printed with its ratio.
//
// Runs by hand against the server the PG* environment variables name, for example:
//   pg_virtualenv -t build/bench/bench_workslist [works] [keep]
// It creates (and at the end drops) its own database, built from the program's
// scripts in the build folder, and runs the window offscreen.

#include "core/DM_QuickQueries.h"
#include "core/DataModule.h"
#include "listviews/ListWorks.h"
#include "listviews/frameSmartList.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/db/PgScript.h"
#include "platform/registry/Registry.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/VerticalGrid.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace kest;

namespace {

// This database is dropped without asking at the start of a run, so the name must never be that of
// a database worth keeping.
const char *kDatabase = "kest_bench_workslist";

double seconds(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e9;
}

// Joins folder and name as they are, so the folder must end with a slash. An unreadable script
// ends the process, since a schema built without it would make the timings meaningless.
QString script(const QString &folder, const char *name)
{
    QFile f(folder + QLatin1String(name));
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(f.fileName()));
        std::exit(1);
    }
    return QString::fromUtf8(f.readAll());
}

// Runs a script of several statements (a query takes one); any failure ends the bench.
void runScript(db::PgConnection &c, const QString &text)
{
    db::PgScript runner(c);
    runner.onError = [](const db::ScriptFailure &failure) {
        std::fprintf(stderr, "script statement at line %d failed: %s\n", failure.line,
                     failure.error.what());
        std::exit(1);
    };
    runner.run(text);
}

// The schema, as the start builds a new database.
void buildSchema(db::PgConnection &c, const QString &folder)
{
    // The false argument makes both settings last for the session rather than the transaction, so
    // they still hold for the scripts run next on this same connection.
    c.exec(QStringLiteral("SELECT set_config('myvars.owner', current_user, false), "
                          "set_config('myvars.schema', 'public', false)"));
    QString empty = script(folder, "redorerer.sql");
    // Gives ownership to whoever runs the bench, as the roles named in the script may not exist on
    // this server. The multiline option applies the pattern to each line: "ALTER TABLE oeu OWNER
    // TO someone;" becomes "ALTER TABLE oeu OWNER TO CURRENT_USER;". The second group swallows the
    // semicolon, so the replacement puts it back.
    empty.replace(QRegularExpression(QStringLiteral("^(Alter .* owner to) (.*)$"),
                                     QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption),
                  QStringLiteral("\\1 CURRENT_USER;"));
    runScript(c, empty);
    // The order of the scripts counts: they are loaded before the functions called by name further
    // down.
    for (const char *s : {"zelCommonFunctions.sql", "sql-extensions.sql", "sql-functions.sql", "upgradedb.sql"})
        runScript(c, script(folder, s));
    // Adds a row only when config is empty, so the table has at least one row before upgradedb()
    // is called.
    c.exec(QStringLiteral("INSERT INTO config (lastversiondbupdate) SELECT 'x' WHERE NOT EXISTS (SELECT 1 FROM config)"));
    runScript(c, script(folder, "zelaudittrail.sql"));
    c.exec(QStringLiteral("SELECT addaudittrailsupport()"));
    c.exec(QStringLiteral("SELECT upgradedb()"));
    for (const char *s : {"upgradedb-annuaire.sql"})
        runScript(c, script(folder, s));
    c.exec(QStringLiteral("SELECT upgradedb_annuaire()"));
    for (const char *s : {"sql-functions2.sql", "populate-tables.sql"})
        runScript(c, script(folder, s));
}

// Works with titles made of common words (accents included), two or three copyright
// lines each over 5,000 rights holders, an ISWC for every work and an ISRC for half.
void seed(db::PgConnection &c, int works)
{
    c.exec(QStringLiteral(
        "INSERT INTO ad (idad, nom, shortname) SELECT g, 'AYANT DROIT ' || g, 'AD' || g "
        "FROM generate_series(1, 5000) g"));
    // The title takes its three words from the base-20 digits of g and ends with g itself, which
    // keeps it unique: 62 gives words 3, 4 and 1, "Amour soleil nuit 62". Every fiftieth work gets
    // workstatus 1 and the others NULL, so the default list and the every-status list can return
    // different counts.
    c.exec(QStringLiteral(
        "WITH w(a) AS (SELECT ARRAY['nuit','été','amour','soleil','mer','cœur','rêve','ville','pluie','étoile',"
        "'chanson','danse','vent','hiver','printemps','lumière','ombre','route','temps','fleur']) "
        "INSERT INTO oeu (idoeu, titrelong, interprete, cocv, cotage, created, workstatus) "
        "SELECT g, initcap(a[1 + g % 20]) || ' ' || a[1 + (g / 20) % 20] || ' ' || a[1 + (g / 400) % 20] || ' ' || g, "
        "'Interprète ' || (g % 3000), lpad(g::text, 9, '0'), 'C' || g, "
        "timestamp '2015-01-01' + (g % 3650) * interval '1 day', CASE WHEN g % 50 = 0 THEN 1 END "
        "FROM generate_series(1, %1) g, w").arg(works));
    // Each work has an A and a C line; two works in three add an E line, which brings perfowned to
    // 100 (33.33 + 33.33 + 33.34). 200,000 works give 533,334 lines. The E lines use only the
    // first 500 holders, so those have many more works each. A single arg() fills every %1.
    c.exec(QStringLiteral(
        "INSERT INTO copyrightad (idoeu, idad, role, perfowned, mechowned) "
        "SELECT g, 1 + (g * 7) % 5000, 'A', 33.33, 0 FROM generate_series(1, %1) g "
        "UNION ALL SELECT g, 1 + (g * 13) % 5000, 'C', 33.33, 0 FROM generate_series(1, %1) g "
        "UNION ALL SELECT g, 1 + (g * 17) % 500, 'E', 33.34, 100 FROM generate_series(1, %1) g WHERE g % 3 <> 0")
               .arg(works));
    c.exec(QStringLiteral(
        "INSERT INTO codesoeuvres (idoeu, codetype, code) "
        "SELECT g, 'ISWC', 'T-' || lpad(g::text, 9, '0') || '-1' FROM generate_series(1, %1) g "
        "UNION ALL SELECT g, 'ISRC', 'FR-Z03-' || lpad(g::text, 7, '0') FROM generate_series(1, %1) g WHERE g % 2 = 0")
               .arg(works));
    // The series steps by 10, so works 1, 11, 21 and so on get a subtitle: 20,000 of 200,000.
    c.exec(QStringLiteral("INSERT INTO subtitles (idoeu, title) SELECT g, 'Version ' || g FROM generate_series(1, %1, 10) g")
               .arg(works));
    // The rows above were inserted with explicit ids, which does not advance a sequence.
    c.exec(QStringLiteral("SELECT fixsequence('oeu'), fixsequence('ad')"));
    // Gives the planner statistics on the new rows, without which it could pick poor plans for the
    // timed searches. VACUUM cannot run inside a transaction block, so none may be open on this
    // connection.
    c.exec(QStringLiteral("VACUUM ANALYZE"));
}

// The timings of one scenario, one entry per round in each vector. The three vectors are filled
// together by openList, so the same index means the same round.
struct Timing {
    std::vector<double> runs;   ///< the whole: window, search, first paint
    std::vector<double> window; ///< building the window
    std::vector<double> search; ///< building, running and fetching the statement
    // Takes a copy, so sorting leaves the rounds in their order. Five runs give the third
    // smallest; an even count gives the upper of the two middle values, and an empty vector gives
    // 0.
    static double median(std::vector<double> v)
    {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }
    double median() const { return median(runs); }
    // Each median is taken on its own, so the two need not come from the same round. They also
    // leave out the first paint and so do not add up to the whole.
    QByteArray parts() const
    {
        return QStringLiteral("(window %1 s, statement %2 s)")
            .arg(median(window), 0, 'f', 3)
            .arg(median(search), 0, 'f', 3)
            .toUtf8();
    }
};

} // namespace

int main(int argc, char **argv)
{
    // Must come before the QApplication, which picks its platform plugin when constructed. A value
    // already set is kept, so the windows can be shown on a real screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ui::Dialogs::enableScripting();
    // Registry storage goes to a temporary folder, which keeps the settings of the person running
    // the bench out of the results and unchanged by them.
    QTemporaryDir registry;
    registry::setStorageFolder(registry.path());
    const int works = argc > 1 ? QByteArray(argv[1]).toInt() : 200000;
    // The program sits one level below the scripts (build/bench against build). The final slash is
    // needed by script(), which only appends the name.
    const QString folder = QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/..")).absolutePath() + '/';

    // A connection of its own, as PostgreSQL cannot drop the database a session is connected to.
    // It stays open to the end for the final drop.
    db::PgConnection server;
    server.connect();
    // Clears what an interrupted run left behind; FORCE ends sessions still attached to it, which
    // would otherwise block the drop.
    server.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(QLatin1String(kDatabase)));
    // Only template0 accepts an encoding and locale that differ from the template's. The C locale
    // makes sorting and comparison go by bytes, so results do not vary with the server's default
    // locale.
    server.exec(QStringLiteral("CREATE DATABASE %1 TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C'")
                    .arg(QLatin1String(kDatabase)));
    std::printf("server %s, %d works\n", qPrintable(server.serverVersion()), works);

    {
        core::DM = new core::TDM;
        db::PgConnectionSettings s;
        s.database = QLatin1String(kDatabase);
        core::DM->PgConnection1->setSettings(s);
        // Cleared before connect() so that no handler runs on a database that has no tables yet.
        core::DM->PgConnection1->afterConnect = nullptr;
        core::DM->PgConnection1->connect();
        db::PgConnection &c = *core::DM->PgConnection1;
        QElapsedTimer t;
        t.start();
        buildSchema(c, folder);
        std::printf("schema built in %.2f s\n", seconds(t));
        t.restart();
        seed(c, works);
        // The result is a temporary that lives until the end of the full expression, long enough
        // for fromUtf8 to copy the text PQgetvalue points to.
        auto count = [&c](const char *table) {
            return QString::fromUtf8(
                PQgetvalue(c.exec(QStringLiteral("SELECT count(*) FROM ") + QLatin1String(table)).get(), 0, 0));
        };
        std::printf("seeded in %.2f s: %s works, %s copyright lines, %s codes\n", seconds(t), qPrintable(count("oeu")),
                    qPrintable(count("copyrightad")), qPrintable(count("codesoeuvres")));
        core::RegistryPrefix = QStringLiteral("Software\\Zel\\DiDedi");
        // The default connection and the quick queries are set up before the first list window is
        // created below.
        listviews::DefaultConnection = &c;
        core::CreateDMQ(&c);

        // Times one opening of the list with a single running clock and stores differences. If the
        // window is ready at 0.2 s, the search done at 0.5 s and the paint at 0.6 s, it records
        // window 0.2, search 0.3 and runs 0.6. The criteria count as window time; deleting the
        // list is not timed.
        auto openList = [&](Timing &timing, const std::function<void(listviews::TFListWorks &)> &criteria,
                            int *rows = nullptr) {
            QElapsedTimer w;
            w.start();
            auto *list = new listviews::TFListWorks;
            list->resize(1400, 800);
            criteria(*list);
            const double created = seconds(w);
            list->bSearchClick();
            const double searched = seconds(w);
            list->show();
            // show() only queues the painting; handling the pending events here brings the first
            // paint into the measured time.
            QCoreApplication::processEvents();
            timing.runs.push_back(seconds(w));
            timing.window.push_back(created);
            timing.search.push_back(searched - created);
            if (rows)
                *rows = list->frmSmartList1->qList->recordCount();
            delete list;
        };

        // The anchor: the rows and columns of the default list as one bare SELECT,
        // opened and fetched by the same query class, without any window.
        QString bareSql;
        {
            // Runs one untimed search just to get the statement the list builds, so the anchor
            // follows the default template when its columns change.
            auto *list = new listviews::TFListWorks;
            list->bSearchClick();
            const QString sql = list->frmSmartList1->qList->sql();
            const QStringList l = sql.split(QStringLiteral("\r\n"));
            // Both markers are matched as whole lines, the space after SELECT included, so this
            // depends on the exact layout of the generated statement. The line after SELECT is
            // taken as the column list.
            const int select = int(l.indexOf(QStringLiteral("SELECT ")));
            const int from = int(l.indexOf(QStringLiteral("FROM oeu o")));
            QStringList rest;
            // Keeps every line after FROM, conditions included, except the join on myselect, so
            // the anchor filters as the list does without that join.
            for (int i = from + 1; i < l.size(); ++i)
                if (!l[i].startsWith(QLatin1String("JOIN myselect")))
                    rest << l[i];
            bareSql = QStringLiteral("SELECT ") + l[select + 1] + QStringLiteral(" FROM oeu o ") + rest.join(QLatin1Char(' '));
            std::printf("list statement:\n%s\n", qPrintable(QString(sql).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))));
            delete list;
        }
        std::printf("anchor: %s\n", qPrintable(bareSql));
        auto bare = [&](std::vector<double> &runs) {
            QElapsedTimer w;
            w.start();
            db::PgQuery q(&c);
            q.setSql(bareSql);
            // The copied statement still holds this parameter, so it needs a value before the
            // query opens.
            q.bind(QStringLiteral("hl1idgr"), -1);
            q.open();
            runs.push_back(seconds(w));
            return q.recordCount();
        };
        // Rounds start once the seeding has settled (hint bits set, caches warm).
        for (int i = 0; i < 2; ++i) {
            // These timings are thrown away with the vector and never reach the medians.
            std::vector<double> warm;
            bare(warm);
        }

        const int rounds = 5;
        std::vector<double> anchor;
        int rowsAnchor = 0;
        Timing open, heavy, begins, contains, fulltext, statusAll;
        int rowsOpen = 0, rowsHeavy = 0, rowsBegins = 0, rowsContains = 0, rowsFull = 0, rowsAll = 0;
        for (int i = 0; i < rounds; ++i) {
            // Sides alternate: the anchor first in even rounds, the list first in odd ones.
            if (i % 2 == 0)
                rowsAnchor = bare(anchor);
            openList(open, [](listviews::TFListWorks &) {}, &rowsOpen);
            if (i % 2 == 1)
                rowsAnchor = bare(anchor);
            openList(statusAll, [](listviews::TFListWorks &l) { l.vgFilters->setValue("ESearchByStatus", 2); },
                     &rowsAll);
            openList(begins, [](listviews::TFListWorks &l) { l.vgFilters->setValue("ESearchTitle", "etoile"); },
                     &rowsBegins);
            // Typed without accents, while the seeded titles hold "été".
            openList(contains, [](listviews::TFListWorks &l) { l.vgFilters->setValue("ESearchTitle", "*nuit*ete"); },
                     &rowsContains);
            openList(fulltext,
                     [](listviews::TFListWorks &l) {
                         l.vgFilters->setValue("ESearchTitle", "soleil pluie");
                         // This click belongs to the criteria, so its cost is counted as window
                         // time; openList then runs its own search as for the other scenarios.
                         l.lgSearchButton0Click();
                     },
                     &rowsFull);
        }
        // A heavier template: the names of the rights holders and the code flags.
        c.exec(QStringLiteral("INSERT INTO listtemplates (name, maintable, virtualtablename) VALUES ('heavy','oeu','oeu')"));
        // The subquery finds the new template by its name, which must therefore be unique in
        // listtemplates. unnest makes one ltfields row per field name, seven in all.
        c.exec(QStringLiteral(
            "INSERT INTO ltfields (idlisttemplate, fieldname) SELECT (SELECT idlisttemplate FROM listtemplates "
            "WHERE name='heavy'), f FROM unnest(ARRAY['idoeu','titrelong','actorsnames','authorsnames',"
            "'publishernames','hasisrc','iswc']) f"));
        // Runs after the other rounds because the template has only just been added; it has no
        // anchor beside it, so no ratio is printed.
        for (int i = 0; i < rounds; ++i)
            openList(heavy, [](listviews::TFListWorks &l) { l.Template = QStringLiteral("heavy"); }, &rowsHeavy);

        std::printf("medians of %d runs\n", rounds);
        std::printf("anchor: bare SELECT of the same rows    %7d rows  %.3f s\n", rowsAnchor, Timing::median(anchor));
        // The ratio sets the whole opening, window and paint included, against the bare query: 0.9
        // s over an anchor of 0.6 s prints 1.50.
        std::printf("open, default template (active works)  %7d rows  %.3f s %s  ratio %.2f\n", rowsOpen, open.median(),
                    open.parts().constData(), open.median() / Timing::median(anchor));
        std::printf("open, default template (every status)  %7d rows  %.3f s %s\n", rowsAll, statusAll.median(), statusAll.parts().constData());
        std::printf("title begins with \"etoile\"             %7d rows  %.3f s %s\n", rowsBegins, begins.median(), begins.parts().constData());
        std::printf("title contains \"*nuit*ete\"             %7d rows  %.3f s %s\n", rowsContains, contains.median(), contains.parts().constData());
        std::printf("full text \"soleil pluie\"               %7d rows  %.3f s %s\n", rowsFull, fulltext.median(), fulltext.parts().constData());
        std::printf("open, names and flags template         %7d rows  %.3f s %s\n", rowsHeavy, heavy.median(), heavy.parts().constData());
        // The quick queries were created on the data module's connection, so they go first. The
        // block ends before the final drop, once the bench is done with its own database.
        delete core::DMQ;
        delete core::DM;
        core::DM = nullptr;
    }
    // Any second argument other than "keep" still drops the database. A kept one lasts only until
    // the next run, which starts by dropping it.
    if (argc <= 2 || QByteArray(argv[2]) != "keep")
        server.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(QLatin1String(kDatabase)));
    return 0;
}
