// The reference-data loaders of the central data module: territories, societies,
// producer and label codes, the distribution files, translations and languages.
#include "StartFixture.h"

#include "core/DataModule.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/Dialogs.h"

#include "TestDatabase.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kest::core;
using kest::test::ConnectedModule;
using kest::test::ProgramFolderCopy;
using kest::test::TestDatabase;
using kest::test::shownDialogs;
using kest::ui::Dialogs;

namespace {

// Feeds small files to the central module's loaders and reads the tables afterwards. Loaders that
// take a path get one from file(); those that take none read from a ProgramFolderCopy. A load is
// judged by its result where it has one, by the dialogs it showed and by the rows it left. Dialog
// texts pile up in one shared script, so it is reset before a second load whose messages matter.
// Where a load must leave rows alone, PostgreSQL's xmin shows whether they were written again.
class Loaders : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kest::test::resetCoreGlobals();
        module = std::make_unique<ConnectedModule>(db);
        dm = module->dm.get();
        DM = dm;
    }
    // TearDown runs before the members are destroyed, so the global never points to a module that
    // is already gone.
    void TearDown() override { DM = nullptr; }

    // The bytes are written as given, without text mode, so line ends and code-page bytes reach
    // the loader unchanged. A file of the same name is replaced. The file is closed when f goes
    // out of scope, before a caller can load it. Failure throws, because ASSERT macros need a
    // function returning void.
    QString file(const QString &name, const QByteArray &content)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write " + path.toStdString());
        f.write(content);
        return path;
    }

    // Keep db ahead of module: members are destroyed in reverse order, so the connection closes
    // before its database is removed.
    TestDatabase db;
    std::unique_ptr<ConnectedModule> module;
    TDM *dm = nullptr;
    QTemporaryDir dir;
};

// ---------------------------------------------------------------- territories

TEST_F(Loaders, TerritoriesMergeIntoTheTable)
{
    db.exec("DELETE FROM territoires");
    // Each row prepares one case: 250 already equals the file, 276 has a NULL flag where the file
    // says "f", and 104 has the name in capitals.
    db.exec("INSERT INTO territoires (tisn, smallcode, longcode, nom, nom_en, isobsolete, members) VALUES "
            "(250, 'FR', 'FRA', 'France', 'France', false, ''), "
            "(276, 'DE', 'DEU', 'Allemagne', 'Germany', NULL, ''), "
            "(104, 'MM', 'MMR', 'MYANMAR', 'Myanmar', false, '')");
    // xmin is the id of the transaction that wrote this version of the row. Even an UPDATE to
    // equal values would change it, so it reveals a needless write that the columns can't show.
    const QString before = db.scalar("SELECT xmin FROM territoires WHERE tisn=250");
    // The lines cover the format's edge cases: an apostrophe before NA that must be dropped,
    // doubled quotes inside a quoted field, an empty small code, a tab inside quotes that must not
    // split the field, and a blank line to skip. Line ends are CR LF here, LF alone in the second
    // file.
    const QString path = file("tis2.csv",
                              "tisn\tsmallcode\tlongcode\tnom\tnom_en\tisobsolete\tmembers\r\n"
                              "250\t\"FR\"\t\"FRA\"\t\"France\"\t\"France\"\t\"f\"\t\"\"\r\n"
                              "276\t\"DE\"\t\"DEU\"\t\"Allemagne\"\t\"Germany\"\t\"f\"\t\"\"\r\n"
                              "516\t\"'NA\"\t\"NAM\"\t\"Namibie\"\t\"Namibia\"\t\"f\"\t\"\"\r\n"
                              "810\t\"SU\"\t\"SUN\"\t\"URSS\"\t\"USSR \"\"old\"\"\"\t\"t\"\t\"\"\r\n"
                              "2136\t\"\"\t\"2WL\"\t\"Monde\"\t\"World\"\t\"f\"\t\"a\tb\"\r\n"
                              "\r\n"
                              "104\t\"MM\"\t\"MMR\"\t\"Myanmar (Birmanie)\"\t\"Myanmar\"\t\"f\"\t\"\"\r\n");
    ASSERT_TRUE(dm->LoadTerritories(path)) << shownDialogs();
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << shownDialogs();
    // Equal values: the row is not written again.
    EXPECT_EQ(db.scalar("SELECT xmin FROM territoires WHERE tisn=250"), before);
    // NULL and "f" must count as different. A plain <> between them gives NULL in SQL, which would
    // leave this row untouched.
    EXPECT_EQ(db.scalar("SELECT isobsolete FROM territoires WHERE tisn=276"), "f");
    EXPECT_EQ(db.scalar("SELECT smallcode FROM territoires WHERE tisn=516"), "NA");
    EXPECT_EQ(db.scalar("SELECT smallcode || '|' || isobsolete || '|' || nom_en FROM territoires WHERE tisn=810"),
              "SU|true|USSR \"old\"");
    // The small code is stored as an empty text, not NULL: with a NULL, the whole || expression
    // would be NULL.
    EXPECT_EQ(db.scalar("SELECT smallcode || '|' || members FROM territoires WHERE tisn=2136"), "|a\tb");
    // The old upper-case Myanmar row goes; the file's row takes its place.
    EXPECT_EQ(db.scalar("SELECT string_agg(nom, ',') FROM territoires WHERE tisn=104"), "Myanmar (Birmanie)");
    // Three rows were there, 516, 810 and 2136 are new, and 104 was replaced rather than added: 3
    // + 3 = 6.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM territoires"), "6");

    // A name changed in the file is changed in the table, and a second load changes nothing else.
    Dialogs::resetScript();
    QFile::remove(path);
    // E9 and E7 are é and ç in Windows-1252. The literal is cut after \xE7 because a hex escape
    // takes in all hex digits that follow, and the "a" of "aise" is one. The first line is a
    // single word, so this loader skips its header without checking the column names.
    file("tis2.csv", "header\n250\t\"FR\"\t\"FRA\"\t\"R\xE9publique fran\xE7" "aise\"\t\"France\"\t\"f\"\t\"\"\n");
    ASSERT_TRUE(dm->LoadTerritories(path));
    EXPECT_EQ(db.scalar("SELECT nom FROM territoires WHERE tisn=250"), "République française");
    // The file held only 250, yet the other five rows remain: a territory missing from the file is
    // not deleted.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM territoires"), "6");
}

