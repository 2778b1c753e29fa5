// The groups hit parade against a seeded database: which rights lines count for
// which group, per ticked type of right, per tag, and the report it previews.
#include "groups/HitParadeGroupes.h"

#include "../core/CoreFixture.h"

#include "core/Utils.h"
#include "core/frameUtilPeriodSelector.h"
#include "l10n/LanguageManager.h"
#include "platform/db/PgQuery.h"
#include "platform/report/ReportEngine.h"
#include "platform/report/ReportPreview.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LookupComboBox.h"

#include <QApplication>
#include <QPainter>
#include <QCheckBox>
#include <QPushButton>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kest;
using kest::groups::TFHitParadeGroupes;

namespace {

// Seeds the database, connects a data module to it and publishes that module through core::DM, so
// each test can build the window directly. The seeded amounts differ enough that a wrong total
// points to the rights line that was dropped, doubled or wrongly let in.
class HitParadeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The folder is switched before the module and the window exist, so stored settings stay
        // inside this test's temporary folder.
        registry::setStorageFolder(m_registry.path());
        // The language manager is one shared instance, so a language left by another test would
        // change the titles and report texts expected here.
        l10n::LanguageManager::instance().resetForTests();
        // Works 1-6; "Alpha" is a songbook of works 1, 2, 3; two groups are named
        // "Beta"; work 1 is also in "Gamma"; work 6 is Delta's.
        db.exec(R"(
            INSERT INTO oeu (idoeu, titrelong) SELECT i, 'Oeuvre ' || i FROM generate_series(1, 6) i;
            INSERT INTO groupes (idgroupe, nom) VALUES (1, 'Alpha'), (2, 'Beta'), (3, 'Beta'), (4, 'Gamma'), (5, 'Delta');
            INSERT INTO oegroupes (idgroupe, idoeu) VALUES (1, 1), (1, 2), (1, 3), (2, 4), (3, 5), (4, 1), (5, 6);
            INSERT INTO periodes (idperiode, title, datemin, datemax) VALUES (1, '2025', '2025-01-01', '2025-12-31');
            -- A currency with pairs to two currencies must not count its lines twice.
            INSERT INTO parites (code, codedest, taux) VALUES ('USD', 'EUR', 0.9), ('USD', 'GBP', 0.8);
            INSERT INTO rights (idoeu, idgroupe, idtypeofright, amountpaid, date_paid, currency) VALUES
              (1, 1, 1, 1000, '2025-03-01', 'EUR'),    -- songbook line: once per work of Alpha
              (1, NULL, 2, 10, '2025-03-01', 'EUR'),
              (4, NULL, 5, 40, '2025-05-01', 'EUR'),
              (5, NULL, 8, 7, '2025-12-31', 'EUR'),
              (5, NULL, 1, 3, '2025-01-01', 'USD'),
              (4, NULL, 1, 500, '2024-12-31', 'EUR'),  -- outside the period
              (6, NULL, 1, 900, '2025-06-01', 'EUR');
            INSERT INTO tags (idtag, name, objecttype) VALUES (1, 'Favoris', 'G'), (2, 'Oeuvres', 'W');
            INSERT INTO taglinks (idtag, idgroupe) VALUES (1, 2);
        )");
        // The module connects after the seed rows are written. core::DM is a plain pointer into
        // the module and owns nothing, so it is valid only while the module lives.
        module = std::make_unique<test::ConnectedModule>(db);
        core::DM = module->dm.get();
        ui::Dialogs::resetScript();
    }

    void TearDown() override
    {
        // Windows waiting for a deferred delete are destroyed here, while the module and core::DM
        // still exist for their destructors. After that the global is cleared before the module it
        // points into is freed.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        core::DM = nullptr;
        module.reset();
        ui::Dialogs::resetScript();
    }

    // Flattens the result into "name=amount" pairs in query order, so one string comparison checks
    // names, sums and sorting together. It rewinds with first(), so the cursor may stand anywhere
    // on entry; it is left at the end.
    static QString ranking(db::PgQuery &q)
    {
        QStringList out;
        for (q.first(); !q.eof(); q.next())
            out << q.value("nom").toString() + "=" + QString::number(q.value("montant").toDouble());
        return out.join(' ');
    }

    QTemporaryDir m_registry;
    test::TestDatabase db;
    std::unique_ptr<test::ConnectedModule> module;
};

} // namespace

