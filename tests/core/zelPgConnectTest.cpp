// The connection unit: the switch table, the TLS set-up from its files, the
// connect step and the after-connect variables, and TLS against a server of the
// test's own with a certificate authority and client certificates made here.
#include "CoreFixture.h"

#include "core/DataModule.h"
#include "core/zelPgConnect.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/Dialogs.h"

#include "TestDatabase.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <libpq-fe.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>

using namespace kest::core;
using kest::db::PgConnection;
using kest::db::PgQuery;
using kest::test::ConnectedModule;
using kest::test::TestDatabase;
using kest::ui::Dialogs;

namespace {

// Encrypts client.key. It is compared exactly: "secr3t" is refused in
// BrokenFilesAreReportedOrRefused.
const char *const KeyPassword = "Secr3t";
const char *const CertUser = "kest_tls_user";  // the client certificates' common name
const char *const CaUser = "kest_ca_user";     // admitted over TLS without a certificate

// ---------------------------------------------------------------- certificates

QString run(const QString &program, const QStringList &args, const QString &folder = {})
{
    // Runs a program, waits for it and returns its output. A crash or a non-zero exit code throws,
    // with the command line and the output in the message.
    QProcess process;
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    // Error output is merged into the normal output, so the exception text holds what the program
    // complained about.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    process.waitForFinished(60000);
    const QString output = QString::fromLocal8Bit(process.readAll());
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error((program + " " + args.join(' ') + ": " + output).toStdString());
    return output;
}

/// A certificate authority, a server certificate for localhost and two client
/// certificates for CertUser: "client" with a password on its key, "plain" without.
struct Certificates {
    QTemporaryDir dir;

    // The order matters: the configuration comes first, then the authority, because signing the
    // server and client requests needs ca.key and ca.crt.
    Certificates()
    {
        QFile cnf(path("openssl.cnf"));
        cnf.open(QIODevice::WriteOnly);
        cnf.write("[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = Kest Test CA\n"
                  "[v3_ca]\nbasicConstraints = critical, CA:TRUE\n"
                  "keyUsage = critical, keyCertSign, cRLSign\nsubjectKeyIdentifier = hash\n"
                  "[server_ext]\nbasicConstraints = CA:FALSE\n"
                  "subjectAltName = DNS:localhost, IP:127.0.0.1\n"
                  "[client_ext]\nbasicConstraints = CA:FALSE\n");
        // Closing writes the buffered text out before openssl, a separate process, reads the file.
        cnf.close();
        const QStringList ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"};
        // With -x509 the request becomes a self-signed certificate at once, and that is the
        // authority. -nodes leaves its key without a password, so signing needs no prompt.
        openssl(QStringList{"req", "-x509", "-config", "openssl.cnf", "-extensions", "v3_ca"} + ec
                + QStringList{"-nodes", "-keyout", "ca.key", "-out", "ca.crt", "-days", "2"});
        openssl(QStringList{"req", "-new", "-config", "openssl.cnf"} + ec
                + QStringList{"-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost"});
        sign("server", "server_ext");
        clientCertificate("client", true);
        clientCertificate("plain", false);
        // libpq refuses a private key file that other users can read, so the keys are limited to
        // their owner.
        for (const char *key : {"ca.key", "server.key", "client.key", "plain.key"})
            QFile::setPermissions(path(key), QFile::ReadOwner | QFile::WriteOwner);
    }

    QString path(const QString &name) const { return dir.filePath(name); }

    // Runs inside the temporary folder, which is why the arguments can be bare file names.
    void openssl(const QStringList &args) const { run("openssl", args, dir.path()); }

    // Turns name.csr into name.crt, signed by the authority, with the extensions of the given
    // section of openssl.cnf.
    void sign(const QString &name, const QString &extensions) const
    {
        openssl({"x509", "-req", "-in", name + ".csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                 "-CAcreateserial", "-days", "2", "-extfile", "openssl.cnf", "-extensions",
                 extensions, "-out", name + ".crt"});
    }

