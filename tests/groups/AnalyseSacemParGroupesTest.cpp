// The society receipts by group on a seeded database: the amount columns for a
// range, the amounts received and generated, the group and tag filters, the
// column views, and the Excel 97 export read back and opened by LibreOffice.
#include "groups/AnalyseSacemParGroupes.h"

#include "LegacyFixture.h"

#include "core/Utils.h"
#include "platform/db/PgQuery.h"
#include "platform/sheet/WorkbookReader.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/LookupComboBox.h"

#include <QCheckBox>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTabWidget>

using namespace kest;
using kest::groups::ReceiptsColumns;
using kest::groups::TFAnalyseSacemParGroupes;

namespace {

// Writes each column as its received name and its span, for instance "r661paye(661-661)" for one
// distribution or "a2023paye(661-664)" for a year, so that order and bounds are compared in one
// text.
QString names(const QList<groups::ReceiptsColumn> &columns)
{
    QStringList out;
    for (const groups::ReceiptsColumn &c : columns)
        out << QStringLiteral("%1(%2-%3)").arg(c.paye()).arg(c.first).arg(c.last);
    return out.join(' ');
}

// Seeds works, groups and receipt lines whose amounts can be checked by hand. The tests set the
// window's controls, start the calculation with run(), and read the result through row() or the
// grid.
class ReceiptsTest : public test::LegacyGroupsTest
{
protected:
    // The generated amount is the paid amount divided by the share in percent: 100 at 50 gives
    // 200, and 40 at 25 gives 160. A share of 0 gives 0, not a division error. Work 4 is in no
    // group and so never appears in a result.
    void seed() override
    {
        // Work 1 is in Alpha and Beta, work 2 in Alpha, work 3 in Gamma; Beta bears the tag.
        db.exec(R"(
            INSERT INTO oeu (idoeu, titrelong) VALUES (1, 'Un'), (2, 'Deux'), (3, 'Trois'), (4, 'Quatre');
            INSERT INTO groupes (idgroupe, nom) VALUES (1, 'Alpha'), (2, 'Beta'), (3, 'Gamma');
            INSERT INTO oegroupes (idgroupe, idoeu) VALUES (1, 1), (1, 2), (2, 1), (3, 3);
            INSERT INTO ad (idad, nom, shortname) VALUES (1, 'Dupont', 'DUPONT'), (2, 'Martin', 'MARTIN');
            INSERT INTO copyrightad (idoeu, idad) VALUES (1, 1), (1, 2);
            INSERT INTO tags (idtag, name, objecttype) VALUES (1, 'Favoris', 'G');
            INSERT INTO taglinks (idtag, idgroupe) VALUES (1, 2);
            INSERT INTO rights (idoeu, sacem_numrepart, sacem_repartorigine, typeofrights_text, amountpaid, sharecollected) VALUES
              (1, 661, 600, 'DEP', 100, 50),
              (1, 662, 600, 'DRM', 30, 0),       -- nothing generated
              (1, 663, 600, 'XXX', 1000, 100),   -- a type not offered
              (1, 665, 610, 'PHONO', 10, 100),
              (2, 668, 610, 'DEP', 40, 25),
              (2, 700, 610, 'DEP', 9, 100),      -- outside the range
              (3, 499, 499, 'DEP', 5, 100),
              (3, 503, 503, 'DRM', 7, 50);
        )");
    }

    // A null is written "-", which keeps "no line" apart from an amount of 0: in "30 0 -" the 0 is
    // a generated amount without a share, and the dash a column with nothing in it.
    static QString row(db::PgQuery &q, int r, const QStringList &fields)
    {
        QStringList out;
        for (const QString &f : fields) {
            const QVariant v = q.valueAt(r, q.fieldIndex(f));
            out << (v.isNull() ? QStringLiteral("-") : v.toString());
        }
        return out.join(' ');
    }

    // Calls the click handler directly, so the calculation has finished, or its message has been
    // recorded, when this returns. The other filters keep whatever the test set before.
    static void run(TFAnalyseSacemParGroupes &w, int from, int to)
    {
        w.ERepartMin->setValue(from);
        w.ERepartMax->setValue(to);
        w.BCalculerClick();
    }
};

} // namespace

