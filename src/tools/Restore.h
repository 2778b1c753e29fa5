#pragma once

// The restore window: replaces the content of the connected database with a backup
// of the backup window, a pg_dump archive (".backup", through pg_restore of the
// program folder) or a zip archive whose "backup.sql" is run as a script.

#include <QString>
#include <QWidget>

#include <functional>

class QCloseEvent;
class QIODevice;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace kest::db {
class PgConnection;
struct ScriptFailure;
struct ScriptSummary;
}

namespace kest::tools {

/// Runs a plain SQL script read from input on connection, as the restore runs backup.sql:
/// statement by statement as it is read, each line of the form "ALTER … OWNER TO …"
/// between statements dropped (in any letter case), a failing statement reported to
/// onError (which may throw to stop the run). totalBytes (0: unknown) gives the progress.
/// The caller decides about the transaction.
kest::db::ScriptSummary RunRestoreScript(kest::db::PgConnection &connection, QIODevice &input, qint64 totalBytes,
                                         const std::function<void(const kest::db::ScriptFailure &)> &onError,
                                         const std::function<void(int percent)> &onProgress);

class TFRestore : public QWidget
{
    Q_OBJECT
public:
    explicit TFRestore(QWidget *owner = nullptr);
    ~TFRestore() override;

    QLineEdit *EBackupFile = nullptr;
    QPlainTextEdit *m = nullptr;
    QProgressBar *pb = nullptr;
    QPushButton *BRestore = nullptr;
    QLabel *LStatus = nullptr;

    /// Restores FileName into the connected database; asks first unless Confirmed.
    void RestoreBackupFile(const QString &FileName, bool Confirmed);
    void BRestoreClick();
    void EBackupFilePropertiesButtonClick(int AButtonIndex);
    void PgDump1RestoreProgress(int Percent);
    void PgDump1Error(const QString &message);
    void retranslate();

    /// True when the last run reported its success.
    bool lastRunSucceeded() const { return m_succeeded; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void FormClose(QCloseEvent *event);
    void setStatus(const QString &text);
    bool restoreArchive(const QString &fileName);
    bool restoreWithTool(const QString &fileName);
    /// After the check: ends what holds the database (false when the user keeps it) and tells
    /// whether the target is empty, where a run goes on after a failing statement.
    bool readyToRun(bool &wentOn);
    bool endHolders();
    bool targetIsEmpty();
    [[noreturn]] void reportFailures(const QStringList &failures, bool wentOn);
    void ensureWorkTables();

    QLabel *m_fileLabel = nullptr;
    QLabel *m_stateLabel = nullptr;
    bool m_succeeded = false;
};

} // namespace kest::tools
