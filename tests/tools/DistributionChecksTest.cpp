// The two checks of distribution lines against seeded lines: the rows of the
// pure-DRM report and of the DEP/DRM coefficient report, read back from the
// PDF of the preview their window opens, equal an independent statement over
// the same lines, and their amounts add up to what the database holds.
#include "tools/ImprimeCoeffDEPDRM.h"
#include "tools/ImprimeDRMpurs.h"

#include "../core/CoreFixture.h"
#include "ReportText.h"

#include "core/DataModule.h"
#include "core/DelphiFormat.h"
#include "platform/db/PgQuery.h"
#include "platform/report/ReportEngine.h"
#include "platform/report/ReportPreview.h"
#include "platform/ui/Dialogs.h"

#include <QApplication>
#include <QDate>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace kest;

namespace {

/// An amount as the reports write it: two decimals, decimal comma, blanks
/// between thousands.
QString money(double v)
{
    // The text has two decimals, so its last three characters are the point and the decimals, and
    // what comes before is the whole part. For 1234.5, "1234.50" gives "1234" and "50", and the
    // result is "1 234,50".
    QString digits = QString::number(std::abs(v), 'f', 2);
    QString whole = digits.left(digits.size() - 3);
    // Works from the right, so a blank already inserted does not move the places still to come.
    // Stopping above 0 keeps a blank from being put before "100".
    for (int i = int(whole.size()) - 3; i > 0; i -= 3)
        whole.insert(i, u' ');
    // The sign is written only if the rounded amount is not zero: -0.001 gives "0,00" and not
    // "-0,00".
    return (v < -0.004 ? QStringLiteral("-") : QString()) + whole + u',' + digits.right(2);
}

// The way back from money(): "1 234,50 €" gives 1234.5. Text that is no number gives 0, so callers
// pass only what an expression has already recognised as an amount.
double amountOf(QString text)
{
    return text.remove(u' ').remove(QString::fromUtf8("€")).replace(u',', u'.').toDouble();
}

// The report windows do their work in their constructor and leave a preview behind as a top-level
// widget. The tests therefore build a window, let it go, and look for the preview among the
// application's widgets.
class DistributionChecksTest : public ::testing::Test
{
protected:
    // Both sets of lines are written before the module connects. The rights statement crosses nine
    // pairs with DEP and DRM, which gives 18 lines, each with the distribution of origin 620 plus
    // the work's number. Only the DRM line of Q8 gets distribution 631 where its DEP has 630. The
    // lone DRM line of work 10 is added apart.
    void SetUp() override
    {
        // Pure-DRM groups (cocv): P1 DEP cancelling out to exactly 0 over
        // three lines whose float sum is not 0; P2 heading 0701; P3 DRM
        // below the minimum of 3; P4 at it; P5 with DEP; P6 at it over two
        // lines; P7 DRM 0; P8 without a heading; P9 above, a heading unknown.
        db.exec(R"(
            INSERT INTO rubriques (scode, code, nom) VALUES ('0120', 120, 'Radio'), ('0701', 701, 'Echanges');
            INSERT INTO repartdg (cocv, repartorigine, titreoeuvre, typerepart, rubrique, codead, indicatifordre,
                                  codefilm, montantdep, montantdrm) VALUES
              ('P1', 640, 'Alpha', 1, '0120', 'A1', '10', 'F1', 0.1, 5),
              ('P1', 640, 'Alpha', 1, '0120', 'A1', '10', 'F1', 0.2, 0),
              ('P1', 640, 'Alpha', 1, '0120', 'A1', '10', 'F1', -0.3, 0),
              ('P2', 639, 'Beta', 1, '0701', 'A1', '10', NULL, 0, 100),
              ('P3', 638, 'Gamma', 1, '0120', 'A1', '10', NULL, 0, 2.5),
              ('P4', 638, 'Delta', 1, '0120', 'A2', '10', NULL, 0, 3),
              ('P5', 637, 'Epsilon', 1, '0120', 'A1', '10', NULL, 1, 50),
              ('P6', 636, 'Zeta', 2, '0120', 'A1', NULL, NULL, 0, 1.1),
              ('P6', 636, 'Zeta', 2, '0120', 'A1', NULL, NULL, 0, 1.9),
              ('P7', 635, 'Eta', 1, '0120', 'A1', '10', NULL, 0, 0),
              ('P8', 634, 'Theta', 1, NULL, 'A1', '10', NULL, 0, 12),
              ('P9', 633, 'Iota', 1, '0999', 'A1', '10', NULL, 0, 1234.5);
        )");
        // DEP/DRM pairs of works 1 to 10 (coefficient 2, margin 0.5): Q1 below
        // (0.2), Q2 inside (2), Q3 at the lower bound (1.5), Q4 at the upper
        // (2.5), Q5 above (3), Q6 above with the film code missing on both
        // lines, Q7 a DEP below the minimum of 10, Q8 two lines of different
        // distributions, Q9 a DRM of 0, Q10 the DRM line of no DEP line.
        db.exec(R"(
            INSERT INTO oeu (idoeu, titrelong) SELECT i, 'Oeuvre ' || i FROM generate_series(1, 10) i;
            INSERT INTO rights (idoeu, typeofrights_text, amountpaid, sharecollected, sacem_cocv, sacem_rubrique4car,
                                sacem_rubnom, sacem_codefilm, sacem_titrefilm, sacem_repartorigine, sacem_adorigine,
                                sacem_nomadorigine, sacem_adapayer, sacem_indicatifordre, sacem_numrepart)
            SELECT w, t, CASE t WHEN 'DEP' THEN dep ELSE drm END, CASE t WHEN 'DEP' THEN 50 ELSE 25 END,
                   'Q' || w, '0120', 'Radio', film, NULL, 620 + w, 'O' || w, 'Origine ' || w, 'A1', '10',
                   CASE WHEN w = 8 AND t = 'DRM' THEN 631 ELSE 630 END
            FROM (VALUES (1, 20, 100, 'F1'), (2, 200, 100, 'F1'), (3, 150, 100, 'F1'), (4, 250, 100, 'F1'),
                         (5, 300, 100, 'F1'), (6, 500, 100, NULL), (7, 5, 100, 'F1'), (8, 10, 100, 'F1'),
                         (9, 50, 0, 'F1')) AS p(w, dep, drm, film),
                 (VALUES ('DEP'), ('DRM')) AS k(t);
            INSERT INTO rights (idoeu, typeofrights_text, amountpaid, sacem_cocv, sacem_rubrique4car, sacem_numrepart)
            VALUES (10, 'DRM', 40, 'Q10', '0120', 630);
        )");
        module = std::make_unique<test::ConnectedModule>(db);
        core::DM = module->dm.get();
        ui::Dialogs::resetScript();
    }

