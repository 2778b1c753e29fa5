/*
 * Turns the XML parts of an .xlsx archive into WorkbookData, stopping at the first error and
 * handing its text back through loadXlsx. Relationship parts tell which part is the workbook and
 * where its shared strings, styles and sheets are, with the usual names as fallback. Shared
 * strings and styles are read before the sheets, because cells refer to both by index and readCell
 * translates those indexes into the ones of WorkbookData. Rows and cells then pass from readSheet
 * to readCell, which adds one StoredCell for each cell it accepts. After an error the output keeps
 * whatever was read before it.
 */
#include "XlsxReader.h"

#include "WorkbookData.h"
#include "XmlPart.h"
#include "ZipArchive.h"

#include <QHash>

#include <charconv>
#include <cstring>

namespace kest::sheet::detail {

namespace {

struct Relationship {
    QString target; // full part name inside the archive
    QString type;   // the last segment of the type URI: "worksheet", "sharedStrings"...
};

// The slash is kept so that a name can be appended directly: "xl/workbook.xml" gives "xl/", and a
// name without a slash gives an empty text.
QString folderOf(const QString &part)
{
    const int slash = part.lastIndexOf(u'/');
    return slash < 0 ? QString() : part.left(slash + 1);
}

// Resolves a relationship target against the folder of its source part.
QString resolve(const QString &folder, const QString &target)
{
    // A leading slash means the target starts at the archive root, so the folder is left out.
    // Archive names hold no ".." steps, so these are worked out here: "xl/worksheets/" with
    // "../styles.xml" becomes "xl/styles.xml". A ".." above the root is ignored.
    QString path = target.startsWith(u'/') ? target.mid(1) : folder + target;
    QStringList out;
    for (const QString &segment : path.split(u'/')) {
        if (segment == u"..") {
            if (!out.isEmpty())
                out.removeLast();
        } else if (!segment.isEmpty() && segment != u".") {
            out << segment;
        }
    }
    return out.join(u'/');
}

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels". The empty name stands for the archive
// itself and gives "_rels/.rels".
QString relationshipsOf(const QString &part)
{
    return folderOf(part) + QStringLiteral("_rels/") + part.mid(folderOf(part).size()) + QStringLiteral(".rels");
}

// Missing relationships are not an error: the caller falls back on the usual names.
QHash<QString, Relationship> readRelationships(const ZipArchive &archive, const QString &part)
{
    QHash<QString, Relationship> out;
    const QString name = relationshipsOf(part);
    if (!archive.contains(name))
        return out;
    XmlPart xml;
    // A relationship part that does not parse is treated like a missing one, so the error text is
    // dropped here.
    if (!xml.load(archive, name).isEmpty())
        return out;
    const QString folder = folderOf(part);
    for (pugi::xml_node r = xml.root().first_child(); r; r = r.next_sibling()) {
        if (localName(r.name()) != "Relationship")
            continue;
        // An external target is no part of the archive and must not be resolved as one.
        if (QString::fromUtf8(r.attribute("TargetMode").value()) == u"External")
            continue;
        // Only the last segment is compared later, so the differing URI prefixes of the type do
        // not matter. Without a slash, lastIndexOf gives -1 and the whole text is kept.
        const QString type = text(r.attribute("Type").value());
        out.insert(text(r.attribute("Id").value()),
                   Relationship{resolve(folder, text(r.attribute("Target").value())),
                                type.mid(type.lastIndexOf(u'/') + 1)});
    }
    return out;
}

// Text of a shared or inline string: its <t>, or the <t> of each run;
// phonetic guides (<rPh>) are not part of the text.
void appendRuns(pugi::xml_node node, QString &out)
{
    // Formatted text is split into runs, so the pieces are appended to out in document order. The
    // recursion enters only <r>, which is what keeps the <t> inside <rPh> out of the result.
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element)
            continue;
        const std::string_view name = localName(c.name());
        if (name == "t")
            out += QString::fromUtf8(c.child_value());
        else if (name == "r")
            appendRuns(c, out);
    }
}

