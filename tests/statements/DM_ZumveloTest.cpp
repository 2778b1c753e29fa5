// The realm list of the platform: the silent start without credentials, the
// shapes of the realm answer, the solo flag and the ids, and a refresh whose
// login fails after a good one.
#include "ZumveloFixture.h"

#include "platform/db/MemTable.h"

#include <memory>

using namespace kest::statements;
using kest::test::HttpsTestServer;
using kest::ui::Dialogs;

namespace {

// Kept as separate paths so that a test can swap the login answer or the realm answer alone.
const QByteArray LoginPath = "/auth/login";
const QByteArray RealmsPath = "/v3/realms";

// Row equality covers all three fields, so comparing two lists also compares their order.
struct Row {
    int id;
    QString name;
    bool solo;
    bool operator==(const Row &o) const { return id == o.id && name == o.name && solo == o.solo; }
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Row;
// without it a failed comparison prints raw bytes.
void PrintTo(const Row &r, std::ostream *os)
{
    *os << '{' << r.id << ", " << r.name.toStdString() << ", " << (r.solo ? "solo" : "-") << '}';
}

class RealmListTest : public kest::test::ZumveloTest
{
protected:
    // The module is destroyed before the base fixture takes its own setup down, in reverse order
    // of creation.
    void TearDown() override
    {
        quenz.reset();
        ZumveloTest::TearDown();
    }

    // Reads the records by index, in the table's own order, so the expected lists also check the
    // sorting. A module must exist.
    QList<Row> rows() const
    {
        QList<Row> out;
        const kest::db::MemTable *t = quenz->vtRealms;
        for (int i = 0; i < t->recordCount(); ++i)
            out.append({t->value(i, QStringLiteral("idRealm")).toInt(), t->value(i, QStringLiteral("Name")).toString(),
                        t->value(i, QStringLiteral("issolo")).toBool()});
        return out;
    }

    // Call it before building TDMQuenz: the constructor already logs in and loads the list, so
    // credentials and both routes must be in place by then.
    void loggedInWith(const QByteArray &realms)
    {
        storeCredentials(QStringLiteral("a@b.fr"), QStringLiteral("pw"));
        server->routeJson(LoginPath, loginOk());
        server->routeJson(RealmsPath, realms);
    }

    // Built by each test instead of in SetUp, because what the constructor finds is part of what
    // is tested.
    std::unique_ptr<TDMQuenz> quenz;
};

// Nothing is stored here, so the constructor must stop before the network: the table is open with
// no rows, and the server has seen no request.
TEST_F(RealmListTest, AStartWithoutCredentialsStaysEmptyAndSilent)
{
    quenz = std::make_unique<TDMQuenz>();
    EXPECT_TRUE(quenz->vtRealmsActive());
    EXPECT_EQ(quenz->vtRealms->recordCount(), 0);
    EXPECT_EQ(quenz->dsRealms, quenz->vtRealms);
    EXPECT_FALSE(QuenzAvailable);
    EXPECT_TRUE(server->requests().isEmpty());
    EXPECT_TRUE(Dialogs::shown().isEmpty());
}

TEST_F(RealmListTest, TheRealmAnswerFillsTheList)
{
    struct Case {
        const char *name;
        QByteArray answer;
        QList<Row> rows;
        bool available;
    };
    // Expected rows are in order of name, not of id or arrival: Absent, Empty, Null, Price, Zero
    // gives the ids 4, 3, 1, 5, 2. The accented É sorts after n, so the cut name comes first.
    const Case cases[] = {
        {"an empty data array", R"({"data":[]})", {}, true},
        {"the solo flag: only null or no price tag is not solo",
         R"({"data":[{"idrealm":1,"name":"Null","pricetag":null},{"idrealm":2,"name":"Zero","pricetag":0},)"
         R"({"idrealm":3,"name":"Empty","pricetag":""},{"idrealm":4,"name":"Absent"},)"
         R"({"idrealm":5,"name":"Price","pricetag":{"amount":9}}]})",
         {{4, "Absent", false}, {3, "Empty", true}, {1, "Null", false}, {5, "Price", true}, {2, "Zero", true}},
         true},
        {"ids as numbers or numeric strings, 0 when no number",
         R"({"data":[{"idrealm":"12","name":"B"},{"idrealm":7,"name":"A"},{"idrealm":"x","name":"C"}]})",
         {{7, "A", false}, {12, "B", false}, {0, "C", false}},
         true},
        {"names decoded, cut to 100 characters",
         R"({"data":[{"idrealm":1,"name":"\u00c9ditions \"Zel\""},{"idrealm":2,"name":")"
             + QByteArray(120, 'n') + R"("}]})",
         {{2, QString(100, u'n'), false}, {1, "Éditions \"Zel\"", false}},
         true},
        {"an element without an id is left out", R"({"data":[{"name":"none"},5,{"idrealm":3,"name":"ok"}]})",
         {{3, "ok", false}}, true},
        {"an answer that is no JSON leaves the list empty", "<html>maintenance</html>", {}, true},
        {"a JSON array answer fails", R"([{"idrealm":1}])", {}, false},
        {"data null fails", R"({"data":null})", {}, false},
        {"data absent fails", R"({"realms":[]})", {}, false},
        {"data an object fails", R"({"data":{"idrealm":1}})", {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        quenz.reset();
        // Preset to the opposite of the expected value, so the check below passes only if loading
        // the list really wrote the flag.
        QuenzAvailable = !c.available;
        loggedInWith(c.answer);
        quenz = std::make_unique<TDMQuenz>();
        EXPECT_EQ(rows(), c.rows);
        EXPECT_EQ(QuenzAvailable, c.available);
        // Holds for the failing answers too: they show in the flag, not in a dialog.
        EXPECT_TRUE(Dialogs::shown().isEmpty());
    }
}

