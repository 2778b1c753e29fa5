/*
 * Saves the geometry of the sub-window around a child widget to a registry key, moves the
 * sub-window, then checks that restoring brings it back. Unusable values are then written to the
 * same key, which is deleted before each write so that no older value fills a gap.
 */
#include "platform/registry/Registry.h"
#include "platform/ui/WindowPlace.h"

#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>

#include <gtest/gtest.h>

using namespace kest::ui;

namespace {

const QString kKey = QStringLiteral("Software\\Zel\\DiDediTest\\ChildPlace");

// Values go to names by position, at most four: {5, 5, 300} writes Left, Top and Width and leaves
// Height absent.
void storeSize(const QVariantList &values)
{
    kest::registry::RegistryKey key(kKey, true);
    const char *names[] = {"Left", "Top", "Width", "Height"};
    for (int i = 0; i < values.size(); ++i)
        key.writeInteger(QLatin1String(names[i]), values[i].toInt());
    key.flush();
}

} // namespace

// A child's place goes on its sub-window and comes back from it; a stored place
// missing a side or too small to use changes nothing.
TEST(ChildPlace, StoredOnTheSubWindowAndRestoredUnlessUnusable)
{
    QMdiArea area;
    area.resize(900, 700);
    auto *child = new QLabel(QStringLiteral("record"));
    QMdiSubWindow *sub = area.addSubWindow(child);
    EXPECT_EQ(placeCarrier(child), sub);
    QLabel alone;
    EXPECT_EQ(placeCarrier(&alone), &alone);

    sub->setGeometry(10, 20, 400, 300);
    kest::registry::deleteKey(kKey);
    saveChildPlace(child, kKey);
    sub->setGeometry(0, 0, 200, 200);
    EXPECT_TRUE(restoreChildPlace(child, kKey));
    EXPECT_EQ(sub->geometry(), QRect(10, 20, 400, 300));

    struct Case {
        const char *what;
        QVariantList stored;
    };
    const Case cases[] = {
        {"no height", {5, 5, 300}},
        {"width of 50", {5, 5, 50, 300}},
        {"height of 40", {5, 5, 300, 40}},
    };
    for (const Case &c : cases) {
        kest::registry::deleteKey(kKey);
        storeSize(c.stored);
        // Differs from the stored 5, 5 corner, so a restore that applied even part of the place
        // would show in the geometry.
        sub->setGeometry(10, 20, 400, 300);
        EXPECT_FALSE(restoreChildPlace(child, kKey)) << c.what;
        EXPECT_EQ(sub->geometry(), QRect(10, 20, 400, 300)) << c.what;
    }
}
