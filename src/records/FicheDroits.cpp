/*
 * Edits one row of rights in a vertical grid and closes once its pending edits are settled. The
 * constructor prepares the queries, wires the widgets, opens the data, then builds the rows;
 * buildGrid turns the static row tables into grid rows and binds them to row 0 of dsRights.
 * Captions are laid over the finished rows and again after a language change, so the code finds a
 * row by its name and not by its caption. OK posts and then calls close(), which leads to the same
 * close question as the other ways out, and m_closed lets a second close event pass without asking
 * again.
 */
#include "records/FicheDroits.h"

#include "core/DataModule.h"
#include "core/Utils.h"
#include "l10n/LanguageManager.h"
#include "listviews/dbRights.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/DbError.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LookupComboBox.h"
#include "platform/ui/VerticalGrid.h"
#include "records/RecordGrids_p.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace kest::records {

using kest::db::DatasetModel;
using kest::db::PgQuery;
using kest::ui::Dialogs;
using kest::ui::EditorKind;
using kest::ui::VerticalGrid;

namespace {

const QString kFormName = QStringLiteral("FFicheDroit");

// Builds the key from the unit name and the short name, so "Ask_Save" becomes
// "@FicheDroits.Ask_Save". The French literal is read as UTF-8 because it holds accented letters.
QString fdText(const char *name, const char *french)
{
    return LangText(QStringLiteral("@FicheDroits.") + QLatin1String(name), QString::fromUtf8(french));
}

// Texts that belong to a component of the form go through here, keyed by component and property;
// free messages go through fdText.
QString ft(const QString &component, const QString &property, const char *french)
{
    return FormText(QStringLiteral("FFicheDroit"), component, property, QString::fromUtf8(french));
}

enum class Look { Plain, Bold };

// A row defaults twice: without a field it takes its name as the column, and without a caption it
// shows the column. {"qty"} is therefore row, column and caption in one, while {"Oeuvre", "idoeu",
// "Œuvre"} shows column idoeu under another name. Keeping name apart from field lets two rows,
// Oeuvre and idoeu, edit the same column.
struct GridRow {
    const char *name;
    const char *field;   ///< nullptr: the row's name
    const char *caption; ///< nullptr: the field's name
    EditorKind kind = EditorKind::Auto;
    Look look = Look::Plain;
    // Left null, the editor keeps its default display; the two share columns set "0.00 %".
    const char *format = nullptr;
};

// The rows before the two categories, in display order.
const GridRow kRows[] = {
    {"idright", nullptr, nullptr},
    {"Oeuvre", "idoeu", "Œuvre", EditorKind::Lookup, Look::Bold},
    {"idoeu", nullptr, nullptr, EditorKind::Lookup},
    {"idthirdparty", nullptr, nullptr, EditorKind::Lookup},
    {"idtypeofright", nullptr, nullptr, EditorKind::Lookup, Look::Bold},
    {"idfamilyofrights", nullptr, nullptr, EditorKind::Lookup},
    {"idgroupe", nullptr, nullptr, EditorKind::Lookup},
    {"idterritoire", nullptr, nullptr, EditorKind::Lookup},
    {"date_paid", nullptr, nullptr, EditorKind::Date, Look::Bold},
    {"date_origin", nullptr, nullptr, EditorKind::Date},
    {"amountpaid", nullptr, nullptr, EditorKind::Number, Look::Bold},
    {"amountpaidincurrency", nullptr, nullptr, EditorKind::Number},
    {"amountcollected", nullptr, nullptr, EditorKind::Number},
    {"amountgenerated", nullptr, nullptr, EditorKind::Number},
    {"sharecollected", nullptr, nullptr, EditorKind::Number, Look::Plain, "0.00 %"},
    {"sharepaid", nullptr, nullptr, EditorKind::Number, Look::Plain, "0.00 %"},
    {"qty", nullptr, nullptr},
    {"source", nullptr, nullptr},
    {"tisn", nullptr, nullptr},
    {"currency", nullptr, nullptr},
    {"worg", nullptr, nullptr},
    {"notes", nullptr, nullptr},
    {"accountname", nullptr, nullptr},
    {"accountcode", nullptr, nullptr},
    {"accountpaidname", nullptr, nullptr},
    {"accountpaidcode", nullptr, nullptr},
    {"typeofrights_text", nullptr, nullptr},
    {"familyofrights_text", nullptr, nullptr},
    {"country_text", nullptr, nullptr},
    {"title", nullptr, nullptr},
    {"authors", nullptr, nullptr},
    {"recordref", nullptr, nullptr},
    {"filmtitle", nullptr, nullptr},
    {"episodetitle", nullptr, nullptr},
    {"concertdate", nullptr, nullptr},
    {"concerthall", nullptr, nullptr},
    {"tourname", nullptr, nullptr},
    {"songbookname", nullptr, nullptr},
    {"code", nullptr, nullptr},
    {"codetype", nullptr, nullptr},
    {"code2", nullptr, nullptr},
    {"codetype2", nullptr, nullptr},
    {"code3", nullptr, nullptr},
    {"codetype3", nullptr, nullptr},
    {"centreimputation", nullptr, "Centre d'imputation"},
    {"idcodeoeuvre", nullptr, nullptr},
    {"idtag", nullptr, nullptr, EditorKind::Lookup},
    {"idbmdoc", nullptr, nullptr},
};

// The society's columns, in the order of their category.
const char *const kSacemFields[] = {
    "sacem_cocv", "sacem_numrepart", "sacem_repartorigine", "sacem_indicatifordre", "sacem_coderubrique",
    "sacem_typerepart", "sacem_codefilm", "sacem_titrefilm", "sacem_codecompo", "sacem_adapayer",
    "sacem_adorigine", "sacem_nomadorigine", "sacem_rubnom", "sacem_rubabr", "sacem_rubdedr",
    "sacem_rubcolfeuillet", "sacem_rubcontrcentr", "sacem_rubcodetab", "sacem_rubcodesstab",
    "sacem_rubrsrvsacem", "sacem_rubrique4car", "sacem_paysorigine", "sacem_depqpadapayer",
    "sacem_drmqpadapayer", "sacem_felix_famille", "sacem_felix_typeutil", "sacem_felix_codeutil",
    "sacem_felix_origedit", "sacem_distributioncategory", "sacem_societedrm", "sacem_producteur",
    "sacem_marque", "sacem_pays", "sacem_licence", "sacem_refprefixe", "sacem_refsuffixe", "sacem_genre",
    "sacem_ef", "sacem_perception", "sacem_isremboursement", "sacem_periode", "sacem_groupead",
    "sacem_iscentralisation", "sacem_iswc", "sacem_creator1_role", "sacem_creator1_name",
    "sacem_creator1_ipi", "sacem_creator2_role", "sacem_creator2_name", "sacem_creator2_ipi",
    "sacem_creator3_role", "sacem_creator3_name", "sacem_creator3_ipi", "sacem_disque_isrc",
    "sacem_av_titreoriginal", "sacem_disque_codedisque", "sacem_av_titrelocal", "sacem_disque_codebarreean",
    "sacem_av_titreoriginalepisode", "sacem_disque_nomproducteurdisque", "sacem_av_titrelocalepisode",
    "sacem_disque_libellemarque", "sacem_av_numeroproducteurepisode", "sacem_disque_titredisque",
    "sacem_av_numerosocieteepisode", "sacem_av_isan", "sacem_av_dureetotaleoeuvre", "sacem_av_genreoeuvre",
    "sacem_av_dureetotalemusique", "sacem_av_categorieoeuvre", "sacem_av_dureetotalemusiqueprotegee",
    "sacem_av_nomproducteur", "sacem_av_dureeoeuvre", "sacem_av_anneeprod", "sacem_av_version",
    "sacem_av_nomrealisateur", "sacem_av_codefilmsacem", "sacem_av_interprete", "sacem_issample",
    "sacem_av_paysorigine",
};

// The information of the import that brought the line: never edited here.
const char *const kImportFields[] = {"idimport", "created", "creator", "tabname", "linenumber", "debuginfo",
                                     "tmpzoneid"};

// These names serve as the parent given to addRow and as the row name under which the category is
// captioned later, so both uses must keep the same spelling.
const char *const kCatSacem = "catSACEM";
const char *const kCatImport = "catImport";

// Resolves the column of a row: "Oeuvre" gives "idoeu", "qty" gives "qty".
QString rowField(const GridRow &r)
{
    return QLatin1String(r.field ? r.field : r.name);
}

} // namespace

