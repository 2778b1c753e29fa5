// The bug report window against a local HTTPS tracker: the issue document as a
// JSON parser reads it, the request's header and path, where the token goes, and
// every way a post fails.
#include "HttpsTestServer.h"

#include "platform/net/JsonWriter.h"
#include "platform/ui/Dialogs.h"
#include "tools/zelMantis.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using kest::test::HttpsTestServer;
using kest::test::TestCertificates;
using kest::tools::TFMantis;
using kest::ui::Dialogs;

namespace {

// Distinctive enough that a plain contains() search over the body, the headers, the dialogs and
// the debug lines shows whether the token went where it should not.
const QString kToken = QStringLiteral("Tk-9f3a7c1e5b");

// Global because a Qt message handler is a plain function and cannot reach the fixture; SetUp
// empties it, so a test sees only its own lines.
QStringList g_debugLines;

// While this handler is installed, Qt messages are collected here and no longer printed.
void recordMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_debugLines << message;
}

class MantisTest : public ::testing::Test
{
protected:
    // The default route answers 201, so a test adds routes only for the failures it wants. The
    // authority is trusted before any window posts over https.
    void SetUp() override
    {
        certs.trustAuthority();
        Dialogs::resetScript();
        g_debugLines.clear();
        m_previous = qInstallMessageHandler(recordMessage);
        server.route("/api/rest/issues", HttpsTestServer::Answer{201, "Created", R"({"issue":{"id":1}})", {}});
    }

    // The message handler and the dialog script belong to the whole process: left in place,
    // recordMessage would go on swallowing the messages of later tests.
    void TearDown() override
    {
        qInstallMessageHandler(m_previous);
        Dialogs::resetScript();
    }

    // An empty url means the route set up in SetUp, on the port the server got. "Kest 12" comes
    // back as the project name in the document and at the end of the window title.
    std::unique_ptr<TFMantis> window(const QString &url = {}) const
    {
        auto w = std::make_unique<TFMantis>(nullptr, url.isEmpty() ? server.origin() + "/api/rest/issues" : url,
                                            kToken, QStringLiteral("Kest 12"));
        w->TimeoutMs = 5000;
        return w;
    }

    /// The body as python's json module reads it: its member names in order, then
    /// the document written again by python (plain ASCII JSON).
    static std::pair<QString, QJsonObject> parsedByPython(const QByteArray &body)
    {
        // Python serves as a parser independent of Qt's. It keeps the members in the order they
        // were sent, whereas QJsonObject sorts its keys, which is why the names are returned apart
        // from the document. ensure_ascii escapes the accents, so the encoding of python's output
        // does not matter.
        QTemporaryDir dir;
        QFile f(dir.filePath("body.json"));
        f.open(QIODevice::WriteOnly);
        f.write(body);
        f.close();
        QProcess p;
        p.start("python3", {"-c",
                            "import json,sys\n"
                            "d=json.load(open(sys.argv[1],encoding='utf-8'))\n"
                            "print(','.join(d.keys()))\n"
                            "print(json.dumps(d,ensure_ascii=True))\n",
                            f.fileName()});
        p.waitForFinished(30000);
        const QList<QByteArray> lines = p.readAllStandardOutput().split('\n');
        // EXPECT and not ASSERT, since ASSERT can only be used in a function returning void. After
        // a python failure the size check below returns an empty pair, and the caller's
        // comparisons fail instead of an index running off the list.
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString() << body.toStdString();
        if (lines.size() < 2)
            return {};
        return {QString::fromUtf8(lines[0]), QJsonDocument::fromJson(lines[1]).object()};
    }

    // Joined with a separator so that an exact comparison also proves that a single dialog was
    // shown: a second one would add " | " and its text.
    static QString messages()
    {
        return Dialogs::shownTexts().join(QStringLiteral(" | "));
    }

    TestCertificates certs;
    // Built from certs, so it must stay declared after it; destruction then runs in the reverse
    // order.
    HttpsTestServer server{certs};
    QTemporaryDir files;

private:
    QtMessageHandler m_previous = nullptr;
};

} // namespace

