/*
 * Reports an unreadable filter file to the user and still lets the exception reach the caller,
 * which must handle it.
 */
#include "importing/FilterLoading.h"

#include "importengine/zelImporter.h"
#include "l10n/LanguageManager.h"
#include "platform/ui/Dialogs.h"

namespace kest::importing {

void LoadFilterShowingErrors(kest::importengine::TImporter &importer, const QString &fileName,
                             QWidget *parent)
{
    try {
        importer.LoadFilter(fileName);
    } catch (const kest::importengine::EFilterFileError &e) {
        // When the exception carries no file name, the requested one fills the message.
        kest::ui::Dialogs::error(
            Fmt(LangText(QStringLiteral("@FilterLoading.ReadError"),
                         QStringLiteral("Erreur à la lecture de %s : %s")),
                e.fileName().isEmpty() ? fileName : e.fileName(), e.message()),
            parent);
        // A bare throw keeps the original exception object and its details.
        throw;
    }
}

} // namespace kest::importing
