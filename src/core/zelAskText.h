#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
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

} // namespace kest