// Control characters are written as _xHHHH_ in these files.
QString unescapeText(const QString &s)
{
    // Most texts hold no escape and are returned without being rebuilt.
    if (!s.contains(u"_x"))
        return s;
    QString out;
    out.reserve(s.size());
    for (int i = 0; i < s.size(); ++i) {
        // An escape is seven characters long, so the closing underscore sits at i + 6 and must lie
        // inside the text. Four characters that are no hexadecimal number leave the underscore as
        // ordinary text.
        if (s.at(i) == u'_' && i + 6 < s.size() && s.at(i + 1) == u'x' && s.at(i + 6) == u'_') {
            bool ok = false;
            const uint code = QStringView(s).mid(i + 2, 4).toUInt(&ok, 16);
            if (ok) {
                out += QChar(char16_t(code));
                // Together with the loop's own step this passes all seven characters. Decoded
                // output is not scanned again, so "_x005F_x000D_" becomes the literal text
                // "_x000D_" and not a carriage return.
                i += 6;
                continue;
            }
        }
        out += s.at(i);
    }
    return out;
}

QString stringItem(pugi::xml_node item)
{
    QString out;
    appendRuns(item, out);
    return unescapeText(out);
}

// "AB12" -> column 27, row 11 (from 0). False when it is no cell reference.
bool parseReference(const char *ref, int &row, int &column)
{
    // The outputs are written only on success, so a caller's row and column survive a bad
    // reference.
    int c = 0, r = 0;
    const char *p = ref;
    while (*p == '$')
        ++p;
    const char *letters = p;
    while ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z')) {
        // Letters are digits of base 26 running from 1 to 26; setting bit 0x20 folds upper case to
        // lower. "AB" gives 1, then 1 * 26 + 2 = 28, which is column 27 from 0. Testing the limit
        // after each letter also keeps c from overflowing on a long run of letters.
        c = c * 26 + ((*p | 0x20) - 'a' + 1);
        if (c > kMaxColumns)
            return false;
        ++p;
    }
    if (p == letters)
        return false;
    if (*p == '$')
        ++p;
    const char *digits = p;
    while (*p >= '0' && *p <= '9') {
        r = r * 10 + (*p - '0');
        if (r > kMaxRows)
            return false;
        ++p;
    }
    // Rows count from 1 in the file, so "A0" is refused, as are a missing number and trailing
    // characters.
    if (p == digits || *p != '\0' || r == 0)
        return false;
    row = r - 1;
    column = c - 1;
    return true;
}

// from_chars ignores the locale, so the decimal separator is a point on every system. It takes no
// leading blanks, hence the trimming. The whole text must be used up: "12x" fails, although out
// may then already hold 12, so a caller must not use out after false.
bool parseNumber(const char *s, double &out)
{
    while (*s == ' ')
        ++s;
    const char *end = s + std::strlen(s);
    while (end > s && end[-1] == ' ')
        --end;
    if (s == end)
        return false;
    const auto result = std::from_chars(s, end, out);
    return result.ec == std::errc() && result.ptr == end;
}

// ISO 8601 ("2024-03-15T10:30:00") to a serial day number.
bool parseIsoDate(const QString &s, bool date1904, double &out)
{
    // The forms are tried from the fullest to the shortest: date with time, then a date in the
    // first ten characters, then a time alone. A valid date followed by an unreadable time counts
    // as midnight of that day.
    QDateTime when = QDateTime::fromString(s, Qt::ISODateWithMs);
    if (!when.isValid()) {
        const QDate day = QDate::fromString(s.left(10), Qt::ISODate);
        if (!day.isValid()) {
            const QTime time = QTime::fromString(s, Qt::ISODateWithMs);
            if (!time.isValid())
                return false;
            // A time without a date is a fraction of a day: 06:00 is 21600000 ms, divided by
            // 86400000 gives 0.25.
            out = time.msecsSinceStartOfDay() / 86400000.0;
            return true;
        }
        when = QDateTime(day, QTime(0, 0));
    }
    // Rebuilding the value from its date and time drops any zone or offset, so the serial number
    // shows the clock time as written in the file.
    out = dateTimeToSerial(QDateTime(when.date(), when.time()), date1904);
    return true;
}

