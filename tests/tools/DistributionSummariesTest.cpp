// The four distribution summaries against seeded royalty lines: their rows and
// totals, read back from the PDF of their preview, equal independent sums over
// the same lines; a code shared by two holders is one row counted once; the
// distribution names come from nomrepart, which names every number as the
// program does.
#include "tools/AttributionsProportionnelles.h"
#include "tools/ImprimeRembAvance.h"
#include "tools/ListeRepartImport.h"
#include "tools/cumulrepart.h"

#include "../core/CoreFixture.h"
#include "ReportText.h"

#include "core/DataModule.h"
#include "core/Utils_SACEM.h"
#include "platform/db/PgQuery.h"
#include "platform/report/ReportEngine.h"
#include "platform/report/ReportPreview.h"
#include "platform/ui/Dialogs.h"

#include <QApplication>
#include <QPointer>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>

#include <gtest/gtest.h>

using namespace kest;

namespace {

// An amount as the reports print it, blanks squeezed: "1 234,56".
const char *const Amount = "(-?\\d{1,3}(?: \\d{3})*,\\d\\d)";

// Expects the figure alone, without its currency: "1 234,56" gives 1234.56. The callers pass only
// text captured by Amount.
double amountOf(QString text)
{
    return text.remove(u' ').replace(u',', u'.').toDouble();
}

// The names the fixture gives each payee code: A2 is held by two holders,
// A9 by nobody known.
const QMap<QString, QString> Names = {{"A1", "Dupont"}, {"A2", "Durand, Martin"}, {"A9", ""}};

// The windows are tested from outside: set the range, press the button, read the text of the
// preview, and compare it with figures() run over the same lines. figures() needs DM, so it works
// only between SetUp and TearDown.
class DistributionSummariesTest : public ::testing::Test
{
protected:
    // The line of 99.00 without a distribution must be missing from every report, since null lies
    // in no range. A9 is registered only under another code type, so it has rows but no name. A2
    // lists holder 3 twice, which would double its amounts in a report that joined the codes to
    // the lines directly.
    void SetUp() override
    {
        // Work 1 is the proportional-attribution work (its code listed twice),
        // work 2 another. Distribution 620 has general lines only, 622 phono
        // lines only; one line has no distribution. Holder of origin O1 has
        // only phono lines, "000000000" is no holder. The account of origin
        // differs from the account paid.
        db.exec(R"(
            INSERT INTO oeu (idoeu, titrelong) VALUES (1, 'Proportionnelle'), (2, 'Autre');
            INSERT INTO codesoeuvres (idoeu, code, codetype) VALUES (1, '0000000000', 'CoCv'),
              (1, '0000000000', 'CoCv'), (2, 'X2', 'CoCv'), (2, '0000000000', 'ISWC');
            INSERT INTO ad (idad, nom) VALUES (1, 'Dupont'), (2, 'Martin'), (3, 'Durand');
            INSERT INTO codesad (code, codetype, idad) VALUES ('A1', 'CoAd', 1), ('A2', 'CoAd', 2),
              ('A2', 'CoAd', 3), ('A2', 'CoAd', 3), ('A9', 'IPI', 1);
            INSERT INTO rights (idoeu, sacem_numrepart, typeofrights_text, idtypeofright, amountpaid, sacem_adapayer,
                                accountpaidcode, accountcode, sacem_adorigine, sacem_nomadorigine) VALUES
              (1, 620, 'DEP', 1, 100.10, 'A1', 'A1', 'A2', 'O2', 'Origine deux'),
              (1, 620, 'DRM', 2, 50.25, 'A1', 'A1', 'A2', 'O2', 'Origine deux'),
              (1, 620, 'DEP', 1, 30.00, 'A2', 'A2', 'A1', '000000000', 'Personne'),
              (1, 621, 'PHONO', 3, 12.34, 'A2', 'A2', 'A9', 'O1', 'Origine un'),
              (1, 621, 'DEP', 1, 7.00, 'A9', 'A9', 'A1', 'O2', 'Origine deux'),
              (2, 621, 'DRM', 2, 1000.00, 'A1', 'A1', 'A1', 'O2', 'Origine deux'),
              (2, 622, 'PHONO', 3, 20.00, 'A1', 'A1', 'A2', 'O1', 'Origine un'),
              (1, 622, 'PHONO', 3, 1234.56, 'A1', 'A1', 'A2', 'O2', 'Origine deux'),
              (1, NULL, 'DEP', 1, 99.00, 'A1', 'A1', 'A1', 'O2', 'Origine deux');
        )");
        module = std::make_unique<test::ConnectedModule>(db);
        core::DM = module->dm.get();
        ui::Dialogs::resetScript();
    }

