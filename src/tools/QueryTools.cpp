/*
 * Free functions that dress a query's result for display and write it to a file, plus the lexer
 * for the SQL text. NewQueryList makes the chooser's list and QueryListLookup binds a drop-down to
 * it by the same field names. ApplyColumnSettings walks the result's fields and the grid's columns
 * by one shared index. Both exports ask for a name, fix its extension through WithExtension, then
 * call a writer whose empty error text means success. The functions keep no state of their own: it
 * lives in the grid, pivot or list passed in.
 */
#include "tools/QueryTools.h"

#include "l10n/LanguageManager.h"
#include "platform/db/MemTable.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/GridExport.h"
#include "platform/ui/PivotGrid.h"

#include <QFileInfo>
#include <QStyleOptionViewItem>

namespace kest::tools {

const char *QueryLexer::keywords(int set) const
{
    // Set 2 holds the names the lexer colours as database objects.
    if (set == 2)
        return "rubriques repartphono";
    return QsciLexerSQL::keywords(set);
}

kest::db::MemTable *NewQueryList(QObject *parent, int fileNameLength)
{
    // QueryListLookup asks for these fields by their text, so a name changed here must change
    // there too.
    auto *list = new kest::db::MemTable({{QStringLiteral("name"), QMetaType::QString, 80},
                                         {QStringLiteral("desc"), QMetaType::QString, 0},
                                         {QStringLiteral("filename"), QMetaType::QString, fileNameLength},
                                         {QStringLiteral("IsOfficial"), QMetaType::Bool, 0},
                                         {QStringLiteral("category"), QMetaType::QString, 30}},
                                        parent);
    list->setIndexFieldNames({QStringLiteral("name")});
    return list;
}

kest::ui::LookupList QueryListLookup(kest::db::MemTable *list, bool containsSearch, int rows, int width)
{
    // The file name is the key and the name only the text shown, so two entries with equal names
    // stay distinct while their files differ.
    kest::ui::LookupList lookup = kest::ui::LookupList::fromModel(
        list, QStringLiteral("filename"), QStringLiteral("name"),
        {QStringLiteral("name"), QStringLiteral("desc"), QStringLiteral("category"), QStringLiteral("IsOfficial")});
    lookup.containsSearch = containsSearch;
    lookup.dropDownRows = rows;
    lookup.dropDownWidth = width;
    lookup.checkFields = {QStringLiteral("IsOfficial")};
    lookup.memoFields = {QStringLiteral("desc")};
    lookup.memoLines = 2;
    lookup.resizableDropDown = true;
    return lookup;
}

void ApplyColumnSettings(kest::ui::DataGrid &grid, const kest::db::PgQuery &result,
                         const QList<ColumnSetting> &settings, bool lockSetColumns)
{
    using kest::db::FieldType;
    // Both lists gather over all the columns and are handed to the grid once, after the loop.
    QList<kest::ui::SummaryItem> footer;
    QList<kest::ui::SummaryItem> groups;
    for (int c = 0; c < result.fieldCount(); ++c) {
        const kest::db::FieldDef &f = result.fields()[size_t(c)];
        // Column c of the grid must stand for field c of the result. The definition is read,
        // altered and set back whole at the end of the pass, so whatever no setting touches is
        // kept.
        kest::ui::ColumnDef def = grid.columnDef(c);
        if (lockSetColumns)
            def.edit.readOnly = false;
        const bool numeric = f.type == FieldType::Integer || f.type == FieldType::BigInt
                             || f.type == FieldType::Numeric || f.type == FieldType::Float;
        const bool dated = f.type == FieldType::Date || f.type == FieldType::DateTime || f.type == FieldType::DateTimeTz;
        for (const ColumnSetting &s : settings) {
            // A match does not end the loop: with two settings for one field both apply in turn,
            // the later caption wins, and a column hidden by either stays hidden.
            if (s.name.compare(f.name, Qt::CaseInsensitive) != 0)
                continue;
            if (s.hidden)
                def.visible = false;
            def.caption = s.libelle;
            if (lockSetColumns)
                def.edit.readOnly = true;
            if (s.total) {
                footer.append(kest::ui::SummaryItem::sum(f.name, s.format));
                groups.append(kest::ui::SummaryItem::sum(f.name, s.format));
            }
            if (s.count) {
                const QString format = s.format.isEmpty() ? QStringLiteral("0") : s.format;
                // With both total and count set, the footer loses the sum added just above and
                // keeps the count, while the group footers show the two.
                footer.removeIf([&](const kest::ui::SummaryItem &item) { return item.field == f.name; });
                footer.append(kest::ui::SummaryItem::count(f.name, format));
                groups.append(kest::ui::SummaryItem::count(f.name, format));
            }
            // Level 0 pushes earlier groups inwards: with A then B to group, B ends outermost and
            // A inside it.
            if (s.group)
                grid.addGroupField(f.name, 0);
            // A display format applies to a field of its kind only, without a word otherwise.
            if (((s.typ == u"int" || s.typ == u"dbl") && numeric) || (s.typ == u"dat" && dated))
                def.edit.displayFormat = s.format;
        }
        grid.setColumn(def);
    }
    grid.setFooterSummaries(footer);
    grid.setGroupSummaries(groups);
}

void HighlightFocusedPivotRow(const kest::ui::PivotCell &cell, QStyleOptionViewItem &option)
{
    if (!cell.focusedRow)
        return;
    if (cell.kind == kest::ui::PivotCell::Kind::Data) {
        // Text and HighlightedText are both set, as are the brush and Highlight below, so the row
        // looks the same whether the style paints the cell as selected or not.
        option.palette.setColor(QPalette::Text, Qt::white);
        option.palette.setColor(QPalette::HighlightedText, Qt::white);
        const QColor back = cell.focused ? QColor(0, 0, 255) : QColor(0, 0, 139);
        option.backgroundBrush = back;
        option.palette.setColor(QPalette::Highlight, back);
    } else if (cell.kind == kest::ui::PivotCell::Kind::RowHeader) {
        option.font.setBold(true);
        option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    }
}

void ExpandPivotFields(kest::ui::PivotGrid &pivot, bool expanded)
{
    pivot.beginUpdate();
    for (const kest::ui::PivotArea area : {kest::ui::PivotArea::Row, kest::ui::PivotArea::Column}) {
        QList<int> visible;
        for (const int f : pivot.areaFields(area))
            if (pivot.fieldAt(f).visible)
                visible << f;
        // The last visible field has no level under it to open. With A, a hidden B and C, only A
        // is changed; with a single visible field, none is.
        if (!visible.isEmpty())
            visible.removeLast();
        for (const int f : std::as_const(visible))
            pivot.setFieldExpanded(f, expanded);
    }
    pivot.endUpdate();
}

QString WithExtension(const QString &file, const QString &extension)
{
    const QFileInfo info(file);
    // The suffix comes from the last dot of the file name alone: "data.2024.csv" (13 characters,
    // less 3 and the dot) gives "data.2024", and a dot in a folder name is left alone.
    const QString base = info.suffix().isEmpty() ? file : file.left(file.size() - info.suffix().size() - 1);
    return base + u'.' + extension;
}

QString ExportResultsToExcel(QWidget *parent, kest::ui::DataGrid &grid, kest::ui::PivotGrid &pivot, bool pivotShown)
{
    QString file = kest::ui::Dialogs::saveFile(
        LangText(QStringLiteral("@zelQueryEditor.ask_ExportToExcel"), QStringLiteral("Exporter les données au format Excel")),
        QString(), QStringLiteral("*.xlsx"), parent);
    if (file.isEmpty())
        return {};
    QString error;
    if (pivotShown) {
        // The dialog offers *.xlsx for both views, so a pivot's "sales.xlsx" becomes "sales.xls"
        // to match the format written.
        file = WithExtension(file, QStringLiteral("xls"));
        pivot.setHeaderAreasVisible(false);
        error = pivot.writeWorkbook(file, kest::sheet::WorkbookWriter::FileFormat::Xls);
        // Shown again before the error is looked at, so a write that reports a failure also brings
        // the header areas back.
        pivot.setHeaderAreasVisible(true);
    } else {
        file = WithExtension(file, QStringLiteral("xlsx"));
        error = kest::ui::writeGridWorkbook(grid, file);
    }
    if (!error.isEmpty()) {
        kest::ui::Dialogs::error(error, parent);
        return {};
    }
    return file;
}

QString ExportResultsToText(QWidget *parent, kest::ui::DataGrid &grid, kest::ui::PivotGrid &pivot, bool pivotShown)
{
    QString file = kest::ui::Dialogs::saveFile(
        LangText(QStringLiteral("@zelQueryEditor.ask_ExportToCSV"), QStringLiteral("Exporter les données au format CSV")),
        QString(), QStringLiteral("*.csv"), parent);
    if (file.isEmpty())
        return {};
    file = WithExtension(file, QStringLiteral("csv"));
    const QString error = pivotShown ? pivot.writeText(file) : kest::ui::writeGridText(grid, file);
    if (!error.isEmpty()) {
        kest::ui::Dialogs::error(error, parent);
        return {};
    }
    return file;
}

} // namespace kest::tools
