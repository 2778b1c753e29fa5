#pragma once

// The backup window: a copy of the whole database in one file, either a pg_dump
// archive (when the program folder holds pg_dump) or a zip archive of a plain SQL
// script. Opened by the main window's "Sauvegarde" command, or run unattended at the
// main window's first show when the program was started with backup=.

#include <QDateTime>
#include <QString>
#include <QWidget>

class QCloseEvent;
class QLabel;
class QProgressBar;
class QPushButton;

namespace kest::tools {

/// Where composed backups go: the per-user value BackupFolder, else the setting
/// UserSettingsPrefix + ".BackupFolder" (the folders page), each with a trailing
/// separator, else the folder "Sauvegardes" of the user's data folder (made when
/// missing); WorkingFolder only when that folder cannot be made.
QString BackupFolder();

/// The composed backup name without extension: folder, prefix part, "_", database,
/// "_" and the stamp "yyyyMMddHHmmss". The prefix part is prefix + "_", or
/// fallbackPrefix unchanged when prefix is empty.
QString ComposeBackupName(const QString &folder, const QString &prefix, const QString &fallbackPrefix,
                          const QString &database, const QDateTime &when);

class TFBackup : public QWidget
{
    Q_OBJECT
public:
    explicit TFBackup(QWidget *owner = nullptr);
    ~TFBackup() override;

    QProgressBar *pb = nullptr;
    QPushButton *BGo = nullptr;
    /// The status line above the bar.
    QLabel *liProgress = nullptr;

    /// Backs the database up into Filename (composed in the backup folder when empty),
    /// ".backup" or ".zip" appended; the window closes at the end, whatever happened.
    void DoBackup(const QString &Filename);
    void BGoClick();
    void PgDump1BackupProgress(const QString &ObjectName, int ObjectNum, int ObjectCount, int Percent);
    void retranslate();

    /// The backup file the last run wrote, with its folder; empty when it failed.
    const QString &writtenFile() const { return m_written; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void FormClose(QCloseEvent *event);
    void setStatus(const QString &text);
    void componentBackup(const QString &fileName, const QString &workFolder);
    void toolBackup(const QString &fileName, const QString &workFolder, const QString &logName);
    void closeWindow();

    QString m_written;
};

/// The unattended run of the first show: a normal window that backs up into fileName
/// and is freed afterwards.
void RunUnattendedBackup(const QString &fileName);

} // namespace kest::tools
