/*
 * Asks for a range of distribution numbers and previews, per rights holder of origin, the sums
 * paid within it as two lists: phono, then general rights. The constructor lays out the controls
 * and gives each query its SQL without opening it. A click on the preview button binds the range
 * to both queries, opens them and hands over to BuildReport, which reads their rows and so needs
 * them open. The footers are added up here from the rows that also make the lines, so no further
 * SQL runs for the totals.
 */
#include "tools/ImprimeRembAvance.h"

#include "core/DataModule.h"
#include "l10n/LanguageManager.h"
#include "platform/db/PgQuery.h"
#include "platform/report/ReportEngine.h"
#include "platform/report/ReportPreview.h"
#include "tools/DistributionReports.h"
#include "tools/ReportWindow.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace kest::tools {

namespace {

const QString Form = QStringLiteral("TFImprimeRembAvance");

// Binds the form name, so that callers give just the component, the property and the French text.
QString ft(const QString &component, const QString &property, const QString &french)
{
    return l10n::FormText(Form, component, property, french);
}

// Shared by both statements, so that the two lists cover the same range and leave out the same
// holder. The WHERE clause is left open at its end: a caller may continue with AND, as the phono
// statement does, or go straight to GROUP BY. BETWEEN includes both ends, so 623 to 624 takes 623
// and 624, while a start above the end matches no row.
const char *const LinesOfRange = "FROM rights\n"
                                 "WHERE sacem_adorigine <> '000000000' AND sacem_numrepart BETWEEN :RepDeb AND :RepFin\n";

double sumOf(const db::PgQuery &q, const char *field)
{
    const int column = q.fieldIndex(QLatin1String(field));
    double total = 0;
    for (int r = 0; r < q.recordCount(); ++r)
        total += q.valueAt(r, column).toDouble();
    return total;
}

} // namespace

QString RembAvancePhonoSql()
{
    // Code and name are both grouping keys: a code that occurs with two spellings of the name
    // gives two lines in the list.
    return QStringLiteral("SELECT sacem_adorigine, sacem_nomadorigine, sum(amountpaid) AS totphono\n") +
           QLatin1String(LinesOfRange) +
           QStringLiteral("  AND typeofrights_text = 'PHONO'\n"
                          "GROUP BY sacem_adorigine, sacem_nomadorigine\n"
                          "ORDER BY sacem_adorigine, sacem_nomadorigine");
}

QString RembAvanceGenerauxSql()
{
    // FILTER takes both sums from one pass over the same group. A holder with 100 of DEP and no
    // DRM gives totdep 100 and totdrm NULL. The kind of right is not tested in WHERE, so a holder
    // with phono lines alone still gets a row, with both sums NULL.
    return QStringLiteral("SELECT sacem_adorigine, sacem_nomadorigine,\n"
                          "       sum(amountpaid) FILTER (WHERE typeofrights_text = 'DEP') AS totdep,\n"
                          "       sum(amountpaid) FILTER (WHERE typeofrights_text = 'DRM') AS totdrm\n") +
           QLatin1String(LinesOfRange) +
           QStringLiteral("GROUP BY sacem_adorigine, sacem_nomadorigine\n"
                          "ORDER BY sacem_adorigine, sacem_nomadorigine");
}

TFImprimeRembAvance::TFImprimeRembAvance(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(Form);
    setAttribute(Qt::WA_DeleteOnClose);

    SpinRepDeb = new QSpinBox(this);
    SpinRepDeb->setObjectName(QStringLiteral("SpinRepDeb"));
    SpinRepFin = new QSpinBox(this);
    SpinRepFin->setObjectName(QStringLiteral("SpinRepFin"));
    // The range has to come before the values: a QSpinBox starts out with 0 to 99 and would cut
    // 623 down to 99.
    for (QSpinBox *s : {SpinRepDeb, SpinRepFin})
        s->setRange(0, 999);
    SpinRepDeb->setValue(623);
    SpinRepFin->setValue(624);
    // The two labels are not kept as members. retranslate finds them by object name, so a name
    // changed here must be changed there too, or the label stays blank.
    auto *label2 = new QLabel(this);
    label2->setObjectName(QStringLiteral("Label2"));
    auto *label3 = new QLabel(this);
    label3->setObjectName(QStringLiteral("Label3"));
    auto *range = new QHBoxLayout;
    range->addWidget(label2);
    range->addWidget(SpinRepDeb);
    range->addWidget(label3);
    range->addWidget(SpinRepFin);
    range->addStretch();

    auto *panel1 = new QFrame(this);
    panel1->setObjectName(QStringLiteral("Panel1"));
    BAnnuler = new QPushButton(panel1);
    BAnnuler->setObjectName(QStringLiteral("BAnnuler"));
    BApercu = new QPushButton(panel1);
    BApercu->setObjectName(QStringLiteral("BApercu"));
    auto *buttons = new QHBoxLayout(panel1);
    buttons->addStretch();
    buttons->addWidget(BApercu);
    buttons->addWidget(BAnnuler);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(range);
    layout->addStretch();
    layout->addWidget(panel1);

    connect(BApercu, &QPushButton::clicked, this, [this] { BApercuClick(); });
    connect(BAnnuler, &QPushButton::clicked, this, [this] { BAnnulerClick(); });
    CloseOnEscape(this, [this] { BAnnulerClick(); });

    // Without a data module both queries are given a null connection. Their SQL is set once here;
    // from one preview to the next just the bound range changes.
    db::PgConnection *cn = core::DM ? core::DM->PgConnection1 : nullptr;
    Q1 = std::make_unique<db::PgQuery>(cn);
    Q1->setSql(RembAvancePhonoSql());
    Q2 = std::make_unique<db::PgQuery>(cn);
    Q2->setSql(RembAvanceGenerauxSql());
    // Needs the buttons to exist already, as it writes to BApercu and BAnnuler without testing
    // them. The same function is then registered, so that first captions and later ones come from
    // one place.
    retranslate();
    l10n::registerRetranslate(this, [this] { retranslate(); });
}

