// The workshop's actions on works against small seeded groups: the works (and their
// copyright lines and tags) before and after each action, the log and the refusals.
#include "WorkshopFixture.h"

#include "groups/frameAtelierActionsSurOeuvres.h"
#include "platform/ui/CellEditors.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/LookupComboBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QLineEdit>
#include <QPushButton>

using kest::groups::SfvField;
using kest::groups::TfrmAtelierActionsSurOeuvres;
using kest::ui::Dialogs;

namespace {

class AtelierActionsSurOeuvresTest : public kest::test::WorkshopTest
{
protected:
    // Leaves the frame on the actions tab of the given group and keeps it in the member, so this
    // has to run before anything uses frame.
    TfrmAtelierActionsSurOeuvres *open(int idgroupe)
    {
        frame = openWorkshop(idgroupe, QStringLiteral("tbiActionsSurOeuvres"))->frmActionsSurOeuvres;
        EXPECT_NE(frame, nullptr);
        return frame;
    }

    // The cast to text lets one helper read columns of any type: a boolean comes back as "true" or
    // "false", NULL as "-". The column goes into the SQL as written, so an expression such as
    // datecontrat::date works too.
    QString work(int idoeu, const QString &column) const
    {
        return db.scalar(QStringLiteral("SELECT COALESCE(%1::text,'-') FROM oeu WHERE idoeu=%2").arg(column).arg(idoeu));
    }

    // Changing the table is not enough: fCfg is closed and opened again so that it reads the new
    // row before the next action runs.
    void setLettering(bool alpha)
    {
        db.exec(QStringLiteral("UPDATE config SET lettragealpha=%1").arg(alpha ? "TRUE" : "FALSE"));
        module->dm->fCfg->close();
        module->dm->fCfg->open();
    }

    // Returns the new key. The default type W makes a tag that the frame lists for works; a tag of
    // type G does not appear in that list.
    int tag(const QString &name, const QString &type = QStringLiteral("W"))
    {
        return db.scalar(QStringLiteral("INSERT INTO tags (name, objecttype) VALUES (%1, %2) RETURNING idtag")
                             .arg(literal(name), literal(type)))
            .toInt();
    }

    // Counts the links to every work, in the group or not, so expected numbers must include links
    // seeded on works outside it.
    int links(int idtag) const
    {
        return db.scalar(QStringLiteral("SELECT COUNT(*) FROM taglinks WHERE idtag=%1").arg(idtag)).toInt();
    }

