#include "listviews/ListAgreements.h"

#include "core/DataModule.h"
#include "core/RegistryStorage.h"
#include "core/Utils.h"
#include "core/Utils_Registry.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "listviews/ListTemplatesEditor.h"
#include "listviews/dbAgreements.h"
#include "listviews/frameSmartList.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/WaitCursor.h"
#include "records/Agreement.h"

#include <QAction>
#include <QCloseEvent>
#include <QMdiSubWindow>
#include <QMenu>
#include <QSet>
#include <QVBoxLayout>

namespace kest::listviews {

using kest::db::PgQuery;
using kest::ui::Dialogs;

namespace {

const QString kFormName = QStringLiteral("FListAgreements");
const QString kPlacePath = QStringLiteral("ListAgreements\\");

QString laText(const char *name, const char *french)
{
    return LangText(QStringLiteral("@ListAgreements.") + QLatin1String(name), QString::fromUtf8(french));
}

QString ft(const QString &component, const QString &property, const char *french)
{
    return FormText(QStringLiteral("FListAgreements"), component, property, QString::fromUtf8(french));
}

void showError(const std::exception &e, QWidget *parent)
{
    const QString text = kest::core::ErrorText(e);
    if (!text.isEmpty())
        Dialogs::error(text, parent);
}

kest::db::PgConnection &mainConnection()
{
    return *kest::core::DM->PgConnection1;
}

} // namespace

std::optional<QString> CheckedIdList(const QString &keys)
{
    QStringList ids;
    QSet<qint64> seen;
    for (const QString &part : keys.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const qint64 id = part.trimmed().toLongLong(&ok);
        if (!ok)
            return std::nullopt;
        if (!seen.contains(id)) {
            seen.insert(id);
            ids << QString::number(id);
        }
    }
    if (ids.isEmpty())
        return std::nullopt;
    return ids.join(QLatin1Char(','));
}

TFListAgreements::TFListAgreements(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(kFormName);
    setAttribute(Qt::WA_DeleteOnClose);
    q2 = new PgQuery(&mainConnection());
    q3 = new PgQuery(&mainConnection());

    frmSmartList1 = new TfrmSmartList;
    frmSmartList1->setObjectName(QStringLiteral("frmSmartList1"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frmSmartList1);

    auto action = [this](const char *name) {
        auto *a = new QAction(this);
        a->setObjectName(QLatin1String(name));
        return a;
    };
    aModif = action("aModif");
    aEditListTemplates = action("aEditListTemplates");
    aRefresh = action("aRefresh");
    aRegToSACEM = action("aRegToSACEM");
    aGetSacemAPIStatuses = action("aGetSacemAPIStatuses");
    aResetRegToSACEM = action("aResetRegToSACEM");
    // The registration service of the society is not part of this program yet: its
    // three actions are shown, disabled.
    for (QAction *a : {aRegToSACEM, aGetSacemAPIStatuses, aResetRegToSACEM}) {
        a->setVisible(true);
        a->setEnabled(false);
    }
    connect(aModif, &QAction::triggered, this, [this] { aModifExecute(); });
    connect(aEditListTemplates, &QAction::triggered, this, [this] { aEditListTemplatesExecute(); });
    connect(aRefresh, &QAction::triggered, this, [this] { aRefreshExecute(); });

    pmContextMenu = new QMenu(this);
    pmContextMenu->setObjectName(QStringLiteral("pmContextMenu"));
    pmContextMenu->addSection(QString());
    pmContextMenu->addAction(aRegToSACEM);
    pmContextMenu->addAction(aGetSacemAPIStatuses);
    pmContextMenu->addAction(aResetRegToSACEM);
    pmContextMenu->addSeparator();
    barListTemplates = pmContextMenu->addMenu(QString());
    barListTemplates->setObjectName(QStringLiteral("barListTemplates"));
    connect(barListTemplates, &QMenu::triggered, this, [this](QAction *item) {
        if (item != aEditListTemplates)
            TemplateClick(item);
    });

    FormCreate();
    plsController1LanguageChanged();
    kest::l10n::registerRetranslate(this, [this] { plsController1LanguageChanged(); });
}

TFListAgreements::~TFListAgreements()
{
    delete frmSmartList1;
    frmSmartList1 = nullptr;
    delete q2;
    delete q3;
}

void TFListAgreements::FormCreate()
{
    Template = kest::core::ReadUserConfigString(kFormName + QStringLiteral("\\ActiveTemplate"));
    if (Template.isEmpty())
        Template = QStringLiteral("default");
    NavBtn_Duplicate = frmSmartList1->AddNavButton(laText("Hint_Duplicate", "Dupliquer cet agreement"), 46);
    frmSmartList1->SetCBNavButtons(
        [this](TfrmSmartList *, int button, bool &done) { NavButtonClick(button, done); });
    // The frame handles right-clicks on headers and footers itself and none on
    // empty space; a right-click on a data row is the window's.
    connect(frmSmartList1->vList, &kest::ui::DataGrid::cellContextMenuRequested, this,
            [this](int gridRow, const QString &, const QPoint &pos) { vListMouseDown(gridRow, pos); });
    kest::core::StyleSmartListFrame(frmSmartList1);
}

void TFListAgreements::plsController1LanguageChanged()
{
    setWindowTitle(ft(kFormName, QStringLiteral("Caption"), "Liste des Agreements"));
    aModif->setText(ft(QStringLiteral("aModif"), QStringLiteral("Caption"), "Modifier"));
    aEditListTemplates->setText(
        ft(QStringLiteral("aEditListTemplates"), QStringLiteral("Caption"), "Edit list templates"));
    aRefresh->setText(ft(QStringLiteral("aRefresh"), QStringLiteral("Caption"), "Actualiser"));
    aRegToSACEM->setText(
        ft(QStringLiteral("aRegToSACEM"), QStringLiteral("Caption"), "Demander un numéro de contrat à la SACEM"));
    aGetSacemAPIStatuses->setText(ft(QStringLiteral("aGetSacemAPIStatuses"), QStringLiteral("Caption"),
                                     "Récupérer les codes contrats en attente"));
    aResetRegToSACEM->setText(
        ft(QStringLiteral("aResetRegToSACEM"), QStringLiteral("Caption"), "Réinitialiser la demande de contrat"));
    pmContextMenu->actions().first()->setText(
        ft(QStringLiteral("pmContextMenu"), QStringLiteral("GroupCaption"), "Contrats généraux SACEM"));
    barListTemplates->setTitle(ft(QStringLiteral("barListTemplates"), QStringLiteral("Caption"), "List templates"));
    frmSmartList1->plsController1LanguageChanged();
}

// ---------------------------------------------------------------- showing and closing

QWidget *TFListAgreements::placeWidget() const
{
    QWidget *p = parentWidget();
    return p && qobject_cast<QMdiSubWindow *>(p) ? p : const_cast<TFListAgreements *>(this);
}

void TFListAgreements::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_shownOnce) {
        m_shownOnce = true;
        FormShow();
    }
}

