/*
 * Drives the window that copies a template work onto the works of a group, using a real database
 * and scripted dialogs. The tests insert works, holders, lines and groups with SQL, open the
 * window on a template, set the group and the three choices, and call the button's handler, which
 * has finished the whole run by the time it returns. Outcomes are then read back with SQL, so they
 * show what was stored and not just what the window displays. Order matters: rows are inserted
 * before the window is built, and the dialog answer is queued before the click that asks the
 * question.
 */
#include "RecordsFixture.h"

#include "core/RegistryStorage.h"
#include "core/Utils.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/LookupComboBox.h"
#include "platform/ui/ModelFields.h"
#include "records/AppliquerModeleOeuvre.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

using kest::records::TFAppliquerModeleOeuvre;
using kest::ui::Dialogs;

namespace {

using W = TFAppliquerModeleOeuvre;

// Helpers come in two kinds: writers that insert rows and hand back their ids, and readers that
// fold a work's rows into one string, so that a whole set of lines can be checked with a single
// comparison.
class AppliquerModeleOeuvreTest : public kest::test::RecordsTest
{
protected:
    int newGroup(const QString &name) const
    {
        return db.scalar(QStringLiteral("INSERT INTO groupes (nom) VALUES (%1) RETURNING idgroupe").arg(literal(name)))
            .toInt();
    }

    // Membership is a row of its own, so one work can belong to several groups at once. The test
    // of the general fields depends on this when it puts the same works into a new group for each
    // case.
    void addToGroup(int idgroupe, int idoeu) const
    {
        db.exec(QStringLiteral("INSERT INTO oegroupes (idgroupe, idoeu) VALUES (%1, %2)").arg(idgroupe).arg(idoeu));
    }

    /// A work with general fields given as "column=value" pairs (SQL values).
    int work(const QString &title, const QString &set = {}) const
    {
        const int id = newWork(title);
        // The fragment goes into the statement as raw SQL, so text values need their own quotes.
        // It must not contain a place marker such as %1, because the second arg() would fill that
        // one instead of the WHERE clause. An empty fragment leaves the work as newWork() made it.
        if (!set.isEmpty())
            db.exec(QStringLiteral("UPDATE oeu SET %1 WHERE idoeu=%2").arg(set).arg(id));
        return id;
    }

    int newCompany(const QString &name) const
    {
        return db.scalar(QStringLiteral("INSERT INTO societes (nom) VALUES (%1) RETURNING idsociete").arg(literal(name)))
            .toInt();
    }

    // The caller owns the window, which goes away at the end of its scope. Tests that close the
    // window and expect it to free itself must not use this helper, since the unique_ptr would
    // delete it as well.
    std::unique_ptr<W> window(int idtemplate) const
    {
        return std::make_unique<W>(nullptr, W::TemplateFilter(idtemplate));
    }

    /// Chooses the group and the three parts, answers the question with answer and runs.
    static void run(W &w, int idgroupe, int general, int copyright, int royalties,
                    const QString &answer = QStringLiteral("Yes"))
    {
        w.lcbGroupe->setValue(idgroupe);
        w.cbgeneralites->setCurrentIndex(general);
        w.cbCopyright->setCurrentIndex(copyright);
        w.cbRoyalties->setCurrentIndex(royalties);
        // The reset drops the dialogs recorded by an earlier run, so a test that calls run() in a
        // loop sees just the texts of the latest one. The answer is queued after it and before the
        // click, because the question comes up inside the handler.
        Dialogs::resetScript();
        Dialogs::queueAnswer(answer);
        w.cxButton1Click();
    }

    // Keeps NULL and the empty string apart: a NULL column reads as "-", an empty one as "".
    // Several expectations turn on this difference. The column name is spliced in unquoted, so it
    // must be a plain identifier.
    QString field(int idoeu, const char *column) const
    {
        return db.scalar(QStringLiteral("SELECT COALESCE(%1::TEXT, '-') FROM oeu WHERE idoeu=%2")
                             .arg(QLatin1String(column))
                             .arg(idoeu));
    }

    /// The work's copyright lines as "idad/role/perfowned" in id order; "" when none.
    QString lines(int idoeu) const
    {
        // string_agg gives NULL over zero rows, hence the outer COALESCE to an empty string. The
        // inner one matters too: concatenating a NULL perfowned would make the whole entry NULL,
        // and string_agg would silently skip that line. A work with two lines reads like "4/A/50
        // 5/E/50".
        return db.scalar(QStringLiteral("SELECT COALESCE(string_agg(idad||'/'||role||'/'||COALESCE(perfowned::TEXT,'-'), "
                                        "' ' ORDER BY idcopyright), '') FROM copyrightad WHERE idoeu=%1")
                             .arg(idoeu));
    }

