// The works profitability window on the worked example of the statement
// computation and a small catalogue around it: the works of each scope, the
// figures of the report (read back from its PDF) and of the workbook against
// what the period computation gives over the same dates, the published
// period left alone, the titles, the file name and the checks made before
// anything is computed.
#include "tools/RentabiliteOeuvres.h"

#include "../core/CoreFixture.h"
#include "ProfitabilityOracle.h"

#include "core/DataModule.h"
#include "core/DelphiFormat.h"
#include "core/frameUtilPeriodSelector.h"
#include "groups/CalculDeRentabilite.h"
#include "l10n/FileTranslationSource.h"
#include "l10n/LanguageManager.h"
#include "platform/db/PgQuery.h"
#include "platform/registry/Registry.h"
#include "platform/report/ReportEngine.h"
#include "platform/report/ReportPreview.h"
#include "platform/sheet/WorkbookReader.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LookupComboBox.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <tuple>

using namespace kest;
using kest::tools::TFRentabiliteOeuvres;
using kest::ui::Dialogs;

namespace {

// The values serve as indexes into kSelections, kExpectedWorks and the arrays of buttons, lists
// and parameter names in the tests, so a change of order here has to be made in all of them.
enum Scope { All, Company, Group, Tag };

// The selections as the window must hand them to the holder.
const char *const kSelections[] = {
    "SELECT idoeu,''::VARCHAR(100) AS nom,''::VARCHAR(100) AS codecomptable1 FROM oeu WHERE workstatus IS NULL",
    "SELECT idoeu,''::VARCHAR(100) AS nom,''::VARCHAR(100) AS codecomptable1 FROM oeu WHERE workstatus IS NULL "
    "INTERSECT SELECT DISTINCT idoeu,''::VARCHAR(100) AS nom,''::VARCHAR(100) AS codecomptable1 "
    "FROM pg_temp.zquoteparts_oeuvre WHERE idsoc=:idsoc ",
    "SELECT DISTINCT idoeu,''::VARCHAR(100) AS nom,''::VARCHAR(100) AS codecomptable1 FROM oegroupes "
    "WHERE idgroupe=:idgr",
    "SELECT og.idoeu, g.nom, g.codecomptable1 FROM groupes g JOIN OeGroupes og ON g.idgroupe=og.idgroupe "
    "JOIN taglinks tl ON tl.idgroupe=og.idgroupe WHERE tl.idtag=:idtag",
};

// The works each scope should list ("idoeu|group"), written over the tables
// without the program's statements; :key is the chosen company, group or tag.
// The lines and shares are those of the period computation over every line
// and kind, kept in oracle_zdroits and oracle_zquoteparts.
const char *const kExpectedWorks[] = {
    "SELECT o.idoeu, '' AS nom FROM oeu o WHERE o.workstatus IS NULL",
    "SELECT o.idoeu, '' AS nom FROM oeu o WHERE o.workstatus IS NULL "
    "AND EXISTS (SELECT 1 FROM oracle_zquoteparts q WHERE q.idoeu = o.idoeu AND q.idsoc = :key)",
    "SELECT DISTINCT og.idoeu, '' AS nom FROM oegroupes og WHERE og.idgroupe = :key",
    "SELECT og.idoeu, g.nom FROM oegroupes og JOIN groupes g ON g.idgroupe = og.idgroupe "
    "WHERE og.idgroupe IN (SELECT t.idgroupe FROM taglinks t WHERE t.idtag = :key)",
};

// Amounts of one work, or a running total over several. The zero defaults let a total be declared
// and added to straight away.
struct Figures {
    double collecte = 0, reverse = 0, net = 0;
};

// Gives an amount as the report prints it: the "n" format of Delphi groups the thousands and here
// keeps two decimals. Using the same formatter for the expected text avoids writing separators
// into the tests.
QString money(double v)
{
    return Format(QStringLiteral("%2.2n"), {v});
}

// Blanks are removed from both sides of a comparison, so neither the column spacing of pdftotext
// nor a blank inside a grouped number makes an equal amount look different.
QString squeezed(QString text)
{
    text.remove(QRegularExpression(QStringLiteral("\\s")));
    return text;
}

// Each test runs on a fresh database, a temporary registry folder and reset singletons. The
// expected lists and amounts come from two tables, oracle_zdroits and oracle_zquoteparts, which
// the test of the scopes creates itself; expectedWorks and figures can be called only after that.
class RentabiliteOeuvresTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The stored window places go to a temporary folder, so a test neither reads nor changes
        // those of the person running it.
        registry::setStorageFolder(m_registry.path());
        l10n::LanguageManager::instance().resetForTests();
        // The example's work 100 collects 1200 (holder P, managed by the house,
        // is not paid back). Work 101's lines add up to 0; work 102 is no longer
        // active and has a line after the first quarter; work 103 has no line.
        // Work 100 is in both groups of tag 7; group 3 carries no tag.
        db.exec(test::fixtureText(QStringLiteral("statements/royalty-example.sql")));
        // These rows build on the example loaded just before: work 100 must exist for the update,
        // and company 1 and holder 10 are referred to without being inserted here. Over all dates
        // work 102 collects 300 + 40 = 340, and 300 in the first quarter of 2024.
        db.exec(R"(
            UPDATE oeu SET cocv = 'E100' WHERE idoeu = 100;
            INSERT INTO societes (idsociete, nom) VALUES (2, 'Autre société');
            INSERT INTO oeu (idoeu, titrelong, cocv, idsociete, workstatus) VALUES
                (101, 'Zéro', 'Z101', 1, NULL), (102, 'Ancienne', 'I102', 1, 1), (103, 'Sans ligne', 'S103', 1, NULL);
            INSERT INTO copyrightad (idcopyright, idoeu, idad, role, iscontrolled, qpdepsacem, qpdrmsacem,
                                     qpphonosacem, mechowned, perfowned, syncowned, mechcoll, perfcoll, synccoll,
                                     qpspecialsplitrate) VALUES
                (204, 101, 10, 'A', true, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100),
                (205, 102, 10, 'A', true, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100);
            INSERT INTO royaltiesad (idroyalty, idoeu, idad, qpdep, qpdrm, baseredevance) VALUES
                (503, 101, 10, 50, 50, 100), (504, 102, 10, 50, 50, 100);
            INSERT INTO rights (idright, idoeu, idtypeofright, tisn, amountpaid, currency, date_paid) VALUES
                (1003, 101, 2, 250, 50, 'EUR', '2024-02-01'), (1004, 101, 2, 250, -50, 'EUR', '2024-02-02'),
                (1005, 102, 1, 250, 300, 'EUR', '2024-02-20'), (1006, 102, 1, 250, 40, 'EUR', '2025-06-01');
            INSERT INTO groupes (idgroupe, nom, codecomptable1) VALUES
                (1, 'Catalogue A', 'CA'), (2, 'Cat/B', 'CB'), (3, 'Hors tag', NULL);
            INSERT INTO oegroupes (idgroupe, idoeu) VALUES (1, 100), (1, 101), (1, 102), (2, 100), (2, 103), (3, 103);
            INSERT INTO tags (idtag, name, objecttype) VALUES (7, 'Promo', 'G'), (8, 'Des oeuvres', 'W');
            INSERT INTO taglinks (idtag, idgroupe) VALUES (7, 1), (7, 2);
        )");
        module = std::make_unique<test::ConnectedModule>(db);
        core::DM = module->dm.get();
        // The shared lists the start of the program opens.
        core::DM->qSocietes->open();
        core::DM->RefreshViewListeGroupesOeuvres();
        Dialogs::resetScript();
    }

    // Windows go first, then the deletions still posted, then the global pointer and last the
    // module, so that nothing is destroyed after the data it may use.
    void TearDown() override
    {
        // The windows are collected before any is deleted, because deleting one can take another
        // with it. QPointer then turns null for the one already gone, and deleting null does
        // nothing.
        QList<QPointer<QWidget>> windows;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<report::ReportPreview *>(w) || qobject_cast<TFRentabiliteOeuvres *>(w))
                windows << w;
        for (const QPointer<QWidget> &w : windows)
            delete w.data();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        core::DM = nullptr;
        module.reset();
        Dialogs::resetScript();
        // The language manager is a singleton that outlives the test, and one test switches it to
        // English; without this reset the following tests could start in that language.
        l10n::LanguageManager::instance().resetForTests();
    }

    /// The first column of a statement's rows as text, sorted.
    QStringList column(const QString &sql) const
    {
        // The rows travel as one string joined with the control character 31, which the test data
        // does not contain, unlike commas or blanks. Skipping empty parts makes a statement
        // without rows give an empty list instead of a list with one empty string. Sorting is done
        // here and not by the server, so that the order is the same as in listed(), whatever the
        // collation of the database.
        QStringList out = db.scalar(QStringLiteral("SELECT COALESCE(string_agg(t.v::text, chr(31)), '') FROM (") + sql
                                    + QStringLiteral(") AS t(v)"))
                              .split(QChar(31), Qt::SkipEmptyParts);
        out.sort();
        return out;
    }

    // The window belongs to the returned pointer. Deletion on close is switched off because a test
    // that closes the window would otherwise have it deleted a second time by the pointer.
    std::unique_ptr<TFRentabiliteOeuvres> open()
    {
        auto w = std::make_unique<TFRentabiliteOeuvres>();
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        return w;
    }

    // Selects a scope by clicking its button, then sets the key in the list of that scope. The
    // whole catalogue has no list, so its key is ignored. A key of 0 is for tests that do not need
    // a real company, group or tag.
    static void choose(TFRentabiliteOeuvres &w, Scope scope, int key)
    {
        QRadioButton *buttons[] = {w.RBtout, w.RBSoc, w.RBGr, w.RBTags};
        buttons[scope]->click();
        ui::LookupComboBox *lists[] = {nullptr, w.CBSocietes, w.lcbGroupesOeuvres, w.cbTags};
        if (lists[scope])
            lists[scope]->setValue(key);
    }

    // An invalid QDate stands for an open bound. Both editors then get their lowest date, the
    // upper one too: the window reads it as no upper limit, which is why the titles below show
    // 9999-12-31 for it.
    static void setDates(TFRentabiliteOeuvres &w, QDate from, QDate to)
    {
        // The selector's empty date is its lowest one.
        w.frmUtilPeriodSelector1->EDateMin->setDate(from.isValid() ? from : w.frmUtilPeriodSelector1->EDateMin->minimumDate());
        w.frmUtilPeriodSelector1->EDateMax->setDate(to.isValid() ? to : w.frmUtilPeriodSelector1->EDateMax->minimumDate());
    }

    // Gives "idoeu|group" for each work the scope should list, sorted like the result of listed().
    // When zeros are eliminated, the sum of a work without lines is NULL, and NULL <> 0 is not
    // true, so work 103 drops out together with work 101, whose lines add up to 0. The key is put
    // into the text as a number, since the statements are run without parameters.
    QStringList expectedWorks(Scope scope, int key, bool eliminer)
    {
        QString sql = QStringLiteral("SELECT e.idoeu || '|' || e.nom FROM (") + QLatin1String(kExpectedWorks[scope])
                      + QStringLiteral(") e");
        if (eliminer)
            sql += QStringLiteral(" WHERE (SELECT sum(montant) FROM oracle_zdroits z WHERE z.idoeu = e.idoeu) <> 0");
        return column(sql.replace(QStringLiteral(":key"), QString::number(key)));
    }

    /// Per work of the period computation over every line and kind: code,
    /// collected, paid back to the holders the house does not manage, and net.
    std::map<QString, Figures> figures()
    {
        std::map<QString, Figures> out;
        // Each row is one text with four parts separated by blanks, so the split relies on work
        // codes without blanks, such as E100.
        for (const QString &row : test::publishedFigures(db, QStringLiteral("SELECT idoeu FROM oeu"),
                                                         QStringLiteral("oracle_zdroits"),
                                                         QStringLiteral("oracle_zquoteparts"))) {
            const QStringList v = row.split(u' ');
            out[v[0]] = Figures{v[1].toDouble(), v[2].toDouble(), v[3].toDouble()};
        }
        return out;
    }

    // Reads what the holder's own query returns, in the "idoeu|group" form of expectedWorks.
    // Closing and opening runs the statement again with the parameters bound at that moment,
    // whether or not it was open before.
    static QStringList listed(groups::TFCalculDeRentabilite &calc)
    {
        calc.qRentNew->close();
        calc.qRentNew->open();
        QStringList out;
        for (int r = 0; r < calc.qRentNew->recordCount(); ++r)
            out << calc.qRentNew->textAt(r, calc.qRentNew->fieldIndex(QStringLiteral("idoeu"))) + u'|'
                       + calc.qRentNew->textAt(r, calc.qRentNew->fieldIndex(QStringLiteral("nom")));
        out.sort();
        return out;
    }

    // Finds the preview through the application's top-level windows, as the window under test does
    // not hand it out. Hidden ones are passed over, so a preview closed in an earlier case is not
    // taken for the new one; null means that none is showing.
    static report::ReportPreview *openPreview()
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *p = qobject_cast<report::ReportPreview *>(w); p && p->isVisible())
                return p;
        return nullptr;
    }

    // On failure the error text is returned in place of the report. The caller's searches then
    // fail and print it, so the cause is seen without a separate check.
    static QString pdfText(const report::LaidOutReport &laid, const QString &pdf)
    {
        report::savePdf(laid, pdf);
        QProcess tool;
        tool.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
        if (!tool.waitForFinished(30000) || tool.exitCode() != 0)
            return QStringLiteral("pdftotext failed: ") + QString::fromUtf8(tool.readAllStandardError());
        return QString::fromUtf8(tool.readAllStandardOutput());
    }

    // Declared first and therefore removed last, after the module and the database.
    QTemporaryDir m_registry;
    test::TestDatabase db;
    std::unique_ptr<test::ConnectedModule> module;
};

} // namespace