TEST_F(Loaders, TerritoriesReadTheAnsiCodePageWithoutAByteOrderMark)
{
    db.exec("DELETE FROM territoires");
    // "Côte" in Windows-1252, then the same name in UTF-8 behind its mark.
    const QString ansi = file("ansi.csv", "h\n384\t\"CI\"\t\"CIV\"\t\"C\xF4te d'Ivoire\"\t\"x\"\t\"f\"\t\"\"\n");
    // The byte F4 stands for ô in Windows-1252. Followed by a "t" it isn't valid UTF-8, so reading
    // the file that way would spoil the name.
    ASSERT_TRUE(dm->LoadTerritories(ansi));
    EXPECT_EQ(db.scalar("SELECT nom FROM territoires WHERE tisn=384"), "Côte d'Ivoire");
    // EF BB BF at the start switches the reading to UTF-8, where C3 89 is one letter, É. In the
    // ANSI code page the same two bytes would give two characters.
    const QString utf8 = file("utf8.csv", "\xEF\xBB\xBFh\n818\t\"EG\"\t\"EGY\"\t\"\xC3\x89gypte\"\t\"Egypt\"\t\"f\"\t\"\"\n");
    ASSERT_TRUE(dm->LoadTerritories(utf8));
    EXPECT_EQ(db.scalar("SELECT nom FROM territoires WHERE tisn=818"), "Égypte");
}

TEST_F(Loaders, AFailingTerritoryLoadChangesNothing)
{
    db.exec("DELETE FROM territoires");
    // The constraint lets the first line pass and stops the second, so the load fails with a valid
    // row already handled.
    db.exec("ALTER TABLE territoires ADD CONSTRAINT no_9999 CHECK (tisn <> 9999)");
    const QString path = file("tis2.csv", "h\n250\t\"FR\"\t\"FRA\"\t\"France\"\t\"France\"\t\"f\"\t\"\"\n"
                                          "9999\t\"ZZ\"\t\"ZZZ\"\t\"Nulle part\"\t\"Nowhere\"\t\"f\"\t\"\"\n");
    EXPECT_FALSE(dm->LoadTerritories(path));
    ASSERT_EQ(Dialogs::shownTexts().size(), 1);
    EXPECT_TRUE(Dialogs::shownTexts().first().startsWith("Problème à la lecture de " + path + " : "))
        << shownDialogs();
    // France was valid and came first; that it is gone too shows the whole file is one
    // transaction.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM territoires"), "0");

    // A file that can't be opened is reported with the same opening words as a bad row, followed
    // by the system's error text.
    Dialogs::resetScript();
    EXPECT_FALSE(dm->LoadTerritories(dir.filePath("missing.csv")));
    EXPECT_EQ(Dialogs::shownTexts(),
              QStringList{"Problème à la lecture de " + dir.filePath("missing.csv")
                          + " : No such file or directory"});
}

