// The statement report: its functions as a table, the set-up of one
// statement (variables, chart rows, pages), and statements of the worked
// example written to PDF and read back with pdftotext and pdfinfo.
#include "../core/CoreFixture.h"

#include "core/DataModule.h"
#include "platform/db/MemTable.h"
#include "platform/db/PgQuery.h"
#include "platform/report/ReportLayout.h"
#include "platform/ui/Dialogs.h"
#include "statements/Datamodule_Decomptes.h"
#include "statements/StatementReportFunctions.h"

#include "StatementTestSupport.h"
#include "TestDatabase.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kest::test;
using kest::db::PgQuery;
using kest::statements::TDMDecomptes;
namespace st = kest::statements;

// Checks the report functions without a database or a page. Each row calls a function with
// explicit format settings and compares the finished string, so separators, symbol position and
// rounding are tested together.
TEST(StatementReportFunctions, AmountsDatesAndTextsFollowTheStatementsFormat)
{
    // The flag switches the decimal mark: 1234.56 prints with a point when it is true and with a
    // comma when it is false. The thousands separator depends on the currency too: dollars with
    // the flag on take a comma, euros keep a space.
    const auto eurEn = st::StatementFormatSettings(true, QStringLiteral("EUR"));
    const auto usdEn = st::StatementFormatSettings(true, QStringLiteral("USD"));
    // The lower-case code is deliberate: it must give the same "$" as "USD" does.
    const auto usdLo = st::StatementFormatSettings(false, QStringLiteral("usd"));
    const auto gbpLo = st::StatementFormatSettings(false, QStringLiteral("GBP"));
    const auto chf = st::StatementFormatSettings(false, QStringLiteral("CHF"));
    const auto eurLo = st::StatementFormatSettings(false, QStringLiteral("EUR"));
    // Both strings of a row are computed while the array is built, so every function has already
    // run before the loop compares anything. An empty want stands for a date of zero or null,
    // which must print as nothing.
    struct Case {
        QString got, want;
    } cases[] = {
        {st::FCURR(1234.56, eurEn), QStringLiteral("1 234.56 €")},
        {st::FCURR(1234.56, usdEn), QStringLiteral("$ 1,234.56")},
        {st::FCURR(1234.56, usdLo), QStringLiteral("$ 1 234,56")},
        {st::FCURR(1234.56, gbpLo), QStringLiteral("£ 1 234,56")},
        {st::FCURR(1234.56, chf), QStringLiteral("CHF 1 234,56")},
        {st::FCURR(0.005, eurLo), QStringLiteral("0,01 €")},
        {st::FCURRPM(0, eurLo), st::FCURR(0, eurLo)},
        {st::FCURRPM(-12.5, eurLo), QStringLiteral("- ") + st::FCURR(12.5, eurLo)},
        {st::FCURRPM(3, eurLo), QStringLiteral("+ 3,00 €")},
        {st::FFLOAT(1234567.891, eurLo), QStringLiteral("1 234 567,89")},
        {st::FFLOAT(-0.5, usdEn), QStringLiteral("-0.50")},
        {st::FFLOAT4(1234.56789, usdEn), QStringLiteral("1,234.5679")},
        {st::FORMATDATE(0), QString()},
        {st::FORMATDATE(QVariant()), QString()},
        {st::FORMATDATE(QDate(2024, 3, 31)), QStringLiteral("31/03/2024")},
        {st::REPLACE(QStringLiteral("Ref %P% / %p%"), QStringLiteral("%p%"), QStringLiteral("X")), QStringLiteral("Ref X / X")},
        {st::REPLACE(QStringLiteral("abc"), QString(), QStringLiteral("X")), QStringLiteral("abc")},
        {st::PeriodLabel(QDate(2024, 5, 2), QVariant(), false), QStringLiteral("2T2024")},
        {st::PeriodLabel(QVariant(), QDate(2023, 12, 1), true), QStringLiteral("4Q2023")},
        {st::SourceText(QStringLiteral("%P% %dpi% %tp%"), QVariant(), QDate(2024, 2, 1), QStringLiteral("Radio"),
                        QStringLiteral("Web")),
         QStringLiteral("Web (01/02/2024) Radio")},
        {st::SourceText(QString(), QVariant(), QVariant(), QString(), QStringLiteral("Web")), QStringLiteral("Web")},
    };
    // EXPECT rather than ASSERT, so one wrong format does not hide the rows after it.
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.want);
    // Halves to even after four decimals.
    EXPECT_DOUBLE_EQ(st::ARRONDIS(1.005), 1.00);
    // As a double, 1.015 lies just below the half, so rounding it directly to cents would give
    // 1.01. Brought to four decimals first it is 1.0150, a true tie between 101 and 102 cents, and
    // the even 102 wins. In the same way 1.005 ties between 100 and 101 and goes down to 1.00.
    EXPECT_DOUBLE_EQ(st::ARRONDIS(1.015), 1.02);
    // The tie rule ignores the sign: -1.005 goes to the even -1.00, not away from zero to -1.01.
    EXPECT_DOUBLE_EQ(st::ARRONDIS(-1.005), -1.00);
    // The program-wide settings keep their own currency.
    EXPECT_EQ(kest::defaultFormatSettings().currencyString, QStringLiteral("€"));
}

