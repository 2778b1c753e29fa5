#pragma once

#include <QChar>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <stdexcept>
#include <vector>

namespace kest::sheet {
class WorkbookWriter;
}

namespace kest {

/// Misuse of the table writer: the message names the operation, such as
/// "zelCSV.SaveFile: No file name set".
class EZelAssertionFailed : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// Bad data given to the table writer, or a file it could not write.
class EZelExportError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// One column of a TZelExporter.
class TExportField
{
public:
    QString FName;   ///< the column's token, letters A to Z lower-cased
    QChar FType;     ///< 'S' text, 'F' float, 'I' integer, 'D' date, 'B' Boolean
    QString FHeader;
    QVariant FValue; ///< the pending line's value; a null QVariant when not set

    /// The value as it goes into a delimited line ("." as decimal point,
    /// dates "yyyy-mm-dd", Booleans "True"/"False"; empty when not set).
    /// Throws EZelExportError for an unknown type or a value of the wrong kind.
    QString Write() const;
};

/// The text as it goes into a delimited line: enclosed in double quotes,
/// its own doubled, when it holds a double quote, the delimiter or a line
/// break; unchanged otherwise.
QString QuoteCsvField(QChar delimiter, const QString &text);

/// Writes a table of typed columns as delimited text (UTF-8 with a
/// byte-order mark, or windows-1252; lines end with CR LF) or as a workbook
/// (.xls when the file name ends so, .xlsx otherwise). Columns are declared
/// once; each line is filled by token and written by NewLine or SaveFile.
/// Nothing reaches the disk before SaveFile.
class TZelExporter
{
public:
    TZelExporter();
    virtual ~TZelExporter();
    TZelExporter(const TZelExporter &) = delete;
    TZelExporter &operator=(const TZelExporter &) = delete;

    QChar FDelimiter = u'\t';
    bool FWantExcel = false;
    QString FFileName;
    std::vector<std::unique_ptr<TExportField>> FFields;
    bool FCsvUTF8 = true;

    /// Appends a column; returns it (owned by the exporter).
    TExportField *AddField(QChar AType, const QString &Atoken, const QString &Aheader);
    TExportField *AddString(const QString &Atoken, const QString &Aheader);
    TExportField *AddFloat(const QString &Atoken, const QString &Aheader);
    TExportField *AddInteger(const QString &Atoken, const QString &Aheader);
    TExportField *AddDate(const QString &Atoken, const QString &Aheader);
    TExportField *AddBoolean(const QString &Atoken, const QString &Aheader);

    /// Writes the header line now. Throws EZelAssertionFailed without columns.
    void WriteHeader();
    /// Sets the pending value of the first column of that token (letter case
    /// of A to Z ignored). Throws EZelAssertionFailed without columns,
    /// EZelExportError for an unknown token.
    void SetValue(const QString &Atoken, const QVariant &AValue);
    QVariant GetValue(const QString &Atoken) const;
    /// WriteLine, then ClearValues.
    void NewLine();
    /// Writes the pending line when a value was set since the last one.
    void WriteLine();
    /// Every value back to null. Throws EZelAssertionFailed without columns.
    void ClearValues();
    /// NewLine, then removes every column.
    void ClearFields();
    /// Writes one line of free text now (a text cell in the first column of
    /// a workbook).
    void WriteRaw(const QString &s);
    /// Starts a new sheet of the workbook named title (cleaned of what a
    /// sheet title may not hold), without columns, from its first row.
    void NewSheet(const QString &title);
    /// Names the current sheet (31 characters at most).
    void SetSheetTitle(const QString &title);
    /// WriteLine, then writes the file. Throws EZelAssertionFailed without
    /// a file name, EZelExportError when the file cannot be written.
    void SaveFile();

private:
    TExportField *find(const QString &token, const char *operation) const;
    void writeWorkbookLine();

    QStringList sl;
    std::unique_ptr<sheet::WorkbookWriter> XLS;
    bool ValuesAdded = false;
    int ExcelLineNumber = 0;
    int CurrentSheet = 0;
};

} // namespace kest
