/*
 * Totals the rights paid in a period per work and pair of distributions, split between France and
 * abroad, and prints them with shares and totals. A click runs RunQuery, which binds the dates and
 * the chosen group and opens q1, then BuildReport, which describes a portrait report over those
 * rows. The SQL sums down to one row per work and pair; work and grand totals are added up by the
 * report, and the shares are worked out from the sums at each level. BuildReport also reads the
 * period and group from the controls, so it belongs directly after RunQuery.
 */
#include "tools/AnalyseSegmentation.h"
#include "tools/ReportWindow.h"

#include "core/DataModule.h"
#include "core/DelphiFormat.h"
#include "core/Utils.h"
#include "core/Wtool32.h"
#include "core/frameUtilPeriodSelector.h"
#include "l10n/LanguageManager.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/DbError.h"
#include "platform/db/PgQuery.h"
#include "platform/report/ReportEngine.h"
#include "platform/report/ReportPreview.h"
#include "platform/ui/LookupComboBox.h"

#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <functional>

namespace kest::tools {

namespace {

// Also the key handed to TranslateReport, so it has to stay equal to the literal in ft.
const QString Form = QStringLiteral("TFAnalyseSegmentation");
// Serves as the French text of the caption lookups and as the text of the title and footer cells.
const QString Title = QStringLiteral("Analyse des oeuvres par période et par provenance");

QString ft(const QString &component, const QString &property, const QString &french)
{
    return l10n::FormText(QStringLiteral("TFAnalyseSegmentation"), component, property, french);
}

// A null converts to 0 and prints as a zero amount, not as a blank.
QString amountText(const QVariant &v)
{
    return FormatFloat(QStringLiteral("## ### ##0.00"), v.toDouble());
}

// Expects a value that is a percentage already, such as 75 for three quarters; FranceShare has
// done the multiplication by 100.
QString shareText(const QVariant &v)
{
    return FormatFloat(QStringLiteral("##0.00 %"), v.toDouble());
}

// The columns: the pair, France and its share, abroad and its share, the total.
const double xPeriode = 0, xFr = 40, xFrPct = 72, xEt = 97, xEtPct = 129, xTotal = 154;
// Each column starts where the one before it ends: 40 + 32 = 72, + 25 = 97, + 32 = 129, + 25 =
// 154, and the total column ends at 190. Changing a width means shifting the positions to its
// right.
const double wAmount = 32, wPct = 25, wTotal = 36;

} // namespace

// France's part in percent: 30 and 10 give 75. A zero total, whether both are zero or they cancel
// out as 50 and -50 do, returns 0 and avoids the division.
double FranceShare(double france, double abroad)
{
    const double total = france + abroad;
    return total == 0 ? 0 : france * 100 / total;
}

// precalc puts each line's amount in one of two columns, and precalc2 sums these per work and
// pair: distributions 600 and 601 both fall in 600-601. The value -1 for idgr switches the group
// filter off; with a real group, lines without a work drop out, as NULL is in no list. The left
// join keeps the others, and PostgreSQL sorts their NULLs last. Sorting on idoeu after title and
// code keeps the rows of a work together even when two works share both.
QString AnalyseSegmentationSql()
{
    // A line of country 250 is French, of any other country foreign; a line
    // without a country counts in neither. The pair of a distribution n is
    // n-(n+1) for an even n, (n-1)-n for an odd one; a line without a number
    // has no pair. The rows come work by work (two works without a code stay
    // apart); the lines matched to no work come last.
    return QStringLiteral(
        "WITH precalc AS (\n"
        "  SELECT r.idoeu,\n"
        "         CASE WHEN r.sacem_numrepart % 2 = 0 THEN r.sacem_numrepart || '-' || (r.sacem_numrepart + 1)\n"
        "              ELSE (r.sacem_numrepart - 1) || '-' || r.sacem_numrepart END AS periode,\n"
        "         CASE WHEN r.sacem_paysorigine = 250 THEN r.amountpaid ELSE 0 END AS montantfr,\n"
        "         CASE WHEN r.sacem_paysorigine <> 250 THEN r.amountpaid ELSE 0 END AS montantet\n"
        "  FROM rights r\n"
        "  WHERE r.date_paid BETWEEN :datemin AND :datemax\n"
        "    AND (:idgr = -1 OR r.idoeu IN (SELECT g.idoeu FROM oegroupes g WHERE g.idgroupe = :idgr))\n"
        "),\n"
        "precalc2 AS (\n"
        "  SELECT idoeu, periode, sum(montantfr) AS montantfr, sum(montantet) AS montantet\n"
        "  FROM precalc\n"
        "  GROUP BY idoeu, periode\n"
        ")\n"
        "SELECT p.idoeu, o.cocv, o.titrelong, p.periode, p.montantfr, p.montantet\n"
        "FROM precalc2 p\n"
        "LEFT JOIN oeu o ON o.idoeu = p.idoeu\n"
        "ORDER BY o.titrelong, o.cocv, p.idoeu, p.periode::text");
}

// Builds the controls, prepares the query without running it, and sets the texts last, since
// retranslate uses the controls.
TFAnalyseSegmentation::TFAnalyseSegmentation(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(Form);
    setAttribute(Qt::WA_DeleteOnClose);

    frmUtilPeriodSelector1 = new TfrmUtilPeriodSelector(this);
    frmUtilPeriodSelector1->setObjectName(QStringLiteral("frmUtilPeriodSelector1"));
    // Not kept as a member: retranslate finds this label by its object name, so the two names have
    // to agree.
    auto *liGroupe = new QLabel(this);
    liGroupe->setObjectName(QStringLiteral("liGroupe"));
    EGroupe = new ui::LookupComboBox(this);
    EGroupe->setObjectName(QStringLiteral("EGroupe"));
    // The list of groups comes from the data module; without it the combo box is given no list and
    // the window still opens.
    if (core::DM && core::DM->dsListeGroupesOeuvres)
        EGroupe->setLookup(ui::LookupList::fromModel(core::DM->dsListeGroupesOeuvres, QStringLiteral("idgroupe"),
                                                     QStringLiteral("nom")));
    cxButton1 = new QPushButton(this);
    cxButton1->setObjectName(QStringLiteral("cxButton1"));
    cxButton1->setDefault(true);

    auto *groupRow = new QHBoxLayout;
    groupRow->addWidget(liGroupe);
    groupRow->addWidget(EGroupe, 1);
    auto *bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(cxButton1);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(frmUtilPeriodSelector1);
    layout->addLayout(groupRow);
    layout->addLayout(bottom);

    connect(cxButton1, &QPushButton::clicked, this, [this] { cxButton1Click(); });

    q1 = std::make_unique<db::PgQuery>(core::DM ? core::DM->PgConnection1 : nullptr);
    q1->setSql(AnalyseSegmentationSql());

    retranslate();
    l10n::registerRetranslate(this, [this] { retranslate(); });
}

// Defined where PgQuery is a complete type, as destroying a unique_ptr to it requires.
TFAnalyseSegmentation::~TFAnalyseSegmentation() = default;

// Show events recur when a window is hidden and shown again; the flag keeps the user's own
// placement after the first one.
void TFAnalyseSegmentation::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_centred) {
        m_centred = true;
        core::CentreWindow(this);
    }
}

