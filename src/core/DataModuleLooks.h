#pragma once

// The looks that the central data module shares with every window: the fixed
// colour styles of the grids, the layout looks, the application's skin and the
// screen tips of the group set operations.

#include "platform/ui/CellStyle.h"

#include <QColor>
#include <QPalette>
#include <QString>
#include <QStringList>

#include <memory>

class QWidget;

namespace kest::core {

/// The fixed styles of the grids, named by their use (cxStyleRepository1).
struct TStyleRepository {
    kest::ui::CellStyle cxsNewVersionAvailable; ///< bold red text
    kest::ui::CellStyle cxs_ismember;           ///< bold on RGB 128, 128, 192
    kest::ui::CellStyle cxs_notimportant;       ///< RGB 107, 107, 107 on RGB 217, 234, 247
    kest::ui::CellStyle cxs_Total;              ///< on RGB 181, 215, 240
    kest::ui::CellStyle cxs_GroupAd;            ///< RGB 98, 98, 98 text
    kest::ui::CellStyle cxsBold;
    kest::ui::CellStyle cxsHighlight;           ///< bold RGB 255, 128, 64 text
    kest::ui::CellStyle cxs_BlackBackground;    ///< no attribute of its own
    kest::ui::CellStyle cxsDisabled;            ///< italic grey text
    kest::ui::CellStyle cxs_red;
    kest::ui::CellStyle cxs_orange;             ///< RGB 236, 112, 0 text
    kest::ui::CellStyle cxsYellowBackground;    ///< on RGB 255, 255, 187
    kest::ui::CellStyle cxsDeleted;             ///< struck out
    kest::ui::CellStyle cxsLabelActive;         ///< underlined
    kest::ui::CellStyle cxs_green;
    kest::ui::CellStyle cxs_BoldRed;
    kest::ui::CellStyle cxs_RedBackground;      ///< white on red
    kest::ui::CellStyle cxs_Greyedout;          ///< grey text

    TStyleRepository();
    /// The style of that name (as the members are named); nullptr when none is.
    const kest::ui::CellStyle *byName(const QString &name) const;
};

/// The spacing of a layout control (the layout looks of dxLayoutLookAndFeelList1).
struct TLayoutLook {
    QString name;
    int controlOffsetHorz = 5;
    int controlOffsetVert = 5;
    int itemOffset = 6;
    int rootOffsetHorz = 11;
    int rootOffsetVert = 11;
    /// Added on all four sides to the padding of the groups (negative: tighter).
    int groupPadding = 0;

    /// Lays the look on a layout control: its own layout gets the root offsets as
    /// margins and the item offset as spacing; the layouts of its group boxes get the
    /// root offsets plus the group padding (never below 0) and the item offset.
    void apply(QWidget *layoutControl) const;
};

/// The skin of the application: a name and a palette name, stored as the user chose
/// them (dxSkinController1).
struct TSkinController {
    QString SkinName = QStringLiteral("WXI");
    QString SkinPaletteName = QStringLiteral("Clearness");
    bool UseRoundedCorners = true;
};

/// The skin object of the current skin, for colour look-ups (DM->ASkin).
class TSkin
{
public:
    TSkin(const QString &name, const QPalette &palette);
    const QString &name() const { return m_name; }
    /// The colour of a skin element; an invalid colour for an element the skin does
    /// not draw. "GroupPanelNoBorder" of group "Common" is the window background.
    QColor elementColor(const QString &group, const QString &element) const;

private:
    QString m_name;
    QPalette m_palette;
};

/// The skins the program can draw: the form default "WXI" and the Qt styles.
QStringList KnownSkinNames();
/// The skin object of a skin the program knows (names compared without regard to
/// case), on the application's palette; nullptr for an unknown name.
std::shared_ptr<TSkin> FindSkin(const QString &name);

/// A screen tip: a header over a short description.
struct TScreenTip {
    QString header;
    QString description;
};

/// The screen tips of the set operations between two groups (TipRepository).
struct TTipRepository {
    TScreenTip Union;
    TScreenTip Intersection;
    TScreenTip Difference;
    TScreenTip SymmetricDifference;
    /// Fills the tips in the current language.
    void retranslate();
};

} // namespace kest::core
