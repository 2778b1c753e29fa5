/*
 * Prints the works of one group with their amounts split by kind and, on request, the films under
 * each work. The constructor gives q1 and q2 their statements once and FormCreate opens the list
 * of groups; the start button then supplies the query step and the report step. RunQuery binds the
 * group and the range and opens q1, whose rows become the bold master rows of BuildReport. The
 * film rows come from q2, fetched through FilmRows work by work while the report is laid out. Both
 * queries belong to the window and are rebound on every run, so a report is tied to the window and
 * to its latest run.
 */
#include "tools/PrepareOeuFilms.h"
#include "tools/ReportWindow.h"

#include "core/DataModule.h"
#include "core/DelphiFormat.h"
#include "core/Utils.h"
#include "core/Wtool32.h"
#include "l10n/LanguageManager.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/DbError.h"
#include "platform/db/PgQuery.h"
#include "platform/report/ReportEngine.h"
#include "platform/report/ReportPreview.h"
#include "platform/ui/LookupComboBox.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace kest::tools {

namespace {

// Serves as the window's object name and as the form key for TranslateReport. The helper below
// spells the same text out, so a rename has to change both.
const QString Form = QStringLiteral("TFPrepareOeuFilms");

QString ft(const QString &component, const QString &property, const QString &french)
{
    return l10n::FormText(QStringLiteral("TFPrepareOeuFilms"), component, property, french);
}

// An empty amount prints blank like a zero one (blankWhenZero takes the zeros).
QString moneyText(const QVariant &v)
{
    return v.isNull() ? QString() : FormatFloat(QStringLiteral("### ##0.00 €"), v.toDouble());
}

// The columns of the report, left to right; amounts are right-aligned.
const double xCode = 0, xTitre = 25, xAmount = 105, wAmount = 28;

// Ties a column of the works statement (field) to its printed heading and to the suffix of its
// cell names: "Tv" gives "mHTv" in the page header and "mTv" in the work row. The position in
// WorkAmounts sets the place on the page, so the last of the six columns ends at 105 + 6 * 28 =
// 273.
struct AmountColumn {
    const char *field;
    const char *heading;
    const char *name;
};
// The work's amounts under their headings, in the order they print.
const AmountColumn WorkAmounts[] = {
    {"concertsbals", "Concerts/Bals", "ConcertsBals"}, {"salles", "Films Salles", "Salles"},
    {"tv", "TV", "Tv"},                                {"diffusions", "Diff.autres", "Diffusions"},
    {"unknowntype", "Autres", "Unknowntype"},          {"phonos", "Phonos", "Phonos"},
};

} // namespace