void TFAnalyseSegmentation::retranslate()
{
    setWindowTitle(ft(QStringLiteral("Self"), QStringLiteral("Caption"), Title));
    if (auto *label = findChild<QLabel *>(QStringLiteral("liGroupe")))
        label->setText(ft(QStringLiteral("EGroupe"), QStringLiteral("Caption"), QStringLiteral("Groupe d'œuvres")));
    cxButton1->setText(ft(QStringLiteral("cxButton1"), QStringLiteral("Caption"), QStringLiteral("Calculer")));
}

// All three parameters are bound on each run, so no choice of an earlier run carries over. On
// success q1 stays open for BuildReport.
void TFAnalyseSegmentation::RunQuery()
{
    q1->close();
    const QVariant group = EGroupe->value();
    // No chosen group becomes -1, the value for which the statement takes all works.
    q1->bind(QStringLiteral("idgr"), group.isNull() ? -1 : group.toInt(), db::pgtype::Int4);
    // An empty date field is no bound on its side (the selector gives the
    // smallest or largest date for it), never its placeholder date.
    q1->bind(QStringLiteral("datemin"), toQDate(frmUtilPeriodSelector1->datemin()), db::pgtype::Date);
    // BETWEEN includes both dates. A line without a payment date fails the test even when both
    // fields are empty.
    q1->bind(QStringLiteral("datemax"), toQDate(frmUtilPeriodSelector1->datemax()), db::pgtype::Date);
    q1->open();
}