    // Null until open() has run.
    TfrmAtelierActionsSurOeuvres *frame = nullptr;
};

// An empty group is not an error: each action still runs its course, logs a count of zero and
// leaves the lettered work outside the group as it was.
TEST_F(AtelierActionsSurOeuvresTest, EveryActionOnAGroupWithoutWorksCountsZero)
{
    const int outside = newWork("hors groupe");
    const int holder = newHolder("Éditeur");
    // The letter gives the clearing action something to destroy if it ever ran without its group
    // filter.
    newLine(outside, holder, "E", "lettrage='A'");
    open(newGroup());
    frame->bForceCapitalsOnTitlesClick();
    frame->bRemoveFavoriteCodeClick();
    // Without a code type the next click would stop at a message and log no count, and the total
    // of seven below would not be reached.
    frame->cbCodeTypes->setValue(QStringLiteral("CoCv"));
    frame->bSetFavoriteCodeClick();
    // The answer is queued before the click, because the clearing action asks for confirmation
    // while its handler runs.
    Dialogs::queueAnswer("Yes");
    frame->BLettrageSupprimerClick();
    frame->BLettrageUnSeulEditeurClick();
    frame->BLettrageSimplifieClick();
    frame->chooseField(int(SfvField::Territoire));
    frame->ESetValue->setText("FR");
    frame->BSFVDefineValueClick();
    // Seven counts: capitals, removing and setting the favourite code, the three lettering actions
    // and the value definition. The comparison is on whole lines, so a count of 10 would not pass
    // for 0.
    EXPECT_EQ(logLines().count("  Lignes modifiées : 0"), 7) << window->mLogs->toPlainText().toStdString();
    EXPECT_FALSE(window->mLogs->toPlainText().contains("Erreur"));
    EXPECT_EQ(lines(outside, "lettrage"), "A");
    EXPECT_EQ(work(outside, "territoire"), "-");
    // The three lettering actions tell their count in an alert.
    QStringList alerts;
    // The confirmation asked before clearing is recorded among the shown dialogs as well, so only
    // those of kind alert are kept.
    for (const Dialogs::Shown &s : Dialogs::shown())
        if (s.kind == u"alert")
            alerts << s.caption + ": " + s.text;
    // The order is that of the clicks. The three spaces after each caption are the one added above
    // plus the two that begin the count line.
    EXPECT_EQ(alerts, QStringList({"Supprimer les lettrages:   Lignes modifiées : 0",
                                   "Lettrage automatique:   Lignes modifiées : 0",
                                   "Lettrage simplifié:   Lignes modifiées : 0"}));
}

// Runs both automatic letterings with letters and with digits over the same three works, then
// clears everything. The one-publisher action gives all lines of a work one mark; the simplified
// one marks controlled and other lines differently.
TEST_F(AtelierActionsSurOeuvresTest, LetteringsLeaveLetteredWorksAndTwoPublishersAlone)
{
    const int g = newGroup();
    const int author = newHolder("Auteur");
    const int pub = newHolder("Éditeur");
    const int copub = newHolder("Coéditeur");
    // one publisher, no letter: lettered by both actions
    const int single = groupWork(g, "seul");
    newLine(single, author, "A");
    newLine(single, pub, "E", "iscontrolled=TRUE");
    // a letter on one line already: left alone by both
    const int lettered = groupWork(g, "lettrée");
    newLine(lettered, author, "A");
    newLine(lettered, pub, "E", "lettrage='B'");
    // two publisher lines: left alone by the default lettering only
    const int two = groupWork(g, "deux éditeurs");
    // NULL and FALSE both occur here so that the simplified lettering shows it treats them alike:
    // each gets the second mark.
    newLine(two, author, "A", "iscontrolled=NULL");
    newLine(two, pub, "E", "iscontrolled=TRUE");
    newLine(two, copub, "CE", "iscontrolled=FALSE");

    struct Case {
        bool alpha;
        bool simple;
        const char *single, *singleControlled, *lettered, *two;
    };
    // With one publisher both lines get the first mark, and the author takes over the publisher's
    // controlled flag. Simplified lettering gives the first mark to controlled lines and the
    // second to the rest, so TRUE, NULL and FALSE yield A, B and B, or 1, 2 and 2, and the flags
    // stay as they were.
    const Case cases[] = {
        {false, false, "1|1", "true|true", "-|B", "-|-|-"},
        {true, false, "A|A", "true|true", "-|B", "-|-|-"},
        {true, true, "B|A", "-|true", "-|B", "B|A|B"},
        {false, true, "2|1", "-|true", "-|B", "2|1|2"},
    };
    open(g);
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("alpha %1 simple %2").arg(c.alpha).arg(c.simple).toStdString());
        // a blank letter is no letter
        db.exec(QStringLiteral("UPDATE copyrightad SET lettrage=NULL WHERE idoeu=%1").arg(two));
        db.exec(QStringLiteral("UPDATE copyrightad SET lettrage=' ' WHERE idoeu=%1").arg(single));
        // The one-publisher action turns this flag to true; it is emptied again so that every case
        // starts from the same state.
        db.exec(QStringLiteral("UPDATE copyrightad SET iscontrolled=NULL WHERE idoeu=%1 AND role='A'").arg(single));
        setLettering(c.alpha);
        if (c.simple)
            frame->BLettrageSimplifieClick();
        else
            frame->BLettrageUnSeulEditeurClick();
        EXPECT_EQ(lines(single, "lettrage"), c.single);
        EXPECT_EQ(lines(single, "iscontrolled"), c.singleControlled);
        // This work is never reset inside the loop, so a change made in one case would still be
        // visible in the following ones.
        EXPECT_EQ(lines(lettered, "lettrage"), c.lettered);
        EXPECT_EQ(lines(two, "lettrage"), c.two);
    }
    // These lines come from the first case. Only the two lines of the single-publisher work count;
    // the lettered work and the one with two publishers add nothing.
    EXPECT_EQ(logLines().mid(0, 3), QStringList({"", "Lettrage auto. des oeuvres n'ayant qu'un seul éditeur original",
                                                 "  Lignes modifiées : 2"}));

    // Clearing asks first, then empties every letter of the group's works.
    Dialogs::queueAnswer("Cancel");
    // A refused confirmation must leave the existing letter B in place.
    frame->BLettrageSupprimerClick();
    EXPECT_EQ(lines(lettered, "lettrage"), "-|B");
    Dialogs::queueAnswer("Yes");
    frame->BLettrageSupprimerClick();
    EXPECT_TRUE(Dialogs::shownTexts().contains("Voulez-vous vraiment effacer les lettrages ?"));
    // A work with n lines shows n dashes and n-1 bars once all its letters are NULL, for example
    // "-|-|-" with three dashes and two bars. One surviving letter would break the equality.
    for (int w : {single, lettered, two})
        EXPECT_EQ(lines(w, "lettrage").count('-'), lines(w, "lettrage").count('|') + 1);
    // Seven is 2 + 2 + 3, every line of the three works. The author's line of the lettered work
    // counts although it had no letter to clear.
    EXPECT_EQ(logLines().mid(logLines().size() - 2),
              QStringList({"Supprimer les lettrages", "  Lignes modifiées : 7"}));
}

