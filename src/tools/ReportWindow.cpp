#include "tools/ReportWindow.h"

#include "core/DataModule.h"
#include "platform/db/DbError.h"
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
        if (preview)
            preview->close();
        preview = report::ReportPreview::showReport(*rep, false);
    } catch (const db::DbError &e) {
        ui::Dialogs::error(core::ErrorText(e), window);
    } catch (const report::ReportError &e) {
        ui::Dialogs::error(e.message(), window);
    }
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
