// The catalogue export window against a seeded database: its choosers and presets,
// the temporary table of the selected works, the report table with its company and
// publishers, its double clicks, the groups made from a report class and the
// workbook of the reports read back through LibreOffice.
#include "../../records/RecordsFixture.h"
#include "SpreadsheetConvert.h"

#include "core/Utils.h"
#include "exporting/window/ExportCatalogueV3.h"
#include "groups/Atelier2.h"
#include "platform/db/MemTable.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/CellEditors.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/DataGridCheckSelector.h"
#include "platform/ui/LookupComboBox.h"
#include "records/FicheAD.h"
#include "records/FicheOeuvre.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>

#include <set>

using kest::exporting::TFExportCatalogueV3;
using kest::exporting::TReportType;
using kest::ui::Dialogs;

namespace {

// Fixture shared by the tests below. It adds seeding helpers for groups and dated works on top of
// the records fixture, opens the export window, and feeds it reports through the same callback an
// exporter uses. The helpers rely on `db` and `module`, so they are usable only after SetUp has
// run.
class ExportWindowTest : public kest::test::RecordsTest
{
protected:
    void SetUp() override
    {
        // The base set-up comes first because the inserts and the list queries below need its
        // database handle and its data module.
        RecordsTest::SetUp();
        // Type 8 is the one the export window preselects, and most groups seeded here use it. ON
        // CONFLICT keeps the insert harmless when the row is already present.
        db.exec(QStringLiteral("INSERT INTO typesgroupes (idtypegroupe, nom) VALUES (8, 'Catalogues') "
                               "ON CONFLICT DO NOTHING"));
        // the texts of the classes the CWR exporter reports, as it registers them
        kest::exporting::RegisterCwrReportClasses();
        // the lists the group window shows
        for (kest::db::PgQuery *q : {module->dm->qTypesGroupes, module->dm->qTypesFilms, module->dm->qLuTerritoires})
            q->open();
    }

    void TearDown() override
    {
        // Windows go before the base tear-down, while the data module they were opened with still
        // exists. This loop also frees what the tests open with a null parent, so a test must not
        // delete such a window and leave it listed here.
        for (QWidget *w : kest::core::ApplicationWindows())
            delete w;
        RecordsTest::TearDown();
    }

    int newGroup(const QString &name, int type)
    {
        // RETURNING hands back the generated key from the same statement, so callers never assume
        // an id.
        return db.scalar(QStringLiteral("INSERT INTO groupes (nom, idtypegroupe) VALUES (%1, %2) RETURNING idgroupe")
                             .arg(literal(name))
                             .arg(type))
            .toInt();
    }

    // Creates a work through the base helper, then forces the two columns the selection filters
    // on: its creation time and its do-not-export mark. A group of 0 means the work is linked to
    // no group.
    int work(const QString &title, const QString &created, bool donotexport = false, int group = 0)
    {
        const int id = newWork(title);
        // The creation time is overwritten after the insert so that a test can place a work
        // exactly on either side of a date bound.
        db.exec(QStringLiteral("UPDATE oeu SET created=%1, donotexport=%2 WHERE idoeu=%3")
                    .arg(literal(created), donotexport ? QStringLiteral("TRUE") : QStringLiteral("FALSE"))
                    .arg(id));
        if (group)
            db.exec(QStringLiteral("INSERT INTO oegroupes (idgroupe, idoeu) VALUES (%1, %2)").arg(group).arg(id));
        return id;
    }

    // Reads back the ids that BuildSelection left in the temporary table, so it must be called
    // after it. The set makes the comparison independent of row order, and it also hides
    // duplicates.
    std::set<int> selected()
    {
        std::set<int> ids;
        // PostgreSQL shows a temporary table only to the session that created it, so the query has
        // to run on the data module's connection.
        kest::db::PgQuery q(module->dm->PgConnection1);
        q.setSql(QStringLiteral("SELECT idoeu FROM tmpExportWorkList"));
        q.open();
        for (q.first(); !q.eof(); q.next())
            ids.insert(q.field(QStringLiteral("idoeu")).asInteger());
        return ids;
    }

    // The returned pointer is for access only: the window has no parent and is deleted in
    // TearDown, unless closing it has already removed it.
    TFExportCatalogueV3 *openWindow()
    {
        auto *w = new TFExportCatalogueV3(nullptr);
        kest::core::ShowMdiChild(w);
        return w;
    }

    static void setDate(QWidget *editor, const QDate &date)
    {
        // An invalid date, which is what `{}` gives at the call sites, becomes a null QVariant and
        // so empties the editor.
        kest::ui::setCellEditorValue(editor, kest::ui::EditorKind::Date, date.isValid() ? QVariant(date) : QVariant());
    }

