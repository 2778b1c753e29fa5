/*
 * An editable combo box that holds a key and shows the text its LookupList gives for it. The
 * lookup's model or fixed items sit behind a filtering proxy, so combo rows are proxy rows and are
 * translated by keyOfComboRow and comboRowOfKey. Choosing a row, picking a completion and typing
 * all settle m_value and redraw through showValue; the valueChanged signal then also writes the
 * key into a bound record. setValue emits nothing, which keeps the box and its record from echoing
 * each other. A new lookup rebuilds the model first and shows the value afterwards.
 */
#include "LookupComboBox.h"

#include "ModelFields.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLayout>
#include <QSet>
#include <QSizeGrip>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <QWheelEvent>

namespace kest::ui {

namespace {

/// Offers the rows the lookup's popup filter keeps.
class PopupFilterProxy : public QSortFilterProxyModel
{
public:
    // Receives the source model and a source row, not a row of this proxy.
    std::function<bool(const QAbstractItemModel *, int)> filter;
    // Stays off from setLookup until the drop-down first opens, so that until then a value has a
    // combo row even if the filter would leave it out.
    bool active = false;
    /// Captions of the listed fields, by field name in lower case.
    QHash<QString, QString> captions;
    /// Fields shown as check boxes and fields whose whole text is their tip (lower case).
    QSet<QString> checks;
    QSet<QString> memos;
    // Makes the protected invalidateFilter() callable from the box. It is needed because the
    // filter's answers can change without the source model sending a signal.
    void refilter() { invalidateFilter(); }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (sourceModel() && (!checks.isEmpty() || !memos.isEmpty())) {
            const QString field = fieldName(sourceModel(), mapToSource(index).column()).toLower();
            if (checks.contains(field)) {
                // The tick is worked out from the edit value, and the display text is blanked
                // below so that the cell shows the box alone. A null value converts to false and
                // appears unchecked.
                if (role == Qt::CheckStateRole)
                    return QSortFilterProxyModel::data(index, Qt::EditRole).toBool() ? Qt::Checked : Qt::Unchecked;
                if (role == Qt::DisplayRole)
                    return QVariant();
            }
            if (memos.contains(field) && role == Qt::ToolTipRole)
                return QSortFilterProxyModel::data(index, Qt::DisplayRole);
        }
        return QSortFilterProxyModel::data(index, role);
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        // The section can be used as a source column because this proxy filters rows only and
        // keeps the columns in place.
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && sourceModel()) {
            const auto found = captions.constFind(fieldName(sourceModel(), section).toLower());
            if (found != captions.constEnd())
                return *found;
        }
        return QSortFilterProxyModel::headerData(section, orientation, role);
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex &parent) const override
    {
        if (!active || !filter)
            return true;
        return filter(sourceModel(), row);
    }
};

} // namespace

LookupComboBox::LookupComboBox(QWidget *parent)
    : QComboBox(parent)
{
    // Has to come first: a combo box that is not editable has no line edit, and the lines below
    // use it.
    setEditable(true);
    // Without this, pressing Return would add the typed text to the list as a new entry.
    setInsertPolicy(QComboBox::NoInsert);
    setFocusPolicy(Qt::StrongFocus);
    lineEdit()->setPlaceholderText(nullText());
    setPlaceholderText(nullText());
    connect(this, QOverload<int>::of(&QComboBox::activated), this, [this](int row) { chooseRow(row); });
    connect(lineEdit(), &QLineEdit::returnPressed, this, [this] {
        if (commitTypedText())
            Q_EMIT valueChanged(m_value);
    });
    // A bound box writes each choice into its record.
    connect(this, &LookupComboBox::valueChanged, this, [this](const QVariant &key) {
        // If the record refuses the key, its own value is read back so that the box does not go on
        // showing something that was not stored. If it accepts and signals dataChanged,
        // readBinding runs once and the chain ends there, because setValue emits nothing.
        const int c = fieldColumn(m_record, m_recordField);
        if (m_record && c >= 0 && m_recordRow >= 0 && m_recordRow < m_record->rowCount()
            && !m_record->setData(m_record->index(m_recordRow, c), key, Qt::EditRole))
            readBinding();
    });
}

LookupComboBox::~LookupComboBox() = default;

void LookupComboBox::setDataBinding(QAbstractItemModel *record, int row, const QString &field)
{
    // Otherwise changes in the previous record would still trigger readBinding.
    if (m_record)
        disconnect(m_record, nullptr, this, nullptr);
    m_record = record;
    m_recordRow = row;
    m_recordField = field;
    // Unbinding leaves the last value in the box.
    if (!record)
        return;
    connect(record, &QAbstractItemModel::dataChanged, this, &LookupComboBox::readBinding);
    connect(record, &QAbstractItemModel::modelReset, this, &LookupComboBox::readBinding);
    readBinding();
}