void TFListAgreements::closeEvent(QCloseEvent *event)
{
    FormClose();
    QWidget::closeEvent(event);
}

void TFListAgreements::FormShow()
{
    if (kest::core::DM && kest::core::DM->ARS)
        kest::core::DM->ARS->RestorePlacement(*placeWidget(), kPlacePath);
    aRefreshExecute();
}

void TFListAgreements::FormClose()
{
    if (m_closed)
        return;
    m_closed = true;
    try {
        kest::core::WriteUserConfigString(kFormName + QStringLiteral("\\ActiveTemplate"), Template);
    } catch (const std::exception &e) {
        showError(e, this);
    }
    if (m_shownOnce && kest::core::DM && kest::core::DM->ARS)
        kest::core::DM->ARS->SavePlacement(*placeWidget(), kPlacePath);
}

// ---------------------------------------------------------------- templates

int TFListAgreements::TemplateId(const QString &name)
{
    q2->setSql(QStringLiteral(
        "SELECT idlisttemplate FROM listtemplates WHERE name=:templatename AND maintable='agreements' "));
    q2->bind(QStringLiteral("templatename"), name);
    q2->open();
    const int id = q2->recordCount() > 0 ? q2->field(0).asInteger() : 0;
    q2->close();
    return id;
}

int TFListAgreements::ActiveTemplateId()
{
    if (const int id = TemplateId(Template))
        return id;
    Template = QStringLiteral("default");
    if (const int id = TemplateId(Template))
        return id;
    // A database without any agreements template: the list starts from a default one,
    // which the template editor extends. Its columns leave no agreement out (the type
    // would leave out those without a known type).
    kest::db::DbTransaction tx(mainConnection());
    q2->setSql(QStringLiteral("INSERT INTO listtemplates (name,maintable,virtualtablename) "
                              "VALUES ('default','agreements','agreements') RETURNING idlisttemplate"));
    q2->open();
    const int id = q2->field(0).asInteger();
    q2->close();
    q2->setSql(QStringLiteral("INSERT INTO ltfields (idlisttemplate,fieldname) "
                              "SELECT :id, f FROM unnest(ARRAY['idagreement','libelle','agreementnumber',"
                              "'nomcedant','nomcessionnaire','datemin','datemax']) WITH ORDINALITY AS t(f, n) "
                              "ORDER BY n"));
    q2->bind(QStringLiteral("id"), id);
    q2->execSql();
    tx.commit();
    return id;
}

