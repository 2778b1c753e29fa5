#pragma once

#include "CellStyle.h"
#include "DataGrid.h"

#include <QTreeView>

#include <functional>
#include <optional>

namespace kest::ui {

class TreeListModel;

/// A tree over a flat table: each row names its own key and its parent's
/// key; rows whose parent key is empty or unknown are the roots.
class TreeList : public QTreeView
{
    Q_OBJECT
public:
    explicit TreeList(QWidget *parent = nullptr);
    ~TreeList() override;

    void setFlatModel(QAbstractItemModel *model, const QString &keyField, const QString &parentField);
    QAbstractItemModel *flatModel() const;
    /// The columns shown, in this order (caption, width, visibility, format, lookup).
    void setColumns(const QList<ColumnDef> &columns);
    QList<ColumnDef> columns() const;

    void setNodeStyle(std::function<std::optional<CellStyle>(const QAbstractItemModel *model, int sourceRow)> style);
    /// Off: every node stays expanded and shows no expand button.
    void setCollapsible(bool on);
    bool isCollapsible() const { return m_collapsible; }

    /// The source row of a tree index; -1 when none.
    int sourceRowOf(const QModelIndex &index) const;
    QModelIndex indexOfSourceRow(int sourceRow) const;
    int focusedSourceRow() const;
    QVariant focusedValue(const QString &field) const;
    bool locate(const QString &field, const QVariant &value);
    /// Source rows of the roots, and of a node's children, in model order.
    QList<int> rootRows() const;
    QList<int> childRows(int sourceRow) const;
    int parentRow(int sourceRow) const;
    QString displayText(int sourceRow, const QString &field) const;

    void saveLayout(const QString &registryKey) const;
    bool restoreLayout(const QString &registryKey);

Q_SIGNALS:
    void nodeDoubleClicked(int sourceRow);

private:
    TreeListModel *m_model;
    bool m_collapsible = true;
};

} // namespace kest::ui
