// The society imports driven offscreen on PostgreSQL with files made by the
// tests: the general contracts (a delimited file through a filter of the
// test's own), the heading codes and the iNumerica check (workbooks from the
// project's writer), and the file chooser of the producer and label codes.

#include "../core/CoreFixture.h"

#include "app/Main.h"
#include "core/DataModule.h"
#include "core/Utils.h"
#include "importing/ChooseFile.h"
#include "importing/INumericaImport.h"
#include "importing/ImportCodesRubriques.h"
#include "importing/ImportContratsGeneraux.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/sheet/WorkbookWriter.h"
#include "platform/ui/AlertWindow.h"
#include "platform/ui/Dialogs.h"

#include "TestDatabase.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace kest::importing;
using kest::test::ConnectedModule;
using kest::test::TestDatabase;
using kest::ui::Dialogs;

namespace {

// Lines of the society's file: number;IPI of the assignor;its name;IPI of the
// assignee;its name;start date. The first line holds the titles.
const char *ContractsFilter = R"(<?xml version="1.0" encoding="UTF-8"?>
<lekestfilter>
  <filter type="csv" delim=";" engine="fileread"/>
  <zones>
    <zone name="CG" level="contratsgeneraux" col="1" ghregex="^Contrat$" isactivecol="6" isactiveregex="^\d">
      <field name="codecontrat" col="1"/>
      <field name="ipicedant" col="2"/>
      <field name="nomcedant" col="3"/>
      <field name="ipicessionnaire" col="4"/>
      <field name="nomcessionnaire" col="5"/>
      <field name="datedebut" col="6"/>
      <newrec><condition type="always"/></newrec>
    </zone>
  </zones>
</lekestfilter>
)";

// Fixture that gives each test its own database, connected module and two temporary folders.
// GoogleTest builds a new object per test, so rows, filters or constraints changed in one test do
// not reach the next. DM, ProgramFolder, the alert window and the dialog script are shared by the
// whole process, which is why SetUp sets them anew each time.
class SocietyImportsTest : public ::testing::Test
{
protected:
    // The database must exist before the module that connects to it, and DM is a bare pointer to
    // an object the module owns. A fatal failure here makes GoogleTest skip the test body.
    void SetUp() override
    {
        ASSERT_TRUE(programDir.isValid() && files.isValid());
        db = std::make_unique<TestDatabase>();
        module = std::make_unique<ConnectedModule>(*db);
        kest::core::DM = module->dm.get();
        // QTemporaryDir::path() has no closing slash, so one is added for the folder to serve
        // directly as a prefix to names such as "Filters/...".
        kest::core::ProgramFolder = programDir.path() + u'/';
        ASSERT_TRUE(QDir(programDir.path()).mkpath(QStringLiteral("Filters")));
        // Written afresh for each test, so the test that later overwrites this filter with broken
        // XML spoils it for itself alone.
        write(programDir.filePath(QStringLiteral("Filters/sacem.lekestcgfilter")), ContractsFilter);
        kest::ui::Alert().closeAll();
        // Tests count the entries of Dialogs::shown(), so messages left by an earlier test would
        // falsify those counts.
        Dialogs::resetScript();
    }

    // Tears down in the reverse of SetUp: the global pointer is cleared before its object goes,
    // and the module is destroyed while its database still exists.
    void TearDown() override
    {
        kest::core::DM = nullptr;
        module.reset();
        db.reset();
    }

