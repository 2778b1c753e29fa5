// The sound-recording declaration and the ISWC submission file run through
// "Démarrer" on a seeded database: both files written into the third party's
// folder, uploaded and recorded, each read back by python3 and compared with
// what the database holds; the recordings' numbers kept from one run to the
// next; the overwrite question; an ISWC export with nothing to submit.
#include "../../records/RecordsFixture.h"
#include "ExportWindowTestSupport.h"
#include "../RegistrationFileCheck.h"

#include "core/DM_QuickQueries.h"
#include "exporting/formats/IRSExporter.h"
#include "exporting/formats/ScppExporter.h"
#include "exporting/window/ExportCatalogueV3.h"
#include "exporting/window/ExportFormats.h"
#include "platform/db/MemTable.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/DataGridCheckSelector.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LookupComboBox.h"

#include <QComboBox>
#include <QDirIterator>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QThread>
#include <QTime>

#include <set>

using namespace kest::exporting;
using kest::test::chainFixture;
using kest::ui::Dialogs;

namespace {

/// A window that counts its uploads and may build its exporters on a fixed clock.
class CountingWindow : public TFExportCatalogueV3
{
public:
    using TFExportCatalogueV3::TFExportCatalogueV3;
    // Every format other than SCPP is built as an IRSExporter once fixedClock is set, so a window
    // on the fixed clock may only be run with SCPP or IRS.
    std::unique_ptr<AbstractExporter> BuildExporter(const ExportFormatDef &format,
                                                    const ExportFormatContext &c) override
    {
        if (!fixedClock)
            return TFExportCatalogueV3::BuildExporter(format, c);
        // The file names expected further down show this clock standing at 2024-05-01 10:20:30.
        // Two presses therefore build the same name, which is what brings up the overwrite
        // question.
        const ExportClock clock = kest::test::mayDay;
        if (QLatin1String(format.code) == u"SCPP")
            return std::make_unique<ScppExporter>(c.report, c.idThirdParty, c.thirdPartyName,
                                                  c.company.scpp_partyid.toInt(), c.company.scpp_partyname,
                                                  c.company.scpp_islicensed.toBool(), c.connection, clock);
        return std::make_unique<IRSExporter>(c.report, c.thirdPartyName, c.company.codecae, c.company.cwr_senderid,
                                             c.company.registrationemail, c.company.cwr_3lettercode,
                                             c.inputs.irsAgency, clock);
    }
    // Nothing is sent. The path is kept in call order, so a test can compare both which files were
    // uploaded and in what sequence.
    void SendToQuenz(int, const QString &file) override { uploads << file; }
    // Read each time an exporter is built, so it has to be set after open() returns the window and
    // before BDemarrerClick().
    bool fixedClock = false;
    QStringList uploads;
};

class ScppIswcRunTest : public kest::test::RecordsTest
{
protected:
    // The order matters: the base class prepares the module whose connection CreateDMQ takes, and
    // the three scripts must run before the inserts below, which refer to works 101 and 102 and
    // third party 1 without creating them.
    void SetUp() override
    {
        RecordsTest::SetUp();
        kest::core::CreateDMQ(module->dm->PgConnection1);
        Dialogs::enableScripting();
        db.exec(chainFixture("world.sql"));
        db.exec(chainFixture("example1.sql"));
        db.exec(chainFixture("example2.sql"));
        // Work 101 gets two ISRCs, one of 200 seconds and one without duration; work 102 gets one
        // of 150 seconds. The ampersands and double quotes in the names and in ALB&1 check that
        // the XML and JSON writers escape them. Missing codeipi values are filled from idad,
        // padded to eleven digits: idad 12 becomes 00000000012.
        db.exec(QString::fromUtf8(R"SQL(
INSERT INTO societes (idsociete, nom, codecae, cwr_3lettercode, cwr_senderid, scpp_partyid, scpp_partyname,
                      scpp_islicensed, registrationemail) VALUES
    (1, 'Éditions Kest', '123456789', 'KST', 'KEST "ED"', 77, 'Kest & Cie', true, 'cwr@kest.example');
UPDATE ad SET codeipi = lpad(idad::text, 11, '0') WHERE codeipi IS NULL;
UPDATE thirdparty SET catexpscpp = true, catexpirs = true, catexpirs_agency = '58' WHERE idthirdparty = 1;
INSERT INTO typesgroupes (idtypegroupe, nom) VALUES (2, 'Disques'), (8, 'Catalogues') ON CONFLICT DO NOTHING;
INSERT INTO groupes (idgroupe, nom, idtypegroupe) VALUES (801, 'Catalogue été', 8);
INSERT INTO groupes (idgroupe, nom, idtypegroupe, rec_albumref, rec_albumtitle, rec_upc, rec_label, rec_performer)
    VALUES (802, 'Album', 2, 'ALB&1', 'Album d''été', '3760000000017', 'Kest Records', 'Les Ogres');
INSERT INTO oegroupes (idgroupe, idoeu) VALUES (801, 101), (801, 102), (802, 101), (802, 102);
INSERT INTO listitems (listname, key, value) VALUES ('Label codes SCPP', 'Kest Records', '555');
INSERT INTO codesoeuvres (idoeu, codetype, code, albumref, duree, releasedate, label, titre) VALUES
    (101, 'ISRC', 'FRKST2600001', 'ALB&1', 200, '2020-03-04', 'Kest Records', 'Lumière'),
    (101, 'ISRC', 'FRKST2600002', 'ALB&1', NULL, '2020-03-04', 'Kest Records', NULL),
    (102, 'ISRC', 'FRKST2600003', 'ALB&1', 150, '2021-07-08', 'Kest Records', NULL);
)SQL"));
        kest::core::ProgramVersion = QStringLiteral("12.000.35g");
    }

    // Windows go first, while DMQ and the base fixture's database still exist. A QPointer whose
    // window has already been destroyed yields null, and deleting null does nothing. DMQ is reset
    // to null so that no dangling pointer is left for the next test.
    void TearDown() override
    {
        for (const QPointer<TFExportCatalogueV3> &w : windows)
            delete w.data();
        delete kest::core::DMQ;
        kest::core::DMQ = nullptr;
        RecordsTest::TearDown();
    }

    // Returns a new window ready to run: group 801, company 1, the given format and third party 1
    // ticked. The fixture keeps ownership through the windows list, so callers must not delete it.
    // A format code absent from the combo gives index -1, which leaves nothing selected.
    CountingWindow &open(const char *format)
    {
        auto *w = new CountingWindow(nullptr);
        windows << w;
        w->cbGroupes->setValue(801);
        w->cbSociete->setValue(1);
        w->cbCopyrightType->setCurrentIndex(w->cbCopyrightType->findData(QStringLiteral("BRUT")));
        w->cbFormat->setCurrentIndex(w->cbFormat->findData(QLatin1String(format)));
        // Each window of a test writes to the same temporary folder, so the files of an earlier
        // run are still there when a later one starts.
        w->EDestination->setText(m_dest.path());
        const int idcol = w->qThirdParty->fieldIndex(QStringLiteral("idthirdparty"));
        // The loop walks the query's records, whose positions need not match the rows displayed,
        // hence the conversion through gridRowOf before ticking.
        for (int r = 0; r < w->qThirdParty->recordCount(); ++r)
            if (w->qThirdParty->valueAt(r, idcol).toInt() == 1)
                kest::ui::toggleRowCheck(*w->vThirdParties, w->vThirdParties->gridRowOf(r));
        return *w;
    }

    /// Every file written under the destination, by name.
    QStringList files(const QString &pattern) const
    {
        // The pattern is matched against the bare file name, but the full path is returned. It
        // matches anywhere in the name unless it carries its own anchors. Sorting puts
        // time-stamped names of one folder in chronological order, so last() is the newest.
        QStringList out;
        QDirIterator it(m_dest.path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (QRegularExpression(pattern).match(QFileInfo(path).fileName()).hasMatch())
                out << path;
        }
        out.sort();
        return out;
    }
    QString scalar(const QString &sql) const { return db.scalar(sql); }
    // A result that does not parse as a number, such as an empty one, comes back as 0.
    int count(const char *sql) const { return db.scalar(QLatin1String(sql)).toInt(); }

    /// Waits, when needed, so that a run started now falls in the same minute as the next one.
    static void sameMinuteAhead()
    {
        // Up to second 45 this returns at once, with at least fourteen seconds left in the minute.
        // From 46 to 59 it polls until the seconds wrap to 0.
        while (QTime::currentTime().second() > 45)
            QThread::msleep(250);
    }

    // QPointer rather than a plain pointer, so that TearDown can tell a window that is already
    // gone from one it still has to delete.
    QList<QPointer<TFExportCatalogueV3>> windows;
    QTemporaryDir m_dest;
};

const QString ScppName = QStringLiteral("^\\d{14}_phonos\\.xml$");
// In the name, 058 matches the seeded agency 58 padded to three digits, and KST is the company's
// cwr_3lettercode.
const QString IrsName = QStringLiteral("^ISWCP_\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\d_058_KST_315_Resolutions\\.json$");

TEST_F(ScppIswcRunTest, BothFilesAreWrittenUploadedRecordedAndReadBackAsTheDatabaseHoldsThem)
{
    // One press under this choice is expected to produce both files: the seed switched on
    // catexpscpp and catexpirs for third party 1.
    CountingWindow &w = open("TIERS");
    // The cast relies on the combo still using QComboBox's default model. A code missing from the
    // list would make item() return null and crash the test instead of failing it.
    auto *formats = static_cast<QStandardItemModel *>(w.cbFormat->model());
    for (const char *choice : {"SCPP", "IRS"})
        EXPECT_TRUE(formats->item(w.cbFormat->findData(QLatin1String(choice)))->isEnabled()) << choice;
    w.BDemarrerClick();
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << Dialogs::shownTexts().join(u'|').toStdString();

    const QStringList scppFiles = files(ScppName), irsFiles = files(IrsName);
    // Fatal checks, because the lines below index element 0 of both lists.
    ASSERT_EQ(scppFiles.size(), 1);
    ASSERT_EQ(irsFiles.size(), 1);
    EXPECT_TRUE(scppFiles[0].contains(QStringLiteral("/World partner/")));
    EXPECT_TRUE(irsFiles[0].contains(QStringLiteral("/World partner/")));
    // SCPP must be uploaded before IRS; the export rows, read in idexport order, must show the
    // same sequence and hold the full paths.
    EXPECT_EQ(w.uploads, (QStringList{scppFiles[0], irsFiles[0]}));
    EXPECT_EQ(scalar("SELECT string_agg(format || '=' || nomfichier || '@' || idthirdparty, '|' ORDER BY idexport) "
                     "FROM exports"),
              QStringLiteral("SCPP=%1@1|IRS=%2@1").arg(scppFiles[0], irsFiles[0]));
    // Two files times two works gives four link rows. Work 101 appears once per file although it
    // has two recordings.
    EXPECT_EQ(scalar("SELECT string_agg(e.format || ':' || eo.idoeu, ',' ORDER BY e.idexport, eo.idoeu) "
                     "FROM exports e JOIN exports_oeuvres eo USING (idexport)"),
              QStringLiteral("SCPP:101,SCPP:102,IRS:101,IRS:102"));

    // One number per ISRC of the works, the recording without duration included.
    EXPECT_EQ(count("SELECT COUNT(*) FROM registrationtracking"), 3);
    // Joined back to codesoeuvres, the count must still be 3: a number stored for an unknown ISRC,
    // another third party or another partner would drop out. The partner is the company's
    // scpp_partyid held as text.
    EXPECT_EQ(count("SELECT COUNT(*) FROM registrationtracking r JOIN codesoeuvres c ON c.code = r.regvalue "
                    "WHERE r.idthirdparty = 1 AND r.partner = '77' AND r.regtype = 'ISRC'"),
              3);

    // The declaration, recording by recording, against the database.
    kest::test::XmlNode root;
    QString error;
    // The byte order mark and line endings are checked on the raw bytes, since an XML parser turns
    // CRLF into LF and would hide a difference.
    ASSERT_EQ(kest::test::checkBomAndCrLf(kest::test::readAllOf(scppFiles[0])), QStringList());
    ASSERT_EQ(kest::test::xmllintProblems(scppFiles[0]), QString());
    ASSERT_TRUE(kest::test::readXmlWithPython(scppFiles[0], root, error)) << error.toStdString();
    EXPECT_EQ(root.value("MessageHeader/MessageSender/PartyIDSCPP"), "77");
    EXPECT_EQ(root.value("MessageHeader/MessageSender/PartyName"), "Kest & Cie");
    const auto recordings = root.all("SoundRecording");
    // the ISRC without duration (its work has none either) is left out
    EXPECT_EQ(root.value("NumberOfDeclaredSoundRecordings"), "2");
    ASSERT_EQ(recordings.size(), size_t(2));
    QStringList declared;
    for (const kest::test::XmlNode *r : recordings) {
        const QString isrc = r->value("SoundRecordingId/ISRC");
        SCOPED_TRACE(isrc.toStdString());
        declared << isrc;
        // The sequence number is read from the database, so the test does not depend on which
        // recording was numbered first.
        const int seq = scalar("SELECT seq FROM registrationtracking WHERE idthirdparty = 1 AND partner = '77' "
                               "AND regvalue = '" + isrc + "'")
                            .toInt();
        // The party id 77 takes four digits and the sequence eight: a seq of 5 gives 007700000005,
        // to which the result of ComputeScppKey is appended.
        const QString raw = QStringLiteral("0077%1").arg(seq, 8, 10, QLatin1Char('0'));
        EXPECT_EQ(r->value("SoundrecordingSCPPId"), raw + ComputeScppKey(raw));
        EXPECT_EQ(r->value("SoundRecordingId/ProprietaryId"),
                  scalar("SELECT idoeu FROM codesoeuvres WHERE code = '" + isrc + "'"));
        // Minutes and seconds are not padded here: 200 seconds gives PT3M20S and 150 gives
        // PT2M30S.
        EXPECT_EQ(r->value("Duration"),
                  scalar("SELECT 'PT' || duree / 60 || 'M' || duree % 60 || 'S' FROM codesoeuvres WHERE code = '" +
                         isrc + "'"));
        EXPECT_EQ(r->value("OriginalReleaseDate"),
                  scalar("SELECT releasedate::date::text FROM codesoeuvres WHERE code = '" + isrc + "'"));
        // This is the code the seed stores for Kest Records under 'Label codes SCPP'; the
        // carrier's label must carry it too.
        EXPECT_EQ(r->value("SoundrecordingLabel/PartyIDSCPP"), "555");
        const auto carriers = r->all("HostSoundCarrier");
        ASSERT_EQ(carriers.size(), size_t(1));
        EXPECT_EQ(carriers[0]->value("ReleaseId/CatalogNumber"), "ALB&1");
        EXPECT_EQ(carriers[0]->value("ReleaseId/ICPN"), "3760000000017");
        EXPECT_EQ(carriers[0]->value("Label/PartyIDSCPP"), "555");
        // the album's tracks and its total (a track without duration counts its work's, here none)
        EXPECT_EQ(carriers[0]->value("NumberOfSoundRecordingsClaimedInCarrier"),
                  scalar("SELECT COUNT(*) FROM codesoeuvres WHERE albumref = 'ALB&1' AND codetype = 'ISRC'"));
        // Unlike a single recording, the total has hours and two-digit fields. SUM skips the null
        // duration, so 200 + 150 = 350 seconds gives PT00H05M50S, while the track count above is 3
        // and includes the track without duration.
        EXPECT_EQ(carriers[0]->value("TotalDuration"),
                  scalar("SELECT 'PT' || to_char(SUM(duree) * interval '1 second', 'HH24\"H\"MI\"M\"SS\"S\"') "
                         "FROM codesoeuvres WHERE albumref = 'ALB&1' AND codetype = 'ISRC'"));
    }
    declared.sort();
    EXPECT_EQ(declared, (QStringList{"FRKST2600001", "FRKST2600003"}));

    // The submissions, work by work, against the copyright lines.
    QJsonObject file;
    ASSERT_TRUE(kest::test::readJsonWithPython(irsFiles[0], file, error)) << error.toStdString();
    // The default of -1 keeps a missing or non-numeric value from passing for a real 0.
    EXPECT_EQ(file.value("fileHeader").toObject().value("submittingSourcedb").toInt(-1), 58);
    EXPECT_EQ(file.value("fileHeader").toObject().value("submittingPublisher").toObject().value("name").toString(),
              "KEST \"ED\"");
    const QJsonArray submissions = file.value("findSubmissions").toArray();
    ASSERT_EQ(submissions.size(), 2);
    for (const QJsonValue &v : submissions) {
        const QJsonObject s = v.toObject();
        const QString idoeu = s.value("workcode").toString();
        SCOPED_TRACE(idoeu.toStdString());
        EXPECT_EQ(s.value("originalTitle").toString(), scalar("SELECT titrelong FROM oeu WHERE idoeu = " + idoeu));
        QStringList parties;
        // The file holds the name number as an integer, without leading zeros, so the query strips
        // them from codeipi: 00000000012 with role CA is compared as 12:CA. toInteger reads 64
        // bits, which eleven digits can need. Both sides are sorted, so the order of parties is
        // not checked.
        for (const QJsonValue &p : s.value("interestedParties").toArray())
            parties << QString::number(p.toObject().value("nameNumber").toInteger()) + u':'
                           + p.toObject().value("role").toString();
        parties.sort();
        EXPECT_EQ(parties.join(u','),
                  scalar("SELECT string_agg(ltrim(a.codeipi, '0') || ':' || ca.role, ',' ORDER BY "
                         "ltrim(a.codeipi, '0') || ':' || ca.role) FROM copyrightad ca JOIN ad a USING (idad) "
                         "WHERE ca.idoeu = " + idoeu + " AND ca.role IN ('CA','A','C','AD','AR','E')"));
        // The list is left unsorted, so the file must follow idcodeoeuvre order. The recording
        // without duration is expected here, although the SCPP declaration leaves it out.
        QStringList isrcs;
        for (const QJsonValue &i : s.value("additionalIdentifiers").toObject().value("isrcs").toArray())
            isrcs << i.toString();
        EXPECT_EQ(isrcs.join(u','), scalar("SELECT string_agg(code, ',' ORDER BY idcodeoeuvre) FROM codesoeuvres "
                                           "WHERE idoeu = " + idoeu));
    }

    // A later run reuses every number and declares the same ids.
    const QStringList firstIds{recordings[0]->value("SoundrecordingSCPPId"), recordings[1]->value("SoundrecordingSCPPId")};
    // File names are stamped to the second. Without waiting for the next one, the second run could
    // reuse the first name and raise the overwrite question instead of writing a second file.
    const qint64 firstSecond = QDateTime::currentSecsSinceEpoch();
    while (QDateTime::currentSecsSinceEpoch() == firstSecond)
        QThread::msleep(50);
    CountingWindow &again = open("SCPP");
    again.BDemarrerClick();
    EXPECT_TRUE(Dialogs::shownTexts().isEmpty()) << Dialogs::shownTexts().join(u'|').toStdString();
    const QStringList scppAgain = files(ScppName);
    ASSERT_EQ(scppAgain.size(), 2);
    kest::test::XmlNode second;
    ASSERT_TRUE(kest::test::readXmlWithPython(scppAgain.last(), second, error)) << error.toStdString();
    QStringList secondIds;
    for (const kest::test::XmlNode *r : second.all("SoundRecording"))
        secondIds << r->value("SoundrecordingSCPPId");
    // Compared unsorted, so the second declaration must also list the recordings in the same
    // order.
    EXPECT_EQ(secondIds, firstIds);
    EXPECT_EQ(count("SELECT COUNT(*) FROM registrationtracking"), 3);
    // Two exports from the first press plus one from the SCPP run.
    EXPECT_EQ(count("SELECT COUNT(*) FROM exports"), 3);
}

TEST_F(ScppIswcRunTest, CancelAtTheOverwriteQuestionKeepsTheOldFileAndRecordsNothing)
{
    for (const char *format : {"SCPP", "IRS"}) {
        SCOPED_TRACE(format);
        // The link rows go before the exports they refer to. registrationtracking is not cleared,
        // so numbers from the SCPP pass are still there during the IRS pass.
        db.exec(QStringLiteral("DELETE FROM exports_oeuvres; DELETE FROM exports;"));
        Dialogs::resetScript();
        Dialogs::enableScripting();
        // fixedClock reaches only the exporters, so the real clock is kept within one minute as
        // well; the runs below must arrive at the same path for the question to appear.
        sameMinuteAhead();
        CountingWindow &w = open(format);
        w.fixedClock = true;
        w.BDemarrerClick();
        // Both patterns spell out the same fixed instant, so a match also shows that the fixed
        // clock was used.
        const QStringList written = files(QLatin1String(format) == u"SCPP"
                                              ? QStringLiteral("^20240501102030_phonos\\.xml$")
                                              : QStringLiteral("^ISWCP_2024-05-01T10-20-30_058_KST_315_Resolutions\\.json$"));
        ASSERT_EQ(written.size(), 1);
        ASSERT_EQ(count("SELECT COUNT(*) FROM exports"), 1);
        {
            // Opening for writing truncates the file, and the enclosing block closes it, so "old"
            // is on disk before the next press.
            QFile f(written[0]);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("old");
        }
        // Taken as a baseline instead of a fixed number, because the table keeps its rows from one
        // format to the next.
        const int tracked = count("SELECT COUNT(*) FROM registrationtracking");

        // The answer has to be queued before the press, since the question comes up while
        // BDemarrerClick() is running.
        Dialogs::queueAnswer(QStringLiteral("Cancel"));
        w.BDemarrerClick();
        EXPECT_EQ(Dialogs::shownTexts(),
                  QStringList{QString::fromUtf8("Le fichier %1 existe déjà, l'écraser ?").arg(written[0])});
        EXPECT_EQ(kest::test::readAllOf(written[0]), QByteArray("old"));
        EXPECT_EQ(count("SELECT COUNT(*) FROM exports"), 1);
        EXPECT_EQ(count("SELECT COUNT(*) FROM registrationtracking"), tracked);
        // The one upload is from the first press; the cancelled run must add none.
        EXPECT_EQ(w.uploads.size(), 1);

        // Starts the list of shown texts afresh, so the size of 1 checked below counts only the
        // question of this third press.
        Dialogs::resetScript();
        Dialogs::enableScripting();
        Dialogs::queueAnswer(QStringLiteral("Yes"));
        w.BDemarrerClick();
        EXPECT_EQ(Dialogs::shownTexts().size(), 1);
        // Both formats start with a UTF-8 byte order mark, so finding it here proves that "old"
        // was replaced, whichever file is being tested.
        EXPECT_TRUE(kest::test::readAllOf(written[0]).startsWith("\xEF\xBB\xBF"));
        // The first press and the confirmed overwrite count, and the cancelled one does not.
        EXPECT_EQ(count("SELECT COUNT(*) FROM exports"), 2);
        EXPECT_EQ(w.uploads.size(), 2);
    }
}

TEST_F(ScppIswcRunTest, AnIswcExportWithNothingToSubmitWritesUploadsAndRecordsNothing)
{
    // Gives each work an ISWC of its own, T-000.000.001-0 for 101 and T-000.000.002-0 for 102,
    // which leaves the export nothing to ask for.
    db.exec(QStringLiteral("UPDATE oeu SET iswc = 'T-000.000.00' || idoeu % 10 || '-0' WHERE idoeu IN (101, 102)"));
    CountingWindow &w = open("IRS");
    w.BDemarrerClick();
    EXPECT_EQ(Dialogs::shownTexts(), QStringList{QString::fromUtf8("Aucune œuvre à exporter")});
    // The pattern accepts every name and the filter then keeps those containing .json, so a
    // different kind of file in the folder would not fail the test.
    EXPECT_TRUE(files(QStringLiteral(".*")).filter(QStringLiteral(".json")).isEmpty());
    EXPECT_TRUE(w.uploads.isEmpty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM exports"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM exports_oeuvres"), 0);
    const QStringList log = w.mLog->toPlainText().split(u'\n');
    // The log must show that the IRS export was started and that the run reached its normal end,
    // without announcing exported works in between.
    EXPECT_TRUE(log.contains(QStringLiteral(" > IRS")));
    EXPECT_FALSE(w.mLog->toPlainText().contains(QStringLiteral("Works exported")));
    EXPECT_EQ(log.last(), QStringLiteral("Exports terminés"));
    // both works were reported as having their code already
    int already = 0;
    for (int r = 0; r < w.tReports->recordCount(); ++r)
        already += w.tReports->value(r, QStringLiteral("ReportClass")).toInt() == 403;
    EXPECT_EQ(already, 2);
}

} // namespace
