// Building the export works on a seeded database: the works of the selection go
// through a test exporter that keeps what each AddWork receives, with the raw
// copyright and with the copyright computed by findcontracts2 on the small world
// of the chain tests.
#include "../../records/RecordsFixture.h"
#include "../ExportTestSupport.h"

#include "core/DM_QuickQueries.h"
#include "core/DelphiFormat.h"
#include "exporting/window/ExportCatalogueV3.h"
#include "exporting/window/ExportWorks.h"
#include "platform/db/MemTable.h"
#include "platform/db/PgConnection.h"
#include "platform/ui/Dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QProgressBar>

#include <algorithm>
#include <ctime>
#include <functional>
#include <set>

using namespace kest::exporting;
using kest::test::ReportLine;
using kest::test::ReportRecorder;

namespace {

// Throws when the file is missing, so the test fails with the name of the fixture and not later on
// absent rows.
QString fixture(const char *name)
{
    QFile f(QStringLiteral(KEST_FIXTURES_DIR "/chains/") + QLatin1String(name));
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error(std::string("missing fixture ") + name);
    return QString::fromUtf8(f.readAll());
}

/// What one AddWork received.
struct Handed {
    // Passes are counted from 1, and a work handed over in two passes gives two of these.
    int pass;
    int idoeu;
    QString title;
    QString recLabel;
    QStringList holders;     ///< "role chain codecg aggtisn" in the order handed
    QStringList recordings;  ///< "ISRC|Title|duree|RegTrackSeq"
    QStringList subtitles;
    QStringList names;       ///< "fullname/lastname/firstname" of each holder
};

// Stands in for a real format: it writes nothing and copies into plain texts what each AddWork
// receives, so the content can be compared after the builder has moved on to other works.
class KeepingExporter : public AbstractExporter
{
public:
    explicit KeepingExporter(int passes) : AbstractExporter({}, QStringLiteral("Tiers"))
    {
        // Set after the base constructor, which is not given the number. The builder hands the
        // works over once for each pass.
        NumberOfPasses = passes;
    }
    QString ExportType() const override { return QStringLiteral("TEST"); }
    // Counted because the headers are expected once for a whole run, even one of two passes.
    void AddFileHeaders() override { ++headers; }
    void SaveFile() override {}
    // A running number, so the recordings of a test show in which order they were asked for: 1, 2,
    // 3 for the three of work 205.
    int GetRegTrackSeq(const TRecording &) override { return ++seq; }
    void AddWork(int pass, TWork &w) override
    {
        // The base class goes first, so what is kept is the work as it stands after that call.
        AbstractExporter::AddWork(pass, w);
        Handed h{pass, w.idoeu, w.title, w.rec_label, {}, {}, {}, {}};
        // Trimming removes the blanks left by an empty society code or territory: a creator
        // without either gives "CA A".
        for (const auto &s : w.shlist)
            h.holders << QStringLiteral("%1 %2 %3 %4").arg(s->role, s->chain, s->codecg, s->aggtisn).trimmed();
        for (const auto &s : w.shlist)
            h.names << QStringLiteral("%1/%2/%3").arg(s->fullname, s->lastname, s->firstname);
        for (const auto &r : w.reclist)
            h.recordings << QStringLiteral("%1|%2|%3|%4").arg(r->ISRC.text(), r->Title).arg(r->duree).arg(r->RegTrackSeq);
        for (const auto &t : w.subtitles)
            h.subtitles << t->Title;
        handed.push_back(h);
    }
    int headers = 0;
    // Goes on from one work to the next and from one pass to the next; it starts again only with a
    // new exporter.
    int seq = 0;
    std::vector<Handed> handed;
};

struct Outcome {
    bool ok = false;
    ExportWorksResult result;
    std::vector<Handed> handed;
    std::vector<ReportLine> reports;
    int headers = 0;

