// The merge of two works: the dialog, the rows moved from the work that goes, the
// fields filled on the work that stays, and merges that fail changing nothing.
#include "RecordsFixture.h"

#include "records/FusionnerOeuvres.h"

#include <QCheckBox>
#include <QLabel>

using kest::records::TFFusionOeuvres;
using kest::ui::Dialogs;

namespace {

// The fixture behind every merge test: small helpers insert rows by SQL, read one value back as
// text, snapshot the data around two works, and press the dialog's buttons without a user. Tests
// compare the database with strings, so a NULL has to be given a visible form in the query when it
// matters.
class FusionnerOeuvresTest : public kest::test::RecordsTest
{
protected:
    void TearDown() override
    {
        // The hook is static and outlives the test. One test stores a lambda that captures a local
        // by reference, so leaving it set would let a later test call into a dead stack frame.
        TFFusionOeuvres::RunModal = nullptr;
        RecordsTest::TearDown();
    }

    // Inserts a work under a chosen number, for tests where it matters which of the two numbers is
    // lower. The others use newWork().
    int work(int idoeu, const QString &title)
    {
        return db.scalar(QStringLiteral("INSERT INTO oeu (idoeu, titrelong) VALUES (%1, %2) RETURNING idoeu")
                             .arg(idoeu)
                             .arg(literal(title)))
            .toInt();
    }

    // Returns the first value of the statement as an integer, normally the id of a RETURNING
    // clause, though a plain SELECT works too. Text that is not a number gives 0.
    int insert(const QString &sql) const { return db.scalar(sql).toInt(); }

    QString q(const QString &sql) const { return db.scalar(sql); }

    bool exists(int idoeu) const { return q(QStringLiteral("SELECT count(*) FROM oeu WHERE idoeu=%1").arg(idoeu)) == "1"; }

    /// Both works and every row that refers to either, as text: what a failed merge
    /// must leave as it was.
    QString state(int a, int b) const
    {
        // Whole rows are aggregated, so a change in any column shows, without the test naming the
        // columns. The ordering keeps the text stable between two calls, and a work that does not
        // exist simply adds no row.
        QStringList parts{q(QStringLiteral("SELECT json_agg(o ORDER BY idoeu)::text FROM oeu o WHERE idoeu IN (%1,%2)")
                                .arg(a)
                                .arg(b))};
        // Asks the catalogue for every foreign key that points at oeu and gets tokens of the form
        // table.column, separated by spaces. A table that gains such a key is covered without
        // touching this helper.
        const QString refs = q(QStringLiteral(
            "SELECT string_agg(conrelid::regclass::text || '.' || a.attname, ' ' ORDER BY 1) "
            "FROM pg_constraint c JOIN pg_attribute a ON a.attrelid=c.conrelid AND a.attnum=c.conkey[1] "
            "WHERE c.contype='f' AND c.confrelid='oeu'::regclass"));
        for (const QString &ref : refs.split(' ')) {
            // The column is what follows the last dot and the table is all that precedes it, so a
            // table printed with its schema, as in s.t.idoeu, still splits into s.t and idoeu.
            const QString table = ref.section('.', 0, -2), column = ref.section('.', -1);
            // These tables share no common key to sort on, so rows are ordered by their own text.
            // COALESCE turns the NULL of an empty aggregate into an empty string.
            parts << q(QStringLiteral("SELECT COALESCE(json_agg(t ORDER BY t::text)::text,'') FROM %1 t WHERE %2 IN (%3,%4)")
                           .arg(table, column)
                           .arg(a)
                           .arg(b));
        }
        // The whole codes table is taken, not just the rows of the two works, so a code that a
        // half-done merge attached elsewhere would also show.
        parts << q(QStringLiteral("SELECT COALESCE(json_agg(c ORDER BY idcodeoeuvre)::text,'') FROM codesoeuvres c"));
        return parts.join('\n');
    }

