/*
 * Runs a list window for rights lines, with search rows above and the list frame below. The
 * constructor builds rows, menus and callbacks but runs no search. bSearchClick resolves the
 * template named in Template and has the frame build the list, which calls back BuildRightsSearch
 * for the conditions; refresh, a completed deletion, tagging and a template choice end in that
 * same search. ContentStyle reads the tag colours it loaded. These steps share the query q2, so
 * each must be done with it before the next begins. Closing stores the active template and the
 * window placement.
 */
#include "listviews/ListRights.h"

#include "core/DataModule.h"
#include "core/GridViewRepo.h"
#include "core/RegistryStorage.h"
#include "core/Utils.h"
#include "core/Utils_Registry.h"
#include "l10n/LanguageManager.h"
#include "listviews/ListTemplatesEditor.h"
#include "listviews/dbRights.h"
#include "listviews/frameSmartList.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/AlertWindow.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/VerticalGrid.h"
#include "platform/ui/WaitCursor.h"
#include "records/FicheDroits.h"
#include "records/frameFicheOeuvreDroits.h"

#include <QAction>
#include <QCloseEvent>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

namespace kest::listviews {

using kest::db::PgQuery;
using kest::ui::Dialogs;
using kest::ui::VerticalGrid;

namespace {

const QString kFormName = QStringLiteral("FRights");
// One path holds both the active template name and the window placement; the constructor, FormShow
// and FormClose must agree on it, or the saved state is not found again.
const QString kStoragePath = QStringLiteral("ListRights\\");
const QString kFieldsCategory = QStringLiteral("cRightsFields");
const QString kSacemCategory = QStringLiteral("cSACEM");
/// Field rows are named after their field behind this prefix, apart from the search rows.
const QString kFieldRowPrefix = QStringLiteral("F_");

// The French text is decoded as UTF-8 because captions such as "N° import" and "Période" hold
// characters outside ASCII; name is part of a key and stays plain.
QString lrText(const char *name, const char *french)
{
    return LangText(QStringLiteral("@ListRights.") + QLatin1String(name), QString::fromUtf8(french));
}

QString ft(const char *component, const char *french, const char *property = "Caption")
{
    return FormText(kFormName, QString::fromLatin1(component), QString::fromLatin1(property),
                    QString::fromUtf8(french));
}

// The central module's connection comes first; without the module, or while it has no connection,
// the default one is used.
kest::db::PgConnection *connection()
{
    if (kest::core::DM && kest::core::DM->PgConnection1)
        return kest::core::DM->PgConnection1;
    return DefaultConnection;
}

// Describes one fixed search row. name is at once the row's key in vgSearch, the key of its
// translated caption and the name BuildRightsSearch reads, so a rename must be made in each of
// these places.
struct SearchRow {
    const char *name;
    const char *caption;
    // Becomes row tag 1, which the simple and advanced search links test to hide or show the row.
    bool advanced;
};

// The search rows in display order.
const SearchRow kSearchRows[] = {
    {"EIdImport", "N° import", false},
    {"EGroupe", "Groupe", false},
    {"EPeriode", "Période", true},
    {"ECondition1", "Condition", true},
    {"EFamille", "Famille", true},
    {"ESACEMCodeFilm", "SACEM.CodeFilm", true},
    {"ETitle", "Titre commence par", true},
    {"EWorkCode", "Code commence par", true},
    {"EThirdParty", "Tiers", true},
};

// The columns of the template made for a database that has none: the line's own
// columns that need no join, so that the first list is fast.
const QStringList &defaultTemplateFields()
{
    static const QStringList fields = {
        QStringLiteral("idright"),           QStringLiteral("idimport"),     QStringLiteral("date_paid"),
        QStringLiteral("title"),             QStringLiteral("typeofrights_text"), QStringLiteral("country_text"),
        QStringLiteral("amountpaid"),        QStringLiteral("currency")};
    return fields;
}

// key names the column whose value the row holds and BuildRightsSearch binds, such as idgroupe;
// display names the column the user sees.
kest::ui::LookupList lookup(QAbstractItemModel *model, const char *key, const char *display,
                            const QStringList &listFields = {}, int rows = 0)
{
    kest::ui::LookupList l = kest::ui::LookupList::fromModel(model, QLatin1String(key), QLatin1String(display),
                                                             listFields);
    l.dropDownRows = rows;
    return l;
}

/// Opens a shared list of the central module that the start has not opened (tests, tools).
void ensureOpen(PgQuery *query)
{
    if (query && !query->isActive())
        query->open();
}

} // namespace

const QStringList &RightsDefaultTemplateFields()
{
    return defaultTemplateFields();
}

// The steps depend on each other: the frame must exist before its view is wired, and the search
// rows before LSimpleSearchClick hides the advanced ones. Captions come last, because retranslate
// touches the rows, links and menus made before it.
TFRights::TFRights(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(kFormName);
    setAttribute(Qt::WA_DeleteOnClose);
    q2 = new PgQuery(connection());

    const TListSearchGroup search = BuildListSearchGroup(
        QStringLiteral("lgSearch"), [this] { bSearchClick(); }, [this] { lAdvancedSearchClick(); },
        [this] { LSimpleSearchClick(); });
    vgSearch = search.vgSearch;
    bSearch = search.bSearch;
    lAdvancedSearch = search.lAdvancedSearch;
    LSimpleSearch = search.LSimpleSearch;

    frmSmartList1 = new TfrmSmartList;
    frmSmartList1->setObjectName(QStringLiteral("frmSmartList1"));
    // The window's own search rows stand in place of the frame's search panel.
    frmSmartList1->SetSearchPanelVisible(false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(search.group);
    layout->addWidget(frmSmartList1, 1);

    aEditListTemplates = new QAction(this);
    aEditListTemplates->setObjectName(QStringLiteral("aEditListTemplates"));
    connect(aEditListTemplates, &QAction::triggered, this, [this] { aEditListTemplatesExecute(); });
    pmContext = new QMenu(this);
    pmContext->setObjectName(QStringLiteral("pmContext"));
    mTags = pmContext->addMenu(QString());
    mTags->setObjectName(QStringLiteral("mTags"));
    mTemplates = pmContext->addMenu(QString());
    mTemplates->setObjectName(QStringLiteral("mTemplates"));
    // The edit entry has its own handler; without this test its caption would be taken for a
    // template name.
    connect(mTemplates, &QMenu::triggered, this, [this](QAction *item) {
        if (item != aEditListTemplates)
            TemplateClick(item);
    });
    // Entries without data are ignored, because toInt would turn the missing value into 0 and the
    // selection would be tagged with that.
    connect(mTags, &QMenu::triggered, this, [this](QAction *item) {
        if (item->data().isValid())
            TagClick(item->data().toInt());
    });

    TagColors.clear();
    // The returned position counts among the added buttons; NavButtonClick adds
    // GridNavigator::FirstCustom to it to recognise the click.
    NavBtn_Duplicate = frmSmartList1->AddNavButton([] { return lrText("hint_cloneright", "Dupliquer ce droit"); }, 46);
    kest::core::StyleSmartListFrame(frmSmartList1);
    kest::ui::DataGrid *view = frmSmartList1->vList;
    view->setColumnAutoWidth(false);
    frmSmartList1->SetCBNavButtons([this](TfrmSmartList *, int button, bool &done) { NavButtonClick(button, done); });
    view->setCellStyle([this](const QAbstractItemModel *, int sourceRow, const QString &field) {
        return ContentStyle(sourceRow, field);
    });
    // A right-click on a data cell is the window's; headers and footers keep the
    // frame's own menus.
    connect(view, &kest::ui::DataGrid::cellContextMenuRequested, this,
            [this](int gridRow, const QString &, const QPoint &pos) { vListMouseDown(gridRow, pos); });
    // A category folded or unfolded changes the rows on screen: fit once it is done.
    for (auto signal : {&QTreeView::expanded, &QTreeView::collapsed})
        connect(vgSearch, signal, this, [this] { FitSearchPanel(); }, Qt::QueuedConnection);

    BuildSearchRows();
    // Starts in simple mode: the rows tagged 1 are hidden and the link to the advanced search is
    // the one left showing.
    LSimpleSearchClick();
    Template = QStringLiteral("default");
    if (kest::core::DM && kest::core::DM->ARS)
        Template = kest::core::DM->ARS->ReadString(kStoragePath, QStringLiteral("ActiveTemplate"),
                                                   QStringLiteral("default"));
    // An entry stored as an empty name is replaced too, so Template is not empty after
    // construction.
    if (Template.isEmpty())
        Template = QStringLiteral("default");

    retranslate();
    kest::l10n::registerRetranslate(this, [this] { retranslate(); });
}

TFRights::~TFRights()
{
    // The layout made the frame a child of this window, so the base destructor would delete it
    // anyway, but after TagColors and srTags are gone. Its callbacks read both, so it must go
    // first.
    delete frmSmartList1;
    frmSmartList1 = nullptr;
    delete q2;
}

// Fills vgSearch, once, from the constructor: first the fixed rows of kSearchRows with their
// drop-down lists, then one row for each field of the rights table. The tags set here drive the
// switch between simple and advanced search.
void TFRights::BuildSearchRows()
{
    kest::core::TDM *dm = kest::core::DM;
    if (dm) {
        // A list that fails to open is reported and the rows are still built; the lists after it
        // in this block are then not opened here.
        try {
            if (!dm->qListeGroupesOeuvres->isActive())
                dm->RefreshViewListeGroupesOeuvres();
            // The families follow the language: the start opens them with their name column.
            for (PgQuery *q : {dm->qPeriodes, dm->qDynConditionsRights, dm->qThirdParty})
                ensureOpen(q);
        } catch (const std::exception &e) {
            kest::core::ShowErrorBox(e, this);
        }
    }
    vgSearch->beginUpdate();
    for (const SearchRow &r : kSearchRows) {
        VerticalGrid::Row row;
        row.name = QString::fromLatin1(r.name);
        row.caption = lrText(r.name, r.caption);
        // Text is the starting kind. It stays for rows that get no lookup, and for the whole set
        // when there is no central module to supply the lists.
        row.edit.kind = kest::ui::EditorKind::Text;
        row.tag = r.advanced ? 1 : 0;
        if (dm) {
            if (row.name == u"EGroupe") {
                // The groups as the shared groups view shows them.
                QStringList fields;
                QStringList captions;
                // Captions are gathered beside their fields, so both lists keep the same length
                // and order and each caption stands over its own column.
                for (const kest::ui::ColumnDef &c : dm->GridViewRepo->ViewListeGroupesOeuvres.columns)
                    if (c.visible) {
                        fields << c.field;
                        captions << c.caption;
                    }
                row.edit.lookup = lookup(dm->dsListeGroupesOeuvres, "idgroupe", "nom", fields, 20);
                row.edit.lookup.listCaptions = captions;
                row.edit.lookup.containsSearch = true;
            } else if (row.name == u"EPeriode") {
                row.edit.lookup = lookup(dm->dsPeriodes, "idperiode", "title",
                                         {QStringLiteral("title"), QStringLiteral("dates")});
                row.edit.lookup.listCaptions = {QString(), QString()};
            } else if (row.name == u"ECondition1") {
                row.edit.lookup = lookup(dm->dsDynConditionsRights, "iddyncondition", "name");
            } else if (row.name == u"EFamille") {
                row.edit.lookup = lookup(dm->dsFamiliesOfRights, "idfamilyofrights", "name", {}, 30);
            } else if (row.name == u"EThirdParty") {
                row.edit.lookup = lookup(dm->dsThirdParty, "idthirdparty", "nom");
            }
            // The kind changes when a branch above has set a list; EIdImport, ESACEMCodeFilm,
            // ETitle and EWorkCode have none and stay text boxes.
            if (row.edit.lookup.isSet())
                row.edit.kind = kest::ui::EditorKind::Lookup;
        }
        vgSearch->addRow(row);
    }

    // One row per field of the catalogue; the society's own fields in a folded
    // category after the others. Nothing reads them yet.
    vgSearch->addCategory(kFieldsCategory, QString());
    vgSearch->setRowTag(kFieldsCategory, 1);
    const std::unique_ptr<TSLTable> table = BuildRightsTable();
    // Holds pointers into table, which must therefore outlive the second loop. These fields wait
    // here so that their rows can go under a category added after the other fields.
    QList<const TSLField *> sacem;
    for (int i = 0; i < table->Count(); ++i) {
        const TSLField *f = table->GetField(i);
        if (f->fieldname.startsWith(QLatin1String("sacem_"))) {
            sacem << f;
            continue;
        }
        VerticalGrid::Row row;
        row.name = kFieldRowPrefix + f->fieldname;
        row.caption = FieldDisplayName(*f, RightsResourcePrefix());
        row.edit.kind = kest::ui::EditorKind::Text;
        row.tag = 1;
        vgSearch->addRow(row, kFieldsCategory);
    }
    // Nested in the fields category, which must already exist. This caption is a fixed name, so
    // retranslate leaves it alone.
    vgSearch->addCategory(kSacemCategory, QStringLiteral("SACEM"), kFieldsCategory);
    vgSearch->setRowTag(kSacemCategory, 1);
    for (const TSLField *f : sacem) {
        VerticalGrid::Row row;
        row.name = kFieldRowPrefix + f->fieldname;
        row.caption = f->fieldname;
        row.edit.kind = kest::ui::EditorKind::Text;
        row.tag = 1;
        vgSearch->addRow(row, kSacemCategory);
    }
    vgSearch->setCategoryExpanded(kSacemCategory, false);
    vgSearch->endUpdate();
}

// Sets the texts that depend on the language. It runs at the end of construction and again after a
// language change, so it must choose captions the way BuildSearchRows does, or a row would change
// its wording after the switch.
void TFRights::retranslate()
{
    setWindowTitle(ft("FRights", "Rights"));
    bSearch->setText(ft("bSearch", "Rechercher"));
    // QLabel shows the anchor as a link; the translated text goes inside it.
    lAdvancedSearch->setText(QStringLiteral("<a href=\"#\">%1</a>").arg(ft("lAdvancedSearch", "Advanced search")));
    LSimpleSearch->setText(QStringLiteral("<a href=\"#\">%1</a>").arg(ft("LSimpleSearch", "Simple search")));
    mTags->setTitle(ft("mTags", "Associer le tag..."));
    mTemplates->setTitle(ft("mTemplates", "List templates"));
    aEditListTemplates->setText(ft("aEditListTemplates", "Edit list templates"));
    for (const SearchRow &r : kSearchRows)
        vgSearch->setRowCaption(QString::fromLatin1(r.name), lrText(r.name, r.caption));
    vgSearch->setRowCaption(kFieldsCategory, ft("cRightsFields", "Champs de la table des droits"));
    const std::unique_ptr<TSLTable> table = BuildRightsTable();
    for (int i = 0; i < table->Count(); ++i)
        if (const TSLField *f = table->GetField(i); !f->fieldname.startsWith(QLatin1String("sacem_")))
            vgSearch->setRowCaption(kFieldRowPrefix + f->fieldname, FieldDisplayName(*f, RightsResourcePrefix()));
    // Measured after the captions are set, since a new language changes their width. A hint of 140
    // gives 170, one of 220 gives 220.
    vgSearch->setRowHeaderWidth(qMax(170, vgSearch->captionWidthHint()));
    frmSmartList1->plsController1LanguageChanged();
}

// ---------------------------------------------------------------- showing and closing

QWidget *TFRights::placeWidget() const
{
    // Inside an MDI area the sub-window carries position and size, so that is the widget to save
    // and restore; elsewhere it is this window. The cast drops const because the restore has to
    // move the widget.
    QWidget *p = parentWidget();
    return p && qobject_cast<QMdiSubWindow *>(p) ? p : const_cast<TFRights *>(this);
}

void TFRights::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Qt sends a show event each time the window is shown again. The stored placement must be
    // restored once, or a second restore would undo what the user has moved since.
    if (!m_shownOnce) {
        m_shownOnce = true;
        FormShow();
    }
}

void TFRights::closeEvent(QCloseEvent *event)
{
    // Runs before the base handler, while the window still has the geometry to be stored.
    FormClose();
    QWidget::closeEvent(event);
}

void TFRights::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The height limit is a share of the window's height, so each resize must work it out again.
    FitSearchPanel();
}

