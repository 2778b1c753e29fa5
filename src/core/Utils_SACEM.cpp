#include "core/Utils_SACEM.h"

namespace kest {

namespace {

constexpr int FirstNumberOf1983 = 501;
constexpr int FirstNumberWithDates = 150;

/// Year and quarter (0 to 3) of a number, by floor division so that the
/// numbers before 501 fall in the quarters before 1983, one after the other.
void yearAndQuarter(int n, int &year, int &quarter)
{
    const int d = n - FirstNumberOf1983;
    int k = d / 4;
    int r = d % 4;
    if (r < 0) {
        r += 4;
        --k;
    }
    year = 1983 + k;
    quarter = r;
}

} // namespace

int SacemDistNumberToYear(int n)
{
    if (n < FirstNumberOf1983)
        return 0;
    return 1983 + (n - FirstNumberOf1983) / 4;
}

QString SacemDistNumberToLabel(int n)
{
    if (n < FirstNumberWithDates)
        return QStringLiteral("Ant.");
    if (n < FirstNumberOf1983)
        return QStringLiteral("Pre 1983");
    int year, quarter;
    yearAndQuarter(n, year, quarter);
    return QStringLiteral("Q%1/%2").arg(quarter + 1).arg(year);
}

QDate SacemDistNumberStartDate(int n)
{
    if (n < FirstNumberWithDates)
        return {};
    int year, quarter;
    yearAndQuarter(n, year, quarter);
    return QDate(year, quarter * 3 + 1, 1);
}

QDate SacemDistNumberEndDate(int n)
{
    if (n < FirstNumberWithDates)
        return {};
    int year, quarter;
    yearAndQuarter(n, year, quarter);
    const QDate first(year, quarter * 3 + 3, 1);
    return first.addDays(first.daysInMonth() - 1);
}

} // namespace kest
