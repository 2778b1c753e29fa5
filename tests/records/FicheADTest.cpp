/*
 * Exercises the rights holder window, TFSaisieAD, against a live PostgreSQL database, from opening
 * and saving to its codes, payments, credits and directory links. The tests insert rows with plain
 * SQL, drive the window through its datasets, grids, navigator buttons or simulated keys, and then
 * compare the stored rows with what the window shows. Questions raised on the way are answered
 * from the Dialogs script, which is shared state: an answer has to be queued before the action
 * that asks, and the recorded texts pile up until resetScript. A fixture builds the shared data
 * module and form registration before each test and takes them down afterwards.
 */
#include "RecordsFixture.h"

#include "core/DM_QuickQueries.h"
#include "core/Utils.h"
#include "platform/db/DatasetModel.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/LookupComboBox.h"
#include "records/FicheAD.h"
#include "records/FicheAnnuaire.h"
#include "records/frameFicheOeuvreCopyright11.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <libpq-fe.h>

#include <chrono>
#include <thread>

using kest::records::TFFicheAnnuaire;
using kest::records::TFSaisieAD;
using kest::ui::Dialogs;
using B = kest::ui::GridNavigator;

namespace {

// Holds what the tests share: the setup of the global objects, a way to open a window the test
// owns, and helpers that turn rows, grid columns and tabs into short strings, so that one
// comparison covers several values at once.
class FicheADTest : public kest::test::RecordsTest
{
protected:
    // The order matters: the base class provides the module and the database, CreateDMQ needs the
    // module's connection, and InitFicheADUnit registers the window for the field "idad".
    // Companies 1 and 2 are the ones the tests name in idsociete.
    void SetUp() override
    {
        RecordsTest::SetUp();
        kest::core::CreateDMQ(module->dm->PgConnection1);
        kest::records::InitFicheADUnit();
        db.exec("INSERT INTO societes (idsociete, nom) VALUES (1, 'Kest Éditions'), (2, 'Autre SARL')");
    }

    // Undoes SetUp in reverse. The windows go first, while DMQ and the module still exist, since
    // their destructors may still use both. DMQ is set to null after the delete so that no
    // dangling global is left for the next test.
    void TearDown() override
    {
        for (QWidget *w : kest::core::ApplicationWindows())
            delete w;
        kest::core::SetMdiChildHost({});
        kest::core::UnregisterRecordForm(QStringLiteral("idad"));
        delete kest::core::DMQ;
        kest::core::DMQ = nullptr;
        RecordsTest::TearDown();
    }

    std::unique_ptr<TFSaisieAD> open(int idad)
    {
        // The unique_ptr owns the window. With WA_DeleteOnClose left on, a successful close()
        // would have Qt delete it too, and the pointer would then delete it a second time.
        auto w = std::make_unique<TFSaisieAD>(nullptr, idad);
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        return w;
    }

    // Finds the holder windows the application opened by itself, as opposed to those made by
    // open(). The qobject_cast drops windows of other classes, and the order is that of
    // ApplicationWindows.
    static QList<TFSaisieAD *> holderWindows()
    {
        QList<TFSaisieAD *> out;
        for (QWidget *w : kest::core::ApplicationWindows())
            if (auto *f = qobject_cast<TFSaisieAD *>(w))
                out << f;
        return out;
    }

    /// The visible tabs, by their names without "ts".
    static QString visibleTabs(const TFSaisieAD &w)
    {
        QStringList out;
        // Looks at visibility alone: a tab that is shown but disabled is still listed. The order
        // is that of the tab bar, so the expected strings fix the order of the tabs as well.
        for (int i = 0; i < w.PC->count(); ++i)
            if (w.PC->isTabVisible(i))
                out << w.PC->widget(i)->objectName().mid(2);
        return out.join(QLatin1Char(' '));
    }

    /// The holder's values of columns (SQL expressions), joined by spaces; "-" for NULL.
    QString row(int idad, const QString &columns) const
    {
        // Wraps each expression as COALESCE((x)::TEXT,'-'), because a single NULL would turn the
        // whole || chain into NULL. "nom, bm_codecomptable" thus gives "Client SA 41100000008".
        // The list is cut at each comma, so an expression with a comma of its own, such as a
        // two-argument function call, can't be passed.
        QStringList parts;
        for (const QString &c : columns.split(QLatin1Char(','), Qt::SkipEmptyParts))
            parts << QStringLiteral("COALESCE((%1)::TEXT,'-')").arg(c.trimmed());
        return db.scalar(QStringLiteral("SELECT %1 FROM ad WHERE idad=%2")
                             .arg(parts.join(QStringLiteral("||' '||")))
                             .arg(idad));
    }

    // Joins the single column of a query into one string, separated by blanks. The order comes
    // from the ORDER BY inside the query. string_agg skips NULLs, so a caller that must see them
    // has to COALESCE them itself. With no rows the aggregate is NULL, which scalar gives as
    // "<null>" and which becomes an empty string here.
    QString rows(const QString &sql) const
    {
        const QString s = db.scalar(QStringLiteral("SELECT string_agg(x, ' ') FROM (%1) t(x)").arg(sql));
        return s == u"<null>" ? QString() : s;
    }

    /// Texts of a grid's column, in the grid's order.
    static QStringList columnTexts(const kest::ui::DataGrid *grid, const QString &field)
    {
        // Takes the text as displayed rather than the stored value, so lookups and the "<NULL>"
        // placeholder are compared the way a user sees them.
        QStringList out;
        for (int r = 0; r < grid->rowCount(); ++r)
            out << grid->displayText(r, field);
        return out;
    }

