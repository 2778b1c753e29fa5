// The export and closing pass of the statements window, driven offscreen:
// on the worked example computed for real (heirs, groups, failures, the next
// period reading the closings back) and on a seeded statement list for the
// balance rule, reading soldes after each pass.
#include "../core/CoreFixture.h"
#include "StatementTestSupport.h"

#include "core/DM_QuickQueries.h"
#include "core/DataModule.h"
#include "documents/AskReglement.h"
#include "platform/db/DbError.h"
#include "platform/db/PgQuery.h"
#include "platform/registry/Registry.h"
#include "platform/ui/BandedGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/ModelFields.h"
#include "platform/ui/VerticalGrid.h"
#include "records/FicheOeuvre.h"
#include "statements/Datamodule_Decomptes.h"
#include "statements/DecomptesV10.h"
#include "statements/EstimList.h"

#include "TestDatabase.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QTabWidget>
#include <QTemporaryDir>

#include <functional>
#include <gtest/gtest.h>

using namespace kest::test;
using kest::documents::TFAskReglement;
using kest::statements::TFDecomptesV10;
using kest::ui::Dialogs;

namespace {

// Reads the first column of the first row on the data module's own connection. Session settings
// such as lock_timeout belong to one connection, so the tests that check them must ask here and
// not through db.
QString mainScalar(const QString &sql)
{
    kest::db::PgQuery q(kest::core::DM->PgConnection1);
    q.setSql(sql);
    q.open();
    return q.valueAt(0, 0).toString();
}

/// Every closing, one text per row: the key, then the balances and amounts.
const QString kClosings = QStringLiteral(
    "SELECT COALESCE(string_agg(concat_ws(' ', idad, COALESCE(idsociete::text, '-'), isheritier,"
    " date_closingperiod, COALESCE(currency, '-'), COALESCE(newbalance::text, '-'),"
    " COALESCE(postponed_gross_master::text, '-'), COALESCE(laststatementnet::text, '-')),"
    " ',' ORDER BY idad, isheritier, date_closingperiod, currency), '') FROM soldes");

/// The columns besides the key and the balances.
const QString kClosingDetail = QStringLiteral(
    "SELECT concat_ws(' ', COALESCE(oldbalance::text, '-'), amountrights, amountrights_master, amountcreditsex,"
    " uc_gross, uc_net, uc_grossmaster, date_onstatement, date_min, date_max, statementsubtitle,"
    " COALESCE(statementnumber, '-'), date_calculation::date >= current_date - 1)"
    " FROM soldes WHERE idad = %1");

// The tests share one pattern: computeExample or seedList brings the window to a list of
// statements, select ticks rows, a button or RunValidationPass runs the pass, and kClosings then
// shows what reached soldes. Row numbers hold only until the list is read again, so the tests look
// them up with rowOf.
class ClosingTest : public StatementsWindowTest
{
protected:
    void TearDown() override
    {
        // Only one test opens a work window. It is closed here while the fixture is still up,
        // before the base class tears down.
        if (work)
            work->close();
        StatementsWindowTest::TearDown();
    }
    /// The worked example computed for its period and its list read; extra SQL
    /// runs on the fixture before the computation.
    void computeExample(const QString &extra = {}, int rows = 2)
    {
        // The order matters: the extra SQL has to be in the tables before calculedecomptes reads
        // them, and the window has to be open before RunEstimation can read the computed result.
        db.exec(fixture("royalty-example.sql"));
        if (!extra.isEmpty())
            db.exec(extra);
        db.exec("SELECT * FROM calculedecomptes(DATE '2024-01-01', DATE '2024-03-31', NULL, " + computeFlags(130)
                + ", false)");
        open(true);
        window->RunEstimation();
        // A failed ASSERT leaves only this helper, and the calling test goes on. The dialog texts
        // are printed because a refused estimation explains itself there.
        ASSERT_EQ(window->qEstim->recordCount(), rows) << Dialogs::shownTexts().join(u'\n').toStdString();
    }
    /// A statement list of the session's own over a current run stamp.
    void seedList()
    {
        // The idcalc of 7 and the dates match those carried by the rows inserted below. A list
        // whose run stamp differs from zcalcinfo is refused by the pass.
        db.exec(QStringLiteral(
            "INSERT INTO periodes (idperiode, title, datemin, datemax, typesofrights) VALUES"
            " (1, 'T1', '2024-01-01', '2024-03-31', 1);"
            "INSERT INTO societes (idsociete, nom) VALUES (1, 'S1');"
            "INSERT INTO zcalcinfo (idcalc, datemin, datemax) VALUES (7, '2024-01-01', '2024-03-31');"
            "INSERT INTO ad (idad, nom) VALUES (10, 'Negatif'), (11, 'Zero'), (12, 'Reporte'), (14, 'Paye')"));
        // The window is opened first because a temporary table exists only in the session that
        // creates it, and the rows must be visible to the window's own queries.
        open(false);
        // When LIKE is resolved there is no temporary table yet, so it copies the permanent one.
        // From then on PostgreSQL finds pg_temp first, and an unqualified "estimation" in this
        // session means the seeded rows.
        sessionExec(window, QStringLiteral("CREATE TEMP TABLE estimation (LIKE estimation INCLUDING DEFAULTS)"));
        // The amounts differ from column to column so that a value written to the wrong column of
        // soldes shows up. The NULLs in newbalance (holder 12) and droitsmaster (holder 14) test
        // how empty amounts are written.
        sessionExec(window, QStringLiteral(
            "INSERT INTO pg_temp.estimation (position, idcalc, idad, nomad, idsoc, nomsociete, clientname, devise,"
            " isgroup, isheritier, newbalance, droits, droitsmaster, credex, montantdu, montantdumaster,"
            " openingbalance, avances, netpayable, laststatementnet, apayer, areporter, ispayable) VALUES"
            " (1, 7, 10, 'Negatif', 1, 'S1', 'C1', 'EUR', false, false, 7, 0, 5, 0, -20, 5, 3, 2, 11, 3, 0, 0, true),"
            " (2, 7, 11, 'Zero', 1, 'S1', 'C1', 'EUR', false, false, 0, 10, -10, 0, 10, -10, 4, 1, 8.5, 4, 0, 0, true),"
            " (3, 7, 12, 'Reporte', 1, 'S1', 'C1', 'EUR', false, false, NULL, 18, 4.25, 2, 30.5, 4.25, 1, 2,"
            "  25.123456, 1, 0, 34.75, true),"
            " (4, 7, 14, 'Paye', 1, 'S1', 'C1', 'EUR', false, false, 12.5, 100, NULL, 0, 112.5, 0, 0, 0, 90, 0, 90, 0,"
            "  true)"));
        window->RunEstimation();
        ASSERT_EQ(window->qEstim->recordCount(), 4);
    }
    void open(bool quickQueries)
    {
        openOnFirstPeriod(quickQueries);
        // A fixed statement date, after the end of the quarter. It comes back as date_onstatement
        // in the closings and as the date printed on the statement.
        window->EDateDecompte->setDate(QDate(2024, 4, 15));
        // Starts with no output chosen, so each test ticks just the formats whose files or journal
        // lines it expects.
        for (QCheckBox *b : {window->ckPDF, window->ckPrint, window->ckExportCSV, window->ckExportExcel,
                             window->ckExportExcelCounterpoint, window->ckExportMaestro, window->ckExportZePub})
            b->setChecked(false);
        window->pcDecomptes->setCurrentWidget(window->tsEstimation);
        QCoreApplication::processEvents();
    }
    /// The row of a statement; heir picks the holder's heir statement.
    int rowOf(int idad, bool heir = false) const
    {
        // The holder's number alone is not a key: someone who is also an heir has two rows with
        // the same idad. Without a match the result is -1, which select turns into a test failure.
        for (int r = 0; r < window->qEstim->recordCount(); ++r)
            if (window->EstimValue(r, QStringLiteral("idad")).toInt() == idad
                && window->EstimValue(r, QStringLiteral("isheritier")).toBool() == heir)
                return r;
        return -1;
    }
    // Ticks a row for the pass and says whether it is meant to be paid (true) or carried to the
    // next period (false).
    void select(int row, bool wePay)
    {
        ASSERT_GE(row, 0);
        window->mEstim->setValider(row, true);
        window->mEstim->setWePay(row, wePay);
        // The amounts to pay and to carry depend on the two flags just set, so they are recomputed
        // after both and before anything reads them.
        window->RecomputePayAmounts(row);
    }
    QStringList journalSince(int mark) const
    {
        // The mark counts non-empty lines, as journalMark does, so both must skip empty parts in
        // the same way or the slice would start at the wrong line.
        QStringList lines = window->m1->toPlainText().split(u'\n', Qt::SkipEmptyParts).mid(mark);
        for (QString &l : lines)
            l = l.mid(l.indexOf(QStringLiteral(": ")) + 2);
        // Only the text up to the first ": " is cut off. A message that has its own " : " further
        // on, such as the validation error, stays whole.
        return lines;
    }
    int journalMark() const { return window->m1->toPlainText().split(u'\n', Qt::SkipEmptyParts).size(); }
    QStringList pdfs() const { return QDir(dir.path()).entryList({QStringLiteral("*.pdf")}, QDir::Files); }
    /// Runs once when the journal first shows a line containing text.
    void onJournalLine(const QString &text, std::function<void()> action)
    {
        // The flag is shared because the connected lambda owns its own copy of the captures and
        // outlives this call. One pass may change the text many times, and later passes in the
        // same test still reach this connection.
        auto done = std::make_shared<bool>(false);
        QObject::connect(window->m1, &QPlainTextEdit::textChanged, window, [this, text, action, done] {
            // The signal is delivered directly, so the action runs inside the pass's own write to
            // the journal. Setting the flag before the action keeps a journal line written by the
            // action from starting it a second time.
            if (!*done && window->m1->document()->lastBlock().text().contains(text)) {
                *done = true;
                action();
            }
        });
    }
    /// The next quarter computed (no lines), the window on it and its list read.
    void computeNextPeriod()
    {
        // The second quarter gets no lines of its own, so whatever the new list shows comes from
        // the closings and payments of the first.
        db.exec(QStringLiteral("INSERT INTO periodes (idperiode, title, datemin, datemax, typesofrights) VALUES"
                               " (2, '2024 T2', '2024-04-01', '2024-06-30', 130)"));
        db.exec("SELECT * FROM calculedecomptes(DATE '2024-04-01', DATE '2024-06-30', NULL, " + computeFlags(130)
                + ", false)");
        // The new period has to be in the window's list before it can be chosen, and it has to be
        // chosen before the estimation is read.
        window->RefreshPeriodList();
        window->vgCalculationOptions->setValue(QStringLiteral("ECalculationOptionsPeriod"), 2);
        window->RunEstimation();
    }

