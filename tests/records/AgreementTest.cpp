/*
 * Drives the agreement window, TFAgreement, against a real PostgreSQL database and checks both
 * what the widgets show and what ends up in the tables. A test usually inserts its rows by SQL,
 * refreshes the shared lookup datasets that should know them, opens the window, acts through
 * grids, datasets or buttons, and reads the result back with one scalar query. Rows and lookups
 * have to be ready before the window needs them. Dialogs are scripted: answers are queued before
 * the action that asks, and shown texts pile up until resetScript. The last test also enters from
 * the work window and its royalties frame, which reach agreements through the record form
 * registry.
 */
#include "RecordsFixture.h"

#include "core/Utils.h"
#include "core/Utils_Registry.h"
#include "listviews/dbWorks.h"
#include "platform/db/DatasetModel.h"
#include "platform/ui/BandedGrid.h"
#include "platform/ui/ModelFields.h"
#include "platform/ui/VerticalGrid.h"
#include "records/Agreement.h"
#include "records/FicheOeuvre.h"
#include "records/frameFicheOeuvreRoyalties.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolButton>

using kest::records::TFAgreement;
using kest::ui::Dialogs;
using kest::ui::GridNavigator;

namespace {

// Adds row builders and a window opener to the records fixture. The builders write straight to the
// tables and return the new key, so a test can set up states without going through the window it
// is checking.
class AgreementTest : public kest::test::RecordsTest
{
protected:
    // Windows go first, while the fixture behind them still exists, and the base teardown runs
    // last. The form registrations outlive a test, so they are removed here even after tests that
    // registered nothing.
    void TearDown() override
    {
        for (QWidget *w : kest::core::ApplicationWindows())
            delete w;
        kest::core::UnregisterRecordForm(QStringLiteral("idagreement"));
        kest::core::UnregisterRecordForm(QStringLiteral("idoeu"));
        RecordsTest::TearDown();
    }

    // The window has no parent, so the returned pointer is its only owner. Being a local of the
    // test body, it is destroyed before TearDown deletes the windows that remain, and no window is
    // deleted twice.
    std::unique_ptr<TFAgreement> open(int id)
    {
        auto w = std::make_unique<TFAgreement>(nullptr, id);
        w->resize(1300, 800);
        w->show();
        return w;
    }

    int newAgreement(int type, const QString &label = QStringLiteral("Contrat"))
    {
        // The label is filled in by the last arg call, so a percent marker inside it cannot be
        // taken for a placeholder. RETURNING hands back the generated key; a reply that is no
        // number would become 0.
        return db.scalar(QStringLiteral("INSERT INTO agreements (idtypecontrat, libelle) VALUES (%1, %2) "
                                        "RETURNING idagreement")
                             .arg(type)
                             .arg(literal(label)))
            .toInt();
    }

    int newGroup(const QString &name)
    {
        return db.scalar(QStringLiteral("INSERT INTO groupes (nom) VALUES (%1) RETURNING idgroupe").arg(literal(name)))
            .toInt();
    }

    // Inserts one rate line from a list such as "qpdep=50, baseredevance=80", which for agreement
    // 7 gives the columns "idagreement, qpdep, baseredevance" and the values "7, 50, 80". The list
    // is cut at every comma and each pair at its first equals sign, so a value must not contain a
    // comma. Values reach the SQL as written: texts need their own quotes, and NULL can be given
    // to override a column default.
    int rateRow(int idagreement, const QString &columns)
    {
        QString names = QStringLiteral("idagreement");
        QString values = QString::number(idagreement);
        for (const QString &pair : columns.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            names += QStringLiteral(", ") + pair.section(QLatin1Char('='), 0, 0).trimmed();
            values += QStringLiteral(", ") + pair.section(QLatin1Char('='), 1).trimmed();
        }
        return db.scalar(QStringLiteral("INSERT INTO royaltiesad (%1) VALUES (%2) RETURNING idroyalty").arg(names, values))
            .toInt();
    }

    // The number comes back as text, so callers compare it with "2" and not with 2.
    QString count(const QString &table, int idagreement)
    {
        return db.scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE idagreement=%2").arg(table).arg(idagreement));
    }