    /// A formatted number with its thousands separators as plain blanks.
    static QString plain(QString text)
    {
        // Replaces the no-break space and the narrow no-break space, since French number formats
        // use one or the other depending on the locale data. Without this the expected "1 125,50"
        // would match on some systems only.
        return text.replace(QChar(0x00A0), QLatin1Char(' ')).replace(QChar(0x202F), QLatin1Char(' '));
    }

    // Puts the grid on the row that the next navigator click is to act on. ASSERT_TRUE returns
    // from this helper only: if the row isn't found the failure is recorded, but the calling test
    // goes on.
    static void focus(kest::ui::DataGrid *grid, const QString &key, const QVariant &value)
    {
        ASSERT_TRUE(grid->locate(key, value));
    }
};

} // namespace

// ---------------------------------------------------------------- entry points

TEST_F(FicheADTest, TheCopyrightTabOpensTheHolderAndAHolderTypedThere)
{
    const int idad = newHolder(QStringLiteral("Auteur connu"));
    const int idoeu = newWork(QStringLiteral("Œuvre"));
    newLine(idoeu, idad, QStringLiteral("A"));
    // SetUp has registered the window already, so it is unregistered before the work's form is
    // built. That gives the starting point where the holder button has nothing to open and is
    // disabled.
    kest::core::UnregisterRecordForm(QStringLiteral("idad"));
    auto f = std::make_unique<kest::records::TfrmFicheOeuvreCopyright11>();
    f->SetUniqueId(idoeu);
    f->Instanciate();
    // Reads the column definition afresh at each call, so the same lambda shows the state before
    // and after registration. value(0) gives a default button instead of failing if the list is
    // empty.
    auto holderButton = [&] { return f->gCopyright->columnDef(QStringLiteral("idad")).edit.buttons.value(0).enabled; };
    EXPECT_FALSE(holderButton());

    // Registration happens while the form is already open: the form has to pick it up without
    // being rebuilt.
    kest::records::InitFicheADUnit();
    pump();
    EXPECT_TRUE(holderButton());
    f->gCopyright->setFocusedSourceRow(0);
    f->OpenHolderClick();
    ASSERT_EQ(holderWindows().size(), 1);
    EXPECT_EQ(holderWindows().at(0)->windowTitle(), QStringLiteral("%1 - Auteur connu").arg(idad));

    // A name no holder bears creates the holder and opens its window.
    const QModelIndex cell =
        f->dsCopyright->index(f->qCopyright->recNo() - 1, f->qCopyright->fieldIndex(QStringLiteral("idad")));
    // The cell's row is recNo() - 1, since the dataset counts records from 1 and the model counts
    // rows from 0. The answer is queued first because the question comes up inside setData, which
    // would otherwise find none waiting.
    Dialogs::queueAnswer(QStringLiteral("Yes"));
    EXPECT_TRUE(f->dsCopyright->setData(cell, QStringLiteral("Nouvel Auteur"), Qt::EditRole));
    const QString created = db.scalar("SELECT idad FROM ad WHERE nom='Nouvel Auteur'");
    // The window for the known holder is still open, so the new one is the second. Reading it with
    // at(1) relies on the windows being listed in the order they were opened.
    ASSERT_EQ(holderWindows().size(), 2);
    EXPECT_EQ(holderWindows().at(1)->IdAd(), created.toInt());
    EXPECT_EQ(holderWindows().at(1)->windowTitle(), created + QStringLiteral(" - Nouvel Auteur"));
}

// The id -1 asks for a new record. The window has a real id from the start, usable in its title,
// while the table holds no such row until the first save. Whatever needs a stored holder to refer
// to, such as balances, codes and links, stays disabled until then.
TEST_F(FicheADTest, ANewHolderIsSavedByLeavingTheFirstTab)
{
    auto *w = qobject_cast<TFSaisieAD *>(kest::core::OpenRecordForm(QStringLiteral("idad"), -1));
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->IsInserting());
    const int id = w->IdAd();
    EXPECT_GT(id, 0);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("%1 - NEW").arg(id));
    EXPECT_EQ(w->bCreate->text(), QStringLiteral("Créer"));
    EXPECT_FALSE(w->PC->isTabEnabled(w->PC->indexOf(w->tsSoldes)));
    EXPECT_FALSE(w->gCodes->isEnabled());
    EXPECT_FALSE(w->gLiensAnnuaire->isEnabled());
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM ad WHERE idad=%1").arg(id)), "0");

    // A row the server refuses keeps the first tab, still to be inserted.
    w->qAd->setValue(QStringLiteral("nom"), QString(101, QLatin1Char('x')));
    // setValue bypasses the editor, which stops typing at the 100 characters of the column, so 101
    // characters get as far as the server. Changing the tab triggers the save, and its failure
    // puts the first tab back with one message shown.
    w->PC->setCurrentWidget(w->tsDecomptes);
    EXPECT_EQ(w->PC->currentWidget(), w->tsGeneralites);
    EXPECT_TRUE(w->IsInserting());
    EXPECT_EQ(Dialogs::shownTexts().size(), 1);
    // Clears the refused attempt's message, so that the check at the end of the test speaks for
    // the second attempt alone.
    Dialogs::resetScript();
    w->ENom->clear();
    QTest::keyClicks(w->ENom, QStringLiteral("Dupont"));
    w->PC->setCurrentWidget(w->tsDecomptes);
    EXPECT_FALSE(w->IsInserting());
    // Only the name was typed: the other values come from the defaults of a new record. The last
    // item is an SQL comparison, so it reads "true" when the row bears the connected database user
    // as its creator.
    EXPECT_EQ(row(id, "nom, calculatestatements, ispayable, decvoirdetail, specialsplit, creator = SESSION_USER"),
              QStringLiteral("Dupont true true true 0 true"));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("%1 - Dupont").arg(id));
    EXPECT_EQ(w->bCreate->text(), QStringLiteral("Enregistrer sans fermer"));
    EXPECT_TRUE(w->PC->isTabEnabled(w->PC->indexOf(w->tsSoldes)));
    EXPECT_TRUE(w->gCodes->isEnabled());
    // The shared list of holders knows it at once.
    EXPECT_TRUE(module->dm->qluAdRoy->locate(QStringLiteral("idad"), id));
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
}

