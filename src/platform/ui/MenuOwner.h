#pragma once

// A command or button that does nothing but open a menu is usable only while the
// menu holds an item that is: such an owner follows its items, so that it is never
// enabled over a menu of disabled items.

class QAction;
class QMenu;
class QToolButton;

namespace kest::ui {

/// Keeps owner and the menu itself (so its action in a parent menu) enabled exactly
/// while one visible item of menu is enabled (separators do not count, a sub-menu
/// counts by its items), now and whenever an item of it or of a sub-menu is added,
/// removed, enabled or disabled.
void enableWithItems(QAction *owner, QMenu *menu);
/// The same for a button that opens its menu (QToolButton::menu()).
void enableWithItems(QToolButton *button);

/// True when one visible item of menu, or of a sub-menu of it, is enabled.
bool anyItemEnabled(const QMenu *menu);

} // namespace kest::ui