    static bool shown(TFAgreement *w, QWidget *child) { return child->isVisibleTo(w); }
    // Asks for the tab and not for the page widget: a page that is not the current one is hidden
    // even when its tab is on offer.
    static bool tabShown(TFAgreement *w, QWidget *page) { return w->pcMain->isTabVisible(w->pcMain->indexOf(page)); }
};

// Walks one window through four types, so each layout must also undo what the previous one did: 1
// to 3 drops the royalty layout, 3 to 7 adds the society one, 7 to 8 swaps both back. The second
// half shows that hidden fields keep their values up to the save.
TEST_F(AgreementTest, TheTypeDecidesWhatTheWindowShowsAndHidesWithoutLosingData)
{
    const int id = newAgreement(1, QStringLiteral("Reversement"));
    db.exec(QStringLiteral("UPDATE agreements SET soustitre='st', idcountrygroup=NULL WHERE idagreement=%1").arg(id));
    auto w = open(id);
    kest::ui::VerticalGrid *vg = w->vgAgreement;

    struct Case {
        int type;
        bool royalty, society;
    } cases[] = {{1, true, false}, {3, false, false}, {7, false, true}, {8, true, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        // The row is created with type 1, so the first case sets nothing and checks the layout as
        // the window opened it.
        if (w->TypeContrat() != c.type)
            ASSERT_TRUE(vg->setValue(QStringLiteral("idtypecontrat"), c.type));
        // The layout follows the choice at once, while the row is still being edited.
        EXPECT_EQ(w->pcGeneral->currentWidget(), c.royalty ? w->tsRoyalties : w->tsActors);
        EXPECT_EQ(tabShown(w.get(), w->tsGroupsUsing), c.royalty);
        EXPECT_EQ(tabShown(w.get(), w->tsPublishers), !c.royalty);
        for (const char *row : {"idcountrygroup", "cancollectcamechshare", "preferredforusa", "catRatio"})
            EXPECT_EQ(vg->isRowVisible(QLatin1String(row)), !c.royalty) << row;
        EXPECT_EQ(vg->isRowVisible(QStringLiteral("catReversement")), c.royalty);
        EXPECT_EQ(vg->isRowVisible(QStringLiteral("catOGC")), c.society);
        EXPECT_EQ(vg->isRowVisible(QStringLiteral("libelle")), !c.society);
        EXPECT_EQ(vg->isRowVisible(QStringLiteral("soustitre")), !c.society);
        EXPECT_EQ(w->gAssignors->isColumnVisible(QStringLiteral("idclient")), !c.society);
        // Society agreements want their society: the header is red until one is chosen.
        EXPECT_EQ(vg->rowHeaderStyle(QStringLiteral("idsprd")).backgroundColor.has_value(), c.society);
    }
    // The loop ended on type 8, where idsprd is not asked for; going back to 7 brings the red
    // header back into play before a society is chosen.
    ASSERT_TRUE(vg->setValue(QStringLiteral("idtypecontrat"), 7));
    const QString sprd = db.scalar(QStringLiteral("INSERT INTO sprd (idsprd, name) VALUES (9001, 'OGC test') RETURNING idsprd"));
    // The lookup was loaded before this society existed, so it is read again before the grid is
    // given the new key.
    module->dm->qSPRD->refresh();
    ASSERT_TRUE(vg->setValue(QStringLiteral("idsprd"), sprd.toInt()));
    EXPECT_TRUE(vg->rowHeaderStyle(QStringLiteral("idsprd")).isEmpty());
    // Back to a royalty type: the hidden label shows again with its text.
    ASSERT_TRUE(vg->setValue(QStringLiteral("idtypecontrat"), 1));
    EXPECT_TRUE(vg->isRowVisible(QStringLiteral("libelle")));
    EXPECT_EQ(vg->displayText(QStringLiteral("libelle")), "Reversement");
    w->BSaveClick();
    // The society and the subtitle are expected in the row although type 1 is saved, giving "1
    // 9001 st". In SQL a NULL part makes the whole concatenation NULL, so losing either one would
    // fail the comparison.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT idtypecontrat||' '||idsprd||' '||soustitre FROM agreements "
                                       "WHERE idagreement=%1").arg(id)),
              QStringLiteral("1 %1 st").arg(sprd));
}

