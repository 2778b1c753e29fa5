// Extractions per rights holder in a program folder of the test's own: the
// full list and the workbooks per holder name, read back through our reader and
// through LibreOffice, compared with the works each holder has in the database.
#include "tools/ExtractionsCsdem.h"

#include "ToolsFixture.h"
#include "SpreadsheetConvert.h"

#include "platform/sheet/WorkbookReader.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace kest;
using kest::tools::TFExtractionsCsdem;
using kest::ui::Dialogs;

namespace {

using Rows = QList<QStringList>;

class ExtractionsCsdemTest : public test::ToolsTest
{
protected:
    void SetUp() override
    {
        ToolsTest::SetUp();
        // "Martin" is three holders: K02 and K03 side by side in key order,
        // K05 after "Bernard" (K04). "Zoé" comes last by name; "Sans lien" has
        // no work. W3 has no title and no authors, W2 no code.
        db->exec(QStringLiteral(R"(
            INSERT INTO ad (idad, nom, codecle) VALUES
              (1, 'AC/DC: Music', 'K01'), (2, 'Martin', 'K02'), (3, 'Martin', 'K03'), (4, 'Bernard', 'K04'),
              (5, 'Martin', 'K05'), (6, 'Zoé', 'K06'), (7, 'Sans lien', 'K07');
            INSERT INTO oeu (idoeu, cocv, titrelong, cotage, nomauteurs) VALUES
              (1, 'W1', 'Alpha', 'CT1', 'Auteur Un'), (2, 'W2', 'Beta', NULL, 'Auteur Deux'),
              (3, 'W3', NULL, 'CT3', NULL), (4, 'W4', 'Delta', 'CT4', 'A, B'), (5, 'W5', 'Epsilon', 'CT5', 'C');
            INSERT INTO oad (codecle, cocv) VALUES
              ('K01', 'W2'), ('K01', 'W1'), ('K02', 'W4'), ('K03', 'W1'), ('K04', 'W5'), ('K05', 'W2'),
              ('K05', 'W3'), ('K06', 'W5');
        )"));
        folder = programDir.filePath(QStringLiteral("ExportsCSDEM"));
    }

    void TearDown() override
    {
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ToolsTest::TearDown();
    }

    /// Rows of the database, one text per cell, NULL as an empty text.
    Rows query(const QString &sql) const
    {
        Rows out;
        const QString text = db->scalar(QStringLiteral("SELECT coalesce(string_agg(concat_ws(E'\\t', "
                                                       "coalesce(a, ''), coalesce(b, ''), coalesce(c, '')), "
                                                       "E'\\n' ORDER BY n), '') FROM (%1) r")
                                            .arg(sql));
        for (const QString &line : text.split(u'\n', Qt::SkipEmptyParts))
            out << line.split(u'\t');
        return out;
    }

    /// The works of the holders of one name, as the workbook lists them.
    Rows worksOf(const QString &name) const
    {
        return query(QStringLiteral("SELECT o.titrelong AS a, o.cotage AS b, o.nomauteurs AS c, "
                                    "row_number() OVER (ORDER BY a.codecle, o.titrelong) AS n "
                                    "FROM ad a JOIN oad l ON l.codecle = a.codecle JOIN oeu o ON o.cocv = l.cocv "
                                    "WHERE a.nom = '%1'")
                         .arg(name));
    }

    /// Every cell of the first sheet through our reader (the titles first).
    static Rows readBack(const QString &file)
    {
        auto opened = sheet::WorkbookReader::open(file);
        EXPECT_TRUE(opened) << file.toStdString() << ": " << opened.error.toStdString();
        Rows out;
        if (!opened)
            return out;
        const sheet::WorkbookReader &wb = *opened.workbook;
        EXPECT_EQ(wb.fileFormat(), sheet::WorkbookReader::FileFormat::Xls);
        EXPECT_EQ(wb.lastColumn(0), 2);
        for (int r = 0; r <= wb.lastRow(0); ++r) {
            QStringList row;
            for (int c = 0; c < 3; ++c) {
                const sheet::Cell cell = wb.cell(0, r, c);
                EXPECT_TRUE(!cell.exists() || cell.type == sheet::CellType::Text) << file.toStdString();
                row << cell.text;
            }
            out << row;
        }
        return out;
    }

    static Rows withTitles(const Rows &rows)
    {
        return Rows{{"Titre", "Cotage", "Auteurs"}} + rows;
    }

    QStringList filesWritten() const
    {
        return QDir(folder).entryList(QDir::Files, QDir::Name);
    }

    QString folder;
};

TEST_F(ExtractionsCsdemTest, OneWorkbookPerHolderNameWithItsWorks)
{
    TFExtractionsCsdem w;
    EXPECT_EQ(w.windowTitle(), QString::fromUtf8("Exports spécifiques CSDEM"));
    EXPECT_EQ(w.Button1->text(), QString::fromUtf8("Exporter la liste complète"));
    EXPECT_EQ(w.Button2->text(), QString::fromUtf8("Exporter une liste par éditeur"));
    // A file of an earlier run is replaced.
    ASSERT_TRUE(QDir().mkpath(folder));
    {
        QFile old(folder + "/Bernard.xls");
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("not a workbook");
    }

    w.Button2->click();
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{QString::fromUtf8("Extractions terminées.")});
    // The three holders "Martin" share one workbook, the one apart included;
    // the last holder by name gets its own; a holder without works none.
    const QStringList names{"AC/DC: Music", "Bernard", "Martin", QString::fromUtf8("Zoé")};
    QStringList expectedFiles{"AC_DC_ Music.xls", "Bernard.xls", "Martin.xls", QString::fromUtf8("Zoé.xls")};
    EXPECT_EQ(filesWritten(), expectedFiles);
    QStringList paths;
    int works = 0;
    for (int i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].toStdString());
        const QString path = folder + u'/' + expectedFiles[i];
        paths << path;
        const Rows expected = worksOf(names[i]);
        works += int(expected.size());
        EXPECT_EQ(readBack(path), withTitles(expected));
    }
    // Every link of a holder with works is in one workbook.
    EXPECT_EQ(QString::number(works), db->scalar("SELECT count(*) FROM oad JOIN ad USING (codecle) "
                                                 "JOIN oeu USING (cocv)"));
    EXPECT_EQ(worksOf("Martin").size(), 4);

    // LibreOffice reads the same cells (empty ones as empty fields).
    QString error;
    const QHash<QString, QString> csv = test::convertToCsvText(paths, {}, error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    for (const QString &path : paths) {
        SCOPED_TRACE(path.toStdString());
        test::CsvRows cells = test::parseDelimited(csv.value(path), u';');
        Rows rows;
        for (const QStringList &row : cells)
            rows << row;
        EXPECT_EQ(rows, readBack(path));
    }
}

