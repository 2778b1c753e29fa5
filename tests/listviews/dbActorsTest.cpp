// The rights-holder catalogue against a seeded database: the statement the list
// frame builds from it, the IPI checks, the counted works, and the merge of
// rights holders with every table that refers to them.
#include "ListFixture.h"

#include "core/Utils.h"
#include "listviews/ListeAD.h"
#include "listviews/dbActors.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/VerticalGrid.h"

#include <QApplication>

using namespace kest::listviews;
using kest::test::ListTest;
using kest::ui::Dialogs;

namespace {

// Opens the real list window over a stored template and turns what it lists into one line of text,
// so that a test can compare a whole column in a single check.
class ActorsCatalogueTest : public ListTest
{
protected:
    // Windows still open at the end of a test are deleted here, before the base fixture tears down
    // its own part.
    void TearDown() override
    {
        for (QWidget *w : kest::core::ApplicationWindows())
            delete w;
        // A null receiver means the pending deferred deletes of all objects: whatever was
        // scheduled with deleteLater goes now and does not wait for an event loop to come round.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ListTest::TearDown();
    }

    // The template has to be stored before the window is built and refreshed. A refresh that fails
    // is recorded by EXPECT_TRUE, but the window is still returned, so the test goes on and may
    // report follow-up failures.
    std::unique_ptr<TFListeAD> open(const QStringList &fields)
    {
        addTemplate("default", "ad", fields);
        auto w = std::make_unique<TFListeAD>();
        // The unique_ptr owns the window. If closing it also deleted it, the pointer would delete
        // it a second time.
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        EXPECT_TRUE(w->aRefreshExecute());
        return w;
    }

    /// A column of the list by rights holder: "idad=value" joined by spaces, by id.
    static QString byHolder(const TFListeAD &w, const QString &field)
    {
        // The map is keyed by idad, which makes the result independent of the list's own sort
        // order. A holder listed in several rows keeps the value of the last one, so this helper
        // does not reveal duplicate rows. NULL is spelled out to tell it from empty text: "3=
        // 4=NULL".
        kest::db::PgQuery *q = w.frmSmartList1->qList;
        QMap<int, QString> out;
        for (int r = 0; r < q->recordCount(); ++r)
            out.insert(q->valueAt(r, q->fieldIndex("idad")).toInt(),
                       q->valueAt(r, q->fieldIndex(field)).isNull() ? QStringLiteral("NULL")
                                                                    : q->textAt(r, q->fieldIndex(field)));
        QStringList parts;
        for (auto it = out.begin(); it != out.end(); ++it)
            parts << QString::number(it.key()) + "=" + it.value();
        return parts.join(' ');
    }

    // Runs a query of one text column and joins its rows with blanks. The sort is by text, so id
    // 10 comes before 4. NULL rows are skipped by string_agg, and no rows at all give an empty
    // string through COALESCE.
    QString rows(const QString &sql) const { return db.scalar("SELECT COALESCE(string_agg(x, ' ' ORDER BY x), '') FROM (" + sql + ") t(x)"); }
};

} // namespace

TEST_F(ActorsCatalogueTest, CatalogueHasItsThirtyFieldsWithTheirKeys)
{
    const std::unique_ptr<TSLTable> t = BuildActorsTable();
    // An ASSERT, because the checks below index fields up to 29 and make no sense on a shorter
    // table.
    ASSERT_EQ(t->Count(), 30);
    EXPECT_EQ(t->GetField(0)->fieldname, "idad");
    EXPECT_TRUE(t->GetField(0)->primarykey);
    EXPECT_EQ(t->GetField(29)->fieldname, "notesannuaire");
    EXPECT_EQ(t->FindField("codeipi")->erroritem_fieldname, "codeipi_isbad");
    EXPECT_EQ(t->FindField("bm_vatrate")->descr_short, "vatrate_short");
    EXPECT_EQ(t->FindField("bm_codecomptable")->descr_long, "codecomptable_long");
    EXPECT_EQ(t->FindField("tel1")->descr_long, "tel1_long");
    // Starts at 1 because field 0 is the primary key, checked above; no other field may be a key,
    // be forced into the statement or be hidden.
    for (int i = 1; i < t->Count(); ++i)
        EXPECT_FALSE(t->GetField(i)->primarykey || t->GetField(i)->alwaysincluded || t->GetField(i)->ishidden)
            << t->GetField(i)->fieldname.toStdString();
}