// ---------------------------------------------------------------- societies

TEST_F(Loaders, SocietiesAreReadFromTheFileGivenWithTheirFieldRules)
{
    db.exec("DELETE FROM sprd");
    // What the database holds of a society and the file leaves empty (a flag, a claim)
    // is kept; the name, the country and the territory are the file's.
    db.exec("INSERT INTO sprd (idsprd, name, country, doesperf, doesmech, mechlocalclaim, tisn) "
            "VALUES (58, 'SACEM', 'FR', false, true, 7, 250)");
    // The program folder's own sprd.csv must not be read instead of this one.
    const QString path = file("my-societies.csv",
                              "idsprd\tname\tdoesperf\tdoesmech\tcountry\tpl\tml\tpf\tmf\ttisn\twants\n"
                              "\"58\"\t\" sacem \"\t\"x\"\t\"\"\t\"fr\"\t\"50,5\"\t\"\"\t\"1.25\"\t\"no\"\t\"250\"\t\"true\"\n"
                              "\"999\"\t\"Test society\"\t\"\"\t\" y \"\t\"\"\t\"\"\t\"\"\t\"\"\t\"\"\t\"\"\t\"FALSE\"\n"
                              "\"998\"\t\"Zero\"\t\"\"\t\"\"\t\"\"\t\"\"\t\"\"\t\"\"\t\"\"\t\"abc\"\t\"\"\n");
    // For 58, " sacem " is trimmed and put in capitals, "x" sets doesperf, the empty doesmech
    // keeps the stored true, "50,5" is read with a decimal comma as 50.5, the empty ml keeps 7,
    // and "no" ends as 0. For 999, " y " sets doesmech in spite of its spaces.
    ASSERT_TRUE(dm->LoadSprd(path)) << shownDialogs();
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << shownDialogs();
    EXPECT_EQ(db.scalar("SELECT name||'|'||doesperf||'|'||doesmech||'|'||country||'|'||perflocalclaim||'|'||"
                        "mechlocalclaim||'|'||perfforeignclaim||'|'||mechforeignclaim||'|'||tisn||'|'||"
                        "wantsagreement FROM sprd WHERE idsprd=58"),
              "SACEM|true|true|FR|50.5|7|1.25|0|250|true");
    // 999 is a new row, so there is nothing to keep: its empty doesperf becomes false and its
    // empty tisn becomes 1.
    EXPECT_EQ(db.scalar("SELECT name||'|'||doesperf||'|'||doesmech||'|'||tisn||'|'||wantsagreement "
                        "FROM sprd WHERE idsprd=999"),
              "TEST SOCIETY|false|true|1|false");
    // A tisn that isn't a number ends like an empty one, at 1, and doesn't fail the load.
    EXPECT_EQ(db.scalar("SELECT tisn FROM sprd WHERE idsprd=998"), "1");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM sprd"), "3");
}

TEST_F(Loaders, AFailingSocietyLoadIsReportedAndRolledBack)
{
    db.exec("DELETE FROM sprd");
    db.exec("ALTER TABLE sprd ADD CONSTRAINT no_13 CHECK (idsprd <> 13)");
    // Society 12 is valid and comes before the refused 13, so an empty table afterwards proves
    // that 12 was rolled back with it.
    const QString path = file("sprd.csv", "h\n\"12\"\t\"A\"\t\"\"\t\"\"\t\"\"\t\"\"\t\"\"\t\"\"\t\"\"\t\"\"\t\"\"\n"
                                          "\"13\"\t\"B\"\t\"\"\t\"\"\t\"\"\t\"\"\t\"\"\t\"\"\t\"\"\t\"\"\t\"\"\n");
    EXPECT_FALSE(dm->LoadSprd(path));
    ASSERT_EQ(Dialogs::shownTexts().size(), 1);
    EXPECT_TRUE(Dialogs::shownTexts().first().startsWith("Problème à la lecture de " + path + " : "))
        << shownDialogs();
    EXPECT_EQ(db.scalar("SELECT count(*) FROM sprd"), "0");
}

