// The quotes and invoices lists offscreen on a seeded database: what each list
// shows, copies and conversions, payments with the royalty lines they book (read
// back and summed against the invoices' prices), and documents generated from a
// template of the invoice.

#include "../records/RecordsFixture.h"
#include "GenDocsTestSupport.h"
#include "TestDatabase.h"

#include "core/DataModule.h"
#include "core/Utils.h"
#include "core/Utils_Registry.h"
#include "documents/AskReglement.h"
#include "documents/FicheBMdoc.h"
#include "documents/GenDocs.h"
#include "documents/ListeBMDocs.h"
#include "listviews/frameSmartList.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"

#include <QApplication>
#include <QDate>
#include <QMenu>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace kest;
using namespace kest::documents;
using kest::ui::Dialogs;

namespace {

// Opens the TFBMdocs lists of quotes (type D) and invoices (type F) on a small seeded set and
// checks what their actions store, mostly by reading it back in SQL. doc(), invoice() and line()
// insert straight into the database, so a list shows such rows only if it is opened or set up
// again afterwards. pay() answers the payment dialog through the askReglement hook, so no dialog
// needs a user. The windows these actions open are collected and deleted in TearDown. The final
// test calls RoyaltyLineShares directly and needs no database.
class BMdocsListTest : public kest::test::RecordsTest
{
protected:
    void SetUp() override
    {
        RecordsTest::SetUp();
        // Only work 1 has a code, and with it an album reference. The payment tests expect
        // "Synchro" and ALB-1 again in the source and recordref of the royalty lines.
        db.exec(QStringLiteral(
            "INSERT INTO societes (idsociete, nom, caninvoice, format_numerofacture, format_numerodevis) VALUES "
            "(1, 'Éditions', true, 'F#####', 'D###');"
            "INSERT INTO ad (idad, nom) VALUES (1, 'Alpha');"
            "INSERT INTO bmactivities (idbmactivity, description) VALUES (1, 'Synchro');"
            "INSERT INTO tags (idtag, name, objecttype) VALUES (7, 'Pub', 'F');"
            "INSERT INTO oeu (idoeu, titrelong) VALUES (1, 'Œuvre A'), (2, 'Œuvre B'), (3, 'Œuvre C');"
            "INSERT INTO codesoeuvres (idcodeoeuvre, idoeu, codetype, code, albumref) VALUES "
            "(1, 1, 'ISRC', 'FR-AAA-26-00001', 'ALB-1')"));
        // The module's company and client data are read again, so that they hold the rows just
        // inserted.
        module->dm->qSocietes->refresh();
        module->dm->RefreshLookupAD();
        ASSERT_TRUE(folder.isValid());
    }

    void TearDown() override
    {
        // The lists go first, and then whatever windows they opened.
        for (const QPointer<QWidget> &w : std::as_const(windows))
            delete w.data();
        // Deleting one window may delete another: each is looked at once still alive.
        QList<QPointer<QWidget>> others;
        for (QWidget *w : kest::core::ApplicationWindows())
            others << w;
        // A generator window may turn up in both searches. It is then entered twice, and its
        // second pointer is null by the time it is reached.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<TFGenDocs *>(w))
                others << w;
        for (const QPointer<QWidget> &w : std::as_const(others))
            delete w.data();
        RecordsTest::TearDown();
    }

    TFBMdocs *open(const QString &type)
    {
        auto *w = new TFBMdocs(nullptr, type);
        // Closing must not delete the window, as the fixture deletes it.
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        windows << w;
        w->resize(1000, 600);
        w->show();
        // Lets the work posted by showing the window finish before the test looks at it.
        QApplication::processEvents();
        return w;
    }

