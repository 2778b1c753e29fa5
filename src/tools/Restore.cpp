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
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QThread>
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
QString Msg_NothingChanged()
{
    return txt("Msg_NothingChanged", "Rien n'a été restauré : la base est restée telle qu'elle était.");
}
QString Err_NotADump()
{
    return txt("Err_NotADump", "La sauvegarde n'est pas une sauvegarde complète de la base (%s).");
}
QString Msg_NoHeader() { return txt("Msg_NoHeader", "son début n'est pas celui d'une sauvegarde"); }
QString Msg_NoEnd() { return txt("Msg_NoEnd", "sa fin manque : elle est coupée"); }
QString Err_RefusedStatement()
{
    return txt("Err_RefusedStatement",
               "La sauvegarde contient, ligne %d, une instruction qu'aucune sauvegarde du programme ne contient : %s");
}
QString Err_RestoreFailed()
{
    return txt("Err_RestoreFailed", "La restauration a échoué : %d instruction(s) en échec.");
}
QString Msg_RolledBack()
{
    return txt("Msg_RolledBack", "Tout a été annulé : la base est restée telle qu'elle était.");
}
QString Msg_EmptyTargetWentOn()
{
    return txt("Msg_EmptyTargetWentOn",
               "La base était vide : la restauration a continué après chaque erreur, la base ne contient qu'une "
               "partie de la sauvegarde.");
}
QString Msg_FailedLine() { return txt("Msg_FailedLine", "Ligne %d : %s"); }
QString Ask_CloseSessions()
{
    return txt("Ask_CloseSessions",
               "D'autres sessions sont ouvertes sur la base :\n%s\nElles doivent être fermées pour la restauration. "
               "Les fermer ?");
}
QString Err_SessionsNotClosed()
{
    return txt("Err_SessionsNotClosed", "Les autres sessions de la base n'ont pas pu être fermées : %s");
}
QString Err_TransactionOpen()
{
    return txt("Err_TransactionOpen",
               "Une transaction du programme est en cours : terminez-la avant de restaurer la base.");
}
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

/// A script read from somewhere, which keeps its first and last bytes for the checks of a
/// dump's beginning and end.
class WatchedDevice : public QIODevice
{
public:
    bool isSequential() const override { return true; }
    bool failed() const { return m_failed; }
    const QByteArray &head() const { return m_head; }
    const QByteArray &tail() const { return m_tail; }

protected:
    virtual qint64 pull(char *data, qint64 maxSize) = 0;
    void fail(const QString &reason)
    {
        m_failed = true;
        setErrorString(reason);
    }
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 n = m_failed ? -1 : pull(data, maxSize);
        if (n <= 0)
            return -1;
        if (m_head.size() < 64)
            m_head.append(data, std::min<qint64>(n, 64 - m_head.size()));
        m_tail.append(data, n);
        if (m_tail.size() > 1024)
            m_tail.remove(0, m_tail.size() - 1024);
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_head;
    QByteArray m_tail;
    bool m_failed = false;
};

/// One entry of a zip archive read as it is inflated; a wrong CRC fails its last read.
class ZipEntryDevice : public WatchedDevice
{
public:
    explicit ZipEntryDevice(zip_file_t *entry) : m_entry(entry) { open(QIODevice::ReadOnly); }
    ~ZipEntryDevice() override { zip_fclose(m_entry); }

protected:
    qint64 pull(char *data, qint64 maxSize) override
    {
        const zip_int64_t n = zip_fread(m_entry, data, zip_uint64_t(maxSize));
        if (n < 0)
            fail(QString::fromLocal8Bit(zip_file_strerror(m_entry)));
        return n;
    }

private:
    zip_file_t *m_entry;
};