void TFRights::FormShow()
{
    if (kest::core::DM && kest::core::DM->ARS)
        kest::core::DM->ARS->RestorePlacement(*placeWidget(), kStoragePath);
    FitSearchPanel();
}

void TFRights::FormClose()
{
    // The flag lets the first close store the state and makes a repeated one do nothing.
    if (m_closed)
        return;
    m_closed = true;
    if (!kest::core::DM || !kest::core::DM->ARS)
        return;
    kest::core::DM->ARS->WriteString(kStoragePath, QStringLiteral("ActiveTemplate"), Template);
    // A window closed without having been shown has no placement of the user's choosing, and
    // saving it would overwrite the stored one.
    if (m_shownOnce)
        kest::core::DM->ARS->SavePlacement(*placeWidget(), kStoragePath);
}

// ---------------------------------------------------------------- simple and advanced search

bool TFRights::IsAdvancedSearch() const
{
    // One advanced row answers for the rest: the two link handlers switch the rows tagged 1
    // together, so EPeriode is visible exactly in advanced mode.
    return vgSearch->isRowVisible(QStringLiteral("EPeriode"));
}

// Shows the rows tagged 1 and swaps the links. The height is fitted after the rows have changed,
// since SearchRowsHeight counts those displayed at that moment.
void TFRights::lAdvancedSearchClick()
{
    for (const QString &name : vgSearch->rowNames())
        if (vgSearch->row(name).tag == 1)
            vgSearch->setRowVisible(name, true);
    FitSearchPanel();
    lAdvancedSearch->hide();
    LSimpleSearch->show();
}

