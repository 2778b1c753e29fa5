// Values of document variables as text, and the rows of a dataset as merge rows.

#include "documents/GenDocsValues.h"

#include "../core/QtTestPrinters.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace kest::documents;

// Runs DocVariableText over a table of QVariants, one value per case, and compares each resulting
// text exactly. As a double, 0.1 + 0.2 is 0.30000000000000004, so the expected "0,3" shows that
// digits past the fifteenth are dropped. A null variant gives empty text, not an error.
TEST(GenDocsValues, ValuesInTheFrenchSettings)
{
    const struct {
        const char *name;
        QVariant value;
        QString text;
    } cases[] = {
        {"float", 1234.5, "1234,5"},
        {"float rounded to 15 digits", 0.1 + 0.2, "0,3"},
        {"integer", 42, "42"},
        {"date", QDate(2024, 3, 5), "05/03/2024"},
        {"date and time", QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)), "05/03/2024 14:07:09"},
        {"true", true, "True"},
        {"false", false, "False"},
        {"text", QStringLiteral("L'été"), "L'été"},
        {"null", QVariant(), ""},
    };
    for (const auto &c : cases) {
        // Names the failing row, as the cases share one EXPECT_EQ.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DocVariableText(c.value), c.text);
    }
}
