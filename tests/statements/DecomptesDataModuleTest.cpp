// The statement data module read over computed results: whose lines a
// statement shows (own, group, heir), the amounts due and collected, the
// currencies, the names of the types of rights, the summaries with their rest
// row, the compact form of the lines, the group crosstab and the credits.
#include "../core/CoreFixture.h"

#include "core/DataModule.h"
#include "platform/db/PgQuery.h"
#include "statements/Datamodule_Decomptes.h"

#include "TestDatabase.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace kest::test;
using kest::db::PgQuery;
using kest::statements::TDMDecomptes;

namespace {

QString fixture(const char *name)
{
    return fixtureText(QStringLiteral("statements/") + QLatin1String(name));
}

/// The rows of an open query as "field=value field=value" lines.
QStringList rows(PgQuery &q, const QStringList &fields)
{
    QStringList out;
    for (q.first(); !q.eof(); q.next()) {
        QStringList cells;
        for (const QString &f : fields) {
            const kest::db::PgField field = q.field(f);
            QString text = field.asString();
            if (!field.isNull() && (field.type() == kest::db::FieldType::Float || field.type() == kest::db::FieldType::Numeric))
                text = QString::number(field.asFloat(), 'f', 4);
            cells << text;
        }
        out << cells.join(u' ');
    }
    return out;
}

class DecomptesDataModuleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        module = std::make_unique<ConnectedModule>(db);
        kest::core::DM = module->dm.get();
    }
    void TearDown() override
    {
        dm.reset();
        kest::core::DM = nullptr;
        module.reset();
    }
    void load(const char *name)
    {
        db.exec(fixture(name));
        kest::core::DM->fCfg->close();
        kest::core::DM->fCfg->open();
        dm = std::make_unique<TDMDecomptes>();
    }
    QStringList lines(int idad, const QString &currency, bool heir)
    {
        dm->PrepareQBM(idad, 1, currency, heir);
        dm->qbm->open();
        return rows(*dm->qbm, {QStringLiteral("idoeu"), QStringLiteral("idadreel"), QStringLiteral("devise"),
                               QStringLiteral("quantite"), QStringLiteral("qp"), QStringLiteral("du"),
                               QStringLiteral("montant")});
    }
    void bindSummary(PgQuery *q, int idad, bool isgroup)
    {
        q->close();
        q->setMacro(QStringLiteral("adjoin"), TDMDecomptes::AdjoinMacro(isgroup, false));
        q->bind(QStringLiteral("multidevise"), false);
        q->bind(QStringLiteral("defaultdevise"), QStringLiteral("EUR"));
        q->bind(QStringLiteral("wanteddevise"), QStringLiteral("EUR"));
        q->bind(QStringLiteral("idsoc"), 1);
        q->bind(QStringLiteral("idad"), idad);
        q->open();
    }
    QStringList credits(PgQuery *q, int idad, bool heir)
    {
        q->close();
        q->bind(QStringLiteral("soc"), 1);
        q->bind(QStringLiteral("idad"), idad);
        q->bind(QStringLiteral("datemin"), QDate(2024, 1, 1));
        q->bind(QStringLiteral("datemax"), QDate(2024, 3, 31));
        q->bind(QStringLiteral("currency"), QStringLiteral("EUR"));
        q->bind(QStringLiteral("isheritier"), heir);
        q->open();
        return rows(*q, {QStringLiteral("libelle"), QStringLiteral("montant")});
    }

    TestDatabase db;
    std::unique_ptr<ConnectedModule> module;
    std::unique_ptr<TDMDecomptes> dm;
};

TEST_F(DecomptesDataModuleTest, TheWorkedExampleReadsAsTheDesignComputesIt)
{
    load("royalty-example.sql");
    db.exec(QStringLiteral("SELECT calculedecomptes('2024-01-01', '2024-03-31', NULL, false, true, false, false, false,"
                           " false, false, true, false, false, false, false, false, false, false, false, false, false,"
                           " false, false, false, false)"));
    // The holder's own lines; then the heir's: due weighted by his part, collected whole.
    EXPECT_EQ(lines(10, QStringLiteral("EUR"), false),
              QStringList({"100 10 EUR  25.0000 200.0000 800.0000", "100 10 EUR  20.0000 28.8000 144.0000"}));
    EXPECT_EQ(lines(13, QStringLiteral("EUR"), true),
              QStringList({"100 11 EUR  12.5000 100.0000 800.0000", "100 11 EUR  10.0000 14.4000 144.0000"}));
    // The heirs of the deceased, as the report lists them.
    dm->PrepareQBM(11, 1, QStringLiteral("EUR"), false);
    EXPECT_EQ(rows(*dm->qHeritiers, {QStringLiteral("nom"), QStringLiteral("share")}), QStringList({"H 50.0000"}));
}

