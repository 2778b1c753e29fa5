// The group window against a seeded database: its ISRC allocation, the temporary
// group's close, the tiles, the tags, the disc and film tabs and the actors tab.
#include "../records/RecordsFixture.h"

#include "core/LangConsts.h"
#include "core/Utils.h"
#include "core/Wtool32.h"
#include "groups/Atelier2.h"
#include "groups/frameFicheGroupeActeursDuGroupe.h"
#include "groups/frameFicheGroupeAtelier.h"
#include "groups/frameFicheGroupeDisque.h"
#include "groups/frameFicheGroupeFilm.h"
#include "groups/frameFicheGroupeTags.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/MemTable.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/TileBar.h"

#include "platform/ui/ModelFields.h"

#include <QCheckBox>
#include <QLabel>
#include <QTabWidget>
#include <QDate>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

#include <thread>

using kest::groups::TFAtelierCatalogue;
using kest::ui::Dialogs;

namespace {

// Drives the group window and its frames against real rows: a test seeds groups, works and codes
// through the fixture helpers, opens the window, then calls a handler or clicks a widget and
// compares the database, the dataset or the screen. Rows the window should show at opening are
// inserted before open(); rows changed later by SQL need a handler that reads again or an explicit
// refresh. Expected codes are built from today's two-digit year, not from a constant. The dialog
// script, the language, the record forms and the works frame factory outlive a window, so tests
// reset what they rely on.
QString yy()
{
    return kest::TwoDigits(QDate::currentDate().year() % 100);
}

class Atelier2Test : public kest::test::RecordsTest
{
protected:
    // The base goes first because it sets up the module whose dm is dereferenced on the next line.
    // The three lookup datasets are opened here, ahead of any window.
    void SetUp() override
    {
        RecordsTest::SetUp();
        kest::core::TDM *dm = module->dm.get();
        for (kest::db::PgQuery *q : {dm->qTypesGroupes, dm->qTypesFilms, dm->qLuTerritoires})
            q->open();
    }

    void TearDown() override
    {
        // Many tests leave their window open; these are destroyed here, before the base class
        // tears down its own part.
        for (QWidget *w : kest::core::ApplicationWindows())
            delete w;
        // The form opener and the frame factory registered by tests capture local variables by
        // reference. Left in place, they would point into a finished test's stack when the next
        // one opens a window or a record.
        kest::core::UnregisterRecordForm(QStringLiteral("idad"));
        kest::groups::SetGroupWorksFrameFactory({});
        // The role label test switches to English, while the other tests compare French texts.
        kest::core::SetCurrentLanguageCode(QStringLiteral("fr"));
        RecordsTest::TearDown();
    }

    // RETURNING hands back the generated idgroupe in the same statement, so no second query is
    // needed to find the row.
    int newGroup(const QString &name, bool temporary = false)
    {
        return db.scalar(QStringLiteral("INSERT INTO groupes (nom, istemporary) VALUES (%1, %2) RETURNING idgroupe")
                             .arg(literal(name), temporary ? QStringLiteral("TRUE") : QStringLiteral("FALSE")))
            .toInt();
    }

    // idsociete is pasted into the SQL as text, not quoted: the default "NULL" therefore becomes a
    // real SQL NULL, and callers pass a company as QString::number(id). The work is linked to the
    // group through oegroupes.
    int groupWork(int idgroupe, const QString &title, const QString &idsociete = QStringLiteral("NULL"))
    {
        const int id = newWork(title);
        db.exec(QStringLiteral("UPDATE oeu SET idsociete=%1 WHERE idoeu=%2").arg(idsociete).arg(id));
        db.exec(QStringLiteral("INSERT INTO oegroupes (idgroupe, idoeu) VALUES (%1, %2)").arg(idgroupe).arg(id));
        return id;
    }

    // A null QString stores a NULL prefix; an empty but non-null one would go through literal()
    // and be stored as text instead. Every company gets the same name, so rows differ by id and
    // prefix alone.
    int company(const QString &prefix)
    {
        return db.scalar(QStringLiteral("INSERT INTO societes (nom, isrcprefix) VALUES ('Soc', %1) RETURNING idsociete")
                             .arg(prefix.isNull() ? QStringLiteral("NULL") : literal(prefix)))
            .toInt();
    }

    // The window is shown as a plain window; the tests close it themselves.
    TFAtelierCatalogue *open(int idgroupe)
    {
        // There is no parent to own the window: it goes away by being closed, by an explicit
        // delete in the test, or in TearDown.
        auto *w = new TFAtelierCatalogue(nullptr, idgroupe);
        kest::core::ShowMdiChild(w);
        return w;
    }

    // With no ISRC row, string_agg returns NULL, which reads as "<null>" here. Several codes come
    // back joined by commas, so a match with one code also proves that no second one was added.
    QString isrcOf(int idoeu)
    {
        return db.scalar(QStringLiteral("SELECT string_agg(code, ',' ORDER BY code) FROM codesoeuvres "
                                        "WHERE codetype='ISRC' AND idoeu=%1").arg(idoeu));
    }

