/*
 * Builds zones by hand with chosen call counts and durations, puts them in lists and compares
 * lookups, report lines and the written file with exact expected values. Durations are held as
 * fractions of a day, so a helper converts the seconds the tests are written in. The last test
 * reads the program-wide list instead of a local one, so it needs that list to be still without
 * zones when it runs.
 */
#include "core/zelProfiler.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "QtTestPrinters.h"

#include <gtest/gtest.h>

using namespace kest;

namespace {

std::unique_ptr<TProfZone> zone(const char *name, int calls, double seconds)
{
    auto z = std::make_unique<TProfZone>(QString::fromUtf8(name));
    z->fNumCalls = calls;
    // A day has 86400 seconds, so 1.5 becomes 1.5 / 86400 and is reported as 00:00:01.500.
    z->fTotalTime = seconds / 86400.0;
    return z;
}

// A file that cannot be opened reads as empty, so the comparison in the caller fails.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(ProfZones, NamesAreLowerCasedAndFoundWithoutCase)
{
    TProfZone z(QStringLiteral("Load ÉTAPE"));
    EXPECT_EQ(z.fName, QStringLiteral("load Étape"));  // A to Z only
    EXPECT_EQ(z.fNumCalls, 0);
    EXPECT_EQ(z.fTotalTime, 0.0);

    TProfZonesList list;
    EXPECT_EQ(list.Add(zone("Load", 1, 1)), 0);
    EXPECT_EQ(list.Add(zone("Save", 1, 1)), 1);
    EXPECT_EQ(list.findByName(QStringLiteral("load")), list.Items(0));
    EXPECT_EQ(list.findByName(QStringLiteral("LOAD")), list.Items(0));
    EXPECT_EQ(list.findByName(QStringLiteral("other")), nullptr);
    list.SetItem(1, zone("Print", 2, 0));
    EXPECT_EQ(list.Items(1)->fName, QStringLiteral("print"));
    // SetItem replaced a zone and added none, so index 2 is still past the end.
    EXPECT_THROW(list.Items(2), ERangeError);
}

TEST(ProfZones, ReportLinesWithAndWithoutShares)
{
    TProfZonesList list;
    EXPECT_TRUE(list.ReportLines().isEmpty());
    list.Add(zone("Load", 2, 1.5));
    list.Add(zone("sauvegarde", 1, 0.5));
    // Names are padded to the longest, and shares are of the total: 1.5 of 2.0 seconds is 75 %.
    EXPECT_EQ(list.ReportLines(), (QStringList{
                                      QStringLiteral("load       : 2 - 00:00:01.500 (75.00 %)"),
                                      QStringLiteral("sauvegarde : 1 - 00:00:00.500 (25.00 %)"),
                                      QStringLiteral("Total : 00:00:02.000")}));

    TProfZonesList idle;
    // With a total of zero there is nothing to divide by, so the shares are left out, even after
    // three calls.
    idle.Add(zone("a", 0, 0));
    idle.Add(zone("bb", 3, 0));
    EXPECT_EQ(idle.ReportLines(), (QStringList{QStringLiteral("a  : 0 - 00:00:00.000"),
                                               QStringLiteral("bb : 3 - 00:00:00.000"),
                                               QStringLiteral("Total : 00:00:00.000")}));
}

TEST(ProfZones, ReportFileIsAnsiWithCrLfAndOnlyWhenThereAreZones)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("profile.txt"));

    TProfZonesList empty;
    EXPECT_FALSE(empty.WriteReport(dir.path()));
    EXPECT_FALSE(QFile::exists(path));

    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an earlier, longer report that must disappear entirely\r\n");
    old.close();

    TProfZonesList list;
    list.Add(zone("Entrée", 1, 0.25));
    EXPECT_TRUE(list.WriteReport(dir.path()));
    // The literal is split after \xE9 because the next "e" would otherwise be read as another hex
    // digit.
    EXPECT_EQ(readFile(path), QByteArray("entr\xE9" "e : 1 - 00:00:00.250 (100.00 %)\r\n"
                                         "Total : 00:00:00.250\r\n"));
    EXPECT_THROW(list.WriteReport(dir.filePath(QStringLiteral("missing/folder"))), UtilityError);
}

TEST(ProfZones, TheProgramListStaysEmptyAndWritesNothing)
{
    EXPECT_EQ(ProfZones().Count(), 0);
    FinalizeProfiler();
    EXPECT_FALSE(QFile::exists(QDir(QString::fromUtf8(KEST_PROGRAM_DIR)).filePath(QStringLiteral("profile.txt"))));
}
