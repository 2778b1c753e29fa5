// Every window in both languages: the shipped English file is loaded with each
// of its texts marked, every window of the program is opened offscreen, and
// every text it shows (captions, buttons, tabs, group titles, grid columns and
// footers, property-grid rows, actions and menus, hints) must carry the mark,
// save the texts that are the same in every language. The same walk after a
// switch from French with the windows open finds the texts that do not follow
// the language; after the switch back, no mark may be left anywhere.
#include "../app/AppFixture.h"

#include "app/Main.h"
#include "core/DataModule.h"
#include "core/LangConsts.h"
#include "l10n/FileTranslationSource.h"
#include "l10n/LanguageManager.h"
#include "listviews/ListTemplatesEditor.h"
#include "listviews/frameSmartList.h"
#include "platform/db/PgQuery.h"
#include "platform/report/ReportPreview.h"
#include "platform/ui/ColorChooser.h"
#include "platform/ui/BandedGrid.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/LookupComboBox.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/VerticalGrid.h"
#include "core/zelAskCounterValue.h"
#include "core/zelAskDate.h"
#include "core/zelAskText.h"
#include "documents/AskReglement.h"
#include "documents/FicheBMdoc.h"
#include "documents/GenDocs.h"
#include "groups/Atelier2.h"
#include "groups/FicheExploitationFilm.h"
#include "groups/GroupesDisques.h"
#include "groups/HitParadeGroupes.h"
#include "groups/LettrageOeuvre.h"
#include "groups/VerifGroupeDisques.h"
#include "importing/AskIdentifieOeuvre.h"
#include "importing/ImportCataloguesDialogs.h"
#include "importing/ImportCataloguesWizard.h"
#include "importing/ListeImports.h"
#include "importing/MatchRights.h"
#include "l10n/TranslationEditor.h"
#include "platform/report/ReportDesigner.h"
#include "records/AppliquerModeleOeuvre.h"
#include "records/ChangeActorType.h"
#include "records/FusionnerOeuvres.h"
#include "statements/DecomptesV10.h"
#include "statements/QuenzOption.h"
#include "statements/VerifReversements.h"
#include "tools/zelMantis.h"
#include "groups/frameFicheGroupeAtelier.h"
#include "groups/frameFicheGroupeOeuvresDuGroupe.h"
#include "platform/ui/TileBar.h"
#include "records/Agreement.h"
#include "records/CopyrightPreview.h"
#include "records/FicheAD.h"
#include "records/FicheAnnuaire.h"
#include "records/FicheDroits.h"
#include "records/FicheExploitationPub.h"
#include "records/FicheOeuvre.h"

#include "TestDatabase.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPdfDocument>
#include <QPointer>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace kest::l10n;
using kest::app::TFMain;
using kest::test::ConnectedModule;
using kest::test::TestDatabase;
using kest::ui::Dialogs;

