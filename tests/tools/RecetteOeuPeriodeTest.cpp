// Receipts per work and period against a seeded database: which works each
// choice prints, the sums per distribution and type of right, and the report
// read back from its PDF as a user's PDF reader gives it.
#include "tools/RecetteOeuPeriode.h"

#include "../core/CoreFixture.h"

#include "core/Utils.h"
#include "platform/db/PgQuery.h"
#include "platform/report/ReportEngine.h"
#include "platform/report/ReportPreview.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LookupComboBox.h"

#include <QApplication>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace kest;
using kest::tools::TFRecetteOeuPeriode;

namespace {

// Each test gets its own seeded database and a data module connected to it, published through the
// global core::DM because the windows are built without being given a module. The helpers flatten
// q3 into strings, so that a whole result set is compared in one expectation and a failure shows
// the difference at once.
class RecetteOeuPeriodeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Two works share the title "Alpha", neither with a society code; work 4
        // has lines but no copyright line; work 5 is no longer active; work 6
        // belongs to the other company. Group 1 holds works 1 and 5.
        db.exec(R"(
            INSERT INTO societes (idsociete, nom) VALUES (1, 'L''Éditeur'), (2, 'Autre');
            INSERT INTO oeu (idoeu, titrelong, cocv, idsociete, workstatus) VALUES
              (1, 'Alpha', NULL, 1, NULL), (2, 'Alpha', NULL, 1, NULL), (3, 'Beta', '333', 1, NULL),
              (4, 'Gamma', '444', 1, NULL), (5, 'Delta', '555', 1, 1), (6, 'Epsilon', '666', 2, NULL);
            INSERT INTO ad (idad, nom) VALUES (1, 'Jean Dupont'), (2, ' Marie Curie'), (3, 'Paul');
            INSERT INTO copyrightad (idoeu, idad) VALUES (1, 1), (1, 2), (2, 3), (3, 1), (3, 1), (5, 3), (6, 1);
            INSERT INTO groupes (idgroupe, nom) VALUES (1, 'Le groupe d''été'), (2, 'Vide');
            INSERT INTO oegroupes (idgroupe, idoeu) VALUES (1, 1), (1, 5);
            INSERT INTO rights (idoeu, idtypeofright, amountpaid, qty, sacem_numrepart) VALUES
              (1, 1, 10, 3, 630), (1, 2, 5, NULL, 630), (1, 1, 2.5, 1, 630),
              (1, 3, 2.5, 7, 631), (1, 8, 4, NULL, 631),
              (1, 1, 1, NULL, 480),
              (2, 1, 20, 2, 630),
              (3, 12, 7, NULL, 120),
              (4, 1, 99, NULL, 630),
              (5, 2, 11, 1, 630),
              (6, 1, 13, NULL, 630);
        )");
        // The rows are inserted before the module is built, so any list opened from here on
        // already sees them.
        module = std::make_unique<test::ConnectedModule>(db);
        core::DM = module->dm.get();
        if (!core::DM->qSocietes->isActive())
            core::DM->qSocietes->open();
        ui::Dialogs::resetScript();
    }

    void TearDown() override
    {
        // Widgets handed to deleteLater() would otherwise wait for an event loop that does not run
        // here. They are destroyed while the module still exists; the global pointer is then
        // cleared before the module goes, so that it does not dangle.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        core::DM = nullptr;
        module.reset();
        ui::Dialogs::resetScript();
    }

    /// "work:distribution=dep/drm/phono/dd/qty" for each row of q3, NULL as "-".
    static QString rows(db::PgQuery &q)
    {
        QStringList out;
        auto v = [&q](const char *f) {
            const QVariant x = q.value(QLatin1String(f));
            return x.isNull() ? QStringLiteral("-") : QString::number(x.toDouble());
        };
        for (q.first(); !q.eof(); q.next())
            out << q.value("idoeu").toString() + ":" + q.value("sacem_numrepart").toString() + "=" + v("dep") + "/"
                       + v("drm") + "/" + v("phono") + "/" + v("dd") + "/" + v("qte");
        return out.join(' ');
    }

    /// The same sums worked out directly from the lines, per work of the list.
    QString independentTotals(const QString &works)
    {
        return db.scalar(QStringLiteral(
                                 "SELECT coalesce(string_agg(idoeu || '=' || round(s::numeric, 2), ' ' ORDER BY idoeu), '') FROM ("
                                 "  SELECT idoeu, sum(amountpaid) AS s FROM rights WHERE idoeu IN (%1)"
                                 "  AND idoeu IN (SELECT idoeu FROM copyrightad) GROUP BY idoeu) t")
                                 .arg(works));
    }

    // Adds the four amount columns of q3 over the distributions of a work, with NULL counting as 0
    // and the quantity left out. Work 1 gives 1 for 480, 17.5 for 630 and 6.5 for 631, hence
    // "1=25.00". The map keeps the works in numeric order and two decimals are printed, which
    // matches the text built by independentTotals.
    static QString reportTotals(db::PgQuery &q)
    {
        QMap<int, double> sums;
        for (q.first(); !q.eof(); q.next())
            for (const char *f : {"dep", "drm", "phono", "dd"})
                sums[q.value("idoeu").toInt()] += q.value(QLatin1String(f)).toDouble();
        QStringList out;
        for (auto it = sums.cbegin(); it != sums.cend(); ++it)
            out << QString::number(it.key()) + "=" + QString::number(it.value(), 'f', 2);
        return out.join(' ');
    }

    // Members are destroyed in reverse order, so the database outlives the module connected to it.
    test::TestDatabase db;
    std::unique_ptr<test::ConnectedModule> module;
};

