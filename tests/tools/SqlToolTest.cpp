// The older SQL tool: its library list and query files with their cut texts, the runs in
// the foreground on the main session (parameter dialog, status bar, column descriptions,
// series), the script that stops at its first error, the list of tables, the pivot and the
// exports, and the double click.

#include "ToolsFixture.h"

#include "core/Utils.h"
#include "platform/db/MemTable.h"
#include "platform/report/ReportEngine.h"
#include "platform/ui/CellEditors.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/LookupComboBox.h"
#include "platform/ui/PivotGrid.h"
#include "platform/ui/VerticalGrid.h"
#include "tools/PgSQLquery.h"

#include <Qsci/qsciscintilla.h>

#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QPieSeries>
#include <QPieSlice>
#include <QProcess>
#include <QTabBar>
#include <QTabWidget>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>

namespace kest::test {

using kest::tools::TFRequeteSQL;
using kest::ui::Dialogs;

namespace {

// Truncates, so a second write to the same name replaces the file. The ASSERT leaves only this
// helper: a failed open is recorded, but the calling test goes on. The bytes reach the disk when f
// goes out of scope and closes, before the tool looks at the folder.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

} // namespace

// Each test writes its query files, calls open(), then calls the tool's own handlers directly
// instead of sending mouse events. Dialogs are scripted: messages are collected in
// Dialogs::shown(), file names are queued beforehand and the parameter dialog goes through a hook.
class SqlToolTest : public ToolsTest
{
protected:
    void SetUp() override
    {
        // The base comes first: it makes the database and sets DM, whose connection open() hands
        // to the tool. The library folder has to exist before writeFile is called, because opening
        // a QFile creates no folders.
        ToolsTest::SetUp();
        QDir(programDir.path()).mkpath(QStringLiteral("Requetes"));
    }

    void TearDown() override
    {
        // The tool goes before the base takes down the data module and the database whose
        // connection it was given. A test that has already deleted its tool leaves a null pointer
        // here, and deleting null does nothing.
        delete tool.data();
        ToolsTest::TearDown();
    }

    QString library(const QString &name) const { return programDir.path() + QStringLiteral("/Requetes/") + name; }

    // Library files must be written before this call, as the list is read while opening. An empty
    // single gives the whole library, a name gives the single-query form. The pointer is
    // overwritten, so a test that opens a second tool deletes the first one itself.
    TFRequeteSQL *open(const QString &single = {})
    {
        tool = TFRequeteSQL::create(
            nullptr, kest::core::DM->PgConnection1,
            [](const QString &key, QVariant &value) { kest::core::OpenRecordForm(key, value); },
            [](const QString &name) { return kest::core::LookupQueries(name); }, nullptr, QStringLiteral("DIDEDI_"),
            single);
        // Closing the window must not destroy it: the test still reads its members, and TearDown
        // does the deleting.
        tool->setAttribute(Qt::WA_DeleteOnClose, false);
        tool->show();
        return tool;
    }

    /// Runs SQL typed in the editor (no descriptions).
    void run(const QString &sql)
    {
        // Clearing first drops the parameter descriptions of a file loaded earlier; otherwise the
        // run would ask for them in a dialog.
        tool->BclearClick();
        tool->msql->setText(sql);
        tool->BExecuterClick();
    }