namespace {

const QString Open = QStringLiteral("\u27e6");
const QString Close = QStringLiteral("\u27e7");

/// The shipped English file, each text between marks.
class MarkedSource : public TranslationSource
{
public:
    explicit MarkedSource(QString folder) : m_files(std::move(folder)) {}
    std::optional<LanguageTexts> load(const QString &code) override
    {
        std::optional<LanguageTexts> texts = m_files.load(code);
        if (texts && code == QLatin1String("en"))
            for (auto it = texts->texts.begin(); it != texts->texts.end(); ++it)
                it.value() = Open + it.value() + Close;
        return texts;
    }

private:
    FileTranslationSource m_files;
};

bool marked(const QString &text) { return text.contains(Open) || text.contains(Close); }

// Texts that are the same in every language.
const QSet<QString> &sameInEveryLanguage()
{
    static const QSet<QString> texts = [] {
        QSet<QString> s;
        // The wording the French interface already has in English.
        for (const char *t : {"Works list", "Create", "Search", "Agreements", "Obsolete tools", "Switch to english",
                              "Verify payouts", "Special split",
                              // read by those who want French
                              "Basculer en français",
                              // names of products, societies and formats
                              "Le Kest", "SACEM", "CWR", "Excel", "XLS", "CSV", "ISWC", "ISRC", "IPI", "PDF",
                              "SQL", "OK", "DEP", "DRM", "PHONO", "FIX",
                              // what an empty lookup shows
                              "<NULL>"})
            s.insert(QString::fromUtf8(t));
        return s;
    }();
    return texts;
}

// Field names shown as they stand: columns and search rows that have no caption
// of their own (the columns of an imported file's tables, the user fields of a
// database, the society's own fields, which keep the society's names).
const QSet<QString> &uncaptionedFieldNames()
{
    static const QSet<QString> names = [] {
        QSet<QString> s;
        for (const char *t : {// the groups list's audiovisual and user fields
                              "TerritoiresRepresentes", "av_NumeroDossierSacem", "av_episodeoriginal", "av_ftype",
                              "av_idterritoire", "av_maincomposers", "av_mainpublishers", "av_numsaison",
                              "internalcode", "ud_tvl_CueSheetReceivedFromSACEM", "ud_tvl_idperson",
                              "ud_tvl_idpersonadmin",
                              // the rights list's joined fields
                              "idimport", "idthirdparty", "idbmdoc", "bmdocnumber", "thirdpartyname", "titrelong",
                              "tagname", "companyname", "territoryname", "idrighttag",
                              // the works lists of a rights holder, the documents list
                              "contrattiredufilm", "fromalbum", "created", "creator", "nomsociete",
                              // an invoice's items, the copyright preview's agreement and debug lines
                              "oldsongref", "idcodeoeuvre", "idagreement", "idcatexpdebug", "lettrage", "severity",
                              "step", "canreceivecatalogues",
                              // the copyright and returns grids of a work
                              "avanceinitiale", "droitsreserves", "ediacompteauteur", "idterritoire", "ackcode",
                              // configuration: families of rights, advanced settings, conditions
                              "idfamilyofrights", "idsetting", "primarykey", "tablename",
                              // the rights import's report, the bulk importer's line numbers
                              "idfile", "LineNumber",
                              // per-account rights
                              "nom",
                              // a rights line's own fields, the societies' flags
                              "accountpaidcode", "accountpaidname", "idgroupe", "tmpzoneid", "worg", "doesmech",
                              "doesperf", "tisn", "wantsagreement",
                              // a group record's list of royalty rates, which has no catalogue of its own
                              "idroyalty", "actorname",
                              // the document generator's debug grid
                              "TimeStampText", "elementtype", "idelement"})
            s.insert(QString::fromUtf8(t));
        return s;
    }();
    return names;
}

/// The SACEM statement's own fields keep the statement's names.
bool isStatementField(const QString &t) { return t.startsWith(QLatin1String("sacem_")); }

/// The catalogue importer's tables show the imported file's columns by their names.
bool isImportTable(const QString &where)
{
    static const QRegularExpression grids(
        QStringLiteral("::DataGrid (tvOeu|tvAd|tvPhono|tvAdInTerr|tvMessages|tvAdChains) column "));
    return grids.match(where).hasMatch();
}

/// A text that holds no word to translate: empty, numbers, signs, a lone
/// letter, a record's number and name, an address.
bool isData(const QString &raw)
{
    QString t = raw;
    t.remove(u'&');
    t = t.trimmed();
    if (t.isEmpty() || t.size() == 1)
        return true;
    static const QRegularExpression noWord(QStringLiteral("^[^\\p{L}]*$"));
    static const QRegularExpression record(QStringLiteral("^\\d+ - |\\(\\d+\\)$"));
    static const QRegularExpression path(QStringLiteral("^(/|[A-Za-z]:\\\\|https?://)"));
    // A report's box that shows a value the report fills in ("[cursoc]", "[PAGE#]").
    static const QRegularExpression variables(QStringLiteral("^[^\\p{L}]*(\\[[^\\]]+\\][^\\p{L}]*)+$"));
    return noWord.match(t).hasMatch() || record.match(t).hasMatch() || path.match(t).hasMatch()
        || variables.match(t).hasMatch();
}

// Widgets that show data: the program's version, the database's name.
bool showsData(const QWidget *w)
{
    static const QSet<QString> names = {QStringLiteral("rb_BDiDediVersion"), QStringLiteral("rb_StaticDB"),
                                        QStringLiteral("rb_StaticPGVersion"), QStringLiteral("LCurrentVersion"), QStringLiteral("LReleaseDate"),
                                        QStringLiteral("LPgVersion"), QStringLiteral("LPgServer"),
                                        QStringLiteral("LPgDb"),
                                        // the titles of the two works a merge joins
                                        QStringLiteral("lDelete1"), QStringLiteral("lKeep1")};
    if (names.contains(w->objectName()))
        return true;
    // The colour chooser's palette buttons are named by the colours' constants,
    // which are also what a user types for a colour.
    return w->objectName().startsWith(QLatin1String("color")) && w->parentWidget()
        && qobject_cast<const kest::ui::ColorChooserDialog *>(w->parentWidget());
}

/// The view inside a data grid (its columns are walked through the grid).
bool insideGrid(const QWidget *w)
{
    for (const QWidget *p = w->parentWidget(); p; p = p->parentWidget())
        if (qobject_cast<const kest::ui::DataGrid *>(p))
            return true;
    return false;
}

/// The column header a table or tree shows, if any.
QHeaderView *shownHeader(QWidget *w)
{
    QHeaderView *header = nullptr;
    if (auto *table = qobject_cast<QTableView *>(w))
        header = table->horizontalHeader();
    else if (auto *tree = qobject_cast<QTreeView *>(w))
        header = tree->header();
    return header && !header->isHidden() && header->model() ? header : nullptr;
}

/// Widgets whose texts are not the program's: a document window's system menu
/// (Qt's own texts, translated by Qt's translations), the group box's column menu
/// (the grid's captions, filled again as it opens), data.
bool skipped(const QWidget *w)
{
    if (showsData(w))
        return true;
    // Qt's own widgets (the calendar's month menu, a document window's system
    // menu): Qt's translations give their texts.
    for (const QWidget *p = w; p; p = p->parentWidget())
        if (p->objectName().startsWith(QLatin1String("qt_calendar_")))
            return true;
    if (auto *m = qobject_cast<const QMenu *>(w)) {
        if (qobject_cast<const QMdiSubWindow *>(m->parentWidget()))
            return true;
        if (auto *b = qobject_cast<const QToolButton *>(m->parentWidget()); b && b->text() == QLatin1String("+"))
            return true;
    }
    return false;
}

/// Every text a window shows, each with where it was found.
class TextWalk
{
public:
    QMap<QString, QString> texts; ///< text -> first place
    /// Also the static texts of the reports shown (a report is translated as it
    /// is made: it keeps its language once made).
    bool reports = false;
    /// The titles of the list template editors, which name their list.
    QStringList templateEditorTitles;

    void add(const QString &text, const QString &where)
    {
        if (!text.isEmpty() && !texts.contains(text))
            texts.insert(text, where);
    }

