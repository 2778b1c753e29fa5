#pragma once

// The import engine's view of a workbook: sheets, cells with their kind,
// value, display text and number format. One implementation sits over the
// workbook readers of src/platform/sheet (.xls, .xlsx/.xlsm/.xltx, .ods);
// tests may give the importer another.

#include <QString>

#include <memory>

namespace kest::importengine {

/// One cell as the engine reads it.
struct ImpCell {
    enum class Kind {
        None,      ///< no cell stored at that place
        Blank,     ///< a cell without value (formatting only)
        Boolean,
        Error,
        Text,
        Number,    ///< a number whose format is not a date format
        DateTime,  ///< a number shown with a date or time format
    };
    Kind kind = Kind::None;
    bool formula = false;      ///< the value is a formula's cached result
    double number = 0.0;       ///< Number, DateTime (day serial)
    bool boolean = false;
    QString text;              ///< the text the reader gives for the cell
    QString numberFormat;      ///< format code ("0.00%"), empty for General
    int builtinFormat = -1;    ///< built-in format number when known, else -1
    bool percentFormat = false; ///< the reader knows the format as a percentage

    /// A percent format: its code holds "%", it is the built-in format 9 or
    /// 10, or the reader says so.
    bool isPercent() const
    {
        return percentFormat || numberFormat.contains(QLatin1Char('%')) || builtinFormat == 9
               || builtinFormat == 10;
    }
};

/// An open workbook. Rows and columns are numbered from 0.
class ImpWorkbook
{
public:
    virtual ~ImpWorkbook() = default;
    virtual int sheetCount() const = 0;
    virtual QString sheetName(int sheet) const = 0;
    /// Last row that holds a stored cell, -1 for an empty sheet.
    virtual int lastRow(int sheet) const = 0;
    /// Last column that holds a stored cell, -1 for an empty sheet.
    virtual int lastColumn(int sheet) const = 0;
    virtual ImpCell cell(int sheet, int row, int column) const = 0;

    /// Last row holding data: a cell that is not blank, a text cell counting
    /// only when its trimmed text is not empty; -1 when none.
    int lastRowWithData(int sheet) const;
};

/// Opens a workbook by its extension (.xls, .xlsx, .xlsm, .xltx, .ods).
/// Throws std::runtime_error with the reader's message when it can't be read.
std::unique_ptr<ImpWorkbook> OpenWorkbookFile(const QString &fileName);

} // namespace kest::importengine
