// The net profitability on the worked example of the statement computation:
// what each work collected, what is paid back to the holders the publisher
// does not manage, the workbook and the two reports that use it.
#include "groups/CalculDeRentabilite.h"

#include "../listviews/ListFixture.h"
#include "ProfitabilityOracle.h"

#include "core/Utils.h"
#include "groups/ListeGroupesOeuvres.h"
#include "listviews/ListeAD.h"
#include "listviews/frameSmartList.h"
#include "platform/db/DbError.h"
#include "platform/db/PgQuery.h"
#include "platform/report/ReportEngine.h"
#include "platform/report/ReportPreview.h"
#include "platform/sheet/WorkbookReader.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using kest::groups::TFCalculDeRentabilite;
using kest::test::ListTest;
using kest::test::publishedResults;
using kest::test::publishPeriod;
using kest::ui::Dialogs;

namespace {

// The name is relative to the statements folder of the test fixtures, so "royalty-example.sql" is
// read as "statements/royalty-example.sql".
QString fixture(const char *name)
{
    return kest::test::fixtureText(QStringLiteral("statements/") + QLatin1String(name));
}

// Text that computed() puts in the selectoeuvres macro of qRentNew. Its :idgr parameter thereby
// becomes a parameter of qRentNew itself, which is why computed() binds idgr on that query. A
// replacement must give the same two columns, idoeu and nom, as the report test does to carry a
// group name.
const char *const kGroupWorks = "select distinct idoeu,''::VARCHAR(100) AS nom from oegroupes where idgroupe=:idgr";

// Fixture for tests that check one set of seeded amounts through several outputs. computed() runs
// the calculation and leaves qRentNew closed but bound; newRows() then opens it and turns its rows
// into text. The workbook and report tests feed the same holder to SaveXLS or to the report
// layout, while the two list tests start from a window's action and look for the preview it
// opened. The other helpers reduce a laid-out report or a PDF to strings that can be compared
// directly.
class ProfitabilityTest : public ListTest
{
protected:
    void SetUp() override
    {
        // The base set-up comes first because the statements below already use db.
        ListTest::SetUp();
        kest::core::UserSettingsPrefix = QStringLiteral("00000000000000AA.tester");
        // The example's work 100 collects 1000 (DRM) and 200 (foreign DEP); work
        // 101's lines add up to 0; work 102 has no line. Group 1 holds all three,
        // group 2 none.
        db.exec(fixture("royalty-example.sql"));
        // These statements need work 100 and holder 10, which the script above loads. The two
        // lines of work 101 cancel out (50 - 50 = 0) but carry different dates, so a computation
        // starting on 2 February 2024 keeps the -50 alone; the last test of this class relies on
        // that.
        db.exec(R"(
            UPDATE oeu SET cocv = 'E100' WHERE idoeu = 100;
            UPDATE ad SET codecle = 'A01' WHERE idad = 10;
            INSERT INTO oeu (idoeu, titrelong, cocv) VALUES (101, 'Zéro', 'Z1'), (102, 'Sans ligne', 'S1');
            INSERT INTO rights (idright, idoeu, idtypeofright, amountpaid, currency, date_paid) VALUES
                (1003, 101, 2, 50, 'EUR', '2024-02-01'), (1004, 101, 2, -50, 'EUR', '2024-02-02');
            INSERT INTO groupes (idgroupe, nom) VALUES (1, 'Catalogue A'), (2, 'Vide');
            INSERT INTO oegroupes (idgroupe, idoeu) VALUES (1, 100), (1, 101), (1, 102);
        )");
    }

    // Removes the windows a test left open before the base fixture is torn down: the previews
    // first, then the application's windows, then the deletions that Qt had postponed.
    void TearDown() override
    {
        // The previews are collected before the first one is deleted. A QPointer turns null if its
        // widget is destroyed along with another one, and deleting null does nothing, so no
        // preview is deleted twice.
        QList<QPointer<QWidget>> previews;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<kest::report::ReportPreview *>(w))
                previews << w;
        for (const QPointer<QWidget> &w : previews)
            delete w.data();
        for (QWidget *w : kest::core::ApplicationWindows())
            delete w;
        // Objects released through deleteLater() wait for the event loop, which no longer runs
        // here. Sending these events by hand destroys them before the base fixture goes away.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ListTest::TearDown();
    }