namespace {

// Gives each test a calculated first quarter of 2024 in the database, a data module ready to
// produce statements, the open period row and a temporary export folder. Tests change rows with
// db.exec, call statement() and read the PDF back. The module keeps the set-up of the last
// InitializeReport call, so Figures, vChartValues and RepX describe the latest statement.
class StatementReportTest : public ::testing::Test
{
protected:
    // The order matters: the connection comes first, then the global DM, the example rows, the
    // calculation over them, and the texts the statements print. The objects that read those rows
    // are opened after that.
    void SetUp() override
    {
        module = std::make_unique<ConnectedModule>(db);
        // DM is a plain pointer to an object that module owns. It has to be set before
        // reloadConfig() and before the period query, since both go through it.
        kest::core::DM = module->dm.get();
        db.exec(fixture("royalty-example.sql"));
        // Calculates January to March 2024 from the rows just loaded, so it cannot move above the
        // fixture.
        db.exec(QStringLiteral("SELECT calculedecomptes('2024-01-01', '2024-03-31', NULL, false, true, false, false,"
                               " false, false, false, true, false, false, false, false, false, false, false, false,"
                               " false, false, false, false, false, false)"));
        // The long subtitles appear on the pages and the short ones in the file name. The local
        // and English texts differ, so a test can tell which language was chosen.
        db.exec(QStringLiteral("UPDATE periodes SET subtitle_lo = 'Premier trimestre 2024', subtitle_en = 'First quarter 2024',"
                               " subtitle_lo_short = '2024T1', subtitle_en_short = '2024Q1' WHERE idperiode = 1;"
                               "UPDATE societes SET ville = 'Paris', footer = 'Éditions Exemple SARL' WHERE idsociete = 1"));
        reloadConfig();
        dm = std::make_unique<TDMDecomptes>();
        // Opened after the update above, because this row is handed to InitializeReport and
        // carries the period's subtitles.
        period = std::make_unique<PgQuery>(kest::core::DM->PgConnection1);
        period->setSql(QStringLiteral("SELECT * FROM periodes WHERE idperiode = 1"));
        period->open();
        // A failed assertion here leaves SetUp early and gtest skips the test body, but TearDown
        // still runs. It must therefore cope with members that were set only in part.
        ASSERT_TRUE(dir.isValid());
        dm->ExportDir = dir.path();
        // Clears the dialogs recorded so far, since some tests check exactly which messages a
        // statement raised.
        kest::ui::Dialogs::resetScript();
    }
    // Undoes SetUp in reverse. The statement module and the period query go while the connection
    // still exists, then the global pointer is cleared, and only then is the object it pointed to
    // destroyed.
    void TearDown() override
    {
        dm.reset();
        period.reset();
        kest::core::DM = nullptr;
        module.reset();
    }
    // Closes and reopens the configuration dataset so that it reads rows changed through db.exec.
    // Call it after such an update and before the next statement.
    void reloadConfig()
    {
        kest::core::DM->fCfg->close();
        kest::core::DM->fCfg->open();
    }

    // What a test may vary in a statement. The defaults are the worked example, account 10 in
    // euros, so a test sets only the fields it is about.
    struct Options {
        int idad = 10;
        bool wepay = true;
        bool showLast = true;
        bool heir = false;
        // The gross is the sum of its two parts, 28.80 + 200.00 = 228.80. A test that changes one
        // of them changes the others to match, as with -50 = 0 + -50.
        double brut = 228.80, dep = 28.80, drm = 200.00, master = 0;
        QString currency = QStringLiteral("EUR");
    };
    /// The statement set up, prepared and written; returns the PDF's name.
    QString statement(const Options &o)
    {
        // InitializeReport fills dm with the variables and chart rows and returns the full path of
        // the PDF; PrepareReport then lays out what dm holds, and ExportPdf writes it. The
        // arguments are positional and many are neighbouring booleans, so check the order when
        // adding one. The heir flag, gross and master amount are each passed twice, giving both
        // arguments of a pair the same value.
        const QString file = dm->InitializeReport(o.idad, 1, o.currency, period.get(), o.heir, o.heir, o.wepay, false,
                                                  false, false, o.showLast, true, o.brut, o.brut, o.master, o.master,
                                                  o.dep, o.drm, QDate(2024, 4, 15));
        const auto prepared = dm->PrepareReport();
        dm->ExportPdf(prepared, file);
        return file;
    }

