/*
 * Builds an XML declaration of sound recordings in memory, one SoundRecording element for each
 * recording with a known duration, and saves it in one go. AddFileHeaders opens the message,
 * AddWork passes the usable recordings to addRecording, and AddFileFooters writes the count, so it
 * must follow the last work. The id in each element is built from the RegTrackSeq already stored
 * in the recording; GetRegTrackSeq is what finds or assigns such a number, and AddWork does not
 * call it. The label list, the numbering and the carriers share the single query q1, so each must
 * be finished with it before another starts.
 */
#include "exporting/formats/ScppExporter.h"

#include "core/DataModule.h"
#include "core/DelphiFormat.h"
#include "core/Wtool32.h"
#include "exporting/window/ExportFormats.h"
#include "l10n/LanguageManager.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/Dialogs.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <optional>

namespace kest::exporting {

namespace {

const QString Module = QStringLiteral("SCPP");

// The message's namespace and the schema it follows, kept here alone so that a
// change published by the society is made in one place. The schema-instance
// namespace is the W3C's.
const char *const DoSrmNamespace = "http://www.scpp.fr/DoSRM";
const char *const DoSrmSchemaFile =
    "http://www.scpp.fr/SCPP/Shemas/XML_PHONOS/V02.4-20150414/DeclarationOfSoundRecording.xsd";
const char *const SchemaInstanceNamespace = "http://www.w3.org/2001/XMLSchema-instance";

// Only a to z change, accented letters stay as they are. Label keys are stored and looked up
// through this same function, so the two sides always agree.
QString upperAZ(const QString &text)
{
    QString s = text;
    for (QChar &ch : s) {
        if (ch.unicode() >= 'a' && ch.unicode() <= 'z')
            ch = QChar(char16_t(ch.unicode() - 32));
    }
    return s;
}

bool isRole(const QString &role, std::initializer_list<const char *> roles)
{
    for (const char *r : roles) {
        if (role == QLatin1String(r))
            return true;
    }
    return false;
}

QString dateText(TDateTime value)
{
    return toQDate(value).toString(QStringLiteral("yyyy-MM-dd"));
}

// The genre kept in the recording's additional information; a JSON string is
// read as its text.
QString genreOf(const TRecording &rec)
{
    // A value in quotes is wrapped in brackets before parsing, because QJsonDocument takes an
    // array or object at the top level and not a lone string. "12" with its quotes becomes the
    // array ["12"], whose first item is the text 12. Other values, such as a bare number, are used
    // as they stand.
    QString value = VariantJsonValue(QStringLiteral("scpp_genre"), QVariant(rec.AdditionalInfo));
    if (value.startsWith(QLatin1Char('"'))) {
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + value.toUtf8() + "]");
        value = doc.array().at(0).toString();
    }
    return VariantToStrDef(QVariant(value), QStringLiteral("9"));
}

// A carrier's total as hours, minutes and seconds, two digits each; a total of
// a day or more keeps counting hours.
QString totalDurationText(qint64 seconds)
{
    // For example 90061 seconds give 25H01M01S: 25 full hours, then 1501 minutes modulo 60, then
    // the last second.
    return IntToStrZeroPadded(seconds / 3600, 2) + QLatin1Char('H') + IntToStrZeroPadded((seconds / 60) % 60, 2)
           + QLatin1Char('M') + IntToStrZeroPadded(seconds % 60, 2) + QLatin1Char('S');
}

} // namespace

QString ComputeScppKey(const QString &rawId)
{
    // The weights below run from 13 for the first character down to 2 for the last, so they fit a
    // raw id of exactly this length.
    if (rawId.size() != 12)
        throw EAssertionFailed(QString::fromUtf8("RawId devrait faire 12 caractères"));
    // For "000100000042" the sum is 1×10 + 4×3 + 2×2 = 26, and 101 - 26 gives the key 75.
    int sum = 0;
    for (int i = 0; i < 12; ++i)
        sum += (rawId.at(i).unicode() - '0') * (13 - i);
    // The sum of a raw id of other characters than digits may be negative.
    int rest = sum % 101;
    // In C++ the remainder takes the sign of the dividend: a sum of -5 leaves -5, brought back
    // here to 96.
    if (rest < 0)
        rest += 101;
    // The rest lies between 0 and 100, so the difference can reach three digits. The last modulo
    // brings it back to two: a rest of 1 gives 100, written 00, and a rest of 0 gives 101, written
    // 01.
    return TwoDigits((101 - rest) % 100);
}

