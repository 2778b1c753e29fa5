// Running queries in the query editor: the parameter dialog and its bindings, the run on
// the window's own session (status lines, interruption, closing during a run, single-query
// mode), the result grid shaped by the column settings, edit mode through one key, double
// clicks, the exports of the grid and the pivot, and the pivot commands.

#include "ToolsFixture.h"

#include "platform/db/DatasetModel.h"
#include "platform/ui/CellEditors.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/LookupComboBox.h"
#include "platform/ui/PivotGrid.h"
#include "tools/zelQueryEditor.h"

#include <Qsci/qsciscintilla.h>

#include <QCheckBox>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

namespace kest::test {

using kest::tools::TFzelQueryEditor;
using kest::tools::TSQLColumn;
using kest::tools::TSQLParam;
using kest::ui::Dialogs;

namespace {

// Carries nothing but the name; each test then switches on the flags it needs. Names may differ in
// case from the result's columns, as "MONTANT", "Sub" and "ID" do further down, and the setting
// still applies to the field.
TSQLColumn setting(const char *name)
{
    TSQLColumn c;
    c.name = QString::fromLatin1(name);
    return c;
}

/// Records of a TAB text as python's csv module reads them, one JSON list a line.
QStringList pythonRecords(const QString &file)
{
    // A separate CSV parser reads the export. json.dumps escapes tabs and line breaks, so a record
    // whose field holds a line break still prints as one line and the split on newlines gives one
    // entry per record.
    QProcess py;
    py.start(QStringLiteral("python3"),
             {QStringLiteral("-c"),
              QStringLiteral("import csv,json,sys\n"
                             "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                             "    for r in csv.reader(f, delimiter='\\t'): print(json.dumps(r, ensure_ascii=False))"),
              file});
    // When python3 cannot start, the output is empty and so is the list, so a caller has to assert
    // the size before indexing.
    py.waitForFinished(60000);
    return QString::fromUtf8(py.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

// Fixture with one editor at a time: open() creates it, show() loads a query, execute() runs it,
// and TearDown() deletes it before the base fixture is taken down.
class QueryExecutionTest : public ToolsTest
{
protected:
    void SetUp() override
    {
        ToolsTest::SetUp();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without
        // its two directories.
        ASSERT_TRUE(queries.isValid() && out.isValid());
    }

    void TearDown() override
    {
        // The pointer is null when the test never opened an editor or deleted it itself.
        // ClearModified() comes before the delete, so the editor goes away with no change pending.
        if (editor) {
            editor->ClearModified();
            delete editor.data();
        }
        ToolsTest::TearDown();
    }

    TFzelQueryEditor *open(const QString &singleQuery = {})
    {
        // The callback forwards to OpenRecordForm, which is how a double click reaches the
        // handlers a test registers. `singleQuery` is a path without ".sql". Assigning `editor`
        // does not delete an earlier window: a test that opens twice deletes the first one itself.
        editor = new TFzelQueryEditor(
            nullptr, false, kest::core::DM->PgConnection1,
            [](const QString &key, QVariant &value) { kest::core::OpenRecordForm(key, value); }, nullptr,
            QStringLiteral("DIDEDI_"), singleQuery, queries.path(), QStringLiteral("sql"), false);
        // close() must leave the object alive, since a test reads its state after closing it; the
        // deletion belongs to the test or to TearDown().
        editor->setAttribute(Qt::WA_DeleteOnClose, false);
        editor->show();
        return editor;
    }

    /// Shows a query with its parameters and column settings, as if loaded.
    void show(const QString &sql, const QList<TSQLParam> &params = {}, const QList<TSQLColumn> &columns = {})
    {
        // Clearing first drops the parameters and column settings of the previous call, which
        // would otherwise pile up under the new query. ShowQuery() comes last, once the query
        // object is complete.
        editor->FRequete.Clear();
        editor->FRequete.FQuery = sql;
        for (const TSQLParam &p : params)
            editor->FRequete.FParams.Add(p);
        for (const TSQLColumn &c : columns)
            editor->FRequete.FColumns.Add(c);
        editor->ShowQuery();
    }

    /// "Exécuter", then the end of the run (when one started).
    void execute()
    {
        // The spy exists before the click, so an early end of the run is not missed. When the
        // click starts nothing, as after a cancelled dialog, `Executing` is false and there is no
        // wait. A failed ASSERT returns from this helper only; the calling test goes on.
        QSignalSpy finished(editor.data(), &TFzelQueryEditor::runFinished);
        editor->bExecuteClick();
        if (editor->Executing)
            ASSERT_TRUE(finished.wait(60000)) << "the run did not end";
    }

    // Replaces the whole query, so a call without `columns` also removes the settings of the run
    // before.
    void run(const QString &sql, const QList<TSQLColumn> &columns = {})
    {
        show(sql, {}, columns);
        execute();
    }

    /// Waits until the server runs a statement beginning with that text; false after 20 s.
    bool serverRuns(const char *statementStart) const
    {
        // The poll goes through `db`, as the editor's own session is busy. Its text begins with
        // "SELECT count(*)", so it does not match itself when a caller looks for "SELECT
        // pg_sleep". The text is pasted into a LIKE pattern: callers pass plain literals without
        // quotes, and "_" matches one character.
        const QString sql = QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                                           "AND state = 'active' AND query LIKE '")
                            + QLatin1String(statementStart) + QStringLiteral("%'");
        for (int i = 0; i < 200; ++i) {
            if (db->scalar(sql) == u"1")
                return true;
            // qWait() keeps the event loop turning, so the editor can go on with its run between
            // two polls; 200 polls of 100 ms make up the 20 seconds.
            QTest::qWait(100);
        }
        return false;
    }

    // One text per row, in result order. No rows give an empty list, so comparing with a
    // one-element list checks the row count as well.
    QStringList column(const QString &field) const
    {
        QStringList values;
        for (int r = 0; r < editor->q1->recordCount(); ++r)
            values << editor->q1->textAt(r, editor->q1->fieldIndex(field));
        return values;
    }

    // `queries` is the library directory handed to the editor, `out` receives the exported files;
    // both are removed with the fixture.
    QTemporaryDir queries;
    QTemporaryDir out;
    // QPointer turns null when the window is deleted, which is what TearDown() relies on.
    QPointer<TFzelQueryEditor> editor;
};

TEST_F(QueryExecutionTest, ParametersAreAskedBoundAndProposedAgain)
{
    open();
    // A parameter whose `typ` is this key gets the lookup as its input. "lu_undeclared" below is
    // deliberately not added.
    editor->AddLookup(QStringLiteral("lu_qe"), QStringLiteral("Liste"),
                      QStringLiteral("SELECT * FROM (VALUES (1, 'un'), (2, 'deux')) v(id, name)"));
    auto param = [](const char *name, const char *typ) {
        TSQLParam p;
        p.name = QString::fromLatin1(name);
        p.typ = QString::fromLatin1(typ);
        p.libelle = p.name;
        return p;
    };
    // The dialog lambdas reach the inputs by position in this list: 0 is "s", 3 the lookup, 4 the
    // undeclared one, 6 the boolean. Reordering it means changing every index below.
    const QList<TSQLParam> params = {param("s", "str"), param("i", "int"), param("d", "dat"), param("l", "lu_qe"),
                                     param("u", "lu_undeclared"), param("f", "dbl"), param("b", "boo")};
    // The casts give each parameter and each result column a definite type, even when the bound
    // value is NULL.
    show(QStringLiteral("SELECT :s::text AS s, :i::int AS i, :d::date AS d, :l::int AS l, :u::int AS u, "
                        ":f::float8 AS f, :b::boolean AS b"),
         params);

    // First run: the typed values; an empty date and no choice of the lookup go as NULL,
    // and so does the undeclared lookup, which has no input.
    int dialogs = 0;
    // Replaces the modal display of the dialog: the lambda fills the inputs as a user would, and
    // its return value accepts (true) or cancels (false).
    editor->RunParamsDialog = [&](QDialog &dialog) {
        ++dialogs;
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Renseigner les paramètres..."));
        // The height is 24 * 7 + 48 = 216: the undeclared lookup still counts among the seven
        // although it has no input.
        EXPECT_EQ(dialog.size(), QSize(600, 24 * 7 + 48));
        auto editorOf = [&](int i) { return editor->FRequete.FParams.Items(i).editor; };
        EXPECT_EQ(editorOf(4), nullptr);
        // static_cast checks nothing at run time, so each cast has to match the widget made for
        // the parameter's `typ`: a line edit for "str", a spin box for "int", a check box for
        // "boo".
        static_cast<QLineEdit *>(editorOf(0))->setText(QStringLiteral("abc"));
        static_cast<QSpinBox *>(editorOf(1))->setValue(42);
        kest::ui::setCellEditorValue(editorOf(5), kest::ui::EditorKind::Number, 2.5);
        static_cast<QCheckBox *>(editorOf(6))->setChecked(true);
        return true;
    };
    execute();
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{QStringLiteral("Lookup lu_undeclared not found")});
    ASSERT_EQ(editor->q1->recordCount(), 1) << editor->lStatus->text().toStdString();
    // `isNull` is checked apart from the text because a NULL and an empty string both read as "".
    // The boolean comes back as "t", PostgreSQL's text form of true.
    const struct {
        const char *field;
        const char *text;
        bool isNull;
    } first[] = {{"s", "abc", false}, {"i", "42", false}, {"d", "", true}, {"l", "", true},
                 {"u", "", true},     {"f", "2.5", false}, {"b", "t", false}};
    for (const auto &c : first) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(editor->q1->field(QLatin1String(c.field)).isNull(), c.isNull);
        EXPECT_EQ(editor->q1->field(QLatin1String(c.field)).asString(), QLatin1String(c.text));
    }

    // Second run: "int" is proposed again, "str" never; a date and a choice are bound.
    editor->RunParamsDialog = [&](QDialog &) {
        auto editorOf = [&](int i) { return editor->FRequete.FParams.Items(i).editor; };
        EXPECT_TRUE(static_cast<QLineEdit *>(editorOf(0))->text().isEmpty());
        EXPECT_EQ(static_cast<QSpinBox *>(editorOf(1))->value(), 42);
        EXPECT_TRUE(static_cast<QCheckBox *>(editorOf(6))->isChecked());
        // 29 February exists only in leap years, so a date altered on its way to the server would
        // show in the text read back.
        kest::ui::setCellEditorValue(editorOf(2), kest::ui::EditorKind::Date, QDate(2024, 2, 29));
        static_cast<kest::ui::LookupComboBox *>(editorOf(3))->setValue(2);
        return true;
    };
    execute();
    EXPECT_EQ(column("d"), QStringList{QStringLiteral("2024-02-29")});
    EXPECT_EQ(column("l"), QStringList{QStringLiteral("2")});
    // The second lambda leaves the "s" input as it found it, so the "abc" of the first run must
    // not reappear in the result.
    EXPECT_EQ(column("s"), QStringList{QString()});
    // Accepting the dialog stored the choice in the parameter itself, as its default value.
    EXPECT_EQ(editor->FRequete.FParams.Items(3).defaultValue, QVariant(2));

    // A cancelled dialog runs nothing and leaves the result on screen.
    editor->RunParamsDialog = [](QDialog &) { return false; };
    const QString status = editor->lStatus->text();
    execute();
    EXPECT_EQ(editor->VSql->rowCount(), 1);
    EXPECT_EQ(editor->lStatus->text(), status);

    // A parameter the SQL does not hold: its error, nothing run, the result kept.
    editor->RunParamsDialog = [](QDialog &) { return true; };
    // Only the text in the editor changes; the seven parameters stay in `FRequete`, so they no
    // longer match the SQL.
    editor->EQuery->setText(QStringLiteral("SELECT 1 AS other"));
    Dialogs::resetScript();
    execute();
    EXPECT_FALSE(editor->Executing);
    ASSERT_FALSE(Dialogs::shown().isEmpty());
    EXPECT_EQ(Dialogs::shown().last().text, editor->lStatus->text());
    EXPECT_FALSE(editor->lStatus->text().isEmpty());
    EXPECT_EQ(editor->VSql->rowCount(), 1);
    // Only the first lambda increments `dialogs`; the later ones replaced it, so the count stays
    // at 1 over four more clicks.
    EXPECT_EQ(dialogs, 1);
}

TEST_F(QueryExecutionTest, TheStatusLineTellsResultsCountsAndErrors)
{
    // The detail text appears nowhere in the exception's main message, so finding it in the status
    // line proves that DETAIL is shown too.
    db->exec(QStringLiteral("CREATE TABLE qe_u (v int); INSERT INTO qe_u VALUES (1), (2);"
                            "CREATE FUNCTION qe_fail() RETURNS int LANGUAGE plpgsql AS $$ BEGIN "
                            "RAISE EXCEPTION 'refusé' USING DETAIL = 'le détail du refus'; END $$"));
    open();
    // A null `status` skips the exact comparison, while "" is compared: a SELECT without rows must
    // leave the line empty. An empty `holds` is contained in any text. The first case also shows
    // that a result can have a column and still not be exportable.
    const struct {
        const char *sql;
        const char *status; // empty: only checked to hold `holds`
        const char *holds;
        int columns;
        bool exportable;
    } cases[] = {
        {"SELECT 1 AS a WHERE false", "", "", 1, false},
        {"SELECT generate_series(1, 3) AS n", "3 résultat(s)", "", 1, true},
        {"UPDATE qe_u SET v = v + 1", " (2 ligne(s) affectée(s))", "", 0, false},
        {"SELECT qe_fail()", nullptr, "le détail du refus", 0, false},
        {"SELECT * FROM qe_missing", nullptr, "qe_missing", 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sql);
        run(QString::fromUtf8(c.sql));
        if (c.status)
            EXPECT_EQ(editor->lStatus->text(), QString::fromUtf8(c.status));
        EXPECT_TRUE(editor->lStatus->text().contains(QString::fromUtf8(c.holds))) << editor->lStatus->text().toStdString();
        EXPECT_EQ(editor->VSql->columnCount(), c.columns);
        EXPECT_EQ(editor->bExport->isEnabled(), c.exportable);
        EXPECT_TRUE(editor->bExecute->isVisibleTo(editor) && !editor->bInterrupt->isVisibleTo(editor));
    }
    // The rows start at 1 + 2 = 3 and each gains 1, giving 5: the UPDATE took effect exactly once.
    EXPECT_EQ(db->scalar("SELECT sum(v) FROM qe_u"), "5");

    // Columns are fitted to their content below 1000 rows only.
    run(QStringLiteral("SELECT repeat('x', 120) AS wide FROM generate_series(1, 1000)"));
    EXPECT_EQ(editor->lStatus->text(), QStringLiteral("1000 résultat(s)"));
    const int unfitted = editor->VSql->columnWidth(QStringLiteral("wide"));
    run(QStringLiteral("SELECT repeat('x', 120) AS wide FROM generate_series(1, 999)"));
    EXPECT_GT(editor->VSql->columnWidth(QStringLiteral("wide")), unfitted);

    // The elapsed time shows minutes, seconds and milliseconds: an hour is not shown.
    EXPECT_EQ(TFzelQueryEditor::ElapsedText(3605000), QStringLiteral("00:05.000"));
    EXPECT_EQ(TFzelQueryEditor::ElapsedText(61250), QStringLiteral("01:01.250"));
}

TEST_F(QueryExecutionTest, InterruptingClosingAndSingleQueryMode)
{
    open();
    // "Interrompre": the server's cancel text, no result.
    show(QStringLiteral("SELECT pg_sleep(30) AS slept"));
    // execute() would wait for the end of the run, so the test clicks by itself and keeps the spy
    // to wait on after the interruption.
    QSignalSpy finished(editor.data(), &TFzelQueryEditor::runFinished);
    editor->bExecuteClick();
    ASSERT_TRUE(editor->Executing);
    EXPECT_TRUE(editor->bInterrupt->isVisibleTo(editor));
    editor->bExecuteClick(); // a second request does nothing
    // The cancel is sent only once the server reports the statement as active; sent earlier, it
    // could find nothing to cancel.
    ASSERT_TRUE(serverRuns("SELECT pg_sleep(30)"));
    editor->bInterruptClick();
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_EQ(editor->FinalResult, 1);
    // A statement that slept to its end would leave no error, so this text tells an interrupted
    // run from a completed one.
    EXPECT_FALSE(editor->CalculationError.isEmpty());
    EXPECT_EQ(editor->lStatus->text(), editor->CalculationError);
    EXPECT_EQ(editor->VSql->columnCount(), 0);
    EXPECT_FALSE(editor->bExport->isEnabled());

    // Closing during a run cancels the statement on the server and ends the task.
    show(QStringLiteral("SELECT pg_sleep(31) AS slept"));
    editor->bExecuteClick();
    ASSERT_TRUE(editor->Executing);
    ASSERT_TRUE(serverRuns("SELECT pg_sleep(31)"));
    EXPECT_TRUE(editor->close());
    // Nothing turns the event loop between close() and these checks, so close() itself has to end
    // the run and release the task before it returns.
    EXPECT_FALSE(editor->Executing);
    EXPECT_EQ(editor->CalculationTask, nullptr);
    EXPECT_EQ(db->scalar("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                         "AND query LIKE 'SELECT pg_sleep(31)%' AND state = 'active'"),
              "0");
    // Deleted here because open() is about to overwrite the pointer; the fixture would lose track
    // of this window.
    delete editor.data();

    // Single-query mode runs its query without a click.
    kest::tools::TzelRequete single;
    single.FName = QStringLiteral("Seule");
    single.FQuery = QStringLiteral("SELECT 'seule' AS q");
    single.SaveToFile(queries.path() + QStringLiteral("/single.sql"));
    open(queries.path() + QStringLiteral("/single"));
    // The spy is attached after open() returns, so the test counts on the run ending later, from
    // the event loop, and not inside the constructor or show().
    QSignalSpy ran(editor.data(), &TFzelQueryEditor::runFinished);
    ASSERT_TRUE(ran.wait(30000));
    EXPECT_EQ(column(QStringLiteral("q")), QStringList{QStringLiteral("seule")});
    EXPECT_EQ(editor->lgTab->currentWidget(), editor->lgResults);
}

TEST_F(QueryExecutionTest, ColumnSettingsShapeTheGrid)
{
    open();
    TSQLColumn montant = setting("MONTANT");
    montant.libelle = QStringLiteral("Montant");
    montant.total = true;
    montant.typ = QStringLiteral("dbl");
    montant.format = QStringLiteral("0.00");
    TSQLColumn cat = setting("cat");
    cat.group = true;
    TSQLColumn sub = setting("Sub");
    sub.group = true;
    // With both `count` and `total` set on one column, the footer has room for one value while the
    // group footers carry both.
    sub.count = true;
    sub.total = true;
    TSQLColumn hidden = setting("hidden");
    hidden.isInvisible = true;
    // A date type and format set on a text column: the format must not be taken over, so
    // `displayFormat` stays empty below.
    TSQLColumn wrongKind = setting("label");
    wrongKind.typ = QStringLiteral("dat");
    wrongKind.format = QStringLiteral("dd/mm/yyyy");
    run(QStringLiteral("SELECT * FROM (VALUES ('A', 'x', 1.5::numeric, 1, 'l1'), ('A', 'y', 2.25, 2, 'l2'), "
                       "('B', 'x', 4, 3, 'l3')) c(cat, sub, montant, hidden, label)"),
        {montant, cat, sub, hidden, wrongKind});
    kest::ui::DataGrid *g = editor->VSql;
    EXPECT_EQ(g->columnDef(QStringLiteral("montant")).caption, QStringLiteral("Montant"));
    EXPECT_EQ(g->columnDef(QStringLiteral("montant")).edit.displayFormat, QStringLiteral("0.00"));
    EXPECT_TRUE(g->columnDef(QStringLiteral("montant")).edit.readOnly);
    EXPECT_TRUE(g->columnDef(QStringLiteral("label")).edit.readOnly);
    EXPECT_TRUE(g->columnDef(QStringLiteral("label")).edit.displayFormat.isEmpty());
    EXPECT_FALSE(g->isColumnVisible(QStringLiteral("hidden")));
    // The later grouped column is the outer level.
    EXPECT_EQ(g->groupFields(), (QStringList{QStringLiteral("sub"), QStringLiteral("cat")}));
    // 1.5 + 2.25 + 4 = 7.75.
    EXPECT_DOUBLE_EQ(g->footerValue(QStringLiteral("montant")).toDouble(), 7.75);
    // Sum and count: the footer counts, the group footers have both.
    EXPECT_EQ(g->footerValue(QStringLiteral("sub")).toInt(), 3);
    // Counts the group summaries on "sub" alone, since "montant" has its own total; two are
    // expected, the sum and the count.
    int groupItems = 0;
    for (const kest::ui::SummaryItem &i : g->groupSummaries())
        groupItems += i.field == u"sub";
    EXPECT_EQ(groupItems, 2);
    for (const char *f : {"cat", "sub", "montant", "label"})
        EXPECT_EQ(g->filterOperator(QLatin1String(f)), kest::ui::FilterOperator::Contains);

    // The pivot got every field in its filter area; fields survive a run of the same columns.
    ASSERT_EQ(editor->GPivot->fieldCount(), 5);
    editor->GPivot->setFieldArea(editor->GPivot->fieldIndex(QStringLiteral("cat")), kest::ui::PivotArea::Row);
    editor->GPivot->setFieldArea(editor->GPivot->fieldIndex(QStringLiteral("montant")), kest::ui::PivotArea::Data);
    execute();
    EXPECT_EQ(editor->GPivot->fieldAt(editor->GPivot->fieldIndex(QStringLiteral("cat"))).area, kest::ui::PivotArea::Row);
    // Other columns this time: "cat" is matched by name and keeps its row area, "other" is added
    // and the four fields that are missing from the result go away, leaving two.
    run(QStringLiteral("SELECT 'A' AS cat, 1 AS other"));
    editor->lgTab->setCurrentWidget(editor->lgPivot);
    EXPECT_EQ(editor->GPivot->fieldCount(), 2);
    EXPECT_EQ(editor->GPivot->fieldAt(editor->GPivot->fieldIndex(QStringLiteral("cat"))).area, kest::ui::PivotArea::Row);
}

TEST_F(QueryExecutionTest, EditModeWritesThroughOneKeyOnly)
{
    // Id 3 stands on two rows, codes C and D, to give an ambiguous key. The trigger stores
    // something other than what was typed, so the grid can show it only by reading the row back.
    db->exec(QStringLiteral(
        "CREATE TABLE qe_edit (id int, code text, label text, n int);"
        "CREATE TABLE qe_side (id int, extra text);"
        "INSERT INTO qe_edit VALUES (1, 'A', 'one', 10), (2, 'B', 'two', 20), (3, 'C', 'three', 30), (3, 'D', 'dup', 40);"
        "INSERT INTO qe_side VALUES (1, 'x'), (2, 'y'), (3, 'z');"
        "CREATE FUNCTION qe_upper() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "NEW.label := upper(NEW.label); RETURN NEW; END $$;"
        "CREATE TRIGGER qe_upper BEFORE UPDATE ON qe_edit FOR EACH ROW EXECUTE FUNCTION qe_upper()"));
    open();
    // Ordering by code fixes the row numbers used below: 0 is A, 2 is C. `extra` comes from the
    // second table and `twice` is computed, to have columns that cannot be written.
    const QString sql = QStringLiteral("SELECT e.id, e.code, e.label, e.n, s.extra, e.n * 2 AS twice "
                                       "FROM qe_edit e JOIN qe_side s ON s.id = e.id ORDER BY e.code");
    TSQLColumn id = setting("ID");
    TSQLColumn code = setting("code");
    TSQLColumn label = setting("label");
    label.allowModification = true;
    const struct {
        const char *what;
        bool idKey, codeKey;
        const char *message;
    } refused[] = {{"no key", false, false, "Aucun champ \"key\" déclaré"},
                   {"two keys", true, true, "Vous avez 2 keys déclarées, une seule autorisée"}};
    for (const auto &c : refused) {
        SCOPED_TRACE(c.what);
        id.iskey = c.idKey;
        code.iskey = c.codeKey;
        run(sql, {id, code, label});
        // Emptied after the run and before the click, so the list holds the refusal and nothing
        // from earlier.
        Dialogs::resetScript();
        editor->VSqlNavigatorButtonsButtonClick(editor->EditModeButton);
        EXPECT_EQ(Dialogs::shownTexts(), QStringList{QString::fromUtf8(c.message)});
        EXPECT_FALSE(editor->VSql->isEditable());
    }

    id.iskey = true;
    code.iskey = false;
    run(sql, {id, code, label});
    editor->VSqlNavigatorButtonsButtonClick(editor->EditModeButton);
    ASSERT_TRUE(editor->VSql->isEditable());
    // `id` is the key. `code` has a setting that does not allow modification, whereas `n` has no
    // setting at all and is editable. `extra` and `twice` are not columns of the table being
    // written.
    const struct {
        const char *field;
        bool editable;
    } columns[] = {{"id", false},    {"code", false},  {"label", true},
                   {"n", true},      {"extra", false}, {"twice", false}};
    for (const auto &c : columns)
        EXPECT_EQ(editor->VSql->canStartEdit(0, QLatin1String(c.field)), c.editable) << c.field;

    // A post writes the row and reads it back (the trigger's upper case).
    kest::db::DatasetModel *model = editor->DataSource1;
    const int labelColumn = editor->q1->fieldIndex(QStringLiteral("label"));
    ASSERT_TRUE(model->setData(model->index(0, labelColumn), QStringLiteral("new one")));
    ASSERT_TRUE(model->submitRow()) << model->lastError().toStdString();
    EXPECT_EQ(db->scalar("SELECT label FROM qe_edit WHERE code = 'A'"), "NEW ONE");
    EXPECT_EQ(model->data(model->index(0, labelColumn)).toString(), QStringLiteral("NEW ONE"));

    // A key of two rows changes nothing and keeps the row in edit.
    Dialogs::resetScript();
    // Row 2 is code C with id 3; an update by that key would also reach code D. Both labels must
    // therefore still read "three,dup" afterwards.
    ASSERT_TRUE(model->setData(model->index(2, labelColumn), QStringLiteral("both")));
    EXPECT_FALSE(model->submitRow());
    EXPECT_TRUE(model->lastError().contains(u"qe_edit")) << model->lastError().toStdString();
    EXPECT_EQ(editor->q1->state(), kest::db::DatasetState::Edit);
    EXPECT_EQ(db->scalar("SELECT string_agg(label, ',' ORDER BY code) FROM qe_edit WHERE id = 3"), "three,dup");
    // The refused row is still in edit, so it is given up before the query runs again.
    model->cancelRow();

    // The next run switches editing off again.
    execute();
    EXPECT_FALSE(editor->VSql->isEditable());
}

TEST_F(QueryExecutionTest, DoubleClickOpensTheRecordWindowOfEachColumn)
{
    QStringList opened;
    // The key is the name of the result column that holds the id. The handlers only note the call
    // and return no window.
    kest::core::RegisterRecordForm(QStringLiteral("idoeu"), [&](int id) {
        opened << QStringLiteral("oeu %1").arg(id);
        return nullptr;
    });
    kest::core::RegisterRecordForm(QStringLiteral("idad"), [&](int id) {
        opened << QStringLiteral("ad %1").arg(id);
        return nullptr;
    });
    open();
    // "idad" is invisible in the grid, yet its value must still open a record: one double click
    // gives "oeu 7", then "ad 9", in column order.
    TSQLColumn hiddenHolder = setting("idad");
    hiddenHolder.isInvisible = true;
    run(QStringLiteral("SELECT 7 AS idoeu, 'titre' AS t, 9 AS idad"), {hiddenHolder});
    QTableView *view = editor->VSql->view();
    // An explicit size lets the view lay the cell out, so that visualRect() gives a point that can
    // be clicked.
    view->resize(600, 300);
    const QRect cell = view->visualRect(view->model()->index(0, 0));
    ASSERT_TRUE(cell.isValid());
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(opened, (QStringList{QStringLiteral("oeu 7"), QStringLiteral("ad 9")}));
    opened.clear();
    QHeaderView *header = view->horizontalHeader();
    // The same gesture on the column header, five pixels inside the first section, must open no
    // record.
    QTest::mouseDClick(header->viewport(), Qt::LeftButton, {},
                       QPoint(header->sectionViewportPosition(0) + 5, header->height() / 4));
    EXPECT_TRUE(opened.isEmpty());
    // The handlers capture the local `opened` by reference, so they must be gone before the test
    // returns.
    kest::core::UnregisterRecordForm(QStringLiteral("idoeu"));
    kest::core::UnregisterRecordForm(QStringLiteral("idad"));
}

TEST_F(QueryExecutionTest, ExportsWriteTheGridAndThePivot)
{
    // The labels hold the characters that a delimited file has to quote: a tab, a line break and
    // double quotes.
    db->exec(QStringLiteral("CREATE TABLE qe_sales (id serial, region text, label text, amount numeric);"
                            "INSERT INTO qe_sales (region, label, amount) VALUES ('Nord', 'a', 10.5), ('Nord', 'b', 4), "
                            "('Sud', 'a', 2), ('Sud', E'tab\\there', 1), ('Est', E'two\\nlines', 3), ('Est', 'say \"hi\"', 5)"));
    open();
    run(QStringLiteral("SELECT region, label, amount FROM qe_sales ORDER BY id"));
    ASSERT_EQ(editor->q1->recordCount(), 6);
    double claimed = 0;
    for (int r = 0; r < editor->q1->recordCount(); ++r)
        claimed += editor->q1->valueAt(r, 2).toDouble();

    // The grid as xlsx, whatever extension was typed.
    Dialogs::queueAnswer(out.filePath(QStringLiteral("grid.txt")));
    const QString grid = editor->ExporterauformatExcel1Click();
    EXPECT_EQ(grid, out.filePath(QStringLiteral("grid.xlsx")));
    EXPECT_EQ(Dialogs::shown().last().caption, QStringLiteral("Exporter les données au format Excel"));
    const QStringList gridLines = convertedLines(grid, out.path());
    // At least seven lines, a header and six rows: the label with a line break may spread its
    // record over two lines of the converted text, so only the first two lines are compared.
    ASSERT_GE(gridLines.size(), 7) << gridLines.join(u'\n').toStdString();
    EXPECT_EQ(gridLines[0], QStringLiteral("region,label,amount"));
    EXPECT_EQ(gridLines[1], QStringLiteral("Nord,a,10.5"));

    // The grid as TAB text: one record per row, a TAB, a line break and quotes kept.
    Dialogs::queueAnswer(out.filePath(QStringLiteral("grid")));
    const QString text = editor->ExporterauformatCSV1Click();
    EXPECT_EQ(text, out.filePath(QStringLiteral("grid.csv")));
    const QStringList records = pythonRecords(text);
    // Record 0 is the header, so record 4 is the fourth row inserted. The \t and \n in the
    // expected texts are JSON escapes for the real characters in the file.
    ASSERT_EQ(records.size(), 7) << records.join(u'\n').toStdString();
    EXPECT_EQ(records[4], QStringLiteral("[\"Sud\", \"tab\\there\", \"1\"]"));
    EXPECT_EQ(records[5], QStringLiteral("[\"Est\", \"two\\nlines\", \"3\"]"));
    EXPECT_EQ(records[6], QStringLiteral("[\"Est\", \"say \\\"hi\\\"\", \"5\"]"));

    // The pivot by region: a name in ".xlsx" is written as ".xls", header areas left out;
    // its grand total is what the rows hold.
    editor->lgTab->setCurrentWidget(editor->lgPivot);
    kest::ui::PivotGrid *pivot = editor->GPivot;
    pivot->setFieldArea(pivot->fieldIndex(QStringLiteral("region")), kest::ui::PivotArea::Row);
    pivot->setFieldArea(pivot->fieldIndex(QStringLiteral("amount")), kest::ui::PivotArea::Data);
    Dialogs::queueAnswer(out.filePath(QStringLiteral("pivot.xlsx")));
    const QString xls = editor->ExporterauformatExcel1Click();
    EXPECT_EQ(xls, out.filePath(QStringLiteral("pivot.xls")));
    // The header areas are missing from the file but must be visible on screen again once the
    // export is done.
    EXPECT_TRUE(pivot->headerAreasVisible());
    const QStringList pivotLines = convertedLines(xls, out.path());
    // Regions are sorted by name, not by insertion: Est 3 + 5 = 8, Nord 10.5 + 4 = 14.5, Sud 2 + 1
    // = 3, in all 25.5.
    EXPECT_EQ(pivotLines, (QStringList{QStringLiteral(",amount"), QStringLiteral("Est,8"), QStringLiteral("Nord,14.5"),
                                       QStringLiteral("Sud,3"), QStringLiteral("Total général,25.5")}));
    ASSERT_FALSE(pivotLines.isEmpty());
    EXPECT_DOUBLE_EQ(pivotLines.last().section(u',', 1).toDouble(), db->scalar("SELECT sum(amount) FROM qe_sales").toDouble());
    EXPECT_DOUBLE_EQ(claimed, db->scalar("SELECT sum(amount) FROM qe_sales").toDouble());

    // After the exports, saving a new query proposes the library's extension, no export title.
    Dialogs::resetScript();
    editor->bNewClick();
    editor->EQuery->setText(QStringLiteral("SELECT 1"));
    // An empty answer stands for a cancelled save dialog: no file is chosen, but the dialog's kind
    // and caption are recorded and can be checked.
    Dialogs::queueAnswer(QString());
    editor->SaveQuery();
    ASSERT_FALSE(Dialogs::shown().isEmpty());
    EXPECT_EQ(Dialogs::shown().last().kind, QStringLiteral("save"));
    EXPECT_TRUE(Dialogs::shown().last().caption.isEmpty());
}

TEST_F(QueryExecutionTest, PivotCommandsAndTheFocusedRow)
{
    open();
    run(QStringLiteral("SELECT * FROM (VALUES ('A', 'x', 1), ('A', 'y', 2), ('B', 'x', 4)) v(g, s, n)"));
    kest::ui::PivotGrid *pivot = editor->GPivot;
    // The order of these calls sets the nesting: "g" is the outer row field and "s" the inner one.
    pivot->setFieldArea(pivot->fieldIndex(QStringLiteral("g")), kest::ui::PivotArea::Row);
    pivot->setFieldArea(pivot->fieldIndex(QStringLiteral("s")), kest::ui::PivotArea::Row);
    pivot->setFieldArea(pivot->fieldIndex(QStringLiteral("n")), kest::ui::PivotArea::Data);
    // A x, y, A Total, B x, B Total, the grand total, under one header row.
    EXPECT_EQ(pivot->rowCount(), 1 + 6);
    editor->bPivotCloseAllClick();
    // Closed, each group is a single row: A, B and the grand total. Row 0 is the header, so B is
    // row 2, with its value 4.
    EXPECT_EQ(pivot->rowCount(), 1 + 3);
    EXPECT_EQ(pivot->cellText(2, 0), QStringLiteral("B"));
    EXPECT_EQ(pivot->cellText(2, 1), QStringLiteral("4"));
    editor->bPivotToutOuvrirClick();
    EXPECT_EQ(pivot->rowCount(), 1 + 6);
    // Each trigger switches the option off. Without the two group totals, A x, A y, B x and the
    // grand total remain; the next one removes the grand total as well, leaving three.
    editor->Voirlessoustotaux1->trigger();
    EXPECT_EQ(pivot->rowCount(), 1 + 4);
    editor->Voirletotalgnral1->trigger();
    EXPECT_EQ(pivot->rowCount(), 1 + 3);
    EXPECT_FALSE(pivot->rowTotalsVisible() || pivot->columnTotalsVisible() || pivot->rowGrandTotalVisible()
                 || pivot->columnGrandTotalVisible());

    // Two row fields take columns 0 and 1, so column 2 is the first data cell and (1, 1) is a
    // header in the focused row.
    pivot->setFocusedCell(1, 2);
    QStyleOptionViewItem focused, sameRow, header, otherRow;
    pivot->styleCell(1, 2, focused);
    pivot->styleCell(1, 1, header);
    pivot->styleCell(2, 2, otherRow);
    EXPECT_EQ(focused.backgroundBrush.color(), QColor(0, 0, 255));
    EXPECT_EQ(focused.palette.color(QPalette::Text), QColor(Qt::white));
    EXPECT_TRUE(header.font.bold());
    EXPECT_EQ(header.displayAlignment, Qt::AlignLeft | Qt::AlignVCenter);
    EXPECT_NE(otherRow.backgroundBrush.color(), QColor(0, 0, 139));
    // With "s" across the top, one header column remains and each row has two data cells. Only
    // then can another data cell share the focused row, which gets the darker blue (139) instead
    // of the focused cell's 255.
    pivot->setFieldArea(pivot->fieldIndex(QStringLiteral("s")), kest::ui::PivotArea::Column);
    pivot->setFocusedCell(2, 1);
    pivot->styleCell(2, 2, sameRow);
    EXPECT_EQ(sameRow.backgroundBrush.color(), QColor(0, 0, 139));
}

} // namespace kest::test
