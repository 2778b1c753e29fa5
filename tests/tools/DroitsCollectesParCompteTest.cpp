// Rights collected per account against a seeded database: for every rights
// entry, correction choice, compared number and scope, the accounts and totals
// of the report (read back from its PDF) and of the workbook (read by our
// reader and by LibreOffice) equal an independent sum over the same lines.
#include "tools/DroitsCollectesParCompte.h"

#include "../core/CoreFixture.h"

#include "core/DataModule.h"
#include "l10n/LanguageManager.h"
#include "platform/db/PgQuery.h"
#include "platform/report/ReportEngine.h"
#include "platform/report/ReportPreview.h"
#include "platform/sheet/WorkbookReader.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LookupComboBox.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace kest;
using kest::tools::TFDroitsCollectesParCompte;

namespace {

using Totals = QMap<QString, double>; // account -> total

// The holders' names as the fixture gives them, per account.
const QMap<QString, QString> HolderNames = {
    {"A1", "Dupont"}, {"A2", "Durand, Martin"}, {"A3", ""}, {"A4", "Petit"}, {"A5", "Roux"}};

// The fixture seeds a fresh set of accounts, works and rights lines for each test, connects the
// data module to it and answers the window's dialogs from a script. Tests set a Choice on a window
// through apply(), then compare what the window produces with independentTotals(), which runs its
// own SQL over the same tables. The two sides must stay separate: borrowing the window's query for
// the expected totals would make the comparison prove nothing.
class DroitsCollectesParCompteTest : public ::testing::Test
{
protected:
    // Runs before each test body, so a test may delete lines or rename tables without affecting
    // the next one. The tests build their windows only after this, when core::DM already points at
    // the connected module.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Works 1 and 2 belong to company 1, works 3 and 4 to company 2; group
        // "Rock/Pop" holds works 2 and 3. Work 3 carries the code
        // of work 2 as well; work 4's "C9" is no society code.
        // Account A2 is owned by two holders, A3 by nobody known.
        db.exec(R"(
            INSERT INTO societes (idsociete, nom) VALUES (1, 'Alpha Éditions'), (2, 'Beta');
            INSERT INTO groupes (idgroupe, nom) VALUES (1, 'Rock/Pop'), (2, 'Zéro');
            INSERT INTO oeu (idoeu, titrelong, idsociete) VALUES (1, 'Un', 1), (2, 'Deux', 1), (3, 'Trois', 2),
              (4, 'Quatre', 2);
            INSERT INTO oegroupes (idgroupe, idoeu) VALUES (1, 2), (1, 3);
            INSERT INTO codesoeuvres (idoeu, code, codetype) VALUES (1, 'C1', 'CoCv'), (2, 'C2', 'CoCv'),
              (3, 'C3', 'CoCv'), (3, 'C2', 'CoCv'), (4, 'C4', 'CoCv'), (4, 'C9', 'ISWC');
            INSERT INTO ad (idad, nom) VALUES (1, 'Dupont'), (2, 'Martin'), (3, 'Durand'), (4, 'Petit'), (5, 'Roux');
            INSERT INTO codesad (code, codetype, idad) VALUES ('A1', 'CoAd', 1), ('A2', 'CoAd', 2), ('A2', 'CoAd', 3),
              ('A3', 'IPI', 1), ('A4', 'CoAd', 4), ('A5', 'CoAd', 5);
            INSERT INTO rubriques (scode, code, nom) VALUES ('0120', 120, 'Radio'), ('0544', 544, 'Musique en ligne');
        )");
        // Every fixed heading in both spellings in both tables; numbers of
        // origin and of payment that differ; corrections; every work's codes.
        db.exec(R"(
            INSERT INTO repartdg (codead, montantdep, montantdrm, cocv, numrepart, repartorigine, typerepart, rubrique)
            SELECT (ARRAY['A1','A2','A3','A4','A5'])[1 + (i + s) % 5], 10 * i + s + 0.25, i + 0.5,
                   (ARRAY['C1','C2','C3','C4','C9'])[1 + (i + 2 * s) % 5],
                   600 + i % 3, 599 + (i + s) % 4, 1 + (i + s) % 3,
                   CASE WHEN s = 0 THEN lpad(h, 4, '0') ELSE h END
            FROM unnest(ARRAY['544','838','330','543','839','866','891','892','897','120','100'])
                 WITH ORDINALITY AS t(h, i), generate_series(0, 1) s;
            -- One amount of two empty: the other still counts.
            INSERT INTO repartdg (codead, montantdep, montantdrm, cocv, numrepart, repartorigine, typerepart, rubrique)
            VALUES ('A1', 7, NULL, 'C1', 600, 600, 1, '0544'), ('A4', NULL, 3, 'C4', 601, 601, 1, '0120');
            INSERT INTO repartphono (adapayer, montant, cocv, numrepart, repartorigine, typerepart, rubrique)
            SELECT (ARRAY['A1','A2','A3','A4','A5'])[1 + (i + 2 * s) % 5], 100 * i + s + 0.75,
                   (ARRAY['C1','C2','C3','C4','C9'])[1 + (i + s) % 5],
                   599 + (i + s) % 3, 600 + i % 4, 1 + (i + 2 * s) % 3,
                   CASE WHEN s = 0 THEN h ELSE lpad(h, 4, '0') END
            FROM unnest(ARRAY['544','838','330','543','839','866','891','892','897','120','100'])
                 WITH ORDINALITY AS t(h, i), generate_series(0, 1) s;
        )");
        module = std::make_unique<test::ConnectedModule>(db);
        core::DM = module->dm.get();
        // The trailing slash matters wherever a file name is appended straight to this folder.
        // Workbooks that get their name from the choices end up here, inside the temporary
        // directory.
        core::WorkingFolder = dir.path() + u'/';
        ui::Dialogs::resetScript();
    }

