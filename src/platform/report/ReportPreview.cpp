/*
 * Shows a report as PDF bytes in a window with paging, zoom, search, saving and printing. Both
 * constructors fill the bytes first and then call build(), which chains them through a buffer and
 * a PDF document into the view, so the bytes must stay in place while the document is loaded. The
 * view's page navigator holds the current page; buttons, page box and search all move it through
 * goToPage(), and updatePageLabel() copies it back to the toolbar. A preview built from a laid-out
 * report prints and searches that layout, while one built from foreign PDF bytes has to use the
 * PDF document for both.
 */
#include "platform/report/ReportPreview.h"

#include "l10n/LanguageManager.h"
#include "platform/ui/Dialogs.h"

#include <QAction>
#include <QBuffer>
#include <QEventLoop>
#include <QFile>
#include <QSaveFile>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QLabel>
#include <QLineEdit>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfPageNavigator>
#include <QPdfView>
#include <QPrintDialog>
#include <QPrinter>
#include <QSpinBox>
#include <QToolBar>
#include <QVBoxLayout>

namespace kest::report {

namespace {
// Shared by zoomIn() and zoomOut(), so one step in and one step out cancel each other unless a
// limit cut the first one short.
constexpr double ZoomStep = 1.25;

QString ft(const QString &component, const QString &property, const QString &text)
{
    return l10n::FormText(QStringLiteral("ReportPreview"), component, property, text);
}
} // namespace

ReportPreview::ReportPreview(LaidOutReport report, QWidget *parent)
    : QWidget(parent, Qt::Window), m_report(std::move(report))
{
    m_pdf = pdfBytes(m_report);
    build();
}

// Only the title of m_report is filled here, it has no laid-out pages; code that needs page
// content must test m_fromPdf first.
ReportPreview::ReportPreview(const QByteArray &pdf, const QString &title, QWidget *parent)
    : QWidget(parent, Qt::Window), m_fromPdf(true), m_pdf(pdf)
{
    m_report.title = title;
    build();
}

void ReportPreview::build()
{
    // Order matters below: the page box's handler and updatePageLabel() read the view's navigator,
    // so they are connected or called only once the view exists.
    setObjectName(QStringLiteral("ReportPreview"));
    m_buffer = new QBuffer(&m_pdf, this);
    // The document reads through this device, so it is opened before load() and stays open until
    // the document is closed.
    m_buffer->open(QIODevice::ReadOnly);
    m_document = new QPdfDocument(this);
    m_document->load(m_buffer);

    m_bar = new QToolBar(this);
    m_bar->setObjectName(QStringLiteral("tbPreview"));
    auto add = [this](const char *name, auto slot) {
        QAction *a = m_bar->addAction(QString());
        a->setObjectName(QLatin1String(name));
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    m_print = add("aPrint", &ReportPreview::print);
    m_pageSetup = add("aPageSetup", &ReportPreview::pageSetup);
    m_save = add("aSavePdf", &ReportPreview::saveAsPdf);
    m_bar->addSeparator();
    m_first = add("aFirstPage", [this] { goToPage(0); });
    m_prior = add("aPriorPage", &ReportPreview::previousPage);
    m_page = new QSpinBox(this);
    m_page->setObjectName(QStringLiteral("EPage"));
    // An empty or unreadable document has no pages; the box then keeps the valid range 1 to 1.
    m_page->setRange(1, std::max(1, m_document->pageCount()));
    m_bar->addWidget(m_page);
    m_pageOf = new QLabel(this);
    m_bar->addWidget(m_pageOf);
    m_next = add("aNextPage", &ReportPreview::nextPage);
    m_last = add("aLastPage", [this] { goToPage(pageCount() - 1); });
    m_bar->addSeparator();
    m_zoomIn = add("aZoomIn", &ReportPreview::zoomIn);
    m_zoomOut = add("aZoomOut", &ReportPreview::zoomOut);
    m_width = add("aPageWidth", &ReportPreview::fitToWidth);
    m_whole = add("aWholePage", &ReportPreview::fitToPage);
    m_bar->addSeparator();
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("ESearch"));
    m_search->setMaximumWidth(200);
    m_bar->addWidget(m_search);
    m_find = add("aFind", [this] { findNext(); });
    connect(m_search, &QLineEdit::returnPressed, this, [this] { findNext(); });
    m_bar->addSeparator();
    m_design = add("aDesign", &ReportPreview::design);
    // Stays disabled until setDesigner() supplies something to open.
    m_design->setEnabled(false);
    m_close = add("aClose", &QWidget::close);

    m_view = new QPdfView(this);
    m_view->setObjectName(QStringLiteral("PdfView"));
    m_view->setDocument(m_document);
    m_view->setPageMode(QPdfView::PageMode::MultiPage);
    m_view->setZoomMode(QPdfView::ZoomMode::FitToWidth);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_bar);
    layout->addWidget(m_view);

