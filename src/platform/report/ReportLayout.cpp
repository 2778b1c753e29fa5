/*
 * Saves a user's changes to the bands and cells of a report as JSON and lays them back over the
 * definition the program builds. Writing and reading share one band walk that gives each band a
 * path key; a cell is found inside its band by a key of its own, which has to be stamped before
 * cells are added or removed. Loading checks the file while it edits a copy of the report, and a
 * ReportError drops that copy, so a layout is taken whole or not at all. The folder of the layout
 * files is state shared by saving, loading and removing.
 */
#include "platform/report/ReportLayout.h"

#include "l10n/LanguageManager.h"
#include "platform/ui/Dialogs.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>

#include <cmath>

namespace kest::report {

namespace {

// Empty means the standard application data folder; see layoutFolder().
QString g_layoutFolder;

/// A layout file larger than this is not a layout (pictures included).
constexpr qint64 MaxLayoutBytes = 32 * 1024 * 1024;
/// Bounds of a place in mm and of a font size in points.
constexpr double MaxMillimetres = 2000;
// Both bounds apply to values read from a file; a value the definition already has is kept without
// this check.
constexpr double MaxPoints = 400;

// Joins the short name to the prefix of these messages, so "Str_BadValue" is looked up as
// "@ReportLayout.Str_BadValue". The French text is passed along as UTF-8, which keeps its accents
// and quotation marks intact.
QString lt(const char *name, const char *french)
{
    return l10n::LangText(QStringLiteral("@ReportLayout.") + QLatin1String(name), QString::fromUtf8(french));
}

// Marked noreturn so that the checks below can end a branch with it and need no return value after
// it.
[[noreturn]] void refuse(const QString &fault)
{
    throw ReportError(fault);
}

[[noreturn]] void badValue(const QString &name, const QString &where)
{
    // The two-argument arg() fills both places in one go. With chained calls, a "%2" inside a name
    // read from the file would itself be replaced by the second one.
    refuse(lt("Str_BadValue", "valeur incorrecte pour « %1 » dans %2").arg(name, where));
}

// ---------------------------------------------------------------- the band walk

/// Calls fn(key, band, section, group) for every band of a page, children
/// included, in printing order. `section` is the data section whose rows the
/// band reads (null outside sections); `group` the group of a group band.
template <class PageT, class Fn>
void forEachBand(PageT &page, Fn &&fn);

// The band comes before its children, and the children get the same section and group, so a child
// of a group header reads the same rows as the header. A key grows with the depth: the first
// unnamed child of the title is "title/c:#0". An unnamed child is known by its position, so
// inserting another before it changes its key in files already saved.
template <class BandT, class SectionT, class GroupT, class Fn>
void walkBand(const QString &key, BandT &band, SectionT *section, GroupT *group, Fn &fn)
{
    fn(key, band, section, group);
    for (size_t i = 0; i < band.children.size(); ++i) {
        auto &child = band.children[i];
        const QString name = child.name.isEmpty() ? QStringLiteral("#%1").arg(i) : child.name;
        walkBand(key + QStringLiteral("/c:") + name, child, section, group, fn);
    }
}

// Walks one section and, by recursion, its details. In a section "orders", the data band of a
// detail "items" has the key "s:orders/d:items/data", and the header of an unnamed first group has
// "s:orders/g:#0/header". Both bands of a group are visited before the data band, so callers
// should match bands by key and not by position in the walk.
template <class SectionT, class Fn>
void walkSection(const QString &key, SectionT &section, Fn &fn)
{
    using GroupT = std::remove_reference_t<decltype(section.groups.front())>;
    walkBand(key + QStringLiteral("/header"), section.header, &section, static_cast<GroupT *>(nullptr), fn);
    for (size_t i = 0; i < section.groups.size(); ++i) {
        auto &g = section.groups[i];
        const QString gk = key + QStringLiteral("/g:") + (g.name.isEmpty() ? QStringLiteral("#%1").arg(i) : g.name);
        walkBand(gk + QStringLiteral("/header"), g.header, &section, &g, fn);
        walkBand(gk + QStringLiteral("/footer"), g.footer, &section, &g, fn);
    }
    walkBand(key + QStringLiteral("/data"), section.data, &section, static_cast<GroupT *>(nullptr), fn);
    for (size_t i = 0; i < section.details.size(); ++i) {
        auto &d = section.details[i];
        walkSection(key + QStringLiteral("/d:") + (d.name.isEmpty() ? QStringLiteral("#%1").arg(i) : d.name), d, fn);
    }
    walkBand(key + QStringLiteral("/footer"), section.footer, &section, static_cast<GroupT *>(nullptr), fn);
}

// SectionT and GroupT are deduced from the page, so a const page gives const pointers; that lets
// the same walk serve layoutJson, which only reads, and applyLayout, which edits. The front()
// calls stand inside decltype and are not evaluated, so a page without sections is fine. Both
// walks must build identical keys, or saved bands would no longer be found.
template <class PageT, class Fn>
void forEachBand(PageT &page, Fn &&fn)
{
    using SectionT = std::remove_reference_t<decltype(page.sections.front())>;
    using GroupT = std::remove_reference_t<decltype(page.sections.front().groups.front())>;
    walkBand(QStringLiteral("title"), page.title, static_cast<SectionT *>(nullptr), static_cast<GroupT *>(nullptr), fn);
    walkBand(QStringLiteral("pageHeader"), page.pageHeader, static_cast<SectionT *>(nullptr),
             static_cast<GroupT *>(nullptr), fn);
    for (size_t i = 0; i < page.sections.size(); ++i) {
        auto &s = page.sections[i];
        walkSection(QStringLiteral("s:") + (s.name.isEmpty() ? QStringLiteral("#%1").arg(i) : s.name), s, fn);
    }
    walkBand(QStringLiteral("summary"), page.summary, static_cast<SectionT *>(nullptr), static_cast<GroupT *>(nullptr), fn);
    walkBand(QStringLiteral("pageFooter"), page.pageFooter, static_cast<SectionT *>(nullptr),
             static_cast<GroupT *>(nullptr), fn);
}

// An unnamed page is known by its position, for example "#1" for the second one, so reordering
// unnamed pages changes which page a saved layout applies to.
QString pageKey(const ReportPage &page, size_t index)
{
    return page.name.isEmpty() ? QStringLiteral("#%1").arg(index) : page.name;
}

// ---------------------------------------------------------------- values

QString colorText(const QColor &c)
{
    // An opaque red gives "#ff0000" and one with alpha 128 gives "#80ff0000", alpha first.
    // QColor::fromString reads both forms back in color().
    return c.alpha() == 255 ? c.name(QColor::HexRgb) : c.name(QColor::HexArgb);
}

QJsonArray rectJson(const QRectF &r)
{
    return {r.x(), r.y(), r.width(), r.height()};
}

// The words returned here and by vAlign must stay the keys of the tables in alignmentOf, which
// also uses them as its defaults. A cell with no horizontal flag counts as "left".
QString hAlign(Qt::Alignment a)
{
    if (a & Qt::AlignHCenter)
        return QStringLiteral("center");
    if (a & Qt::AlignRight)
        return QStringLiteral("right");
    if (a & Qt::AlignJustify)
        return QStringLiteral("justify");
    return QStringLiteral("left");
}

// A cell with no top or bottom flag counts as "center", so it comes back from alignmentOf with
// AlignVCenter set.
QString vAlign(Qt::Alignment a)
{
    if (a & Qt::AlignTop)
        return QStringLiteral("top");
    if (a & Qt::AlignBottom)
        return QStringLiteral("bottom");
    return QStringLiteral("center");
}

// Writes the full style of a cell, not just what differs from the definition. The kind tells the
// reader where the cell comes from: "builtin" is looked up by key and copied, while "field",
// "text" and "picture" are built again from the file alone by fileCell.
QJsonObject cellJson(const Cell &cell, const QString &key)
{
    QJsonObject o;
    o[QStringLiteral("key")] = key;
    const QString &field = cell.layoutField;
    // The field is tested first because a field cell also has fromLayout set and would otherwise
    // be written as plain text, losing its field.
    if (!field.isEmpty()) {
        o[QStringLiteral("kind")] = QStringLiteral("field");
        o[QStringLiteral("field")] = field;
    } else if (cell.fromLayout) {
        o[QStringLiteral("kind")] = cell.picture.isNull() ? QStringLiteral("text") : QStringLiteral("picture");
    } else {
        o[QStringLiteral("kind")] = QStringLiteral("builtin");
    }
    o[QStringLiteral("name")] = cell.name;
    o[QStringLiteral("rect")] = rectJson(cell.rect);
    // A computed cell or a picture gets its content from the definition or from the field, so no
    // text is written for it.
    if (!cell.value && !cell.isPicture())
        o[QStringLiteral("text")] = cell.text;
    QJsonObject font;
    font[QStringLiteral("family")] = cell.font.family();
    font[QStringLiteral("size")] = cell.font.pointSizeF();
    font[QStringLiteral("bold")] = cell.font.bold();
    font[QStringLiteral("italic")] = cell.font.italic();
    font[QStringLiteral("underline")] = cell.font.underline();
    o[QStringLiteral("font")] = font;
    o[QStringLiteral("halign")] = hAlign(cell.alignment);
    o[QStringLiteral("valign")] = vAlign(cell.alignment);
    o[QStringLiteral("wordWrap")] = cell.wordWrap;
    o[QStringLiteral("color")] = colorText(cell.textColor);
    // No entry is written for a cell without shading, and readStyle takes the missing entry as "no
    // shading". The two must change together.
    if (cell.fill.isValid())
        o[QStringLiteral("fill")] = colorText(cell.fill);
    QJsonObject border;
    border[QStringLiteral("left")] = cell.border.left;
    border[QStringLiteral("top")] = cell.border.top;
    border[QStringLiteral("right")] = cell.border.right;
    border[QStringLiteral("bottom")] = cell.border.bottom;
    border[QStringLiteral("width")] = cell.border.width;
    border[QStringLiteral("color")] = colorText(cell.border.color);
    border[QStringLiteral("radius")] = cell.border.radius;
    o[QStringLiteral("border")] = border;
    o[QStringLiteral("visible")] = cell.visible;
    o[QStringLiteral("blankWhenZero")] = cell.blankWhenZero;
    o[QStringLiteral("stretch")] = cell.stretchPicture;
    if (!field.isEmpty() && !cell.layoutFormat.isEmpty())
        o[QStringLiteral("format")] = cell.layoutFormat;
    // Only pictures added by a layout are embedded, as PNG in base 64. The picture of a built-in
    // cell stays with the definition. A picture that was read from a separate file is embedded too
    // once the layout is saved again.
    if (o[QStringLiteral("kind")].toString() == QLatin1String("picture")) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        cell.picture.save(&buffer, "PNG");
        o[QStringLiteral("picture")] = QString::fromLatin1(png.toBase64());
    }
    return o;
}

// ---------------------------------------------------------------- reading

double number(const QJsonObject &o, const char *name, double fallback, double low, double high, const QString &where)
{
    // Like the three readers below it, tells a missing entry from a wrong one: a missing entry
    // gives the fallback, while a null, a string or a number outside low to high (both included)
    // is refused. The fallback itself is not checked against the bounds.
    const QJsonValue v = o.value(QLatin1String(name));
    if (v.isUndefined())
        return fallback;
    if (!v.isDouble() || !std::isfinite(v.toDouble()) || v.toDouble() < low || v.toDouble() > high)
        badValue(QLatin1String(name), where);
    return v.toDouble();
}

bool flag(const QJsonObject &o, const char *name, bool fallback, const QString &where)
{
    const QJsonValue v = o.value(QLatin1String(name));
    if (v.isUndefined())
        return fallback;
    if (!v.isBool())
        badValue(QLatin1String(name), where);
    return v.toBool();
}

QString text(const QJsonObject &o, const char *name, const QString &fallback, const QString &where)
{
    const QJsonValue v = o.value(QLatin1String(name));
    if (v.isUndefined())
        return fallback;
    if (!v.isString())
        badValue(QLatin1String(name), where);
    return v.toString();
}

QColor color(const QJsonObject &o, const char *name, const QColor &fallback, const QString &where)
{
    const QJsonValue v = o.value(QLatin1String(name));
    if (v.isUndefined())
        return fallback;
    // A value that is not a string converts to an empty one and gives an invalid colour, so both
    // faults end in the same refusal.
    const QColor c = QColor::fromString(v.toString());
    if (!v.isString() || !c.isValid())
        badValue(QLatin1String(name), where);
    return c;
}

QImage pictureOf(const QJsonObject &o, const QString &folder, const QString &where)
{
    QImage image;
    // An embedded picture wins over "pictureFile" when the file gives both.
    if (o.contains(QStringLiteral("picture"))) {
        QByteArray bytes = QByteArray::fromBase64(text(o, "picture", {}, where).toLatin1());
        QBuffer buffer(&bytes);
        // The reader opens the buffer itself. Characters that are not base 64 are skipped by the
        // decoding, so damaged data shows up as a null image and is refused at the end of the
        // method.
        QImageReader reader(&buffer);
        image = reader.read();
    } else {
        // A picture file is a plain name in the layout file's own folder: a path
        // written in the file could read any picture of the machine into a report.
        const QString name = text(o, "pictureFile", {}, where);
        if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))
            || name == QLatin1String("..") || name == QLatin1String(".") || QDir::isAbsolutePath(name))
            refuse(lt("Str_PictureOutside", "l'image « %1 » de %2 n'est pas dans le dossier du fichier de mise en page")
                       .arg(name, where));
        const QFileInfo file(QDir(folder).filePath(name));
        // The first check looks at the name alone; this one looks at the disk. A link is refused
        // even when its name is plain, and a missing file has an empty canonical path, which
        // differs from that of an existing folder, so it is refused with the same message.
        if (file.isSymLink() || file.canonicalPath() != QFileInfo(folder).canonicalFilePath())
            refuse(lt("Str_PictureOutside", "l'image « %1 » de %2 n'est pas dans le dossier du fichier de mise en page")
                       .arg(name, where));
        QImageReader reader(file.filePath());
        image = reader.read();
    }
    if (image.isNull())
        refuse(lt("Str_BadPicture", "l'image de %1 ne peut pas être lue").arg(where));
    return image;
}

