// The private-copy analysis against seeded general-rights and phono lines:
// which private copies are found, which are due and missing, and the report
// read back from its PDF.
#include "tools/AnalyseCopiePrivee.h"

#include "../core/CoreFixture.h"

#include "platform/db/PgQuery.h"
#include "platform/report/ReportEngine.h"
#include "platform/report/ReportPreview.h"
#include "platform/ui/Dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kest;
using kest::tools::TFAnalyseCopiePrivee;

namespace {

class AnalyseCopiePriveeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Work 1, distribution 600: a "UC", a radio and a terrestrial-TV
        // heading; its sound copy is paid in 601, its radio copy only in 605
        // (another distribution) and its audiovisual copy nowhere. Work 1,
        // distribution 610: a heading of none of the kinds. Work 2: a "UC"
        // heading paid in 601, and a general-rights line in 0891. Work 3: two
        // radio headings, one unknown to the heading table, no copy paid.
        // A code matching no work, and work 4 outside the usual range.
        db.exec(R"(
            INSERT INTO oeu (idoeu, titrelong, cocv) VALUES
              (1, 'Chanson A', '1000000001'), (2, 'Chanson B', '1000000002'),
              (3, 'Chanson C', '1000000003'), (4, 'Chanson D', '1000000004');
            INSERT INTO rubriques (scode, nom) VALUES
              ('0100', 'Radio nationale'), ('0111', 'TV hertzienne'), ('0500', 'Disques UC'),
              ('0200', 'Concerts'), ('0891', 'Copie privee sonore');
            INSERT INTO repartdg (cocv, typerepart, repartorigine, rubrique, montantdep, montantdrm) VALUES
              ('1000000001', 1, 600, '0500', 10, 20), ('1000000001', 1, 600, '0500', 1, 1),
              ('1000000001', 1, 600, '0100', 5, NULL), ('1000000001', 2, 600, '0111', 1, 2),
              ('1000000001', 1, 610, '0200', 8, 0),
              ('1000000002', 1, 600, '0500', 3, 0), ('1000000002', 1, 600, '0891', 100, 100),
              ('1000000003', 1, 600, '0100', 4, 0), ('1000000003', 1, 600, '0101', 6, 0),
              ('9999999999', 1, 600, '0500', 9, 9),
              ('1000000004', 1, 1000, '0500', 2, 2);
            INSERT INTO repartphono (cocv, repartorigine, rubrique, montant) VALUES
              ('1000000001', 601, '891', 7.5), ('1000000001', 601, '891', 0.5),
              ('1000000001', 605, '897', 3),
              ('1000000002', 601, '891', 4);
        )");
        module = std::make_unique<test::ConnectedModule>(db);
        core::DM = module->dm.get();
        ui::Dialogs::resetScript();
    }

    void TearDown() override
    {
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        core::DM = nullptr;
        module.reset();
        ui::Dialogs::resetScript();
    }

    /// "cocv-suffix:distribution:heading sono/av/rdtv dep/drm rubdep/rubdrm flags" per row of q1.
    static QStringList rows(db::PgQuery &q)
    {
        QStringList out;
        auto v = [&q](const char *f) {
            const QVariant x = q.value(QLatin1String(f));
            if (x.isNull())
                return QStringLiteral("-");
            return x.toDouble() == tools::PrivateCopyMissing ? QStringLiteral("M") : QString::number(x.toDouble());
        };
        for (q.first(); !q.eof(); q.next())
            out << q.value("cocv").toString().right(1) + ":" + q.value("repartorigine").toString() + ":"
                       + q.value("rubrique").toString() + " " + v("cpsonopho") + "/" + v("cpav") + "/" + v("cprdtv")
                       + " " + v("dep") + "/" + v("drm") + " " + v("rubdep") + "/" + v("rubdrm") + " "
                       + q.value("isuc").toString() + q.value("istvhz").toString() + q.value("isradio").toString();
        return out;
    }

    test::TestDatabase db;
    std::unique_ptr<test::ConnectedModule> module;
};

