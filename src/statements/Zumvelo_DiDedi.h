#pragma once

// The web-API client tied to the program: the login with the credentials the
// configuration stored for the user, installed as the client's login hook.

#include <QString>

namespace kest::statements {

/// The setting tokens of the user's web-API credentials: DbUser, ".ZumveloAPI",
/// then suffix (".email", ".password").
QString ZumveloSettingToken(const QString &suffix);

/// Applies the v0api= / v1api= overrides, reads the stored e-mail and
/// password and logs in. True when logged in. Never throws: a failure is shown
/// only when ShowErrors.
bool SetQuenzBearerFromSettings(bool ShowErrors);

/// Unit start-up: SetQuenzBearerFromSettings becomes ZuBearerHook. Runs before
/// any data module is created.
void InitZumveloDiDediUnit();

} // namespace kest::statements