void TFRights::LSimpleSearchClick()
{
    // Hidden rows keep their values: what was typed there still filters.
    for (const QString &name : vgSearch->rowNames())
        if (vgSearch->row(name).tag == 1)
            vgSearch->setRowVisible(name, false);
    FitSearchPanel();
    lAdvancedSearch->show();
    LSimpleSearch->hide();
}

// Each displayed row adds its height and the line below it. With a line of 1, a frame of 1 and
// three rows of 20, that is 1 + 3 * 21 + 2 = 66.
int TFRights::SearchRowsHeight() const
{
    const int line = vgSearch->horizontalLineWidth();
    int height = line; // the line above the first row
    for (const QString &name : vgSearch->rowNames())
        if (vgSearch->isRowDisplayed(name))
            height += vgSearch->rowHeight(name) + line;
    return height + 2 * vgSearch->frameWidth();
}

// Takes the smaller of the needed height and the limit. In a window 600 high the limit is 400:
// rows needing 66 get 66, rows needing 900 get 400 and no more.
void TFRights::FitSearchPanel()
{
    const int limit = height() * 2 / 3;
    vgSearch->setFixedHeight(qMax(0, qMin(SearchRowsHeight(), limit)));
}

// ---------------------------------------------------------------- search

QString TFRights::Text(const QString &row) const
{
    // A row not filled in may hold an invalid or a null value; both become an empty string, so
    // callers need to test isEmpty alone.
    const QVariant v = vgSearch->value(row);
    if (!v.isValid() || v.isNull())
        return {};
    return v.toString();
}