    // The pointers lead into reports of this same object: they are valid as long as it lives and
    // is not changed.
    std::vector<const ReportLine *> ofClass(int cls) const
    {
        std::vector<const ReportLine *> out;
        for (const ReportLine &r : reports)
            if (r.reportClass == cls)
                out.push_back(&r);
        return out;
    }
    // The works of one pass in the order in which they were handed over, not sorted.
    std::vector<int> works(int pass) const
    {
        std::vector<int> out;
        for (const Handed &h : handed)
            if (h.pass == pass)
                out.push_back(h.idoeu);
        return out;
    }
};

// Fills the temporary table of selected works and drives the builder on it, without a window
// except in the last test. Works 201 to 209 are added to the chain fixtures, each shaped for the
// cases that use it.
class ExportWorksTest : public kest::test::RecordsTest
{
protected:
    void SetUp() override
    {
        RecordsTest::SetUp();
        kest::core::CreateDMQ(module->dm->PgConnection1);
        kest::ui::Dialogs::enableScripting();
        db.exec(fixture("world.sql"));
        db.exec(fixture("example1.sql"));
        db.exec(fixture("example2.sql"));
        // Lasts for the session of this connection, which is also the one given to the builders.
        cnx().exec(QStringLiteral("SELECT set_config('myvars.fc2_date', '2026-06-01', false)"));
        db.exec(QStringLiteral(R"SQL(
SELECT setval(pg_get_serial_sequence('copyrightad', 'idcopyright'), 1000);
-- a society name held by two rows: the raw lines must still come once each
INSERT INTO sprd (idsprd, name) VALUES (901, 'SACEM');
INSERT INTO ad (idad, nom, societede, societedr) VALUES (41, 'Outsider', 'NORDSOC', 'NORDSOC');
INSERT INTO thirdparty (idthirdparty, nom, canreceivecatalogues, registeronlypuresacempublishers)
    VALUES (4, 'Pure partner', true, true);
INSERT INTO oeu (idoeu, titrelong, duree) VALUES
    (201, 'Sans droits', NULL), (202, '', NULL), (203, 'Négative', NULL), (204, 'Masquée', NULL),
    (205, 'Enregistrée', '00:03:20'), (206, 'Contrats 058', NULL), (207, 'Deux disques', NULL),
    (208, 'Messages', NULL), (209, 'Ωmega 東京', NULL);
INSERT INTO ad (idad, nom, lastname, firstname) VALUES (42, 'Ωlga 李', '李', 'Ωlga');
INSERT INTO agreements (idagreement, idtypecontrat, agreementnumber, cwr_agreementtype) VALUES
    (801, 7, '1234567890', 'PG'), (802, 7, '123', 'PS');
INSERT INTO copyrightad (idoeu, idad, role, lettrage, iscontrolled, perfowned, mechowned, syncowned,
                         idagreement, tisn) VALUES
    (202, 11, 'CA', 'A', true, 100, 100, 100, NULL, NULL),
    (203, 11, 'CA', 'A', true, 100, -10, 100, NULL, NULL),
    (204, 11, 'CA', 'A', true, 50, 50, 50, NULL, NULL),
    (204, 21, 'E', 'A', true, 50, 50, 50, NULL, NULL),
    (204, 31, 'SE', 'A', true, 0, 0, 0, NULL, NULL),
    (204, 22, 'ADM', 'A', false, 0, 0, 0, NULL, NULL),
    (204, 12, 'ES', 'A', false, 0, 0, 0, NULL, NULL),
    (205, 11, 'CA', 'A', true, 100, 100, 100, NULL, NULL),
    (206, 11, 'CA', 'A', true, 50, 50, 50, NULL, NULL),
    (206, 21, 'E', 'A', true, 25, 25, 25, 801, NULL),
    (206, 22, 'E', 'A', false, 25, 25, 25, 802, NULL),
    (207, 11, 'CA', 'A', true, 100, 100, 100, NULL, NULL),
    (208, 11, 'CA', 'A', true, 50, 50, 50, NULL, NULL),
    (208, 41, 'E', 'A', true, 30, 30, 30, NULL, NULL),
    (208, 12, 'C', 'A', false, 20, 20, 20, NULL, 4242),
    (209, 42, 'CA', 'A', true, 100, 100, 100, NULL, NULL);
INSERT INTO codesoeuvres (idoeu, codetype, code, titre, duree) VALUES
    (205, 'ISRC', ' fr-z03-0000001 ', NULL, 0),
    (205, 'isrc', 'FRZ030000002', '  ', 150),
    (205, 'ISRC', 'FRZ030000003', 'Version radio', 0);
INSERT INTO subtitles (idoeu, title) VALUES (205, 'Autre titre'), (205, 'AUTRE TITRE'), (205, 'Été');
INSERT INTO typesgroupes (idtypegroupe, nom) VALUES (2, 'Disques') ON CONFLICT DO NOTHING;
INSERT INTO groupes (idgroupe, nom, idtypegroupe, rec_label) VALUES
    (9001, 'Premier disque', 2, 'Zeta'), (9002, 'Second disque', 2, 'Alpha'), (9003, 'Sans label', 2, ' ');
INSERT INTO oegroupes (idgroupe, idoeu) VALUES (9001, 207), (9002, 207), (9003, 207);
)SQL"));
    }

    // DMQ goes while its connection still exists, and is set to null for the next test.
    void TearDown() override
    {
        delete kest::core::DMQ;
        kest::core::DMQ = nullptr;
        RecordsTest::TearDown();
    }

    kest::db::PgConnection &cnx() { return *module->dm->PgConnection1; }

    // Writes the list of works that the builder reads. A temporary table belongs to one session,
    // so it has to be created on the builder's own connection. An empty list gives an empty table.
    void select(const std::vector<int> &works)
    {
        // The table of an earlier call lasts as long as the session, and creating it again would
        // fail.
        cnx().exec(QStringLiteral("DROP TABLE IF EXISTS tmpExportWorkList"));
        QStringList ids;
        for (int id : works)
            ids << QString::number(id);
        cnx().exec(QStringLiteral("CREATE TEMP TABLE tmpExportWorkList AS SELECT unnest('{%1}'::int[]) AS idoeu")
                       .arg(ids.join(u',')));
    }

    Outcome run(const std::vector<int> &works, ExportWorksOptions options, int passes = 1)
    {
        select(works);
        // Declared before the builder, which works with this exporter and with the recorder's
        // callback; both therefore outlast it.
        KeepingExporter exporter(passes);
        ReportRecorder recorder;
        TExportWorksBuilder builder(&cnx(), exporter, options, recorder.callback());
        Outcome r;
        r.ok = builder.ReadCopyright();
        if (r.ok) {
            builder.OpenWorks();
            r.result = builder.Run();
        }
        r.handed = exporter.handed;
        r.reports = recorder.reports;
        r.headers = exporter.headers;
        return r;
    }

    static ExportWorksOptions raw(const char *format = "REX1")
    {
        ExportWorksOptions o;
        o.formatCode = QString::fromLatin1(format);
        o.idThirdParty = 1;
        o.rawCopyright = true;
        return o;
    }
    // Starts from the raw options, so the two kinds differ by the flag and by the third party.
    static ExportWorksOptions computed(const char *format = "REX1", int thirdParty = 1)
    {
        ExportWorksOptions o = raw(format);
        o.rawCopyright = false;
        o.idThirdParty = thirdParty;
        return o;
    }
};

// One row for each situation: the works, the options and the number of passes, then a check on the
// outcome. The cases share one database, so a case that alters it has to put it back through undo.
TEST_F(ExportWorksTest, WorksAreBuiltHandedOverAndReportedCaseByCase)
{
    const struct Case {
        const char *name;
        std::vector<int> works;
        ExportWorksOptions options;
        int passes;
        std::function<void(const Outcome &)> check;
        // Empty by default and tested before being called; only the fatal message needs them.
        std::function<void()> prepare = {}, undo = {};
    } cases[] = {
        {"no copyright row, computed: one class 1, not handed over", {201, 101}, computed(), 1,
         [](const Outcome &r) {
             // Both works are handled but only 101 is exported, which is the difference between
             // the two counters checked below.
             EXPECT_EQ(r.works(1), std::vector<int>{101});
             const auto c1 = r.ofClass(1);
             ASSERT_EQ(c1.size(), 1u);
             EXPECT_EQ(c1[0]->type, TReportType::rtInfo);
             EXPECT_EQ(c1[0]->workId, 201);
             // The report is about the work itself, so the object repeats the work's identifier
             // and carries the type "W".
             EXPECT_EQ(c1[0]->objectId, 201);
             EXPECT_EQ(c1[0]->objectType, "W");
             EXPECT_EQ(c1[0]->objectName, "Sans droits");
             EXPECT_EQ(c1[0]->module, "REX1");
             EXPECT_EQ(r.result.handled, 2);
             EXPECT_EQ(r.result.exported, 1);
         }},
        {"no copyright row, raw: handed over with class 2", {201}, raw(), 1,
         [](const Outcome &r) {
             EXPECT_EQ(r.works(1), std::vector<int>{201});
             EXPECT_TRUE(r.ofClass(1).empty());
             const auto c2 = r.ofClass(2);
             ASSERT_EQ(c2.size(), 1u);
             EXPECT_EQ(c2[0]->type, TReportType::rtError);
             EXPECT_EQ(c2[0]->workTitle, "Sans droits");
         }},
        {"empty title: class 3 once over two passes, still handed over", {202}, raw("CWR"), 2,
         [](const Outcome &r) {
             EXPECT_EQ(r.works(1), std::vector<int>{202});
             EXPECT_EQ(r.works(2), std::vector<int>{202});
             // The missing title is reported in one pass only, although both passes hand the work
             // over.
             ASSERT_EQ(r.ofClass(3).size(), 1u);
             EXPECT_EQ(r.ofClass(3)[0]->message, "");
             EXPECT_EQ(r.result.lastPassWorks, std::vector<int>{202});
         }},
        {"negative mechanical share over two passes: two class 7", {203}, raw("CWR"), 2,
         [](const Outcome &r) {
             const auto c7 = r.ofClass(7);
             // Unlike the missing title, this is reported again in each pass, hence two lines for
             // the single share of -10.
             ASSERT_EQ(c7.size(), 2u);
             for (const ReportLine *l : c7) {
                 EXPECT_EQ(l->message, "Mech owned");
                 EXPECT_EQ(l->type, TReportType::rtError);
             }
             EXPECT_EQ(r.works(2), std::vector<int>{203});
         }},
        {"Masquer ADM / SE / ES on raw copyright", {204},
         [] { auto o = raw(); o.hideAdmSeEs = true; return o; }(), 1,
         [](const Outcome &r) {
             ASSERT_EQ(r.handed.size(), 1u);
             // Of the five rows CA, E, SE, ADM and ES, the last three are dropped by the option.
             EXPECT_EQ(r.handed[0].holders, (QStringList{"CA A", "E A"}));
         }},
        {"without the option the same work keeps its five lines", {204}, raw(), 1,
         [](const Outcome &r) {
             ASSERT_EQ(r.handed.size(), 1u);
             // The holders do not come in the order of insertion, where SE was third and ES last.
             EXPECT_EQ(r.handed[0].holders, (QStringList{"CA A", "E A", "ES A", "ADM A", "SE A"}));
         }},
        {"recordings without title or duration take the work's; alternative titles once", {205}, raw(), 1,
         [](const Outcome &r) {
             ASSERT_EQ(r.handed.size(), 1u);
             // The code " fr-z03-0000001 " loses its blanks and hyphens and is put in capitals,
             // and the type is recognised as "isrc" too. A missing or blank title becomes
             // "Enregistrée". A duration of 0 becomes the work's 200 seconds, while 150 is kept.
             EXPECT_EQ(r.handed[0].recordings,
                       (QStringList{"FRZ030000001|Enregistrée|200|1", "FRZ030000002|Enregistrée|150|2",
                                    "FRZ030000003|Version radio|200|3"}));
             // "AUTRE TITRE" differs from the first title by its capitals alone, so it counts as
             // the same and is left out.
             EXPECT_EQ(r.handed[0].subtitles, (QStringList{"Autre titre", "Été"}));
         }},
        // Holders come in the exporters' order: Foxglove (802) before Éditions Lumen (801),
        // names being compared ordinally.
        {"receiver 058: agreement numbers on their last seven digits", {206},
         [] { auto o = raw("CWR"); o.cwrReceiver = "058"; return o; }(), 1,
         [](const Outcome &r) {
             ASSERT_EQ(r.handed.size(), 1u);
             // For this receiver a long number is cut and a short one filled with zeros, both to
             // seven digits: 1234567890 becomes 4567890 and 123 becomes 0000123.
             EXPECT_EQ(r.handed[0].holders, (QStringList{"CA A", "E A 0000123", "E A 4567890"}));
         }},
        {"another receiver keeps them", {206},
         [] { auto o = raw("CWR"); o.cwrReceiver = "000"; return o; }(), 1,
         [](const Outcome &r) {
             ASSERT_EQ(r.handed.size(), 1u);
             EXPECT_EQ(r.handed[0].holders, (QStringList{"CA A", "E A 123", "E A 1234567890"}));
         }},
        {"a work in two disc groups comes once, with the first group's label", {207}, raw(), 1,
         [](const Outcome &r) {
             ASSERT_EQ(r.handed.size(), 1u);
             // The label follows the group: 9001 comes first and has "Zeta". Taking the labels in
             // alphabetical order would give "Alpha".
             EXPECT_EQ(r.handed[0].recLabel, "Zeta");
             // The work belongs to three groups, yet it is counted once.
             EXPECT_EQ(r.result.handled, 1);
         }},
        {"the computation's messages as class 4 of their severity", {208}, computed("CWR", 4), 1,
         [](const Outcome &r) {
             const auto c4 = r.ofClass(4);
             ASSERT_FALSE(c4.empty());
             std::set<TReportType> types;
             TReportType previous = TReportType::rtInfo;
             for (const ReportLine *l : c4) {
                 // The set gathers the severities met, and previous checks that none comes after a
                 // graver one.
                 types.insert(l->type);
                 EXPECT_GE(int(l->type), int(previous)) << "read by severity I, W, E, F";
                 previous = l->type;
                 EXPECT_EQ(l->workId, 208);
                 EXPECT_FALSE(l->message.isEmpty());
             }
             // All three severities must occur; otherwise the check of the order above would say
             // little.
             EXPECT_EQ(types, (std::set<TReportType>{TReportType::rtInfo, TReportType::rtWarning,
                                                     TReportType::rtError}));
         }},
        {"a fatal message of the computation is reported as the others, last", {208}, computed("CWR", 4), 1,
         [](const Outcome &r) {
             const auto c4 = r.ofClass(4);
             ASSERT_FALSE(c4.empty());
             // Last in the report although the trigger inserts it right after the first error,
             // because the messages are read by severity.
             const ReportLine *fatal = c4.back();
             EXPECT_EQ(fatal->type, TReportType::rtFatal);
             EXPECT_EQ(fatal->message, "Arrêt du calcul");
             EXPECT_EQ(fatal->workId, 208);
             EXPECT_EQ(fatal->module, "CWR");
             // The trigger function adds its row only while there is no fatal message yet, so
             // several errors still give one.
             EXPECT_EQ(std::count_if(c4.begin(), c4.end(), [](auto *l) { return l->type == TReportType::rtFatal; }), 1);
         },
         // The computation writes no fatal message on these fixtures: a test trigger
         // adds one after its first error.
         [this] {
             // Called first so that the session's tables exist, as the trigger below is put on
             // pg_temp.catexp_debug.
             cnx().exec(QStringLiteral("SELECT fc2_session()"));
             // Created in pg_temp, so the function disappears with the session. Its own insertion
             // has severity F, which the trigger's condition on E does not match, so it does not
             // set itself off again.
             cnx().exec(QStringLiteral(
                 "CREATE FUNCTION pg_temp.add_fatal() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN "
                 "IF NOT EXISTS (SELECT 1 FROM pg_temp.catexp_debug WHERE severity='F') THEN "
                 "INSERT INTO pg_temp.catexp_debug (severity, idoeu, step, message) "
                 "VALUES ('F', NEW.idoeu, 'TEST', 'Arrêt du calcul'); END IF; RETURN NULL; END$$"));
             cnx().exec(QStringLiteral("CREATE TRIGGER add_fatal AFTER INSERT ON pg_temp.catexp_debug FOR EACH ROW "
                                       "WHEN (NEW.severity='E') EXECUTE FUNCTION pg_temp.add_fatal()"));
         },
         [this] { cnx().exec(QStringLiteral("DROP TRIGGER add_fatal ON pg_temp.catexp_debug")); }},
        {"names outside the 8-bit code page kept, raw copyright", {209}, raw("CWR"), 1,
         [](const Outcome &r) {
             ASSERT_EQ(r.handed.size(), 1u);
             // Greek and Japanese characters have no place in windows-1252, so a passage through
             // that encoding anywhere on the way would show here.
             EXPECT_EQ(r.handed[0].title, QString::fromUtf8("Ωmega 東京"));
             EXPECT_EQ(r.handed[0].names, QStringList{QString::fromUtf8("Ωlga 李/李/Ωlga")});
         }},
        {"names outside the 8-bit code page kept, computed copyright", {209}, computed("CWR"), 1,
         [](const Outcome &r) {
             ASSERT_EQ(r.handed.size(), 1u);
             EXPECT_EQ(r.handed[0].title, QString::fromUtf8("Ωmega 東京"));
             // The names have to come through the computation on the server as well, not just
             // through a plain reading of the rows.
             EXPECT_EQ(r.handed[0].names, QStringList{QString::fromUtf8("Ωlga 李/李/Ωlga")});
         }},
        {"the same works in the same order, title first, in both passes", {208, 207, 206, 205, 204, 203, 202},
         raw("CWR"), 2,
         [](const Outcome &r) {
             // The works are given from 208 down to 202, so the order found comes from the builder
             // and not from the selection.
             ASSERT_EQ(r.works(1).size(), 7u);
             EXPECT_EQ(r.works(1), r.works(2));
             EXPECT_EQ(r.works(1).front(), 202) << "the empty title first";
             // Two passes over seven works still open the file once.
             EXPECT_EQ(r.headers, 1);
             // The list kept for the caller is that of the last pass, in the order of handing
             // over.
             EXPECT_EQ(r.result.lastPassWorks, r.works(2));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.prepare)
            c.prepare();
        // The undo follows at once, before the checks, so a case that fails does not leave its
        // trigger to the next ones.
        const Outcome r = run(c.works, c.options, c.passes);
        if (c.undo)
            c.undo();
        ASSERT_TRUE(r.ok);
        c.check(r);
    }
}

// Looks first at the rows as the builder holds them, then at what the exporter receives, for an
// ordinary format and for the catalogue shipment, "CS".
TEST_F(ExportWorksTest, ComputedRowsComeByLevelOrByRownumForTheCatalogueShipment)
{
    select({102, 101});
    for (const char *format : {"CWR", "CS"}) {
        SCOPED_TRACE(format);
        KeepingExporter exporter(1);
        ReportRecorder recorder;
        TExportWorksBuilder builder(&cnx(), exporter, computed(format, 2), recorder.callback());
        ASSERT_TRUE(builder.ReadCopyright());
        // A view on the builder's own rows, not a copy: it is used only while this builder exists.
        const std::span<const tpub> rows = builder.CopyrightOf(102);
        ASSERT_GT(rows.size(), 2u);
        for (size_t i = 1; i < rows.size(); ++i) {
            const tpub &a = rows[i - 1], &b = rows[i];
            // Whatever the format, the rows of one chain stay together and the chains come in
            // ascending order.
            ASSERT_LE(a.lettrage, b.lettrage);
            if (a.lettrage == b.lettrage) {
                // Two rows of a chain can share a level, so equality is allowed there; row numbers
                // must strictly increase.
                if (QLatin1String(format) == QLatin1String("CS"))
                    EXPECT_LT(a.rownum, b.rownum);
                else
                    EXPECT_LE(a.level, b.level);
            }
        }
        // The rows have been read and checked by now; the run then fills the exporter from them.
        builder.OpenWorks();
        builder.Run();
        // The catalogue shipment keeps that order; the other formats sort the holders.
        const auto it = std::find_if(exporter.handed.begin(), exporter.handed.end(),
                                     [](const Handed &h) { return h.idoeu == 102; });
        ASSERT_NE(it, exporter.handed.end());
        // Written with the same pattern as the holders kept by the exporter, so the two lists can
        // be compared as texts.
        QStringList fromRows;
        for (const tpub &p : rows)
            fromRows << QStringLiteral("%1 %2 %3 %4").arg(p.role, p.lettrage, p.codecg, p.aggtisn).trimmed();
        // The sorted formats are compared by number alone, since their order differs from that of
        // the rows.
        if (QLatin1String(format) == QLatin1String("CS"))
            EXPECT_EQ(it->holders, fromRows);
        else
            EXPECT_EQ(it->holders.size(), fromRows.size());
        // "Masquer ADM / SE / ES" is for the raw copyright only: the computed rows stay.
        ExportWorksOptions hidden = computed(format, 2);
        hidden.hideAdmSeEs = true;
        // No callback is given, as reports do not matter here, and the exporter receives nothing
        // because Run is not called.
        TExportWorksBuilder again(&cnx(), exporter, hidden, {});
        ASSERT_TRUE(again.ReadCopyright());
        EXPECT_EQ(again.CopyrightOf(102).size(), rows.size());
    }
}

// A single large batch gives the reference, and smaller batches must reproduce it exactly, for
// raw, computed and shipment options.
TEST_F(ExportWorksTest, BatchesOfAnySizeHandOverTheSameWorksInTheSameOrderWithTheSameReports)
{
    // A run reads its works batch by batch and every pass reads them again: batches of
    // one work, of three or one batch for all give the exporter the same works with the
    // same holders, recordings and titles, in the same order in both passes, and the
    // same reports.
    cnx().exec(QStringLiteral("DROP TABLE IF EXISTS tmpExportWorkList"));
    // Takes all the works of the database, so that small batches need several readings.
    cnx().exec(QStringLiteral("CREATE TEMP TABLE tmpExportWorkList AS SELECT idoeu FROM oeu"));
    // Puts the works and then the reports into one list of lines. Comparing two such lists checks
    // content, order and repetition at once.
    const auto seen = [](const KeepingExporter &exporter, const ReportRecorder &recorder) {
        QStringList out;
        for (const Handed &h : exporter.handed)
            out << QStringLiteral("%1 %2 %3 %4 | %5 | %6 | %7 | %8")
                       .arg(h.pass)
                       .arg(h.idoeu)
                       .arg(h.title, h.recLabel, h.holders.join(u';'), h.names.join(u';'), h.recordings.join(u';'),
                            h.subtitles.join(u';'));
        for (const ReportLine &r : recorder.reports)
            out << QStringLiteral("report %1 %2 %3 %4 %5").arg(int(r.type)).arg(r.reportClass).arg(r.workId).arg(
                       r.workTitle, r.message);
        return out;
    };
    for (const ExportWorksOptions &options : {raw("CWR"), computed("CWR", 2), computed("CS", 2)}) {
        SCOPED_TRACE(options.formatCode.toStdString() + (options.rawCopyright ? " raw" : " computed"));
        QStringList whole;
        // 1000 has to come first: it puts all the works in one batch and fills the reference that
        // the rounds with 3 and 1 are compared with.
        for (const int batch : {1000, 3, 1}) {
            KeepingExporter exporter(2);
            ReportRecorder recorder;
            TExportWorksBuilder builder(&cnx(), exporter, options, recorder.callback());
            // Set before the works are opened, so it applies from the first batch.
            builder.SetBatchSize(batch);
            ASSERT_TRUE(builder.ReadCopyright());
            builder.OpenWorks();
            ASSERT_GT(builder.WorkCount(), 10);
            builder.Run();
            if (batch == 1000) {
                whole = seen(exporter, recorder);
                // Without this, two empty lists would be found equal and the comparison would
                // prove nothing.
                ASSERT_GT(exporter.handed.size(), 10u);
            } else {
                EXPECT_EQ(seen(exporter, recorder), whole) << "batches of " << batch;
            }
        }
    }
}

TEST_F(ExportWorksTest, ABatchReadAheadBeforeTheCopyrightIsReadIsNotHandedOverWithoutItsRows)
{
    // Taking a batch reads the next one ahead. When the copyright is read after the
    // works were opened, the batch read ahead holds no copyright rows: it must be read
    // again, so that its works still come with their holders.
    select({205, 206, 208});
    std::vector<int> expected;
    {
        KeepingExporter exporter(1);
        TExportWorksBuilder builder(&cnx(), exporter, raw(), {});
        ASSERT_TRUE(builder.ReadCopyright());
        builder.OpenWorks();
        for (int i = 0; i < builder.WorkCount(); ++i) {
            TWork work;
            // FillWork is called directly, by pass and by position in the list, without the
            // exporter receiving the work.
            builder.FillWork(1, i, work);
            expected.push_back(int(std::distance(work.shlist.begin(), work.shlist.end())));
        }
    }
    // The counts are those of the rows inserted in SetUp. The titles "Contrats 058", "Enregistrée"
    // and "Messages" give the order 206, 205, 208.
    ASSERT_EQ(expected, (std::vector<int>{3, 1, 3})); // title order: 206, 205, 208

    KeepingExporter exporter(1);
    TExportWorksBuilder builder(&cnx(), exporter, raw(), {});
    // With one work in each batch, the work read ahead is never in the batch being used.
    builder.SetBatchSize(1);
    builder.OpenWorks();
    TWork first;
    builder.FillWork(1, 0, first); // takes the first batch and reads the second ahead
    ASSERT_TRUE(builder.ReadCopyright());
    // Starts again from position 0, so the batch already taken and the one read ahead are both
    // asked for once the rows exist.
    for (int i = 0; i < builder.WorkCount(); ++i) {
        TWork work;
        builder.FillWork(1, i, work);
        EXPECT_EQ(int(std::distance(work.shlist.begin(), work.shlist.end())), expected[size_t(i)]) << "work " << i;
    }
}

// Moves the process to the Paris zone, reads one work with a time that this zone skips, and
// compares it with the stored value.
TEST_F(ExportWorksTest, DatesAreReadAsWrittenWhateverTheMachinesTimeZone)
{
    // 02:30 on the night the clocks go forward does not exist in Paris: a date read as
    // local time would move an hour there. The value is the wall-clock one as stored.
    const QByteArray savedTz = qgetenv("TZ");
    // Kept apart from the value because a variable that is set but empty reads like one that is
    // absent, and the two are restored differently.
    const bool hadTz = qEnvironmentVariableIsSet("TZ");
    qputenv("TZ", "Europe/Paris");
    // The C library takes up the new zone when tzset is called.
    tzset();
    db.exec(QStringLiteral("UPDATE oeu SET created = '2021-03-28 02:30:00.250', datedepotsacem = '2020-02-29' "
                           "WHERE idoeu = 205"));
    select({205});
    KeepingExporter exporter(1);
    TExportWorksBuilder builder(&cnx(), exporter, raw(), {});
    ASSERT_TRUE(builder.ReadCopyright());
    builder.OpenWorks();
    TWork work;
    builder.FillWork(1, 0, work);
    if (hadTz)
        qputenv("TZ", savedTz);
    else
        qunsetenv("TZ");
    tzset();
    // A TDateTime counts days, so the time is a fraction of one: 2.5 hours are 9000 seconds, and
    // 9000.25 / 86400 is about 0.10417. An hour's shift would add about 0.04167.
    EXPECT_DOUBLE_EQ(work.datecrea, kest::toTDateTime(QDate(2021, 3, 28)) + (2.5 * 3600 + 0.25) / 86400);
    // A date without a time gives a whole number of days; 29 February also checks the leap year.
    EXPECT_DOUBLE_EQ(work.datedepot, kest::toTDateTime(QDate(2020, 2, 29)));
}

// One successful computation comes first on the same session, so that there are old messages which
// the failing one could wrongly report.
TEST_F(ExportWorksTest, AFailedComputationShowsTheErrorReadsNoStaleMessagesAndFailsTheFormat)
{
    // A successful call leaves its messages in the session...
    const Outcome first = run({208}, computed("CWR", 4));
    ASSERT_TRUE(first.ok);
    ASSERT_FALSE(first.ofClass(4).empty());
    // ... then the next call fails on the server.
    db.exec(QStringLiteral("DROP TABLE territoires CASCADE"));
    kest::ui::Dialogs::resetScript();
    // Starts a new list of dialogs, so the single text expected below is that of the failing call.
    kest::ui::Dialogs::enableScripting();
    const Outcome failed = run({208, 101}, computed("CWR", 4));
    EXPECT_FALSE(failed.ok);
    EXPECT_TRUE(failed.reports.empty()) << "no class 4 from the earlier call, no class 1 for every work";
    EXPECT_TRUE(failed.handed.empty());
    EXPECT_EQ(failed.headers, 0);
    const QStringList shown = kest::ui::Dialogs::shownTexts();
    ASSERT_EQ(shown.size(), 1);
    // 42P01 is PostgreSQL's code for a table that does not exist, here the one just dropped.
    EXPECT_TRUE(shown[0].startsWith(QStringLiteral("Erreur SQL (42P01) : "))) << shown[0].toStdString();
    EXPECT_TRUE(shown[0].contains(QStringLiteral("territoires"))) << shown[0].toStdString();
    EXPECT_TRUE(shown[0].contains(QStringLiteral(" \r\n"))) << shown[0].toStdString();
}

TEST_F(ExportWorksTest, WorldTerritoryCodeAndTheComputedControlTestWaivedForIswcSubmissions)
{
    // A computed row of the old world code reaches the exporter as the world.
    select({101});
    KeepingExporter exporter(1);
    TExportWorksBuilder builder(&cnx(), exporter, computed("REX1"), {});
    ASSERT_TRUE(builder.ReadCopyright());
    builder.OpenWorks();
    const std::span<const tpub> rows = builder.CopyrightOf(101);
    ASSERT_FALSE(rows.empty());
    // Writes into the builder's own rows through the constant view, to get an old code that the
    // computation did not produce. It has to happen before FillWork, which builds the holders from
    // these rows.
    for (tpub &p : std::span<tpub>(const_cast<tpub *>(rows.data()), rows.size())) {
        p.aggtisn = QStringLiteral("{1999}");
        p.aggtisnname = QStringLiteral("Ancien monde");
        p.idcountrygroup = 7;
    }
    TWork work;
    ASSERT_TRUE(builder.FillWork(1, 0, work));
    // An empty list would pass the loop below without checking anything.
    ASSERT_GT(work.shlist.Count(), 0);
    for (const auto &h : work.shlist) {
        // The code, the name and the country group are all replaced, so the values 1999, "Ancien
        // monde" and 7 set above must be gone.
        EXPECT_EQ(h->aggtisn, "{2136}");
        EXPECT_EQ(h->aggtisnname, "WORLD");
        EXPECT_EQ(h->idcountrygroup, 0);
    }

    // Uncontrolled works: skipped in the computed copyright unless the ISWC submission's
    // third party ignores territories.
    for (const bool ignore : {false, true}) {
        ExportWorksOptions o = computed("IRS");
        o.ignoreTerritories = ignore;
        const Outcome r = run({201}, o);
        EXPECT_EQ(r.works(1).size(), ignore ? 1u : 0u);
        EXPECT_EQ(r.ofClass(1).size(), ignore ? 0u : 1u);
    }
}

} // namespace

namespace {

TEST_F(ExportWorksTest, TheWindowBuildsWithItsCopyrightOptionsProgressAndReportTable)
{
    // Deleted at the end of the test, before TearDown removes DMQ and the database objects.
    auto *w = new TFExportCatalogueV3(nullptr);
    w->cbCopyrightType->setCurrentIndex(w->cbCopyrightType->findData(QStringLiteral("BRUT")));
    w->ckHideAdmSeEs->setChecked(true);
    select({201, 204});
    KeepingExporter exporter(2);
    ExportWorksResult result;
    ASSERT_TRUE(w->BuildExportWorks(exporter, QStringLiteral("CWR"), 1, QStringLiteral("000"), result));
    EXPECT_EQ(w->pbOeuvres->maximum(), 3);
    // Counts works and not handings over: two works in two passes are 2 here and 4 in the
    // exporter.
    EXPECT_EQ(result.exported, 2);
    ASSERT_EQ(exporter.handed.size(), 4u);
    const auto it = std::find_if(exporter.handed.begin(), exporter.handed.end(),
                                 [](const Handed &h) { return h.idoeu == 204; });
    ASSERT_NE(it, exporter.handed.end());
    // The first match is that of pass 1. The three hidden roles are missing, which shows that the
    // tick box was taken into account.
    EXPECT_EQ(it->holders, (QStringList{"CA A", "E A"}));
    // the work without a controlled creator, in the report table
    ASSERT_EQ(w->tReports->recordCount(), 1);
    EXPECT_EQ(w->tReports->value(0, QStringLiteral("ReportClass")).toInt(), 2);
    EXPECT_EQ(w->tReports->value(0, QStringLiteral("WorkId")).toInt(), 201);
    EXPECT_EQ(w->tReports->value(0, QStringLiteral("Module")).toString(), "CWR");
    delete w;
}

} // namespace
