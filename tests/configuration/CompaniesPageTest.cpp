// The page "Sociétés": the image buttons found again at each opening, the
// solo-realm rule with the platform's realms, the dynamic group of a company's
// works, pictures loaded in their own format and emptied by Backspace, and
// deletions the server refuses.
#include "QuenzConfigFixture.h"

#include "configuration/frameConfigCompanies.h"
#include "platform/db/MemTable.h"
#include "platform/ui/BandedGrid.h"
#include "platform/ui/VerticalGrid.h"

#include <QBuffer>
#include <QImage>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTest>

using kest::configuration::TfrmConfigCompanies;
using kest::db::DatasetState;
using kest::ui::Dialogs;
using kest::ui::GridNavigator;

namespace {

// Realm 1 has a pricetag object and realm 2 has a null one; the tests expect the solo actor row
// for the first and not for the second. The ids are what societes.idrealm refers to.
const QByteArray kRealms =
    R"([{"idrealm":1,"name":"Solo","pricetag":{"amount":9}},{"idrealm":2,"name":"Team","pricetag":null}])";

// Each test fills the database first, gives the realms through platform() where it needs them, and
// only then calls open(), so the page loads data that is already in place. moveTo() then picks the
// company that the buttons and rows act on.
class CompaniesPage : public kest::test::QuenzConfigTest
{
protected:
    TfrmConfigCompanies *open()
    {
        auto *w = openWindow();
        click(w, "nbiSocietes");
        return w->frmConfigCompanies1;
    }
    // The ASSERT needs a void function and, when it fails, leaves only this helper: the test goes
    // on with whichever company was current. Names are read as UTF-8 because some carry accents.
    static void moveTo(TfrmConfigCompanies *p, const char *name)
    {
        ASSERT_TRUE(p->qSOC->locate(QStringLiteral("nom"), QString::fromUtf8(name)));
    }
    // Encodes a small red image in memory with Qt's own writer for the given format, so the tests
    // need no picture files on disk beforehand.
    static QByteArray picture(const char *format)
    {
        QImage image(8, 4, QImage::Format_RGB32);
        image.fill(Qt::red);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, format);
        return bytes;
    }
};

TEST_F(CompaniesPage, OpeningTwiceLeavesOneButtonOnEachImageRow)
{
    // The second click goes to the same item of the same window, so the page's opening runs twice
    // on one set of rows. Buttons added afresh each time would count 2.
    TfrmConfigCompanies *p = open();
    click(window(), "nbiSocietes");
    for (const char *row : {"imgtop", "imgbottom"}) {
        SCOPED_TRACE(row);
        EXPECT_EQ(p->editButtonCount(QLatin1String(row), QLatin1String(row)), 1);
        // Counts the row's buttons whatever their name, so a duplicate under another name is
        // caught too.
        EXPECT_EQ(p->vgCompanies->row(QLatin1String(row)).edit.buttons.size(), 1);
    }
}

TEST_F(CompaniesPage, TheSoloRealmActorShowsOnlyForACompanyOfASoloRealm)
{
    // The four companies cover a solo realm, a team realm, no realm at all, and realm 77, which
    // kRealms does not hold. Of the two actors only 40 has an idannuaire_main, and only 40 is
    // expected in the list below.
    db.exec(QStringLiteral("INSERT INTO societes (nom, idrealm) VALUES ('A solo', 1), ('B team', 2), ('C none', NULL),"
                           " ('D gone', 77);"
                           "INSERT INTO annuaire (idannuaire, fullname) VALUES (1, 'Dir');"
                           "INSERT INTO ad (idad, nom, idannuaire_main) VALUES (40, 'Platform actor', 1);"
                           "INSERT INTO ad (idad, nom) VALUES (41, 'Local actor')"));
    platform(kRealms);
    TfrmConfigCompanies *p = open();
    EXPECT_TRUE(p->vgCompanies->isRowVisible(QStringLiteral("idrealm")));
    ASSERT_EQ(p->vtActors->recordCount(), 1);
    EXPECT_EQ(p->vtActors->value(0, QStringLiteral("idad")).toInt(), 40);
    // "A solo" comes back after "B team" so that the row must reappear once hidden, not merely
    // start out visible.
    const std::pair<const char *, bool> cases[] = {
        {"A solo", true}, {"B team", false}, {"A solo", true}, {"C none", false}, {"D gone", false}};
    for (const auto &[name, shown] : cases) {
        SCOPED_TRACE(name);
        moveTo(p, name);
        EXPECT_EQ(p->vgCompanies->isRowVisible(QStringLiteral("idactorsolorealm")), shown);
    }
    // The loop ends on "D gone": its realm 77 has no name to show, so the text is empty rather
    // than the bare number.
    EXPECT_EQ(p->vgCompanies->displayText(QStringLiteral("idrealm")), QString());
    moveTo(p, "A solo");
    EXPECT_EQ(p->vgCompanies->displayText(QStringLiteral("idrealm")), "Solo");
}

