// The royalty statement import wizard driven offscreen on PostgreSQL, through
// whole imports of small statement files made by the tests, with rights
// filters listed from a program folder of the test's own.

#include "../core/CoreFixture.h"

#include "core/DataModule.h"
#include "core/Utils.h"
#include "core/Utils_Registry.h"
#include "importengine/zelImporterScriptFunctions.h"
#include "importing/ImportDroits.h"
#include "platform/db/MemTable.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/sheet/WorkbookWriter.h"
#include "platform/ui/BandedGrid.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LookupComboBox.h"

#include "TestDatabase.h"

#include <QApplication>
#include <QDateEdit>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace kest::importing;
using kest::test::ConnectedModule;
using kest::test::TestDatabase;
using kest::ui::Dialogs;
using W = TFImportDroits;

namespace {

// Delimited statements: title;amount.
const char *CsvFilter = R"(<?xml version="1.0" encoding="UTF-8"?>
<lekestfilter>
  <filter name="Relevé texte" type="csv" delim=";" engine="fileread"/>
  <zones>
    <zone name="Z" level="droits" col="1" ghregex="^Titre$">
      <field name="title" col="1"/>
      <field name="amountpaid" col="2"/>
      <newrec><condition type="always"/></newrec>
    </zone>
  </zones>
</lekestfilter>
)";

// Workbooks: title in A, amount in B, on every sheet.
const char *BookFilter = R"(<?xml version="1.0" encoding="UTF-8"?>
<lekestfilter>
  <filter name="Relevé classeur" type="xls"/>
  <zones>
    <zone name="Z" level="droits" col="A" ghregex="^Titre$">
      <field name="title" col="A"/>
      <field name="amountpaid" col="B"/>
      <newrec><condition type="always"/></newrec>
    </zone>
  </zones>
</lekestfilter>
)";

// A delimited filter with a header "Titre": its display name, the fields
// and the scripts of its one zone beside title and amount, and what comes
// before the zones (options).
QByteArray delimitedFilter(const char *name, const QByteArray &fields, const QByteArray &scripts = {},
                           const QByteArray &head = {})
{
    // The parts go into the XML as they stand, so the fields, scripts and head must be well formed
    // and the name must hold no quote or ampersand. The zone starts at a cell "Titre" in column 1,
    // so a statement needs that header line. The fields join the zone's own two before newrec, the
    // scripts follow it, and the head sits between the filter element and the zones, where option
    // elements go.
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<lekestfilter>
  <filter name=")" + QByteArray(name) + R"(" type="csv" delim=";" engine="fileread"/>
)" + head + R"(
  <zones>
    <zone name="Z" level="droits" col="1" ghregex="^Titre$">
      <field name="title" col="1"/>
      <field name="amountpaid" col="2"/>
)" + fields + R"(
      <newrec><condition type="always"/></newrec>
)" + scripts + R"(
    </zone>
  </zones>
</lekestfilter>
)";
}

