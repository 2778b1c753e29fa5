// The works hit parade against a seeded database: for every choice of the
// window, the ranked rows, the figures of the report read back from its PDF and
// the workbook read back equal a plain statement over the same rights lines;
// then the headings, the file names, the messages and the PDF's properties.
#include "tools/HitParade.h"

#include "../core/CoreFixture.h"

#include "core/DataModule.h"
#include "core/DelphiFormat.h"
#include "core/frameUtilPeriodSelector.h"
#include "l10n/LanguageManager.h"
#include "platform/db/PgQuery.h"
#include "platform/registry/Registry.h"
#include "platform/report/ReportEngine.h"
#include "platform/report/ReportPreview.h"
#include "platform/sheet/WorkbookReader.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LookupComboBox.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace kest;
using kest::tools::TFHitParade;

namespace {

/// One result row as both sides give it.
struct Row {
    // Figures are kept as text so that the query's rows and the plain statement's can be compared
    // exactly, and so that NULL stays distinct from a sum of zero. An empty prod or a zero pays
    // means either that the list is not split that way or that the lines carry no such value.
    int idoeu = 0;
    QString prod;
    int pays = 0;
    QString figures[7]; // dep, drm, phono, dd, total, bigsum ("-" for NULL, 2 decimals), qte
    QString titre, cocv;
};

// Gives a figure as an amount to add up. The "-" of a NULL counts as zero, because the report's
// sums and the workbook cells are compared as numbers, where the difference between NULL and zero
// is gone.
double num(const QString &figure)
{
    return figure == QLatin1String("-") ? 0.0 : figure.toDouble();
}

// Gives each test a seeded database, a connected data module, and temporary folders for the
// registry and the program. The tests drive the real window and compare what it produces with
// expected(), which works the same rows out in SQL of its own.
class HitParadeWorksTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_registry.isValid() && m_program.isValid());
        // The registry is moved to a temporary folder before the module and the windows are built,
        // so settings stored on the machine cannot change the defaults the tests rely on.
        registry::setStorageFolder(m_registry.path());
        l10n::LanguageManager::instance().resetForTests();
        // Works 1-5 and the pseudo-work -1. Work 3 has no copyright line; work 4
        // is in two groups of the tag "Radio"; the group "Rock/Pop" holds works
        // 1 and 4. The lines cover every type from 1 to 21 and none, the
        // distribution kinds 1, 2, 3, 8 and none, refunds true, false and none,
        // two currencies, three accounts and none, the headings "0544",
        // "0838", "0100", "", "AB" and none, genres, two producers and none,
        // two countries of the reference table, 0 and none; some amounts are negative.
        db.exec(R"(
            INSERT INTO societes (idsociete, nom) VALUES (1, 'L''Éditeur'), (2, 'Autre');
            INSERT INTO oeu (idoeu, titrelong, cocv, idsociete) VALUES
              (-1, 'Pseudo', NULL, 1), (1, 'Alpha', 'C001', 1), (2, 'Beta', 'C002', 1),
              (3, 'Gamma', 'C003', 2), (4, 'Delta', 'C004', 1), (5, 'Epsilon', 'C005', 2);
            INSERT INTO ad (idad, nom, shortname) VALUES (1, 'Jean Dupont', 'Dupont'), (2, 'Marie Curie', 'Curie');
            INSERT INTO copyrightad (idoeu, idad) VALUES (1, 1), (1, 2), (2, 1), (4, 2), (4, 2), (5, 1);
            INSERT INTO groupes (idgroupe, nom) VALUES (1, 'Rock/Pop'), (2, 'Jazz'), (3, 'Classique');
            INSERT INTO oegroupes (idgroupe, idoeu) VALUES (1, 1), (1, 4), (2, 4), (2, 5), (3, 2);
            INSERT INTO tags (idtag, name, objecttype) VALUES (10, 'Radio', 'G'), (11, 'Oeuvres', 'W');
            INSERT INTO taglinks (idtag, idgroupe) VALUES (10, 1), (10, 2), (11, 3);
            DELETE FROM rubsdugroupe; DELETE FROM groupesrubriques; DELETE FROM rubriques; DELETE FROM codesproducteurs;
            INSERT INTO rubriques (code, nom, scode) VALUES (544, 'Radio', '0544'), (838, 'Télévision', '0838'),
              (100, 'Concerts', '0100');
            INSERT INTO groupesrubriques (idgrouperub, nom) VALUES (1, 'Médias');
            INSERT INTO rubsdugroupe (idgrouperub, coderub) VALUES (1, 544), (1, 838);
            INSERT INTO codesproducteurs (code, nom) VALUES ('P1', 'Prod Un'), ('P2', 'Prod Deux');
            INSERT INTO rights (idoeu, idtypeofright, amountpaid, qty, date_paid, currency, sacem_typerepart,
                                sacem_isremboursement, sacem_adapayer, sacem_rubrique4car, sacem_genre,
                                sacem_codecontrat, tisn)
            SELECT (ARRAY[1, 2, 3, 4, 5, -1])[(n / 22) % 6 + 1],
                   NULLIF(n % 22, 0),
                   CASE WHEN n % 17 = 0 THEN -n * 0.5 ELSE n * 1.25 END,
                   CASE WHEN n % 11 = 0 THEN NULL ELSE n % 7 END,
                   DATE '2020-01-01' + (n * 37 % 1095),
                   CASE WHEN n % 5 = 0 THEN 'USD' ELSE 'EUR' END,
                   (ARRAY[1, 2, 3, 8, NULL, 1, 1])[n % 7 + 1],
                   (ARRAY[true, false, NULL])[n % 3 + 1],
                   (ARRAY['000123456', '987654321', '000555555', NULL])[(n / 2) % 4 + 1],
                   (ARRAY['0544', '0838', '', 'AB', '0100', NULL])[(n / 5) % 6 + 1],
                   (ARRAY['553', '580', NULL])[(n / 4) % 3 + 1],
                   (ARRAY['P1', 'P2', NULL])[(n / 3) % 3 + 1],
                   (ARRAY[250, 56, NULL, 0])[(n / 7) % 4 + 1]
            FROM generate_series(1, 264) n;
        )");
        module = std::make_unique<test::ConnectedModule>(db);
        // core::DM is a plain global pointer to an object the module owns, so TearDown must clear
        // it before it releases the module.
        core::DM = module->dm.get();
        if (!core::DM->qSocietes->isActive())
            core::DM->qSocietes->open();
        core::DM->RefreshViewListeGroupesOeuvres();
        // The trailing slash matters: the file name test builds the expected path by appending the
        // name directly to this folder.
        core::ProgramFolder = m_program.path() + u'/';
        // The tests compare the whole list of messages shown, so one left over from an earlier
        // test would make them fail.
        ui::Dialogs::resetScript();
    }

    void TearDown() override
    {
        // Objects waiting for deletion are destroyed first, while the data module still exists,
        // since no event loop runs here to do it. Only then is the global pointer cleared and the
        // module released.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        core::DM = nullptr;
        module.reset();
        ui::Dialogs::resetScript();
        l10n::LanguageManager::instance().resetForTests();
    }

    // Reads the open query from its first row to its end, leaving the cursor past the last row.
    // Each figure is put in the form expected() gets from SQL: two decimals, or "-" for NULL.
    static std::vector<Row> rowsOf(db::PgQuery &q)
    {
        std::vector<Row> out;
        auto figure = [&q](const char *f) {
            const QVariant v = q.value(QLatin1String(f));
            return v.isNull() ? QStringLiteral("-") : QString::number(v.toDouble(), 'f', 2);
        };
        for (q.first(); !q.eof(); q.next()) {
            Row r;
            r.idoeu = q.value("idoeu").toInt();
            r.prod = q.value("prod").toString();
            r.pays = q.value("pays").toInt();
            int i = 0;
            // The order of these names fixes the meaning of the indexes used throughout: 0 to 3
            // are the kinds of rights, 4 is total, 5 is bigsum, and 6, filled below, is the
            // quantity.
            for (const char *f : {"dep", "drm", "phono", "dd", "total", "bigsum"})
                r.figures[i++] = figure(f);
            // The quantity is a whole number and is left without decimals, as qte::text gives it
            // in the plain statement.
            r.figures[6] = q.value("qte").isNull() ? QStringLiteral("-") : q.value("qte").toString();
            r.titre = q.value("titrelong").toString();
            r.cocv = q.value("cocv").toString();
            out.push_back(r);
        }
        return out;
    }

    // One line per row, so that a failed comparison shows both lists in full. Title and code are
    // left out here; the checks of the PDF and the workbook cover them.
    static QString text(const std::vector<Row> &rows)
    {
        QStringList out;
        for (const Row &r : rows) {
            QStringList f{QString::number(r.idoeu), r.prod, QString::number(r.pays)};
            for (const QString &x : r.figures)
                f << x;
            out << f.join(u'|');
        }
        return out.join(QStringLiteral("\n"));
    }

    /// What the lines say, worked out plainly: the lines of the works listed,
    /// in the dates, passing the condition, per work (and split values).
    std::vector<Row> expected(const QString &works, const QString &condition, bool byProd, bool byPays,
                              const QString &having, const QString &order, int limit, const QString &from,
                              const QString &to)
    {
        // The condition and dates act on the lines, the threshold on the grouped rows, and the
        // limit on the row number. The number is given after the threshold has removed rows, so a
        // limit of 7 means the first 7 rows above it. Without a split, prod and pays are constants
        // and the grouping falls back to one row per work. total adds types 1 to 20 only, while
        // bigsum and qte also take type 21 and lines without a type.
        const QString sql = QStringLiteral(
            "WITH l AS (SELECT * FROM rights WHERE idoeu IN (%1) AND idoeu <> -1 AND date_paid >= '%2' "
            "  AND date_paid <= '%3' AND (%4)),\n"
            "g AS (SELECT idoeu, %5 AS prod, %6 AS pays,\n"
            "  sum(amountpaid) FILTER (WHERE idtypeofright = 1) AS dep,\n"
            "  sum(amountpaid) FILTER (WHERE idtypeofright = 2) AS drm,\n"
            "  sum(amountpaid) FILTER (WHERE idtypeofright = 3) AS phono,\n"
            "  sum(amountpaid) FILTER (WHERE idtypeofright >= 4 AND idtypeofright <= 20) AS dd,\n"
            "  sum(amountpaid) AS bigsum, sum(qty) AS qte FROM l GROUP BY 1, 2, 3),\n"
            "t AS (SELECT g.*, coalesce(dep, 0) + coalesce(drm, 0) + coalesce(phono, 0) + coalesce(dd, 0) AS total,\n"
            "  o.titrelong, o.cocv, row_number() OVER (ORDER BY %7) AS rn FROM g JOIN oeu o USING (idoeu) WHERE %8)\n"
            "SELECT coalesce(string_agg(concat_ws('|', idoeu, coalesce(prod, ''), pays,\n"
            "  coalesce(round(dep::numeric, 2)::text, '-'), coalesce(round(drm::numeric, 2)::text, '-'),\n"
            "  coalesce(round(phono::numeric, 2)::text, '-'), coalesce(round(dd::numeric, 2)::text, '-'),\n"
            "  round(total::numeric, 2), round(bigsum::numeric, 2), coalesce(qte::text, '-'),\n"
            "  titrelong, coalesce(cocv, '')), E'\\n' ORDER BY rn), '') FROM t WHERE rn <= %9")
                                .arg(works, from, to, condition,
                                     byProd ? QStringLiteral("sacem_codecontrat") : QStringLiteral("''"),
                                     byPays ? QStringLiteral("coalesce(tisn, 0)") : QStringLiteral("0"), order,
                                     having, QString::number(limit < 0 ? 1000000 : limit));
        std::vector<Row> out;
        for (const QString &line : db.scalar(sql).split(u'\n', Qt::SkipEmptyParts)) {
            // Empty fields are kept when splitting, since prod is often empty and the positions
            // must hold: 0 to 2 are the key, 3 to 9 the figures, 10 the title, 11 the code. For
            // the same reason the statement replaces NULLs, which concat_ws would otherwise skip,
            // moving later fields to the left.
            const QStringList f = line.split(u'|');
            Row r;
            r.idoeu = f[0].toInt();
            r.prod = f[1];
            r.pays = f[2].toInt();
            for (int i = 0; i < 7; ++i)
                r.figures[i] = f[3 + i];
            r.titre = f[10];
            r.cocv = f[11];
            out.push_back(r);
        }
        return out;
    }

    // Writes the report to path and returns its text as pdftotext reads it, so the checks see what
    // is really in the file. Runs of blanks shrink to one, because the layout mode pads columns by
    // a varying amount; line breaks stay.
    static QString pdfText(const report::LaidOutReport &out, const QString &path)
    {
        report::savePdf(out, path);
        QProcess tool;
        tool.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
        // A failure comes back as text instead of stopping the test. The search for an expected
        // line then fails and prints the reason along with it.
        if (!tool.waitForFinished(60000) || tool.exitCode() != 0)
            return QStringLiteral("pdftotext failed: ") + QString::fromUtf8(tool.readAllStandardError());
        return QString::fromUtf8(tool.readAllStandardOutput()).replace(QRegularExpression(QStringLiteral("[ \\t]+")),
                                                                       QStringLiteral(" "));
    }

    // Uses the application's own number formatting, so the expected text follows the same rules
    // for grouping and decimals. The format is read as UTF-8 because some formats hold the euro
    // sign.
    static QString money(double v, const char *format) { return FormatFloat(QString::fromUtf8(format), v); }

    test::TestDatabase db;
    std::unique_ptr<test::ConnectedModule> module;
    QTemporaryDir m_registry;
    QTemporaryDir m_program;
};

