/*
 * Asks which works to list, how to sort them and which holders to show, then previews the
 * catalogue as a report. The ticks are turned into two statements: q1 reads the works, and q2
 * reads the holders of one work at a time while the report is laid out. Optional clauses are whole
 * lines of the statements, dropped when their choice is off, while the user's values travel as
 * bound parameters. The statements must be prepared before q1 is opened, and q1 must be open
 * before the report is built on its rows. The holder grouping relies on the order that q1 gives
 * its rows.
 */
#include "tools/ImpressionCatalogues.h"
#include "tools/ReportWindow.h"

#include "core/DataModule.h"
#include "core/DelphiFormat.h"
#include "core/RegistryStorage.h"
#include "l10n/LanguageManager.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/PgQuery.h"
#include "platform/report/ReportEngine.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LookupComboBox.h"
#include "platform/ui/WindowPlace.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>

namespace kest::tools {

namespace {

const QString Form = QStringLiteral("TFImpressionCatalogues");
const QString PlacePath = QStringLiteral("FImpressionCatalogues\\");

QString ft(const QString &component, const QString &property, const QString &french)
{
    return l10n::FormText(QStringLiteral("TFImpressionCatalogues"), component, property, french);
}

// The fixed pieces of the statements: nothing typed or chosen by the user goes
// into a marker, the company, group and name travel as parameters.
const QString SelectAd = QStringLiteral(", a.nom, a.codecle, a.idad");
// One row per work when the holders are not selected: the fields the report
// reads still exist.
const QString SelectNoAd =
    QStringLiteral(", CAST('nom' AS VARCHAR(40)) as nom, 'cc'::VARCHAR(20) as codecle, 0::INT AS idad");
// Brings in the alias "a" that SelectAd, WhereAd and OrderByGroupeAd all refer to, so none of
// those three may be used without it. Being an inner join, it leaves out the works that have no
// holder and gives one row per holder to the others.
const QString JoinAd = QStringLiteral("JOIN copyrightad c ON c.idoeu=o.idoeu JOIN ad a ON a.idad=c.idad ");
// A case-insensitive match on the start of the name: ":nomad" is joined to '%' by the server, so
// the typed text itself stays a parameter.
const QString WhereAd = QStringLiteral("AND a.nom ILIKE :nomad || '%' ");
// Goes together with WhereGroupe, which uses its alias "og"; PrepareQueries sets both or neither.
const QString JoinGroupe = QStringLiteral("JOIN OeGroupes og ON og.idoeu=o.idoeu");
const QString WhereGroupe = QStringLiteral("AND og.idgroupe=:idgrp ");
// A null socid makes this comparison null for each row, so the list comes out empty rather than
// unfiltered.
const QString WhereSoc = QStringLiteral("AND s.idsociete=:socid");
// The holder's id follows the name, so that two holders of one name each keep
// their works together instead of alternating work by work.
const QString OrderByGroupeAd = QStringLiteral("a.nom,a.idad,");
// These conditions go into the holders' statement (q2) only: they choose the holder lines printed
// under a work, not the works listed.
const QString RolesAuthors = QStringLiteral("AND ca.role in ('A','C','AC','CA') ");
const QString RolesPublishers = QStringLiteral("AND ca.role in ('E','CE','SE','ES') ");

// Sets a statement whose markers stand one to a line: the line of a marker set
// to nothing is left out, the others get their text.
void setStatement(db::PgQuery &query, const QString &sql, const QHash<QString, QString> &macros)
{
    // A marker without an entry in macros counts as empty too, so a misspelt key silently drops
    // its line. Example: with "where_soc" empty, the line "&where_soc" disappears and the
    // condition with its parameter socid is gone from the statement.
    QStringList kept;
    for (const QString &line : sql.split(u'\n')) {
        const QString marker = line.trimmed();
        // The key is the marker without its "&", as in "&join_ad" and "join_ad". A marker sharing
        // its line with other SQL is not caught here unless it stands first, and then the whole
        // line would go.
        if (marker.startsWith(u'&') && macros.value(marker.mid(1)).isEmpty())
            continue;
        kept << line;
    }
    query.setSql(kept.join(u'\n'));
    // Only the markers that still stand in the text are set; the empty ones went with their lines
    // above.
    for (auto it = macros.cbegin(); it != macros.cend(); ++it)
        if (!it.value().isEmpty())
            query.setMacro(it.key(), it.value());
}

// Makes a child widget with its object name; the parent owns it, so the plain pointers kept by the
// window are never deleted by hand.
template <class Widget>
Widget *named(QWidget *parent, const char *name)
{
    auto *w = new Widget(parent);
    w->setObjectName(QLatin1String(name));
    return w;
}

// A text box of the report, in its one font.
report::Cell textBox(const QString &name, double x, double w, double h, const QString &text = {})
{
    // The top is 0, relative to the band. The text stays empty for the boxes that get a value
    // function instead.
    report::Cell c = BandCell(name, x, 0, w, h, text);
    c.font = QFont(QStringLiteral("Arial Narrow"));
    c.font.setPointSizeF(10);
    return c;
}

// Gives a function that reads the named column of the current row when the box is laid out, not
// when the report is built.
report::ValueFunction field(const char *name)
{
    // Kept as a QString and captured by value, so the returned function does not depend on the
    // caller's character pointer.
    const QString f = QLatin1String(name);
    return [f](const report::RenderContext &c) { return c.value(f); };
}

bool variableSet(const report::RenderContext &c, const char *name)
{
    return c.variable(QLatin1String(name)).toBool();
}

// A share as the society states it, with a decimal comma; an empty share
// prints blank rather than as a zero.
QString shareText(const QVariant &v)
{
    return v.isNull() ? QString() : Format(QStringLiteral("%2.2n"), {v.toDouble()});
}

// The columns of the holder lines, in mm from the left margin.
const double xCodeCle = 0, wCodeCle = 25, xRole = 25, wRole = 12, xNom = 37, wNom = 93, xShares = 130, wShare = 20;

// Ties a column of the holders' statement to its title and to the suffix of its box names: "Dep"
// gives "PageHeader1Dep" in the titles and "mQpDep" in the holder lines.
struct Share {
    const char *field;
    const char *title;
    const char *name;
};
// The position in this table sets the place on the page, xShares + i * wShare: 130, 150 and 170
// mm, the last ending at 190. The titles and the holder lines both loop to a literal 3, so another
// entry means changing both loops and finding room for it.
const Share Shares[] = {
    {"qpdepsacem", "% DEP", "Dep"}, {"qpdrmsacem", "% DRM", "Drm"}, {"qpphonosacem", "% PHONO", "Phono"}};

// The column titles of the holder lines; the share titles only with the shares.
report::Band titlesBand(const QString &name, report::BandKind kind)
{
    using namespace kest::report;
    Band b;
    b.name = name;
    b.kind = kind;
    b.height = 5.5;
    // Adds one title box and gives back a pointer to the cell held by the band, not to the local
    // copy, so that a condition set through it reaches the printed title. The band's name goes
    // before the box name, which keeps the boxes of the page header and of the group header apart.
    auto title = [&](const QString &box, double x, double w, const QString &text, Qt::Alignment align) {
        Cell c = textBox(name + box, x, w, 5.5, text);
        c.font.setBold(true);
        c.alignment = align | Qt::AlignVCenter;
        c.border = Border::bottomLine(0.2);
        return &b.addCell(c);
    };
    title(QStringLiteral("CodeCle"), xCodeCle, wCodeCle, QStringLiteral("Code clé"), Qt::AlignLeft);
    title(QStringLiteral("Role"), xRole, wRole, QStringLiteral("Rôle"), Qt::AlignHCenter);
    title(QStringLiteral("Nom"), xNom, wNom, QStringLiteral("Nom de l'ayant droit"), Qt::AlignLeft);
    // The condition is put on each share title alone, so the titles of code, role and name remain
    // when the percentages are switched off.
    for (int i = 0; i < 3; ++i)
        title(QLatin1String(Shares[i].name), xShares + i * wShare, wShare, QLatin1String(Shares[i].title),
              Qt::AlignHCenter)
            ->visibleIf = [](const RenderContext &c) { return variableSet(c, "showpct"); };
    return b;
}

} // namespace

// Each marker has a line of its own because setStatement drops whole lines. "WHERE TRUE" lets each
// optional condition begin with AND, whichever of them are kept, and the sort field comes last
// without a comma because it is always present.
QString ImpressionCataloguesWorksSql()
{
    // DISTINCT folds the repeats made by the joins: a holder with two roles on a work gives that
    // work once, not twice. PostgreSQL then requires the sort expressions to be among the selected
    // ones, which is why SelectAd carries a.nom and a.idad. The LEFT JOIN keeps works without a
    // company, shown with "?".
    return QStringLiteral("SELECT DISTINCT o.idoeu, o.cocv, o.titrelong as titre, o.cotage, COALESCE(s.nom,'?') as societe\n"
                          "&select_ad\n"
                          "FROM oeu o\n"
                          "LEFT JOIN societes s USING(idsociete) \n"
                          "&join_ad\n"
                          "&join_groupe\n"
                          "WHERE TRUE\n"
                          "&where_groupe\n"
                          "&where_soc\n"
                          "&where_ad\n"
                          "ORDER BY\n"
                          "&orderby_groupead\n"
                          "&orderby");
}

// One row for each holder line of the work idoeu, so a holder with two roles prints twice. The
// role condition is the only optional line. The parameter idoeu is given anew for each work by
// HolderRows.
QString ImpressionCataloguesHoldersSql()
{
    return QStringLiteral("SELECT a.nom, a.codecle, ca.role, ca.qpdepsacem, ca.qpdrmsacem, ca.qpphonosacem, a.idad\n"
                          "FROM copyrightad ca \n"
                          "JOIN ad a ON ca.idad=a.idad\n"
                          "WHERE ca.idoeu=:idoeu\n"
                          "&where_role\n"
                          "ORDER BY role");
}

TFImpressionCatalogues::TFImpressionCatalogues(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(Form);
    // Closing destroys the window and the queries it owns, so a pointer to it must not be kept
    // past the close.
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumSize(434, 418);

    cxGroupBox1 = new QGroupBox(this);
    cxGroupBox1->setObjectName(QStringLiteral("cxGroupBox1"));
    auto radio = [](QWidget *parent, const char *name) { return named<QRadioButton>(parent, name); };
    RBall = radio(cxGroupBox1, "RBall");
    RBsoc = radio(cxGroupBox1, "RBsoc");
    RBgrp = radio(cxGroupBox1, "RBgrp");
    RBad = radio(cxGroupBox1, "RBad");
    cSoc = new ui::LookupComboBox(cxGroupBox1);
    cSoc->setObjectName(QStringLiteral("cSoc"));
    lcbGroupesOeuvres = new ui::LookupComboBox(cxGroupBox1);
    lcbGroupesOeuvres->setObjectName(QStringLiteral("lcbGroupesOeuvres"));
    eNomAd = new QLineEdit(cxGroupBox1);
    eNomAd->setObjectName(QStringLiteral("eNomAd"));
    // The group makes the four scopes exclusive; PrepareQueries counts on exactly one of them
    // being ticked.
    auto *scope = new QButtonGroup(this);
    auto *scopeGrid = new QGridLayout(cxGroupBox1);
    int row = 0;
    for (auto [button, chooser] : {std::pair<QRadioButton *, QWidget *>{RBall, nullptr},
                                   {RBsoc, cSoc}, {RBgrp, lcbGroupesOeuvres}, {RBad, eNomAd}}) {
        scope->addButton(button);
        scopeGrid->addWidget(button, row, 0);
        if (chooser)
            scopeGrid->addWidget(chooser, row, 1);
        ++row;
    }
    scopeGrid->setColumnStretch(1, 1);

    RBtri = new QGroupBox(this);
    RBtri->setObjectName(QStringLiteral("RBtri"));
    RBtriCocv = radio(RBtri, "RBtriCocv");
    RBtriTitre = radio(RBtri, "RBtriTitre");
    auto *order = new QButtonGroup(this);
    auto *orderLayout = new QVBoxLayout(RBtri);
    for (QRadioButton *b : {RBtriCocv, RBtriTitre}) {
        order->addButton(b);
        orderLayout->addWidget(b);
    }

    cxGroupBox2 = new QGroupBox(this);
    cxGroupBox2->setObjectName(QStringLiteral("cxGroupBox2"));
    auto check = [](QWidget *parent, const char *name) { return named<QCheckBox>(parent, name); };
    cbshowad = check(cxGroupBox2, "cbshowad");
    CBac = radio(cxGroupBox2, "CBac");
    CBed = radio(cxGroupBox2, "CBed");
    CBallad = radio(cxGroupBox2, "CBallad");
    CBpct = check(cxGroupBox2, "CBpct");
    CBgrpad = check(cxGroupBox2, "CBgrpad");
    auto *roles = new QButtonGroup(this);
    auto *options = new QVBoxLayout(cxGroupBox2);
    options->addWidget(cbshowad);
    // Indented because they depend on the box above: UpdateControls enables them only while
    // cbshowad is ticked.
    for (QRadioButton *b : {CBac, CBed, CBallad}) {
        roles->addButton(b);
        auto *indented = new QHBoxLayout;
        indented->addSpacing(20);
        indented->addWidget(b);
        options->addLayout(indented);
    }
    options->addWidget(CBpct);
    options->addWidget(CBgrpad);

    BVisualiser = new QPushButton(this);
    BVisualiser->setObjectName(QStringLiteral("BVisualiser"));
    BVisualiser->setDefault(true);
    auto *bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(BVisualiser);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(cxGroupBox1);
    layout->addWidget(RBtri);
    layout->addWidget(cxGroupBox2);
    layout->addStretch();
    layout->addLayout(bottom);

    // The starting choices are set before the signals are connected, so no handler runs on a
    // half-built window. The choosers get their first enabled state from FormShow.
    RBall->setChecked(true);
    RBtriTitre->setChecked(true);
    cbshowad->setChecked(true);
    CBallad->setChecked(true);
    CBpct->setChecked(true);

    // Toggled rather than clicked: the arrow keys move the choices too.
    for (QRadioButton *b : {RBall, RBsoc, RBgrp, RBad, RBtriCocv, RBtriTitre, CBac, CBed, CBallad})
        connect(b, &QRadioButton::toggled, this, [this] { RBallClick(); });
    for (QCheckBox *b : {cbshowad, CBpct, CBgrpad})
        connect(b, &QCheckBox::toggled, this, [this] { RBallClick(); });
    connect(BVisualiser, &QPushButton::clicked, this, [this] { BVisualiserClick(); });

    // Without the data module the queries are made on a null connection, and the group chooser is
    // left empty by FormCreate.
    db::PgConnection *connection = core::DM ? core::DM->PgConnection1 : nullptr;
    q1 = std::make_unique<db::PgQuery>(connection);
    // Set here with the markers still in place; PrepareQueries sets the text again from the bare
    // statement at each run, so nothing remains of the clauses of an earlier run.
    q1->setSql(ImpressionCataloguesWorksSql());
    q2 = std::make_unique<db::PgQuery>(connection);
    q2->setSql(ImpressionCataloguesHoldersSql());

    FormCreate();
    retranslate();
    l10n::registerRetranslate(this, [this] { retranslate(); });
}

TFImpressionCatalogues::~TFImpressionCatalogues() = default;

// Fills the two choosers and selects the first entry of each, so that a scope can be used as soon
// as it is ticked. It runs after the widgets exist and before retranslate.
void TFImpressionCatalogues::FormCreate()
{
    tSoc = std::make_unique<db::PgQuery>(core::DM ? core::DM->PgConnection1 : nullptr);
    // The id after the name gives companies of the same name a fixed order, and so a fixed first
    // choice.
    tSoc->setSql(QStringLiteral("SELECT nom, idsociete FROM societes ORDER BY nom, idsociete"));
    tSoc->open();
    // The model works on tSoc through a plain pointer, and the chooser on the model in turn: tSoc
    // must not be replaced while they are in use.
    m_socModel = std::make_unique<db::DatasetModel>(tSoc.get());
    m_socModel->setEditable(false);
    cSoc->setLookup(ui::LookupList::fromModel(m_socModel.get(), QStringLiteral("idsociete"), QStringLiteral("nom")));
    // With no company at all the chooser keeps no value, and PrepareQueries then binds a null id.
    tSoc->first();
    if (!tSoc->eof())
        cSoc->setValue(tSoc->value(QStringLiteral("idsociete")));
    // Keeps the current row of tSoc on the company chosen, since PrepareQueries takes the id from
    // that row. A cleared choice is ignored and leaves the row where it was.
    connect(cSoc, &ui::LookupComboBox::valueChanged, this, [this](const QVariant &key) {
        if (!key.isNull())
            tSoc->locate(QStringLiteral("idsociete"), key);
    });

    if (core::DM && core::DM->dsListeGroupesOeuvres) {
        // The list belongs to the data module and is shared, so it is loaded only if it is not
        // open yet; opening this window does not reload it.
        if (core::DM->qListeGroupesOeuvres && !core::DM->qListeGroupesOeuvres->isActive())
            core::DM->RefreshViewListeGroupesOeuvres();
        ui::LookupList groups = ui::LookupList::fromModel(core::DM->dsListeGroupesOeuvres, QStringLiteral("idgroupe"),
                                                          QStringLiteral("nom"));
        groups.dropDownRows = 30;
        // The shared list has a row per group and tag: each group is offered once.
        groups.popupFilter = ui::LookupList::firstRowOfEachKey(QStringLiteral("idgroupe"));
        lcbGroupesOeuvres->setLookup(groups);
        // The list's first row is the one in focus at the opening.
        if (lcbGroupesOeuvres->lookup().count() > 0)
            lcbGroupesOeuvres->setValue(lcbGroupesOeuvres->lookup().keyAt(0));
    }
}

void TFImpressionCatalogues::retranslate()
{
    setWindowTitle(ft(QStringLiteral("Self"), QStringLiteral("Caption"), QStringLiteral("Impression de catalogues")));
    cxGroupBox1->setTitle(ft(QStringLiteral("cxGroupBox1"), QStringLiteral("Caption"), QStringLiteral("Oeuvres concernées")));
    RBall->setText(ft(QStringLiteral("RBall"), QStringLiteral("Caption"), QStringLiteral("Toute la base")));
    RBsoc->setText(ft(QStringLiteral("RBsoc"), QStringLiteral("Caption"), QStringLiteral("Oeuvres de la société...")));
    RBgrp->setText(ft(QStringLiteral("RBgrp"), QStringLiteral("Caption"), QStringLiteral("Oeuvres du groupe...")));
    RBad->setText(ft(QStringLiteral("RBad"), QStringLiteral("Caption"), QStringLiteral("Oeuvres de l'ayant droit...")));
    eNomAd->setToolTip(ft(QStringLiteral("eNomAd"), QStringLiteral("Hint"),
                          QStringLiteral("Indiquez le début du nom de l'ayant droit")));
    RBtri->setTitle(ft(QStringLiteral("RBtri"), QStringLiteral("Caption"), QStringLiteral("Trier par...")));
    // The two sort choices take their texts from the keys Items0 and Items1 of RBtri, not from
    // keys of their own names.
    RBtriCocv->setText(ft(QStringLiteral("RBtri"), QStringLiteral("Items0"), QStringLiteral("Code oeuvre SACEM (cocv)")));
    RBtriTitre->setText(ft(QStringLiteral("RBtri"), QStringLiteral("Items1"), QStringLiteral("Titre de l'oeuvre")));
    cxGroupBox2->setTitle(ft(QStringLiteral("cxGroupBox2"), QStringLiteral("Caption"), QStringLiteral("Options")));
    cbshowad->setText(ft(QStringLiteral("cbshowad"), QStringLiteral("Caption"), QStringLiteral("Voir les ayants droit")));
    CBac->setText(ft(QStringLiteral("CBac"), QStringLiteral("Caption"), QStringLiteral("Seulement les auteurs/compositeurs")));
    CBed->setText(ft(QStringLiteral("CBed"), QStringLiteral("Caption"), QStringLiteral("Seulement les éditeurs")));
    CBallad->setText(ft(QStringLiteral("CBallad"), QStringLiteral("Caption"), QStringLiteral("Tous")));
    CBpct->setText(ft(QStringLiteral("CBpct"), QStringLiteral("Caption"), QStringLiteral("Indiquer les pourcentages")));
    CBgrpad->setText(ft(QStringLiteral("CBgrpad"), QStringLiteral("Caption"), QStringLiteral("Grouper par ayant droit")));
    BVisualiser->setText(ft(QStringLiteral("BVisualiser"), QStringLiteral("Caption"), QStringLiteral("Visualiser")));
}

void TFImpressionCatalogues::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A window can receive several show events, for example after being hidden. The stored place
    // is applied at the first one only, or the window would jump back from where the user had
    // moved it.
    if (m_shown)
        return;
    m_shown = true;
    FormShow();
    // Only the place is kept, never the size; a place off every screen is dropped.
    core::TRegistryStorage *storage = core::DM ? core::DM->ARS : nullptr;
    // Only "Left" is tested, because FormClose writes both values together.
    if (!storage || !storage->ValueExists(PlacePath, QStringLiteral("Left")))
        return;
    const QPoint place(storage->ReadInteger(PlacePath, QStringLiteral("Left")),
                       storage->ReadInteger(PlacePath, QStringLiteral("Top")));
    QWidget *w = ui::placeCarrier(this);
    QWidget *area = w->parentWidget();
    // Inside a parent the place is relative to it, so its own rectangle is the limit; otherwise it
    // is the usable part of the window's screen. Only the top left corner is tested: with an area
    // 1200 wide, a stored Left of 1300 is refused and the window stays where it opened.
    const QRect bounds = area ? area->rect() : (w->screen() ? w->screen()->availableGeometry() : QRect());
    if (bounds.contains(place))
        w->move(place);
}