    // Ordering by idroyalty gives insertion order as long as ids grow, so the string shows both
    // which holders are present and whether copies came after the rows already there.
    QString royaltyHolders(int idoeu) const
    {
        return db.scalar(QStringLiteral("SELECT COALESCE(string_agg(idad::TEXT, ' ' ORDER BY idroyalty), '') "
                                        "FROM royaltiesad WHERE idoeu=%1")
                             .arg(idoeu));
    }
};

// The columns in which a copied line must equal its template line. parent and idimport are absent
// because copies are expected to hold NULL there, which the clear-and-add test checks separately.
const QString kCopyrightColumns = QStringLiteral(
    "idad, role, qpdepsacem, qpdrmsacem, qpphonosacem, mechowned, perfowned, syncowned, mechcoll, perfcoll, "
    "synccoll, qpspecialsplitrate, idterritoire, lettrage, droitsreserves, avanceinitiale, ediacompteauteur, "
    "iscontrolled, tisn, idagreement, iscoedmanager");
// The order is part of the contract: the royalty test uses this string as an INSERT column list
// and supplies the values by position, as idad, then 22 rates, then the six remaining columns. It
// also splits the string on ", ", so that exact separator must survive where the literals join.
const QString kRoyaltiesColumns = QStringLiteral(
    "idad, qpdep, qpdrm, qpphono, qpdivers, qpetranger, qppartitions, qprecueils, qplicences, qpetdep, qpetdrm, "
    "qpetphono, qpetdivers, qpetpartitions, qpetrecueils, qpetlicences, qpautre1, qpautre2, qpautre3, qpautre4, "
    "qpautre5, qpmaster, qpvoisins, controllingsoc, baseredevance, idimport, idthirdparty, idstyle, iddyncondition");

} // namespace

// Builds a template with every displayed field filled, then checks the window before any run. The
// company is stored as an id but must be displayed by name.
TEST_F(AppliquerModeleOeuvreTest, ShowsTheTemplateReadOnlyWithEveryChoiceAtNoChange)
{
    const int company = newCompany(QStringLiteral("Éditions Kest"));
    const int model = work(QStringLiteral("Le modèle"),
                           QStringLiteral("interprete='Chanteur', natsacem='FRA', contrattiredufilm='Le film', "
                                          "territoire='Monde', idsociete=%1")
                               .arg(company));
    const int ad = newHolder(QStringLiteral("Auteur"));
    newLine(model, ad, QStringLiteral("A"), QStringLiteral("perfowned=50"));
    // baseredevance is left out on purpose of the check below: the grid must show 100,00 %, which
    // is the column's default.
    db.exec(QStringLiteral("INSERT INTO royaltiesad (idoeu, idad, qpdep) VALUES (%1, %2, 10)").arg(model).arg(ad));
    // Inserted in reverse alphabetical order, so that finding "Abeille" first in the list proves a
    // sort by name and not by id.
    newGroup(QStringLiteral("Zèbre"));
    newGroup(QStringLiteral("Abeille"));

    auto w = window(model);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Appliquer un modèle d'oeuvre"));
    EXPECT_EQ(w->TemplateId().toInt(), model);
    EXPECT_EQ(w->ETitre->text(), QStringLiteral("Le modèle"));
    EXPECT_EQ(w->ESociete->text(), QStringLiteral("Éditions Kest"));
    EXPECT_EQ(w->ETerritoire->text(), QStringLiteral("Monde"));
    EXPECT_EQ(w->EInterprete->text(), QStringLiteral("Chanteur"));
    EXPECT_EQ(w->ETireeDuFilm->text(), QStringLiteral("Le film"));
    EXPECT_EQ(w->ENationalite->text(), QStringLiteral("FRA"));
    for (QLineEdit *e : {w->ETitre, w->ESociete, w->ETerritoire, w->EInterprete, w->ETireeDuFilm, w->ENationalite})
        EXPECT_TRUE(e->isReadOnly());
    EXPECT_FALSE(w->gCopyright->isEditable());
    EXPECT_FALSE(w->gRoyalties->isEditable());
    // ASSERT rather than EXPECT, because the next checks read row 0 and mean nothing if the grid
    // is empty.
    ASSERT_EQ(w->gCopyright->rowCount(), 1);
    EXPECT_EQ(w->gCopyright->displayText(0, QStringLiteral("nom")), QStringLiteral("Auteur"));
    EXPECT_EQ(w->gCopyright->displayText(0, QStringLiteral("perfowned")), QStringLiteral("50,00 %"));
    ASSERT_EQ(w->gRoyalties->rowCount(), 1);
    EXPECT_EQ(w->gRoyalties->displayText(0, QStringLiteral("baseredevance")), QStringLiteral("100,00 %"));
    // columnOf() is compared with 0 since a negative index means that the grid has no such column.
    for (const char *f : {"qpdep", "qpvoisins", "controllingsoc"})
        EXPECT_GE(w->gRoyalties->columnOf(QLatin1String(f)), 0) << f;
    for (QComboBox *c : {w->cbgeneralites, w->cbCopyright, w->cbRoyalties}) {
        EXPECT_EQ(c->currentIndex(), 0);
        EXPECT_EQ(c->currentText(), QStringLiteral("Pas de changement"));
    }
    // The position of each entry counts, not just its text: run() passes the choice constants
    // straight to setCurrentIndex(), so reordering the entries would change what a choice does.
    EXPECT_EQ(w->cbgeneralites->itemText(2), QStringLiteral("Appliquer toujours"));
    EXPECT_EQ(w->cbCopyright->itemText(2), QStringLiteral("Effacer et ajouter"));
    // The groups by name, thirty rows at once.
    EXPECT_EQ(w->lcbGroupe->lookup().dropDownRows, 30);
    ASSERT_EQ(w->lcbGroupe->lookup().count(), 2);
    EXPECT_EQ(w->lcbGroupe->lookup().textAt(0), QStringLiteral("Abeille"));
    // Nothing is preselected, so the user has to pick a group before a run can start.
    EXPECT_TRUE(kest::ui::isNull(w->lcbGroupe->value()));
    w->lcbGroupe->setValue(w->lcbGroupe->lookup().keyAt(0));
    EXPECT_EQ(w->lcbGroupe->displayText(), QStringLiteral("Abeille"));
}