    /// A document; columns and values as SQL.
    int doc(const QString &columns, const QString &values) const
    {
        // Both texts are pasted in as SQL, so string values bring their own quotes. The
        // two-argument arg() fills both places at once, so a percent sign in the columns is not
        // taken for a marker.
        return db.scalar(QStringLiteral("INSERT INTO bmdocs (%1) VALUES (%2) RETURNING idbmdoc").arg(columns, values))
            .toInt();
    }
    /// An invoice of the company and client with these totals (SQL values, NULL allowed).
    int invoice(const QString &amountit = "NULL", const QString &deposit = "NULL", bool rights = true) const
    {
        // The deposit is stored as amountpaid: 120 with a deposit of 20 leaves 100 due.
        return doc("idsociete, idad, doctype, title, idbmactivity, idtag, amountit, amountpaid, generaterights",
                   QStringLiteral("1, 1, 'F', 'Spot', 1, 7, %1, %2, %3").arg(amountit, deposit, rights ? "true" : "false"));
    }
    int line(int idbmdoc, const QString &idoeu, const QString &price, const QString &code = "NULL") const
    {
        // The first arg() fills %1 with the invoice; the one with three strings then fills the
        // places left, %2 to %4.
        return db.scalar(QStringLiteral("INSERT INTO bmdocitem (idbmdoc, idoeu, price, idcodeoeuvre) VALUES (%1, %2, %3, "
                                        "%4) RETURNING idbmdocitem")
                             .arg(idbmdoc)
                             .arg(idoeu, price, code))
            .toInt();
    }
    QString value(const QString &sql) const { return db.scalar(sql); }

    // Takes the rows that pass the list's filter and sorts their ids, so the comparison does not
    // depend on the display order.
    static QList<int> listed(TFBMdocs &w)
    {
        QList<int> out;
        db::PgQuery *q = w.frmSmartList1->qList;
        for (int r : w.frmSmartList1->vList->filteredSourceRows())
            out << q->valueAt(r, q->fieldIndex("idbmdoc")).toInt();
        std::sort(out.begin(), out.end());
        return out;
    }

    /// Pays the invoice from its list row: the dialog keeps its preset amount unless
    /// one is given, takes the dates given ("" empties the payment date).
    bool pay(TFBMdocs &w, int id, std::optional<double> amount = std::nullopt, const QString &paymentDate = "2026-03-01",
             const QString &dateInPeriod = "2026-03-02", QString *presetAmount = nullptr)
    {
        // RegisterPayment works on the focused row, so the invoice must already be in the loaded
        // list.
        EXPECT_TRUE(w.frmSmartList1->vList->locate("idbmdoc", id));
        // The hook holds this call's arguments by reference and stays set afterwards. It is
        // replaced at each pay(), and RegisterPayment must not be called without going through
        // here again.
        w.askReglement = [&](TFAskReglement &dlg) {
            // Read before setAmount, so it is the amount proposed by the dialog and not the test's
            // own.
            if (presetAmount)
                *presetAmount = dlg.amount() ? QString::number(*dlg.amount(), 'f', 2) : QStringLiteral("<none>");
            if (amount)
                dlg.setAmount(*amount);
            // An empty text gives an invalid QDate, which stands for no payment date.
            dlg.setPaymentDate(QDate::fromString(paymentDate, Qt::ISODate));
            dlg.setDateInPeriod(QDate::fromString(dateInPeriod, Qt::ISODate));
            // Stands for the user confirming the dialog.
            return true;
        };
        return w.RegisterPayment();
    }

    QList<QPointer<QWidget>> windows;
    QTemporaryDir folder;
};

} // namespace

