#pragma once

// Internals of DataGrid; included by the grid's own sources only.

#include "CellEditors.h"
#include "DataGrid.h"
#include "ModelFields.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QHeaderView>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>

#include <vector>

class QCheckBox;
class QLineEdit;
class QComboBox;
class QVBoxLayout;

namespace kest::ui {

class DataGridPrivate;

constexpr int RowKindRole = Qt::UserRole + 0x4B10;
constexpr int SourceRowRole = Qt::UserRole + 0x4B11;
constexpr int GroupLevelRole = Qt::UserRole + 0x4B12;
constexpr int GroupExpandedRole = Qt::UserRole + 0x4B13;
constexpr int CellHintRole = Qt::UserRole + 0x4B14;

/// Filter row, external filter and sorting on several columns.
class GridFilterProxy : public QSortFilterProxyModel
{
public:
    explicit GridFilterProxy(DataGridPrivate *d) : d(d) {}
    /// Takes the grid's filters as they are now and filters again.
    void refilter();
    /// Takes the grid's sort chain as it is now and sorts again.
    void resort();
    void setSourceModel(QAbstractItemModel *model) override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &parent) const override;
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    struct Filter {
        int column;
        QString text;
        FilterOperator op;
        bool check;
        bool wildcard;
        QRegularExpression pattern;
    };
    DataGridPrivate *d;
    // Prepared once per change, not per row: these run for every row.
    QList<Filter> m_filters;
    QList<int> m_chain;
    QList<Qt::SortOrder> m_orders;
    // Sort keys by chain position and source row, made at the first
    // comparison and dropped on any change of the rows.
    struct SortKey {
        qint8 kind = 0; // 0 null, 1 number, 2 text, 3 other
        double number = 0;
        QString text;
        QVariant other;
    };
    const SortKey &key(int chainIndex, int sourceRow) const;
    void dropKeys() { m_keys.clear(); }
    mutable std::vector<std::vector<SortKey>> m_keys;
    mutable std::vector<std::vector<bool>> m_keyMade;
};

/// The rows the view shows: the filtered rows as they are, or grouped with
/// group rows and group-footer rows between them. Also gives the cells their
/// texts, formats, check states and looks.
class GridModel : public QAbstractTableModel
{
public:
    struct Entry {
        DataGrid::RowKind kind;
        int level;    // grouping level of a group row
        int proxyRow; // data rows
        int group;    // group rows: index in m_groups
        int line;     // group-footer rows: summary line
    };
    struct Group {
        int level = 0;
        int parent = -1;
        int firstProxyRow = 0;
        int lastProxyRow = -1;
        std::vector<int> children;
        QString path;
    };

    explicit GridModel(DataGridPrivate *d);

    void attach(QAbstractItemModel *proxy);
    bool grouped() const { return m_grouped; }
    /// Rebuilds groups (or goes flat) with a model reset.
    void regroup();
    void columnsChanged();

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

    DataGrid::RowKind kind(int row) const;
    int proxyRow(int row) const;   // -1 for group rows
    int sourceRow(int row) const;  // -1 for group rows
    int rowOfProxyRow(int proxyRow) const;
    const Group *groupOf(int row) const;
    int groupLevel(int row) const;
    int footerLine(int row) const;
    /// Source rows covered by a group row (header or footer).
    QList<int> groupSourceRows(int row) const;
    bool isExpanded(int row) const;
    void setExpanded(int row, bool expanded);
    void setAllExpanded(bool expanded);
    void invalidateGroupSummaries() { m_groupCache.clear(); }
    /// Changes of the proxy between the two calls make one reset.
    void beginBatch();
    void endBatch();
    QVariant groupSummary(int row, int itemIndex) const;

private:
    void connectProxy();
    void build();
    void flatten(int group, std::vector<Entry> &out);
    bool footerShown(const Group &g, bool expanded) const;
    int footerLines() const;