// Defined here because the header just forward-declares PgQuery, and unique_ptr needs the complete
// type to delete it.
TFImprimeRembAvance::~TFImprimeRembAvance() = default;

void TFImprimeRembAvance::retranslate()
{
    setWindowTitle(ft(QStringLiteral("Self"), QStringLiteral("Caption"), QStringLiteral("Liste des remboursements d'avance")));
    if (auto *l = findChild<QLabel *>(QStringLiteral("Label2")))
        l->setText(ft(QStringLiteral("Label2"), QStringLiteral("Caption"), QStringLiteral("Répartitions")));
    if (auto *l = findChild<QLabel *>(QStringLiteral("Label3")))
        l->setText(ft(QStringLiteral("Label3"), QStringLiteral("Caption"), QStringLiteral("à")));
    BApercu->setText(ft(QStringLiteral("BApercu"), QStringLiteral("Caption"), QStringLiteral("&Aperçu")));
    BAnnuler->setText(ft(QStringLiteral("BAnnuler"), QStringLiteral("Caption"), QStringLiteral("Annuler")));
}

// Reached from the button and from Escape. As WA_DeleteOnClose is set, closing also frees the
// window, so nothing may rely on it afterwards.
void TFImprimeRembAvance::BAnnulerClick()
{
    close();
}

void TFImprimeRembAvance::BApercuClick()
{
    // A report after a failed query would print totals of zero: the error
    // shows instead, and the queries are closed either way.
    RunAndPreview(
        this, m_preview,
        [this] {
            // Both statements use the same two parameters. Each query is closed before binding, so
            // that a further click runs it again with the range now shown.
            for (db::PgQuery *q : {Q1.get(), Q2.get()}) {
                q->close();
                q->bind(QStringLiteral("RepDeb"), SpinRepDeb->value());
                q->bind(QStringLiteral("RepFin"), SpinRepFin->value());
            }
            Q1->open();
            Q2->open();
        },
        [this] { return BuildReport(); });
    Q1->close();
    Q2->close();
}