    /// A holder over the works of a group, computed over every line.
    std::unique_ptr<TFCalculDeRentabilite> computed(int idgroupe, bool eliminer, const char *selection = kGroupWorks)
    {
        // The macro and both parameters are set on the closed query, since they decide what it
        // will select when a caller opens it. The two absent dates leave the calculation without a
        // period limit. The holder is returned to the test, which may run calculeOeuvres again on
        // it.
        auto calc = std::make_unique<TFCalculDeRentabilite>();
        calc->qRentNew->close();
        calc->qRentNew->setMacro("selectoeuvres", selection);
        calc->qRentNew->bind("idgr", idgroupe);
        calc->qRentNew->bind("elimineroeuvresazero", eliminer);
        // EXPECT rather than ASSERT: the fatal form returns without a value, which does not
        // compile in a function that returns a pointer.
        EXPECT_TRUE(calc->calculeOeuvres(std::nullopt, std::nullopt));
        return calc;
    }

    /// Per work of a laid-out report, "code collected paid-back net" as
    /// numbers with a decimal point, sorted; a work without lines (blank
    /// amounts) is left out. The summary's collected, paid-back and net
    /// amounts come last.
    static QStringList reportFigures(const kest::report::LaidOutReport &report)
    {
        // Makes a printed amount comparable with a computed one: "1 200,00" loses its space, then
        // its comma becomes a point, giving "1200.00". A blank amount stays empty, which flush
        // tests for below.
        auto number = [](QString text) {
            text.remove(QRegularExpression(QStringLiteral("\\s")));
            return text.replace(u',', u'.');
        };
        QStringList works, summary;
        QString code;
        QStringList amounts;
        // Closes the work being read. It is kept when a code was seen, exactly three amounts
        // followed it and the first is not blank; otherwise it is dropped. Code and amounts are
        // cleared in both cases, so nothing leaks into the next work.
        auto flush = [&] {
            if (!code.isEmpty() && amounts.size() == 3 && !amounts[0].isEmpty())
                works << code + u' ' + amounts.join(u' ');
            code.clear();
            amounts.clear();
        };
        for (const auto &page : report.pages)
            for (const auto &item : page.items) {
                // Items that come from no cell have no name to test, and reading one would go
                // through a null pointer.
                if (!item.cell)
                    continue;
                const QString &name = item.cell->name;
                // A code cell starts a new work, so the previous one is closed first. This depends
                // on the layout giving a work's code before its three amounts, and the amounts in
                // the order collected, paid back, net.
                if (name == QLatin1String("mCocv")) {
                    flush();
                    code = item.text;
                } else if (name == QLatin1String("mcollecte") || name == QLatin1String("mreverse")
                           || name == QLatin1String("mnps")) {
                    amounts << number(item.text);
                } else if (name == QLatin1String("mTotalcollecte") || name == QLatin1String("mTotalreverse")
                           || name == QLatin1String("mTotalnps")) {
                    summary << number(item.text);
                }
            }
        // The last work has no code cell after it to close it.
        flush();
        // The works are sorted before the summary is appended, so the three totals stay at the end
        // in the order in which the report printed them.
        works.sort();
        return works + summary;
    }

    /// The collected, paid-back and net sums of "code collected paid-back net" rows.
    static QStringList sums(const QStringList &figures)
    {
        // The first field of a row is the work's code, hence the i + 1 below. "E100 1200.00 464.00
        // 736.00" adds 1200, 464 and 736 to the three totals. A row needs at least four fields,
        // and a code containing a space would shift the amounts.
        double total[3] = {0, 0, 0};
        for (const QString &row : figures) {
            const QStringList v = row.split(u' ');
            for (int i = 0; i < 3; ++i)
                total[i] += v[i + 1].toDouble();
        }
        QStringList out;
        for (double t : total)
            out << QString::number(t, 'f', 2);
        return out;
    }

    // Turns the rows of an open query into lines of text, with the fields in the order asked for.
    // A NULL is written "-", which keeps a work without lines distinct from one whose amounts are
    // 0.00, and a double gets two decimals so that the comparison does not hang on its last
    // digits.
    static QStringList rows(kest::db::PgQuery &q, const QStringList &fields)
    {
        QStringList out;
        for (int r = 0; r < q.recordCount(); ++r) {
            QStringList values;
            for (const QString &f : fields) {
                const QVariant v = q.valueAt(r, q.fieldIndex(f));
                values << (v.isNull() ? QStringLiteral("-")
                           : v.typeId() == QMetaType::Double ? QString::number(v.toDouble(), 'f', 2)
                                                              : v.toString());
            }
            out << values.join(' ');
        }
        return out;
    }