    void TearDown() override
    {
        // The previews are closed while DM and the module are still there, and none is left for
        // the next test to count.
        closePreviews();
        core::DM = nullptr;
        module.reset();
        ui::Dialogs::resetScript();
    }

    static void closePreviews()
    {
        // topLevelWidgets() returns a list of its own, so closing windows inside the loop does not
        // disturb it.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<report::ReportPreview *>(w))
                w->close();
        // No event loop runs here, so deletions put off until later are carried out now. Without
        // this, a closed preview could still be alive in the next test.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    /// The previews open (their windows are gone by then).
    static QList<report::ReportPreview *> previews()
    {
        // Invisible previews are left out, so one that is closed but not yet deleted does not
        // count.
        QList<report::ReportPreview *> out;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *p = qobject_cast<report::ReportPreview *>(w); p && p->isVisible())
                out << p;
        return out;
    }

    /// Sets the thresholds of the configuration row (NULL: empty) and reopens it.
    void configure(const char *drmmini, const char *coeff, const char *err)
    {
        // The values are put in as SQL text, which lets a case pass NULL as well as a number.
        // There is no condition, so the update touches every row of config.
        db.exec(QStringLiteral("UPDATE config SET drmmini = %1, coeffdepdrm = %2, erreurdepdrm = %3")
                    .arg(QLatin1String(drmmini), QLatin1String(coeff), QLatin1String(err)));
        // The data set holds the row as it was read when opened, so it must be reopened before a
        // report window is built.
        core::DM->fCfg->close();
        core::DM->fCfg->open();
    }

    /// Lines of an independent statement, each row's columns joined by blanks.
    QStringList rowsOf(const QString &sql)
    {
        // The statement passed in must supply two columns, `line` for the text and `k` for the
        // order. The lines come back as one text and are split again, and skipping empty parts
        // makes an empty text an empty list.
        const QString rows = db.scalar(QStringLiteral("SELECT string_agg(line, E'\\n' ORDER BY k) FROM (%1) t").arg(sql));
        return rows.split(u'\n', Qt::SkipEmptyParts);
    }

