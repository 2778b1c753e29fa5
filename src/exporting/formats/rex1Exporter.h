#pragma once

// The REX1 file (".rex"): a metadata section naming the program, its version and
// the export date, then a data section of one "W" line per work followed by one
// "IP" line per share holder, closed by the number of works.

#include "exporting/formats/DelimitedTextExporter.h"

#include <QDateTime>

#include <functional>

namespace kest::exporting {

class rex1Exporter : public DelimitedTextExporter
{
public:
    rex1Exporter(TReportCallback AReportCallBack, const QString &AThirdPartyName);

    /// "REX1".
    QString ExportType() const override;
    /// The metadata section and the data section's header.
    void AddFileHeaders() override;
    /// The work's "W" line and its holders' "IP" lines.
    void AddWork(int PassNumber, TWork &AWork) override;
    /// "### END OF DATA" and the number of works.
    void AddFileFooters() override;

    int CountWorks = 0;
    /// The settings the shares are written in (their decimal separator).
    const FormatSettings *Settings = &defaultFormatSettings();
    /// The local time whose date the metadata carries.
    std::function<QDateTime()> Clock = [] { return QDateTime::currentDateTime(); };
};

} // namespace kest::exporting
