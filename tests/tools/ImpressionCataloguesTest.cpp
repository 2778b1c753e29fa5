// Catalogue printing against a small catalogue: the statement each choice puts
// on the clipboard, and the report read back from its PDF compared, page by
// page, with the works, holders and shares read directly from the tables.
#include "tools/ImpressionCatalogues.h"

#include "../core/CoreFixture.h"
#include "ReportText.h"

#include "core/DataModule.h"
#include "core/RegistryStorage.h"
#include "platform/db/PgQuery.h"
#include "platform/registry/Registry.h"
#include "platform/report/ReportEngine.h"
#include "platform/report/ReportPreview.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LookupComboBox.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSet>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <functional>

using namespace kest;
using kest::tools::TFImpressionCatalogues;
using kest::ui::Dialogs;

namespace {

// Drives the catalogue window through its public widgets and checks what comes out: enabled
// states, clipboard text, dialogs, stored place and printed pages. The fixture fills a database
// for each test, connects a data module to it and publishes that module in core::DM, which must be
// set before a window is built. A test then makes choices, starts a run and takes the report from
// lastPreview(). An Expect describes the same choices a second time, in SQL terms. From it
// expectedPages() queries the tables directly, and its lists of lines are compared with those
// printedPages() extracts from the report.
const QString PlacePath = QStringLiteral("FImpressionCatalogues\\");

/// What a run must print, worked out from the tables.
struct Expect {
    // The conditions are pasted as they stand into the queries of the fixture, so "true" means no
    // restriction. This one may name only the alias "o": expectedPages() also puts it in a
    // subquery where the companies are not joined.
    QString scope = QStringLiteral("true"); ///< condition on the works "o"
    bool grouped = false;                    ///< one catalogue per holder
    QString prefix;                          ///< holders whose name begins with it (grouped only)
    // An ascending sort in PostgreSQL puts nulls last, so work 5, which has no title, ends the
    // list by title.
    QString order = QStringLiteral("o.titrelong");
    bool showad = true;
    QString roles = QStringLiteral("true"); ///< condition on the holders' lines "ca"
    bool showpct = true;
};

// Owns the database and the module for one test, and holds the helpers that work out the expected
// lines and read the printed ones. The window under test is left to each test, because some must
// change the tables or the shared lists before building it.
class ImpressionCataloguesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Holders of the roles A, C, CA, CE, E, SE and ES; "Dupont" and "dupuis"
        // begin with "dup" in two letter cases, "Odupré" holds it further on;
        // "Martin" is two holders whose works interleave by title. Work 4 has no
        // holder and no company, work 5 no title and no code; company 3 has no work.
        db.exec(QStringLiteral(R"(
            INSERT INTO societes (idsociete, nom) VALUES (1, 'Alpha Éditions'), (2, 'Beta Music'), (3, 'Gamma');
            INSERT INTO ad (idad, nom, codecle) VALUES
              (1, 'Dupont', 'D1'), (2, 'dupuis', 'D2'), (3, 'Martin', 'M1'), (4, 'Martin', 'M2'),
              (5, 'Éditions Lune', 'E1'), (6, 'Sous-Éd', 'S1'), (7, 'Zorro', 'Z1'), (8, 'Odupré', 'O1');
            INSERT INTO oeu (idoeu, titrelong, cocv, cotage, idsociete) VALUES
              (1, 'Aube', 'C003', 'CT1', 1), (2, 'Brume', 'C001', 'CT2', 2), (3, 'Ciel', 'C002', NULL, 1),
              (4, 'Dune', 'C004', 'CT4', NULL), (5, NULL, 'C005', NULL, 2);
            INSERT INTO copyrightad (idoeu, idad, role, qpdepsacem, qpdrmsacem, qpphonosacem) VALUES
              (1, 1, 'A', 25, 25, 0), (1, 3, 'C', 25, 25, 50), (1, 5, 'E', 33.33, 33.33, 50),
              (1, 6, 'SE', 16.67, 16.67, NULL),
              (2, 2, 'CA', 50, 50, 50), (2, 4, 'A', 25, 25, 25), (2, 7, 'ES', 12.5, 12.5, 25),
              (2, 8, 'C', 12.5, 12.5, 0),
              (3, 3, 'A', 50, 50, 100), (3, 4, 'C', 50, 50, 0), (3, 5, 'CE', 0, 0, 0),
              (5, 1, 'A', 100, 100, 100);
            INSERT INTO groupes (idgroupe, nom) VALUES (1, 'Groupe Un'), (2, 'Groupe Deux');
            INSERT INTO oegroupes (idgroupe, idoeu) VALUES (1, 1), (1, 3), (2, 2);
        )"));
        // The rows are in place before the module connects, so whatever it loads then already sees
        // them. core::DM only borrows the pointer; the module stays owned by the fixture.
        module = std::make_unique<test::ConnectedModule>(db);
        core::DM = module->dm.get();
        // Starts without stored settings, so that a place saved by an earlier test cannot move a
        // window of this one.
        registry::deleteKey(QStringLiteral("Software\\Zel"));
        Dialogs::resetScript();
    }

