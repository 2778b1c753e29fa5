#pragma once

// What the catalogue export windows share about a row of their report tables
// (columns ObjectType, ObjectId, ObjectName, WorkId, WorkTitle).

#include <QString>
#include <QVariantHash>

class QWidget;

namespace kest::db {
class MemTable;
}

namespace kest::ui {
class DataGrid;
}

namespace kest::exporting {

/// The object columns of a report row: a report about the work itself ("W") names
/// the work, any other its object.
void PutReportObject(QVariantHash &row, int WorkId, const QString &WorkTitle, int ObjectId,
                     const QString &ObjectType, const QString &ObjectName);

/// A double click on a grid row over a report table: opens the rights holder ("AD")
/// or the work the row names; a row that is no data row shows clickOneLine.
void OpenReportRow(const kest::ui::DataGrid &grid, const kest::db::MemTable &table, int gridRow,
                   const QString &clickOneLine, QWidget *parent);

} // namespace kest::exporting
