#pragma once

// Shared pieces of the export tests: a report recorder, share-holder builders,
// the works of the golden files, and the database rows the CWR exporter reads.

#include "exporting/formats/CWRExporter.h"
#include "exporting/model/AbstractExporter.h"
#include "exporting/model/ExportModel.h"
#include "exporting/model/ExportSink.h"

#include "TestDatabase.h"
#include "platform/db/PgConnection.h"

#include <QDateTime>
#include <QFile>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace kest::test {

using namespace kest::exporting;

/// One report as the callback received it.
struct ReportLine {
    TReportType type;
    int reportClass;
    QString module;
    int workId;
    QString workTitle;
    int objectId;
    QString objectType;
    QString objectName;
    QString message;
};

/// Collects the reports of an exporter.
struct ReportRecorder {
    std::vector<ReportLine> reports;

    TReportCallback callback()
    {
        return [this](AbstractExporter *, const QString &, TReportType type, int reportClass,
                      const QString &module, int workId, const QString &workTitle, int objectId,
                      const QString &objectType, const QString &objectName,
                      const QString &message) {
            reports.push_back({type, reportClass, module, workId, workTitle, objectId, objectType,
                               objectName, message});
        };
    }
    /// The report classes in the order they came.
    std::vector<int> classes() const
    {
        std::vector<int> out;
        for (const auto &r : reports)
            out.push_back(r.reportClass);
        return out;
    }
};

/// A share holder with equal owned and collected shares on the three rights,
/// affiliated to society 58 for both.
inline TShareHolder *holder(int idad, const QString &role, const QString &chain, bool controlled,
                            const QString &fullname, double share = 50)
{
    auto *h = new TShareHolder;
    h->idad = idad;
    h->role = role;
    h->roletype = (role == "E" || role == "CE" || role == "SE" || role == "ES" || role == "ADM")
                      ? QLatin1Char('E')
                      : QLatin1Char('A');
    h->chain = chain;
    h->iscontrolled = controlled;
    h->fullname = fullname;
    h->lastname = fullname.section(QLatin1Char(' '), 0, 0);
    h->firstname = fullname.section(QLatin1Char(' '), 1);
    h->perfowned = h->mechowned = h->syncowned = share;
    h->perfcoll = h->mechcoll = h->synccoll = share;
    h->idsprdperf = h->idsprdmech = 58;
    return h;
}

/// The moment every header of the tests carries.
inline QDateTime fixedNow()
{
    return QDateTime(QDate(2025, 3, 14), QTime(9, 26, 53));
}

/// A third party as the exporter reads it, receiver "058" unless told.
inline CWRThirdParty thirdParty(const QString &version, const QString &receiver = "58")
{
    CWRThirdParty tp;
    tp.found = true;
    tp.nom = QStringLiteral("Réceptrice");
    tp.catexpcwr_receiver = receiver;
    tp.catexpcwr_version = version;
    tp.aggsprd = QStringLiteral("{58}");
    return tp;
}

/// An exporter of the tests' sending company, in new style with sub-publishers,
/// no territory limit and no database.
inline std::unique_ptr<CWRExporter> newExporter(ReportRecorder &recorder, const CWRThirdParty &tp,
                                                const QString &zuudi = "AB123",
                                                bool newStyle = true,
                                                db::PgConnection *connection = nullptr)
{
    auto e = std::make_unique<CWRExporter>(recorder.callback(), tp, zuudi,
                                           QStringLiteral("00123456789"),
                                           QStringLiteral("Éditions Kest"), -1,
                                           QStringLiteral("KST"), QStringLiteral("000"),
                                           QString(), false, true, newStyle, connection);
    e->Clock = fixedNow;
    return e;
}

using WorkBuilder = std::function<void(TWork &)>;

/// Runs the two passes over the works as the export window does (share holders
/// sorted) without saving.
inline void runWorks(CWRExporter &exporter, const std::vector<WorkBuilder> &works)
{
    RunExportProtocol(exporter, int(works.size()),
                      [&works](int, int index, TWork &work) {
                          works.at(std::size_t(index))(work);
                          work.shlist.Sort(CompareShareHolders);
                          return true;
                      },
                      false);
}