// Lines are summed per work and line attributes before they get a kind, so the 0.01 threshold
// applies to the summed DRM: two otherwise identical lines of 0.006 make 0.012 and fall under
// 'autres', where each alone would be 'live'. The order of the WHEN branches matters too: a
// 'CINEMA' line with order code '20' is 'salle', never 'tv'. 'live' and 'salle' add up DEP alone.
// Both amount subqueries give one row per work, so joining them multiplies nothing, and the LEFT
// JOINs keep works without any amount.
QString PrepareOeuFilmsWorksSql()
{
    // A work is matched to the lines by its society codes; a code listed
    // twice for a work still counts its lines once. The kinds are tried in order; a comparison on a NULL holds for no
    // kind before the last, so such lines fall to "?". An empty DEP or DRM adds
    // nothing to a sum of both rather than emptying it.
    return QStringLiteral(
        "WITH oeuvresdugroupe AS (\n"
        "  SELECT idoeu FROM oegroupes WHERE idgroupe = :idgr\n"
        "),\n"
        "codes AS (\n"
        "  SELECT DISTINCT c.idoeu, c.code\n"
        "  FROM codesoeuvres c\n"
        "  JOIN oeuvresdugroupe g ON g.idoeu = c.idoeu\n"
        "  WHERE c.codetype = 'CoCv'\n"
        "),\n"
        "droitsphonos AS (\n"
        "  SELECT c.idoeu, sum(p.montant) AS phonos\n"
        "  FROM repartphono p\n"
        "  JOIN codes c ON c.code = p.cocv\n"
        "  WHERE p.numrepart BETWEEN :repart1 AND :repart2\n"
        "  GROUP BY c.idoeu\n"
        "),\n"
        "dgmatched AS (\n"
        "  SELECT c.idoeu, d.numrepart, d.rubrique, d.adorigine, d.codead, d.indicatifordre, d.codefilm,\n"
        "         d.felix_famille, sum(d.montantdep) AS dep, sum(d.montantdrm) AS drm\n"
        "  FROM repartdg d\n"
        "  JOIN codes c ON c.code = d.cocv\n"
        "  WHERE d.numrepart BETWEEN :repart1 AND :repart2\n"
        "  GROUP BY c.idoeu, d.numrepart, d.rubrique, d.adorigine, d.codead, d.indicatifordre, d.codefilm,\n"
        "           d.felix_famille\n"
        "),\n"
        "predg AS (\n"
        "  SELECT m.idoeu, m.dep, m.drm,\n"
        "         CASE\n"
        "           WHEN m.felix_famille = 'CINEMA' OR m.rubrique = '0600' THEN 'salle'\n"
        "           WHEN m.felix_famille = 'TV' OR (m.indicatifordre IN ('20', '21') AND m.rubrique <> '0600')\n"
        "             THEN 'tv'\n"
        "           WHEN m.drm < 0.01 AND m.indicatifordre NOT IN ('20', '21') THEN 'live'\n"
        "           WHEN m.drm >= 0.01 AND m.indicatifordre NOT IN ('20', '21') THEN 'autres'\n"
        "           ELSE '?'\n"
        "         END AS kind\n"
        "  FROM dgmatched m\n"
        "),\n"
        "droitsgeneraux AS (\n"
        "  SELECT idoeu,\n"
        "         sum(dep) FILTER (WHERE kind = 'live') AS concertsbals,\n"
        "         sum(coalesce(dep, 0) + coalesce(drm, 0)) FILTER (WHERE kind = 'autres') AS diffusions,\n"
        "         sum(dep) FILTER (WHERE kind = 'salle') AS salles,\n"
        "         sum(coalesce(dep, 0) + coalesce(drm, 0)) FILTER (WHERE kind = 'tv') AS tv,\n"
        "         sum(coalesce(dep, 0) + coalesce(drm, 0)) FILTER (WHERE kind = '?') AS unknowntype\n"
        "  FROM predg\n"
        "  GROUP BY idoeu\n"
        ")\n"
        "SELECT o.idoeu, o.cocv, o.titrelong AS titre, dg.concertsbals, dg.diffusions, dg.salles, dg.tv,\n"
        "       ph.phonos, dg.unknowntype\n"
        "FROM oeuvresdugroupe g\n"
        "JOIN oeu o ON o.idoeu = g.idoeu\n"
        "LEFT JOIN droitsgeneraux dg ON dg.idoeu = o.idoeu\n"
        "LEFT JOIN droitsphonos ph ON ph.idoeu = o.idoeu\n"
        "ORDER BY titre, o.idoeu");
}

// The codes are tested with IN rather than joined, so a code recorded twice for the work does not
// double its lines. Grouping by title and code gives a film recorded under two titles two rows.
// The CASEs have no ELSE: a film without television lines gets a NULL there, which prints blank,
// not 0. A line with DEP 10 and DRM 5 adds 15 to tv but 10 to salles. The <> test also drops lines
// whose codefilm is NULL.
QString PrepareOeuFilmsFilmsSql()
{
    // The two sums are independent: a cinema heading on a television line
    // counts in both.
    return QStringLiteral(
        "SELECT d.titrefilm, d.codefilm,\n"
        "       sum(CASE WHEN d.felix_famille = 'TV' OR (d.indicatifordre IN ('20', '21') AND d.rubrique <> '0600')\n"
        "                THEN coalesce(d.montantdep, 0) + coalesce(d.montantdrm, 0) END) AS tv,\n"
        "       sum(CASE WHEN d.felix_famille = 'CINEMA' OR d.rubrique = '0600' THEN d.montantdep END) AS salles\n"
        "FROM repartdg d\n"
        "WHERE d.cocv IN (SELECT c.code FROM codesoeuvres c WHERE c.idoeu = :idoeu AND c.codetype = 'CoCv')\n"
        "  AND d.repartorigine BETWEEN :repart1 AND :repart2\n"
        "  AND d.codefilm <> '0000000000'\n"
        "GROUP BY d.titrefilm, d.codefilm\n"
        "ORDER BY d.titrefilm, d.codefilm");
}