// Runs the three choices over works whose fields are NULL, empty or filled, and adds a protected
// work and one outside the group. The protected work is a member of the group and must still come
// out untouched.
TEST_F(AppliquerModeleOeuvreTest, GeneralFieldsFollowTheChoice)
{
    const int own = newCompany(QStringLiteral("Propre"));
    const int company = newCompany(QStringLiteral("Modèle"));
    // The template's territory is empty: no territory ever changes.
    const int model = work(QStringLiteral("Modèle"),
                           QStringLiteral("interprete='Modèle', natsacem='FRA', contrattiredufilm='Film', "
                                          "territoire='', idsociete=%1")
                               .arg(company));
    const int bare = work(QStringLiteral("Nue"), QStringLiteral("territoire='Monde'"));
    const int blank = work(QStringLiteral("Vide"),
                           QStringLiteral("interprete='', natsacem='', contrattiredufilm='', idsociete=%1").arg(own));
    const int full = work(QStringLiteral("Pleine"),
                          QStringLiteral("interprete='Propre', natsacem='ITA', contrattiredufilm='Autre', "
                                         "territoire='Europe', idsociete=%1")
                              .arg(own));
    const int locked = work(QStringLiteral("Protégée"), QStringLiteral("ProtectedFromMassOADChanges=TRUE"));
    const int outside = work(QStringLiteral("Hors groupe"));
    const QString c = QString::number(company), o = QString::number(own);

    // Each list holds the five expected values in the order of the columns array below, since the
    // checks pair them by index. "-" stands for NULL, as field() returns it.
    struct Case {
        const char *name;
        int choice;
        // interprete, natsacem, contrattiredufilm, territoire, idsociete of bare, blank, full
        QStringList bare, blank, full;
    };
    // Take blank under "apply if empty": its interprete is '' and becomes Modèle, but its company
    // is already set and stays o. Under "apply always" the company becomes c. Its territory stays
    // "-" in each case, because the template's own territory is empty and so there is nothing to
    // copy.
    const Case cases[] = {
        {"no change", W::GeneralNoChange, {"-", "-", "-", "Monde", "-"}, {"", "", "", "-", o}, {"Propre", "ITA", "Autre", "Europe", o}},
        {"apply if empty", W::GeneralApplyIfEmpty, {"Modèle", "FRA", "Film", "Monde", c}, {"Modèle", "FRA", "Film", "-", o},
         {"Propre", "ITA", "Autre", "Europe", o}},
        {"apply always", W::GeneralApplyAlways, {"Modèle", "FRA", "Film", "Monde", c}, {"Modèle", "FRA", "Film", "-", c},
         {"Modèle", "FRA", "Film", "Europe", c}},
    };
    const char *columns[] = {"interprete", "natsacem", "contrattiredufilm", "territoire", "idsociete"};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // Every case starts from the same works, in a group of its own with the template.
        db.exec(QStringLiteral("UPDATE oeu SET interprete=NULL, natsacem=NULL, contrattiredufilm=NULL, "
                               "territoire='Monde', idsociete=NULL WHERE idoeu=%1; "
                               "UPDATE oeu SET interprete='', natsacem='', contrattiredufilm='', territoire=NULL, "
                               "idsociete=%2 WHERE idoeu=%3; "
                               "UPDATE oeu SET interprete='Propre', natsacem='ITA', contrattiredufilm='Autre', "
                               "territoire='Europe', idsociete=%2 WHERE idoeu=%4")
                    .arg(bare)
                    .arg(own)
                    .arg(blank)
                    .arg(full));
        // A new group for each case avoids adding the same members twice to one group, which would
        // disturb the count of works checked through the progress bar.
        const int group = newGroup(QLatin1String(k.name));
        for (int id : {model, bare, blank, full, locked})
            addToGroup(group, id);
        auto w = window(model);
        run(*w, group, k.choice, W::LinesNoChange, W::LinesNoChange);
        // Exactly two dialogs in this order: the question before anything is written, the message
        // once the run is over.
        EXPECT_EQ(Dialogs::shownTexts(), QStringList({"Appliquer le modèle ?", "Le modèle a été appliqué"}));
        EXPECT_EQ(Dialogs::shown().at(0).kind, QStringLiteral("confirm"));
        for (int i = 0; i < 5; ++i) {
            SCOPED_TRACE(columns[i]);
            EXPECT_EQ(field(bare, columns[i]), k.bare[i]);
            EXPECT_EQ(field(blank, columns[i]), k.blank[i]);
            EXPECT_EQ(field(full, columns[i]), k.full[i]);
            EXPECT_EQ(field(locked, columns[i]), QStringLiteral("-"));
            EXPECT_EQ(field(outside, columns[i]), QStringLiteral("-"));
        }
        // The template belongs to the group too and must keep its values. Its territory is still
        // the empty string, which equals QString(); had it turned into NULL, field() would have
        // returned "-".
        EXPECT_EQ(field(model, "interprete"), QStringLiteral("Modèle"));
        EXPECT_EQ(field(model, "territoire"), QString());
        // The group has five members but the bar ends at 4, so one of them is not counted as a
        // step. A value equal to the maximum shows that the run went through to the last step.
        EXPECT_EQ(w->ProgressBar1->maximum(), 4);
        EXPECT_EQ(w->ProgressBar1->value(), 4);
    }
}