/// The file's bytes as the exporter would write them.
inline QByteArray bytesOf(const CWRExporter &exporter)
{
    StringSink sink;
    exporter.WriteTo(sink);
    return sink.bytes();
}

/// The record lines without their CR LF.
inline QStringList linesOf(const CWRExporter &exporter)
{
    QString text = QString::fromUtf8(bytesOf(exporter));
    QStringList lines = text.split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

/// The lines of one record type.
inline QStringList recordsOf(const QStringList &lines, const QString &type)
{
    QStringList out;
    for (const QString &l : lines) {
        if (l.startsWith(type))
            out << l;
    }
    return out;
}

/// Field at a position counted from 1, as the record layouts give them.
inline QString at(const QString &line, int position, int width)
{
    return line.mid(position - 1, width);
}

inline QByteArray readFixture(const QString &name)
{
    QFile f(fixturePath(name));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// ------------------------------------------------------------------ the works of the golden files

/// A controlled author-composer alone.
inline void oneWriterWork(TWork &w)
{
    w.idoeu = 101;
    w.title = QStringLiteral("Chanson d'été");
    w.iswc = QStringLiteral("T-034.524.680-1");
    w.duration = 185;
    TShareHolder *h = holder(501, "CA", "A", true, QStringLiteral("Dupont Jean"), 100);
    h->ipicode = QStringLiteral("00012345678");
    w.shlist.Add(h);
}

/// A new registration: a controlled publisher and its composer.
inline void publisherWork(TWork &w)
{
    w.idoeu = 201;
    w.title = QStringLiteral("Première Danse");
    w.duration = 150;
    TShareHolder *p = holder(711, "E", "A", true, QStringLiteral("Kest Éditions"));
    p->ipicode = QStringLiteral("00011113333");
    w.shlist.Add(p);
    TShareHolder *c = holder(611, "C", "A", true, QStringLiteral("Durand Marie"));
    c->ipicode = QStringLiteral("00022224444");
    c->idagreement = 4242;
    c->codecg = QStringLiteral("C4242");
    w.shlist.Add(c);
}

/// A revision: chain A with a controlled publisher, its controlled
/// sub-publisher for Germany and a controlled author; chain B with a composer
/// and a publisher not controlled.
inline void subPublisherWork(TWork &w)
{
    w.idoeu = 202;
    w.title = QStringLiteral("Les Îles");
    w.duration = 200;
    TShareHolder *b = holder(602, "C", "B", false, QStringLiteral("Bernard Paul"), 16.6666);
    b->mechowned = b->syncowned = b->mechcoll = b->synccoll = 12.5;
    b->idsprdperf = 52;
    b->idsprdmech = 44;
    w.shlist.Add(b);
    TShareHolder *o = holder(703, "E", "B", false, QStringLiteral("Other Pub Ltd"), 16.6667);
    o->mechowned = o->syncowned = o->mechcoll = o->synccoll = 12.5;
    o->idsprdperf = 52;
    o->idsprdmech = 44;
    w.shlist.Add(o);
    TShareHolder *s = holder(702, "SE", "A", true, QStringLiteral("Sub Music GmbH"), 0);
    s->perfcoll = 25;
    s->mechcoll = s->synccoll = 30;
    s->idsprdperf = s->idsprdmech = 35;
    s->ipicode = QStringLiteral("00055556666");
    s->idagreement = 9001;
    s->codecg = QStringLiteral("1234567");
    s->cwr_agreementtype = QStringLiteral("OS");
    s->aggtisn = QStringLiteral("{276}");
    s->tisn = 5; // country group 5 where the territory tables are read
    w.shlist.Add(s);
    TShareHolder *p = holder(701, "E", "A", true, QStringLiteral("Éditions du Nord"), 50);
    p->perfowned = 33.3334;
    p->perfcoll = 50;
    p->mechcoll = p->synccoll = 75;
    p->ipicode = QStringLiteral("00011112222");
    p->cwr_agreementtype = QStringLiteral("PGX");
    p->aggtisn = QStringLiteral("{2136,250}");
    p->tisn_main = 2136;
    p->tisn_removed = QStringLiteral("{250}");
    w.shlist.Add(p);
    TShareHolder *a = holder(601, "A", "A", true, QStringLiteral("Martin Claire"), 25);
    a->perfowned = a->perfcoll = 33.3333;
    a->ipicode = QStringLiteral("00087654321");
    a->aggtisn = QStringLiteral("{2136}");
    w.shlist.Add(a);
}

/// Alternative titles, performers, recordings, library origin and requests.
inline void titlesWork(TWork &w)
{
    w.idoeu = 301;
    w.title = QStringLiteral("Nuit Blanche");
    w.duration = 185;
    w.interprete = QStringLiteral("Zaz, Les Ogres");
    w.IsMusicLibrary = true;
    w.albumrefs = QStringLiteral("KST-CD-01|KST-CD-02");
    w.ALabel = QStringLiteral("Kest Library");
    w.bltvr = QLatin1Char('B');
    w.RegisterEntireWork = true;
    w.Comments = QStringLiteral("  Merci de noter : sous-édition Allemagne ");
    TShareHolder *p = holder(721, "E", "A", true, QStringLiteral("Kest Éditions"));
    p->ipicode = QStringLiteral("00011113333");
    w.shlist.Add(p);
    w.shlist.Add(holder(621, "AC", "A", true, QStringLiteral("Leroy Anne")));
    for (const char *t : {"White Night", "white night", "Nuit blanche (version longue)",
                          "Noël à Paris"})
        w.subtitles.Add(new TSubTitle(QString::fromUtf8(t)));
    auto *r1 = new TRecording;
    r1->duree = 185;
    r1->FirstAlbumTitle = QStringLiteral("Nuit Blanche");
    r1->FirstAlbumLabel = QStringLiteral("Kest Records");
    r1->FirstReleaseCatalogNumber = QStringLiteral("KST-001");
    r1->EAN = QStringLiteral("3760123456789");
    r1->ISRC = QStringLiteral("FRZ031400123");
    w.reclist.Add(r1);
    auto *r2 = new TRecording;
    r2->ISRC = QStringLiteral("fr-z03");
    w.reclist.Add(r2);
}

// ------------------------------------------------------------------ database rows

/// Connection settings of the test's own database.
inline db::PgConnectionSettings settingsOf(const TestDatabase &database)
{
    db::PgConnectionSettings s;
    s.host = database.server().host;
    s.port = database.server().port;
    s.user = database.server().user;
    s.password = database.server().password;
    s.database = database.name();
    s.applicationName = QStringLiteral("kest-test");
    return s;
}

/// A connected session on the test's database.
inline std::unique_ptr<db::PgConnection> connectTo(const TestDatabase &database)
{
    auto conn = std::make_unique<db::PgConnection>(settingsOf(database));
    conn->connect();
    return conn;
}

/// Societies, two receiving third parties (10: CWR 2.1, 11: CWR 2.2, receiver "58",
/// society 58) and the database identifier "AB123".
inline void seedCwrDatabase(const TestDatabase &db)
{
    db.exec(QStringLiteral(
        "INSERT INTO sprd (idsprd, name, wantsagreement) VALUES "
        "(58,'SACEM',false),(35,'GEMA',false),(52,'PRS',false),(44,'MCPS',false),"
        "(38,'Plain',false),(319,'Accents',false),(99,'Wants agreements',true) "
        "ON CONFLICT (idsprd) DO UPDATE SET name=EXCLUDED.name, "
        "wantsagreement=EXCLUDED.wantsagreement;"
        "INSERT INTO thirdparty (idthirdparty, nom, catexpcwr_receiver, catexpcwr_version) VALUES "
        "(10,'Réceptrice','58','2.1'),(11,'Réceptrice','58','2.2');"
        "INSERT INTO thirdpartysprd (idthirdparty, idsprd) VALUES (10,58),(11,58);"
        "INSERT INTO config (idconfig, zuudi) VALUES (1,'AB123') "
        "ON CONFLICT (idconfig) DO UPDATE SET zuudi=EXCLUDED.zuudi;"));
}

} // namespace kest::test
