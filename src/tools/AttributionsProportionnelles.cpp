/*
 * Asks for a range of distributions, runs one query over it and previews the result as a report of
 * DEP, DRM and phono amounts per payee. The constructor gives q1 its SQL once, and each click on
 * BApercu rebinds the two bounds and reopens it. BuildReport then takes its rows from q1 and its
 * subtitle from the spin boxes, so the query must have been opened first. The field names dep, drm
 * and pho tie the SQL, the row cells and the totals together and must change in all three.
 */
#include "tools/AttributionsProportionnelles.h"

#include "core/DataModule.h"
#include "l10n/LanguageManager.h"
#include "platform/db/PgQuery.h"
#include "platform/report/ReportEngine.h"
#include "platform/report/ReportPreview.h"
#include "tools/DistributionReports.h"
#include "tools/ReportWindow.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace kest::tools {

namespace {

const QString Form = QStringLiteral("TFAttributionsProportionnelles");

QString ft(const QString &component, const QString &property, const QString &french)
{
    return l10n::FormText(Form, component, property, french);
}

// A missing amount is normal here: the SQL gives NULL when a payee has no line of that type of
// right.
double amountOf(const report::RenderContext &c, const char *field)
{
    return c.value(QLatin1String(field)).toDouble(); // NULL reads as 0
}

} // namespace

// A correlated subquery giving one value per row: holders B, A and A under one code read "A, B".
// PostgreSQL accepts ORDER BY beside DISTINCT in an aggregate only on the aggregated expression,
// so both must stay on a.nom.
QString HolderNamesOf(const QString &codeColumn)
{
    // Several holders may share one code: one name for the code, so that its
    // row is not repeated (and its amounts not counted again).
    return QStringLiteral("(SELECT string_agg(DISTINCT a.nom, ', ' ORDER BY a.nom) FROM codesad c "
                          "JOIN ad a ON a.idad = c.idad WHERE c.code = %1 AND c.codetype = 'CoAd')")
        .arg(codeColumn);
}

// The three FILTER sums turn lines of types 1, 2 and 3 into columns of a single row per work and
// payee; a type without lines gives NULL, not 0. BETWEEN includes both bounds, and a first
// distribution above the last gives no rows. Payees without a known name come last, since
// PostgreSQL sorts NULL after the names, and the account code settles ties.
QString AttributionsProportionnellesSql()
{
    // A work listed twice with the code still counts each line once.
    return QStringLiteral(
               "WITH droits AS (\n"
               "  SELECT r.idoeu, r.sacem_adapayer,\n"
               "         sum(r.amountpaid) FILTER (WHERE r.idtypeofright = 1) AS dep,\n"
               "         sum(r.amountpaid) FILTER (WHERE r.idtypeofright = 2) AS drm,\n"
               "         sum(r.amountpaid) FILTER (WHERE r.idtypeofright = 3) AS pho\n"
               "  FROM rights r\n"
               "  WHERE EXISTS (SELECT 1 FROM codesoeuvres co WHERE co.idoeu = r.idoeu AND co.codetype = 'CoCv'\n"
               "                AND co.code = '0000000000')\n"
               "    AND r.sacem_numrepart BETWEEN :repmin AND :repmax\n"
               "  GROUP BY r.idoeu, r.sacem_adapayer\n"
               ")\n"
               "SELECT d.sacem_adapayer, %1 AS nom, d.dep, d.drm, d.pho\n"
               "FROM droits d\n"
               "ORDER BY nom, d.sacem_adapayer")
        .arg(HolderNamesOf(QStringLiteral("d.sacem_adapayer")));
}

