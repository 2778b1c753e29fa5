/*
 * Edits two sets of credentials that are stored in different ways. The agreement service's login
 * and password boxes are linked to columns of the shared fCfg dataset, so their edits live in that
 * row and Post here leaves them alone. The web-API boxes have no dataset behind them: Loaded
 * copies the settings into them, and Post writes back the e-mail and the password. The constructor
 * builds the widgets first, then calls retranslate for the texts and Loaded for the values. Two
 * flags, reset by Loaded, decide whether Post may overwrite the stored password.
 */
#include "configuration/frameConfigAPIs.h"

#include "configuration/ConfigBindings.h"
#include "core/DataModule.h"
#include "core/StoredPasswordCipher.h"
#include "core/Utils.h"
#include "core/Wtool32.h"
#include "l10n/LanguageManager.h"
#include "platform/ui/MaskedLineEdit.h"
#include "statements/Zumvelo.h"
#include "statements/Zumvelo_DiDedi.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace kest::configuration {

using kest::statements::ZumveloSettingToken;

namespace {
const QString kFrame = QStringLiteral("frmConfigAPIs");

// The French text is decoded as UTF-8 because it holds accents; the component and property names
// are plain ASCII, so Latin-1 is enough for them.
QString atext(const char *component, const char *property, const char *french)
{
    return FormText(kFrame, QLatin1String(component), QLatin1String(property), QString::fromUtf8(french));
}
} // namespace

TfrmConfigAPIs::TfrmConfigAPIs(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(kFrame);
    cxDBTextEdit1 = new QLineEdit(this);
    cxDBTextEdit1->setObjectName(QStringLiteral("cxDBTextEdit1"));
    cxDBTextEdit1->setMaxLength(100);
    cxDBTextEdit2 = new kest::ui::MaskedLineEdit(this);
    cxDBTextEdit2->setObjectName(QStringLiteral("cxDBTextEdit2"));
    cxDBTextEdit2->setMaxLength(100);
    EUrlZumvelo = new QLineEdit(this);
    EUrlZumvelo->setObjectName(QStringLiteral("EUrlZumvelo"));
    EUrlZumvelo->setReadOnly(true);
    EPortNumber = new QLineEdit(this);
    EPortNumber->setObjectName(QStringLiteral("EPortNumber"));
    EPortNumber->setReadOnly(true);
    EEmail = new QLineEdit(this);
    EEmail->setObjectName(QStringLiteral("EEmail"));
    EPassword = new kest::ui::MaskedLineEdit(this);
    EPassword->setObjectName(QStringLiteral("EPassword"));
    // QLineEdit's textEdited signal reports the user's typing and not setText, so filling the box
    // in Loaded does not count as retyping the password.
    connect(EPassword, &kest::ui::MaskedLineEdit::textEdited, this, [this] { m_passwordTyped = true; });
    if (kest::core::DM) {
        FieldLink::text(cxDBTextEdit1, kest::core::DM->fCfg, QStringLiteral("apicontratssacem_login"));
        FieldLink::masked(cxDBTextEdit2, kest::core::DM->fCfg, QStringLiteral("apicontratssacem_password"));
    }

    // The loop variable is a reference to the pointer, so the array itself is filled. Labels 0 and
    // 1 belong to the agreement service and 2 to 5 to the web API; the form rows below and
    // retranslate must use the same indexes.
    for (QLabel *&l : m_labels)
        l = new QLabel(this);
    auto *sacem = new QGroupBox(this);
    sacem->setObjectName(QStringLiteral("lgAPIContratsSACEM"));
    m_groupSacem = new QLabel(sacem);
    m_lineSacem = new QLabel(sacem);
    auto *sacemForm = new QFormLayout(sacem);
    sacemForm->addRow(m_lineSacem);
    sacemForm->addRow(m_labels[0], cxDBTextEdit1);
    sacemForm->addRow(m_labels[1], cxDBTextEdit2);
    auto *zumvelo = new QGroupBox(this);
    zumvelo->setObjectName(QStringLiteral("lgAPIZumvelo"));
    m_groupZumvelo = new QLabel(zumvelo);
    m_lineZumvelo = new QLabel(zumvelo);
    auto *zuForm = new QFormLayout(zumvelo);
    zuForm->addRow(m_lineZumvelo);
    zuForm->addRow(m_labels[2], EUrlZumvelo);
    zuForm->addRow(m_labels[3], EPortNumber);
    zuForm->addRow(m_labels[4], EEmail);
    zuForm->addRow(m_labels[5], EPassword);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(sacem);
    layout->addWidget(zumvelo);
    layout->addStretch(1);
    // The group boxes carry their own titles; the labels above stay for the texts.
    m_groupSacem->hide();
    m_groupZumvelo->hide();
    retranslate();
    Loaded();
}