    void walkActions(const QList<QAction *> &actions, const QString &where, QSet<QMenu *> &seen)
    {
        for (QAction *a : actions) {
            // Skins and palettes go by their names.
            if (a->isSeparator() || a->objectName().startsWith(QLatin1String("skin_"))
                || a->objectName().startsWith(QLatin1String("palette_")))
                continue;
            add(a->text(), where + QStringLiteral(" action ") + a->objectName());
            if (a->toolTip() != QString(a->text()).remove(u'&'))
                add(a->toolTip(), where + QStringLiteral(" action hint ") + a->objectName());
            if (QMenu *m = a->menu(); m && !seen.contains(m) && !skipped(m)) {
                seen.insert(m);
                add(m->title(), where + QStringLiteral(" menu"));
                walkActions(m->actions(), where + QStringLiteral(" > ") + a->text(), seen);
            }
        }
    }

    void walk(QWidget *window)
    {
        const QString name = QLatin1String(window->metaObject()->className());
        QSet<QMenu *> menus;
        QList<QWidget *> widgets = window->findChildren<QWidget *>();
        widgets.prepend(window);
        for (QWidget *w : widgets) {
            if (skipped(w))
                continue;
            const QString where = name + u' ' + QLatin1String(w->metaObject()->className()) + u' ' + w->objectName();
            if (w->isWindow())
                add(w->windowTitle(), where + QStringLiteral(" title"));
            if (qobject_cast<kest::listviews::TFListTemplatesEditor *>(w))
                templateEditorTitles << w->windowTitle();
            add(w->toolTip(), where + QStringLiteral(" hint"));
            if (auto *l = qobject_cast<QLabel *>(w))
                add(l->text(), where);
            else if (auto *b = qobject_cast<QAbstractButton *>(w))
                add(b->text(), where);
            else if (auto *g = qobject_cast<QGroupBox *>(w))
                add(g->title(), where);
            else if (auto *e = qobject_cast<QLineEdit *>(w))
                add(e->placeholderText(), where + QStringLiteral(" placeholder"));
            // The choices of a plain drop-down list (a lookup list shows data).
            if (auto *combo = qobject_cast<QComboBox *>(w); combo && !combo->isEditable()
                && !qobject_cast<kest::ui::LookupComboBox *>(w) && !insideGrid(w))
                for (int i = 0; i < combo->count(); ++i)
                    add(combo->itemText(i), where + QStringLiteral(" choice"));
            if (auto *tabs = qobject_cast<QTabBar *>(w))
                for (int i = 0; i < tabs->count(); ++i) {
                    add(tabs->tabText(i), where + QStringLiteral(" tab"));
                    add(tabs->tabToolTip(i), where + QStringLiteral(" tab hint"));
                }
            if (auto *m = qobject_cast<QMenu *>(w); m && !menus.contains(m)) {
                menus.insert(m);
                walkActions(m->actions(), where, menus);
            }
            if (!qobject_cast<QMdiSubWindow *>(w))
                walkActions(w->actions(), where, menus);
            if (auto *grid = qobject_cast<kest::ui::DataGrid *>(w)) {
                for (int c = 0; c < grid->columnCount(); ++c) {
                    const kest::ui::ColumnDef def = grid->columnDef(c);
                    if (!def.visible)
                        continue;
                    add(def.caption.isEmpty() ? def.field : def.caption, where + QStringLiteral(" column ") + def.field);
                    add(def.hint, where + QStringLiteral(" column hint ") + def.field);
                }
                for (const kest::ui::SummaryItem &s : grid->footerSummaries())
                    add(grid->footerText(s.field, s.line), where + QStringLiteral(" footer ") + s.field);
                if (auto *banded = qobject_cast<kest::ui::BandedGrid *>(grid))
                    for (const kest::ui::BandedGrid::Band &b : banded->bands())
                        if (b.visible)
                            add(b.caption, where + QStringLiteral(" band ") + b.name);
            } else if (QHeaderView *header = shownHeader(w); header && !insideGrid(w)) {
                for (int c = 0; c < header->count(); ++c)
                    if (!header->isSectionHidden(c))
                        add(header->model()->headerData(c, Qt::Horizontal).toString(), where + QStringLiteral(" header"));
            }
            if (auto *preview = qobject_cast<kest::report::ReportPreview *>(w); preview && reports) {
                // The report's title, which the window's title shows after "Preview - ".
                add(preview->report().title, where + QStringLiteral(" report title"));
                for (const auto &cell : preview->report().cells)
                    if (cell && !cell->value && !cell->text.trimmed().isEmpty())
                        add(cell->text, where + QStringLiteral(" report text ") + cell->name);
            }
            if (auto *vg = qobject_cast<kest::ui::VerticalGrid *>(w))
                for (const QString &row : vg->rowNames())
                    add(vg->row(row).caption, where + QStringLiteral(" row ") + row);
        }
    }
};

/// Each list searched and each tab shown, so that what is built on demand is there.
void exercise(QWidget *window)
{
    // The lists' search buttons (the window's own, or the list frame's).
    QList<QPointer<QAbstractButton>> searches;
    for (auto *button : window->findChildren<QAbstractButton *>())
        if (button->objectName().compare(QLatin1String("bSearch"), Qt::CaseInsensitive) == 0)
            searches << button;
    for (const QPointer<QAbstractButton> &button : searches) // a search may rebuild the window's widgets
        if (button && button->isEnabled())
            button->click();
    for (auto *tabs : window->findChildren<QTabWidget *>()) {
        const int current = tabs->currentIndex();
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->isTabEnabled(i))
                tabs->setCurrentIndex(i);
        tabs->setCurrentIndex(current);
    }
    QApplication::processEvents();
}

/// One window of the program: how it is opened. A command of the main window
/// opens a document window or a modal dialog; a record window is built alone.
struct Press {
    const char *name;
    std::function<void(QWidget *)> run;
};