// Each test gets a database, a data module, a program folder and a statement folder of its own, so
// stored rows and listed filters never carry over. What does carry over are the globals of the
// process and the user configuration, which SetUp and TearDown put back.
class RightsImportWizardTest : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite rather than for each one. It has to come before
    // any run, since one of the filters below carries an onpost script that calls GetFloat.
    static void SetUpTestSuite() { kest::importengine::InstallPascalScripts(); }

    // The order counts: the module connects to the database, the globals point at the module and
    // the folder, and both filters and the supplier exist before the queries open, so a window
    // opened by a test finds them without a refresh.
    void SetUp() override
    {
        // An ASSERT that fails in SetUp keeps the test body from running, so no test works on a
        // folder that could not be created.
        ASSERT_TRUE(programDir.isValid() && files.isValid());
        db = std::make_unique<TestDatabase>();
        module = std::make_unique<ConnectedModule>(*db);
        // The global borrows the module's pointer without owning it, so TearDown must clear it
        // before the module is destroyed.
        kest::core::DM = module->dm.get();
        // QTemporaryDir gives its path without a final slash, and the slash is added here so that
        // the folder can be put straight before a file name.
        kest::core::ProgramFolder = programDir.path() + u'/';
        ASSERT_TRUE(QDir(programDir.path()).mkpath(QStringLiteral("Filters")));
        write(programDir.filePath(QStringLiteral("Filters/texte.lekestrightsfilter")), CsvFilter);
        write(programDir.filePath(QStringLiteral("Filters/classeur.lekestrightsfilter")), BookFilter);
        // The last filter used is remembered from one window to the next outside the test's
        // database. Without this reset, the filter focused by an earlier test could be the one a
        // new window starts on.
        kest::core::WriteUserConfigString(QStringLiteral("ImportsDroits_Last_Filter"), QString());
        // The reference supplier: half of each amount is kept, and the delimited filter is its
        // usual one. The inner quotes belong to the value, because addSupplier puts it into the
        // SQL as it stands.
        supplier = addSupplier("Éditions Payeur", "50", "'texte.lekestrightsfilter'");
        for (kest::db::PgQuery *q : {module->dm->fCfg, module->dm->qThirdParty, module->dm->qDynConditionsRights,
                                     module->dm->qRightsTags})
            q->open();
        // The queued answers and the texts shown are static state shared by the tests, so
        // leftovers would falsify the next check on the dialogs.
        Dialogs::resetScript();
    }

    // Teardown goes from user to used: the window first, since it works on the module, then the
    // global pointer, the module, and last the database it is connected to. Deleting the wizard is
    // harmless when it has already deleted itself, as the QPointer is then null.
    void TearDown() override
    {
        delete wizard.data();
        kest::core::DM = nullptr;
        module.reset();
        db.reset();
    }

    // The share and the filter are SQL fragments, either NULL or a literal with its own quotes,
    // while the name is quoted here and so must hold no apostrophe. The row is not seen by
    // qThirdParty until that query is opened or refreshed.
    int addSupplier(const char *name, const char *share, const char *variante)
    {
        return db->scalar(QStringLiteral("INSERT INTO thirdparty (nom, pcttokeep, variante) VALUES ('%1', %2, %3) "
                                         "RETURNING idthirdparty")
                              .arg(QString::fromUtf8(name), QLatin1String(share), QString::fromUtf8(variante)))
            .toInt();
    }

    /// A filter of the program folder, listed by the next window opened.
    void addFilter(const char *fileName, const QByteArray &text)
    {
        write(programDir.filePath(QStringLiteral("Filters/") + QLatin1String(fileName)), text);
    }

    /// A supplier with a share of 50 and no usual filter: choosing it keeps the focused filter.
    int supplierWithoutFilter()
    {
        const int id = addSupplier("Sans filtre", "50", "NULL");
        // The query was opened in SetUp, before this row existed. Without the refresh, a window
        // would not find the new supplier in it.
        module->dm->qThirdParty->refresh();
        return id;
    }

    /// A statement file of the given bytes as they stand.
    QString rawFile(const QString &name, const QByteArray &bytes)
    {
        // No header is added here, unlike in statement(): the bytes must bring their own "Titre"
        // line when the filter waits for one. This serves for files with a third column, a fixed
        // layout or bytes that are not valid text.
        const QString path = files.filePath(name);
        write(path, bytes);
        return path;
    }

    /// From the report page through the commit to the last page.
    void commit()
    {
        // The dialog texts are added to the failure message, since a step that is refused usually
        // says why in a dialog. A failed ASSERT leaves only this helper, and the calling test goes
        // on with its next line.
        ASSERT_EQ(wizard->currentPage(), W::pgCompteRendu) << Dialogs::shownTexts().join(u'|').toStdString();
        wizard->BNext->click();
        ASSERT_EQ(wizard->currentPage(), W::pgFinished) << Dialogs::shownTexts().join(u'|').toStdString();
    }

    /// The import's totals beside the sums of its stored lines: they must agree.
    void expectTotalsOfStoredLines()
    {
        // Counts the imports whose two totals stray from their lines, with 1e-9 allowed for
        // floating point sums. With a share of 50 and stored lines of 150 and 15 in currency,
        // montantdevise must be 165 and montant 82.5. An import without any line has a NULL sum
        // and is not counted, so callers check the lines themselves too.
        EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM imports i WHERE abs(i.montant - (SELECT sum(amountpaid) "
                                        "FROM rights r WHERE r.idimport=i.idimport)) > 1e-9 OR abs(i.montantdevise - "
                                        "(SELECT sum(amountpaidincurrency) FROM rights r WHERE r.idimport=i.idimport)) > 1e-9")),
                  "0");
    }

    // An existing file is overwritten. The file is flushed and closed when f goes out of scope, so
    // the import can read it as soon as this returns.
    static void write(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    QString statement(const QString &name, const QByteArray &lines)
    {
        const QString path = files.filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        write(path, "Titre;Montant\n" + lines);
        return path;
    }

    /// A workbook of two sheets whose names hold "-" and "%".
    QString workbook()
    {
        kest::sheet::WorkbookWriter book;
        auto sheet = [&](const QString &title, const QList<std::pair<QString, double>> &lines) {
            const int s = book.addSheet(title);
            book.writeText(s, 0, 0, QStringLiteral("Titre"));
            book.writeText(s, 0, 1, QStringLiteral("Montant"));
            int row = 1;
            for (const auto &[t, amount] : lines) {
                book.writeText(s, row, 0, t);
                // The row moves on only here, after the title has been written, so the title and
                // its amount share one row.
                book.writeNumber(s, row++, 1, amount);
            }
        };
        sheet(QStringLiteral("Janvier-1"), {{"J1", 10}, {"J2", 20}});
        sheet(QStringLiteral("Fév%_2"), {{"F1", 40}});
        const QString path = files.filePath(QStringLiteral("relevé.xlsx"));
        // An EXPECT, because an ASSERT returns without a value and cannot be used in a function
        // that returns a path.
        EXPECT_TRUE(book.save(path));
        return path;
    }

    // The window has no parent and belongs to the fixture until it closes. A test that opens
    // several must close or delete the one before, since the QPointer follows only the last.
    W *open()
    {
        wizard = new W;
        wizard->show();
        return wizard;
    }

    // To be called once a window is open, because opening it is what lists the filters of the
    // program folder. The canonical name is the file name, and the row is that of the source
    // table, not a position on screen.
    void chooseFilter(const char *canonicalName)
    {
        const int row = module->dm->vtFiltres->locate(QStringLiteral("canonicalname"), QLatin1String(canonicalName));
        ASSERT_GE(row, 0);
        wizard->vFiltres->setFocusedSourceRow(row);
    }

    /// The supplier as the user picks it in the box.
    void chooseSupplier(int id)
    {
        kest::ui::LookupComboBox *box = wizard->ETiers;
        box->setValue(id);
        // The signal is sent by hand as a pick by the user would send it, so that the wizard
        // reacts by focusing the supplier's usual filter and setting its share.
        Q_EMIT box->valueChanged(id);
    }

    // Qt offers a drop only after an accepted enter event, so both are sent in that order. The
    // list gets folders as well as files, and the wizard is left to walk through them.
    void drop(const QStringList &paths)
    {
        auto *mime = new QMimeData;
        QList<QUrl> urls;
        for (const QString &p : paths)
            urls << QUrl::fromLocalFile(p);
        mime->setUrls(urls);
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(wizard, &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent dropped(QPointF(5, 5), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(wizard, &dropped);
        // The events only hold a pointer to the mime data and do not own it, so it must outlive
        // both of them and be freed here.
        delete mime;
    }

    // Gives the rows in the order of the list and relative to the statement folder, so tests can
    // compare them with plain names whatever the temporary folder is called.
    QStringList listedFiles() const
    {
        QStringList out;
        const kest::db::MemTable &t = wizard->Import->vtFiles();
        for (int r = 0; r < t.recordCount(); ++r)
            out << QDir(files.path()).relativeFilePath(t.value(r, QStringLiteral("Filename")).toString());
        return out;
    }

    /// From the welcome page to the report: filter, files, supplier, options.
    void runTo(const char *filter, const QStringList &paths, int who)
    {
        // The filter is chosen before the supplier: a supplier with a usual filter then moves the
        // focus to its own, while one without keeps the filter named here.
        chooseFilter(filter);
        drop(paths);
        chooseSupplier(who);
        wizard->BNext->click();
        ASSERT_EQ(wizard->currentPage(), W::pgOptions) << Dialogs::shownTexts().join(u'|').toStdString();
        // This click performs the whole run and returns when it has ended. The page is left to the
        // caller to check, because a finished run ends on the report and an interrupted one stays
        // on the progress page.
        wizard->BNext->click();
    }

    QString scalar(const QString &sql) const { return db->scalar(sql); }

    QTemporaryDir programDir;
    QTemporaryDir files;
    // Declared before the module, so that even without the explicit resets the module would be
    // destroyed first, while its database still exists.
    std::unique_ptr<TestDatabase> db;
    std::unique_ptr<ConnectedModule> module;
    // The window deletes itself after closing, and a plain pointer would then dangle. The QPointer
    // turns null, which is also how tests check that the window is gone.
    QPointer<W> wizard;
    int supplier = 0;
};

} // namespace

// The three amounts add up to 180 in the statement's currency, and the supplier's share of 50 %
// brings them to 90. The test follows these figures from the options through the report to the
// stored lines.
TEST_F(RightsImportWizardTest, ADelimitedImportRunsUpToTheCommittedLines)
{
    const QString a = statement(QStringLiteral("a.csv"), "A1;100\nA2;50\n");
    const QString b = statement(QStringLiteral("b.csv"), "B1;30\n");
    open();
    EXPECT_EQ(wizard->currentPage(), W::pgWelcome);
    EXPECT_FALSE(wizard->BPrevious->isEnabled());
    EXPECT_FALSE(wizard->BFinish->isEnabled());
    EXPECT_FALSE(wizard->BLogs->isVisible());
    // The supplier's usual filter is focused and its share set.
    chooseSupplier(supplier);
    EXPECT_EQ(wizard->focusedFilterFile(), programDir.filePath(QStringLiteral("Filters/texte.lekestrightsfilter")));
    // Files by the dialog of the grid's insert button.
    Dialogs::queueAnswer(a + u'|' + b);
    // The answer has to be queued before the click, as the file dialog opens and takes it during
    // the click. The paths of several files are separated by "|" in one answer.
    wizard->vFiles->navigator()->click(kest::ui::GridNavigator::Insert);
    EXPECT_EQ(listedFiles(), QStringList({"a.csv", "b.csv"}));
    wizard->BNext->click();
    ASSERT_EQ(wizard->currentPage(), W::pgOptions);
    EXPECT_EQ(wizard->EPartAGarder->text(), "50.00 %");
    EXPECT_EQ(wizard->ENbLignesMax->text(), "0");
    // The currency typed here must come out on each stored line, which the final query checks by
    // its last column.
    wizard->EDevise->setText(QStringLiteral("USD"));

    wizard->BNext->click();
    ASSERT_EQ(wizard->currentPage(), W::pgCompteRendu) << Dialogs::shownTexts().join(u'|').toStdString();
    EXPECT_TRUE(wizard->BNext->isEnabled());
    EXPECT_TRUE(wizard->BLogs->isVisible());
    EXPECT_EQ(wizard->LEtat->text(), "Import terminé");
    EXPECT_EQ(wizard->vCompteRendu->footerValue(QStringLiteral("Montant")).toDouble(), 90);
    // The statement's own amounts, before the share is applied: 100 + 50 + 30 = 180, twice the 90
    // of the column before.
    EXPECT_EQ(wizard->vCompteRendu->footerValue(QStringLiteral("montantendevise")).toDouble(), 180);
    // "Logs" shows the run's log and leads back to the report.
    wizard->BLogs->click();
    // Looking at the log must not lose the finished run: the way back leads to the report again,
    // and the commit still follows from there.
    EXPECT_EQ(wizard->currentPage(), W::pgProgress);
    EXPECT_FALSE(wizard->Memo->toPlainText().isEmpty());
    wizard->BPrevious->click();
    ASSERT_EQ(wizard->currentPage(), W::pgCompteRendu);

    wizard->BNext->click();
    ASSERT_EQ(wizard->currentPage(), W::pgFinished);
    EXPECT_EQ(wizard->LFinished->text(), "Import terminé\nLes droits ont été ajoutées");
    EXPECT_TRUE(wizard->BFinish->isEnabled());
    EXPECT_FALSE(wizard->BPrevious->isEnabled());
    EXPECT_FALSE(wizard->BCancel->isVisible());
    // concat_ws writes a boolean as "t", so the second part says that the import belongs to the
    // chosen supplier. The amounts are half of 100, 50 and 30.
    EXPECT_EQ(scalar(QStringLiteral("SELECT string_agg(concat_ws('|', i.nomfic, i.idthirdparty = %1, r.title, "
                                    "r.amountpaid, r.currency), ',' ORDER BY r.title) FROM rights r JOIN imports i USING (idimport)")
                         .arg(supplier)),
              "a.csv|t|A1|50|USD,a.csv|t|A2|25|USD,b.csv|t|B1|15|USD");
    wizard->BFinish->click();
    // Closing only posts the deletion, and no event loop runs here to carry it out. Sending the
    // deferred deletes by hand makes the pointer null at once.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(wizard.isNull());
}

TEST_F(RightsImportWizardTest, AWorkbookReportsItsSheetsAndPreviewsOneOfThem)
{
    // The two files have the same sheets and lines, so a preview that picked its lines by sheet
    // name alone would show those of both files.
    const QString book = workbook();
    const QString copy = files.filePath(QStringLiteral("copie.xlsx"));
    ASSERT_TRUE(QFile::copy(book, copy));
    // A NULL share stands for no deduction, so the amounts of the workbook must be stored whole.
    const int whole = addSupplier("Sans part", "NULL", "NULL");
    module->dm->qThirdParty->refresh();
    open();
    runTo("classeur.lekestrightsfilter", {book, copy}, whole);
    ASSERT_EQ(wizard->currentPage(), W::pgCompteRendu) << Dialogs::shownTexts().join(u'|').toStdString();
    // Two files of two sheets each. The table holds the sheets of all the files, and the grid
    // narrows them to those of the focused one.
    ASSERT_EQ(wizard->Import->vtTabs().recordCount(), 4);
    // The sheet grid shows the sheets of the focused file.
    wizard->vCompteRendu->setFocusedSourceRow(1);
    ASSERT_EQ(wizard->vTabs->filteredRecordCount(), 2);
    int sheet = -1;
    for (int r : wizard->vTabs->filteredSourceRows()) {
        // The files are numbered from 1, so source row 1 is file 2. The loop also picks the source
        // row of the wanted sheet, as the signal below takes a source row.
        EXPECT_EQ(wizard->Import->vtTabs().value(r, QStringLiteral("idFile")).toInt(), 2);
        if (wizard->Import->vtTabs().value(r, QStringLiteral("name")).toString() == u"Fév%_2")
            sheet = r;
    }
    ASSERT_GE(sheet, 0);

    // The sheet "Fév%_2" of the second file alone, whatever its name holds.
    Q_EMIT wizard->vTabs->cellDoubleClicked(sheet, QStringLiteral("name"));
    ASSERT_EQ(wizard->currentPage(), W::pgPreview);
    EXPECT_TRUE(wizard->isPreviewVisible());
    EXPECT_FALSE(wizard->BNext->isEnabled());
    // One line and not two, although "Fév%_2" is in both files. The "%" and "_" in the name are
    // wildcards in an SQL LIKE, and must be matched here as plain characters.
    EXPECT_EQ(wizard->vPreview->rowCount(), 1);
    EXPECT_EQ(wizard->vPreview->value(0, QStringLiteral("title")).toString(), "F1");
    // Ties the line to the second file by its number, since its title and amount are the same in
    // the first.
    EXPECT_EQ(wizard->vPreview->value(0, QStringLiteral("tmpfilenumber")).toInt(),
              wizard->Import->vtFiles().value(1, QStringLiteral("filenumber")).toInt());
    EXPECT_EQ(wizard->vPreview->footerValue(QStringLiteral("amountpaid")).toDouble(), 40);
    wizard->BPrevious->click();
    ASSERT_EQ(wizard->currentPage(), W::pgCompteRendu);
    EXPECT_FALSE(wizard->isPreviewVisible());
    EXPECT_TRUE(wizard->BNext->isEnabled());
    // The whole first file, in line order (the second line of each sheet, then the third).
    Q_EMIT wizard->vCompteRendu->cellDoubleClicked(0, QStringLiteral("Filename"));
    ASSERT_EQ(wizard->vPreview->rowCount(), 3);
    // The footer of the key column counts the lines instead of adding up the keys.
    EXPECT_EQ(wizard->vPreview->footerValue(QStringLiteral("idright")).toInt(), 3);
    EXPECT_EQ(wizard->vPreview->value(2, QStringLiteral("title")).toString(), "J2");
    wizard->BPrevious->click();

    wizard->BNext->click();
    ASSERT_EQ(wizard->currentPage(), W::pgFinished) << Dialogs::shownTexts().join(u'|').toStdString();
    // A supplier without a share keeps the whole amount.
    EXPECT_EQ(scalar(QStringLiteral("SELECT string_agg(i.nomfic || ':' || r.tabname || '=' || r.amountpaid, ',' "
                                    "ORDER BY i.nomfic, r.title) FROM rights r JOIN imports i USING (idimport)")),
              "copie.xlsx:Fév%_2=40,copie.xlsx:Janvier-1=10,copie.xlsx:Janvier-1=20,"
              "relevé.xlsx:Fév%_2=40,relevé.xlsx:Janvier-1=10,relevé.xlsx:Janvier-1=20");
}

// Archives and PDF files are left out whatever the case of their extension, while "g.zipped" stays
// in, as the whole extension is compared and not its beginning.
TEST_F(RightsImportWizardTest, FilesComeFromFoldersAtAnyDepthOnceEach)
{
    const QString a = statement(QStringLiteral("in/a.csv"), "A;1\n");
    statement(QStringLiteral("in/sub/deep/b.txt"), "B;1\n");
    for (const char *skipped : {"in/c.zip", "in/sub/d.PDF", "in/sub/e.Zip", "in/f.pdf"})
        statement(QLatin1String(skipped), "");
    statement(QStringLiteral("in/sub/g.zipped"), "G;1\n");
    // A path longer than any short buffer stays whole.
    const QString longName = QStringLiteral("in/sub/") + QString(120, u'x') + u'/' + QString(100, u'y') + QStringLiteral(".csv");
    // The relative path alone has 232 characters, yet each folder and file name stays below the
    // 255 that common file systems allow.
    statement(longName, "L;1\n");
    open();
    drop({files.filePath(QStringLiteral("in"))});
    EXPECT_EQ(listedFiles(), QStringList({"in/a.csv", "in/sub/deep/b.txt", "in/sub/g.zipped", longName}));
    // Takes the long path off again, leaving three rows. Its number, 4, has been given and must
    // not come back.
    wizard->Import->vtFiles().removeRecord(3);
    // The same file again, by a drop and by the dialog: the list keeps one row
    // and the focus stays on the row it was on.
    wizard->vFiles->setFocusedSourceRow(1);
    drop({a});
    Dialogs::queueAnswer(a);
    wizard->vFiles->navigator()->click(kest::ui::GridNavigator::Insert);
    EXPECT_EQ(listedFiles().size(), 3);
    // Row 1 is "in/sub/deep/b.txt". Neither way of adding "in/a.csv" again may move the focus to
    // the row of that file.
    EXPECT_EQ(wizard->vFiles->focusedSourceRow(), 1);
    // Deleting the focused row; numbers are never given twice.
    wizard->vFiles->navigator()->click(kest::ui::GridNavigator::Delete);
    EXPECT_EQ(listedFiles(), QStringList({"in/a.csv", "in/sub/g.zipped"}));
    drop({files.filePath(QStringLiteral("in/sub/deep/b.txt"))});
    // The first four files took the numbers 1 to 4, and the two refused duplicates took none. The
    // file comes back under 5 and not under its old number 2, so lines tied to a number can never
    // point to another file.
    EXPECT_EQ(wizard->Import->vtFiles().value(2, QStringLiteral("idfile")).toInt(), 5);
}

TEST_F(RightsImportWizardTest, ChoosingASupplierFocusesItsFilterAndSetsItsShare)
{
    const int unknown = addSupplier("Filtre inconnu", "75", "'absent.lekestrightsfilter'");
    const int noShare = addSupplier("Sans part", "NULL", "'classeur.lekestrightsfilter'");
    module->dm->qThirdParty->refresh();
    open();
    struct Case {
        int supplier;
        const char *focused;
        const char *share;
    };
    // Starts on the workbook filter so that the first case really has to move the focus.
    chooseFilter("classeur.lekestrightsfilter");
    // The cases build on each other and their order counts. The supplier with the absent filter
    // comes twice, once after "texte" and once after "classeur", and each time the focus must stay
    // where the case before left it while the share still becomes 75 %. A supplier without a share
    // gets 100 %.
    for (const Case &c : {Case{supplier, "texte", "50.00 %"}, Case{unknown, "texte", "75.00 %"},
                          Case{noShare, "classeur", "100.00 %"}, Case{unknown, "classeur", "75.00 %"}}) {
        SCOPED_TRACE(c.supplier);
        chooseSupplier(c.supplier);
        EXPECT_EQ(QFileInfo(wizard->focusedFilterFile()).baseName(), QLatin1String(c.focused));
        EXPECT_EQ(wizard->EPartAGarder->text(), QLatin1String(c.share));
        // The supplier query must stand on the chosen record as well, not only the box.
        EXPECT_EQ(module->dm->qThirdParty->value(QStringLiteral("idthirdparty")).toInt(), c.supplier);
    }
}

TEST_F(RightsImportWizardTest, TheOptionsStartFromTheConfigurationAndTheDeveloperSupplier)
{
    struct Case {
        const char *config;
        bool developer;
        const char *currency;
        bool preselected;
    };
    // The currency is proposed, in capitals, only when the configuration has one and does not work
    // with several. The supplier is filled in beforehand only in developer mode, and its share of
    // 50 % then replaces the default of 100 %.
    for (const Case &c : {Case{"multidevise = false, monnaie = 'chf'", true, "CHF", true},
                          Case{"multidevise = true, monnaie = 'chf'", false, "", false},
                          Case{"multidevise = false, monnaie = NULL", false, "", false}}) {
        SCOPED_TRACE(c.config);
        db->exec(QStringLiteral("UPDATE config SET ") + QLatin1String(c.config));
        // The configuration was read in SetUp, so the query must be read again before the window
        // takes its defaults from it.
        module->dm->fCfg->refresh();
        ASSERT_TRUE(module->dm->qThirdParty->locate(QStringLiteral("idthirdparty"), supplier));
        kest::core::DeveloperMode = c.developer;
        open();
        EXPECT_EQ(wizard->EDevise->text(), QLatin1String(c.currency));
        EXPECT_EQ(wizard->ETiers->value().isNull(), !c.preselected);
        EXPECT_EQ(wizard->EPartAGarder->text(), c.preselected ? "50.00 %" : "100.00 %");
        EXPECT_EQ(wizard->EContreValeur->text(), "");
        EXPECT_EQ(wizard->ENbLignesMax->text(), "0");
        delete wizard.data();
    }
    // This flag is a global that TearDown does not touch, so it is put back here for the tests
    // that follow.
    kest::core::DeveloperMode = false;
}

TEST_F(RightsImportWizardTest, TheFirstPageSaysWhatIsMissingOneThingAtATime)
{
    const QString a = statement(QStringLiteral("a.csv"), "A;1\n");
    open();
    struct Case {
        const char *filterText; // the filter row: a text no filter holds leaves none focused
        bool file;
        bool chosenSupplier;
        const char *message;
    };
    // The checks go filter, file, supplier and stop at the first failure: the first case lacks all
    // three and is told of the filter only. In the others a single thing is missing, so each
    // message is tied to its own cause.
    for (const Case &c : {Case{"zzz", false, false, "Vous devez choisir un filtre"},
                          Case{"zzz", true, true, "Vous devez choisir un filtre"},
                          Case{"", false, true, "Vous devez choisir un fichier à importer"},
                          Case{"", true, false, "Vous devez choisir un fournisseur"}}) {
        SCOPED_TRACE(c.message);
        Dialogs::resetScript();
        // A text that matches nothing hides the rows and leaves no filter focused. An empty text
        // shows them again, and the filter is then chosen explicitly.
        wizard->vFiltres->setFilterText(QStringLiteral("Name"), QLatin1String(c.filterText));
        if (!*c.filterText)
            chooseFilter("texte.lekestrightsfilter");
        wizard->Import->vtFiles().clear();
        if (c.file)
            drop({a});
        wizard->ETiers->setValue(c.chosenSupplier ? QVariant(supplier) : QVariant());
        wizard->BNext->click();
        // Compared with a list of one, so a second message after the first would fail the test
        // too. The script was reset for this case, which leaves only the texts of this click.
        EXPECT_EQ(Dialogs::shownTexts(), QStringList{QString::fromUtf8(c.message)});
        EXPECT_EQ(wizard->currentPage(), W::pgWelcome);
    }
}

TEST_F(RightsImportWizardTest, TheLastFilterUsedIsFocusedAgainWhenTheWindowReopens)
{
    open();
    chooseFilter("classeur.lekestrightsfilter");
    wizard->close();
    // The first window must really be gone before the second opens, so that the filter found again
    // comes from what was remembered and not from a living window.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(wizard.isNull());
    open();
    EXPECT_EQ(QFileInfo(wizard->focusedFilterFile()).fileName(), "classeur.lekestrightsfilter");
    // "Actualiser la liste des filtres" keeps the focus where it was.
    write(programDir.filePath(QStringLiteral("Filters/autre.lekestrightsfilter")),
          QByteArray(CsvFilter).replace("Relevé texte", "Autre relevé"));
    wizard->BRefreshFilterList->click();
    // The two filters of SetUp and the one just written, a copy of the delimited filter under
    // another display name. The list did change, so keeping the focus is more than the lack of a
    // reload.
    EXPECT_EQ(module->dm->vtFiltres->recordCount(), 3);
    EXPECT_EQ(QFileInfo(wizard->focusedFilterFile()).fileName(), "classeur.lekestrightsfilter");
}

TEST_F(RightsImportWizardTest, AFailedCommitStaysOnTheReportWithNothingStored)
{
    const QString a = statement(QStringLiteral("a.csv"), "A1;10\n");
    db->exec(QStringLiteral("CREATE FUNCTION refuse_import() RETURNS trigger LANGUAGE plpgsql AS "
                            "$$ BEGIN RAISE EXCEPTION 'import refusé'; END $$"));
    // The trigger fires on the rights and not on the imports, so the failure comes while lines are
    // being stored. Finding no import row afterwards shows that the whole commit is undone, not
    // only its lines.
    db->exec(QStringLiteral("CREATE TRIGGER refuse_import AFTER INSERT ON rights FOR EACH ROW EXECUTE FUNCTION refuse_import()"));
    open();
    runTo("texte.lekestrightsfilter", {a}, supplier);
    ASSERT_EQ(wizard->currentPage(), W::pgCompteRendu);
    Dialogs::resetScript();
    wizard->BNext->click();
    EXPECT_EQ(wizard->currentPage(), W::pgCompteRendu);
    ASSERT_EQ(Dialogs::shownTexts().size(), 1);
    EXPECT_TRUE(Dialogs::shownTexts().first().contains(QStringLiteral("import refusé")))
        << Dialogs::shownTexts().first().toStdString();
    EXPECT_TRUE(wizard->BNext->isEnabled());
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM imports")), "0");
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM rights")), "0");

    // The lines wait in the temporary table: once the server takes them, the same step stores them.
    db->exec(QStringLiteral("DROP TRIGGER refuse_import ON rights"));
    // The run is not repeated: the click is made on the same report page, whose lines are still
    // there to store.
    wizard->BNext->click();
    EXPECT_EQ(wizard->currentPage(), W::pgFinished);
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM rights")), "1");
}

TEST_F(RightsImportWizardTest, ARunWithNoLineToStoreIsNotReportedAsImported)
{
    // With no line given, the file holds its header alone: it can be read but has nothing to keep.
    const QString empty = statement(QStringLiteral("vide.csv"), "");
    open();
    runTo("texte.lekestrightsfilter", {empty}, supplier);
    ASSERT_EQ(wizard->currentPage(), W::pgCompteRendu) << Dialogs::shownTexts().join(u'|').toStdString();
    // The run itself succeeds and reaches the report. The file without a line is marked there by
    // error code 1, and the commit is what refuses.
    EXPECT_EQ(wizard->Import->vtFiles().value(0, QStringLiteral("ErrorCode")).toInt(), 1);
    Dialogs::resetScript();
    wizard->BNext->click();
    EXPECT_EQ(wizard->currentPage(), W::pgCompteRendu);
    EXPECT_EQ(Dialogs::shownTexts(),
              QStringList{QString::fromUtf8("Aucune ligne à importer : aucun fichier n'a de ligne retenue, rien n'a été ajouté.")});
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM imports")), "0");
}

TEST_F(RightsImportWizardTest, AnInterruptedRunLeavesNoWayToCommit)
{
    const QString a = statement(QStringLiteral("a.csv"), "A1;10\nA2;20\n");
    open();
    // Closing the window while the run reads is refused; "Interrompre" stops the run.
    wizard->Import->ProcessMessages = [this] {
        wizard->close();
        wizard->BInterrupt->click();
    };
    runTo("texte.lekestrightsfilter", {a}, supplier);
    // If the close had been accepted, its posted deletion would be carried out here and the
    // pointer would turn null. Without this line the next check would prove nothing.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(wizard.isNull());
    EXPECT_TRUE(wizard->isVisible());
    EXPECT_EQ(wizard->currentPage(), W::pgProgress);
    EXPECT_EQ(wizard->LEtat->text(), "Import interrompu");
    EXPECT_FALSE(wizard->BNext->isEnabled());
    EXPECT_TRUE(wizard->BPrevious->isEnabled());
    // The way back leads to the options, not to a report of the half-read file.
    wizard->BPrevious->click();
    EXPECT_EQ(wizard->currentPage(), W::pgOptions);
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM imports")), "0");

    // A new run from the options ends well.
    wizard->Import->ProcessMessages = nullptr;
    wizard->BNext->click();
    EXPECT_EQ(wizard->currentPage(), W::pgCompteRendu);
}

TEST_F(RightsImportWizardTest, TheScriptsReadTheOptionsDefaultsAndAnOptionWithoutOneIsNamed)
{
    // The script multiplies each amount by the option "coef", whose default is written with a
    // decimal comma. The option "taux" has no default and the script does not use it, yet it must
    // still be named to the user.
    addFilter("coef.lekestrightsfilter",
              delimitedFilter("Relevé à coefficient", {},
                              "<onpost>begin amountpaid := amountpaid * GetFloat('+coef'); end</onpost>",
                              R"(<option name="coef" type="float" defaultvalue="1,5" description="Coefficient"/>
  <option name="taux" type="float" description="Taux"/>)"));
    const QString a = statement(QStringLiteral("a.csv"), "A1;100\nA2;10\n");
    const int who = supplierWithoutFilter();
    open();
    runTo("coef.lekestrightsfilter", {a}, who);
    ASSERT_EQ(wizard->currentPage(), W::pgCompteRendu) << Dialogs::shownTexts().join(u'|').toStdString();
    // The amounts are computed with the default; the log tells what the scripts read.
    EXPECT_EQ(wizard->vCompteRendu->footerValue(QStringLiteral("montantendevise")).toDouble(), 165);
    const QStringList log = wizard->Memo->toPlainText().split(u'\n');
    EXPECT_TRUE(log.contains("Option coef = 1.5")) << log.join(u'\n').toStdString();
    EXPECT_TRUE(log.contains(QString::fromUtf8("Option taux : vide, le filtre ne lui donne pas de valeur par défaut")));
    EXPECT_TRUE(wizard->LWarnings->isVisible());
    // (the statement has no dates: the lines without a payment date are told after)
    EXPECT_EQ(wizard->LWarnings->text().section(u'\n', 0, 0),
              QString::fromUtf8("Options lues vides par le filtre (aucune valeur par défaut) : taux"));
    commit();
    // The script works on the amount in currency, giving 150 and 15, and the share of 50 % comes
    // after it, giving 75 and 7.5.
    EXPECT_EQ(scalar(QStringLiteral("SELECT string_agg(concat_ws('|', title, amountpaidincurrency, amountpaid), ',' "
                                    "ORDER BY title) FROM rights")),
              "A1|150|75,A2|15|7.5");
    expectTotalsOfStoredLines();
}

TEST_F(RightsImportWizardTest, ValuesTheFilterCannotReadAreCountedAndNamedBeforeTheCommit)
{
    addFilter("qte.lekestrightsfilter", delimitedFilter("Relevé avec quantités", R"(<field name="qty" col="3"/>)"));
    // The third column makes the header differ from that of statement(). The byte FF is not valid
    // UTF-8 and cannot be decoded. Its literal is split because the hexadecimal escape would
    // otherwise take in the 4 that follows.
    const QString file = rawFile(QStringLiteral("illisible.csv"), "Titre;Montant;Qte\n"
                                                                  "A1;10;2\n"
                                                                  "A2;12,5x;1\n"
                                                                  "A3;douze;3x\n"
                                                                  "A\xff" "4;5;1\n"
                                                                  "A5;null;\n");
    const int who = supplierWithoutFilter();
    open();
    runTo("qte.lekestrightsfilter", {file}, who);
    ASSERT_EQ(wizard->currentPage(), W::pgCompteRendu) << Dialogs::shownTexts().join(u'|').toStdString();
    EXPECT_TRUE(wizard->LWarnings->isVisible());
    EXPECT_EQ(wizard->LWarnings->text().section(u'\n', 0, 0),
              QString::fromUtf8("Valeurs illisibles sur 3 ligne(s) : amountpaid (2), qty (1), title (1). Un montant "
                                "illisible est enregistré à 0, un autre nombre ou une date vide, un texte tel que décodé."));
    const QString log = wizard->Memo->toPlainText();
    // The log and the stored title show the character that decoding puts in place of the bad byte.
    const QString replaced = QStringLiteral("A") + QChar::ReplacementCharacter + u'4';
    for (const QString &expected :
         {QStringLiteral("ligne 3, champ amountpaid, texte lu \"12,5x\""),
          QStringLiteral("ligne 4, champ amountpaid, texte lu \"douze\""), QStringLiteral("ligne 4, champ qty, texte lu \"3x\""),
          QStringLiteral("ligne 5, champ title, texte lu \"") + replaced + u'"'})
        EXPECT_TRUE(log.contains(QString::fromUtf8("Valeur illisible : fichier ") + file + QStringLiteral(", ") + expected))
            << expected.toStdString() << "\n" << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("champ qty, texte lu \"\""))); // an empty or "null" value is no unreadable one

    // Every line is stored as read: 0 in currency for an amount, NULL for a quantity.
    commit();
    // The five lines are all there. A2 and A3 have an amount of 0 and A3 a NULL quantity, shown as
    // "-". A5 looks the same, with its "null" and its empty cell, but was not counted as
    // unreadable.
    EXPECT_EQ(scalar(QStringLiteral("SELECT string_agg(concat_ws('|', linenumber, title, amountpaidincurrency, "
                                    "COALESCE(qty::text, '-')), ',' ORDER BY linenumber) FROM rights")),
              "2|A1|10|2,3|A2|0|1,4|A3|0|-,5|" + replaced + "|5|1,6|A5|0|-");
    expectTotalsOfStoredLines();
}

