// The about box and the update check against an HTTPS server of the test's
// own: the request, newer, equal and older versions, the installer's name
// from the answer, HTTP errors and certificates that fail validation.
#include "AppFixture.h"
#include "HttpsTestServer.h"

#include "app/About.h"
#include "core/DataModule.h"
#include "core/zelPgConnect.h"
#include "platform/ui/Dialogs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QUrlQuery>

using namespace kest::core;
using kest::app::TFAbout;
using kest::test::HttpsTestServer;
using kest::test::TestCertificates;
using kest::ui::Dialogs;

namespace {

// Route key for the version request: the path alone. The server still matches it when the request
// carries a query string, while the recorded target keeps that string, so tests compare targets
// with startsWith.
const QByteArray LatestPath = "/files/didedi/program/v12/latest";

// Each test starts a server, sets its routes, calls useServer and only then creates the form.
// Creating TFAbout already sends one "latest" request; BUpgradeClick sends a second one, compares
// the versions, downloads, asks, opens the installer and ends the program. The work is done when
// the call returns, so the checks follow it directly.
class AboutTest : public kest::test::AppTest
{
protected:
    void SetUp() override
    {
        // The base set-up comes first: it points TMPDIR at tempDir itself and UpdateBaseAddress at
        // a local port, and both are replaced afterwards. Run later, it would undo the TMPDIR set
        // below.
        AppTest::SetUp();
        // From here on a server using the default certificate passes validation, while one started
        // with rogue.crt is still refused. The certificate tests depend on both.
        certs.trustAuthority();
        // The temporary folder sits one level inside the test's own folder, so
        // that a file written outside it would be seen.
        ASSERT_TRUE(QDir(tempDir.path()).mkpath(QStringLiteral("tmp")));
        downloads = tempDir.filePath(QStringLiteral("tmp"));
        qputenv("TMPDIR", downloads.toLocal8Bit());
    }

    // Call this before creating TFAbout or calling CheckLatestVersion, since the address is read
    // when the request is made and creating the form already makes one.
    void useServer(HttpsTestServer &server) { UpdateBaseAddress = server.baseAddress(); }

    // Blank lines are dropped, so a trailing line break adds no entry. Callers that take last()
    // need at least one line in the memo.
    static QStringList infoLines(const TFAbout &about)
    {
        return about.MInfo->toPlainText().split(u'\n', Qt::SkipEmptyParts);
    }

    TestCertificates certs;
    QString downloads;
};

TEST_F(AboutTest, FormCreateShowsVersionsAndTheLatestOne)
{
    HttpsTestServer server(certs);
    // Only the first tab-separated field of the first line counts as the version, with its leading
    // blanks cut: this answer must show as 12.000.36, whatever follows it.
    server.routeText(LatestPath, "  12.000.36\tsetup.exe\textra\r\nsecond line\n");
    useServer(server);

    TFAbout about;
    EXPECT_EQ(about.windowTitle(), "A propos du Kest");
    EXPECT_EQ(about.LCurrentVersion->text(), "12.000.35g.2813 ");
    EXPECT_EQ(about.LLatest->text(), "12.000.36");
    EXPECT_TRUE(about.BUpgrade->isVisibleTo(&about));
    EXPECT_EQ(about.LReleaseDate->text(), "21-07-2025");
    EXPECT_EQ(about.LPgDb->text(), DbName);
    EXPECT_TRUE(shownOfKind(QStringLiteral("alert")).isEmpty());
    ASSERT_EQ(server.targets().size(), 1);
}

// The client code holds a blank, an ampersand, a hash, a plus and an equals sign. Its blanks are
// dropped and the rest must survive encoding: "Zel & Co #1+2=3" arrives as "Zel&Co#1+2=3". Left
// unencoded, the ampersand would start a fifth parameter.
TEST_F(AboutTest, RequestValuesArePercentEncoded)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("installation.ini"));
    {
        // QSettings writes to disk at the latest when it is destroyed, so this scope has to end
        // before the file is named as the installation settings.
        QSettings file(ini, QSettings::IniFormat);
        file.setValue(QStringLiteral("installation/ClientCode"), QStringLiteral("Zel & Co #1+2=3"));
    }
    SetInstallationSettingsFile(ini);
    HttpsTestServer server(certs);
    server.routeText(LatestPath, "12.000.35g\tsetup.exe\n");
    useServer(server);

    EXPECT_EQ(kest::app::CheckLatestVersion(), "12.000.35g\tsetup.exe");
    ASSERT_EQ(server.targets().size(), 1);
    const QByteArray target = server.targets().first();
    ASSERT_TRUE(target.startsWith(LatestPath + "?client="));
    // Each value decodes back whole: none of them could add or cut a parameter.
    const QUrlQuery query(QString::fromLatin1(target.mid(target.indexOf('?') + 1)));
    EXPECT_EQ(query.queryItems().size(), 4);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("client"), QUrl::FullyDecoded), "Zel&Co#1+2=3");
    EXPECT_EQ(query.queryItemValue(QStringLiteral("pgver"), QUrl::FullyDecoded), "0.000");
    EXPECT_EQ(query.queryItemValue(QStringLiteral("currver"), QUrl::FullyDecoded), "12.000.35g");
    EXPECT_FALSE(query.queryItemValue(QStringLiteral("WinVer"), QUrl::FullyDecoded).contains(u' '));
    EXPECT_FALSE(target.contains(' '));
}

