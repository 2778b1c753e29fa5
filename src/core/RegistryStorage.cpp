/*
 * Reads and writes small values, grid layouts and window places under one registry root. Each
 * method turns its relative path into a full key through keyPath and opens that key for the one
 * call, so no handle is kept between calls. Integer and Boolean reads go through ReadString and
 * parse its text, which lets missing and malformed values end in the same fallback. Booleans are
 * written through BooleanText and read through BooleanFromText, which have to stay in agreement.
 */
#include "core/RegistryStorage.h"

#include "platform/registry/Registry.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/WindowPlace.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

namespace kest::core {

using kest::registry::RegistryKey;

TRegistryStorage::TRegistryStorage(const QString &root)
    : m_root(root)
{
    // Trailing backslashes go here and leading ones in keyPath, so joining the two always puts
    // exactly one between them.
    while (m_root.endsWith(u'\\'))
        m_root.chop(1);
}

QString TRegistryStorage::keyPath(const QString &path) const
{
    QString relative = path;
    while (relative.startsWith(u'\\'))
        relative.remove(0, 1);
    return relative.isEmpty() ? m_root : m_root + u'\\' + relative;
}

QString TRegistryStorage::BooleanText(bool value)
{
    return value ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
}

// Accepts more words than BooleanText writes. An empty result means "not a Boolean", which lets
// callers tell a stored false from an unusable text.
std::optional<bool> TRegistryStorage::BooleanFromText(const QString &text)
{
    const QString word = text.trimmed().toUpper();
    if (word == u"TRUE" || word == u"YES" || word == u"Y")
        return true;
    if (word == u"FALSE" || word == u"NO" || word == u"N")
        return false;
    return std::nullopt;
}

bool TRegistryStorage::ValueExists(const QString &path, const QString &name) const
{
    const RegistryKey key(keyPath(path), false);
    return key.isOpen() && key.valueExists(name);
}

QString TRegistryStorage::ReadString(const QString &path, const QString &name, const QString &fallback) const
{
    const RegistryKey key(keyPath(path), false);
    // A key that does not open counts as a missing value, so reading from a path never written to
    // gives the fallback.
    if (!key.isOpen() || !key.valueExists(name))
        return fallback;
    return key.readString(name, fallback);
}

void TRegistryStorage::WriteString(const QString &path, const QString &name, const QString &value)
{
    RegistryKey key(keyPath(path));
    key.writeString(name, value);
}

// A missing value reads as an empty text, which toInt refuses just like letters or a number too
// large for int; all of these give fallback.
int TRegistryStorage::ReadInteger(const QString &path, const QString &name, int fallback) const
{
    bool ok = false;
    const int value = ReadString(path, name).trimmed().toInt(&ok);
    return ok ? value : fallback;
}

void TRegistryStorage::WriteInteger(const QString &path, const QString &name, int value)
{
    RegistryKey key(keyPath(path));
    key.writeInteger(name, value);
}

bool TRegistryStorage::ReadBoolean(const QString &path, const QString &name, bool fallback) const
{
    return BooleanFromText(ReadString(path, name)).value_or(fallback);
}

void TRegistryStorage::WriteBoolean(const QString &path, const QString &name, bool value)
{
    WriteString(path, name, BooleanText(value));
}

void TRegistryStorage::DeleteValue(const QString &path, const QString &name)
{
    RegistryKey key(keyPath(path), false);
    if (key.isOpen())
        key.deleteValue(name);
}

void TRegistryStorage::SaveGridLayout(const kest::ui::DataGrid &grid, const QString &path) const
{
    grid.saveLayout(keyPath(path));
}

bool TRegistryStorage::RestoreGridLayout(kest::ui::DataGrid &grid, const QString &path) const
{
    return grid.restoreLayout(keyPath(path));
}

void TRegistryStorage::SavePlacement(const QWidget &window, const QString &path)
{
    // A maximized window stores its normal geometry, so that leaving the maximized state after a
    // restore brings back the former size and not one that fills the screen.
    const QRect place = window.isMaximized() ? window.normalGeometry() : window.geometry();
    RegistryKey key(keyPath(path));
    key.writeInteger(QStringLiteral("Left"), place.left());
    key.writeInteger(QStringLiteral("Top"), place.top());
    key.writeInteger(QStringLiteral("Width"), place.width());
    key.writeInteger(QStringLiteral("Height"), place.height());
    key.writeString(QStringLiteral("Maximized"), BooleanText(window.isMaximized()));
}

bool TRegistryStorage::RestorePlacement(QWidget &window, const QString &path) const
{
    // Windows whose place is managed by the document area are left alone, even when a placement is
    // stored for them.
    if (kest::ui::isPlacedByDocumentArea(&window))
        return false;
    const RegistryKey key(keyPath(path), false);
    // Width and Height decide whether a placement exists. A size of zero or less is refused
    // further down, and in both cases the window is left untouched.
    if (!key.isOpen() || !key.valueExists(QStringLiteral("Width")) || !key.valueExists(QStringLiteral("Height")))
        return false;
    QRect place(key.readInteger(QStringLiteral("Left")), key.readInteger(QStringLiteral("Top")),
                key.readInteger(QStringLiteral("Width")), key.readInteger(QStringLiteral("Height")));
    if (place.width() <= 0 || place.height() <= 0)
        return false;
    // A place stored on a screen that is gone comes back onto the primary screen.
    bool onScreen = false;
    for (const QScreen *screen : QGuiApplication::screens())
        onScreen = onScreen || screen->availableGeometry().intersects(place);
    // Any overlap with a screen's available area is enough to keep the stored place. Otherwise
    // only the corner moves: an 800 by 600 window stored at 1920,0 on a second screen now
    // unplugged goes to the primary screen's top left and keeps its size.
    if (!onScreen && QGuiApplication::primaryScreen())
        place.moveTopLeft(QGuiApplication::primaryScreen()->availableGeometry().topLeft());
    // The geometry is set before maximizing, so that it becomes the size the window returns to.
    // Note that showMaximized also makes the window visible, while the other path leaves showing
    // it to the caller.
    window.setGeometry(place);
    if (BooleanFromText(key.readString(QStringLiteral("Maximized"))).value_or(false))
        window.showMaximized();
    return true;
}

} // namespace kest::core