    // Closes the previews and deletes them at once, before the module goes. The tests leave them
    // open, and one test may leave several.
    void TearDown() override
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<report::ReportPreview *>(w))
                w->close();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        core::DM = nullptr;
        module.reset();
        ui::Dialogs::resetScript();
    }

    /// The report's lines, trimmed, blanks squeezed, empty lines left out.
    static QStringList lines(const report::ReportPreview *preview)
    {
        QStringList out;
        for (const QString &line : test::reportText(preview->report()).split(QRegularExpression("[\\n\\f]")))
            if (!line.trimmed().isEmpty())
                out << line.trimmed();
        return out;
    }

    /// One row of figures per key, from an independent statement whose first
    /// column is the key and the others the amounts.
    QMap<QString, QList<double>> figures(const QString &sql)
    {
        // Runs on the program's own connection. The result is a map, so its keys come out sorted,
        // whatever order the statement gives. A key found twice would keep only its last row, so
        // the statements must group by their key.
        db::PgQuery q(core::DM->PgConnection1);
        q.setSql(sql);
        q.open();
        QMap<QString, QList<double>> out;
        for (q.first(); !q.eof(); q.next()) {
            QList<double> row;
            // Column 0 is the key, so the amounts start at 1. recNo() counts from 1 and valueAt()
            // from 0, hence the subtraction. A null sum reads as 0.
            for (int i = 1; i < q.fieldCount(); ++i)
                row << q.valueAt(q.recNo() - 1, i).toDouble();
            out.insert(q.valueAt(q.recNo() - 1, 0).toString(), row);
        }
        return out;
    }

    // A difference in size ends only this helper and not the test that called it, but it keeps the
    // loop from reading past the shorter list. The tolerance is well under a cent.
    static void expectFigures(const QList<double> &got, const QList<double> &expected, const QString &where)
    {
        ASSERT_EQ(got.size(), expected.size()) << where.toStdString();
        for (int i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], expected[i], 0.001) << where.toStdString() << " column " << i;
    }

    // Takes every group from `from` to the last one captured, so an expression used here must end
    // with its amounts and have no other group among them.
    static QList<double> parsed(const QRegularExpressionMatch &m, int from)
    {
        QList<double> out;
        for (int i = from; i <= m.lastCapturedIndex(); ++i)
            out << amountOf(m.captured(i));
        return out;
    }

    // The width is passed in so that an empty map still gives zeros, which is what a report
    // without rows prints as its total. Each row must have at least that many figures.
    static QList<double> columnSums(const QMap<QString, QList<double>> &rows, int width)
    {
        QList<double> out(width, 0);
        for (const QList<double> &row : rows)
            for (int i = 0; i < width; ++i)
                out[i] += row[i];
        return out;
    }

    test::TestDatabase db;
    std::unique_ptr<test::ConnectedModule> module;
};