TEST_F(AboutTest, UpgradeDownloadsWheneverTheVersionDiffers)
{
    struct Case {
        const char *name;
        QByteArray latest;
        QByteArray file;
        bool download;
    };
    const Case cases[] = {
        {"newer", "12.000.36", "Le Kest Setup 12.000.36.exe", true},
        {"equal", "12.000.35g", "Le Kest Setup.exe", false},
        {"older", "12.000.34", "old setup.exe", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture lives for the whole test, not for one turn of the loop, so what the previous
        // case recorded has to be cleared by hand.
        Dialogs::resetScript();
        opened.clear();
        exitCodes.clear();
        HttpsTestServer server(certs);
        const QByteArray installer = "installer bytes of " + c.latest;
        server.routeText(LatestPath, c.latest + '\t' + c.file + '\n');
        // The route is registered in its encoded form because that is what arrives: "old
        // setup.exe" is requested as old%20setup.exe.
        server.routeText("/files/didedi/program/v12/" + QUrl::toPercentEncoding(QString::fromUtf8(c.file)),
                         installer);
        useServer(server);

        TFAbout about;
        EXPECT_EQ(about.LLatest->text(), QString::fromLatin1(c.latest));
        // The question is asked inside BUpgradeClick, so its answer must be queued before the
        // call.
        Dialogs::queueAnswer(QStringLiteral("Yes"));
        about.BUpgradeClick();

        const QString target = QDir(downloads).filePath(QString::fromUtf8(c.file));
        if (c.download) {
            EXPECT_EQ(infoLines(about),
                      QStringList({"Recherche de nouvelle version...", "Téléchargement de la nouvelle version...",
                                   QStringLiteral("%1 octet(s) reçu(s)").arg(installer.size())}));
            // Spaces go over the wire as %20 and stay in the saved name.
            EXPECT_TRUE(server.targets().last().contains("%20"));
            QFile saved(target);
            ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
            EXPECT_EQ(saved.readAll(), installer);
            EXPECT_EQ(shownOfKind(QStringLiteral("confirm")),
                      QStringList{"Téléchargement terminé. Mettre à jour ?"});
            EXPECT_EQ(opened, QStringList{target});
            EXPECT_EQ(exitCodes, QList<int>{0});
        } else {
            EXPECT_EQ(infoLines(about), QStringList({"Recherche de nouvelle version...",
                                                     "Vous utilisez déjà la version la plus récente"}));
            EXPECT_EQ(server.targets().size(), 2); // the two "latest" requests, no download
            EXPECT_FALSE(QFile::exists(target));
            EXPECT_TRUE(shownOfKind(QStringLiteral("confirm")).isEmpty());
            EXPECT_TRUE(opened.isEmpty());
        }
        EXPECT_TRUE(about.BUpgrade->isEnabled());
    }
}

// The question comes after the download, so a refusal leaves the installer in the temporary folder
// but neither opens it nor ends the program.
TEST_F(AboutTest, DecliningTheUpdateOpensNothing)
{
    HttpsTestServer server(certs);
    server.routeText(LatestPath, "12.000.36\tsetup.exe\n");
    server.routeText("/files/didedi/program/v12/setup.exe", "bytes");
    useServer(server);

    TFAbout about;
    Dialogs::queueAnswer(QStringLiteral("No"));
    about.BUpgradeClick();
    EXPECT_TRUE(QFile::exists(QDir(downloads).filePath(QStringLiteral("setup.exe"))));
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(exitCodes.isEmpty());
}

TEST_F(AboutTest, AnInstallerThatDoesNotStartKeepsTheProgramRunning)
{
    HttpsTestServer server(certs);
    server.routeText(LatestPath, "12.000.36\tsetup.exe\n");
    server.routeText("/files/didedi/program/v12/setup.exe", "bytes");
    useServer(server);
    // Replaces the recording opener of the base set-up with one that reports failure. The program
    // may only end after a successful opening, so no exit code is expected. The next test's SetUp
    // installs the recording opener again.
    TFAbout::fileOpener() = [](const QString &) { return false; };

    TFAbout about;
    Dialogs::queueAnswer(QStringLiteral("Yes"));
    about.BUpgradeClick();
    EXPECT_TRUE(exitCodes.isEmpty());
    ASSERT_EQ(shownOfKind(QStringLiteral("message")).size(), 1);
}

// The name is what follows the last slash or backslash: "..\\..\\Windows\\evil.exe" gives
// "evil.exe". A remainder that is blank, "." or ".." gives an empty string, which callers take as
// no usable name.
TEST_F(AboutTest, TheInstallerNameIsReducedToAPlainFileName)
{
    struct Case {
        QString field;
        QString expected;
    };
    const Case cases[] = {
        {"../../x.exe", "x.exe"},
        {"..\\..\\Windows\\evil.exe", "evil.exe"},
        {"/etc/cron.d/job", "job"},
        {"sub/dir/Le Kest setup.exe", "Le Kest setup.exe"},
        {"setup.exe", "setup.exe"},
        {"..", ""},
        {"../", ""},
        {"dir/.", ""},
        {"", ""},
        {"  ", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kest::app::plainInstallerFileName(c.field), c.expected) << c.field.toStdString();
}

// The reduced name serves twice, in the download address and in the local path. The field
// "../../x.exe" therefore asks the server for x.exe in the program folder and saves x.exe directly
// in the downloads folder; the folder above must hold no file.
TEST_F(AboutTest, AHostileInstallerNameCannotLeaveTheTemporaryFolder)
{
    HttpsTestServer server(certs);
    server.routeText(LatestPath, "12.000.36\t../../x.exe\n");
    server.routeText("/files/didedi/program/v12/x.exe", "bytes");
    useServer(server);

    TFAbout about;
    Dialogs::queueAnswer(QStringLiteral("Yes"));
    about.BUpgradeClick();
    EXPECT_EQ(server.targets().last(), "/files/didedi/program/v12/x.exe");
    EXPECT_TRUE(QFile::exists(QDir(downloads).filePath(QStringLiteral("x.exe"))));
    EXPECT_FALSE(QFile::exists(tempDir.filePath(QStringLiteral("x.exe"))));
    EXPECT_EQ(QDir(tempDir.path()).entryList(QDir::Files), QStringList());
    EXPECT_EQ(opened, QStringList{QDir(downloads).filePath(QStringLiteral("x.exe"))});
}

TEST_F(AboutTest, AnAnswerWithoutAUsableFileNameDownloadsNothing)
{
    HttpsTestServer server(certs);
    server.routeText(LatestPath, "12.000.36\t../\n");
    useServer(server);

    TFAbout about;
    about.BUpgradeClick();
    // The message quotes the field as received, not the empty name it was reduced to. The two
    // requests counted next are those of the form's creation and of the click.
    EXPECT_EQ(infoLines(about).last(), "Nom de fichier d'installation invalide : ../");
    EXPECT_EQ(server.targets().size(), 2);
    EXPECT_TRUE(shownOfKind(QStringLiteral("confirm")).isEmpty());
    EXPECT_TRUE(QDir(downloads).entryList(QDir::Files).isEmpty());
}

TEST_F(AboutTest, AnUntrustedCertificateIsAFailedRequest)
{
    HttpsTestServer rogue(certs, "rogue.crt", "rogue.key");
    rogue.routeText(LatestPath, "12.000.36\tsetup.exe\n");
    useServer(rogue);

    TFAbout about;
    EXPECT_EQ(about.LLatest->text(), "Inconnue");
    EXPECT_FALSE(about.BUpgrade->isVisibleTo(&about));
    ASSERT_EQ(Dialogs::shown().size(), 1);
    EXPECT_EQ(Dialogs::shown().first().kind, "alert");
    EXPECT_EQ(Dialogs::shown().first().caption, "Recherche de mise à jour...");
    // The text is the HTTP status, a blank and the reason. When the TLS handshake fails there is
    // no HTTP answer, which leaves status 0 and an empty reason.
    EXPECT_EQ(Dialogs::shown().first().text, "0 ");
    EXPECT_TRUE(rogue.targets().isEmpty()); // nothing was sent over the refused channel
}

TEST_F(AboutTest, AnHttpErrorOnLatestShowsTheStatusAndLeavesTheVersionUnknown)
{
    HttpsTestServer server(certs);
    useServer(server); // no route: every request answers 404 Not Found

    TFAbout about;
    EXPECT_EQ(about.LLatest->text(), "Inconnue");
    EXPECT_FALSE(about.BUpgrade->isVisibleTo(&about));
    EXPECT_EQ(shownOfKind(QStringLiteral("alert")), QStringList{"404 Not Found"});

    // Drops the alert raised while the form was created, so that the list below holds only what
    // the click shows.
    Dialogs::resetScript();
    about.BUpgradeClick();
    EXPECT_EQ(shownOfKind(QStringLiteral("message")),
              QStringList{"Information de nouvelle version indisponible : " + UpdateBaseAddress + "latest"});
}

TEST_F(AboutTest, AFailedDownloadIsReportedAndNothingIsOpened)
{
    HttpsTestServer rogue(certs, "rogue.crt", "rogue.key");
    HttpsTestServer server(certs);
    server.routeText(LatestPath, "12.000.36\tsetup.exe\n");
    useServer(server);

    struct Case {
        const char *name;
        HttpsTestServer::Answer answer;
        QString expectedStart;
    };
    // The "latest" answer stays valid throughout and only the installer's answer changes. The
    // redirects show that certificate validation also applies to the new address and that a step
    // from HTTPS down to HTTP is refused; both end without an HTTP status, hence "0 ".
    const Case cases[] = {
        {"missing file", {404, "Not Found", "nothing here", {}}, "Erreur : 404 Not Found"},
        {"redirect to an untrusted server",
         {302, "Found", {}, (rogue.origin() + "/files/didedi/program/v12/setup.exe").toLatin1()},
         "Erreur : 0 "},
        {"redirect to plain HTTP",
         {302, "Found", {}, "http://127.0.0.1:1/files/didedi/program/v12/setup.exe"},
         "Erreur : 0 "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Dialogs::resetScript();
        server.route("/files/didedi/program/v12/setup.exe", c.answer);
        // A new form for each case starts with an empty memo, so its last line belongs to this
        // case.
        TFAbout about;
        about.BUpgradeClick();
        EXPECT_TRUE(infoLines(about).last().startsWith(c.expectedStart)) << infoLines(about).last().toStdString();
        EXPECT_TRUE(shownOfKind(QStringLiteral("confirm")).isEmpty());
        EXPECT_TRUE(opened.isEmpty());
        EXPECT_TRUE(about.downloadedFile().isEmpty());
    }
}

} // namespace
