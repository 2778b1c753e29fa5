#pragma once

// What the reports over the society's distribution lines share (the checks of
// the lines and the distribution summaries): their A4 pages, their amount
// formats, their text boxes and their page footers.

#include "platform/report/ReportEngine.h"

#include <QString>
#include <QVariant>

#include <initializer_list>

namespace kest::tools {

/// A floating-point column of the configuration row; an empty one (or no
/// configuration row) reads as 0.
double ConfigNumber(const char *column);

/// The printing date as the variable "Date" ([DATE] and [Date] of the texts);
/// variables print dates as short dates, numbers with the decimal comma
/// (an empty number as 0) and texts as they stand.
void SetPrintDate(report::Report &rep);

/// An A4 page of the report, margins 10 mm.
report::ReportPage &AddA4Page(report::Report &rep, QPageLayout::Orientation orientation);

/// "### ##0.00 €", decimal comma; an empty value reads as 0.
QString EuroAmount(const QVariant &v);
/// "# ### ##0.00"; an empty value reads as 0.
QString PlainAmount(const QVariant &v);
/// "##0.00 %"; an empty value reads as 0.
QString PercentShare(const QVariant &v);
/// A count; an empty value reads as 0.
QString CountText(const QVariant &v);

/// A fixed text of a band.
report::Cell TextBox(const QString &name, double x, double y, double w, double h, const QString &text,
                     Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter, bool bold = false);
/// A field of the current row, written by format (its own text when none).
report::Cell FieldBox(const QString &name, double x, double y, double w, double h, const QString &field,
                      QString (*format)(const QVariant &) = nullptr,
                      Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter);

/// One heading of a band: name, left and width in mm, text, alignment.
struct Heading {
    const char *name;
    double x, w;
    const char *text;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
};
/// Bold headings on one line of a band, under a rule.
void AddHeadings(report::Band &band, double y, double h, std::initializer_list<Heading> headings);

/// The page footer: a text on the left and another on the right, in italics.
void SetPageFooter(report::ReportPage &page, const QString &left, const QString &right);

} // namespace kest::tools