    // Order matters: preview windows go first, while the data module still exists, then the global
    // pointer is cleared, and only then is the module destroyed, so core::DM never dangles.
    void TearDown() override
    {
        // Previews opened by the print path are top-level widgets that can outlive the window that
        // asked for them, so they are looked up in the application rather than through a test's
        // own objects.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<report::ReportPreview *>(w))
                w->close();
        // No event loop runs between tests, so deletions posted with deleteLater() would stay
        // pending. Sending the DeferredDelete events explicitly carries them out now.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        core::DM = nullptr;
        module.reset();
        ui::Dialogs::resetScript();
    }

    // One combination of the window's inputs. The same value drives both apply() and
    // independentTotals(), so a new field has to be handled in both or the comparison loses its
    // meaning.
    struct Choice {
        // Index in the rights list, from 0 to 7. It also indexes the amount and heading arrays of
        // independentTotals() and tools::RightsEntries(), so all of them must keep the same order.
        int entry;
        // 0 filters nothing, just like -1; 1 keeps lines whose typerepart is not 1, and 2 keeps
        // those where it is 1.
        int rectifs;    // -1 none chosen
        bool comptable; // compare numrepart
        int scope;      // 0 all, 1 company, 2 group
        // Id of the company or the group, depending on scope; not read when scope is 0.
        int key;
        // Both bounds are included, so 600 and 600 select exactly one number.
        int repmin, repmax;
    };

