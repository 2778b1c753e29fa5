/*
 * Turns the arrangement of the grid into compact JSON and back, and keeps that text as one value
 * under a registry key. layoutState reads columns from the header in visual order;
 * restoreLayoutState writes them into the column definitions, replaces the sort and group lists
 * and then regroups once. Columns are named by field and not by number, so a stored layout still
 * applies after columns were added or removed.
 */
#include "DataGrid.h"
#include "DataGrid_p.h"

#include "CellEditors.h"
#include "DisplayFormat.h"
#include "Dialogs.h"
#include "LookupComboBox.h"
#include "ModelFields.h"
#include "platform/registry/Registry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVBoxLayout>

namespace kest::ui {

namespace {

QString kindName(SummaryKind k)
{
    switch (k) {
    case SummaryKind::Count: return QStringLiteral("count");
    case SummaryKind::Sum: return QStringLiteral("sum");
    case SummaryKind::Min: return QStringLiteral("min");
    case SummaryKind::Max: return QStringLiteral("max");
    case SummaryKind::Average: return QStringLiteral("avg");
    case SummaryKind::Custom: return QStringLiteral("custom");
    }
    return {};
}

// The name "custom" is not accepted back: a custom summary depends on code that JSON cannot carry,
// so such an entry is dropped on reading.
std::optional<SummaryKind> kindFromName(const QString &n)
{
    if (n == u"count") return SummaryKind::Count;
    if (n == u"sum") return SummaryKind::Sum;
    if (n == u"min") return SummaryKind::Min;
    if (n == u"max") return SummaryKind::Max;
    if (n == u"avg") return SummaryKind::Average;
    return std::nullopt;
}

// Leaves out items whose stored() is false; restoreLayoutState keeps those from the running grid
// instead.
QJsonArray summariesToJson(const QList<SummaryItem> &items)
{
    QJsonArray out;
    for (const SummaryItem &s : items)
        if (s.stored())
            out.append(QJsonObject{{QStringLiteral("field"), s.field},
                                   {QStringLiteral("kind"), kindName(s.kind)},
                                   {QStringLiteral("format"), s.format},
                                   {QStringLiteral("line"), s.line}});
    return out;
}

QList<SummaryItem> summariesFromJson(const QJsonArray &a)
{
    QList<SummaryItem> out;
    for (const QJsonValue &v : a) {
        const QJsonObject o = v.toObject();
        const std::optional<SummaryKind> k = kindFromName(o.value(QStringLiteral("kind")).toString());
        // An entry with an unknown or missing kind is skipped, and the rest of the list is still
        // read.
        if (!k)
            continue;
        SummaryItem s;
        s.field = o.value(QStringLiteral("field")).toString();
        s.kind = *k;
        s.format = o.value(QStringLiteral("format")).toString();
        s.line = o.value(QStringLiteral("line")).toInt();
        out.append(s);
    }
    return out;
}

const QString kLayoutValue = QStringLiteral("Layout");

} // namespace

QByteArray DataGrid::layoutState() const
{
    QJsonArray cols;
    // The order of the array is the column order on screen; no position is written for a column.
    for (int v = 0; v < d->header->count(); ++v) {
        const int c = d->header->logicalIndex(v);
        const QString field = d->fieldOf(c);
        // A column without a field name could not be found again on restoring.
        if (field.isEmpty())
            continue;
        cols.append(QJsonObject{{QStringLiteral("field"), field},
                                {QStringLiteral("width"), d->header->sectionSize(c)},
                                {QStringLiteral("visible"), !d->header->isSectionHidden(c)}});
    }
    QJsonArray sort;
    for (const SortKey &k : d->sortKeys)
        sort.append(QJsonObject{{QStringLiteral("field"), k.field},
                                {QStringLiteral("descending"), k.order == Qt::DescendingOrder}});
    // groupFooters is stored as the number of the enumerator, so reordering GroupFooterMode would
    // change the meaning of stored layouts.
    QJsonObject o{{QStringLiteral("version"), 1},
                  {QStringLiteral("columns"), cols},
                  {QStringLiteral("sort"), sort},
                  {QStringLiteral("group"), QJsonArray::fromStringList(groupFields())},
                  {QStringLiteral("footer"), d->footerVisible},
                  {QStringLiteral("groupFooters"), int(d->groupFooterMode)},
                  {QStringLiteral("groupByBox"), isGroupByBoxVisible()}};
    if (d->layoutSummaries) {
        o.insert(QStringLiteral("footerSummaries"), summariesToJson(d->footerItems));
        o.insert(QStringLiteral("groupSummaries"), summariesToJson(d->groupItems));
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Returns false, with nothing changed, if the bytes are not a JSON object. Otherwise what is
// absent matters: a missing sort or group list empties the current one, while a missing footer,
// groupFooters or groupByBox entry keeps the present setting.
bool DataGrid::restoreLayoutState(const QByteArray &state)
{
    const QJsonDocument doc = QJsonDocument::fromJson(state);
    if (!doc.isObject())
        return false;
    const QJsonObject o = doc.object();
    // Advances only for fields that still exist, so a lost one leaves no gap: from a stored A, X,
    // B without X, A goes to 0 and B to 1. Columns the layout does not name are pushed behind
    // these.
    int visual = 0;
    for (const QJsonValue &v : o.value(QStringLiteral("columns")).toArray()) {
        const QJsonObject c = v.toObject();
        const QString field = c.value(QStringLiteral("field")).toString();
        const int col = d->columnOf(field);
        if (col < 0)
            continue; // a field the list no longer has
        DataGridPrivate::Column &column = d->columns[size_t(col)];
        const bool visible = c.value(QStringLiteral("visible")).toBool(true);
        // A column that may not be shown stays hidden whatever the layout says.
        column.def.visible = visible && (column.def.customizable || column.def.visible);
        // The header reports size 0 for a hidden section, so a column stored while hidden comes
        // with width 0; the test keeps its defined width for when it is shown again.
        const int width = c.value(QStringLiteral("width")).toInt();
        if (width > 0)
            column.def.width = width;
        d->applyColumn(col);
        d->header->moveSection(d->header->visualIndex(col), visual++);
    }
    QList<SortKey> sort;
    for (const QJsonValue &v : o.value(QStringLiteral("sort")).toArray()) {
        const QJsonObject k = v.toObject();
        sort.append({k.value(QStringLiteral("field")).toString(),
                     k.value(QStringLiteral("descending")).toBool() ? Qt::DescendingOrder : Qt::AscendingOrder});
    }
    // Keys on fields that have no column are dropped; the others keep their order of precedence.
    d->sortKeys.clear();
    for (const SortKey &k : std::as_const(sort))
        if (d->columnOf(k.field) >= 0)
            d->sortKeys.append(k);
    d->groupColumns.clear();
    for (const QJsonValue &v : o.value(QStringLiteral("group")).toArray()) {
        const int c = d->columnOf(v.toString());
        // A repeated field would open the same grouping level twice, so the first mention counts.
        if (c >= 0 && !d->groupColumns.contains(c))
            d->groupColumns.append(c);
    }
    setFooterVisible(o.value(QStringLiteral("footer")).toBool(d->footerVisible));
    // Keeps a foreign number within the enumeration: 7 becomes 2 and -1 becomes 0.
    d->groupFooterMode = GroupFooterMode(qBound(0, o.value(QStringLiteral("groupFooters")).toInt(int(d->groupFooterMode)), 2));
    setGroupByBoxVisible(o.value(QStringLiteral("groupByBox")).toBool(isGroupByBoxVisible()));
    if (d->layoutSummaries) {
        // Summaries made in code (callbacks) stay; the stored ones come back.
        auto keepCode = [](QList<SummaryItem> items) {
            items.removeIf([](const SummaryItem &s) { return s.stored(); });
            return items;
        };
        // A layout written without summaries has no such entry, and the current items then stay;
        // an empty array removes the stored ones.
        if (o.contains(QStringLiteral("footerSummaries"))) {
            QList<SummaryItem> items = keepCode(d->footerItems);
            items.append(summariesFromJson(o.value(QStringLiteral("footerSummaries")).toArray()));
            d->footerItems = items;
        }
        if (o.contains(QStringLiteral("groupSummaries"))) {
            QList<SummaryItem> items = keepCode(d->groupItems);
            items.append(summariesFromJson(o.value(QStringLiteral("groupSummaries")).toArray()));
            d->groupItems = items;
        }
        // The items decide how many lines the footer has, so its height may have changed.
        d->footer->updateGeometry();
    }
    // Done once, after sorting and grouping are both in place, so the rows are not rebuilt for a
    // half-restored layout.
    d->regroup();
    d->header->placeEditors();
    Q_EMIT footerChanged();
    return true;
}

void DataGrid::saveLayout(const QString &registryKey) const
{
    registry::RegistryKey key(registryKey, true);
    key.writeString(kLayoutValue, QString::fromUtf8(layoutState()));
    key.flush();
}

// Returns false and leaves the grid as it is when the key or the value does not exist, so a caller
// can fall back to its default layout.
bool DataGrid::restoreLayout(const QString &registryKey)
{
    registry::RegistryKey key(registryKey, false);
    if (!key.isOpen() || !key.valueExists(kLayoutValue))
        return false;
    return restoreLayoutState(key.readString(kLayoutValue).toUtf8());
}

void DataGrid::setLayoutIncludesSummaries(bool on) { d->layoutSummaries = on; }

// Puts the widget directly above the view. The previous one is taken out of the layout but neither
// hidden nor deleted; that is left to the caller. Null just removes it.
void DataGrid::setTopHeader(QWidget *widget)
{
    if (d->topHeader)
        d->layout->removeWidget(d->topHeader);
    d->topHeader = widget;
    if (widget)
        d->layout->insertWidget(d->layout->indexOf(d->view), widget);
}

} // namespace kest::ui
