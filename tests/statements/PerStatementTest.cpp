// The per-statement routine, the payment cell of the statement list and the
// payments, driven offscreen: on the worked example computed for real, and on
// a seeded statement list for the selection rules and the empty amounts.
#include "../core/CoreFixture.h"
#include "StatementTestSupport.h"

#include "core/DM_QuickQueries.h"
#include "core/DataModule.h"
#include "documents/AskReglement.h"
#include "platform/db/PgQuery.h"
#include "platform/registry/Registry.h"
#include "platform/report/ReportDesigner.h"
#include "platform/report/ReportPreview.h"
#include "platform/ui/BandedGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/VerticalGrid.h"
#include "statements/DecomptesV10.h"
#include "statements/EstimList.h"

#include "TestDatabase.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPdfDocument>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace kest::test;
using kest::documents::TFAskReglement;
using kest::statements::EstimListModel;
using kest::statements::TFDecomptesV10;
using kest::ui::Dialogs;

namespace {

// Gives one text per payment in the order of creation: holder, company, payment date, date in the
// period, label, amount, currency. Missing companies, payment dates and currencies appear as "-",
// because a NULL joined with || would turn the whole entry into NULL. string_agg over no rows is
// NULL too, so the outer COALESCE makes an empty table an empty string.
const QString kPayments = QStringLiteral(
    "SELECT COALESCE(string_agg(idad || ' ' || COALESCE(idsociete::text, '-') || ' ' || COALESCE(paymentdate::text, '-')"
    " || ' ' || dateinperiod || ' ' || description || ' ' || round(amount::numeric, 2) || ' ' || COALESCE(currency, '-'),"
    " ',' ORDER BY idpayment), '') FROM payments");

// Fixture that works through the grid as a user does: rows are selected and buttons pressed with
// real mouse clicks at computed positions. The payment dialog is answered by a hook that also
// notes what the dialog proposed, and what was stored is compared through kPayments.
class PerStatementTest : public StatementsWindowTest
{
protected:
    void TearDown() override
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<kest::report::ReportPreview *>(w))
                w->close();
        StatementsWindowTest::TearDown();
    }
    /// The worked example computed for its period, its statement list read.
    void computeExample()
    {
        db.exec(fixture("royalty-example.sql"));
        db.exec("SELECT * FROM calculedecomptes(DATE '2024-01-01', DATE '2024-03-31', NULL, " + computeFlags(130)
                + ", false)");
        open(true);
        window->RunEstimation();
        // An ASSERT in a helper returns from the helper only, so the calling test would go on
        // after this failure. The dialogs are printed to give the reason.
        ASSERT_EQ(window->qEstim->recordCount(), 2) << Dialogs::shownTexts().join(u'\n').toStdString();
    }
    /// A statement list of the session's own, seeded by hand, over a current run stamp.
    void seedList()
    {
        // The run stamp 7 and its dates agree with period 1 and with the idcalc of the rows seeded
        // below. Payments are refused when the stamp or the period differs from the list, so the
        // three have to be changed together.
        db.exec(QStringLiteral(
            "INSERT INTO periodes (idperiode, title, datemin, datemax, typesofrights) VALUES"
            " (1, 'T1', '2024-01-01', '2024-03-31', 1);"
            "INSERT INTO societes (idsociete, nom) VALUES (1, 'S1');"
            "INSERT INTO zcalcinfo (idcalc, datemin, datemax) VALUES (7, '2024-01-01', '2024-03-31');"
            "INSERT INTO ad (idad, nom) VALUES (10, 'Neg'), (11, 'Zero'), (12, 'Pay'), (14, 'Unpayable'),"
            " (15, 'NoSoc'), (16, 'NullPart')"));
        open(false);
        sessionExec(window, QStringLiteral("CREATE TEMP TABLE estimation (LIKE estimation INCLUDING DEFAULTS)"));
        // Each row stands for one rule: a negative last net, nothing to pay, a normal payment, a
        // holder who may not be paid, a row without a company, and a row whose net payable is NULL
        // and whose currency is blank.
        sessionExec(window, QStringLiteral(
            "INSERT INTO pg_temp.estimation (position, idcalc, idad, nomad, idsoc, nomsociete, clientname, devise,"
            " laststatementnet, apayer, areporter, ispayable, montantdu, montantdumaster, openingbalance, avances,"
            " netpayable, idannuaire) VALUES"
            " (1, 7, 10, 'Neg', 1, 'S1', 'C1', 'EUR', -50, 0, 0, true, 30, 0, -50, 0, 25, 1),"
            " (2, 7, 11, 'Zero', 1, 'S1', 'C1', 'EUR', 0, 0, 40, true, 30, 10, 0, 0, 27, 1),"
            " (3, 7, 12, 'Pay', 1, 'S1', 'C1', 'EUR', 10, 90, 0, true, 100, 0, 1, 2, 87, 1),"
            " (4, 7, 14, 'Unpayable', 1, 'S1', 'C1', 'EUR', 0, 90, 0, false, 100, 5, 1, 2, 87, 1),"
            " (5, 7, 15, 'NoSoc', NULL, 'S1', 'C1', 'EUR', 0, 10, 0, true, 10, 0, 0, 0, 10, 1),"
            " (6, 7, 16, 'NullPart', 1, 'S1', 'C1', '   ', 0, 50, 0, true, 50, 0, 0, 0, NULL, 1)"));
        window->RunEstimation();
        ASSERT_EQ(window->qEstim->recordCount(), 6);
    }
    void open(bool quickQueries)
    {
        openOnFirstPeriod(quickQueries);
        window->pcDecomptes->setCurrentWidget(window->tsEstimation);
        // Lets the newly chosen tab be laid out and painted. The helpers below take cell positions
        // from the view and click on them, which needs the final geometry.
        QCoreApplication::processEvents();
    }
    int rowOf(int idad) const
    {
        for (int r = 0; r < window->qEstim->recordCount(); ++r)
            if (window->EstimValue(r, QStringLiteral("idad")).toInt() == idad)
                return r;
        return -1;
    }
    /// The cell of a row's field, scrolled into view.
    QRect cellRect(int sourceRow, const char *field)
    {
        kest::ui::BandedGrid *g = window->vEstim;
        const QModelIndex index = g->view()->model()->index(g->gridRowOf(sourceRow), g->columnOf(QString::fromLatin1(field)));
        // Scrolling has to come before the rectangle is read, since visualRect() gives the
        // position in the viewport as scrolled at that moment. A rectangle read earlier would make
        // the click land on another cell.
        g->view()->scrollTo(index);
        return g->view()->visualRect(index);
    }
    void click(int sourceRow, const char *field)
    {
        QTest::mouseClick(window->vEstim->view()->viewport(), Qt::LeftButton, {}, cellRect(sourceRow, field).center());
    }
    /// Clicks the first button of a row's button column; false when the row shows none.
    bool clickButton(int sourceRow, const char *field)
    {
        kest::ui::BandedGrid *g = window->vEstim;
        // Called for its scrolling alone; the rectangle of the button is asked for afterwards,
        // when the cell is in view. An empty rectangle means that the row shows no button, and
        // nothing is clicked.
        cellRect(sourceRow, field);
        const QRect r = g->rowButtonRect(g->gridRowOf(sourceRow), QString::fromLatin1(field), 0);
        if (r.isEmpty())
            return false;
        QTest::mouseClick(g->view()->viewport(), Qt::LeftButton, {}, r.center());
        return true;
    }
    bool payButtonShown(int sourceRow) const
    {
        kest::ui::BandedGrid *g = window->vEstim;
        return !g->rowButtons(g->gridRowOf(sourceRow), QStringLiteral("bEstimPay")).isEmpty();
    }
    /// Whether the cell paints anything besides its background.
    bool paintsSomething(int sourceRow, const char *field)
    {
        // Three pixels are cut off on each side so that grid lines and borders do not count. The
        // first pixel left is taken as the background, and one pixel of another colour is enough
        // to say that something is drawn. The cell must therefore be larger than six pixels both
        // ways.
        const QRect r = cellRect(sourceRow, field).adjusted(3, 3, -3, -3);
        const QImage image = window->vEstim->view()->viewport()->grab(r).toImage();
        const QRgb first = image.pixel(0, 0);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) != first)
                    return true;
        return false;
    }
    /// The journal lines written since the mark, without their times.
    QStringList journalSince(int mark) const
    {
        // The mark is a number of lines, so it must be counted with the same splitting, empty
        // parts skipped, as in journalMark(). Each line is cut after its first ": ", which removes
        // the time but keeps the indentation that the tests compare.
        QStringList lines = window->m1->toPlainText().split(u'\n', Qt::SkipEmptyParts).mid(mark);
        for (QString &l : lines)
            l = l.mid(l.indexOf(QStringLiteral(": ")) + 2);
        return lines;
    }
    int journalMark() const { return window->m1->toPlainText().split(u'\n', Qt::SkipEmptyParts).size(); }
    kest::report::ReportPreview *lastPreview() const
    {
        kest::report::ReportPreview *found = nullptr;
        // A closed preview can remain among the top level widgets until it is deleted, so hidden
        // ones are passed over. With several on show the last one met is returned, which is why
        // the tests close a preview before asking for the next.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *p = qobject_cast<kest::report::ReportPreview *>(w); p && p->isVisible())
                found = p;
        return found;
    }
    static QString previewText(kest::report::ReportPreview *p)
    {
        QString text;
        for (int i = 0; i < p->document()->pageCount(); ++i)
            text += p->document()->getAllText(i).text() + u'\n';
        return text;
    }
    /// Answers the payment dialog: the presets are kept, then changed as asked.
    void answerPayment(bool ok, const QString &paymentDate, const QString &label)
    {
        // The hook stays in place until it is replaced, so one call answers every later payment
        // dialog of the test. The date and label are captured by value, because the hook runs
        // after this method has returned.
        window->askReglement = [=, this](TFAskReglement &dlg) {
            // The proposed values are noted before anything is typed. They also tell whether a
            // dialog was opened at all: seenDateInPeriod stays empty as long as none was.
            seenDateInPeriod = dlg.EDateInPeriod->text();
            seenAmount = dlg.EMontant->text();
            seenAmountEnabled = dlg.EMontant->isEnabled();
            if (!ok) {
                dlg.bAnnulerClick();
                return false;
            }
            dlg.EDate->setText(paymentDate);
            dlg.ELibelle->setText(label);
            // Saves through the dialog's own handler, so its checks apply. If it refuses the input
            // the result is not Accepted, and the caller gets false as after a cancel.
            dlg.bEnregistrerClick();
            return dlg.result() == QDialog::Accepted;
        };
    }

    QString seenDateInPeriod, seenAmount;
    // Starts as true so that the batch test can tell that its dialog really opened and had the
    // amount switched off.
    bool seenAmountEnabled = true;
};

