/*
 * Holds the texts of the report classes for the whole process and the behaviour the export formats
 * inherit: default file name, reports and the loop that drives an export. Texts are registered
 * under a class number before they are looked up; some also carry a key, through which
 * ReportClassMessage reads them in the current interface language. In a run, RunExportProtocol
 * passes works to AddWork, whose base version records the current work, and Report adds that
 * work's id and title to what the callback receives.
 */
#include "exporting/model/AbstractExporter.h"

#include "core/Wtool32.h"
#include "l10n/LanguageManager.h"

#include <QHash>

#include <algorithm>
#include <mutex>

namespace kest::exporting {

namespace {

// The mutex guards both maps. A class that has a key also has a text, since registerWithKey stores
// the text first.
struct ReportClassTexts {
    std::mutex mutex;
    QHash<int, QString> texts;
    /// The classes whose message follows the interface language: their key.
    QHash<int, QString> keys;
};

// Lives for the whole process: reports can be shown after their exporter is gone.
ReportClassTexts &reportClassTexts()
{
    // A static local is built on first use, and the language makes that safe between threads, so
    // registration works however early it is called.
    static ReportClassTexts dictionary;
    return dictionary;
}

// The file-name part of a path, after its last folder separator or drive colon.
QString fileNamePart(const QString &path)
{
    // Scans back from the end and stops just after the first separator met: "C:\out\list.txt"
    // gives "list.txt", a name without separator comes back whole, and a path ending in a
    // separator gives an empty text.
    qsizetype i = path.size();
    while (i > 0) {
        const QChar c = path.at(i - 1);
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':'))
            break;
        --i;
    }
    return path.mid(i);
}

} // namespace

void RegisterReportClassMessage(int reportClass, const QString &text)
{
    auto &d = reportClassTexts();
    // One lock covers the test and the insertion, so two threads registering the same class cannot
    // both find it missing. Exporters that register their classes again add nothing.
    std::lock_guard lock(d.mutex);
    if (!d.texts.contains(reportClass))
        d.texts.insert(reportClass, text);
}

QString ReportClassMessage(int reportClass)
{
    struct {
        QString key;
        QString french;
    } keyed;
    {
        // The text and key are copied out within this block, so the mutex is already released when
        // LangText is called below.
        auto &d = reportClassTexts();
        std::lock_guard lock(d.mutex);
        const auto it = d.texts.constFind(reportClass);
        if (it == d.texts.constEnd())
            return QStringLiteral("Unknown ReportClassMessage ") + QString::number(reportClass);
        // A class without a key yields an empty string here, which the return below takes as the
        // sign to use the stored text as it is.
        keyed.key = d.keys.value(reportClass);
        keyed.french = *it;
    }
    // Read at the moment of use, so that a report shown after a language
    // switch speaks the new language; the others keep their French text.
    return keyed.key.isEmpty() ? keyed.french : LangText(keyed.key, keyed.french);
}

