/*
 * Shows and edits one record as a vertical list, with captions in column 0 and values in column 1
 * of a two-column tree. The model keeps the rows in one flat vector, and a row's position there
 * travels in its indexes as the internal id. Values live in the nodes themselves or, once a model
 * is bound, in one row of that model; valueOf and write hide the difference. An edit passes from
 * the delegate's editor through the grid's guard to setData and then write, which emits
 * valueChanged. A parent has to be added before its children.
 */
#include "VerticalGrid.h"

#include "CellEditors.h"
#include "DisplayFormat.h"
#include "ModelFields.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QStyle>
#include <QToolTip>
#include <QHelpEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QWheelEvent>

#include <vector>

namespace kest::ui {

// ---------------------------------------------------------------- model

class VerticalGridModel : public QAbstractItemModel
{
public:
    // A node is known by its position in nodes, and parent and children hold such positions. Rows
    // are appended or cleared all at once, so a position stays valid until clearRows.
    struct Node {
        VerticalGrid::Row row;
        int parent = -1;
        std::vector<int> children;
        QVariant value; // unbound rows
        // Copy of the view's expansion state, kept in step by the expanded and collapsed handlers,
        // so that isRowDisplayed can answer from the model alone.
        bool expanded = true;
        CellStyle headerStyle;
    };

    explicit VerticalGridModel(VerticalGrid *grid)
        : QAbstractItemModel(grid)
        , g(grid)
    {
    }

    using QAbstractItemModel::beginInsertRows;
    using QAbstractItemModel::beginResetModel;
    using QAbstractItemModel::endInsertRows;
    using QAbstractItemModel::endResetModel;

    VerticalGrid *g;
    std::vector<Node> nodes;
    std::vector<int> top;
    // Turns null by itself when the bound model is destroyed; the rows then fall back to the
    // values stored in their nodes.
    QPointer<QAbstractItemModel> bound;
    // Row of the bound model on show. It may be out of range, so each use compares it with
    // rowCount first.
    int record = 0;

    // Linear search ignoring case. The first match wins, so a later row with the same name cannot
    // be reached by name.
    int find(const QString &name) const
    {
        for (int i = 0; i < int(nodes.size()); ++i)
            if (nodes[size_t(i)].row.name.compare(name, Qt::CaseInsensitive) == 0)
                return i;
        return -1;
    }

    // Takes -1 for the top level. The result refers into nodes, so it must not be used after a
    // push_back there, which can move the nodes.
    const std::vector<int> &siblings(int parent) const { return parent < 0 ? top : nodes[size_t(parent)].children; }

    QModelIndex indexOf(int node, int column = 0) const
    {
        if (node < 0)
            return {};
        // The row number within the parent is not stored but searched for, so the cost grows with
        // the number of siblings.
        const std::vector<int> &sib = siblings(nodes[size_t(node)].parent);
        const auto it = std::find(sib.begin(), sib.end(), node);
        return createIndex(int(it - sib.begin()), column, quintptr(node));
    }

    // An invalid index gives -1, the same value siblings reads as the top level, so the view's
    // invisible root needs no special case.
    int nodeOf(const QModelIndex &index) const { return index.isValid() ? int(index.internalId()) : -1; }

    QString fieldOf(int node) const
    {
        const VerticalGrid::Row &r = nodes[size_t(node)].row;
        // A row without a field of its own is bound by its name.
        return r.field.isEmpty() ? r.name : r.field;
    }

    int boundColumn(int node) const { return bound ? fieldColumn(bound, fieldOf(node)) : -1; }

    QVariant valueOf(int node) const
    {
        if (!bound)
            return nodes[size_t(node)].value;
        const int c = boundColumn(node);
        // A missing field or a record out of range reads as an empty value instead of reaching
        // into the bound model.
        if (c < 0 || record < 0 || record >= bound->rowCount())
            return {};
        return bound->data(bound->index(record, c), Qt::EditRole);
    }

    int typeOf(int node) const
    {
        // The column's type is asked first because it is known even while the value is null; an
        // unbound row has just its current value to go by.
        if (bound) {
            const int c = boundColumn(node);
            if (c >= 0)
                return fieldType(bound, c);
        }
        const QVariant v = valueOf(node);
        return isNull(v) ? QMetaType::UnknownType : v.metaType().id();
    }

    EditorKind kindOf(int node) const { return resolveEditorKind(nodes[size_t(node)].row.edit, typeOf(node)); }