// Checks the starting state, then that each scope enables its own list and disables the other two,
// and last that the window's size is remembered.
TEST_F(RentabiliteOeuvresTest, TheWindowOpensOnTheWholeCatalogueAndEnablesEachListWithItsScope)
{
    auto w = open();
    EXPECT_EQ(w->windowTitle(), "Rentabilité des oeuvres");
    EXPECT_TRUE(w->RBtout->isChecked());
    EXPECT_TRUE(w->cbEliminerOeuvresAZero->isChecked());
    EXPECT_FALSE(w->ckShowAdDetail->isChecked());
    EXPECT_TRUE(w->CBSocietes->value().isNull());
    EXPECT_TRUE(w->BitBtn2->isDefault());
    EXPECT_EQ(w->cbTags->count(), 1); // the groups' tags only
    // Index 0 is empty because the whole catalogue has no list; the loop below therefore starts at
    // 1 and compares the index with the scope.
    QWidget *lists[] = {nullptr, w->CBSocietes, w->lcbGroupesOeuvres, w->cbTags};
    for (Scope scope : {All, Company, Group, Tag}) {
        SCOPED_TRACE(scope);
        choose(*w, scope, 0);
        for (int i = 1; i < 4; ++i)
            EXPECT_EQ(lists[i]->isEnabled(), i == scope) << i;
    }

    // A choice made without a click (the arrow keys) enables its list too.
    w->RBGr->setChecked(true);
    EXPECT_TRUE(w->lcbGroupesOeuvres->isEnabled());
    EXPECT_FALSE(w->cbTags->isEnabled());

    // The place is kept from one window to the next.
    w->show();
    w->resize(700, 520);
    w->move(40, 30);
    w->close();
    // The first window is closed but still exists, so the size the second one takes was stored
    // without waiting for the destructor. The position is not compared, since a window manager may
    // shift it.
    auto again = open();
    again->show();
    EXPECT_EQ(again->size(), QSize(700, 520));
}

