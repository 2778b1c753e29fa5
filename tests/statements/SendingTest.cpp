// The sending of statements to the online platform, driven offscreen on the
// worked example computed for real, against a local HTTPS server that stands
// for the platform: the accounts of the recipients, the upload of each file
// with its metadata (compared with what the database holds), the cancelling
// rules, the failures of the login and of the uploads, the interruption and
// the locks while a sending runs.
#include "StatementTestSupport.h"
#include "ZumveloFixture.h"

#include "platform/db/MemTable.h"
#include "platform/ui/BandedGrid.h"
#include "statements/DM_Zumvelo.h"
#include "statements/EstimList.h"
#include "statements/QuenzOption.h"

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextBlock>
#include <QUrlQuery>

#include <functional>
#include <gtest/gtest.h>
#include <memory>

using namespace kest::test;
using kest::statements::TFDecomptesV10;
using kest::statements::TFQuenzOption;
using kest::ui::Dialogs;

namespace {

// These paths serve both to set the server's answers and to filter the requests it received, so a
// change here moves a route and its assertions together.
const QByteArray LoginPath = "/auth/login";
const QByteArray RealmsPath = "/v3/realms";
const QByteArray UsersPath = "/v3/users";
const QByteArray UploadPath = "/v3/file/upload";

/// Realm 3 is an ordinary realm, realm 4 a solo one (it has a price tag).
const QByteArray kRealms =
    R"({"data":[{"idrealm":3,"name":"Trois","pricetag":null},{"idrealm":4,"name":"Solo","pricetag":5}]})";
const QByteArray kUserOk = R"({"response":true})";
const QByteArray kUploadOk = R"({"response":true})";

// A cancelled sending shows this text twice: as the last journal line and in the status label. The
// tests compare both with it.
const QString kCancelled =
    QStringLiteral("Des erreurs ont été rencontrées à la création des comptes, envois annulés");
const QString kDone = QStringLiteral("Traitements terminés");

/// One upload as the server received it.
struct Upload {
    QJsonObject metadata;
    /// The metadata part's top-level member names, in the order they came.
    QStringList order;
    QByteArray fileName;
    QByteArray content;
    // Stays false when the body doesn't split into two parts or the metadata isn't a JSON object,
    // so a test must assert it before it trusts the other fields.
    bool valid = false;
};

// Takes the multipart body apart by hand at its delimiters: the first part is read as the JSON
// metadata, the second as the file. A badly framed body gives an Upload with valid false and the
// other fields empty.
Upload readUpload(const ReceivedRequest &request)
{
    Upload u;
    const QByteArray type = request.header("content-type");
    // The 9 skips "boundary=". The rest of the header is taken as the boundary, so it has to be
    // the last parameter and unquoted.
    const QByteArray boundary = "--" + type.mid(type.indexOf("boundary=") + 9);
    const QByteArray &body = request.body;
    // The CRLF before a delimiter belongs to the delimiter and not to the part. Leaving it out of
    // the content is what allows a byte for byte comparison with the file on disk.
    const QByteArray open = boundary + "\r\n", between = "\r\n" + boundary + "\r\n",
                     close = "\r\n" + boundary + "--\r\n";
    const qsizetype first = body.indexOf(open), second = body.indexOf(between), end = body.lastIndexOf(close);
    QList<QByteArray> parts;
    // The framing is strict: the body must start with the opening delimiter and end exactly with
    // the closing one. The closing one is searched from the end, so that file bytes resembling it
    // don't cut the content short.
    if (first == 0 && second > first && end > second && end + close.size() == body.size())
        parts = {body.mid(open.size(), second - open.size()),
                 body.mid(second + between.size(), end - second - between.size())};
    if (parts.size() != 2)
        return u;
    // A blank line ends the part's headers; the 4 skips its two CRLF pairs.
    const QByteArray meta = parts[0].mid(parts[0].indexOf("\r\n\r\n") + 4);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(meta, &error);
    u.valid = error.error == QJsonParseError::NoError && doc.isObject();
    u.metadata = doc.object();
    // The members' order: each top-level name where it stands in the text.
    QList<std::pair<qsizetype, QString>> at;
    // QJsonObject hands its keys back sorted, so the order sent has to be found again in the raw
    // text. The search wants the colon right after the quoted name, and takes the first match even
    // in a nested object: a top-level name must not occur as a nested member before its own place.
    for (const QString &key : u.metadata.keys())
        at.append({meta.indexOf("\"" + key.toUtf8() + "\":"), key});
    // Pairs sort by position first, which turns the alphabetical keys into the order of the text.
    std::sort(at.begin(), at.end());
    for (const auto &a : at)
        u.order << a.second;
    const QByteArray &file = parts[1];
    // The 10 skips filename=" with its quote, and the name runs to the next quote. The client puts
    // the full local path there, which lets a test open the same file.
    const qsizetype name = file.indexOf("filename=\"") + 10;
    u.fileName = file.mid(name, file.indexOf('"', name) - name);
    u.content = file.mid(file.indexOf("\r\n\r\n") + 4);
    return u;
}

// Fixture that joins the statements window, the sending module and the local server. A test calls
// computeExample once, then for each case readList to tick rows, send to run a sending to its end,
// and the request and journal readers to see what it did. Those readers cover the last sending's
// requests, since send clears the earlier ones.
class SendingTest : public StatementsWindowTest
{
protected:
    // The authority is trusted before any connection to the server is made. Every route starts
    // with a success answer, so that a failure case has to replace just the one it is about.
    void SetUp() override
    {
        StatementsWindowTest::SetUp();
        certs.trustAuthority();
        server = std::make_unique<HttpsTestServer>(certs);
        startZumveloOn(*server);
        storeZumveloCredentials(QStringLiteral("editeur@x.fr"), QStringLiteral("pw"));
        server->routeJson(LoginPath, zumveloLoginOk());
        server->routeJson(RealmsPath, kRealms);
        server->routeJson(UsersPath, kUserOk);
        server->routeJson(UploadPath, kUploadOk);
    }
    // The order matters: the window closes while the sending module still exists, and the server
    // goes last, after stopZumvelo has ended what was started on it.
    void TearDown() override
    {
        if (window)
            window->close();
        quenz.reset();
        StatementsWindowTest::TearDown();
        stopZumvelo();
        server.reset();
    }

