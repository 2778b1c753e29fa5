#pragma once

// The bulk importer: reads a workbook or a delimited text file into a preview
// grid, derives one key per column from the header line and hands every line
// after it, as one JSON object of text values, to its caller's callbacks. It
// interprets nothing: what the lines become is the caller's business.

#include <QDialog>
#include <QString>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QToolButton;

namespace kest::db {
class MemTable;
}

namespace kest::ui {
class BandedGrid;
}

namespace kest::core {
class TRegistryStorage;
}

namespace kest::importing {

/// Before the first line of a run: the file name as typed and the sheet name
/// (empty for a text file read in a fresh window). Throwing ends the run.
using TBulkImporterStartCallback =
    std::function<void(QObject *Sender, const QString &Filename, const QString &TabName)>;
/// One line: its position among the imported lines (from 1) and its JSON text.
using TBulkImporterPostCallback = std::function<void(QObject *Sender, int lineenumber, const QString &json)>;
/// After the last line, with the outcome of the run. A stop that throws (its own
/// writing failed) has the run reported with that error instead of as done.
using TBulkImporterStopCallback = std::function<void(QObject *Sender, bool Success)>;

class TFBulkImporter : public QDialog
{
    Q_OBJECT
public:
    explicit TFBulkImporter(QWidget *AOwner = nullptr);
    ~TFBulkImporter() override;

    // ---- controls (kept in the form storage)
    QLineEdit *EFilename = nullptr;
    QToolButton *bChooseFile = nullptr; ///< the ellipsis: a file dialog, then the preview
    QToolButton *bReload = nullptr;     ///< reloads the preview
    QComboBox *EType = nullptr;         ///< "XLS", "CSV" or "FIX"
    QCheckBox *cbUnQuote = nullptr;
    QLineEdit *EDelim = nullptr;
    QComboBox *EXlsTab = nullptr;       ///< the sheet; its list holds the workbook's sheets
    QLineEdit *EHeaderH = nullptr;
    QLineEdit *EMaxLine = nullptr;
    QLabel *lStatus = nullptr;
    QTabWidget *pcMain = nullptr;
    QWidget *tsOriginal = nullptr;
    /// Row 0 holds the keys, row N the file's line N; column LineNumber, then the file's
    /// columns Col_A, Col_B …
    kest::ui::BandedGrid *tvOriginal = nullptr;
    QPushButton *bMakeHeadersUnique = nullptr;
    QPushButton *bImport = nullptr;

    /// Where the controls' values are kept (under "BulkImporter\"); nothing is kept
    /// when unset.
    kest::core::TRegistryStorage *Storage = nullptr;

    /// Keeps the callbacks and shows the window modally; returns once it is closed.
    void DoImport(TBulkImporterStartCallback pcbStart, TBulkImporterPostCallback pcbPost,
                  TBulkImporterStopCallback pcbStop);
    /// Runs the window instead of its modal loop while set (tests drive it through it).
    static std::function<void(TFBulkImporter &)> &modalRunner();

    /// The preparation of a show: the stored controls, an empty status, the maximum
    /// 300 when empty, the type from the file's extension.
    void FormShow();
    /// Reads the file into the preview. An unreadable file or a header line beyond the
    /// end of a text file is told and leaves the grid empty.
    void LoadPreview();
    void bChooseFileClick();
    /// Makes every key unique from left to right ("titre", "titre1", "titre2"; an empty
    /// one becomes "col").
    void bMakeHeadersUniqueClick();
    /// One run: start, one post per line after the header line, stop; then the outcome.
    void bImportClick();

    /// The preview: the number of file columns and lines, a cell's text (line 0: the keys).
    int fileColumnCount() const;
    int previewLineCount() const;
    QString cellText(int line, int fileColumn) const;
    void setCellText(int line, int fileColumn, const QString &text);
    /// The JSON text of a preview line from its cells and the keys.
    QString LineJson(int line) const;

    /// "A" … "Z", then two letters ("AA" for index 26): the letters of a column (from 0).
    static QString ColumnLetters(int index);
    /// The key of a header: accents folded, lower case, only a–z, 0–9 and "_" kept.
    static QString ColumnKey(const QString &header);
    /// The fields of a text line split on the delimiter with the double quote as quote
    /// character, fields 1 to count; a line of one character is split like any other.
    static QStringList SplitLine(const QString &line, QChar delimiter, int count);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void retranslate();
    void RestoreControls();
    void SaveControls();
    int HeaderLine() const;
    int MaxLines() const;
    void ClearPreview();
    /// Builds the grid's columns for the file columns, captioned from the header cells.
    void CreateColumns(const QStringList &headers);
    void LoadWorkbook();
    void LoadText();

    TBulkImporterStartCallback m_start;
    TBulkImporterPostCallback m_post;
    TBulkImporterStopCallback m_stop;
    kest::db::MemTable *vtOriginal = nullptr;
    /// The grid row drawn in the header style: the header line's.
    int m_headerRow = -1;
};

} // namespace kest::importing