TEST_F(ActorsCatalogueTest, OneDirectoryJoinHoweverManyAskForIt)
{
    db.exec("INSERT INTO annuaire (idannuaire, fullname, lastname, tel1, email, address, iscompany) VALUES"
            " (1, 'Dupont', 'Dupont', '01', 'd@x.fr', '1 rue', true);"
            "INSERT INTO clients (idclient, name) VALUES (5, 'Client Cinq');"
            "INSERT INTO ad (idad, nom, idannuaire_main, idclient) VALUES (1, 'Alpha', 1, 5), (2, 'Bravo', NULL, NULL)");
    // Several of these columns read the directory entry, tel1, email and issociete among them,
    // while clientname reads the client. Each asks for its join on its own, and the statement must
    // still contain it once.
    auto w = open({"idad", "nomad", "tel1", "email", "adresse", "issociete", "clientname", "enanglais"});
    auto count = [](const QString &sql, const QString &what) { return sql.count(what); };
    const QString sql = w->frmSmartList1->qList->sql();
    EXPECT_EQ(count(sql, "LEFT JOIN annuaire ann ON ann.idannuaire=a.idannuaire_main"), 1) << sql.toStdString();
    EXPECT_EQ(count(sql, "LEFT JOIN clients cl ON cl.idclient=a.idclient"), 1);
    // Holder 2 has neither a main directory entry nor a client. It stays in the list with NULLs
    // because both are left joins.
    EXPECT_EQ(byHolder(*w, "tel1"), "1=01 2=NULL");
    EXPECT_EQ(byHolder(*w, "clientname"), "1=Client Cinq 2=NULL");
    EXPECT_EQ(byHolder(*w, "issociete"), "1=t 2=NULL");

    // The frame's own search button rebuilds without the window: still one join.
    w->frmSmartList1->BSearchClick();
    EXPECT_EQ(count(w->frmSmartList1->qList->sql(), "LEFT JOIN annuaire ann"), 1);
    EXPECT_EQ(byHolder(*w, "email"), "1=d@x.fr 2=NULL");

    // A name search needs the join in the key sub-query too: once there, once outside,
    // on the window's refresh and on the frame's button alike.
    w->vgSearch->setValue("ESearchNomAD", "dup");
    ASSERT_TRUE(w->aRefreshExecute());
    EXPECT_EQ(count(w->frmSmartList1->qList->sql(), "LEFT JOIN annuaire ann"), 2);
    // "dup" occurs in no holder's name, just in the directory entry Dupont of holder 1, so this
    // row is found only if the search really reaches the directory from inside the key sub-query.
    EXPECT_EQ(byHolder(*w, "idad"), "1=1");
    w->frmSmartList1->BSearchClick();
    EXPECT_EQ(count(w->frmSmartList1->qList->sql(), "LEFT JOIN annuaire ann"), 2);
    EXPECT_EQ(byHolder(*w, "idad"), "1=1");
}

TEST_F(ActorsCatalogueTest, ColumnsOutsideTheCatalogueReadTheirCaptionsInBothLanguages)
{
    // Older templates name columns the catalogue no longer offers: the directory's
    // flags (shared captions), and columns of the rights-holder row (the unit's own).
    const std::vector<kest::test::FieldCaptions> expected = {
        {"issociete", {"Est une société", "Est une société"}, {"Company", "Is a company"}},
        {"enanglais", {"En anglais", "Décomptes en anglais"}, {"In English", "Statements in English"}},
        {"numsecu", {"N° sécu", "N° de sécurité sociale"}, {"Social security no.", "Social security number"}},
        {"libelledecompte", {"Libellé", "Libellé du décompte"}, {"Label", "Statement label"}},
        {"idadapayer", {"AD à payer", "AD à payer"}, {"Payee", "Rights holder to pay"}},
    };
    auto w = open({"idad", "issociete", "enanglais", "numsecu", "libelledecompte", "idadapayer"});
    // The last argument picks the pair of captions to expect: French in this first pass, English
    // in the second.
    kest::test::expectColumnCaptions(*w->frmSmartList1->vList, expected, false);
    useShippedEnglish(); // with the list open
    // This is the same grid as before the language change, so the check passes only if an open
    // list renews its captions without being rebuilt by the test.
    kest::test::expectColumnCaptions(*w->frmSmartList1->vList, expected, true);
}

