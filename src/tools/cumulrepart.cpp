/*
 * Shows a small window where the user picks a range of distribution numbers and one of two account
 * columns, then previews a report of DEP, DRM and phono amounts per distribution and account. The
 * constructor builds the controls and prepares one query whose text stays fixed except for its
 * macro. A click fills in the macro and the range, opens the query and hands its rows to the
 * report builder. The SQL aliases, the amount names and the report fields must agree, since they
 * are matched by plain strings.
 */
#include "tools/cumulrepart.h"

#include "core/DataModule.h"
#include "l10n/LanguageManager.h"
#include "platform/db/PgQuery.h"
#include "platform/report/ReportEngine.h"
#include "platform/report/ReportPreview.h"
#include "tools/AttributionsProportionnelles.h"
#include "tools/DistributionReports.h"
#include "tools/ReportWindow.h"

#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace kest::tools {

namespace {

// Serves as the window's object name and as the key under which both window and report texts are
// translated, so changing it detaches the existing translations.
const QString Form = QStringLiteral("TFcumulrepart");

QString ft(const QString &component, const QString &property, const QString &french)
{
    return l10n::FormText(Form, component, property, french);
}

// These are the aliases of the SQL and also the field names of the report. Their order is the
// column order: entry i prints in column 3 + i, and the last one must stay the total, which the
// group footer sets in bold.
const char *const Amounts[] = {"dep", "drm", "pho", "tot"};

} // namespace

// Gives one row per distribution and account. A sum without matching rows is NULL in SQL, hence
// the COALESCE to 0. The total counts just the three listed types, so an account holding only
// other types still appears, with zeros. With DEP 10, DRM 5 and another type 3, the total is 15.
// The ORDER BY keeps the rows of a distribution together, which the report's grouping relies on.
QString CumulRepartSql()
{
    return QStringLiteral(
               "WITH r1 AS (\n"
               "  SELECT sacem_numrepart AS numrepart, &adcode AS adcode,\n"
               "         COALESCE(sum(amountpaid) FILTER (WHERE typeofrights_text = 'DEP'), 0) AS dep,\n"
               "         COALESCE(sum(amountpaid) FILTER (WHERE typeofrights_text = 'DRM'), 0) AS drm,\n"
               "         COALESCE(sum(amountpaid) FILTER (WHERE typeofrights_text = 'PHONO'), 0) AS pho,\n"
               "         COALESCE(sum(amountpaid) FILTER (WHERE typeofrights_text IN ('DEP', 'DRM', 'PHONO')), 0) AS tot\n"
               "  FROM rights\n"
               "  WHERE sacem_numrepart BETWEEN :repmin AND :repmax\n"
               "  GROUP BY sacem_numrepart, &adcode\n"
               ")\n"
               "SELECT r1.*, %1 AS nom\n"
               "FROM r1\n"
               "ORDER BY numrepart, adcode")
        .arg(HolderNamesOf(QStringLiteral("r1.adcode")));
}

TFcumulrepart::TFcumulrepart(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(Form);
    // Closing the window deletes it, so it must be created with new and pointers to it must not be
    // used after the close.
    setAttribute(Qt::WA_DeleteOnClose);

    QFormLayout *form = AddRangeSpins(this, cxserepdu, cxserepau);
    auto *separator = new QFrame(this);
    separator->setFrameShape(QFrame::HLine);

    rbADAPayer = new QRadioButton(this);
    rbADAPayer->setObjectName(QStringLiteral("rbADAPayer"));
    rbADAPayer->setChecked(true);
    rbADOrigine = new QRadioButton(this);
    rbADOrigine->setObjectName(QStringLiteral("rbADOrigine"));
    cxButton1 = new QPushButton(this);
    cxButton1->setObjectName(QStringLiteral("cxButton1"));
    cxButton1->setDefault(true);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(separator);
    layout->addWidget(rbADAPayer);
    layout->addWidget(rbADOrigine);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cxButton1);
    layout->addLayout(buttons);

    connect(cxButton1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });

    // Without a data module the query is created with no connection, so the window can still be
    // built.
    qCumul = std::make_unique<db::PgQuery>(core::DM ? core::DM->PgConnection1 : nullptr);
    qCumul->setSql(CumulRepartSql());
    // Sets the texts once now that the controls exist; the registration below repeats it through
    // the same method.
    retranslate();
    l10n::registerRetranslate(this, [this] { retranslate(); });
}