// Covers the lists as first opened: rows, titles, columns, buttons and menus. Both lists are open
// together, so one list taking over the type or template of the other would show.
TEST_F(BMdocsListTest, EachListShowsItsTypeAndItsButtonsOnTheDefaultTemplates)
{
    const int q1 = doc("idsociete, idad, doctype", "1, 1, 'D'"), q2 = doc("idsociete, idad, doctype", "1, 1, 'D'");
    const int f1 = invoice("100"), f2 = invoice("50");
    // A third type that neither list may show.
    doc("idsociete, idad, doctype", "1, 1, 'X'");
    // Names a template that does not exist, to force the fallback when the lists open.
    kest::core::WriteUserConfigString("FBMdocs\\ActiveTemplate", "gone");

    TFBMdocs *quotes = open("D");
    TFBMdocs *invoices = open("F");
    EXPECT_EQ(quotes->windowTitle(), "Liste des devis");
    EXPECT_EQ(invoices->windowTitle(), "Liste des factures");
    EXPECT_EQ(listed(*quotes), (QList<int>{q1, q2}));
    EXPECT_EQ(listed(*invoices), (QList<int>{f1, f2}));
    // The stored name is gone: the list falls back to "default" without writing it back.
    EXPECT_EQ(quotes->Template, "default");
    EXPECT_EQ(kest::core::ReadUserConfigString("FBMdocs\\ActiveTemplate"), "gone");
    // A fresh database gets a "default" template for each list.
    for (const char *virtualTable : {"devis", "factures"})
        EXPECT_EQ(value(QStringLiteral("SELECT string_agg(f.fieldname, ',' ORDER BY f.idltfield) FROM listtemplates t "
                                       "JOIN ltfields f USING (idlisttemplate) WHERE t.maintable='bmdocs' AND "
                                       "t.virtualtablename='%1' AND t.name='default'")
                          .arg(QLatin1String(virtualTable))),
                  "bmdocnumber,datedoc,title,clientname,nomsociete,amountit,amountdue")
            << virtualTable;
    // The payment button on invoice rows only.
    kest::ui::DataGrid *v = invoices->frmSmartList1->vList;
    // Has to hold before the buttons are read; the quotes list below is expected to lack this
    // column, giving a negative index.
    ASSERT_GE(v->columnOf("RowButtons"), 0);
    EXPECT_EQ(v->rowButtons(0, "RowButtons").value(0).hint, "Enregistrer le règlement de cette facture");
    EXPECT_LT(quotes->frmSmartList1->vList->columnOf("RowButtons"), 0);
    // The credit-note and print buttons are shown and start nothing.
    using B = kest::ui::GridNavigator;
    // The list's own buttons are numbered from FirstCustom, after the navigator's standard ones,
    // so that offset is added to each index.
    EXPECT_FALSE(v->navigator()->isButtonEnabled(B::FirstCustom + invoices->NavBtn_CreateAvoir));
    EXPECT_TRUE(v->navigator()->isButtonEnabled(B::FirstCustom + invoices->NavBtn_Duplicate));
    EXPECT_FALSE(quotes->frmSmartList1->vList->navigator()->isButtonEnabled(B::FirstCustom + quotes->NavBtn_Print));
    EXPECT_TRUE(quotes->frmSmartList1->vList->navigator()->isButtonEnabled(B::FirstCustom + quotes->NavBtn_ConvertToInvoice));
    // The menu offers the type's templates and the list templates.
    db.exec("INSERT INTO documenttemplates (name, path, fileformat, objecttype) VALUES ('Relance', '/t/r.docx', 'PDF', 'F'), "
            "('Offre', '/t/o.docx', 'PDF', 'D')");
    // Opening the menu is what fills it: the two templates were inserted after the list was
    // opened, and still the one of type F is offered. "Offre" belongs to quotes and stays out.
    ASSERT_TRUE(invoices->ListMouseDown(0, QPoint(), false));
    ASSERT_EQ(invoices->siGenerateDocument->actions().size(), 1);
    EXPECT_EQ(invoices->siGenerateDocument->actions().first()->text(), "Relance");
    EXPECT_EQ(invoices->barListTemplates->actions().first()->text(), "default");
    EXPECT_TRUE(invoices->barListTemplates->actions().first()->isChecked());
    // Another document type is refused.
    TFBMdocs other(nullptr, "X");
    // Building the window with an unknown type works; the error comes when its virtual table is
    // asked for.
    EXPECT_THROW(other.VirtualTable(), UtilityError);
}

