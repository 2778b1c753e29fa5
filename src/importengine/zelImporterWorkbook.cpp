/*
 * Adapts the platform's sheet reader to the engine's view of a workbook. OpenWorkbookFile turns a
 * failed opening into an exception, otherwise hands the reader to a private subclass that owns it.
 * A cell is converted anew at each request: its kind is settled first, from the cached result for
 * a formula, then its number and text follow from that kind. The search for the last data row uses
 * the abstract interface alone, so it serves other implementations too.
 */
#include "importengine/zelImporterWorkbook.h"

#include "importengine/zelImporterValue.h"

#include "platform/sheet/WorkbookReader.h"

#include <stdexcept>

namespace kest::importengine {

int ImpWorkbook::lastRowWithData(int sheet) const
{
    const int lastCol = lastColumn(sheet);
    // Walks upwards and stops at the first cell with data. With row 9 only formatted, row 8
    // holding spaces and row 7 holding the number 0, the result is 7. An empty sheet starts at -1
    // and skips the loop.
    for (int row = lastRow(sheet); row >= 0; --row) {
        for (int col = 0; col <= lastCol; ++col) {
            const ImpCell c = cell(sheet, row, col);
            if (c.kind == ImpCell::Kind::None || c.kind == ImpCell::Kind::Blank)
                continue;
            if (c.kind == ImpCell::Kind::Text && TrimBlanksAndControls(c.text).isEmpty())
                continue;
            return row;
        }
    }
    return -1;
}

namespace {

/// Days between the 1904 and the 1900 date systems.
constexpr double k1904Offset = 1462.0;

class SheetWorkbook : public ImpWorkbook
{
public:
    explicit SheetWorkbook(std::unique_ptr<sheet::WorkbookReader> reader) : m_reader(std::move(reader)) {}

    int sheetCount() const override { return m_reader->sheetCount(); }
    QString sheetName(int sheet) const override { return m_reader->sheetName(sheet); }
    int lastRow(int sheet) const override { return m_reader->lastRow(sheet); }
    int lastColumn(int sheet) const override { return m_reader->lastColumn(sheet); }

    ImpCell cell(int sheetIndex, int row, int column) const override
    {
        const sheet::Cell c = m_reader->cell(sheetIndex, row, column);
        ImpCell out;
        out.formula = c.isFormula();
        // Without the result type, each formula would end in the Formula case below and read as
        // Blank.
        const sheet::CellType type = out.formula ? c.resultType : c.type;
        switch (type) {
        case sheet::CellType::Empty:
            // A formula without a result is still a stored cell, so it must not read as None.
            out.kind = out.formula ? ImpCell::Kind::Blank : ImpCell::Kind::None;
            break;
        case sheet::CellType::Blank: out.kind = ImpCell::Kind::Blank; break;
        case sheet::CellType::Text: out.kind = ImpCell::Kind::Text; break;
        case sheet::CellType::Number:
            out.kind = c.isDate() ? ImpCell::Kind::DateTime : ImpCell::Kind::Number;
            break;
        case sheet::CellType::Boolean: out.kind = ImpCell::Kind::Boolean; break;
        case sheet::CellType::Error: out.kind = ImpCell::Kind::Error; break;
        case sheet::CellType::Formula: out.kind = ImpCell::Kind::Blank; break;
        }
        out.number = c.number;
        // Only date cells are shifted: serial 0 of the 1904 system becomes 1462, which is 1
        // January 1904 in the engine's count.
        if (out.kind == ImpCell::Kind::DateTime && c.date1904)
            out.number += k1904Offset;
        out.boolean = c.boolean();
        out.text = type == sheet::CellType::Text ? c.text : c.displayText();
        out.numberFormat = c.numberFormat == QLatin1String("General") ? QString() : c.numberFormat;
        out.percentFormat = c.isPercent();
        return out;
    }

private:
    std::unique_ptr<sheet::WorkbookReader> m_reader;
};

} // namespace

std::unique_ptr<ImpWorkbook> OpenWorkbookFile(const QString &fileName)
{
    sheet::WorkbookReader::OpenResult r = sheet::WorkbookReader::open(fileName);
    if (!r)
        throw std::runtime_error(r.error.toStdString());
    return std::make_unique<SheetWorkbook>(std::move(r.workbook));
}

} // namespace kest::importengine
