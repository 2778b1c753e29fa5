#pragma once

#include "CellStyle.h"
#include "EditProperties.h"

#include <QHash>
#include <QIcon>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAbstractItemModel;
class QHBoxLayout;
class QLabel;
class QMimeData;
class QTableView;
class QToolButton;

namespace kest::ui {

class DataGridPrivate;
class GridNavigator;

/// What a footer or group-footer summary computes.
enum class SummaryKind { Count, Sum, Min, Max, Average, Custom };

/// A summary shown under a column, in the footer of the grid or in the
/// footer of every group.
struct SummaryItem {
    QString field;                ///< the column it sits under and reads
    SummaryKind kind = SummaryKind::Sum;
    QString format;               ///< display pattern; empty: the column's
    int line = 0;                 ///< footer line (several summaries per footer cell)
    int tag = 0;                  ///< free for the caller
    /// Sum, Min, Max, Average: the value a row brings instead of its cell;
    /// nothing means the row brings nothing.
    std::function<std::optional<double>(const QAbstractItemModel *model, int sourceRow)> rowValue;
    /// Custom: the summary from the source rows it covers.
    std::function<QVariant(const QAbstractItemModel *model, const QList<int> &sourceRows)> custom;
    /// The look of the shown value (nothing: the footer's look).
    std::function<std::optional<CellStyle>(const QVariant &value)> style;
    /// Kept in stored layouts (code-made summaries with callbacks never are).
    bool stored() const { return kind != SummaryKind::Custom && !rowValue; }

    static SummaryItem count(const QString &field, const QString &format = QStringLiteral("0"));
    static SummaryItem sum(const QString &field, const QString &format = {});
    /// A fixed text under a column ("Total taux").
    static SummaryItem label(const QString &field, const QString &text, int line = 0);
};

/// A colour rule for totals that should come to target: a value further
/// than orangeTolerance from it gets red, a value off by at most the
/// tolerance gets orange, the target itself and an empty value no colour.
/// With a tolerance of 0 every difference is red.
std::function<std::optional<CellStyle>(const QVariant &)>
targetRule(double target, double orangeTolerance, const CellStyle &red, const CellStyle &orange = {});

/// One column of a grid.
struct ColumnDef {
    QString field;       ///< model field; empty or absent from the model: an unbound column
    QString caption;     ///< header text; the field when empty
    QString hint;
    int width = 0;       ///< pixels; 0 leaves the width as it is
    bool visible = true;
    bool customizable = true; ///< offered by the column customization while hidden
    bool filterable = true;   ///< has a box in the filter row
    EditProperties edit;
    Qt::Alignment alignment = {}; ///< empty: numbers right, check boxes centred, text left
};

enum class GroupFooterMode { Hidden, WhenExpanded, Always };
enum class FilterOperator { Contains, BeginsWith, Equals };

/// A table grid over any table model: column definitions, filter row,
/// grouping with group footers, footer summaries, sorting on several
/// columns, row and cell styles, in-place editors, multi-select with key
/// helpers, drag and drop of key values and layouts stored in the registry.
///
/// Columns are numbered as the model's (0 … model columns − 1), then the
/// unbound columns in the order they were added; most calls name them by
/// field instead. Rows of the grid (group rows included) are "grid rows";
/// the model's rows are "source rows".
class DataGrid : public QWidget
{
    Q_OBJECT
public:
    enum class RowKind { Data, GroupHeader, GroupFooter };
    struct SortKey {
        QString field;
        Qt::SortOrder order = Qt::AscendingOrder;
    };

    explicit DataGrid(QWidget *parent = nullptr);
    ~DataGrid() override;

    /// Shows a model; every model column gets a column named after its field.
    void setModel(QAbstractItemModel *model);
    QAbstractItemModel *model() const;
    /// Detaches the grid from its model for a bulk fill: it shows no rows and
    /// follows none of the model's changes until attachModel, which reads the
    /// model whole once, with the columns, filters, sort and groups as they were.
    void detachModel();
    void attachModel();
    bool isModelDetached() const;
    QTableView *view() const;
    GridNavigator *navigator() const;