TEST_F(CompaniesPage, WithoutThePlatformTheRealmRowsAreHidden)
{
    // The company is in the solo realm, so its own data would show the actor row; only the false
    // given to platform() can account for the hidden rows.
    db.exec(QStringLiteral("INSERT INTO societes (nom, idrealm) VALUES ('A solo', 1)"));
    platform(kRealms, false);
    TfrmConfigCompanies *p = open();
    EXPECT_FALSE(p->vgCompanies->isRowVisible(QStringLiteral("idrealm")));
    EXPECT_FALSE(p->vgCompanies->isRowVisible(QStringLiteral("idactorsolorealm")));
    EXPECT_TRUE(Dialogs::shown().isEmpty());
}

TEST_F(CompaniesPage, TheDynamicGroupButtonGathersTheCompanysWorks)
{
    db.exec(QStringLiteral("INSERT INTO societes (idsociete, nom) VALUES (12, 'Éditions X'), (13, 'Other');"
                           "INSERT INTO oeu (idoeu, titrelong, idsociete) VALUES (1, 'Mine', 12), (2, 'Theirs', 13)"));
    TfrmConfigCompanies *p = open();
    moveTo(p, "Éditions X");
    p->vSocietes->navigator()->click(p->dynamicGroupButton);
    // The group takes its name from the company and its condition from the company's key:
    // idsociete 12 gives IDSOC=12.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT nom || '|' || idtypegroupe || '|' || dynamiccondition FROM groupes")),
              "Société Éditions X|4|IDSOC=12");
    // The aggregate runs over the whole table, so work 2 of the other company would show up as a
    // second id.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT string_agg(idoeu::text, ',') FROM oegroupes")), "1");
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Groupe Société Éditions X créé"});
}

TEST_F(CompaniesPage, AFailedRebuildLeavesNoGroup)
{
    // The trigger refuses only the members, not the row in groupes. A count of 0 groups afterwards
    // therefore shows that a failure on the works also leaves no group row behind.
    db.exec(QStringLiteral("INSERT INTO societes (idsociete, nom) VALUES (12, 'Éditions X');"
                           "INSERT INTO oeu (idoeu, titrelong, idsociete) VALUES (1, 'Mine', 12);"
                           "CREATE FUNCTION refuse_member() RETURNS trigger LANGUAGE plpgsql AS "
                           "$$ BEGIN RAISE EXCEPTION 'membre refusé'; END $$;"
                           "CREATE TRIGGER refuse_member BEFORE INSERT ON oegroupes FOR EACH ROW EXECUTE FUNCTION refuse_member()"));
    TfrmConfigCompanies *p = open();
    moveTo(p, "Éditions X");
    p->vSocietes->navigator()->click(p->dynamicGroupButton);
    ASSERT_EQ(Dialogs::shownTexts().size(), 1);
    EXPECT_TRUE(Dialogs::shownTexts().first().contains("membre refusé")) << Dialogs::shownTexts().first().toStdString();
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM groupes")), "0");

    // The session is usable again: once the server takes the works, the group is made.
    db.exec(QStringLiteral("DROP TRIGGER refuse_member ON oegroupes"));
    // The check below compares the complete list of dialogs, so the earlier failure message must
    // be gone before the second click.
    Dialogs::resetScript();
    p->vSocietes->navigator()->click(p->dynamicGroupButton);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM groupes g JOIN oegroupes USING (idgroupe)")), "1");
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Groupe Société Éditions X créé"});
}

