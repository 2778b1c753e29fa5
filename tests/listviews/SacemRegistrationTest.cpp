// The society's agreement registration from the agreements list, against a local
// HTTPS server standing for the web API: the requests sent, what is written back,
// and what never leaves the program (the society password, the token).
#include "ListFixture.h"

#include "HttpsTestServer.h"

#include "core/DataModule.h"
#include "core/Utils.h"
#include "listviews/ListAgreements.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "records/APIContratsSACEM.h"
#include "statements/Zumvelo.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace kest::listviews;
using namespace kest::statements;
using kest::test::HttpsTestServer;
using kest::test::ListTest;
using kest::ui::Dialogs;

namespace {

const QByteArray LoginPath = "/auth/login";
const QByteArray SubmitPath = "/sacem/contract";
const QByteArray StatusPath = "/sacem/agreements/status";
// Contains double quotes, so a request body put together without JSON escaping would not parse.
const QString Password = QStringLiteral("s3cr3t-\"pw\"");

// SetUp() points the web API unit at a local HTTPS server and stores the society's login; a test
// then routes the answer it wants, creates agreements, opens the list, selects rows and triggers
// an action. The list is loaded by open(), so agreements have to exist before it is called.
// TearDown() puts back the global state the unit and Qt keep, since it outlives the test.
class SacemRegistrationTest : public ListTest
{
protected:
    void SetUp() override
    {
        ListTest::SetUp();
        // Needed before the first request, as a TLS client rejects a certificate whose authority
        // it does not know.
        certs.trustAuthority();
        server = std::make_unique<HttpsTestServer>(certs);
        kest::core::SetInstallationSettingsFile(QStringLiteral(KEST_SOURCE_DIR "/data/installation.ini"));
        InitZumveloUnit();
        // Assigned after InitZumveloUnit(), so that these values are the ones in force when
        // requests are sent. The port is only known once the server exists.
        ZuV1Url = QStringLiteral("https://127.0.0.1");
        ZuV1Port = server->port();
        ZuTimeoutMs = 10000;
        // Takes the place of asking for web credentials: it logs in with fixed ones through
        // LoginPath. Of the two tokens in that answer, newToken is the one the later requests
        // carry.
        ZuBearerHook = [](bool) { return GetBearer(QStringLiteral("me@zel.fr"), QStringLiteral("web-pw")); };
        server->routeJson(LoginPath, R"({"code":null,"data":{"token":"tok-1","newToken":"new-1"}})");
        db.exec("UPDATE config SET apicontratssacem_login = 'editions', apicontratssacem_password = "
                + literal(Password));
        // Opened after the UPDATE, so the configuration dataset holds the new login.
        kest::core::DM->fCfg->open();
        // The list of lines is static and shared by the tests, so those of the previous test are
        // removed before capturing starts.
        debugLines().clear();
        m_previousHandler = qInstallMessageHandler(&SacemRegistrationTest::captureMessage);

        // The external name holds quotes, an apostrophe and a backslash to exercise the escaping;
        // the doubled apostrophe is SQL's. The assignee's external name is two blanks, for which
        // the request must use nom instead.
        assignor = db.scalar("INSERT INTO ad (nom, externalname, codeipi, societede) VALUES "
                             "('Cédant', 'Ed. \"L''Aube\" \\ Paris', '00012345678', 'SACEM') RETURNING idad")
                       .toInt();
        assignee = db.scalar("INSERT INTO ad (nom, externalname, codeipi, societede) VALUES "
                             "('Cessionnaire', '  ', '00087654321', 'GEMA') RETURNING idad")
                       .toInt();
        addTemplate("default", "agreements", {"idagreement", "libelle"}, "agreements");
    }

    void TearDown() override
    {
        // Restored first, so nothing is captured once the fixture is being taken apart. The window
        // goes before the unit and the server that its actions use.
        qInstallMessageHandler(m_previousHandler);
        window.reset();
        FinalizeZumveloUnit();
        ZuBearerHook = nullptr;
        kest::core::SetInstallationSettingsFile({});
        server.reset();
        ListTest::TearDown();
    }

