/*
 * Builds summary items for footers, and a style rule that colours a value by its distance from a
 * target.
 */
#include "DataGrid.h"
#include "DataGrid_p.h"

#include "CellEditors.h"
#include "DisplayFormat.h"
#include "Dialogs.h"
#include "LookupComboBox.h"
#include "ModelFields.h"
#include "platform/registry/Registry.h"

#include <cmath>

namespace kest::ui {

SummaryItem SummaryItem::count(const QString &field, const QString &format)
{
    SummaryItem s;
    s.field = field;
    s.kind = SummaryKind::Count;
    s.format = format;
    return s;
}

SummaryItem SummaryItem::sum(const QString &field, const QString &format)
{
    SummaryItem s;
    s.field = field;
    s.kind = SummaryKind::Sum;
    s.format = format;
    return s;
}

SummaryItem SummaryItem::label(const QString &field, const QString &text, int line)
{
    SummaryItem s;
    s.field = field;
    s.kind = SummaryKind::Custom;
    s.line = line;
    // The text is captured by copy and returned whatever rows are passed, so a label needs no
    // data.
    s.custom = [text](const QAbstractItemModel *, const QList<int> &) { return QVariant(text); };
    return s;
}

std::function<std::optional<CellStyle>(const QVariant &)>
targetRule(double target, double orangeTolerance, const CellStyle &red, const CellStyle &orange)
{
    // Everything is captured by value, so the rule may outlive the arguments. A value that gives
    // no number gets no style.
    return [=](const QVariant &value) -> std::optional<CellStyle> {
        const std::optional<double> v = toNumber(value);
        if (!v)
            return std::nullopt;
        // Sums of decimal shares carry binary rounding noise (33.34 + 33.33 +
        // 33.33); a difference below a millionth of a point is no difference.
        const double diff = std::fabs(*v - target);
        if (diff < 1e-6)
            return std::nullopt;
        // The tolerance itself still counts as orange: with target 100 and tolerance 5, 103 and
        // 105 give orange and 106 gives red.
        if (diff > orangeTolerance)
            return red;
        return orange;
    };
}

} // namespace kest::ui