// The group boxes are not kept in members but found by object name, so the names set in the
// constructor must match those used here.
void TfrmConfigAPIs::retranslate()
{
    if (auto *g = findChild<QGroupBox *>(QStringLiteral("lgAPIContratsSACEM")))
        g->setTitle(atext("lgAPIContratsSACEM", "Caption", "API contrats SACEM"));
    if (auto *g = findChild<QGroupBox *>(QStringLiteral("lgAPIZumvelo")))
        g->setTitle(atext("lgAPIZumvelo", "Caption", "API Zumvelo"));
    m_lineSacem->setText(atext("liSacemInfo", "Caption", "Indiquez ici les identifiants fournis par la SACEM"));
    m_lineZumvelo->setText(
        atext("liZumveloInfo", "Caption", "Indiquez ici vos identifiants sur la plateforme Zumvelo"));
    m_labels[0]->setText(atext("licxDBTextEdit1", "Caption", "Nom d'utilisateur"));
    m_labels[1]->setText(atext("licxDBTextEdit2", "Caption", "Mot de passe"));
    m_labels[2]->setText(atext("liEUrlZumvelo", "Caption", "URL de l'API Zumvelo"));
    m_labels[3]->setText(atext("liEPortNumber", "Caption", "Numéro de port"));
    m_labels[4]->setText(atext("liEEmail", "Caption", "Adresse email"));
    m_labels[5]->setText(atext("liEPassword", "Caption", "Mot de passe"));
}

void TfrmConfigAPIs::Loaded()
{
    const QString url = kest::core::GetSetting(ZumveloSettingToken(QStringLiteral(".url")));
    // A missing or blank URL is replaced by the built-in one for display only.
    EUrlZumvelo->setText(url.trimmed().isEmpty() ? kest::statements::ZuV0Url : url);
    int port = kest::StrToIntOrZero(kest::core::GetSetting(ZumveloSettingToken(QStringLiteral(".port"))));
    // Zero stands for "no usable port": a setting of "8080" shows 8080, while "0" shows 443.
    if (port == 0)
        port = 443;
    EPortNumber->setText(QString::number(port));
    EEmail->setText(kest::core::GetSetting(ZumveloSettingToken(QStringLiteral(".email"))));

    m_passwordUnreadable = false;
    m_passwordTyped = false;
    const QString stored = kest::core::GetSetting(ZumveloSettingToken(QStringLiteral(".password")));
    QString clear;
    // With nothing stored, deciphering is skipped and the unreadable flag stays false, so the next
    // Post stores the enciphered form of whatever the box holds, even if it is empty.
    if (!stored.isEmpty()) {
        try {
            clear = kest::DecryptStoredPassword(stored);
        } catch (const std::exception &) {
            // Shown empty without a message; the stored text is kept until retyped.
            m_passwordUnreadable = true;
        }
    }
    EPassword->setText(clear);
}

void TfrmConfigAPIs::Post()
{
    // The e-mail is written before the password check, so it is saved even when the password is
    // left as stored. After a failed deciphering an untouched box ends the method below, while a
    // single typed character makes the new text replace the old one.
    kest::core::SetSetting(ZumveloSettingToken(QStringLiteral(".email")), EEmail->text());
    if (keepsUnreadablePassword())
        return;
    kest::core::SetSetting(ZumveloSettingToken(QStringLiteral(".password")),
                           kest::EncryptStoredPassword(EPassword->text()));
}

void TfrmConfigAPIs::OnCloseQuery(bool &)
{
    Post();
}

} // namespace kest::configuration
