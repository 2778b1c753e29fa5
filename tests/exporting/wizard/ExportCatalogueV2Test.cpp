// The older catalogue export wizard against a seeded database: the way through its
// pages, the CWR page's recipient rules and checks, the selection of the works into
// tmpExportWorkList, the report grid with its double clicks, and the settings kept
// from one window to the next.
#include "../../records/RecordsFixture.h"

#include "core/Utils.h"
#include "exporting/wizard/ExportCatalogueV2.h"
#include "groups/Atelier2.h"
#include "platform/db/MemTable.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/LookupComboBox.h"
#include "records/FicheAD.h"
#include "records/FicheOeuvre.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <set>

using kest::exporting::TFExportCatalogueV2;
using kest::exporting::TReportType;
using kest::ui::Dialogs;
using Page = TFExportCatalogueV2::Page;

namespace {

/// A wizard that records the page its run starts on instead of running.
class RecordingWizard : public TFExportCatalogueV2
{
public:
    using TFExportCatalogueV2::TFExportCatalogueV2;
    // Replaces the export itself, so the page tests see when a run would start, and how often,
    // without writing a file. It returns at once, and the wizard then moves on to its report page.
    void RunCatalogueExport() override { runPages.push_back(currentPage()); }
    std::vector<int> runPages;
};

// Gives the wizard tests a known set of companies and societies, opens windows and reads back what
// they select. Windows made by openWizard belong to no test variable; TearDown deletes those still
// open.
class ExportWizardTest : public kest::test::RecordsTest
{
protected:
    // The seed covers the edges of the lists: a missing three-letter code, one with a leading
    // space, and a CAE code of blanks that must count as none. Existing societies lose their two
    // collecting flags first, so that SACEM and SUISA are the only ones left to offer; ON CONFLICT
    // takes over those already present under the same id.
    void SetUp() override
    {
        RecordsTest::SetUp();
        for (kest::db::PgQuery *q : {module->dm->qTypesGroupes, module->dm->qTypesFilms, module->dm->qLuTerritoires})
            q->open();
        // A registering company without a three-letter code, one with, one without CAE code.
        db.exec(R"(
            INSERT INTO societes (idsociete, nom, codecae, cwr_3lettercode) VALUES
              (1, 'Alpha Éditions', '00123456789', NULL), (2, 'Beta Music', '00987654321', ' BB'),
              (3, 'Gamma', '  ', 'GGG');
            UPDATE sprd SET doesperf=FALSE, doesmech=FALSE;
            INSERT INTO sprd (idsprd, name, doesperf, doesmech) VALUES
              (58, 'SACEM', TRUE, TRUE), (80, 'SUISA', FALSE, TRUE), (99, 'Autre', FALSE, FALSE)
              ON CONFLICT (idsprd) DO UPDATE SET name=EXCLUDED.name, doesperf=EXCLUDED.doesperf,
                                                 doesmech=EXCLUDED.doesmech;
        )");
        // The companies were inserted behind the query's back, so it has to be read again to know
        // them.
        module->dm->qSocietes->refresh();
    }

    void TearDown() override
    {
        // Windows go before the base tears down the module whose queries and connection they use.
        for (QWidget *w : kest::core::ApplicationWindows())
            delete w;
        RecordsTest::TearDown();
    }

    // W lets a test open RecordingWizard in place of the real one. The events are pumped before
    // returning, so what showing the window has queued is done when the test starts clicking.
    template <class W = TFExportCatalogueV2>
    W *openWizard()
    {
        auto *w = new W(nullptr);
        kest::core::ShowMdiChild(w);
        pump();
        return w;
    }

    // Returns the new id, and refreshes the list of groups so that a window can choose the group
    // by that id.
    int newGroup(const QString &name)
    {
        const int id = db.scalar("INSERT INTO groupes (nom) VALUES (" + literal(name) + ") RETURNING idgroupe").toInt();
        module->dm->RefreshViewListeGroupesOeuvres();
        return id;
    }

    // Reads the works the last SelectExportWorks() has kept. The set hides duplicates, so a work
    // listed twice has to be looked for by a separate count.
    std::set<int> selected()
    {
        std::set<int> ids;
        // A temporary table is visible only to the session that made it, so this must be the
        // wizard's own connection.
        kest::db::PgQuery q(module->dm->PgConnection1);
        q.setSql(QStringLiteral("SELECT idoeu FROM tmpExportWorkList"));
        q.open();
        for (q.first(); !q.eof(); q.next())
            ids.insert(q.field(QStringLiteral("idoeu")).asInteger());
        return ids;
    }