Qt::Alignment alignmentOf(const QJsonObject &o, Qt::Alignment fallback, const QString &where)
{
    static const QHash<QString, Qt::Alignment> h{{QStringLiteral("left"), Qt::AlignLeft},
                                                 {QStringLiteral("center"), Qt::AlignHCenter},
                                                 {QStringLiteral("right"), Qt::AlignRight},
                                                 {QStringLiteral("justify"), Qt::AlignJustify}};
    static const QHash<QString, Qt::Alignment> v{{QStringLiteral("top"), Qt::AlignTop},
                                                 {QStringLiteral("center"), Qt::AlignVCenter},
                                                 {QStringLiteral("bottom"), Qt::AlignBottom}};
    // The fallback goes through the same words as the file, so an entry left out keeps the cell's
    // present direction. The result holds just one horizontal and one vertical flag; other flags
    // of the fallback are not carried over.
    const QString hs = text(o, "halign", hAlign(fallback), where);
    const QString vs = text(o, "valign", vAlign(fallback), where);
    if (!h.contains(hs))
        badValue(QStringLiteral("halign"), where);
    if (!v.contains(vs))
        badValue(QStringLiteral("valign"), where);
    return h.value(hs) | v.value(vs);
}

/// Sets the properties the file gives over those the cell has.
void readStyle(const QJsonObject &o, Cell &cell, const QString &where)
{
    // The cell is changed entry by entry, so a refusal half-way leaves it partly changed. That
    // does no harm because applyLayout works on a copy of the report.
    const QJsonValue rv = o.value(QStringLiteral("rect"));
    if (!rv.isUndefined()) {
        const QJsonArray r = rv.toArray();
        if (!rv.isArray() || r.size() != 4)
            badValue(QStringLiteral("rect"), where);
        double v[4];
        for (int i = 0; i < 4; ++i) {
            // Positions may be negative and sizes may not: [-5, 0, 50, 6] is accepted, [0, 0, -5,
            // 6] is refused. A width or height of 0 is allowed.
            if (!r[i].isDouble() || !std::isfinite(r[i].toDouble()) || std::fabs(r[i].toDouble()) > MaxMillimetres
                || (i >= 2 && r[i].toDouble() < 0))
                badValue(QStringLiteral("rect"), where);
            v[i] = r[i].toDouble();
        }
        cell.rect = QRectF(v[0], v[1], v[2], v[3]);
    }
    // A missing font, or one that is not an object, reads as an empty object, so each font
    // property keeps the value the cell has. The border below works the same way.
    const QJsonObject font = o.value(QStringLiteral("font")).toObject();
    cell.font.setFamily(text(font, "family", cell.font.family(), where));
    cell.font.setPointSizeF(number(font, "size", cell.font.pointSizeF(), 1, MaxPoints, where));
    cell.font.setBold(flag(font, "bold", cell.font.bold(), where));
    cell.font.setItalic(flag(font, "italic", cell.font.italic(), where));
    cell.font.setUnderline(flag(font, "underline", cell.font.underline(), where));
    cell.alignment = alignmentOf(o, cell.alignment, where);
    cell.wordWrap = flag(o, "wordWrap", cell.wordWrap, where);
    cell.textColor = color(o, "color", cell.textColor, where);
    // Unlike the other properties, a missing fill clears the one the cell has. Without this,
    // shading the user took off a built-in cell would come back at the next load, since cellJson
    // writes no entry for it.
    cell.fill = o.contains(QStringLiteral("fill")) ? color(o, "fill", {}, where) : QColor();
    const QJsonObject b = o.value(QStringLiteral("border")).toObject();
    cell.border.left = flag(b, "left", cell.border.left, where);
    cell.border.top = flag(b, "top", cell.border.top, where);
    cell.border.right = flag(b, "right", cell.border.right, where);
    cell.border.bottom = flag(b, "bottom", cell.border.bottom, where);
    cell.border.width = number(b, "width", cell.border.width, 0, 20, where);
    cell.border.color = color(b, "color", cell.border.color, where);
    cell.border.radius = number(b, "radius", cell.border.radius, 0, MaxMillimetres, where);
    cell.visible = flag(o, "visible", cell.visible, where);
    cell.blankWhenZero = flag(o, "blankWhenZero", cell.blankWhenZero, where);
    cell.stretchPicture = flag(o, "stretch", cell.stretchPicture, where);
}


