/*
 * Installs the program's display formatter and checks, through a table of values, patterns and
 * expected texts, how formatDisplay renders numbers, dates, null and plain text.
 */
#include "core/zelDisplayFormat.h"
#include "platform/ui/DisplayFormat.h"

#include <QDate>

#include <gtest/gtest.h>

TEST(DisplayFormatter, GridsFormatWithTheProgramsPatterns)
{
    kest::InstallDisplayFormatter();
    struct Case {
        QVariant value;
        const char *pattern;
        const char *expected;
    };
    const Case cases[] = {
        {1234567.456, "# ### ##0.00", "1 234 567,46"},
        {0.125, "##0.00 %", "0,13 %"},
        {-5.0, ",0.00 €;-,0.00 €", "-5,00 €"},
        {QDate(2026, 3, 9), "mm-yyyy", "03-2026"},
        {QVariant(), "0.00", ""},
        {QStringLiteral("texte"), "0.00", "texte"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kest::ui::formatDisplay(c.value, QString::fromUtf8(c.pattern)), QString::fromUtf8(c.expected))
            << c.pattern;
    // The formatter is shared by the whole process, so an empty one is put back for later tests.
    kest::ui::setDisplayFormatter({});
}