    DataGridPrivate *d;
    QPointer<QAbstractItemModel> m_proxy;
    bool m_grouped = false;
    bool m_batch = false;
    std::vector<Entry> m_rows;
    std::vector<Group> m_groups;
    std::vector<int> m_topGroups;
    std::vector<int> m_proxyToRow;
    QSet<QString> m_toggled;  // groups whose state differs from m_expandedByDefault
    bool m_expandedByDefault = true;
    mutable QHash<qint64, QVariant> m_groupCache;
    // flat mode: persistent indexes kept across the proxy's layout changes
    QList<QPersistentModelIndex> m_layoutSource;
    QModelIndexList m_layoutOwn;
};

/// Column header with the filter row under the captions.
class FilterHeader : public QHeaderView
{
public:
    FilterHeader(DataGridPrivate *d, QWidget *parent);
    void setFilterVisible(bool visible);
    bool filterVisible() const { return m_visible; }
    void rebuildEditors();
    void placeEditors();
    void setEditorText(int logical, const QString &text);
    QSize sizeHint() const override;
    /// Where the glyph of a section sits in the viewport (empty without a glyph).
    QRect glyphRect(int logical) const;
    /// The place of the last press, in the viewport.
    QPoint lastPress() const { return m_lastPress; }

protected:
    void updateGeometries() override;
    void mousePressEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    /// A caption cut by its column's width shows whole as the section's tip.
    bool viewportEvent(QEvent *event) override;

private:
    DataGridPrivate *d;
    bool m_visible = false;
    std::vector<QWidget *> m_editors; // by logical column
    int m_editorHeight = 0;
    QPoint m_lastPress{-1, -1};
};

/// The rows' ticks of the check selector, drawn in the vertical header.
class CheckSelectorHeader : public QHeaderView
{
public:
    CheckSelectorHeader(DataGridPrivate *d, QWidget *parent);
    QSize sizeHint() const override;

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    DataGridPrivate *d;
};

/// The footer under the rows: one line per summary line.
class FooterBar : public QWidget
{
public:
    FooterBar(DataGridPrivate *d, QWidget *parent);
    QSize sizeHint() const override;
    int lineCount() const;
    /// Where footer item i is drawn: its column's cell, or for a text label that
    /// cell and the empty cells after it on its line (an empty rect when hidden).
    QRect itemRect(int item) const;
    /// The text of item i as it is drawn, cut with an ellipsis when it does not fit.
    QString shownText(int item) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool event(QEvent *event) override;

private:
    DataGridPrivate *d;
};

/// The strip above the grid that lists the grouping columns.
class GroupByBox : public QWidget
{
public:
    GroupByBox(DataGridPrivate *d, QWidget *parent);
    void rebuild();

private:
    DataGridPrivate *d;
};

/// The table itself: paints group rows across its width, toggles them, and
/// takes key drops.
class GridTableView : public QTableView
{
public:
    GridTableView(DataGridPrivate *d, QWidget *parent);
    QWidget *openEditor() const;
    /// Writes the open editor's value and closes it; false when its text cannot be
    /// read as a value of its column (the editor then stays open with its text).
    bool commitOpenEditor();
    void cancelOpenEditor();
    bool isEditing() const { return state() == EditingState; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyboardSearch(const QString &search) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent *event) override;
    void updateGeometries() override;
    // An editor whose text is no value of its kind (a date that does not exist, a
    // number with letters) says so and stays open with the text for correction,
    // however it is left; Escape alone closes it, the old value back.
    void commitData(QWidget *editor) override;
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override;
    /// Every way of starting an edit comes here: the grid's edit-start filter may refuse.
    bool edit(const QModelIndex &index, EditTrigger trigger, QEvent *event) override;

public:
    using QTableView::edit;
    bool acceptsDrop(const QMimeData *mime) const;

private:
    DataGridPrivate *d;
    UnreadableEditorGuard m_guard;
};