    // Flattens the ISRC panel to one string, a row as prefix|code|serial and the rows parted by a
    // space. A prefix without a code this year reads "FRXYZ||0": empty code, serial 0.
    static QString panel(TFAtelierCatalogue *w)
    {
        QStringList rows;
        for (int r = 0; r < w->vtISRC->recordCount(); ++r)
            rows << QStringLiteral("%1|%2|%3").arg(w->vtISRC->value(r, "prefix").toString(),
                                                  w->vtISRC->value(r, "code").toString(),
                                                  w->vtISRC->value(r, "serial").toString());
        return rows.join(' ');
    }
};

// ---------------------------------------------------------------- ISRC

TEST_F(Atelier2Test, IsrcCodesContinueEachPrefixAndYearAndSkipWorksThatHaveOne)
{
    const QString y = yy();
    const int abc = company("FRABC");
    const int xyz = company("FRXYZ");
    const int g = newGroup("Album");
    const int outside = newWork("Hors groupe");
    // The codes sit on a work outside the group, so the serial has to be sought over all works.
    // FRABC reached 41 this year; FRXYZ reached 77 last year, which must not count, so it starts
    // again at 1.
    db.exec(QStringLiteral("INSERT INTO codesoeuvres (idoeu, codetype, code) VALUES (%1,'ISRC','FRABC%2%3'), "
                           "(%1,'ISRC','FRXYZ%4%5')")
                .arg(outside)
                .arg(y, "00041", kest::TwoDigits((QDate::currentDate().year() - 1) % 100), "00077"));
    const int a1 = groupWork(g, "A1", QString::number(abc));
    const int coded = groupWork(g, "Déjà codée", QString::number(abc));
    // "XX" has no prefix, year or serial, yet an ISRC row of any content is enough for the work to
    // be passed over.
    db.exec(QStringLiteral("INSERT INTO codesoeuvres (idoeu, codetype, code) VALUES (%1,'ISRC','XX')").arg(coded));
    const int x1 = groupWork(g, "X1", QString::number(xyz));
    const int none = groupWork(g, "Sans société");

    TFAtelierCatalogue *w = open(g);
    // The highest code of this year only; none this year for FRXYZ.
    EXPECT_EQ(panel(w), QStringLiteral("FRABC|FRABC%1|41 FRXYZ||0").arg(y + "00041"));
    EXPECT_TRUE(w->BAttribuerCodesIsrc->isEnabled());
    // Two of the four works qualify: one already has a code and one has no company, hence no
    // prefix to build from.
    EXPECT_EQ(w->BAttribuerCodesIsrcClick(), 2);
    EXPECT_EQ(isrcOf(a1), "FRABC" + y + "00042");
    EXPECT_EQ(isrcOf(x1), "FRXYZ" + y + "00001");
    EXPECT_EQ(isrcOf(coded), "XX");
    EXPECT_EQ(isrcOf(none), "<null>");
    // The panel is brought up to date by the click itself; the test asks for no refresh.
    EXPECT_EQ(panel(w), QStringLiteral("FRABC|FRABC%1|42 FRXYZ|FRXYZ%2|1").arg(y + "00042", y + "00001"));
    EXPECT_TRUE(w->mLogs->toPlainText().endsWith("Codes ajoutés : 2"));
    // Nothing is left to code: a second run adds nothing.
    EXPECT_EQ(w->BAttribuerCodesIsrcClick(), 0);
}

TEST_F(Atelier2Test, IsrcCodesAreNeverIssuedTwiceAcrossCompaniesOfOnePrefixOrAfterALetteredCode)
{
    const QString y = yy();
    // Two companies of one prefix; a code of this year whose designation holds a
    // letter sorts above the numeric ones and must not restart the serial.
    const int one = company("FRABC");
    const int two = company("FRABC");
    const int xyz = company("FRXYZ");
    const int outside = newWork("Hors groupe");
    // FRXYZ holds 00001 and A0001 for this year. Taking the highest text would pick A0001, which
    // gives no number; the serial must come from 00001, so the next code is 00002.
    db.exec(QStringLiteral("INSERT INTO codesoeuvres (idoeu, codetype, code) VALUES (%1,'ISRC','FRABC%2'), "
                           "(%1,'ISRC','FRXYZ%3'), (%1,'ISRC','FRXYZ%4')")
                .arg(outside)
                .arg(y + "00007", y + "00001", y + "A0001"));
    const int g = newGroup("Album");
    const int a = groupWork(g, "A", QString::number(one));
    const int b = groupWork(g, "B", QString::number(two));
    const int x = groupWork(g, "X", QString::number(xyz));

    TFAtelierCatalogue *w = open(g);
    // The panel has a row for each company, not for each prefix, so FRABC is listed twice with the
    // same last code.
    EXPECT_EQ(panel(w), QStringLiteral("FRABC|FRABC%1|7 FRABC|FRABC%1|7 FRXYZ|FRXYZ%2|1").arg(y + "00007", y + "00001"));
    EXPECT_EQ(w->BAttribuerCodesIsrcClick(), 3);
    // Both companies draw from one series: after 7, the first work gets 8 and the second 9. A
    // counter kept per company would give 8 twice.
    EXPECT_EQ(isrcOf(a), "FRABC" + y + "00008");
    EXPECT_EQ(isrcOf(b), "FRABC" + y + "00009");
    EXPECT_EQ(isrcOf(x), "FRXYZ" + y + "00002");
    // Distinct codes over all codes: three seeded and three issued, none of them repeated.
    EXPECT_EQ(db.scalar("SELECT COUNT(DISTINCT code)||'/'||COUNT(*) FROM codesoeuvres WHERE codetype='ISRC'"), "6/6");
    EXPECT_EQ(panel(w), QStringLiteral("FRABC|FRABC%1|9 FRABC|FRABC%1|9 FRXYZ|FRXYZ%2|2").arg(y + "00009", y + "00002"));

    // A code written in small letters counts as well.
    db.exec(QStringLiteral("INSERT INTO codesoeuvres (idoeu, codetype, code) VALUES (%1,'ISRC','frabc%2')")
                .arg(outside)
                .arg(y + "00010"));
    // The work joins the group after the window was opened, and the click still finds it, so the
    // works are read at the click. The highest code is now the lower-case one ending in 00010; a
    // case-sensitive search would stop at 00009 and issue 00010 again.
    const int c = groupWork(g, "C", QString::number(one));
    EXPECT_EQ(w->BAttribuerCodesIsrcClick(), 1);
    EXPECT_EQ(isrcOf(c), "FRABC" + y + "00011");
}

TEST_F(Atelier2Test, IsrcPanelOfWorksWithoutCompanyOrWithoutPrefix)
{
    const int g = newGroup("Sans société");
    const int w0 = groupWork(g, "Libre");
    TFAtelierCatalogue *w = open(g);
    EXPECT_EQ(w->vtISRC->recordCount(), 0);
    EXPECT_EQ(w->BAttribuerCodesIsrcClick(), 0);
    // The log line is written even when nothing was added, with a count of 0.
    EXPECT_EQ(w->mLogs->toPlainText(), "Codes ajoutés : 0");
    EXPECT_EQ(isrcOf(w0), "<null>");

    const int g2 = newGroup("Préfixe manquant");
    const int noPrefix = company(QString());
    const int good = company("FRGOO");
    const int w1 = groupWork(g2, "Un", QString::number(noPrefix));
    const int w2 = groupWork(g2, "Deux", QString::number(good));
    TFAtelierCatalogue *v = open(g2);
    // A company without prefix still gets a row, with a marker in place of the prefix and both
    // code and serial empty, unlike the 0 of a prefix that merely has no code yet.
    EXPECT_EQ(panel(v), "* MANQUANT *|| FRGOO||0");
    // One company without prefix stops the allocation for the whole window.
    EXPECT_FALSE(v->BAttribuerCodesIsrc->isEnabled());
    // Calling the handler directly goes round the disabled button, so this shows that the handler
    // refuses by itself. Even the work whose company has a prefix gets no code.
    EXPECT_EQ(v->BAttribuerCodesIsrcClick(), 0);
    EXPECT_EQ(isrcOf(w1) + isrcOf(w2), "<null><null>");
}

TEST_F(Atelier2Test, IsrcAllocationWaitsForAnotherSessionAndNeverRepeatsItsCode)
{
    const QString y = yy();
    const int abc = company("FRABC");
    const int g = newGroup("Album");
    const int mine = groupWork(g, "Mienne", QString::number(abc));
    const int theirs = newWork("Autre session");
    TFAtelierCatalogue *w = open(g);
    ASSERT_EQ(panel(w), "FRABC||0");

    // Another user takes the same prefix and year and commits a code a moment later.
    PGconn *other = db.connectRaw();
    // The second connection is essential: PostgreSQL lets a session take an advisory lock it
    // already holds, so a lock taken on the window's own connection would block nothing. Results
    // are cleared without being looked at.
    auto run = [other](const QString &sql) { PQclear(PQexec(other, sql.toUtf8().constData())); };
    run("BEGIN");
    // A transaction-level lock is released by COMMIT, at the moment the inserted row becomes
    // visible to others. A click that did not wait would see no code for this prefix and issue
    // 00001 as well.
    run(QStringLiteral("SELECT pg_advisory_xact_lock(hashtext('codesoeuvres.isrc:FRABC%1'))").arg(y));
    run(QStringLiteral("INSERT INTO codesoeuvres (idoeu, codetype, code) VALUES (%1,'ISRC','FRABC%2')").arg(theirs).arg(y + "00001"));
    // The click blocks the main thread while it waits for the lock, so the COMMIT has to come from
    // another thread. The delay gives the click time to start while the lock is still held.
    std::thread commitLater([&run] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        run("COMMIT");
    });
    const int added = w->BAttribuerCodesIsrcClick();
    // The join comes before PQfinish because the thread still uses the connection until its COMMIT
    // returns.
    commitLater.join();
    PQfinish(other);
    EXPECT_EQ(added, 1);
    EXPECT_EQ(isrcOf(mine), "FRABC" + y + "00002");
    EXPECT_EQ(db.scalar("SELECT COUNT(DISTINCT code)||'/'||COUNT(*) FROM codesoeuvres WHERE codetype='ISRC'"), "2/2");
}

