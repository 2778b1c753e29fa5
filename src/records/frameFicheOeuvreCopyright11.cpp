#include "records/frameFicheOeuvreCopyright11.h"

#include "core/DataModule.h"
#include "core/LangConsts.h"
#include "core/Utils_UI.h"
#include "groups/LettrageOeuvre.h"
#include "l10n/LanguageManager.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/DbError.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/ModelFields.h"
#include "records/RecordGrids_p.h"

#include <QVBoxLayout>

namespace kest::records {

using kest::db::PgQuery;
using kest::ui::ColumnDef;
using kest::ui::DataGrid;
using kest::ui::Dialogs;
using kest::ui::GridNavigator;

namespace {

// Questions of another copyright frame (this one duplicates a line, and deletes
// one, without asking); declared so that the translation pass follows them too.
kest::core::ResourceString Ask_DuplicateAuthors("@frameFicheOeuvreCopyright.Ask_DuplicateAuthors",
                                                "Dupliquer les auteurs ?");
kest::core::ResourceString Ask_RemoveThisShareholder("@frameFicheOeuvreCopyright.Ask_RemoveThisShareholder",
                                                     "Retirer cet ayant droit ?");

const QString kFrameName = QStringLiteral("frmFicheOeuvreCopyright11");

// Builds the resource key by putting the frame prefix before the name. The French text is decoded
// as UTF-8 because the literals hold accented letters, while the names are plain Latin-1.
QString cpText(const char *name, const char *french)
{
    return LangText(QStringLiteral("@frameFicheOeuvreCopyright11.") + QLatin1String(name), QString::fromUtf8(french));
}

// Two sections split by the semicolon: the first for positive values, the second for negative
// ones, which keep a leading minus. Cells and footer totals share it, so both read alike.
const QString kPercentFormat = QStringLiteral(",0.00 %;-,0.00 %");

using detail::ShareColumn;
// setupColumns addresses this table by position, 0 to 3 before the third-party column and 4 to 9
// after it. Reordering its entries moves grid columns, and fewer than ten would make those loops
// read past the end.
constexpr const auto &kShares = detail::kShareColumns;

// The rights holder's own columns shown through the line's idad.
struct HolderColumn {
    const char *field;   // virtual column of the model
    const char *adField; // column of the shared rights-holder list
    const char *caption;
};
// The order fixes the model's column numbers: entry i sits at fieldCount() + i. Columns, headers
// and captions are all produced by walking this table, so a new entry needs no other change in the
// model.
const HolderColumn kHolderColumns[] = {{"ad_codeipi", "codeipi", "Code IPI"},
                                       {"ad_societede", "societede", "Société DE"},
                                       {"ad_societedr", "societedr", "Société DR"}};

} // namespace

// ---------------------------------------------------------------- preview channel

CopyrightPreviewChannel &CopyrightPreviewChannel::instance()
{
    // A function-local static is built on the first call and shared by later callers, so senders
    // and listeners meet on the same object whichever comes first.
    static CopyrightPreviewChannel channel;
    return channel;
}

// Carries the sender as a bare pointer for comparison by the listeners; nothing here extends the
// life of that frame.
void CopyrightPreviewChannel::send(QObject *senderFrame, const TCopyrightPreview &request)
{
    Q_EMIT message(senderFrame, request);
}

// ---------------------------------------------------------------- lines model

/// The lines with three read-only columns more (the holder's IPI code and societies,
/// each carrying the line's idad and shown through the holder list), and the name
/// typed in "Acteur" turned into a new rights holder when the user wants one.
class CopyrightLinesModel : public kest::db::DatasetModel
{
public:
    // The frame serves twice: as QObject parent for the base class and as the typed pointer
    // through which setData asks for a new rights holder.
    CopyrightLinesModel(PgQuery *query, TfrmFicheOeuvreCopyright11 *frame)
        : DatasetModel(query, frame)
        , m_frame(frame)
    {
    }

    // Names the base class explicitly. The virtual columnCount would already include the three
    // extra columns, and isExtra would then be false for each of them.
    int fieldCount() const { return DatasetModel::columnCount(); }
    // An invalid index has column -1, so it counts as not extra and goes to the base class.
    bool isExtra(const QModelIndex &index) const { return index.column() >= fieldCount(); }

