/*
 * Prompts for one line or several lines of text, and splits memo text into lines. AskText() and
 * AskMemo() share one path: a scripted run takes the queued answer, otherwise a local dialog is
 * filled by setup(), centred, run, and read through answer(). They differ on cancel: AskText()
 * returns an empty text, while AskMemo() returns an empty optional, so only the memo tells a
 * cancel from an Ok on empty text.
 */
#include "zelAskText.h"

#include "l10n/LanguageManager.h"
#include "platform/ui/Dialogs.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace kest {

TFAskText::TFAskText(QWidget *owner)
    : QDialog(owner)
{
    setObjectName(QStringLiteral("FAskText"));
    auto *layout = new QVBoxLayout(this);
    liTextEdit = new QLabel(this);
    liTextEdit->setObjectName(QStringLiteral("liTextEdit"));
    cxTextEdit1 = new QLineEdit(this);
    cxTextEdit1->setObjectName(QStringLiteral("cxTextEdit1"));
    // With a buddy set, an ampersand in a plain-text prompt marks the shortcut key that moves the
    // focus to the edit.
    liTextEdit->setBuddy(cxTextEdit1);
    BOk = new QPushButton(this);
    BOk->setObjectName(QStringLiteral("BOk"));
    BOk->setDefault(true);
    BCancel = new QPushButton(this);
    BCancel->setObjectName(QStringLiteral("BCancel"));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BOk);
    buttons->addWidget(BCancel);
    layout->addWidget(liTextEdit);
    layout->addWidget(cxTextEdit1);
    layout->addLayout(buttons);
    setMinimumWidth(380);
    connect(BOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(BCancel, &QPushButton::clicked, this, &QDialog::reject);
    retranslate();
    l10n::registerRetranslate(this, [this] { retranslate(); });
}

void TFAskText::retranslate()
{
    BOk->setText(FormText(QStringLiteral("TFAskText"), QStringLiteral("BOk"), QStringLiteral("Caption"), QStringLiteral("Ok")));
    BCancel->setText(
        FormText(QStringLiteral("TFAskText"), QStringLiteral("BCancel"), QStringLiteral("Caption"), QStringLiteral("Annuler")));
}

// The default text is selected so that typing replaces it at once.
void TFAskText::setup(const QString &caption, const QString &prompt, const QString &defaultText)
{
    setWindowTitle(caption);
    liTextEdit->setText(prompt);
    cxTextEdit1->setText(defaultText);
    cxTextEdit1->selectAll();
}

// Depends on the result left by exec(); before the dialog has run, the result is Rejected and the
// answer is empty.
QString TFAskText::answer() const
{
    return result() == QDialog::Accepted ? cxTextEdit1->text() : QString();
}

QString AskText(const QString &ACaption, const QString &APrompt, const QString &ADefaultText)
{
    if (ui::Dialogs::isScripted())
        return ui::Dialogs::prompt(ACaption, APrompt, ADefaultText).value_or(QString());
    TFAskText dlg;
    dlg.setup(ACaption, APrompt, ADefaultText);
    // The prompt can change the needed size, so the dialog is resized after setup() and before it
    // is centred.
    dlg.adjustSize();
    if (QScreen *screen = QGuiApplication::primaryScreen())
        dlg.move(screen->availableGeometry().center() - QPoint(dlg.width() / 2, dlg.height() / 2));
    dlg.exec();
    return dlg.answer();
}

TFAskMemo::TFAskMemo(QWidget *owner)
    : QDialog(owner)
{
    setObjectName(QStringLiteral("FAskMemo"));
    auto *layout = new QVBoxLayout(this);
    liMemo = new QLabel(this);
    liMemo->setObjectName(QStringLiteral("liMemo"));
    Memo = new QPlainTextEdit(this);
    Memo->setObjectName(QStringLiteral("Memo"));
    // Long lines scroll sideways, so each row on screen is one real line of the text.
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    liMemo->setBuddy(Memo);
    BOk = new QPushButton(this);
    BOk->setObjectName(QStringLiteral("BOk"));
    // Enter starts a new line in the memo; only the button validates.
    BOk->setAutoDefault(false);
    BCancel = new QPushButton(this);
    BCancel->setObjectName(QStringLiteral("BCancel"));
    // QDialog can promote an auto-default button to default, so the property is cleared on both
    // buttons.
    BCancel->setAutoDefault(false);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BOk);
    buttons->addWidget(BCancel);
    layout->addWidget(liMemo);
    layout->addWidget(Memo, 1);
    layout->addLayout(buttons);
    resize(420, 300);
    connect(BOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(BCancel, &QPushButton::clicked, this, &QDialog::reject);
    retranslate();
    l10n::registerRetranslate(this, [this] { retranslate(); });
}

void TFAskMemo::retranslate()
{
    BOk->setText(FormText(QStringLiteral("TFAskMemo"), QStringLiteral("BOk"), QStringLiteral("Caption"), QStringLiteral("Ok")));
    BCancel->setText(
        FormText(QStringLiteral("TFAskMemo"), QStringLiteral("BCancel"), QStringLiteral("Caption"), QStringLiteral("Annuler")));
}

// Unlike the one-line prompt, the text is not selected, so the first key typed does not wipe it.
void TFAskMemo::setup(const QString &caption, const QString &prompt, const QString &defaultText)
{
    setWindowTitle(caption);
    liMemo->setText(prompt);
    Memo->setPlainText(defaultText);
}

std::optional<QString> TFAskMemo::answer() const
{
    if (result() != QDialog::Accepted)
        return std::nullopt;
    return Memo->toPlainText();
}

std::optional<QString> AskMemo(const QString &ACaption, const QString &APrompt, const QString &ADefaultText)
{
    if (ui::Dialogs::isScripted())
        return ui::Dialogs::prompt(ACaption, APrompt, ADefaultText);
    TFAskMemo dlg;
    dlg.setup(ACaption, APrompt, ADefaultText);
    // Centres on the size set in the constructor; adjustSize() is not called here, as it would
    // replace the 420 by 300 area.
    if (QScreen *screen = QGuiApplication::primaryScreen())
        dlg.move(screen->availableGeometry().center() - QPoint(dlg.width() / 2, dlg.height() / 2));
    dlg.exec();
    return dlg.answer();
}

// "a\r\nb\rc\n" becomes "a\nb\nc" and gives three lines.
QStringList MemoLines(const QString &text)
{
    // Splitting an empty text would return one empty line instead of none.
    if (text.isEmpty())
        return {};
    QString t = text;
    // Pairs go first; replacing lone CRs before them would turn one CR LF into two breaks.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // Drops a single final break only: "a\n\n" still gives "a" and an empty line, and "\n" gives
    // one empty line.
    if (t.endsWith(QLatin1Char('\n')))
        t.chop(1);
    return t.split(QLatin1Char('\n'));
}

} // namespace kest