    QString displayOf(int node) const
    {
        const VerticalGrid::Row &r = nodes[size_t(node)].row;
        const QVariant v = valueOf(node);
        const EditorKind k = kindOf(node);
        // These kinds have no text: data() supplies the tick through CheckStateRole and the
        // picture through DecorationRole.
        if (k == EditorKind::Check || k == EditorKind::Button || k == EditorKind::Picture)
            return {};
        if (k == EditorKind::CheckedCombo)
            return checkedItemsText(r.edit, v);
        if (r.edit.lookup.isSet() && (k == EditorKind::Lookup))
            return isNull(v) ? r.edit.nullText : r.edit.lookup.displayText(v);
        return formatDisplay(v, r.edit.displayFormat);
    }

    // Stores a value without asking editable(), so setValue can fill read-only rows; setData and
    // the key handler ask before they come here. Returns false, with no valueChanged, when the
    // bound model has no such field or record or refuses the value.
    bool write(int node, const QVariant &value)
    {
        bool ok = true;
        if (bound) {
            const int c = boundColumn(node);
            ok = c >= 0 && record >= 0 && record < bound->rowCount()
                 && bound->setData(bound->index(record, c), value, Qt::EditRole);
        } else {
            // No bound model will announce this change, so the signal is sent here. In the bound
            // case the refresh connected in bindToModel does that.
            nodes[size_t(node)].value = value;
            const QModelIndex i = indexOf(node, 1);
            Q_EMIT dataChanged(i, i);
        }
        if (ok)
            Q_EMIT g->valueChanged(nodes[size_t(node)].row.name, value);
        return ok;
    }

    bool editable(int node) const
    {
        const Node &n = nodes[size_t(node)];
        // The grid, the row and its edit properties can each forbid editing, and one of them is
        // enough.
        if (g->m_readOnly || n.row.readOnly || n.row.edit.readOnly || n.row.kind == VerticalGrid::Row::Kind::Category)
            return false;
        if (bound) {
            const int c = boundColumn(node);
            if (c < 0 || record < 0 || record >= bound->rowCount())
                return false;
            // A dataset offers its Boolean fields as ticks rather than as edits.
            return bound->flags(bound->index(record, c)) & (Qt::ItemIsEditable | Qt::ItemIsUserCheckable);
        }
        return true;
    }

    void refreshValues()
    {
        // Every value row may have changed: tell the view about column 1.
        for (int n = 0; n < int(nodes.size()); ++n) {
            // One signal per node, since a dataChanged range has to lie under a single parent and
            // the nodes are spread over several.
            const QModelIndex i = indexOf(n, 1);
            Q_EMIT dataChanged(i, i);
        }
    }

    QModelIndex index(int row, int column, const QModelIndex &parent) const override
    {
        const std::vector<int> &sib = siblings(nodeOf(parent));
        if (row < 0 || row >= int(sib.size()) || column < 0 || column > 1)
            return {};
        return createIndex(row, column, quintptr(sib[size_t(row)]));
    }

    QModelIndex parent(const QModelIndex &child) const override
    {
        const int n = nodeOf(child);
        return n < 0 ? QModelIndex() : indexOf(nodes[size_t(n)].parent);
    }

    int rowCount(const QModelIndex &parent) const override
    {
        // Children hang on column 0, as is usual for Qt tree models; a value cell has none.
        if (parent.isValid() && parent.column() != 0)
            return 0;
        return int(siblings(nodeOf(parent)).size());
    }

    int columnCount(const QModelIndex &) const override { return 2; }