    // Owned by the fixture, not by Qt: the test that fills it turns off WA_DeleteOnClose,
    // otherwise closing the window would delete it a first time and this pointer a second.
    std::unique_ptr<kest::records::TFFicheOeuvre> work;
};

// Makes holder 10 an heir of holder 11. The worked example then lists three statements instead of
// two, and holder 10 has two of them, one as himself and one as heir.
const QString kHeirOfC = QStringLiteral("INSERT INTO deceasedadlinks (idaddeceased, idadalive, share, is_heir)"
                                        " VALUES (11, 10, 50, true)");

TEST_F(ClosingTest, TheBalanceRuleDecidesWhatIsCarriedAndEveryColumnIsWritten)
{
    seedList();
    struct Case {
        int idad;
        bool wePay;
        const char *closing;
    };
    // In the last two figures, 10 carries 3 + 2 = 5 of net and leaves out this period's 11, and 12
    // likewise keeps 1 + 2 = 3. Paid statements add the period's net: 4 + 1 + 8.5 = 13.5 for 11,
    // and 0 + 0 + 90 = 90 for 14. The cases stand in ascending idad because kClosings sorts its
    // rows that way.
    const Case cases[] = {
        // A negative total is carried whatever the payment flag says.
        {10, true, "10 1 f 2024-03-31 EUR -20 5 5"},
        // Paid with a total of 0: nothing carried.
        {11, true, "11 1 f 2024-03-31 EUR 0 0 13.5"},
        // Carried: the gross goes on, the net stays without this period's.
        {12, false, "12 1 f 2024-03-31 EUR 30.5 4.25 3"},
        {14, true, "14 1 f 2024-03-31 EUR 0 0 90"},
    };
    QStringList expected;
    for (const Case &c : cases) {
        select(rowOf(c.idad), c.wePay);
        expected << QString::fromLatin1(c.closing);
    }
    window->bCloturer->click();
    EXPECT_TRUE(Dialogs::shown().isEmpty()) << Dialogs::shownTexts().join(u'\n').toStdString();
    // Compares the whole table in one text, so a missing, extra or duplicated closing fails as
    // surely as a wrong amount.
    EXPECT_EQ(db.scalar(kClosings), expected.join(u','));
    // Empty amounts as 0, the net to four decimals, the period's dates and subtitle.
    EXPECT_EQ(db.scalar(kClosingDetail.arg(12)),
              "- 18 4.25 2 30.5000 28.1235 4.2500 2024-04-15 2024-01-01 2024-03-31 2024T1 - t");
    // Holder 14's empty droitsmaster is written as 0, while holder 12's empty newbalance stays
    // NULL in oldbalance and shows as "-". The net of 12 is 25.123456 + 1 + 2 = 28.123456, stored
    // as 28.1235.
    EXPECT_EQ(db.scalar(kClosingDetail.arg(14)),
              "12.5 100 0 0 112.5000 90.0000 0.0000 2024-04-15 2024-01-01 2024-03-31 2024T1 - t");
    // The list was read again: nothing is selected any more.
    for (int r = 0; r < window->qEstim->recordCount(); ++r)
        EXPECT_FALSE(window->mEstim->valider(r));
    EXPECT_EQ(window->pcDecomptes->currentWidget(), window->tsEstimation);
}

TEST_F(ClosingTest, ClosingAPeriodAgainReplacesItsClosingAndOneWithoutCurrency)
{
    seedList();
    // Of the five closings, the two with balances 99 and 98 must go: one has no currency, the
    // other has it in lower case. The remaining three each differ from the new closing in one part
    // of the key: period, holder or currency.
    db.exec(QStringLiteral(
        "INSERT INTO soldes (idad, idsociete, date_closingperiod, currency, newbalance) VALUES"
        " (12, 1, '2024-03-31', NULL, 99), (12, 1, '2024-03-31', 'eur', 98),"
        " (12, 1, '2023-12-31', 'EUR', 7), (11, 1, '2024-03-31', 'EUR', 6), (12, 1, '2024-03-31', 'USD', 5)"));
    // The second pass meets the closing written by the first and must replace it, leaving one row
    // and not two.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        // Ticked again in each round, because a finished pass reads the list again and clears the
        // selection.
        select(rowOf(12), false);
        window->bCloturer->click();
    }
    // The older period, another holder and another currency keep theirs.
    EXPECT_EQ(db.scalar(kClosings), "11 1 f 2024-03-31 EUR 6 - -,"
                                    "12 1 f 2023-12-31 EUR 7 - -,"
                                    "12 1 f 2024-03-31 EUR 30.5 4.25 3,"
                                    "12 1 f 2024-03-31 USD 5 - -");
}