    /// Runs the dialog's merge as the user would, keeping `keep`; returns the dialog's result.
    int mergeByDialog(int keep, int drop)
    {
        std::unique_ptr<TFFusionOeuvres> d(TFFusionOeuvres::Create(nullptr, keep, drop));
        // ASSERT_TRUE returns void and cannot be used in a function returning int, hence the
        // expectation followed by a plain return. The -1 equals neither QDialog::Accepted (1) nor
        // QDialog::Rejected (0), so the caller's comparison fails too.
        EXPECT_TRUE(d);
        if (!d)
            return -1;
        // The dialog chooses by itself which work stays, whatever the order of the arguments, so
        // the swap is pressed only when that choice differs from the one wanted.
        if (d->IdToKeep() != keep)
            d->BSwapClick();
        d->BMergeClick();
        return d->result();
    }
};

// Checks which work is kept by default and that the labels follow a swap, then merges after a swap
// to show that the displayed choice is the one carried out.
TEST_F(FusionnerOeuvresTest, TheDialogKeepsTheOlderWorkUntilSwapped)
{
    work(12, QStringLiteral("Le temps des cerises"));
    // The prefix is 21 characters long, and 40 more make 61: longer than the 50 the label shows,
    // so a cut in the display can be told from a cut in the data.
    work(40, QStringLiteral("LE TEMPS DES CERISES ") + QString(40, 'x')); // 61 characters
    db.exec("UPDATE oeu SET cocv='CV-12' WHERE idoeu=12");
    db.exec("UPDATE oeu SET cocv='CV-40' WHERE idoeu=40");

    // Both argument orders are tried with and without the swap. Opening with 40, 12 must still
    // keep 12, since the lower number wins by default, and the swap must then give 40.
    struct Case {
        int first, second;
        bool swap;
        int kept, deleted;
    } cases[] = {{12, 40, false, 12, 40}, {40, 12, false, 12, 40}, {12, 40, true, 40, 12}, {40, 12, true, 40, 12}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << "," << c.second << " swap " << c.swap);
        std::unique_ptr<TFFusionOeuvres> d(TFFusionOeuvres::Create(nullptr, c.first, c.second));
        ASSERT_TRUE(d);
        EXPECT_EQ(d->windowTitle(), "Fusionner 2 oeuvres");
        // The array is used from index 1 and holds the works in the order they were passed. It
        // says nothing about which one stays; IdToKeep() and IdToDelete() do.
        EXPECT_EQ(d->DesOeuvres[1].idoeu, c.first);
        EXPECT_EQ(d->DesOeuvres[2].idoeu, c.second);
        EXPECT_FALSE(d->ckIgnoreCopyright->isChecked());
        EXPECT_FALSE(d->ckIgnoreRoyalties->isChecked());
        if (c.swap)
            d->BSwapClick();
        EXPECT_EQ(d->IdToKeep(), c.kept);
        EXPECT_EQ(d->IdToDelete(), c.deleted);
        EXPECT_EQ(d->lKeep[2]->text(), QString::number(c.kept));
        EXPECT_EQ(d->lDelete[2]->text(), QString::number(c.deleted));
        // Work 40 sits on the keep side or the delete side depending on the case. In each group of
        // labels, 0 is the cocv, 1 the title and 2 the number.
        const QLabel *w40 = c.kept == 40 ? d->lKeep[1] : d->lDelete[1];
        const QLabel *c40 = c.kept == 40 ? d->lKeep[0] : d->lDelete[0];
        EXPECT_EQ(w40->text(), (QStringLiteral("LE TEMPS DES CERISES ") + QString(40, 'x')).left(50));
        EXPECT_EQ(c40->text(), "CV-40");
        // Red belongs to the role, not to the work: after a swap it has to move to the title of
        // the work now due to be deleted.
        EXPECT_TRUE(d->lDelete[1]->styleSheet().contains("red"));
        EXPECT_FALSE(d->lKeep[1]->styleSheet().contains("red"));
    }

    // "Fusionner" after "Permuter": 40 stays, with its own long title untouched.
    std::unique_ptr<TFFusionOeuvres> d(TFFusionOeuvres::Create(nullptr, 12, 40));
    d->BSwapClick();
    EXPECT_TRUE(d->BMergeClick());
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_FALSE(exists(12));
    // A length of 61 proves that the title cut to 50 characters for the label was not written back
    // to the work.
    EXPECT_EQ(q("SELECT length(titrelong) FROM oeu WHERE idoeu=40"), "61");
    EXPECT_EQ(Dialogs::shownTexts().last(), "Fusion effectuée.");
}

TEST_F(FusionnerOeuvresTest, TheDialogOpensTallEnoughForItsWrappedExplanation)
{
    work(12, QStringLiteral("Une"));
    work(40, QStringLiteral("Deux"));
    std::unique_ptr<TFFusionOeuvres> d(TFFusionOeuvres::Create(nullptr, 12, 40));
    ASSERT_TRUE(d);
    // Sized before its texts were set, the window cut the explanation's second
    // line and laid the two works' rows over each other.
    ASSERT_TRUE(d->hasHeightForWidth());
    // heightForWidth() returns -1 for a widget whose height does not depend on its width, which
    // would make this comparison pass for nothing; that is why the assertion before it comes
    // first.
    EXPECT_GE(d->height(), d->heightForWidth(d->width()));
}

