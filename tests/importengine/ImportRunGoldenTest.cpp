// Whole runs over small files, each through a filter written for it, compared
// with golden files holding the records handed over, in order, and the log.

#include "RunSupport.h"

#include "importengine/zelImporterScriptFunctions.h"
#include "platform/sheet/WorkbookWriter.h"

using namespace runtest;
using kest::sheet::WorkbookWriter;

namespace {

QString filterPath(const char *name)
{
    return kest::test::fixturePath(QStringLiteral("importengine/run/") + QString::fromUtf8(name));
}

} // namespace

// A workbook whose columns are found by their headers: the period read above
// the headers, a zone group in a header pattern, a total line left out, a
// second sheet whose headers stand one column further left, and a sheet
// without headers.
TEST(ImportRunGolden, WorkbookWithHeadersFoundByRegex)
{
    Files files;
    const QString book = files.path(QStringLiteral("statement.xlsx"));
    {
        WorkbookWriter w;
        const int t1 = w.addSheet(QStringLiteral("T1"));
        w.writeText(t1, 0, 0, QStringLiteral("Relevé de droits"));
        w.writeText(t1, 1, 0, QStringLiteral("Période : 2024-T1"));
        w.writeText(t1, 3, 1, QStringLiteral("Titre de l'oeuvre"));
        w.writeText(t1, 3, 2, QStringLiteral("ISWC"));
        w.writeText(t1, 3, 3, QStringLiteral("Montant EUR"));
        w.writeText(t1, 3, 4, QStringLiteral("Qté"));
        w.writeText(t1, 4, 1, QStringLiteral("Song A"));
        w.writeText(t1, 4, 2, QStringLiteral("T-123.456.789-0"));
        w.writeNumber(t1, 4, 3, 12.345);
        w.writeNumber(t1, 4, 4, 3);
        w.writeText(t1, 5, 1, QStringLiteral("Song B"));
        w.writeNumber(t1, 5, 3, 1.005);
        w.writeNumber(t1, 5, 4, 1);
        w.writeText(t1, 6, 1, QStringLiteral("Total"));
        w.writeNumber(t1, 6, 3, 13.35);
        const int t2 = w.addSheet(QStringLiteral("T2"));
        w.writeText(t2, 0, 0, QStringLiteral("Titre"));
        w.writeText(t2, 0, 1, QStringLiteral("ISWC"));
        w.writeText(t2, 0, 2, QStringLiteral("Montant EUR"));
        w.writeText(t2, 0, 3, QStringLiteral("Qté"));
        w.writeText(t2, 1, 0, QStringLiteral("Song C"));
        w.writeText(t2, 1, 1, QStringLiteral("T-000.000.001-0"));
        w.writeNumber(t2, 1, 2, 7);
        w.writeNumber(t2, 1, 3, 2);
        const int notes = w.addSheet(QStringLiteral("Notes"));
        w.writeText(notes, 0, 0, QStringLiteral("Rien ici"));
        ASSERT_TRUE(w.save(book));
    }

    TImporter imp;
    TImpLevel *droits = imp.AddLevel(nullptr, QStringLiteral("droits"));
    imp.AddFieldDef(droits, QStringLiteral("period"), iftString, "PERIODE");
    imp.AddFieldDef(droits, QStringLiteral("title"), iftString, "TITRE");
    imp.AddFieldDef(droits, QStringLiteral("iswc"), iftString, "ISWC");
    imp.AddFieldDef(droits, QStringLiteral("amount"), iftFloat, "MONTANT");
    imp.AddFieldDef(droits, QStringLiteral("qty"), iftInteger, "QTE");
    imp.LoadFilter(filterPath("workbook.lekestrightsfilter"));
    imp.AddFileName(book);

    Recorder r;
    EXPECT_EQ(r.run(imp), prsOk);
    EXPECT_EQ(imp.status_action, "Import terminé");
    expectGolden(QStringLiteral("workbook.expected"), r.golden());
}