    QVariant data(const QModelIndex &index, int role) const override
    {
        const int n = nodeOf(index);
        if (n < 0)
            return {};
        const VerticalGrid::Row &r = nodes[size_t(n)].row;
        const bool category = r.kind == VerticalGrid::Row::Kind::Category;
        // Answered for both columns. With no hint the result is invalid, and viewportEvent may
        // then show a caption that is cut off.
        if (role == Qt::ToolTipRole)
            return r.hint.isEmpty() ? QVariant() : QVariant(r.hint);
        if (index.column() == 0) {
            if (role == Qt::DisplayRole)
                return r.caption;
            const CellStyle &look = nodes[size_t(n)].headerStyle;
            // A font is returned just for rows that differ from the default; the header style is
            // applied last, over the bold of categories.
            if (role == Qt::FontRole && (category || r.bold || look.changesFont())) {
                QFont f = QApplication::font();
                if (category || r.bold)
                    f.setBold(true);
                return look.applied(f);
            }
            if (role == Qt::BackgroundRole && look.backgroundColor)
                return *look.backgroundColor;
            if (role == Qt::ForegroundRole && look.textColor)
                return *look.textColor;
            return {};
        }
        if (category)
            return {};
        switch (role) {
        case Qt::DisplayRole: return displayOf(n);
        case Qt::EditRole: return valueOf(n);
        case Qt::DecorationRole: {
            if (kindOf(n) != EditorKind::Picture)
                return {};
            const QPixmap picture = pictureOf(valueOf(n));
            if (picture.isNull())
                return {};
            // The 4 pixels match those rowHeight adds: a pictureHeight of 60 gives a row of at
            // least 64, and 64 - 4 scales the picture back to 60.
            return picture.scaledToHeight(qMax(1, g->rowHeight(r.name) - 4), Qt::SmoothTransformation);
        }
        case Qt::CheckStateRole:
            if (kindOf(n) != EditorKind::Check)
                return {};
            return valueOf(n).toBool() ? Qt::Checked : Qt::Unchecked;
        case Qt::ForegroundRole:
            // Values that cannot be edited are drawn in the disabled text colour, so a change of
            // the read-only state has to be followed by dataChanged.
            return editable(n) ? QVariant() : QVariant(QApplication::palette().color(QPalette::Disabled, QPalette::Text));
        default: return {};
        }
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        const int n = nodeOf(index);
        if (n < 0)
            return Qt::NoItemFlags;
        Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        // A check row is made checkable instead of editable, so no editor opens on it and the
        // delegate's editorEvent switches the tick.
        if (index.column() == 1 && editable(n))
            f |= kindOf(n) == EditorKind::Check ? Qt::ItemIsUserCheckable : Qt::ItemIsEditable;
        return f;
    }

    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        const int n = nodeOf(index);
        if (n < 0 || index.column() != 1 || !editable(n))
            return false;
        // The check state is reduced to a plain bool before it is stored; a partial check counts
        // as false.
        if (role == Qt::CheckStateRole)
            return write(n, value.toInt() == Qt::Checked);
        if (role == Qt::EditRole)
            return write(n, value);
        return false;
    }
};

// ---------------------------------------------------------------- delegate

class VerticalGridDelegate : public QStyledItemDelegate
{
public:
    // Paints and edits through the grid's own model: it reads nodes directly, so it fits no other
    // view.
    VerticalGridDelegate(VerticalGrid *grid)
        : QStyledItemDelegate(grid)
        , g(grid)
    {
    }

    VerticalGrid *g;