// Covers which code is taken when several exist, which works are skipped, and that removal spares
// no work of the group.
TEST_F(AtelierActionsSurOeuvresTest, FavouriteCodePrefersCoCvCodesThatBeginWithADigitOtherThanZero)
{
    const int g = newGroup();
    const int ranked = groupWork(g, "rang");
    const int kept = groupWork(g, "gardée");
    const int blank = groupWork(g, "blanc");
    const int none = groupWork(g, "sans code");
    const int outside = newWork("hors groupe");
    // A favourite that is already filled in must survive, although this work also has a CoCv code
    // on offer.
    db.exec(QStringLiteral("UPDATE oeu SET cocv='GARDE' WHERE idoeu=%1").arg(kept));
    // Spaces alone count as empty, so this work does receive a code.
    db.exec(QStringLiteral("UPDATE oeu SET cocv='  ' WHERE idoeu=%1").arg(blank));
    // The first work has three CoCv candidates and only 4567 starts with a digit from 1 to 9. The
    // third has just 0555, which is still taken: the rule is a preference, not a filter.
    db.exec(QStringLiteral("INSERT INTO codesoeuvres (idoeu, codetype, code) VALUES "
                           "(%1,'CoCv','0123'),(%1,'CoCv','X99'),(%1,'CoCv','4567'),(%1,'ISWC','T123'),"
                           "(%2,'CoCv','777'),(%3,'CoCv','0555'),(%4,'CoCv','888')")
                .arg(ranked)
                .arg(kept)
                .arg(blank)
                .arg(outside));
    open(g);
    // With no type chosen the action stops at the message before it writes anything to the log,
    // even the blank line.
    frame->bSetFavoriteCodeClick();
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Vous devez choisir un type de code"});
    EXPECT_TRUE(logLines().isEmpty());

    frame->cbCodeTypes->setValue(QStringLiteral("CoCv"));
    frame->bSetFavoriteCodeClick();
    EXPECT_EQ(work(ranked, "cocv"), "4567");
    EXPECT_EQ(work(kept, "cocv"), "GARDE");
    EXPECT_EQ(work(blank, "cocv"), "0555");
    EXPECT_EQ(work(none, "cocv"), "-");
    EXPECT_EQ(work(outside, "cocv"), "-");
    // Two works changed, the ranked and the blank one. The work without codes is not counted, as
    // there was nothing to give it.
    EXPECT_EQ(logLines().last(), "  Lignes modifiées : 2");

    frame->bRemoveFavoriteCodeClick();
    for (int w : {ranked, kept, blank})
        EXPECT_EQ(work(w, "cocv"), "-");
    // Removal counts all four works of the group, including the one whose code was NULL already,
    // and it also clears the value that setting had respected.
    EXPECT_EQ(logLines().mid(logLines().size() - 3),
              QStringList({"", "Retirer le code préféré", "  Lignes modifiées : 4"}));
}

