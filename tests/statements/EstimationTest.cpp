// The statement list, the checks tab and the payout check of a work, driven
// offscreen: on the worked example computed for real, and on a seeded
// statement list for the totals, colours and selection buttons.
#include "../core/CoreFixture.h"
#include "StatementTestSupport.h"

#include "core/DM_QuickQueries.h"
#include "core/DataModule.h"
#include "core/DelphiFormat.h"
#include "core/frameUtilPeriodSelector.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/registry/Registry.h"
#include "platform/report/ReportPreview.h"
#include "platform/sheet/WorkbookReader.h"
#include "platform/ui/BandedGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/VerticalGrid.h"
#include "records/FicheDroits.h"
#include "records/FicheOeuvre.h"
#include "statements/DecomptesV10.h"
#include "statements/EstimList.h"
#include "statements/ThresholdEdit.h"
#include "statements/VerifReversements.h"

#include "TestDatabase.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QFile>
#include <QLabel>
#include <QPdfDocument>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <libpq-fe.h>

#include <gtest/gtest.h>

using namespace kest::test;
using kest::statements::EstimListModel;
using kest::statements::TFDecomptesV10;
using kest::statements::TFVerifReversements;
using kest::ui::Dialogs;

namespace {

QString mainScalar(const QString &sql)
{
    kest::db::PgQuery q(kest::core::DM->PgConnection1);
    q.setSql(sql);
    q.open();
    return q.isNullAt(0, 0) ? QStringLiteral("NULL") : q.valueAt(0, 0).toString();
}

// Fixture for the tests below. The window, the test database and the output directory come from
// the base; the helpers here prepare data, open the window and translate ids into rows. Data comes
// either from computeExample(), which runs the real computation before open(), or from seedList(),
// which opens the window itself, so a test uses one or the other.
class EstimationTest : public StatementsWindowTest
{
protected:
    void TearDown() override
    {
        // These windows are created without a parent, so closing the main window would not take
        // them along. A test stopped by a failing ASSERT never reaches its own close(), which is
        // why leftovers are closed here, before the base tears down what they may still be using.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<TFVerifReversements *>(w) || qobject_cast<kest::records::TFFicheDroit *>(w)
                || qobject_cast<kest::report::ReportPreview *>(w))
                w->close();
        StatementsWindowTest::TearDown();
    }
    /// The worked example, computed for the period (optionally without the publisher's row).
    void computeExample(bool withPublisherRow = true)
    {
        db.exec(fixture("royalty-example.sql"));
        // The row has to go before the computation below, whose stored results are what the tests
        // read. Royalty 502 is the row that the payout check test inserts again later to make the
        // lines come out right.
        if (!withPublisherRow)
            db.exec(QStringLiteral("DELETE FROM royaltiesad WHERE idroyalty = 502"));
        db.exec("SELECT * FROM calculedecomptes(DATE '2024-01-01', DATE '2024-03-31', NULL, " + computeFlags(130)
                + ", false)");
    }
    TFDecomptesV10 *open(bool quickQueries = true)
    {
        // The quick queries are created on the application's connection before the window exists.
        // Passing false leaves them out, and the checks tab then reads the verifs table as it
        // stands instead of filling it, which lets a test seed that table by hand.
        if (quickQueries)
            kest::core::CreateDMQ(kest::core::DM->PgConnection1);
        window = new TFDecomptesV10(nullptr);
        window->show();
        // Chooses the period with id 1, so that period must already be in the database when open()
        // is called. Both data helpers see to it: the example's fixture brings one and seedList()
        // inserts one first.
        window->vgCalculationOptions->setValue(QStringLiteral("ECalculationOptionsPeriod"), 1);
        return window;
    }
    // Finds a holder by id, because the tests do not rely on the order of the list. The result is
    // a row of the dataset, not of the grid: it goes through gridRowOf() before any call that
    // wants a grid row. It is -1 when the holder is not listed.
    int rowOf(int idad) const
    {
        for (int r = 0; r < window->qEstim->recordCount(); ++r)
            if (window->EstimValue(r, QStringLiteral("idad")).toInt() == idad)
                return r;
        return -1;
    }
    /// A statement list of the session's own, seeded by hand (no computation).
    void seedList()
    {
        // These rows go through the test's own connection and are there before the window opens,
        // since the window picks period 1 while opening. Account 20 is given members 10 and 11
        // here, which is the link the group selection button follows; holder 12 belongs to no
        // group.
        db.exec(QStringLiteral(
            "INSERT INTO periodes (idperiode, title, datemin, datemax, typesofrights) VALUES"
            " (1, 'T1', '2024-01-01', '2024-03-31', 1);"
            "INSERT INTO ad (idad, nom) VALUES (10, 'Alpha'), (11, 'Bravo'), (12, 'Charlie'), (20, 'Groupe');"
            "INSERT INTO groupesadlink (idadgroupe, idadmembre) VALUES (20, 10), (20, 11);"));
        open(false);
        // A temporary table exists only for the session that made it, so it has to be created
        // through the window's session and after open(). PostgreSQL looks in the temporary schema
        // first by default, so an unqualified "estimation" read in that session then finds these
        // rows instead of the permanent table.
        sessionExec(window, QStringLiteral("CREATE TEMP TABLE estimation (LIKE estimation INCLUDING DEFAULTS)"));
        // The rows are chosen to differ in what the tests look at: Alpha is closed on the period's
        // last day and has an opening balance and advances, Bravo is plain and not closed, Groupe
        // is a group account with large amounts that would stand out in a total, and Charlie has
        // company 0 and an amount to carry over.
        sessionExec(window, QStringLiteral(
            "INSERT INTO pg_temp.estimation (position, idad, nomad, idsoc, nomsociete, clientname, devise, isgroup,"
            " isheritier, idannuaire, date_closingperiod, droits, credex, apayer, collecte, montantdu, montantdumaster,"
            " openingbalance, avances, netpayable, laststatementnet, ispayable, areporter) VALUES"
            " (1, 10, 'Alpha', 1, 'S1', 'C1', 'EUR', false, false, 1, '2024-03-31', 100, 5, 90, 200, 100, 0, 1, 2, 87, 0, true, 0),"
            " (2, 11, 'Bravo', 1, 'S1', 'C1', 'EUR', false, false, 2, NULL, 50, 0, 40, 80, 50, 0, 0, 0, 40, 0, true, 0),"
            " (3, 20, 'Groupe', 1, 'S1', 'C1', 'EUR', true, false, 3, NULL, 1000, 50, 900, 3000, 1000, 0, 0, 0, 900, 0, false, 0),"
            " (4, 12, 'Charlie', 0, 'S0', 'C1', 'EUR', false, false, 4, '2024-03-31', 10, 0, 0, 20, 10, 0, 0, 0, 0, 0, true, 10)"));
    }
    /// The grid row of the footer closing a company's group (the outer level).
    int companyFooter(const QString &company) const
    {
        // Walks down the grid and remembers the name in the last outer header passed, because a
        // footer is recognised by the header above it. Inner levels are skipped on both sides, so
        // a nested footer cannot be taken for the company's. The name is matched as a part of the
        // header text, so the companies seeded for a test must not contain one another's names.
        // Returns -1 when nothing matches.
        kest::ui::BandedGrid *g = window->vEstim;
        QString current;
        for (int r = 0; r < g->rowCount(); ++r) {
            if (g->rowKind(r) == kest::ui::DataGrid::RowKind::GroupHeader && g->groupLevel(r) == 0)
                current = g->displayText(r, QStringLiteral("nomsociete"));
            if (g->rowKind(r) == kest::ui::DataGrid::RowKind::GroupFooter && g->groupLevel(r) == 0
                && current.contains(company))
                return r;
        }
        return -1;
    }

};