TEST_F(DecomptesDataModuleTest, TypesOfRightsAreNamedInTheHoldersLanguage)
{
    load("statement-lines.sql");
    db.exec(QStringLiteral("INSERT INTO translations (context, token, language, translation) VALUES"
                           " ('Statement', '_tor_DRM', 'lo', 'Méca'), ('Statement', '_tor_long_DRM', 'lo', 'Droits mécaniques'),"
                           " ('Statement', '_tor_DRM', 'en', 'Mech')"));
    // Line 4 gets a type the database does not know.
    db.exec(QStringLiteral("UPDATE zdroits SET typedroits = 99 WHERE idzdroits = 4"));
    const QStringList fields{QStringLiteral("idoeu"), QStringLiteral("codetypedroits"), QStringLiteral("torshort"),
                             QStringLiteral("torlong")};
    dm->PrepareQBM(31, 1, QStringLiteral("EUR"), false);
    dm->qbm->open();
    QStringList got = rows(*dm->qbm, fields);
    got.removeDuplicates();
    EXPECT_EQ(got, QStringList({"200 DRM Méca Droits mécaniques", "201 ??? ??? ???"}));
    // In English the long name has no translation: the code stands for it.
    db.exec(QStringLiteral("UPDATE ad SET enanglais = true WHERE idad = 31"));
    dm->PrepareQBM(31, 1, QStringLiteral("EUR"), false);
    dm->qbm->open();
    got = rows(*dm->qbm, fields);
    got.removeDuplicates();
    EXPECT_EQ(got, QStringList({"200 DRM Mech DRM", "201 ??? ??? ???"}));
}

TEST_F(DecomptesDataModuleTest, AGroupThatIsAlsoAnHeirShowsItsMembersLinesConvertedWithOrWithoutAPair)
{
    load("statement-lines.sql");
    // isheritier passed, yet a group account stays a group: its members' lines,
    // not the deceased's. Dollars convert at 0.5, pounds (no pair) at 1.
    QStringList got = lines(30, QStringLiteral("EUR"), true);
    got.sort();
    EXPECT_EQ(got,
              QStringList({"200 31 EUR 1 50.0000 25.0000 50.0000", "200 31 EUR 1 50.0000 50.0000 100.0000",
                           "200 31 EUR 2 50.0000 50.0000 100.0000", "201 31 EUR 1 50.0000 50.0000 100.0000",
                           "201 32 EUR 1 100.0000 10.0000 10.0000", "201 35 EUR 1 100.0000 1.0000 1.0000",
                           "201 36 EUR 1 100.0000 1.0000 1.0000"}));
    // Compact: the lines of work 200 differ only by payment date, label and (once
    // converted) currency: they merge.
    dm->QBMSetCompactMode(true);
    dm->qbm->open();
    got = rows(*dm->qbm, {QStringLiteral("idoeu"), QStringLiteral("devise"), QStringLiteral("quantite"),
                          QStringLiteral("du"), QStringLiteral("montant"), QStringLiteral("date_paid")});
    got.sort();
    EXPECT_EQ(got, QStringList({"200 EUR 4 125.0000 250.0000 ",
                                "201 EUR 1 1.0000 1.0000 ", "201 EUR 1 1.0000 1.0000 ", "201 EUR 1 10.0000 10.0000 ",
                                "201 EUR 1 50.0000 100.0000 "}));

    // Several currencies: only the statement's currency, unconverted.
    db.exec(QStringLiteral("UPDATE config SET multidevise = true"));
    kest::core::DM->fCfg->refresh();
    EXPECT_EQ(lines(31, QStringLiteral("usd"), false), QStringList({"200 31 USD 1 50.0000 50.0000 100.0000"}));
}