// The template's fields are a mix of empty strings and NULLs, and it has no company. Neither kind
// may overwrite anything, not even under "apply always".
TEST_F(AppliquerModeleOeuvreTest, ATemplateWithoutCompanyOrTextsChangesNoField)
{
    const int own = newCompany(QStringLiteral("Propre"));
    const int model = work(QStringLiteral("Modèle"), QStringLiteral("interprete='', territoire=''"));
    const int bare = work(QStringLiteral("Nue"));
    const int full = work(QStringLiteral("Pleine"),
                          QStringLiteral("interprete='Propre', natsacem='ITA', territoire='Europe', idsociete=%1").arg(own));
    const int group = newGroup(QStringLiteral("G"));
    // The template itself is left out of the group here, which shows that a run does not need it
    // to be a member.
    for (int id : {bare, full})
        addToGroup(group, id);
    // The data is not reset between the two choices. That works because the first pass must leave
    // each field as it was, so the second starts from the same state.
    for (int choice : {int(W::GeneralApplyIfEmpty), int(W::GeneralApplyAlways)}) {
        SCOPED_TRACE(choice);
        auto w = window(model);
        run(*w, group, choice, W::LinesNoChange, W::LinesNoChange);
        // Expecting "-" and not "" matters: copying the template's empty string over a NULL would
        // look harmless on screen but would fail here.
        for (const char *column : {"interprete", "natsacem", "contrattiredufilm", "territoire", "idsociete"})
            EXPECT_EQ(field(bare, column), QStringLiteral("-")) << column;
        EXPECT_EQ(field(full, "interprete"), QStringLiteral("Propre"));
        EXPECT_EQ(field(full, "natsacem"), QStringLiteral("ITA"));
        EXPECT_EQ(field(full, "territoire"), QStringLiteral("Europe"));
        EXPECT_EQ(field(full, "idsociete"), QString::number(own));
    }
}