// The returned pointer is for immediate use, such as starting an insert, because the window
// deletes itself when it closes. If the constructor throws, nothing has been shown.
TFFicheDroit *TFFicheDroit::Create(QWidget *AOwner, int AIdRight)
{
    auto *w = new TFFicheDroit(AOwner, AIdRight);
    kest::core::ShowMdiChild(w);
    return w;
}

TFFicheDroit::TFFicheDroit(QWidget *AOwner, int AIdRight) : QWidget(AOwner)
{
    setObjectName(kFormName);
    // An accepted close destroys the window and, through the destructor, its models and queries.
    setAttribute(Qt::WA_DeleteOnClose);
    kest::db::PgConnection *cnx = kest::core::DM->PgConnection1;

    qRights = new PgQuery(cnx);
    qRights->setSql(QStringLiteral("SELECT * FROM rights WHERE idright=:idright"));
    // Table and key tell the query where an edited row is written back and which column identifies
    // it.
    qRights->setUpdatingTable(QStringLiteral("rights"));
    qRights->setKeyFields({QStringLiteral("idright")});
    qRights->bind(QStringLiteral("idright"), AIdRight);
    dsRights = new DatasetModel(qRights, this);
    // Posts made by the model on behalf of the grid report a refusal through this signal. A post
    // called directly by bOkClick throws instead and is handled where it is called.
    connect(dsRights, &DatasetModel::postFailed, this, [](const QString &m) { Dialogs::error(m); });

    qOeu = new PgQuery(cnx);
    qOeu->setSql(QStringLiteral(
        "WITH nomsad2 AS ( SELECT o.idoeu, STRING_AGG(DISTINCT a.shortname, ', ')::VARCHAR(200) AS aggnames "
        "FROM oeu o JOIN copyrightad ca ON ca.idoeu=o.idoeu JOIN ad a ON a.idad=ca.idad GROUP BY o.idoeu ) "
        "SELECT o.idoeu, o.titrelong, o.cocv, n.aggnames FROM oeu o "
        "LEFT JOIN nomsad2 n ON n.idoeu=o.idoeu ORDER BY o.titrelong"));
    dsOeu = new DatasetModel(qOeu, this);
    dsOeu->setEditable(false);

    qRecueils = new PgQuery(cnx);
    qRecueils->setSql(QStringLiteral("SELECT idgroupe, nom FROM groupes WHERE idtypegroupe=15 ORDER BY nom"));
    dsRecueils = new DatasetModel(qRecueils, this);
    dsRecueils->setEditable(false);

    vgRights = new VerticalGrid;
    vgRights->setObjectName(QStringLiteral("vgRights"));
    vgRights->setRowHeaderWidth(200);
    bOk = new QPushButton;
    bOk->setObjectName(QStringLiteral("bOk"));
    // A refused post leaves bOkClick by exception, and an exception must not travel through a Qt
    // slot, hence the guard.
    connect(bOk, &QPushButton::clicked, this, [this] { detail::guarded([this] { bOkClick(); }); });
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(bOk);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(vgRights, 1);
    layout->addLayout(buttons);
    connect(vgRights, &VerticalGrid::editorCreated, this,
            [this](const QString &row, QWidget *editor) { vgRightsInitEdit(row, editor); });

    // Opened before buildGrid, so that the lookups and the binding find the columns in place. A
    // failure here leaves the constructor before the window can be shown.
    qRights->open();
    qOeu->open();
    qRecueils->open();
    buildGrid();
    updateEntryPoints();
    // The work window may be registered or withdrawn while this one is open; the button of the
    // work row follows.
    connect(&kest::core::RecordFormRegistry::instance(), &kest::core::RecordFormRegistry::registrationChanged, this,
            [this] { updateEntryPoints(); });

    // The direct call gives the first captions; the registration below serves later language
    // changes.
    plsController1LanguageChanged();
    kest::l10n::registerRetranslate(this, [this] { plsController1LanguageChanged(); });
    resize(520, 700);
}