TEST_F(ClosingTest, AHolderWhoIsAlsoAnHeirKeepsTwoAccountsAndTwoPaymentHistories)
{
    computeExample(kHeirOfC, 3);
    // Own statement paid through its button, heir statement through "Payer".
    window->askReglement = [](TFAskReglement &dlg) {
        // Stands in for the user at the payment dialog: fills in the label, saves, and reports
        // whether the dialog accepted, so no modal loop is needed.
        dlg.ELibelle->setText(QStringLiteral("Virement"));
        dlg.bEnregistrerClick();
        return dlg.result() == QDialog::Accepted;
    };
    const int own = rowOf(10), heir = rowOf(10, true);
    select(own, true);
    window->PayStatement(own);
    // The own statement is paid by now. It is unticked so that the "Payer" button finds the heir
    // statement alone and does not pay the first one twice.
    window->mEstim->setValider(own, false);
    window->mEstim->setWePay(own, false);
    select(heir, true);
    // The confirmation is asked inside bPayerClick, so its answer has to be waiting before the
    // call.
    Dialogs::queueAnswer(QStringLiteral("Yes"));
    ASSERT_EQ(window->bPayerClick(), 1) << Dialogs::shownTexts().join(u'\n').toStdString();
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT string_agg(idad || ' ' || isheritier || ' ' || round(amount::numeric, 2),"
                                       " ',' ORDER BY idpayment) FROM payments")),
              "10 false 207.10,10 true 114.86");
    // Both carried: two rows, neither deleting the other.
    select(own, false);
    select(heir, false);
    window->bCloturer->click();
    // The balances are the full amounts carried, 228.80 and 114.40, although both statements were
    // paid a moment ago. The payments are not subtracted here; the next period reads them
    // separately as totpayments.
    EXPECT_EQ(db.scalar(kClosings), "10 1 f 2024-03-31 EUR 228.8 0 0,10 1 t 2024-03-31 EUR 114.4 0 0");

    // The next period reads each back on its own statement, with its own payment.
    computeNextPeriod();
    struct Case {
        bool heir;
        double balance, payments;
    };
    // If the closings or the payments were matched by holder only, each statement would pick up
    // the other's figures or the sum of both. The four numbers differ so that such a mix-up is
    // visible.
    for (const Case &c : {Case{false, 228.80, 207.10}, Case{true, 114.40, 114.86}}) {
        SCOPED_TRACE(c.heir);
        const int r = rowOf(10, c.heir);
        ASSERT_GE(r, 0);
        EXPECT_DOUBLE_EQ(window->EstimValue(r, QStringLiteral("newbalance")).toDouble(), c.balance);
        EXPECT_DOUBLE_EQ(window->EstimValue(r, QStringLiteral("totpayments")).toDouble(), c.payments);
        // With no lines in the new quarter the amount due is just the balance carried over.
        EXPECT_DOUBLE_EQ(window->EstimValue(r, QStringLiteral("montantdu")).toDouble(), c.balance);
        // Processes one statement with the action letter that the PDF box stands for, which leaves
        // the data module on that account so its query and figures can be compared with the list.
        window->TraiteDecompteOfRow(r, QStringLiteral("F"));
        EXPECT_DOUBLE_EQ(window->DMDecomptes->qCompte->field(QStringLiteral("newbalance")).asFloat(), c.balance);
        EXPECT_NEAR(window->DMDecomptes->Figures.totPaiements, c.payments, 1e-9);
    }
}

