#pragma once

// The database connection of the program: its settings and command-line
// switches, the TLS set-up with the certificate authority and the client
// certificate (and the prompt for the key's password), the connect step and
// the session variables sent after every connect.

#include <QString>
#include <QStringList>

#include <map>

namespace kest::db {
class PgConnection;
struct PgConnectionSettings;
}

namespace kest::core {

/// TLS modes of the connection, in the order the program has always listed them.
enum class PgSslMode { Disable, Require, Prefer, Allow, VerifyCa, VerifyFull };

/// The libpq name of a mode ("disable", "require", "verify-ca" …).
QString libpqSslModeName(PgSslMode mode);

// ---------------------------------------------------------------- settings
// Filled once per run from the defaults and the command line.

extern QString DbServer;     ///< "localhost"; srv=
extern QString DbName;       ///< "kest"; db=
extern QString DbUser;       ///< "postgres"; user= with every "." removed
extern QString DbOwnerRole;  ///< "postgres"; owner=
extern QString DbPassword;   ///< the installation's default password; pwd=
extern QString DbSchema;     ///< "public"; schema= (may be a comma-separated list)
extern int DbPort;           ///< 5432; port=
extern QString SslPrefix;    ///< ssl=: client certificate and key without ".crt"/".key"
extern QString RootCertFile; ///< "rootca.crt"; root=
extern PgSslMode SslMode;    ///< Require; sslmode=
/// True when the last valid sslmode= switch was REQUIRE: an explicit REQUIRE sets up TLS
/// with the certificate authority even without a client certificate.
extern bool SslRequireSwitch;
extern bool NoCrlCheck;      ///< nocrl
/// True while ConnectDatabase connects; windows that connect copies of the main
/// connection raise it around that work to keep the after-connect step silent.
extern bool ConnectRunning;

/// The installation's default database password (installation setting
/// "DefaultDatabasePassword"); empty when the installation names none, which
/// leaves the password to libpq (PGPASSWORD, the password file).
QString DefaultDbPassword();

/// Puts back the defaults the start uses before reading the switches: server,
/// database, user, owner role, password and schema.
void SetConnectionDefaults();

/// Unit start-up: the unit's own copies of the program folder and of the working
/// folder (the current folder, or the program folder when that is empty), both
/// with a trailing "/", and the default password. Relative certificate names
/// are taken from this working folder.
void InitConnectionUnit();
QString ConnectionProgramFolder();
QString ConnectionWorkingFolder();

// ---------------------------------------------------------------- TLS objects

/// Certificates kept in memory by name ("cacert", "clientcert"). Adding one reads
/// and checks the file, so that a broken file is reported before connecting.
class CertificateStorage
{
public:
    struct Entry {
        QString certificateFile;
        QString keyFile;  ///< empty for a certificate without its private key
        QString keyPassword;
    };

    /// Forgets every certificate.
    void clear() { m_entries.clear(); }
    /// Reads the PEM certificate of file under name (replacing one of that name).
    /// Throws std::runtime_error with OpenSSL's reason when it is no certificate.
    void addCertificate(const QString &name, const QString &file);
    /// Reads the private key of the certificate name from keyFile with password.
    /// Throws std::runtime_error when the key cannot be read or opened with it.
    void importPrivateKey(const QString &name, const QString &keyFile, const QString &password);
    void remove(const QString &name) { m_entries.erase(name); }
    /// The certificate of that name; nullptr when there is none.
    const Entry *find(const QString &name) const;
    int count() const { return int(m_entries.size()); }

private:
    std::map<QString, Entry> m_entries;
};

/// What the connection's TLS layer uses: the storage, the names under which it
/// finds the client certificate and the authority, and the revocation check.
class SslIOHandler
{
public:
    explicit SslIOHandler(CertificateStorage *storage = nullptr) : m_storage(storage) {}

    CertificateStorage *storage() const { return m_storage; }
    void setStorage(CertificateStorage *storage) { m_storage = storage; }
    QString clientCertificateName() const { return QStringLiteral("clientcert"); }
    QString caCertificateName() const { return QStringLiteral("cacert"); }

    /// True disables the validation against certificate revocation lists.
    bool disableCrlCheck() const { return m_disableCrlCheck; }
    void setDisableCrlCheck(bool on) { m_disableCrlCheck = on; }

    /// Writes the TLS part of settings: mode, authority, client certificate, key
    /// and its password, revocation list.
    void applyTo(kest::db::PgConnectionSettings &settings, PgSslMode mode) const;

private:
    CertificateStorage *m_storage;
    bool m_disableCrlCheck = false;
};

// ---------------------------------------------------------------- routines

/// Remembers the connection and its TLS objects, makes the after-connect step
/// below the connection's after-connect handler, sets the application name and
/// leaves the connection without TLS until PrepareSsl sets it up.
void InitConnectionHelper(kest::db::PgConnection *connection, CertificateStorage *storage,
                          SslIOHandler *sslHandler, const QString &applicationName);

/// Forgets each of the given objects that the helper remembers; their owner calls
/// it before freeing them, so that no later routine works through a freed object.
void ReleaseConnectionHelper(const kest::db::PgConnection *connection, const CertificateStorage *storage,
                             const SslIOHandler *sslHandler);

/// The program's command-line parameters (without the program name).
QStringList CommandLineParameters();

/// Reads the connection switches of params (by default the command line) into the
/// settings, then gives the remembered connection its server, database, user,
/// password and port and the TLS handler its revocation option. Shows the help
/// text for "/?" and "/help"; other parameters are ignored here.
void ParseConnectionSwitches();
void ParseConnectionSwitches(const QStringList &params);

/// The text shown for "/?" and "/help".
QString ConnectionHelpText();

/// Reads a number the way the command line always has: decimal with an optional
/// sign, or hexadecimal after "$"; 0 when the text is not a number.
int SwitchToInt(const QString &text);

/// TLS set-up from the files named by the switches; shows its own messages.
void PrepareSsl();

/// Adds the client certificate (SslPrefix + ".crt") and opens its private key
/// (SslPrefix + ".key") with password. False, with the certificate removed again,
/// when either cannot be read or the password does not open the key.
bool ImportClientCertificate(const QString &password);

/// Connects the remembered connection with the search path DbSchema. False with
/// the server's or the network's error text in error when it fails.
bool ConnectDatabase(QString &error);

/// The program's schema: the first entry of DbSchema (a search path, "a" or "a,b"), read
/// as the server reads a name there: blanks trimmed, folded to lower case unless written
/// in double quotes; "public" when empty. The server's zel_schema() applies the same rule
/// to myvars.schema, so the client and the server functions work in the same schema.
QString ProgramSchema();

/// text as an SQL string literal, escaped for any setting of standard_conforming_strings
/// (for the few statements that take no parameters, such as SET ROLE).
QString QuoteSqlLiteral(const QString &text);

/// Sets the session variables myvars.owner (DbOwnerRole) and myvars.schema (DbSchema)
/// on connection for the whole session, the values bound. Throws DbError.
void SetSessionVariables(kest::db::PgConnection &connection);

/// Holder of the after-connect handler; it has no instances.
class PgConnectionHelperClass
{
public:
    PgConnectionHelperClass() = delete;

    /// Runs after every successful connect of a connection carrying it: shows
    /// "Reconnect !" unless ConnectRunning is set, then sets the session variables
    /// myvars.owner and myvars.schema on that connection. Errors propagate.
    static void AfterConnect(kest::db::PgConnection &sender);
};

} // namespace kest::core
