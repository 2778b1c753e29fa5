#pragma once

// The in-memory form every workbook back end fills, and that WorkbookReader
// answers from. Not for use outside src/platform/sheet.

#include "WorkbookReader.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <vector>

namespace kest::sheet::detail {

/// Largest sheet any of the formats allows.
constexpr int kMaxRows = 1048576;
constexpr int kMaxColumns = 16384;
/// A workbook of more cells is refused rather than read into memory
/// (a few repeated rows of an .ods file can claim billions).
constexpr qsizetype kMaxCells = 16 * 1024 * 1024;

struct StoredCell {
    std::uint32_t row = 0;
    std::uint16_t column = 0;
    CellType type = CellType::Empty;
    CellType resultType = CellType::Empty;
    std::int32_t style = 0;   // index in WorkbookData::styles
    std::int32_t text = -1;   // index in WorkbookData::strings
    std::int32_t formula = -1;
    double number = 0;
};

struct StyleEntry {
    QString numberFormat;
    FormatKind kind = FormatKind::General;
};

struct SheetData {
    QString name;
    std::vector<StoredCell> cells;
    bool sorted = true;
    int lastRow = -1;
    int lastColumn = -1;

    void add(const StoredCell &cell)
    {
        if (!cells.empty()) {
            const StoredCell &last = cells.back();
            if (cell.row < last.row || (cell.row == last.row && cell.column <= last.column))
                sorted = false;
        }
        cells.push_back(cell);
    }
    /// Sorts the cells by place (a later cell at the same place wins) and
    /// finds the last row and column with a value.
    void finish();
    const StoredCell *find(int row, int column) const;
};

struct WorkbookData {
    WorkbookReader::FileFormat format = WorkbookReader::FileFormat::Xlsx;
    bool date1904 = false;
    std::vector<SheetData> sheets;
    std::vector<QString> strings;
    std::vector<StyleEntry> styles{StyleEntry{QStringLiteral("General"), FormatKind::General}};
    qsizetype totalCells = 0;

    int addString(const QString &text)
    {
        strings.push_back(text);
        return int(strings.size() - 1);
    }
    /// The style index of a format code, shared by every cell that uses it.
    int styleFor(const QString &numberFormat);
    void finish()
    {
        for (SheetData &sheet : sheets)
            sheet.finish();
    }

private:
    QHash<QString, int> m_styleIndex;
};

} // namespace kest::sheet::detail
