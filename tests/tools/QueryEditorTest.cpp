// The query editor window: the list of the library folder, saving, the questions of
// "Effacer" and of closing, the shortcuts, and the structure of the database.

#include "ToolsFixture.h"

#include "core/Utils.h"
#include "platform/db/MemTable.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/LookupComboBox.h"
#include "platform/ui/VerticalGrid.h"
#include "tools/zelQueryEditor.h"

#include <Qsci/qsciscintilla.h>

#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>

namespace kest::test {

using kest::tools::TFzelQueryEditor;
using kest::ui::Dialogs;

namespace {

// "Effacer" and closing ask this same question, so both are compared with the whole text.
const QString kAsk = QStringLiteral(
    "Attention, la requête a été modifiée. Voulez-vous l'enregistrer avant d'en créer une nouvelle ?");

// ASSERT_TRUE leaves only this helper, not the test that called it. The file is closed when f goes
// out of scope, so its bytes can be read as soon as the call returns.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

// A file that cannot be opened reads as empty, so a comparison with known content fails rather
// than crashes.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Gives each test its own temporary queries folder and at most one editor held by the fixture, on
// top of the database set up by the base class.
class QueryEditorTest : public ToolsTest
{
protected:
    void SetUp() override
    {
        ToolsTest::SetUp();
        ASSERT_TRUE(queries.isValid());
    }

    // Clearing the modified state first means the editor is deleted with nothing left to save. The
    // pointer is null when a test has already deleted it, and the base class is torn down last,
    // after the editor is gone.
    void TearDown() override
    {
        if (editor) {
            editor->ClearModified();
            delete editor.data();
        }
        ToolsTest::TearDown();
    }

    TFzelQueryEditor *open(bool inEnglish = false)
    {
        // "DIDEDI_" is the file name prefix that makes a query official, and the empty string
        // after it is the single-query file, here none. The folder and the extension without its
        // dot follow.
        editor = new TFzelQueryEditor(nullptr, false, kest::core::DM->PgConnection1, {}, nullptr,
                                      QStringLiteral("DIDEDI_"), QString(), queries.path(), QStringLiteral("sql"),
                                      inEnglish);
        // Tests close the window and then still look at it; TearDown does the deletion.
        editor->setAttribute(Qt::WA_DeleteOnClose, false);
        editor->show();
        return editor;
    }

    QString path(const QString &name) const { return queries.path() + u'/' + name; }

    /// The rows of the chooser's list as "name|filename without folder|official|desc|category".
    QStringList listed() const
    {
        // The rows come in the order of the table, so comparing the whole list checks the sorting
        // as well as the content.
        QStringList out;
        for (int r = 0; r < editor->TRequetes->recordCount(); ++r) {
            auto v = [&](const char *f) { return editor->TRequetes->value(r, QLatin1String(f)).toString(); };
            out << v("name") + u'|' + QFileInfo(v("filename")).fileName() + u'|'
                       + (editor->TRequetes->value(r, QStringLiteral("IsOfficial")).toBool() ? u'1' : u'0') + u'|'
                       + v("desc") + u'|' + v("category");
        }
        return out;
    }

    /// A query shown with a name and modified in the SQL editor.
    void modifyShownQuery(const QString &fileName = {})
    {
        // Starts from a cleared query, so it can be called again whatever the previous case left.
        // The text goes from "SELECT 1" to "SELECT 2" and the flag is set by hand, so the modified
        // state does not depend on what setText does to it. An empty fileName makes a later save
        // open the file dialog.
        editor->FRequete.Clear();
        editor->FRequete.FName = QStringLiteral("Q");
        editor->FRequete.FFileName = fileName;
        editor->FRequete.FQuery = QStringLiteral("SELECT 1");
        editor->ShowQuery();
        editor->EQuery->setText(QStringLiteral("SELECT 2"));
        editor->EQuery->setModified(true);
        ASSERT_TRUE(editor->CheckModified());
    }