TEST_F(DistributionSummariesTest, NomrepartNamesEveryNumberAsTheProgramDoes)
{
    // string_agg skips nulls, so a number without a name is written "?" to keep its place.
    // Otherwise a gap would shift the names after it and make the difference hard to find.
    const QString names = db.scalar("SELECT string_agg(coalesce(nomrepart(n), '?'), '|' ORDER BY n) "
                                    "FROM generate_series(100, 999) n");
    QStringList expected;
    for (int n = 100; n <= 999; ++n)
        expected << SacemDistNumberToLabel(n);
    // The 900 names are compared as one text, in rising order of number. Null is tried apart,
    // since the range has none.
    EXPECT_EQ(names, expected.join(u'|'));
    EXPECT_EQ(db.scalar("SELECT nomrepart(NULL) IS NULL"), "t");
}

TEST_F(DistributionSummariesTest, TheListOfDistributionsCountsTheLinesOfEachNumber)
{
    // Created with new because it is deleted when its preview closes, so it must not live on the
    // stack. The QPointer turns null at that moment, which the end of the test relies on.
    QPointer<tools::TFListeRepartImport> w = new tools::TFListeRepartImport;
    ASSERT_NE(w->preview(), nullptr);
    EXPECT_TRUE(ui::Dialogs::shown().isEmpty()) << ui::Dialogs::shownTexts().join('\n').toStdString();
    const QStringList text = lines(w->preview());
    EXPECT_TRUE(text.contains("LISTE DES REPARTITIONS IMPORTEES"));
    EXPECT_TRUE(text.contains(QString::fromUtf8("N° répartition Date répartition Nb lignes droits phono Nb lignes droits "
                                                "généraux")));

    // By hand, phono and general: 620 gives 0 and 2, 621 gives 1 and 1, 622 gives 2 and 0. The
    // general column counts the DEP lines alone, so a DEP and DRM pair is not counted twice. The
    // line without a distribution is left out.
    const QMap<QString, QList<double>> expected = figures(
        "SELECT sacem_numrepart, sum(CASE WHEN typeofrights_text = 'PHONO' THEN 1 ELSE 0 END),"
        " sum(CASE WHEN typeofrights_text = 'DEP' THEN 1 ELSE 0 END)"
        " FROM rights WHERE sacem_numrepart IS NOT NULL GROUP BY 1");
    ASSERT_EQ(expected.size(), 3);
    // Three digits, a name without blanks and two counts, over the whole line, so titles and
    // totals are passed over.
    const QRegularExpression row("^(\\d{3}) (\\S+) (\\d+) (\\d+)$");
    QStringList numbers;
    for (const QString &line : text) {
        const auto m = row.match(line);
        if (!m.hasMatch())
            continue;
        numbers << m.captured(1);
        // The name is nomrepart's, the distribution's quarter.
        EXPECT_EQ(m.captured(2), SacemDistNumberToLabel(m.captured(1).toInt()));
        // A number that the statement does not know gives an empty list, and the comparison then
        // fails on the size.
        expectFigures({m.captured(3).toDouble(), m.captured(4).toDouble()}, expected.value(m.captured(1)), line);
    }
    // Comparing the whole list also proves that no number is printed twice. The total below it
    // counts these three rows, not the royalty lines.
    EXPECT_EQ(numbers, QStringList({"620", "621", "622"})) << "one row per number, in order";
    EXPECT_TRUE(text.contains("Total lignes: 3"));
    EXPECT_TRUE(text.join(u'\n').contains(QStringLiteral("Page 1 sur 1")));

    // Closing the preview closes the query and the window.
    w->preview()->close();
    // Two passes are needed: deleting the preview is what asks for the deletion of its window, and
    // that request is carried out by the second pass.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the preview
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the window it closed
    EXPECT_TRUE(w.isNull());
}