// The moves form a chain: references on 59 go to 68, while those on 68 go to 69. Done one after
// the other in that order, the SDRM references would be carried on to 69 as well, so each
// reference must move once, from the code it had at the start.
TEST_F(Loaders, ReferencesToSocietiesShippedUnderAnotherCodeMoveToTheirCodeBeforeTheNamesAreCorrected)
{
    // A database loaded from the earlier file: 59 "SDRM", 68 "SPA" and 88 "JASRAC",
    // the real SPA (69) and JASRAC (38) shipped too; the user set SDRM's claim on 59.
    db.exec("DELETE FROM sprd");
    // This first load supplies the right rows; the updates below then put the three earlier names
    // on codes 59, 68 and 88.
    ASSERT_TRUE(dm->LoadSprd(ProgramFolder + "sprd.csv")) << shownDialogs();
    // References are spread over four tables so that each move can be counted. 59 is used by third
    // party 1, its link, agreement 1 and the creator row of agreement 2, so 4 moves. 68 is used by
    // third party 2, a link of third party 1 and the creator row of agreement 1, so 3. 88 is used
    // by one link and by agreement 2, so 2.
    db.exec("UPDATE sprd SET name='SDRM', country='FR', tisn=250, doesperf=false, doesmech=true, mechlocalclaim=25 "
            "WHERE idsprd=59;"
            "UPDATE sprd SET name='SPA', country='PT', tisn=620, doesperf=true, doesmech=true WHERE idsprd=68;"
            "UPDATE sprd SET name='JASRAC', country='JP', tisn=392, doesperf=true, doesmech=true WHERE idsprd=88;"
            "INSERT INTO thirdparty (idthirdparty, nom, catexp_rulesofidsprd) VALUES (1, 'A', 59), (2, 'B', 68), (3, 'C', 58);"
            "INSERT INTO thirdpartysprd (idthirdparty, idsprd) VALUES (1, 59), (1, 68), (2, 88), (3, 35);"
            "INSERT INTO agreements (idagreement, libelle, idsprd) VALUES (1, 'a', 59), (2, 'b', 88), (3, 'c', 69);"
            "INSERT INTO agreementcreatorcmos (idagreement, idsprd) VALUES (1, 68), (2, 59), (3, 38)");
    // The stored name is the only sign of which society a code was chosen for. Were the names
    // corrected first, a reference to 59 could no longer be told from one meant for SACM.
    ASSERT_TRUE(dm->LoadSprd(ProgramFolder + "sprd.csv")) << shownDialogs();

    // Each reference now names the code of the society it was chosen by: SDRM 68,
    // SPA 69, JASRAC 38; the others stay.
    EXPECT_EQ(db.scalar("SELECT string_agg(idthirdparty||':'||catexp_rulesofidsprd, ' ' ORDER BY idthirdparty) FROM thirdparty"),
              "1:68 2:69 3:58");
    // Third party 1 was linked to both 59 and 68, so its new 68 equals a pair it already had. Both
    // links must survive, as 68 and 69.
    EXPECT_EQ(db.scalar("SELECT string_agg(idthirdparty||':'||idsprd, ' ' ORDER BY idthirdparty, idsprd) FROM thirdpartysprd"),
              "1:68 1:69 2:38 3:35");
    // Agreement 3 already used 69, the right code for SPA, and is left alone.
    EXPECT_EQ(db.scalar("SELECT string_agg(idagreement||':'||idsprd, ' ' ORDER BY idagreement) FROM agreements"),
              "1:68 2:38 3:69");
    EXPECT_EQ(db.scalar("SELECT string_agg(idagreement||':'||idsprd, ' ' ORDER BY idagreement) FROM agreementcreatorcmos"),
              "1:69 2:68 3:38");
    // The codes bear their own names and countries; SDRM's claim went with its name.
    EXPECT_EQ(db.scalar("SELECT string_agg(concat_ws('|', idsprd, name, country, tisn, doesperf, doesmech, mechlocalclaim), "
                        "' ' ORDER BY idsprd) FROM sprd WHERE idsprd IN (38, 59, 68, 69, 88)"),
              "38|JASRAC|JP|392|t|t|0 59|SACM|MX|484|t|t|0 68|SDRM|FR|250|f|t|25 69|SPA|PT|620|t|t|0 "
              "88|CMRRA|CA|124|f|t|0");
    // During the correction 68 and 69 could both be called SPA for a while; at the end no name may
    // stand on two codes.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM (SELECT name FROM sprd GROUP BY name HAVING count(*) > 1) d"), "0");
    // What moved is reported, once.
    EXPECT_EQ(Dialogs::shownTexts(),
              QStringList{"Codes de sociétés corrigés :\r\n59 (« SDRM ») -> 68 : 4 référence(s) déplacée(s)\r\n"
                          "68 (« SPA ») -> 69 : 3 référence(s) déplacée(s)\r\n"
                          "88 (« JASRAC ») -> 38 : 2 référence(s) déplacée(s)"})
        << shownDialogs();
    Dialogs::resetScript();
    // Each name now sits on its own code, so a second load finds nothing to move. A shift by code
    // alone would push 68 on to 69 at every load.
    ASSERT_TRUE(dm->LoadSprd(ProgramFolder + "sprd.csv"));
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << shownDialogs();
    EXPECT_EQ(db.scalar("SELECT string_agg(idagreement||':'||idsprd, ' ' ORDER BY idagreement) FROM agreements"),
              "1:68 2:38 3:69");
}

