#pragma once

// The grid views that windows share (GridViewRepo of the central data module):
// how a grid shows the groups list, column by column. A window embeds a view in
// its own grid (a group picker, a drop-down); the repository keeps the grids
// that show each view, so that refreshing the groups list can fold their groups
// and a language change can retitle their columns.

#include "platform/ui/DataGrid.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QAbstractItemModel;

namespace kest::core {

/// A view of the repository.
struct TGridViewDef {
    QString name;                         ///< "ViewListeGroupesOeuvres"
    QString keyField;
    QList<kest::ui::ColumnDef> columns;   ///< in order; captions in the current language
    bool readOnly = true;
    bool filterRow = false;
    QString filterRowHint;
    int filterDelay = 500;
    QStringList groupFields;
    /// Navigator buttons shown; the navigator stays hidden when empty.
    QList<int> navigatorButtons;
};

class TGridViewRepo : public QObject
{
    Q_OBJECT
public:
    /// The views of the groups list, over dsListeGroupesOeuvres.
    explicit TGridViewRepo(QAbstractItemModel *dsListeGroupesOeuvres, QObject *parent = nullptr);

    /// The groups list as the group pickers show it: key idgroupe, grouped by tag,
    /// read-only, with a filter row.
    TGridViewDef ViewListeGroupesOeuvres;
    /// The groups with their royalty agreement.
    TGridViewDef ListeGroupesOeuvresAgreements;

    /// Shows the view in grid: the shared model, the columns, the key, the filter row,
    /// the grouping and the navigator. The grid then follows the view's refreshes and
    /// language changes until it is destroyed.
    void embed(const TGridViewDef &view, kest::ui::DataGrid *grid);
    /// Grids showing the view now.
    QList<kest::ui::DataGrid *> gridsOf(const TGridViewDef &view) const;
    /// Folds every grouping level of the grids showing the view.
    void collapseAll(const TGridViewDef &view);
    /// Puts the views' captions in the current language, in every grid showing them.
    void retranslate();

private:
    void buildViews();
    void applyCaptions(const TGridViewDef &view, kest::ui::DataGrid *grid) const;

    struct Embedded {
        QPointer<kest::ui::DataGrid> grid;
        const TGridViewDef *view;
    };
    QAbstractItemModel *m_model;
    QList<Embedded> m_grids;
};

} // namespace kest::core