// The limit is counted per side: one assignor row closes Insert for assignors and leaves assignees
// open. Holders that may not be used are kept out of the choice, yet a row that already names one
// is still displayed.
TEST_F(AgreementTest, AnAgreementHasOneAssignorAndOneAssigneeAtMost)
{
    const int id = newAgreement(2);
    const int usable = newHolder(QStringLiteral("Groupe utilisable"));
    const int unusable = newHolder(QStringLiteral("Groupe interdit"));
    const int person = newHolder(QStringLiteral("Personne"));
    // Both holders become groups, and the comparison idad=%1 yields TRUE for the usable one and
    // FALSE for the other. The person is left out of the update and stands for a holder that the
    // group rule does not touch.
    db.exec(QStringLiteral("UPDATE ad SET isgroupead=TRUE, group_canbeusedforagreements=(idad=%1) "
                           "WHERE idad IN (%1,%2)").arg(usable).arg(unusable));
    module->dm->qluAdRoy->refresh();
    db.exec(QStringLiteral("INSERT INTO agreementsactors (idagreement, idactor, isassignor) VALUES (%1, %2, TRUE)")
                .arg(id)
                .arg(unusable));
    auto w = open(id);
    GridNavigator *nav = w->gAssignors->navigator();
    EXPECT_FALSE(w->CanInsertAssignor());
    EXPECT_FALSE(nav->isButtonEnabled(GridNavigator::Insert));
    EXPECT_TRUE(w->CanInsertAssignee());
    // A group that agreements may not use is drawn red, and the drop-down leaves it out.
    ASSERT_TRUE(w->gAssignors->cellStyleOf(0, QStringLiteral("idactor")).has_value());
    EXPECT_TRUE(w->gAssignors->cellStyleOf(0, QStringLiteral("idactor"))->backgroundColor.has_value());
    // The lookup's model still holds every holder; the popup filter decides row by row what is
    // offered. The loop therefore applies the filter itself, as reading the model alone would not
    // show the exclusion.
    const kest::ui::LookupList list = w->gAssignors->columnDef(QStringLiteral("idactor")).edit.lookup;
    QStringList offered;
    for (int r = 0; r < list.model->rowCount(); ++r)
        if (list.popupFilter(list.model, r))
            offered << list.model->data(list.model->index(r, kest::ui::fieldColumn(list.model, QStringLiteral("nom"))))
                           .toString();
    EXPECT_TRUE(offered.contains(QStringLiteral("Groupe utilisable")));
    EXPECT_TRUE(offered.contains(QStringLiteral("Personne")));
    EXPECT_FALSE(offered.contains(QStringLiteral("Groupe interdit")));
    // The rule belongs to the assignor column only: the assignee drop-down has no filter at all.
    EXPECT_EQ(w->gAssignees->columnDef(QStringLiteral("idactor")).edit.lookup.popupFilter, nullptr);

    // Deleting the assignor offers a new row again; the new row is an assignor of this agreement.
    w->qAssignors->remove();
    EXPECT_TRUE(w->CanInsertAssignor());
    EXPECT_TRUE(nav->isButtonEnabled(GridNavigator::Insert));
    nav->click(GridNavigator::Insert);
    // Only the holder is typed. The agreement id and the assignor flag have to be supplied by the
    // window, which the query below proves by finding the row under this agreement with "true".
    w->qAssignors->setValue(QStringLiteral("idactor"), person);
    w->qAssignors->post();
    EXPECT_FALSE(nav->isButtonEnabled(GridNavigator::Insert));
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT string_agg(idactor||' '||isassignor, ',') FROM agreementsactors "
                                       "WHERE idagreement=%1").arg(id)),
              QStringLiteral("%1 true").arg(person));
    EXPECT_FALSE(w->gAssignors->cellStyleOf(0, QStringLiteral("idactor")).has_value());
    EXPECT_EQ(w->gAssignors->displayText(0, QStringLiteral("idacteur")), QString::number(person));
}