    int columnCount(const QModelIndex &parent = {}) const override
    {
        // When the base reports no columns the extras vanish too, so a model without fields stays
        // empty. With 30 query fields the result is 33, and the extras are columns 30, 31 and 32.
        const int n = DatasetModel::columnCount(parent);
        return n > 0 ? n + int(std::size(kHolderColumns)) : 0;
    }

    // The three extra cells of a row all return that row's idad. Their lookup editors, set up in
    // setupColumns, translate this one key into the IPI code or a society, so nothing has to be
    // copied into the line when the holder changes.
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!isExtra(index))
            return DatasetModel::data(index, role);
        if (role != Qt::DisplayRole && role != Qt::EditRole)
            return {};
        // Found by name at each call, since cad.* leaves the position of idad to the table
        // definition.
        const int idad = query()->fieldIndex(QStringLiteral("idad"));
        return idad < 0 ? QVariant() : DatasetModel::data(this->index(index.row(), idad), role);
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        // With 30 query fields, section 31 gives kHolderColumns[1], that is ad_societede. The name
        // returned here has to equal the field name that setupColumns gives the matching column
        // definition.
        if (orientation == Qt::Horizontal && section >= fieldCount() && section < columnCount()) {
            const HolderColumn &h = kHolderColumns[section - fieldCount()];
            if (role == kest::ui::FieldNameRole || role == Qt::DisplayRole)
                return QString::fromLatin1(h.field);
            // Integer because the cell carries the idad key, not the text that is displayed.
            if (role == kest::ui::FieldTypeRole)
                return int(QMetaType::Int);
            return {};
        }
        return DatasetModel::headerData(section, orientation, role);
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        // Leaves out the editable flag, which agrees with setData refusing these columns.
        if (index.isValid() && isExtra(index))
            return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        return DatasetModel::flags(index);
    }

    // Decides between a key and a name by the value's type. A non-empty string written to idad is
    // taken as an unknown name and first goes through CreateHolderFromName; a numeric key, a blank
    // text or a value for another column goes straight to the base class.
    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        if (!index.isValid() || isExtra(index))
            return false;
        const bool holderColumn = index.column() == query()->fieldIndex(QStringLiteral("idad"));
        if (holderColumn && role == Qt::EditRole && value.typeId() == QMetaType::QString
            && !value.toString().trimmed().isEmpty()) {
            // A text is a name that no holder of the list bears (the editor gives a
            // key for the names it knows).
            const QVariant created = m_frame->CreateHolderFromName(value.toString().trimmed());
            // The user declined or the insert failed, so the line keeps the holder it had.
            if (created.isNull())
                return false;
            return DatasetModel::setData(index, created, role);
        }
        return DatasetModel::setData(index, value, role);
    }

private:
    TfrmFicheOeuvreCopyright11 *m_frame;
};

// ---------------------------------------------------------------- frame

