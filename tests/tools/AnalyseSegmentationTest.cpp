// Works by period and by origin against seeded royalty lines: the pairs of
// distributions, France and abroad with their shares per work, the group
// totals and the grand total, read back from the PDF and compared with sums
// worked out directly from the lines.
#include "tools/AnalyseSegmentation.h"

#include "../core/CoreFixture.h"
#include "ReportText.h"

#include "core/frameUtilPeriodSelector.h"
#include "platform/db/PgQuery.h"
#include "platform/report/ReportEngine.h"
#include "platform/report/ReportPreview.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LookupComboBox.h"

#include <QApplication>
#include <QDateEdit>
#include <QPushButton>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace kest;
using kest::tools::TFAnalyseSegmentation;

namespace {

// Checks the report twice over: against sums that a separate SQL query takes from the same seeded
// lines, and against one set of lines worked out by hand. Both sides are reduced to plain text
// lines, expectedLines building what must print and printedLines cleaning up what did, so a
// difference in order, rounding or grouping fails the comparison.
class AnalyseSegmentationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Group 1 holds works 1 to 3; works 2 and 3 share a title and have no
        // code, so they sit side by side. Work 4 is in no group; one line has
        // no work. Work 1 has every pair from 622 to 627 (626-627 totalling
        // 0), a line without a number, a line without a country, and lines
        // paid before and after 2024.
        db.exec(R"(
            INSERT INTO oeu (idoeu, titrelong, cocv) VALUES
              (1, 'Alpha', '111'), (2, 'Beta', NULL), (3, 'Beta', NULL), (4, 'Delta', '444');
            INSERT INTO groupes (idgroupe, nom) VALUES (1, 'Le groupe');
            INSERT INTO oegroupes (idgroupe, idoeu) VALUES (1, 1), (1, 2), (1, 3);
            INSERT INTO rights (idoeu, idtypeofright, sacem_numrepart, sacem_paysorigine, amountpaid, date_paid) VALUES
              (1, 1, 622, 250, 10, '2024-03-01'), (1, 1, 623, 56, 30, '2024-03-01'),
              (1, 1, 624, 250, 5, '2024-03-01'), (1, 1, 625, 250, 5, '2024-04-01'),
              (1, 2, 625, 840, 10, '2024-04-01'), (1, 1, 624, NULL, 99, '2024-04-01'),
              (1, 1, 626, 250, 5, '2024-05-01'), (1, 1, 627, 56, -5, '2024-05-01'),
              (1, 1, NULL, 250, 7, '2024-06-01'),
              (1, 1, 620, 250, 40, '2023-01-01'), (1, 1, 630, 56, 60, '2025-06-01'),
              (2, 1, 630, 250, 4, '2024-03-01'), (2, 1, 631, 56, 8, '2024-03-01'),
              (3, 1, 630, 56, 6, '2024-03-01'),
              (4, 1, 630, 250, 3, '2024-03-01'),
              (NULL, 1, 630, 250, 8, '2024-03-01');
        )");
        module = std::make_unique<test::ConnectedModule>(db);
        // DM only borrows the data module, which stays owned by the fixture's module; TearDown
        // therefore clears it before the module is destroyed.
        core::DM = module->dm.get();
        core::DM->RefreshViewListeGroupesOeuvres();
        ui::Dialogs::resetScript();
    }

    void TearDown() override
    {
        // No event loop runs between tests, so objects waiting on deleteLater are destroyed here,
        // while the module and DM they may still use exist.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        core::DM = nullptr;
        module.reset();
        ui::Dialogs::resetScript();
    }

    static QString amount(double v) { return QString::number(v, 'f', 2).replace('.', ','); }
    // One printed line: France, its share, abroad, its share, sum. With 10 and 30 it gives "10,00
    // 25,00 % 30,00 75,00 % 40,00". The second share is what the first leaves of 100, so a sum of
    // zero, which would otherwise divide by zero, gives 0 % and 100 %.
    static QString shares(double fr, double et)
    {
        const double x = fr + et == 0 ? 0 : 100 * fr / (fr + et);
        return amount(fr) + " " + amount(x) + " % " + amount(et) + " " + amount(100 - x) + " % " + amount(fr + et);
    }

    /// The lines the report must print, from the lines one by one: a heading
    /// per work, its pairs, its total, then the grand total.
    QStringList expectedLines(const QString &where)
    {
        // One row per work and pair, cells separated by tabs. A pair starts at the even number:
        // 625 - 625 % 2 is 624, hence "624-625". A NULL country satisfies neither = 250 nor <>
        // 250, so its amount enters neither sum. concat_ws skips NULLs, so coalesce keeps the six
        // cells in place. NULLs sort last, which puts a work's line without a number after its
        // pairs and the line without a work at the end.
        const QString rows = db.scalar(QStringLiteral(R"(
            SELECT string_agg(concat_ws(E'\t', coalesce(idoeu::text, '-'), coalesce(cocv, ''), coalesce(titrelong, ''),
                                        coalesce(pair, ''), fr, et), E'\n' ORDER BY titrelong, cocv, idoeu, pair)
            FROM (SELECT r.idoeu, o.cocv, o.titrelong,
                         (r.sacem_numrepart - r.sacem_numrepart % 2) || '-'
                           || (r.sacem_numrepart - r.sacem_numrepart % 2 + 1) AS pair,
                         coalesce(sum(r.amountpaid) FILTER (WHERE r.sacem_paysorigine = 250), 0) AS fr,
                         coalesce(sum(r.amountpaid) FILTER (WHERE r.sacem_paysorigine <> 250), 0) AS et
                  FROM rights r LEFT JOIN oeu o ON o.idoeu = r.idoeu
                  WHERE %1
                  GROUP BY 1, 2, 3, 4) t)")
                                           .arg(where));
        QStringList out;
        // Null until the first row, which keeps closeWork from printing a total before any work.
        QString work;
        double y = 0, z = 0, ty = 0, tz = 0;
        auto closeWork = [&] {
            if (!work.isNull())
                out << "Total " + shares(y, z);
            y = z = 0;
        };
        for (const QString &row : rows.split('\n', Qt::SkipEmptyParts)) {
            const QStringList f = row.split('\t');
            // Works are told apart by idoeu, not by heading: works 2 and 3 both read "Beta" yet
            // each needs its own total.
            if (f[0] != work) {
                closeWork();
                work = f[0];
                // Trimmed because a work without a code would start with a space. The line without
                // a work has neither code nor title, so it gets the column titles alone.
                const QString heading = (f[1] + " " + f[2]).trimmed();
                if (!heading.isEmpty())
                    out << heading;
                out << QString::fromUtf8("Période France Hors france Total");
            }
            const double fr = f[4].toDouble(), et = f[5].toDouble();
            y += fr;
            z += et;
            ty += fr;
            tz += et;
            // Without a distribution number there is no pair to print, and the line starts with
            // its amounts.
            out << (f[3].isEmpty() ? shares(fr, et) : f[3] + " " + shares(fr, et));
        }
        // The loop closes a work only when the next one begins, so the last is closed here.
        closeWork();
        out << QString::fromUtf8("Total général ") + shares(ty, tz);
        return out;
    }

    // Keeps the body of the report, without blank lines, title, period and group, and hands back
    // the full text through all so the caller can check those. The column titles also start with
    // "Période " but contain no " à", which is what keeps them in.
    static QStringList printedLines(const report::LaidOutReport &out, QString *all)
    {
        const QString text = test::reportText(out);
        *all = text;
        QStringList lines;
        const QString title = QString::fromUtf8("Analyse des oeuvres par période et par provenance");
        // The form feed separates pages in the extracted text, so a page's first line is not glued
        // to the previous page's last.
        for (QString line : text.split(QRegularExpression("[\\n\\f]"))) {
            line = line.trimmed();
            if (line.isEmpty() || line.startsWith(title) || line.startsWith(QString::fromUtf8("Période "))
                    && line.contains(QString::fromUtf8(" à")) || line.startsWith("Groupe"))
                continue;
            lines << line;
        }
        return lines;
    }

    // An empty text sets the editor to its minimum date, which stands for no bound on that side.
    static void setDate(QDateEdit *edit, const char *date)
    {
        edit->setDate(*date ? QDate::fromString(QLatin1String(date), Qt::ISODate) : edit->minimumDate());
    }

    // Declared before module so that it is destroyed after it: what was built on the database goes
    // before the database is dropped.
    test::TestDatabase db;
    std::unique_ptr<test::ConnectedModule> module;
};