    // Both client certificates carry CertUser as their common name, because the server's "cert"
    // method compares that name with the database user.
    void clientCertificate(const QString &name, bool withPassword) const
    {
        QStringList genkey{"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                           "-out", name + ".key"};
        QStringList request{"req", "-new", "-config", "openssl.cnf", "-key", name + ".key",
                            "-out", name + ".csr", "-subj", QString("/CN=") + CertUser};
        if (withPassword) {
            // Once the key is encrypted, making the request has to read it, so the same password
            // goes to both commands.
            genkey << "-aes-256-cbc" << "-pass" << QString("pass:") + KeyPassword;
            request << "-passin" << QString("pass:") + KeyPassword;
        }
        openssl(genkey);
        openssl(request);
        sign(name, "client_ext");
    }
};

// ---------------------------------------------------------------- a TLS server

bool runningAsRoot()
{
    return geteuid() == 0;
}

/// A PostgreSQL cluster of the test's own, on a free loopback port, with ssl=on and
/// a pg_hba.conf that admits CertUser by certificate over TLS, CaUser over TLS
/// without one, and refuses every connection without TLS.
class TlsServer
{
public:
    // Builds the cluster step by step: folders and TLS files, ownership, initdb, configuration,
    // start, roles. The configuration must follow initdb, which creates the data folder, and
    // precede the start, which reads it.
    explicit TlsServer(const Certificates &certs)
    {
        // The server programs are expected in this folder. stop() spells out the same path and
        // must change with it.
        const QString bin = "/usr/lib/postgresql/15/bin/";
        m_base.setAutoRemove(true);
        // The server runs as postgres when the tests run as root; it must reach its files.
        QFile::setPermissions(m_base.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                 | QFile::ReadGroup | QFile::ExeGroup
                                                 | QFile::ReadOther | QFile::ExeOther);
        const QString data = m_base.filePath("data");
        m_socket = m_base.filePath("sock");
        const QString tls = m_base.filePath("tls");
        for (const QString &d : {data, m_socket, tls})
            QDir().mkpath(d);
        for (const char *f : {"server.crt", "server.key", "ca.crt"})
            QFile::copy(certs.path(f), tls + "/" + f);
        // PostgreSQL will not start with a key file that is open to other users.
        QFile::setPermissions(tls + "/server.key", QFile::ReadOwner | QFile::WriteOwner);
        // Each path is named because the ownership change does not go down into folders. It comes
        // after the copies, so that the copied files are included.
        giveToServer({data, m_socket, tls, tls + "/server.crt", tls + "/server.key", tls + "/ca.crt"});

        // Local connections need no password, which admin() relies on. The cluster is thrown away
        // afterwards, so nothing is forced to disk.
        asServer(bin + "initdb", {"-D", data, "-U", "postgres", "-A", "trust", "-E", "UTF8",
                                  "--no-locale", "--no-sync"});
        m_data = data;
        m_port = freePort();
        // When a setting appears twice in postgresql.conf the last one counts, so lines added at
        // the end override those written by initdb.
        appendTo(data + "/postgresql.conf",
                 QString("listen_addresses = '127.0.0.1'\nport = %1\nunix_socket_directories = '%2'\n"
                         "ssl = on\nssl_cert_file = '%3/server.crt'\nssl_key_file = '%3/server.key'\n"
                         "ssl_ca_file = '%3/ca.crt'\nfsync = off\nmax_connections = 20\n")
                     .arg(m_port)
                     .arg(m_socket, tls));
        QFile hba(data + "/pg_hba.conf");
        // Truncating drops the rules initdb wrote. PostgreSQL uses the first rule that matches, so
        // leftover lines would admit connections this server has to refuse.
        hba.open(QIODevice::WriteOnly | QIODevice::Truncate);
        hba.write(QString("local all postgres trust\n"
                          "hostssl all %1 127.0.0.1/32 cert\n"
                          "hostssl all %2 127.0.0.1/32 trust\n"
                          "hostnossl all all 127.0.0.1/32 reject\n")
                      .arg(CertUser, CaUser)
                      .toUtf8());
        hba.close();
        // -w returns only once the server accepts connections, waiting at most 60 seconds, so
        // admin() can connect straight away.
        asServer(bin + "pg_ctl", {"-D", data, "-l", data + "/server.log", "-w", "-t", "60", "start"});
        m_started = true;
        // When a constructor throws, the object's destructor does not run. The server is already
        // up at this point, so it has to be stopped here.
        try {
            admin(QString("CREATE ROLE %1 LOGIN; CREATE ROLE %2 LOGIN").arg(CertUser, CaUser));
        } catch (...) {
            stop();
            throw;
        }
    }

    ~TlsServer() { stop(); }

    // May be called more than once: the flag is cleared first, so a second call does nothing.
    // Errors are swallowed because the destructor calls this, and an exception leaving a
    // destructor would end the program.
    void stop()
    {
        if (!m_started)
            return;
        m_started = false;
        try {
            // An immediate stop skips the orderly shutdown work, which a cluster about to be
            // deleted does not need.
            asServer("/usr/lib/postgresql/15/bin/pg_ctl", {"-D", m_data, "-m", "immediate", "stop"});
        } catch (const std::exception &) {
        }
    }

    int port() const { return m_port; }

    void admin(const QString &sql) const
    {
        // A host that begins with a slash is a socket folder to libpq. This takes the "local"
        // rule, so neither TLS nor a password is involved.
        const QByteArray conninfo = QString("host=%1 port=%2 user=postgres dbname=postgres")
                                        .arg(m_socket)
                                        .arg(m_port)
                                        .toUtf8();
        PGconn *conn = PQconnectdb(conninfo.constData());
        PGresult *res = PQexec(conn, sql.toUtf8().constData());
        // A failed connection needs no check of its own: the statement sent over it does not reach
        // either of these states.
        const bool ok = PQresultStatus(res) == PGRES_COMMAND_OK || PQresultStatus(res) == PGRES_TUPLES_OK;
        // Copied into a string because PQfinish frees the text along with the connection.
        const std::string message = PQerrorMessage(conn);
        PQclear(res);
        PQfinish(conn);
        if (!ok)
            throw std::runtime_error("TLS server: " + message);
    }

private:
    static int freePort()
    {
        // Port 0 asks the system for a free port. The probe closes on return, which leaves the
        // number for the server to bind.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

    static void appendTo(const QString &file, const QString &text)
    {
        QFile f(file);
        f.open(QIODevice::Append);
        f.write(text.toUtf8());
    }

    static void giveToServer(const QStringList &paths)
    {
        // Without root the server runs as the current user, who owns the files already.
        if (!runningAsRoot())
            return;
        const passwd *pw = getpwnam("postgres");
        if (!pw)
            throw std::runtime_error("TLS server: no postgres user");
        for (const QString &p : paths)
            if (chown(QFile::encodeName(p).constData(), pw->pw_uid, pw->pw_gid) != 0)
                throw std::runtime_error("TLS server: chown failed");
    }

    // initdb refuses to run as root: the server's programs then run as postgres.
    static void asServer(const QString &program, const QStringList &args)
    {
        // Starts from the root folder because the postgres user may have no access to the folder
        // the tests run in.
        if (runningAsRoot())
            run("runuser", QStringList{"-u", "postgres", "--", program} + args, "/");
        else
            run(program, args);
    }

    // Members are destroyed after the destructor body has run, so the server is stopped before its
    // files are removed.
    QTemporaryDir m_base;
    QString m_data;
    QString m_socket;
    int m_port = 0;
    // Set only after pg_ctl has started the server. Until then stop() has nothing to do.
    bool m_started = false;
};

// ---------------------------------------------------------------- fixture

class ZelPgConnectTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The switch values are globals and would carry over from one test to the next. They are
        // reset before the module is made and the helper is given its objects.
        kest::test::resetCoreGlobals();
        dm = std::make_unique<TDM>();
        InitConnectionHelper(dm->PgConnection1, dm->ScCryptoAPIStorage, dm->CRSSLIOHandler,
                             "Le Kest test");
    }

