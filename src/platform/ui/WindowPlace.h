#pragma once

#include <QString>

class QWidget;

namespace kest::ui {

/// Stores where a top-level window stands under the registry key keyPath
/// (written with backslashes, "Software\Zel\DiDedi\FMain"): the values Left,
/// Top, Width and Height of its normal (not maximised) geometry and
/// WindowState (0 normal, 1 minimised, 2 maximised).
void saveWindowPlace(const QWidget *window, const QString &keyPath);

/// Puts a window back where saveWindowPlace left it; false, changing nothing,
/// when the key holds no place. A place that no screen shows any more is moved
/// onto the primary screen. Call it before the window is first shown.
bool restoreWindowPlace(QWidget *window, const QString &keyPath);

} // namespace kest::ui