    // The box counts from 1 and the navigator from 0. The comparison skips the jump when the view
    // is already on that page.
    connect(m_page, &QSpinBox::valueChanged, this, [this](int page) {
        if (page - 1 != currentPage())
            goToPage(page - 1);
    });
    connect(m_view->pageNavigator(), &QPdfPageNavigator::currentPageChanged, this,
            [this] { updatePageLabel(); });
    resize(900, 1000);
    retranslate();
    // Registered after the actions are created, because retranslate() sets the text of each of
    // them.
    l10n::LanguageManager::instance().registerRetranslate(this, [this] { retranslate(); });
    updatePageLabel();
}

// The child objects are deleted by the base class, after the members such as m_pdf are gone.
// Detaching the view first keeps it from referring to the document during that teardown.
ReportPreview::~ReportPreview()
{
    m_view->setDocument(nullptr);
}

// The window deletes itself on close, so a returned pointer is valid only until then. A modal call
// returns null: its window is already gone, or, in a scripted run, is shown without blocking so
// that the script can go on.
ReportPreview *ReportPreview::showReport(Report &report, bool modal, QWidget *parent)
{
    auto *preview = new ReportPreview(layoutReport(report), parent);
    preview->setAttribute(Qt::WA_DeleteOnClose);
    if (!modal || ui::Dialogs::isScripted()) {
        preview->show();
        return modal ? nullptr : preview;
    }
    preview->setWindowModality(Qt::ApplicationModal);
    QEventLoop loop;
    // Closing leads to deletion, and deletion ends the local loop; without WA_DeleteOnClose the
    // call would not return.
    connect(preview, &QObject::destroyed, &loop, &QEventLoop::quit);
    preview->show();
    loop.exec();
    return nullptr;
}

void ReportPreview::retranslate()
{
    const QString caption = ft(QStringLiteral("Self"), QStringLiteral("Caption"), QStringLiteral("Aperçu"));
    setWindowTitle(m_report.title.isEmpty() ? caption : caption + QStringLiteral(" - ") + m_report.title);
    m_print->setText(ft(QStringLiteral("aPrint"), QStringLiteral("Caption"), QStringLiteral("Imprimer")));
    m_save->setText(ft(QStringLiteral("aSavePdf"), QStringLiteral("Caption"), QStringLiteral("Enregistrer en PDF")));
    m_first->setText(ft(QStringLiteral("aFirstPage"), QStringLiteral("Caption"), QStringLiteral("Première page")));
    m_prior->setText(ft(QStringLiteral("aPriorPage"), QStringLiteral("Caption"), QStringLiteral("Page précédente")));
    m_next->setText(ft(QStringLiteral("aNextPage"), QStringLiteral("Caption"), QStringLiteral("Page suivante")));
    m_last->setText(ft(QStringLiteral("aLastPage"), QStringLiteral("Caption"), QStringLiteral("Dernière page")));
    m_zoomIn->setText(ft(QStringLiteral("aZoomIn"), QStringLiteral("Caption"), QStringLiteral("Zoom +")));
    m_zoomOut->setText(ft(QStringLiteral("aZoomOut"), QStringLiteral("Caption"), QStringLiteral("Zoom -")));
    m_width->setText(ft(QStringLiteral("aPageWidth"), QStringLiteral("Caption"), QStringLiteral("Largeur de page")));
    m_whole->setText(ft(QStringLiteral("aWholePage"), QStringLiteral("Caption"), QStringLiteral("Page entière")));
    m_close->setText(ft(QStringLiteral("aClose"), QStringLiteral("Caption"), QStringLiteral("Fermer")));
    m_pageSetup->setText(ft(QStringLiteral("aPageSetup"), QStringLiteral("Caption"), QStringLiteral("Mise en page")));
    m_find->setText(ft(QStringLiteral("aFind"), QStringLiteral("Caption"), QStringLiteral("Rechercher")));
    m_design->setText(ft(QStringLiteral("aDesign"), QStringLiteral("Caption"), QStringLiteral("Modifier")));
    updatePageLabel();
}