    // Becomes null by itself when the tool is deleted, which is what lets tests and TearDown both
    // delete it.
    QPointer<TFRequeteSQL> tool;
};

TEST_F(SqlToolTest, QueryFilesAreReadWithTheToolsOwnRules)
{
    // One file for most of the reading rules: a name over the length limit, a parameter and a
    // field without a name, a default that does not fit its type, a decimal comma, a type written
    // longer than three letters, and two queries in one file.
    writeFile(library(QStringLiteral("DIDEDI_one.sql")),
              "<?xml version=\"1.0\"?><root>"
              "<param name=\"AVeryLongParameterName_X\" type=\"INT\" label=\"Entier\" default=\"pas un nombre\"/>"
              "<param type=\"str\"/>"
              "<param name=\"d\" type=\"dbl\" default=\"12,5\"/>"
              "<param name=\"w\" type=\"dat\" default=\"2024-01-01\"/>"
              "<param name=\"b\" type=\"boo\" default=\"1\"/>"
              "<param name=\"s\" type=\"str\" default=\"texte\"/>"
              "<field name=\"Montant\" type=\"date\" label=\"Le montant\" format=\"0.00\" total=\"1\" count=\"0\" groupe=\"2\"/>"
              "<field type=\"int\"/>"
              "<query name=\"Première\" desc=\"d1\" category=\"c\"><![CDATA[SELECT 1]]></query>"
              "<query name=\"Seconde\" desc=\"d2\"><![CDATA[SELECT 2 AS deux]]></query>"
              "</root>");
    // The prefix in small letters checks that the official mark compares case: this file is
    // listed, but with IsOfficial at 0.
    writeFile(library(QStringLiteral("didedi_lower.sql")), "<root><query name=\"Minuscules\">SELECT 3</query></root>");
    // Elements left open make this file unreadable; it must cost one message and no row, while the
    // other files are still listed.
    writeFile(library(QStringLiteral("broken.sql")), "<root><query name=\"x\">");
    open();
    EXPECT_EQ(Dialogs::shown().size(), 1);
    EXPECT_TRUE(Dialogs::shownTexts().value(0).startsWith(QStringLiteral("Problème à la lecture de broken.sql (")));
    QStringList rows;
    for (int r = 0; r < tool->TRequetes->recordCount(); ++r)
        rows << tool->TRequetes->value(r, QStringLiteral("name")).toString() + u'|'
                    + tool->TRequetes->value(r, QStringLiteral("filename")).toString() + u'|'
                    + (tool->TRequetes->value(r, QStringLiteral("IsOfficial")).toBool() ? u'1' : u'0');
    // A file with two queries gives two rows under the same file name, and the unreadable file
    // gives none.
    EXPECT_EQ(rows, (QStringList{QStringLiteral("Minuscules|didedi_lower.sql|0"), QStringLiteral("Première|DIDEDI_one.sql|1"),
                                 QStringLiteral("Seconde|DIDEDI_one.sql|1")}));

    // Loading by file name takes the last query of the file, so the text and title are those of
    // "Seconde", not of "Première".
    tool->LoadQueryFile(QStringLiteral("DIDEDI_one.sql"));
    EXPECT_EQ(tool->msql->text(), QStringLiteral("SELECT 2 AS deux"));
    EXPECT_EQ(tool->LTitle->text(), QStringLiteral("Seconde"));
    // The parameter without a name is kept and counts among the six, unlike the field without a
    // name, which is dropped below. The ASSERT protects the indexing that follows.
    ASSERT_EQ(tool->SQLparams.size(), 6u);
    // Expected values in file order. "pas un nombre" as an int gives 0, "12,5" gives 12.5, and the
    // defaults of the date and the boolean are not read, so they stay invalid. A missing label
    // takes the name, which for the nameless parameter is empty.
    const struct {
        const char *name, *typ, *libelle;
        QVariant defaultValue;
    } params[] = {{"averylongparametername_x", "int", "Entier", 0},
                  {"", "str", "", QVariant()},
                  {"d", "dbl", "d", 12.5},
                  {"w", "dat", "w", QVariant()},
                  {"b", "boo", "b", QVariant()},
                  {"s", "str", "s", QStringLiteral("texte")}};
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const auto &p = tool->SQLparams[i];
        // The table holds the full 24-character name in small letters; the tool keeps 20
        // characters, so "averylongparametername_x" is expected as "averylongparameterna".
        EXPECT_EQ(p.name, QString::fromUtf8(params[i].name).left(20));
        EXPECT_EQ(p.typ, QLatin1String(params[i].typ));
        EXPECT_EQ(p.libelle, QString::fromUtf8(params[i].libelle));
        EXPECT_EQ(p.defaultValue, params[i].defaultValue);
    }
    EXPECT_EQ(tool->SQLparams[0].name.size(), 20);
    // Two field elements were written, but the one without a name makes no column.
    ASSERT_EQ(tool->SQLcolumns.size(), 1u);
    const auto &c = tool->SQLcolumns[0];
    EXPECT_EQ(c.name, QStringLiteral("montant"));
    // "date" is cut to its first three letters.
    EXPECT_EQ(c.typ, QStringLiteral("dat"));
    EXPECT_EQ(c.libelle, QStringLiteral("Le montant"));
    // The flags are read as numbers: 1 and 2 set them, 0 does not.
    EXPECT_TRUE(c.total && !c.count && c.group);

