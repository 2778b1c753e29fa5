// The TSUL and Chrono workbooks run through "Démarrer" on a seeded database: each
// lands in the third party's folder, is recorded with its works, and, read back
// by LibreOffice, holds every share of the database; a Cancel at an overwrite
// question keeps the old file and records nothing.
#include "../TextFormatTestSupport.h"
#include "FodsSheet.h"
#include "FormatsRunFixture.h"
#include "SpreadsheetConvert.h"

#include <QFileInfo>
#include <QPushButton>
#include <QStandardItemModel>
#include <QThread>
#include <QTime>

using namespace kest::exporting;
using kest::ui::Dialogs;

namespace {

// Narrows the common fixture to the two workbook formats and gives the works the values that only
// these write, so that their columns are not compared on empty data.
class WorkbookFormatsRunTest : public kest::test::FormatsRunTest
{
protected:
    void SetUp() override
    {
        // The base comes first: an UPDATE that finds no row does nothing and raises no error, and
        // the tests would then run on unprepared data.
        FormatsRunTest::SetUp();
        // A company without IPI: the workbooks ask nothing of it.
        db.exec(QStringLiteral(R"SQL(
UPDATE societes SET codecae=NULL WHERE idsociete=1;
UPDATE thirdparty SET catexpmlc=false, catexpcs=false, catexpboem=false, catexpmewo=false, catexprex1=false,
    catexptsul=true, catexpchrono=true WHERE idthirdparty=1;
INSERT INTO config (zuudi) SELECT 'AB123' WHERE NOT EXISTS (SELECT 1 FROM config);
UPDATE config SET zuudi='AB123';
UPDATE oeu SET codezuuwi='AB123w' || idoeu, datedepotsacem='2024-03-15 18:30', codecocv='0123456789',
    interprete='Joe' WHERE idoeu=101;
UPDATE copyrightad SET qpdepsacem=perfowned, qpdrmsacem=mechowned / 2, qpphonosacem=33.333
    WHERE idcopyright IN (1, 3, 4);
)SQL"));
    }
};

/// The cell's number, 0 for no cell (a share the database leaves null).
double numberAt(const kest::test::FodsSheet &s, int row, int column)
{
    // at() gives null where the sheet has no cell.
    const kest::test::FodsCell *c = s.at(row, column);
    // "float" is the OpenDocument type of a numeric cell. A share written as text reads as 0 here
    // and so fails against any non-zero share of the database.
    return c && c->valueType == u"float" ? c->value.toDouble() : 0;
}

// Each workbook is read back twice, as CSV for its texts and as flat ODS for typed values, formats
// and hidden rows. Both readings use the same zero-based rows and columns, so one index serves for
// the two.
TEST_F(WorkbookFormatsRunTest, TsulAndChronoAreWrittenRecordedAndHoldTheDatabasesShares)
{
    TFExportCatalogueV3 &w = open();
    auto *chooser = static_cast<QStandardItemModel *>(w.cbFormat->model());
    for (const char *choice : {"TSUL", "CHRONO"}) {
        const int row = w.cbFormat->findData(QLatin1String(choice));
        ASSERT_GE(row, 0) << choice;
        EXPECT_TRUE(chooser->item(row)->isEnabled()) << choice;
    }
    w.BDemarrerClick();
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << Dialogs::shownTexts().join(u'|').toStdString();
    const QString folder = partnerFolder();
    ASSERT_FALSE(folder.isEmpty());
    const QString title = QStringLiteral("Catalogue été");
    const auto recorded = recordedExports();
    // The pairs are indexed from here on, so a wrong count has to stop the test.
    ASSERT_EQ(recorded.size(), 2u);
    // the run's order: Chrono first, TSUL after CWR and the shipment
    EXPECT_EQ(recorded[0], std::make_pair(QStringLiteral("CHRONO"), folder + QStringLiteral("Chrono - ") + title + ".xlsx"));
    EXPECT_EQ(recorded[1], std::make_pair(QStringLiteral("TSUL"), folder + QStringLiteral("TSUL-4 - ") + title + ".xls"));
    // The observations are checked here, since they hold the readable names, Chrono and TSUL-4,
    // where the format column holds CHRONO and TSUL.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT string_agg(e.observations || ':' || eo.idoeu, ',' "
                                       "ORDER BY e.idexport, eo.idoeu) FROM exports e JOIN exports_oeuvres eo USING (idexport)")),
              QStringLiteral("Chrono:101,Chrono:102,TSUL-4:101,TSUL-4:102"));

    QString error;
    const QStringList files{recorded[0].second, recorded[1].second};
    // The results are keyed by the path of the source file, which is how the blocks below find
    // theirs.
    const QHash<QString, QString> csv = kest::test::convertToCsvText(files, {}, error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    const QHash<QString, QByteArray> fods = kest::test::convertFiles(files, {}, QStringLiteral("fods"), error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();

    const QString name = QStringLiteral("COALESCE(NULLIF(a.externalname,''), a.nom)");
    // The trailing space lets a WHERE clause be appended directly.
    const QString lines = QStringLiteral(" FROM copyrightad ca JOIN ad a USING (idad) JOIN roles r USING (role) "
                                         "JOIN oeu o ON o.idoeu=ca.idoeu ");
    // Performing owned and collected, then mechanical owned and collected, in the order of columns
    // 7 to 10 of the Chrono sheet.
    const QString shares = QStringLiteral(
        " || '|' || COALESCE(perfowned,0) || '|' || COALESCE(perfcoll,0) || '|' || COALESCE(mechowned,0) || '|' || "
        "COALESCE(mechcoll,0) || '|' || CASE WHEN iscontrolled THEN 'Y' ELSE 'N' END");
    // Fifteen significant digits hide the noise of binary fractions and drop useless zeros: 50.0
    // gives 50 and 33.333 stays 33.333, to match the database's text.
    auto num = [](double v) { return QString::number(v, 'g', 15); };

    // Chrono: a holder row per copyright line under its work row, its four shares as numbers
    {
        const kest::test::CsvRows rows = kest::test::parseDelimited(csv.value(files[0]), QLatin1Char(';'));
        const kest::test::FodsSheet sheet = kest::test::readFods(fods.value(files[0]));
        EXPECT_EQ(rows[0].value(22), QStringLiteral("Zumvelo Universal Work Identifier"));
        // The one hidden row is the last before the data, which starts at index 3.
        EXPECT_EQ(sheet.hiddenRows, (std::set<int>{2}));
        std::multiset<QString> holders;
        std::map<QString, double> perfOfWork;
        QString work;
        int works = 0;
        for (int r = 3; r < int(rows.size()); ++r) {
            const QStringList &row = rows[size_t(r)];
            // A title in column 0 opens a work. The closing "### 2 work(s)" line fills that column
            // too and must not be counted as one.
            if (!row.value(0).isEmpty() && !row.value(0).startsWith(QLatin1String("###"))) {
                work = row[0];
                ++works;
                // Column 21 numbers the works from 1 in the order of the sheet.
                EXPECT_EQ(numberAt(sheet, r, 21), works);
                continue;
            }
            if (row.value(3) == u"I" || row.value(1).isEmpty())
                continue;
            // The shares come from the sheet and not from the CSV, whose text follows the cell's
            // display format and may be rounded.
            holders.insert(QStringList{work, row[1], row[3], num(numberAt(sheet, r, 7)), num(numberAt(sheet, r, 8)),
                                       num(numberAt(sheet, r, 9)), num(numberAt(sheet, r, 10)), row[4]}
                               .join(u'|'));
            perfOfWork[work] += numberAt(sheet, r, 7);
        }
        EXPECT_EQ(works, 2);
        EXPECT_EQ(holders, dbRows(QStringLiteral("SELECT o.titrelong || '|' || ") + name
                                  + QStringLiteral(" || '|' || ca.role") + shares + lines));
        // SUM skips nulls and numberAt reads a missing cell as 0, so both totals agree when a
        // share is null.
        for (const auto &[t, total] : perfOfWork)
            EXPECT_DOUBLE_EQ(total, db.scalar(QStringLiteral("SELECT SUM(perfowned) FROM copyrightad ca JOIN oeu o "
                                                             "USING (idoeu) WHERE o.titrelong='%1'").arg(t)).toDouble())
                << t.toStdString();
        EXPECT_EQ(rows.back().value(0), QStringLiteral("### 2 work(s)"));
        // the work of the registration date, its identifier
        for (int r = 3; r < int(rows.size()); ++r)
            if (rows[size_t(r)].value(0) == u"Lumière du nord") {
                // The identifier seeded in SetUp, 'AB123w' followed by the work's id 101.
                EXPECT_EQ(rows[size_t(r)].value(22), QStringLiteral("AB123w101"));
                // The leading zero survives only if the code is written as text and not as a
                // number.
                EXPECT_EQ(rows[size_t(r)].value(12), QStringLiteral("0123456789"));
                // The cell is dereferenced just below, so its absence must end the test here.
                ASSERT_TRUE(sheet.at(r, 17));
                // The typed value is in ISO form whatever the display format; the next check makes
                // sure that format shows the time as well as the day.
                EXPECT_EQ(sheet.at(r, 17)->value, QStringLiteral("2024-03-15T18:30:00"));
                EXPECT_EQ(sheet.at(r, 17)->formatKind, QStringLiteral("date-time"));
            }
    }
    // TSUL-4: every composer and publisher in its group, with its nine shares
    {
        const kest::test::CsvRows rows = kest::test::parseDelimited(csv.value(files[1]), QLatin1Char(';'));
        const kest::test::FodsSheet sheet = kest::test::readFods(fods.value(files[1]));
        // One heading row and one row per work: all the holders of a work stand side by side on
        // its row.
        ASSERT_EQ(rows.size(), 3u);
        std::multiset<QString> holders;
        // Holders sit in groups of 14 columns, with base at 8, 22, 36 and so on up to 218, which
        // makes 16 groups. A group covers base + 1 to base + 14, so the first one is columns 9 to
        // 22.
        for (int r = 1; r <= 2; ++r)
            for (int base = 8; base < 232; base += 14) {
                // A group without a name is unused; the loop goes on instead of stopping, so a
                // holder placed after a gap is still found.
                const QString holder = rows[size_t(r)].value(base + 1);
                if (holder.isEmpty())
                    continue;
                QStringList cells{rows[size_t(r)][0], holder, rows[size_t(r)].value(base + 4)};
                // Nine consecutive shares: the three qp ones, then the three owned, then the three
                // collected.
                for (int k = 5; k <= 13; ++k)
                    cells << num(numberAt(sheet, r, base + k));
                cells << rows[size_t(r)].value(base + 3) << rows[size_t(r)].value(base + 14);
                holders.insert(cells.join(u'|'));
            }
        // The two-argument arg() fills %1 and %2 in one pass. Roles E, SE, ES and CE are accepted
        // by name, other lines only when their role is of type A or S.
        EXPECT_EQ(holders, dbRows(QStringLiteral(
                               "SELECT o.titrelong || '|' || %1 || '|' || ca.role || '|' || COALESCE(qpdepsacem,0) || '|' || "
                               "COALESCE(qpdrmsacem,0) || '|' || COALESCE(qpphonosacem,0) || '|' || "
                               "COALESCE(perfowned,0) || '|' || COALESCE(mechowned,0) || '|' || COALESCE(syncowned,0) || "
                               "'|' || COALESCE(perfcoll,0) || '|' || COALESCE(mechcoll,0) || '|' || COALESCE(synccoll,0) "
                               "|| '|' || CASE WHEN iscontrolled THEN 'Y' ELSE 'N' END || '|' || ca.lettrage %2"
                               "WHERE r.type IN ('A','S') OR ca.role IN ('E','SE','ES','CE')")
                                      .arg(name, lines)));
    }
}

// Same course as for the text formats: a first run for the paths, a marker word in each file, then
// a run with one refusal and one acceptance. The wait keeps both runs inside one minute and so in
// one folder.
TEST_F(WorkbookFormatsRunTest, CancelAtAnOverwriteQuestionKeepsTheOldFileAndRecordsNothing)
{
    // The second run must land in the first one's folder: both in the same minute.
    while (QTime::currentTime().second() > 45)
        QThread::msleep(250);
    TFExportCatalogueV3 &w = open();
    w.BDemarrerClick();
    const auto first = recordedExports();
    ASSERT_EQ(first.size(), 2u);
    // Once both files hold only the marker, their content alone tells whether the second run
    // replaced them.
    for (const auto &[format, file] : first) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("ancien");
    }
    Dialogs::resetScript();
    // Answers are used in the run's order: Cancel goes to Chrono and Yes to TSUL-4.
    Dialogs::queueAnswers({"Cancel", "Yes"});
    w.BDemarrerClick();
    // The inner parentheses are needed because the preprocessor would split the braced list at its
    // commas.
    EXPECT_EQ(Dialogs::shownTexts(),
              (QStringList{QStringLiteral("Le fichier ") + first[0].second + QStringLiteral(" existe déjà, l'écraser ?"),
                           QStringLiteral("Le fichier ") + first[1].second + QStringLiteral(" existe déjà, l'écraser ?")}));
    EXPECT_EQ(kest::test::fileBytes(first[0].second), QByteArray("ancien"));
    EXPECT_NE(kest::test::fileBytes(first[1].second), QByteArray("ancien"));
    const auto second = recordedExports();
    // Two records of the first run and one for the accepted TSUL-4.
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(second[2], first[1]);
    // Three exports of two works each, 3 x 2 = 6.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM exports_oeuvres")).toInt(), 6);
}