TEST_F(ClosingTest, AGroupAccountIsExportedButNeverClosed)
{
    // Holder 10 becomes a member of group 30, so the group appears as a third row beside the two
    // individual statements.
    computeExample(QStringLiteral("INSERT INTO ad (idad, nom, isgroupead) VALUES (30, 'Groupe', true);"
                                  "INSERT INTO groupesadlink (idadgroupe, idadmembre) VALUES (30, 10)"),
                   3);
    const int group = rowOf(30);
    ASSERT_TRUE(window->EstimValue(group, QStringLiteral("isgroup")).toBool());
    for (int r = 0; r < 3; ++r)
        select(r, false);
    window->ckPDF->setChecked(true);
    const int mark = journalMark();
    window->bExporterCloturer->click();
    // The group's row was ticked for carrying like the others, yet soldes has rows for its member
    // and for the heir only. A closing for the group as well would count the member's balance
    // twice.
    EXPECT_EQ(db.scalar(kClosings), "10 1 f 2024-03-31 EUR 228.8 0 0,13 1 t 2024-03-31 EUR 114.4 0 0");
    EXPECT_EQ(pdfs().size(), 3) << pdfs().join(u' ').toStdString();
    // The group falls between A and H in the list, so this also shows that passing over its
    // closing does not stop the pass.
    EXPECT_EQ(journalSince(mark),
              (QStringList{"=== Clôtures/validations ===", "  * A (EUR)", "    Export PDF", "  * Groupe (EUR)",
                           "    Export PDF", "    Compte de groupe : pas de clôture", "  * H (EUR)", "    Export PDF"}));
}

TEST_F(ClosingTest, AFailingStatementTakesBackTheClosingsOfThePassOnly)
{
    computeExample(kHeirOfC, 3);
    // The second statement has lost its currency (the rows kept in their order).
    for (const char *sql : {"UPDATE pg_temp.estimation SET devise = '' WHERE idad = 10 AND isheritier",
                            "CREATE TEMP TABLE e2 AS SELECT * FROM pg_temp.estimation",
                            "DELETE FROM pg_temp.estimation",
                            "INSERT INTO pg_temp.estimation SELECT * FROM e2 ORDER BY position"})
        sessionExec(window, QString::fromLatin1(sql));
    // The temporary table was changed behind the query's back. Reopening it loads the row without
    // a currency before the rows are ticked.
    window->qEstim->close();
    window->qEstim->open();
    for (int r = 0; r < 3; ++r)
        select(r, false);
    window->ckPDF->setChecked(true);
    // While the first statement is handled, a work is saved in its window.
    work = std::make_unique<kest::records::TFFicheOeuvre>(nullptr, 100);
    work->setAttribute(Qt::WA_DeleteOnClose, false);
    work->show();
    // The save happens in the middle of the pass, when its transaction may already hold closings.
    // It goes through the main connection, as any work window's save would.
    onJournalLine(QStringLiteral("  * A (EUR)"), [this] {
        work->ETitre->setText(QStringLiteral("Titre enregistré"));
        // Setting text from code does not emit textEdited in Qt. Emitting it by hand makes the
        // window treat the change as typed by a user.
        Q_EMIT work->ETitre->textEdited(work->ETitre->text());
        work->BSaveClick();
    });
    const int mark = journalMark();
    // A failed pass returns -1, which differs from a pass that was stopped early and returns the
    // number of statements it handled.
    EXPECT_EQ(window->RunValidationPass(true, true), -1);
    // The first statement could be closed without trouble, but its closing is undone with the
    // rest: a failure leaves either the whole pass or nothing in soldes.
    EXPECT_EQ(db.scalar(kClosings), "");
    // The saved title survives the undoing of the closings. It would have been lost too if the
    // pass shared its transaction with the main connection.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT titrelong FROM oeu WHERE idoeu = 100")), "Titre enregistré");
    const QStringList journal = journalSince(mark);
    ASSERT_EQ(journal.size(), 6) << journal.join(u'\n').toStdString();
    // The statement without a currency is exported first and refused when it comes to be closed.
    // H, the third one, does not appear because the pass ended there.
    EXPECT_EQ(journal.mid(0, 5), (QStringList{"=== Clôtures/validations ===", "  * A (EUR)", "    Export PDF",
                                              "  * A ()", "    Export PDF"}));
    EXPECT_EQ(journal.last(), QStringLiteral("=== Erreur pendant la validation === : Le décompte de A n'a pas de "
                                             "devise : il ne peut être clôturé"));
    // The files written before the failure stay; the window is idle again and
    // the list keeps its selection.
    EXPECT_FALSE(pdfs().isEmpty());
    EXPECT_EQ(window->Validating, 0);
    EXPECT_TRUE(window->bCalculer->isVisible());
    // A failed pass does not read the list again, so the user can correct the cause and start over
    // without ticking the rows anew.
    EXPECT_TRUE(window->mEstim->valider(0));
    EXPECT_FALSE(kest::core::DM->PgConnection1->inTransaction());
    // The limit on lock waits is lifted after a failure as well. In PostgreSQL 0 means no limit.
    EXPECT_EQ(mainScalar(QStringLiteral("SHOW lock_timeout")), "0");
}