// A copy drops what belongs to the original's own life, such as number, dates and payments, while
// a conversion carries dates and amounts over. The last part makes an insert fail to show that
// both kinds of row stand or fall together.
TEST_F(BMdocsListTest, CopiesAndConversionsKeepWhatTheyShouldInOneTransaction)
{
    const int parent = doc("idsociete, idad, doctype", "1, 1, 'D'");
    const int f = doc("idsociete, idad, doctype, number, datedoc, datedue, datepaid, ordernumber, amountpaid, "
                      "idbmdocparent, title, amountgross, amountit, idtag, idbmactivity",
                      QStringLiteral("1, 1, 'F', 'F-9', '2026-01-05', '2026-02-05', '2026-01-20', 'BC-1', 10, %1, 'Spot', "
                                     "100, 120, 7, 1")
                          .arg(parent));
    // One line with a code and one without, so that a missing code is seen to stay missing in the
    // copy.
    const int l1 = line(f, "1", "60", "1"), l2 = line(f, "2", "40");
    TFBMdocs *w = open("F");
    ASSERT_TRUE(w->frmSmartList1->vList->locate("idbmdoc", f));
    const int rowsBefore = w->frmSmartList1->qList->recordCount();
    Dialogs::resetScript();
    const std::optional<int> copy = w->DuplicateDocument();
    ASSERT_TRUE(copy.has_value());
    // concat_ws leaves out NULLs, so the expected text also proves which columns were emptied: a
    // number, date, order number, paid amount, parent or uniqueseq kept by the copy would add a
    // field between "F" and "Spot".
    EXPECT_EQ(value(QStringLiteral("SELECT concat_ws('|', doctype, number, datedoc, datedue, datepaid, ordernumber, "
                                   "amountpaid, idbmdocparent, uniqueseq, title, amountgross, amountit, idtag, idbmactivity, "
                                   "idad, creator = session_user, created > now() - interval '1 hour') "
                                   "FROM bmdocs WHERE idbmdoc=%1")
                      .arg(*copy)),
              "F|Spot|100|120|7|1|1|t|t");
    // The last field is true when the line has a new id, so the copy owns its lines. The second
    // line has one field less because its code is NULL.
    EXPECT_EQ(value(QStringLiteral("SELECT string_agg(concat_ws(':', idoeu, price, idcodeoeuvre, idbmdocitem NOT IN (%2,%3)), "
                                   "' ' ORDER BY idbmdocitem) FROM bmdocitem WHERE idbmdoc=%1")
                      .arg(*copy)
                      .arg(l1)
                      .arg(l2)),
              "1:60:1:t 2:40:t");
    EXPECT_TRUE(Dialogs::shownTexts().contains("Le document a été dupliqué, actualisez la liste pour le voir"));
    EXPECT_EQ(w->frmSmartList1->qList->recordCount(), rowsBefore); // not refreshed
    // The copy also opens in its own window; it is found by its id among the application's
    // windows.
    bool copyOpen = false;
    for (QWidget *win : kest::core::ApplicationWindows())
        if (auto *r = qobject_cast<TFFicheBMdoc *>(win); r && r->idBmdoc() == *copy)
            copyOpen = r->docType() == "F";
    EXPECT_TRUE(copyOpen);
    // Only this reload brings the copy into the list, which makes one more row.
    w->SetupBMDocsList();
    EXPECT_EQ(w->frmSmartList1->qList->recordCount(), rowsBefore + 1);

    // A quote becomes an invoice keeping its dates and amounts; the quote stays.
    const int q = doc("idsociete, idad, doctype, datedoc, datedue, ordernumber, amountpaid, title, amountit",
                      "1, 1, 'D', '2026-01-05', '2026-02-05', 'BC-2', 5, 'Offre', 300");
    line(q, "3", "300");
    // The whole row as JSON, so a change to any column of the quote would be noticed after the
    // conversion.
    const QString quoteBefore = value(QStringLiteral("SELECT row_to_json(d)::text FROM bmdocs d WHERE idbmdoc=%1").arg(q));
    TFBMdocs *quotes = open("D");
    ASSERT_TRUE(quotes->frmSmartList1->vList->locate("idbmdoc", q));
    Dialogs::resetScript();
    const std::optional<int> inv = quotes->ConvertToInvoice();
    ASSERT_TRUE(inv.has_value());
    // The quote had no number, yet the invoice must have one. A NULL number would drop out of
    // concat_ws and shorten the text, so that case fails as well.
    EXPECT_EQ(value(QStringLiteral("SELECT concat_ws('|', doctype, number <> '', datedoc, datedue, ordernumber, amountpaid, "
                                   "title, amountit) FROM bmdocs WHERE idbmdoc=%1")
                      .arg(*inv)),
              "F|t|2026-01-05|2026-02-05|BC-2|5|Offre|300");
    EXPECT_EQ(value(QStringLiteral("SELECT string_agg(idoeu || ':' || price, ' ') FROM bmdocitem WHERE idbmdoc=%1").arg(*inv)),
              "3:300");
    EXPECT_EQ(value(QStringLiteral("SELECT row_to_json(d)::text FROM bmdocs d WHERE idbmdoc=%1").arg(q)), quoteBefore);
    EXPECT_TRUE(Dialogs::shownTexts().contains("Facture créée"));

    // A statement that fails leaves nothing.
    db.exec("CREATE FUNCTION test_refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'ligne refusée'; "
            "END $$; CREATE TRIGGER test_refuse BEFORE INSERT ON bmdocitem FOR EACH ROW EXECUTE FUNCTION test_refuse()");
    // The trigger refuses the document's lines, not the document. An unchanged count therefore
    // shows that the bmdocs row did not survive the failure of its lines.
    const QString docs = value("SELECT count(*) FROM bmdocs");
    Dialogs::resetScript();
    // The reload above may have moved the focus, so the invoice is located again.
    ASSERT_TRUE(w->frmSmartList1->vList->locate("idbmdoc", f));
    EXPECT_FALSE(w->DuplicateDocument().has_value());
    EXPECT_TRUE(Dialogs::shownTexts().join(u'\n').contains("ligne refusée"));
    EXPECT_EQ(value("SELECT count(*) FROM bmdocs"), docs);
}

