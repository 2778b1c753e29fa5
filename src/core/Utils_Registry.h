#pragma once

// Per-user values of the program under RegistryPrefix + "\userconfig", and the
// removal of a registry key. Every call opens the registry afresh.

#include <QString>

namespace kest::core {

/// True when the value exists under userconfig (the key is created when missing).
/// Throws std::logic_error "RegistryPrefix is not defined (Utils_Registry)" when
/// RegistryPrefix is empty, as do all the helpers below.
bool UserConfigValueExists(const QString &name);
/// Writes a Boolean (stored as the integer 0 or 1); a failed write is ignored.
void WriteUserConfigBool(const QString &name, bool value);
/// Reads a Boolean written as an integer: false when the key or the value is
/// missing or is no integer (a text such as "true" reads as false).
bool ReadUserConfigBool(const QString &name);
/// Writes a text; a failed write is ignored.
void WriteUserConfigString(const QString &name, const QString &value);
/// Reads a text; empty when the key or the value is missing.
QString ReadUserConfigString(const QString &name);
/// Deletes the key (path below the current user's root) with everything under it;
/// the outcome is not reported.
void DeleteRegistryKey(const QString &keyPath);

} // namespace kest::core
