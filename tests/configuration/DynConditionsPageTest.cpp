// The dynamic conditions page of the configuration window: conditions and
// their clauses edited on the page, read back from the tables and through
// dynamiccondition_byid; duplication; deletion refused while rates use a
// condition; the reference of rates to conditions after an upgrade.
#include "ConfigFixture.h"

#include "configuration/frameConfigDynConditions.h"
#include "l10n/FileTranslationSource.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/MemTable.h"
#include "platform/ui/DataGrid.h"

#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QTreeWidgetItem>

using kest::configuration::TFConfiguration;
using kest::configuration::TfrmConfigDynConditions;
using kest::ui::Dialogs;
using kest::ui::EditorKind;

namespace {

// Adds to the configuration fixture what these tests need to prepare conditions by SQL, work on
// them through the page's grids and read the result back from the tables.
class DynConditionsPage : public kest::test::ConfigTest
{
protected:
    void SetUp() override
    {
        // The base set-up comes first because the next line already uses the module. The
        // conditions are opened here, before a test inserts its rows, which is why tests call
        // refresh() on them before opening the page.
        ConfigTest::SetUp();
        module->dm->qDynConditionsRights->open();
    }

    // Goes through the navigation item rather than straight to the frame, so the page is prepared
    // by the same click as for a user.
    TfrmConfigDynConditions *openPage()
    {
        TFConfiguration *w = openWindow();
        click(w, "nbiCondtionsRights");
        return w->frmConfigDynConditions1;
    }

    // Writes straight to the table and returns the id given by the database. The open dataset does
    // not know the row until it is refreshed.
    int addCondition(const QString &name)
    {
        return db.scalar(QStringLiteral("INSERT INTO dynconditions (name, tablename, primarykey) "
                                        "VALUES ('%1', 'rights', 'idright') RETURNING iddyncondition")
                             .arg(name))
            .toInt();
    }

    void addClause(int condition, const QString &field, const QString &op, const QString &value1)
    {
        // The number is filled in first, then the three texts in a single call. QString replaces
        // them in one pass, so a percent sign followed by a digit inside a value is not taken for
        // a place marker. value2 is not named and stays null.
        db.exec(QStringLiteral("INSERT INTO dyncondfields (iddyncondition, fieldname, condop, value1) "
                               "VALUES (%1, '%2', '%3', '%4')")
                    .arg(condition)
                    .arg(field, op, value1));
    }

    /// The clauses of a condition as "field op value1 value2 [joins]" joined by "; ".
    QString clauses(int condition) const
    {
        // concat_ws skips nulls, so a clause without joins simply ends after its values, while the
        // two values are turned into '<null>' to keep their places: qty > 1 gives "qty > 1
        // <null>". string_agg over no rows is null, hence the outer COALESCE, which gives an empty
        // text for a condition without clauses. Reading the table means that an edit not yet
        // posted does not appear.
        return db.scalar(QStringLiteral("SELECT COALESCE(string_agg(concat_ws(' ', fieldname, condop, "
                                        "COALESCE(value1, '<null>'), COALESCE(value2, '<null>'), jointotable, "
                                        "jointofield, joinfield), '; ' ORDER BY iddyncondfield), '') "
                                        "FROM dyncondfields WHERE iddyncondition = %1")
                             .arg(condition));
    }

    /// Focuses a condition of the page's list.
    static void focusCondition(TfrmConfigDynConditions *page, int id)
    {
        // Moving the grid's focus makes the page load the clauses of that condition, so tests call
        // this before they touch a clause. A failed assertion ends the helper, not the test.
        ASSERT_TRUE(page->GConditions->locate(QStringLiteral("iddyncondition"), id));
    }

    /// Sets a cell of a clause row as the grid's editor would.
    static void setCell(TfrmConfigDynConditions *page, int row, const char *field, const QVariant &value)
    {
        // The dataset's field index serves as the model's column. Writing through the model leaves
        // the row in Edit; the table changes when the row is posted.
        const int column = page->qDynCondFields->fieldIndex(QLatin1String(field));
        ASSERT_GE(column, 0) << field;
        ASSERT_TRUE(page->dsDynCondFields->setData(page->dsDynCondFields->index(row, column), value)) << field;
    }

    /// Adds a clause through the grid's navigator and posts it; returns its row.
    static int newClause(TfrmConfigDynConditions *page, const char *field, const char *op, const QVariant &value1,
                         const QVariant &value2 = {})
    {
        page->GFields->navigator()->click(kest::ui::GridNavigator::Insert);
        // recNo() counts from 1 and model rows from 0, so the clause just inserted as record 1 is
        // row 0.
        const int row = page->qDynCondFields->recNo() - 1;
        setCell(page, row, "fieldname", QString::fromLatin1(field));
        setCell(page, row, "condop", QString::fromLatin1(op));
        // An invalid QVariant means that the cell is not touched, which leaves it null. IS NULL
        // clauses need this for value1, and operators with one value for value2.
        if (value1.isValid())
            setCell(page, row, "value1", value1);
        if (value2.isValid())
            setCell(page, row, "value2", value2);
        page->GFields->navigator()->click(kest::ui::GridNavigator::Post);
        return row;
    }
};

} // namespace