// Object names are set on the boxes and labels because retranslate finds them by name; changing
// one here without changing it there leaves that widget without its text.
TFPrepareOeuFilms::TFPrepareOeuFilms(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(Form);
    // Closing the window destroys it together with its queries, so a caller must not use its
    // pointer after a close.
    setAttribute(Qt::WA_DeleteOnClose);

    auto *lgGroupe = new QGroupBox(this);
    lgGroupe->setObjectName(QStringLiteral("lgGroupe"));
    ESoc = new ui::LookupComboBox(lgGroupe);
    ESoc->setObjectName(QStringLiteral("ESoc"));
    auto *groupRow = new QHBoxLayout(lgGroupe);
    groupRow->addWidget(ESoc, 1);

    auto *lgReparts = new QGroupBox(this);
    lgReparts->setObjectName(QStringLiteral("lgReparts"));
    auto *liDe = new QLabel(lgReparts);
    liDe->setObjectName(QStringLiteral("liDe"));
    auto *liA = new QLabel(lgReparts);
    liA->setObjectName(QStringLiteral("liA"));
    RepDE = new QSpinBox(lgReparts);
    RepDE->setObjectName(QStringLiteral("RepDE"));
    RepA = new QSpinBox(lgReparts);
    RepA->setObjectName(QStringLiteral("RepA"));
    // The starting values span the whole range of the boxes. Nothing forces the first number to
    // stay below the second: with 500 to 100 the BETWEEN of the works statement matches no line,
    // and the works still print, with blank amounts.
    for (QSpinBox *spin : {RepDE, RepA})
        spin->setRange(0, 999);
    RepDE->setValue(0);
    RepA->setValue(999);
    auto *repartRow = new QHBoxLayout(lgReparts);
    repartRow->addWidget(liDe);
    repartRow->addWidget(RepDE);
    repartRow->addWidget(liA);
    repartRow->addWidget(RepA);

    CBDetail = new QCheckBox(this);
    CBDetail->setObjectName(QStringLiteral("CBDetail"));
    CBDetail->setChecked(true);
    BDemarrer = new QPushButton(this);
    BDemarrer->setObjectName(QStringLiteral("BDemarrer"));
    BDemarrer->setDefault(true);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(CBDetail);
    bottom->addStretch();
    bottom->addWidget(BDemarrer);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(lgGroupe);
    layout->addWidget(lgReparts);
    layout->addLayout(bottom);

    connect(BDemarrer, &QPushButton::clicked, this, [this] { BDemarrerClick(); });

    // Without a data module the queries are constructed on a null connection; the same fallback is
    // used in FormCreate.
    db::PgConnection *connection = core::DM ? core::DM->PgConnection1 : nullptr;
    q1 = std::make_unique<db::PgQuery>(connection);
    q1->setSql(PrepareOeuFilmsWorksSql());
    q2 = std::make_unique<db::PgQuery>(connection);
    q2->setSql(PrepareOeuFilmsFilmsSql());

    // The texts are set after all widgets exist, since retranslate uses CBDetail and BDemarrer
    // without a null test. The same method is then registered so that it can be run again later.
    FormCreate();
    retranslate();
    l10n::registerRetranslate(this, [this] { retranslate(); });
}

TFPrepareOeuFilms::~TFPrepareOeuFilms() = default;

void TFPrepareOeuFilms::FormCreate()
{
    qGroupes = std::make_unique<db::PgQuery>(core::DM ? core::DM->PgConnection1 : nullptr);
    qGroupes->setSql(QStringLiteral("SELECT idgroupe, nom FROM groupes ORDER BY nom"));
    qGroupes->open();
    // The model works on the raw pointer of qGroupes, so that query must not be replaced or freed
    // while the list is in use.
    m_groupsModel = std::make_unique<db::DatasetModel>(qGroupes.get());
    m_groupsModel->setEditable(false);
    ui::LookupList lookup = ui::LookupList::fromModel(m_groupsModel.get(), QStringLiteral("idgroupe"),
                                                      QStringLiteral("nom"));
    lookup.dropDownRows = 20;
    lookup.resizableDropDown = true;
    ESoc->setLookup(lookup);
    // The box follows the list's current row, the first group at the opening.
    qGroupes->first();
    // With no groups at all the box gets no value, a case RunQuery and BuildReport both allow for.
    if (!qGroupes->eof())
        ESoc->setValue(qGroupes->value(QStringLiteral("idgroupe")));
    // Connected after the first value is set, so that assignment does not trigger a search; the
    // query already stands on that row. Clearing the box leaves the query on its last row, which
    // is why the current row alone does not tell whether a group is chosen.
    connect(ESoc, &ui::LookupComboBox::valueChanged, this, [this](const QVariant &key) {
        if (!key.isNull())
            qGroupes->locate(QStringLiteral("idgroupe"), key);
    });
}