// Writes each kept item back from its number, not from the typed text. "12, x, -3, 007, 0,,5"
// gives "12,7,0": x and -3 are dropped, 007 becomes 7, and the empty item ends the loop before 5.
// A number too large for int fails toInt and is dropped; so is "00", which is neither above 0 nor
// exactly "0".
QString TFRights::ImportIdList(const QString &text)
{
    QStringList kept;
    for (const QString &item : text.split(QLatin1Char(','))) {
        const QString t = item.trimmed();
        if (t.isEmpty())
            break;
        bool ok = false;
        const int id = t.toInt(&ok);
        if ((ok && id > 0) || t == u"0")
            kept << QString::number(ok ? id : 0);
    }
    return kept.join(QLatin1Char(','));
}

// Called back by the frame while SetupList builds the list. Each filled row adds its condition and
// binds its value as a parameter; the import numbers are the exception, written into the text once
// ImportIdList has reduced them to integers.
void TFRights::BuildRightsSearch(TfrmSmartList *Sender)
{
    // Set by each filled row. If it is still false at the end, the fallback condition applies, so
    // a new search row must set it too, or its results would be limited to lines without an
    // import.
    bool added = false;
    const QString imports = ImportIdList(Text(QStringLiteral("EIdImport")));
    // An empty result covers both an empty row and a text with no usable number, such as "abc";
    // neither adds an import condition.
    if (!imports.isEmpty()) {
        // Validated integers only reach the statement.
        Sender->AddWhere(QStringLiteral("r.idimport in (") + imports + QLatin1Char(')'));
        added = true;
    }
    const auto value = [this](const char *row) { return vgSearch->value(QLatin1String(row)); };
    // An empty string counts as not filled, like a null, so it is not bound to a key column.
    const auto present = [](const QVariant &v) { return v.isValid() && !v.isNull() && !v.toString().isEmpty(); };
    // The filter is an inner join on the link table, so lines whose work is not in the group drop
    // out.
    if (const QVariant v = value("EGroupe"); present(v)) {
        Sender->AddJoin(QStringLiteral("JOIN oegroupes og ON og.idoeu=r.idoeu AND og.idgroupe=:idgroupe"), false);
        Sender->AddParam(QStringLiteral("idgroupe"), v);
        added = true;
    }
    if (const QVariant v = value("EFamille"); present(v)) {
        Sender->AddWhere(QStringLiteral("r.idfamilyofrights=:idfamilyofrights"));
        Sender->AddParam(QStringLiteral("idfamilyofrights"), v);
        added = true;
    }
    // Both bounds are read from the period's own row, and BETWEEN includes them, so a date equal
    // to datemin or datemax is found. :idperiode stands twice in the text and is bound once.
    if (const QVariant v = value("EPeriode"); present(v)) {
        Sender->AddWhere(QStringLiteral("date_paid BETWEEN (SELECT datemin FROM periodes WHERE idperiode=:idperiode) "
                                        "          AND (SELECT datemax FROM periodes WHERE idperiode=:idperiode) "));
        Sender->AddParam(QStringLiteral("idperiode"), v);
        added = true;
    }
    // The matching ids come from a database function joined like a table; joining on r.idright
    // keeps the lines it returns.
    if (const QVariant v = value("ECondition1"); present(v)) {
        Sender->AddJoin(QStringLiteral("JOIN dynamiccondition_byid(:iddyncondition,NULL,NULL,NULL) dc ON dc.id=r.idright"),
                        false);
        Sender->AddParam(QStringLiteral("iddyncondition"), v);
        added = true;
    }
    if (const QVariant v = value("EThirdParty"); present(v)) {
        Sender->AddWhere(QStringLiteral("r.idthirdparty=:idthirdparty"));
        Sender->AddParam(QStringLiteral("idthirdparty"), v);
        added = true;
    }
    // The ~ operator is a case-sensitive regular expression match that may succeed anywhere in the
    // value, so part of a code is enough, and a match in either column keeps the line.
    if (const QString film = Text(QStringLiteral("ESACEMCodeFilm")); !film.isEmpty()) {
        Sender->AddWhere(QStringLiteral("(r.SACEM_codefilm ~ :codefilm OR r.SACEM_av_codefilmsacem ~ :codefilm)"));
        Sender->AddParam(QStringLiteral("codefilm"), film);
        added = true;
    }
    // Title and code both read the work: one join, inside the key sub-query.
    bool workJoined = false;
    // Captures by reference, so whichever filter comes first adds the join and sets workJoined;
    // joining a second time under the alias o would make the statement invalid.
    const auto joinWork = [&] {
        if (!workJoined)
            Sender->AddJoin(QStringLiteral("JOIN oeu o ON o.idoeu=r.idoeu"), true);
        workJoined = true;
    };
    // ILIKE ignores case and the % stands at the end, so "mat" finds a title starting with "Matin"
    // but not one with that word in the middle.
    if (const QString title = Text(QStringLiteral("ETitle")); !title.isEmpty()) {
        joinWork();
        Sender->AddWhere(QStringLiteral("o.titrelong ILIKE :title || '%'"));
        Sender->AddParam(QStringLiteral("title"), title);
        added = true;
    }
    if (const QString code = Text(QStringLiteral("EWorkCode")); !code.isEmpty()) {
        joinWork();
        Sender->AddWhere(QStringLiteral("o.cocv ILIKE :code || '%'"));
        Sender->AddParam(QStringLiteral("code"), code);
        added = true;
    }
    // An empty search lists the lines that no import created.
    if (!added)
        Sender->AddWhere(QStringLiteral("r.idimport IS NULL"));
}