    // Declared first and so destroyed last, after the connected module that was built on it.
    TestDatabase db;
    std::unique_ptr<ConnectedModule> module;
    std::unique_ptr<TDMDecomptes> dm;
    std::unique_ptr<PgQuery> period;
    // Deletes its folder when the fixture is destroyed, and the exported PDFs with it.
    QTemporaryDir dir;
};

} // namespace

// Ties the printed figures together: VAT is 10 % of 228,80, or 22,88, which makes 251,68. The
// balance of 207,10 is 44,58 less, the amount of the deductions.
TEST_F(StatementReportTest, TheWorkedExamplesFirstPageShowsTheDesignsAmounts)
{
    const QString file = statement(Options());
    // The name is built from the company, the holder, the account number in braces, the title, the
    // period's short subtitle and the currency. The whole path is compared, so the file must also
    // land in ExportDir.
    EXPECT_EQ(file, dir.filePath(QStringLiteral("Éditions Exemple_A_{10}_Note d'auteur_2024T1_EUR.pdf")));
    const QStringList pages = pdfPages(file);
    // An ASSERT, because pages[0] below must not be read from an empty list.
    ASSERT_GE(pages.size(), 1);
    const QString first = pages[0];
    for (const char *want : {"Paris, 15/04/2024", "NOTE D'AUTEUR", "Premier trimestre 2024", "LK-p1s1a10-EUR",
                             "Numéro de compte 10", "Droits de la période 228,80 €", "Total brut 228,80 €",
                             "TVA 10,00% + 22,88 €", "Solde en votre faveur 207,10 €"})
        EXPECT_TRUE(first.contains(QString::fromUtf8(want))) << want << "\n" << first.toStdString();
}