TFcumulrepart::~TFcumulrepart() = default;

void TFcumulrepart::retranslate()
{
    setWindowTitle(ft(QStringLiteral("Self"), QStringLiteral("Caption"), QStringLiteral("Cumuls des repartitions")));
    RetranslateRange(this, Form, QStringLiteral("De la repartition:"), QStringLiteral("A la repartition:"));
    rbADAPayer->setText(ft(QStringLiteral("rbADAPayer"), QStringLiteral("Caption"), QStringLiteral("Sur AD à payer")));
    rbADOrigine->setText(ft(QStringLiteral("rbADOrigine"), QStringLiteral("Caption"), QStringLiteral("Sur AD d'origine")));
    cxButton1->setText(ft(QStringLiteral("cxButton1"), QStringLiteral("Caption"), QStringLiteral("Visualiser")));
}

// Takes the choice of account once, so that the column queried and the label printed in the title
// belong together even though they are used in separate callbacks.
void TFcumulrepart::BitBtn1Click()
{
    // The macro receives one of two fixed column names, nothing typed.
    const bool paid = rbADAPayer->isChecked();
    const QString adcode = paid ? l10n::LangText(QStringLiteral("@cumulrepart.Str_HolderToPay"), QStringLiteral("AD à payer"))
                                : l10n::LangText(QStringLiteral("@cumulrepart.Str_OriginalHolder"), QStringLiteral("AD d'origine"));
    RunAndPreview(
        this, m_preview,
        [this, paid] {
            // The macro changes the SQL text itself, so the result of an earlier click is closed
            // before the macro and the bounds are set again.
            qCumul->close();
            qCumul->setMacro(QStringLiteral("adcode"),
                             paid ? QStringLiteral("accountpaidcode") : QStringLiteral("accountcode"));
            // Both bounds are inclusive: 5 to 5 selects distribution 5 alone. BETWEEN does not
            // swap its bounds, so a start above the end selects nothing.
            qCumul->bind(QStringLiteral("repmin"), cxserepdu->value());
            qCumul->bind(QStringLiteral("repmax"), cxserepau->value());
            qCumul->open();
        },
        [this, adcode] { return BuildReport(adcode); });
}

