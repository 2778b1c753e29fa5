/*
 * Shows the rows of groupesdisques in a read-only grid, with a toolbar to add, open, delete and
 * reread them. The query feeds the model and the model feeds the grid, so rereading means closing
 * and opening the query. Actions on an existing group take its number from the focused row, where
 * 0 means no group. Adding and modifying hand over to a TFGroupesDisques window and do not reread
 * the list; deleting does so itself. The window's placement is restored at its first showing and
 * saved on closing.
 */
#include "groups/ListeGroupesDisques.h"

#include "groups/GroupesDisques.h"
#include "groups/LegacyRecord_p.h"

#include "core/DataModule.h"
#include "core/RegistryStorage.h"
#include "core/Utils.h"
#include "l10n/LanguageManager.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/DbError.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"

#include <QAction>
#include <QCloseEvent>
#include <QMdiSubWindow>
#include <QToolBar>
#include <QVBoxLayout>

namespace kest::groups {

namespace {
// Serves as object name and as the form part of each translation key, so changing it detaches the
// stored translations.
const QString Form = QStringLiteral("TFListeGroupesDisques");
const QString PlacePath = QStringLiteral("FListeGroupesDisques\\");

QString ft(const QString &component, const QString &property, const QString &text)
{
    return l10n::FormText(Form, component, property, text);
}
} // namespace

// Removes the links before the group they refer to, inside one transaction, and commits only after
// both statements have run. Errors are left to the caller. A number without a group deletes
// nothing and still commits.
void DeleteGroupeDisques(int idGroupe)
{
    db::PgConnection *cn = core::DM->PgConnection1;
    db::DbTransaction tx(*cn);
    db::PgQuery q(cn);
    for (const char *sql : {"DELETE FROM GroupesDisquesLink WHERE id_groupesdisques=:idgr",
                            "DELETE FROM groupesdisques WHERE id_groupesdisques=:idgr"}) {
        q.setSql(QLatin1String(sql));
        q.bind(QStringLiteral("idgr"), idGroupe);
        q.execSql();
    }
    tx.commit();
}

TFListeGroupesDisques::TFListeGroupesDisques(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(Form);
    // Closing destroys the window, so a pointer to it must not be used afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    barFiches = new QToolBar;
    barFiches->setObjectName(QStringLiteral("barFiches"));
    aAjouter = barFiches->addAction(QString());
    aAjouter->setObjectName(QStringLiteral("aAjouter"));
    aModifier = barFiches->addAction(QString());
    aModifier->setObjectName(QStringLiteral("aModifier"));
    aSupprimer = barFiches->addAction(QString());
    aSupprimer->setObjectName(QStringLiteral("aSupprimer"));
    aActualiser = barFiches->addAction(QString());
    aActualiser->setObjectName(QStringLiteral("aActualiser"));
    connect(aAjouter, &QAction::triggered, this, [this] { aAjouterExecute(); });
    connect(aModifier, &QAction::triggered, this, [this] { aModifierExecute(); });
    connect(aSupprimer, &QAction::triggered, this, [this] { aSupprimerExecute(); });
    connect(aActualiser, &QAction::triggered, this, [this] { aActualiserExecute(); });
    grid = new ui::DataGrid;
    grid->setObjectName(QStringLiteral("grid"));
    grid->setEditable(false);
    // A double click acts as Modify; the clicked row is not passed, because the action reads the
    // focused one.
    connect(grid, &ui::DataGrid::cellDoubleClicked, this, [this](int, const QString &) { aModifierExecute(); });
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(barFiches);
    layout->addWidget(grid, 1);

    qListe = std::make_unique<db::PgQuery>(core::DM ? core::DM->PgConnection1 : nullptr);
    qListe->setSql(QStringLiteral("SELECT * FROM groupesdisques"));
    qListe->open();
    // The model works on qListe through a plain pointer, so the query has to stay alive as long as
    // the model.
    m_model = std::make_unique<db::DatasetModel>(qListe.get());
    // Editing is turned off in the model as well as in the grid; changes to a group go through its
    // own window.
    m_model->setEditable(false);
    grid->setModel(m_model.get());
    // These captions are replaced by retranslate() just below, which needs the columns to exist
    // already.
    grid->setColumns({detail::column(QStringLiteral("id_groupesdisques"), QStringLiteral("N°")),
                      detail::column(QStringLiteral("nom"), QStringLiteral("Nom")),
                      detail::column(QStringLiteral("interprete"), QStringLiteral("Interprète")),
                      detail::column(QStringLiteral("label"), QStringLiteral("Label")),
                      detail::column(QStringLiteral("reference"), QStringLiteral("Référence")),
                      detail::column(QStringLiteral("datesortie"), QStringLiteral("Sortie")),
                      detail::column(QStringLiteral("annee"), QStringLiteral("Année")),
                      detail::column(QStringLiteral("typesupport"), QStringLiteral("Type de support")),
                      detail::column(QStringLiteral("categorie"), QStringLiteral("Catégorie"))},
                     true);
    grid->setKeyField(QStringLiteral("id_groupesdisques"));
    retranslate();
    l10n::registerRetranslate(this, [this] { retranslate(); });
}

// Qt deletes child widgets in the base destructor, after this class's members are gone. Left to
// that, the grid would outlive m_model and qListe.
TFListeGroupesDisques::~TFListeGroupesDisques()
{
    delete grid; // before the models it shows
}

void TFListeGroupesDisques::retranslate()
{
    grid->setColumnCaption(QStringLiteral("id_groupesdisques"), ft(QStringLiteral("gridid_groupesdisques"), QStringLiteral("Caption"), QStringLiteral("N°")));
    grid->setColumnCaption(QStringLiteral("nom"), ft(QStringLiteral("gridnom"), QStringLiteral("Caption"), QStringLiteral("Nom")));
    grid->setColumnCaption(QStringLiteral("interprete"), ft(QStringLiteral("gridinterprete"), QStringLiteral("Caption"), QStringLiteral("Interprète")));
    grid->setColumnCaption(QStringLiteral("label"), ft(QStringLiteral("gridlabel"), QStringLiteral("Caption"), QStringLiteral("Label")));
    grid->setColumnCaption(QStringLiteral("reference"), ft(QStringLiteral("gridreference"), QStringLiteral("Caption"), QStringLiteral("Référence")));
    grid->setColumnCaption(QStringLiteral("datesortie"), ft(QStringLiteral("griddatesortie"), QStringLiteral("Caption"), QStringLiteral("Sortie")));
    grid->setColumnCaption(QStringLiteral("annee"), ft(QStringLiteral("gridannee"), QStringLiteral("Caption"), QStringLiteral("Année")));
    grid->setColumnCaption(QStringLiteral("typesupport"), ft(QStringLiteral("gridtypesupport"), QStringLiteral("Caption"), QStringLiteral("Type de support")));
    grid->setColumnCaption(QStringLiteral("categorie"), ft(QStringLiteral("gridcategorie"), QStringLiteral("Caption"), QStringLiteral("Catégorie")));
    setWindowTitle(ft(QStringLiteral("Self"), QStringLiteral("Caption"), QStringLiteral("Liste des groupes de disques")));
    barFiches->setWindowTitle(ft(QStringLiteral("barFiches"), QStringLiteral("Caption"), QStringLiteral("Fiches")));
    // The action's object name is part of the translation key: aAjouter is looked up as component
    // "aAjouter". Renaming an action therefore also changes its key.
    const auto caption = [](QAction *a, const char *text) {
        a->setText(ft(a->objectName(), QStringLiteral("Caption"), QString::fromUtf8(text)));
    };
    caption(aAjouter, "Ajouter");
    caption(aModifier, "Modifier");
    caption(aSupprimer, "Supprimer");
    caption(aActualiser, "Actualiser");
}

// Inside an MDI area the visible frame is the parent QMdiSubWindow, so that is what gets moved and
// measured; otherwise it is this window. The cast is needed because the method is const while
// restoring changes the widget.
QWidget *TFListeGroupesDisques::placeWidget() const
{
    QWidget *p = parentWidget();
    return p && qobject_cast<QMdiSubWindow *>(p) ? p : const_cast<TFListeGroupesDisques *>(this);
}

// Qt sends a show event each time the window reappears. Restoring only at the first keeps a
// position the user has chosen since.
void TFListeGroupesDisques::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_shownOnce && core::DM && core::DM->ARS)
        core::DM->ARS->RestorePlacement(*placeWidget(), PlacePath);
    m_shownOnce = true;
}

