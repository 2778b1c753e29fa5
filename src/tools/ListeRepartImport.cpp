/*
 * Runs one report on the imported distributions and ties the life of its window to the preview.
 * The constructor sets the SQL and goes straight into FormCreate, which opens the query, builds
 * the report and shows it. When the preview is destroyed the window closes; its close event closes
 * the query, and WA_DeleteOnClose then frees the object. If the query or the report fails, a
 * message is shown and a timer closes the window instead.
 */
#include "tools/ListeRepartImport.h"

#include "core/DataModule.h"
#include "l10n/LanguageManager.h"
#include "platform/db/DbError.h"
#include "platform/db/PgQuery.h"
#include "platform/report/ReportEngine.h"
#include "platform/report/ReportPreview.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/WaitCursor.h"
#include "tools/DistributionReports.h"
#include "tools/ReportWindow.h"

#include <QCloseEvent>
#include <QTimer>

namespace kest::tools {

namespace {
const QString Form = QStringLiteral("TFListeRepartImport");
}

QString ListeRepartSql()
{
    // NULLIF turns a count of 0 into NULL: a distribution with 12 PHONO lines and no DEP line
    // gives 12 and NULL. Lines of another kind enter neither count, but their distribution still
    // gets its row.
    return QStringLiteral(
        "SELECT sacem_numrepart, nomrepart(sacem_numrepart) AS nomrepart,\n"
        "       NULLIF(count(*) FILTER (WHERE typeofrights_text = 'PHONO'), 0) AS dphono,\n"
        "       NULLIF(count(*) FILTER (WHERE typeofrights_text = 'DEP'), 0) AS dgeneraux\n"
        "FROM rights\n"
        "WHERE sacem_numrepart IS NOT NULL\n"
        "GROUP BY sacem_numrepart\n"
        "ORDER BY sacem_numrepart");
}

TFListeRepartImport::TFListeRepartImport(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(Form);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(l10n::FormText(Form, QStringLiteral("Self"), QStringLiteral("Caption"),
                                  QStringLiteral("Liste des répartitions importées")));
    Qp = std::make_unique<db::PgQuery>(core::DM ? core::DM->PgConnection1 : nullptr);
    Qp->setSql(ListeRepartSql());
    FormCreate();
}

// Defined here, where PgQuery and Report are complete types, as the unique_ptr members need them
// to be.
TFListeRepartImport::~TFListeRepartImport() = default;

void TFListeRepartImport::FormCreate()
{
    try {
        {
            // The inner block ends the wait cursor as soon as the query has answered or thrown, so
            // it is gone before the preview or an error message appears.
            ui::WaitCursor wait;
            Qp->open();
        }
        rep = BuildReport();
        if (m_preview)
            m_preview->close();
        // The report is passed by reference; the member rep keeps it alive after this function
        // returns.
        m_preview = report::ReportPreview::showReport(*rep, false);
        // With this as context, Qt drops the connection if the window is destroyed first, so close
        // is not called on a dead object.
        connect(m_preview.data(), &QObject::destroyed, this, [this] { close(); });
        return;
    } catch (const db::DbError &e) {
        ui::Dialogs::error(core::ErrorText(e), this);
    } catch (const report::ReportError &e) {
        ui::Dialogs::error(e.message(), this);
    }
    // Nothing to show: the window goes once its opener has placed it.
    QTimer::singleShot(0, this, [this] { close(); });
}

void TFListeRepartImport::FormClose()
{
    Qp->close();
}

void TFListeRepartImport::closeEvent(QCloseEvent *event)
{
    // Runs however the window comes to close: by the user, after the preview or from the timer.
    FormClose();
    QWidget::closeEvent(event);
}

// Takes its lines from Qp, which FormCreate has opened beforehand.
std::unique_ptr<report::Report> TFListeRepartImport::BuildReport() const
{
    using namespace kest::report;
    auto out = std::make_unique<Report>();
    out->name = QStringLiteral("rep");
    out->title = l10n::FormText(Form, QStringLiteral("mTitre"), QStringLiteral("Memo.UTF8W"),
                                QStringLiteral("LISTE DES REPARTITIONS IMPORTEES"));
    out->subject = out->title;
    SetPrintDate(*out);

    ReportPage &page = AddA4Page(*out, QPageLayout::Portrait);
    const double width = page.printableWidth();

    page.title.name = QStringLiteral("ReportTitle1");
    page.title.kind = BandKind::ReportTitle;
    page.title.height = 14;
    Cell title = TextBox(QStringLiteral("mTitre"), 0, 0, width, 10, QStringLiteral("LISTE DES REPARTITIONS IMPORTEES"),
                         Qt::AlignCenter, true);
    title.font.setPointSize(16);
    page.title.addCell(title);

    const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
    DataSection list;
    list.name = QStringLiteral("MasterData1");
    list.rows = rowsOf(*Qp);
    list.header.name = QStringLiteral("Header1");
    list.header.kind = BandKind::ColumnHeader;
    list.header.height = 7;
    // Columns start at 0, 32, 82 and 134 with a gap of 2 between them (32 + 48 = 80, the next at
    // 82); the last one runs to the edge of the page. The data cells below repeat these positions
    // and widths, so change both together.
    AddHeadings(list.header, 0, 6,
                {{"mHNumero", 0, 30, "N° répartition", Qt::AlignCenter},
                 {"mHDate", 32, 48, "Date répartition"},
                 {"mHPhono", 82, 50, "Nb lignes droits phono", right},
                 {"mHGeneraux", 134, width - 134, "Nb lignes droits généraux", right}});
    list.shading = Shading{QColor(0xE2, 0xE2, 0xE2), true, false};
    list.data.name = QStringLiteral("MasterData1");
    list.data.kind = BandKind::MasterData;
    list.data.height = 5;
    list.data.addCell(FieldBox(QStringLiteral("mNumero"), 0, 0, 30, 5, QStringLiteral("sacem_numrepart"), nullptr,
                               Qt::AlignCenter));
    list.data.addCell(FieldBox(QStringLiteral("mDate"), 32, 0, 48, 5, QStringLiteral("nomrepart")));
    list.data.addCell(FieldBox(QStringLiteral("mPhono"), 82, 0, 50, 5, QStringLiteral("dphono"), CountText, right));
    list.data.addCell(FieldBox(QStringLiteral("mGeneraux"), 134, 0, width - 134, 5, QStringLiteral("dgeneraux"),
                               CountText, right));
    page.sections.push_back(std::move(list));

    page.summary.name = QStringLiteral("ReportSummary1");
    page.summary.kind = BandKind::Summary;
    page.summary.height = 8;
    Cell total = BandCell(QStringLiteral("mTotal"), 0, 1, width, 6);
    // Evaluated when the summary is rendered, not while the report is built, so the label and the
    // count are those of that moment.
    total.value = [](const RenderContext &c) {
        return QVariant(LangText(QStringLiteral("@ListeRepartImport.Str_TotalLines"), QStringLiteral("Total lignes: "))
                        + QString::number(c.count()));
    };
    total.font.setBold(true);
    total.font.setItalic(true);
    total.border = Border::topLine();
    page.summary.addCell(total);

    SetPageFooter(page, QStringLiteral("Imprimée le [DATE]"), QStringLiteral("Page [PAGE#] sur [TOTALPAGES#]"));
    // Must follow the last cell and the page footer, since it can treat just what the report
    // already holds.
    core::TranslateReport(*out, Form);
    return out;
}

} // namespace kest::tools