// Follows the search for the holder's name and address through its fallbacks: the main directory
// entry, then a link marked main, then any link, and last the holder's own record.
TEST_F(StatementReportTest, TheHolderIsNamedAndAddressedWhereverHisDirectoryEntryIs)
{
    // The two sources get different names and addresses, so the printed text shows which one was
    // used.
    db.exec(QStringLiteral("UPDATE annuaire SET fullname = 'Alice Auteur', address = '12 rue des Lilas' WHERE idannuaire = 1010;"
                           "UPDATE ad SET nom = 'AUTEUR Alice', adresse = '3 place du Marché' WHERE idad = 10"));
    struct Case {
        const char *name;
        const char *setup;
        const char *who, *where;
    };
    // The set-ups accumulate and are not undone: each case removes one more source on top of those
    // already gone. Reordering them would make a case test something else.
    const Case cases[] = {
        {"main entry", "", "Alice Auteur", "12 rue des Lilas"},
        {"a link marked main", "UPDATE ad SET idannuaire_main = NULL WHERE idad = 10", "Alice Auteur", "12 rue des Lilas"},
        {"a link only", "UPDATE liensacteursannuaire SET ismain = false WHERE idacteur = 10", "Alice Auteur",
         "12 rue des Lilas"},
        {"no entry: the holder's own record", "DELETE FROM liensacteursannuaire WHERE idacteur = 10", "AUTEUR Alice",
         "3 place du Marché"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Tests the first character, so an empty set-up sends no SQL.
        if (*c.setup)
            db.exec(QString::fromUtf8(c.setup));
        const QString file = statement(Options());
        // The name found must reach the file name as well as the page.
        EXPECT_TRUE(QFileInfo(file).fileName().startsWith(QStringLiteral("Éditions Exemple_") + QString::fromUtf8(c.who)))
            << file.toStdString();
        const QString first = pdfPages(file).value(0);
        // startsWith pins the place too: name and address must follow directly after the town and
        // date. With no page at all, value(0) gives an empty string and the check fails without a
        // crash.
        EXPECT_TRUE(first.startsWith(QStringLiteral("Paris, 15/04/2024 ") + QString::fromUtf8(c.who) + u' '
                                     + QString::fromUtf8(c.where)))
            << first.toStdString();
    }
}

// Calls each function twice through the dispatcher that layouts use, in capitals and in another
// spelling, and expects the same answer.
TEST_F(StatementReportTest, ReportFunctionsAnswerWhateverTheCaseOfTheirName)
{
    statement(Options()); // the statement's number format is the one the functions use
    const struct {
        const char *upper, *other;
        QVariantList params;
    } cases[] = {
        {"FCURR", "fcurr", {1234.5}},
        {"FCURRPM", "FCurrPM", {-12.5}},
        {"FFLOAT", "ffloat", {0.5}},
        {"FFLOAT4", "fFloat4", {1.23456}},
        {"ARRONDIS", "arrondis", {1.015}},
        {"FORMATDATE", "formatDate", {QDate(2024, 4, 15)}},
        {"REPLACE", "replace", {QStringLiteral("a-b"), QStringLiteral("-"), QStringLiteral("+")}},
        {"TRANSLATE", "translate", {QStringLiteral("Gross total")}},
    };
    for (const auto &c : cases) {
        const QVariant expected = dm->RepXUserFunction(QString::fromLatin1(c.upper), c.params);
        // Without this check, two invalid results would compare equal and the row would pass with
        // nothing computed.
        EXPECT_TRUE(expected.isValid()) << c.upper;
        EXPECT_EQ(dm->RepXUserFunction(QString::fromLatin1(c.other), c.params), expected) << c.other;
    }
    // The loop compares the dispatcher only with itself, so one result is also checked against a
    // fixed value.
    EXPECT_EQ(dm->RepXUserFunction(QStringLiteral("replace"), {QStringLiteral("a-b"), QStringLiteral("-"),
                                                               QStringLiteral("+")}).toString(),
              QStringLiteral("a+b"));
    // An unknown name must raise an exception rather than return an empty value that would print
    // as a blank.
    EXPECT_THROW(dm->RepXUserFunction(QStringLiteral("nosuchfunction"), {}), std::invalid_argument);
}

// Runs one statement per case and looks at its first page for texts that must be there and texts
// that must not.
TEST_F(StatementReportTest, TheFirstPageShowsEachSectionUnderItsCondition)
{
    // setup runs before the statement and undo after its checks, so that the next case starts from
    // the example again. The undo may be left to a later case when two cases share rows.
    struct Case {
        const char *name;
        const char *setup, *undo;
        Options options;
        std::vector<const char *> shown, hidden;
    };
    Options noPay;
    noPay.wepay = false;
    // Here the gross is negative although payment is on. The amount is carried forward, so the new
    // net balance is 0,00 and no balance in the holder's favour is shown.
    Options negative;
    negative.brut = -50;
    negative.dep = 0;
    negative.drm = -50;
    // Account 11 keeps the default amounts, so an heir with 50 % is shown 114,40, half of 228,80.
    Options deceased;
    deceased.idad = 11;
    // Used with the balance rows the case before it leaves behind. They give 100 - 40 = 60 brought
    // forward, and 207,10 + 60 = 267,10 whether or not the section is printed.
    Options optionOff;
    optionOff.showLast = false;
    Options none;
    none.idad = 13;
    none.brut = none.dep = none.drm = 0;
    const std::vector<Case> cases = {
        {"foreign holder: no social charges", "UPDATE annuaire SET isforeign = true WHERE idannuaire = 1010",
         "UPDATE annuaire SET isforeign = false WHERE idannuaire = 1010", Options(), {"Total brut 228,80 €"},
         {"Cotisations sociales", "Cotisation sociale précomptée", "TVA 10,00%"}},
        {"we do not pay: the gross is postponed", "", "", noPay, {"Montant brut reporté 228,80 €"},
         {"Sous-total net", "Solde en votre faveur", "Taxes"}},
        {"negative gross with payment: postponed too", "", "", negative,
         {"Total brut -50,00 €", "Montant brut reporté -50,00 €", "Nouveau solde net 0,00 €"}, {"Solde en votre faveur"}},
        {"deceased holder: heirs, no personal charges", "", "", deceased,
         {"Ayants droit (succession)", "H 50,00 % 114,40"}, {"Cotisation sociale précomptée", "CSG déductible"}},
        {"master section always shown", "UPDATE ad SET stmt_alwaysshowmastertotals = true WHERE idad = 10",
         "UPDATE ad SET stmt_alwaysshowmastertotals = false WHERE idad = 10", Options(),
         {"Droits master", "Droits de la période 0,00 €"}, {}},
        {"previous statement shown with its payments",
         "INSERT INTO soldes (idad, idsociete, currency, date_closingperiod, laststatementnet)"
         " VALUES (10, 1, 'EUR', '2023-12-31', 100);"
         "INSERT INTO payments (idad, idsociete, currency, dateinperiod, paymentdate, amount, description)"
         " VALUES (10, 1, 'EUR', '2024-01-10', '2024-01-10', 40, '')",
         "", Options(),
         {"Décompte précédent 31/12/2023", "Net du dernier décompte 100,00 €",
          "Paiement 10/01/2024 - 40,00 €", "Solde antérieur 60,00 €", "Solde en votre faveur 267,10 €"},
         {}},
        // The same balance with its section hidden still counts in the final net.
        {"previous statement hidden: the opening balance still counts", "",
         "DELETE FROM payments; DELETE FROM soldes", optionOff, {"Solde en votre faveur 267,10 €"},
         {"Décompte précédent", "Solde antérieur"}},
        // The company gives statements in English; the messages follow the
        // holder's own language.
        {"English statement, local holder: the holder's messages",
         "UPDATE societes SET stmt_everyonewantsenglish = true WHERE idsociete = 1;"
         "UPDATE config SET messagepaidnotcompany = 'Payé par virement', messagepaidnotcompany_en = 'Paid by transfer'",
         "UPDATE societes SET stmt_everyonewantsenglish = false WHERE idsociete = 1", Options(),
         {"First quarter 2024", "Balance in your favour 207.10 €", "Payé par virement"}, {"Paid by transfer"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (*c.setup)
            db.exec(QString::fromUtf8(c.setup));
        // Needed in every round, because a set-up may have changed the config table and the
        // previous round's undo ran after the last reload.
        reloadConfig();
        const QStringList pages = pdfPages(statement(c.options));
        // Ends the whole test, not just this case, since the checks below index the first page.
        ASSERT_FALSE(pages.isEmpty());
        for (const char *want : c.shown)
            EXPECT_TRUE(pages[0].contains(QString::fromUtf8(want))) << want << "\n" << pages[0].toStdString();
        for (const char *unwanted : c.hidden)
            EXPECT_FALSE(pages[0].contains(QString::fromUtf8(unwanted))) << unwanted << "\n" << pages[0].toStdString();
        // Reached after failed EXPECTs too, so one wrong text does not leave its rows to disturb
        // the following cases.
        if (*c.undo)
            db.exec(QString::fromUtf8(c.undo));
    }
}

// Checks a long statement as a whole: the warning about an unknown type of right, the total, the
// PDF's properties and fonts, the charts, the footers, the page formats and the headers repeated
// over the detail pages. Each added line is worth 10 % of 10, or 1,00.
TEST_F(StatementReportTest, TheWholeStatementHasItsPagesFootersAndDocumentInformation)
{
    // Enough lines of one work to run over two detail pages, and one line of
    // a type that belongs to no kind of right.
    db.exec(QStringLiteral(
        "INSERT INTO typesofrights (idtypeofright, code) VALUES (80, 'SYN');"
        "INSERT INTO translations (context, token, language, translation) VALUES"
        " ('Statement', '_tor_SYN', 'lo', 'Synchro'), ('Statement', '_tor_long_SYN', 'lo', 'Synchronisation');"
        "INSERT INTO zdroits (idzdroits, idoeu, typedroits, montant, devise, qte, provenance, date_paid, dateorigine)"
        " SELECT 5000 + g, 100, CASE WHEN g = 1 THEN 80 ELSE 2 END, 10, 'EUR', 1, 'Source ' || g, '2024-02-01', '2023-11-15'"
        " FROM generate_series(1, 90) g;"
        "INSERT INTO zquoteparts (idzdroits, idoeu, idad, idsoc, selectedqp, baseredevance)"
        " SELECT 5000 + g, 100, 10, 1, 10, 100 FROM generate_series(1, 90) g"));
    const QString file = statement(Options());
    EXPECT_TRUE(kest::ui::Dialogs::shownTexts().contains(QStringLiteral("Types de droits inconnus : , SYN")))
        << kest::ui::Dialogs::shownTexts().join(QStringLiteral(" | ")).toStdString();
    // The unknown line counts in no total: 89 lines of 1,00 more than the example.
    EXPECT_DOUBLE_EQ(dm->Figures.totbrut, 228.80 + 89);

    // The tool pads its columns with a varying number of spaces, hence " +" after each label.
    const QString info = run(QStringLiteral("pdfinfo"), {file});
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Title: +Note d'auteur\n")))) << info.toStdString();
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Subject: +Premier trimestre 2024\n")))) << info.toStdString();
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Author: +Le Kest\n")))) << info.toStdString();
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("PDF version: +1.7\n")))) << info.toStdString();
    const QString fonts = run(QStringLiteral("pdffonts"), {file});
    // In a pdffonts row the yes/no columns are embedded, subset and unicode, followed by the
    // object number and generation. The pattern matches a row whose first of the three is "no".
    EXPECT_FALSE(fonts.contains(QRegularExpression(QStringLiteral(" no +(yes|no) +(yes|no) +\\d+ +\\d+\n"))))
        << "a font is not embedded\n" << fonts.toStdString();

    const QStringList pages = pdfPages(file);
    const int count = int(pages.size());
    // The income type and top earner charts: one picture on pages 2 and 4.
    const QString images = run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), file});
    // A pdfimages row starts with the page number, then the image number and its type, so this
    // finds a picture on page 2.
    EXPECT_TRUE(images.contains(QRegularExpression(QStringLiteral("\n +2 +\\d+ image")))) << images.toStdString();
    EXPECT_TRUE(images.contains(QRegularExpression(QStringLiteral("\n +4 +\\d+ image")))) << images.toStdString();
    // First page, income type summary, legend, top earner, then the lines.
    ASSERT_GE(count, 6);
    // Pages are counted from 0 here: pages[1] is the second page, the income type summary, and
    // pages[3] the fourth.
    EXPECT_TRUE(pages[1].contains(QString::fromUtf8("SYNTHÈSE PAR TYPE DE DROITS"))) << pages[1].toStdString();
    EXPECT_TRUE(pages[3].contains(QString::fromUtf8("ŒUVRES LES MIEUX RÉMUNÉRÉES"))) << pages[3].toStdString();
    // Types of rights by their short names, and their long ones in the legend;
    // no translation is made up from a name.
    EXPECT_TRUE(pages[1].contains(QStringLiteral("Synchro 1,00"))) << pages[1].toStdString();
    EXPECT_TRUE(pages[2].contains(QStringLiteral("Synchro Synchronisation"))) << pages[2].toStdString();
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM translations WHERE token LIKE '%Synchro%'")), QStringLiteral("0"));
    // Starts at 1 because the running footer is expected from the second page on; i + 1 turns the
    // index into the printed page number.
    for (int i = 1; i < count; ++i)
        EXPECT_TRUE(pages[i].contains(QStringLiteral("Note d'auteur - Premier trimestre 2024 - A Page %1 / %2").arg(i + 1).arg(count)))
            << pages[i].toStdString();
    // With -f and -l pdfinfo gives the size of every page in the range instead of one size for the
    // document.
    const QString size = run(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                                          QString::number(count), file});
    // A4 in points: the first page is upright, the second lies on its side.
    EXPECT_TRUE(size.contains(QRegularExpression(QStringLiteral("Page +1 size: +595 x 842 pts")))) << size.toStdString();
    EXPECT_TRUE(size.contains(QRegularExpression(QStringLiteral("Page +2 size: +842 x 595 pts")))) << size.toStdString();

    // The work's header on its first detail page, again "(continued)" on the next.
    int detail = 0;
    // Finds the first detail page by a column heading, so the checks do not depend on how many
    // pages come before it.
    while (detail < count && !pages[detail].contains(QString::fromUtf8("Provenance / Référence")))
        ++detail;
    // Covers two failures at once: no detail page found, and a detail page with none after it to
    // carry the repeated header.
    ASSERT_LT(detail + 1, count);
    EXPECT_TRUE(pages[detail].contains(QStringLiteral("Chanson exemple (A, C) -"))) << pages[detail].toStdString();
    EXPECT_FALSE(pages[detail].contains(QStringLiteral("(suite)")));
    EXPECT_TRUE(pages[detail + 1].contains(QStringLiteral("Chanson exemple (A, C) - (suite)"))) << pages[detail + 1].toStdString();
    // One line traced through: its origin date of 15 November 2023 gives 4T2023, then come the
    // source, quantity 1, amount 10, share 10 % and the result 1.
    EXPECT_TRUE(pages[detail].contains(QStringLiteral("4T2023 Source 10 1 10,0000 10,00 % 1,0000"))) << pages[detail].toStdString();
    // The example's 228,80 plus the 89 lines of 1,00 that count makes 317,80.
    EXPECT_TRUE(pages.last().contains(QString::fromUtf8("Total brut 317,80 €"))) << pages.last().toStdString();
}