// An empty function disables the action again.
void ReportPreview::setDesigner(std::function<void()> open)
{
    m_openDesigner = std::move(open);
    m_design->setEnabled(bool(m_openDesigner));
}

void ReportPreview::design()
{
    if (m_openDesigner)
        m_openDesigner();
}

// Swaps in a new layout while keeping the window and the reader's place. With page index 7 shown
// and a new report of 3 pages, goToPage() clamps to index 2.
void ReportPreview::setReport(LaidOutReport report)
{
    // Made before anything is touched, so an exception here leaves the current preview intact.
    QByteArray pdf = pdfBytes(report);
    const int page = currentPage();
    // Taken down from the view to the buffer before the bytes are replaced, then rebuilt in the
    // opposite order; QBuffer also ignores setBuffer() while it is open.
    m_view->setDocument(nullptr);
    m_document->close();
    m_buffer->close();
    m_report = std::move(report);
    m_pdf = std::move(pdf);
    m_buffer->setBuffer(&m_pdf);
    m_buffer->open(QIODevice::ReadOnly);
    m_document->load(m_buffer);
    m_view->setDocument(m_document);
    m_page->setRange(1, std::max(1, m_document->pageCount()));
    retranslate();
    goToPage(page);
}

void ReportPreview::updatePageLabel()
{
    const int page = currentPage() + 1;
    if (m_page->value() != page) {
        // A page change that comes from scrolling must only update the number shown, not come back
        // through valueChanged as a request to jump.
        QSignalBlocker block(m_page);
        m_page->setValue(page);
    }
    m_pageOf->setText(QStringLiteral(" / %1 ").arg(pageCount()));
}

int ReportPreview::pageCount() const
{
    return m_document->pageCount();
}

int ReportPreview::currentPage() const
{
    return m_view->pageNavigator()->currentPage();
}

void ReportPreview::goToPage(int page)
{
    if (pageCount() <= 0)
        return;
    // Callers may pass an index outside the document, as nextPage() does on the last page and
    // previousPage() on the first.
    page = std::clamp(page, 0, pageCount() - 1);
    m_view->pageNavigator()->jump(page, QPointF(), m_view->zoomFactor());
    // Called directly because a jump to the page already shown need not emit a page change.
    updatePageLabel();
}

void ReportPreview::nextPage()
{
    goToPage(currentPage() + 1);
}

void ReportPreview::previousPage()
{
    goToPage(currentPage() - 1);
}

double ReportPreview::zoomFactor() const
{
    return m_view->zoomFactor();
}

// The factor only takes effect in Custom mode, so stepping leaves the fit modes. From 7.0 a step
// would give 8.75 and is held at 8.0.
void ReportPreview::zoomIn()
{
    const double factor = m_view->zoomFactor();
    m_view->setZoomMode(QPdfView::ZoomMode::Custom);
    m_view->setZoomFactor(std::min(8.0, factor * ZoomStep));
}

void ReportPreview::zoomOut()
{
    const double factor = m_view->zoomFactor();
    m_view->setZoomMode(QPdfView::ZoomMode::Custom);
    m_view->setZoomFactor(std::max(0.1, factor / ZoomStep));
}

void ReportPreview::fitToWidth()
{
    m_view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
}

void ReportPreview::fitToPage()
{
    m_view->setZoomMode(QPdfView::ZoomMode::FitInView);
}

void ReportPreview::saveAsPdf()
{
    QString name = m_report.title.isEmpty() ? QStringLiteral("rapport") : m_report.title;
    // Replaces characters that Windows forbids in file names: a title "A/B: 2" is proposed as
    // "A_B_ 2.pdf".
    name.replace(QRegularExpression(QStringLiteral("[\\\\/:*?\"<>|]")), QStringLiteral("_"));
    const QString file = ui::Dialogs::saveFile(
        l10n::LangText(QStringLiteral("@ReportPreview.Str_SavePdf"), QStringLiteral("Enregistrer le rapport en PDF")),
        name + QStringLiteral(".pdf"), QStringLiteral("PDF (*.pdf)"), this);
    if (file.isEmpty())
        return;
    try {
        // QSaveFile replaces the target only in commit(), so a failed write leaves an existing
        // file as it was. The throw is caught just below and only carries the message to the
        // dialog.
        QSaveFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(m_pdf) != m_pdf.size() || !out.commit())
            throw ReportError(l10n::LangText(QStringLiteral("@ReportPreview.Str_CannotWrite"),
                                             QStringLiteral("Impossible d'écrire le fichier %1 : %2"))
                                  .arg(file, out.errorString()));
    } catch (const ReportError &e) {
        ui::Dialogs::error(e.message(), this);
    }
}