TEST_F(Atelier2Test, AFailingIsrcInsertAddsNothingAndKeepsThePanel)
{
    const int abc = company("FRABC");
    const int g = newGroup("Album");
    const int first = groupWork(g, "Première", QString::number(abc));
    const int refused = groupWork(g, "Refusée", QString::number(abc));
    // The trigger rejects the code of one work only. The other work's insert would succeed alone,
    // so its missing code afterwards shows that the allocation is all or nothing.
    db.exec(QStringLiteral("CREATE FUNCTION refuse_isrc() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                           "IF NEW.idoeu=%1 THEN RAISE EXCEPTION 'code refusé'; END IF; RETURN NEW; END $$; "
                           "CREATE TRIGGER refuse_isrc BEFORE INSERT ON codesoeuvres FOR EACH ROW "
                           "EXECUTE FUNCTION refuse_isrc();").arg(refused));
    TFAtelierCatalogue *w = open(g);
    // The button is clicked instead of calling the handler, so the database error takes the path a
    // user would see and ends up in a dialog.
    w->BAttribuerCodesIsrc->click();
    EXPECT_TRUE(Dialogs::shownTexts().join('\n').contains("code refusé"));
    EXPECT_EQ(isrcOf(first), "<null>");
    EXPECT_EQ(panel(w), "FRABC||0");
    EXPECT_TRUE(w->mLogs->toPlainText().isEmpty());
}

// ---------------------------------------------------------------- closing