TEST_F(DynConditionsPage, OpensWithTheCatalogueFieldsThatCanBeConditions)
{
    TFConfiguration *w = openWindow();
    QTreeWidgetItem *item = w->navItem(QStringLiteral("nbiCondtionsRights"));
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->flags() & Qt::ItemIsEnabled);
    click(w, "nbiCondtionsRights");
    TfrmConfigDynConditions *page = w->frmConfigDynConditions1;
    EXPECT_EQ(w->PC->currentWidget(), page);
    kest::db::MemTable *fields = page->vtFields;
    // The list has 194 fields, so the last valid row is 193. Checking both ends pins the order as
    // well as the number.
    EXPECT_EQ(fields->recordCount(), 194);
    EXPECT_EQ(fields->value(0, QStringLiteral("fieldname")).toString(), "idright");
    EXPECT_EQ(fields->value(193, QStringLiteral("fieldname")).toString(), "imports.nomfic");
    // These names must be left out of the choice; locate() returns -1 when no row holds the value.
    for (const char *display : {"bmdocnumber", "thirdpartyname", "titrelong", "tagname", "companyname",
                                "territoryname", "familyname", "nomrecueil"})
        EXPECT_EQ(fields->locate(QStringLiteral("fieldname"), QLatin1String(display)), -1) << display;
    // Finds the row of a field by its name and returns the text shown to the user for it.
    const auto shown = [fields](const char *field) {
        return fields->value(fields->locate(QStringLiteral("fieldname"), QLatin1String(field)),
                             QStringLiteral("displayname"))
            .toString();
    };
    EXPECT_EQ(shown("hub"), "Hub/diffuseur/plateforme");
    EXPECT_EQ(shown("imports.nomfic"), "Nom du fichier importé");
    // A field whose caption has no text shows its name, not the caption's key.
    EXPECT_EQ(shown("idthirdparty"), "idthirdparty");
    // A second click rebuilds the list rather than doubling it.
    click(w, "nbiCondtionsRights");
    EXPECT_EQ(fields->recordCount(), 194);
}

TEST_F(DynConditionsPage, ConditionMadeOnThePageSelectsItsLinesThroughTheServer)
{
    db.exec(QStringLiteral(
        "INSERT INTO thirdparty (idthirdparty, nom) VALUES (1, 'SACEM'), (2, 'SPRE'), (3, 'Autre');"
        "INSERT INTO tags (idtag, name, objecttype) VALUES (7, 'Radio', 'R'), (8, 'TV', 'R'), (9, 'Oeuvre', 'W');"
        "INSERT INTO rights (idright, idthirdparty, idtag, date_paid, amountpaid) VALUES"
        " (1, 1, 7, '2024-01-15', 12.5),"  // every clause holds
        " (2, 2, 7, '2024-03-31', 0.75),"  // every clause holds, bounds included
        " (3, 3, 7, '2024-02-01', 5),"     // third party not in the list
        " (4, 1, 8, '2024-02-01', 5),"     // other tag
        " (5, 2, 7, '2024-04-01', 5),"     // after the period
        " (6, 1, 7, '2024-02-01', 0.5),"   // amount at the limit: not above
        " (7, 2, 7, NULL, 5);"));           // no date"
    // The third parties were added by SQL, so the module's dataset has to read them before the
    // page uses it.
    module->dm->qThirdParty->refresh();
    TfrmConfigDynConditions *page = openPage();
    kest::db::PgQuery *conditions = module->dm->qDynConditionsRights;

    page->GConditions->navigator()->click(kest::ui::GridNavigator::Insert);
    ASSERT_EQ(conditions->state(), kest::db::DatasetState::Insert);
    // No id yet: the clauses cannot be touched.
    EXPECT_FALSE(page->GFields->isEnabled());
    page->ECondName->setText(QStringLiteral("Radio 2024 T1"));
    // setText alone does not emit textEdited, so it is emitted here to make the name count as
    // typed by the user.
    Q_EMIT page->ECondName->textEdited(page->ECondName->text());
    page->GConditions->navigator()->click(kest::ui::GridNavigator::Post);
    ASSERT_EQ(conditions->state(), kest::db::DatasetState::Browse);
    // The id is known once the row is posted. The label shows it, and the clause grid opens at the
    // same moment because clauses can now refer to it.
    const int id = conditions->value(QStringLiteral("iddyncondition")).toInt();
    ASSERT_GT(id, 0);
    EXPECT_EQ(page->cxDBLabel1->text(), QString::number(id));
    EXPECT_TRUE(page->GFields->isEnabled());
    // The test typed a name and nothing else: the table name and the primary key are filled in by
    // the page or its dataset.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT name || '|' || tablename || '|' || primarykey FROM dynconditions "
                                       "WHERE iddyncondition = %1").arg(id)),
              "Radio 2024 T1|rights|idright");

    newClause(page, "date_paid", "BETWEEN", QStringLiteral("2024-01-01"), QStringLiteral("2024-03-31"));
    // Typed with a decimal comma and stored as 0.5, as the comparison below shows. Row 6 has
    // exactly that amount and must be left out by the strict comparison.
    newClause(page, "amountpaid", ">", QStringLiteral("0,5"));
    // The comma here separates two ids and must survive as typed: the conversion to a decimal
    // point does not apply to this field.
    newClause(page, "idthirdparty", "IN", QStringLiteral("1, 2"));
    newClause(page, "idtag", "=", 7);
    EXPECT_EQ(clauses(id), "date_paid BETWEEN 2024-01-01 2024-03-31; amountpaid > 0.5 <null>; "
                           "idthirdparty IN 1, 2 <null>; idtag = 7 <null>");
    // The server evaluates the stored clauses, all of which must hold. Row 2 passes at the edge:
    // 2024-03-31 is the upper bound, 0.75 is above 0.5, third party 2 is in the list and the tag
    // is 7. Row 7 drops out because a null date is never between two bounds.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT string_agg(id::text, ',' ORDER BY id) "
                                       "FROM dynamiccondition_byid(%1, NULL, NULL, NULL)").arg(id)),
              "1,2");
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << Dialogs::shownTexts().join(u'\n').toStdString();
}

