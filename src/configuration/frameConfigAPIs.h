#pragma once

// The web-services page of the configuration window: the society's agreement
// service credentials (columns of the configuration row) and the user's account
// on the publisher-services web API (per-user settings, the password kept
// enciphered). The web-API values are read when the page is created and written
// whenever the window closes.

#include <QWidget>

class QLabel;
class QLineEdit;

namespace kest::ui {
class MaskedLineEdit;
}

namespace kest::configuration {

class TfrmConfigAPIs : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmConfigAPIs(QWidget *parent = nullptr);

    QLineEdit *cxDBTextEdit1 = nullptr;              ///< apicontratssacem_login
    kest::ui::MaskedLineEdit *cxDBTextEdit2 = nullptr; ///< apicontratssacem_password
    QLineEdit *EUrlZumvelo = nullptr;                ///< shown, never written
    QLineEdit *EPortNumber = nullptr;                ///< shown, never written
    QLineEdit *EEmail = nullptr;
    kest::ui::MaskedLineEdit *EPassword = nullptr;

    /// Fills the web-API boxes from the user's settings. A stored password that
    /// cannot be deciphered shows empty, without a message.
    void Loaded();
    /// Writes the e-mail and the enciphered password, empty or not. An unreadable
    /// stored password that the user has not retyped is left as stored.
    /// Database errors reach the caller.
    void Post();
    void Cancel() {}
    /// Writes the values; never refuses.
    void OnCloseQuery(bool &CanClose);

    /// True when the stored password could not be deciphered and has not been retyped.
    bool keepsUnreadablePassword() const { return m_passwordUnreadable && !m_passwordTyped; }

    void retranslate();

private:
    bool m_passwordUnreadable = false;
    bool m_passwordTyped = false;
    QLabel *m_labels[6] = {};
    QLabel *m_groupSacem = nullptr;
    QLabel *m_lineSacem = nullptr;
    QLabel *m_groupZumvelo = nullptr;
    QLabel *m_lineZumvelo = nullptr;
};

} // namespace kest::configuration
