#include "records/AppliquerModeleOeuvre.h"

#include "core/DataModule.h"
#include "core/RegistryStorage.h"
#include "core/Utils.h"
#include "l10n/LanguageManager.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LookupComboBox.h"
#include "platform/ui/ModelFields.h"
#include "records/RecordGrids_p.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

namespace kest::records {

using kest::db::DatasetState;
using kest::db::PgQuery;
using kest::ui::ColumnDef;
using kest::ui::DataGrid;
using kest::ui::Dialogs;

namespace {

// Serves as the window's object name and, in retranslate, as the component whose Caption is the
// window title.
const QString kFormName = QStringLiteral("FAppliquerModeleOeuvre");
// The window's place in the data module's registry storage.
const QString kPlacePath = QStringLiteral("AppliquerModeleOeuvre\\");

// Looks up a message under this unit's prefix: Err_MustChooseAGroup becomes
// "@AppliquerModeleOeuvre.Err_MustChooseAGroup". The French text is decoded as UTF-8 because it
// may hold accents, whereas the key is plain Latin-1.
QString amText(const char *name, const char *french)
{
    return LangText(QStringLiteral("@AppliquerModeleOeuvre.") + QLatin1String(name), QString::fromUtf8(french));
}

// Looks up the text of one property of one component of this form. The component need not be a
// real widget: "colNom" and "cbLines" are names shared by several columns or boxes.
QString ft(const QString &component, const QString &property, const char *french)
{
    return FormText(QStringLiteral("FAppliquerModeleOeuvre"), component, property, QString::fromUtf8(french));
}

// The part after the semicolon is the pattern for negative values; both parts show two decimals.
const QString kPercentFormat = QStringLiteral(",0.00 %;-,0.00 %");

// The columns copied from the template's rows, in the order of the copy statements.
const QString kCopyrightColumns = QStringLiteral(
    "idad, role, qpdepsacem, qpdrmsacem, qpphonosacem, mechowned, perfowned, syncowned, mechcoll, perfcoll, "
    "synccoll, qpspecialsplitrate, idterritoire, lettrage, droitsreserves, avanceinitiale, ediacompteauteur, "
    "iscontrolled, tisn, idagreement, iscoedmanager");
// Neither list names idoeu or the line's own key (idcopyright, idroyalty). applyLines puts the
// target work's id in front, and the key is left for the database to fill. Since each list serves
// as both the INSERT columns and the SELECT columns, a column added here is copied, and one left
// out takes its database default in the new line.
const QString kRoyaltiesColumns = QStringLiteral(
    "idad, qpdep, qpdrm, qpphono, qpdivers, qpetranger, qppartitions, qprecueils, qplicences, qpetdep, qpetdrm, "
    "qpetphono, qpetdivers, qpetpartitions, qpetrecueils, qpetlicences, qpautre1, qpautre2, qpautre3, qpautre4, "
    "qpautre5, qpmaster, qpvoisins, controllingsoc, baseredevance, idimport, idthirdparty, idstyle, iddyncondition");

// The rate columns of the royalty rows, in grid order.
const char *const kRateFields[] = {"qpdep",        "qpdrm",        "qpphono",     "qpdivers",    "qpetranger",
                                   "qppartitions", "qprecueils",   "qplicences",  "qpetdep",     "qpetdrm",
                                   "qpetphono",    "qpetdivers",   "qpetpartitions", "qpetrecueils", "qpetlicences",
                                   "qpautre1",     "qpautre2",     "qpautre3",    "qpautre4",    "qpautre5",
                                   "qpmaster",     "qpvoisins"};

// The general fields of text copied from the template.
const char *const kTextFields[] = {"interprete", "natsacem", "contrattiredufilm", "territoire"};

// NULL and the empty string count alike as "nothing there"; a text made only of spaces counts as a
// value.
bool isNullOrEmpty(const QVariant &v)
{
    return kest::ui::isNull(v) || v.toString().isEmpty();
}

// The edit is made without a parent; the layout it is added to gives it one, and with it an owner.
QLineEdit *readOnlyEdit(const char *name)
{
    auto *e = new QLineEdit;
    e->setObjectName(QLatin1String(name));
    e->setReadOnly(true);
    return e;
}

// Builds a box with three blank entries whose texts retranslate fills in. Callers use the index,
// not the text, so the order of the entries must agree with the General... and Lines... constants
// the run compares it with.
QComboBox *choiceBox(const char *name)
{
    auto *c = new QComboBox;
    c->setObjectName(QLatin1String(name));
    for (int i = 0; i < 3; ++i)
        c->addItem(QString());
    // The first entry is "Pas de changement", so a run started without touching the boxes alters
    // nothing.
    c->setCurrentIndex(0);
    return c;
}

// Texts are replaced in place rather than by clearing the box, so the user's selection survives a
// change of language. The loop stops at the shorter of the two lists.
void setItems(QComboBox *box, const QStringList &texts)
{
    for (int i = 0; i < texts.size() && i < box->count(); ++i)
        box->setItemText(i, texts[i]);
}

} // namespace

// ---------------------------------------------------------------- construction

TFAppliquerModeleOeuvre *TFAppliquerModeleOeuvre::Create(QWidget *AOwner, const QString &AFilterSQL)
{
    // The window deletes itself on close, so the returned pointer is valid only until then.
    auto *w = new TFAppliquerModeleOeuvre(AOwner, AFilterSQL);
    kest::core::ShowMdiChild(w);
    return w;
}

// For work 42 this gives "idoeu=42", which the constructor turns into "WHERE (idoeu=42)".
QString TFAppliquerModeleOeuvre::TemplateFilter(int idoeu)
{
    return QStringLiteral("idoeu=%1").arg(idoeu);
}

// The order matters: widgets must exist before retranslate sets their texts, and both must be done
// before FormCreate fills them with data. The queries get no parent here, which is why the
// destructor deletes them by hand.
TFAppliquerModeleOeuvre::TFAppliquerModeleOeuvre(QWidget *AOwner, const QString &AFilterSQL)
    : QWidget(AOwner)
{
    setObjectName(kFormName);
    setAttribute(Qt::WA_DeleteOnClose, true);
    kest::db::PgConnection *cnx = kest::core::DM->PgConnection1;

    // The filter is a condition the program builds (the template's id), so it goes in
    // as a fragment of the statement.
    qOeuSrc = new PgQuery(cnx);
    // The LEFT JOIN keeps a template that has no company; its nomsoc is then NULL.
    qOeuSrc->setSql(QStringLiteral(
        "SELECT o.idoeu, o.titrelong, o.interprete, o.natsacem, o.idsociete, s.nom AS nomsoc, "
        "o.contrattiredufilm, o.territoire, o.datedepotsacem "
        "FROM oeu o LEFT JOIN societes s ON s.idsociete=o.idsociete "
        "WHERE &filter ORDER BY o.idoeu"));
    // A blank filter becomes FALSE: the statement stays valid and finds no template, where
    // dropping the condition would select the whole table. The parentheses keep a filter
    // containing OR together as one condition.
    qOeuSrc->setMacro(QStringLiteral("filter"),
                      AFilterSQL.trimmed().isEmpty() ? QStringLiteral("FALSE") : QStringLiteral("(%1)").arg(AFilterSQL));

    qCopyright = new PgQuery(cnx);
    // Sorted by the line's key, the same order in which applyLines copies the lines, so the grid
    // shows them as they will be inserted. The LEFT JOIN keeps lines whose holder is not found in
    // ad.
    qCopyright->setSql(QStringLiteral("SELECT a.nom,c.* FROM copyrightad c LEFT JOIN ad a ON a.idad=c.idad "
                                      "WHERE c.idoeu=:idoeu ORDER BY c.idcopyright"));
    qRoyalties = new PgQuery(cnx);
    qRoyalties->setSql(QStringLiteral("SELECT a.nom,r.* FROM royaltiesad r LEFT JOIN ad a ON a.idad=r.idad "
                                      "WHERE r.idoeu=:idoeu ORDER BY r.idroyalty"));
    qGroupes = new PgQuery(cnx);
    qGroupes->setSql(QStringLiteral("SELECT g.idgroupe, g.nom FROM groupes g ORDER BY g.nom"));

    // The group's works, in a fixed order so that a run that stops tells which works
    // were handled. The general fields are posted through this query.
    qOeuDest = new PgQuery(cnx);
    // COALESCE makes a NULL protection flag count as not protected; with a bare NOT, a NULL flag
    // would drop the work from the run. The template may itself belong to the group, and
    // applyLines deals with that case.
    qOeuDest->setSql(QStringLiteral(
        "SELECT o.idoeu, o.titrelong, o.interprete, o.natsacem, o.idsociete, o.contrattiredufilm, o.territoire, "
        "o.datedepotsacem FROM oeu o JOIN oegroupes g ON g.idoeu=o.idoeu "
        "WHERE g.idgroupe=:idgr AND NOT COALESCE(o.ProtectedFromMassOADChanges, FALSE) ORDER BY o.idoeu"));
    // The statement joins two tables, so the table to update and the key that finds its row are
    // named explicitly. Only oeu is written; membership in oegroupes is just read.
    qOeuDest->setUpdatingTable(QStringLiteral("oeu"));
    qOeuDest->setKeyFields({QStringLiteral("idoeu")});
    // Work query for the DELETE and INSERT statements of applyLines, kept apart from qOeuDest so
    // that the walk through the group is not disturbed.
    q = new PgQuery(cnx);

    dsCopyright = new kest::db::DatasetModel(qCopyright, this);
    dsCopyright->setEditable(false);
    dsRoyalties = new kest::db::DatasetModel(qRoyalties, this);
    dsRoyalties->setEditable(false);
    dsGroupes = new kest::db::DatasetModel(qGroupes, this);
    dsGroupes->setEditable(false);
    // The model belongs to this window, but the query under it is the data module's and shared:
    // the destructor frees the first and leaves the second alone.
    m_companies = new kest::db::DatasetModel(kest::core::DM->qSocietes, this);
    m_companies->setEditable(false);

    // ---- the template
    auto *grpModele = new QGroupBox;
    grpModele->setObjectName(QStringLiteral("grpModele"));
    ETitre = readOnlyEdit("ETitre");
    QFont bold = ETitre->font();
    bold.setBold(true);
    ETitre->setFont(bold);
    ESociete = readOnlyEdit("ESociete");
    ETerritoire = readOnlyEdit("ETerritoire");
    EInterprete = readOnlyEdit("EInterprete");
    ETireeDuFilm = readOnlyEdit("ETireeDuFilm");
    ENationalite = readOnlyEdit("ENationalite");
    auto *gl = new QGridLayout(grpModele);
    // Labels start empty and are not kept in members. retranslate finds them again by object name,
    // so a name changed here must be changed there too.
    auto label = [](const char *name) {
        auto *l = new QLabel;
        l->setObjectName(QLatin1String(name));
        return l;
    };
    gl->addWidget(label("lTitre"), 0, 0);
    gl->addWidget(ETitre, 0, 1, 1, 3);
    gl->addWidget(label("lSociete"), 1, 0);
    gl->addWidget(ESociete, 1, 1);
    gl->addWidget(label("lTerritoire"), 1, 2);
    gl->addWidget(ETerritoire, 1, 3);
    gl->addWidget(label("lInterprete"), 2, 0);
    gl->addWidget(EInterprete, 2, 1);
    gl->addWidget(label("lTireeDuFilm"), 2, 2);
    gl->addWidget(ETireeDuFilm, 2, 3);
    gl->addWidget(label("lNationalite"), 3, 0);
    gl->addWidget(ENationalite, 3, 1);
    gl->setColumnStretch(1, 1);
    gl->setColumnStretch(3, 1);

    auto grid = [](const char *name, kest::db::DatasetModel *model) {
        auto *g = new DataGrid;
        g->setObjectName(QLatin1String(name));
        g->setModel(model);
        g->setEditable(false);
        return g;
    };
    gCopyright = grid("gCopyright", dsCopyright);
    gCopyright->setKeyField(QStringLiteral("idcopyright"));
    gRoyalties = grid("gRoyalties", dsRoyalties);
    gRoyalties->setKeyField(QStringLiteral("idroyalty"));
    // Wraps a grid in a titled box. As with the labels, the title arrives later through the object
    // name.
    auto box = [](const char *name, QWidget *content) {
        auto *b = new QGroupBox;
        b->setObjectName(QLatin1String(name));
        auto *l = new QVBoxLayout(b);
        l->setContentsMargins(2, 2, 2, 2);
        l->addWidget(content);
        return b;
    };
    auto *splitter = new QSplitter(Qt::Vertical);
    splitter->setObjectName(QStringLiteral("Splitter1"));
    splitter->addWidget(box("grpCopyright", gCopyright));
    splitter->addWidget(box("grpRoyalties", gRoyalties));

    // ---- the run
    auto *grpApply = new QGroupBox;
    grpApply->setObjectName(QStringLiteral("grpApply"));
    lcbGroupe = new kest::ui::LookupComboBox;
    lcbGroupe->setObjectName(QStringLiteral("lcbGroupe"));
    cbgeneralites = choiceBox("cbgeneralites");
    cbCopyright = choiceBox("cbCopyright");
    cbRoyalties = choiceBox("cbRoyalties");
    cxButton1 = new QPushButton;
    cxButton1->setObjectName(QStringLiteral("cxButton1"));
    ProgressBar1 = new QProgressBar;
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    // A range of 0 to 0 would make QProgressBar show its endless busy animation, so an idle bar
    // gets 0 to 1 with the value at 0.
    ProgressBar1->setRange(0, 1);
    ProgressBar1->setValue(0);
    auto *al = new QGridLayout(grpApply);
    al->addWidget(label("lGroupe"), 0, 0);
    al->addWidget(lcbGroupe, 0, 1, 1, 5);
    al->addWidget(label("lGeneralites"), 1, 0);
    al->addWidget(cbgeneralites, 1, 1);
    al->addWidget(label("lCopyright"), 1, 2);
    al->addWidget(cbCopyright, 1, 3);
    al->addWidget(label("lRoyalties"), 1, 4);
    al->addWidget(cbRoyalties, 1, 5);
    al->addWidget(cxButton1, 2, 0);
    al->addWidget(ProgressBar1, 2, 1, 1, 5);
    for (int c : {1, 3, 5})
        al->setColumnStretch(c, 1);
    connect(cxButton1, &QPushButton::clicked, this, [this] { cxButton1Click(); });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(grpModele);
    layout->addWidget(splitter, 1);
    layout->addWidget(grpApply);
    resize(900, 640);

    // This first pass sets titles, labels and box entries. The grids have no columns yet, so
    // column captions wait for the second pass made by setupColumns.
    retranslate();
    kest::l10n::registerRetranslate(this, [this] { retranslate(); });
    FormCreate();
}

// Explicit deletes are needed because Qt would destroy the remaining children only after this body
// has run, when the queries under the models are already gone. Deleting a child also removes it
// from its parent, so nothing is freed twice.
TFAppliquerModeleOeuvre::~TFAppliquerModeleOeuvre()
{
    // The grids and the box go before their models, the models before their queries.
    delete gCopyright;
    gCopyright = nullptr;
    delete gRoyalties;
    gRoyalties = nullptr;
    delete lcbGroupe;
    lcbGroupe = nullptr;
    delete dsCopyright;
    delete dsRoyalties;
    delete dsGroupes;
    delete m_companies;
    delete qOeuSrc;
    delete qCopyright;
    delete qRoyalties;
    delete qGroupes;
    delete qOeuDest;
    delete q;
}

// Opens the data in order of dependence: the template first, since its id is the parameter of the
// two line queries, then the groups.
void TFAppliquerModeleOeuvre::FormCreate()
{
    // The company list is shared through the data module, so it is opened only if nobody has done
    // so yet, and this window does not close it.
    if (!kest::core::DM->qSocietes->isActive())
        kest::core::DM->qSocietes->open();
    qOeuSrc->open();
    m_idoldoeu = TemplateId();
    // Without a template the bound value is NULL. In SQL "idoeu = NULL" is true for no row, so
    // both grids simply come up empty.
    qCopyright->bind(QStringLiteral("idoeu"), m_idoldoeu);
    qCopyright->open();
    qRoyalties->bind(QStringLiteral("idoeu"), m_idoldoeu);
    qRoyalties->open();
    qGroupes->open();
    // The box takes its display column from the list's fields: set once they exist.
    kest::ui::LookupList groups =
        kest::ui::LookupList::fromModel(dsGroupes, QStringLiteral("idgroupe"), QStringLiteral("nom"));
    groups.dropDownRows = 30;
    lcbGroupe->setLookup(groups);
    setupColumns();
    showTemplate();
}

// Returns a null QVariant when the filter matched no work. That null is kept in m_idoldoeu, where
// applyLines tests it before copying lines.
QVariant TFAppliquerModeleOeuvre::TemplateId() const
{
    if (!qOeuSrc->isActive() || qOeuSrc->recordCount() == 0)
        return QVariant();
    return qOeuSrc->field(QStringLiteral("idoeu")).value();
}

void TFAppliquerModeleOeuvre::showTemplate()
{
    auto text = [this](const char *field) { return qOeuSrc->field(QLatin1String(field)).asString(); };
    ETitre->setText(text("titrelong"));
    ESociete->setText(text("nomsoc"));
    ETerritoire->setText(text("territoire"));
    EInterprete->setText(text("interprete"));
    ETireeDuFilm->setText(text("contrattiredufilm"));
    ENationalite->setText(text("natsacem"));
    // setText leaves the cursor at the end, which would scroll a long title to its last words;
    // moving it to 0 shows the beginning.
    for (QLineEdit *e : {ETitre, ESociete, ETerritoire, EInterprete, ETireeDuFilm, ENationalite})
        e->setCursorPosition(0);
}

// Describes the columns of both grids. Field names stand in as captions until the retranslate call
// at the end replaces them.
void TFAppliquerModeleOeuvre::setupColumns()
{
    auto def = [](const char *field, int width = 0) {
        ColumnDef d;
        d.field = QString::fromLatin1(field);
        d.caption = d.field;
        d.width = width;
        return d;
    };
    // The grids are not editable; the Number editor is chosen here for the display format that
    // comes with it.
    auto percent = [&def](const char *field) {
        ColumnDef d = def(field, 80);
        d.edit.kind = kest::ui::EditorKind::Number;
        d.edit.displayFormat = kPercentFormat;
        return d;
    };

    QList<ColumnDef> copyright;
    copyright << def("nom", 160) << def("role", 40) << def("iscontrolled", 40) << def("lettrage", 60);
    for (const char *f : {"qpdepsacem", "qpdrmsacem", "qpphonosacem", "perfowned", "mechowned", "syncowned",
                          "perfcoll", "mechcoll", "synccoll", "qpspecialsplitrate"})
        copyright << percent(f);
    copyright << def("droitsreserves", 60) << def("avanceinitiale", 80) << def("ediacompteauteur", 60);
    gCopyright->setColumns(copyright, true);

    QList<ColumnDef> royalties;
    ColumnDef base = percent("baseredevance");
    base.width = 100;
    royalties << def("nom", 160) << base;
    for (const char *f : kRateFields)
        royalties << percent(f);
    ColumnDef company = def("controllingsoc", 120);
    company.edit.kind = kest::ui::EditorKind::Lookup;
    // The line stores only the company's id; the lookup makes the grid show the matching nom from
    // the shared company list.
    company.edit.lookup = kest::ui::LookupList::fromModel(m_companies, QStringLiteral("idsociete"), QStringLiteral("nom"));
    royalties << company;
    gRoyalties->setColumns(royalties, true);
    // Now that the columns exist, this second pass can give them their captions.
    retranslate();
}

// Runs on construction, once more after the columns are set, and again through the registered
// callback, so it must work with or without columns and may be repeated freely.
void TFAppliquerModeleOeuvre::retranslate()
{
    setWindowTitle(ft(kFormName, QStringLiteral("Caption"), "Appliquer un modèle d'oeuvre"));
    // A name that matches no label is skipped silently, so a misspelt one shows up only as a blank
    // label.
    auto labelText = [this](const char *name, const QString &text) {
        if (auto *l = findChild<QLabel *>(QLatin1String(name)))
            l->setText(text);
    };
    auto boxTitle = [this](const char *name, const QString &text) {
        if (auto *b = findChild<QGroupBox *>(QLatin1String(name)))
            b->setTitle(text);
    };
    boxTitle("grpModele", ft(QStringLiteral("grpModele"), QStringLiteral("Caption"), "Modèle"));
    boxTitle("grpCopyright", ft(QStringLiteral("grpCopyright"), QStringLiteral("Caption"), "Copyright"));
    boxTitle("grpRoyalties", ft(QStringLiteral("grpRoyalties"), QStringLiteral("Caption"), "Royalties"));
    boxTitle("grpApply", ft(QStringLiteral("grpApply"), QStringLiteral("Caption"), "Application"));
    labelText("lTitre", ft(QStringLiteral("lTitre"), QStringLiteral("Caption"), "Titre"));
    labelText("lSociete", ft(QStringLiteral("lSociete"), QStringLiteral("Caption"), "Société"));
    labelText("lTerritoire", ft(QStringLiteral("lTerritoire"), QStringLiteral("Caption"), "Territoire"));
    labelText("lInterprete", ft(QStringLiteral("lInterprete"), QStringLiteral("Caption"), "Interprète"));
    labelText("lTireeDuFilm", ft(QStringLiteral("lTireeDuFilm"), QStringLiteral("Caption"), "Tirée du film"));
    labelText("lNationalite", ft(QStringLiteral("lNationalite"), QStringLiteral("Caption"), "Nationalité"));
    labelText("lGroupe", ft(QStringLiteral("lGroupe"), QStringLiteral("Caption"), "Appliquer au groupe"));
    labelText("lGeneralites", ft(QStringLiteral("lGeneralites"), QStringLiteral("Caption"), "Généralités"));
    labelText("lCopyright", ft(QStringLiteral("lCopyright"), QStringLiteral("Caption"), "Copyright"));
    labelText("lRoyalties", ft(QStringLiteral("lRoyalties"), QStringLiteral("Caption"), "Royalties"));
    cxButton1->setText(ft(QStringLiteral("cxButton1"), QStringLiteral("Caption"), "Démarrer"));
    setItems(cbgeneralites, {ft(QStringLiteral("cbgeneralites"), QStringLiteral("Items0"), "Pas de changement"),
                             ft(QStringLiteral("cbgeneralites"), QStringLiteral("Items1"), "Appliquer si vide"),
                             ft(QStringLiteral("cbgeneralites"), QStringLiteral("Items2"), "Appliquer toujours")});
    // Both line boxes offer the same choices and share one set of texts under "cbLines".
    for (QComboBox *b : {cbCopyright, cbRoyalties})
        setItems(b, {ft(QStringLiteral("cbLines"), QStringLiteral("Items0"), "Pas de changement"),
                     ft(QStringLiteral("cbLines"), QStringLiteral("Items1"), "Ajouter"),
                     ft(QStringLiteral("cbLines"), QStringLiteral("Items2"), "Effacer et ajouter")});

    // The column test lets retranslate run before setupColumns has defined anything.
    auto caption = [](DataGrid *g, const char *field, const QString &text) {
        if (g->columnOf(QLatin1String(field)) >= 0)
            g->setColumnCaption(QLatin1String(field), text);
    };
    for (DataGrid *g : {gCopyright, gRoyalties})
        caption(g, "nom", ft(QStringLiteral("colNom"), QStringLiteral("Caption"), "Nom"));
    caption(gCopyright, "role", ft(QStringLiteral("gCopyright_role"), QStringLiteral("Caption"), "Rôle"));
    caption(gCopyright, "iscontrolled", ft(QStringLiteral("gCopyright_iscontrolled"), QStringLiteral("Caption"), "Ctrl"));
    caption(gCopyright, "lettrage", ft(QStringLiteral("gCopyright_lettrage"), QStringLiteral("Caption"), "Lettrage"));
    caption(gCopyright, "qpdepsacem", ft(QStringLiteral("gCopyright_qpdepsacem"), QStringLiteral("Caption"), "DEP"));
    caption(gCopyright, "qpdrmsacem", ft(QStringLiteral("gCopyright_qpdrmsacem"), QStringLiteral("Caption"), "DRM"));
    caption(gCopyright, "qpphonosacem", ft(QStringLiteral("gCopyright_qpphonosacem"), QStringLiteral("Caption"), "Phono"));
    // The owned and collected shares and the special split take the shared share names.
    const struct {
        const char *field;
        // Argument for detail::shareCaption. The rows follow the grid's column order, which is why
        // the numbers are not ascending.
        int kind;
    } shares[] = {{"perfowned", 5}, {"mechowned", 4}, {"syncowned", 6}, {"perfcoll", 8},
                  {"mechcoll", 7},  {"synccoll", 9},  {"qpspecialsplitrate", 10}};
    for (const auto &s : shares)
        caption(gCopyright, s.field, detail::shareCaption(s.kind));
    caption(gCopyright, "droitsreserves",
            ft(QStringLiteral("gCopyright_droitsreserves"), QStringLiteral("Caption"), "Droits réservés"));
    caption(gCopyright, "avanceinitiale",
            ft(QStringLiteral("gCopyright_avanceinitiale"), QStringLiteral("Caption"), "Avance initiale"));
    caption(gRoyalties, "baseredevance",
            ft(QStringLiteral("gRoyalties_baseredevance"), QStringLiteral("Caption"), "Base redevance"));
    caption(gRoyalties, "qpdep", ft(QStringLiteral("gRoyalties_qpdep"), QStringLiteral("Caption"), "DEP"));
    caption(gRoyalties, "qpdrm", ft(QStringLiteral("gRoyalties_qpdrm"), QStringLiteral("Caption"), "DRM"));
    caption(gRoyalties, "qpphono", ft(QStringLiteral("gRoyalties_qpphono"), QStringLiteral("Caption"), "Phono"));
    caption(gRoyalties, "qpdivers", ft(QStringLiteral("gRoyalties_qpdivers"), QStringLiteral("Caption"), "Divers"));
    caption(gRoyalties, "qpetranger", ft(QStringLiteral("gRoyalties_qpetranger"), QStringLiteral("Caption"), "Étranger"));
    caption(gRoyalties, "qppartitions", ft(QStringLiteral("gRoyalties_qppartitions"), QStringLiteral("Caption"), "Partitions"));
    caption(gRoyalties, "qprecueils", ft(QStringLiteral("gRoyalties_qprecueils"), QStringLiteral("Caption"), "Recueils"));
    caption(gRoyalties, "qplicences", ft(QStringLiteral("gRoyalties_qplicences"), QStringLiteral("Caption"), "Licences"));
    caption(gRoyalties, "qpetdep", ft(QStringLiteral("gRoyalties_qpetdep"), QStringLiteral("Caption"), "ET DEP"));
    caption(gRoyalties, "qpetdrm", ft(QStringLiteral("gRoyalties_qpetdrm"), QStringLiteral("Caption"), "ET DRM"));
    caption(gRoyalties, "qpetphono", ft(QStringLiteral("gRoyalties_qpetphono"), QStringLiteral("Caption"), "ET Phono"));
    caption(gRoyalties, "qpetdivers", ft(QStringLiteral("gRoyalties_qpetdivers"), QStringLiteral("Caption"), "ET Divers"));
    caption(gRoyalties, "qpetpartitions", ft(QStringLiteral("gRoyalties_qpetpartitions"), QStringLiteral("Caption"), "ET Partitions"));
    caption(gRoyalties, "qpetrecueils", ft(QStringLiteral("gRoyalties_qpetrecueils"), QStringLiteral("Caption"), "ET Recueils"));
    caption(gRoyalties, "qpetlicences", ft(QStringLiteral("gRoyalties_qpetlicences"), QStringLiteral("Caption"), "ET Licences"));
    caption(gRoyalties, "qpautre1", ft(QStringLiteral("gRoyalties_qpautre1"), QStringLiteral("Caption"), "Autre 1"));
    caption(gRoyalties, "qpautre2", ft(QStringLiteral("gRoyalties_qpautre2"), QStringLiteral("Caption"), "Autre 2"));
    caption(gRoyalties, "qpautre3", ft(QStringLiteral("gRoyalties_qpautre3"), QStringLiteral("Caption"), "Autre 3"));
    caption(gRoyalties, "qpautre4", ft(QStringLiteral("gRoyalties_qpautre4"), QStringLiteral("Caption"), "Autre 4"));
    caption(gRoyalties, "qpautre5", ft(QStringLiteral("gRoyalties_qpautre5"), QStringLiteral("Caption"), "Autre 5"));
    caption(gRoyalties, "qpmaster", ft(QStringLiteral("gRoyalties_qpmaster"), QStringLiteral("Caption"), "Master"));
    caption(gRoyalties, "qpvoisins", ft(QStringLiteral("gRoyalties_qpvoisins"), QStringLiteral("Caption"), "Voisins"));
    caption(gRoyalties, "controllingsoc",
            ft(QStringLiteral("gRoyalties_controllingsoc"), QStringLiteral("Caption"), "Contrôlé par"));
}

// ---------------------------------------------------------------- the run

void TFAppliquerModeleOeuvre::setInputsEnabled(bool enabled)
{
    // The element type is spelled out because the widgets are of different classes, and a plain
    // braced list of their pointers would have no common type to deduce.
    for (QWidget *w : std::initializer_list<QWidget *>{cxButton1, lcbGroupe, cbgeneralites, cbCopyright, cbRoyalties})
        w->setEnabled(enabled);
}

// Checks that a group is chosen, asks for confirmation, then runs the template over the group's
// works and reports the end. The first exception stops the run, and the final message appears only
// if no work failed.
void TFAppliquerModeleOeuvre::cxButton1Click()
{
    // The run processes events, so a second start could otherwise arrive in the middle of the
    // first and reopen the query being walked.
    if (m_running)
        return;
    const QVariant group = lcbGroupe->value();
    if (kest::ui::isNull(group)) {
        Dialogs::information(amText("Err_MustChooseAGroup", "Vous devez choisir un groupe"), this);
        return;
    }
    // Any answer other than Yes leaves before anything has been changed.
    if (Dialogs::confirm(amText("Str_AppliquerLeModele", "Appliquer le modèle ?"), Dialogs::Buttons::YesCancel, {},
                         Dialogs::Icon::Warning, this)
        != Dialogs::Answer::Yes)
        return;

    // The choices are taken once; the inputs stay disabled while the run processes
    // messages, and the window refuses to close.
    const Choices choices{cbgeneralites->currentIndex(), cbCopyright->currentIndex(), cbRoyalties->currentIndex()};
    m_running = true;
    setInputsEnabled(false);
    // Undoes the running state on every way out. It is declared outside the try block, so it acts
    // only when the method ends: the inputs are still disabled, and closing still refused, during
    // the calls that show the error or the final message.
    struct RunEnd {
        TFAppliquerModeleOeuvre *w;
        ~RunEnd()
        {
            w->m_running = false;
            w->setInputsEnabled(true);
        }
    } runEnd{this};

    try {
        // Closed and reopened for each run, so that the newly chosen group is bound and its works
        // are read afresh.
        qOeuDest->close();
        qOeuDest->bind(QStringLiteral("idgr"), group);
        qOeuDest->open();
        // An empty group would give the range 0 to 0, the busy animation; the minimum of 1
        // prevents that. The loop is then skipped and the final message still appears.
        ProgressBar1->setRange(0, qMax(1, qOeuDest->recordCount()));
        ProgressBar1->setValue(0);
        int count = 0;
        for (qOeuDest->first(); !qOeuDest->eof(); qOeuDest->next()) {
            ++count;
            // Set before the work is applied, so the bar counts the work in hand: with 3 works it
            // stands at 1 of 3 while the first is being changed.
            ProgressBar1->setValue(count);
            // Outside any transaction: what other windows run meanwhile is theirs.
            QCoreApplication::processEvents();
            // An exception leaves the loop. If the 4th of 10 works fails, the first 3 keep their
            // changes, the 4th is rolled back and the other 6 are not touched.
            applyToCurrentWork(choices);
        }
    } catch (const std::exception &e) {
        detail::showError(e);
        return;
    }
    Dialogs::information(amText("Str_TemplateHasBeenApplied", "Le modèle a été appliqué"), this);
}

// Applies the three parts to the work qOeuDest stands on, all or nothing. qOeuDest and q were both
// created on the connection the transaction is opened on, so the posted fields and the line
// statements commit together.
void TFAppliquerModeleOeuvre::applyToCurrentWork(const Choices &choices)
{
    const int idoeu = qOeuDest->field(QStringLiteral("idoeu")).asInteger();
    try {
        kest::db::DbTransaction tx(*kest::core::DM->PgConnection1);
        // With no change asked for, the row is not even put in edit mode.
        if (choices.general != GeneralNoChange)
            applyGeneralFields(choices.general);
        applyLines(QStringLiteral("copyrightad"), kCopyrightColumns, choices.copyright, idoeu);
        applyLines(QStringLiteral("royaltiesad"), kRoyaltiesColumns, choices.royalties, idoeu);
        // Must stay the last step: leaving the block without it discards the work's changes. On an
        // exception tx is destroyed before the catch block runs, so the rollback comes first and
        // the cancel only clears the edit left in the dataset.
        tx.commit();
    } catch (...) {
        // The row's changes were rolled back with the rest: it is no longer edited.
        if (detail::hasPendingEdits(qOeuDest))
            qOeuDest->cancel();
        // Passed on so that cxButton1Click ends the run and shows the error.
        throw;
    }
}

// Copies the template's fields into the current row and posts it. An empty template field never
// erases anything. With "A" in the template and "B" in the work, applying if empty keeps "B" and
// applying always writes "A"; with nothing in the template, "B" stays under both choices.
void TFAppliquerModeleOeuvre::applyGeneralFields(int choice)
{
    const bool onlyIfEmpty = choice == GeneralApplyIfEmpty;
    qOeuDest->edit();
    for (const char *name : kTextFields) {
        const QString field = QLatin1String(name);
        const QVariant model = qOeuSrc->field(field).value();
        if (isNullOrEmpty(model))
            continue;
        if (onlyIfEmpty && !isNullOrEmpty(qOeuDest->field(field).value()))
            continue;
        qOeuDest->setValue(field, model);
    }
    // The company is handled apart from the texts because it is an id: only NULL counts as
    // missing, with no test for an empty string.
    const QString company = QStringLiteral("idsociete");
    const QVariant model = qOeuSrc->field(company).value();
    if (!kest::ui::isNull(model) && !(onlyIfEmpty && !qOeuDest->field(company).isNull()))
        qOeuDest->setValue(company, model);
    // Posting here, inside the caller's transaction, also takes the row out of edit mode before
    // the loop moves to the next work.
    qOeuDest->post();
}

// Adds the template's lines of one table to one work, after clearing that work's lines if asked.
// With 2 template lines and 3 in the work, adding gives 5 and clearing first gives 2. Adding does
// not look for lines already present, so a second run would give 7.
void TFAppliquerModeleOeuvre::applyLines(const QString &table, const QString &columns, int choice, int idoeu)
{
    if (choice == LinesNoChange)
        return;
    // The table names are the two constants of this unit.
    if (choice == LinesClearAndAdd) {
        // The second condition spares the template when it is a member of the group; deleting its
        // lines would leave nothing to copy to the works that follow. If there is no template, the
        // comparison with NULL is never true and nothing is deleted.
        q->setSql(QStringLiteral("DELETE FROM %1 WHERE idoeu=:idoeu AND idoeu<>:idoldoeu").arg(table));
        q->bind(QStringLiteral("idoeu"), idoeu);
        q->bind(QStringLiteral("idoldoeu"), m_idoldoeu);
        q->execSql();
    }
    // Without a template there is nothing to copy, and copying the template onto itself would
    // double its lines.
    if (kest::ui::isNull(m_idoldoeu) || idoeu == m_idoldoeu.toInt())
        return;
    const QString key = table == u"copyrightad" ? QStringLiteral("idcopyright") : QStringLiteral("idroyalty");
    // One statement copies all the lines on the server. %2 appears twice, so the columns written
    // and the columns read cannot drift apart, and :idnewoeu takes the place of the template's
    // idoeu. The sort presents the lines for insertion in the template's order.
    q->setSql(QStringLiteral("INSERT INTO %1 (idoeu, %2) SELECT :idnewoeu, %2 FROM %1 WHERE idoeu=:idoldoeu "
                             "ORDER BY %3")
                  .arg(table, columns, key));
    q->bind(QStringLiteral("idnewoeu"), idoeu);
    q->bind(QStringLiteral("idoldoeu"), m_idoldoeu);
    q->execSql();
}

// ---------------------------------------------------------------- showing and closing

QWidget *TFAppliquerModeleOeuvre::placeWidget() const
{
    // Inside an MDI area the frame around this widget is what has a position and size to keep;
    // otherwise the widget itself is used. The cast is needed because the method is const but
    // returns a widget that can be changed.
    QWidget *p = parentWidget();
    return p && qobject_cast<QMdiSubWindow *>(p) ? p : const_cast<TFAppliquerModeleOeuvre *>(this);
}

void TFAppliquerModeleOeuvre::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A window can be shown several times, for instance after being hidden; the stored place is
    // restored only the first time, so later shows leave it where the user put it.
    if (m_shown)
        return;
    m_shown = true;
    if (kest::core::DM && kest::core::DM->ARS)
        kest::core::DM->ARS->RestorePlacement(*placeWidget(), kPlacePath);
}

// Closing during a run would let WA_DeleteOnClose destroy the window while cxButton1Click is still
// looping over its queries.
bool TFAppliquerModeleOeuvre::FormCloseQuery() const
{
    return !m_running;
}

// Stores the window's place at most once, and only if it was shown, so a window that never
// appeared does not overwrite the stored place with its initial geometry.
void TFAppliquerModeleOeuvre::FormClose()
{
    if (m_closed)
        return;
    m_closed = true;
    if (m_shown && kest::core::DM && kest::core::DM->ARS)
        kest::core::DM->ARS->SavePlacement(*placeWidget(), kPlacePath);
}

// A close request can arrive in mid-run through processEvents. Ignoring the event keeps the window
// open, and the user has to close it again once the run is over.
void TFAppliquerModeleOeuvre::closeEvent(QCloseEvent *event)
{
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

} // namespace kest::records
