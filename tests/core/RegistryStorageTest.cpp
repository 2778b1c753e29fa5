// The registry storage of the data module: Booleans in their stored words,
// values below the application's key, window places that come back on a screen.
#include "core/RegistryStorage.h"

#include "platform/registry/Registry.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

using kest::core::TRegistryStorage;

TEST(RegistryStorage, BooleansAreStoredAsWordsAndReadFromTheirSynonyms)
{
    struct Case {
        const char *stored;
        std::optional<bool> read;
    };
    // Surrounding blanks and letter case do not count, so " Y " reads true; "1" and "OUI" are no
    // Boolean words here.
    const Case cases[] = {{"TRUE", true}, {"yes", true}, {" Y ", true}, {"FALSE", false}, {"No", false},
                          {"n", false},   {"1", std::nullopt}, {"OUI", std::nullopt}, {"", std::nullopt}};
    TRegistryStorage ars;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(TRegistryStorage::BooleanFromText(c.stored), c.read);
        ars.WriteString("RegistryStorageTest", "flag", c.stored);
        // Each text is read with both defaults, because one alone could hide a failed reading: "1"
        // must give true here and false on the next line.
        EXPECT_EQ(ars.ReadBoolean("RegistryStorageTest", "flag", true), c.read.value_or(true));
        EXPECT_EQ(ars.ReadBoolean("RegistryStorageTest", "flag", false), c.read.value_or(false));
    }
    ars.WriteBoolean("RegistryStorageTest", "flag", true);
    // Reading past the storage class shows the exact word stored and that the section lies below
    // Software\Zel\DiDedi.
    const kest::registry::RegistryKey key("Software\\Zel\\DiDedi\\RegistryStorageTest", false);
    EXPECT_EQ(key.readString("flag"), "TRUE");
    ars.WriteBoolean("RegistryStorageTest", "flag", false);
    EXPECT_EQ(ars.ReadString("RegistryStorageTest", "flag"), "FALSE");
    EXPECT_FALSE(ars.ReadBoolean("RegistryStorageTest", "missing", false));
    // The value holds the word FALSE, which is no integer, so the default 9 comes back.
    EXPECT_EQ(ars.ReadInteger("RegistryStorageTest", "flag", 9), 9);
    kest::registry::deleteKey("Software\\Zel\\DiDedi\\RegistryStorageTest");
}

TEST(RegistryStorage, AWindowPlaceComesBackAndStaysOnAScreen)
{
    TRegistryStorage ars;
    QWidget window;
    // Needs a key without a saved place, which is why both tests delete theirs at the end.
    EXPECT_FALSE(ars.RestorePlacement(window, "RegistryStorageTest\\Window"));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Counting from the corner of the available area keeps the place on the screen even when a
    // panel or a shifted origin moves that corner.
    window.setGeometry(QRect(screen.topLeft() + QPoint(30, 40), QSize(320, 200)));
    ars.SavePlacement(window, "RegistryStorageTest\\Window");
    QWidget again;
    ASSERT_TRUE(ars.RestorePlacement(again, "RegistryStorageTest\\Window"));
    EXPECT_EQ(again.geometry().size(), QSize(320, 200));
    EXPECT_EQ(again.geometry().topLeft(), screen.topLeft() + QPoint(30, 40));
    EXPECT_EQ(ars.ReadString("RegistryStorageTest\\Window", "Maximized"), "FALSE");

    // A place on a screen that is gone comes back onto the primary screen.
    ars.WriteInteger("RegistryStorageTest\\Window", "Left", screen.right() + 5000);
    // Only Left has changed, to 5000 pixels beyond the right edge, so the saved place touches no
    // part of the primary screen. The check asks for an overlap, not for an exact position.
    QWidget moved;
    ASSERT_TRUE(ars.RestorePlacement(moved, "RegistryStorageTest\\Window"));
    EXPECT_TRUE(screen.intersects(moved.geometry()));
    kest::registry::deleteKey("Software\\Zel\\DiDedi\\RegistryStorageTest");
}
