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
/// onto the primary screen. Call it before the window is first shown. An MDI child
/// that the document area places is left as it is (false).
bool restoreWindowPlace(QWidget *window, const QString &keyPath);

/// The widget whose geometry is a window's place: its MDI sub-window when it is
/// shown in one, else the window itself.
QWidget *placeCarrier(QWidget *window);

/// True while the document area decides a child window's geometry: its sub-window is
/// maximised, or the area shows its windows as tabs. A stored place is then left for
/// later: set on a maximised sub-window it would shrink the window inside its tab and
/// leave the rest of the tab unpainted.
bool isPlacedByDocumentArea(const QWidget *window);

/// Stores the geometry of a window shown as an MDI child (of its sub-window) under
/// keyPath: the values Left, Top, Width and Height.
void saveChildPlace(QWidget *window, const QString &keyPath);

/// Puts an MDI child back where saveChildPlace left it; false, changing nothing,
/// when the key holds no size, a stored side is 50 pixels or less, or the document
/// area places the window (isPlacedByDocumentArea).
bool restoreChildPlace(QWidget *window, const QString &keyPath);

} // namespace kest::ui