    // Replaces any file already at that path, since WriteOnly truncates. The QFile closes when it
    // leaves scope, so the bytes are on disk when the caller goes on. ASSERT_TRUE needs a void
    // function and leaves only this one, so after a failed open the calling test continues.
    static void write(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // Puts the title line before the given rows. Its first cell, "Contrat", is what the filter's
    // ghregex looks for in column 1; without it the run ends in "En-têtes non trouvés". Reusing a
    // name overwrites the earlier file.
    QString contractsFile(const QString &name, const QStringList &lines)
    {
        const QString path = files.filePath(name);
        write(path, (QStringLiteral("Contrat;IPI cedant;Cedant;IPI cessionnaire;Cessionnaire;Debut\n")
                     + lines.join(u'\n') + u'\n').toUtf8());
        return path;
    }

    /// One click of "Importer" on the file; the log's lines after the engine's own
    /// (which begin with a line number).
    QStringList importContracts(const QString &file)
    {
        TFImportContratsGeneraux w;
        w.show();
        w.EFileName->setText(file);
        w.BImportClick();
        QStringList out;
        static const QRegularExpression engineLine(QStringLiteral("^\\d+: "));
        // Splitting an empty text gives one empty string, not an empty list. A run that logged
        // nothing therefore returns a list holding a single empty QString.
        for (const QString &line : w.Memo->toPlainText().split(u'\n'))
            if (!engineLine.match(line).hasMatch())
                out.append(line);
        return out;
    }

    // Results are compared as text, so even a count is checked against a string such as "3".
    QString scalar(const QString &sql) const { return db->scalar(sql); }

    QTemporaryDir programDir;
    QTemporaryDir files;
    // Declared before the module so that, destruction running in reverse order, the database also
    // outlives it without TearDown.
    std::unique_ptr<TestDatabase> db;
    std::unique_ptr<ConnectedModule> module;
};

// ---------------------------------------------------------------- keys

TEST(SocietyImportKeys, ContractNumbersAndIpiNumbersCompareByTheirKeys)
{
    // The key drops surrounding blanks and leading zeros but never shortens: " 0042 " gives "42"
    // and "0123456789" keeps its nine significant digits. A number made only of zeros has an empty
    // key.
    struct Case {
        const char *number, *key;
    } numbers[] = {{"0012345", "12345"}, {"12345", "12345"}, {"12345678", "12345678"},
                   {"0123456789", "123456789"}, {" 0042 ", "42"}, {"000", ""}};
    for (const Case &c : numbers)
        EXPECT_EQ(ContractNumberKey(QString::fromLatin1(c.number)), QString::fromLatin1(c.key)) << c.number;
    // The key keeps the digits, pads them on the left to eleven and cuts what exceeds eleven: "123
    // 456 789" becomes "00123456789", and the thirteen digits of "1234567890123" lose their last
    // two. With no digit at all the key stays empty instead of becoming eleven zeros.
    struct Ipi {
        const char *ipi, *key;
    } ipis[] = {{"123456789", "00123456789"}, {"123 456 789", "00123456789"}, {"00.123.456.789", "00123456789"},
                {"12345678901", "12345678901"}, {"1234567890123", "12345678901"}, {"I-", ""}, {"", ""}};
    for (const Ipi &c : ipis)
        EXPECT_EQ(IpiKey(QString::fromLatin1(c.ipi)), QString::fromLatin1(c.key)) << c.ipi;
}

// ---------------------------------------------------------------- general contracts

TEST_F(SocietyImportsTest, ContractsBecomeAgreementsWithTheirTwoParties)
{
    // A known holder, its IPI stored with dots; a known contract with leading zeros.
    db->exec(QStringLiteral("INSERT INTO ad (idad, nom) VALUES (901, 'EDITIONS CONNUES')"));
    // The file writes this IPI as "111 222 333" and "111222333". All three spellings share the key
    // 00111222333, so no second holder may be created for it.
    db->exec(QStringLiteral("INSERT INTO codesad (idad, codetype, code) VALUES (901, 'IPI', '00.111.222.333')"));
    db->exec(QStringLiteral("INSERT INTO agreements (agreementnumber, idsprd, idtypecontrat) VALUES ('0000777', 58, 7)"));
    // The first row pairs a new assignor with the known assignee. The second is contract 777,
    // already stored as 0000777, and must be skipped. The third needs a new assignee but must
    // reuse the assignor created for the first.
    const QString file = contractsFile(QStringLiteral("cg.csv"),
        {QStringLiteral("1234;555666777;AUTEUR NOUVEAU;111 222 333;EDITIONS CONNUES;01/02/2020"),
         QStringLiteral("777;555666777;AUTEUR NOUVEAU;111222333;EDITIONS CONNUES;01/03/2020"),
         QStringLiteral("12345678;555666777;AUTEUR NOUVEAU;888999000;AUTRE EDITEUR;15/06/2021")});

    const QStringList log = importContracts(file);

    // Three rows give two contracts, as 777 is skipped without a line of its own. The assignor is
    // announced once although it stands in all three rows, and the known holder is not announced.
    EXPECT_EQ(log, QStringList({"IPI du cédant (555666777) non trouvé, création de l'acteur AUTEUR NOUVEAU",
                                "IPI du cessionnaire (888999000) non trouvé, création de l'acteur AUTRE EDITEUR",
                                "Import terminé. 2 contrat(s) ajouté(s)"}));
    // One string holds all the new contracts, so a single comparison covers every column. The
    // file's dates are read day first: 01/02/2020 is stored as 2020-02-01. The code "111 222 333"
    // stays as the file wrote it, neither normalised nor replaced by the holder's dotted form.
    // concat_ws skips NULLs, so a missing value would shorten its line and fail the comparison.
    EXPECT_EQ(scalar(QStringLiteral(
                  "SELECT string_agg(concat_ws('|', agreementnumber, codeced, nomced, codecess, nomcess, datemin, "
                  "idsprd, idtypecontrat, cwr_agreementtype), E'\\n' ORDER BY agreementnumber) FROM agreements "
                  "WHERE agreementnumber <> '0000777'")),
              "1234|555666777|AUTEUR NOUVEAU|111 222 333|EDITIONS CONNUES|2020-02-01|58|7|PG\n"
              "12345678|555666777|AUTEUR NOUVEAU|888999000|AUTRE EDITEUR|2021-06-15|58|7|PG");
    // The assignor first, then the assignee; the known holder found through its dotted IPI.
    EXPECT_EQ(scalar(QStringLiteral(
                  "SELECT string_agg(a.agreementnumber || ':' || h.nom || ':' || aa.isassignor, ',' "
                  "ORDER BY a.agreementnumber, aa.idagreementactor) FROM agreementsactors aa "
                  "JOIN agreements a USING (idagreement) JOIN ad h ON h.idad = aa.idactor")),
              "1234:AUTEUR NOUVEAU:true,1234:EDITIONS CONNUES:false,"
              "12345678:AUTEUR NOUVEAU:true,12345678:AUTRE EDITEUR:false");
    // The assignor named in three rows was created once, each new holder with its code as read.
    EXPECT_EQ(scalar(QStringLiteral("SELECT string_agg(h.nom || '=' || c.code, ',' ORDER BY h.nom) FROM ad h "
                                    "JOIN codesad c ON c.idad = h.idad AND c.codetype = 'IPI' WHERE h.idad <> 901")),
              "AUTEUR NOUVEAU=555666777,AUTRE EDITEUR=888999000");

    // A second run adds nothing, the 8-character number included.
    EXPECT_EQ(importContracts(file), QStringList{"Import terminé. 0 contrat(s) ajouté(s)"});
    // One contract inserted by the test plus the two imported; likewise one known holder plus the
    // two created.
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM agreements")), "3");
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM ad")), "3");
}

TEST_F(SocietyImportsTest, ARowTheDatabaseRefusesLeavesNothingOfTheRun)
{
    // The first row satisfies this constraint and the second, dated 1990-02-01, does not. The
    // refusal thus comes after valid work has been done, which is what makes the rollback visible.
    db->exec(QStringLiteral("ALTER TABLE agreements ADD CONSTRAINT no_bad_dates CHECK (datemin > '2000-01-01')"));
    const QString file = contractsFile(QStringLiteral("cg.csv"),
        {QStringLiteral("1;100;CEDANT UN;200;CESSIONNAIRE UN;01/02/2020"),
         QStringLiteral("2;300;CEDANT DEUX;400;CESSIONNAIRE DEUX;01/02/1990")});

    const QStringList log = importContracts(file);

    // Fatal, because last() must not be called on an empty list.
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log.last().startsWith(QStringLiteral("Erreur fatale : "))) << log.last().toStdString();
    // PostgreSQL names the violated constraint in its message, which proves that the run stopped
    // on the intended refusal and not on some other error.
    EXPECT_TRUE(log.last().contains(QStringLiteral("no_bad_dates"))) << log.last().toStdString();
    // This test inserts no rows of its own, so a zero in all four tables means that the first
    // contract, its parties and their codes were undone too.
    for (const char *table : {"agreements", "agreementsactors", "ad", "codesad"})
        EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM ") + QLatin1String(table)), "0") << table;
    // A failed transaction left open would make PostgreSQL reject the later statements on this
    // connection until a rollback.
    EXPECT_FALSE(kest::core::DM->PgConnection1->inTransaction());
}

