#pragma once

// The workbook that WorkbookWriter builds in memory, as its file back ends
// see it. Not for use outside src/platform/sheet.

#include "Formula.h"
#include "WorkbookWriter.h"

#include <QString>

#include <cstdint>
#include <map>
#include <vector>

namespace kest::sheet::detail {

enum class WriterCellKind : std::uint8_t { Text, Number, Boolean, Formula, Blank };

struct WriterCell {
    int row = 0;
    int column = 0;
    int style = 0;   // index in WriterModel::styles
    int result = -1; // formula: index in WriterSheet::results, once prepared
    double number = 0;
    QString text;    // the text, or the formula without "="
    WriterCellKind kind = WriterCellKind::Blank;
};

struct WriterSheet {
    QString title;
    std::vector<WriterCell> cells;
    bool sorted = true;
    std::map<int, double> columnWidths; // characters
    std::map<int, double> rowHeights;   // points
    /// Formula results, once prepared; parsed formulas alike (invalid when
    /// the text is not of the language Formula reads).
    std::vector<FormulaValue> results;
    std::vector<Formula> formulas;

    const WriterCell *find(int row, int column) const;
};

struct WriterModel {
    std::vector<WriterSheet> sheets;
    std::vector<CellStyle> styles{CellStyle{}};

    int styleIndex(const CellStyle &style);
    /// Sorts the cells of every sheet (a later write at a place wins) and
    /// computes the results of the formulas.
    void prepare();
};

/// The Excel 97 file of the model. Returns an error text, empty on success.
QString writeXls(const WriterModel &model, QByteArray &out);
/// Writes the Office Open XML file of the model at path. Returns an error
/// text, empty on success.
QString writeXlsx(const WriterModel &model, const QString &path);

/// The format code a date cell gets when its style names none.
inline QString defaultDateFormat(bool withTime)
{
    return withTime ? QStringLiteral("dd/mm/yyyy hh:mm:ss") : QStringLiteral("dd/mm/yyyy");
}

} // namespace kest::sheet::detail