// Merging a work with itself would end by deleting it along with its lines. Both entry points must
// refuse: Execute before opening the dialog, and DoMerge when called directly.
TEST_F(FusionnerOeuvresTest, AWorkIsNotMergedWithItself)
{
    const int w = newWork("Seule");
    db.exec(QStringLiteral("INSERT INTO copyrightad (idoeu) VALUES (%1)").arg(w));
    bool shown = false;
    // Stands in for the modal loop and only records that it was reached, so the test can tell a
    // refusal made before the dialog from one made inside it.
    TFFusionOeuvres::RunModal = [&](TFFusionOeuvres &) { shown = true; };
    EXPECT_FALSE(TFFusionOeuvres::Execute(nullptr, w, w));
    EXPECT_FALSE(shown);
    EXPECT_FALSE(TFFusionOeuvres::DoMerge(w, w, false, false));
    // One message for each of the two refused calls.
    ASSERT_EQ(Dialogs::shownTexts().size(), 2);
    EXPECT_TRUE(Dialogs::shownTexts().first().startsWith("Vous essayez de fusionner une oeuvre avec elle-même"));
    EXPECT_TRUE(exists(w));
    EXPECT_EQ(q(QStringLiteral("SELECT count(*) FROM copyrightad WHERE idoeu=%1").arg(w)), "1");
}

TEST_F(FusionnerOeuvresTest, EmptyFieldsOfTheKeptWorkAreFilled)
{
    // The values are SQL fragments pasted into the UPDATE, which lets a case tell NULL from ''. A
    // text field counts as empty in both forms, and an empty text on the other side is not copied
    // over a NULL. A number 0 is a value and stays. The last three columns are not filled even
    // from NULL, and a false donotexport is not raised to true.
    const struct Case {
        const char *column, *kept, *deleted, *expected;
    } cases[] = {
        {"interprete", "NULL", "'Barbara'", "Barbara"},
        {"interprete", "''", "'Barbara'", "Barbara"},
        {"interprete", "'Brel'", "'Barbara'", "Brel"},
        {"interprete", "NULL", "''", "-"},
        {"cocv", "NULL", "'CV-2'", "CV-2"},
        {"cocv", "'CV-1'", "'CV-2'", "CV-1"},
        {"lyrics", "''", "'la la'", "la la"},
        {"numexporthrf2", "NULL", "7", "7"},
        {"numexporthrf2", "0", "7", "0"},
        {"datecontrat", "NULL", "'2020-01-02'", "2020-01-02 00:00:00"},
        {"date_premiereexploitation", "'2001-01-01'", "'2020-01-02'", "2001-01-01"},
        {"donotexport", "false", "true", "false"},
        {"domainepublic", "NULL", "true", "-"},
        {"reversexcept", "NULL", "3.5", "-"},
        {"duree", "NULL", "'00:03:10'", "-"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.column << " " << c.kept << " <- " << c.deleted);
        // Each case gets its own pair, because the merge deletes one of the works and a field
        // filled by an earlier case would hide the next result.
        const int kept = newWork("A"), gone = newWork("A");
        db.exec(QStringLiteral("UPDATE oeu SET %1=%2 WHERE idoeu=%3").arg(c.column, c.kept).arg(kept));
        db.exec(QStringLiteral("UPDATE oeu SET %1=%2 WHERE idoeu=%3").arg(c.column, c.deleted).arg(gone));
        ASSERT_TRUE(TFFusionOeuvres::DoMerge(kept, gone, false, false));
        EXPECT_FALSE(exists(gone));
        // A dash stands for NULL, so a field left NULL cannot be confused with one that received
        // an empty string.
        EXPECT_EQ(q(QStringLiteral("SELECT COALESCE(%1::text,'-') FROM oeu WHERE idoeu=%2").arg(c.column).arg(kept)),
                  c.expected);
    }
}