/// The script pg_restore writes of an archive, read from its output as it comes.
class ToolOutputDevice : public WatchedDevice
{
public:
    explicit ToolOutputDevice(QProcess &process, std::function<void()> waiting)
        : m_process(process), m_waiting(std::move(waiting))
    {
        open(QIODevice::ReadOnly);
    }

protected:
    qint64 pull(char *data, qint64 maxSize) override
    {
        while (m_process.bytesAvailable() == 0 && m_process.state() != QProcess::NotRunning) {
            m_process.waitForReadyRead(100);
            if (m_waiting)
                m_waiting();
        }
        return m_process.read(data, maxSize);
    }

private:
    QProcess &m_process;
    std::function<void()> m_waiting;
};

// The lines of a text, without their line breaks and blanks around them.
QStringList linesOf(const QByteArray &bytes)
{
    QStringList out;
    for (const QByteArray &line : bytes.split('\n'))
        out << QString::fromUtf8(line).trimmed();
    return out;
}

// Whether a script begins as pg_dump begins its plain scripts.
bool hasDumpHeader(const QByteArray &head)
{
    QByteArray bytes = head;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    const QStringList lines = linesOf(bytes);
    return lines.size() >= 3 && lines[0] == u"--" && lines[1] == u"-- PostgreSQL database dump";
}

// Whether a script ends as pg_dump ends its plain scripts: its closing comment, followed only
// by comment lines, blank lines and the closing "\unrestrict".
bool hasDumpEnd(const QByteArray &tail)
{
    const QStringList lines = linesOf(tail);
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        const QString &line = lines[i];
        if (line == u"-- PostgreSQL database dump complete")
            return true;
        if (!(line.isEmpty() || line == u"--" || line.startsWith(u"\\unrestrict ")))
            return false;
    }
    return false;
}

// Why a statement cannot come from a backup of this program (empty when it can): what would run
// a program or reach files of the server, change the server, roles or databases, or end the
// restore's transaction. Literals, quoted names and comments are blanked first, so that only
// the statement's own words count.
QString refusal(const kest::db::ScriptStatement &st)
{
    if (st.metaCommand)
        return st.text.startsWith(u"\\restrict") || st.text.startsWith(u"\\unrestrict") ? QString() : st.text;
    const QString code = kest::db::PgScript::blankNonCode(st.text).simplified();
    auto is = [&code](const char *pattern) {
        const QRegularExpression re(QLatin1String(pattern), QRegularExpression::CaseInsensitiveOption);
        return re.match(code).hasMatch();
    };
    bool refused = false;
    if (is("^COPY\\b"))
        refused = !is("^COPY [\\w.$]+( ?\\([^()]*\\))? FROM STDIN$");
    else
        refused = is("^ALTER SYSTEM\\b") || is("^(CREATE|ALTER|DROP) (ROLE|USER|GROUP|DATABASE)\\b(?! MAPPING\\b)")
                  || (is("^(GRANT|REVOKE)\\b") && !is("\\bON\\b")) || is("^(REASSIGN|DROP) OWNED\\b")
                  || is("^(SET|RESET) ((SESSION|LOCAL) )?(ROLE|SESSION AUTHORIZATION)\\b") || is("^DO\\b")
                  || is("^LOAD\\b")
                  || is("^(BEGIN|START TRANSACTION|COMMIT|END|ROLLBACK|ABORT|SAVEPOINT|RELEASE|PREPARE "
                        "TRANSACTION)\\b");
    return refused ? st.text.left(120).simplified() : QString();
}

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
                                         const std::function<void(const kest::db::ScriptFailure &)> &onError,
                                         const std::function<void(int)> &onProgress)
{
    // Each object is left to the role that creates it, as pg_restore's --no-owner does.
    static const QRegularExpression ownership(QStringLiteral("^Alter .* owner to .*$"),
                                              QRegularExpression::CaseInsensitiveOption);
    kest::db::PgScript script(connection);
    script.dropLine = [](const QString &line) { return ownership.match(line).hasMatch(); };
    script.onError = onError;
    script.onProgress = onProgress;
    return script.run(input, totalBytes);
}

