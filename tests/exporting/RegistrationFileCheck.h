#pragma once

// Independent readings of the sound-recording declaration (XML) and the ISWC
// submission file (JSON): the line ends and the byte-order mark checked on the
// bytes, the document read by xmllint and by python3's own XML and JSON
// readers, never by the program's code.

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <vector>

namespace kest::test {

/// The moment of the registration files' tests: 10:20:30 on 1 May 2024, local time.
inline QDateTime mayDay()
{
    return QDateTime(QDate(2024, 5, 1), QTime(10, 20, 30));
}

/// The problems of the bytes as a text file: a byte-order mark first, CR LF
/// after every line (the last one included), no lone CR or LF.
inline QStringList checkBomAndCrLf(const QByteArray &bytes)
{
    QStringList problems;
    if (!bytes.startsWith("\xEF\xBB\xBF"))
        problems << QStringLiteral("no UTF-8 byte-order mark");
    if (!bytes.endsWith("\r\n"))
        problems << QStringLiteral("the last line does not end with CR LF");
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r'))
            problems << QStringLiteral("lone LF at byte %1").arg(i);
        if (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n'))
            problems << QStringLiteral("lone CR at byte %1").arg(i);
    }
    return problems;
}

/// The lines of the file, without byte-order mark and line ends.
inline QStringList fileLines(const QByteArray &bytes)
{
    QStringList lines = QString::fromUtf8(bytes.mid(bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0)).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

/// Runs a program; its standard output, or an empty optional with the reason in error.
inline bool runTool(const QString &program, const QStringList &arguments, QByteArray &out, QString &error)
{
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForStarted(10000)) {
        error = program + QStringLiteral(" does not start");
        return false;
    }
    p.waitForFinished(60000);
    out = p.readAllStandardOutput();
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        error = program + QStringLiteral(" failed: ") + QString::fromUtf8(p.readAllStandardError());
        return false;
    }
    return true;
}

/// xmllint's complaints about the file; empty when it is well-formed.
inline QString xmllintProblems(const QString &path)
{
    QByteArray out;
    QString error;
    if (!runTool(QStringLiteral("xmllint"), {QStringLiteral("--noout"), path}, out, error))
        return error;
    return {};
}

/// One element as python3's xml.etree reads it.
struct XmlNode {
    QString tag;                  ///< "{namespace}name" for a namespaced element
    QMap<QString, QString> attributes;
    QString text;                 ///< the text before the first child, whitespace kept
    std::vector<XmlNode> children;

    /// The tags of the children, in order.
    QStringList childTags() const
    {
        QStringList out;
        for (const XmlNode &c : children)
            out << c.tag;
        return out;
    }
    /// The children of that tag, in order.
    std::vector<const XmlNode *> all(const QString &name) const
    {
        std::vector<const XmlNode *> out;
        for (const XmlNode &c : children)
            if (c.tag == name)
                out.push_back(&c);
        return out;
    }
    /// The first child of a path "A/B/C"; nullptr when there is none.
    const XmlNode *find(const QString &path) const
    {
        const XmlNode *n = this;
        for (const QString &part : path.split(u'/')) {
            const XmlNode *next = nullptr;
            for (const XmlNode &c : n->children)
                if (c.tag == part) {
                    next = &c;
                    break;
                }
            if (!next)
                return nullptr;
            n = next;
        }
        return n;
    }
    /// The text at the path; "<missing>" when there is no such element.
    QString value(const QString &path) const
    {
        const XmlNode *n = find(path);
        return n ? n->text : QStringLiteral("<missing>");
    }
};

inline XmlNode xmlNodeFromJson(const QJsonArray &a)
{
    XmlNode n;
    n.tag = a.at(0).toString();
    const QJsonObject attributes = a.at(1).toObject();
    for (auto it = attributes.begin(); it != attributes.end(); ++it)
        n.attributes.insert(it.key(), it.value().toString());
    n.text = a.at(2).toString();
    for (const QJsonValue &c : a.at(3).toArray())
        n.children.push_back(xmlNodeFromJson(c.toArray()));
    return n;
}

/// The document's root element as python3's xml.etree.ElementTree parses the
/// file; false with the reason when it cannot.
inline bool readXmlWithPython(const QString &path, XmlNode &root, QString &error)
{
    const char *script = R"(
import sys, json, xml.etree.ElementTree as ET
def conv(e):
    return [e.tag, dict(e.attrib), e.text or '', [conv(c) for c in e]]
print(json.dumps(conv(ET.parse(sys.argv[1]).getroot())))
)";
    QByteArray out;
    if (!runTool(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(script), path}, out, error))
        return false;
    root = xmlNodeFromJson(QJsonDocument::fromJson(out).array());
    return true;
}

/// The file as python3's json module reads it (encoding utf-8-sig), written back
/// by python as plain JSON; false with the reason when it cannot be read.
inline bool readJsonWithPython(const QString &path, QJsonObject &object, QString &error)
{
    const char *script = R"(
import sys, json
with open(sys.argv[1], encoding='utf-8-sig') as f:
    data = json.load(f)
print(json.dumps(data))
)";
    QByteArray out;
    if (!runTool(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(script), path}, out, error))
        return false;
    object = QJsonDocument::fromJson(out).object();
    return true;
}

inline QByteArray readAllOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace kest::test