TFAttributionsProportionnelles::TFAttributionsProportionnelles(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(Form);
    // The window must be created with new, and a pointer kept to it dangles once it has closed.
    setAttribute(Qt::WA_DeleteOnClose);

    // Both spin boxes must exist from here on: the click and BuildReport use them without a null
    // check.
    QFormLayout *form = AddRangeSpins(this, cxserepdu, cxserepau);

    BApercu = new QPushButton(this);
    BApercu->setObjectName(QStringLiteral("BApercu"));
    BApercu->setDefault(true);
    BAnnuler = new QPushButton(this);
    BAnnuler->setObjectName(QStringLiteral("BAnnuler"));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BApercu);
    buttons->addWidget(BAnnuler);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);

    connect(BApercu, &QPushButton::clicked, this, [this] { BApercuClick(); });
    connect(BAnnuler, &QPushButton::clicked, this, [this] { BAnnulerClick(); });
    // A plain QWidget, unlike a QDialog, does not close on Escape by itself.
    CloseOnEscape(this, [this] { BAnnulerClick(); });

    // Without a data module the window can still be built, with a query that has no connection.
    q1 = std::make_unique<db::PgQuery>(core::DM ? core::DM->PgConnection1 : nullptr);
    q1->setSql(AttributionsProportionnellesSql());
    retranslate();
    l10n::registerRetranslate(this, [this] { retranslate(); });
}

TFAttributionsProportionnelles::~TFAttributionsProportionnelles() = default;

void TFAttributionsProportionnelles::retranslate()
{
    setWindowTitle(ft(QStringLiteral("Self"), QStringLiteral("Caption"), QStringLiteral("Attributions proportionnelles")));
    RetranslateRange(this, Form, QStringLiteral("De la repartition"), QStringLiteral("à la repartition"));
    BApercu->setText(ft(QStringLiteral("BApercu"), QStringLiteral("Caption"), QStringLiteral("Aperçu")));
    BAnnuler->setText(ft(QStringLiteral("BAnnuler"), QStringLiteral("Caption"), QStringLiteral("Annuler")));
}

void TFAttributionsProportionnelles::BAnnulerClick()
{
    close();
}

void TFAttributionsProportionnelles::BApercuClick()
{
    // The first step fills q1 and the second builds the report from it, so their order matters.
    // Closing q1 before binding drops the rows of the previous click, and the range is read from
    // the spin boxes at each click.
    RunAndPreview(
        this, m_preview,
        [this] {
            q1->close();
            q1->bind(QStringLiteral("repmin"), cxserepdu->value());
            q1->bind(QStringLiteral("repmax"), cxserepau->value());
            q1->open();
        },
        [this] { return BuildReport(); });
}