    /// A society agreement with both parties; extra is a list of "column=value".
    int agreement(const QString &type, const QString &extra = {}) const
    {
        // These values describe an agreement that a submission accepts; a test changes one of them
        // through extra to have it left out.
        const int id = db.scalar("INSERT INTO agreements (idtypecontrat, idsprd, cwr_agreementtype, datemin, libelle) "
                                 "VALUES (7, 58, " + literal(type) + ", '2024-03-05', 'Sacem') RETURNING idagreement")
                           .toInt();
        if (!extra.isEmpty())
            db.exec(QStringLiteral("UPDATE agreements SET %1 WHERE idagreement=%2").arg(extra).arg(id));
        db.exec(QStringLiteral("INSERT INTO agreementsactors (idagreement, idactor, isassignor) VALUES "
                               "(%1, %2, TRUE), (%1, %3, FALSE)")
                    .arg(id)
                    .arg(assignor)
                    .arg(assignee));
        return id;
    }

    // May be called again in one test: a new window replaces the previous one and loads the rows
    // present by then.
    TFListAgreements &open()
    {
        window = std::make_unique<TFListAgreements>();
        window->show();
        window->aRefreshExecute();
        return *window;
    }

    // Translates agreement ids into rows of the query, which the grid selects by. An id that is
    // not listed is passed over silently, and open() must have been called.
    void select(const QList<int> &ids)
    {
        kest::db::PgQuery *q = window->frmSmartList1->qList;
        QList<int> rows;
        for (int r = 0; r < q->recordCount(); ++r)
            if (ids.contains(q->valueAt(r, q->fieldIndex("idagreement")).toInt()))
                rows << r;
        window->frmSmartList1->vList->selectSourceRows(rows);
    }

    // Leaves out the other calls, such as the login that comes before a submission, so that counts
    // refer to one service.
    QList<kest::test::ReceivedRequest> requestsTo(const QByteArray &path) const
    {
        QList<kest::test::ReceivedRequest> out;
        for (const auto &r : server->requests())
            if (r.path == path)
                out << r;
        return out;
    }

    static QJsonObject json(const QByteArray &text) { return QJsonDocument::fromJson(text).object(); }

    QString column(int id, const QString &expression) const
    {
        return db.scalar(QStringLiteral("SELECT %1 FROM agreements WHERE idagreement=%2").arg(expression).arg(id));
    }

    /// Neither the society password nor the tokens were written to the debug output
    /// or left on the clipboard.
    void expectNoSecretLeft() const
    {
        // The search is for the three secrets as they stand, in every captured line. The clipboard
        // is checked for the password because a submission copies its entries there.
        for (const QString &line : debugLines())
            for (const QString &secret : {Password, QStringLiteral("new-1"), QStringLiteral("tok-1")})
                EXPECT_FALSE(line.contains(secret)) << line.toStdString();
        EXPECT_FALSE(QApplication::clipboard()->text().contains(Password));
    }

    // Static because a Qt message handler is a plain function pointer and cannot reach the fixture
    // object.
    static QStringList &debugLines()
    {
        static QStringList lines;
        return lines;
    }

    // Declared before the server, which is built from it, so it is destroyed after the server.
    kest::test::TestCertificates certs;
    std::unique_ptr<HttpsTestServer> server;
    std::unique_ptr<TFListAgreements> window;
    int assignor = 0;
    int assignee = 0;

private:
    static void captureMessage(QtMsgType, const QMessageLogContext &, const QString &text)
    {
        // The text is kept but not passed on to the previous handler, so debug output stays out of
        // the test log while the fixture is active.
        debugLines().append(text);
    }
    QtMessageHandler m_previousHandler = nullptr;
};

} // namespace

