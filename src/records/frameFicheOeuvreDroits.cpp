/*
 * Lists the rights rows of one work in a template-driven list and lets the user filter, tag,
 * delete, move and open them. Instanciate wires the events once, then RefreshList picks a
 * template, loads the tag colours and has the list built with callbacks into this frame. Menus,
 * buttons and drops change the table through the query q2 and then read the list again. That query
 * is shared by nearly all the methods, so each one has to finish reading its result before calling
 * another. The free functions at the top take their query and selection as arguments and hold no
 * state of their own.
 */
#include "records/frameFicheOeuvreDroits.h"

#include "core/DataModule.h"
#include "core/Utils.h"
#include "core/Utils_Registry.h"
#include "core/Wtool32.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "listviews/ListTemplatesEditor.h"
#include "listviews/dbRights.h"
#include "listviews/frameSmartList.h"
#include "platform/db/DbError.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/WaitCursor.h"
#include "records/FicheDroits.h"
#include "records/RecordGrids_p.h"

#include <QAction>
#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace kest::records {

using kest::db::PgQuery;
using kest::listviews::TfrmSmartList;
using kest::ui::Dialogs;

namespace {

const QString kFrameName = QStringLiteral("frmFicheOeuvreDroits");

QString frText(const char *name, const char *french)
{
    return LangText(QStringLiteral("@frameFicheOeuvreDroits.") + QLatin1String(name), QString::fromUtf8(french));
}

// Looks up a text by component and property, whereas frText looks up free-standing messages by
// name under the frame's prefix.
QString ft(const QString &component, const QString &property, const char *french)
{
    return FormText(QStringLiteral("frmFicheOeuvreDroits"), component, property, QString::fromUtf8(french));
}

// Gives text such as 12,15 for use inside SQL. As it is made from integers, it holds nothing but
// digits, minus signs and commas; an empty list gives an empty text.
QString joinIds(const QList<qint64> &ids)
{
    QStringList out;
    out.reserve(ids.size());
    for (const qint64 id : ids)
        out << QString::number(id);
    return out.join(QLatin1Char(','));
}

} // namespace

// One bad part rejects the whole list, so callers never act on half a selection. For example "12,
// 15," gives 12 and 15, while "12,x" gives no value. An empty text gives an empty list, which is
// not the same as no value: callers that need at least one id must test for it.
std::optional<QList<qint64>> ParseIdList(const QString &keys)
{
    QList<qint64> ids;
    for (const QString &part : keys.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const qint64 id = part.trimmed().toLongLong(&ok);
        if (!ok)
            return std::nullopt;
        ids << id;
    }
    return ids;
}

// Fills two linked containers: tagColors maps a tag id to a position in styles. Both are emptied
// first so that old positions cannot point into the new list.
void LoadRightsTagStyles(PgQuery &query, QHash<int, int> &tagColors, QList<kest::ui::CellStyle> &styles)
{
    tagColors.clear();
    styles.clear();
    query.setSql(QStringLiteral("SELECT idtag,name,color FROM tags WHERE objecttype='R' "));
    query.open();
    for (query.first(); !query.eof(); query.next()) {
        // Tags without a colour get no entry. With tags 4 and 9 coloured and 7 not, styles has two
        // entries and the map holds 4 to 0 and 9 to 1.
        if (query.field(QStringLiteral("color")).isNull())
            continue;
        kest::ui::CellStyle style;
        style.textColor = detail::colorFromStored(query.field(QStringLiteral("color")).asInteger());
        styles.append(style);
        // The style has just been appended, so its position is the new size minus one.
        tagColors.insert(query.field(QStringLiteral("idtag")).asInteger(), int(styles.size()) - 1);
    }
    query.close();
}