    // Closes and reopens the query, so the rows reflect the database as it is now without running
    // calculeOeuvres again. The macro and the parameters set by computed() still apply.
    static QStringList newRows(TFCalculDeRentabilite &calc)
    {
        calc.qRentNew->close();
        calc.qRentNew->open();
        return rows(*calc.qRentNew,
                    {"cocv", "totdep", "totdrm", "totphono", "totdd", "collecte", "reverse", "nps"});
    }

    // Looks among the top-level widgets and returns the first preview found, or null. A test that
    // expects no new preview must therefore delete the earlier one first.
    static kest::report::ReportPreview *openPreview()
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *p = qobject_cast<kest::report::ReportPreview *>(w))
                return p;
        return nullptr;
    }

    // Joins the text of the pages of the generated PDF, so a test can look for a phrase without
    // knowing which page it falls on.
    static QString pdfText(kest::report::ReportPreview *preview)
    {
        QString text;
        for (int p = 0; p < preview->document()->pageCount(); ++p)
            text += preview->document()->getAllText(p).text() + "\n";
        return text;
    }

    // Lists the bands page by page. A band that was laid out several times appears as often, so
    // callers test whether a name is present and not how many there are.
    static QStringList bandNames(const kest::report::LaidOutReport &report)
    {
        QStringList out;
        for (const auto &page : report.pages)
            for (const auto &band : page.bands)
                out << band.name;
        return out;
    }
};

} // namespace

