#include "tools/Backup.h"

#include "core/DataModule.h"
#include "core/Utils.h"
#include "core/Utils_Registry.h"
#include "core/Wtool32.h"
#include "core/zelPgConnect.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "platform/db/DbError.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgLoader.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/AlertWindow.h"
#include "platform/ui/Dialogs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMdiSubWindow>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <libpq-fe.h>
#include <zip.h>

#include <memory>

#include <sys/stat.h>
#include <stdexcept>

namespace kest::tools {

using namespace kest::core;
using kest::ui::Dialogs;

namespace {

QString txt(const char *name, const char *french)
{
    return LangText(QStringLiteral("@Backup.") + QLatin1String(name), QString::fromUtf8(french));
}

QString txtRunning() { return txt("Msg_BackupRunning", "Sauvegarde en cours..."); }
QString txtCompressing() { return txt("Msg_Compressing", "Compression..."); }
QString txtDone() { return txt("Msg_BackupDone", "Sauvegarde effectuée"); }
QString txtFailed()
{
    return txt("Err_BackupFailed", "Il semble qu'une erreur se soit produite pendant la sauvegarde : résultat = %d");
}
QString txtLogFile() { return txt("Msg_LogFile", "Le fichier "); }
QString txtDiagnostic() { return txt("Msg_ContainsDiagnostic", " contient un diagnostic"); }
QString txtErrorStarting() { return txt("Err_Starting", "Error starting "); }
QString txtCannotWrite() { return txt("Err_CannotWriteFile", "Impossible d'écrire le fichier %s : %s"); }

QString ft(const QString &component, const QString &property, const QString &french)
{
    return FormText(QStringLiteral("TFBackup"), component, property, french);
}

class BackupError : public std::runtime_error
{
public:
    explicit BackupError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// The number of tables whose contents pg_dump writes, for its progress.
int tableCount(kest::db::PgConnection &connection)
{
    const kest::db::PgResultPtr result = connection.exec(QStringLiteral(
        "SELECT count(*) FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
        "WHERE c.relkind = 'r' AND n.nspname NOT IN ('pg_catalog', 'information_schema') "
        "AND n.nspname NOT LIKE 'pg\\_toast%'"));
    return QByteArray(PQgetvalue(result.get(), 0, 0)).toInt();
}

// The table named by a verbose line of pg_dump ("dumping contents of table "public.works"").
QString dumpedTable(const QString &line)
{
    if (!line.contains(QLatin1String("dumping contents of table")))
        return {};
    const qsizetype open = line.indexOf(u'"');
    const qsizetype close = line.lastIndexOf(u'"');
    return open >= 0 && close > open ? line.mid(open + 1, close - open - 1) : QString();
}

// Packs script into a new zip archive as its one entry "backup.sql", deflated at the
// highest level. libzip writes a temporary file and renames it only when all went well.
void zipScript(const QString &archivePath, const QString &script)
{
    int code = 0;
    zip_t *archive = zip_open(QFile::encodeName(archivePath).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const QString reason = QString::fromLocal8Bit(zip_error_strerror(&error));
        zip_error_fini(&error);
        throw BackupError(Fmt(txtCannotWrite(), archivePath, reason));
    }
    auto fail = [&] {
        const QString reason = QString::fromLocal8Bit(zip_strerror(archive));
        zip_discard(archive);
        throw BackupError(Fmt(txtCannotWrite(), archivePath, reason));
    };
    zip_source_t *source = zip_source_file(archive, QFile::encodeName(script).constData(), 0, -1);
    if (!source)
        fail();
    const zip_int64_t index = zip_file_add(archive, "backup.sql", source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        fail();
    }
    if (zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 9) != 0)
        fail();
    if (zip_close(archive) != 0)
        fail();
}

// Read and written by its owner alone, whatever the umask was when it was created.
void ownerOnly(const QString &path)
{
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}

// The alert window of the data module (a notice that needs no answer).
void showAlert(const QString &caption, const QString &text)
{
    if (DM && DM->Alert)
        DM->Alert->show(caption, text);
    else
        kest::ui::Alert().show(caption, text);
}

} // namespace

// ---------------------------------------------------------------- names and folders

QString BackupFolder()
{
    QString folder = ReadUserConfigString(QStringLiteral("BackupFolder"));
    if (folder.isEmpty())
        folder = GetSetting(UserSettingsPrefix + QStringLiteral(".BackupFolder"));
    if (!folder.isEmpty())
        return IncludeTrailingBackslashEx(folder);
    // Without a chosen folder a backup goes to a folder of the user's data, never to
    // the folder the program happened to be started from.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    const QString fallback = IncludeTrailingBackslashEx(data) + QStringLiteral("Sauvegardes");
    if (data.isEmpty() || !QDir().mkpath(fallback))
        return WorkingFolder;
    return IncludeTrailingBackslashEx(fallback);
}

QString ComposeBackupName(const QString &folder, const QString &prefix, const QString &fallbackPrefix,
                          const QString &database, const QDateTime &when)
{
    // The prefix is a setting anyone with the configuration may write: it names a file, never
    // a folder ("../x" stays in the backup folder as ".._x").
    const QString prefixPart = prefix.isEmpty() ? fallbackPrefix : CleanFileName(prefix) + u'_';
    return folder + prefixPart + u'_' + database + u'_' + when.toString(QStringLiteral("yyyyMMddHHmmss"));
}

// ---------------------------------------------------------------- window

TFBackup::TFBackup(QWidget *owner)
    : QWidget(owner)
{
    setObjectName(QStringLiteral("FBackup"));
    auto *layout = new QVBoxLayout(this);
    liProgress = new QLabel(this);
    liProgress->setObjectName(QStringLiteral("liProgress"));
    pb = new QProgressBar(this);
    pb->setObjectName(QStringLiteral("pb"));
    pb->setRange(0, 100);
    pb->setValue(0);
    BGo = new QPushButton(this);
    BGo->setObjectName(QStringLiteral("BGo"));
    BGo->setDefault(true);
    BGo->setAutoDefault(true);
    layout->addWidget(liProgress);
    layout->addWidget(pb);
    layout->addWidget(BGo);
    layout->addStretch();
    if (DM)
        DM->dxLayoutSkinLookAndFeel1.apply(this);
    connect(BGo, &QPushButton::clicked, this, &TFBackup::BGoClick);
    retranslate();
    l10n::registerRetranslate(this, [this] { retranslate(); });
    resize(420, 140);
}

TFBackup::~TFBackup() = default;

void TFBackup::retranslate()
{
    setWindowTitle(ft(QStringLiteral("FBackup"), QStringLiteral("Caption"), QStringLiteral("Sauvegarde")));
    BGo->setText(ft(QStringLiteral("BGo"), QStringLiteral("Caption"), QStringLiteral("Démarrer la sauvegarde")));
}

void TFBackup::closeEvent(QCloseEvent *event)
{
    FormClose(event);
    QWidget::closeEvent(event);
}

void TFBackup::FormClose(QCloseEvent *)
{
    setAttribute(Qt::WA_DeleteOnClose);
}

void TFBackup::BGoClick()
{
    DoBackup(QString());
}

void TFBackup::PgDump1BackupProgress(const QString &ObjectName, int, int, int Percent)
{
    liProgress->setText(ObjectName);
    pb->setValue(Percent);
    QApplication::processEvents();
}

void TFBackup::setStatus(const QString &text)
{
    liProgress->setText(text);
    QApplication::processEvents();
}

void TFBackup::DoBackup(const QString &Filename)
{
    m_written.clear();
    BGo->setEnabled(false);
    // A backup holds every secret of the database (the web-service passwords among them): each
    // file of the run, the tools' and the zip writer's included, is made readable by its owner
    // alone from the moment it is created.
    const mode_t previousUmask = ::umask(0077);
    try {
        QString fileName = Filename;
        // A given name has no backup folder: its work files go to the program folder.
        QString backupFolder;
        if (fileName.isEmpty()) {
            if (DM->fCfg->isActive())
                DM->fCfg->refresh();
            else
                DM->fCfg->open();
            backupFolder = BackupFolder();
            fileName = ComposeBackupName(backupFolder, DM->fCfg->field(QStringLiteral("prefixbackup")).asString(),
                                         DefaultBackupPrefix, DbName, QDateTime::currentDateTime());
        }
        const QString workFolder = backupFolder.isEmpty() ? ProgramFolder : backupFolder;
        setStatus(txtRunning());
        if (!QFileInfo::exists(ProgramFolder + QStringLiteral("pg_dump")))
            componentBackup(fileName + QStringLiteral(".zip"), workFolder);
        else
            toolBackup(fileName + QStringLiteral(".backup"), workFolder,
                       backupFolder + QStringLiteral("backup.log"));
    } catch (const std::exception &e) {
        Dialogs::error(ErrorText(e), this);
    }
    ::umask(previousUmask);
    closeWindow();
}

void TFBackup::componentBackup(const QString &fileName, const QString &workFolder)
{
    // The zip writer resolves a relative name against the folder the program runs in.
    const QString archive = QDir(WorkingFolder).absoluteFilePath(fileName);
    const QString script = workFolder + QStringLiteral("backup.sql");

    // A plain script that drops what it recreates, so that it also replaces a
    // populated database; pg_dump writes each ownership statement on a line of its own.
    kest::db::PgDump dump(DM->PgConnection1->settings());
    const int tables = tableCount(*DM->PgConnection1);
    dump.setTableCount(tables);
    QString current;
    int done = 0;
    dump.onMessage = [&](const QString &line) {
        const QString table = dumpedTable(line);
        if (!table.isEmpty()) {
            current = table;
            ++done;
        }
    };
    dump.onProgress = [&](int percent) { PgDump1BackupProgress(current, done, tables, percent); };
    // The plain script is the database in clear: it goes once it is in the archive, or when the
    // run fails.
    const std::unique_ptr<const QString, void (*)(const QString *)> removeScript(
        &script, [](const QString *path) { QFile::remove(*path); });
    dump.dump(script, kest::db::PgDump::Format::Plain, {QStringLiteral("--clean"), QStringLiteral("--if-exists")});

    setStatus(txtCompressing());
    zipScript(archive, script);
    ownerOnly(archive);

    setStatus(txtDone());
    m_written = archive;
    showAlert(txtDone(), archive);
}

void TFBackup::toolBackup(const QString &fileName, const QString &workFolder, const QString &logName)
{
    // pg_dump runs in the program folder: a relative name lands there.
    const QString target = QDir(ProgramFolder).absoluteFilePath(fileName);
    const QString logPath = workFolder + QStringLiteral("backup.log");
    QFile log(logPath);
    if (!log.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        throw BackupError(Fmt(txtCannotWrite(), logPath, log.errorString()));

    // Every value of the session (server, port, database, login, password, TLS files)
    // reaches the tool through its environment, never through its command line.
    kest::db::PgDump dump(DM->PgConnection1->settings());
    dump.setToolFolder(ProgramFolder);
    dump.onMessage = [&log](const QString &line) {
        log.write(line.toUtf8());
        log.write("\n");
        log.flush();
    };
    int result = 0;
    try {
        // The statement work tables keep their definitions and lose their rows: the
        // server refills them, and a restored database needs them to compute.
        dump.dump(target, kest::db::PgDump::Format::Custom,
                  {QStringLiteral("-Z9"), QStringLiteral("--exclude-table-data=zdroits"),
                   QStringLiteral("--exclude-table-data=zquoteparts")});
    } catch (const kest::db::DbError &e) {
        if (e.code() != kest::db::DbErrorCode::ProcessFailed || (dump.lastExitCode() == 0 && !dump.lastStartFailed()))
            throw;
        if (dump.lastStartFailed()) {
            log.write(e.what());
            log.write("\n");
            Dialogs::error(txtErrorStarting() + dump.toolPath(QStringLiteral("pg_dump")), this);
        }
        result = dump.lastExitCode();
    }
    log.close();
    if (result != 0) {
        Dialogs::error(Fmt(txtFailed(), result) + u'\n' + txtLogFile() + u'"'
                           + logName + u'"' + txtDiagnostic(),
                       this);
        return;
    }
    ownerOnly(target);
    setStatus(txtDone());
    m_written = target;
    showAlert(txtDone(), target);
}

void TFBackup::closeWindow()
{
    BGo->setEnabled(true);
    // Inside the document area the frame closes with it.
    if (auto *frame = qobject_cast<QMdiSubWindow *>(parentWidget()))
        frame->close();
    else
        close();
}

void RunUnattendedBackup(const QString &fileName)
{
    // A normal window, owned by the application, freed once the run is over.
    QPointer<TFBackup> window = new TFBackup(nullptr);
    window->show();
    window->DoBackup(fileName);
    delete window.data();
}

} // namespace kest::tools