QString TerritoryFromIsrc(const QString &code)
{
    // The two letters that open an ISRC are not always a country code, so the prefixes listed here
    // are mapped to their country. Any other prefix comes back unchanged but in capitals: "de"
    // gives "DE".
    const QString c = upperAZ(code);
    if (c == u"UK")
        return QStringLiteral("GB");
    if (c == u"QM" || c == u"QZ" || c == u"DG")
        return QStringLiteral("US");
    if (c == u"FX")
        return QStringLiteral("FR");
    return c;
}

QString CleanPartyName(const QString &text)
{
    // The ampersand is spelled out before the text is escaped for XML, so "A & B" is written "A ET
    // B" and no entity appears. The result can be longer than the input, which matters wherever a
    // length limit is applied.
    QString s = FoldAccents(text);
    s.replace(QLatin1Char('&'), QLatin1String("ET"));
    return s;
}

ScppExporter::ScppExporter(TReportCallback AReportCallBack, int AIdThirdParty, const QString &AThirdPartyName,
                           int APartyID, const QString &APartyName, bool AIsLicensed,
                           kest::db::PgConnection &connection, ExportClock clock)
    : AbstractExporter(std::move(AReportCallBack), AThirdPartyName)
{
    // A minus sign in the recording ids would give keys the society cannot check.
    if (APartyID < 0)
        throw ExportError(Fmt(LangText(QStringLiteral("@ScppExporter.Msg_NegativePartyId"),
                                       QString::fromUtf8("Le SCPP_PartyID de la société est négatif (%d)")),
                              APartyID));
    ExportFormat = QStringLiteral("SCPP");
    idthirdparty = AIdThirdParty;
    codedeclarantscpp = APartyID;
    nomdeclarantscpp = APartyName;
    IsLicensed = AIsLicensed;
    ExportDT = clock ? clock() : QDateTime::currentDateTime();
    // The query works on the caller's connection and does not own it, so the connection must
    // outlive the exporter. It has to exist before loadLabelIds runs at the end of this
    // constructor.
    q1 = std::make_unique<kest::db::PgQuery>(&connection);
    RegisterScppReportClasses();
    loadLabelIds();
}

// Defined here, where PgQuery is a complete type, as the deletion through unique_ptr requires.
ScppExporter::~ScppExporter() = default;

QString ScppExporter::ExportType() const
{
    return QStringLiteral("SCPP");
}

void ScppExporter::loadLabelIds()
{
    // In the order the rows were added, so that the first one entered is the one kept.
    q1->setSql(QStringLiteral("SELECT key,value FROM listitems WHERE listname='Label codes SCPP' AND value IS NOT NULL "
                              "ORDER BY idlistitem"));
    q1->open();
    for (q1->first(); !q1->eof(); q1->next()) {
        const QString key = q1->field(QStringLiteral("key")).asString();
        const QString upper = upperAZ(key);
        // Keys that differ only in case, such as "Abc" and "ABC", count as the same label. The
        // user is told about the later one and loading goes on with the next row.
        if (labelscppids.contains(upper)) {
            kest::ui::Dialogs::information(
                Fmt(LangText(QStringLiteral("@ScppExporter.Msg_DuplicateLabel"),
                             QString::fromUtf8("LabelSCPPid: %s : clé dupliquée")),
                    key));
            continue;
        }
        labelscppids.insert(upper, q1->field(QStringLiteral("value")).asString());
    }
    // Closed so that the same query can serve the numbering and the carriers later on.
    q1->close();
}

bool ScppExporter::DefineFilename(const QString &AFilename)
{
    AbstractExporter::DefineFilename(AFilename);
    // The name uses the same time and format as MessageId in the header, so a file can be matched
    // to its message.
    filename = IncludeTrailingBackslashEx(ExtractFolder(AFilename))
               + ExportDT.toString(QStringLiteral("yyyyMMddHHmmss")) + QStringLiteral("_phonos.xml");
    FFilename = filename;
    return ConfirmFileOverwrite(filename);
}

