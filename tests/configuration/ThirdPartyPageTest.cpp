// The page "Tiers": the associated sub-publishers stored as an integer-array
// text and shown as ticks, the visibility rules and the red header of a
// catalogue receiver without territories, the platform rows, the society links
// and deletions the server refuses.
#include "QuenzConfigFixture.h"

#include "configuration/frameConfigThirdParty.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/VerticalGrid.h"

using kest::configuration::TfrmConfigThirdParty;
using kest::db::DatasetState;
using kest::ui::Dialogs;
using kest::ui::GridNavigator;

namespace {

// Drives the page through the window against a test database. A test first seeds rows with db,
// then open() brings the page up, moveTo() makes one third party current, and setValue() on the
// vertical grid changes fields as an edit would. Checks go two ways: to the grid for visibility,
// texts and header style, and to the database by SQL once Post() has saved. The grid and the data
// module's qThirdParty share the current row, so moving the dataset is enough to change what the
// grid shows.
class ThirdPartyPage : public kest::test::QuenzConfigTest
{
protected:
    TfrmConfigThirdParty *open()
    {
        auto *w = openWindow();
        click(w, "nbiThirdParties");
        return w->frmConfigThirdParty1;
    }
    // A name that isn't found fails the test, but ASSERT_TRUE returns from this helper only, so
    // the caller's next lines still run, on whatever row is current.
    void moveTo(const char *name)
    {
        ASSERT_TRUE(module->dm->qThirdParty->locate(QStringLiteral("nom"), QString::fromUtf8(name)));
    }
    /// Actors taking part in an agreement as a party that is not an assignor.
    void subPublishers(const QList<std::pair<int, QString>> &actors)
    {
        // The agreement id is fixed at 1, so call this once per test. More actors can be tied to
        // agreement 1 by hand, as the first test does with id 30.
        db.exec(QStringLiteral("INSERT INTO agreements (idagreement) VALUES (1)"));
        // arg(id) fills both places marked %1 and arg(name) then fills %2. The name lands between
        // SQL quotes as it is, so it must hold no apostrophe.
        for (const auto &[id, name] : actors)
            db.exec(QStringLiteral("INSERT INTO ad (idad, nom) VALUES (%1, '%2');"
                                   "INSERT INTO agreementsactors (idagreement, idactor, isassignor) VALUES (1, %1, false)")
                        .arg(id)
                        .arg(name));
    }
};

TEST_F(ThirdPartyPage, StoredSubPublishersTickTheOfferedOnesAndAreWrittenInItemOrder)
{
    // Item order is by name: 12 ("Alpha") before 7 ("Beta").
    subPublishers({{7, QStringLiteral("Beta")}, {12, QStringLiteral("Alpha")}});
    // Actor 30 takes part as an assignor only, so it must be missing from the offered ids checked
    // below.
    db.exec(QStringLiteral("INSERT INTO ad (idad, nom) VALUES (30, 'Assignor only');"
                           "INSERT INTO agreementsactors (idagreement, idactor, isassignor) VALUES (1, 30, true);"
                           "INSERT INTO thirdparty (nom) VALUES ('T')"));
    TfrmConfigThirdParty *p = open();
    // This order is the index order of the tick lists below: tick 0 stands for actor 12, tick 1
    // for actor 7.
    ASSERT_EQ(p->subPublisherIds(), (QList<QVariant>{12, 7}));
    struct Case {
        const char *name;
        QVariant stored;
        QList<bool> ticks;
        QString shown;
        QString written;
    };
    // For "both", the stored {7,12} ticks index 1 (7) and index 0 (12); writing walks the items in
    // order and gives {12,7}. In {7,99}, 99 matches no item, so the round trip leaves {7}. In the
    // last case " 7" differs from "7" and "012" from "12", so nothing is ticked although the
    // numbers would be equal.
    const Case cases[] = {
        {"both", QStringLiteral("{7,12}"), {true, true}, QStringLiteral("Alpha, Beta"), QStringLiteral("{12,7}")},
        {"empty", QStringLiteral("{}"), {false, false}, QStringLiteral("<---Aucun--->"), QStringLiteral("{}")},
        {"NULL", QVariant(), {false, false}, QStringLiteral("<---Aucun--->"), QStringLiteral("{}")},
        {"an id no longer offered is dropped", QStringLiteral("{7,99}"), {false, true}, QStringLiteral("Beta"),
         QStringLiteral("{7}")},
        {"fields compare as text, untrimmed", QStringLiteral("{ 7,012}"), {false, false},
         QStringLiteral("<---Aucun--->"), QStringLiteral("{}")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<bool> ticks = p->vgThirdPartysousedlistEditPropertiesEditValueToStates(c.stored);
        EXPECT_EQ(ticks, c.ticks);
        EXPECT_EQ(p->vgThirdPartysousedlistEditPropertiesStatesToEditValue(ticks).toString(), c.written);
        // The raw stored text goes into the row, not the one rebuilt from the ticks, so the
        // display is tested on the same input as the conversion.
        ASSERT_TRUE(p->vgThirdParty->setValue(QStringLiteral("catexpidadsousedlist"), c.stored));
        EXPECT_EQ(p->vgThirdParty->displayText(QStringLiteral("catexpidadsousedlist")), c.shown);
    }
    // The row still holds the value of the last case. It is saved character for character, which
    // shows that displaying a text never rewrites it, even one that ticks nothing.
    p->Post();
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT catexpidadsousedlist FROM thirdparty")), "{ 7,012}");
}

TEST_F(ThirdPartyPage, EveryIdOfALongListIsRead)
{
    QList<std::pair<int, QString>> actors;
    QStringList ids;
    // The number is padded to three digits so that name order equals id order: "Actor 10" would
    // sort before "Actor 9", and the text written in item order could then not equal the stored
    // one.
    for (int i = 1; i <= 150; ++i) {
        actors.append({1000 + i, QStringLiteral("Actor %1").arg(i, 3, 10, QLatin1Char('0'))});
        ids << QString::number(1000 + i);
    }
    subPublishers(actors);
    TfrmConfigThirdParty *p = open();
    // The text has 751 characters: 150 ids of four digits, 149 commas and two braces. A reader
    // with a shorter limit would lose ticks at the end.
    const QString stored = QStringLiteral("{") + ids.join(u',') + QStringLiteral("}");
    const QList<bool> ticks = p->vgThirdPartysousedlistEditPropertiesEditValueToStates(stored);
    EXPECT_EQ(ticks.count(true), 150);
    EXPECT_EQ(p->vgThirdPartysousedlistEditPropertiesStatesToEditValue(ticks).toString(), stored);
}

TEST_F(ThirdPartyPage, TheRulesFollowTheCurrentThirdPartyAndItsBoxes)
{
    db.exec(QStringLiteral("INSERT INTO countrygroups (idcountrygroup, name) VALUES (3, 'Europe');"
                           "INSERT INTO thirdparty (nom, canreceivecatalogues, catexpirs, catexpcwr, catexpcs) VALUES"
                           " ('A receiver', true, true, true, false), ('B sender', false, false, false, true)"));
    // The group was inserted by plain SQL, so the dataset has to read its table again before group
    // 3 can be chosen.
    module->dm->qCountryGroups->refresh();
    TfrmConfigThirdParty *p = open();
    kest::ui::VerticalGrid *vg = p->vgThirdParty;
    // True as soon as the header has a background colour of its own; which colour is not checked.
    auto red = [vg] { return vg->rowHeaderStyle(QStringLiteral("idcountrygroup")).backgroundColor.has_value(); };
    auto shown = [vg](const char *row) { return vg->isRowVisible(QLatin1String(row)); };

    moveTo("A receiver");
    // The boxes of a dataset row can be ticked by the user.
    EXPECT_TRUE(vg->isRowEditable(QStringLiteral("canreceivecatalogues")));
    EXPECT_TRUE(shown("catExport"));
    EXPECT_TRUE(shown("catexpirs_agency"));
    EXPECT_TRUE(shown("catexpcwr_version"));
    EXPECT_FALSE(shown("catexpcs_version"));
    // "A receiver" was inserted without a country group and receives catalogues: both conditions
    // hold, so the header is marked.
    EXPECT_TRUE(red());
    // Choosing a group removes the red header.
    ASSERT_TRUE(vg->setValue(QStringLiteral("idcountrygroup"), 3));
    EXPECT_FALSE(red());
    // Unticking CWR hides its rows but the ORN one; values stay.
    ASSERT_TRUE(vg->setValue(QStringLiteral("catexpcwr"), false));
    EXPECT_FALSE(shown("catexpcwr_version"));
    EXPECT_FALSE(shown("registeronlypuresacempublishers"));
    EXPECT_TRUE(shown("catexp_sacem_cwr_ignoreornforfilms"));
    // Unticking the catalogue box hides the whole export category at once.
    ASSERT_TRUE(vg->setValue(QStringLiteral("canreceivecatalogues"), false));
    EXPECT_FALSE(shown("catExport"));
    EXPECT_FALSE(vg->isRowDisplayed(QStringLiteral("idcountrygroup")));
    EXPECT_FALSE(red());
    p->Post();
    // Hiding a row must not clear its field: the group chosen above and catexpirs are saved
    // although their category is hidden. Joined to text with ||, a PostgreSQL boolean reads
    // "true", not "t".
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT idcountrygroup || '|' || catexpirs FROM thirdparty WHERE nom='A receiver'")),
              "3|true");

    moveTo("B sender");
    EXPECT_FALSE(shown("catExport"));
    EXPECT_FALSE(shown("catexpirs_agency"));
    // This row follows its own box, catexpcs, even though the catalogue box of "B sender" is off.
    EXPECT_TRUE(shown("catexpcs_version"));
    // Applying the rules to a newly current row must not put the dataset into edit mode, or merely
    // moving about would leave a change to post.
    EXPECT_EQ(module->dm->qThirdParty->state(), DatasetState::Browse);
}

TEST_F(ThirdPartyPage, PlatformRowsNeedThePlatform)
{
    db.exec(QStringLiteral("INSERT INTO thirdparty (nom) VALUES ('T')"));
    // The realms must be in place before open(), because the platform rows are shown or hidden
    // when the page opens.
    platform(R"([{"idrealm":4,"name":"Shop"}])");
    TfrmConfigThirdParty *p = open();
    EXPECT_TRUE(p->vgThirdParty->isRowVisible(QStringLiteral("catexp_quenz_idrealm")));
    EXPECT_TRUE(p->vgThirdParty->isRowVisible(QStringLiteral("catexp_quenz_idactor")));
    ASSERT_TRUE(p->vgThirdParty->setValue(QStringLiteral("catexp_quenz_idrealm"), 4));
    EXPECT_EQ(p->vgThirdParty->displayText(QStringLiteral("catexp_quenz_idrealm")), "Shop");

    // The platform no longer answers: the rows are hidden at the next opening.
    server->route("/v3/realms", kest::test::HttpsTestServer::Answer{500, "Internal Server Error", "{}", {}});
    // Clicking the item again counts as a new opening of the same frame, so p stays valid.
    click(window(), "nbiThirdParties");
    EXPECT_FALSE(p->vgThirdParty->isRowVisible(QStringLiteral("catexp_quenz_idrealm")));
    EXPECT_FALSE(p->vgThirdParty->isRowVisible(QStringLiteral("catexp_quenz_idactor")));
}

TEST_F(ThirdPartyPage, ANewSocietyLinkTakesTheFocusedThirdParty)
{
    db.exec(QStringLiteral("INSERT INTO thirdparty (nom) VALUES ('A'), ('B')"));
    // The database hands out the ids, so B's is read back. B is the second row: a link that took
    // the first third party would fail here.
    const QString b = db.scalar(QStringLiteral("SELECT idthirdparty FROM thirdparty WHERE nom='B'"));
    TfrmConfigThirdParty *p = open();
    moveTo("B");
    p->vThirdPartySprd->navigator()->click(GridNavigator::Insert);
    ASSERT_EQ(p->qThirdPartySprd->state(), DatasetState::Insert);
    EXPECT_EQ(p->qThirdPartySprd->field(QStringLiteral("idthirdparty")).asString(), b);
    // Only idsprd is filled in by the test; idthirdparty came from the page when the row was
    // inserted. Post() then has to save this detail row too.
    p->qThirdPartySprd->setValue(QStringLiteral("idsprd"), 1);
    p->Post();
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT idthirdparty FROM thirdpartysprd")), b);
}

TEST_F(ThirdPartyPage, AThirdPartyStillUsedCannotBeDeleted)
{
    // Third party 1 is held by a foreign key from rights. Third party 2 has only a corresppays
    // row, which doesn't hold it back and has to go with it.
    db.exec(QStringLiteral("INSERT INTO thirdparty (idthirdparty, nom) VALUES (1, 'Sender'), (2, 'Unused');"
                           "INSERT INTO rights (idthirdparty) VALUES (1);"
                           "INSERT INTO corresppays (idthirdparty, libellepays) VALUES (2, 'FRANCE')"));
    TfrmConfigThirdParty *p = open();
    moveTo("Sender");
    // The answer is queued before the click because the dialog opens while click() is still
    // running.
    Dialogs::queueAnswer(QStringLiteral("Ok"));
    p->vThirdParty->navigator()->click(GridNavigator::Delete);
    EXPECT_TRUE(Dialogs::shownTexts().join(u'|').contains(QStringLiteral("rights_idthirdparty_fkey")))
        << Dialogs::shownTexts().join(u'|').toStdString();
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM thirdparty")), "2");
    // The dataset must keep the refused row as well, or the grid would show a deletion the
    // database never made.
    EXPECT_EQ(module->dm->qThirdParty->recordCount(), 2);

    moveTo("Unused");
    Dialogs::queueAnswer(QStringLiteral("Ok"));
    p->vThirdParty->navigator()->click(GridNavigator::Delete);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT string_agg(nom, ',') FROM thirdparty")), "Sender");
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM corresppays WHERE idthirdparty=2")), "0");
}

} // namespace
