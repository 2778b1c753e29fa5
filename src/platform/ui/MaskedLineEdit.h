#pragma once

// A one-line box for secrets: the text is masked until the user presses the
// reveal button, and masked again when it is pressed once more. The text
// never goes to a log or to debug output from here.

#include <QLineEdit>
#include <QString>
#include <QWidget>

class QToolButton;

namespace kest::ui {

class MaskedLineEdit : public QWidget
{
    Q_OBJECT
public:
    explicit MaskedLineEdit(QWidget *parent = nullptr);

    QString text() const;
    /// Sets the text without emitting textEdited.
    void setText(const QString &text);
    void setMaxLength(int length);
    void setReadOnly(bool readOnly);
    /// True while the text shows in clear.
    bool isRevealed() const;
    void setRevealed(bool revealed);
    QLineEdit *lineEdit() const { return m_edit; }
    QToolButton *revealButton() const { return m_reveal; }

Q_SIGNALS:
    /// The user changed the text (typing or pasting).
    void textEdited(const QString &text);
    void editingFinished();

private:
    QLineEdit *m_edit;
    QToolButton *m_reveal;
};

} // namespace kest::ui
