/*
 * Finds the work that a line of an import refers to, or lets the user choose or create one.
 * PrepareWorkCodeCache builds the dialog and fills two hashes from the database; IdentifyWork then
 * looks a line up by its codes, or by title and authors when it has none, and falls back on
 * creation or on the dialog. The global FAskIdentifieOeuvre carries the hashes, the current line's
 * FieldList and the form, so identification works only between PrepareWorkCodeCache and
 * ReleaseWorkCodeCache. New code rows go to the database and to the hashes, so that later lines
 * find them.
 */
#include "importing/AskIdentifieOeuvre.h"

#include "core/DataModule.h"
#include "core/zelPgConnect.h"
#include "l10n/LanguageManager.h"
#include "listviews/dbRights.h"
#include "listviews/frameSmartList.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/WindowPlace.h"
#include "records/FicheOeuvre.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>

#include <memory>

namespace kest::importing {

using kest::core::DM;
using kest::db::DatasetModel;
using kest::db::PgQuery;
using kest::l10n::FormText;
using kest::l10n::LangText;
using kest::ui::ColumnDef;

// The one prepared dialog, and with it the caches. It is null outside a prepared run, and the
// routines that use it test for that.
TFAskIdentifieOeuvre *FAskIdentifieOeuvre = nullptr;

namespace {

QString ft(const QString &component, const QString &property, const QString &french)
{
    return FormText(QStringLiteral("TFAskIdentifieOeuvre"), component, property, french);
}

/// A text that binds as a text even when empty (a null text binds NULL).
QString text(const QString &s)
{
    return s.isNull() ? QString::fromLatin1("", 0) : s;
}

// Registry sub-path shared by showEvent, which restores the window's place and tab, and
// IdentifyWork, which saves them.
const QString kPlace = QStringLiteral("AskIdentifieOeuvre\\");

// The works offered: active and lost works, with their performers and the short
// names of their rights holders; &join may restrict them to one group.
const char *const kWorksSql =
    "WITH interpretes AS (  SELECT c.idoeu, string_agg(a.nom, ',') AS noms  FROM copyrightad c JOIN ad a ON "
    "a.idad=c.idad WHERE c.role='I' GROUP BY c.idoeu ), nomsad2 AS (  SELECT o.idoeu, LEFT(string_agg(DISTINCT "
    "a.shortname, ', '), 200) AS actorsnames  FROM copyrightad o &join JOIN ad a ON a.idad=o.idad GROUP BY "
    "o.idoeu ) SELECT o.idoeu, o.cocv, o.titrelong, o.cotage, LEFT(CONCAT_WS(',', NULLIF(TRIM(o.interprete),''), "
    "i.noms), 100) AS interpretes, n.actorsnames, (o.workstatus IS NULL) AS workisactive FROM oeu o LEFT JOIN "
    "interpretes i ON i.idoeu=o.idoeu LEFT JOIN nomsad2 n ON n.idoeu=o.idoeu &join WHERE (o.workstatus IS NULL OR "
    "o.workstatus=1) ORDER BY o.titrelong, o.cocv";

// Replaces &join in both places of kWorksSql. Each place follows a table aliased o that has idoeu,
// so that alias must stay in the inner and the outer query. The text brings in :idgroupe, which
// must then be bound before opening.
QString groupJoin() { return QStringLiteral("JOIN oegroupes og ON o.idoeu=og.idoeu AND og.idgroupe=:idgroupe"); }

/// Shows a window modally until it closes or goes away.
void showModally(QWidget *window)
{
    // The guarded pointer becomes null if the window is destroyed while the loop runs, which the
    // test after the loop relies on.
    QPointer<QWidget> w(window);
    // Qt applies a change of modality only when the window is next shown, so this has to come
    // before show().
    w->setWindowModality(Qt::ApplicationModal);
    QEventLoop loop;
    struct Watcher : QObject {
        QEventLoop *loop;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Hide || e->type() == QEvent::Close)
                loop->quit();
            // The watcher only observes: returning false lets the event go on to the window.
            return false;
        }
    } watcher;
    watcher.loop = &loop;
    w->installEventFilter(&watcher);
    // Ends the loop as well when the window is destroyed without a hide or close event reaching
    // the watcher.
    QObject::connect(w, &QObject::destroyed, &loop, &QEventLoop::quit);
    w->show();
    loop.exec();
    if (w)
        w->removeEventFilter(&watcher);
}

} // namespace

