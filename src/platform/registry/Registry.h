#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <stdexcept>

class QSettings;

namespace kest::registry {

/// The per-user store could not be written.
class RegistryError : public std::runtime_error
{
public:
    explicit RegistryError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

/// The per-user registry of the program, on QSettings.
///
/// Key paths are written as the program has always named them, with
/// backslashes: "Software\Zel\DiDedi\userconfig". The component after
/// "Software" is the organisation, the next one the application, and the rest
/// becomes the settings group ("userconfig"). A key of the organisation alone
/// ("Software\Zel") holds organisation-wide values.
///
/// Tests redirect everything to INI files in a folder of their own with
/// setStorageFolder(), so that no test touches the user's real settings.
class RegistryKey
{
public:
    /// Opens the key; when create is false and the key holds nothing, isOpen() is false.
    explicit RegistryKey(const QString &keyPath, bool create = true);
    ~RegistryKey();
    RegistryKey(const RegistryKey &) = delete;
    RegistryKey &operator=(const RegistryKey &) = delete;

    bool isOpen() const { return m_open; }
    const QString &path() const { return m_path; }

    bool valueExists(const QString &name) const;
    QString readString(const QString &name, const QString &fallback = {}) const;
    int readInteger(const QString &name, int fallback = 0) const;
    /// A Boolean written by writeBool; text values "1", "true", "yes", "oui" read as true.
    bool readBool(const QString &name, bool fallback = false) const;
    QVariant readValue(const QString &name, const QVariant &fallback = {}) const;
    QByteArray readBinary(const QString &name) const;

    void writeString(const QString &name, const QString &value);
    void writeInteger(const QString &name, int value);
    void writeBool(const QString &name, bool value);
    void writeValue(const QString &name, const QVariant &value);
    void writeBinary(const QString &name, const QByteArray &value);
    void deleteValue(const QString &name);

    QStringList valueNames() const;
    QStringList subKeyNames() const;
    bool subKeyExists(const QString &name) const;
    /// Removes a sub-key and everything below it.
    void deleteSubKey(const QString &name);

    /// Makes the values visible to other readers now. Throws RegistryError when
    /// the store cannot be written (the values stay pending in memory).
    void flush();

private:
    QString m_path;
    QString m_group;
    std::unique_ptr<QSettings> m_settings;
    bool m_open = false;
};

/// True when the key exists (holds a value or a sub-key).
bool keyExists(const QString &keyPath);
/// Removes a whole key.
void deleteKey(const QString &keyPath);

/// Sends every key to INI files below folder (tests). An empty folder restores
/// the native storage.
void setStorageFolder(const QString &folder);
QString storageFolder();

} // namespace kest::registry