// Covers the three outcomes of a drop on the publishers: a count of new links, a negative number
// when the keys are refused, and 0 when the server rejects a row. DropGroups answers true or false
// instead.
TEST_F(AgreementTest, DroppedHoldersAndGroupsAreLinkedOnce)
{
    const int id = newAgreement(2);
    const int a = newHolder(QStringLiteral("A")), b = newHolder(QStringLiteral("B")), c = newHolder(QStringLiteral("C"));
    db.exec(QStringLiteral("INSERT INTO agreementpublishers (idagreement, idactor) VALUES (%1, %2)").arg(id).arg(b));
    auto w = open(id);
    // b is linked already, so only a and c are counted as new, while the dataset ends up with all
    // three rows.
    EXPECT_EQ(w->DropPublishers(QStringLiteral("idad"), {a, b, c}), 2);
    EXPECT_EQ(w->qPublishers->recordCount(), 3);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT string_agg(idactor::TEXT, ',' ORDER BY idactor) FROM agreementpublishers "
                                       "WHERE idagreement=%1").arg(id)),
              QStringLiteral("%1,%2,%3").arg(a).arg(b).arg(c));

    const int g1 = newGroup(QStringLiteral("G1")), g2 = newGroup(QStringLiteral("G2"));
    EXPECT_TRUE(w->DropGroups(QStringLiteral("idgroupe"), {g1, g2}));
    EXPECT_EQ(w->qGroupRestrictions->recordCount(), 2);
    // Dropping the same groups again, in another order, still counts as a success and adds no
    // rows.
    EXPECT_TRUE(w->DropGroups(QStringLiteral("idgroupe"), {g2, g1}));
    EXPECT_EQ(count(QStringLiteral("agreementsgroups"), id), "2");
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());

    // Other keys, or ids that are no integers, are refused and nothing is written.
    struct Refused {
        const char *name;
        const char *field;
        QVariantList keys;
    } refused[] = {{"a group dropped on the publishers", "idgroupe", {g1}},
                   {"a text among the ids", "idad", {a, QStringLiteral("1); DROP TABLE ad; --")}},
                   {"a fraction", "idad", {QStringLiteral("2.5")}}};
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_LT(w->DropPublishers(QLatin1String(r.field), r.keys), 0);
        // The field name is swapped for the groups. The first case thus gives each target the
        // other's key field, while the two cases with bad ids give each target its right field, so
        // there only the ids can be the cause of the refusal.
        EXPECT_FALSE(w->DropGroups(QLatin1String(r.field) == u"idad" ? QStringLiteral("idgroupe") : QStringLiteral("idad"),
                                   r.keys));
    }
    EXPECT_EQ(count(QStringLiteral("agreementpublishers"), id), "3");
    EXPECT_EQ(count(QStringLiteral("agreementsgroups"), id), "2");
    // A row failing on the server shows its message once and none of the drop is kept.
    db.exec(QStringLiteral("CREATE FUNCTION refuse_c() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                           "IF NEW.idactor=%1 THEN RAISE EXCEPTION 'refusé'; END IF; RETURN NEW; END $$").arg(c));
    db.exec(QStringLiteral("CREATE TRIGGER refuse_c BEFORE INSERT ON agreementpublishers FOR EACH ROW EXECUTE FUNCTION refuse_c()"));
    // Without this the three holders would still be linked, and the drop would have nothing new to
    // insert and never reach the trigger.
    db.exec(QStringLiteral("DELETE FROM agreementpublishers WHERE idagreement=%1").arg(id));
    EXPECT_EQ(w->DropPublishers(QStringLiteral("idad"), {a, c, b}), 0);
    ASSERT_EQ(Dialogs::shownTexts().size(), 1);
    EXPECT_TRUE(Dialogs::shownTexts().at(0).contains(QStringLiteral("refusé")));
    EXPECT_EQ(count(QStringLiteral("agreementpublishers"), id), "0");
    // An open transaction would hold up or swallow later writes on this connection, so the failed
    // drop must have ended its own.
    EXPECT_FALSE(w->qPublishers->connection()->inTransaction());
}

// Follows a new agreement from the unsaved insert to its first key. Detail rows refer to
// idagreement, so their grids and the drop methods stay shut until the button has stored the row,
// then open in the same window.
TEST_F(AgreementTest, ANewAgreementTakesNoDetailsBeforeCreer)
{
    // Registers the window under "idagreement"; OpenRecordForm finds it by that name. The id -1
    // asks for a new record. The test does not own the window returned, TearDown deletes it.
    kest::records::InitAgreementUnit();
    auto *w = qobject_cast<TFAgreement *>(kest::core::OpenRecordForm(QStringLiteral("idagreement"), -1));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->qAgreement->state(), kest::db::DatasetState::Insert);
    EXPECT_EQ(w->qAgreement->field(QStringLiteral("cwr_agreementtype")).asString(), "PG");
    EXPECT_TRUE(w->BCreate->isVisibleTo(w));
    for (QWidget *g : std::initializer_list<QWidget *>{w->vRoyalties, w->gAssignors, w->gAssignees, w->gPublishers,
                                                       w->gCreatorCmos, w->gGroupRestrictions})
        EXPECT_FALSE(g->isEnabled()) << g->objectName().toStdString();
    EXPECT_TRUE(w->vgAgreement->isEnabled());
    EXPECT_TRUE(w->cbActive->isEnabled());
    const int holder = newHolder(QStringLiteral("Trop tôt"));
    // Both the holder and the group exist and use the right key field, so the refusal can only
    // come from the missing agreement key. The same holder is accepted further down.
    EXPECT_LT(w->DropPublishers(QStringLiteral("idad"), {holder}), 0);
    EXPECT_FALSE(w->DropGroups(QStringLiteral("idgroupe"), {newGroup(QStringLiteral("G"))}));
    EXPECT_FALSE(w->CanInsertAssignor());

    ASSERT_TRUE(w->vgAgreement->setValue(QStringLiteral("libelle"), QStringLiteral("Nouveau")));
    ASSERT_TRUE(w->vgAgreement->setValue(QStringLiteral("idtypecontrat"), 2));
    w->cbActive->setChecked(false);
    EXPECT_EQ(w->cbActive->text(), "Désactivé");
    w->BCreate->click();
    const int id = w->IdAgreement();
    ASSERT_GT(id, 0);
    // The test never sets ratioperf, so the 100 is a default that a new agreement must carry.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT libelle||' '||isactive||' '||ratioperf FROM agreements "
                                       "WHERE idagreement=%1").arg(id)),
              "Nouveau false 100");
    EXPECT_FALSE(w->BCreate->isVisibleTo(w));
    EXPECT_TRUE(w->gPublishers->isEnabled());
    EXPECT_EQ(w->LIdAgreement->text(), QString::number(id));
    EXPECT_EQ(w->DropPublishers(QStringLiteral("idad"), {holder}), 1);
    EXPECT_TRUE(w->CanInsertAssignor());
}

// A Cancel keeps the window open but does not stop the remaining questions, and a Yes given to a
// later one is still carried out. The answers are used up in the order in which the questions
// appear.
TEST_F(AgreementTest, TheCloseQuestionsGoOnAfterACancel)
{
    const int id = newAgreement(2, QStringLiteral("Avant"));
    const int holder = newHolder(QStringLiteral("Cédant"));
    auto w = open(id);
    w->qAssignors->append();
    w->qAssignors->setValue(QStringLiteral("idactor"), holder);
    w->qAgreement->edit();
    w->qAgreement->setValue(QStringLiteral("libelle"), QStringLiteral("Après"));
    Dialogs::queueAnswers({QStringLiteral("Cancel"), QStringLiteral("Yes")});
    EXPECT_FALSE(w->close());
    EXPECT_EQ(Dialogs::shownTexts(), (QStringList{"Enregistrer les modifications apportées aux cédants ?",
                                                  "Enregistrer les modifications apportées à ce contrat ?"}));
    EXPECT_EQ(Dialogs::shown().at(0).caption, " ");
    // The agreement is stored by its Yes even though the close as a whole was refused; the
    // assignor, answered with Cancel, stays an unposted insert.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT libelle FROM agreements WHERE idagreement=%1").arg(id)), "Après");
    EXPECT_EQ(w->qAssignors->state(), kest::db::DatasetState::Insert);
    EXPECT_TRUE(w->isVisible());

    // A publisher row being typed is asked about too; No drops it and the window closes.
    Dialogs::resetScript();
    w->qPublishers->append();
    w->qPublishers->setValue(QStringLiteral("idactor"), holder);
    Dialogs::queueAnswers({QStringLiteral("No"), QStringLiteral("No")});
    EXPECT_TRUE(w->close());
    EXPECT_EQ(Dialogs::shownTexts(), (QStringList{"Enregistrer les modifications apportées aux cédants ?",
                                                  "Enregistrer les modifications apportées aux éditeurs liés ?"}));
    EXPECT_EQ(count(QStringLiteral("agreementsactors"), id), "0");
    EXPECT_EQ(count(QStringLiteral("agreementpublishers"), id), "0");
}

