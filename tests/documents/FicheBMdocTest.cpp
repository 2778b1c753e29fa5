// The quote and invoice record window on a seeded database, and the numbering
// the database gives documents; every path reads its rows back.

#include "../records/RecordsFixture.h"

#include "TestDatabase.h"

#include "core/DataModule.h"
#include "documents/FicheBMdoc.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/MemTable.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LookupComboBox.h"
#include "platform/ui/ModelFields.h"

#include <QDate>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>

#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <memory>

using kest::db::DatasetState;
using kest::db::MemTable;
using kest::documents::TFFicheBMdoc;
using kest::ui::DataGrid;
using kest::ui::Dialogs;

namespace {

// Adds to the records fixture two companies with numbering formats, a default currency and VAT
// rate, and ownership of the windows opened. Tests write rows with raw SQL, act through a window,
// then read the database again, so a value shown but not stored is caught.
class FicheBMdocTest : public kest::test::RecordsTest
{
protected:
    void SetUp() override
    {
        RecordsTest::SetUp();
        // Company 1 has a format for each document type, company 2 none for quotes. EUR and the
        // rate 10 are the defaults that later tests expect on new documents and on clients without
        // a rate.
        db.exec(QStringLiteral(
            "INSERT INTO societes (idsociete, nom, caninvoice, format_numerofacture, format_numerodevis) VALUES "
            "(1, 'Éditions', true, 'FYYYY-#####', 'DYY-###'), (2, 'Autre', true, 'FYYYY-#####', NULL);"
            "UPDATE config SET monnaie = 'EUR', gesco_tauxtva = 10;"));
        // The rows above were written behind the datasets' backs, so the module must read them
        // again before a window uses them.
        module->dm->fCfg->refresh();
        module->dm->qSocietes->refresh();
        module->dm->qRightsTags->open();
    }

    void TearDown() override
    {
        // Windows go before the base class tears down what they use. A window that a test has
        // already deleted reads as null here, and deleting null does nothing.
        for (const QPointer<TFFicheBMdoc> &w : std::as_const(m_windows))
            delete w.data();
        RecordsTest::TearDown();
    }

    // The window is listed only once its constructor has returned. If the constructor throws, as
    // for an unknown document, the language frees the memory and nothing is left in the list.
    TFFicheBMdoc *open(const QString &type, int id)
    {
        auto *w = new TFFicheBMdoc(nullptr, type, id);
        m_windows << w;
        return w;
    }

    /// A new document in the window, as the list makes one.
    TFFicheBMdoc *openNew(const QString &type)
    {
        // -1 stands for no stored document, so the type must be given: there is no row to read it
        // from. The append then puts the dataset in insert state.
        TFFicheBMdoc *w = open(type, -1);
        w->qBMdocs->append();
        return w;
    }

    // Both arguments are pasted into the SQL as they stand, so callers quote their own texts. The
    // insert bypasses the window and shows what the database does alone, numbering included.
    int newDoc(const QString &columns, const QString &values) const
    {
        return db.scalar(QStringLiteral("INSERT INTO bmdocs (%1) VALUES (%2) RETURNING idbmdoc").arg(columns, values))
            .toInt();
    }

    // The column may be any SQL expression, which lets a test compare several columns in one text.
    // A NULL result reads "<null>", and one NULL operand of || makes the whole expression NULL.
    QString docValue(int id, const QString &column) const
    {
        return db.scalar(QStringLiteral("SELECT %1 FROM bmdocs WHERE idbmdoc = %2").arg(column).arg(id));
    }

    /// Prices of the document's lines in key order ("<null>" for none).
    QStringList prices(int id) const
    {
        // string_agg skips NULLs, so without COALESCE a line with no price would vanish and shift
        // the prices after it.
        return db.scalar(QStringLiteral("SELECT string_agg(COALESCE(price::text, '<null>'), ' ' ORDER BY idbmdocitem) "
                                        "FROM bmdocitem WHERE idbmdoc = %1")
                             .arg(id))
            .split(u' ');
    }

    // The documents numbered in these tests are dated today, so the expected numbers are built
    // from the current year.
    static QString year() { return QString::number(QDate::currentDate().year()); }

