/*
 * Lists pairs of imported rights lines, one DEP and one DRM, whose amounts stand in an unexpected
 * ratio, and previews them as a landscape table. Construction drives the run: it creates the
 * query, gives it its statement, and FormCreate then reads three thresholds and hands PreviewCheck
 * one callback that binds them and one that builds the layout. The same three values filter the
 * rows and are printed beside the title. The layout takes its rows from Qverif, so its cells
 * depend on the column names and aliases of the statement.
 */
#include "tools/ImprimeCoeffDEPDRM.h"

#include "core/DataModule.h"
#include "l10n/LanguageManager.h"
#include "platform/db/PgQuery.h"
#include "platform/report/ReportEngine.h"
#include "tools/DistributionReports.h"

namespace kest::tools {

namespace {
// Serves both as the window's object name and as the key for the report's texts, so changing it
// also changes where translations are looked up.
const QString Form = QStringLiteral("TFImprimeCoeffDEPDRM");

// The columns that make the DEP line and the DRM line one distribution entry.
const char *const PairColumns[] = {"sacem_rubrique4car",   "sacem_codefilm",       "sacem_repartorigine",
                                   "sacem_adorigine",      "sacem_adapayer",       "sacem_indicatifordre",
                                   "sacem_distributioncategory", "sacem_paysorigine", "sacem_rubcolfeuillet",
                                   "sacem_felix_typeutil", "sacem_felix_codeutil", "sacem_numrepart"};
} // namespace

QString CoeffDepDrmSql()
{
    // The import keeps a missing value as NULL, so "=" would never pair two
    // lines that both lack a column (the film code, a column older statements
    // do not have) and their anomalies would go unreported.
    QString pairing;
    // Each pass adds one condition to the join, such as r2.sacem_codefilm against
    // r1.sacem_codefilm. A column added to the array narrows the pairing, since both lines must
    // then agree on it too.
    for (const char *column : PairColumns)
        pairing += QStringLiteral("\n  AND r2.%1 IS NOT DISTINCT FROM r1.%1").arg(QLatin1String(column));
    // CASE keeps the division from running on a DRM amount of 0.
    return QStringLiteral(
               "SELECT r1.sacem_cocv, o.titrelong, r1.sacem_repartorigine, r1.sacem_adorigine, r1.sacem_nomadorigine,\n"
               "       r1.sacem_rubrique4car, r1.amountpaid AS montantdep, r2.amountpaid AS montantdrm,\n"
               "       r1.sharecollected AS qpdep, r2.sharecollected AS qpdrm, r1.sacem_rubnom, r1.sacem_titrefilm\n"
               "FROM rights r1\n"
               "JOIN rights r2 ON r2.idoeu = r1.idoeu%1\n"
               "JOIN oeu o ON o.idoeu = r1.idoeu\n"
               "WHERE r1.typeofrights_text = 'DEP' AND r2.typeofrights_text = 'DRM'\n"
               "  AND r1.amountpaid >= :drmin AND r2.amountpaid >= :drmin\n"
               "  AND CASE WHEN COALESCE(r2.amountpaid, 0) = 0 THEN true\n"
               "           ELSE r1.amountpaid / r2.amountpaid > (:coefdepdrm)::float8 + (:errdepdrm)::float8\n"
               "             OR r1.amountpaid / r2.amountpaid < (:coefdepdrm)::float8 - (:errdepdrm)::float8\n"
               "      END")
        .arg(pairing);
}

// The statement has to be in place before FormCreate, which dereferences Qverif and runs it at
// once. Without a data module the query is created on a null connection.
TFImprimeCoeffDEPDRM::TFImprimeCoeffDEPDRM(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(Form);
    Qverif = std::make_unique<db::PgQuery>(core::DM ? core::DM->PgConnection1 : nullptr);
    Qverif->setSql(CoeffDepDrmSql());
    FormCreate();
}

// Defaulted here because the header only forward-declares PgQuery and Report, and unique_ptr needs
// the complete types to destroy them.
TFImprimeCoeffDEPDRM::~TFImprimeCoeffDEPDRM() = default;

// Reads the thresholds once, so the query and the printed parameters cannot disagree. Both
// callbacks capture these locals by reference and are therefore valid only until this method
// returns. The report ends up in rep, owned by the window.
void TFImprimeCoeffDEPDRM::FormCreate()
{
    const double err = ConfigNumber("erreurdepdrm");
    const double drmin = ConfigNumber("drmmini");
    const double drmcoef = ConfigNumber("coeffdepdrm");
    rep = PreviewCheck(
        this, *Qverif,
        [&] {
            // The names bound are the statement's placeholders without their colon. :drmin occurs
            // twice there, once for each amount, and is bound once.
            Qverif->bind(QStringLiteral("drmin"), drmin);
            Qverif->bind(QStringLiteral("coefdepdrm"), drmcoef);
            Qverif->bind(QStringLiteral("errdepdrm"), err);
        },
        [&] { return BuildReport(drmcoef, drmin, err); });
}

std::unique_ptr<report::Report> TFImprimeCoeffDEPDRM::BuildReport(double drmcoef, double drmin, double err) const
{
    using namespace kest::report;
    auto out = std::make_unique<Report>();
    out->name = QStringLiteral("rep");
    out->title = l10n::FormText(Form, QStringLiteral("mTitre"), QStringLiteral("Memo.UTF8W"),
                                QStringLiteral("RAPPORT DES ERREURS SUR COEFICIENT DEP/DRM"));
    out->subject = out->title;
    // These names are the ones in square brackets in the mParams text below; rename a variable and
    // its placeholder together.
    out->setVariable(QStringLiteral("drmcoef"), drmcoef);
    out->setVariable(QStringLiteral("drmin"), drmin);
    out->setVariable(QStringLiteral("err"), err);
    SetPrintDate(*out);

    ReportPage &page = AddA4Page(*out, QPageLayout::Landscape);
    const double width = page.printableWidth(); // 277 mm

    page.title.name = QStringLiteral("ReportTitle1");
    page.title.kind = BandKind::ReportTitle;
    page.title.height = 12;
    Cell title = TextBox(QStringLiteral("mTitre"), 0, 0, 150, 8,
                         QStringLiteral("RAPPORT DES ERREURS SUR COEFICIENT DEP/DRM"), Qt::AlignLeft | Qt::AlignVCenter,
                         true);
    title.font.setPointSize(14);
    page.title.addCell(title);
    // Starts where the title box ends and takes the rest of the line, 277 - 150 = 127 mm.
    page.title.addCell(TextBox(QStringLiteral("mParams"), 150, 0, width - 150, 8,
                               QStringLiteral("Coeficient : [drmcoef], Drm Minimum : [drmin], Marge d'erreur : [err]"),
                               Qt::AlignRight | Qt::AlignVCenter, true));

    // Cocv, title, heading, distribution, DRM share and amount, DEP share and
    // amount, holder of origin.
    const double x[] = {0, 27, 92, 137, 152, 172, 200, 220, 248};
    // Each column ends 1 mm before the next begins: the first runs from 0 to 26, the second starts
    // at 27. The last takes what remains, 277 - 248 = 29 mm. Headings and data cells share both
    // arrays by index, so a moved column stays aligned with its heading.
    const double w[] = {26, 64, 44, 14, 19, 27, 19, 27, width - 248};
    page.pageHeader.name = QStringLiteral("PageHeader1");
    page.pageHeader.kind = BandKind::PageHeader;
    page.pageHeader.height = 7;
    const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
    AddHeadings(page.pageHeader, 0, 6,
                {{"mHCocv", x[0], w[0], "Cocv"},
                 {"mHTitre", x[1], w[1], "Titre"},
                 {"mHRubrique", x[2], w[2], "Rubrique"},
                 {"mHRepart", x[3], w[3], "Repart", Qt::AlignCenter},
                 {"mHQpDrm", x[4], w[4], "QP DRM", right},
                 {"mHMontantDrm", x[5], w[5], "Montant DRM", right},
                 {"mHQpDep", x[6], w[6], "QP DEP", right},
                 {"mHMontantDep", x[7], w[7], "Montant Dep", right},
                 {"mHAdOrigine", x[8], w[8], "AD origine"}});

    DataSection list;
    list.name = QStringLiteral("MasterData1");
    list.rows = rowsOf(*Qverif);
    list.shading = Shading{QColor(0xE9, 0xE9, 0xE9), true, false};
    list.data.name = QStringLiteral("MasterData1");
    list.data.kind = BandKind::MasterData;
    list.data.height = 5;
    list.data.addCell(FieldBox(QStringLiteral("mCocv"), x[0], 0, w[0], 5, QStringLiteral("sacem_cocv")));
    list.data.addCell(FieldBox(QStringLiteral("mTitre"), x[1], 0, w[1], 5, QStringLiteral("titrelong")));
    list.data.addCell(FieldBox(QStringLiteral("mRubrique"), x[2], 0, w[2], 5, QStringLiteral("sacem_rubnom")));
    list.data.addCell(FieldBox(QStringLiteral("mRepart"), x[3], 0, w[3], 5, QStringLiteral("sacem_repartorigine"),
                               nullptr, Qt::AlignCenter));
    // The share and amount cells use the statement's aliases, because DEP and DRM values come from
    // the same columns of rights and could not be told apart by column name. DRM is printed first
    // although the statement selects DEP first.
    list.data.addCell(FieldBox(QStringLiteral("mQpDrm"), x[4], 0, w[4], 5, QStringLiteral("qpdrm"), PercentShare, right));
    list.data.addCell(FieldBox(QStringLiteral("mMontantDrm"), x[5], 0, w[5], 5, QStringLiteral("montantdrm"), EuroAmount,
                               right));
    list.data.addCell(FieldBox(QStringLiteral("mQpDep"), x[6], 0, w[6], 5, QStringLiteral("qpdep"), PercentShare, right));
    list.data.addCell(FieldBox(QStringLiteral("mMontantDep"), x[7], 0, w[7], 5, QStringLiteral("montantdep"), EuroAmount,
                               right));
    // Moved in by 2 mm and narrowed by as much, so the left-aligned name stands clear of the
    // right-aligned amount ending at 247 while its right edge stays at 277.
    list.data.addCell(FieldBox(QStringLiteral("mAdOrigine"), x[8] + 2, 0, w[8] - 2, 5,
                               QStringLiteral("sacem_nomadorigine")));
    // The section is moved into the page, so its cells have to be added before this point.
    page.sections.push_back(std::move(list));

    SetPageFooter(page, QStringLiteral("Imprimé le [Date]"), QStringLiteral("Page [Page#] sur [TotalPages#]"));
    // Comes last so that it receives the report with its title, headings and footer already in
    // place.
    core::TranslateReport(*out, Form);
    return out;
}

} // namespace kest::tools