/// In-place editors and the painting of check-box and button cells.
class GridDelegate : public QStyledItemDelegate
{
public:
    explicit GridDelegate(DataGridPrivate *d, QObject *parent);
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;
    void destroyEditor(QWidget *editor, const QModelIndex &index) const override;

protected:
    bool eventFilter(QObject *object, QEvent *event) override;

public:
    /// Rectangles of the buttons of a button cell.
    static QList<QRect> buttonRects(const QRect &cell, const QList<EditButton> &buttons);

private:
    DataGridPrivate *d;
    // The open editor, and whether its value is being written: a question asked
    // while it is written (a new holder typed in a lookup) takes the focus, and
    // that focus change must not write or close the editor a second time.
    mutable QPointer<QWidget> m_editor;
    mutable bool m_writing = false;
};

class DataGridPrivate : public QObject
{
public:
    struct Column {
        ColumnDef def;
        int sourceColumn = -1; // -1: unbound
        int type = 0;          // QMetaType id of the model field
    };

    explicit DataGridPrivate(DataGrid *q);

    DataGrid *q;
    QPointer<QAbstractItemModel> source;
    bool detached = false; // the proxy is off its source (DataGrid::detachModel)
    GridFilterProxy *proxy = nullptr;
    GridModel *model = nullptr;
    GridTableView *view = nullptr;
    FilterHeader *header = nullptr;
    FooterBar *footer = nullptr;
    GroupByBox *groupBox = nullptr;
    GridNavigator *navigator = nullptr;
    GridDelegate *delegate = nullptr;
    QVBoxLayout *layout = nullptr;
    QWidget *topHeader = nullptr;
    QTimer filterTimer;

    std::vector<Column> columns;
    QList<int> groupColumns;
    QList<DataGrid::SortKey> sortKeys;
    QList<SummaryItem> footerItems;
    QList<SummaryItem> groupItems;
    bool footerVisible = false;
    GroupFooterMode groupFooterMode = GroupFooterMode::Hidden;
    QSet<int> hiddenFooterLevels;
    bool editable = false;
    bool enterMovesNext = false;
    bool dragEnabled = false;
    bool layoutSummaries = false;
    bool autoWidth = false;
    QString keyField;
    QHash<int, QString> filterTexts;
    QHash<int, FilterOperator> filterOps;
    bool filterOperatorChoice = false;
    bool incrementalSearch = false;
    QString searchText;
    qint64 searchTime = 0;
    bool rowIndicator = false;
    std::function<bool(const QAbstractItemModel *, int)> rowFilter;
    QString filterHint;
    QHash<QString, QIcon> headerGlyphs; // by lower-case field
    std::function<std::optional<CellStyle>(const QAbstractItemModel *, int)> rowStyle;
    std::function<std::optional<CellStyle>(const QAbstractItemModel *, int, const QString &)> cellStyle;
    std::function<QString(const QAbstractItemModel *, int, const QString &)> cellHint;
    std::function<bool(int)> collapseFilter;
    /// The buttons of a button column in a source row.
    QList<EditButton> buttonsOf(int column, int sourceRow) const;
    QColor contentBackground;
    std::function<bool(const DataGrid::KeyDrop &, int)> keyDropHandler;
    std::function<bool(const QString &field)> keyDropFilter;
    QPointer<QWidget> customization;
    bool filterValueLists = false;
    /// The distinct texts a column shows, sorted, for its filter's value list.
    QStringList valueList(int column) const;
    CheckSelectorHeader *checkHeader = nullptr;
    QCheckBox *checkAll = nullptr;
    /// Places the header's tick over the corner and shows its state.
    void updateCheckSelector();
    /// The grid's internals, for the additions of DataGridCheckSelector.h.
    static DataGridPrivate *of(const DataGrid &grid) { return grid.d.get(); }
    Qt::CheckState checkState() const;
    void toggleAll();
    void toggleRow(int gridRow);