    void TearDown() override
    {
        // No event loop runs between tests, so objects queued with deleteLater() are destroyed
        // here. This comes first, while core::DM still points to a live module, in case a
        // destructor reaches for it; the pointer is then cleared before the module goes.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        core::DM = nullptr;
        module.reset();
        Dialogs::resetScript();
    }

    // Runs a query that yields one text value, with its rows joined by newlines, and splits it
    // back into lines. An aggregate over no rows gives null, which becomes '' and then an empty
    // list; splitting '' directly would give a list with one empty line. The values read must not
    // contain a newline themselves.
    QStringList column(const QString &sql) const
    {
        const QString text = db.scalar(QStringLiteral("SELECT coalesce((%1), '')").arg(sql));
        return text.isEmpty() ? QStringList() : text.split(u'\n');
    }

    // The column headings as they read back from the report on one line, separated by single
    // spaces. The three share columns disappear together.
    static QString titles(bool showpct)
    {
        return QStringLiteral("Code clé Rôle Nom de l'ayant droit") + (showpct ? QStringLiteral(" % DEP % DRM % PHONO") : QString());
    }

    /// The works of the scope (of one holder when holder is set), each line
    /// followed by its holders' lines.
    QStringList worksLines(const Expect &e, const QString &holder = {}) const
    {
        // Formats a share as printed, with two decimals and a comma: 12.5 gives "12,50" and 0
        // gives "0,00". A null share stays null, and concat_ws later leaves it out, so the line of
        // holder 6 on work 1 ends after two numbers.
        const QString share = QStringLiteral("replace(to_char(ca.%1, 'FM990.00'), '.', ',')");
        // Starts with a comma because it is pasted right after a.nom as further arguments of
        // concat_ws; when shares are off, nothing is added.
        const QString shares = e.showpct ? QStringLiteral(", %1, %2, %3")
                                               .arg(share.arg("qpdepsacem"), share.arg("qpdrmsacem"),
                                                    share.arg("qpphonosacem"))
                                         : QString();
        QStringList out;
        // Each row carries the work's id, a tab and the text to print; the id serves only to find
        // the holders' lines below. The left join keeps work 4, which has no company: "CT4 C004
        // Dune ?". Null columns are skipped, so work 5 reads "C005 Beta Music". The IN test on the
        // holder selects works without multiplying them.
        const QStringList works = column(QStringLiteral(
            "SELECT string_agg(o.idoeu || E'\\t' || concat_ws(' ', o.cotage, o.cocv, o.titrelong, coalesce(s.nom, '?')), "
            "E'\\n' ORDER BY %1) FROM oeu o LEFT JOIN societes s ON s.idsociete = o.idsociete WHERE (%2) %3")
                                             .arg(e.order, e.scope,
                                                  holder.isEmpty() ? QString()
                                                                   : "AND o.idoeu IN (SELECT idoeu FROM copyrightad "
                                                                     "WHERE idad = " + holder + ")"));
        for (const QString &work : works) {
            out << work.section(u'\t', 1);
            if (!e.showad)
                continue;
            // Lists the holders of the work even on a page made for one of them, so co-holders
            // appear there too. Sorting by role alone is enough because no work in the fixture has
            // the same role twice; rows added later must keep to that, or the order becomes
            // undefined. If the role condition leaves nobody, the work's line stands alone.
            out << column(QStringLiteral("SELECT string_agg(concat_ws(' ', a.codecle, ca.role, a.nom %1), E'\\n' "
                                         "ORDER BY ca.role) FROM copyrightad ca JOIN ad a ON a.idad = ca.idad "
                                         "WHERE ca.idoeu = %2 AND (%3)")
                              .arg(shares, work.section(u'\t', 0, 0), e.roles));
        }
        return out;
    }

