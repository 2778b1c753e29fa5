#pragma once

#include <QString>
#include <QVariant>

#include <functional>

namespace kest::ui {

/// Turns a value into the text a grid or editor shows, by a display pattern:
/// number patterns as FormatFloat reads them ("0", "0.00 %", "# ### ##0.00",
/// ",0.00 %;-,0.00 %") and date patterns as FormatDateTime reads them
/// ("dd/mm/yyyy", "hh:nn"). An empty pattern gives the value's plain text
/// (French decimal comma, dates as dd/mm/yyyy).
using DisplayFormatter = std::function<QString(const QVariant &value, const QString &pattern)>;

/// Installs the program's formatter (the core formatters, once they exist);
/// an empty function restores the built-in one.
void setDisplayFormatter(DisplayFormatter formatter);
/// Formats through the installed formatter; a null value gives an empty text.
QString formatDisplay(const QVariant &value, const QString &pattern);

/// The built-in formatter behind formatDisplay.
QString builtInFormat(const QVariant &value, const QString &pattern);
/// FormatFloat-style number formatting with the French separators
/// (decimal comma, no-break space between thousands).
QString formatNumber(double value, const QString &pattern);

} // namespace kest::ui
