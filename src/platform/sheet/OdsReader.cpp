/*
 * Turns an OpenDocument spreadsheet held in a zip archive into the sheets and cells of a
 * WorkbookData. Styles are gathered first, because reading a cell resolves its style name to a
 * format code at once. Each table then goes through its columns, which supply default styles, and
 * its rows, whose cells are expanded from repeat counts into single stored cells with strings and
 * formats registered in the workbook. Errors come back as a text that passes up through the row
 * readers to the caller, and an empty text means success. Limits on rows, columns and cells bound
 * what a small file with large repeat counts can produce.
 */
#include "OdsReader.h"

#include "WorkbookData.h"
#include "XmlPart.h"
#include "ZipArchive.h"

#include <QHash>
#include <QRegularExpression>

#include <charconv>
#include <cstring>

namespace kest::sheet::detail {

namespace {

// Text of a paragraph: spans and links read through, <text:s> as blanks,
// tabs and line breaks as characters.
void appendParagraph(pugi::xml_node node, QString &out)
{
    // Recursion keeps the document order of mixed content: text before, inside and after a span is
    // appended in turn.
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
            out += QString::fromUtf8(c.value());
            continue;
        }
        if (c.type() != pugi::node_element)
            continue;
        // Elements not named below are entered for their text, but annotations and notes are
        // passed over so that their words do not end up in the cell.
        const std::string_view name = localName(c.name());
        // A missing count means one blank, and the upper bound keeps a huge count from building a
        // huge string.
        if (name == "s")
            out += QString(qBound(1, attribute(c, "c").as_int(1), 1000), u' ');
        else if (name == "tab")
            out += u'\t';
        else if (name == "line-break")
            out += u'\n';
        else if (name != "annotation" && name != "note")
            appendParagraph(c, out);
    }
}

// Joins the direct paragraphs of a cell with line breaks. The flag, rather than a test for empty
// text, keeps leading empty paragraphs: an empty one followed by "a" gives "\na".
QString cellText(pugi::xml_node cell)
{
    QString out;
    bool first = true;
    for (pugi::xml_node p = cell.first_child(); p; p = p.next_sibling()) {
        if (p.type() != pugi::node_element || localName(p.name()) != "p")
            continue;
        if (!first)
            out += u'\n';
        first = false;
        appendParagraph(p, out);
    }
    return out;
}

// Accepts the text only if all of it is a number, with "." as decimal point whatever the locale.
// "12abc" returns false although out has already been set to 12, so callers must not use out after
// a failure.
bool parseNumber(const char *s, double &out)
{
    const char *end = s + std::strlen(s);
    if (s == end)
        return false;
    const auto result = std::from_chars(s, end, out);
    return result.ec == std::errc() && result.ptr == end;
}

// "PT12H30M05.5S" or "P1DT2H" -> fraction of a day.
bool parseDuration(const QString &s, double &days)
{
    // Each part is optional, so "PT" matches and gives 0, while years and months, which have no
    // fixed length, do not match.
    static const QRegularExpression pattern(
        QStringLiteral("^(-)?P(?:(\\d+)D)?(?:T(?:(\\d+)H)?(?:(\\d+)M)?(?:(\\d+(?:[.,]\\d+)?)S)?)?$"));
    const auto m = pattern.match(s.trimmed());
    if (!m.hasMatch())
        return false;
    const double seconds = m.captured(2).toDouble() * 86400 + m.captured(3).toDouble() * 3600
                           + m.captured(4).toDouble() * 60
                           + QString(m.captured(5)).replace(u',', u'.').toDouble();
    days = (m.captured(1).isEmpty() ? 1 : -1) * seconds / 86400.0;
    return true;
}