struct WindowCase {
    const char *name;
    std::function<QWidget *(TFMain &)> build = {}; ///< a window built by the test (else: the command `name`)
    /// Buttons or actions of the window opened, each opening what is checked
    /// too (a dialog, another window, a report's preview, a message).
    std::vector<Press> then = {};
};


/// Presses the button or runs the action of that name in the window.
Press press(const char *name)
{
    return {name, [name](QWidget *window) {
        const QString n = QString::fromLatin1(name);
        if (auto *b = window->findChild<QAbstractButton *>(n)) {
            EXPECT_TRUE(b->isEnabled()) << name << " is disabled";
            b->click();
        } else if (auto *a = window->findChild<QAction *>(n)) {
            EXPECT_TRUE(a->isEnabled()) << name << " is disabled";
            a->trigger();
        } else {
            ADD_FAILURE() << "no button or action " << name << " in " << window->metaObject()->className();
        }
    }};
}

/// The statements window's estimate printed, from one estimated statement of
/// the window's own session (the estimate is computed there).
Press printEstimate()
{
    return {"bPrintEstim", [](QWidget *window) {
        auto *w = dynamic_cast<kest::statements::TFDecomptesV10 *>(window);
        ASSERT_TRUE(w && w->ThreadConnection);
        kest::db::PgQuery q(w->ThreadConnection.get());
        for (const char *sql : {"CREATE TEMP TABLE IF NOT EXISTS estimation (LIKE estimation INCLUDING DEFAULTS)",
                                "INSERT INTO pg_temp.estimation (position, idad, nomad, idsoc, nomsociete, devise, "
                                "collecte, droits, montantdu) VALUES (1, 201, 'Auteur', 901, 'Éditions', 'EUR', 10, 10, 10)"}) {
            q.setSql(QString::fromUtf8(sql));
            q.execSql();
        }
        w->RunEstimation();
        ASSERT_TRUE(w->qEstim->isActive());
        press("bPrintEstim").run(window);
    }};
}

/// The catalogue importer's two dialogs, opened from its wizard as a pre-import
/// and a validation open them: the filter's options (a filter without options:
/// their captions come from the filter file) and the manual match of a work.
Press importerDialogs()
{
    return {"importer dialogs", [](QWidget *window) {
        auto *wizard = qobject_cast<kest::importing::TFImportCatalogues *>(window);
        ASSERT_TRUE(wizard && wizard->Import);
        static kest::importengine::TImporter noOptions;
        auto *options = new kest::importing::TFAskImporterOptions(wizard, noOptions);
        options->setAttribute(Qt::WA_DeleteOnClose);
        options->show();
        kest::importing::TPreviewTable &works = wizard->Import->vOeu;
        works.clear();
        kest::importing::TPreviewTable::Row row = works.newRow();
        works.set(row, works.col(QStringLiteral("id")), 1);
        works.set(row, works.col(QStringLiteral("title")), QStringLiteral("Titre"));
        works.post(row);
        auto *match = new kest::importing::TFImportCatalogue_AskWork(wizard, wizard, 0);
        match->setAttribute(Qt::WA_DeleteOnClose);
        match->show();
    }};
}

QStringList &report() { static QStringList r; return r; }

class PseudoLanguageTest : public kest::test::AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        db = std::make_unique<TestDatabase>();
        kest::test::validateAllConstraints(*db);
        db->exec(QStringLiteral(
            "INSERT INTO oeu (idoeu, titrelong) VALUES (101, 'Titre'), (102, 'Titre');"
            "INSERT INTO ad (idad, nom) VALUES (201, 'Auteur');"
            "INSERT INTO copyrightad (idoeu, idad, role) VALUES (101, 201, 'A');"
            "INSERT INTO agreements (idagreement, idtypecontrat, libelle) VALUES (301, 1, 'Contrat');"
            "INSERT INTO rights (idright, idoeu, amountpaid) VALUES (401, 101, 10);"
            "INSERT INTO exploitations_pubs (id_exploit_pub, idoeu) VALUES (501, 101);"
            "INSERT INTO annuaire (idannuaire, fullname) VALUES (601, 'Fiche');"
            "INSERT INTO societes (idsociete, nom, caninvoice, format_numerofacture, format_numerodevis) "
            "VALUES (901, 'Éditions', true, 'FYYYY-#####', 'DYY-###');"
            "INSERT INTO bmdocs (idbmdoc, idsociete, doctype) VALUES (701, 901, 'F'), (702, 901, 'D');"
            "INSERT INTO groupes (idgroupe, nom, idtypegroupe) VALUES (1001, 'Disque', 2), (1002, 'Film', 3), "
            "(1003, 'Recueil', 15);"
            "INSERT INTO oegroupes (idgroupe, idoeu) VALUES (1001, 101), (1002, 101), (1003, 101);"
            "INSERT INTO thirdparty (idthirdparty, nom) VALUES (801, 'Tiers');"
            "INSERT INTO imports (idimport, libelle) VALUES (1101, 'Import');"
            "INSERT INTO groupesdisques (id_groupesdisques) VALUES (1201);"
            "INSERT INTO exploitations_cine_films (id_exploit_cine_film, titre) VALUES (1401, 'Film');"
            // the lists a group record's works frame shows under the works
            "INSERT INTO listtemplates (idlisttemplate, name, maintable, virtualtablename) VALUES "
            "(1301, 'copyright', 'copyrightad', 'actorsinworks'), (1302, 'taux', 'royaltiesad', 'actorsinworks'), "
            "(1303, 'messages', 'importdetails', 'actorsinworks');"
            "INSERT INTO ltfields (idlisttemplate, fieldname) VALUES (1301, 'idcopyright'), (1301, 'idoeu'), "
            "(1301, 'role'), (1301, 'mechowned'), (1301, 'perfowned'), (1302, 'idroyalty'), (1302, 'idoeu'), "
            "(1302, 'actorname'), (1303, 'idimportdetail'), (1303, 'idoeu'), (1303, 'ackcode')"));
        module = std::make_unique<ConnectedModule>(*db);
        kest::core::DM = module->dm.get();
        kest::core::DM->fCfg->open();
        const QString folder = QDir(kest::test::programFolder()).filePath(QStringLiteral("lang"));
        LanguageManager::instance().setSource(std::make_shared<MarkedSource>(folder));
        kest::core::SetLanguageTextLookup([](const QString &key, const QString &defaultText) {
            return LanguageManager::instance().resourceString(key, defaultText);
        });
        kest::groups::InitAtelierCatalogueUnit();
        kest::groups::InitFicheGroupeOeuvresDuGroupeUnit();
        Dialogs::resetScript();
    }
    void TearDown() override
    {
        kest::core::UnregisterRecordForm(QStringLiteral("idgroupe"));
        kest::groups::SetGroupWorksFrameFactory({});
        kest::core::ResetResourceStrings();
        module.reset();
        AppTest::TearDown();
    }

    std::unique_ptr<TestDatabase> db;
    std::unique_ptr<ConnectedModule> module;
};