    mutable bool footerDirty = true;
    mutable QList<QVariant> footerCache;

    // focus and selection kept across a regrouping
    QList<QPersistentModelIndex> savedSelection;
    QPersistentModelIndex savedCurrent;
    int savedColumn = 0;

    int columnOf(const QString &field) const;
    QString fieldOf(int column) const;
    const Column *column(int c) const { return c >= 0 && c < int(columns.size()) ? &columns[size_t(c)] : nullptr; }
    EditorKind kindOf(int column) const;
    /// The properties of a cell: its row's (cellEdit) or its column's.
    const EditProperties &editOf(int column, int sourceRow) const;
    EditorKind kindOf(int column, int sourceRow) const;
    DataGrid::CellEditFunction cellEdit;
    std::function<bool(int sourceRow, const QString &field)> editStartFilter;
    std::function<bool(int sourceRow, const QString &field)> checkToggleFilter;
    std::function<bool(int sourceRow, const QString &field)> checkDrawFilter;
    bool isCheck(int column) const { return kindOf(column) == EditorKind::Check; }
    bool isNumeric(int column) const;
    QVariant sourceValue(int sourceRow, int column) const;
    QString displayText(int sourceRow, int column) const;
    QVariant sortValue(int sourceRow, int column) const;
    std::optional<CellStyle> styleOf(int sourceRow, int column) const;
    QString caption(int column) const;
    QList<int> sortChain(QList<Qt::SortOrder> *orders) const;
    int sourceRowOfProxy(int proxyRow) const;

    QVariant computeSummary(const SummaryItem &item, const QList<int> &sourceRows) const;
    QString summaryText(const SummaryItem &item, const QVariant &value) const;
    void invalidateSummaries();
    const QList<QVariant> &footerValues() const;
    int footerIndex(const QString &field, int line) const;

    void rebuildColumns();
    void applyColumn(int column);
    void resort();
    void regroup();
    void applyFilterRow();
    void saveFocus();
    void restoreFocus();
    void updateGeometry();
    void emitFocused();
};

// Shared by the grid's parts: row colours, the sort order of values and the
// wildcard filter.
inline const QColor kGroupRowColor(0xE4, 0xEA, 0xF2);
inline const QColor kGroupFooterColor(0xF0, 0xF3, 0xF7);
inline const QColor kFooterColor(0xEC, 0xEF, 0xF3);

inline int compareVariants(const QVariant &a, const QVariant &b)
{
    const bool na = isNull(a), nb = isNull(b);
    if (na || nb)
        return na == nb ? 0 : (na ? -1 : 1);
    if (a.metaType().id() == QMetaType::QString || b.metaType().id() == QMetaType::QString) {
        const int c = QString::localeAwareCompare(a.toString().toCaseFolded(), b.toString().toCaseFolded());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (isNumericType(a.metaType().id()) && isNumericType(b.metaType().id())) {
        const double x = a.toDouble(), y = b.toDouble();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (a.metaType().id() == QMetaType::Bool)
        return int(a.toBool()) - int(b.toBool());
    const QPartialOrdering o = QVariant::compare(a, b);
    if (o == QPartialOrdering::Less)
        return -1;
    if (o == QPartialOrdering::Greater)
        return 1;
    return 0;
}

inline QRegularExpression wildcardPattern(const QString &text, FilterOperator op)
{
    QString rx;
    for (const QChar c : text)
        rx += c == u'*' ? QStringLiteral(".*") : c == u'?' ? QStringLiteral(".") : QRegularExpression::escape(QString(c));
    if (op == FilterOperator::BeginsWith)
        rx = u'^' + rx;
    else if (op == FilterOperator::Equals)
        rx = u'^' + rx + u'$';
    return QRegularExpression(rx, QRegularExpression::CaseInsensitiveOption);
}

} // namespace kest::ui
