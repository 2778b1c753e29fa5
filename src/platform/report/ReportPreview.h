#pragma once

// The report preview: the laid-out pages shown through Qt PDF, with zoom, page
// navigation, printing and saving as PDF.

#include "platform/report/ReportEngine.h"

#include <QWidget>

class QAction;
class QBuffer;
class QLabel;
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

    void retranslate();

private:
    void updatePageLabel();

    LaidOutReport m_report;
    QByteArray m_pdf;
    QBuffer *m_buffer = nullptr;
    QPdfDocument *m_document = nullptr;
    QPdfView *m_view = nullptr;
    QToolBar *m_bar = nullptr;
    QSpinBox *m_page = nullptr;
    QLabel *m_pageOf = nullptr;
    QAction *m_print = nullptr, *m_save = nullptr, *m_first = nullptr, *m_prior = nullptr,
            *m_next = nullptr, *m_last = nullptr, *m_zoomIn = nullptr, *m_zoomOut = nullptr,
            *m_width = nullptr, *m_whole = nullptr, *m_close = nullptr;
};

} // namespace kest::report