    // What the connection was given, as opposed to the globals the switches fill. Several tests
    // compare the two.
    const kest::db::PgConnectionSettings &settings() const { return dm->PgConnection1->settings(); }

    // Keeps the order of display, so the results can be compared with a case's messages by
    // position.
    QList<Dialogs::Shown> shownOfKind(const QString &kind) const
    {
        QList<Dialogs::Shown> out;
        for (const Dialogs::Shown &s : Dialogs::shown())
            if (s.kind == kind)
                out.append(s);
        return out;
    }

    std::unique_ptr<TDM> dm;
};

// Gives the first column as text. A NULL becomes "<null>", which keeps it apart from an empty
// string.
QString queryText(PgConnection &connection, const QString &sql)
{
    PgQuery query(&connection);
    query.setSql(sql);
    query.open();
    return query.field(0).isNull() ? QStringLiteral("<null>") : query.field(0).asString();
}

// ---------------------------------------------------------------- switches

struct Expected {
    // Starts out as the state after no switches at all, so each case changes only what its own
    // switches should change.
    QString server = "localhost", name = "kest", user = "postgres", owner = "postgres",
            password = "", schema = "public", sslPrefix = "", rootCert = "rootca.crt";
    int port = 5432;
    PgSslMode mode = PgSslMode::Require;
    // REQUIRE is also the default mode, so the mode alone cannot tell whether it was asked for.
    // PrepareSsl turns TLS on for an explicit sslmode=REQUIRE but not for the bare default.
    bool requireSwitch = false;
    bool noCrl = false;
    QStringList messages;
};

struct SwitchCase {
    const char *name;
    QStringList params;
    // Applied to a fresh Expected. Values it leaves alone are still compared, so a switch that
    // changes something else fails its case.
    std::function<void(Expected &)> expect;
};

TEST_F(ZelPgConnectTest, SwitchTable)
{
    const QString help = ConnectionHelpText();
    // The switch name matches in any case while its value keeps its own: "SrV=Host.Local" gives
    // "Host.Local". $1538 is hexadecimal for 5432, and a port that is not wholly a number becomes
    // 0. The unknown mode "verify-full" leaves the earlier VERIFYCA in force.
    const SwitchCase cases[] = {
        {"no switches", {}, [](Expected &) {}},
        {"db= keeps the case of its value", {"DB=MyBase"}, [](Expected &e) { e.name = "MyBase"; }},
        {"srv=", {"srv=db.example.org"}, [](Expected &e) { e.server = "db.example.org"; }},
        {"user= loses its dots, keeps its at sign", {"user=jean.dupont@zel.fr"},
         [](Expected &e) { e.user = "jeandupont@zelfr"; }},
        {"port= decimal", {"port=5433"}, [](Expected &e) { e.port = 5433; }},
        {"port= hexadecimal after $", {"port=$1538"}, [](Expected &e) { e.port = 5432; }},
        {"port= not a number", {"port=abc"}, [](Expected &e) { e.port = 0; }},
        {"port= with trailing text", {"port=54x"}, [](Expected &e) { e.port = 0; }},
        {"port= empty", {"port="}, [](Expected &e) { e.port = 0; }},
        {"owner=", {"owner=kest_owner"}, [](Expected &e) { e.owner = "kest_owner"; }},
        {"nocrl", {"nocrl"}, [](Expected &e) { e.noCrl = true; }},
        {"anything starting with nocrl", {"NOCRLplease"}, [](Expected &e) { e.noCrl = true; }},
        {"pwd=", {"pwd=P=ss;word"}, [](Expected &e) { e.password = "P=ss;word"; }},
        {"schema= list", {"schema=other,public"}, [](Expected &e) { e.schema = "other,public"; }},
        {"ssl=", {"ssl=certs/me"}, [](Expected &e) { e.sslPrefix = "certs/me"; }},
        {"sslmode=verifyca in any case", {"sslmode=VerifyCa"}, [](Expected &e) { e.mode = PgSslMode::VerifyCa; }},
        {"sslmode=VERIFYFULL", {"sslmode=VERIFYFULL"}, [](Expected &e) { e.mode = PgSslMode::VerifyFull; }},
        {"sslmode=PREFER", {"sslmode=prefer"}, [](Expected &e) { e.mode = PgSslMode::Prefer; }},
        {"sslmode=ALLOW", {"sslmode=ALLOW"}, [](Expected &e) { e.mode = PgSslMode::Allow; }},
        {"sslmode=REQUIRE is remembered as asked", {"sslmode=require"},
         [](Expected &e) { e.requireSwitch = true; }},
        {"sslmode= unknown leaves the mode", {"sslmode=VERIFYCA", "sslmode=verify-full"},
         [](Expected &e) { e.mode = PgSslMode::VerifyCa; }},
        {"sslmode=DISABLE cannot be chosen", {"sslmode=DISABLE"}, [](Expected &) {}},
        {"root=", {"root=/etc/kest/ca.pem"}, [](Expected &e) { e.rootCert = "/etc/kest/ca.pem"; }},
        {"/? shows the help", {"/?"}, [&](Expected &e) { e.messages = {help}; }},
        {"/help in any case", {"/HELP"}, [&](Expected &e) { e.messages = {help}; }},
        {"/? only exactly", {"/?x", "/helpme"}, [](Expected &) {}},
        {"unknown and start switches are ignored here",
         {"foo=bar", "api=x", "v0api=h:1", "backup=b", "notisvorel", "kest"}, [](Expected &) {}},
        {"the last of a switch wins", {"db=a", "db=b"}, [](Expected &e) { e.name = "b"; }},
        {"prefix compared on the lowered parameter", {"SrV=Host.Local"},
         [](Expected &e) { e.server = "Host.Local"; }},
    };
    for (const SwitchCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this a value or a shown help text from the previous case would be taken for this
        // one's.
        kest::test::resetCoreGlobals();
        Expected e;
        c.expect(e);
        ParseConnectionSwitches(c.params);
        EXPECT_EQ(DbServer, e.server);
        EXPECT_EQ(DbName, e.name);
        EXPECT_EQ(DbUser, e.user);
        EXPECT_EQ(DbOwnerRole, e.owner);
        EXPECT_EQ(DbPassword, e.password);
        EXPECT_EQ(DbSchema, e.schema);
        EXPECT_EQ(DbPort, e.port);
        EXPECT_EQ(SslPrefix, e.sslPrefix);
        EXPECT_EQ(RootCertFile, e.rootCert);
        EXPECT_EQ(SslMode, e.mode);
        EXPECT_EQ(SslRequireSwitch, e.requireSwitch);
        EXPECT_EQ(NoCrlCheck, e.noCrl);
        EXPECT_EQ(Dialogs::shownTexts(), e.messages);
        // What the connection receives.
        EXPECT_EQ(settings().host, e.server);
        EXPECT_EQ(settings().database, e.name);
        EXPECT_EQ(settings().user, e.user);
        EXPECT_EQ(settings().password, e.password);
        EXPECT_EQ(dm->CRSSLIOHandler->disableCrlCheck(), e.noCrl);
        // A port of 0 is left out here. ConnectFailureGivesTheTextAndClearsConnectRunning shows
        // that it leads to a refused connection.
        if (e.port > 0)
            EXPECT_EQ(settings().port, e.port);
    }
}

TEST_F(ZelPgConnectTest, HelpTextListsEverySwitchOnItsLine)
{
    // The text is compared whole, CR LF included. backup= is listed too, although
    // ParseStartSwitches is the one that handles it.
    EXPECT_EQ(ConnectionHelpText(),
              "db=<Database name>\r\nsrv=<Server name or address>\r\nuser=<User name>\r\n"
              "schema=<Schema name>\r\nowner=<Role name for DDL>\r\npwd=<Passwrd>\r\n"
              "root=<root-ca.crt>\r\nssl=<prefix>\r\nbackup=<filename_%DATE%>\r\n"
              "sslmode=VERIFYCA|REQUIRE|PREFER|ALLOW|VERIFYFULL\r\nnocrl\r\n");
}

TEST_F(ZelPgConnectTest, SwitchNumbers)
{
    struct Case {
        const char *text;
        int value;
    };
    // Leading spaces and a sign are accepted, while trailing characters, a "0x" prefix, a bare "$"
    // and digits outside ASCII give 0. One above the 32-bit maximum gives 0 instead of wrapping
    // round. The lowest value is written as a subtraction because 2147483648 does not fit an int.
    const Case cases[] = {{"5432", 5432}, {"$1538", 5432}, {"$ff", 255}, {"-12", -12},
                          {"+7", 7},      {"  42", 42},    {"42 ", 0},   {"", 0},
                          {"$", 0},       {"0x10", 0},     {"2147483647", 2147483647},
                          {"2147483648", 0}, {"-2147483648", -2147483647 - 1}, {"١٢", 0}};
    for (const Case &c : cases)
        EXPECT_EQ(SwitchToInt(QString::fromUtf8(c.text)), c.value) << c.text;
}

TEST_F(ZelPgConnectTest, StartSwitches)
{
    struct Case {
        const char *name;
        QStringList params;
        std::function<void()> check;
    };
    // The first %DATE% must become eight digits, a dash and six digits. The second must still be
    // there as typed.
    const QRegularExpression stamp("^save_\\d{8}-\\d{6}_%DATE%\\.zip$");
    const Case cases[] = {
        {"api= is obsolete", {"api=host:1"}, [] {
             EXPECT_EQ(Dialogs::shownTexts(),
                       QStringList{"api= is no longer valid. Use v0api= and/or v1api= instead"});
         }},
        {"v0api= host and port", {"v0api=api.test:8443"}, [] {
             // The text after the colon is the port. Without a colon the port is 0, as the v1api=
             // case shows, and the other interface's host stays empty.
             EXPECT_EQ(ApiV0Host, "api.test");
             EXPECT_EQ(ApiV0Port, 8443);
             EXPECT_EQ(ApiV1Host, "");
         }},
        {"v1api= without a port", {"V1API=api.test"}, [] {
             EXPECT_EQ(ApiV1Host, "api.test");
             EXPECT_EQ(ApiV1Port, 0);
         }},
        {"v1api= cut at the first colon", {"v1api=https://api.test:443"}, [] {
             // Everything after the first colon counts as the port. "//api.test:443" is not a
             // number, so the port is 0 and the host is only "https".
             EXPECT_EQ(ApiV1Host, "https");
             EXPECT_EQ(ApiV1Port, 0);
         }},
        {"backup= replaces the first %DATE% only", {"backup=save_%DATE%_%DATE%.zip"}, [&] {
             EXPECT_TRUE(stamp.match(dm->BackupName).hasMatch()) << dm->BackupName.toStdString();
         }},
        {"backup= %date% in lower case stays", {"backup=x_%date%"}, [&] {
             EXPECT_EQ(dm->BackupName, "x_%date%");
         }},
        {"the last backup= wins", {"backup=first", "backup=second"}, [&] {
             EXPECT_EQ(dm->BackupName, "second");
         }},
        {"notisvorel clears developer mode", {"NotIsVorel"}, [] { EXPECT_FALSE(DeveloperMode); }},
        {"connection switches are ignored here", {"db=x", "/?"}, [&] {
             EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
             EXPECT_TRUE(DeveloperMode);
             EXPECT_EQ(dm->BackupName, "");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kest::test::resetCoreGlobals();
        // Both values start out different from what the cases expect, so a parse that left them
        // untouched would be noticed: BackupName must become empty even when no backup= is given.
        DeveloperMode = true;
        dm->BackupName = "left over";
        dm->ParseStartSwitches(c.params);
        c.check();
    }
}

TEST_F(ZelPgConnectTest, QuotedLiterals)
{
    EXPECT_EQ(QuoteSqlLiteral("kest_owner"), "'kest_owner'");
    EXPECT_EQ(QuoteSqlLiteral("o'wner"), "'o''wner'");
    // A backslash calls for the E'' form, with backslashes doubled as well as quotes. The leading
    // space keeps the E apart from a word placed before the literal.
    EXPECT_EQ(QuoteSqlLiteral("a\\b'"), " E'a\\\\b'''");
}

// ---------------------------------------------------------------- TLS set-up from files

struct TlsCase {
    const char *name;
    QStringList files;     // of the certificate folder, copied into the working folder
    QStringList switches;  // "{dir}" stands for the certificate folder
    QStringList answers;   // to the password prompts
    QStringList messages;  // "{dir}" as above
    // Counts the prompts shown, not the answers queued: in the empty answer case the third answer
    // is not used.
    int prompts;
    QString mode;          // the libpq mode the connection ends with
    // True when the connection must end up with a certificate and a key. It is false in the modes
    // that only check the authority.
    bool clientCert;
};

TEST_F(ZelPgConnectTest, PrepareSslFromTheFiles)
{
    Certificates certs;
    // ssl= alone is enough for TLS in the default "require" mode, and a missing or unopened file
    // turns TLS off altogether. A wrong password brings the prompt back, while an empty answer or
    // Cancel ends it, so "wrong" followed by "" makes two prompts and no TLS.
    const TlsCase cases[] = {
        {"no TLS switch: no TLS", {"ca.crt"}, {}, {}, {}, 0, "disable", false},
        {"unencrypted key: no prompt", {"ca.crt", "plain.crt", "plain.key"},
         {"ssl={dir}/plain", "root={dir}/ca.crt"}, {}, {}, 0, "require", true},
        {"encrypted key: an empty answer ends the prompts", {"ca.crt", "client.crt", "client.key"},
         {"ssl={dir}/client", "root={dir}/ca.crt", "sslmode=VERIFYFULL"}, {"wrong", "", KeyPassword}, {}, 2,
         "disable", false},
        {"encrypted key: right at the second try", {"ca.crt", "client.crt", "client.key"},
         {"ssl={dir}/client", "root={dir}/ca.crt", "sslmode=VERIFYFULL"}, {"wrong", KeyPassword}, {}, 2,
         "verify-full", true},
        {"encrypted key: cancelled", {"ca.crt", "client.crt", "client.key"},
         {"ssl={dir}/client", "root={dir}/ca.crt"}, {"Cancel"}, {}, 1, "disable", false},
        {"relative names from the working folder", {"ca.crt", "plain.crt", "plain.key"},
         {"ssl=plain", "root=ca.crt"}, {}, {}, 0, "require", true},
        {"authority missing", {"plain.crt", "plain.key"}, {"ssl={dir}/plain", "root={dir}/ca.crt"}, {},
         {"Certificat de la CA non trouvé : {dir}/ca.crt"}, 0, "disable", false},
        {"certificate missing", {"ca.crt", "plain.key"}, {"ssl={dir}/plain", "root={dir}/ca.crt"}, {},
         {"Certificat personnel non trouvé : {dir}/plain.crt"}, 0, "disable", false},
        {"key missing", {"ca.crt", "plain.crt"}, {"ssl={dir}/plain", "root={dir}/ca.crt"}, {},
         {"Clé privée \"{dir}/plain.key\" non trouvée"}, 0, "disable", false},
        {"verifyca without ssl=: the authority only", {"ca.crt"}, {"sslmode=verifyca", "root={dir}/ca.crt"},
         {}, {}, 0, "verify-ca", false},
        {"verifyfull without the authority", {}, {"sslmode=VERIFYFULL", "root={dir}/ca.crt"}, {},
         {"Certificat de la CA non trouvé : {dir}/ca.crt"}, 0, "disable", false},
        {"unknown sslmode without ssl=: no TLS", {"ca.crt"}, {"sslmode=strict", "root={dir}/ca.crt"}, {}, {},
         0, "disable", false},
        {"explicit REQUIRE without ssl=: TLS with the authority", {"ca.crt"},
         {"sslmode=REQUIRE", "root={dir}/ca.crt"}, {}, {}, 0, "require", false},
        {"default authority name in the working folder", {"rootca.crt"}, {"sslmode=prefer"}, {}, {}, 0,
         "prefer", false},
    };
    for (const TlsCase &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir work;
        const QString dir = work.path();
        // rootca.crt is the authority's certificate copied under the default name, for the case
        // that gives no root= switch.
        for (const QString &f : c.files)
            QFile::copy(certs.path(f == "rootca.crt" ? "ca.crt" : f), dir + "/" + f);
        const QString previous = QDir::currentPath();
        // Relative names, the default authority's included, are looked up from the working folder,
        // so it has to be this case's folder while PrepareSsl runs.
        QDir::setCurrent(dir);
        kest::test::resetCoreGlobals();
        // A new module starts with an empty certificate storage. The helper still points at the
        // old module's objects and has to be given the new ones.
        dm = std::make_unique<TDM>();
        InitConnectionHelper(dm->PgConnection1, dm->ScCryptoAPIStorage, dm->CRSSLIOHandler, "t");
        QStringList switches;
        for (const QString &s : c.switches)
            switches << QString(s).replace("{dir}", dir);
        ParseConnectionSwitches(switches);
        // Must come before PrepareSsl, which shows the prompts and takes these answers in order.
        Dialogs::queueAnswers(c.answers);
        PrepareSsl();
        // The working folder belongs to the whole process, and this case's folder is deleted at
        // the end of the loop body.
        QDir::setCurrent(previous);

        QStringList messages;
        for (const QString &m : c.messages)
            messages << QString(m).replace("{dir}", dir);
        EXPECT_EQ(shownOfKind("message").size(), messages.size());
        // Bounded by both sizes, because a differing count has only been reported above and does
        // not stop the test.
        for (int i = 0; i < messages.size() && i < shownOfKind("message").size(); ++i)
            EXPECT_EQ(shownOfKind("message").at(i).text, messages.at(i));
        const QList<Dialogs::Shown> prompts = shownOfKind("password");
        EXPECT_EQ(prompts.size(), c.prompts);
        for (const Dialogs::Shown &p : prompts) {
            EXPECT_EQ(p.caption, "Déchiffrer votre clé privée");
            EXPECT_EQ(p.text, "Entrez le mot de passe de votre clé privée");
        }
        EXPECT_EQ(settings().sslMode, c.mode);
        // A full path is expected even where the switch gave a relative name, so the setting holds
        // after the working folder changes.
        if (c.mode != "disable")
            EXPECT_EQ(settings().sslRootCert, dir + "/" + (c.files.contains("rootca.crt") ? "rootca.crt" : "ca.crt"));
        EXPECT_EQ(!settings().sslCert.isEmpty(), c.clientCert);
        EXPECT_EQ(!settings().sslKey.isEmpty(), c.clientCert);
        if (c.clientCert) {
            // Only client.key is encrypted. For plain.key the connection must receive an empty
            // password.
            const bool encrypted = settings().sslKey.endsWith("client.key");
            EXPECT_EQ(settings().sslPassword, encrypted ? QString(KeyPassword) : QString());
        }
        // A failed set-up leaves no client certificate behind in the storage.
        EXPECT_EQ(dm->ScCryptoAPIStorage->find("clientcert") != nullptr, c.clientCert);
        // Drops unused answers, such as the password left over from the empty answer case, so that
        // a later prompt cannot take them.
        Dialogs::resetScript();
    }
}

TEST_F(ZelPgConnectTest, BrokenFilesAreReportedOrRefused)
{
    Certificates certs;
    QTemporaryDir work;
    const QString dir = work.path();
    QFile bad(dir + "/bad.crt");
    bad.open(QIODevice::WriteOnly);
    bad.write("not a certificate\n");
    bad.close();

    // A broken authority file: "Erreur: …" and no TLS.
    ParseConnectionSwitches({"sslmode=VERIFYCA", "root=" + dir + "/bad.crt"});
    PrepareSsl();
    ASSERT_EQ(Dialogs::shownTexts().size(), 1);
    // Only the start is compared, since the rest of the message is the reason the file was
    // refused.
    EXPECT_TRUE(Dialogs::shownTexts().at(0).startsWith("Erreur: " + dir + "/bad.crt: "))
        << Dialogs::shownTexts().at(0).toStdString();
    EXPECT_EQ(settings().sslMode, "disable");

    // A key that is no key is never imported, whatever the password.
    QFile::copy(certs.path("plain.crt"), dir + "/junk.crt");
    QFile::copy(dir + "/bad.crt", dir + "/junk.key");
    // Set directly instead of through ssl=. The import adds .crt and .key to this prefix. The
    // certificate here is a good one, so the key must be what makes it fail.
    SslPrefix = dir + "/junk";
    EXPECT_FALSE(ImportClientCertificate(""));
    EXPECT_FALSE(ImportClientCertificate("x"));
    EXPECT_EQ(dm->ScCryptoAPIStorage->find("clientcert"), nullptr);
    // The key of another certificate's file name opens with its own password only.
    SslPrefix = certs.path("client");
    // An encrypted key needs its exact password: neither an empty one nor one that differs in case
    // opens it.
    EXPECT_FALSE(ImportClientCertificate(""));
    EXPECT_FALSE(ImportClientCertificate("secr3t"));
    EXPECT_TRUE(ImportClientCertificate(KeyPassword));
}

TEST_F(ZelPgConnectTest, NoCrlTurnsTheRevocationCheckOff)
{
    Certificates certs;
    ParseConnectionSwitches({"sslmode=VERIFYCA", "root=" + certs.path("ca.crt")});
    PrepareSsl();
    // An empty value leaves libpq to its default revocation list, which it uses if that file
    // exists.
    EXPECT_EQ(settings().sslCrl, "");
    kest::test::resetCoreGlobals();
    InitConnectionHelper(dm->PgConnection1, dm->ScCryptoAPIStorage, dm->CRSSLIOHandler, "t");
    ParseConnectionSwitches({"sslmode=VERIFYCA", "root=" + certs.path("ca.crt"), "nocrl"});
    PrepareSsl();
    // With nocrl the setting names a file that does not exist. libpq passes over a list it cannot
    // find, so no revocation check takes place.
    EXPECT_FALSE(settings().sslCrl.isEmpty());
    EXPECT_FALSE(QFile::exists(settings().sslCrl));
}

// ---------------------------------------------------------------- connect and after-connect

TEST_F(ZelPgConnectTest, DefaultsConnectWithoutTls)
{
    // Even an empty list has an effect: it hands the default values to the connection, and the
    // checks below read them there.
    ParseConnectionSwitches({});
    PrepareSsl();
    EXPECT_EQ(settings().host, "localhost");
    EXPECT_EQ(settings().database, "kest");
    EXPECT_EQ(settings().user, "postgres");
    EXPECT_EQ(settings().port, 5432);
    EXPECT_EQ(settings().applicationName, "Le Kest test");
    // Explicitly: libpq would otherwise try TLS first.
    EXPECT_EQ(settings().sslMode, "disable");
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
}

TEST_F(ZelPgConnectTest, ConnectFailureGivesTheTextAndClearsConnectRunning)
{
    ParseConnectionSwitches({"srv=127.0.0.1", "port=1"});
    QString error;
    EXPECT_FALSE(ConnectDatabase(error));
    // A flag left raised after a failure would silence the "Reconnect !" message of later
    // connections.
    EXPECT_FALSE(ConnectRunning);
    EXPECT_TRUE(error.contains("port 1 failed")) << error.toStdString();

    // A port that is not a number is port 0, and that fails rather than meaning "default".
    ParseConnectionSwitches({"port=abc"});
    EXPECT_FALSE(ConnectDatabase(error));
    EXPECT_TRUE(error.contains("invalid port number")) << error.toStdString();
    // The failure comes back through the error text, and the caller decides whether to show it.
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
}


TEST_F(ZelPgConnectTest, TheHelperForgetsTheModuleItWasGivenWhenTheModuleGoes)
{
    // The module frees its connection and TLS objects: the helper must not work
    // through them afterwards (switches, TLS set-up and connect all reach them).
    dm.reset();
    // These two calls have no result to check. They must simply do nothing instead of reaching the
    // freed objects.
    ParseConnectionSwitches({"srv=elsewhere", "nocrl"});
    PrepareSsl();
    QString error;
    EXPECT_FALSE(ConnectDatabase(error));
    EXPECT_EQ(error, "The connection helper is not initialised");

    // A later module is remembered afresh, and a module that goes leaves another's alone.
    dm = std::make_unique<TDM>();
    InitConnectionHelper(dm->PgConnection1, dm->ScCryptoAPIStorage, dm->CRSSLIOHandler, "t");
    {
        // Created and destroyed within the block, without being given to the helper, which must
        // keep pointing at dm's objects.
        TDM other;
    }
    ParseConnectionSwitches({"srv=here"});
    EXPECT_EQ(settings().host, "here");
}
TEST_F(ZelPgConnectTest, AfterConnectSetsTheVariablesOnMainAndClones)
{
    TestDatabase db;
    db.exec("CREATE SCHEMA other");
    // The quote in the owner's name would break the statement that sets the variables if it were
    // not sent as a quoted literal.
    ParseConnectionSwitches(kest::test::switchesFor(db)
                            + QStringList{"owner=kest_o'wner", "schema=other,public"});
    QString error;
    ASSERT_TRUE(ConnectDatabase(error)) << error.toStdString();
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
    PgConnection &main = *dm->PgConnection1;
    EXPECT_EQ(queryText(main, "SELECT current_setting('myvars.owner')"), "kest_o'wner");
    EXPECT_EQ(queryText(main, "SELECT current_setting('myvars.schema')"), "other,public");
    // The schema list goes to two places: the variable myvars.schema and the session's own
    // search_path.
    EXPECT_EQ(queryText(main, "SELECT current_setting('search_path')"), "other,public");

    // A copy that takes over the handlers, connected with ConnectRunning raised: silent,
    // and its own session has the variables.
    std::unique_ptr<PgConnection> copy = main.clone(true);
    // Marks the connect as the program's own, which keeps the handler from showing "Reconnect !".
    ConnectRunning = true;
    copy->connect();
    ConnectRunning = false;
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
    EXPECT_EQ(queryText(*copy, "SELECT current_setting('myvars.owner')"), "kest_o'wner");
    EXPECT_EQ(queryText(*copy, "SELECT current_setting('myvars.schema')"), "other,public");

    // Any connect not made by the start is announced, and the variables come back.
    std::unique_ptr<PgConnection> second = main.clone(true);
    second->connect();
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Reconnect !"});
    EXPECT_EQ(queryText(*second, "SELECT current_setting('myvars.owner')"), "kest_o'wner");
    Dialogs::resetScript();
    // Connecting main again runs the handler again, so the message appears and the variables are
    // set once more.
    main.connect();
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Reconnect !"});
    EXPECT_EQ(queryText(main, "SELECT current_setting('myvars.schema')"), "other,public");
}

TEST_F(ZelPgConnectTest, ModuleHandlerBeforeTheHelperTakesOver)
{
    // The module's own handler, bound before InitConnectionHelper replaces it, sends the
    // same variables.
    TestDatabase db;
    // Not passed to InitConnectionHelper, so its connection still has the handler the module bound
    // itself.
    TDM module;
    ParseConnectionSwitches(kest::test::switchesFor(db));
    kest::db::PgConnectionSettings s = settings();
    // PrepareSsl does not run in this test, so the mode that turns TLS off has to be set by hand.
    s.sslMode = "disable";
    module.PgConnection1->setSettings(s);
    ConnectRunning = true;
    module.PgConnection1->connect();
    ConnectRunning = false;
    EXPECT_EQ(queryText(*module.PgConnection1, "SELECT current_setting('myvars.owner')"), "postgres");
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
}

// ---------------------------------------------------------------- TLS against a server

class ZelPgConnectTlsTest : public ZelPgConnectTest
{
protected:
    // Certificates and server are made once for the whole suite, since creating a cluster is slow.
    // The tests only read from them. The server takes its TLS files from the certificates, so
    // those come first.
    static void SetUpTestSuite()
    {
        s_certs = std::make_unique<Certificates>();
        s_server = std::make_unique<TlsServer>(*s_certs);
    }
    static void TearDownTestSuite()
    {
        s_server.reset();
        s_certs.reset();
    }

    QStringList serverSwitches(const QString &user) const
    {
        // The name must be localhost, which the server certificate carries: VERIFYFULL compares
        // the two.
        return {"db=postgres", "srv=localhost", "port=" + QString::number(s_server->port()),
                "user=" + user};
    }

    bool connect(const QStringList &switches, QString &error)
    {
        // The three steps depend on this order. PrepareSsl works from the values the switches set,
        // and ConnectDatabase uses the TLS settings PrepareSsl leaves on the connection.
        ParseConnectionSwitches(switches);
        PrepareSsl();
        return ConnectDatabase(error);
    }

    QString sessionTls()
    {
        // Asks the server about its own end of this session. It gives "true /CN=kest_tls_user"
        // when a client certificate was used, and "true -" for TLS without one.
        return queryText(*dm->PgConnection1,
                         "SELECT ssl::text || ' ' || coalesce(client_dn, '-') FROM pg_stat_ssl "
                         "WHERE pid = pg_backend_pid()");
    }

    static std::unique_ptr<Certificates> s_certs;
    static std::unique_ptr<TlsServer> s_server;
};

std::unique_ptr<Certificates> ZelPgConnectTlsTest::s_certs;
std::unique_ptr<TlsServer> ZelPgConnectTlsTest::s_server;

TEST_F(ZelPgConnectTlsTest, ClientCertificateWithAPasswordConnectsAfterThePrompt)
{
    // The first answer fails to open the key, so a second prompt must follow, and the connection
    // goes on with the second answer.
    Dialogs::queueAnswers({"wrong", KeyPassword});
    QString error;
    ASSERT_TRUE(connect(serverSwitches(CertUser)
                            + QStringList{"ssl=" + s_certs->path("client"),
                                          "root=" + s_certs->path("ca.crt"), "sslmode=VERIFYFULL"},
                        error))
        << error.toStdString();
    EXPECT_EQ(shownOfKind("password").size(), 2);
    EXPECT_TRUE(shownOfKind("message").isEmpty());
    EXPECT_EQ(sessionTls(), QString("true /CN=") + CertUser);
    EXPECT_EQ(queryText(*dm->PgConnection1, "SELECT current_user"), CertUser);
    // The variables must be set after a TLS connect just as after a plain one.
    EXPECT_EQ(queryText(*dm->PgConnection1, "SELECT current_setting('myvars.owner')"), "postgres");
}

TEST_F(ZelPgConnectTlsTest, KeyWithoutPasswordConnectsWithoutPrompt)
{
    QString error;
    ASSERT_TRUE(connect(serverSwitches(CertUser)
                            + QStringList{"ssl=" + s_certs->path("plain"),
                                          "root=" + s_certs->path("ca.crt")},
                        error))
        << error.toStdString();
    // Covers both kinds of dialog: no password was asked for and no message was shown.
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
    EXPECT_EQ(sessionTls(), QString("true /CN=") + CertUser);
}

TEST_F(ZelPgConnectTlsTest, WithoutTheCertificateTheServerDecides)
{
    // No TLS switch at all: a plain connection, which this server refuses.
    QString error;
    EXPECT_FALSE(connect(serverSwitches(CaUser), error));
    // The text comes from the server's hostnossl rule, so the connection did reach the server and
    // was refused there.
    EXPECT_TRUE(error.contains("no encryption")) << error.toStdString();

    // The prompt cancelled: no TLS either, and the certificate user is refused.
    kest::test::resetCoreGlobals();
    InitConnectionHelper(dm->PgConnection1, dm->ScCryptoAPIStorage, dm->CRSSLIOHandler, "t");
    Dialogs::queueAnswer("Cancel");
    EXPECT_FALSE(connect(serverSwitches(CertUser)
                             + QStringList{"ssl=" + s_certs->path("client"),
                                           "root=" + s_certs->path("ca.crt")},
                         error));
    // Cancel ends the prompts at once, and the connection is then tried without TLS instead of
    // being given up.
    EXPECT_EQ(shownOfKind("password").size(), 1);
    EXPECT_TRUE(error.contains("no encryption")) << error.toStdString();
    EXPECT_FALSE(ConnectRunning);
}

TEST_F(ZelPgConnectTlsTest, AuthorityOnlyModesVerifyTheServer)
{
    QString error;
    ASSERT_TRUE(connect(serverSwitches(CaUser)
                            + QStringList{"sslmode=verifyca", "root=" + s_certs->path("ca.crt")},
                        error))
        << error.toStdString();
    // The session is encrypted, and the dash shows that the client sent no certificate.
    EXPECT_EQ(sessionTls(), "true -");

    // An explicit REQUIRE sets up TLS with the authority as well.
    kest::test::resetCoreGlobals();
    InitConnectionHelper(dm->PgConnection1, dm->ScCryptoAPIStorage, dm->CRSSLIOHandler, "t");
    ASSERT_TRUE(connect(serverSwitches(CaUser)
                            + QStringList{"sslmode=REQUIRE", "root=" + s_certs->path("ca.crt")},
                        error))
        << error.toStdString();
    EXPECT_EQ(sessionTls(), "true -");

    // Another authority does not vouch for this server.
    Certificates other;
    kest::test::resetCoreGlobals();
    InitConnectionHelper(dm->PgConnection1, dm->ScCryptoAPIStorage, dm->CRSSLIOHandler, "t");
    // Both authorities bear the same name, since openssl.cnf is written with fixed text. The
    // refusal therefore rests on the key that signed the server's certificate, not on a differing
    // name.
    EXPECT_FALSE(connect(serverSwitches(CaUser)
                             + QStringList{"sslmode=VERIFYCA", "root=" + other.path("ca.crt")},
                         error));
    EXPECT_TRUE(error.contains("certificate verify failed")) << error.toStdString();
}

} // namespace