// ---------------------------------------------------------------- producer and label codes

TEST_F(Loaders, ProducerAndLabelCodesAddWhatIsMissing)
{
    db.exec("INSERT INTO codesproducteurs (code, nom) VALUES ('P1', 'Prod one')");
    db.exec("INSERT INTO codesmarques (codeprod, codemarque, nomprod, nommarque) VALUES ('P1', 'L1', 'Prod one', 'Label one')");
    // Producers count once each: P2 stands on two lines but adds one, so P2 and P3 make 2. Labels
    // are told apart by producer and label code together, so L1 under P2 is new although P1 has an
    // L1; with P1/L2, P2/L3 and P3/L9 that makes 4.
    const QString path = file("codes.txt", "prod\tlabel\tprodname\tlabelname\n"
                                           "P1\tL1\tProd one\tLabel one\n"
                                           "P1\tL2\tProd one\tLabel two\n"
                                           "P2\tL1\tProd two\tLabel one of two\n"
                                           "P2\tL3\tProd two\tLabel three\n"
                                           "P3\tL9\tProd three\tLabel nine\n");
    ASSERT_TRUE(dm->RemplisProdMarques(path)) << shownDialogs();
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Nouveaux codes ajoutés\r\n2 producteur(s)\r\n4 marque(s)"});
    EXPECT_EQ(Dialogs::shown().first().caption, "Producteurs et marques");
    EXPECT_EQ(db.scalar("SELECT string_agg(code || ':' || nom, ',' ORDER BY code) FROM codesproducteurs"),
              "P1:Prod one,P2:Prod two,P3:Prod three");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM codesmarques"), "5");

    // Nothing new: no notice.
    Dialogs::resetScript();
    // The notice depends on what was added, not on what was read: the same five lines now give
    // none.
    ASSERT_TRUE(dm->RemplisProdMarques(path));
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << shownDialogs();
}

TEST_F(Loaders, AFailingCodeLoadAddsNothing)
{
    db.exec("ALTER TABLE codesmarques ADD CONSTRAINT no_bad CHECK (codemarque <> 'BAD')");
    // The line with L1 is valid and names producer P7 before the refused label is reached.
    const QString path = file("codes.txt", "h\nP7\tL1\tSeven\tOne\nP7\tBAD\tSeven\tBad\n");
    EXPECT_FALSE(dm->RemplisProdMarques(path));
    ASSERT_EQ(Dialogs::shownTexts().size(), 1);
    EXPECT_TRUE(Dialogs::shownTexts().first().startsWith("Problème à la lecture de " + path + " : "));
    // Producers and labels share one transaction: the producer must go too, although only the
    // label table refused a row.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM codesproducteurs WHERE code='P7'"), "0");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM codesmarques WHERE codeprod='P7'"), "0");
}

// ---------------------------------------------------------------- distribution files