// Follows a payment into the three places it touches: its own row in bmdocspayments, the date on
// the document and the lines in rights. The invoices are inserted before the list opens, so pay()
// can locate them without a reload.
TEST_F(BMdocsListTest, PaymentsStoreTheirRowTheDateAndTheRoyaltyLines)
{
    const int plain = invoice("120", "NULL", false);
    line(plain, "1", "100");
    // 120 less the deposit of 20 leaves 100, which matches the two lines that have both a work and
    // a price, 60 + 40.
    const int booked = invoice("120", "20");
    line(booked, "1", "60", "1");
    line(booked, "2", "40");
    line(booked, "NULL", "5");  // no work: no royalty line
    line(booked, "3", "NULL");  // no price: none either
    const int empty = invoice("50");
    line(empty, "2", "50");
    // An activity and a title at their widths: the source is cut to the 200 of the column.
    db.exec(QStringLiteral("INSERT INTO bmactivities (idbmactivity, description) VALUES (2, '%1')").arg(QString(100, u'a')));
    // "Activity: title" would be 100 + 2 + 200 = 302 characters, well over the width of 200.
    const int longTitle = doc("idsociete, idad, doctype, title, idbmactivity, amountit", QStringLiteral("1, 1, 'F', '%1', 2, 10").arg(QString(200, u't')));
    line(longTitle, "1", "10");
    TFBMdocs *w = open("F");

    // generaterights false: the payment and the date, nothing else.
    ASSERT_TRUE(pay(*w, plain, 120));
    // The payment date given to the dialog is stored on the payment row and, below, on the
    // document.
    EXPECT_EQ(value(QStringLiteral("SELECT concat_ws('|', datepaid, amount) FROM bmdocspayments WHERE idbmdoc=%1").arg(plain)),
              "2026-03-01|120");
    EXPECT_EQ(value(QStringLiteral("SELECT datepaid FROM bmdocs WHERE idbmdoc=%1").arg(plain)), "2026-03-01");
    EXPECT_EQ(value(QStringLiteral("SELECT count(*) FROM rights WHERE idbmdoc=%1").arg(plain)), "0");

    // The amount due preset, paid once: the full prices, one line per invoice line with a work and a price.
    QString preset;
    ASSERT_TRUE(pay(*w, booked, std::nullopt, "2026-03-01", "2026-03-02", &preset));
    // The preset is the amount due, 120 - 20, not the invoice's total.
    EXPECT_EQ(preset, "100.00");
    // The lines carry 2026-03-02, the date in the period, not the payment date of the day before.
    // Work 2 has no album reference: the two bars in a row show an empty text there, as concat_ws
    // would have skipped a NULL.
    EXPECT_EQ(value(QStringLiteral("SELECT string_agg(concat_ws('|', idoeu, amountpaid, idtypeofright, date_paid, source, "
                                   "recordref, idtag), ' ' ORDER BY idoeu) FROM rights WHERE idbmdoc=%1")
                      .arg(booked)),
              "1|60|21|2026-03-02|Synchro: Spot|ALB-1|7 2|40|21|2026-03-02|Synchro: Spot||7");
    // Paid again after settlement: a second payment row and lines of 0.
    ASSERT_TRUE(pay(*w, booked, 10));
    EXPECT_EQ(value(QStringLiteral("SELECT count(*) FROM bmdocspayments WHERE idbmdoc=%1").arg(booked)), "2");
    // Sorted by idright, so the first payment's lines come first. The prices were booked in full
    // by then, which leaves 0 for each line of the second payment although 10 was paid.
    EXPECT_EQ(value(QStringLiteral("SELECT string_agg(amountpaid::text, ' ' ORDER BY idright) FROM rights WHERE idbmdoc=%1")
                      .arg(booked)),
              "60 40 0 0");

    // An empty payment date: none on the payment and the document; the lines take the date in the period.
    ASSERT_TRUE(pay(*w, empty, 50, "", "2026-04-30"));
    // COALESCE makes a missing date readable as "null", so it cannot be mistaken for an empty
    // result.
    EXPECT_EQ(value(QStringLiteral("SELECT COALESCE(datepaid::text, 'null') FROM bmdocspayments WHERE idbmdoc=%1").arg(empty)),
              "null");
    EXPECT_EQ(value(QStringLiteral("SELECT COALESCE(datepaid::text, 'null') FROM bmdocs WHERE idbmdoc=%1").arg(empty)), "null");
    EXPECT_EQ(value(QStringLiteral("SELECT date_paid FROM rights WHERE idbmdoc=%1").arg(empty)), "2026-04-30");

    ASSERT_TRUE(pay(*w, longTitle, 10));
    // Exactly 200: the payment goes through with a shortened source where the database would
    // refuse a longer one.
    EXPECT_EQ(value(QStringLiteral("SELECT length(source) FROM rights WHERE idbmdoc=%1").arg(longTitle)), "200");

    // A failing statement leaves nothing of the payment.
    db.exec("CREATE FUNCTION test_refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'droit refusé'; "
            "END $$; CREATE TRIGGER test_refuse BEFORE INSERT ON rights FOR EACH ROW EXECUTE FUNCTION test_refuse()");
    const int failing = invoice("30");
    line(failing, "1", "30");
    // The failing invoice was inserted after the list was opened, so pay() could not locate it
    // without this reload.
    w->SetupBMDocsList();
    Dialogs::resetScript();
    EXPECT_FALSE(pay(*w, failing, 30));
    EXPECT_TRUE(Dialogs::shownTexts().join(u'\n').contains("droit refusé"));
    // The refusal comes from the rights table, yet the payment row and the document's date must be
    // gone too: the three writes form one transaction.
    EXPECT_EQ(value(QStringLiteral("SELECT count(*) FROM bmdocspayments WHERE idbmdoc=%1").arg(failing)), "0");
    EXPECT_EQ(value(QStringLiteral("SELECT COALESCE(datepaid::text, 'null') FROM bmdocs WHERE idbmdoc=%1").arg(failing)), "null");

    // A template without the amount due cannot preset the dialog.
    db.exec("INSERT INTO listtemplates (name, maintable, virtualtablename) VALUES ('court', 'bmdocs', 'factures');"
            "INSERT INTO ltfields (idlisttemplate, fieldname) SELECT idlisttemplate, 'title' FROM listtemplates WHERE name='court'");
    // The new template has the title column only. The list must be set up again before the change
    // of template takes effect.
    w->Template = "court";
    w->SetupBMDocsList();
    Dialogs::resetScript();
    EXPECT_FALSE(pay(*w, failing, 30));
    // The whole record is compared, so the missing column is reported once and no other message or
    // database error appears.
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Missing AmountDue column"});
}

