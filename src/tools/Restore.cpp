#include "tools/Restore.h"

#include "core/DataModule.h"
#include "core/Wtool32.h"
#include "core/zelPgConnect.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "platform/db/DbError.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgLoader.h"
#include "platform/db/PgScript.h"
#include "platform/ui/AlertWindow.h"
#include "platform/ui/Dialogs.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QVBoxLayout>

#include <libpq-fe.h>
#include <zip.h>

#include <memory>
#include <stdexcept>

namespace kest::tools {

using namespace kest::core;
using kest::ui::Dialogs;

namespace {

QString txt(const char *name, const char *french)
{
    return LangText(QStringLiteral("@Restore.") + QLatin1String(name), QString::fromUtf8(french));
}

QString Ask_SureYouWantToRestoreDB()
{
    return txt("Ask_SureYouWantToRestoreDB",
               "ATTENTION\nVous vous apprêtez à vider votre base actuelle pour la remplacer par le contenu "
               "de la sauvegarde.\nCet action est irréversible !");
}
QString Err_BadBackupFormat()
{
    return txt("Err_BadBackupFormat",
               "La sauvegarde ne peut pas être restaurée avec les outils disponibles (pg_restore absent)");
}
QString Msg_AlertTitle() { return txt("Msg_AlertTitle", "Restauration"); }
QString Msg_ExtractingData() { return txt("Msg_ExtractingData", "Extraction de la sauvegarde..."); }
QString Msg_RestoringBackup() { return txt("Msg_RestoringBackup", "Restauration des données"); }
QString Msg_RestoringDone() { return txt("Msg_RestoringDone", "Restauration effectuée"); }
QString Err_NoScriptInArchive()
{
    return txt("Err_NoScriptInArchive", "La sauvegarde ne contient pas de fichier backup.sql");
}
QString Err_ArchiveUnreadable() { return txt("Err_ArchiveUnreadable", "Impossible de lire l'archive %s : %s"); }
QString Msg_WorkTablesRecreated()
{
    return txt("Msg_WorkTablesRecreated",
               "Tables de travail absentes de la sauvegarde (zdroits, zquoteparts) : recréées par la mise à jour "
               "de la base");
}

QString ft(const QString &component, const QString &property, const QString &french)
{
    return FormText(QStringLiteral("TFRestore"), component, property, french);
}

class RestoreError : public std::runtime_error
{
public:
    explicit RestoreError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

void showAlert(const QString &caption, const QString &text)
{
    if (DM && DM->Alert)
        DM->Alert->show(caption, text);
    else
        kest::ui::Alert().show(caption, text);
}

/// One entry of a zip archive read as it is inflated.
class ZipEntryDevice : public QIODevice
{
public:
    explicit ZipEntryDevice(zip_file_t *entry) : m_entry(entry) { open(QIODevice::ReadOnly); }
    ~ZipEntryDevice() override { zip_fclose(m_entry); }
    bool isSequential() const override { return true; }
    bool failed() const { return m_failed; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const zip_int64_t n = zip_fread(m_entry, data, zip_uint64_t(maxSize));
        if (n < 0) {
            m_failed = true;
            setErrorString(QString::fromLocal8Bit(zip_file_strerror(m_entry)));
            return -1;
        }
        return n == 0 ? -1 : n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    zip_file_t *m_entry;
    bool m_failed = false;
};

// SET ROLE to a role by name, as the start does.
void setRole(kest::db::PgConnection &connection, const QString &role)
{
    connection.exec(QStringLiteral("SET ROLE ") + QuoteSqlLiteral(role));
}

QString scalar(kest::db::PgConnection &connection, const QString &sql, const QString &param = {})
{
    std::vector<kest::db::PgParam> params;
    if (!param.isNull())
        params.push_back(kest::db::PgParam{param.toUtf8(), 0, false, false});
    const kest::db::PgResultPtr result = connection.exec(sql, params);
    return PQntuples(result.get()) > 0 ? QString::fromUtf8(PQgetvalue(result.get(), 0, 0)) : QString();
}

} // namespace

// ---------------------------------------------------------------- the script

kest::db::ScriptSummary RunRestoreScript(kest::db::PgConnection &connection, QIODevice &input, qint64 totalBytes,
                                         const std::function<void(const QString &)> &onError,
                                         const std::function<void(int)> &onProgress)
{
    // Each object is left to the role that creates it, as pg_restore's --no-owner does.
    static const QRegularExpression ownership(QStringLiteral("^Alter .* owner to .*$"),
                                              QRegularExpression::CaseInsensitiveOption);
    kest::db::PgScript script(connection);
    script.dropLine = [](const QString &line) { return ownership.match(line).hasMatch(); };
    script.onError = [&onError](const kest::db::ScriptFailure &failure) {
        if (onError)
            onError(ErrorText(failure.error));
    };
    script.onProgress = onProgress;
    return script.run(input, totalBytes);
}

// ---------------------------------------------------------------- window

TFRestore::TFRestore(QWidget *owner)
    : QWidget(owner)
{
    setObjectName(QStringLiteral("FRestore"));
    auto *layout = new QVBoxLayout(this);
    m_fileLabel = new QLabel(this);
    m_fileLabel->setObjectName(QStringLiteral("dxLayoutControl1Item1"));
    EBackupFile = new QLineEdit(this);
    EBackupFile->setObjectName(QStringLiteral("EBackupFile"));
    m_fileLabel->setBuddy(EBackupFile);
    QAction *browse = EBackupFile->addAction(style()->standardIcon(QStyle::SP_DialogOpenButton),
                                             QLineEdit::TrailingPosition);
    browse->setObjectName(QStringLiteral("EBackupFileButton"));
    connect(browse, &QAction::triggered, this, [this] { EBackupFilePropertiesButtonClick(0); });
    m = new QPlainTextEdit(this);
    m->setObjectName(QStringLiteral("m"));
    m->setReadOnly(true);
    m_stateLabel = new QLabel(this);
    m_stateLabel->setObjectName(QStringLiteral("dxLayoutControl1Item3"));
    pb = new QProgressBar(this);
    pb->setObjectName(QStringLiteral("pb"));
    pb->setRange(0, 100);
    pb->setValue(0);
    m_stateLabel->setBuddy(pb);
    BRestore = new QPushButton(this);
    BRestore->setObjectName(QStringLiteral("BRestore"));
    LStatus = new QLabel(QStringLiteral("-"), this);
    LStatus->setObjectName(QStringLiteral("LStatus"));
    layout->addWidget(m_fileLabel);
    layout->addWidget(EBackupFile);
    layout->addWidget(m, 1);
    layout->addWidget(m_stateLabel);
    layout->addWidget(pb);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(LStatus, 1);
    bottom->addWidget(BRestore);
    layout->addLayout(bottom);
    if (DM)
        DM->dxLayoutSkinLookAndFeel1.apply(this);
    connect(BRestore, &QPushButton::clicked, this, &TFRestore::BRestoreClick);
    retranslate();
    l10n::registerRetranslate(this, [this] { retranslate(); });
    resize(560, 380);
}

TFRestore::~TFRestore() = default;

void TFRestore::retranslate()
{
    setWindowTitle(ft(QStringLiteral("FRestore"), QStringLiteral("Caption"), QStringLiteral("Restaurer une sauvegarde")));
    m_fileLabel->setText(ft(QStringLiteral("dxLayoutControl1Item1"), QStringLiteral("Caption"),
                            QStringLiteral("Sauvegarde à restaurer...")));
    m_stateLabel->setText(ft(QStringLiteral("dxLayoutControl1Item3"), QStringLiteral("Caption"), QStringLiteral("État")));
    BRestore->setText(ft(QStringLiteral("BRestore"), QStringLiteral("Caption"), QStringLiteral("Restaurer")));
}

void TFRestore::closeEvent(QCloseEvent *event)
{
    FormClose(event);
    QWidget::closeEvent(event);
}

void TFRestore::FormClose(QCloseEvent *)
{
    setAttribute(Qt::WA_DeleteOnClose);
}

void TFRestore::BRestoreClick()
{
    RestoreBackupFile(EBackupFile->text(), false);
}

void TFRestore::EBackupFilePropertiesButtonClick(int)
{
    const QString chosen = Dialogs::openFile(windowTitle(), ProgramFolder, QString(), this);
    if (!chosen.isEmpty())
        EBackupFile->setText(chosen);
}

void TFRestore::PgDump1RestoreProgress(int Percent)
{
    pb->setValue(Percent);
    QApplication::processEvents();
}

void TFRestore::PgDump1Error(const QString &message)
{
    // One line per failed statement, whatever lines the server's message has.
    m->appendPlainText(message.simplified());
}

void TFRestore::setStatus(const QString &text)
{
    LStatus->setText(text);
    QApplication::processEvents();
}

void TFRestore::RestoreBackupFile(const QString &FileName, bool Confirmed)
{
    m_succeeded = false;
    if (!Confirmed
        && Dialogs::confirm(Ask_SureYouWantToRestoreDB(), Dialogs::Buttons::OkCancel, QString(),
                            Dialogs::Icon::Warning, this)
               != Dialogs::Answer::Ok)
        return;
    BRestore->setEnabled(false);
    try {
        const bool done = ExtractExtensionNoDot(FileName) == u"backup" ? restoreWithTool(FileName)
                                                                        : restoreArchive(FileName);
        if (done) {
            ensureWorkTables();
            setStatus(Msg_RestoringDone());
            m_succeeded = true;
            showAlert(Msg_AlertTitle(), Msg_RestoringDone());
        }
    } catch (const std::exception &e) {
        Dialogs::error(ErrorText(e), this);
    }
    BRestore->setEnabled(true);
}

bool TFRestore::restoreArchive(const QString &fileName)
{
    setStatus(Msg_ExtractingData());
    // The script is read straight from the archive: nothing is written next to the program,
    // so no script of an earlier restore can ever run instead.
    int code = 0;
    zip_t *archive = zip_open(QFile::encodeName(fileName).constData(), ZIP_RDONLY, &code);
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const QString reason = QString::fromLocal8Bit(zip_error_strerror(&error));
        zip_error_fini(&error);
        throw RestoreError(Fmt(Err_ArchiveUnreadable(), fileName, reason));
    }
    std::unique_ptr<zip_t, void (*)(zip_t *)> guard(archive, zip_discard);
    zip_stat_t stat;
    zip_stat_init(&stat);
    zip_file_t *entry = nullptr;
    if (zip_stat(archive, "backup.sql", 0, &stat) != 0 || !(entry = zip_fopen(archive, "backup.sql", 0))) {
        Dialogs::error(Err_NoScriptInArchive(), this);
        return false;
    }
    ZipEntryDevice script(entry);

