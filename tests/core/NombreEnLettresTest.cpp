/*
 * Pins down how whole numbers and money amounts are spelled out in French, in the wording of
 * France and in the one that says septante, octante and nonante. Tables pair each input with its
 * exact expected text, spaces included, and a flag passed to the call picks the wording. Amounts
 * add a unit, a connector and a name for the cents around the spelled numbers. Both kinds share a
 * limit just below a million million, past which an ERangeError must name the refused value.
 */
#include "core/NombreEnLettres.h"

#include "core/DelphiFormat.h"

#include "QtTestPrinters.h"

#include <gtest/gtest.h>

using namespace kest;

TEST(EntierEnLettres, BothWordings)
{
    // France, then septante/octante/nonante (nullptr: the same words).
    struct Case { qint64 n; const char *france; const char *other; };
    // The rows cover the irregular spots. France says "et" in 21, 61 and 71 but not in 81 or 91,
    // while the other wording has it in both. The s of cents and quatre-vingts stays at the end of
    // a number and goes before another number or mille: 200 is "deux cents", 201 "deux cent un",
    // 80000 "quatre-vingt mille". Mille takes neither "un" nor an s, whereas million and milliard
    // take both.
    const Case cases[] = {
        {1, "un", nullptr},
        {10, "dix", nullptr},
        {11, "onze", nullptr},
        {16, "seize", nullptr},
        {17, "dix sept", nullptr},
        {19, "dix neuf", nullptr},
        {21, "vingt et un", nullptr},
        {22, "vingt deux", nullptr},
        {61, "soixante et un", nullptr},
        {70, "soixante dix", "septante"},
        {71, "soixante et onze", "septante et un"},
        {77, "soixante dix sept", "septante sept"},
        {80, "quatre-vingts", "octante"},
        {81, "quatre-vingt un", "octante et un"},
        {90, "quatre-vingt dix", "nonante"},
        {91, "quatre-vingt onze", "nonante et un"},
        {99, "quatre-vingt dix neuf", "nonante neuf"},
        {100, "cent", nullptr},
        {101, "cent un", nullptr},
        {111, "cent onze", nullptr},
        {180, "cent quatre-vingts", "cent octante"},
        {200, "deux cents", nullptr},
        {201, "deux cent un", nullptr},
        {1000, "mille", nullptr},
        {1001, "mille un", nullptr},
        {1080, "mille quatre-vingts", "mille octante"},
        {2000, "deux mille", nullptr},
        {21000, "vingt et un mille", nullptr},
        {80000, "quatre-vingt mille", "octante mille"},
        {200000, "deux cent mille", nullptr},
        {1000000, "un million", nullptr},
        {1001000, "un million mille", nullptr},
        {2000000, "deux millions", nullptr},
        {2100000, "deux millions cent mille", nullptr},
        {21000000, "vingt et un millions", nullptr},
        {1000000000, "un milliard", nullptr},
        {2000000000, "deux milliards", nullptr},
        {-5, "moins cinq", nullptr},
        {123456789012, "cent vingt trois milliards quatre cent cinquante six millions "
                       "sept cent quatre-vingt neuf mille douze",
         "cent vingt trois milliards quatre cent cinquante six millions sept cent octante neuf mille douze"},
        {999999999999, "neuf cent quatre-vingt dix neuf milliards neuf cent quatre-vingt dix neuf millions "
                       "neuf cent quatre-vingt dix neuf mille neuf cent quatre-vingt dix neuf",
         "neuf cent nonante neuf milliards neuf cent nonante neuf millions "
         "neuf cent nonante neuf mille neuf cent nonante neuf"},
        {-999999999999, "moins neuf cent quatre-vingt dix neuf milliards neuf cent quatre-vingt dix neuf "
                        "millions neuf cent quatre-vingt dix neuf mille neuf cent quatre-vingt dix neuf",
         "moins neuf cent nonante neuf milliards neuf cent nonante neuf millions "
         "neuf cent nonante neuf mille neuf cent nonante neuf"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(EntierEnLettres(c.n, true), QString::fromUtf8(c.france));
        EXPECT_EQ(EntierEnLettres(c.n, false), QString::fromUtf8(c.other ? c.other : c.france));
    }
    // Zero is kept out of the table because its text starts with a space, which a caller joining
    // words has to allow for.
    EXPECT_EQ(EntierEnLettres(0, true), QStringLiteral(" zéro"));
}

TEST(EntierEnLettres, NumbersBeyondMilliardsAreRefusedByName)
{
    // The first two values lie one step outside the range on either side. The smallest qint64 has
    // no positive counterpart in that type, so a range check that negated it first would overflow.
    for (qint64 n : {1000000000000LL, -1000000000000LL, std::numeric_limits<qint64>::min()}) {
        SCOPED_TRACE(n);
        try {
            EntierEnLettres(n, true);
            ADD_FAILURE() << "no error";
        } catch (const ERangeError &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Nombre trop grand pour être écrit en lettres : %1 "
                                                  "(au plus 999 999 999 999)").arg(n));
        }
    }
}