// Builds a cell that has no counterpart in the definition, so entries the file leaves out fall
// back to the defaults of Cell. The section is the one whose rows the band reads, null for a
// title, a page header, a summary or a page footer.
Cell fileCell(const QJsonObject &o, const QString &kind, const DataSection *section, const Report &report,
              const QString &folder, const QString &where)
{
    Cell cell;
    readStyle(o, cell, where);
    cell.name = text(o, "name", {}, where);
    cell.fromLayout = true;
    if (kind == QLatin1String("text")) {
        cell.text = text(o, "text", {}, where);
    } else if (kind == QLatin1String("picture")) {
        cell.picture = pictureOf(o, folder, where);
    } else if (kind == QLatin1String("field")) {
        const QString field = text(o, "field", {}, where);
        static const QRegularExpression plain(QStringLiteral("^\\w{1,63}$"));
        if (!plain.match(field).hasMatch())
            refuse(lt("Str_UnknownField", "le champ « %1 » de %2 n'existe pas dans les données du rapport")
                       .arg(field, where));
        // A field cell needs a section whose rows are set and can list their names. With no
        // section, with rows given only through rowsFor, or with a source that returns an empty
        // list, no name is known and the field is refused. Checking here reports the fault at load
        // instead of in the middle of a layout.
        const QStringList known = section && section->rows ? section->rows->fieldNames() : QStringList();
        if (!known.contains(field, Qt::CaseInsensitive))
            refuse(lt("Str_UnknownField", "le champ « %1 » de %2 n'existe pas dans les données du rapport")
                       .arg(field, where));
        const QString format = text(o, "format", {}, where);
        // A format is accepted only when the report has a function to apply it and lists its name,
        // compared without regard to case. An empty format leaves the value to its own text.
        if (!format.isEmpty() && (!report.formatField || !report.fieldFormats.contains(format, Qt::CaseInsensitive)))
            refuse(lt("Str_UnknownFormat", "le format « %1 » de %2 n'est pas connu du rapport").arg(format, where));
        cell.layoutField = field;
        cell.layoutFormat = format;
        // The name is captured by value because the JSON it came from is gone when the cell is
        // laid out.
        cell.value = [field](const RenderContext &ctx) { return ctx.value(field); };
        if (!format.isEmpty()) {
            // Copied so that the cell holds its own formatter. The report passed in is the working
            // copy inside applyLayout, which ends with that call, so a captured reference would
            // dangle.
            auto formatter = report.formatField;
            cell.format = [formatter, format](const QVariant &v) { return formatter(format, v); };
        }
    } else {
        badValue(QStringLiteral("kind"), where);
    }
    return cell;
}

