#pragma once

#include "platform/ui/EditProperties.h"

#include <functional>

class QDateEdit;
class QProgressBar;

namespace kest {

namespace ui {
class VerticalGrid;
}

/// Sets a vertical grid's height to what its shown rows need.
void FitVerticalGridHeight(ui::VerticalGrid *AGrid);
/// Shows every row, then fits the height.
void ShowAllRows(ui::VerticalGrid *AGrid);
/// Hides the rows whose tag is 1 (rows already hidden stay so), then fits the height.
void HideRowsOfKind(ui::VerticalGrid *AGrid);

/// The editor's button captioned ACaption; added with these settings when
/// the editor has none. AOnClick becomes the handler of all the editor's buttons.
ui::EditButton &FindOrAddEditButton(ui::EditProperties &AProperties, ui::EditButton::Kind AKind, int AImageIndex,
                                    const QString &ACaption, bool AIsDefault, int AWidth,
                                    std::function<void(int buttonIndex)> AOnClick);

/// Moves a progress bar and writes "position/maximum (percent %)" on it;
/// with a maximum of 100 or more it moves only at every whole percent
/// (and always at the end).
void StepProgressBar(QProgressBar *ABar, int APosition);

/// Lets a date typed on the keyboard replace the "no date" an empty date
/// edit shows (its lowest date with a blank special text): the first digit
/// starts from today's date with the day selected, so that "01042026" gives
/// 01/04/2026 instead of being dropped.
void TypeOverEmptyDate(QDateEdit *AEdit);

} // namespace kest