    /// The lines of each page of the report.
    QList<QStringList> expectedPages(const Expect &e) const
    {
        // An ungrouped run gives one page with the headings at the top, and they remain even if no
        // work matches. This expects the whole catalogue to fit on a single page.
        if (!e.grouped)
            return {QStringList{titles(e.showpct)} + worksLines(e)};
        QList<QStringList> pages;
        // A holder gets a catalogue if at least one of their works is in the scope; the roles
        // chosen for printing play no part. Sorting by id after the name keeps the two "Martin"
        // apart and in a fixed order. An empty prefix matches any name.
        const QStringList holders = column(QStringLiteral(
            "SELECT string_agg(a.idad || E'\\t' || 'Catalogue de ' || a.nom || ' (' || a.codecle || ')', E'\\n' "
            "ORDER BY a.nom, a.idad) FROM ad a WHERE lower(a.nom) LIKE lower('%1') || '%' AND EXISTS "
            "(SELECT 1 FROM copyrightad ca JOIN oeu o ON o.idoeu = ca.idoeu WHERE ca.idad = a.idad AND (%2))")
                                               .arg(e.prefix, e.scope));
        for (const QString &holder : holders) {
            QStringList page{titles(e.showpct), holder.section(u'\t', 1)};
            // With holders shown, the headings come twice on a page: at its top, and again under
            // the holder's name.
            if (e.showad)
                page << titles(e.showpct);
            pages << page + worksLines(e, holder.section(u'\t', 0, 0));
        }
        return pages;
    }

    // Splits the text of the report at form feeds into pages and at newlines into lines, then
    // trims them. Blank lines are dropped, and so are pages without text, so a stray empty page
    // goes unnoticed here and has to be caught through pageCount().
    static QList<QStringList> printedPages(const report::LaidOutReport &out)
    {
        QList<QStringList> pages;
        for (const QString &page : test::reportText(out).split(u'\f')) {
            QStringList lines;
            for (const QString &line : page.split(u'\n'))
                if (!line.trimmed().isEmpty())
                    lines << line.trimmed();
            if (!lines.isEmpty())
                pages << lines;
        }
        return pages;
    }

    // Brings a window used for several runs back to its opening choices. The grouping box has to
    // be cleared explicitly, since it stays checked after the choice by name is left. The selected
    // company and group are not reset, so a case that uses one must set it.
    static void resetChoices(TFImpressionCatalogues &w)
    {
        w.RBall->setChecked(true);
        w.RBtriTitre->setChecked(true);
        w.cbshowad->setChecked(true);
        w.CBallad->setChecked(true);
        w.CBpct->setChecked(true);
        w.CBgrpad->setChecked(false);
        w.eNomAd->clear();
    }

    // Declared before the module so that it is destroyed after it, and the connection never
    // outlives its database.
    test::TestDatabase db;
    std::unique_ptr<test::ConnectedModule> module;
};

