// The period selector: a period fills the dates (even hidden), distribution
// numbers fill them with their quarter, and no choice gives the full range.
#include "core/frameUtilPeriodSelector.h"
#include "core/Utils_Registry.h"
#include "platform/ui/LookupComboBox.h"

#include "CoreFixture.h"

#include "platform/db/PgQuery.h"

#include <QDateEdit>
#include <QTest>
#include <QGroupBox>
#include <QSpinBox>

#include <gtest/gtest.h>

using namespace kest;
using kest::test::ConnectedModule;
using kest::test::TestDatabase;

namespace {

// The database is declared before the module that connects to it, and members are destroyed in
// reverse order, so the module goes first.
struct PeriodFixture {
    PeriodFixture()
    {
        db.exec("DELETE FROM periodes;"
                "INSERT INTO periodes (idperiode, title, datemin, datemax) VALUES "
                "(1, 'S1 2025', '2025-01-01', '2025-06-30'), (2, 'S2 2025', '2025-07-01', '2025-12-31')");
        module = std::make_unique<ConnectedModule>(db);
        core::DM = module->dm.get(); // the frame works on the central module's connection
        // The rows shown follow the user's settings, which another test may have changed.
        core::WriteUserConfigBool(QStringLiteral("Period_ViewSACEMDistNumber"), false);
        // Both switches are written before a frame is built. A test that wants the rows shown
        // writes true between creating this fixture and creating the frame.
        core::WriteUserConfigBool(QStringLiteral("Period_ViewDates"), false);
    }
    TestDatabase db;
    std::unique_ptr<ConnectedModule> module;
};

QDate dateOf(TDateTime value)
{
    // A QDate has no time of day, so comparisons made through it look at the calendar day alone.
    return toQDate(value);
}

} // namespace

TEST(PeriodSelector, WithNothingChosenTheRangeIsEverything)
{
    PeriodFixture f;
    TfrmUtilPeriodSelector frame;
    // isVisibleTo tells whether the row would show if the frame did, so the frame itself never has
    // to be shown.
    EXPECT_FALSE(frame.lgSACEMDist->isVisibleTo(&frame));
    EXPECT_FALSE(frame.lgDates->isVisibleTo(&frame));
    EXPECT_EQ(frame.datemin(), TfrmUtilPeriodSelector::MinDateTimeValue);
    EXPECT_EQ(frame.datemax(), TfrmUtilPeriodSelector::MaxDateTimeValue);
    // Newest period first.
    frame.qPeriodes->first();
    EXPECT_EQ(frame.qPeriodes->value("idperiode").toInt(), 2);
}

TEST(PeriodSelector, APeriodFillsTheHiddenDates)
{
    PeriodFixture f;
    TfrmUtilPeriodSelector frame;
    frame.EPeriode->setValue(1);
    // The change handler is called directly after the value is set, so the test does not depend on
    // a signal reaching it.
    frame.EPeriodePropertiesChange();
    EXPECT_EQ(dateOf(frame.datemin()), QDate(2025, 1, 1));
    EXPECT_EQ(dateOf(frame.datemax()), QDate(2025, 6, 30));
}

TEST(PeriodSelector, DistributionNumbersGiveTheirQuarterAndRowsFollowTheUserValues)
{
    PeriodFixture f;
    core::WriteUserConfigBool(QStringLiteral("Period_ViewSACEMDistNumber"), true);
    core::WriteUserConfigBool(QStringLiteral("Period_ViewDates"), true);
    TfrmUtilPeriodSelector frame;
    EXPECT_TRUE(frame.lgSACEMDist->isVisibleTo(&frame));
    EXPECT_TRUE(frame.lgDates->isVisibleTo(&frame));
    frame.ERepartMin->setValue(502);
    frame.ERepartMax->setValue(505);
    // Each number stands for one quarter: 502 is April to June 1983 and 505 is January to March
    // 1984. The range runs from the first day of the lower quarter to the last day of the upper
    // one.
    EXPECT_EQ(dateOf(frame.datemin()), QDate(1983, 4, 1));
    EXPECT_EQ(dateOf(frame.datemax()), QDate(1984, 3, 31));
    // A date before 31 December 1899 reads as no lower bound.
    frame.EDateMin->setDate(QDate(1850, 1, 1));
    // The lower bound was 1 April 1983 until this date was set, so the result also shows that the
    // date field now decides it.
    EXPECT_EQ(frame.datemin(), TfrmUtilPeriodSelector::MinDateTimeValue);
}

TEST(PeriodSelector, ADateCanBeTypedOverAnEmptyDate)
{
    PeriodFixture f;
    TfrmUtilPeriodSelector frame;
    for (QDateEdit *edit : {frame.EDateMin, frame.EDateMax}) {
        SCOPED_TRACE(edit->objectName().toStdString());
        // The digits are typed without separators and read as day, month, year: 01, 04, 2026 gives
        // 1 April.
        QTest::keyClicks(edit, QStringLiteral("01042026"));
        EXPECT_EQ(edit->date(), QDate(2026, 4, 1));
    }
}