// Covers the replacing choice on a work with lines, one without, a protected one and the template
// itself. The template is the dangerous case: clearing its lines before copying would destroy the
// source for the works that follow.
TEST_F(AppliquerModeleOeuvreTest, ClearAndAddSparesTheTemplateAndGivesTheOthersExactlyItsLines)
{
    const int a = newHolder(QStringLiteral("A")), b = newHolder(QStringLiteral("B")), c = newHolder(QStringLiteral("C"));
    const int model = work(QStringLiteral("Modèle"));
    const int first = newLine(model, a, QStringLiteral("A"),
                              QStringLiteral("perfowned=50, mechowned=40, qpdepsacem=30, lettrage='A', iscontrolled=TRUE, "
                                             "droitsreserves=TRUE, avanceinitiale=12.5, ediacompteauteur=TRUE, tisn=250"));
    // A line of a chain: its copies have no parent line.
    const int second = newLine(model, b, QStringLiteral("E"),
                               QStringLiteral("perfowned=50, parent=%1, idimport=7, iscoedmanager=TRUE").arg(first));
    const int withLines = work(QStringLiteral("Avec"));
    newLine(withLines, c, QStringLiteral("C"), QStringLiteral("perfowned=100"));
    const int without = work(QStringLiteral("Sans"));
    const int locked = work(QStringLiteral("Protégée"), QStringLiteral("ProtectedFromMassOADChanges=TRUE"));
    newLine(locked, c, QStringLiteral("C"), QStringLiteral("perfowned=100"));
    const int group = newGroup(QStringLiteral("G"));
    // The template comes between the others, so the run meets it in the middle.
    for (int id : {withLines, model, without, locked})
        addToGroup(group, id);
    // Taken before the run, so that it can serve both to show the template is unchanged and as the
    // expected result for the other works.
    const QString templateLines = lines(model);

    auto w = window(model);
    run(*w, group, W::GeneralNoChange, W::LinesClearAndAdd, W::LinesNoChange);
    EXPECT_EQ(Dialogs::shownTexts().last(), QStringLiteral("Le modèle a été appliqué"));

    EXPECT_EQ(lines(model), templateLines);
    // Comparing ids catches what lines() cannot see: deleting the template's rows and inserting
    // equal ones would leave the same text but new ids. The parent link is checked next for the
    // same reason.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT string_agg(idcopyright::TEXT, ' ' ORDER BY idcopyright) FROM copyrightad "
                                       "WHERE idoeu=%1")
                            .arg(model)),
              QStringLiteral("%1 %2").arg(first).arg(second));
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT parent FROM copyrightad WHERE idcopyright=%1").arg(second)),
              QString::number(first));
    for (int id : {withLines, without}) {
        SCOPED_TRACE(id);
        // The strings can be equal across works because they hold holder, role and share but no
        // line id. As they are built in id order, the copies must also have been inserted in the
        // template's order.
        EXPECT_EQ(lines(id), templateLines);
        // Every listed column equals the template's, row for row, both ways.
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM ((SELECT %1 FROM copyrightad WHERE idoeu=%2 EXCEPT ALL "
                                           "SELECT %1 FROM copyrightad WHERE idoeu=%3) UNION ALL (SELECT %1 FROM "
                                           "copyrightad WHERE idoeu=%3 EXCEPT ALL SELECT %1 FROM copyrightad WHERE "
                                           "idoeu=%2)) d")
                                .arg(kCopyrightColumns)
                                .arg(model)
                                .arg(id)),
                  QStringLiteral("0"));
        // AND binds tighter than OR, so idoeu=%1 has to be repeated on both sides; without the
        // second one, imported rows of other works would be counted, the template's own included.
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM copyrightad WHERE idoeu=%1 AND parent IS NOT NULL "
                                           "OR idoeu=%1 AND idimport IS NOT NULL")
                                .arg(id)),
                  QStringLiteral("0"));
    }
    // The protected work keeps its single line: neither the deletion nor the copy reached it.
    EXPECT_EQ(lines(locked), QStringLiteral("%1/C/100").arg(c));
}

// The adding choice keeps existing lines and does not look for duplicates, so a second run adds
// the same lines again. Both kinds of lines are tested in the same runs.
TEST_F(AppliquerModeleOeuvreTest, AddTwiceGivesEachWorkTheTemplateLinesTwice)
{
    const int a = newHolder(QStringLiteral("A")), c = newHolder(QStringLiteral("C"));
    const int model = work(QStringLiteral("Modèle"));
    newLine(model, a, QStringLiteral("A"), QStringLiteral("perfowned=100"));
    db.exec(QStringLiteral("INSERT INTO royaltiesad (idoeu, idad, qpdep) VALUES (%1, %2, 10)").arg(model).arg(a));
    const int other = work(QStringLiteral("Autre"));
    newLine(other, c, QStringLiteral("C"), QStringLiteral("perfowned=20"));
    db.exec(QStringLiteral("INSERT INTO royaltiesad (idoeu, idad, qpdep) VALUES (%1, %2, 5)").arg(other).arg(c));
    const int group = newGroup(QStringLiteral("G"));
    for (int id : {model, other})
        addToGroup(group, id);

    // One window serves both passes, which also shows that it can be used again after a finished
    // run.
    auto w = window(model);
    for (int pass = 0; pass < 2; ++pass)
        run(*w, group, W::GeneralNoChange, W::LinesAdd, W::LinesAdd);
    const QString line = QStringLiteral("%1/A/100").arg(a);
    // With a=1 and c=2 this reads "2/C/20 1/A/100 1/A/100": the work's own line comes first
    // because it has the lowest id, followed by one copy from each pass.
    EXPECT_EQ(lines(other), QStringLiteral("%1/C/20 %2 %2").arg(c).arg(line));
    EXPECT_EQ(royaltyHolders(other), QStringLiteral("%1 %2 %2").arg(c).arg(a));
    // The template is a member of the group, yet it still has one line after two passes. Had it
    // been copied onto itself, the lines would have grown with each pass.
    EXPECT_EQ(lines(model), line);
    EXPECT_EQ(royaltyHolders(model), QString::number(a));
}