TEST_F(DynConditionsPage, EachFieldGetsItsValueEditor)
{
    const int id = addCondition(QStringLiteral("Editeurs"));
    struct Case {
        const char *field;
        const char *op;
        EditorKind kind;   // Auto: the plain text editor
        const char *key;   // the lookup's key field
    };
    // Pairs of field and operator with the editor expected for them. The odd capitals and the
    // lower case operator check that neither comparison depends on case. A third party under IN or
    // NOT IN gets plain text, since several ids are typed there, while a territory or a tag keeps
    // its lookup even under IN.
    const Case cases[] = {
        {"idthirdparty", "=", EditorKind::Lookup, "idthirdparty"},
        {"IdThirdParty", "<>", EditorKind::Lookup, "idthirdparty"},
        {"idthirdparty", "IN", EditorKind::Auto, ""},
        {"idthirdparty", "not in", EditorKind::Auto, ""},
        {"idterritoire", "IN", EditorKind::Lookup, "idterritoire"},
        {"tisn", "=", EditorKind::Lookup, "tisn"},
        {"idtypeofright", "=", EditorKind::Lookup, "idtypeofright"},
        {"idfamilyofrights", "=", EditorKind::Lookup, "idfamilyofrights"},
        {"idtag", "IN", EditorKind::Lookup, "idtag"},
        {"date_paid", "<", EditorKind::Masked, ""},
        {"date_origin", "BETWEEN", EditorKind::Masked, ""},
        {"amountpaid", ">", EditorKind::Auto, ""},
        {"notes", "LIKE", EditorKind::Auto, ""},
    };
    // Clauses are added in the order of the array, and the loop below relies on it: row n of the
    // grid is cases[n].
    for (const Case &c : cases)
        addClause(id, QLatin1String(c.field), QLatin1String(c.op), QStringLiteral("1"));
    // One more clause, with a null operator, becomes the last row. It explains the + 1 in the
    // record count and is checked at the end of the test.
    db.exec(QStringLiteral("INSERT INTO dyncondfields (iddyncondition, fieldname) VALUES (%1, 'idtag')").arg(id));
    module->dm->qDynConditionsRights->refresh();
    TfrmConfigDynConditions *page = openPage();
    focusCondition(page, id);
    ASSERT_EQ(page->qDynCondFields->recordCount(), int(std::size(cases)) + 1);
    for (int row = 0; row < int(std::size(cases)); ++row) {
        const Case &c = cases[row];
        SCOPED_TRACE(std::string(c.field) + " " + c.op);
        // Both value columns must get the same editor, so that the two bounds of a BETWEEN are
        // entered alike. Editors other than lookups are expected to have an empty key field.
        for (const char *column : {"value1", "value2"}) {
            const kest::ui::EditProperties e = page->GFields->cellEditProperties(row, QLatin1String(column));
            EXPECT_EQ(e.kind, c.kind) << column;
            EXPECT_EQ(e.lookup.keyField, QLatin1String(c.key)) << column;
        }
    }
    EXPECT_EQ(page->GFields->cellEditProperties(0, QStringLiteral("value1")).lookup.dropDownRows, 20);
    // Row 9 is the date_paid case, counting from 0. Adding a case above it in the array shifts
    // this number.
    const kest::ui::EditProperties date = page->GFields->cellEditProperties(9, QStringLiteral("value1"));
    EXPECT_EQ(date.inputPattern, "\\d\\d\\d\\d-\\d\\d-\\d\\d");
    EXPECT_EQ(date.placeholder, "yyyy-mm-dd");
    // A clause without operator keeps the plain editor.
    EXPECT_EQ(page->GFields->cellEditProperties(int(std::size(cases)), QStringLiteral("value1")).kind, EditorKind::Auto);
}

