#pragma once

// What the workbook formats share: one workbook of one sheet held in memory
// until the save, the file name built by the base with the format's extension
// added, the question before an existing file is replaced, and a save that
// either writes the whole file or raises the writer's reason.

#include "exporting/model/AbstractExporter.h"
#include "platform/sheet/WorkbookWriter.h"

#include <QString>

namespace kest::exporting {

class WorkbookExporter : public AbstractExporter
{
public:
    using FileFormat = kest::sheet::WorkbookWriter::FileFormat;

    /// extension with its dot (".xls"); the file is written in fileFormat
    /// whatever its name ends with.
    WorkbookExporter(TReportCallback AReportCallBack, const QString &AThirdPartyName, const QString &format,
                     const QString &extension, FileFormat fileFormat);

    /// The base's name, with the extension appended when the lower-case form of
    /// its file name does not hold it anywhere; false when the file exists and
    /// the user declines to replace it.
    bool DefineFilename(const QString &AFilename) override;
    /// Writes the workbook to FFilename. Throws ExportError with the writer's
    /// reason (a locked file, a sheet larger than the format holds): the file
    /// is then left as it was.
    void SaveFile() override;

    kest::sheet::WorkbookWriter XLS;
    int sheet = 0;

protected:
    /// A text cell; nothing for an empty text.
    void text(int row, int column, const QString &value) { XLS.writeText(sheet, row, column, value); }
    /// A text cell holding the empty text.
    void emptyText(int row, int column) { XLS.writeEmptyText(sheet, row, column); }
    void number(int row, int column, double value) { XLS.writeNumber(sheet, row, column, value); }

private:
    QString m_extension;
    FileFormat m_fileFormat;
};

/// "Y" for a controlled share holder, else "N".
inline QString YesNo(bool value)
{
    return value ? QStringLiteral("Y") : QStringLiteral("N");
}

} // namespace kest::exporting
