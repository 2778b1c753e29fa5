#include "WorkbookWriter.h"

#include "NumberFormat.h"
#include "WriterModel.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#include <algorithm>
#include <functional>

namespace kest::sheet {

namespace {

constexpr int kMaxTitle = 31;
constexpr int kMaxCellText = 32767;
constexpr int kMaxFormulaText = 8192;
// Chains of formulas deeper than this are not followed when computing the
// stored results (the spreadsheet computes them again when it opens the file).
constexpr int kMaxFormulaDepth = 1000;

// Cuts text to at most n UTF-16 units without splitting a surrogate pair.
QString cutTo(const QString &text, int n)
{
    if (text.size() <= n)
        return text;
    if (n > 0 && text.at(n - 1).isHighSurrogate())
        --n;
    return text.left(n);
}

} // namespace

QString cleanSheetTitle(const QString &title)
{
    QString clean;
    clean.reserve(title.size());
    for (QChar c : title) {
        if (c == u'[' || c == u']' || c == u':' || c == u'*' || c == u'?' || c == u'/' || c == u'\\')
            clean += u'_';
        else if (c.unicode() < 0x20)
            clean += u' ';
        else
            clean += c;
    }
    // A title may neither begin nor end with an apostrophe.
    while (clean.startsWith(u'\''))
        clean.remove(0, 1);
    clean = cutTo(clean, kMaxTitle);
    while (clean.endsWith(u'\''))
        clean.chop(1);
    if (clean.trimmed().isEmpty())
        return QStringLiteral("Sheet");
    // The spreadsheet keeps this name for itself.
    if (clean.compare(u"History", Qt::CaseInsensitive) == 0)
        clean += u'_';
    return clean;
}

namespace detail {

const WriterCell *WriterSheet::find(int row, int column) const
{
    const auto it = std::lower_bound(cells.begin(), cells.end(), std::make_pair(row, column),
                                     [](const WriterCell &c, const std::pair<int, int> &place) {
                                         return c.row != place.first ? c.row < place.first
                                                                     : c.column < place.second;
                                     });
    if (it == cells.end() || it->row != row || it->column != column)
        return nullptr;
    return &*it;
}

int WriterModel::styleIndex(const CellStyle &style)
{
    const auto it = std::find(styles.begin(), styles.end(), style);
    if (it != styles.end())
        return int(it - styles.begin());
    styles.push_back(style);
    return int(styles.size() - 1);
}

void WriterModel::prepare()
{
    for (WriterSheet &sheet : sheets) {
        if (!sheet.sorted) {
            std::stable_sort(sheet.cells.begin(), sheet.cells.end(), [](const WriterCell &a, const WriterCell &b) {
                return a.row != b.row ? a.row < b.row : a.column < b.column;
            });
            std::vector<WriterCell> unique;
            unique.reserve(sheet.cells.size());
            for (WriterCell &c : sheet.cells) {
                if (!unique.empty() && unique.back().row == c.row && unique.back().column == c.column)
                    unique.back() = std::move(c);
                else
                    unique.push_back(std::move(c));
            }
            sheet.cells.swap(unique);
            sheet.sorted = true;
        }
        sheet.results.clear();
        sheet.formulas.clear();
        for (WriterCell &c : sheet.cells) {
            if (c.kind != WriterCellKind::Formula)
                continue;
            c.result = int(sheet.results.size());
            sheet.results.push_back(FormulaValue{});
            sheet.formulas.push_back(Formula::parse(c.text, nullptr));
        }

        // Results in place order, each formula's references computed first.
        enum State : char { NotDone, Running, Done };
        std::vector<char> state(sheet.results.size(), NotDone);
        int depth = 0;
        std::function<FormulaValue(int, int)> valueAt;
        const auto compute = [&](const WriterCell &c) -> FormulaValue {
            const size_t i = size_t(c.result);
            if (state[i] == Done)
                return sheet.results[i];
            if (state[i] == Running || depth >= kMaxFormulaDepth)
                return FormulaValue::fromNumber(0); // a circular reference shows 0
            state[i] = Running;
            ++depth;
            const Formula &f = sheet.formulas[i];
            FormulaValue v = f.isValid() ? f.evaluate(valueAt) : FormulaValue::fromNumber(0);
            --depth;
            sheet.results[i] = v;
            state[i] = Done;
            return v;
        };
        valueAt = [&](int row, int column) -> FormulaValue {
            const WriterCell *c = sheet.find(row, column);
            if (!c)
                return {};
            switch (c->kind) {
            case WriterCellKind::Text: return FormulaValue::fromText(c->text);
            case WriterCellKind::Number: return FormulaValue::fromNumber(c->number);
            case WriterCellKind::Boolean: return FormulaValue::fromBoolean(c->number != 0);
            case WriterCellKind::Formula: return compute(*c);
            default: return {};
            }
        };
        for (const WriterCell &c : sheet.cells)
            if (c.kind == WriterCellKind::Formula)
                compute(c);
    }
}

} // namespace detail

WorkbookWriter::WorkbookWriter()
    : d(std::make_unique<detail::WriterModel>())
{
}

WorkbookWriter::~WorkbookWriter() = default;

WorkbookWriter::FileFormat WorkbookWriter::formatForFileName(const QString &path)
{
    return path.endsWith(u".xls", Qt::CaseInsensitive) ? FileFormat::Xls : FileFormat::Xlsx;
}

namespace {

QString uniqueTitle(const std::vector<detail::WriterSheet> &sheets, const QString &wanted, int except)
{
    const auto taken = [&](const QString &title) {
        for (int i = 0; i < int(sheets.size()); ++i)
            if (i != except && sheets[size_t(i)].title.compare(title, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    };
    if (!taken(wanted))
        return wanted;
    for (int n = 2;; ++n) {
        const QString suffix = QStringLiteral(" (%1)").arg(n);
        const QString candidate = cutTo(wanted, kMaxTitle - int(suffix.size())) + suffix;
        if (!taken(candidate))
            return candidate;
    }
}

} // namespace

int WorkbookWriter::addSheet(const QString &title)
{
    const QString wanted = title.isEmpty() ? QStringLiteral("Sheet%1").arg(d->sheets.size() + 1)
                                           : cleanSheetTitle(title);
    detail::WriterSheet sheet;
    sheet.title = uniqueTitle(d->sheets, wanted, -1);
    d->sheets.push_back(std::move(sheet));
    return int(d->sheets.size() - 1);
}

int WorkbookWriter::sheetCount() const
{
    return int(d->sheets.size());
}

void WorkbookWriter::setSheetTitle(int sheet, const QString &title)
{
    if (!validPlace(sheet, 0, 0, "setSheetTitle"))
        return;
    d->sheets[size_t(sheet)].title = uniqueTitle(d->sheets, cleanSheetTitle(title), sheet);
}

QString WorkbookWriter::sheetTitle(int sheet) const
{
    return sheet >= 0 && sheet < sheetCount() ? d->sheets[size_t(sheet)].title : QString();
}

bool WorkbookWriter::validPlace(int sheet, int row, int column, const char *operation) const
{
    if (sheet < 0 || sheet >= sheetCount()) {
        qWarning("WorkbookWriter::%s: no sheet %d (the workbook has %d)", operation, sheet, sheetCount());
        return false;
    }
    if (row < 0 || column < 0 || row > 1048575 || column > 16383) {
        qWarning("WorkbookWriter::%s: no cell at row %d, column %d", operation, row, column);
        return false;
    }
    return true;
}

namespace {

void put(detail::WriterModel &model, int sheet, detail::WriterCell cell)
{
    detail::WriterSheet &s = model.sheets[size_t(sheet)];
    if (!s.cells.empty()) {
        const detail::WriterCell &last = s.cells.back();
        if (cell.row < last.row || (cell.row == last.row && cell.column <= last.column))
            s.sorted = false;
    }
    s.cells.push_back(std::move(cell));
}

} // namespace

void WorkbookWriter::writeText(int sheet, int row, int column, const QString &text, const CellStyle &style)
{
    if (!validPlace(sheet, row, column, "writeText"))
        return;
    detail::WriterCell c;
    c.row = row;
    c.column = column;
    c.style = d->styleIndex(style);
    c.kind = text.isEmpty() ? detail::WriterCellKind::Blank : detail::WriterCellKind::Text;
    c.text = cutTo(text, kMaxCellText);
    put(*d, sheet, std::move(c));
}

void WorkbookWriter::writeEmptyText(int sheet, int row, int column, const CellStyle &style)
{
    if (!validPlace(sheet, row, column, "writeEmptyText"))
        return;
    detail::WriterCell c;
    c.row = row;
    c.column = column;
    c.style = d->styleIndex(style);
    c.kind = detail::WriterCellKind::Text;
    put(*d, sheet, std::move(c));
}

void WorkbookWriter::writeNumber(int sheet, int row, int column, double value, const CellStyle &style)
{
    if (!validPlace(sheet, row, column, "writeNumber"))
        return;
    detail::WriterCell c;
    c.row = row;
    c.column = column;
    c.style = d->styleIndex(style);
    c.kind = detail::WriterCellKind::Number;
    c.number = value;
    put(*d, sheet, std::move(c));
}

void WorkbookWriter::writeBoolean(int sheet, int row, int column, bool value, const CellStyle &style)
{
    if (!validPlace(sheet, row, column, "writeBoolean"))
        return;
    detail::WriterCell c;
    c.row = row;
    c.column = column;
    c.style = d->styleIndex(style);
    c.kind = detail::WriterCellKind::Boolean;
    c.number = value ? 1 : 0;
    put(*d, sheet, std::move(c));
}

void WorkbookWriter::writeDateTime(int sheet, int row, int column, const QDateTime &value, const CellStyle &style)
{
    if (!value.isValid()) {
        qWarning("WorkbookWriter::writeDateTime: invalid date at row %d, column %d", row, column);
        return;
    }
    CellStyle dated = style;
    if (dated.numberFormat.isEmpty() && dated.builtinFormat < 0)
        dated.numberFormat = detail::defaultDateFormat(value.time() != QTime(0, 0));
    writeNumber(sheet, row, column, dateTimeToSerial(value), dated);
}

void WorkbookWriter::writeDate(int sheet, int row, int column, const QDate &value, const CellStyle &style)
{
    writeDateTime(sheet, row, column, QDateTime(value, QTime(0, 0)), style);
}

void WorkbookWriter::writeFormula(int sheet, int row, int column, const QString &formula, const CellStyle &style)
{
    if (!validPlace(sheet, row, column, "writeFormula"))
        return;
    QString text = formula.trimmed();
    if (text.startsWith(u'='))
        text.remove(0, 1);
    detail::WriterCell c;
    c.row = row;
    c.column = column;
    c.style = d->styleIndex(style);
    c.kind = detail::WriterCellKind::Formula;
    c.text = text.left(kMaxFormulaText);
    put(*d, sheet, std::move(c));
}

void WorkbookWriter::writeBlank(int sheet, int row, int column, const CellStyle &style)
{
    if (!validPlace(sheet, row, column, "writeBlank"))
        return;
    detail::WriterCell c;
    c.row = row;
    c.column = column;
    c.style = d->styleIndex(style);
    c.kind = detail::WriterCellKind::Blank;
    put(*d, sheet, std::move(c));
}

void WorkbookWriter::setColumnWidth(int sheet, int column, double characters)
{
    if (!validPlace(sheet, 0, column, "setColumnWidth"))
        return;
    d->sheets[size_t(sheet)].columnWidths[column] = qBound(0.0, characters, 255.0);
}

void WorkbookWriter::setRowHeight(int sheet, int row, double points)
{
    if (!validPlace(sheet, row, 0, "setRowHeight"))
        return;
    d->sheets[size_t(sheet)].rowHeights[row] = qBound(0.0, points, 409.0);
}

void WorkbookWriter::fitColumnWidths(int sheet, int firstColumn, int lastColumn, double minimum, double maximum)
{
    if (!validPlace(sheet, 0, qMax(0, firstColumn), "fitColumnWidths") || lastColumn < firstColumn)
        return;
    d->prepare();
    detail::WriterSheet &s = d->sheets[size_t(sheet)];
    std::map<int, int> longest;
    for (const detail::WriterCell &c : s.cells) {
        if (c.column < firstColumn || c.column > lastColumn)
            continue;
        const CellStyle &style = d->styles[size_t(c.style)];
        QString shown;
        switch (c.kind) {
        case detail::WriterCellKind::Text: shown = c.text; break;
        case detail::WriterCellKind::Number: shown = formatNumber(c.number, style.numberFormat); break;
        case detail::WriterCellKind::Boolean: shown = c.number != 0 ? QStringLiteral("TRUE") : QStringLiteral("FALSE"); break;
        case detail::WriterCellKind::Formula: {
            const detail::FormulaValue &v = s.results[size_t(c.result)];
            shown = v.type == detail::FormulaValue::Type::Number ? formatNumber(v.number, style.numberFormat) : v.text;
            break;
        }
        default: break;
        }
        // The longest line of the cell; bold text is about a tenth wider.
        int length = 0;
        for (const QString &line : shown.split(u'\n'))
            length = qMax(length, int(line.size()));
        if (style.bold)
            length += (length + 9) / 10;
        longest[c.column] = qMax(longest[c.column], length);
    }
    for (int column = firstColumn; column <= lastColumn; ++column)
        s.columnWidths[column] = qBound(minimum, double(longest[column]) + 1, maximum);
}

WorkbookWriter::SaveResult WorkbookWriter::save(const QString &path)
{
    return save(path, formatForFileName(path));
}

WorkbookWriter::SaveResult WorkbookWriter::save(const QString &path, FileFormat format)
{
    if (path.isEmpty())
        return {QStringLiteral("no file name given")};
    if (d->sheets.empty())
        addSheet();
    d->prepare();

    if (format == FileFormat::Xls) {
        QByteArray bytes;
        const QString error = detail::writeXls(*d, bytes);
        if (!error.isEmpty())
            return {error};
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return {QStringLiteral("%1: the file cannot be written: %2").arg(path, file.errorString())};
        if (file.write(bytes) != bytes.size() || !file.commit())
            return {QStringLiteral("%1: the file cannot be written: %2").arg(path, file.errorString())};
        return {};
    }

    // The library writes the file itself: let it write a neighbour, then
    // put that in place, so that a failure leaves the old file as it was.
    const QFileInfo target(path);
    if (!target.absoluteDir().exists())
        return {QStringLiteral("%1: the folder does not exist").arg(path)};
    QTemporaryFile scratch(target.absoluteDir().filePath(QStringLiteral(".%1.XXXXXX").arg(target.fileName())));
    if (!scratch.open())
        return {QStringLiteral("%1: the file cannot be written: %2").arg(path, scratch.errorString())};
    const QString scratchName = scratch.fileName();
    scratch.close();
    const QString error = detail::writeXlsx(*d, scratchName);
    if (!error.isEmpty())
        return {QStringLiteral("%1: %2").arg(path, error)};
    if (QFile::exists(path) && !QFile::remove(path))
        return {QStringLiteral("%1: the file cannot be replaced").arg(path)};
    if (!QFile::rename(scratchName, path))
        return {QStringLiteral("%1: the file cannot be written").arg(path)};
    scratch.setAutoRemove(false);
    // The scratch file was made private to this user; the workbook is not.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                                    | QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    return {};
}

} // namespace kest::sheet