namespace {

// Reads a whole script and checks it before a restore runs any of it: every statement must be
// one a backup of this program may hold (refusal()), the text UTF-8, and it must begin and end
// as a pg_dump script does, with nothing left open. Returns the message of the first refusal,
// empty when the script may run (or when the device failed: the caller names it).
QString CheckRestoreScript(WatchedDevice &input, qint64 totalBytes, const std::function<void(int)> &onProgress)
{
    WatchedDevice *watched = &input;
    kest::db::ScriptReader reader(input);
    kest::db::ScriptStatement st;
    int lastPercent = -1;
    try {
        while (reader.next(st)) {
            const QString refused = refusal(st);
            if (!refused.isEmpty())
                return Fmt(Err_RefusedStatement(), st.line, refused);
            const int percent = totalBytes > 0 ? int(std::min<qint64>(100, reader.bytesRead() * 100 / totalBytes)) : 0;
            if (percent > lastPercent && onProgress) {
                lastPercent = percent;
                onProgress(percent);
            }
        }
    } catch (const kest::db::DbError &e) {
        // Text that is not UTF-8.
        return Fmt(Err_NotADump(), e.message());
    }
    if (watched->failed())
        return {};
    if (!hasDumpHeader(watched->head()))
        return Fmt(Err_NotADump(), Msg_NoHeader());
    if (!reader.endedCleanly() || !hasDumpEnd(watched->tail()))
        return Fmt(Err_NotADump(), Msg_NoEnd());
    return {};
}

} // namespace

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

bool TFRestore::endHolders()
{
    // What holds the database's objects would make their DROP fail or wait: the program's own
    // temporary tables (an import's tmpdd takes its defaults from the tables it copies) and the
    // other sessions of the database, which the user is asked to let close.
    kest::db::PgConnection &main = *DM->PgConnection1;
    if (main.inTransaction()) {
        Dialogs::error(Err_TransactionOpen(), this);
        return false;
    }
    auto listOthers = [&main] {
        return main.exec(QStringLiteral(
            "SELECT pid, coalesce(nullif(application_name, ''), '?') || ' (' || coalesce(usename, '?') "
            "|| coalesce(', ' || host(client_addr), '') || ')' FROM pg_catalog.pg_stat_activity "
            "WHERE datname = current_database() AND pid <> pg_backend_pid() AND backend_type = 'client backend' "
            "ORDER BY pid"));
    };
    kest::db::PgResultPtr others = listOthers();
    // A session just closed (the check's own, a tool's) is listed until its server process has
    // gone, a few milliseconds later: only those still there after a moment are open.
    for (int wait = 0; wait < 10 && PQntuples(others.get()) > 0; ++wait) {
        QThread::msleep(100);
        others = listOthers();
    }
    if (PQntuples(others.get()) > 0) {
        QStringList names;
        QStringList pids;
        for (int i = 0; i < PQntuples(others.get()); ++i) {
            pids << QString::fromUtf8(PQgetvalue(others.get(), i, 0));
            names << QString::fromUtf8(PQgetvalue(others.get(), i, 1));
        }
        if (Dialogs::confirm(Fmt(Ask_CloseSessions(), names.join(u'\n')), Dialogs::Buttons::OkCancel, QString(),
                             Dialogs::Icon::Warning, this)
            != Dialogs::Answer::Ok)
            return false;
        try {
            const QString open = scalar(main,
                                        QStringLiteral("SELECT count(*) FROM unnest($1::int[]) p "
                                                       "WHERE NOT pg_catalog.pg_terminate_backend(p, 10000)"),
                                        u'{' + pids.join(u',') + u'}');
            if (open != u"0")
                throw RestoreError(open);
        } catch (const std::exception &e) {
            Dialogs::error(Fmt(Err_SessionsNotClosed(), ErrorText(e)), this);
            return false;
        }
    }
    main.exec(QStringLiteral("DISCARD TEMP"));
    return true;
}