// From the OpenDocument formula syntax to the usual one: "of:=SUM([.A1:.A3])" -> "SUM(A1:A3)".
QString plainFormula(const QString &formula)
{
    QString f = formula;
    // Cuts the prefix up to the first equals sign: in "of:=SUM(...)" it stands at 3, so the text
    // from 4 on is kept. A first equals sign at 6 or later counts as part of the formula.
    const int equals = f.indexOf(u'=');
    if (equals >= 0 && equals < 6)
        f = f.mid(equals + 1);
    // Matches one bracketed reference and drops a "$" before the sheet name, so "[$Sheet2.A1]"
    // captures "Sheet2.A1". The "$" signs of "[.$A$1]" come after the dot and stay.
    static const QRegularExpression reference(QStringLiteral("\\[\\$?([^\\]\\[]*)\\]"));
    QString out;
    int last = 0;
    for (auto it = reference.globalMatch(f); it.hasNext();) {
        const auto m = it.next();
        // Text between references is copied as it stands.
        out += f.mid(last, m.capturedStart() - last);
        QString inner = m.captured(1);
        // ".A1:.A3" -> "A1:A3"; "Sheet2.A1" keeps its sheet with "!".
        inner.replace(QStringLiteral(":."), QStringLiteral(":"));
        // A leading dot means the formula's own sheet and is dropped. Otherwise the first dot
        // separates sheet and cell: "Sheet2.A1:.B3" has become "Sheet2.A1:B3" above and ends as
        // "Sheet2!A1:B3".
        if (inner.startsWith(u'.'))
            inner.remove(0, 1);
        else if (inner.contains(u'.'))
            inner.replace(inner.indexOf(u'.'), 1, u'!');
        out += inner;
        last = m.capturedEnd();
    }
    out += f.mid(last);
    return out;
}

// Holds the state of one load. It keeps references to the archive and the workbook, so both must
// outlive it.
class OdsLoader
{
public:
    OdsLoader(const ZipArchive &archive, WorkbookData &out) : m_archive(archive), m_out(out) {}

    // Fills the workbook as it goes, so after an error the workbook may already hold sheets and
    // cells read before it.
    QString run()
    {
        XmlPart content;
        QString error = content.load(m_archive, QStringLiteral("content.xml"));
        if (!error.isEmpty())
            return QStringLiteral("the spreadsheet is damaged: %1").arg(error);
        XmlPart styles;
        // This part is optional: if it is absent or cannot be loaded, reading goes on without its
        // styles.
        if (m_archive.contains(QStringLiteral("styles.xml"))
            && styles.load(m_archive, QStringLiteral("styles.xml")).isEmpty()) {
            collectStyles(child(styles.root(), "styles"));
            collectStyles(child(styles.root(), "automatic-styles"));
        }
        const pugi::xml_node root = content.root();
        if (localName(root.name()) != "document-content" && localName(root.name()) != "document")
            return QStringLiteral("the spreadsheet is damaged: content.xml holds no document");
        // Collected after styles.xml, so a style of the same name here replaces the earlier one.
        collectStyles(child(root, "automatic-styles"));

        const pugi::xml_node spreadsheet = child(child(root, "body"), "spreadsheet");
        if (!spreadsheet)
            return QStringLiteral("this OpenDocument file holds no spreadsheet");
        for (pugi::xml_node t = spreadsheet.first_child(); t; t = t.next_sibling()) {
            if (t.type() != pugi::node_element || localName(t.name()) != "table")
                continue;
            m_out.sheets.push_back(SheetData{});
            SheetData &sheet = m_out.sheets.back();
            sheet.name = text(attribute(t, "name").value());
            // Column styles belong to one table. They must be cleared and read again before the
            // rows, since cells without a style fall back on them.
            m_columnStyles.clear();
            readColumns(t);
            // Passed by reference, so that nested row groups go on counting where the rows before
            // them stopped.
            int row = 0;
            error = readRows(t, sheet, row);
            if (!error.isEmpty())
                return QStringLiteral("the sheet \"%1\" is damaged: %2").arg(sheet.name, error);
        }
        return {};
    }

private:
    // ------------------------------------------------------------ styles
    // A cell style names a data style; the data style is turned into the
    // equivalent format code.