TfrmFicheOeuvreCopyright11::TfrmFicheOeuvreCopyright11(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(kFrameName);
    kest::db::PgConnection *cnx = kest::core::DM->PgConnection1;

    // The three queries made here have no QObject parent, so the destructor deletes them by hand.
    qCopyright = new PgQuery(cnx);
    // The :idoeu parameter is bound in SetUniqueId and again in Instanciate before the query is
    // opened.
    qCopyright->setSql(QStringLiteral("SELECT cad.* FROM copyrightad cad WHERE cad.idoeu=:idoeu"));
    qCopyright->setUpdatingTable(QStringLiteral("copyrightad"));
    qCopyright->setKeyFields({QStringLiteral("idcopyright")});
    // Reads the member when the record is created, not now, so a work id set after construction is
    // the one written to the new line.
    qCopyright->onNewRecord = [this](PgQuery &q) { q.setValue(QStringLiteral("idoeu"), idoeu); };
    // Another window may have changed the line since it was read.
    qCopyright->beforeEdit = [](PgQuery &q) {
        // With no current record there is nothing to read again, hence the test on the record
        // number.
        if (q.recNo() > 0)
            q.refreshRecord();
    };
    // m_model and dsCopyright point to the same object; the first gives the derived type, the
    // second is the public face. It must be deleted through just one of them.
    m_model = new CopyrightLinesModel(qCopyright, this);
    dsCopyright = m_model;
    connect(m_model, &kest::db::DatasetModel::postFailed, this, [this](const QString &m) { ShowPostError(m); });

    qCG = new PgQuery(cnx);
    // Each LATERAL subquery picks a single actor per agreement, the one with the lowest
    // idagreementactor, so an agreement with several actors still gives one row. IS NOT TRUE puts
    // actors with a null flag on the assignee side. The names fall back to the text stored in the
    // agreement, and valid is true when both actors were found, which places those agreements
    // first.
    qCG->setSql(QStringLiteral(
        "SELECT a.idagreement, a.agreementnumber, COALESCE(ced.nom, a.nomced) AS nomced, "
        "COALESCE(cess.nom, a.nomcess) AS nomcess, s.name AS nomsprd, "
        "(ced.idad IS NOT NULL AND cess.idad IS NOT NULL) AS valid "
        "FROM agreements a "
        "LEFT JOIN LATERAL (SELECT ad.idad, ad.nom FROM agreementsactors aa JOIN ad ON ad.idad=aa.idactor "
        "  WHERE aa.idagreement=a.idagreement AND aa.isassignor IS TRUE ORDER BY aa.idagreementactor LIMIT 1) ced ON TRUE "
        "LEFT JOIN LATERAL (SELECT ad.idad, ad.nom FROM agreementsactors aa JOIN ad ON ad.idad=aa.idactor "
        "  WHERE aa.idagreement=a.idagreement AND aa.isassignor IS NOT TRUE ORDER BY aa.idagreementactor LIMIT 1) cess ON TRUE "
        "LEFT JOIN sprd s ON s.idsprd=a.idsprd "
        "WHERE a.idtypecontrat=7 "
        "ORDER BY valid DESC, nomsprd, nomced, nomcess"));
    dsCG = new kest::db::DatasetModel(qCG, this);
    dsCG->setEditable(false);

    qTerritoires = new PgQuery(cnx);
    // &nom is a macro that Instanciate replaces with a column name before opening. The outer
    // SELECT is needed because PostgreSQL does not accept an expression such as UPPER(name) in the
    // ORDER BY of a UNION itself.
    qTerritoires->setSql(QStringLiteral(
        "SELECT * FROM ("
        "SELECT tisn AS id, &nom AS name FROM territoires WHERE isobsolete IS NOT TRUE "
        "UNION SELECT idcountrygroup AS id, name || ' [G]' AS name FROM countrygroups) t "
        "ORDER BY UPPER(name)"));
    dsTerritoires = new kest::db::DatasetModel(qTerritoires, this);
    dsTerritoires->setEditable(false);

    // These three models wrap queries that belong to the shared data module. The frame owns the
    // models and deletes them, but must leave the queries alone.
    m_roles = new kest::db::DatasetModel(kest::core::DM->qRoles, this);
    m_roles->setEditable(false);
    m_thirdParties = new kest::db::DatasetModel(kest::core::DM->qThirdParty, this);
    m_thirdParties->setEditable(false);
    m_holders = new kest::db::DatasetModel(kest::core::DM->qluAdRoy, this);
    m_holders->setEditable(false);

    gCopyright = new DataGrid;
    gCopyright->setObjectName(QStringLiteral("gCopyright"));
    gCopyright->setModel(dsCopyright);
    gCopyright->setKeyField(QStringLiteral("idcopyright"));
    gCopyright->setEditable(true);
    gCopyright->setFooterVisible(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(gCopyright);

    GridNavigator *nav = gCopyright->navigator();
    // Hides the standard buttons in one go, then shows the five that this grid uses, so a standard
    // button added later stays hidden here.
    for (int b = 0; b < GridNavigator::FirstCustom; ++b)
        nav->setButtonVisible(b, false);
    for (int b : {int(GridNavigator::Insert), int(GridNavigator::Delete), int(GridNavigator::Post),
                  int(GridNavigator::Cancel), int(GridNavigator::Refresh)})
        nav->setButtonVisible(b, true);
    nav->setInfoPanelVisible(true);
    // addButton gives the position among the added buttons; adding FirstCustom turns it into the
    // number the click handler receives. The hint is passed as a function, not as a fixed text.
    NavBtn_Columns = GridNavigator::FirstCustom + nav->addButton([] { return cpText("Hint_Columns", "Configurer les colonnes"); }, 7);
    NavBtn_Lettrage = GridNavigator::FirstCustom + nav->addButton([] { return cpText("Hint_Lettrage", "Lettrage automatique"); }, 30);
    NavBtn_Preview = GridNavigator::FirstCustom + nav->addButton([] { return cpText("Hint_Preview", "Copyright preview"); }, 31);
    NavBtn_Duplicate = GridNavigator::FirstCustom
                       + nav->addButton([] { return cpText("Hint_Duplicate", "Dupliquer l'acteur sélectionné"); }, 46);
    NavBtn_Halve = GridNavigator::FirstCustom + nav->addButton([] { return cpText("Hint_Halve", "Dédoubler l'acteur sélectionné"); }, 47);
    // Hands over reread instead of a plain query refresh, so the focused line is found again
    // afterwards.
    detail::bindNavigator(gCopyright, dsCopyright, [this] { reread(); });
    // Nothing answers a preview request until the host says it has a preview window.
    SetPreviewAvailable(false);
    // A record form may be registered or withdrawn after this frame was built, so the state of the
    // actor column's button is worked out again for idad.
    connect(&kest::core::RecordFormRegistry::instance(), &kest::core::RecordFormRegistry::registrationChanged, this,
            [this](const QString &keyColumn) {
                if (keyColumn == QLatin1String("idad"))
                    updateHolderButton();
            });
    nav->setStandardAction(GridNavigator::Insert, [this] {
        detail::guarded([this] {
            if (qCopyright->isActive())
                gCopyright->appendRecord();
        });
    });
    // Append is forwarded to Insert, so both take the same path and the same check that the query
    // is open.
    nav->setStandardAction(GridNavigator::Append, [this] { gCopyright->navigator()->click(GridNavigator::Insert); });
    // Sets done for the frame's own five buttons and leaves it untouched for the others. It
    // becomes true even when the action fails, because run sets it after the guarded call has
    // returned.
    nav->setClickHandler([this](int button, bool &done) {
        auto run = [&done](const std::function<void()> &f) {
            detail::guarded(f);
            done = true;
        };
        if (button == NavBtn_Columns)
            run([this] { ConfigureColumnsClick(); });
        else if (button == NavBtn_Lettrage)
            run([this] { LettrageAutoClick(); });
        else if (button == NavBtn_Preview)
            run([this] { CopyrightPreviewClick(); });
        else if (button == NavBtn_Duplicate)
            run([this] { DuplicateClick(); });
        else if (button == NavBtn_Halve)
            run([this] { HalveClick(); });
    });
    nav->show();

    // The columns do not exist yet at this point; retranslate copes by skipping fields the grid
    // does not have.
    retranslate();
    kest::l10n::registerRetranslate(this, [this] { retranslate(); });
}

// Deletes in order of use: the grid reads the models and the models read the queries, so the grid
// goes first and the queries last. The models are also children of this widget, and deleting them
// here removes them from its child list before the base destructor runs.
TfrmFicheOeuvreCopyright11::~TfrmFicheOeuvreCopyright11()
{
    delete gCopyright;
    gCopyright = nullptr;
    delete m_model;
    delete dsCG;
    delete dsTerritoires;
    delete m_roles;
    delete m_thirdParties;
    delete m_holders;
    delete qCopyright;
    delete qCG;
    delete qTerritoires;
}

// Saving and restoring both take the key from here; a changed text makes previously saved layouts
// unreachable.
QString TfrmFicheOeuvreCopyright11::LayoutKey()
{
    return kest::core::RegistryPrefix + QStringLiteral("\\Copyright11Frame_v3\\gCopyright");
}

void TfrmFicheOeuvreCopyright11::ShowPostError(const QString &message)
{
    Dialogs::error(message);
}

// Stores and binds the id without reading anything. The lines of the new work appear when
// Instanciate reopens the query.
void TfrmFicheOeuvreCopyright11::SetUniqueId(int id)
{
    idoeu = id;
    qCopyright->bind(QStringLiteral("idoeu"), id);
}

// Runs once, from the first Instanciate, and fixes the default order and look of the columns
// before a saved layout is applied.
void TfrmFicheOeuvreCopyright11::setupColumns()
{
    // Without a caption the field name is shown; retranslate replaces it later for the columns it
    // knows.
    auto def = [](const char *field, const QString &caption = {}) {
        ColumnDef d;
        d.field = QString::fromLatin1(field);
        d.caption = caption.isEmpty() ? d.field : caption;
        return d;
    };
    auto hidden = [&def](const char *field) {
        ColumnDef d = def(field);
        d.visible = false;
        return d;
    };
    auto percent = [&def](const char *field) {
        ColumnDef d = def(field);
        d.edit.kind = kest::ui::EditorKind::Number;
        d.edit.displayFormat = kPercentFormat;
        d.width = 80;
        return d;
    };

    QList<ColumnDef> defs;
    defs << hidden("idcopyright") << hidden("idoeu");

    ColumnDef actor = def("idad");
    actor.width = 180;
    actor.edit.kind = kest::ui::EditorKind::Lookup;
    actor.edit.lookup = kest::ui::LookupList::fromModel(m_holders, QStringLiteral("idad"), QStringLiteral("nom"));
    actor.edit.lookup.freeText = true;
    actor.edit.lookup.containsSearch = true;
    // The call returns the button itself, which lets its enabled state be set in the same
    // statement. updateHolderButton corrects that state when registrations change.
    kest::FindOrAddEditButton(actor.edit, kest::ui::EditButton::Kind::Glyph, 81,
                              cpText("Hint_OpenActor", "Ouvrir la fiche de l'acteur"), false, 19, [this](int) {
                                  detail::guarded([this] { OpenHolderClick(); });
                              })
        .enabled = kest::core::IsRecordFormRegistered(QStringLiteral("idad"));
    defs << actor;
    // Same key and same list as the actor column, with another display field, so these columns
    // follow the line's idad. Read-only, since they describe the holder and not the line.
    for (const HolderColumn &h : kHolderColumns) {
        ColumnDef d = def(h.field);
        d.edit.kind = kest::ui::EditorKind::Lookup;
        d.edit.lookup = kest::ui::LookupList::fromModel(m_holders, QStringLiteral("idad"), QString::fromLatin1(h.adField));
        d.edit.readOnly = true;
        defs << d;
    }
    ColumnDef role = def("role");
    role.edit.kind = kest::ui::EditorKind::Lookup;
    role.edit.lookup = kest::ui::LookupList::fromModel(m_roles, QStringLiteral("role"), QStringLiteral("role"),
                                                       {QStringLiteral("role"), QStringLiteral("libelle")});
    role.edit.lookup.listCaptions = {cpText("Col_Role", "Rôle"), cpText("Col_Libelle", "Libellé")};
    role.width = 50;
    defs << role;
    ColumnDef lettrage = def("lettrage");
    // The lettering is a single character, so the editor stops at one.
    lettrage.edit.maxLength = 1;
    lettrage.width = 40;
    defs << lettrage << def("iscoedmanager");
    for (int i = 0; i < 4; ++i)
        defs << percent(kShares[i].field);
    ColumnDef tiers = def("idthirdparty");
    tiers.edit.kind = kest::ui::EditorKind::Lookup;
    tiers.edit.lookup = kest::ui::LookupList::fromModel(m_thirdParties, QStringLiteral("idthirdparty"),
                                                        QStringLiteral("nom"));
    defs << tiers;
    // Continues the share table where the loop above stopped; together the two loops place ten
    // share columns around the third-party column.
    for (int i = 4; i < 10; ++i)
        defs << percent(kShares[i].field);
    defs << def("idterritoire") << def("droitsreserves") << def("avanceinitiale") << def("ediacompteauteur")
         << def("iscontrolled");
    ColumnDef cg = def("idagreement");
    cg.edit.kind = kest::ui::EditorKind::Lookup;
    cg.edit.lookup = kest::ui::LookupList::fromModel(
        dsCG, QStringLiteral("idagreement"), QStringLiteral("agreementnumber"),
        {QStringLiteral("nomsprd"), QStringLiteral("agreementnumber"), QStringLiteral("nomced"),
         QStringLiteral("nomcess")});
    defs << cg;
    ColumnDef tisn = def("tisn");
    tisn.edit.kind = kest::ui::EditorKind::Lookup;
    tisn.edit.lookup = kest::ui::LookupList::fromModel(dsTerritoires, QStringLiteral("id"), QStringLiteral("name"));
    tisn.edit.lookup.containsSearch = true;
    defs << tisn;
    for (const char *f : {"idimport", "creator", "created", "licences_lettrage", "soused_lettrage",
                          "licences_gerecoed", "soused_gerecoed", "parent"})
        defs << hidden(f);
    ColumnDef internal = hidden("tmpmatchparent");
    // Unlike the other hidden columns, this one is also kept out of the user's column
    // customization.
    internal.customizable = false;
    defs << internal;
    gCopyright->setColumns(defs, true);

    QList<kest::ui::SummaryItem> sums;
    // One footer total per share column, with a red-style rule aimed at 100: shares of 60 and 40
    // meet the target, 60 and 30 make 90 and miss it.
    for (const ShareColumn &s : kShares) {
        kest::ui::SummaryItem item = kest::ui::SummaryItem::sum(QString::fromLatin1(s.field), kPercentFormat);
        item.style = kest::ui::targetRule(100, 0, detail::redStyle());
        sums << item;
    }
    gCopyright->setFooterSummaries(sums);
    // Groups the lines by letter, then by role; the descending last key places lines with the flag
    // set before those without it.
    gCopyright->setSortKeys({{QStringLiteral("lettrage"), Qt::AscendingOrder},
                             {QStringLiteral("role"), Qt::AscendingOrder},
                             {QStringLiteral("iscoedmanager"), Qt::DescendingOrder}});
    // Gives the new columns their translated captions, which the call in the constructor could not
    // do.
    retranslate();
}

// May be called again to load another work: the frame's own queries are reopened each time, while
// columns and layout are set up the first time only.
void TfrmFicheOeuvreCopyright11::Instanciate()
{
    const bool french = kest::l10n::LanguageManager::instance().languageCode() == u"fr";
    qTerritoires->close();
    // The macro is part of the SQL text, so it has to be set while the query is closed and before
    // it is opened.
    qTerritoires->setMacro(QStringLiteral("nom"), french ? QStringLiteral("nom") : QStringLiteral("nom_en"));
    qTerritoires->open();
    qCG->close();
    qCG->open();
    // The data module's lists are shared, so they are opened when closed and otherwise left as
    // they are.
    if (!kest::core::DM->qRoles->isActive())
        kest::core::DM->qRoles->open();
    if (!kest::core::DM->qThirdParty->isActive())
        kest::core::DM->qThirdParty->open();
    if (!kest::core::DM->qluAdRoy->isActive())
        kest::core::DM->qluAdRoy->open();
    qCopyright->close();
    qCopyright->bind(QStringLiteral("idoeu"), idoeu);
    qCopyright->open();
    // The flag is raised after the setup. If opening a query throws, it stays false and the next
    // call still builds the columns. They have to exist before restoreLayout can arrange them.
    if (!m_instanciated) {
        setupColumns();
        gCopyright->restoreLayout(LayoutKey());
    }
    m_instanciated = true;
}

void TfrmFicheOeuvreCopyright11::FrameCloseQuery(bool &CanClose)
{
    detail::askPendingEdits(qCopyright,
                            cpText("Ask_SaveCopyrightEdits", "Enregistrer les modifications apportées au copyright ?"),
                            CanClose);
}

void TfrmFicheOeuvreCopyright11::FrameClose()
{
    // Without this test, closing a frame that was never shown would store the layout of a grid
    // without columns over the user's saved one.
    if (m_instanciated)
        gCopyright->saveLayout(LayoutKey());
}

void TfrmFicheOeuvreCopyright11::retranslate()
{
    auto caption = [this](const QString &field, const QString &text) {
        // Called from the constructor before setupColumns has run, so a missing column is skipped.
        if (gCopyright->columnOf(field) >= 0)
            gCopyright->setColumnCaption(field, text);
    };
    caption(QStringLiteral("idad"), cpText("Caption_Acteur", "Acteur"));
    // Forms keys such as Caption_codeipi. The temporary byte array lives until the end of the full
    // expression, so the pointer remains valid during the cpText call.
    for (const HolderColumn &h : kHolderColumns)
        caption(QString::fromLatin1(h.field),
                cpText((QByteArray("Caption_") + h.adField).constData(), h.caption));
    caption(QStringLiteral("role"), cpText("Caption_Role", "Rôle"));
    caption(QStringLiteral("lettrage"), cpText("Caption_Lettrage", "Lettrage"));
    caption(QStringLiteral("iscoedmanager"), cpText("Caption_GereCoEd", "Gère CoEd"));
    caption(QStringLiteral("idthirdparty"), cpText("Caption_Tiers", "Tiers"));
    caption(QStringLiteral("iscontrolled"), cpText("Caption_Ctrl", "Ctrl"));
    caption(QStringLiteral("idagreement"), cpText("Caption_ContratGeneral", "Contrat général"));
    for (const ShareColumn &s : kShares)
        caption(QString::fromLatin1(s.field), detail::shareCaption(s.kind));
}

// ---------------------------------------------------------------- buttons

int TfrmFicheOeuvreCopyright11::focusedId() const
{
    // Returns 0 both when no line is focused and when the line has no key yet, as with a new one;
    // callers treat zero or less as nothing to do.
    const QVariant id = gCopyright->focusedValue(QStringLiteral("idcopyright"));
    return id.isValid() && !id.isNull() ? id.toInt() : 0;
}

// Commits the open editor first, so that a value still being typed is part of the record when
// pending edits are looked for.
void TfrmFicheOeuvreCopyright11::postFocused()
{
    gCopyright->commitEdit();
    if (detail::hasPendingEdits(qCopyright))
        qCopyright->post();
}

void TfrmFicheOeuvreCopyright11::reread()
{
    if (!qCopyright->isActive())
        return;
    // The key is noted before the refresh, which rereads the rows, and is then used to put the
    // focus back on the same line.
    const int focused = focusedId();
    qCopyright->refresh();
    if (focused > 0)
        gCopyright->locate(QStringLiteral("idcopyright"), focused);
}

void TfrmFicheOeuvreCopyright11::ConfigureColumnsClick()
{
    gCopyright->showColumnCustomization();
}

void TfrmFicheOeuvreCopyright11::LettrageAutoClick()
{
    // The lettering receives just the work id, so an edit still held in the grid has to reach the
    // table beforehand.
    postFocused();
    if (kest::groups::LettrageSemiAutoOeuvre(idoeu) == kest::groups::LettrageDone)
        reread();
}

void TfrmFicheOeuvreCopyright11::CopyrightPreviewClick()
{
    TCopyrightPreview request;
    request.idoeu = idoeu;
    request.idthirdparty = -1;
    CopyrightPreviewChannel::instance().send(this, request);
}

// Copies a row without naming its columns, so columns added to the table later are copied too. The
// hstore operator #= replaces fields inside the row value: a fresh key from the serial sequence,
// the current time and the session user. The inner SELECT builds this record and the outer (x).*
// spreads it back into columns. An id that does not exist inserts nothing.
void TfrmFicheOeuvreCopyright11::copyLine(int idcopyright)
{
    PgQuery q(qCopyright->connection());
    q.setSql(QStringLiteral(
        "INSERT INTO copyrightad SELECT (x).* FROM (SELECT c"
        " #= hstore('idcopyright', nextval(pg_get_serial_sequence('copyrightad','idcopyright'))::TEXT)"
        " #= hstore('created', CURRENT_TIMESTAMP::TEXT)"
        " #= hstore('creator', SESSION_USER::TEXT) AS x"
        " FROM copyrightad c WHERE c.idcopyright=:idcopyright) sub"));
    q.bind(QStringLiteral("idcopyright"), idcopyright);
    q.execSql();
}

void TfrmFicheOeuvreCopyright11::DuplicateClick()
{
    // Taken before posting, so a new line that has no key yet ends the method without being posted
    // or copied.
    const int id = focusedId();
    if (id <= 0)
        return;
    postFocused();
    // The copy is made from the stored row, which is why the pending edit was posted just above.
    copyLine(id);
    reread();
}

void TfrmFicheOeuvreCopyright11::HalveClick()
{
    const int id = focusedId();
    if (id <= 0)
        return;
    if (Dialogs::confirm(cpText("Ask_SplitActor", "Dédoubler l'acteur sélectionné"), Dialogs::Buttons::YesCancel, {},
                         Dialogs::Icon::Question, this)
        != Dialogs::Answer::Yes)
        return;
    // Posted before the transaction starts, so the user's own edit is kept even if the halving
    // then fails.
    postFocused();
    // The halving and the copy go together: a copy that fails must not leave the
    // line halved alone, which would lose half of its shares.
    kest::db::DbTransaction tx(*qCopyright->connection());
    PgQuery q(qCopyright->connection());
    // Halves the stored shares: a share of 50 becomes 25 here, and the copy made next carries 25
    // too, so the pair again gives 50.
    q.setSql(QStringLiteral(
        "UPDATE copyrightad SET qpdepsacem=arrondis(qpdepsacem/2), qpdrmsacem=arrondis(qpdrmsacem/2), "
        "qpphonosacem=arrondis(qpphonosacem/2), mechowned=arrondis(mechowned/2), "
        "perfowned=arrondis(perfowned/2), syncowned=arrondis(syncowned/2), mechcoll=arrondis(mechcoll/2), "
        "perfcoll=arrondis(perfcoll/2), synccoll=arrondis(synccoll/2), "
        "qpspecialsplitrate=arrondis(qpspecialsplitrate/2) WHERE idcopyright=:idcopyright"));
    q.bind(QStringLiteral("idcopyright"), id);
    q.execSql();
    // Must follow the UPDATE. It runs on the same connection and so reads the halved row; made
    // earlier, the copy would keep the full shares.
    copyLine(id);
    tx.commit();
    reread();
}

QVariant TfrmFicheOeuvreCopyright11::CreateHolderFromName(const QString &name)
{
    const QString question =
        Fmt(cpText("Ask_CreateActor", "Voulez-vous créer un nouvel acteur \"%s\" ?"), name);
    if (Dialogs::confirm(question, Dialogs::Buttons::YesCancel, {}, Dialogs::Icon::Question, this)
        != Dialogs::Answer::Yes)
        return {};
    QVariant idad;
    // The INSERT is run with open because RETURNING yields a row holding the new key. On an error
    // guarded returns false and a null value goes back to setData.
    if (!detail::guarded([&] {
            PgQuery q(qCopyright->connection());
            q.setSql(QStringLiteral("INSERT INTO ad (nom) VALUES (:s) RETURNING idad"));
            q.bind(QStringLiteral("s"), name);
            q.open();
            idad = q.field(QStringLiteral("idad")).asInteger();
        }))
        return {};
    // Reloads the shared list so that the new key can be shown as a name. This step and the next
    // are guarded apart from the insert: the row exists by now, so a failure here must not lose
    // its idad.
    detail::guarded([] { kest::core::DM->RefreshLookupAD(); });
    detail::guarded([&idad] { kest::core::OpenRecordForm(QStringLiteral("idad"), idad); });
    return idad;
}

void TfrmFicheOeuvreCopyright11::updateHolderButton()
{
    // This is a copy of the column's edit settings, so the change takes effect through
    // setColumnEdit. The opener is taken to be the first button; without buttons, as before
    // setupColumns, there is nothing to do.
    kest::ui::EditProperties edit = gCopyright->columnDef(QStringLiteral("idad")).edit;
    if (edit.buttons.isEmpty())
        return;
    edit.buttons.first().enabled = kest::core::IsRecordFormRegistered(QStringLiteral("idad"));
    gCopyright->setColumnEdit(QStringLiteral("idad"), edit);
}

void TfrmFicheOeuvreCopyright11::SetPreviewAvailable(bool available)
{
    gCopyright->navigator()->setButtonEnabled(NavBtn_Preview, available);
}

void TfrmFicheOeuvreCopyright11::OpenHolderClick()
{
    // A line without a holder has a null idad, and no window is opened for it.
    const QVariant idad = gCopyright->focusedValue(QStringLiteral("idad"));
    if (idad.isValid() && !idad.isNull())
        kest::core::OpenRecordForm(QStringLiteral("idad"), idad);
}

} // namespace kest::records