TEST_F(Loaders, DistributionFilesAreDeletedOrGivenShortNames)
{
    const QString folder = dir.filePath("Répartitions");
    QDir().mkpath(folder);
    // Each file holds its own name as content, so that after a renaming the test can still tell
    // where it came from.
    const auto touch = [&](const QString &name) {
        QFile f(folder + "/" + name);
        f.open(QIODevice::WriteOnly);
        f.write(name.toUtf8());
    };
    // The last six digits make the short name: 5743123456 gives f123-456.pho and 5336001002xyz
    // gives f001-002.dg, whatever follows the digits. The names with 6214 and 6258 are deleted.
    // The one with nine digits after RP is too short to match and stays, as does other.txt. The
    // last pair prepares a clash: the .dat file would become f777-888.pho, which exists.
    for (const char *name : {"R25C0465RP5743123456.dat", "R25C0465RP6214999999", "R25G2092SR5336001002xyz",
                             "R25G2092SR6258123456.old", "other.txt", "R25C0465RP574312345", "R25C0465RP5743777888.dat",
                             "f777-888.pho"})
        touch(name);
    dm->RenameDistributionFiles(folder);
    QStringList left = QDir(folder).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(left, QStringList({"R25C0465RP574312345", "R25C0465RP5743777888.dat", "f001-002.dg",
                                 "f123-456.pho", "f777-888.pho", "other.txt"}));
    // On a clash both files stay under their names, and the user is told the target's path.
    EXPECT_EQ(Dialogs::shownTexts(),
              QStringList{"Le fichier " + folder + "/f777-888.pho existe déjà."});
    QFile moved(folder + "/f123-456.pho");
    ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
    // The content proves a renaming: an empty or newly made file would not hold the old name.
    EXPECT_EQ(moved.readAll(), "R25C0465RP5743123456.dat");

    Dialogs::resetScript();
    // A folder that doesn't exist is passed over in silence.
    dm->RenameDistributionFiles(dir.filePath("no such folder"));
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
}

// ---------------------------------------------------------------- translations and languages

TEST_F(Loaders, TranslationsAddOnlyMissingRows)
{
    // LoadTranslations takes no path, so the test supplies its file through a copy of the program
    // folder.
    ProgramFolderCopy folder;
    db.exec("DELETE FROM translations");
    db.exec("INSERT INTO translations (language, context, token, translation) VALUES ('fr', 'C', 'kept', 'ancien')");
    // "kept" is in the table already, so "nouveau" is ignored. "dup" appears twice in the file and
    // the first text wins, which means that rows added during the load are checked as well. "EN"
    // differs from "en" by case and makes a row of its own. The last literal is cut because the
    // "c" of "cution" is a hex digit.
    folder.write("translations.csv",
                 "language\tcontext\ttoken\ttranslation\r\n"
                 "fr\tC\tkept\tnouveau\r\n"
                 "en\tC\tdup\tfirst\r\n"
                 "en\tC\tdup\tsecond\r\n"
                 "en\tC\tquoted\t\"with\ttab and \"\"quote\"\"\"\r\n"
                 "EN\tC\tdup\tother case\r\n"
                 "fr\tC\tansi\tex\xE9" "cution\r\n");
    // The dataset is opened before the load so that the record count below can show whether it
    // takes in the new rows: one kept plus four added make 5.
    dm->qTranslations->open();
    dm->LoadTranslations();
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << shownDialogs();
    // Ordering by idtrad shows that the rows were added in the order of the file.
    EXPECT_EQ(db.scalar("SELECT string_agg(language||':'||token||'='||translation, ',' ORDER BY idtrad) "
                        "FROM translations"),
              "fr:kept=ancien,en:dup=first,en:quoted=with\ttab and \"quote\",EN:dup=other case,"
              "fr:ansi=exécution");
    // The new rows joined the dataset.
    EXPECT_EQ(dm->qTranslations->recordCount(), 5);
}