    /// The lines of the report's text that begin with a code of the fixture.
    static QStringList printedRows(const QString &text, const char *codePrefix)
    {
        QStringList out;
        // The digits after the prefix matter: "P" alone would also accept the footer "Page 1 sur
        // 1", while "^P\d+ " takes "P1 " and leaves it out.
        const QRegularExpression start(QStringLiteral("^%1\\d+ ").arg(QLatin1String(codePrefix)));
        for (QString line : text.split(QRegularExpression("[\\n\\f]"))) {
            line = line.trimmed();
            if (start.match(line).hasMatch())
                out << line;
        }
        return out;
    }

    test::TestDatabase db;
    std::unique_ptr<test::ConnectedModule> module;
};

// Each result is checked in three ways: the codes against a list written by hand, the whole lines
// against a separate SQL statement, and the sums against the database.
TEST_F(DistributionChecksTest, EachCheckListsTheRowsOfAnIndependentStatementAndTheirAmounts)
{
    struct Case {
        const char *what;
        bool coefficient;
        // Thresholds written as SQL, put into config as they are. The first and the last are also
        // used to work out the expected rows.
        const char *drmmini, *coeff, *err;
        QStringList codes; // the groups or pairs listed, as the fixture says
        const char *heading;
    };
    // With no minimum, P3 at 2.5 and P7 at 0 join the pure-DRM list, while P2 and P5 stay out for
    // other reasons than their amount. Likewise Q7 and Q9 join the pairs. The pure-DRM codes stand
    // in printing order, by distribution of origin downwards and then title, so Delta (P4) comes
    // before Gamma (P3), both of 638.
    const Case cases[] = {
        {"pure DRM, minimum 3", false, "3", "2", "0.5", {"P1", "P4", "P6", "P8", "P9"}, "Seuil : 3"},
        {"pure DRM, empty minimum", false, "NULL", "2", "0.5", {"P1", "P4", "P3", "P6", "P7", "P8", "P9"},
         "Seuil : 0"},
        {"coefficient, minimum 10", true, "10", "2", "0.5", {"Q1", "Q5", "Q6"},
         "Coeficient : 2, Drm Minimum : 10, Marge d'erreur : 0,5"},
        {"coefficient, empty minimum", true, "NULL", "2", "0.5", {"Q1", "Q5", "Q6", "Q7", "Q9"},
         "Coeficient : 2, Drm Minimum : 0, Marge d'erreur : 0,5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the preview of the case before, so that exactly one is found below. The
        // thresholds must be in place before the window is built, since its constructor already
        // makes the report.
        closePreviews();
        configure(c.drmmini, c.coeff, c.err);
        const double drmmini = QString::fromLatin1(c.drmmini).toDouble(); // NULL reads as 0
        QStringList expected;
        double expectedSum = 0, expectedSum2 = 0;
        QString title;
        if (!c.coefficient) {
            // The window is gone at the end of this branch, but the preview it opened stays and is
            // read after it.
            tools::TFImprimeDRMpurs w;
            EXPECT_FALSE(w.Qverif->isActive()) << "closed once the preview has shown";
            // Groups summed exactly in cents; 0701 and only 0701 left out.
            const QString groups = QStringLiteral(
                "SELECT cocv, titreoeuvre, rubrique, repartorigine, sum(round(montantdep::numeric * 100)) AS dep,\n"
                "       sum(round(montantdrm::numeric * 100)) / 100 AS drm\n"
                "FROM repartdg WHERE coalesce(rubrique, '') <> '0701'\n"
                "GROUP BY cocv, repartorigine, titreoeuvre, typerepart, rubrique, codead, indicatifordre, codefilm");
            // The amounts are rounded to whole cents before they are added, so P1 gives 10 + 20 -
            // 30 = 0 exactly. The coalesce above keeps P8, since comparing a null heading with
            // '0701' gives null and would drop the row. The same condition serves the rows and
            // their sum.
            const QString where = QStringLiteral("dep = 0 AND drm >= %1").arg(drmmini);
            // The left join keeps P8 and P9, which have no heading name. concat_ws skips that
            // null, and the negative distribution of origin in `k` sorts the highest first.
            expected = rowsOf(QStringLiteral("SELECT concat_ws(' ', g.cocv, g.titreoeuvre, coalesce(g.rubrique, ''), "
                                             "r.nom, g.repartorigine, to_char(g.drm, 'FM999999990.00')) AS line, "
                                             "(-g.repartorigine, g.titreoeuvre) AS k "
                                             "FROM (%1) g LEFT JOIN rubriques r ON r.scode = g.rubrique WHERE %2")
                                  .arg(groups, where));
            for (QString &line : expected) {
                // The amount as the report formats it.
                const int cut = int(line.lastIndexOf(u' '));
                // Only the last word is an amount: "P9 Iota 0999 633 1234.50" becomes "P9 Iota
                // 0999 633 1 234,50 €". simplified() also removes the double blank that the empty
                // heading of P8 leaves.
                line = (line.left(cut) + u' ' + money(line.mid(cut + 1).toDouble()) + QString::fromUtf8(" €")).simplified();
            }
            // With the minimum at 3 this is 5 + 3 + 3 + 12 + 1234.5 = 1257.5, for P1, P4, P6, P8
            // and P9.
            expectedSum = db.scalar(QStringLiteral("SELECT coalesce(sum(drm), 0) FROM (%1) g WHERE %2").arg(groups, where))
                              .toDouble();
            title = QStringLiteral("RAPPORT DES DRM PURS");
        } else {
            tools::TFImprimeCoeffDEPDRM w;
            EXPECT_FALSE(w.Qverif->isActive()) << "closed once the preview has shown";
            // The entry's twelve columns compared as one row, NULLs equal.
            const QString pairs = QStringLiteral(
                "SELECT d.sacem_cocv, o.titrelong, d.sacem_rubnom, d.sacem_repartorigine, r.sharecollected AS qpdrm,\n"
                "       r.amountpaid AS drm, d.sharecollected AS qpdep, d.amountpaid AS dep, d.sacem_nomadorigine\n"
                "FROM rights d JOIN rights r ON r.idoeu = d.idoeu\n"
                "  AND (d.sacem_rubrique4car, d.sacem_codefilm, d.sacem_repartorigine, d.sacem_adorigine,\n"
                "       d.sacem_adapayer, d.sacem_indicatifordre, d.sacem_distributioncategory, d.sacem_paysorigine,\n"
                "       d.sacem_rubcolfeuillet, d.sacem_felix_typeutil, d.sacem_felix_codeutil, d.sacem_numrepart)\n"
                "      IS NOT DISTINCT FROM\n"
                "      (r.sacem_rubrique4car, r.sacem_codefilm, r.sacem_repartorigine, r.sacem_adorigine,\n"
                "       r.sacem_adapayer, r.sacem_indicatifordre, r.sacem_distributioncategory, r.sacem_paysorigine,\n"
                "       r.sacem_rubcolfeuillet, r.sacem_felix_typeutil, r.sacem_felix_codeutil, r.sacem_numrepart)\n"
                "JOIN oeu o ON o.idoeu = d.idoeu\n"
                "WHERE d.typeofrights_text = 'DEP' AND r.typeofrights_text = 'DRM'\n"
                "  AND least(d.amountpaid, r.amountpaid) >= %1\n"
                "  AND (r.amountpaid = 0 OR d.amountpaid NOT BETWEEN r.amountpaid * (%2 - %3) AND r.amountpaid * (%2 + %3))")
                                      .arg(drmmini)
                                      .arg(QLatin1String(c.coeff), QLatin1String(c.err));
            // IS NOT DISTINCT FROM lets the two missing film codes of Q6 match, where an equals
            // sign would lose the pair. For a DRM of 100, coefficient 2 and margin 0.5, a DEP from
            // 150 to 250 is accepted, bounds included, so Q3 and Q4 are not listed. A DRM of 0 is
            // listed whatever its DEP, if the minimum lets it through.
            expected = rowsOf(QStringLiteral("SELECT concat_ws(' ', sacem_cocv, titrelong, sacem_rubnom, sacem_repartorigine, "
                                             "to_char(qpdrm, 'FM990.00') || '%', to_char(drm, 'FM999999990.00'), "
                                             "to_char(qpdep, 'FM990.00') || '%', to_char(dep, 'FM999999990.00'), "
                                             "sacem_nomadorigine) AS line, sacem_cocv AS k FROM (%1) p")
                                  .arg(pairs));
            // A word is a figure only if the match covers all of it, so codes and distribution
            // numbers stay as they are. "25.00%" becomes "25,00 %" and "100.00" becomes "100,00
            // €".
            static const QRegularExpression figure("\\d+\\.\\d\\d%?");
            for (QString &line : expected) {
                QStringList words = line.split(u' ');
                for (QString &word : words)
                    if (figure.match(word).capturedLength() == word.size())
                        word = word.endsWith(u'%') ? money(word.chopped(1).toDouble()) + QStringLiteral(" %")
                                                   : money(word.toDouble()) + QString::fromUtf8(" €");
                line = words.join(u' ');
            }
            // The DEP total goes into the first sum and the DRM total into the second. With the
            // minimum at 10 they are 20 + 300 + 500 = 820 and 3 × 100 = 300.
            expectedSum = db.scalar(QStringLiteral("SELECT coalesce(sum(dep), 0) FROM (%1) p").arg(pairs)).toDouble();
            expectedSum2 = db.scalar(QStringLiteral("SELECT coalesce(sum(drm), 0) FROM (%1) p").arg(pairs)).toDouble();
            title = QStringLiteral("RAPPORT DES ERREURS SUR COEFICIENT DEP/DRM");
        }
        EXPECT_TRUE(ui::Dialogs::shown().isEmpty()) << ui::Dialogs::shownTexts().join('\n').toStdString();
        const QList<report::ReportPreview *> shown = previews();
        // Stops the test if there is no preview, since first() on an empty list is not allowed.
        ASSERT_EQ(shown.size(), 1);
        const QString text = test::reportText(shown.first()->report());
        EXPECT_TRUE(text.contains(title)) << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.heading))) << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromUtf8("Imprimé le ") + DateToStr(QDate::currentDate())))
            << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Page 1 sur 1"))) << text.toStdString();

        QStringList printed = printedRows(text, c.coefficient ? "Q" : "P");
        QStringList codes;
        for (const QString &line : printed)
            codes << line.section(u' ', 0, 0);
        // The pure-DRM rows are compared in the order printed. For the pairs, all three lists are
        // sorted so that only their content counts.
        if (c.coefficient) {
            // No order is set on the pairs.
            printed.sort();
            expected.sort();
            codes.sort();
        }
        // The hand-written codes do not depend on the SQL above, so a mistake shared by the
        // statement and the report would still show here.
        EXPECT_EQ(codes, c.codes);
        EXPECT_EQ(printed, expected);

        // The amounts shown add up to what the database holds.
        static const QRegularExpression euros("(-?\\d{1,3}(?: \\d{3})*,\\d\\d) €");
        // The second sum is used only by the coefficient report. In the other case it stays 0, as
        // does the sum it is compared with.
        double sum = 0, sum2 = 0;
        for (const QString &line : printed) {
            QStringList amounts;
            for (auto m = euros.globalMatch(line); m.hasNext();)
                amounts << m.next().captured(1);
            // Protects the indexes below. Percentages are not counted, because the expression
            // requires the euro sign after the figure.
            ASSERT_EQ(amounts.size(), c.coefficient ? 2 : 1) << line.toStdString();
            if (c.coefficient) {
                // A line of the coefficient report shows the DRM amount before the DEP amount,
                // hence the crossed indexes.
                sum2 += amountOf(amounts[0]);
                sum += amountOf(amounts[1]);
            } else {
                sum += amountOf(amounts[0]);
            }
        }
        EXPECT_NEAR(sum, expectedSum, 0.001);
        EXPECT_NEAR(sum2, expectedSum2, 0.001);
    }
}