TEST_F(HitParadeTest, RanksGroupsByTheTickedTypesOfRight)
{
    // One combination of ticked boxes with the ranking and subtitle it must give. {0} is a marker
    // for the "all" button, since the box numbers start at 1.
    struct Case {
        const char *name;
        std::vector<int> boxes; // 1-based; {} = none, {0} = all
        const char *ranking;
        const char *subtitle;
    };
    // With every box, Alpha is 3 x 1000 + 10 = 3010 and Gamma, which holds work 1 once, is 1000 +
    // 10 = 1010. Both groups named Beta share one row: 40 + 7 + 3 = 50, with the lines dated on
    // the first and last day of the period included and the 500 of the day before left out. Groups
    // with equal amounts come in name order, as the zero rows show.
    const Case cases[] = {
        {"every box", {0}, "Alpha=3010 Gamma=1010 Delta=900 Beta=50",
         "DEP,DRM,Phono,DIV,ETR,PAP,ALB,LIC,ETDEP,ETDRM,ETPHO,ETDIV,ETPAP,ETALB,ETLIC,A1,A2,A3,A4,A5"},
        {"no box", {}, "Alpha=0 Beta=0 Delta=0 Gamma=0", ""},
        {"box 5 alone", {5}, "Beta=40 Alpha=0 Delta=0 Gamma=0", "ETR"},
        {"box 8 alone", {8}, "Beta=7 Alpha=0 Delta=0 Gamma=0", "LIC"},
        // The songbook line counts once for each of Alpha's three works; the
        // USD line counts once although USD has two pairs.
        {"box 1 alone", {1}, "Alpha=3000 Gamma=1000 Delta=900 Beta=3", "DEP"},
        {"boxes 2 and 8", {2, 8}, "Alpha=10 Gamma=10 Beta=7 Delta=0", "DRM,LIC"},
    };
    TFHitParadeGroupes w;
    w.frmPeriode->EPeriode->setValue(1);
    // The change handler is called by hand after the value is set; the expected totals depend on
    // the 2025 dates being in force before RunQuery.
    w.frmPeriode->EPeriodePropertiesChange();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // One window serves all cases, so the ticks of the previous case must go first. Otherwise
        // "box 8 alone" would still count box 5 and give Beta 47.
        w.BNoneClick();
        // An empty list takes the else branch and ticks nothing, which is the "no box" case.
        if (c.boxes == std::vector<int>{0})
            w.BAllClick();
        else
            for (int box : c.boxes)
                w.ckDroits[box - 1]->setChecked(true);
        // RunQuery both fills qHitParade and returns the subtitle, so the ranking must be read
        // after this call.
        const QString subtitle = w.RunQuery();
        EXPECT_EQ(subtitle, QString::fromUtf8(c.subtitle));
        EXPECT_EQ(ranking(*w.qHitParade), QString::fromUtf8(c.ranking));
    }
}

TEST_F(HitParadeTest, ATagKeepsOnlyTheGroupsBearingIt)
{
    TFHitParadeGroupes w;
    // Only the tags of groups are offered.
    EXPECT_EQ(w.qTags->recordCount(), 1);
    w.frmPeriode->EPeriode->setValue(1);
    w.frmPeriode->EPeriodePropertiesChange();
    w.BAllClick();
    w.cbTags->setValue(1);
    // The tag adds a second line to the subtitle after the labels of the ticked boxes, the last of
    // which is A5.
    const QString subtitle = w.RunQuery();
    EXPECT_TRUE(subtitle.endsWith("A5\nTags : Favoris")) << subtitle.toStdString();
    // Of the two groups named Beta only the tagged one counts.
    EXPECT_EQ(ranking(*w.qHitParade), "Beta=40");
    // Without the tag the ranking returns to four rows for five groups, because the two Betas are
    // merged by name.
    w.cbTags->clearValue();
    w.RunQuery();
    EXPECT_EQ(w.qHitParade->recordCount(), 4);
}

