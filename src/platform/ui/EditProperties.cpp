/*
 * Resolves lookup values to the texts shown for them and back, over either a list model or a fixed
 * list of items. A model's keys are found through a hash from key string to row, which is rebuilt
 * on the first read after a change signal; a fixed list is scanned directly. Both sides compare
 * keys through lookupKeyString, so a change there changes what counts as the same key everywhere
 * in the lookup. The remaining functions hold the process-wide image provider and turn ticked
 * items and stored picture bytes into something to display.
 */
#include "EditProperties.h"

#include "ModelFields.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QSet>

namespace kest::ui {

namespace detail {

/// The key -> row table of a lookup, rebuilt lazily after its model changes.
class LookupIndex : public QObject
{
public:
    // LookupList::index() calls this before handing out the index, so it returns at once while the
    // model and fields are unchanged. On a change it drops the old model's connections, which
    // would otherwise keep marking this table dirty, and leaves the rebuild to rows().
    void bind(QAbstractItemModel *model, const QString &keyField, const QString &displayField)
    {
        if (model == m_model && keyField == m_keyField && displayField == m_displayField)
            return;
        if (m_model)
            disconnect(m_model, nullptr, this, nullptr);
        m_model = model;
        m_keyField = keyField;
        m_displayField = displayField;
        m_dirty = true;
        if (model) {
            auto dirty = [this] { m_dirty = true; };
            connect(model, &QAbstractItemModel::modelReset, this, dirty);
            connect(model, &QAbstractItemModel::rowsInserted, this, dirty);
            connect(model, &QAbstractItemModel::rowsRemoved, this, dirty);
            connect(model, &QAbstractItemModel::dataChanged, this, dirty);
            connect(model, &QAbstractItemModel::layoutChanged, this, dirty);
            connect(model, &QAbstractItemModel::rowsMoved, this, dirty);
        }
    }

