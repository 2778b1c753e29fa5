// The copyright preview and the work tree, driven offscreen on the two worked
// examples of tests/fixtures/chains.
#include "RecordsFixture.h"

#include "core/Utils.h"
#include "core/Utils_Registry.h"
#include "platform/db/DatasetModel.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/LookupComboBox.h"
#include "platform/ui/TreeList.h"
#include "records/CopyrightPreview.h"
#include "records/FicheOeuvre.h"
#include "records/frameArboOeuvre.h"
#include "records/frameFicheOeuvreCopyright11.h"

#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QToolButton>

using kest::records::TFCopyrightPreview;
using kest::records::TfrmArboOeuvre;
using kest::ui::DataGrid;

namespace {

// Loads a worked example, opens one of the windows on it and reads the result back from grid rows,
// tree nodes and queries.
class ChainWindowsTest : public kest::test::RecordsTest
{
protected:
    // Runs the files in the order given, so a file that builds on another must come after it; the
    // tests put world.sql first. A failed ASSERT leaves this function only, and the calling test
    // carries on although it is marked as failed.
    void load(std::initializer_list<const char *> files)
    {
        for (const char *name : files) {
            QFile f(QStringLiteral(KEST_FIXTURES_DIR "/chains/") + QLatin1String(name));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name;
            db.exec(QString::fromUtf8(f.readAll()));
        }
        // The shared lists learn the holders and third parties just made.
        for (kest::db::PgQuery *q : {module->dm->qThirdParty, module->dm->qluAdRoy}) {
            // These queries keep the rows they have read, so they must be closed and opened again
            // to see what was just inserted.
            q->close();
            q->open();
        }
    }

    std::unique_ptr<TFCopyrightPreview> preview(int idoeu, int idthirdparty)
    {
        auto w = std::make_unique<TFCopyrightPreview>(nullptr, idoeu, idthirdparty);
        // The returned unique_ptr owns the window, so deletion on close is switched off; otherwise
        // closing it would lead to a second delete.
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        w->resize(1200, 700);
        w->show();
        return w;
    }

    // The frame gets its connection and lookup lists first and its work second. Callers then call
    // Fill() themselves to load the tree.
    std::unique_ptr<TfrmArboOeuvre> tree(int idoeu, int idthirdparty)
    {
        auto f = std::make_unique<TfrmArboOeuvre>();
        f->initializeFrame(module->dm->PgConnection1, module->dm->dsluAdRoy, module->dm->dsThirdParty);
        f->initializeWork(idoeu, idthirdparty);
        return f;
    }

    // Returns display rows, from top to bottom, so the first footer in the list belongs to the
    // first group.
    static QList<int> groupRows(const DataGrid *g, DataGrid::RowKind kind)
    {
        QList<int> rows;
        for (int r = 0; r < g->rowCount(); ++r)
            if (g->rowKind(r) == kind)
                rows << r;
        return rows;
    }

    // The role is needed as well as the holder because one holder can appear in several lines, as
    // 21 does in the second example. Returns -1 when no data row matches.
    static int dataRowOf(const DataGrid *g, int idad, const QString &role)
    {
        for (int r = 0; r < g->rowCount(); ++r)
            if (g->rowKind(r) == DataGrid::RowKind::Data && g->value(r, QStringLiteral("r_idad")).toInt() == idad
                && g->value(r, QStringLiteral("r_role")).toString() == role)
                return r;
        return -1;
    }

    /// The tree as "holder role" lines, children indented under their parent.
    static QStringList shape(const kest::ui::TreeList *t)
    {
        QStringList out;
        // Goes depth first: a node is written before its children, and the depth grows by one at
        // each level, which adds two spaces. It is a std::function so that the lambda can call
        // itself.
        std::function<void(int, int)> walk = [&](int row, int depth) {
            out << QString(depth * 2, QLatin1Char(' ')) + t->displayText(row, QStringLiteral("r_idad")) + u' '
                       + t->displayText(row, QStringLiteral("role"));
            for (int child : t->childRows(row))
                walk(child, depth + 1);
        };
        for (int root : t->rootRows())
            walk(root, 0);
        return out;
    }
};

} // namespace

