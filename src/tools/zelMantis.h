#pragma once

// The bug report window "Créer un ticket Mantis": a subject, a description, a
// severity, a priority, an optional attached file and a private flag, filed as one
// issue in the maker's issue tracker through its REST interface. The user's API
// token goes only into the request's Authorization header, to an HTTPS address.

#include <QByteArray>
#include <QDialog>
#include <QString>

#include <functional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace kest::net {
struct HttpsRequest;
}

namespace kest::tools {

/// The bytes in Base64 with a CR LF after every 76 characters (none after the last line).
QByteArray FileToBase64(const QByteArray &bytes);

class TFMantis : public QDialog
{
    Q_OBJECT
public:
    /// AUrl: the tracker's issues endpoint; AToken: the user's API token; AProject:
    /// the tracker project, appended to the caption.
    TFMantis(QWidget *AOwner, const QString &AUrl, const QString &AToken, const QString &AProject);
    ~TFMantis() override;

    QLineEdit *ESujet = nullptr;
    QPlainTextEdit *EDescriptif = nullptr;
    QComboBox *cbSeverity = nullptr;
    QComboBox *cbPriority = nullptr;
    QLineEdit *EPieceJointe1 = nullptr;
    QToolButton *EPieceJointe1Button = nullptr;
    QCheckBox *ckPrivate = nullptr;
    QPushButton *BCreate = nullptr;

    QString Url;
    QString Project;
    /// The silence after which the post gives up, in milliseconds.
    int TimeoutMs;

    /// Chooses the file to attach ("Ajouter une pièce jointe").
    void EPieceJointe1PropertiesButtonClick();
    /// Adds the header that carries the token.
    void addheader(kest::net::HttpsRequest &request) const;
    /// The issue document of the window's inputs, members in the tracker's order.
    QByteArray IssueDocument() const;
    /// Files the issue; true when the tracker took it (the window is then accepted).
    /// A failure is shown and the window stays open with its inputs.
    bool BCreateClick();
    void retranslate();

private:
    QString Token;
};

/// How the main window shows the bug report window: modally by default; tests
/// replace it (an empty function puts the default back).
void SetMantisDialogRunner(std::function<void(TFMantis &)> runner);
void RunMantisDialog(TFMantis &dialog);

} // namespace kest::tools