// The holder's directory entry asks for English, which must change the file name, the texts, the
// decimal mark and the quarter labels. A second statement, for an account without lines, must
// shrink to one page.
TEST_F(StatementReportTest, AnEnglishHolderGetsEnglishTextsAndAStatementWithoutLinesOnlyItsFirstPage)
{
    db.exec(QStringLiteral("UPDATE annuaire SET wantsenglish = true WHERE idannuaire = 1010"));
    const QString file = statement(Options());
    EXPECT_TRUE(file.endsWith(QStringLiteral("_2024Q1_EUR.pdf"))) << file.toStdString();
    const QStringList pages = pdfPages(file);
    ASSERT_GE(pages.size(), 2);
    EXPECT_TRUE(pages[0].contains(QStringLiteral("First quarter 2024")));
    EXPECT_TRUE(pages[0].contains(QStringLiteral("Balance in your favour 207.10 €"))) << pages[0].toStdString();
    EXPECT_TRUE(pages.last().contains(QStringLiteral("1Q2024"))) << pages.last().toStdString();

    Options none;
    none.idad = 13;
    none.brut = none.dep = none.drm = 0;
    const QStringList empty = pdfPages(statement(none));
    ASSERT_EQ(empty.size(), 1);
    EXPECT_TRUE(empty[0].contains(QString::fromUtf8("Total brut 0,00 €"))) << empty[0].toStdString();
    // The same dm has just prepared account 10, so zero rows also shows that the previous
    // statement's chart rows are not kept.
    EXPECT_EQ(dm->vChartValues->recordCount(), 0);
}

