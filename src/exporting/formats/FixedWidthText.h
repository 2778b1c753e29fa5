#pragma once

// The guard every fixed-width record file puts its texts through: a record only
// stays one line of its width when no field holds a line break, a tab or another
// control character, and when every character takes one column.

#include <QString>

namespace kest::exporting {

/// True when the text holds a character that SafeText changes.
bool NeedsSafeText(const QString &value);
/// The text with every control character (C0, DEL, C1), line or paragraph
/// separator and character outside the basic plane turned into one blank each;
/// a plain text comes back unchanged.
QString SafeText(const QString &value);

} // namespace kest::exporting