TEST_F(DynConditionsPage, Value2OpensOnlyForTheOperatorsBetweenTwoValues)
{
    const int id = addCondition(QStringLiteral("Bornes"));
    // Value2 has a use where the operator takes two bounds; for the others it must stay closed.
    const struct {
        const char *op;
        bool value2;
    } cases[] = {{"=", false}, {"IN", false}, {"IS NULL", false}, {"BETWEEN", true}, {"NOT BETWEEN", true}};
    for (const auto &c : cases)
        addClause(id, QStringLiteral("qty"), QLatin1String(c.op), QStringLiteral("1"));
    module->dm->qDynConditionsRights->refresh();
    TfrmConfigDynConditions *page = openPage();
    focusCondition(page, id);
    page->GFields->show();
    for (int row = 0; row < int(std::size(cases)); ++row) {
        SCOPED_TRACE(cases[row].op);
        // canStartEdit() answers without opening anything and startEdit() really tries. Both are
        // compared so that the announced rule and the actual behaviour cannot drift apart.
        EXPECT_EQ(page->GFields->canStartEdit(row, QStringLiteral("value2")), cases[row].value2);
        // Value1 stays open for all these operators, IS NULL included.
        EXPECT_TRUE(page->GFields->canStartEdit(row, QStringLiteral("value1")));
        EXPECT_EQ(page->GFields->startEdit(row, QStringLiteral("value2")), cases[row].value2);
        // Closes the editor that may have been opened, so the next row starts without one.
        page->GFields->cancelEdit();
    }
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
}

TEST_F(DynConditionsPage, AThirdPartyListIsClearedAfterPaintingWhenTheOperatorTakesOneValue)
{
    const int id = addCondition(QStringLiteral("Tiers"));
    // A list of two ids is valid under IN, but it cannot be the value of an operator that takes a
    // single third party.
    addClause(id, QStringLiteral("idthirdparty"), QStringLiteral("IN"), QStringLiteral("1,2"));
    module->dm->qDynConditionsRights->refresh();
    TfrmConfigDynConditions *page = openPage();
    focusCondition(page, id);
    EXPECT_EQ(page->GFields->displayText(0, QStringLiteral("value1")), "1,2");

    // The operator changes while value1 still holds "1,2". The row is now in Edit and not posted.
    setCell(page, 0, "condop", QStringLiteral("="));
    // Painting the row finds the leftover list but changes nothing while it paints.
    EXPECT_EQ(page->GFields->cellEditProperties(0, QStringLiteral("value1")).kind, EditorKind::Lookup);
    // Asking for the display text stands in for painting the cell. It notices the leftover list
    // but must not write to the dataset from inside a paint, so the clearing is left for the event
    // loop.
    page->GFields->displayText(0, QStringLiteral("value1"));
    EXPECT_EQ(page->qDynCondFields->state(), kest::db::DatasetState::Edit);
    // The table still has the old operator and list, since nothing has been posted yet.
    EXPECT_EQ(clauses(id), "idthirdparty IN 1,2 <null>");
    // The delayed clearing runs here: it empties value1 and posts the row, which brings the
    // dataset back to Browse and stores the new operator along with the null.
    pump();
    EXPECT_EQ(page->qDynCondFields->state(), kest::db::DatasetState::Browse);
    EXPECT_EQ(clauses(id), "idthirdparty = <null> <null>");

    // Back to IN: the plain text editor again, and a list stays.
    setCell(page, 0, "condop", QStringLiteral("IN"));
    setCell(page, 0, "value1", QStringLiteral("3,4"));
    page->Post();
    EXPECT_EQ(page->GFields->cellEditProperties(0, QStringLiteral("value1")).kind, EditorKind::Auto);
    // Painting again and pumping gives the clearing a chance to run; under IN it must leave the
    // list alone.
    page->GFields->displayText(0, QStringLiteral("value1"));
    pump();
    EXPECT_EQ(clauses(id), "idthirdparty IN 3,4 <null>");
    // A single third party is a value, not a leftover.
    setCell(page, 0, "condop", QStringLiteral("="));
    // One id without a comma is a proper value for "=", so the same round of painting and pumping
    // must keep it.
    setCell(page, 0, "value1", 2);
    page->Post();
    page->GFields->displayText(0, QStringLiteral("value1"));
    pump();
    EXPECT_EQ(clauses(id), "idthirdparty = 2 <null>");
}