    // ---- columns
    int columnCount() const;
    /// The column of a field, without regard to case; -1 when absent.
    int columnOf(const QString &field) const;
    ColumnDef columnDef(int column) const;
    ColumnDef columnDef(const QString &field) const { return columnDef(columnOf(field)); }
    /// Replaces the definition of the column of def.field; a field the model
    /// lacks becomes an unbound column. Returns the column.
    int setColumn(const ColumnDef &def);
    /// Defines columns in this order, placing them first; with hideOthers the
    /// model's other columns are hidden.
    void setColumns(const QList<ColumnDef> &defs, bool hideOthers = false);
    void setColumnVisible(const QString &field, bool visible);
    bool isColumnVisible(const QString &field) const;
    void setColumnWidth(const QString &field, int width);
    int columnWidth(const QString &field) const;
    void setColumnCaption(const QString &field, const QString &caption, const QString &hint = {});
    /// A picture at the start of a column's header (a null icon removes it). A click
    /// on it emits headerGlyphClicked and leaves the sort as it is.
    void setHeaderGlyph(const QString &field, const QIcon &glyph);
    QIcon headerGlyph(const QString &field) const;
    /// Where a column's glyph sits in the header's viewport (empty without one).
    QRect headerGlyphRect(const QString &field) const;
    /// The header's viewport (where clicks on captions and glyphs land).
    QWidget *headerViewport() const;
    void setColumnEdit(const QString &field, const EditProperties &edit);
    /// True for a column of numbers (the columns a sum applies to).
    bool isNumericColumn(const QString &field) const;
    /// The QMetaType id of a column's field (0 when unknown or unbound).
    int fieldTypeOf(const QString &field) const;
    /// Fields of every column in their visual order, hidden ones included.
    QStringList visualOrder() const;
    void moveColumn(const QString &field, int visualIndex);
    /// Columns share the grid's width (the last one takes what is left).
    void setColumnAutoWidth(bool on);
    bool columnAutoWidth() const;
    /// Fits every column's width to its content.
    void bestFitColumns();
    /// Opens the column customization (a small window listing every column
    /// that may be shown), or raises it.
    QWidget *showColumnCustomization();

    // ---- editing
    void setEditable(bool on);
    bool isEditable() const;
    /// Enter moves to the next cell, as Tab does.
    void setEnterMovesToNextCell(bool on);
    /// Appends a row to the model and focuses its first visible editable cell;
    /// returns the new source row, or -1 when the model refuses.
    int appendRecord();
    /// Removes the given source rows from the model; returns how many went.
    int removeSourceRows(QList<int> sourceRows);
    /// Writes the open editor's value into the model and closes it; false when its
    /// text is no value of its column (the editor says so and stays open).
    bool commitEdit();
    /// Closes the open editor without writing.
    void cancelEdit();
    /// Editors chosen row by row: for a cell of a data row, the properties that
    /// replace its column's (nullptr: the column's own). They decide the text the
    /// cell shows as well as its editor, so the function is called while the grid
    /// paints: it must be quick and change nothing (queue any change for later).
    /// The properties it points to must outlive their use.
    using CellEditFunction =
        std::function<const EditProperties *(const QAbstractItemModel *model, int sourceRow, const QString &field)>;
    void setCellEditProperties(CellEditFunction function);
    /// The properties a cell is shown and edited with (its row's or its column's).
    EditProperties cellEditProperties(int sourceRow, const QString &field) const;
    /// Asked before an editor opens on a cell, however the editing starts (a click,
    /// a key, the navigator); false leaves the cell as it is, without a word.
    void setEditStartFilter(std::function<bool(int sourceRow, const QString &field)> filter);
    /// Check-box cells, row by row: asked before a box may be ticked or unticked
    /// (a click, Space); false keeps the value. The edit-start filter does not
    /// apply to check boxes, which open no editor.
    void setCheckToggleFilter(std::function<bool(int sourceRow, const QString &field)> filter);
    /// Check-box cells, row by row: false paints the cell without its box (the
    /// value stays and a click still toggles it unless the toggle filter refuses).
    void setCheckDrawFilter(std::function<bool(int sourceRow, const QString &field)> filter);
    /// True when the box of a check cell is drawn.
    bool isCheckDrawn(int sourceRow, const QString &field) const;
    /// True when an editor could open on that cell now (editable and not refused).
    bool canStartEdit(int sourceRow, const QString &field) const;
    /// Opens the editor of a cell as a double click would; false when it cannot.
    bool startEdit(int sourceRow, const QString &field);