// Gives the template one full row and one almost empty row, so that both set values and defaults
// are followed through the copy.
TEST_F(AppliquerModeleOeuvreTest, RoyaltyRowsAreCopiedWithEveryListedColumn)
{
    const int a = newHolder(QStringLiteral("A")), c = newHolder(QStringLiteral("C"));
    const int company = newCompany(QStringLiteral("Contrôle"));
    // The style, condition, third party and company are really inserted so that the template row
    // refers to existing records, with ids given by the database.
    const int style = db.scalar(QStringLiteral("INSERT INTO styles (libelle) VALUES ('S') RETURNING idstyle")).toInt();
    const int condition =
        db.scalar(QStringLiteral("INSERT INTO dynconditions (name) VALUES ('Cond') RETURNING iddyncondition")).toInt();
    const int third = db.scalar(QStringLiteral("INSERT INTO thirdparty (nom) VALUES ('T') RETURNING idthirdparty")).toInt();
    const int model = work(QStringLiteral("Modèle"));
    // Every listed column with a value of its own.
    QStringList rates;
    const QStringList columns = kRoyaltiesColumns.split(QStringLiteral(", "));
    // Produces 1.25, 2.25 and so on up to 22.25, one for each rate column. As the values differ, a
    // copy that swapped two rate columns would be noticed, and the fraction would reveal rounding
    // to whole numbers.
    for (int i = 1; i <= 22; ++i)
        rates << QString::number(i + 0.25);
    // The values follow kRoyaltiesColumns by position: the holder, the joined rates, the company
    // for controllingsoc, 80 for baseredevance, 42 for idimport, then third party, style and
    // condition. description and ssd are outside the list and are filled so that their absence
    // from the copy can be checked.
    db.exec(QStringLiteral("INSERT INTO royaltiesad (idoeu, %1, description, ssd) VALUES (%2, %3, %4, %5, 80, 42, %6, %7, "
                           "%8, 'Hors liste', 'D')")
                .arg(kRoyaltiesColumns)
                .arg(model)
                .arg(a)
                .arg(rates.join(QStringLiteral(", ")))
                .arg(company)
                .arg(third)
                .arg(style)
                .arg(condition));
    db.exec(QStringLiteral("INSERT INTO royaltiesad (idoeu, idad) VALUES (%1, %2)").arg(model).arg(c));
    const int target = work(QStringLiteral("Cible"));
    // The target starts with a row for holder c, who is also on the template. If the old row were
    // not cleared, the holders would read c, a, c instead of a, c.
    db.exec(QStringLiteral("INSERT INTO royaltiesad (idoeu, idad) VALUES (%1, %2)").arg(target).arg(c));
    const int group = newGroup(QStringLiteral("G"));
    addToGroup(group, target);

    auto w = window(model);
    run(*w, group, W::GeneralNoChange, W::LinesNoChange, W::LinesClearAndAdd);
    EXPECT_EQ(royaltyHolders(target), QStringLiteral("%1 %2").arg(a).arg(c));
    for (const QString &column : columns) {
        SCOPED_TRACE(column.toStdString());
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT string_agg(COALESCE(%1::TEXT,'-'), ' ' ORDER BY idroyalty) FROM "
                                           "royaltiesad WHERE idoeu=%2")
                                .arg(column)
                                .arg(target)),
                  db.scalar(QStringLiteral("SELECT string_agg(COALESCE(%1::TEXT,'-'), ' ' ORDER BY idroyalty) FROM "
                                           "royaltiesad WHERE idoeu=%2")
                                .arg(column)
                                .arg(model)));
    }
    // Columns outside the list take their defaults.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COALESCE(description, '-') || COALESCE(ssd, '-') FROM royaltiesad "
                                       "WHERE idoeu=%1 AND idad=%2")
                            .arg(target)
                            .arg(a)),
              QStringLiteral("--"));
    // The template's second row took the default of 100 for this column, and its copy must hold
    // the same.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT baseredevance FROM royaltiesad WHERE idoeu=%1 AND idad=%2").arg(target).arg(c)),
              QStringLiteral("100"));
}