// Serves one load: it keeps the index tables that link the styles and shared strings of this file
// to those of the output. The archive and the output are held by reference and must outlive it.
class XlsxLoader
{
public:
    XlsxLoader(const ZipArchive &archive, WorkbookData &out) : m_archive(archive), m_out(out) {}

    QString run()
    {
        // The name stays in force when the archive has no relationships or none of the type
        // officeDocument.
        QString workbookPart = QStringLiteral("xl/workbook.xml");
        for (const Relationship &r : readRelationships(m_archive, QString()))
            if (r.type == u"officeDocument")
                workbookPart = r.target;

        XmlPart workbook;
        QString error = workbook.load(m_archive, workbookPart);
        if (!error.isEmpty())
            return QStringLiteral("the workbook is damaged: %1").arg(error);
        const pugi::xml_node book = workbook.root();
        if (localName(book.name()) != "workbook")
            return QStringLiteral("the workbook is damaged: %1 holds no workbook").arg(workbookPart);
        const QString date1904 = text(child(book, "workbookPr").attribute("date1904").value());
        // Must be set before the sheets are read, since readCell needs it to turn ISO dates into
        // serial numbers.
        m_out.date1904 = date1904 == u"1" || date1904.compare(u"true", Qt::CaseInsensitive) == 0;

        const auto relationships = readRelationships(m_archive, workbookPart);
        QString sharedStringsPart, stylesPart;
        for (const Relationship &r : relationships) {
            if (r.type == u"sharedStrings")
                sharedStringsPart = r.target;
            else if (r.type == u"styles")
                stylesPart = r.target;
        }
        // A part without a relationship is looked for beside the workbook part. If it is not there
        // either, the name stays empty and the step is skipped: both parts are optional.
        const QString folder = folderOf(workbookPart);
        if (sharedStringsPart.isEmpty() && m_archive.contains(folder + QStringLiteral("sharedStrings.xml")))
            sharedStringsPart = folder + QStringLiteral("sharedStrings.xml");
        if (stylesPart.isEmpty() && m_archive.contains(folder + QStringLiteral("styles.xml")))
            stylesPart = folder + QStringLiteral("styles.xml");

        // The comma expression stores the error first and then tests it, so the message is still
        // at hand in the return.
        if (!sharedStringsPart.isEmpty() && (error = readSharedStrings(sharedStringsPart), !error.isEmpty()))
            return QStringLiteral("the workbook is damaged: %1").arg(error);
        if (!stylesPart.isEmpty() && (error = readStyles(stylesPart), !error.isEmpty()))
            return QStringLiteral("the workbook is damaged: %1").arg(error);

        int position = 0;
        for (pugi::xml_node s = child(child(book, "sheets"), "sheet"); s; s = s.next_sibling()) {
            if (localName(s.name()) != "sheet")
                continue;
            // Counted before any sheet is skipped, so the fallback name follows the place in the
            // list: the third <sheet> without a relationship looks for "worksheets/sheet3.xml"
            // even when the second is a chart.
            ++position;
            // Looked up by local name because the attribute carries a namespace prefix, as in
            // "r:id", which may differ between files. "sheetId" is another local name and does not
            // match.
            const QString id = text(attribute(s, "id").value());
            QString part;
            const auto rel = relationships.constFind(id);
            if (rel != relationships.constEnd()) {
                if (rel->type != u"worksheet")
                    continue; // chart, dialog and macro sheets hold no cells
                part = rel->target;
            } else {
                part = folder + QStringLiteral("worksheets/sheet%1.xml").arg(position);
            }
            m_out.sheets.push_back(SheetData{});
            // The reference is good only until the next push_back, so it is taken anew for each
            // sheet.
            SheetData &sheet = m_out.sheets.back();
            sheet.name = text(s.attribute("name").value());
            error = readSheet(part, sheet);
            if (!error.isEmpty())
                return QStringLiteral("the sheet \"%1\" is damaged: %2").arg(sheet.name, error);
        }
        return {};
    }

private:
    // Each <si> takes one slot, even when its text is empty or repeated, because cells address the
    // strings by position. Merging or dropping entries here would shift the later ones.
    QString readSharedStrings(const QString &part)
    {
        XmlPart xml;
        const QString error = xml.load(m_archive, part);
        if (!error.isEmpty())
            return error;
        // Strings already in the output are left in place; the base is the offset added to each
        // index of the file.
        m_sharedBase = int(m_out.strings.size());
        for (pugi::xml_node si = xml.root().first_child(); si; si = si.next_sibling())
            if (localName(si.name()) == "si")
                m_out.strings.push_back(stringItem(si));
        m_sharedCount = int(m_out.strings.size()) - m_sharedBase;
        return {};
    }

