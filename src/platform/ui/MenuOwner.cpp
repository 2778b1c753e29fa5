#include "platform/ui/MenuOwner.h"

#include <QAction>
#include <QEvent>
#include <QMenu>
#include <QPointer>
#include <QToolButton>

#include <functional>

namespace kest::ui {

namespace {

/// Watches a menu and its sub-menus: Qt sends a menu an event for each of its actions
/// added, removed or changed.
class ItemWatcher : public QObject
{
public:
    ItemWatcher(QMenu *menu, std::function<void(bool)> apply) : QObject(menu), m_menu(menu), m_apply(std::move(apply))
    {
        update();
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (qobject_cast<QMenu *>(watched)
            && (event->type() == QEvent::ActionAdded || event->type() == QEvent::ActionRemoved
                || event->type() == QEvent::ActionChanged))
            update();
        return false;
    }

private:
    void watch(QMenu *menu)
    {
        // Installing the same filter again only moves it to the front.
        menu->installEventFilter(this);
        for (QAction *a : menu->actions())
            if (a->menu())
                watch(a->menu());
    }

    void update()
    {
        if (!m_menu || m_updating)
            return;
        m_updating = true;
        watch(m_menu);
        const bool any = anyItemEnabled(m_menu);
        // The menu itself, so that its action in a parent menu follows (a menu's action
        // takes the menu's enabled state; a menu disabled on its own stays so when its
        // parent is enabled again).
        m_menu->setEnabled(any);
        m_apply(any);
        m_updating = false;
    }

    QPointer<QMenu> m_menu;
    std::function<void(bool)> m_apply;
    bool m_updating = false;
};

} // namespace

bool anyItemEnabled(const QMenu *menu)
{
    if (!menu)
        return false;
    for (const QAction *a : menu->actions()) {
        if (a->isSeparator() || !a->isVisible())
            continue;
        // A sub-menu counts by its items: its own action follows its parent's state.
        if (a->menu() ? anyItemEnabled(a->menu()) : a->isEnabled())
            return true;
    }
    return false;
}

void enableWithItems(QAction *owner, QMenu *menu)
{
    if (!owner || !menu)
        return;
    QPointer<QAction> guard(owner);
    new ItemWatcher(menu, [guard](bool any) {
        if (guard)
            guard->setEnabled(any);
    });
}

void enableWithItems(QToolButton *button)
{
    if (!button || !button->menu())
        return;
    QPointer<QToolButton> guard(button);
    new ItemWatcher(button->menu(), [guard](bool any) {
        if (guard)
            guard->setEnabled(any);
    });
}

} // namespace kest::ui