    int nodeOf(const QModelIndex &index) const { return g->m_model->nodeOf(index); }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        const bool lines = g->m_lines == VerticalGrid::GridLines::Horizontal || g->m_lines == VerticalGrid::GridLines::Both;
        const int n = nodeOf(index);
        const int height = n >= 0 ? g->rowHeight(g->m_model->nodes[size_t(n)].row.name) : g->m_rowHeight;
        // The base class supplies just the width. The height comes from rowHeight plus the line
        // drawn at the bottom: a row of 24 with a line of 1 asks for 25.
        s.setHeight(height + (lines ? g->horizontalLineWidth() : 0));
        return s;
    }

    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const int n = nodeOf(index);
        // Rows of one line keep the default alignment; taller ones wrap and start at the top left.
        if (index.column() == 1 && n >= 0 && g->m_model->nodes[size_t(n)].row.lines > 1) {
            option->features |= QStyleOptionViewItem::WrapText;
            option->displayAlignment = Qt::AlignLeft | Qt::AlignTop;
        }
    }

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        const int n = nodeOf(index);
        if (n < 0 || index.column() != 1)
            return nullptr;
        const VerticalGrid::Row &r = g->m_model->nodes[size_t(n)].row;
        // createEditor is const, but commitData is a non-const signal, which the editor's callback
        // has to emit.
        auto *self = const_cast<VerticalGridDelegate *>(this);
        const QString name = r.name;
        // A copy, so that the length limit filled in below stays with this editor and does not end
        // up in the row. A positive limit set on the row takes precedence over the field's.
        EditProperties edit = r.edit;
        if (edit.maxLength <= 0 && g->m_model->bound)
            edit.maxLength = fieldMaxLength(g->m_model->bound, g->m_model->boundColumn(n));
        QWidget *editor = createCellEditor(
            parent, g->m_model->kindOf(n), edit, [self](QWidget *editor) { Q_EMIT self->commitData(editor); },
            [this, name](int button) {
                // The row is looked up again by name at the click, because rows may have been
                // cleared or given new edit properties since the editor opened.
                const int node = g->m_model->find(name);
                if (node >= 0 && g->m_model->nodes[size_t(node)].row.edit.onButtonClick)
                    g->m_model->nodes[size_t(node)].row.edit.onButtonClick(button);
                Q_EMIT g->buttonClicked(name, button);
            });
        if (editor) {
            // Ties the editor to its cell; VerticalGrid::commitData reads this index back to find
            // the row.
            setEditorIndex(editor, index);
            Q_EMIT g->editorCreated(name, editor);
        }
        return editor;
    }

    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        setCellEditorValue(editor, g->m_model->kindOf(nodeOf(index)), index.data(Qt::EditRole));
    }

    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override
    {
        const std::optional<QVariant> v = cellEditorValue(editor, g->m_model->kindOf(nodeOf(index)));
        // No value from the editor means there is nothing to store, and the old value stays.
        if (!v)
            return;
        const QVariant old = index.data(Qt::EditRole);
        // An unchanged value is not written, so leaving an editor untouched raises no
        // valueChanged. The null states must agree too, so going from null to a value, or back,
        // counts as a change even if the two compare equal.
        if (isNull(old) == isNull(*v) && old == *v)
            return;
        // An empty text editor over a null value leaves the null in place instead of turning it
        // into an empty string.
        if (isNull(old) && v->metaType().id() == QMetaType::QString && v->toString().isEmpty())
            return;
        model->setData(index, *v, Qt::EditRole);
    }

    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        QRect r = option.rect;
        // A memo needs more room than its row gives and may overlap the rows below: at a font
        // height of 16 it gets at least 4 * 16 + 8 = 72 pixels.
        if (isMemoEditor(editor))
            r.setHeight(qMax(r.height(), 4 * option.fontMetrics.height() + 8));
        editor->setGeometry(r);
    }

    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override
    {
        // A left click anywhere in the value cell switches the tick, not just one on the box. The
        // checkable flag is set by flags() for editable rows alone, so read-only ticks do not
        // react.
        if (index.column() == 1 && (index.flags() & Qt::ItemIsUserCheckable)
            && event->type() == QEvent::MouseButtonRelease) {
            const auto *me = static_cast<QMouseEvent *>(event);
            if (me->button() == Qt::LeftButton && option.rect.contains(me->position().toPoint())) {
                const bool on = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
                return model->setData(index, on ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
            }
        }
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }
};

// ---------------------------------------------------------------- grid

VerticalGrid::VerticalGrid(QWidget *parent)
    : QTreeView(parent)
    , m_model(new VerticalGridModel(this))
{
    m_rowHeight = fontMetrics().height() + 8;
    // The model and the delegate are created as children of the grid, which therefore deletes
    // them; the view itself takes no ownership of either.
    setModel(m_model);
    setItemDelegate(new VerticalGridDelegate(this));
    setHeaderHidden(true);
    setRootIsDecorated(true);
    setIndentation(12);
    setAllColumnsShowFocus(true);
    // Lets the view measure one row for all of them. addRow turns this off once a row of another
    // height arrives.
    setUniformRowHeights(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // With CurrentChanged, moving to a row is enough to open its editor.
    setEditTriggers(QAbstractItemView::CurrentChanged | QAbstractItemView::SelectedClicked
                    | QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    // A plain one-pixel border, so that the height helpers can count it.
    setFrameShape(QFrame::Box);
    setFrameShadow(QFrame::Plain);
    setLineWidth(horizontalLineWidth());
    QPalette pal = palette();
    // A plain box frame is drawn in the WindowText colour, so this sets the colour of the border.
    pal.setColor(QPalette::WindowText, pal.color(QPalette::Mid));
    setPalette(pal);
    header()->setStretchLastSection(true);
    header()->setSectionResizeMode(0, QHeaderView::Interactive);
    header()->resizeSection(0, 158);
    // Records expansion by the user as well as by code; without it the nodes would disagree with
    // what the view shows.
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex &i) {
        const int n = m_model->nodeOf(i);
        if (n >= 0)
            m_model->nodes[size_t(n)].expanded = true;
    });
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex &i) {
        const int n = m_model->nodeOf(i);
        if (n >= 0)
            m_model->nodes[size_t(n)].expanded = false;
    });
}

VerticalGrid::~VerticalGrid() = default;