// Runs on every dataChanged, without checking which cells changed. A missing field or a row
// outside the record shows as NULL.
void LookupComboBox::readBinding()
{
    const int c = fieldColumn(m_record, m_recordField);
    if (!m_record || c < 0 || m_recordRow < 0 || m_recordRow >= m_record->rowCount()) {
        setValue(QVariant());
        return;
    }
    setValue(m_record->data(m_record->index(m_recordRow, c), Qt::EditRole));
}

// The held key is kept across the change of list. showValue must follow rebuildModel, since
// replacing the model changes the combo's current row.
void LookupComboBox::setLookup(const LookupList &lookup)
{
    m_lookup = lookup;
    rebuildModel();
    showValue();
}

namespace {
/// The drop-down table shows the list fields alone.
void hideUnlistedColumns(QTableView *table, QAbstractItemModel *source, const QStringList &listFields)
{
    for (int c = 0; c < source->columnCount(); ++c) {
        bool shown = false;
        for (const QString &f : listFields)
            shown = shown || fieldName(source, c).compare(f, Qt::CaseInsensitive) == 0;
        table->setColumnHidden(c, !shown);
    }
}
} // namespace

void LookupComboBox::rebuildModel()
{
    // While this flag is set, chooseRow ignores activations, so replacing the model cannot be
    // taken for a choice by the user.
    m_updating = true;
    QAbstractItemModel *source = m_lookup.model;
    if (!source) {
        if (!m_items)
            m_items = new QStandardItemModel(this);
        m_items->clear();
        for (const LookupItem &item : std::as_const(m_lookup.items)) {
            auto *it = new QStandardItem(item.text);
            // keyOfComboRow reads the key back from this role, so the two must agree.
            it->setData(item.key, Qt::UserRole);
            m_items->appendRow(it);
        }
        source = m_items;
    }
    if (!m_proxy)
        m_proxy = new PopupFilterProxy;
    m_proxy->setParent(this);
    static_cast<PopupFilterProxy *>(m_proxy)->filter = m_lookup.popupFilter;
    static_cast<PopupFilterProxy *>(m_proxy)->active = false;
    static_cast<PopupFilterProxy *>(m_proxy)->captions.clear();
    static_cast<PopupFilterProxy *>(m_proxy)->checks.clear();
    static_cast<PopupFilterProxy *>(m_proxy)->memos.clear();
    for (const QString &f : std::as_const(m_lookup.checkFields))
        static_cast<PopupFilterProxy *>(m_proxy)->checks.insert(f.toLower());
    for (const QString &f : std::as_const(m_lookup.memoFields))
        static_cast<PopupFilterProxy *>(m_proxy)->memos.insert(f.toLower());
    // Captions pair with list fields by position; the shorter list ends the pairing, and fields
    // beyond it keep the model's own header.
    for (int i = 0; i < m_lookup.listFields.size() && i < m_lookup.listCaptions.size(); ++i)
        static_cast<PopupFilterProxy *>(m_proxy)->captions.insert(m_lookup.listFields.at(i).toLower(),
                                                                  m_lookup.listCaptions.at(i));
    m_proxy->setSourceModel(source);
    setModel(m_proxy);
    const int displayColumn = m_lookup.model ? fieldColumn(m_lookup.model, m_lookup.displayField) : 0;
    // A display field that is not found gives a negative column, which is raised to the first one.
    setModelColumn(qMax(0, displayColumn));

    // Several list fields: the drop-down is a small table of them.
    if (m_lookup.model && m_lookup.listFields.size() > 1) {
        auto *table = new QTableView(this);
        table->setSelectionBehavior(QAbstractItemView::SelectRows);
        table->verticalHeader()->hide();
        table->horizontalHeader()->setStretchLastSection(true);
        table->setShowGrid(false);
        setView(table);
        // Hiding comes after setView, which gives the table its model and so the columns to hide.
        hideUnlistedColumns(table, source, m_lookup.listFields);
        table->setMinimumWidth(320);
        if (!m_lookup.memoFields.isEmpty()) {
            table->setWordWrap(true);
            table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
            // The height is the same for every row: with a line spacing of 16 and memoLines 2 it
            // is 16 * 2 + 6 = 38 pixels.
            table->verticalHeader()->setDefaultSectionSize(
                fontMetrics().lineSpacing() * qMax(1, m_lookup.memoLines) + 6);
        }
    }
    if (m_lookup.dropDownRows > 0)
        setMaxVisibleItems(m_lookup.dropDownRows);
    // Applied after the table's own minimum of 320, so a width set in the lookup replaces it, even
    // with a smaller one.
    if (m_lookup.dropDownWidth > 0)
        view()->setMinimumWidth(m_lookup.dropDownWidth);

    // The completer reads the same proxy as the drop-down, so once the popup filter is active it
    // limits the completions as well.
    auto *completer = new QCompleter(m_proxy, this);
    completer->setCompletionColumn(modelColumn());
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setFilterMode(m_lookup.containsSearch ? Qt::MatchContains : Qt::MatchStartsWith);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    setCompleter(completer);
    connect(completer, QOverload<const QModelIndex &>::of(&QCompleter::activated), this,
            [this](const QModelIndex &index) {
                // The completer's index belongs to its own filtered view.
                const QString text = index.data(Qt::DisplayRole).toString();
                if (const auto key = m_lookup.keyForText(text)) {
                    // Both signals go out even when the picked entry is the current one, unlike in
                    // chooseRow, where valueChanged needs a change.
                    m_value = *key;
                    showValue();
                    Q_EMIT valueChanged(m_value);
                    Q_EMIT chosen(m_value);
                }
            });
    // A list read (again) after the box was set up: its columns are known only now,
    // and the value shows again among the new rows.
    QObject::disconnect(m_listReset);
    // The connection is remembered so that the next rebuild can cut it; otherwise the handler of
    // an earlier lookup would go on reacting to its model.
    if (m_lookup.model)
        m_listReset = connect(m_lookup.model, &QAbstractItemModel::modelReset, this, [this] {
            m_updating = true;
            setModelColumn(qMax(0, fieldColumn(m_lookup.model, m_lookup.displayField)));
            // A list opened after the box was made brings its columns only now.
            if (auto *table = qobject_cast<QTableView *>(view()); table && m_lookup.listFields.size() > 1)
                hideUnlistedColumns(table, m_lookup.model, m_lookup.listFields);
            if (QCompleter *c = this->completer())
                c->setCompletionColumn(modelColumn());
            // The flag is a plain bool, not a counter. showValue sets and clears it itself, so it
            // is called only after this section has ended.
            m_updating = false;
            showValue();
        });
    m_updating = false;
}

