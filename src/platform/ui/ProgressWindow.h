#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;

namespace kest::ui {

/// The small window that shows the progress of a long step (creating an
/// empty database, downloading an update): a text and, when there is a
/// maximum, a bar along its bottom. It has no close button: the work that
/// opened it closes it.
class ProgressWindow : public QWidget
{
    Q_OBJECT
public:
    ProgressWindow(const QString &text, int maximum);

    QLabel *label() const { return m_label; }
    /// The bar; nullptr when the window was made with no maximum.
    QProgressBar *bar() const { return m_bar; }

private:
    QLabel *m_label;
    QProgressBar *m_bar = nullptr;
};

/// Shows a progress window centred on the screen, painted at once.
ProgressWindow *ShowProgressWindow(const QString &text, int maximum);
/// Moves the bar (nothing when the window has none) and lets the window repaint.
void SetProgressWindowPosition(ProgressWindow *window, int position);
/// Closes and frees the window.
void CloseProgressWindow(ProgressWindow *window);

} // namespace kest::ui
