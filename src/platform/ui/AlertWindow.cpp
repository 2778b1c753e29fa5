/*
 * Shows short notices stacked in the bottom right corner of the primary screen. AlertManager::show
 * creates a window, places the stack and starts the window, which fades in, waits, fades out and
 * deletes itself. The manager holds only QPointers, so entries of deleted windows turn null and
 * the next restack drops them.
 */
#include "AlertWindow.h"

#include "Dialogs.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace kest::ui {

// WA_DeleteOnClose means the window must be created with new. adjustSize at the end gives restack
// a real size before the window is shown.
AlertWindow::AlertWindow(const QString &caption, const QString &text, int displayMs)
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , m_displayMs(displayMs)
{
    setObjectName(QStringLiteral("alertWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xFB, 0xFC, 0xFE));
    setPalette(pal);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 10, 14, 12);
    layout->setSpacing(6);
    m_caption = new QLabel(caption, this);
    QFont bold = m_caption->font();
    bold.setBold(true);
    m_caption->setFont(bold);
    m_text = new QLabel(text, this);
    m_text->setWordWrap(true);
    m_text->setTextFormat(Qt::PlainText);
    layout->addWidget(m_caption);
    layout->addWidget(m_text);
    // The window follows its text, never narrower than 300 pixels.
    m_text->setMinimumWidth(qMin(460, qMax(272, m_text->fontMetrics().horizontalAdvance(text) + 4)));
    setMinimumWidth(300);
    adjustSize();
}

QString AlertWindow::caption() const { return m_caption->text(); }
QString AlertWindow::text() const { return m_text->text(); }

// The display time counts from here and includes the 200 ms fade-in; the timer is tied to this
// window and dies with it.
void AlertWindow::start()
{
    setWindowOpacity(0.0);
    show();
    auto *in = new QPropertyAnimation(this, "windowOpacity", this);
    in->setDuration(200);
    in->setStartValue(0.0);
    in->setEndValue(0.96);
    in->start(QAbstractAnimation::DeleteWhenStopped);
    QTimer::singleShot(m_displayMs, this, &AlertWindow::fadeOut);
}

void AlertWindow::fadeOut()
{
    if (m_closing)
        return;
    m_closing = true;
    auto *out = new QPropertyAnimation(this, "windowOpacity", this);
    out->setDuration(400);
    // Starts from the current opacity, so there is no jump if the fade-in has not finished.
    out->setStartValue(windowOpacity());
    out->setEndValue(0.0);
    connect(out, &QPropertyAnimation::finished, this, [this] {
        Q_EMIT finished();
        close();
    });
    out->start(QAbstractAnimation::DeleteWhenStopped);
}

void AlertWindow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setPen(QColor(0x9A, 0xA8, 0xBA));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    p.fillRect(QRect(1, 1, 3, height() - 2), QColor(0x2E, 0x7D, 0xC9));
}

void AlertWindow::mousePressEvent(QMouseEvent *)
{
    // Keeps the pending timer from starting a fade-out before the closed window is deleted.
    m_closing = true;
    Q_EMIT finished();
    close();
}

AlertManager::AlertManager(int displayMs, QObject *parent)
    : QObject(parent)
    , m_displayMs(displayMs)
{
}

void AlertManager::show(const QString &caption, const QString &text)
{
    if (Dialogs::recordNotice(QStringLiteral("alert"), caption, text))
        return;
    auto *w = new AlertWindow(caption, text, m_displayMs);
    m_windows.append(w);
    // finished is emitted before the window is gone, so destroyed triggers another restack that
    // closes the gap.
    connect(w, &AlertWindow::finished, this, [this] { QTimer::singleShot(0, this, &AlertManager::restack); });
    connect(w, &QObject::destroyed, this, [this] { QTimer::singleShot(0, this, &AlertManager::restack); });
    restack();
    w->start();
}

QList<AlertWindow *> AlertManager::windows() const
{
    QList<AlertWindow *> out;
    for (const QPointer<AlertWindow> &w : m_windows)
        if (w)
            out.append(w);
    return out;
}

void AlertManager::closeAll()
{
    for (AlertWindow *w : windows())
        w->close();
    m_windows.clear();
}

void AlertManager::restack()
{
    // Must come first: the loop below uses each entry without a null check.
    m_windows.removeIf([](const QPointer<AlertWindow> &w) { return w.isNull(); });
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    int bottom = area.bottom() - 12;
    // The newest alert sits lowest; older ones move up above it.
    for (int i = int(m_windows.size()) - 1; i >= 0; --i) {
        // With an area whose right is 1919 and bottom 1039, a 300 by 60 alert goes to 1607, 967
        // and leaves bottom at 959 for the next.
        AlertWindow *w = m_windows.at(i);
        w->move(area.right() - 12 - w->width(), bottom - w->height());
        bottom -= w->height() + 8;
    }
}

AlertManager &Alert()
{
    // Created on first use with qApp as parent, so the application object must exist by then.
    static AlertManager *m = new AlertManager(5000, qApp);
    return *m;
}

AlertManager &QuickAlert()
{
    static AlertManager *m = new AlertManager(3000, qApp);
    return *m;
}

} // namespace kest::ui