TEST_F(SacemRegistrationTest, ASubmissionSendsTheEligibleAgreementsAndWritesEveryNumberBack)
{
    // NULL shares are sent as 50.00 each. cancollectcamechshare makes the difference between the
    // two agreements: the second, with TRUE, is sent with a mechShare of 100.
    const int plain = agreement("PG", "shareperf=NULL, sharemech=NULL, cancollectcamechshare=FALSE");
    const int grouped = agreement("PS", "cancollectcamechshare=TRUE");
    const QString group = db.scalar("INSERT INTO countrygroups (name) VALUES ('France sans Belgique') "
                                    "RETURNING idcountrygroup");
    // The exclusion is inserted first, yet the request must list the inclusion as order 1 and the
    // exclusion as order 2. Codes are padded to four digits, so 56 is sent as 0056.
    db.exec("INSERT INTO tisningroups (idcountrygroup, tisn, include) VALUES (" + group + ", 56, FALSE), (" + group
            + ", 250, TRUE)");
    db.exec("UPDATE agreements SET idcountrygroup=" + group + " WHERE idagreement=" + QString::number(grouped));
    const int numbered = agreement("PG", "agreementnumber='AB12'");
    const int otherType = agreement("PG", "idtypecontrat=2");
    server->routeJson(SubmitPath, QByteArray(R"({"code":null,"data":[{"publisherAgreementNumber":")")
                                      + QByteArray::number(plain) + R"(","sacemRequestNumber":"R-1"},)"
                                      + R"({"publisherAgreementNumber":")" + QByteArray::number(grouped)
                                      + R"(","sacemRequestNumber":"R-2"},)"
                                      + R"({"publisherAgreementNumber":"X9","sacemRequestNumber":"R-3"}]})");
    open();
    select({plain, grouped, numbered, otherType});
    window->aRegToSACEM->trigger();

    const auto sent = requestsTo(SubmitPath);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].method, "PUT");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer new-1");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    const QJsonObject body = json(sent[0].body);
    // keys() is sorted by name, so the check on the raw text below is the one that shows that
    // username comes first.
    EXPECT_EQ(body.keys(), (QStringList{"agreementsRequests", "password", "username"}));
    EXPECT_TRUE(sent[0].body.startsWith(R"({"username":"editions","password":)"));
    EXPECT_EQ(body.value("password").toString(), Password);
    const QJsonArray requests = body.value("agreementsRequests").toArray();
    ASSERT_EQ(requests.size(), 2); // the numbered agreement and the other type are left out

    const QJsonObject first = requests[0].toObject();
    EXPECT_EQ(first.value("typeOfAgreement").toString(), "G");
    EXPECT_EQ(first.value("publisherAgreementNumber").toString(), QString::number(plain));
    EXPECT_EQ(first.value("startDate").toString(), "20240305");
    // Without a country group the territory defaults to 0250 alone, included.
    EXPECT_EQ(QJsonDocument(first.value("termTerritories").toArray()).toJson(QJsonDocument::Compact),
              R"([{"includeExclude":"I","order":1,"territory":"0250","typeCode":"TIS4N"}])");
    const QJsonObject from = first.value("assignors").toArray().at(0).toObject();
    EXPECT_EQ(from.value("name").toString(), "Ed. \"L'Aube\" \\ Paris");
    EXPECT_EQ(from.value("ipiName").toString(), "00012345678");
    EXPECT_EQ(from.value("proAffiliation").toString(), "SACEM");
    const QJsonObject to = first.value("assignee").toObject();
    EXPECT_EQ(to.value("name").toString(), "Cessionnaire"); // a blank external name
    // Checked in the raw text, because parsing would lose the two decimals: 50.00 and 50 are the
    // same number in JSON.
    EXPECT_TRUE(sent[0].body.contains(R"("perfShare":50.00,"mechShare":50.00)"));

    const QJsonObject second = requests[1].toObject();
    EXPECT_EQ(second.value("typeOfAgreement").toString(), "S");
    EXPECT_EQ(QJsonDocument(second.value("termTerritories").toArray()).toJson(QJsonDocument::Compact),
              R"([{"includeExclude":"I","order":1,"territory":"0250","typeCode":"TIS4N"},)"
              R"({"includeExclude":"E","order":2,"territory":"0056","typeCode":"TIS4N"}])");
    EXPECT_EQ(second.value("assignee").toObject().value("mechShare").toDouble(), 100.0);

    // Both numbers written; the answer naming no agreement of ours is said, not written to 0.
    EXPECT_EQ(column(plain, "sacemregapi_requestnumber || '|' || (sacemregapi_submitts IS NOT NULL)"), "R-1|true");
    EXPECT_EQ(column(grouped, "sacemregapi_requestnumber"), "R-2");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM agreements WHERE sacemregapi_requestnumber='R-3'"), "0");
    ASSERT_EQ(Dialogs::shownTexts().size(), 1);
    EXPECT_TRUE(Dialogs::shownTexts()[0].contains("X9"));
    // The entries, not the credentials, are on the clipboard.
    EXPECT_EQ(QJsonDocument::fromJson(QApplication::clipboard()->text().toUtf8()).array().size(), 2);
    expectNoSecretLeft();
}