    // Sets every input that a Choice covers, so one window can go through several cases without
    // keeping a setting from the previous one. The output side, print or workbook and its path, is
    // left to the caller.
    static void apply(TFDroitsCollectesParCompte &w, const Choice &c)
    {
        QRadioButton *scope = c.scope == 0 ? w.RBToutes : c.scope == 1 ? w.RBSociete : w.RBGroupe;
        // click() emits clicked() as a user's click would, which setChecked() does not. The scope
        // button also decides which of the two lookups is enabled, so it comes before the key.
        scope->click();
        if (c.scope == 1)
            w.LOsoc->setValue(c.key);
        if (c.scope == 2)
            w.LoGrp->setValue(c.key);
        (c.comptable ? w.RBperiodecomptable : w.RBperiodereelle)->setChecked(true);
        // An index of -1 clears the combo box, which is how "none chosen" is restored after a case
        // that had picked a correction.
        w.CBRectifs->setCurrentIndex(c.rectifs);
        // The entry is selected before the heading is filled in, because ERub is enabled by
        // choosing the "Rubrique" entry.
        w.CBdroits->setCurrentIndex(c.entry);
        if (c.entry == tools::RubriqueEntry)
            w.ERub->setValue(120);
        w.SpinRepDeb->setValue(c.repmin);
        w.SpinRepFin->setValue(c.repmax);
    }

    /// The totals per account worked out from the lines, in the test's own terms.
    Totals independentTotals(const Choice &c)
    {
        // Works in scope, taken by hand from the seed: company 1 has 1 and 2, company 2 has 3 and
        // 4. For a group the key is not looked at, since the cases use only group 1, which holds
        // works 2 and 3.
        const char *works = c.scope == 0 ? "1,2,3,4" : c.scope == 1 ? (c.key == 1 ? "1,2" : "3,4") : "2,3";
        // Without coalesce, a line with 7 and an empty second amount would add up to NULL and drop
        // out of the sum; with it the line counts 7.
        const char *both = "coalesce(montantdep, 0) + coalesce(montantdrm, 0)";
        // Indexed by entry. Entry 3 reads the phonographic table alone, so its "NULL" just keeps
        // the positions aligned and never reaches a query.
        const char *dgAmount[] = {both, "montantdep", "montantdrm", "NULL", both, both, both, both};
        // Headings kept by each entry, as each table writes them (none: all).
        const char *dgHeads[] = {"", "", "", "", "'0544','0838'", "'0330','0543','0839','0866'",
                                 "'0891','0892','0897'", "'0120'"};
        // The phonographic table is matched on headings without the leading zero, except for the
        // last entry, which compares the stored text '0120'. The seed holds both spellings in both
        // tables, so a match on the wrong spelling changes the totals.
        const char *phoHeads[] = {"", "", "", "", "'544','838'", "'330','543','839','866'", "'891','892','897'",
                                  "'0120'"};
        // Entries 1 and 2 are the two separate amounts of repartdg, so they leave out repartphono;
        // entry 3 is the reverse; the others add both tables together.
        const bool dg = c.entry != 3, pho = c.entry == 0 || c.entry >= 3;
        // The seed makes the two numbers differ on purpose. The first repartdg line has numrepart
        // 601 but repartorigine 600, so a range of 600 to 600 keeps it under one choice and not
        // the other.
        const QString num = c.comptable ? "numrepart" : "repartorigine";
        QString filter = QStringLiteral("%1 BETWEEN %2 AND %3").arg(num).arg(c.repmin).arg(c.repmax);
        if (c.rectifs == 1)
            filter += " AND typerepart <> 1";
        if (c.rectifs == 2)
            filter += " AND typerepart = 1";
        // IN tests membership, so a line counts once however many works share its code: C2 belongs
        // to works 2 and 3, and a join would count it twice. The codetype condition drops lines
        // coded C9 even when all works are in scope.
        filter += QStringLiteral(" AND cocv IN (SELECT code FROM codesoeuvres WHERE codetype = 'CoCv' AND idoeu IN (%1))")
                      .arg(QLatin1String(works));
        // An empty list means every heading, so no condition is added at all; an empty IN () would
        // not be valid SQL.
        auto heads = [](const char *list) {
            return *list ? QStringLiteral(" AND rubrique IN (%1)").arg(QLatin1String(list)) : QString();
        };
        QStringList parts;
        if (dg)
            parts << QStringLiteral("SELECT codead AS acct, %1 AS amt FROM repartdg WHERE %2%3")
                         .arg(QLatin1String(dgAmount[c.entry]), filter, heads(dgHeads[c.entry]));
        if (pho)
            parts << QStringLiteral("SELECT adapayer AS acct, montant AS amt FROM repartphono WHERE %1%2")
                         .arg(filter, heads(phoHeads[c.entry]));
        db::PgQuery q(core::DM->PgConnection1);
        // UNION ALL keeps lines that happen to have the same account and amount. A plain UNION
        // would merge them and lower the sum.
        q.setSql(QStringLiteral("SELECT acct, sum(amt) AS s FROM (%1) x GROUP BY acct").arg(parts.join(" UNION ALL ")));
        q.open();
        Totals out;
        for (q.first(); !q.eof(); q.next())
            out[q.value("acct").toString()] = q.value("s").toDouble();
        return out;
    }

