#pragma once

namespace kest {

/// Makes every grid and editor of the widget kit format numbers and dates
/// with the program's own FormatFloat and FormatDateTime, so that a display
/// pattern reads the same in a grid as in a report or a file.
void InstallDisplayFormatter();

} // namespace kest