TEST_F(SacemRegistrationTest, SubmissionEdgeCases)
{
    struct Case {
        const char *name;
        QString extra;          // columns of the selected agreement ("" for none selected)
        QString groupTisn;      // a territory of its country group
        int expectedRequests;   // calls to the service
        int expectedEntries;    // entries in the call
        int expectedMessages;
    };
    // The numbers of calls and of entries are separate: when no agreement is eligible a call is
    // still made with an empty array, while a missing date prevents the call itself. The code
    // 21361 has five digits and does not fit the four-digit form, so its agreement is dropped with
    // a message.
    const Case cases[] = {
        {"nothing eligible still calls with an empty array", "idtypecontrat=2", {}, 1, 0, 0},
        {"a missing start date stops before anything is sent", "datemin=NULL", {}, 0, 0, 1},
        {"a territory code longer than four digits leaves the agreement out", "", "21361", 1, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server->clearRequests();
        Dialogs::resetScript();
        const int id = agreement("PG", c.extra);
        if (!c.groupTisn.isEmpty()) {
            const QString group = db.scalar("INSERT INTO countrygroups (name) VALUES ('G') RETURNING idcountrygroup");
            db.exec("INSERT INTO tisningroups (idcountrygroup, tisn, include) VALUES (" + group + ", " + c.groupTisn
                    + ", TRUE)");
            db.exec("UPDATE agreements SET idcountrygroup=" + group + " WHERE idagreement=" + QString::number(id));
        }
        server->routeJson(SubmitPath, R"({"code":null,"data":[]})");
        open();
        select({id});
        window->aRegToSACEM->trigger();
        const auto sent = requestsTo(SubmitPath);
        ASSERT_EQ(sent.size(), c.expectedRequests);
        if (!sent.isEmpty())
            EXPECT_EQ(json(sent[0].body).value("agreementsRequests").toArray().size(), c.expectedEntries);
        EXPECT_EQ(Dialogs::shownTexts().size(), c.expectedMessages) << Dialogs::shownTexts().join('|').toStdString();
        // The rows in agreementsactors refer to the agreements and go first. Emptying both leaves
        // the next case its own agreement alone.
        db.exec("DELETE FROM agreementsactors; DELETE FROM agreements");
    }
}

TEST_F(SacemRegistrationTest, StatusAnswersAreAllWrittenAndAGrantedNumberIsKept)
{
    // 150 pending requests, all answered: every answer is written back.
    QList<int> ids;
    QByteArray data;
    for (int i = 0; i < 150; ++i) {
        const int id = agreement("PS", QStringLiteral("sacemregapi_requestnumber='R%1'").arg(i));
        ids << id;
        data += (i ? "," : "") + QByteArray(R"({"data":{"publisherAgreementNumber":")") + QByteArray::number(id)
                + R"(","sacemRequestStatus":"PE","sacemRequestStatusDescription":"En cours"}})";
    }
    const int granted = ids.first();
    // Turns the first entry into an accepted one with a number. The quote before the id makes the
    // match exact: without it 1 would also match the end of 11.
    data.replace(QByteArray(R"(")") + QByteArray::number(granted) + R"(","sacemRequestStatus":"PE","sacemRequestStatusDescription":"En cours")",
                 QByteArray(R"(")") + QByteArray::number(granted)
                     + R"(","sacemRequestStatus":"AC","sacemRequestStatusDescription":"Accepté","sacemAgreementNumber":"12345")");
    // The last element names no agreement and carries two faults: one has a description, which is
    // shown, the other does not and is shown as raw JSON.
    server->routeJson(StatusPath, R"({"code":null,"data":[)" + data
                                      + R"(,{"data":{"faults":[{"description":"Cédant inconnu"},{"id":7}]}}]})");
    open();
    select(ids);
    window->aGetSacemAPIStatuses->trigger();
    const auto sent = requestsTo(StatusPath);
    // One call carries all 150 numbers; they are not split over several.
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(json(sent[0].body).value("agreementsRequestsNumbers").toArray().size(), 150);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM agreements WHERE sacemregapi_statuscode IS NOT NULL "
                        "AND sacemregapi_statusts IS NOT NULL"),
              "150");
    EXPECT_EQ(column(granted, "agreementnumber || '|' || sacemregapi_statuscode || '|' || sacemregapi_message"),
              "12345|AC|Accepté");
    EXPECT_EQ(Dialogs::shownTexts(), (QStringList{"Erreur: Cédant inconnu", "Erreur inconnue: {\"id\":7}"}));
    // The trace names the numbers, without the credentials.
    EXPECT_TRUE(debugLines().contains("GetContractStatus: code=null"));
    EXPECT_TRUE(std::any_of(debugLines().begin(), debugLines().end(),
                            [](const QString &l) { return l.startsWith("GetContractStatus: Body={\"agreementsRequestsNumbers\""); }));
    expectNoSecretLeft();

    // A later answer for it without a number keeps the number.
    Dialogs::resetScript();
    // This answer leaves out sacemAgreementNumber. The message changes to the new text while 12345
    // stays, so a missing number must not be written as NULL.
    server->routeJson(StatusPath, QByteArray(R"({"code":null,"data":[{"data":{"publisherAgreementNumber":")")
                                      + QByteArray::number(granted)
                                      + R"(","sacemRequestStatus":"AC","sacemRequestStatusDescription":"Déjà"}}]})");
    select({granted});
    window->aGetSacemAPIStatuses->trigger();
    EXPECT_EQ(column(granted, "agreementnumber || '|' || sacemregapi_message"), "12345|Déjà");
}

