// The .xlsx back end of WorkbookWriter, on libxlsxwriter.

#include "WriterModel.h"

#include <QFile>

#include <xlsxwriter.h>

#include <vector>

namespace kest::sheet::detail {

namespace {

QString lxwMessage(lxw_error code)
{
    return QString::fromUtf8(lxw_strerror(code));
}

} // namespace

// Builds the whole workbook through libxlsxwriter, which writes the file when the workbook is
// closed. Formats come first because the cells need their pointers. A failed column, row or cell
// does not stop the loop: the first failure is remembered and reported after closing. Returns an
// empty text on success.
QString writeXlsx(const WriterModel &model, const QString &path)
{
    // The C library takes a narrow path, so the name is put into the encoding the system uses for
    // files.
    const QByteArray fileName = QFile::encodeName(path);
    lxw_workbook *workbook = workbook_new(fileName.constData());
    if (!workbook)
        return QStringLiteral("the workbook cannot be created");

    // Runs parallel to model.styles, so a cell's style number is an index into it. The formats
    // belong to the workbook, which frees them when it is closed.
    std::vector<lxw_format *> formats;
    formats.reserve(model.styles.size());
    for (const CellStyle &style : model.styles) {
        if (!style.bold && style.numberFormat.isEmpty() && style.builtinFormat < 0) {
            // A plain style still takes a slot, or the later indexes would shift. Null means no
            // format to the library.
            formats.push_back(nullptr);
            continue;
        }
        lxw_format *format = workbook_add_format(workbook);
        if (style.bold)
            format_set_bold(format);
        // A built-in number wins over a format text when a style holds both; a negative one means
        // that there is none.
        if (style.builtinFormat >= 0)
            format_set_num_format_index(format, uint8_t(style.builtinFormat));
        else if (!style.numberFormat.isEmpty())
            format_set_num_format(format, style.numberFormat.toUtf8().constData());
        formats.push_back(format);
    }

    lxw_error failure = LXW_NO_ERROR;
    QString where;
    // Keeps the first error only, with its place, since later ones may merely follow from it.
    const auto check = [&](lxw_error code, const QString &place) {
        if (code != LXW_NO_ERROR && failure == LXW_NO_ERROR) {
            failure = code;
            where = place;
        }
    };

    for (const WriterSheet &sheet : model.sheets) {
        lxw_worksheet *worksheet = workbook_add_worksheet(workbook, sheet.title.toUtf8().constData());
        if (!worksheet) {
            // Closing is also what frees the workbook, so it is needed before this early return.
            workbook_close(workbook);
            return QStringLiteral("the sheet \"%1\" cannot be created").arg(sheet.title);
        }
        for (const auto &[column, width] : sheet.columnWidths) {
            // A width of 0 or less means a hidden column. It is passed on as an option with the
            // default width, so the column has a usual width when shown again.
            if (width <= 0) {
                lxw_row_col_options hidden{};
                hidden.hidden = 1;
                check(worksheet_set_column_opt(worksheet, lxw_col_t(column), lxw_col_t(column), LXW_DEF_COL_WIDTH,
                                               nullptr, &hidden), sheet.title);
            } else {
                check(worksheet_set_column(worksheet, lxw_col_t(column), lxw_col_t(column), width, nullptr),
                      sheet.title);
            }
        }
        for (const auto &[row, height] : sheet.rowHeights) {
            // The same rule as for columns: a height of 0 or less hides the row.
            if (height <= 0) {
                lxw_row_col_options hidden{};
                hidden.hidden = 1;
                check(worksheet_set_row_opt(worksheet, lxw_row_t(row), LXW_DEF_ROW_HEIGHT, nullptr, &hidden),
                      sheet.title);
            } else {
                check(worksheet_set_row(worksheet, lxw_row_t(row), height, nullptr), sheet.title);
            }
        }
        for (const WriterCell &c : sheet.cells) {
            // No range check is made: c.style must be a valid index into model.styles.
            lxw_format *format = formats[size_t(c.style)];
            const lxw_row_t row = lxw_row_t(c.row);
            const lxw_col_t column = lxw_col_t(c.column);
            lxw_error code = LXW_NO_ERROR;
            switch (c.kind) {
            case WriterCellKind::Text:
                // An empty text: libxlsxwriter writes a blank with a format, else nothing.
                code = worksheet_write_string(worksheet, row, column, c.text.toUtf8().constData(), format);
                break;
            case WriterCellKind::Number:
                code = worksheet_write_number(worksheet, row, column, c.number, format);
                break;
            case WriterCellKind::Boolean:
                code = worksheet_write_boolean(worksheet, row, column, c.number != 0, format);
                break;
            case WriterCellKind::Blank:
                code = worksheet_write_blank(worksheet, row, column, format);
                break;
            case WriterCellKind::Formula: {
                // The model holds the formula without its equals sign. The named variable keeps
                // the bytes alive for the calls below.
                const QByteArray formula = (u'=' + c.text).toUtf8();
                // The library calculates nothing, so the known result is stored with the formula,
                // for programs that show a file without recalculating it. For a formula cell,
                // c.result must be a valid index into the results of this sheet.
                const FormulaValue &v = sheet.results[size_t(c.result)];
                // Text and error results are stored as strings; all other types go through
                // v.number.
                if (v.type == FormulaValue::Type::Text || v.type == FormulaValue::Type::Error)
                    code = worksheet_write_formula_str(worksheet, row, column, formula.constData(), format,
                                                       v.text.toUtf8().constData());
                else
                    code = worksheet_write_formula_num(worksheet, row, column, formula.constData(), format,
                                                       v.number);
                break;
            }
            }
            // Rows and columns count from 0 in the model and from 1 in the message: row 0, column
            // 2 reads "row 1, column 3".
            check(code, QStringLiteral("%1, row %2, column %3").arg(sheet.title).arg(c.row + 1).arg(c.column + 1));
        }
    }

    // Runs after a failure too, because it releases the workbook as well as writing the file.
    const lxw_error closed = workbook_close(workbook);
    // A failed call comes before an error of closing, as it names the place in the sheet.
    if (failure != LXW_NO_ERROR)
        return QStringLiteral("%1 (%2)").arg(lxwMessage(failure), where);
    if (closed != LXW_NO_ERROR)
        return QStringLiteral("the workbook cannot be written: %1").arg(lxwMessage(closed));
    return {};
}

} // namespace kest::sheet::detail
