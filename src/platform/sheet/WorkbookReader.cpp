/*
 * Turns the bytes of a spreadsheet file into a queryable workbook. open() reads the file and
 * passes its bytes to openData(), which picks a loader from the leading bytes and the archive's
 * entries and lets it fill a WorkbookData. The sheets are then sorted and their extents measured
 * before a reader takes ownership of the data. Later queries rely on that order: cell() does a
 * binary search, and firstRow() stops at the first value it meets. Strings and styles sit in
 * workbook-wide tables that cells refer to by index, and cell() resolves those indexes into a
 * self-contained Cell.
 */
#include "WorkbookReader.h"

#include "OdsReader.h"
#include "WorkbookData.h"
#include "XlsReader.h"
#include "XlsxReader.h"
#include "ZipArchive.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace kest::sheet {

namespace detail {

void SheetData::finish()
{
    // add() clears this flag for a repeated place as well as for a step backwards, so a set flag
    // means strictly increasing places and nothing to merge.
    if (!sorted) {
        // The sort must be stable: cells at the same place keep the order they were added in,
        // which the merge below needs to let the last one win. Adding A at (2,1), B at (0,0) and C
        // at (2,1) sorts to B, A, C and merges to B, C.
        std::stable_sort(cells.begin(), cells.end(), [](const StoredCell &a, const StoredCell &b) {
            return a.row != b.row ? a.row < b.row : a.column < b.column;
        });
        // A later cell at the same place replaces the earlier one.
        std::vector<StoredCell> unique;
        unique.reserve(cells.size());
        for (const StoredCell &c : cells) {
            if (!unique.empty() && unique.back().row == c.row && unique.back().column == c.column)
                unique.back() = c;
            else
                unique.push_back(c);
        }
        cells.swap(unique);
        sorted = true;
    }
    // The two maxima are independent: values at (5,1) and (2,7) give 5 and 7, though (5,7) may
    // hold nothing. A sheet of formatted but valueless cells stays at -1.
    lastRow = -1;
    lastColumn = -1;
    for (const StoredCell &c : cells) {
        if (c.type == CellType::Blank || c.type == CellType::Empty)
            continue;
        lastRow = qMax(lastRow, int(c.row));
        lastColumn = qMax(lastColumn, int(c.column));
    }
}

// Binary search, valid only once finish() has sorted the cells. The pointer leads into the vector,
// so adding cells can invalidate it.
const StoredCell *SheetData::find(int row, int column) const
{
    const auto it = std::lower_bound(cells.begin(), cells.end(), std::make_pair(row, column),
                                     [](const StoredCell &c, const std::pair<int, int> &place) {
                                         // The stored row is unsigned; casting it to int keeps the
                                         // comparison signed, so a negative row or column simply
                                         // matches no cell.
                                         return int(c.row) != place.first ? int(c.row) < place.first
                                                                          : int(c.column) < place.second;
                                     });
    // The search gives the first cell not before the place, which may be a later one: with cells
    // at (0,0) and (0,3), asking for (0,1) lands on (0,3) and is rejected here.
    if (it == cells.end() || int(it->row) != row || int(it->column) != column)
        return nullptr;
    return &*it;
}

// Each distinct code is classified once, on first use. Cells keep the returned position, so
// entries in styles must not be reordered or removed.
int WorkbookData::styleFor(const QString &numberFormat)
{
    const QString code = numberFormat.isEmpty() ? QStringLiteral("General") : numberFormat;
    const auto it = m_styleIndex.constFind(code);
    if (it != m_styleIndex.constEnd())
        return it.value();
    styles.push_back(StyleEntry{code, classifyNumberFormat(code)});
    const int index = int(styles.size() - 1);
    m_styleIndex.insert(code, index);
    return index;
}

} // namespace detail