namespace {

struct ClassText {
    int reportClass;
    const char *text;
};

void registerAll(std::initializer_list<ClassText> texts)
{
    for (const ClassText &t : texts)
        RegisterReportClassMessage(t.reportClass, QString::fromUtf8(t.text));
}

// The messages of the export window and of the exports' start that follow the
// interface language, each with its key.
const struct {
    int reportClass;
    const char *key;
    const char *text;
} kKeyedTexts[] = {
    {1, "@ExportCatalogueV3.Err_WorkIsNotControlledOnTerritory", "L'œuvre n'est pas contrôlée sur le territoire"},
    {2, "@ExportCatalogueV3.Err_NoCreatorControlled", "Aucun créateur n'est contrôlé"},
    {101, "@lib_catalogexports.Err_MustSeparateNames",
     "Hmmm, on dirait que vous n'avez pas séparé les noms et prénoms des AD (dans l'atelier)"},
};

// A message that follows the interface language: its French text, and the key
// it is read under when shown (the first key given for a class stays).
void registerWithKey(int reportClass, const char *text, const QString &key)
{
    // The text goes in before the key, so a reader that comes between the two steps gets the
    // French text and not the unknown-class message. This call must also finish before the lock
    // below is taken: it locks the same mutex, and a std::mutex cannot be locked twice by one
    // thread.
    RegisterReportClassMessage(reportClass, QString::fromUtf8(text));
    auto &d = reportClassTexts();
    std::lock_guard lock(d.mutex);
    if (!d.keys.contains(reportClass))
        d.keys.insert(reportClass, key);
}

void registerKeyed(std::initializer_list<int> classes)
{
    // A class number that is not in kKeyedTexts is passed over silently, so a new keyed class
    // needs its table entry as well as its number in the caller's list.
    for (const auto &t : kKeyedTexts) {
        if (std::find(classes.begin(), classes.end(), t.reportClass) != classes.end())
            registerWithKey(t.reportClass, t.text, QString::fromLatin1(t.key));
    }
}

// The messages of the CWR checks, which follow the interface language
// (key "@catalogexport_cwr.<name>").
const struct {
    // The name is the last part of the language key: class 202 is read under
    // "@catalogexport_cwr.Err_EmptyTitle". In the texts, "100.06%% (%s)" with the detail 101 is
    // shown as "100.06% (101)".
    int reportClass;
    const char *name;
    const char *text;
} kCwrTexts[] = {
    {201, "Err_WorkHasNoAuthorOrComposer", "L'œuvre n'a ni auteur ni compositeur"},
    {202, "Err_EmptyTitle", "Le titre est vide"},
    {203, "ERR_RoleIsEmpty", "Le rôle n'est pas indiqué"},
    {204, "ERR_NoChainForActor", "Pas de lettrage pour cet acteur (ou pas de lien avec un éditeur original)"},
    {205, "ERR_NoCollectionShares", "Pas de parts collectables pour ces acteur contrôlé (=> pas de SWT)"},
    {206, "Msg_LastNameIsEmpty",
     "Nom de famille vide, utilisation du nom complet. L'atelier vous permet de séparer nom/prénom."},
    {207, "Msg_SubPublisherShouldHaveACountry",
     "Pour les sous-éditeurs, il est recommandé (obligatoire pour la SACEM) d'indiquer un territoire"},
    {208, "Msg_SubPublisherMustHaveSprdPerf",
     "Pour les sous-éditeurs, vous devez indiquer \"SACEM\" dans le champ \"Société DE\" de la fiche acteur"},
    {209, "Msg_SubPublisherMustHaveSprdMech",
     "Pour les sous-éditeurs, vous devez indiquer \"SACEM\" dans le champ \"Société DR\" de la fiche acteur"},
    {210, "Err_TotalSYNCOwnedTooBig", "Total SYNC owned > 100.06%% (%s)"},
    {211, "Err_TotalPERFOwnedTooBig", "Total PERF owned > 100.06%% (%s)"},
    {212, "Err_TotalMECHOwnedTooBig", "Total MECH owned > 100.06%% (%s)"},
    {213, "Err_ISRCHasInvalidFormat", "ISRC has invalid format : %s"},
    {214, "Err_WorkHasNoAgreement", "L'œuvre n'a pas de contrat"},
    {215, "Err_NegativeOwnedShare", "Negative owned share < 0%% (%s)"},
    {216, "Err_NegativeCollectibleShare", "Negative collectible share < 0%% (%s)"},
};

} // namespace

void RegisterExportWindowReportClasses()
{
    registerKeyed({1, 2});
    // Registered without a key, so these texts stay the same in every interface language.
    registerAll({
        {3, "Le titre est vide"},
        {4, "Copyright calculation error"},
        {5, "No email address"},
        {6, "Quenz: can't create account"},
        {7, "Negative shares!"},
    });
}

void RegisterStartReportClasses()
{
    registerKeyed({101});
}

void RegisterCwrReportClasses()
{
    for (const auto &t : kCwrTexts)
        registerWithKey(t.reportClass, t.text, QStringLiteral("@catalogexport_cwr.") + QLatin1String(t.name));
}