    // Turns a printed French amount into a number: "1 234,50" loses its blank, the comma becomes a
    // point, and 1234.50 is parsed. The argument is taken by value because both steps change it in
    // place.
    static double amount(QString text)
    {
        return text.remove(QRegularExpression("\\s")).replace(',', '.').toDouble();
    }

    /// The report's pages as pdftotext reads them, blanks squeezed.
    QString pdfText(report::Report &rep, const QString &name)
    {
        const QString pdf = dir.filePath(name + ".pdf");
        report::savePdf(report::layoutReport(rep), pdf);
        QProcess tool;
        // Needs pdftotext on the path. The -layout option keeps the gaps between columns, which
        // the row pattern of the report test uses to separate the fields, and "-" sends the text
        // to standard output.
        tool.start("pdftotext", {"-layout", pdf, "-"});
        EXPECT_TRUE(tool.waitForFinished(30000));
        EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
        return QString::fromUtf8(tool.readAllStandardOutput());
    }

    // Members are destroyed in reverse order, so the database has to be declared before the module
    // that is connected to it.
    test::TestDatabase db;
    std::unique_ptr<test::ConnectedModule> module;
    QTemporaryDir dir;
};

void expectTotals(const Totals &got, const Totals &expected, const char *where)
{
    // Comparing the key lists first catches missing and extra accounts. The loop alone would not:
    // value() gives 0 for an absent account, and an extra one is never visited.
    EXPECT_EQ(got.keys(), expected.keys()) << where;
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        EXPECT_NEAR(got.value(it.key()), it.value(), 0.001) << where << " " << it.key().toStdString();
}

// Pins the state in which apply() finds a new window, including which lookup is enabled for each
// scope and that the heading field opens only with the "Rubrique" entry.
TEST_F(DroitsCollectesParCompteTest, TheWindowOpensWithItsDefaults)
{
    TFDroitsCollectesParCompte w;
    EXPECT_EQ(w.windowTitle(), QString::fromUtf8("Droits collectés par compte"));
    EXPECT_TRUE(w.RBSociete->isChecked());
    EXPECT_TRUE(w.LOsoc->isEnabled());
    EXPECT_FALSE(w.LoGrp->isEnabled());
    EXPECT_EQ(w.LOsoc->value().toInt(), 1); // the first company by name
    EXPECT_EQ(w.LoGrp->value().toInt(), 1);
    EXPECT_EQ(w.SpinRepDeb->value(), 0);
    EXPECT_EQ(w.SpinRepFin->value(), 999);
    EXPECT_TRUE(w.RBperiodereelle->isChecked());
    EXPECT_EQ(w.CBRectifs->currentIndex(), -1);
    EXPECT_EQ(w.CBdroits->count(), 8);
    EXPECT_EQ(w.CBdroits->currentIndex(), 0);
    EXPECT_FALSE(w.ERub->isEnabled());
    w.CBdroits->setCurrentIndex(tools::RubriqueEntry);
    EXPECT_TRUE(w.ERub->isEnabled());
    w.RBGroupe->click();
    EXPECT_FALSE(w.LOsoc->isEnabled());
    EXPECT_TRUE(w.LoGrp->isEnabled());
    EXPECT_TRUE(w.RBPrint->isChecked());
}