TEST_F(DynConditionsPage, DecimalCommaOfSharesAndAmountsBecomesAPoint)
{
    const int id = addCondition(QStringLiteral("Montants"));
    module->dm->qDynConditionsRights->refresh();
    TfrmConfigDynConditions *page = openPage();
    focusCondition(page, id);
    newClause(page, "amountpaid", "=", QStringLiteral("12,5"));
    // The field name in mixed case is still recognised as a share, and both bounds are converted:
    // 1,5 and 2,25 become 1.5 and 2.25.
    newClause(page, "SharePaid", "BETWEEN", QStringLiteral("1,5"), QStringLiteral("2,25"));
    // Just the first comma of a value becomes a point, so "1,2,3" is stored as "1.2,3".
    newClause(page, "amountcollected", "IN", QStringLiteral("1,2,3"));
    // A text field is not an amount, so its comma stays.
    newClause(page, "notes", "=", QStringLiteral("a,b"));
    // No value is passed, so the conversion meets a null value1 and must leave it null.
    newClause(page, "amountgenerated", "IS NULL", QVariant());
    EXPECT_EQ(clauses(id), "amountpaid = 12.5 <null>; SharePaid BETWEEN 1.5 2.25; amountcollected IN 1.2,3 <null>; "
                           "notes = a,b <null>; amountgenerated IS NULL <null> <null>");
}

TEST_F(DynConditionsPage, DuplicationCopiesTheConditionAndItsClausesAndSelectsTheCopy)
{
    const int abc = addCondition(QStringLiteral("Abc"));
    addClause(abc, QStringLiteral("qty"), QStringLiteral(">"), QStringLiteral("1"));
    // This clause also fills the join columns and nullvalue, which addClause() does not set, so
    // that a copy which forgets one of them is noticed.
    db.exec(QStringLiteral("INSERT INTO dyncondfields (iddyncondition, fieldname, condop, value1, jointotable, "
                           "jointofield, joinfield, nullvalue) VALUES (%1, 'nom', '=', 'SACEM', 'thirdparty', "
                           "'idthirdparty', 'idthirdparty', 'x')")
                .arg(abc));
    // A condition with no clauses must be copied too, although there is nothing to copy in the
    // second table.
    const int empty = addCondition(QStringLiteral("Vide"));
    const int other = addCondition(QStringLiteral("Autre"));
    // Belongs to neither source. It must come through both copies unchanged, which shows that the
    // copying is limited to the clauses of the focused condition.
    addClause(other, QStringLiteral("qty"), QStringLiteral("="), QStringLiteral("9"));
    module->dm->qDynConditionsRights->refresh();
    TfrmConfigDynConditions *page = openPage();
    const QString countSql = QStringLiteral("SELECT count(*) FROM dynconditions");

    struct Case {
        const char *what;
        int source;
        const char *name;
    } cases[] = {{"with clauses", abc, "Abc (copy)"}, {"without clauses", empty, "Vide (copy)"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        focusCondition(page, c.source);
        // The first custom button of the navigator is the one that duplicates the focused
        // condition.
        page->GConditions->navigator()->click(kest::ui::GridNavigator::FirstCustom);
        // The id is read from the focused row, so the check also covers the selection: the copy
        // must have the focus, and the dataset must stand on the same row as the grid.
        const int copy = page->GConditions->focusedValue(QStringLiteral("iddyncondition")).toInt();
        ASSERT_NE(copy, c.source);
        EXPECT_EQ(module->dm->qDynConditionsRights->value(QStringLiteral("iddyncondition")).toInt(), copy);
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT name || '|' || tablename || '|' || primarykey FROM dynconditions "
                                           "WHERE iddyncondition = %1").arg(copy)),
                  QLatin1String(c.name) + "|rights|idright");
        EXPECT_EQ(clauses(copy), clauses(c.source));
        // clauses() does not print nullvalue, so it needs its own count: 1 for the copy of the
        // condition that has it and 0 for the empty one.
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM dyncondfields WHERE iddyncondition = %1 "
                                           "AND nullvalue = 'x'").arg(copy)),
                  c.source == abc ? "1" : "0");
    }
    EXPECT_EQ(clauses(abc), "qty > 1 <null>; nom = SACEM <null> thirdparty idthirdparty idthirdparty");
    EXPECT_EQ(clauses(other), "qty = 9 <null>");
    // Three conditions made by the test and two copies.
    EXPECT_EQ(db.scalar(countSql), "5");

    // A condition deleted behind the page: nothing copied, no transaction left open.
    focusCondition(page, other);
    // The page still has this row in focus when it disappears from the table, so the duplication
    // starts from a source that no longer exists.
    db.exec(QStringLiteral("DELETE FROM dynconditions WHERE iddyncondition = %1").arg(other));
    page->GConditions->navigator()->click(kest::ui::GridNavigator::FirstCustom);
    // Five less the deleted one: no empty copy may be left behind. The attempt also takes the
    // vanished row out of the page's list, without a message.
    EXPECT_EQ(db.scalar(countSql), "4");
    EXPECT_FALSE(module->dm->PgConnection1->inTransaction());
    EXPECT_FALSE(module->dm->qDynConditionsRights->locate(QStringLiteral("iddyncondition"), other));
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << Dialogs::shownTexts().join(u'\n').toStdString();
}

