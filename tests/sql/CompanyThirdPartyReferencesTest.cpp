// References to the own companies and the third parties: one that stored data
// still names cannot be deleted, a third party's matching memories go with it,
// and an older database whose rows already name a missing one still upgrades.
#include "SqlSession.h"

#include <gtest/gtest.h>

using kest::test::SqlSession;
using kest::test::TestDatabase;

// Each case adds one row that names id 1, tries to delete that company or third party, and looks
// for the name of the blocking foreign key in the error. Id 2 is then deleted with success, which
// shows that the refusals come from use and not from a general ban on deleting.
TEST(CompanyThirdPartyReferences, AUsedCompanyOrThirdPartyCannotBeDeleted)
{
    TestDatabase db;
    SqlSession s(db);
    s.exec(QStringLiteral("INSERT INTO societes (idsociete, nom) VALUES (1, 'Used'), (2, 'Unused');"
                          "INSERT INTO thirdparty (idthirdparty, nom) VALUES (1, 'Used'), (2, 'Unused');"));
    struct Case {
        const char *name;
        const char *row;      // a row naming company 1 or third party 1
        const char *deletion; // refused
        // Expected in the error text, so a delete that fails for some unrelated reason does not
        // pass for a refusal by this reference.
        const char *constraint;
    };
    const Case cases[] = {
        {"an invoice", "INSERT INTO bmdocs (idsociete) VALUES (1)", "DELETE FROM societes WHERE idsociete=1",
         "bmdocs_idsociete_fkey"},
        {"a balance", "INSERT INTO soldes (idsociete) VALUES (1)", "DELETE FROM societes WHERE idsociete=1",
         "soldes_idsociete_fkey"},
        {"a work of the company", "INSERT INTO oeu (titrelong, idsociete) VALUES ('W', 1)",
         "DELETE FROM societes WHERE idsociete=1", "oeu_idsociete_fkey"},
        {"a rights line", "INSERT INTO rights (idthirdparty) VALUES (1)",
         "DELETE FROM thirdparty WHERE idthirdparty=1", "rights_idthirdparty_fkey"},
        {"an import", "INSERT INTO imports (idthirdparty) VALUES (1)", "DELETE FROM thirdparty WHERE idthirdparty=1",
         "imports_idthirdparty_fkey"},
        {"a work code", "INSERT INTO codesoeuvres (idthirdparty, codetype, code) VALUES (1, 'X', '1')",
         "DELETE FROM thirdparty WHERE idthirdparty=1", "codesoeuvres_idthirdparty_fkey"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Leaves the current case's row as the one among these tables that names id 1. With rows
        // of earlier cases still there, the delete could be refused under another constraint's
        // name.
        s.exec(QStringLiteral("DELETE FROM bmdocs; DELETE FROM soldes; DELETE FROM oeu; DELETE FROM rights;"
                              "DELETE FROM imports; DELETE FROM codesoeuvres;"));
        s.exec(QLatin1String(c.row));
        // A delete that went through would give an empty error text, which contains no constraint
        // name, so the check fails then too.
        EXPECT_TRUE(s.error(QLatin1String(c.deletion)).contains(QLatin1String(c.constraint)));
    }
    // Id 1 must have outlived all the refused deletes, three aimed at the company and three at the
    // third party.
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT count(*) FROM societes WHERE idsociete=1")), QStringLiteral("1"));
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT count(*) FROM thirdparty WHERE idthirdparty=1")), QStringLiteral("1"));
    // Unused ones go; a third party's matching memories and society links go with it.
    s.exec(QStringLiteral("INSERT INTO corresppays (idthirdparty, libellepays, idterritoire) VALUES (2, 'FR', 1);"
                          "INSERT INTO corresptypesdroits (idthirdparty, libelle) VALUES (2, 'Phono');"
                          "INSERT INTO codes (idthirdparty, codetype, title) VALUES (2, 'T', 'x');"
                          "INSERT INTO thirdpartysprd (idthirdparty, idsprd) VALUES (2, 1);"
                          "DELETE FROM thirdparty WHERE idthirdparty=2;"
                          "DELETE FROM societes WHERE idsociete=2;"));
    // Counts cannot be negative, so the sum is 0 only when each of the five is 0; one leftover row
    // anywhere makes it 1 or more.
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT (SELECT count(*) FROM corresppays WHERE idthirdparty=2)"
                                      " + (SELECT count(*) FROM corresptypesdroits WHERE idthirdparty=2)"
                                      " + (SELECT count(*) FROM codes WHERE idthirdparty=2)"
                                      " + (SELECT count(*) FROM thirdpartysprd WHERE idthirdparty=2)"
                                      " + (SELECT count(*) FROM societes WHERE idsociete=2)")),
              QStringLiteral("0"));
}

// Dropping three foreign keys first lets rows in with ids 999, 998 and 997 that exist nowhere. The
// upgrade must put the keys back without failing on those rows and without removing them.
TEST(CompanyThirdPartyReferences, AnOlderDatabaseWithDanglingIdsUpgrades)
{
    TestDatabase db;
    SqlSession s(db);
    // An older database: no references, rows naming a company and a third party that are gone.
    s.exec(QStringLiteral(
        "ALTER TABLE rights DROP CONSTRAINT rights_idthirdparty_fkey;"
        "ALTER TABLE payments DROP CONSTRAINT payments_idsociete_fkey;"
        "ALTER TABLE corresppays DROP CONSTRAINT corresppays_idthirdparty_fkey;"
        "INSERT INTO rights (idthirdparty, amountpaid) VALUES (999, 10);"
        "INSERT INTO payments (idsociete) VALUES (998);"
        "INSERT INTO corresppays (idthirdparty, libellepays) VALUES (997, 'FR');"
        "INSERT INTO thirdparty (idthirdparty, nom) VALUES (5, 'Kept');"
        "INSERT INTO rights (idthirdparty) VALUES (5);"));
    // An empty error text means that the upgrade ran through.
    EXPECT_EQ(s.error(QStringLiteral("SELECT upgradedb()")), QString());
    // PostgreSQL keeps convalidated false for a key added as NOT VALID: existing rows are not
    // checked, while new ones are. A plain key would have failed on the dangling rows. A key that
    // was not restored would be absent from this list.
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT string_agg(conname || '=' || convalidated, ',' ORDER BY conname)"
                                      " FROM pg_constraint WHERE conname IN ('rights_idthirdparty_fkey',"
                                      " 'payments_idsociete_fkey', 'corresppays_idthirdparty_fkey')")),
              QStringLiteral("corresppays_idthirdparty_fkey=false,payments_idsociete_fkey=false,"
                             "rights_idthirdparty_fkey=false"));
    // Nothing is lost, and the unchecked reference still refuses the delete of a used row.
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT count(*) FROM rights")), QStringLiteral("2"));
    // Third party 5 is named by the second rights row, so the restored key must block its delete.
    EXPECT_TRUE(s.error(QStringLiteral("DELETE FROM thirdparty WHERE idthirdparty=5"))
                    .contains(QStringLiteral("rights_idthirdparty_fkey")));
    // No third party 996 exists. The same kind of row was accepted as 999 while the key was
    // dropped, and must now be refused.
    EXPECT_FALSE(s.error(QStringLiteral("INSERT INTO rights (idthirdparty) VALUES (996)")).isEmpty());
}