// ---------------------------------------------------------------- type layout

TEST_F(FicheADTest, TheTypeShapesTabsAndGroups)
{
    // One holder type with the tabs and groups it should show. In groups each position stands for
    // one group box, with its letter when shown and "-" when hidden: "FID---" means the first
    // three are shown and the last three hidden.
    struct Case {
        const char *type;
        const char *tabs;
        const char *groups; // Fiches annuaire, Identité, Divers, Gestion éditoriale, rates, Partage spécial
    };
    // The type is text because it is pasted into the UPDATE as it stands, which lets the keyword
    // NULL stand for a holder without a type. Type 1 is the narrowest case, with two tabs and only
    // the special split group.
    const Case cases[] = {
        {"NULL", "Generalites Decomptes Codes GestionCommerciale Royalties Oeuvres Soldes Paiements Credits Succession",
         "FIDGR-"},
        {"1", "Generalites Oeuvres", "-----P"},
        {"2", "Generalites Decomptes Codes GestionCommerciale Oeuvres Soldes Paiements Credits Regroupement", "FID---"},
        {"3", "Generalites Decomptes Codes GestionCommerciale Soldes Paiements Credits", "FID---"},
        {"4", "Generalites Decomptes Codes GestionCommerciale Royalties Succession", "FIDG--"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        const int id = newHolder(QStringLiteral("Type ") + QLatin1String(c.type));
        db.exec(QStringLiteral("UPDATE ad SET actortype=%1 WHERE idad=%2").arg(QLatin1String(c.type)).arg(id));
        auto w = open(id);
        w->show();
        EXPECT_EQ(visibleTabs(*w), QLatin1String(c.tabs));
        // isHidden tells whether a group was itself hidden. isVisible would also be false for a
        // group that sits on a tab other than the current one, and so would say nothing about the
        // type.
        const QString groups = QString(w->grpFichesAnnuaire->isHidden() ? "-" : "F")
                               + (w->grpIdentite->isHidden() ? "-" : "I") + (w->grpDivers->isHidden() ? "-" : "D")
                               + (w->grpGestionEditoriale->isHidden() ? "-" : "G")
                               + (w->grpDefaultRates->isHidden() ? "-" : "R")
                               + (w->grpPartageSpecial->isHidden() ? "-" : "P");
        EXPECT_EQ(groups, QLatin1String(c.groups));
        // Only a holder without a type may use this button, whereas changing the type stays
        // possible for all five cases.
        EXPECT_EQ(w->BCopyright->isEnabled(), QLatin1String(c.type) == u"NULL");
        EXPECT_TRUE(w->BChangeType->isEnabled());
    }
}

// Covers both ways to reach the panel's state: from the stored value when the window opens, and
// from a change made in the open window.
TEST_F(FicheADTest, TheInternalCodeTypeShowsItsThirdPartyAndIsWrittenAtOnce)
{
    const int plain = newHolder(QStringLiteral("Sans code"));
    const int internal = newHolder(QStringLiteral("Code interne"));
    db.exec(QStringLiteral("UPDATE ad SET stmt_codetype='internal' WHERE idad=%1").arg(internal));
    EXPECT_FALSE(open(internal)->pnlStmtThirdParty->isHidden());

    auto w = open(plain);
    EXPECT_TRUE(w->pnlStmtThirdParty->isHidden());
    // The signal is emitted by hand and the combo box itself isn't changed, so the new value
    // reaches the form through the signal's argument.
    Q_EMIT w->cbStmtCodeType->valueChanged(QStringLiteral("internal"));
    EXPECT_FALSE(w->pnlStmtThirdParty->isHidden());
    EXPECT_EQ(row(plain, "stmt_codetype"), QStringLiteral("internal"));
    // Browse shows that the change was posted straight away and no edit is left pending on the
    // row: the user needn't save for it to count.
    EXPECT_EQ(w->qAd->state(), kest::db::DatasetState::Browse);
    Q_EMIT w->cbStmtCodeType->valueChanged(QStringLiteral("ISRC"));
    EXPECT_TRUE(w->pnlStmtThirdParty->isHidden());
    EXPECT_EQ(row(plain, "stmt_codetype"), QStringLiteral("ISRC"));
}

// ---------------------------------------------------------------- accounting number

TEST_F(FicheADTest, TheAccountingNumberIsTheHighestPlusOne)
{
    // With no number in the table there is nothing to add one to. The call then returns no value,
    // tells the user to create a first number by hand, and leaves the row neither changed nor in
    // edit.
    const int id = newHolder(QStringLiteral("Client"));
    auto w = open(id);
    EXPECT_FALSE(w->AssignAccountingNumber().has_value());
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Créez au moins un numéro comptable (commençant par 411...)"});
    EXPECT_EQ(w->qAd->state(), kest::db::DatasetState::Browse);
    EXPECT_EQ(row(id, "bm_codecomptable"), QStringLiteral("-"));

    const int other = newHolder(QStringLiteral("Autre"));
    db.exec(QStringLiteral("UPDATE ad SET bm_codecomptable=41100000007 WHERE idad=%1").arg(other));
    db.exec(QStringLiteral("UPDATE ad SET bm_codecomptable=41100000002 WHERE idad=%1").arg(id));
    // The UPDATE above went past the window, whose dataset still holds the old row. Reloading it
    // keeps the edit that follows from starting on stale values.
    w->qAd->refreshRecord();
    // A pending edit of the row is saved along.
    QTest::keyClicks(w->ENom, QStringLiteral(" SA"));
    // The highest number counts across all holders: this one has 41100000002 and the other
    // 41100000007, so the result is 41100000008. Such values exceed 32 bits, hence qint64.
    EXPECT_EQ(w->AssignAccountingNumber(), std::optional<qint64>(41100000008));
    EXPECT_EQ(row(id, "nom, bm_codecomptable"), QStringLiteral("Client SA 41100000008"));
    EXPECT_EQ(w->ECodeComptable->text(), QStringLiteral("41100000008"));
    // Even a holder that has the highest number gets a new one.
    EXPECT_EQ(w->AssignAccountingNumber(), std::optional<qint64>(41100000009));
}

// Checks that the highest number is read only after a rival session has finished. Reading it too
// early would give both holders 411001.
TEST_F(FicheADTest, TwoSessionsAssigningAtOnceGetTwoNumbers)
{
    const int first = newHolder(QStringLiteral("Premier"));
    const int second = newHolder(QStringLiteral("Second"));
    db.exec(QStringLiteral("UPDATE ad SET bm_codecomptable=411000 WHERE idad=%1").arg(first));
    auto w = open(second);

    // Another user's window takes the next number and commits a moment later.
    PGconn *other = db.connectRaw();
    ASSERT_EQ(PQstatus(other), CONNECTION_OK);
    // Runs a statement on the rival connection. BEGIN and UPDATE report COMMAND_OK while SELECT
    // reports TUPLES_OK, so both count as success. The status is read before PQclear frees the
    // result.
    auto run = [other](const QString &sql) {
        PGresult *r = PQexec(other, sql.toUtf8().constData());
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
        PQclear(r);
        return ok;
    };
    ASSERT_TRUE(run("BEGIN"));
    // A transaction-level advisory lock is held until COMMIT or ROLLBACK. It works only between
    // sessions that ask for the same key, so this text has to stay the same as the one the
    // window's code locks on.
    ASSERT_TRUE(run("SELECT pg_advisory_xact_lock(hashtext('ad.bm_codecomptable'))"));
    ASSERT_TRUE(run(QStringLiteral("UPDATE ad SET bm_codecomptable=(SELECT MAX(bm_codecomptable)+1 FROM ad) "
                                   "WHERE idad=%1")
                        .arg(first)));
    // The commit needs a thread of its own because the call below is expected to block this one
    // until the lock is released. The 400 ms give that call time to reach the lock while the
    // rival's 411001 is still uncommitted and so invisible to it.
    std::thread commit([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        run("COMMIT");
    });
    const std::optional<qint64> mine = w->AssignAccountingNumber();
    // The join comes before PQfinish, since the thread uses the connection and a libpq connection
    // must not be used by two threads at once. It also has to come before the locals captured by
    // reference go away.
    commit.join();
    PQfinish(other);
    EXPECT_EQ(row(first, "bm_codecomptable"), QStringLiteral("411001"));
    EXPECT_EQ(mine, std::optional<qint64>(411002));
    EXPECT_EQ(row(second, "bm_codecomptable"), QStringLiteral("411002"));
}

// ---------------------------------------------------------------- saving and closing

TEST_F(FicheADTest, CloseQuestionsAskAboutBalancesFirstAndCancelKeepsEverything)
{
    // Leaves two changes pending at once, a balance and the holder's name, with the first tab in
    // front. That way the order of the questions can't be explained by the tab the user happens to
    // be on.
    const int id = newHolder(QStringLiteral("Fermeture"));
    db.exec(QStringLiteral("INSERT INTO soldes (idad, idsociete, newbalance) VALUES (%1, 1, 10)").arg(id));
    auto w = open(id);
    w->PC->setCurrentWidget(w->tsSoldes);
    w->qSoldes->edit();
    w->qSoldes->setValue(QStringLiteral("newbalance"), 25.5);
    w->PC->setCurrentWidget(w->tsGeneralites);
    QTest::keyClicks(w->ENom, QStringLiteral(" bis"));

    Dialogs::queueAnswer(QStringLiteral("Cancel"));
    EXPECT_FALSE(w->close());
    EXPECT_EQ(Dialogs::shownTexts(),
              QStringList{"La fiche SOLDES de cet ayant droit n'est pas enregistrée. \r\nEnregistrer la fiche ?"});
    // Cancel at the first question stops the closing: the second question is never asked, the tab
    // that the question was about comes to the front, and both datasets stay in edit.
    EXPECT_EQ(w->PC->currentWidget(), w->tsSoldes);
    EXPECT_EQ(w->qSoldes->state(), kest::db::DatasetState::Edit);
    EXPECT_EQ(w->qAd->state(), kest::db::DatasetState::Edit);

    // Yes saves the balance, No drops the row's change.
    Dialogs::resetScript();
    // The answers are used up in the order queued: Yes goes to the balance and No to the holder's
    // row. The window still closes, with 25.5 stored and the name unchanged.
    Dialogs::queueAnswers({QStringLiteral("Yes"), QStringLiteral("No")});
    EXPECT_TRUE(w->close());
    EXPECT_EQ(Dialogs::shownTexts(),
              (QStringList{"La fiche SOLDES de cet ayant droit n'est pas enregistrée. \r\nEnregistrer la fiche ?",
                           "Cette fiche AYANT DROIT n'est pas enregistrée. \r\nEnregistrer la fiche ?"}));
    EXPECT_EQ(rows(QStringLiteral("SELECT newbalance::TEXT FROM soldes WHERE idad=%1").arg(id)), QStringLiteral("25.5"));
    EXPECT_EQ(row(id, "nom"), QStringLiteral("Fermeture"));
}

// The first half stores changes made on two tabs with one OK, and the second half drops changes
// made on two tabs with one Cancel.
TEST_F(FicheADTest, SaveAndCancelTakeEveryPendingTab)
{
    const int id = newHolder(QStringLiteral("Taux"));
    {
        // The inner block destroys the first window before the second is opened, so the second
        // half starts from what the database holds and not from datasets still in memory.
        auto w = open(id);
        w->PC->setCurrentWidget(w->tsRoyalties);
        // The first rate typed creates the holder's default-rates row.
        auto *dep = qobject_cast<QLineEdit *>(w->Editor(QStringLiteral("qpdep")));
        ASSERT_NE(dep, nullptr);
        // Typed with the decimal comma of the French format and stored as 12.5. Return hands the
        // text over to the dataset, which goes to Insert because this holder has no default rates
        // yet.
        QTest::keyClicks(dep, QStringLiteral("12,5"));
        QTest::keyClick(dep, Qt::Key_Return);
        EXPECT_EQ(w->qDefaultRoyalties->state(), kest::db::DatasetState::Insert);
        w->PC->setCurrentWidget(w->tsPaiements);
        w->qPayments->append();
        w->qPayments->setValue(QStringLiteral("amount"), 30.0);
        w->aOkExecute();
        EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
    }
    // A default rate is a royalties row tied to the holder alone: both the work and the agreement
    // are NULL. The filter keeps rates of a given work or agreement from being taken for it.
    EXPECT_EQ(rows(QStringLiteral("SELECT qpdep::TEXT FROM royaltiesad WHERE idad=%1 AND idoeu IS NULL "
                                  "AND idagreement IS NULL").arg(id)),
              QStringLiteral("12.5"));
    EXPECT_EQ(rows(QStringLiteral("SELECT amount::TEXT FROM payments WHERE idad=%1").arg(id)), QStringLiteral("30"));

    auto w = open(id);
    w->PC->setCurrentWidget(w->tsPaiements);
    w->qPayments->append();
    w->qPayments->setValue(QStringLiteral("amount"), 99.0);
    QTest::keyClicks(w->ENom, QStringLiteral("!"));
    w->aCancelExecute();
    // Only the 30 saved earlier is left: the appended 99 never reached the table, and the "!"
    // typed into the name is gone as well.
    EXPECT_EQ(rows(QStringLiteral("SELECT amount::TEXT FROM payments WHERE idad=%1").arg(id)), QStringLiteral("30"));
    EXPECT_EQ(row(id, "nom"), QStringLiteral("Taux"));
}

// ---------------------------------------------------------------- balances, payments, credits

TEST_F(FicheADTest, ABalanceIsDeletedOnYesOnly)
{
    const int id = newHolder(QStringLiteral("Soldes"));
    db.exec(QStringLiteral("INSERT INTO soldes (idad, idsociete, newbalance) VALUES (%1, 1, 10)").arg(id));
    auto w = open(id);
    w->PC->setCurrentWidget(w->tsSoldes);
    w->gSoldes->setFocusedSourceRow(0);
    // Yes comes last because it removes the only balance, leaving nothing for another round to ask
    // about. After No and after Cancel the count is still 1, so Cancel is no silent consent.
    for (const char *answer : {"No", "Cancel", "Yes"}) {
        SCOPED_TRACE(answer);
        Dialogs::resetScript();
        Dialogs::queueAnswer(QLatin1String(answer));
        w->gSoldes->navigator()->click(B::Delete);
        EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Voulez-vous vraiment supprimer cette fiche solde ?"});
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM soldes WHERE idad=%1").arg(id)),
                  QLatin1String(answer) == u"Yes" ? "0" : "1");
    }
}