    QTemporaryDir queries;
    // Becomes null by itself when the editor is deleted, so a test may delete it and open another
    // one.
    QPointer<TFzelQueryEditor> editor;
};

// Goes from an empty folder to one mixing good, broken and foreign files, then reads the same
// folder in English and loads a query from the chooser.
TEST_F(QueryEditorTest, ListsTheFolderReportsUnreadableFilesAndLoadsTheLastQuery)
{
    open();
    EXPECT_EQ(editor->TRequetes->recordCount(), 0);
    EXPECT_TRUE(Dialogs::shown().isEmpty()) << "an empty folder says nothing";
    EXPECT_EQ(editor->windowTitle(), QStringLiteral("Éditeur de requêtes"));
    EXPECT_EQ(editor->lTime->text(), QStringLiteral("00:00.000"));
    EXPECT_TRUE(editor->lgEditBottom->isHidden());
    EXPECT_EQ(editor->lgTab->currentWidget(), editor->lgDesign);
    EXPECT_FALSE(editor->bExport->isEnabled());
    EXPECT_TRUE(editor->bInterrupt->isHidden());

    // Covers padded attributes, which are trimmed, a blank English name, which counts as none, and
    // a query without a name, which is left out of the list.
    writeFile(path("two.sql"), "<queries>"
                               "<query name=' Premier ' name_en=' ' desc=' d1 ' category=' Cat '>SELECT 1</query>"
                               "<query desc='no name'>SELECT 0</query>"
                               "<query name='Second' name_en='Second EN' desc='d2'>SELECT 2</query></queries>");
    // The root element has another name than in two.sql, and the query must be listed all the
    // same.
    writeFile(path("DIDEDI_off.sql"), "<root><query name='Officielle'>SELECT 3</query></root>");
    // The element is never closed, so this file gives the one message expected below, without
    // keeping the readable files out of the list.
    writeFile(path("bad.sql"), "<queries><query name='x'>");
    // Left out for its extension alone: it must appear neither in the list nor in a message.
    writeFile(path("other.txt"), "<queries><query name='not listed'/></queries>");
    Dialogs::resetScript();
    editor->RefreshQueryList();
    ASSERT_EQ(Dialogs::shown().size(), 1);
    EXPECT_TRUE(Dialogs::shown().at(0).text.startsWith(QStringLiteral("Problème à la lecture de bad.sql (")))
        << Dialogs::shown().at(0).text.toStdString();
    EXPECT_EQ(listed(), QStringList({"Officielle|DIDEDI_off.sql|1||", "Premier|two.sql|0|d1|Cat", "Second|two.sql|0|d2|"}));

    // In English: English names where they are not blank, French descriptions.
    delete editor.data();
    Dialogs::resetScript();
    open(true);
    EXPECT_EQ(listed(), QStringList({"Officielle|DIDEDI_off.sql|1||", "Premier|two.sql|0|d1|Cat", "Second EN|two.sql|0|d2|"}));

    // Choosing either row of a file of two queries loads the last one, modified or not.
    modifyShownQuery();
    Dialogs::resetScript();
    // Both rows of two.sql carry the same path, so the value chosen names a file and not one of
    // its queries. The change handler is then called directly.
    editor->lcbQueries->setValue(path("two.sql"));
    editor->lcbQueriesPropertiesChange();
    EXPECT_TRUE(Dialogs::shown().isEmpty()) << "no question on replacing a modified query";
    EXPECT_EQ(editor->EQuery->text(), QStringLiteral("SELECT 2"));
    // The name tells that the file was loaded: modifyShownQuery had already put "SELECT 2" in the
    // editor, but under the name "Q".
    EXPECT_EQ(editor->VMainInfo->value(QStringLiteral("name")).toString(), QStringLiteral("Second"));
    EXPECT_FALSE(editor->CheckModified());
    EXPECT_FALSE(editor->bSave->isEnabled());
}

// One editor goes through a chain of saves, each step starting from the file and the state left by
// the step before, so the order of the blocks matters.
TEST_F(QueryEditorTest, SavesUnderTheFolderOverwritesOfficialFilesAndKeepsFailedSavesModified)
{
    open();
    // A bare name without extension lands in the queries folder with the extension.
    modifyShownQuery(QStringLiteral("maquery"));
    editor->vtParams->appendRecord({{"name", "p"}, {"type", "int"}, {"label", "P"}, {"default", "7"}});
    // The empty row must be dropped on saving, which is why one parameter is counted below and not
    // two.
    editor->vtParams->insertRows(1, 1); // a row added and left empty
    ASSERT_TRUE(editor->SaveQuery());
    EXPECT_TRUE(QFile::exists(path("maquery.sql")));
    // The grid gets the extension but keeps the name relative to the folder, while the file itself
    // is written inside it.
    EXPECT_EQ(editor->VMainInfo->value(QStringLiteral("filename")).toString(), QStringLiteral("maquery.sql"));
    EXPECT_FALSE(editor->CheckModified());
    ASSERT_EQ(editor->FRequete.FParams.Count(), 1);
    // The default stays the text "7" although the parameter's type is int.
    EXPECT_EQ(editor->FRequete.FParams.Items(0).defaultValue, QVariant(QStringLiteral("7")));
    // A separate object reads the file again, so the check is about what is on disk and not what
    // the editor holds in memory.
    kest::tools::TzelRequete back;
    back.LoadFromFile(path("maquery.sql"));
    EXPECT_EQ(kest::tools::TrimQueryText(back.FQuery), QStringLiteral("SELECT 2"));
    EXPECT_EQ(editor->TRequetes->recordCount(), 1) << "the list is read again";

    // An official file is overwritten without a question and stays official.
    writeFile(path("DIDEDI_x.sql"), "<queries><query name='Old'>SELECT 0</query></queries>");
    editor->LoadQuery(path("DIDEDI_x.sql"));
    editor->VMainInfo->setValue(QStringLiteral("name"), QStringLiteral("New"));
    // Editing the name in the grid is enough to count as modified; the SQL text has not changed.
    EXPECT_TRUE(editor->CheckModified());
    Dialogs::resetScript();
    ASSERT_TRUE(editor->SaveQuery());
    EXPECT_TRUE(Dialogs::shown().isEmpty());
    back.LoadFromFile(path("DIDEDI_x.sql"));
    EXPECT_EQ(back.FName, QStringLiteral("New"));
    EXPECT_TRUE(listed().contains(QStringLiteral("New|DIDEDI_x.sql|1||")));

    // A read-only file: the message, nothing written, the query still modified, and
    // closing asks; Yes fails again and the window stays open.
    const QByteArray before = readFile(path("DIDEDI_x.sql"));
    // The bytes are read before the permissions change, to prove later that the failed save did
    // not touch the file. A superuser ignores these permission bits, so this step needs an
    // ordinary account.
    QFile::setPermissions(path("DIDEDI_x.sql"), QFileDevice::ReadOwner | QFileDevice::ReadUser);
    editor->VMainInfo->setValue(QStringLiteral("name"), QStringLiteral("Newer"));
    Dialogs::resetScript();
    EXPECT_FALSE(editor->SaveQuery());
    EXPECT_TRUE(editor->lastSaveFailed());
    ASSERT_EQ(Dialogs::shown().size(), 1);
    EXPECT_EQ(Dialogs::shown().at(0).icon, Dialogs::Icon::Error);
    EXPECT_EQ(readFile(path("DIDEDI_x.sql")), before);
    EXPECT_TRUE(editor->CheckModified());
    EXPECT_TRUE(editor->bSave->isEnabled());
    Dialogs::resetScript();
    Dialogs::queueAnswer(QStringLiteral("Yes"));
    // close() returns false when the window refuses to close. The answer Yes leads to another
    // save, which fails as the first one did.
    EXPECT_FALSE(editor->close());
    EXPECT_EQ(Dialogs::shownTexts().value(0), kAsk);
    EXPECT_TRUE(editor->isVisible());

    // A name chosen in the dialog without any "." gets the extension.
    QFile::setPermissions(path("DIDEDI_x.sql"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // An empty file name in the grid is what makes SaveQuery open the dialog, whose answer is
    // queued below.
    editor->VMainInfo->setValue(QStringLiteral("filename"), QString());
    Dialogs::resetScript();
    Dialogs::queueAnswer(path("chosen"));
    ASSERT_TRUE(editor->SaveQuery());
    EXPECT_TRUE(QFile::exists(path("chosen.sql")));
    EXPECT_EQ(Dialogs::shown().at(0).kind, QStringLiteral("save"));
    EXPECT_EQ(Dialogs::shown().at(0).caption, QString()) << "the dialog's own title";

    // The ellipsis of the file-name row starts on the row's file and adds the extension.
    Dialogs::resetScript();
    // The dot is in the folder's name, not the file's, so ".sql" must still be added. The folder
    // is never created: the button only fills the row and writes nothing.
    Dialogs::queueAnswer(path("other.v2/named"));
    editor->FileNameButtonClick();
    EXPECT_EQ(Dialogs::shown().at(0).text, path("chosen.sql"));
    EXPECT_EQ(editor->VMainInfo->value(QStringLiteral("filename")).toString(), path("other.v2/named.sql"));
    Dialogs::resetScript();
    // An empty answer stands for a cancelled dialog.
    Dialogs::queueAnswer(QString());
    editor->FileNameButtonClick();
    EXPECT_EQ(editor->VMainInfo->value(QStringLiteral("filename")).toString(), path("other.v2/named.sql"))
        << "a cancelled dialog changes nothing";
}

// Runs the same four answers through "Effacer" and through closing; they differ only when the file
// dialog is cancelled after Yes, where "Effacer" stops and closing goes on.
TEST_F(QueryEditorTest, EffacerAndClosingAskAboutUnsavedChanges)
{
    // The answers are given to the dialogs in order. With withFileName false the query has no
    // file, so Yes opens a second dialog, which takes the second answer.
    struct Case {
        const char *what;
        QStringList answers;
        bool withFileName;
        bool expectGoesOn; ///< cleared (Effacer) or closed
        bool expectSaved;
    };
    const Case cases[] = {
        {"Cancel", {"Cancel"}, true, false, false},
        {"No", {"No"}, true, true, false},
        {"Yes", {"Yes"}, true, true, true},
        {"Yes, then the file dialog cancelled", {"Yes", ""}, false, false, false},
    };
    open();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Removes what the previous case may have saved, so that finding q.sql below can only come
        // from this one.
        QFile::remove(path("q.sql"));
        modifyShownQuery(c.withFileName ? QStringLiteral("q.sql") : QString());
        Dialogs::resetScript();
        Dialogs::queueAnswers(c.answers);
        editor->bNewClick();
        ASSERT_FALSE(Dialogs::shown().isEmpty());
        EXPECT_EQ(Dialogs::shown().at(0).text, kAsk);
        EXPECT_EQ(Dialogs::shown().at(0).caption, QStringLiteral("Requête modifiée"));
        // An empty SQL editor is the sign that "Effacer" went through; otherwise the modified text
        // is still there.
        EXPECT_EQ(editor->EQuery->text().isEmpty(), c.expectGoesOn);
        EXPECT_EQ(QFile::exists(path("q.sql")), c.expectSaved);
    }
    // Nothing modified: no question.
    editor->ClearModified();
    Dialogs::resetScript();
    editor->bNewClick();
    EXPECT_TRUE(Dialogs::shown().isEmpty());

    // Closing: the same question; a cancelled file dialog after Yes still closes.
    const Case closing[] = {
        {"Cancel", {"Cancel"}, true, false, false},
        {"No", {"No"}, true, true, false},
        {"Yes", {"Yes"}, true, true, true},
        {"Yes, then the file dialog cancelled", {"Yes", ""}, false, true, false},
    };
    for (const Case &c : closing) {
        SCOPED_TRACE(c.what);
        QFile::remove(path("q.sql"));
        modifyShownQuery(c.withFileName ? QStringLiteral("q.sql") : QString());
        Dialogs::resetScript();
        Dialogs::queueAnswers(c.answers);
        // Starts true, so the Cancel case passes only if FormCloseQuery turns it to false. Calling
        // the handler directly leaves the window open for the next case.
        bool canClose = true;
        editor->FormCloseQuery(canClose);
        EXPECT_EQ(Dialogs::shownTexts().value(0), kAsk);
        EXPECT_EQ(canClose, c.expectGoesOn);
        EXPECT_EQ(QFile::exists(path("q.sql")), c.expectSaved);
    }
}

// Sends key releases without any press, so an action bound to the press would not run here.
TEST_F(QueryEditorTest, ShortcutsActOnceOnKeyRelease)
{
    open();
    // Counts finished runs; it is emptied for each case, so a count belongs to one shortcut.
    QSignalSpy executed(editor.data(), &TFzelQueryEditor::runFinished);
    struct Case {
        const char *what;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int executions;
        bool saves;
    };
    // Shift matters for E but not for S: Ctrl+Shift+E runs nothing, while Ctrl+Shift+S saves as
    // Ctrl+S does.
    const Case cases[] = {
        {"Ctrl+E", Qt::Key_E, Qt::ControlModifier, 1, false},
        {"Ctrl+Shift+E", Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier, 0, false},
        {"Ctrl+S", Qt::Key_S, Qt::ControlModifier, 0, true},
        {"Ctrl+Shift+S", Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier, 0, true},
        {"S alone", Qt::Key_S, Qt::NoModifier, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(path("k.sql"));
        modifyShownQuery(QStringLiteral("k.sql"));
        executed.clear();
        QTest::keyRelease(editor->EQuery->viewport(), c.key, c.modifiers);
        // The result of a run arrives later through the signal, so the test has to let events be
        // processed, for up to 30 seconds, before counting.
        if (c.executions)
            EXPECT_TRUE(executed.wait(30000));
        EXPECT_EQ(executed.count(), c.executions);
        EXPECT_EQ(QFile::exists(path("k.sql")), c.saves);
    }

    // Ctrl+N is "Effacer"; Ctrl+Enter goes between the design and the results; F12
    // shows and hides the design zone.
    modifyShownQuery(QStringLiteral("k.sql"));
    Dialogs::resetScript();
    // Ctrl+N on a modified query asks first; No drops the changes, which leaves the SQL editor
    // empty.
    Dialogs::queueAnswer(QStringLiteral("No"));
    QTest::keyRelease(editor->EQuery->viewport(), Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{kAsk});
    EXPECT_TRUE(editor->EQuery->text().isEmpty());
    QTest::keyRelease(editor->EQuery->viewport(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(editor->lgTab->currentWidget(), editor->lgResults);
    // The design page is no longer the current one, so this release goes to the tab widget: the
    // shortcut works from there too.
    QTest::keyRelease(editor->lgTab, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(editor->lgTab->currentWidget(), editor->lgDesign);
    // The zone starts hidden, so the first F12 shows it and the second hides it again.
    QTest::keyRelease(editor->EQuery->viewport(), Qt::Key_F12);
    EXPECT_FALSE(editor->lgEditBottom->isHidden());
    QTest::keyRelease(editor->EQuery->viewport(), Qt::Key_F12);
    EXPECT_TRUE(editor->lgEditBottom->isHidden());
}

TEST_F(QueryEditorTest, StructureListsTablesOfEverySchema)
{
    // Two tables share a name in different schemas and have no column in common, so columns filed
    // under the wrong table would show at once.
    db->exec(QStringLiteral("CREATE SCHEMA autre"));
    db->exec(QStringLiteral("CREATE TABLE autre.qe_t (code varchar(12), libre varchar, n integer)"));
    db->exec(QStringLiteral("CREATE TABLE public.qe_t (seul text)"));
    open();
    // setChecked does not emit clicked, so the handler is called by hand, after the state it is to
    // act on.
    editor->BShowStructure->setChecked(true);
    editor->BShowStructureClick();
    ASSERT_TRUE(editor->GTables->isVisible());
    const kest::ui::VerticalGrid *g = editor->GTables;
    // Row keys carry the schema except for public: "table:autre.qe_t" but "table:qe_t", and their
    // columns follow the same pattern, as in "autre.qe_t.code".
    ASSERT_TRUE(g->hasRow(QStringLiteral("table:autre.qe_t")));
    ASSERT_TRUE(g->hasRow(QStringLiteral("table:qe_t")));
    // A varchar keeps its length when it has one; without a length it shows as "TEXT" in capitals,
    // unlike a real text column, which stays "text".
    EXPECT_EQ(g->value(QStringLiteral("autre.qe_t.code")).toString(), QStringLiteral("varchar(12)"));
    EXPECT_EQ(g->value(QStringLiteral("autre.qe_t.libre")).toString(), QStringLiteral("TEXT"));
    EXPECT_EQ(g->value(QStringLiteral("autre.qe_t.n")).toString(), QStringLiteral("integer"));
    EXPECT_FALSE(g->hasRow(QStringLiteral("autre.qe_t.seul")));
    EXPECT_EQ(g->value(QStringLiteral("qe_t.seul")).toString(), QStringLiteral("text"));
    EXPECT_FALSE(g->hasRow(QStringLiteral("qe_t.code")));
    // Tables start folded, with their columns already present as rows.
    EXPECT_FALSE(g->isCategoryExpanded(QStringLiteral("table:qe_t")));
    EXPECT_FALSE(g->hasRow(QStringLiteral("table:pg_class"))) << "user objects only";
    EXPECT_FALSE(editor->lStatus->text().isEmpty());

    editor->BShowStructure->setChecked(false);
    editor->BShowStructureClick();
    EXPECT_FALSE(editor->GTables->isVisible());
}

TEST_F(QueryEditorTest, LookupsAndTheirTypes)
{
    open();
    editor->AddLookup(QStringLiteral("lu_idgroupe"), QStringLiteral("Liste des groupes"), QStringLiteral("SELECT 1"));
    Dialogs::resetScript();
    // Same key as above with another label and query: the first declaration wins, a message says
    // so, and the count stays at 1.
    editor->AddLookup(QStringLiteral("lu_idgroupe"), QStringLiteral("Autre"), QStringLiteral("SELECT 2"));
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{QStringLiteral("Lookup lu_idgroupe redeclared, ignored")});
    EXPECT_EQ(editor->FLookups.Count(), 1);
    EXPECT_EQ(editor->FLookups.Items(0).name, QStringLiteral("Liste des groupes"));
    editor->PrepareTypesCombo();
    QStringList types;
    for (int r = 0; r < editor->vtTypes->recordCount(); ++r)
        types << editor->vtTypes->value(r, QStringLiteral("typ")).toString() + u'='
                     + editor->vtTypes->value(r, QStringLiteral("name")).toString();
    // The five built-in types come first in a fixed order, then the declared lookups, each with
    // its key as the type and its label as the name.
    EXPECT_EQ(types, QStringList({"int=Entier", "str=Chaîne", "dat=Date", "dbl=Flottant", "boo=Booléen",
                                  "lu_idgroupe=Liste des groupes"}));
}

TEST_F(QueryEditorTest, TheSessionOfItsOwnIsTheUsersLoginAndRole)
{
    open();
    ASSERT_TRUE(editor->ThreadConnection && editor->ThreadConnection->isConnected());
    // Reads the first cell of the first row, so the statement must return one. The text is copied
    // before r frees the result that PQgetvalue points into.
    auto ask = [](kest::db::PgConnection &c, const char *sql) {
        const kest::db::PgResultPtr r = c.exec(QString::fromLatin1(sql));
        return QString::fromUtf8(PQgetvalue(r.get(), 0, 0));
    };
    kest::db::PgConnection &main = *kest::core::DM->PgConnection1;
    // current_user follows a change of role while session_user stays the login, so both are
    // compared. The different backend pid proves that these are two sessions and not one
    // connection used twice.
    EXPECT_EQ(ask(*editor->ThreadConnection, "SELECT current_user"), ask(main, "SELECT current_user"));
    EXPECT_EQ(ask(*editor->ThreadConnection, "SELECT session_user"), ask(main, "SELECT session_user"));
    EXPECT_NE(ask(*editor->ThreadConnection, "SELECT pg_backend_pid()"), ask(main, "SELECT pg_backend_pid()"));
    // With true as second argument an undefined setting gives NULL instead of an error, and
    // PQgetvalue returns NULL as an empty string.
    EXPECT_EQ(ask(*editor->ThreadConnection, "SELECT current_setting('myvars.owner', true)"),
              ask(main, "SELECT current_setting('myvars.owner', true)"));
    EXPECT_TRUE(Dialogs::shown().isEmpty()) << "the connect announces no reconnection";

    // Single-query mode: a missing file is refused; an existing one is loaded.
    delete editor.data();
    // The refusal comes from the constructor itself, so no window is left behind to delete.
    EXPECT_THROW(TFzelQueryEditor(nullptr, false, kest::core::DM->PgConnection1, {}, nullptr, QString(),
                                  path("absent"), queries.path(), QStringLiteral("sql"), false),
                 std::runtime_error);
    writeFile(path("single.sql"), "<queries><query name='Seule'>SELECT 5</query></queries>");
    // The path has no extension, yet single.sql is the file loaded. This window is a local
    // variable and the fixture's pointer is null by now, so TearDown has nothing to delete.
    TFzelQueryEditor single(nullptr, false, kest::core::DM->PgConnection1, {}, nullptr, QString(), path("single"),
                            queries.path(), QStringLiteral("sql"), false);
    EXPECT_EQ(single.FRequete.FName, QStringLiteral("Seule"));
    EXPECT_TRUE(single.lcbQueries->isHidden());
    // This global outlives the window; emptied here so that later tests do not inherit a
    // single-query file.
    kest::tools::SingleQueryFileName.clear();
}

} // namespace kest::test

namespace kest::test {

// Works on the queries kept in the source tree, so a query file added or changed there is checked
// here without touching this test.
TEST_F(QueryEditorTest, TheOfficialQueriesAreListedAndRun)
{
    // KEST_SOURCE_DIR is a string literal joined to the path at compile time. The editor is built
    // without open() because that one always uses the temporary folder.
    const QString folder = QStringLiteral(KEST_SOURCE_DIR "/data/Requetes");
    editor = new TFzelQueryEditor(nullptr, false, kest::core::DM->PgConnection1, {}, nullptr, QStringLiteral("DIDEDI_"),
                                  QString(), folder, QStringLiteral("sql"), false);
    // A file that could not be read would have shown a message, so silence means that the whole
    // folder was read.
    EXPECT_TRUE(Dialogs::shown().isEmpty());
    // Keeps the loop below from passing on an empty or nearly empty list.
    ASSERT_GE(editor->TRequetes->recordCount(), 3);
    QSet<QString> types;
    for (int r = 0; r < editor->TRequetes->recordCount(); ++r) {
        const QString file = editor->TRequetes->value(r, QStringLiteral("filename")).toString();
        SCOPED_TRACE(file.toStdString());
        EXPECT_TRUE(editor->TRequetes->value(r, QStringLiteral("IsOfficial")).toBool());
        kest::tools::TzelRequete q;
        q.LoadFromFile(file);
        EXPECT_FALSE(q.FName_EN.isEmpty());
        // Each one runs with its parameters left empty.
        kest::db::PgQuery run(kest::core::DM->PgConnection1);
        run.setSql(kest::tools::TrimQueryText(q.FQuery));
        // Binds null to each declared parameter, as when the user fills in nothing, and collects
        // the types for the check after the loop.
        for (int i = 0; i < q.FParams.Count(); ++i) {
            types.insert(q.FParams.Items(i).typ);
            run.bind(q.FParams.Items(i).name, QVariant());
        }
        EXPECT_NO_THROW(run.open());
        // A column described in the file must exist in the result: a negative index means that the
        // description and the SELECT no longer agree.
        for (int i = 0; i < q.FColumns.Count(); ++i)
            EXPECT_GE(run.fieldIndex(q.FColumns.Items(i).name), 0) << q.FColumns.Items(i).name.toStdString();
    }
    // Makes sure the files as a whole use a lookup and the date, integer, string and boolean
    // types, so that each of these has been run with a null value.
    EXPECT_TRUE(types.contains(QStringLiteral("lu_idtp")) && types.contains(QStringLiteral("dat"))
                && types.contains(QStringLiteral("int")) && types.contains(QStringLiteral("str"))
                && types.contains(QStringLiteral("boo")));
}

} // namespace kest::test