void VerticalGrid::addCategory(const QString &name, const QString &caption, const QString &parent)
{
    Row r;
    r.kind = Row::Kind::Category;
    r.name = name;
    r.caption = caption;
    addRow(r, parent);
}

void VerticalGrid::addRow(const Row &row, const QString &parent)
{
    // An empty or unknown parent name puts the row at the top level.
    const int p = parent.isEmpty() ? -1 : m_model->find(parent);
    const std::vector<int> &sib = m_model->siblings(p);
    const int pos = int(sib.size());
    // Rows of several lines make the heights differ.
    if (row.lines > 1 || row.edit.pictureHeight > 0)
        setUniformRowHeights(false);
    // The view must hear of the insertion before the vectors change, and of its end only after
    // both nodes and the sibling list hold the new row.
    m_model->beginInsertRows(m_model->indexOf(p), pos, pos);
    VerticalGridModel::Node node;
    node.row = row;
    node.parent = p;
    m_model->nodes.push_back(node);
    const int n = int(m_model->nodes.size()) - 1;
    if (p < 0)
        m_model->top.push_back(n);
    else
        m_model->nodes[size_t(p)].children.push_back(n);
    m_model->endInsertRows();
    // Spanning, expanding and hiding are states of the view, so they wait until the view knows the
    // row and an index for it exists.
    const QModelIndex i = m_model->indexOf(n);
    if (row.kind == Row::Kind::Category) {
        setFirstColumnSpanned(i.row(), i.parent(), true);
        expand(i);
    }
    // Opens the parent as its children arrive, since expanded starts out true. A parent that has
    // been collapsed stays so.
    if (p >= 0 && m_model->nodes[size_t(p)].expanded)
        expand(m_model->indexOf(p));
    setRowHidden(i.row(), i.parent(), !row.visible);
}

void VerticalGrid::clearRows()
{
    // The binding and the record survive, so rows added afterwards show the same record at once.
    m_model->beginResetModel();
    m_model->nodes.clear();
    m_model->top.clear();
    m_model->endResetModel();
}

bool VerticalGrid::hasRow(const QString &name) const { return m_model->find(name) >= 0; }

VerticalGrid::Row VerticalGrid::row(const QString &name) const
{
    const int n = m_model->find(name);
    return n < 0 ? Row() : m_model->nodes[size_t(n)].row;
}

QStringList VerticalGrid::rowNames() const
{
    QStringList out;
    // Walks depth first, in the order of a fully expanded tree, hidden rows and categories
    // included: a category A holding B and C, followed by D, gives A, B, C, D.
    std::function<void(int)> walk = [&](int parent) {
        for (int n : m_model->siblings(parent)) {
            out.append(m_model->nodes[size_t(n)].row.name);
            walk(n);
        }
    };
    walk(-1);
    return out;
}

QString VerticalGrid::parentOf(const QString &name) const
{
    const int n = m_model->find(name);
    if (n < 0 || m_model->nodes[size_t(n)].parent < 0)
        return {};
    return m_model->nodes[size_t(m_model->nodes[size_t(n)].parent)].row.name;
}

// Counts the nodes of all levels, categories and hidden rows included, unlike the model's
// rowCount, which counts the children of one parent.
int VerticalGrid::rowCount() const { return int(m_model->nodes.size()); }

void VerticalGrid::setRowVisible(const QString &name, bool visible)
{
    const int n = m_model->find(name);
    if (n < 0)
        return;
    m_model->nodes[size_t(n)].row.visible = visible;
    const QModelIndex i = m_model->indexOf(n);
    setRowHidden(i.row(), i.parent(), !visible);
}

// Tells the row's own flag; a visible row inside a hidden or collapsed parent still gives true
// here, but false from isRowDisplayed.
bool VerticalGrid::isRowVisible(const QString &name) const
{
    const int n = m_model->find(name);
    return n >= 0 && m_model->nodes[size_t(n)].row.visible;
}

bool VerticalGrid::isRowDisplayed(const QString &name) const
{
    int n = m_model->find(name);
    if (n < 0 || !m_model->nodes[size_t(n)].row.visible)
        return false;
    // Climbs to the top level: one hidden or collapsed ancestor is enough to keep the row from
    // showing. The row's own expansion plays no part, and neither does scrolling.
    for (int p = m_model->nodes[size_t(n)].parent; p >= 0; p = m_model->nodes[size_t(p)].parent)
        if (!m_model->nodes[size_t(p)].row.visible || !m_model->nodes[size_t(p)].expanded)
            return false;
    return true;
}