    /// The worked example in realm 3, holder A with the directory entries
    /// 1010 and 1015, computed; the window open on its list with the PDF box
    /// ticked and every other box off. extra runs before the computation.
    void computeExample(const QString &extra = {})
    {
        db.exec(fixture("royalty-example.sql"));
        // The two entries of holder A differ on purpose. 1010 wants English and has a plain
        // address; 1015 has no language choice, spaces around its address and notifications
        // disabled. The bodies of the user calls show what becomes of each difference.
        db.exec(QStringLiteral(
            "UPDATE societes SET idrealm = 3;"
            "UPDATE annuaire SET email = 'a@x.fr', wantsenglish = true WHERE idannuaire = 1010;"
            "UPDATE annuaire SET email = 'h@x.fr' WHERE idannuaire = 1013;"
            "INSERT INTO annuaire (idannuaire, fullname, iscompany, isforeign, email, disablenotifications)"
            " VALUES (1015, 'A bis', false, false, ' b@y.fr ', true);"
            "INSERT INTO liensacteursannuaire (idacteur, idannuaire, ismain) VALUES (10, 1015, false);"
            "UPDATE periodes SET subtitle_lo = '2024 T1', subtitle_en = '2024 Q1', subtitle_lo_short = 'T1',"
            " subtitle_en_short = 'Q1'"));
        if (!extra.isEmpty())
            db.exec(extra);
        // The results are computed in the database before the window opens, so the window finds a
        // period that already has its statements.
        db.exec("SELECT * FROM calculedecomptes(DATE '2024-01-01', DATE '2024-03-31', NULL, " + computeFlags(130)
                + ", false)");
        openOnFirstPeriod(true);
        // With PDF as the one format left, a ticked holder gives one upload. Tests that need two
        // files per holder tick CSV afterwards.
        for (QCheckBox *b : {window->ckPrint, window->ckExportCSV, window->ckExportExcel,
                             window->ckExportExcelCounterpoint, window->ckExportMaestro, window->ckExportZePub})
            b->setChecked(false);
        window->ckPDF->setChecked(true);
        // A cancelled sending switches to the journal tab, so starting from the list makes that
        // switch visible.
        window->pcDecomptes->setCurrentWidget(window->tsEstimation);
        QCoreApplication::processEvents();
        // The window reaches the module through the global pointer, which has to be set before the
        // first sending. The fixture keeps the ownership.
        quenz = std::make_unique<kest::statements::TDMQuenz>();
        kest::statements::DMQuenz = quenz.get();
        readList();
    }
    /// The list read again, then the rows of those holders selected.
    void readList(const QList<int> &selected = {})
    {
        window->RunEstimation();
        // The example has two holders, 10 and 13. A failed ASSERT leaves this helper only, and the
        // calling test goes on.
        ASSERT_EQ(window->qEstim->recordCount(), 2) << Dialogs::shownTexts().join(u'\n').toStdString();
        // Ticks are set here and not removed: a case with one holder after a case with two relies
        // on the new reading to drop the earlier ticks.
        for (int idad : selected)
            window->mEstim->setValider(rowOf(idad), true);
    }
    // Finds the row by holder, so tests don't depend on the sort order of the list. Gives -1 when
    // the holder isn't there.
    int rowOf(int idad) const
    {
        for (int r = 0; r < window->qEstim->recordCount(); ++r)
            if (window->EstimValue(r, QStringLiteral("idad")).toInt() == idad)
                return r;
        return -1;
    }
    /// Presses "Envoyer vers Quenz", the delivery answered as given, with
    /// the requests and dialogs of earlier cases forgotten.
    void send(bool direct = false, bool ok = true)
    {
        server->clearRequests();
        Dialogs::resetScript();
        // The hook replaces the modal dialog, which would otherwise wait for a user. It captures
        // by value because it stays installed on the window after send has returned.
        window->askQuenzOption = [direct, ok](TFQuenzOption &dlg) {
            // Checked at every sending that reaches the dialog, so a direct delivery chosen once
            // must not carry over to the next dialog.
            EXPECT_TRUE(dlg.rbNormalDelivery->isChecked());
            if (direct)
                dlg.rbDirectDelivery->setChecked(true);
            (ok ? dlg.bOk : dlg.bAnnuler)->click();
            return dlg.result() == QDialog::Accepted;
        };
        // The click returns once the sending has ended, so callers can assert right after send.
        // Anything that must happen during a sending has to hang on a signal, as onJournalLine
        // does.
        window->BSendToQuenz->click();
    }
    QList<ReceivedRequest> requestsTo(const QByteArray &path) const { return zumveloRequestsTo(*server, path); }
    /// The directory entries of the user calls, in order.
    QStringList userCalls() const
    {
        QStringList out;
        for (const ReceivedRequest &r : requestsTo(UsersPath)) {
            // The parameters are in the request target, not in its path. A query with realm_id=3
            // and idannuaire=1010 becomes "3/1010".
            const QUrlQuery query(QString::fromUtf8(r.target.mid(r.target.indexOf('?') + 1)));
            out << query.queryItemValue(QStringLiteral("realm_id")) + u'/'
                       + query.queryItemValue(QStringLiteral("idannuaire"));
        }
        return out;
    }
    QList<Upload> uploads() const
    {
        QList<Upload> out;
        for (const ReceivedRequest &r : requestsTo(UploadPath))
            out.append(readUpload(r));
        return out;
    }
    QStringList journal() const
    {
        QStringList lines = window->m1->toPlainText().split(u'\n', Qt::SkipEmptyParts);
        // Cuts the prefix up to the first ": " only, so a later one, as in "sur Quenz : Refus
        // (3)", stays in the text. Every line needs such a prefix: without it indexOf gives -1 and
        // mid(1) would drop the first character.
        for (QString &l : lines)
            l = l.mid(l.indexOf(QStringLiteral(": ")) + 2);
        return lines;
    }
    /// Runs once when the journal first shows a line containing text.
    void onJournalLine(const QString &text, std::function<void()> action)
    {
        // Shared, so that the flag outlives this call along with the connected lambda.
        auto done = std::make_shared<bool>(false);
        QObject::connect(window->m1, &QPlainTextEdit::textChanged, window, [this, text, action, done] {
            // Looks at the last line only, so the text must belong to the line just added. A match
            // further up, from an earlier moment, doesn't fire.
            if (!*done && window->m1->document()->lastBlock().text().contains(text)) {
                *done = true;
                // Runs inside the sending, in the middle of its journal write. The flag is set
                // before it because the action may itself write to the journal and come back here.
                action();
            }
        });
    }
    /// A value of the window's statement list as its session holds it.
    QString listScalar(const QString &sql) const
    {
        // Temporary tables exist only in the session that made them, so pg_temp.estimation has to
        // be read through the window's connection; the fixture's db would not see it.
        kest::db::PgQuery q(window->ThreadConnection.get());
        q.setSql(sql);
        q.open();
        return q.valueAt(0, 0).toString();
    }