// Lays out one group per work, with a line per pair of distributions and a total, then a grand
// total. The caller owns the report, whose closures must not refer to locals of this function.
std::unique_ptr<report::Report> TFAnalyseSegmentation::BuildReport() const
{
    using namespace kest::report;
    auto rep = std::make_unique<Report>();
    rep->name = QStringLiteral("repX");
    rep->title = ft(QStringLiteral("Self"), QStringLiteral("Caption"), Title);
    rep->subject = rep->title;
    // The dates print as the fields show them, an empty field as nothing.
    rep->setVariable(QStringLiteral("datemin"), frmUtilPeriodSelector1->EDateMin->text().trimmed());
    rep->setVariable(QStringLiteral("datemax"), frmUtilPeriodSelector1->EDateMax->text().trimmed());
    // Taken from the control and not from the rows, so it matches the figures only while the
    // choice is the one RunQuery used.
    rep->setVariable(QStringLiteral("groupname"), EGroupe->value().isNull() ? QString() : EGroupe->displayText());

    // Takes the cell by value and returns the changed copy, so it can wrap a BandCell call
    // directly.
    auto right = [](Cell c) {
        c.alignment = Qt::AlignRight | Qt::AlignVCenter;
        return c;
    };

    ReportPage &page = rep->addPage();
    page.name = QStringLiteral("Page1");
    page.orientation = QPageLayout::Portrait;
    page.margins = QMarginsF(10, 10, 10, 10);
    const double width = page.printableWidth();

    page.title.name = QStringLiteral("ReportTitle1");
    page.title.kind = BandKind::ReportTitle;
    page.title.height = 16;
    Cell title = BandCell(QStringLiteral("mTitle"), 0, 0, 125, 13, Title);
    title.font.setPointSize(11);
    title.font.setBold(true);
    page.title.addCell(title);
    page.title.addCell(right(BandCell(QStringLiteral("mPeriode"), 125, 0, width - 125, 6,
                                  QStringLiteral("Période [datemin] à [datemax]"))));
    page.title.addCell(right(BandCell(QStringLiteral("mGroupe"), 125, 7, width - 125, 6,
                                  QStringLiteral("Groupe [groupname]"))));

    // Five figures per line, group and report: France, its share, abroad, its
    // share and the total, from the two sums.
    struct Figures {
        // How the two base amounts are obtained; the other three figures derive from them, so
        // lines and totals differ in these two functions alone.
        std::function<double(const RenderContext &)> france, abroad;
    };
    // Adds the five figures to a band at the given height. The prefix tells the cells of a line
    // (m), a work total (mF) and the grand total (mS) apart.
    auto addFigures = [&](Band &band, const QString &prefix, double y, double h, const Figures &f, bool bold) {
        auto add = [&](const char *name, double x, double w, std::function<QVariant(const RenderContext &)> value,
                       QString (*format)(const QVariant &)) {
            Cell c = right(BandCell(prefix + QLatin1String(name), x, y, w, h));
            c.value = std::move(value);
            c.format = format;
            c.font.setBold(bold);
            band.addCell(c);
        };
        // Copied so that the cells own their functions: f refers to a local of BuildReport, which
        // is gone when the report is rendered.
        auto fr = f.france, et = f.abroad;
        add("Fr", xFr, wAmount, [fr](const RenderContext &c) { return QVariant(fr(c)); }, amountText);
        // Computed from the amounts at this level and not averaged from the lines. Lines of 30 and
        // 10 (75 %) and of 0 and 60 (0 %) total 30 and 70, so the total line shows 30 %.
        add("FrPct", xFrPct, wPct, [fr, et](const RenderContext &c) { return QVariant(FranceShare(fr(c), et(c))); },
            shareText);
        add("Et", xEt, wAmount, [et](const RenderContext &c) { return QVariant(et(c)); }, amountText);
        add("EtPct", xEtPct, wPct,
            [fr, et](const RenderContext &c) { return QVariant(100 - FranceShare(fr(c), et(c))); }, shareText);
        add("Total", xTotal, wTotal, [fr, et](const RenderContext &c) { return QVariant(fr(c) + et(c)); },
            amountText);
    };
    const Figures lineFigures{[](const RenderContext &c) { return c.value(QStringLiteral("montantfr")).toDouble(); },
                              [](const RenderContext &c) { return c.value(QStringLiteral("montantet")).toDouble(); }};
    // Reads the running sums by name; fr and et have to match the aggregates declared on the
    // section below. The work footer and the summary share these functions, so the context decides
    // which sum they get.
    const Figures sumFigures{[](const RenderContext &c) { return c.sum(QStringLiteral("fr")); },
                             [](const RenderContext &c) { return c.sum(QStringLiteral("et")); }};

    DataSection rows;
    rows.name = QStringLiteral("MasterData1");
    rows.rows = rowsOf(*q1);
    // Uses the same functions as the line cells, so the totals add up exactly the amounts that the
    // lines print.
    rows.aggregates.push_back({QStringLiteral("fr"), lineFigures.france});
    rows.aggregates.push_back({QStringLiteral("et"), lineFigures.abroad});

    // A group per work, on the work itself: two works without a code keep
    // their own groups, and the lines of no work make the last one.
    Group work;
    work.name = QStringLiteral("GroupHeader1");
    work.key = [](const RenderContext &c) { return c.value(QStringLiteral("idoeu")); };
    work.header.name = QStringLiteral("GroupHeader1");
    work.header.kind = BandKind::GroupHeader;
    work.header.height = 13;
    // Added before the code and the title, which lie on the same strip, so that its fill goes
    // underneath them.
    Cell shade = BandCell(QStringLiteral("mShade"), 0, 1, width, 6);
    shade.fill = QColor(0xE9, 0xE9, 0xE9);
    work.header.addCell(shade);
    Cell cocv = BandCell(QStringLiteral("mCocv"), 1, 1, 30, 6);
    cocv.value = [](const RenderContext &c) { return c.value(QStringLiteral("cocv")); };
    cocv.font.setBold(true);
    work.header.addCell(cocv);
    Cell titre = BandCell(QStringLiteral("mTitrelong"), 32, 1, width - 33, 6);
    titre.value = [](const RenderContext &c) { return c.value(QStringLiteral("titrelong")); };
    titre.font.setBold(true);
    work.header.addCell(titre);
    for (const auto &[name, x, w, text] :
         {std::tuple{"mHPeriode", xPeriode, xFr - xPeriode, "Période"}, std::tuple{"mHFrance", xFr, wAmount, "France"},
          std::tuple{"mHEtranger", xEt, wAmount, "Hors france"}, std::tuple{"mHTotal", xTotal, wTotal, "Total"}}) {
        // The literals hold accented letters in UTF-8; read as Latin-1, the é of Période would
        // become two characters.
        Cell h = BandCell(QLatin1String(name), x, 8, w, 5, QString::fromUtf8(text));
        // Headings of amounts align right like the figures under them, while the first column
        // holds text and stays left.
        if (x > xPeriode)
            h.alignment = Qt::AlignRight | Qt::AlignVCenter;
        h.border = Border::bottomLine(0.2);
        work.header.addCell(h);
    }

    work.footer.name = QStringLiteral("GroupFooter1");
    work.footer.kind = BandKind::GroupFooter;
    work.footer.height = 8;
    Cell total = BandCell(QStringLiteral("mFTotal"), xPeriode, 1, xFr - xPeriode, 5, QStringLiteral("Total"));
    total.font.setBold(true);
    work.footer.addCell(total);
    addFigures(work.footer, QStringLiteral("mF"), 1, 5, sumFigures, true);
    // work is moved away here, so its header and footer have to be finished before this point.
    rows.groups.push_back(std::move(work));

    rows.data.name = QStringLiteral("MasterData1");
    rows.data.kind = BandKind::MasterData;
    rows.data.height = 5;
    Cell periode = BandCell(QStringLiteral("mPeriodeRow"), xPeriode, 0, xFr - xPeriode, 5);
    periode.value = [](const RenderContext &c) { return c.value(QStringLiteral("periode")); };
    rows.data.addCell(periode);
    // The line figures come straight from the current row, where the SQL has already summed the
    // payments of the pair.
    addFigures(rows.data, QStringLiteral("m"), 0, 5, lineFigures, false);
    // Moves the finished section into the page; later changes to rows would not reach the report.
    page.sections.push_back(std::move(rows));

    page.summary.name = QStringLiteral("ReportSummary1");
    page.summary.kind = BandKind::Summary;
    page.summary.height = 9;
    Cell grand = BandCell(QStringLiteral("mTotalGeneral"), xPeriode, 2, xFr - xPeriode, 6, QStringLiteral("Total général"));
    grand.font.setBold(true);
    grand.border = Border::topLine(0.3);
    page.summary.addCell(grand);
    // The same sums as in the work footers, here in the summary band for the whole report.
    addFigures(page.summary, QStringLiteral("mS"), 2, 6, sumFigures, true);

    page.pageFooter.name = QStringLiteral("PageFooter1");
    page.pageFooter.kind = BandKind::PageFooter;
    page.pageFooter.height = 6;
    page.pageFooter.addCell(BandCell(QStringLiteral("mFooterTitle"), 0, 0, 150, 6, Title));
    page.pageFooter.addCell(right(BandCell(QStringLiteral("mPage"), 150, 0, width - 150, 6, QStringLiteral("[PAGE#]"))));

    // Runs once all bands are filled, since a cell added later would keep its French text.
    core::TranslateReport(*rep, Form);
    return rep;
}

// Passes the query and the report as two steps in that order; building first would lay out the
// rows of an earlier run.
void TFAnalyseSegmentation::cxButton1Click()
{
    RunAndPreview(this, m_preview, [this] { RunQuery(); }, [this] { return BuildReport(); });
}

} // namespace kest::tools