TEST_F(SocietyImportsTest, ContractVerdictsAndReadErrors)
{
    // An empty file box does nothing.
    {
        TFImportContratsGeneraux w;
        w.BImportClick();
        EXPECT_TRUE(w.Memo->toPlainText().isEmpty());
        EXPECT_TRUE(Dialogs::shown().isEmpty());
    }
    // A file without the titles: the engine's verdict, nothing written.
    const QString other = files.filePath(QStringLiteral("other.csv"));
    // "Autre" does not match the filter's ^Contrat$, while the second line looks like an ordinary
    // contract row. Only the absence of the titles can stop it from being imported.
    write(other, "Autre;fichier\n1;1;A;2;B;01/02/2020\n");
    EXPECT_EQ(importContracts(other), QStringList{"En-têtes non trouvés"});
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM agreements")), "0");

    // A filter that cannot be read: one message, no log of a run.
    write(programDir.filePath(QStringLiteral("Filters/sacem.lekestcgfilter")), "<lekestfilter><zones>");
    Dialogs::resetScript();
    // The contracts file is well formed here, so the single message can only come from the
    // truncated filter.
    const QStringList none = importContracts(contractsFile(QStringLiteral("cg.csv"),
                                                           {QStringLiteral("1;1;A;2;B;01/02/2020")}));
    ASSERT_EQ(Dialogs::shown().size(), 1);
    EXPECT_TRUE(Dialogs::shown()[0].text.startsWith(QStringLiteral("Erreur à la lecture de ")));
    // An empty log box, as split() returns it: one empty string.
    EXPECT_EQ(none, QStringList{QString()});
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM agreements")), "0");
}

