#pragma once

// The small progress window of long start-up steps (creating an empty
// database), as a thin wrapper on QProgressDialog until the widget kit's own
// progress window takes its place.

#include <QString>

class QProgressDialog;

namespace kest::core {

/// Shows a window without close button, caption "Initialisations...", the text and,
/// when maximum is above 0, a bar with that maximum; painted at once.
QProgressDialog *ShowProgressWindow(const QString &text, int maximum);
/// Moves the bar (nothing without one) and lets the window repaint.
void SetProgressWindowPosition(QProgressDialog *window, int position);
/// Closes and frees the window (nullptr is harmless).
void CloseProgressWindow(QProgressDialog *window);

} // namespace kest::core