TEST_F(BMdocsListTest, TheRoyaltyLinesOfAllPaymentsAddUpToThePrices)
{
    struct Payment {
        double amount;
        // Ends in a WHERE clause, because the loop adds the invoice's id to it with AND.
        const char *edit;      // SQL run before this payment (a price edited), or nullptr
        QStringList expected;  // this payment's lines, "work:amount" in line order
    };
    // The edited price goes from 100 to 120 after 50 was booked, so the final payment books 70.
    // The refund brings the paid share to 75 %, which gives -25. When nothing is payable no share
    // can be worked out: the first payment books the full price and the next one 0.
    const struct {
        const char *name;
        const char *amountit, *deposit;
        QList<std::pair<int, const char *>> lines; // work, price
        QList<Payment> payments;
    } cases[] = {
        {"a deposit and two instalments", "220", "20", {{1, "100"}, {2, "50.5"}, {3, "33.33"}},
         {{120, nullptr, {"1:60", "2:30.3", "3:20"}}, {80, nullptr, {"1:40", "2:20.2", "3:13.33"}}}},
        {"one payment of the amount due", "220", "20", {{1, "100"}, {2, "50.5"}}, {{200, nullptr, {"1:100", "2:50.5"}}}},
        {"a payment after settlement", "100", "NULL", {{1, "100"}}, {{100, nullptr, {"1:100"}}, {30, nullptr, {"1:0"}}}},
        {"a refund", "100", "NULL", {{1, "100"}}, {{100, nullptr, {"1:100"}}, {-25, nullptr, {"1:-25"}}}},
        {"a price edited between two payments", "200", "NULL", {{1, "100"}, {2, "100"}},
         {{100, nullptr, {"1:50", "2:50"}}, {100, "UPDATE bmdocitem SET price = 120 WHERE idoeu = 1", {"1:70", "2:50"}}}},
        {"a share that rounds", "100", "NULL", {{1, "60"}, {2, "0.01"}},
         {{33.33, nullptr, {"1:20", "2:0"}}, {66.67, nullptr, {"1:40", "2:0.01"}}}},
        {"nothing payable", "NULL", "NULL", {{1, "100"}}, {{10, nullptr, {"1:100"}}, {10, nullptr, {"1:0"}}}},
    };
    TFBMdocs *w = open("F");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int id = invoice(QLatin1String(c.amountit), QLatin1String(c.deposit));
        for (const auto &[work, price] : c.lines)
            line(id, QString::number(work), QLatin1String(price));
        // The invoice was created after the list was opened, so the list has to load it.
        w->SetupBMDocsList();
        for (const Payment &p : c.payments) {
            // Limited to this case's invoice; those of the earlier cases also have a line for work
            // 1.
            if (p.edit)
                db.exec(QStringLiteral("%1 AND idbmdoc = %2").arg(QLatin1String(p.edit)).arg(id));
            // The highest id so far separates this payment's lines from older ones; COALESCE gives
            // 0 while the table is still empty.
            const QString before = value(QStringLiteral("SELECT COALESCE(max(idright), 0) FROM rights"));
            ASSERT_TRUE(pay(*w, id, p.amount));
            // Rounded to cents, then turned into float8 to lose trailing zeros: 30.30 reads as
            // 30.3 and 60.00 as 60.
            EXPECT_EQ(value(QStringLiteral("SELECT string_agg(idoeu || ':' || round(amountpaid::numeric, 2)::float8, ' ' "
                                           "ORDER BY idright) FROM rights WHERE idbmdoc=%1 AND idright > %2")
                              .arg(id)
                              .arg(before)),
                      p.expected.join(u' '));
        }
        // Once settled, each work's lines add up to its prices to the cent.
        if (QLatin1String(c.name) != QLatin1String("a refund"))
            EXPECT_EQ(value(QStringLiteral("SELECT count(*) FROM (SELECT idoeu, sum(price) AS due FROM bmdocitem WHERE "
                                           "idbmdoc=%1 GROUP BY idoeu) d JOIN (SELECT idoeu, sum(amountpaid) AS booked FROM "
                                           "rights WHERE idbmdoc=%1 GROUP BY idoeu) b USING (idoeu) WHERE "
                                           "abs(d.due - b.booked) >= 0.005")
                              .arg(id)),
                      "0");
    }
}