// Column 0 will do here because only the source row matters. If the filter hides source rows 0 and
// 1, combo row 0 maps to source row 2. A row that does not map gives a null key.
QVariant LookupComboBox::keyOfComboRow(int comboRow) const
{
    if (comboRow < 0 || !m_proxy)
        return {};
    const QModelIndex src = m_proxy->mapToSource(m_proxy->index(comboRow, 0));
    if (!src.isValid())
        return {};
    if (m_lookup.model)
        return m_lookup.keyAt(src.row());
    return m_items->item(src.row())->data(Qt::UserRole);
}

// Searches only the rows the proxy offers now, so a key that the filter hides gives -1. NULL also
// gives -1, even if an entry has a null key.
int LookupComboBox::comboRowOfKey(const QVariant &key) const
{
    if (isNull(key) || !m_proxy)
        return -1;
    const QString k = lookupKeyString(key);
    const int n = m_proxy->rowCount();
    for (int r = 0; r < n; ++r)
        if (lookupKeyString(keyOfComboRow(r)) == k)
            return r;
    return -1;
}

void LookupComboBox::setValue(const QVariant &key)
{
    // Every form of null is stored as an invalid QVariant.
    m_value = isNull(key) ? QVariant() : key;
    showValue();
}

void LookupComboBox::showValue()
{
    m_updating = true;
    const int row = comboRowOfKey(m_value);
    setCurrentIndex(row);
    // A key hidden by the popup filter also lands here. Its text is still found, because
    // displayText asks the lookup and not the proxy.
    if (row < 0) {
        // NULL shows the placeholder; a free text shows itself.
        lineEdit()->setText(isNull(m_value) ? QString() : m_lookup.displayText(m_value));
    }
    m_updating = false;
}

// Differs from what the box shows for a key without an entry: 42 comes back as "42" here, while
// the box stays empty unless free text is allowed.
QString LookupComboBox::displayText() const
{
    if (isNull(m_value))
        return nullText();
    const QString t = m_lookup.displayText(m_value);
    return t.isEmpty() ? m_value.toString() : t;
}

