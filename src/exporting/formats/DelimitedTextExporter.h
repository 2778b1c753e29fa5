#pragma once

// What the delimited text formats share: one table writer, the file name built
// by the base with the format's extension added, the question before an
// existing file is replaced, and the rounding of the publishing parts.

#include "core/DelphiFormat.h"
#include "core/zelExporter.h"
#include "exporting/model/AbstractExporter.h"

#include <QString>

namespace kest::exporting {

/// A share in percent rounded to 4 decimals, then to whole cents, halves to the
/// even neighbour both times. Throws ERangeError for a value no currency holds
/// (NaN, infinities).
Currency RoundPart(double value);

/// A format written as one table of text lines, UTF-8 with a byte-order mark,
/// CR LF after every line, fields separated by the delimiter.
class DelimitedTextExporter : public AbstractExporter
{
public:
    /// extension with its dot (".csv"); the delimiter of the table writer.
    DelimitedTextExporter(TReportCallback AReportCallBack, const QString &AThirdPartyName,
                          const QString &format, const QString &extension, QChar delimiter);

    /// The base's name, with the extension appended when the lower-case form of
    /// its file name does not hold it anywhere; false when the file exists and
    /// the user declines to replace it.
    bool DefineFilename(const QString &AFilename) override;
    /// Writes the pending line and the file. Throws EZelExportError when the
    /// file cannot be written.
    void SaveFile() override;

    TZelExporter Exp;

private:
    QString m_extension;
};

} // namespace kest::exporting