// The five real works. The pseudo-work -1 has lines too, so a run that failed to leave it out
// would give other sums.
const QString Everything = QStringLiteral("1,2,3,4,5");
// What a window left at its defaults selects: the first three types, without refunds. IS NOT TRUE
// also keeps the lines whose refund flag is NULL; a plain comparison with false would lose them.
const QString ThreeTypes = QStringLiteral("idtypeofright IN (1, 2, 3) AND sacem_isremboursement IS NOT TRUE");
// The columns after bigsum settle ties, so that equal amounts still have one fixed order and the
// row-by-row comparison holds.
const QString ByAmount = QStringLiteral("bigsum DESC, prod, pays, idoeu");

// Each case pairs the clicks made in the window with the condition they should amount to. One pass
// then checks three outputs against the same expected rows: the open query, the text of the PDF,
// and the workbook. A new choice in the window needs only a new entry here.
TEST_F(HitParadeWorksTest, EveryChoiceRanksWhatThePlainSumsOfTheLinesGiveInQ1ThePdfAndTheWorkbook)
{
    // The default values describe an untouched window: no split, no threshold, largest amount
    // first, 200 rows, and the widest dates. A case states only what its clicks change.
    struct Case {
        const char *name;
        std::function<void(TFHitParade &)> choose;
        QString works;
        QString condition;
        bool byProd = false, byPays = false;
        QString having = QStringLiteral("true");
        QString order = ByAmount;
        int limit = 200;
        QString from = QStringLiteral("0100-01-01"), to = QStringLiteral("9999-12-31");
    };
    auto toutes = [](TFHitParade &w) { w.RBToutes->click(); };
    const Case cases[] = {
        // Company 1: works 1, 2 and 4; never the pseudo-work -1.
        {"company", [](TFHitParade &w) { w.LOsoc->setValue(1); }, "1,2,4", ThreeTypes},
        {"every work, every type, refunds too, no limit",
         [](TFHitParade &w) {
             w.RBToutes->click();
             // With the fourth type ticked and refunds included, the expected condition is simply
             // true. Lines of type 21 or of no type then count in bigsum and qte but not in total,
             // so this case tells the two sums apart.
             w.ckDD->setChecked(true);
             w.cbRemboursements->setCurrentIndex(0);
             w.ELimite->clear();
         },
         Everything, "true", false, false, "true", ByAmount, -1},
        {"group", [](TFHitParade &w) { w.RBGroupe->click(); w.lcbGroupesOeuvres->setValue(1); }, "1,4", ThreeTypes},
        // Work 4 is in both groups of the tag: its lines count once.
        {"tag", [](TFHitParade &w) { w.RBTags->click(); w.cbTags->setValue(10); }, "1,4,5", ThreeTypes},
        // Blanks dropped, six digits padded, the list ends at the empty entry.
        {"accounts",
         [](TFHitParade &w) {
             w.RBCompte->click();
             // The lines also hold the account 000555555, so reading past the empty entry would
             // bring in more lines and change the sums.
             w.ECompteSacem->setText(" 123456 , 987654321,,555555");
         },
         Everything, ThreeTypes + " AND sacem_adapayer IN ('000123456', '987654321')"},
        {"no account typed", [](TFHitParade &w) { w.RBCompte->click(); }, Everything, ThreeTypes},
        {"direct rights only",
         [](TFHitParade &w) {
             w.RBToutes->click();
             w.ckDEP->setChecked(false);
             w.ckDRM->setChecked(false);
             w.ckPhono->setChecked(false);
             // The direct rights are the range 4 to 20, so lines of type 21 must stay out although
             // they lie just above it.
             w.ckDD->setChecked(true);
         },
         Everything, "idtypeofright BETWEEN 4 AND 20 AND sacem_isremboursement IS NOT TRUE"},
        {"DEP and phono",
         [](TFHitParade &w) {
             w.RBToutes->click();
             w.ckDRM->setChecked(false);
         },
         Everything, "idtypeofright IN (1, 3) AND sacem_isremboursement IS NOT TRUE"},
        {"currency",
         [](TFHitParade &w) {
             w.RBToutes->click();
             w.EFiltreDevise->setText("USD");
         },
         Everything, ThreeTypes + " AND currency = 'USD'"},
        {"no corrections", [&](TFHitParade &w) { toutes(w); w.cbRectifs->setCurrentIndex(1); }, Everything,
         ThreeTypes + " AND sacem_typerepart = 1"},
        {"debit corrections", [&](TFHitParade &w) { toutes(w); w.cbRectifs->setCurrentIndex(2); }, Everything,
         ThreeTypes + " AND sacem_typerepart = 2"},
        {"credit corrections", [&](TFHitParade &w) { toutes(w); w.cbRectifs->setCurrentIndex(3); }, Everything,
         ThreeTypes + " AND sacem_typerepart = 3"},
        {"corrections and direct distributions", [&](TFHitParade &w) { toutes(w); w.cbRectifs->setCurrentIndex(4); },
         Everything, ThreeTypes + " AND sacem_typerepart IN (2, 3, 8)"},
        {"direct distributions", [&](TFHitParade &w) { toutes(w); w.cbRectifs->setCurrentIndex(5); }, Everything,
         ThreeTypes + " AND sacem_typerepart = 8"},
        {"refunds only", [&](TFHitParade &w) { toutes(w); w.cbRemboursements->setCurrentIndex(2); }, Everything,
         "idtypeofright IN (1, 2, 3) AND sacem_isremboursement"},
        {"one heading",
         [&](TFHitParade &w) {
             toutes(w);
             w.cbRubriques->setCurrentIndex(1);
             // The heading is chosen by its number, 544, while the lines carry the four-character
             // code '0544'. The case fails if the leading zero is not restored.
             w.ERub->setValue(544);
         },
         Everything, ThreeTypes + " AND sacem_rubrique4car = '0544'"},
        // The codes "" and "AB" match no heading and fail nothing.
        {"group of headings",
         [&](TFHitParade &w) {
             toutes(w);
             w.cbRubriques->setCurrentIndex(2);
             w.EGroupeRub->setValue(1);
         },
         Everything, ThreeTypes + " AND sacem_rubrique4car IN ('0544', '0838')"},
        {"genre", [&](TFHitParade &w) { toutes(w); w.EGenre->setCurrentIndex(3); }, Everything,
         ThreeTypes + " AND sacem_genre = '580'"},
        {"split by producer", [&](TFHitParade &w) { toutes(w); w.ckSepProd->setChecked(true); }, Everything,
         ThreeTypes, true, false},
        // No country and country 0 make one split row.
        {"split by country", [&](TFHitParade &w) { toutes(w); w.ckSepPays->setChecked(true); }, Everything,
         ThreeTypes, false, true},
        // The threshold and the limit act on the split rows.
        {"both splits, threshold and limit",
         [&](TFHitParade &w) {
             toutes(w);
             w.ckSepProd->setChecked(true);
             w.ckSepPays->setChecked(true);
             // The comparison is strict: a split row whose bigsum is exactly 150 is dropped. It
             // looks at the single split row, not at the sum of the work the row belongs to.
             w.ESeuil->setValue(150);
             w.ELimite->setText("7");
         },
         Everything, ThreeTypes, true, true, "bigsum > 150", ByAmount, 7},
        {"by title", [&](TFHitParade &w) { toutes(w); w.CBTri->setCurrentIndex(1); }, Everything, ThreeTypes, false,
         false, "true", "titrelong, prod, pays, idoeu"},
        {"by work code, limit 3",
         [&](TFHitParade &w) {
             toutes(w);
             w.CBTri->setCurrentIndex(2);
             w.ELimite->setText("3");
         },
         Everything, ThreeTypes, false, false, "true", "cocv, prod, pays, idoeu", 3},
        {"limit 0", [&](TFHitParade &w) { toutes(w); w.ELimite->setText("0"); }, Everything, ThreeTypes, false, false,
         "true", ByAmount, 0},
        {"dates",
         [&](TFHitParade &w) {
             toutes(w);
             w.frmUtilPeriodSelector1->EDateMin->setDate(QDate(2021, 1, 1));
             // Both bounds are included, so lines dated on the first or the last day of 2021
             // count.
             w.frmUtilPeriodSelector1->EDateMax->setDate(QDate(2021, 12, 31));
         },
         Everything, ThreeTypes, false, false, "true", ByAmount, 200, "2021-01-01", "2021-12-31"},
    };

    QTemporaryDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new window, so no choice is carried over from the one before. It
        // is created on the heap and given up at the end of the pass through close() and the
        // deferred deletion.
        auto *w = new TFHitParade;
        c.choose(*w);
        // Runs the query alone, so that its rows can be read before the report is built on them.
        // The export further down goes through BApercuClick as a user would.
        w->RunQuery();
        const std::vector<Row> got = rowsOf(*w->q1);
        const std::vector<Row> want =
            expected(c.works, c.condition, c.byProd, c.byPays, c.having, c.order, c.limit, c.from, c.to);
        EXPECT_EQ(text(got), text(want));
        // Two empty lists would compare as equal, so a condition that matched nothing would pass
        // without testing anything. Only the case with limit 0 may be empty.
        if (c.limit != 0)
            EXPECT_FALSE(want.empty()); // every case has something to rank

        // The report: the rank, title, code and sums of each work, the totals, the pages.
        const bool detail = c.byProd || c.byPays;
        // The report is built while q1 is still open from RunQuery, so it shows the very rows
        // compared above.
        const report::LaidOutReport out = report::layoutReport(*w->BuildReport());
        const QString pdf = pdfText(out, dir.filePath("hp.pdf"));
        // Sums over the listed rows only: what the threshold or the limit removed does not count
        // in the totals of the report either.
        double totals[7] = {};
        for (const Row &r : want)
            for (int i = 0; i < 7; ++i)
                totals[i] += num(r.figures[i]);
        // The totals line holds figures 0 to 4 and then the quantity. Index 5, bigsum, is not
        // printed in it.
        QString totalLine = QStringLiteral("Total");
        for (int i : {0, 1, 2, 3, 4})
            totalLine += u' ' + money(totals[i], "# ### ##0.00");
        totalLine += u' ' + money(totals[6], "# ### ### ##0");
        EXPECT_TRUE(pdf.contains(totalLine)) << totalLine.toStdString() << "\n" << pdf.toStdString();
        // The same number fills both places, so a report of three pages must contain "Page 3 sur
        // 3", which can stand only on its last page.
        EXPECT_TRUE(pdf.contains(QStringLiteral("Page %1 sur %1").arg(out.pageCount()))) << pdf.toStdString();
        int rank = 0;
        for (size_t i = 0; i < want.size(); ++i) {
            // A header is expected for each run of neighbouring rows of one work, not for each
            // work. When a split ranks rows of works 4, 4, 1, 4, the ranks are 1 for work 4, 2 for
            // work 1 and 3 for work 4 again.
            if (i > 0 && want[i].idoeu == want[i - 1].idoeu)
                continue;
            ++rank;
            double work[7] = {};
            // The sums of a header take in all listed rows of the work, including those in another
            // run. In the example above, ranks 1 and 3 therefore show the same amounts.
            for (const Row &r : want)
                if (r.idoeu == want[i].idoeu)
                    for (int k = 0; k < 7; ++k)
                        work[k] += num(r.figures[k]);
            QString line = QString::number(rank) + u' ' + want[i].titre + u' ' + want[i].cocv;
            for (int k : {0, 1, 2, 3, 4})
                line += u' ' + money(work[k], "# ### ##0.00 €");
            line += u' ' + money(work[6], "# ### ##0");
            EXPECT_TRUE(pdf.contains(line)) << line.toStdString() << "\n" << pdf.toStdString();
        }
        // Only a split list is checked for detail amounts; otherwise a work has one row and its
        // header already shows the figures.
        if (detail)
            for (const Row &r : want) // each split row's total prints
                EXPECT_TRUE(pdf.contains(money(num(r.figures[4]), "### ### ##0.00 €"))) << r.idoeu;

        // The workbook: the same rows, in the same order.
        w->RBExcel->setChecked(true);
        w->EXlsFileName->setText(dir.filePath("hp.xls"));
        w->BApercuClick();
        // After an export the query is closed again, unlike after a preview, which goes on reading
        // it.
        EXPECT_FALSE(w->q1->isActive());
        auto book = sheet::WorkbookReader::open(dir.filePath("hp.xls"));
        ASSERT_TRUE(book) << book.error.toStdString();
        // Rows are numbered from 0 and the first one holds the headers. With limit 0 the workbook
        // still exists and holds that one row.
        EXPECT_EQ((book.workbook->lastRow(0) + 1), int(want.size()) + 1);
        const int heading = w->cbRubriques->currentIndex();
        // The rubric column repeats the choice made in the window, not the heading of the lines:
        // the number and name of one heading, the name of the group, or a fixed text for all.
        const QString label = QString::fromUtf8(heading == 1 ? "544 Radio" : heading == 2 ? "Médias" : "Toutes rubs");
        double sheetTotal = 0, wantTotal = 0;
        for (size_t i = 0; i < want.size(); ++i) {
            const int row = int(i) + 1;
            EXPECT_EQ(book.workbook->cell(0, row, 0).text, want[i].titre);
            EXPECT_EQ(book.workbook->cell(0, row, 1).text, want[i].cocv);
            for (int k = 0; k < 7; ++k)
                EXPECT_NEAR(book.workbook->cell(0, row, 2 + k).number, num(want[i].figures[k]), 1e-6) << row << k;
            EXPECT_EQ(book.workbook->cell(0, row, 12).text, label);
            EXPECT_EQ(book.workbook->cell(0, row, 13).text, want[i].prod);
            EXPECT_EQ(book.workbook->cell(0, row, 15).number, want[i].pays);
            // Adds up the total column as a second check of the whole sheet against the expected
            // rows.
            sheetTotal += book.workbook->cell(0, row, 6).number;
            wantTotal += num(want[i].figures[4]);
        }
        EXPECT_NEAR(sheetTotal, wantTotal, 1e-6);
        // The next case writes to the same name. If its export failed, a file left here would be
        // read in its place.
        QFile::remove(dir.filePath("hp.xls"));
        ui::Dialogs::resetScript();
        // The window must be gone before the next case opens its own, and nothing returns to an
        // event loop in between, so the pending deletion is carried out by hand.
        w->close();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Looks at the columns the previous test leaves aside, such as period, names and holders. For each
// row it rebuilds the lines behind it from the title, producer and country the row itself shows,
// then asks the database for their sums.
TEST_F(HitParadeWorksTest, TheWorkbookHoldsTheHeadersAndEveryColumnOfARow)
{
    TFHitParade w;
    w.RBToutes->click();
    w.ckSepProd->setChecked(true);
    w.ckSepPays->setChecked(true);
    w.ckDD->setChecked(true);
    w.cbRemboursements->setCurrentIndex(0);
    w.cbRubriques->setCurrentIndex(2);
    w.EGroupeRub->setValue(1);
    w.frmUtilPeriodSelector1->EDateMin->setDate(QDate(2020, 3, 1));
    QTemporaryDir dir;
    // A typed name without extension is written as typed.
    const QString path = dir.filePath("classeur");
    w.RBExcel->setChecked(true);
    w.EXlsFileName->setText(path);
    w.BApercuClick();
    ASSERT_EQ(ui::Dialogs::shownTexts(), QStringList{QStringLiteral("Fichier ") + path + QStringLiteral(" créé")});
    auto book = sheet::WorkbookReader::open(path);
    ASSERT_TRUE(book) << book.error.toStdString();
    const QStringList headers{"Titre", "Cocv", "DEP", "DRM", "PHONO", "DroitsDirects", "Total", "TotalOeuvre", "Qte",
                              "Periode", "MontantOeuvre (phono)", "TauxGestion", "Rubrique", "CodeProd", "Producteur",
                              "CodePays", "Pays", "Auteurs"};
    for (int c = 0; c < headers.size(); ++c)
        EXPECT_EQ(book.workbook->cell(0, 0, c).text, headers[c]);
    EXPECT_EQ(book.workbook->sheetName(0), "Hit parade");
    // Every row against its own lines; the holders once each, by short name
    // (work 4 has Curie twice, work 3 none).
    const QHash<QString, QString> holders{{"Alpha", "Curie, Dupont"}, {"Beta", "Dupont"}, {"Gamma", ""},
                                          {"Delta", "Curie"}, {"Epsilon", "Dupont"}};
    const int last = book.workbook->lastRow(0);
    // Without enough rows the loop below would check little or nothing and still pass.
    ASSERT_GE(last, 10);
    int named = 0;
    for (int r = 1; r <= last; ++r) {
        SCOPED_TRACE(r);
        auto cell = [&](int c) { return book.workbook->cell(0, r, c); };
        const QString prod = cell(13).text;
        const int pays = int(cell(15).number);
        // The first call fills the title and the producer, the second the country number. NULL and
        // empty producers are matched together, as are no country and country 0, because the
        // workbook shows each pair alike. There is no condition on refunds, since the window
        // includes them here.
        const QString lines = QStringLiteral(
            "FROM rights r JOIN oeu o USING (idoeu) WHERE o.titrelong = '%1' AND coalesce(sacem_codecontrat, '') = '%2' "
            "AND coalesce(tisn, 0) = %3 AND sacem_rubrique4car IN ('0544', '0838') "
            "AND date_paid >= '2020-03-01'").arg(cell(0).text, prod).arg(pays);
        // Total is limited to types 1 to 20, while the next column takes the lines of any type. A
        // row with nothing but type 21 or untyped lines gives no sum at all, hence the coalesce to
        // 0.00.
        EXPECT_EQ(QString::number(cell(6).number, 'f', 2),
                  db.scalar("SELECT round(coalesce(sum(amountpaid), 0)::numeric, 2) " + lines
                            + " AND idtypeofright BETWEEN 1 AND 20"));
        EXPECT_EQ(QString::number(cell(7).number, 'f', 2),
                  db.scalar("SELECT round(coalesce(sum(amountpaid), 0)::numeric, 2) " + lines));
        EXPECT_EQ(cell(1).text, db.scalar("SELECT cocv FROM oeu WHERE titrelong = '" + cell(0).text + "'"));
        EXPECT_EQ(cell(9).text, "03-2020-12-9999");
        EXPECT_TRUE(cell(10).text.isEmpty() && cell(11).text.isEmpty());
        EXPECT_EQ(cell(12).text, QString::fromUtf8("Médias"));
        EXPECT_EQ(cell(14).text, prod == "P1" ? "Prod Un" : prod == "P2" ? "Prod Deux" : "");
        EXPECT_EQ(cell(16).text, pays == 0 ? QString() : db.scalar(QStringLiteral("SELECT nom FROM territoires WHERE tisn = %1").arg(pays)));
        // Counts the rows that really show a country name. If the reference table had none, the
        // comparison above would hold between two empty texts, and the check after the loop would
        // reveal it.
        named += pays != 0 && !cell(16).text.isEmpty();
        // A title not in the table gives "?", so an unexpected work fails here and is not mistaken
        // for one without holders.
        EXPECT_EQ(cell(17).text, holders.value(cell(0).text, "?"));
    }
    EXPECT_GT(named, 0);

    // LibreOffice reads the same total as the database holds for those lines.
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    ASSERT_FALSE(soffice.isEmpty()) << "LibreOffice is installed by scripts/install-deps.sh";
    // The workbook was written without an extension. The copy gets one, which also settles the
    // name of the result, lo.csv.
    ASSERT_TRUE(QFile::copy(path, dir.filePath("lo.xls")));
    QProcess convert;
    convert.setWorkingDirectory(dir.path());
    // A profile inside the temporary folder keeps the conversion apart from a LibreOffice already
    // running under the same user and from that user's settings.
    convert.start(soffice, {QStringLiteral("-env:UserInstallation=file://") + dir.filePath(QStringLiteral("profile")),
                            QStringLiteral("--headless"), QStringLiteral("--convert-to"),
                            QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,false"),
                            QStringLiteral("--outdir"), dir.path(), dir.filePath(QStringLiteral("lo.xls"))});
    ASSERT_TRUE(convert.waitForFinished(180000));
    QFile csv(dir.filePath(QStringLiteral("lo.csv")));
    // The exit code is not looked at: a failed conversion shows up as a missing file, and the
    // error output is printed with it.
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly)) << convert.readAllStandardError().toStdString();
    const QStringList lines = QString::fromUtf8(csv.readAll()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), (book.workbook->lastRow(0) + 1));
    double total = 0;
    for (int i = 1; i < lines.size(); ++i) {
        // Splitting at each comma ignores quotes, which is enough here: the titles, codes and
        // amounts in the first seven columns hold no comma. The holders, as in "Curie, Dupont",
        // come in the last column, after the one that is read.
        const QStringList cells = lines[i].split(u',');
        ASSERT_GE(cells.size(), 7) << lines[i].toStdString();
        total += cells[6].toDouble();
    }
    // The grand total can match only if no row was cut by the limit. Five works, three producer
    // values and three country values, with none and 0 taken as one, give at most 45 rows, well
    // below 200.
    EXPECT_NEAR(total,
                db.scalar("SELECT sum(amountpaid) FROM rights WHERE idoeu IN (1, 2, 3, 4, 5) "
                          "AND idtypeofright BETWEEN 1 AND 20 AND sacem_rubrique4car IN ('0544', '0838') "
                          "AND date_paid >= '2020-03-01'")
                    .toDouble(),
                1e-6);
}

