// A small publisher's catalogue registered through "Démarrer" for a society of the
// world and one of Germany, Austria and Switzerland, in CWR 2.1 and 2.2, with the
// computed and with the raw copyright. Every file is read back record by record:
// its fields by the independent reader, and, per work, right and country, the
// collected shares its territory records claim, added up and compared with what the
// chain computation (computed) or the copyright lines (raw) hold in the database.
#include "../../records/RecordsFixture.h"
#include "../CwrFileCheck.h"
#include "../ExportTestSupport.h"

#include "core/DM_QuickQueries.h"
#include "exporting/window/ExportCatalogueV3.h"
#include "platform/db/MemTable.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/DataGridCheckSelector.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LookupComboBox.h"

#include <QComboBox>
#include <QDirIterator>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <array>
#include <cmath>
#include <map>

using namespace kest::exporting;
using kest::ui::Dialogs;

namespace {

using Shares = std::array<qint64, 3>; // PR, MR, SR in hundredths of a percent

// The countries every file is read for.
const std::map<int, const char *> kCountries{{250, "FR"}, {276, "DE"}, {40, "AT"},
                                             {756, "CH"}, {840, "US"}, {392, "JP"}};

// A share as a share field holds it: hundredths, truncated.
qint64 hundredths(const QString &value)
{
    // Rounding to ten-thousandths first absorbs binary noise, and the integer division then
    // truncates. "0.29" times 100 is just under 29 in a double and would truncate to 28; here it
    // becomes 2900, then 29. "33.335" becomes 333350, then 3333.
    return std::llrint(value.toDouble() * 10000.0) / 100;
}

/// (work, country) -> collected shares.
using Claims = std::map<std::pair<int, int>, Shares>;

// Fixture shared by the three tests. It seeds a group of works, opens the export window with
// chosen settings, and offers two routes to the same Claims type: expected() from the database and
// claimed() from a file's lines. Both resolve territories through countriesOf, so they compare
// country by country whatever codes either side uses.
class CwrCatalogueRunTest : public kest::test::RecordsTest
{
protected:
    void SetUp() override
    {
        // The base class comes first because module and db, used by the steps below, belong to it.
        RecordsTest::SetUp();
        kest::core::CreateDMQ(module->dm->PgConnection1);
        // With dialogs scripted, the tests can read through shownTexts() whatever the window tried
        // to show, and stop if there was something.
        Dialogs::enableScripting();
        db.exec(kest::test::fixtureText(QStringLiteral("exporting/catalogue.sql")));
        db.exec(QStringLiteral(R"SQL(
INSERT INTO societes (idsociete, nom, codecae, cwr_3lettercode) VALUES (1, 'Éditions Kest', '123456789', 'KST');
INSERT INTO typesgroupes (idtypegroupe, nom) VALUES (8, 'Catalogues') ON CONFLICT DO NOTHING;
)SQL"));
        // The id is generated by the database, so it is kept for open(), which selects this group
        // in the window.
        group = db.scalar(QStringLiteral("INSERT INTO groupes (nom, idtypegroupe) VALUES ('Catalogue', 8) "
                                         "RETURNING idgroupe"))
                    .toInt();
        // The same range 401 to 405 is written into the queries of expected(); a work added to the
        // group here has to be added there too.
        db.exec(QStringLiteral("INSERT INTO oegroupes (idgroupe, idoeu) SELECT %1, idoeu FROM oeu "
                               "WHERE idoeu BETWEEN 401 AND 405")
                    .arg(group));
        readTerritories();
    }

    void TearDown() override
    {
        // The window goes before DMQ and the base fixture, so that it is not left alive over
        // objects already destroyed. DMQ is then set to null so that no dangling pointer stays
        // behind for the next test.
        delete window;
        delete kest::core::DMQ;
        kest::core::DMQ = nullptr;
        RecordsTest::TearDown();
    }

    // The countries of each territory code and country group, as the database defines them.
    void readTerritories()
    {
        // Direct members of each code, as "code:member,member". COALESCE matters: a null members
        // column would make the whole concatenation null, and string_agg would silently drop that
        // code.
        std::map<int, QList<int>> members;
        for (const QString &row : db.scalar(QStringLiteral(
                                               "SELECT string_agg(tisn || ':' || COALESCE(members, ''), ';') "
                                               "FROM territoires"))
                                      .split(u';')) {
            const QString list = row.section(u':', 1);
            QList<int> m;
            if (!list.isEmpty()) {
                for (const QString &e : list.split(u','))
                    m << e.toInt();
            }
            members[row.section(u':', 0, 0).toInt()] = m;
        }
        // Resolves a code down to its leaves by recursion: a code that is unknown or has no
        // members stands for itself. If A holds B and 250, and B holds 276 and 40, A gives {276,
        // 40, 250}. The data must hold no cycle, or the recursion would not end. A std::function
        // is used because the lambda calls itself by name.
        std::function<QSet<int>(int)> expand = [&](int code) {
            const auto it = members.find(code);
            if (it == members.end() || it->second.isEmpty())
                return QSet<int>{code};
            QSet<int> out;
            for (int m : it->second)
                out |= expand(m);
            return out;
        };
        for (const auto &[code, list] : members)
            countriesOf[code] = expand(code);
        for (const QString &row : db.scalar(QStringLiteral(
                                               "SELECT string_agg(idcountrygroup || ':' || tisn || ':' || include, ';') "
                                               "FROM tisningroups"))
                                      .split(u';')) {
            const QStringList f = row.split(u':');
            // Country groups share the map with territory codes, so the two kinds of id must not
            // overlap. This local name hides the fixture's group id. The reference stays valid
            // during the union because expand() reads members and does not touch countriesOf.
            QSet<int> &group = countriesOf[f.at(0).toInt()];
            if (f.at(2) == u"true")
                group |= expand(f.at(1).toInt());
        }
    }

    QSet<int> countries(const QString &arrayText) const
    {
        // Takes a PostgreSQL array as text: "{250,276}" loses its braces, and the union of what
        // its codes cover is returned. An empty array gives an empty set, and a code absent from
        // countriesOf counts as itself.
        QSet<int> out;
        const QString inner = arrayText.mid(1, arrayText.size() - 2);
        for (const QString &e : inner.split(u',', Qt::SkipEmptyParts))
            out |= countriesOf.value(e.toInt(), QSet<int>{e.toInt()});
        return out;
    }

    /// What the database says the controlled share holders collect: the chain
    /// computation for the third party, or the copyright lines as they stand.
    Claims expected(bool raw, int thirdParty, QSet<int> &works) const
    {
        // Both queries return the same five fields (work, territory array, three shares), so one
        // loop reads either. The raw one wraps its single code in braces to look like an array,
        // with 2136 for a null or zero tisn. Its COALESCE calls keep the columns in place:
        // concat_ws skips nulls, and a missing share would shift the next ones to the left.
        const QString sql =
            raw ? QStringLiteral("SELECT string_agg(concat_ws('|', idoeu, '{' || COALESCE(NULLIF(tisn, 0), 2136) || '}', "
                                 "COALESCE(perfcoll, 0), COALESCE(mechcoll, 0), COALESCE(synccoll, 0)), ';') "
                                 "FROM copyrightad WHERE idoeu BETWEEN 401 AND 405 AND iscontrolled")
                : QStringLiteral("SELECT string_agg(concat_ws('|', r_idoeu, r_aggtisn, r_perfcoll, r_mechcoll, "
                                 "r_synccoll), ';') FROM findcontracts2('{401,402,403,404,405}', %1, 'CWR') "
                                 "WHERE r_ctrl")
                      .arg(thirdParty);
        Claims out;
        for (const QString &row : db.scalar(sql).split(u';', Qt::SkipEmptyParts)) {
            const QStringList f = row.split(u'|');
            const int work = f.at(0).toInt();
            // Noted before the country filter, so a work controlled only outside kCountries is
            // still expected in the file.
            works << work;
            const QSet<int> in = countries(f.at(1));
            for (const auto &[country, name] : kCountries) {
                if (!in.contains(country))
                    continue;
                // A new entry starts at zero, and further rows for the same work and country add
                // to it.
                Shares &s = out[{work, country}];
                // Truncation comes before the sum, as in a file where each record holds its own
                // truncated share: two holders of 33.335 give 3333 + 3333 = 6666, not 6667.
                for (int r = 0; r < 3; ++r)
                    s[std::size_t(r)] += hundredths(f.at(2 + r));
            }
        }
        return out;
    }

    /// What the file claims: each controlled party's territory records applied in
    /// order (an inclusion gives its countries the record's shares, an exclusion takes
    /// them away), then the parties of a work added up. A country included twice by
    /// one party, or a holder given two records of one kind in a work, is a problem.
    Claims claimed(const QStringList &lines, QSet<int> &works, QStringList &problems) const
    {
        Claims out;
        int work = 0;
        // Shares of the party being read, by country. They stay apart from the total until the
        // party ends, because a later exclusion may still take a country back.
        std::map<int, Shares> party;
        QSet<QString> publishers, writers, links;
        // Adds the party to the totals of the current work, so it must run before work changes.
        // With no party pending it does nothing, which makes extra calls harmless.
        auto closeParty = [&] {
            for (const auto &[country, s] : party) {
                Shares &total = out[{work, country}];
                for (std::size_t r = 0; r < 3; ++r)
                    total[r] += s[r];
            }
            party.clear();
        };
        // Keeps the digits that end the work number field, whatever prefix stands before them: a
        // field ending in "000405" gives 405.
        static const QRegularExpression trailingNumber(QStringLiteral("(\\d+)\\s*$"));
        for (const QString &l : lines) {
            const QString type = l.left(3);
            // GRT closes the last work of a group without opening another. The sets of holders and
            // links are cleared because the same holder may well appear again in the next work.
            if (type == u"NWR" || type == u"REV" || type == u"GRT") {
                closeParty();
                publishers.clear();
                writers.clear();
                links.clear();
                if (type != u"GRT") {
                    work = trailingNumber.match(l.mid(81, 14)).captured(1).toInt();
                    works << work;
                }
            } else if (type == u"SPU" || type == u"OPU" || type == u"SWR" || type == u"OWR") {
                closeParty();
                const bool publisher = type.endsWith(u"PU");
                // Offsets count from 0. A publisher record has a two-character sequence number
                // before the party number, hence 21 against 19 for a writer.
                const QString ip = publisher ? l.mid(21, 9).trimmed() : l.mid(19, 9).trimmed();
                // Publishers and writers are kept apart, so a party that is both writer and
                // publisher of a work is not reported. SPU and OPU share one set, as do SWR and
                // OWR.
                QSet<QString> &seen = publisher ? publishers : writers;
                if (seen.contains(ip))
                    problems << QStringLiteral("work %1: %2 %3 twice").arg(work).arg(type, ip);
                seen << ip;
            } else if (type == u"PWR") {
                // Publisher number, then writer number. The separator keeps pairs distinct: 1 with
                // 23 and 12 with 3 would otherwise both read "123".
                const QString link = l.mid(19, 9).trimmed() + u'>' + l.mid(101, 9).trimmed();
                if (links.contains(link))
                    problems << QStringLiteral("work %1: PWR %2 twice").arg(work).arg(link);
                links << link;
            } else if (type == u"SPT" || type == u"SWT") {
                // SPT has six more characters than SWT before its shares. The three shares, the
                // inclusion sign and the territory code then follow at the same distances: 34, 39,
                // 44, 49 and 50 for SPT.
                const int at = type == u"SPT" ? 34 : 28; // the PR share, from 0
                // The digits are already hundredths: "05000" reads as 5000, which is what
                // hundredths() makes of "50".
                const Shares s{l.mid(at, 5).toLongLong(), l.mid(at + 5, 5).toLongLong(),
                               l.mid(at + 10, 5).toLongLong()};
                const bool include = l.mid(at + 15, 1) == u"I";
                const int tis = l.mid(at + 16, 4).toInt();
                for (int c : countriesOf.value(tis, QSet<int>{tis})) {
                    if (!kCountries.count(c))
                        continue;
                    // Order counts: an inclusion of a wide territory followed by an exclusion of
                    // 840 leaves the party nothing in the US, while an exclusion placed first
                    // would be overridden by the inclusion.
                    if (!include) {
                        party.erase(c);
                    } else {
                        // A country excluded in between has been erased, so including it again is
                        // not reported.
                        if (party.count(c))
                            problems << QStringLiteral("work %1: %2 includes %3 twice").arg(work).arg(type).arg(c);
                        party[c] = s;
                    }
                }
            }
        }
        // Counts the last party even when no GRT record follows it.
        closeParty();
        return out;
    }

    TFExportCatalogueV3 &open(bool raw, const QSet<int> &thirdParties = {1, 2, 3, 4})
    {
        // Each run starts from a new window, so no choice or report carries over. The returned
        // reference is valid until the next open() or TearDown().
        delete window;
        window = new TFExportCatalogueV3(nullptr);
        TFExportCatalogueV3 &w = *window;
        w.cbGroupes->setValue(group);
        w.cbSociete->setValue(1);
        // Entries are found by their data and not by their position or label, so reordering the
        // list does not matter.
        w.cbCopyrightType->setCurrentIndex(
            w.cbCopyrightType->findData(raw ? QStringLiteral("BRUT") : QStringLiteral("CALC")));
        w.cbFormat->setCurrentIndex(w.cbFormat->findData(QStringLiteral("CWR")));
        w.EDestination->setText(dest.path());
        const int idcol = w.qThirdParty->fieldIndex(QStringLiteral("idthirdparty"));
        for (int r = 0; r < w.qThirdParty->recordCount(); ++r) {
            // This toggles a check and does not set it, so it relies on the rows of a new window
            // being unchecked. gridRowOf() translates the record number into the grid's own row.
            if (thirdParties.contains(w.qThirdParty->valueAt(r, idcol).toInt()))
                kest::ui::toggleRowCheck(*w.vThirdParties, w.vThirdParties->gridRowOf(r));
        }
        return w;
    }

    int group = 0;
    // Territory code or country group id -> the countries it covers, filled once by
    // readTerritories().
    QHash<int, QSet<int>> countriesOf;
    // Owned by the fixture: deleted by open() before a new one is made, and by TearDown().
    TFExportCatalogueV3 *window = nullptr;
    QTemporaryDir dest;
};

TEST_F(CwrCatalogueRunTest, EveryFileClaimsInEachCountryWhatTheDatabaseHoldsAndNamesEachHolderOnce)
{
    // The folder that holds a file names its third party. Even ids are the CWR 2.2 ones, which the
    // extension check below relies on.
    const QHash<QString, int> thirdPartyOf{{"Monde 21", 1}, {"Monde 22", 2}, {"DACH 21", 3}, {"DACH 22", 4}};
    for (const bool raw : {false, true}) {
        SCOPED_TRACE(raw ? "raw copyright" : "computed copyright");
        TFExportCatalogueV3 &w = open(raw);
        w.BDemarrerClick();
        // A dialog would mean that the run stopped or complained, so its text becomes the failure
        // message.
        ASSERT_TRUE(Dialogs::shownTexts().isEmpty()) << Dialogs::shownTexts().join(u'|').toStdString();

        QStringList files;
        QDirIterator it(dest.path(), {QStringLiteral("*.V21"), QStringLiteral("*.V22")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        ASSERT_EQ(files.size(), 4) << w.mLog->toPlainText().toStdString();
        for (const QString &path : files) {
            const QString folder = QFileInfo(path).dir().dirName();
            SCOPED_TRACE(folder.toStdString());
            ASSERT_TRUE(thirdPartyOf.contains(folder));
            const int thirdParty = thirdPartyOf.value(folder);
            EXPECT_EQ(path.endsWith(u"2"), thirdParty % 2 == 0);
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            const QByteArray bytes = f.readAll();
            EXPECT_EQ(kest::test::checkCwrFile(bytes), QStringList());

            QStringList problems, ignored;
            QSet<int> expectedWorks, writtenWorks;
            const Claims want = expected(raw, thirdParty, expectedWorks);
            const Claims got = claimed(kest::test::cwrLines(bytes, ignored), writtenWorks, problems);
            EXPECT_EQ(problems, QStringList());
            // Catches works found on one side only; the loop below goes through the expected works
            // and would miss an extra one in the file.
            EXPECT_EQ(writtenWorks, expectedWorks);
            for (int work : expectedWorks) {
                for (const auto &[country, name] : kCountries) {
                    SCOPED_TRACE(QStringLiteral("work %1 in %2").arg(work).arg(QLatin1String(name)).toStdString());
                    const auto g = got.find({work, country});
                    const auto e = want.find({work, country});
                    // A missing entry counts as zero: no claim in the file agrees with a database
                    // that holds nothing, or zero, for that country.
                    const Shares fileShares = g == got.end() ? Shares{} : g->second;
                    const Shares dbShares = e == want.end() ? Shares{} : e->second;
                    EXPECT_EQ(fileShares, dbShares);
                    // 10000 is 100 %, the most that the parties of a work may collect together for
                    // one right in one country.
                    for (qint64 s : fileShares)
                        EXPECT_LE(s, 10000);
                }
            }
            // Left in place, these files would be counted with those of the next mode, giving
            // eight instead of four.
            QFile::remove(path);
        }
    }
}

TEST_F(CwrCatalogueRunTest, CodesTypedInTheCodesTabsReachTheFileFoldedAsTheFormatWants)
{
    // Bruno has no IPI number of his own: he gets one from his codes, typed with dots;
    // work 405 an ISWC typed with its dashes.
    db.exec(QStringLiteral("UPDATE ad SET codeipi=NULL WHERE idad=12"));
    // Dots and dashes must go: the IPI becomes the 11 digits "00523456758" and the ISWC the 11
    // characters "T0345246801", each filling its field exactly.
    db.exec(QStringLiteral("INSERT INTO codesad (idad, codetype, code) VALUES (12, 'IPI', '00.523.456.758')"));
    db.exec(QStringLiteral("INSERT INTO codesoeuvres (idoeu, codetype, code) VALUES (405, 'ISWC', 'T-034524680-1')"));
    for (const bool raw : {false, true}) {
        SCOPED_TRACE(raw ? "raw copyright" : "computed copyright");
        TFExportCatalogueV3 &w = open(raw);
        w.BDemarrerClick();
        ASSERT_TRUE(Dialogs::shownTexts().isEmpty()) << Dialogs::shownTexts().join(u'|').toStdString();
        QDirIterator it(dest.path(), {QStringLiteral("*.V21"), QStringLiteral("*.V22")}, QDir::Files,
                        QDirIterator::Subdirectories);
        int files = 0, with405 = 0;
        while (it.hasNext()) {
            const QString path = it.next();
            SCOPED_TRACE(path.toStdString());
            ++files;
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            QStringList ignored;
            QStringList iswcOf405, brunosIpi;
            for (const QString &l : kest::test::cwrLines(f.readAll(), ignored)) {
                const QString type = l.left(3);
                // The test on the ending is enough here, since the group holds works 401 to 405
                // only.
                if ((type == u"NWR" || type == u"REV") && l.mid(81, 14).trimmed().endsWith(u"405"))
                    iswcOf405 << l.mid(95, 11);
                if ((type == u"SWR" || type == u"OWR") && l.mid(19, 9).trimmed().endsWith(u"12"))
                    brunosIpi << l.mid(115, 11);
            }
            // Work 405 may be absent from a file. Where it is present, comparing with a list of
            // one element also proves that it is written once.
            if (!iswcOf405.isEmpty()) {
                ++with405;
                EXPECT_EQ(iswcOf405, QStringList{"T0345246801"});
            }
            // Without this check, a file that lacked Bruno would pass the loop below without
            // comparing anything.
            EXPECT_FALSE(brunosIpi.isEmpty());
            for (const QString &ipi : brunosIpi)
                EXPECT_EQ(ipi, "00523456758");
            f.close();
            QFile::remove(path);
        }
        EXPECT_EQ(files, 4);
        EXPECT_GE(with405, 2); // the world's files at least
    }
}

// The seeded catalogue of the chain computation, with this catalogue's works and two
// more (one without copyright lines, one whose publisher owns a negative mechanical
// share), registered for seven third parties. For each third party and copyright
// mode, every selected work is either in the file, and recorded with its export, or
// reported as left out with the class that says why; never both, never neither.
TEST_F(CwrCatalogueRunTest, EverySelectedWorkIsWrittenOrReportedLeftOutForEachThirdParty)
{
    // The seeding function lives in pg_temp, which belongs to one database session, so it is
    // created and called in the same batch.
    db.exec(kest::test::fixtureText(QStringLiteral("chains/seed.sql"))
            + QStringLiteral(";SELECT pg_temp.seed_chains(240, 60, 0.42)"));
    db.exec(QStringLiteral(R"SQL(
INSERT INTO oeu (idoeu, titrelong) VALUES (406, 'Sans droits'), (407, 'Part négative');
INSERT INTO copyrightad (idoeu, idad, role, lettrage, iscontrolled,
                         perfowned, mechowned, syncowned, perfcoll, mechcoll, synccoll) VALUES
    (407, 11, 'CA', 'A', true, 50, 60, 50, 50, 60, 50),
    (407, 21, 'E', 'A', true, 50, -10, 50, 50, -10, 50);
INSERT INTO oegroupes (idgroupe, idoeu)
SELECT %1, idoeu FROM oeu WHERE idoeu NOT BETWEEN 401 AND 405;
)SQL")
                .arg(group));
    QSet<int> selection;
    for (const QString &id : db.scalar(QStringLiteral("SELECT string_agg(idoeu::text, ',') FROM oegroupes "
                                                      "WHERE idgroupe = %1")
                                           .arg(group))
                                 .split(u','))
        selection << id.toInt();
    // 5 works from SetUp(), 2 added above and 240 seeded. A different count would mean that the
    // seed had changed and the checks below covered another catalogue.
    ASSERT_EQ(selection.size(), 247);
    const QHash<QString, int> thirdPartyOf{{"Monde 21", 1}, {"Monde 22", 2}, {"DACH 21", 3}, {"DACH 22", 4},
                                           {"Monde", 101},    {"France", 102},   {"Douze", 103}};
    // The classes that mean "this work is not in the file": not controlled in the
    // third party's territory, and a share the file would have to write negative.
    const QSet<int> leftOutClasses{1, 215, 216};
    // Skipping empty parts makes an empty list an empty set; otherwise it would give a set holding
    // 0.
    auto ids = [](const QString &list) {
        QSet<int> out;
        for (const QString &id : list.split(u',', Qt::SkipEmptyParts))
            out << id.toInt();
        return out;
    };
    for (const bool raw : {false, true}) {
        SCOPED_TRACE(raw ? "raw copyright" : "computed copyright");
        // The export records are compared with the files of this run, so those of the previous
        // mode must go first, the works before the exports they refer to.
        db.exec(QStringLiteral("DELETE FROM exports_oeuvres; DELETE FROM exports"));
        TFExportCatalogueV3 &w = open(raw, {1, 2, 3, 4, 101, 102, 103});
        w.BDemarrerClick();
        ASSERT_TRUE(Dialogs::shownTexts().isEmpty()) << Dialogs::shownTexts().join(u'|').toStdString();

        QHash<QString, QSet<int>> written;
        QDirIterator it(dest.path(), {QStringLiteral("*.V21"), QStringLiteral("*.V22")}, QDir::Files,
                        QDirIterator::Subdirectories);
        static const QRegularExpression trailingNumber(QStringLiteral("(\\d+)\\s*$"));
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            QStringList ignored;
            // Taking the reference creates the entry even when the file holds no work, so the size
            // check below counts the folders that received a file.
            QSet<int> &works = written[QFileInfo(path).dir().dirName()];
            for (const QString &l : kest::test::cwrLines(f.readAll(), ignored)) {
                if (l.startsWith(u"NWR") || l.startsWith(u"REV"))
                    works << trailingNumber.match(l.mid(81, 14)).captured(1).toInt();
            }
            f.close();
            QFile::remove(path);
        }
        ASSERT_EQ(written.size(), thirdPartyOf.size()) << w.mLog->toPlainText().toStdString();

        QHash<QString, QHash<int, QSet<int>>> leftOut; // third party -> class -> works
        for (int r = 0; r < w.tReports->recordCount(); ++r) {
            const int reportClass = w.tReports->value(r, QStringLiteral("ReportClass")).toInt();
            // Reports of other classes do not mean that a work is absent, so they are ignored. The
            // set absorbs a work reported several times under one class.
            if (leftOutClasses.contains(reportClass))
                leftOut[w.tReports->value(r, QStringLiteral("ThirdPartyName")).toString()][reportClass]
                    << w.tReports->value(r, QStringLiteral("WorkId")).toInt();
        }

        for (auto tp = thirdPartyOf.cbegin(); tp != thirdPartyOf.cend(); ++tp) {
            SCOPED_TRACE(tp.key().toStdString());
            const QSet<int> &file = written.value(tp.key());
            QSet<int> reported;
            for (const QSet<int> &works : leftOut.value(tp.key()))
                reported |= works;
            // intersect() changes the set it is called on, hence the copy. An empty intersection
            // together with a union equal to the selection puts each work on exactly one side.
            EXPECT_EQ(QSet<int>(file).intersect(reported), QSet<int>());
            EXPECT_EQ(file + reported, selection);
            EXPECT_EQ(ids(db.scalar(QStringLiteral("SELECT string_agg(eo.idoeu::text, ',') FROM exports_oeuvres eo "
                                                   "JOIN exports e USING (idexport) WHERE e.idthirdparty = %1")
                                        .arg(tp.value()))),
                      file);
            // Not controlled: exactly the works the chain computation gives no
            // controlled row for that third party; the raw copyright skips none.
            const QSet<int> notControlled = leftOut.value(tp.key()).value(1);
            // The raw mode does not ask whether a work is controlled, so 406 is not reported under
            // class 1 here, and 407 is the one work left out under 215.
            if (raw) {
                EXPECT_EQ(notControlled, QSet<int>());
                EXPECT_EQ(leftOut.value(tp.key()).value(215), QSet<int>{407});
            } else {
                // The chain computation is asked directly about the whole group for this third
                // party. DISTINCT is there because a work can have several controlled rows.
                const QSet<int> controlled = ids(db.scalar(
                    QStringLiteral("SELECT string_agg(DISTINCT r_idoeu::text, ',') FROM findcontracts2("
                                   "(SELECT array_agg(idoeu)::text FROM oegroupes WHERE idgroupe = %1), %2, 'CWR') "
                                   "WHERE r_ctrl")
                        .arg(group)
                        .arg(tp.value())));
                EXPECT_EQ(notControlled, selection - controlled);
                EXPECT_TRUE(notControlled.contains(406));
            }
        }
    }
}

} // namespace