TEST_F(HitParadeTest, ThePreviewShowsTheRankingWithItsTotal)
{
    TFHitParadeGroupes w;
    EXPECT_EQ(w.windowTitle(), "Hit parade des groupes");
    EXPECT_EQ(w.ckDroits.size(), 20);
    // Index 8 is the ninth box, the one abbreviated ETDEP in the subtitle.
    EXPECT_EQ(w.ckDroits[8]->text(), "DEP étranger");
    EXPECT_TRUE(w.BPreview->isDefault());
    w.frmPeriode->EPeriode->setValue(1);
    w.frmPeriode->EPeriodePropertiesChange();
    w.BAllClick();
    w.BPreviewClick();
    // Any dialog raised while the preview was being built is reported with its text, which
    // explains a failure better than the null preview that could follow.
    EXPECT_TRUE(ui::Dialogs::shown().isEmpty()) << ui::Dialogs::shownTexts().join('\n').toStdString();
    report::ReportPreview *preview = w.lastPreview();
    ASSERT_NE(preview, nullptr);
    ASSERT_EQ(preview->pageCount(), 1);
    // The total expected in this text is the sum of the four rows: 3010 + 1010 + 900 + 50 = 4970.
    const QString text = preview->report().pageText(0);
    for (const char *expected : {"Hit parade des groupes", "Périodes 01/01/2025 à 31/12/2025", "Groupe", "Montant",
                                 "Alpha", "3 010,00 €", "Delta", "900,00 €", "Beta", "50,00 €", "Total",
                                 "4 970,00 €", "Page 1"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\n" << text.toStdString();
    EXPECT_TRUE(preview->report().pages[0].orientation == QPageLayout::Portrait);
    // The text reaches the PDF the preview shows.
    EXPECT_TRUE(preview->document()->getAllText(0).text().contains(QString::fromUtf8("4 970,00 €")));
    // TearDown of this fixture closes no windows, so the preview has to be closed here.
    preview->close();
}

TEST_F(HitParadeTest, OpensOnceAndFreesItselfOnClose)
{
    core::ShowSingleForm<TFHitParadeGroupes>();
    // The second call must find the window opened by the first instead of creating another.
    core::ShowSingleForm<TFHitParadeGroupes>();
    int count = 0;
    // QPointer turns null when its object is destroyed, so it can be tested after the window is
    // gone, where a plain pointer would dangle.
    QPointer<QWidget> window;
    for (QWidget *w : core::ApplicationWindows())
        if (auto *h = dynamic_cast<TFHitParadeGroupes *>(w)) {
            ++count;
            window = h;
        }
    EXPECT_EQ(count, 1);
    ASSERT_TRUE(window);
    window->close();
    // Closing only schedules the deletion. No event loop runs in the test, so the pending delete
    // is delivered by hand before the pointer is checked.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
}

TEST_F(HitParadeTest, ReportTextBoxesHaveStableNames)
{
    TFHitParadeGroupes w;
    w.RunQuery();
    // The names checked below are also part of the translation keys, as in
    // "TFHitParadeGroupes.mHeadGroupe.Memo.UTF8W", so renaming a box would detach its translation.
    std::unique_ptr<report::Report> rep = w.BuildReport({});
    QStringList names;
    for (report::Cell *c : rep->textBoxes())
        names << c->name;
    EXPECT_EQ(names.join(','), "mTitle,mPeriodes,mTags,mHeadGroupe,mHeadMontant,mNom,mMontant,mTotalLabel,mTotal,"
                               "mPrinted,mPage");
}

TEST_F(HitParadeTest, InEnglishTheReportTakesItsTranslatedTexts)
{
    auto source = std::make_shared<l10n::MemoryTranslationSource>();
    // Just two boxes are translated, which leaves the others to show the fallback. The bracketed
    // [datemin] and [datemax] must survive translation, as they are replaced by the period's
    // dates.
    source->setLanguage("en", {{"TFHitParadeGroupes.mHeadGroupe.Memo.UTF8W", "Group"},
                               {"TFHitParadeGroupes.mPeriodes.Memo.UTF8W", "Periods [datemin] to [datemax]"}});
    auto &languages = l10n::LanguageManager::instance();
    languages.setSource(source);
    ASSERT_TRUE(languages.setLanguage("en"));
    // The window is created after the language switch, so its texts are built with English already
    // active.
    TFHitParadeGroupes w;
    w.frmPeriode->EPeriode->setValue(1);
    w.frmPeriode->EPeriodePropertiesChange();
    w.RunQuery();
    std::unique_ptr<report::Report> rep = w.BuildReport({});
    const QString text = report::layoutReport(*rep).pageText(0);
    EXPECT_TRUE(text.contains("Periods 01/01/2025 to 31/12/2025")) << text.toStdString();
    // The line break matters: a plain search for "Group" would also succeed on the untranslated
    // "Groupe".
    EXPECT_TRUE(text.contains("Group\n"));
    // A box the language lacks keeps its French text.
    EXPECT_TRUE(text.contains("Montant"));
    // Drops the test's source from the shared manager. If an assertion above ends the test early,
    // the next SetUp does the same reset.
    languages.resetForTests();
}

// Needs no database or data module, so it runs without the fixture.
TEST(RepPhoto, OnePictureFillsALandscapePageInsideItsMargins)
{
    QImage picture(400, 200, QImage::Format_RGB32); // wider than the page's proportions
    picture.fill(Qt::red);
    report::Report rep = core::BuildRepPhoto(picture);
    const report::LaidOutReport out = report::layoutReport(rep);
    ASSERT_EQ(out.pageCount(), 1);
    const report::LaidOutPage &page = out.pages[0];
    EXPECT_EQ(page.orientation, QPageLayout::Landscape);
    ASSERT_EQ(page.items.size(), 1u);
    EXPECT_EQ(page.items[0].type, report::PlacedItem::Type::Picture);
    // In millimetres: a 297 x 210 landscape page less a margin of 10 on each side leaves 277 x
    // 190.
    EXPECT_EQ(page.items[0].rect, QRectF(10, 10, 277, 190));
    // Painted at 254 dpi (10 pixels per mm): the picture spans the width, centred in height.
    QImage sheet(2970, 2100, QImage::Format_RGB32);
    // 10000 dots per metre is 10 per millimetre, so the pixel positions below are tenths of a
    // millimetre.
    sheet.setDotsPerMeterX(10000);
    sheet.setDotsPerMeterY(10000);
    sheet.fill(Qt::white);
    {
        // The inner block ends the painter before the pixels are read back.
        QPainter painter(&sheet);
        report::paintPage(painter, out, 0);
    }
    // The 2:1 picture is limited by the width: 277 mm wide, 138.5 mm high, from 35.75 mm to 174.25
    // mm down the page. The points at 10.5 mm and 286 mm lie just inside its left and right edges,
    // and the one at 5 mm lies in the margin.
    EXPECT_EQ(sheet.pixelColor(105, 1050), QColor(Qt::red));
    EXPECT_EQ(sheet.pixelColor(2860, 1050), QColor(Qt::red));
    EXPECT_EQ(sheet.pixelColor(1480, 150), QColor(Qt::white)); // 277 x 138.5 mm leaves bands above and below
    EXPECT_EQ(sheet.pixelColor(1480, 400), QColor(Qt::red));
    EXPECT_EQ(sheet.pixelColor(50, 1050), QColor(Qt::white));

    // The data module's report is built without a picture; the one set on it later prints.
    report::Report later = core::BuildRepPhoto();
    // The picture goes into the first cell of the title band, and must be set before the layout is
    // computed, since the laid-out items carry the picture themselves.
    later.pages[0].title.cells[0].picture = picture;
    const report::LaidOutReport shown = report::layoutReport(later);
    ASSERT_EQ(shown.pages[0].items.size(), 1u);
    EXPECT_EQ(shown.pages[0].items[0].type, report::PlacedItem::Type::Picture);
    EXPECT_EQ(shown.pages[0].items[0].picture.size(), picture.size());
}
