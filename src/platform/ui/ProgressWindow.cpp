/*
 * Shows a small fixed-size message window, with a bar when the number of steps is known, for work
 * that keeps the event loop waiting. ShowProgressWindow hands the window to the caller, who
 * reports steps through SetProgressWindowPosition and ends with CloseProgressWindow.
 */
#include "ProgressWindow.h"

#include "l10n/LanguageManager.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>

namespace kest::ui {

ProgressWindow::ProgressWindow(const QString &text, int maximum)
    : QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("progressWindow"));
    setWindowTitle(l10n::LangText(QStringLiteral("@ProgressWindow.Caption"), QStringLiteral("Initialisations...")));
    setFixedSize(300, 90);
    QFont f = font();
    f.setFamily(QStringLiteral("Tahoma"));
    setFont(f);
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    m_label = new QLabel(text, this);
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setWordWrap(true);
    layout->addWidget(m_label, 1);
    // Zero or less gives text only; a range of 0 to 0 would show a busy indicator.
    if (maximum > 0) {
        m_bar = new QProgressBar(this);
        m_bar->setRange(0, maximum);
        m_bar->setValue(0);
        layout->addWidget(m_bar);
    }
}

ProgressWindow *ShowProgressWindow(const QString &text, int maximum)
{
    auto *w = new ProgressWindow(text, maximum);
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // At 300 by 90 the top-left corner lands 150 left of and 45 above the centre.
        w->move(area.center() - QPoint(w->width() / 2, w->height() / 2));
    }
    w->show();
    w->repaint();
    // User input stays queued, but timers and other events may still run inside this call.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    return w;
}

void SetProgressWindowPosition(ProgressWindow *window, int position)
{
    if (!window || !window->bar())
        return;
    window->bar()->setValue(position);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void CloseProgressWindow(ProgressWindow *window)
{
    // Null is harmless; otherwise the caller's pointer dangles afterwards.
    delete window;
}

} // namespace kest::ui