    // ---- sorting
    void setSortKeys(const QList<SortKey> &keys);
    QList<SortKey> sortKeys() const;

    // ---- grouping
    void setGroupFields(const QStringList &fields);
    QStringList groupFields() const;
    /// Groups by field at index (-1: last); a field already grouped moves.
    void addGroupField(const QString &field, int index = -1);
    void removeGroupField(const QString &field);
    /// The field's place among the grouping fields, or -1.
    int groupIndex(const QString &field) const;
    void expandAll();
    void collapseAll();
    void setGroupExpanded(int gridRow, bool expanded);
    bool isGroupExpanded(int gridRow) const;
    /// Asked before groups collapse, whoever asks (a click, a key, collapseAll,
    /// setGroupExpanded): the group row, or -1 for every group at once; false
    /// leaves them expanded. No filter lets every collapse happen.
    void setGroupCollapseFilter(std::function<bool(int gridRow)> filter);
    void setGroupFooterMode(GroupFooterMode mode);
    GroupFooterMode groupFooterMode() const;
    /// Hides (or shows again) the group footers of one grouping level (0: outermost).
    void setGroupFooterLevelVisible(int level, bool visible);
    void setGroupByBoxVisible(bool visible);
    bool isGroupByBoxVisible() const;

    // ---- summaries
    void setFooterVisible(bool visible);
    bool isFooterVisible() const;
    void setFooterSummaries(const QList<SummaryItem> &items);
    QList<SummaryItem> footerSummaries() const;
    void addFooterSummary(const SummaryItem &item);
    /// Removes the footer summaries of a field (of every field when empty).
    void removeFooterSummaries(const QString &field = {});
    /// The value, text and look of a footer summary (the first one of the field on that line).
    QVariant footerValue(const QString &field, int line = 0) const;
    QString footerText(const QString &field, int line = 0) const;
    /// The footer text as drawn: cut with an ellipsis when even the empty cells after
    /// a caption leave it too little room (the tip then gives it whole).
    QString footerShownText(const QString &field, int line = 0) const;
    std::optional<CellStyle> footerStyle(const QString &field, int line = 0) const;
    void setGroupSummaries(const QList<SummaryItem> &items);
    QList<SummaryItem> groupSummaries() const;
    void addGroupSummary(const SummaryItem &item);
    void removeGroupSummaries(const QString &field = {});
    /// The value and text of a group summary in a group-footer row.
    QVariant groupFooterValue(int gridRow, const QString &field, int line = 0) const;
    QString groupFooterText(int gridRow, const QString &field, int line = 0) const;

    // ---- filtering
    void setFilterRowVisible(bool visible);
    bool isFilterRowVisible() const;
    /// Filters a column by text (applied at once); empty clears it.
    void setFilterText(const QString &field, const QString &text);
    QString filterText(const QString &field) const;
    void setFilterOperator(const QString &field, FilterOperator op);
    FilterOperator filterOperator(const QString &field) const;
    /// Lets the user choose a column's operator from the context menu of its filter box.
    void setFilterOperatorChoice(bool on);
    bool filterOperatorChoice() const;
    void clearFilters();
    /// Pause after typing in the filter row before the filter applies (ms).
    void setFilterDelay(int milliseconds);
    void setFilterRowHint(const QString &hint);
    /// A filter of the caller's own, on top of the filter row.
    void setRowFilter(std::function<bool(const QAbstractItemModel *model, int sourceRow)> filter);
    /// Number of source rows passing the filters.
    int filteredRecordCount() const;

    // ---- rows
    int rowCount() const;
    RowKind rowKind(int gridRow) const;
    /// The source row of a data row; -1 for group rows.
    int sourceRow(int gridRow) const;
    /// The grid row of a source row; -1 when filtered out or in a collapsed group.
    int gridRowOf(int sourceRow) const;
    /// Grouping level of a group row (0: outermost); -1 for data rows.
    int groupLevel(int gridRow) const;
    /// The text a cell shows (group rows: their caption).
    QString displayText(int gridRow, const QString &field) const;
    QVariant value(int gridRow, const QString &field) const;
    /// Source rows of every data row in the grid's order, filters applied.
    QList<int> filteredSourceRows() const;