void TFImpressionCatalogues::closeEvent(QCloseEvent *event)
{
    FormClose();
    QWidget::closeEvent(event);
}

void TFImpressionCatalogues::FormShow()
{
    UpdateControls();
}

void TFImpressionCatalogues::FormClose()
{
    // The place is written once, even if a second close event arrives.
    if (m_closed)
        return;
    m_closed = true;
    // A window that was never shown has no place worth keeping, so it does not overwrite the
    // stored one. The position is taken from the same carrier widget that showEvent moves, so both
    // use the same coordinates.
    if (m_shown && core::DM && core::DM->ARS) {
        const QPoint place = ui::placeCarrier(this)->pos();
        core::DM->ARS->WriteInteger(PlacePath, QStringLiteral("Left"), place.x());
        core::DM->ARS->WriteInteger(PlacePath, QStringLiteral("Top"), place.y());
    }
}

void TFImpressionCatalogues::RBallClick()
{
    UpdateControls();
}

// Makes the enabled states follow the ticks. It may be called at any time, as it reads nothing but
// the controls. Ticking CBgrpad from here raises its toggled signal and so calls this method once
// more; that inner call finds the box already ticked, no signal follows, and it ends there.
void TFImpressionCatalogues::UpdateControls()
{
    cSoc->setEnabled(RBsoc->isChecked());
    lcbGroupesOeuvres->setEnabled(RBgrp->isChecked());
    eNomAd->setEnabled(RBad->isChecked());
    // The works of a name are always listed under their holders.
    if (RBad->isChecked())
        CBgrpad->setChecked(true);
    // Leaving the scope by name only unlocks the box. The tick set above stays until the user
    // removes it.
    CBgrpad->setEnabled(!RBad->isChecked());
    for (QRadioButton *b : {CBac, CBed, CBallad})
        b->setEnabled(cbshowad->isChecked());
}