    // Builds m_xfStyles with one entry per <xf>, so that the s attribute of a cell can index it
    // directly. The custom formats are collected first because the <xf> elements name them by
    // number.
    QString readStyles(const QString &part)
    {
        XmlPart xml;
        const QString error = xml.load(m_archive, part);
        if (!error.isEmpty())
            return error;
        QHash<int, QString> custom;
        for (pugi::xml_node f = child(child(xml.root(), "numFmts"), "numFmt"); f; f = f.next_sibling())
            custom.insert(f.attribute("numFmtId").as_int(), text(f.attribute("formatCode").value()));
        for (pugi::xml_node xf = child(child(xml.root(), "cellXfs"), "xf"); xf; xf = xf.next_sibling()) {
            if (localName(xf.name()) != "xf")
                continue;
            const int id = xf.attribute("numFmtId").as_int();
            // A custom format wins over a built-in one of the same number. An unknown or empty one
            // falls back on the built-in table.
            QString code = custom.value(id);
            if (code.isEmpty())
                code = builtinNumberFormat(id);
            m_xfStyles.push_back(m_out.styleFor(code));
        }
        return {};
    }

    // Walks the rows in file order. Numbers on rows and references on cells are optional, so row
    // and column remember the last position. A sheet without <sheetData> yields no cells and no
    // error.
    QString readSheet(const QString &part, SheetData &sheet)
    {
        XmlPart xml;
        const QString error = xml.load(m_archive, part);
        if (!error.isEmpty())
            return error;
        const pugi::xml_node data = child(xml.root(), "sheetData");
        int row = -1;
        for (pugi::xml_node r = data.first_child(); r; r = r.next_sibling()) {
            if (localName(r.name()) != "row")
                continue;
            const pugi::xml_attribute rowNumber = r.attribute("r");
            if (rowNumber) {
                const int number = rowNumber.as_int();
                if (number < 1 || number > kMaxRows)
                    return QStringLiteral("row number %1 is out of range").arg(text(rowNumber.value()));
                // A later row without a number continues from here: after r="5" (row 4 from 0) it
                // becomes row 5.
                row = number - 1;
            } else {
                ++row;
            }
            int column = -1;
            for (pugi::xml_node c = r.first_child(); c; c = c.next_sibling()) {
                if (localName(c.name()) != "c")
                    continue;
                const pugi::xml_attribute ref = c.attribute("r");
                // A reference may name another row than the enclosing <row>. That moves this cell
                // only; row itself stays as it is for the next ones.
                int cellRow = row;
                if (ref) {
                    // Also updates column, so a cell without a reference that follows "C5" lands
                    // in column 3, which is D.
                    if (!parseReference(ref.value(), cellRow, column))
                        return QStringLiteral("bad cell reference \"%1\"").arg(text(ref.value()));
                } else if (++column >= kMaxColumns) {
                    return QStringLiteral("too many cells in row %1").arg(row + 1);
                }
                // The count runs over all sheets of the workbook and includes cells without a
                // value. It is tested before the cell is stored.
                if (++m_out.totalCells > kMaxCells)
                    return QStringLiteral("the workbook holds too many cells to be read");
                const QString cellError = readCell(c, cellRow, column, sheet);
                if (!cellError.isEmpty())
                    return cellError;
            }
        }
        return {};
    }

