/*
 * Builds a tabbed strip of action buttons. The tab strip, the stack of pages and the tab list
 * match by position: adding a tab appends to each, and a change of the strip's current index
 * selects the page at that index and announces its name. Callers make a tab, then groups on it,
 * then buttons in the groups. Tabs and groups are looked up by object name in a linear search
 * where the first match wins.
 */
#include "Ribbon.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace kest::ui {

// ---------------------------------------------------------------- group

RibbonGroup::RibbonGroup(const QString &name, const QString &caption, QWidget *parent)
    : QFrame(parent)
{
    setObjectName(name);
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Plain);
    auto *outer = new QVBoxLayout(this);
    // Tight margins: the main tab holds many groups and must fit a 1,600-pixel screen.
    outer->setContentsMargins(1, 2, 1, 1);
    outer->setSpacing(1);
    m_row = new QHBoxLayout;
    m_row->setSpacing(1);
    m_row->setContentsMargins(0, 0, 0, 0);
    outer->addLayout(m_row, 1);
    m_caption = new QLabel(caption, this);
    m_caption->setAlignment(Qt::AlignCenter);
    QFont f = m_caption->font();
    f.setPointSizeF(f.pointSizeF() * 0.9);
    m_caption->setFont(f);
    m_caption->setEnabled(false);
    outer->addWidget(m_caption);
}

QString RibbonGroup::caption() const { return m_caption->text(); }
void RibbonGroup::setCaption(const QString &caption) { m_caption->setText(caption); }

// Makes the button but leaves its placing to the callers. setDefaultAction ties text, icon and
// state to the action. The object name uses the action's own name, or its text when that is empty,
// so an action named "open" gives "rb_open".
QToolButton *RibbonGroup::makeButton(QAction *action, bool large)
{
    auto *b = new QToolButton(this);
    b->setDefaultAction(action);
    b->setAutoRaise(true);
    b->setObjectName(QStringLiteral("rb_") + (action->objectName().isEmpty() ? action->text() : action->objectName()));
    if (large) {
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setIconSize(QSize(32, 32));
        b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
        b->setMinimumWidth(52);
    } else {
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setIconSize(QSize(16, 16));
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }
    m_buttons.append(b);
    return b;
}

QToolButton *RibbonGroup::addLargeButton(QAction *action)
{
    // Ends the current column, so a small button added later starts a new one to the right of this
    // button.
    m_column = nullptr;
    QToolButton *b = makeButton(action, true);
    m_row->addWidget(b);
    return b;
}

QToolButton *RibbonGroup::addSmallButton(QAction *action)
{
    // Buttons one to three share a column; the fourth finds m_inColumn at 3 and opens the next.
    // Large buttons and separators need not reset the count, because the null m_column they leave
    // leads here, where it returns to 0.
    if (!m_column || m_inColumn >= 3) {
        m_column = new QVBoxLayout;
        m_column->setSpacing(0);
        m_column->setContentsMargins(0, 0, 0, 0);
        m_row->addLayout(m_column);
        m_inColumn = 0;
    }
    QToolButton *b = makeButton(action, false);
    m_column->addWidget(b);
    ++m_inColumn;
    // Takes the spare height under a full column, so its three buttons stay together at the top.
    if (m_inColumn == 3)
        m_column->addStretch(1);
    return b;
}

QToolButton *RibbonGroup::addMenuButton(QAction *action, QMenu *menu, bool large)
{
    QToolButton *b = large ? addLargeButton(action) : addSmallButton(action);
    action->setMenu(menu);
    // A press opens the menu at once and does not trigger the action.
    b->setPopupMode(QToolButton::InstantPopup);
    return b;
}

void RibbonGroup::addSeparator()
{
    m_column = nullptr;
    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    m_row->addWidget(line);
}

// ---------------------------------------------------------------- tab

RibbonTab::RibbonTab(const QString &name, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(name);
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(2, 2, 2, 2);
    m_layout->setSpacing(2);
    m_layout->addStretch(1);
}

RibbonGroup *RibbonTab::addGroup(const QString &name, const QString &caption)
{
    auto *g = new RibbonGroup(name, caption, this);
    // The last item is the constructor's stretch, which keeps the groups to the left. Inserting at
    // count() - 1 stays in front of it: index 0 for the first group, 1 for the second.
    m_layout->insertWidget(m_layout->count() - 1, g);
    m_groups.append(g);
    return g;
}