// One window goes through all the choices in turn, so each case also checks that nothing of the
// preceding choice is left in the query. In distribution 630, work 1 has 10 and 2.5 for type 1,
// giving 12.5, then 5 for type 2, and the quantities 3 and 1 with a NULL ignored, giving 4.
TEST_F(RecetteOeuPeriodeTest, EachChoicePrintsItsWorksWithTheirSumsPerDistribution)
{
    TFRecetteOeuPeriode w;
    w.show();
    EXPECT_EQ(w.windowTitle(), QString::fromUtf8("Recettes par oeuvre et par période"));
    // "Groupe" is chosen at the opening, with the first group.
    EXPECT_TRUE(w.RBgroupe->isChecked());
    EXPECT_EQ(w.loGRP->value().toInt(), 1);
    EXPECT_TRUE(w.loGRP->isEnabled());
    EXPECT_FALSE(w.loSOC->isEnabled());

    struct Case {
        const char *name;
        int choice; // 0 all, 1 company, 2 group
        int key;
        const char *rows;
        const char *works; // for the independent sums
        const char *cursoc;
    };
    const Case cases[] = {
        // Active works with lines and copyright lines: not work 4 (no copyright
        // line) nor work 5 (no longer active). Rows come by title, then work.
        {"all", 0, 0,
         "1:480=1/-/-/-/- 1:630=12.5/5/-/-/4 1:631=-/-/2.5/4/7 2:630=20/-/-/-/2 3:120=-/-/-/7/- 6:630=13/-/-/-/-",
         "1,2,3,6", ""},
        {"company 1", 1, 1,
         "1:480=1/-/-/-/- 1:630=12.5/5/-/-/4 1:631=-/-/2.5/4/7 2:630=20/-/-/-/2 3:120=-/-/-/7/-", "1,2,3",
         "L'Éditeur"},
        // A group takes its works whatever their status.
        {"group 1", 2, 1, "1:480=1/-/-/-/- 1:630=12.5/5/-/-/4 1:631=-/-/2.5/4/7 5:630=-/11/-/-/1", "1,5",
         "Le groupe d'été"},
        {"empty group", 2, 2, "", "0", "Vide"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QRadioButton *button = c.choice == 0 ? w.RBtoutes : c.choice == 1 ? w.RBsociete : w.RBgroupe;
        // click() acts as the user would, so the enabling of the two lists is tested before a
        // value is set in them.
        button->click();
        EXPECT_EQ(w.loSOC->isEnabled(), c.choice == 1);
        EXPECT_EQ(w.loGRP->isEnabled(), c.choice == 2);
        if (c.choice == 1)
            w.loSOC->setValue(c.key);
        if (c.choice == 2)
            w.loGRP->setValue(c.key);
        // RunQuery both refills q3 and returns the name of the chosen company or group, empty for
        // all works, so it has to come before the two checks that read q3.
        EXPECT_EQ(w.RunQuery(), QString::fromUtf8(c.cursoc));
        EXPECT_EQ(rows(*w.q3), QString::fromUtf8(c.rows));
        EXPECT_EQ(reportTotals(*w.q3), independentTotals(QString::fromLatin1(c.works)));
    }
}

TEST_F(RecetteOeuPeriodeTest, HoldersAreNamedByTheirFirstWordOncePerCopyrightLine)
{
    TFRecetteOeuPeriode w;
    w.RBtoutes->click();
    w.RunQuery();
    // The query gives a row per distribution, so a work's entry is overwritten by its later rows
    // and one value per work is left to check.
    QMap<int, QString> names;
    for (w.q3->first(); !w.q3->eof(); w.q3->next())
        names[w.q3->value("idoeu").toInt()] = w.q3->value("nomad").toString();
    // A name with a leading blank is kept whole; a holder on two lines is named twice.
    const QStringList work1 = names[1].split(',');
    // Compared as a set, since the order in which the holders of a work are joined is not part of
    // what is tested.
    EXPECT_EQ(QSet<QString>(work1.cbegin(), work1.cend()), QSet<QString>({"Jean", " Marie Curie"}));
    EXPECT_EQ(names[3], "Jean,Jean");
    EXPECT_EQ(names[2], "Paul");
}

// With the company choice active but its list cleared, the preview is refused with a single
// message and no report window is created.
TEST_F(RecetteOeuPeriodeTest, ACompanyMustBeChosen)
{
    TFRecetteOeuPeriode w;
    w.RBsociete->click();
    w.loSOC->clearValue();
    w.BApercuClick();
    ASSERT_EQ(ui::Dialogs::shown().size(), 1);
    EXPECT_EQ(ui::Dialogs::shownTexts().first(), QString::fromUtf8("Vous devez choisir une société."));
    EXPECT_EQ(w.lastPreview(), nullptr);
}

TEST_F(RecetteOeuPeriodeTest, TheReportHasATitlePageTheNoteAndOnePageGroupPerWork)
{
    TFRecetteOeuPeriode w;
    w.RBsociete->click();
    w.loSOC->setValue(1);
    w.BApercuClick();
    EXPECT_TRUE(ui::Dialogs::shown().isEmpty()) << ui::Dialogs::shownTexts().join('\n').toStdString();
    report::ReportPreview *preview = w.lastPreview();
    ASSERT_NE(preview, nullptr);
    const report::LaidOutReport &out = preview->report();
    // Title, note, then works 1, 2 and 3 (the two "Alpha" apart), one page each.
    ASSERT_EQ(out.pageCount(), 5);

    QTemporaryDir dir;
    const QString pdf = dir.filePath("recettes.pdf");
    report::savePdf(out, pdf);
    QStringList pages;
    // Each page is extracted on its own, so that a text is looked for on the page it belongs to.
    // pdftotext counts from 1 and the list from 0: page 3 is pages[2]. The layout option keeps the
    // cells of a table row on one line, which the row checks below need.
    for (int p = 1; p <= out.pageCount(); ++p) {
        QProcess tool;
        tool.start("pdftotext", {"-layout", "-f", QString::number(p), "-l", QString::number(p), pdf, "-"});
        ASSERT_TRUE(tool.waitForFinished(30000));
        ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
        pages << QString::fromUtf8(tool.readAllStandardOutput());
    }
    // Column gaps shrink to one blank but line breaks stay, so an expected row has to be found
    // within a single printed line.
    auto squeeze = [](QString t) { return t.replace(QRegularExpression("[ \\t]+"), " "); };
    auto expectIn = [&](int page, std::initializer_list<const char *> texts) {
        const QString text = squeeze(pages[page]);
        for (const char *t : texts)
            EXPECT_TRUE(text.contains(QString::fromUtf8(t))) << "page " << page + 1 << ": " << t << "\n"
                                                             << text.toStdString();
    };
    expectIn(0, {"RECETTES PAR OEUVRE ET PAR PERIODE", "L'Éditeur", "Page 1 sur 5"});
    expectIn(1, {"NOTA", "Les quantités indiquées résultent du cumul", "Page 2 sur 5"});
    // Work 1: three distributions, the column headings, row and group totals.
    expectIn(2, {"Alpha", "(Jean", "Période", "DEP", "DRM", "Phono", "Quantité", "Droits directs", "Total",
                 "Pre 1983 (480) 1,00 € 0,00 € 0,00 € 0 0,00 € 1,00 €",
                 "Q2/2015 (630) 12,50 € 5,00 € 0,00 € 4 0,00 € 17,50 €",
                 "Q3/2015 (631) 0,00 € 0,00 € 2,50 € 7 4,00 € 6,50 €",
                 "Total 13,50 € 5,00 € 2,50 € 11 4,00 € 25,00 €", "Page 3 sur 5"});
    expectIn(3, {"Alpha", "(Paul)", "Q2/2015 (630) 20,00 €", "Total 20,00 € 0,00 € 0,00 € 2 0,00 € 20,00 €"});
    expectIn(4, {"Beta", "(Jean,Jean)", "333", "Ant. (120) 0,00 € 0,00 € 0,00 € 0 7,00 € 7,00 €"});
    EXPECT_TRUE(squeeze(pages[4]).contains("Imprimé le ")) << pages[4].toStdString();

    // The money the report prints is what the database holds for those works.
    double printed = 0;
    // A total row has three amounts, the quantity without a euro sign, then the direct rights and
    // the row's total, which is capture 5. Blanks are allowed inside an amount for grouped
    // thousands.
    static const QRegularExpression totalLine("Total ([0-9 ,]+) € ([0-9 ,]+) € ([0-9 ,]+) € \\d+ ([0-9 ,]+) € ([0-9 ,]+) €");
    for (int p = 2; p < 5; ++p) {
        const auto m = totalLine.match(squeeze(pages[p]));
        ASSERT_TRUE(m.hasMatch()) << pages[p].toStdString();
        printed += m.captured(5).remove(' ').replace(',', '.').toDouble();
    }
    EXPECT_NEAR(printed, db.scalar("SELECT sum(amountpaid) FROM rights WHERE idoeu IN (1, 2, 3)").toDouble(), 1e-9);
    preview->close();
}

TEST_F(RecetteOeuPeriodeTest, ALongWorkRepeatsOnlyItsColumnHeadingsOnTheFollowingPages)
{
    // The numbers 501 to 600 come on top of distribution 120 of the seed, which makes the section
    // of work 3 too long for one page.
    db.exec("INSERT INTO rights (idoeu, idtypeofright, amountpaid, sacem_numrepart) "
            "SELECT 3, 1, 1, n FROM generate_series(501, 600) n");
    TFRecetteOeuPeriode w;
    w.RBgroupe->click();
    // A group is selected before going back to all works: if it still filtered, work 3, which is
    // not in group 1, would be missing and no long section would be left to test.
    w.loGRP->setValue(1);
    w.RBtoutes->click();
    w.RunQuery();
    std::unique_ptr<report::Report> rep = w.BuildReport({});
    const report::LaidOutReport out = report::layoutReport(*rep);
    int headingsOnly = 0;
    // The title and the note come first and have no table. On a later page, column headings
    // without GroupHeader1 mean that the work began on an earlier page.
    for (int p = 2; p < out.pageCount(); ++p) {
        bool header = false, headings = false;
        for (const report::PlacedBand &b : out.pages[size_t(p)].bands) {
            header |= b.name == "GroupHeader1";
            headings |= b.name == "ColumnHeadings";
        }
        EXPECT_TRUE(headings) << "page " << p + 1;
        headingsOnly += headings && !header;
    }
    // Work 3's 101 distributions run onto at least one more page.
    EXPECT_GE(headingsOnly, 1);
    EXPECT_TRUE(out.pageText(out.pageCount() - 1).contains(QStringLiteral("Page %1 sur %1").arg(out.pageCount())));
}

} // namespace
