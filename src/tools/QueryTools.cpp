#include "tools/QueryTools.h"

#include "l10n/LanguageManager.h"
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

void HighlightFocusedPivotRow(const kest::ui::PivotCell &cell, QStyleOptionViewItem &option)
{
    if (!cell.focusedRow)
        return;
    if (cell.kind == kest::ui::PivotCell::Kind::Data) {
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
    const QString base = info.suffix().isEmpty() ? file : file.left(file.size() - info.suffix().size() - 1);
    return base + u'.' + extension;
}

QString ExportResultsToExcel(QWidget *parent, kest::ui::DataGrid &grid, kest::ui::PivotGrid &pivot, bool pivotShown)
{
    QString file = kest::ui::Dialogs::saveFile(
        LangText(QStringLiteral("@zelQueryEditor.Title_ExportExcel"), QStringLiteral("Exporter les données au format Excel")),
        QString(), QStringLiteral("*.xlsx"), parent);
    if (file.isEmpty())
        return {};
    QString error;
    if (pivotShown) {
        file = WithExtension(file, QStringLiteral("xls"));
        pivot.setHeaderAreasVisible(false);
        error = pivot.writeWorkbook(file, kest::sheet::WorkbookWriter::FileFormat::Xls);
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
        LangText(QStringLiteral("@zelQueryEditor.Title_ExportCSV"), QStringLiteral("Exporter les données au format CSV")),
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