// Each row fills a fresh window, posts it and compares what python read in the body with the
// values expected on the same row.
TEST_F(MantisTest, TheIssueDocumentReachesTheTrackerAsValidJson)
{
    // Base64 turns 30 bytes into 40 characters, which fit on one line, and 100 bytes into 136,
    // which are cut into 76 and 60.
    const QByteArray thirty(30, 'a');
    QByteArray hundred;
    // Bytes 0 to 99 include NUL and the control characters, so treating the file as text would
    // show.
    for (int i = 0; i < 100; ++i)
        hundred += char(i);
    // Line feeds in the description go out as CRLF and one more ends it: "b\tc\nd" becomes
    // "b\tc\r\nd\r\n". An empty description takes the subject. A severity or priority of 0 leaves
    // the box alone, and the opening choices must arrive as 50 and 30.
    const struct Case {
        const char *label;
        QString subject;
        QString description;
        bool isPrivate;
        int severity; ///< 0: left as it opened
        int priority;
        QByteArray attachment; ///< empty: none
        QString summary;
        QString sentDescription;
        int viewState;
        int sentSeverity;
        int sentPriority;
    } cases[] = {
        {"quote and backslash", "Le \"bug\" de C:\\dossier", "Détail", false, 0, 0, {},
         "Le \"bug\" de C:\\dossier", "Détail\r\n", 10, 50, 30},
        {"control character", "Sujet", QString("a") + QChar(1) + "b\tc\nd", false, 0, 0, {}, "Sujet",
         QString("a") + QChar(1) + "b\tc\r\nd\r\n", 10, 50, 30},
        {"empty description", "Plantage", "", false, 0, 0, {}, "Plantage", "Plantage\r\n", 10, 50, 30},
        {"leading blanks", "   Espaces", "x", false, 0, 0, {}, "   Espaces", "x\r\n", 10, 50, 30},
        {"private", "Privé", "x", true, 80, 60, {}, "Privé", "x\r\n", 50, 80, 60},
        {"public", "Public", "x", false, 10, 10, {}, "Public", "x\r\n", 10, 10, 10},
        {"attachment of 30 bytes", "Fichier", "x", false, 0, 0, thirty, "Fichier", "x\r\n", 10, 50, 30},
        {"attachment of 100 bytes", "Fichier", "x", false, 0, 0, hundred, "Fichier", "x\r\n", 10, 50, 30},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The server and the dialog script are shared by the rows; without this the counts below
        // would include the previous row.
        server.clearRequests();
        Dialogs::resetScript();
        auto w = window();
        w->ESujet->setText(c.subject);
        w->EDescriptif->setPlainText(c.description);
        w->ckPrivate->setChecked(c.isPrivate);
        if (c.severity)
            w->cbSeverity->setCurrentIndex(w->cbSeverity->findData(c.severity));
        if (c.priority)
            w->cbPriority->setCurrentIndex(w->cbPriority->findData(c.priority));
        // The size in the name keeps the two attachment rows on different files. Without an
        // attachment the path is built but no file is written.
        const QString path = files.filePath(QString("piece-%1.bin").arg(c.attachment.size()));
        if (!c.attachment.isEmpty()) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.attachment);
            f.close();
            w->EPieceJointe1->setText(path);
        }
        ASSERT_TRUE(w->BCreateClick()) << messages().toStdString();
        EXPECT_EQ(messages(), "Ticket créé, merci !");
        EXPECT_EQ(w->result(), QDialog::Accepted);
        ASSERT_EQ(server.requests().size(), 1);

        const auto [names, doc] = parsedByPython(server.requests().first().body);
        EXPECT_EQ(names, c.attachment.isEmpty() ? "summary,description,category,project,severity,priority,view_state"
                                                : "summary,description,category,project,severity,priority,view_state,files");
        EXPECT_EQ(doc["summary"].toString(), c.summary);
        EXPECT_EQ(doc["description"].toString(), c.sentDescription);
        EXPECT_EQ(doc["category"].toObject()["name"].toString(), "General");
        EXPECT_EQ(doc["project"].toObject()["name"].toString(), "Kest 12");
        // A missing or non-numeric id reads as -1, which no row expects, so it cannot pass for a
        // value.
        EXPECT_EQ(doc["severity"].toObject()["id"].toInt(-1), c.sentSeverity);
        EXPECT_EQ(doc["priority"].toObject()["id"].toInt(-1), c.sentPriority);
        EXPECT_EQ(doc["view_state"].toObject()["id"].toInt(-1), c.viewState);
        if (!c.attachment.isEmpty()) {
            const QJsonArray attached = doc["files"].toArray();
            ASSERT_EQ(attached.size(), 1);
            EXPECT_EQ(attached[0].toObject()["name"].toString(), path);
            const QString content = attached[0].toObject()["content"].toString();
            const QStringList lines = content.split("\r\n");
            for (const QString &line : lines.mid(0, lines.size() - 1))
                EXPECT_EQ(line.size(), 76);
            // A line break after the last line would add an empty piece to the split, so the
            // 30-byte file giving exactly 1 also proves that the content does not end with CRLF.
            EXPECT_EQ(lines.size(), c.attachment.size() == 30 ? 1 : 2);
            EXPECT_EQ(QByteArray::fromBase64(QString(content).remove("\r\n").toLatin1()), c.attachment);
        }
    }
    // The subject left in an empty description shows in the memo.
    auto w = window();
    w->ESujet->setText("Seul");
    ASSERT_TRUE(w->BCreateClick());
    EXPECT_EQ(w->EDescriptif->toPlainText(), "Seul");
}