// Walks one group through each kind of value editor in turn: editable list, check box, code list,
// text and date. Later steps build on the state left by earlier ones, so their order matters.
TEST_F(AtelierActionsSurOeuvresTest, DefineValueWritesEachKindOfFieldIntoEveryWorkOfTheGroup)
{
    const int g = newGroup();
    const int a = groupWork(g, "a");
    const int b = groupWork(g, "b");
    const int outside = newWork("hors groupe");
    db.exec(QStringLiteral("UPDATE oeu SET interprete='Zoé', idsociete=NULL, workstatus=1, observations='ancienne' "
                           "WHERE idoeu=%1").arg(a));
    db.exec(QStringLiteral("UPDATE oeu SET interprete='Ana', workstatus=1 WHERE idoeu=%1").arg(b));
    db.exec(QStringLiteral("UPDATE oeu SET interprete='Hors' WHERE idoeu=%1").arg(outside));
    const int company = db.scalar("INSERT INTO societes (nom) VALUES ('Société X') RETURNING idsociete").toInt();
    // Every work gets the company, the outside one too. The NULLs found later in the group can
    // then only come from the action, and the outside work proves its limit.
    db.exec(QStringLiteral("UPDATE oeu SET idsociete=%1").arg(company));
    open(g);

    // A text list offers the group's own values only.
    frame->chooseField(int(SfvField::Interprete));
    EXPECT_EQ(frame->visibleEditor(), frame->cbSFVValueEdit);
    // Zoé and Ana; the performer of the work outside the group is not offered.
    EXPECT_EQ(frame->cbSFVValueEdit->count(), 2);
    EXPECT_EQ(frame->cbSFVValueEdit->lineEdit()->placeholderText(), "2 valeur(s) prédéfinie(s)");
    // The typed name is not among the offered values, which shows that the list suggests values
    // without restricting them.
    frame->cbSFVValueEdit->setEditText("Léa");
    frame->BSFVDefineValueClick();
    EXPECT_EQ(logLines().mid(logLines().size() - 3),
              QStringList({"", "Définir l'interprète Léa", "  Lignes modifiées : 2"}));
    EXPECT_EQ(work(a, "interprete") + work(b, "interprete") + work(outside, "interprete"), "LéaLéaHors");

    // A check box starts undetermined and is refused so.
    frame->chooseField(int(SfvField::NePasExporter));
    EXPECT_EQ(frame->ckSFVValueCheck->checkState(), Qt::PartiallyChecked);
    frame->BSFVDefineValueClick();
    EXPECT_EQ(Dialogs::shownTexts().last(), "Vous devez cocher ou décocher la case.");
    EXPECT_EQ(work(a, "donotexport"), "false");
    frame->ckSFVValueCheck->setCheckState(Qt::Checked);
    frame->BSFVDefineValueClick();
    // The last log line is the count, so the title of the action is the one before it.
    EXPECT_EQ(logLines().at(logLines().size() - 2), "Définir \"ne pas exporter\" COCHÉ");
    EXPECT_EQ(work(a, "donotexport") + work(b, "donotexport") + work(outside, "donotexport"), "truetruefalse");
    // Leaving the frame and coming back makes the box undetermined again.
    frame->ckSFVValueCheck->setCheckState(Qt::Unchecked);
    // Called directly, this stands for the user's return to the frame. Without the reset an old
    // answer could be applied by a later click.
    frame->FrameEnter();
    EXPECT_EQ(frame->ckSFVValueCheck->checkState(), Qt::PartiallyChecked);

    // Code lists: no company chosen writes NULL; the status "Active" is NULL.
    frame->chooseField(int(SfvField::Societe));
    EXPECT_EQ(frame->cbSetValue->currentIndex(), -1);
    frame->BSFVDefineValueClick();
    EXPECT_EQ(work(a, "idsociete") + work(b, "idsociete"), "--");
    EXPECT_EQ(work(outside, "idsociete"), QString::number(company));
    frame->chooseField(int(SfvField::StatutOeuvres));
    EXPECT_EQ(frame->cbSetValue->count(), 2);
    frame->BSFVDefineValueClick();
    EXPECT_EQ(Dialogs::shownTexts().last(), "Veuillez choisir un statut");
    // Both works were seeded with status 1, so the two dashes below show that NULL was really
    // written. Unlike the company, a status left unchosen is refused instead of being taken as
    // NULL.
    frame->cbSetValue->setCurrentIndex(0);
    frame->BSFVDefineValueClick();
    EXPECT_EQ(logLines().at(logLines().size() - 2), "Définir le statut des œuvres à Active");
    EXPECT_EQ(work(a, "workstatus") + work(b, "workstatus"), "--");

    // Notes go in front of the old ones, a line break between; a blank text is refused.
    frame->chooseField(int(SfvField::Notes));
    frame->ESetValue->setText("  ");
    frame->BSFVDefineValueClick();
    EXPECT_EQ(Dialogs::shownTexts().last(), "Le texte ne peut être vide");
    frame->ESetValue->setText("nouvelle");
    frame->BSFVDefineValueClick();
    EXPECT_EQ(work(a, "observations"), "nouvelle\nancienne");
    // This work had no notes, so no line break is added after the new text.
    EXPECT_EQ(work(b, "observations"), "nouvelle");

    // Dates: an empty one does nothing; a date is logged dd-mm-yyyy.
    frame->chooseField(int(SfvField::DateContrat));
    const int before = logLines().size();
    frame->BSFVDefineValueClick();
    EXPECT_EQ(logLines().size(), before + 1); // the blank line only
    // Day 9 and month 3 differ, so a swap would show: the log must read 09-03-2024 while the
    // column holds 2024-03-09.
    kest::ui::setCellEditorValue(frame->ESetValueDate, kest::ui::EditorKind::Date, QDate(2024, 3, 9));
    frame->BSFVDefineValueClick();
    EXPECT_EQ(logLines().at(logLines().size() - 2), "Définir la date du contrat au 09-03-2024");
    EXPECT_EQ(work(b, "datecontrat::date"), "2024-03-09");
}