TEST_F(RightsImportWizardTest, AnImpossibleDateStopsTheRunNamingItsFileAndLine)
{
    addFilter("date.lekestrightsfilter", delimitedFilter("Relevé daté", R"(<field name="dateorigin" col="3"/>)"));
    const QString file = statement(QStringLiteral("dates.csv"), "A1;10;2024-01-31\nA2;20;2024-02-30\nA3;30;2024-03-01\n");
    const int who = supplierWithoutFilter();
    open();
    runTo("date.lekestrightsfilter", {file}, who);
    EXPECT_EQ(wizard->currentPage(), W::pgProgress);
    EXPECT_EQ(wizard->LEtat->text(), "Import interrompu");
    EXPECT_FALSE(wizard->BNext->isEnabled());
    // The message gives the file, the line, the field and the text as read, so the user can find
    // the cell. A bad date typed in the statement thus stops the run, where an unreadable amount
    // is only counted.
    const QString expected = QStringLiteral("Exception Argument incorrect pour le codage de la date, fichier=") + file
                             + QStringLiteral(", ligne=3, champ=dateorigin, value=2024-02-30");
    ASSERT_EQ(Dialogs::shownTexts().size(), 1);
    EXPECT_TRUE(Dialogs::shownTexts().first().contains(expected)) << Dialogs::shownTexts().first().toStdString();
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM rights")), "0");
}