TEST_F(DistributionSummariesTest, ProportionalAttributionsTotalThePayeesOfTheProportionalWork)
{
    tools::TFAttributionsProportionnelles w;
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Attributions proportionnelles"));
    EXPECT_EQ(w.cxserepdu->value(), 0);
    EXPECT_EQ(w.cxserepau->value(), 999);
    struct Range {
        int from, to;
    };
    // All numbers, a part of them, and a range with its ends reversed. BETWEEN 700 AND 600 holds
    // for no number, so the last case must print no rows and totals of zero.
    for (const Range r : {Range{0, 999}, Range{621, 622}, Range{700, 600}}) {
        SCOPED_TRACE(r.from);
        w.cxserepdu->setValue(r.from);
        w.cxserepau->setValue(r.to);
        w.BApercuClick();
        EXPECT_TRUE(ui::Dialogs::shown().isEmpty()) << ui::Dialogs::shownTexts().join('\n').toStdString();
        // The same window serves all the ranges, and the earlier previews stay open until
        // TearDown, so the text must be taken from the latest one.
        ASSERT_NE(w.lastPreview(), nullptr);
        const QStringList text = lines(w.lastPreview());
        EXPECT_TRUE(text.contains(QStringLiteral("Répartitions %1 à %2").arg(r.from).arg(r.to)));

        // Each line once, however often the work lists the code.
        const QMap<QString, QList<double>> expected = figures(QStringLiteral(
            "SELECT sacem_adapayer, sum(CASE WHEN idtypeofright = 1 THEN amountpaid ELSE 0 END),"
            " sum(CASE WHEN idtypeofright = 2 THEN amountpaid ELSE 0 END),"
            " sum(CASE WHEN idtypeofright = 3 THEN amountpaid ELSE 0 END), sum(amountpaid)"
            " FROM rights WHERE idoeu = 1 AND sacem_numrepart BETWEEN %1 AND %2 GROUP BY 1")
                                                                  .arg(r.from)
                                                                  .arg(r.to));
        // The name comes before the code and may be empty, as for A9. Groups 1 and 2 are name and
        // code, 3 to 6 the amounts. Over the full range A1 must show 100,10, 50,25, 1 234,56 and 1
        // 384,91: its 1000.00 belongs to the other work and its 99.00 to no distribution.
        const QRegularExpression row(QStringLiteral("^(.*?) ?(A\\d) %1 € %1 € %1 € %1 €$").arg(QLatin1String(Amount)));
        QStringList codes;
        for (const QString &line : text) {
            const auto m = row.match(line);
            if (!m.hasMatch())
                continue;
            codes << m.captured(2);
            // A2 must print "Durand, Martin" on one line, in alphabetical order, although its code
            // is listed three times.
            EXPECT_EQ(m.captured(1), Names.value(m.captured(2))) << line.toStdString();
            expectFigures(parsed(m, 3), expected.value(m.captured(2)), line);
        }
        // The map's keys are sorted, so the printed codes are sorted too before the comparison.
        // Codes printed twice stay in the list and would make it fail.
        codes.sort();
        EXPECT_EQ(codes, QStringList(expected.keys())) << "one row per code";
        const QRegularExpression totals(QStringLiteral("^TOTAUX %1 € %1 € %1 € %1 €$").arg(QLatin1String(Amount)));
        // If no line holds the word, value(0) gives an empty text, the match fails and the whole
        // report is shown in the message.
        const auto t = totals.match(text.filter("TOTAUX").value(0));
        ASSERT_TRUE(t.hasMatch()) << text.join('\n').toStdString();
        expectFigures(parsed(t, 1), columnSums(expected, 4), "TOTAUX");
    }
}