    /// A report as an exporter sends it.
    static void report(TFExportCatalogueV3 *w, int cls, int idoeu, const QString &title,
                       const QString &objectType = QStringLiteral("W"), int objectId = 0,
                       const QString &objectName = {}, const QString &message = QStringLiteral("détail"),
                       TReportType type = TReportType::rtWarning, const QString &module = QStringLiteral("CWR"))
    {
        // The callback takes the object id before the object type, the reverse of this helper's
        // own parameters. The defaults describe a plain warning about a work, with an object id of
        // 0 that the window is expected to replace.
        w->ReportCallback()(nullptr, QStringLiteral("SACEM"), type, cls, module, idoeu, title, objectId, objectType,
                            objectName, message);
    }

    // Finds the first application window of type T, or null when there is none. With several
    // windows of one type open it cannot tell them apart.
    template <class T>
    static T *openedWindow()
    {
        for (QWidget *w : kest::core::ApplicationWindows())
            if (auto *t = dynamic_cast<T *>(w))
                return t;
        return nullptr;
    }
};

TEST_F(ExportWindowTest, SelectionBuildsTheTemporaryTableAndItsOptionsLines)
{
    // The works surround the range 1 to 10 March 2024. One lies on the first midnight, one at
    // 23:59 on the last day, one a minute before the range and one at the midnight just after it.
    // An end bound compared as a bare midnight would lose the 23:59 work.
    const int g = newGroup(QStringLiteral("Catalogue A"), 8);
    const int first = work(QStringLiteral("Premier jour"), QStringLiteral("2024-03-01 00:00:00"), false, g);
    const int lastDay = work(QStringLiteral("Dernier jour, tard"), QStringLiteral("2024-03-10 23:59:00"), false, g);
    const int marked = work(QStringLiteral("Marquée"), QStringLiteral("2024-03-05 12:00:00"), true, g);
    const int later = work(QStringLiteral("Plus tard"), QStringLiteral("2024-03-11 00:00:00"), false, g);
    const int before = work(QStringLiteral("Avant"), QStringLiteral("2024-02-29 23:59:00"), false, g);
    // Its date fits the range and it has no mark, so only the missing group link keeps it out. Its
    // id is not kept because no step expects it.
    work(QStringLiteral("Hors groupe"), QStringLiteral("2024-03-05 12:00:00"));
    const int tagged = newGroup(QStringLiteral("Tagué"), 8);
    // Reached in two hops, from the tag to the group and from the group to the work. The 2020 date
    // would exclude it if a date filter were in force in the last step.
    const int inTagged = work(QStringLiteral("Du groupe tagué"), QStringLiteral("2020-01-01"), false, tagged);
    const int tag = db.scalar(QStringLiteral("INSERT INTO tags (name, objecttype) VALUES ('Envoi', 'G') RETURNING idtag"))
                        .toInt();
    db.exec(QStringLiteral("INSERT INTO taglinks (idtag, idgroupe) VALUES (%1, %2)").arg(tag).arg(tagged));

    TFExportCatalogueV3 *w = openWindow();
    const QString gs = QString::number(g);
    // The steps share one window and run in order, each changing only some of its controls. What a
    // step leaves untouched carries over to the next, so reordering or removing one changes what
    // the later ones test.
    const struct Step {
        const char *name;
        std::function<void()> set;
        std::set<int> works;
        QStringList options;
    } steps[] = {
        {"group, both dates, marked works left out, whole days",
         [&] {
             w->cbGroupes->setValue(g);
             setDate(w->EDate1, QDate(2024, 3, 1));
             setDate(w->EDate2, QDate(2024, 3, 10));
         },
         {first, lastDay},
         {QStringLiteral("Selection : Group #") + gs + QStringLiteral(" Catalogue A"),
          QStringLiteral("Option : filter DoNotExport"), QStringLiteral("Option : filter By date 2024-03-01 - 2024-03-10"),
          QStringLiteral("Option : calculated copyright"), QStringLiteral("Works selected : 2")}},
        {"then no dates: every creation date",
         [&] {
             // Clearing both editors brings back the works just outside the range, while the
             // marked one stays out because its checkbox is still ticked. That makes four works,
             // and the date line disappears from the options.
             setDate(w->EDate1, {});
             setDate(w->EDate2, {});
         },
         {first, lastDay, later, before},
         {QStringLiteral("Selection : Group #") + gs + QStringLiteral(" Catalogue A"),
          QStringLiteral("Option : filter DoNotExport"), QStringLiteral("Option : calculated copyright"),
          QStringLiteral("Works selected : 4")}},
        {"one date alone is ignored, the mark no longer honoured",
         [&] {
             // The second date is still empty from the previous step. Were this lone start date
             // applied, only the work of 11 March would remain; all five of the group are expected
             // instead.
             setDate(w->EDate1, QDate(2024, 3, 11));
             w->ckHonorDoNotExport->setChecked(false);
         },
         {first, lastDay, marked, later, before},
         {QStringLiteral("Selection : Group #") + gs + QStringLiteral(" Catalogue A"),
          QStringLiteral("Option : calculated copyright"), QStringLiteral("Works selected : 5")}},
        {"one work: its mark and the dates do not apply",
         [&] {
             w->BSelOeu->setChecked(true);
             // In Qt, setChecked does not emit clicked(), so the handler is called by hand to
             // switch the window to the chosen kind of selection.
             w->BSelOeuClick(w->BSelOeu);
             w->lcbOeu->setValue(marked);
             // The mark is honoured again and the dates lie in 2025, yet the chosen work is marked
             // and dates from 2024. Either filter would empty the selection, and neither may
             // appear among the option lines.
             w->ckHonorDoNotExport->setChecked(true);
             setDate(w->EDate1, QDate(2025, 1, 1));
             setDate(w->EDate2, QDate(2025, 1, 2));
         },
         {marked},
         {QStringLiteral("Selection : Work #") + QString::number(marked) + QStringLiteral(" Marquée"),
          QStringLiteral("Option : calculated copyright"), QStringLiteral("Works selected : 1")}},
        {"tag of groups, raw copyright",
         [&] {
             w->BSelTag->setChecked(true);
             w->BSelOeuClick(w->BSelTag);
             w->cbTags->setValue(tag);
             // Only the first date is cleared. 2 January 2025 stays in the second editor, so this
             // step also covers an end date standing alone, which must be ignored just like a lone
             // start date.
             setDate(w->EDate1, {});
             w->cbCopyrightType->setCurrentIndex(1);
         },
         {inTagged},
         {QStringLiteral("Selection : Tag #") + QString::number(tag) + QStringLiteral(" Envoi"),
          QStringLiteral("Option : filter DoNotExport"), QStringLiteral("Option : raw copyright"),
          QStringLiteral("Works selected : 1")}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        s.set();
        // BuildSelection must run before selected(), since it fills the table the next line reads.
        // The option lines are compared as a list, so their order counts as well as their text.
        EXPECT_EQ(w->BuildSelection(), s.options);
        EXPECT_EQ(selected(), s.works);
    }
}

TEST_F(ExportWindowTest, CreationSetsItsChoosersAndKeepsTheFolder)
{
    // One group of the preselected type and one of another type: the single record expected in
    // qGroupes below shows that the type chooser filters the list.
    const int t8 = newGroup(QStringLiteral("Du type 8"), 8);
    newGroup(QStringLiteral("Un disque"), 2);
    // The non-receiver comes first alphabetically, so finding it second proves that the receiving
    // flag leads the sort. The two codes cover both clean-ups: a blank one reads as 000, and ' ABC
    // ' loses its surrounding spaces.
    db.exec(QStringLiteral("INSERT INTO thirdparty (nom, canreceivecatalogues, catexpcwr_receiver) VALUES "
                           "('Reçoit', TRUE, '  '), ('Ne reçoit pas', FALSE, ' ABC ')"));
    const QString token = kest::core::UserSettingsPrefix + QStringLiteral(".folder_catalogexports");
    // The setting has to exist before the window opens, because the destination is expected to be
    // filled in already on creation.
    db.exec(QStringLiteral("INSERT INTO settings (token, value) VALUES (%1, '/tmp/exports')").arg(literal(token)));

    TFExportCatalogueV3 *w = openWindow();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Export de catalogue"));
    EXPECT_EQ(w->PageControl->tabPosition(), QTabWidget::South);
    EXPECT_EQ(w->PageControl->currentWidget(), w->tsGeneral);
    EXPECT_TRUE(w->BSelGrp->isChecked());
    EXPECT_EQ(w->cbTypeGroupe->value().toInt(), 8);
    EXPECT_EQ(w->qGroupes->recordCount(), 1);
    EXPECT_TRUE(w->cbGroupes->lookup().keyForText(QStringLiteral("Du type 8")).has_value());
    EXPECT_EQ(w->cbGroupes->lookup().keyForText(QStringLiteral("Du type 8"))->toInt(), t8);
    // The list of works stays unopened while the window selects by group. It is expected to be
    // active once a window is preset on a work.
    EXPECT_FALSE(w->qOeuvres->isActive());
    EXPECT_TRUE(w->ckHonorDoNotExport->isChecked());
    EXPECT_EQ(w->ckHonorDoNotExport->text(), QStringLiteral("Honorer \"Ne pas exporter\""));
    EXPECT_EQ(w->EDestination->text(), QStringLiteral("/tmp/exports"));
    EXPECT_TRUE(w->BDemarrer->isEnabled());
    // isVisibleTo asks whether the bar would show if the window were shown, so the result does not
    // depend on the window really being on screen.
    EXPECT_FALSE(w->pbTiers->isVisibleTo(w));
    EXPECT_FALSE(w->pbOeuvres->isVisibleTo(w));
    EXPECT_EQ(w->Exp->Count(), 0);
    EXPECT_EQ(kest::exporting::ReportClassMessage(7), QStringLiteral("Negative shares!"));

    // the formats: the third parties' own and CWR are there to choose
    EXPECT_EQ(w->ExportFormatChoice(), QStringLiteral("TIERS"));
    // A QComboBox uses a QStandardItemModel by default, and the cast gives access to the items and
    // so to their enabled flags. It would be invalid if the window installed another kind of
    // model.
    auto *formats = static_cast<QStandardItemModel *>(w->cbFormat->model());
    // A fatal check, because item(10) is dereferenced further down. Eleven rows here and eleven
    // codes in the enabled list mean that no format is greyed out.
    ASSERT_EQ(formats->rowCount(), 11);
    QStringList enabled;
    for (int i = 0; i < formats->rowCount(); ++i)
        if (formats->item(i)->isEnabled())
            enabled << formats->item(i)->data(Qt::UserRole).toString();
    EXPECT_EQ(enabled, (QStringList{"TIERS", "CWR", "REX1", "CHRONO", "CS", "TSUL", "MEWO", "BOEM", "MLC", "SCPP",
                                    "IRS"}));
    EXPECT_EQ(formats->item(10)->text(), QStringLiteral("ISWC Resolution Service"));

    // the raw copyright alone may hide ADM / SE / ES
    EXPECT_FALSE(w->ckHideAdmSeEs->isEnabled());
    w->cbCopyrightType->setCurrentIndex(1);
    EXPECT_TRUE(w->RawCopyright());
    EXPECT_TRUE(w->ckHideAdmSeEs->isEnabled());
    w->cbCopyrightType->setCurrentIndex(0);
    EXPECT_FALSE(w->ckHideAdmSeEs->isEnabled());

    // third parties: receivers first, the receiver code, ticks, the disabled look
    kest::ui::DataGrid *g = w->vThirdParties;
    // The rows are addressed by index from here on, so the test stops if the two third parties are
    // not both there.
    ASSERT_EQ(w->qThirdParty->recordCount(), 2);
    EXPECT_EQ(w->qThirdParty->valueAt(0, w->qThirdParty->fieldIndex(QStringLiteral("catexpcwr_receiver"))).toString(),
              QStringLiteral("000"));
    EXPECT_EQ(w->qThirdParty->valueAt(1, w->qThirdParty->fieldIndex(QStringLiteral("catexpcwr_receiver"))).toString(),
              QStringLiteral("ABC"));
    EXPECT_TRUE(kest::ui::hasCheckSelector(*g));
    EXPECT_TRUE(g->isColumnVisible(QStringLiteral("nom")));
    EXPECT_EQ(g->columnDef(QStringLiteral("nom")).caption, QStringLiteral("Tiers"));
    for (const char *hidden : {"idthirdparty", "canreceivecatalogues", "catexpcwr", "catexpcwr_receiver"})
        EXPECT_FALSE(g->isColumnVisible(QLatin1String(hidden))) << hidden;
    EXPECT_FALSE(g->cellStyleOf(0, QStringLiteral("nom")).has_value());
    // Asserted before the style is dereferenced. Row 0, the receiver, has no style of its own,
    // while the non-receiver is shown in italics.
    ASSERT_TRUE(g->cellStyleOf(1, QStringLiteral("nom")).has_value());
    EXPECT_EQ(g->cellStyleOf(1, QStringLiteral("nom"))->italic, std::optional<bool>(true));
    // Nothing is ticked at first, so toggling all ticks both rows. Toggling row 0 then unticks it
    // and leaves the id of the second record alone in the list.
    kest::ui::toggleCheckSelectorAll(*g);
    EXPECT_EQ(w->TickedThirdParties().size(), 2);
    kest::ui::toggleRowCheck(*g, 0);
    EXPECT_EQ(w->TickedThirdParties(),
              QList<int>{w->qThirdParty->valueAt(1, w->qThirdParty->fieldIndex(QStringLiteral("idthirdparty"))).toInt()});

    // the folder typed is kept when the window closes
    w->EDestination->setText(QStringLiteral("/srv/exports"));
    w->close();
    pump();
    // The same token now holds the new path, so the seeded row was updated with what was typed.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT value FROM settings WHERE token=%1").arg(literal(token))),
              QStringLiteral("/srv/exports"));
}

TEST_F(ExportWindowTest, WorkAndGroupWindowsPresetANewWindow)
{
    // The group is of type 2 on purpose. With the chooser left on its usual type 8 the group would
    // not be listed, so the preset also has to widen the type to 0, shown as "Tous".
    const int disc = newGroup(QStringLiteral("Le disque"), 2);
    const int idoeu = work(QStringLiteral("L'œuvre"), QStringLiteral("2024-01-01"), false, disc);
    auto *group = new kest::groups::TFAtelierCatalogue(nullptr, disc);
    kest::core::ShowMdiChild(group);
    ASSERT_TRUE(group->BExportCatalogue->isEnabled());
    // A null result covers both a click that opened nothing and one that opened another kind of
    // window; the assertion stops the test before it is used.
    auto *fromGroup = qobject_cast<TFExportCatalogueV3 *>(group->BExportCatalogueClick());
    ASSERT_NE(fromGroup, nullptr);
    EXPECT_TRUE(fromGroup->BSelGrp->isChecked());
    EXPECT_EQ(fromGroup->cbTypeGroupe->value().toInt(), 0);
    EXPECT_EQ(fromGroup->cbTypeGroupe->displayText(), QStringLiteral("Tous"));
    EXPECT_EQ(fromGroup->cbGroupes->value().toInt(), disc);
    EXPECT_EQ(fromGroup->cbGroupes->displayText(), QStringLiteral("Le disque"));
    // value(0) gives an empty string on an empty list, so a failed selection shows up as a
    // mismatch rather than an out-of-range access.
    EXPECT_EQ(fromGroup->BuildSelection().value(0),
              QStringLiteral("Selection : Group #") + QString::number(disc) + QStringLiteral(" Le disque"));
    EXPECT_EQ(selected(), std::set<int>{idoeu});

    auto *record = kest::records::TFFicheOeuvre::Create(nullptr, idoeu);
    ASSERT_TRUE(record->aExportWork->isEnabled());
    auto *fromWork = qobject_cast<TFExportCatalogueV3 *>(record->aExportWorkExecute());
    ASSERT_NE(fromWork, nullptr);
    // The first export window is still open at this point, so this checks that a preset creates
    // its own window instead of taking over the existing one.
    EXPECT_NE(fromWork, fromGroup);
    EXPECT_TRUE(fromWork->BSelOeu->isChecked());
    EXPECT_TRUE(fromWork->qOeuvres->isActive());
    EXPECT_EQ(fromWork->lcbOeu->value().toInt(), idoeu);
    EXPECT_EQ(fromWork->lcbOeu->displayText(), QStringLiteral("L'œuvre"));
}

TEST_F(ExportWindowTest, ReportsTakeTheClassTextsAndTheirObjects)
{
    TFExportCatalogueV3 *w = openWindow();
    kest::exporting::RegisterCwrReportClasses();
    // The text has 31 characters. Its first 30 are sent as the title, the work title column keeps
    // 20 of them, "Trente caractères po", and the work string keeps all 30 followed by " [9]".
    const QString title30 = QStringLiteral("Trente caractères pour un titre");
    ASSERT_EQ(title30.left(30).size(), 30);
    // Each case lists the arguments of one report, then the values expected in its row. Together
    // they cover a fixed class text, a verbatim message and a message inserted into the class
    // text, with a literal percent sign in the last two.
    const struct Case {
        const char *name;
        int cls;
        int idoeu;
        QString title;
        QString objectType;
        // For a report of type "W" the id and name passed are replaced by those of the work: 99
        // and "ignoré" become 9 and the title. The "AD" and "AN" cases keep what was sent.
        int objectId;
        QString objectName;
        QString message;
        TReportType type;
        // expected
        int reportType;
        QString shown;
        // Empty when the report has no title. The work string is still built then, giving " [-1]"
        // for a report with no work.
        QString workTitle;
        QString workString;
        int expectedObjectId;
        QString expectedObjectName;
    } cases[] = {
        {"class 5 shows only its text", 5, -1, QString(), QStringLiteral("AN"), 12, QStringLiteral("Annuaire"),
         QStringLiteral("Annuaire sans adresse"), TReportType::rtError, 3, QStringLiteral("No email address"), QString(),
         QStringLiteral(" [-1]"), 12, QStringLiteral("Annuaire")},
        {"class 4 verbatim", 4, 7, QStringLiteral("Titre"), QStringLiteral("W"), 0, QString(),
         QStringLiteral("Le calcul a échoué : 50%"), TReportType::rtFatal, 4, QStringLiteral("Le calcul a échoué : 50%"),
         QStringLiteral("Titre"), QStringLiteral("Titre [7]"), 7, QStringLiteral("Titre")},
        {"a rights holder keeps its id and name", 204, 8, QStringLiteral("Autre"), QStringLiteral("AD"), 33,
         QStringLiteral("DUPONT Jean"), QString(), TReportType::rtInfo, 1,
         QStringLiteral("Pas de lettrage pour cet acteur (ou pas de lien avec un éditeur original)"),
         QStringLiteral("Autre"), QStringLiteral("Autre [8]"), 33, QStringLiteral("DUPONT Jean")},
        {"a long title is cut, but whole in the work string", 202, 9, title30.left(30), QStringLiteral("W"), 99,
         QStringLiteral("ignoré"), QString(), TReportType::rtWarning, 2, QStringLiteral("Le titre est vide"),
         title30.left(20), title30.left(30) + QStringLiteral(" [9]"), 9, title30.left(30)},
        {"class 215 with one percent sign", 215, 10, QStringLiteral("Négative"), QStringLiteral("W"), 0, QString(),
         QStringLiteral("-5,00"), TReportType::rtError, 3, QStringLiteral("Negative owned share < 0% (-5,00)"),
         QStringLiteral("Négative"), QStringLiteral("Négative [10]"), 10, QStringLiteral("Négative")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The count before the call is the index of the new record, since reports are appended in
        // the order they arrive.
        const int row = w->tReports->recordCount();
        report(w, c.cls, c.idoeu, c.title, c.objectType, c.objectId, c.objectName, c.message, c.type);
        ASSERT_EQ(w->tReports->recordCount(), row + 1);
        auto v = [&](const char *f) { return w->tReports->value(row, QLatin1String(f)); };
        EXPECT_EQ(v("ReportType").toInt(), c.reportType);
        EXPECT_EQ(v("ReportClass").toInt(), c.cls);
        EXPECT_EQ(v("Message").toString(), c.shown);
        EXPECT_EQ(v("WorkTitle").toString(), c.workTitle);
        EXPECT_EQ(v("WorkString").toString(), c.workString);
        EXPECT_EQ(v("ObjectId").toInt(), c.expectedObjectId);
        EXPECT_EQ(v("ObjectName").toString(), c.expectedObjectName);
        EXPECT_EQ(v("ThirdPartyName").toString(), QStringLiteral("SACEM"));
        EXPECT_TRUE(w->ReportClassSeen->contains(c.cls));
    }
    // the grid shows the type with its word and icon, the count below
    kest::ui::DataGrid *g = w->vReports;
    // gridRowOf turns a record index into the row the grid displays it on, so the check does not
    // depend on how the grid arranges its rows.
    EXPECT_EQ(g->displayText(g->gridRowOf(0), QStringLiteral("ReportType")), QStringLiteral("Error"));
    EXPECT_FALSE(g->view()->model()->index(g->gridRowOf(1), 0).data(Qt::DecorationRole).value<QIcon>().isNull());
    EXPECT_EQ(g->footerText(QStringLiteral("ReportType")), QStringLiteral("5"));
    // Five reports give four values because two of them are errors. The list holds the displayed
    // words in alphabetical order, not the stored numbers 1 to 4.
    EXPECT_EQ(kest::ui::filterValueList(*g, QStringLiteral("ReportType")),
              (QStringList{QStringLiteral("Error"), QStringLiteral("Fatal"), QStringLiteral("Info"),
                           QStringLiteral("Warn")}));
    EXPECT_FALSE(g->isEditable());
}

TEST_F(ExportWindowTest, UpdateReportsAddsTheCompanyAndItsPublishers)
{
    const int soc = db.scalar(QStringLiteral("INSERT INTO societes (nom) VALUES ('Éditions Kest') RETURNING idsociete"))
                        .toInt();
    const int published = newWork(QStringLiteral("Éditée"));
    const int bare = newWork(QStringLiteral("Sans éditeur"));
    // Both works get the company, but only one has publisher lines. The difference in the results
    // below therefore comes from the lines alone.
    db.exec(QStringLiteral("UPDATE oeu SET idsociete=%1 WHERE idoeu IN (%2,%3)").arg(soc).arg(published).arg(bare));
    // Roles E and CE are expected among the publishers. The A line is there to show that another
    // role on the same work is left out.
    newLine(published, newHolder(QStringLiteral("Original")), QStringLiteral("E"));
    newLine(published, newHolder(QStringLiteral("Co-éditeur")), QStringLiteral("CE"));
    newLine(published, newHolder(QStringLiteral("Auteur")), QStringLiteral("A"));
    newLine(bare, newHolder(QStringLiteral("Compositeur")), QStringLiteral("C"));

    TFExportCatalogueV3 *w = openWindow();
    report(w, 2, published, QStringLiteral("Éditée"));
    report(w, 3, published, QStringLiteral("Éditée"));
    report(w, 2, bare, QStringLiteral("Sans éditeur"));
    report(w, 6, -1, QString(), QStringLiteral("AN"), 4);
    // The company and publishers are checked after this call, which completes the rows already in
    // the table. Two of them concern the same work, and both must be filled.
    w->UpdateReports();
    for (int r : {0, 1}) {
        EXPECT_EQ(w->tReports->value(r, QStringLiteral("societe")).toString(), QStringLiteral("Éditions Kest"));
        const QStringList names = w->tReports->value(r, QStringLiteral("editeurs")).toString().split(u'/');
        // Compared as sets because the order of the joined names is not part of what is tested.
        EXPECT_EQ(QSet<QString>(names.begin(), names.end()),
                  (QSet<QString>{QStringLiteral("Original"), QStringLiteral("Co-éditeur")}));
    }
    // Row 2 is the work with a company but no publisher: its company stays empty too. Row 3 has no
    // work at all, so there is nothing to look up.
    for (int r : {2, 3}) {
        EXPECT_TRUE(w->tReports->value(r, QStringLiteral("societe")).toString().isEmpty());
        EXPECT_TRUE(w->tReports->value(r, QStringLiteral("editeurs")).toString().isEmpty());
    }
}

TEST_F(ExportWindowTest, DoubleClicksOpenTheHolderOrTheWorkAndNothingForNoWork)
{
    const int idoeu = newWork(QStringLiteral("À ouvrir"));
    const int idad = newHolder(QStringLiteral("Acteur à ouvrir"));
    TFExportCatalogueV3 *w = openWindow();
    report(w, 204, idoeu, QStringLiteral("À ouvrir"), QStringLiteral("AD"), idad, QStringLiteral("Acteur à ouvrir"));
    report(w, 202, idoeu, QStringLiteral("À ouvrir"));
    report(w, 5, -1, QString(), QStringLiteral("AN"), 3, QStringLiteral("Annuaire"));
    kest::ui::DataGrid *g = w->vReports;

    // Counted once the export window is open, so any increase comes from the double click.
    const int windows = kest::core::ApplicationWindows().size();
    // The row without a work goes first, while no other window has been opened that could blur the
    // count.
    w->vReportsDblClick(g->gridRowOf(2));
    EXPECT_EQ(kest::core::ApplicationWindows().size(), windows) << "a report without a work opens nothing";

    w->vReportsDblClick(g->gridRowOf(0));
    // The first report also names a work, but its type is "AD", so the double click goes to the
    // rights holder. The next one, of type "W", opens the work itself.
    ASSERT_NE(openedWindow<kest::records::TFSaisieAD>(), nullptr);
    w->vReportsDblClick(g->gridRowOf(1));
    auto *record = openedWindow<kest::records::TFFicheOeuvre>();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->IdOeu(), idoeu);
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty());