TEST_F(ExtractionsCsdemTest, TheFullListShowsItsPathAndMarksWhatIsMissing)
{
    TFExtractionsCsdem w;
    w.Button1Click();
    const QString path = folder + QStringLiteral("/ListeComplete.xls");
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{path});
    EXPECT_EQ(filesWritten(), QStringList{"ListeComplete.xls"});
    const Rows expected = query(
        "SELECT coalesce(titrelong, '<VIDE>') AS a, coalesce(cotage, '<VIDE>') AS b, coalesce(nomauteurs, '<VIDE>') AS c, "
        "row_number() OVER (ORDER BY coalesce(titrelong, '<VIDE>')) AS n FROM oeu");
    EXPECT_EQ(readBack(path), withTitles(expected));
    EXPECT_EQ(expected.size(), 5);
    EXPECT_TRUE(expected.contains(QStringList({"<VIDE>", "CT3", "<VIDE>"})));
    EXPECT_TRUE(expected.contains(QStringList({"Beta", "<VIDE>", "Auteur Deux"})));
}

TEST_F(ExtractionsCsdemTest, AnEmptyResultWritesNothingAndSaysNothing)
{
    db->exec("DELETE FROM oad; DELETE FROM oeu;");
    TFExtractionsCsdem w;
    w.Button1Click();
    w.Button2Click();
    EXPECT_TRUE(Dialogs::shown().isEmpty()) << Dialogs::shownTexts().join('\n').toStdString();
    EXPECT_TRUE(filesWritten().isEmpty());
}

TEST_F(ExtractionsCsdemTest, AFileThatCannotBeWrittenIsNamedAndTheOthersAreWritten)
{
    // A folder stands where the workbook of "Martin" would go.
    ASSERT_TRUE(QDir().mkpath(folder + "/Martin.xls"));
    TFExtractionsCsdem w;
    w.Button2Click();
    const QStringList shown = Dialogs::shownTexts();
    ASSERT_EQ(shown.size(), 2) << shown.join('\n').toStdString();
    EXPECT_TRUE(shown[0].startsWith("Erreur sur Martin (Martin)\n")) << shown[0].toStdString();
    EXPECT_EQ(Dialogs::shown()[0].icon, Dialogs::Icon::Error);
    EXPECT_EQ(shown[1], QString::fromUtf8("Extractions terminées."));
    EXPECT_EQ(filesWritten(), QStringList({"AC_DC_ Music.xls", "Bernard.xls", QString::fromUtf8("Zoé.xls")}));
    EXPECT_EQ(readBack(folder + "/Bernard.xls"), withTitles(worksOf("Bernard")));
}

TEST_F(ExtractionsCsdemTest, ServerErrorsAreShownAndNothingIsWritten)
{
    db->exec("DROP TABLE oad");
    TFExtractionsCsdem w;
    w.Button2Click();
    ASSERT_EQ(Dialogs::shown().size(), 1);
    EXPECT_TRUE(Dialogs::shownTexts()[0].contains("oad")) << Dialogs::shownTexts()[0].toStdString();
    EXPECT_TRUE(filesWritten().isEmpty());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(ExtractionsCsdemFilePart, CharactersAFileNameCannotHoldBecomeUnderscores)
{
    EXPECT_EQ(tools::ExtractionsCsdemFilePart("AC/DC: Music"), "AC_DC_ Music");
    EXPECT_EQ(tools::ExtractionsCsdemFilePart(R"(a\b*c?d"e<f>g|h)"), "a_b_c_d_e_f_g_h");
    EXPECT_EQ(tools::ExtractionsCsdemFilePart(QString::fromUtf8("Éditions... Lune")),
              QString::fromUtf8("Éditions... Lune"));
}

} // namespace