RibbonGroup *RibbonTab::group(const QString &name) const
{
    for (RibbonGroup *g : m_groups)
        if (g->name() == name)
            return g;
    return nullptr;
}

// ---------------------------------------------------------------- ribbon

Ribbon::Ribbon(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ribbon"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_bar = new QTabBar(this);
    m_bar->setDrawBase(true);
    m_bar->setExpanding(false);
    m_bar->setDocumentMode(true);
    m_pages = new QStackedWidget(this);
    m_pages->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_pages->setFixedHeight(96);
    layout->addWidget(m_bar);
    layout->addWidget(m_pages);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(m_bar, &QTabBar::currentChanged, this, [this](int i) {
        // QTabBar reports -1 when no tab is current.
        if (i < 0 || i >= m_tabs.size())
            return;
        m_pages->setCurrentWidget(m_tabs.at(i));
        Q_EMIT currentTabChanged(m_tabs.at(i)->name());
    });
    // While minimized, a click shows or hides the page without touching m_minimized, so
    // isMinimized() still answers true with the page open.
    connect(m_bar, &QTabBar::tabBarClicked, this, [this](int) {
        if (m_minimized)
            m_pages->setVisible(!m_pages->isVisible());
    });
    connect(m_bar, &QTabBar::tabBarDoubleClicked, this, [this](int) { setMinimized(!m_minimized); });
}

int Ribbon::indexOf(const QString &name) const
{
    for (int i = 0; i < m_tabs.size(); ++i)
        if (m_tabs.at(i)->name() == name)
            return i;
    return -1;
}

RibbonTab *Ribbon::addTab(const QString &name, const QString &caption)
{
    auto *t = new RibbonTab(name, m_pages);
    m_pages->addWidget(t);
    m_tabs.append(t);
    // Must come last: the first tab added becomes current and emits currentChanged(0) at once, and
    // the handler then needs the page in m_pages and m_tabs.
    m_bar->addTab(caption);
    return t;
}

RibbonTab *Ribbon::tab(const QString &name) const
{
    const int i = indexOf(name);
    return i < 0 ? nullptr : m_tabs.at(i);
}

QStringList Ribbon::tabNames() const
{
    QStringList out;
    for (RibbonTab *t : m_tabs)
        out.append(t->name());
    return out;
}

void Ribbon::setTabCaption(const QString &name, const QString &caption)
{
    const int i = indexOf(name);
    if (i >= 0)
        m_bar->setTabText(i, caption);
}

QString Ribbon::tabCaption(const QString &name) const
{
    const int i = indexOf(name);
    return i < 0 ? QString() : m_bar->tabText(i);
}

// A hidden tab keeps its index, so strip, stack and m_tabs still line up. An unknown name is
// ignored.
void Ribbon::setTabVisible(const QString &name, bool visible)
{
    const int i = indexOf(name);
    if (i >= 0)
        m_bar->setTabVisible(i, visible);
}

bool Ribbon::isTabVisible(const QString &name) const
{
    const int i = indexOf(name);
    return i >= 0 && m_bar->isTabVisible(i);
}

void Ribbon::setCurrentTab(const QString &name)
{
    const int i = indexOf(name);
    if (i >= 0)
        m_bar->setCurrentIndex(i);
}

QString Ribbon::currentTab() const
{
    const int i = m_bar->currentIndex();
    return i < 0 || i >= m_tabs.size() ? QString() : m_tabs.at(i)->name();
}

void Ribbon::setMinimized(bool minimized)
{
    m_minimized = minimized;
    m_pages->setVisible(!minimized);
}

// Searches in the order things were added, so an action placed twice yields its earlier button
// within a group; nullptr when no button has it.
QToolButton *Ribbon::buttonFor(const QAction *action) const
{
    for (RibbonTab *t : m_tabs)
        for (RibbonGroup *g : t->groups())
            for (QToolButton *b : g->buttons())
                if (b->defaultAction() == action)
                    return b;
    return nullptr;
}

} // namespace kest::ui