    // Grouping puts a header on row 0, where a record stood before. A header stands for no single
    // report, so the double click there must show a message instead of opening a window.
    g->setGroupFields({QStringLiteral("Module")});
    ASSERT_EQ(g->rowKind(0), kest::ui::DataGrid::RowKind::GroupHeader);
    w->vReportsDblClick(0);
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{QStringLiteral("Cliquez sur l'une des lignes de cette œuvre")});
}

TEST_F(ExportWindowTest, AGroupFromAReportClassLinksEachWorkOnceInOneTransaction)
{
    // Class 202 gets four reports: two for the first work, one for the second and one with no
    // work. The group must end up with two links, so both the repeat and the -1 have to be
    // dropped.
    const int a = newWork(QStringLiteral("A"));
    const int b = newWork(QStringLiteral("B"));
    TFExportCatalogueV3 *w = openWindow();
    report(w, 202, a, QStringLiteral("A"));
    report(w, 202, a, QStringLiteral("A"));
    report(w, 202, b, QStringLiteral("B"));
    report(w, 202, -1, QString(), QStringLiteral("AN"), 5);
    report(w, 214, b, QStringLiteral("B"));
    kest::exporting::RegisterCwrReportClasses();

    // the menu offers each class met once
    std::unique_ptr<QMenu> menu(w->BuildReportGroupMenu());
    QStringList entries;
    for (QAction *act : menu->actions())
        entries << act->text();
    // Five reports give two entries, one for each class, labelled with the class text.
    EXPECT_EQ(entries, (QStringList{QStringLiteral("Le titre est vide"), QStringLiteral("L'œuvre n'a pas de contrat")}));

    // Taken before the cancelled attempt, so the comparison shows that giving up on the name
    // writes nothing.
    const int groups = db.scalar(QStringLiteral("SELECT COUNT(*) FROM groupes")).toInt();
    Dialogs::queueAnswer(QStringLiteral("Cancel"));
    EXPECT_EQ(w->CreateReportGroupClick(202, QStringLiteral("Le titre est vide")), 0);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM groupes")).toInt(), groups);
    ASSERT_EQ(Dialogs::shown().size(), 1);
    EXPECT_EQ(Dialogs::shown().at(0).caption, QStringLiteral("Nom du groupe"));
    EXPECT_EQ(Dialogs::shown().at(0).text, QStringLiteral("Indiquez le nom du groupe à créer"));

    Dialogs::queueAnswer(QStringLiteral("Sans titre"));
    const int id = w->CreateReportGroupClick(202, QStringLiteral("Le titre est vide"));
    ASSERT_GT(id, 0);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT nom FROM groupes WHERE idgroupe=%1").arg(id)),
              QStringLiteral("Sans titre"));
    // The aggregate does not remove duplicates: a work linked twice would read "a,a,b". The
    // expected string also relies on the first work having the lower id.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT string_agg(idoeu::text, ',' ORDER BY idoeu) FROM oegroupes "
                                       "WHERE idgroupe=%1")
                            .arg(id)),
              QString::number(a) + u',' + QString::number(b));
    auto *group = openedWindow<kest::groups::TFAtelierCatalogue>();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->IdGroupe, id);

    // a link that fails leaves no group behind
    report(w, 213, 999999, QStringLiteral("Disparue"));
    // Forgets the dialogs shown so far. The two counted at the end are then the name prompt and
    // the error of this attempt alone.
    Dialogs::resetScript();
    Dialogs::queueAnswer(QStringLiteral("Raté"));
    EXPECT_EQ(w->CreateReportGroupClick(213, QStringLiteral("ISRC")), 0);
    // The report names a work that does not exist, so the link is refused after the name was
    // accepted. Finding no group of that name shows that its creation was undone with the link.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM groupes WHERE nom='Raté'")).toInt(), 0);
    ASSERT_EQ(Dialogs::shown().size(), 2);
    EXPECT_EQ(Dialogs::shown().at(1).icon, Dialogs::Icon::Error);
}

