#pragma once

// Two additions to DataGrid: the check selector (ticks on the rows and in the
// header, bound to the selection) and the value lists of the filter row.

#include <QString>
#include <QStringList>
#include <Qt>

namespace kest::ui {

class DataGrid;

/// Ticks on the rows and in the header: a row's tick shows whether it is
/// selected and a click on it adds or removes that row alone; the header's
/// tick is ticked when every data row shown is, partly when some are, and a
/// click on it selects every row shown, or none when all were.
void setCheckSelector(DataGrid &grid, bool on);
bool hasCheckSelector(const DataGrid &grid);
Qt::CheckState checkSelectorState(const DataGrid &grid);
/// A click on the header's tick.
void toggleCheckSelectorAll(DataGrid &grid);
/// A click on the tick of a data row (group rows have none).
void toggleRowCheck(DataGrid &grid, int gridRow);

/// The filter row's text boxes offer the values their column shows (the texts
/// of every row, each once, sorted): a value chosen there keeps the rows that
/// show exactly it, a typed text filters by "contains" as before.
void setFilterValueLists(DataGrid &grid, bool on);
bool filterValueLists(const DataGrid &grid);
/// The values a column's filter offers now.
QStringList filterValueList(const DataGrid &grid, const QString &field);

} // namespace kest::ui
