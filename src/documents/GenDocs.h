#pragma once

// The document generator: a window that fills a DOCX template with the data of
// one object (a work, a group, a tag, a quote, an invoice) as the settings file
// gendocs.xml describes it, writes the result as DOCX or PDF, and shows both
// the document (read-only, as its PDF) and the events of the generation.
//
// Every DOCVARIABLE field of the template goes through docCalculateDocumentVariable:
// its first word names a function. The region functions ("doc", "distinct",
// "count", "select") open a settings table for an object and merge a sub-document
// once per row or compute a value over the rows; regions nest, each sub-document's
// fields being evaluated by the same handler, and the active datasets (adsl) and
// the documents being merged (DirStack) are stacks of the enclosing regions.

#include "documents/GenDocsData.h"
#include "documents/GenDocsLog.h"
#include "platform/docx/DocxMerge.h"

#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <vector>

class QAction;
class QLabel;
class QStackedWidget;
class QStatusBar;
class QTabWidget;
class QThread;

namespace kest::core {
class TRegistryStorage;
}
namespace kest::db {
class MemTable;
class PgConnection;
} // namespace kest::db
namespace kest::report {
class ReportPreview;
}
namespace kest::ui {
class DataGrid;
class Ribbon;
} // namespace kest::ui

namespace kest::documents {

/// The marker that a "killlastline" region leaves; it is deleted after the merge
/// with the character after it (the end of its paragraph).
inline const QString RemoveMeMarker = QStringLiteral("&&RemoveMe&&");

/// Joins the PDF files (pages in list order) into ADestFile; "DOCX" only says
/// that it is not supported; any other format does nothing. A file that cannot
/// be read is a DocxError naming it, and nothing is written.
void AssembleDocuments(const QString &AFormat, const QString &ADestFile, const QStringList &AFiles);

class TFGenDocs : public QWidget
{
    Q_OBJECT
public:
    /// The window on that connection (not owned); it frees itself when closed.
    TFGenDocs(QWidget *AOwner, db::PgConnection *APgConn);
    ~TFGenDocs() override;

    /// What callers set before showing: the place storage (the window's size and
    /// place are kept under "Rapports\"), the shared layout look and the ribbon's
    /// colour scheme (the current skin's name).
    void ApplySharedLooks();
    void setPlaceStorage(core::TRegistryStorage *storage) { m_placeStorage = storage; }
    QString ribbonColorScheme() const { return m_ribbonColorScheme; }

    /// Merges the template modele for object objectid of the settings table
    /// Context into the shown document and saves it as Afilename in fileformat
    /// ("DOCX" or "PDF", exactly). Returns Afilename. Throws for an unknown format
    /// (before anything), for settings that cannot be read, and when a generation
    /// is already running in this window.
    QString Generate(const QString &modele, const QString &Afilename, const QString &Context,
                     const QString &fileformat, int objectid, bool AlwaysOverwrite);
    /// Writes the shown document; asks before replacing a file unless AlwaysOverwrite.
    void SaveResult(const QString &FileName, const QString &Format, bool AlwaysOverwrite);

    /// The field handler of every merge of the window.
    void docCalculateDocumentVariable(docx::DocVariableEvent &E);
    /// Finds a file for "doc", "distinct" and "image": relative to the document
    /// being merged, then to each of its parent folders; Path becomes the file found.
    bool FindDocumentFile(QString &Path);

    // ---- commands
    void BTestClick();
    void aExportToPDFExecute();
    void vDebugDblClick();
    void aPrintExecute();
    void aPageSetupExecute();
    /// Opens the shown document in the user's word processor (a copy: the window's
    /// document stays as generated).
    void aOpenInEditorExecute();

    bool isGenerating() const { return m_generating; }
    /// The shown document.
    const docx::DocxPackage &document() const { return doc; }
    /// The PDF of the shown document, converting it when it is stale. Throws DocxError.
    QByteArray documentPdf();
    /// The PDF's author and creator ("Le Kest", "DiDedi"); a caller may replace the
    /// creator. Title and date come from the caller too.
    docx::PdfInfo pdfInfo;

    // ---- components
    ui::Ribbon *dxRibbon1 = nullptr;
    QWidget *dxLayoutControl1 = nullptr;
    QTabWidget *pcPages = nullptr;
    QWidget *liDoc = nullptr;
    QWidget *liDebug = nullptr;
    QStackedWidget *docStack = nullptr;
    QLabel *lDocState = nullptr;
    QStatusBar *StatusBar1 = nullptr;
    QLabel *spFree = nullptr, *spErrors = nullptr, *spWarnings = nullptr;
    ui::DataGrid *GDebug = nullptr;
    db::MemTable *vtDebug = nullptr;
    QAction *aPrint = nullptr, *aPageSetup = nullptr, *aExportToPDF = nullptr, *aOpenInEditor = nullptr;
    QAction *BTest = nullptr;
    report::ReportPreview *preview() const { return m_preview; }