    // Declared before the server that is built from them, so that they are destroyed after it.
    TestCertificates certs;
    std::unique_ptr<HttpsTestServer> server;
    std::unique_ptr<kest::statements::TDMQuenz> quenz;
};

/// The top-level members of the metadata, in their order.
const QStringList kMetadataOrder{"idrealm",   "idannuaire", "batchid",           "iddoctype", "grossamount",
                                 "netamount", "currency",   "immediatedelivery", "period"};

/// What the idle window shows once a sending has ended, however it ended.
void expectIdle(const TFDecomptesV10 *w)
{
    // Holds after success, cancelling, failure, interruption and refusal alike: a path out of the
    // sending that forgets to unlock the window fails here.
    EXPECT_EQ(w->Validating, 0);
    EXPECT_FALSE(w->liBInterruptQuenz->isVisible());
    for (const QWidget *c : {static_cast<const QWidget *>(w->vgCalculationOptions),
                             static_cast<const QWidget *>(w->tsExportOptions), static_cast<const QWidget *>(w->bPayer),
                             static_cast<const QWidget *>(w->bCalculer)})
        EXPECT_TRUE(c->isEnabled()) << c->objectName().toStdString();
}

TEST_F(SendingTest, TheStatementsReachEveryRecipientWithTheAmountsTheDatabaseHolds)
{
    computeExample();
    // Two formats for one holder with two directory entries: this tells one upload per file (2)
    // from one upload per file and entry (4).
    window->ckExportCSV->setChecked(true);
    readList({10});
    send(true);
    EXPECT_TRUE(Dialogs::shown().isEmpty()) << Dialogs::shownTexts().join(u'\n').toStdString();
    EXPECT_EQ(window->lSendStatus->text(), kDone);
    expectIdle(window);

    // The login, the realms, every account in each pass, then one upload per file for both entries.
    QList<QByteArray> paths;
    for (const ReceivedRequest &r : server->requests())
        paths << r.path;
    // The realms are asked for once in the sending. The four user calls are two entries times two
    // passes, the check of the accounts and the sending itself; the uploads are the PDF and the
    // CSV.
    EXPECT_EQ(paths, (QList<QByteArray>{LoginPath, LoginPath, RealmsPath, UsersPath, UsersPath, UsersPath, UsersPath,
                                        UploadPath, UploadPath}));
    EXPECT_EQ(userCalls(), (QStringList{"3/1010", "3/1015", "3/1010", "3/1015"}));
    const QList<ReceivedRequest> users = requestsTo(UsersPath);
    // Compared as raw text, so the order of the members counts too. The address of 1015 arrives
    // without the spaces stored around it, and its language falls back to French.
    EXPECT_EQ(users[0].body, R"({"name":"A","email":"a@x.fr","maillanguage":"en","disableemailnotification":false,)"
                             R"("update_on_match":true})");
    EXPECT_EQ(users[1].body, R"({"name":"A bis","email":"b@y.fr","maillanguage":"fr","disableemailnotification":true,)"
                             R"("update_on_match":true})");

    // The amounts are the list's, as the database holds them.
    const QString gross = listScalar(QStringLiteral(
        "SELECT round(montantdu::numeric, 2)::text FROM pg_temp.estimation WHERE idad = 10"));
    // The net amount is a sum of three columns. Rounding as numeric to two decimals gives the text
    // form in which the amounts are sent, so they compare as strings.
    const QString net = listScalar(QStringLiteral("SELECT round((openingbalance + avances + netpayable)::numeric, 2)::text"
                                                  " FROM pg_temp.estimation WHERE idad = 10"));
    ASSERT_FALSE(gross.isEmpty());
    // A zero amount would match a client that sends a default, and the comparison below would
    // prove little.
    EXPECT_NE(gross, "0.00");
    const QJsonObject period{{"period_start", "2024-01-01"},
                             {"period_end", "2024-03-31"},
                             {"long", QJsonObject{{"fr", "2024 T1"}, {"en", "2024 Q1"}}},
                             {"short", QJsonObject{{"fr", "T1"}, {"en", "Q1"}}}};
    const QList<Upload> sent = uploads();
    ASSERT_EQ(sent.size(), 2);
    const QStringList lines = journal();
    const char *const tags[] = {"PDF", "CSV"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(tags[i]);
        const Upload &u = sent[i];
        ASSERT_TRUE(u.valid);
        // The identifiers and amounts travel as texts, while immediatedelivery is a real boolean.
        // Both entries share one upload through the comma-separated idannuaire. The batch
        // identifier ends with the holder, the currency and the format, here 10/EUR/PDF and then
        // 10/EUR/CSV, which keeps the two files apart.
        const QJsonObject expected{{"idrealm", "3"},
                                   {"idannuaire", "1010,1015"},
                                   {"batchid", QStringLiteral("p1/3/10/EUR/") + tags[i]},
                                   {"iddoctype", "1"},
                                   {"grossamount", gross},
                                   {"netamount", net},
                                   {"currency", "EUR"},
                                   {"immediatedelivery", true},
                                   {"period", period}};
        // Equality of JSON objects ignores the order of the members, hence the separate check of
        // the order.
        EXPECT_EQ(u.metadata, expected);
        EXPECT_EQ(u.order, kMetadataOrder);
        // The file on disk, byte for byte.
        const QString path = QString::fromUtf8(u.fileName);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        EXPECT_FALSE(u.content.isEmpty());
        EXPECT_EQ(u.content, file.readAll());
        EXPECT_TRUE(path.startsWith(dir.path()));
        // The journal writes amounts with a decimal comma, the metadata with a point. The amounts
        // are copied first because replace changes the string in place. One arg call with all the
        // texts fills the places in a single pass, so a percent sign in the path can't be taken
        // for a marker.
        const QString line = QStringLiteral("ZU_SendFileMultiple(file=%1[%2],idrealm=3,idannuaire=1010,1015,idDocType=1,"
                                            "Gross=%3,Net=%4,Exists=True)")
                                 .arg(path, QString::fromLatin1(tags[i]), QString(gross).replace(u'.', u','),
                                      QString(net).replace(u'.', u','));
        EXPECT_TRUE(lines.contains(line)) << lines.join(u'\n').toStdString();
    }
    // The statement routine's own lines show during a sending; nothing was printed.
    EXPECT_TRUE(lines.contains(QStringLiteral("    Export PDF")));
    EXPECT_TRUE(lines.contains(QStringLiteral("    Export CSV")));
    // A sending writes nothing to the database.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT (SELECT count(*) FROM soldes) + (SELECT count(*) FROM payments)")), "0");

    // The normal delivery is the dialog's default.
    send();
    for (const Upload &u : uploads())
        EXPECT_EQ(u.metadata.value("immediatedelivery"), QJsonValue(false));
}

TEST_F(SendingTest, EveryAccountIsCheckedFirstAndOneFailureCancelsEveryUpload)
{
    // Adds actor 12 with the entry 1020, which stands by until a case names that actor as the one
    // of a solo realm.
    computeExample(QStringLiteral(
        "INSERT INTO annuaire (idannuaire, fullname, iscompany, isforeign, email) VALUES (1020, 'Solo', false, false,"
        " 's@x.fr');"
        "INSERT INTO liensacteursannuaire (idacteur, idannuaire, ismain) VALUES (12, 1020, true)"));
    const QString company = QStringLiteral("Éditions Exemple");
    struct Case {
        const char *name;
        QString sql;
        // Empty means that the platform answers the realm list with an HTTP 500.
        QByteArray realms;
        QByteArray users;
        QList<int> rows;
        // The journal's first lines, from the account pass. When the case is cancelled they are
        // the whole journal but its last line.
        QStringList accountLines;
        QStringList calls;
        QString recipients; ///< of every upload; none without
        bool cancelled;
    };
    const QString both = QStringLiteral("1010,1015");
    const QStringList bothTwice{"3/1010", "3/1015", "3/1010", "3/1015"};
    // The error codes 2 and 5, as number or text, count as success and both passes run. With code
    // 3, holders 10 and 13 are ticked but 1013 isn't called: the failing row finishes its own two
    // entries, then the pass ends. Missing or double addresses are reported without cancelling. In
    // the solo realm, the entry of actor 12 replaces those of holder A, which gives "4/1020" once
    // per pass.
    const Case cases[] = {
        {"no row ticked", {}, kRealms, kUserOk, {}, {}, {}, {}, false},
        {"a company without realm", "UPDATE societes SET idrealm = NULL", kRealms, kUserOk, {10, 13},
         {QStringLiteral("La société \"%1\" n'est pas liée à un royaume.").arg(company)}, {}, {}, true},
        {"a realm missing from the list", "UPDATE societes SET idrealm = 9", kRealms, kUserOk, {10},
         {"Royaume 9 introuvable"}, {}, {}, true},
        {"a realm missing from a list the platform did not give", "UPDATE societes SET idrealm = 9", {}, kUserOk, {10},
         {"Connexion avec Quenz impossible"}, {}, {}, true},
        {"a solo realm without its actor", "UPDATE societes SET idrealm = 4", kRealms, kUserOk, {10},
         {QStringLiteral("Vous avez configuré un royaume solo pour la société %1 mais pas l'acteur associé").arg(company)},
         {}, {}, true},
        {"a solo realm delivers to its actor's entries", "UPDATE societes SET idrealm = 4, idactorsolorealm = 12",
         kRealms, kUserOk, {10}, {}, {"4/1020", "4/1020"}, "1020", false},
        {"code 2: the account exists", {}, kRealms, R"({"response":false,"errorCode":2,"message":"known"})", {10}, {},
         bothTwice, both, false},
        {"code 5 as a text: the account exists", {}, kRealms, R"({"response":false,"errorCode":"5","message":"known"})",
         {10}, {}, bothTwice, both, false},
        {"another code refuses the row and cancels every other", {}, kRealms,
         R"({"response":false,"errorCode":3,"message":"Refus"})", {10, 13},
         {"Impossible de créer le compte \"A\" sur Quenz : Refus (3)",
          "Impossible de créer le compte \"A bis\" sur Quenz : Refus (3)"},
         {"3/1010", "3/1015"}, {}, true},
        {"no address and two addresses: the accounts are still asked for",
         "UPDATE annuaire SET email = NULL WHERE idannuaire = 1010;"
         "UPDATE annuaire SET email = 'a@x;b@y' WHERE idannuaire = 1015",
         kRealms, kUserOk, {10},
         {"A n'a pas d'adresse email", "Multiple email addresses are not allowed (A bis)"}, bothTwice, both, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A case's SQL stays in the database, so the realm, the solo actor and the addresses go
        // back to their start values before the next one.
        db.exec(QStringLiteral("UPDATE societes SET idrealm = 3, idactorsolorealm = NULL;"
                               "UPDATE annuaire SET email = 'a@x.fr' WHERE idannuaire = 1010;"
                               "UPDATE annuaire SET email = 'b@y.fr' WHERE idannuaire = 1015"));
        if (!c.sql.isEmpty())
            db.exec(c.sql);
        if (c.realms.isEmpty())
            server->route(RealmsPath, HttpsTestServer::Answer{500, "Internal Server Error", "{}", {}});
        else
            server->routeJson(RealmsPath, c.realms);
        server->routeJson(UsersPath, c.users);
        // After the SQL, so that the list reflects the case's own settings.
        readList(c.rows);
        // The case before may have left the journal tab in front, and the check of the current tab
        // would then mean nothing.
        window->pcDecomptes->setCurrentWidget(window->tsEstimation);
        send();
        // Account problems go to the journal and not to a dialog, even when they cancel the
        // sending.
        EXPECT_TRUE(Dialogs::shown().isEmpty()) << Dialogs::shownTexts().join(u'\n').toStdString();
        EXPECT_EQ(userCalls(), c.calls);
        const QStringList lines = journal();
        if (c.cancelled) {
            // Full equality: no line of an export or upload may appear, so the cancelling comes
            // before any file is sent.
            EXPECT_EQ(lines, c.accountLines + QStringList{kCancelled});
            EXPECT_EQ(window->lSendStatus->text(), kCancelled);
            EXPECT_EQ(window->pcDecomptes->currentWidget(), window->tsJournal);
            EXPECT_TRUE(uploads().isEmpty());
        } else {
            // Only the start is compared, since the lines of the exports and uploads follow.
            EXPECT_EQ(lines.mid(0, c.accountLines.size()), c.accountLines);
            EXPECT_EQ(window->lSendStatus->text(), kDone);
            EXPECT_EQ(window->pcDecomptes->currentWidget(), window->tsEstimation);
            const QList<Upload> sent = uploads();
            // One PDF per ticked row. With no row ticked this is zero, and the sending still ends
            // as done.
            EXPECT_EQ(sent.size(), c.rows.size());
            for (const Upload &u : sent)
                EXPECT_EQ(u.metadata.value("idannuaire").toString(), c.recipients);
        }
        expectIdle(window);
    }
}

TEST_F(SendingTest, ALoginOrUploadFailureIsShownAndEndsOnlyWhatItMust)
{
    computeExample();
    window->ckExportCSV->setChecked(true);
    // Hint that follows an HTTP error on sign-in. A login refused in a normal 200 answer shows the
    // platform's own message instead.
    const QString check = QStringLiteral("\r\nAvez-vous défini votre email + mot de passe dans la configuration / APIs ?");
    struct Case {
        const char *name;
        QByteArray path;
        HttpsTestServer::Answer answer;
        QStringList shown; ///< each message's start
        int requests;      ///< -1: not counted
        int uploads;
        bool done;
    };
    // Two holders with PDF and CSV make four files. An upload answered false shows a message and
    // lets the next file go, so there are four messages, four uploads and a normal end. The 503
    // stops after one. A failed login leaves its own request as the only one.
    const Case cases[] = {
        {"a refused login", LoginPath, {200, "OK", R"({"code":"E1","message":"Refused","errorCode":"E1"})", {}},
         {"Définition du bearer Quenz impossible: Refused (E1)"}, 1, 0, false},
        {"an HTTP error on sign-in", LoginPath, {500, "Internal Server Error", "{}", {}},
         {"HTTP error 500 Internal Server Error" + check}, 1, 0, false},
        // A refused upload is the client's message; the next file still goes.
        {"an upload answered false", UploadPath, {200, "OK", R"({"response":false})", {}},
         {"ZU_SendFile: upload error: {\"response\":false}", "ZU_SendFile: upload error: {\"response\":false}",
          "ZU_SendFile: upload error: {\"response\":false}", "ZU_SendFile: upload error: {\"response\":false}"},
         -1, 4, true},
        // An HTTP error ends the sending at the first file.
        {"an HTTP error on upload", UploadPath, {503, "Service Unavailable", "busy", {}}, {"HTTP error 503"}, -1, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server->routeJson(LoginPath, zumveloLoginOk());
        server->routeJson(UploadPath, kUploadOk);
        // Replaces one of the two answers just restored, so that the failure of the previous case
        // doesn't last into this one.
        server->route(c.path, c.answer);
        readList({10, 13});
        // Without this, the "done" text of an earlier case could pass for the result of this one.
        window->lSendStatus->clear();
        send();
        const QStringList shown = Dialogs::shownTexts();
        // An ASSERT, because the loop below reads both lists by the same index.
        ASSERT_EQ(shown.size(), c.shown.size()) << shown.join(u'\n').toStdString();
        for (int i = 0; i < shown.size(); ++i)
            EXPECT_TRUE(shown[i].startsWith(c.shown[i])) << shown[i].toStdString();
        if (c.requests >= 0)
            EXPECT_EQ(server->requests().size(), c.requests);
        EXPECT_EQ(uploads().size(), c.uploads);
        EXPECT_EQ(window->lSendStatus->text() == kDone, c.done) << window->lSendStatus->text().toStdString();
        expectIdle(window);
    }
}

TEST_F(SendingTest, WithoutThePdfBoxThePdfOfAnEarlierExportIsSentOrTheSendingEnds)
{
    computeExample();
    // The box decides whether a PDF is written, not whether one is sent: the sending still goes
    // for the PDF path of the holder.
    window->ckPDF->setChecked(false);
    window->ckExportCSV->setChecked(true);
    readList({10});
    send();
    // No PDF was ever written: its line says so and the upload cannot open it.
    const QStringList lines = journal();
    const auto pdfLine = std::find_if(lines.begin(), lines.end(), [](const QString &l) {
        return l.startsWith(QStringLiteral("ZU_SendFileMultiple(")) && l.contains(QStringLiteral("[PDF]"));
    });
    ASSERT_NE(pdfLine, lines.end()) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(pdfLine->endsWith(QStringLiteral(",Exists=False)")));
    // The 25 is the length of "ZU_SendFileMultiple(file=", so this leaves the path up to its
    // "[PDF]" tag.
    const QString pdf = pdfLine->mid(25, pdfLine->indexOf(QStringLiteral("[PDF]")) - 25);
    EXPECT_FALSE(QFileInfo::exists(pdf));
    ASSERT_EQ(Dialogs::shownTexts().size(), 1);
    EXPECT_TRUE(Dialogs::shownTexts().first().startsWith(QStringLiteral("Cannot open file \"%1\"").arg(pdf)))
        << Dialogs::shownTexts().first().toStdString();
    // The CSV isn't sent either: the file that can't be opened comes first and ends the sending.
    EXPECT_TRUE(uploads().isEmpty());
    EXPECT_FALSE(lines.contains(QStringLiteral("    Export PDF")));
    expectIdle(window);

    // An earlier export left it: that file goes, and the new CSV after it.
    QFile old(pdf);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("%PDF earlier");
    old.close();
    readList({10});
    send();
    EXPECT_TRUE(Dialogs::shown().isEmpty()) << Dialogs::shownTexts().join(u'\n').toStdString();
    const QList<Upload> sent = uploads();
    ASSERT_EQ(sent.size(), 2);
    // The old bytes arrive unchanged, so the PDF was not written again. The batch identifiers then
    // show that it goes before the CSV.
    EXPECT_EQ(sent[0].content, "%PDF earlier");
    EXPECT_EQ(sent[0].metadata.value("batchid").toString(), "p1/3/10/EUR/PDF");
    EXPECT_EQ(sent[1].metadata.value("batchid").toString(), "p1/3/10/EUR/CSV");
    // The 6 removes "False)". Apart from the flag, the line must be the same as in the first
    // sending, path and amounts included.
    EXPECT_TRUE(journal().contains(pdfLine->left(pdfLine->size() - 6) + QStringLiteral("True)")));
}

TEST_F(SendingTest, AnyTextGivesValidMetadataAndAMissingAmountCountsAsZero)
{
    // Quotes, a backslash and a line break are the characters that JSON needs escaped. The SQL
    // builds the same text with dollar quoting and chr() to avoid a second level of escapes.
    const QString subtitle = QStringLiteral("Trimestre \"1\" \\ fin\r\nsuite");
    computeExample(QStringLiteral("UPDATE periodes SET subtitle_lo = $q$Trimestre \"1\" \\ fin$q$ || chr(13) || chr(10)"
                                  " || 'suite', subtitle_en_short = $q$Q\"1\"$q$ || chr(10)"));
    // The list's amounts and currency as a computation may leave them.
    const QString currency = QStringLiteral("E\"\\\n");
    // Run in the window's session, which owns the temporary list. Each holder misses a different
    // amount, so a net and a gross are both tested as missing; the odd currency goes on both rows.
    sessionExec(window, QStringLiteral("UPDATE pg_temp.estimation SET avances = NULL WHERE idad = 10"));
    sessionExec(window, QStringLiteral("UPDATE pg_temp.estimation SET montantdu = NULL WHERE idad = 13"));
    sessionExec(window, QStringLiteral("UPDATE pg_temp.estimation SET devise = $q$E\"\\$q$ || chr(10)"));
    // With DMQ null, RunEstimation reads the table without computing it again, which would wipe
    // the three changes. The pointer comes back before the sending, and also when readList fails,
    // as its ASSERT leaves only the helper.
    kest::core::TDMQ *dmq = kest::core::DMQ;
    kest::core::DMQ = nullptr; // the list read as it stands, not computed again
    readList({10, 13});
    kest::core::DMQ = dmq;
    send();
    EXPECT_TRUE(Dialogs::shown().isEmpty()) << Dialogs::shownTexts().join(u'\n').toStdString();
    const QList<Upload> sent = uploads();
    ASSERT_EQ(sent.size(), 2);
    const QString net13 = listScalar(QStringLiteral(
        "SELECT round((openingbalance + avances + netpayable)::numeric, 2)::text FROM pg_temp.estimation WHERE idad = 13"));
    const QString gross10 =
        listScalar(QStringLiteral("SELECT round(montantdu::numeric, 2)::text FROM pg_temp.estimation WHERE idad = 10"));
    struct Expected {
        QString gross, net, batch;
    };
    // For holder 10 the missing avances makes the SQL sum NULL, so the whole net counts as 0.00
    // and not the sum of the other two columns. For 13 only the gross is missing, and its net
    // stays as the database has it.
    const Expected expected[] = {{gross10, "0.00", "p1/3/10/" + currency + "/PDF"},
                                 {"0.00", net13, "p1/3/13/" + currency + "/PDF"}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // The parser must accept the metadata first: a quote or line break left unescaped would
        // already fail here, before the values are compared.
        ASSERT_TRUE(sent[i].valid);
        EXPECT_EQ(sent[i].order, kMetadataOrder);
        EXPECT_EQ(sent[i].metadata.value("grossamount").toString(), expected[i].gross);
        EXPECT_EQ(sent[i].metadata.value("netamount").toString(), expected[i].net);
        EXPECT_EQ(sent[i].metadata.value("currency").toString(), currency);
        EXPECT_EQ(sent[i].metadata.value("batchid").toString(), expected[i].batch);
        const QJsonObject period = sent[i].metadata.value("period").toObject();
        EXPECT_EQ(period.value("long").toObject().value("fr").toString(), subtitle);
        EXPECT_EQ(period.value("short").toObject().value("en").toString(), QStringLiteral("Q\"1\"\n"));
    }
    // Shows that the net of 13 is a real amount, so the 0.00 of holder 10 can't come from a client
    // that sends zero for every net.
    EXPECT_NE(net13, "0.00");
}

TEST_F(SendingTest, InterrompreStopsBeforeTheNextRowOrFileAndNothingElseActsMeanwhile)
{
    computeExample();
    window->ckExportCSV->setChecked(true);
    struct Case {
        const char *name;
        QString journalLine; ///< the line that stops the sending
        std::function<void(TFDecomptesV10 *)> stop;
        QStringList calls;
        int uploads;
        // Not compared when empty.
        QString status;
    };
    const auto interrupt = [](TFDecomptesV10 *w) { w->BInterruptQuenz->click(); };
    // In the account pass the stop comes while holder 10 is handled: entry 1015 is still called,
    // the status has moved on to H, but 1013 isn't called. In the sending pass it comes on the
    // line of the first PDF: the account pass is complete (three calls), holder 10 has its two
    // calls again, that PDF still goes, the CSV and holder 13 don't. Closing the window is refused
    // and acts as the same interruption.
    const Case cases[] = {
        {"Interrompre in the account pass", "A n'a pas d'adresse email", interrupt, {"3/1010", "3/1015"}, 0,
         "Création/validation du compte de H (13)"},
        {"Interrompre in the sending pass", "ZU_SendFileMultiple(", interrupt,
         {"3/1010", "3/1015", "3/1013", "3/1010", "3/1015"}, 1, {}},
        {"closing the window in the sending pass", "ZU_SendFileMultiple(",
         [](TFDecomptesV10 *w) { EXPECT_FALSE(w->close()); }, {"3/1010", "3/1015", "3/1013", "3/1010", "3/1015"}, 1,
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A case without uploads is the one that stops in the account pass. It needs the missing
        // address, since that is what writes the journal line it waits for.
        db.exec(QStringLiteral("UPDATE annuaire SET email = ") + (c.uploads ? "'a@x.fr'" : "NULL")
                + QStringLiteral(" WHERE idannuaire = 1010"));
        readList({10, 13});
        // The expected calls assume that holder 10 comes first.
        ASSERT_LT(rowOf(10), rowOf(13));
        onJournalLine(c.journalLine, [this, &c] {
            EXPECT_TRUE(window->liBInterruptQuenz->isVisible());
            EXPECT_EQ(window->Validating, 1);
            // The options, the period, the list and its buttons are locked.
            for (const QWidget *w : {static_cast<QWidget *>(window->vgCalculationOptions),
                                     window->tsExportOptions, window->tsPrintOptions,
                                     static_cast<QWidget *>(window->bPayer), static_cast<QWidget *>(window->bReload)})
                EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
            // The list isn't just disabled: another page stands in its place while the sending
            // runs.
            EXPECT_NE(window->stEstim->currentWidget(), window->cxGridEstim);
            // Nothing that would change the results or the list starts.
            const qsizetype requests = server->requests().size();
            // The handlers are called directly because a disabled button ignores a click. Each has
            // to refuse by itself: no task, -1, 0, no request, and the list still with its two
            // rows.
            window->bCalculerClick();
            EXPECT_EQ(window->CalculationTask, nullptr);
            EXPECT_EQ(window->RunValidationPass(true, true), -1);
            EXPECT_EQ(window->bPayerClick(), 0);
            window->BSendToQuenzClick();
            window->bReloadClick();
            EXPECT_EQ(server->requests().size(), requests);
            EXPECT_EQ(window->qEstim->recordCount(), 2);
            // Last, so that the checks above see a sending that nobody has stopped yet.
            c.stop(window);
        });
        send();
        // The refused close must leave the window alive; the lines below use it.
        ASSERT_TRUE(window);
        EXPECT_TRUE(Dialogs::shown().isEmpty()) << Dialogs::shownTexts().join(u'\n').toStdString();
        EXPECT_EQ(userCalls(), c.calls);
        EXPECT_EQ(uploads().size(), c.uploads);
        if (c.uploads)
            EXPECT_EQ(uploads().first().metadata.value("batchid").toString(), "p1/3/10/EUR/PDF");
        if (!c.status.isEmpty())
            EXPECT_EQ(window->lSendStatus->text(), c.status);
        // An interruption is an end of its own, neither "done" nor the cancelling of the account
        // pass.
        EXPECT_NE(window->lSendStatus->text(), kDone);
        EXPECT_FALSE(journal().contains(kCancelled));
        expectIdle(window);
        // Removes this case's handler. One that never fired would otherwise stay armed for the
        // next case, with that case's sending.
        window->m1->disconnect(window);
    }
}

TEST_F(SendingTest, ASendingIsRefusedBeforeAnyRequest)
{
    // Without the publisher's own royalty row, the checks find the example's error.
    computeExample(QStringLiteral("DELETE FROM royaltiesad WHERE idroyalty = 502;"
                                  "INSERT INTO settings (token, value) VALUES ('Verifs_SplitByCompany', 'false')"));
    const QString missing = dir.path() + QStringLiteral("/absent");
    struct Case {
        const char *name;
        // Runs after the list is read, so the results become outdated while the window already
        // shows them.
        std::function<void()> change;
        QString folder;
        bool cancel;
        QString message; ///< its start; none when empty
    };
    const auto nothing = [] {};
    const Case cases[] = {
        // "Reporter les droits en erreur…" moves the check's lines out of the period.
        {"results made outdated",
         [this] {
             // The check has to run first to fill the list of errors; its one line is then
             // selected and moved. The queued answer replaces the date prompt, and 2024-05-15 lies
             // after the period's end of 2024-03-31, so the lines leave the period.
             window->bRecalculateVerifsClick();
             ASSERT_EQ(window->qVerifsGlobal->recordCount(), 1);
             window->GVerifsView->selectSourceRows({0});
             Dialogs::queueAnswer(QStringLiteral("2024-05-15"));
             EXPECT_GT(window->MoveErrorRightsToDate(), 0);
         },
         dir.path(), false, "Des lignes de droits ont été reportées"},
        {"a missing folder", nothing, missing, false,
         QStringLiteral("Le répertoire d'export %1 n'existe pas/plus").arg(missing)},
        {"no folder", nothing, QString(), false, QStringLiteral("Le répertoire d'export  n'existe pas/plus")},
        {"the delivery dialog cancelled", nothing, dir.path(), true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The first case marks the results as outdated. Without this reset the later cases would
        // be refused for that reason instead of their own.
        db.exec(QStringLiteral("UPDATE zcalcinfo SET outdated = NULL"));
        readList({10});
        c.change();
        window->EDirRoyal->setText(c.folder);
        // Marker texts: a sending that started would replace or extend them, so finding them
        // unchanged shows that the refusal came first.
        window->m1->setPlainText(QStringLiteral("earlier"));
        window->lSendStatus->setText(QStringLiteral("before"));
        send(false, !c.cancel);
        // Not even a login: the results, the folder and the delivery choice are settled before the
        // platform is contacted.
        EXPECT_TRUE(server->requests().isEmpty());
        const QStringList shown = Dialogs::shownTexts();
        if (c.message.isEmpty()) {
            EXPECT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();
        } else {
            ASSERT_EQ(shown.size(), 1);
            EXPECT_TRUE(shown.first().startsWith(c.message)) << shown.first().toStdString();
        }
        EXPECT_EQ(window->m1->toPlainText(), "earlier");
        EXPECT_EQ(window->lSendStatus->text(), "before");
        // The selection survives a refusal, so the user can correct the cause and send again
        // without ticking the rows anew.
        EXPECT_TRUE(window->mEstim->valider(rowOf(10)));
        expectIdle(window);
    }
}

} // namespace
