/*
 * Shows a row or column of checkable buttons, with the page of the chosen one beside them. Adding
 * a tile makes its button and stores the page callback; activateTile() runs that callback once,
 * checks the one button and switches the stack. Clicks and calls from code share that path. The
 * hash holds the tiles by name, and a separate list keeps the order in which they were added.
 */
#include "TileBar.h"

#include <QBoxLayout>
#include <QStackedWidget>
#include <QToolButton>

namespace kest::ui {

TileBar::TileBar(Qt::Orientation orientation, QWidget *parent) : QWidget(parent)
{
    auto *outer = orientation == Qt::Horizontal ? static_cast<QBoxLayout *>(new QVBoxLayout(this))
                                                : static_cast<QBoxLayout *>(new QHBoxLayout(this));
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(4);
    auto *barHost = new QWidget;
    barHost->setObjectName(QStringLiteral("tileStrip"));
    m_bar = orientation == Qt::Horizontal ? static_cast<QBoxLayout *>(new QHBoxLayout(barHost))
                                          : static_cast<QBoxLayout *>(new QVBoxLayout(barHost));
    m_bar->setContentsMargins(0, 0, 0, 0);
    m_bar->setSpacing(4);
    m_bar->addStretch(1);
    m_pages = new QStackedWidget;
    m_pages->setObjectName(QStringLiteral("tilePages"));
    // Being the first page added, this blank one shows before any activation, and later for tiles
    // that have no page.
    m_empty = new QWidget;
    m_pages->addWidget(m_empty);
    outer->addWidget(barHost);
    outer->addWidget(m_pages, 1);
}

TileBar::~TileBar() = default;

void TileBar::addTile(const QString &name, TileSize size, std::function<QWidget *()> create)
{
    Tile t;
    t.size = size;
    t.create = std::move(create);
    t.button = new QToolButton;
    t.button->setObjectName(name);
    t.button->setCheckable(true);
    t.button->setAutoRaise(false);
    t.button->setFixedHeight(m_height);
    t.button->setMinimumWidth(size == TileSize::Large ? 180 : 100);
    t.button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(t.button, &QToolButton::clicked, this, [this, name] {
        // A click toggles the checkable button before this runs, so clicking the current tile
        // unchecks it; activateTile() checks it again. If activation is refused, the check mark is
        // taken back.
        if (!activateTile(name))
            if (QToolButton *b = tileButton(name))
                b->setChecked(false);
    });
    // Inserted before the trailing stretch, so the tiles stay packed at the start in the order
    // added.
    m_bar->insertWidget(m_bar->count() - 1, t.button);
    m_tiles.insert(name, t);
    m_order << name;
}

void TileBar::setTileText(const QString &name, const QString &text)
{
    if (QToolButton *b = tileButton(name))
        b->setText(text);
}

QString TileBar::tileText(const QString &name) const
{
    QToolButton *b = tileButton(name);
    return b ? b->text() : QString();
}

// Disabling the current tile leaves its page showing and activeTile() unchanged.
void TileBar::setTileEnabled(const QString &name, bool enabled)
{
    if (QToolButton *b = tileButton(name))
        b->setEnabled(enabled);
}

bool TileBar::isTileEnabled(const QString &name) const
{
    QToolButton *b = tileButton(name);
    return b && b->isEnabled();
}

TileBar::TileSize TileBar::tileSize(const QString &name) const
{
    // An unknown name gives a default Tile, hence Regular.
    return m_tiles.value(name).size;
}

void TileBar::setTileHeight(int pixels)
{
    // Kept for tiles added later as well; addTile() reads it.
    m_height = pixels;
    for (const Tile &t : std::as_const(m_tiles))
        t.button->setFixedHeight(pixels);
}

QStringList TileBar::tileNames() const
{
    return m_order;
}

bool TileBar::activateTile(const QString &name)
{
    auto it = m_tiles.find(name);
    if (it == m_tiles.end() || !it->button->isEnabled())
        return false;
    if (!it->created) {
        // Set before the callback and never cleared, so the callback runs at most once per tile,
        // even if it returns nullptr or the page is destroyed later. The QPointer is then null and
        // the blank page shows.
        it->created = true;
        if (it->create)
            it->page = it->create();
        if (it->page)
            m_pages->addWidget(it->page);
    }
    m_active = name;
    // setChecked() does not emit clicked, so this loop cannot start another activation.
    for (auto t = m_tiles.begin(); t != m_tiles.end(); ++t)
        t->button->setChecked(t.key() == name);
    m_pages->setCurrentWidget(it->page ? it->page.data() : m_empty);
    // Emitted last, so listeners find activeTile(), the check marks and the visible page up to
    // date. Activating the current tile again emits it again.
    Q_EMIT tileActivated(name);
    return true;
}

void TileBar::focusTile(const QString &name)
{
    if (QToolButton *b = tileButton(name))
        b->setFocus();
}

QWidget *TileBar::page(const QString &name) const
{
    return m_tiles.value(name).page.data();
}

QToolButton *TileBar::tileButton(const QString &name) const
{
    auto it = m_tiles.constFind(name);
    return it == m_tiles.constEnd() ? nullptr : it->button;
}

} // namespace kest::ui
