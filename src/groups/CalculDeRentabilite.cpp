/*
 * Computes what a selection of works brings in, what is paid back on it and what is left, and
 * gives the result as a printed report or a spreadsheet. The selection is an SQL text set as a
 * macro on qRentNew; calculeOeuvres runs the server's calculation for it on a private session, in
 * a worker thread, and then points both queries at that session's temporary tables. BuildReport
 * lays the report out once, and PrepareReport opens the works query and switches the optional
 * bands before a preview. The detail query is reopened for one work at a time while the report is
 * laid out. Until calculeOeuvres has run, both queries read the published result tables.
 */
#include "groups/CalculDeRentabilite.h"

#include "core/DataModule.h"
#include "core/DelphiFormat.h"
#include "core/zelPgConnect.h"
#include "l10n/LanguageManager.h"
#include "platform/db/DbError.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/report/ReportPreview.h"
#include "platform/sheet/WorkbookWriter.h"
#include "platform/ui/AlertWindow.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/WaitCursor.h"

#include <QDateTime>
#include <QEventLoop>
#include <QPointer>
#include <QProgressDialog>
#include <QThread>

#include <atomic>
#include <exception>
#include <functional>

namespace kest::groups {

using namespace kest::report;

namespace {

const QString Form = QStringLiteral("TFCalculDeRentabilite");

QString ft(const QString &component, const QString &property, const QString &text)
{
    return l10n::FormText(QStringLiteral("TFCalculDeRentabilite"), component, property, text);
}

// The same computation for the chosen works only, into the session's own
// tables; the works come from the caller's selection.
const char *const kWorksCalculation =
    "SELECT * FROM calculedecomptes_oeuvres(:datemin, :datemax,"
    " (WITH oeuvres AS (\n&selectoeuvres\n) SELECT array_agg(DISTINCT idoeu) FROM oeuvres),"
    " :dodep, :dodrm, :dophono, :dodivers, :dopapier,"
    " :dorecueils, :dolicences, :doetdep, :doetdrm, :doetphono, :doetdivers, :doetpapier, :doetrecueils,"
    " :doetlicences, :doautres1, :doautres2, :doautres3, :doautres4, :doautres5, :domaster, :dovoisins, :ignorecp)";

// Every switch listed here is bound to true by bindCalculation. The list has to match the do...
// placeholders of kWorksCalculation; ignorecp is left out because it is bound to false.
const char *const kFlags[] = {"doDEP",       "doDRM",      "doPHONO",      "doDIVERS",     "doPAPIER",
                              "doRECUEILS",  "doLICENCES", "doETDEP",      "doETDRM",      "doETPHONO",
                              "doETDIVERS",  "doETPAPIER", "doETRECUEILS", "doETLICENCES", "doAUTRES1",
                              "doAUTRES2",   "doAUTRES3",  "doAUTRES4",    "doAUTRES5",    "doMASTER",
                              "doVOISINS"};

// A database null can arrive as an invalid variant or as a typed null one, so both are tested.
bool isNull(const QVariant &v)
{
    return !v.isValid() || v.isNull();
}

// Null counts as 0 here, which suits sums. Code that must print a blank has to test isNull first.
double number(const QVariant &v)
{
    return isNull(v) ? 0.0 : v.toDouble();
}

// Gives 12.5 for 25 out of 200, and 0 instead of a division by zero when the whole is 0.
double percent(double part, double whole)
{
    return whole == 0 ? 0.0 : 100.0 * part / whole;
}

// Amounts with two decimals and a decimal comma; a work without any computed
// line has no amounts and prints blank rather than a misleading 0.
QString amount(const QVariant &v)
{
    return isNull(v) ? QString() : Format(QStringLiteral("%2.2n"), {v.toDouble()});
}

// The doubled percent sign prints a single one, so 12.5 comes out as "12,50 %"; null stays blank.
QString percentText(const QVariant &v)
{
    return isNull(v) ? QString() : Format(QStringLiteral("%2.2n %%"), {v.toDouble()});
}

// Places a cell at the top of its band, in mm. Callers that need it lower move the rectangle
// before addCell, as the band is handed the cell as it stands then.
Cell textCell(const QString &name, double x, double w, double h, const QString &text,
              Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter)
{
    Cell c;
    c.name = name;
    c.rect = QRectF(x, 0, w, h);
    c.text = text;
    c.alignment = align;
    return c;
}

// A right-aligned cell whose content is worked out for each row when the report is laid out, then
// turned into text by format. Percentages must pass percentText, since the default writes a plain
// amount.
Cell valueCell(const QString &name, double x, double w, double h, ValueFunction value,
               std::function<QString(const QVariant &)> format = amount)
{
    Cell c;
    c.name = name;
    c.rect = QRectF(x, 0, w, h);
    c.value = std::move(value);
    c.format = std::move(format);
    c.alignment = Qt::AlignRight | Qt::AlignVCenter;
    return c;
}

// The amount columns of a work's line, left to right after "Code" and "Titre".
struct AmountColumn {
    const char *name;
    const char *header;
    ValueFunction value; // of a row
    const char *sum;     // the aggregate summed in footers
};

// The one list that drives headers, work lines, footers and aggregates, so a column added here
// appears in all of them. Two things don't follow by themselves: the widths, which already fill
// the page, and the fixed indexes of the rights holder detail in BuildReport.
const std::vector<AmountColumn> &amountColumns()
{
    static const std::vector<AmountColumn> columns{
        {"totdep", "DEP", [](const RenderContext &c) { return c.value(QStringLiteral("totdep")); }, "totdep"},
        {"totdrm", "DRM", [](const RenderContext &c) { return c.value(QStringLiteral("totdrm")); }, "totdrm"},
        {"totphono", "Phono", [](const RenderContext &c) { return c.value(QStringLiteral("totphono")); }, "totphono"},
        {"totsacem", "Tot SACEM",
         [](const RenderContext &c) {
             // totdep alone tells whether the work has amounts: RentNewSql turns missing kinds of
             // right into 0, so a work's amounts are either all null or all set.
             const QVariant dep = c.value(QStringLiteral("totdep"));
             if (isNull(dep))
                 return QVariant();
             // With 100, 40 and 10 in the three columns this gives 150. Direct rights stay outside
             // this subtotal and join it only in collecte.
             return QVariant(number(dep) + number(c.value(QStringLiteral("totdrm")))
                             + number(c.value(QStringLiteral("totphono"))));
         },
         "totsacem"},
        {"totdd", "D.Directs", [](const RenderContext &c) { return c.value(QStringLiteral("totdd")); }, "totdd"},
        {"collecte", "Collecté", [](const RenderContext &c) { return c.value(QStringLiteral("collecte")); }, "collecte"},
        {"reverse", "Reversé", [](const RenderContext &c) { return c.value(QStringLiteral("reverse")); }, "reverse"},
        {"nps", "Net", [](const RenderContext &c) { return c.value(QStringLiteral("nps")); }, "nps"},
    };
    return columns;
}

// Widths in mm on a landscape A4 page with 10 mm margins (277 mm).
constexpr double kCodeW = 22, kTitleW = 70, kAmountW = 21, kPctW = 17;
constexpr double kLineH = 5;

// Left edge of amount column i, counted from 0: the first starts at 22 + 70 = 92 mm. The index
// after the last of the eight columns gives 92 + 8 * 21 = 260, where the 17 mm percentage column
// starts, ending exactly at 277. Any wider column must be paid for by another.
double amountX(int i)
{
    return kCodeW + kTitleW + i * kAmountW;
}

// A band of sums of the amount columns and the net share of the collected
// amount, for a group footer or the summary.
void addSums(Band &band, const QString &prefix, double top)
{
    // The cells look their sums up by the aggregate names that BuildReport registers from the same
    // column list, so a name has to agree in both places.
    const auto &cols = amountColumns();
    for (int i = 0; i < int(cols.size()); ++i) {
        // Copied into the lambda below, which is called long after this loop has ended.
        const QString sum = QLatin1String(cols[i].sum);
        Cell c = valueCell(prefix + QLatin1String(cols[i].name), amountX(i), kAmountW, kLineH,
                           [sum](const RenderContext &ctx) { return QVariant(ctx.sum(sum)); });
        c.rect.moveTop(top);
        c.font.setBold(true);
        band.addCell(c);
    }
    Cell pct = valueCell(prefix + QStringLiteral("pct"), amountX(int(cols.size())), kPctW, kLineH,
                         [](const RenderContext &ctx) {
                             // The share is taken from the sums, not averaged over the works. With
                             // 50 net of 100 collected and 90 net of 900, it is 140 / 1000 = 14 %,
                             // whereas the mean of 50 % and 10 % would be 30 %.
                             return QVariant(percent(ctx.sum(QStringLiteral("nps")), ctx.sum(QStringLiteral("collecte"))));
                         },
                         percentText);
    pct.rect.moveTop(top);
    pct.font.setBold(true);
    // Without anything collected there is no share to show.
    pct.visibleIf = [](const RenderContext &ctx) { return ctx.sum(QStringLiteral("collecte")) != 0; };
    band.addCell(pct);
}

// Runs the work on the connection in a worker thread, under a window-modal
// progress dialog fed by the "progress: n" notices (0 to 11) whose button
// cancels the running statement on the server. Returns false when it was
// interrupted; throws the work's error.
bool RunInBackground(db::PgConnection *conn, const std::function<void(const std::atomic<bool> &)> &work,
                     const QString &caption, QWidget *owner)
{
    // The range of 11 steps matches the notices of the calculation. The calls that follow don't
    // report any, so the bar stays where the last notice left it while they run.
    QProgressDialog progress(l10n::LangText(QStringLiteral("@CalculDeRentabilite.Str_Computing"),
                                            QStringLiteral("Calcul des décomptes des oeuvres...")),
                             l10n::LangText(QStringLiteral("@CalculDeRentabilite.Str_Interrupt"),
                                            QStringLiteral("Interrompre")),
                             0, 11, owner ? owner->window() : nullptr);
    progress.setObjectName(QStringLiteral("ProgressCalculeOeuvres"));
    progress.setWindowTitle(caption);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    // Without these two settings the dialog would reset and hide itself on reaching 11, while the
    // indexes and statistics are still being made.
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.setValue(0);
    // Written by the user interface thread and read by the worker, hence atomic.
    std::atomic<bool> cancelled{false};
    QObject::connect(&progress, &QProgressDialog::canceled, &progress, [conn, &cancelled] {
        // The flag is raised before the server is asked to cancel. If the button is pressed
        // between two statements, there may be nothing to interrupt, and the flag is then what
        // keeps the worker from starting the next one.
        cancelled = true;
        conn->cancel();
    });
    QPointer<QProgressDialog> bar(&progress);
    // Other notices are ignored. Widgets may only be touched from their own thread, so the step is
    // posted to the dialog instead of being set here, where the worker's statement may be running.
    conn->noticeHandler = [bar](const db::PgNotice &n) {
        if (!n.message.startsWith(QLatin1String("progress: ")))
            return;
        // The prefix is 10 characters long, so "progress: 7" gives 7.
        const int step = n.message.mid(10).toInt();
        QMetaObject::invokeMethod(bar, [bar, step] {
            if (bar)
                bar->setValue(step);
        }, Qt::QueuedConnection);
    };
    // An exception must not leave the thread's function, as that would end the program. It is kept
    // here and thrown again on the caller's thread.
    std::exception_ptr failure;
    QEventLoop loop;
    std::unique_ptr<QThread> task(QThread::create([&] {
        try {
            work(cancelled);
        } catch (...) {
            failure = std::current_exception();
        }
    }));
    // Queued, so that the quit is handled by the loop itself. Were it called directly, a worker
    // finishing before exec has started would have its quit lost, and the loop would run forever.
    QObject::connect(task.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    task->start();
    loop.exec();
    // finished is emitted shortly before the thread has really ended, and destroying a running
    // QThread aborts the program. After the wait, failure can be read without a race.
    task->wait();
    // The handler refers to this call's dialog, and the connection outlives it.
    conn->noticeHandler = nullptr;
    // Tested before the error, because a cancelled statement normally ends in one: the
    // interruption is then reported as false and not as a failure. A cancel that comes too late to
    // stop anything also gives false.
    if (cancelled)
        return false;
    if (failure)
        std::rethrow_exception(failure);
    return true;
}

} // namespace

// One row per selected work and name; the text put in for selectoeuvres must supply idoeu and nom.
// For an amount of 200 with a share of 25 and a base of 80, a line pays back 0.25 * 0.80 * 200 =
// 40; a missing share counts as 0, a missing base as 100. Works without computed lines keep null
// amounts through the left join, unless elimineroeuvresazero drops them along with those whose
// collected total is 0. A work selected under two names appears under both with its full amounts,
// so the report's total counts it twice.
QString RentNewSql()
{
    // lignes: what is paid back on each computed line, to the holders the
    // publisher does not manage itself; precalcul: per work, the collected
    // amounts by kind of right and the sum paid back.
    return QStringLiteral(
        "WITH oeuvres AS (\n"
        "  &selectoeuvres\n"
        "),\n"
        "lignes AS (\n"
        "  SELECT z.idzdroits,\n"
        "         sum(arrondis4(COALESCE(q.selectedqp, 0) / 100 * COALESCE(q.baseredevance, 100) / 100 * z.montant))"
        " AS reverse\n"
        "  FROM &zdroits z\n"
        "  JOIN &zquoteparts q ON q.idzdroits = z.idzdroits\n"
        "  JOIN ad a ON a.idad = q.idad\n"
        "  WHERE z.idoeu IN (SELECT idoeu FROM oeuvres) AND a.gereparkest IS NOT TRUE\n"
        "  GROUP BY z.idzdroits\n"
        "),\n"
        "precalcul AS (\n"
        "  SELECT z.idoeu,\n"
        "         COALESCE(sum(z.montant) FILTER (WHERE z.typedroits = 1), 0) AS totdep,\n"
        "         COALESCE(sum(z.montant) FILTER (WHERE z.typedroits = 2), 0) AS totdrm,\n"
        "         COALESCE(sum(z.montant) FILTER (WHERE z.typedroits = 3), 0) AS totphono,\n"
        "         COALESCE(sum(z.montant) FILTER (WHERE z.typedroits IS NULL OR z.typedroits NOT IN (1, 2, 3)), 0)"
        " AS totdd,\n"
        "         arrondis(COALESCE(sum(l.reverse), 0)) AS reverse\n"
        "  FROM &zdroits z\n"
        "  LEFT JOIN lignes l ON l.idzdroits = z.idzdroits\n"
        "  WHERE z.idoeu IN (SELECT idoeu FROM oeuvres)\n"
        "  GROUP BY z.idoeu\n"
        ")\n"
        "SELECT o.idoeu, o.nom::varchar(100) AS nom, oe.cocv::varchar(10) AS cocv,\n"
        "       oe.titrelong::varchar(80) AS titrelong,\n"
        "       p.totdep::float8 AS totdep, p.totdrm::float8 AS totdrm, p.totphono::float8 AS totphono,\n"
        "       p.totdd::float8 AS totdd,\n"
        "       (p.totdep + p.totdrm + p.totphono + p.totdd)::float8 AS collecte,\n"
        "       p.reverse::float8 AS reverse,\n"
        "       (p.totdep + p.totdrm + p.totphono + p.totdd - p.reverse)::float8 AS nps\n"
        "FROM oeuvres o\n"
        "JOIN oeu oe ON oe.idoeu = o.idoeu\n"
        "LEFT JOIN precalcul p ON p.idoeu = o.idoeu\n"
        "WHERE NOT :elimineroeuvresazero::boolean\n"
        "   OR COALESCE(p.totdep + p.totdrm + p.totphono + p.totdd, 0) <> 0\n"
        "ORDER BY o.nom, oe.titrelong, o.idoeu");
}

// The detail of one work: a row for each rights holder the publisher doesn't manage and each base,
// so a holder with bases 100 and 80 gets two rows. The first step groups by computed line, so
// several shares of a holder on the same line and base add up in reverse while the line's amount
// counts once.
QString RentAdSql()
{
    // For an amount of 200, a share of 25 and a base of 80, reverse is 40, the base amounts to
    // 160, nps is 120 and pct is 100 * 120 / 160 = 75. The CASE gives 0 where the division would
    // be by zero. The filterbysoc macro follows a finished condition, so a text put there has to
    // bring its own AND.
    return QStringLiteral(
        "WITH lignes AS (\n"
        "  SELECT q.idad, COALESCE(q.baseredevance, 100) AS baseredevance, z.idzdroits, z.typedroits, z.montant,\n"
        "         sum(arrondis(COALESCE(q.selectedqp, 0) / 100 * z.montant * COALESCE(q.baseredevance, 100) / 100))"
        " AS reverse\n"
        "  FROM &zquoteparts q\n"
        "  JOIN &zdroits z ON z.idzdroits = q.idzdroits\n"
        "  JOIN ad a ON a.idad = q.idad\n"
        "  WHERE z.idoeu = :idoeu AND q.idoeu = :idoeu AND a.gereparkest IS NOT TRUE &filterbysoc\n"
        "  GROUP BY q.idad, COALESCE(q.baseredevance, 100), z.idzdroits, z.typedroits, z.montant\n"
        "),\n"
        "precalcul AS (\n"
        "  SELECT idad, baseredevance,\n"
        "         COALESCE(sum(montant) FILTER (WHERE typedroits = 1), 0) AS totdep,\n"
        "         COALESCE(sum(montant) FILTER (WHERE typedroits = 2), 0) AS totdrm,\n"
        "         COALESCE(sum(montant) FILTER (WHERE typedroits = 3), 0) AS totphono,\n"
        "         COALESCE(sum(montant) FILTER (WHERE typedroits IS NULL OR typedroits NOT IN (1, 2, 3)), 0) AS totdd,\n"
        "         COALESCE(sum(reverse), 0) AS reverse\n"
        "  FROM lignes\n"
        "  GROUP BY idad, baseredevance\n"
        ")\n"
        "SELECT :idoeu::int AS idoeu, COALESCE(a.nom, '?')::varchar(100) AS nomad,\n"
        "       p.baseredevance::float8 AS baseredevance, p.reverse::float8 AS reverse,\n"
        "       (p.baseredevance / 100 * (p.totdep + p.totdrm + p.totphono + p.totdd) - p.reverse)::float8 AS nps,\n"
        "       (CASE WHEN p.totdep + p.totdrm + p.totphono + p.totdd = 0 OR p.baseredevance = 0 THEN 0\n"
        "             ELSE 100 * (p.baseredevance / 100 * (p.totdep + p.totdrm + p.totphono + p.totdd) - p.reverse)\n"
        "                  / ((p.totdep + p.totdrm + p.totphono + p.totdd) * p.baseredevance / 100) END)::float8 AS pct\n"
        "FROM precalcul p\n"
        "LEFT JOIN ad a ON a.idad = p.idad\n"
        "ORDER BY COALESCE(a.nom, '?'), p.idad, p.baseredevance");
}

TFCalculDeRentabilite::TFCalculDeRentabilite(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(Form);
    setWindowTitle(ft(QStringLiteral("Self"), QStringLiteral("Caption"), QStringLiteral("Calcul de rentabilité")));
    db::PgConnection *connection = core::DM ? core::DM->PgConnection1 : nullptr;
    qRentNew = std::make_unique<db::PgQuery>(connection);
    qRentNew->setSql(RentNewSql());
    // A selection without rows but with the right column names and types, so the query is valid
    // before a caller has chosen any works.
    qRentNew->setMacro(QStringLiteral("selectoeuvres"),
                       QStringLiteral("SELECT NULL::int AS idoeu, ''::varchar(100) AS nom WHERE false"));
    qRentAd = std::make_unique<db::PgQuery>(connection);
    qRentAd->setSql(RentAdSql());
    qRentAd->setMacro(QStringLiteral("filterbysoc"), QString());
    // The published results, until calculeOeuvres gives the holder its own.
    for (db::PgQuery *q : {qRentNew.get(), qRentAd.get()}) {
        // The table names are macros so that the same SQL can read either the shared tables or a
        // session's temporary ones.
        q->setMacro(QStringLiteral("zdroits"), QStringLiteral("zdroits"));
        q->setMacro(QStringLiteral("zquoteparts"), QStringLiteral("zquoteparts"));
    }
    xls = std::make_unique<sheet::WorkbookWriter>();
    // Comes after the queries, as the report takes its rows from qRentNew.
    BuildReport();
}

TFCalculDeRentabilite::~TFCalculDeRentabilite() = default;

// Returns false when the user interrupted, and throws on a database error. An empty oeuvres means
// the selection already set on qRentNew. The report's rows always come from qRentNew's own macro,
// so a different text passed here changes what is computed but not which works are listed.
bool TFCalculDeRentabilite::calculeOeuvres(std::optional<QDate> datemin, std::optional<QDate> datemax,
                                           const QString &oeuvres)
{
    // A session of the holder's own: the works' results live in its temporary
    // tables, which the report's queries then read there.
    if (!m_session) {
        std::unique_ptr<db::PgConnection> session = core::DM->PgConnection1->clone(true);
        // The loss handler shows dialogs: it has no place on the worker thread.
        session->connectionLost = nullptr;
        // The after-connect step stays silent for a private session.
        const bool wasRunning = core::ConnectRunning;
        // The earlier value is put back on success and on failure alike, instead of a plain false,
        // so that a connection already under way elsewhere keeps its mark.
        core::ConnectRunning = true;
        try {
            session->connect();
        } catch (...) {
            core::ConnectRunning = wasRunning;
            throw;
        }
        core::ConnectRunning = wasRunning;
        // Stored only once connected. After a failed attempt m_session is still empty and the next
        // call tries afresh; after a good one the session is kept and reused.
        m_session = std::move(session);
    }
    db::PgQuery sp(m_session.get());
    sp.setSql(QString::fromLatin1(kWorksCalculation));
    sp.setMacro(QStringLiteral("selectoeuvres"),
                oeuvres.isEmpty() ? qRentNew->macro(QStringLiteral("selectoeuvres")) : oeuvres);
    // Comes after the macro is set, when the text of the statement is complete.
    bindCalculation(sp, datemin, datemax);
    // The selection's own parameters, as the caller bound them on qRentNew.
    const QStringList own = sp.paramNames();
    // Only names that occur in both statements are copied: the key of the selection passes, while
    // elimineroeuvresazero, which the calculation doesn't have, is skipped.
    for (const QString &name : qRentNew->paramNames())
        if (own.contains(name, Qt::CaseInsensitive))
            sp.bind(name, qRentNew->boundValue(name));

    // Temporary tables get no statistics of their own and no index: without
    // them the report's joins over a whole catalogue's results, and the
    // detail read once per work, would scan every share again and again.
    db::PgConnection *session = m_session.get();
    const bool done = RunInBackground(
        session,
        [&](const std::atomic<bool> &cancelled) {
            // The indexes and statistics need the tables this statement fills, so it has to come
            // first. The flag is then looked at before each further statement, so an interruption
            // skips the rest.
            sp.execSql();
            for (const char *statement :
                 {"CREATE INDEX ON pg_temp.zdroits_oeuvre (idoeu)", "CREATE INDEX ON pg_temp.zquoteparts_oeuvre (idzdroits)",
                  "CREATE INDEX ON pg_temp.zquoteparts_oeuvre (idoeu)", "ANALYZE pg_temp.zdroits_oeuvre",
                  "ANALYZE pg_temp.zquoteparts_oeuvre"})
                if (!cancelled)
                    session->exec(QString::fromLatin1(statement));
        },
        ft(QStringLiteral("Self"), QStringLiteral("Caption"), QStringLiteral("Calcul de rentabilité")), this);
    // Also done after an interruption, whose return value tells the caller not to use the result.
    // An error leaves through the exception before this point, and the queries keep their former
    // connection and tables.
    for (db::PgQuery *q : {qRentNew.get(), qRentAd.get()}) {
        // Temporary tables can be seen only by the session that made them, so the connection and
        // the table names have to change together.
        q->setConnection(m_session.get());
        q->setMacro(QStringLiteral("zdroits"), QStringLiteral("pg_temp.zdroits_oeuvre"));
        q->setMacro(QStringLiteral("zquoteparts"), QStringLiteral("pg_temp.zquoteparts_oeuvre"));
    }
    return done;
}

void TFCalculDeRentabilite::bindCalculation(db::PgQuery &sp, std::optional<QDate> datemin,
                                            std::optional<QDate> datemax)
{
    // A missing limit is sent as null. The type is given explicitly because a null value has none
    // to derive it from.
    sp.bind(QStringLiteral("datemin"), datemin ? QVariant(*datemin) : QVariant(), db::pgtype::Date);
    sp.bind(QStringLiteral("datemax"), datemax ? QVariant(*datemax) : QVariant(), db::pgtype::Date);
    for (const char *flag : kFlags)
        sp.bind(QLatin1String(flag), true);
    sp.bind(QStringLiteral("ignorecp"), false);
}

// Called for each work while the report is laid out, once the detail is enabled.
std::shared_ptr<RowSource> TFCalculDeRentabilite::DetailRows(const QVariant &idoeu)
{
    // qRentAd follows the current work; its rows are copied so that the next
    // work's reopening leaves the laid-out ones alone.
    static const QStringList fields{QStringLiteral("idoeu"), QStringLiteral("nomad"), QStringLiteral("baseredevance"),
                                    QStringLiteral("reverse"), QStringLiteral("nps"), QStringLiteral("pct")};
    auto rows = std::make_shared<ValueRows>(fields);
    qRentAd->close();
    // A null work stays null and gives no rows, since no idoeu compares equal to null in SQL.
    qRentAd->bind(QStringLiteral("idoeu"), idoeu.isNull() ? QVariant() : QVariant(idoeu.toInt()), db::pgtype::Int4);
    qRentAd->open();
    QList<int> columns;
    // The column positions are looked up once and in the order of fields, so each copied value
    // lands under its own name in rows.
    for (const QString &f : fields)
        columns << qRentAd->fieldIndex(f);
    for (int r = 0; r < qRentAd->recordCount(); ++r) {
        QVariantList values;
        for (int c : columns)
            values << qRentAd->valueAt(r, c);
        rows->appendValues(values);
    }
    qRentAd->close();
    return rows;
}

// Builds the whole layout with the optional parts switched off. Cells and sections are completed
// before they are added or moved into their parent; later changes have to go through the report,
// as PrepareReport does. That method also relies on the structure made here: one page whose first
// section is the list of works, with a single group.
void TFCalculDeRentabilite::BuildReport()
{
    repRentNew = std::make_unique<Report>();
    Report &rep = *repRentNew;
    rep.name = QStringLiteral("repRentNew");
    rep.title = ft(QStringLiteral("Self"), QStringLiteral("Caption"), QStringLiteral("Calcul de rentabilité"));
    rep.subject = rep.title;
    // The subtitle cell prints this variable through its bracketed name. The two switches below
    // are read by PrepareReport, so setting them takes effect at the next preview.
    rep.setVariable(QStringLiteral("SousTitreDecompte"), QString());
    rep.setVariable(QStringLiteral("showad"), false);
    rep.setVariable(QStringLiteral("showgroups"), false);
    // Dates in bracketed variables, such as the print date in the page footer, go through
    // DateToStr to get the application's date format.
    rep.variableText = [](const QVariant &v) {
        return v.typeId() == QMetaType::QDate ? DateToStr(v.toDate()) : v.toString();
    };

    ReportPage &page = rep.addPage();
    page.name = QStringLiteral("Page1");
    page.orientation = QPageLayout::Landscape;
    page.margins = QMarginsF(10, 10, 10, 10);
    const double width = page.printableWidth();
    const auto &cols = amountColumns();

    page.title.name = QStringLiteral("ReportTitle1");
    page.title.kind = BandKind::ReportTitle;
    page.title.height = 18;
    Cell title = textCell(QStringLiteral("mTitle"), 0, width, 9, QStringLiteral("CALCUL DE RENTABILITÉ NETTE"),
                          Qt::AlignHCenter | Qt::AlignVCenter);
    title.font.setPointSize(14);
    title.font.setBold(true);
    page.title.addCell(title);
    Cell subtitle = textCell(QStringLiteral("mSousTitre"), 0, width, 7, QStringLiteral("[SousTitreDecompte]"),
                             Qt::AlignHCenter | Qt::AlignVCenter);
    subtitle.rect.moveTop(10);
    subtitle.wordWrap = true;
    page.title.addCell(subtitle);

    DataSection list;
    list.name = QStringLiteral("MasterData1");
    // The query isn't open yet at this point; PrepareReport opens it before the layout needs rows.
    list.rows = rowsOf(*qRentNew);
    list.header.name = QStringLiteral("PageHeader1");
    list.header.kind = BandKind::ColumnHeader;
    list.header.height = 6;
    list.reprintHeader = true;
    // Headers use the same x and width as the cells below them, so they stay aligned when a width
    // constant changes.
    auto header = [&](const QString &name, double x, double w, const QString &text, Qt::Alignment align) {
        Cell c = textCell(name, x, w, 6, text, align);
        c.font.setBold(true);
        c.border = Border::bottomLine(0.3);
        list.header.addCell(c);
    };
    header(QStringLiteral("mHeadCode"), 0, kCodeW, QStringLiteral("Code"), Qt::AlignLeft | Qt::AlignVCenter);
    header(QStringLiteral("mHeadTitre"), kCodeW, kTitleW, QStringLiteral("Titre"), Qt::AlignLeft | Qt::AlignVCenter);
    for (int i = 0; i < int(cols.size()); ++i)
        header(QStringLiteral("mHead") + QLatin1String(cols[i].name), amountX(i), kAmountW,
               QString::fromUtf8(cols[i].header), Qt::AlignRight | Qt::AlignVCenter);
    header(QStringLiteral("mHeadPct"), amountX(int(cols.size())), kPctW, QString(), Qt::AlignRight | Qt::AlignVCenter);

    // Groups of the works' group names (the selection by tag fills nom).
    Group groupe;
    groupe.name = QStringLiteral("GroupHeader1");
    // Works because RentNewSql sorts by nom first: all works of a name follow each other and form
    // one group.
    groupe.key = [](const RenderContext &c) { return c.value(QStringLiteral("nom")); };
    groupe.enabled = false;
    groupe.header.name = QStringLiteral("GroupHeader1");
    groupe.header.kind = BandKind::GroupHeader;
    groupe.header.height = 7;
    Cell gname = textCell(QStringLiteral("mGroupe"), 0, width, 7, {});
    gname.value = [](const RenderContext &c) {
        return QVariant(QStringLiteral("Groupe ") + c.value(QStringLiteral("nom")).toString());
    };
    gname.alignment = Qt::AlignLeft | Qt::AlignVCenter;
    gname.font.setBold(true);
    groupe.header.addCell(gname);
    groupe.footer.name = QStringLiteral("GroupFooter1");
    groupe.footer.kind = BandKind::GroupFooter;
    groupe.footer.height = 8;
    Cell gtotal = textCell(QStringLiteral("mTotalGroupe"), 0, kCodeW + kTitleW, kLineH, {});
    gtotal.value = [](const RenderContext &c) {
        return QVariant(QStringLiteral("Total ") + c.value(QStringLiteral("nom")).toString());
    };
    gtotal.font.setBold(true);
    groupe.footer.addCell(gtotal);
    addSums(groupe.footer, QStringLiteral("mGroupe"), 0);
    list.groups.push_back(std::move(groupe));

    list.data.name = QStringLiteral("MasterData1");
    list.data.kind = BandKind::MasterData;
    list.data.height = kLineH;
    Cell cocv = textCell(QStringLiteral("mCocv"), 0, kCodeW, kLineH, {});
    cocv.value = [](const RenderContext &c) { return c.value(QStringLiteral("cocv")); };
    list.data.addCell(cocv);
    Cell titre = textCell(QStringLiteral("mTitrelong"), kCodeW, kTitleW, kLineH, {});
    titre.value = [](const RenderContext &c) { return c.value(QStringLiteral("titrelong")); };
    list.data.addCell(titre);
    for (int i = 0; i < int(cols.size()); ++i)
        list.data.addCell(valueCell(QStringLiteral("m") + QLatin1String(cols[i].name), amountX(i), kAmountW, kLineH,
                                    cols[i].value));
    list.data.addCell(valueCell(QStringLiteral("mPct"), amountX(int(cols.size())), kPctW, kLineH,
                                [](const RenderContext &c) {
                                    const QVariant collecte = c.value(QStringLiteral("collecte"));
                                    // A work without computed lines prints a blank here, while one
                                    // whose collected total is 0 prints 0,00 %. The sums in the
                                    // footers differ: they hide the share when nothing was
                                    // collected.
                                    if (isNull(collecte))
                                        return QVariant();
                                    return QVariant(percent(number(c.value(QStringLiteral("nps"))), number(collecte)));
                                },
                                percentText));
    // Registers each column's sum under the name addSums asks for. Null amounts are added as 0, so
    // works without lines leave the totals unchanged.
    for (const AmountColumn &col : cols) {
        ValueFunction value = col.value;
        list.aggregates.push_back({QLatin1String(col.sum), [value](const RenderContext &c) { return number(value(c)); }});
    }

    // The detail by rights holder under each work, then a thin line.
    DataSection ad;
    ad.name = QStringLiteral("DetailData1");
    ad.enabled = false;
    // Holds a pointer to this form and reads its detail query, so the report must not be laid out
    // after the form is gone.
    ad.rowsFor = [this](const RenderContext &master) { return DetailRows(master.value(QStringLiteral("idoeu"))); };
    ad.data.name = QStringLiteral("DetailData1");
    ad.data.kind = BandKind::DetailData;
    ad.data.height = 4.5;
    Cell nomad = textCell(QStringLiteral("mNomad"), kCodeW, kTitleW, 4.5, {});
    nomad.value = [](const RenderContext &c) { return c.value(QStringLiteral("nomad")); };
    nomad.font.setPointSize(8);
    nomad.font.setItalic(true);
    ad.data.addCell(nomad);
    // Positions of reverse and nps in amountColumns, counted from 0, which put the detail under
    // its columns at 218 and 239 mm. They must be changed by hand if a column is inserted before
    // them.
    const int reverseCol = 6, npsCol = 7;
    Cell adReverse = valueCell(QStringLiteral("mAdReverse"), amountX(reverseCol), kAmountW, 4.5,
                               [](const RenderContext &c) { return c.value(QStringLiteral("reverse")); });
    Cell adNps = valueCell(QStringLiteral("mAdNps"), amountX(npsCol), kAmountW, 4.5,
                           [](const RenderContext &c) { return c.value(QStringLiteral("nps")); });
    Cell adPct = valueCell(QStringLiteral("mAdPct"), amountX(int(cols.size())), kPctW, 4.5,
                           [](const RenderContext &c) { return c.value(QStringLiteral("pct")); }, percentText);
    for (Cell *c : {&adReverse, &adNps, &adPct}) {
        c->font.setPointSize(8);
        ad.data.addCell(*c);
    }
    list.details.push_back(std::move(ad));

    DataSection line;
    line.name = QStringLiteral("DetailLine");
    line.enabled = false;
    // One empty row makes the band print exactly once under each work, whatever the number of
    // rights holders above it.
    line.rowsFor = [](const RenderContext &) {
        auto one = std::make_shared<ValueRows>();
        one->append({});
        return std::shared_ptr<RowSource>(one);
    };
    line.data.name = QStringLiteral("DetailLine");
    line.data.kind = BandKind::DetailData;
    line.data.height = 1.5;
    Cell rule;
    rule.name = QString(); // a line, no text to translate
    rule.rect = QRectF(0, 0.5, width, 0.1);
    rule.border = Border::topLine(0.1);
    line.data.addCell(rule);
    // Added after the rights holders, so that the line closes the detail instead of opening it.
    list.details.push_back(std::move(line));
    page.sections.push_back(std::move(list));

    page.summary.name = QStringLiteral("ReportSummary1");
    page.summary.kind = BandKind::Summary;
    page.summary.height = 8;
    Cell totalLabel = textCell(QStringLiteral("mTotalLabel"), 0, kCodeW + kTitleW, kLineH, QStringLiteral("Total"));
    totalLabel.rect.moveTop(1);
    totalLabel.font.setBold(true);
    page.summary.addCell(totalLabel);
    addSums(page.summary, QStringLiteral("mTotal"), 1);
    // Applied once all the cells are in the band. Label, sums and percentage touch each other, 92
    // + 168 + 17 = 277 mm, so their top borders form one line across the page; without a collected
    // amount the part above the hidden percentage is missing.
    for (Cell &c : page.summary.cells)
        c.border = Border::topLine(0.3);

    page.pageFooter.name = QStringLiteral("PageFooter1");
    page.pageFooter.kind = BandKind::PageFooter;
    page.pageFooter.height = 6;
    page.pageFooter.addCell(textCell(QStringLiteral("mPrinted"), 0, 150, 6, QStringLiteral(" Imprimé le [DATE]")));
    page.pageFooter.addCell(textCell(QStringLiteral("mPage"), 150, width - 150, 6, QStringLiteral("Page [PAGE#]"),
                                     Qt::AlignRight | Qt::AlignVCenter));
}

// Must run before each display, as it carries the report's variables over to its bands.
void TFCalculDeRentabilite::PrepareReport()
{
    // A result that is already open is shown as it stands. Whoever changes the selection or its
    // parameters has to close the query first, as PreviewWorksOf does.
    if (!qRentNew->isActive())
        qRentNew->open();
    Report &rep = *repRentNew;
    rep.setVariable(QStringLiteral("DATE"), QDate::currentDate());
    const bool showad = rep.variable(QStringLiteral("showad")).toBool();
    const bool showgroups = rep.variable(QStringLiteral("showgroups")).toBool();
    DataSection &list = rep.pages.front().sections.front();
    list.groups.front().enabled = showgroups;
    // The rights holders and the thin line after them are switched together; a line without a
    // detail would have nothing to close.
    for (DataSection &detail : list.details)
        detail.enabled = showad;
}

void TFCalculDeRentabilite::PreviewReport(bool modal)
{
    PrepareReport();
    ReportPreview::showReport(*repRentNew, modal);
}

// Computes and previews the works of one record. selectWorks must contain the parameter named by
// param, which receives id. The subtitle is a function so that it is worked out only after a
// completed calculation. Standard exceptions are shown here and don't reach the caller; an
// interruption ends quietly.
void TFCalculDeRentabilite::PreviewWorksOf(const QString &selectWorks, const QString &param, int id,
                                           const std::function<QString()> &subtitle)
{
    try {
        // Without this close, PrepareReport would find the earlier result still open and show the
        // previous selection.
        qRentNew->close();
        qRentNew->setMacro(QStringLiteral("selectoeuvres"), selectWorks);
        // Bound before calculeOeuvres, which copies the value from here into its own statement.
        qRentNew->bind(param, id);
        // Works that brought in nothing stay in the list.
        qRentNew->bind(QStringLiteral("elimineroeuvresazero"), false);
        // Computed apart: the period the statements window published stays as it is.
        if (!calculeOeuvres(std::nullopt, std::nullopt))
            return;
        repRentNew->setVariable(QStringLiteral("SousTitreDecompte"), subtitle());
        core::TranslateReport(*repRentNew, QStringLiteral("TFCalculDeRentabilite"));
        PreviewReport(true);
    } catch (const std::exception &e) {
        // A report error carries its own text for the user; the rest goes to the general error
        // box.
        if (const auto *r = dynamic_cast<const report::ReportError *>(&e))
            ui::Dialogs::error(r->message(), parentWidget());
        else
            core::ShowErrorBox(e, parentWidget());
    }
}

// Writes the works of the current selection to an Xls file: the title on sheet row 1, the headings
// on row 3, the works from row 4 and the totals below them. Returns false once an error has been
// shown. It computes nothing itself, but reads the tables the queries point at.
bool TFCalculDeRentabilite::SaveXLS(const QString &filename, const QString &titre)
{
    try {
        // A fresh writer for each export, so that sheets of an earlier one don't end up in the
        // file.
        xls = std::make_unique<sheet::WorkbookWriter>();
        sheet::WorkbookWriter &w = *xls;
        const int s = w.addSheet();
        w.writeText(s, 0, 0, titre);
        static const char *const headers[] = {"Groupe", "Cocv", "Titre", "DEP", "DRM", "Phono",
                                              "TotalSACEM", "DroitsDirects", "Collecté", "Reversé", "Net"};
        for (int c = 0; c < 11; ++c)
            w.writeText(s, 2, c, QString::fromUtf8(headers[c]));

        {
            // Its own block ends the wait cursor as soon as the rows are read, before any dialog
            // can appear.
            ui::WaitCursor wait;
            // Reopened even when a preview has left it open, so the export follows the parameters
            // bound now.
            qRentNew->close();
            qRentNew->open();
        }
        db::PgQuery &q = *qRentNew;
        const int n = q.recordCount();
        const int iNom = q.fieldIndex(QStringLiteral("nom")), iCocv = q.fieldIndex(QStringLiteral("cocv")),
                  iTitre = q.fieldIndex(QStringLiteral("titrelong"));
        // Must follow the headings from the fourth on. The empty entry stands for the computed
        // TotalSACEM: index 3, written to column 3 + 3 = 6, where that heading is.
        const QStringList amounts{QStringLiteral("totdep"), QStringLiteral("totdrm"), QStringLiteral("totphono"),
                                  QString(), QStringLiteral("totdd"), QStringLiteral("collecte"),
                                  QStringLiteral("reverse"), QStringLiteral("nps")};
        for (int r = 0; r < n; ++r) {
            const int row = r + 3; // the n-th work on sheet row n + 3
            w.writeText(s, row, 0, q.textAt(r, iNom));
            w.writeText(s, row, 1, q.textAt(r, iCocv));
            w.writeText(s, row, 2, q.textAt(r, iTitre));
            for (int a = 0; a < amounts.size(); ++a) {
                // Stays invalid, and the cell blank, unless the work has amounts.
                QVariant v;
                if (amounts[a].isEmpty()) { // TotalSACEM
                    const QVariant dep = q.valueAt(r, q.fieldIndex(QStringLiteral("totdep")));
                    if (!isNull(dep))
                        v = number(dep) + number(q.valueAt(r, q.fieldIndex(QStringLiteral("totdrm"))))
                            + number(q.valueAt(r, q.fieldIndex(QStringLiteral("totphono"))));
                } else {
                    v = q.valueAt(r, q.fieldIndex(amounts[a]));
                }
                // A work without computed lines has no amounts: its cells stay blank.
                if (!isNull(v))
                    w.writeNumber(s, row, 3 + a, v.toDouble());
            }
        }
        // The totals row follows the works. Without works a sum of rows 4 to 3
        // would take in its own cell (a circular reference, an error in the
        // spreadsheet): the totals are then plain zeros.
        for (int c = 3; c < 11; ++c) {
            // Column 3 gives D and column 10 gives K. Rows are counted from 0 in the writer but
            // from 1 in formulas: five works fill sheet rows 4 to 8, so the formula is SUM(D4:D8),
            // and it stands in writer row 8, which is sheet row 9.
            const QString letter(QChar(u'A' + c));
            if (n == 0)
                w.writeNumber(s, n + 3, c, 0);
            else
                w.writeFormula(s, n + 3, c, QStringLiteral("SUM(%1%2:%1%3)").arg(letter).arg(4).arg(n + 3));
        }
        const sheet::WorkbookWriter::SaveResult saved = w.save(filename, sheet::WorkbookWriter::FileFormat::Xls);
        // A failed save is reported through the result and its text, apart from the exceptions
        // caught below.
        if (!saved) {
            ui::Dialogs::error(saved.error, this);
            return false;
        }
    } catch (const std::exception &e) {
        core::ShowErrorBox(e, this);
        return false;
    }
    // Reached only when the file has been written, since each failure above has already returned.
    const QString caption = ft(QStringLiteral("Self"), QStringLiteral("Caption"), QStringLiteral("Calcul de rentabilité"));
    const QString text = l10n::LangText(QStringLiteral("@CalculDeRentabilite.Str_ExportDone"),
                                        QStringLiteral("Export effectué : "))
                         + filename;
    (core::DM && core::DM->Alert ? *core::DM->Alert : ui::Alert()).show(caption, text);
    return true;
}

} // namespace kest::groups
