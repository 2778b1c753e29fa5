/*
 * Reads files of rights statements through a filter, gathers their lines in the temporary table
 * tmpdd and, once the user goes on, stores them in rights. RunRightsImport hands the engine its
 * callbacks and DoImport drives them: a posted record is built in vtDroits, then streamed to tmpdd
 * by the COPY held in m_stage. That COPY occupies the session, so pauseStage must end it before
 * any other statement or window event. After the reading, invalid zones are deleted, options
 * applied and totals written to m_files and m_tabs. CommitRightsImport relies on what a completed
 * run left: tmpdd on the same connection, the used columns of vtDroits and the files whose
 * ErrorCode is 0.
 */
#include "importing/RightsImport.h"

#include "core/DataModule.h"
#include "core/Utils.h"
#include "core/Utils_SACEM.h"
#include "importengine/zelImporterScriptFunctions.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgLoader.h"
#include "platform/db/PgQuery.h"
#include "platform/script/ScriptFormat.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kest::importing {

using namespace kest::importengine;
using kest::db::MemField;
using kest::db::MemTable;
using kest::db::PgQuery;
namespace pgtype = kest::db::pgtype;

namespace {

// The key gets the prefix that groups this module's texts. The French text is a UTF-8 literal with
// accents, so it is decoded as such and not as Latin-1 like the key.
QString txt(const char *name, const char *french)
{
    return LangText(QStringLiteral("@ImportDroits.") + QLatin1String(name), QString::fromUtf8(french));
}

QString txtShareRefused()
{
    return txt("Err_ShareToKeep", "La part à garder doit être un nombre (%s)");
}
QString txtCounterValueRefused()
{
    return txt("Err_CounterValue", "La contre valeur doit être un nombre (%s)");
}
QString txtZeroTotal()
{
    return txt("Err_ZeroTotal", "Le montant en devises est nul, opération impossible.");
}
QString txtError() { return txt("Err_Error", "Erreur: %s"); }
QString txtNothingToImport()
{
    return txt("Err_NothingToImport", "Aucune ligne à importer : aucun fichier n'a de ligne retenue, rien n'a été ajouté.");
}
// The placeholders are filled by position in storeZoneValues: field, file, line, then the reason.
// A translation has to keep that order and the %d for the line.
QString txtPostError() { return txt("Err_Post", "Post: Erreur sur le champ %s, fichier %s ligne %d : %s"); }
QString txtOptionValue() { return txt("Log_OptionValue", "Option %s = %s"); }
QString txtOptionEmpty()
{
    return txt("Log_OptionEmpty", "Option %s : vide, le filtre ne lui donne pas de valeur par défaut");
}
QString txtOptionsEmpty()
{
    return txt("Warn_OptionsEmpty", "Options lues vides par le filtre (aucune valeur par défaut) : %s");
}
QString txtUnreadValue()
{
    return txt("Log_UnreadValue", "Valeur illisible : fichier %s, ligne %d, champ %s, texte lu \"%s\"");
}
QString txtUnreadMore()
{
    return txt("Log_UnreadMore", "Les valeurs illisibles suivantes ne sont pas détaillées");
}
QString txtUnreadValues()
{
    return txt("Warn_UnreadValues",
               "Valeurs illisibles sur %d ligne(s) : %s. Un montant illisible est enregistré à 0, un autre nombre "
               "ou une date vide, un texte tel que décodé.");
}

QString txtNoPaymentDate()
{
    return txt("Warn_NoPaymentDate",
               "%d ligne(s) sans date de paiement : aucune période bornée ne les comptera. Donnez une \"Date des "
               "droits\" dans les options, ou lisez la date de paiement (date_paid) dans le filtre.");
}

/// Unreadable values detailed in the log, file, line, field and text; the
/// rest are counted only.
constexpr int UnreadLogged = 20;

// Least time, in milliseconds, between two throttled passes of processMessages. New-line events
// that come sooner are skipped, otherwise the reading would spend its time on the window and on
// reopening the COPY.
constexpr int ThrottleMs = 20;

/// Lines are sent to tmpdd once this much of their text waits: little, so
/// that the server has taken most of them when the window's events are
/// processed (and the COPY has to end).
constexpr qsizetype StageBytes = 64 * 1024;

/// Lines read from tmpdd and written to rights at a time by the commit.
constexpr int CommitBlockLines = 20000;

/// The columns the run's own statements may set on lines of tmpdd (a
/// counter value, a forced date or distribution number).
const QStringList SetByTheRun = {QStringLiteral("amountpaid"), QStringLiteral("date_paid"),
                                 QStringLiteral("date_origin"), QStringLiteral("sacem_numrepart")};

/// A value the server wrote as text, escaped for a COPY row.
void appendCopyEscaped(QByteArray &out, const char *p, int n)
{
    // Ordinary bytes are copied in runs, p marking the start of the run not yet written. The three
    // bytes a, tab, b come out as four: a, backslash, t, b.
    const char *end = p + n;
    for (const char *q = p; q < end; ++q) {
        const char c = *q;
        // These four bytes have a meaning in COPY text: a raw tab would start a new column, a line
        // end a new row, and a backslash an escape.
        if (c != '\\' && c != '\t' && c != '\n' && c != '\r')
            continue;
        out.append(p, q - p);
        out += '\\';
        out += c == '\t' ? 't' : c == '\n' ? 'n' : c == '\r' ? 'r' : '\\';
        p = q + 1;
    }
    out.append(p, end - p);
}

/// The lines do not allow what the options ask (the message is the user's).
class RunRefused : public std::runtime_error
{
public:
    // The message is kept as UTF-8 bytes, and the handler in RunRightsImport decodes what() as
    // UTF-8, so accents survive the trip.
    explicit RunRefused(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// Reads a number as a user types it, with a comma or a point and an optional percent sign: "12,5
// %" gives 12.5, not 0.125. Empty text, infinities and "1.234,5", which becomes "1.234.5", return
// false. out is written even then, so callers must test the result first.
bool readNumber(const QString &text, double &out)
{
    QString s = text.trimmed();
    s.replace(u',', u'.');
    if (s.endsWith(u'%'))
        s = s.chopped(1).trimmed();
    bool ok = false;
    out = s.toDouble(&ok);
    return ok && !s.isEmpty() && std::isfinite(out);
}

// Converts an engine value to what a vtDroits column is given. Doubles and currencies stay
// floating, the other numeric types go as 64-bit integers, and a type without a case of its own
// goes as text.
QVariant asQVariant(const ImpVariant &v)
{
    switch (v.type()) {
    case ImpVariant::Type::String: return v.text();
    case ImpVariant::Type::Boolean: return v.toBool();
    case ImpVariant::Type::Date: return v.toDate();
    default:
        if (v.isNumeric()) {
            if (v.type() == ImpVariant::Type::Double || v.type() == ImpVariant::Type::Currency)
                return v.toDouble();
            return v.toInt64();
        }
        return VariantToText(v);
    }
}

// The way back from a stored column to a filter field, used when a line is reloaded. Null stays
// null, and a type other than the four listed comes back as its text.
ImpVariant asImpVariant(const QVariant &v)
{
    if (v.isNull())
        return ImpVariant::null();
    switch (v.typeId()) {
    case QMetaType::Int: return ImpVariant(v.toInt());
    case QMetaType::Double: return ImpVariant(v.toDouble());
    case QMetaType::Bool: return ImpVariant(v.toBool());
    case QMetaType::QDate: return ImpVariant::date(v.toDate());
    default: return ImpVariant(v.toString());
    }
}

// Readable name of a zone for the status line: file 2, sheet S and zone Z give "2-S-Z". The
// deletion of invalid zones does not use it but compares the three parts separately, since a
// hyphen inside a name would make the joined text ambiguous.
QString zoneKey(int file, const QString &tab, const QString &zone)
{
    return Fmt(QStringLiteral("%d-%s-%s"), file, tab, zone);
}

/// The line of the input file, from 1, where the record being posted began
/// (the engine has moved on to the line that closed it). A table-loop
/// record is made while its parent's record is posted.
int recordLine(const TImporter &imp, const TImpZone *zone)
{
    // Climbs from a table-loop zone to the first ancestor of another type, whose opening line is
    // the one wanted. The guard ends the climb after 1000 steps, so a chain of parents that loops
    // cannot hang the import.
    const TImpZone *z = zone;
    for (int guard = 0; z->fZoneType == ztTableLoop && z->fParent && guard < 1000; ++guard)
        z = z->fParent;
    return imp.FileLineOf(z->OpenLine >= 0 ? z->OpenLine : imp.currligne) + 1;
}

} // namespace

// ---------------------------------------------------------------- construction

TRightsImport::TRightsImport(kest::db::PgConnection &connection)
    : m_connection(connection)
{
    // One row per input file, completed in stages: fillFileList sets the name and an ErrorCode of
    // 1, the progress callback adds the file number and forced values, computeTotals writes the
    // totals taken from tmpdd, and the commit reads the result.
    m_files = std::make_unique<MemTable>(QList<MemField>{
        {QStringLiteral("idfile"), QMetaType::Int, 0},
        {QStringLiteral("Filename"), QMetaType::QString, 0}, // a cut path would name another file
        {QStringLiteral("filenumber"), QMetaType::Int, 0},
        {QStringLiteral("nbLines"), QMetaType::Int, 0},
        {QStringLiteral("ErrorCode"), QMetaType::Int, 0},
        {QStringLiteral("ErrorMessage"), QMetaType::QString, 100},
        {QStringLiteral("Montant"), QMetaType::Double, 0},
        {QStringLiteral("montantendevise"), QMetaType::Double, 0},
        {QStringLiteral("date_paid"), QMetaType::QDate, 0},
        {QStringLiteral("ActiveZones"), QMetaType::QString, 200},
        {QStringLiteral("Onglets"), QMetaType::QString, 20},
        {QStringLiteral("ForceRightsDate"), QMetaType::QDate, 0},
        {QStringLiteral("force_sacem_numrepart"), QMetaType::Int, 0},
    });
    // One row per named sheet. idFile points to idfile in m_files, while filenumber is set only
    // when the sheet ends and is what ties the row to the lines of tmpdd.
    m_tabs = std::make_unique<MemTable>(QList<MemField>{
        {QStringLiteral("idtab"), QMetaType::Int, 0},
        {QStringLiteral("idFile"), QMetaType::Int, 0},
        {QStringLiteral("name"), QMetaType::QString, 64},
        {QStringLiteral("lasterror"), QMetaType::QString, 20},
        {QStringLiteral("activezones"), QMetaType::QString, 200},
        {QStringLiteral("amount"), QMetaType::Double, 0},
        {QStringLiteral("filenumber"), QMetaType::Int, 0},
    });
    m_tabs->setIndexFieldNames({QStringLiteral("idFile"), QStringLiteral("idtab")});
    // Column positions are looked up once here, so that posting a line does not search for a dozen
    // names each time.
    auto column = [this](const char *name) { return vtDroits.fieldIndex(QLatin1String(name)); };
    m_columns.tmpzoneid = column("tmpzoneid");
    m_columns.originFile = column(OriginFileColumn);
    m_columns.originTab = column(OriginTabColumn);
    m_columns.originZone = column(OriginZoneColumn);
    m_columns.currency = column("currency");
    m_columns.idthirdparty = column("idthirdparty");
    m_columns.tabname = column("tabname");
    m_columns.debuginfo = column("debuginfo");
    m_columns.amountpaidincurrency = column("amountpaidincurrency");
    m_columns.amountpaid = column("amountpaid");
    m_columns.linenumber = column("linenumber");
    m_columns.codetype[0] = column("codetype");
    m_columns.codetype[1] = column("codetype2");
    m_columns.codetype[2] = column("codetype3");
    m_columns.codetype[3] = column("codetype4");
    m_columns.date_paid = column("date_paid");
    m_columns.idtag = column("idtag");
    // A replaceable hook. The default does nothing when there is no application object, which lets
    // an import run without an event loop.
    ProcessMessages = [] {
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
    };
}

TRightsImport::~TRightsImport() = default;

// ---------------------------------------------------------------- small services

void TRightsImport::setStatus(const QString &text)
{
    // This pass is not throttled, so the new status shows at once. It also ends an open COPY,
    // which makes it too costly to call for each line.
    Etat = text;
    processMessages();
}

// The text is remembered even when nobody listens. RunRightsImport compares it with the exception
// it catches, so that an error already shown by storeZoneValues is not shown twice.
void TRightsImport::showMessage(const QString &text)
{
    LastMessage = text;
    if (OnMessage)
        OnMessage(text);
}

// Lets the window handle its events. A throttled call returns at once if the last pass began less
// than 20 ms ago: after 15 ms it does nothing, after 20 ms it runs. A load error found by
// pauseStage is thrown from here, so a mere status update can end the run.
void TRightsImport::processMessages(bool throttled)
{
    if (throttled && m_lastEvents.isValid() && m_lastEvents.elapsed() < ThrottleMs)
        return;
    // The clock starts before the events are handled, so the time they take counts towards the
    // next interval.
    m_lastEvents.start();
    // Nothing else may use the session while a COPY holds it.
    pauseStage();
    if (ProcessMessages)
        ProcessMessages();
}

// Gives a negative row when the file is not in the list, which callers test before they use it.
int TRightsImport::fileRowOf(const QString &fileName) const
{
    return m_files->locate(QStringLiteral("Filename"), fileName);
}

QStringList TRightsImport::validZones(TImporter *Sender) const
{
    QStringList names;
    for (TImpZone *z : Sender->Zones)
        if (z->isvalid)
            names << z->fname;
    return names;
}

void TRightsImport::fillFileList()
{
    // The wizard's list never holds a file twice; the choices may.
    QStringList kept;
    for (const QString &f : Choices.files)
        if (!kept.contains(f))
            kept << f;
    // The rows are rebuilt only if the names or their order changed. Choices of A, B, A give A as
    // 1 and B as 2; the same choices on the next run keep those rows and ids.
    QStringList listed;
    for (int r = 0; r < m_files->recordCount(); ++r)
        listed << m_files->value(r, QStringLiteral("Filename")).toString();
    if (listed != kept) {
        m_files->clear();
        int id = 0;
        for (const QString &f : kept)
            m_files->appendRecord({{QStringLiteral("idfile"), ++id}, {QStringLiteral("Filename"), f}});
    }
    // Nothing of this run is in tmpdd yet: no file may be committed before
    // the totals say it has lines.
    for (int r = 0; r < m_files->recordCount(); ++r) {
        m_files->setValue(r, QStringLiteral("ErrorCode"), 1);
        // A null file number means the engine has not finished the file: applySupplierOptions
        // skips such a row and computeTotals gives it no lines. The forced values are cleared too,
        // or those of an earlier run would be applied again.
        m_files->setValue(r, QStringLiteral("filenumber"), QVariant());
        m_files->setValue(r, QStringLiteral("ForceRightsDate"), QVariant());
        m_files->setValue(r, QStringLiteral("force_sacem_numrepart"), QVariant());
    }
}

// ---------------------------------------------------------------- declarations

void TRightsImport::DeclareRightsImportFields(TImporter &imp)
{
    // The Serial of this level identifies each posted record. It is stored with the line and is
    // what the engine passes back to reload it.
    rightLevel = imp.AddLevel(nullptr, QStringLiteral("droits"));
    const auto &catalogue = RightsImportFieldCatalogue();
    m_bindings.clear();
    m_bindings.reserve(catalogue.size()); // the engine keeps pointers into it
    for (const RightsFieldSpec &f : catalogue) {
        // A catalogue field without a column keeps a null link: the filter can still use it, but
        // storeZoneValues and the reload pass over it.
        void *link = nullptr;
        if (f.column) {
            const QString column = QString::fromLatin1(f.column);
            // Roles 1 to 4 mark the code columns, whose code type has to be stored beside them:
            // code3 has role 3 and fills codetype[2]. Role 5 marks the amount added to the totals,
            // and 0 a column that is simply stored.
            int role = 0;
            if (column == u"code")
                role = 1;
            else if (column == u"code2")
                role = 2;
            else if (column == u"code3")
                role = 3;
            else if (column == u"code4")
                role = 4;
            else if (column == u"amountpaid")
                role = 5;
            // Each catalogue field adds at most one binding, so the space reserved above suffices
            // and the vector does not move. Growth here would leave the engine with dangling
            // pointers.
            m_bindings.push_back(Binding{vtDroits.fieldIndex(column), role});
            link = &m_bindings.back();
        }
        imp.AddFieldDef(rightLevel, QString::fromLatin1(f.name), f.type, link, f.maxLength);
    }

    // Declaring a global resets its variable; the filter's free variables keep
    // their values from one run to the next.
    ImpVariant *const freeVariables[] = {&gstr1, &gstr2, &gstr3, &gint1, &gint2, &gint3, &gflt1, &gflt2, &gflt3};
    std::vector<ImpVariant> kept;
    for (ImpVariant *v : freeVariables)
        kept.push_back(*v);
    imp.AddGlobalField(QStringLiteral("gstr1"), iftString, &gstr1);
    imp.AddGlobalField(QStringLiteral("gstr2"), iftString, &gstr2);
    imp.AddGlobalField(QStringLiteral("gstr3"), iftString, &gstr3);
    imp.AddGlobalField(QStringLiteral("gint1"), iftInteger, &gint1);
    imp.AddGlobalField(QStringLiteral("gint2"), iftInteger, &gint2);
    imp.AddGlobalField(QStringLiteral("gint3"), iftInteger, &gint3);
    imp.AddGlobalField(QStringLiteral("gflt1"), iftFloat, &gflt1);
    imp.AddGlobalField(QStringLiteral("gflt2"), iftFloat, &gflt2);
    imp.AddGlobalField(QStringLiteral("gflt3"), iftFloat, &gflt3);
    imp.AddGlobalField(QStringLiteral("forcerightsdate"), iftDate, &forcedatedroits);
    imp.AddGlobalField(QStringLiteral("force_sacem_numrepart"), iftInteger, &force_sacem_numrepart);
    // Restored in the order they were saved. The forced date and distribution number are left out
    // on purpose: they belong to one file and are cleared when each file starts.
    for (size_t i = 0; i < kept.size(); ++i)
        *freeVariables[i] = kept[i];
}

// ---------------------------------------------------------------- callbacks

void TRightsImport::RightsImporterLog(TImporter *, const QString &AMessage, bool IsDebug, int)
{
    // The importer argument is not used, so methods without one at hand may pass nullptr. Debug
    // lines are dropped here unless the user asked for them.
    if (IsDebug && !Choices.debug)
        return;
    Memo << AMessage;
}

// Follows the engine through files, sheets and lines: it keeps the displayed state, fills m_files
// and m_tabs, and notes the zones to delete. Each event ends with a pass of window events and then
// a check for an abort request.
void TRightsImport::RightsImporterProgress(TImporter *Sender, impProgressEventType pet)
{
    const QString currentFile = Sender->CurrentFileName();
    switch (pet) {
    case petStatusupdate: Etat = Sender->status_action; break;
    case petNewfile:
        stat_AmountFile = 0;
        Fichier = currentFile;
        RightsImporterLog(Sender, Fmt(QStringLiteral("Import du fichier %s"), currentFile), false, 0);
        RightsImporterLog(
            Sender, Fmt(txt("Msg_FilterIsCompatible", "Filtre : %s (%s)"), Choices.filterName, Choices.filterFileName),
            false, 0);
        // The filter's script may force a date or a distribution number for the file it is
        // reading. Both are cleared at its start and picked up at petEndFile, so one file's values
        // do not reach the next.
        forcedatedroits = ImpVariant::null();
        force_sacem_numrepart = 0;
        break;
    case petNewtab:
        CurrentLine = 0;
        ProgressPosition = 0;
        // A negative MaxLigne means the engine gives no line count; the progress bar then gets an
        // arbitrary end of 100.
        LineMax = Sender->MaxLigne < 0 ? 100 : Sender->MaxLigne;
        Etat = Sender->status_action;
        Onglet = Sender->status_tabname;
        stat_AmountTab = 0;
        if (!Sender->status_tabname.isEmpty()) {
            RightsImporterLog(Sender, Fmt(QStringLiteral("Onglet : \"%s\""), Sender->status_tabname), false, 0);
            const int fileRow = fileRowOf(currentFile);
            // The value -1 stands for a file missing from m_files, so that the sheet is still
            // listed but tied to no file.
            const int idFile = fileRow >= 0 ? m_files->value(fileRow, QStringLiteral("idfile")).toInt() : -1;
            ++idTabAutoInc;
            m_tabs->appendRecord({{QStringLiteral("idtab"), idTabAutoInc},
                                  {QStringLiteral("idFile"), idFile},
                                  {QStringLiteral("name"), Sender->status_tabname}});
            CurrentTab = idTabAutoInc;
        } else {
            // Without a sheet name no row is added, and -1 tells petEndTab that it has nothing to
            // complete.
            CurrentTab = -1;
        }
        break;
    case petNewline:
        CurrentLine = Sender->currligne;
        ProgressPosition = Sender->currligne;
        break;
    case petHeadersFound:
        Sender->DumpZones();
        if (Sender->MaxHeader < 1)
            RightsImporterLog(Sender, QStringLiteral("Pas d'en-têtes associés à ce filtre"), false, 0);
        else
            RightsImporterLog(Sender,
                              QStringLiteral("En-têtes trouvés, zones: ") + validZones(Sender).join(u','), false, 0);
        break;
    case petEndFile: {
        const int row = fileRowOf(currentFile);
        if (row >= 0) {
            // Provisional figures: the amount is the sum as read and nbLines the engine's line
            // position. After a completed reading computeTotals replaces both with what tmpdd
            // holds once the options are applied.
            m_files->setValue(row, QStringLiteral("Montant"), stat_AmountFile);
            m_files->setValue(row, QStringLiteral("nbLines"), Sender->currligne);
            m_files->setValue(row, QStringLiteral("ErrorMessage"), Sender->status_lasterror);
            m_files->setValue(row, QStringLiteral("ActiveZones"), validZones(Sender).join(QStringLiteral(", ")));
            // This number is also in tmpfilenumber on every line of the file, and is how later
            // statements find those lines.
            m_files->setValue(row, QStringLiteral("filenumber"), Sender->currFilenumber);
            // A script may leave a real date or a plain number here. The number is taken as a date
            // serial and converted, so the column receives a date either way.
            if (!forcedatedroits.isNull() && !forcedatedroits.isEmpty()) {
                const QDate forced = forcedatedroits.type() == ImpVariant::Type::Date
                                         ? forcedatedroits.toDate()
                                         : ImpVariant::date(forcedatedroits.toDouble()).toDate();
                m_files->setValue(row, QStringLiteral("ForceRightsDate"), forced);
            }
            // Zero or less means nothing was forced. The column then stays null, and
            // applySupplierOptions leaves the lines' own numbers alone.
            if (force_sacem_numrepart > 0)
                m_files->setValue(row, QStringLiteral("force_sacem_numrepart"), force_sacem_numrepart);
        }
        RightsImporterLog(Sender, QString(), false, 0);
        // The lines of these zones may already be in tmpdd or on their way there, so the zones are
        // only noted here and deleted after the reading. The null sheet name selects lines that
        // were posted without a sheet.
        for (TImpZone *z : Sender->Zones)
            if (!z->isvalid)
                ZonesAVirer.push_back({Sender->currFilenumber, QString(), z->fname});
        stat_AmountFile = 0;
        break;
    }
    case petEndTab:
        if (CurrentTab >= 0) {
            const int row = m_tabs->locate(QStringLiteral("idtab"), CurrentTab);
            if (row >= 0) {
                m_tabs->setValue(row, QStringLiteral("lasterror"), Sender->status_lasterror);
                m_tabs->setValue(row, QStringLiteral("activezones"), validZones(Sender).join(QStringLiteral(", ")));
                m_tabs->setValue(row, QStringLiteral("filenumber"), Sender->currFilenumber);
                m_tabs->setValue(row, QStringLiteral("amount"), stat_AmountTab);
                for (TImpZone *z : Sender->Zones)
                    if (!z->isvalid)
                        ZonesAVirer.push_back({Sender->currFilenumber, Sender->status_tabname, z->fname});
                RightsImporterLog(Sender, QString(), false, 0);
            }
        }
        break;
    case petNetworkTransfer: break;
    }
    // Only the new-line event is throttled, as it comes by far the most often; a new file or sheet
    // shows at once.
    processMessages(pet == petNewline);
    // Checked after the events, because the click that asks for the abort is handled in them. The
    // engine is told through its own flag and stops by itself.
    if (AskUserAbort)
        Sender->UserAbort = true;
}

// Copies the values of a zone into the current line of vtDroits, so a line must have been appended
// or located first. codeTypes, an array of four, and amount receive what a new line needs besides
// its columns; a resave passes null for both.
void TRightsImport::storeZoneValues(TImporter *Sender, TImpZone *AZone, int line, QString *codeTypes,
                                    QVariant *amount)
{
    for (TImpZoneField *zf : AZone->fFields) {
        // An empty value is not written, so the column keeps what it held. It also stays out of
        // the used columns when no other line fills it, which keeps the COPY narrow.
        if (!zf->IsPostable || !zf->fFieldDef || zf->Value.isNull() || zf->Value.isEmpty())
            continue;
        const auto *binding = static_cast<const Binding *>(zf->fFieldDef->fFieldLink);
        if (!binding || binding->column < 0)
            continue;
        try {
            vtDroits.setValue(binding->column, asQVariant(zf->Value));
        } catch (const std::exception &e) {
            // A value the column refuses ends the whole run. The message names field, file and
            // line while they are known, then travels on in an exception of the engine's own type.
            const QString message = Fmt(txtPostError(), zf->fFieldDef->fname, Sender->CurrentFileName(), line,
                                        QString::fromUtf8(e.what()));
            showMessage(message);
            throw EImporterException(message);
        }
        if (Choices.debug)
            RightsImporterLog(nullptr,
                              Fmt(QStringLiteral("  %s: %s"), zf->fFieldDef->fname,
                                  vtDroits.value(binding->column).toString()),
                              true, 0);
        // Role 2, for example, puts the type of code2 in codeTypes[1], which the post stores in
        // codetype2. The amount is read back from the line, so the totals add what was really
        // stored.
        if (binding->role >= 1 && binding->role <= 4 && codeTypes)
            codeTypes[binding->role - 1] = zf->fCodeType;
        else if (binding->role == 5 && amount)
            *amount = vtDroits.value(binding->column);
    }
}

// Turns one record of the engine into one line of tmpdd. The append comes first because it makes
// the new line current for every setter below; post closes the line, and only then may stageLines
// send it.
void TRightsImport::RightsImporterPost(TImporter *Sender, TImpZone *AZone)
{
    const int serial = rightLevel ? rightLevel->Serial : 0;
    if (Choices.debug)
        RightsImporterLog(Sender, Fmt(QStringLiteral("=== POST : zone %s, line %d"), AZone->fname, serial), true, 0);
    vtDroits.append(serial);
    const int line = recordLine(*Sender, AZone);
    countUnreadValues(Sender, AZone);
    QString codeTypes[4];
    QVariant amount;
    storeZoneValues(Sender, AZone, line, codeTypes, &amount);
    // A line without an amount counts as 0 in the totals and is stored with 0 as its amount in
    // currency, so the later sums and products do not meet a null.
    const double lineAmount = amount.isNull() ? 0.0 : amount.toDouble();
    stat_AmountFile += lineAmount;
    stat_AmountTab += lineAmount;

    const ColumnIndexes &c = m_columns;
    const QString &tab = Sender->status_tabname;
    // The same key for every line of a zone in a sheet: made once.
    if (m_zoneKey.isNull() || m_zoneKeyFile != Sender->currFilenumber || m_zoneKeyTab != tab
        || m_zoneKeyZone != AZone->fname) {
        // The three parts are kept beside the key because any change of file, sheet or zone must
        // rebuild it. RunRightsImport empties the key, as file numbers may repeat from one run to
        // the next.
        m_zoneKeyFile = Sender->currFilenumber;
        m_zoneKeyTab = tab;
        m_zoneKeyZone = AZone->fname;
        m_zoneKey = QString::number(Sender->currFilenumber) + u'-' + tab + u'-' + AZone->fname;
    }
    vtDroits.setValue(c.tmpzoneid, m_zoneKey);
    vtDroits.setValue(c.originFile, Sender->currFilenumber);
    // A null sheet name is not stored as such: the deletion of invalid zones compares tmptabname
    // with =, which is never true for a null.
    vtDroits.setValue(c.originTab, tab.isNull() ? QStringLiteral("") : tab);
    vtDroits.setValue(c.originZone, AZone->fname);
    // A currency chosen by the user replaces the one the filter read; with no choice the line
    // keeps its own.
    if (!Choices.currency.isEmpty())
        vtDroits.setValue(c.currency, Choices.currency);
    vtDroits.setValue(c.idthirdparty, Choices.idThirdParty);
    if (Sender->FileType == ftExcel)
        vtDroits.setValue(c.tabname, tab);
    vtDroits.setValue(c.debuginfo, QString::number(line).rightJustified(6, u' '));
    // The amount as read is kept here, before applyLineOptions replaces amountpaid by the share of
    // it. With 200 read and a share of 50, the line ends with 200 in currency and 100 paid.
    vtDroits.setValue(c.amountpaidincurrency, lineAmount);
    vtDroits.setValue(c.linenumber, line);
    for (int i = 0; i < 4; ++i)
        if (!codeTypes[i].isEmpty())
            vtDroits.setValue(c.codetype[i], codeTypes[i]);
    // The date from the options wins over the date the filter read. A date forced by the script is
    // applied later, by an update in applySupplierOptions, and wins over both.
    if (Choices.rightsDate.isValid())
        vtDroits.setValue(c.date_paid, Choices.rightsDate);
    applyLineOptions();
    vtDroits.post();
    stageLines(false);
}

void TRightsImport::applyLineOptions()
{
    // The share without a counter value and the tag are the same for every
    // line: set here, they spare two updates of every line of tmpdd. The
    // amount is computed as the update would: in currency, times the share, over 100.
    if (m_shareInMemory) {
        // With 80 in currency and a share of 12.5, amountpaid becomes 10. Starting from the
        // currency amount and not from amountpaid keeps a second call, made when the line is saved
        // again, from taking the share twice.
        const QVariant inCurrency = vtDroits.value(m_columns.amountpaidincurrency);
        vtDroits.setValue(m_columns.amountpaid,
                          inCurrency.isNull() ? QVariant() : QVariant(inCurrency.toDouble() * m_share / 100));
    }
    if (Choices.idTag > 0)
        vtDroits.setValue(m_columns.idtag, Choices.idTag);
}

// Gives a stored record back to the engine. The line is sought in memory first and then in tmpdd,
// as posted lines leave memory once sent; false means neither has it. The line found becomes the
// current one, which RightsImporterResave depends on.
bool TRightsImport::RightsImporterReload(TImporter *, TImpZone *AZone, int ASerial)
{
    if (!vtDroits.locate(ASerial) && !reloadSentLine(ASerial))
        return false;
    for (TImpZoneField *zf : AZone->fFields) {
        if (!zf->fFieldDef)
            continue;
        const auto *binding = static_cast<const Binding *>(zf->fFieldDef->fFieldLink);
        // Nulls are handed over too, so that a bound field does not keep the value of the record
        // the zone held before.
        if (binding && binding->column >= 0)
            zf->Value = asImpVariant(vtDroits.value(binding->column));
    }
    return true;
}

bool TRightsImport::reloadSentLine(int serial)
{
    // The line was sent to tmpdd: it becomes the current line again with
    // every value it has there, its key and stamps left to tmpdd's defaults.
    pauseStage();
    PgQuery q(&m_connection);
    // Should several rows carry the serial, the highest idright is the one stored last.
    q.setSql(QStringLiteral("SELECT * FROM tmpdd WHERE tmpserial=:s ORDER BY idright DESC LIMIT 1"));
    q.bind(QStringLiteral("s"), serial, pgtype::Int4);
    q.open();
    if (q.eof())
        return false;
    vtDroits.append(serial);
    for (int i = 0; i < q.fieldCount(); ++i) {
        const kest::db::PgField &f = q.field(i);
        const int column = vtDroits.fieldIndex(f.name());
        // Columns that exist only in tmpdd and have no counterpart in vtDroits are skipped. Nulls
        // are skipped as well, so that they do not widen the next COPY.
        if (column < 0 || f.isNull() || f.name() == u"idright" || f.name() == u"created" || f.name() == u"creator")
            continue;
        vtDroits.setValue(column, f.value());
    }
    // The mark tells RightsImporterResave that an older copy is in tmpdd and has to be deleted
    // before this one is sent.
    vtDroits.setCurrentSent();
    return true;
}

void TRightsImport::RightsImporterResave(TImporter *Sender, TImpZone *AZone)
{
    // The line stored again keeps the line number it was read on.
    storeZoneValues(Sender, AZone, vtDroits.value(m_columns.linenumber).toInt(), nullptr, nullptr);
    applyLineOptions();
    if (vtDroits.currentSent()) {
        // It goes to tmpdd again in place of the one sent.
        pauseStage();
        PgQuery q(&m_connection);
        // The delete has to come before the post and stageLines: run after them, it could remove
        // the new copy, which has the same serial. The COPY was ended first, so the old row is in
        // the table and the session is free.
        q.setSql(QStringLiteral("DELETE FROM tmpdd WHERE tmpserial=:s"));
        q.bind(QStringLiteral("s"), vtDroits.currentSerial(), pgtype::Int4);
        q.execSql();
    }
    vtDroits.post();
    stageLines(false);
}

// Gives Pascal filters a function that turns a distribution number into the first day it covers.
// Scripts of another kind, or without an environment, are left as they are.
void TRightsImport::RightsImporterAddCode(TImporter *, TImpScript *Script)
{
    TImpPascalScript *pascal = TImpPascalScript::from(Script);
    if (!pascal || !pascal->environment())
        return;
    pascal->environment()->addFunction(
        QStringLiteral("function repartsacemtodate(NumRepart:Integer):TDateTime;"),
        [](kest::script::NativeCall &c) {
            const QDate first = kest::SacemDistNumberStartDate(int(c.integer(0)));
            // Stays 0 when the number has no valid start date, so the script receives the zero
            // date and not an error.
            double serial = 0;
            if (first.isValid())
                kest::script::tryEncodeDate(first.year(), first.month(), first.day(), serial);
            c.setResult(kest::script::Value::fromDate(serial));
        });
}

// Counts the values the engine could not read, by field and by line: a record with two such fields
// adds 1 to each field's count but only 1 to the lines.
void TRightsImport::countUnreadValues(TImporter *Sender, TImpZone *AZone)
{
    bool any = false;
    for (const TImpZoneField *zf : AZone->fFields) {
        if (zf->UnreadText.isNull())
            continue;
        any = true;
        const QString name = zf->name();
        ++m_unreadByField[name];
        // Values 1 to 20 are detailed, the 21st writes the single notice that the rest are not,
        // and later ones are only counted. The counter goes on past the limit so that the notice
        // is not repeated.
        if (m_unreadLogged < UnreadLogged)
            RightsImporterLog(Sender,
                              Fmt(txtUnreadValue(), Sender->CurrentFileName(), zf->UnreadLine + 1, name, zf->UnreadText),
                              false, 0);
        else if (m_unreadLogged == UnreadLogged)
            RightsImporterLog(Sender, txtUnreadMore(), false, 0);
        ++m_unreadLogged;
    }
    if (any)
        ++m_unreadLines;
}

void TRightsImport::reportUnreadValues()
{
    if (m_unreadLines == 0)
        return;
    // Each entry is a field name with its count, as in "champ (3)". The sum of these counts may
    // exceed the number of lines given beside them.
    QStringList fields;
    for (auto it = m_unreadByField.constBegin(); it != m_unreadByField.constEnd(); ++it)
        fields << it.key() + QStringLiteral(" (") + QString::number(it.value()) + u')';
    const QString warning = Fmt(txtUnreadValues(), m_unreadLines, fields.join(QStringLiteral(", ")));
    ReportWarnings << warning;
    RightsImporterLog(nullptr, warning, false, 0);
}

// Has to run after computeTotals, which sets the count it reads. It warns without refusing: the
// lines can still be committed.
void TRightsImport::reportLinesWithoutDate()
{
    // A date read into date_origin alone leaves the payment date empty, and
    // the periods select lines by their payment date.
    // The totals counted them.
    const int n = m_linesWithoutDate;
    if (n == 0)
        return;
    const QString warning = Fmt(txtNoPaymentDate(), n);
    ReportWarnings << warning;
    RightsImporterLog(nullptr, warning, false, 0);
}

void TRightsImport::applyOptionDefaults(TImporter &imp)
{
    // No page asks the user for the filter's options: the scripts read the
    // filter's defaults, and an option without one is told before the commit.
    m_optionsWithoutValue.clear();
    for (TImpOption *o : imp.Options) {
        // An option that already has a value keeps it; the default only fills an empty one. What
        // is still empty afterwards goes both to the log and to the warning placed at the top of
        // the report.
        if (o->value.isEmpty())
            o->value = o->defaultvalue;
        if (o->value.isNull() || o->value.isEmpty()) {
            m_optionsWithoutValue << o->fname;
            RightsImporterLog(&imp, Fmt(txtOptionEmpty(), o->fname), false, 0);
        } else {
            RightsImporterLog(&imp, Fmt(txtOptionValue(), o->fname, VariantToText(o->value)), false, 0);
        }
    }
}

// ---------------------------------------------------------------- the run

void TRightsImport::stageLines(bool all)
{
    // The lines go to tmpdd as they are read, so that only the last few are
    // held; the open COPY sends them while the engine reads the next ones.
    // Once a load has failed no line is sent any more: the run fails with
    // its reason, even where a script's call met it first.
    if (!m_stageError.isEmpty())
        throw std::runtime_error(m_stageError.toStdString());
    // Small amounts wait until 64 KiB of text has gathered, which avoids a send per line. With all
    // set, whatever remains goes, and an empty queue never opens a COPY.
    if (vtDroits.pendingCount() == 0 || (!all && vtDroits.pendingBytes() < StageBytes))
        return;
    const QList<int> columns = vtDroits.usedColumns();
    if (m_stage && columns != m_stageColumns)
        pauseStage(); // a column filled for the first time: a COPY that names it
    try {
        if (!m_stage) {
            QStringList names;
            for (int column : columns)
                names << vtDroits.fieldDefs().at(column).name;
            // A COPY has a fixed column list, so the names and the text taken below must come from
            // the same list in the same order. Columns that are not named receive their defaults
            // in tmpdd.
            m_stage = std::make_unique<kest::db::PgLoader>(m_connection, QStringLiteral("tmpdd"), names);
            m_stage->begin();
            m_stageColumns = columns;
        }
        m_stage->addRawData(vtDroits.takePending(columns));
        m_stage->sendBuffered();
    } catch (const std::exception &e) {
        m_stage.reset();
        // The reason is kept because the exception may pass through a script that swallows it. The
        // next call then throws the same reason again, and the run cannot complete with lines
        // missing.
        m_stageError = kest::core::ErrorText(e);
        throw;
    }
}

// Ends the open COPY, which makes its rows visible and frees the session for other statements.
// Without an open COPY it does nothing, so it can be called before any query; the next stageLines
// opens a new one.
void TRightsImport::pauseStage()
{
    if (!m_stage)
        return;
    // Ownership is taken before finish, so m_stage is already empty if that throws and no later
    // call tries to end the same COPY again.
    std::unique_ptr<kest::db::PgLoader> stage = std::move(m_stage);
    try {
        stage->finish();
    } catch (const std::exception &e) {
        m_stageError = kest::core::ErrorText(e);
        throw;
    }
}

// The order matters. The condition removes lines first, so that the counter value is spread over
// those that remain; the forced dates and numbers of each file come last and replace what the
// lines carried.
void TRightsImport::applySupplierOptions(double share)
{
    kest::db::PgQuery q(&m_connection);
    if (Choices.idDynCondition > 0) {
        // Only the lines the condition names remain, each once whatever the
        // function returns.
        q.setSql(QStringLiteral("DELETE FROM tmpdd d WHERE NOT EXISTS (SELECT 1 FROM "
                                "dynamiccondition_byid(:iddyncondition,NULL,NULL,'tmpdd') dc WHERE dc.id=d.idright)"));
        q.bind(QStringLiteral("iddyncondition"), Choices.idDynCondition, pgtype::Int8);
        q.execSql();
    }
    if (!Choices.counterValue.trimmed().isEmpty()) {
        double counter = 0;
        readNumber(Choices.counterValue, counter); // checked before the run
        // The coalesce turns the null sum of an empty table into 0, so a run without lines is
        // refused like one whose amounts cancel out. Both would otherwise divide by zero below.
        q.setSql(QStringLiteral("SELECT coalesce(sum(amountpaidincurrency),0) as total from tmpdd"));
        q.open();
        const double total = q.field(QStringLiteral("total")).value().toDouble();
        q.close();
        if (total == 0)
            throw RunRefused(txtZeroTotal());
        // Spreads the counter value in proportion to the amounts. With a total of 400 in currency,
        // a counter value of 1000 and a share of 50, the coefficient is 2.5 and a line of 100 gets
        // 100 × 0.5 × 2.5 = 125; all lines together get 500, half of the counter value.
        q.setSql(QStringLiteral("UPDATE tmpdd set amountpaid=amountpaidincurrency * (:pcttokeep::FLOAT/100) * :coeff "));
        q.bind(QStringLiteral("pcttokeep"), share, pgtype::Float8);
        q.bind(QStringLiteral("coeff"), counter / total, pgtype::Float8);
        q.execSql();
    }
    // Without a counter value the share, and the tag always, were applied to
    // each line in memory (applyLineOptions).

    for (int r = 0; r < m_files->recordCount(); ++r) {
        const QVariant fileNumber = m_files->value(r, QStringLiteral("filenumber"));
        if (fileNumber.isNull())
            continue;
        const QVariant forcedDate = m_files->value(r, QStringLiteral("ForceRightsDate"));
        if (!forcedDate.isNull()) {
            // A line without a distribution of origin keeps its own date of origin.
            q.setSql(QStringLiteral("UPDATE tmpdd SET date_paid=:rd, "
                                    "date_origin=COALESCE(sacem_premjourrepart(SACEM_repartorigine),date_origin) "
                                    "WHERE tmpfilenumber=:zid"));
            q.bind(QStringLiteral("rd"), forcedDate.toDate(), pgtype::Date);
            q.bind(QStringLiteral("zid"), fileNumber.toInt(), pgtype::Int4);
            q.execSql();
        }
        const QVariant forcedNumber = m_files->value(r, QStringLiteral("force_sacem_numrepart"));
        if (!forcedNumber.isNull()) {
            // The update bears on all lines of the file, including those that had a number of
            // their own. Without a forced number each line keeps the one it was read with.
            q.setSql(QStringLiteral("UPDATE tmpdd SET sacem_numrepart=:nr WHERE tmpfilenumber=:zid"));
            q.bind(QStringLiteral("nr"), forcedNumber.toInt(), pgtype::Int4);
            q.bind(QStringLiteral("zid"), fileNumber.toInt(), pgtype::Int4);
            q.execSql();
        }
    }
}

void TRightsImport::computeTotals()
{
    // One pass over the lines: the totals of each file and of each of its sheets.
    kest::db::PgQuery q(&m_connection);
    // The grouping sets return one row per file and one per sheet: a file with two sheets gives
    // three rows. GROUPING is 1 on the file's row, where the sheet was summed away, which tells it
    // apart from a sheet row without any doubt about nulls. The date kept is the earliest.
    q.setSql(QStringLiteral("SELECT tmpfilenumber AS zid, tmptabname AS tab, GROUPING(tmptabname) AS filelevel, "
                            "COUNT(*) AS cnt, SUM(amountpaid) AS tot, SUM(amountpaidincurrency) AS totincurrency, "
                            "MIN(date_paid) AS date_paid, COUNT(*) FILTER (WHERE date_paid IS NULL) AS nodate FROM tmpdd "
                            "GROUP BY GROUPING SETS ((tmpfilenumber), (tmpfilenumber, tmptabname))"));
    q.open();
    struct FileTotal {
        int cnt;
        double tot;
        double totincurrency;
        QVariant date_paid;
    };
    QHash<int, FileTotal> fileTotals;
    QHash<QPair<int, QString>, double> tabTotals;
    m_linesWithoutDate = 0;
    for (; !q.eof(); q.next()) {
        const int zid = q.field(QStringLiteral("zid")).value().toInt();
        if (q.field(QStringLiteral("filelevel")).value().toInt() == 1) {
            // Added from the file rows alone; the sheet rows hold the same lines and would count
            // them a second time.
            m_linesWithoutDate += q.field(QStringLiteral("nodate")).asInteger();
            fileTotals.insert(zid, {q.field(QStringLiteral("cnt")).value().toInt(),
                                    q.field(QStringLiteral("tot")).value().toDouble(),
                                    q.field(QStringLiteral("totincurrency")).value().toDouble(),
                                    q.field(QStringLiteral("date_paid")).value()});
        } else {
            tabTotals.insert({zid, q.field(QStringLiteral("tab")).value().toString()},
                             q.field(QStringLiteral("tot")).value().toDouble());
        }
    }
    q.close();

    for (int r = 0; r < m_files->recordCount(); ++r) {
        const QVariant fileNumber = m_files->value(r, QStringLiteral("filenumber"));
        // A file without a number was never finished by the engine and takes the same path as one
        // whose lines were all removed.
        const auto it = fileNumber.isNull() ? fileTotals.constEnd() : fileTotals.constFind(fileNumber.toInt());
        if (it != fileTotals.constEnd()) {
            m_files->setValue(r, QStringLiteral("nbLines"), it->cnt);
            m_files->setValue(r, QStringLiteral("Montant"), it->tot);
            if (!it->date_paid.isNull())
                m_files->setValue(r, QStringLiteral("date_paid"), it->date_paid.toDate());
            m_files->setValue(r, QStringLiteral("montantendevise"), it->totincurrency);
            // This is what lets the commit take the file: 0 is set only if at least one of its
            // lines is still in tmpdd.
            m_files->setValue(r, QStringLiteral("ErrorCode"), 0);
        } else {
            m_files->setValue(r, QStringLiteral("nbLines"), 0);
            m_files->setValue(r, QStringLiteral("Montant"), 0.0);
            m_files->setValue(r, QStringLiteral("ErrorCode"), 1);
        }
    }

    m_tabs->beginUpdate();
    for (int r = 0; r < m_tabs->recordCount(); ++r) {
        const QVariant fileNumber = m_tabs->value(r, QStringLiteral("filenumber"));
        // Sheet names may repeat between files, so the key needs the file number as well. A sheet
        // with no line left is shown with an amount of 0.
        const auto it = fileNumber.isNull()
                            ? tabTotals.constEnd()
                            : tabTotals.constFind({fileNumber.toInt(), m_tabs->value(r, QStringLiteral("name")).toString()});
        m_tabs->setValue(r, QStringLiteral("amount"), it == tabTotals.constEnd() ? 0.0 : it.value());
    }
    m_tabs->endUpdate();
}

// Does everything up to the preview and writes nothing to rights. Refused means the options cannot
// be applied, Interrupted that the engine stopped without success, and Failed that an error was
// thrown; in all three NextEnabled ends false. Only Completed opens the way to CommitRightsImport.
RightsRunOutcome TRightsImport::RunRightsImport()
{
    Memo.clear();
    ZonesAVirer.clear();
    StartTime.start();
    Etat.clear();
    Fichier.clear();
    Onglet.clear();
    CurrentLine = 0;
    ProgressPosition = 0;
    ReportShown = false;
    PreviewVisible = false;
    LastMessage.clear();
    ReportWarnings.clear();
    m_optionsWithoutValue.clear();
    m_unreadByField.clear();
    m_unreadLines = 0;
    m_unreadLogged = 0;
    m_stageError.clear();
    m_zoneKey = QString();
    // Placed before the options are checked, so that even a refused run leaves every file with
    // ErrorCode 1 and the commit finds nothing to store.
    fillFileList();

    // Options that cannot be computed with are refused before anything is read.
    double share = 0;
    m_shareInMemory = false;
    // The share is required: an empty text is refused like any other that is not a number, and a
    // full share has to be given as 100.
    if (!readNumber(Choices.shareToKeep, share)) {
        NextEnabled = false;
        setStatus(txt("Msg_ImportAborted", "Import interrompu"));
        showMessage(Fmt(txtShareRefused(), Choices.shareToKeep));
        return RightsRunOutcome::Refused;
    }
    double counter = 0;
    // An empty counter value is allowed and means there is none, so only a text that was really
    // typed is checked.
    if (!Choices.counterValue.trimmed().isEmpty() && !readNumber(Choices.counterValue, counter)) {
        NextEnabled = false;
        setStatus(txt("Msg_ImportAborted", "Import interrompu"));
        showMessage(Fmt(txtCounterValueRefused(), Choices.counterValue));
        return RightsRunOutcome::Refused;
    }

    m_share = share;
    // With a counter value the final amount depends on the total of all lines, unknown while
    // reading. amountpaid then keeps the amount read until applySupplierOptions computes it.
    m_shareInMemory = Choices.counterValue.trimmed().isEmpty();
    TImporter imp;
    imp.OnAddCode = [this](TImporter *s, TImpScript *script) { RightsImporterAddCode(s, script); };
    // The log keeps debug lines only when asked; the engine then spares building them.
    imp.LogDebug = Choices.debug;
    setStatus(txt("Msg_CachingTypeOfRightsMatches", "Mise en cache des correspondances de type de droits"));
    impProcessResultStatus rs = prsFatalError;
    try {
        // A new tmpdd for the run.
        m_connection.exec(QStringLiteral("DROP TABLE IF EXISTS tmpdd"));
        // The copy has the columns and defaults of rights but none of its indexes, which would
        // slow each load and are of no use before the commit.
        m_connection.exec(QStringLiteral("CREATE TEMP TABLE tmpdd (LIKE rights INCLUDING ALL EXCLUDING INDEXES)"));
        // The origin of a line apart from its display key, for every selection.
        m_connection.exec(QStringLiteral("ALTER TABLE tmpdd ADD COLUMN tmpfilenumber integer, "
                                         "ADD COLUMN tmptabname text, ADD COLUMN tmpzonename text, "
                                         "ADD COLUMN tmpserial integer"));
        // The lines' keys in tmpdd come from a sequence of its own: the key of
        // rights is drawn once per line, by the commit, and a run never
        // committed draws none.
        m_connection.exec(QStringLiteral("CREATE TEMP SEQUENCE tmpdd_idright_seq OWNED BY tmpdd.idright"));
        m_connection.exec(QStringLiteral(
            "ALTER TABLE tmpdd ALTER COLUMN idright SET DEFAULT nextval('pg_temp.tmpdd_idright_seq')"));
        DeclareRightsImportFields(imp);
        setStatus(txt("Msg_LoadingFilter", "Chargement du filtre"));
        imp.LoadFilter(Choices.filterFileName);
        // The options come from the filter, so this has to follow LoadFilter, and precede DoImport
        // because the scripts read the values.
        applyOptionDefaults(imp);
        setStatus(txt("Msg_LoadingFile", "Chargement du fichier"));
        for (int r = 0; r < m_files->recordCount(); ++r)
            imp.AddFileName(m_files->value(r, QStringLiteral("Filename")).toString());
        // Cleared just before the reading, so that a request left over from an earlier run does
        // not stop this one.
        AskUserAbort = false;
        StartTime.start();
        vtDroits.clear();
        m_tabs->clear();
        CurrentTab = -1;
        stat_AmountFile = 0;
        stat_AmountTab = 0;
        bool ok = false;
        // A text that is not a whole number, the empty one included, gives 0 and is not refused as
        // the share would be.
        int maxLines = Choices.maxLines.trimmed().toInt(&ok);
        if (!ok)
            maxLines = 0;
        // The whole reading happens inside this call. The engine posts records as it meets them,
        // and may ask for one again by its serial and save it once more; the lines reach tmpdd
        // from within those callbacks.
        rs = imp.DoImport(
            false, maxLines, [this](TImporter *s, const QString &m, bool d, int i) { RightsImporterLog(s, m, d, i); },
            [this](TImporter *s, impProgressEventType pet) { RightsImporterProgress(s, pet); },
            [this](TImporter *s, TImpZone *z) { RightsImporterPost(s, z); },
            [this](TImporter *s, TImpZone *z, int serial) { return RightsImporterReload(s, z, serial); },
            [this](TImporter *s, TImpZone *z) { RightsImporterResave(s, z); });
        reportUnreadValues();
        // The last lines read.
        stageLines(true);
        // The deletions below need the session, and must find every line in the table: a row still
        // in an open COPY would escape them.
        pauseStage();
        // The lines of zones the engine found invalid.
        kest::db::PgQuery q(&m_connection);
        for (const ZoneToRemove &z : ZonesAVirer) {
            setStatus(Fmt(QStringLiteral("Suppression des données invalides : %s"),
                          zoneKey(z.fileNumber, z.tabName, z.zoneName)));
            q.setSql(QStringLiteral("DELETE FROM tmpdd WHERE tmpfilenumber=:f AND tmptabname=:t AND tmpzonename=:z"));
            q.bind(QStringLiteral("f"), z.fileNumber, pgtype::Int4);
            // The null sheet name noted at the end of a file is turned into the very value
            // RightsImporterPost stores for a line without a sheet, so that the two match.
            q.bind(QStringLiteral("t"), z.tabName.isNull() ? QStringLiteral("") : z.tabName, pgtype::Text);
            q.bind(QStringLiteral("z"), z.zoneName, pgtype::Text);
            q.execSql();
        }
        // An interrupted run may leave lines in tmpdd, but it returns before computeTotals, so
        // each file keeps ErrorCode 1 and none can be committed.
        if (rs != prsOk) {
            NextEnabled = false;
            PreviewVisible = false;
            setStatus(txt("Msg_ImportAborted", "Import interrompu"));
            return RightsRunOutcome::Interrupted;
        }
        ProgressPosition = 100;
        PreviewVisible = true;
        setStatus(txt("Msg_ApplyingProviderAdjustments", "Application des spécificités du fournisseur"));
        // The condition, share, counter value and forced values, set-based on tmpdd.
        applySupplierOptions(share);
        // Has to follow the options, which remove lines and change amounts and dates; the preview
        // and the imports rows would otherwise show figures that are not those stored.
        computeTotals();
        reportLinesWithoutDate();
        // Put first in the report, since empty options may explain the warnings that follow.
        if (!m_optionsWithoutValue.isEmpty())
            ReportWarnings.prepend(Fmt(txtOptionsEmpty(), m_optionsWithoutValue.join(QStringLiteral(", "))));
        setStatus(txt("Msg_ControllingTypeOfRights", "Contrôle des types de droits"));
        PreviewDescription =
            txt("Msg_MatchesOk_ClickNextToValidate",
                "Les correspondances ont été trouvées, cliquez sur \"Suivant\" pour valider l'import");
        ReportShown = true;
        NextEnabled = true;
        setStatus(txt("Msg_ImportFinished", "Import terminé"));
        return RightsRunOutcome::Completed;
    } catch (const RunRefused &e) {
        // RunRefused is itself a std::exception, so its handler has to stand before the general
        // one, which would report the refusal as a failure.
        m_stage.reset();
        // The counter value cannot be spread over lines worth nothing.
        NextEnabled = false;
        PreviewVisible = false;
        setStatus(txt("Msg_ImportAborted", "Import interrompu"));
        showMessage(QString::fromUtf8(e.what()));
        return RightsRunOutcome::Refused;
    } catch (const EImporterException &e) {
        m_stage.reset(); // the lines of an unfinished COPY are not loaded
        NextEnabled = false;
        PreviewVisible = false;
        setStatus(txt("Msg_ImportAborted", "Import interrompu"));
        // storeZoneValues shows its message before it throws, so only a message from elsewhere is
        // still to be shown.
        if (LastMessage != e.message())
            showMessage(e.message());
        return RightsRunOutcome::Failed;
    } catch (const std::exception &e) {
        m_stage.reset();
        NextEnabled = false;
        PreviewVisible = false;
        setStatus(txt("Msg_ImportAborted", "Import interrompu"));
        showMessage(kest::core::ErrorText(e));
        return RightsRunOutcome::Failed;
    }
}

// ---------------------------------------------------------------- the commit

void TRightsImport::copyIntoRights(const QList<QPair<int, int>> &fileImports)
{
    // The lines go from tmpdd to rights through the client, block by block:
    // a COPY into rights writes its rows in batches where an INSERT … SELECT
    // writes them one by one, and the rights table (its indexes, keys and
    // audit trigger) is most of the time of the whole import. The files'
    // imports join the lines through a table of their own, so the lines are
    // read once whatever the number of files.
    m_connection.exec(QStringLiteral("CREATE TEMP TABLE tmpdd_imports (filenumber integer, idimport integer) "
                                     "ON COMMIT DROP"));
    // The table dropped on commit and the cursor below both live only inside a transaction, so
    // this method has to be called within the one CommitRightsImport opens.
    PgQuery link(&m_connection);
    link.setSql(QStringLiteral("INSERT INTO tmpdd_imports VALUES (:f, :i)"));
    for (const auto &[fileNumber, idimport] : fileImports) {
        link.bind(QStringLiteral("f"), fileNumber, pgtype::Int4);
        link.bind(QStringLiteral("i"), idimport, pgtype::Int4);
        link.execSql();
    }

    // The columns some line filled, and those the run's statements may have set.
    QStringList columns;
    const QStringList committed = vtDroits.committedColumns();
    const QList<int> used = vtDroits.usedColumns();
    for (const QString &name : committed) {
        const int c = vtDroits.fieldIndex(name);
        // idimport is left out because its value comes from the join and is added at the end of
        // both lists. A column not chosen here is not named in the COPY and takes its default in
        // rights.
        if (name != u"idimport" && (used.contains(c) || SetByTheRun.contains(name)))
            columns << name;
    }
    // COPY matches values to columns by position alone, so the select list and target have to keep
    // the same order, with idimport last in both.
    QStringList select;
    for (const QString &name : columns)
        select << QStringLiteral("d.") + m_connection.quoteIdentifier(name);
    QStringList target = columns;
    target << QStringLiteral("idimport");
    // The inner join leaves out the lines of files that received no import. Reading through a
    // cursor means the client holds one block at a time, whatever the size of tmpdd.
    m_connection.exec(QStringLiteral("DECLARE tmpdd_commit NO SCROLL CURSOR FOR SELECT ") + select.join(u',')
                      + QStringLiteral(",m.idimport FROM tmpdd d JOIN tmpdd_imports m ON m.filenumber=d.tmpfilenumber"));
    const int fields = int(target.size());
    for (;;) {
        const kest::db::PgResultPtr block =
            m_connection.exec(QStringLiteral("FETCH %1 FROM tmpdd_commit").arg(CommitBlockLines));
        PGresult *res = block.get();
        const int rows = PQntuples(res);
        // A fetch past the end returns no row and ends the loop: 45000 lines come as 20000, 20000
        // and 5000, then an empty block.
        if (rows == 0)
            break;
        QByteArray data;
        // A rough guess of 160 bytes a line, about 3.2 MB for a full block, to avoid repeated
        // growth. Longer lines only make the array grow.
        data.reserve(qsizetype(rows) * 160);
        for (int r = 0; r < rows; ++r) {
            for (int f = 0; f < fields; ++f) {
                if (f)
                    data += '\t';
                // \N is the null of the COPY text format and keeps a null apart from an empty
                // text. It must not go through appendCopyEscaped, which would double its backslash
                // and store it as plain text.
                if (PQgetisnull(res, r, f))
                    data += "\\N";
                else
                    appendCopyEscaped(data, PQgetvalue(res, r, f), PQgetlength(res, r, f));
            }
            data += '\n';
        }
        // Each block has a COPY of its own, because the next FETCH uses the same connection and
        // cannot run while one is open. All blocks belong to the same transaction, so a failure in
        // the last undoes the first too.
        kest::db::PgLoader loader(m_connection, QStringLiteral("rights"), target);
        loader.begin();
        loader.addRawData(data);
        loader.finish();
        // The events are handled between two blocks, with no COPY open but with the transaction
        // still running: a statement sent on this connection by an event handler would become part
        // of it.
        processMessages();
    }
    m_connection.exec(QStringLiteral("CLOSE tmpdd_commit"));
}

// Stores the previewed lines, with one row in imports per file. Those rows, the lines and the
// emptying of tmpdd share one transaction, so an error before the commit undoes them all and
// leaves the lines in tmpdd.
bool TRightsImport::CommitRightsImport()
{
    // A run may end with no file holding a line (a condition no line meets,
    // empty statements): storing nothing is not a successful import.
    bool anyFile = false;
    for (int r = 0; r < m_files->recordCount() && !anyFile; ++r)
        anyFile = m_files->value(r, QStringLiteral("ErrorCode")).toInt() == 0;
    if (!anyFile) {
        showMessage(txtNothingToImport());
        return false;
    }
    bool auditSkipped = false;
    try {
        m_connection.startTransaction();
        kest::core::SkipAuditOn(m_connection);
        // Set only once the switch has succeeded, so that the handler does not turn back on what
        // was never turned off.
        auditSkipped = true;

        PgQuery insertImport(&m_connection);
        insertImport.setSql(QStringLiteral(
            "INSERT INTO imports (itype,isubtype,filtername,libelle,idthirdparty,nomfic,fullfilename,montant,"
            "rightsdate,montantdevise) VALUES ('RIGHTS',:isubtype,:filtername,:libelle,:idthirdparty,:nomfic,"
            ":fullfilename,:montant,:rightsdate,:montantdevise) RETURNING idimport"));

        QList<QPair<int, int>> fileImports; // file number, its import
        for (int r = 0; r < m_files->recordCount(); ++r) {
            // A file with no line left gets no import, and so no entry in the list that
            // copyIntoRights joins on.
            if (m_files->value(r, QStringLiteral("ErrorCode")).toInt() != 0)
                continue;
            const QString fileName = m_files->value(r, QStringLiteral("Filename")).toString();
            // The subtype column is narrower, so the name is cut to fit it; filtername receives
            // the name in full.
            insertImport.bind(QStringLiteral("isubtype"), Choices.filterName.left(ImportSubtypeWidth), pgtype::Text);
            insertImport.bind(QStringLiteral("filtername"), Choices.filterName, pgtype::Text);
            insertImport.bind(QStringLiteral("libelle"), Choices.supplierName, pgtype::Text);
            insertImport.bind(QStringLiteral("idthirdparty"), Choices.idThirdParty, pgtype::Int4);
            insertImport.bind(QStringLiteral("nomfic"), QFileInfo(fileName).fileName(), pgtype::Text);
            insertImport.bind(QStringLiteral("fullfilename"), fileName, pgtype::Text);
            insertImport.bind(QStringLiteral("montant"), m_files->value(r, QStringLiteral("Montant")), pgtype::Float8);
            insertImport.bind(QStringLiteral("rightsdate"), m_files->value(r, QStringLiteral("date_paid")), pgtype::Date);
            insertImport.bind(QStringLiteral("montantdevise"), m_files->value(r, QStringLiteral("montantendevise")),
                              pgtype::Float8);
            insertImport.open();
            // Pairs the engine's file number, carried by the lines, with the key the database has
            // just given to the import. This pair is what attaches each line to its import.
            fileImports.append({m_files->value(r, QStringLiteral("filenumber")).toInt(),
                                insertImport.field(QStringLiteral("idimport")).value().toInt()});
            insertImport.close();
        }
        copyIntoRights(fileImports);
        // Emptied as a whole: a DELETE would visit every line once more.
        m_connection.exec(QStringLiteral("TRUNCATE tmpdd"));
        m_connection.commit();
        kest::core::SkipAuditOff(m_connection);
        return true;
    } catch (const std::exception &e) {
        // Roll back first: a failed transaction accepts no statement, and the
        // audit switch set inside it goes back with it.
        m_connection.rollback();
        // With the connection lost there is no session left to restore. A failure of the switch
        // itself is ignored, so that the user is shown the error that stopped the commit and not
        // its consequence.
        if (auditSkipped && m_connection.isConnected()) {
            try {
                kest::core::SkipAuditOff(m_connection);
            } catch (const std::exception &) {
            }
        }
        showMessage(Fmt(txtError(), kest::core::ErrorText(e)));
        return false;
    }
}

} // namespace kest::importing
