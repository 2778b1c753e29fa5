/*
 * Implements the grid widget as a thin public face over the state in d, which the view, header,
 * delegate, footer and models share. Records pass from the source model through a filtering and
 * sorting proxy to a grid model that adds group rows, and from there to the view. Row numbers
 * therefore come in three kinds, source, proxy and grid, and gridRowOf and sourceRow translate
 * between the outer two. Columns are addressed by field name outside and by their index in
 * d->columns inside; that index is also the header's logical section. Setters change d first, then
 * refresh the parts that depend on it.
 */
#include "DataGrid.h"
#include "DataGrid_p.h"

#include "CellEditors.h"
#include "DisplayFormat.h"
#include "Dialogs.h"
#include "LookupComboBox.h"
#include "ModelFields.h"
#include "platform/registry/Registry.h"
#include "l10n/LanguageManager.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kest::ui {

using l10n::LangText;

DataGrid::DataGrid(QWidget *parent)
    : QWidget(parent)
    , d(std::make_unique<DataGridPrivate>(this))
{
    d->proxy = new GridFilterProxy(d.get());
    // Makes d the owner of the proxy.
    d->proxy->setParent(d.get());
    d->proxy->setDynamicSortFilter(true);
    d->model = new GridModel(d.get());
    d->view = new GridTableView(d.get(), this);
    d->view->setObjectName(QStringLiteral("gridView"));
    d->header = new FilterHeader(d.get(), d->view);
    d->view->setHorizontalHeader(d->header);
    d->delegate = new GridDelegate(d.get(), d->view);
    d->view->setItemDelegate(d->delegate);
    // Setting the model gives the view its selection model, which the connections further down
    // need. The grid model is attached to the proxy while that still has no source, so the grid
    // starts out empty.
    d->view->setModel(d->model);
    d->model->attach(d->proxy);
    d->footer = new FooterBar(d.get(), this);
    d->footer->hide();
    d->groupBox = new GroupByBox(d.get(), this);
    d->groupBox->hide();
    d->groupBox->rebuild();
    d->navigator = new GridNavigator(this);
    d->navigator->hide();

    d->layout = new QVBoxLayout(this);
    d->layout->setContentsMargins(0, 0, 0, 0);
    d->layout->setSpacing(0);
    d->layout->addWidget(d->groupBox);
    d->layout->addWidget(d->view, 1);
    d->layout->addWidget(d->footer);
    d->layout->addWidget(d->navigator);
    // Focus given to the grid lands in the view, where the keyboard handling is.
    setFocusProxy(d->view);

    // Both the glyph and button columns still report headerClicked; they return before the sorting
    // part. The glyph is tested against the place where the mouse was pressed, not where it was
    // released.
    connect(d->header, &QHeaderView::sectionClicked, this, [this](int logical) {
        if (logical < 0)
            return;
        const QString field = d->fieldOf(logical);
        Q_EMIT headerClicked(field);
        // A click on the glyph is the host's: it does not sort.
        if (d->header->glyphRect(logical).contains(d->header->lastPress())) {
            Q_EMIT headerGlyphClicked(field);
            return;
        }
        if (d->kindOf(logical) == EditorKind::Button)
            return;
        // Works on a copy; setSortKeys then stores the result and sorts.
        QList<SortKey> keys = d->sortKeys;
        const bool extend = QApplication::keyboardModifiers() & Qt::ShiftModifier;
        auto it = std::find_if(keys.begin(), keys.end(),
                               [&](const SortKey &k) { return k.field.compare(field, Qt::CaseInsensitive) == 0; });
        // Shift keeps the other keys. With A ascending, shift-clicking B gives A, B ascending, and
        // a second shift-click turns B to descending while A stays as it is.
        if (extend) {
            if (it != keys.end())
                it->order = it->order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
            else
                keys.append({field, Qt::AscendingOrder});
        } else {
            // A plain click leaves one key. It becomes descending only if this field was already
            // the first key and ascending: from A, B ascending, clicking B gives B ascending,
            // clicking it again B descending. The order is worked out before keys is replaced,
            // since that invalidates the iterator.
            const Qt::SortOrder order = it != keys.end() && it == keys.begin() && it->order == Qt::AscendingOrder
                                            ? Qt::DescendingOrder
                                            : Qt::AscendingOrder;
            keys = {{field, order}};
        }
        setSortKeys(keys);
    });
    // The footer is repainted whenever header sections change width or place, so that it follows
    // the columns.
    connect(d->header, &QHeaderView::sectionResized, d->footer, qOverload<>(&QWidget::update));
    connect(d->header, &QHeaderView::sectionMoved, d->footer, qOverload<>(&QWidget::update));
    // Resets can come many times; the unique connections keep a selection model that is already
    // connected from being connected twice. The same two are made below for the time before the
    // first reset.
    connect(d->model, &QAbstractItemModel::modelReset, this, [this] {
        connect(d->view->selectionModel(), &QItemSelectionModel::currentRowChanged, d.get(),
                &DataGridPrivate::emitFocused, Qt::UniqueConnection);
        connect(d->view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                &DataGrid::selectionChanged, Qt::UniqueConnection);
    });
    connect(d->view->selectionModel(), &QItemSelectionModel::currentRowChanged, d.get(), &DataGridPrivate::emitFocused,
            Qt::UniqueConnection);
    connect(d->view->selectionModel(), &QItemSelectionModel::selectionChanged, this, &DataGrid::selectionChanged,
            Qt::UniqueConnection);
    connect(d->view->selectionModel(), &QItemSelectionModel::currentRowChanged, d->navigator,
            &GridNavigator::refreshInfo);
    // The row indicator is drawn in the vertical header, so both the row that was left and the row
    // that was entered need a header repaint. Either index can be invalid, for example when there
    // was no current row before.
    connect(d->view->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current, const QModelIndex &previous) {
                if (!d->rowIndicator)
                    return;
                for (const QModelIndex &i : {previous, current})
                    if (i.isValid())
                        Q_EMIT d->model->headerDataChanged(Qt::Vertical, i.row(), i.row());
            });
    // The grid's own texts follow the language; captions are the host's.
    l10n::registerRetranslate(this, [this] {
        d->navigator->retranslateDefaults();
        if (d->header->filterVisible())
            d->header->rebuildEditors();
    });
    // The group box offers the columns by caption: rebuilt once every window,
    // the host included, has captioned its columns anew.
    connect(&l10n::LanguageManager::instance(), &l10n::LanguageManager::languageChanged, this,
            [this] { d->groupBox->rebuild(); });
}