// Finds the colour of a row from its tag. No value means that the caller should use its own style:
// no coloured tags, list closed, no tag column in the template, row out of range, row without a
// tag, or tag without a colour.
std::optional<kest::ui::CellStyle> RightsTagStyle(const TfrmSmartList *list, const QHash<int, int> &tagColors,
                                                  const QList<kest::ui::CellStyle> &styles, int sourceRow)
{
    PgQuery *q = list->qList;
    if (tagColors.isEmpty() || !q->isActive())
        return std::nullopt;
    // The tag column is looked up by name each time because the fields depend on the template in
    // use.
    const int column = q->fieldIndex(QStringLiteral("idrighttag"));
    if (column < 0 || sourceRow < 0 || sourceRow >= q->recordCount())
        return std::nullopt;
    const QVariant tag = q->valueAt(sourceRow, column);
    if (tag.isNull())
        return std::nullopt;
    const auto it = tagColors.constFind(tag.toInt());
    if (it == tagColors.constEnd() || *it < 0 || *it >= styles.size())
        return std::nullopt;
    return styles.at(*it);
}

// Returns true only once the deletion has been committed; a refusal, an unreadable or empty
// selection and a database error all give false, so the caller can refresh on true alone.
bool DeleteRightsLines(PgQuery &query, const QString &selection, QWidget *parent)
{
    const std::optional<QList<qint64>> ids = ParseIdList(selection);
    if (!ids || ids->isEmpty())
        return false;
    // The SQL gets a list rebuilt from the parsed numbers, not the selection text itself, because
    // a macro is inserted as text and not bound as a value.
    const QString list = joinIds(*ids);
    query.setSql(QStringLiteral("SELECT COUNT(*) cnt FROM rights WHERE idright IN (&list) AND idimport IS NOT NULL"));
    query.setMacro(QStringLiteral("list"), list);
    query.open();
    const qint64 imported = query.field(QStringLiteral("cnt")).asInt64();
    query.close();
    // An extra question, asked when at least one selected line came from an import. The general
    // question below is still put afterwards, so such a deletion needs two confirmations.
    if (imported != 0
        && Dialogs::confirm(frText("Warn_ImportedLines",
                                   "Certaines lignes de droit proviennent d'un import, vous ne devriez pas les "
                                   "supprimer car les montants associés à ces imports seront incohérents. ")
                                + QStringLiteral("\r\n") + frText("Ask_DeleteAnyway", "Supprimer malgré tout ?"),
                            Dialogs::Buttons::YesCancel, frText("Caption_Warning", "ATTENTION"),
                            Dialogs::Icon::Warning, parent)
               != Dialogs::Answer::Yes)
        return false;
    if (Dialogs::confirm(frText("Ask_DeleteRights", "Voulez-vous supprimer ces droits ?"), Dialogs::Buttons::YesCancel,
                         frText("Caption_DeleteRights", "Supprimer des droits"), Dialogs::Icon::Question, parent)
        != Dialogs::Answer::Yes)
        return false;
    // Covers the deletion alone. An error in the counting query above is not caught here and goes
    // to the caller.
    try {
        kest::db::DbTransaction tx(*query.connection());
        query.setSql(QStringLiteral("DELETE FROM rights WHERE idright IN (&list) "));
        query.setMacro(QStringLiteral("list"), list);
        query.execSql();
        tx.commit();
        return true;
    } catch (const kest::db::DbError &e) {
        Dialogs::error(Fmt(frText("Err_Error", "Erreur : %s"), kest::core::ErrorText(e)), parent);
    }
    return false;
}

// An unreadable selection changes nothing. Each id is updated by its own statement, and an
// exception ends the loop with earlier ids already handled, which is why TagClick reads the list
// again on failure too.
void SetRightsLinesTag(PgQuery &query, const QString &selection, int idtag)
{
    const std::optional<QList<qint64>> ids = ParseIdList(selection);
    if (!ids)
        return;
    for (const qint64 id : *ids) {
        // -1 is the value carried by the "remove tag" menu entry; it is stored as NULL, not as a
        // number.
        if (idtag == -1) {
            query.setSql(QStringLiteral("UPDATE rights SET idtag=NULL WHERE idright=:idright"));
        } else {
            query.setSql(QStringLiteral("UPDATE rights SET idtag=:idtag WHERE idright=:idright"));
            query.bind(QStringLiteral("idtag"), idtag);
        }
        query.bind(QStringLiteral("idright"), id);
        query.execSql();
    }
}