bool TFRestore::readyToRun(bool &wentOn)
{
    if (!endHolders())
        return false;
    wentOn = targetIsEmpty();
    setStatus(Msg_RestoringBackup());
    return true;
}

bool TFRestore::targetIsEmpty()
{
    return scalar(*DM->PgConnection1,
                  QStringLiteral("SELECT count(*) FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n "
                                 "ON n.oid = c.relnamespace WHERE n.nspname NOT IN ('pg_catalog', "
                                 "'information_schema') AND n.nspname NOT LIKE 'pg\\_toast%' "
                                 "AND n.nspname NOT LIKE 'pg\\_temp%'"))
           == u"0";
}

void TFRestore::reportFailures(const QStringList &failures, bool wentOn)
{
    QString text = Fmt(Err_RestoreFailed(), int(failures.size()));
    text += u'\n' + (wentOn ? Msg_EmptyTargetWentOn() : Msg_RolledBack());
    for (const QString &failure : failures.mid(0, 3))
        text += u'\n' + failure;
    throw RestoreError(text);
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
    if (zip_stat(archive, "backup.sql", 0, &stat) != 0) {
        Dialogs::error(Err_NoScriptInArchive(), this);
        return false;
    }
    const qint64 size = (stat.valid & ZIP_STAT_SIZE) ? qint64(stat.size) : 0;
    auto openEntry = [&] {
        zip_file_t *entry = zip_fopen(archive, "backup.sql", 0);
        if (!entry)
            throw RestoreError(Fmt(Err_ArchiveUnreadable(), fileName, QString::fromLocal8Bit(zip_strerror(archive))));
        return std::make_unique<ZipEntryDevice>(entry);
    };
    auto unreadable = [&](const ZipEntryDevice &script) {
        return RestoreError(Fmt(Err_ArchiveUnreadable(), fileName, script.errorString()) + u'\n'
                            + Msg_NothingChanged());
    };

    // The whole entry is read and checked before anything runs: its CRC (known at its end),
    // a dump's beginning and end, and every statement.
    {
        const std::unique_ptr<ZipEntryDevice> script = openEntry();
        const QString refused = CheckRestoreScript(*script, size, [this](int p) { PgDump1RestoreProgress(p); });
        // A damaged entry reads as anything: the CRC at its end tells.
        char rest[16384];
        while (!refused.isEmpty() && script->read(rest, sizeof rest) > 0) {
        }
        if (script->failed())
            throw unreadable(*script);
        if (!refused.isEmpty())
            throw RestoreError(refused + u'\n' + Msg_NothingChanged());
    }
    bool wentOn = false;
    if (!readyToRun(wentOn))
        return false;

    // A session of its own with the same login and role: the script sets what it needs
    // (an empty search_path, among others) and the program's session keeps its own.
    kest::db::PgConnection &main = *DM->PgConnection1;
    const QString role = scalar(main, QStringLiteral("SELECT current_user"));
    const QString login = scalar(main, QStringLiteral("SELECT session_user"));
    std::unique_ptr<kest::db::PgConnection> session = main.clone(true);
    // A session lost while it restores is the run's failure, reported as such.
    session->connectionLost = nullptr;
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

    // One transaction, so that any failure leaves the database as it was. Only a database
    // that was empty, where nothing can be lost, takes the script statement by statement,
    // going on after a failure.
    const std::unique_ptr<ZipEntryDevice> script = openEntry();
    QStringList failures;
    struct Stop {};
    auto onError = [&](const kest::db::ScriptFailure &failure) {
        failures << Fmt(Msg_FailedLine(), failure.line, ErrorText(failure.error).simplified());
        PgDump1Error(failures.last());
        if (!wentOn)
            throw Stop{};
    };
    auto progress = [this](int p) { PgDump1RestoreProgress(p); };
    try {
        if (!wentOn)
            session->startTransaction();
        RunRestoreScript(*session, *script, size, onError, progress);
        // The entry may have changed since it was checked: its CRC is known again only now.
        if (script->failed()) {
            if (!wentOn)
                throw unreadable(*script);
            failures << Fmt(Err_ArchiveUnreadable(), fileName, script->errorString());
        }
        if (!wentOn && failures.isEmpty())
            session->commit();
    } catch (const Stop &) {
    } catch (const kest::db::DbError &e) {
        // A lost session (already counted by the script) or a refused BEGIN or COMMIT.
        if (failures.isEmpty())
            failures << ErrorText(e).simplified();
    } catch (...) {
        if (session->isConnected() && session->inTransaction())
            session->rollback();
        throw;
    }
    if (session->isConnected() && session->inTransaction())
        session->rollback();
    session->close();
    if (!failures.isEmpty())
        reportFailures(failures, wentOn);
    return true;
}

