#pragma once

// The TSUL workbook: one row per work under a header row, every share holder of
// the work on that row in numbered groups of columns, first the composers, then
// the publishers. Four fixed layouts (sub-types 1 to 4) differ in the work
// columns, the columns of a group and the number of publisher groups. Sub-types
// 1, 2 and 4 are Excel 97 files; sub-type 3 is 279 columns wide, more than an
// Excel 97 sheet holds, and is written as Office Open XML.

#include "exporting/formats/WorkbookExporter.h"

namespace kest::exporting {

class TSULExporter : public WorkbookExporter
{
public:
    /// The catalogue export window passes the third party's name and 4, the
    /// wizard an empty name and 1, 2 or 3. Any other sub-type writes no cell.
    TSULExporter(TReportCallback AReportCallBack, const QString &AThirdPartyName, int ASubType);

    /// "TSUL-" and the sub-type.
    QString ExportType() const override;
    void AddFileHeaders() override;
    void AddWork(int PassNumber, TWork &AWork) override;
    /// Fits the widths of the first four columns.
    void AddFileFooters() override;

    int SubType = 0;
    /// Row of the last work written; 0 while only the header row exists.
    int LineNumber = 0;
};

} // namespace kest::exporting