TEST_F(DistributionChecksTest, ADatabaseErrorIsShownAndNoReportOpens)
{
    // One missing object for each report: the table of the pure-DRM lines and one of the twelve
    // columns by which the pairs are matched. The module is already connected, so the failure
    // comes when the report runs its query.
    db.exec("DROP TABLE repartdg; ALTER TABLE rights DROP COLUMN sacem_felix_codeutil");
    for (bool coefficient : {false, true}) {
        SCOPED_TRACE(coefficient);
        // Clears the message of the first report, so that exactly one is counted for the second.
        ui::Dialogs::resetScript();
        if (coefficient) {
            tools::TFImprimeCoeffDEPDRM w;
            EXPECT_FALSE(w.Qverif->isActive());
        } else {
            tools::TFImprimeDRMpurs w;
            EXPECT_FALSE(w.Qverif->isActive());
        }
        ASSERT_EQ(ui::Dialogs::shown().size(), 1);
        // The message must name what is missing, which shows that the server's text reaches the
        // user and that it concerns this report.
        EXPECT_TRUE(ui::Dialogs::shown().first().text.contains(coefficient ? "sacem_felix_codeutil" : "repartdg"))
            << ui::Dialogs::shown().first().text.toStdString();
        EXPECT_TRUE(previews().isEmpty());
    }
}

} // namespace
