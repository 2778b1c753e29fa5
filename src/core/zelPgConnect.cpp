/*
 * Keeps the connection settings in globals, fills them from defaults and switches, and hands them
 * to the one connection it remembers. The steps build on each other: InitConnectionUnit,
 * InitConnectionHelper, ParseConnectionSwitches, PrepareSsl, ConnectDatabase. Parsing must follow
 * InitConnectionUnit, which resets DbPassword, and InitConnectionHelper, since host, user and port
 * go only to a remembered connection. PrepareSsl checks the certificate files, records them in the
 * storage and lets SslIOHandler write their paths into the connection's settings. AfterConnect
 * sends the session variables and reads ConnectRunning to decide whether to announce a reconnect.
 */
#include "core/zelPgConnect.h"

#include "core/DataModule.h"
#include "core/zelAskPassword.h"
#include "l10n/LanguageManager.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

namespace kest::core {

using kest::db::PgConnection;
using kest::db::PgQuery;

namespace {

// The texts of this unit in the current language.
namespace txt {
// Looks the text up again on each call, under a key such as "@zelPgConnect.Err_Error", and passes
// the French wording along with it.
QString text(const char *name, const QString &french)
{
    return LangText(QStringLiteral("@zelPgConnect.") + QLatin1String(name), french);
}
QString caNotFound() { return text("Err_CACertificateNotFound", QStringLiteral("Certificat de la CA non trouvé : %1")); }
// The message itself adds ".crt" after %1, so callers pass the bare prefix; keyNotFound adds
// ".key" in the same way.
QString certNotFound()
{
    return text("Err_PersonnalCertificateNotFound", QStringLiteral("Certificat personnel non trouvé : %1.crt"));
}
QString keyNotFound() { return text("Err_PrivateKeyNotFound", QStringLiteral("Clé privée \"%1.key\" non trouvée")); }
QString error() { return text("Err_Error", QStringLiteral("Erreur: %1")); }
QString askCaption() { return text("title_UnlockPrivateKey", QStringLiteral("Déchiffrer votre clé privée")); }
QString askPrompt() { return text("ask_EnterYourPassword", QStringLiteral("Entrez le mot de passe de votre clé privée")); }
QString reconnect() { return QStringLiteral("Reconnect !"); }
QString notInitialised() { return QStringLiteral("The connection helper is not initialised"); }
} // namespace txt

// The objects InitConnectionHelper remembers.
PgConnection *s_connection = nullptr;
// None of these three pointers is owned here: nothing in this unit deletes them. Each may be null,
// before InitConnectionHelper or after ReleaseConnectionHelper, so the routines test them before
// use.
CertificateStorage *s_storage = nullptr;
SslIOHandler *s_sslHandler = nullptr;

// Both folders stay empty until InitConnectionUnit has run; after that they end in "/", which lets
// a file name be appended directly.
QString s_programFolder;
QString s_workingFolder;

// libpq skips the revocation check when the list it is given cannot be loaded; a
// path below /dev/null can never exist.
const char *const NoRevocationList = "/dev/null/no-revocation-list";

QString withTrailingSlash(const QString &folder)
{
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

// A bare file name (no folder in it) is taken from the working folder.
QString inWorkingFolder(const QString &name)
{
    // With the working folder "/srv/app/", "me" becomes "/srv/app/me", while "certs/me" stays as
    // it is. A name that has been through here contains a slash, so a second pass does not change
    // it.
    return name.contains(u'/') ? name : s_workingFolder + name;
}

bool fileExists(const QString &path)
{
    // False for a folder as well, so an empty certificate name, which resolves to the working
    // folder itself, counts as not found.
    return QFileInfo(path).isFile();
}

QString opensslReason()
{
    // Takes the most recent entry of OpenSSL's error queue. The queue is emptied afterwards,
    // otherwise a later failure that queues nothing would be reported with this old reason.
    const unsigned long code = ERR_peek_last_error();
    char buffer[256] = {};
    if (code != 0)
        ERR_error_string_n(code, buffer, sizeof buffer);
    ERR_clear_error();
    return code != 0 ? QString::fromLatin1(buffer) : QStringLiteral("unknown reason");
}

QByteArray readWholeFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(
            QStringLiteral("%1: %2").arg(path, file.errorString()).toStdString());
    return file.readAll();
}

struct BioDeleter {
    void operator()(BIO *bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

BioPtr memoryBio(const QByteArray &data)
{
    // The BIO reads straight from the array's memory and makes no copy, so data must outlive the
    // returned pointer. Callers declare the array before the BIO, which destroys them in the right
    // order.
    return BioPtr(BIO_new_mem_buf(data.constData(), int(data.size())));
}

// OpenSSL asks the key's password through this; it never prompts on a terminal.
int passwordCallback(char *buffer, int size, int, void *userData)
{
    const auto *password = static_cast<const QByteArray *>(userData);
    // The buffer belongs to OpenSSL and holds size bytes, so no more than that is copied. The
    // returned length marks the end of the password; no terminating zero is needed.
    const int length = std::min(size, int(password->size()));
    std::memcpy(buffer, password->constData(), size_t(length));
    return length;
}

void applyTls(PgSslMode mode)
{
    // Without a connection or a TLS handler there is nothing to configure, and the call does
    // nothing.
    if (!s_connection || !s_sslHandler)
        return;
    // Works on a copy of the settings, so host, user and the other values that applyTo leaves
    // alone survive when the copy is set back.
    kest::db::PgConnectionSettings settings = s_connection->settings();
    s_sslHandler->applyTo(settings, mode);
    s_connection->setSettings(settings);
}

} // namespace

// ---------------------------------------------------------------- settings

QString DbServer = QStringLiteral("localhost");
QString DbName = QStringLiteral("kest");
QString DbUser = QStringLiteral("postgres");
QString DbOwnerRole = QStringLiteral("postgres");
// Empty until InitConnectionUnit or SetConnectionDefaults fetches the installation's password; a
// pwd= switch then replaces it.
QString DbPassword;
QString DbSchema = QStringLiteral("public");
int DbPort = 5432;
QString SslPrefix;
QString RootCertFile = QStringLiteral("rootca.crt");
PgSslMode SslMode = PgSslMode::Require;
bool SslRequireSwitch = false;
bool NoCrlCheck = false;
bool ConnectRunning = false;

QString libpqSslModeName(PgSslMode mode)
{
    switch (mode) {
    case PgSslMode::Disable: return QStringLiteral("disable");
    case PgSslMode::Require: return QStringLiteral("require");
    case PgSslMode::Prefer: return QStringLiteral("prefer");
    case PgSslMode::Allow: return QStringLiteral("allow");
    case PgSslMode::VerifyCa: return QStringLiteral("verify-ca");
    case PgSslMode::VerifyFull: return QStringLiteral("verify-full");
    }
    // Reached only by a value outside the enumeration, since every enumerator returns above.
    return QStringLiteral("disable");
}

QString DefaultDbPassword()
{
    return InstallationSetting(QStringLiteral("DefaultDatabasePassword"));
}

void SetConnectionDefaults()
{
    // Port, certificate names, TLS mode, nocrl and ConnectRunning are not reset here; they keep
    // what earlier switches gave them.
    DbServer = QStringLiteral("localhost");
    DbName = QStringLiteral("kest");
    DbUser = QStringLiteral("postgres");
    DbOwnerRole = QStringLiteral("postgres");
    DbPassword = DefaultDbPassword();
    DbSchema = QStringLiteral("public");
}

void InitConnectionUnit()
{
    // Needs the QCoreApplication object, which supplies the program's path. The folders are stored
    // once, so a later change of the current folder does not move the place where bare certificate
    // names are looked up.
    s_programFolder = withTrailingSlash(QCoreApplication::applicationDirPath());
    const QString current = QDir::currentPath();
    s_workingFolder = current.isEmpty() ? s_programFolder : withTrailingSlash(current);
    DbPassword = DefaultDbPassword();
}

QString ConnectionProgramFolder()
{
    return s_programFolder;
}

QString ConnectionWorkingFolder()
{
    return s_workingFolder;
}

// ---------------------------------------------------------------- TLS objects

void CertificateStorage::addCertificate(const QString &name, const QString &file)
{
    const QByteArray data = readWholeFile(file);
    BioPtr bio = memoryBio(data);
    // The parsed certificate serves only as a check and is freed again at once; the entry keeps
    // the file's path, because the settings take paths and not certificate objects.
    X509 *certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    if (!certificate)
        throw std::runtime_error(
            QStringLiteral("%1: %2").arg(file, opensslReason()).toStdString());
    X509_free(certificate);
    // Replaces the whole entry, so a key imported earlier under this name is dropped. The private
    // key therefore has to be imported after its certificate.
    m_entries[name] = Entry{file, {}, {}};
}

void CertificateStorage::importPrivateKey(const QString &name, const QString &keyFile,
                                          const QString &password)
{
    auto it = m_entries.find(name);
    if (it == m_entries.end())
        throw std::runtime_error("no certificate " + name.toStdString());
    const QByteArray data = readWholeFile(keyFile);
    // The callback receives a pointer to this array, so it must stay alive until the key has been
    // read. The cast below only removes const for the void pointer; the callback does not write to
    // it.
    const QByteArray secret = password.toUtf8();
    BioPtr bio = memoryBio(data);
    EVP_PKEY *key = PEM_read_bio_PrivateKey(bio.get(), nullptr, passwordCallback,
                                            const_cast<QByteArray *>(&secret));
    if (!key)
        throw std::runtime_error(
            QStringLiteral("%1: %2").arg(keyFile, opensslReason()).toStdString());
    EVP_PKEY_free(key);
    // Stored only after the key has opened, so a wrong password leaves the entry as it was.
    it->second.keyFile = keyFile;
    it->second.keyPassword = password;
}

const CertificateStorage::Entry *CertificateStorage::find(const QString &name) const
{
    // The pointer leads into the map and becomes invalid once that entry is removed or the storage
    // cleared.
    const auto it = m_entries.find(name);
    return it == m_entries.end() ? nullptr : &it->second;
}

void SslIOHandler::applyTo(kest::db::PgConnectionSettings &settings, PgSslMode mode) const
{
    // All six TLS fields are written on each call, with an empty string where nothing applies, so
    // no value from an earlier set-up remains.
    settings.sslMode = libpqSslModeName(mode);
    const CertificateStorage::Entry *ca = m_storage ? m_storage->find(caCertificateName()) : nullptr;
    const CertificateStorage::Entry *client =
        m_storage ? m_storage->find(clientCertificateName()) : nullptr;
    // A client certificate is of use only together with its private key, so one without a key is
    // treated as absent.
    if (client && client->keyFile.isEmpty())
        client = nullptr;
    settings.sslRootCert = ca ? ca->certificateFile : QString();
    settings.sslCert = client ? client->certificateFile : QString();
    settings.sslKey = client ? client->keyFile : QString();
    settings.sslPassword = client ? client->keyPassword : QString();
    settings.sslCrl = m_disableCrlCheck ? QString::fromLatin1(NoRevocationList) : QString();
}

// ---------------------------------------------------------------- routines

void InitConnectionHelper(PgConnection *connection, CertificateStorage *storage,
                          SslIOHandler *sslHandler, const QString &applicationName)
{
    // Assigned before the null test, so passing a null connection also makes the helper forget the
    // previous one.
    s_connection = connection;
    s_storage = storage;
    s_sslHandler = sslHandler;
    if (!connection)
        return;
    // The handler belongs to the connection, so it also runs for connects that do not go through
    // ConnectDatabase.
    connection->afterConnect = &PgConnectionHelperClass::AfterConnect;
    kest::db::PgConnectionSettings settings = connection->settings();
    settings.applicationName = applicationName;
    // No TLS until PrepareSsl sets it up; libpq would otherwise try it on its own.
    settings.sslMode = libpqSslModeName(PgSslMode::Disable);
    settings.sslRootCert.clear();
    settings.sslCert.clear();
    settings.sslKey.clear();
    settings.sslPassword.clear();
    settings.sslCrl.clear();
    connection->setSettings(settings);
}

void ReleaseConnectionHelper(const PgConnection *connection, const CertificateStorage *storage,
                             const SslIOHandler *sslHandler)
{
    // Each object is compared on its own, so an owner that releases its old objects does not make
    // the helper forget newer ones registered since. A null argument is skipped.
    if (connection && s_connection == connection)
        s_connection = nullptr;
    if (storage && s_storage == storage)
        s_storage = nullptr;
    if (sslHandler && s_sslHandler == sslHandler)
        s_sslHandler = nullptr;
}

QStringList CommandLineParameters()
{
    return QCoreApplication::arguments().mid(1);
}

QString ConnectionHelpText()
{
    static const char *const lines[] = {
        "db=<Database name>", "srv=<Server name or address>", "user=<User name>",
        "schema=<Schema name>", "owner=<Role name for DDL>", "pwd=<Passwrd>",
        "root=<root-ca.crt>", "ssl=<prefix>", "backup=<filename_%DATE%>",
        "sslmode=VERIFYCA|REQUIRE|PREFER|ALLOW|VERIFYFULL", "nocrl"};
    QString text;
    for (const char *line : lines)
        text += QString::fromLatin1(line) + QStringLiteral("\r\n");
    return text;
}

int SwitchToInt(const QString &text)
{
    // The order is fixed: blanks, one sign, then "$". So "-$10" gives -16 and "$1F" gives 1 * 16 +
    // 15 = 31, while "$-10" gives 0, as does "54 " with its trailing blank.
    qsizetype i = 0;
    while (i < text.size() && text.at(i) == u' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'-' || text.at(i) == u'+')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    int base = 10;
    if (i < text.size() && text.at(i) == u'$') {
        base = 16;
        ++i;
    }
    // Nothing is left after the blanks, sign or "$", as with "" or "-".
    if (i >= text.size())
        return 0;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        int digit = -1;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        if (digit < 0)
            return 0;
        // The limit is tested after every digit, so value never exceeds 2147483648 before the next
        // multiplication and the 64-bit arithmetic cannot overflow.
        value = value * base + digit;
        if (value > qint64(std::numeric_limits<int>::max()) + 1)
            return 0;
    }
    if (negative)
        value = -value;
    // The loop lets 2147483648 through because its negative is the smallest int. Without a minus
    // sign that value is out of range and gives 0 here.
    if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min())
        return 0;
    return int(value);
}

void ParseConnectionSwitches()
{
    ParseConnectionSwitches(CommandLineParameters());
}

void ParseConnectionSwitches(const QStringList &params)
{
    for (const QString &param : params) {
        // Switch names match in any case, but the value is cut from the original text: "DB=Sales"
        // sets DbName to "Sales".
        const QString lower = param.toLower();
        // Returns false and leaves target alone when the prefix does not match. On a match the
        // assignment happens inside the condition, which is why several branches below have empty
        // bodies.
        auto take = [&](const char *prefix, QString &target) {
            const QLatin1String p(prefix);
            if (!lower.startsWith(p))
                return false;
            target = param.mid(p.size());
            return true;
        };
        QString value;
        if (take("db=", DbName) || take("srv=", DbServer)) {
        } else if (take("user=", value)) {
            DbUser = value.remove(u'.');
        } else if (take("port=", value)) {
            DbPort = SwitchToInt(value);
        } else if (take("owner=", DbOwnerRole)) {
        } else if (lower.startsWith(u"nocrl")) {
            // Switches only ever set this flag; parsing a second list without nocrl leaves it on.
            NoCrlCheck = true;
        } else if (take("pwd=", DbPassword) || take("schema=", DbSchema)
                   || take("ssl=", SslPrefix)) {
        } else if (take("sslmode=", value)) {
            // A name not listed below, such as "sslmode=foo", changes neither SslMode nor
            // SslRequireSwitch, so the last valid switch stays in force.
            const QString mode = value.toUpper();
            if (mode == u"REQUIRE") {
                SslMode = PgSslMode::Require;
                SslRequireSwitch = true;
            } else if (mode == u"PREFER") {
                SslMode = PgSslMode::Prefer;
                SslRequireSwitch = false;
            } else if (mode == u"ALLOW") {
                SslMode = PgSslMode::Allow;
                SslRequireSwitch = false;
            } else if (mode == u"VERIFYCA") {
                SslMode = PgSslMode::VerifyCa;
                SslRequireSwitch = false;
            } else if (mode == u"VERIFYFULL") {
                SslMode = PgSslMode::VerifyFull;
                SslRequireSwitch = false;
            }
        } else if (take("root=", RootCertFile)) {
        } else if (param == u"/?" || lower == u"/help") {
            ShowMessage(ConnectionHelpText());
        }
    }

    // The handler reads this flag in applyTo, so it has to be set before PrepareSsl runs.
    if (s_sslHandler)
        s_sslHandler->setDisableCrlCheck(NoCrlCheck);
    if (s_connection) {
        kest::db::PgConnectionSettings settings = s_connection->settings();
        settings.host = DbServer;
        settings.database = DbName;
        settings.user = DbUser;
        settings.password = DbPassword;
        // Port 0 means "libpq's default" to the connection; a port that is not a valid
        // number must fail to connect instead, so it goes to libpq as written.
        settings.extra.removeIf([](const QPair<QString, QString> &kv) { return kv.first == u"port"; });
        if (DbPort >= 1 && DbPort <= 65535) {
            settings.port = DbPort;
        } else {
            settings.port = 0;
            // With "port=70000" the list gets the pair port and 70000; "port=abc" is read as 0 and
            // goes the same way. Any port entry from an earlier call was removed above, so at most
            // one exists.
            settings.extra.append({QStringLiteral("port"), QString::number(DbPort)});
        }
        s_connection->setSettings(settings);
    }
}

bool ImportClientCertificate(const QString &password)
{
    if (!s_storage || !s_sslHandler)
        return false;
    const QString name = s_sslHandler->clientCertificateName();
    try {
        // The certificate goes first because importPrivateKey looks up its entry by name. Each new
        // password attempt therefore reads both files again.
        s_storage->addCertificate(name, SslPrefix + QStringLiteral(".crt"));
        s_storage->importPrivateKey(name, SslPrefix + QStringLiteral(".key"), password);
        return true;
    } catch (const std::exception &) {
        // The certificate may already be stored when the key fails, so it is removed again and no
        // entry without a key stays behind.
        s_storage->remove(name);
        return false;
    }
}

void PrepareSsl()
{
    try {
        RootCertFile = inWorkingFolder(RootCertFile);
        // Files are checked in the order authority, certificate, key, and the first missing one is
        // reported and ends the set-up. Clearing SslPrefix then makes later code see that no
        // client certificate is in use.
        if (!SslPrefix.isEmpty()) {
            SslPrefix = inWorkingFolder(SslPrefix);
            if (!fileExists(RootCertFile)) {
                ShowMessage(txt::caNotFound().arg(RootCertFile));
                SslPrefix.clear();
                return;
            }
            if (!fileExists(SslPrefix + QStringLiteral(".crt"))) {
                ShowMessage(txt::certNotFound().arg(SslPrefix));
                SslPrefix.clear();
                return;
            }
            if (s_storage && s_sslHandler) {
                // Starts from an empty storage, so certificates from an earlier call cannot mix
                // with the new ones.
                s_storage->clear();
                s_storage->addCertificate(s_sslHandler->caCertificateName(), RootCertFile);
            }
            if (!fileExists(SslPrefix + QStringLiteral(".key"))) {
                ShowMessage(txt::keyNotFound().arg(SslPrefix));
                SslPrefix.clear();
                return;
            }
            // The first attempt uses an empty password, which is enough for a key that is not
            // encrypted, so the user is asked only when that fails.
            bool imported = ImportClientCertificate(QString());
            while (!imported) {
                const QString password = AskPassword(txt::askCaption(), txt::askPrompt());
                // An empty answer ends the loop; any other answer is tried, and a failure brings
                // the prompt back.
                if (password.isEmpty())
                    break;
                imported = ImportClientCertificate(password);
            }
            if (imported)
                applyTls(SslMode);
        } else if (SslMode != PgSslMode::Require || SslRequireSwitch) {
            // A mode named by sslmode= without a client certificate: the authority only.
            if (!fileExists(RootCertFile)) {
                ShowMessage(txt::caNotFound().arg(RootCertFile));
                return;
            }
            if (s_storage && s_sslHandler) {
                s_storage->clear();
                s_storage->addCertificate(s_sslHandler->caCertificateName(), RootCertFile);
            }
            applyTls(SslMode);
        }
    } catch (const std::exception &e) {
        ShowMessage(txt::error().arg(ErrorText(e)));
    }
}

bool ConnectDatabase(QString &error)
{
    if (!s_connection) {
        error = txt::notInitialised();
        return false;
    }
    kest::db::PgConnectionSettings settings = s_connection->settings();
    // Taken from DbSchema at each connect, since ParseConnectionSwitches does not pass the schema
    // on to the connection.
    settings.schema = DbSchema;
    s_connection->setSettings(settings);
    // Raised before connect so that AfterConnect stays silent for a connect made from here; both
    // ways out lower it again.
    ConnectRunning = true;
    try {
        s_connection->connect();
    } catch (const std::exception &e) {
        // Cleared here too: a later reconnect must still be announced.
        ConnectRunning = false;
        error = ErrorText(e).trimmed();
        return false;
    }
    ConnectRunning = false;
    return true;
}

QString QuoteSqlLiteral(const QString &text)
{
    QString body = text;
    // A quote inside the literal is doubled: it's becomes 'it''s'.
    body.replace(u'\'', QStringLiteral("''"));
    if (!text.contains(u'\\'))
        return u'\'' + body + u'\'';
    // With backslashes the escape-string form reads the same whatever the server's
    // standard_conforming_strings says.
    body.replace(u'\\', QStringLiteral("\\\\"));
    // The text a\b becomes E'a\\b'. The leading blank keeps the E from joining a word that stands
    // directly before the literal.
    return QStringLiteral(" E'") + body + u'\'';
}

QString ProgramSchema()
{
    // For "Sales, public" the first entry is Sales, which is folded to sales below. The quoted
    // entry "My""App" keeps its case and gives My"App.
    QString first = DbSchema.section(u',', 0, 0).trimmed();
    if (first.size() >= 2 && first.startsWith(u'"') && first.endsWith(u'"'))
        return first.mid(1, first.size() - 2).replace(QStringLiteral("\"\""), QStringLiteral("\""));
    if (first.isEmpty())
        return QStringLiteral("public");
    // Only A to Z fold, as the server folds names.
    for (QChar &c : first)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + 32);
    return first;
}

void SetSessionVariables(PgConnection &connection)
{
    PgQuery query(&connection);
    // set_config is a function call and accepts a bound value, which a SET statement does not. The
    // false makes the setting last for the session instead of ending with the transaction.
    query.setSql(QStringLiteral("SELECT set_config('myvars.owner', :value, false)"));
    query.bind(QStringLiteral("value"), DbOwnerRole, kest::db::pgtype::Text);
    query.execSql();
    query.setSql(QStringLiteral("SELECT set_config('myvars.schema', :value, false)"));
    query.bind(QStringLiteral("value"), DbSchema, kest::db::pgtype::Text);
    query.execSql();
}

void PgConnectionHelperClass::AfterConnect(PgConnection &sender)
{
    // ConnectRunning is false when the connect was not started by ConnectDatabase or by code that
    // raises the flag itself, so it counts as a reconnect.
    if (!ConnectRunning)
        ShowMessage(txt::reconnect());
    // On the connection that connected, so that every copy has the variables too.
    SetSessionVariables(sender);
}

} // namespace kest::core
