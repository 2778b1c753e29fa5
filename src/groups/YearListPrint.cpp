/*
 * Builds a small window that asks for a year, reads that year's rows and previews them as a
 * landscape list. A derived list hands its SQL to the constructor and implements BuildReport,
 * normally through buildListReport with its own columns. A click on the button runs OpenQuery,
 * then BuildReport, then the preview, and that order matters because the report reads the rows and
 * the year that OpenQuery left in qListe and m_annee.
 */
#include "groups/YearListPrint.h"

#include "core/DataModule.h"
#include "core/DelphiFormat.h"
#include "l10n/LanguageManager.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/Dialogs.h"

#include <QDate>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

namespace kest::groups {

using namespace kest::report;

namespace {
// The cell starts at the top of its band: y is 0, so x and w place it across the page.
Cell text(const QString &name, double x, double w, double h, const QString &t)
{
    Cell c;
    c.name = name;
    c.rect = QRectF(x, 0, w, h);
    c.text = t;
    return c;
}

// Default format of a column without its own: a QDate goes through DateToStr, other types through
// QVariant::toString.
QString dateOrText(const QVariant &value)
{
    return value.typeId() == QMetaType::QDate ? DateToStr(value.toDate()) : value.toString();
}
} // namespace

// The statement must contain the parameter :d, since OpenQuery binds the year to it.
YearListPrint::YearListPrint(const QString &form, const QString &label, const QString &sql, QWidget *AOwner)
    : QWidget(AOwner), Form(form), m_label(label)
{
    setObjectName(Form);
    setAttribute(Qt::WA_DeleteOnClose);
    Label1 = new QLabel;
    Label1->setObjectName(QStringLiteral("Label1"));
    EAnnee = new QSpinBox;
    EAnnee->setObjectName(QStringLiteral("EAnnee"));
    EAnnee->setRange(1900, 2999);
    EAnnee->setValue(QDate::currentDate().year());
    BApercu = new QPushButton;
    BApercu->setObjectName(QStringLiteral("BApercu"));
    BApercu->setDefault(true);
    connect(BApercu, &QPushButton::clicked, this, [this] { BApercuClick(); });
    auto *layout = new QHBoxLayout(this);
    layout->addWidget(Label1);
    layout->addWidget(EAnnee);
    layout->addWidget(BApercu);
    layout->addStretch();

    qListe = std::make_unique<db::PgQuery>(core::DM ? core::DM->PgConnection1 : nullptr);
    qListe->setSql(sql);
    retranslate();
    l10n::registerRetranslate(this, [this] { retranslate(); });
}

YearListPrint::~YearListPrint() = default;

void YearListPrint::retranslate()
{
    auto ft = [this](const char *component, const QString &text) {
        return l10n::FormText(Form, QLatin1String(component), QStringLiteral("Caption"), text);
    };
    setWindowTitle(ft("Self", QStringLiteral("Liste des exploitations")));
    Label1->setText(ft("Label1", m_label));
    BApercu->setText(ft("BApercu", QStringLiteral("Aperçu")));
}

void YearListPrint::OpenQuery()
{
    qListe->close();
    // Kept apart from the editor so that the report's annee variable names the year of the rows
    // read, even if the editor changes afterwards.
    m_annee = EAnnee->value();
    qListe->bind(QStringLiteral("d"), m_annee);
    qListe->open();
}

std::function<QVariant(const RenderContext &)> YearListPrint::field(const char *name)
{
    const QString f = QLatin1String(name);
    // The name is captured as a QString, so the function owns its copy for as long as the report
    // keeps it.
    return [f](const RenderContext &ctx) { return ctx.value(f); };
}

std::unique_ptr<Report> YearListPrint::buildListReport(const QString &title,
                                                       const std::vector<Column> &columns) const
{
    auto rep = std::make_unique<Report>();
    rep->name = QStringLiteral("frxReport1");
    rep->title = windowTitle(); // the window's caption, in the language shown
    rep->setVariable(QStringLiteral("annee"), m_annee);
    ReportPage &page = rep->addPage();
    page.orientation = QPageLayout::Landscape;
    const double w = page.printableWidth();

    page.title.name = QStringLiteral("ReportTitle1");
    page.title.kind = BandKind::ReportTitle;
    page.title.height = 12;
    Cell heading = text(QStringLiteral("mTitle"), 0, w, 10, title);
    heading.font.setPointSize(14);
    heading.font.setBold(true);
    heading.alignment = Qt::AlignCenter;
    page.title.addCell(heading);

    page.pageHeader.name = QStringLiteral("PageHeader1");
    page.pageHeader.kind = BandKind::PageHeader;
    page.pageHeader.height = 7;
    DataSection list;
    list.name = QStringLiteral("MasterData1");
    // qListe must be open here, so OpenQuery has to run first.
    list.rows = rowsOf(*qListe);
    list.data.name = QStringLiteral("MasterData1");
    list.data.height = 6;
    list.shading = Shading{QColor(235, 235, 235), false, false};
    double x = 0;
    for (const Column &c : columns) {
        // Width 0 takes what is left: on a width of 270, after columns totalling 200, it gives 70.
        // Such a column has to come last, since x then reaches the right edge.
        const double cw = c.width > 0 ? c.width : w - x;
        const QString name = QLatin1String(c.name);
        Cell h = text(c.headName ? QString::fromLatin1(c.headName) : QStringLiteral("mHead") + name, x, cw, 7,
                      QString::fromUtf8(c.head));
        h.font.setBold(true);
        h.border = Border::bottomLine(0.3);
        page.pageHeader.addCell(h);
        Cell v = text(QStringLiteral("m") + name, x, cw, 6, {});
        v.value = c.value;
        v.format = c.format ? c.format : dateOrText;
        v.wordWrap = c.wordWrap;
        // An alignment of zero means none was given, and the cell keeps its default.
        if (c.alignment)
            v.alignment = c.alignment;
        list.data.addCell(v);
        x += cw;
    }
    page.sections.push_back(std::move(list));
    return rep;
}

ReportPreview *YearListPrint::lastPreview() const
{
    return m_preview.data();
}

void YearListPrint::BApercuClick()
{
    try {
        OpenQuery();
        std::unique_ptr<Report> rep = BuildReport();
        // Held in a QPointer, which turns null by itself once the preview is destroyed, so
        // lastPreview never returns a dangling pointer.
        m_preview = ReportPreview::showReport(*rep, false);
    } catch (const std::exception &e) {
        ui::Dialogs::error(core::ErrorText(e), this);
    }
}

} // namespace kest::groups
