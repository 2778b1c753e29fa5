/*
 * Writes window geometry to the registry as integers and reads it back, in two pairs of functions:
 * one for top-level windows with their state, one for MDI children through the sub-window that
 * frames them. Both restore functions ask isPlacedByDocumentArea first and check the stored sizes
 * before they touch the window.
 */
#include "WindowPlace.h"

#include "platform/registry/Registry.h"

#include <QGuiApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QRect>
#include <QScreen>
#include <QWidget>

namespace kest::ui {

namespace {

constexpr int StateNormal = 0;
constexpr int StateMinimized = 1;
constexpr int StateMaximized = 2;

// One shared pixel is enough to count as shown. With no screen at all the answer is true, so that
// a place is not moved when there is nothing to compare it with.
bool anyScreenShows(const QRect &rect)
{
    const auto screens = QGuiApplication::screens();
    for (const QScreen *screen : screens)
        if (screen->availableGeometry().intersects(rect))
            return true;
    return screens.isEmpty();
}

} // namespace

void saveWindowPlace(const QWidget *window, const QString &keyPath)
{
    if (!window)
        return;
    registry::RegistryKey key(keyPath, true);
    // While a window is maximised or minimised, geometry() does not give the place it returns to;
    // normalGeometry() does.
    const QRect normal = window->isMaximized() || window->isMinimized() ? window->normalGeometry()
                                                                         : window->geometry();
    key.writeInteger(QStringLiteral("Left"), normal.x());
    key.writeInteger(QStringLiteral("Top"), normal.y());
    key.writeInteger(QStringLiteral("Width"), normal.width());
    key.writeInteger(QStringLiteral("Height"), normal.height());
    int state = StateNormal;
    if (window->isMinimized())
        state = StateMinimized;
    else if (window->isMaximized())
        state = StateMaximized;
    key.writeInteger(QStringLiteral("WindowState"), state);
    key.flush();
}

bool restoreWindowPlace(QWidget *window, const QString &keyPath)
{
    if (!window || isPlacedByDocumentArea(window))
        return false;
    registry::RegistryKey key(keyPath, false);
    if (!key.isOpen() || !key.valueExists(QStringLiteral("Width"))
        || !key.valueExists(QStringLiteral("Height")))
        return false;
    QRect rect(key.readInteger(QStringLiteral("Left")), key.readInteger(QStringLiteral("Top")),
               key.readInteger(QStringLiteral("Width")), key.readInteger(QStringLiteral("Height")));
    if (rect.width() <= 0 || rect.height() <= 0)
        return false;
    if (!anyScreenShows(rect)) {
        // Only the corner moves: the stored size is kept, even when it is larger than the primary
        // screen.
        if (const QScreen *primary = QGuiApplication::primaryScreen())
            rect.moveTopLeft(primary->availableGeometry().topLeft());
    }
    window->setGeometry(rect);
    // A window stored minimised comes back in its normal place: starting hidden
    // in the task bar is never what the user wants.
    const int state = key.readInteger(QStringLiteral("WindowState"), StateNormal);
    // The state comes after the geometry, so that leaving the maximised state later brings back
    // the stored rectangle.
    window->setWindowState(state == StateMaximized ? Qt::WindowMaximized : Qt::WindowNoState);
    return true;
}

QWidget *placeCarrier(QWidget *window)
{
    // QMdiArea wraps a child in a QMdiSubWindow, which becomes its parent; moving the child itself
    // would only shift it inside that frame.
    QWidget *p = window->parentWidget();
    return p && qobject_cast<QMdiSubWindow *>(p) ? p : window;
}

bool isPlacedByDocumentArea(const QWidget *window)
{
    if (!window)
        return false;
    // The caller may pass the sub-window or the widget inside it. A window with neither is not
    // placed by an area, and a null parent is harmless to qobject_cast.
    const auto *sub = qobject_cast<const QMdiSubWindow *>(window);
    if (!sub)
        sub = qobject_cast<const QMdiSubWindow *>(window->parentWidget());
    if (!sub)
        return false;
    if (sub->isMaximized())
        return true;
    const QMdiArea *area = sub->mdiArea();
    return area && area->viewMode() == QMdiArea::TabbedView;
}

void saveChildPlace(QWidget *window, const QString &keyPath)
{
    const QRect r = placeCarrier(window)->geometry();
    registry::RegistryKey key(keyPath, true);
    key.writeInteger(QStringLiteral("Left"), r.x());
    key.writeInteger(QStringLiteral("Top"), r.y());
    key.writeInteger(QStringLiteral("Width"), r.width());
    key.writeInteger(QStringLiteral("Height"), r.height());
    key.flush();
}

bool restoreChildPlace(QWidget *window, const QString &keyPath)
{
    if (isPlacedByDocumentArea(window))
        return false;
    const registry::RegistryKey key(keyPath, false);
    if (!key.isOpen() || !key.valueExists(QStringLiteral("Width")) || !key.valueExists(QStringLiteral("Height")))
        return false;
    const QRect r(key.readInteger(QStringLiteral("Left")), key.readInteger(QStringLiteral("Top")),
                  key.readInteger(QStringLiteral("Width")), key.readInteger(QStringLiteral("Height")));
    if (r.width() <= 50 || r.height() <= 50)
        return false;
    placeCarrier(window)->setGeometry(r);
    return true;
}

} // namespace kest::ui