TEST_F(SacemRegistrationTest, RefusalsAndBadAnswersAreToldAndWriteNothing)
{
    const int id = agreement("PS", "sacemregapi_requestnumber='R1'");
    struct Case {
        const char *name;
        QByteArray answer;
        QString message; // the start of the one message shown
    };
    // A code other than null is a refusal, shown with its message and errorCode. The second answer
    // does not parse, and the message quotes it.
    const Case cases[] = {
        {"a refusal is shown, not dropped", R"({"code":"E42","message":"Compte bloqué","errorCode":42})",
         "Erreur: Compte bloqué (42)"},
        {"no JSON object", "pas du JSON", "GetContractStatus: invalid response: pas du JSON ("},
    };
    open();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Dialogs::resetScript();
        server->routeJson(StatusPath, c.answer);
        select({id});
        window->aGetSacemAPIStatuses->trigger();
        ASSERT_EQ(Dialogs::shownTexts().size(), 1);
        EXPECT_TRUE(Dialogs::shownTexts()[0].startsWith(c.message)) << Dialogs::shownTexts()[0].toStdString();
        EXPECT_EQ(column(id, "coalesce(sacemregapi_statuscode, '-')"), "-");
    }
    // A missing required member stops the call: nothing written.
    Dialogs::resetScript();
    // Here sacemRequestStatus is absent. The row selected in the loop is still the one asked
    // about.
    server->routeJson(StatusPath, QByteArray(R"({"code":null,"data":[{"data":{"publisherAgreementNumber":")")
                                      + QByteArray::number(id) + R"("}}]})");
    window->aGetSacemAPIStatuses->trigger();
    EXPECT_EQ(Dialogs::shownTexts().size(), 1);
    EXPECT_EQ(column(id, "coalesce(sacemregapi_statuscode, '-')"), "-");
}

TEST_F(SacemRegistrationTest, AResetClearsOnlyTheRejectedRequestsWithoutANumber)
{
    // The three differ in what protects them: pending has status PE, and granted is RJ as well but
    // has an agreementnumber. Only the first meets both conditions.
    const int rejected = agreement("PS", "sacemregapi_requestnumber='R1', sacemregapi_statuscode='RJ', "
                                         "sacemregapi_statusts='2024-01-01'");
    const int pending = agreement("PS", "sacemregapi_requestnumber='R2', sacemregapi_statuscode='PE'");
    const int granted = agreement("PS", "sacemregapi_requestnumber='R3', sacemregapi_statuscode='RJ', "
                                        "agreementnumber='999'");
    open();
    select({rejected, pending, granted});
    Dialogs::queueAnswer(QStringLiteral("Cancel"));
    window->aResetRegToSACEM->trigger();
    // Cancel leaves even the eligible request as it was.
    EXPECT_EQ(column(rejected, "sacemregapi_requestnumber"), "R1");

    Dialogs::queueAnswer(QStringLiteral("Yes"));
    window->aResetRegToSACEM->trigger();
    // Request number and status code are cleared, while the date of the last status is kept.
    EXPECT_EQ(column(rejected, "coalesce(sacemregapi_requestnumber, '-') || '|' || "
                               "coalesce(sacemregapi_statuscode, '-') || '|' || sacemregapi_statusts::date"),
              "-|-|2024-01-01");
    EXPECT_EQ(column(pending, "sacemregapi_requestnumber"), "R2");
    EXPECT_EQ(column(granted, "sacemregapi_requestnumber"), "R3");
    // A reset works on the database alone; no call reaches the server, not even a login.
    EXPECT_TRUE(server->requests().isEmpty());
}