TEST_F(ClosingTest, AWriteOfTheMainConnectionToARowThePassHoldsFailsInsteadOfHanging)
{
    computeExample();
    // An earlier closing of the period: the pass deletes it with A's closing
    // and holds its lock until it commits.
    db.exec(QStringLiteral("INSERT INTO soldes (idad, idsociete, date_closingperiod, currency, newbalance)"
                           " VALUES (10, 1, '2024-03-31', 'EUR', 99)"));
    select(rowOf(10), false);
    select(rowOf(13, true), false);
    // While the pass handles the next statement, the row is written from the
    // main connection, as a holder's window or a merge of holders would.
    QString timeout, sqlstate = QStringLiteral("none");
    // Stays at -1 if the queued write is not run at all, which the check for at least 0 then
    // catches.
    qint64 waited = -1;
    onJournalLine(QStringLiteral("  * H (EUR)"), [&] {
        // Queued rather than run at once, so the write happens when the pass next processes events
        // and not inside its journal write. By the time H is announced, A has been handled and its
        // old row is locked.
        QMetaObject::invokeMethod(
            window,
            [&] {
                timeout = mainScalar(QStringLiteral("SHOW lock_timeout"));
                QElapsedTimer clock;
                clock.start();
                // The refusal is caught here so that it does not travel up through the event loop
                // into the running pass.
                try {
                    // The update waits for a row deleted in the pass's open transaction, while the
                    // pass waits for this very call to return on the same thread. PostgreSQL sees
                    // only one session waiting, so its deadlock detection would not end this; the
                    // lock timeout does.
                    mainExec(QStringLiteral("UPDATE soldes SET newbalance = 1 WHERE idad = 10"));
                } catch (const kest::db::DbError &e) {
                    sqlstate = e.sqlstate();
                }
                waited = clock.elapsed();
            },
            Qt::QueuedConnection);
    });
    // Both statements are counted as handled: the refused write on the other connection does not
    // disturb the pass.
    EXPECT_EQ(window->RunValidationPass(false, true), 2);
    EXPECT_EQ(timeout, "5s");
    EXPECT_EQ(sqlstate, "55P03"); // lock_not_available
    EXPECT_GE(waited, 0);
    // Far above the five seconds of the limit, so a slow machine does not fail the test while a
    // real hang still does.
    EXPECT_LT(waited, 120000);
    // The pass committed; the main connection waits for locks as before.
    EXPECT_EQ(db.scalar(kClosings), "10 1 f 2024-03-31 EUR 228.8 0 0,13 1 t 2024-03-31 EUR 114.4 0 0");
    EXPECT_EQ(mainScalar(QStringLiteral("SHOW lock_timeout")), "0");
    EXPECT_FALSE(kest::core::DM->PgConnection1->inTransaction());
}

TEST_F(ClosingTest, AnInterruptionKeepsTheStatementsDoneAndReadsTheListAgain)
{
    struct Case {
        const char *name;
        std::function<void(TFDecomptesV10 *)> stop;
    };
    const Case cases[] = {
        {"Interrompre", [](TFDecomptesV10 *w) { w->bInterrompre->click(); }},
        // Closing the window during a pass stops the pass, not the window.
        {"closing the window", [](TFDecomptesV10 *w) { EXPECT_FALSE(w->close()); }},
    };
    computeExample();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from no closings and a freshly read list, because the first one leaves
        // a closing for A behind.
        db.exec(QStringLiteral("DELETE FROM soldes"));
        window->RunEstimation();
        select(rowOf(10), false);
        select(rowOf(13, true), false);
        // The filter leaves H on screen and hides A, yet A is the one the pass handles first: it
        // goes by the ticks and not by what is visible.
        window->vEstim->setFilterText(QStringLiteral("nomad"), QStringLiteral("H"));
        // The rights detail of a statement is open; the pass repoints its query.
        window->ShowRightsDetail(rowOf(10));
        onJournalLine(QStringLiteral("  * A (EUR)"), [this, &c] {
            EXPECT_TRUE(window->bInterrompre->isVisible());
            EXPECT_FALSE(window->vQbm->isEnabled());
            // The answer is there in case a group name is asked for. The call must return 0 even
            // so, since no group may be created while the pass uses the rights query; the script
            // is then reset so an unused answer cannot reach a later dialog.
            Dialogs::queueAnswer(QStringLiteral("Groupe pendant la passe"));
            EXPECT_EQ(window->CreateGroupFromRightsDetail(), 0);
            Dialogs::resetScript();
            c.stop(window);
        });
        const int mark = journalMark();
        // A selected row the filter hides is handled too.
        EXPECT_EQ(window->RunValidationPass(false, true), 1);
        // The stop arrives when A has just been announced. A is still finished and closed, and the
        // pass ends before it starts H.
        EXPECT_EQ(journalSince(mark), (QStringList{"=== Clôtures/validations ===", "  * A (EUR)"}));
        EXPECT_EQ(db.scalar(kClosings), "10 1 f 2024-03-31 EUR 228.8 0 0");
        // The second case asks the window to close during the pass, so check that it still exists
        // before using it further.
        ASSERT_TRUE(window);
        // H was not handled but has lost its tick all the same, because the list is read again
        // after an interruption. It has to be ticked anew to be closed.
        EXPECT_FALSE(window->mEstim->valider(rowOf(13, true)));
        // The closing date comes back through the reread list: set for the statement done, still
        // empty for the one not reached.
        EXPECT_EQ(window->EstimValue(rowOf(10), QStringLiteral("date_closingperiod")).toDate(), QDate(2024, 3, 31));
        EXPECT_TRUE(window->EstimValue(rowOf(13, true), QStringLiteral("date_closingperiod")).isNull());
        EXPECT_TRUE(window->vQbm->isEnabled());
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM groupes")), "0");
        // The next round calls rowOf and select with the filter of this one gone.
        window->vEstim->clearFilters();
    }
    // Uninterrupted, the hidden row is closed as well.
    select(rowOf(13, true), false);
    window->vEstim->setFilterText(QStringLiteral("nomad"), QStringLiteral("A"));
    EXPECT_EQ(window->RunValidationPass(false, true), 1);
    // A's closing from the last interrupted round is still there beside H's, so the later pass
    // added to the work done and did not redo it.
    EXPECT_EQ(db.scalar(kClosings), "10 1 f 2024-03-31 EUR 228.8 0 0,13 1 t 2024-03-31 EUR 114.4 0 0");
}