// Multiplying 123456789 by 100 leaves the last two digits free for the key. Holder 8 gets the key
// plus one, modulo 100, so a key of 99 wraps to 0 and the number keeps its length while its key is
// wrong by one step.
TEST_F(ActorsCatalogueTest, IpiColumnsAndCountedWorks)
{
    // 7: a valid IPI number written with leading zeros; 8: the same with a wrong key.
    db.exec("INSERT INTO ad (idad, nom, codeipi) VALUES"
            " (1, 'Zeros', '000123'), (2, 'Letter', '12A45'), (3, 'Empty', ''), (4, 'Null', NULL),"
            " (5, 'Huge', '1234567890123456789012'),"
            " (7, 'Valid', lpad((123456789::bigint*100 + ipi_key(12345678900))::text, 11, '0')),"
            " (8, 'Wrong', lpad((123456789::bigint*100 + (ipi_key(12345678900)+1) % 100)::text, 11, '0'));"
            "INSERT INTO oeu (idoeu, titrelong) VALUES (1, 'Un'), (2, 'Deux');"
            "INSERT INTO copyrightad (idoeu, idad, role) VALUES (1, 7, 'A'), (1, 7, 'C'), (2, 7, 'A'), (2, 8, 'E')");
    auto w = open({"idad", "codeipi", "ipiisvalid", "nbworkscopyright"});
    // The column shows a numeric code without its leading zeros (000123 becomes 123) and leaves
    // other text alone. The 22 digits of holder 5 do not fit a bigint, so they must come through
    // unchanged and must not make the statement fail.
    EXPECT_EQ(byHolder(*w, "codeipi"), QString("1=123 2=12A45 3= 4=NULL 5=1234567890123456789012 7=%1 8=%2")
                                           .arg(db.scalar("SELECT codeipi::bigint::text FROM ad WHERE idad=7"),
                                                db.scalar("SELECT codeipi::bigint::text FROM ad WHERE idad=8")));
    // An empty or NULL code counts as valid: having no IPI is not an error.
    EXPECT_EQ(byHolder(*w, "ipiisvalid"), "1=f 2=f 3=t 4=t 5=f 7=t 8=f");
    // This flag is not simply the opposite of ipiisvalid. It has three states: the code with a
    // letter is invalid above but NULL here, as are the empty and the NULL code, so none of the
    // three gets the error look.
    EXPECT_EQ(byHolder(*w, "codeipi_isbad"), "1=t 2=NULL 3=NULL 4=NULL 5=t 7=f 8=t");
    EXPECT_EQ(byHolder(*w, "nbworkscopyright"), "1=NULL 2=NULL 3=NULL 4=NULL 5=NULL 7=2 8=1");
    // The error look follows codeipi_isbad.
    ASSERT_TRUE(w->frmSmartList1->vList->locate("idad", 8));
    EXPECT_TRUE(w->frmSmartList1->vListStylesGetContentStyle(w->frmSmartList1->vList->focusedSourceRow(), "codeipi"));
    ASSERT_TRUE(w->frmSmartList1->vList->locate("idad", 7));
    EXPECT_FALSE(w->frmSmartList1->vListStylesGetContentStyle(w->frmSmartList1->vList->focusedSourceRow(), "codeipi"));
}

// ---------------------------------------------------------------- merge