// Each case is checked in three stages: the holder returned by Calculate(), with its statement,
// parameters and list of works; then a real run through the button's handler; then the amounts
// read back from the PDF or the workbook. The row counts follow from the seed. Tag 7 covers works
// 100, 101 and 102 of group 1 and works 100 and 103 of group 2, hence 5 rows, or 3 once works 101
// and 103 are eliminated.
TEST_F(RentabiliteOeuvresTest, EachScopeListsItsWorksAndItsFiguresMatchTheComputedLines)
{
    QTemporaryDir out;
    struct Case {
        const char *name;
        Scope scope;
        int key;
        int works; // how many rows the scope lists
        bool eliminer;
        int tag;
        const char *file; // the workbook's name, for an export
    };
    const Case cases[] = {
        {"all, report", All, 0, 1, true, TFRentabiliteOeuvres::Report, nullptr},
        {"all, workbook, zeros kept", All, 0, 3, false, TFRentabiliteOeuvres::Workbook,
         "Calcul de rentabilité - ALL  - 01000101 à 99991231.xls"},
        {"company, report, zeros kept", Company, 1, 2, false, TFRentabiliteOeuvres::Report, nullptr},
        {"other company, workbook", Company, 2, 0, true, TFRentabiliteOeuvres::Workbook,
         "Calcul de rentabilité - SOC Autre société - 01000101 à 99991231.xls"},
        {"group, report", Group, 1, 2, true, TFRentabiliteOeuvres::Report, nullptr},
        {"group with a slash, workbook, zeros kept", Group, 2, 2, false, TFRentabiliteOeuvres::Workbook,
         "Calcul de rentabilité - GRP Cat_B - 01000101 à 99991231.xls"},
        {"tag, report, zeros kept", Tag, 7, 5, false, TFRentabiliteOeuvres::Report, nullptr},
        {"tag, workbook", Tag, 7, 3, true, TFRentabiliteOeuvres::Workbook,
         "Calcul de rentabilité - TAG Promo - 01000101 à 99991231.xls"},
    };
    // Parameter that carries the key in each scope; the whole catalogue binds none.
    const char *const keyNames[] = {nullptr, "idsoc", "idgr", "idtag"};
    struct {
        int works = 0;
        double collecte = 0, reverse = 0, net = 0;
    } tagTotals; // of the tag's workbook
    // The period computation over the same dates and kinds (the selector's
    // extremes, every kind) is what each run must show; the first quarter's
    // DRM, published after it, must stay as it is.
    test::publishPeriod(db, "DATE '0100-01-01'", "DATE '9999-12-31'", 0x1FFFFFu);
    // The results have to be copied now, because the next publishPeriod call puts the first
    // quarter in place of the full period in the same tables.
    db.exec("CREATE TABLE oracle_zdroits AS SELECT * FROM zdroits; "
            "CREATE TABLE oracle_zquoteparts AS SELECT * FROM zquoteparts");
    test::publishPeriod(db, "DATE '2024-01-01'", "DATE '2024-03-31'", 2);
    // Snapshot compared after every case: a run that wrote its own results over the published ones
    // would change it.
    const QString published = test::publishedResults(db);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the messages of the preceding case, as the checks below count those of this run
        // alone.
        Dialogs::resetScript();
        // A new window per case starts with the open period, which is where the 01000101 and
        // 99991231 of the file names come from.
        auto w = open();
        choose(*w, c.scope, c.key);
        w->cbEliminerOeuvresAZero->setChecked(c.eliminer);
        // Holder details are switched on for two scopes and off for the others, so both states of
        // the option are covered.
        w->ckShowAdDetail->setChecked(c.scope == Company || c.scope == Tag);
        w->EPath->setText(out.path());

        // The holder: its selection and parameters, and the works it lists.
        {
            // The holder is a child of the window but is owned here, and it is destroyed at the
            // end of this block. Were it still alive later, the check that the run leaves no
            // holder behind would find it.
            std::unique_ptr<groups::TFCalculDeRentabilite> calc = w->Calculate();
            EXPECT_EQ(calc->parent(), w.get());
            const QString sql = calc->qRentNew->expandedSql();
            // The selection must stand alone and unchanged in the WITH clause, so the surrounding
            // line breaks and the closing parenthesis are part of the comparison.
            EXPECT_TRUE(sql.contains(QStringLiteral("WITH oeuvres AS (\n  ") + QLatin1String(kSelections[c.scope])
                                     + QStringLiteral("\n)")))
                << sql.toStdString();
            EXPECT_EQ(calc->qRentNew->boundValue("elimineroeuvresazero"), QVariant(c.eliminer));
            if (keyNames[c.scope])
                EXPECT_EQ(calc->qRentNew->boundValue(QLatin1String(keyNames[c.scope])).toInt(), c.key);
            const bool bySociete = c.scope == Company;
            // For a company, the holder details also have to be limited to that company's shares;
            // the other scopes must not have this condition, nor its parameter.
            EXPECT_EQ(calc->qRentAd->expandedSql().contains("a.gereparkest IS NOT TRUE AND q.idsoc=:idsoc\n"), bySociete);
            if (bySociete)
                EXPECT_EQ(calc->qRentAd->boundValue("idsoc").toInt(), c.key);
            EXPECT_EQ(calc->repRentNew->variable("showgroups").toBool(), c.scope == Tag);
            EXPECT_EQ(calc->repRentNew->variable("showad").toBool(), w->ckShowAdDetail->isChecked());
            const QStringList works = listed(*calc);
            EXPECT_EQ(works, expectedWorks(c.scope, c.key, c.eliminer));
            EXPECT_EQ(works.size(), c.works) << works.join(", ").toStdString();
            if (c.scope == Company && c.key == 1) // left out as inactive, not for want of a share
                EXPECT_NE(db.scalar("SELECT count(*) FROM oracle_zquoteparts WHERE idoeu = 102 AND idsoc = 1"), "0");
        }
        // The works listed under their codes, with how often each is listed.
        QStringList codes = column(
            QStringLiteral("SELECT o.cocv FROM (") + QString(QLatin1String(kExpectedWorks[c.scope])).replace(":key", QString::number(c.key))
            + QStringLiteral(") e JOIN oeu o ON o.idoeu = e.idoeu") +
            (c.eliminer ? QStringLiteral(" WHERE (SELECT sum(montant) FROM oracle_zdroits z WHERE z.idoeu = e.idoeu) <> 0")
                        : QString()));
        // This local map hides the formatting function of the same name, which is why the function
        // is called as ::money below.
        const std::map<QString, Figures> money = figures();
        Figures total;
        // A code stands here once per listing, so a work in two groups counts twice, as it does in
        // the report. For the tag with zeros eliminated, the collected total is 1200 + 1200 + 340
        // = 2740. A work absent from the computed figures, for want of lines, adds nothing.
        for (const QString &code : codes) {
            auto it = money.find(code);
            if (it == money.end())
                continue;
            total.collecte += it->second.collecte;
            total.reverse += it->second.reverse;
            total.net += it->second.net;
        }

        // One handler serves both buttons; the tag passed to it decides between the preview and
        // the workbook.
        w->BExportXLSClick(c.tag);
        if (c.tag == TFRentabiliteOeuvres::Report) {
            ASSERT_TRUE(Dialogs::shown().isEmpty()) << Dialogs::shownTexts().join('\n').toStdString();
            EXPECT_TRUE(w->findChildren<groups::TFCalculDeRentabilite *>().isEmpty()); // freed after the run
            report::ReportPreview *preview = openPreview();
            ASSERT_NE(preview, nullptr);
            // The names of the bands laid out show whether a section was printed at all:
            // DetailData1 for the holders and GroupHeader1 for the groups of a tag.
            QStringList bands;
            for (const auto &page : preview->report().pages)
                for (const auto &band : page.bands)
                    bands << band.name;
            EXPECT_EQ(bands.contains("DetailData1"), w->ckShowAdDetail->isChecked());
            EXPECT_EQ(bands.contains("GroupHeader1"), c.scope == Tag);
            const QString text = pdfText(preview->report(), out.filePath("rent.pdf"));
            const QStringList lines = text.split(u'\n');
            EXPECT_TRUE(text.contains(w->Title())) << text.toStdString();
            for (const char *heading : {"DEP", "DRM", "Phono", "Collecté", "Reversé", "Net"})
                EXPECT_TRUE(text.contains(QString::fromUtf8(heading))) << heading;
            // Every work's line with its collected, paid-back and net amounts.
            for (const QString &code : std::as_const(codes)) {
                // Counting the lines catches both a missing work and one printed too often. Under
                // the tag, E100 is expected twice, once in each group.
                const int times = int(codes.count(code));
                int seen = 0;
                for (const QString &line : lines) {
                    // The blank after the code prevents a match with a longer code that starts the
                    // same way.
                    if (!line.trimmed().startsWith(code + u' '))
                        continue;
                    ++seen;
                    auto it = money.find(code);
                    if (it != money.end())
                        for (double v : {it->second.collecte, it->second.reverse, it->second.net})
                            EXPECT_TRUE(squeezed(line).contains(squeezed(::money(v)))) << line.toStdString() << " " << v;
                }
                EXPECT_EQ(seen, times) << code.toStdString() << "\n" << text.toStdString();
            }
            // The totals of the groups also begin with "Total", followed by the group's name, so
            // those naming one of the two tagged groups are left out. The last line that remains
            // is the grand total.
            QString summary;
            for (const QString &line : lines)
                if (line.trimmed().startsWith(QStringLiteral("Total ")) && !line.contains("Catalogue") && !line.contains("Cat/B"))
                    summary = line;
            for (double v : {total.collecte, total.reverse, total.net})
                EXPECT_TRUE(squeezed(summary).contains(squeezed(::money(v)))) << summary.toStdString() << " " << v;
            EXPECT_EQ(text.contains("Groupe Catalogue A") && text.contains("Total Cat/B"), c.scope == Tag);
            // Hides this preview so that openPreview() cannot return it in a later case.
            preview->close();
        } else {
            // The expected name has Cat_B for the group Cat/B: a slash would be taken as a folder
            // separator in the path.
            const QString file = out.filePath(QString::fromUtf8(c.file));
            // A successful export shows exactly one message, an alert with the full path; a second
            // one would mean that something also went wrong.
            ASSERT_EQ(Dialogs::shown().size(), 1) << Dialogs::shownTexts().join('\n').toStdString();
            EXPECT_EQ(Dialogs::shown()[0].kind, "alert");
            EXPECT_EQ(Dialogs::shown()[0].text, "Export effectué : " + file);
            auto opened = sheet::WorkbookReader::open(file);
            ASSERT_TRUE(opened) << opened.error.toStdString();
            const sheet::WorkbookReader &wb = *opened.workbook;
            EXPECT_EQ(wb.cell(0, 0, 0).text, w->Title());
            QStringList inSheet;
            // Cells are addressed by sheet, row and column from 0. The works start at row 3, with
            // the code in column 1 and the collected, paid-back and net amounts in columns 8 to
            // 10.
            for (int row = 3; row < 3 + int(codes.size()); ++row) {
                const QString code = wb.cell(0, row, 1).text;
                inSheet << code;
                auto it = money.find(code);
                if (it == money.end())
                    continue;
                EXPECT_DOUBLE_EQ(wb.cell(0, row, 8).number, it->second.collecte) << code.toStdString();
                EXPECT_DOUBLE_EQ(wb.cell(0, row, 9).number, it->second.reverse) << code.toStdString();
                EXPECT_DOUBLE_EQ(wb.cell(0, row, 10).number, it->second.net) << code.toStdString();
            }
            // The sheet has its own order of works, so it is sorted before being compared with the
            // expected codes. Repeated codes stay in both lists and have to agree in number.
            inSheet.sort();
            codes.sort();
            EXPECT_EQ(inSheet, codes);
            // The totals row follows the last work directly. For the second company no work is
            // listed, and row 3 must then hold no formula.
            EXPECT_EQ(wb.cell(0, 3 + int(codes.size()), 8).isFormula(), !codes.isEmpty());
            // Kept for the check after the loop, where a spreadsheet program works out the
            // formulas of this same workbook.
            if (c.scope == Tag)
                tagTotals = {int(codes.size()), total.collecte, total.reverse, total.net};
        }
        EXPECT_EQ(test::publishedResults(db), published);
    }

    // On the example, work 100 collected 1200, paid back 464, net 736.
    const Figures e100 = figures()["E100"];
    // Written out as plain numbers, so that the computed figures the cases rely on are themselves
    // anchored: 1200 - 464 = 736.
    EXPECT_DOUBLE_EQ(e100.collecte, 1200);
    EXPECT_DOUBLE_EQ(e100.reverse, 464);
    EXPECT_DOUBLE_EQ(e100.net, 736);

    // The totals rows, computed by a spreadsheet program.
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    // The test fails rather than being skipped when the program is absent, as the values of the
    // formulas would otherwise go unchecked without notice.
    ASSERT_FALSE(soffice.isEmpty()) << "LibreOffice (soffice) is installed by scripts/install-deps.sh";
    QProcess convert;
    convert.setWorkingDirectory(out.path());
    // A profile inside the temporary folder keeps the conversion apart from the user's settings
    // and from an instance already running. The filter options ask for commas, UTF-8 and stored
    // values instead of displayed ones, so an amount comes out as 2740 and not with separators or
    // a fixed number of decimals.
    convert.start(soffice, {QStringLiteral("-env:UserInstallation=file://") + out.filePath(QStringLiteral("profile")),
                            QStringLiteral("--headless"), QStringLiteral("--convert-to"),
                            QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,false"),
                            QStringLiteral("--outdir"), out.path(),
                            out.filePath(QStringLiteral("Calcul de rentabilité - TAG Promo - 01000101 à 99991231.xls"))});
    ASSERT_TRUE(convert.waitForFinished(180000));
    QFile csv(out.filePath(QStringLiteral("Calcul de rentabilité - TAG Promo - 01000101 à 99991231.csv")));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly)) << convert.readAllStandardError().toStdString();
    const QStringList lines = QString::fromUtf8(csv.readAll()).split(u'\n');
    // The works' rows from line 4, then the totals.
    ASSERT_GT(lines.size(), 3 + tagTotals.works) << convert.readAllStandardError().toStdString();
    // Trimming removes a possible carriage return. Only the end of the line is compared, since the
    // three amounts are the last columns.
    EXPECT_TRUE(lines[3 + tagTotals.works].trimmed().endsWith(QStringLiteral(",%1,%2,%3")
                                                                   .arg(tagTotals.collecte)
                                                                   .arg(tagTotals.reverse)
                                                                   .arg(tagTotals.net)))
        << lines[3 + tagTotals.works].toStdString();
}