    // Rebuilds the table if it is marked dirty and returns it by reference. The two column numbers
    // are refreshed in the same pass, which is why keyColumn() and displayColumn() call this
    // first.
    const QHash<QString, int> &rows()
    {
        if (m_dirty) {
            m_rows.clear();
            m_keyColumn = fieldColumn(m_model, m_keyField);
            m_displayColumn = fieldColumn(m_model, m_displayField);
            if (m_model && m_keyColumn >= 0) {
                const int n = m_model->rowCount();
                m_rows.reserve(n);
                for (int r = 0; r < n; ++r) {
                    const QString k = lookupKeyString(m_model->data(m_model->index(r, m_keyColumn), Qt::EditRole));
                    // The first row of a repeated key wins: with keys 7, 9, 7 in rows 0 to 2, key
                    // 7 stays on row 0. A fixed list agrees, since displayText stops at its first
                    // match.
                    if (!m_rows.contains(k))
                        m_rows.insert(k, r);
                }
            }
            m_dirty = false;
        }
        return m_rows;
    }
    int keyColumn() { rows(); return m_keyColumn; }
    int displayColumn() { rows(); return m_displayColumn; }

private:
    QPointer<QAbstractItemModel> m_model;
    QString m_keyField, m_displayField;
    QHash<QString, int> m_rows;
    // A negative column means that the field was not found; without a key column the table stays
    // empty.
    int m_keyColumn = -1, m_displayColumn = -1;
    bool m_dirty = true;
};

} // namespace detail

// Gives a whole number one spelling whatever its type: int 3 and double 3.0 both yield "3", while
// 2.5 stays "2.5". A null key yields the same empty string as an empty text, so callers that must
// tell the two apart also test isNull.
QString lookupKeyString(const QVariant &key)
{
    if (isNull(key))
        return {};
    const int id = key.metaType().id();
    if (isNumericType(id)) {
        const double d = key.toDouble();
        if (d == double(qint64(d)))
            return QString::number(qint64(d));
        // Seventeen significant digits are enough to keep two different doubles from sharing a
        // string.
        return QString::number(d, 'g', 17);
    }
    return key.toString();
}

LookupList LookupList::fromModel(QAbstractItemModel *model, const QString &keyField,
                                 const QString &displayField, const QStringList &listFields)
{
    LookupList l;
    l.model = model;
    l.keyField = keyField;
    l.displayField = displayField;
    l.listFields = listFields;
    return l;
}

// Copies of the returned function share one result set through the shared pointer. Keys 4, 4, 8 in
// rows 0 to 2 give the set {0, 2}, so row 1 is not offered.
std::function<bool(const QAbstractItemModel *, int)> LookupList::firstRowOfEachKey(const QString &keyField)
{
    // Integer keys. Worked out once per opening of the drop-down (it asks from row 0) and
    // again when the rows change.
    auto firstRows = std::make_shared<std::pair<int, QSet<int>>>(-1, QSet<int>());
    return [firstRows, keyField](const QAbstractItemModel *model, int row) {
        if (row == 0 || firstRows->first != model->rowCount()) {
            firstRows->first = model->rowCount();
            firstRows->second.clear();
            QSet<int> seen;
            const int c = fieldColumn(model, keyField);
            for (int r = 0; c >= 0 && r < model->rowCount(); ++r) {
                const int id = model->data(model->index(r, c), Qt::EditRole).toInt();
                if (!seen.contains(id)) {
                    seen.insert(id);
                    firstRows->second.insert(r);
                }
            }
        }
        return firstRows->second.contains(row);
    };
}

LookupList LookupList::fromItems(const QList<LookupItem> &items)
{
    LookupList l;
    l.items = items;
    return l;
}

detail::LookupIndex &LookupList::index() const
{
    if (!m_index)
        m_index = std::make_shared<detail::LookupIndex>();
    // Binding on every call picks up later changes to the public model and field members. Copies
    // of a LookupList made once the index exists share that index.
    m_index->bind(model, keyField, displayField);
    return *m_index;
}

QString LookupList::displayText(const QVariant &key) const
{
    if (isNull(key))
        return {};
    const QString k = lookupKeyString(key);
    if (model) {
        detail::LookupIndex &ix = index();
        const auto it = ix.rows().constFind(k);
        // A known key without a display column is handled like an unknown key and falls through to
        // the free-text rule.
        if (it != ix.rows().constEnd() && ix.displayColumn() >= 0)
            return model->data(model->index(*it, ix.displayColumn()), Qt::DisplayRole).toString();
    } else {
        for (const LookupItem &item : items)
            if (lookupKeyString(item.key) == k)
                return item.text;
    }
    return freeText ? key.toString() : QString();
}

// An empty optional means that no entry matched, which differs from a matching entry whose key is
// a null QVariant.
std::optional<QVariant> LookupList::keyForText(const QString &text) const
{
    const int n = count();
    for (int i = 0; i < n; ++i)
        if (textAt(i).compare(text, Qt::CaseInsensitive) == 0)
            return keyAt(i);
    return std::nullopt;
}

int LookupList::count() const
{
    return model ? model->rowCount() : int(items.size());
}

QVariant LookupList::keyAt(int i) const
{
    if (model) {
        const int c = index().keyColumn();
        return c < 0 ? QVariant() : model->data(model->index(i, c), Qt::EditRole);
    }
    return i >= 0 && i < items.size() ? items.at(i).key : QVariant();
}

QString LookupList::textAt(int i) const
{
    if (model) {
        const int c = index().displayColumn();
        return c < 0 ? QString() : model->data(model->index(i, c), Qt::DisplayRole).toString();
    }
    return i >= 0 && i < items.size() ? items.at(i).text : QString();
}

namespace {
std::function<QIcon(int)> &imageProvider()
{
    // A function-local static is built on first use, so a provider can be installed even during
    // static initialisation.
    static std::function<QIcon(int)> p;
    return p;
}
} // namespace

QIcon sharedImage(int index)
{
    if (index < 0 || !imageProvider())
        return {};
    return imageProvider()(index);
}

void setImageProvider(std::function<QIcon(int index)> provider)
{
    imageProvider() = std::move(provider);
}

} // namespace kest::ui

namespace kest::ui {

QString checkedItemsText(const EditProperties &edit, const QVariant &value)
{
    QStringList texts;
    if (edit.valueToStates) {
        const QList<bool> states = edit.valueToStates(value);
        // Stops at the shorter of the two lists. States true, false, true over items A, B, C give
        // "A, C".
        for (int i = 0; i < states.size() && i < edit.lookup.count(); ++i)
            if (states.at(i))
                texts.append(edit.lookup.textAt(i));
    }
    return texts.isEmpty() ? edit.nullText : texts.join(QStringLiteral(", "));
}

QPixmap pictureOf(const QVariant &value)
{
    QPixmap picture;
    // A failed load leaves the pixmap null, so unreadable bytes give the same result as NULL.
    if (value.isValid() && !value.isNull())
        picture.loadFromData(value.toByteArray());
    return picture;
}

} // namespace kest::ui