TEST_F(EstimationTest, TheExampleGivesItsTwoStatementsAndNeedsNoDirectoryEntry)
{
    computeExample();
    open();
    window->RunEstimation();
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << Dialogs::shownTexts().join(u'\n').toStdString();
    EXPECT_EQ(window->lSendStatus->text(), QStringLiteral("Estimation..."));
    ASSERT_EQ(window->qEstim->recordCount(), 2);
    const int a = rowOf(10), h = rowOf(13);
    ASSERT_GE(a, 0);
    ASSERT_GE(h, 0);
    // The amounts are compared with a tiny tolerance because decimals such as 228.80 have no exact
    // binary form.
    EXPECT_NEAR(window->EstimValue(a, "droits").toDouble(), 228.80, 1e-9);
    EXPECT_NEAR(window->EstimValue(a, "apayer").toDouble(), 207.10, 1e-9);
    EXPECT_NEAR(window->EstimValue(h, "droits").toDouble(), 114.40, 1e-9);
    EXPECT_TRUE(window->EstimValue(h, "isheritier").toBool());
    // isHidden() reports whether the button itself was hidden, whereas isVisible() would also be
    // false when a parent or its tab is not showing. The expression therefore says that the button
    // is hidden: both holders of the example already have their directory entry.
    EXPECT_FALSE(window->bCreateMissingDirectoryEntries->isHidden() == false);
    // Every row starts unselected; the footer counts the rows.
    EXPECT_EQ(window->vEstim->footerValue("vEstimValider").toDouble(), 0);
    EXPECT_EQ(window->vEstim->footerValue("idad").toInt(), 2);
}

