#pragma once

// The Chrono workbook (Office Open XML): the works one after the other, each a
// work row followed by a row per share holder and, when the work has a
// performer, a performer row; three header rows above them give each column's
// label in English, in French and as a key (the key row hidden).

#include "exporting/formats/WorkbookExporter.h"

namespace kest::exporting {

class ChronoExporter : public WorkbookExporter
{
public:
    /// zuudi: the database's unique identifier (config.zuudi, ReadConfigZuudi);
    /// the headers of the identifier column are written only when it is not empty.
    ChronoExporter(TReportCallback AReportCallBack, const QString &AThirdPartyName, const QString &zuudi);

    /// "Chrono".
    QString ExportType() const override;
    void AddFileHeaders() override;
    void AddWork(int PassNumber, TWork &AWork) override;
    /// The count of works after two empty rows, the key row hidden, the widths.
    void AddFileFooters() override;

    /// The built-in number format of a registration date: 14 (short date) with
    /// a day and no time, 22 (date and time) with both, 20 (time) without a day.
    static int DateFormatOf(TDateTime value);

    /// 0-based row where the next row is written.
    int LineNumber = 0;
    int CountWorks = 0;

private:
    QString m_zuudi;
};

} // namespace kest::exporting