TEST_F(ChainWindowsTest, PreviewGroupsTheChainsWithTheirSumsHintsAndMessages)
{
    load({"world.sql", "example2.sql"});
    auto w = preview(102, 2);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Deux chaînes (102)"));
    DataGrid *g = w->vCopyrightPreview;
    EXPECT_EQ(w->qFindCtr->recordCount(), 5);
    EXPECT_EQ(groupRows(g, DataGrid::RowKind::GroupHeader).size(), 2);
    const QList<int> footers = groupRows(g, DataGrid::RowKind::GroupFooter);
    ASSERT_EQ(footers.size(), 2);
    // Each chain collects 50, and the footer of the whole grid adds up to 100, which shows that
    // group sums and the total are worked out over the same rows.
    EXPECT_DOUBLE_EQ(g->groupFooterValue(footers.at(0), QStringLiteral("r_mechcoll")).toDouble(), 50);
    EXPECT_DOUBLE_EQ(g->groupFooterValue(footers.at(1), QStringLiteral("r_mechcoll")).toDouble(), 50);
    EXPECT_DOUBLE_EQ(g->footerValue(QStringLiteral("r_mechcoll")).toDouble(), 100);
    EXPECT_DOUBLE_EQ(g->footerValue(QStringLiteral("r_perfowned")).toDouble(), 100);
    ASSERT_TRUE(g->footerStyle(QStringLiteral("r_perfowned")).has_value());
    EXPECT_TRUE(g->footerStyle(QStringLiteral("r_perfowned"))->bold.value_or(false));
    // No message: the messages group stays hidden.
    EXPECT_TRUE(w->grpErrors->isHidden());

    // Hints: the holder's id, the territory's names, the agreement's parties.
    const int se = dataRowOf(g, 21, QStringLiteral("SE"));
    const int creator = dataRowOf(g, 13, QStringLiteral("A"));
    ASSERT_GE(se, 0);
    EXPECT_EQ(g->cellHint(se, QStringLiteral("r_fullname")), "21");
    EXPECT_EQ(g->cellHint(se, QStringLiteral("r_codecg")),
              QStringLiteral("701 (General agreement with a society): Foxglove → Éditions Lumen ()"));
    EXPECT_EQ(g->cellHint(creator, QStringLiteral("r_codecg")), QString());
    EXPECT_EQ(g->cellHint(se, QStringLiteral("r_aggtisnname")), "France");

    // The countries of a line, in the panel.
    EXPECT_TRUE(w->pnlCountries->isHidden());
    // dataRowOf() gives a display row, which also counts group headers and footers, while the
    // focus is set by source row; sourceRow() converts between the two.
    g->setFocusedSourceRow(g->sourceRow(se));
    w->BViewCountries->setChecked(true);
    EXPECT_FALSE(w->pnlCountries->isHidden());
    ASSERT_EQ(w->qPays->recordCount(), 1);
    EXPECT_EQ(w->qPays->field(QStringLiteral("nom")).asString(), "France");

    // In English the territory names come from nom_en.
    auto source = std::make_shared<kest::l10n::MemoryTranslationSource>();
    // The language is registered with no texts at all. The names below can therefore come only
    // from the data, not from a translation.
    source->setLanguage(QStringLiteral("en"), {});
    kest::l10n::LanguageManager::instance().setSource(source);
    ASSERT_TRUE(kest::l10n::LanguageManager::instance().setLanguage(QStringLiteral("en")));
    EXPECT_EQ(g->cellHint(se, QStringLiteral("r_aggtisnname")), "FRANCE");
    // The hint follows the language at once, but the country query keeps the rows it has read
    // until the focus handler runs again, so the handler is called directly.
    w->vCopyrightPreviewFocusedRecordChanged();
    EXPECT_EQ(w->qPays->field(QStringLiteral("nom")).asString(), "FRANCE");
    // The language manager is shared by the whole process, so French is put back before the
    // remaining checks and the tests that follow.
    ASSERT_TRUE(kest::l10n::LanguageManager::instance().setLanguage(QStringLiteral("fr")));

    // The World partner: a holder on two rows leaves a warning, shown.
    w->EThirdParty->setValue(1);
    // Setting the value from code is followed by a direct call to the handler that reloads the
    // preview, as closing the list would do for a user.
    w->ETypePropertiesCloseUp();
    EXPECT_EQ(w->qFindCtr->recordCount(), 6);
    EXPECT_FALSE(w->grpErrors->isHidden());
    EXPECT_EQ(w->qdebug->recordCount(), 1);
    EXPECT_EQ(w->qdebug->field(QStringLiteral("step")).asString(), "ROWS");
}