// ---------------------------------------------------------------- heading codes

TEST_F(SocietyImportsTest, HeadingCodesFillKnownHeadingsAndAddTheSocietysOwn)
{
    // Both workbook formats the society may send.
    for (const char *extension : {"xlsx", "xls"}) {
        SCOPED_TRACE(extension);
        Dialogs::resetScript();
        // Both formats run in the same database, so the second pass must not find the headings
        // added by the first.
        db->exec(QStringLiteral("DELETE FROM rubriques"));
        // Three starting states: 10 lacks a description and must receive one while keeping its
        // name, 20 is complete and must not change, and 30 lacks one but meets a code cell that
        // holds text.
        db->exec(QStringLiteral("INSERT INTO rubriques (code, scode, nom, descr) VALUES "
                                "(10, '10', 'Nom gardé', NULL), (20, '20', 'Complet', 'Déjà là'), (30, '30', 'T', NULL)"));
        kest::sheet::WorkbookWriter book;
        const int s = book.addSheet(QStringLiteral("Rubriques"));
        book.writeText(s, 2, 0, QStringLiteral("Code"));      // the first used row: titles
        book.writeText(s, 2, 1, QStringLiteral("Libellé"));
        // Numeric code of a known heading: only the NULL description is filled, and 'Nom gardé'
        // stays.
        book.writeNumber(s, 3, 0, 10);
        book.writeText(s, 3, 1, QStringLiteral("Description reçue"));
        book.writeNumber(s, 4, 0, 20);
        book.writeText(s, 4, 1, QStringLiteral("Ignoré"));
        book.writeText(s, 5, 0, QStringLiteral("30"));        // a code written as text
        book.writeText(s, 5, 1, QStringLiteral("Texte"));
        // 999 and 1000 stand on either side of the limit for adding a heading. The first is
        // unknown and left out without any message; the second is added.
        book.writeNumber(s, 6, 0, 999);
        book.writeText(s, 6, 1, QStringLiteral("Trop petit"));
        book.writeNumber(s, 7, 0, 1000);
        book.writeText(s, 7, 1, QStringLiteral("Mille"));
        // Only the formula's computed result, 1234, can give the expected heading, so the reader
        // has to deliver values for formula cells as well.
        book.writeFormula(s, 8, 0, QStringLiteral("1000+234"));
        book.writeText(s, 8, 1, QStringLiteral("Par formule"));
        // Five digits: not imported, but named in the closing message, unlike the other rows left
        // out.
        book.writeNumber(s, 9, 0, 12345);
        book.writeText(s, 9, 1, QStringLiteral("Trop long"));
        // The code alone would qualify for a new heading; the numeric label is what keeps 2000 out
        // of the expected result.
        book.writeNumber(s, 10, 0, 2000);
        book.writeNumber(s, 10, 1, 5);                         // a label that is no text
        const QString file = files.filePath(QStringLiteral("rubriques.") + QLatin1String(extension));
        ASSERT_TRUE(book.save(file));

        // Allocated on the heap because the window deletes itself after a successful import.
        // QPointer turns null at that moment, so the test can observe it without touching freed
        // memory.
        QPointer<TFImportCodesRubriques> w = new TFImportCodesRubriques;
        w->show();
        w->EFileName->setText(file);
        w->BImportClick();
        // A deferred deletion is a posted event, and no event loop runs here to deliver it, so it
        // is sent by hand. Without this line the window would still exist at the check below.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        EXPECT_TRUE(w.isNull()) << "the window closes and frees itself";
        EXPECT_EQ(Dialogs::shownTexts(),
                  QStringList{"Import terminé\r\nCodes de plus de 4 chiffres non importés : 12345"});
        // Heading 30 shows three parts because its description is still NULL and concat_ws skips
        // it: the code typed as text was not taken. An added heading receives its label as both
        // name and description, hence "Mille|Mille".
        EXPECT_EQ(scalar(QStringLiteral("SELECT string_agg(concat_ws('|', code, scode, nom, descr), ',' ORDER BY code) "
                                        "FROM rubriques")),
                  "10|10|Nom gardé|Description reçue,20|20|Complet|Déjà là,30|30|T,"
                  "1000|1000|Mille|Mille,1234|1234|Par formule|Par formule");
    }
}

