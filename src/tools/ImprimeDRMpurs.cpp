/*
 * Lists distribution groups that carry a DRM amount but whose DEP amounts sum to zero, and
 * previews them as a portrait table. The constructor prepares the query and calls FormCreate,
 * which reads the minimum amount and passes PreviewCheck the binding and the layout as callbacks.
 * That one value both filters the groups and is printed as the threshold in the report head.
 */
#include "tools/ImprimeDRMpurs.h"

#include "core/DataModule.h"
#include "l10n/LanguageManager.h"
#include "platform/db/PgQuery.h"
#include "platform/report/ReportEngine.h"
#include "tools/DistributionReports.h"
#include "tools/ReportWindow.h"

namespace kest::tools {

namespace {
const QString Form = QStringLiteral("TFImprimeDRMpurs");
}

// Sums are taken as numeric because the test for zero must be exact: 0.1 + 0.2 - 0.3 is 0 in
// numeric but not in float8. DEP amounts of 5 and -5 cancel and pass, while a group with only NULL
// DEP amounts sums to NULL and is dropped. The minimum is inclusive and applies to the group: DRM
// lines of 6 and 4 reach a minimum of 10 together. The left join keeps groups whose heading is
// absent from rubriques, with a NULL nomrub.
QString DrmPursSql()
{
    // A line without a heading is not of heading "0701" and is kept.
    return QStringLiteral(
        "SELECT a.cocv, a.repartorigine, a.titreoeuvre, a.typerepart, a.rubrique, a.codead, a.indicatifordre,\n"
        "       a.codefilm, r.nom AS nomrub, sum(a.montantdrm::numeric)::float8 AS drm\n"
        "FROM repartdg a\n"
        "LEFT JOIN rubriques r ON a.rubrique = r.scode\n"
        "WHERE a.rubrique IS DISTINCT FROM '0701'\n"
        "GROUP BY a.cocv, a.repartorigine, a.titreoeuvre, a.typerepart, a.rubrique, a.codead, a.indicatifordre,\n"
        "         a.codefilm, r.nom\n"
        "HAVING sum(a.montantdep::numeric) = 0 AND sum(a.montantdrm::numeric) >= (:drmmini)::numeric\n"
        "ORDER BY a.repartorigine DESC, a.titreoeuvre");
}

TFImprimeDRMpurs::TFImprimeDRMpurs(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(Form);
    Qverif = std::make_unique<db::PgQuery>(core::DM ? core::DM->PgConnection1 : nullptr);
    Qverif->setSql(DrmPursSql());
    FormCreate();
}

TFImprimeDRMpurs::~TFImprimeDRMpurs() = default;

// The lambdas refer to the local drmmini, so they must have run before this method returns.
void TFImprimeDRMpurs::FormCreate()
{
    const double drmmini = ConfigNumber("drmmini");
    rep = PreviewCheck(
        this, *Qverif,
        [&] {
            Qverif->bind(QStringLiteral("drmmini"), drmmini);
        },
        [&] { return BuildReport(drmmini); });
}

// Prints fewer columns than the statement groups by: typerepart, codead, indicatifordre and
// codefilm are not shown, so rows that look alike can belong to different groups.
std::unique_ptr<report::Report> TFImprimeDRMpurs::BuildReport(double drmin) const
{
    using namespace kest::report;
    auto out = std::make_unique<Report>();
    out->name = QStringLiteral("rep");
    out->title = l10n::FormText(Form, QStringLiteral("mTitre"), QStringLiteral("Memo.UTF8W"), QStringLiteral("RAPPORT DES DRM PURS"));
    out->subject = out->title;
    // The report calls this value drmin, as in the [drmin] of mSeuil, while the query parameter is
    // drmmini.
    out->setVariable(QStringLiteral("drmin"), drmin);
    SetPrintDate(*out);

    ReportPage &page = AddA4Page(*out, QPageLayout::Portrait);
    const double width = page.printableWidth(); // 190 mm

    page.title.name = QStringLiteral("ReportTitle1");
    page.title.kind = BandKind::ReportTitle;
    page.title.height = 12;
    Cell title = TextBox(QStringLiteral("mTitre"), 0, 0, 120, 8, QStringLiteral("RAPPORT DES DRM PURS"),
                         Qt::AlignLeft | Qt::AlignVCenter, true);
    title.font.setPointSize(14);
    page.title.addCell(title);
    page.title.addCell(TextBox(QStringLiteral("mSeuil"), 120, 0, width - 120, 8, QStringLiteral("Seuil : [drmin]"),
                               Qt::AlignRight | Qt::AlignVCenter, true));

    page.pageHeader.name = QStringLiteral("PageHeader1");
    page.pageHeader.kind = BandKind::PageHeader;
    page.pageHeader.height = 7;
    // Positions and widths are repeated as literals in the data cells below, so change both
    // together. The amount column takes the remainder, 190 - 161 = 29 mm.
    AddHeadings(page.pageHeader, 0, 6,
                {{"mHCocv", 0, 25, "Cocv"},
                 {"mHTitre", 26, 60, "Titre"},
                 {"mHRubrique", 87, 58, "Rubrique"},
                 {"mHRepart", 146, 14, "Repart", Qt::AlignCenter},
                 {"mHMontant", 161, width - 161, "Montant DRM", Qt::AlignRight | Qt::AlignVCenter}});

    DataSection list;
    list.name = QStringLiteral("MasterData1");
    list.rows = rowsOf(*Qverif);
    list.shading = Shading{QColor(0xE9, 0xE9, 0xE9), true, true};
    list.data.name = QStringLiteral("MasterData1");
    list.data.kind = BandKind::MasterData;
    list.data.height = 5;
    list.data.addCell(FieldBox(QStringLiteral("mCocv"), 0, 0, 25, 5, QStringLiteral("cocv")));
    list.data.addCell(FieldBox(QStringLiteral("mTitre"), 26, 0, 60, 5, QStringLiteral("titreoeuvre")));
    Cell rubrique = BandCell(QStringLiteral("mRubrique"), 87, 0, 58, 5);
    // Joins code and name in one cell, which a plain field box for one column cannot do. A NULL
    // name becomes an empty string, leaving the code followed by a space.
    rubrique.value = [](const RenderContext &c) {
        return QVariant(c.value(QStringLiteral("rubrique")).toString() + u' ' + c.value(QStringLiteral("nomrub")).toString());
    };
    list.data.addCell(rubrique);
    list.data.addCell(FieldBox(QStringLiteral("mRepart"), 146, 0, 14, 5, QStringLiteral("repartorigine"), nullptr,
                               Qt::AlignCenter));
    list.data.addCell(FieldBox(QStringLiteral("mDrm"), 161, 0, width - 161, 5, QStringLiteral("drm"), EuroAmount,
                               Qt::AlignRight | Qt::AlignVCenter));
    page.sections.push_back(std::move(list));

    SetPageFooter(page, QStringLiteral("Imprimé le [DATE]"), QStringLiteral("Page [PAGE#] sur [TOTALPAGES]"));
    core::TranslateReport(*out, Form);
    return out;
}

} // namespace kest::tools
