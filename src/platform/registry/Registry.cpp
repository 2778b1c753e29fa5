/*
 * Maps backslash-separated key paths onto QSettings stores, native or INI files in a chosen
 * folder. Every entry point passes its path through locate, which splits it, and settingsFor,
 * which opens the matching store. A RegistryKey then stays inside its group for life, so its
 * methods take names relative to the key. The storage folder is process-wide state and is
 * consulted when a store is opened, so it has to be set before the keys it should affect.
 */
#include "Registry.h"

#include "l10n/LanguageManager.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace kest::registry {

namespace {

QString &storageFolderRef()
{
    // The environment variable is read once, at the first use; setStorageFolder later overwrites
    // the same string through the reference.
    static QString folder = qEnvironmentVariable("KEST_REGISTRY_DIR");
    return folder;
}

struct Location {
    QString organisation;
    QString application;
    QString group;
};

Location locate(const QString &keyPath)
{
    // Both slashes separate, and empty parts vanish, so doubled or leading ones do no harm.
    // Software\Zel\DiDedi\a\b gives organisation Zel, application DiDedi and group a/b, the slash
    // being the separator of QSettings.
    QStringList parts = QString(keyPath).replace(u'/', u'\\').split(u'\\', Qt::SkipEmptyParts);
    if (!parts.isEmpty() && parts.first().compare(QLatin1String("Software"), Qt::CaseInsensitive) == 0)
        parts.removeFirst();
    Location loc;
    // An empty path, or "Software" alone, falls back to this organisation. The group can be filled
    // only when there is an application.
    loc.organisation = parts.isEmpty() ? QStringLiteral("Zel") : parts.takeFirst();
    if (!parts.isEmpty())
        loc.application = parts.takeFirst();
    loc.group = parts.join(u'/');
    return loc;
}

std::unique_ptr<QSettings> settingsFor(const Location &loc)
{
    const QString folder = storageFolderRef();
    if (!folder.isEmpty()) {
        QDir().mkpath(folder);
        // Organisation-wide values lie beside the organisation's folder: Zel.ini for Software\Zel,
        // Zel/DiDedi.ini for Software\Zel\DiDedi.
        const QString file = loc.application.isEmpty() ? loc.organisation + QStringLiteral(".ini")
                                                       : loc.organisation + u'/' + loc.application
                                                             + QStringLiteral(".ini");
        return std::make_unique<QSettings>(QDir(folder).filePath(file), QSettings::IniFormat);
    }
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, loc.organisation,
                                       loc.application);
}

// allKeys looks through all levels, so a group that holds nothing but sub-groups with values also
// counts. The group must be given from the root, with no other group begun on s.
bool groupHoldsAnything(QSettings &s, const QString &group)
{
    if (group.isEmpty())
        return !s.allKeys().isEmpty();
    s.beginGroup(group);
    const bool any = !s.allKeys().isEmpty();
    s.endGroup();
    return any;
}

} // namespace

RegistryKey::RegistryKey(const QString &keyPath, bool create)
    : m_path(keyPath)
{
    const Location loc = locate(keyPath);
    m_group = loc.group;
    m_settings = settingsFor(loc);
    // This has to come before beginGroup, or the group would be looked up inside itself, as
    // userconfig/userconfig. Creating writes nothing: until a value is set, the key is open though
    // keyExists may still say false. The read and write methods do not consult m_open.
    m_open = create || groupHoldsAnything(*m_settings, m_group);
    if (!m_group.isEmpty())
        m_settings->beginGroup(m_group);
}

// Defined here because the header only declares QSettings, and unique_ptr needs the full type to
// delete it. Destroying the settings also writes pending changes.
RegistryKey::~RegistryKey() = default;

bool RegistryKey::valueExists(const QString &name) const
{
    return m_settings->contains(name);
}

QString RegistryKey::readString(const QString &name, const QString &fallback) const
{
    return m_settings->value(name, fallback).toString();
}

int RegistryKey::readInteger(const QString &name, int fallback) const
{
    bool ok = false;
    const int v = m_settings->value(name).toInt(&ok);
    // A missing value and a text that is no number, such as "abc", both give the fallback.
    return ok ? v : fallback;
}