TEST_F(SocietyImportsTest, AHeadingImportThatFailsSaysSo)
{
    db->exec(QStringLiteral("DELETE FROM rubriques"));
    // Empty strings and not NULL, because || with a NULL operand yields NULL and the final check
    // could not then show "900=/".
    db->exec(QStringLiteral("INSERT INTO rubriques (code, scode, nom, descr) VALUES (900, '900', '', '')"));
    db->exec(QStringLiteral("ALTER TABLE rubriques ADD CONSTRAINT no_second CHECK (code <> 1001)"));
    kest::sheet::WorkbookWriter book;
    const int s = book.addSheet();
    book.writeText(s, 0, 0, QStringLiteral("Code"));
    // A known heading to fill, a new one, then the one the database refuses.
    for (int i = 0; i < 3; ++i) {
        // Gives the codes 900, 1000 and 1001 in that order. The constraint refuses the last, once
        // the first two have been handled.
        book.writeNumber(s, i + 1, 0, i == 0 ? 900 : 999 + i);
        book.writeText(s, i + 1, 1, QStringLiteral("Rubrique"));
    }
    const QString file = files.filePath(QStringLiteral("rubriques.xlsx"));
    ASSERT_TRUE(book.save(file));

    TFImportCodesRubriques w;
    w.EFileName->setText(file);
    w.BImportClick();

    // Fatal, since the next lines index the first message.
    ASSERT_EQ(Dialogs::shown().size(), 1);
    EXPECT_EQ(Dialogs::shown()[0].icon, Dialogs::Icon::Error);
    EXPECT_TRUE(Dialogs::shown()[0].text.contains(QStringLiteral("no_second"))) << Dialogs::shown()[0].text.toStdString();
    // Nothing of the run is left: the heading filled and the one added before the refusal are back.
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT string_agg(scode || '=' || nom || '/' || descr, ',') FROM rubriques")),
              QStringLiteral("900=/"));

    // A file that does not exist: nothing at all.
    Dialogs::resetScript();
    // A fresh window with a path that was never created. The script was reset just before, so an
    // empty list really means that this click showed nothing.
    TFImportCodesRubriques other;
    other.EFileName->setText(files.filePath(QStringLiteral("absent.xlsx")));
    other.BImportClick();
    EXPECT_TRUE(Dialogs::shown().isEmpty());
}

// ---------------------------------------------------------------- iNumerica