// Each case goes through the window twice, once printed and once as a workbook, and both are held
// against the same expected totals. The workbooks are kept on disk and converted together at the
// end, since starting LibreOffice for each case would be slow.
TEST_F(DroitsCollectesParCompteTest, ReportAndWorkbookGiveTheTotalsOfTheLinesOfEachChoice)
{
    // Cases run in order on one window: "Copie privée" is followed by
    // "Tous droits Sacem", which must then read every heading again.
    const Choice cases[] = {
        {0, -1, false, 0, 0, 0, 999}, {1, 0, true, 1, 1, 0, 999},   {2, 1, false, 2, 1, 0, 999},
        {3, 2, true, 0, 0, 599, 601}, {4, -1, true, 1, 2, 0, 999},  {5, 1, false, 0, 0, 0, 999},
        {6, 0, false, 2, 1, 0, 999},  {0, -1, false, 2, 1, 0, 999}, {7, -1, false, 0, 0, 0, 999},
        {7, 0, true, 2, 1, 601, 601}, {3, -1, false, 1, 1, 600, 600}, {0, 1, true, 0, 0, 601, 602},
    };
    TFDroitsCollectesParCompte w;
    QStringList workbooks;
    QList<Totals> expectations;
    QStringList periods;
    int i = 0;
    for (const Choice &c : cases) {
        const std::string where = "case " + std::to_string(i);
        SCOPED_TRACE(where);
        apply(w, c);
        const Totals expected = independentTotals(c);
        // Two empty maps would compare as equal, so a case that selects no line would pass without
        // checking anything.
        ASSERT_FALSE(expected.isEmpty()) << "the case selects lines";

        // The report, read back from its PDF.
        ui::Dialogs::resetScript();
        w.RBPrint->setChecked(true);
        w.BApercuClick();
        EXPECT_TRUE(ui::Dialogs::shown().isEmpty()) << ui::Dialogs::shownTexts().join('\n').toStdString();
        ASSERT_NE(w.rep, nullptr);
        const QString text = pdfText(*w.rep, QStringLiteral("case%1").arg(i));
        Totals printed;
        // Columns stand two blanks apart or more; the thousands take one.
        static const QRegularExpression line(
            "^\\s*(A\\d)\\s{2,}(?:(\\S.*?)\\s{2,})?(-?\\d{1,3}(?:\\s\\d{3})*,\\d\\d) €\\s*$",
            QRegularExpression::MultilineOption);
        // For a row such as "A1   Dupont   1 234,50 €", the captures are the account, the holder
        // and the amount. The holder is optional, because A3 prints none: its one code is of type
        // IPI, not CoAd.
        for (auto m = line.globalMatch(text); m.hasNext();) {
            const auto match = m.next();
            EXPECT_FALSE(printed.contains(match.captured(1))) << "one row per account";
            printed[match.captured(1)] = amount(match.captured(3));
            EXPECT_EQ(match.captured(2).trimmed(), HolderNames.value(match.captured(1))) << match.captured(1).toStdString();
        }
        expectTotals(printed, expected, where.c_str());
        double sum = 0;
        for (double v : expected)
            sum += v;
        // The amount pattern allows single blanks between groups of three digits, as in the rows,
        // so a total above 999 is read whole.
        static const QRegularExpression totalLine("Total :\\s+(-?\\d{1,3}(?:\\s\\d{3})*,\\d\\d) €");
        const auto total = totalLine.match(text);
        ASSERT_TRUE(total.hasMatch()) << text.toStdString();
        EXPECT_NEAR(amount(total.captured(1)), sum, 0.001);
        EXPECT_TRUE(text.contains("Page 1 sur 1")) << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromUtf8(tools::RightsEntries()[c.entry].text).simplified()));

        // The workbook, through our reader.
        ui::Dialogs::resetScript();
        const QString path = dir.filePath(QStringLiteral("case%1.xls").arg(i));
        w.RBExcel->setChecked(true);
        w.EXlsFileName->setText(path);
        w.BApercuClick();
        EXPECT_EQ(ui::Dialogs::shownTexts(), QStringList{"Fichier " + path + QString::fromUtf8(" créé")});
        // The workbook path closes the query once the file is written. After printing it stays
        // open, and the next test reads its rows from there.
        EXPECT_FALSE(w.q1->isActive());
        auto book = sheet::WorkbookReader::open(path);
        ASSERT_TRUE(book) << book.error.toStdString();
        const sheet::WorkbookReader &r = *book.workbook;
        QStringList headers;
        for (int col = 0; col < 5; ++col)
            headers << r.cell(0, 0, col).text;
        EXPECT_EQ(headers.join('|'), QString::fromUtf8("Code clé|Ayant droit|Montant|Periode|Rubrique"));
        // The Periode column shows one number when both bounds are equal, "600", and otherwise the
        // range, as in "0-999".
        const QString period = c.repmin == c.repmax ? QString::number(c.repmin)
                                                    : QStringLiteral("%1-%2").arg(c.repmin).arg(c.repmax);
        // For the "Rubrique" entry the label is the code and name from the rubriques table; the
        // other entries carry a fixed label.
        const QString label = c.entry == tools::RubriqueEntry ? QStringLiteral("120 Radio")
                                                              : QString::fromUtf8(tools::RightsEntries()[c.entry].label);
        Totals written;
        // Row 0 holds the headings, and lastRow() is the index of the last row, hence the start at
        // 1 and the inclusive bound.
        for (int row = 1; row <= r.lastRow(0); ++row) {
            const QString acct = r.cell(0, row, 0).text;
            written[acct] = r.cell(0, row, 2).number;
            EXPECT_EQ(r.cell(0, row, 1).text, HolderNames.value(acct));
            EXPECT_EQ(r.cell(0, row, 3).text, period);
            EXPECT_EQ(r.cell(0, row, 4).text, label);
        }
        expectTotals(written, expected, where.c_str());
        // The three lists grow together, so position k in each of them belongs to case k and to
        // the file case<k>.xls.
        workbooks << path;
        expectations << expected;
        periods << period;
        w.EXlsFileName->clear();
        ++i;
    }

    // The same workbooks as LibreOffice reads them.
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    ASSERT_FALSE(soffice.isEmpty()) << "LibreOffice is installed by scripts/install-deps.sh";
    QProcess convert;
    convert.setWorkingDirectory(dir.path());
    // A profile inside the temporary directory keeps this run apart from the user's own
    // LibreOffice settings and from an instance that is already open. In the filter options, 44
    // and 34 are the character codes of the comma and the double quote, which the row pattern
    // below expects. All workbooks go through this single run.
    convert.start(soffice, QStringList{QStringLiteral("-env:UserInstallation=file://") + dir.filePath("profile"),
                                       "--headless", "--convert-to",
                                       "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,false", "--outdir",
                                       dir.filePath("csv")}
                               + workbooks);
    // The limit of 300 seconds covers the conversion of the whole batch, not of one file.
    ASSERT_TRUE(convert.waitForFinished(300000));
    for (int k = 0; k < workbooks.size(); ++k) {
        SCOPED_TRACE("workbook " + std::to_string(k));
        QFile csv(dir.filePath(QStringLiteral("csv/case%1.csv").arg(k)));
        ASSERT_TRUE(csv.open(QIODevice::ReadOnly)) << convert.readAllStandardError().toStdString();
        QStringList lines = QString::fromUtf8(csv.readAll()).split('\n', Qt::SkipEmptyParts);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.takeFirst().trimmed(), QString::fromUtf8("Code clé,Ayant droit,Montant,Periode,Rubrique"));
        Totals read;
        for (const QString &l : lines) {
            // The name of the shared account is quoted: it holds a comma.
            static const QRegularExpression row("^(A\\d),(\"[^\"]*\"|[^,]*),([^,]+),([^,]+),");
            const auto m = row.match(l);
            ASSERT_TRUE(m.hasMatch()) << l.toStdString();
            read[m.captured(1)] = m.captured(3).toDouble();
            EXPECT_EQ(m.captured(4), periods[k]);
        }
        expectTotals(read, expectations[k], "csv");
    }
}