// Works on the set-up alone: InitializeReport is called directly and the chart rows are read from
// vChartValues, with no PDF written.
TEST_F(StatementReportTest, ChartRowsFollowTheHoldersAndTheOptionsSummaries)
{
    // Reads the rows present at the moment of the call and reduces them to sorted, distinct chart
    // names, so the comparisons do not depend on row order or on how many rows a chart has.
    const auto charts = [this]() {
        QStringList names;
        for (int r = 0; r < dm->vChartValues->recordCount(); ++r)
            names << dm->vChartValues->value(r, QStringLiteral("chartname")).toString();
        names.removeDuplicates();
        names.sort();
        return names;
    };
    // The film option without a film in the lines turns the film grouping off.
    dm->InitializeReport(10, 1, QStringLiteral("EUR"), period.get(), false, false, true, true, true, true, true, false,
                         228.80, 228.80, 0, 0, 28.80, 200, QDate(2024, 4, 15));
    EXPECT_EQ(charts(), QStringList({"bycountry", "byfamily", "bytopearner", "bytypeofright"}));
    EXPECT_FALSE(dm->RepX.variable(QStringLiteral("groupbyfilm")).toBool());
    // Charts are drawn in the final pass only, 90 pixels less high than the chart.
    EXPECT_TRUE(dm->RepXBeforePrint(QStringLiteral("Picture3"), false).isNull());
    // Picture1 is not drawn as a chart, so it gets no image even in the final pass.
    EXPECT_TRUE(dm->RepXBeforePrint(QStringLiteral("Picture1"), true).isNull());
    EXPECT_EQ(dm->RepXBeforePrint(QStringLiteral("Picture3"), true).size(), QSize(900, 510));
    // The eight functions called by name in the test above. The count is checked again after
    // another InitializeReport, where it must not have grown.
    EXPECT_EQ(dm->ReportFunctions().size(), 8);

    // A group whose summaries are hidden: no catalogue, country or family rows.
    db.exec(QStringLiteral("INSERT INTO ad (idad, nom, isgroupead, cachersynthese) VALUES (30, 'Groupe', true, true);"
                           "INSERT INTO groupesadlink (idadgroupe, idadmembre) VALUES (30, 10)"));
    dm->InitializeReport(30, 1, QStringLiteral("EUR"), period.get(), false, false, true, false, true, true, true, false,
                         228.80, 228.80, 0, 0, 28.80, 200, QDate(2024, 4, 15));
    EXPECT_EQ(charts(), QStringList({"bytopearner", "bytypeofright"}));
    EXPECT_EQ(dm->ReportFunctions().size(), 8);
    // The flag is read during set-up, so InitializeReport has to run again to show the change.
    // This time the options are off as well, and the catalogue rows appear without country or
    // family ones.
    db.exec(QStringLiteral("UPDATE ad SET cachersynthese = false WHERE idad = 30"));
    dm->InitializeReport(30, 1, QStringLiteral("EUR"), period.get(), false, false, true, false, false, false, true, false,
                         228.80, 228.80, 0, 0, 28.80, 200, QDate(2024, 4, 15));
    EXPECT_EQ(charts(), QStringList({"bycatalogue", "bytopearner", "bytypeofright"}));
}