TEST_F(FicheADTest, PaymentCurrenciesAndFootersOverAllRows)
{
    const int id = newHolder(QStringLiteral("Paiements"));
    const int other = newHolder(QStringLiteral("Autre"));
    // The rows are inserted out of date order, with one that has neither company nor currency and
    // one that belongs to another holder, to show sorting, empty lookups and filtering together.
    db.exec(QStringLiteral("INSERT INTO payments (idad, idsociete, currency, amount, dateinperiod) VALUES "
                           "(%1, 1, 'EUR', 100.25, '2024-03-01'), (%1, 2, 'USD', 50, '2024-01-01'), "
                           "(%1, NULL, NULL, -20, '2024-02-01'), (%2, 1, 'EUR', 1000, '2024-01-01')")
                .arg(id)
                .arg(other));
    auto w = open(id);
    w->PC->setCurrentWidget(w->tsPaiements);
    // 100.25 + 50 - 20 = 130.25: amounts are added whatever their currency, and the neighbour's
    // 1000 stays out. The company column shows the order by date: January, February, March.
    EXPECT_EQ(w->gPayments->footerText(QStringLiteral("amount")), QStringLiteral("130,25"));
    EXPECT_EQ(columnTexts(w->gPayments, QStringLiteral("idsociete")),
              (QStringList{"Autre SARL", "<NULL>", "Kest Éditions"}));

    // A currency of blanks is stored as NULL and "eur" as "EUR". The amount of 1 marks the two new
    // rows, so the query below can pick them out from the three older ones.
    for (const char *typed : {"   ", "eur"}) {
        w->gPayments->navigator()->click(B::Insert);
        ASSERT_EQ(w->qPayments->state(), kest::db::DatasetState::Insert);
        w->qPayments->setValue(QStringLiteral("currency"), QLatin1String(typed));
        w->qPayments->setValue(QStringLiteral("amount"), 1.0);
        w->gPayments->navigator()->click(B::Post);
    }
    EXPECT_EQ(rows(QStringLiteral("SELECT COALESCE(currency, '-') FROM payments WHERE idad=%1 AND amount=1 "
                                  "ORDER BY idpayment").arg(id)),
              QStringLiteral("- EUR"));
    // The footer follows the two inserted rows without a reload by the test: 130.25 + 1 + 1 =
    // 132.25.
    EXPECT_EQ(w->gPayments->footerText(QStringLiteral("amount")), QStringLiteral("132,25"));
}