// The flag limits the centring to the first show, so a window that was moved, hidden and shown
// again stays where the user put it.
void TFPrepareOeuFilms::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_centred) {
        m_centred = true;
        core::CentreWindow(this);
    }
}

void TFPrepareOeuFilms::retranslate()
{
    setWindowTitle(ft(QStringLiteral("Self"), QStringLiteral("Caption"),
                      QStringLiteral("Oeuvres présentes dans des films")));
    if (auto *box = findChild<QGroupBox *>(QStringLiteral("lgGroupe")))
        box->setTitle(ft(QStringLiteral("lgGroupe"), QStringLiteral("Caption"), QStringLiteral("Groupe")));
    if (auto *box = findChild<QGroupBox *>(QStringLiteral("lgReparts")))
        box->setTitle(ft(QStringLiteral("lgReparts"), QStringLiteral("Caption"),
                         QStringLiteral("Répartitions prises en compte")));
    // The two range labels take their texts from the keys of the spin boxes, RepDE and RepA, not
    // from their own object names.
    if (auto *label = findChild<QLabel *>(QStringLiteral("liDe")))
        label->setText(ft(QStringLiteral("RepDE"), QStringLiteral("Caption"), QStringLiteral("De")));
    if (auto *label = findChild<QLabel *>(QStringLiteral("liA")))
        label->setText(ft(QStringLiteral("RepA"), QStringLiteral("Caption"), QStringLiteral("à")));
    CBDetail->setText(ft(QStringLiteral("CBDetail"), QStringLiteral("Caption"),
                         QStringLiteral("Voir le détail par film")));
    BDemarrer->setText(ft(QStringLiteral("BDemarrer"), QStringLiteral("Caption"), QStringLiteral("Démarrer")));
}

// Both queries are closed before their parameters change. Only q1 is opened here: q2 gets its
// range now, but its idoeu differs for each work and is supplied by FilmRows.
void TFPrepareOeuFilms::RunQuery()
{
    q1->close();
    q2->close();
    // With a NULL parameter the test idgroupe = :idgr is true for no row, so the report has no
    // works. The type is given explicitly because an empty QVariant carries none.
    const QVariant group = ESoc->value();
    // No group chosen selects no work, as an unknown group would.
    q1->bind(QStringLiteral("idgr"), group.isNull() ? QVariant() : QVariant(group.toInt()), db::pgtype::Int4);
    for (db::PgQuery *q : {q1.get(), q2.get()}) {
        q->bind(QStringLiteral("repart1"), RepDE->value());
        q->bind(QStringLiteral("repart2"), RepA->value());
    }
    q1->open();
}

// Relies on the range RunQuery has bound to q2; only the work's key is passed here. The field
// names must match the column aliases of the films statement.
std::shared_ptr<report::RowSource> TFPrepareOeuFilms::FilmRows(const QVariant &idoeu)
{
    static const QStringList fields{QStringLiteral("titrefilm"), QStringLiteral("codefilm"), QStringLiteral("tv"),
                                    QStringLiteral("salles")};
    return DetailRowsOf(*q2, QStringLiteral("idoeu"), idoeu, fields);
}

