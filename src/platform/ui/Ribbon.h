#pragma once

#include <QFrame>
#include <QList>
#include <QString>
#include <QWidget>

class QAction;
class QHBoxLayout;
class QLabel;
class QMenu;
class QStackedWidget;
class QTabBar;
class QToolButton;
class QVBoxLayout;

namespace kest::ui {

/// A group of buttons on a ribbon tab, captioned under its buttons. Large
/// buttons stand alone; small ones stack three to a column.
class RibbonGroup : public QFrame
{
    Q_OBJECT
public:
    RibbonGroup(const QString &name, const QString &caption, QWidget *parent = nullptr);

    QString name() const { return objectName(); }
    QString caption() const;
    void setCaption(const QString &caption);

    /// The buttons follow their action: text, icon, hint, enabled, visible, checked.
    QToolButton *addLargeButton(QAction *action);
    QToolButton *addSmallButton(QAction *action);
    /// A button that drops a menu down (its action runs when it has no menu of its own).
    QToolButton *addMenuButton(QAction *action, QMenu *menu, bool large = true);
    void addSeparator();
    QList<QToolButton *> buttons() const { return m_buttons; }

private:
    QToolButton *makeButton(QAction *action, bool large);
    QHBoxLayout *m_row;
    QVBoxLayout *m_column = nullptr;
    int m_inColumn = 0;
    QLabel *m_caption;
    QList<QToolButton *> m_buttons;
};

/// One page of the ribbon.
class RibbonTab : public QWidget
{
    Q_OBJECT
public:
    RibbonTab(const QString &name, QWidget *parent = nullptr);
    QString name() const { return objectName(); }
    RibbonGroup *addGroup(const QString &name, const QString &caption);
    RibbonGroup *group(const QString &name) const;
    QList<RibbonGroup *> groups() const { return m_groups; }

private:
    QHBoxLayout *m_layout;
    QList<RibbonGroup *> m_groups;
};

/// The ribbon over the main window's document area: a strip of tabs, each
/// holding groups of large and small buttons bound to actions.
class Ribbon : public QWidget
{
    Q_OBJECT
public:
    explicit Ribbon(QWidget *parent = nullptr);

    RibbonTab *addTab(const QString &name, const QString &caption);
    RibbonTab *tab(const QString &name) const;
    int tabCount() const { return int(m_tabs.size()); }
    QStringList tabNames() const;
    void setTabCaption(const QString &name, const QString &caption);
    QString tabCaption(const QString &name) const;
    void setTabVisible(const QString &name, bool visible);
    bool isTabVisible(const QString &name) const;
    void setCurrentTab(const QString &name);
    QString currentTab() const;
    /// Only the tab strip shows; a click on a tab shows its page again.
    void setMinimized(bool minimized);
    bool isMinimized() const { return m_minimized; }
    /// The first button of any tab bound to action.
    QToolButton *buttonFor(const QAction *action) const;

Q_SIGNALS:
    void currentTabChanged(const QString &name);

private:
    int indexOf(const QString &name) const;
    QTabBar *m_bar;
    QStackedWidget *m_pages;
    QList<RibbonTab *> m_tabs;
    bool m_minimized = false;
};

} // namespace kest::ui