// The page index counts from 0 in both sources.
QString ReportPreview::pageText(int page) const
{
    return m_fromPdf ? m_document->getAllText(page).text() : m_report.pageText(page);
}

void ReportPreview::printPages(QPrinter &printer)
{
    if (!m_fromPdf) {
        printReport(m_report, printer);
        return;
    }
    // A PDF made elsewhere: each page drawn as a picture at the printer's resolution.
    QPainter painter;
    if (!painter.begin(&printer))
        throw ReportError(l10n::LangText(QStringLiteral("@ReportPreview.Str_CannotPrint"),
                                         QStringLiteral("Impossible d'imprimer sur %1"))
                              .arg(printer.printerName()));
    // The printer reports pages from 1, and 0 when no range was chosen. In a document of 10 pages,
    // 2 to 4 gives indexes 1 to 3, 8 to 12 gives 7 to 9, and no range gives 0 to 9.
    const int first = printer.fromPage() > 0 ? printer.fromPage() - 1 : 0;
    const int last = printer.toPage() > 0 ? std::min(printer.toPage(), pageCount()) - 1 : pageCount() - 1;
    for (int page = first; page <= last; ++page) {
        // The painter starts on a fresh page, so a new one is needed only between pages.
        if (page > first)
            printer.newPage();
        const QRect target = painter.viewport();
        const QSizeF points = m_document->pagePointSize(page);
        // The smaller ratio fits the whole page and keeps its proportions: 595 x 842 points on
        // 4960 x 7016 pixels gives about 8.336 and 8.332, so the height decides.
        const double scale = std::min(target.width() / points.width(), target.height() / points.height());
        const QSize pixels((points * scale).toSize());
        painter.drawImage(QPoint(0, 0), m_document->render(page, pixels));
    }
    painter.end();
}

// Returns the index of the page found, or -1. The unit is the page: repeated hits on one page
// count once.
int ReportPreview::findNext()
{
    const QString text = m_search->text().trimmed();
    const int count = pageCount();
    if (text.isEmpty() || count == 0)
        return -1;
    // Starts after the current page and wraps, testing the current page last. On index 3 of 5
    // pages the order is 4, 0, 1, 2, 3.
    for (int step = 1; step <= count; ++step) {
        const int page = (currentPage() + step) % count;
        if (pageText(page).contains(text, Qt::CaseInsensitive)) {
            goToPage(page);
            return page;
        }
    }
    ui::Dialogs::information(ft(QStringLiteral("Self"), QStringLiteral("NotFound"), QStringLiteral("Texte introuvable")), this);
    return -1;
}

void ReportPreview::pageSetup()
{
    // Created on first use and then kept, so settings chosen here still hold when print() uses the
    // same printer.
    if (!m_printer)
        m_printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    if (ui::Dialogs::recordNotice(QStringLiteral("pagesetup"), windowTitle(), m_report.title))
        return;
    QPageSetupDialog dialog(m_printer.get(), this);
    dialog.exec();
}

void ReportPreview::print()
{
    if (!m_printer)
        m_printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    QPrinter &printer = *m_printer;
    // Set on each call, since setReport() can change the title while the printer is kept.
    printer.setDocName(m_report.title);
    // Scripted runs record the request instead of choosing a printer.
    if (ui::Dialogs::recordNotice(QStringLiteral("print"), windowTitle(), m_report.title))
        return;
    QPrintDialog dialog(&printer, this);
    dialog.setMinMax(1, std::max(1, pageCount()));
    if (dialog.exec() != QDialog::Accepted)
        return;
    try {
        printPages(printer);
    } catch (const ReportError &e) {
        ui::Dialogs::error(e.message(), this);
    }
}

} // namespace kest::report
