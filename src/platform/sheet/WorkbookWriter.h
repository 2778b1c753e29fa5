#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

#include <memory>

namespace kest::sheet {

namespace detail {
struct WriterModel;
}

/// A sheet title as a workbook accepts it: the characters [ ] : * ? / and
/// backslash become "_", apostrophes at either end go, the result is cut to 31
/// characters, and an empty title becomes "Sheet". Every way of naming a
/// sheet goes through it; WorkbookWriter also makes titles unique.
QString cleanSheetTitle(const QString &title);

/// How a cell looks.
struct CellStyle {
    bool bold = false;
    /// A format code ("0.00", "0.00%", "dd/mm/yyyy"); empty for General
    /// (or, for a date, the default date format).
    QString numberFormat;
    /// A built-in number format of the spreadsheet by its id (14 short date,
    /// 20 time, 22 date and time…), as a reader sees it: the file names the id
    /// and no code, and each spreadsheet shows it its own way. -1 for none;
    /// when set it takes the place of numberFormat.
    int builtinFormat = -1;

    bool operator==(const CellStyle &other) const = default;
};

/// Builds a workbook in memory and writes it as .xlsx (Office Open XML) or
/// .xls (Excel 97). Rows and columns are numbered from 0. A call naming a
/// sheet that does not exist, or a negative place, is logged and ignored.
class WorkbookWriter
{
public:
    enum class FileFormat { Xlsx, Xls };

    /// What save() gives: success, or the reason the file was not written.
    struct SaveResult {
        QString error;
        explicit operator bool() const { return error.isEmpty(); }
    };

    WorkbookWriter();
    ~WorkbookWriter();
    WorkbookWriter(const WorkbookWriter &) = delete;
    WorkbookWriter &operator=(const WorkbookWriter &) = delete;

    /// Xls for a name ending in ".xls" (any letter case), Xlsx otherwise.
    static FileFormat formatForFileName(const QString &path);

    /// Adds a sheet and returns its index. An empty title gives "Sheet" and
    /// the sheet's number; a title already taken gets " (2)", " (3)"…
    int addSheet(const QString &title = {});
    int sheetCount() const;
    /// Renames a sheet, with the same cleaning as addSheet().
    void setSheetTitle(int sheet, const QString &title);
    QString sheetTitle(int sheet) const;

    /// Writes a cell; a later write at the same place replaces it. A text
    /// longer than a cell holds (32,767 characters) is cut there; an empty
    /// text leaves the cell blank.
    void writeText(int sheet, int row, int column, const QString &text, const CellStyle &style = {});
    /// A text cell holding the empty text, for files whose readers tell it
    /// from no cell. Excel 97 files hold it; libxlsxwriter cannot write one,
    /// so an .xlsx file gets no cell there (or a blank, with a style).
    void writeEmptyText(int sheet, int row, int column, const CellStyle &style = {});
    void writeNumber(int sheet, int row, int column, double value, const CellStyle &style = {});
    void writeBoolean(int sheet, int row, int column, bool value, const CellStyle &style = {});
    /// A date and time as a number with a date format ("dd/mm/yyyy", or
    /// "dd/mm/yyyy hh:mm:ss" when the time is not midnight, unless the
    /// style names one).
    void writeDateTime(int sheet, int row, int column, const QDateTime &value, const CellStyle &style = {});
    void writeDate(int sheet, int row, int column, const QDate &value, const CellStyle &style = {});
    /// A formula ("SUM(D4:D10)", with or without "="). Its result is computed
    /// when the file is saved and stored with it, so that readers which do
    /// not calculate see the value.
    void writeFormula(int sheet, int row, int column, const QString &formula, const CellStyle &style = {});
    /// A cell with a style and no value.
    void writeBlank(int sheet, int row, int column, const CellStyle &style);

    /// Column width in characters; 0 hides the column.
    void setColumnWidth(int sheet, int column, double characters);
    /// Row height in points; 0 hides the row.
    void setRowHeight(int sheet, int row, double points);
    /// Sets the widths of the columns firstColumn to lastColumn from the
    /// longest text shown in each (cells written so far), kept between
    /// minimum and maximum characters.
    void fitColumnWidths(int sheet, int firstColumn, int lastColumn, double minimum, double maximum);

    /// Writes the file in the format its name asks for (formatForFileName).
    SaveResult save(const QString &path);
    /// Writes the file in the given format. The file is replaced only once
    /// the new one is complete. A workbook without sheets gets one empty sheet.
    SaveResult save(const QString &path, FileFormat format);

private:
    bool validPlace(int sheet, int row, int column, const char *operation) const;
    std::unique_ptr<detail::WriterModel> d;
};

} // namespace kest::sheet