TEST_F(FicheADTest, CreditTypesShowTheirTextsAndSortByThem)
{
    const int id = newHolder(QStringLiteral("Crédits"));
    // One credit for each kind of type value, NULL included, dated in the order of insertion so
    // that the first list of texts can be matched to the rows one by one.
    db.exec(QStringLiteral("INSERT INTO creditsex (idad, idsociete, datecredit, idcredextype, montant) VALUES "
                           "(%1, 1, '2024-01-01', NULL, 10), (%1, 2, '2024-01-02', 1, 20.5), "
                           "(%1, 1, '2024-01-03', 2, -5), (%1, 1, '2024-01-04', 1001, 100), "
                           "(%1, 2, '2024-01-05', 1002, 1000)")
                .arg(id));
    auto w = open(id);
    w->PC->setCurrentWidget(w->tsCredits);
    EXPECT_EQ(columnTexts(w->gCredits, QStringLiteral("idcredextype")),
              (QStringList{"Divers", "Avance", "Divers master", "Budget contractuel", "Budget non-contractuel"}));
    // Sorting by the stored numbers would put 2, "Divers master", ahead of 1001, "Budget
    // contractuel". The alphabetical result shows that the displayed text is what is compared.
    w->gCredits->setSortKeys({{QStringLiteral("idcredextype"), Qt::AscendingOrder}});
    EXPECT_EQ(columnTexts(w->gCredits, QStringLiteral("idcredextype")),
              (QStringList{"Avance", "Budget contractuel", "Budget non-contractuel", "Divers", "Divers master"}));
    // 10 + 20.5 - 5 + 100 + 1000 = 1125.5, with the negative credit lowering the sum.
    EXPECT_EQ(plain(w->gCredits->footerText(QStringLiteral("montant"))), QStringLiteral("1 125,50"));

    // Its own question, and the grid's never.
    focus(w->gCredits, QStringLiteral("montant"), 20.5);
    // The first click is cancelled and the second confirmed on the same row. Two texts in all
    // prove one question per click, and only the 20.5 is missing afterwards.
    Dialogs::queueAnswer(QStringLiteral("Cancel"));
    w->gCredits->navigator()->click(B::Delete);
    Dialogs::queueAnswer(QStringLiteral("Yes"));
    w->gCredits->navigator()->click(B::Delete);
    EXPECT_EQ(Dialogs::shownTexts(),
              (QStringList{"Supprimer ce crédit exceptionnel ?", "Supprimer ce crédit exceptionnel ?"}));
    EXPECT_EQ(rows(QStringLiteral("SELECT montant::TEXT FROM creditsex WHERE idad=%1 ORDER BY datecredit").arg(id)),
              QStringLiteral("10 -5 100 1000"));
}

