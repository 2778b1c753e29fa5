/*
 * Asks for a password through the shared dialogs; a cancel and an empty entry both return an empty
 * text.
 */
#include "core/zelAskPassword.h"

#include "platform/ui/Dialogs.h"

namespace kest::core {

QString AskPassword(const QString &caption, const QString &prompt)
{
    const QString label = prompt.isEmpty() ? QStringLiteral("Mot de passe") : prompt;
    return kest::ui::Dialogs::password(caption, label).value_or(QString());
}

} // namespace kest::core