    // ---- incremental search and row indicator
    /// Typing in the grid (not in an editor) moves the focus to the first row, from the
    /// focused one on, whose focused column begins with the text typed so far.
    void setIncrementalSearch(bool on);
    bool incrementalSearch() const;
    /// Finds text (any case) at the start of the focused column's cells from the focused
    /// row on, wrapping round; focuses that row. False, focus unchanged, when none matches.
    bool searchIncrementally(const QString &text);
    /// A narrow column before the first one marking the focused row.
    void setRowIndicatorVisible(bool visible);
    bool isRowIndicatorVisible() const;

    // ---- focus and selection
    void setKeyField(const QString &field);
    QString keyField() const;
    int focusedSourceRow() const;
    void setFocusedSourceRow(int sourceRow);
    /// Focuses the first row whose field equals value; false when none does.
    bool locate(const QString &field, const QVariant &value);
    /// The field's value in the focused row (NULL when no data row has the focus).
    QVariant focusedValue(const QString &field) const;
    /// Selected source rows in grid order; a selected group row brings its rows.
    QList<int> selectedSourceRows() const;
    /// Key values of the selected rows.
    QVariantList selectedKeys() const;
    /// Key values of the selected rows as decimal integers joined by "," ("7,12").
    QString selectedKeysAsString() const;
    void selectSourceRows(const QList<int> &sourceRows);
    void selectAll();
    void clearSelection();

    // ---- looks
    void setRowStyle(std::function<std::optional<CellStyle>(const QAbstractItemModel *model, int sourceRow)> style);
    void setCellStyle(std::function<std::optional<CellStyle>(const QAbstractItemModel *model, int sourceRow,
                                                             const QString &field)> style);
    /// The hint of a data cell, shown when the pointer rests on it (an empty text:
    /// the cell's own text when it is cut, as without a hint).
    void setCellHint(std::function<QString(const QAbstractItemModel *model, int sourceRow,
                                           const QString &field)> hint);
    /// The look a data cell of a grid row takes from the row and cell styles
    /// (nullopt when none applies).
    std::optional<CellStyle> cellStyleOf(int gridRow, const QString &field) const;
    /// The hint of a data cell at a grid row (empty when none).
    QString cellHint(int gridRow, const QString &field) const;
    /// The buttons of a button column in a data row: the row's own, or the column's.
    QList<EditButton> rowButtons(int gridRow, const QString &field) const;
    /// Where a button of a button column sits, in the view's viewport (empty when
    /// the row or the button is not there).
    QRect rowButtonRect(int gridRow, const QString &field, int buttonIndex) const;
    /// Background of every data cell (an invalid colour restores the default).
    void setContentBackground(const QColor &color);

    // ---- drag and drop of keys
    struct KeyDrop {
        QString field;
        QVariantList keys;
        /// The grid the rows were dragged from (nullptr when not a grid of this program).
        const DataGrid *source = nullptr;
    };
    static QString keyMimeType() { return QStringLiteral("application/x-kest-keys"); }
    /// Mime data carrying key values of a field (also as text: "7,12").
    static QMimeData *makeKeyMime(const QString &field, const QVariantList &keys);
    static std::optional<KeyDrop> decodeKeyMime(const QMimeData *mime);
    /// Rows can be dragged out, carrying the key field's values of the selection.
    void setDragEnabled(bool on);
    /// Accepts drops of keys; handler gets them and the source row under the
    /// drop (-1 when none) and answers whether it took them.
    void setKeyDropHandler(std::function<bool(const KeyDrop &drop, int targetSourceRow)> handler);
    /// Limits the drops accepted (dragging over included) to the keys of the fields
    /// the filter approves; no filter accepts every key.
    void setKeyDropFilter(std::function<bool(const QString &field)> filter);
    /// True when a drop of this mime data would be accepted here.
    bool acceptsKeyDrop(const QMimeData *mime) const;