// Changes the type, then the agreement's parties, and watches the row count and the sums follow.
// It ends with the double click that opens a holder.
TEST_F(ChainWindowsTest, PreviewFollowsTheTypeAndCountsEachAssignorOfAnAgreement)
{
    load({"world.sql", "example1.sql"});
    auto w = preview(101, 1);
    EXPECT_EQ(w->qFindCtr->recordCount(), 3);
    // The catalogue shipment keeps the publisher's empty share tied to its sub-publisher.
    w->EType->setValue(QStringLiteral("CS"));
    w->ETypePropertiesCloseUp();
    EXPECT_EQ(w->qFindCtr->recordCount(), 4);
    w->EType->setValue(QStringLiteral("CWR"));
    w->ETypePropertiesCloseUp();

    // Two assignors on the agreement: the sub-publisher's line comes twice, and so
    // does its share in the sums.
    db.exec(QStringLiteral("INSERT INTO agreementsactors (idagreement, idactor, isassignor) VALUES (501, 22, true)"));
    // The preview does not notice a row inserted behind its back, so it has to be refreshed before
    // counting.
    w->BRefreshClick();
    EXPECT_EQ(w->qFindCtr->recordCount(), 4);
    // The footer adds up the rows as they are returned, without removing repeats, so the share
    // that appears twice takes the sum to 200.
    EXPECT_DOUBLE_EQ(w->vCopyrightPreview->footerValue(QStringLiteral("r_perfcoll")).toDouble(), 200);

    // A double click opens the rights holder once its window exists.
    kest::core::UnregisterRecordForm(QStringLiteral("idad"));
    w->vCopyrightPreview->setFocusedSourceRow(0);
    w->vCopyrightPreviewDblClick();
    QList<int> opened;
    kest::core::RegisterRecordForm(QStringLiteral("idad"), [&](int id) -> QWidget * {
        opened << id;
        return nullptr;
    });
    w->vCopyrightPreviewDblClick();
    // Unregistered before the ASSERT, which could leave the test early: the registered lambda
    // refers to the local list and must not outlive it.
    kest::core::UnregisterRecordForm(QStringLiteral("idad"));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.at(0),
              w->vCopyrightPreview->focusedValue(QStringLiteral("r_idad")).toInt());
}

TEST_F(ChainWindowsTest, WorkWindowTreeTakesTheStoredThirdPartyAndOpensThePreview)
{
    load({"world.sql", "example2.sql"});
    const QString token = kest::core::UserSettingsPrefix + QStringLiteral(".defaultterritory");
    // Stored before the window is created, because the window takes its starting third party from
    // this setting.
    kest::core::SetSetting(token, QStringLiteral("2"));
    auto w = std::make_unique<kest::records::TFFicheOeuvre>(nullptr, 102);
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    w->show();
    EXPECT_EQ(w->frmArbo->ThirdParty().toInt(), 2);
    EXPECT_EQ(w->frmArbo->tlArbo2->rootRows().size(), 2);

    // The copyright tab's button opens the preview for the tree's third party.
    kest::ui::GridNavigator *nav = w->frmCopyright->gCopyright->navigator();
    ASSERT_TRUE(nav->isButtonEnabled(w->frmCopyright->NavBtn_Preview));
    nav->click(w->frmCopyright->NavBtn_Preview);
    TFCopyrightPreview *opened = nullptr;
    // The button hands nothing back, so the preview is looked for by type among the application's
    // open windows.
    for (QWidget *window : kest::core::ApplicationWindows())
        if (auto *p = qobject_cast<TFCopyrightPreview *>(window))
            opened = p;
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->idoeu, 102);
    EXPECT_EQ(opened->idthirdparty, 2);
    opened->close();

    // The tree's choice is stored at close.
    w->frmArbo->ckThirdParty->setValue(1);
    EXPECT_TRUE(w->close());
    EXPECT_EQ(kest::core::GetSetting(token), "1");
    pump();
}

TEST_F(ChainWindowsTest, WithoutAStoredThirdPartyTheTreeTakesTheCurrentThirdPartyNotACountryGroup)
{
    load({"world.sql", "example1.sql"});
    // Places the shared query on its first record and notes its id, which is what the window must
    // fall back on.
    module->dm->qThirdParty->first();
    const int current = module->dm->qThirdParty->field(QStringLiteral("idthirdparty")).asInteger();
    auto w = std::make_unique<kest::records::TFFicheOeuvre>(nullptr, 101);
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    w->show();
    ASSERT_TRUE(w->TreeThirdParty().has_value());
    EXPECT_EQ(*w->TreeThirdParty(), current);
    EXPECT_EQ(w->frmArbo->ThirdParty().toInt(), current);
    EXPECT_TRUE(w->close());
    pump();
}

