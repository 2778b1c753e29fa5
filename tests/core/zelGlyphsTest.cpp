// The shared image lists.
#include "core/zelGlyphs.h"

#include <gtest/gtest.h>

using kest::core::ImageList;
using kest::core::TDMGlyphs;

// An index must mean the same image in both lists, 16 by 16 in one and 24 by 24 in the other.
// Indexes just outside the range, ImageCount and -1, give null results.
TEST(ZelGlyphs, BothListsHoldTheSameImagesInTheirSizes)
{
    TDMGlyphs glyphs;
    EXPECT_EQ(glyphs.ilLarge.count(), TDMGlyphs::ImageCount);
    EXPECT_EQ(glyphs.ilGeneral.count(), glyphs.ilLarge.count());
    EXPECT_EQ(glyphs.ilLarge.size(), QSize(24, 24));
    EXPECT_EQ(glyphs.ilGeneral.size(), QSize(16, 16));
    for (int i = 0; i < glyphs.ilGeneral.count(); ++i) {
        EXPECT_EQ(glyphs.ilGeneral.pixmap(i).size(), QSize(16, 16)) << i;
        EXPECT_EQ(glyphs.ilLarge.pixmap(i).size(), QSize(24, 24)) << i;
    }
    EXPECT_TRUE(glyphs.ilGeneral.pixmap(TDMGlyphs::ImageCount).isNull());
    EXPECT_TRUE(glyphs.ilGeneral.icon(-1).isNull());
}

TEST(ZelGlyphs, CreationReplacesWhateverTheSmallListHeld)
{
    TDMGlyphs glyphs;
    glyphs.ilGeneral.clear();
    QPixmap stray(8, 8);
    stray.fill(Qt::red);
    glyphs.ilGeneral.add(stray);
    // Creation has to empty the list first. Appending to the stray image would give ImageCount + 1
    // images, with the 8 by 8 one at index 0.
    glyphs.DataModuleCreate();
    EXPECT_EQ(glyphs.ilGeneral.count(), TDMGlyphs::ImageCount);
    EXPECT_EQ(glyphs.ilGeneral.pixmap(0).size(), QSize(16, 16));
}