// Uses a handful of lines whose sums can be checked by hand, aimed at the two places where a join
// would multiply rows: a code shared by two works and an account with two holders.
TEST_F(DroitsCollectesParCompteTest, EachLineCountsOnceAndEachAccountIsOneRow)
{
    // Line of code C2 (works 2 and 3, both in the group) and an account of two holders.
    db.exec("DELETE FROM repartdg; DELETE FROM repartphono;"
            "INSERT INTO repartdg (codead, montantdep, montantdrm, cocv, numrepart, repartorigine, typerepart, rubrique)"
            " VALUES ('A2', 10, 5, 'C2', 600, 600, 1, '0100'), ('A2', 1, 1, 'C3', 600, 600, 1, '0100');"
            "INSERT INTO repartphono (adapayer, montant, cocv, numrepart, repartorigine, typerepart, rubrique)"
            " VALUES ('A2', 4, 'C2', 600, 600, 1, '544'), ('A4', 3, 'C4', 600, 600, 1, '0120'),"
            " ('A4', 30, 'C4', 600, 600, 1, '120');");
    TFDroitsCollectesParCompte w;
    apply(w, {0, -1, false, 2, 1, 0, 999});
    w.BApercuClick();
    // A2 gets 10 + 5 and 1 + 1 from repartdg and 4 from repartphono, which makes 21. Counting the
    // C2 lines once per work would give 40, and one row per holder would give two records. A4 is
    // absent because work 4 is not in the group.
    ASSERT_EQ(w.q1->recordCount(), 1);
    EXPECT_EQ(w.q1->value("adapayer").toString(), "A2");
    EXPECT_EQ(w.q1->value("nom").toString(), "Durand, Martin");
    EXPECT_DOUBLE_EQ(w.q1->value("total").toDouble(), 21);

    // "Rubrique SACEM" compares the phonographic heading with the code as stored.
    apply(w, {7, -1, false, 0, 0, 0, 999});
    w.BApercuClick();
    ASSERT_EQ(w.q1->recordCount(), 1);
    EXPECT_EQ(w.q1->value("adapayer").toString(), "A4");
    // Of A4's two lines, the one stored as '0120' counts 3 and the one stored as '120', worth 30,
    // is left out.
    EXPECT_DOUBLE_EQ(w.q1->value("total").toDouble(), 3);
}