// Turns the choices into the text and parameters of both statements, without opening either.
// Example: the works of a company, sorted by title and not grouped, keep "AND s.idsociete=:socid"
// and "ORDER BY titre", and lose the holder and group joins.
void TFImpressionCatalogues::PrepareQueries()
{
    // Either choice needs the holder's columns and join. Both uses of byHolder below must agree,
    // or the statement would name an alias it does not join.
    const bool byHolder = RBad->isChecked() || CBgrpad->isChecked();
    // "orderby" and "select_ad" are never empty, so their lines always stay. With the grouping,
    // the order reads "a.nom,a.idad," followed by "titre" or "cocv", which sorts the works inside
    // each holder.
    const QHash<QString, QString> macros{
        {QStringLiteral("where_soc"), RBsoc->isChecked() ? WhereSoc : QString()},
        {QStringLiteral("select_ad"), byHolder ? SelectAd : SelectNoAd},
        {QStringLiteral("join_ad"), byHolder ? JoinAd : QString()},
        {QStringLiteral("where_ad"), RBad->isChecked() ? WhereAd : QString()},
        {QStringLiteral("join_groupe"), RBgrp->isChecked() ? JoinGroupe : QString()},
        {QStringLiteral("where_groupe"), RBgrp->isChecked() ? WhereGroupe : QString()},
        {QStringLiteral("orderby_groupead"), CBgrpad->isChecked() ? OrderByGroupeAd : QString()},
        {QStringLiteral("orderby"), RBtriTitre->isChecked() ? QStringLiteral("titre") : QStringLiteral("cocv")},
    };
    setStatement(*q1, ImpressionCataloguesWorksSql(), macros);
    // Read after the text is set: a parameter exists only if its clause was kept, so each value is
    // bound only when the statement asks for it.
    const QStringList params = q1->paramNames();
    if (params.contains(QStringLiteral("socid"))) {
        // The company shown is the current row of the companies.
        if (!cSoc->value().isNull())
            tSoc->locate(QStringLiteral("idsociete"), cSoc->value());
        // An empty company table has no current row to read, so the id becomes null and the works
        // statement returns nothing.
        const QVariant socid = tSoc->recordCount() == 0 ? QVariant() : tSoc->value(QStringLiteral("idsociete"));
        q1->bind(QStringLiteral("socid"), socid.isNull() ? QVariant() : QVariant(socid.toInt()), db::pgtype::Int4);
    }
    if (params.contains(QStringLiteral("nomad"))) {
        const QString typed = eNomAd->text();
        q1->bind(QStringLiteral("nomad"), typed.isNull() ? QStringLiteral("") : typed, db::pgtype::Text);
    }
    if (params.contains(QStringLiteral("idgrp")))
        q1->bind(QStringLiteral("idgrp"), lcbGroupesOeuvres->value().toInt(), db::pgtype::Int4);

    // Stays empty for CBallad, and setStatement then drops the role line so that holders of each
    // role are read.
    QString roles;
    if (CBac->isChecked())
        roles = RolesAuthors;
    else if (CBed->isChecked())
        roles = RolesPublishers;
    setStatement(*q2, ImpressionCataloguesHoldersSql(), {{QStringLiteral("where_role"), roles}});
}

