#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QPalette>
#include <QString>
#include <QStringList>

namespace kest::ui {

/// One colour palette of a skin.
struct SkinPalette {
    QString name;
    QPalette palette;
    /// Colour of the panels drawn over the document area (behind its texts).
    QColor panelColor;
};

/// A skin: a named look made of the Qt style and one of its colour palettes.
struct Skin {
    QString name;
    QList<SkinPalette> palettes; ///< the first one is the skin's default
};

/// The program's look: the skins it knows, the one in use and its palette.
///
/// Skin and palette names are the ones the users' stored preferences hold
/// ("Office2007Blue", "WXI" with "Clearness" …). A skin name the program does
/// not know leaves the controller without a skin (skinName() is empty) so that
/// the caller can fall back; a palette name the skin does not have is kept as
/// asked but the skin's default palette is shown.
class SkinController : public QObject
{
    Q_OBJECT
public:
    /// The controller of the program (the skin defaults: "WXI", "Clearness").
    static SkinController &instance();

    /// The skins the program knows, in the order the choosers list them.
    static const QList<Skin> &skins();
    static const Skin *findSkin(const QString &name);

    QString skinName() const { return m_skinName; }
    /// Sets the skin; an unknown name (compared without regard to case) empties it.
    void setSkinName(const QString &name);
    /// The palette name asked for (it may be one the skin lacks).
    QString paletteName() const { return m_paletteName; }
    void setPaletteName(const QString &name);

    /// Names of the palettes of the current skin; empty without a skin.
    QStringList paletteNames() const;
    /// The palette shown: the named one, else the skin's default.
    const SkinPalette *activePalette() const;
    /// Colour behind the texts drawn on the document area.
    QColor panelColor() const;

    /// The platform's own look in place of the skin.
    bool nativeStyle() const { return m_nativeStyle; }
    void setNativeStyle(bool on);

    /// Applies the style and palette to the application.
    void apply();

Q_SIGNALS:
    void changed();

private:
    SkinController();

    QString m_skinName;
    QString m_paletteName;
    bool m_nativeStyle = false;
};

} // namespace kest::ui