TEST_F(EstimationTest, MissingDirectoryEntriesAreCreatedOncePerHolderThenTheListIsReloaded)
{
    computeExample();
    // Both ways from a holder to a directory entry are cut, the link table and the main entry id.
    // The old entries 1010 and 1013 stay in annuaire, and the query further down leaves them out,
    // so it finds a holder only if the link leads to a newly made entry.
    db.exec(QStringLiteral("DELETE FROM liensacteursannuaire; UPDATE ad SET idannuaire_main = NULL"));
    open();
    window->RunEstimation();
    ASSERT_TRUE(window->bCreateMissingDirectoryEntries->isHidden() == false);
    // Forgets the dialogs recorded so far, so that first() below is the message of this click and
    // not one from loading the list.
    Dialogs::resetScript();
    EXPECT_EQ(window->bCreateMissingDirectoryEntriesClick(), 2);
    // One "id:name" per link, in holder order. A holder given two entries would appear twice in
    // the string, so this comparison checks the number as well as the names.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT string_agg(l.idacteur || ':' || a.fullname, ',' ORDER BY l.idacteur)"
                                       " FROM liensacteursannuaire l JOIN annuaire a ON a.idannuaire = l.idannuaire"
                                       " WHERE a.idannuaire NOT IN (1010, 1013)")),
              "10:A,13:H");
    // Has to be an ASSERT: first() on an empty list is not allowed in Qt, so the test must stop
    // here when no dialog was shown.
    ASSERT_FALSE(Dialogs::shown().isEmpty());
    EXPECT_EQ(Dialogs::shown().first().kind, QStringLiteral("alert"));
    EXPECT_EQ(Dialogs::shown().first().caption, QStringLiteral("Création de fiches annuaire"));
    EXPECT_EQ(Dialogs::shown().first().text, QStringLiteral("2 fiche(s) créée(s)"));
    // The button goes away only once the list has been read again and no longer finds a holder
    // without an entry, so this covers the reload after the creation.
    EXPECT_FALSE(window->bCreateMissingDirectoryEntries->isHidden() == false);
}

TEST_F(EstimationTest, GroupAccountsCountNothingInTheTotalsAndTheColoursFollowTheirOrder)
{
    seedList();
    window->RunEstimation();
    kest::ui::BandedGrid *g = window->vEstim;
    ASSERT_EQ(window->qEstim->recordCount(), 4);
    // Footers: the group's 1000 and 50 count 0.
    EXPECT_DOUBLE_EQ(g->footerValue("droits").toDouble(), 160);
    EXPECT_DOUBLE_EQ(g->footerValue("credex").toDouble(), 5);
    // Unlike the two footers above, this one includes the group account: 100 + 50 + 1000 + 10 =
    // 1160. Without the group it would be 160.
    EXPECT_DOUBLE_EQ(g->footerValue("montantdu").toDouble(), 1160);
    // Group totals of the company S1.
    const int s1 = companyFooter("S1");
    ASSERT_GE(s1, 0);
    // What is to be paid in S1 without its group account: 90 for Alpha plus 40 for Bravo. The
    // expected texts are built with the same FormatFloat as the application, so the test does not
    // depend on how separators are written.
    const QString amount = kest::FormatFloat(QStringLiteral("# ##0.00"), 130);
    EXPECT_EQ(g->groupFooterValue(s1, "nomad", 0).toString(), QStringLiteral("Montant total : ") + amount + QStringLiteral(" €"));
    // The count does include the group account, so Alpha, Bravo and Groupe make 3, while the
    // rights on the next line leave it out: 100 + 50 = 150.
    EXPECT_EQ(g->groupFooterValue(s1, "nomad", 1).toString(), QStringLiteral("Nb Déc : 3"));
    EXPECT_EQ(g->groupFooterValue(s1, "nomad", 2).toString(),
              QStringLiteral("Droits période : ") + kest::FormatFloat(QStringLiteral("# ##0.00"), 150) + QStringLiteral(" €"));
    // Colours: no company (red, its closing cell too), closed this period (green), group account.
    const auto &styles = kest::core::DM->cxStyleRepository1;
    // Goes from holder id to dataset row to grid row, then reads the style's text colour. A cell
    // without a style and a style without a text colour both give "none", so the two cases are not
    // told apart.
    auto colour = [&](int idad, const char *field) {
        const int grid = g->gridRowOf(rowOf(idad));
        const std::optional<kest::ui::CellStyle> s = g->cellStyleOf(grid, QString::fromLatin1(field));
        return s && s->textColor ? s->textColor->name() : QStringLiteral("none");
    };
    // The focus is put on Bravo, the one seeded row whose colours are not checked below, so that
    // no expectation concerns a focused row.
    g->setFocusedSourceRow(rowOf(11));
    EXPECT_EQ(colour(12, "nomad"), styles.cxs_red.textColor->name());
    // Charlie has the same closing date as Alpha, whose cell is green two lines below. Red here
    // shows that the rule for a missing company comes before the one for a statement closed in
    // this period.
    EXPECT_EQ(colour(12, "date_closingperiod"), styles.cxs_red.textColor->name());
    EXPECT_EQ(colour(10, "date_closingperiod"), styles.cxs_green.textColor->name());
    EXPECT_EQ(colour(10, "nomad"), QStringLiteral("none"));
    EXPECT_EQ(colour(20, "nomad"), styles.cxs_GroupAd.textColor->name());
    // Groups stay expanded until the first glyph button lets them collapse.
    g->collapseAll();
    EXPECT_EQ(g->gridRowOf(rowOf(10)) >= 0, true);
    // No second collapseAll() follows: the button's own handler collapses the groups. A row inside
    // a collapsed group has no grid row, hence the -1, and the other button brings it back.
    window->bAllowCollapseClick();
    EXPECT_EQ(g->gridRowOf(rowOf(10)), -1);
    window->bKeepExpandedClick();
    EXPECT_GE(g->gridRowOf(rowOf(10)), 0);
}

