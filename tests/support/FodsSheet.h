/*
 * A single forward pass over the XML turns the first table into maps keyed by positions counted
 * from 0. Styles met on the way go into lookup tables, and columns and cells resolve their style
 * names against these, so a style has to come before the table that uses it, as it does in a flat
 * document. The row and column counters carry the position, since the format writes a run of equal
 * items once with a repeat count.
 */
#pragma once

// The first sheet of a flat OpenDocument spreadsheet (LibreOffice's "fods"
// conversion of a workbook), for the checks a csv cannot make: a cell's type
// (an empty text cell is a text cell), the kind of its number format, hidden
// rows and column widths.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QXmlStreamReader>

#include <map>
#include <set>
#include <utility>

namespace kest::test {

struct FodsCell {
    QString valueType;  ///< "string", "float", "date", "time" … (empty: no value)
    QString value;      ///< office:value, office:date-value or office:time-value
    QString text;       ///< the paragraphs shown, joined with "\n"
    QString formatKind; ///< "date", "date-time", "time", "number", or empty for none
};

struct FodsSheet {
    std::map<std::pair<int, int>, FodsCell> cells; ///< by (row, column), from 0
    std::set<int> hiddenRows;
    std::map<int, double> columnWidthsCm;

    // Returns null where nothing was stored, which includes cells that carry only a style. The
    // pointer refers into the map, so it lasts no longer than the sheet.
    const FodsCell *at(int row, int column) const
    {
        const auto it = cells.find({row, column});
        return it == cells.end() ? nullptr : &it->second;
    }
    /// The shown text, empty for no cell.
    QString text(int row, int column) const
    {
        const FodsCell *c = at(row, column);
        return c ? c->text : QString();
    }
};

namespace detail {

// Takes the unit from the suffix and converts: "25mm" gives 2.5 and "72pt" gives 2.54. A text that
// is no number gives 0.
inline double lengthInCm(const QString &length)
{
    if (length.endsWith(QLatin1String("in")))
        return length.chopped(2).toDouble() * 2.54;
    if (length.endsWith(QLatin1String("cm")))
        return length.chopped(2).toDouble();
    if (length.endsWith(QLatin1String("mm")))
        return length.chopped(2).toDouble() / 10;
    if (length.endsWith(QLatin1String("pt")))
        return length.chopped(2).toDouble() * 2.54 / 72;
    return length.toDouble();
}

} // namespace detail

inline FodsSheet readFods(const QByteArray &xml)
{
    FodsSheet sheet;
    QHash<QString, QString> dataStyleKind; // data style name → kind
    QHash<QString, QString> cellDataStyle; // cell style name → data style name
    QHash<QString, double> columnWidth;    // column style name → width
    QXmlStreamReader r(xml);
    QString currentStyle, currentDataStyle;
    bool inTable = false, done = false;
    int row = -1, column = 0;
    while (!r.atEnd() && !done) {
        r.readNext();
        const QStringView name = r.name();
        // The end of the first table ends the pass, so later sheets cannot overwrite its
        // positions.
        if (r.isEndElement() && name == u"table" && inTable)
            done = true;
        if (!r.isStartElement())
            continue;
        const QXmlStreamAttributes a = r.attributes();
        if (name == u"date-style" || name == u"time-style" || name == u"number-style") {
            currentDataStyle = a.value(QLatin1String("style:name")).toString();
            dataStyleKind.insert(currentDataStyle, name == u"date-style" ? QStringLiteral("date")
                                                   : name == u"time-style" ? QStringLiteral("time")
                                                                           : QStringLiteral("number"));
        } else if (name == u"hours" && dataStyleKind.value(currentDataStyle) == u"date") {
            // A date style that also shows hours becomes a date with time; a time style keeps its
            // kind, because the condition asks for "date".
            dataStyleKind.insert(currentDataStyle, QStringLiteral("date-time"));
        } else if (name == u"style" && r.namespaceUri().endsWith(u"style:1.0")) {
            currentStyle = a.value(QLatin1String("style:name")).toString();
            if (a.hasAttribute(QLatin1String("style:data-style-name")))
                cellDataStyle.insert(currentStyle, a.value(QLatin1String("style:data-style-name")).toString());
        } else if (name == u"table-column-properties") {
            columnWidth.insert(currentStyle, detail::lengthInCm(a.value(QLatin1String("style:column-width")).toString()));
        } else if (name == u"table") {
            inTable = true;
        } else if (inTable && name == u"table-column") {
            // A missing attribute converts to 0, which qMax turns into a single column.
            const int repeat = qMax(1, a.value(QLatin1String("table:number-columns-repeated")).toInt());
            const QString style = a.value(QLatin1String("table:style-name")).toString();
            // A repeat of 3 starting at column 2 covers 2, 3 and 4. A style with no known width
            // still moves the position on. The 1024 limit bounds a run that reaches to the sheet's
            // far edge.
            for (int i = 0; i < repeat && column < 1024; ++i)
                if (columnWidth.contains(style))
                    sheet.columnWidthsCm[column++] = columnWidth.value(style);
                else
                    ++column;
        } else if (inTable && name == u"table-row") {
            ++row;
            column = 0;
            if (a.value(QLatin1String("table:visibility")) == u"collapse")
                sheet.hiddenRows.insert(row);
            const int repeat = qMax(1, a.value(QLatin1String("table:number-rows-repeated")).toInt());
            // An empty repeated row stands for as many rows.
            row += repeat - 1;
        } else if (inTable && (name == u"table-cell" || name == u"covered-table-cell")) {
            const int repeat = qMax(1, a.value(QLatin1String("table:number-columns-repeated")).toInt());
            FodsCell cell;
            cell.valueType = a.value(QLatin1String("office:value-type")).toString();
            for (const char *v : {"office:value", "office:date-value", "office:time-value", "office:string-value"})
                if (a.hasAttribute(QLatin1String(v)))
                    cell.value = a.value(QLatin1String(v)).toString();
            cell.formatKind = dataStyleKind.value(cellDataStyle.value(a.value(QLatin1String("table:style-name")).toString()));
            QStringList paragraphs;
            // Reads on to the cell's end tag, so the outer loop does not see the paragraphs. The
            // name is fetched anew after each step, because the view taken above belongs to an
            // earlier token.
            while (!r.atEnd()) {
                r.readNext();
                if (r.isEndElement() && (r.name() == u"table-cell" || r.name() == u"covered-table-cell"))
                    break;
                if (r.isStartElement() && r.name() == u"p")
                    paragraphs << r.readElementText(QXmlStreamReader::IncludeChildElements);
            }
            cell.text = paragraphs.join(u'\n');
            const bool any = !cell.valueType.isEmpty() || !cell.text.isEmpty();
            // An empty cell repeated 3 times from column 0 stores nothing yet leaves column at 3,
            // where the next cell belongs. Only the first 1024 of a run are stored, while the
            // position counts them all.
            for (int i = 0; i < repeat; ++i, ++column)
                if (any && i < 1024)
                    sheet.cells[{row, column}] = cell;
        }
    }
    return sheet;
}

} // namespace kest::test