// A window closed without having been shown has no meaningful placement, so the stored one is
// kept.
void TFListeGroupesDisques::closeEvent(QCloseEvent *event)
{
    if (m_shownOnce && core::DM && core::DM->ARS)
        core::DM->ARS->SavePlacement(*placeWidget(), PlacePath);
    event->accept();
}

// An empty value converts to 0, which the callers take as no group selected.
int TFListeGroupesDisques::CurrentGroupe() const
{
    return grid->focusedValue(QStringLiteral("id_groupesdisques")).toInt();
}

// The window is shown as an MDI child before its new record is started. The pointer is returned so
// the caller can reach the new window.
TFGroupesDisques *TFListeGroupesDisques::aAjouterExecute()
{
    auto *f = new TFGroupesDisques(nullptr);
    core::ShowMdiChild(f);
    f->NewGroupe();
    return f;
}

// Returns null and opens nothing when no row is focused. Each call creates a new window, even for
// a group already open.
TFGroupesDisques *TFListeGroupesDisques::aModifierExecute()
{
    const int id = CurrentGroupe();
    if (id == 0)
        return nullptr;
    auto *f = new TFGroupesDisques(nullptr);
    core::ShowMdiChild(f);
    f->GotoGroupe(id);
    return f;
}

// Any answer other than Yes leaves the group alone. The list is reread after a failed deletion
// too, so the grid shows what the table really holds.
void TFListeGroupesDisques::aSupprimerExecute()
{
    const int id = CurrentGroupe();
    if (id == 0)
        return;
    if (ui::Dialogs::confirm(LangText(QStringLiteral("@ListeGroupesDisques.Ask_DeleteGroup"),
                                      QStringLiteral("Voulez-vous supprimer ce groupe ainsi que les liens vers les disques ?")),
                             ui::Dialogs::Buttons::YesNo, {}, ui::Dialogs::Icon::Warning, this)
        != ui::Dialogs::Answer::Yes)
        return;
    try {
        DeleteGroupeDisques(id);
    } catch (const std::exception &e) {
        ui::Dialogs::error(core::ErrorText(e), this);
    }
    aActualiserExecute();
}

// Used by the toolbar and after a deletion; errors are shown here, so neither caller has to handle
// them.
void TFListeGroupesDisques::aActualiserExecute()
{
    try {
        qListe->close();
        qListe->open();
    } catch (const std::exception &e) {
        ui::Dialogs::error(core::ErrorText(e), this);
    }
}

} // namespace kest::groups