TEST_F(ExportWindowTest, TheReportsWorkbookHoldsTheRowsTheGridShows)
{
    // The directory and the workbooks in it are removed when the test ends.
    QTemporaryDir dir;
    TFExportCatalogueV3 *w = openWindow();
    report(w, 202, 12, QStringLiteral("Zèbre"), QStringLiteral("W"), 0, {}, {}, TReportType::rtWarning);
    report(w, 204, 11, QStringLiteral("Abeille; \"quotée\""), QStringLiteral("AD"), 40, QStringLiteral("DUPONT"), {},
           TReportType::rtInfo, QStringLiteral("CWR"));
    report(w, 3, 13, QStringLiteral("Caché"), QStringLiteral("W"), 0, {}, {}, TReportType::rtError,
           QStringLiteral("Autre"));
    kest::ui::DataGrid *g = w->vReports;
    // The filter hides the third report and the sort puts work 11 before 12, the reverse of their
    // arrival. The file must follow the grid on both points, not the underlying table.
    g->setFilterText(QStringLiteral("Module"), QStringLiteral("CWR"));
    g->setSortKeys({{QStringLiteral("WorkId"), Qt::AscendingOrder}});

    // Converts a saved workbook to semicolon-separated text and cuts it into lines, dropping the
    // empty one after the last line break. A failed conversion is recorded without stopping, so
    // callers check the line count as well.
    auto readBack = [](const QString &file) {
        QString error;
        const QString text = kest::test::convertToCsvText({file}, {}, error).value(file);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        return text.split(u'\n', Qt::SkipEmptyParts);
    };

    Dialogs::queueAnswer(dir.filePath(QStringLiteral("rapport")));
    const QString saved = w->SaveReportsToExcel();
    // The name was typed without an extension, and the returned path carries the one that was
    // added.
    EXPECT_EQ(saved, dir.filePath(QStringLiteral("rapport.xlsx")));
    QStringList lines = readBack(saved);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0].trimmed(), QStringLiteral("Type;Tiers;Module;IdOeu;Titre;ObjectType;ObjectId;ObjectName;Message;Class"));
    // The title holds a semicolon and quotes, so the CSV text wraps it in quotes and doubles the
    // inner ones. The type is written as its number, 1 for an information, not as the word the
    // grid displays.
    EXPECT_EQ(lines[1].trimmed(), QStringLiteral("1;SACEM;CWR;11;\"Abeille; \"\"quotée\"\"\";AD;40;DUPONT;"
                                                 "Pas de lettrage pour cet acteur (ou pas de lien avec un éditeur "
                                                 "original);204"));
    // The work's id and title appear again as the object, although the report was sent with 0 and
    // no name. The message between the two checked ends is left out of the comparison.
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("2;SACEM;CWR;12;Zèbre;W;12;Zèbre;")));
    EXPECT_TRUE(lines[2].trimmed().endsWith(QStringLiteral(";202")));

    // a name holding the extension in any case stays as typed; an existing file is
    // replaced only on Yes
    const QString upper = dir.filePath(QStringLiteral("Rapport.XLSX"));
    Dialogs::resetScript();
    Dialogs::queueAnswer(upper);
    EXPECT_EQ(w->SaveReportsToExcel(), upper);
    EXPECT_TRUE(QFileInfo::exists(upper));
    // Without the filter the grid shows three reports, so a rewritten file would have four lines
    // instead of three. The line count then tells whether the file was replaced.
    g->setFilterText(QStringLiteral("Module"), QString());
    Dialogs::resetScript();
    // The answers are consumed in order: first the file name, then the overwrite question.
    Dialogs::queueAnswers({upper, QStringLiteral("No")});
    EXPECT_TRUE(w->SaveReportsToExcel().isEmpty());
    ASSERT_EQ(Dialogs::shown().size(), 2);
    EXPECT_EQ(Dialogs::shown().at(1).text, QStringLiteral("Le fichier ") + upper + QStringLiteral(" existe déjà, l'écraser ?"));
    // Still the header and the two filtered rows, so refusing left the earlier workbook untouched.
    // After Yes the same path holds the header and all three reports.
    EXPECT_EQ(readBack(upper).size(), 3);
    Dialogs::queueAnswers({upper, QStringLiteral("Yes")});
    EXPECT_EQ(w->SaveReportsToExcel(), upper);
    EXPECT_EQ(readBack(upper).size(), 4);
}

} // namespace