TEST_F(RightsImportWizardTest, LinesAreNumberedAsInTheFileAndEachDrawsOneKey)
{
    // In a fixed layout, col gives the first position and the length: in "LAAAA 0001" the title is
    // "2,4", AAAA, and the amount "7,4", 0001. A line counts only if its first character is L, so
    // "ENTETE" is skipped but still takes number 1.
    addFilter("fixe.lekestrightsfilter", R"(<?xml version="1.0" encoding="UTF-8"?>
<lekestfilter>
  <filter name="Relevé fixe" type="fix"/>
  <zones>
    <zone name="Z" level="droits" col="1" isactivecol="1,1" isactiveregex="^L$">
      <field name="title" col="2,4"/>
      <field name="amountpaid" col="7,4"/>
      <newrec><condition type="always"/></newrec>
    </zone>
  </zones>
</lekestfilter>
)");
    // Quoted line breaks joined into one line: the records keep the lines they begin on.
    addFilter("relie.lekestrightsfilter", delimitedFilter("Relevé relié", {})
                                              .replace("engine=\"fileread\"", "engine=\"fileread\" reconcile=\"1\""));
    // Reading the sequence draws a key itself, and the last check allows for that.
    const int before = scalar(QStringLiteral("SELECT nextval('rights_idright_seq')")).toInt();
    const QString csv = statement(QStringLiteral("a.csv"), "A1;1\nA2;2\nA3;3\n");
    const QString joined = statement(QStringLiteral("relie.csv"), "\"A\n1\";1\nA2;2\n\"A\n\n3\";3\nA4;4\n");
    const QString fixed = rawFile(QStringLiteral("fixe.txt"), "ENTETE\nLAAAA 0001\nLBBBB 0002\nLCCCC 0003\n");
    const QString book = workbook();
    const int who = supplierWithoutFilter();
    struct Case {
        const char *filter;
        QString file;
        const char *lines; // title:linenumber:debuginfo of each stored line
    };
    for (const Case &c : {Case{"texte.lekestrightsfilter", csv, "A1:2:2,A2:3:3,A3:4:4"},
                          Case{"fixe.lekestrightsfilter", fixed, "AAAA:2:2,BBBB:3:3,CCCC:4:4"},
                          Case{"classeur.lekestrightsfilter", book, "F1:2:2,J1:2:2,J2:3:3"},
                          Case{"relie.lekestrightsfilter", joined, "A 1:2:2,A2:4:4,A 3:5:5,A4:8:8"}}) {
        SCOPED_TRACE(c.filter);
        Dialogs::resetScript();
        open();
        runTo(c.filter, {c.file}, who);
        ASSERT_EQ(wizard->currentPage(), W::pgCompteRendu) << Dialogs::shownTexts().join(u'|').toStdString();
        // A run that is never committed draws no key: back to the options and run again.
        wizard->BPrevious->click();
        wizard->BNext->click();
        commit();
        // The rights of the earlier cases are still stored, so the import is picked by its full
        // path. The "C" collation orders titles on the same line number the same way under any
        // server locale, as with F1 and J1.
        EXPECT_EQ(scalar(QStringLiteral("SELECT string_agg(concat_ws(':', r.title, r.linenumber, btrim(r.debuginfo)), ',' "
                                        "ORDER BY r.linenumber, r.title COLLATE \"C\") FROM rights r JOIN imports i USING (idimport) "
                                        "WHERE i.fullfilename = '%1'").arg(c.file)),
                  QLatin1String(c.lines));
        delete wizard.data();
    }
    // Thirteen lines stored: the sequence of rights moved by thirteen.
    EXPECT_EQ(scalar(QStringLiteral("SELECT nextval('rights_idright_seq')")).toInt(), before + 13 + 1);
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM rights")), "13");
}