TEST_F(RealmListTest, AFailedLoginKeepsTheRowsAndAFailureAfterItClearsTheFlag)
{
    loggedInWith(R"({"data":[{"idrealm":1,"name":"One","pricetag":null},{"idrealm":2,"name":"Two","pricetag":5}]})");
    quenz = std::make_unique<TDMQuenz>();
    ASSERT_EQ(quenz->vtRealms->recordCount(), 2);
    ASSERT_TRUE(QuenzAvailable);

    // The login fails: nothing changes, nothing is shown.
    server->routeJson(LoginPath, R"({"code":"E1","message":"Refused","errorCode":1})");
    // The refused login ends the refresh before the table is touched, so both rows and the flag
    // survive.
    quenz->RefreshRealmsList();
    EXPECT_EQ(rows(), QList<Row>({{1, "One", false}, {2, "Two", true}}));
    EXPECT_TRUE(QuenzAvailable);

    // The login works but the realm list fails: the flag drops.
    server->routeJson(LoginPath, loginOk());
    server->route(RealmsPath, HttpsTestServer::Answer{500, "Internal Server Error", R"({"message":"down"})", {}});
    quenz->RefreshRealmsList();
    EXPECT_FALSE(QuenzAvailable);
    // Unlike a refused login, a failed list request also empties the table, and the error text is
    // the message of the JSON body, not the HTTP status text.
    EXPECT_EQ(quenz->vtRealms->recordCount(), 0);
    EXPECT_EQ(ZuLastError, "down");

    // A server that never answers ends the same way, and the next refresh works again.
    ZuTimeoutMs = 300;
    HttpsTestServer::Answer silent;
    silent.silent = true;
    server->route(RealmsPath, silent);
    quenz->RefreshRealmsList();
    EXPECT_FALSE(QuenzAvailable);
    // Only the realm route needs repair, since the login route still gives its good answer. The
    // short timeout stays in force.
    server->routeJson(RealmsPath, R"({"data":[{"idrealm":9,"name":"Nine","pricetag":null}]})");
    quenz->RefreshRealmsList();
    EXPECT_TRUE(QuenzAvailable);
    EXPECT_EQ(rows(), QList<Row>({{9, "Nine", false}}));
    EXPECT_TRUE(Dialogs::shown().isEmpty());
}

} // namespace