// Members are destroyed before the QWidget base deletes its children, so left to itself the view
// would outlive d.
DataGrid::~DataGrid()
{
    // The view goes first: its editors and delegate reach into d.
    delete d->view;
    d->view = nullptr;
}

// Replaces the source and starts its columns afresh; ownership of the model is not taken. Null is
// accepted and leaves the grid without a source. Sort keys are not cleared, as they are held by
// field name.
void DataGrid::setModel(QAbstractItemModel *model)
{
    // Drops the connections the previous call made from the old source to this grid; otherwise its
    // later resets would still rebuild the columns.
    if (d->source)
        disconnect(d->source, nullptr, this, nullptr);
    d->source = model;
    d->detached = false;
    // Groups and filters are stored by column index, which means nothing for the columns of
    // another model.
    d->groupColumns.clear();
    d->filterTexts.clear();
    d->filterOps.clear();
    d->rebuildColumns();
    d->proxy->setSourceModel(model);
    d->proxy->refilter();
    d->proxy->resort();
    d->model->attach(d->proxy);
    if (model) {
        // Columns that arrive later (a query opened after the grid was made)
        // get their definitions then.
        connect(model, &QAbstractItemModel::modelReset, this, [this] {
            // Columns defined before the fields existed are matched to them now.
            const bool unmatched = std::any_of(d->columns.cbegin(), d->columns.cend(), [](const auto &col) {
                // A button column needs no field, so it may stay at -1. Counting it as unmatched
                // would make every reset rebuild the columns.
                return col.sourceColumn < 0 && col.def.edit.kind != EditorKind::Button;
            });
            // Rebuilds when the source has more fields than there are columns, when there are no
            // columns, or when a column still waits for its field. Example: three columns are
            // defined on an empty model and a query with five fields is opened; 3 < 5, so all are
            // matched again.
            if (int(d->columns.size()) < d->source->columnCount() || d->columns.empty() || unmatched) {
                d->rebuildColumns();
                d->model->columnsChanged();
                for (int c = 0; c < columnCount(); ++c)
                    d->applyColumn(c);
            } else {
                // The columns already fit, so definitions stay untouched and just the types that
                // were unknown before the reset are filled in.
                for (auto &col : d->columns)
                    if (col.type == QMetaType::UnknownType && col.sourceColumn >= 0)
                        col.type = fieldType(d->source, col.sourceColumn);
            }
        });
        connect(model, &QAbstractItemModel::columnsInserted, this, [this] {
            d->rebuildColumns();
            d->model->columnsChanged();
        });
        connect(model, &QAbstractItemModel::columnsRemoved, this, [this] {
            d->rebuildColumns();
            d->model->columnsChanged();
        });
    }
    for (int c = 0; c < columnCount(); ++c)
        d->applyColumn(c);
    if (d->header->filterVisible())
        d->header->rebuildEditors();
    d->groupBox->rebuild();
    d->invalidateSummaries();
}

QAbstractItemModel *DataGrid::model() const { return d->source; }

// Takes the rows out of the view while d->source stays set, so model() still returns it and
// attachModel can bring it back. Does nothing without a source or when already detached.
void DataGrid::detachModel()
{
    if (d->detached || !d->source)
        return;
    // Must come first: the open editor's text can be written only while its row is still there.
    d->view->commitOpenEditor();
    d->detached = true;
    d->proxy->setSourceModel(nullptr);
    d->model->attach(d->proxy);
    d->invalidateSummaries();
}

// Undoes detachModel. Unlike setModel it keeps columns, groups and filters, and so has to apply
// the filter and the sort again to the rows that return.
void DataGrid::attachModel()
{
    if (!d->detached)
        return;
    d->detached = false;
    d->proxy->setSourceModel(d->source);
    d->proxy->refilter();
    d->proxy->resort();
    d->model->attach(d->proxy);
    d->invalidateSummaries();
}

bool DataGrid::isModelDetached() const { return d->detached; }
QTableView *DataGrid::view() const { return d->view; }
GridNavigator *DataGrid::navigator() const { return d->navigator; }

int DataGrid::columnCount() const { return int(d->columns.size()); }
int DataGrid::columnOf(const QString &field) const { return d->columnOf(field); }

// An unknown index gives a default definition, which cannot be told from a real empty one except
// by its missing field.
ColumnDef DataGrid::columnDef(int column) const
{
    const DataGridPrivate::Column *c = d->column(column);
    return c ? c->def : ColumnDef();
}

// Defines a column and returns its index. A known field has its whole definition replaced, not
// merged, so a caller who wants to change one property starts from columnDef.
int DataGrid::setColumn(const ColumnDef &def)
{
    int c = d->columnOf(def.field);
    if (c < 0) {
        DataGridPrivate::Column col;
        col.def = def;
        // Not tied to a source field yet; the reset handler in setModel sees the negative number
        // and matches the column once its field exists.
        col.sourceColumn = -1;
        d->columns.push_back(col);
        d->model->columnsChanged();
        c = int(d->columns.size()) - 1;
    } else {
        auto &col = d->columns[size_t(c)];
        col.def = def;
        Q_EMIT d->model->headerDataChanged(Qt::Horizontal, c, c);
        Q_EMIT d->model->dataChanged(d->model->index(0, c), d->model->index(d->model->rowCount() - 1, c));
    }
    d->applyColumn(c);
    if (d->header->filterVisible())
        d->header->rebuildEditors();
    d->invalidateSummaries();
    return c;
}

// Applies the definitions and lines the columns up in the order given. Columns not listed end up
// to the right of the listed ones, hidden if hideOthers is set.
void DataGrid::setColumns(const QList<ColumnDef> &defs, bool hideOthers)
{
    QSet<int> listed;
    for (int i = 0; i < defs.size(); ++i) {
        const int c = setColumn(defs.at(i));
        listed.insert(c);
        // Positions before i are already settled, and moving a later section left to i does not
        // disturb them. With sections X, Y, Z and definitions Z, X, the first step gives Z, X, Y
        // and the second finds X in place.
        d->header->moveSection(d->header->visualIndex(c), i);
    }
    if (hideOthers)
        for (int c = 0; c < columnCount(); ++c)
            if (!listed.contains(c)) {
                d->columns[size_t(c)].def.visible = false;
                d->applyColumn(c);
            }
}