namespace {

// Seeds holders that refer to one another through many tables, merges them through the dialog, and
// flattens the references to text. A merge that is refused or fails is judged by comparing that
// text before and after.
class ActorsMergeTest : public ActorsCatalogueTest
{
protected:
    void SetUp() override
    {
        // The base goes first because the seed needs its database. Directory entries are inserted
        // before the holders, so entry 3 can name holder 2 only through the later UPDATE.
        ActorsCatalogueTest::SetUp();
        // 1 is kept, 2 and 3 are merged into it. 4 and 5 are members, 6 is deceased,
        // 7 an unrelated holder, 10 a group.
        db.exec(R"(
            INSERT INTO annuaire (idannuaire, fullname) VALUES (1, 'Un'), (2, 'Deux'), (3, 'Trois');
            INSERT INTO ad (idad, nom, idannuaire_main, idadapayer, notes) VALUES
              (1, 'Alpha', 1, 2, NULL), (2, 'Alpha bis', 2, NULL, 'from two'), (3, 'Alpha ter', NULL, NULL, NULL),
              (4, 'Member', NULL, NULL, NULL), (5, 'Member 2', NULL, NULL, NULL), (6, 'Deceased', NULL, NULL, NULL),
              (7, 'Other', NULL, 2, NULL), (10, 'Group', NULL, NULL, NULL);
            UPDATE ad SET idactor_template=3 WHERE idad=7;
            UPDATE annuaire SET idad=2 WHERE idannuaire=3;
            INSERT INTO codesad (idad, codetype, code, ismain) VALUES (1, 'IPI', '111', true), (2, 'IPI', '222', true),
              (3, 'SACEM', '333', false);
            INSERT INTO liensacteursannuaire (idacteur, idannuaire, ismain) VALUES (1, 1, true), (2, 2, true), (3, 3, false);
            INSERT INTO groupesadlink (idadgroupe, idadmembre) VALUES
              (10, 1), (10, 2), (10, 3),  -- the kept one and both others in one group
              (1, 4), (2, 4), (2, 5),     -- two merged groups sharing a member
              (2, 1), (3, 7);             -- a merged group holding the kept one
            INSERT INTO deceasedadlinks (idadalive, idaddeceased, share) VALUES (1, 6, 30), (2, 6, 20), (1, 2, 100), (7, 3, 50);
            INSERT INTO oeu (idoeu, titrelong) VALUES (1, 'Un');
            INSERT INTO copyrightad (idoeu, idad, role) VALUES (1, 2, 'A'), (1, 3, 'C');
            INSERT INTO royaltiesad (idoeu, idad) VALUES (1, 3);
            INSERT INTO societes (idsociete, nom, idactorsolorealm) VALUES (1, 'Soc', 3);
            INSERT INTO soldes (idad, idsociete, newbalance) VALUES (2, 1, 10);
            INSERT INTO creditsex (idad, idsociete, montant) VALUES (3, 1, 5);
            INSERT INTO payments (idad) VALUES (2);
            INSERT INTO reglements (idad) VALUES (3);
            INSERT INTO agreements (idagreement, libelle) VALUES (1, 'A1'), (2, 'A2');
            INSERT INTO agreementsactors (idagreement, idactor, isassignor) VALUES (1, 2, false);
            INSERT INTO agreementpublishers (idagreement, idactor) VALUES (1, 1), (1, 2), (2, 3);
            INSERT INTO thirdparty (idthirdparty, nom, catexp_quenz_idactor, catexpreplacelastadmwithidad) VALUES (1, 'TP', 2, 3);
        )");
    }

    // The answer is queued beforehand because the question is asked inside AskMergeActors, which
    // does not return until it has one. It names the holder to keep, here 1, and the result tells
    // whether the merge went through.
    bool merge(const QString &list = "1,2,3")
    {
        Dialogs::queueAnswer("1 - Alpha");
        return AskMergeActors(list);
    }