void LookupComboBox::chooseRow(int comboRow)
{
    if (m_updating)
        return;
    const QVariant key = keyOfComboRow(comboRow);
    // The null test is needed because NULL and an empty text have the same key string.
    if (lookupKeyString(key) != lookupKeyString(m_value) || isNull(key) != isNull(m_value)) {
        m_value = key;
        showValue();
        Q_EMIT valueChanged(m_value);
    }
    // Sent for each choice that is not null, even when the value stays the same: choosing 5 again
    // while 5 is held emits chosen but not valueChanged.
    if (!isNull(key))
        Q_EMIT chosen(key);
}

// Settles pending typing without emitting valueChanged, so the caller learns of a change only from
// the returned key.
QVariant LookupComboBox::takeTypedText()
{
    if (lineEdit() && lineEdit()->isModified())
        commitTypedText();
    return m_value;
}

// Turns the typed text into a key, trying empty as NULL, then an entry's text, then free text. The
// result says whether the value changed; emitting valueChanged is left to the caller.
bool LookupComboBox::commitTypedText()
{
    // Cleared up front so that the same typing is not committed a second time when the focus
    // leaves.
    lineEdit()->setModified(false);
    const QString text = lineEdit()->text();
    QVariant key;
    if (text.isEmpty()) {
        key = QVariant();
    } else if (const auto found = m_lookup.keyForText(text)) {
        key = *found;
    } else if (m_lookup.freeText) {
        key = text;
    } else {
        // A text of no entry is not a value: show the value again.
        showValue();
        return false;
    }
    const bool same = lookupKeyString(key) == lookupKeyString(m_value) && isNull(key) == isNull(m_value);
    m_value = key;
    // Replaces the typing with the entry's own spelling: "paris" becomes "Paris" if that is the
    // entry.
    showValue();
    return !same;
}

void LookupComboBox::showPopup()
{
    // Comes before the filter and the row search, since both work on the rows that the reload may
    // replace.
    if (m_lookup.reload)
        m_lookup.reload();
    // The filter is asked again each time the list opens, so that it follows
    // the rows of the model as they are now.
    if (auto *p = static_cast<PopupFilterProxy *>(m_proxy); p && m_lookup.popupFilter) {
        p->active = true;
        p->refilter();
    }
    m_updating = true;
    // Filtering can renumber the combo rows, so the row of the current key is looked up again
    // before the list opens.
    setCurrentIndex(comboRowOfKey(m_value));
    m_updating = false;
    QComboBox::showPopup();
    if (m_lookup.resizableDropDown) {
        QWidget *popup = view()->window();
        // The grip is added once per popup window. If the view still belongs to the box's own
        // window there is no separate popup to resize, and no grip is made.
        if (!m_grip && popup && popup != window()) {
            auto *grip = new QSizeGrip(popup);
            grip->setObjectName(QStringLiteral("dropDownGrip"));
            if (QLayout *layout = popup->layout()) {
                layout->addWidget(grip);
                layout->setAlignment(grip, Qt::AlignRight | Qt::AlignBottom);
            }
            m_grip = grip;
        }
        // Applied after QComboBox::showPopup(), which sets a size of its own. There is no
        // remembered size until the drop-down has been closed once.
        if (popup && m_popupSize.isValid())
            popup->resize(m_popupSize);
    }
}

void LookupComboBox::hidePopup()
{
    // The size is read before the base class hides the popup.
    if (m_lookup.resizableDropDown && view()->window() != window())
        m_popupSize = view()->window()->size();
    QComboBox::hidePopup();
}

void LookupComboBox::wheelEvent(QWheelEvent *event)
{
    // A turn of the wheel over the box never changes its value; the window
    // under it may scroll instead.
    event->ignore();
}

void LookupComboBox::keyPressEvent(QKeyEvent *event)
{
    // Delete clears the value only when the text is empty or wholly selected; with part of it
    // selected the key goes on to normal editing.
    if (m_clearOnDelete && event->key() == Qt::Key_Delete
        && (lineEdit()->text().isEmpty() || lineEdit()->selectedText() == lineEdit()->text())) {
        // Remembered before the value is cleared, so that Delete on a box that is already NULL
        // emits nothing.
        const bool changed = !isNull(m_value);
        m_value = QVariant();
        showValue();
        if (changed)
            Q_EMIT valueChanged(m_value);
        event->accept();
        return;
    }
    QComboBox::keyPressEvent(event);
}

void LookupComboBox::focusOutEvent(QFocusEvent *event)
{
    // Text the user has not edited is never committed, so merely passing through the box cannot
    // change its value.
    if (lineEdit()->isModified() && commitTypedText())
        Q_EMIT valueChanged(m_value);
    lineEdit()->setModified(false);
    QComboBox::focusOutEvent(event);
}

} // namespace kest::ui