void DataGrid::setColumnVisible(const QString &field, bool visible)
{
    const int c = d->columnOf(field);
    if (c < 0)
        return;
    d->columns[size_t(c)].def.visible = visible;
    d->applyColumn(c);
    // Hiding or showing a section shifts those after it, so the filter editors are placed anew and
    // the footer repainted.
    d->header->placeEditors();
    d->footer->update();
}

// Answers from the header's actual state, not from the visible flag of the definition.
bool DataGrid::isColumnVisible(const QString &field) const
{
    const int c = d->columnOf(field);
    return c >= 0 && !d->header->isSectionHidden(c);
}

void DataGrid::setColumnWidth(const QString &field, int width)
{
    const int c = d->columnOf(field);
    if (c < 0)
        return;
    d->columns[size_t(c)].def.width = width;
    d->header->resizeSection(c, width);
}

int DataGrid::columnWidth(const QString &field) const
{
    const int c = d->columnOf(field);
    return c < 0 ? 0 : d->header->sectionSize(c);
}

// Glyphs are kept by lower-case field name, apart from the columns, so one can be set before its
// column exists. A null icon removes the glyph.
void DataGrid::setHeaderGlyph(const QString &field, const QIcon &glyph)
{
    if (glyph.isNull())
        d->headerGlyphs.remove(field.toLower());
    else
        d->headerGlyphs.insert(field.toLower(), glyph);
    const int c = d->columnOf(field);
    if (c >= 0)
        Q_EMIT d->model->headerDataChanged(Qt::Horizontal, c, c);
}

QIcon DataGrid::headerGlyph(const QString &field) const { return d->headerGlyphs.value(field.toLower()); }

QRect DataGrid::headerGlyphRect(const QString &field) const { return d->header->glyphRect(d->columnOf(field)); }

QWidget *DataGrid::headerViewport() const { return d->header->viewport(); }

void DataGrid::setColumnCaption(const QString &field, const QString &caption, const QString &hint)
{
    const int c = d->columnOf(field);
    if (c < 0)
        return;
    d->columns[size_t(c)].def.caption = caption;
    // A null hint means leave it as it is; an empty string that is not null clears it.
    if (!hint.isNull())
        d->columns[size_t(c)].def.hint = hint;
    Q_EMIT d->model->headerDataChanged(Qt::Horizontal, c, c);
    // The group box and the view show the caption of a grouped column too, so they are refreshed
    // in that case.
    if (d->groupColumns.contains(c)) {
        d->groupBox->rebuild();
        d->view->viewport()->update();
    }
}

void DataGrid::setColumnEdit(const QString &field, const EditProperties &edit)
{
    const int c = d->columnOf(field);
    if (c < 0)
        return;
    // Goes through setColumn with a changed copy, so that filter editors and summaries are
    // refreshed as for any new definition.
    ColumnDef def = d->columns[size_t(c)].def;
    def.edit = edit;
    setColumn(def);
}

bool DataGrid::isNumericColumn(const QString &field) const
{
    const int c = d->columnOf(field);
    return c >= 0 && d->isNumeric(c);
}

int DataGrid::fieldTypeOf(const QString &field) const
{
    const DataGridPrivate::Column *c = d->column(d->columnOf(field));
    return c ? c->type : 0;
}

// Lists the fields from left to right, hidden columns included, since the header counts hidden
// sections as well.
QStringList DataGrid::visualOrder() const
{
    QStringList out;
    for (int v = 0; v < d->header->count(); ++v)
        out.append(d->fieldOf(d->header->logicalIndex(v)));
    return out;
}

void DataGrid::moveColumn(const QString &field, int visualIndex)
{
    const int c = d->columnOf(field);
    if (c < 0)
        return;
    // Out-of-range positions are clamped: in a grid with five sections, 12 means 4 and -1 means 0.
    d->header->moveSection(d->header->visualIndex(c), qBound(0, visualIndex, d->header->count() - 1));
}

void DataGrid::setColumnAutoWidth(bool on)
{
    d->autoWidth = on;
    d->header->setStretchLastSection(on);
}

bool DataGrid::columnAutoWidth() const { return d->autoWidth; }

// Stretching is off during the measurement, as a stretched last section would take the remaining
// width rather than that of its contents. The former setting is put back afterwards.
void DataGrid::bestFitColumns()
{
    const bool stretch = d->header->stretchLastSection();
    d->header->setStretchLastSection(false);
    d->view->resizeColumnsToContents();
    d->header->setStretchLastSection(stretch);
}