// A typed path is kept if it ends in .xls in any case and gets .xls appended otherwise, even after
// .xlsx. An empty field makes the name come from the scope, the range and the entry.
TEST_F(DroitsCollectesParCompteTest, TheWorkbookPathIsTypedOrNamedFromTheChoices)
{
    TFDroitsCollectesParCompte w;
    const struct {
        const char *typed;
        const char *path;
    } cases[] = {{"/x/compte.XLS", "/x/compte.XLS"}, {"/x/compte.Xls", "/x/compte.Xls"},
                 {"/x/compte.xlsx", "/x/compte.xlsx.xls"}, {"/x/compte", "/x/compte.xls"}};
    for (const auto &c : cases) {
        w.EXlsFileName->setText(QLatin1String(c.typed));
        EXPECT_EQ(w.WorkbookPath("s"), QLatin1String(c.path)) << c.typed;
    }

    // A group name with "/" still gives a file in the working folder.
    w.EXlsFileName->clear();
    apply(w, {7, -1, false, 2, 1, 600, 600});
    w.RBExcel->setChecked(true);
    w.BApercuClick();
    // The slash of "Rock/Pop" becomes an underscore, as it would otherwise be taken for a folder.
    // The name keeps "600-600" in full, unlike the Periode column. No seeded line matches this
    // choice, and the file is still created.
    const QString path = dir.filePath(QString::fromUtf8("DGPC-Grp[Rock_Pop] 600-600 - Rubrique SACEM n°120.xls"));
    EXPECT_EQ(ui::Dialogs::shownTexts(), QStringList{"Fichier " + path + QString::fromUtf8(" créé")});
    EXPECT_TRUE(QFile::exists(path));
}