TEST_F(MantisTest, TheTokenGoesOnlyInTheAuthorizationHeaderOfThePost)
{
    auto w = window();
    w->ESujet->setText("Sujet");
    w->EDescriptif->setPlainText("Le jeton n'est pas ici");
    ASSERT_TRUE(w->BCreateClick());
    ASSERT_EQ(server.requests().size(), 1);
    const auto &r = server.requests().first();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/api/rest/issues");
    // The header holds the bare token, with no scheme word before it.
    EXPECT_EQ(r.header("authorization"), kToken.toUtf8());
    EXPECT_EQ(r.header("content-type"), "application/json; charset=utf-8");
    const QByteArray token = kToken.toUtf8();
    EXPECT_FALSE(r.body.contains(token));
    EXPECT_FALSE(r.target.contains(token));
    // The exception relies on the server keeping header names in lower case; under another
    // spelling the one permitted header would fail here.
    for (auto it = r.headers.cbegin(); it != r.headers.cend(); ++it)
        if (it.key() != "authorization")
            EXPECT_FALSE(it.value().contains(token)) << it.key().toStdString();
    EXPECT_FALSE(messages().contains(kToken));
    EXPECT_FALSE(g_debugLines.join('\n').contains(kToken)) << g_debugLines.join('\n').toStdString();
    EXPECT_FALSE(g_debugLines.join('\n').contains("Le jeton n'est pas ici"));
    // 57 bytes make exactly 76 characters, one full line: a break added after a full last line
    // would give 78.
    EXPECT_EQ(kest::tools::FileToBase64(QByteArray(57, 'z')).size(), 76);
}

TEST_F(MantisTest, AFailedPostIsReportedAndTheWindowStaysOpenWithItsInputs)
{
    // "/moved" points at the route that answers 201, so a window that followed the redirect would
    // report success and leave two requests instead of one.
    server.route("/broken", HttpsTestServer::Answer{500, "Internal Server Error", "boom", {}});
    server.route("/moved", HttpsTestServer::Answer{302, "Found", {}, "/api/rest/issues"});
    server.route("/silent", HttpsTestServer::Answer{200, "OK", {}, {}, true});
    // The plain http row uses the server's real port and still expects 0 requests: the address is
    // refused before anything is sent.
    const struct Case {
        const char *label;
        QString url;
        int requests;    ///< requests the server received
        const char *said; ///< part of the message shown
    } cases[] = {
        {"plain http", QString("http://127.0.0.1:%1/api/rest/issues").arg(server.port()), 0, "https://"},
        {"server error", server.origin() + "/broken", 1, "500 Internal Server Error"},
        {"redirect", server.origin() + "/moved", 1, "renvoie vers une autre adresse"},
        {"silent server", server.origin() + "/silent", 1, "ne répond pas"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        server.clearRequests();
        Dialogs::resetScript();
        auto w = window(c.url);
        // Replaces the 5000 ms of window() so that the silent server row ends quickly.
        w->TimeoutMs = 400;
        w->ESujet->setText("Sujet");
        w->EDescriptif->setPlainText("Texte");
        EXPECT_FALSE(w->BCreateClick());
        EXPECT_EQ(server.requests().size(), c.requests);
        ASSERT_EQ(Dialogs::shownTexts().size(), 1);
        EXPECT_TRUE(messages().contains(QString::fromUtf8(c.said))) << messages().toStdString();
        EXPECT_FALSE(messages().contains("Ticket créé"));
        EXPECT_FALSE(messages().contains(kToken));
        // After a failure the dialog is not accepted, the button is enabled for another try and
        // both inputs keep their text.
        EXPECT_NE(w->result(), QDialog::Accepted);
        EXPECT_TRUE(w->BCreate->isEnabled());
        EXPECT_EQ(w->ESujet->text(), "Sujet");
        EXPECT_EQ(w->EDescriptif->toPlainText(), "Texte");
    }
}

TEST_F(MantisTest, ABlankSubjectIsRefusedAndNothingIsSent)
{
    auto w = window();
    // "Mineur" and "Normale" are the opening choices that the first test sees sent as 50 and 30.
    EXPECT_EQ(w->windowTitle(), "Créer un ticket Mantis - Kest 12");
    EXPECT_EQ(w->cbSeverity->count(), 8);
    EXPECT_EQ(w->cbSeverity->currentText(), "Mineur");
    EXPECT_EQ(w->cbPriority->count(), 6);
    EXPECT_EQ(w->cbPriority->currentText(), "Normale");
    EXPECT_EQ(w->ESujet->maxLength(), 128);
    w->ESujet->setText("   ");
    EXPECT_FALSE(w->BCreateClick());
    EXPECT_EQ(messages(), "Le sujet ne peut pas être vide");
    // The subject is copied into an empty description only once it has been accepted; a refusal
    // leaves the memo untouched.
    EXPECT_TRUE(w->EDescriptif->toPlainText().isEmpty());
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(w->BCreate->isEnabled());

    // A chosen attachment takes the field; a path naming no file sends no files member.
    const QString path = files.filePath("journal.txt");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // The queued path stands for the file picked in the dialog, which the button's handler then
    // puts in the field.
    Dialogs::queueAnswer(path);
    w->EPieceJointe1PropertiesButtonClick();
    EXPECT_EQ(w->EPieceJointe1->text(), path);
    // An attachment that does not exist does not stop the ticket: the post succeeds and the
    // document just lacks the member.
    w->EPieceJointe1->setText(files.filePath("absent.txt"));
    w->ESujet->setText("Sujet");
    ASSERT_TRUE(w->BCreateClick());
    EXPECT_FALSE(server.requests().first().body.contains("\"files\""));
}
