#pragma once

// What the two query tools share: the SQL colouring of their editors, the pivot
// commands and the highlight of its focused row, and the exports of a result grid or
// pivot to a workbook or to TAB text.

#include <Qsci/qscilexersql.h>

#include <QString>

class QObject;
class QStyleOptionViewItem;
class QWidget;

namespace kest::db {
class MemTable;
class PgQuery;
}

namespace kest::ui {
class DataGrid;
class PivotGrid;
struct PivotCell;
struct LookupList;
}

namespace kest::tools {

/// The SQL lexer with the program's own table names shown as database objects.
class QueryLexer : public QsciLexerSQL
{
public:
    using QsciLexerSQL::QsciLexerSQL;
    const char *keywords(int set) const override;
};

/// The in-memory list of a query chooser: name (80), desc, filename, IsOfficial, category
/// (30), ordered by name; a file name is cut to fileNameLength characters (0: never).
kest::db::MemTable *NewQueryList(QObject *parent, int fileNameLength);
/// The chooser's drop-down over that list: name, description over two lines, category and
/// "Officielle" as a check box; the key is the file name.
kest::ui::LookupList QueryListLookup(kest::db::MemTable *list, bool containsSearch, int rows, int width);

/// The display settings of one result column, as either tool reads them.
struct ColumnSetting {
    QString name, typ, libelle, format;
    bool total = false, count = false, group = false, hidden = false;
};
/// Applies the settings to the grid of a result (names compared without regard to case):
/// caption, hidden, sums and counts in the footer and the group footers (a count replaces
/// a sum in the footer), grouping with the later column outermost, and the display format
/// when the field is of the setting's kind ("int"/"dbl" numbers, "dat" dates). With
/// lockSetColumns a column with a setting is read-only and the others are not.
void ApplyColumnSettings(kest::ui::DataGrid &grid, const kest::db::PgQuery &result,
                         const QList<ColumnSetting> &settings, bool lockSetColumns);

/// The focused pivot row: data cells white on dark blue (the focused cell on blue), the
/// row header bold, left-aligned and vertically centred.
void HighlightFocusedPivotRow(const kest::ui::PivotCell &cell, QStyleOptionViewItem &option);

/// "Tout ouvrir" / "Tout fermer": every visible field of the row and column areas but the
/// last one of its area is expanded (collapsed).
void ExpandPivotFields(kest::ui::PivotGrid &pivot, bool expanded);

/// The file name with its extension replaced (added when it has none).
QString WithExtension(const QString &file, const QString &extension);

/// "Exporter au format Excel": asks for a file, then writes the pivot (when it is the view
/// shown) as .xls with its header areas hidden, or the grid as .xlsx. Returns the file
/// written, empty when cancelled or failed (the error is shown).
QString ExportResultsToExcel(QWidget *parent, kest::ui::DataGrid &grid, kest::ui::PivotGrid &pivot, bool pivotShown);
/// "Exporter au format CSV": the same as TAB text (groups and fields expanded, values that
/// would break a line quoted).
QString ExportResultsToText(QWidget *parent, kest::ui::DataGrid &grid, kest::ui::PivotGrid &pivot, bool pivotShown);

} // namespace kest::tools