    void collectStyles(pugi::xml_node parent)
    {
        // A missing section arrives as a null node, which has no children, so the loop simply does
        // not run.
        for (pugi::xml_node s = parent.first_child(); s; s = s.next_sibling()) {
            if (s.type() != pugi::node_element)
                continue;
            const std::string_view name = localName(s.name());
            const QString styleName = text(attribute(s, "name").value());
            // Two kinds of element are kept: "style" links a name to a data style and a parent,
            // and names such as "number-style" or "date-style" describe the format itself. Links
            // are followed only in formatOfStyle, so the order of definitions does not matter.
            if (name == "style") {
                m_cellStyles.insert(styleName, {text(attribute(s, "data-style-name").value()),
                                                text(attribute(s, "parent-style-name").value())});
            } else if (name.size() > 6 && name.substr(name.size() - 6) == "-style") {
                m_dataStyles.insert(styleName, formatCode(s));
            }
        }
    }

    // Builds the digit part of a format code, shared by plain and scientific numbers.
    static QString digits(pugi::xml_node number)
    {
        // Without a number of decimals the number shows as many as it needs.
        if (!attribute(number, "decimal-places"))
            return QStringLiteral("General");
        const int decimals = qBound(0, attribute(number, "decimal-places").as_int(0), 30);
        const int minimum = qBound(0, attribute(number, "min-integer-digits").as_int(1), 30);
        const bool grouping = std::string_view(attribute(number, "grouping").value()) == "true";
        // Grouping with 2 decimals and 1 integer digit gives "#,##0.00"; without grouping, 3
        // integer digits give "000" and none gives "#". With grouping at least one zero is kept,
        // so 0 integer digits still give "#,##0".
        QString code = grouping ? QStringLiteral("#,##") + QString(qMax(1, minimum), u'0')
                                : (minimum == 0 ? QStringLiteral("#") : QString(minimum, u'0'));
        if (decimals > 0)
            code += u'.' + QString(decimals, u'0');
        return code;
    }

    // Quotes keep letters such as "d" or "m" in a literal from being read as format symbols. An
    // empty literal adds nothing to the code.
    static QString quoted(const QString &literal)
    {
        if (literal.isEmpty())
            return {};
        QString escaped = literal;
        escaped.replace(u'"', QStringLiteral("\\\""));
        return u'"' + escaped + u'"';
    }

    // Appends one piece of code for each child element in document order, so separators given as
    // text fall between the right fields.
    static QString formatCode(pugi::xml_node style)
    {
        const std::string_view kind = localName(style.name());
        // The sections stand for positive, negative and zero values, so 1 shows TRUE and 0 shows
        // FALSE.
        if (kind == "boolean-style")
            return QStringLiteral("\"TRUE\";\"TRUE\";\"FALSE\"");
        if (kind == "text-style")
            return QStringLiteral("@");
        const bool percentage = kind == "percentage-style";
        QString code;
        for (pugi::xml_node c = style.first_child(); c; c = c.next_sibling()) {
            if (c.type() != pugi::node_element)
                continue;
            const std::string_view n = localName(c.name());
            const bool longStyle = std::string_view(attribute(c, "style").value()) == "long";
            if (n == "number") {
                code += digits(c);
            } else if (n == "scientific-number") {
                // With 2 decimals and 2 exponent digits this gives "0.00E+00".
                code += digits(c) + QStringLiteral("E+")
                        + QString(qBound(1, attribute(c, "min-exponent-digits").as_int(2), 5), u'0');
            } else if (n == "fraction") {
                code += QStringLiteral("# ") + QString(qBound(1, attribute(c, "min-numerator-digits").as_int(1), 5), u'?')
                        + u'/' + QString(qBound(1, attribute(c, "min-denominator-digits").as_int(1), 5), u'?');
            } else if (n == "text" || n == "currency-symbol") {
                const QString literal = QString::fromUtf8(c.child_value());
                // The percent sign has to stay outside the quotes to act as a format symbol. The
                // literal " %" becomes a quoted blank followed by a bare "%".
                if (percentage && literal.contains(u'%')) {
                    const int at = literal.indexOf(u'%');
                    code += quoted(literal.left(at)) + u'%' + quoted(literal.mid(at + 1));
                } else {
                    code += quoted(literal);
                }
            } else if (n == "day") {
                code += longStyle ? QStringLiteral("dd") : QStringLiteral("d");
            } else if (n == "day-of-week") {
                code += longStyle ? QStringLiteral("dddd") : QStringLiteral("ddd");
            } else if (n == "month") {
                const bool textual = std::string_view(attribute(c, "textual").value()) == "true";
                code += textual ? (longStyle ? QStringLiteral("mmmm") : QStringLiteral("mmm"))
                                : (longStyle ? QStringLiteral("mm") : QStringLiteral("m"));
            } else if (n == "year") {
                code += longStyle ? QStringLiteral("yyyy") : QStringLiteral("yy");
            } else if (n == "hours") {
                code += longStyle ? QStringLiteral("hh") : QStringLiteral("h");
            } else if (n == "minutes") {
                // Months and minutes share the letter "m" in format codes, and only neighbouring
                // hours or seconds tell them apart.
                code += longStyle ? QStringLiteral("mm") : QStringLiteral("m");
            } else if (n == "seconds") {
                code += longStyle ? QStringLiteral("ss") : QStringLiteral("s");
                // Stops at three decimals, that is at milliseconds.
                const int decimals = qBound(0, attribute(c, "decimal-places").as_int(0), 3);
                if (decimals > 0)
                    code += u'.' + QString(decimals, u'0');
            } else if (n == "am-pm") {
                code += QStringLiteral("AM/PM");
            }
        }
        // Such a style counts hours past a day instead of starting again at 0: "hh:mm:ss" becomes
        // "[h]:mm:ss", which shows 1.25 days as 30:00:00. Only hours at the very start of the code
        // are changed.
        if (kind == "time-style" && std::string_view(attribute(style, "truncate-on-overflow").value()) == "false")
            code.replace(QRegularExpression(QStringLiteral("^h+")), QStringLiteral("[h]"));
        return code;
    }