// Call it after RunQuery, because the master rows are read from q1. The film section keeps a
// callback that captures this window, so the report must not be laid out once the window is gone.
std::unique_ptr<report::Report> TFPrepareOeuFilms::BuildReport()
{
    using namespace kest::report;
    auto rep = std::make_unique<Report>();
    rep->name = QStringLiteral("Rep");
    rep->title = ft(QStringLiteral("Self"), QStringLiteral("Caption"), QStringLiteral("Oeuvres présentes dans des films"));
    rep->subject = rep->title;
    // The name stays empty when no group is chosen or the key is not found. The search uses the
    // box's value instead of trusting the query's current row, and moves the query to that row.
    QString groupName;
    if (!ESoc->value().isNull() && qGroupes->locate(QStringLiteral("idgroupe"), ESoc->value()))
        groupName = qGroupes->value(QStringLiteral("nom")).toString();
    rep->setVariable(QStringLiteral("GroupName"), groupName);
    // The numbers fill the text in order: 0 and 999 give "Répartition(s) 0 à 999". A translation
    // must keep both %d.
    rep->setVariable(QStringLiteral("MyReparts"),
                     Format(ft(QStringLiteral("mMyReparts"), QStringLiteral("Text"), QStringLiteral("Répartition(s) %d à %d")),
                            {RepDE->value(), RepA->value()}));

    // The name is copied into the returned function, which runs at layout time, long after this
    // call, and reads the field from the row then current.
    auto field = [](const char *name) {
        const QString f = QLatin1String(name);
        return [f](const RenderContext &c) { return c.value(f); };
    };
    // The column index counts from 0 at xAmount: column 2 starts at 105 + 2 * 28 = 161. Work and
    // film rows both use this helper, which keeps their amounts aligned.
    auto amountCell = [&](const QString &name, int column, double h, const char *f) {
        Cell a = BandCell(name, xAmount + column * wAmount, 0, wAmount, h);
        a.value = field(f);
        a.format = moneyText;
        a.blankWhenZero = true;
        a.alignment = Qt::AlignRight | Qt::AlignVCenter;
        return a;
    };

    ReportPage &page = rep->addPage();
    page.name = QStringLiteral("Page1");
    page.orientation = QPageLayout::Landscape;
    page.margins = QMarginsF(10, 10, 10, 10);
    // Read after the orientation and margins are set, as the frame, the rule and the right-aligned
    // cells are sized from it.
    const double width = page.printableWidth();

    page.title.name = QStringLiteral("ReportTitle1");
    page.title.kind = BandKind::ReportTitle;
    page.title.height = 20;
    Cell frame = BandCell(QStringLiteral("mFrame"), 0, 1, width, 17);
    frame.border = Border::all(0.3);
    frame.border.radius = 3;
    page.title.addCell(frame);
    Cell title = BandCell(QStringLiteral("mTitle"), 4, 1, 160, 17, QStringLiteral("Droits SACEM générés par les musiques originales"));
    title.font.setPointSize(14);
    title.font.setBold(true);
    page.title.addCell(title);
    // Starting at 165 with a width of width - 169, the cell ends 4 short of the right edge,
    // mirroring the title's inset of 4 on the left. The bracketed name must match the variable set
    // above.
    Cell group = BandCell(QStringLiteral("mGroupName"), 165, 3, width - 169, 6, QStringLiteral("[GroupName]"));
    group.font.setBold(true);
    group.alignment = Qt::AlignRight | Qt::AlignVCenter;
    page.title.addCell(group);
    Cell reparts = BandCell(QStringLiteral("mMyReparts"), 165, 10, width - 169, 6, QStringLiteral("[MyReparts]"));
    reparts.alignment = Qt::AlignRight | Qt::AlignVCenter;
    page.title.addCell(reparts);

    page.pageHeader.name = QStringLiteral("PageHeader1");
    page.pageHeader.kind = BandKind::PageHeader;
    page.pageHeader.height = 11;
    // Headings are 5 high and stand in two rows: y = 0 for the works and y = 5 for the films,
    // which share the code and title columns.
    auto heading = [&](const QString &name, double x, double y, double w, const QString &text, bool right) {
        Cell h = BandCell(name, x, y, w, 5, text);
        h.font.setBold(true);
        if (right)
            h.alignment = Qt::AlignRight | Qt::AlignVCenter;
        page.pageHeader.addCell(h);
    };
    heading(QStringLiteral("mHCode"), xCode, 0, xTitre - xCode, QStringLiteral("Code Oeuvre"), false);
    heading(QStringLiteral("mHTitre"), xTitre, 0, xAmount - xTitre, QStringLiteral("Titre Oeuvre"), false);
    // The bound 6 is the length of WorkAmounts and is repeated in the loop for the work rows;
    // adding a kind means changing both, and the room to the right of 273 has to be checked.
    for (int i = 0; i < 6; ++i)
        heading(QStringLiteral("mH") + QLatin1String(WorkAmounts[i].name), xAmount + i * wAmount, 0, wAmount,
                QString::fromUtf8(WorkAmounts[i].heading), true);
    heading(QStringLiteral("mHCodeFilm"), xCode, 5, xTitre - xCode, QStringLiteral("Code film"), false);
    heading(QStringLiteral("mHTitreFilm"), xTitre, 5, xAmount - xTitre, QStringLiteral("Titre film"), false);
    // Only the bottom edge is drawn, at 10 + 1 = 11, exactly the lower limit of the header band.
    Cell rule = BandCell(QStringLiteral("mHRule"), 0, 10, width, 1);
    rule.border = Border::bottomLine(0.3);
    page.pageHeader.addCell(rule);

    // One bold row per work, printed also when it has no film.
    DataSection works;
    works.name = QStringLiteral("MasterData1");
    works.rows = rowsOf(*q1);
    works.data.name = QStringLiteral("MasterData1");
    works.data.kind = BandKind::MasterData;
    works.data.height = 5.5;
    works.data.fill = QColor(0xF3, 0xF3, 0xF3);
    Cell cocv = BandCell(QStringLiteral("mCocv"), xCode, 0, xTitre - xCode, 5.5);
    cocv.value = field("cocv");
    Cell titre = BandCell(QStringLiteral("mTitre"), xTitre, 0, xAmount - xTitre, 5.5);
    titre.value = field("titre");
    works.data.addCell(cocv);
    works.data.addCell(titre);
    for (int i = 0; i < 6; ++i)
        works.data.addCell(amountCell(QStringLiteral("m") + QLatin1String(WorkAmounts[i].name), i, 5.5,
                                      WorkAmounts[i].field));
    // Done in one pass over the cells already added, so a cell added to the band after this loop
    // would not be bold.
    for (Cell &c : works.data.cells)
        c.font.setBold(true);

    // The films of each work under it, read for that work as it is laid out.
    DataSection films;
    films.name = QStringLiteral("DetailData1");
    films.enabled = CBDetail->isChecked();
    // This is why the works statement selects idoeu although no cell prints it: without it the
    // films could not be matched to their work.
    films.rowsFor = [this](const RenderContext &master) { return FilmRows(master.value(QStringLiteral("idoeu"))); };
    films.data.name = QStringLiteral("DetailData1");
    films.data.kind = BandKind::DetailData;
    films.data.height = 4.5;
    Cell codefilm = BandCell(QStringLiteral("mCodeFilm"), xCode, 0, xTitre - xCode, 4.5);
    codefilm.value = field("codefilm");
    films.data.addCell(codefilm);
    Cell titrefilm = BandCell(QStringLiteral("mTitreFilm"), xTitre, 0, xAmount - xTitre, 4.5);
    titrefilm.value = field("titrefilm");
    films.data.addCell(titrefilm);
    // Indexes 1 and 2 are the places of "Films Salles" and "TV" in WorkAmounts, at 133 and 161.
    // They are written out by hand, so reordering that table would put the film amounts under the
    // wrong headings.
    films.data.addCell(amountCell(QStringLiteral("mFilmSalles"), 1, 4.5, "salles"));
    films.data.addCell(amountCell(QStringLiteral("mFilmTv"), 2, 4.5, "tv"));
    // The sections are moved from the inside out: films must be complete before it goes into
    // works, and works before it goes into the page. Neither local may be used afterwards.
    works.details.push_back(std::move(films));
    page.sections.push_back(std::move(works));

    page.pageFooter.name = QStringLiteral("PageFooter1");
    page.pageFooter.kind = BandKind::PageFooter;
    page.pageFooter.height = 6;
    Cell pageNo = BandCell(QStringLiteral("mPage"), 0, 0, width, 6, QStringLiteral("Page [PAGE#] / [TOTALPAGES]"));
    pageNo.alignment = Qt::AlignRight | Qt::AlignVCenter;
    page.pageFooter.addCell(pageNo);

    // Comes last so that every band and cell is in place; one added later would not pass through
    // the translation.
    core::TranslateReport(*rep, Form);
    return rep;
}

// The two steps are handed over separately, and the second depends on the first: BuildReport needs
// the q1 that RunQuery has just opened.
void TFPrepareOeuFilms::BDemarrerClick()
{
    RunAndPreview(this, m_preview, [this] { RunQuery(); }, [this] { return BuildReport(); });
}

} // namespace kest::tools