    setStatus(Msg_RestoringBackup());
    // A session of its own with the same login and role: the script sets what it needs
    // (an empty search_path, among others) and the program's session keeps its own.
    kest::db::PgConnection &main = *DM->PgConnection1;
    const QString role = scalar(main, QStringLiteral("SELECT current_user"));
    const QString login = scalar(main, QStringLiteral("SELECT session_user"));
    std::unique_ptr<kest::db::PgConnection> session = main.clone(true);
    const bool wasRunning = ConnectRunning;
    ConnectRunning = true;
    try {
        session->connect();
    } catch (...) {
        ConnectRunning = wasRunning;
        throw;
    }
    ConnectRunning = wasRunning;
    if (role != login)
        setRole(*session, role);

    RunRestoreScript(*session, script, (stat.valid & ZIP_STAT_SIZE) ? qint64(stat.size) : 0,
                     [this](const QString &message) { PgDump1Error(message); },
                     [this](int percent) { PgDump1RestoreProgress(percent); });
    session->close();
    if (script.failed())
        throw RestoreError(Fmt(Err_ArchiveUnreadable(), fileName, script.errorString()));
    return true;
}

bool TFRestore::restoreWithTool(const QString &fileName)
{
    if (!QFileInfo::exists(ProgramFolder + QStringLiteral("pg_restore"))) {
        Dialogs::error(Err_BadBackupFormat(), this);
        return false;
    }
    setStatus(Msg_RestoringBackup());
    // The tool runs in the program folder, where a relative name is found; the absolute
    // name can never be read as an option.
    const QString archive = QDir(ProgramFolder).absoluteFilePath(fileName);
    // Server, port, database, login, password and TLS files of the session reach the tool
    // through its environment only.
    kest::db::PgDump restore(DM->PgConnection1->settings());
    restore.setToolFolder(ProgramFolder);
    // Throws with the tool's last lines when it fails: no success is reported then.
    restore.restore(archive, {QStringLiteral("--clean"), QStringLiteral("--if-exists"),
                              QStringLiteral("--role=") + DbOwnerRole, QStringLiteral("--no-owner"),
                              QStringLiteral("--jobs=4")});
    return true;
}

void TFRestore::ensureWorkTables()
{
    // A backup made without the statement work tables gets them back from the schema
    // upgrade, which creates only what is missing.
    kest::db::PgConnection &main = *DM->PgConnection1;
    const QString present = scalar(main,
                                   QStringLiteral("SELECT count(*) FROM pg_catalog.pg_tables WHERE schemaname = $1 "
                                                  "AND tablename IN ('zdroits', 'zquoteparts')"),
                                   ProgramSchema());
    if (present == u"2")
        return;
    const QString role = scalar(main, QStringLiteral("SELECT current_user"));
    setRole(main, DbOwnerRole);
    try {
        main.exec(QStringLiteral("SELECT upgradedb()"));
    } catch (...) {
        setRole(main, role);
        throw;
    }
    setRole(main, role);
    m->appendPlainText(Msg_WorkTablesRecreated());
}

} // namespace kest::tools