TEST_F(Atelier2Test, ClosingATemporaryGroupDeletesKeepsOrMakesItPermanent)
{
    // One row for each button of the closing question. "edit" leaves an unsaved name first, to
    // show that the usual save question is not asked on top: "dialogs" counts all boxes, and stays
    // at 1 even then. "closes" is what close() must return.
    struct Case {
        const char *answer;
        bool edit;
        bool closes;
        const char *expected; // the group's istemporary afterwards, empty when deleted
        int dialogs;
    } cases[] = {
        {"Oui", true, true, "", 1},  // deleted, no save question
        {"Non", false, true, "t", 1},
        {"Ignorer", false, true, "f", 1},  // permanent, no second question
        {"Annuler", true, false, "t", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        // Clears the boxes of the previous case; otherwise the count and first() below would
        // include them.
        Dialogs::resetScript();
        const int g = newGroup("Temporaire", true);
        TFAtelierCatalogue *w = open(g);
        if (c.edit) {
            w->ENom->setText("Nouveau nom");
            // setText() resets the modified flag and does not emit editingFinished, so both are
            // supplied by hand to imitate typing. The assertion then makes sure that the edit
            // reached the dataset.
            w->ENom->setModified(true);
            Q_EMIT w->ENom->editingFinished();
            ASSERT_EQ(w->qGroupe->state(), kest::db::DatasetState::Edit);
        }
        Dialogs::queueAnswer(c.answer);
        // The guarded pointer turns null when the window is destroyed, which tells a closed window
        // from one kept open without touching freed memory.
        QPointer<TFAtelierCatalogue> alive(w);
        EXPECT_EQ(w->close(), c.closes);
        // Deletion on close is deferred to the event loop, so events must run before the pointer
        // is checked.
        pump();
        // A deleted group gives no row, which reads as an empty string and so differs from a
        // stored "f".
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT istemporary FROM groupes WHERE idgroupe=%1").arg(g)), c.expected);
        EXPECT_EQ(Dialogs::shown().size(), c.dialogs);
        EXPECT_EQ(Dialogs::shown().first().caption, "Groupe temporaire");
        // Each button once: the box's own "Annuler" is the only one.
        EXPECT_EQ(Dialogs::shown().first().choices, (QStringList{"Oui", "Non", "Ignorer", "Annuler"}));
        EXPECT_EQ(bool(alive), !c.closes);
        if (alive) {
            // Only the "Annuler" case gets here, with its edit still pending. The edit is dropped
            // and delete-on-close switched off, so that the delete below is the only one.
            w->qGroupe->cancel();
            w->setAttribute(Qt::WA_DeleteOnClose, false);
            delete w;
        }
    }
}

TEST_F(Atelier2Test, TheTemporaryBoxStoresWhatItsCaptionSays)
{
    const int g = newGroup("Groupe");
    TFAtelierCatalogue *w = open(g);
    // Ticking and unticking run on one window, and the database is read right after each click:
    // the box posts at once, without a save. Its text stays the same while the tooltip follows the
    // state.
    for (bool tick : {true, false}) {
        SCOPED_TRACE(tick);
        w->swTemporaire->click();
        EXPECT_EQ(w->swTemporaire->isChecked(), tick);
        EXPECT_EQ(w->swTemporaire->text(), "Temporaire");
        EXPECT_EQ(w->swTemporaire->toolTip(), tick ? "Temporaire" : "Permanent");
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT istemporary FROM groupes WHERE idgroupe=%1").arg(g)), tick ? "t" : "f");
    }
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    delete w;
}

TEST_F(Atelier2Test, UnsavedEditsOfAPermanentGroupAreAskedAbout)
{
    const int g = newGroup("Avant");
    TFAtelierCatalogue *w = open(g);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("%1 - Avant").arg(g));
    w->ENom->setText("Après");
    w->ENom->setModified(true);
    Q_EMIT w->ENom->editingFinished();
    // "Cancel" keeps both the window and the pending edit, which is why the second close() asks
    // again; "Yes" then saves before closing. Unlike the temporary group's box, these answers are
    // queued under English names.
    Dialogs::queueAnswer("Cancel");
    EXPECT_FALSE(w->close());
    Dialogs::queueAnswer("Yes");
    EXPECT_TRUE(w->close());
    EXPECT_EQ(Dialogs::shownTexts().last(), "Ce groupe n'est pas enregistré. \nEnregistrer la fiche ?");
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT nom FROM groupes WHERE idgroupe=%1").arg(g)), "Après");
}

// ---------------------------------------------------------------- tiles, tags, film, disc

TEST_F(Atelier2Test, TilesMakeTheirFramesOnceAndRecueilCannotBeActivated)
{
    const int g = newGroup("Tuiles");
    TFAtelierCatalogue *w = open(g);
    kest::ui::TileBar *bar = w->dxTileBar1;
    EXPECT_EQ(bar->activeTile(), "tbiOeuvresDuGroupe");
    EXPECT_EQ(bar->tileNames(), QStringList({"tbiOeuvresDuGroupe", "tbiActeurDuGroupe", "tbiAtelier", "tbiFilm",
                                             "tbiRecueil", "tbiDisque"}));
    // A disabled tile makes ActivateTile return false and leaves the active tile as it was, even
    // when called from code.
    EXPECT_FALSE(bar->isTileEnabled("tbiRecueil"));
    EXPECT_FALSE(w->ActivateTile("tbiRecueil"));
    EXPECT_EQ(bar->activeTile(), "tbiOeuvresDuGroupe");
    // Frames are made when their tile is first activated, so the pointer is null until then and
    // callers must not use it earlier.
    EXPECT_EQ(w->frmAtelier, nullptr);
    ASSERT_TRUE(w->ActivateTile("tbiAtelier"));
    ASSERT_NE(w->frmAtelier, nullptr);
    EXPECT_EQ(w->frmAtelier->dxTileBar1->activeTile(), "tbiActionsSurActeurs");
    EXPECT_EQ(w->frmAtelier->Group(), w);
    auto *first = w->frmAtelier;
    w->ActivateTile("tbiFilm");
    w->ActivateTile("tbiAtelier");
    // Leaving the tile and coming back gives the same pointer, so the frame and its state survive
    // a change of tile.
    EXPECT_EQ(w->frmAtelier, first);
    // The export button opens the catalogue export window (tested with that window).
    EXPECT_TRUE(w->BExportCatalogue->isEnabled());
    // The condition of an automatic group is typed only while its button is down.
    EXPECT_TRUE(w->ECondition->isReadOnly());
    w->BToggleCondition->click();
    EXPECT_FALSE(w->ECondition->isReadOnly());
    w->BToggleCondition->click();
    EXPECT_TRUE(w->ECondition->isReadOnly());
}

