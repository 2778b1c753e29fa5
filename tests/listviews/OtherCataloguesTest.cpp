/*
 * Checks the field catalogues behind three lists (import details, quotes and invoices, exports)
 * and the SQL that the shared list frame makes of them. Each list test follows the same path: it
 * inserts rows, stores a template, passes the builder's table and the matching callbacks to
 * SetupList(), then compares the generated query, its values and the captions. SetupList() has to
 * succeed before the query or the grid can be read. The columns can bear other names than the
 * template's fields.
 */
#include "ListFixture.h"

#include "listviews/dbBmDocs.h"
#include "listviews/dbExports.h"
#include "listviews/dbImportDetails.h"
#include "listviews/frameSmartList.h"
#include "platform/ui/DataGrid.h"

using namespace kest::listviews;
using kest::test::ListTest;

namespace {

const QString kPrefix = QStringLiteral("Software\\Zel\\DiDedi\\CatalogueTest");

class OtherCataloguesTest : public ListTest
{
protected:
    void SetUp() override
    {
        ListTest::SetUp();
        frame = std::make_unique<TfrmSmartList>();
    }
    void TearDown() override
    {
        frame.reset();
        ListTest::TearDown();
    }

    /// The values of a column, keyed by the list's key, as text.
    QMap<QString, QString> byKey(const QString &key, const QString &field) const
    {
        // NULL is written as "<null>" to tell it from an empty text. A key that occurs twice keeps
        // its last value.
        QMap<QString, QString> out;
        kest::db::PgQuery *q = frame->qList;
        for (int r = 0; r < q->recordCount(); ++r)
            out.insert(q->textAt(r, q->fieldIndex(key)), q->isNullAt(r, q->fieldIndex(field))
                                                              ? QStringLiteral("<null>")
                                                              : q->textAt(r, q->fieldIndex(field)));
        return out;
    }

    std::unique_ptr<TfrmSmartList> frame;
};

} // namespace