// Goes from the menu entry to the finished PDF: the file's folder and name, the fields of the
// invoice and its lines, and the document information.
TEST_F(BMdocsListTest, AnInvoiceDocumentIsNamedFiledAndFilledFromItsTemplate)
{
    namespace gd = kest::test::gendocs;
    const int f = doc("idsociete, idad, doctype, number, title, amountgross, vatrate, amountvat, amountit, amountpaid",
                      "1, 1, 'F', '12', 'Spot', 100, 20, 20, 120, 20");
    line(f, "1", "60", "1");
    line(f, "2", "40");
    // %Annee% has to be replaced by the year when the path is built. Only the Factures folder is
    // made below, so the year's folder must come from the generation itself.
    db.exec(QStringLiteral("UPDATE societes SET path_documents_invoices = %1")
                .arg(literal(folder.filePath("Factures/%Annee%"))));
    QDir().mkpath(folder.filePath("Factures"));
    gd::writeDocument(folder.filePath("ligne.docx"), {"Ligne {champ titre} {champ isrc} {champ prix}"});
    // The field inside the doc function is resolved first: its value, the invoice's id, is the key
    // for which the lines are fetched.
    const QString modele = gd::writeDocument(
        folder.filePath("facture.docx"),
        {"Facture n° {champ numero}", "Client : {champ client}", "{doc ligne facture/lignes {champ idbmdoc}}",
         "Total HT : {champ montantht}", "TTC : {champ montantttc}", "Reste dû : {champ montantdu}"});
    // Both rows use the same template file, as arg() fills each %1. They differ in the prefix,
    // which is empty for the second.
    db.exec(QStringLiteral("INSERT INTO documenttemplates (name, path, prefix, fileformat, objecttype) VALUES "
                           "('Relance', %1, 'Relance', 'PDF', 'F'), ('Simple', %1, '', 'PDF', 'F')")
                .arg(literal(modele)));
    TFBMdocs *w = open("F");
    ASSERT_TRUE(w->frmSmartList1->vList->locate("idbmdoc", f));
    w->FillDocTemplatesMenu();
    const QList<QAction *> entries = w->siGenerateDocument->actions();
    ASSERT_EQ(entries.size(), 2);
    const QString year = QString::number(QDate::currentDate().year());
    for (QAction *entry : entries) {
        // Each entry opens its own generator window, left open here and deleted in TearDown.
        TFGenDocs *g = w->GenerateDocumentClick(entry);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->nbErrors(), 0);
    }
    // The name is made of type and number, prefix and client. An empty prefix leaves no doubled
    // underscore: F12_Alpha.pdf.
    const QString relance = folder.filePath("Factures/" + year + "/F12_Relance_Alpha.pdf");
    const QString simple = folder.filePath("Factures/" + year + "/F12_Alpha.pdf");
    ASSERT_TRUE(QFileInfo::exists(relance)) << relance.toStdString();
    ASSERT_TRUE(QFileInfo::exists(simple));
    const QString text = gd::tool("pdftotext", {relance, "-"});
    int at = 0;
    // The second line has no code, so its title is followed directly by the price. The amount due
    // is 120 - 20 = 100.
    for (const char *expected : {"Facture n° 12", "Client : Alpha", "Ligne Œuvre A FR-AAA-26-00001 60", "Ligne Œuvre B 40",
                                 "Total HT : 100", "TTC : 120", "Reste dû : 100"}) {
        const int found = text.indexOf(QString::fromUtf8(expected), at);
        EXPECT_GE(found, 0) << expected << "\n" << text.toStdString();
        // A text not found gives -1, and max() then keeps the position, so one missing text does
        // not make the later ones fail as well.
        at = std::max(at, found);
    }
    EXPECT_FALSE(text.contains("DOCVARIABLE"));
    EXPECT_FALSE(text.contains("ERREUR"));
    const QString info = gd::tool("pdfinfo", {relance});
    EXPECT_TRUE(info.contains(QRegularExpression("Title:\\s+12 - Alpha\\n"))) << info.toStdString();
    // The version is escaped because its dots would otherwise match any character.
    EXPECT_TRUE(info.contains(QRegularExpression("Creator:\\s+Le Kest " + QRegularExpression::escape(kest::core::ProgramVersion))))
        << info.toStdString();
    // A click that is no template entry is refused.
    QAction stray;
    // An action the menu did not make must raise an assertion error and not generate from some
    // default template.
    EXPECT_THROW(w->GenerateDocumentClick(&stray), EAssertionFailed);
}