TEST_F(DistributionSummariesTest, GrossTotalsPerDistributionAndAccountForBothAccountColumns)
{
    tools::TFcumulrepart w;
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Cumuls des repartitions"));
    // The account to be paid is the choice on opening. The error test at the end depends on it,
    // since it presses the button without choosing.
    EXPECT_TRUE(w.rbADAPayer->isChecked());
    struct Case {
        bool paid;
        int from, to;
    };
    // Both account columns over all the numbers, then one distribution and a reversed range. For
    // 621 the paid column would give A1 1000.00, A2 12.34 and A9 7.00, while the column of origin
    // gives 1007.00 for A1 and 12.34 for A9, so a mix-up of the two shows.
    for (const Case c : {Case{true, 0, 999}, Case{false, 0, 999}, Case{false, 621, 621}, Case{true, 700, 600}}) {
        SCOPED_TRACE(QStringLiteral("%1 %2-%3").arg(c.paid).arg(c.from).arg(c.to).toStdString());
        (c.paid ? w.rbADAPayer : w.rbADOrigine)->setChecked(true);
        w.cxserepdu->setValue(c.from);
        w.cxserepau->setValue(c.to);
        w.BitBtn1Click();
        EXPECT_TRUE(ui::Dialogs::shown().isEmpty()) << ui::Dialogs::shownTexts().join('\n').toStdString();
        ASSERT_NE(w.lastPreview(), nullptr);
        const QStringList text = lines(w.lastPreview());
        const QString label = c.paid ? QString::fromUtf8("AD à payer") : QStringLiteral("AD d'origine");
        EXPECT_TRUE(text.contains(QStringLiteral("CUMUL DES REPARTITIONS %1 à %2 par %3").arg(c.from).arg(c.to).arg(label)))
            << text.join('\n').toStdString();

        // The radio button decides which column the independent statement groups by. The name is
        // put into the text twice, in the key and in the grouping.
        const QString column = c.paid ? "accountpaidcode" : "accountcode";
        const QMap<QString, QList<double>> expected = figures(QStringLiteral(
            "SELECT sacem_numrepart || ' ' || %1, sum(CASE WHEN typeofrights_text = 'DEP' THEN amountpaid ELSE 0 END),"
            " sum(CASE WHEN typeofrights_text = 'DRM' THEN amountpaid ELSE 0 END),"
            " sum(CASE WHEN typeofrights_text = 'PHONO' THEN amountpaid ELSE 0 END), sum(amountpaid)"
            " FROM rights WHERE sacem_numrepart BETWEEN %2 AND %3 GROUP BY sacem_numrepart, %1")
                                                                  .arg(column)
                                                                  .arg(c.from)
                                                                  .arg(c.to));
        const QString four = QStringLiteral(" %1 %1 %1 %1$").arg(QLatin1String(Amount));
        // The distribution number is optional because a row may leave it out when it continues the
        // group above. Groups 1 to 3 are number, code and name, 4 to 7 the amounts.
        const QRegularExpression row("^(?:(\\d{3}) )?(A\\d)(?: (.*?))?" + four);
        const QRegularExpression groupTotal(QString::fromUtf8("^Total répart\\. (\\d{3})") + four);
        QString current;
        QStringList keys;
        QMap<QString, QList<double>> groups;
        for (const QString &line : text) {
            if (const auto m = row.match(line); m.hasMatch()) {
                // A row without a number belongs to the last one seen, so it gets a full key such
                // as "620 A2", the form used by the statement.
                if (!m.captured(1).isEmpty())
                    current = m.captured(1);
                const QString key = current + u' ' + m.captured(2);
                keys << key;
                EXPECT_EQ(m.captured(3), Names.value(m.captured(2))) << line.toStdString();
                expectFigures(parsed(m, 4), expected.value(key), line);
            } else if (const auto g = groupTotal.match(line); g.hasMatch()) {
                // The number in a footer must be that of the rows just read, which proves that
                // each subtotal stands under its own group.
                EXPECT_EQ(g.captured(1), current) << "the footer closes its distribution";
                groups.insert(g.captured(1), parsed(g, 2));
            }
        }
        // The printed keys are not sorted here, so this checks their order as well as their
        // content.
        EXPECT_EQ(keys, QStringList(expected.keys())) << "one row per distribution and account, in order";
        QMap<QString, QMap<QString, QList<double>>> byDistribution;
        // The first three characters of the key are the distribution, so the expected rows are
        // gathered by it and added up to check the footers.
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            byDistribution[it.key().left(3)].insert(it.key(), it.value());
        EXPECT_EQ(groups.keys(), byDistribution.keys());
        for (auto it = byDistribution.cbegin(); it != byDistribution.cend(); ++it)
            expectFigures(groups.value(it.key()), columnSums(it.value(), 4), "Total répart. " + it.key());
        const QRegularExpression general(QString::fromUtf8("^Total général") + four);
        const auto t = general.match(text.filter(QString::fromUtf8("Total général")).value(0));
        ASSERT_TRUE(t.hasMatch()) << text.join('\n').toStdString();
        // The general total is compared with the sum over all the expected rows, independently of
        // the subtotals. For the reversed range it must be four zeros.
        expectFigures(parsed(t, 1), columnSums(expected, 4), "Total général");
    }
}