void VerticalGrid::setRowReadOnly(const QString &name, bool readOnly)
{
    const int n = m_model->find(name);
    if (n < 0)
        return;
    m_model->nodes[size_t(n)].row.readOnly = readOnly;
    const QModelIndex i = m_model->indexOf(n, 1);
    // Nothing in the value changed, but the signal makes the view draw the cell again with its new
    // text colour.
    Q_EMIT m_model->dataChanged(i, i);
}

void VerticalGrid::setRowHeaderStyle(const QString &name, const CellStyle &style)
{
    const int n = m_model->find(name);
    if (n < 0)
        return;
    m_model->nodes[size_t(n)].headerStyle = style;
    const QModelIndex i = m_model->indexOf(n, 0);
    Q_EMIT m_model->dataChanged(i, i);
}

CellStyle VerticalGrid::rowHeaderStyle(const QString &name) const
{
    const int n = m_model->find(name);
    return n < 0 ? CellStyle() : m_model->nodes[size_t(n)].headerStyle;
}

void VerticalGrid::setRowCaption(const QString &name, const QString &caption, const QString &hint)
{
    const int n = m_model->find(name);
    if (n < 0)
        return;
    m_model->nodes[size_t(n)].row.caption = caption;
    // A null hint keeps the present one, while an empty string that is not null clears it.
    if (!hint.isNull())
        m_model->nodes[size_t(n)].row.hint = hint;
    const QModelIndex i = m_model->indexOf(n, 0);
    Q_EMIT m_model->dataChanged(i, i);
}

void VerticalGrid::setRowEdit(const QString &name, const EditProperties &edit)
{
    const int n = m_model->find(name);
    if (n < 0)
        return;
    m_model->nodes[size_t(n)].row.edit = edit;
    const QModelIndex i = m_model->indexOf(n, 1);
    Q_EMIT m_model->dataChanged(i, i);
}

void VerticalGrid::setRowTag(const QString &name, int tag)
{
    const int n = m_model->find(name);
    if (n >= 0)
        m_model->nodes[size_t(n)].row.tag = tag;
}

void VerticalGrid::setCategoryExpanded(const QString &name, bool expanded)
{
    const int n = m_model->find(name);
    if (n < 0)
        return;
    // Set here as well as in the signal handlers, because the view sends those signals only when
    // its own state changes.
    m_model->nodes[size_t(n)].expanded = expanded;
    setExpanded(m_model->indexOf(n), expanded);
}

bool VerticalGrid::isCategoryExpanded(const QString &name) const
{
    const int n = m_model->find(name);
    return n >= 0 && m_model->nodes[size_t(n)].expanded;
}

void VerticalGrid::commitData(QWidget *editor)
{
    // The guard can veto the commit; returning then leaves the value unwritten. An editor without
    // a valid index skips the guard and goes straight to the base class.
    const int node = m_model->nodeOf(editorIndex(editor));
    if (node >= 0
        && !m_guard.allowCommit(this, editor, m_model->kindOf(node), m_model->nodes[size_t(node)].row.caption))
        return;
    QTreeView::commitData(editor);
}

void VerticalGrid::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint)
{
    if (m_guard.allowClose(this, editor, hint))
        QTreeView::closeEditor(editor, hint);
}

// Passing null unbinds the grid, and the rows show their own stored values again. The grid does
// not take ownership of the model.
void VerticalGrid::bindToModel(QAbstractItemModel *model, int row)
{
    // Drops the refresh connections to the former model; they were made with the grid as context,
    // so naming it as receiver finds them.
    if (m_model->bound)
        disconnect(m_model->bound, nullptr, this, nullptr);
    m_model->bound = model;
    m_model->record = row;
    if (model) {
        // A change anywhere in the bound model refreshes all values. The record is a plain row
        // number and does not follow its data when rows are inserted above it.
        auto refresh = [this] { m_model->refreshValues(); };
        connect(model, &QAbstractItemModel::dataChanged, this, refresh);
        connect(model, &QAbstractItemModel::modelReset, this, refresh);
        connect(model, &QAbstractItemModel::rowsInserted, this, refresh);
        connect(model, &QAbstractItemModel::rowsRemoved, this, refresh);
        connect(model, &QAbstractItemModel::layoutChanged, this, refresh);
    }
    m_model->refreshValues();
}

QAbstractItemModel *VerticalGrid::boundModel() const { return m_model->bound; }

