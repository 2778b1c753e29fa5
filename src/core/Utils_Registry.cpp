/*
 * Keeps per-user values in the registry beneath a key built from RegistryPrefix, which must be set
 * before the first userconfig call. Each helper opens its own key object for the call; writers
 * flush it before returning.
 */
#include "core/Utils_Registry.h"

#include "core/DataModule.h"
#include "platform/registry/Registry.h"

#include <stdexcept>

namespace kest::core {

namespace {

QString userConfigKey()
{
    if (RegistryPrefix.isEmpty())
        throw std::logic_error("RegistryPrefix is not defined (Utils_Registry)");
    return RegistryPrefix + QStringLiteral("\\userconfig");
}

} // namespace

bool UserConfigValueExists(const QString &name)
{
    const kest::registry::RegistryKey key(userConfigKey(), true);
    return key.valueExists(name);
}

void WriteUserConfigBool(const QString &name, bool value)
{
    kest::registry::RegistryKey key(userConfigKey(), true);
    key.writeBool(name, value);
    key.flush();
}

bool ReadUserConfigBool(const QString &name)
{
    // Opened without the creating flag, unlike in the writers and UserConfigValueExists, so a
    // missing key shows up as not open and gives false.
    const kest::registry::RegistryKey key(userConfigKey(), false);
    if (!key.isOpen() || !key.valueExists(name))
        return false;
    // Booleans are written as integers; a value of any other kind is unreadable as
    // one and gives the default rather than an error.
    bool ok = false;
    // Going through text accepts a number stored as a string too: " 1 " reads as true, as does any
    // non-zero integer.
    const int number = key.readValue(name).toString().trimmed().toInt(&ok);
    return ok && number != 0;
}

void WriteUserConfigString(const QString &name, const QString &value)
{
    kest::registry::RegistryKey key(userConfigKey(), true);
    key.writeString(name, value);
    key.flush();
}

QString ReadUserConfigString(const QString &name)
{
    const kest::registry::RegistryKey key(userConfigKey(), false);
    if (!key.isOpen())
        return {};
    return key.readString(name);
}

void DeleteRegistryKey(const QString &keyPath)
{
    // The path is passed on as given; RegistryPrefix is not put in front.
    kest::registry::deleteKey(keyPath);
}

} // namespace kest::core