// Delimited text with two levels under each other and a table zone: detail
// records come before the statement that holds them, a table look-up reads
// the rows gathered so far, a save test rejects one record, and a posting
// script in Pascal computes a field (a missing quantity leaves the total missing).
TEST(ImportRunGolden, DelimitedTwoLevelsAndTableZone)
{
    InstallPascalScripts();
    struct Uninstall {
        ~Uninstall() { setScriptCompiler({}); }
    } uninstall;

    Files files;
    const QString csv = files.write(QStringLiteral("statement.csv"),
                                    "H;REL001;2024-03-31;\n"
                                    "T;FR;France\n"
                                    "T;BE;Belgique\n"
                                    "D;Song A;FR;12,50;3\n"
                                    "D;Song B;BE;1,25;1\n"
                                    "D;Song C;XX;2;4\n"
                                    "D;Song D;BE;0,5;\n"
                                    "H;REL002;2024-06-30;SOCAN\n"
                                    "D;Song E;FR;5;2\n");

    TImporter imp;
    TImpLevel *releve = imp.AddLevel(nullptr, QStringLiteral("releve"));
    TImpLevel *ligne = imp.AddLevel(releve, QStringLiteral("ligne"));
    imp.AddFieldDef(releve, QStringLiteral("ref"), iftString, "REF");
    imp.AddFieldDef(releve, QStringLiteral("period_end"), iftDate, "FIN");
    imp.AddFieldDef(releve, QStringLiteral("society"), iftString, "SOC");
    imp.AddFieldDef(ligne, QStringLiteral("title"), iftString, "TITRE");
    imp.AddFieldDef(ligne, QStringLiteral("territory"), iftString, "TER");
    imp.AddFieldDef(ligne, QStringLiteral("amount"), iftFloat, "MONTANT");
    imp.AddFieldDef(ligne, QStringLiteral("qty"), iftInteger, "QTE");
    imp.AddFieldDef(ligne, QStringLiteral("total"), iftFloat, "TOTAL");
    imp.LoadFilter(filterPath("levels.lekestrightsfilter"));
    imp.AddFileName(csv);

    Recorder r;
    EXPECT_EQ(r.run(imp), prsOk);
    expectGolden(QStringLiteral("levels.expected"), r.golden());
}

// Fixed-width records: slices by start and length or start and end, helpers
// that rebuild a code and turn cents into an amount, a sticky title, a date
// and a Boolean read from their letters, and a total record skipped by a
// transformer.
TEST(ImportRunGolden, FixedWidthFile)
{
    Files files;
    const QString fix = files.write(QStringLiteral("statement.txt"),
                                    "0120240331ACME MUSIC STATEMENT    \r\n"
                                    "02W000001Song One            O00001250\r\n"
                                    "02W000002Song Two            N00000075\r\n"
                                    "02W000003                    O00000100\r\n"
                                    "99TOTAL\r\n");

    TImporter imp;
    TImpLevel *releve = imp.AddLevel(nullptr, QStringLiteral("releve"));
    TImpLevel *ligne = imp.AddLevel(releve, QStringLiteral("ligne"));
    imp.AddFieldDef(releve, QStringLiteral("period_end"), iftDate, "FIN");
    imp.AddFieldDef(releve, QStringLiteral("label"), iftString, "LIBELLE");
    imp.AddFieldDef(ligne, QStringLiteral("code"), iftString, "CODE");
    imp.AddFieldDef(ligne, QStringLiteral("title"), iftString, "TITRE");
    imp.AddFieldDef(ligne, QStringLiteral("paid"), iftBoolean, "PAYE");
    imp.AddFieldDef(ligne, QStringLiteral("amount"), iftFloat, "MONTANT");
    imp.LoadFilter(filterPath("fixed.lekestrightsfilter"));
    imp.AddFileName(fix);

    Recorder r;
    EXPECT_EQ(r.run(imp), prsOk);
    expectGolden(QStringLiteral("fixed.expected"), r.golden());
}

// Two passes over each of two files: the shares gathered in the first pass
// of a file give, in its second, one record per share after each work; the
// second file starts with an empty table.
TEST(ImportRunGolden, MultiPassTableLoop)
{
    Files files;
    const QString first = files.write(QStringLiteral("works1.csv"),
                                      "W;W1;Song A\n"
                                      "A;W1;Alice;50\n"
                                      "A;W1;Bob;50\n"
                                      "E;Ed. Nord;100\n"
                                      "W;W2;Song B\n"
                                      "A;W2;Carol;100\n"
                                      "W;W3;Song C\n");
    const QString second = files.write(QStringLiteral("works2.csv"),
                                       "W;W1;Song A bis\n"
                                       "A;W1;Dan;100\n");

    TImporter imp;
    TImpLevel *oeuvre = imp.AddLevel(nullptr, QStringLiteral("oeuvre"));
    TImpLevel *ayant = imp.AddLevel(oeuvre, QStringLiteral("ayant"));
    imp.AddFieldDef(oeuvre, QStringLiteral("code"), iftString, "CODE");
    imp.AddFieldDef(oeuvre, QStringLiteral("title"), iftString, "TITRE");
    imp.AddFieldDef(ayant, QStringLiteral("holder"), iftString, "AYANT");
    imp.AddFieldDef(ayant, QStringLiteral("share"), iftFloat, "PART");
    imp.LoadFilter(filterPath("multipass.lekestrightsfilter"));
    imp.AddFileName(first);
    imp.AddFileName(second);

    Recorder r;
    EXPECT_EQ(r.run(imp), prsOk);
    expectGolden(QStringLiteral("multipass.expected"), r.golden());
}