// Separates two kinds of failure: a missing choice, which the frame answers with a message, and a
// value the server rejects, which ends as an error line in the log.
TEST_F(AtelierActionsSurOeuvresTest, DefineValueRefusalsAndServerErrors)
{
    const int g = newGroup();
    const int a = groupWork(g, "a");
    open(g);
    struct Case {
        int field;
        const char *message;
    };
    // The field is a plain int so that 0, for no field chosen, can sit beside the enumerators.
    const Case cases[] = {
        {0, "Vous devez choisir un champ"},
        {int(SfvField::Tag), "Vous devez choisir un tag"},
        {int(SfvField::Nationalite), "N'auriez-vous pas oublié de choisir un pays à attribuer à toutes ces oeuvres ?"},
        {int(SfvField::UsagePrevu), "Veuillez choisir un \"usage prévu\""},
        {int(SfvField::Bltvr), "Veuillez choisir une valeur pour \"BLTVR\""},
    };
    for (const Case &c : cases) {
        // Dialogs and log are both set back for each case, so the exact comparisons below see only
        // what this one click produced.
        Dialogs::resetScript();
        window->mLogs->setPlainText("--");
        frame->chooseField(c.field);
        frame->BSFVDefineValueClick();
        EXPECT_EQ(Dialogs::shownTexts(), QStringList{QString::fromUtf8(c.message)});
        EXPECT_EQ(logLines(), QStringList{""}); // the blank line alone
    }
    // A value the server refuses logs the error line and changes nothing.
    window->mLogs->setPlainText("--");
    frame->chooseField(int(SfvField::Genre));
    frame->cbSFVValueEdit->setEditText("un genre bien trop long");
    frame->BSFVDefineValueClick();
    // The frame passes the text on unchecked; the refusal comes back from the server as a log
    // line, not as a dialog.
    EXPECT_TRUE(logLines().last().startsWith("Erreur: ")) << logLines().last().toStdString();
    EXPECT_EQ(work(a, "genre"), "-");
    // No language chosen: the empty text goes to the integer column and is refused.
    frame->chooseField(int(SfvField::Langue));
    frame->BSFVDefineValueClick();
    EXPECT_TRUE(logLines().last().startsWith("Erreur: "));
}