// Lays out the report from the rows of qCumul, which must have been opened first. The variables
// set here fill the bracketed names in the title and the page footer.
std::unique_ptr<report::Report> TFcumulrepart::BuildReport(const QString &adcode) const
{
    using namespace kest::report;
    auto out = std::make_unique<Report>();
    out->name = QStringLiteral("rep");
    out->title = ft(QStringLiteral("Self"), QStringLiteral("ReportTitle"), QStringLiteral("CUMUL DES REPARTITIONS"));
    out->subject = out->title;
    out->setVariable(QStringLiteral("du"), QString::number(cxserepdu->value()));
    out->setVariable(QStringLiteral("au"), QString::number(cxserepau->value()));
    out->setVariable(QStringLiteral("adcode"), adcode);
    SetPrintDate(*out);

    ReportPage &page = AddA4Page(*out, QPageLayout::Portrait);
    const double width = page.printableWidth(); // 190 mm

    page.title.name = QStringLiteral("ReportTitle1");
    page.title.kind = BandKind::ReportTitle;
    page.title.height = 14;
    Cell title = TextBox(QStringLiteral("mTitre"), 0, 0, width, 10,
                         QStringLiteral("CUMUL DES REPARTITIONS [du] à [au] par [adcode]"), Qt::AlignCenter, true);
    title.font.setPointSize(14);
    page.title.addCell(title);

    // Distribution, account, name, DEP, DRM, phono, total.
    const double x[] = {0, 15, 40, 90, 115, 140, 165};
    // Each width is 1 mm less than the step to the next column, leaving a gap: the first column
    // starts at 0, is 14 wide, and the next starts at 15. The last takes what remains, 190 - 165 =
    // 25 mm.
    const double w[] = {14, 24, 49, 24, 24, 24, width - 165};
    const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;

    DataSection list;
    list.name = QStringLiteral("MasterData1");
    list.rows = rowsOf(*qCumul);
    Group group;
    group.name = QStringLiteral("GroupHeader1");
    // A change of distribution number starts a new group, which works because the query sorts by
    // that number first.
    group.key = [](const RenderContext &c) { return c.value(QStringLiteral("numrepart")); };
    group.header.name = QStringLiteral("GroupHeader1");
    group.header.kind = BandKind::GroupHeader;
    group.header.height = 8;
    AddHeadings(group.header, 1, 6,
                {{"mHRepart", x[0], w[0], "Répart."},
                 {"mHCompte", x[1], w[1], "Compte"},
                 {"mHNom", x[2], w[2], "Nom"},
                 {"mHDep", x[3], w[3], "DEP", right},
                 {"mHDrm", x[4], w[4], "DRM", right},
                 {"mHPho", x[5], w[5], "Phono", right},
                 {"mHTot", x[6], w[6], "Total", right}});
    group.footer.name = QStringLiteral("GroupFooter1");
    group.footer.kind = BandKind::GroupFooter;
    group.footer.height = 7;
    // Spans the account and name columns, from 15 to 90 mm, and so ends where the DEP sums begin.
    Cell label = BandCell(QStringLiteral("mTotalRepart"), x[1], 0, x[3] - x[1], 6);
    label.value = [](const RenderContext &c) {
        return QVariant(QStringLiteral("Total répart. ") + c.value(QStringLiteral("numrepart")).toString());
    };
    label.font.setBold(true);
    group.footer.addCell(label);
    // The group is moved away here, so the loop below reaches its footer through
    // list.groups.front().
    list.groups.push_back(std::move(group));

    list.data.name = QStringLiteral("MasterData1");
    list.data.kind = BandKind::MasterData;
    list.data.height = 5;
    Cell numrepart = FieldBox(QStringLiteral("mRepart"), x[0], 0, w[0], 5, QStringLiteral("numrepart"));
    // The number prints only where the line counter is 1; the other rows leave the column blank.
    numrepart.visibleIf = [](const RenderContext &c) { return c.line() == 1; };
    list.data.addCell(numrepart);
    list.data.addCell(FieldBox(QStringLiteral("mCompte"), x[1], 0, w[1], 5, QStringLiteral("adcode")));
    list.data.addCell(FieldBox(QStringLiteral("mNom"), x[2], 0, w[2], 5, QStringLiteral("nom")));

    page.summary.name = QStringLiteral("ReportSummary1");
    page.summary.kind = BandKind::Summary;
    page.summary.height = 8;
    page.summary.addCell(TextBox(QStringLiteral("mTotalGeneral"), x[1], 1, x[3] - x[1], 6,
                                 QStringLiteral("Total général"), Qt::AlignLeft | Qt::AlignVCenter, true));
    // Each pass adds one amount column in three places: the detail row, the group footer and the
    // summary.
    for (int i = 0; i < 4; ++i) {
        const QString field = QLatin1String(Amounts[i]);
        list.data.addCell(FieldBox(QStringLiteral("m") + field, x[3 + i], 0, w[3 + i], 5, field, PlainAmount, right));
        // The aggregate is registered under the same name that c.sum() asks for below. The lambdas
        // capture the field by value because they run after the loop variable is gone.
        list.aggregates.push_back({field, [field](const RenderContext &c) { return c.value(field).toDouble(); }});
        Cell sum = BandCell(QStringLiteral("mGroupSum") + field, x[3 + i], 0, w[3 + i], 6);
        sum.value = [field](const RenderContext &c) { return QVariant(c.sum(field)); };
        sum.format = PlainAmount;
        sum.alignment = right;
        sum.border = Border::topLine();
        sum.font.setBold(i == 3);
        list.groups.front().footer.addCell(sum);
        // The same cell, with its value and format, is renamed for the summary and lowered by 1 mm
        // to line up with the "Total général" label.
        sum.name = QStringLiteral("mSum") + field;
        sum.rect.moveTop(1);
        sum.font.setBold(true);
        page.summary.addCell(sum);
    }
    // The section is moved into the page only now, because the loop was still adding cells and
    // aggregates to it.
    page.sections.push_back(std::move(list));

    SetPageFooter(page, QStringLiteral("CUMUL DES REPARTITIONS [du] à [au] - Imprimé le [Date]"), QString());
    // Comes last so that the bands and cells to translate are already in the report.
    core::TranslateReport(*out, Form);
    return out;
}

} // namespace kest::tools