TEST_F(EstimationTest, AllFollowsTheFilterAndGroupIgnoresIt)
{
    seedList();
    window->RunEstimation();
    kest::ui::BandedGrid *g = window->vEstim;
    EstimListModel *m = window->mEstim;
    // "alp" matches "Alpha" alone, whatever the case of the letters, so Bravo and Charlie are
    // hidden when everything is selected and must stay unselected.
    g->setFilterText("nomad", "alp");
    window->bSelectAllClick();
    EXPECT_TRUE(m->valider(rowOf(10)));
    EXPECT_FALSE(m->valider(rowOf(11)));
    EXPECT_FALSE(m->valider(rowOf(12)));
    // The selection rules: something to pay and payable is paid, net amount.
    EXPECT_TRUE(m->wePay(rowOf(10)));
    // The amount is opening balance plus advances plus net payable: 1 + 2 + 87 = 90. A row that is
    // paid has nothing to carry over, so its postponed amount stays an invalid variant rather than
    // 0.
    EXPECT_DOUBLE_EQ(m->payAmount(rowOf(10)).toDouble(), 90);
    EXPECT_FALSE(m->postponeAmount(rowOf(10)).isValid());
    EXPECT_DOUBLE_EQ(g->footerValue("nomad").toDouble(), 100); // rights of the selected rows
    // "Groupe" shows on the group account and selects its members, filter or not.
    window->bSelectNoneClick();
    // This filter leaves the group account as the one row on show, so its members can only be
    // selected if the button works on the dataset and not on the displayed rows. The account
    // itself is left unselected.
    g->setFilterText("nomad", "grou");
    // The "Groupe" button follows the focused row: it shows here on account 20 and is hidden again
    // at the end of the test, when the focus is on Alpha.
    g->setFocusedSourceRow(rowOf(20));
    EXPECT_TRUE(window->bSelectGroup->isHidden() == false);
    window->bSelectGroupClick();
    EXPECT_TRUE(m->valider(rowOf(10)));
    EXPECT_TRUE(m->valider(rowOf(11)));
    EXPECT_FALSE(m->valider(rowOf(20)));
    EXPECT_FALSE(m->valider(rowOf(12)));
    g->clearFilters();
    EXPECT_EQ(g->footerValue("vEstimValider").toInt(), 2);
    // Adds up the selected rows: 200 for Alpha and 80 for Bravo. All four rows together would give
    // 3300.
    EXPECT_DOUBLE_EQ(g->footerValue("collecte").toDouble(), 280);
    // "Aucun" unselects what the filter shows, and empties the amounts.
    window->bSelectNoneClick();
    EXPECT_FALSE(m->valider(rowOf(10)));
    EXPECT_FALSE(m->wePay(rowOf(10)));
    EXPECT_FALSE(m->payAmount(rowOf(10)).isValid());
    g->setFocusedSourceRow(rowOf(10));
    EXPECT_FALSE(window->bSelectGroup->isHidden() == false);
}

TEST_F(EstimationTest, TheEstimationPrintsEveryRowAndIsExportedUnderThePeriodsName)
{
    seedList();
    window->RunEstimation();
    // The filter is set on purpose before printing. The report must still contain Charlie and
    // Groupe, which the grid is hiding at that moment.
    window->vEstim->setFilterText("nomad", "alp");
    auto *preview = qobject_cast<kest::report::ReportPreview *>(window->bPrintEstimClick());
    ASSERT_NE(preview, nullptr);
    QString text;
    // The text layer of a PDF is read one page at a time, so the pages are joined before
    // searching.
    for (int p = 0; p < preview->document()->pageCount(); ++p)
        text += preview->document()->getAllText(p).text() + "\n";
    // The two totals include the group account, in contrast to some grid footers: 100 + 50 + 1000
    // + 10 = 1160 due and 200 + 80 + 3000 + 20 = 3300 collected.
    for (const QString &expected : {QStringLiteral("Estimation des droits à reverser - 2024T1"), QStringLiteral("Charlie"),
                                    QStringLiteral("Groupe"), QStringLiteral("Page 1 / 1"),
                                    kest::FormatFloat(QStringLiteral("# ### ##0.00"), 1160),
                                    kest::FormatFloat(QStringLiteral("# ### ##0.00"), 3300)})
        EXPECT_TRUE(text.contains(expected)) << expected.toStdString() << "\n" << text.toStdString();
    window->vEstim->clearFilters();
    const QString file = window->bExportEstimClick();
    EXPECT_EQ(file, dir.path() + QStringLiteral("/Estimation_2024T1.xlsx"));
    auto book = kest::sheet::WorkbookReader::open(file);
    ASSERT_TRUE(book) << book.error.toStdString();
    QStringList cells;
    // Searches the top left corner of the sheet instead of naming exact cells, so a group line or
    // title more or less does not break the test as long as the texts stay within 13 rows and 4
    // columns.
    for (int r = 0; r <= 12; ++r)
        for (int c = 0; c < 4; ++c)
            cells << book.workbook->cell(0, r, c).displayText();
    EXPECT_TRUE(cells.contains("Charlie"));
    EXPECT_TRUE(cells.contains("N°"));
    EXPECT_EQ(Dialogs::shown().last().caption, QStringLiteral("Export de l'estimation"));
}

