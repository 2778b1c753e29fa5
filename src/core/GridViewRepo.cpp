/*
 * Defines two shared views of the groups list as plain data and pushes them into grids that
 * windows own. The constructor fills both definitions through buildViews, and embed copies one
 * into a grid and records the pair in m_grids. That record drives everything later: gridsOf
 * filters it by view, collapseAll folds what gridsOf returns, and retranslate rebuilds the
 * definitions and retitles the recorded grids. Grids are held through QPointer, so a window may
 * destroy its grid at any time without telling the repository.
 */
#include "core/GridViewRepo.h"

#include "l10n/LanguageManager.h"

namespace kest::core {

using kest::ui::ColumnDef;
using kest::ui::DataGrid;
using kest::ui::GridNavigator;

namespace {

// An empty caption falls back to the field name, so hidden columns can be declared without one.
// The editor is read-only for each column made here, whatever the view's own readOnly flag says.
ColumnDef column(const QString &field, const QString &caption = {}, int width = 0, bool visible = true)
{
    ColumnDef def;
    def.field = field;
    def.caption = caption.isEmpty() ? field : caption;
    def.width = width;
    def.visible = visible;
    def.edit.readOnly = true;
    return def;
}

// The caption of a view's column in the current language, keyed as the column
// component ("DM.ViewListeGroupesOeuvresidgroupe.Caption").
QString caption(const QString &view, const QString &field, const QString &french)
{
    // View and field are joined with no separator, so the field "nom" of ViewListeGroupesOeuvres
    // is looked up as "ViewListeGroupesOeuvresnom". Renaming a view or a field therefore changes
    // its translation keys.
    return FormText(QStringLiteral("DM"), view + field, QStringLiteral("Caption"), french);
}

} // namespace

TGridViewRepo::TGridViewRepo(QAbstractItemModel *dsListeGroupesOeuvres, QObject *parent)
    : QObject(parent)
    , m_model(dsListeGroupesOeuvres)
{
    setObjectName(QStringLiteral("GridViewRepo"));
    buildViews();
}

// Runs at construction and again on each language change. It fills the two members in place and
// assigns whole lists instead of appending, so a second run adds no duplicate columns and the view
// addresses kept in m_grids stay valid.
void TGridViewRepo::buildViews()
{
    const QString groups = QStringLiteral("ViewListeGroupesOeuvres");
    TGridViewDef &v = ViewListeGroupesOeuvres;
    v.name = groups;
    v.keyField = QStringLiteral("idgroupe");
    // Built apart from the list because it needs a check box editor on top of what column() sets.
    ColumnDef dyn = column(QStringLiteral("isauto"), caption(groups, QStringLiteral("isauto"), QStringLiteral("Dyn")));
    dyn.edit.kind = kest::ui::EditorKind::Check;
    v.columns = {
        column(QStringLiteral("idgroupe"), caption(groups, QStringLiteral("idgroupe"), QStringLiteral("N°")), 60),
        column(QStringLiteral("nom"), caption(groups, QStringLiteral("nom"), QStringLiteral("Groupes"))),
        column(QStringLiteral("tagname"), caption(groups, QStringLiteral("tagname"), QStringLiteral("Tags"))),
        column(QStringLiteral("notes"), caption(groups, QStringLiteral("notes"), QStringLiteral("Notes"))),
        column(QStringLiteral("grouptype"), caption(groups, QStringLiteral("grouptype"), QStringLiteral("Type")), 80),
        column(QStringLiteral("dynamiccondition"), {}, 0, false),
        dyn,
        column(QStringLiteral("nboe"), caption(groups, QStringLiteral("nboe"), QStringLiteral("Nb œuvres")), 60),
        column(QStringLiteral("tagid"), {}, 0, false),
    };
    v.readOnly = true;
    v.filterRow = true;
    v.filterRowHint = LangText(QStringLiteral("@DataModule.ViewListeGroupesOeuvres_FilterHint"),
                               QStringLiteral("Définissez un filtre ici (*=joker)"));
    v.filterDelay = 500;
    // A group is listed once per tag: the tags are the grouping levels.
    v.groupFields = {QStringLiteral("tagname")};
    v.navigatorButtons = {GridNavigator::Insert, GridNavigator::Delete, GridNavigator::Post,
                          GridNavigator::Cancel, GridNavigator::Refresh};

    TGridViewDef &a = ListeGroupesOeuvresAgreements;
    a.name = QStringLiteral("ListeGroupesOeuvresAgreements");
    a.keyField = QStringLiteral("idgroupe");
    a.columns = {column(QStringLiteral("idgroupe")), column(QStringLiteral("nom")),
                 column(QStringLiteral("nomcontrat")), column(QStringLiteral("nboe")),
                 column(QStringLiteral("idagreement"))};
    // Filter row, grouping and navigator buttons keep the defaults of TGridViewDef, so embed shows
    // this view without a filter row and with its navigator hidden.
    a.readOnly = true;
}

void TGridViewRepo::embed(const TGridViewDef &view, DataGrid *grid)
{
    if (!grid)
        return;
    grid->setModel(m_model);
    grid->setColumns(view.columns, true);
    grid->setKeyField(view.keyField);
    grid->setEditable(!view.readOnly);
    grid->setFilterRowVisible(view.filterRow);
    grid->setFilterRowHint(view.filterRowHint);
    grid->setFilterDelay(view.filterDelay);
    grid->setGroupFields(view.groupFields);
    GridNavigator *navigator = grid->navigator();
    // Each button is set either way, not just the wanted ones, so whatever the navigator showed
    // before is overridden. The loop relies on First to Filter being consecutive values.
    for (int button = GridNavigator::First; button <= GridNavigator::Filter; ++button)
        navigator->setButtonVisible(button, view.navigatorButtons.contains(button));
    navigator->setVisible(!view.navigatorButtons.isEmpty());
    for (const Embedded &e : std::as_const(m_grids)) {
        if (e.grid == grid)
            return;
    }
    // Keeps the address of the view, not a copy. The view passed in must outlive the entry, as the
    // two public members do; a temporary would leave a dangling pointer.
    m_grids.append({grid, &view});
}

// Views are matched by address, so a copy of a definition matches no grid. Entries whose grid has
// been destroyed are skipped.
QList<DataGrid *> TGridViewRepo::gridsOf(const TGridViewDef &view) const
{
    QList<DataGrid *> grids;
    for (const Embedded &e : m_grids) {
        if (e.grid && e.view == &view)
            grids.append(e.grid);
    }
    return grids;
}

void TGridViewRepo::collapseAll(const TGridViewDef &view)
{
    for (DataGrid *grid : gridsOf(view))
        grid->collapseAll();
}

// Touches only captions, column hints and the filter hint, finding columns by field name. Calling
// embed again instead would also set the columns, key and grouping anew.
void TGridViewRepo::applyCaptions(const TGridViewDef &view, DataGrid *grid) const
{
    for (const ColumnDef &def : view.columns)
        grid->setColumnCaption(def.field, def.caption, def.hint);
    grid->setFilterRowHint(view.filterRowHint);
}

void TGridViewRepo::retranslate()
{
    buildViews();
    // Dead entries have to go first, since applyCaptions uses the grid pointer without a null
    // test.
    m_grids.removeIf([](const Embedded &e) { return e.grid.isNull(); });
    for (const Embedded &e : std::as_const(m_grids))
        applyCaptions(*e.view, e.grid);
}

} // namespace kest::core
