#pragma once

// A pivot table over any table model: fields placed in the filter, row, column and data
// areas, sums of the data fields by the values of the row and column fields, subtotals
// and grand totals that can be switched off, fields expanded or collapsed as a whole, a
// customization form, hideable field header areas, a cell-drawing hook, and exports to a
// workbook (as shown) and to TAB text (every group expanded).

#include "platform/sheet/WorkbookWriter.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>

class QAbstractItemModel;
class QStyleOptionViewItem;
class QTableView;

namespace kest::ui {

enum class PivotArea { Filter, Row, Column, Data };

/// One cell of the pivot as laid out.
struct PivotCell {
    enum class Kind { Empty, Corner, ColumnHeader, RowHeader, Data };
    Kind kind = Kind::Empty;
    QString text;             ///< as shown (headers: the value; data: the formatted sum)
    QVariant value;           ///< data cells: the sum or count (null when no row falls there)
    bool total = false;       ///< a subtotal or grand-total row or column
    bool expandable = false;  ///< a header whose field can be expanded or collapsed
    bool expanded = false;
    int field = -1;           ///< headers: the pivot field of the value
    bool focusedRow = false;  ///< the cell lies in the row of the focused cell
    bool focused = false;     ///< the focused cell itself
};

class PivotGrid : public QWidget
{
    Q_OBJECT
public:
    struct Field {
        QString field;    ///< the model's field name
        QString caption;  ///< shown; the field when empty
        PivotArea area = PivotArea::Filter;
        bool visible = true;
        bool expanded = true;
        QString format;   ///< display pattern of a data field's sums
    };

    explicit PivotGrid(QWidget *parent = nullptr);
    ~PivotGrid() override;

    /// The model the pivot reads (nullptr: none). Fields stay; the table is computed again.
    void setModel(QAbstractItemModel *model);
    QAbstractItemModel *model() const;

    // ---- fields
    int fieldCount() const;
    const Field &fieldAt(int index) const;
    /// The pivot field bound to a model field (exact name); -1 when none.
    int fieldIndex(const QString &field) const;
    /// Adds a field at the end of an area; returns its index.
    int addField(const QString &field, PivotArea area, bool visible = true);
    void removeField(int index);
    void clearFields();
    /// Moves a field to an area, at areaIndex among the area's fields (-1: last).
    void setFieldArea(int index, PivotArea area, int areaIndex = -1);
    void setFieldVisible(int index, bool visible);
    void setFieldCaption(int index, const QString &caption);
    void setFieldFormat(int index, const QString &format);
    /// Expands or collapses every value of a field at once.
    void setFieldExpanded(int index, bool expanded);
    /// The indexes of an area's fields in their order.
    QList<int> areaFields(PivotArea area) const;
    /// Shows only the rows whose field (any area) shows none of these texts.
    void setExcludedValues(int index, const QSet<QString> &texts);
    QSet<QString> excludedValues(int index) const;

    // ---- totals
    void setRowTotalsVisible(bool on);
    bool rowTotalsVisible() const;
    void setColumnTotalsVisible(bool on);
    bool columnTotalsVisible() const;
    void setRowGrandTotalVisible(bool on);
    bool rowGrandTotalVisible() const;
    void setColumnGrandTotalVisible(bool on);
    bool columnGrandTotalVisible() const;

    // ---- looks
    /// The field header areas (the filter, row, column and data fields as buttons).
    void setHeaderAreasVisible(bool visible);
    bool headerAreasVisible() const;
    /// Called for each cell before it is drawn; may change the colours, font and alignment.
    using CellDrawHook = std::function<void(const PivotCell &cell, QStyleOptionViewItem &option)>;
    void setCellDrawHook(CellDrawHook hook);
    /// The option a cell is drawn with, after the hook (for the delegate and for tests).
    void styleCell(int row, int column, QStyleOptionViewItem &option) const;

    /// Changes inside one update lay the table out once, at the last endUpdate.
    void beginUpdate();
    void endUpdate();
    /// Computes the table again from the model.
    void refresh();

    // ---- the table as shown
    int rowCount() const;
    int columnCount() const;
    PivotCell cell(int row, int column) const;
    QString cellText(int row, int column) const { return cell(row, column).text; }
    void setFocusedCell(int row, int column);
    int focusedRow() const;
    int focusedColumn() const;
    QTableView *view() const;

    /// Opens the customization form (a list per area; fields are dragged between them
    /// and ticked to be shown), or raises it.
    QWidget *showCustomization();

    /// Writes the table as shown (numbers as numbers). Returns the error, empty on success.
    QString writeWorkbook(const QString &fileName, kest::sheet::WorkbookWriter::FileFormat format,
                          const QString &sheetName = QStringLiteral("Pivot")) const;
    /// Writes the table with every field expanded as TAB text (quoted as tabTextField
    /// does). Returns the error, empty on success.
    QString writeText(const QString &fileName) const;

Q_SIGNALS:
    void fieldsChanged();
    void focusedCellChanged(int row, int column);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace kest::ui