std::unique_ptr<report::Report> TFAttributionsProportionnelles::BuildReport() const
{
    using namespace kest::report;
    auto out = std::make_unique<Report>();
    out->name = QStringLiteral("rep");
    out->title = ft(QStringLiteral("mTitre"), QStringLiteral("Memo.UTF8W"), QStringLiteral("DETAIL DES ATTRIBUTIONS PROPORTIONNELLES"));
    out->subject = out->title;
    // These two variables fill the [rdu] and [rau] marks of the subtitle box below; renaming one
    // means changing its mark too.
    out->setVariable(QStringLiteral("rdu"), cxserepdu->value());
    out->setVariable(QStringLiteral("rau"), cxserepau->value());
    SetPrintDate(*out);

    ReportPage &page = AddA4Page(*out, QPageLayout::Portrait);
    const double width = page.printableWidth(); // 190 mm

    page.title.name = QStringLiteral("ReportTitle1");
    page.title.kind = BandKind::ReportTitle;
    page.title.height = 18;
    Cell title = TextBox(QStringLiteral("mTitre"), 0, 0, width, 9, QStringLiteral("DETAIL DES ATTRIBUTIONS PROPORTIONNELLES"),
                         Qt::AlignCenter, true);
    title.font.setPointSize(14);
    page.title.addCell(title);
    page.title.addCell(TextBox(QStringLiteral("mRepartitions"), 0, 10, width, 6, QStringLiteral("Répartitions [rdu] à [rau]"),
                               Qt::AlignCenter, true));

    // Name, code, DEP, DRM, phono, total.
    const double x[] = {0, 72, 94, 118, 142, 166};
    // Positions and widths are in millimetres. The last column takes what remains, 190 - 166 = 24,
    // so that it ends at the right margin; the others leave a gap of 1 or 2 before the next, as
    // with 94 + 23 = 117 against 118.
    const double w[] = {70, 21, 23, 23, 23, width - 166};
    const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
    page.pageHeader.name = QStringLiteral("PageHeader1");
    page.pageHeader.kind = BandKind::PageHeader;
    page.pageHeader.height = 7;
    // The first heading covers the name and code columns and the gap between them: 70 + 21 + 2 =
    // 93, just short of the DEP column at 94.
    AddHeadings(page.pageHeader, 0, 6,
                {{"mHEditeur", x[0], w[0] + w[1] + 2, "Editeur"},
                 {"mHDep", x[2], w[2], "DEP", right},
                 {"mHDrm", x[3], w[3], "DRM", right},
                 {"mHPho", x[4], w[4], "PHONO", right},
                 {"mHTotal", x[5], w[5], "TOTAL", right}});

    // The cell functions below run after this method has returned, so they capture this array by
    // value; the pointers in it stay valid because they lead to string literals.
    const char *const amounts[] = {"dep", "drm", "pho"};
    DataSection list;
    list.name = QStringLiteral("MasterData1");
    list.rows = rowsOf(*q1);
    list.shading = Shading{QColor(0xE6, 0xE6, 0xE6), true, true};
    list.data.name = QStringLiteral("MasterData1");
    list.data.kind = BandKind::MasterData;
    list.data.height = 5;
    list.data.addCell(FieldBox(QStringLiteral("mNom"), x[0], 0, w[0], 5, QStringLiteral("nom")));
    list.data.addCell(FieldBox(QStringLiteral("mCode"), x[1], 0, w[1], 5, QStringLiteral("sacem_adapayer")));
    // Index i picks both the field and its column, two places further on: i = 0 is dep at x[2] =
    // 94. The aggregate is registered under the field name, which is the name the summary asks
    // for.
    for (int i = 0; i < 3; ++i) {
        const QString field = QLatin1String(amounts[i]);
        list.data.addCell(FieldBox(QStringLiteral("m") + field, x[2 + i], 0, w[2 + i], 5, field, EuroAmount, right));
        list.aggregates.push_back({field, [i, amounts](const RenderContext &c) { return amountOf(c, amounts[i]); }});
    }
    // The row total is added up here instead of in SQL, where one NULL would make the whole sum
    // NULL: dep 10, drm NULL and pho 5 give 15.
    Cell total = BandCell(QStringLiteral("mTotal"), x[5], 0, w[5], 5);
    total.value = [](const RenderContext &c) {
        return QVariant(amountOf(c, "dep") + amountOf(c, "drm") + amountOf(c, "pho"));
    };
    total.format = EuroAmount;
    total.alignment = right;
    list.data.addCell(total);
    // The section is moved into the page, so nothing may be added to list after this line.
    page.sections.push_back(std::move(list));

    page.summary.name = QStringLiteral("ReportSummary1");
    page.summary.kind = BandKind::Summary;
    page.summary.height = 8;
    page.summary.addCell(TextBox(QStringLiteral("mTotaux"), x[0], 1, w[0], 6, QStringLiteral("TOTAUX"),
                                 Qt::AlignLeft | Qt::AlignVCenter, true));
    // Turns 0 to 2 total the three amount columns and turn 3 fills the TOTAL column at x[5].
    for (int i = 0; i < 4; ++i) {
        Cell sum = BandCell(QStringLiteral("mSum%1").arg(i), x[2 + i], 1, w[2 + i], 6);
        sum.value = [i, amounts](const RenderContext &c) {
            if (i < 3)
                return QVariant(c.sum(QLatin1String(amounts[i])));
            // No aggregate exists for the row total, so the grand total adds the three column
            // sums; amounts has no fourth entry to read either.
            return QVariant(c.sum(QStringLiteral("dep")) + c.sum(QStringLiteral("drm")) + c.sum(QStringLiteral("pho")));
        };
        sum.format = EuroAmount;
        sum.alignment = right;
        sum.font.setBold(true);
        sum.border = Border::topLine();
        page.summary.addCell(sum);
    }

    SetPageFooter(page, QStringLiteral("Imprimé le [Date]"), QStringLiteral("Page [Page#] sur [TotalPages]"));
    // Comes after all the bands are filled, so that the cells are there to be translated.
    core::TranslateReport(*out, Form);
    return out;
}

} // namespace kest::tools