// Two ways for the handler to stop before writing: no group chosen, where a message replaces the
// question, and a question answered with Cancel.
TEST_F(AppliquerModeleOeuvreTest, NoGroupOrCancelChangesNothing)
{
    const int a = newHolder(QStringLiteral("A"));
    const int model = work(QStringLiteral("Modèle"), QStringLiteral("interprete='Modèle'"));
    newLine(model, a, QStringLiteral("A"), QStringLiteral("perfowned=100"));
    const int other = work(QStringLiteral("Autre"));
    const int group = newGroup(QStringLiteral("G"));
    addToGroup(group, other);

    struct Case {
        const char *name;
        bool chooseGroup;
        QStringList shown;
    };
    const Case cases[] = {{"no group", false, {"Vous devez choisir un groupe"}},
                          {"cancel", true, {"Appliquer le modèle ?"}}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        auto w = window(model);
        // Set by hand instead of through run(), which takes the group as an int and so cannot
        // express "none". An empty QVariant is the null value.
        w->lcbGroupe->setValue(k.chooseGroup ? QVariant(group) : QVariant());
        // All three choices are active, so any write that slipped through would show up in the
        // fields or lines of the other work.
        w->cbgeneralites->setCurrentIndex(W::GeneralApplyAlways);
        w->cbCopyright->setCurrentIndex(W::LinesClearAndAdd);
        w->cbRoyalties->setCurrentIndex(W::LinesAdd);
        Dialogs::resetScript();
        Dialogs::queueAnswer(QStringLiteral("Cancel"));
        w->cxButton1Click();
        EXPECT_EQ(Dialogs::shownTexts(), k.shown);
        EXPECT_EQ(field(other, "interprete"), QStringLiteral("-"));
        EXPECT_EQ(lines(other), QString());
        // Leaving early must not leave the button disabled, or the user could not correct the
        // choice and try again.
        EXPECT_TRUE(w->cxButton1->isEnabled());
    }
}

// Each work is all or nothing, but the group is not. The work done before the failure keeps its
// changes, the failing one gets back both its field and its deleted line, and the one after it is
// never reached.
TEST_F(AppliquerModeleOeuvreTest, AFailedWorkStopsTheRunAndKeepsItsFormerState)
{
    const int a = newHolder(QStringLiteral("A")), c = newHolder(QStringLiteral("C"));
    const int model = work(QStringLiteral("Modèle"), QStringLiteral("interprete='Modèle'"));
    newLine(model, a, QStringLiteral("A"), QStringLiteral("perfowned=100"));
    const int before = work(QStringLiteral("Avant"));
    const int failing = work(QStringLiteral("Échoue"), QStringLiteral("interprete='Sienne'"));
    const int after = work(QStringLiteral("Après"));
    for (int id : {before, failing, after})
        newLine(id, c, QStringLiteral("C"), QStringLiteral("perfowned=100"));
    const int group = newGroup(QStringLiteral("G"));
    for (int id : {before, failing, after})
        addToGroup(group, id);
    // The copy of the failing work's lines is refused, after its fields and its
    // deletion have gone through.
    db.exec(QStringLiteral(
                "CREATE FUNCTION test_refuse_copy() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                "IF NEW.idoeu=%1 THEN RAISE EXCEPTION 'copie refusée'; END IF; RETURN NEW; END $$; "
                "CREATE TRIGGER test_refuse_copy BEFORE INSERT ON copyrightad FOR EACH ROW "
                "EXECUTE FUNCTION test_refuse_copy()")
                .arg(failing));

    auto w = window(model);
    run(*w, group, W::GeneralApplyAlways, W::LinesClearAndAdd, W::LinesNoChange);
    // The text raised by the database is what the user sees, and it takes the place of the success
    // message.
    EXPECT_EQ(Dialogs::shownTexts(), QStringList({"Appliquer le modèle ?", "copie refusée"}));
    EXPECT_EQ(Dialogs::shown().last().kind, QStringLiteral("message"));
    const QString own = QStringLiteral("%1/C/100").arg(c), copied = QStringLiteral("%1/A/100").arg(a);
    EXPECT_EQ(field(before, "interprete"), QStringLiteral("Modèle"));
    EXPECT_EQ(lines(before), copied);
    EXPECT_EQ(field(failing, "interprete"), QStringLiteral("Sienne"));
    EXPECT_EQ(lines(failing), own);
    EXPECT_EQ(field(after, "interprete"), QStringLiteral("-"));
    EXPECT_EQ(lines(after), own);
    // After the error the window must be fully back at rest: no run marked as under way, the
    // button usable, and no transaction left open on the connection, since one would affect
    // whatever uses it next.
    EXPECT_FALSE(w->IsRunning());
    EXPECT_TRUE(w->cxButton1->isEnabled());
    EXPECT_FALSE(module->dm->PgConnection1->inTransaction());

    // Once the cause is gone, the same window runs again to the end.
    db.exec(QStringLiteral("DROP TRIGGER test_refuse_copy ON copyrightad"));
    // The first work already holds the copied line from the earlier run. Clearing before adding
    // makes the repeat give the same single line; the adding choice would have left it with two.
    run(*w, group, W::GeneralApplyAlways, W::LinesClearAndAdd, W::LinesNoChange);
    EXPECT_EQ(Dialogs::shownTexts().last(), QStringLiteral("Le modèle a été appliqué"));
    for (int id : {before, failing, after}) {
        EXPECT_EQ(field(id, "interprete"), QStringLiteral("Modèle"));
        EXPECT_EQ(lines(id), copied);
    }
}