    // Texts come in the order of the list, so comparing them checks the sorting along with the
    // content.
    static QStringList listed(const kest::ui::LookupComboBox *box)
    {
        QStringList out;
        for (int i = 0; i < box->lookup().count(); ++i)
            out << box->lookup().textAt(i);
        return out;
    }
};

} // namespace

// Walks the wizard forwards, backwards and forwards again with other formats ticked, because the
// page after the selection has to follow the present ticks and not those of the first pass.
TEST_F(ExportWizardTest, OptionPagesFollowTheTickedFormats)
{
    auto *w = openWizard<RecordingWizard>();
    const int group = newGroup("Catalogue");
    EXPECT_EQ(w->windowTitle(), "Export de catalogue");
    EXPECT_FALSE(w->BOpenGroup->isVisible());
    EXPECT_TRUE(w->RBgrp->isChecked());
    // The default period starts in 2000, so a work created earlier is left out until the user
    // moves the date.
    EXPECT_EQ(w->EDateDu->date(), QDate(2000, 1, 1));
    EXPECT_EQ(w->EDateAu->date(), QDate(2099, 12, 31));

    // Nothing ticked: the welcome page stays, without a word.
    w->BNext->click();
    EXPECT_EQ(w->currentPage(), Page::pgWelcome);
    EXPECT_TRUE(Dialogs::shown().isEmpty());

    // Chrono and BOEM have no options: the selection page leads to the run.
    for (QCheckBox *built : {w->ckExpTypeExcelTSUL, w->ckExpTypeCatalogShipment, w->ckExpTypeGeneric,
                             w->ckExpTypeCWR, w->ckExpTypeChrono, w->ckExpTypeBOEM})
        EXPECT_TRUE(built->isEnabled()) << built->objectName().toStdString();
    w->ckExpTypeChrono->setChecked(true);
    w->ckExpTypeBOEM->setChecked(true);
    w->BNext->click();
    ASSERT_EQ(w->currentPage(), Page::pgWhatToExport);
    // Without a group the selection page would refuse to go on.
    w->lcbGroupesOeuvres->setValue(group);
    w->BNext->click();
    // The run starts once, when the progress page is already the current one.
    EXPECT_EQ(w->runPages, std::vector<int>{Page::pgProgress});
    EXPECT_EQ(w->currentPage(), Page::pgReport);

    // Back to the welcome page (the progress page is passed over), CWR ticked.
    w->BPrevious->click();
    EXPECT_EQ(w->currentPage(), Page::pgWhatToExport);
    w->BPrevious->click();
    w->ckExpTypeCWR->setChecked(true);
    // The first Next goes to the selection page, where the group is still chosen, and the second
    // to the CWR options that now come before the run.
    w->BNext->click();
    w->BNext->click();
    EXPECT_EQ(w->currentPage(), Page::pgCWROptions);
    EXPECT_FALSE(w->isPageVisible(Page::pgTSULOptions));
    EXPECT_TRUE(Dialogs::shown().isEmpty());
}

