#pragma once

// A JSON object written member by member, in the order the members are added,
// for request bodies whose peers expect a given order. Strings are escaped by
// Qt's JSON serializer, so any text (quotes, backslashes, control characters)
// gives valid JSON.

#include <QByteArray>
#include <QString>

namespace kest::net {

class JsonObjectWriter
{
public:
    JsonObjectWriter &add(const QString &name, const QString &value);
    JsonObjectWriter &add(const QString &name, bool value);
    JsonObjectWriter &add(const QString &name, qint64 value);
    JsonObjectWriter &add(const QString &name, int value) { return add(name, qint64(value)); }
    /// A member whose value is already JSON text (an object written elsewhere).
    JsonObjectWriter &addJson(const QString &name, const QByteArray &jsonValue);

    /// The object, compact, in UTF-8.
    QByteArray toUtf8() const { return "{" + m_members + "}"; }

private:
    void member(const QString &name, const QByteArray &jsonValue);

    QByteArray m_members;
};

/// A text as a JSON string, quotes included, in UTF-8.
QByteArray JsonString(const QString &text);

} // namespace kest::net
