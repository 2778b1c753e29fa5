/*
 * Builds the text of a JSON object by appending members to one buffer in call order. Each add
 * method encodes its value and passes it to member, which adds the comma and the escaped name;
 * toUtf8 only adds the braces.
 */
#include "platform/net/JsonWriter.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace kest::net {

QByteArray JsonString(const QString &text)
{
    // Qt writes only whole documents: the string alone inside an array.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // Cuts the two brackets off: ["ab"] has 6 characters, and the 4 from index 1 are "ab" with its
    // quotes.
    return array.mid(1, array.size() - 2);
}

// The value is inserted unchecked, so it must be complete JSON. A repeated name is written again,
// not replaced.
void JsonObjectWriter::member(const QString &name, const QByteArray &jsonValue)
{
    if (!m_members.isEmpty())
        m_members += ',';
    m_members += JsonString(name) + ':' + jsonValue;
}

JsonObjectWriter &JsonObjectWriter::add(const QString &name, const QString &value)
{
    member(name, JsonString(value));
    return *this;
}

JsonObjectWriter &JsonObjectWriter::add(const QString &name, bool value)
{
    member(name, value ? QByteArrayLiteral("true") : QByteArrayLiteral("false"));
    return *this;
}

JsonObjectWriter &JsonObjectWriter::add(const QString &name, qint64 value)
{
    member(name, QByteArray::number(value));
    return *this;
}

JsonObjectWriter &JsonObjectWriter::addJson(const QString &name, const QByteArray &jsonValue)
{
    member(name, jsonValue);
    return *this;
}

} // namespace kest::net