    // A malformed file: an error, titles and descriptions empty, the editor's text kept.
    EXPECT_THROW(tool->LoadQueryFile(QStringLiteral("broken.sql")), kest::tools::QueryFileError);
    // The descriptions of the file loaded before must not survive the error, or the next run would
    // ask for parameters that belong to another query.
    EXPECT_TRUE(tool->LTitle->text().isEmpty() && tool->SQLparams.empty() && tool->SQLcolumns.empty());
    EXPECT_EQ(tool->msql->text(), QStringLiteral("SELECT 2 AS deux"));
    // Needed before open() is called again below, since it would overwrite the pointer to a living
    // window.
    delete tool.data();

    // Single-query names with and without an extension.
    writeFile(library(QStringLiteral("single.sql")), "<root><query name=\"Seule\">SELECT 'seule' AS q</query></root>");
    writeFile(library(QStringLiteral("single.txt")), "<root><query name=\"Texte\">SELECT 'texte' AS q</query></root>");
    for (const char *name : {"single", "single.txt"}) {
        SCOPED_TRACE(name);
        open(QString::fromLatin1(name));
        // Nothing is clicked in this form. The wait turns the event loop for 50 ms before the
        // result is looked at.
        QTest::qWait(50);
        // The single-query form shows the result without the SQL editor.
        EXPECT_TRUE(tool->msql->isHidden());
        EXPECT_EQ(tool->q1->recordCount(), 1);
        delete tool.data();
    }
    // A name that matches no library file is reported by an exception out of open().
    EXPECT_THROW(open(QStringLiteral("missing")), std::runtime_error);
}