TEST_F(DistributionSummariesTest, AdvanceRepaymentsListTheHoldersOfOriginPhonoAndGeneralApart)
{
    tools::TFImprimeRembAvance w;
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Liste des remboursements d'avance"));
    // 623 and 624 are the values on opening. The fixture has no lines for them, so the loop below
    // also uses them as an empty range in the right order.
    EXPECT_EQ(w.SpinRepDeb->value(), 623);
    EXPECT_EQ(w.SpinRepFin->value(), 624);
    struct Range {
        int from, to;
    };
    // The second range has phono lines only, so its general list holds nothing but zeros. The last
    // two have no rows at all, and both titles and totals must still be printed.
    for (const Range r : {Range{620, 622}, Range{622, 622}, Range{623, 624}, Range{700, 600}}) {
        SCOPED_TRACE(r.from);
        w.SpinRepDeb->setValue(r.from);
        w.SpinRepFin->setValue(r.to);
        w.BApercuClick();
        EXPECT_TRUE(ui::Dialogs::shown().isEmpty()) << ui::Dialogs::shownTexts().join('\n').toStdString();
        EXPECT_FALSE(w.Q1->isActive());
        EXPECT_FALSE(w.Q2->isActive());
        ASSERT_NE(w.lastPreview(), nullptr);
        const QStringList text = lines(w.lastPreview());
        // The place of the second title divides the report: what stands before it belongs to the
        // phono list, what follows to the general one. Both lists write their rows in the same
        // form, so they can be told apart only by position.
        const int general = int(text.indexOf(QString::fromUtf8("Remboursements droits généraux")));
        ASSERT_GT(general, 0) << text.join('\n').toStdString();
        EXPECT_EQ(text.indexOf("Remboursements droits phono"), 1);

        const QString range = QStringLiteral(" FROM rights WHERE sacem_adorigine <> '000000000' AND sacem_numrepart "
                                             "BETWEEN %1 AND %2 GROUP BY 1")
                                  .arg(r.from)
                                  .arg(r.to);
        // The HAVING keeps only holders with at least one phono line. Over 620 to 622 that gives
        // O1 12.34 + 20.00 = 32.34 and O2 1234.56. The origin "000000000" is excluded by the
        // shared condition.
        const QMap<QString, QList<double>> phono = figures(
            "SELECT sacem_adorigine || ' ' || sacem_nomadorigine, sum(amountpaid) FILTER (WHERE typeofrights_text = 'PHONO')"
            + range + " HAVING count(*) FILTER (WHERE typeofrights_text = 'PHONO') > 0");
        // There is no such HAVING here, so a holder without general lines stays, with zeros. Over
        // the same range O2 has 107.10 for DEP, 1050.25 for DRM and 1157.35 together.
        const QMap<QString, QList<double>> dg = figures(
            "SELECT sacem_adorigine || ' ' || sacem_nomadorigine,"
            " sum(CASE WHEN typeofrights_text = 'DEP' THEN amountpaid ELSE 0 END),"
            " sum(CASE WHEN typeofrights_text = 'DRM' THEN amountpaid ELSE 0 END),"
            " sum(CASE WHEN typeofrights_text IN ('DEP', 'DRM') THEN amountpaid ELSE 0 END)" + range);
        const QString euro = QStringLiteral(" %1 €").arg(QLatin1String(Amount));
        // A repeated group keeps only its last match, so the whole run of amounts is captured as
        // one text and taken apart afterwards by `amounts`.
        const QRegularExpression row("^(O\\d [A-Za-z ]+?)((?:" + euro + ")+)$");
        const QRegularExpression total("^Total:((?:" + euro + ")+)$");
        // The braces are needed: with parentheses this line would declare a function that takes a
        // parameter named Amount.
        const QRegularExpression one{QLatin1String(Amount)};
        auto amounts = [&one](const QString &s) {
            QList<double> out;
            for (auto it = one.globalMatch(s); it.hasNext();)
                out << amountOf(it.next().captured(1));
            return out;
        };
        // Index 0 is the phono list and index 1 the general one, for rows and totals alike.
        QMap<QString, QList<double>> printed[2];
        QList<double> totals[2];
        for (int i = 0; i < text.size(); ++i) {
            const int list = i < general ? 0 : 1;
            if (const auto m = row.match(text[i]); m.hasMatch()) {
                // Must be tested before the insert, which would replace the first row silently.
                EXPECT_FALSE(printed[list].contains(m.captured(1))) << "one row per holder";
                printed[list].insert(m.captured(1), amounts(m.captured(2)));
            } else if (const auto t = total.match(text[i]); t.hasMatch()) {
                totals[list] = amounts(t.captured(1));
            }
        }
        // Both sides are sorted maps, so this compares which holders appear and not their order on
        // paper.
        EXPECT_EQ(printed[0].keys(), phono.keys());
        for (auto it = phono.cbegin(); it != phono.cend(); ++it)
            expectFigures(printed[0].value(it.key()), it.value(), "phono " + it.key());
        EXPECT_EQ(printed[1].keys(), dg.keys());
        for (auto it = dg.cbegin(); it != dg.cend(); ++it)
            expectFigures(printed[1].value(it.key()), it.value(), "general " + it.key());
        // The phono list has one amount column and the general list three. A total line that was
        // not found leaves an empty list and fails on the size.
        expectFigures(totals[0], columnSums(phono, 1), "phono total");
        expectFigures(totals[1], columnSums(dg, 3), "general total");
    }
    // The holder of origin with phono lines only is among the general rights too.
    w.SpinRepDeb->setValue(620);
    w.SpinRepFin->setValue(622);
    w.BApercuClick();
    // A fixed line from the report, so this rule does not depend on the SQL used above.
    const QStringList text = lines(w.lastPreview());
    EXPECT_TRUE(text.contains(QString::fromUtf8("O1 Origine un 0,00 € 0,00 € 0,00 €"))) << text.join('\n').toStdString();
}