// A row out of range, such as -1, is allowed: bound values then read as empty and cannot be
// edited.
void VerticalGrid::setRecord(int row)
{
    m_model->record = row;
    m_model->refreshValues();
}

int VerticalGrid::record() const { return m_model->record; }

QVariant VerticalGrid::value(const QString &name) const
{
    const int n = m_model->find(name);
    return n < 0 ? QVariant() : m_model->valueOf(n);
}

bool VerticalGrid::isRowEditable(const QString &name) const
{
    const int n = m_model->find(name);
    return n >= 0 && m_model->editable(n);
}

bool VerticalGrid::setValue(const QString &name, const QVariant &value)
{
    const int n = m_model->find(name);
    // Refuses categories and unknown names, but not read-only rows; that state limits the user,
    // not the calling code.
    return n >= 0 && m_model->nodes[size_t(n)].row.kind == Row::Kind::Editor && m_model->write(n, value);
}

QString VerticalGrid::displayText(const QString &name) const
{
    const int n = m_model->find(name);
    return n < 0 ? QString() : m_model->displayOf(n);
}

void VerticalGrid::setReadOnly(bool readOnly)
{
    m_readOnly = readOnly;
    m_model->refreshValues();
}

bool VerticalGrid::isReadOnly() const { return m_readOnly; }
void VerticalGrid::setRowHeaderWidth(int width) { header()->resizeSection(0, width); }
int VerticalGrid::rowHeaderWidth() const { return header()->sectionSize(0); }

// Width at which the widest caption fits, hidden rows included. A bold caption is measured in
// bold.
int VerticalGrid::captionWidthHint() const
{
    QFont bold = font();
    bold.setBold(true);
    const QFontMetrics plain(font());
    const QFontMetrics strong(bold);
    int widest = 0;
    for (size_t n = 0; n < m_model->nodes.size(); ++n) {
        const Row &r = m_model->nodes[n].row;
        int depth = 1; // the branch area of the first level
        for (int p = m_model->nodes[n].parent; p >= 0; p = m_model->nodes[size_t(p)].parent)
            ++depth;
        const bool isBold = r.bold || r.kind == Row::Kind::Category;
        const int text = (isBold ? strong : plain).horizontalAdvance(r.caption);
        // A child of a top-level row has depth 2: with an indentation of 12, a text of 80 and a
        // focus margin of 2 it needs 2 * 12 + 80 + 2 * 2 + 8 = 116 pixels.
        widest = qMax(widest, depth * indentation() + text + 2 * style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 8);
    }
    return widest;
}

bool VerticalGrid::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const QModelIndex index = indexAt(help->pos());
        const int n = m_model->nodeOf(index);
        // Rows with a hint are left to the base class, which shows it through ToolTipRole.
        if (index.isValid() && index.column() == 0 && n >= 0 && m_model->nodes[size_t(n)].row.hint.isEmpty()) {
            const QString caption = m_model->nodes[size_t(n)].row.caption;
            const QRect cell = visualRect(index);
            const QFontMetrics metrics(index.data(Qt::FontRole).isValid() ? index.data(Qt::FontRole).value<QFont>()
                                                                           : font());
            // Shows the whole caption just when it is cut off: in a cell of 158 pixels, when the
            // text is wider than 150.
            if (metrics.horizontalAdvance(caption) > cell.width() - 8) {
                QToolTip::showText(help->globalPos(), caption, viewport(), cell);
                return true;
            }
        }
    }
    return QTreeView::viewportEvent(event);
}

void VerticalGrid::setGridLines(GridLines lines)
{
    m_lines = lines;
    // Row heights depend on the lines: ask the delegate again.
    scheduleDelayedItemsLayout();
    viewport()->update();
}

// The larger of the text height and the picture height, without the grid line. At a font height of
// 16 and a default height of 24, three lines give 24 + 2 * 16 = 56; a picture of 60 raises that to
// 64. An unknown name gives the default height.
int VerticalGrid::rowHeight(const QString &name) const
{
    const int n = m_model->find(name);
    const int lines = n >= 0 ? qMax(1, m_model->nodes[size_t(n)].row.lines) : 1;
    const int picture = n >= 0 ? m_model->nodes[size_t(n)].row.edit.pictureHeight : 0;
    return qMax(m_rowHeight + (lines - 1) * fontMetrics().height(), picture > 0 ? picture + 4 : 0);
}

