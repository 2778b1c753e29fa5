/*
 * Edits periods in a grid, a vertical grid of details and a block of check boxes, all showing the
 * current record of one query. The boxes are not bound to the data: ReadTypesOfRights turns the
 * integer column into ticks, and WriteTypesOfRights turns the ticks back into the integer. A
 * listener on the query calls followCurrent whenever the record moves or changes, which keeps the
 * three views together. The mask is written at each box change and again before every post, so the
 * boxes must show the current period whenever a post can happen. After a post or a deletion, the
 * data module's own periods dataset is refreshed if it is open.
 */
#include "configuration/frameConfigPeriodes.h"

#include "core/DataModule.h"
#include "l10n/LanguageManager.h"
#include "platform/db/DbError.h"
#include "platform/ui/VerticalGrid.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScopeGuard>
#include <QSplitter>
#include <QVBoxLayout>

namespace kest::configuration {

using kest::db::PgQuery;
using kest::ui::DataGrid;
using kest::ui::Dialogs;
using kest::ui::EditorKind;
using kest::ui::GridNavigator;
using kest::ui::VerticalGrid;

namespace {

const QString kFrame = QStringLiteral("frmConfigPeriodes");
// The column that holds the mask of ticked boxes.
const QString kMask = QStringLiteral("typesofrights");

QString text(const QString &component, const char *property, const char *french)
{
    return FormText(QStringLiteral("frmConfigPeriodes"), component, QLatin1String(property), QString::fromUtf8(french));
}
QString res(const char *name, const char *french)
{
    return LangText(QStringLiteral("@frameConfigPeriodes.") + QLatin1String(name), QString::fromUtf8(french));
}

// The name is both object name and translation key. The bit is not stored here: it is the entry's
// position in kBoxes, so ckDivers, entry 3, is worth 8. Reordering or inserting entries would
// change the meaning of masks already stored, and the ranges in BNoneClick count on the same
// order.
struct BoxDef {
    const char *name;
    const char *caption;
    int group; // 0 SACEM, 1 direct rights, 2 foreign rights, 3 others
};

// In bit order: box i is bit i of the mask.
const BoxDef kBoxes[kTypesOfRightsCount] = {
    {"ckDEP", "DEP", 0},
    {"ckDRM", "DRM", 0},
    {"ckPhono", "Phono", 0},
    {"ckDivers", "Divers", 1},
    {"ckPartitions", "Partitions", 1},
    {"ckRecueils", "Recueils", 1},
    {"ckLicences", "Licences", 1},
    {"ckEtDEP", "DEP (étranger)", 2},
    {"ckEtDRM", "DRM (étranger)", 2},
    {"ckEtPhono", "Phono (étranger)", 2},
    {"ckEtDivers", "Divers (étranger)", 2},
    {"ckEtPartitions", "Partitions (étranger)", 2},
    {"ckEtRecueils", "Recueils (étranger)", 2},
    {"ckEtLicences", "Licences (étranger)", 2},
    {"ckAutres1", "Autre 1", 3},
    {"ckAutres2", "Autre 2", 3},
    {"ckAutres3", "Autre 3", 3},
    {"ckAutres4", "Autre 4", 3},
    {"ckAutres5", "Autre 5", 3},
    {"ckMaster", "Master", 3},
    {"ckVoisins", "Droits voisins", 3},
};

// The position of an entry in kGroups is the number used in BoxDef::group, so the two tables must
// stay in step.
struct GroupDef {
    const char *name;
    const char *caption;
};

const GroupDef kGroups[4] = {
    {"lgSacem", "SACEM"}, {"lgDirects", "Droits directs"}, {"lgForeign", "Droits étrangers"}, {"lgOthers", "Autres"}};

// The field is at once the dataset column, the row's name and the end of its translation key. A
// parent names another row under which this one is placed, as subtitle_lo_short goes under
// subtitle_lo; empty means top level.
struct RowDef {
    const char *field;
    const char *caption;
    const char *parent;
    bool memo;
};

const RowDef kRows[] = {
    {"title", "Titre (visible par vous seulement)", "", false},
    {"datemin", "Date début", "", false},
    {"datemax", "Date fin", "", false},
    {"subtitle_lo", "Libellé local", "", false},
    {"subtitle_lo_short", "Libellé local (court)", "subtitle_lo", false},
    {"subtitle_en", "Libellé anglais", "", false},
    {"subtitle_en_short", "Libellé anglais (court)", "subtitle_en", false},
    {"messagedecompte", "Message", "", true},
    {"messagedecompte_en", "Message (anglais)", "", true},
};

// The tag links three places: this table, the switch in the constructor that fills the button
// members, and the switch in BNoneClick that acts on it.
struct PresetDef {
    const char *name;
    const char *caption;
    int tag;
};

const PresetDef kPresets[] = {
    {"BNone", "Aucun", 1}, {"BDomestic", "SACEM", 2}, {"BDirects", "Directs", 3},
    {"BForeign", "Étrangers", 4}, {"BAll", "Tous", 5},
};

} // namespace

TfrmConfigPeriodes::TfrmConfigPeriodes(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(kFrame);
    kest::core::TDM *dm = kest::core::DM;
    qPeriodes = new PgQuery(dm ? dm->PgConnection1 : nullptr);
    qPeriodes->setSql(QStringLiteral("SELECT * FROM periodes ORDER BY idperiode DESC"));
    qPeriodes->setUpdatingTable(QStringLiteral("periodes"));
    qPeriodes->setKeyFields({QStringLiteral("idperiode")});
    // Writing the mask at every post also gives one to a new period whose boxes were never
    // clicked: it gets 0 rather than null.
    qPeriodes->beforePost = [this](PgQuery &) { WriteTypesOfRights(); };
    qPeriodes->afterPost = [this](PgQuery &) {
        refreshShared();
        UpdateTypesOfRightsGroup();
    };
    qPeriodes->beforeDelete = [this](PgQuery &q) { qPeriodesBeforeDelete(q); };
    // Removing the last period must also disable the boxes, hence the second call.
    qPeriodes->afterDelete = [this](PgQuery &) {
        refreshShared();
        UpdateTypesOfRightsGroup();
    };
    dsPeriodes = new kest::db::DatasetModel(qPeriodes, this);

    vPeriodes = pagegrid::make(this, QStringLiteral("vPeriodes"), dsPeriodes, QStringLiteral("idperiode"));
    pagegrid::columns(vPeriodes, {pagegrid::column("idperiode", true), pagegrid::column("title")},
                      [this] { retranslate(); });
    pagegrid::navigator(vPeriodes, dsPeriodes,
                        {GridNavigator::Insert, GridNavigator::Delete, GridNavigator::Post, GridNavigator::Cancel,
                         GridNavigator::Refresh});
    // The dataset asks before a deletion, not the grid.
    vPeriodes->navigator()->setStandardAction(GridNavigator::Delete, [this] { DeleteCurrent(); });
    pagegrid::followFocus(vPeriodes, qPeriodes);

    vgPeriodes = new VerticalGrid(this);
    vgPeriodes->setObjectName(QStringLiteral("vgPeriodes"));
    vgPeriodes->setRowHeaderWidth(190);
    for (const RowDef &r : kRows) {
        VerticalGrid::Row row;
        row.name = QLatin1String(r.field);
        row.field = row.name;
        row.caption = QString::fromUtf8(r.caption);
        // Message texts get a multi-line editor four lines high; the other rows keep the default
        // editor.
        if (r.memo) {
            row.edit.kind = EditorKind::Memo;
            row.lines = 4;
        }
        vgPeriodes->addRow(row, QLatin1String(r.parent));
    }
    vgPeriodes->bindToModel(dsPeriodes, 0);
    connect(vgPeriodes, &VerticalGrid::valueChanged, this, [this](const QString &row, const QVariant &value) {
        Guarded([&] { vgPeriodesEditValueChanged(row, value); });
    });

    lgTypesOfRights = new QGroupBox(this);
    lgTypesOfRights->setObjectName(QStringLiteral("lgTypesOfRights"));
    std::array<QVBoxLayout *, 4> groupLayouts{};
    for (int g = 0; g < 4; ++g) {
        m_subGroups[size_t(g)] = new QGroupBox(lgTypesOfRights);
        m_subGroups[size_t(g)]->setObjectName(QLatin1String(kGroups[g].name));
        groupLayouts[size_t(g)] = new QVBoxLayout(m_subGroups[size_t(g)]);
    }
    for (int i = 0; i < kTypesOfRightsCount; ++i) {
        const BoxDef &b = kBoxes[i];
        auto *box = new QCheckBox(m_subGroups[size_t(b.group)]);
        box->setObjectName(QLatin1String(b.name));
        boxes[size_t(i)] = box;
        if (i == 19) { // between "Autre 5" and "Master"
            auto *line = new QFrame(m_subGroups[3]);
            line->setFrameShape(QFrame::HLine);
            line->setFrameShadow(QFrame::Sunken);
            groupLayouts[3]->addWidget(line);
        }
        groupLayouts[size_t(b.group)]->addWidget(box);
        // The signal is clicked and not toggled, because setChecked emits toggled but not clicked.
        // Filling the boxes from a record therefore does not write back to it.
        connect(box, &QCheckBox::clicked, this, [this] { Guarded([this] { ckDEPClick(); }); });
    }
    for (QVBoxLayout *l : groupLayouts)
        l->addStretch(1);
    auto *columns = new QGridLayout;
    columns->addWidget(m_subGroups[0], 0, 0);
    columns->addWidget(m_subGroups[1], 1, 0);
    // The two longer groups span both rows, beside the SACEM and direct rights groups stacked in
    // the first column.
    columns->addWidget(m_subGroups[2], 0, 1, 2, 1);
    columns->addWidget(m_subGroups[3], 0, 2, 2, 1);
    auto *presets = new QHBoxLayout;
    for (const PresetDef &p : kPresets) {
        auto *b = new QPushButton(lgTypesOfRights);
        b->setObjectName(QLatin1String(p.name));
        b->setProperty("Tag", p.tag);
        connect(b, &QPushButton::clicked, this, [this, b] { Guarded([&] { BNoneClick(b); }); });
        presets->addWidget(b);
        switch (p.tag) {
        case 1: BNone = b; break;
        case 2: BDomestic = b; break;
        case 3: BDirects = b; break;
        case 4: BForeign = b; break;
        default: BAll = b; break;
        }
    }
    presets->addStretch(1);
    auto *groupLayout = new QVBoxLayout(lgTypesOfRights);
    groupLayout->addLayout(columns);
    groupLayout->addLayout(presets);

    auto *right = new QWidget;
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->addWidget(vgPeriodes, 1);
    rightLayout->addWidget(lgTypesOfRights);
    auto *split = new QSplitter(Qt::Horizontal);
    split->addWidget(vPeriodes);
    split->addWidget(right);
    split->setStretchFactor(1, 1);
    split->setSizes({260, 520});
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(split);

    // The boxes and the vertical grid show the current period (the pending one while
    // it is edited): read again when it changes, is posted, cancelled or refreshed.
    m_listener = qPeriodes->addListener([this](const kest::db::PgQueryChange &c) {
        using K = kest::db::PgQueryChange;
        // A query being destroyed must not be read any more, so this notice is ignored.
        if (c.kind == K::Destroyed)
            return;
        if (c.kind == K::Scrolled || c.kind == K::Reset || c.kind == K::RowChanged || c.kind == K::Inserted
            || c.kind == K::Removed)
            followCurrent();
    });
    // The boxes stay disabled until UpdateTypesOfRightsGroup finds a period to apply them to.
    lgTypesOfRights->setEnabled(false);
    retranslate();
}

// The listener is removed first, so that nothing that happens to the query during teardown calls
// followCurrent on deleted grids. The views then go before the model, and the model before the
// query.
TfrmConfigPeriodes::~TfrmConfigPeriodes()
{
    qPeriodes->removeListener(m_listener);
    delete vPeriodes;
    delete vgPeriodes;
    delete dsPeriodes;
    delete qPeriodes;
}

void TfrmConfigPeriodes::retranslate()
{
    vPeriodes->setColumnCaption(QStringLiteral("idperiode"), text(QStringLiteral("vPeriodesidperiode"), "Caption", "N°"));
    vPeriodes->setColumnCaption(QStringLiteral("title"), text(QStringLiteral("vPeriodestitle"), "Caption", "Titre"));
    for (const RowDef &r : kRows)
        vgPeriodes->setRowCaption(QLatin1String(r.field),
                                  text(QStringLiteral("vgPeriodes") + QLatin1String(r.field), "Caption", r.caption));
    lgTypesOfRights->setTitle(text(QStringLiteral("lgTypesOfRights"), "Caption", "Types de droits"));
    for (int g = 0; g < 4; ++g)
        m_subGroups[size_t(g)]->setTitle(text(QLatin1String(kGroups[g].name), "Caption", kGroups[g].caption));
    for (int i = 0; i < kTypesOfRightsCount; ++i)
        boxes[size_t(i)]->setText(text(QLatin1String(kBoxes[i].name), "Caption", kBoxes[i].caption));
    // The buttons are found by object name, so the names in kPresets must be those set in the
    // constructor.
    for (const PresetDef &p : kPresets)
        if (auto *b = findChild<QPushButton *>(QLatin1String(p.name)))
            b->setText(text(QLatin1String(p.name), "Caption", p.caption));
}

// ---------------------------------------------------------------- page protocol

void TfrmConfigPeriodes::OpenFrame()
{
    loading = false;
    pagegrid::openIfClosed(qPeriodes);
    // The boxes are read here as well, since a query that is already open may have nothing new to
    // announce to the listener.
    ReadTypesOfRights();
    UpdateTypesOfRightsGroup();
}

void TfrmConfigPeriodes::Post()
{
    vPeriodes->commitEdit();
    PostIfEditing(qPeriodes);
}

void TfrmConfigPeriodes::Cancel()
{
    vPeriodes->cancelEdit();
    CancelIfEditing(qPeriodes);
}

void TfrmConfigPeriodes::OnCloseQuery(bool &CanClose)
{
    vPeriodes->commitEdit();
    AskPendingEdits(qPeriodes, res("Ask_SaveThisPeriod", "Enregistrer les modifications apportées à la période ?"),
                    CanClose);
}

// ---------------------------------------------------------------- types of rights

qint64 TfrmConfigPeriodes::boxesMask() const
{
    qint64 mask = 0;
    for (int i = 0; i < kTypesOfRightsCount; ++i)
        if (boxes[size_t(i)]->isChecked())
            mask |= qint64(1) << i;
    return mask;
}

// Ticks the boxes from the current record. A null mask, a closed query or the lack of a record
// counts as 0 and clears them all, so no ticks remain from the period shown before.
void TfrmConfigPeriodes::ReadTypesOfRights()
{
    loading = true;
    // The guard resets the flag on every way out, exceptions included; left set, it would make
    // ckDEPClick ignore the user's clicks.
    const auto done = qScopeGuard([this] { loading = false; });
    qint64 mask = 0;
    if (qPeriodes->isActive() && qPeriodes->recNo() > 0 && qPeriodes->fieldIndex(kMask) >= 0) {
        const kest::db::PgField f = qPeriodes->field(kMask);
        mask = f.isNull() ? 0 : f.asInt64();
    }
    // A mask of 13 is 1101 in binary, so boxes 0, 2 and 3 are ticked and the others cleared.
    for (int i = 0; i < kTypesOfRightsCount; ++i)
        boxes[size_t(i)]->setChecked((mask >> i) & 1);
}

void TfrmConfigPeriodes::WriteTypesOfRights()
{
    // Only bits 0 to 20 are written: higher bits the column held are cleared.
    qPeriodes->setValue(kMask, boxesMask());
}

// Puts the record in edit state before storing the mask, so a click becomes a pending change that
// can be posted or cancelled like any other. The whole mask is rebuilt, not just the bit of the
// clicked box.
void TfrmConfigPeriodes::ckDEPClick()
{
    if (loading || !qPeriodes->isActive() || qPeriodes->recNo() <= 0)
        return;
    qPeriodes->edit();
    WriteTypesOfRights();
}

// The presets for one group add to what is ticked and clear nothing. From an empty mask, tag 2
// ticks boxes 0 to 2 and gives 7; tag 3 then adds boxes 3 to 6, worth 120, and gives 127. Tags 1
// and 5 set the full range off or on.
void TfrmConfigPeriodes::BNoneClick(QPushButton *Sender)
{
    if (!Sender)
        return;
    const int tag = Sender->property("Tag").toInt();
    auto set = [this](int from, int to, bool on) {
        for (int i = from; i <= to; ++i) {
            QCheckBox *box = boxes[size_t(i)];
            // Boxes already in the wanted state are skipped, so a preset that changes nothing does
            // not put the period in edit state.
            if (box->isChecked() == on)
                continue;
            // A box whose state changes acts as if clicked.
            box->setChecked(on);
            // setChecked does not emit clicked, so the handler is called by hand. Calling it after
            // each box, not once at the end, keeps the record's mask level with the boxes: should
            // a change notice read them back in between, the ticks set so far survive.
            ckDEPClick();
        }
    };
    switch (tag) {
    case 1: set(0, kTypesOfRightsCount - 1, false); break;
    case 2: set(0, 2, true); break;
    case 3: set(3, 6, true); break;
    case 4: set(7, 13, true); break;
    case 5: set(0, kTypesOfRightsCount - 1, true); break;
    default: break;
    }
}

void TfrmConfigPeriodes::UpdateTypesOfRightsGroup()
{
    // An open but empty table leaves the boxes disabled, as there is no record to take a mask.
    lgTypesOfRights->setEnabled(qPeriodes->isActive() && qPeriodes->recordCount() > 0);
}

void TfrmConfigPeriodes::followCurrent()
{
    // Turns the record number, counted from 1, into a row counted from 0: record 3 is row 2. Both
    // record 0 and a closed query give -1, meaning no row.
    const int row = qPeriodes->isActive() ? qPeriodes->recNo() - 1 : -1;
    if (vgPeriodes->record() != row)
        vgPeriodes->setRecord(row);
    // Moving the grid's focus moves the query, which calls back here. The comparison ends that
    // circle once both stand on the same row.
    if (row >= 0 && vPeriodes->focusedSourceRow() != row)
        vPeriodes->setFocusedSourceRow(row);
    // The boxes are read even when the row is the same, because a cancel or refresh can change the
    // mask without moving the record.
    ReadTypesOfRights();
}

void TfrmConfigPeriodes::vgPeriodesEditValueChanged(const QString &row, const QVariant &value)
{
    // A new period's local label defaults to its title; once set, the title no
    // longer touches it.
    if (row.compare(QStringLiteral("title"), Qt::CaseInsensitive) != 0 || !qPeriodes->isActive()
        || qPeriodes->recNo() <= 0)
        return;
    // The test is for null, not for blank text: a label holding an empty string counts as set and
    // is kept.
    if (!qPeriodes->field(QStringLiteral("subtitle_lo")).isNull())
        return;
    qPeriodes->edit();
    // The title is written together with the label, so both belong to the same pending edit.
    qPeriodes->setValue(QStringLiteral("title"), value);
    qPeriodes->setValue(QStringLiteral("subtitle_lo"), value);
}

// ---------------------------------------------------------------- deletion

void TfrmConfigPeriodes::qPeriodesBeforeDelete(PgQuery &)
{
    const QString question = res("Ask_DeleteThisPeriod", "Voulez-vous vraiment supprimer cette période ?")
                             + QLatin1Char('\n')
                             + res("Msg_IrreversibleOperation", "Cette opération est irréversible.");
    // Any answer but Yes throws, which stops the deletion before it starts. DeleteCurrent catches
    // this exception silently, since the user chose it.
    if (Dialogs::confirm(question, Dialogs::Buttons::YesCancel, {}, Dialogs::Icon::Warning, this)
        != Dialogs::Answer::Yes)
        throw kest::db::OperationAborted();
}

// Handles the navigator's delete button. The confirmation is not asked here but in
// qPeriodesBeforeDelete, called by remove(), so a new unsaved period is dropped without a
// question.
void TfrmConfigPeriodes::DeleteCurrent()
{
    if (!qPeriodes->isActive() || qPeriodes->recordCount() == 0)
        return;
    vPeriodes->cancelEdit();
    try {
        if (qPeriodes->state() == kest::db::DatasetState::Insert) {
            // A period never stored goes away as it came.
            qPeriodes->cancel();
            return;
        }
        // Pending changes are dropped first, so that remove() acts on the record as stored and not
        // on a half-edited one.
        CancelIfEditing(qPeriodes);
        qPeriodes->remove();
    } catch (const kest::db::OperationAborted &) {
    } catch (const std::exception &e) {
        // An error during the deletion, such as a refusal by the database, is shown to the user
        // and goes no further.
        ShowConfigError(e);
    }
}

// The data module keeps its own periods dataset, which does not see changes made through this
// page's query. If it is closed it is left so.
void TfrmConfigPeriodes::refreshShared()
{
    PgQuery *shared = kest::core::DM ? kest::core::DM->qPeriodes : nullptr;
    if (shared && shared->isActive())
        shared->refresh();
}

} // namespace kest::configuration