// Gives both works overlapping codes, subtitles, tags, groups and exports, and expects the union
// on the kept work without duplicates. Rows that pointed at a duplicate code must point at the
// surviving one.
TEST_F(FusionnerOeuvresTest, WhatBothWorksHoldIsKeptOnce)
{
    const int kept = newWork("Titre"), gone = newWork("Titre");
    // The type and the value are quoted here, but the album is pasted as it comes: pass NULL, or a
    // text with its own SQL quotes.
    auto code = [&](int idoeu, const QString &type, const QString &value, bool main, const QString &album = "NULL") {
        return insert(QStringLiteral("INSERT INTO codesoeuvres (idoeu, codetype, code, ismain, albumtitle) "
                                     "VALUES (%1, '%2', '%3', %4, %5) RETURNING idcodeoeuvre")
                          .arg(idoeu)
                          .arg(type, value, main ? "true" : "false", album));
    };
    const int keptIsrc = code(kept, "ISRC", "FR-A", true);
    // Same type and code as the kept work's row, but with an album title the latter lacks. This
    // row must vanish and leave its album behind.
    const int sameIsrc = code(gone, "ISRC", "FR-A", true, "'Album'");
    const int otherIsrc = code(gone, "ISRC", "FR-B", false);
    // Main on its own work, and the kept work has no ISWC at all; it must still arrive as not
    // main.
    const int iswc = code(gone, "ISWC", "T-1", true);
    // Refers both to the work and to the code row that is about to disappear, so the merge has to
    // change two columns. The document item further down sets the same trap in another table.
    const int right = insert(QStringLiteral("INSERT INTO rights (idoeu, idcodeoeuvre) VALUES (%1, %2) RETURNING idright")
                                 .arg(gone)
                                 .arg(sameIsrc));
    const int societe = insert("INSERT INTO societes (nom) VALUES ('Ed') RETURNING idsociete");
    const int doc = insert(QStringLiteral("INSERT INTO bmdocs (idsociete, doctype) VALUES (%1, 'F') RETURNING idbmdoc").arg(societe));
    const int item = insert(QStringLiteral("INSERT INTO bmdocitem (idbmdoc, idoeu, idcodeoeuvre) VALUES (%1, %2, %3) "
                                           "RETURNING idbmdocitem")
                                .arg(doc)
                                .arg(gone)
                                .arg(sameIsrc));
    for (int w : {kept, gone})
        db.exec(QStringLiteral("INSERT INTO subtitles (idoeu, title) VALUES (%1, 'Intro')").arg(w));
    db.exec(QStringLiteral("INSERT INTO subtitles (idoeu, title) VALUES (%1, 'Outro')").arg(gone));
    const int live = insert("INSERT INTO tags (name, objecttype) VALUES ('Live', 'W') RETURNING idtag");
    const int demo = insert("INSERT INTO tags (name, objecttype) VALUES ('Demo', 'W') RETURNING idtag");
    // The id of this link is remembered to prove later which of the two Live links survived, which
    // the tag's name alone could not show.
    const int keptLive = insert(QStringLiteral("INSERT INTO taglinks (idoeu, idtag) VALUES (%1, %2) RETURNING idtaglink")
                                    .arg(kept)
                                    .arg(live));
    for (int t : {live, demo})
        db.exec(QStringLiteral("INSERT INTO taglinks (idoeu, idtag) VALUES (%1, %2)").arg(gone).arg(t));
    const int g = insert("INSERT INTO groupes (nom) VALUES ('G') RETURNING idgroupe");
    const int h = insert("INSERT INTO groupes (nom) VALUES ('H') RETURNING idgroupe");
    for (auto [w, gr] : {std::pair{kept, g}, {gone, g}, {gone, h}})
        db.exec(QStringLiteral("INSERT INTO oegroupes (idoeu, idgroupe) VALUES (%1, %2)").arg(w).arg(gr));
    // This export names the deleted work in its own column and is also linked to both works
    // through exports_oeuvres, so moving the link blindly would duplicate the pair (kept, e1). The
    // second export is linked only to the deleted work.
    const int e1 = insert(QStringLiteral("INSERT INTO exports (idoeu) VALUES (%1) RETURNING idexport").arg(gone));
    const int e2 = insert("INSERT INTO exports DEFAULT VALUES RETURNING idexport");
    for (auto [w, e] : {std::pair{kept, e1}, {gone, e1}, {gone, e2}})
        db.exec(QStringLiteral("INSERT INTO exports_oeuvres (idoeu, idexport) VALUES (%1, %2)").arg(w).arg(e));

    // The merge reports its errors through dialogs, so their texts are printed when it fails; the
    // boolean alone would not say why.
    ASSERT_TRUE(TFFusionOeuvres::DoMerge(kept, gone, false, false)) << Dialogs::shownTexts().join('\n').toStdString();

    // The codes: the shared ISRC once (the kept row, with the album it lacked), the
    // others moved and none of them main.
    EXPECT_EQ(q(QStringLiteral("SELECT string_agg(idcodeoeuvre || ' ' || code || ' ' || ismain || ' ' || "
                               "COALESCE(albumtitle,'-'), ' | ' ORDER BY idcodeoeuvre) FROM codesoeuvres WHERE idoeu=%1")
                    .arg(kept)),
              QStringLiteral("%1 FR-A true Album | %2 FR-B false - | %3 T-1 false -").arg(keptIsrc).arg(otherIsrc).arg(iswc));
    // The right moved to the kept work and its code now names the kept ISRC row, not the deleted
    // duplicate.
    EXPECT_EQ(q(QStringLiteral("SELECT idoeu || ' ' || idcodeoeuvre FROM rights WHERE idright=%1").arg(right)),
              QStringLiteral("%1 %2").arg(kept).arg(keptIsrc));
    EXPECT_EQ(q(QStringLiteral("SELECT idoeu || ' ' || idcodeoeuvre FROM bmdocitem WHERE idbmdocitem=%1").arg(item)),
              QStringLiteral("%1 %2").arg(kept).arg(keptIsrc));
    EXPECT_EQ(q(QStringLiteral("SELECT string_agg(title, ' ' ORDER BY title) FROM subtitles WHERE idoeu=%1").arg(kept)),
              "Intro Outro");
    // A tag both works carry keeps the kept work's link alone.
    EXPECT_EQ(q(QStringLiteral("SELECT string_agg(t.name || ' ' || (tl.idtaglink=%2), ' | ' ORDER BY t.name) FROM taglinks tl "
                               "JOIN tags t ON t.idtag=tl.idtag WHERE tl.idoeu=%1")
                    .arg(kept)
                    .arg(keptLive)),
              "Demo false | Live true");
    EXPECT_EQ(q(QStringLiteral("SELECT string_agg(g.nom, ' ' ORDER BY g.nom) FROM oegroupes og "
                               "JOIN groupes g ON g.idgroupe=og.idgroupe WHERE og.idoeu=%1")
                    .arg(kept)),
              "G H");
    EXPECT_EQ(q(QStringLiteral("SELECT string_agg(idexport::text, ' ' ORDER BY idexport) FROM exports_oeuvres WHERE idoeu=%1")
                    .arg(kept)),
              QStringLiteral("%1 %2").arg(e1).arg(e2));
    // The direct reference held by the export itself must move as well, not just the link rows.
    EXPECT_EQ(q(QStringLiteral("SELECT idoeu FROM exports WHERE idexport=%1").arg(e1)), QString::number(kept));
}

