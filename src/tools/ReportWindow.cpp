/*
 * Runs a report window's statement and swaps its preview, and supplies two helpers for building
 * the report: one copies detail rows out of a query, the other fills in a text cell. The windows
 * pass their own run and build steps as callbacks.
 */
#include "tools/ReportWindow.h"

#include "core/DataModule.h"
#include "platform/db/DbError.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/WaitCursor.h"

namespace kest::tools {

void RunAndPreview(QWidget *window, QPointer<report::ReportPreview> &preview, const std::function<void()> &run,
                   const std::function<std::unique_ptr<report::Report>()> &build)
{
    try {
        {
            ui::WaitCursor wait;
            run();
        }
        std::unique_ptr<report::Report> rep = build();
        // The old preview is closed only after the new report is built, so a failed statement or
        // build leaves it open. The QPointer is null if the user has already closed it.
        if (preview)
            preview->close();
        preview = report::ReportPreview::showReport(*rep, false);
    } catch (const db::DbError &e) {
        ui::Dialogs::error(core::ErrorText(e), window);
    } catch (const report::ReportError &e) {
        ui::Dialogs::error(e.message(), window);
    }
}

std::shared_ptr<report::RowSource> DetailRowsOf(db::PgQuery &query, const QString &param, const QVariant &key,
                                                const QStringList &fields)
{
    auto rows = std::make_shared<report::ValueRows>(fields);
    query.close();
    query.bind(param, key.isNull() ? QVariant() : QVariant(key.toInt()), db::pgtype::Int4);
    query.open();
    // Positions are looked up once, after the open, and in the order of fields, so each copied row
    // lines up with the names given to ValueRows.
    QList<int> columns;
    for (const QString &f : fields)
        columns << query.fieldIndex(f);
    for (int r = 0; r < query.recordCount(); ++r) {
        QVariantList values;
        for (int c : columns)
            values << query.valueAt(r, c);
        rows->appendValues(values);
    }
    query.close();
    return rows;
}

report::Cell BandCell(const QString &name, double x, double y, double w, double h, const QString &text)
{
    report::Cell c;
    c.name = name;
    c.rect = QRectF(x, y, w, h);
    c.text = text;
    return c;
}

} // namespace kest::tools