TFFicheDroit::~TFFicheDroit()
{
    // The models let go of their queries before these go.
    vgRights->bindToModel(nullptr);
    // As children of the window the models would be destroyed after this body, when their queries
    // are already gone, so they are deleted by hand first.
    delete dsRights;
    delete dsOeu;
    delete dsRecueils;
    delete qRights;
    delete qOeu;
    delete qRecueils;
}

void TFFicheDroit::buildGrid()
{
    // Wraps a query of the data module in a model of this window. The model goes with the window
    // while the query stays with the module, and it is read-only so that the common lists are not
    // edited from a drop-down.
    auto shared = [this](PgQuery *q) {
        auto *m = new DatasetModel(q, this);
        m->setEditable(false);
        return m;
    };
    kest::core::TDM *dm = kest::core::DM;
    // key is the column whose value is stored, display the one shown in the cell, and list the
    // columns of the drop-down.
    struct Lookup {
        QAbstractItemModel *model;
        const char *key;
        const char *display;
        QStringList list;
        int rows;
    };
    // Keyed by row name and not by column, which lets Oeuvre and idoeu have different lookups on
    // the same works: both store idoeu, but the first shows the title and the second the number.
    const QHash<QString, Lookup> lookups = {
        {QStringLiteral("Oeuvre"),
         {dsOeu, "idoeu", "titrelong",
          {QStringLiteral("titrelong"), QStringLiteral("cocv"), QStringLiteral("aggnames")}, 30}},
        {QStringLiteral("idoeu"), {dsOeu, "idoeu", "idoeu", {QStringLiteral("idoeu"), QStringLiteral("titrelong")}, 30}},
        {QStringLiteral("idthirdparty"), {shared(dm->qThirdParty), "idthirdparty", "nom", {}, 20}},
        {QStringLiteral("idtypeofright"), {shared(dm->qTypesOfRights), "idtypeofright", "name", {}, 30}},
        {QStringLiteral("idfamilyofrights"), {shared(dm->qFamiliesOfRights), "idfamilyofrights", "name", {}, 20}},
        {QStringLiteral("idgroupe"), {dsRecueils, "idgroupe", "nom", {}, 20}},
        {QStringLiteral("idterritoire"), {shared(dm->qLuTerritoires), "idterritoire", "nom", {}, 30}},
        {QStringLiteral("idtag"), {shared(dm->qRightsTags), "idtag", "name", {}, 20}},
    };

    vgRights->beginUpdate();
    for (const GridRow &r : kRows) {
        VerticalGrid::Row row;
        row.name = QLatin1String(r.name);
        row.field = rowField(r);
        row.caption = r.caption ? QString::fromUtf8(r.caption) : row.field;
        row.bold = r.look == Look::Bold;
        row.edit.kind = r.kind;
        if (r.format)
            row.edit.displayFormat = QLatin1String(r.format);
        // A row of kind Lookup needs an entry in the table above under its exact name, or it is
        // left without a list to choose from.
        if (const auto it = lookups.constFind(row.name); it != lookups.constEnd()) {
            row.edit.lookup = kest::ui::LookupList::fromModel(it->model, QLatin1String(it->key),
                                                              QLatin1String(it->display), it->list);
            row.edit.lookup.containsSearch = true;
            row.edit.lookup.dropDownRows = it->rows;
        }
        // This must stay the first button of the row, since updateEntryPoints and
        // plsController1LanguageChanged reach it as buttons[0].
        if (row.name == u"Oeuvre") {
            kest::ui::EditButton view;
            view.kind = kest::ui::EditButton::Kind::Glyph;
            view.imageIndex = 81;
            view.width = 19;
            row.edit.buttons = {view};
            row.edit.onButtonClick = [this](int) { detail::guarded([this] { vgRightsOeuvreClick(); }); };
        }
        // The key stays in the grid but hidden, and is read-only both as a row and as an editor.
        if (row.name == u"idright") {
            row.visible = false;
            row.readOnly = true;
            row.edit.readOnly = true;
        }
        vgRights->addRow(row);
    }
    // The category is added before the rows that name it as their parent.
    vgRights->addCategory(QLatin1String(kCatSacem), QStringLiteral("SACEM"));
    for (const char *f : kSacemFields) {
        VerticalGrid::Row row;
        row.name = QLatin1String(f);
        row.field = row.name;
        row.caption = row.name;
        vgRights->addRow(row, QLatin1String(kCatSacem));
    }
    vgRights->setCategoryExpanded(QLatin1String(kCatSacem), false);
    vgRights->addCategory(QLatin1String(kCatImport), QStringLiteral("Import information"));
    for (const char *f : kImportFields) {
        VerticalGrid::Row row;
        row.name = QLatin1String(f);
        row.field = row.name;
        row.caption = row.name;
        row.readOnly = true;
        row.edit.readOnly = true;
        vgRights->addRow(row, QLatin1String(kCatImport));
    }
    vgRights->endUpdate();
    // Bound once all rows exist. The query selects by idright, so its line is row 0 of the model.
    vgRights->bindToModel(dsRights, 0);
}

