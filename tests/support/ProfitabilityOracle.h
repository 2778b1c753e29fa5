#pragma once

// What the net profitability of some works must show, taken from the period
// computation (the one the statements window publishes) rather than from the
// program's own profitability statements, and the published results that
// a profitability run must leave as they are.

#include "TestDatabase.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QProgressDialog>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include <functional>

namespace kest::test {

/// The 21 kinds-of-right flags of the computation for a mask (bit 0 the first).
inline QString computationFlags(unsigned mask)
{
    QStringList flags;
    for (int i = 0; i < 21; ++i)
        flags << ((mask >> i) & 1u ? QStringLiteral("true") : QStringLiteral("false"));
    return flags.join(u',');
}

/// Publishes a period: "NULL" or a date literal for each bound.
inline void publishPeriod(const TestDatabase &db, const QString &from, const QString &to, unsigned mask)
{
    db.exec(QStringLiteral("SELECT * FROM calculedecomptes(%1, %2, NULL, %3, false)")
                .arg(from, to, computationFlags(mask)));
}

/// The published lines, shares and stamp as one text: any new publication
/// changes at least the stamp's id and the lines' ids.
inline QString publishedResults(const TestDatabase &db)
{
    return db.scalar(QStringLiteral(
        "SELECT COALESCE((SELECT string_agg(concat_ws(' ', idzdroits, idright, idoeu, typedroits, montant), ';' "
        "ORDER BY idzdroits) FROM zdroits), '') || '|' || COALESCE((SELECT string_agg(concat_ws(' ', idzdroits, idad, "
        "idsoc, selectedqp, baseredevance), ';' ORDER BY idzdroits, idad, idadregle) FROM zquoteparts), '') || '|' || "
        "COALESCE((SELECT concat_ws(' ', idcalc, datemin, datemax, typesmask, nlines, nshares, total) FROM zcalcinfo), "
        "'')"));
}

/// Per work of the statement `works` (a query whose first column is idoeu),
/// "code collected paid-back net" over the published results (or copies of
/// them: `lines` and `shares`), sorted by code: collected is the sum of the
/// work's lines, paid back what the shares of the holders the house does not
/// manage take of them (4 decimals per share, 2 per work). A work without
/// lines is left out.
inline QStringList publishedFigures(const TestDatabase &db, const QString &works,
                                    const QString &lines = QStringLiteral("zdroits"),
                                    const QString &shares = QStringLiteral("zquoteparts"))
{
    const QString list = db.scalar(
        QStringLiteral(
            "WITH w AS (SELECT DISTINCT t.idoeu FROM (%1) AS t),\n"
            "c AS (SELECT idoeu, sum(montant) AS collecte FROM %2 WHERE idoeu IN (SELECT idoeu FROM w) "
            "GROUP BY idoeu),\n"
            "r AS (SELECT z.idoeu, round(sum(round((q.selectedqp / 100 * COALESCE(q.baseredevance, 100) / 100 * "
            "z.montant)::numeric, 4)), 2) AS reverse\n"
            "      FROM %3 q JOIN %2 z ON z.idzdroits = q.idzdroits JOIN ad a ON a.idad = q.idad\n"
            "      WHERE a.gereparkest IS NOT TRUE GROUP BY z.idoeu)\n"
            "SELECT COALESCE(string_agg(concat_ws(' ', o.cocv, to_char(c.collecte, 'FM999999990.00'),\n"
            "       to_char(COALESCE(r.reverse, 0), 'FM999999990.00'),\n"
            "       to_char(c.collecte - COALESCE(r.reverse, 0), 'FM999999990.00')), ';' ORDER BY o.cocv), '')\n"
            "FROM c JOIN oeu o ON o.idoeu = c.idoeu LEFT JOIN r ON r.idoeu = c.idoeu")
            .arg(works, lines, shares));
    return list.split(u';', Qt::SkipEmptyParts);
}

/// Runs `start`, which computes a profitability, while another session holds
/// the statement lines, and presses the button of the computation's progress
/// window once the computation waits for them. Answers whether it was
/// pressed; after 30 s without it the lines are let go, so that the run ends.
inline bool interruptWhileWaiting(const TestDatabase &db, const std::function<void()> &start)
{
    PGconn *locker = db.connectRaw();
    PQclear(PQexec(locker, "BEGIN; LOCK TABLE rights IN ACCESS EXCLUSIVE MODE"));
    bool pressed = false;
    const QDeadlineTimer deadline(30000);
    QTimer driver;
    driver.setInterval(20);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (deadline.hasExpired()) {
            driver.stop();
            PQclear(PQexec(locker, "ROLLBACK"));
            return;
        }
        QProgressDialog *progress = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("ProgressCalculeOeuvres") && w->isVisible())
                progress = qobject_cast<QProgressDialog *>(w);
        if (!progress
            || db.scalar(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' "
                                        "AND datname = current_database()"))
                   == QLatin1String("0"))
            return;
        driver.stop();
        if (auto *button = progress->findChild<QPushButton *>()) {
            button->click();
            pressed = true;
        }
    });
    driver.start();
    start();
    driver.stop();
    PQclear(PQexec(locker, "ROLLBACK"));
    PQfinish(locker);
    return pressed;
}

} // namespace kest::test
