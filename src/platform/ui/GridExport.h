#pragma once

// Writing a grid as the user sees it: to a workbook (visible columns in their order,
// group captions, data rows, group footers and the footer) and to TAB-separated text
// (every filtered row, groups expanded).

#include "platform/sheet/WorkbookWriter.h"

#include <QString>

namespace kest::ui {

class DataGrid;

struct GridWorkbookOptions {
    QString sheetName = QStringLiteral("Feuil1");
    kest::sheet::WorkbookWriter::FileFormat format = kest::sheet::WorkbookWriter::FileFormat::Xlsx;
    /// Number format of floating-point cells; empty: the workbook's general format.
    QString fractionFormat;
    /// Expands every group before writing (collapsed groups are otherwise written as shown).
    bool expandGroups = false;
    int maxColumnWidth = 50;
};

/// Writes the grid as a workbook; numbers, dates and Booleans stay typed. Returns the
/// reason the file was not written, empty on success.
QString writeGridWorkbook(DataGrid &grid, const QString &fileName, const GridWorkbookOptions &options = {});

/// Writes the grid as text: a line of captions, then one line per filtered data row in the
/// grid's order (groups expanded, group and footer lines left out), values separated by TAB,
/// numbers with a dot. Returns the reason the file was not written, empty on success.
QString writeGridText(DataGrid &grid, const QString &fileName);

/// One value of a TAB-separated line: a value holding a TAB, a line break or a double quote
/// goes between double quotes with its quotes doubled, so that its row stays one line;
/// any other value is written as it is.
QString tabTextField(const QString &value);

/// Writes lines of fields (each already a field of tabTextField) as UTF-8 text, the fields
/// joined by TAB and the lines ended by CR LF. Returns the error, empty on success.
QString writeTabText(const QString &fileName, const QList<QStringList> &lines);

} // namespace kest::ui