TEST_F(SocietyImportsTest, INumericaCountsEachCocvOnceAndLogsTheUnknown)
{
    db->exec(QStringLiteral("INSERT INTO oeu (idoeu, titrelong) VALUES (501, 'Une')"));
    // The second code belongs to the same work but under another type. A lookup by code alone
    // would wrongly find it.
    db->exec(QStringLiteral("INSERT INTO codesoeuvres (idoeu, codetype, code) VALUES (501, 'CoCv', '11223344'), "
                            "(501, 'ISRC', '99999999')"));
    kest::sheet::WorkbookWriter book;
    const int s = book.addSheet();
    const QStringList titles = TFINumericaImport::ExpectedTitles();
    // The titles in another order, with a column the check does not know.
    const QStringList order{"Label", "Titre", "Extra", "SocGes Code", "Alb Titre", "Alb Ref", "Date Fixation",
                            "ISRC Code", "Duree", "Piste"};
    for (int c = 0; c < order.size(); ++c)
        book.writeText(s, 0, c, order[c]);
    int row = 1;
    // Eleven rows carry this known code: ten numeric cells in a row, then one text cell after a
    // different code. The summary expects "ok: 2" for them, neither 11 nor 1.
    for (int i = 0; i < 10; ++i)
        book.writeNumber(s, row++, 3, 11223344);
    // A cell of blanks counts neither as found nor as missing; the one unknown in the summary is
    // 99999999.
    book.writeText(s, row++, 3, QStringLiteral("  "));
    // The surrounding blanks must go before the lookup, as the log line shows the bare code.
    book.writeText(s, row++, 3, QStringLiteral(" 99999999 ")); // an ISRC's code: no COCV
    book.writeText(s, row++, 3, QStringLiteral("11223344"));
    const QString file = files.filePath(QStringLiteral("inumerica.xlsx"));
    ASSERT_TRUE(book.save(file));
    // Compared after the run to show that the import only checks the codes and adds none.
    const QString before = scalar(QStringLiteral("SELECT count(*) FROM codesoeuvres"));

    QPointer<TFINumericaImport> w = new TFINumericaImport;
    w->show();
    w->EFileName->setText(file);
    w->BImportClick();

    // Read before the window closes, since the log box disappears with it. The result is given
    // there alone, with no dialog.
    EXPECT_EQ(w->Memo->toPlainText().split(u'\n'),
              QStringList({"CoCv 99999999 : introuvable", "ok: 2, non trouvés: 1"}));
    EXPECT_TRUE(Dialogs::shown().isEmpty());
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM codesoeuvres")), before);
    // Closing only schedules the deletion; the posted event still has to be delivered before the
    // pointer can turn null.
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull()) << "the window frees itself when closed";
}

TEST_F(SocietyImportsTest, INumericaRefusesWhatItCannotCheck)
{
    kest::sheet::WorkbookWriter book;
    const int s = book.addSheet();
    const QStringList titles = TFINumericaImport::ExpectedTitles();
    // Leaves an empty title cell where "Piste" would be and keeps the other titles in their
    // places, so exactly one column is missing.
    for (int c = 0; c < titles.size(); ++c)
        if (titles[c] != u"Piste")
            book.writeText(s, 0, c, titles[c]);
    const QString file = files.filePath(QStringLiteral("sans-piste.xlsx"));
    ASSERT_TRUE(book.save(file));
    const QString garbage = files.filePath(QStringLiteral("garbage.xls"));
    // The extension promises a workbook but the content is plain text, which forces the reading
    // error instead of the missing column one.
    write(garbage, "not a workbook");

    // Each message is compared by its beginning, because the text after "Erreur de lecture : "
    // comes from the reader. An empty file name is refused aloud here, whereas the contracts
    // import ignores it silently.
    struct Case {
        QString file;
        QString message;
    } cases[] = {{QString(), QStringLiteral("Vous devez indiquer un nom de fichier")},
                 {file, file + QStringLiteral(" : il manque la colonne Piste")},
                 {garbage, QStringLiteral("Erreur de lecture : ")}};
    for (const Case &c : cases) {
        // Needed for each case, or the messages would add up and the count of one would fail from
        // the second case on.
        Dialogs::resetScript();
        TFINumericaImport w;
        w.EFileName->setText(c.file);
        w.BImportClick();
        ASSERT_EQ(Dialogs::shown().size(), 1) << c.message.toStdString();
        EXPECT_TRUE(Dialogs::shown()[0].text.startsWith(c.message)) << Dialogs::shown()[0].text.toStdString();
        EXPECT_TRUE(w.Memo->toPlainText().isEmpty());
    }
}

// ---------------------------------------------------------------- main window