TEST_F(OtherCataloguesTest, TheBuildersHoldTheirFieldsInOrder)
{
    struct Case {
        const char *name;
        std::unique_ptr<TSLTable> table;
        QStringList fields;
        QString key;
    };
    // The names are compared in order, so a field added, removed or moved in a builder has to be
    // changed here too.
    Case cases[] = {
        {"import details", BuildImportDetailsTable(),
         {"idimportdetail", "idoeu", "ackcode", "message", "detaildate", "thirdpartyname", "assignedcode", "idimport"},
         "idimportdetail"},
        {"quotes and invoices", BuildBmDocsTable(),
         {"created", "creator", "idbmdoc", "bmdocnumber", "ordernumber", "doctype", "title", "datedoc", "datedue",
          "datepaid", "amountgross", "amountvat", "amountit", "amountpaid", "amountdue", "idad", "clientname",
          "nomsociete", "activityname"},
         "idbmdoc"},
        {"exports", BuildExportsTable(),
         {"idexport", "idoeu", "expnbworks", "dateexport", "nomfichier", "format", "observations", "canonicalname",
          "userdescription"},
         "idexport"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList names;
        // These flags are the same for every field of the three tables, including the amounts and
        // dates, which are typed as strings as well.
        for (int i = 0; i < c.table->Count(); ++i) {
            const TSLField *f = c.table->GetField(i);
            names << f->fieldname;
            EXPECT_EQ(f->fieldtype, TSlFieldType::slftString);
            EXPECT_TRUE(f->canbeacondition);
            EXPECT_FALSE(f->alwaysincluded);
            EXPECT_FALSE(f->ishidden);
            EXPECT_TRUE(f->styleColumns().isEmpty());
        }
        EXPECT_EQ(names, c.fields);
        ASSERT_NE(c.table->PrimaryKeyField(), nullptr);
        EXPECT_EQ(c.table->PrimaryKeyField()->fieldname, c.key);
    }
    // The export count's captions come from keys of their own.
    const auto exports = BuildExportsTable();
    // The field is expnbworks but its caption key starts with exp_nbworks, so the key cannot be
    // derived from the field name.
    EXPECT_EQ(exports->FindField("expnbworks")->descr_short, "exp_nbworks_short");
    EXPECT_EQ(CaptionText("@dbExports.exp_nbworks_long"), "Nombre d'œuvres dans l'export");
    EXPECT_EQ(CaptionText("@dbBmDocs.amountdue_short"), "Montant dû");
    EXPECT_EQ(CaptionText("@dbBmDocs.idad_short"), "");
}

TEST_F(OtherCataloguesTest, QuotesShowTheAmountStillDue)
{
    db.exec("INSERT INTO societes (idsociete, nom) VALUES (1, 'Éditions')");
    db.exec("INSERT INTO ad (idad, nom) VALUES (40, 'Client A')");
    db.exec("INSERT INTO bmdocs (idbmdoc, idsociete, idad, doctype, number, amountit, amountpaid) VALUES"
            " (1, 1, 40, 'D', 'D-001', 120, 20), (2, 1, NULL, 'D', 'D-002', 120, NULL),"
            " (3, 1, 40, 'D', 'D-003', NULL, NULL)");
    // Document 1 has an amount of 120, 20 recorded as paid and payments of 30 and 50, which leaves
    // 20. Document 2 has no payment and keeps 120; document 3 has no amount at all and gives 0,
    // because NULLs count as 0.
    db.exec("INSERT INTO bmdocspayments (idbmdoc, amount) VALUES (1, 30), (1, 50)");
    const int id = addTemplate("default", "bmdocs", {"idbmdoc", "bmdocnumber", "amountdue", "clientname"}, "devis");
    ASSERT_TRUE(frame->SetupList(id, BuildBmDocsTable(), "bm", kPrefix, &TSmartListHelper_BMDocs::AddFieldCallback,
                                 {}, {}, &TSmartListHelper_BMDocs::SetupColumnCallback, {}, "dbBmDocs", {}, false));
    // Payments are summed per document before the join. Joining the raw rows would list document 1
    // twice.
    EXPECT_EQ(frame->qList->sql(),
              lines({"WITH myalreadypaid AS (   SELECT idbmdoc, SUM(amount) AS amount   FROM bmdocspayments   "
                     "GROUP BY idbmdoc ) ",
                     "SELECT ",
                     "bm.idbmdoc, bm.number AS bmdocnumber, "
                     "COALESCE(amountit,0)-COALESCE(amountpaid,0)-COALESCE(map.amount,0) AS amountdue, "
                     "a.nom AS clientname",
                     "FROM bmdocs bm",
                     "LEFT JOIN myalreadypaid map ON map.idbmdoc=bm.idbmdoc", "LEFT JOIN ad a ON a.idad=bm.idad"}));
    // The amount recorded on the document and the payments both come off, once each.
    EXPECT_EQ(byKey("idbmdoc", "amountdue"),
              (QMap<QString, QString>{{"1", "20"}, {"2", "120"}, {"3", "0"}}));
    // The LEFT JOIN keeps document 2, which has no client, with a NULL name.
    EXPECT_EQ(byKey("idbmdoc", "clientname"),
              (QMap<QString, QString>{{"1", "Client A"}, {"2", "<null>"}, {"3", "Client A"}}));
    EXPECT_EQ(byKey("idbmdoc", "bmdocnumber").value("2"), "D-002");
    // Amounts are shown with two decimals; captions come from the catalogue.
    const kest::ui::ColumnDef due = frame->vList->columnDef("amountdue");
    // The catalogue declares this field as a string, yet its column gets a number editor and a
    // format; this is the one list here that passes a SetupColumnCallback.
    EXPECT_EQ(due.edit.displayFormat, "0.00");
    EXPECT_EQ(due.edit.kind, kest::ui::EditorKind::Number);
    EXPECT_TRUE(due.edit.readOnly);
    EXPECT_EQ(due.caption, "Montant dû");
    EXPECT_GE(frame->vList->columnWidth("bmdocnumber"), 90);
}

TEST_F(OtherCataloguesTest, ExportsCountTheirDistinctWorks)
{
    db.exec("INSERT INTO oeu (idoeu, titrelong) VALUES (5, 'Cinq'), (9, 'Neuf')");
    db.exec("INSERT INTO exports (idexport, dateexport, format) VALUES (1, '2024-01-05', 'CWR'), (2, '2024-02-01', 'CSV')");
    // Export 1 holds work 5 twice and work 9 once: three rows but two distinct works.
    db.exec("INSERT INTO exports_oeuvres (idexport, idoeu) VALUES (1, 5), (1, 5), (1, 9)");
    const int id = addTemplate("default", "exports", {"idexport", "dateexport", "expnbworks"}, "exports");
    ASSERT_TRUE(frame->SetupList(id, BuildExportsTable(), "e", kPrefix, &TSmartListHelper_Exports::AddFieldCallback,
                                 {}, {}, {}, {}, "dbExports", {}, false));
    EXPECT_EQ(frame->qList->sql(),
              lines({"WITH mynbworks AS (   SELECT idexport, COUNT(DISTINCT idoeu) AS exp_nbworks   FROM exports_oeuvres   "
                     "GROUP BY idexport )",
                     "SELECT ", "e.idexport, e.dateexport, nw.exp_nbworks", "FROM exports e",
                     "LEFT JOIN mynbworks nw ON nw.idexport=e.idexport"}));
    // Unlike the amounts above, the count has no COALESCE, so export 2 without works shows NULL,
    // not 0. The value is read under the column name exp_nbworks, not the template's expnbworks.
    EXPECT_EQ(byKey("idexport", "exp_nbworks"), (QMap<QString, QString>{{"1", "2"}, {"2", "<null>"}}));
    EXPECT_EQ(frame->vList->columnDef("exp_nbworks").caption, "NbŒuvres");
}

TEST_F(OtherCataloguesTest, ImportMessagesShowTheAssignedCodeAndTheThirdParty)
{
    db.exec("INSERT INTO oeu (idoeu, titrelong) VALUES (5, 'Cinq')");
    db.exec("INSERT INTO thirdparty (idthirdparty, nom) VALUES (3, 'SACEM')");
    // The second row leaves the code, message and third party NULL, to show that the LEFT JOIN
    // still lists it.
    db.exec("INSERT INTO importdetails (idimportdetail, idoeu, ackcode, code, message, idthirdparty) VALUES"
            " (1, 5, 'AS', 'T-123.456.789-0', 'Accepté', 3), (2, 5, NULL, NULL, NULL, NULL)");
    const int id = addTemplate("default", "importdetails",
                               {"idimportdetail", "message", "assignedcode", "thirdpartyname"}, "actorsinworks");
    // The alias given here, aiw, is what prefixes the columns in the query below; the callback
    // must use the same one when it adds its join.
    ASSERT_TRUE(frame->SetupList(id, BuildImportDetailsTable(), "aiw", kPrefix,
                                 &TSmartListHelper_Messages::AddFieldCallback, {}, {}, {}, {}, "dbImportDetails", {},
                                 false));
    // assignedcode has no column of its own: it is code under another name, and only the joined
    // party name needs more than the main table. Without sub-queries the WITH part is absent.
    EXPECT_EQ(frame->qList->sql(),
              lines({"SELECT ", "aiw.idimportdetail, aiw.message, aiw.code AS assignedcode, tp1.nom AS thirdpartyname",
                     "FROM importdetails aiw",
                     "LEFT JOIN thirdparty tp1 ON tp1.idthirdparty=aiw.idthirdparty "}));
    EXPECT_EQ(byKey("idimportdetail", "assignedcode"),
              (QMap<QString, QString>{{"1", "T-123.456.789-0"}, {"2", "<null>"}}));
    EXPECT_EQ(byKey("idimportdetail", "thirdpartyname").value("1"), "SACEM");
    EXPECT_EQ(frame->vList->columnDef("assignedcode").caption, "Code");
}