// Takes a layout through its life: read back unchanged, edited and saved, used by the next
// statement, refused when it names an unknown field, and removed.
TEST_F(StatementReportTest, AUsersLayoutMovesTextsAndAddsFieldsUntilTheBuiltInOneIsRestored)
{
    namespace rp = kest::report;
    // The first page's text with the built-in layout, kept as the reference for the two later
    // returns to it.
    const QString before = pdfPages(statement(Options())).value(0);
    rp::Report design = dm->RepXBuiltIn;
    // The whole definition reads back to itself: the designer can save it as it is.
    rp::stampLayoutKeys(design);
    const QByteArray original = rp::layoutJson(design);
    rp::Report copy = dm->RepXBuiltIn;
    // Applying the definition to a fresh copy of the built-in report and writing it out again must
    // give the same bytes, so nothing is lost or reordered on the way.
    rp::applyLayout(copy, original, {});
    EXPECT_EQ(rp::layoutJson(copy), original);

    // Points into design, and holder below refers into it too, so the edits change the report that
    // is saved.
    rp::ReportPage *main = design.page(QStringLiteral("Main"));
    ASSERT_NE(main, nullptr);
    rp::DataSection &holder = main->sections.front();
    auto dest = std::find_if(holder.data.cells.begin(), holder.data.cells.end(),
                             [](const rp::Cell &c) { return c.name == QStringLiteral("mNomDest"); });
    ASSERT_NE(dest, holder.data.cells.end());
    dest->rect.translate(-60, 30);
    dest->font.setBold(true);
    // Copied now because the push_back calls below may move the cells in memory, after which dest
    // can no longer be used.
    const QPointF moved = dest->rect.topLeft();
    rp::Cell added;
    added.fromLayout = true;
    added.name = QStringLiteral("mAjout");
    added.text = QStringLiteral("TEXTE AJOUTÉ");
    added.rect = QRectF(100, 60, 80, 5);
    holder.data.cells.push_back(added);
    rp::Cell field;
    field.fromLayout = true;
    field.name = QStringLiteral("mAnnuaire");
    // Takes its value from a field of the statement's row and formats it by function name: account
    // 10 through FCURR must print as 10,00 €.
    field.layoutField = QStringLiteral("idad");
    field.layoutFormat = QStringLiteral("FCURR");
    field.rect = QRectF(150, 0, 35, 5);
    holder.data.cells.push_back(field);
    // Nothing is passed on to dm: the next statement has to pick up the saved layout by itself.
    rp::saveLayout(design);

    const QString file = statement(Options());
    const QString first = pdfPages(file).value(0);
    EXPECT_TRUE(first.contains(QStringLiteral("TEXTE AJOUTÉ"))) << first.toStdString();
    EXPECT_TRUE(first.contains(QStringLiteral("10,00 €"))) << first.toStdString();
    // Laid out again from the set-up dm still holds, to reach the placed cells themselves, as the
    // PDF text shows neither bold nor position.
    const rp::LaidOutReport laid = dm->PrepareReport();
    const auto &items = laid.pages[0].items;
    // A placed item may have no cell, so the pointer is tested before its name is read.
    const auto it = std::find_if(items.begin(), items.end(),
                                 [](const rp::PlacedItem &i) { return i.cell && i.cell->name == QStringLiteral("mNomDest"); });
    ASSERT_NE(it, items.end());
    EXPECT_TRUE(it->cell->font.bold());
    const auto band = std::find_if(laid.pages[0].bands.begin(), laid.pages[0].bands.end(),
                                   [&](const rp::PlacedBand &b) { return b.name == holder.data.name; });
    ASSERT_NE(band, laid.pages[0].bands.end());
    // A cell's rectangle is relative to its band, so the page position is the left margin plus x,
    // and the band's top plus y.
    EXPECT_NEAR(it->rect.left(), laid.pages[0].margins.left() + moved.x(), 0.01);
    EXPECT_NEAR(it->rect.top(), band->top + moved.y(), 0.01);
    EXPECT_TRUE(kest::ui::Dialogs::shownTexts().isEmpty()) << kest::ui::Dialogs::shownTexts().join(QStringLiteral("; ")).toStdString();

    // A field the statement's rows do not have: refused, said, and the built-in layout used.
    QJsonDocument doc = QJsonDocument::fromJson(rp::layoutJson(design));
    // Only the field's name is altered. The JSON stays well formed, so the layout is refused for
    // what it asks, not for how it is written.
    QByteArray bad = doc.toJson().replace("\"idad\"", "\"champdisparu\"");
    QFile out(rp::layoutFileName(design.layoutKey));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(bad);
    // Closed before the next statement, so that the bytes are on disk when the layout is read.
    out.close();
    // One bad field discards the whole layout: the moved name and the added text are gone as well,
    // and the page equals the reference.
    EXPECT_EQ(pdfPages(statement(Options())).value(0), before);
    // No message had been recorded up to here, so this single one comes from the refused layout.
    ASSERT_EQ(kest::ui::Dialogs::shownTexts().size(), 1);
    EXPECT_TRUE(kest::ui::Dialogs::shownTexts().front().contains(QStringLiteral("champdisparu")));

    // Removes the altered file, so the last statement uses the built-in layout because there is no
    // other, not because one was refused.
    EXPECT_TRUE(rp::removeLayout(design));
    EXPECT_EQ(pdfPages(statement(Options())).value(0), before);
}