TEST_F(SqlToolTest, RunsAskBindAndReportInTheStatusBar)
{
    // Gives the lookup of the third parameter a row to display: id 1 must show as "Groupe un".
    db->exec(QStringLiteral("INSERT INTO groupes (idgroupe, nom) VALUES (1, 'Groupe un')"));
    // The parameter names match the :i, :s and :g placeholders, and the casts give PostgreSQL a
    // type even when the bound value is null.
    writeFile(library(QStringLiteral("p.sql")),
              "<root><param name=\"i\" type=\"int\"/><param name=\"s\" type=\"str\"/>"
              "<param name=\"g\" type=\"lu_idgroupe\"/>"
              "<query name=\"P\">SELECT :i::int AS i, :s::text AS s, :g::int AS g</query></root>");
    open();
    tool->LoadQueryFile(QStringLiteral("p.sql"));
    // Counts the dialogs and steers the hook: the first one fills in values, the second and third
    // only check what they start with.
    int dialogs = 0;
    // Stands in for showing the dialog; true means accepted. The editors are built for each run,
    // so they are reached through SQLparams inside the hook and not kept.
    tool->RunParamsDialog = [&](QDialog &) {
        ++dialogs;
        // The casts are unchecked and rely on the order and types in p.sql: int gives a spin box,
        // str a line edit, a "lu_" type a lookup box. Changing the file means changing these
        // lines.
        auto *spin = static_cast<QSpinBox *>(tool->SQLparams[0].editor);
        auto *text = static_cast<QLineEdit *>(tool->SQLparams[1].editor);
        auto *group = static_cast<kest::ui::LookupComboBox *>(tool->SQLparams[2].editor);
        if (dialogs == 1) {
            spin->setValue(42);
            text->setText(QStringLiteral("abc"));
        } else {
            // The integer answered in the first run is offered again, while the text "abc" is not.
            // The group was never chosen and stays null.
            EXPECT_EQ(spin->value(), 42);
            EXPECT_TRUE(text->text().isEmpty());
            EXPECT_TRUE(group->value().isNull());
            EXPECT_EQ(group->lookup().displayText(1), QStringLiteral("Groupe un"));
        }
        // Accepts runs one and two and cancels the third.
        return dialogs < 3;
    };
    tool->BExecuterClick();
    // Panel 0 holds the row count or the error mark, panel 1 the duration, panel 2 the error text.
    EXPECT_EQ(tool->panelText(0), QStringLiteral("1 ligne(s)"));
    EXPECT_TRUE(tool->panelText(1).endsWith(QStringLiteral(" s")));
    EXPECT_EQ(tool->q1->field(QStringLiteral("i")).asInteger(), 42);
    // A lookup left without a choice is bound as NULL, not as 0.
    EXPECT_TRUE(tool->q1->field(QStringLiteral("g")).isNull());
    tool->BExecuterClick();
    EXPECT_EQ(tool->SQLparams[1].defaultValue.toString(), QStringLiteral(""));
    // A cancelled dialog changes nothing.
    tool->BExecuterClick();
    EXPECT_EQ(tool->panelText(0), QStringLiteral("1 ligne(s)"));
    EXPECT_EQ(dialogs, 3);

    // A parameter the SQL does not hold; "lu_tor_roy" lists its type names.
    tool->msql->setText(QStringLiteral("SELECT 1"));
    tool->RunParamsDialog = [](QDialog &) { return true; };
    tool->BExecuterClick();
    // Only the SQL text was replaced, so the three descriptions of p.sql still apply and find no
    // placeholder. The failure lands in the status bar instead of leaving the click as an
    // exception.
    EXPECT_EQ(tool->panelText(0), QStringLiteral("*erreur*"));
    EXPECT_FALSE(tool->panelText(2).isEmpty());
    writeFile(library(QStringLiteral("tor.sql")),
              "<root><param name=\"t\" type=\"lu_tor_roy\"/><query name=\"T\">SELECT :t::int AS t</query></root>");
    tool->LoadQueryFile(QStringLiteral("tor.sql"));
    // Filled in the hook and checked after the run, so the test also fails when no dialog was
    // asked for: the text would still be empty.
    QString shown;
    tool->RunParamsDialog = [&](QDialog &) {
        auto *combo = static_cast<kest::ui::LookupComboBox *>(tool->SQLparams[0].editor);
        // The id is taken from the database rather than written here, so the test does not depend
        // on which types of rights it holds.
        const QString first = db->scalar("SELECT min(idtypeofright) FROM typesofrights");
        shown = combo->lookup().displayText(first.toInt());
        return true;
    };
    tool->BExecuterClick();
    EXPECT_FALSE(shown.isEmpty());

    // No dialog without descriptions; 999 rows fitted, 1000 not; a bigint offers no series.
    tool->RunParamsDialog = [](QDialog &) -> bool { ADD_FAILURE() << "a dialog"; return false; };
    // count(*) OVER () is a bigint and "wide" a text, so no column can be charted, yet both can
    // serve as categories. With 1000 rows the 120-character column keeps its unfitted width.
    run(QStringLiteral("SELECT repeat('x', 120) AS wide, count(*) OVER () AS n FROM generate_series(1, 1000)"));
    EXPECT_EQ(tool->panelText(0), QStringLiteral("1000 ligne(s)"));
    // Kept before the next run replaces the columns, to compare the fitted width with it.
    const int unfitted = tool->VSql->columnWidth(QStringLiteral("wide"));
    EXPECT_EQ(tool->CBSerie1->count(), 0);
    EXPECT_EQ(tool->cbCategories->count(), 2);
    // One row fewer brings the fitting back. Here g is an int and f a float8, so both are offered
    // as series, and "wide" still is not.
    run(QStringLiteral("SELECT repeat('x', 120) AS wide, g AS n, g * 1.5::float8 AS f FROM generate_series(1, 999) g"));
    EXPECT_GT(tool->VSql->columnWidth(QStringLiteral("wide")), unfitted);
    EXPECT_EQ(tool->CBSerie1->count(), 2);
}

