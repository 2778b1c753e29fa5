/*
 * Supplies the common steps of the distribution report windows: PreviewCheck runs a query and
 * previews the report made from it, while the cell, band and page helpers let the caller's build
 * function compose that report. The range and Escape helpers equip the window itself. No state is
 * kept between calls; the helpers work on the window, query, report or band they are given, apart
 * from ConfigNumber, which reads the shared configuration query.
 */
#include "tools/DistributionReports.h"

#include "core/DataModule.h"
#include "core/DelphiFormat.h"
#include "l10n/LanguageManager.h"
#include "platform/db/DbError.h"
#include "platform/db/PgQuery.h"
#include "platform/report/ReportPreview.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/WaitCursor.h"
#include "tools/ReportWindow.h"

#include <QAction>
#include <QDate>
#include <QFormLayout>
#include <QLabel>
#include <QSpinBox>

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

// The wait cursor covers just bind and open, so it is gone before the modal preview. The query
// stays open until the preview returns, as the report is built over its rows. An error in binding,
// opening, building or showing resets the report, which is how the caller gets null.
std::unique_ptr<Report> PreviewCheck(QWidget *window, db::PgQuery &query, const std::function<void()> &bind,
                                     const std::function<std::unique_ptr<Report>()> &build)
{
    std::unique_ptr<Report> rep;
    try {
        {
            ui::WaitCursor wait;
            bind();
            query.open();
        }
        rep = build();
        ReportPreview::showReport(*rep, true);
    } catch (const db::DbError &e) {
        rep.reset();
        ui::Dialogs::error(core::ErrorText(e), window);
    } catch (const ReportError &e) {
        rep.reset();
        ui::Dialogs::error(e.message(), window);
    }
    query.close();
    return rep;
}

// The caller must pass from as a null pointer: the first pass fills it, and finding it set sends
// the second spin box to to. The returned layout has no parent yet, so the caller has to install
// it in the window.
QFormLayout *AddRangeSpins(QWidget *window, QSpinBox *&from, QSpinBox *&to)
{
    auto *form = new QFormLayout;
    for (const char *name : {"cxserepdu", "cxserepau"}) {
        auto *spin = new QSpinBox(window);
        spin->setObjectName(QLatin1String(name));
        spin->setRange(0, 999);
        spin->setAlignment(Qt::AlignRight);
        auto *label = new QLabel(window);
        // RetranslateRange finds the label by this name, "l" plus the name of the spin box, for
        // example "lcxserepdu".
        label->setObjectName(QStringLiteral("l") + QLatin1String(name));
        form->addRow(label, spin);
        (from ? to : from) = spin;
    }
    from->setValue(0);
    to->setValue(999);
    return form;
}

void RetranslateRange(QWidget *window, const QString &form, const QString &from, const QString &to)
{
    for (const auto &[name, text] : {std::pair{QStringLiteral("cxserepdu"), from}, std::pair{QStringLiteral("cxserepau"), to}})
        if (auto *l = window->findChild<QLabel *>(QStringLiteral("l") + name))
            l->setText(l10n::FormText(form, name, QStringLiteral("Caption"), text));
}

void CloseOnEscape(QWidget *window, const std::function<void()> &cancel)
{
    auto *escape = new QAction(window);
    escape->setShortcut(Qt::Key_Escape);
    // With this context the key works while the focus is in a child of the window, such as a spin
    // box, and not just on the window itself.
    escape->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    window->addAction(escape);
    QObject::connect(escape, &QAction::triggered, window, cancel);
}

double ConfigNumber(const char *column)
{
    db::PgQuery *cfg = core::DM ? core::DM->fCfg : nullptr;
    // The tests go from the outside in: a query must exist, be open and stand on a row before a
    // column is looked up. An unknown column also gives 0.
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
    // The field name is captured by copy because the function runs when the report is rendered,
    // long after this call has returned.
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
    // Orientation and margins must be set beforehand, since the width follows from them. A
    // portrait page from AddA4Page has 210 − 20 = 190 mm, so each text gets 95.
    const double width = page.printableWidth();
    Cell l = TextBox(QStringLiteral("mImprime"), 0, 0, width / 2, 6, left);
    l.font.setItalic(true);
    page.pageFooter.addCell(l);
    Cell r = TextBox(QStringLiteral("mPage"), width / 2, 0, width / 2, 6, right, Qt::AlignRight | Qt::AlignVCenter);
    r.font.setItalic(true);
    page.pageFooter.addCell(r);
}

} // namespace kest::tools