// Changes one band in place from its entry in the file. Height and page break are set first; the
// cells are then rebuilt as a new list in the order of the file. The section and group say which
// rows a new field cell reads and where keepTogether is stored.
void applyBand(const QJsonObject &o, Band &band, DataSection *section, Group *group, const Report &report,
               const QString &folder, const QString &where)
{
    band.height = number(o, "height", band.height, 0, MaxMillimetres, where);
    band.startNewPage = flag(o, "startNewPage", band.startNewPage, where);
    // The setting belongs to the group, yet the file carries it on the header, on the footer and
    // on their children. The bands are applied in the order of the walk, so the last one that
    // gives it decides: a header with false and a footer with true leave it true. A change made by
    // hand has to be made in each of them.
    if (group)
        group->keepTogether = flag(o, "keepTogether", group->keepTogether, where);
    // An entry without "cells" changes the band's own settings and leaves its cells alone. An
    // empty array is different: it goes on to the rules for unlisted cells below.
    const QJsonValue cv = o.value(QStringLiteral("cells"));
    if (cv.isUndefined())
        return;
    if (!cv.isArray())
        badValue(QStringLiteral("cells"), where);

    // The definition's cells that the file has not claimed yet. The pointers lead into band.cells,
    // so that vector must not be touched until the new list replaces it at the end.
    QHash<QString, const Cell *> builtIn;
    for (int i = 0; i < int(band.cells.size()); ++i)
        if (!band.cells[size_t(i)].fromLayout)
            builtIn.insert(band.cells[size_t(i)].layoutKey.isEmpty() ? cellKey(band, i) : band.cells[size_t(i)].layoutKey,
                           &band.cells[size_t(i)]);
    std::vector<Cell> cells;
    for (const QJsonValue &v : cv.toArray()) {
        if (!v.isObject())
            badValue(QStringLiteral("cells"), where);
        const QJsonObject c = v.toObject();
        const QString kind = text(c, "kind", {}, where);
        const QString key = text(c, "key", {}, where);
        const QString cellWhere = where + QStringLiteral(" / ") + (key.isEmpty() ? text(c, "name", {}, where) : key);
        if (kind == QLatin1String("builtin")) {
            // A cell of another version of the program's definition: left out.
            const Cell *own = builtIn.value(key);
            if (!own)
                continue;
            // Starting from a copy keeps what a file cannot hold: the value function, the format,
            // the conditions and the hooks of the definition.
            Cell cell = *own;
            cell.layoutKey = key;
            readStyle(c, cell, cellWhere);
            if (!cell.value && !cell.isPicture())
                cell.text = text(c, "text", cell.text, cellWhere);
            // A key listed twice is therefore used once; the second entry finds nothing and is
            // skipped. What remains in the map after the loop is what the file did not list.
            builtIn.remove(key);
            cells.push_back(std::move(cell));
        } else {
            cells.push_back(fileCell(c, kind, section, report, folder, cellWhere));
        }
    }
    // Cells the file does not list are those the user deleted, unless the
    // program's definition gained them after the file was written.
    QSet<QString> removed;
    for (const QJsonValue &v : o.value(QStringLiteral("removed")).toArray())
        removed.insert(v.toString());
    // Walks the old cells rather than the hash, so that kept cells are appended in the
    // definition's order, after those of the file. For example, with cells A, B, C, a file listing
    // C and removing A gives C, B and records A.
    for (int i = 0; i < int(band.cells.size()); ++i) {
        const Cell &cell = band.cells[size_t(i)];
        const QString key = cell.layoutKey.isEmpty() ? cellKey(band, i) : cell.layoutKey;
        if (!builtIn.contains(key))
            continue;
        if (removed.contains(key)) {
            // Kept on the band so that layoutJson writes the key again. Otherwise the next save
            // would forget the removal and the cell would return as one the definition had gained.
            band.removedCells << key;
        } else {
            cells.push_back(cell);
            cells.back().layoutKey = key;
        }
    }
    band.cells = std::move(cells);
}

} // namespace