    // Guarded pointers, because some tests delete their windows before TearDown runs.
    QList<QPointer<TFFicheBMdoc>> m_windows;
};

TEST_F(FicheBMdocTest, OpeningReadsTheTypeAndShowsPaymentsOfAnInvoiceOnly)
{
    const int quote = newDoc("idsociete, doctype, number", "1, 'D', 'D-1'");
    const int invoice = newDoc("idsociete, doctype, number", "1, 'F', 'F-1'");
    const int other = newDoc("idsociete, doctype, number", "1, 'F', 'F-2'");
    // The second invoice has a payment of its own, so the count of 1 below proves that payments
    // are filtered by document and not just by type.
    db.exec(QStringLiteral("INSERT INTO bmdocspayments (idbmdoc, datepaid, description, amount) VALUES "
                           "(%1, '2026-01-02', 'Chèque', 50), (%2, '2026-01-03', 'Autre', 9)")
                .arg(invoice)
                .arg(other));

    // With no type given, the window takes it from the stored row. A quote hides the tabs and does
    // not even open the payments dataset.
    TFFicheBMdoc *q = open(QString(), quote);
    EXPECT_EQ(q->docType(), "D");
    EXPECT_EQ(q->windowTitle(), "Fiche devis");
    EXPECT_FALSE(q->pcMain->tabBar()->isVisible());
    EXPECT_FALSE(q->qPayments->isActive());
    EXPECT_EQ(q->eNumber->text(), "D-1");
    // There is nothing to store in browse state, so the button stays hidden. It appears when the
    // document enters edit state.
    EXPECT_FALSE(q->BOk->isVisible());
    EXPECT_EQ(q->qBMdocs->state(), DatasetState::Browse);

    TFFicheBMdoc *f = open(QStringLiteral("Facture"), invoice); // only the first character counts
    EXPECT_EQ(f->docType(), "F");
    EXPECT_EQ(f->windowTitle(), "Fiche facture");
    EXPECT_TRUE(f->pcMain->tabBar()->isVisible());
    ASSERT_EQ(f->qPayments->recordCount(), 1);
    EXPECT_EQ(f->qPayments->field(QStringLiteral("description")).asString(), "Chèque");

    // An unknown key with no type leaves the window nothing to read the type from, so the
    // constructor throws. The catch block is needed to compare the message, which names the key.
    try {
        open(QString(), 9999);
        FAIL() << "no error";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Unknown DocType bmdoc=9999");
    }
}

TEST_F(FicheBMdocTest, ANewInvoiceStoredWithCreateShowsItsNumberAndTheNextOneFollows)
{
    TFFicheBMdoc *w = openNew(QStringLiteral("F"));
    EXPECT_EQ(w->windowTitle(), "Nouvelle facture");
    EXPECT_EQ(w->BCreate->text(), "Créer");
    // isVisibleTo asks whether the button would show if the window did, so the answer does not
    // depend on the window being on screen.
    EXPECT_TRUE(w->BCreate->isVisibleTo(w));
    // Lines refer to their document by key, and a document being inserted has none, so the grid
    // stays disabled until the first save.
    EXPECT_FALSE(w->vItems->isEnabled());
    EXPECT_EQ(w->qBMdocs->value(QStringLiteral("doctype")).toString(), "F");
    EXPECT_EQ(w->qBMdocs->value(QStringLiteral("datedoc")).toDate(), QDate::currentDate());
    EXPECT_EQ(w->qBMdocs->value(QStringLiteral("currency")).toString(), "EUR");
    EXPECT_EQ(w->eCurrency->text(), "EUR");

    // No company: refused before the database, still being inserted.
    w->BCreate->click();
    // The record is not reset afterwards: the count of 1 at the end of the test relies on this
    // refusal being the only message.
    ASSERT_EQ(Dialogs::shownTexts(), QStringList{"Le champ idsociete doit être renseigné"});
    EXPECT_EQ(w->qBMdocs->state(), DatasetState::Insert);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM bmdocs"), "0");

    w->SetDocField(QStringLiteral("idsociete"), 1);
    w->BCreate->click();
    // The format FYYYY-##### keeps the F, takes the year and pads the counter to five digits, so
    // counter 1 gives 00001. The database makes the number, and the window has to read its row
    // back to show it.
    const QString first = QStringLiteral("F%1-00001").arg(year());
    EXPECT_EQ(w->qBMdocs->state(), DatasetState::Browse);
    EXPECT_EQ(w->eNumber->text(), first);
    EXPECT_EQ(w->windowTitle(), "Fiche facture");
    EXPECT_TRUE(w->vItems->isEnabled());
    const int id = w->idBmdoc();
    EXPECT_EQ(docValue(id, "number"), first);
    // The bare counter is stored beside the formatted number, and the columns below hold the
    // values the document gets when nobody sets them.
    EXPECT_EQ(docValue(id, "uniqueseq"), "1");
    EXPECT_EQ(docValue(id, "generaterights"), "t");
    EXPECT_EQ(docValue(id, "hideworks"), "f");
    EXPECT_EQ(docValue(id, "attributes"), "[]");

    TFFicheBMdoc *second = openNew(QStringLiteral("F"));
    second->SetDocField(QStringLiteral("idsociete"), 1);
    second->BOkClick();
    // The second document is saved with the other button, and its row is found by the highest key
    // rather than through the window.
    EXPECT_EQ(db.scalar("SELECT number FROM bmdocs ORDER BY idbmdoc DESC LIMIT 1"),
              QStringLiteral("F%1-00002").arg(year()));
    EXPECT_EQ(Dialogs::shownTexts().size(), 1);
}

TEST_F(FicheBMdocTest, NumbersFollowTheFormatOfTheCompanyAndType)
{
    const QString yy = year().right(2);
    const QString mm = QDate::currentDate().toString(QStringLiteral("MM"));
    // These two companies cover the odd formats: one with no # at all, a short run of two, NULL
    // and the empty text.
    db.exec(QStringLiteral("INSERT INTO societes (idsociete, nom, format_numerofacture, format_numerodevis) VALUES "
                           "(3, 'Sans #', 'AB-MM/', '##'), (4, 'Aucun', NULL, '')"));
    struct Case {
        const char *name;
        int societe;
        const char *type;
        QString expected;
    };
    // The cases share one database and run in order: "second invoice" is 00002 only because the
    // case before it stored 00001. The counter belongs to a company and a type together, so
    // company 2 and the quotes of company 1 each start at 1.
    const Case cases[] = {
        {"first invoice", 1, "F", QStringLiteral("F%1-00001").arg(year())},
        {"second invoice", 1, "F", QStringLiteral("F%1-00002").arg(year())},
        {"another company starts at 1", 2, "F", QStringLiteral("F%1-00001").arg(year())},
        {"another type starts at 1", 1, "D", QStringLiteral("D%1-001").arg(yy)},
        {"no run of #: the counter appended", 3, "F", QStringLiteral("AB-%1/1").arg(mm)},
        {"no format", 4, "F", QStringLiteral("1")},
        {"no format, next", 4, "F", QStringLiteral("2")},
        {"empty format", 4, "D", QStringLiteral("1")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int id = newDoc("idsociete, doctype, datedoc", QStringLiteral("%1, '%2', current_date").arg(c.societe).arg(c.type));
        EXPECT_EQ(docValue(id, "number"), c.expected);
    }
    // A counter wider than its run of # is never cut.
    newDoc("idsociete, doctype, datedoc, number, uniqueseq", "3, 'D', current_date, '99', 99");
    // The row above sets the counter to 99 by hand, so the next is 100. The format ## asks for two
    // digits, but all three are kept.
    EXPECT_EQ(docValue(newDoc("idsociete, doctype, datedoc", "3, 'D', current_date"), "number"), "100");
    // A number given by hand is kept.
    EXPECT_EQ(docValue(newDoc("idsociete, doctype, datedoc, number", "1, 'F', current_date, 'X-1'"), "number"), "X-1");
}

TEST_F(FicheBMdocTest, ADocumentWithoutDateIsNumberedOnceItGetsOneAndTheWindowShowsIt)
{
    // As a copy is stored: no number, no date.
    const int copy = newDoc("idsociete, doctype, title", "1, 'F', 'Copie'");
    // Numbering needs a date as well as a company and a type. The update below touches the title
    // only, and must not trigger it either.
    EXPECT_EQ(docValue(copy, "number"), "<null>");
    db.exec(QStringLiteral("UPDATE bmdocs SET title = 'Copie 2' WHERE idbmdoc = %1").arg(copy));
    EXPECT_EQ(docValue(copy, "number"), "<null>");

    TFFicheBMdoc *w = open(QStringLiteral("F"), copy);
    // setText alone does not tell the window that the user has finished, so the signal is emitted
    // too. The edit state checked next proves that the editor wrote into the dataset.
    w->eDateDoc->setText(QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy")));
    Q_EMIT w->eDateDoc->editingFinished();
    EXPECT_EQ(w->qBMdocs->state(), DatasetState::Edit);
    // This save stores the document and leaves the window usable, so the number made during the
    // update can be compared in the row and in the editor.
    w->BCreateClick();
    const QString number = QStringLiteral("F%1-00001").arg(year());
    EXPECT_EQ(docValue(copy, "number"), number);
    EXPECT_EQ(w->eNumber->text(), number);
    // Stored again, it keeps its number.
    w->SetDocField(QStringLiteral("title"), QStringLiteral("Encore"));
    // The row now has a date and a number. Taking a new counter at each update would give 00002
    // here.
    w->BCreateClick();
    EXPECT_EQ(docValue(copy, "number"), number);
    EXPECT_EQ(docValue(copy, "uniqueseq"), "1");
}

TEST_F(FicheBMdocTest, TwoSessionsStoringAtOnceGetTwoNumbers)
{
    // Two raw connections are needed because the test holds one transaction open while the other
    // session inserts.
    PGconn *a = db.connectRaw();
    PGconn *b = db.connectRaw();
    // Returns the first cell of a result with rows and an empty text for commands such as BEGIN.
    // The text is copied before PQclear, which frees the memory that PQgetvalue points into.
    auto run = [](PGconn *c, const char *sql) {
        PGresult *r = PQexec(c, sql);
        const QString value = PQresultStatus(r) == PGRES_TUPLES_OK ? QString::fromUtf8(PQgetvalue(r, 0, 0)) : QString();
        EXPECT_TRUE(PQresultStatus(r) == PGRES_TUPLES_OK || PQresultStatus(r) == PGRES_COMMAND_OK)
            << PQerrorMessage(c);
        PQclear(r);
        return value;
    };
    const char *insert = "INSERT INTO bmdocs (idsociete, doctype, datedoc) VALUES (1, 'F', current_date) RETURNING number";
    run(a, "BEGIN");
    const QString na = run(a, insert);
    // PQsendQuery returns without waiting for the answer. PQexec would block this thread while b
    // waits for a's transaction, and the COMMIT that releases b would never be reached.
    ASSERT_EQ(PQsendQuery(b, insert), 1);
    // b waits for a's series lock; a commits, then b reads a's row.
    run(a, "COMMIT");
    // Blocks until b's insert is done. If b had read the counter before a committed, both sessions
    // would have got 00001.
    PGresult *r = PQgetResult(b);
    ASSERT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQerrorMessage(b);
    const QString nb = QString::fromUtf8(PQgetvalue(r, 0, 0));
    PQclear(r);
    // libpq wants results read until it returns null before the command counts as finished, and
    // each one must be cleared.
    while ((r = PQgetResult(b)))
        PQclear(r);
    PQfinish(a);
    PQfinish(b);
    EXPECT_EQ(na, QStringLiteral("F%1-00001").arg(year()));
    EXPECT_EQ(nb, QStringLiteral("F%1-00002").arg(year()));
}

TEST_F(FicheBMdocTest, TotalsFollowTheAmountTheRateAndTheClientsRate)
{
    // The client with a rate is created first and so has the lower key. The chooser check below
    // therefore fails if the list is in key order.
    const int withRate = newHolder(QStringLiteral("Client TVA"));
    const int without = newHolder(QStringLiteral("Client sans taux"));
    db.exec(QStringLiteral("UPDATE ad SET bm_isinvoiceable = true, bm_vatrate = 5.5 WHERE idad = %1;"
                           "UPDATE ad SET bm_isinvoiceable = true WHERE idad = %2")
                .arg(withRate)
                .arg(without));
    // The clients were made invoiceable by raw SQL, so the chooser's dataset is read again before
    // the window opens.
    module->dm->qluAdRoy->refresh();
    const int id = newDoc("idsociete, doctype", "1, 'F'");
    TFFicheBMdoc *w = open(QStringLiteral("F"), id);
    // The client chooser lists the holders by name, not by key.
    const kest::ui::LookupList clients = w->cxDBLookupComboBox1->lookup();
    QStringList names;
    for (int i = 0; i < clients.count(); ++i)
        names << clients.textAt(i);
    EXPECT_LT(names.indexOf("Client sans taux"), names.indexOf("Client TVA"));
    // Reads the dataset and not the table: the totals must follow each change at once, before
    // anything is stored.
    auto totals = [&] {
        return QStringList{w->qBMdocs->field(QStringLiteral("amountvat")).asString(),
                           w->qBMdocs->field(QStringLiteral("amountit")).asString()};
    };
    struct Case {
        const char *name;
        const char *field;
        QVariant value;
        QStringList expected;
    };
    // The cases act on one document and build on each other. The amount of 100 stays from the
    // second case on, so rate 20 gives 20 and 120, and the client's 5.5 gives 5.5 and 105.5. The
    // typed null double is an empty rate, which counts as 0 and does not fall back to the
    // configured 10.
    const Case cases[] = {
        {"rate 20 typed first", "vatrate", 20.0, {"0", "0"}},
        {"an amount with rate 20", "amountgross", 100.0, {"20", "120"}},
        {"the rate alone changes the totals", "vatrate", 10.0, {"10", "110"}},
        {"rate 0", "vatrate", 0.0, {"0", "100"}},
        {"empty rate", "vatrate", QVariant(QMetaType(QMetaType::Double)), {"0", "100"}},
        {"the client's own rate", "idad", withRate, {"5.5", "105.5"}},
        {"a client without rate takes the configuration's", "idad", without, {"10", "110"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        w->SetDocField(QLatin1String(c.field), c.value);
        EXPECT_EQ(totals(), c.expected);
    }
    w->BOkClick();
    // The rate of 10 taken from the configuration is written to the document itself along with the
    // totals.
    EXPECT_EQ(docValue(id, "vatrate || ' ' || amountvat || ' ' || amountit"), "10 10 110");
    // The rate typed in its box recomputes too.
    TFFicheBMdoc *again = open(QStringLiteral("F"), id);
    again->eVatRate->setText(QStringLiteral("20"));
    Q_EMIT again->eVatRate->editingFinished();
    again->BOkClick();
    EXPECT_EQ(docValue(id, "amountvat || ' ' || amountit"), "20 120");
}

TEST_F(FicheBMdocTest, LinePricesAndTheDocumentTotal)
{
    // A starting total of 7 that no line explains shows whether the window leaves it alone or
    // recomputes it.
    const int id = newDoc("idsociete, doctype, amountgross, vatrate", "1, 'F', 7, 20");
    TFFicheBMdoc *w = open(QStringLiteral("F"), id);
    // A QVariantHash has no fixed order, so price may be set before or after unit price and units.
    // The product must win in either case.
    auto addLine = [&](const QVariantHash &values) {
        w->qBMDocItems->append();
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            w->qBMDocItems->setValue(it.key(), it.value());
        w->qBMDocItems->post();
    };
    // No line with a price: the total stays.
    addLine({{QStringLiteral("duration"), 60}});
    // A line without a price must not turn the total into 0, nor put the document in edit state
    // for nothing.
    EXPECT_EQ(w->qBMdocs->field(QStringLiteral("amountgross")).asFloat(), 7.0);
    EXPECT_EQ(w->qBMdocs->state(), DatasetState::Browse);
    // Unit price × units replaces a typed price.
    addLine({{QStringLiteral("unitprice"), 12.5}, {QStringLiteral("units"), 3}, {QStringLiteral("price"), 99.0}});
    addLine({{QStringLiteral("price"), 2.5}});
    // 12.5 × 3 gives 37.5 in place of the typed 99, and the line with only a duration keeps no
    // price.
    EXPECT_EQ(prices(id), (QStringList{"<null>", "37.5", "2.5"}));
    EXPECT_EQ(w->qBMdocs->state(), DatasetState::Edit);
    // The priced lines add up to 37.5 + 2.5 = 40, and VAT at 20 % adds 8, which makes 48. Each
    // posted line updates the document in memory, and the document row itself waits for the save
    // below.
    EXPECT_EQ(w->qBMdocs->field(QStringLiteral("amountgross")).asFloat(), 40.0);
    EXPECT_EQ(w->qBMdocs->field(QStringLiteral("amountit")).asFloat(), 48.0);
    EXPECT_EQ(w->eAmountGross->text(), "40.00");
    EXPECT_EQ(w->qBMDocItems->field(QStringLiteral("price")).asFloat(), 2.5); // back on the last line stored
    w->BOkClick();
    EXPECT_EQ(docValue(id, "amountgross || ' ' || amountit"), "40 48");
}

TEST_F(FicheBMdocTest, SpreadingTheTotalOverTheLines)
{
    struct Case {
        const char *name;
        bool byDuration;
        QString durations; // one a line, "n" for none
        QStringList expected;
    };
    // By titles, 100 / 3 rounds to 33.33 and the last line takes the remaining cent, so the sum is
    // still 100. By durations, 60 of 300 gives 20 and 120 of 300 gives 40, and the line without a
    // duration is left out of the sum and keeps its 5. A duration sum of 0 would mean dividing by
    // zero, so the prices stay.
    const Case cases[] = {
        {"by titles", false, "n n n", {"33.33", "33.33", "33.34"}},
        {"by durations, a line without one kept", true, "60 n 120 120", {"20", "5", "40", "40"}},
        {"durations adding up to 0 change nothing", true, "0 0", {"5", "5"}},
        {"no duration at all changes nothing", true, "n n", {"5", "5"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int id = newDoc("idsociete, doctype, amountgross", "1, 'F', 100");
        // Every line starts at 5, so a price that was left alone can be told from one that was
        // computed.
        for (const QString &d : c.durations.split(u' '))
            db.exec(QStringLiteral("INSERT INTO bmdocitem (idbmdoc, idoeu, duration, price) VALUES (%1, %2, %3, 5)")
                        .arg(id)
                        .arg(newWork(QStringLiteral("T")))
                        .arg(d == u"n" ? QStringLiteral("NULL") : d));
        TFFicheBMdoc *w = open(QStringLiteral("F"), id);
        bool done = false;
        w->vItemsNavigatorButtonsButtonClick(c.byDuration ? w->NavBtn_SpreadByDuration : w->NavBtn_SpreadByTitles,
                                             done);
        // The handler reports the click as handled even when the durations leave it nothing to
        // spread.
        EXPECT_TRUE(done);
        // The prices are read from the table with no save in between, so spreading stores the
        // lines straight away.
        EXPECT_EQ(prices(id), c.expected);
        // Deleting the window here empties its guarded pointer in the list, so TearDown does not
        // delete it twice.
        delete w;
    }
}

TEST_F(FicheBMdocTest, PropertiesAreStoredInTheirExactTextAndReadBack)
{
    const int id = newDoc("idsociete, doctype", "1, 'D'");
    TFFicheBMdoc *w = open(QStringLiteral("D"), id);
    // static_cast does not check the type at run time, so the test relies on vtProps really being
    // a MemTable.
    auto *props = static_cast<MemTable *>(w->vtProps);
    w->vProprietes->appendRecord();
    // Properties live in a column of the document, so adding one has to put the document in edit
    // state, or the save would have nothing to store.
    EXPECT_EQ(w->qBMdocs->state(), DatasetState::Edit);
    // The quotes here and the backslash in the value are the characters that JSON must escape.
    props->setValue(0, QStringLiteral("description"), QStringLiteral("Lieu \"salle\""));
    props->setValue(0, QStringLiteral("value"), QStringLiteral("C:\\dossier"));
    props->setValue(0, QStringLiteral("listname"), QStringLiteral("Salles"));
    w->vProprietes->appendRecord();
    props->setValue(1, QStringLiteral("description"), QStringLiteral("Date"));
    // The first property keeps the sort order 1 it was created with. Clearing the second one's
    // shows that an empty order is written as "0".
    props->setValue(1, QStringLiteral("sortorder"), QVariant());
    w->BOkClick();
    // The comparison is exact: a comma and a space between members, a comma alone between objects,
    // and the sort order written as a quoted text.
    const QString expected = QStringLiteral(
        "[{\"description\": \"Lieu \\\"salle\\\"\", \"value\": \"C:\\\\dossier\", \"listname\": \"Salles\", "
        "\"sortorder\": \"1\"},{\"description\": \"Date\", \"value\": \"\", \"listname\": \"\", \"sortorder\": \"0\"}]");
    EXPECT_EQ(docValue(id, "attributes"), expected);

    // Opened again: the same properties, and the window in edit mode.
    TFFicheBMdoc *again = open(QStringLiteral("D"), id);
    ASSERT_EQ(again->vtProps->recordCount(), 2);
    auto *read = static_cast<MemTable *>(again->vtProps);
    EXPECT_EQ(read->value(0, QStringLiteral("description")).toString(), "Lieu \"salle\"");
    EXPECT_EQ(read->value(0, QStringLiteral("value")).toString(), "C:\\dossier");
    EXPECT_EQ(read->value(0, QStringLiteral("listname")).toString(), "Salles");
    EXPECT_EQ(read->value(0, QStringLiteral("sortorder")).toInt(), 1);
    EXPECT_EQ(again->qBMdocs->state(), DatasetState::Edit);
    EXPECT_TRUE(again->BOk->isVisibleTo(again));
    again->BOkClick();
    // Saving without a change must give the same text again. Otherwise escapes would pile up each
    // time a document is opened and stored.
    EXPECT_EQ(docValue(id, "attributes"), expected);
}

TEST_F(FicheBMdocTest, MalformedAttributesGiveWhatCanBeRead)
{
    struct Case {
        const char *name;
        QString text;
        QStringList expected; // description|value|listname|sortorder
    };
    // Reading never fails: a text that is not a JSON array gives no rows, and inside an array only
    // the objects count. An empty object still makes a row, "|||0", with three empty texts and a
    // sort order of 0.
    const Case cases[] = {
        {"empty", QString(), {}},
        {"not JSON", QStringLiteral("[{\"description\": "), {}},
        {"an object, not an array", QStringLiteral("{\"description\": \"x\"}"), {}},
        {"a text", QStringLiteral("\"x\""), {}},
        {"elements that are not objects skipped", QStringLiteral("[1, \"x\", null, {\"description\": \"d\"}]"),
         {"d|||0"}},
        {"missing members read empty", QStringLiteral("[{}]"), {"|||0"}},
        {"a sort order that is no number", QStringLiteral("[{\"description\": \"a\", \"sortorder\": \"abc\"}]"),
         {"a|||0"}},
        {"members in any order", QStringLiteral("[{\"sortorder\": \"7\", \"listname\": \"L\", \"value\": \"v\", "
                                                "\"description\": \"a\"}]"),
         {"a|v|L|7"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int id = newDoc("idsociete, doctype", "1, 'D'");
        // A null QString becomes SQL NULL, so the "empty" case tests a column without a value and
        // not an empty text.
        db.exec(QStringLiteral("UPDATE bmdocs SET attributes = %1 WHERE idbmdoc = %2")
                    .arg(c.text.isNull() ? QStringLiteral("NULL") : literal(c.text))
                    .arg(id));
        TFFicheBMdoc *w = open(QStringLiteral("D"), id);
        QStringList got;
        for (int r = 0; r < w->vtProps->recordCount(); ++r) {
            QStringList cells;
            for (const char *f : {"description", "value", "listname", "sortorder"})
                cells << w->vtProps->value(r, QLatin1String(f)).toString();
            got << cells.join(u'|');
        }
        EXPECT_EQ(got, c.expected);
        // Filling the property table puts the document in edit state, as if the user had added the
        // rows. With no row read, it stays in browse state.
        EXPECT_EQ(w->qBMdocs->state(), c.expected.isEmpty() ? DatasetState::Browse : DatasetState::Edit);
        delete w;
    }
}

TEST_F(FicheBMdocTest, AnActivityGivesItsTitleWhenNoneAndReplacesTheProperties)
{
    // The Pays item lies between the two Films items, so the drop-down check below needs a real
    // filter and not just a range of rows. The property without a sort order is inserted first to
    // show that it is moved.
    db.exec(QStringLiteral(
        "INSERT INTO lists (listname) VALUES ('Films'), ('Pays');"
        "INSERT INTO listitems (listname, key, value) VALUES ('Films', 'a', 'Alien'), ('Pays', 'fr', 'France'), "
        "('Films', 'b', 'Brazil');"
        "INSERT INTO bmactivities (idbmactivity, description, doctitle) VALUES (1, 'Synchro', 'Licence synchro');"
        "INSERT INTO bmactproperties (idbmactivity, description, listname, sortorder) VALUES "
        "(1, 'Zeta', NULL, NULL), (1, 'Film', 'Films', 2), (1, 'Média', NULL, 1)"));
    const int titled = newDoc("idsociete, doctype, title, attributes",
                              "1, 'D', 'Mon titre', '[{\"description\": \"Ancienne\", \"value\": \"x\"}]'");
    // Two spaces, to show that a blank title counts as none.
    const int blank = newDoc("idsociete, doctype, title", "1, 'D', '  '");
    TFFicheBMdoc *w = open(QStringLiteral("D"), titled);
    w->cxDBLookupComboBox3PropertiesCloseUp(1);
    EXPECT_EQ(w->qBMdocs->field(QStringLiteral("title")).asString(), "Mon titre");
    QStringList got;
    for (int r = 0; r < w->vtProps->recordCount(); ++r)
        got << w->vtProps->value(r, QStringLiteral("description")).toString() + u'/'
                   + w->vtProps->value(r, QStringLiteral("listname")).toString() + u'/'
                   + w->vtProps->value(r, QStringLiteral("sortorder")).toString();
    // The old property is gone and the activity's own come in sort order. Zeta has none, so it
    // goes last and gets the next number, 3.
    EXPECT_EQ(got, (QStringList{"Média//1", "Film/Films/2", "Zeta//3"}));

    // Duplicating the focused property puts a copy before it.
    w->vProprietes->setFocusedSourceRow(1);
    // The duplicate button and the value filter both work from the focused row, so the test stops
    // here if the focus did not move.
    ASSERT_EQ(w->vProprietes->focusedSourceRow(), 1);
    bool done = false;
    w->vProprietesNavigatorButtonsButtonClick(w->NavBtn_DuplicateProperty, done);
    ASSERT_EQ(w->vtProps->recordCount(), 4);
    EXPECT_EQ(w->vtProps->value(1, QStringLiteral("description")).toString(), "Film");
    EXPECT_EQ(w->vtProps->value(1, QStringLiteral("listname")).toString(), "Films");
    EXPECT_EQ(w->vtProps->value(1, QStringLiteral("sortorder")).toInt(), 2);
    // The value drop-down offers the items of the focused property's list only.
    auto offered = [&] {
        const kest::ui::LookupList lookup = w->vProprietes->columnDef(QStringLiteral("value")).edit.lookup;
        QStringList values;
        for (int r = 0; r < lookup.model->rowCount(); ++r)
            if (lookup.popupFilter(lookup.model, r))
                values << lookup.model->index(r, kest::ui::fieldColumn(lookup.model, QStringLiteral("value"))).data().toString();
        return values;
    };
    w->vProprietes->setFocusedSourceRow(1);
    // Row 1 is the copy of Film, whose list is Films. Row 0, Média, names no list, so below the
    // items of all lists are offered.
    EXPECT_EQ(offered(), (QStringList{"Alien", "Brazil"}));
    w->vProprietes->setFocusedSourceRow(0);
    EXPECT_EQ(offered(), (QStringList{"Alien", "Brazil", "France"}));

    TFFicheBMdoc *b = open(QStringLiteral("D"), blank);
    b->cxDBLookupComboBox3PropertiesCloseUp(1);
    b->BOkClick();
    EXPECT_EQ(docValue(blank, "title"), "Licence synchro");
}

TEST_F(FicheBMdocTest, WorksDroppedFromAGridAreAddedOnceEach)
{
    const int id = newDoc("idsociete, doctype", "1, 'F'");
    const int w1 = newWork(QStringLiteral("Un"));
    const int w2 = newWork(QStringLiteral("Deux"));
    db.exec(QStringLiteral("INSERT INTO bmdocitem (idbmdoc, idoeu) VALUES (%1, %2)").arg(id).arg(w1));
    TFFicheBMdoc *w = open(QStringLiteral("F"), id);

    // A source grid whose key is not the work: the work is read from its own column.
    MemTable codes({{QStringLiteral("idcodeoeuvre"), QMetaType::Int}, {QStringLiteral("idoeu"), QMetaType::Int}});
    // Three rows name two works, and w1 is already on the document. Reading the grid's key field
    // in place of idoeu would try to add works 501 to 503.
    codes.appendRecord({{QStringLiteral("idcodeoeuvre"), 501}, {QStringLiteral("idoeu"), w1}});
    codes.appendRecord({{QStringLiteral("idcodeoeuvre"), 502}, {QStringLiteral("idoeu"), w2}});
    codes.appendRecord({{QStringLiteral("idcodeoeuvre"), 503}, {QStringLiteral("idoeu"), w2}});
    DataGrid source;
    source.setModel(&codes);
    source.setKeyField(QStringLiteral("idcodeoeuvre"));
    source.selectSourceRows({0, 1, 2});
    // The drag source is given as a viewport here, and as a view or the grid itself further down,
    // so the window must find the grid from each of them.
    EXPECT_TRUE(w->vItemsDragOver(source.view()->viewport()));
    EXPECT_EQ(w->vItemsDragDrop(source.view()->viewport()), 1); // w1 is there already, w2 twice
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT string_agg(idoeu::text, ',' ORDER BY idbmdocitem) FROM bmdocitem "
                                       "WHERE idbmdoc = %1")
                            .arg(id)),
              QStringLiteral("%1,%2").arg(w1).arg(w2));
    // The lines dataset must show the added work without being reopened by the test.
    EXPECT_EQ(w->qBMDocItems->recordCount(), 2);

    // No selection: the focused row.
    const int w3 = newWork(QStringLiteral("Trois"));
    codes.appendRecord({{QStringLiteral("idcodeoeuvre"), 504}, {QStringLiteral("idoeu"), w3}});
    source.clearSelection();
    source.setFocusedSourceRow(3);
    // Cleared again after the focus has moved, so that no selection is left and the focused row
    // alone names the work.
    source.clearSelection();
    EXPECT_EQ(w->vItemsDragDrop(&source), 1);
    EXPECT_EQ(w->qBMDocItems->recordCount(), 3);
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());

    // A grid without works is refused with the message; other sources silently.
    MemTable holders({{QStringLiteral("idad"), QMetaType::Int}});
    holders.appendRecord({{QStringLiteral("idad"), 1}});
    DataGrid other;
    other.setModel(&holders);
    EXPECT_FALSE(w->vItemsDragOver(other.view()));
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Vous devez faire glisser une/des œuvre(s) ici"});
    QLineEdit notAGrid;
    EXPECT_FALSE(w->vItemsDragOver(&notAGrid));
    // The count is still 1: a widget that is not a grid is refused without a second message.
    EXPECT_EQ(Dialogs::shownTexts().size(), 1);

    // A document being inserted has no key yet.
    TFFicheBMdoc *fresh = openNew(QStringLiteral("F"));
    // The source is the grid accepted above, so the refusal can only come from the document having
    // no key for its lines to refer to.
    EXPECT_FALSE(fresh->vItemsDragOver(&source));
}

TEST_F(FicheBMdocTest, TheClosingQuestion)
{
    const int id = newDoc("idsociete, doctype, title", "1, 'F', 'Avant'");
    // Compared exactly, including the space before the line break.
    const QString question = QStringLiteral("La fiche n'est pas enregistrée. \r\nEnregistrer la fiche ?");
    // Held by a guarded pointer because the window is closed during the test, and a closed window
    // may be deleted.
    QPointer<TFFicheBMdoc> w = open(QStringLiteral("F"), id);
    w->SetDocField(QStringLiteral("title"), QStringLiteral("Après"));

    // The answer is queued first because close() asks its question and needs the reply before it
    // returns.
    Dialogs::queueAnswer(QStringLiteral("Cancel"));
    EXPECT_FALSE(w->close());
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{question});
    // Cancel stops the close and keeps both the edit state and the typed title, so the user can
    // carry on.
    EXPECT_EQ(w->qBMdocs->state(), DatasetState::Edit);
    EXPECT_EQ(w->qBMdocs->field(QStringLiteral("title")).asString(), "Après");

    Dialogs::resetScript();
    Dialogs::queueAnswer(QStringLiteral("No"));
    EXPECT_TRUE(w->close());
    EXPECT_EQ(docValue(id, "title"), "Avant");

    // Yes stores the document, then a line being edited is asked about.
    TFFicheBMdoc *y = open(QStringLiteral("F"), id);
    y->SetDocField(QStringLiteral("title"), QStringLiteral("Oui"));
    y->qBMDocItems->append();
    y->qBMDocItems->setValue(QStringLiteral("price"), 4.0);
    Dialogs::resetScript();
    // One answer for each question: the first Yes stores the title, the second posts the line,
    // whose price of 4 changes the total and reopens the document for editing, and the third
    // stores that total. With two answers the new total would have no reply.
    Dialogs::queueAnswers({QStringLiteral("Yes"), QStringLiteral("Yes"), QStringLiteral("Yes")});
    EXPECT_TRUE(y->close());
    // The stored line changed the total: the document is asked about once more.
    EXPECT_EQ(Dialogs::shownTexts(), (QStringList{question, question, question}));
    EXPECT_EQ(docValue(id, "title || ' ' || amountgross"), "Oui 4");
    EXPECT_EQ(prices(id), QStringList{"4"});

    // Annuler drops the pending changes.
    TFFicheBMdoc *c = open(QStringLiteral("F"), id);
    c->SetDocField(QStringLiteral("title"), QStringLiteral("Perdu"));
    Dialogs::resetScript();
    // The cancel button is itself the decision to drop the changes, so no question is asked and
    // the stored title stays.
    c->BCancel->click();
    EXPECT_EQ(docValue(id, "title"), "Oui");
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
}

} // namespace


namespace {

TEST_F(FicheBMdocTest, ALanguageChangeRetitlesTheWindowAndKeepsWhatWasTyped)
{
    // Only two texts are translated, one set by the window's code and one belonging to a label, to
    // show that a language change reaches both.
    auto source = std::make_shared<kest::l10n::MemoryTranslationSource>();
    source->setLanguage(QStringLiteral("en"), {{QStringLiteral("@FicheBMdoc.StrNewFacture"), QStringLiteral("New invoice")},
                                               {QStringLiteral("FFicheBMdoc.lTitle.Caption"), QStringLiteral("Title")}});
    auto &lm = kest::l10n::LanguageManager::instance();
    lm.setSource(source);
    TFFicheBMdoc *w = openNew(QStringLiteral("F"));
    const QDate typed(2025, 3, 4);
    // This date differs from the default of today. If the language change prepared the new
    // document again, the typed date would be lost.
    w->SetDocField(QStringLiteral("datedoc"), typed);
    ASSERT_TRUE(lm.setLanguage(QStringLiteral("en")));
    EXPECT_EQ(w->windowTitle(), "New invoice");
    EXPECT_EQ(w->findChild<QLabel *>(QStringLiteral("lTitle"))->text(), "Title");
    EXPECT_EQ(w->qBMdocs->value(QStringLiteral("datedoc")).toDate(), typed);
    // The language manager is one shared instance, so going back to French also keeps the other
    // tests, which expect French titles, independent of this one.
    ASSERT_TRUE(lm.setLanguage(QStringLiteral("fr")));
    EXPECT_EQ(w->windowTitle(), "Nouvelle facture");
}

} // namespace

namespace {

TEST_F(FicheBMdocTest, TheWorkChooserListsActiveWorksByCodeAndAChosenWorkIsStoredAtOnce)
{
    const int plain = newWork(QStringLiteral("Sans code"));
    const int coded = newWork(QStringLiteral("Avec codes"));
    const int inactive = newWork(QStringLiteral("Retirée"));
    // This status takes the work out of the chooser, and the list checked below must not contain
    // it.
    db.exec(QStringLiteral("UPDATE oeu SET workstatus = 4 WHERE idoeu = %1").arg(inactive));
    const int a = newHolder(QStringLiteral("Auteur"));
    const int c = newHolder(QStringLiteral("Compositeur"));
    const int e = newHolder(QStringLiteral("Éditeur"));
    db.exec(QStringLiteral("UPDATE ad SET shortname = 'AUT' WHERE idad = %1; UPDATE ad SET shortname = 'COMP' WHERE idad = %2;"
                           "UPDATE ad SET shortname = 'ED' WHERE idad = %3")
                .arg(a)
                .arg(c)
                .arg(e));
    // The author has two lines on the work, under A and C, yet must be named once. The E line must
    // not add its holder to the names.
    newLine(coded, a, QStringLiteral("A"));
    newLine(coded, a, QStringLiteral("C"));
    newLine(coded, c, QStringLiteral("C"));
    newLine(coded, e, QStringLiteral("E"));
    const int isrc = db.scalar(QStringLiteral("INSERT INTO codesoeuvres (idoeu, codetype, code, titre, albumref) VALUES "
                                              "(%1, 'ISRC', 'FR1', 'version longue', 'ALB1') RETURNING idcodeoeuvre")
                                   .arg(coded))
                         .toInt();
    // An ISWC code is not a recording: this work must keep its own title and an empty album in the
    // chooser.
    db.exec(QStringLiteral("INSERT INTO codesoeuvres (idoeu, codetype, code) VALUES (%1, 'ISWC', 'T-1')").arg(plain));
    const int id = newDoc("idsociete, doctype", "1, 'F'");
    TFFicheBMdoc *w = open(QStringLiteral("F"), id);

    QStringList rows;
    for (int r = 0; r < w->qOeu->recordCount(); ++r)
        rows << QStringList{w->qOeu->textAt(r, w->qOeu->fieldIndex(QStringLiteral("titrelong"))),
                            w->qOeu->textAt(r, w->qOeu->fieldIndex(QStringLiteral("albumref"))),
                            w->qOeu->textAt(r, w->qOeu->fieldIndex(QStringLiteral("names")))}
                    .join(u'|');
    // The coded work appears under its recording's title in capitals, with the album and the names
    // joined by commas. The work without a recording comes first.
    EXPECT_EQ(rows, (QStringList{"Sans code||", "VERSION LONGUE|ALB1|AUT, COMP"}));

    w->qBMDocItems->append();
    const int column = kest::ui::fieldColumn(w->dsBMDocItems, QStringLiteral("idoeu"));
    // recNo counts from 1 and model rows from 0, hence the subtraction.
    ASSERT_TRUE(w->dsBMDocItems->setData(w->dsBMDocItems->index(w->qBMDocItems->recNo() - 1, column), coded,
                                         Qt::EditRole));
    // Setting the work is enough to post the line: no call to post() comes between, and the row is
    // read from the table next.
    EXPECT_EQ(w->qBMDocItems->state(), DatasetState::Browse);
    // Only the work's key was given, and the line still gets the key of its recording.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT idoeu || ' ' || idcodeoeuvre FROM bmdocitem WHERE idbmdoc = %1").arg(id)),
              QStringLiteral("%1 %2").arg(coded).arg(isrc));
}

} // namespace

namespace {

TEST_F(FicheBMdocTest, ChoosingTheSecondRecordingOfAWorkStoresThatRecording)
{
    const int work = newWork(QStringLiteral("Deux versions"));
    const int plain = newWork(QStringLiteral("Sans version"));
    // Both recordings belong to one work, so the work's key cannot tell their chooser rows apart.
    // The row's own key has to carry the recording.
    const int first = db.scalar(QStringLiteral("INSERT INTO codesoeuvres (idoeu, codetype, code, titre) VALUES "
                                               "(%1, 'ISRC', 'FR1', 'courte') RETURNING idcodeoeuvre")
                                    .arg(work))
                          .toInt();
    const int second = db.scalar(QStringLiteral("INSERT INTO codesoeuvres (idoeu, codetype, code, titre) VALUES "
                                                "(%1, 'ISRC', 'FR2', 'longue') RETURNING idcodeoeuvre")
                                     .arg(work))
                           .toInt();
    const int id = newDoc("idsociete, doctype", "1, 'F'");
    TFFicheBMdoc *w = open(QStringLiteral("F"), id);
    const kest::ui::LookupList lookup = w->vItems->columnDef(QStringLiteral("idoeu")).edit.lookup;
    // The chooser's row of the second recording, as the drop-down hands it over.
    auto keyOf = [&](const QString &title) {
        for (int i = 0; i < lookup.count(); ++i)
            if (lookup.textAt(i) == title)
                return lookup.keyAt(i);
        return QVariant();
    };
    // Two recordings and one work without any make three rows: a work with recordings gets no
    // extra row of its own.
    ASSERT_EQ(lookup.count(), 3);
    const int column = kest::ui::fieldColumn(w->dsBMDocItems, QStringLiteral("idoeu"));
    // The model index is built again after setData because storing the line may change the model,
    // and Qt does not promise that an index stays valid across such a change.
    auto choose = [&](const QString &title) {
        const QModelIndex cell = w->dsBMDocItems->index(w->qBMDocItems->recNo() - 1, column);
        EXPECT_TRUE(w->dsBMDocItems->setData(cell, keyOf(title), Qt::EditRole));
        return lookup.displayText(w->dsBMDocItems->index(w->qBMDocItems->recNo() - 1, column).data(Qt::EditRole));
    };
    w->qBMDocItems->append();
    EXPECT_EQ(choose("LONGUE"), "LONGUE");
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT idoeu || ' ' || idcodeoeuvre FROM bmdocitem WHERE idbmdoc = %1").arg(id)),
              QStringLiteral("%1 %2").arg(work).arg(second));
    // Another recording, then a work without any: the line follows each choice.
    w->qBMDocItems->edit();
    EXPECT_EQ(choose("COURTE"), "COURTE");
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT idcodeoeuvre FROM bmdocitem WHERE idbmdoc = %1").arg(id)),
              QString::number(first));
    w->qBMDocItems->edit();
    EXPECT_EQ(choose("Sans version"), "Sans version");
    // The "-" proves that the former recording was cleared with the change of work. Without
    // COALESCE a NULL recording would make the whole text NULL.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT idoeu || ' ' || COALESCE(idcodeoeuvre::text, '-') FROM bmdocitem "
                                       "WHERE idbmdoc = %1").arg(id)),
              QStringLiteral("%1 -").arg(plain));

    // A line that names a work alone (dropped from a list) shows the work's first row.
    db.exec(QStringLiteral("INSERT INTO bmdocitem (idbmdoc, idoeu) VALUES (%1, %2)").arg(id).arg(work));
    w->qBMDocItems->refresh();
    // The first line now holds the other work, so this can only find the line just inserted.
    ASSERT_TRUE(w->qBMDocItems->locate(QStringLiteral("idoeu"), work));
    EXPECT_EQ(lookup.displayText(w->dsBMDocItems->index(w->qBMDocItems->recNo() - 1, column).data(Qt::EditRole)),
              "COURTE");
}

