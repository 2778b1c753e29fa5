/*
 * Shows, moves and closes a progress dialog around work that blocks the event loop. The window has
 * no parent, so the caller must hand it to CloseProgressWindow.
 */
#include "core/ProgressWindowStandIn.h"

#include <QApplication>
#include <QProgressBar>
#include <QProgressDialog>

namespace kest::core {

QProgressDialog *ShowProgressWindow(const QString &text, int maximum)
{
    auto *window = new QProgressDialog(text, QString(), 0, maximum > 0 ? maximum : 0, nullptr,
                                       Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    window->setObjectName(QStringLiteral("ProgressWindow"));
    window->setWindowTitle(QStringLiteral("Initialisations..."));
    window->setCancelButton(nullptr);
    // Without these two settings the dialog would reset and hide itself on reaching its maximum.
    window->setAutoClose(false);
    window->setAutoReset(false);
    window->setMinimumDuration(0);
    window->resize(300, 90);
    if (maximum <= 0) {
        // No bar: a window with the text only.
        auto *bar = window->findChild<QProgressBar *>();
        if (bar)
            bar->hide();
    }
    window->setValue(0);
    window->show();
    // Paints the window before the caller's long work starts. Other pending events are handled
    // too, so slots may run inside this call.
    QApplication::processEvents();
    return window;
}

void SetProgressWindowPosition(QProgressDialog *window, int position)
{
    if (!window || window->maximum() <= 0)
        return;
    window->setValue(position);
    QApplication::processEvents();
}

void CloseProgressWindow(QProgressDialog *window)
{
    delete window;
}

} // namespace kest::core