    // ---- layout
    /// The layout: columns (order, widths, visibility), sorting, grouping,
    /// footer and group-footer switches, and the stored summaries when
    /// setLayoutIncludesSummaries is on. The filter is not part of it.
    QByteArray layoutState() const;
    bool restoreLayoutState(const QByteArray &state);
    /// Writes the layout under a registry key ("Software\Zel\DiDedi\…").
    void saveLayout(const QString &registryKey) const;
    /// Reads it back; false when the key holds no layout.
    bool restoreLayout(const QString &registryKey);
    void setLayoutIncludesSummaries(bool on);

Q_SIGNALS:
    /// A double-click on a data cell (never on headers, footers or group rows).
    void cellDoubleClicked(int sourceRow, const QString &field);
    /// A click on a column's header (its glyph included).
    void headerClicked(const QString &field);
    /// A click on a column's header glyph.
    void headerGlyphClicked(const QString &field);
    void headerContextMenuRequested(const QString &field, const QPoint &globalPos);
    void footerContextMenuRequested(const QString &field, int line, const QPoint &globalPos);
    void groupFooterContextMenuRequested(int gridRow, const QString &field, const QPoint &globalPos);
    void cellContextMenuRequested(int gridRow, const QString &field, const QPoint &globalPos);
    void focusedRowChanged(int sourceRow);
    void selectionChanged();
    /// A button of a button column was clicked; the clicked row has the focus.
    void rowButtonClicked(int sourceRow, const QString &field, int buttonIndex);
    /// A button of a cell editor was clicked; the edited row has the focus.
    void editButtonClicked(int sourceRow, const QString &field, int buttonIndex);
    void groupingChanged();
    void footerChanged();

protected:
    friend class DataGridPrivate;
    /// Space above the column header for the banded variant.
    void setTopHeader(QWidget *widget);

private:
    std::unique_ptr<DataGridPrivate> d;
};

/// The navigator bar of a grid: standard buttons numbered as the program
/// has always numbered them, buttons added by the host (16 + n), a record
/// count, and a click handler that may take over a standard button.
class GridNavigator : public QWidget
{
    Q_OBJECT
public:
    enum Button {
        First = 0, PriorPage, Prior, Next, NextPage, Last, Insert, Append, Delete, Edit, Post, Cancel,
        Refresh, SaveBookmark, GotoBookmark, Filter, FirstCustom = 16
    };
    /// Gets the button's number; setting done suppresses the standard action.
    using ClickHandler = std::function<void(int button, bool &done)>;

    explicit GridNavigator(DataGrid *grid);

    void setButtonVisible(int button, bool visible);
    bool isButtonVisible(int button) const;
    void setButtonHint(int button, const QString &hint);
    QString buttonHint(int button) const;
    void setButtonImage(int button, int imageIndex);
    void setButtonEnabled(int button, bool enabled);
    bool isButtonEnabled(int button) const;
    /// Adds a button, or finds the added button of the same hint; returns its
    /// position among the added buttons (its number is 16 + position).
    int addButton(const QString &hint, int imageIndex = -1);
    /// The same with a hint read again at every language change (the host's text reader).
    int addButton(std::function<QString()> hint, int imageIndex = -1);
    int addedButtonCount() const;
    /// "[RecordCount]" and "[RecordIndex]" are replaced.
    void setInfoPanelFormat(const QString &format);
    void setInfoPanelVisible(bool visible);
    QString infoText() const;
    void setClickHandler(ClickHandler handler);
    /// Replaces the standard action of a button.
    void setStandardAction(int button, std::function<void()> action);
    /// Clicks a button as the user would.
    void click(int button);
    /// Shows the record count again.
    void refreshInfo();
    /// Puts the standard hints (those the host did not set) in the current language.
    void retranslateDefaults();

Q_SIGNALS:
    void buttonClicked(int button);

private:
    void runStandard(int button);
    QToolButton *makeButton(int number, const QString &glyph, const QString &hint);

    DataGrid *m_grid;
    QList<QToolButton *> m_standard;
    QList<QToolButton *> m_added;
    QLabel *m_info = nullptr;
    QHBoxLayout *m_layout = nullptr;
    QString m_infoFormat = QStringLiteral("[RecordCount]");
    ClickHandler m_handler;
    QHash<int, std::function<void()>> m_actions;
    QSet<int> m_hostHints;
    QHash<int, std::function<QString()>> m_hintSources; ///< added buttons whose hint follows the language
};

} // namespace kest::ui