TEST_F(ProfitabilityTest, WorksTotallingZeroOrWithoutLinesAreLeftOutOnlyWhenAsked)
{
    // The fields follow the order used in newRows(): 0 + 1000 + 0 + 200 gives 1200 collected, and
    // 1200 - 464 paid back leaves 736 net.
    const QString example = "E100 0.00 1000.00 0.00 200.00 1200.00 464.00 736.00";
    // With the option set, both the work whose lines cancel out (Z1) and the one without lines
    // (S1) disappear. Without it they stay, Z1 with zeros and S1 with NULLs.
    const struct {
        bool eliminer;
        QStringList expected;
    } cases[] = {
        {true, {example}},
        {false, {example, "S1 - - - - - - -", "Z1 0.00 0.00 0.00 0.00 0.00 0.00 0.00"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.eliminer);
        auto calc = computed(1, c.eliminer);
        EXPECT_EQ(newRows(*calc), c.expected);
    }
}

TEST_F(ProfitabilityTest, AShareTheHouseManagesIsCollectedButNotPaidBack)
{
    auto calc = computed(1, true);
    // P (gereparkest) holds 60 % of the DRM line and 68 % of the foreign one:
    // 600 + 136 stay in the net; A and C get 200 + 32 each.
    EXPECT_EQ(newRows(*calc), QStringList{"E100 0.00 1000.00 0.00 200.00 1200.00 464.00 736.00"});

    // qRentAd gives the holders of one work, so the work is bound before opening. P has no row in
    // the result: its shares stay with the house. For A and C the base is 80 % of 1200, that is
    // 960, and 728 / 960 gives the 75.83 %.
    calc->qRentAd->bind("idoeu", 100);
    calc->qRentAd->open();
    // 80 % of 1200 less 232 paid back: 728, 75.83 % of the holder's base.
    const QStringList byHolder{"A 80.00 232.00 728.00 75.83", "C 80.00 232.00 728.00 75.83"};
    EXPECT_EQ(rows(*calc->qRentAd, {"nomad", "baseredevance", "reverse", "nps", "pct"}), byHolder);

    // The company filter keeps the example's company only.
    for (int idsoc : {1, 2}) {
        // The macro adds a condition with its own :idsoc parameter, so it is set on the closed
        // query and before that parameter is bound. Company 1 gives back the two holders, company
        // 2 none.
        calc->qRentAd->close();
        calc->qRentAd->setMacro("filterbysoc", "AND q.idsoc=:idsoc");
        calc->qRentAd->bind("idoeu", 100);
        calc->qRentAd->bind("idsoc", idsoc);
        calc->qRentAd->open();
        EXPECT_EQ(calc->qRentAd->recordCount(), idsoc == 1 ? 2 : 0) << idsoc;
    }

    // Once the house no longer manages P, its shares are paid back too.
    db.exec("UPDATE ad SET gereparkest = false WHERE idad = 12");
    // The calculation is not run again here: newRows() just reopens the query, so the management
    // flag is read at that point. P's 600 + 136 = 736 join the 464 already paid back, which makes
    // 1200 and leaves a net of 0.
    EXPECT_EQ(newRows(*calc), QStringList{"E100 0.00 1000.00 0.00 200.00 1200.00 1200.00 0.00"});
}

TEST_F(ProfitabilityTest, AFailedComputationRestoresTheCursorAndKeepsThePreviousResults)
{
    auto calc = computed(1, true);
    // The period ends before it starts, and the computation reports that as a database error. The
    // exception leaves calculeOeuvres, so the wait cursor has to be restored on that path too.
    EXPECT_THROW(calc->calculeOeuvres(QDate(2024, 5, 1), QDate(2024, 1, 1)), kest::db::DbError);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // The single row is E100, from the computation that succeeded before. Works that total zero
    // are excluded here.
    EXPECT_EQ(newRows(*calc).size(), 1);
}

TEST_F(ProfitabilityTest, TheWorkbookHoldsTheWorksAndATotalsRowOfFormulas)
{
    QTemporaryDir dir;
    // The number of works also names the files, rent0.xls and rent3.xls, which the conversion at
    // the end of the test picks up again.
    const struct {
        int idgroupe;
        int works;
    } cases[] = {{2, 0}, {1, 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.works);
        // Forgets the dialogs of the previous case, so that exactly one is expected for this
        // export.
        Dialogs::resetScript();
        auto calc = computed(c.idgroupe, false);
        const QString file = dir.filePath(QStringLiteral("rent%1.xls").arg(c.works));
        ASSERT_TRUE(calc->SaveXLS(file, "Calcul de rentabilité - test"));
        ASSERT_EQ(Dialogs::shown().size(), 1);
        EXPECT_EQ(Dialogs::shown()[0].kind, "alert");
        EXPECT_EQ(Dialogs::shown()[0].caption, "Calcul de rentabilité");
        EXPECT_EQ(Dialogs::shown()[0].text, "Export effectué : " + file);

        auto opened = kest::sheet::WorkbookReader::open(file);
        ASSERT_TRUE(opened) << opened.error.toStdString();
        const kest::sheet::WorkbookReader &wb = *opened.workbook;
        EXPECT_EQ(wb.fileFormat(), kest::sheet::WorkbookReader::FileFormat::Xls);
        // Cells are addressed by sheet, row and column, counted from 0: the title is in row 0, the
        // headings in row 2 and the works start in row 3.
        EXPECT_EQ(wb.cell(0, 0, 0).text, "Calcul de rentabilité - test");
        EXPECT_EQ(wb.cell(0, 2, 0).text, "Groupe");
        EXPECT_EQ(wb.cell(0, 2, 10).text, "Net");
        // With three works, rows 3 to 5 hold them and the totals fall in row 6; with none, the
        // totals come directly under the headings, in row 3.
        const int totals = c.works + 3; // sheet row works + 4
        // Sums of the works' rows; without works, zeros rather than sums of rows 4 to 3,
        // which would include their own cell.
        for (int column = 3; column <= 10; ++column)
            EXPECT_EQ(wb.cell(0, totals, column).isFormula(), c.works > 0) << column;
        EXPECT_FALSE(wb.cell(0, totals, 2).exists());
        if (c.works == 3) {
            EXPECT_EQ(wb.cell(0, 3, 1).text, "E100");
            // The amounts have one more column than newRows() shows: a SACEM subtotal of 1000 in
            // column 6, before the foreign amount, the collected total, the paid-back amount and
            // the net.
            EXPECT_EQ(wb.cell(0, 3, 6).number, 1000); // TotalSACEM
            EXPECT_EQ(wb.cell(0, 3, 9).number, 464);
            EXPECT_FALSE(wb.cell(0, 4, 3).exists()); // the work without lines has no amounts
            // These cells hold formulas, and the number read is the result stored with them. The
            // blank amounts of S1 and the zeros of Z1 add nothing, so the totals equal the figures
            // of E100.
            EXPECT_EQ(wb.cell(0, totals, 8).number, 1200);
            EXPECT_EQ(wb.cell(0, totals, 10).number, 736);
        } else {
            EXPECT_EQ(wb.cell(0, totals, 8).number, 0);
        }
    }

    // A file that cannot be written is an error, and nothing is announced.
    Dialogs::resetScript();
    // The folder "missing" was not created in the temporary directory, so the file cannot be
    // opened for writing. SaveXLS returns false and shows one dialog of another kind than the
    // success alert.
    auto calc = computed(1, false);
    EXPECT_FALSE(calc->SaveXLS(dir.filePath("missing/rent.xls"), "x"));
    ASSERT_EQ(Dialogs::shown().size(), 1);
    EXPECT_NE(Dialogs::shown()[0].kind, "alert");

    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    // Skipping ends the test at this point, after the checks on the stored values; what remains
    // needs the external program.
    if (soffice.isEmpty())
        GTEST_SKIP() << "LibreOffice (soffice) is not installed";
    // LibreOffice computes the formulas itself.
    QProcess convert;
    convert.setWorkingDirectory(dir.path());
    // A profile inside the temporary directory keeps the run apart from the user's own settings
    // and from an instance that is already open. Both workbooks are converted in one start of the
    // program.
    convert.start(soffice, {QStringLiteral("-env:UserInstallation=file://") + dir.filePath(QStringLiteral("profile")),
                            QStringLiteral("--headless"), QStringLiteral("--convert-to"),
                            QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,false"),
                            QStringLiteral("--outdir"), dir.path(), dir.filePath(QStringLiteral("rent0.xls")),
                            dir.filePath(QStringLiteral("rent3.xls"))});
    ASSERT_TRUE(convert.waitForFinished(180000));
    // The line is counted from 0, as the sheet rows are: 3 for the workbook without works and 6
    // for the one with three. In the second, 0 + 1000 + 0 gives the subtotal 1000, and adding 200
    // gives 1200 = 464 + 736.
    const struct {
        const char *file;
        int line;
        const char *expected;
    } sheets[] = {{"rent0.csv", 3, ",,,0,0,0,0,0,0,0,0"}, {"rent3.csv", 6, ",,,0,1000,0,1000,200,1200,464,736"}};
    for (const auto &sheet : sheets) {
        QFile csv(dir.filePath(QString::fromLatin1(sheet.file)));
        ASSERT_TRUE(csv.open(QIODevice::ReadOnly)) << sheet.file << convert.readAllStandardError().toStdString();
        const QStringList lines = QString::fromUtf8(csv.readAll()).split(u'\n');
        // Fatal, because the next line indexes the list and a shorter file would be read out of
        // bounds.
        ASSERT_GT(lines.size(), sheet.line) << sheet.file;
        EXPECT_EQ(lines[sheet.line].trimmed(), QString::fromLatin1(sheet.expected)) << sheet.file;
    }
}

TEST_F(ProfitabilityTest, TheReportShowsGroupsAndHoldersOnlyWhenAsked)
{
    // This selection puts a real name in nom, which the report prints in the group's header and
    // footer.
    auto calc = computed(1, false, "SELECT idoeu, 'Catalogue A'::varchar(100) AS nom FROM oegroupes WHERE idgroupe=:idgr");
    // The variables decide which bands are laid out and what the subtitle says, so they are set
    // before PrepareReport and the layout. The report is laid out directly, without a preview
    // window.
    calc->repRentNew->setVariable("SousTitreDecompte", "Tous");
    calc->repRentNew->setVariable("showad", true);
    calc->repRentNew->setVariable("showgroups", true);
    calc->PrepareReport();
    kest::report::LaidOutReport laid = kest::report::layoutReport(*calc->repRentNew);
    const QStringList bands = bandNames(laid);
    for (const char *band : {"GroupHeader1", "GroupFooter1", "DetailData1", "DetailLine"})
        EXPECT_TRUE(bands.contains(band)) << band;
    const QString text = laid.pageText(0);
    // The holder's rate is 728 / 960 = 75,83 % and the work's rate 736 / 1200 = 61,33 %.
    for (const char *expected : {"CALCUL DE RENTABILITÉ NETTE", "Tous", "Groupe Catalogue A", "Total Catalogue A",
                                 "75,83 %", "728,00", "61,33 %", "736,00"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\n" << text.toStdString();
}

TEST_F(ProfitabilityTest, TheGroupsListPreviewsItsFocusedGroupWithoutGroupsOrHolders)
{
    // A period the statements window computed: the group's report computes
    // its works apart and leaves these results, their stamp and the
    // estimation that reads them as they are.
    publishPeriod(db, "DATE '2024-01-01'", "DATE '2024-03-31'", 130);
    // Taken right after publishing, as the reference for the later comparisons: a report or a
    // computation that touched the published results would change this text.
    const QString before = publishedResults(db);
    ASSERT_FALSE(before.startsWith('|'));

    db.exec("DELETE FROM listtemplates WHERE maintable='groupes'");
    db.exec("INSERT INTO listtemplates (name, maintable, virtualtablename, isdefault) VALUES ('std', 'groupes', "
            "'groupes', TRUE)");
    // Reads back the template inserted just above to get its key, so it must follow that
    // statement. Pairing the template with the two unnested names gives two field rows.
    db.exec("INSERT INTO ltfields (idlisttemplate, fieldname) SELECT idlisttemplate, f FROM listtemplates, "
            "unnest(ARRAY['idgroupe','nom']) f WHERE maintable='groupes'");
    auto w = std::make_unique<kest::groups::TFListeGroupesOeuvres>(nullptr, "groupes");
    // The unique_ptr owns the window. If closing also deleted it, the pointer would free it a
    // second time.
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    w->show();
    QApplication::processEvents();
    // The action works on the focused row, so group 1 is focused first. Triggering a disabled
    // action does nothing in Qt, hence the check on isEnabled() before the call.
    ASSERT_TRUE(w->frmSmartList1->vList->locate("idgroupe", 1));
    ASSERT_TRUE(w->aCalculDeRentabilite->isEnabled());
    w->aCalculDeRentabilite->trigger();
    // An error would surface as a dialog, and its text is then printed with the failure.
    ASSERT_TRUE(Dialogs::shown().isEmpty()) << Dialogs::shownTexts().join('\n').toStdString();
    EXPECT_TRUE(w->findChildren<TFCalculDeRentabilite *>().isEmpty()); // freed
    kest::report::ReportPreview *preview = openPreview();
    ASSERT_NE(preview, nullptr);
    const QString text = pdfText(preview);
    for (const char *expected : {"CALCUL DE RENTABILITÉ NETTE", "Groupe Catalogue A", "Chanson exemple", "Sans ligne",
                                 "464,00", "736,00", "61,33 %"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\n" << text.toStdString();
    // The same four bands that the previous test finds when it asks for groups and holders must be
    // absent here.
    const QStringList bands = bandNames(preview->report());
    for (const char *band : {"GroupHeader1", "GroupFooter1", "DetailData1", "DetailLine"})
        EXPECT_FALSE(bands.contains(band)) << band;

    EXPECT_EQ(publishedResults(db), before);
    EXPECT_NO_THROW(db.exec("SELECT calculeestimation(1, 0)"));
    // An empty or NULL list of works computes nothing, never the whole catalogue.
    for (const char *works : {"'{}'", "NULL"}) {
        EXPECT_EQ(db.scalar(QString("SELECT r_lines FROM calculedecomptes_oeuvres(NULL, NULL, %1::int[], ").arg(works)
                            + kest::test::computationFlags(130) + ", false)"),
                  "0")
            << works;
        EXPECT_EQ(publishedResults(db), before) << works;
    }
}

TEST_F(ProfitabilityTest, TheHolderListPreviewsTheWorksOfTheFocusedHolderAsThePeriodComputesThem)
{
    // A second work of A, with a line after the first quarter, and a work
    // with lines A has no part in.
    db.exec(R"(
        INSERT INTO oeu (idoeu, titrelong, cocv) VALUES (103, 'Autre titre', 'T103'), (104, 'Sans A', 'N104');
        INSERT INTO copyrightad (idcopyright, idoeu, idad, role, iscontrolled, qpdepsacem, qpdrmsacem, qpphonosacem,
                                 mechowned, perfowned, syncowned, mechcoll, perfcoll, synccoll, qpspecialsplitrate)
        VALUES (204, 103, 10, 'A', true, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100),
               (205, 104, 11, 'C', true, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100);
        INSERT INTO royaltiesad (idroyalty, idoeu, idad, qpdep, qpdrm, baseredevance) VALUES
            (503, 103, 10, 50, 50, 100), (504, 104, 11, 50, 50, 100);
        INSERT INTO rights (idright, idoeu, idtypeofright, tisn, amountpaid, currency, date_paid) VALUES
            (1005, 103, 1, 250, 300, 'EUR', '2024-02-20'), (1006, 103, 1, 250, 40.50, 'EUR', '2025-06-01'),
            (1007, 104, 1, 250, 80, 'EUR', '2024-02-20');
    )");
    // What the period computation gives for A's works over every line and
    // kind, then the period the statements window published.
    publishPeriod(db, "NULL", "NULL", 0x1FFFFFu);
    // Read between the two publications: these are the figures over every line, and the next call
    // publishes a quarter in their place. Work 103 shows the difference, since its line of 40.50
    // dated June 2025 lies outside that quarter while its 300 lies inside.
    const QStringList expected = kest::test::publishedFigures(db, "SELECT idoeu FROM copyrightad WHERE idad = 10");
    ASSERT_EQ(expected.size(), 2) << expected.join(';').toStdString();
    publishPeriod(db, "DATE '2024-01-01'", "DATE '2024-03-31'", 130);
    const QString before = publishedResults(db);

    addTemplate("default", "ad", {"idad", "nomad"});
    auto w = std::make_unique<kest::listviews::TFListeAD>();
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    ASSERT_TRUE(w->aRefreshExecute());
    // Focuses A, whose works the action will report on.
    ASSERT_TRUE(w->frmSmartList1->vList->locate("idad", 10));
    ASSERT_TRUE(w->aCalculRentabiliteNette->isEnabled());
    w->aCalculRentabiliteNette->trigger();
    ASSERT_TRUE(Dialogs::shown().isEmpty()) << Dialogs::shownTexts().join('\n').toStdString();
    kest::report::ReportPreview *preview = openPreview();
    ASSERT_NE(preview, nullptr);
    const QString text = pdfText(preview);
    for (const char *expected : {"A01 - A", "Chanson exemple", "Autre titre", "464,00"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\n" << text.toStdString();
    EXPECT_FALSE(text.contains("Sans ligne")); // A has no copyright line on it
    EXPECT_FALSE(text.contains("Sans A"));
    // Each work's figures and the totals are those of the period computation.
    EXPECT_EQ(reportFigures(preview->report()), expected + sums(expected));
    EXPECT_EQ(publishedResults(db), before);
    EXPECT_NO_THROW(db.exec("SELECT calculeestimation(1, 0)"));
    // Without this, openPreview() would find the first report again and the check on the
    // interrupted run would fail.
    delete preview;

    // Interrupted, it shows nothing and still leaves the published period alone.
    EXPECT_TRUE(kest::test::interruptWhileWaiting(db, [&] { w->aCalculRentabiliteNette->trigger(); }));
    // An interruption is not reported as an error: no dialog opens, and the cursor is restored as
    // after a normal run.
    EXPECT_TRUE(Dialogs::shown().isEmpty()) << Dialogs::shownTexts().join('\n').toStdString();
    EXPECT_EQ(openPreview(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(publishedResults(db), before);
}

TEST_F(ProfitabilityTest, AProfitabilityRunLeavesThePublishedPeriodToTheEstimation)
{
    publishPeriod(db, "DATE '2024-01-01'", "DATE '2024-03-31'", 130);
    const QString before = publishedResults(db);
    // Shows that the estimation accepts the published period before the other runs, so that a
    // failure of the same call at the end can be put down to them.
    EXPECT_NO_THROW(db.exec("SELECT calculeestimation(1, 0)"));
    // Other dates and kinds, twice in the same session: the second run
    // replaces the first one's results there.
    auto calc = computed(1, false);
    // The second run, after the one inside computed(). Starting on 2 February drops the +50 of
    // work 101 dated the day before and keeps its -50, so Z1 changes from 0 to -50 collected with
    // nothing paid back. E100 keeps its figures.
    EXPECT_TRUE(calc->calculeOeuvres(QDate(2024, 2, 2), std::nullopt));
    EXPECT_EQ(newRows(*calc), (QStringList{"E100 0.00 1000.00 0.00 200.00 1200.00 464.00 736.00", "S1 - - - - - - -",
                                           "Z1 0.00 -50.00 0.00 0.00 -50.00 0.00 -50.00"}));
    EXPECT_EQ(publishedResults(db), before);
    EXPECT_NO_THROW(db.exec("SELECT calculeestimation(1, 0)"));
}