// ---------------------------------------------------------------- codes

TEST_F(FicheADTest, TheMainCodeIsOnePerTypeAndInternalCodesAreRefused)
{
    const int id = newHolder(QStringLiteral("Codes"));
    const int other = newHolder(QStringLiteral("Voisin"));
    db.exec(QStringLiteral("INSERT INTO codesad (idcodead, idad, codetype, code, ismain) VALUES "
                           "(1, %1, 'IPI', '111', true), (2, %1, 'IPI', '222', false), (3, %1, 'CoAd', '333', true), "
                           "(4, %1, 'internal', 'X1', false), (5, %2, 'IPI', '999', true)")
                .arg(id)
                .arg(other));
    auto w = open(id);
    w->PC->setCurrentWidget(w->tsCodes);
    // Covers the whole table and not just this holder, so that code 5, the neighbour's main IPI
    // code, would show up if the change reached too far.
    const QString flags = QStringLiteral("SELECT idcodead||':'||ismain FROM codesad ORDER BY idcodead");

    // Making code 2 the main one takes the flag from code 1, which has the same holder and type.
    // Code 3 keeps its own because it is of another type.
    focus(w->gCodes, QStringLiteral("idcodead"), 2);
    w->gCodes->navigator()->click(w->NavBtn_Codes_Main);
    EXPECT_EQ(rows(flags), QStringLiteral("1:false 2:true 3:true 4:false 5:true"));
    // Again on the code that is main already: it stays the main one.
    focus(w->gCodes, QStringLiteral("idcodead"), 2);
    w->gCodes->navigator()->click(w->NavBtn_Codes_Main);
    EXPECT_EQ(rows(flags), QStringLiteral("1:false 2:true 3:true 4:false 5:true"));

    // For an internal code the click is answered with a message and changes no flag at all, not
    // even those of the other types.
    focus(w->gCodes, QStringLiteral("idcodead"), 4);
    w->gCodes->navigator()->click(w->NavBtn_Codes_Main);
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Cette opération est inutile sur ce type de code"});
    EXPECT_EQ(rows(flags), QStringLiteral("1:false 2:true 3:true 4:false 5:true"));
}