TEST_F(EstimationTest, ChecksAreComputedExportedAndTheirLinesMovedOutOfThePeriod)
{
    computeExample(false);
    db.exec(QStringLiteral("INSERT INTO settings (token, value) VALUES ('Verifs_SplitByCompany', 'false')"));
    // The subtitle contains a slash and a colon, which cannot stand in a file name everywhere. The
    // file name below has underscores in their place, while the title cell keeps the subtitle as
    // written.
    db.exec(QStringLiteral("UPDATE periodes SET subtitle_lo = '2024/T1:a' WHERE idperiode = 1"));
    open();
    window->RunEstimation();
    window->bRecalculateVerifsClick();
    EXPECT_TRUE(window->lSendStatus->text().isEmpty());
    ASSERT_EQ(window->qVerifsGlobal->recordCount(), 1) << Dialogs::shownTexts().join(u'\n').toStdString();
    // "false" in lower case still splits by company.
    EXPECT_EQ(window->qVerifsGlobal->field("idsocori").asInteger(), 1);
    EXPECT_NEAR(window->GVerifsView->footerValue("montanterreur").toDouble(), 722.40, 1e-6);

    const QString file = window->bVerifsExportClick();
    EXPECT_EQ(file, dir.path() + QStringLiteral("/Verifs 2024_T1_a.xlsx"));
    auto book = kest::sheet::WorkbookReader::open(file);
    ASSERT_TRUE(book) << book.error.toStdString();
    // Sheet, row and column count from 0: the title is in row 0, the headings are in row 2 and the
    // first check is in row 3. Column 1 holds the id of the work, 5 its title and 6 the amount in
    // error.
    EXPECT_EQ(book.workbook->cell(0, 0, 0).text, QStringLiteral("Liste des vérifications pour 2024/T1:a"));
    EXPECT_EQ(book.workbook->cell(0, 2, 6).text, QStringLiteral("Montant erreur"));
    EXPECT_EQ(book.workbook->cell(0, 3, 1).number, 100);
    EXPECT_EQ(book.workbook->cell(0, 3, 5).text, QStringLiteral("Chanson exemple"));
    EXPECT_NEAR(book.workbook->cell(0, 3, 6).number, 722.40, 1e-6);
    EXPECT_EQ(Dialogs::shown().last().text, QStringLiteral("Le fichier ") + file + QStringLiteral(" a été créé"));
    // A second reading of the file by another program. It is left out without failing when
    // LibreOffice is not installed, so the checks above must be enough by themselves.
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (!soffice.isEmpty()) {
        QProcess convert;
        // A profile of its own inside the temporary directory keeps the conversion apart from a
        // LibreOffice that is already open and from the user's settings. The result is named after
        // the workbook, with the extension csv.
        convert.start(soffice, {QStringLiteral("-env:UserInstallation=file://") + dir.filePath(QStringLiteral("profile")),
                                QStringLiteral("--headless"), QStringLiteral("--convert-to"), QStringLiteral("csv"),
                                QStringLiteral("--outdir"), dir.path(), file});
        // The limit is in milliseconds, so three minutes. It is generous because the first start
        // has to create the new profile.
        ASSERT_TRUE(convert.waitForFinished(180000));
        QFile csv(dir.filePath(QStringLiteral("Verifs 2024_T1_a.csv")));
        ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
        const QString all = QString::fromUtf8(csv.readAll());
        EXPECT_TRUE(all.contains(QStringLiteral("Chanson exemple"))) << all.toStdString();
        EXPECT_TRUE(all.contains(QStringLiteral("722.4"))) << all.toStdString();
    }

    // Moving the lines: none selected first, then the check's row.
    Dialogs::resetScript();
    // With nothing selected the call stops at its message and returns 0. The results must still
    // count as current afterwards, which shows that a refused move does not mark the period as
    // outdated.
    EXPECT_EQ(window->MoveErrorRightsToDate(), 0);
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{QStringLiteral("Vous devez sélectionner au moins une ligne")});
    EXPECT_TRUE(window->CheckResultsCurrent());
    window->GVerifsView->selectSourceRows({0});
    // The answer has to be queued before the call, because the date is asked for from inside it.
    // The return value counts the rights lines moved, here the two behind the single selected
    // check.
    Dialogs::queueAnswer(QStringLiteral("2024-05-15"));
    EXPECT_EQ(window->MoveErrorRightsToDate(), 2);
    // date_paid takes the new date while date_paid_initial keeps the one from before the move, 15
    // February and 10 March, so the original dates are not lost.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT string_agg(idright || ' ' || date_paid || ' ' || date_paid_initial, ','"
                                       " ORDER BY idright) FROM rights")),
              "1001 2024-05-15 2024-02-15,1002 2024-05-15 2024-03-10");
    // The period's results are outdated until it is computed again.
    Dialogs::resetScript();
    EXPECT_FALSE(window->CheckResultsCurrent());
    ASSERT_EQ(Dialogs::shownTexts().size(), 1);
    EXPECT_TRUE(Dialogs::shownTexts().first().contains(QStringLiteral("relancez le calcul de la période")));
    // Called straight on the database, without the window: the estimation must be refused there
    // too, not only by the message above.
    EXPECT_THROW(db.exec(QStringLiteral("SELECT calculeestimation(1, 0)")), std::exception);
}