// Years hold four distributions counted from 501, which is 1983. So 661 is 160 after 501, or 40
// years later, 2023, and 665 opens 2024. A year's column comes right after its last distribution,
// or at the end of the range when the year is incomplete.
TEST(ReceiptsColumns, DistributionsThenTheirYear)
{
    const struct {
        int mini, maxi;
        const char *columns;
    } cases[] = {
        {661, 668,
         "r661paye(661-661) r662paye(662-662) r663paye(663-663) r664paye(664-664) a2023paye(661-664) "
         "r665paye(665-665) r666paye(666-666) r667paye(667-667) r668paye(668-668) a2024paye(665-668)"},
        // Distributions below 501 enter no year; years start at 501.
        {499, 505,
         "r499paye(499-499) r500paye(500-500) r501paye(501-501) r502paye(502-502) r503paye(503-503) "
         "r504paye(504-504) a1983paye(501-504) r505paye(505-505) a1984paye(505-505)"},
        // A range wholly below 501 closes with its year 0.
        {499, 500, "r499paye(499-499) r500paye(500-500) a0paye(499-500)"},
        {663, 663, "r663paye(663-663) a2023paye(663-663)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mini);
        EXPECT_EQ(names(ReceiptsColumns(c.mini, c.maxi)), QString::fromLatin1(c.columns));
    }
    // Each column has a second name for the generated amount, with the same prefix and number.
    EXPECT_EQ(ReceiptsColumns(661, 661)[0].gen(), "r661gen");
}

// Checks the layout of the result first, then its amounts, then the grid. Last, it repeats the
// calculation on the other distribution column, in the same window.
TEST_F(ReceiptsTest, AmountsPerWorkAndGroupOverTheRangeRead)
{
    TFAnalyseSacemParGroupes w;
    EXPECT_EQ(w.ERepartMin->value(), 0);
    EXPECT_EQ(w.ERepartMax->value(), 999);
    EXPECT_TRUE(w.rbNumrepart->isChecked());
    // The range is the one the lines hold between the two values: 661 to 668.
    run(w, 650, 690);
    ASSERT_TRUE(ui::Dialogs::shown().isEmpty()) << ui::Dialogs::shownTexts().join('\n').toStdString();
    db::PgQuery &q = *w.qResultats;
    QStringList fields;
    for (int i = 0; i < q.fieldCount(); ++i)
        fields << q.fields()[i].name;
    EXPECT_EQ(fields.mid(0, 4).join(','), "nom,titrelong,idoeu,aggname");
    // Four text columns, then a received and a generated amount for each of the 8 distributions
    // and 2 years: 24 fields.
    EXPECT_EQ(fields.size(), 4 + 2 * (8 + 2));
    EXPECT_EQ(fields.mid(4, 2).join(','), "r661paye,r661gen");
    // The year 2023 follows its four distributions, 661 to 664, which take two fields each: 4 + 2
    // * 4 = 12.
    EXPECT_EQ(fields.mid(12, 2).join(','), "a2023paye,a2023gen");
    // The last pair starts at 4 + 2 * 9 = 22, after eight distributions and the first year.
    EXPECT_EQ(fields.mid(22).join(','), "a2024paye,a2024gen");

    // One row per work and group, by group then title; a work with lines only
    // outside the range still has its row.
    const QStringList cols{"nom", "titrelong", "r661paye", "r661gen", "r662paye", "r662gen", "r663paye",
                           "a2023paye", "a2023gen", "r668paye", "r668gen", "a2024paye", "a2024gen"};
    // One row for each link between a group and a work: two in Alpha, one in Beta, one in Gamma.
    ASSERT_EQ(q.recordCount(), 4);
    EXPECT_EQ(row(q, 0, cols), "Alpha Deux - - - - - - - 40 160 40 160");
    // The 2023 total is 100 + 30 = 130 received and 200 + 0 = 200 generated. The line of 1000 at
    // distribution 663 has a type that is not offered, so it is missing both from its own column
    // and from the year.
    EXPECT_EQ(row(q, 1, cols), "Alpha Un 100 200 30 0 - 130 200 - - 10 10");
    EXPECT_EQ(row(q, 2, cols), "Beta Un 100 200 30 0 - 130 200 - - 10 10");
    EXPECT_EQ(row(q, 3, cols), "Gamma Trois - - - - - - - - - - -");
    // The order of the joined names is not fixed, so both orders are accepted.
    const QString names = q.valueAt(1, q.fieldIndex("aggname")).toString();
    EXPECT_TRUE(names == "DUPONT, MARTIN" || names == "MARTIN, DUPONT") << names.toStdString();

    // The grid follows the result: footer sums on the amount columns, the results tab shown.
    EXPECT_EQ(w.pc->currentWidget(), w.tsResultats);
    EXPECT_EQ(w.GResultats->columnCount(), fields.size());
    // The footer adds rows, not distinct works: work 1 is in Alpha and in Beta, so its 130 counts
    // twice.
    EXPECT_DOUBLE_EQ(w.GResultats->footerValue("a2023paye").toDouble(), 260);
    EXPECT_DOUBLE_EQ(w.GResultats->footerValue("r668gen").toDouble(), 160);
    // An identifier has no meaningful sum, so its column has no footer value.
    EXPECT_FALSE(w.GResultats->footerValue("idoeu").isValid());

    // The real period reads the other column: 600 to 610, over the years 2007 to 2010.
    w.rbRepartOrigine->setChecked(true);
    run(w, 550, 650);
    // 600 to 610 is 11 distributions. 600 closes 2007, and 609 and 610 open 2010, so four years
    // are touched: 4 + 2 * 15 = 34 fields.
    EXPECT_EQ(w.qResultats->fieldCount(), 4 + 2 * (11 + 4));
    // The lines of 100 and 30 share the original distribution 600, so they now add up in one
    // column, where the first calculation kept them in two.
    EXPECT_EQ(row(*w.qResultats, 1, {"titrelong", "r600paye", "a2007paye", "r610paye", "a2010gen"}), "Un 130 130 10 10");
}

// Applies the filters one after another in the same window, clearing each before the next, and
// recognises the rows by their group names.
TEST_F(ReceiptsTest, GroupTagAndTypeFilters)
{
    TFAnalyseSacemParGroupes w;
    // Gives one name per row, so a group with two works appears twice.
    auto groupsOf = [&w] {
        QStringList out;
        for (int r = 0; r < w.qResultats->recordCount(); ++r)
            out << w.qResultats->valueAt(r, w.qResultats->fieldIndex("nom")).toString();
        return out.join(',');
    };
    // A group and a tag chosen together: the group alone counts.
    w.EGroupe->setValue(1);
    // The tag leads to Beta and the group is Alpha. If both filters applied there would be no row,
    // and if the tag won, Beta would come back.
    w.cbTags->setValue(1);
    run(w, 661, 668);
    EXPECT_EQ(groupsOf(), "Alpha,Alpha");
    // The tag alone: its groups.
    w.EGroupe->clearValue();
    run(w, 661, 668);
    EXPECT_EQ(groupsOf(), "Beta");
    w.cbTags->clearValue();

    // Only PHONO: work 1 alone has PHONO lines.
    w.ckDEP->setChecked(false);
    w.ckDRM->setChecked(false);
    EXPECT_TRUE(w.BCalculer->isEnabled());
    run(w, 661, 668);
    // A work without lines of a chosen type loses its row, so Gamma and the second work of Alpha
    // disappear. This differs from lines outside the range, which still leave an empty row.
    EXPECT_EQ(groupsOf(), "Alpha,Beta");
    EXPECT_EQ(row(*w.qResultats, 0, {"r661paye", "a2024paye"}), "- 10");
    w.ckPHONO->setChecked(false);
    // With no type left there is nothing to calculate, so the button is disabled.
    EXPECT_FALSE(w.BCalculer->isEnabled());
}

// Starts from a filled result, because only then can keeping the previous rows be told apart from
// an empty answer.
TEST_F(ReceiptsTest, ARangeWithoutLinesKeepsThePreviousResults)
{
    TFAnalyseSacemParGroupes w;
    run(w, 661, 668);
    ASSERT_EQ(w.qResultats->recordCount(), 4);
    run(w, 800, 900);
    // Exactly one dialog over both runs, so the first calculation showed none.
    ASSERT_EQ(ui::Dialogs::shown().size(), 1);
    EXPECT_EQ(ui::Dialogs::shown()[0].text, "Aucune répartition entre 800 et 900.");
    // The query and the grid are checked separately, since either could have been emptied on its
    // own.
    EXPECT_EQ(w.qResultats->recordCount(), 4);
    EXPECT_EQ(w.GResultats->rowCount(), 4);
}

// Calculates once and then only switches the radio buttons. Each case starts from the columns left
// by the one before, so columns have to come back as well as go.
TEST_F(ReceiptsTest, ViewButtonsShowAndHideAmountColumns)
{
    TFAnalyseSacemParGroupes w;
    run(w, 661, 668);
    // Recognises amount columns by their shape, an "r" or "a" followed by a digit. The digit test
    // keeps out aggname, which also starts with "a". The names come in the order seen on screen.
    auto shown = [&w] {
        QStringList out;
        for (const QString &f : w.GResultats->visualOrder())
            if (w.GResultats->isColumnVisible(f) && f.size() > 3 && (f[0] == 'r' || f[0] == 'a') && f[1].isDigit())
                out << f;
        return out;
    };
    // Everything is visible at first: two amounts for each of 8 distributions and 2 years.
    EXPECT_EQ(shown().size(), 20);
    // The count follows from the two choices: 8 distributions with one amount give 8, 2 years with
    // both amounts give 4, and distributions with years for one amount give 8 + 2 = 10.
    struct Case {
        QRadioButton *periods, *amounts;
        int count;
        const char *first;
    };
    const Case cases[] = {
        {w.rbRepartitions, w.rbPercu, 8, "r661paye"},
        {w.rbAnnees, w.rbGenere, 2, "a2023gen"},
        {w.rbAnnees, w.rbPercuEtGenere, 4, "a2023paye"},
        {w.rbRepEtAnnees, w.rbGenere, 10, "r661gen"},
    };
    for (const Case &c : cases) {
        c.periods->setChecked(true);
        c.amounts->setChecked(true);
        const QStringList s = shown();
        EXPECT_EQ(s.size(), c.count) << c.first;
        // value(0) gives an empty text when no column is shown, so the check fails without reading
        // past the end of the list.
        EXPECT_EQ(s.value(0), QString::fromLatin1(c.first));
    }
    // The text columns stay.
    EXPECT_TRUE(w.GResultats->isColumnVisible("titrelong"));
}

// Reads the file back with the application's own reader first, then has LibreOffice convert it, so
// that a mistake shared by the writer and the reader does not go unnoticed.
TEST_F(ReceiptsTest, ExportWritesAnExcel97WorkbookThatLibreOfficeOpens)
{
    TFAnalyseSacemParGroupes w;
    run(w, 661, 668);
    // The view is chosen before the export because it decides which columns are written.
    w.rbRepartitions->setChecked(true);
    w.rbPercu->setChecked(true);
    QTemporaryDir dir;
    const QString path = dir.filePath("recettes.xls");
    // Queued before the click, since the file dialog takes its answer from there.
    ui::Dialogs::queueAnswer(path);
    w.cxButton1Click();
    ASSERT_EQ(ui::Dialogs::shown().size(), 1) << ui::Dialogs::shownTexts().join('\n').toStdString();
    EXPECT_EQ(ui::Dialogs::shown()[0].caption, "Nom du fichier à exporter");

    sheet::WorkbookReader::OpenResult book = sheet::WorkbookReader::open(path);
    ASSERT_TRUE(book) << book.error.toStdString();
    EXPECT_EQ(book.workbook->fileFormat(), sheet::WorkbookReader::FileFormat::Xls);
    // Visible columns only: 4 texts and 8 received amounts; a header row and 4 rows.
    EXPECT_EQ(book.workbook->lastColumn(0), 11);
    EXPECT_EQ(book.workbook->lastRow(0), 4);
    EXPECT_EQ(book.workbook->cell(0, 0, 0).text, "nom");
    EXPECT_EQ(book.workbook->cell(0, 0, 4).text, "r661paye");
    // Row 0 holds the field names and row 1 Alpha's "Deux", so row 2 is Alpha's "Un", whose amount
    // for 661 is 100.
    EXPECT_EQ(book.workbook->cell(0, 2, 1).text, "Un");
    EXPECT_DOUBLE_EQ(book.workbook->cell(0, 2, 4).number, 100);
    EXPECT_FALSE(book.workbook->cell(0, 1, 4).exists()); // no line: a blank cell

    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    // The checks above have already run at this point; only the conversion is left out where
    // soffice is not installed.
    if (soffice.isEmpty())
        GTEST_SKIP() << "LibreOffice (soffice) is not installed";
    QProcess convert;
    convert.setWorkingDirectory(dir.path());
    // A profile inside the temporary directory keeps the conversion apart from the user's own
    // settings and from a LibreOffice that is already running.
    convert.start(soffice, {QStringLiteral("-env:UserInstallation=file://") + dir.filePath(QStringLiteral("profile")),
                            QStringLiteral("--headless"), QStringLiteral("--convert-to"),
                            QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,false"),
                            QStringLiteral("--outdir"), dir.path(), path});
    // Allows up to three minutes, as a first start has to create the profile.
    ASSERT_TRUE(convert.waitForFinished(180000));
    // The converter names its output after the input, so recettes.xls gives recettes.csv. A
    // conversion that failed shows up here as a file that cannot be opened.
    QFile csv(dir.filePath(QStringLiteral("recettes.csv")));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly)) << convert.readAllStandardError().toStdString();
    const QStringList lines = QString::fromUtf8(csv.readAll()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 5);
    EXPECT_TRUE(lines[0].startsWith("nom,titrelong,idoeu,aggname,r661paye")) << lines[0].toStdString();
    EXPECT_TRUE(lines[2].startsWith("Alpha,Un,1,")) << lines[2].toStdString();
    // Only the start and the end of the line are compared, because the names between them can come
    // in either order. The end covers 661 to 668: 100, 30, two blanks, 10, three blanks.
    EXPECT_TRUE(lines[2].endsWith(",100.00,30.00,,,10.00,,,")) << lines[2].toStdString();
}

