/*
 * Holds a fixed table of skins, remembers which skin and palette are chosen, and turns that choice
 * into a Qt style and application palette. The table is built on first use and then kept, so
 * pointers to its skins and palettes stay valid while the program runs. The setters store the
 * choice and emit changed() when the stored value differs; they do not touch the application. The
 * new look appears once apply() runs, which resolves the names through activePalette().
 */
#include "SkinController.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

#include <memory>

namespace kest::ui {

namespace {

// The skin table fills this by position, so the field order is part of its meaning: swapping two
// fields would compile and quietly recolour the skins.
struct Colours {
    QColor window;
    QColor base;
    QColor text;
    QColor button;
    QColor highlight;
    QColor highlightedText;
    QColor panel;
};

// Spreads a few base colours over the palette roles. A window lightness under 128 counts as dark
// and picks other derived shades: window 3c3f44 has lightness (68 + 60) / 2 = 64 and is dark,
// while e7e9ed has 234 and is light.
SkinPalette makePalette(const QString &name, const Colours &c)
{
    const bool dark = c.window.lightness() < 128;
    // This constructor derives the roles not set below, such as the bevel shades, from the button
    // and window colours.
    QPalette p(c.button, c.window);
    p.setColor(QPalette::Window, c.window);
    p.setColor(QPalette::WindowText, c.text);
    p.setColor(QPalette::Base, c.base);
    p.setColor(QPalette::AlternateBase, dark ? c.base.lighter(115) : c.window.lighter(103));
    p.setColor(QPalette::Text, c.text);
    p.setColor(QPalette::Button, c.button);
    p.setColor(QPalette::ButtonText, c.text);
    p.setColor(QPalette::Highlight, c.highlight);
    p.setColor(QPalette::HighlightedText, c.highlightedText);
    p.setColor(QPalette::ToolTipBase, dark ? c.button.lighter(130) : QColor(0xff, 0xff, 0xf2));
    p.setColor(QPalette::ToolTipText, c.text);
    p.setColor(QPalette::Link, c.highlight);
    p.setColor(QPalette::LinkVisited, c.highlight.darker(130));
    p.setColor(QPalette::BrightText, Qt::red);
    QColor placeholder = c.text;
    placeholder.setAlpha(128);
    p.setColor(QPalette::PlaceholderText, placeholder);
    const QColor disabledText = dark ? c.text.darker(190) : c.text.lighter(400);
    // setColor without a group writes to all colour groups, so the disabled colours have to be set
    // after the general ones or they would be overwritten.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText.isValid() ? disabledText : Qt::gray);
    p.setColor(QPalette::Disabled, QPalette::Highlight, c.window.darker(130));
    return SkinPalette{name, p, c.panel};
}

// The first palette listed for a skin is the one activePalette() falls back to, so the order
// within a skin matters.
QList<Skin> buildSkins()
{
    const QColor white(Qt::white);
    QList<Skin> skins;
    skins.append(Skin{QStringLiteral("Office2007Blue"),
                      {makePalette(QStringLiteral("Default"),
                                   {QColor(0xd9, 0xe5, 0xf3), white, QColor(0x1e, 0x2b, 0x3c),
                                    QColor(0xe6, 0xef, 0xf9), QColor(0x3a, 0x78, 0xc3), white,
                                    QColor(0xc7, 0xd8, 0xec)})}});
    skins.append(Skin{QStringLiteral("Office2007Silver"),
                      {makePalette(QStringLiteral("Default"),
                                   {QColor(0xe7, 0xe9, 0xed), white, QColor(0x20, 0x22, 0x26),
                                    QColor(0xf0, 0xf2, 0xf5), QColor(0x5b, 0x7f, 0xa8), white,
                                    QColor(0xd5, 0xd9, 0xdf)})}});
    skins.append(Skin{QStringLiteral("Office2007Black"),
                      {makePalette(QStringLiteral("Default"),
                                   {QColor(0x3c, 0x3f, 0x44), QColor(0x2b, 0x2d, 0x31),
                                    QColor(0xea, 0xea, 0xea), QColor(0x4a, 0x4e, 0x55),
                                    QColor(0xe3, 0x9a, 0x32), Qt::black, QColor(0x2f, 0x32, 0x36)})}});
    skins.append(Skin{QStringLiteral("WXI"),
                      {makePalette(QStringLiteral("Clearness"),
                                   {QColor(0xf3, 0xf3, 0xf3), white, QColor(0x1b, 0x1b, 0x1b),
                                    QColor(0xfb, 0xfb, 0xfb), QColor(0x00, 0x67, 0xc0), white,
                                    QColor(0xe5, 0xe5, 0xe5)}),
                       makePalette(QStringLiteral("Darkness"),
                                   {QColor(0x20, 0x20, 0x20), QColor(0x2b, 0x2b, 0x2b),
                                    QColor(0xf3, 0xf3, 0xf3), QColor(0x2d, 0x2d, 0x2d),
                                    QColor(0x4c, 0xc2, 0xff), Qt::black, QColor(0x2b, 0x2b, 0x2b)}),
                       makePalette(QStringLiteral("Freshness"),
                                   {QColor(0xf1, 0xf6, 0xf1), white, QColor(0x1b, 0x1b, 0x1b),
                                    QColor(0xfa, 0xfd, 0xfa), QColor(0x10, 0x7c, 0x41), white,
                                    QColor(0xdf, 0xec, 0xe0)}),
                       makePalette(QStringLiteral("Sharpness"),
                                   {QColor(0xec, 0xec, 0xec), white, Qt::black,
                                    QColor(0xf7, 0xf7, 0xf7), QColor(0xc4, 0x2b, 0x1c), white,
                                    QColor(0xdb, 0xdb, 0xdb)})}});
    {
        // The style is created just to read its standard palette and is freed at the end of this
        // block. Without it the default QPalette serves.
        std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
        const QPalette p = fusion ? fusion->standardPalette() : QPalette();
        skins.append(Skin{QStringLiteral("Basic"),
                          {SkinPalette{QStringLiteral("Default"), p,
                                       p.color(QPalette::Window).darker(106)}}});
    }
    return skins;
}

} // namespace

SkinController::SkinController()
    : m_skinName(QStringLiteral("WXI")), m_paletteName(QStringLiteral("Clearness"))
{
}

SkinController &SkinController::instance()
{
    static SkinController controller;
    return controller;
}

const QList<Skin> &SkinController::skins()
{
    static const QList<Skin> list = buildSkins();
    return list;
}

const Skin *SkinController::findSkin(const QString &name)
{
    for (const Skin &skin : skins())
        if (skin.name.compare(name, Qt::CaseInsensitive) == 0)
            return &skin;
    return nullptr;
}

// Stores the table's own spelling, so "wxi" becomes "WXI" and causes no signal when that skin is
// already set. Unknown names are stored as empty, so a second unknown name in a row does not
// signal either.
void SkinController::setSkinName(const QString &name)
{
    const Skin *skin = findSkin(name);
    const QString newName = skin ? skin->name : QString();
    if (newName == m_skinName)
        return;
    m_skinName = newName;
    Q_EMIT changed();
}

// The name is not checked against the skin. It also survives a skin change: "Darkness" shows the
// default palette under a skin that lacks it and takes effect again on return to "WXI".
void SkinController::setPaletteName(const QString &name)
{
    if (name == m_paletteName)
        return;
    m_paletteName = name;
    Q_EMIT changed();
}

QStringList SkinController::paletteNames() const
{
    QStringList names;
    if (const Skin *skin = findSkin(m_skinName))
        for (const SkinPalette &p : skin->palettes)
            names.append(p.name);
    return names;
}

// Returns nullptr when no skin is set; callers must handle that. The pointer refers into the
// static skin table, so it must not be freed.
const SkinPalette *SkinController::activePalette() const
{
    const Skin *skin = findSkin(m_skinName);
    if (!skin || skin->palettes.isEmpty())
        return nullptr;
    for (const SkinPalette &p : skin->palettes)
        if (p.name.compare(m_paletteName, Qt::CaseInsensitive) == 0)
            return &p;
    return &skin->palettes.first();
}

QColor SkinController::panelColor() const
{
    if (const SkinPalette *p = activePalette())
        return p->panelColor;
    // Without a skin, the panel shade is derived from the current window colour by the same factor
    // the "Basic" skin uses.
    return QApplication::palette().color(QPalette::Window).darker(106);
}

void SkinController::setNativeStyle(bool on)
{
    if (on == m_nativeStyle)
        return;
    m_nativeStyle = on;
    Q_EMIT changed();
}

void SkinController::apply()
{
    // Styles and widget palettes need a QApplication; with none, or with another kind of
    // application object, nothing is done.
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app)
        return;
    // The platform's default style, remembered before the first skin replaces it.
    static const QString platformStyle = QApplication::style()->name();
    const QString wanted = m_nativeStyle ? platformStyle : QStringLiteral("fusion");
    // Replacing the style makes the widgets restyle themselves, so it is skipped when the wanted
    // style is already in use. QApplication takes ownership of the new one.
    if (QApplication::style()->name().compare(wanted, Qt::CaseInsensitive) != 0)
        QApplication::setStyle(QStyleFactory::create(wanted));
    // Native look and a missing skin both end with a null palette here. The standard palette is
    // then read from the current style, which is why the style is set first.
    const SkinPalette *p = m_nativeStyle ? nullptr : activePalette();
    QApplication::setPalette(p ? p->palette : QApplication::style()->standardPalette());
}

} // namespace kest::ui