TEST_F(Atelier2Test, GroupTagsMoveBetweenTheTwoLists)
{
    // The third tag has another object type, and no list below may show it for a group.
    db.exec("INSERT INTO tags (idtag, name, objecttype) VALUES (1, 'Export', 'G'), (2, 'Archive', 'G'), (3, 'Œuvre', 'W')");
    const int g = newGroup("Tags");
    TFAtelierCatalogue *w = open(g);
    kest::groups::TfrmFicheGroupeTags *t = w->frmTags;
    // Walks the dataset from its first row and leaves it at the end, so the row to act on has to
    // be chosen after this call, not before.
    auto names = [](kest::db::PgQuery *q, const char *field) {
        QStringList out;
        for (q->first(); !q->eof(); q->next())
            out << q->field(field).asString();
        return out.join(',');
    };
    EXPECT_EQ(names(t->qAvailableTags, "name"), "Archive,Export");
    t->gAvailableTags->locate("idtag", 1);
    t->BAddTagClick();
    EXPECT_EQ(names(t->qTagLinks, "tagname"), "Export");
    EXPECT_EQ(names(t->qAvailableTags, "name"), "Archive");
    t->gTagLinks->setFocusedSourceRow(0);
    t->BRemoveTagClick();
    EXPECT_EQ(names(t->qTagLinks, "tagname"), "");
    EXPECT_EQ(names(t->qAvailableTags, "name"), "Archive,Export");
    // Nothing chosen: nothing happens.
    t->BRemoveTagClick();
    // The link row is really gone from the table, not just hidden from the list.
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM taglinks"), "0");
}

TEST_F(Atelier2Test, TheDiscCopiesItsAlbumIntoTheIsrcRowsOfItsWorksOnly)
{
    const int g = newGroup("Disque");
    const int w1 = groupWork(g, "Un");
    const int w2 = groupWork(g, "Deux");
    const int noIsrc = groupWork(g, "Sans ISRC");
    const int outside = newWork("Dehors");
    // Four situations: a group work whose JSON already has a key, one with NULL, a work outside
    // the group, and a group work with a code of another type. Only the first two may change.
    db.exec(QStringLiteral("INSERT INTO codesoeuvres (idoeu, codetype, code, additionalinfo) VALUES "
                           "(%1,'ISRC','A','{\"bpm\": 120}'), (%2,'ISRC','B',NULL), (%3,'ISRC','C',NULL), "
                           "(%4,'ISWC','T-1',NULL)").arg(w1).arg(w2).arg(outside).arg(noIsrc));
    TFAtelierCatalogue *w = open(g);
    ASSERT_TRUE(w->ActivateTile("tbiDisque"));
    kest::groups::TfrmFicheGroupeDisque *d = w->frmDisque;
    auto *title = qobject_cast<QLineEdit *>(d->Editor("rec_albumtitle"));
    ASSERT_NE(title, nullptr);
    title->setText("Best of");
    title->setModified(true);
    Q_EMIT title->editingFinished();
    // No genre yet: the other keys stay, a NULL becomes an empty object.
    d->BCopyToISRCsClick();
    // The copy posts the pending title before it writes, so the dataset is back in Browse without
    // a separate save.
    EXPECT_EQ(w->qGroupe->state(), kest::db::DatasetState::Browse);
    auto rows = [this] {
        return db.scalar("SELECT string_agg(code||'='||COALESCE(albumtitle,'-')||' '||COALESCE(additionalinfo::text,'-'), "
                         "'; ' ORDER BY code) FROM codesoeuvres");
    };
    // '-' stands for NULL in rows(). A keeps its bpm, B goes from NULL to {}, and C and T-1 still
    // have neither title nor JSON.
    EXPECT_EQ(rows(), "A=Best of {\"bpm\": 120}; B=Best of {}; C=- -; T-1=- -");
    // The genre is written behind the window's back, and the next copy still picks it up. It is
    // merged as one more key: bpm stays beside scpp_genre in A.
    db.exec(QStringLiteral("UPDATE groupes SET rec_scpp_genre=17 WHERE idgroupe=%1").arg(g));
    d->BCopyToISRCsClick();
    EXPECT_EQ(rows(), "A=Best of {\"bpm\": 120, \"scpp_genre\": 17}; B=Best of {\"scpp_genre\": 17}; C=- -; T-1=- -");
}