// Opens a tool window that lists the columns, or raises the one already open. It is not modal and
// has no cancel: ticks and drags take effect on the grid at once.
QWidget *DataGrid::showColumnCustomization()
{
    if (d->customization) {
        d->customization->raise();
        d->customization->activateWindow();
        return d->customization;
    }
    auto *dlg = new QDialog(this, Qt::Tool);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setObjectName(QStringLiteral("columnCustomization"));
    dlg->setWindowTitle(LangText(QStringLiteral("@DataGrid.Str_Customization"), QStringLiteral("Personnalisation")));
    auto *layout = new QVBoxLayout(dlg);
    layout->addWidget(new QLabel(LangText(QStringLiteral("@DataGrid.Str_CustomizationHint"),
                                          QStringLiteral("Cochez les colonnes à afficher ; faites-les glisser pour les ordonner.")),
                                 dlg));
    auto *list = new QListWidget(dlg);
    list->setObjectName(QStringLiteral("columns"));
    list->setDragDropMode(QAbstractItemView::InternalMove);
    for (int v = 0; v < d->header->count(); ++v) {
        const int c = d->header->logicalIndex(v);
        const DataGridPrivate::Column *col = d->column(c);
        const bool hidden = d->header->isSectionHidden(c);
        // Leaves out columns without a caption, and hidden ones that are not customizable. A
        // visible column is listed even if it is not customizable.
        if (!col || (hidden && !col->def.customizable) || d->caption(c).isEmpty())
            continue;
        auto *item = new QListWidgetItem(d->caption(c), list);
        item->setData(Qt::UserRole, col->def.field);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsDragEnabled);
        item->setCheckState(hidden ? Qt::Unchecked : Qt::Checked);
    }
    layout->addWidget(list, 1);
    // Walks the list from top to bottom with visual as the next free header position. Sections
    // absent from the list are stepped over; a section that belongs to another listed field gives
    // way to the current one. Example: header A, H, B, C, list C, A, B without H. C moves to 0,
    // giving C, A, H, B; A is in place at 1; H at 2 is skipped; B is in place at 3.
    auto apply = [this, list] {
        int visual = 0;
        for (int i = 0; i < list->count(); ++i) {
            const QString field = list->item(i)->data(Qt::UserRole).toString();
            setColumnVisible(field, list->item(i)->checkState() == Qt::Checked);
            // Columns the list leaves out keep their places around the listed ones.
            const int c = d->columnOf(field);
            while (visual < d->header->count() && d->header->visualIndex(c) != visual) {
                const int other = d->header->logicalIndex(visual);
                bool listedOther = false;
                for (int j = 0; j < list->count(); ++j)
                    listedOther = listedOther || list->item(j)->data(Qt::UserRole).toString() == d->fieldOf(other);
                if (!listedOther) {
                    ++visual;
                    continue;
                }
                d->header->moveSection(d->header->visualIndex(c), visual);
            }
            ++visual;
        }
    };
    // Connected after the list is filled, because setting the check states above also emits
    // itemChanged and would run apply on a half-built list.
    connect(list, &QListWidget::itemChanged, this, apply);
    connect(list->model(), &QAbstractItemModel::rowsMoved, this, apply);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, dlg);
    buttons->button(QDialogButtonBox::Close)->setText(LangText(QStringLiteral("@DataGrid.Str_Close"), QStringLiteral("Fermer")));
    connect(buttons, &QDialogButtonBox::rejected, dlg, &QDialog::close);
    layout->addWidget(buttons);
    dlg->resize(260, 380);
    d->customization = dlg;
    dlg->show();
    return dlg;
}

// Double click, a click on a selected cell, the edit key and plain typing open an editor when
// editing is on; with it off the view opens none by itself.
void DataGrid::setEditable(bool on)
{
    d->editable = on;
    d->view->setEditTriggers(on ? QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked
                                      | QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed
                                : QAbstractItemView::NoEditTriggers);
    // Makes the view read all cells again. Without rows there is no last cell to name, so the
    // signal is left out.
    if (d->model->rowCount() > 0)
        Q_EMIT d->model->dataChanged(d->model->index(0, 0),
                                     d->model->index(d->model->rowCount() - 1, d->model->columnCount() - 1));
}

bool DataGrid::isEditable() const { return d->editable; }
void DataGrid::setEnterMovesToNextCell(bool on) { d->enterMovesNext = on; }

// Adds a record at the end of the source and puts the focus on its first visible editable cell.
// Returns its source row, or -1 without an attached source or when the model refuses the
// insertion.
int DataGrid::appendRecord()
{
    if (!d->source || d->detached)
        return -1;
    // Finishes the edit in progress before the new row takes the focus.
    d->view->commitOpenEditor();
    const int row = d->source->rowCount();
    if (!d->source->insertRows(row, 1))
        return -1;
    setFocusedSourceRow(row);
    const int r = gridRowOf(row);
    // A filter or a collapsed group can keep the new row out of the grid. It exists all the same,
    // so its source row is returned without a cell being focused.
    if (r >= 0) {
        // Goes by visual position, so the cell chosen is the leftmost on screen and not the first
        // defined.
        for (int v = 0; v < d->header->count(); ++v) {
            const int c = d->header->logicalIndex(v);
            const QModelIndex idx = d->model->index(r, c);
            if (!d->header->isSectionHidden(c) && (idx.flags() & Qt::ItemIsEditable)) {
                d->view->setCurrentIndex(idx);
                d->view->scrollTo(idx);
                break;
            }
        }
    }
    return row;
}

// Takes source rows in any order, with duplicates, and returns how many the model really removed.
// An open editor is cancelled, not committed.
int DataGrid::removeSourceRows(QList<int> rows)
{
    if (!d->source)
        return 0;
    d->view->cancelOpenEditor();
    // Removing from the bottom up keeps the remaining numbers valid; going up from 2 to 5, the
    // second removal would hit the former row 6. Sorting also brings duplicates together, as
    // std::unique needs: 2, 5, 2 becomes 5, 2.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    int removed = 0;
    for (int r : std::as_const(rows))
        if (d->source->removeRows(r, 1))
            ++removed;
    return removed;
}

bool DataGrid::commitEdit() { return d->view->commitOpenEditor(); }
void DataGrid::cancelEdit() { d->view->cancelOpenEditor(); }

void DataGrid::setCellEditProperties(CellEditFunction function)
{
    d->cellEdit = std::move(function);
    d->view->viewport()->update();
}

// Gives the properties that apply to one cell, which the function set by setCellEditProperties can
// vary by row; an unknown field gives default properties.
EditProperties DataGrid::cellEditProperties(int sourceRow, const QString &field) const
{
    const int c = d->columnOf(field);
    return c < 0 ? EditProperties() : d->editOf(c, sourceRow);
}

void DataGrid::setEditStartFilter(std::function<bool(int sourceRow, const QString &field)> filter)
{
    d->editStartFilter = std::move(filter);
}

void DataGrid::setCheckToggleFilter(std::function<bool(int sourceRow, const QString &field)> filter)
{
    d->checkToggleFilter = std::move(filter);
}

void DataGrid::setCheckDrawFilter(std::function<bool(int sourceRow, const QString &field)> filter)
{
    d->checkDrawFilter = std::move(filter);
    d->view->viewport()->update();
}

// Without a filter every check cell is drawn. The filter gets the field name as the column spells
// it, not as the caller typed it.
bool DataGrid::isCheckDrawn(int sourceRow, const QString &field) const
{
    const int c = d->columnOf(field);
    if (c < 0 || !d->isCheck(c))
        return false;
    return !d->checkDrawFilter || d->checkDrawFilter(sourceRow, d->fieldOf(c));
}

