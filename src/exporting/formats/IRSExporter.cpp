/*
 * Builds one JSON document in memory, line by line in sl, and writes it to disk at the very end.
 * The constructor refuses codes that cannot stand as JSON numbers, DefineFilename fixes the path,
 * and AddFileHeaders opens the root object and the submission array that AddFileFooters closes.
 * Between the two, AddWork appends one array element for a work it accepts and reports the reason
 * for one it leaves out. The lines land in call order, so header, works and footer must come in
 * that sequence. NbOeuvres ties the steps together: it numbers the submissions, places the commas
 * and tells SaveFile whether there is anything to write.
 */
#include "exporting/formats/IRSExporter.h"

#include "core/Utils.h"
#include "core/Wtool32.h"
#include "exporting/window/ExportFormats.h"
#include "l10n/LanguageManager.h"
#include "platform/ui/Dialogs.h"

namespace kest::exporting {

namespace {

const QString Module = QStringLiteral("IRS");

QString txt(const char *name, const char *french)
{
    return LangText(QStringLiteral("@IRSExporter.") + QLatin1String(name), QString::fromUtf8(french));
}

bool allDigits(const QString &text)
{
    if (text.isEmpty())
        return false;
    // Compares with the ASCII digits alone, since QChar::isDigit would also accept digits of other
    // scripts, which JSON does not allow in a number.
    for (QChar c : text) {
        if (c.unicode() < '0' || c.unicode() > '9')
            return false;
    }
    return true;
}

// The number a code of digits stands for, as JSON writes it (no leading zeros,
// "0" for zeros alone); empty when the code is no whole number.
QString jsonNumber(const QString &code)
{
    const QString trimmed = code.trimmed();
    if (!allDigits(trimmed))
        return {};
    // JSON forbids leading zeros, so "00123" becomes 123. The value stays text throughout, so an
    // eleven-digit code cannot overflow an int.
    const QString digits = kest::core::StripLeadingZeros(trimmed);
    return digits.isEmpty() ? QStringLiteral("0") : digits;
}

QString jsonString(const QString &text)
{
    return QLatin1Char('"') + JsonEscape(text) + QLatin1Char('"');
}

bool isRole(const QString &role, std::initializer_list<const char *> roles)
{
    for (const char *r : roles) {
        if (role == QLatin1String(r))
            return true;
    }
    return false;
}

} // namespace

IRSExporter::IRSExporter(TReportCallback AReportCallBack, const QString &AThirdPartyName,
                         const QString &Aregisteringcompany_IPI, const QString &Aregisteringcompany_SenderID,
                         const QString &Aregisteringcompany_Email, const QString &ASubmitter_3LetterCode,
                         const QString &AReceiver_3LetterCode, ExportClock clock)
    : AbstractExporter(std::move(AReportCallBack), AThirdPartyName)
{
    ExportFormat = QStringLiteral("IRS");
    // The time is taken once, so the file name and fileCreationDateTime carry the same second.
    ExportDT = clock ? clock() : QDateTime::currentDateTime();
    registeringcompany_IPI = Aregisteringcompany_IPI;
    registeringcompany_SenderID = Aregisteringcompany_SenderID;
    registeringcompany_Email = Aregisteringcompany_Email;
    Submitter_3LetterCode = ASubmitter_3LetterCode;
    Receiver_3LetterCode = AReceiver_3LetterCode;
    RegisterIswcReportClasses();

    // An agency code made of zeros is accepted and written as 0, while an IPI of zeros is refused
    // below just like a text that is no number.
    m_sourceDb = jsonNumber(Receiver_3LetterCode);
    if (m_sourceDb.isEmpty())
        throw ExportError(Fmt(txt("Msg_AgencyNotANumber", "Le code d'agence ISWC du tiers n'est pas un nombre : %s"),
                              Receiver_3LetterCode));
    m_nameNumber = jsonNumber(registeringcompany_IPI);
    if (m_nameNumber.isEmpty() || m_nameNumber == u"0")
        throw ExportError(Fmt(txt("Msg_IpiNotANumber", "Le code IPI de la société n'est pas un nombre : %s"),
                              registeringcompany_IPI));
}

QString IRSExporter::ExportType() const
{
    return QStringLiteral("IRS");
}

bool IRSExporter::DefineFilename(const QString &AFilename)
{
    AbstractExporter::DefineFilename(AFilename);
    // The codes come from the settings: one holding a folder separator or ".." must
    // not take the file out of the third party's folder.
    filename = IncludeTrailingBackslashEx(ExtractFolder(AFilename))
               + CleanFileName(QStringLiteral("ISWCP_") + ExportDT.toString(QStringLiteral("yyyy-MM-dd'T'HH-mm-ss"))
                               + QLatin1Char('_') + Receiver_3LetterCode + QLatin1Char('_') + Submitter_3LetterCode
                               + QStringLiteral("_315_Resolutions.json"));
    FFilename = filename;
    return ConfirmFileOverwrite(filename);
}

void IRSExporter::AddFileHeaders()
{
    sl.append(QStringLiteral("{"));
    sl.append(QStringLiteral("    \"$schema\": \"./iswc_publisher_schema.json\","));
    sl.append(QStringLiteral("    \"fileHeader\": {"));
    // The agency code appears twice in two forms: padded to three characters as a string here,
    // bare as a number on the next line. Code "58" gives "058" and then 58.
    sl.append(QStringLiteral("        \"submittingAgency\": ")
              + jsonString(PadLeft(Receiver_3LetterCode, QLatin1Char('0'), 3)) + QLatin1Char(','));
    sl.append(QStringLiteral("        \"submittingSourcedb\": ") + m_sourceDb + QLatin1Char(','));
    sl.append(QStringLiteral("        \"submittingPublisher\": {"));
    sl.append(QStringLiteral("            \"name\": ") + jsonString(registeringcompany_SenderID) + QLatin1Char(','));
    sl.append(QStringLiteral("            \"nameNumber\": ") + m_nameNumber + QLatin1Char(','));
    sl.append(QStringLiteral("            \"email\": ") + jsonString(registeringcompany_Email) + QLatin1Char(','));
    sl.append(QStringLiteral("            \"role\": \"E\""));
    sl.append(QStringLiteral("        },"));
    sl.append(QStringLiteral("        \"fileCreationDateTime\": \"")
              + ExportDT.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")) + QStringLiteral(".000Z\","));
    sl.append(QStringLiteral("        \"receivingAgency\": \"315\""));
    sl.append(QStringLiteral("    },"));
    sl.append(QStringLiteral("    \"findSubmissions\": ["));
    NbOeuvres = 0;
}

