// The MLC, catalogue shipment, BOEM, MEWO and REX1 formats run through
// "Démarrer" on a seeded database: each file lands in the third party's folder,
// is recorded with its works, and says of every share what the database holds;
// a Cancel at an overwrite question keeps the old file and records nothing.
#include "../CatalogShipmentFileCheck.h"
#include "../TextFormatTestSupport.h"
#include "FormatsRunFixture.h"

#include "core/DM_QuickQueries.h"
#include "exporting/window/ExportCatalogueV3.h"
#include "platform/db/PgConnection.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/DataGridCheckSelector.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LookupComboBox.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QThread>
#include <QTime>

#include <map>
#include <set>

using namespace kest::exporting;
using kest::test::chainFixture;
using kest::ui::Dialogs;

namespace {

using TextFormatsRunTest = kest::test::FormatsRunTest;

/// The formats of the third party's switches, in the order the run takes them.
const QStringList RecordedFormats{"REX1", "CATSHIP", "BOEM", "MLCDQI", "MEWO"};

// One run serves the whole test: recordedExports() gives (format, file) pairs in the run's order,
// and each block below reads one of them back. A block joins the fields of a row with '|' into a
// key and compares the keys with the same ones built in SQL. They are multisets, so the order of
// rows is free but a line missing or written twice shows. Keys are compared as text, so a number
// has to be spelled alike on both sides.
TEST_F(TextFormatsRunTest, TheFiveSwitchesWriteTheirFilesRecordedWithTheirWorksAndTheDatabasesShares)
{
    TFExportCatalogueV3 &w = open();
    // The enabled flag of an entry is only reachable through the model; the cast holds as long as
    // the combo keeps a QStandardItemModel, which is QComboBox's default.
    auto *chooser = static_cast<QStandardItemModel *>(w.cbFormat->model());
    for (const char *choice : {"MLC", "CS", "BOEM", "MEWO", "REX1"}) {
        const int row = w.cbFormat->findData(QLatin1String(choice));
        // findData gives -1 for an unknown format, and item(-1) would be null on the next line,
        // hence the ASSERT.
        ASSERT_GE(row, 0) << choice;
        EXPECT_TRUE(chooser->item(row)->isEnabled()) << choice;
    }
    w.BDemarrerClick();
    // A first run meets no file to overwrite, so a question here is as wrong as an error message.
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << Dialogs::shownTexts().join(u'|').toStdString();
    const QString folder = partnerFolder();
    ASSERT_FALSE(folder.isEmpty());

    // each file in the third party's folder, recorded under its own format
    const auto recorded = recordedExports();
    // The blocks below index recorded[0] to recorded[4] without further checks.
    ASSERT_EQ(recorded.size(), 5u);
    QStringList formats;
    for (const auto &[format, file] : recorded) {
        formats << format;
        EXPECT_TRUE(file.startsWith(folder)) << file.toStdString();
        EXPECT_TRUE(QFileInfo::exists(file)) << file.toStdString();
    }
    EXPECT_EQ(formats, RecordedFormats);
    const QString title = QStringLiteral("Catalogue été");
    EXPECT_EQ(recorded[0].second, folder + QStringLiteral("REX1 - ") + title + QStringLiteral(".rex"));
    EXPECT_EQ(recorded[1].second, folder + QStringLiteral("CatShip - ") + title + QStringLiteral(".cs"));
    EXPECT_EQ(recorded[2].second, folder + QStringLiteral("BOEM - ") + title + QStringLiteral(".csv"));
    // The MLC name carries the time to the second instead of the title, for instance
    // /2024-03-15-18-30-05_WORKS.tsv, so only its shape can be compared.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("/\\d{4}-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d_WORKS\\.tsv$"))
                    .match(recorded[3].second)
                    .hasMatch())
        << recorded[3].second.toStdString();
    EXPECT_EQ(recorded[4].second, folder + QStringLiteral("MEWO - ") + title + QStringLiteral(".csv"));
    // REX1, CatShip, BOEM and MEWO leave one file each and the MLC four, 4 + 4 = 8, though only
    // the MLC's _WORKS file is recorded.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 8) << "the MLC writes four files";
    // Sorting by idexport first keeps the run's order: five exports with works 101 and 102 each
    // make ten pairs.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT string_agg(e.format || ':' || eo.idoeu, ',' ORDER BY e.idexport, eo.idoeu) "
                                       "FROM exports e JOIN exports_oeuvres eo USING (idexport)")),
              QStringLiteral("REX1:101,REX1:102,CATSHIP:101,CATSHIP:102,BOEM:101,BOEM:102,MLCDQI:101,MLCDQI:102,"
                             "MEWO:101,MEWO:102"));

    // The external name wins unless it is null or empty: NULLIF turns '' into NULL, and COALESCE
    // then falls back on nom.
    const QString name = QStringLiteral("COALESCE(NULLIF(a.externalname,''), a.nom)");
    const QString lines = QStringLiteral(" FROM copyrightad ca JOIN ad a USING (idad) JOIN roles r USING (role) ");

    // REX1: one IP line per copyright line, with its six shares and its control
    {
        const kest::test::CsvRows rows = kest::test::readDelimitedFile(recorded[0].second, QLatin1Char(';'));
        std::multiset<QString> file;
        QString work;
        for (const QStringList &r : rows) {
            // Rows of another width are passed over, which also makes r[32] below a valid index.
            if (r.size() != 33)
                continue;
            // An IP row takes its work from the last W row above it, so the rows must be read in
            // file order.
            if (r[0] == u"W")
                work = r[32];
            else if (r[0] == u"IP")
                file.insert(QStringList{work, r[4], r[7], r[11], r[12], r[13], r[14], r[15], r[16], r[8]}.join(u'|'));
        }
        // The key is work, name, role, the three owned shares, the three collected ones, then Y or
        // N. A share left null in the database is expected as 0.
        EXPECT_EQ(file, dbRows(QStringLiteral("SELECT ca.idoeu || '|' || ") + name
                               + QStringLiteral(" || '|' || ca.role || '|' || COALESCE(perfowned,0) || '|' || "
                                                "COALESCE(mechowned,0) || '|' || COALESCE(syncowned,0) || '|' || "
                                                "COALESCE(perfcoll,0) || '|' || COALESCE(mechcoll,0) || '|' || "
                                                "COALESCE(synccoll,0) || '|' || CASE WHEN iscontrolled THEN 'Y' ELSE "
                                                "'N' END")
                               + lines));
    }
    // catalogue shipment (version 2): a share record per line with its shares x1000
    {
        // The shipment is read as bytes because its records have fixed positions; a decoded accent
        // would shift the fields after it.
        const QByteArray bytes = kest::test::fileBytes(recorded[1].second);
        EXPECT_EQ(kest::test::checkCatalogShipment(bytes, 2), QStringList());
        std::multiset<QString> file;
        // Fields are given by position and width: 67 + 7 = 74 and 93 + 7 = 100, so the shares
        // stand in adjacent pairs. toInt drops the zero padding, so 0033333 becomes 33333, which
        // is what the query makes of a share of 33.333.
        for (const QByteArray &r : kest::test::csRecordsOf(bytes, "11"))
            file.insert(QStringList{QString::number(kest::test::csField(r, 1, 7).toInt()),
                                    QString::number(kest::test::csField(r, 16, 9).toInt()),
                                    QString::number(kest::test::csField(r, 67, 7).toInt()),
                                    QString::number(kest::test::csField(r, 74, 7).toInt()),
                                    QString::number(kest::test::csField(r, 93, 7).toInt()),
                                    QString::number(kest::test::csField(r, 100, 7).toInt())}
                            .join(u'|'));
        // Mechanical comes before performing in this key, as in the record. Lines whose role is of
        // a type other than A or E are not expected in the shipment.
        EXPECT_EQ(file, dbRows(QStringLiteral("SELECT ca.idoeu || '|' || ca.idad || '|' || "
                                              "round(COALESCE(mechowned,0)*1000) || '|' || "
                                              "round(COALESCE(perfowned,0)*1000) || '|' || "
                                              "round(COALESCE(mechcoll,0)*1000) || '|' || "
                                              "round(COALESCE(perfcoll,0)*1000)")
                               + lines + QStringLiteral("WHERE r.type IN ('A','E')")));
        // There is one record of type 10 for each of the two works.
        EXPECT_EQ(kest::test::csRecordsOf(bytes, "10").size(), 2);
    }
    // BOEM: a line per creator and publisher, the publishers' parts adding up to 100 a work
    {
        const kest::test::CsvRows rows = kest::test::readDelimitedFile(recorded[2].second, QLatin1Char(';'));
        std::multiset<QString> holders;
        std::map<QString, double> partsOfWork;
        QString work;
        // Row 0 holds the column headings.
        for (std::size_t i = 1; i < rows.size(); ++i) {
            const QStringList &r = rows[i];
            // A filled first column starts a work; the rows under it leave that column empty and
            // belong to it until the next title.
            if (!r[0].isEmpty()) {
                work = r[0];
                continue;
            }
            holders.insert(QStringList{work, r[2], r[3], r[6], r[7]}.join(u'|'));
            partsOfWork[work] += r[7].toDouble();
        }
        // A publisher's part is its mechowned rescaled over the E lines of the same work: 30 and
        // 20 give 30*100/50 = 60 and 40. trim_scale turns 60.00 into 60, the way the file writes
        // it, and roles other than E get an empty part.
        EXPECT_EQ(holders, dbRows(QStringLiteral("SELECT o.titrelong || '|' || ") + name
                                  + QStringLiteral(" || '|' || ca.role || '|' || CASE WHEN iscontrolled THEN 1 ELSE 3 END "
                                                   "|| '|' || CASE WHEN ca.role='E' THEN trim_scale(round((mechowned*100/SUM(mechowned) "
                                                   "FILTER (WHERE ca.role='E') OVER (PARTITION BY ca.idoeu))::numeric, 2))::text "
                                                   "ELSE '' END")
                                  + lines + QStringLiteral("JOIN oeu o ON o.idoeu=ca.idoeu")));
        EXPECT_EQ(partsOfWork.size(), 2u);
        // The parts are already rounded to two decimals, so the tolerance only absorbs double
        // arithmetic. Three equal publishers would give 3 x 33.33 = 99.99 and fail here; seeded
        // shares must divide evenly.
        for (const auto &[t, total] : partsOfWork)
            EXPECT_NEAR(total, 100.0, 1e-9) << t.toStdString();
    }
    // MLC: the publishers with their collected share, the works with the controlled part of it
    {
        const QString works = recorded[3].second;
        QString publishers = works;
        // The files of one MLC run share their time prefix, so the publishers' path follows from
        // the recorded works' path.
        publishers.replace(QStringLiteral("_WORKS.tsv"), QStringLiteral("_PUBLISHERS.tsv"));
        std::multiset<QString> pubs, shares;
        for (const QStringList &r : kest::test::readDelimitedFile(publishers, QLatin1Char('\t')))
            if (r[0] != u"WORK_ID")
                pubs.insert(QStringList{r[0], r[1], r[3]}.join(u'|'));
        for (const QStringList &r : kest::test::readDelimitedFile(works, QLatin1Char('\t')))
            if (r[0] != u"WORK_ID")
                shares.insert(r[0] + u'|' + r[3]);
        // Uncontrolled publishers are listed too, so iscontrolled plays no part in this query.
        EXPECT_EQ(pubs, dbRows(QStringLiteral("SELECT ca.idoeu || '|' || ") + name
                               + QStringLiteral(" || '|' || COALESCE(mechcoll,0)") + lines
                               + QStringLiteral("WHERE ca.role IN ('E','CE')")));
        // FILTER rather than WHERE keeps a work without a controlled publisher in the result, with
        // 0, and the file must carry a line for it as well.
        EXPECT_EQ(shares, dbRows(QStringLiteral("SELECT idoeu || '|' || COALESCE(SUM(mechcoll) FILTER (WHERE iscontrolled "
                                                "AND role IN ('E','CE')),0) FROM copyrightad GROUP BY idoeu")));
    }
    // MEWO: a line per work whose publishers carry the mechanical share of the database
    {
        const kest::test::CsvRows rows = kest::test::readDelimitedFile(recorded[4].second, QLatin1Char(';'));
        // Columns are found by their heading, so a change of column order does not disturb this
        // block.
        const int recid = rows[0].indexOf(QStringLiteral("RecID")), pubcol = rows[0].indexOf(QStringLiteral("Publishers"));
        // An entry such as "Dupont[pe:50.00][me:25.00]" gives the name in group 1 and 25.00 in
        // group 3. The name is matched lazily, otherwise it would swallow the optional [ch:...]
        // part.
        static const QRegularExpression entry(QStringLiteral("^(.*?)(\\[ch:[^\\]]*\\])?\\[pe:[0-9.]+\\]\\[me:([0-9.]+)\\]"));
        std::multiset<QString> file;
        // Entries are separated by commas, so a seeded publisher's name must not contain one.
        for (std::size_t i = 1; i < rows.size(); ++i)
            for (const QString &e : rows[i][pubcol].split(u',', Qt::SkipEmptyParts)) {
                const QRegularExpressionMatch m = entry.match(e);
                EXPECT_TRUE(m.hasMatch()) << e.toStdString();
                file.insert(rows[i][recid] + u'|' + m.captured(1) + u'|' + m.captured(3));
            }
        // FM990.00 writes two decimals without padding: 50 becomes 50.00 and a null share 0.00.
        EXPECT_EQ(file, dbRows(QStringLiteral("SELECT ca.idoeu || '|' || ") + name
                               + QStringLiteral(" || '|' || to_char(COALESCE(mechowned,0), 'FM990.00')") + lines
                               + QStringLiteral("WHERE ca.role IN ('E','CE')")));
        EXPECT_EQ(rows.size(), 3u);
    }
}