/// A group's record window with every tile shown, the workshop's own tiles too;
/// the works frame shows the secondary list of that name under the works.
QWidget *groupRecord(int idgroupe, const QString &secondary = {})
{
    auto *w = new kest::groups::TFAtelierCatalogue(nullptr, idgroupe);
    w->show();
    auto activateAll = [](kest::ui::TileBar *bar) {
        for (const QString &tile : bar->tileNames())
            if (bar->isTileEnabled(tile))
                bar->activateTile(tile);
    };
    activateAll(w->dxTileBar1);
    if (w->frmAtelier)
        activateAll(w->frmAtelier->dxTileBar1);
    QApplication::processEvents();
    const kest::groups::TfrmFicheGroupeAtelier *workshop = w->frmAtelier;
    EXPECT_TRUE(w->frmOeuvres && w->frmActeurs && w->frmFilm && w->frmDisque && workshop
                && workshop->frmActionSurActeurs && workshop->frmActionSurGroupes
                && workshop->frmAssociationDeContrats && workshop->frmActionsSurOeuvres && workshop->frmActionsSurTaux)
        << "group " << idgroupe << ": a tile's frame was not made";
    if (!secondary.isEmpty()) {
        auto *works = dynamic_cast<kest::groups::TfrmFicheGroupeOeuvresDuGroupe *>(w->frmOeuvres);
        const auto &lists = works->SecondaryTemplates();
        qsizetype chosen = -1;
        for (qsizetype i = 0; i < lists.size(); ++i)
            if (lists[i].name == secondary)
                chosen = i;
        EXPECT_GE(chosen, 0) << "no secondary list " << secondary.toStdString();
        works->cbChooseSecondaryListTemplate->setValue(int(chosen));
        works->cbChooseSecondaryListTemplatePropertiesCloseUp();
    }
    return w;
}

/// Runs fn on a group record's works frame.
Press onGroupWorks(const char *name, std::function<void(kest::groups::TfrmFicheGroupeOeuvresDuGroupe *)> fn)
{
    return {name, [fn](QWidget *w) {
                fn(dynamic_cast<kest::groups::TfrmFicheGroupeOeuvresDuGroupe *>(
                    static_cast<kest::groups::TFAtelierCatalogue *>(w)->frmOeuvres));
            }};
}

template<typename Window, typename... Args>
std::function<QWidget *(TFMain &)> alone(Args... args)
{
    return [=](TFMain &) -> QWidget * { return new Window(args...); };
}

