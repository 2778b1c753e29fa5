#include "exporting/window/ReportRows.h"

#include "platform/db/MemTable.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "records/FicheAD.h"
#include "records/FicheOeuvre.h"

namespace kest::exporting {

void PutReportObject(QVariantHash &row, int WorkId, const QString &WorkTitle, int ObjectId,
                     const QString &ObjectType, const QString &ObjectName)
{
    const bool work = ObjectType == u"W";
    row.insert(QStringLiteral("ObjectId"), work ? WorkId : ObjectId);
    row.insert(QStringLiteral("ObjectType"), ObjectType);
    row.insert(QStringLiteral("ObjectName"), work ? WorkTitle : ObjectName);
}

void OpenReportRow(const kest::ui::DataGrid &grid, const kest::db::MemTable &table, int gridRow,
                   const QString &clickOneLine, QWidget *parent)
{
    if (gridRow < 0 || gridRow >= grid.rowCount() || grid.rowKind(gridRow) != kest::ui::DataGrid::RowKind::Data) {
        kest::ui::Dialogs::information(clickOneLine, parent);
        return;
    }
    const int row = grid.sourceRow(gridRow);
    if (table.value(row, QStringLiteral("ObjectType")).toString() == u"AD") {
        const int idad = table.value(row, QStringLiteral("ObjectId")).toInt();
        if (idad > 0)
            kest::records::TFSaisieAD::Create(nullptr, idad);
        return;
    }
    // Reports that concern no work (a directory entry without address) carry -1:
    // there is no work to open, and a window for a new work would be no answer.
    const int idoeu = table.value(row, QStringLiteral("WorkId")).toInt();
    if (idoeu > 0)
        kest::records::TFFicheOeuvre::Create(nullptr, idoeu);
}

} // namespace kest::exporting
