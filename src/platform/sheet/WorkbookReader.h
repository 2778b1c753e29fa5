#pragma once

#include "NumberFormat.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <memory>

namespace kest::sheet {

namespace detail {
struct WorkbookData;
}

/// The type of a cell as the file holds it.
enum class CellType {
    Empty,   ///< no cell at that place
    Blank,   ///< a cell with a format and no value
    Text,
    Number,  ///< dates and times are numbers with a date format
    Boolean,
    Error,   ///< text holds the code, such as "#DIV/0!"
    Formula, ///< resultType tells the type of the cached result
};

/// One cell as read, by value.
struct Cell {
    CellType type = CellType::Empty;
    /// For a formula, the type of its cached result: Text, Number, Boolean,
    /// Error, or Empty when the file keeps no result. Otherwise equal to type.
    CellType resultType = CellType::Empty;
    double number = 0;       ///< Number; a Boolean as 0 or 1
    QString text;            ///< Text; an error's code
    QString formula;         ///< the formula without "=", when the file keeps its text
    QString numberFormat;    ///< the cell's format code ("General", "0.00%", "dd/mm/yyyy")
    FormatKind formatKind = FormatKind::General;
    bool date1904 = false;   ///< the workbook counts days from 1904

    /// A cell exists at that place (anything but Empty).
    bool exists() const { return type != CellType::Empty; }
    bool isFormula() const { return type == CellType::Formula; }
    bool boolean() const { return number != 0; }
    /// The number format shows values as percentages.
    bool isPercent() const { return formatKind == FormatKind::Percent; }
    /// The number format shows a date, a time or both.
    bool isDate() const { return isDateKind(formatKind); }
    /// The number read as a date and time (invalid for a number out of range).
    QDateTime dateTime() const { return serialToDateTime(number, date1904); }
    /// The text a spreadsheet shows in the cell: numbers through their format
    /// ("." as decimal point), Booleans as "TRUE" and "FALSE", errors as their code.
    QString displayText() const;
};

/// Reads a workbook: .xls (Excel 97 and later, BIFF8), .xlsx/.xlsm/.xltx/.xltm
/// (Office Open XML) and .ods (OpenDocument). The whole file is read when it
/// is opened; the reader then answers from memory and never touches the file
/// again. Rows and columns are numbered from 0.
class WorkbookReader
{
public:
    enum class FileFormat { Xls, Xlsx, Ods };

    /// What open() gives: a workbook, or the reason there is none.
    struct OpenResult {
        std::unique_ptr<WorkbookReader> workbook;
        QString error;
        explicit operator bool() const { return workbook != nullptr; }
    };

    ~WorkbookReader();
    WorkbookReader(const WorkbookReader &) = delete;
    WorkbookReader &operator=(const WorkbookReader &) = delete;

    /// Opens a file. The format is taken from the content, whatever the
    /// extension says (a ".xls" file is often an .xlsx or a web page).
    /// Never throws: a missing, damaged or foreign file gives an error text
    /// that begins with the file's name.
    static OpenResult open(const QString &path);
    /// The same for a file already in memory (the error names no file).
    static OpenResult openData(const QByteArray &data);

    FileFormat fileFormat() const;
    /// The workbook counts its dates from 1 January 1904.
    bool uses1904DateSystem() const;

    int sheetCount() const;
    /// The sheet's name, or an empty text for an index out of range.
    QString sheetName(int sheet) const;
    /// Index of the sheet of that name (letter case ignored), or -1.
    int sheetIndex(const QString &name) const;

    /// The cell at a place; an Empty cell for a place out of range.
    Cell cell(int sheet, int row, int column) const;
    /// Last row and last column that hold a value (Blank cells excepted),
    /// or -1 when the sheet holds none.
    int lastRow(int sheet) const;
    /// First row that holds a value (Blank cells excepted), or -1 when none.
    int firstRow(int sheet) const;
    int lastColumn(int sheet) const;
    /// Number of cells of the sheet, Blank cells included.
    qsizetype cellCount(int sheet) const;

private:
    explicit WorkbookReader(std::unique_ptr<detail::WorkbookData> data);
    std::unique_ptr<detail::WorkbookData> d;
};

} // namespace kest::sheet