TEST_F(PerStatementTest, TheLettersActInTheirFixedOrderAndThePdfLeadsTheFileList)
{
    computeExample();
    const int a = rowOf(10);
    // The tags are in the order expected in the returned list. pdfWritten is separate because the
    // list names the PDF first even when no letter asked for the file.
    struct Case {
        const char *name;
        int idad; // 13 as a holder of his own: no lines
        const char *letters;
        int validating;
        QStringList tags;
        bool pdfWritten;
        QStringList journal;
        bool preview;
    };
    // With "V" alone the PDF is listed but not written. Holder 13 is passed without lines and gets
    // just the PDF whatever the letters. The last case gives the letters in a mixed order to show
    // that the result follows a fixed one: its six file letters lead to seven entries. The export
    // lines appear in the journal only in the cases where Validating is set.
    const Case cases[] = {
        {"F with lines", 10, "F", 0, {"PDF"}, true, {}, false},
        {"V alone", 10, "V", 0, {"PDF", "CSV"}, false, {}, false},
        {"the six file letters without lines", 13, "FVXxYZ", 0, {"PDF"}, true,
         {"    -> No rights for the period, only PDF"}, false},
        {"ZFA during a pass", 10, "ZFA", 1, {"PDF", "ZEPUB"}, true, {"    Export PDF", "    Export ZePublisher"}, true},
        {"every letter during a pass", 10, "ZYxXVFP", 1, {"PDF", "CSV", "EXCEL", "XLSCP", "ROYTOR", "ROY", "ZEPUB"}, true,
         {"    Impression", "    Export PDF", "    Export CSV", "    Export Excel", "    Export Excel Counterpoint",
          "    Export Maestro", "    Export ZePublisher"},
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The files of the previous case are removed, otherwise the existence checks below could
        // be met by an old file.
        for (const QFileInfo &f : QDir(dir.path()).entryInfoList(QDir::Files))
            QFile::remove(f.filePath());
        Dialogs::resetScript();
        window->Validating = c.validating;
        const int mark = journalMark();
        // Holder 10 is taken from the row of the list. Holder 13 is called directly, with all
        // amounts at 0, so that the routine sees a statement without lines although the example
        // has computed some for him.
        const QString list = c.idad == 10
                                 ? window->TraiteDecompteOfRow(a, QString::fromLatin1(c.letters))
                                 : window->TraiteDecompte(13, 1, false, false, false, 0, 0, 0, 0, 0, 0,
                                                          QString::fromLatin1(c.letters), QStringLiteral("EUR"));
        window->Validating = 0;
        QStringList tags, paths;
        // The list joins its entries with the sign U+00B6, and each entry is a path, the sign
        // U+00A4 and a tag, as in "a.pdf¤PDF¶a.csv¤CSV". Cutting at the last U+00A4 keeps a path
        // whole even if it contains that sign.
        for (const QString &entry : list.split(QChar(0x00B6))) {
            const int at = entry.lastIndexOf(QChar(0x00A4));
            ASSERT_GT(at, 0) << entry.toStdString();
            paths << entry.left(at);
            tags << entry.mid(at + 1);
        }
        EXPECT_EQ(tags, c.tags);
        EXPECT_TRUE(paths.first().endsWith(QStringLiteral(".pdf"))) << paths.first().toStdString();
        EXPECT_TRUE(paths.first().startsWith(dir.path()));
        EXPECT_EQ(QFile::exists(paths.first()), c.pdfWritten);
        for (const QString &p : paths.mid(1))
            EXPECT_TRUE(QFile::exists(p)) << p.toStdString();
        EXPECT_EQ(journalSince(mark), c.journal);
        EXPECT_EQ(lastPreview() != nullptr, c.preview);
        // The letter P brings exactly one dialog, and the cases without it none.
        EXPECT_EQ(Dialogs::shown().size(), QString::fromLatin1(c.letters).contains(u'P') ? 1 : 0);
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<kest::report::ReportPreview *>(w))
                w->close();
        // A widget deleted later is removed only when its DeferredDelete event is delivered, and
        // the test's own code does not return to an event loop between cases. Sending the event
        // here lets the next case begin without the old previews.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(PerStatementTest, ThePreviewButtonShowsTheStatementInItsHoldersLanguageAndWritesNothing)
{
    computeExample();
    window->mMessageDecompte->setPlainText(QStringLiteral("Message du trimestre"));
    window->mMessageDecompteEn->setPlainText(QStringLiteral("Message of the quarter"));
    for (bool english : {false, true}) {
        SCOPED_TRACE(english ? "English" : "French");
        // The flag changes after the list was read and the list is not read again, so the click
        // has to look up the language at that moment.
        db.exec(QStringLiteral("UPDATE annuaire SET wantsenglish = %1 WHERE idannuaire = 1010")
                    .arg(english ? QStringLiteral("true") : QStringLiteral("false")));
        const int mark = journalMark();
        ASSERT_TRUE(clickButton(rowOf(10), "bEstimPreview"));
        kest::report::ReportPreview *preview = lastPreview();
        ASSERT_NE(preview, nullptr) << Dialogs::shownTexts().join(u'\n').toStdString();
        const QString text = previewText(preview);
        EXPECT_EQ(text.contains(QStringLiteral("Message of the quarter")), english) << text.toStdString();
        EXPECT_EQ(text.contains(QStringLiteral("Message du trimestre")), !english);
        // A preview leaves no trace: no line in the journal here and, after both languages, no
        // file in the output directory.
        EXPECT_TRUE(journalSince(mark).isEmpty());
        preview->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(PerStatementTest, SelectingARowDecidesThePaymentAndItsAmounts)
{
    seedList();
    EstimListModel *m = window->mEstim;
    struct Case {
        int idad;
        bool wePay;
        QVariant pay, postpone;
    };
    // The amount paid is opening balance plus advances plus net payable: -50 + 0 + 25 = -25 for
    // holder 10 and 1 + 2 + 87 = 90 for holder 12. The amount carried over is the amount due plus
    // the master's: 30 + 10 = 40 for holder 11 and 100 + 5 = 105 for holder 14. An empty variant
    // means no amount, which is not the same as 0.
    const Case cases[] = {
        {10, true, -25.0, {}},     // a negative last net is always paid
        {11, false, {}, 40.0},     // nothing to pay: carried over, master included
        {12, true, 90.0, {}},      // something to pay, payable
        {14, false, {}, 105.0},    // not payable
        {16, true, {}, {}},        // an amount missing a part stays empty
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.idad);
        const int r = rowOf(c.idad);
        click(r, "vEstimValider");
        ASSERT_TRUE(m->valider(r));
        EXPECT_EQ(m->wePay(r), c.wePay);
        EXPECT_EQ(m->payAmount(r), c.pay);
        EXPECT_EQ(m->postponeAmount(r), c.postpone);
        // The button follows the flag and not the amount: holder 16 gets one although his amount
        // is empty.
        EXPECT_EQ(payButtonShown(r), c.wePay);
        // A second click on the box takes the selection back, and with it the flag, both amounts
        // and the button, so no decision survives on an unselected row.
        click(r, "vEstimValider");
        EXPECT_FALSE(m->valider(r));
        EXPECT_FALSE(m->wePay(r));
        EXPECT_FALSE(m->payAmount(r).isValid());
        EXPECT_FALSE(m->postponeAmount(r).isValid());
        EXPECT_FALSE(payButtonShown(r));
    }
}

TEST_F(PerStatementTest, ThePaymentFlagTakesClicksAndShowsItsBoxOnlyWhereItMay)
{
    seedList();
    EstimListModel *m = window->mEstim;
    struct Case {
        int idad;
        bool clickable, drawn;
    };
    // Holder 11 has nothing to pay and is not paid when merely selected, yet his flag can be set
    // by hand. A row where no box is drawn must also ignore the click, so the two columns agree in
    // every case.
    const Case cases[] = {
        {10, false, false}, // negative last net; nothing to pay or carry
        {11, true, true},
        {12, true, true},
        {14, false, false}, // not payable: its edit rule allows it, but no box is drawn to click
        {15, false, false}, // no company
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.idad);
        const int r = rowOf(c.idad);
        EXPECT_EQ(paintsSomething(r, "vEstimWePay"), c.drawn);
        // The selection box is drawn in every row tested. It serves as a control that
        // paintsSomething() does see a box at the moment another cell is found empty.
        EXPECT_TRUE(paintsSomething(r, "vEstimValider"));
        click(r, "vEstimWePay");
        EXPECT_EQ(m->wePay(r), c.clickable);
        if (c.clickable) {
            // Paid now: the net amount; the pay button follows the flag.
            EXPECT_TRUE(m->payAmount(r).isValid());
            EXPECT_FALSE(m->postponeAmount(r).isValid());
            EXPECT_TRUE(payButtonShown(r));
            click(r, "vEstimWePay");
            EXPECT_FALSE(m->wePay(r));
            EXPECT_FALSE(payButtonShown(r));
        }
    }
}

TEST_F(PerStatementTest, OnePaymentStoresTheDialogsValuesAndCancelStoresNothing)
{
    computeExample();
    const int a = rowOf(10);
    // Selecting comes first, because the pay button appears only on a row with the payment flag.
    click(a, "vEstimValider");
    ASSERT_TRUE(window->mEstim->wePay(a));
    // Cancel: nothing.
    answerPayment(false, {}, {});
    ASSERT_TRUE(clickButton(a, "bEstimPay"));
    // The date proposed for the payment is the day after the end of the period, 31 March 2024. The
    // amount is 207.10, shown with a decimal comma and without its last zero.
    EXPECT_EQ(seenDateInPeriod, QStringLiteral("01/04/2024"));
    EXPECT_EQ(seenAmount, QStringLiteral("207,1"));
    EXPECT_EQ(db.scalar(kPayments), "");
    // An emptied payment date is stored as none.
    answerPayment(true, QString(), QStringLiteral("Virement"));
    ASSERT_TRUE(clickButton(a, "bEstimPay"));
    EXPECT_EQ(db.scalar(kPayments), "10 1 - 2024-04-01 Virement 207.10 EUR");
    EXPECT_TRUE(Dialogs::shown().isEmpty()) << Dialogs::shownTexts().join(u'\n').toStdString();
    // A currency of blanks is stored as none; the list is not read again.
    sessionExec(window, QStringLiteral("UPDATE pg_temp.estimation SET devise = '  ' WHERE idad = 13"));
    // The seeded currency was changed behind the dataset's back, so it is closed and opened again
    // to pick it up. Row numbers from before are not reused: holder 13 is looked up afresh below.
    window->qEstim->close();
    window->qEstim->open();
    const int h = rowOf(13);
    click(h, "vEstimValider");
    answerPayment(true, QStringLiteral("15/04/2024"), QString());
    ASSERT_TRUE(clickButton(h, "bEstimPay"));
    // The label of the second payment is empty, hence the two spaces before its amount.
    EXPECT_EQ(db.scalar(kPayments),
              "10 1 - 2024-04-01 Virement 207.10 EUR,13 1 2024-04-15 2024-04-01  114.86 -");
    EXPECT_TRUE(window->mEstim->valider(h));
}

TEST_F(PerStatementTest, PayerPaysTheSelectedRowsTheFilterShowsAllOrNone)
{
    computeExample();
    window->bSelectAllClick();
    ASSERT_TRUE(window->mEstim->wePay(rowOf(10)));
    ASSERT_TRUE(window->mEstim->wePay(rowOf(13)));
    // "Payer" sits with the list's buttons; Cancel at the question: nothing.
    EXPECT_EQ(window->bPayer->geometry().center().y(), window->bPrintEstim->geometry().center().y());
    EXPECT_LT(window->bPayer->geometry().right(), window->bPrintEstim->geometry().left());
    EXPECT_EQ(window->bPayer->toolTip(),
              QStringLiteral("Payer tous les acteurs sélectionnés pour lesquels un paiement est possible"));
    answerPayment(true, QString(), QStringLiteral("Lot"));
    Dialogs::queueAnswer(QStringLiteral("Cancel"));
    window->bPayer->click();
    // The flag was noted although the answer to the question was Cancel, so the dialog comes
    // before the question. Its amount is disabled because each holder is paid his own.
    EXPECT_FALSE(seenAmountEnabled);
    ASSERT_EQ(Dialogs::shown().size(), 1);
    EXPECT_EQ(Dialogs::shown().first().text,
              QStringLiteral("Voulez-vous vraiment ajouter un règlement à tous les acteurs sélectionnés ?"));
    EXPECT_EQ(db.scalar(kPayments), "");
    // Under a filter, only the rows it shows.
    window->vEstim->setFilterText(QStringLiteral("nomad"), QStringLiteral("a"));
    Dialogs::queueAnswer(QStringLiteral("Yes"));
    EXPECT_EQ(window->bPayerClick(), 1);
    EXPECT_EQ(db.scalar(kPayments), "10 1 - 2024-04-01 Lot 207.10 EUR");
    // A failing second insert leaves none of the batch and names its holder.
    window->vEstim->clearFilters();
    // The trigger refuses holder 13 alone, so the payment of holder 10 in the same batch succeeds
    // at first and has to be undone. The table must be as it was after the earlier payment.
    db.exec(QStringLiteral(
        "CREATE FUNCTION failpay() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
        " IF NEW.idad = 13 THEN RAISE EXCEPTION 'paiement refusé'; END IF; RETURN NEW; END $$;"
        "CREATE TRIGGER failpay BEFORE INSERT ON payments FOR EACH ROW EXECUTE FUNCTION failpay();"));
    Dialogs::resetScript();
    Dialogs::queueAnswer(QStringLiteral("Yes"));
    EXPECT_EQ(window->bPayerClick(), 0);
    ASSERT_EQ(Dialogs::shown().size(), 2);
    EXPECT_TRUE(Dialogs::shown().last().text.startsWith(
        QStringLiteral("Erreur pendant la création des paiements (acteur=13), aucun n'a été enregistré : ")))
        << Dialogs::shown().last().text.toStdString();
    EXPECT_TRUE(Dialogs::shown().last().text.contains(QStringLiteral("paiement refusé")));
    EXPECT_EQ(db.scalar(kPayments), "10 1 - 2024-04-01 Lot 207.10 EUR");
}

TEST_F(PerStatementTest, ABatchRowWithoutAnAmountStopsTheBatch)
{
    seedList();
    // Holder 12 could be paid and holder 16 has no amount because his net payable is NULL. The
    // message names 16, and 12 must not be paid either.
    for (int idad : {12, 16})
        click(rowOf(idad), "vEstimValider");
    answerPayment(true, QString(), QStringLiteral("Lot"));
    Dialogs::queueAnswer(QStringLiteral("Yes"));
    EXPECT_EQ(window->bPayerClick(), 0);
    ASSERT_EQ(Dialogs::shown().size(), 2);
    EXPECT_EQ(Dialogs::shown().last().text,
              QStringLiteral("Erreur pendant la création des paiements (acteur=16), aucun n'a été enregistré : "
                             "Le montant à payer est vide (solde, avances ou net payable inconnu)"));
    EXPECT_EQ(db.scalar(kPayments), "");
    // Paid alone, the row's emptied amount must be typed.
    window->askReglement = [](TFAskReglement &dlg) {
        dlg.bEnregistrerClick();
        return dlg.result() == QDialog::Accepted;
    };
    Dialogs::resetScript();
    ASSERT_TRUE(clickButton(rowOf(16), "bEstimPay"));
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{QStringLiteral("Vous devez indiquer le montant du règlement")});
    EXPECT_EQ(db.scalar(kPayments), "");
}

TEST_F(PerStatementTest, NoPaymentIsWrittenForAGroupAccountOrAHolderNotToBePaid)
{
    seedList();
    // Both get the payment flag from the rule of a negative last net.
    sessionExec(window, QStringLiteral("UPDATE pg_temp.estimation SET isgroup = true WHERE idad = 10"));
    sessionExec(window, QStringLiteral("UPDATE pg_temp.estimation SET laststatementnet = -5 WHERE idad = 14"));
    // The dataset is read again so that the grid and the selection rules see the two changed rows.
    window->qEstim->close();
    window->qEstim->open();
    for (int idad : {10, 12, 14})
        click(rowOf(idad), "vEstimValider");
    answerPayment(true, QString(), QStringLiteral("Lot"));
    for (int idad : {10, 14}) {
        SCOPED_TRACE(idad);
        const int r = rowOf(idad);
        ASSERT_TRUE(window->mEstim->wePay(r));
        EXPECT_FALSE(payButtonShown(r));
        // Called directly, past the missing button, to show that the method itself refuses. That
        // no date was noted afterwards means the dialog did not even open.
        window->PayStatement(r);
    }
    EXPECT_TRUE(seenDateInPeriod.isEmpty());
    EXPECT_EQ(db.scalar(kPayments), "");
    // "Payer" pays the one payable row only.
    Dialogs::queueAnswer(QStringLiteral("Yes"));
    // Three rows are selected and carry the flag, but only holder 12 is neither a group account
    // nor barred from payment. His amount is 1 + 2 + 87 = 90.
    EXPECT_EQ(window->bPayerClick(), 1);
    EXPECT_EQ(db.scalar(kPayments), "12 1 - 2024-04-01 Lot 90.00 EUR");
}

TEST_F(PerStatementTest, PaymentsRefuseAListThatNoLongerMatchesTheComputation)
{
    computeExample();
    window->bSelectAllClick();
    answerPayment(true, QString(), QStringLiteral("Lot"));
    db.exec(QStringLiteral("INSERT INTO periodes (idperiode, title, datemin, datemax, typesofrights) VALUES"
                           " (2, '2024 T2', '2024-04-01', '2024-06-30', 130)"));
    // The window read its periods when it opened, so the new one has to be loaded before the last
    // case can choose it.
    window->RefreshPeriodList();
    struct Case {
        const char *name;
        const char *change;
        int period;
        const char *message;
    };
    // Each case makes the list stale in another way. The third changes nothing in the database,
    // hence its harmless SELECT: there it is the chosen period that no longer fits the computed
    // results.
    const Case cases[] = {
        {"lines moved out of the period", "UPDATE zcalcinfo SET outdated = now()", 1,
         "Des lignes de droits ont été reportées"},
        {"another computation", "UPDATE zcalcinfo SET idcalc = idcalc + 1", 1, "Les résultats du calcul ont changé"},
        // The first quarter's amounts would be paid on the next one's dates.
        {"another period chosen", "SELECT 1", 2, "Les résultats calculés sont ceux du 01/01/2024 au 31/03/2024"},
    };
    const QString idcalc = db.scalar(QStringLiteral("SELECT idcalc FROM zcalcinfo"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the stamp back to the original run before each change, so that a case is refused
        // for its own reason and not for the one before.
        db.exec(QStringLiteral("UPDATE zcalcinfo SET outdated = NULL, idcalc = ") + idcalc);
        db.exec(QString::fromUtf8(c.change));
        window->vgCalculationOptions->setValue(QStringLiteral("ECalculationOptionsPeriod"), c.period);
        for (bool batch : {false, true}) {
            Dialogs::resetScript();
            // The answer is queued although it should not be needed: if the batch wrongly went on,
            // it would be confirmed and the payment would show up at the end.
            Dialogs::queueAnswer(QStringLiteral("Yes"));
            seenDateInPeriod.clear();
            if (batch)
                EXPECT_EQ(window->bPayerClick(), 0);
            else
                ASSERT_TRUE(clickButton(rowOf(10), "bEstimPay"));
            // One dialog, the refusal itself. The confirmation question of the batch would make it
            // two.
            ASSERT_EQ(Dialogs::shown().size(), 1);
            EXPECT_TRUE(Dialogs::shown().first().text.startsWith(QString::fromUtf8(c.message)))
                << Dialogs::shown().first().text.toStdString();
            // Refused before the dialog opens.
            EXPECT_TRUE(seenDateInPeriod.isEmpty());
        }
    }
    EXPECT_EQ(db.scalar(kPayments), "");
}

} // namespace

TEST_F(PerStatementTest, ModifierOpensTheDesignerAndTheClosedDesignerRefreshesThePreview)
{
    computeExample();
    ASSERT_TRUE(clickButton(rowOf(10), "bEstimPreview"));
    kest::report::ReportPreview *preview = lastPreview();
    ASSERT_NE(preview, nullptr) << Dialogs::shownTexts().join(u'\n').toStdString();
    ASSERT_TRUE(preview->canDesign());
    const QString before = previewText(preview);
    preview->design();
    kest::report::ReportDesigner *designer = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<kest::report::ReportDesigner *>(w))
            designer = d;
    ASSERT_NE(designer, nullptr);
    // The band has to be selected before a cell is added, as the cell goes into the selected band;
    // the two settings that follow then apply to that new cell.
    ASSERT_TRUE(designer->select(QStringLiteral("s:frxAD/data")));
    designer->addTextCell();
    designer->setCellProperty(QStringLiteral("text"), QStringLiteral("Merci de votre confiance"));
    designer->setCellRect(QRectF(100, 40, 80, 6));
    // Queued before close(), because closing a changed layout asks whether to save it.
    Dialogs::queueAnswer(QStringLiteral("Yes")); // save the changes
    designer->close();
    // Delivers the pending deletions, so that the closed designer is gone before the text of the
    // same preview is read again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QString after = previewText(preview);
    EXPECT_FALSE(before.contains(QStringLiteral("Merci de votre confiance")));
    EXPECT_TRUE(after.contains(QStringLiteral("Merci de votre confiance"))) << after.toStdString();
    EXPECT_TRUE(preview->report().pageText(0).contains(QStringLiteral("Merci de votre confiance")));
    // Removes the saved layout so that later tests print with the normal one. That the removal
    // succeeds also proves that the designer wrote the file.
    EXPECT_TRUE(QFile::remove(kest::report::layoutFileName(QStringLiteral("TDMDecomptes.RepX"))));
}