void IRSExporter::AddFileFooters()
{
    sl.append(QStringLiteral("\t]"));
    sl.append(QStringLiteral("}"));
}

void IRSExporter::AddWork(int PassNumber, TWork &AWork)
{
    AbstractExporter::AddWork(PassNumber, AWork);
    const QString workMessage = ReportClassMessage(403);
    // This test comes before the parties are looked at, so a work that already has its code does
    // not also raise errors about missing IPI numbers.
    if (!AWork.iswc.trimmed().isEmpty()) {
        Report(TReportType::rtInfo, 403, Module, AWork.idoeu, QStringLiteral("W"), AWork.title, workMessage);
        return;
    }
    // A failed check only clears this flag and the loop goes on, so one export reports each party
    // that lacks its number, not just the first.
    bool valid = AWork.shlist.Count() > 0;
    QString parties;
    for (const auto &h : AWork.shlist) {
        // Other roles are neither written nor checked, so a missing IPI there does not hold the
        // work back. A work with no other holders than these ends with empty parties and is
        // refused below.
        if (!isRole(h->role, {"CA", "A", "C", "AD", "AR", "E"}))
            continue;
        // An IPI that is no number would break the file: it counts as missing.
        const QString nameNumber = jsonNumber(h->ipicode);
        if (!h->ipicode.trimmed().isEmpty() && !nameNumber.isEmpty() && nameNumber != u"0") {
            if (!parties.isEmpty())
                parties += QLatin1Char(',');
            parties += QStringLiteral("{ \"nameNumber\": ") + nameNumber + QStringLiteral(", \"role\": ")
                       + jsonString(h->role) + QStringLiteral("} ");
        } else {
            Report(TReportType::rtError, 402, Module, h->idad, QStringLiteral("AD"), h->fullname,
                   ReportClassMessage(402));
            valid = false;
        }
    }
    if (parties.isEmpty())
        valid = false;
    QString isrcs;
    for (const auto &rec : AWork.reclist) {
        const QString isrc = rec->ISRC.text().trimmed();
        if (isrc.isEmpty())
            continue;
        if (!isrcs.isEmpty())
            isrcs += QLatin1Char(',');
        isrcs += jsonString(isrc);
    }
    // Nothing has reached sl or the counter yet, so leaving here makes no gap in the submission
    // numbers and no stray comma.
    if (!valid) {
        Report(TReportType::rtInfo, 401, Module, AWork.idoeu, QStringLiteral("W"), AWork.title,
               ReportClassMessage(401));
        return;
    }
    ++NbOeuvres;
    // The comma leads the element instead of ending it, because at this point nobody knows whether
    // another work will follow. The first accepted work gets none; this relies on the counter
    // being raised just before.
    QString line = NbOeuvres == 1 ? QString() : QStringLiteral(",");
    line += QStringLiteral("{");
    line += QStringLiteral("  \"submissionId\": ") + QString::number(NbOeuvres) + QLatin1Char(',');
    line += QStringLiteral("  \"workcode\": ") + jsonString(QString::number(AWork.idoeu)) + QLatin1Char(',');
    line += QStringLiteral("  \"disambiguation\": false, ");
    line += QStringLiteral("  \"originalTitle\": ") + jsonString(AWork.title) + QLatin1Char(',');
    line += QStringLiteral("  \"interestedParties\": [") + parties + QLatin1Char(']');
    // ISRC codes are optional: without one the whole additionalIdentifiers object is left out and
    // the submission remains valid.
    if (!isrcs.isEmpty())
        line += QStringLiteral(",  \"additionalIdentifiers\": {    \"isrcs\": [") + isrcs + QStringLiteral("] }");
    line += QStringLiteral("}");
    sl.append(line);
}

void IRSExporter::SaveFile()
{
    // The counter decides and not the size of sl, which holds the header lines even when no work
    // was accepted.
    if (NbOeuvres > 0) {
        sl.SaveToFile(filename);
        return;
    }
    FFilename.clear();
    kest::ui::Dialogs::information(txt("Msg_NoWorkToExport", "Aucune œuvre à exporter"));
}

std::unique_ptr<AbstractExporter> NewIRSExporter(const ExportFormatContext &c)
{
    // Five strings follow the third party's name, so two swapped arguments would still compile:
    // the order is IPI, sender id, e-mail, submitter code, receiver code. The clock is left out,
    // which selects the current time.
    return std::make_unique<IRSExporter>(c.report, c.thirdPartyName, c.company.codecae, c.company.cwr_senderid,
                                         c.company.registrationemail, c.company.cwr_3lettercode, c.inputs.irsAgency);
}

} // namespace kest::exporting