TEST(MontantEnLettres, UnitsConnectorAndCents)
{
    struct Case { double amount; const char *unit; const char *connector; const char *sub; const char *expected; };
    // With no cents the connector and the cents' name are left out, and cents below ten get a
    // leading zéro, so 12.05 ends in "zéro cinq centimes". An empty unit takes its space with it,
    // but an empty connector leaves the spaces on both its sides, hence the double space for 1.20.
    // The sign must be kept apart from the whole part, since -0.50 has a whole part of zero and
    // still starts with "moins".
    const Case cases[] = {
        {12.50, "euros", "et", "centimes", "douze euros et cinquante centimes"},
        {12.05, "euros", "et", "centimes", "douze euros et zéro cinq centimes"},
        {12.00, "euros", "et", "centimes", "douze euros"},
        {0.50, "euros", "et", "centimes", "zéro euros et cinquante centimes"},
        {0.0, "euros", "et", "centimes", "zéro euros"},
        {1.21, "", "virgule", "", "un virgule vingt et un"},
        {1.20, "", "", "", "un  vingt"},
        {0.125, "euros", "et", "centimes", "zéro euros et douze centimes"},  // an exact half: even
        {80.80, "euros", "et", "centimes", "quatre-vingts euros et quatre-vingts centimes"},
        {-12.50, "euros", "et", "centimes", "moins douze euros et cinquante centimes"},
        {-0.50, "euros", "et", "centimes", "moins zéro euros et cinquante centimes"},
        // Beyond the old 32-bit bound of 21 474 836.47.
        {21474836.48, "euros", "et", "centimes",
         "vingt et un millions quatre cent soixante quatorze mille huit cent trente six euros "
         "et quarante huit centimes"},
        {999999999999.99, "euros", "et", "centimes",
         "neuf cent quatre-vingt dix neuf milliards neuf cent quatre-vingt dix neuf millions "
         "neuf cent quatre-vingt dix neuf mille neuf cent quatre-vingt dix neuf euros "
         "et quatre-vingt dix neuf centimes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(MontantEnLettres(c.amount, true, QString::fromUtf8(c.unit), QString::fromUtf8(c.connector),
                                   QString::fromUtf8(c.sub)),
                  QString::fromUtf8(c.expected));
    }
    // The flag governs the cents as well as the units: 71 is "septante et un" on both sides.
    EXPECT_EQ(MontantEnLettres(71.71, false, QStringLiteral("francs"), QStringLiteral("et"),
                               QStringLiteral("centimes")),
              QStringLiteral("septante et un francs et septante et un centimes"));
}

TEST(MontantEnLettres, AmountsBeyondTheBoundAreRefusedByName)
{
    // 1e12 is the first whole amount refused, as 999999999999.99 is still spelled out above; the
    // bound holds for negative amounts too.
    for (double amount : {1e12, -1e12, 1234567890123.45}) {
        SCOPED_TRACE(amount);
        try {
            MontantEnLettres(amount, true, QStringLiteral("euros"), QStringLiteral("et"), QStringLiteral("centimes"));
            ADD_FAILURE() << "no error";
        } catch (const ERangeError &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Montant trop grand pour être écrit en lettres : %1 "
                                                  "(au plus 999 999 999 999,99)")
                                       .arg(FormatFloat(QStringLiteral("0.00"), amount)));
        }
    }
    // NaN compares false with every bound, so a plain "greater than the maximum" test would let it
    // through; it has to be refused all the same.
    EXPECT_THROW(MontantEnLettres(std::nan(""), true, {}, {}, {}), ERangeError);
    try {
        MontantEnLettres(1e12, true, {}, {}, {});
    } catch (const ERangeError &e) {
        // The loop above builds its expected text with FormatFloat itself, so it would follow a
        // change of format there. This literal fixes the form: a decimal comma, two decimals and
        // no grouping of thousands.
        EXPECT_TRUE(e.message().contains(QStringLiteral(": 1000000000000,00 ")));
    }
}