TEST_F(SocietyImportsTest, TheMainWindowOpensEachImportOnceAndLoadsProducerCodesThroughTheChooser)
{
    kest::core::DM->fCfg->open();
    auto window = std::make_unique<kest::app::TFMain>();
    window->show();
    // The predicate hides a different window class for each command. qobject_cast gives null for
    // any other class, so windows left open by earlier commands are not counted.
    struct Opened {
        const char *action;
        const char *title;
        std::function<bool(QWidget *)> is;
    } commands[] = {
        {"aImportContratsGeneraux", "Import des contrats généraux",
         [](QWidget *w) { return qobject_cast<TFImportContratsGeneraux *>(w) != nullptr; }},
        {"aImportCodesRubriques", "Import des codes rubriques SACEM",
         [](QWidget *w) { return qobject_cast<TFImportCodesRubriques *>(w) != nullptr; }},
        {"ainumericaImport", "Import des données iNumerica",
         [](QWidget *w) { return qobject_cast<TFINumericaImport *>(w) != nullptr; }},
    };
    for (const Opened &c : commands) {
        QAction *a = window->action(QString::fromLatin1(c.action));
        ASSERT_TRUE(a && a->isEnabled()) << c.action;
        a->trigger();
        // The second trigger must bring back the window already open; a second instance would
        // raise the count below to 2.
        a->trigger();
        int count = 0;
        for (QMdiSubWindow *sub : window->MdiClient->subWindowList())
            count += c.is(sub->widget()) ? 1 : 0;
        EXPECT_EQ(count, 1) << c.action;
        // Even after the repeated trigger, the command's own window must be the active one. The
        // titles contain accents, hence the conversion from UTF-8.
        EXPECT_EQ(window->MdiClient->activeSubWindow()->widget()->windowTitle(), QString::fromUtf8(c.title));
    }

    // Producer and label codes: the chooser, then the loader.
    const QString codes = files.filePath(QStringLiteral("prodmarques.txt"));
    // Tab-separated, with P1 on both lines: the loader must store one producer and two labels.
    write(codes, "prod\tmarque\tnomprod\tnommarque\nP1\tM1\tProd Un\tMarque Un\nP1\tM2\tProd Un\tMarque Deux\n");
    QString caption, label;
    // Has to be queued before the action is triggered, because trigger() does not return while the
    // chooser is open. The zero timer fires inside the chooser's own event loop, and the captured
    // variables are still alive then.
    QTimer::singleShot(0, [&] {
        auto *chooser = qobject_cast<TFChooseFile *>(QApplication::activeModalWidget());
        ASSERT_NE(chooser, nullptr);
        // The texts are copied while the chooser is open and checked once trigger() has returned.
        caption = chooser->windowTitle();
        label = chooser->Label1->text();
        // The answer must be waiting before the button is clicked, as the click asks for a file
        // name and takes it from the script.
        Dialogs::queueAnswer(codes);
        chooser->EFileNamePropertiesButtonClick();
        chooser->BOkClick();
    });
    QAction *prods = window->action(QStringLiteral("aImportProdsMarques"));
    ASSERT_TRUE(prods->isEnabled());
    prods->trigger();

    EXPECT_EQ(caption, "Import de codes producteurs/marques");
    EXPECT_EQ(label, "Choisissez le fichier de codes producteurs/marques à importer\r\n"
                     "Normalement vous n'avez pas à utiliser cette fonction");
    // No ORDER BY is needed, as a single producer is expected; a duplicate P1 would lengthen the
    // string and fail.
    EXPECT_EQ(scalar(QStringLiteral("SELECT string_agg(code || '=' || nom, ',') FROM codesproducteurs")), "P1=Prod Un");
    EXPECT_EQ(scalar(QStringLiteral("SELECT string_agg(codemarque || '=' || nommarque, ',' ORDER BY codemarque) "
                                    "FROM codesmarques")),
              "M1=Marque Un,M2=Marque Deux");

    // Cancelled, the chooser loads nothing.
    QTimer::singleShot(0, [] {
        if (auto *chooser = qobject_cast<TFChooseFile *>(QApplication::activeModalWidget()))
            chooser->reject();
    });
    // Removes the labels of the first load, so that a count of zero after the cancelled chooser
    // proves nothing was loaded again.
    db->exec(QStringLiteral("DELETE FROM codesmarques"));
    prods->trigger();
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM codesmarques")), "0");
}

} // namespace