QString layoutFolder()
{
    if (!g_layoutFolder.isEmpty())
        return g_layoutFolder;
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/layouts");
}

// An empty folder brings back the standard one. Files already written are not moved.
void setLayoutFolder(const QString &folder)
{
    g_layoutFolder = folder;
}

// Each character outside letters, digits, "_" and "-" becomes "_", so "Stock/Mois 1" is stored as
// "Stock_Mois_1.json" directly in the folder. Keys must still differ after this: "a.b" and "a b"
// would share one file.
QString layoutFileName(const QString &layoutKey)
{
    QString key = layoutKey;
    key.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_-]")), QStringLiteral("_"));
    return QDir(layoutFolder()).filePath(key + QStringLiteral(".json"));
}

// A name serves as the key only when it is unique in the band; otherwise the position does. Cells
// named A, B, A get "#0", "B" and "#2". The index must be valid, and the answer changes when cells
// are added, removed or renamed, which is why stampLayoutKeys freezes it.
QString cellKey(const Band &band, int index)
{
    const QString &name = band.cells[size_t(index)].name;
    if (name.isEmpty())
        return QStringLiteral("#%1").arg(index);
    for (int i = 0; i < int(band.cells.size()); ++i)
        if (i != index && band.cells[size_t(i)].name == name)
            return QStringLiteral("#%1").arg(index);
    return name;
}