// Row r is a copy, so the new state takes effect only when setRowEdit hands it back.
void TFFicheDroit::updateEntryPoints()
{
    // "Voir l'œuvre" needs the work window.
    VerticalGrid::Row r = vgRights->row(QStringLiteral("Oeuvre"));
    if (r.edit.buttons.isEmpty())
        return;
    r.edit.buttons[0].enabled = kest::core::IsRecordFormRegistered(QStringLiteral("idoeu"));
    vgRights->setRowEdit(r.name, r.edit);
}

// Runs in two passes, and the second wins: first each row gets the form's own caption, then the
// rows whose column has a translated text in the rights catalogue take that one. Reversing the
// passes would lose the catalogue's captions.
void TFFicheDroit::plsController1LanguageChanged()
{
    setWindowTitle(ft(QStringLiteral("FFicheDroit"), QStringLiteral("Caption"), "Saisie de droits"));
    bOk->setText(ft(QStringLiteral("bOk"), QStringLiteral("Caption"), "Ok"));
    // The rows' own captions first, then the catalogue's long captions of its fields.
    for (const GridRow &r : kRows) {
        // The key is "vg_" and the row name, so row Oeuvre is looked up as vg_Oeuvre with "Œuvre"
        // as its French text, and qty as vg_qty with its column name.
        const QString name = QLatin1String(r.name);
        vgRights->setRowCaption(name, FormText(kFormName, QStringLiteral("vg_") + name, QStringLiteral("Caption"),
                                               r.caption ? QString::fromUtf8(r.caption) : rowField(r)));
    }
    vgRights->setRowCaption(QLatin1String(kCatSacem), ft(QStringLiteral("catSACEM"), QStringLiteral("Caption"), "SACEM"));
    vgRights->setRowCaption(QLatin1String(kCatImport),
                            ft(QStringLiteral("catImport"), QStringLiteral("Caption"), "Import information"));
    VerticalGrid::Row oeuvre = vgRights->row(QStringLiteral("Oeuvre"));
    if (!oeuvre.edit.buttons.isEmpty()) {
        oeuvre.edit.buttons[0].hint = fdText("Hint_VoirOeuvre", "Voir l'œuvre");
        vgRights->setRowEdit(oeuvre.name, oeuvre.edit);
    }

    // Built just to borrow its translated field descriptions, and released when the method ends.
    const std::unique_ptr<kest::listviews::TSLTable> table = kest::listviews::BuildRightsTable();
    table->TranslateFields(QStringLiteral("dbrights"));
    for (const QString &name : vgRights->rowNames()) {
        const VerticalGrid::Row row = vgRights->row(name);
        // Categories have no column to look up and keep the captions set above.
        if (row.kind != VerticalGrid::Row::Kind::Editor)
            continue;
        // The search goes by column, so both work rows ask for idoeu. A column unknown to the
        // catalogue gives null and leaves the caption as it is.
        const kest::listviews::TSLField *f = table->FindField(row.field.isEmpty() ? name : row.field);
        // A field without a text of its own keeps the row's caption rather than its key.
        if (f && f->descr_long_translated != f->descr_long)
            vgRights->setRowCaption(name, f->descr_long_translated, row.hint);
    }
}