TEST_F(AnalyseCopiePriveeTest, MissingPrivateCopiesAreMarkedPerWorkAndDistribution)
{
    // Worked by hand from the fixture. Work 1 in 600: sound copy 8 (7.5 + 0.5,
    // once for the pair whatever its headings), audiovisual and radio copies
    // missing (the radio one is paid in 605, not 601).
    const QStringList work1In600 = {
        "1:600:0100 8/M/M 17/23 5/- 001",
        "1:600:0111 8/M/M 17/23 1/2 010",
        "1:600:0500 8/M/M 17/23 11/21 100",
    };
    const QString work1In610 = "1:610:0200 -/-/- 8/0 8/0 000";
    const QString work2 = "2:600:0500 4/-/- 3/0 3/0 100";
    // Work 3: the unknown heading 0101 prints no row but still calls for the radio copy.
    const QString work3 = "3:600:0100 -/-/M 10/0 4/0 001";
    struct Case {
        const char *name;
        const char *from, *to;
        Qt::CheckState all;
        QStringList expected;
    };
    const QStringList everything = work1In600 + QStringList{work1In610, work2, work3};
    const QStringList missingOnly = work1In600 + QStringList{work3};
    const Case cases[] = {
        {"all, 0 to 999", "0", "999", Qt::Checked, everything},
        {"all, abc to 999", "abc", "999", Qt::Checked, everything},
        {"missing only", "0", "999", Qt::Unchecked, missingOnly},
        {"undetermined reads as unchecked", "abc", "999", Qt::PartiallyChecked, missingOnly},
        {"up to 1000", "0", "1000", Qt::Checked, everything + QStringList{"4:1000:0500 M/-/- 2/2 2/2 100"}},
        {"610 alone", "610", "610", Qt::Checked, {work1In610}},
    };
    TFAnalyseCopiePrivee w;
    EXPECT_EQ(w.ERepDe->text(), "0");
    EXPECT_EQ(w.ERepA->text(), "999");
    EXPECT_TRUE(w.CBToutVoir->isChecked());
    EXPECT_TRUE(w.BAnalyser->isDefault());
    w.CBToutVoir->setTristate(true);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        w.ERepDe->setText(c.from);
        w.ERepA->setText(c.to);
        w.CBToutVoir->setCheckState(c.all);
        w.RunQuery();
        EXPECT_EQ(rows(*w.q1), c.expected);
    }
}

TEST_F(AnalyseCopiePriveeTest, TheReportPrintsManqueInRedAndACrossUnderEachHeadingsKind)
{
    TFAnalyseCopiePrivee w;
    w.BAnalyserClick();
    EXPECT_TRUE(ui::Dialogs::shown().isEmpty()) << ui::Dialogs::shownTexts().join('\n').toStdString();
    report::ReportPreview *preview = w.lastPreview();
    ASSERT_NE(preview, nullptr);
    const report::LaidOutReport &out = preview->report();
    ASSERT_EQ(out.pageCount(), 1);
    EXPECT_EQ(out.pages[0].orientation, QPageLayout::Landscape);

    // "Manque" is drawn in red, found amounts in black.
    int missing = 0;
    for (const report::PlacedItem &item : out.pages[0].items) {
        if (item.text == "Manque") {
            ++missing;
            EXPECT_EQ(item.color, QColor(Qt::red));
        }
        if (item.text == "8,00")
            EXPECT_EQ(item.color, QColor(Qt::black));
    }
    EXPECT_EQ(missing, 3); // work 1 in 600 twice, work 3 once

    QTemporaryDir dir;
    const QString pdf = dir.filePath("copie.pdf");
    report::savePdf(out, pdf);
    QProcess tool;
    tool.start("pdftotext", {"-layout", pdf, "-"});
    ASSERT_TRUE(tool.waitForFinished(30000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    QString text = QString::fromUtf8(tool.readAllStandardOutput());
    text.replace(QRegularExpression("[ \\t]+"), " ");
    for (const char *expected :
         {"Analyse de la copie privée", "Attention : ce module est expérimental. Il ne peut, en l'état, être utilisé",
          "1000000001 Chanson A CP Sono/Pho CP AV CP RD/TV DEP DRM",
          "Répartition 600 8,00 Manque Manque 17,00 23,00",
          "1 0100 Radio nationale X 5,00",
          "2 0111 TV hertzienne X 1,00 2,00",
          "1 0500 Disques UC X 11,00 21,00",
          "Répartition 610 8,00 0,00",
          "1 0200 Concerts 8,00 0,00",
          "1000000002 Chanson B", "Répartition 600 4,00 3,00 0,00",
          "1000000003 Chanson C", "Répartition 600 Manque 10,00 0,00",
          "Page 1"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\n" << text.toStdString();
    // The excluded heading, the code without a work and the unknown heading print nothing.
    for (const char *absent : {"0891", "9999999999", "0101", "1000000004"})
        EXPECT_FALSE(text.contains(QLatin1String(absent))) << absent;
    preview->close();
}

} // namespace