// The save is made to fail by the file system, after the overwrite question was answered Yes, so
// the failure comes from the writing itself and not from a refusal.
TEST_F(WorkbookFormatsRunTest, AWorkbookThatCannotBeSavedEndsTheRunWithItsReasonAndNoRecord)
{
    // Past second 45 the next minute is awaited, because a second run in another folder would not
    // meet the obstacle placed below.
    while (QTime::currentTime().second() > 45)
        QThread::msleep(250);
    TFExportCatalogueV3 &w = open();
    w.BDemarrerClick();
    const auto first = recordedExports();
    ASSERT_EQ(first.size(), 2u);
    // A folder in the place of the TSUL file: the workbook cannot replace it.
    const QString tsul = first[1].second;
    // The name has to be free before a folder can be created under it.
    ASSERT_TRUE(QFile::remove(tsul));
    ASSERT_TRUE(QDir().mkdir(tsul));
    Dialogs::resetScript();
    // A folder counts as an existing file for the overwrite question, so both formats ask.
    Dialogs::queueAnswers({"Yes", "Yes"});
    // Goes through the button, as a user does. click() has no effect on a disabled button, so this
    // also needs the first run to have left it enabled.
    w.BDemarrer->click();
    const QStringList shown = Dialogs::shownTexts();
    // Two overwrite questions, then the reason of the failure.
    ASSERT_EQ(shown.size(), 3) << shown.join(u'|').toStdString();
    // The reason names the path, and only once: a message wrapped twice would repeat it.
    EXPECT_EQ(shown[2].count(tsul), 1) << shown[2].toStdString();
    // The failed save must not have removed or replaced what stood at that path.
    EXPECT_TRUE(QFileInfo(tsul).isDir());
    const auto second = recordedExports();
    ASSERT_EQ(second.size(), 3u) << "Chrono again, no TSUL";
    // Chrono is written before TSUL-4, so it is complete and recorded when the run ends.
    EXPECT_EQ(second[2], first[0]);
}

} // namespace
