#pragma once

// The window shown while the program starts: the logo, the version, the
// database name, a running list of what the start is doing and a progress
// bar for long loads. The program block creates it first and frees it once
// the main window exists; the start writes into it only while FInfo is set.

#include <QColor>
#include <QString>
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QProgressBar;

namespace kest::core {

/// The window's background: a vertical gradient from white to the end colour.
class TGradient : public QWidget
{
    Q_OBJECT
public:
    explicit TGradient(QWidget *parent = nullptr);
    QColor endColor() const { return m_endColor; }
    void setEndColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_endColor{126, 233, 155};
};

class TFInfo : public QWidget
{
    Q_OBJECT
public:
    explicit TFInfo(QWidget *owner = nullptr);

    TGradient *GBackground;
    QLabel *ILogo;
    QLabel *LProgName;
    QLabel *LVersion;
    QPlainTextEdit *m;
    QLabel *LDbName;
    QLabel *Label1;
    QProgressBar *pb;
    QLabel *LCopyright;

    /// Clears the last message and the texts of the labels, names the program, empties the list.
    void FormCreate();
    /// Shows a new message; the same as UpdateInfo.
    void NewInfo(const QString &s);
    /// Adds s as a line of the list and as the last message, then repaints at once
    /// (pending events are processed: other handlers may run inside this call).
    void UpdateInfo(const QString &s);
    /// Moves the progress bar and repaints it.
    void SetProgress(int APosition);
    /// Loads the PNG resource of that name into the logo. Throws std::runtime_error
    /// "Resource <name> not found" when the program holds none.
    void LoadLogoResource(const QString &resname);

    const QString &lastInfo() const { return LastInfo; }

private:
    QString LastInfo;
};

/// Colour value in the byte order the program stores colours (red in the low byte).
QColor ColorFromValue(quint32 value);

/// The start-up window while it exists; nullptr before and after the start.
extern TFInfo *FInfo;

} // namespace kest::core