TEST_F(AnalyseSegmentationTest, RowsSharesAndTotalsPrintAsTheLinesSumUp)
{
    // The form's settings and the where condition must describe the same lines, as expectedLines
    // sees only the condition. Both date bounds are inclusive.
    struct Case {
        const char *name;
        bool group;
        const char *from, *to;
        const char *where; // the same lines, for the independent sums
        const char *shown; // "Période … à …"
    };
    const Case cases[] = {
        {"the group in 2024", true, "2024-01-01", "2024-12-31",
         "r.idoeu IN (1, 2, 3) AND r.date_paid BETWEEN '2024-01-01' AND '2024-12-31'",
         "Période 01/01/2024 à 31/12/2024"},
        {"every line in 2024", false, "2024-01-01", "2024-12-31",
         "r.date_paid BETWEEN '2024-01-01' AND '2024-12-31'", "Période 01/01/2024 à 31/12/2024"},
        {"the group up to 2024", true, "", "2024-12-31", "r.idoeu IN (1, 2, 3) AND r.date_paid <= '2024-12-31'",
         "Période à 31/12/2024"},
        {"the group from 2024", true, "2024-01-01", "", "r.idoeu IN (1, 2, 3) AND r.date_paid >= '2024-01-01'",
         "Période 01/01/2024 à"},
        {"every line at any date", false, "", "", "true", "Période à"},
    };
    TFAnalyseSegmentation w;
    EXPECT_EQ(w.windowTitle(), QString::fromUtf8("Analyse des oeuvres par période et par provenance"));
    EXPECT_EQ(w.cxButton1->text(), "Calculer");
    EXPECT_TRUE(w.cxButton1->isDefault());
    // One form serves all the cases, so each sets the group and both dates again, clearing what
    // the case before left.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.group)
            w.EGroupe->setValue(1);
        else
            w.EGroupe->clearValue();
        setDate(w.frmUtilPeriodSelector1->EDateMin, c.from);
        setDate(w.frmUtilPeriodSelector1->EDateMax, c.to);
        ui::Dialogs::resetScript();
        w.cxButton1Click();
        EXPECT_TRUE(ui::Dialogs::shown().isEmpty()) << ui::Dialogs::shownTexts().join('\n').toStdString();
        report::ReportPreview *preview = w.lastPreview();
        ASSERT_NE(preview, nullptr);
        EXPECT_EQ(preview->report().pages[0].orientation, QPageLayout::Portrait);
        QString text;
        EXPECT_EQ(printedLines(preview->report(), &text), expectedLines(QString::fromLatin1(c.where)));
        // An empty date or group prints as nothing.
        for (const QString &shown : {QString::fromUtf8(c.shown), QString(c.group ? "Groupe Le groupe" : "Groupe")})
            EXPECT_TRUE(text.contains(QRegularExpression(QRegularExpression::escape(shown) + " ?\n")))
                << shown.toStdString() << "\n" << text.toStdString();
    }

    // Worked by hand for the group in 2024: 624 and 625 make one pair, a
    // line without a country counts in neither side, a pair totalling 0
    // shows 0 % for France, and the two works without a code stay apart.
    w.EGroupe->setValue(1);
    setDate(w.frmUtilPeriodSelector1->EDateMin, "2024-01-01");
    setDate(w.frmUtilPeriodSelector1->EDateMax, "2024-12-31");
    w.cxButton1Click();
    QString text;
    // For work 1, France is 10 + 10 + 5 + 7 = 32 and abroad 30 + 10 - 5 = 35, so France has 32 /
    // 67 = 47,76 %. The 99 without a country is in neither. Adding works 2 and 3 gives 32 + 4 + 0
    // = 36 and 35 + 8 + 6 = 49, hence 85 in all.
    EXPECT_EQ(printedLines(w.lastPreview()->report(), &text),
              QStringList({"111 Alpha", QString::fromUtf8("Période France Hors france Total"),
                           "622-623 10,00 25,00 % 30,00 75,00 % 40,00",
                           "624-625 10,00 50,00 % 10,00 50,00 % 20,00",
                           "626-627 5,00 0,00 % -5,00 100,00 % 0,00",
                           "7,00 100,00 % 0,00 0,00 % 7,00",
                           "Total 32,00 47,76 % 35,00 52,24 % 67,00",
                           "Beta", QString::fromUtf8("Période France Hors france Total"),
                           "630-631 4,00 33,33 % 8,00 66,67 % 12,00",
                           "Total 4,00 33,33 % 8,00 66,67 % 12,00",
                           "Beta", QString::fromUtf8("Période France Hors france Total"),
                           "630-631 0,00 0,00 % 6,00 100,00 % 6,00",
                           "Total 0,00 0,00 % 6,00 100,00 % 6,00",
                           QString::fromUtf8("Total général 36,00 42,35 % 49,00 57,65 % 85,00")}));
    w.lastPreview()->close();
}

TEST_F(AnalyseSegmentationTest, ADatabaseErrorIsShownAndNoReportOpens)
{
    TFAnalyseSegmentation w;
    // Renamed once the form exists, so that it is the calculation's query that fails; the server's
    // message names the column it cannot find, which the dialog must pass on.
    db.exec("ALTER TABLE rights RENAME COLUMN sacem_paysorigine TO pays");
    w.cxButton1Click();
    ASSERT_EQ(ui::Dialogs::shown().size(), 1);
    EXPECT_TRUE(ui::Dialogs::shownTexts().first().contains("sacem_paysorigine"))
        << ui::Dialogs::shownTexts().first().toStdString();
    EXPECT_EQ(w.lastPreview(), nullptr);
    // The failed run must leave no override cursor set, or the whole application would keep
    // showing it.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

} // namespace