TEST_F(ImpressionCataloguesTest, TheWindowOpensWithItsDefaultsAndKeepsItsPlaceOnly)
{
    auto *w = new TFImpressionCatalogues;
    EXPECT_EQ(w->windowTitle(), "Impression de catalogues");
    EXPECT_EQ(w->minimumSize(), QSize(434, 418));
    EXPECT_EQ(w->RBall->text(), "Toute la base");
    EXPECT_EQ(w->RBsoc->text(), QString::fromUtf8("Oeuvres de la société..."));
    EXPECT_EQ(w->RBgrp->text(), "Oeuvres du groupe...");
    EXPECT_EQ(w->RBad->text(), "Oeuvres de l'ayant droit...");
    EXPECT_EQ(w->eNomAd->toolTip(), QString::fromUtf8("Indiquez le début du nom de l'ayant droit"));
    EXPECT_EQ(w->RBtri->title(), "Trier par...");
    EXPECT_EQ(w->RBtriCocv->text(), "Code oeuvre SACEM (cocv)");
    EXPECT_EQ(w->RBtriTitre->text(), "Titre de l'oeuvre");
    EXPECT_EQ(w->cbshowad->text(), "Voir les ayants droit");
    EXPECT_EQ(w->CBac->text(), "Seulement les auteurs/compositeurs");
    EXPECT_EQ(w->CBed->text(), QString::fromUtf8("Seulement les éditeurs"));
    EXPECT_EQ(w->CBallad->text(), "Tous");
    EXPECT_EQ(w->CBpct->text(), "Indiquer les pourcentages");
    EXPECT_EQ(w->CBgrpad->text(), "Grouper par ayant droit");
    EXPECT_EQ(w->BVisualiser->text(), "Visualiser");
    EXPECT_TRUE(w->BVisualiser->isDefault());
    for (QAbstractButton *b : std::initializer_list<QAbstractButton *>{w->RBall, w->RBtriTitre, w->cbshowad,
                                                                       w->CBallad, w->CBpct})
        EXPECT_TRUE(b->isChecked()) << b->objectName().toStdString();
    EXPECT_FALSE(w->CBgrpad->isChecked());
    // The first company by name and the first group of the shared list.
    EXPECT_EQ(w->cSoc->value().toInt(), 1);
    EXPECT_EQ(w->cSoc->displayText(), QString::fromUtf8("Alpha Éditions"));
    EXPECT_FALSE(w->lcbGroupesOeuvres->value().isNull());
    EXPECT_EQ(w->lcbGroupesOeuvres->lookup().dropDownRows, 30);

    // Only the place is stored and brought back.
    core::DM->ARS->WriteInteger(PlacePath, "Left", 40);
    core::DM->ARS->WriteInteger(PlacePath, "Top", 50);
    // The place was written after the window was built, so finding it here shows that it is read
    // when the window is shown, not in the constructor.
    w->show();
    EXPECT_EQ(w->pos(), QPoint(40, 50));
    w->move(60, 70);
    // Once the window is closed, the new place must have replaced the 40 and 50 written above. The
    // checks that follow read the registry through core::DM and no longer touch the window.
    w->close();
    EXPECT_EQ(core::DM->ARS->ReadInteger(PlacePath, "Left"), 60);
    EXPECT_EQ(core::DM->ARS->ReadInteger(PlacePath, "Top"), 70);
    EXPECT_FALSE(core::DM->ARS->ValueExists(PlacePath, "Width"));
    EXPECT_FALSE(core::DM->ARS->ValueExists(PlacePath, "Height"));
}

TEST_F(ImpressionCataloguesTest, EachChoiceEnablesWhatItNeeds)
{
    TFImpressionCatalogues w;
    w.show();
    // The three states in a fixed order: company, group, name. Comparing them together also shows
    // that a choice disables the fields of the others.
    auto enabled = [&] {
        return QList<bool>{w.cSoc->isEnabled(), w.lcbGroupesOeuvres->isEnabled(), w.eNomAd->isEnabled()};
    };
    EXPECT_EQ(enabled(), QList<bool>({false, false, false}));
    w.RBsoc->click();
    EXPECT_EQ(enabled(), QList<bool>({true, false, false}));
    w.RBgrp->click();
    EXPECT_EQ(enabled(), QList<bool>({false, true, false}));
    EXPECT_TRUE(w.CBgrpad->isEnabled());

    // A name's works are always grouped by holder: the box is checked and locked.
    w.RBad->click();
    EXPECT_EQ(enabled(), QList<bool>({false, false, true}));
    EXPECT_TRUE(w.CBgrpad->isChecked());
    EXPECT_FALSE(w.CBgrpad->isEnabled());
    // click() does nothing on a disabled button, as for a user, so the box stays checked.
    // setChecked() would change it despite the lock.
    w.CBgrpad->click();
    EXPECT_TRUE(w.CBgrpad->isChecked());
    // Leaving it unlocks the box, which keeps its state.
    w.RBall->click();
    EXPECT_TRUE(w.CBgrpad->isEnabled());
    EXPECT_TRUE(w.CBgrpad->isChecked());
    w.CBgrpad->click();
    EXPECT_FALSE(w.CBgrpad->isChecked());

    // The roles are a choice among the holders shown.
    for (QRadioButton *b : {w.CBac, w.CBed, w.CBallad})
        EXPECT_TRUE(b->isEnabled());
    w.cbshowad->click();
    for (QRadioButton *b : {w.CBac, w.CBed, w.CBallad})
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    w.cbshowad->click();
    EXPECT_TRUE(w.CBed->isEnabled());
}

