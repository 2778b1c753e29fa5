#pragma once

// The line list the XML and JSON registration formats build their files in,
// and what those formats share around it: values made safe for an XML
// document, and the question asked before a file is replaced.

#include "l10n/MessagePattern.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

namespace kest::exporting {

class Sink;

/// The local time an exporter reads once, when it is built; the current time
/// when empty.
using ExportClock = std::function<QDateTime()>;

/// A plain list of text lines, saved in UTF-8 with a byte-order mark and CR LF
/// after every line, the last one included.
class TXMLStringList : public QStringList
{
public:
    /// Appends the line made of s with each "%s" and "%d" filled in turn.
    template<typename... Args>
    void AddF(const QString &s, Args &&...args)
    {
        append(Fmt(s, std::forward<Args>(args)...));
    }
    /// The bytes of the file.
    QByteArray Bytes() const;
    void WriteTo(Sink &sink) const;
    /// Writes the file, replacing one of that name only once every byte is
    /// written. Throws ExportError when it cannot.
    void SaveToFile(const QString &path) const;
};

/// The value as XML text or attribute content: the five markup characters as
/// entities, and each character XML 1.0 cannot hold (control characters but
/// tab, line feed and carriage return; lone surrogates; U+FFFE and U+FFFF) as a
/// blank. A value without any of them comes back unchanged.
QString XmlText(const QString &value);

/// True when the file does not exist, or when the user answers Yes to
/// replacing it.
bool ConfirmFileOverwrite(const QString &path);

} // namespace kest::exporting
