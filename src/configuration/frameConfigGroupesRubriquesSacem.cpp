/*
 * Shows the groups in one grid and the full list of headings in another, where ismember tells
 * whether a heading belongs to the current group. TGroupesRubriques is the master of
 * qRubsDuGroupe, so the current group decides the marks on the right. Membership is not edited in
 * the grid: the add and remove buttons run SQL through q for the selected headings, then reopen
 * qRubsDuGroupe to compute the marks again. Group names are edited in place and go through Post,
 * Cancel and OnCloseQuery.
 */
#include "configuration/frameConfigGroupesRubriquesSacem.h"

#include "core/DataModule.h"
#include "l10n/LanguageManager.h"
#include "platform/db/PgConnection.h"
#include "platform/ui/WaitCursor.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

namespace kest::configuration {

using kest::db::PgQuery;
using kest::ui::DataGrid;
using kest::ui::Dialogs;

namespace {
const QString kFrame = QStringLiteral("frmConfigGroupesRubriquesSacem");

// Finds captions by component and property, whereas res below finds messages by a key under one
// fixed prefix.
QString text(const QString &component, const char *property, const char *french)
{
    return FormText(kFrame, component, QLatin1String(property), QString::fromUtf8(french));
}
QString res(const char *name, const char *french)
{
    return LangText(QStringLiteral("@frameConfigGroupesRubriquesSacem.") + QLatin1String(name),
                    QString::fromUtf8(french));
}
} // namespace

TfrmConfigGroupesRubriquesSacem::TfrmConfigGroupesRubriquesSacem(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(kFrame);
    kest::db::PgConnection *cnx = kest::core::DM ? kest::core::DM->PgConnection1 : nullptr;
    // The three queries are created without a parent, so the destructor has to delete them.
    TGroupesRubriques = new PgQuery(cnx);
    TGroupesRubriques->setSql(QStringLiteral("SELECT idgrouperub, nom FROM groupesrubriques ORDER BY idgrouperub"));
    TGroupesRubriques->setUpdatingTable(QStringLiteral("groupesrubriques"));
    TGroupesRubriques->setKeyFields({QStringLiteral("idgrouperub")});
    qRubsDuGroupe = new PgQuery(cnx);
    // Lists the headings whether or not they are in the group, and EXISTS adds the flag. If the
    // group's only row in rubsdugroupe has coderub 12, heading 12 comes back with ismember true
    // and heading 13 with false.
    qRubsDuGroupe->setSql(QStringLiteral(
        "SELECT r.code, r.nom, EXISTS (SELECT 1 FROM rubsdugroupe g WHERE g.coderub = r.code "
        "AND g.idgrouperub = :idgrouperub) AS ismember FROM rubriques r ORDER BY r.code"));
    // The parameter :idgrouperub has the same name as the master's key field, which supplies its
    // value.
    qRubsDuGroupe->setMaster(TGroupesRubriques);
    q = new PgQuery(cnx);
    dsGroupesRubriques = new kest::db::DatasetModel(TGroupesRubriques, this);
    dsRubsDuGroupe = new kest::db::DatasetModel(qRubsDuGroupe, this);
    // The flag is computed by the SELECT and has no column to be written to, so this model is
    // read-only.
    dsRubsDuGroupe->setEditable(false);

    GGroupesRub = pagegrid::make(this, QStringLiteral("GGroupesRub"), dsGroupesRubriques, QStringLiteral("idgrouperub"));
    kest::ui::ColumnDef nom = pagegrid::column("nom");
    nom.edit.maxLength = 80;
    pagegrid::columns(GGroupesRub, {nom}, [this] { retranslate(); });
    GGroupesRub->view()->setSelectionMode(QAbstractItemView::SingleSelection);
    // The button handlers read the group from the dataset's current record and not from the grid,
    // so the two have to stay in step.
    pagegrid::followFocus(GGroupesRub, TGroupesRubriques);

    vRubsDuGroupe = pagegrid::make(this, QStringLiteral("vRubsDuGroupe"), dsRubsDuGroupe, QStringLiteral("code"));
    kest::ui::ColumnDef mark = pagegrid::column("ismember", true);
    mark.edit.kind = kest::ui::EditorKind::Image;
    // A heading outside the group gets an empty icon, which leaves its cell blank.
    mark.edit.imageOf = [](const QVariant &v) { return v.toBool() ? kest::ui::sharedImage(62) : QIcon(); };
    mark.width = 40;
    pagegrid::columns(vRubsDuGroupe, {pagegrid::column("code", true), pagegrid::column("nom", true), mark}, [this] { retranslate(); });
    vRubsDuGroupe->setEditable(false);
    vRubsDuGroupe->setFilterRowVisible(true);
    vRubsDuGroupe->setFilterDelay(0);
    vRubsDuGroupe->setFilterOperator(QStringLiteral("nom"), kest::ui::FilterOperator::Contains);
    // Reads the flag from the dataset by source row, so sorting or filtering the view does not
    // shift the highlight. A negative field index means the column is not there, and the row keeps
    // its normal style.
    vRubsDuGroupe->setRowStyle([this](const QAbstractItemModel *, int sourceRow) -> std::optional<kest::ui::CellStyle> {
        const int column = qRubsDuGroupe->fieldIndex(QStringLiteral("ismember"));
        if (column >= 0 && qRubsDuGroupe->valueAt(sourceRow, column).toBool())
            return kest::core::DM->cxStyleRepository1.cxs_ismember;
        return std::nullopt;
    });

    BNewGroup = new QPushButton;
    BNewGroup->setObjectName(QStringLiteral("BNewGroup"));
    BDelGroup = new QPushButton;
    BDelGroup->setObjectName(QStringLiteral("BDelGroup"));
    BAddToGroupeRub = new QPushButton;
    BAddToGroupeRub->setObjectName(QStringLiteral("BAddToGroupeRub"));
    BRemoveFromGroupRub = new QPushButton;
    BRemoveFromGroupRub->setObjectName(QStringLiteral("BRemoveFromGroupRub"));
    connect(BNewGroup, &QPushButton::clicked, this, [this] { Guarded([this] { BNewGroupClick(); }); });
    connect(BDelGroup, &QPushButton::clicked, this, [this] { Guarded([this] { BDelGroupClick(); }); });
    connect(BAddToGroupeRub, &QPushButton::clicked, this, [this] { Guarded([this] { BAddToGroupeRubClick(); }); });
    connect(BRemoveFromGroupRub, &QPushButton::clicked, this,
            [this] { Guarded([this] { BRemoveFromGroupRubClick(); }); });

    auto *left = new QWidget;
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    auto *groupButtons = new QHBoxLayout;
    groupButtons->addWidget(BNewGroup);
    groupButtons->addWidget(BDelGroup);
    groupButtons->addStretch(1);
    leftLayout->addLayout(groupButtons);
    leftLayout->addWidget(GGroupesRub, 1);
    auto *right = new QWidget;
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    auto *memberButtons = new QHBoxLayout;
    memberButtons->addWidget(BAddToGroupeRub);
    memberButtons->addWidget(BRemoveFromGroupRub);
    memberButtons->addStretch(1);
    rightLayout->addLayout(memberButtons);
    rightLayout->addWidget(vRubsDuGroupe, 1);
    auto *split = new QSplitter(Qt::Horizontal);
    split->addWidget(left);
    split->addWidget(right);
    split->setStretchFactor(1, 2);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(split);
    // Sets texts on both grids and the four buttons, so it runs once they exist.
    retranslate();
}

TfrmConfigGroupesRubriquesSacem::~TfrmConfigGroupesRubriquesSacem()
{
    // Deletes users before what they use: the grids, then the models they display, then the
    // queries under the models, with the detail query before its master.
    delete GGroupesRub;
    delete vRubsDuGroupe;
    delete dsGroupesRubriques;
    delete dsRubsDuGroupe;
    delete qRubsDuGroupe;
    delete TGroupesRubriques;
    delete q;
}

void TfrmConfigGroupesRubriquesSacem::retranslate()
{
    GGroupesRub->setColumnCaption(QStringLiteral("nom"), text(QStringLiteral("GGroupesRubnom"), "Caption",
                                                              "Groupes de rubriques"));
    vRubsDuGroupe->setColumnCaption(QStringLiteral("code"), text(QStringLiteral("vRubsDuGroupecode"), "Caption", "Code"));
    vRubsDuGroupe->setColumnCaption(QStringLiteral("nom"), text(QStringLiteral("vRubsDuGroupenom"), "Caption", "Nom"));
    vRubsDuGroupe->setColumnCaption(QStringLiteral("ismember"), QString(QLatin1Char(' ')));
    vRubsDuGroupe->setFilterRowHint(
        text(QStringLiteral("vRubsDuGroupe"), "FilterRow.InfoText", "Cliquez ici pour filtrer (*=joker)"));
    BNewGroup->setText(text(QStringLiteral("BNewGroup"), "Caption", "Nouveau groupe"));
    BDelGroup->setText(text(QStringLiteral("BDelGroup"), "Caption", "Supprimer groupe"));
    BAddToGroupeRub->setText(text(QStringLiteral("BAddToGroupeRub"), "Caption", "Ajouter au groupe"));
    BRemoveFromGroupRub->setText(text(QStringLiteral("BRemoveFromGroupRub"), "Caption", "Retirer du groupe"));
}

void TfrmConfigGroupesRubriquesSacem::OpenFrame()
{
    // The master is opened first because the detail query takes its parameter from the master's
    // current record.
    pagegrid::openIfClosed(TGroupesRubriques);
    pagegrid::openIfClosed(qRubsDuGroupe);
}

void TfrmConfigGroupesRubriquesSacem::Post()
{
    // Text still in the open cell editor has to reach the dataset first, or the post below would
    // miss it.
    GGroupesRub->commitEdit();
    PostIfEditing(qRubsDuGroupe);
    PostIfEditing(TGroupesRubriques);
}

void TfrmConfigGroupesRubriquesSacem::Cancel()
{
    GGroupesRub->cancelEdit();
    CancelIfEditing(qRubsDuGroupe);
    CancelIfEditing(TGroupesRubriques);
}

void TfrmConfigGroupesRubriquesSacem::OnCloseQuery(bool &CanClose)
{
    // Commits the cell being typed in first, so that the questions below take it into account. The
    // same CanClose is handed to both questions, the heading's first and then the group's.
    GGroupesRub->commitEdit();
    AskPendingEdits(qRubsDuGroupe, res("Ask_SaveRubrique", "Enregistrer les modifications apportées à la rubrique ?"),
                    CanClose);
    AskPendingEdits(TGroupesRubriques,
                    res("Ask_SaveGroupeRub", "Enregistrer les modifications apportées au groupe de rubrique ?"),
                    CanClose);
}

void TfrmConfigGroupesRubriquesSacem::BNewGroupClick()
{
    pagegrid::openIfClosed(TGroupesRubriques);
    GGroupesRub->commitEdit();
    // Saves a group still being edited before append moves to a new record.
    PostIfEditing(TGroupesRubriques);
    // The new group is posted at once, without a name, and the name is then typed in the grid.
    TGroupesRubriques->append();
    TGroupesRubriques->post();
    // recNo counts from 1 and source rows from 0, so record 3 is row 2.
    GGroupesRub->setFocusedSourceRow(TGroupesRubriques->recNo() - 1);
}

void TfrmConfigGroupesRubriquesSacem::BDelGroupClick()
{
    // Leaves when there is no current group: query closed, no records, or a record number below 1.
    if (!TGroupesRubriques->isActive() || TGroupesRubriques->recordCount() == 0 || TGroupesRubriques->recNo() < 1)
        return;
    const QString question = res("Ask_DeleteGroupe", "Voulez-vous vraiment supprimer ce groupe ?") + QLatin1Char('\n')
                             + res("Msg_IrreversibleOperation", "Cette opération est irréversible.");
    if (Dialogs::confirm(question, Dialogs::Buttons::YesCancel, {}, Dialogs::Icon::Warning, this)
        != Dialogs::Answer::Yes)
        return;
    GGroupesRub->cancelEdit();
    // A group still being inserted is not in the table yet, so cancelling it is enough and no SQL
    // is run.
    if (TGroupesRubriques->state() == kest::db::DatasetState::Insert) {
        TGroupesRubriques->cancel();
        return;
    }
    CancelIfEditing(TGroupesRubriques);
    // The membership rows go first, so that none is left pointing at a deleted group. The id is
    // read while the group is still the current record, before remove.
    q->setSql(QStringLiteral("DELETE FROM rubsdugroupe WHERE idGroupeRub=:idgr"));
    q->bind(QStringLiteral("idgr"), TGroupesRubriques->field(QStringLiteral("idgrouperub")).asInteger());
    q->execSql();
    TGroupesRubriques->remove();
    TGroupesRubriques->refresh();
}

QList<std::pair<int, bool>> TfrmConfigGroupesRubriquesSacem::selectedHeadings() const
{
    // Without a selection the focused row counts as selected, so a single heading can be added or
    // removed just by standing on it.
    QList<int> rows = vRubsDuGroupe->selectedSourceRows();
    if (rows.isEmpty() && vRubsDuGroupe->focusedSourceRow() >= 0)
        rows = {vRubsDuGroupe->focusedSourceRow()};
    const int code = qRubsDuGroupe->fieldIndex(QStringLiteral("code"));
    const int member = qRubsDuGroupe->fieldIndex(QStringLiteral("ismember"));
    QList<std::pair<int, bool>> headings;
    if (code < 0 || member < 0)
        return headings;
    // Copies code and membership into plain pairs, so the statements run later do not depend on
    // the grid. Rows with a null code are skipped.
    for (int r : rows)
        if (!qRubsDuGroupe->isNullAt(r, code))
            headings.append({qRubsDuGroupe->valueAt(r, code).toInt(), qRubsDuGroupe->valueAt(r, member).toBool()});
    return headings;
}

namespace {

// Runs sql once for each heading whose membership is the one given, in one
// transaction: a refusal leaves the group as it was and is shown once.
void writeHeadings(PgQuery &q, const QString &sql, int idgr, const QList<std::pair<int, bool>> &headings,
                   bool members, QWidget *parent)
{
    try {
        kest::db::DbTransaction tx(*q.connection());
        q.setSql(sql);
        for (const auto &[code, member] : headings) {
            // With members false, the list {12, true}, {13, false} writes only 13. Adding thus
            // skips headings already marked as members, and removing skips those that are not.
            if (member != members)
                continue;
            q.bind(QStringLiteral("idgr"), idgr);
            q.bind(QStringLiteral("code"), code);
            q.execSql();
        }
        tx.commit();
    } catch (const std::exception &e) {
        // The error stops here and is not passed on, so the calling handler still goes on to
        // reopen the list.
        kest::core::ShowErrorBox(e, parent);
    }
}

} // namespace

void TfrmConfigGroupesRubriquesSacem::BAddToGroupeRubClick()
{
    kest::ui::WaitCursor wait;
    // Without a group there is no id to insert with: nothing is done.
    if (!TGroupesRubriques->isActive() || TGroupesRubriques->recordCount() == 0 || TGroupesRubriques->recNo() < 1)
        return;
    GGroupesRub->commitEdit();
    // A group being inserted may have no id yet, so it is posted to obtain one. A group that
    // already has its id is not posted here, even when its name is being edited.
    if (TGroupesRubriques->field(QStringLiteral("idgrouperub")).isNull() && HasPendingEdits(TGroupesRubriques))
        PostIfEditing(TGroupesRubriques);
    // Still no id after the post: there is nothing to attach the headings to.
    if (TGroupesRubriques->field(QStringLiteral("idgrouperub")).isNull())
        return;
    const int idgr = TGroupesRubriques->field(QStringLiteral("idgrouperub")).asInteger();
    // Passing false picks the selected headings that are not yet in the group.
    writeHeadings(*q, QStringLiteral("INSERT INTO RubsDuGroupe (idgrouperub,coderub) values (:idgr,:code)"), idgr,
                  selectedHeadings(), false, this);
    // Closing and opening runs the SELECT again, which refreshes ismember. This also happens when
    // the inserts were refused, and the marks then show the unchanged group.
    qRubsDuGroupe->close();
    qRubsDuGroupe->open();
}

void TfrmConfigGroupesRubriquesSacem::BRemoveFromGroupRubClick()
{
    // Unlike the add handler, this one does not post a group without an id: such a group has no
    // stored headings to remove.
    if (!TGroupesRubriques->isActive() || TGroupesRubriques->recordCount() == 0 || TGroupesRubriques->recNo() < 1
        || TGroupesRubriques->field(QStringLiteral("idgrouperub")).isNull())
        return;
    kest::ui::WaitCursor wait;
    const int idgr = TGroupesRubriques->field(QStringLiteral("idgrouperub")).asInteger();
    // Passing true limits the deletion to selected headings marked as members, one DELETE for each
    // code.
    writeHeadings(*q, QStringLiteral("DELETE FROM RubsDuGroupe WHERE idgrouperub=:idgr AND coderub=:code"), idgr,
                  selectedHeadings(), true, this);
    qRubsDuGroupe->close();
    qRubsDuGroupe->open();
}

} // namespace kest::configuration
