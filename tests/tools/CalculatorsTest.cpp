// The two calculators: the net/gross amounts from the configuration's rates,
// a division by zero stopped with a message, and the labels and dates of
// society distribution numbers.
#include "tools/CalcNetBrut.h"
#include "tools/CalcRepart.h"

#include "../core/CoreFixture.h"

#include "platform/db/PgQuery.h"
#include "platform/ui/Dialogs.h"
#include "statements/ThresholdEdit.h"

#include <QApplication>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

using namespace kest;
using kest::tools::NetBrutRates;
using kest::tools::TFCalcNetBrut;
using kest::tools::TFCalcRepart;

namespace {

// Rates of a French author's royalties (percent), as a configuration row holds them.
NetBrutRates frenchRates()
{
    NetBrutRates r;
    r.deccsgi = 6.8;
    // Taken together with deccsgi as a percent of a percent: 6.8 × 98.25 / 10000 = 0.06681 of the
    // amount. The other dec/decass pairs work alike, while decformpro has no base of its own and
    // is only divided by 100.
    r.decasscsgi = 98.25;
    r.deccsgni = 2.4;
    r.decasscsgni = 98.25;
    r.decrds = 0.5;
    r.decassrds = 98.25;
    r.decvieillesse = 0;
    r.decformpro = 0.35;
    r.decagessa = 0;
    r.cotisationagessa = 1.1;
    // Only the difference of these two rates counts: 10 − 9.2 = 0.8 percent, added back to the net
    // factor as t = 0.008.
    r.tauxtva = 10;
    r.tauxtvareversee = 9.2;
    return r;
}

// Two independent pairs come from one amount: brut divides it by k and net multiplies it by k,
// while brut2 divides it by 1 + a and agessa is brut2 × a. The second pair therefore adds up to
// the amount again: 989.12 + 10.88 = 1000.
TEST(NetBrut, FollowsTheChargesTheAgessaRateAndTheRetainedVat)
{
    struct Case {
        const char *name;
        double amount;
        NetBrutRates rates;
        double brut, net, brut2, agessa;
    };
    // c = (6.8 + 2.4 + 0.5) × 98.25 / 10000 + 0.35 / 100 = 0.0988025; t = 0.008;
    // k = 0.9091975; a = 0.011.
    const double k = 0.008 - (6.8 * 98.25 / 10000 + 2.4 * 98.25 / 10000 + 0.5 * 98.25 / 10000 + 0.35 / 100) + 1;
    const Case cases[] = {
        {"no rate: k is 1", 1000, NetBrutRates{}, 1000, 1000, 1000, 0},
        {"amount 0", 0, frenchRates(), 0, 0, 0, 0},
        {"the configuration's rates", 1000, frenchRates(), 1000 / k, 1000 * k, 1000 / 1.011, 1000 / 1.011 * 0.011},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const tools::NetBrutResult r = tools::ComputeNetBrut(c.amount, c.rates);
        EXPECT_FALSE(r.divisionByZero);
        // A result of 0 still has to be present, as the amount 0 case shows; absence is kept for a
        // division that could not be made. The assertion also guards the dereferences below.
        ASSERT_TRUE(r.brut && r.net && r.brut2 && r.agessa);
        EXPECT_DOUBLE_EQ(*r.brut, c.brut);
        EXPECT_DOUBLE_EQ(*r.net, c.net);
        EXPECT_DOUBLE_EQ(*r.brut2, c.brut2);
        EXPECT_DOUBLE_EQ(*r.agessa, c.agessa);
    }
    // Worked by hand: 1000 / 0.9091975 = 1099.87…, 1000 × 0.9091975 = 909.20.
    EXPECT_NEAR(*tools::ComputeNetBrut(1000, frenchRates()).brut, 1099.8710, 1e-4);
    // This product ends at four decimals, so the tolerance only has to absorb floating-point
    // error; the quotient above is a rounded literal and needs a wider one.
    EXPECT_NEAR(*tools::ComputeNetBrut(1000, frenchRates()).net, 909.1975, 1e-9);
}

TEST(NetBrut, ADivisionByZeroStopsAtItsStep)
{
    NetBrutRates zeroK; // t − c + 1 = 0: the charges take everything
    // With the other rates at 0, c = 1 and t = 0, so k = 0. Even the net, which needs no division,
    // is left unset.
    zeroK.decvieillesse = 100;
    const tools::NetBrutResult a = tools::ComputeNetBrut(50, zeroK);
    EXPECT_TRUE(a.divisionByZero);
    EXPECT_FALSE(a.brut || a.net || a.brut2 || a.agessa);

    NetBrutRates zeroA; // a + 1 = 0
    // k stays 1 here, so the first pair is already computed as 50 when the second division fails,
    // and it is kept.
    zeroA.cotisationagessa = -100;
    const tools::NetBrutResult b = tools::ComputeNetBrut(50, zeroA);
    EXPECT_TRUE(b.divisionByZero);
    ASSERT_TRUE(b.brut && b.net);
    EXPECT_DOUBLE_EQ(*b.brut, 50);
    EXPECT_FALSE(b.brut2 || b.agessa);
}

class CalculatorWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        module = std::make_unique<test::ConnectedModule>(db);
        core::DM = module->dm.get();
        ui::Dialogs::resetScript();
    }
    void TearDown() override
    {
        // Windows awaiting deletion go while DM still points at a live module; the global is then
        // cleared before the module is freed, so it never dangles.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        core::DM = nullptr;
        module.reset();
        ui::Dialogs::resetScript();
    }
    // Takes the SET list of an UPDATE, so columns left out keep their earlier values. Reopening
    // fCfg makes the new rates visible to the window, which reads them through the module.
    void setRates(const QString &assignments)
    {
        db.exec(QStringLiteral("UPDATE config SET ") + assignments);
        core::DM->fCfg->close();
        core::DM->fCfg->open();
    }

    // Declared before the module, which is built on it, so it is destroyed after it.
    test::TestDatabase db;
    std::unique_ptr<test::ConnectedModule> module;
};