TEST_F(AppliquerModeleOeuvreTest, DuringARunTheWindowRefusesToCloseAndToStartAgain)
{
    const int a = newHolder(QStringLiteral("A"));
    const int model = work(QStringLiteral("Modèle"));
    newLine(model, a, QStringLiteral("A"), QStringLiteral("perfowned=100"));
    const int group = newGroup(QStringLiteral("G"));
    QList<int> works;
    for (int i = 0; i < 3; ++i) {
        works << work(QStringLiteral("Œuvre %1").arg(i));
        addToGroup(group, works.last());
    }

    // Held through a QPointer and not a unique_ptr, because the window frees itself when closed;
    // the pointer then turns null, which the end of the test relies on.
    QPointer<W> w = new W(nullptr, W::TemplateFilter(model));
    w->show();
    // Both start as true, the failing value, so the test cannot pass if the timer never fires
    // during the run.
    bool closedDuringRun = true, enabledDuringRun = true;
    // Runs at the first processing of messages inside the run.
    QTimer::singleShot(0, w.data(), [&] {
        enabledDuringRun = w->cxButton1->isEnabled() || w->cbCopyright->isEnabled();
        closedDuringRun = w->close();
        // QPushButton ignores click() while it is disabled, so this asks no second question. If it
        // did start another run, the adding choice would give the works extra lines.
        w->cxButton1->click();
    });
    run(*w, group, W::GeneralNoChange, W::LinesAdd, W::LinesNoChange);
    // Processes pending events before the check, so that a deletion wrongly scheduled by the
    // refused close would have taken effect by now.
    pump();
    ASSERT_FALSE(w.isNull());
    EXPECT_FALSE(closedDuringRun);
    EXPECT_FALSE(enabledDuringRun);
    // One question, one run: the second click did nothing.
    EXPECT_EQ(Dialogs::shownTexts(), QStringList({"Appliquer le modèle ?", "Le modèle a été appliqué"}));
    for (int id : works)
        EXPECT_EQ(lines(id), QStringLiteral("%1/A/100").arg(a));
    EXPECT_TRUE(w->cxButton1->isEnabled());

    // After the run the window closes and frees itself.
    EXPECT_TRUE(w->close());
    // The deletion is deferred to the event loop, so the pointer is null only after events have
    // been processed.
    pump();
    EXPECT_TRUE(w.isNull());
}

TEST_F(AppliquerModeleOeuvreTest, CreateShowsTheWindowAndItsPlaceIsStored)
{
    const int model = work(QStringLiteral("Modèle"));
    // Nobody here owns the returned window; it deletes itself on closing, hence the QPointer.
    QPointer<W> w = W::Create(nullptr, W::TemplateFilter(model));
    ASSERT_FALSE(w.isNull());
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(kest::core::ApplicationWindows().contains(w.data()));
    // The size is given explicitly so that it can be recognised in the storage once the window has
    // been closed.
    w->setGeometry(40, 50, 820, 600);
    w->close();
    pump();
    EXPECT_TRUE(w.isNull());
    kest::core::TRegistryStorage *ars = module->dm->ARS;
    EXPECT_EQ(ars->ReadInteger(QStringLiteral("AppliquerModeleOeuvre\\"), QStringLiteral("Width")), 820);
    EXPECT_EQ(ars->ReadInteger(QStringLiteral("AppliquerModeleOeuvre\\"), QStringLiteral("Height")), 600);

    QPointer<W> again = W::Create(nullptr, W::TemplateFilter(model));
    // The second window must open at the stored size. Its position is not checked.
    EXPECT_EQ(again->size(), QSize(820, 600));
    again->close();
    pump();
}

// Tries an empty filter and an id that matches no work. The danger lies in the clearing choice:
// without a template it must not delete the group's lines when it has nothing to put in their
// place.
TEST_F(AppliquerModeleOeuvreTest, AFilterThatSelectsNoWorkGivesNoTemplateAndCopiesNothing)
{
    const int a = newHolder(QStringLiteral("A"));
    const int other = work(QStringLiteral("Autre"), QStringLiteral("interprete='Sienne'"));
    newLine(other, a, QStringLiteral("A"), QStringLiteral("perfowned=100"));
    const int group = newGroup(QStringLiteral("G"));
    addToGroup(group, other);
    for (const QString &filter : {QString(), W::TemplateFilter(999999)}) {
        SCOPED_TRACE(filter.toStdString());
        auto w = std::make_unique<W>(nullptr, filter);
        EXPECT_TRUE(kest::ui::isNull(w->TemplateId()));
        EXPECT_TRUE(w->ETitre->text().isEmpty());
        run(*w, group, W::GeneralApplyAlways, W::LinesClearAndAdd, W::LinesClearAndAdd);
        EXPECT_EQ(field(other, "interprete"), QStringLiteral("Sienne"));
        EXPECT_EQ(lines(other), QStringLiteral("%1/A/100").arg(a));
    }
}