bool TFFicheDroit::HasPendingEdits() const
{
    return detail::hasPendingEdits(qRights);
}

// The post comes before close(), which would otherwise find the edits pending and ask about them.
// When the post throws, close() is not reached.
void TFFicheDroit::bOkClick()
{
    if (HasPendingEdits())
        qRights->post();
    close();
}

bool TFFicheDroit::FormCloseQuery()
{
    bool canClose = true;
    // canClose is passed by reference and starts as true, so the window may close unless the
    // question turns it to false.
    detail::askPendingEdits(qRights, fdText("Ask_Save", "Enregistrer ces modifications ?"), canClose, this);
    return canClose;
}

void TFFicheDroit::closeEvent(QCloseEvent *event)
{
    if (m_closed) {
        event->accept();
        return;
    }
    // Ignoring the event keeps the window open and also alive, because it is deleted on close.
    if (!detail::closeQueryAllows([this] { return FormCloseQuery(); })) {
        event->ignore();
        return;
    }
    // Set only after the question allowed the close, so a refused attempt asks again next time.
    m_closed = true;
    event->accept();
}

void TFFicheDroit::vgRightsInitEdit(const QString &row, QWidget *editor)
{
    if (vgRights->row(row).edit.kind != EditorKind::Lookup || !editor || !kest::core::DM)
        return;
    // The grid scrolls under the wheel; a lookup under the cursor must not change.
    kest::core::DM->bindNoMouseWheel(editor);
    // The wheel event goes to the widget under the cursor, which can be a combo box nested in the
    // editor, so the inner ones are bound as well.
    for (auto *combo : editor->findChildren<kest::ui::LookupComboBox *>())
        kest::core::DM->bindNoMouseWheel(combo);
}

// Opens the work named in the dataset's current row. Without a row, or on a line with no work, the
// click does nothing.
void TFFicheDroit::vgRightsOeuvreClick()
{
    if (!qRights->isActive() || qRights->recordCount() == 0)
        return;
    const kest::db::PgField f = qRights->field(QStringLiteral("idoeu"));
    if (f.isNull())
        return;
    kest::core::OpenRecordForm(QStringLiteral("idoeu"), f.asInteger());
}

} // namespace kest::records