// Takes the list of references from the schema instead of a fixed list, so a new foreign key to
// oeu that the merge does not handle makes this test fail.
TEST_F(FusionnerOeuvresTest, EveryReferenceToTheDeletedWorkIsMoved)
{
    const int kept = newWork("Titre"), gone = newWork("Titre");
    // One row per reference to oeu that the schema holds, for the work that goes; a
    // table added later with a column of its own to fill shows here.
    const QString refs = q("SELECT string_agg(conrelid::regclass::text || '.' || a.attname, ' ' ORDER BY 1) "
                           "FROM pg_constraint c JOIN pg_attribute a ON a.attrelid=c.conrelid AND a.attnum=c.conkey[1] "
                           "WHERE c.contype='f' AND c.confrelid='oeu'::regclass");
    const int societe = insert("INSERT INTO societes (nom) VALUES ('Ed') RETURNING idsociete");
    const int doc = insert(QStringLiteral("INSERT INTO bmdocs (idsociete) VALUES (%1) RETURNING idbmdoc").arg(societe));
    // Columns that an insert needs besides the reference, by table. For bmdocitem the statement
    // becomes INSERT INTO bmdocitem (idoeu, idbmdoc) VALUES (gone, doc); tables not listed get two
    // empty strings.
    const QHash<QString, QPair<QString, QString>> extra{
        {"codesoeuvres", {", codetype", ", 'ISRC'"}},
        {"bmdocitem", {", idbmdoc", QStringLiteral(", %1").arg(doc)}},
    };
    const QStringList list = refs.split(' ');
    // Without a floor, a catalogue query that found little or nothing would leave the loops with
    // nothing to check and the test would pass.
    EXPECT_GE(list.size(), 18);
    for (const QString &ref : list) {
        const QString table = ref.section('.', 0, -2), column = ref.section('.', -1);
        const auto more = extra.value(table);
        // The first arg() call fills %1 to %3 together; the next two then take the lowest markers
        // left, %4 and %5, so their order matters.
        db.exec(QStringLiteral("INSERT INTO %1 (%2%3) VALUES (%4%5)").arg(table, column, more.first).arg(gone).arg(more.second));
    }

    ASSERT_TRUE(TFFusionOeuvres::DoMerge(kept, gone, false, false)) << Dialogs::shownTexts().join('\n').toStdString();
    for (const QString &ref : list) {
        SCOPED_TRACE(ref.toStdString());
        const QString table = ref.section('.', 0, -2), column = ref.section('.', -1);
        // The kept work started with no rows, so exactly one means that the reference was moved,
        // neither lost nor doubled.
        EXPECT_EQ(q(QStringLiteral("SELECT count(*) FROM %1 WHERE %2=%3").arg(table, column).arg(kept)), "1");
    }
}