// ----------------------------------------------------------------------------
// The windows of the program, opened from the main window's commands or built
// alone (the record windows, opened from the lists), and what their buttons
// open: dialogs, other windows, the previews of their reports.
const std::vector<WindowCase> &windows()
{
    using namespace kest;
    static const std::vector<WindowCase> table = {
        {"aListWorks", {}, {press("aEditListTemplates")}},
        {"aListeAD", {}, {press("aCalculRentabiliteNette"), press("aCalculRentabilitePonderee"), press("aEtatSoldes"),
                          press("aEditListTemplates")}},
        {"aListAnnuaire", {}, {press("aEditListTemplates")}}, {"AListAgreements", {}, {press("aEditListTemplates")}},
        {"aGroupesOeuvres", {}, {press("aCalculDeRentabilite"), press("aHitParadeGroupes"), press("aEditListTemplates")}},
        {"aListeFILM"}, {"aListeDIS"}, {"aListeRecueils"}, {"aGroupesDisques"},
        {"aListeExploitationsFilms"}, {"aImprimeListeExploitPubs", {}, {press("BApercu")}},
        {"aAnalyseRentreesSACEMpargroupes"}, {"aImportDroits"}, {"aListeImports"},
        {"aImportContratsGeneraux"}, {"aImportCodesRubriques"}, {"ainumericaImport"}, {"aImportProdsMarques"},
        {"aImprimerDecomptes", {}, {printEstimate()}}, {"aCatalogExportv3"}, {"aConfiguration"}, {"aBackup"}, {"aRestore"},
        {"aRequeteSQL2"}, {"aImportCatalogues", {}, {importerDialogs()}}, {"aListRights", {}, {press("aEditListTemplates")}}, {"bBulkImport"}, {"aListeExports", {}, {press("aEditListTemplates")}},
        {"aListeDevis", {}, {press("aEditListTemplates")}}, {"aListeFactures", {}, {press("aEditListTemplates")}}, {"aCatalogExportV2"}, {"aRecettesOeuPeriode", {}, {press("BApercu")}},
        {"aCalculetteNetBrut"}, {"aCalculetteRepart"}, {"aAnalyseCopiePrivee", {}, {press("BAnalyser")}},
        {"aListeOeuDEPpurs", {}, {press("BDemarrer")}},
        {"aAnalyseParPeriodeEtProvenance", {}, {press("cxButton1")}},
        {"aCalculRentabiliteOeuvres", {}, {press("BitBtn2")}}, {"aCheckRI"},
        {"aImpressionCatalogues", {}, {press("BVisualiser")}}, {"aExtractionCatalogueCsdem"}, {"aRequeteSQL"},
        {"aDroitsGeneresParCompte", {}, {press("BApercu")}}, {"aListeRepart"},
        {"aAttributionProportionnelles", {}, {press("BApercu")}}, {"aCumulRepart", {}, {press("cxButton1")}},
        {"aRembAvance", {}, {press("BApercu")}}, {"aHitParade", {}, {press("BApercu")}},
        {"aAPropos"}, {"aVerifDRMPurs"}, {"aVerifCoeffDEPDRM"},
        {"work record", [](TFMain &) -> QWidget * { return new kest::records::TFFicheOeuvre(nullptr, 101); },
         {press("aEditListTemplates")}},
        {"rights holder record", [](TFMain &) -> QWidget * { return new kest::records::TFSaisieAD(nullptr, 201); },
         {press("aEditListTemplate")}},
        {"agreement record", [](TFMain &) -> QWidget * { return new kest::records::TFAgreement(nullptr, 301); }},
        {"rights line", [](TFMain &) -> QWidget * { return new kest::records::TFFicheDroit(nullptr, 401); }},
        {"advertising use", [](TFMain &) -> QWidget * { return new kest::records::TFExploitationPub(nullptr, 501); }},
        {"film exploitation", [](TFMain &) -> QWidget * {
             auto *w = new kest::groups::TFFicheExploitationCine(nullptr);
             w->GotoFilm(1401);
             return w;
         },
         {press("BImprimer")}},
        {"directory record", [](TFMain &) -> QWidget * {
             return new kest::records::TFFicheAnnuaire(nullptr, 601, true, false, false, kest::core::DM->PgConnection1);
         }},
        {"copyright preview", [](TFMain &) -> QWidget * { return new kest::records::TFCopyrightPreview(nullptr, 101, 801); }},
        {"invoice record", [](TFMain &) -> QWidget * { return new kest::documents::TFFicheBMdoc(nullptr, QStringLiteral("F"), 701); }},
        {"quote record", [](TFMain &) -> QWidget * { return new kest::documents::TFFicheBMdoc(nullptr, QStringLiteral("D"), 702); }},
        {"disc group record", [](TFMain &) { return groupRecord(1001); },
         {press("BExportCatalogue"), onGroupWorks("works list template", [](auto *f) { f->EditWorksListTemplateClick(); }),
          onGroupWorks("secondary list template", [](auto *f) { f->EditSecondaryListTemplateClick(); })}},
        // the confirmations and prompts of the record's and its workshop's buttons
        {"disc group record, workshop", [](TFMain &) { return groupRecord(1001); },
         {press("BApplyAction"), press("BActionGroupStart"), press("BCWRFindPROAgreements"),
          press("BSFVDefineValue"), press("BLettrageSupprimer"), press("BLettrageUnSeulEditeur"),
          press("BLettrageSimplifie"), press("BActionOeuModifierRepartCreateursEditeurs"), press("BNormalize"),
          press("bDeleteAllRoyalties"), press("aWorkExtractWorksToAnotherGroup")}},
        {"film group record", [](TFMain &) { return groupRecord(1002); }},
        {"songbook group record", [](TFMain &) { return groupRecord(1003); }},
        {"group record, royalty rates", [](TFMain &) { return groupRecord(1001, QStringLiteral("taux")); }},
        {"group record, registration messages", [](TFMain &) { return groupRecord(1001, QStringLiteral("messages")); },
         {onGroupWorks("secondary list template", [](auto *f) { f->EditSecondaryListTemplateClick(); })}},
        // dialogs and windows the lists and records open
        {"hit parade of groups", alone<groups::TFHitParadeGroupes>(nullptr), {press("BPreview")}},
        {"disc group", [](TFMain &) -> QWidget * {
             auto *w = new groups::TFGroupesDisques(nullptr);
             w->GotoGroupe(1201);
             return w;
         }},
        {"disc group check", [](TFMain &) -> QWidget * {
             auto *w = new groups::TFVerifGroupeDisques(nullptr);
             w->GotoGroupe(1201);
             return w;
         },
         {press("BDetail"), press("BResume")}},
        {"lettering", [](TFMain &) -> QWidget * { return new groups::TFLettrageOeuvre(nullptr, QStringLiteral("idoeu=101")); }},
        {"work merge", [](TFMain &) -> QWidget * { return records::TFFusionOeuvres::Create(nullptr, 101, 102); }},
        {"apply a work template", [](TFMain &) -> QWidget * {
             return new records::TFAppliquerModeleOeuvre(nullptr, QStringLiteral("idoeu=101"));
         }},
        {"payout check", alone<statements::TFVerifReversements>(nullptr, 101)},
        {"actor type", alone<records::TFChangeActorType>(nullptr, 1)},
        {"import matching", alone<importing::TFMatchRights>(nullptr, 1101)},
        {"import removal", alone<importing::TFAskDeleteImport>(nullptr, 1101)},
        {"work identification", alone<importing::TFAskIdentifieOeuvre>(nullptr)},
        {"document generation", [](TFMain &) -> QWidget * { return new documents::TFGenDocs(nullptr, core::DM->PgConnection1); }},
        {"payment", alone<documents::TFAskReglement>(nullptr)},
        {"statement sending options", alone<statements::TFQuenzOption>(nullptr)},
        {"counter value", alone<TFAskCounterValue>(nullptr)},
        {"date prompt", alone<TFAskDate>(nullptr)},
        {"colour chooser", alone<ui::ColorChooserDialog>(QVariant(), nullptr, QList<QColor>{})},
        {"text prompt", alone<TFAskText>(nullptr)},
        {"memo prompt", alone<TFAskMemo>(nullptr)},
        {"aMantis"},
        {"ticket", [](TFMain &) -> QWidget * {
             return new tools::TFMantis(nullptr, QStringLiteral("https://tickets.invalid/api/rest/issues"),
                                        QStringLiteral("token"), QStringLiteral("Kest 12"));
         }},
        {"translation editor", [](TFMain &main) -> QWidget * { return new l10n::TranslationEditor(&main); }},
        {"report designer", [](TFMain &) -> QWidget * {
             report::Report one;
             one.pages.resize(1);
             return new report::ReportDesigner(one);
         }},
    };
    return table;
}