bool TFListAgreements::aRefreshExecute()
{
    try {
        kest::ui::WaitCursor wait;
        std::optional<int> focused;
        if (frmSmartList1->qList->isActive() && frmSmartList1->qList->recordCount() > 0)
            focused = frmSmartList1->GetSelectedPrimaryKey();
        const int id = ActiveTemplateId();
        const bool built = frmSmartList1->SetupList(
            id, BuildAgreementsTable(), QStringLiteral("agr"),
            kest::core::RegistryPrefix + QStringLiteral("\\ListAgreements"),
            &TSmartListHelper_Agreements::AddFieldCallback, [](TfrmSmartList *) {},
            [this](TfrmSmartList *, int button, bool &done) { NavButtonClick(button, done); }, {}, {},
            AgreementsResourcePrefix(), {}, false);
        if (built && focused)
            frmSmartList1->vList->locate(QStringLiteral("idagreement"), *focused);
        return built;
    } catch (const std::exception &e) {
        showError(e, this);
    }
    return false;
}

bool TFListAgreements::vListMouseDown(int gridRow, const QPoint &globalPos, bool showMenu)
{
    if (gridRow < 0 || frmSmartList1->vList->rowKind(gridRow) != kest::ui::DataGrid::RowKind::Data)
        return false;
    barListTemplates->clear();
    try {
        q2->setSql(QStringLiteral("SELECT idlisttemplate,name FROM listtemplates WHERE maintable='agreements' "));
        q2->open();
        for (q2->first(); !q2->eof(); q2->next()) {
            QAction *item = barListTemplates->addAction(q2->field(QStringLiteral("name")).asString());
            item->setData(q2->field(QStringLiteral("idlisttemplate")).asInteger());
            item->setCheckable(true);
            item->setChecked(item->text() == Template);
        }
        q2->close();
    } catch (const std::exception &e) {
        q2->close();
        showError(e, this);
    }
    barListTemplates->addSeparator();
    barListTemplates->addAction(aEditListTemplates);
    aModif->setEnabled(frmSmartList1->vList->selectedSourceRows().size() == 1);
    if (showMenu)
        pmContextMenu->popup(globalPos);
    return true;
}

void TFListAgreements::TemplateClick(QAction *item)
{
    if (!item)
        return;
    Template = item->text();
    aRefreshExecute();
}

void TFListAgreements::aEditListTemplatesExecute()
{
    try {
        const int id = TemplateId(Template);
        if (!id) {
            Dialogs::message(Fmt(laText("Err_TemplateNotFound", "Template %s not found"), Template),
                             Dialogs::Icon::Information, {}, this);
            return;
        }
        auto *editor = new TFListTemplatesEditor(this, &mainConnection(), QStringLiteral("agreements"),
                                                 QStringLiteral("Agreements"), QStringLiteral("agreements"),
                                                 AgreementsResourcePrefix(), &BuildAgreementsTable, id, true);
        editor->show();
    } catch (const std::exception &e) {
        showError(e, this);
    }
}

// ---------------------------------------------------------------- agreements

void TFListAgreements::aModifExecute()
{
    try {
        if (!frmSmartList1->qList->isActive())
            return;
        if (const std::optional<int> id = frmSmartList1->GetSelectedPrimaryKey())
            kest::records::TFAgreement::Create(nullptr, *id);
    } catch (const std::exception &e) {
        showError(e, this);
    }
}

void TFListAgreements::NavButtonClick(int button, bool &done)
{
    using B = kest::ui::GridNavigator;
    done = true;
    try {
        if (button == B::Insert) {
            auto *w = kest::records::TFAgreement::Create(nullptr, -1);
            w->qAgreement->append();
        } else if (button == B::Delete) {
            DeleteSelectedAgreements();
        } else if (button == B::Edit) {
            aModifExecute();
        } else if (button == B::Refresh) {
            aRefreshExecute();
        } else if (button == B::FirstCustom + NavBtn_Duplicate) {
            DuplicateAgreement();
        }
    } catch (const std::exception &e) {
        showError(e, this);
    }
}