TEST_F(FicheADTest, AnIpiCodeTypedInTheCodesTabIsTheHoldersIpiNumberEverywhere)
{
    const int id = newHolder(QStringLiteral("PLUME"));
    auto w = open(id);
    // The field is looked up by its object name, so renaming the widget breaks this test at run
    // time and not at build time.
    auto *ipi = w->findChild<QLineEdit *>(QStringLiteral("Ecodeipi"));
    ASSERT_NE(ipi, nullptr);
    // Shown, never typed: it looks read-only too.
    EXPECT_TRUE(ipi->isReadOnly());
    EXPECT_EQ(ipi->palette().color(QPalette::Base), ipi->palette().color(QPalette::Window));
    w->PC->setCurrentWidget(w->tsCodes);
    // Adds a code the way the tab does, through its dataset, and returns the id read back after
    // the post. The later steps need that id to find the row again.
    auto type = [&](const char *codetype, const char *code) {
        w->qCodes->append();
        w->qCodes->setValue(QStringLiteral("codetype"), QString::fromUtf8(codetype));
        w->qCodes->setValue(QStringLiteral("code"), QString::fromUtf8(code));
        w->qCodes->post();
        return w->qCodes->field(QStringLiteral("idcodead")).asInteger();
    };
    const QString stored = QStringLiteral("SELECT COALESCE(codeipi, 'none') FROM ad WHERE idad=%1").arg(id);
    // A code of another type must leave the holder's IPI column empty.
    type("CoAd", "C-1");
    EXPECT_EQ(db.scalar(stored), "none");
    // Any spelling of the type; the code as typed, trimmed.
    const int first = type("ipi", " 00052345678 ");
    EXPECT_EQ(db.scalar(stored), "00052345678");
    EXPECT_EQ(ipi->text(), QStringLiteral("00052345678"));
    // A second one does not replace the first until it is made the main one.
    const int second = type("IPI", "00099999999");
    EXPECT_EQ(db.scalar(stored), "00052345678");
    // Moving the main flag changes the holder's column and the field in the open window at once,
    // with no save in between.
    focus(w->gCodes, QStringLiteral("idcodead"), second);
    w->gCodes->navigator()->click(w->NavBtn_Codes_Main);
    EXPECT_EQ(db.scalar(stored), "00099999999");
    EXPECT_EQ(ipi->text(), QStringLiteral("00099999999"));
    // The lists and the exports read the holder's column: the holders' lookup of the
    // agreements and the copyright grid, the copyright query of the exports.
    kest::core::DM->qluAdRoy->refresh();
    ASSERT_TRUE(kest::core::DM->qluAdRoy->locate(QStringLiteral("idad"), id));
    EXPECT_EQ(kest::core::DM->qluAdRoy->field(QStringLiteral("codeipi")).asString(), QStringLiteral("00099999999"));
    // When the last IPI code goes, so does the number.
    for (int code : {second, first}) {
        ASSERT_TRUE(w->qCodes->locate(QStringLiteral("idcodead"), code));
        w->qCodes->remove();
    }
    EXPECT_EQ(db.scalar(stored), "none");
    EXPECT_TRUE(ipi->text().isEmpty());
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << Dialogs::shownTexts().join(" | ").toStdString();
}

TEST_F(FicheADTest, ThePreferredCodeIsSavedWithTheRowAndCancelledWithIt)
{
    const int id = newHolder(QStringLiteral("Préféré"));
    db.exec(QStringLiteral("UPDATE ad SET codecle='OLD' WHERE idad=%1").arg(id));
    db.exec(QStringLiteral("INSERT INTO codesad (idad, codetype, code) VALUES (%1, 'IPI', '00012345678')").arg(id));
    auto w = open(id);
    w->PC->setCurrentWidget(w->tsCodes);
    w->gCodes->setFocusedSourceRow(0);
    // The button only puts the code in the holder's row and leaves that row in edit. The field
    // shows the new code while the table still holds OLD, and Cancel can therefore undo it.
    w->gCodes->navigator()->click(w->NavBtn_Codes_Preferred);
    EXPECT_EQ(w->qAd->state(), kest::db::DatasetState::Edit);
    EXPECT_EQ(w->ECodeCle->text(), QStringLiteral("00012345678"));
    EXPECT_EQ(row(id, "codecle"), QStringLiteral("OLD"));
    w->aCancelExecute();
    EXPECT_EQ(row(id, "codecle"), QStringLiteral("OLD"));

    auto again = open(id);
    again->PC->setCurrentWidget(again->tsCodes);
    again->gCodes->setFocusedSourceRow(0);
    // Calls the button's handler directly in a second window on the same holder. This time OK ends
    // the edit, and the code reaches the table.
    again->SetPreferredCodeClick();
    again->aOkExecute();
    EXPECT_EQ(row(id, "codecle"), QStringLiteral("00012345678"));
}

// ---------------------------------------------------------------- directory links