// The buttons settle pending rows without asking: save posts them and closes, cancel discards them
// and closes. Only a post refused by the server keeps the window open.
TEST_F(AgreementTest, SaveAndCancelButtonsTakeThePublisherRowAlong)
{
    const int id = newAgreement(2);
    const int holder = newHolder(QStringLiteral("Éditeur"));
    {
        auto w = open(id);
        w->qPublishers->append();
        w->qPublishers->setValue(QStringLiteral("idactor"), holder);
        // Nothing is typed in this row, yet saving must store it with include set by default.
        w->qCreatorCmos->append();
        w->BSave->click();
        EXPECT_FALSE(w->isVisible());
        EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
    }
    EXPECT_EQ(count(QStringLiteral("agreementpublishers"), id), "1");
    // A boolean read on its own arrives as "t"; joined to a text with || it would read "true", as
    // in the assignor test.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT include FROM agreementcreatorcmos WHERE idagreement=%1").arg(id)), "t");
    auto w = open(id);
    // A post the server refuses is shown; the row stays as typed and the window open.
    w->qAgreement->edit();
    // 201 characters are more than the server accepts for the label, which makes the post fail
    // there and not in the window.
    w->qAgreement->setValue(QStringLiteral("libelle"), QString(201, QLatin1Char('x')));
    w->BSave->click();
    EXPECT_TRUE(w->isVisible());
    ASSERT_EQ(Dialogs::shown().size(), 1);
    EXPECT_EQ(Dialogs::shown().at(0).kind, "message");
    EXPECT_EQ(w->qAgreement->state(), kest::db::DatasetState::Edit);
    Dialogs::resetScript();
    w->qPublishers->append();
    w->qPublishers->setValue(QStringLiteral("idactor"), holder);
    w->qAgreement->edit();
    w->qAgreement->setValue(QStringLiteral("libelle"), QStringLiteral("Jamais"));
    w->BCancel->click();
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
    // The one publisher is the row saved in the first half, so the second row was dropped. The
    // label is still the one newAgreement gives by default.
    EXPECT_EQ(count(QStringLiteral("agreementpublishers"), id), "1");
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT libelle FROM agreements WHERE idagreement=%1").arg(id)), "Contrat");
}

// The first footer line adds up qpdep; the second adds qpdep times baseredevance divided by 100.
// For the first case that is 50 + 50 = 100 against 40 + 50 = 90. A total of 100 has no colour,
// 99.5 is orange, 98.9 and below are red, each line being judged on its own.
TEST_F(AgreementTest, RateFootersWeighByTheBaseAndColourWhatMisses100)
{
    struct Case {
        const char *name;
        QStringList rows;
        const char *plain;
        const char *byBase;
        const char *plainLook; // "", "orange", "red"
        const char *byBaseLook;
    } cases[] = {
        {"the base weighs the second line", {"qpdep=50, baseredevance=80", "qpdep=50, baseredevance=100"},
         "100,00 %", "90,00 %", "", "red"},
        {"99.5 is orange", {"qpdep=49.5", "qpdep=50"}, "99,50 %", "99,50 %", "orange", "orange"},
        {"98.9 is red", {"qpdep=48.9", "qpdep=50"}, "98,90 %", "98,90 %", "red", "red"},
        {"a row without base counts on the first line only",
         {"qpdep=50, baseredevance=NULL", "qpdep=50"}, "100,00 %", "50,00 %", "", "red"},
    };
    // Turns a footer style into a word: no style gives an empty text, a red component of 200 means
    // red, and any other text colour is taken for orange.
    auto look = [](const std::optional<kest::ui::CellStyle> &s) {
        return !s ? QString() : s->textColor->red() == 200 ? QStringLiteral("red") : QStringLiteral("orange");
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets an agreement of its own, so the rates of earlier cases cannot enter its
        // totals.
        const int id = newAgreement(1, QString::fromLatin1(c.name));
        for (const QString &r : c.rows)
            rateRow(id, r);
        auto w = open(id);
        EXPECT_EQ(w->vRoyalties->footerText(QStringLiteral("qpdep"), 0), QString::fromUtf8(c.plain));
        EXPECT_EQ(w->vRoyalties->footerText(QStringLiteral("qpdep"), 1), QString::fromUtf8(c.byBase));
        EXPECT_EQ(look(w->vRoyalties->footerStyle(QStringLiteral("qpdep"), 0)), QString::fromLatin1(c.plainLook));
        EXPECT_EQ(look(w->vRoyalties->footerStyle(QStringLiteral("qpdep"), 1)), QString::fromLatin1(c.byBaseLook));
        EXPECT_EQ(w->vRoyalties->footerText(QStringLiteral("idad"), 0), "Total taux");
        EXPECT_EQ(w->vRoyalties->footerText(QStringLiteral("idad"), 1), "Total taux x Base redevance");
        // No row sets qpdrm, and the footer then stays blank instead of showing a total of zero.
        EXPECT_TRUE(w->vRoyalties->footerText(QStringLiteral("qpdrm"), 0).isEmpty());
        // The condition group's footer weighs its rows by their base and takes no colour.
        ASSERT_EQ(w->vRoyalties->rowKind(0), kest::ui::DataGrid::RowKind::GroupHeader);
        EXPECT_EQ(w->vRoyalties->groupFooterText(0, QStringLiteral("qpdep")), QString::fromUtf8(c.byBase));
    }
}

