#pragma once

#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QBoxLayout;
class QStackedWidget;
class QToolButton;

namespace kest::ui {

/// A bar of tiles, each showing its own page in the area beside the bar. A tile's
/// page is made by the host's callback when the tile is first activated, so a page
/// costs nothing until it is wanted. A disabled tile cannot be activated.
class TileBar : public QWidget
{
    Q_OBJECT
public:
    enum class TileSize { Regular, Large };

    /// Horizontal: the tiles in one row above the pages; vertical: in one column at
    /// the left of the pages.
    explicit TileBar(Qt::Orientation orientation, QWidget *parent = nullptr);
    ~TileBar() override;

    /// Adds a tile; create makes its page on the first activation (nullptr or an
    /// empty function: the tile shows an empty page).
    void addTile(const QString &name, TileSize size, std::function<QWidget *()> create = {});
    void setTileText(const QString &name, const QString &text);
    QString tileText(const QString &name) const;
    void setTileEnabled(const QString &name, bool enabled);
    bool isTileEnabled(const QString &name) const;
    TileSize tileSize(const QString &name) const;
    /// Height of every tile in pixels.
    void setTileHeight(int pixels);
    QStringList tileNames() const;

    /// Makes the tile current, creating its page when needed; false (nothing changes)
    /// for a disabled or unknown tile.
    bool activateTile(const QString &name);
    /// Gives the keyboard focus to a tile's button.
    void focusTile(const QString &name);
    /// The current tile (empty before any activation).
    QString activeTile() const { return m_active; }
    /// The page of a tile; nullptr until it was created.
    QWidget *page(const QString &name) const;
    QToolButton *tileButton(const QString &name) const;

Q_SIGNALS:
    /// A tile was activated (by the user or activateTile), after its page exists.
    void tileActivated(const QString &name);

private:
    struct Tile {
        QToolButton *button = nullptr;
        TileSize size = TileSize::Regular;
        std::function<QWidget *()> create;
        QPointer<QWidget> page;
        bool created = false;
    };
    QHash<QString, Tile> m_tiles;
    QStringList m_order;
    QBoxLayout *m_bar = nullptr;
    QStackedWidget *m_pages = nullptr;
    QWidget *m_empty = nullptr;
    QString m_active;
    int m_height = 40;
};

} // namespace kest::ui