TEST_F(Atelier2Test, TheFilmProductionYearStaysBetween1900And2100)
{
    const int g = newGroup("Film");
    TFAtelierCatalogue *w = open(g);
    ASSERT_TRUE(w->ActivateTile("tbiFilm"));
    // The editor may be a composite holding a line edit or the line edit itself, so the child is
    // looked for first and the cast is the fallback.
    auto *year = w->frmFilm->Editor("av_anneeproduction")->findChild<QLineEdit *>();
    if (!year)
        year = qobject_cast<QLineEdit *>(w->frmFilm->Editor("av_anneeproduction"));
    ASSERT_NE(year, nullptr);
    // The cases build on each other, so their order matters. 1899 is refused and the field stays
    // NULL; 1900 is taken; 2101 is refused and 1900 remains; 2100 is taken; an empty text clears
    // the field to NULL.
    struct Case {
        const char *typed;
        const char *stored;
    } cases[] = {{"1899", "<null>"}, {"1900", "1900"}, {"2101", "1900"}, {"2100", "2100"}, {"", "<null>"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        year->setText(QString::fromLatin1(c.typed));
        year->setModified(true);
        Q_EMIT year->editingFinished();
        const QVariant v = w->qGroupe->field("av_anneeproduction").value();
        EXPECT_EQ(kest::ui::isNull(v) ? QStringLiteral("<null>") : v.toString(), c.stored);
    }
    EXPECT_FALSE(w->frmFilm->pcFilm->isTabVisible(1));
    EXPECT_FALSE(w->frmFilm->pcFilm->isTabVisible(2));
}

// ---------------------------------------------------------------- actors

class ActorsTest : public Atelier2Test
{
protected:
    // Works 1 (E + CE, A twice by Alain), 2 (E alone), 3 (A only) in the group; work 4
    // outside it holds a line of Edith.
    void SetUp() override
    {
        // The base fixture must be ready before any row can be inserted.
        Atelier2Test::SetUp();
        g = newGroup("Acteurs");
        for (const char *t : {"W1", "W2", "W3"})
            works << groupWork(g, QLatin1String(t));
        outside = newWork("W4");
        edith = newHolder("EDITIONS EDITH");
        coed = newHolder("CO EDITEUR");
        alain = newHolder("ALAIN");
        // Of all the seeded lines, this is the only one set as controlled; the counts below depend
        // on it.
        newLine(works[0], edith, "E", "iscontrolled=TRUE");
        newLine(works[0], coed, "CE");
        newLine(works[0], alain, "A");
        newLine(works[0], alain, "C");
        newLine(works[1], edith, "E");
        newLine(works[2], alain, "A");
        newLine(outside, edith, "E", "iscontrolled=FALSE");
        // The lines are in place before the window opens. The actors frame exists only once its
        // tile is activated, and the fatal assertions let the tests use f without checking it.
        w = open(g);
        ASSERT_TRUE(w->ActivateTile("tbiActeurDuGroupe"));
        f = w->frmActeurs;
        ASSERT_NE(f, nullptr);
    }

    // Returns the actor's figures as one string, or "absent" when the list does not hold the
    // holder. It moves the dataset's cursor to that row.
    QString row(int idad)
    {
        kest::db::PgQuery *q = f->qAdDuGroupe;
        if (!q->locate("idad", idad))
            return "absent";
        QStringList v;
        for (const char *c : {"roles", "nboeu", "nbcoed", "nbnotcoed", "nbgrpctrl", "nbgrpnotctrl"})
            v << q->field(c).asString();
        return v.join(' ');
    }

    // Turns holder ids into row numbers, since the grid selects by source row. An id that is not
    // in the list is skipped silently, and reading through valueAt() leaves the cursor alone.
    void select(const QList<int> &idads)
    {
        QList<int> rows;
        kest::db::PgQuery *q = f->qAdDuGroupe;
        for (int id : idads)
            for (int r = 0; r < q->recordCount(); ++r)
                if (q->valueAt(r, q->fieldIndex("idad")).toInt() == id)
                    rows << r;
        f->gAdDuGroupe->selectSourceRows(rows);
    }

    // Filled by SetUp. works holds the three group works in order, so works[0] is the one with a
    // co-publisher; outside is not among them.
    int g = 0, outside = 0, edith = 0, coed = 0, alain = 0;
    QList<int> works;
    // Neither pointer is owned by the fixture: TearDown deletes the window, and the frame belongs
    // to it.
    TFAtelierCatalogue *w = nullptr;
    kest::groups::TfrmFicheGroupeActeursDuGroupe *f = nullptr;
};

TEST_F(ActorsTest, CountsOfTheActorsLinesOnTheGroupsWorks)
{
    EXPECT_EQ(f->qAdDuGroupe->recordCount(), 3);
    // roles, lines, co-published, alone, controlled, not controlled
    EXPECT_EQ(row(edith), "E 2 1 1 1 1");
    // The line was entered with role CE but is listed under E, so the roles column groups related
    // roles.
    EXPECT_EQ(row(coed), "E 1 1 0 0 1");
    // Lines are counted, not works: A and C on the first work give two co-published lines, and A
    // on the third gives one alone. C is grouped under A, and none of the three is controlled.
    EXPECT_EQ(row(alain), "A 3 2 1 0 3");
    EXPECT_TRUE(f->gAdDuGroupe->navigator()->infoText().endsWith(" / 3"));
}

TEST_F(ActorsTest, FlagActionsChangeOnlyTheLinesOnTheGroupsWorks)
{
    select({edith, alain});
    f->aMarkAllControlledExecute();
    // The line on the work outside the group stays false although it belongs to a selected holder.
    // Joined into text, a boolean reads "true" or "false", not the "t" or "f" seen when it is
    // selected alone.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT string_agg(idoeu||':'||iscontrolled, ' ' ORDER BY idoeu, idcopyright) "
                                       "FROM copyrightad WHERE idad=%1").arg(edith)),
              QStringLiteral("%1:true %2:true %3:false").arg(works[0]).arg(works[1]).arg(outside));
    EXPECT_EQ(row(alain), "A 3 2 1 3 0");
    select({coed});
    f->aSetCoedManagerExecute();
    EXPECT_EQ(db.scalar("SELECT string_agg(idad::text, ',') FROM copyrightad WHERE iscoedmanager"), QString::number(coed));
    // Without a selection nothing is done.
    f->gAdDuGroupe->clearSelection();
    f->aMarkAllUncontrolledExecute();
    // Two lines of one holder and three of the other were set above; an action that ran without a
    // selection would have lowered this.
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM copyrightad WHERE iscontrolled"), "5");
}