// Checks the texts for the four ways to choose works and for the choices that change them.
// ShortName(true) adds the rights, the rubrics and the extension; ShortName(false) stops after the
// dates.
TEST_F(HitParadeWorksTest, HeadingsAndFileNamesAreExact)
{
    {
        TFHitParade w;
        w.RBCompte->click();
        // With no account typed, the place for it stays empty, which leaves two spaces in the
        // heading and empty brackets in the file name.
        EXPECT_EQ(w.ScopeHeading(), QString::fromUtf8("Compte  - Répart. 01-0100 à 12-9999 - hors remboursements"));
        EXPECT_EQ(w.RightsHeading(), "DEP+DRM+Phono Rubrique(s) : Toutes");
        // The file name joins the first two rights with "-" and the later ones with "+", whereas
        // the heading uses "+" throughout. Without DEP, further down, the same rule gives
        // "DRM-Phono".
        EXPECT_EQ(w.ShortName(true), "Cpt[] 01-0100-12-9999 - DEP-DRM+Phono.XLS");
    }
    {
        TFHitParade w;
        w.LOsoc->setValue(1);
        w.ckDD->setChecked(true);
        w.cbRemboursements->setCurrentIndex(0);
        w.cbRubriques->setCurrentIndex(1);
        w.ERub->setValue(544);
        w.EGenre->setCurrentIndex(3);
        w.frmUtilPeriodSelector1->EDateMin->setDate(QDate(2021, 4, 1));
        w.frmUtilPeriodSelector1->EDateMax->setDate(QDate(2021, 9, 30));
        EXPECT_EQ(w.ScopeHeading(),
                  QString::fromUtf8("Société L'Éditeur - Répart. 04-2021 à 09-2021 - y compris remboursements"));
        EXPECT_EQ(w.RightsHeading(), QString::fromUtf8("DEP+DRM+Phono+DroitsDirects Rubrique(s) :  n°544 - Genre : "
                                                       "580 - Vidéo commerciale (DVD, VHS, etc.)"));
        EXPECT_EQ(w.ShortName(false), QString::fromUtf8("Soc[L'Éditeur] 04-2021-09-2021"));
        // The chosen genre appears in the heading but not in the file name, so two exports that
        // differ only by genre get the same name.
        EXPECT_EQ(w.ShortName(true), QString::fromUtf8("Soc[L'Éditeur] 04-2021-09-2021 - DEP-DRM+Phono+DroitsDirects rub 544.XLS"));
    }
    {
        TFHitParade w;
        w.RBTags->click();
        w.cbTags->setValue(10);
        w.cbRemboursements->setCurrentIndex(2);
        w.cbRubriques->setCurrentIndex(2);
        w.EGroupeRub->setValue(1);
        w.ckDEP->setChecked(false);
        EXPECT_EQ(w.ScopeHeading(), QString::fromUtf8("Tags/Groupe : Radio - Répart. 01-0100 à 12-9999 - uniquement remboursements"));
        EXPECT_EQ(w.RightsHeading(), QString::fromUtf8("DRM+Phono Rubrique(s) :  Médias"));
        EXPECT_EQ(w.ShortName(true), QString::fromUtf8("Tags[Radio] 01-0100-12-9999 - DRM-Phono Médias.XLS"));
    }
    // A "/" in a group's name neither fails the write nor makes a folder: the
    // workbook lands in the program folder.
    TFHitParade w;
    w.RBGroupe->click();
    w.lcbGroupesOeuvres->setValue(1);
    EXPECT_EQ(w.ScopeHeading(), QString::fromUtf8("Groupe Rock/Pop - Répart. 01-0100 à 12-9999 - hors remboursements"));
    w.RBExcel->setChecked(true);
    // No file name was typed, so the export makes up its own from the choices and puts it in the
    // program folder.
    w.BApercuClick();
    const QString path = core::ProgramFolder + "Grp[Rock_Pop] 01-0100-12-9999 - DEP-DRM+Phono.XLS";
    EXPECT_EQ(ui::Dialogs::shownTexts(), QStringList{QStringLiteral("Fichier ") + path + QStringLiteral(" créé")});
    EXPECT_TRUE(QFile::exists(path));
    // Folders are listed as well as files. A slash taken as a path separator would show up here as
    // a folder named "Grp[Rock".
    EXPECT_EQ(QDir(m_program.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
              QStringList{QFileInfo(path).fileName()});
}

// Takes the default path of the button, which opens a preview, and checks what it leaves behind:
// an open query, its statement on the clipboard, the shading of the lines and the properties of
// the saved PDF.
TEST_F(HitParadeWorksTest, TheReportNamesItselfShadesEveryOtherLineAndLeavesTheStatementOnTheClipboard)
{
    TFHitParade w;
    w.RBToutes->click();
    w.ckSepProd->setChecked(true);
    w.ELimite->setText("6");
    w.BApercuClick();
    ASSERT_TRUE(ui::Dialogs::shown().isEmpty()) << ui::Dialogs::shownTexts().join('\n').toStdString();
    report::ReportPreview *preview = w.lastPreview();
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(w.q1->isActive()); // the preview reads it
    const QString sql = QGuiApplication::clipboard()->text();
    // The statement is copied with its values filled in, so it can be run elsewhere as it stands.
    EXPECT_EQ(sql, w.q1->expandedSql());
    EXPECT_TRUE(sql.contains("LIMIT 6")) << sql.toStdString();
    EXPECT_TRUE(sql.contains("FROM rights r")) << sql.toStdString();

    // Headers and details alternate white and grey as one list, white first.
    const report::LaidOutReport &out = preview->report();
    // Collects one mark per header or detail band over all pages, such as Hw, Dg, Dw, Hg for a
    // work with two rows followed by the next work. The list is not restarted on a new page, so
    // the shading has to carry on across the break.
    QStringList kinds;
    for (const report::LaidOutPage &page : out.pages)
        for (const report::PlacedBand &band : page.bands) {
            if (band.name != "GroupHeader1" && band.name != "MasterData1")
                continue;
            bool grey = false;
            // Bands of one name occur many times on a page, so the name alone does not tell which
            // band an item belongs to. The grey item must also start at the top of this very band.
            for (const report::PlacedItem &item : page.items)
                if (item.band == band.name && item.fill == QColor(0xF0, 0xF0, 0xF0)
                    && std::abs(item.rect.top() - band.top) < 1e-6)
                    grey = true;
            kinds << QString(band.name == "GroupHeader1" ? "H" : "D") + (grey ? "g" : "w");
        }
    ASSERT_GE(kinds.size(), 4);
    // Even positions must be white and odd ones grey, whether the band is a header or a detail.
    for (int i = 0; i < kinds.size(); ++i)
        EXPECT_EQ(kinds[i].at(1), i % 2 == 0 ? u'w' : u'g') << kinds.join(' ').toStdString();
    EXPECT_EQ(kinds.first().at(0), u'H');

    QTemporaryDir dir;
    const QString file = dir.filePath("hp.pdf");
    report::savePdf(out, file);
    QProcess info;
    info.start("pdfinfo", {file});
    ASSERT_TRUE(info.waitForFinished(30000));
    const QString text = QString::fromUtf8(info.readAllStandardOutput());
    EXPECT_TRUE(text.contains(QRegularExpression("Subject:\\s+Hit Parade"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QRegularExpression("Author:\\s+Le Kest"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QRegularExpression("PDF version:\\s+1.7"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QRegularExpression("Page size:.*\\(A4\\)"))) << text.toStdString();
    // This saves the report again over the same file before reading its text; the properties have
    // already been read by then.
    const QString pdf = pdfText(out, file);
    // Only the start of the printing line is checked, since the date after it changes from run to
    // run.
    for (const char *t : {"HIT PARADE", "Toutes les oeuvres - Répart. 01-0100 à 12-9999 - hors remboursements",
                          "DEP+DRM+Phono Rubrique(s) : Toutes", "Rang Oeuvre DEP DRM Phono DroitsDirects Total Quantités",
                          "Imprimé le "})
        EXPECT_TRUE(pdf.contains(QString::fromUtf8(t))) << t << "\n" << pdf.toStdString();
    // The preview is closed while the window and the query it reads still exist; both are
    // destroyed when the test returns.
    preview->close();
}

TEST_F(HitParadeWorksTest, MissingChoicesStopTheRunInTheCurrentLanguage)
{
    // Runs one attempt in a new window and returns its messages joined by "|", so a second message
    // would spoil the comparison. It also checks that the run stopped before opening the query or
    // a preview.
    auto run = [](const std::function<void(TFHitParade &)> &choose) {
        ui::Dialogs::resetScript();
        TFHitParade w;
        choose(w);
        w.BApercuClick();
        EXPECT_EQ(w.lastPreview(), nullptr);
        EXPECT_FALSE(w.q1->isActive());
        return ui::Dialogs::shownTexts().join('|');
    };
    // Selects the single-heading filter but leaves the heading itself unset.
    auto noHeading = [](TFHitParade &w) { w.cbRubriques->setCurrentIndex(1); };
    auto noTag = [](TFHitParade &w) { w.RBTags->click(); };
    auto noType = [](TFHitParade &w) {
        for (QCheckBox *box : {w.ckDEP, w.ckDRM, w.ckPhono, w.ckDD})
            box->setChecked(false);
    };
    EXPECT_EQ(run(noHeading), "Vous devez choisir une rubrique");
    EXPECT_EQ(run(noTag), "Vous devez choisir un tag");
    EXPECT_EQ(run(noType), "Vous devez cocher au moins un type de droits");

    auto source = std::make_shared<l10n::MemoryTranslationSource>();
    source->setLanguage("en", {{"@HitParade.Err_YouMustChooseASACEMCategory", "You must choose a heading"},
                               {"@HitParade.Err_YouMustChooseATag", "You must choose a tag"},
                               {"@HitParade.Err_YouMustChooseATypeOfRight", "You must tick at least one type of right"}});
    auto &languages = l10n::LanguageManager::instance();
    languages.setSource(source);
    // The window is created inside run, after this change, so the same three choices can be tried
    // again unaltered. TearDown resets the language for the tests that follow.
    ASSERT_TRUE(languages.setLanguage("en"));
    EXPECT_EQ(run(noHeading), "You must choose a heading");
    EXPECT_EQ(run(noTag), "You must choose a tag");
    EXPECT_EQ(run(noType), "You must tick at least one type of right");
}

// Each account comes out with nine characters: shorter entries get zeros in front and longer ones
// lose their end, so "1" gives "000000001" and "1234567890" gives "123456789". An empty entry ends
// the list, so "1,,2" gives one account and ",5" gives none.
TEST(HitParadeAccounts, TrimmedPaddedOrCutAndEndingAtTheFirstEmptyEntry)
{
    const struct {
        const char *typed;
        QStringList accounts;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"123456", {"000123456"}},
        {" 123456 , 987654321", {"000123456", "987654321"}},
        {"1,,2", {"000000001"}},
        {",5", {}},
        {"1234567890", {"123456789"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tools::HitParadeAccounts(QString::fromLatin1(c.typed)), c.accounts) << c.typed;
}

} // namespace
