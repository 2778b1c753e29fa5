#pragma once

// The collecting society numbers its quarterly distributions: number 501 is the
// first quarter of 1983, 502 the second, and so on, four a year.

#include <QDate>
#include <QString>

namespace kest {

/// 1983 + (n − 501) div 4 for n of 501 or more; 0 below 501.
int SacemDistNumberToYear(int n);
/// "Ant." for 149 and below, "Pre 1983" for 150 to 500, otherwise "Q" quarter "/" year ("Q2/2015").
QString SacemDistNumberToLabel(int n);
/// First day of the distribution's quarter; a null date below 150.
/// Numbers below 501 count back by whole quarters: 500 is October–December 1982.
QDate SacemDistNumberStartDate(int n);
/// Last day of the distribution's quarter; a null date below 150.
QDate SacemDistNumberEndDate(int n);

} // namespace kest