TEST_F(DynConditionsPage, AConditionUsedByRatesCannotBeDeleted)
{
    const int used = addCondition(QStringLiteral("Utilisée"));
    addClause(used, QStringLiteral("qty"), QStringLiteral(">"), QStringLiteral("1"));
    // The marker appears twice and both are replaced by the same id. This makes two rates, the
    // number that the refusal has to quote.
    db.exec(QStringLiteral("INSERT INTO royaltiesad (iddyncondition) VALUES (%1), (%1)").arg(used));
    const int unused = addCondition(QStringLiteral("Libre"));
    addClause(unused, QStringLiteral("qty"), QStringLiteral("<"), QStringLiteral("5"));
    module->dm->qDynConditionsRights->refresh();
    TfrmConfigDynConditions *page = openPage();

    focusCondition(page, used);
    page->GConditions->navigator()->click(kest::ui::GridNavigator::Delete);
    // A single text is shown, so the refusal comes in place of the question whether to delete, not
    // after it.
    EXPECT_EQ(Dialogs::shownTexts(),
              QStringList{"Cette condition est utilisée par 2 taux de droits : elle ne peut pas être supprimée."});
    EXPECT_EQ(clauses(used), "qty > 1 <null>");
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM royaltiesad WHERE iddyncondition = %1").arg(used)), "2");

    Dialogs::resetScript();
    focusCondition(page, unused);
    // An unused condition asks for confirmation, and this is the answer to it.
    Dialogs::queueAnswer(QStringLiteral("OK"));
    page->GConditions->navigator()->click(kest::ui::GridNavigator::Delete);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM dynconditions WHERE iddyncondition = %1").arg(unused)),
              "0");
    // The clauses go together with their condition; clauses() returns an empty text when no row is
    // left.
    EXPECT_EQ(clauses(unused), "");
    EXPECT_FALSE(module->dm->qDynConditionsRights->locate(QStringLiteral("iddyncondition"), unused));

    // A deletion from anywhere else is refused by the database itself.
    EXPECT_ANY_THROW(db.exec(QStringLiteral("DELETE FROM dynconditions WHERE iddyncondition = %1").arg(used)));
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM royaltiesad WHERE iddyncondition = %1").arg(used)), "2");
}