// The title is meant for reading and the label for the file name. The label keeps the slash of
// Cat/B, so its replacement by an underscore happens later, when the export builds the path.
TEST_F(RentabiliteOeuvresTest, TheTitleAndTheShortLabelFollowTheScopeAndThePeriod)
{
    auto w = open();
    // The last two cases fix the limit for an open lower bound: an upper date of 2 January 2100
    // still reads as all distributions, while 1 January 2100 is written out as a period. A single
    // open bound with a nearer date on the other side is shown by its extreme, 0100-01-01 or
    // 9999-12-31.
    const struct {
        Scope scope;
        int key;
        QDate from, to;
        const char *title;
        const char *label;
    } cases[] = {
        {All, 0, {}, {}, "Tous les catalogues - Toutes répartitions", "ALL  - 01000101 à 99991231"},
        {Company, 1, QDate(2024, 1, 1), {}, "Pour la société Éditions Exemple - Période : 2024-01-01 à 9999-12-31",
         "SOC Éditions Exemple - 20240101 à 99991231"},
        {Group, 2, {}, QDate(2024, 3, 31), "Pour le groupe Cat/B - Période : 0100-01-01 à 2024-03-31",
         "GRP Cat/B - 01000101 à 20240331"},
        {Tag, 7, QDate(2024, 1, 1), QDate(2024, 3, 31),
         "Pour les groupes taggés avec Promo - Période : 2024-01-01 à 2024-03-31", "TAG Promo - 20240101 à 20240331"},
        {All, 0, {}, QDate(2100, 1, 2), "Tous les catalogues - Toutes répartitions", "ALL  - 01000101 à 21000102"},
        {All, 0, {}, QDate(2100, 1, 1), "Tous les catalogues - Période : 0100-01-01 à 2100-01-01",
         "ALL  - 01000101 à 21000101"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        choose(*w, c.scope, c.key);
        // Both dates are set in every case, as the same window is used throughout and would keep
        // those of the preceding one.
        setDates(*w, c.from, c.to);
        EXPECT_EQ(w->Title(), QString::fromUtf8(c.title));
        EXPECT_EQ(w->ShortLabel(), QString::fromUtf8(c.label));
    }

    // The period bounds the computation: the inactive work's 2025 line is left out.
    choose(*w, Group, 1);
    // Work 102 has 300 dated 20 February 2024 and 40 dated 1 June 2025. The quarter gives 300 and
    // the open period 340. It is reached through group 1 because a group lists its works whatever
    // their status.
    for (const auto &[from, to, collected] : {std::tuple{QDate(2024, 1, 1), QDate(2024, 3, 31), 300.0},
                                              std::tuple{QDate(), QDate(), 340.0}}) {
        setDates(*w, from, to);
        std::unique_ptr<groups::TFCalculDeRentabilite> calc = w->Calculate();
        ASSERT_TRUE(calc);
        db::PgQuery &rent = *calc->qRentNew;
        rent.open();
        // Moves the query to the row of work 102, from which the field below is read.
        ASSERT_TRUE(rent.locate(QStringLiteral("idoeu"), 102));
        EXPECT_EQ(rent.field(QStringLiteral("collecte")).asFloat(), collected);
    }
}

TEST_F(RentabiliteOeuvresTest, AMissingChoiceStopsTheRunBeforeAnythingIsComputedInEitherLanguage)
{
    auto w = open();
    struct Case {
        Scope scope;
        int tag;
        const char *french, *english;
    };
    // The workbook needs a folder, which is still empty in a new window, while the three reports
    // each lack the key of their scope.
    const Case cases[] = {
        {All, TFRentabiliteOeuvres::Workbook, "Vous devez choisir un dossier de destination.",
         "You must choose a destination folder."},
        {Tag, TFRentabiliteOeuvres::Report, "Vous devez choisir un tag", "You must choose a tag"},
        {Company, TFRentabiliteOeuvres::Report, "Vous devez choisir une société", "You must choose a company"},
        {Group, TFRentabiliteOeuvres::Report, "Vous devez choisir un groupe", "You must choose a group"},
    };
    auto &languages = l10n::LanguageManager::instance();
    // The translations are read from the program's own lang folder, so the test also fails when
    // one of these messages is missing there.
    languages.setSource(std::make_shared<l10n::FileTranslationSource>(
        QDir(test::programFolder()).filePath(QStringLiteral("lang"))));
    for (const char *language : {"fr", "en"}) {
        ASSERT_TRUE(languages.setLanguage(QLatin1String(language)));
        for (const Case &c : cases) {
            SCOPED_TRACE(c.french);
            Dialogs::resetScript();
            choose(*w, c.scope, 0);
            ui::LookupComboBox *lists[] = {nullptr, w->CBSocietes, w->lcbGroupesOeuvres, w->cbTags};
            // A list may still hold an entry, so it is emptied explicitly after its scope is
            // chosen; the whole catalogue has none to empty.
            if (lists[c.scope])
                lists[c.scope]->clearValue();
            w->BExportXLSClick(c.tag);
            // An assertion that ends the test, because the next line reads the first message.
            ASSERT_EQ(Dialogs::shown().size(), 1);
            EXPECT_EQ(Dialogs::shown()[0].text,
                      QString::fromUtf8(QByteArray(language) == "fr" ? c.french : c.english));
            EXPECT_EQ(openPreview(), nullptr);
        }
    }
    // Nothing in this test has filled the table before, so a single line here would mean that a
    // refused run had computed something.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM zdroits").toInt(), 0);
    // "OK" needs no folder.
    languages.setLanguage(QStringLiteral("fr"));
    Dialogs::resetScript();
    choose(*w, All, 0);
    w->BExportXLSClick(TFRentabiliteOeuvres::Report);
    EXPECT_TRUE(Dialogs::shown().isEmpty()) << Dialogs::shownTexts().join('\n').toStdString();
    EXPECT_NE(openPreview(), nullptr);
}

// Covers both outputs with a run that is cut short while the database works: no message, no
// preview, no file, no holder left in the window, and unchanged published results.
TEST_F(RentabiliteOeuvresTest, AnInterruptedRunShowsOrWritesNothingAndLeavesThePublishedPeriod)
{
    // A period is published first, so that there is something an interrupted run could damage.
    test::publishPeriod(db, "DATE '2024-01-01'", "DATE '2024-03-31'", 130);
    const QString published = test::publishedResults(db);
    QTemporaryDir out;
    for (int tag : {int(TFRentabiliteOeuvres::Report), int(TFRentabiliteOeuvres::Workbook)}) {
        SCOPED_TRACE(tag);
        Dialogs::resetScript();
        auto w = open();
        w->show();
        choose(*w, Company, 1);
        w->EPath->setText(out.path());
        // The run is started from inside the helper, whose result must be true for the checks that
        // follow to concern an interrupted run.
        EXPECT_TRUE(test::interruptWhileWaiting(db, [&] { w->BExportXLSClick(tag); }));
        // An interruption is not reported as an error, and the alert that confirms an export must
        // not appear either.
        EXPECT_TRUE(Dialogs::shown().isEmpty()) << Dialogs::shownTexts().join('\n').toStdString();
        EXPECT_EQ(openPreview(), nullptr);
        EXPECT_TRUE(QDir(out.path()).entryList(QDir::Files).isEmpty());
        EXPECT_TRUE(w->findChildren<groups::TFCalculDeRentabilite *>().isEmpty());
        EXPECT_EQ(test::publishedResults(db), published);
    }
}

// An error raised during the computation has to be shown to the user and leave the window usable,
// with nothing of the run remaining.
TEST_F(RentabiliteOeuvresTest, AFailedComputationReachesTheErrorBox)
{
    auto w = open();
    // An upper date before the lower one is refused by the server.
    setDates(*w, QDate(2024, 5, 1), QDate(2024, 1, 1));
    w->BExportXLSClick(TFRentabiliteOeuvres::Report);
    ASSERT_EQ(Dialogs::shown().size(), 1);
    // The kind "alert" is the one used to confirm an export, so a failure must come in another
    // kind of box.
    EXPECT_NE(Dialogs::shown()[0].kind, "alert");
    EXPECT_EQ(openPreview(), nullptr);
    // The waiting cursor must also be taken back when the run ends with an error, otherwise it
    // would stay over the whole application.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(w->findChildren<groups::TFCalculDeRentabilite *>().isEmpty());
}