void VerticalGrid::setDefaultRowHeight(int height)
{
    m_rowHeight = height;
    scheduleDelayedItemsLayout();
}

void VerticalGrid::beginUpdate()
{
    // Calls nest: the outermost pair alone switches painting off and on again.
    if (m_updateDepth++ == 0)
        setUpdatesEnabled(false);
}

void VerticalGrid::endUpdate()
{
    // An endUpdate without its beginUpdate is ignored, so the depth cannot fall below zero.
    if (m_updateDepth > 0 && --m_updateDepth == 0) {
        setUpdatesEnabled(true);
        viewport()->update();
    }
}

void VerticalGrid::editRow(const QString &name)
{
    const int n = m_model->find(name);
    if (n < 0)
        return;
    const QModelIndex i = m_model->indexOf(n, 1);
    setCurrentIndex(i);
    edit(i);
}

QString VerticalGrid::currentRowName() const
{
    const int n = m_model->nodeOf(currentIndex());
    return n >= 0 ? m_model->nodes[size_t(n)].row.name : QString();
}

void VerticalGrid::setCurrentRow(const QString &name)
{
    const int n = m_model->find(name);
    // Column 1 is the one that can be edited, so the CurrentChanged trigger can open the row's
    // editor.
    if (n >= 0)
        setCurrentIndex(m_model->indexOf(n, 1));
}

void VerticalGrid::setEnterMovesToNextRow(bool on)
{
    m_enterMovesNext = on;
    // Tab reaches the grid's keys instead of leaving for the next control.
    setTabKeyNavigation(on);
}

void VerticalGrid::keyPressEvent(QKeyEvent *event)
{
    const bool next = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter
                      || (event->key() == Qt::Key_Tab && event->modifiers() == Qt::NoModifier);
    // While an editor is open these keys are not taken here.
    if (m_enterMovesNext && next && state() != QAbstractItemView::EditingState) {
        QModelIndex index = currentIndex();
        for (;;) {
            // Steps down in screen order, so collapsed and hidden rows are passed over; categories
            // are skipped below. On the last row the current cell stays where it is.
            const QModelIndex below = indexBelow(index.isValid() ? index.siblingAtColumn(0) : QModelIndex());
            if (!below.isValid())
                break;
            index = below;
            const int n = m_model->nodeOf(index);
            if (n >= 0 && m_model->nodes[size_t(n)].row.kind != Row::Kind::Category) {
                setCurrentIndex(index.siblingAtColumn(1));
                scrollTo(index);
                break;
            }
        }
        // Accepted even when there was no row to move to, so the key goes no further.
        event->accept();
        return;
    }
    // Backspace or Delete on a picture row empties it, as in its editor.
    if ((event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) && event->modifiers() == Qt::NoModifier
        && state() != QAbstractItemView::EditingState) {
        const int n = m_model->nodeOf(currentIndex());
        // write does not check editability itself, so it has to be asked here.
        if (n >= 0 && m_model->kindOf(n) == EditorKind::Picture && m_model->editable(n)) {
            m_model->write(n, QVariant());
            event->accept();
            return;
        }
    }
    QTreeView::keyPressEvent(event);
}

void VerticalGrid::drawRow(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const int n = m_model->nodeOf(index);
    const bool category = n >= 0 && m_model->nodes[size_t(n)].row.kind == Row::Kind::Category;
    // Backgrounds go in before the base class paints, or they would cover the text: the full width
    // for a category, the caption column for other rows.
    if (category)
        painter->fillRect(option.rect, QColor(0xE4, 0xEA, 0xF2));
    else
        painter->fillRect(QRect(option.rect.left(), option.rect.top(), header()->sectionSize(0), option.rect.height()),
                          QColor(0xF3, 0xF5, 0xF8));
    QTreeView::drawRow(painter, option, index);
    painter->save();
    painter->setPen(palette().color(QPalette::Midlight));
    // Lines are drawn after the base class so that cell backgrounds do not hide them.
    if (m_lines == GridLines::Horizontal || m_lines == GridLines::Both)
        painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    if (!category && (m_lines == GridLines::Vertical || m_lines == GridLines::Both)) {
        // The last pixel of the caption column: with column 1 starting at 158 the line stands at
        // 157. Categories have none, as their caption spans both columns.
        const int x = header()->sectionViewportPosition(1) - 1;
        painter->drawLine(QPoint(x, option.rect.top()), QPoint(x, option.rect.bottom()));
    }
    painter->restore();
}

} // namespace kest::ui