TEST_F(ClosingTest, TheExportFolderIsNeededOnlyToExport)
{
    computeExample();
    window->ckPDF->setChecked(true);
    const QString missing = dir.path() + QStringLiteral("/absent");
    struct Case {
        const char *name;
        // A pointer to member, so the table can name a button and the loop clicks it on the window
        // under test.
        QPushButton *TFDecomptesV10::*button;
        QString folder;
        bool refused;
        const char *closings;
        int files;
    };
    // Export needs the folder, alone or with closing, and a refusal stops the closing too. Closing
    // alone goes through with a missing folder and writes no file even though the PDF box is
    // ticked.
    const Case cases[] = {
        {"Exporter, missing folder", &TFDecomptesV10::bExporter, missing, true, "", 0},
        {"Exporter + Clôturer, missing folder", &TFDecomptesV10::bExporterCloturer, missing, true, "", 0},
        {"Exporter + Clôturer, empty folder", &TFDecomptesV10::bExporterCloturer, QString(), true, "", 0},
        {"Clôturer, missing folder", &TFDecomptesV10::bCloturer, missing, false, "10 1 f 2024-03-31 EUR 228.8 0 0", 0},
        {"Exporter", &TFDecomptesV10::bExporter, dir.path(), false, "", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Closings, files and dialogs of the case before are removed so that the counts below
        // belong to the current one.
        db.exec(QStringLiteral("DELETE FROM soldes"));
        for (const QString &f : pdfs())
            QFile::remove(dir.filePath(f));
        window->RunEstimation();
        Dialogs::resetScript();
        select(rowOf(10), false);
        window->EDirRoyal->setText(c.folder);
        const int mark = journalMark();
        (window->*(c.button))->click();
        if (c.refused) {
            EXPECT_EQ(Dialogs::shownTexts(),
                      QStringList{QStringLiteral("Le répertoire d'export %1 n'existe pas/plus").arg(c.folder)});
            // The refusal comes before the pass writes its first journal line, and the row stays
            // ticked so the user can correct the folder and click again.
            EXPECT_TRUE(journalSince(mark).isEmpty());
            EXPECT_TRUE(window->mEstim->valider(rowOf(10)));
        } else {
            EXPECT_TRUE(Dialogs::shown().isEmpty()) << Dialogs::shownTexts().join(u'\n').toStdString();
        }
        EXPECT_EQ(db.scalar(kClosings), c.closings);
        EXPECT_EQ(pdfs().size(), c.files);
    }
    // The PDF box alone gives "F". With all boxes ticked the letters come in a fixed order, and
    // upper and lower case X are two different actions.
    EXPECT_EQ(window->ExportActionLetters(), "F");
    for (QCheckBox *b : {window->ckPrint, window->ckExportCSV, window->ckExportExcel, window->ckExportExcelCounterpoint,
                         window->ckExportMaestro, window->ckExportZePub})
        b->setChecked(true);
    EXPECT_EQ(window->ExportActionLetters(), "FVXxYZP");
}

TEST_F(ClosingTest, APassRefusesAListThatNoLongerMatchesTheComputation)
{
    computeExample();
    // Kept so that each case can restore the run stamp after the first one has raised it by one.
    const QString idcalc = db.scalar(QStringLiteral("SELECT idcalc FROM zcalcinfo"));
    db.exec(QStringLiteral("INSERT INTO periodes (idperiode, title, datemin, datemax, typesofrights) VALUES"
                           " (2, '2024 T2', '2024-04-01', '2024-06-30', 130)"));
    window->RefreshPeriodList();
    struct Case {
        const char *name;
        const char *change;
        int period;
        const char *message;
    };
    const Case cases[] = {
        {"another computation", "UPDATE zcalcinfo SET idcalc = idcalc + 1", 1,
         "Les résultats du calcul ont changé depuis l'estimation : rechargez"},
        {"lines moved out of the period", "UPDATE zcalcinfo SET outdated = now()", 1,
         "Des lignes de droits ont été reportées"},
        // The list of the first quarter stays on screen once the next is chosen.
        {"another period chosen", "SELECT 1", 2,
         "Les résultats calculés sont ceux du 01/01/2024 au 31/03/2024, pas ceux de la période choisie"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the stamp back before applying the case's change, so that each refusal has one
        // cause and the messages cannot hide one another.
        db.exec(QStringLiteral("UPDATE zcalcinfo SET outdated = NULL, idcalc = ") + idcalc);
        db.exec(QString::fromUtf8(c.change));
        // Choosing a period does not reload the list. In the third case the rows on screen are
        // still those of the first quarter while the window already stands on the second.
        window->vgCalculationOptions->setValue(QStringLiteral("ECalculationOptionsPeriod"), c.period);
        // A plain export is refused like a closing, since it would put outdated figures on paper.
        for (QPushButton *b : {window->bExporter, window->bCloturer, window->bExporterCloturer}) {
            Dialogs::resetScript();
            select(rowOf(10), false);
            const int mark = journalMark();
            b->click();
            ASSERT_EQ(Dialogs::shown().size(), 1);
            // Only the start of the message is compared; what follows it is left open.
            EXPECT_TRUE(Dialogs::shown().first().text.startsWith(QString::fromUtf8(c.message)))
                << Dialogs::shown().first().text.toStdString();
            EXPECT_TRUE(journalSince(mark).isEmpty());
        }
    }
    // Checked once after all nine refusals: any closing or file that one of them let through would
    // still be there.
    EXPECT_EQ(db.scalar(kClosings), "");
    EXPECT_TRUE(pdfs().isEmpty());
}

TEST_F(ClosingTest, TheExportedAuthorStatementIsFitToSendAndItsLinesFileAddsUpToIt)
{
    // Adds a second work for holder 10 with its own amount, so the statement has to list and total
    // more than one work, and fills in the names and address that appear in the file name and the
    // heading.
    computeExample(QStringLiteral(
        "UPDATE periodes SET subtitle_lo = 'Premier trimestre 2024', subtitle_lo_short = '2024T1' WHERE idperiode = 1;"
        "UPDATE societes SET ville = 'Paris', initiales = 'EX' WHERE idsociete = 1;"
        "UPDATE annuaire SET fullname = 'Alice Auteur', address = '12 rue des Lilas' WHERE idannuaire = 1010;"
        "INSERT INTO oeu (idoeu, titrelong, idsociete, nomauteurs) VALUES (101, 'Seconde chanson', 1, 'A');"
        "INSERT INTO copyrightad (idcopyright, idoeu, idad, role, iscontrolled, qpdepsacem, qpdrmsacem, qpphonosacem,"
        " mechowned, perfowned, syncowned, mechcoll, perfcoll, synccoll, qpspecialsplitrate)"
        " VALUES (204, 101, 10, 'A', true, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100);"
        "INSERT INTO royaltiesad (idroyalty, idoeu, idad, qpdrm, qpetranger, qpetdep, baseredevance)"
        " VALUES (503, 101, 10, 50, NULL, NULL, 100);"
        "INSERT INTO rights (idright, idoeu, idtypeofright, tisn, amountpaid, currency, date_paid)"
        " VALUES (1004, 101, 2, 250, 17.00, 'EUR', '2024-03-20')"));
    // The configuration as the fixture left it (the currency the lines convert into).
    kest::core::DM->fCfg->close();
    kest::core::DM->fCfg->open();
    const int a = rowOf(10);
    select(a, true);
    window->ckPDF->setChecked(true);
    window->ckExportCSV->setChecked(true);
    window->bExporter->click();
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << Dialogs::shownTexts().join(u'\n').toStdString();

    // The stem is built from the company's initials, the holder's full name, the account number in
    // braces, the kind of statement, the short period title and the currency.
    const QString stem = dir.filePath(QStringLiteral("EX_Alice Auteur_{10}_Note d'auteur_2024T1_EUR"));
    ASSERT_TRUE(QFile::exists(stem + QStringLiteral(".pdf"))) << QDir(dir.path()).entryList().join(u' ').toStdString();
    ASSERT_TRUE(QFile::exists(stem + QStringLiteral(".csv"))) << QDir(dir.path()).entryList().join(u' ').toStdString();

    // What the database owes the holder for the period.
    const double due = window->EstimValue(rowOf(10), QStringLiteral("montantdu")).toDouble();
    // French notation as the statement prints it: an amount of 228.8 becomes "228,80".
    const QString dueText = QString::number(due, 'f', 2).replace(u'.', u',');

    // The lines file: one line per share line, in UTF-8 with its mark, summing to the amount due.
    QFile csv(stem + QStringLiteral(".csv"));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    QByteArray bytes = csv.readAll();
    // The three bytes are the UTF-8 byte order mark. They are skipped before decoding, otherwise
    // they would stick to the name of the first column.
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    const QStringList lines = QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // The header and at least one line for each of the two works.
    ASSERT_GE(lines.size(), 3);
    // The cells are separated by tabs although the file is called .csv, and the columns are found
    // by their header so that a new column does not break the test.
    const QStringList header = lines.first().split(u'\t');
    const int title = int(header.indexOf(QStringLiteral("WorkTitle")));
    const int amountDue = int(header.indexOf(QStringLiteral("AmountDue")));
    ASSERT_GE(title, 0);
    ASSERT_GE(amountDue, 0);
    double sum = 0;
    QSet<QString> works;
    for (const QString &line : lines.mid(1)) {
        const QStringList cells = line.split(u'\t');
        ASSERT_GT(cells.size(), amountDue) << line.toStdString();
        EXPECT_EQ(cells.value(1), "Alice Auteur");
        works.insert(cells.value(title));
        sum += cells.value(amountDue).toDouble();
    }
    EXPECT_EQ(works, (QSet<QString>{"Chanson exemple", "Seconde chanson"}));
    // The lines may carry more decimals than the amount due, so half a cent of difference is
    // accepted.
    EXPECT_NEAR(sum, due, 0.005);

    // The statement as the holder reads it: who, where, each work, the totals, in French.
    const QStringList pages = pdfPages(stem + QStringLiteral(".pdf"));
    ASSERT_GE(pages.size(), 2);
    const QString first = pages.first();
    EXPECT_TRUE(first.startsWith(QStringLiteral("Paris, 15/04/2024 Alice Auteur 12 rue des Lilas NOTE D'AUTEUR")))
        << first.toStdString();
    for (const QString &want : {QStringLiteral("Premier trimestre 2024"), QStringLiteral("Numéro de compte 10"),
                                QStringLiteral("Droits de la période ") + dueText + QStringLiteral(" €"),
                                QStringLiteral("Total brut ") + dueText + QStringLiteral(" €"),
                                QStringLiteral("Solde en votre faveur")})
        EXPECT_TRUE(first.contains(want)) << want.toStdString() << "\n" << first.toStdString();
    const QString all = pages.join(u'\n');
    // These are the untranslated texts and a raw name that would show if a label of the report
    // were left without its French wording. All pages are searched.
    for (const char *english : {"_section", "Royalties earned", "Gross total", "Balance in", "Amount due"})
        EXPECT_FALSE(all.contains(QLatin1String(english))) << english << "\n" << all.toStdString();
    for (const char *work : {"Chanson exemple (A, C) -", "Total de l'œuvre Chanson exemple", "Seconde chanson (A) -",
                             "Total de l'œuvre Seconde chanson"})
        EXPECT_TRUE(all.contains(QString::fromUtf8(work))) << work << "\n" << all.toStdString();
    // The gross total is on the first page and again at the end of the detail, and both must agree
    // with the amount in the list.
    EXPECT_TRUE(pages.last().contains(QStringLiteral("Total brut ") + dueText + QStringLiteral(" €")))
        << pages.last().toStdString();
}

TEST_F(ClosingTest, AStatementOfNoCompanyShowsItsLinesInTheDetailAndOnPaper)
{
    // A database without any company: the lines belong to none.
    computeExample(QStringLiteral("UPDATE oeu SET idsociete = NULL; DELETE FROM societes"));
    // The open configuration dataset still holds what it read before the example was loaded, so it
    // is read again.
    kest::core::DM->fCfg->close();
    kest::core::DM->fCfg->open();
    const int a = rowOf(10);
    // The company must be NULL and not 0. In SQL a plain comparison with NULL matches nothing, so
    // a detail query that compares companies with "=" would come back empty here.
    ASSERT_TRUE(kest::ui::isNull(window->EstimValue(a, QStringLiteral("idsoc"))));
    const double due = window->EstimValue(a, QStringLiteral("montantdu")).toDouble();
    // With an amount of 0 the comparisons below would hold even if no line were found.
    ASSERT_GT(due, 0);

    window->ShowRightsDetail(a);
    EXPECT_EQ(window->pcDecomptes->currentWidget(), window->tsDetailDroits);
    EXPECT_GT(window->vQbm->filteredRecordCount(), 0);
    EXPECT_NEAR(window->vQbm->footerValue(QStringLiteral("du")).toDouble(), due, 0.005);

    select(a, false);
    window->ckPDF->setChecked(true);
    window->bExporter->click();
    // Stops here if there is not exactly one file, because the next line takes the first entry of
    // the list.
    ASSERT_EQ(pdfs().size(), 1) << Dialogs::shownTexts().join(u'\n').toStdString();
    const QString first = pdfPages(dir.filePath(pdfs().first())).value(0);
    const QString dueText = QString::number(due, 'f', 2).replace(u'.', u',');
    EXPECT_TRUE(first.contains(QStringLiteral("Droits de la période ") + dueText)) << first.toStdString();
}

TEST_F(ClosingTest, APassOrAPaymentWithoutATickedRowSaysSoAndDoesNothing)
{
    computeExample();
    window->ckPDF->setChecked(true);
    // One text for the four buttons. It explains the difference between a highlighted row and a
    // ticked one, the mistake the test makes on purpose.
    const QString nothing = QString::fromUtf8("Aucun décompte n'est coché : cochez la case de la colonne \"Selected\" des "
                                              "décomptes à traiter (une ligne seulement surlignée n'est pas cochée).");
    // A highlighted row is not a ticked one.
    window->vEstim->setFocusedSourceRow(rowOf(10));
    for (QPushButton *button : {window->bExporter, window->bCloturer, window->bExporterCloturer, window->bPayer}) {
        SCOPED_TRACE(button->text().toStdString());
        Dialogs::resetScript();
        button->click();
        EXPECT_EQ(Dialogs::shownTexts(), QStringList{nothing});
    }
    // Ticked, but not meant to be paid: nothing to pay, and no payment asked for.
    select(rowOf(10), false);
    Dialogs::resetScript();
    // The row is now ticked but marked for carrying, so the second message must appear in place of
    // the first, and no payment dialog is expected.
    window->bPayer->click();
    EXPECT_EQ(Dialogs::shownTexts(),
              QStringList{QString::fromUtf8("Aucun des décomptes cochés ne peut être payé : un paiement demande la case "
                                            "\"On a l'intention de le payer\" cochée, et ni un compte de groupe ni un "
                                            "acteur à ne pas payer.")});
    EXPECT_EQ(db.scalar(kClosings), "");
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM payments")), "0");
    EXPECT_TRUE(pdfs().isEmpty());
}

TEST_F(ClosingTest, ClosingWithoutADefaultCurrencyIsRefusedOnScreenNamingWhatIsMissing)
{
    // Both sources have to be emptied: the currency of the rights themselves and the default one
    // in the configuration. With either left, the statement could still get a currency.
    computeExample(QStringLiteral("UPDATE config SET monnaie = NULL; UPDATE rights SET currency = NULL"));
    select(rowOf(10), true);
    window->bCloturer->click();
    ASSERT_EQ(Dialogs::shownTexts().size(), 1) << Dialogs::shownTexts().join(u'\n').toStdString();
    // The part in brackets is specific to a missing default currency; the failure test above,
    // where a default exists, gets the same sentence without it. The last paragraph tells the user
    // that closings were undone while files remain.
    EXPECT_EQ(Dialogs::shownTexts().first(),
              QString::fromUtf8("Le décompte de A n'a pas de devise : il ne peut être clôturé (aucune monnaie par défaut "
                                "n'est choisie : choisissez-la dans la configuration, puis calculez la période à "
                                "nouveau)\n\nAucune clôture de ce passage n'a été enregistrée ; les fichiers déjà "
                                "écrits restent dans le répertoire d'export."));
    EXPECT_EQ(db.scalar(kClosings), "");
}

} // namespace