// Asks without opening anything: the row must be shown in the grid, the cell editable by its
// flags, and the start filter, if there is one, must agree.
bool DataGrid::canStartEdit(int sourceRow, const QString &field) const
{
    const int r = gridRowOf(sourceRow);
    const int c = d->columnOf(field);
    if (r < 0 || c < 0 || !(d->model->index(r, c).flags() & Qt::ItemIsEditable))
        return false;
    return !d->editStartFilter || d->editStartFilter(sourceRow, d->fieldOf(c));
}

bool DataGrid::startEdit(int sourceRow, const QString &field)
{
    const int r = gridRowOf(sourceRow);
    const int c = d->columnOf(field);
    if (r < 0 || c < 0)
        return false;
    const QModelIndex index = d->model->index(r, c);
    d->view->setCurrentIndex(index);
    d->view->edit(index);
    // The view's edit call reports no result, so success is read from whether an editor is now
    // open.
    return d->view->isEditing();
}

// Replaces the sort; an empty list removes it. Keys whose field has no column are dropped and not
// remembered, so columns have to be defined before their sort keys are set.
void DataGrid::setSortKeys(const QList<SortKey> &keys)
{
    d->sortKeys.clear();
    for (const SortKey &k : keys)
        if (d->columnOf(k.field) >= 0)
            d->sortKeys.append(k);
    d->resort();
}

QList<DataGrid::SortKey> DataGrid::sortKeys() const { return d->sortKeys; }

// Groups by these fields in the order given. Unknown fields and repeated ones are skipped, so a
// column appears once at most.
void DataGrid::setGroupFields(const QStringList &fields)
{
    d->groupColumns.clear();
    for (const QString &f : fields) {
        const int c = d->columnOf(f);
        if (c >= 0 && !d->groupColumns.contains(c))
            d->groupColumns.append(c);
    }
    d->regroup();
}

QStringList DataGrid::groupFields() const
{
    QStringList out;
    for (int c : std::as_const(d->groupColumns))
        out.append(d->fieldOf(c));
    return out;
}

// Adds the field, or moves it if it is already grouped. It is taken out first, so index counts the
// places without it: with groups A, B, C, adding A at 1 gives B, A, C. A negative or too large
// index appends.
void DataGrid::addGroupField(const QString &field, int index)
{
    const int c = d->columnOf(field);
    if (c < 0)
        return;
    d->groupColumns.removeAll(c);
    if (index < 0 || index > d->groupColumns.size())
        d->groupColumns.append(c);
    else
        d->groupColumns.insert(index, c);
    d->regroup();
}

void DataGrid::removeGroupField(const QString &field)
{
    const int c = d->columnOf(field);
    // removeAll returns how many it took out; zero means the field was not grouped and the rows
    // need no rebuilding.
    if (c < 0 || !d->groupColumns.removeAll(c))
        return;
    d->regroup();
}

int DataGrid::groupIndex(const QString &field) const
{
    const int c = d->columnOf(field);
    return c < 0 ? -1 : int(d->groupColumns.indexOf(c));
}

void DataGrid::expandAll() { d->model->setAllExpanded(true); }
void DataGrid::collapseAll() { d->model->setAllExpanded(false); }
void DataGrid::setGroupExpanded(int gridRow, bool expanded) { d->model->setExpanded(gridRow, expanded); }
bool DataGrid::isGroupExpanded(int gridRow) const { return d->model->isExpanded(gridRow); }
void DataGrid::setGroupCollapseFilter(std::function<bool(int gridRow)> filter) { d->collapseFilter = std::move(filter); }

void DataGrid::setGroupFooterMode(GroupFooterMode mode)
{
    d->groupFooterMode = mode;
    // Group footers are rows of the grid model, so a change of mode means building the rows again;
    // without groups the mode is just stored.
    if (d->model->grouped())
        d->model->regroup();
}

GroupFooterMode DataGrid::groupFooterMode() const { return d->groupFooterMode; }

// Stores the levels that are hidden, so a level never mentioned shows its footer.
void DataGrid::setGroupFooterLevelVisible(int level, bool visible)
{
    if (visible)
        d->hiddenFooterLevels.remove(level);
    else
        d->hiddenFooterLevels.insert(level);
    if (d->model->grouped())
        d->model->regroup();
}

void DataGrid::setGroupByBoxVisible(bool visible) { d->groupBox->setVisible(visible); }
// isHidden tells the box's own setting; isVisible would also be false while the window around the
// grid is not shown yet.
bool DataGrid::isGroupByBoxVisible() const { return !d->groupBox->isHidden(); }

void DataGrid::setFooterVisible(bool visible)
{
    d->footerVisible = visible;
    d->footer->setVisible(visible);
    d->footer->updateGeometry();
}

bool DataGrid::isFooterVisible() const { return d->footerVisible; }

void DataGrid::setFooterSummaries(const QList<SummaryItem> &items)
{
    d->footerItems = items;
    // The values must be computed anew for the new list, since they are kept by position in it.
    // The footer's height may change as well, hence updateGeometry.
    d->invalidateSummaries();
    d->footer->updateGeometry();
    Q_EMIT footerChanged();
}

QList<SummaryItem> DataGrid::footerSummaries() const { return d->footerItems; }

void DataGrid::addFooterSummary(const SummaryItem &item)
{
    d->footerItems.append(item);
    d->invalidateSummaries();
    d->footer->updateGeometry();
    Q_EMIT footerChanged();
}

// An empty field name removes all the summaries; otherwise those of the field go, on whatever line
// they stand.
void DataGrid::removeFooterSummaries(const QString &field)
{
    d->footerItems.removeIf([&](const SummaryItem &s) {
        return field.isEmpty() || s.field.compare(field, Qt::CaseInsensitive) == 0;
    });
    d->invalidateSummaries();
    d->footer->updateGeometry();
    Q_EMIT footerChanged();
}

// footerIndex finds the summary by field and line, and its position serves for both footerItems
// and footerValues. Null when there is no such summary.
QVariant DataGrid::footerValue(const QString &field, int line) const
{
    const int i = d->footerIndex(field, line);
    return i < 0 ? QVariant() : d->footerValues().at(i);
}