TEST_F(RightsImportWizardTest, AFolderLinkedToItselfListsEachFileOnce)
{
    statement(QStringLiteral("in/a.csv"), "A;1\n");
    statement(QStringLiteral("in/sub/b.csv"), "B;1\n");
    const QString in = files.filePath(QStringLiteral("in"));
    // The link leads back to the folder that holds it, so a walk that followed it blindly would go
    // round without end. The second link does the same from one level down, and the third is
    // another name for a file already listed.
    ASSERT_TRUE(QFile::link(in, in + QStringLiteral("/loop")));
    ASSERT_TRUE(QFile::link(in, in + QStringLiteral("/sub/up")));
    ASSERT_TRUE(QFile::link(in + QStringLiteral("/a.csv"), in + QStringLiteral("/alias.csv")));
    open();
    drop({in});
    EXPECT_EQ(listedFiles(), QStringList({"in/a.csv", "in/sub/b.csv"}));
    // The same file by another path is not listed again either.
    drop({in + QStringLiteral("/sub/../a.csv"), in + QStringLiteral("/loop/sub/b.csv")});
    EXPECT_EQ(listedFiles(), QStringList({"in/a.csv", "in/sub/b.csv"}));
}

TEST_F(RightsImportWizardTest, LinesWithoutAPaymentDateAreToldAndTheRightsDateGivesThemOne)
{
    // The statement's date read as the date of origin only: no payment date.
    addFilter("origine.lekestrightsfilter",
              delimitedFilter("Relevé daté", R"(<field name="dateorigin" col="3"/>)"));
    const QString file = rawFile(QStringLiteral("date.csv"), "Titre;Montant;Date\nA1;10;2026-03-15\nA2;5;2026-03-16\n");
    const int who = supplierWithoutFilter();
    const QString stored = QStringLiteral("SELECT string_agg(concat_ws('|', title, COALESCE(date_paid::text, '-'), "
                                          "date_origin), ',' ORDER BY title) FROM rights");
    struct Case {
        const char *typed; // into "Date des droits", as the user types it
        const char *warning;
        const char *lines;
    };
    // The same file is imported twice. Without a date typed, the warning appears and date_paid
    // stays NULL, shown as "-". With "01042026", read as day, month and year, both lines get
    // 2026-04-01, the warning goes, and the dates of origin stay as they were.
    for (const Case &c : {Case{nullptr,
                               "2 ligne(s) sans date de paiement : aucune période bornée ne les comptera. Donnez une "
                               "\"Date des droits\" dans les options, ou lisez la date de paiement (date_paid) dans le "
                               "filtre.",
                               "A1|-|2026-03-15,A2|-|2026-03-16"},
                          Case{"01042026", "", "A1|2026-04-01|2026-03-15,A2|2026-04-01|2026-03-16"}}) {
        SCOPED_TRACE(c.typed ? c.typed : "no date");
        // Clears the lines of the case before, since the query on the stored lines does not pick
        // an import.
        db->exec(QStringLiteral("DELETE FROM rights; DELETE FROM imports"));
        open();
        chooseFilter("origine.lekestrightsfilter");
        drop({file});
        chooseSupplier(who);
        // The steps of runTo are written out here because the date has to be typed on the options
        // page, between the two clicks that runTo makes in a row.
        wizard->BNext->click();
        ASSERT_EQ(wizard->currentPage(), W::pgOptions) << Dialogs::shownTexts().join(u'|').toStdString();
        if (c.typed) {
            wizard->EDateDroits->setFocus();
            // Home puts the cursor at the start of the field. The eight digits then fill the day,
            // the month and the year in turn, without separators, as Qt moves on when a section is
            // full.
            QTest::keyClick(wizard->EDateDroits, Qt::Key_Home);
            QTest::keyClicks(wizard->EDateDroits, QLatin1String(c.typed));
            EXPECT_EQ(wizard->EDateDroits->date(), QDate(2026, 4, 1));
        }
        wizard->BNext->click();
        ASSERT_EQ(wizard->currentPage(), W::pgCompteRendu) << Dialogs::shownTexts().join(u'|').toStdString();
        // An empty warning in the case means that the label must be hidden, not merely blank.
        EXPECT_EQ(wizard->LWarnings->isVisible(), *c.warning != 0);
        EXPECT_EQ(wizard->LWarnings->text(), QString::fromUtf8(c.warning));
        commit();
        EXPECT_EQ(scalar(stored), c.lines);
        expectTotalsOfStoredLines();
        delete wizard.data();
    }
}