TEST_F(Loaders, TranslationFilesOfAnotherShapeOrEncoding)
{
    ProgramFolderCopy folder;
    db.exec("DELETE FROM translations");
    // Only the capital L differs from the expected header, so the column names are compared with
    // their case.
    folder.write("translations.csv", "Language\tcontext\ttoken\ttranslation\nfr\tC\tt\tx\n");
    dm->LoadTranslations();
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Le fichier translations.csv n'est pas au format attendu."});
    EXPECT_EQ(db.scalar("SELECT count(*) FROM translations"), "0");

    // UTF-8 without its mark is read in the ANSI code page; with the mark, as UTF-8.
    Dialogs::resetScript();
    folder.write("translations.csv", "language\tcontext\ttoken\ttranslation\nfr\tC\tnobom\t\xC3\xA9t\xC3\xA9\n");
    dm->LoadTranslations();
    folder.write("translations.csv",
                 "\xEF\xBB\xBFlanguage\tcontext\ttoken\ttranslation\nfr\tC\tbom\t\xC3\xA9t\xC3\xA9\n");
    dm->LoadTranslations();
    // C3 A9 is é in UTF-8 but the two characters Ã and © in Windows-1252. The loader goes by the
    // mark alone and doesn't guess from the content, so this result is the expected one.
    EXPECT_EQ(db.scalar("SELECT translation FROM translations WHERE token='nobom'"), "Ã©tÃ©");
    EXPECT_EQ(db.scalar("SELECT translation FROM translations WHERE token='bom'"), "été");

    // No file: nothing, silently.
    Dialogs::resetScript();
    folder.remove("translations.csv");
    // A missing file is normal here, unlike in LoadTerritories, which reports it.
    dm->LoadTranslations();
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());
}

TEST_F(Loaders, LanguagesAddNewIdsOnce)
{
    ProgramFolderCopy folder;
    db.exec("DELETE FROM languages");
    db.exec("INSERT INTO languages (idlanguage, code639_1, name_en) VALUES (1, 'fr', 'Français stored')");
    // Id 1 is stored already and keeps its name. Id 20 comes twice and the first line wins. "abc"
    // is not refused: it is read as 0 and makes a row with id 0.
    folder.write("languages.csv",
                 "idlanguage\tcode639_1\tcode639_2t\tcode639_2b\tname_en\tcodeboem\n"
                 "1\tfr\tfra\tfre\tFrench\tFR\n"
                 "20\tde\tdeu\tger\tGerman\tDE\n"
                 "20\tdx\tdxx\tdxx\tDuplicate\t\n"
                 "abc\txx\txxx\txxx\tNot a number\t\n");
    dm->LoadLanguages();
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << shownDialogs();
    // coalesce separates NULL from an empty text: the stored row 1 never had a codeboem and shows
    // "-", whereas the new row 0 got the file's empty field and shows nothing after its colon.
    EXPECT_EQ(db.scalar("SELECT string_agg(idlanguage||':'||name_en||':'||coalesce(codeboem,'-'), ',' "
                        "ORDER BY idlanguage) FROM languages"),
              "0:Not a number:,1:Français stored:-,20:German:DE");

    Dialogs::resetScript();
    // The codeboem column is missing from header and row alike. The whole file is refused, so 5
    // must not be added.
    folder.write("languages.csv", "idlanguage\tcode639_1\tcode639_2t\tcode639_2b\tname_en\n5\ta\tb\tc\td\n");
    dm->LoadLanguages();
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Le fichier languages.csv n'est pas au format attendu."});
    EXPECT_EQ(db.scalar("SELECT count(*) FROM languages"), "3");
}

// ---------------------------------------------------------------- the files shipped with the program

TEST_F(Loaders, TheShippedFilesLoadCleanlyAndAgainWithoutChange)
{
    db.exec("DELETE FROM territoires; DELETE FROM sprd");
    ASSERT_TRUE(dm->LoadTerritories(ProgramFolder + "tis2.csv")) << shownDialogs();
    ASSERT_TRUE(dm->LoadSprd(ProgramFolder + "sprd.csv")) << shownDialogs();
    // Number of rows and highest writing transaction serve together as a fingerprint: a row added,
    // removed or written again by the second load is meant to change it.
    const QString territories = db.scalar("SELECT count(*) || ' ' || max(xmin::text) FROM territoires");
    const QString societies = db.scalar("SELECT count(*) || ' ' || max(xmin::text) FROM sprd");
    EXPECT_EQ(db.scalar("SELECT nom || '|' || nom_en || '|' || smallcode || '|' || longcode FROM territoires "
                        "WHERE tisn=384"),
              "Côte d'Ivoire|Côte d'Ivoire|CI|CIV");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM territoires WHERE isobsolete"), "11");
    EXPECT_EQ(db.scalar("SELECT name || '|' || tisn || '|' || doesperf || doesmech FROM sprd WHERE idsprd=35"),
              "GEMA|276|truetrue");
    ASSERT_TRUE(dm->LoadTerritories(ProgramFolder + "tis2.csv"));
    ASSERT_TRUE(dm->LoadSprd(ProgramFolder + "sprd.csv"));
    // The load must compare before it writes; updating all rows to equal values would leave the
    // data the same and still change the fingerprint.
    EXPECT_EQ(db.scalar("SELECT count(*) || ' ' || max(xmin::text) FROM territoires"), territories);
    EXPECT_EQ(db.scalar("SELECT count(*) || ' ' || max(xmin::text) FROM sprd"), societies);
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << shownDialogs();
}