/// The windows open now: top-level ones and the main window's documents.
QList<QWidget *> openWindows(TFMain &main)
{
    QList<QWidget *> windows = QApplication::topLevelWidgets();
    for (QMdiSubWindow *sub : main.MdiClient->subWindowList())
        windows << sub->widget();
    return windows;
}

/// The windows opened since `before`: documents, and shown windows of their own
/// such as report previews.
QList<QWidget *> openedSince(TFMain &main, const QList<QWidget *> &before)
{
    QList<QWidget *> opened;
    for (QMdiSubWindow *sub : main.MdiClient->subWindowList())
        if (sub->widget() && !before.contains(sub->widget()))
            opened << sub->widget();
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && !before.contains(w) && !opened.contains(w) && !qobject_cast<QMenu *>(w) && w != &main)
            opened << w;
    return opened;
}

/// Opens every window of the table; fn sees each while it is open (modal
/// dialogs are seen, then closed, inside their own loop), and messages sees the
/// message boxes each row showed. Returns the modeless windows, still open.
QList<QPointer<QWidget>> openAll(TFMain &main, const std::function<void(const QString &, QWidget *)> &fn,
                                 const std::function<void(const QString &, const Dialogs::Shown &)> &messages = {})
{
    QList<QPointer<QWidget>> open;
    QString current;
    int modals = 0;
    QSet<QWidget *> progress;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            // A progress window is seen once and left to its work.
            if (qobject_cast<QProgressDialog *>(modal)) {
                if (!progress.contains(modal)) {
                    progress << modal;
                    fn(current, modal);
                }
                return;
            }
            closer.stop();
            ++modals;
            exercise(modal);
            fn(current, modal);
            if (auto *dialog = qobject_cast<QDialog *>(modal))
                dialog->reject();
            else
                modal->close();
            closer.start(20);
        }
    });
    closer.start(20);
    // A window may close another as it is exercised (a report window closes
    // its previous preview): each is held by a guarded pointer.
    auto keep = [&](const QList<QPointer<QWidget>> &windows) {
        for (const QPointer<QWidget> &w : windows)
            if (w) {
                w->setProperty("sweepName", current);
                exercise(w);
                open << w;
            }
    };
    auto guarded = [](const QList<QWidget *> &windows) {
        QList<QPointer<QWidget>> out;
        for (QWidget *w : windows)
            out << w;
        return out;
    };
    for (const WindowCase &c : windows()) {
        current = QString::fromLatin1(c.name);
        Dialogs::resetScript();
        const QList<QWidget *> before = openWindows(main);
        QList<QWidget *> opened;
        if (c.build) {
            QWidget *w = c.build(main);
            w->show();
            opened << w;
        } else if (QAction *a = main.action(current)) {
            a->trigger();
        } else {
            ADD_FAILURE() << "no command " << c.name;
            continue;
        }
        QApplication::processEvents();
        for (QWidget *w : openedSince(main, before))
            if (!opened.contains(w))
                opened << w;
        const QList<QPointer<QWidget>> first = guarded(opened);
        keep(first);
        for (const auto &then : c.then) {
            if (first.isEmpty() || !first.first()) {
                ADD_FAILURE() << c.name << ": no window to press in";
                break;
            }
            const QList<QWidget *> beforeThen = openWindows(main);
            const int modalsBefore = modals;
            const qsizetype shownBefore = Dialogs::shown().size();
            then.run(first.first());
            QApplication::processEvents();
            const QList<QPointer<QWidget>> more = guarded(openedSince(main, beforeThen));
            keep(more);
            if (more.isEmpty() && modals == modalsBefore && Dialogs::shown().size() == shownBefore)
                ADD_FAILURE() << c.name << ": " << then.name << " opened nothing";
        }
        if (messages)
            for (const Dialogs::Shown &shown : Dialogs::shown())
                messages(current, shown);
    }
    return open;
}

/// Texts without the mark that ought to have it.
QStringList unmarked(const TextWalk &walk)
{
    QStringList out;
    for (auto it = walk.texts.cbegin(); it != walk.texts.cend(); ++it)
        if (!marked(it.key()) && !isData(it.key()) && !sameInEveryLanguage().contains(it.key().trimmed())
            && !uncaptionedFieldNames().contains(it.key()) && !isStatementField(it.key()) && !isImportTable(it.value()))
            out << it.key() + QStringLiteral("    <- ") + it.value();
    return out;
}

QStringList markedTexts(const TextWalk &walk)
{
    QStringList out;
    for (auto it = walk.texts.cbegin(); it != walk.texts.cend(); ++it)
        if (marked(it.key()))
            out << it.key() + QStringLiteral("    <- ") + it.value();
    return out;
}