bool TFListAgreements::DeleteSelectedAgreements()
{
    if (!frmSmartList1->qList->isActive())
        return false;
    // The keys reach the statements as checked integers only; nothing selected,
    // nothing to ask.
    const std::optional<QString> list = CheckedIdList(frmSmartList1->GetSelectionAsString());
    if (!list)
        return false;
    if (Dialogs::confirm(laText("Ask_Delete", "Supprimer cet/ces agreement(s) ?"), Dialogs::Buttons::YesCancel,
                         QStringLiteral(" "), Dialogs::Icon::Warning, this)
        != Dialogs::Answer::Yes)
        return false;
    bool deleted = false;
    {
        kest::ui::WaitCursor wait;
        try {
            kest::db::DbTransaction tx(mainConnection());
            for (const char *sql : {"DELETE FROM AgreementsActors WHERE idagreement IN (&list) ",
                                    "DELETE FROM AgreementCreatorCmos WHERE idagreement IN (&list) ",
                                    "DELETE FROM AgreementPublishers WHERE idagreement IN (&list) ",
                                    "DELETE FROM Agreements WHERE idagreement IN (&list) "}) {
                q3->setSql(QString::fromLatin1(sql));
                q3->setMacro(QStringLiteral("list"), *list);
                q3->execSql();
            }
            tx.commit();
            deleted = true;
        } catch (const std::exception &e) {
            Dialogs::message(Fmt(laText("Err_Error", "Erreur: %s"), kest::core::ErrorText(e)),
                             Dialogs::Icon::Error, {}, this);
        }
    }
    aRefreshExecute();
    return deleted;
}

std::optional<int> TFListAgreements::DuplicateAgreement()
{
    if (!frmSmartList1->qList->isActive())
        return std::nullopt;
    const std::optional<int> source = frmSmartList1->GetSelectedPrimaryKey();
    if (!source)
        return std::nullopt;
    std::optional<int> copy;
    try {
        kest::db::DbTransaction tx(mainConnection());
        kest::ui::WaitCursor wait;
        // The agreement's row with a new key and label; its society number and the
        // registration state belong to the original only.
        q3->setSql(QStringLiteral(
            "INSERT INTO agreements SELECT (x).* FROM ("
            "   SELECT t #= hstore(ARRAY['idagreement','libelle','agreementnumber','codeced','nomced',"
            "'codecess','nomcess','sacemregapi_submitts','sacemregapi_requestnumber','sacemregapi_statusts',"
            "'sacemregapi_statuscode','sacemregapi_message'],"
            " ARRAY[nextval(pg_get_serial_sequence('agreements','idagreement'))::TEXT,"
            " t.libelle || ' ' || :copy, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL])"
            "   AS x"
            "   FROM agreements t"
            "   WHERE idagreement = :idagreement"
            " ) sub RETURNING idagreement"));
        q3->bind(QStringLiteral("copy"), laText("Copy", "(copy)"));
        q3->bind(QStringLiteral("idagreement"), *source);
        q3->open();
        if (q3->recordCount() > 0)
            copy = q3->field(0).asInteger();
        q3->close();
        if (!copy)
            return std::nullopt; // deleted meanwhile: the guard rolls back
        auto copyRows = [this, &source, &copy](const QString &table, const QString &key, const QString &extra) {
            q3->setSql(QStringLiteral("INSERT INTO %1 SELECT (x).* FROM ("
                                      "   SELECT t #= hstore('%2', nextval(pg_get_serial_sequence('%1','%2'))::TEXT)"
                                      "            #= hstore('idagreement', :newcontrat::TEXT)%3"
                                      "   AS x"
                                      "   FROM %1 t"
                                      "   WHERE idagreement = :idagreement"
                                      " ) sub ")
                           .arg(table, key, extra));
            q3->bind(QStringLiteral("newcontrat"), *copy);
            q3->bind(QStringLiteral("idagreement"), *source);
            q3->execSql();
        };
        copyRows(QStringLiteral("royaltiesad"), QStringLiteral("idroyalty"),
                 QStringLiteral(" #= hstore('created', CURRENT_TIMESTAMP::TEXT) #= hstore('creator', SESSION_USER)"));
        copyRows(QStringLiteral("agreementsactors"), QStringLiteral("idagreementactor"), {});
        copyRows(QStringLiteral("agreementcreatorcmos"), QStringLiteral("idagreementcreatorcmos"), {});
        tx.commit();
    } catch (const std::exception &e) {
        q3->close();
        showError(e, this);
        return std::nullopt;
    }
    aRefreshExecute();
    try {
        kest::records::TFAgreement::Create(nullptr, *copy);
    } catch (const std::exception &e) {
        showError(e, this);
    }
    return copy;
}

} // namespace kest::listviews