// Default rates are a royaltiesad row that has a holder but no agreement. Choosing the holder
// through the grid's model copies the rates, empty ones included, and leaves description, base and
// split key alone; the vertical grid does not copy.
TEST_F(AgreementTest, AHolderChosenInTheGridBringsAllItsDefaultRates)
{
    const int withDefaults = newHolder(QStringLiteral("Par défaut"));
    const int without = newHolder(QStringLiteral("Sans défaut"));
    db.exec(QStringLiteral("INSERT INTO royaltiesad (idad, qpdep, qpdrm, qpvoisins, description, baseredevance) "
                           "VALUES (%1, 100, NULL, 7, 'défaut', 50)").arg(withDefaults));
    module->dm->qluAdRoy->refresh();
    const int id = newAgreement(1);
    rateRow(id, QStringLiteral("qpdep=10, qpdrm=30, description='ligne', baseredevance=80, copyrightratesforsplit=2"));
    auto w = open(id);
    auto *model = w->dsRoyalties;
    const auto at = [&](const char *field) { return model->index(0, w->qRoyalties->fieldIndex(QLatin1String(field))); };
    // Writes the fields of the current row as one line, with "-" for a NULL, so an emptied rate
    // can be told from one left as it was.
    const auto row = [&] {
        QStringList out;
        for (const char *f : {"idad", "qpdep", "qpdrm", "qpvoisins", "description", "baseredevance", "copyrightratesforsplit"})
            out << (w->qRoyalties->field(QLatin1String(f)).isNull() ? QStringLiteral("-")
                                                                    : w->qRoyalties->field(QLatin1String(f)).asString());
        return out.join(QLatin1Char(' '));
    };

    // The vertical grid changes the holder only.
    ASSERT_TRUE(w->vgRoyalties->setValue(QStringLiteral("idad"), withDefaults));
    EXPECT_EQ(row(), QStringLiteral("%1 10 30 - ligne 80 2").arg(withDefaults));
    // Puts the stored line back, so the next step starts from the original holder and rates.
    w->qRoyalties->cancel();
    // A holder without a default row changes nothing else.
    ASSERT_TRUE(model->setData(at("idad"), without, Qt::EditRole));
    EXPECT_EQ(row(), QStringLiteral("%1 10 30 - ligne 80 2").arg(without));
    ASSERT_TRUE(model->setData(at("idad"), withDefaults, Qt::EditRole));
    // qpdep goes from 10 to 100, qpvoisins from empty to 7, and qpdrm from 30 to empty because the
    // default row has none. The text 'défaut' and the base 50 of that row are not taken over.
    EXPECT_EQ(row(), QStringLiteral("%1 100 - 7 ligne 80 2").arg(withDefaults));
    w->qRoyalties->post();
    // COALESCE is needed since a NULL qpdrm would otherwise turn the whole result into NULL.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COALESCE(qpdrm::TEXT,'-')||' '||qpdep FROM royaltiesad WHERE idagreement=%1").arg(id)),
              "- 100");
}

// The copy takes the holder, rates, text and base, but gets a key, creator and creation time of
// its own. The source is given an old date and a foreign creator so that copying these would show.
TEST_F(AgreementTest, DuplicatingARowMakesANewRowOfTheSameAgreement)
{
    const int id = newAgreement(1);
    const int holder = newHolder(QStringLiteral("Copié"));
    const int source = rateRow(id, QStringLiteral("idad=%1, qpdep=40, qpetdep=12.5, description='copie', baseredevance=90, "
                                                  "created='2001-01-01', creator='autre'").arg(holder));
    auto w = open(id);
    // The row being edited is posted first.
    w->qRoyalties->edit();
    w->qRoyalties->setValue(QStringLiteral("qpdrm"), 5);
    w->vRoyalties->navigator()->click(w->NavBtn_Duplicate);
    EXPECT_EQ(w->qRoyalties->recordCount(), 2);
    // Three comparisons per row tell source from copy: key differs, creator is the session user,
    // created within the hour. They give "f f f" for the source and "t t t" for the copy.
    // concat_ws skips NULLs, so the empty idoeu leaves no gap, and it writes booleans as t and f.
    // The 5 in both rows proves that the pending edit was posted before copying.
    EXPECT_EQ(db.scalar(QStringLiteral(
                  "SELECT string_agg(concat_ws(' ', idad, qpdep, qpdrm, qpetdep, description, baseredevance, idoeu, "
                  "idroyalty<>%1, creator=SESSION_USER, created > now() - interval '1 hour'), ' | ' ORDER BY idroyalty) "
                  "FROM royaltiesad WHERE idagreement=%2").arg(source).arg(id)),
              QStringLiteral("%1 40 5 12.5 copie 90 f f f | %1 40 5 12.5 copie 90 t t t").arg(holder));
}