TEST_F(FicheADTest, OneMainDirectoryLinkAmongThree)
{
    const int id = newHolder(QStringLiteral("Liens"));
    const int other = newHolder(QStringLiteral("Voisin"));
    db.exec("INSERT INTO annuaire (idannuaire, fullname) VALUES (1, 'Un'), (2, 'Deux'), (3, 'Trois')");
    // The three links start with the flag true, NULL and false, the three values it can hold. The
    // neighbour is linked to the same entry 1, so an update by entry alone would hit that row too.
    db.exec(QStringLiteral("INSERT INTO liensacteursannuaire (idacteur, idannuaire, ismain) VALUES "
                           "(%1, 1, true), (%1, 2, NULL), (%1, 3, false), (%2, 1, true)")
                .arg(id)
                .arg(other));
    auto w = open(id);
    EXPECT_EQ(columnTexts(w->gLiensAnnuaire, QStringLiteral("idannuaire")).size(), 3);
    focus(w->gLiensAnnuaire, QStringLiteral("idannuaire"), 3);
    w->gLiensAnnuaire->navigator()->click(w->NavBtn_Liens_Main);
    // Both of the other links end up as false, including the one that was NULL, which would
    // otherwise show as "-" here.
    EXPECT_EQ(rows(QStringLiteral("SELECT idannuaire||':'||COALESCE(ismain::TEXT,'-') FROM liensacteursannuaire "
                                  "WHERE idacteur=%1 ORDER BY idannuaire").arg(id)),
              QStringLiteral("1:false 2:false 3:true"));
    EXPECT_EQ(rows(QStringLiteral("SELECT ismain::TEXT FROM liensacteursannuaire WHERE idacteur=%1").arg(other)),
              QStringLiteral("true"));
    EXPECT_EQ(w->qLiensActeursAnnuaire->recordCount(), 3);

    // The button column opens the row's entry.
    focus(w->gLiensAnnuaire, QStringLiteral("idannuaire"), 2);
    // The row passed in is the grid's focused source row, set just before to entry 2, which isn't
    // the main one. So the entry opened depends on the row and not on the flag.
    TFFicheAnnuaire *entry = w->OpenLinkedAnnuaire(w->gLiensAnnuaire->focusedSourceRow());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->qAnnuaire->field(QStringLiteral("fullname")).asString(), QStringLiteral("Deux"));
}

TEST_F(FicheADTest, ANewDirectoryEntryTakesTheHoldersContactColumns)
{
    // The two holders separate the sources of the full name: without a postal recipient it is the
    // holder's name, and with one it is the recipient, so "Durand" gives way to "Éditions Durand".
    const int named = newHolder(QStringLiteral("Martin Paul"));
    db.exec(QStringLiteral("UPDATE ad SET destinatairepostal=NULL, numsecu='1 84 12 75 123 456 78', "
                           "email='paul@example.org', etranger=true, lastname='Martin', firstname=NULL "
                           "WHERE idad=%1").arg(named));
    const int recipient = newHolder(QStringLiteral("Durand"));
    db.exec(QStringLiteral("UPDATE ad SET destinatairepostal='Éditions Durand', adresse='1 rue X' WHERE idad=%1")
                .arg(recipient));
    struct Case {
        int idad;
        const char *expected; // fullname, email, isforeign, socialsecuritynumber, lastname, firstname, address
    };
    const Case cases[] = {
        {named, "Martin Paul|paul@example.org|true|1 84 12 75 123 456 78|Martin|-|-"},
        {recipient, "Éditions Durand|-|false|-|-|-|1 rue X"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.idad);
        auto w = open(c.idad);
        // One click creates both the directory entry and the link to it, which is why the entry's
        // id can be read from the holder's only link.
        w->gLiensAnnuaire->navigator()->click(w->NavBtn_Liens_New);
        const QString id = db.scalar(
            QStringLiteral("SELECT idannuaire FROM liensacteursannuaire WHERE idacteur=%1").arg(c.idad));
        ASSERT_NE(id, QStringLiteral("<null>"));
        // concat_ws leaves out NULL arguments, so the columns that may be empty are turned into
        // "-" first. Without that the later values would move up a place and a missing email could
        // pass for a missing name.
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT concat_ws('|', fullname, COALESCE(email,'-'), "
                                           "COALESCE(isforeign::TEXT,'-'), COALESCE(socialsecuritynumber,'-'), "
                                           "COALESCE(lastname,'-'), COALESCE(firstname,'-'), COALESCE(address,'-')) "
                                           "FROM annuaire WHERE idannuaire=%1").arg(id)),
                  QString::fromUtf8(c.expected));
        // The holder's lookup knows the entry; the grid lists it from its next refresh.
        EXPECT_TRUE(w->qluAnnuaire->locate(QStringLiteral("idannuaire"), id.toLongLong()));
        w->gLiensAnnuaire->navigator()->click(B::Refresh);
        EXPECT_EQ(w->qLiensActeursAnnuaire->recordCount(), 1);
    }
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
}

TEST_F(FicheADTest, ANameLongerThanItsColumnStopsInTheEditorAndAPasteIsTold)
{
    const int id = db.scalar("INSERT INTO ad (nom) VALUES ('Court') RETURNING idad").toInt();
    auto w = open(id);
    w->show();
    w->ENom->setFocus();
    w->ENom->selectAll();
    // Typed: the editor stops at the column's 100 characters.
    QTest::keyClicks(w->ENom, QString(120, u'a'));
    EXPECT_EQ(w->ENom->text().size(), 100);
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
    // Pasted: cut in the editor, and said.
    QApplication::clipboard()->setText(QString(130, u'b'));
    w->ENom->selectAll();
    w->ENom->paste();
    // Lets the events left by the paste run before the text and the message are checked.
    QApplication::processEvents();
    EXPECT_EQ(w->ENom->text(), QString(100, u'b'));
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{QString::fromUtf8("Le texte dépasse 100 caractères : sa fin a été coupée.")});
    // The dataset has to hold the cut text as well: the full 130 characters would be refused by
    // the server on saving.
    EXPECT_EQ(w->qAd->field(QStringLiteral("nom")).asString(), QString(100, u'b'));
    // Drops the edit left on the row, so the window isn't destroyed with a change still pending.
    w->qAd->cancel();
}