// Loads the tag styles before the frame builds the list, since ContentStyle needs them as soon as
// cells are drawn. SetupList then takes the template id, the field table and the callbacks, and
// calls BuildRightsSearch on the way.
bool TFRights::bSearchClick()
{
    try {
        kest::ui::WaitCursor wait;
        kest::records::LoadRightsTagStyles(*q2, TagColors, srTags);
        const ResolvedListTemplate t = ResolveListTemplate(*q2, Template, QStringLiteral("rights"),
                                                           QStringLiteral("rights"), defaultTemplateFields());
        const bool built = frmSmartList1->SetupList(
            t.id, BuildRightsTable(), QStringLiteral("r"), kest::core::RegistryPrefix + QStringLiteral("\\ListRights"),
            &TSmartListHelper_Rights::AddFieldCallback, [this](TfrmSmartList *s) { BuildRightsSearch(s); },
            [this](TfrmSmartList *, int button, bool &done) { NavButtonClick(button, done); },
            &TSmartListHelper_Rights::SetupColumnCallback, {}, RightsResourcePrefix(), {}, false);
        if (built) {
            // The frame resets its views at every build.
            frmSmartList1->vList->setFooterVisible(true);
            // The fields depend on the template, so this one is looked up first; when present it
            // stays in the data and just its column is hidden.
            if (frmSmartList1->qList->fieldIndex(QStringLiteral("idrighttag")) >= 0)
                frmSmartList1->vList->setColumnVisible(QStringLiteral("idrighttag"), false);
        }
        return built;
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
    return false;
}

// ---------------------------------------------------------------- navigator

void TFRights::NavButtonClick(int AButtonIndex, bool &ADone)
{
    using B = kest::ui::GridNavigator;
    // The actions below may throw; the exception is shown here rather than passed on to the frame
    // that made the call.
    try {
        if (AButtonIndex == B::Insert)
            InsertLine();
        else if (AButtonIndex == B::Delete)
            DeleteSelectedLines();
        else if (AButtonIndex == B::Edit)
            EditFocusedLine();
        else if (AButtonIndex == B::Refresh)
            bSearchClick();
        else if (AButtonIndex == B::FirstCustom + NavBtn_Duplicate)
            DuplicateFocusedLine();
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
    // Set after an error as well, so the click counts as handled whichever way the action ended.
    ADone = true;
}

// The id -1 stands for no existing line; append then puts the window's query on a new row. The
// list is not searched here, so a saved line appears at the next search.
kest::records::TFFicheDroit *TFRights::InsertLine()
{
    kest::records::TFFicheDroit *w = kest::records::TFFicheDroit::Create(nullptr, -1);
    w->qRights->append();
    return w;
}

kest::records::TFFicheDroit *TFRights::EditFocusedLine()
{
    if (!frmSmartList1->qList->isActive())
        return nullptr;
    const std::optional<int> id = frmSmartList1->GetSelectedPrimaryKey();
    // Without a focused line there is no key, and no window is opened.
    if (!id)
        return nullptr;
    return kest::records::TFFicheDroit::Create(nullptr, *id);
}

bool TFRights::DeleteSelectedLines()
{
    if (!frmSmartList1->qList->isActive())
        return false;
    // The callee asks the user and deletes; when it returns false the list is left as it is.
    const bool deleted = kest::records::DeleteRightsLines(*q2, frmSmartList1->GetSelectionAsString(), this);
    // The deleted lines leave the list: opening one of them would fail.
    if (deleted)
        bSearchClick();
    return deleted;
}

// The row is copied inside the database, so the code need not name the columns it copies. The
// hstore operator #= replaces the named fields of the record: idright, created and creator get new
// values as text, which PostgreSQL converts back to the column types.
std::optional<int> TFRights::DuplicateFocusedLine()
{
    if (!frmSmartList1->qList->isActive())
        return std::nullopt;
    const std::optional<int> source = frmSmartList1->GetSelectedPrimaryKey();
    if (!source)
        return std::nullopt;
    std::optional<int> copy;
    try {
        kest::db::DbTransaction tx(*kest::core::DM->PgConnection1);
        kest::ui::WaitCursor wait;
        // Every column of the line with a new key, this session as its author and now
        // as its creation; the copy keeps the line's import.
        q2->setSql(QStringLiteral(
            "INSERT INTO rights SELECT (rights1).* FROM (   SELECT t #= hstore('idright', "
            "nextval(pg_get_serial_sequence('rights','idright'))::TEXT)            #= hstore('created', "
            "CURRENT_TIMESTAMP::TEXT)            #= hstore('creator', SESSION_USER::TEXT)   AS rights1   "
            "FROM rights t   WHERE idright = :idright) sub RETURNING idright "));
        q2->bind(QStringLiteral("idright"), *source);
        // The insert is opened like a select because RETURNING gives back a row, and its one field
        // is the new key.
        q2->open();
        if (q2->recordCount() > 0)
            copy = q2->field(0).asInteger();
        // q2 serves the window's other actions too, so it is closed on this path and again in the
        // catch block.
        q2->close();
        if (!copy)
            return std::nullopt; // deleted meanwhile: the guard rolls back
        tx.commit();
    } catch (const std::exception &e) {
        q2->close();
        kest::core::ShowErrorBox(e, this);
        return std::nullopt;
    }
    // The copy is committed by now, so a failure to open its window does not undo it. Such an
    // exception goes to the caller, and NavButtonClick shows it.
    kest::records::TFFicheDroit::Create(nullptr, *copy);
    kest::ui::Alert().show(lrText("title_cloneright", "Duplication de droit"),
                           lrText("Msg_RightDuplicated", "Le droit a été dupliqué, actualisez la liste pour le voir"));
    return copy;
}

// ---------------------------------------------------------------- menu

bool TFRights::vListMouseDown(int gridRow, const QPoint &globalPos, bool showMenu)
{
    // The negative index is tested first, so rowKind is not asked about a row that does not exist.
    if (gridRow < 0 || frmSmartList1->vList->rowKind(gridRow) != kest::ui::DataGrid::RowKind::Data)
        return false;
    try {
        // Filled at each right-click on a data row, so tags and templates added since the last one
        // appear.
        FillPopup();
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
        // The click still counts as the window's, though no menu is shown for it.
        return true;
    }
    if (showMenu)
        pmContext->popup(globalPos);
    return true;
}

void TFRights::FillPopup()
{
    kest::records::FillRightsTagsMenu(mTags, *q2);
    FillListTemplatesMenu(mTemplates, *q2, QStringLiteral("rights"), Template, aEditListTemplates,
                          ListTemplateKey::MainTable, QStringLiteral("NO_NAME"));
}

void TFRights::TemplateClick(QAction *item)
{
    if (!item)
        return;
    // The entry's text is the template name, which the search resolves to an id and FormClose
    // stores for the next session.
    Template = item->text();
    bSearchClick();
}

void TFRights::TagClick(int idtag)
{
    // Without an open list or a selection there is nothing to tag, and the search below is skipped
    // too.
    if (!frmSmartList1->qList->isActive() || frmSmartList1->GetSelectionAsString().isEmpty())
        return;
    try {
        kest::records::SetRightsLinesTag(*q2, frmSmartList1->GetSelectionAsString(), idtag);
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
    // Runs after a caught error as well, so the lines and their colours show what the database
    // holds.
    bSearchClick();
}

void TFRights::aEditListTemplatesExecute()
{
    try {
        const int id = ListTemplateId(*q2, Template, QStringLiteral("rights"));
        // An id of 0 means the name has no template. The active name falls back to "default" and
        // no editor opens; the list itself stays as it is until the next search.
        if (!id) {
            Template = QStringLiteral("default");
            return;
        }
        auto *editor = new TFListTemplatesEditor(this, connection(), QStringLiteral("rights"),
                                                 [] { return lrText("Str_TemplatesListName", "Rights"); },
                                                 QStringLiteral("rights"), QStringLiteral("dbrights"),
                                                 &BuildRightsTable, id, true);
        kest::core::ShowMdiChild(editor);
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
}

// ---------------------------------------------------------------- styles

std::optional<kest::ui::CellStyle> TFRights::ContentStyle(int sourceRow, const QString &field) const
{
    // The tag colours the line only when the template shows the tag.
    if (frmSmartList1->qList->isActive() && frmSmartList1->qList->fieldIndex(QStringLiteral("idtag")) >= 0)
        if (std::optional<kest::ui::CellStyle> style =
                kest::records::RightsTagStyle(frmSmartList1, TagColors, srTags, sourceRow))
            return style;
    // Reached when the list is not open, when the template has no idtag field, or when the line's
    // tag yields no style.
    return frmSmartList1->vListStylesGetContentStyle(sourceRow, field);
}

} // namespace kest::listviews