    // ---- state of the generation
    TGenDocsLog log;
    std::unique_ptr<TGenDocsData> data;
    db::PgConnection *PgConn = nullptr;
    QString Filename;
    /// Paths of the documents being merged, the template at the bottom.
    QStringList DirStack;
    /// Variables of "set" and "get", by lower-cased name.
    QHash<QString, QString> Vars;
    std::unique_ptr<TDebugEventList> DebugEventList;
    int nbErrors() const { return log.nbErrors; }
    int nbWarnings() const { return log.nbWarnings; }

    void retranslate();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void buildWindow();
    void CopyEventsToTable();
    void showDocumentPage();
    void scheduleDocumentView();
    void refreshDocumentView();
    void documentChanged();
    void writePdf(const QString &pdfPath);

    /// Merges templ (the document at path) into out with the handler, path on DirStack meanwhile.
    void mergeDocument(const QString &path, const docx::DocxPackage &templ, docx::DocxPackage &out,
                       docx::MergeRows *rows);

    // The functions of the document variables.
    struct Call;
    void regionFunction(Call &c);
    void valueFunction(Call &c);
    QString DescribeVariable(const Call &c) const;
    docx::FieldValue FieldToValue(const db::PgQuery &q, int field, int Decimals, bool English, bool AltFormat);
    void champ(Call &c);
    void image(Call &c);
    void qrcode(Call &c);
    void eval(Call &c);
    void logFunction(Call &c);

    docx::DocxPackage doc;
    // The packages being merged, in step with DirStack (the picture width is the
    // usable width of the document that holds the field).
    std::vector<const docx::DocxPackage *> m_docStack;
    QString m_step;
    // While a run or a conversion is under way (events are processed meanwhile),
    // a close waits for it.
    struct Busy {
        explicit Busy(TFGenDocs *window);
        ~Busy();
        TFGenDocs *w;
    };
    int m_busy = 0;
    bool m_generating = false;
    bool m_closeRequested = false;
    bool m_shown = false;
    bool m_pdfStale = true;
    /// What the document page's label says, so that it is said again in another language.
    enum class DocState { NoDocument, Converting, Message };
    DocState m_docState = DocState::NoDocument;
    bool m_viewScheduled = false;
    QByteArray m_pdf;
    report::ReportPreview *m_preview = nullptr;
    core::TRegistryStorage *m_placeStorage = nullptr;
    QString m_ribbonColorScheme;
};

// What the callers share: the generator window shown, a template's row and the
// name and folder of the document it makes.

/// A generator window owned by the application on the main connection, with the
/// shared looks, shown.
TFGenDocs *ShowGenDocsWindow();

/// The row of documenttemplates a caller generates from.
struct DocumentTemplate {
    bool found = false;
    QString prefix;
    QString fileformat;
    bool assemble = false;
};
DocumentTemplate ReadDocumentTemplate(db::PgConnection *connection, int iddocumenttemplate);
/// head (the object's letter and id or number), "_" + prefix when there is one, "_" +
/// label, then ".docx" or ".pdf" by the format (nothing for another one), cleaned of
/// characters no file name takes.
QString DocumentFileName(const QString &head, const QString &label, const DocumentTemplate &t);
/// The configuration's path_documents with a final separator, else the working folder.
QString DocumentsFolder();

// Helpers of the value functions, shared with the tests.

/// The amount rounded to Decimals (at most 20, else ERangeError), digits grouped
/// by three with a blank, "." as the decimal point: 1234.5 with 2 gives "1 234.50".
QString FormatAmountText(double Value, int Decimals);
/// Taken as a four-decimal amount, rounded to cents (halves to the even cent).
double RoundTwoDecimals(double x);
/// Rounded to cents, then moved to the nearest multiple of 0.05.
double RoundTrick(double x);
/// "a|b|c" gives "a, b et c"; a list without "|" is returned as it is.
QString JoinVirgulesEt(const QString &List);
/// The QR code of the text (ISO 8859-1) as a PNG of Trunc(Size × 150) pixels square,
/// quiet zone of 4 modules, level 0 to 3 (L, M, Q, H), white transparent.
/// Throws UtilityError when the text cannot be encoded.
QByteArray QRCodePng(const QString &Text, double Size, int Level);

} // namespace kest::documents