namespace {

const QByteArray kOleSignature("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);

enum class Detected { Xls, Xlsx, Ods, Unknown };

QString describeForeign(const QByteArray &data)
{
    // Only the first 2048 bytes are examined. They are lower-cased, so the patterns below must be
    // lower case too.
    const QByteArray head = data.left(2048).trimmed().toLower();
    if (head.startsWith("<?xml") && head.contains("urn:schemas-microsoft-com:office:spreadsheet"))
        return QStringLiteral("this is an Excel 2003 XML spreadsheet, which is not supported");
    if (head.contains("<html") || head.contains("<table") || head.startsWith("<!doctype"))
        return QStringLiteral("this is a web page (HTML), not a workbook");
    if (head.startsWith("{\\rtf"))
        return QStringLiteral("this is a rich-text document, not a workbook");
    if (head.startsWith("%pdf"))
        return QStringLiteral("this is a PDF document, not a workbook");
    return QStringLiteral("this is not a workbook (unknown format)");
}

} // namespace

QString Cell::displayText() const
{
    // A formula is shown through its cached result; one without a result falls to the default
    // branch and gives an empty text.
    const CellType shown = type == CellType::Formula ? resultType : type;
    switch (shown) {
    case CellType::Text:
    case CellType::Error:
        return text;
    case CellType::Boolean:
        return number != 0 ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    case CellType::Number:
        if (formatKind == FormatKind::Text)
            return formatGeneral(number);
        return formatNumber(number, numberFormat, date1904);
    default:
        return {};
    }
}

WorkbookReader::WorkbookReader(std::unique_ptr<detail::WorkbookData> data)
    : d(std::move(data))
{
}

// Defined here because destroying the unique_ptr needs the complete WorkbookData, which the header
// only declares.
WorkbookReader::~WorkbookReader() = default;

WorkbookReader::OpenResult WorkbookReader::open(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return {nullptr, QStringLiteral("%1: the file does not exist").arg(path)};
    if (!file.open(QIODevice::ReadOnly))
        return {nullptr, QStringLiteral("%1: the file cannot be opened: %2").arg(path, file.errorString())};
    const QByteArray data = file.readAll();
    // readAll() has no error return of its own, so without this check a partly read file would go
    // on to be parsed.
    if (file.error() != QFileDevice::NoError)
        return {nullptr, QStringLiteral("%1: the file cannot be read: %2").arg(path, file.errorString())};
    OpenResult result = openData(data);
    // Both texts go into a single arg() call, so a "%2" within the file name is not taken for a
    // placeholder.
    if (!result)
        result.error = QStringLiteral("%1: %2").arg(QFileInfo(path).fileName(), result.error);
    return result;
}

WorkbookReader::OpenResult WorkbookReader::openData(const QByteArray &data)
{
    if (data.isEmpty())
        return {nullptr, QStringLiteral("the file is empty")};

    // Held locally until loading succeeds; every error return drops it, so no caller sees a
    // half-filled workbook.
    auto content = std::make_unique<detail::WorkbookData>();
    QString error;
    if (data.startsWith(kOleSignature)) {
        content->format = FileFormat::Xls;
        error = detail::loadXls(data, *content);
    } else if (data.startsWith("PK\x03\x04") || data.startsWith("PK\x05\x06")) {
        detail::ZipArchive archive;
        const QString zipError = archive.open(data);
        if (!zipError.isEmpty())
            return {nullptr, QStringLiteral("the file is a damaged zip archive: %1").arg(zipError)};
        Detected kind = Detected::Unknown;
        QString ignored;
        // The declared type is consulted before the entry names. An OpenDocument text file thus
        // stays Unknown instead of being accepted for its content.xml, while an archive with no
        // usable mimetype is still recognised by its entries.
        const auto mimetype = archive.read(QStringLiteral("mimetype"), &ignored, 4096);
        if (mimetype && mimetype->trimmed().startsWith("application/vnd.oasis.opendocument"))
            kind = mimetype->contains("spreadsheet") ? Detected::Ods : Detected::Unknown;
        else if (archive.contains(QStringLiteral("xl/workbook.xml"))
                 || archive.contains(QStringLiteral("[Content_Types].xml")))
            kind = Detected::Xlsx;
        else if (archive.contains(QStringLiteral("content.xml")))
            kind = Detected::Ods;
        if (kind == Detected::Unknown) {
            if (mimetype && mimetype->startsWith("application/vnd.oasis.opendocument"))
                return {nullptr, QStringLiteral("this is an OpenDocument file, but not a spreadsheet")};
            return {nullptr, QStringLiteral("this zip archive is not a workbook")};
        }
        if (kind == Detected::Ods) {
            content->format = FileFormat::Ods;
            error = detail::loadOds(archive, *content);
        } else {
            content->format = FileFormat::Xlsx;
            error = detail::loadXlsx(archive, *content);
        }
    } else {
        return {nullptr, describeForeign(data)};
    }
    if (!error.isEmpty())
        return {nullptr, error};
    // Must run before the reader is handed out, since lookups need sorted cells and lastRow() and
    // lastColumn() return what is computed here.
    content->finish();
    // The constructor is private, so std::make_unique could not call it.
    return {std::unique_ptr<WorkbookReader>(new WorkbookReader(std::move(content))), {}};
}

WorkbookReader::FileFormat WorkbookReader::fileFormat() const
{
    return d->format;
}

bool WorkbookReader::uses1904DateSystem() const
{
    return d->date1904;
}

int WorkbookReader::sheetCount() const
{
    return int(d->sheets.size());
}

QString WorkbookReader::sheetName(int sheet) const
{
    if (sheet < 0 || sheet >= sheetCount())
        return {};
    return d->sheets[size_t(sheet)].name;
}

int WorkbookReader::sheetIndex(const QString &name) const
{
    // If several names differ only in letter case, the lowest index wins.
    for (int i = 0; i < sheetCount(); ++i)
        if (d->sheets[size_t(i)].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

Cell WorkbookReader::cell(int sheet, int row, int column) const
{
    Cell result;
    if (sheet < 0 || sheet >= sheetCount())
        return result;
    // Row and column need no range check, because find() returns null for any place without a
    // cell.
    const detail::StoredCell *stored = d->sheets[size_t(sheet)].find(row, column);
    if (!stored)
        return result;
    result.type = stored->type;
    result.resultType = stored->type == CellType::Formula ? stored->resultType : stored->type;
    result.number = stored->number;
    // An index of -1 means no text; that or an index past the table leaves the text empty.
    if (stored->text >= 0 && size_t(stored->text) < d->strings.size())
        result.text = d->strings[size_t(stored->text)];
    if (stored->formula >= 0 && size_t(stored->formula) < d->strings.size())
        result.formula = d->strings[size_t(stored->formula)];
    // An index outside the table falls back to entry 0, which WorkbookData creates as "General".
    const size_t style = stored->style >= 0 && size_t(stored->style) < d->styles.size()
                             ? size_t(stored->style) : 0;
    result.numberFormat = d->styles[style].numberFormat;
    result.formatKind = d->styles[style].kind;
    // Copied into the cell so that dateTime() and displayText() work without the reader.
    result.date1904 = d->date1904;
    return result;
}

int WorkbookReader::firstRow(int sheet) const
{
    if (sheet < 0 || sheet >= sheetCount())
        return -1;
    // Cells are kept sorted by place once the sheet is read.
    for (const detail::StoredCell &c : d->sheets[size_t(sheet)].cells)
        if (c.type != CellType::Blank && c.type != CellType::Empty)
            return int(c.row);
    return -1;
}

// A result of -1 can mean either a bad sheet index or a sheet without values.
int WorkbookReader::lastRow(int sheet) const
{
    return sheet >= 0 && sheet < sheetCount() ? d->sheets[size_t(sheet)].lastRow : -1;
}

int WorkbookReader::lastColumn(int sheet) const
{
    return sheet >= 0 && sheet < sheetCount() ? d->sheets[size_t(sheet)].lastColumn : -1;
}

// Counted after duplicates are merged. It can be above 0 while lastRow() is -1, when the sheet has
// only Blank cells.
qsizetype WorkbookReader::cellCount(int sheet) const
{
    return sheet >= 0 && sheet < sheetCount() ? qsizetype(d->sheets[size_t(sheet)].cells.size()) : 0;
}

} // namespace kest::sheet