TEST_F(SqlToolTest, ScriptsStopAtTheirFirstErrorAndTablesAreListedQuoted)
{
    // The second table is really called Qs "T: a capital, a space and a quote, which break a
    // listing that does not quote its names.
    db->exec(QStringLiteral("CREATE TABLE qs_log (n int); CREATE TABLE \"Qs \"\"T\" (code varchar(12), n bigint);"
                            "INSERT INTO \"Qs \"\"T\" VALUES ('a', 1), ('b', 2)"));
    open();
    tool->msql->setText(QStringLiteral("INSERT INTO qs_log VALUES (1);\nINSERT INTO qs_missing VALUES (2);\n"
                                       "INSERT INTO qs_log VALUES (3);"));
    tool->BExecuteScript->trigger();
    // Just "1" proves two things: the first insert was not rolled back by the error, and the third
    // statement was not run.
    EXPECT_EQ(db->scalar("SELECT string_agg(n::text, ',') FROM qs_log"), "1");
    ASSERT_EQ(Dialogs::shown().size(), 1);
    EXPECT_TRUE(Dialogs::shownTexts()[0].contains(QStringLiteral("qs_missing"))) << Dialogs::shownTexts()[0].toStdString();

    // The handler is called directly, and setChecked emits no clicked signal, so the button is
    // brought to its state by hand first.
    tool->BViewTables->setChecked(true);
    tool->BViewTablesClick();
    ASSERT_FALSE(tool->PTables->isHidden());
    // Categories are keyed by "table:" and the plain name, without SQL quoting; a column's key
    // adds a dot and its name.
    const QString category = QStringLiteral("table:Qs \"T");
    QStringList captions;
    const QAbstractItemModel *m = tool->GTables->model();
    for (int r = 0; r < m->rowCount(); ++r)
        captions << m->index(r, 0).data().toString();
    // The caption carries the row count, here the two rows inserted above.
    EXPECT_TRUE(captions.contains(QStringLiteral("Qs \"T (2)"))) << captions.join(u'|').toStdString();
    // Types are shown by field type name, with the length for texts: varchar(12) is String(12),
    // bigint is LargeInt.
    EXPECT_EQ(tool->GTables->displayText(category + QStringLiteral(".code")), QStringLiteral("String(12)"));
    EXPECT_EQ(tool->GTables->displayText(category + QStringLiteral(".n")), QStringLiteral("LargeInt"));
    // The result held is the last table's count.
    EXPECT_EQ(tool->q1->fields().front().name, QStringLiteral("cnt"));
    // A click opens the category it falls on and leaves the others closed.
    tool->GTablesClick(category);
    EXPECT_TRUE(tool->GTables->isCategoryExpanded(category));
    EXPECT_FALSE(tool->GTables->isCategoryExpanded(QStringLiteral("table:qs_log")));
}

TEST_F(SqlToolTest, ThePivotTheExportsAndTheDoubleClick)
{
    QStringList opened;
    // The factories only note the id they get and return null, so no form is made.
    kest::core::RegisterRecordForm(QStringLiteral("idoeu"), [&](int id) {
        opened << QStringLiteral("oeu %1").arg(id);
        return nullptr;
    });
    kest::core::RegisterRecordForm(QStringLiteral("idad"), [&](int id) {
        opened << QStringLiteral("ad %1").arg(id);
        return nullptr;
    });
    open();
    run(QStringLiteral("SELECT * FROM (VALUES (7, 9, 'Nord', 2.5), (8, 9, 'Sud', 1)) v(idoeu, idad, region, amount)"));
    // The double click takes its ids from the focused row: row 0 holds idoeu 7 and idad 9. Both
    // columns have a registered form, and both are opened, in column order.
    tool->VSql->setFocusedSourceRow(0);
    tool->VSqlDblClick();
    EXPECT_EQ(opened, (QStringList{QStringLiteral("oeu 7"), QStringLiteral("ad 9")}));
    // The registry outlives the test, and the factories hold a reference to the local list, so
    // they must be removed before it goes away.
    kest::core::UnregisterRecordForm(QStringLiteral("idoeu"));
    kest::core::UnregisterRecordForm(QStringLiteral("idad"));

    tool->BTogglePivotClick();
    ASSERT_TRUE(tool->pivotShown());
    kest::ui::PivotGrid *pivot = tool->GPivot;
    // One pivot field for each of the four result columns.
    EXPECT_EQ(pivot->fieldCount(), 4);
    // The two id fields are given no area, so the exports below hold only the regions and the
    // amounts.
    pivot->setFieldArea(pivot->fieldIndex(QStringLiteral("region")), kest::ui::PivotArea::Row);
    pivot->setFieldArea(pivot->fieldIndex(QStringLiteral("amount")), kest::ui::PivotArea::Data);
    QTemporaryDir out;
    // The next file dialog takes this answer, so one is queued before each export.
    Dialogs::queueAnswer(out.filePath(QStringLiteral("p.xlsx")));
    const QString xls = tool->BExportExcelClick();
    // The pivot is written as .xls even when .xlsx was asked for; the returned path is the one to
    // open.
    EXPECT_EQ(xls, out.filePath(QStringLiteral("p.xls")));
    // The corner cell is empty, and the last line sums the column: 2.5 + 1 = 3.5.
    EXPECT_EQ(convertedLines(xls, out.path()), (QStringList{QStringLiteral(",amount"), QStringLiteral("Nord,2.5"),
                                                           QStringLiteral("Sud,1"), QStringLiteral("Total général,3.5")}));
    Dialogs::queueAnswer(out.filePath(QStringLiteral("p")));
    const QString text = tool->BExportCSVMemoClick();
    QFile f(text);
    // Opened without the Text flag, so the \r\n line ends arrive as they were written.
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), QStringLiteral("\tamount\r\nNord\t2.5\r\nSud\t1\r\nTotal général\t3.5\r\n"));
    // With the pivot hidden again, the same two buttons export the grid.
    tool->BTogglePivotClick();
    EXPECT_FALSE(tool->pivotShown());
    Dialogs::queueAnswer(out.filePath(QStringLiteral("g.csv")));
    EXPECT_EQ(tool->BExportCSVMemoClick(), out.filePath(QStringLiteral("g.csv")));
    Dialogs::queueAnswer(out.filePath(QStringLiteral("g.xlsx")));
    const QString grid = tool->BExportExcelClick();
    const QStringList lines = convertedLines(grid, out.path());
    // The header and two rows. The ASSERT keeps the indexing below within the list.
    ASSERT_EQ(lines.size(), 3) << lines.join(u'\n').toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("idoeu,idad,region,amount"));
    EXPECT_EQ(lines[1], QStringLiteral("7,9,Nord,2.5"));
}