TEST_F(EstimationTest, RightIdsAreGatheredFromBracedAndPlainTextsAndRefusedWhenNotIntegers)
{
    open(false);
    sessionExec(window, QStringLiteral("CREATE TEMP TABLE verifs (LIKE verifs INCLUDING DEFAULTS)"));
    // The three spellings to cover are a braced list, a single plain number and a braced list with
    // something that is not an integer.
    sessionExec(window, QStringLiteral("INSERT INTO pg_temp.verifs (idoeu, idrights) VALUES (1, '{3,4}'), (2, '5'), (3, '{6,x}')"));
    window->bRecalculateVerifsClick(); // no quick queries: only reads the table
    ASSERT_EQ(window->qVerifsGlobal->recordCount(), 3);
    // The ids come out in the order of the rows asked for and, within a row, in the order of the
    // text. In the third row one bad element refuses the whole call: 6 is not returned alone.
    EXPECT_EQ(window->GatherRightIds({0, 1}), (QList<int>{3, 4, 5}));
    EXPECT_THROW(window->GatherRightIds({2}), std::invalid_argument);
}

TEST_F(EstimationTest, BothGroupsAreWholeOrNothing)
{
    computeExample(false);
    open();
    window->RunEstimation();
    window->bRecalculateVerifsClick();
    // A trigger fails the insert of the works: neither group may stay half made.
    db.exec(QStringLiteral(
        "CREATE FUNCTION failoeg() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'refusé'; END $$;"
        "CREATE TRIGGER failoeg BEFORE INSERT ON oegroupes FOR EACH ROW EXECUTE FUNCTION failoeg();"));
    // Taken before both attempts and compared after both, so a group row left by either of them
    // would show up as a higher count.
    const QString before = db.scalar(QStringLiteral("SELECT count(*) FROM groupes"));
    Dialogs::queueAnswer(QStringLiteral("Vérifs T1"));
    EXPECT_EQ(window->bVerifsCreateGroupClick(), 0);
    // Exactly two dialogs: the question for the name and the error. Nothing was reset since the
    // window opened, so this also says that the computation and the checks showed none.
    ASSERT_EQ(Dialogs::shownTexts().size(), 2);
    EXPECT_TRUE(Dialogs::shownTexts().last().startsWith(QStringLiteral("Erreur: "))) << Dialogs::shownTexts().last().toStdString();
    // CreateGroupFromRightsDetail() works on the detail that is being shown, so the detail of
    // holder 10 has to be opened first.
    window->ShowRightsDetail(rowOf(10));
    EXPECT_TRUE(window->pcDecomptes->currentWidget() == window->tsDetailDroits);
    Dialogs::resetScript();
    Dialogs::queueAnswer(QStringLiteral("Décompte A"));
    EXPECT_EQ(window->CreateGroupFromRightsDetail(), 0);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM groupes")), before);

    // Without the trigger, each makes its group, the checks' one announced after its commit.
    db.exec(QStringLiteral("DROP TRIGGER failoeg ON oegroupes"));
    Dialogs::resetScript();
    Dialogs::queueAnswer(QStringLiteral("Vérifs T1"));
    const int g1 = window->bVerifsCreateGroupClick();
    ASSERT_GT(g1, 0);
    EXPECT_EQ(Dialogs::shown().last().text, QStringLiteral("Groupe Vérifs T1 créé"));
    Dialogs::queueAnswer(QStringLiteral("Décompte A"));
    const int g2 = window->CreateGroupFromRightsDetail();
    ASSERT_GT(g2, 0);
    // The join drops a group that has no work, and a work added twice would repeat its group. The
    // string therefore proves that both groups exist and that each holds work 100 once.
    EXPECT_EQ(db.scalar(QString("SELECT string_agg(g.nom || '=' || o.idoeu, ',' ORDER BY g.idgroupe) FROM groupes g"
                                " JOIN oegroupes o ON o.idgroupe = g.idgroupe WHERE g.idgroupe IN (%1, %2)").arg(g1).arg(g2)),
              "Vérifs T1=100,Décompte A=100");
}

