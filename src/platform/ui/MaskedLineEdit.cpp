/*
 * Wraps a text box and a checkable button in one widget whose text stays masked until the button
 * is checked. The button's checked state is the single record of whether the text shows in clear:
 * echo mode and caption follow it through toggled, whether a click or setRevealed() changed it.
 * The inner box holds the text, and its edit signals are passed on as the widget's own.
 */
#include "platform/ui/MaskedLineEdit.h"

#include "l10n/LanguageManager.h"

#include <QHBoxLayout>
#include <QToolButton>

namespace kest::ui {

namespace {
QString revealHint()
{
    return LangText(QStringLiteral("@MaskedLineEdit.hint_Reveal"), QStringLiteral("Afficher / masquer"));
}
QString revealCaption(bool revealed)
{
    return revealed ? LangText(QStringLiteral("@MaskedLineEdit.Caption_Hide"), QStringLiteral("Masquer"))
                    : LangText(QStringLiteral("@MaskedLineEdit.Caption_Reveal"), QStringLiteral("Afficher"));
}
} // namespace

MaskedLineEdit::MaskedLineEdit(QWidget *parent)
    : QWidget(parent)
    , m_edit(new QLineEdit(this))
    , m_reveal(new QToolButton(this))
{
    m_edit->setObjectName(QStringLiteral("edit"));
    m_edit->setEchoMode(QLineEdit::Password);
    m_reveal->setObjectName(QStringLiteral("reveal"));
    m_reveal->setCheckable(true);
    m_reveal->setText(revealCaption(false));
    m_reveal->setToolTip(revealHint());
    // A click on the button leaves the focus in the text box, so revealing the text does not fire
    // editingFinished.
    m_reveal->setFocusPolicy(Qt::NoFocus);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(m_edit, 1);
    layout->addWidget(m_reveal);
    setFocusProxy(m_edit);
    connect(m_reveal, &QToolButton::toggled, this, [this](bool on) {
        m_edit->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password);
        m_reveal->setText(revealCaption(on));
    });
    // Both texts are looked up again; the caption depends on the checked state, so a revealed box
    // keeps the caption for hiding.
    connect(&l10n::LanguageManager::instance(), &l10n::LanguageManager::languageChanged, this, [this] {
        m_reveal->setText(revealCaption(m_reveal->isChecked()));
        m_reveal->setToolTip(revealHint());
    });
    connect(m_edit, &QLineEdit::textEdited, this, &MaskedLineEdit::textEdited);
    connect(m_edit, &QLineEdit::editingFinished, this, &MaskedLineEdit::editingFinished);
}

QString MaskedLineEdit::text() const
{
    return m_edit->text();
}

void MaskedLineEdit::setText(const QString &text)
{
    m_edit->setText(text);
}

void MaskedLineEdit::setMaxLength(int length)
{
    m_edit->setMaxLength(length);
}

void MaskedLineEdit::setReadOnly(bool readOnly)
{
    m_edit->setReadOnly(readOnly);
}

bool MaskedLineEdit::isRevealed() const
{
    return m_reveal->isChecked();
}

void MaskedLineEdit::setRevealed(bool revealed)
{
    m_reveal->setChecked(revealed);
}

} // namespace kest::ui
