/*
 * GoogleTest finds these PrintTo overloads by argument-dependent lookup when an assertion on a Qt
 * value fails, and so prints readable text, hex bytes or ISO dates instead of a raw object dump.
 */
#pragma once

// Readable failure messages for the Qt values the utility tests compare.

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <ostream>

inline void PrintTo(const QString &value, std::ostream *os)
{
    *os << '"' << value.toStdString() << '"';
}

inline void PrintTo(const QStringList &value, std::ostream *os)
{
    *os << '[';
    for (qsizetype i = 0; i < value.size(); ++i)
        *os << (i ? ", \"" : "\"") << value[i].toStdString() << '"';
    *os << ']';
}

inline void PrintTo(const QByteArray &value, std::ostream *os)
{
    *os << "bytes " << value.toHex(' ').toStdString();
}

inline void PrintTo(const QDate &value, std::ostream *os)
{
    *os << (value.isValid() ? value.toString(Qt::ISODate).toStdString() : std::string("null date"));
}

// An invalid date-time prints as nothing, because toString() gives an empty text for it.
inline void PrintTo(const QDateTime &value, std::ostream *os)
{
    *os << value.toString(Qt::ISODateWithMs).toStdString();
}