TEST_F(FicheBMdocTest, ChoosingTheSameActivityAgainRefillsTheProperties)
{
    db.exec(QStringLiteral("INSERT INTO bmactivities (idbmactivity, description) VALUES (1, 'Synchro');"
                           "INSERT INTO bmactproperties (idbmactivity, description) VALUES (1, 'Film')"));
    const int id = newDoc("idsociete, doctype, idbmactivity", "1, 'D', 1");
    TFFicheBMdoc *w = open(QStringLiteral("D"), id);
    kest::ui::LookupComboBox *box = w->cxDBLookupComboBox3;
    // The document already has the activity, so the box must show it before the test picks it
    // again. Otherwise currentIndex() would not point at it.
    ASSERT_EQ(box->value().toInt(), 1);
    // Emptied by hand so that the property found at the end can only come from the new choice.
    // QComboBox emits activated even when the same entry is picked, whereas currentIndexChanged
    // would stay silent and leave the table empty.
    w->vtProps->clear();
    ASSERT_EQ(w->vtProps->recordCount(), 0);
    // The user opens the list and picks the activity the document already has.
    Q_EMIT box->activated(box->currentIndex());
    ASSERT_EQ(w->vtProps->recordCount(), 1);
    EXPECT_EQ(w->vtProps->value(0, QStringLiteral("description")).toString(), "Film");
}

} // namespace
