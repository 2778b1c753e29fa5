#pragma once

// The about window and the update check: the program's version and build
// date, the latest version the update server knows, the database in use, and
// the download of a newer installer.

#include <QDialog>
#include <QString>
#include <QUrl>

#include <functional>

class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace kest::app {

/// The address of the update server's "latest" resource for this installation,
/// every value percent-encoded.
QUrl latestVersionUrl();

/// Asks the update server for the latest version: the answer's first line,
/// trimmed (latest version, TAB, installer file name …); empty when unknown.
/// A failed request is shown as a notice and gives the empty text.
QString CheckLatestVersion();

/// The installer's name from the server's answer reduced to a plain file name
/// (no folder part, whichever separator it uses); empty when nothing usable
/// is left ("", ".", "..").
QString plainInstallerFileName(const QString &answerField);

/// The modal about window.
class TFAbout : public QDialog
{
    Q_OBJECT
public:
    explicit TFAbout(QWidget *owner = nullptr);
    ~TFAbout() override;

    QLabel *LCurrentVersion = nullptr;
    QLabel *LReleaseDate = nullptr;
    QLabel *LLatest = nullptr;
    QLabel *LPgVersion = nullptr;
    QLabel *LPgServer = nullptr;
    QLabel *LPgDb = nullptr;
    QPushButton *BUpgrade = nullptr;
    QPlainTextEdit *MInfo = nullptr;

    /// Fills the window (one request to the update server).
    void FormCreate();
    /// Looks for the newer version, downloads it into the temporary folder and,
    /// when the user agrees, opens it and ends the program.
    void BUpgradeClick();
    void retranslate();

    /// The file the last click downloaded (empty when none).
    QString downloadedFile() const { return m_downloaded; }

    /// Opens a downloaded installer with the desktop; true when it started.
    /// Tests replace it so that nothing is launched.
    static std::function<bool(const QString &path)> &fileOpener();

private:
    void addInfo(const QString &line);

    QLabel *m_title = nullptr;
    QLabel *m_versionLabel = nullptr;
    QLabel *m_dateLabel = nullptr;
    QLabel *m_latestLabel = nullptr;
    QString m_latestVersion; ///< as the update server gave it; empty when unknown
    QLabel *m_serverLabel = nullptr;
    QLabel *m_addressLabel = nullptr;
    QLabel *m_databaseLabel = nullptr;
    QGroupBox *m_pgBox = nullptr;
    QPushButton *m_close = nullptr;
    QString m_downloaded;
};

} // namespace kest::app