TEST_F(DistributionSummariesTest, ADatabaseErrorIsShownInPlaceOfTheReport)
{
    // One column for each of the three reports, in the order in which they are run below, so that
    // each one fails on a cause of its own.
    db.exec("ALTER TABLE rights DROP COLUMN sacem_adorigine, DROP COLUMN accountpaidcode, DROP COLUMN idtypeofright");
    tools::TFImprimeRembAvance remb;
    remb.BApercuClick();
    tools::TFcumulrepart cumul;
    cumul.BitBtn1Click();
    tools::TFAttributionsProportionnelles attributions;
    attributions.BApercuClick();
    // One message for each report. They are not cleared in between, so three in all also means
    // that no report speaks twice.
    EXPECT_EQ(ui::Dialogs::shown().size(), 3) << ui::Dialogs::shownTexts().join('\n').toStdString();
    for (const char *column : {"sacem_adorigine", "accountpaidcode", "idtypeofright"})
        EXPECT_TRUE(ui::Dialogs::shownTexts().join('\n').contains(QLatin1String(column))) << column;
    // No preview is recorded after a failure, and the two queries of the repayment window are
    // closed, so neither is left half open.
    EXPECT_EQ(remb.lastPreview(), nullptr);
    EXPECT_EQ(cumul.lastPreview(), nullptr);
    EXPECT_EQ(attributions.lastPreview(), nullptr);
    EXPECT_FALSE(remb.Q1->isActive());
    EXPECT_FALSE(remb.Q2->isActive());
}

} // namespace
