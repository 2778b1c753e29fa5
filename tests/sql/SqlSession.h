#pragma once

// One libpq session on a test database, for tests that need session state
// (session variables, a transaction) across several statements.
#include "TestDatabase.h"

#include <QString>
#include <QStringList>

#include <stdexcept>
#include <string>

namespace kest::test {

class SqlSession
{
public:
    explicit SqlSession(const TestDatabase &db)
        : m_conn(db.connectRaw())
    {
        // Scripts re-run on purpose say "already exists, skipping": not news.
        PQsetNoticeProcessor(m_conn, [](void *, const char *) {}, nullptr);
    }
    ~SqlSession() { PQfinish(m_conn); }
    SqlSession(const SqlSession &) = delete;
    SqlSession &operator=(const SqlSession &) = delete;

    /// Runs the statements; throws std::runtime_error with the server's message.
    void exec(const QString &sql) const { clear(run(sql)); }

    /// First column of the first row ("" when no row, "<null>" for NULL).
    QString scalar(const QString &sql) const
    {
        PGresult *res = run(sql);
        QString out;
        if (PQntuples(res) > 0)
            out = value(res, 0, 0);
        PQclear(res);
        return out;
    }

    /// Every row, its columns joined by "|" ("<null>" for NULL).
    QStringList rows(const QString &sql) const
    {
        PGresult *res = run(sql);
        QStringList out;
        for (int r = 0; r < PQntuples(res); ++r) {
            QStringList cells;
            for (int c = 0; c < PQnfields(res); ++c)
                cells << value(res, r, c);
            out << cells.join(u'|');
        }
        PQclear(res);
        return out;
    }

    /// The server's message of a statement that must fail ("" when it succeeds).
    QString error(const QString &sql) const
    {
        PGresult *res = PQexec(m_conn, sql.toUtf8().constData());
        const ExecStatusType status = PQresultStatus(res);
        QString out;
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            out = QString::fromUtf8(PQresultErrorMessage(res)).trimmed();
        PQclear(res);
        return out;
    }

    PGconn *handle() const { return m_conn; }

private:
    PGresult *run(const QString &sql) const
    {
        PGresult *res = PQexec(m_conn, sql.toUtf8().constData());
        const ExecStatusType status = PQresultStatus(res);
        // A script of comments only is an empty query, not an error.
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY) {
            const std::string message = PQresultErrorMessage(res);
            PQclear(res);
            throw std::runtime_error(message + "in: " + sql.toStdString());
        }
        return res;
    }
    static void clear(PGresult *res) { PQclear(res); }
    static QString value(PGresult *res, int row, int col)
    {
        return PQgetisnull(res, row, col) ? QStringLiteral("<null>")
                                          : QString::fromUtf8(PQgetvalue(res, row, col));
    }

    PGconn *m_conn;
};

} // namespace kest::test
