/*
 * Hands the widget kit a callback that chooses a formatter by the value's type: dates and times
 * first, then whatever reads as a number, and the kit's own text for the rest.
 */
#include "core/zelDisplayFormat.h"

#include "core/DelphiFormat.h"
#include "platform/ui/DisplayFormat.h"
#include "platform/ui/ModelFields.h"

namespace kest {

void InstallDisplayFormatter()
{
    ui::setDisplayFormatter([](const QVariant &value, const QString &pattern) -> QString {
        if (ui::isNull(value))
            return {};
        // Without a pattern the kit's plain texts are the right ones.
        if (pattern.isEmpty())
            return ui::builtInFormat(value, pattern);
        switch (value.metaType().id()) {
        case QMetaType::QDate:
            return FormatDateTime(pattern, value.toDate());
        case QMetaType::QDateTime:
            return FormatDateTime(pattern, value.toDateTime());
        case QMetaType::QTime:
            return FormatDateTime(pattern, value.toTime());
        default:
            break;
        }
        // Tried after the date types have returned; a value toNumber cannot read falls through, so
        // its pattern goes to the kit.
        if (const auto number = ui::toNumber(value))
            return FormatFloat(pattern, *number);
        return ui::builtInFormat(value, pattern);
    });
}

} // namespace kest