TEST_F(EstimationTest, ThePayoutCheckOfAWorkComputesItsLinesWithoutTouchingThePeriod)
{
    computeExample(false);
    // Run number and number of shares in one string, read before the check runs and compared
    // afterwards, so a new run or changed shares would be noticed.
    const QString published = db.scalar(QStringLiteral("SELECT idcalc || ':' || (SELECT count(*) FROM zquoteparts) FROM zcalcinfo"));
    // Doubled after the period was computed, so the rights no longer agree with the stored
    // results. If the check wrote to the period's tables, the sum of zdroits below would move away
    // from 1200.
    db.exec(QStringLiteral("UPDATE rights SET amountpaid = amountpaid * 2"));
    auto *w = TFVerifReversements::Create(nullptr, 100);
    // Opened for a work alone, the window asks for a period. Opened from the checks tab it hides
    // this part, as the next test shows.
    ASSERT_FALSE(w->liPeriod->isHidden());
    w->frmUtilPeriodSelector1->EDateMin->setDate(QDate(2024, 1, 1));
    w->frmUtilPeriodSelector1->EDateMax->setDate(QDate(2024, 3, 31));
    w->BVisualiserClick();
    // Both lines are in error; each shows with its shares under its line.
    ASSERT_GT(w->qVerifsDetail->recordCount(), 0);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT idcalc || ':' || (SELECT count(*) FROM zquoteparts) FROM zcalcinfo")), published);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT sum(montant) FROM zdroits")), "1200");
    // A set, because one rights line takes several rows in the detail, and only which lines appear
    // matters here.
    QSet<int> lines;
    for (int r = 0; r < w->qVerifsDetail->recordCount(); ++r)
        lines.insert(w->qVerifsDetail->valueAt(r, w->qVerifsDetail->fieldIndex("idright")).toInt());
    EXPECT_EQ(lines, (QSet<int>{1001, 1002}));
    // Groups never collapse.
    int header = -1;
    for (int r = 0; r < w->vVerifs->rowCount() && header < 0; ++r)
        if (w->vVerifs->rowKind(r) == kest::ui::DataGrid::RowKind::GroupHeader)
            header = r;
    ASSERT_GE(header, 0);
    w->vVerifs->setGroupExpanded(header, false);
    EXPECT_TRUE(w->vVerifs->isGroupExpanded(header));
    w->vVerifs->collapseAll();
    EXPECT_TRUE(w->vVerifs->isGroupExpanded(header));
    // A double click opens the royalty line.
    w->vVerifsDblClick(0);
    bool opened = false;
    for (QWidget *tl : QApplication::topLevelWidgets())
        opened = opened || qobject_cast<kest::records::TFFicheDroit *>(tl);
    EXPECT_TRUE(opened);
    // With "Voir aussi…" the threshold goes as NULL: the lines paid right show too.
    db.exec(QStringLiteral("INSERT INTO royaltiesad (idroyalty, idoeu, idad, qpdrm, qpetdep, baseredevance)"
                           " VALUES (502, 100, 12, 60, 68, 100)"));
    w->BVisualiserClick();
    EXPECT_EQ(w->qVerifsDetail->recordCount(), 0);
    w->ckAlsoCheckNonErrors->setChecked(true);
    w->BVisualiserClick();
    EXPECT_EQ(w->qVerifsDetail->recordCount(), 6);
    w->close();
}

TEST_F(EstimationTest, TheCheckOpenedFromTheChecksTabComputesNothingAgain)
{
    computeExample(false);
    open();
    window->RunEstimation();
    window->bRecalculateVerifsClick();
    window->GVerifsView->setFocusedSourceRow(0);
    // A computation of the work now would fail: the check must not call it.
    db.exec(QStringLiteral("ALTER FUNCTION calculedecomptes(date, date, integer, boolean, boolean, boolean, boolean,"
                           " boolean, boolean, boolean, boolean, boolean, boolean, boolean, boolean, boolean, boolean,"
                           " boolean, boolean, boolean, boolean, boolean, boolean, boolean, boolean) RENAME TO gone"));
    TFVerifReversements *w = window->bVerifsDetailClick();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << Dialogs::shownTexts().join(u'\n').toStdString();
    EXPECT_TRUE(w->liPeriod->isHidden());
    EXPECT_GT(w->qVerifsDetail->recordCount(), 0);
    // Showing the detail again by hand must not compute either: the function is still renamed, so
    // a call would fail.
    w->BVisualiserClick();
    EXPECT_GT(w->qVerifsDetail->recordCount(), 0);
    w->close();
}