// The wait leaves some fourteen seconds for two runs, because the folder changes with the minute.
// The first run supplies the paths, the files are then replaced by a known word, and the second
// run is answered so that cancelled, overwritten and unasked formats can be told apart.
TEST_F(TextFormatsRunTest, CancelAtAnOverwriteQuestionKeepsTheOldFileAndRecordsNothing)
{
    // The second run must land in the first one's folder: both in the same minute.
    while (QTime::currentTime().second() > 45)
        QThread::msleep(250);
    TFExportCatalogueV3 &w = open();
    w.BDemarrerClick();
    const auto first = recordedExports();
    ASSERT_EQ(first.size(), 5u);
    // Index 3, the MLC, is left out because its name changes with each second.
    for (std::size_t i : {0u, 1u, 2u, 4u}) {
        // WriteOnly truncates the file, leaving just the marker, and the end of each turn closes
        // it before the second run looks at it.
        QFile f(first[i].second);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("ancien");
    }
    // Without the reset, shownTexts() would not be limited to the second run.
    Dialogs::resetScript();
    // REX1, catalogue shipment, BOEM, MEWO ask in the run's order; the MLC never asks
    Dialogs::queueAnswers({"Cancel", "Yes", "Cancel", "Cancel"});
    w.BDemarrerClick();
    QStringList asked;
    for (std::size_t i : {0u, 1u, 2u, 4u})
        asked << QStringLiteral("Le fichier ") + first[i].second + QStringLiteral(" existe déjà, l'écraser ?");
    EXPECT_EQ(Dialogs::shownTexts(), asked);
    // The three cancelled files still hold the marker; index 1 was answered Yes and is looked at
    // next.
    for (std::size_t i : {0u, 2u, 4u})
        EXPECT_EQ(kest::test::fileBytes(first[i].second), QByteArray("ancien")) << first[i].first.toStdString();
    EXPECT_EQ(kest::test::checkCatalogShipment(kest::test::fileBytes(first[1].second), 2), QStringList());

    const auto second = recordedExports();
    // Five records of the first run, plus the overwritten shipment and the MLC, which went through
    // without a question.
    ASSERT_EQ(second.size(), 7u);
    EXPECT_EQ(second[5].first, QStringLiteral("CATSHIP"));
    // The same path is recorded a second time: overwriting adds a record and does not replace the
    // old one.
    EXPECT_EQ(second[5].second, first[1].second);
    EXPECT_EQ(second[6].first, QStringLiteral("MLCDQI"));
    // Seven exports of two works each, 7 x 2 = 14.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM exports_oeuvres")).toInt(), 14);
}

} // namespace
