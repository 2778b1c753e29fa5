#include "tools/DistributionReports.h"

#include "core/DataModule.h"
#include "core/DelphiFormat.h"
#include "platform/db/PgQuery.h"
#include "tools/ReportWindow.h"

#include <QDate>

namespace kest::tools {

using namespace kest::report;

ReportPage &AddA4Page(Report &rep, QPageLayout::Orientation orientation)
{
    ReportPage &page = rep.addPage();
    page.name = QStringLiteral("Page1");
    page.orientation = orientation;
    page.margins = QMarginsF(10, 10, 10, 10);
    return page;
}

QString EuroAmount(const QVariant &v)
{
    return FormatFloat(QStringLiteral("### ##0.00 €"), v.toDouble());
}

QString PlainAmount(const QVariant &v)
{
    return FormatFloat(QStringLiteral("# ### ##0.00"), v.toDouble());
}

QString PercentShare(const QVariant &v)
{
    return FormatFloat(QStringLiteral("##0.00 %"), v.toDouble());
}

QString CountText(const QVariant &v)
{
    return QString::number(v.toLongLong());
}

double ConfigNumber(const char *column)
{
    db::PgQuery *cfg = core::DM ? core::DM->fCfg : nullptr;
    if (!cfg || !cfg->isActive() || cfg->eof() || cfg->fieldIndex(QLatin1String(column)) < 0)
        return 0;
    return cfg->value(QLatin1String(column)).toDouble(); // NULL reads as 0
}

void SetPrintDate(Report &rep)
{
    rep.setVariable(QStringLiteral("Date"), QDate::currentDate());
    rep.variableText = [](const QVariant &v) {
        switch (v.typeId()) {
        case QMetaType::QDate:
            return DateToStr(v.toDate());
        case QMetaType::Double:
            return FloatToStr(v.toDouble());
        default:
            return v.toString();
        }
    };
}

Cell TextBox(const QString &name, double x, double y, double w, double h, const QString &text,
             Qt::Alignment alignment, bool bold)
{
    Cell c = BandCell(name, x, y, w, h, text);
    c.alignment = alignment;
    c.font.setBold(bold);
    return c;
}

Cell FieldBox(const QString &name, double x, double y, double w, double h, const QString &field,
              QString (*format)(const QVariant &), Qt::Alignment alignment)
{
    Cell c = BandCell(name, x, y, w, h);
    c.value = [field](const RenderContext &ctx) { return ctx.value(field); };
    if (format)
        c.format = format;
    c.alignment = alignment;
    return c;
}

void AddHeadings(Band &band, double y, double h, std::initializer_list<Heading> headings)
{
    for (const Heading &hd : headings) {
        Cell c = TextBox(QLatin1String(hd.name), hd.x, y, hd.w, h, QString::fromUtf8(hd.text), hd.alignment, true);
        c.border = Border::bottomLine();
        band.addCell(c);
    }
}

void SetPageFooter(ReportPage &page, const QString &left, const QString &right)
{
    page.pageFooter.name = QStringLiteral("PageFooter1");
    page.pageFooter.kind = BandKind::PageFooter;
    page.pageFooter.height = 6;
    const double width = page.printableWidth();
    Cell l = TextBox(QStringLiteral("mImprime"), 0, 0, width / 2, 6, left);
    l.font.setItalic(true);
    page.pageFooter.addCell(l);
    Cell r = TextBox(QStringLiteral("mPage"), width / 2, 0, width / 2, 6, right, Qt::AlignRight | Qt::AlignVCenter);
    r.font.setItalic(true);
    page.pageFooter.addCell(r);
}

} // namespace kest::tools
