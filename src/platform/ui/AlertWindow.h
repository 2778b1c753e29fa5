#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

class QLabel;
class QPropertyAnimation;

namespace kest::ui {

/// A small non-modal notice at the lower right of the screen: a bold
/// caption over a text. It fades in, stays, fades out and frees itself; a
/// click closes it at once.
class AlertWindow : public QWidget
{
    Q_OBJECT
public:
    AlertWindow(const QString &caption, const QString &text, int displayMs);
    QString caption() const;
    QString text() const;
    void start();
    void fadeOut();

Q_SIGNALS:
    void finished();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_caption;
    QLabel *m_text;
    int m_displayMs;
    bool m_closing = false;
};

/// Shows alerts for a given time each, stacked one above the other. In
/// scripted runs (tests) an alert is recorded among the dialogs shown, as a
/// "alert" with its caption and text, and no window opens.
class AlertManager : public QObject
{
    Q_OBJECT
public:
    explicit AlertManager(int displayMs, QObject *parent = nullptr);

    void show(const QString &caption, const QString &text);
    int displayTime() const { return m_displayMs; }
    void setDisplayTime(int ms) { m_displayMs = ms; }
    /// The windows on screen, oldest first.
    QList<AlertWindow *> windows() const;
    void closeAll();

private:
    void restack();
    int m_displayMs;
    QList<QPointer<AlertWindow>> m_windows;
};

/// The two alert managers of the program: messages stay 5 and 3 seconds.
AlertManager &Alert();
AlertManager &QuickAlert();

} // namespace kest::ui