// The entries point into the page and hold no copies. They are good until the page is destroyed or
// one of its lists of sections, groups, details or child bands changes.
std::vector<BandRef> bandsOf(ReportPage &page)
{
    std::vector<BandRef> out;
    forEachBand(page, [&out](const QString &key, Band &band, DataSection *section, Group *group) {
        out.push_back({key, &band, section, group});
    });
    return out;
}

// Must run while the cells still have the names and order of the definition. A key already set is
// left alone, so a second call after an edit does no harm, and cells added by a layout get none.
void stampLayoutKeys(Report &report)
{
    for (ReportPage &page : report.pages)
        forEachBand(page, [](const QString &, Band &band, DataSection *, Group *) {
            for (int i = 0; i < int(band.cells.size()); ++i)
                if (!band.cells[size_t(i)].fromLayout && band.cells[size_t(i)].layoutKey.isEmpty())
                    band.cells[size_t(i)].layoutKey = cellKey(band, i);
        });
}

// Pages, bands and cells are written in their present order, and the order of the cells is what
// applyBand restores.
QByteArray layoutJson(const Report &report)
{
    QJsonObject root;
    root[QStringLiteral("format")] = QLatin1String(LayoutFormatName);
    root[QStringLiteral("version")] = LayoutFormatVersion;
    root[QStringLiteral("report")] = report.layoutKey;
    QJsonArray pages;
    for (size_t p = 0; p < report.pages.size(); ++p) {
        const ReportPage &page = report.pages[p];
        QJsonObject po;
        po[QStringLiteral("key")] = pageKey(page, p);
        QJsonArray bands;
        forEachBand(page, [&](const QString &key, const Band &band, const DataSection *, const Group *group) {
            // A band with neither height nor cells is left out, and a band missing from the file
            // keeps its definition when the layout is applied.
            if (!band.defined())
                return;
            QJsonObject bo;
            bo[QStringLiteral("key")] = key;
            bo[QStringLiteral("height")] = band.height;
            bo[QStringLiteral("startNewPage")] = band.startNewPage;
            if (group)
                bo[QStringLiteral("keepTogether")] = group->keepTogether;
            QJsonArray cells;
            for (int i = 0; i < int(band.cells.size()); ++i) {
                const Cell &cell = band.cells[size_t(i)];
                // A cell the layout added has an empty key, since it is rebuilt from its entry and
                // never looked up. A built-in cell uses its stamped key, and the computed one only
                // when it was not stamped.
                cells.append(cellJson(cell, cell.fromLayout ? QString()
                                            : cell.layoutKey.isEmpty() ? cellKey(band, i) : cell.layoutKey));
            }
            bo[QStringLiteral("cells")] = cells;
            if (!band.removedCells.isEmpty())
                bo[QStringLiteral("removed")] = QJsonArray::fromStringList(band.removedCells);
            bands.append(bo);
        });
        po[QStringLiteral("bands")] = bands;
        pages.append(po);
    }
    root[QStringLiteral("pages")] = pages;
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// Lays a file over the report or throws ReportError. The size is tested before parsing, then the
// format name, then the version, so that the message fits the first thing wrong. Plain picture
// names are looked up in pictureFolder.
void applyLayout(Report &report, const QByteArray &json, const QString &pictureFolder)
{
    if (json.size() > MaxLayoutBytes)
        refuse(lt("Str_TooLarge", "le fichier est trop grand pour une mise en page"));
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        refuse(lt("Str_Damaged", "le fichier est endommagé (%1, position %2)")
                   .arg(error.errorString()).arg(error.offset));
    const QJsonObject root = doc.object();
    if (!doc.isObject() || root.value(QStringLiteral("format")).toString() != QLatin1String(LayoutFormatName))
        refuse(lt("Str_NotLayout", "le fichier n'est pas une mise en page de rapport"));
    // The version must be a whole number from 1 to LayoutFormatVersion: 1.5 is refused, and so is
    // a file from a later format.
    const QJsonValue version = root.value(QStringLiteral("version"));
    if (!version.isDouble() || version.toDouble() < 1 || version.toDouble() > LayoutFormatVersion
        || version.toDouble() != std::floor(version.toDouble()))
        refuse(lt("Str_Version", "la version %1 du fichier n'est pas connue de ce programme")
                   .arg(version.toVariant().toString()));

    // Every change goes to this copy, so a refusal in the last band still leaves the caller's
    // report as it was. Row sources are held by shared pointers, so the copy shares the rows and
    // does not duplicate them.
    Report edited = report;
    QHash<QString, ReportPage *> pages;
    for (size_t p = 0; p < edited.pages.size(); ++p)
        pages.insert(pageKey(edited.pages[p], p), &edited.pages[p]);
    for (const QJsonValue &pv : root.value(QStringLiteral("pages")).toArray()) {
        const QJsonObject po = pv.toObject();
        ReportPage *page = pages.value(po.value(QStringLiteral("key")).toString());
        if (!page)
            continue; // a page of another version of the definition
        // Indexed by key because the walk goes over the report's bands, not the file's. An entry
        // no band asks for is ignored, and if a key occurs twice the last entry counts.
        QHash<QString, QJsonObject> bands;
        for (const QJsonValue &bv : po.value(QStringLiteral("bands")).toArray())
            bands.insert(bv.toObject().value(QStringLiteral("key")).toString(), bv.toObject());
        forEachBand(*page, [&](const QString &key, Band &band, DataSection *section, Group *group) {
            const auto it = bands.constFind(key);
            if (it != bands.cend())
                applyBand(*it, band, section, group, edited, pictureFolder, page->name + QStringLiteral(" / ") + key);
        });
    }
    // Reached only when nothing was refused. The page list is replaced here, so pointers into the
    // old pages, such as those from bandsOf, must be fetched again.
    report = std::move(edited);
}

// The report needs a layoutKey, which names the file. Throws ReportError when the file cannot be
// written.
void saveLayout(const Report &report)
{
    const QString file = layoutFileName(report.layoutKey);
    QDir().mkpath(QFileInfo(file).path());
    // QSaveFile writes to a temporary file and puts it in place on commit(). If opening or writing
    // fails, commit() is not reached and the earlier layout stays as it was.
    QSaveFile out(file);
    const QByteArray json = layoutJson(report);
    if (!out.open(QIODevice::WriteOnly) || out.write(json) != json.size() || !out.commit())
        refuse(lt("Str_CannotWrite", "Impossible d'écrire le fichier %1 : %2").arg(file, out.errorString()));
}

// Deletes the file only; a layout already applied to this report stays until the definition is
// built again. Returns false when there was no file or it could not be deleted.
bool removeLayout(const Report &report)
{
    return QFile::remove(layoutFileName(report.layoutKey));
}

bool hasLayout(const Report &report)
{
    return !report.layoutKey.isEmpty() && QFileInfo::exists(layoutFileName(report.layoutKey));
}

// Returns an empty text when there is no layout or it was applied, else the message that says why
// it was refused. No ReportError reaches the caller, and the report then prints with its own
// definition.
QString loadSavedLayout(Report &report)
{
    if (!hasLayout(report))
        return {};
    const QString file = layoutFileName(report.layoutKey);
    QString fault;
    try {
        QFile in(file);
        // Tested on the file's size first, so that an oversized file is not read into memory just
        // to be refused by applyLayout.
        if (QFileInfo(file).size() > MaxLayoutBytes)
            refuse(lt("Str_TooLarge", "le fichier est trop grand pour une mise en page"));
        if (!in.open(QIODevice::ReadOnly))
            refuse(in.errorString());
        applyLayout(report, in.readAll(), QFileInfo(file).path());
        return {};
    } catch (const ReportError &e) {
        fault = e.message();
    }
    const QString message = lt("Str_Refused", "La mise en page %1 est refusée : %2.\nLe modèle d'origine du rapport est utilisé.")
                                .arg(QDir::toNativeSeparators(file), fault);
    // Once per version of the file: a run of statements does not ask each time.
    static QSet<QString> shown;
    // Path, time of change and size identify a version: saving the file again gives a new time, so
    // a fault still there is shown once more. The message is returned each time, even when the
    // dialog is skipped.
    const QString version = file + QLatin1Char('@') + QString::number(QFileInfo(file).lastModified().toMSecsSinceEpoch())
                            + QLatin1Char('@') + QString::number(QFileInfo(file).size());
    if (!shown.contains(version)) {
        shown.insert(version);
        ui::Dialogs::warning(message);
    }
    return message;
}

} // namespace kest::report