// Brings ISWC and ISRC codes to one form by keeping ASCII letters and digits and raising the
// letters: "T-034.524.680-1" becomes "T0345246801". Codes of other types are returned unchanged,
// so their case and punctuation count. The type test is case-sensitive, and applying the function
// twice gives the same result as once.
QString CanonicalWorkCode(const QString &codeType, const QString &code)
{
    if (codeType != u"ISWC" && codeType != u"ISRC")
        return code;
    QString out;
    out.reserve(code.size());
    for (const QChar c : code) {
        const char16_t u = c.unicode();
        if ((u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z'))
            out += c;
        else if (u >= u'a' && u <= u'z')
            out += QChar(char16_t(u - u'a' + u'A'));
    }
    return out;
}

// Key of the codes hash, built the same way when the cache is filled, when a line is looked up and
// when a code is added. The control character between the parts keeps type "A" with code "BC"
// apart from type "AB" with code "C".
QString TFAskIdentifieOeuvre::codeKey(const QString &codeType, const QString &code)
{
    return codeType + QChar(0x1f) + CanonicalWorkCode(codeType, code);
}

// Key of the tanda hash. Nothing is folded here, so case and blanks count, and callers must first
// cut the title to 100 and the authors to 50 characters, as the stored values are cut.
QString TFAskIdentifieOeuvre::tandaKey(const QString &title, const QString &authors)
{
    return title + QChar(0x1f) + authors;
}

// Creates the queries and all the widgets before FormCreate, which opens the queries, attaches
// models to the grids and sets the captions. The retranslation callback is registered last, when
// everything it touches exists.
TFAskIdentifieOeuvre::TFAskIdentifieOeuvre(QWidget *AOwner)
    : QDialog(AOwner)
{
    setObjectName(QStringLiteral("FAskIdentifieOeuvre"));
    auto *conn = DM ? DM->PgConnection1 : nullptr;
    // Iterates over the addresses of the members so that each pointer is filled in place. The
    // destructor deletes the six queries.
    for (PgQuery **q : {&qCodes, &qTandA, &qidoe, &qCopyright, &qGroupes, &qOeCodes})
        *q = new PgQuery(conn);

    auto *layout = new QVBoxLayout(this);
    lHeading = new QLabel(this);
    lHeading->setObjectName(QStringLiteral("lHeading"));
    QFont bold = lHeading->font();
    bold.setBold(true);
    lHeading->setFont(bold);
    lHeading->setStyleSheet(QStringLiteral("color: #800000"));
    lHeading->setAlignment(Qt::AlignCenter);
    layout->addWidget(lHeading);

    auto *top = new QHBoxLayout;
    auto *form = new QFormLayout;
    auto edit = [this](const char *name) {
        auto *e = new QLineEdit(this);
        e->setObjectName(QLatin1String(name));
        e->setReadOnly(true);
        return e;
    };
    eTitre = edit("eTitre");
    eAuteurs = edit("eAuteurs");
    eCodeType = edit("eCodeType");
    eCode = edit("eCode");
    eMontant = edit("eMontant");
    eParts = edit("eParts");
    // Each label is named after its field ("l" for "e"), captioned with the other texts.
    for (QLineEdit *e : {eTitre, eAuteurs, eCodeType, eCode, eMontant, eParts}) {
        auto *label = new QLabel(this);
        // "eTitre" gives "lTitre". plsController1LanguageChanged finds the label by the same rule,
        // so both places must change together.
        label->setObjectName(u'l' + e->objectName().mid(1));
        form->addRow(label, e);
    }
    top->addLayout(form, 1);
    vgRightsInfos = new QTableWidget(0, 1, this);
    vgRightsInfos->setObjectName(QStringLiteral("vgRightsInfos"));
    vgRightsInfos->horizontalHeader()->setVisible(false);
    vgRightsInfos->horizontalHeader()->setStretchLastSection(true);
    vgRightsInfos->setEditTriggers(QAbstractItemView::NoEditTriggers);
    top->addWidget(vgRightsInfos, 1);
    layout->addLayout(top);

    VOeuvres = new kest::ui::DataGrid(this);
    VOeuvres->setObjectName(QStringLiteral("VOeuvres"));
    layout->addWidget(VOeuvres, 3);
    vCopyright = new kest::ui::DataGrid(this);
    vCopyright->setObjectName(QStringLiteral("vCopyright"));
    layout->addWidget(vCopyright, 1);
    tcBottom = new QTabWidget(this);
    tcBottom->setObjectName(QStringLiteral("tcBottom"));
    // The two lower grids are children of the tab widget, which is why the destructor deletes
    // tcBottom and not the grids themselves.
    vGroupes = new kest::ui::DataGrid(tcBottom);
    vGroupes->setObjectName(QStringLiteral("vGroupes"));
    vOeCodes = new kest::ui::DataGrid(tcBottom);
    vOeCodes->setObjectName(QStringLiteral("vOeCodes"));
    // The order counts: index 0 is the groups and 1 the codes, both for setTabText and for the tab
    // number kept in the registry.
    tcBottom->addTab(vGroupes, QString());
    tcBottom->addTab(vOeCodes, QString());
    layout->addWidget(tcBottom, 1);

    auto *buttons = new QHBoxLayout;
    auto button = [this, buttons](QPushButton *&b, const char *name) {
        b = new QPushButton(this);
        b->setObjectName(QLatin1String(name));
        // An auto-default button would take over the Enter key while it has the focus. Turning
        // this off leaves Enter to cxButton1, the declared default.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    };
    button(BCreerOeuvre, "BCreerOeuvre");
    button(bCreateAndModifyWork, "bCreateAndModifyWork");
    buttons->addStretch();
    button(bPasser, "bPasser");
    button(cxButton1, "cxButton1");
    cxButton1->setDefault(true);
    button(bAnnuler, "bAnnuler");
    layout->addLayout(buttons);

    connect(cxButton1, &QPushButton::clicked, this, &TFAskIdentifieOeuvre::cxButton1Click);
    connect(BCreerOeuvre, &QPushButton::clicked, this, &TFAskIdentifieOeuvre::BCreerOeuvreClick);
    connect(bCreateAndModifyWork, &QPushButton::clicked, this, &TFAskIdentifieOeuvre::bCreateAndModifyWorkClick);
    // Rejected is 0, so skipping ends with 2, distinct from Accepted (1) and from a plain cancel.
    // IdentifyWork turns this code into -3.
    connect(bPasser, &QPushButton::clicked, this, [this] { done(QDialog::Rejected + 2); });
    connect(bAnnuler, &QPushButton::clicked, this, &QDialog::reject);
    FormCreate();
    kest::l10n::registerRetranslate(this, [this] { plsController1LanguageChanged(); });
}

// Deletes in order of use: grids first, then the models they show, then the queries the models
// read. Left to Qt's parent-child cleanup, the grids would go only after this body and so outlive
// their models.
TFAskIdentifieOeuvre::~TFAskIdentifieOeuvre()
{
    delete VOeuvres;
    delete vCopyright;
    delete tcBottom;
    for (DatasetModel *m : {m_works, m_copyright, m_groups, m_codes})
        delete m;
    for (PgQuery *q : {qCodes, qTandA, qidoe, qCopyright, qGroupes, qOeCodes})
        delete q;
}

// Runs once, from the constructor. It opens the works list, prepares the three detail queries that
// follow the focused work, binds a read-only model and columns to each grid, and ends with the
// captions, since most columns are declared here without any.
void TFAskIdentifieOeuvre::FormCreate()
{
    qidoe->setSql(QString::fromLatin1(kWorksSql));
    // The macro has to be replaced before opening, as &join is not SQL. The empty text offers the
    // works of all groups until setGroup narrows the list.
    qidoe->setMacro(QStringLiteral("join"), QString());
    qidoe->open();
    m_works = new DatasetModel(qidoe);
    m_works->setEditable(false);
    VOeuvres->setModel(m_works);
    auto col = [](const char *field, const QString &caption, int width = 0) {
        ColumnDef d;
        d.field = QLatin1String(field);
        d.caption = caption;
        d.width = width;
        d.edit.readOnly = true;
        return d;
    };
    // The columns' captions and hints are set by the language handler.
    ColumnDef open = col("", QStringLiteral("..."), 24);
    // No column of the query bears this name: the cell only serves as a button, hence it can't be
    // filtered.
    open.field = QStringLiteral("bopen");
    open.filterable = false;
    VOeuvres->setColumns({col("titrelong", {}, 260), open, col("cocv", {}, 80), col("cotage", {}),
                          col("idoeu", {}, 60), col("actorsnames", {}, 200), col("interpretes", {}, 160),
                          col("workisactive", {}, 50)},
                         true);
    VOeuvres->setKeyField(QStringLiteral("idoeu"));
    VOeuvres->setSortKeys({{QStringLiteral("titrelong")}});
    VOeuvres->setFilterRowVisible(true);
    VOeuvres->setFilterDelay(300);
    for (const char *f : {"titrelong", "cocv", "cotage", "actorsnames", "interpretes"})
        VOeuvres->setFilterOperator(QLatin1String(f), kest::ui::FilterOperator::Contains);
    // The row passed by the signal is ignored, because the handler opens the focused work.
    connect(VOeuvres, &kest::ui::DataGrid::cellDoubleClicked, this, [this](int, const QString &field) {
        if (field == QLatin1String("bopen"))
            VOeuvresBOpenPropertiesButtonClick();
    });

    qCopyright->setSql(QStringLiteral(
        "SELECT a.idad, a.codecle, a.nom, a.codeipi, c.role, c.mechowned, c.perfowned, c.qpdepsacem, c.qpdrmsacem, "
        "c.qpphonosacem, c.idcopyright, c.idoeu FROM copyrightad c JOIN ad a ON a.idad=c.idad WHERE c.idoeu=:idoeu "
        "ORDER BY c.role, a.nom, c.idcopyright"));
    qGroupes->setSql(QStringLiteral("SELECT g.nom, g.codecomptable1 FROM groupes g JOIN oegroupes og ON "
                                    "og.idgroupe=g.idgroupe WHERE og.idoeu=:idoeu ORDER BY g.nom"));
    qOeCodes->setSql(QStringLiteral(
        "SELECT c.codetype, t.nom AS tiers, c.code, c.auteur, c.titre, c.albumref, c.label FROM codesoeuvres c LEFT "
        "JOIN thirdparty t ON t.idthirdparty=c.idthirdparty WHERE c.idoeu=:idoeu ORDER BY c.codetype, c.code"));
    // Opens the three detail queries for the first time, so the models below are built on open
    // results.
    loadDetails();
    m_copyright = new DatasetModel(qCopyright);
    m_groups = new DatasetModel(qGroupes);
    m_codes = new DatasetModel(qOeCodes);
    for (DatasetModel *m : {m_copyright, m_groups, m_codes})
        m->setEditable(false);
    vCopyright->setModel(m_copyright);
    vGroupes->setModel(m_groups);
    vOeCodes->setModel(m_codes);
    vCopyright->setColumns({col("codecle", {}), col("nom", {}, 200), col("codeipi", {}), col("role", {}),
                            col("perfowned", {}), col("mechowned", {}), col("qpdepsacem", {}), col("qpdrmsacem", {}),
                            col("qpphonosacem", {})},
                           true);
    vGroupes->setColumns({col("nom", {}, 200), col("codecomptable1", {})}, true);
    vOeCodes->setColumns({col("codetype", {}), col("tiers", {}), col("code", {}), col("auteur", {}), col("titre", {}),
                          col("albumref", {}), col("label", {})},
                         true);
    // The selection model belongs to the view's current model. Giving the view another model later
    // would replace it and drop this connection, leaving the detail grids on the old work.
    if (QTableView *v = VOeuvres->view())
        connect(v->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { loadDetails(); });
    plsController1LanguageChanged();
}

// Reruns the detail queries for the focused work. It runs at each change of the current row, so
// moving through the list costs three queries per step.
void TFAskIdentifieOeuvre::loadDetails()
{
    // Without a focused row, or with a null id, -1 is bound in place of a work's id, so the
    // queries still open and the models keep their columns.
    const QVariant id = VOeuvres && VOeuvres->focusedSourceRow() >= 0 ? VOeuvres->focusedValue(QStringLiteral("idoeu"))
                                                                       : QVariant(-1);
    for (PgQuery *q : {qCopyright, qGroupes, qOeCodes}) {
        // A new binding needs a new execution, hence close, bind, open. The query objects stay the
        // same, so the models need not be set again.
        q->close();
        q->bind(QStringLiteral("idoeu"), id.isValid() && !id.isNull() ? id.toInt() : -1);
        q->open();
    }
}

// Sets every translatable text of the form, from FormCreate and again after each change of
// language. A column added in FormCreate needs its caption here, or it stays without one.
void TFAskIdentifieOeuvre::plsController1LanguageChanged()
{
    if (!vCopyright)
        return;
    setWindowTitle(ft(QStringLiteral("TFAskIdentifieOeuvre"), QStringLiteral("Caption"),
                      QStringLiteral("Identification de l'oeuvre")));
    lHeading->setText(ft(QStringLiteral("lHeading"), QStringLiteral("Caption"),
                         QStringLiteral("L'œuvre suivante doit être identifiée")));
    const auto label = [this](const char *field, const char *french) {
        // "eParts" leads to the label "lParts", while the text is looked up under the field's own
        // name. A label that isn't found is passed over.
        if (auto *l = findChild<QLabel *>(u'l' + QLatin1String(field).mid(1)))
            l->setText(ft(QLatin1String(field), QStringLiteral("Caption"), QString::fromUtf8(french)));
    };
    label("eTitre", "Titre");
    label("eAuteurs", "Auteurs");
    label("eCodeType", "CodeType");
    label("eCode", "Code");
    label("eMontant", "Montant");
    label("eParts", "Part(s)");
    tcBottom->setTabText(0, ft(QStringLiteral("tsGroupes"), QStringLiteral("Caption"), QStringLiteral("Groupes")));
    tcBottom->setTabText(1, ft(QStringLiteral("tsCodes"), QStringLiteral("Caption"), QStringLiteral("Codes")));
    BCreerOeuvre->setText(ft(QStringLiteral("BCreerOeuvre"), QStringLiteral("Caption"), QStringLiteral("Créer l'oeuvre")));
    bCreateAndModifyWork->setText(ft(QStringLiteral("bCreateAndModifyWork"), QStringLiteral("Caption"),
                                     QStringLiteral("Créer et modifier l'œuvre")));
    bPasser->setText(ft(QStringLiteral("bPasser"), QStringLiteral("Caption"), QStringLiteral("Passer")));
    bPasser->setToolTip(ft(QStringLiteral("bPasser"), QStringLiteral("Hint"), QStringLiteral("Passer à l'œuvre suivante")));
    cxButton1->setText(ft(QStringLiteral("cxButton1"), QStringLiteral("Caption"), QStringLiteral("Ok")));
    bAnnuler->setText(ft(QStringLiteral("bAnnuler"), QStringLiteral("Caption"), QStringLiteral("Annuler")));

    const auto c = [](const char *name, const char *french) {
        return ft(QLatin1String(name), QStringLiteral("Caption"), QString::fromUtf8(french));
    };
    VOeuvres->setColumnCaption(QStringLiteral("titrelong"), c("VOeuvrestitrelong", "Titres"));
    VOeuvres->setColumnCaption(QStringLiteral("bopen"), QStringLiteral("..."),
                               ft(QStringLiteral("VOeuvresBOpen"), QStringLiteral("Hint"), QStringLiteral("Open work")));
    VOeuvres->setColumnCaption(QStringLiteral("cocv"), c("VOeuvrescocv", "CoCv"));
    VOeuvres->setColumnCaption(QStringLiteral("cotage"), c("VOeuvrescotage", "N° de cotage"));
    VOeuvres->setColumnCaption(QStringLiteral("idoeu"), c("VOeuvresidoeu", "idoeu"));
    VOeuvres->setColumnCaption(QStringLiteral("actorsnames"), c("VOeuvresactorsnames", "Acteurs"));
    VOeuvres->setColumnCaption(QStringLiteral("interpretes"), c("VOeuvresinterpretes", "Interprètes"));
    VOeuvres->setColumnCaption(QStringLiteral("workisactive"), c("VOeuvresworkisactive", "Active?"));
    VOeuvres->setFilterRowHint(ft(QStringLiteral("VOeuvres"), QStringLiteral("FilterRowHint"),
                                  QStringLiteral("Définissez un filtre ici (*=joker)")));
    vCopyright->setColumnCaption(QStringLiteral("codecle"), c("vCopyrightcodecle", "Code clé"));
    vCopyright->setColumnCaption(QStringLiteral("nom"), c("vCopyrightnom", "Acteurs"));
    vCopyright->setColumnCaption(QStringLiteral("codeipi"), c("vCopyrightcodeipi", "CAE / IPI"));
    vCopyright->setColumnCaption(QStringLiteral("role"), c("vCopyrightrole", "Rôle"));
    vCopyright->setColumnCaption(QStringLiteral("perfowned"), c("vCopyrightperfowned", "DEP possédés"));
    vCopyright->setColumnCaption(QStringLiteral("mechowned"), c("vCopyrightmechowned", "PHONO possédés"));
    vGroupes->setColumnCaption(QStringLiteral("nom"), c("vGroupesnom", "Nom"));
    vGroupes->setColumnCaption(QStringLiteral("codecomptable1"), c("vGroupescode", "Code comptable"));
    vOeCodes->setColumnCaption(QStringLiteral("codetype"), c("vOeCodescodetype", "Type"));
    vOeCodes->setColumnCaption(QStringLiteral("tiers"), c("vOeCodestiers", "Tiers"));
    vOeCodes->setColumnCaption(QStringLiteral("code"), c("vOeCodescode", "Code"));
    vOeCodes->setColumnCaption(QStringLiteral("auteur"), c("vOeCodesauteur", "Auteur"));
    vOeCodes->setColumnCaption(QStringLiteral("titre"), c("vOeCodestitre", "Titre"));
    vOeCodes->setColumnCaption(QStringLiteral("albumref"), c("vOeCodesalbumref", "Album"));
    vOeCodes->setColumnCaption(QStringLiteral("label"), c("vOeCodeslabel", "Label"));
    // These three captions come from the global resource strings, not from the texts of this form.
    vCopyright->setColumnCaption(QStringLiteral("qpdepsacem"),
                                 LangText(QStringLiteral("@GlobalResourceStrings.tor_depdom"), QStringLiteral("DEP (dom)")));
    vCopyright->setColumnCaption(QStringLiteral("qpdrmsacem"),
                                 LangText(QStringLiteral("@GlobalResourceStrings.tor_drmdom"), QStringLiteral("DRM (dom)")));
    vCopyright->setColumnCaption(QStringLiteral("qpphonosacem"),
                                 LangText(QStringLiteral("@GlobalResourceStrings.tor_phodom"), QStringLiteral("Phono (dom)")));
}

// Requeries only when the group differs from the last one, so successive lines of one group reuse
// the open list. A group of 0 or less lifts the restriction.
void TFAskIdentifieOeuvre::setGroup(int idgroupe)
{
    if (idgroupe == m_group)
        return;
    m_group = idgroupe;
    qidoe->close();
    // The macro comes before the binding because :idgroupe exists only in the join text. Old
    // bindings are cleared since the statement without a group no longer has that parameter.
    qidoe->setMacro(QStringLiteral("join"), idgroupe > 0 ? groupJoin() : QString());
    qidoe->clearBindings();
    if (idgroupe > 0)
        qidoe->bind(QStringLiteral("idgroupe"), idgroupe);
    qidoe->open();
}

// Fetches the works again with the macro and binding that setGroup left in place, so the
// restriction to a group survives.
void TFAskIdentifieOeuvre::reopenWorks()
{
    qidoe->close();
    qidoe->open();
}

// Called by IdentifyWork before each run of the dialog, not by a Qt event. It removes the filters
// typed for the previous line and sets the row filter that limits the list to active works.
void TFAskIdentifieOeuvre::FormShow()
{
    VOeuvres->clearFilters();
    // The query also returns works whose workstatus is 1, and this filter hides them. The cast
    // relies on the grid's model being m_works, a DatasetModel, whose rows are the query's
    // records. If the column is absent, every row is shown.
    VOeuvres->setRowFilter([](const QAbstractItemModel *model, int sourceRow) {
        const auto *m = static_cast<const DatasetModel *>(model);
        const int col = m->query()->fieldIndex(QStringLiteral("workisactive"));
        return col < 0 || m->query()->valueAt(sourceRow, col).toBool();
    });
    VOeuvres->setFocus();
}

// Searches as if the title were typed letter by letter, keeping the row of the longest prefix that
// still matches. With "La mer" and "La vie" listed in that order and the title "La valse", "La "
// finds "La mer", "La v" finds "La vie" and "La va" finds nothing, so "La vie" is focused. Filters
// are cleared first because only displayed rows are searched.
void TFAskIdentifieOeuvre::positionOnTitle(const QString &title)
{
    VOeuvres->clearFilters();
    VOeuvres->setFocus();
    int best = -1;
    // At most 29 characters are tried, which bounds the scans of the list. An empty title gives 0,
    // so no row is moved to.
    const int maxLen = std::min<int>(29, int(title.size()));
    for (int len = 1; len <= maxLen; ++len) {
        const QString prefix = title.left(len);
        int found = -1;
        for (int row = 0; row < VOeuvres->rowCount() && found < 0; ++row)
            if (VOeuvres->rowKind(row) == kest::ui::DataGrid::RowKind::Data
                && VOeuvres->displayText(row, QStringLiteral("titrelong")).startsWith(prefix, Qt::CaseInsensitive))
                found = row;
        // A title that fails on a prefix fails on longer ones too, so the first miss ends the
        // search.
        if (found < 0)
            break;
        best = found;
    }
    if (best < 0)
        return;
    // best counts displayed rows, while the focus is set by record. Sorting and filtering make the
    // two numbers differ.
    VOeuvres->setFocusedSourceRow(VOeuvres->sourceRow(best));
    if (QTableView *v = VOeuvres->view()) {
        // Puts the found row near the middle: with 20 visible rows and row 50 found, scrolling
        // starts at 40. The lower bounds of 1 prevent a division by zero and a page of no rows.
        const int rowHeight = std::max(1, v->verticalHeader()->defaultSectionSize());
        const int visible = std::max(1, v->viewport()->height() / rowHeight);
        v->verticalScrollBar()->setValue(std::max(0, best - visible / 2));
    }
}

void TFAskIdentifieOeuvre::cxButton1Click()
{
    // Without a focused work there is nothing to choose: the dialog stays.
    if (VOeuvres->focusedSourceRow() < 0)
        return;
    idoeuchosen = VOeuvres->focusedValue(QStringLiteral("idoeu")).toInt();
    accept();
}

// Creates the work from the line and accepts it at once. The result rests on idoeuchosen, not on
// the row located afterwards. Codes are not written here: IdentifyWork attaches them once the
// dialog has ended.
void TFAskIdentifieOeuvre::BCreerOeuvreClick()
{
    idoeuchosen = CreateWorkFromLine(eTitre->text(), idimport);
    reopenWorks();
    VOeuvres->locate(QStringLiteral("idoeu"), idoeuchosen);
    accept();
}

void TFAskIdentifieOeuvre::bCreateAndModifyWorkClick()
{
    idoeuchosen = CreateWorkFromLine(eTitre->text(), idimport);
    openWorkModal(idoeuchosen);
    // Requeried only after the record window has closed, so the list also shows what the user
    // changed there.
    reopenWorks();
    VOeuvres->locate(QStringLiteral("idoeu"), idoeuchosen);
    accept();
}

void TFAskIdentifieOeuvre::VOeuvresBOpenPropertiesButtonClick()
{
    if (VOeuvres->focusedSourceRow() >= 0)
        openWorkModal(VOeuvres->focusedValue(QStringLiteral("idoeu")).toInt());
}

void TFAskIdentifieOeuvre::openWorkModal(int idoeu)
{
    std::unique_ptr<kest::records::TFFicheOeuvre> w(kest::records::TFFicheOeuvre::CreateNonMDI(this, idoeu));
    showModally(w.get());
}

void TFAskIdentifieOeuvre::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!kest::ui::restoreWindowPlace(this, kest::core::RegistryPrefix + QStringLiteral("\\") + kPlace)) {
        // Used when no place was restored. Subtracting the dialog's own centre gives its top left
        // corner: 800 by 600 on a free area of 1920 by 1080 lands at (560, 240).
        if (QScreen *s = screen())
            move(s->availableGeometry().center() - rect().center());
    }
    // Reads back the tab that IdentifyWork saved after the last run; without a saved value the
    // groups tab is shown.
    if (DM && DM->ARS)
        tcBottom->setCurrentIndex(
            DM->ARS->ReadInteger(kest::core::RegistryPrefix + QStringLiteral("\\") + kPlace, QStringLiteral("tab"), 0));
}

void TFAskIdentifieOeuvre::closeEvent(QCloseEvent *event)
{
    QDialog::closeEvent(event);
}

// ---------------------------------------------------------------- routines

void PrepareWorkCodeCache(int idThirdParty, const QString &codeTypes)
{
    // Drops the dialog of an earlier run first, so that a single one exists and its hashes start
    // empty.
    ReleaseWorkCodeCache();
    auto *d = new TFAskIdentifieOeuvre(QApplication::activeWindow());
    FAskIdentifieOeuvre = d;
    d->idThirdParty = idThirdParty;

    QStringList literals;
    const QStringList items = codeTypes.split(u',');
    // Takes at most ten types and stops at the first empty item: "ISWC,ISRC,,X" gives two. An
    // empty list splits into one empty item and so gives none.
    for (int i = 0; i < items.size() && i < 10; ++i) {
        if (items[i].isEmpty())
            break;
        // The macro puts this text straight into the statement, so each type has to be a quoted
        // SQL literal.
        literals << kest::core::QuoteSqlLiteral(items[i]);
    }
    if (!literals.isEmpty()) {
        // Rows of one code in any written form share a key: in key order the
        // oldest code row comes first, then the works' platform identifiers.
        d->qCodes->setSql(QStringLiteral(
            "SELECT idoeu, idimport, code, titre::varchar(200) AS titre, auteur::varchar(200) AS auteur, "
            "codetype::varchar(20) AS codetype, idthirdparty, idcodeoeuvre FROM codesoeuvres WHERE codetype IN "
            "(&codetypes) UNION ALL SELECT idoeu, NULL, codezuuwi::varchar(40), NULL, NULL, 'ZuUWI', NULL, NULL FROM "
            "oeu WHERE codezuuwi IS NOT NULL ORDER BY codetype, idcodeoeuvre, idoeu"));
        d->qCodes->setMacro(QStringLiteral("codetypes"), literals.join(u','));
        d->qCodes->open();
        const int cIdoeu = d->qCodes->fieldIndex(QStringLiteral("idoeu"));
        const int cCode = d->qCodes->fieldIndex(QStringLiteral("code"));
        const int cType = d->qCodes->fieldIndex(QStringLiteral("codetype"));
        const int cTp = d->qCodes->fieldIndex(QStringLiteral("idthirdparty"));
        const int cId = d->qCodes->fieldIndex(QStringLiteral("idcodeoeuvre"));
        for (int r = 0; r < d->qCodes->recordCount(); ++r) {
            // A row without a work or without a code can't identify anything.
            if (d->qCodes->isNullAt(r, cIdoeu) || d->qCodes->isNullAt(r, cCode))
                continue;
            TFAskIdentifieOeuvre::CodeRow row;
            row.idoeu = d->qCodes->valueAt(r, cIdoeu).toInt();
            // Identifiers taken from the works themselves have no row in codesoeuvres, which -1
            // marks.
            row.idcodeoeuvre = d->qCodes->isNullAt(r, cId) ? -1 : d->qCodes->valueAt(r, cId).toInt();
            // Kept as a variant because null has a meaning: IdentifyWork refuses an "internal"
            // code that has no third party.
            row.idthirdparty = d->qCodes->valueAt(r, cTp);
            // Appending keeps the query's order within a key, and IdentifyWork takes the first row
            // that qualifies. The ISWC codes "T-1" and "T1" share one list.
            d->codes[TFAskIdentifieOeuvre::codeKey(d->qCodes->textAt(r, cType), d->qCodes->textAt(r, cCode))] << row;
        }
        // Tells that codes are searched, even if the query returned no row. When it is false,
        // IdentifyWork skips the code search and AddWorkCode writes "T+A" rows.
        d->codesOpen = true;
    } else {
        d->qCodes->close();
        d->codesOpen = false;
    }

    // Title and authors identify a work only within one third party. The casts to 100 and 50
    // characters match the cuts IdentifyWork makes before its lookup; changing one side alone
    // would make long titles miss.
    d->qTandA->setSql(QStringLiteral(
        "SELECT idoeu, titre::varchar(100) AS titre, auteur::varchar(50) AS auteur, code, codetype, idthirdparty, "
        "idimport, idcodeoeuvre FROM codesoeuvres WHERE idthirdparty=:idthirdparty AND codetype='T+A' AND idoeu IS "
        "NOT NULL ORDER BY idcodeoeuvre"));
    d->qTandA->bind(QStringLiteral("idthirdparty"), idThirdParty);
    d->qTandA->open();
    for (int r = 0; r < d->qTandA->recordCount(); ++r) {
        const QString key = TFAskIdentifieOeuvre::tandaKey(d->qTandA->textAt(r, d->qTandA->fieldIndex(QStringLiteral("titre"))),
                                                           d->qTandA->textAt(r, d->qTandA->fieldIndex(QStringLiteral("auteur"))));
        // The first row in idcodeoeuvre order wins. One row per key is enough here, since the
        // query has already fixed the third party.
        if (d->tanda.contains(key))
            continue;
        TFAskIdentifieOeuvre::CodeRow row;
        row.idoeu = d->qTandA->valueAt(r, d->qTandA->fieldIndex(QStringLiteral("idoeu"))).toInt();
        row.idcodeoeuvre = d->qTandA->valueAt(r, d->qTandA->fieldIndex(QStringLiteral("idcodeoeuvre"))).toInt();
        row.idthirdparty = idThirdParty;
        d->tanda.insert(key, row);
    }
    d->FieldList.clear();
}

// Deletes the dialog together with its hashes and clears the global, which the other routines
// test. A second call does no harm, as deleting a null pointer does nothing.
void ReleaseWorkCodeCache()
{
    delete FAskIdentifieOeuvre;
    FAskIdentifieOeuvre = nullptr;
}

// Binds one field of the current line. The key is lowered first, "SACEM_Creator1_Role" becoming
// "sacem_creator1_role", so FieldList needs lower-case keys. A field present but empty binds the
// empty text, while an absent field or an unprepared run binds NULL.
void SetParamFromLine(PgQuery &q, const QString &param, const QString &key)
{
    const QString k = key.toLower();
    if (FAskIdentifieOeuvre && FAskIdentifieOeuvre->FieldList.contains(k))
        q.bind(param, text(FAskIdentifieOeuvre->FieldList.value(k)));
    else
        q.bind(param, QString());
}

// Inserts a work from the title and the current line's fields and returns its new id. idsociete is
// filled only when societes holds exactly one row; otherwise the CASE has no branch and gives
// NULL. No code row is written: that is AddWorkCode's part. DM must be set.
int CreateWorkFromLine(const QString &title, int idImport)
{
    PgQuery q(DM->PgConnection1);
    // The work's columns are narrower than the line's: the values are cut to fit.
    q.setSql(QStringLiteral(
        "INSERT INTO oeu (titrelong, idimport, idsociete, cocv, reprole1, repnom1, repipi1, reprole2, repnom2, "
        "repipi2, reprole3, repnom3, repipi3, contrattiredufilm) VALUES (SUBSTRING(:titrelong FROM 1 FOR 100), "
        ":idimport, (SELECT CASE WHEN COUNT(*)=1 THEN MIN(idsociete) END FROM societes), SUBSTRING(NULLIF(:cocv,'') "
        "FROM 1 FOR 40), :reprole1, :repnom1, :repipi1, :reprole2, :repnom2, :repipi2, :reprole3, :repnom3, "
        ":repipi3, SUBSTRING(:contrattiredufilm FROM 1 FOR 60)) RETURNING idoeu"));
    q.bind(QStringLiteral("titrelong"), text(title));
    q.bind(QStringLiteral("idimport"), idImport);
    // Without a prepared run the fields are an empty hash, and the work gets its title and import
    // only. The reference keeps the temporary alive to the end of the function.
    const QHash<QString, QString> &fields = FAskIdentifieOeuvre ? FAskIdentifieOeuvre->FieldList : QHash<QString, QString>();
    QString cocv;
    // The first of the three fields that the line contains supplies cocv. If there is none, the
    // null text binds NULL.
    for (const char *k : {"code", "code2", "code3"})
        if (fields.contains(QLatin1String(k))) {
            cocv = text(fields.value(QLatin1String(k)));
            break;
        }
    q.bind(QStringLiteral("cocv"), cocv);
    for (int i = 1; i <= 3; ++i) {
        SetParamFromLine(q, QStringLiteral("reprole%1").arg(i), QStringLiteral("SACEM_Creator%1_Role").arg(i));
        SetParamFromLine(q, QStringLiteral("repnom%1").arg(i), QStringLiteral("SACEM_Creator%1_Name").arg(i));
        SetParamFromLine(q, QStringLiteral("repipi%1").arg(i), QStringLiteral("SACEM_Creator%1_IPI").arg(i));
    }
    SetParamFromLine(q, QStringLiteral("contrattiredufilm"), QStringLiteral("filmtitle"));
    // Opened like a query, because RETURNING delivers the new id as a row.
    q.open();
    return q.value(QStringLiteral("idoeu")).toInt();
}

int AddWorkCode(int idoeu, int idThirdParty, int idImport, const QString &title, const QString &authors,
                const QString &code, const QString &codeType)
{
    TFAskIdentifieOeuvre *d = FAskIdentifieOeuvre;
    // Without a code, or while codes are not searched, the row is stored as type "T+A" with an
    // empty code, and title and authors become what identifies the work.
    const bool asCode = !code.isEmpty() && d && d->codesOpen;
    PgQuery q(DM->PgConnection1);
    // Title and authors are cut to the columns, as "Create found codes" does.
    q.setSql(QStringLiteral(
        "INSERT INTO codesoeuvres (idoeu, code, codetype, titre, auteur, idthirdparty, idimport) VALUES (:idoeu, "
        ":code, :codetype, SUBSTRING(:titre FROM 1 FOR 100), SUBSTRING(:auteur FROM 1 FOR 50), :idthirdparty, "
        ":idimport) RETURNING idcodeoeuvre"));
    q.bind(QStringLiteral("idoeu"), idoeu);
    q.bind(QStringLiteral("code"), asCode ? code : QString::fromLatin1("", 0));
    q.bind(QStringLiteral("codetype"), asCode ? text(codeType) : QStringLiteral("T+A"));
    q.bind(QStringLiteral("titre"), text(title));
    q.bind(QStringLiteral("auteur"), text(authors));
    q.bind(QStringLiteral("idthirdparty"), idThirdParty);
    // A negative import number means none: the null text binds NULL.
    q.bind(QStringLiteral("idimport"), idImport >= 0 ? QVariant(idImport) : QVariant(QString()));
    q.open();
    const int id = q.value(QStringLiteral("idcodeoeuvre")).toInt();
    // Without a prepared run only the database row is written.
    if (d) {
        TFAskIdentifieOeuvre::CodeRow row;
        row.idoeu = idoeu;
        row.idcodeoeuvre = id;
        row.idthirdparty = idThirdParty;
        // Later lines of the same pass find the new row at once.
        if (asCode)
            d->codes[TFAskIdentifieOeuvre::codeKey(text(codeType), code)] << row;
        else {
            // The key uses the lengths of the INSERT above, so the hash holds what a fresh
            // PrepareWorkCodeCache would read. An existing entry stays, because the lowest
            // idcodeoeuvre wins there too.
            const QString key = TFAskIdentifieOeuvre::tandaKey(title.left(100), text(authors).left(50));
            if (!d->tanda.contains(key))
                d->tanda.insert(key, row);
        }
    }
    return id;
}

// Shows one field of the line in the rights table, adding its row at the first use. The name is
// looked up as given, without lowering it as SetParamFromLine does, so callers pass it in lower
// case.
void ShowLineInfo(const QString &fieldName)
{
    TFAskIdentifieOeuvre *d = FAskIdentifieOeuvre;
    if (!d || !d->FieldList.contains(fieldName))
        return;
    QTableWidget *g = d->vgRightsInfos;
    int row = -1;
    // Rows are recognised by the field name stored in the header's data, since the visible caption
    // is a translated description.
    for (int r = 0; r < g->rowCount(); ++r)
        if (g->verticalHeaderItem(r) && g->verticalHeaderItem(r)->data(Qt::UserRole).toString() == fieldName)
            row = r;
    if (row < 0) {
        QString caption = fieldName;
        // The long description of the rights field, in the current language.
        const std::unique_ptr<kest::listviews::TSLTable> rights = kest::listviews::BuildRightsTable();
        // The caption is the translated description, else the untranslated one, and the bare field
        // name when the table or the field is not found.
        if (rights) {
            rights->TranslateFields(kest::listviews::RightsResourcePrefix());
            if (kest::listviews::TSLField *f = rights->FindField(fieldName))
                caption = f->descr_long_translated.isEmpty() ? f->descr_long : f->descr_long_translated;
        }
        row = g->rowCount();
        g->insertRow(row);
        auto *header = new QTableWidgetItem(caption);
        header->setData(Qt::UserRole, fieldName);
        g->setVerticalHeaderItem(row, header);
    }
    // The table takes ownership of the new item and deletes the one it replaces.
    g->setItem(row, 0, new QTableWidgetItem(d->FieldList.value(fieldName)));
}

// Returns the id of the work, or -1 when the user cancels, -2 when nothing was found and asking is
// off or no run is prepared, and -3 when the user skips the line. idCodeOeuvre receives the
// matching or first added code row; codeIndex is 1 to 3 only when a code of the line matched.
int IdentifyWork(int idThirdParty, int idImport, int idGroupe, QString title, QString authors, const QString &code,
                 const QString &codeType, const QString &code2, const QString &codeType2, const QString &code3,
                 const QString &codeType3, double amount, const QString &shares, int &idCodeOeuvre, int &codeIndex,
                 bool ask, bool create, bool attachCodes)
{
    // Both outputs are set before the first return, so callers never read leftovers of an earlier
    // line.
    idCodeOeuvre = -1;
    codeIndex = -1;
    TFAskIdentifieOeuvre *d = FAskIdentifieOeuvre;
    if (!d)
        return -2;
    const QString lineCodes[3][2] = {{code, codeType}, {code2, codeType2}, {code3, codeType3}};
    if (d->codesOpen) {
        for (int k = 0; k < 3; ++k) {
            if (lineCodes[k][0].isEmpty())
                continue;
            // An "internal" code counts only for the third party that recorded it; other types
            // match whoever recorded them. For third party 9, a second code of this type with rows
            // of parties 7 and 9 gives the latter's work and codeIndex 2. If no row qualifies, the
            // next code is tried.
            const bool internal = lineCodes[k][1] == QLatin1String("internal");
            const auto it = d->codes.constFind(TFAskIdentifieOeuvre::codeKey(lineCodes[k][1], lineCodes[k][0]));
            if (it == d->codes.constEnd())
                continue;
            for (const TFAskIdentifieOeuvre::CodeRow &row : *it) {
                if (internal && (row.idthirdparty.isNull() || row.idthirdparty.toInt() != idThirdParty))
                    continue;
                idCodeOeuvre = row.idcodeoeuvre;
                codeIndex = k + 1;
                return row.idoeu;
            }
        }
    }
    // One code on the line is enough to rule out the search by title, even if that code is
    // unknown. The line then goes on to creation or to the dialog.
    if (code.isEmpty() && code2.isEmpty() && code3.isEmpty()) {
        // The cuts change the local copies, so creation, the added code rows and the dialog use
        // the shortened texts as well.
        title = title.left(100);
        authors = text(authors).left(50);
        const auto it = d->tanda.constFind(TFAskIdentifieOeuvre::tandaKey(title, authors));
        if (it != d->tanda.constEnd()) {
            idCodeOeuvre = it->idcodeoeuvre;
            return it->idoeu;
        }
    }
    // Adds a row for the first code in any case, as "T+A" when it is empty, and for the other two
    // only when filled. idCodeOeuvre keeps the first row's id.
    auto attach = [&](int idoeu) {
        idCodeOeuvre = AddWorkCode(idoeu, idThirdParty, idImport, title, authors, code, codeType);
        if (!code2.isEmpty())
            AddWorkCode(idoeu, idThirdParty, idImport, title, authors, code2, codeType2);
        if (!code3.isEmpty())
            AddWorkCode(idoeu, idThirdParty, idImport, title, authors, code3, codeType3);
    };
    // Creation comes before asking, so with both set the dialog isn't shown. The codes are
    // attached here whatever attachCodes says.
    if (create) {
        const int idoeu = CreateWorkFromLine(title, idImport);
        attach(idoeu);
        return idoeu;
    }
    if (!ask)
        return -2;

    // The creation buttons read this number, so it must be set before the dialog runs.
    d->idimport = idImport;
    d->setGroup(idGroupe > 0 ? idGroupe : 0);
    d->eTitre->setText(title);
    d->eAuteurs->setText(authors);
    d->eCodeType->setText(codeType);
    d->eCode->setText(code);
    d->eMontant->setText(QLocale().toCurrencyString(amount));
    d->eParts->setText(shares);
    // Order matters: setGroup has already chosen the list, FormShow then resets the filters, and
    // only then can positionOnTitle search the rows that the user will see.
    d->FormShow();
    d->positionOnTitle(title);
    for (const char *f : {"filmtitle", "recordref", "recordtitle"})
        ShowLineInfo(QLatin1String(f));
    // The dialog is reused from line to line, so the previous choice has to be forgotten.
    d->idoeuchosen = -1;
    const int result = d->exec();
    // Saved after each run, whatever its outcome, so that showEvent finds the latest place and tab
    // at the next line.
    if (DM && DM->ARS) {
        kest::ui::saveWindowPlace(d, kest::core::RegistryPrefix + QStringLiteral("\\") + kPlace);
        DM->ARS->WriteInteger(kest::core::RegistryPrefix + QStringLiteral("\\") + kPlace, QStringLiteral("tab"),
                              d->tcBottom->currentIndex());
    }
    if (result == QDialog::Accepted && d->idoeuchosen > 0) {
        // Without attachCodes the choice applies to this line only: no row is written and
        // idCodeOeuvre stays -1.
        if (attachCodes)
            attach(d->idoeuchosen);
        return d->idoeuchosen;
    }
    if (result == QDialog::Rejected + 2)
        return -3;
    return -1;
}

} // namespace kest::importing