// The kind of recipient drives the rest of the page: the receiver code, whether a society can be
// chosen, the companies offered and the SE box. Radio buttons are clicked and not just set, so
// that the page reacts as it does for a user.
TEST_F(ExportWizardTest, RecipientRulesOfTheCwrPage)
{
    auto *w = openWizard();
    EXPECT_EQ(w->EReceiver->text(), "000");
    EXPECT_EQ(w->EReceiver->maxLength(), 3);
    EXPECT_TRUE(w->rbInternationalShares->isChecked());
    // No kind of recipient is preset, so the user has to choose one before leaving the page.
    EXPECT_FALSE(w->rbOtherPublishers->isChecked() || w->rbSeveralPROs->isChecked() || w->rbOnePRO->isChecked());
    // Only the societies that collect performing or mechanical rights, by name.
    EXPECT_EQ(listed(w->ESprd), (QStringList{"SACEM", "SUISA"}));
    // The trimmed three-letter code, "ZZZ" without one.
    EXPECT_EQ(w->qCWRSoc->textAt(0, w->qCWRSoc->fieldIndex("cwr_3lettercode")), "ZZZ");
    // Rows come by name, Alpha then Beta. The seeded ' BB' has lost its space, and Gamma is absent
    // because its CAE code is blank.
    EXPECT_EQ(w->qCWRSoc->textAt(1, w->qCWRSoc->fieldIndex("cwr_3lettercode")), "BB");

    w->rbOtherPublishers->click();
    EXPECT_EQ(w->EReceiver->text(), "000");
    EXPECT_FALSE(w->ESprd->isEnabled());
    EXPECT_FALSE(w->ckIncludeSE->isChecked());
    // Another publisher as recipient needs no three-letter code, so Alpha is offered here and
    // disappears once a single society is chosen.
    EXPECT_EQ(listed(w->ECwrSoc), (QStringList{"Alpha Éditions", "Beta Music"}));

    // Alpha is chosen on purpose, so that the next click has a choice to take away.
    w->ECwrSoc->setValue(1);
    w->rbOnePRO->click();
    // the company without a three-letter code is no longer offered, nor chosen
    EXPECT_TRUE(w->ECwrSoc->value().isNull());
    EXPECT_TRUE(w->ESprd->isEnabled());
    // as the user picks it from the list
    emit w->ESprd->activated(w->ESprd->findText("SACEM"));
    // The society's number padded to three digits: 58 gives 058.
    EXPECT_EQ(w->EReceiver->text(), "058");
    EXPECT_TRUE(w->ckIncludeSE->isChecked());
    EXPECT_EQ(listed(w->ECwrSoc), QStringList{"Beta Music"});

    // With a single society as recipient, the SE box follows the kind of shares, off for domestic
    // and on again for international.
    w->rbDomesticShares->click();
    EXPECT_FALSE(w->ckIncludeSE->isChecked());
    w->rbInternationalShares->click();
    EXPECT_TRUE(w->ckIncludeSE->isChecked());

    w->rbSeveralPROs->click();
    // The receiver falls back to 000, so the code of the society chosen before does not stay
    // behind.
    EXPECT_EQ(w->EReceiver->text(), "000");
    EXPECT_FALSE(w->ESprd->isEnabled());
}

// Goes through the refusals of each page in turn. A refusal shows one message and leaves the
// wizard where it is; an accepted page moves on in silence.
TEST_F(ExportWizardTest, PageChecksKeepThePage)
{
    auto *w = openWizard<RecordingWizard>();
    newGroup("Catalogue");
    db.exec("INSERT INTO tags (idtag, name, objecttype) VALUES (5, 'Export', 'G'), (6, 'Œuvre', 'W')");
    w->qTags->refresh();
    // Only tags of object type G can name groups, so the W tag is not offered.
    EXPECT_EQ(listed(w->cbTagGrp), QStringList{"Export"});

    w->ckExpTypeGeneric->setChecked(true);
    w->ckExpTypeCWR->setChecked(true);
    w->BNext->click();
    // One change to the window followed by one Next. Steps build on each other, so their order
    // counts: the third succeeds only because the second switched to tags.
    struct Step {
        std::function<void()> set;
        const char *message; ///< "" when Next moves on
        Page after;
    } steps[] = {
        {[] {}, "Vous devez choisir un groupe à exporter", Page::pgWhatToExport},
        {[&] { w->rbTagGrp->click(); }, "Vous devez choisir un tag de groupes à exporter", Page::pgWhatToExport},
        {[&] { w->cbTagGrp->setValue(5); }, "", Page::pgGenericOptions},
        {[&] { w->EGenericFileName->setEditText("fait main.ecg"); }, "Vous devez choisir un modèle d'export",
         Page::pgGenericOptions},
    };
    for (const Step &s : steps) {
        // The reset comes before the change, so a message raised by the change itself would be
        // caught too.
        Dialogs::resetScript();
        s.set();
        w->BNext->click();
        EXPECT_EQ(Dialogs::shownTexts(), s.message[0] ? QStringList{QString::fromUtf8(s.message)} : QStringList{})
            << s.message;
        EXPECT_EQ(w->currentPage(), s.after) << s.message;
    }

    // The CWR page, its three checks in their order.
    w->BPrevious->click();
    // With the generic format unticked its page no longer stands between the selection and the CWR
    // page, and its missing model cannot block the way.
    w->ckExpTypeGeneric->setChecked(false);
    w->BPrevious->click();
    w->BNext->click();
    w->BNext->click();
    ASSERT_EQ(w->currentPage(), Page::pgCWROptions);
    // Delta gets a CAE code at first, otherwise the list would not offer it and it could not be
    // chosen.
    db.exec("INSERT INTO societes (idsociete, nom, codecae) VALUES (4, 'Delta', '00111111111')");
    w->qCWRSoc->refresh();
    Step cwr[] = {
        {[] {}, "Vous devez choisir le type de destinataire", Page::pgCWROptions},
        {[&] { w->rbOtherPublishers->click(); }, "La société effectuant le dépôt doit être indiquée",
         Page::pgCWROptions},
        {[&] {
             // The choice is made while Delta is still listed with its code; the code is then
             // removed in the database.
             w->ECwrSoc->setValue(4);
             // the company's code removed since the list was read
             db.exec("UPDATE societes SET codecae=NULL WHERE idsociete=4");
             // The usual filter would drop Delta on rereading, and the check for a missing company
             // would answer instead. The replacement relies on the exact text of the WHERE clause:
             // if that text changes, it does nothing and this step fails.
             w->qCWRSoc->setSql(QString(w->qCWRSoc->sql()).replace("WHERE COALESCE(TRIM(codecae),'')<>''", "WHERE TRUE"));
             w->qCWRSoc->open();
         },
         "La société effectuant le dépôt doit avoir un code CAE", Page::pgCWROptions},
    };
    for (const Step &s : cwr) {
        Dialogs::resetScript();
        s.set();
        w->BNext->click();
        EXPECT_EQ(Dialogs::shownTexts(), QStringList{QString::fromUtf8(s.message)});
        EXPECT_EQ(w->currentPage(), s.after);
    }
    Dialogs::resetScript();
    // Beta has a CAE code, so nothing holds the page back any more and Next reaches the run.
    w->ECwrSoc->setValue(2);
    w->BNext->click();
    EXPECT_TRUE(Dialogs::shown().isEmpty());
    EXPECT_EQ(w->runPages.size(), 1u);
}