TEST_F(DecomptesDataModuleTest, SummariesGatherTheKeysUnderTwoPercentIntoOneChartRow)
{
    load("statement-lines.sql");
    const QStringList fields{QStringLiteral("pct"), QStringLiteral("du"), QStringLiteral("intable"),
                             QStringLiteral("ingraph")};
    // M3 and M4 weigh 1/187 each: table rows of their own, one chart row together.
    bindSummary(dm->qbmsummary, 30, true);
    QStringList want{"M1 93.5829 175.0000 t t", "M2 5.3476 10.0000 t t", "*rest* 1.0695 2.0000 f t",
                     "M3 0.5348 1.0000 t f", "M4 0.5348 1.0000 t f"};
    QStringList got = rows(*dm->qbmsummary, QStringList{QStringLiteral("name")} + fields);
    std::sort(got.begin() + 3, got.end()); // M3 and M4 tie
    EXPECT_EQ(got, want);
    // One type of rights for everything: no rest row.
    bindSummary(dm->qSumByTypeOfRights, 30, true);
    EXPECT_EQ(rows(*dm->qSumByTypeOfRights, QStringList{QStringLiteral("code")} + fields),
              QStringList({"DRM 100.0000 187.0000 t t"}));
    // The other summaries over the same lines: two works, one territory-less
    // family-less key each, no film.
    db.exec(QStringLiteral("UPDATE oeu SET contrattiredufilm = 'Le film' WHERE idoeu = 201"));
    const std::pair<PgQuery *, QString> others[] = {
        {dm->qTopEarner, QStringLiteral("Work A 66.8449 125.0000 t t|Work B 33.1551 62.0000 t t")},
        {dm->qSumByCountry, QStringLiteral(" 100.0000 187.0000 t t")},
        {dm->qSumByFamily, QStringLiteral(" 100.0000 187.0000 t t")},
        {dm->qSumByFilm, QStringLiteral("Le film 100.0000 62.0000 t t")}};
    for (const auto &[query, want] : others) {
        bindSummary(query, 30, true);
        EXPECT_EQ(rows(*query, QStringList{query->fields().front().name} + fields).join(u'|'), want);
    }
    // The group's crosstab: the members' amounts due by type.
    db.exec(QStringLiteral("UPDATE zdroits SET devise = 'EUR'"));
    dm->PrepareSummaryCrossTab(1, 30);
    dm->qSummaryCrossTab->open();
    EXPECT_EQ(rows(*dm->qSummaryCrossTab, {QStringLiteral("nomadreel"), QStringLiteral("td2"), QStringLiteral("td1")}),
              QStringList({"M1 200.0000 ", "M2 10.0000 ", "M3 1.0000 ", "M4 1.0000 "}));
}

TEST_F(DecomptesDataModuleTest, CreditsCountEachRowOnceAndInheritedOnesOnlyOnTheHeirStatement)
{
    load("statement-lines.sql");
    // Two identical credits are two credits.
    EXPECT_EQ(credits(dm->qCreditsEx, 31, false), QStringList({"Avance 10.0000", "Avance 10.0000"}));
    // The deceased's credit: on the heir statement weighted by the part, not on the heir's own.
    EXPECT_EQ(credits(dm->qCreditsEx, 34, true), QStringList({"Héritage 40.0000"}));
    EXPECT_EQ(credits(dm->qCreditsEx, 34, false), QStringList());
    // Advances keep to the statement's currency.
    EXPECT_EQ(credits(dm->qAvances, 31, false), QStringList({"Net EUR 5.0000"}));
}

TEST_F(DecomptesDataModuleTest, EachLineCarriesTheKindOfCodeTheHolderWants)
{
    load("statement-lines.sql");
    db.exec(QStringLiteral("INSERT INTO thirdparty (idthirdparty, nom) VALUES (7, 'Label')"));
    db.exec(QStringLiteral("UPDATE oeu SET codezuuwi = 'ZU1' WHERE idoeu = 200"));
    db.exec(QStringLiteral("INSERT INTO codesoeuvres (idoeu, code, codetype, idthirdparty, ismain) VALUES"
                           " (200, 'INT-A', 'internal', 7, false), (200, 'ISRC-2', 'isrc', NULL, false),"
                           " (200, 'ISRC-1', 'isrc', NULL, true)"));
    struct Case {
        const char *codetype;     // the holder's stmt_codetype (NULL when null)
        const char *thirdparty;   // stmt_internalcode_idthirdparty
        const char *want;         // extracodetype and extracode of work 200
    };
    const Case cases[] = {
        {nullptr, "7", "ZuUWI ZU1"},      // by default the platform's work code
        {"ZuUWI", nullptr, "ZuUWI ZU1"},
        {"internal", "7", "internal INT-A"},
        {"internal", nullptr, "internal "}, // no supplier chosen: none matches
        {"isrc", nullptr, "isrc ISRC-1"},   // the main code first
    };
    for (const Case &c : cases) {
        db.exec(QStringLiteral("UPDATE ad SET stmt_codetype = %1, stmt_internalcode_idthirdparty = %2 WHERE idad = 31")
                    .arg(c.codetype ? QStringLiteral("'%1'").arg(QString::fromLatin1(c.codetype)) : QStringLiteral("NULL"),
                         c.thirdparty ? QString::fromLatin1(c.thirdparty) : QStringLiteral("NULL")));
        dm->PrepareQBM(31, 1, QStringLiteral("EUR"), false);
        dm->qbm->open();
        ASSERT_TRUE(dm->qbm->locate(QStringLiteral("idoeu"), 200));
        EXPECT_EQ(dm->qbm->field(QStringLiteral("extracodetype")).asString() + u' '
                      + dm->qbm->field(QStringLiteral("extracode")).asString(),
                  QString::fromLatin1(c.want))
            << (c.codetype ? c.codetype : "NULL");
    }
}

} // namespace
