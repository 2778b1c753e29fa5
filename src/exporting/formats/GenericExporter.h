#pragma once

// The generic workbook of the export wizard: one row per work whose columns,
// their order and their headers come from a column template (".ecg") the user
// picks. Each template line names a key of a fixed vocabulary (work fields,
// numbered writer and publisher groups) and the header above its column.

#include "exporting/formats/WorkbookExporter.h"

#include <QHash>
#include <QStringList>

namespace kest::exporting {

class GenericExporter : public WorkbookExporter
{
public:
    /// Reads the template when the file exists; without it the workbook has no
    /// column. A template with a byte-order mark is read in its encoding
    /// (UTF-8, UTF-16), any other in windows-1252.
    GenericExporter(TReportCallback AReportCallBack, const QString &AThirdPartyName,
                    const QString &ATemplateFilename);

    /// "Generic".
    QString ExportType() const override;
    /// One header cell per column line of the template, in the first row.
    void AddFileHeaders() override;
    void AddWork(int PassNumber, TWork &AWork) override;

    /// The template's key (lower case) → its column; a key given twice keeps
    /// its later column.
    QHash<QString, int> cols;
    /// The template's lines.
    QStringList sl;
    /// 0-based row of the work being written.
    int LineNumber = 0;
};

} // namespace kest::exporting