TEST_F(CalculatorWindowTest, ATypedAmountIsConvertedWithTheConfigurationsRates)
{
    setRates(QStringLiteral("deccsgi = 6.8, decasscsgi = 98.25, deccsgni = 2.4, decasscsgni = 98.25, decrds = 0.5, "
                            "decassrds = 98.25, decvieillesse = NULL, decformpro = 0.35, decagessa = NULL, "
                            "cotisationagessa = 1.1, tauxtva = 10, tauxtvareversee = 9.2"));
    TFCalcNetBrut w;
    EXPECT_EQ(w.windowTitle(), "Calculette Net -> Brut");
    EXPECT_TRUE(w.Btn->isDefault());
    w.show();
    w.EMontant->setFocus();
    QLineEdit *typed = w.EMontant->findChild<QLineEdit *>();
    ASSERT_NE(typed, nullptr);
    typed->selectAll();
    // Typed and not yet taken by the edit: Enter runs the calculation with it.
    QTest::keyClicks(typed, "1 000,00");
    QTest::keyClick(typed, Qt::Key_Return);
    EXPECT_DOUBLE_EQ(w.EMontant->value(), 1000);
    EXPECT_EQ(w.EBrut->text(), "1 099,87");
    EXPECT_EQ(w.ENet->text(), "909,20");
    EXPECT_EQ(w.EBrut2->text(), "989,12");
    EXPECT_EQ(w.EAgessa->text(), "10,88");
    EXPECT_TRUE(ui::Dialogs::shown().isEmpty()) << ui::Dialogs::shownTexts().join('\n').toStdString();

    // Rates that make the net factor 0: an error, and nothing of the last results changes.
    setRates(QStringLiteral("deccsgi = NULL, decasscsgi = NULL, deccsgni = NULL, decasscsgni = NULL, decrds = NULL, "
                            "decassrds = NULL, decvieillesse = 100, decformpro = NULL, cotisationagessa = NULL, "
                            "tauxtva = NULL, tauxtvareversee = NULL"));
    // The window is the one opened under the earlier rates, so this also shows that rates are read
    // at each calculation. decagessa is not in the list above and is still NULL from the first
    // call.
    w.EMontant->setValue(20);
    w.BtnClick();
    ASSERT_EQ(ui::Dialogs::shown().size(), 1);
    EXPECT_TRUE(ui::Dialogs::shownTexts().first().startsWith("Division par zéro"));
    EXPECT_EQ(w.EBrut->text(), "1 099,87");
    EXPECT_EQ(w.EAgessa->text(), "10,88");
}

// Quarters are counted from 501 = Q1/1983, four to a year: 580 is 79 quarters later, 19 years and
// 3 quarters, hence Q4/2002. Going back, 480 is 21 quarters earlier, Q4/1977; the division must
// round down, not towards zero, for negative offsets.
TEST_F(CalculatorWindowTest, ADistributionNumberGivesItsLabelAndItsQuarter)
{
    struct Case {
        int number;
        const char *label, *start, *end;
    };
    // Below 501 the quarters count back one by one; below 150 there is no date.
    const Case cases[] = {
        {580, "Q4/2002", "01/10/2002", "31/12/2002"}, {501, "Q1/1983", "01/01/1983", "31/03/1983"},
        {504, "Q4/1983", "01/10/1983", "31/12/1983"}, {999, "Q3/2107", "01/07/2107", "30/09/2107"},
        {500, "Pre 1983", "01/10/1982", "31/12/1982"}, {480, "Pre 1983", "01/10/1977", "31/12/1977"},
        {120, "Ant.", "", ""},
    };
    TFCalcRepart w;
    EXPECT_EQ(w.windowTitle(), QString::fromUtf8("Calculette répartitions"));
    // At creation the window shows distribution 580.
    EXPECT_EQ(w.ERepart->value(), 580);
    EXPECT_EQ(w.EPeriode->text(), "Q4/2002");
    EXPECT_EQ(w.ERepart->minimum(), 100);
    EXPECT_EQ(w.ERepart->maximum(), 999);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.number);
        // The window already shows 580, and setting an unchanged value signals nothing; passing
        // through 581 forces a real recalculation for that case.
        w.ERepart->setValue(c.number == 580 ? 581 : c.number);
        w.ERepart->setValue(c.number);
        EXPECT_EQ(w.EPeriode->text(), QString::fromUtf8(c.label));
        // Trimmed so that a date field showing only spaces counts as empty, as number 120 expects.
        EXPECT_EQ(w.EDebut->text().trimmed(), QString::fromUtf8(c.start));
        EXPECT_EQ(w.EFin->text().trimmed(), QString::fromUtf8(c.end));
    }
}

} // namespace
