#pragma once

#include <QString>

namespace kest::core {

/// Asks for a password in a modal dialog with a masked edit (and a button that
/// reveals it), buttons "Ok" and "Annuler". prompt labels the edit ("Mot de passe"
/// when empty). Returns the text typed, or an empty text when cancelled.
QString AskPassword(const QString &caption, const QString &prompt);

} // namespace kest::core