// Each box excludes one kind of line from the move. Both works start with one line in each table,
// so the kept work ends with 2 where the lines were moved and 1 where they were ignored. Lines
// that hold nothing but their work are not taken for repeats, or the first case would give 1 1.
TEST_F(FusionnerOeuvresTest, TheBoxesLeaveTheDeletedWorksLinesToTheDatabase)
{
    const struct Case {
        bool ignoreCopyright, ignoreRoyalties;
        const char *expected; // copyright and royalty rows of the kept work
    } cases[] = {{false, false, "2 2"}, {true, false, "1 2"}, {false, true, "2 1"}, {true, true, "1 1"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.ignoreCopyright << c.ignoreRoyalties);
        const int kept = newWork("A"), gone = newWork("A");
        for (int w : {kept, gone}) {
            db.exec(QStringLiteral("INSERT INTO copyrightad (idoeu) VALUES (%1)").arg(w));
            db.exec(QStringLiteral("INSERT INTO royaltiesad (idoeu) VALUES (%1)").arg(w));
        }
        ASSERT_TRUE(TFFusionOeuvres::DoMerge(kept, gone, c.ignoreCopyright, c.ignoreRoyalties));
        EXPECT_EQ(q(QStringLiteral("SELECT (SELECT count(*) FROM copyrightad WHERE idoeu=%1) || ' ' || "
                                   "(SELECT count(*) FROM royaltiesad WHERE idoeu=%1)")
                        .arg(kept)),
                  c.expected);
        // The work that went left none behind (the schema deletes them with it).
        EXPECT_EQ(q(QStringLiteral("SELECT (SELECT count(*) FROM copyrightad WHERE idoeu=%1) + "
                                   "(SELECT count(*) FROM royaltiesad WHERE idoeu=%1)")
                        .arg(gone)),
                  "0");
    }
}

