#pragma once

#include <QDialog>
#include <QStringList>

#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace kest {

/// The text prompt: a caption, a prompt above one edit, Ok and Annuler.
class TFAskText : public QDialog
{
    Q_OBJECT
public:
    explicit TFAskText(QWidget *owner = nullptr);

    void setup(const QString &caption, const QString &prompt, const QString &defaultText);
    /// The edit's text after Ok; empty after Annuler or a close.
    QString answer() const;
    void retranslate();

    QLabel *liTextEdit;
    QLineEdit *cxTextEdit1;
    QPushButton *BOk;
    QPushButton *BCancel;
};

/// Asks for a text; returns it after Ok, or the empty text after Annuler
/// or a close of the window.
QString AskText(const QString &ACaption, const QString &APrompt, const QString &ADefaultText);

/// The multi-line text prompt: a caption, a prompt above a memo, Ok and Annuler.
class TFAskMemo : public QDialog
{
    Q_OBJECT
public:
    explicit TFAskMemo(QWidget *owner = nullptr);

    void setup(const QString &caption, const QString &prompt, const QString &defaultText);
    /// The memo's text after Ok; nothing after Annuler or a close.
    std::optional<QString> answer() const;
    void retranslate();

    QLabel *liMemo;
    QPlainTextEdit *Memo;
    QPushButton *BOk;
    QPushButton *BCancel;
};

/// Asks for several lines of text; returns the memo's text after Ok, nothing after
/// Annuler or a close of the window. Scripted runs answer it as a prompt, the
/// queued answer being the whole text.
std::optional<QString> AskMemo(const QString &ACaption, const QString &APrompt, const QString &ADefaultText = {});

/// The lines of a memo's text as the memo counts them: split at CR LF, LF or CR; a
/// line break at the very end closes the last line instead of opening another, so
/// "" has no line and "a\n" one.
QStringList MemoLines(const QString &text);

} // namespace kest
