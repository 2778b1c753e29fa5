/*
 * Writes a DataGrid out in two forms that share one choice of columns and captions. The workbook
 * form walks the rows as the grid displays them, so group headers, group footers and collapsed
 * groups carry over, and it writes typed cells. The text form goes around the displayed rows: it
 * takes the filtered source rows, reads the model directly and turns each value into text. Both
 * return an empty string on success and an error text otherwise.
 */
#include "platform/ui/GridExport.h"

#include "platform/ui/DataGrid.h"
#include "platform/ui/ModelFields.h"

#include <QAbstractItemModel>
#include <QDate>
#include <QDateTime>
#include <QSaveFile>

namespace kest::ui {

namespace {

/// The visible columns bound to the model, in their visual order.
QStringList shownFields(const DataGrid &grid)
{
    // Columns numbered at or beyond the model's own count are left out, as are button columns,
    // which have no value to write. Without a model the bound is 0 and the list comes back empty.
    const int bound = grid.model() ? grid.model()->columnCount() : 0;
    QStringList fields;
    for (const QString &f : grid.visualOrder()) {
        const int c = grid.columnOf(f);
        if (c >= 0 && c < bound && grid.isColumnVisible(f) && grid.columnDef(f).edit.kind != EditorKind::Button)
            fields << f;
    }
    return fields;
}

QString captionOf(const DataGrid &grid, const QString &field)
{
    // A caption made only of spaces counts as missing, and the field name stands in for it.
    const QString caption = grid.columnDef(field).caption;
    return caption.trimmed().isEmpty() ? field : caption;
}

/// The text a value is written as: numbers with a dot, dates in ISO form.
QString plainText(const QVariant &v)
{
    if (isNull(v))
        return {};
    switch (v.typeId()) {
    case QMetaType::Bool: return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::QDate: return v.toDate().toString(Qt::ISODate);
    case QMetaType::QDateTime: return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 is written as 0.3, where
    // seventeen digits would give 0.30000000000000004.
    case QMetaType::Double:
    case QMetaType::Float: return QString::number(v.toDouble(), 'g', 15);
    default: return v.toString();
    }
}

} // namespace

QString writeGridWorkbook(DataGrid &grid, const QString &fileName, const GridWorkbookOptions &options)
{
    // This has to happen before the row count is read, because expanding adds displayed rows. It
    // changes the grid itself, and nothing here collapses the groups again.
    if (options.expandGroups)
        grid.expandAll();
    kest::sheet::WorkbookWriter book;
    const int s = book.addSheet(options.sheetName);
    const QStringList fields = shownFields(grid);
    const kest::sheet::CellStyle bold{true, {}};
    const kest::sheet::CellStyle fraction{false, options.fractionFormat};
    for (int c = 0; c < fields.size(); ++c)
        book.writeText(s, 0, c, captionOf(grid, fields[c]), bold);
    // Row 0 holds the captions, and out advances together with g, so displayed row g lands on
    // sheet row g + 1. After the loop out is the first free row, where the footer goes: row 4
    // after 3 displayed rows.
    int out = 1;
    for (int g = 0; g < grid.rowCount(); ++g, ++out) {
        switch (grid.rowKind(g)) {
        case DataGrid::RowKind::GroupHeader:
            // fields.value(0) yields an empty name when no column is shown, where an index access
            // would be out of range.
            book.writeText(s, out, 0, grid.displayText(g, fields.value(0)), bold);
            break;
        case DataGrid::RowKind::GroupFooter:
            for (int c = 0; c < fields.size(); ++c) {
                const QString t = grid.groupFooterText(g, fields[c]);
                if (!t.isEmpty())
                    book.writeText(s, out, c, t, bold);
            }
            break;
        case DataGrid::RowKind::Data:
            for (int c = 0; c < fields.size(); ++c) {
                const QVariant v = grid.value(g, fields[c]);
                // The cell stays unwritten, but c still advances, so later values keep their
                // columns.
                if (isNull(v))
                    continue;
                const int type = v.typeId();
                // Bool is tested ahead of the numeric branch, so it is written as a Boolean
                // whatever isNumericType answers for it.
                if (type == QMetaType::Bool)
                    book.writeBoolean(s, out, c, v.toBool());
                else if (type == QMetaType::QDate)
                    book.writeDate(s, out, c, v.toDate());
                else if (type == QMetaType::QDateTime)
                    book.writeDateTime(s, out, c, v.toDateTime());
                else if (isNumericType(type))
                    book.writeNumber(s, out, c, v.toDouble(),
                                     type == QMetaType::Double ? fraction : kest::sheet::CellStyle{});
                else
                    book.writeText(s, out, c, v.toString());
            }
            break;
        }
    }
    if (grid.isFooterVisible())
        for (int c = 0; c < fields.size(); ++c) {
            const QString t = grid.footerText(fields[c]);
            if (!t.isEmpty())
                book.writeText(s, out, c, t, bold);
        }
    // With no shown column the last index would be -1, so it is raised to 0.
    book.fitColumnWidths(s, 0, qMax(0, int(fields.size()) - 1), 6, options.maxColumnWidth);
    return book.save(fileName, options.format).error;
}

QString tabTextField(const QString &value)
{
    if (!value.contains(u'\t') && !value.contains(u'\n') && !value.contains(u'\r') && !value.contains(u'"'))
        return value;
    QString quoted = value;
    // Inner quotes are doubled before the outer pair is added, or the outer pair would be doubled
    // too: a"b becomes a""b and then "a""b".
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

QString writeTabText(const QString &fileName, const QList<QStringList> &lines)
{
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failure
    // leaves an existing file as it was. The Text flag is left out because on Windows it would
    // turn the CR LF written below into CR CR LF.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    for (const QStringList &line : lines)
        file.write((line.join(u'\t') + QStringLiteral("\r\n")).toUtf8());
    // QSaveFile remembers a failed write and makes commit() fail, so the single writes above need
    // no check of their own.
    if (!file.commit())
        return file.errorString();
    return {};
}

QString writeGridText(DataGrid &grid, const QString &fileName)
{
    const QStringList fields = shownFields(grid);
    QList<QStringList> lines;
    QStringList header;
    for (const QString &f : fields)
        header << tabTextField(captionOf(grid, f));
    lines << header;
    // This may be null, but then shownFields returned no fields, and the inner loop that uses the
    // pointer never runs.
    const QAbstractItemModel *model = grid.model();
    QList<int> columns;
    for (const QString &f : fields)
        columns << grid.columnOf(f);
    // The filtered source rows in the grid's order: every group expanded.
    for (const int row : grid.filteredSourceRows()) {
        QStringList line;
        for (const int c : std::as_const(columns))
        {
            // Here row is a source row and c a model column, so the grid's displayed row numbers
            // play no part.
            const QModelIndex index = model->index(row, c);
            QVariant v = model->data(index, Qt::EditRole);
            // A Boolean column answers by its check state.
            if (!v.isValid() && model->data(index, Qt::CheckStateRole).isValid())
                v = model->data(index, Qt::CheckStateRole).toInt() == Qt::Checked;
            line << tabTextField(plainText(v));
        }
        lines << line;
    }
    return writeTabText(fileName, lines);
}

} // namespace kest::ui