    // One line per group of tables, sorted inside each aggregate so that physical row order does
    // not matter. Concatenating with NULL gives NULL in SQL, so an emptied table appears as a
    // blank line without its label.
    QString everyReference() const
    {
        return rows("SELECT 'codes:'||string_agg(idad||'/'||code||'/'||ismain, ',' ORDER BY code) FROM codesad") + "\n"
               + rows("SELECT 'members:'||string_agg(idadgroupe||'>'||idadmembre, ',' ORDER BY idadgroupe, idadmembre) FROM groupesadlink") + "\n"
               + rows("SELECT 'links:'||string_agg(idacteur||'/'||idannuaire||'/'||ismain, ',' ORDER BY idannuaire) FROM liensacteursannuaire") + "\n"
               + rows("SELECT 'heirs:'||string_agg(idadalive||'<'||idaddeceased||'='||share, ',' ORDER BY idadalive, idaddeceased) FROM deceasedadlinks") + "\n"
               + rows("SELECT 'publishers:'||string_agg(idagreement||'/'||idactor, ',' ORDER BY idagreement) FROM agreementpublishers") + "\n"
               + rows("SELECT 'payees:'||string_agg(idad||'>'||COALESCE(idadapayer::text,'-')||'/'||COALESCE(idactor_template::text,'-'), ',' ORDER BY idad) FROM ad WHERE idad IN (1,2,3,7)") + "\n"
               + rows("SELECT 'others:'||(SELECT string_agg(idad::text, ',' ORDER BY idad) FROM copyrightad)||'|'"
                      "||(SELECT idad FROM royaltiesad)||(SELECT idad FROM soldes)||(SELECT idad FROM creditsex)"
                      "||(SELECT idad FROM payments)||(SELECT idad FROM reglements)||(SELECT idactor FROM agreementsactors)"
                      "||'|'||(SELECT idad FROM annuaire WHERE idannuaire=3)||(SELECT catexp_quenz_idactor||''||catexpreplacelastadmwithidad FROM thirdparty)"
                      "||(SELECT idactorsolorealm FROM societes)");
    }
};

} // namespace

TEST_F(ActorsMergeTest, ThreeHoldersFoldIntoTheKeptOneWithEveryReference)
{
    ASSERT_TRUE(merge()) << Dialogs::shownTexts().join('\n').toStdString();
    // Holders 2 and 3 are gone, the group and the bystanders remain; 10 precedes 4 because the ids
    // are sorted as text.
    EXPECT_EQ(rows("SELECT idad::text FROM ad"), "1 10 4 5 6 7");
    EXPECT_EQ(everyReference(),
              "codes:1/111/false,1/222/false,1/333/false\n"
              // one membership of the kept one in group 10, the shared member once, no self-membership
              "members:1>4,1>5,1>7,10>1\n"
              // the kept main link stays main, the taken-over links are not main
              "links:1/1/true,1/2/false,1/3/false\n"
              // the two heirs of 6 are one with both shares; a link between merged holders is gone
              "heirs:1<6=50,7<1=50\n"
              "publishers:1/1,2/1\n"
              // the kept one pays itself; the others' payee and template now name it
              "payees:1>-/-,7>1/1\n"
              "others:1,1|111111|1111");
    // The kept row's empty columns were completed from the others.
    EXPECT_EQ(db.scalar("SELECT notes FROM ad WHERE idad=1"), "from two");
}