bool RegistryKey::readBool(const QString &name, bool fallback) const
{
    // The fallback serves a missing value only; a present but unrecognised text such as "maybe"
    // reads as false even when the fallback is true.
    if (!m_settings->contains(name))
        return fallback;
    const QString v = m_settings->value(name).toString().trimmed().toLower();
    return v == u"1" || v == u"true" || v == u"yes" || v == u"oui" || v == u"-1";
}

QVariant RegistryKey::readValue(const QString &name, const QVariant &fallback) const
{
    return m_settings->value(name, fallback);
}

QByteArray RegistryKey::readBinary(const QString &name) const
{
    return m_settings->value(name).toByteArray();
}

void RegistryKey::writeString(const QString &name, const QString &value) { m_settings->setValue(name, value); }
void RegistryKey::writeInteger(const QString &name, int value) { m_settings->setValue(name, value); }
// Stored as a number, so readInteger can read it too, and readBool recognises the 1.
void RegistryKey::writeBool(const QString &name, bool value) { m_settings->setValue(name, value ? 1 : 0); }
void RegistryKey::writeValue(const QString &name, const QVariant &value) { m_settings->setValue(name, value); }
void RegistryKey::writeBinary(const QString &name, const QByteArray &value) { m_settings->setValue(name, value); }
void RegistryKey::deleteValue(const QString &name) { m_settings->remove(name); }

QStringList RegistryKey::valueNames() const { return m_settings->childKeys(); }
QStringList RegistryKey::subKeyNames() const { return m_settings->childGroups(); }
// Looks at direct children only; a path such as a/b is not found here.
bool RegistryKey::subKeyExists(const QString &name) const { return m_settings->childGroups().contains(name); }

void RegistryKey::deleteSubKey(const QString &name)
{
    m_settings->beginGroup(name);
    // An empty name removes everything in the current group. The endGroup that follows brings back
    // this key's own group, on which all later calls rely.
    m_settings->remove(QString());
    m_settings->endGroup();
}

void RegistryKey::flush()
{
    // Writing errors show only in the status after sync(), so the order of these two steps
    // matters.
    m_settings->sync();
    if (m_settings->status() != QSettings::NoError)
        throw RegistryError(Fmt(LangText(QStringLiteral("@Registry.Err_CannotWrite"),
                                         QStringLiteral("Les préférences n'ont pas pu être enregistrées dans %s.")),
                                m_settings->fileName()));
}

bool keyExists(const QString &keyPath)
{
    const Location loc = locate(keyPath);
    auto s = settingsFor(loc);
    return groupHoldsAnything(*s, loc.group);
}

void deleteKey(const QString &keyPath)
{
    const Location loc = locate(keyPath);
    auto s = settingsFor(loc);
    // Without a group the key is the whole store, so all of it is cleared.
    if (loc.group.isEmpty()) {
        s->clear();
    } else {
        s->beginGroup(loc.group);
        s->remove(QString());
        s->endGroup();
    }
    s->sync();
    // An organisation's key holds its applications' keys, which live in files of their
    // own (Software\Zel\DiDedi in Zel/DiDedi.ini): they go with it, as sub-keys do.
    if (loc.application.isEmpty()) {
        // This object serves only to learn the folder and suffix of application files; nothing is
        // stored under its name. With a storage folder F and organisation Zel it points to
        // F/Zel/probe.ini, so the *.ini files of F/Zel are emptied.
        const QFileInfo probe(settingsFor(Location{loc.organisation, QStringLiteral("probe"), {}})->fileName());
        const QStringList files = probe.absoluteDir().entryList({QStringLiteral("*.") + probe.suffix()}, QDir::Files);
        for (const QString &file : files) {
            QSettings application(probe.absoluteDir().filePath(file), QSettings::IniFormat);
            application.clear();
            application.sync();
        }
    }
}

// Keys already open keep the store they were opened with.
void setStorageFolder(const QString &folder) { storageFolderRef() = folder; }
QString storageFolder() { return storageFolderRef(); }

} // namespace kest::registry