TEST_F(ChainWindowsTest, OnADatabaseWithoutThirdPartiesTheTreeShowsTheWorksShares)
{
    // A fresh database: three holders on a work, no third party, the holders'
    // lookup not read yet.
    db.exec("INSERT INTO ad (idad, nom) VALUES (501, 'Auteur'), (502, 'Compositeur'), (503, 'Éditeur');"
            "INSERT INTO oeu (idoeu, titrelong) VALUES (700, 'Trois parts');"
            "INSERT INTO copyrightad (idoeu, idad, role, lettrage, iscontrolled, perfowned, mechowned, syncowned)"
            " VALUES (700, 501, 'A', 'A', true, 25, 25, 25), (700, 502, 'C', 'A', true, 25, 25, 25),"
            " (700, 503, 'E', 'A', true, 50, 50, 50)");
    module->dm->qThirdParty->close();
    module->dm->qThirdParty->open();
    // Closed and not reopened, unlike the third parties, so the window meets a holders' list that
    // is not loaded and must still show names.
    module->dm->qluAdRoy->close();
    ASSERT_EQ(module->dm->qThirdParty->recordCount(), 0);
    auto w = std::make_unique<kest::records::TFFicheOeuvre>(nullptr, 700);
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    w->show();
    QStringList holders;
    for (const QString &line : shape(w->frmArbo->tlArbo2))
        holders << line.trimmed().section(u' ', 0, 0);
    holders.sort();
    EXPECT_EQ(holders, (QStringList{"Auteur", "Compositeur", "Éditeur"})) << shape(w->frmArbo->tlArbo2).join(u'|').toStdString();
    EXPECT_TRUE(w->close());
    pump();
}

TEST_F(ChainWindowsTest, TreeShowsEachChainFromItsTopHolderDown)
{
    load({"world.sql", "example2.sql"});
    auto f = tree(102, 2);
    f->Fill();
    // Two chains, two roots; 21 is in both, once in each branch.
    EXPECT_EQ(shape(f->tlArbo2),
              (QStringList{"Éditions Lumen SE", "  Foxglove E", "    Chloé Creator A", "Éditions Lumen E",
                           "  Bruno Creator C"}));
    EXPECT_TRUE(f->lblErrors->isHidden());
    // The World partner leaves a warning: the label shows.
    f->ckThirdParty->setValue(1);
    f->Fill();
    EXPECT_FALSE(f->lblErrors->isHidden());

    // No third party: the tree is the world's.
    f->ckThirdParty->clearValue();
    // Closed first, so that finding the query active afterwards proves that Fill() opened it again
    // without a third party.
    f->qArbo2->close();
    f->Fill();
    EXPECT_TRUE(f->qArbo2->isActive());
    EXPECT_FALSE(f->tlArbo2->rootRows().isEmpty());
}

TEST_F(ChainWindowsTest, AFillDuringAFillDoesNothingAndAFailedFillBlocksNoOther)
{
    load({"world.sql", "example1.sql"});
    auto f = tree(101, 1);
    int opens = 0;
    bool nestedSawFlag = false;
    // The hook runs inside Fill(), right after the query opens, and calls Fill() again. If the
    // inner call were not ignored, it would open the query and enter the hook once more, so opens
    // would pass 1.
    f->qArbo2->afterOpen = [&](kest::db::PgQuery &) {
        ++opens;
        nestedSawFlag = f->IsFilling();
        f->Fill();
    };
    f->Fill();
    EXPECT_EQ(opens, 1);
    EXPECT_TRUE(nestedSawFlag);
    EXPECT_FALSE(f->IsFilling());

    // A fill that fails leaves the next one free to run, here and in any other tree.
    f->qArbo2->afterOpen = nullptr;
    // Renaming the database function makes the tree's query fail. The flag must be cleared even
    // when the error leaves Fill() as an exception, or later fills would be taken for nested ones
    // and skipped.
    db.exec(QStringLiteral("ALTER FUNCTION findcontracts2(text, integer, text) RENAME TO fc2_away"));
    EXPECT_ANY_THROW(f->Fill());
    EXPECT_FALSE(f->IsFilling());
    db.exec(QStringLiteral("ALTER FUNCTION fc2_away(text, integer, text) RENAME TO findcontracts2"));
    // A second tree and then the first are filled, which shows that the failure blocked neither
    // another frame nor the one it happened in.
    auto other = tree(101, 1);
    other->Fill();
    f->Fill();
    EXPECT_EQ(f->tlArbo2->rootRows().size(), 1);
    EXPECT_EQ(other->tlArbo2->rootRows().size(), 1);
}