TEST_F(DynConditionsPage, UpgradeMakesTheRatesReferenceRefuseDeletions)
{
    struct Case {
        // Two states of an older database: one where the constraint exists but detaches the rates
        // on deletion, and one without the constraint where a rate names a condition that does not
        // exist.
        const char *what;
        const char *before; // what an older database held
        const char *validated;
    } cases[] = {
        {"detaching reference", "ALTER TABLE royaltiesad ADD CONSTRAINT royaltiesad_iddyncondition_fkey FOREIGN KEY "
                                "(iddyncondition) REFERENCES dynconditions (iddyncondition) ON DELETE SET NULL",
         "t"},
        {"rates naming a deleted condition",
         "INSERT INTO royaltiesad (iddyncondition) VALUES (987654)", "f"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A separate database for each case, so the altered schema does not reach the fixture's
        // own database or the other case.
        kest::test::TestDatabase older;
        // The present constraint has to go first: the first case adds another under the same name,
        // and the second inserts a rate that it would refuse.
        older.exec(QStringLiteral("ALTER TABLE royaltiesad DROP CONSTRAINT royaltiesad_iddyncondition_fkey"));
        older.exec(QLatin1String(c.before));
        older.exec(QStringLiteral("SELECT upgradedb()"));
        // In PostgreSQL, confdeltype 'a' stands for NO ACTION, which refuses to delete a row still
        // in use. The expected texts are "atrue" for the first case and "afalse" for the second,
        // where rate 987654 breaks the rule and the constraint cannot be marked as validated.
        EXPECT_EQ(older.scalar(QStringLiteral("SELECT confdeltype::text || convalidated::text FROM pg_constraint "
                                              "WHERE conname = 'royaltiesad_iddyncondition_fkey'")),
                  QStringLiteral("a") + (QLatin1String(c.validated) == u"t" ? "true" : "false"));
        const QString id = older.scalar(QStringLiteral("INSERT INTO dynconditions (name) VALUES ('C') "
                                                       "RETURNING iddyncondition"));
        older.exec(QStringLiteral("INSERT INTO royaltiesad (iddyncondition) VALUES (%1)").arg(id));
        // A constraint that is not validated skips the check of old rows but still applies to
        // later changes, so the deletion must fail in both cases.
        EXPECT_ANY_THROW(older.exec(QStringLiteral("DELETE FROM dynconditions WHERE iddyncondition = %1").arg(id)));
        // Running the upgrade again changes nothing.
        older.exec(QStringLiteral("SELECT upgradedb()"));
        // Counts by name and by delete rule, so a second run that dropped the constraint or put
        // the old rule back would be noticed.
        EXPECT_EQ(older.scalar(QStringLiteral("SELECT count(*) FROM pg_constraint "
                                              "WHERE conname = 'royaltiesad_iddyncondition_fkey' AND confdeltype = 'a'")),
                  "1");
    }
}

TEST_F(DynConditionsPage, ANewConditionsClausesWaitForItsId)
{
    const int id = addCondition(QStringLiteral("Existante"));
    addClause(id, QStringLiteral("qty"), QStringLiteral(">"), QStringLiteral("1"));
    module->dm->qDynConditionsRights->refresh();
    TfrmConfigDynConditions *page = openPage();
    focusCondition(page, id);
    EXPECT_TRUE(page->GFields->isEnabled());
    EXPECT_TRUE(page->GFields->isEditable());
    // During the insert the clause grid is both disabled and not editable, and it is emptied, so
    // the clauses of the condition focused before cannot be mistaken for those of the new one.
    page->GConditions->navigator()->click(kest::ui::GridNavigator::Insert);
    EXPECT_FALSE(page->GFields->isEnabled());
    EXPECT_FALSE(page->GFields->isEditable());
    EXPECT_EQ(page->qDynCondFields->recordCount(), 0);
    // Cancelling returns to the earlier condition, and its single clause must be loaded again.
    page->GConditions->navigator()->click(kest::ui::GridNavigator::Cancel);
    EXPECT_EQ(module->dm->qDynConditionsRights->state(), kest::db::DatasetState::Browse);
    EXPECT_TRUE(page->GFields->isEnabled());
    EXPECT_TRUE(page->GFields->isEditable());
    EXPECT_EQ(page->qDynCondFields->recordCount(), 1);

    // A name left blank is refused and the row stays in insert.
    page->GConditions->navigator()->click(kest::ui::GridNavigator::Insert);
    page->GConditions->navigator()->click(kest::ui::GridNavigator::Post);
    EXPECT_EQ(module->dm->qDynConditionsRights->state(), kest::db::DatasetState::Insert);
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Le nom ne la condition ne peut pas être vide"});
    // Drops the refused insert so that the test does not end with a pending row.
    page->Cancel();
}

TEST_F(DynConditionsPage, CloseQuestionsAskAboutTheConditionThenTheClause)
{
    const int id = addCondition(QStringLiteral("Avant"));
    addClause(id, QStringLiteral("qty"), QStringLiteral(">"), QStringLiteral("1"));
    module->dm->qDynConditionsRights->refresh();
    TfrmConfigDynConditions *page = openPage();
    focusCondition(page, id);
    page->ECondName->setText(QStringLiteral("Après"));
    Q_EMIT page->ECondName->textEdited(page->ECondName->text());
    // Editing a clause does not post the pending name: the two datasets are in Edit at the same
    // time, as the assertions below require for both questions to come up.
    setCell(page, 0, "value1", QStringLiteral("3"));
    ASSERT_EQ(module->dm->qDynConditionsRights->state(), kest::db::DatasetState::Edit);
    ASSERT_EQ(page->qDynCondFields->state(), kest::db::DatasetState::Edit);

    // The first answer is for the condition, the second for the clause. Yes stores the clause even
    // though Cancel has already decided that the window stays open, and the new name remains
    // pending.
    Dialogs::queueAnswers({QStringLiteral("Cancel"), QStringLiteral("Yes")});
    window()->close();
    pump();
    ASSERT_NE(window(), nullptr);
    EXPECT_EQ(Dialogs::shownTexts(), (QStringList{"Enregistrer les modifications apportées à la condition ?",
                                                  "Enregistrer les modifications apportées au champ ?"}));
    EXPECT_EQ(clauses(id), "qty > 3 <null>");
    EXPECT_EQ(module->dm->qDynConditionsRights->state(), kest::db::DatasetState::Edit);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT name FROM dynconditions WHERE iddyncondition = %1").arg(id)), "Avant");

    // OK stores the condition too.
    window()->BOkClick();
    pump();
    EXPECT_EQ(window(), nullptr);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT name FROM dynconditions WHERE iddyncondition = %1").arg(id)), "Après");
}

TEST_F(DynConditionsPage, TheDateBoxTakesOnlyAWholeDate)
{
    const int id = addCondition(QStringLiteral("Dates"));
    addClause(id, QStringLiteral("date_paid"), QStringLiteral("<"), QStringLiteral("2024-01-01"));
    module->dm->qDynConditionsRights->refresh();
    TfrmConfigDynConditions *page = openPage();
    focusCondition(page, id);
    page->GFields->show();
    ASSERT_TRUE(page->GFields->startEdit(0, QStringLiteral("value1")));
    // The box is created inside the grid's viewport when editing starts, so it is looked up there
    // by its object name.
    auto *box = page->GFields->view()->viewport()->findChild<QLineEdit *>(QStringLiteral("kestMaskedEdit"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->placeholderText(), "yyyy-mm-dd");
    EXPECT_EQ(box->text(), "2024-01-01");
    // Letters cannot be typed; a date left short is refused and the box stays open.
    box->clear();
    // The x is dropped while typing, which leaves "2024-06": a valid start of a date, but too
    // short for the full pattern.
    QTest::keyClicks(box, QStringLiteral("2024-x06"));
    EXPECT_EQ(box->text(), "2024-06");
    EXPECT_FALSE(page->GFields->commitEdit());
    ASSERT_EQ(Dialogs::shownTexts().size(), 1);
    // The message must quote the text that was refused.
    EXPECT_NE(Dialogs::shownTexts().at(0).indexOf(QStringLiteral("2024-06")), -1);
    // The refused text is still in the box, so typing the rest completes it to 2024-06-30.
    QTest::keyClicks(box, QStringLiteral("-30"));
    EXPECT_TRUE(page->GFields->commitEdit());
    // Committing the editor puts the value in the row; posting sends it to the table, where
    // clauses() reads it.
    page->Post();
    EXPECT_EQ(clauses(id), "date_paid < 2024-06-30 <null>");
}

TEST_F(DynConditionsPage, ALanguageChangeTranslatesOperatorsFieldsAndTheExplanation)
{
    auto &lm = kest::l10n::LanguageManager::instance();
    lm.setSource(std::make_shared<kest::l10n::FileTranslationSource>(QStringLiteral(KEST_SOURCE_DIR "/data/lang")));
    const int id = addCondition(QStringLiteral("Langue"));
    // The table holds the operator and the field name as codes, and the grid shows a translated
    // text for each. The checks compare those texts, not the stored values.
    addClause(id, QStringLiteral("hub"), QStringLiteral("ILIKE"), QStringLiteral("radio"));
    module->dm->qDynConditionsRights->refresh();
    TfrmConfigDynConditions *page = openPage();
    focusCondition(page, id);
    EXPECT_EQ(page->GFields->displayText(0, QStringLiteral("condop")), "Contient (ignorer MAJ/min)");
    EXPECT_EQ(page->GFields->displayText(0, QStringLiteral("fieldname")), "Hub/diffuseur/plateforme");
    // The page is already open with its clause in focus, so the displayed texts have to change
    // without a reload by the test.
    ASSERT_TRUE(lm.setLanguage(QStringLiteral("en")));
    EXPECT_EQ(page->GFields->displayText(0, QStringLiteral("condop")), "Contains (ignore case)");
    EXPECT_EQ(page->GFields->displayText(0, QStringLiteral("fieldname")), "Hub/broadcaster/platform");
    EXPECT_EQ(page->GFields->columnDef(QStringLiteral("nullvalue")).caption, "Replace null value with");
    // The explanation is rich text and the translated word sits inside bold tags, so the search
    // includes them. On failure the whole text is printed.
    EXPECT_NE(page->dxFormattedLabel1->text().indexOf(QStringLiteral("<b>OR</b>")), -1)
        << page->dxFormattedLabel1->text().toStdString();
    ASSERT_TRUE(lm.setLanguage(QStringLiteral("fr")));
    EXPECT_EQ(page->GFields->displayText(0, QStringLiteral("condop")), "Contient (ignorer MAJ/min)");
    // After two changes of language the list still has its 194 fields: translating their names
    // neither doubles nor loses a row.
    EXPECT_EQ(page->vtFields->recordCount(), 194);
}