TEST_F(PseudoLanguageTest, EveryWindowShowsEveryTextInTheChosenLanguage)
{
    auto &lm = LanguageManager::instance();
    auto main = std::make_unique<TFMain>();
    main->show();

    // In English from the start.
    ASSERT_TRUE(lm.setLanguage(QStringLiteral("en")));
    TextWalk english;
    english.reports = true;
    english.walk(main.get());
    QList<QPointer<QWidget>> open = openAll(
        *main, [&](const QString &, QWidget *w) { english.walk(w); },
        [&](const QString &name, const Dialogs::Shown &shown) {
            const QString where = name + QStringLiteral(" message ") + shown.kind;
            english.add(shown.caption, where + QStringLiteral(" caption"));
            english.add(shown.text, where);
            for (const QString &choice : shown.choices)
                english.add(choice, where + QStringLiteral(" choice"));
        });
    for (QWidget *w : open)
        if (w)
            english.walk(w);
    for (QWidget *w : open)
        delete w;
    QApplication::processEvents();

    // Opened in French, then switched with the windows open, and back.
    ASSERT_TRUE(lm.setLanguage(QStringLiteral("fr")));
    TextWalk switched, back;
    open = openAll(*main, [&](const QString &, QWidget *w) {
        // A progress window blocks the program while its work runs: the language
        // cannot change under it (its texts were seen in English above).
        if (qobject_cast<QProgressDialog *>(w))
            return;
        lm.setLanguage(QStringLiteral("en"));
        switched.walk(w);
        lm.setLanguage(QStringLiteral("fr"));
        back.walk(w);
    });
    lm.setLanguage(QStringLiteral("en"));
    switched.walk(main.get());
    for (QWidget *w : open)
        if (w)
            switched.walk(w);
    lm.setLanguage(QStringLiteral("fr"));
    back.walk(main.get());
    for (QWidget *w : open)
        if (w)
            back.walk(w);

    const QStringList inEnglish = unmarked(english);
    const QStringList afterSwitch = unmarked(switched);
    const QStringList afterBack = markedTexts(back);
    EXPECT_TRUE(inEnglish.isEmpty()) << inEnglish.size() << " texts not in English:\n"
                                     << inEnglish.join(u'\n').toStdString();
    EXPECT_TRUE(afterSwitch.isEmpty()) << afterSwitch.size() << " texts that did not follow the switch:\n"
                                       << afterSwitch.join(u'\n').toStdString();
    EXPECT_TRUE(afterBack.isEmpty()) << afterBack.size() << " English texts left in French:\n"
                                     << afterBack.join(u'\n').toStdString();
    // A template editor's title is marked as a whole by its format; the list's
    // name inside it must be marked too.
    for (const TextWalk *walk : {&english, &switched}) {
        EXPECT_FALSE(walk->templateEditorTitles.isEmpty());
        for (const QString &title : walk->templateEditorTitles)
            EXPECT_GE(title.count(Open), 2) << "list name not translated: " << title.toStdString();
    }
    for (QWidget *w : open)
        delete w;
    for (QMdiSubWindow *sub : main->MdiClient->subWindowList())
        delete sub;
}

} // namespace

namespace {

/// Saves what a window shows, as large as a user would have it.
void saveShot(QWidget *w, const QString &name, const QString &language)
{
    QWidget *shown = qobject_cast<QMdiSubWindow *>(w->parentWidget()) ? w->parentWidget() : w;
    if (shown != w || !w->isModal())
        shown->resize(1200, 800);
    QApplication::processEvents();
    QString file = name;
    file.replace(u' ', u'-').remove(u',');
    // A row that opens several windows (a list and the previews of its reports)
    // numbers the later ones.
    const QString folder = qEnvironmentVariable("KEST_SCREENSHOTS") + u'/';
    QString path = folder + file + u'-' + language + QStringLiteral(".png");
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = folder + file + u'-' + QString::number(n) + u'-' + language + QStringLiteral(".png");
    shown->grab().save(path);
    // The preview draws its pages later: the first page is saved as the report makes it.
    if (auto *preview = qobject_cast<kest::report::ReportPreview *>(w); preview && preview->pageCount() > 0) {
        const QSizeF points = preview->document()->pagePointSize(0);
        preview->document()->render(0, (points * 1.6).toSize()).save(QString(path).replace(QStringLiteral(".png"), QStringLiteral("-page.png")));
    }
}

// Screenshots of every window in both languages, with the shipped English file
// as it stands, into the folder KEST_SCREENSHOTS names (run by hand under
// xvfb-run with --gtest_also_run_disabled_tests, then looked at).
TEST_F(PseudoLanguageTest, DISABLED_ScreenshotsOfEveryWindowInBothLanguages)
{
    ASSERT_FALSE(qEnvironmentVariable("KEST_SCREENSHOTS").isEmpty());
    const QString folder = QDir(kest::test::programFolder()).filePath(QStringLiteral("lang"));
    auto &lm = LanguageManager::instance();
    lm.setSource(std::make_shared<FileTranslationSource>(folder));
    auto main = std::make_unique<TFMain>();
    main->show();
    for (const QString language : {QStringLiteral("fr"), QStringLiteral("en")}) {
        ASSERT_TRUE(lm.setLanguage(language));
        saveShot(main.get(), QStringLiteral("main"), language);
        const QList<QPointer<QWidget>> open = openAll(*main, [&](const QString &name, QWidget *w) { saveShot(w, name, language); });
        for (QWidget *w : open)
            if (w)
                saveShot(w, w->property("sweepName").toString(), language);
        for (QWidget *w : open)
            delete w;
        QApplication::processEvents();
    }
}

} // namespace