QString DataGrid::footerText(const QString &field, int line) const
{
    const int i = d->footerIndex(field, line);
    return i < 0 ? QString() : d->summaryText(d->footerItems.at(i), d->footerValues().at(i));
}

QString DataGrid::footerShownText(const QString &field, int line) const
{
    const int i = d->footerIndex(field, line);
    return i < 0 || !d->footer ? QString() : d->footer->shownText(i);
}

// The style function is called with the summary's current value, so the look can depend on it.
// Nothing is returned for an unknown summary or one without such a function.
std::optional<CellStyle> DataGrid::footerStyle(const QString &field, int line) const
{
    const int i = d->footerIndex(field, line);
    if (i < 0 || !d->footerItems.at(i).style)
        return std::nullopt;
    return d->footerItems.at(i).style(d->footerValues().at(i));
}

// addGroupSummary and removeGroupSummaries also end here. The rows are rebuilt because the model's
// group values are fetched by position in this list and would no longer fit it.
void DataGrid::setGroupSummaries(const QList<SummaryItem> &items)
{
    d->groupItems = items;
    if (d->model->grouped())
        d->model->regroup();
    d->invalidateSummaries();
}

QList<SummaryItem> DataGrid::groupSummaries() const { return d->groupItems; }

void DataGrid::addGroupSummary(const SummaryItem &item)
{
    QList<SummaryItem> items = d->groupItems;
    items.append(item);
    setGroupSummaries(items);
}

void DataGrid::removeGroupSummaries(const QString &field)
{
    QList<SummaryItem> items = d->groupItems;
    items.removeIf([&](const SummaryItem &s) {
        return field.isEmpty() || s.field.compare(field, Qt::CaseInsensitive) == 0;
    });
    setGroupSummaries(items);
}

// Works for header and footer rows of a group alike and gives null for data rows. If two summaries
// share field and line, the first one counts.
QVariant DataGrid::groupFooterValue(int gridRow, const QString &field, int line) const
{
    if (rowKind(gridRow) != RowKind::GroupFooter && rowKind(gridRow) != RowKind::GroupHeader)
        return {};
    for (int i = 0; i < d->groupItems.size(); ++i)
        if (d->groupItems.at(i).line == line && d->groupItems.at(i).field.compare(field, Qt::CaseInsensitive) == 0)
            return d->model->groupSummary(gridRow, i);
    return {};
}

QString DataGrid::groupFooterText(int gridRow, const QString &field, int line) const
{
    for (int i = 0; i < d->groupItems.size(); ++i)
        if (d->groupItems.at(i).line == line && d->groupItems.at(i).field.compare(field, Qt::CaseInsensitive) == 0)
            return d->summaryText(d->groupItems.at(i), groupFooterValue(gridRow, field, line));
    return {};
}

void DataGrid::setFilterRowVisible(bool visible) { d->header->setFilterVisible(visible); }
bool DataGrid::isFilterRowVisible() const { return d->header->filterVisible(); }

// Keeps the stored text and the editor in the filter row in step, then filters. An empty text
// removes the column's entry instead of storing it.
void DataGrid::setFilterText(const QString &field, const QString &text)
{
    const int c = d->columnOf(field);
    if (c < 0)
        return;
    if (text.isEmpty())
        d->filterTexts.remove(c);
    else
        d->filterTexts.insert(c, text);
    d->header->setEditorText(c, text);
    d->applyFilterRow();
}

QString DataGrid::filterText(const QString &field) const { return d->filterTexts.value(d->columnOf(field)); }

// Just stores the operator and does not filter again, so set it before the filter text.
void DataGrid::setFilterOperator(const QString &field, FilterOperator op)
{
    const int c = d->columnOf(field);
    if (c >= 0)
        d->filterOps.insert(c, op);
}

FilterOperator DataGrid::filterOperator(const QString &field) const
{
    // Contains is the default, for unknown fields too.
    return d->filterOps.value(d->columnOf(field), FilterOperator::Contains);
}

void DataGrid::setFilterOperatorChoice(bool on)
{
    d->filterOperatorChoice = on;
    d->header->rebuildEditors();
}

bool DataGrid::filterOperatorChoice() const { return d->filterOperatorChoice; }

void DataGrid::setIncrementalSearch(bool on) { d->incrementalSearch = on; }
bool DataGrid::incrementalSearch() const { return d->incrementalSearch; }

// Moves to the nearest row whose displayed text in the current column starts with text, ignoring
// case. Without a current cell it searches the leftmost column from the top.
bool DataGrid::searchIncrementally(const QString &text)
{
    const QModelIndex current = d->view->currentIndex();
    const int column = current.isValid() ? current.column() : d->view->horizontalHeader()->logicalIndex(0);
    const int rows = rowCount();
    if (text.isEmpty() || rows == 0 || column < 0)
        return false;
    const QString field = d->fieldOf(column);
    // The current row is tried first, so a longer text that still fits does not move the cursor.
    // The search wraps once round: with 10 rows and row 7 current it visits 7, 8, 9, then 0 to 6.
    // Without a current cell row() is -1, which qMax turns into 0.
    const int start = qMax(0, current.row());
    for (int i = 0; i < rows; ++i) {
        const int g = (start + i) % rows;
        // Group headers and footers are passed over.
        if (rowKind(g) != RowKind::Data || !displayText(g, field).startsWith(text, Qt::CaseInsensitive))
            continue;
        d->view->setCurrentIndex(d->view->model()->index(g, column));
        d->view->scrollTo(d->view->currentIndex());
        return true;
    }
    return false;
}

void DataGrid::setRowIndicatorVisible(bool visible)
{
    d->rowIndicator = visible;
    QHeaderView *vh = d->view->verticalHeader();
    // With the check selector the indicator shares its header; otherwise it has its own.
    if (!d->checkHeader) {
        vh->setVisible(visible);
        if (visible)
            vh->setFixedWidth(16);
    }
    vh->updateGeometry();
    vh->viewport()->update();
}

bool DataGrid::isRowIndicatorVisible() const { return d->rowIndicator; }

// Empties the filter row alone: the chosen operators and the function set by setRowFilter stay in
// force.
void DataGrid::clearFilters()
{
    for (auto it = d->filterTexts.cbegin(); it != d->filterTexts.cend(); ++it)
        d->header->setEditorText(it.key(), {});
    d->filterTexts.clear();
    d->applyFilterRow();
}