// Rebuilds the menu from the tags of type R. The tag id travels as the action's data, where the
// trigger handler picks it up.
void FillRightsTagsMenu(QMenu *menu, PgQuery &query)
{
    menu->clear();
    query.setSql(QStringLiteral("SELECT idtag,name FROM tags WHERE objecttype='R' "));
    query.open();
    for (query.first(); !query.eof(); query.next()) {
        QString caption = query.field(QStringLiteral("name")).asString();
        // Qt menus read a single ampersand as a shortcut marker, so A&B has to be given as A&&B to
        // appear unchanged.
        QAction *item = menu->addAction(caption.replace(QLatin1Char('&'), QStringLiteral("&&")));
        item->setData(query.field(QStringLiteral("idtag")).asInteger());
    }
    query.close();
    menu->addSeparator();
    QAction *remove = menu->addAction(ft(QStringLiteral("bRemoveTag"), QStringLiteral("Caption"), "Supprimer le tag"));
    // Matches the special value that SetRightsLinesTag turns into NULL.
    remove->setData(-1);
}

TfrmFicheOeuvreDroits::TfrmFicheOeuvreDroits(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(kFrameName);
    // Prefers the connection of the list views and falls back on the data module's, which is
    // itself tested because it may not exist.
    kest::db::PgConnection *cnx = kest::listviews::DefaultConnection;
    if (!cnx && kest::core::DM)
        cnx = kest::core::DM->PgConnection1;
    // Used in turn for templates, tags, deletions and moves. Setting new SQL replaces the former
    // statement, so loops over it must end before a method that uses it is called.
    q2 = new PgQuery(cnx);

    // The group "Droits": its caption with the popup's button, the import filter,
    // then the list.
    lgDroits = new QLabel;
    lgDroits->setObjectName(QStringLiteral("lgDroits"));
    lgDroitsButton0 = new QToolButton;
    lgDroitsButton0->setObjectName(QStringLiteral("lgDroitsButton0"));
    lgDroitsButton0->setArrowType(Qt::DownArrow);
    // Kept as a local variable; plsController1LanguageChanged finds it again by its object name,
    // so that name must stay the same in both places.
    auto *lIdImport = new QLabel;
    lIdImport->setObjectName(QStringLiteral("lIdImport"));
    EIdImport = new QLineEdit;
    EIdImport->setObjectName(QStringLiteral("EIdImport"));
    EIdImport->setMaximumWidth(120);
    bRefresh = new QPushButton;
    bRefresh->setObjectName(QStringLiteral("bRefresh"));
    bRefresh->setIcon(kest::ui::sharedImage(5));
    connect(bRefresh, &QPushButton::clicked, this, [this] { bRefreshClick(); });
    // Pressing Enter in the import field applies the filter just as the button does.
    connect(EIdImport, &QLineEdit::returnPressed, this, [this] { bRefreshClick(); });
    auto *header = new QHBoxLayout;
    header->addWidget(lgDroits);
    header->addWidget(lgDroitsButton0);
    header->addSpacing(16);
    header->addWidget(lIdImport);
    header->addWidget(EIdImport);
    header->addWidget(bRefresh);
    header->addStretch(1);

    frmSmartList1 = new TfrmSmartList;
    frmSmartList1->setObjectName(QStringLiteral("frmSmartList1"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(header);
    layout->addWidget(frmSmartList1, 1);

    pm1 = new QMenu(this);
    pm1->setObjectName(QStringLiteral("pm1"));
    mTags = pm1->addMenu(QString());
    mTags->setObjectName(QStringLiteral("mTags"));
    mTemplates = pm1->addMenu(QString());
    mTemplates->setObjectName(QStringLiteral("mTemplates"));
    aEditListTemplates = new QAction(this);
    aEditListTemplates->setObjectName(QStringLiteral("aEditListTemplates"));
    connect(aEditListTemplates, &QAction::triggered, this, [this] { aEditListTemplatesExecute(); });
    // Connected to the menu and not to its items, so FillPopup can replace the items without
    // connecting anything again. The edit action has its own handler and is left out here.
    connect(mTemplates, &QMenu::triggered, this, [this](QAction *item) {
        if (item != aEditListTemplates && item->data().isValid())
            TemplateClick(item->data().toString());
    });
    connect(mTags, &QMenu::triggered, this, [this](QAction *item) {
        if (item->data().isValid())
            TagClick(item->data().toInt());
    });

    // Needs the widgets, menus and list created above, since it sets the text of each of them.
    plsController1LanguageChanged();
    kest::l10n::registerRetranslate(this, [this] { plsController1LanguageChanged(); });
}

TfrmFicheOeuvreDroits::~TfrmFicheOeuvreDroits()
{
    // The list holds callbacks into this frame, some of which use q2, so it is destroyed before
    // the query.
    delete frmSmartList1;
    frmSmartList1 = nullptr;
    delete q2;
}

void TfrmFicheOeuvreDroits::plsController1LanguageChanged()
{
    lgDroits->setText(QStringLiteral("<b>%1</b>").arg(ft(QStringLiteral("lgDroits"), QStringLiteral("Caption"), "Droits")));
    lgDroitsButton0->setToolTip(ft(QStringLiteral("lgDroitsButton0"), QStringLiteral("Hint"), "Menu"));
    if (auto *l = findChild<QLabel *>(QStringLiteral("lIdImport")))
        l->setText(ft(QStringLiteral("EIdImport"), QStringLiteral("Caption"), "N° import"));
    bRefresh->setText(ft(QStringLiteral("bRefresh"), QStringLiteral("Caption"), "Refresh"));
    mTags->setTitle(ft(QStringLiteral("mTags"), QStringLiteral("Caption"), "Associer le tag..."));
    mTemplates->setTitle(ft(QStringLiteral("mTemplates"), QStringLiteral("Caption"), "List templates"));
    aEditListTemplates->setText(ft(QStringLiteral("aEditListTemplates"), QStringLiteral("Caption"), "Edit list templates"));
    frmSmartList1->plsController1LanguageChanged();
}

// ---------------------------------------------------------------- frame protocol

void TfrmFicheOeuvreDroits::SetUniqueId(int id)
{
    // Stores the id only; the list keeps its rows until it is next refreshed, when AddFilter reads
    // this value.
    idoeu = id;
}

// Can be called again for another work. The events are connected the first time only, since a
// second connection would run the handlers twice; the list is rebuilt at each call.
void TfrmFicheOeuvreDroits::Instanciate()
{
    TagColors.clear();
    if (!m_instanciated) {
        m_instanciated = true;
        connect(lgDroitsButton0, &QToolButton::clicked, this, [this] { lgDroitsButton0Click(); });
        kest::ui::DataGrid *view = frmSmartList1->vList;
        view->setFooterVisible(true);
        view->setColumnAutoWidth(false);
        // A right-click on a data cell shows the tab's menu; the header and footer
        // keep the frame's own menus.
        connect(view, &kest::ui::DataGrid::cellContextMenuRequested, this,
                [this](int, const QString &, const QPoint &pos) {
                    // The menu opens only if it could be filled; otherwise it would offer entries
                    // from an earlier filling.
                    if (detail::guarded([this] { FillPopup(); }))
                        pm1->popup(pos);
                });
        view->setKeyDropFilter([](const QString &field) { return AcceptsDrop(field); });
        // The result tells the grid whether the rows were moved. It starts as false and stays so
        // if DropLines throws, because the guard swallows the exception.
        view->setKeyDropHandler([this](const kest::ui::DataGrid::KeyDrop &drop, int) {
            bool moved = false;
            detail::guarded([&] { moved = DropLines(drop.keys); });
            return moved;
        });
        view->setCellStyle([this](const QAbstractItemModel *, int sourceRow, const QString &field) {
            return ContentStyle(sourceRow, field);
        });
        kest::core::StyleSmartListFrame(frmSmartList1);
    }
    RefreshList();
}

// ---------------------------------------------------------------- the list

void TfrmFicheOeuvreDroits::LoadTagColors()
{
    LoadRightsTagStyles(*q2, TagColors, srTags);
}

int TfrmFicheOeuvreDroits::TemplateId(const QString &name)
{
    // Returns 0 when no rights template has this name, which covers a Template that is still empty
    // as well as one renamed or deleted meanwhile.
    q2->setSql(QStringLiteral("SELECT idlisttemplate FROM listtemplates WHERE name=:templatename AND maintable='rights' "));
    q2->bind(QStringLiteral("templatename"), name);
    q2->open();
    const int id = q2->recordCount() > 0 ? q2->field(0).asInteger() : 0;
    q2->close();
    return id;
}

// Called back while the list's query is being built. The work condition is always added, so the
// list cannot show rights of other works; values go in as parameters.
void TfrmFicheOeuvreDroits::AddFilter(TfrmSmartList *Sender)
{
    Sender->AddWhere(QStringLiteral("r.idoeu = :idoeu"));
    Sender->AddParam(QStringLiteral("idoeu"), idoeu);
    // Qualified: a template showing the import's file joins imports, which has an
    // idimport of its own.
    const int idimport = kest::StrToIntOrZero(EIdImport->text().trimmed());
    // Zero stands for an empty or unusable entry and negative numbers are ignored too, so the list
    // then shows all the imports.
    if (idimport > 0) {
        Sender->AddWhere(QStringLiteral("r.idimport=:idimport"));
        Sender->AddParam(QStringLiteral("idimport"), idimport);
    }
}

// Chooses a template in three steps: the remembered name, then a rights template found in the
// table, then a default one from ResolveListTemplate. Template is updated along the way, so the
// popup ticks the one really shown. Errors are displayed here and reported as false.
bool TfrmFicheOeuvreDroits::RefreshList()
{
    try {
        // Loaded before the list is built so that ContentStyle finds current colours as soon as
        // cells are painted.
        LoadTagColors();
        int id = TemplateId(Template);
        if (!id) {
            // Has no ORDER BY, so which template comes first is up to the server.
            q2->setSql(QStringLiteral("SELECT idlisttemplate,name FROM listtemplates WHERE maintable='rights' "));
            q2->open();
            if (q2->recordCount() > 0) {
                id = q2->field(QStringLiteral("idlisttemplate")).asInteger();
                Template = q2->field(QStringLiteral("name")).asString();
            }
            q2->close();
        }
        if (!id) {
            // A database without any rights template gets the one the rights list makes.
            const kest::listviews::ResolvedListTemplate t = kest::listviews::ResolveListTemplate(
                *q2, QStringLiteral("default"), QStringLiteral("rights"), QStringLiteral("rights"),
                kest::listviews::RightsDefaultTemplateFields());
            id = t.id;
            Template = t.name;
        }
        // Passes the rights-specific callbacks together with two of this frame: AddFilter to limit
        // the rows and NavButtonClick for the navigator buttons.
        const bool built = frmSmartList1->SetupList(
            id, kest::listviews::BuildRightsTable(), QStringLiteral("r"),
            kest::core::RegistryPrefix + QStringLiteral("\\ListRights"),
            &kest::listviews::TSmartListHelper_Rights::AddFieldCallback,
            [this](TfrmSmartList *s) { AddFilter(s); },
            [this](TfrmSmartList *, int button, bool &done) { NavButtonClick(button, done); },
            &kest::listviews::TSmartListHelper_Rights::SetupColumnCallback, {},
            kest::listviews::RightsResourcePrefix(), {}, false);
        if (built) {
            frmSmartList1->vList->setFooterVisible(true);
            // The line's tag drives the colours, as the highlight column does in other lists.
            if (frmSmartList1->qList->fieldIndex(QStringLiteral("idrighttag")) >= 0)
                frmSmartList1->vList->setColumnVisible(QStringLiteral("idrighttag"), false);
        }
        return built;
    } catch (const std::exception &e) {
        detail::showError(e);
    }
    return false;
}

void TfrmFicheOeuvreDroits::bRefreshClick()
{
    RefreshList();
}

// ---------------------------------------------------------------- navigator

void TfrmFicheOeuvreDroits::NavButtonClick(int button, bool &ADone)
{
    using B = kest::ui::GridNavigator;
    // Errors from opening, inserting or deleting are stopped here, so the button still ends up
    // marked as handled below.
    detail::guarded([&] {
        if (button == B::Insert)
            InsertLine();
        else if (button == B::Delete)
            DeleteSelectedLines();
        else if (button == B::Edit)
            EditFocusedLine();
        else if (button == B::Refresh)
            RefreshList();
    });
    // The frame adds nothing of its own to any button.
    ADone = true;
}

// Opens a record window on no existing line (-1) and starts a new record in it, already tied to
// this work. Nothing is posted here; saving is left to that window.
TFFicheDroit *TfrmFicheOeuvreDroits::InsertLine()
{
    TFFicheDroit *w = TFFicheDroit::Create(nullptr, -1);
    w->qRights->append();
    w->qRights->setValue(QStringLiteral("idoeu"), idoeu);
    return w;
}

TFFicheDroit *TfrmFicheOeuvreDroits::EditFocusedLine()
{
    if (!frmSmartList1->qList->isActive())
        return nullptr;
    const std::optional<int> id = frmSmartList1->GetSelectedPrimaryKey();
    // Without a focused line there is no key, and null is returned instead of a window.
    if (!id)
        return nullptr;
    return TFFicheDroit::Create(nullptr, *id);
}

bool TfrmFicheOeuvreDroits::DeleteSelectedLines()
{
    if (!frmSmartList1->qList->isActive())
        return false;
    const bool deleted = DeleteRightsLines(*q2, frmSmartList1->GetSelectionAsString(), this);
    // The deleted lines leave the list: opening one of them would fail.
    if (deleted)
        RefreshList();
    return deleted;
}

// ---------------------------------------------------------------- popup

void TfrmFicheOeuvreDroits::FillPopup()
{
    // Removes the edit action from the menu without destroying it: QMenu::clear deletes only the
    // actions the menu owns, and this one belongs to the frame. It is added back further down.
    mTemplates->clear();
    q2->setSql(QStringLiteral("SELECT idlisttemplate,name FROM listtemplates WHERE maintable='rights' "));
    q2->open();
    for (q2->first(); !q2->eof(); q2->next()) {
        const QString name = q2->field(QStringLiteral("name")).asString();
        QString caption = name;
        QAction *item = mTemplates->addAction(caption.replace(QLatin1Char('&'), QStringLiteral("&&")));
        // The name travels as data: the caption doubles its ampersands.
        item->setData(name);
        item->setProperty("idlisttemplate", q2->field(QStringLiteral("idlisttemplate")).asInteger());
        item->setCheckable(true);
        // Ticks the template in use, which RefreshList may have changed from the one the user last
        // chose.
        item->setChecked(name == Template);
    }
    q2->close();
    mTemplates->addSeparator();
    mTemplates->addAction(aEditListTemplates);

    // Uses the same query as the loop above, so it has to come after the close.
    FillRightsTagsMenu(mTags, *q2);
}

void TfrmFicheOeuvreDroits::lgDroitsButton0Click()
{
    // When filling fails the error has been dealt with by the guard and no menu is shown.
    if (!detail::guarded([this] { FillPopup(); }))
        return;
    pm1->popup(QCursor::pos());
}

void TfrmFicheOeuvreDroits::TemplateClick(const QString &name)
{
    // The name is not checked here; if the template has gone in the meantime, RefreshList falls
    // back on another.
    Template = name;
    RefreshList();
}

void TfrmFicheOeuvreDroits::TagClick(int idtag)
{
    detail::guarded([&] {
        // An empty selection ends the method early and spares a useless rebuild of the list.
        if (!frmSmartList1->qList->isActive() || frmSmartList1->GetSelectionAsString().isEmpty())
            return;
        try {
            SetRightsLinesTag(*q2, frmSmartList1->GetSelectionAsString(), idtag);
        } catch (...) {
            // Some lines may already carry the new tag, so the list is read again before the error
            // goes on to the guard. RefreshList handles its own exceptions, so the bare throw
            // still passes on the original one.
            RefreshList();
            throw;
        }
        RefreshList();
    });
}

void TfrmFicheOeuvreDroits::aEditListTemplatesExecute()
{
    detail::guarded([this] {
        // The editor opens on a given template, so the name is first turned into its id; 0 means
        // that it no longer exists.
        const int id = TemplateId(Template);
        if (!id) {
            Dialogs::message(Fmt(frText("Err_TemplateNotFound", "Template %s not found"), Template));
            return;
        }
        auto *editor = new kest::listviews::TFListTemplatesEditor(
            this, q2->connection(), QStringLiteral("rights"), [] { return frText("Str_TemplatesListName", "Droits"); },
            QStringLiteral("rights"),
            QStringLiteral("dbrights"), &kest::listviews::BuildRightsTable, id, true);
        kest::core::ShowMdiChild(editor);
    });
}

// ---------------------------------------------------------------- styles

std::optional<kest::ui::CellStyle> TfrmFicheOeuvreDroits::ContentStyle(int sourceRow, const QString &field) const
{
    // The tag's colour wins over the styles of the list itself, which apply when the line has no
    // coloured tag.
    if (std::optional<kest::ui::CellStyle> style = RightsTagStyle(frmSmartList1, TagColors, srTags, sourceRow))
        return style;
    return frmSmartList1->vListStylesGetContentStyle(sourceRow, field);
}

// ---------------------------------------------------------------- drag and drop

bool TfrmFicheOeuvreDroits::AcceptsDrop(const QString &keyField)
{
    // Accepts rows dragged from a grid keyed by idright, in upper or lower case, so lines of other
    // kinds are turned away before DropLines sees them.
    return keyField.compare(QLatin1String("idright"), Qt::CaseInsensitive) == 0;
}

// Moves the dropped rights to this frame's work. A single key that is not a number cancels the
// whole drop before the question is asked.
bool TfrmFicheOeuvreDroits::DropLines(const QVariantList &idrights)
{
    QList<qint64> ids;
    for (const QVariant &v : idrights) {
        bool ok = false;
        const qint64 id = v.toLongLong(&ok);
        if (!ok)
            return false;
        ids << id;
    }
    if (ids.isEmpty())
        return false;
    if (Dialogs::confirm(frText("Ask_MoveRights", "Voulez-vous vraiment déplacer ces droits vers une autre œuvre ?"),
                         Dialogs::Buttons::YesCancel, {}, Dialogs::Icon::Warning, this)
        != Dialogs::Answer::Yes)
        return false;
    bool moved = false;
    {
        // The block limits the wait cursor to the update and the handling of its error; it ends
        // before the list is refreshed.
        kest::ui::WaitCursor wait;
        try {
            q2->setSql(QStringLiteral("UPDATE rights SET idoeu=:idoeu WHERE idright=ANY(:idrights::INT[])"));
            q2->bind(QStringLiteral("idoeu"), idoeu);
            // Sends the ids as one PostgreSQL array literal, {12,15} for example, bound as text
            // and cast to INT[] in the statement. A single UPDATE thus moves all the lines or
            // none.
            q2->bind(QStringLiteral("idrights"), QLatin1Char('{') + joinIds(ids) + QLatin1Char('}'),
                     kest::db::pgtype::Text);
            q2->execSql();
            moved = true;
        } catch (const kest::db::DbError &e) {
            Dialogs::error(kest::core::ErrorText(e), this);
        }
    }
    // Runs after a failure as well, and rereads the rows with the present template and filter
    // instead of building the list anew.
    if (frmSmartList1->qList->isActive())
        frmSmartList1->qList->refresh();
    return moved;
}

} // namespace kest::records