// Fails the merge in three ways: a document holding both works, a database error at the deletion,
// and a kept work that no longer exists. Each time the data must be identical before and after,
// which requires earlier writes to be rolled back.
TEST_F(FusionnerOeuvresTest, AFailedMergeChangesNothing)
{
    const int societe = insert("INSERT INTO societes (nom) VALUES ('Ed') RETURNING idsociete");
    const struct Case {
        const char *name;
        bool sharedInvoice, failingTrigger, keptGone;
        const char *message; // what "Erreur: %s" shows
    } cases[] = {{"invoice", true, false, false, "Le document %1 contient les deux oeuvres"},
                 {"late statement", false, true, false, "suppression refusée"},
                 {"kept work gone", false, false, true, "L'oeuvre %1 n'existe plus"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the texts shown by the previous case, so that the count of one message below
        // holds for this case alone.
        Dialogs::resetScript();
        QString number; // of the document, or of the work that is gone
        int kept = newWork("Titre");
        const int gone = newWork("Titre");
        if (c.keptGone) {
            db.exec(QStringLiteral("DELETE FROM oeu WHERE idoeu=%1").arg(kept));
            // A number above every existing work, so no row can answer to it when the merge looks
            // for the kept work.
            kept = insert("SELECT max(idoeu) + 100 FROM oeu");
            number = QString::number(kept);
        }
        db.exec(QStringLiteral("UPDATE oeu SET interprete='Barbara' WHERE idoeu=%1").arg(gone));
        db.exec(QStringLiteral("INSERT INTO codesoeuvres (idoeu, codetype, code, ismain) VALUES (%1, 'ISRC', 'FR-A', true)")
                    .arg(gone));
        db.exec(QStringLiteral("INSERT INTO copyrightad (idoeu) VALUES (%1)").arg(gone));
        const int g = insert("INSERT INTO groupes (nom) VALUES ('G') RETURNING idgroupe");
        // The missing work is skipped, since a group link naming it would break the foreign key
        // during the setup.
        for (int w : {kept, gone})
            if (w != kept || !c.keptGone)
                db.exec(QStringLiteral("INSERT INTO oegroupes (idoeu, idgroupe) VALUES (%1, %2)").arg(w).arg(g));
        if (c.sharedInvoice) {
            const int doc = insert(QStringLiteral("INSERT INTO bmdocs (idsociete, doctype, number) VALUES (%1, 'F', 'FA-0042') "
                                                  "RETURNING idbmdoc")
                                       .arg(societe));
            // The document's number as the database holds it, or its id when it has none; the
            // error is expected to name the document this way.
            number = q(QStringLiteral("SELECT COALESCE(number, idbmdoc::text) FROM bmdocs WHERE idbmdoc=%1").arg(doc));
            for (int w : {kept, gone})
                db.exec(QStringLiteral("INSERT INTO bmdocitem (idbmdoc, idoeu) VALUES (%1, %2)").arg(doc).arg(w));
        }
        if (c.failingTrigger) {
            // The exception is raised only when the work is deleted, so whatever the merge wrote
            // before that statement has to be undone.
            db.exec("CREATE FUNCTION test_refuse_delete() RETURNS trigger LANGUAGE plpgsql AS "
                    "$$BEGIN RAISE EXCEPTION 'suppression refusée'; END$$");
            db.exec("CREATE TRIGGER test_refuse_delete BEFORE DELETE ON oeu FOR EACH ROW "
                    "EXECUTE FUNCTION test_refuse_delete()");
        }
        // Taken after all the setup and just before the merge, so the comparison covers the merge
        // alone.
        const QString before = state(kept, gone);
        // The dialog closes as accepted even when the merge fails. Its result therefore does not
        // tell success from failure; the message and the data do.
        EXPECT_EQ(mergeByDialog(kept, gone), QDialog::Accepted);
        EXPECT_EQ(state(kept, gone), before);
        ASSERT_EQ(Dialogs::shownTexts().size(), 1);
        EXPECT_TRUE(Dialogs::shownTexts().first().startsWith("Erreur: "));
        // Only messages with a %1 get the number; the trigger's text has no marker, and calling
        // arg() on it would just raise a Qt warning.
        const QString expected = number.isEmpty() ? QString::fromUtf8(c.message) : QString::fromUtf8(c.message).arg(number);
        EXPECT_TRUE(Dialogs::shownTexts().first().contains(expected))
            << Dialogs::shownTexts().first().toStdString();
        // Must go before the next case, which deletes a work during its own setup and would be
        // refused by the trigger.
        if (c.failingTrigger)
            db.exec("DROP TRIGGER test_refuse_delete ON oeu");
    }
}

} // namespace