// The two added lines stretch the range to 850 distributions and 125 years, which asks for 4 + 2 *
// 975 = 1954 columns, above PostgreSQL's limit of 1664.
TEST_F(ReceiptsTest, ARangeTooWideForTheServerEndsInItsMessage)
{
    // 150 to 999 asks for more columns than a result may have: the server's
    // refusal is shown and the previous results stay.
    db.exec("INSERT INTO rights (idoeu, sacem_numrepart, typeofrights_text, amountpaid, sharecollected) VALUES "
            "(1, 150, 'DEP', 1, 100), (1, 999, 'DEP', 1, 100)");
    TFAnalyseSacemParGroupes w;
    // Run first on the narrow range, so there is a result of 4 rows and 24 columns that the
    // refused query must not disturb.
    run(w, 661, 668);
    ASSERT_TRUE(ui::Dialogs::shown().isEmpty());
    run(w, 0, 999);
    ASSERT_EQ(ui::Dialogs::shown().size(), 1);
    // Looks only for the limit in the server's text, which does not depend on the wording around
    // it.
    EXPECT_TRUE(ui::Dialogs::shown()[0].text.contains("1664")) << ui::Dialogs::shown()[0].text.toStdString();
    EXPECT_EQ(w.qResultats->recordCount(), 4);
    EXPECT_EQ(w.GResultats->rowCount(), 4);
    // The column count matters most here: a grid already prepared for the refused range would no
    // longer have 24.
    EXPECT_EQ(w.GResultats->columnCount(), 24);
    // A range of some 500 distributions still runs.
    ui::Dialogs::resetScript();
    // The lines found start at 661 and end at 999, so the query has 339 distributions and 85
    // years: 4 + 2 * 424 = 852 columns, within the limit.
    run(w, 600, 999);
    EXPECT_TRUE(ui::Dialogs::shown().isEmpty()) << ui::Dialogs::shownTexts().join('\n').toStdString();
    EXPECT_EQ(w.qResultats->recordCount(), 4);
}

// Focuses a row and calls the double-click handler directly, then looks for the work window among
// the open ones by class name.
TEST_F(ReceiptsTest, ADoubleClickOpensTheRowsWork)
{
    TFAnalyseSacemParGroupes w;
    run(w, 661, 668);
    w.GResultats->setFocusedSourceRow(0); // Alpha, "Deux"
    w.VResultatsDblClick();
    QStringList titles;
    // The window under test is left out, as it may be in the list itself. metaObject() gives the
    // class name with its namespaces, which is why the full name is compared.
    for (QWidget *win : core::ApplicationWindows())
        if (win != &w)
            titles << win->metaObject()->className();
    EXPECT_TRUE(titles.contains("kest::records::TFFicheOeuvre")) << titles.join(',').toStdString();
    // Closes what the double click opened before w goes out of scope. w lives on the stack and is
    // destroyed there, so it is passed over.
    for (QWidget *win : core::ApplicationWindows())
        if (win != &w)
            win->close();
}