// Loads a translation for the caption only, then goes through the messages, a failing query in
// both output modes, and a successful run on the same window afterwards.
TEST_F(DroitsCollectesParCompteTest, MessagesStayFrenchAndAFailedOpeningWritesNothing)
{
    auto source = std::make_shared<l10n::MemoryTranslationSource>();
    source->setLanguage("en", {{"TFDroitsCollectesParCompte.Self.Caption", "Rights collected per account"}});
    auto &languages = l10n::LanguageManager::instance();
    languages.setSource(source);
    // The language is set before the window is built, and the caption check that follows shows
    // that the translation was picked up.
    ASSERT_TRUE(languages.setLanguage("en"));
    TFDroitsCollectesParCompte w;
    EXPECT_EQ(w.windowTitle(), "Rights collected per account");

    w.CBdroits->setCurrentIndex(tools::RubriqueEntry);
    w.ERub->clearValue();
    w.BApercuClick();
    EXPECT_EQ(ui::Dialogs::shownTexts(), QStringList{"Vous devez choisir une rubrique"});
    EXPECT_FALSE(w.q1->isActive());

    ui::Dialogs::resetScript();
    // Renaming the table makes the query fail in the database itself. Entry 0, chosen next, reads
    // both tables and so runs into the missing one.
    db.exec("ALTER TABLE repartphono RENAME TO repartphono_away");
    w.CBdroits->setCurrentIndex(0);
    w.RBExcel->setChecked(true);
    const QString path = dir.filePath("fail.xls");
    w.EXlsFileName->setText(path);
    w.BApercuClick();
    ASSERT_EQ(ui::Dialogs::shown().size(), 1);
    const QString shown = ui::Dialogs::shown()[0].text;
    EXPECT_TRUE(shown.contains("repartphono")) << shown.toStdString();
    // The dialog carries the database's own error, which names the table, followed by a line break
    // and the full SQL text.
    EXPECT_TRUE(shown.contains(u'\n' + tools::DroitsCollectesSql())) << shown.toStdString();
    EXPECT_FALSE(QFile::exists(path));

    ui::Dialogs::resetScript();
    w.RBPrint->setChecked(true);
    w.BApercuClick();
    // A failed opening must leave no report behind, not even one from an earlier run.
    EXPECT_EQ(w.rep, nullptr);
    db.exec("ALTER TABLE repartphono_away RENAME TO repartphono");

    // The file message stays French too.
    ui::Dialogs::resetScript();
    w.RBExcel->setChecked(true);
    // With the table back, the same window and the path still in its field must work again, so the
    // failures left nothing blocking in it.
    w.BApercuClick();
    EXPECT_EQ(ui::Dialogs::shownTexts(), QStringList{"Fichier " + path + QString::fromUtf8(" créé")});
    // The language manager is a single shared instance and TearDown does not touch it, so the
    // English setting is undone here before other tests build their windows.
    languages.resetForTests();
}

} // namespace