// Four works are laid out so that each filter changes the outcome for at least one of them: date,
// company, export flag, group, tag and holder name.
TEST_F(ExportWizardTest, SelectionOfTheWorks)
{
    // The names differ in case, and O'Dupré contains "Dup" without starting with it, so a search
    // inside the name would be noticed.
    const int dupont = newHolder("Dupont");
    const int dupuis = newHolder("dupuis");
    const int odup = newHolder("O'Dupré");
    const int other = newHolder("Martin");
    // newWork makes the work and the update then sets what the filters look at; company 0 stands
    // for none and is stored as NULL.
    auto work = [&](const char *title, const char *created, bool donotexport = false, int societe = 0) {
        const int id = newWork(title);
        db.exec(QString("UPDATE oeu SET created='%1', donotexport=%2, idsociete=%3 WHERE idoeu=%4")
                    .arg(created, donotexport ? "TRUE" : "FALSE", societe ? QString::number(societe) : "NULL")
                    .arg(id));
        return id;
    };
    const int w1 = work("Un", "2001-05-01 10:00", false, 1);
    // Created in the last minute of a day: an end date compared as midnight would lose it, while
    // the comparison by date keeps it.
    const int w2 = work("Deux", "2010-12-31 23:59", false, 2);
    // One day before the wizard's default start date.
    const int w3 = work("Trois", "1999-12-31 12:00", false, 1);
    const int w4 = work("Quatre", "2005-01-01 00:00", true, 1);
    // Two lines of the same work match "du", which the count at the end relies on.
    newLine(w1, dupont, "C");
    newLine(w1, dupuis, "A");
    newLine(w2, other, "C");
    newLine(w4, dupuis, "C");
    newLine(w3, odup, "C");
    const int group = newGroup("G");
    db.exec(QString("INSERT INTO oegroupes (idgroupe, idoeu) VALUES (%1, %2), (%1, %3)").arg(group).arg(w1).arg(w4));
    // The tag reaches the works through its group: tag 7 is linked to the group, and the group
    // holds w2 and w3.
    const int tagged = newGroup("T");
    db.exec(QString("INSERT INTO oegroupes (idgroupe, idoeu) VALUES (%1, %2), (%1, %3);"
                    "INSERT INTO tags (idtag, name, objecttype) VALUES (7, 'Envoi', 'G');"
                    "INSERT INTO taglinks (idgroupe, idtag) VALUES (%1, 7)")
                .arg(tagged).arg(w2).arg(w3));

    auto *w = openWizard();
    w->qTags->refresh();
    // Cases are cumulative, each changing the window left by the one before. Under "company" the
    // period still ends on 2010-12-30 and the export flag is still ignored, which gives w1, w3 and
    // w4. Under "tag" the end date returns to 2099 while the start stays at 1999-12-31, so w3
    // counts. An empty prefix matches any holder, and each of the four works has a line.
    const struct Case {
        const char *label;
        std::function<void()> set;
        std::set<int> expected;
    } cases[] = {
        {"whole base, still dated", [&] { w->RBall->click(); }, {w1, w2}},
        {"whole base, earlier start", [&] { w->EDateDu->setDate(QDate(1999, 12, 31)); }, {w1, w2, w3}},
        {"last day whole", [&] { w->EDateAu->setDate(QDate(2010, 12, 31)); }, {w1, w2, w3}},
        {"last day excluded", [&] { w->EDateAu->setDate(QDate(2010, 12, 30)); }, {w1, w3}},
        {"not-to-export ignored", [&] { w->ckHonorDoNotExport->setChecked(false); }, {w1, w3, w4}},
        {"company", [&] { w->RBsoc->click(); w->cSoc->setValue(1); }, {w1, w3, w4}},
        {"group", [&] { w->RBgrp->click(); w->lcbGroupesOeuvres->setValue(group); }, {w1, w4}},
        {"group, not-to-export honoured", [&] { w->ckHonorDoNotExport->setChecked(true); }, {w1}},
        {"tag", [&] { w->rbTagGrp->click(); w->cbTagGrp->setValue(7); w->EDateAu->setDate(QDate(2099, 12, 31)); },
         {w2, w3}},
        {"holder prefix, any case", [&] { w->RBad->click(); w->eNomAd->setText("Dup"); }, {w1}},
        {"holder prefix, not-to-export ignored", [&] { w->ckHonorDoNotExport->setChecked(false); }, {w1, w4}},
        {"holder prefix, quote", [&] { w->eNomAd->setText("o'dup"); }, {w3}},
        {"holder prefix, quote and SQL", [&] { w->eNomAd->setText("x' OR '1'='1"); }, {}},
        {"holder prefix, every holder", [&] { w->eNomAd->setText(""); }, {w1, w2, w3, w4}},
    };
    for (const Case &c : cases) {
        c.set();
        // Called directly, past the pages and their checks. Each call must replace the previous
        // list, since the result is compared exactly.
        w->SelectExportWorks();
        EXPECT_EQ(selected(), c.expected) << c.label;
    }
    // A work is listed once however many of its lines match.
    w->eNomAd->setText("du");
    // Three lines match: Dupont and dupuis on w1, dupuis on w4. DISTINCT brings them down to two
    // works.
    w->SelectExportWorks();
    kest::db::PgQuery count(module->dm->PgConnection1);
    count.setSql("SELECT COUNT(*) AS n FROM tmpExportWorkList");
    count.open();
    EXPECT_EQ(count.field("n").asInteger(), 2);

    // The statement as run, on the clipboard.
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              "CREATE TEMP TABLE tmpExportWorkList AS\nSELECT DISTINCT o.idoeu\nFROM oeu o \n"
              "LEFT JOIN societes s USING(idsociete) \n\n"
              "JOIN copyrightad ca USING(idoeu) JOIN AD a ON a.idad=ca.idad AND a.nom ILIKE :nomad\n\n"
              "WHERE o.created::DATE BETWEEN :date1::DATE AND :date2::DATE\n\n");
}

