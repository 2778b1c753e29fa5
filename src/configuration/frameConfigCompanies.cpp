/*
 * Shows the rows of societes twice, as a list and as a vertical form, both fed by one query
 * through one model. The query's change notices bring the form and the list back to its current
 * record. The constructor builds the widgets but opens no data; OpenFrame opens the query, fills
 * the actor lookup and adds the image buttons, so it must run before the page is used. Posts and
 * deletions also refresh the data module's shared company list. The file, folder and group actions
 * need a current record and do nothing without one.
 */
#include "configuration/frameConfigCompanies.h"

#include "core/DataModule.h"
#include "core/Utils_UI.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "platform/db/DbError.h"
#include "platform/db/MemTable.h"
#include "platform/ui/BandedGrid.h"
#include "platform/ui/VerticalGrid.h"
#include "statements/DM_Zumvelo.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

#include <memory>
#include <stdexcept>

namespace kest::configuration {

using kest::db::PgQuery;
using kest::ui::ColumnDef;
using kest::ui::Dialogs;
using kest::ui::EditorKind;
using kest::ui::GridNavigator;
using kest::ui::VerticalGrid;

namespace {

const QString kFrame = QStringLiteral("frmConfigCompanies");
const QString kSoloActor = QStringLiteral("idactorsolorealm");
// Serves both as a row name in the form and as a column name in the query, so a rename has to keep
// the two equal.
const QString kRealm = QStringLiteral("idrealm");
constexpr int kImageGlyph = 59;

// Looks a text up under this form's name, with the component and property as the rest of the key.
// The French literal is handed over with it and is decoded as UTF-8, since it holds accented
// letters.
QString text(const QString &component, const char *property, const char *french)
{
    return FormText(QStringLiteral("frmConfigCompanies"), component, QLatin1String(property), QString::fromUtf8(french));
}
// Messages that belong to no component take a key with a fixed prefix: "Msg_GroupCreated" is
// looked up as "@frameConfigCompanies.Msg_GroupCreated".
QString res(const char *name, const char *french)
{
    return LangText(QStringLiteral("@frameConfigCompanies.") + QLatin1String(name), QString::fromUtf8(french));
}

// Decides in the constructor which editor a row gets. Category stands apart: it makes a heading
// with no field behind it.
enum class Kind { Category, Text, Integer, Check, Memo, Image, Currency, Realm, Actor, Folder };

// One line of the form. The name is at once the row's name, the query's column and the end of its
// translation key, so changing it affects all three. The defaults are empty strings and not null
// pointers because retranslate() reads the first character of hint.
struct RowDef {
    const char *name;
    const char *caption;
    Kind kind;
    const char *parent = "";
    const char *hint = "";
    int lines = 1;
};

const char *const kHeaderHint = "En-tête utilisé si vous ne disposez pas de logo. Vous pouvez utiliser du <b>gras</b> "
                                "de l'<i>italique</i> et du <u>soulignement</u>";
const char *const kFooterHint = "Pied de page utilisé si vous ne disposez pas de logo. Vous pouvez utiliser du "
                                "<b>gras</b> de l'<i>italique</i> et du <u>soulignement</u>";
const char *const kQuoteFormatHint = "Exemple : FYYYY-#####\n"
                                     "YYYY remplacé par l'année sur 4 chiffres\n"
                                     "YY remplacé par l'année sur 2 chiffres\n"
                                     "MM remplacé par le mois en cours sur 2 chiffres\n"
                                     "#### remplacé par le numéro de devis (le nombre de # détermine le nombre de "
                                     "devis : ## = max 99 devis.";
const char *const kInvoiceFormatHint = "Exemple : FYYYY-#####\n"
                                       "YYYY remplacé par l'année sur 4 chiffres\n"
                                       "YY remplacé par l'année sur 2 chiffres\n"
                                       "MM remplacé par le mois en cours sur 2 chiffres\n"
                                       "#### remplacé par le numéro de facture (le nombre de # détermine le nombre "
                                       "de factures : ## = max 99 factures.";
const char *const kImageHint = "Utilisez [RetourArrière] ou [BackSpace] pour effacer";

// The form shows its rows in the order of this table. A parent stands before its children: "nom"
// comes before "initiales", and "idrealm" before "idactorsolorealm". Lines that give no parent go
// in with an empty parent name.
const RowDef kRows[] = {
    {"nom", "Nom", Kind::Text},
    {"initiales", "Initiales", Kind::Text, "nom"},
    {"ville", "Ville", Kind::Text},
    {"codecae", "IPI code", Kind::Text},
    {"cwr_3lettercode", "CWR : 3 letter code", Kind::Text, "",
     "Le code à 3 caractères fourni par la CISAC/La SABAM pour vos dépôts CWR"},
    {"cwr_senderid", "CWR : Sender ID (name)", Kind::Text},
    {"scpp_partyid", "SCPP : Party ID", Kind::Integer},
    {"scpp_partyname", "SCPP : Party name", Kind::Text},
    {"scpp_islicensed", "SCPP : Licenses", Kind::Check},
    {"isrcprefix", "ISRC Prefix", Kind::Text},
    {"catStatements", "Décomptes", Kind::Category},
    {"imgtop", "Image en-tête", Kind::Image, "catStatements", kImageHint},
    {"header", "En-tête (si image vide)", Kind::Memo, "catStatements", kHeaderHint, 4},
    {"imgbottom", "Image pied de page", Kind::Image, "catStatements", kImageHint},
    {"footer", "Pied de page (si image vide)", Kind::Memo, "catStatements", kFooterHint, 3},
    {"seuillocal", "Seuil de règlement local", Kind::Currency, "catStatements"},
    {"seuiletranger", "Seuil de règlement étranger", Kind::Currency, "catStatements"},
    {"stmt_alwaysuseroyaltystatementtitle", "Toujours utiliser le titre du décompte des personnes morales",
     Kind::Check, "catStatements"},
    {"stmt_neverapplyfrenchsocialsecuritycalculations", "Ne jamais calculer les cotisations françaises", Kind::Check,
     "catStatements"},
    {"stmt_everyonewantsenglish", "Tous les décomptes en anglais", Kind::Check, "catStatements"},
    {"legaldescription", "Descriptif légal (pour contrats)", Kind::Memo, "", "", 4},
    {"numtvaintracomm", "N° TVA intracommunautaire", Kind::Text},
    {"ismusiclibrary", "Librairie musicale", Kind::Check},
    {"registrationemail", "Adresse email (pour IRS)", Kind::Text},
    {"catQuenz", "Quenz", Kind::Category},
    {"idrealm", "Royaume", Kind::Realm, "catQuenz"},
    {"idactorsolorealm", "Acteur pour royaume solo", Kind::Actor, "idrealm"},
    {"catGesCo", "Gestion commerciale", Kind::Category},
    {"caninvoice", "Peut émettre des factures", Kind::Check, "catGesCo"},
    {"format_numerodevis", "Format des n° de devis", Kind::Text, "catGesCo", kQuoteFormatHint},
    {"format_numerofacture", "Format des n° de factures", Kind::Text, "catGesCo", kInvoiceFormatHint},
    {"path_documents_invoices", "Dossier d'enregistrement des factures", Kind::Folder, "catGesCo"},
    {"path_documents_quotes", "Dossier d'enregistrement des devis", Kind::Folder, "catGesCo"},
};

// Built once for the list column and once for the form row, so both show realm names and store the
// idRealm.
kest::ui::LookupList realmLookup()
{
    using kest::statements::DMQuenz;
    // DMQuenz may be null here, in which case the lookup is made without a model. The pointer is
    // read at the time of the call, while the page is being built.
    kest::ui::LookupList l = kest::ui::LookupList::fromModel(DMQuenz ? DMQuenz->dsRealms : nullptr,
                                                             QStringLiteral("idRealm"), QStringLiteral("Name"));
    l.dropDownRows = 30;
    l.resizableDropDown = true;
    l.containsSearch = true;
    return l;
}

} // namespace

// The order matters: the model needs the query, both grids need the model, and the listener and
// the captions need both grids.
TfrmConfigCompanies::TfrmConfigCompanies(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(kFrame);
    kest::core::TDM *dm = kest::core::DM;
    // The query has no parent object, so the destructor has to delete it. Without a data module it
    // is created with a null connection.
    qSOC = new PgQuery(dm ? dm->PgConnection1 : nullptr);
    qSOC->setSql(QStringLiteral("SELECT * FROM societes ORDER BY nom"));
    qSOC->setUpdatingTable(QStringLiteral("societes"));
    qSOC->setKeyFields({QStringLiteral("idsociete")});
    // This hook stops a deletion by throwing, which is how the answer to the question reaches
    // remove().
    qSOC->beforeDelete = [this](PgQuery &q) { qSOCBeforeDelete(q); };
    qSOC->afterDelete = [this](PgQuery &) { refreshShared(); };
    qSOC->afterPost = [this](PgQuery &) { refreshShared(); };
    qSOC->afterScroll = [this](PgQuery &) { qSOCAfterScroll(); };
    dsSOC = new kest::db::DatasetModel(qSOC, this);
    // Belongs to the page through its parent and is therefore absent from the destructor. It stays
    // empty until OpenFrame fills it.
    vtActors = new kest::db::MemTable({{QStringLiteral("idad"), QMetaType::Int},
                                       {QStringLiteral("nom"), QMetaType::QString, 100}},
                                      this);

    // ---- the list
    vSocietes = new kest::ui::BandedGrid(this);
    vSocietes->setObjectName(QStringLiteral("vSocietes"));
    vSocietes->setModel(dsSOC);
    vSocietes->setKeyField(QStringLiteral("idsociete"));
    // A failed post with an empty message is passed over in silence, so that no blank error box
    // appears.
    connect(dsSOC, &kest::db::DatasetModel::postFailed, vSocietes, [](const QString &m) {
        if (!m.isEmpty())
            Dialogs::error(m);
    });
    ColumnDef nom = pagegrid::column("nom");
    nom.edit.maxLength = 60;
    ColumnDef ville = pagegrid::column("ville");
    ville.edit.maxLength = 40;
    ColumnDef realm = pagegrid::column("idrealm", true);
    realm.edit.kind = EditorKind::Lookup;
    realm.edit.lookup = realmLookup();
    pagegrid::columns(vSocietes, {pagegrid::column("idsociete", true), nom, ville, pagegrid::column("codecae"), realm},
                      [this] { retranslate(); });
    vSocietes->setBands({{QStringLiteral("bDescriptif"), QString(),
                          {QStringLiteral("idsociete"), QStringLiteral("nom"), QStringLiteral("ville"),
                           QStringLiteral("codecae"), QStringLiteral("idrealm")},
                          true}});
    vSocietes->setFilterRowVisible(false);
    vSocietes->view()->setSelectionMode(QAbstractItemView::SingleSelection);
    pagegrid::navigator(vSocietes, dsSOC,
                        {GridNavigator::Insert, GridNavigator::Delete, GridNavigator::Post, GridNavigator::Cancel,
                         GridNavigator::Refresh});
    // The dataset asks before a deletion, not the grid.
    vSocietes->navigator()->setStandardAction(GridNavigator::Delete, [this] { DeleteCurrent(); });
    // addButton's result is added to FirstCustom to get the button's index, so a result of 0 gives
    // FirstCustom itself. The click handler and retranslate() both use this number, which must be
    // set before either runs.
    dynamicGroupButton = GridNavigator::FirstCustom + vSocietes->navigator()->addButton(QStringLiteral("dyngroup"));
    // The handler can throw, for instance when the append fails, so it is run through Guarded.
    vSocietes->navigator()->setClickHandler([this](int button, bool &done) {
        Guarded([&] { cxGrid1DBBandedTableView1NavigatorButtonsButtonClick(button, done); });
    });
    pagegrid::followFocus(vSocietes, qSOC);

    // ---- the current company
    vgCompanies = new VerticalGrid(this);
    vgCompanies->setObjectName(QStringLiteral("vgCompanies"));
    vgCompanies->setRowHeaderWidth(225);
    for (const RowDef &r : kRows) {
        // Headings are added and left at once, because the code below gives the row a field and an
        // editor.
        if (r.kind == Kind::Category) {
            vgCompanies->addCategory(QLatin1String(r.name), QString::fromUtf8(r.caption));
            continue;
        }
        VerticalGrid::Row row;
        row.name = QLatin1String(r.name);
        row.field = row.name;
        row.caption = QString::fromUtf8(r.caption);
        row.hint = QString::fromUtf8(r.hint);
        row.lines = r.lines;
        // The folder button's lambda keeps its own copy of the name, since row is gone when the
        // iteration ends and the click comes much later.
        const QString name = row.name;
        switch (r.kind) {
        case Kind::Text: row.edit.kind = EditorKind::Text; break;
        case Kind::Integer: row.edit.kind = EditorKind::Integer; break;
        case Kind::Check: row.edit.kind = EditorKind::Check; break;
        case Kind::Memo: row.edit.kind = EditorKind::Memo; break;
        case Kind::Currency:
            row.edit.kind = EditorKind::Number;
            row.edit.displayFormat = QStringLiteral(",0.00 €;-,0.00 €");
            break;
        case Kind::Image:
            row.edit.kind = EditorKind::Picture;
            row.edit.pictureHeight = 60;
            break;
        case Kind::Realm:
            row.edit.kind = EditorKind::Lookup;
            row.edit.lookup = realmLookup();
            break;
        // The lookup has no list yet. OpenFrame supplies it once the actors have been read.
        case Kind::Actor:
            row.edit.kind = EditorKind::Lookup;
            break;
        case Kind::Folder:
            row.edit.kind = EditorKind::Text;
            row.edit.buttons.append(kest::ui::EditButton{});
            // The button number is ignored because the row gets a single button here.
            row.edit.onButtonClick = [this, name](int) { Guarded([&] { chooseFolder(name); }); };
            break;
        // Not reached, as categories have already left the loop; it keeps the switch complete for
        // every Kind.
        case Kind::Category: break;
        }
        vgCompanies->addRow(row, QLatin1String(r.parent));
    }
    // Starts on record 0. From then on followCurrent() moves the form to the query's current
    // record.
    vgCompanies->bindToModel(dsSOC, 0);

    auto *split = new QSplitter(Qt::Horizontal);
    split->addWidget(vSocietes);
    split->addWidget(vgCompanies);
    // Extra width goes to the form when the window grows, while the list keeps its own. The sizes
    // below are the starting proportions, 360 to 460.
    split->setStretchFactor(1, 1);
    split->setSizes({360, 460});
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(split);

    // Listens for the changes that can alter which row is current or shift its position. Other
    // kinds are ignored, since the record shown stays the same. The returned id is kept for the
    // destructor.
    m_listener = qSOC->addListener([this](const kest::db::PgQueryChange &c) {
        using K = kest::db::PgQueryChange;
        if (c.kind == K::Scrolled || c.kind == K::Reset || c.kind == K::Inserted || c.kind == K::Removed)
            followCurrent();
    });
    // Comes last because it touches both grids, the navigator and the index of the group button.
    retranslate();
}

// Takes things down in the reverse order of use. The listener goes first because it captures this
// page and touches both grids; then the grids go before their model and the model before the
// query. Left to Qt, the child widgets would be destroyed after this body, when the query no
// longer exists.
TfrmConfigCompanies::~TfrmConfigCompanies()
{
    qSOC->removeListener(m_listener);
    delete vSocietes;
    delete vgCompanies;
    delete dsSOC;
    delete qSOC;
}

// Safe to repeat after a change of language: it sets captions and hints but leaves data, editors
// and row visibility alone.
void TfrmConfigCompanies::retranslate()
{
    vSocietes->setColumnCaption(QStringLiteral("idsociete"), text(QStringLiteral("vSocietesidsociete"), "Caption", "N°"));
    vSocietes->setColumnCaption(QStringLiteral("nom"), text(QStringLiteral("vSocietesnom"), "Caption", "Nom"));
    vSocietes->setColumnCaption(QStringLiteral("ville"), text(QStringLiteral("vSocietesville"), "Caption", "Ville"));
    vSocietes->setColumnCaption(QStringLiteral("codecae"), text(QStringLiteral("vSocietescodecae"), "Caption", "Code IPI"));
    vSocietes->setColumnCaption(QStringLiteral("idrealm"), text(QStringLiteral("vSocietesidrealm"), "Caption", "Royaume"));
    vSocietes->setBandCaption(QStringLiteral("bDescriptif"), text(QStringLiteral("bDescriptif"), "Caption", "Descriptif"));
    GridNavigator *nav = vSocietes->navigator();
    nav->setButtonHint(GridNavigator::Insert, text(QStringLiteral("vSocietesInsert"), "Hint", "Ajouter une nouvelle société"));
    nav->setButtonHint(GridNavigator::Delete,
                       text(QStringLiteral("vSocietesDelete"), "Hint", "Supprimer la société sélectionnée"));
    nav->setButtonHint(GridNavigator::Post, text(QStringLiteral("vSocietesPost"), "Hint", "Enregistrer les modifications"));
    nav->setButtonHint(GridNavigator::Cancel, text(QStringLiteral("vSocietesCancel"), "Hint", "Abandonner les modifications"));
    nav->setButtonHint(dynamicGroupButton, text(QStringLiteral("vSocietesDynGroup"), "Hint",
                                                "Créer un groupe dynamique avec les oeuvres de cette société"));
    // Runs over the same table as the constructor, headings included. The key joins the grid's
    // name and the row's: "nom" becomes "vgCompaniesnom". A hint is looked up when the table has
    // one; otherwise an empty one is set.
    for (const RowDef &r : kRows)
        vgCompanies->setRowCaption(QLatin1String(r.name),
                                   text(QStringLiteral("vgCompanies") + QLatin1String(r.name), "Caption", r.caption),
                                   *r.hint ? text(QStringLiteral("vgCompanies") + QLatin1String(r.name), "Hint", r.hint)
                                           : QString());
}

// Both parts are needed: the first protects the calls made through DMQuenz, the second tells
// whether the platform can be used.
bool TfrmConfigCompanies::quenzReachable() const
{
    return kest::statements::DMQuenz && kest::statements::QuenzAvailable;
}

// ---------------------------------------------------------------- page protocol

void TfrmConfigCompanies::OpenFrame()
{
    using kest::statements::DMQuenz;
    // OpenFrame may be called again for a page already open; an active query is then left as it
    // is.
    pagegrid::openIfClosed(qSOC);
    if (DMQuenz)
        DMQuenz->RefreshRealmsList();
    if (quenzReachable()) {
        kest::core::TDM *dm = kest::core::DM;
        // The table is emptied before it is filled, so a second opening doesn't list the actors
        // twice. The begin and end calls enclose the whole refill.
        vtActors->beginUpdate();
        vtActors->clear();
        dm->OpenRequeteP(QStringLiteral("SELECT a.idad, a.nom FROM ad a WHERE a.idannuaire_main IS NOT NULL ORDER BY nom"),
                         {}, {});
        // If the query did not open, the loop is skipped and the lookup is simply empty.
        if (dm->qAlter->isActive())
            for (dm->qAlter->first(); !dm->qAlter->eof(); dm->qAlter->next())
                vtActors->appendRecord({{QStringLiteral("idad"), dm->qAlter->value(QStringLiteral("idad"))},
                                        {QStringLiteral("nom"), dm->qAlter->value(QStringLiteral("nom"))}});
        vtActors->endUpdate();
        // A row is read out as a copy, changed and handed back with setRowEdit; changing the copy
        // alone would have no effect on the grid.
        VerticalGrid::Row actor = vgCompanies->row(kSoloActor);
        actor.edit.lookup = kest::ui::LookupList::fromModel(vtActors, QStringLiteral("idad"), QStringLiteral("nom"));
        vgCompanies->setRowEdit(kSoloActor, actor.edit);
    } else {
        // Without the platform its rows stay hidden while the window lives.
        vgCompanies->setRowVisible(kRealm, false);
        // While the platform stays out of reach, qSOCAfterScroll() returns before it touches this
        // row, so scrolling doesn't bring it back.
        vgCompanies->setRowVisible(kSoloActor, false);
    }
    // The load buttons of the image rows, found again at each opening.
    for (const QString &name : {QStringLiteral("imgtop"), QStringLiteral("imgbottom")}) {
        kest::ui::EditProperties edit = vgCompanies->row(name).edit;
        // The button is searched for before it is added, so repeated openings leave one per row.
        // The result is a reference into edit, which is why the hint has to be set before edit is
        // given back to the grid.
        kest::ui::EditButton &b = kest::FindOrAddEditButton(
            edit, kest::ui::EditButton::Kind::Glyph, kImageGlyph, name, false, 19,
            [this, name](int button) {
                // Button 0 loads a picture; clicks on other buttons of the row are ignored.
                if (button == 0)
                    Guarded([&] { vgCompaniesEditPropertiesButtonClick(name); });
            });
        b.hint = name;
        vgCompanies->setRowEdit(name, edit);
    }
}

void TfrmConfigCompanies::Post()
{
    // The cell being typed in is committed first, so that its text is in the record when the query
    // posts.
    vSocietes->commitEdit();
    PostIfEditing(qSOC);
}

void TfrmConfigCompanies::Cancel()
{
    // The open cell is dropped before the record, so that its text can't be written into the
    // record after the cancel.
    vSocietes->cancelEdit();
    CancelIfEditing(qSOC);
}

void TfrmConfigCompanies::OnCloseQuery(bool &CanClose)
{
    // Committing first makes text still in a cell count as a pending edit, so the question is
    // asked for it too. The answer comes back through CanClose.
    vSocietes->commitEdit();
    AskPendingEdits(qSOC, res("Ask_SaveThisCompany", "Enregistrer les modifications apportées à cette société ?"),
                    CanClose);
}

// Captions are compared exactly, case included. A row without a matching button gives 0.
int TfrmConfigCompanies::editButtonCount(const QString &row, const QString &caption) const
{
    int n = 0;
    for (const kest::ui::EditButton &b : vgCompanies->row(row).edit.buttons)
        if (b.caption == caption)
            ++n;
    return n;
}

// ---------------------------------------------------------------- events

void TfrmConfigCompanies::followCurrent()
{
    // Record numbers start at 1 and grid rows at 0: record 3 is row 2. A number of 0, or a closed
    // query, gives -1, which stands for no record.
    const int row = qSOC->isActive() ? qSOC->recNo() - 1 : -1;
    // Both targets are set only when they differ. The list and the query follow each other, and
    // this check keeps them from answering one another's moves without end.
    if (vgCompanies->record() != row)
        vgCompanies->setRecord(row);
    if (row >= 0 && vSocietes->focusedSourceRow() != row)
        vSocietes->setFocusedSourceRow(row);
}

// Runs after each scroll of the query. Without the platform or an open realm table it leaves the
// row as it was, since it can't tell a solo realm from another.
void TfrmConfigCompanies::qSOCAfterScroll()
{
    using kest::statements::DMQuenz;
    // The rule follows the current company, not a realm being chosen.
    if (!quenzReachable() || !DMQuenz->vtRealmsActive())
        return;
    bool solo = false;
    if (qSOC->recNo() > 0 && !qSOC->field(kRealm).isNull()) {
        // A realm missing from the table gives a negative position; solo then stays false and the
        // row is hidden, as it is for a company with no realm.
        const int at = DMQuenz->vtRealms->locate(QStringLiteral("idRealm"), qSOC->field(kRealm).asInteger());
        solo = at >= 0 && DMQuenz->vtRealms->value(at, QStringLiteral("issolo")).toBool();
    }
    vgCompanies->setRowVisible(kSoloActor, solo);
}

void TfrmConfigCompanies::cxGrid1DBBandedTableView1NavigatorButtonsButtonClick(int AButtonIndex, bool &ADone)
{
    // ADone is set for an insertion because the record is appended here. Refresh leaves it
    // unchanged, as this branch reloads the related lists and not qSOC itself.
    if (AButtonIndex == GridNavigator::Insert) {
        ADone = true;
        vSocietes->setFocus();
        pagegrid::openIfClosed(qSOC);
        qSOC->append();
        // Moves the list to the new record before the form's cursor is put on the name, the first
        // field to fill in.
        vSocietes->setFocusedSourceRow(qSOC->recNo() - 1);
        vgCompanies->setCurrentRow(QStringLiteral("nom"));
    } else if (AButtonIndex == GridNavigator::Refresh) {
        PgQuery *shared = kest::core::DM ? kest::core::DM->qSocietes : nullptr;
        if (shared && shared->isActive())
            shared->refresh();
        if (kest::statements::DMQuenz)
            kest::statements::DMQuenz->RefreshRealmsList();
    } else if (AButtonIndex == dynamicGroupButton) {
        ADone = true;
        CreateDynamicGroup();
    }
}

void TfrmConfigCompanies::CreateDynamicGroup()
{
    // A new company may not have its number yet, and the group's condition can't be written
    // without one.
    if (!qSOC->isActive() || qSOC->recNo() <= 0 || qSOC->field(QStringLiteral("idsociete")).isNull())
        return;
    kest::core::TDM *dm = kest::core::DM;
    // With the French text, a company named Alpha gives the group name "Société Alpha". The same
    // string is stored and shown in the closing message.
    const QString name = Fmt(res("Msg_CompanyGroup", "Société %s"), qSOC->field(QStringLiteral("nom")).asString());
    // The group and its works come together: a rebuild the server refuses
    // leaves no empty group behind.
    try {
        kest::db::DbTransaction transaction(*dm->PgConnection1);
        PgQuery q(dm->PgConnection1);
        // The insert returns the new group's id as a row, so it is opened like a SELECT and its
        // field is read.
        q.setSql(QStringLiteral("INSERT INTO groupes (nom,idtypegroupe,dynamiccondition) "
                                "VALUES (:nomsoc,:grouptype,:dynamiccondition) RETURNING idgroupe"));
        q.bind(QStringLiteral("nomsoc"), name);
        q.bind(QStringLiteral("grouptype"), 4);
        // Company 12 gives the condition "IDSOC=12".
        q.bind(QStringLiteral("dynamiccondition"),
               QStringLiteral("IDSOC=") + QString::number(qSOC->field(QStringLiteral("idsociete")).asInteger()));
        q.open();
        const int idgroupe = q.field(QStringLiteral("idgroupe")).asInteger();
        PgQuery rebuild(dm->PgConnection1);
        rebuild.setSql(QStringLiteral("SELECT * FROM rebuilddynamicgroup(:id,true);"));
        rebuild.bind(QStringLiteral("id"), idgroupe);
        // Opening the query is what runs the function on the server. Its rows are not read, so it
        // is closed straight away.
        rebuild.open();
        rebuild.close();
        transaction.commit();
    } catch (const std::exception &e) {
        // Reached before the refresh and the message below, so a failure is never followed by news
        // of a created group.
        ShowConfigError(e);
        return;
    }
    // Waits until after the commit, when the new group is there for the list to read.
    dm->RefreshViewListeGroupesOeuvres();
    Dialogs::information(Fmt(res("Msg_GroupCreated", "Groupe %s créé"), name), this);
}

void TfrmConfigCompanies::vgCompaniesEditPropertiesButtonClick(const QString &row)
{
    // Shows no dialog if there is no record to receive the picture.
    if (!qSOC->isActive() || qSOC->recNo() <= 0)
        return;
    const QString file = Dialogs::openFile(
        text(QStringLiteral("opd"), "Title", "Image"), {},
        QStringLiteral("Tous (*.jpg *.jpeg *.png);;Portable Network Graphics (*.png);;Fichier image JPEG (*.jpg);;"
                       "Fichier image JPEG (*.jpeg);;Bitmaps (*.bmp)"),
        this);
    // A cancelled dialog returns before edit(), so the record isn't put into edit mode for
    // nothing.
    if (file.isEmpty())
        return;
    qSOC->edit();
    // The picture is stored in its own format, as the statements and documents read it.
    QImageReader reader(file);
    // The format is asked for before the picture is read, and is used again below for saving. A
    // PNG file is thus stored as PNG.
    const QByteArray format = reader.format();
    const QImage picture = reader.read();
    // A null image means that decoding failed; the reader's own explanation goes into the message.
    if (picture.isNull())
        throw std::runtime_error(Fmt(res("Err_LoadImageFailed", "Image illisible : %s (%s)"), file,
                                     reader.errorString())
                                     .toStdString());
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The picture is encoded again in memory instead of copying the file. PNG is used if the
    // format is unknown. Saving fails for a format that Qt can read but not write, and the message
    // then names that format.
    if (!picture.save(&buffer, format.isEmpty() ? "PNG" : format.constData()))
        throw std::runtime_error(Fmt(res("Err_LoadImageFailed", "Image illisible : %s (%s)"), file,
                                     QString::fromLatin1(format))
                                     .toStdString());
    buffer.close();
    // The row name is also the column name. The bytes go into the record being edited; nothing is
    // posted here.
    qSOC->setValue(row, bytes);
}

void TfrmConfigCompanies::chooseFolder(const QString &row)
{
    if (!qSOC->isActive() || qSOC->recNo() <= 0)
        return;
    // The dialog receives the row's present value as its starting folder. An empty result means it
    // was cancelled, and the old path is kept.
    const QString folder =
        Dialogs::chooseFolder(text(QStringLiteral("DBrowseForFolder"), "Title", "Dossier"), vgCompanies->value(row).toString(), this);
    if (folder.isEmpty())
        return;
    vgCompanies->setValue(row, folder);
}

// ---------------------------------------------------------------- deletion

void TfrmConfigCompanies::qSOCBeforeDelete(PgQuery &)
{
    // Puts the question and the warning on two lines. Any answer but Yes throws, which makes
    // remove() stop before the record is deleted.
    const QString question = res("Ask_ReallyDeleteCompany", "Voulez-vous vraiment supprimer cette société ?")
                             + QLatin1Char('\n')
                             + res("Msg_IrreversibleOperation", "Cette opération est irréversible.");
    if (Dialogs::confirm(question, Dialogs::Buttons::YesCancel, {}, Dialogs::Icon::Warning, this)
        != Dialogs::Answer::Yes)
        throw kest::db::OperationAborted();
}

// Called by the list's Delete button. The path goes through remove(), which raises the question in
// qSOCBeforeDelete() and, after a deletion, refreshes the shared list.
void TfrmConfigCompanies::DeleteCurrent()
{
    if (!qSOC->isActive() || qSOC->recordCount() == 0)
        return;
    vSocietes->cancelEdit();
    try {
        // A record still being inserted isn't on the server, so cancelling it is enough and no
        // question is asked.
        if (qSOC->state() == kest::db::DatasetState::Insert) {
            qSOC->cancel();
            return;
        }
        // Ends an edit in progress before the deletion starts, so that remove() works on a record
        // at rest.
        CancelIfEditing(qSOC);
        // OperationAborted is the user's own refusal and is swallowed silently below; other errors
        // are shown.
        qSOC->remove();
    } catch (const kest::db::OperationAborted &) {
    } catch (const std::exception &e) {
        ShowConfigError(e);
    }
}

// The data module keeps its own query of companies, separate from qSOC, which wouldn't see the
// change. It is refreshed if open; a closed one has nothing to update.
void TfrmConfigCompanies::refreshShared()
{
    PgQuery *shared = kest::core::DM ? kest::core::DM->qSocietes : nullptr;
    if (shared && shared->isActive())
        shared->refresh();
}

} // namespace kest::configuration