void ScppExporter::AddFileHeaders()
{
    // The counter restarts with the message; addRecording raises it and the footer declares it.
    NbPhonogrammes = 0;
    // The schemaLocation attribute of XML Schema holds a pair, the namespace and then the place of
    // its schema, separated by a blank.
    const QString schemaLocation = QLatin1String(DoSrmNamespace) + QLatin1Char(' ') + QLatin1String(DoSrmSchemaFile);
    sl.append(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>"));
    sl.append(QStringLiteral("<DoSRM:DeclarationOfSoundRecordingsMessage xmlns:DoSRM=\"%1\" xmlns:xsi=\"%2\" ")
                  .arg(XmlText(QLatin1String(DoSrmNamespace)), XmlText(QLatin1String(SchemaInstanceNamespace))));
    sl.append(QStringLiteral("    xsi:schemaLocation=\"%1\">").arg(XmlText(schemaLocation)));
    sl.append(QStringLiteral("\t<MessageHeader>"));
    sl.append(QStringLiteral("\t\t<SchemaVersionId>V02.4-20150414</SchemaVersionId>"));
    sl.append(QStringLiteral("\t\t<MessageId>") + ExportDT.toString(QStringLiteral("yyyyMMddHHmmss"))
              + QStringLiteral("</MessageId>"));
    sl.append(QStringLiteral("\t\t<MessageSender>"));
    sl.AddF(QStringLiteral("\t\t\t<PartyIDSCPP>%d</PartyIDSCPP>"), codedeclarantscpp);
    sl.AddF(QStringLiteral("\t\t\t<PartyName>%s</PartyName>"), XmlText(nomdeclarantscpp));
    sl.append(QStringLiteral("\t\t</MessageSender>"));
    sl.append(QStringLiteral("\t\t<MessageRecipient>SCPP</MessageRecipient>"));
    sl.append(QStringLiteral("\t\t<MessageCreatedDateTime>")
              + ExportDT.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")) + QStringLiteral("</MessageCreatedDateTime>"));
    sl.append(QString::fromUtf8("\t\t<Comment>Déclaration de phonogrammes.</Comment>"));
    sl.append(QStringLiteral("\t\t<MessageControlType>LiveMessage</MessageControlType>"));
    sl.append(QStringLiteral("\t</MessageHeader>"));
    sl.append(QStringLiteral("\t<MessageNotificationPeriod>"));
    // The notification period is the day of the export alone, so start and end are the same date.
    const QString day = ExportDT.toString(QStringLiteral("yyyy-MM-dd"));
    sl.append(QStringLiteral("\t\t<StartDate>") + day + QStringLiteral("</StartDate>"));
    sl.append(QStringLiteral("\t\t<EndDate>") + day + QStringLiteral("</EndDate>"));
    sl.append(QStringLiteral("\t</MessageNotificationPeriod>"));
}

void ScppExporter::AddFileFooters()
{
    sl.append(QString::fromUtf8("\t<Comment>Fichier créé par Le Kest - Version ") + XmlText(kest::core::ProgramVersion)
              + QStringLiteral("</Comment>"));
    // The number is fixed when this line is added, so a recording added afterwards would not be
    // counted.
    sl.AddF(QStringLiteral("\t<NumberOfDeclaredSoundRecordings>%d</NumberOfDeclaredSoundRecordings>"), NbPhonogrammes);
    sl.append(QStringLiteral("</DoSRM:DeclarationOfSoundRecordingsMessage>"));
}

void ScppExporter::SaveFile()
{
    // The file is written whatever the number of recordings; with none, the message declares 0.
    sl.SaveToFile(filename);
}

// Gives the number under which an ISRC is registered for this third party and party, creating it
// at the first request. Later calls for the same ISRC return the same number, so a recording keeps
// its id from one export to the next.
int ScppExporter::GetRegTrackSeq(const TRecording &ARec)
{
    const QString partner = QString::number(codedeclarantscpp);
    // Called again after each change of SQL text, since every statement here needs these two
    // values.
    auto bindAll = [&] {
        q1->bind(QStringLiteral("tp"), idthirdparty);
        q1->bind(QStringLiteral("partner"), partner);
    };
    // An empty result means that the ISRC has no number yet. The query is closed on both paths,
    // because the caller goes on to reuse it.
    auto lookUp = [&]() -> std::optional<int> {
        q1->setSql(QStringLiteral("SELECT seq FROM public.registrationtracking WHERE idthirdparty=:tp AND "
                                  "regtype='ISRC' AND partner=:partner AND regvalue=:isrc"));
        bindAll();
        q1->bind(QStringLiteral("isrc"), ARec.ISRC.text());
        q1->open();
        std::optional<int> seq;
        if (!q1->eof())
            seq = q1->field(QStringLiteral("seq")).asInteger();
        q1->close();
        return seq;
    };
    // The usual case ends here: an ISRC already numbered needs neither transaction nor lock.
    if (const std::optional<int> known = lookUp())
        return *known;

    // Two exports numbering for the same third party and party would read the
    // same highest number: the lock lets one look up and insert at a time. The
    // row commits at once, whatever becomes of the export.
    kest::db::DbTransaction tx(*q1->connection());
    // The lock is named by third party and party, so exports for other pairs normally do not wait.
    // PostgreSQL releases it by itself when the transaction ends, which is why no unlock follows.
    q1->setSql(QStringLiteral("SELECT pg_advisory_xact_lock(hashtext('registrationtracking:' || :tp::text || ':' "
                              "|| :partner::text))"));
    bindAll();
    q1->open();
    q1->close();
    // Looked up again under the lock: another export may have inserted this ISRC between the first
    // look and the moment the lock was granted. Without this second look it would be inserted
    // twice.
    std::optional<int> seq = lookUp();
    if (!seq) {
        // The next number is one above the highest in use for this pair: 1 when there is none, 42
        // after 41. RETURNING hands back the number just stored, so no further query is needed.
        q1->setSql(QStringLiteral(
            "INSERT INTO public.registrationtracking (idthirdparty, partner, regtype, regvalue, seq) VALUES (:tp, "
            ":partner::VARCHAR, 'ISRC', :isrc, (SELECT COALESCE(MAX(seq),0) FROM public.registrationtracking WHERE "
            "idthirdparty=:tp AND regtype='ISRC' AND partner=:partner)+1 ) RETURNING seq "));
        bindAll();
        q1->bind(QStringLiteral("isrc"), ARec.ISRC.text());
        q1->open();
        seq = q1->field(QStringLiteral("seq")).asInteger();
        q1->close();
    }
    tx.commit();
    return *seq;
}

QString ScppExporter::ScppRecordingId(int seq) const
{
    // A minus sign would end up inside the digits of the id, as with a negative party id in the
    // constructor.
    if (seq < 0)
        throw ExportError(Fmt(LangText(QStringLiteral("@ScppExporter.Msg_NegativeSeq"),
                                       QString::fromUtf8("Numéro d'enregistrement négatif (%d) : aucun fichier SCPP "
                                                         "n'est écrit")),
                              seq));
    // Four characters for the party and eight for the number make the twelve that ComputeScppKey
    // demands. Party 1 and number 42 give 000100000042, and with its key 00010000004275. A party
    // id above 9999 or a number above 99999999 does not fit, and ComputeScppKey then throws.
    const QString raw = PadLeft(QString::number(codedeclarantscpp), QLatin1Char('0'), 4)
                        + PadLeft(QString::number(seq), QLatin1Char('0'), 8);
    return raw + ComputeScppKey(raw);
}

void ScppExporter::AddWork(int PassNumber, TWork &AWork)
{
    AbstractExporter::AddWork(PassNumber, AWork);
    if (AWork.reclist.Count() == 0)
        return;
    // Worked out once for the work and applied to all its recordings: a single holder with one of
    // these roles is enough.
    bool lyrics = false;
    for (const auto &h : AWork.shlist)
        lyrics = lyrics || isRole(h->role, {"A", "AC", "CA"});
    for (const auto &rec : AWork.reclist) {
        // A recording without a duration takes that of the work. The value is stored in the
        // recording itself, so whoever reads the work afterwards sees it too.
        if (rec->duree == 0 && AWork.duration > 0)
            rec->duree = AWork.duration;
        // Reached when the work has no duration either. Only this recording is skipped, and it is
        // not counted; the others of the work go on.
        if (rec->duree == 0) {
            Report(TReportType::rtWarning, 302, Module, rec->ISRC);
            continue;
        }
        addRecording(AWork, *rec, lyrics);
    }
}

void ScppExporter::addRecording(const TWork &work, const TRecording &rec, bool lyrics)
{
    // Computed before the counter moves and before the first line is added, so an id that cannot
    // be built leaves no half-written element behind.
    const QString id = ScppRecordingId(rec.RegTrackSeq);
    ++NbPhonogrammes;
    // Derived from the start of the ISRC and escaped once here. It is used as it is below and in
    // addCarriers, where escaping it again would spoil it.
    const QString t = XmlText(TerritoryFromIsrc(rec.ISRC.text().left(2)));
    const QString date = dateText(rec.ReleaseDate);
    sl.append(QStringLiteral("\t<SoundRecording>"));
    sl.append(QStringLiteral("\t\t<SoundrecordingSCPPId>") + id + QStringLiteral("</SoundrecordingSCPPId>"));
    sl.append(QStringLiteral("\t\t<SoundRecordingId>"));
    sl.append(QStringLiteral("\t\t\t<ISRC>") + XmlText(rec.ISRC) + QStringLiteral("</ISRC>"));
    sl.append(QStringLiteral("\t\t\t<ProprietaryId>") + QString::number(work.idoeu) + QStringLiteral("</ProprietaryId>"));
    sl.append(QStringLiteral("\t\t</SoundRecordingId>"));
    sl.append(QStringLiteral("\t\t<FirstProducer>"));
    sl.AddF(QStringLiteral("\t\t\t<TerritoryCode>%s</TerritoryCode>"), t);
    sl.append(QStringLiteral("\t\t</FirstProducer>"));
    sl.append(QStringLiteral("\t\t<PeriodOfRightsControl>"));
    // The rights period opens on 1 January of the release year, whatever the day of the release.
    sl.AddF(QStringLiteral("\t\t\t<StartDate>%s</StartDate>"),
            QDate(toQDate(rec.ReleaseDate).year(), 1, 1).toString(QStringLiteral("yyyy-MM-dd")));
    sl.append(QStringLiteral("\t\t</PeriodOfRightsControl>"));
    // The licensor is named only when the company is set up as licensed and the work has a label;
    // otherwise the element is left out.
    if (IsLicensed && !work.rec_label.isEmpty()) {
        sl.append(QStringLiteral("    <Licensor>"));
        sl.AddF(QStringLiteral("      <PartyName>%s</PartyName>"), XmlText(CleanPartyName(work.rec_label)));
        sl.append(QStringLiteral("    </Licensor>"));
    }
    // The release date serves for both the release and the recording of the original.
    sl.AddF(QStringLiteral("\t\t<OriginalReleaseDate TerritoryCode=\"%s\">%s</OriginalReleaseDate>"), t, date);
    sl.AddF(QStringLiteral("\t\t<OriginalRecordingDate TerritoryCode=\"%s\">%s</OriginalRecordingDate>"), t, date);
    // Cut after the cleaning, which can lengthen the text, and before the escaping, so the limit
    // counts real characters and never splits an entity.
    sl.AddF(QStringLiteral("\t\t<Title>%s</Title>"), XmlText(CleanPartyName(rec.Title).left(60)));
    sl.AddF(QStringLiteral("\t\t<Genre>%s</Genre>"), XmlText(genreOf(rec)));
    // The version follows from the share holders: 10 when the work has a holder of an author role,
    // 60 when it has none.
    sl.append(lyrics ? QStringLiteral("\t\t<Version>10</Version>") : QStringLiteral("\t\t<Version>60</Version>"));
    sl.append(QStringLiteral("\t\t<IsClassical>false</IsClassical>"));
    // Minutes are not turned into hours and nothing is padded: 245 seconds give PT4M5S and 3725
    // give PT62M5S.
    sl.AddF(QStringLiteral("\t\t<Duration>PT%dM%dS</Duration>"), rec.duree / 60, rec.duree % 60);

    bool artistWritten = false;
    addArtists(work, rec, artistWritten);
    if (work.shlist.Count() > 0) {
        // Composers and authors are written only after an artist. Without one, error 303 is
        // reported and they are left out, but the recording itself stays in the file and in the
        // count.
        if (!artistWritten) {
            Report(TReportType::rtError, 303, Module, work.title);
        } else {
            // A share holder of role "CA" is written both as composer and as author.
            addCreators(work, "Composer", {"C", "CA"});
            addCreators(work, "Author", {"A", "CA"});
        }
    }

    sl.append(QStringLiteral("\t\t<NumberOfMusicians>0</NumberOfMusicians>"));
    sl.append(QStringLiteral("\t\t<WithinTheCollectiveAgreement>true</WithinTheCollectiveAgreement>"));
    sl.append(QStringLiteral("\t\t<InTradeSoundRecording>false</InTradeSoundRecording>"));
    addCarriers(work, rec, t);
    // Looked up by the label of the first album, in the capitals that loadLabelIds stored. An
    // unknown label costs a warning and the element, not the recording.
    const auto label = labelscppids.constFind(upperAZ(rec.FirstAlbumLabel));
    if (label != labelscppids.constEnd()) {
        sl.append(QStringLiteral("\t\t<SoundrecordingLabel>"));
        sl.AddF(QStringLiteral("\t\t\t<PartyIDSCPP>%s</PartyIDSCPP>"), XmlText(*label));
        sl.append(QStringLiteral("\t\t</SoundrecordingLabel>"));
    } else {
        Report(TReportType::rtWarning, 301, Module, rec.FirstAlbumLabel);
    }
    sl.append(QStringLiteral("\t\t<PeriodOfRightsDelegation>"));
    sl.append(QStringLiteral("\t\t\t<StartDate>1900-01-01</StartDate>"));
    sl.append(QStringLiteral("\t\t\t<RightsController>"));
    sl.append(QStringLiteral("\t\t\t\t<FeeDistributedByProducerCollectiongSociety>true"
                             "</FeeDistributedByProducerCollectiongSociety>"));
    sl.AddF(QStringLiteral("\t\t\t\t<PartyIdSCPP>%d</PartyIdSCPP>"), codedeclarantscpp);
    sl.AddF(QStringLiteral("\t\t\t\t<PartyName>%s</PartyName>"), XmlText(nomdeclarantscpp));
    sl.append(QStringLiteral("\t\t\t\t<PercentageRE>100</PercentageRE>"));
    sl.append(QStringLiteral("\t\t\t\t<PercentageCPS>100</PercentageCPS>"));
    sl.append(QStringLiteral("\t\t\t\t<PercentageDPH>100</PercentageDPH>"));
    sl.append(QStringLiteral("\t\t\t</RightsController>"));
    sl.append(QStringLiteral("\t\t</PeriodOfRightsDelegation>"));
    sl.append(QStringLiteral("\t\t<MandateAgreement>O</MandateAgreement>"));
    sl.AddF(QStringLiteral("\t\t<RepresentationAgreement>%s</RepresentationAgreement>"), "N");
    sl.append(QStringLiteral("\t</SoundRecording>"));
}

void ScppExporter::addArtists(const TWork &work, const TRecording &rec, bool &artistWritten)
{
    // Writes the end that both kinds of artist share, including the closing tag of the Artist
    // element opened before the call.
    auto artistTail = [this](bool main) {
        sl.append(main ? QStringLiteral("\t\t\t<MainArtist>true</MainArtist>")
                       : QStringLiteral("\t\t\t<MainArtist>false</MainArtist>"));
        sl.append(QStringLiteral("\t\t\t<ArtistRole>999999</ArtistRole>"));
        sl.append(QStringLiteral("\t\t\t<InstrumentPlayedByArtistCode>999999</InstrumentPlayedByArtistCode>"));
        sl.append(QStringLiteral("\t\t</Artist>"));
    };
    // The work's performer decides whether this branch is taken. The name written is that of the
    // recording when it has one, and the work's otherwise.
    if (!work.interprete.trimmed().isEmpty()) {
        const QString performer = VariantToStrDef(QVariant(rec.Interprete), work.interprete);
        sl.append(QStringLiteral("\t\t<Artist>"));
        sl.append(QStringLiteral("\t\t\t<PartyName>"));
        sl.AddF(QStringLiteral("\t\t\t\t<FullName>%s</FullName>"), XmlText(CleanPartyName(performer.left(60))));
        sl.append(QStringLiteral("\t\t\t</PartyName>"));
        artistTail(true);
        artistWritten = true;
    } else if (work.IsMusicLibrary) {
        for (const auto &h : work.shlist) {
            if (!isRole(h->role, {"C", "A", "CA"}))
                continue;
            addNamedParty("Artist", *h);
            // The flag is read before it is set on the next line, so the first creator becomes the
            // main artist and those after it do not.
            artistTail(!artistWritten);
            artistWritten = true;
        }
    }
}

void ScppExporter::addCreators(const TWork &work, const char *element, std::initializer_list<const char *> roles)
{
    for (const auto &h : work.shlist) {
        if (!isRole(h->role, roles))
            continue;
        // This call opens the element and leaves it open, so that the IPI code can go inside
        // before the closing tag is added below.
        addNamedParty(element, *h);
        if (!h->ipicode.isEmpty())
            sl.append(QStringLiteral("\t\t\t<PartyId Namespace=\"IPI\">") + XmlText(h->ipicode)
                      + QStringLiteral("</PartyId>"));
        sl.append(QStringLiteral("\t\t</") + QLatin1String(element) + QLatin1Char('>'));
    }
}

// Opens the element and writes the names, but does not close it: the caller adds its own content
// and the end tag. addArtists does so through artistTail, addCreators directly.
void ScppExporter::addNamedParty(const char *element, const TShareHolder &holder)
{
    sl.append(QStringLiteral("\t\t<") + QLatin1String(element) + QLatin1Char('>'));
    sl.append(QStringLiteral("\t\t\t<PartyName>"));
    sl.AddF(QStringLiteral("\t\t\t\t<FullName>%s</FullName>"), XmlText(CleanPartyName(holder.fullname.left(60))));
    // Each part of the name is written only when it is filled, so a holder known by the full name
    // alone has no empty elements.
    if (!holder.firstname.isEmpty())
        sl.AddF(QStringLiteral("\t\t\t\t<NamesBeforeKeyName>%s</NamesBeforeKeyName>"),
                XmlText(holder.firstname.left(40)));
    if (!holder.lastname.isEmpty())
        sl.AddF(QStringLiteral("\t\t\t\t<KeyName>%s</KeyName>"), XmlText(holder.lastname.left(40)));
    sl.append(QStringLiteral("\t\t\t</PartyName>"));
}

void ScppExporter::addCarriers(const TWork &work, const TRecording &rec, const QString &territory)
{
    // One row per group, in the order the groups were made, so that a file reads the
    // same at every export; a label listed twice (in two cases) gives its first id.
    q1->setSql(QStringLiteral(
        "SELECT g.rec_albumref, g.rec_albumtitle, COALESCE(g.rec_upc,'') AS rec_upc, COALESCE(g.rec_label,'') AS "
        "rec_label, COALESCE(g.rec_performer,'') AS rec_performer       ,(SELECT SUM(COALESCE(co.duree,EXTRACT(EPOCH "
        "FROM o.duree)::INT)) FROM codesoeuvres co JOIN oeu o USING(idoeu) WHERE co.codetype='ISRC' AND "
        "co.albumref=g.rec_albumref) AS totaltime       ,(SELECT COUNT(*) FROM codesoeuvres co WHERE "
        "co.codetype='ISRC' AND co.albumref=g.rec_albumref) AS nbtracks       ,li.value AS labelscppid FROM groupes g "
        "JOIN oegroupes og ON og.idgroupe=g.idgroupe AND g.idtypegroupe in (2,3) LEFT JOIN LATERAL (SELECT li.value "
        "FROM listitems li WHERE li.listname='Label codes SCPP' AND UPPER(li.key)=UPPER(g.rec_label) "
        "ORDER BY li.idlistitem LIMIT 1) li ON true WHERE og.idoeu=:idoeu ORDER BY g.idgroupe"));
    q1->bind(QStringLiteral("idoeu"), work.idoeu);
    q1->open();
    // A work in no such group is reported and written without a carrier. The query is closed
    // before leaving, since the next recording uses it again.
    if (q1->eof()) {
        q1->close();
        Report(TReportType::rtError, 304, Module, rec.ISRC);
        return;
    }
    const QString date = dateText(rec.ReleaseDate);
    for (q1->first(); !q1->eof(); q1->next()) {
        const QString upc = q1->field(QStringLiteral("rec_upc")).asString();
        const QString performer = q1->field(QStringLiteral("rec_performer")).asString();
        sl.append(QStringLiteral("\t\t<HostSoundCarrier>"));
        sl.append(QStringLiteral("\t\t\t<ReleaseId>"));
        // A group without a catalogue number writes the element empty.
        sl.AddF(QStringLiteral("\t\t\t\t<CatalogNumber>%s</CatalogNumber>"),
                XmlText(q1->field(QStringLiteral("rec_albumref")).asString()));
        // Unlike the catalogue number, the bar code element is left out when there is none.
        if (!upc.isEmpty())
            sl.AddF(QStringLiteral("\t\t\t\t<ICPN EANUPC=\"EAN\">%s</ICPN>"), XmlText(upc));
        sl.append(QStringLiteral("\t\t\t</ReleaseId>"));
        sl.append(QStringLiteral("\t\t\t<IsCompilation>N</IsCompilation>"));
        sl.append(QStringLiteral("\t\t\t<CarrierDescriptor>"));
        sl.append(QStringLiteral("\t\t\t\t<CarrierTypeSCPPId>97</CarrierTypeSCPPId>"));
        sl.append(QStringLiteral("\t\t\t</CarrierDescriptor>"));
        sl.AddF(QStringLiteral("\t\t\t<Title>%s</Title>"),
                XmlText(CleanPartyName(q1->field(QStringLiteral("rec_albumtitle")).asString()).left(60)));
        if (!performer.isEmpty()) {
            sl.append(QStringLiteral("\t\t\t<DisplayArtist>"));
            sl.append(QStringLiteral("\t\t\t\t<PartyName>"));
            sl.AddF(QStringLiteral("\t\t\t\t\t<FullName>%s</FullName>"), XmlText(CleanPartyName(performer.left(60))));
            sl.append(QStringLiteral("\t\t\t\t</PartyName>"));
            sl.append(QStringLiteral("\t\t\t</DisplayArtist>"));
        }
        // Null means that the group's label has no id in the label list; the carrier is still
        // written and the label is named in the warning.
        if (!q1->field(QStringLiteral("labelscppid")).isNull()) {
            sl.append(QStringLiteral("\t\t\t<Label>"));
            sl.AddF(QStringLiteral("\t\t\t\t<PartyIDSCPP>%s</PartyIDSCPP>"),
                    XmlText(q1->field(QStringLiteral("labelscppid")).asString()));
            sl.append(QStringLiteral("\t\t\t</Label>"));
        } else {
            Report(TReportType::rtWarning, 301, Module,
                   CleanPartyName(q1->field(QStringLiteral("rec_label")).asString()));
        }
        // SUM gives null when there is nothing to add up, which is not the same as a total of 0.
        // The carrier then stays in the file without its TotalDuration.
        if (q1->field(QStringLiteral("totaltime")).isNull()) {
            Report(TReportType::rtError, 302, Module, rec.ISRC);
        } else {
            // For a total of 3725 seconds this writes PT01H02M05S, padded and with hours, unlike
            // the duration of a single recording.
            sl.AddF(QStringLiteral("\t\t\t<TotalDuration>PT%s</TotalDuration>"),
                    totalDurationText(q1->field(QStringLiteral("totaltime")).asInt64()));
        }
        // The carrier takes the territory and release date of the recording, as the query reads no
        // date for the group.
        sl.AddF(QStringLiteral("\t  \t<ReleaseDate TerritoryCode=\"%s\">%s</ReleaseDate>"), territory, date);
        sl.append(QStringLiteral("\t\t\t<RecordingMode>999999</RecordingMode>"));
        sl.append(QStringLiteral("\t\t\t<ProtectionType>999999</ProtectionType>"));
        sl.append(QStringLiteral("\t\t\t<ConfigurationType>60</ConfigurationType>"));
        sl.AddF(QStringLiteral("\t\t\t<NumberOfSoundRecordingsClaimedInCarrier>%d"
                               "</NumberOfSoundRecordingsClaimedInCarrier>"),
                q1->field(QStringLiteral("nbtracks")).asInteger());
        sl.append(QStringLiteral("\t\t</HostSoundCarrier>"));
    }
    q1->close();
}

std::unique_ptr<AbstractExporter> NewScppExporter(const ExportFormatContext &c)
{
    bool ok = false;
    // Blanks around the number are accepted. An empty text, one with other characters or a value
    // beyond the range of int clears ok and is refused; a negative number passes here and is
    // refused by the constructor.
    const int partyId = c.company.scpp_partyid.trimmed().toInt(&ok);
    if (!ok)
        throw ExportError(Fmt(LangText(QStringLiteral("@ScppExporter.Msg_PartyIdNotANumber"),
                                       QString::fromUtf8("Le SCPP_PartyID de la société n'est pas un nombre : %s")),
                              c.company.scpp_partyid));
    // The clock argument is left to its default, so the message carries the time at which the
    // exporter is created.
    return std::make_unique<ScppExporter>(c.report, c.idThirdParty, c.thirdPartyName, partyId,
                                          c.company.scpp_partyname, c.company.scpp_islicensed.toBool(),
                                          c.connection);
}

} // namespace kest::exporting