// Adding must be repeatable without doubling links, and removing must touch only the selected tags
// on the group's own works.
TEST_F(AtelierActionsSurOeuvresTest, WorkTagsAreLinkedOnceAndUnlinked)
{
    const int g = newGroup();
    const int a = groupWork(g, "a");
    const int b = groupWork(g, "b");
    const int outside = newWork("hors groupe");
    const int t1 = tag("t1");
    const int t2 = tag("t2");
    const int t3 = tag("t3");
    tag("groupe", "G");
    // Tag t1 starts on work a and on the outside work, t3 on work a only, and t2 on none.
    db.exec(QStringLiteral("INSERT INTO taglinks (idtag, idoeu) VALUES (%1,%2),(%1,%3),(%4,%2)")
                .arg(t1).arg(a).arg(outside).arg(t3));
    open(g);
    EXPECT_EQ(frame->qWorkTags->recordCount(), 3); // work tags only
    EXPECT_FALSE(frame->bWorkTagAdd->isEnabled());
    // Rows 0 and 1 are t1 and t2. The buttons depend on this selection: they become enabled with
    // it and are disabled again once it is cleared.
    frame->vWorkTags->selectSourceRows({0, 1});
    EXPECT_TRUE(frame->bWorkTagAdd->isEnabled());
    EXPECT_TRUE(frame->bWorkTagRemove->isEnabled());
    frame->bWorkTagAddClick();
    // The second click must add nothing. Tag t1 ends at three links (a, b and the outside work)
    // and t2 at two (a and b).
    frame->bWorkTagAddClick();
    EXPECT_EQ(links(t1), 3);
    EXPECT_EQ(links(t2), 2);
    EXPECT_EQ(Dialogs::shown().last().caption, "Ajout de tags...");

    // The field "Tag" links one tag to the works that lack it.
    frame->chooseField(int(SfvField::Tag));
    frame->ESetValueLookup->setValue(t3);
    frame->BSFVDefineValueClick();
    // Work a had t3 from the start, so only b gets a link, and the total rises from one to two.
    EXPECT_EQ(logLines().mid(logLines().size() - 2), QStringList({"Ajouter le tag t3", "  Lignes modifiées : 1"}));
    EXPECT_EQ(links(t3), 2);

    frame->vWorkTags->clearSelection();
    EXPECT_FALSE(frame->bWorkTagRemove->isEnabled());
    frame->vWorkTags->selectSourceRows({0}); // t1
    frame->bWorkTagRemoveClick();
    EXPECT_EQ(links(t1), 1); // the work outside the group keeps it
    EXPECT_EQ(links(t2), 2);
    EXPECT_EQ(Dialogs::shown().last().text, "Les tags ont été retirés");
}

// Checks the capitals action, and that a value list built earlier is refreshed when the user
// leaves the workshop and returns.
TEST_F(AtelierActionsSurOeuvresTest, CapitalsAndComingBackToTheWorkshop)
{
    const int g = newGroup();
    const int a = groupWork(g, "ete indien");
    const int outside = newWork("dehors");
    open(g);
    // Coming back to the workshop prepares the value editor again from the data.
    frame->chooseField(int(SfvField::Auteurs));
    EXPECT_EQ(frame->cbSFVValueEdit->count(), 0);
    // The name is written behind the frame's back while its list is already built and empty; only
    // the return to the workshop can bring it in.
    db.exec(QStringLiteral("UPDATE oeu SET nomauteurs='X et Y' WHERE idoeu=%1").arg(a));
    window->ActivateTile("tbiFilm");
    window->ActivateTile("tbiAtelier");
    EXPECT_EQ(frame->cbSFVValueEdit->count(), 1);
    // The log is set back so that it holds nothing but the lines of the capitals action.
    window->mLogs->setPlainText("--");
    frame->bForceCapitalsOnTitlesClick();
    EXPECT_EQ(work(a, "titrelong"), "ETE INDIEN");
    EXPECT_EQ(work(outside, "titrelong"), "dehors");
    EXPECT_EQ(logLines(), QStringList({"", "Forcer les titres en majuscules", "  Lignes modifiées : 1"}));
}

} // namespace
