// Whole CWR files compared byte for byte with files written by hand from the
// record layouts, for both versions, and read back by the independent checker.

#include "CwrFileCheck.h"
#include "ExportTestSupport.h"

#include "core/DataModule.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kest::test;
using namespace kest::exporting;

namespace {

// One set of works with its golden files. Each case is written once per version, so a name needs
// two fixtures, such as one_writer.V21 and one_writer.V22.
struct GoldenCase {
    const char *name;       // fixture name without extension
    std::vector<WorkBuilder> works;
    // Passed to the exporter's constructor. When false, the round also needs the rows of
    // seedOldStyle, which are removed again at its end.
    bool newStyle;
};

const std::vector<GoldenCase> &goldenCases()
{
    static const std::vector<GoldenCase> cases{
        {"one_writer", {oneWriterWork}, true},
        // title order: the revision comes first in both passes
        {"publishers_territories", {subPublisherWork, publisherWork}, true},
        {"publishers_territories_oldstyle", {subPublisherWork, publisherWork}, false},
        {"titles_performers_recordings", {titlesWork}, true},
    };
    return cases;
}

// What the old style reads from the database: the works' original publishers
// by chain letter and the territory tables.
void seedOldStyle(const TestDatabase &db, kest::db::PgConnection &connection)
{
    // Party 703 has a blank external name and 701 a real one, and work 202 has both chain letters
    // A and B. The country group lists 2120 twice and excludes 250, so repeated and excluded
    // territories both occur.
    db.exec(QStringLiteral(
        "INSERT INTO oeu (idoeu, titrelong) VALUES (201,'Première Danse'),(202,'Les Îles');"
        "INSERT INTO ad (idad, nom, externalname) VALUES (601,'Martin Claire',NULL),"
        "(602,'Bernard Paul',NULL),(611,'Durand Marie',NULL),(701,'Editions du Nord SARL',"
        "'Éditions du Nord'),(702,'Sub Music GmbH',NULL),(703,'Other Pub Ltd','  '),"
        "(711,'Kest Éditions',NULL);"
        "INSERT INTO copyrightad (idoeu, idad, role, lettrage) VALUES (202,601,'A','A'),"
        "(202,602,'C','B'),(202,701,'E','A'),(202,702,'SE','A'),(202,703,'E','B'),"
        "(201,711,'E','A'),(201,611,'C','A');"
        // The fixture's own territory list, not the reference list the start loads.
        "DELETE FROM tisningroups; DELETE FROM territoires;"
        "INSERT INTO territoires (tisn, nom, isobsolete) VALUES (2136,'WORLD',false),"
        "(250,'FRANCE',false),(276,'GERMANY',false),(2120,'EUROPE',false),(5,'FIVE',true);"
        "INSERT INTO countrygroups (idcountrygroup, name) VALUES (5,'Europe sans la France');"
        "INSERT INTO tisningroups (idcountrygroup, tisn, include) VALUES (5,250,false),"
        "(5,2120,true),(5,2120,true);"));
    // A PostgreSQL temporary table is visible only to the session that made it, so this goes
    // through the exporter's own connection and not through db. Each round opens a new connection,
    // so the CREATE does not meet a table from the round before.
    connection.exec(QStringLiteral("CREATE TEMP TABLE tmpExportWorkList (idoeu integer)"));
    connection.exec(QStringLiteral("INSERT INTO tmpExportWorkList VALUES (201),(202)"));
}

} // namespace

TEST(CwrGoldenFiles, EachVersionWritesTheHandMadeFileByteForByte)
{
    TestDatabase db;
    seedCwrDatabase(db);
    // The program version is a global; a fixed value keeps the build's own version out of the
    // comparison.
    kest::core::ProgramVersion = QStringLiteral("12.000.35g");
    for (const GoldenCase &c : goldenCases()) {
        // 10 selects CWR 2.1 and 11 selects CWR 2.2, as the extension and the ExportFormat check
        // below show.
        for (int tp : {10, 11}) {
            const QString ext = tp == 11 ? QStringLiteral(".V22") : QStringLiteral(".V21");
            SCOPED_TRACE(std::string(c.name) + ext.toStdString());
            auto connection = connectTo(db);
            if (!c.newStyle)
                seedOldStyle(db, *connection);
            // The rounds share one database and all expect 0001 in the file name, so the rows of
            // earlier exports have to go first.
            connection->exec(QStringLiteral("DELETE FROM exports"));
            QTemporaryDir folder;
            ReportRecorder recorder;
            CWRExporter exporter(recorder.callback(), tp, QStringLiteral("00123456789"),
                                 QStringLiteral("Éditions Kest"), -1, QStringLiteral("KST"),
                                 QStringLiteral("000"), folder.path(), false, true, c.newStyle,
                                 *connection);
            exporter.Clock = fixedNow;
            runWorks(exporter, c.works);
            exporter.SaveFile();

            const QString expectedName = folder.path() + QStringLiteral("/CW250001KST_058") + ext;
            EXPECT_EQ(exporter.FFilename, expectedName);
            QFile written(expectedName);
            ASSERT_TRUE(written.open(QIODevice::ReadOnly));
            const QByteArray bytes = written.readAll();
            const QByteArray golden =
                readFixture(QStringLiteral("exporting/cwr/") + QString::fromLatin1(c.name) + ext);
            // Two empty arrays would compare equal, so an empty fixture has to stop the test here.
            ASSERT_FALSE(golden.isEmpty());
            EXPECT_EQ(bytes.toStdString(), golden.toStdString());
            EXPECT_EQ(checkCwrFile(bytes), QStringList());
            EXPECT_EQ(exporter.ExportFormat, QStringLiteral("CWR") + (tp == 11 ? "2.2" : "2.1"));
            // Released before the next round, which numbers its own file in the same database.
            exporter.ReleaseNumberingLock();
            if (!c.newStyle)
                db.exec(QStringLiteral("DELETE FROM copyrightad; DELETE FROM tisningroups; "
                                       "DELETE FROM countrygroups; DELETE FROM territoires; "
                                       "DELETE FROM ad; DELETE FROM oeu;"));
        }
    }
}

TEST(CwrGoldenFiles, TheWorkWithRecordingsReportsItsBadIsrcOnly)
{
    for (const QString version : {"2.1", "2.2"}) {
        SCOPED_TRACE(version.toStdString());
        ReportRecorder recorder;
        auto exporter = newExporter(recorder, thirdParty(version));
        runWorks(*exporter, {titlesWork});
        // Stops unless there is exactly one report, since front() on an empty container is
        // undefined.
        ASSERT_EQ(recorder.reports.size(), 1u);
        const ReportLine &r = recorder.reports.front();
        EXPECT_EQ(r.type, TReportType::rtError);
        EXPECT_EQ(r.reportClass, 213);
        EXPECT_EQ(r.module, QStringLiteral("CWR"));
        EXPECT_EQ(r.workId, 301);
        EXPECT_EQ(r.workTitle, QStringLiteral("Nuit Blanche"));
        EXPECT_EQ(r.message, QStringLiteral("FRZ03"));
        // The report carries just the bad value; the sentence comes from the template of its
        // class, with FRZ03 filled in.
        EXPECT_EQ(kest::Format(ReportClassMessage(r.reportClass), {r.message}),
                  QStringLiteral("ISRC has invalid format : FRZ03"));
    }
}