TEST_F(Loaders, TheShippedSocietiesLoadTheSameIntoAFreshAndASeededDatabase)
{
    // 58 and 9000 are left out because the second database gives them values of their own.
    // concat_ws skips NULL instead of making the line NULL, so a missing value only shortens its
    // own line and still shows up as a difference.
    const QString rows = QStringLiteral(
        "SELECT string_agg(concat_ws('|', idsprd, name, doesperf, doesmech, country, perflocalclaim, "
        "mechlocalclaim, perfforeignclaim, mechforeignclaim, tisn, wantsagreement), E'\\n' ORDER BY idsprd) "
        "FROM sprd WHERE idsprd NOT IN (58, 9000)");
    db.exec("DELETE FROM sprd");
    ASSERT_TRUE(dm->LoadSprd(ProgramFolder + "sprd.csv")) << shownDialogs();
    const QString fresh = db.scalar(rows);
    // Every society of the public code list is there, the societies shipped before
    // with their own values, a society of another repertoire without either flag.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM sprd"), "310");
    // concat_ws writes booleans as "t" and "f", unlike the || used in the earlier tests, which
    // gives "true" and "false".
    EXPECT_EQ(db.scalar("SELECT concat_ws('|', name, doesperf, doesmech, country, tisn) FROM sprd WHERE idsprd=34"),
              "HARRY FOX AGENCY|f|t|US|840");
    EXPECT_EQ(db.scalar("SELECT concat_ws('|', name, doesperf, doesmech, country, tisn, perflocalclaim) "
                        "FROM sprd WHERE idsprd=118"),
              "KOMCA|t|t|KR|410|0");
    EXPECT_EQ(db.scalar("SELECT concat_ws('|', doesperf, doesmech) FROM sprd WHERE idsprd=148"), "f|f");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM sprd WHERE tisn IS NULL OR name = ''"), "0");

    // A database that already holds societies: one with claims and flags of its
    // own, one the file does not know.
    db.exec("DELETE FROM sprd");
    // 118 starts with both flags off although the file sets them: a false in the table must give
    // way to the file's flag. 58 has claims that the file leaves empty and that must survive.
    db.exec("INSERT INTO sprd (idsprd, name, doesperf, doesmech, perflocalclaim, mechforeignclaim, tisn) VALUES "
            "(58, 'SACEM', true, true, 12.5, 3, 250), (9000, 'OWN SOCIETY', true, false, 0, 0, 250), "
            "(118, 'KOMCA', false, false, 0, 0, 410)");
    // What the file leaves empty is kept as stored, so these columns must start at the values a
    // fresh load gives; otherwise the comparison with fresh would fail on 118.
    db.exec("UPDATE sprd SET mechlocalclaim = 0, perfforeignclaim = 0, wantsagreement = false WHERE idsprd = 118");
    ASSERT_TRUE(dm->LoadSprd(ProgramFolder + "sprd.csv")) << shownDialogs();
    EXPECT_EQ(db.scalar(rows), fresh);
    // The claims 12.5 and 3 are the stored ones, while the country, absent from the seed, comes
    // from the file.
    EXPECT_EQ(db.scalar("SELECT concat_ws('|', name, doesperf, doesmech, perflocalclaim, mechforeignclaim, country) "
                        "FROM sprd WHERE idsprd=58"),
              "SACEM|t|t|12.5|3|FR");
    EXPECT_EQ(db.scalar("SELECT name FROM sprd WHERE idsprd=9000"), "OWN SOCIETY");
    // 310 societies from the file plus 9000, which it doesn't know. 58 and 118 were updated in
    // place and add nothing.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM sprd"), "311");
}

} // namespace