void DataGrid::setFilterDelay(int ms) { d->filterTimer.setInterval(ms); }

void DataGrid::setFilterRowHint(const QString &hint)
{
    d->filterHint = hint;
    if (d->header->filterVisible())
        d->header->rebuildEditors();
}

void DataGrid::setRowFilter(std::function<bool(const QAbstractItemModel *, int)> filter)
{
    d->rowFilter = std::move(filter);
    d->applyFilterRow();
}

// Counts records that pass the filter, also those inside collapsed groups. rowCount counts grid
// rows instead, which include group headers and footers.
int DataGrid::filteredRecordCount() const { return d->proxy->rowCount(); }

int DataGrid::rowCount() const { return d->model->rowCount(); }
DataGrid::RowKind DataGrid::rowKind(int gridRow) const { return d->model->kind(gridRow); }
int DataGrid::sourceRow(int gridRow) const { return d->model->sourceRow(gridRow); }

// Goes from source to proxy to grid row. The result is -1 when the row does not exist, the model
// is detached, the filter excludes the row or its group is collapsed, so callers must be ready for
// it.
int DataGrid::gridRowOf(int sourceRow) const
{
    if (!d->source || d->detached || sourceRow < 0 || sourceRow >= d->source->rowCount())
        return -1;
    const QModelIndex p = d->proxy->mapFromSource(d->source->index(sourceRow, 0));
    return p.isValid() ? d->model->rowOfProxyRow(p.row()) : -1;
}

int DataGrid::groupLevel(int gridRow) const { return d->model->groupLevel(gridRow); }

QString DataGrid::displayText(int gridRow, const QString &field) const
{
    if (rowKind(gridRow) == RowKind::GroupHeader)
        return d->model->index(gridRow, 0).data(Qt::DisplayRole).toString();
    if (rowKind(gridRow) == RowKind::GroupFooter)
        return d->model->index(gridRow, d->columnOf(field)).data(Qt::DisplayRole).toString();
    const int src = sourceRow(gridRow);
    return src < 0 ? QString() : d->displayText(src, d->columnOf(field));
}

QVariant DataGrid::value(int gridRow, const QString &field) const
{
    const int src = sourceRow(gridRow);
    return src < 0 ? QVariant() : d->sourceValue(src, d->columnOf(field));
}

// Lists source rows in the proxy's order, that is filtered and sorted, and includes those in
// collapsed groups.
QList<int> DataGrid::filteredSourceRows() const
{
    QList<int> out;
    const int n = d->proxy->rowCount();
    out.reserve(n);
    for (int pr = 0; pr < n; ++pr)
        out.append(d->sourceRowOfProxy(pr));
    return out;
}

void DataGrid::setKeyField(const QString &field) { d->keyField = field; }
QString DataGrid::keyField() const { return d->keyField; }

int DataGrid::focusedSourceRow() const
{
    const QModelIndex cur = d->view->currentIndex();
    return cur.isValid() ? d->model->sourceRow(cur.row()) : -1;
}

// Makes the row current and the sole selected one, keeping the current column. A row that is not
// shown in the grid leaves focus and selection as they are.
void DataGrid::setFocusedSourceRow(int sourceRow)
{
    const int r = gridRowOf(sourceRow);
    if (r < 0)
        return;
    const QModelIndex cur = d->view->currentIndex();
    const int col = cur.isValid() ? cur.column() : d->header->logicalIndex(0);
    const QModelIndex idx = d->model->index(r, qMax(0, col));
    d->view->selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    d->view->scrollTo(idx);
}

// Searches the filtered rows in their sorted order and focuses the first match. If that row is in
// a collapsed group, all groups are expanded, not just its own.
bool DataGrid::locate(const QString &field, const QVariant &value)
{
    const int c = d->columnOf(field);
    if (c < 0 || !d->source)
        return false;
    const QString wanted = lookupKeyString(value);
    for (int src : filteredSourceRows()) {
        const QVariant v = d->sourceValue(src, c);
        // Values are compared as key strings, so the same key held in different types can match.
        // The null test is needed besides, or NULL could match a value whose key string is the
        // same.
        if (isNull(v) == isNull(value) && lookupKeyString(v) == wanted) {
            // A row inside a collapsed group opens its group.
            if (gridRowOf(src) < 0)
                expandAll();
            setFocusedSourceRow(src);
            return true;
        }
    }
    return false;
}

QVariant DataGrid::focusedValue(const QString &field) const
{
    const int src = focusedSourceRow();
    return src < 0 ? QVariant() : d->sourceValue(src, d->columnOf(field));
}

// Returns the selected records from top to bottom. A selected group row stands for all the records
// of its group.
QList<int> DataGrid::selectedSourceRows() const
{
    QList<int> out;
    QSet<int> seen;
    if (!d->view->selectionModel())
        return out;
    QModelIndexList rows = d->view->selectionModel()->selectedRows();
    // The selection model gives the rows in no useful order.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    for (const QModelIndex &i : std::as_const(rows)) {
        const RowKind k = rowKind(i.row());
        const QList<int> srcs = k == RowKind::Data ? QList<int>{sourceRow(i.row())}
                                                   : d->model->groupSourceRows(i.row());
        for (int s : srcs)
            if (s >= 0 && !seen.contains(s)) {
                seen.insert(s);
                out.append(s);
            }
    }
    return out;
}

QVariantList DataGrid::selectedKeys() const
{
    QVariantList out;
    // Without a column for the key field the list is empty, even if rows are selected. NULL keys
    // are kept here; selectedKeysAsString leaves them out.
    const int c = d->columnOf(d->keyField);
    if (c < 0)
        return out;
    for (int src : selectedSourceRows())
        out.append(d->sourceValue(src, c));
    return out;
}

// Keys are expected to be whole numbers: 12, NULL, 15 gives "12,15".
QString DataGrid::selectedKeysAsString() const
{
    QStringList parts;
    for (const QVariant &k : selectedKeys())
        if (!isNull(k))
            parts.append(QString::number(k.toLongLong()));
    return parts.join(u',');
}

