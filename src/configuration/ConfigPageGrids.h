#pragma once

// Pieces shared by the configuration pages that edit tables through grids: a
// grid on a dataset with the usual navigator buttons, column definitions, and
// the re-evaluation of a page's enabled controls whenever a dataset changes.

#include "configuration/ConfigBindings.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"

#include <QObject>
#include <QString>
#include <QTableView>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace kest::configuration::pagegrid {

/// A grid showing model, rows keyed by key; a failing post shows its error.
inline kest::ui::DataGrid *make(QWidget *owner, const QString &name, kest::db::DatasetModel *model,
                                const QString &key)
{
    auto *g = new kest::ui::DataGrid(owner);
    g->setObjectName(name);
    g->setModel(model);
    g->setKeyField(key);
    QObject::connect(model, &kest::db::DatasetModel::postFailed, g,
                     [](const QString &m) { kest::ui::Dialogs::error(m); });
    return g;
}

/// A column on field; hidden or read only as asked.
inline kest::ui::ColumnDef column(const char *field, bool readOnly = false, bool visible = true)
{
    kest::ui::ColumnDef c;
    c.field = QLatin1String(field);
    c.edit.readOnly = readOnly;
    c.visible = visible;
    if (!visible)
        c.customizable = false;
    return c;
}

/// Gives the grid these columns, the others hidden, as soon as its dataset has
/// told its fields (at once when it already has): a grid learns a dataset's
/// columns only when it opens. after runs once they are set later (captions).
inline void columns(kest::ui::DataGrid *g, const QList<kest::ui::ColumnDef> &defs, std::function<void()> after = {})
{
    auto apply = [g, defs, after] {
        g->setColumns(defs, true);
        if (after)
            after();
    };
    if (!g->model() || g->model()->columnCount() > 0) {
        g->setColumns(defs, true); // the page translates itself once built
        return;
    }
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(g->model(), &QAbstractItemModel::modelReset, g, [g, apply, connection] {
        if (g->model()->columnCount() == 0)
            return;
        QObject::disconnect(*connection);
        apply();
    });
}

/// Shows the navigator with only these buttons. Post writes the open editor and
/// posts the row, Cancel drops both, Refresh reads the dataset again.
inline void navigator(kest::ui::DataGrid *g, kest::db::DatasetModel *model, std::initializer_list<int> buttons)
{
    using kest::ui::GridNavigator;
    GridNavigator *nav = g->navigator();
    nav->show();
    for (int b = GridNavigator::First; b <= GridNavigator::Filter; ++b)
        nav->setButtonVisible(b, std::find(buttons.begin(), buttons.end(), b) != buttons.end());
    nav->setStandardAction(GridNavigator::Post, [g, model] {
        g->commitEdit();
        model->submitRow();
    });
    nav->setStandardAction(GridNavigator::Cancel, [g, model] {
        g->cancelEdit();
        model->cancelRow();
    });
    nav->setStandardAction(GridNavigator::Refresh, [g, model] {
        Guarded([&] {
            g->commitEdit();
            kest::db::PgQuery *q = model->query();
            PostIfEditing(q);
            if (q->isActive())
                q->refresh();
        });
    });
}

/// Listeners a page put on datasets, forgotten together before the page's own
/// datasets go (and before the page goes, for the shared datasets).
class Followers
{
public:
    ~Followers() { forget(); }
    /// Runs update now and after every change of the dataset's rows or state.
    void follow(kest::db::PgQuery *query, std::function<void()> update)
    {
        update();
        const int id = query->addListener([update](const kest::db::PgQueryChange &c) {
            if (c.kind != kest::db::PgQueryChange::Destroyed)
                update();
        });
        m_ids.push_back({query, id});
    }
    void forget()
    {
        for (const auto &[query, id] : m_ids)
            query->removeListener(id);
        m_ids.clear();
    }

private:
    std::vector<std::pair<kest::db::PgQuery *, int>> m_ids;
};

/// Keeps the dataset's current row on the grid's focused row, so that its detail
/// datasets follow the row the user is on. A row being edited is posted before
/// another becomes current (a refused post keeps the row and shows the error).
inline void followFocus(kest::ui::DataGrid *g, kest::db::PgQuery *query)
{
    QObject::connect(g, &kest::ui::DataGrid::focusedRowChanged, g, [query](int sourceRow) {
        if (sourceRow < 0 || !query->isActive() || sourceRow >= query->recordCount()
            || query->recNo() == sourceRow + 1)
            return;
        Guarded([&] {
            PostIfEditing(query);
            query->setRecNo(sourceRow + 1);
        });
    });
}

/// True while the query is open and has a current row that is not being inserted.
inline bool hasStoredCurrent(const kest::db::PgQuery *query)
{
    return query->isActive() && query->recordCount() > 0 && query->recNo() > 0
           && query->state() != kest::db::DatasetState::Insert;
}

/// Opens the query when it is closed.
inline void openIfClosed(kest::db::PgQuery *query)
{
    if (!query->isActive())
        query->open();
}

} // namespace kest::configuration::pagegrid