    // Reads the value by its type attribute first, then decides whether it is the cell's content
    // or the cached result of a formula. An error return leaves the cell out of the sheet.
    QString readCell(pugi::xml_node c, int row, int column, SheetData &sheet)
    {
        StoredCell cell;
        cell.row = std::uint32_t(row);
        cell.column = std::uint16_t(column);
        const int xf = c.attribute("s").as_int(0);
        // A missing s attribute counts as 0, the first <xf>. An index outside the table gives
        // style 0 instead of an error.
        cell.style = xf >= 0 && size_t(xf) < m_xfStyles.size() ? m_xfStyles[size_t(xf)] : 0;

        const std::string_view type = c.attribute("t").value();
        const pugi::xml_node value = child(c, "v");
        const pugi::xml_node formula = child(c, "f");
        // pugixml returns an empty text, not null, for a missing node, so v can be read in every
        // branch below.
        const char *v = value.child_value();
        // Some writers leave an empty <v/> in a cell without value.
        const bool hasValue = value && *v;

        CellType result = CellType::Blank;
        if (type == "s") {
            if (hasValue) {
                result = CellType::Text;
                double index = -1;
                if (!parseNumber(v, index))
                    return QStringLiteral("bad shared string index in cell %1").arg(text(c.attribute("r").value()));
                // The range is tested while the index is still a double, so a huge value is not
                // cast to int. With base 3 and count 10, index 4 gives string 7 and index 10 gives
                // -1.
                cell.text = index >= 0 && index < m_sharedCount ? m_sharedBase + int(index) : -1;
            }
        } else if (type == "inlineStr") {
            // Inline text sits in <is>, not in <v>, so hasValue says nothing about it.
            result = CellType::Text;
            cell.text = m_out.addString(stringItem(child(c, "is")));
        } else if (type == "str") {
            // An empty string is still a text here, unlike the types below, where an empty value
            // leaves the cell blank.
            result = CellType::Text;
            cell.text = m_out.addString(unescapeText(QString::fromUtf8(v)));
        } else if (type == "b") {
            if (hasValue) {
                result = CellType::Boolean;
                cell.number = (std::strcmp(v, "1") == 0 || std::strcmp(v, "true") == 0) ? 1 : 0;
            }
        } else if (type == "e") {
            if (hasValue) {
                result = CellType::Error;
                cell.text = m_out.addString(QString::fromUtf8(v));
            }
        } else if (type == "d") {
            if (hasValue) {
                double serial = 0;
                if (!parseIsoDate(QString::fromUtf8(v), m_out.date1904, serial))
                    return QStringLiteral("bad date in cell %1").arg(text(c.attribute("r").value()));
                result = CellType::Number;
                cell.number = serial;
                // A serial number in the General format would show as a plain number, so the cell
                // gets a date format. A format the file chose itself is kept.
                if (m_out.styles[size_t(cell.style)].kind == FormatKind::General)
                    cell.style = m_out.styleFor(QStringLiteral("dd/mm/yyyy hh:mm:ss"));
            }
        } else if (hasValue) {
            // Reached without a type, with "n" and with any type not named above.
            result = CellType::Number;
            if (!parseNumber(v, cell.number))
                return QStringLiteral("bad number \"%1\" in cell %2").arg(text(v), text(c.attribute("r").value()));
        }

        if (formula) {
            cell.type = CellType::Formula;
            // A formula keeps its cached result in text or number, beside its source in formula.
            // Without a cached value the result is Empty, not Blank.
            cell.resultType = result == CellType::Blank ? CellType::Empty : result;
            const char *f = formula.child_value();
            // Later cells of a shared formula can have an empty <f>. They remain formulas with
            // their cached result but get no source text.
            if (*f)
                cell.formula = m_out.addString(QString::fromUtf8(f));
        } else {
            cell.type = result;
            cell.resultType = result;
        }
        sheet.add(cell);
        return {};
    }

    const ZipArchive &m_archive;
    WorkbookData &m_out;
    // Index: position of the <xf> in the file. Value: index into the styles of the output.
    std::vector<int> m_xfStyles;
    // Both stay 0 without a shared strings part, so that every shared index is then out of range.
    int m_sharedBase = 0;
    int m_sharedCount = 0;
};

} // namespace

// The output is not cleared here, neither before the load nor after a failed one.
QString loadXlsx(const ZipArchive &archive, WorkbookData &out)
{
    XlsxLoader loader(archive, out);
    return loader.run();
}

} // namespace kest::sheet::detail
