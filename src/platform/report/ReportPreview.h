#pragma once

// The report preview: the laid-out pages shown through Qt PDF, with zoom, page
// navigation, printing and saving as PDF.

#include "platform/report/ReportEngine.h"

#include <QWidget>

#include <functional>
#include <memory>

class QAction;
class QBuffer;
class QLabel;
class QLineEdit;
class QPrinter;
class QPdfDocument;
class QPdfView;
class QSpinBox;
class QToolBar;

namespace kest::report {

class ReportPreview : public QWidget
{
    Q_OBJECT
public:
    /// Renders the pages to PDF and shows them. Throws ReportError.
    explicit ReportPreview(LaidOutReport report, QWidget *parent = nullptr);
    /// Shows a PDF made elsewhere (a generated document): printed and searched
    /// through its own pages.
    ReportPreview(const QByteArray &pdf, const QString &title, QWidget *parent = nullptr);
    ~ReportPreview() override;

    /// Lays the report out and shows its preview, freed when closed. A modal
    /// preview returns once it is closed (at once in scripted runs) and gives
    /// nullptr; a modeless one is returned shown.
    static ReportPreview *showReport(Report &report, bool modal, QWidget *parent = nullptr);

    const LaidOutReport &report() const { return m_report; }
    QPdfDocument *document() const { return m_document; }
    QPdfView *view() const { return m_view; }

    int pageCount() const;
    /// Page shown, from 0.
    int currentPage() const;
    void goToPage(int page);
    void nextPage();
    void previousPage();
    void zoomIn();
    void zoomOut();
    void fitToWidth();
    void fitToPage();
    double zoomFactor() const;

    /// Asks for a file name and writes the PDF there; errors are shown.
    void saveAsPdf();
    /// Asks for a printer and prints every page.
    void print();
    /// Prints the pages (the printer's page range when it has one). Throws ReportError.
    void printPages(QPrinter &printer);
    /// The printer's page set-up (paper, source); kept for the next print.
    void pageSetup();
    /// Goes to the next page (after the current one, from the first again at
    /// the end) whose text holds the search box's text, letter case ignored;
    /// returns that page (from 0), or -1 when no page holds it.
    int findNext();
    QLineEdit *searchBox() const { return m_search; }

    /// Enables "Modifier": open shows the designer on the report's definition
    /// (the preview is refreshed by setReport when the designer closes).
    void setDesigner(std::function<void()> open);
    bool canDesign() const { return bool(m_openDesigner); }
    void design();
    /// Shows another laid-out report (the same one after its layout changed).
    void setReport(LaidOutReport report);

    void retranslate();

private:
    void build();
    void updatePageLabel();
    QString pageText(int page) const;

    LaidOutReport m_report;
    bool m_fromPdf = false;
    QByteArray m_pdf;
    QBuffer *m_buffer = nullptr;
    QPdfDocument *m_document = nullptr;
    QPdfView *m_view = nullptr;
    QToolBar *m_bar = nullptr;
    QSpinBox *m_page = nullptr;
    QLineEdit *m_search = nullptr;
    std::unique_ptr<QPrinter> m_printer;
    QLabel *m_pageOf = nullptr;
    QAction *m_pageSetup = nullptr, *m_find = nullptr, *m_design = nullptr;
    std::function<void()> m_openDesigner;
    QAction *m_print = nullptr, *m_save = nullptr, *m_first = nullptr, *m_prior = nullptr,
            *m_next = nullptr, *m_last = nullptr, *m_zoomIn = nullptr, *m_zoomOut = nullptr,
            *m_width = nullptr, *m_whole = nullptr, *m_close = nullptr;
};

} // namespace kest::report