    // Climbs from a cell style through its parents to the first one that names a data style. The
    // depth limit ends the search when parents form a loop. An unknown style, or a data style that
    // was not collected, gives an empty code.
    QString formatOfStyle(const QString &styleName) const
    {
        QString name = styleName;
        for (int depth = 0; depth < 10 && !name.isEmpty(); ++depth) {
            const auto it = m_cellStyles.constFind(name);
            if (it == m_cellStyles.constEnd())
                return {};
            if (!it->dataStyle.isEmpty())
                return m_dataStyles.value(it->dataStyle);
            name = it->parent;
        }
        return {};
    }

    // Flattens column groups into one list with an entry for each column, so that the index in the
    // list is the column number.
    void readColumns(pugi::xml_node parent)
    {
        for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
            if (c.type() != pugi::node_element)
                continue;
            const std::string_view name = localName(c.name());
            if (name == "table-column") {
                const int repeat = qBound(1, attribute(c, "number-columns-repeated").as_int(1), kMaxColumns);
                const QString style = text(attribute(c, "default-cell-style-name").value());
                // The size is tested as well as the repeat count, because several column elements
                // together could pass the limit.
                for (int i = 0; i < repeat && m_columnStyles.size() < size_t(kMaxColumns); ++i)
                    m_columnStyles.push_back(style);
            } else if (name == "table-columns" || name == "table-column-group" || name == "table-header-columns") {
                readColumns(c);
            }
        }
    }

    // ------------------------------------------------------------ cells

    QString readRows(pugi::xml_node parent, SheetData &sheet, int &row)
    {
        for (pugi::xml_node r = parent.first_child(); r && row < kMaxRows; r = r.next_sibling()) {
            if (r.type() != pugi::node_element)
                continue;
            const std::string_view name = localName(r.name());
            if (name == "table-rows" || name == "table-row-group" || name == "table-header-rows") {
                // The group's rows advance the same counter, so the rows after the group follow on
                // directly.
                const QString error = readRows(r, sheet, row);
                if (!error.isEmpty())
                    return error;
                continue;
            }
            if (name != "table-row")
                continue;
            const qint64 repeat = qMax<qint64>(1, attribute(r, "number-rows-repeated").as_llong(1));
            std::vector<StoredCell> cells;
            // The row is parsed once with its first row number, and each copy below gets its own.
            const QString error = readRow(r, row, cells);
            if (!error.isEmpty())
                return error;
            // Repeated empty rows only move on: files end with a million of them.
            const int copies = cells.empty() ? 0 : int(qMin<qint64>(repeat, kMaxRows - row));
            // Tested before any copy is added, against a total that runs over all sheets. The
            // product is taken in 64 bits, since cells times copies may not fit an int.
            if (m_out.totalCells + qint64(cells.size()) * copies > kMaxCells)
                return QStringLiteral("the workbook holds too many cells to be read");
            for (int k = 0; k < copies; ++k) {
                for (StoredCell cell : cells) {
                    ++m_out.totalCells;
                    cell.row = std::uint32_t(row + k);
                    sheet.add(cell);
                }
            }
            // Moves on by the whole repeat count, even when nothing was stored: an empty row at 10
            // repeated 5 times puts the next one at 15.
            row = int(qMin<qint64>(qint64(row) + repeat, kMaxRows));
        }
        return {};
    }

    // Collects the filled cells of one row element with column repeats already expanded. Cells
    // that hold nothing are not stored but still move the column on.
    QString readRow(pugi::xml_node r, int row, std::vector<StoredCell> &cells)
    {
        const QString rowStyle = text(attribute(r, "default-cell-style-name").value());
        int column = 0;
        for (pugi::xml_node c = r.first_child(); c && column < kMaxColumns; c = c.next_sibling()) {
            if (c.type() != pugi::node_element)
                continue;
            const std::string_view name = localName(c.name());
            // Cells covered by a merged one still take up columns, so skipping them would shift
            // the rest of the row to the left.
            if (name != "table-cell" && name != "covered-table-cell")
                continue;
            const qint64 repeat = qMax<qint64>(1, attribute(c, "number-columns-repeated").as_llong(1));
            StoredCell cell;
            cell.row = std::uint32_t(row);
            if (readCell(c, column, rowStyle, cell)) {
                const int copies = int(qMin<qint64>(repeat, kMaxColumns - column));
                // Bounds the buffer of this one row while it grows; readRows checks the workbook's
                // total only once the row is complete.
                if (qsizetype(cells.size()) + copies > kMaxCells)
                    return QStringLiteral("the workbook holds too many cells to be read");
                // A cell without a style of its own takes each column's.
                const bool ownStyle = attribute(c, "style-name") || !rowStyle.isEmpty();
                for (int k = 0; k < copies; ++k) {
                    // Reads the element again only where the column style changes. With styles A,
                    // A, B over three copies, the second reuses the first and the third is read
                    // anew. The result can be ignored, as the column affects only the format and
                    // not whether the cell is filled.
                    if (k > 0 && !ownStyle && columnStyle(column + k) != columnStyle(column + k - 1))
                        readCell(c, column + k, rowStyle, cell);
                    // The column is stored in 16 bits, so kMaxColumns must not exceed 65536.
                    cell.column = std::uint16_t(column + k);
                    cells.push_back(cell);
                }
            }
            column = int(qMin<qint64>(column + repeat, kMaxColumns));
        }
        return {};
    }

    // Columns beyond those the table declares have no default style.
    QString columnStyle(int column) const
    {
        return size_t(column) < m_columnStyles.size() ? m_columnStyles[size_t(column)] : QString();
    }

    // Fills cell from the element; false when it holds nothing.
    bool readCell(pugi::xml_node c, int column, const QString &rowStyle, StoredCell &cell)
    {
        const std::string_view type = attribute(c, "value-type").value();
        // Read with its prefix, because the ordinary value type has the same local name.
        const std::string_view calcType = c.attribute("calcext:value-type").value();
        const pugi::xml_attribute formula = attribute(c, "formula");
        const bool hasText = bool(child(c, "p"));
        // A cell with only a style counts as empty. A formula without a type is kept, and its
        // result type stays Empty.
        if (type.empty() && !formula && !(calcType == "error" && hasText))
            return false;

        // The cell's own style comes first, then the row's default, then the column's.
        QString styleName = text(attribute(c, "style-name").value());
        if (styleName.isEmpty())
            styleName = !rowStyle.isEmpty() ? rowStyle : columnStyle(column);
        QString code = styleName.isEmpty() ? QString() : formatOfStyle(styleName);

        CellType result = CellType::Empty;
        // Tested before the ordinary type, which the cell may carry as well and which would hide
        // the error.
        if (calcType == "error") {
            result = CellType::Error;
            cell.text = m_out.addString(cellText(c));
        } else if (type == "float" || type == "currency" || type == "percentage") {
            // An unreadable value drops the whole cell, including any formula it has.
            if (!parseNumber(attribute(c, "value").value(), cell.number))
                return false;
            result = CellType::Number;
            // The value is stored as a fraction, so 0.25 needs a percent format to show as 25.00%.
            if (type == "percentage" && classifyNumberFormat(code) != FormatKind::Percent)
                code = QStringLiteral("0.00%");
        } else if (type == "date") {
            const QString value = text(attribute(c, "date-value").value());
            QDateTime when = QDateTime::fromString(value, Qt::ISODateWithMs);
            // If the full text does not parse, its first ten characters are tried as a plain date
            // at midnight.
            if (!when.isValid())
                when = QDateTime(QDate::fromString(value.left(10), Qt::ISODate), QTime(0, 0));
            if (!when.isValid())
                return false;
            cell.number = dateTimeToSerial(when);
            result = CellType::Number;
            // Without a date format the serial would show as a bare number: 5 March 2024 is 45356.
            // A time of exactly midnight is taken as a day alone.
            if (!isDateKind(classifyNumberFormat(code)))
                code = when.time() == QTime(0, 0) ? QStringLiteral("dd/mm/yyyy")
                                                  : QStringLiteral("dd/mm/yyyy hh:mm:ss");
        } else if (type == "time") {
            if (!parseDuration(text(attribute(c, "time-value").value()), cell.number))
                return false;
            result = CellType::Number;
            // Bracketed hours suit durations: "PT36H" is stored as 1.5 and shows as 36:00:00.
            if (!isDateKind(classifyNumberFormat(code)))
                code = QStringLiteral("[h]:mm:ss");
        } else if (type == "boolean") {
            const std::string_view value = attribute(c, "boolean-value").value();
            cell.number = value == "true" || value == "1" ? 1 : 0;
            result = CellType::Boolean;
        } else if (type == "string") {
            // The attribute wins whenever it is present, even if empty; the paragraphs are read
            // only without it.
            const pugi::xml_attribute value = attribute(c, "string-value");
            cell.text = m_out.addString(value ? text(value.value()) : cellText(c));
            result = CellType::Text;
        }
        // Has to follow the branches above, since they may replace the format code.
        cell.style = m_out.styleFor(code);
        if (formula) {
            // The cell is marked as a formula, while the value or text read above stays in it as
            // the last result, described by resultType.
            cell.type = CellType::Formula;
            cell.resultType = result;
            cell.formula = m_out.addString(plainFormula(text(formula.value())));
        } else {
            // Reached when the value type is none of those handled above.
            if (result == CellType::Empty)
                return false;
            cell.type = result;
            cell.resultType = result;
        }
        return true;
    }

    // The names a cell style refers to; either may be empty.
    struct CellStyle {
        QString dataStyle;
        QString parent;
    };

    const ZipArchive &m_archive;
    WorkbookData &m_out;
    QHash<QString, CellStyle> m_cellStyles;
    // Finished format codes by data style name, converted once and shared by the cells that use
    // them.
    QHash<QString, QString> m_dataStyles;
    // Default cell styles of the current table, indexed by column.
    std::vector<QString> m_columnStyles;
};

} // namespace

// Returns an empty text on success and a message otherwise. After a message, out may be partly
// filled.
QString loadOds(const ZipArchive &archive, WorkbookData &out)
{
    OdsLoader loader(archive, out);
    return loader.run();
}

} // namespace kest::sheet::detail