// The settings belong to the user and not to the agreement: what the first window stores on
// closing is what the second one, of another type, opens with. The close has to come before the
// next open for this to work.
TEST_F(AgreementTest, ThePaneRemembersItsVerticalGridAndGroupingForEveryAgreement)
{
    const int first = newAgreement(1), second = newAgreement(8);
    {
        auto w = open(first);
        EXPECT_TRUE(w->vgRoyalties->isVisibleTo(w.get()));
        EXPECT_FALSE(w->lgRoyaltiesButtonShowVGrid->isVisibleTo(w.get()));
        w->lgRoyaltiesButtonHideVGrid->click();
        w->lgRoyaltiesButton0->click();
        // The button adds description below the condition grouping and does not replace it; a
        // second click takes it away again.
        EXPECT_EQ(w->vRoyalties->groupFields(), (QStringList{"iddyncondition", "description"}));
        EXPECT_TRUE(w->close());
    }
    auto w = open(second);
    EXPECT_FALSE(w->RoyaltiesVGVisible);
    EXPECT_FALSE(w->vgRoyalties->isVisibleTo(w.get()));
    EXPECT_TRUE(w->lgRoyaltiesButtonShowVGrid->isVisibleTo(w.get()));
    EXPECT_FALSE(w->lgRoyaltiesButtonHideVGrid->isVisibleTo(w.get()));
    EXPECT_TRUE(w->IsGroupedByDescription());
    w->lgRoyaltiesButton0->click();
    EXPECT_FALSE(w->IsGroupedByDescription());
    w->lgRoyaltiesButtonShowVGrid->click();
    EXPECT_TRUE(w->close());
    // The second window reversed both choices, so the stored values must now be the opposite of
    // what it opened with.
    EXPECT_TRUE(kest::core::ReadUserConfigBool(QStringLiteral("FAgreement\\RoyaltiesVGVisible")));
    EXPECT_FALSE(kest::core::ReadUserConfigBool(QStringLiteral("FAgreement\\RoyaltiesGroupByDescription")));
}

// The configuration outranks the saved column layout. The second pass opens with a layout that has
// ssd and ssr visible, and they must still be hidden and no longer be offered for customizing.
TEST_F(AgreementTest, SubStatementColumnsExistOnlyWhenTheConfigurationUsesThem)
{
    const int id = newAgreement(1);
    // Shown first, so that the stored layout holds them visible.
    for (bool use : {true, false}) {
        SCOPED_TRACE(use);
        db.exec(QStringLiteral("UPDATE config SET stmt_usesubstatements=%1").arg(use ? "TRUE" : "FALSE"));
        // The configuration row is held in a shared dataset, so the SQL update takes effect only
        // after a refresh, and that must come before the window opens.
        module->dm->fCfg->refresh();
        auto w = open(id);
        EXPECT_EQ(w->UsesSubStatements(), use);
        for (const char *field : {"ssd", "ssr"}) {
            EXPECT_EQ(w->vRoyalties->columnDef(QLatin1String(field)).customizable, use);
            EXPECT_EQ(w->vRoyalties->isColumnVisible(QLatin1String(field)), use);
        }
        EXPECT_EQ(w->vgRoyalties->isRowVisible(QStringLiteral("catSubStatements")), use);
        EXPECT_TRUE(w->close());
    }
}

// The split keys are lookup texts inside column definitions, so a language switch has to rebuild
// them in the grid and the vertical grid as well as changing captions. The source supplies English
// only; switching to French brings back the built-in texts.
TEST_F(AgreementTest, SplitKeysFollowTheLanguage)
{
    auto source = std::make_shared<kest::l10n::MemoryTranslationSource>();
    source->setLanguage(QStringLiteral("en"), {{QStringLiteral("@GlobalResourceStrings.tor_depdom"), QStringLiteral("Perf. (dom)")},
                                               {QStringLiteral("FAgreement.BSave.Caption"), QStringLiteral("Save")}});
    kest::l10n::LanguageManager::instance().setSource(source);
    auto w = open(newAgreement(1));
    const kest::ui::LookupList keys = w->vRoyalties->columnDef(QStringLiteral("copyrightratesforsplit")).edit.lookup;
    ASSERT_EQ(keys.count(), 10);
    EXPECT_EQ(keys.textAt(0), "DEP (dom)");
    EXPECT_EQ(keys.textAt(9), "Special split");
    ASSERT_TRUE(kest::l10n::LanguageManager::instance().setLanguage(QStringLiteral("en")));
    EXPECT_EQ(w->BSave->text(), "Save");
    // The lookup is fetched again because keys above is a copy made before the switch and would
    // still hold the old texts.
    EXPECT_EQ(w->vRoyalties->columnDef(QStringLiteral("copyrightratesforsplit")).edit.lookup.textAt(0), "Perf. (dom)");
    EXPECT_EQ(w->vgRoyalties->row(QStringLiteral("copyrightratesforsplit")).edit.lookup.textAt(0), "Perf. (dom)");
    ASSERT_TRUE(kest::l10n::LanguageManager::instance().setLanguage(QStringLiteral("fr")));
    EXPECT_EQ(w->vRoyalties->columnDef(QStringLiteral("copyrightratesforsplit")).edit.lookup.textAt(0), "DEP (dom)");
}

