#pragma once

#include "CellEditors.h"
#include "CellStyle.h"
#include "EditProperties.h"

#include <QPointer>
#include <QTreeView>
#include <QVariant>

#include <memory>

class QAbstractItemModel;
class QKeyEvent;

namespace kest::ui {

class VerticalGridModel;

/// A property grid: rows of caption and value, in categories that fold,
/// each row with its editor. Bound to one record of a model (rows name
/// their fields) or holding its own values.
class VerticalGrid : public QTreeView
{
    Q_OBJECT
public:
    enum class GridLines { None, Horizontal, Vertical, Both };

    struct Row {
        enum class Kind { Editor, Category };
        Kind kind = Kind::Editor;
        QString name;     ///< unique key of the row
        QString caption;
        QString hint;
        QString field;    ///< model field when bound; the row's name when empty
        EditProperties edit;
        bool visible = true;
        bool readOnly = false;
        bool bold = false; ///< the caption is drawn in bold
        int tag = 0;      ///< free for the caller (1 marks the rows of an advanced search)
        int lines = 1;    ///< text lines the row shows (memos of several lines)
    };

    explicit VerticalGrid(QWidget *parent = nullptr);
    ~VerticalGrid() override;

    /// Adds a category (a folding group of rows) under parent (top when empty).
    void addCategory(const QString &name, const QString &caption, const QString &parent = {});
    /// Adds a row under a category (top when empty).
    void addRow(const Row &row, const QString &parent = {});
    /// Removes every row.
    void clearRows();
    bool hasRow(const QString &name) const;
    Row row(const QString &name) const;
    /// Names of every row (categories included) in display order.
    QStringList rowNames() const;
    QString parentOf(const QString &name) const;
    int rowCount() const;

    void setRowVisible(const QString &name, bool visible);
    bool isRowVisible(const QString &name) const;
    /// True when the row is on screen: visible, and every category above it visible and unfolded.
    bool isRowDisplayed(const QString &name) const;
    void setRowReadOnly(const QString &name, bool readOnly);
    /// True when the user may edit the row now (the grid, the row and, when bound, the
    /// record's field all allow it).
    bool isRowEditable(const QString &name) const;
    void setRowCaption(const QString &name, const QString &caption, const QString &hint = {});
    void setRowEdit(const QString &name, const EditProperties &edit);
    void setRowTag(const QString &name, int tag);
    /// The look of a row's caption cell (an empty style restores the default).
    void setRowHeaderStyle(const QString &name, const CellStyle &style);
    CellStyle rowHeaderStyle(const QString &name) const;
    void setCategoryExpanded(const QString &name, bool expanded);
    bool isCategoryExpanded(const QString &name) const;

    /// Binds the rows to record `row` of a model; nullptr unbinds.
    void bindToModel(QAbstractItemModel *model, int row = 0);
    QAbstractItemModel *boundModel() const;
    void setRecord(int row);
    int record() const;
    /// The row's value (from the record when bound).
    QVariant value(const QString &name) const;
    /// Sets the row's value (into the record when bound); false when refused.
    bool setValue(const QString &name, const QVariant &value);
    /// The text the row shows.
    QString displayText(const QString &name) const;

    void setReadOnly(bool readOnly);
    bool isReadOnly() const;
    void setRowHeaderWidth(int width);
    int rowHeaderWidth() const;
    /// The caption column's width that shows every caption whole, hidden rows
    /// included (so that showing them changes nothing), their depth and bold
    /// captions counted.
    int captionWidthHint() const;
    void setGridLines(GridLines lines);
    GridLines gridLines() const { return m_lines; }
    /// Width of the lines between rows (and of the border).
    int horizontalLineWidth() const { return 1; }
    /// Height of a row's content (its line excluded).
    int rowHeight(const QString &name) const;
    void setDefaultRowHeight(int height);
    /// Enter, Return and Tab (outside an editor) go to the value of the next row
    /// that is not a category.
    void setEnterMovesToNextRow(bool on);

    /// Groups changes of many rows into one repaint.
    void beginUpdate();
    void endUpdate();

    /// Opens the editor of a row.
    void editRow(const QString &name);
    /// The row of the current cell (empty when none), and moving it to a row's value.
    QString currentRowName() const;
    void setCurrentRow(const QString &name);

Q_SIGNALS:
    /// A value was changed through the grid or setValue().
    void valueChanged(const QString &name, const QVariant &value);
    /// A button of a row's editor was clicked.
    void buttonClicked(const QString &name, int buttonIndex);
    /// The in-place editor of a row was just created, before it shows the value.
    void editorCreated(const QString &name, QWidget *editor);

protected:
    void drawRow(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // A text that is no value of its row's kind is told and kept in its editor.
    void commitData(QWidget *editor) override;
    /// A caption cut by its column shows whole as the cell's tip.
    bool viewportEvent(QEvent *event) override;
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    friend class VerticalGridModel;
    friend class VerticalGridDelegate;

    VerticalGridModel *m_model;
    GridLines m_lines = GridLines::Both;
    int m_rowHeight = 0;
    int m_updateDepth = 0;
    bool m_readOnly = false;
    UnreadableEditorGuard m_guard;
    bool m_enterMovesNext = false;
};

} // namespace kest::ui