void RegisterScppReportClasses()
{
    registerAll({
        {301, "Id SCPP du label inconnu : %s"},
        {302, "Information de durée manquante : %s"},
        {303, "Aucun artiste déclaré (acteur avec le rôle \"Interprète\") pour l'œuvre %s"},
        {304, "La/les œuvres ne sont pas liées à un groupe de type Disque ou Film"},
    });
}

void RegisterIswcReportClasses()
{
    registerAll({
        {401, "Aucun/mauvais acteur(s) dans l'oeuvre"},
        {402, "IPI manquant pour un acteur"},
        {403, "L'œuvre a déjà un code ISWC"},
    });
}

AbstractExporter::AbstractExporter(TReportCallback AReportCallBack, const QString &AThirdPartyName)
    : ThirdPartyName(AThirdPartyName), ReportCallBack(std::move(AReportCallBack))
{
}

AbstractExporter::~AbstractExporter() = default;

bool AbstractExporter::DefineFilename(const QString &AFilename)
{
    // ExportType is virtual, so the name follows the concrete format. For a format whose type is
    // REX1, "/out/list" becomes "/out/REX1 - list"; a blank name leaves just "REX1". No extension
    // is added at this level.
    FFilename = ExportType();
    if (!AFilename.trimmed().isEmpty()) {
        FFilename = IncludeTrailingBackslashEx(ExtractFolder(AFilename)) + ExportType()
                    + QStringLiteral(" - ") + fileNamePart(AFilename).trimmed();
    }
    return true;
}

// Reports sent before this call still name the previous work, or -1 before the first one.
void AbstractExporter::AddWork(int PassNumber, TWork &AWork)
{
    ReportNewWork(AWork.idoeu, AWork.title);
}

void AbstractExporter::Report(TReportType ReportType, int ReportClass, const QString &Module,
                              int ObjectId, const QString &ObjectType, const QString &ObjectName,
                              const QString &Message)
{
    // Calling an empty std::function would throw, so a missing callback is tested for and the
    // report dropped.
    if (ReportCallBack) {
        ReportCallBack(this, ThirdPartyName, ReportType, ReportClass, Module, Rep_CurrentIdOeu,
                       Rep_CurrentTitle, ObjectId, ObjectType, ObjectName, Message);
    }
}

void AbstractExporter::Report(TReportType ReportType, int ReportClass, const QString &Module,
                              const QString &Message)
{
    Report(ReportType, ReportClass, Module, 0, QStringLiteral("W"), QString(), Message);
}

void AbstractExporter::ReportNewWork(int idoeu, const QString &title)
{
    Rep_CurrentIdOeu = idoeu;
    Rep_CurrentTitle = title;
}

int RunExportProtocol(AbstractExporter &exporter, int workCount, const WorkFiller &fill, bool save)
{
    // One work object serves the whole run and is cleared before each fill. An exporter must
    // therefore copy what it needs: pointers to holders, recordings or subtitles kept after
    // AddWork would dangle.
    TWork work;
    int handed = 0;
    exporter.AddFileHeaders();
    // The number of passes is read again at each turn, after AddFileHeaders, so an exporter may
    // still set it there.
    for (int pass = 1; pass <= exporter.NumberOfPasses; ++pass) {
        exporter.AddPassHeaders(pass);
        // Restarting at each pass makes the result that of the last one: ten works, of which the
        // filler skips one in the second of two passes, give 9.
        handed = 0;
        for (int i = 0; i < workCount; ++i) {
            work.Clear();
            if (!fill(pass, i, work))
                continue;
            // Numbering comes after the filler's decision, so a skipped work uses up no sequence
            // number, and before AddWork, so the format can read the numbers. It is repeated in
            // every pass.
            for (const auto &recording : work.reclist)
                recording->RegTrackSeq = exporter.GetRegTrackSeq(*recording);
            exporter.AddWork(pass, work);
            ++handed;
        }
        exporter.AddPassFooters(pass);
    }
    exporter.AddFileFooters();
    if (save)
        exporter.SaveFile();
    return handed;
}

} // namespace kest::exporting