TEST_F(CompaniesPage, PicturesAreStoredInTheirOwnFormatAndBackspaceEmptiesThem)
{
    db.exec(QStringLiteral("INSERT INTO societes (nom) VALUES ('Zel')"));
    TfrmConfigCompanies *p = open();
    QTemporaryDir dir;
    // Each format is paired with the first bytes its files carry. Comparing them with the stored
    // value shows that a jpg or bmp was not turned into another format on the way in.
    const std::pair<const char *, QByteArray> formats[] = {
        {"png", QByteArray("\x89PNG", 4)}, {"jpg", QByteArray("\xFF\xD8\xFF", 3)}, {"bmp", QByteArray("BM")}};
    for (const auto &[format, signature] : formats) {
        SCOPED_TRACE(format);
        const QString file = dir.filePath(QStringLiteral("logo.") + QLatin1String(format));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(picture(format));
        // Closing flushes the bytes to disk before the page reads the file by its path.
        f.close();
        // The queued path stands for the user's choice of file, so it must be in place before the
        // button asks for it.
        Dialogs::queueAnswer(file);
        p->vgCompaniesEditPropertiesButtonClick(QStringLiteral("imgtop"));
        p->Post();
        // The bytea comes back as hex text and is decoded here. The query needs no condition
        // because the table holds a single company.
        const QByteArray stored = QByteArray::fromHex(
            db.scalar(QStringLiteral("SELECT encode(imgtop, 'hex') FROM societes")).toLatin1());
        EXPECT_TRUE(stored.startsWith(signature));
    }
    // A file that is no picture keeps the old one, the company in edit.
    const QString junk = dir.filePath(QStringLiteral("junk.png"));
    // The name ends in png but the content is plain text, so the refusal has to come from reading
    // the data, not from the extension.
    QFile j(junk);
    ASSERT_TRUE(j.open(QIODevice::WriteOnly));
    j.write("not a picture");
    j.close();
    Dialogs::queueAnswer(junk);
    EXPECT_THROW(p->vgCompaniesEditPropertiesButtonClick(QStringLiteral("imgtop")), std::exception);
    EXPECT_FALSE(p->qSOC->field(QStringLiteral("imgtop")).isNull());
    // Leaves the edit begun by the refused picture, so that the Edit state checked below can only
    // come from Backspace.
    p->Cancel();

    // In the row's editor as on the row itself.
    p->vgCompanies->setCurrentRow(QStringLiteral("imgtop"));
    // With no picture editor open on the row, the key goes to the grid itself; both ways must
    // empty the field.
    auto *editor = p->vgCompanies->findChild<QWidget *>(QStringLiteral("kestPictureEdit"));
    QTest::keyClick(editor ? editor : static_cast<QWidget *>(p->vgCompanies), Qt::Key_Backspace);
    EXPECT_EQ(p->qSOC->state(), DatasetState::Edit);
    EXPECT_TRUE(p->qSOC->field(QStringLiteral("imgtop")).isNull());
    p->Post();
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT imgtop IS NULL FROM societes")), "t");
}

TEST_F(CompaniesPage, ACompanyStillUsedCannotBeDeleted)
{
    db.exec(QStringLiteral("INSERT INTO societes (idsociete, nom) VALUES (101, 'Invoicing'), (102, 'Unused');"
                           "INSERT INTO bmdocs (idsociete) VALUES (101)"));
    // Opened before the page, so the counts at the end show whether this dataset follows changes
    // made there.
    module->dm->qSocietes->open();
    TfrmConfigCompanies *p = open();
    moveTo(p, "Invoicing");
    Dialogs::queueAnswer(QStringLiteral("Yes"));
    p->vSocietes->navigator()->click(GridNavigator::Delete);
    // The first dialog is the confirmation, the second the refusal, which must name the table that
    // still uses the company.
    ASSERT_EQ(Dialogs::shownTexts().size(), 2);
    EXPECT_TRUE(Dialogs::shownTexts().at(1).contains(QStringLiteral("bmdocs"))) << Dialogs::shownTexts().at(1).toStdString();
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM societes")), "2");
    // The row must also stay in the page's own dataset, not just on the server.
    EXPECT_EQ(p->qSOC->recordCount(), 2);

    Dialogs::resetScript();
    moveTo(p, "Unused");
    Dialogs::queueAnswer(QStringLiteral("Cancel"));
    p->vSocietes->navigator()->click(GridNavigator::Delete);
    // A cancelled confirmation shows nothing further, and the company is still there for the next
    // click to delete.
    EXPECT_EQ(Dialogs::shownTexts(),
              QStringList{"Voulez-vous vraiment supprimer cette société ?\nCette opération est irréversible."});
    Dialogs::queueAnswer(QStringLiteral("Yes"));
    p->vSocietes->navigator()->click(GridNavigator::Delete);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT string_agg(nom, ',') FROM societes")), "Invoicing");
    // The shared list of companies follows deletions and insertions.
    EXPECT_EQ(module->dm->qSocietes->recordCount(), 1);
    p->vSocietes->navigator()->click(GridNavigator::Insert);
    ASSERT_EQ(p->qSOC->state(), DatasetState::Insert);
    EXPECT_EQ(p->vgCompanies->currentRowName(), "nom");
    ASSERT_TRUE(p->vgCompanies->setValue(QStringLiteral("nom"), QStringLiteral("New")));
    p->Post();
    // One company was left after the deletion, and posting "New" makes two.
    EXPECT_EQ(module->dm->qSocietes->recordCount(), 2);
}

} // namespace