TEST(RoyaltyLineShares, AWorkOnTwoLinesSharesByPriceTheLastTakingTheRest)
{
    // The database keeps one line per work and invoice; the sharing does not rely on it.
    const QList<RoyaltyLineShare> lines{{1, 60, {}, 0}, {1, 40, {}, 0}, {2, 0.01, {}, 0}};
    // Keeps only the amounts, in line order, so the results compare as plain lists.
    const auto amounts = [](const QList<RoyaltyLineShare> &shares) {
        QList<double> out;
        for (const RoyaltyLineShare &s : shares)
            out << s.amount;
        return out;
    };
    // 33.33 of 100 paid makes 33.33 due for work 1, whose lines total 100. The first takes 60 % of
    // it, 19.998 rounded to 20, and the last the remaining 13.33. Work 2 is due a third of a cent,
    // which rounds to 0.
    const QList<RoyaltyLineShare> first = RoyaltyLineShares(lines, 100, 33.33, {});
    EXPECT_EQ(amounts(first), (QList<double>{20, 13.33, 0}));
    // Fully paid, work 1 has 100 - 33.33 = 66.67 left: 40 for the first line and 26.67 for the
    // last. Over both payments the lines reach 60 and 40. The cent of work 2 is booked now.
    const QList<RoyaltyLineShare> second = RoyaltyLineShares(lines, 100, 100, {{1, 33.33}, {2, 0}});
    EXPECT_EQ(amounts(second), (QList<double>{40, 26.67, 0.01}));
    // Prices that add up to nothing: the work's whole share on its last line.
    const QList<RoyaltyLineShare> zero = RoyaltyLineShares({{1, 10, {}, 0}, {1, -10, {}, 0}}, 100, 50, {{1, 5}});
    // The prices 10 and -10 leave nothing due, so the 5 already booked is taken back. Sharing by
    // price would divide by zero here.
    EXPECT_EQ(amounts(zero), (QList<double>{0, -5}));
}