TEST_F(ImpressionCataloguesTest, TheStatementAndTheCataloguePrintedForEachChoice)
{
    // The statements are compared exactly once their pieces are joined with newlines, so the
    // trailing spaces in some pieces count. A piece is one line of the clipboard, except the FROM
    // piece, which contains its own line break.
    const QStringList head{
        "SELECT DISTINCT o.idoeu, o.cocv, o.titrelong as titre, o.cotage, COALESCE(s.nom,'?') as societe"};
    // Without grouping, the holder columns are constants and the holders are not joined, so a work
    // gives one row however many holders it has.
    const QString noAd = ", CAST('nom' AS VARCHAR(40)) as nom, 'cc'::VARCHAR(20) as codecle, 0::INT AS idad";
    // With grouping, the real columns make DISTINCT keep one row for each pair of work and holder.
    // PostgreSQL also requires the sort columns a.nom and a.idad to be in the list of a SELECT
    // DISTINCT.
    const QString withAd = ", a.nom, a.codecle, a.idad";
    const QString from = "FROM oeu o\nLEFT JOIN societes s USING(idsociete) ";
    const QString joinAd = "JOIN copyrightad c ON c.idoeu=o.idoeu JOIN ad a ON a.idad=c.idad ";
    // The role conditions go only into the expected pages. The statement on the clipboard is the
    // same as without a role choice, so only the holders' lines show whether the choice was
    // applied.
    const QString publishers = "ca.role IN ('E', 'CE', 'SE', 'ES')";
    const QString authors = "ca.role IN ('A', 'C', 'AC', 'CA')";
    using Choose = std::function<void(TFImpressionCatalogues &)>;
    // One run: the clicks that make the choices, the exact statement expected on the clipboard,
    // and the description from which the pages are computed. Fields not named in an Expect keep
    // their defaults.
    struct Case {
        const char *name;
        Choose choose;
        QStringList statement;
        Expect expect;
    };
    const Case cases[] = {
        {"the whole catalogue by title", [](TFImpressionCatalogues &) {},
         head + QStringList{noAd, from, "WHERE TRUE", "ORDER BY", "titre"}, {}},
        {"by code without shares",
         [](TFImpressionCatalogues &w) {
             w.RBtriCocv->click();
             w.CBpct->click();
         },
         head + QStringList{noAd, from, "WHERE TRUE", "ORDER BY", "cocv"},
         {.order = "o.cocv", .showpct = false}},
        {"without the holders", [](TFImpressionCatalogues &w) { w.cbshowad->click(); },
         head + QStringList{noAd, from, "WHERE TRUE", "ORDER BY", "titre"}, {.showad = false}},
        {"publishers only", [](TFImpressionCatalogues &w) { w.CBed->click(); },
         head + QStringList{noAd, from, "WHERE TRUE", "ORDER BY", "titre"}, {.roles = publishers}},
        {"authors only", [](TFImpressionCatalogues &w) { w.CBac->click(); },
         head + QStringList{noAd, from, "WHERE TRUE", "ORDER BY", "titre"}, {.roles = authors}},
        {"one company",
         [](TFImpressionCatalogues &w) {
             w.RBsoc->click();
             // The statement shows only the parameter :socid, so it is the pages that prove the
             // right value was bound. Company 2 has works 2 and 5: Brume comes first, then the
             // untitled one.
             w.cSoc->setValue(2);
         },
         head + QStringList{noAd, from, "WHERE TRUE", "AND s.idsociete=:socid", "ORDER BY", "titre"},
         {.scope = "o.idsociete = 2"}},
        {"a company without works",
         [](TFImpressionCatalogues &w) {
             w.RBsoc->click();
             // No work matches, so the run must still open a report, with the headings as its only
             // line.
             w.cSoc->setValue(3);
         },
         head + QStringList{noAd, from, "WHERE TRUE", "AND s.idsociete=:socid", "ORDER BY", "titre"},
         {.scope = "o.idsociete = 3"}},
        {"one group",
         [](TFImpressionCatalogues &w) {
             w.RBgrp->click();
             w.lcbGroupesOeuvres->setValue(1);
         },
         head + QStringList{noAd, from, "JOIN OeGroupes og ON og.idoeu=o.idoeu", "WHERE TRUE", "AND og.idgroupe=:idgrp ",
                            "ORDER BY", "titre"},
         {.scope = "o.idoeu IN (SELECT idoeu FROM oegroupes WHERE idgroupe = 1)"}},
        {"the holders whose name begins with dup",
         [](TFImpressionCatalogues &w) {
             // This click checks the grouping box by itself, which is why the expected run is
             // grouped although the box is not touched here.
             w.RBad->click();
             w.eNomAd->setText("dup");
         },
         head + QStringList{withAd, from, joinAd, "WHERE TRUE", "AND a.nom ILIKE :nomad || '%' ", "ORDER BY",
                            "a.nom,a.idad,", "titre"},
         {.grouped = true, .prefix = "dup"}},
        {"grouped by holder", [](TFImpressionCatalogues &w) { w.CBgrpad->click(); },
         head + QStringList{withAd, from, joinAd, "WHERE TRUE", "ORDER BY", "a.nom,a.idad,", "titre"},
         {.grouped = true}},
        {"grouped by holder, by code, publishers of a company without the holders",
         [](TFImpressionCatalogues &w) {
             w.CBgrpad->click();
             w.RBtriCocv->click();
             w.RBsoc->click();
             w.cSoc->setValue(1);
             // Must come before the next click: hiding the holders disables the role buttons, and
             // a click on them would then do nothing. The role choice must not reduce the
             // catalogues, so the authors of works 1 and 3 still get theirs. By code, Ciel (C002)
             // precedes Aube (C003), the reverse of the order by title.
             w.CBed->click();
             w.cbshowad->click();
         },
         head + QStringList{withAd, from, joinAd, "WHERE TRUE", "AND s.idsociete=:socid", "ORDER BY", "a.nom,a.idad,",
                            "cocv"},
         {.scope = "o.idsociete = 1", .grouped = true, .order = "o.cocv", .showad = false}},
    };

    // One window serves all the cases, so a choice that leaked from one run into the next would
    // show as a wrong statement or page.
    TFImpressionCatalogues w;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        resetChoices(w);
        c.choose(w);
        // Forgets the dialogs of earlier cases, so that one found after the click belongs to this
        // run.
        Dialogs::resetScript();
        w.BVisualiser->click();
        EXPECT_TRUE(Dialogs::shown().isEmpty()) << Dialogs::shownTexts().join('\n').toStdString();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.statement.join('\n'));
        report::ReportPreview *preview = w.lastPreview();
        ASSERT_NE(preview, nullptr);
        const report::LaidOutReport &out = preview->report();
        ASSERT_GE(out.pageCount(), 1);
        EXPECT_EQ(out.pages[0].orientation, QPageLayout::Portrait);
        EXPECT_EQ(out.pages[0].margins, QMarginsF(10, 10, 10, 10));
        EXPECT_EQ(out.author, "Le Kest");
        const QList<QStringList> expected = expectedPages(c.expect);
        EXPECT_EQ(printedPages(out), expected);
        // Each holder's catalogue is printed once, whole, on its own page.
        if (c.expect.grouped) {
            // Compares the real number of pages, since the comparison above does not see pages
            // without text.
            EXPECT_EQ(out.pageCount(), expected.size());
            QStringList headers;
            for (const QStringList &page : expected)
                headers << page[1];
            EXPECT_EQ(QSet<QString>(headers.begin(), headers.end()).size(), headers.size());
        }
    }

    // Worked by hand: "dup" finds Dupont and dupuis, not Odupré; the two
    // holders "Martin" each have one catalogue of their own works.
    resetChoices(w);
    w.RBad->click();
    w.eNomAd->setText("dup");
    w.BVisualiserClick();
    const QList<QStringList> dup = printedPages(w.lastPreview()->report());
    ASSERT_EQ(dup.size(), 2);
    // Written out in full so that it does not depend on the queries of the fixture; mid(1) skips
    // the headings at the top of the page. Dupont's catalogue holds works 1 and 5, with the
    // co-holders of work 1 listed as well.
    EXPECT_EQ(dup[0].mid(1), QStringList({"Catalogue de Dupont (D1)", titles(true),
                                           QString::fromUtf8("CT1 C003 Aube Alpha Éditions"), "D1 A Dupont 25,00 25,00 0,00",
                                           "M1 C Martin 25,00 25,00 50,00",
                                           QString::fromUtf8("E1 E Éditions Lune 33,33 33,33 50,00"),
                                           QString::fromUtf8("S1 SE Sous-Éd 16,67 16,67"), "C005 Beta Music",
                                           "D1 A Dupont 100,00 100,00 100,00"}));
    EXPECT_EQ(dup[1][1], "Catalogue de dupuis (D2)");
    resetChoices(w);
    w.CBgrpad->click();
    w.cbshowad->click();
    w.BVisualiserClick();
    QStringList martin;
    for (const QStringList &page : printedPages(w.lastPreview()->report()))
        if (page[1].startsWith("Catalogue de Martin"))
            martin << page.mid(1).join(" | ");
    // M1 holds works 1 and 3, M2 holds works 2 and 3. Sorted by name and title alone, Aube, Brume
    // and Ciel would mix the two holders; with the id in between, each list stays whole and Ciel
    // appears in both.
    EXPECT_EQ(martin, QStringList({QString::fromUtf8("Catalogue de Martin (M1) | CT1 C003 Aube Alpha Éditions | "
                                                     "C002 Ciel Alpha Éditions"),
                                   "Catalogue de Martin (M2) | CT2 C001 Brume Beta Music | "
                                   + QString::fromUtf8("C002 Ciel Alpha Éditions")}));

    // The report's one font.
    for (const report::PlacedItem &item : w.lastPreview()->report().pages[0].items)
        if (item.type == report::PlacedItem::Type::Text) {
            EXPECT_EQ(item.cell->font.family(), "Arial Narrow") << item.text.toStdString();
            EXPECT_EQ(item.cell->font.pointSizeF(), 10);
        }
    w.lastPreview()->close();
}