bool TFRestore::restoreWithTool(const QString &fileName)
{
    if (!QFileInfo::exists(ProgramFolder + QStringLiteral("pg_restore"))) {
        Dialogs::error(Err_BadBackupFormat(), this);
        return false;
    }
    // The tool runs in the program folder, where a relative name is found; the absolute
    // name can never be read as an option.
    const QString archive = QDir(ProgramFolder).absoluteFilePath(fileName);
    // Server, port, database, login, password and TLS files of the session reach the tool
    // through its environment only.
    kest::db::PgDump restore(DM->PgConnection1->settings());
    restore.setToolFolder(ProgramFolder);
    const QStringList common{QStringLiteral("--clean"), QStringLiteral("--if-exists"), QStringLiteral("--no-owner")};

    // What the tool would run is read and checked first, as a script restore's is: an archive
    // that is cut or damaged makes the tool fail here, before anything has run.
    setStatus(Msg_ExtractingData());
    {
        QProcess tool;
        tool.setProgram(restore.toolPath(QStringLiteral("pg_restore")));
        tool.setArguments(common + QStringList{QStringLiteral("--file=-"), archive});
        tool.start();
        if (!tool.waitForStarted(30000))
            throw RestoreError(tool.program() + QStringLiteral(" : ") + tool.errorString());
        ToolOutputDevice script(tool, [] { QApplication::processEvents(); });
        QString refused = CheckRestoreScript(script, 0, {});
        const bool stopped = !refused.isEmpty() && tool.state() != QProcess::NotRunning;
        if (stopped)
            tool.kill();
        tool.waitForFinished(-1);
        // The tool's own account of a damaged archive comes first.
        if (!stopped && (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0))
            refused = Fmt(Err_ArchiveUnreadable(), fileName,
                          QString::fromUtf8(tool.readAllStandardError()).trimmed());
        if (!refused.isEmpty())
            throw RestoreError(refused + u'\n' + Msg_NothingChanged());
    }
    bool wentOn = false;
    if (!readyToRun(wentOn))
        return false;

    QStringList failures;
    restore.onMessage = [&](const QString &line) {
        const qsizetype at = line.indexOf(QLatin1String("error: "));
        if (at >= 0) {
            failures << line.mid(at + 7).simplified();
            PgDump1Error(failures.last());
        }
    };
    restore.onProgress = [this](int p) { PgDump1RestoreProgress(p); };
    // One transaction that stops at the first error, so that a failure leaves the database as
    // it was; only into an empty database does the tool go on after errors, with four jobs.
    QStringList options = common + QStringList{QStringLiteral("--role=") + DbOwnerRole};
    options += wentOn ? QStringList{QStringLiteral("--jobs=4")}
                      : QStringList{QStringLiteral("--single-transaction"), QStringLiteral("--exit-on-error")};
    try {
        restore.restore(archive, options);
    } catch (const kest::db::DbError &e) {
        if (failures.isEmpty())
            failures << ErrorText(e).simplified();
    }
    if (!failures.isEmpty())
        reportFailures(failures, wentOn);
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