// Gives the holder lines of one work by passing q2, its parameter idoeu and the work's id to
// DetailRowsOf. The report calls it through rowsFor with the row being laid out.
std::shared_ptr<report::RowSource> TFImpressionCatalogues::HolderRows(const QVariant &idoeu)
{
    // These names must match the columns of ImpressionCataloguesHoldersSql; a column added there
    // for a new box has to be added here as well.
    static const QStringList fields{QStringLiteral("nom"),        QStringLiteral("codecle"),
                                    QStringLiteral("role"),       QStringLiteral("qpdepsacem"),
                                    QStringLiteral("qpdrmsacem"), QStringLiteral("qpphonosacem"),
                                    QStringLiteral("idad")};
    return DetailRowsOf(*q2, QStringLiteral("idoeu"), idoeu, fields);
}

// Describes the report over the rows of q1, which must be open by now. The ticks are read once, at
// this point, so a later change in the window does not alter a report already built. The holder
// rows are fetched through a function that holds this window, so the window must still exist while
// the report is laid out.
std::unique_ptr<report::Report> TFImpressionCatalogues::BuildReport()
{
    using namespace kest::report;
    auto rep = std::make_unique<Report>();
    rep->name = QStringLiteral("rep");
    rep->title = ft(QStringLiteral("Self"), QStringLiteral("Caption"), QStringLiteral("Impression de catalogues"));
    rep->subject = rep->title;
    rep->setVariable(QStringLiteral("doad"), cbshowad->isChecked());
    rep->setVariable(QStringLiteral("showpct"), CBpct->isChecked());
    rep->setVariable(QStringLiteral("groupbyad"), CBgrpad->isChecked());
    auto doad = [](const RenderContext &c) { return variableSet(c, "doad"); };

    ReportPage &page = rep->addPage();
    page.name = QStringLiteral("Page1");
    page.orientation = QPageLayout::Portrait;
    page.margins = QMarginsF(10, 10, 10, 10);
    // The company column takes what is left after 150 mm: a printable width of 190 gives it 40.
    const double width = page.printableWidth();
    page.pageHeader = titlesBand(QStringLiteral("PageHeader1"), BandKind::PageHeader);

    DataSection works;
    works.name = QStringLiteral("MasterData1");
    works.rows = rowsOf(*q1);

    // One catalogue per holder, each on its own pages, when grouped.
    Group holder;
    holder.name = QStringLiteral("GroupHeader1");
    // A new catalogue starts where idad changes from one row to the next, hence the order by name
    // and id in q1. Two holders of one name, with rows of ids 4, 4 and 9, give two catalogues,
    // which a key on the name would merge.
    holder.key = field("idad");
    // The same tick adds OrderByGroupeAd to q1. Without it idad may be the constant 0 of
    // SelectNoAd, and there is no holder to group by.
    holder.enabled = CBgrpad->isChecked();
    holder.startNewPage = true;
    holder.header.name = QStringLiteral("GroupHeader1");
    holder.header.kind = BandKind::GroupHeader;
    holder.header.height = 8;
    holder.header.fill = QColor(0xC8, 0xC8, 0xC8);
    Cell catalogue = textBox(QStringLiteral("mCatalogue"), 0, width, 8);
    // Name and code come from the works' row in q1, not from q2, so the heading prints even when
    // the holder lines are switched off.
    catalogue.value = [](const RenderContext &c) {
        return QVariant(QStringLiteral("Catalogue de ") + c.value(QStringLiteral("nom")).toString() + QStringLiteral(" (")
                        + c.value(QStringLiteral("codecle")).toString() + QStringLiteral(")"));
    };
    catalogue.font.setBold(true);
    holder.header.addCell(catalogue);
    // Repeats the column titles under the grey heading of each catalogue, and is left out when no
    // holder lines are shown.
    Band columns = titlesBand(QStringLiteral("Child1"), BandKind::Child);
    columns.visibleIf = doad;
    holder.header.children.push_back(std::move(columns));
    works.groups.push_back(std::move(holder));

    // Each work with its holders on one page.
    Group work;
    work.name = QStringLiteral("GroupHeader2");
    // Each row of q1 is a work, so this group holds a single master line and the holder lines
    // under it; it exists to give them keepTogether and a footer.
    work.key = field("idoeu");
    work.keepTogether = true;
    work.footer.name = QStringLiteral("GroupFooter1");
    work.footer.kind = BandKind::GroupFooter;
    // The footer has no boxes: its 2 mm are the gap between two works.
    work.footer.height = 2;
    works.groups.push_back(std::move(work));

    works.data.name = QStringLiteral("MasterData1");
    works.data.kind = BandKind::MasterData;
    works.data.height = 5.5;
    // Places in mm: cotage from 0 to 25, cocv to 50, title to 150, then the company up to the
    // right margin.
    const struct {
        const char *name;
        const char *field;
        double x, w;
    } workCells[] = {{"mCotage", "cotage", 0, 25}, {"mCocv", "cocv", 25, 25}, {"mTitre", "titre", 50, 100},
                     {"mSociete", "societe", 150, width - 150}};
    for (const auto &wc : workCells) {
        Cell c = textBox(QLatin1String(wc.name), wc.x, wc.w, 5.5);
        c.value = field(wc.field);
        c.font.setBold(true);
        if (QLatin1String(wc.field) == QLatin1String("societe"))
            c.alignment = Qt::AlignRight | Qt::AlignVCenter;
        works.data.addCell(c);
    }

    // The holders of each work, read for that work as it is laid out; without
    // "Voir les ayants droit" they are never read.
    DataSection holders;
    holders.name = QStringLiteral("DetailData1");
    holders.enabled = cbshowad->isChecked();
    // Called with the master row as context, so idoeu is that of the work whose holders come next.
    holders.rowsFor = [this](const RenderContext &master) { return HolderRows(master.value(QStringLiteral("idoeu"))); };
    holders.data.name = QStringLiteral("DetailData1");
    holders.data.kind = BandKind::DetailData;
    holders.data.height = 4.5;
    holders.data.visibleIf = doad;
    Cell codecle = textBox(QStringLiteral("mCodeCle"), xCodeCle, wCodeCle, 4.5);
    codecle.value = field("codecle");
    holders.data.addCell(codecle);
    Cell role = textBox(QStringLiteral("mRole"), xRole, wRole, 4.5);
    role.value = field("role");
    role.alignment = Qt::AlignHCenter | Qt::AlignVCenter;
    holders.data.addCell(role);
    Cell nom = textBox(QStringLiteral("mNom"), xNom, wNom, 4.5);
    nom.value = field("nom");
    holders.data.addCell(nom);
    for (int i = 0; i < 3; ++i) {
        Cell share = textBox(QStringLiteral("mQp") + QLatin1String(Shares[i].name), xShares + i * wShare, wShare, 4.5);
        share.value = field(Shares[i].field);
        // Formats the number read by the value function, so that a null share, unlike a share of
        // zero, prints nothing.
        share.format = shareText;
        share.alignment = Qt::AlignHCenter | Qt::AlignVCenter;
        share.visibleIf = [](const RenderContext &c) { return variableSet(c, "showpct"); };
        holders.data.addCell(share);
    }
    // The sections are moved, not copied: holders must be complete before it enters works, and
    // works before it enters the page, as the local variables are spent afterwards.
    works.details.push_back(std::move(holders));
    page.sections.push_back(std::move(works));

    // Done last, so that the translation is given the finished report with its bands and boxes in
    // place.
    core::TranslateReport(*rep, Form);
    return rep;
}

// Checks the choice, prepares the statements, then has the works read and the report built and
// previewed.
void TFImpressionCatalogues::BVisualiserClick()
{
    // The group is the one chosen in the list; an empty list offers none.
    if (RBgrp->isChecked() && lcbGroupesOeuvres->value().isNull()) {
        // Stopping here matters because PrepareQueries converts the key with toInt, which would
        // turn a missing group into a search for group 0.
        ui::Dialogs::warning(QStringLiteral("Vous devez choisir un groupe."), this);
        return;
    }
    PrepareQueries();
    // The statement is copied with its values filled in and before it is run, so it can be pasted
    // elsewhere even if the run fails.
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(q1->expandedSql());
    // The work is split in two functions: the first opens q1, the second builds the report, which
    // needs those rows.
    RunAndPreview(
        this, m_preview,
        [this] {
            // Both queries are closed first, so a second preview starts from the statements just
            // prepared and not from the rows of the previous run. Only q1 is opened here; q2 is
            // left to HolderRows.
            q2->close();
            q1->close();
            q1->open();
        },
        [this] { return BuildReport(); });
}

} // namespace kest::tools