TEST_F(ActorsTest, AFailingBulkActionLeavesEveryHolderAsItWas)
{
    db.exec(QStringLiteral("CREATE FUNCTION refuse_ad() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                           "IF NEW.idad=%1 THEN RAISE EXCEPTION 'acteur refusé'; END IF; RETURN NEW; END $$; "
                           "CREATE TRIGGER refuse_ad BEFORE UPDATE ON ad FOR EACH ROW EXECUTE FUNCTION refuse_ad();")
                .arg(edith));
    // The names are put in small letters so that the action has something to change. The holder
    // the trigger refuses is left out, as this update would fail on it too.
    db.exec(QStringLiteral("UPDATE ad SET nom=lower(nom) WHERE idad IN (%1,%2)").arg(alain).arg(coed));
    f->aRefreshActorsListExecute();
    select({alain, coed, edith});
    // Started through the action itself, so that the error comes out as a dialog. The selection
    // holds two holders that could be changed and one that cannot.
    f->aADForceCaps->trigger();
    EXPECT_TRUE(Dialogs::shownTexts().join('\n').contains("acteur refusé"));
    // The two small-letter names are unchanged, so whatever was updated before the refusal was
    // rolled back.
    EXPECT_EQ(db.scalar("SELECT string_agg(nom, ',' ORDER BY idad) FROM ad"), "EDITIONS EDITH,co editeur,alain");
}

TEST_F(ActorsTest, NameActionsSplitRebuildAndTheButtonsMoveWords)
{
    // Both functions change their arguments in place and return whether they did. The last name
    // never loses its only word: "DUPONT" with button 2 stays, and so does "DUPONT ", whose
    // trailing blank neither counts as a second word nor gets trimmed.
    struct Case {
        const char *last, *first;
        int button; // 1: first first name to the last name, 2: last word of the last name
        const char *expectLast, *expectFirst;
        bool changes;
    } cases[] = {
        {"DUPONT", "Jean Paul", 1, "DUPONT Jean", "Paul", true},
        {"DUPONT", "Jean", 1, "DUPONT Jean", "", true},
        {"DUPONT", "", 1, "DUPONT", "", false},
        {"DE LA FONTAINE", "Jean", 2, "DE LA", "FONTAINE Jean", true},
        {"DUPONT", "Jean", 2, "DUPONT", "Jean", false},
        {"DUPONT ", "Jean", 2, "DUPONT ", "Jean", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1/%2/%3").arg(c.last, c.first).arg(c.button).toStdString());
        QString last = QString::fromUtf8(c.last), first = QString::fromUtf8(c.first);
        const bool changed = c.button == 1 ? kest::groups::MoveFirstFirstNameToLastName(last, first)
                                           : kest::groups::MoveLastLastNameToFirstName(last, first);
        EXPECT_EQ(changed, c.changes);
        EXPECT_EQ(last, QString::fromUtf8(c.expectLast));
        EXPECT_EQ(first, QString::fromUtf8(c.expectFirst));
    }
    // Through the grid: the row's button posts at once.
    db.exec(QStringLiteral("UPDATE ad SET lastname='DE LA FONTAINE', firstname='Jean' WHERE idad=%1").arg(alain));
    f->aRefreshActorsListExecute();
    ASSERT_TRUE(f->qAdDuGroupe->locate("idad", alain));
    // recNo() counts from 1 and the grid's rows from 0, hence the subtraction.
    f->NameButtonClick(f->qAdDuGroupe->recNo() - 1, 2);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT lastname||'|'||firstname FROM ad WHERE idad=%1").arg(alain)),
              "DE LA|FONTAINE Jean");
    ASSERT_TRUE(f->qAdDuGroupe->locate("idad", alain));
    // Button 0 swaps the two parts as a whole.
    f->NameButtonClick(f->qAdDuGroupe->recNo() - 1, 0);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT lastname||'|'||firstname FROM ad WHERE idad=%1").arg(alain)),
              "FONTAINE Jean|DE LA");

    // Rebuilding the full name joins the parts there are; blank names are left alone.
    db.exec(QStringLiteral("UPDATE ad SET lastname='MARTIN', firstname=NULL WHERE idad=%1; "
                           "UPDATE ad SET lastname='  ', firstname='' WHERE idad=%2; "
                           "UPDATE ad SET lastname=' Roy ', firstname='Léa' WHERE idad=%3")
                .arg(edith).arg(coed).arg(alain));
    f->aRefreshActorsListExecute();
    select({edith, coed, alain});
    f->aRegenNameExecute();
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT string_agg(nom, ',' ORDER BY idad) FROM ad WHERE idad IN (%1,%2,%3)")
                            .arg(edith).arg(coed).arg(alain)),
              "MARTIN,CO EDITEUR,Roy Léa");
    // The comma decides the split: what precedes it is the last name, and all the rest, two words
    // here, the first name.
    db.exec(QStringLiteral("UPDATE ad SET nom='Durand, Jean Pierre' WHERE idad=%1").arg(alain));
    f->aRefreshActorsListExecute();
    select({alain});
    f->aSplitNameExecute();
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT lastname||'|'||firstname FROM ad WHERE idad=%1").arg(alain)),
              "Durand|Jean Pierre");
}