TEST_F(SqlToolTest, AChartOfTwoSeriesAndThePrintedGrid)
{
    open();
    // The types matter: the int and the float8 are offered as series, the text serves as the
    // category.
    run(QStringLiteral("SELECT * FROM (VALUES ('Nord', 10, 2.5::float8), ('Sud', 4, 1::float8)) v(region, n, f)"));
    ASSERT_EQ(tool->CBSerie1->count(), 2);
    tool->cbCategories->setCurrentIndex(tool->cbCategories->findText(QStringLiteral("region")));
    // The indexes count the numeric columns alone, so 0 is n and 1 is f.
    tool->CBSerie1->setCurrentIndex(0);
    tool->CBSerie2->setCurrentIndex(1);
    tool->BViewGraphClick();
    EXPECT_EQ(tool->GSql->currentWidget(), tool->chartLevel);
    EXPECT_FALSE(tool->GSql->tabBar()->isHidden());
    auto *bars = qobject_cast<QBarSeries *>(tool->chartview->chart()->series().value(0));
    ASSERT_NE(bars, nullptr);
    ASSERT_EQ(bars->count(), 2);
    // Sets follow the series and positions follow the rows: n of Nord is 10, f of Sud is 1.
    EXPECT_EQ(bars->barSets()[0]->at(0), 10);
    EXPECT_EQ(bars->barSets()[1]->at(1), 1);
    // Kind 1 is a pie of the first series. The chart's series is fetched anew, as the bar series
    // no longer stands for what is shown.
    tool->ShowDiagram(1);
    auto *pie = qobject_cast<QPieSeries *>(tool->chartview->chart()->series().value(0));
    ASSERT_NE(pie, nullptr);
    ASSERT_EQ(pie->count(), 2);
    const QString label = pie->slices()[0]->label();
    // 10 of 10 + 4 is 71.43 %. The character between 71 and 43 is left out of the check, so either
    // decimal sign passes.
    EXPECT_TRUE(label.startsWith(QStringLiteral("Nord : 10 : (71")) && label.endsWith(QStringLiteral("43%)")))
        << label.toStdString();

    // The printed grid holds its rows.
    QTemporaryDir out;
    const QString pdf = out.filePath(QStringLiteral("grid.pdf"));
    std::unique_ptr<kest::report::Report> rep = tool->BuildGridReport();
    ASSERT_EQ(rep->pages.size(), 1u);
    EXPECT_TRUE(rep->pages[0].fitToWidth);
    EXPECT_DOUBLE_EQ(rep->pages[0].margins.left(), 12.7);
    // Goes through layout and PDF, so that the text is checked as it would be printed and not as
    // the report object holds it.
    kest::report::savePdf(kest::report::layoutReport(*rep), pdf);
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    // Also false when pdftotext cannot be started, which ends the test here rather than at the
    // missing words.
    ASSERT_TRUE(text.waitForFinished(60000));
    const QString printed = QString::fromUtf8(text.readAllStandardOutput());
    // The amount may be printed with a point or a comma; the other words must match exactly.
    for (const char *word : {"region", "Nord", "Sud", "2.5"})
        EXPECT_TRUE(printed.contains(QLatin1String(word)) || (QLatin1String(word) == QLatin1String("2.5") && printed.contains(u"2,5")))
            << word << printed.toStdString();
}

} // namespace kest::test
