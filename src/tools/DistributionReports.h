#pragma once

// What the windows over the society's distribution lines share (the checks of
// the lines and the distribution summaries): the run of a check, the range of
// distributions, and their reports' A4 pages, amount formats, text boxes and
// page footers.

#include "platform/report/ReportEngine.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <initializer_list>
#include <memory>

class QFormLayout;
class QSpinBox;
class QWidget;

namespace kest::db {
class PgQuery;
}

namespace kest::tools {

/// The run of a check during its window's creation: binds and opens the query
/// under the wait cursor, shows the report built over it in a modal preview,
/// then closes the query, also after an error (shown over the window, and no
/// preview opens). Gives the report shown, null after an error.
std::unique_ptr<report::Report> PreviewCheck(QWidget *window, db::PgQuery &query, const std::function<void()> &bind,
                                             const std::function<std::unique_ptr<report::Report>()> &build);

/// The first and last distribution ("cxserepdu", "cxserepau", 0 to 999, 0 and
/// 999 at the opening), one under the other with their labels.
QFormLayout *AddRangeSpins(QWidget *window, QSpinBox *&from, QSpinBox *&to);
/// The captions of the labels of AddRangeSpins, through the window's texts.
void RetranslateRange(QWidget *window, const QString &form, const QString &from, const QString &to);
/// Escape runs the window's cancel action.
void CloseOnEscape(QWidget *window, const std::function<void()> &cancel);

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