namespace {
class FakeWorksFrame : public QWidget, public kest::groups::IGroupWorksFrame
{
public:
    using QWidget::QWidget;
    void FrameEnter() override { ++entered; }
    void RefreshList() override { ++refreshed; }
    void FocusWorksGrid() override {}
    QString TemplateOeu() const override { return "mes oeuvres"; }
    QString TemplateAct() const override { return "mes acteurs"; }
    std::optional<int> TreeThirdParty() const override { return 7; }
    void CloseSecondaryList() override { ++closed; }
    void LanguageChanged() override {}
    int entered = 0, refreshed = 0, closed = 0;
};
} // namespace

TEST_F(ActorsTest, TheWorksOfTheSelectedActorsAndTheirRoles)
{
    // Nothing selected: neither entry does anything.
    f->gAdDuGroupe->clearSelection();
    f->aAdShowThisSHworksExecute();
    f->bsiADViewWorksOfActorRolesPopup();
    EXPECT_TRUE(w->whichlist_oeu.isEmpty());
    EXPECT_TRUE(f->bsiADViewWorksOfActorRoles->actions().isEmpty());

    select({edith, alain});
    f->aAdShowThisSHworksExecute();
    EXPECT_EQ(w->whichlist_oeu, "actor");
    // The holders were selected the other way round, so the ids follow the list and not the order
    // of selection.
    EXPECT_EQ(w->whichlist_oeu_ids, QStringLiteral("%1,%2").arg(alain).arg(edith)); // list order: by name
    EXPECT_EQ(w->dxTileBar1->activeTile(), "tbiOeuvresDuGroupe");

    // Showing the works switched to the works tile, so the test has to come back to the actors
    // first.
    ASSERT_TRUE(w->ActivateTile("tbiActeurDuGroupe"));
    select({alain});
    // The menu is filled each time it pops up. The second call returns two labels and not four, so
    // the old entries are removed first, and the texts follow the language current at that moment.
    auto labels = [this] {
        f->bsiADViewWorksOfActorRolesPopup();
        QStringList out;
        for (QAction *a : f->bsiADViewWorksOfActorRoles->actions())
            out << a->text();
        return out.join(',');
    };
    EXPECT_EQ(labels(), "Auteur,Compositeur");
    kest::core::SetCurrentLanguageCode("en");
    EXPECT_EQ(labels(), "Author,Composer");
    f->ViewWorksOfActorRoleClick("C");
    // The role's code is carried inside the list kind itself, while the ids still name the
    // holders.
    EXPECT_EQ(w->whichlist_oeu, "actorsare=C");
    EXPECT_EQ(w->whichlist_oeu_ids, QString::number(alain));
}

TEST_F(ActorsTest, TheSpecialFilterShowsItsNoticeUntilCleared)
{
    // isVisibleTo() asks whether the label would show if the frame did, so the result does not
    // depend on what is on screen.
    EXPECT_FALSE(f->lSpecialFilter->isVisibleTo(f));
    f->SetSpecialFilter({coed, edith});
    f->aRefreshActorsListExecute();
    EXPECT_TRUE(f->lSpecialFilter->isVisibleTo(f));
    EXPECT_EQ(f->lSpecialFilter->text(), "ATTENTION : filtre actif !");
    EXPECT_EQ(f->qAdDuGroupe->recordCount(), 2);
    // The button also reloads the list: three rows are back without a call to refresh.
    f->BClearSpecialFilterOnActors->click();
    EXPECT_FALSE(f->lSpecialFilter->isVisibleTo(f));
    EXPECT_EQ(f->qAdDuGroupe->recordCount(), 3);

    // A double click opens the holder's own window.
    int opened = 0;
    // The opener only notes the id and returns no window. It holds a reference to a local
    // variable, which is why TearDown unregisters it.
    kest::core::RegisterRecordForm("idad", [&opened](int id) -> QWidget * {
        opened = id;
        return nullptr;
    });
    ASSERT_TRUE(f->gAdDuGroupe->locate("idad", coed));
    f->vAdDuGroupeDblClick();
    EXPECT_EQ(opened, coed);
}

TEST_F(Atelier2Test, TheWorksFrameIsAskedAndItsChoicesKeptAtClose)
{
    FakeWorksFrame *frame = nullptr;
    // The factory has to be set before open(), since the window asks for its frame while it is
    // being opened.
    kest::groups::SetGroupWorksFrameFactory([&frame](QWidget *parent) {
        frame = new FakeWorksFrame(parent);
        return frame;
    });
    const int g = newGroup("Œuvres");
    groupWork(g, "Une");
    TFAtelierCatalogue *w = open(g);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->entered, 1);
    EXPECT_EQ(w->ENbOeuvres->text(), "1");
    groupWork(g, "Deux");
    // The second work was added by SQL, so the window's count changes only with this call, which
    // also passes the refresh on to the frame.
    w->RefreshWorksList();
    EXPECT_EQ(frame->refreshed, 1);
    EXPECT_EQ(w->nbWorksInGroup, 2);
    EXPECT_TRUE(w->close());
    // The frame can still be read here: deletion on close waits for the event loop, and no events
    // are run in between.
    EXPECT_EQ(frame->closed, 1);
    EXPECT_EQ(kest::core::GetSetting(kest::core::UserSettingsPrefix + ".defaultthirdparty"), "7");
    EXPECT_EQ(module->dm->ARS->ReadString("AtelierCatalogue", "ActiveTemplateActors"), "mes acteurs");
}

} // namespace