// Feeds reports straight into the window, without an export, then follows them from the counters
// to the table, the grid and the forms opened by a double click.
TEST_F(ExportWizardTest, ReportGridOpensWhatARowNames)
{
    const int work = newWork("Chanson");
    const int holder = newHolder("Dupont");
    auto *w = openWizard();
    // isVisibleTo asks whether the label would show with its parent. isVisible would be false
    // anyway here, as the report page is not the current one.
    EXPECT_TRUE(w->lNoReport->isVisibleTo(w->lNoReport->parentWidget()));
    EXPECT_EQ(w->lNoReport->text(), "Aucune erreur détectée");

    kest::exporting::RegisterCwrReportClasses();
    // 44 characters: longer than the 20 kept in WorkTitle but within the 200 of ObjectName, so
    // only the first is cut, to "Un titre bien plus l".
    const QString title = "Un titre bien plus long que vingt caractères";
    // The three kinds differ in what they count and name: the warning and the error each raise
    // their own counter, the information neither.
    w->OnExporterReport(nullptr, "Tiers", TReportType::rtWarning, 0, "CWR", work, title, 99, "W", "ignoré", "Alerte");
    w->OnExporterReport(nullptr, "Tiers", TReportType::rtError, 0, "", work, title, holder, "AD", "Dupont", "Erreur");
    w->OnExporterReport(nullptr, "", TReportType::rtInfo, 0, "", work, title, 0, "W", "", "Info");
    EXPECT_EQ(w->NbWarnings, 1);
    EXPECT_EQ(w->NbErrors, 1);
    EXPECT_FALSE(w->lNoReport->isVisibleTo(w->lNoReport->parentWidget()));
    kest::db::MemTable *t = w->vtReports;
    ASSERT_EQ(t->recordCount(), 3);
    EXPECT_EQ(t->value(0, "ReportType").toInt(), 2);
    // For an object of type W the work's own id and title are stored, and the 99 and "ignoré"
    // passed with it are dropped. The AD row below keeps its holder's id.
    EXPECT_EQ(t->value(0, "ObjectId").toInt(), work);
    EXPECT_EQ(t->value(0, "ObjectName").toString(), title.left(200));
    EXPECT_EQ(t->value(0, "WorkTitle").toString(), title.left(20));
    EXPECT_EQ(t->value(0, "WorkString").toString(), title + QString(" [%1]").arg(work));
    EXPECT_EQ(t->value(1, "ObjectId").toInt(), holder);
    EXPECT_EQ(t->value(1, "ObjectType").toString(), "AD");
    EXPECT_FALSE(w->vReport->isColumnVisible("WorkId"));
    EXPECT_FALSE(w->vReport->isColumnVisible("WorkTitle"));
    // Grid rows are not table records: the group row takes row 0, so row 1 shows record 0, the
    // warning.
    EXPECT_EQ(w->vReport->displayText(1, "ReportType"), "Warn");

    // Row 0 is the work's group row, which stays open and opens nothing.
    ASSERT_EQ(w->vReport->rowKind(0), kest::ui::DataGrid::RowKind::GroupHeader);
    w->vReport->collapseAll();
    EXPECT_TRUE(w->vReport->isGroupExpanded(0));
    w->vReportDblClick(0);
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{"Cliquez sur l'une des lignes de cette œuvre"});
    // gridRowOf turns a record number into its grid row, past the group row: record 0 is the
    // work's report, record 1 the holder's.
    w->vReportDblClick(w->vReport->gridRowOf(0));
    w->vReportDblClick(w->vReport->gridRowOf(1));
    int works = 0, holders = 0;
    // The windows are counted by type, so a form opened twice or for the wrong kind of object
    // shows up.
    for (QWidget *win : kest::core::ApplicationWindows()) {
        works += qobject_cast<kest::records::TFFicheOeuvre *>(win) != nullptr;
        holders += qobject_cast<kest::records::TFSaisieAD *>(win) != nullptr;
    }
    EXPECT_EQ(works, 1);
    EXPECT_EQ(holders, 1);
}

// The first window lives in its own block so that its pointer cannot be used after closing.
TEST_F(ExportWizardTest, ANewWindowRestoresTheStoredSettings)
{
    {
        auto *w = openWizard();
        w->ckExpTypeCWR->setChecked(true);
        w->ECWRDestDir->setText("/tmp/cwr");
        w->EFichier->setText("/tmp/export.xlsx");
        // The settings have to be stored by the time the closing and its events are over, because
        // the next window reads them while it opens.
        w->close();
        pump();
    }
    auto *w = openWizard();
    EXPECT_TRUE(w->ckExpTypeCWR->isChecked());
    // A format left unticked comes back unticked, so the ticks are restored one by one.
    EXPECT_FALSE(w->ckExpTypeChrono->isChecked());
    EXPECT_EQ(w->ECWRDestDir->text(), "/tmp/cwr");
    EXPECT_EQ(w->EFichier->text(), "/tmp/export.xlsx");
}