// Two ways lead from a work to an agreement: creating one from the work's own rates, and opening
// the one that a group of the work carries. The agreement window then leads back to the group.
TEST_F(AgreementTest, TheWorkWindowOpensTheAgreementsItMakesAndShows)
{
    // The work window is not handed an agreement window; the registration made here lets the click
    // open one.
    kest::records::InitAgreementUnit();
    const int idoeu = newWork(QStringLiteral("Œuvre au contrat"));
    db.exec(QStringLiteral("INSERT INTO royaltiesad (idoeu, idad, qpdep) VALUES (%1, %2, 60)").arg(idoeu).arg(newHolder("X")));
    auto work = std::make_unique<kest::records::TFFicheOeuvre>(nullptr, idoeu);
    // The unique_ptr owns the window, so closing it must not delete it too.
    work->setAttribute(Qt::WA_DeleteOnClose, false);
    work->show();
    pump();
    ASSERT_TRUE(work->BCreateContract->isEnabled());
    // The queued answer is the text typed into the prompt, and it becomes the label of the new
    // agreement.
    Dialogs::queueAnswers({QStringLiteral("Contrat de l'œuvre")});
    work->BCreateContract->click();
    QList<TFAgreement *> opened;
    // The click returns nothing, so the new window is looked for among the application's windows.
    for (QWidget *w : kest::core::ApplicationWindows())
        if (auto *a = qobject_cast<TFAgreement *>(w))
            opened << a;
    ASSERT_EQ(opened.size(), 1);
    const int idagreement = opened.at(0)->IdAgreement();
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT libelle FROM agreements WHERE idagreement=%1").arg(idagreement)),
              QStringLiteral("Contrat de l'œuvre"));
    // The work's single rate line has to come along, and the royalties page must be the current
    // one, which shows that the agreement was made with a royalty type.
    EXPECT_EQ(opened.at(0)->qRoyalties->recordCount(), 1);
    EXPECT_EQ(opened.at(0)->pcGeneral->currentWidget(), opened.at(0)->tsRoyalties);
    EXPECT_TRUE(work->close());

    // The royalties tab of a work without rows of its own opens an agreement group.
    const int other = newWork(QStringLiteral("Par les groupes"));
    const int group = newGroup(QStringLiteral("Groupe"));
    // The link has two steps: the work belongs to the group through oegroupes, and the group names
    // the agreement. The work itself has no royaltiesad rows, which is why the frame is read-only.
    db.exec(QStringLiteral("UPDATE groupes SET idagreement=%1 WHERE idgroupe=%2").arg(idagreement).arg(group));
    db.exec(QStringLiteral("INSERT INTO oegroupes (idgroupe, idoeu) VALUES (%1, %2)").arg(group).arg(other));
    kest::records::TfrmFicheOeuvreRoyalties frame;
    frame.SetUniqueId(other);
    frame.Instanciate();
    ASSERT_TRUE(frame.IsReadOnlyMode());
    for (QWidget *w : kest::core::ApplicationWindows())
        delete w;
    frame.ContratsGroupDoubleClick(0);
    // Drops the pointers gathered for the first half, so the count below covers only what the
    // double click opened.
    opened.clear();
    for (QWidget *w : kest::core::ApplicationWindows())
        if (auto *a = qobject_cast<TFAgreement *>(w))
            opened << a;
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.at(0)->IdAgreement(), idagreement);
    // The agreement lists the group among those using it; a double click opens the group.
    TFAgreement *agreement = opened.at(0);
    EXPECT_EQ(agreement->qGroupesUsing->field(QStringLiteral("nomgroupe")).asString(), "Groupe");
    QList<int> groups;
    // Stands in for the group window: it notes the key asked for and opens nothing. It holds a
    // reference to the local list and TearDown does not remove "idgroupe", so it has to be
    // unregistered before the test ends.
    kest::core::RegisterRecordForm(QStringLiteral("idgroupe"), [&](int key) -> QWidget * {
        groups << key;
        return nullptr;
    });
    // The double click acts on the focused row, so the group's row is focused first.
    agreement->gGroupsUsing->setFocusedSourceRow(0);
    agreement->GroupsUsingDoubleClick();
    kest::core::UnregisterRecordForm(QStringLiteral("idgroupe"));
    EXPECT_EQ(groups, QList<int>{group});
}

} // namespace