TEST_F(ActorsMergeTest, LinksToOneDirectoryEntryAreFoldedKeepingTheMainOne)
{
    // The kept holder links entries 1 and 2, neither as its main one; 2 has entry 2 as
    // its main one and 3 links entries 1 and 2 as well.
    db.exec("UPDATE liensacteursannuaire SET ismain=false WHERE idacteur=1;"
            "INSERT INTO liensacteursannuaire (idacteur, idannuaire, ismain) VALUES (1, 2, false), (3, 1, false), (3, 2, false)");
    // Entry 2 is now linked by all three holders and entry 1 by two. Entry 2 takes its main mark
    // from holder 2, because the kept holder has no main link of its own to defend.
    ASSERT_TRUE(merge()) << Dialogs::shownTexts().join('\n').toStdString();
    // Every entry once in the holder's links (and the holder once in each entry's).
    EXPECT_EQ(rows("SELECT 'links:'||string_agg(idacteur||'/'||idannuaire||'/'||ismain, ',' ORDER BY idannuaire) FROM liensacteursannuaire"),
              "links:1/1/false,1/2/true,1/3/false");

    // A main link of the kept holder stays its only one.
    db.exec("TRUNCATE liensacteursannuaire; INSERT INTO ad (idad, nom) VALUES (2, 'B'), (3, 'C');"
            "INSERT INTO liensacteursannuaire (idacteur, idannuaire, ismain) VALUES (1, 1, true), (1, 2, false), (2, 2, true), (3, 2, true)");
    // The first merge deleted holders 2 and 3; the statement above inserts them again, so the same
    // list can be merged a second time in this test.
    Dialogs::resetScript();
    ASSERT_TRUE(merge()) << Dialogs::shownTexts().join('\n').toStdString();
    // Entry 2 arrives with two main marks, from holders 2 and 3, and loses both: the kept holder's
    // main link is entry 1, and it may have just one.
    EXPECT_EQ(rows("SELECT 'links:'||string_agg(idacteur||'/'||idannuaire||'/'||ismain, ',' ORDER BY idannuaire) FROM liensacteursannuaire"),
              "links:1/1/true,1/2/false");
}

TEST_F(ActorsMergeTest, InvoicesOfAMergedHolderRefuseTheMergeAndNothingChanges)
{
    db.exec("INSERT INTO bmdocs (idad, idsociete) VALUES (3, 1)");
    const QString before = everyReference();
    EXPECT_FALSE(merge());
    // The message must name the holder that blocks the merge, here number 3, so that the user
    // knows whose invoices to look at.
    EXPECT_TRUE(Dialogs::shownTexts().join('\n').contains("factures sont établies au nom de Alpha ter"))
        << Dialogs::shownTexts().join('\n').toStdString();
    EXPECT_EQ(everyReference(), before);
    // The references alone would not prove that the holders survived, so their own rows are
    // checked as well.
    EXPECT_EQ(rows("SELECT idad::text FROM ad WHERE idad<=3"), "1 2 3");

    // Invoices of the kept one do not stop it.
    db.exec("UPDATE bmdocs SET idad=1");
    Dialogs::resetScript();
    // The refusal left all three holders in place, so the same list works as soon as the invoice
    // belongs to the kept one.
    EXPECT_TRUE(merge());
}

// Society 1 names holder 3, so the merge has to update that row, and the trigger raises an error
// there. Whatever was rewritten before that point must be undone, which holds only if the whole
// merge runs in one transaction.
TEST_F(ActorsMergeTest, AFailureLateInTheMergeLeavesEverythingAsItWas)
{
    db.exec("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'refused'; END $$;"
            "CREATE TRIGGER refuse BEFORE UPDATE ON societes FOR EACH ROW EXECUTE FUNCTION refuse()");
    const QString before = everyReference();
    EXPECT_FALSE(merge());
    // The database's own error text has to reach the user through the dialog.
    EXPECT_TRUE(Dialogs::shownTexts().join('\n').contains("refused"));
    EXPECT_EQ(everyReference(), before);
    EXPECT_EQ(rows("SELECT idad::text FROM ad WHERE idad<=3"), "1 2 3");
}

// Covers three ways to stop before any change: the user backs out, the list is not made of plain
// ids, or the kept holder is absent from the list.
TEST_F(ActorsMergeTest, CancellingOrABadListChangesNothing)
{
    const QString before = everyReference();
    // An answer of "-1" stands for a cancelled choice.
    Dialogs::queueAnswer("-1");
    EXPECT_FALSE(AskMergeActors("1,2"));
    // The list is refused as a whole; the snapshot below, which also reads the ad table, shows
    // that the appended DELETE did not run.
    EXPECT_FALSE(AskMergeActors("1,2);DELETE FROM ad;--"));
    // The function beneath the dialog reports bad arguments by throwing, where AskMergeActors
    // returns false.
    EXPECT_THROW(MergeActors(1, "2,3"), std::exception); // the kept one must be listed
    EXPECT_EQ(everyReference(), before);
}