TEST_F(ImpressionCataloguesTest, TheHoldersAreNotReadWithoutTheirLinesAndErrorsStopTheRun)
{
    TFImpressionCatalogues w;
    // Without "Voir les ayants droit" the holders' statement never runs.
    db.exec("ALTER TABLE copyrightad RENAME TO copyrightad_gone");
    w.cbshowad->setChecked(false);
    w.BVisualiserClick();
    EXPECT_TRUE(Dialogs::shown().isEmpty()) << Dialogs::shownTexts().join('\n').toStdString();
    ASSERT_NE(w.lastPreview(), nullptr);
    w.lastPreview()->close();
    // Destroys the closed preview now, so that lastPreview() is null before the next run.
    // Otherwise the null expected after the error could not be told from a preview left over from
    // this run.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(w.lastPreview(), nullptr);

    w.cbshowad->setChecked(true);
    w.BVisualiserClick();
    // Stops the test here if the count is wrong, because the next line reads the first text.
    ASSERT_EQ(Dialogs::shown().size(), 1);
    EXPECT_TRUE(Dialogs::shownTexts()[0].contains("copyrightad")) << Dialogs::shownTexts()[0].toStdString();
    EXPECT_EQ(w.lastPreview(), nullptr);
    // A run that fails must not leave an override cursor, such as a wait cursor, on the
    // application.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(ImpressionCataloguesTest, NoGroupToChooseOpensNothingAndSaysWhy)
{
    // The links go before the groups, so that none refers to a group already deleted.
    db.exec("DELETE FROM oegroupes; DELETE FROM groupes;");
    // The window takes its groups from a list shared through the module, so the list is read again
    // before the window is built; otherwise it could still offer the deleted groups.
    core::DM->RefreshViewListeGroupesOeuvres();
    TFImpressionCatalogues w;
    EXPECT_TRUE(w.lcbGroupesOeuvres->value().isNull());
    // A known text on the clipboard: finding it unchanged after the run shows that the missing
    // group was noticed before any statement was copied.
    QGuiApplication::clipboard()->setText("avant");
    w.RBgrp->click();
    w.BVisualiserClick();
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Vous devez choisir un groupe."});
    EXPECT_EQ(w.lastPreview(), nullptr);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "avant");
}

} // namespace