// Lays out one portrait page with a heading and two sections, both made by the local function
// list. Q1 feeds the first and Q2 the second.
std::unique_ptr<report::Report> TFImprimeRembAvance::BuildReport() const
{
    using namespace kest::report;
    auto out = std::make_unique<Report>();
    out->name = QStringLiteral("rep");
    out->title = ft(QStringLiteral("mTitre"), QStringLiteral("Memo.UTF8W"), QStringLiteral("Liste des remboursements d'avances"));
    out->subject = out->title;
    SetPrintDate(*out);

    ReportPage &page = AddA4Page(*out, QPageLayout::Portrait);
    const double width = page.printableWidth(); // 190 mm
    const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;

    page.pageHeader.name = QStringLiteral("PageHeader1");
    page.pageHeader.kind = BandKind::PageHeader;
    page.pageHeader.height = 14;
    Cell heading = TextBox(QStringLiteral("mTitre"), 0, 0, width, 10, QStringLiteral("Liste des remboursements d'avances"),
                           Qt::AlignCenter, true);
    heading.font.setPointSize(16);
    page.pageHeader.addCell(heading);

    // Each list is the detail of a single line holding its title and headings,
    // so that both, and the list's total, print even when the list is empty.
    // Code, name, then the amounts.
    const double x[] = {0, 25, 100, 130, 160};
    // Widths in millimetres, each 1 less than the step to the next column so that neighbours keep
    // a gap: 25 - 0 - 1 = 24, 100 - 25 - 1 = 74. The last column takes what is left of the page,
    // 190 - 160 = 30.
    const double w[] = {24, 74, 29, 29, width - 160};
    // Adds one list to the page. amounts and totals must have the same length and order, since
    // both are placed from the same first column. name prefixes the names of bands and cells,
    // which keeps those of the two lists apart.
    auto list = [&](const char *name, const char *title, std::shared_ptr<RowSource> rows,
                    std::initializer_list<Heading> headings, std::vector<std::pair<QString, ValueFunction>> amounts,
                    std::vector<double> totals) {
        DataSection master;
        master.name = QLatin1String(name);
        auto one = std::make_shared<ValueRows>();
        one->append({});
        master.rows = one;
        master.data.name = QLatin1String(name) + QStringLiteral("Titre");
        master.data.kind = BandKind::MasterData;
        master.data.height = 16;
        Cell band = TextBox(QLatin1String(name) + QStringLiteral("Bande"), 0, 1, width, 7, QString::fromUtf8(title),
                            Qt::AlignCenter, true);
        band.fill = QColor(0xE5, 0xE5, 0xE5);
        master.data.addCell(band);
        AddHeadings(master.data, 9, 6, headings);

        DataSection detail;
        detail.name = QLatin1String(name) + QStringLiteral("Lignes");
        // The master has a single row, so the context is ignored. The shared pointer is captured
        // by value because the parameter itself is gone once list returns.
        detail.rowsFor = [rows](const RenderContext &) { return rows; };
        detail.data.name = detail.name;
        detail.data.kind = BandKind::DetailData;
        detail.data.height = 5;
        detail.data.addCell(FieldBox(detail.name + QStringLiteral("Code"), x[0], 0, w[0], 5,
                                     QStringLiteral("sacem_adorigine")));
        detail.data.addCell(FieldBox(detail.name + QStringLiteral("Nom"), x[1], 0, w[1], 5,
                                     QStringLiteral("sacem_nomadorigine")));
        // Pushes the amounts to the right-hand columns: one amount gives 4, hence x = 160; three
        // give 2, hence x = 100, 130 and 160. A fourth would land on the name column.
        const int first = 5 - int(amounts.size());
        for (size_t i = 0; i < amounts.size(); ++i) {
            Cell c = BandCell(detail.name + amounts[i].first, x[first + i], 0, w[first + i], 5);
            c.value = amounts[i].second;
            c.format = EuroAmount;
            c.alignment = right;
            detail.data.addCell(c);
        }
        master.details.push_back(std::move(detail));

        master.footer.name = QLatin1String(name) + QStringLiteral("Total");
        master.footer.kind = BandKind::ColumnFooter;
        master.footer.height = 10;
        master.footer.addCell(TextBox(master.footer.name + QStringLiteral("Label"), x[1], 1, w[1], 6,
                                      QStringLiteral("Total:"), right, true));
        // The totals arrive as finished sums and are written as fixed text, so they do not depend
        // on which detail rows have been rendered.
        for (size_t i = 0; i < totals.size(); ++i) {
            Cell c = TextBox(master.footer.name + QString::number(i), x[first + i], 1, w[first + i], 6,
                             EuroAmount(totals[i]), right, true);
            c.border = Border::topLine();
            master.footer.addCell(c);
        }
        page.sections.push_back(std::move(master));
    };

    // The returned function keeps the bare pointer, not a copy of the text, so name must outlive
    // the report; string literals do.
    auto field = [](const char *name) {
        return ValueFunction([name](const RenderContext &c) { return c.value(QLatin1String(name)); });
    };
    const double totphono = sumOf(*Q1, "totphono");
    list("Phono", "Remboursements droits phono", rowsOf(*Q1),
         {{"mHPhonoAd", x[0], w[0] + w[1], "Ayant droit d'origine"}, {"mHPhono", x[4], w[4], "Phono", right}},
         {{QStringLiteral("Totphono"), field("totphono")}}, {totphono});

    const double totdep = sumOf(*Q2, "totdep");
    const double totdrm = sumOf(*Q2, "totdrm");
    list("Generaux", "Remboursements droits généraux", rowsOf(*Q2),
         {{"mHGenerauxAd", x[0], w[0] + w[1], "Ayant droit d'origine"},
          {"mHDep", x[2], w[2], "DEP", right},
          {"mHDrm", x[3], w[3], "DRM", right},
          {"mHTotal", x[4], w[4], "Total", right}},
         {{QStringLiteral("Totdep"), field("totdep")},
          {QStringLiteral("Totdrm"), field("totdrm")},
          {QStringLiteral("Total"),
           [](const RenderContext &c) {
               // A NULL sum counts as 0 here: 100 of DEP and no DRM shows a total of 100. The
               // footer's third total is made the same way, from totdep + totdrm.
               return QVariant(c.value(QStringLiteral("totdep")).toDouble() + c.value(QStringLiteral("totdrm")).toDouble());
           }}},
         {totdep, totdrm, totdep + totdrm});

    // Comes last because it works on the report as it stands: a cell added after this call would
    // keep its French text.
    core::TranslateReport(*out, Form);
    return out;
}

} // namespace kest::tools