TEST_F(EstimationTest, TheWorkWindowOpensThePayoutCheckOfItsWork)
{
    computeExample();
    auto *work = kest::records::TFFicheOeuvre::Create(nullptr, 100);
    ASSERT_TRUE(work->aVerifyPayouts->isEnabled());
    auto *check = qobject_cast<TFVerifReversements *>(work->aVerifyPayoutsExecute());
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(check->idoeu, 100);
    EXPECT_EQ(check->windowTitle(), QStringLiteral("Vérification des reversements"));
    check->close();
    work->close();
}

} // namespace

TEST_F(EstimationTest, TheEstimationAndTheChecksRunInTheBackgroundWhileTheWindowIsDriven)
{
    // Without the publisher's row the checks hold one work.
    computeExample(false);
    open();
    // The order matters: each kind runs to its end once before it is interrupted, so an
    // interrupted run has earlier results that it must leave in the list.
    const struct {
        bool checks;
        bool interrupt;
    } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "checks " << c.checks << " interrupt " << c.interrupt);
        Dialogs::resetScript();
        // Another session holds what both statements read: they wait on the
        // server while the test drives the window.
        PGconn *locker = db.connectRaw();
        // ACCESS EXCLUSIVE conflicts even with a plain SELECT, so whatever reads these tables
        // waits until this transaction ends. It needs a connection of its own, since a session
        // does not wait for its own locks.
        PQclear(PQexec(locker, "BEGIN; LOCK TABLE zcalcinfo, zdroits IN ACCESS EXCLUSIVE MODE"));
        bool drove = false;
        QTimer driver;
        driver.setInterval(20);
        // RunEstimation() and bRecalculateVerifsClick() return only when the work is done but keep
        // handling events meanwhile. The checks on the busy window therefore have to run from a
        // timer started beforehand.
        QObject::connect(&driver, &QTimer::timeout, [&] {
            // Tries again every 20 ms until the window says it is running and the server shows a
            // session waiting for a lock. Acting earlier could interrupt a statement that has not
            // reached the server yet.
            if (!window->isRunningInBackground()
                || db.scalar("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'") == "0")
                return;
            // Stopped before anything else, because processEvents() below would otherwise let the
            // timer enter this handler a second time.
            driver.stop();
            drove = true;
            EXPECT_FALSE(window->bInterrompre->isHidden());
            EXPECT_TRUE(window->bCalculer->isHidden());
            EXPECT_EQ((c.checks ? window->stVerifs : window->stEstim)->currentWidget(),
                      c.checks ? static_cast<QWidget *>(window->aiVerifs) : window->aiEstim);
            // A second recomputation and a reload wait for this one.
            window->bReloadClick();
            window->pcDecomptes->setCurrentWidget(window->tsJournal);
            QCoreApplication::processEvents();
            EXPECT_EQ(window->pcDecomptes->currentWidget(), window->tsJournal);
            // When interrupting, the lock is kept, so the run can end only through the button.
            // Otherwise the commit releases the tables and the statement finishes normally.
            if (c.interrupt)
                window->bInterrompre->click();
            else
                PQclear(PQexec(locker, "COMMIT"));
        });
        driver.start();
        if (c.checks)
            window->bRecalculateVerifsClick();
        else
            window->RunEstimation();
        // Frees the tables after an interrupted run. After the COMMIT of the other cases no
        // transaction is open and PostgreSQL answers with a mere warning.
        PQclear(PQexec(locker, "ROLLBACK"));
        PQfinish(locker);
        // The expectations inside the handler count for nothing if it never got past its first
        // test, so the case must prove that it did.
        EXPECT_TRUE(drove);
        EXPECT_FALSE(window->isRunningInBackground());
        EXPECT_TRUE(window->gCalculating->isHidden());
        EXPECT_FALSE(window->bCalculer->isHidden());
        EXPECT_EQ(window->stEstim->currentWidget(), window->cxGridEstim);
        EXPECT_EQ(window->stVerifs->currentWidget(), window->cxGridVerifs);
        // An interrupted recomputation says so in the journal, shows no error,
        // and the list keeps what the last one computed.
        EXPECT_EQ(window->m1->toPlainText().contains("Interrompu"), c.interrupt);
        EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << Dialogs::shownTexts().join(u'\n').toStdString();
        if (c.checks)
            EXPECT_EQ(window->qVerifsGlobal->recordCount(), 1);
        else
            EXPECT_EQ(window->qEstim->recordCount(), 2);
        // Emptied for the next case; otherwise an old "Interrompu" would satisfy, or spoil, the
        // check of the following one.
        window->m1->clear();
    }
}