// Replaces the selection in one call, so views get one change instead of one for each row. Rows
// not shown in the grid are skipped, and an empty list clears the selection.
void DataGrid::selectSourceRows(const QList<int> &sourceRows)
{
    QItemSelection sel;
    for (int s : sourceRows) {
        const int r = gridRowOf(s);
        if (r >= 0)
            sel.select(d->model->index(r, 0), d->model->index(r, d->model->columnCount() - 1));
    }
    d->view->selectionModel()->select(sel, QItemSelectionModel::ClearAndSelect);
    // The first row given becomes current; NoUpdate keeps this from disturbing the selection just
    // made.
    if (!sourceRows.isEmpty() && gridRowOf(sourceRows.first()) >= 0)
        d->view->selectionModel()->setCurrentIndex(d->model->index(gridRowOf(sourceRows.first()), 0),
                                                   QItemSelectionModel::NoUpdate);
}

void DataGrid::selectAll() { d->view->selectAll(); }
void DataGrid::clearSelection() { d->view->clearSelection(); }

void DataGrid::setRowStyle(std::function<std::optional<CellStyle>(const QAbstractItemModel *, int)> style)
{
    d->rowStyle = std::move(style);
    d->view->viewport()->update();
}

void DataGrid::setCellStyle(std::function<std::optional<CellStyle>(const QAbstractItemModel *, int, const QString &)> style)
{
    d->cellStyle = std::move(style);
    d->view->viewport()->update();
}

void DataGrid::setCellHint(std::function<QString(const QAbstractItemModel *, int, const QString &)> hint)
{
    d->cellHint = std::move(hint);
}

// Group rows have no source row and so no cell style here.
std::optional<CellStyle> DataGrid::cellStyleOf(int gridRow, const QString &field) const
{
    const int src = sourceRow(gridRow);
    if (src < 0)
        return std::nullopt;
    return d->styleOf(src, columnOf(field));
}

QString DataGrid::cellHint(int gridRow, const QString &field) const
{
    const int src = sourceRow(gridRow);
    if (src < 0 || !d->cellHint)
        return {};
    return d->cellHint(d->source, src, field);
}

QList<EditButton> DataGrid::rowButtons(int gridRow, const QString &field) const
{
    const int src = sourceRow(gridRow);
    const int c = columnOf(field);
    if (src < 0 || c < 0)
        return {};
    return d->buttonsOf(c, src);
}

// Returns an empty rectangle for group rows, columns of another kind and unknown buttons. The
// delegate's own function computes the places, in the coordinates of the view's viewport.
QRect DataGrid::rowButtonRect(int gridRow, const QString &field, int buttonIndex) const
{
    const int c = columnOf(field);
    if (sourceRow(gridRow) < 0 || c < 0 || d->kindOf(c) != EditorKind::Button)
        return {};
    const QRect cell = d->view->visualRect(d->view->model()->index(gridRow, c));
    const QList<QRect> rects = GridDelegate::buttonRects(cell, rowButtons(gridRow, field));
    return buttonIndex >= 0 && buttonIndex < rects.size() ? rects.at(buttonIndex) : QRect();
}

// A rowButtons function takes precedence over the fixed list and needs a record to decide on, so
// without a source row it yields no buttons. The fixed list is the same for all rows.
QList<EditButton> DataGridPrivate::buttonsOf(int c, int sourceRow) const
{
    const Column *col = column(c);
    if (!col)
        return {};
    if (col->def.edit.rowButtons)
        return sourceRow >= 0 ? col->def.edit.rowButtons(source, sourceRow) : QList<EditButton>();
    return col->def.edit.buttons;
}

void DataGrid::setContentBackground(const QColor &color)
{
    d->contentBackground = color;
    d->view->viewport()->update();
}

// Packs the keys twice: as JSON for decodeKeyMime and as plain text for other targets. Keys 3 and
// 8 of field id give {"field":"id","keys":[3,8]} and "3,8". The object has no parent; it belongs
// to the caller.
QMimeData *DataGrid::makeKeyMime(const QString &field, const QVariantList &keys)
{
    auto *mime = new QMimeData;
    QJsonArray values;
    QStringList text;
    for (const QVariant &k : keys) {
        values.append(QJsonValue::fromVariant(k));
        text.append(lookupKeyString(k));
    }
    const QJsonObject o{{QStringLiteral("field"), field}, {QStringLiteral("keys"), values}};
    mime->setData(keyMimeType(), QJsonDocument(o).toJson(QJsonDocument::Compact));
    mime->setText(text.join(u','));
    return mime;
}

// Reads back what makeKeyMime wrote. Null, another format or data that is no JSON object gives
// nothing; a missing entry merely leaves that member empty.
std::optional<DataGrid::KeyDrop> DataGrid::decodeKeyMime(const QMimeData *mime)
{
    if (!mime || !mime->hasFormat(keyMimeType()))
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(mime->data(keyMimeType()));
    if (!doc.isObject())
        return std::nullopt;
    KeyDrop drop;
    drop.field = doc.object().value(QStringLiteral("field")).toString();
    for (const QJsonValue &v : doc.object().value(QStringLiteral("keys")).toArray())
        drop.keys.append(v.toVariant());
    return drop;
}

void DataGrid::setDragEnabled(bool on)
{
    d->dragEnabled = on;
    d->view->setDragEnabled(on);
    d->view->setDragDropMode(d->keyDropHandler ? QAbstractItemView::DragDrop
                                               : (on ? QAbstractItemView::DragOnly : QAbstractItemView::NoDragDrop));
}

// An empty handler turns dropping off. The handler is stored first because the closing
// setDragEnabled call chooses the view's drag and drop mode by it.
void DataGrid::setKeyDropHandler(std::function<bool(const KeyDrop &, int)> handler)
{
    d->keyDropHandler = std::move(handler);
    d->view->setAcceptDrops(bool(d->keyDropHandler));
    d->view->viewport()->setAcceptDrops(bool(d->keyDropHandler));
    d->view->setDropIndicatorShown(bool(d->keyDropHandler));
    setDragEnabled(d->dragEnabled);
}

void DataGrid::setKeyDropFilter(std::function<bool(const QString &field)> filter)
{
    d->keyDropFilter = std::move(filter);
}

bool DataGrid::acceptsKeyDrop(const QMimeData *mime) const
{
    return d->view->acceptsDrop(mime);
}

} // namespace kest::ui