// Two works with the same three holders in the same roles: the repeated lines must not be added,
// while lines known only to the deleted work must be moved and attached properly.
TEST_F(FusionnerOeuvresTest, ALineThatRepeatsALineOfTheKeptWorkIsNotCopied)
{
    const int author = newHolder("AUTEUR"), composer = newHolder("COMPOSITEUR"), publisher = newHolder("EDITEUR");
    const int subPublisher = newHolder("SOUS-EDITEUR");
    const int kept = newWork("LA CHANSON DU LAC"), gone = newWork("CHANSON DU LAC (LA)");
    // A template for the two shares. Each work is complete by itself: 33.33 + 33.33 + 33.34 = 100
    // and 25 + 25 + 50 = 100, so copying a repeated line would push the totals past 100.
    const QString shares = QStringLiteral("perfowned=%1, mechowned=%2");
    int keptPublisher = 0, gonePublisher = 0;
    for (int w : {kept, gone}) {
        newLine(w, author, "A", shares.arg(33.33).arg(25));
        newLine(w, composer, "C", shares.arg(33.33).arg(25));
        (w == kept ? keptPublisher : gonePublisher) = newLine(w, publisher, "E", shares.arg(33.34).arg(50));
    }
    // Only the deleted work knows the sub-publisher, under its own publisher's line; and
    // it names the author once more for another territory.
    const int sub = newLine(gone, subPublisher, "SE", QStringLiteral("parent=%1, perfcoll=10").arg(gonePublisher));
    // Same holder and role as an existing line, but with a tisn, which is enough to make it a
    // different line.
    newLine(gone, author, "A", "tisn=250");

    // Adding both works blindly would give 200 %. The forecast must leave out the repeated lines,
    // as the merge does.
    EXPECT_TRUE(TFFusionOeuvres::ExceedingShares(kept, gone, false).isEmpty());
    EXPECT_EQ(mergeByDialog(kept, gone), QDialog::Accepted);
    // The only text shown is the final one, so no question about the totals was asked.
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Fusion effectuée."});
    // The kept work's own lines come first. The two that moved follow, in the order they were
    // created, because a moved line keeps its id.
    EXPECT_EQ(q(QStringLiteral("SELECT string_agg(role || COALESCE('/' || tisn, ''), ' ' ORDER BY idcopyright) "
                               "FROM copyrightad WHERE idoeu=%1").arg(kept)),
              "A C E SE A/250");
    EXPECT_EQ(q(QStringLiteral("SELECT SUM(perfowned) || ' ' || SUM(mechowned) FROM copyrightad WHERE idoeu=%1").arg(kept)),
              "100 100");
    // The sub-publisher now hangs under the kept work's publisher.
    EXPECT_EQ(q(QStringLiteral("SELECT idoeu || ' ' || parent FROM copyrightad WHERE idcopyright=%1").arg(sub)),
              QStringLiteral("%1 %2").arg(kept).arg(keptPublisher));
    EXPECT_EQ(q("SELECT count(*) FROM copyrightad WHERE idoeu=" + QString::number(gone)), "0");
}

// The forecast of the totals, the question it leads to, and both answers: No leaves the data and
// the dialog as they were, Yes merges in spite of the excess.
TEST_F(FusionnerOeuvresTest, TotalsThatWouldPass100AreToldBeforeAnythingIsWritten)
{
    const int kept = newWork("VALSE"), gone = newWork("VALSE (LA)");
    newLine(kept, newHolder("AUTEUR"), "A", "perfowned=100, mechowned=100");
    // A different holder, so this line is no repeat and its shares add up: 100 + 50 = 150 and 100
    // + 100 = 200.
    newLine(gone, newHolder("AUTRE AUTEUR"), "A", "perfowned=50, mechowned=100");
    EXPECT_EQ(TFFusionOeuvres::ExceedingShares(kept, gone, false),
              (QStringList{"DEP possédés 150,00 %", "PHONO possédés 200,00 %"}));
    // Leaving the copyright out keeps the kept work's totals.
    EXPECT_TRUE(TFFusionOeuvres::ExceedingShares(kept, gone, true).isEmpty());

    const QString before = state(kept, gone);
    std::unique_ptr<TFFusionOeuvres> d(TFFusionOeuvres::Create(nullptr, kept, gone));
    // The answer is queued before the click, since the question is asked and answered inside
    // BMergeClick().
    Dialogs::queueAnswer(QStringLiteral("No"));
    EXPECT_FALSE(d->BMergeClick());
    ASSERT_EQ(Dialogs::shownTexts().size(), 1);
    EXPECT_EQ(Dialogs::shownTexts().first(),
              "Après la fusion, les parts de l'oeuvre conservée dépasseront 100 % :\r\nDEP possédés 150,00 %\r\n"
              "PHONO possédés 200,00 %\r\nFusionner quand même ?");
    // A refusal does not accept the dialog, and the same instance is used again below for the
    // second attempt.
    EXPECT_NE(d->result(), QDialog::Accepted);
    EXPECT_EQ(state(kept, gone), before);

    // Drops the texts and answers of the first attempt before the second answer is queued.
    Dialogs::resetScript();
    Dialogs::queueAnswer(QStringLiteral("Yes"));
    EXPECT_TRUE(d->BMergeClick());
    EXPECT_EQ(d->result(), QDialog::Accepted);
    // Both lines are there: once the user confirms, the shares are moved as they are, not reduced
    // to fit 100 %.
    EXPECT_EQ(q("SELECT count(*) FROM copyrightad WHERE idoeu=" + QString::number(kept)), "2");
    EXPECT_FALSE(exists(gone));
}
