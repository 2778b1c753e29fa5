// Running one export format for one third party in the catalogue export window.

#include "exporting/window/ExportCatalogueV3.h"

#include "core/DataModule.h"
#include "core/Wtool32.h"
#include "exporting/formats/CWRExporter.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgLoader.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LookupComboBox.h"

#include <QToolButton>
#include <QPlainTextEdit>

namespace kest::exporting {

using kest::core::DM;
using kest::db::PgQuery;
using kest::ui::Dialogs;

namespace {

// Looks up the text under the window's own key prefix: "Log_NoWorks" becomes
// "@ExportCatalogueV3.Log_NoWorks". The French literal goes through fromUtf8 because it can hold
// accented letters.
QString txt(const char *name, const char *french)
{
    return LangText(QStringLiteral("@ExportCatalogueV3.") + QLatin1String(name), QString::fromUtf8(french));
}

// A column the query lacks and an SQL null both come back as an empty string, so callers cannot
// tell the two apart.
QString fieldText(const PgQuery &q, int row, const char *name)
{
    const int col = q.fieldIndex(QLatin1String(name));
    if (col < 0)
        return {};
    const QVariant v = q.valueAt(row, col);
    return v.isValid() && !v.isNull() ? v.toString() : QString();
}

/// Whatever ends the format, a CWR exporter gives its file number back: the
/// exporter stays in Exp as long as the window, and a lock kept that long would
/// stop every other CWR export of the database.
struct NumberingLockRelease {
    // Null for an exporter of another format; the destructor then does nothing.
    CWRExporter *exporter = nullptr;
    ~NumberingLockRelease()
    {
        if (!exporter)
            return;
        // An exception leaving a destructor would end the program, so whatever the release throws
        // stops here.
        try {
            exporter->ReleaseNumberingLock();
        } catch (...) {
            // A lost session has dropped the lock with it.
        }
    }
};

} // namespace

// Searches the rows qSocietes already holds instead of querying again. With no choice, a closed
// query or no row of that id, the company comes back as constructed, without found being set here.
ExportCompany TFExportCatalogueV3::SendingCompany() const
{
    ExportCompany c;
    const QVariant chosen = cbSociete->value();
    if (!chosen.isValid() || chosen.isNull() || !qSocietes->isActive())
        return c;
    const int idcol = qSocietes->fieldIndex(QStringLiteral("idsociete"));
    for (int r = 0; r < qSocietes->recordCount(); ++r) {
        if (qSocietes->valueAt(r, idcol).toInt() != chosen.toInt())
            continue;
        c.found = true;
        c.idsociete = chosen.toInt();
        c.nom = fieldText(*qSocietes, r, "nom");
        c.codecae = fieldText(*qSocietes, r, "codecae");
        c.cwr_3lettercode = fieldText(*qSocietes, r, "cwr_3lettercode");
        c.cwr_senderid = fieldText(*qSocietes, r, "cwr_senderid");
        c.scpp_partyid = fieldText(*qSocietes, r, "scpp_partyid");
        c.scpp_partyname = fieldText(*qSocietes, r, "scpp_partyname");
        c.scpp_islicensed = qSocietes->valueAt(r, qSocietes->fieldIndex(QStringLiteral("scpp_islicensed")));
        c.registrationemail = fieldText(*qSocietes, r, "registrationemail");
        break;
    }
    return c;
}

// The group button is tested first, then the tag button; otherwise the title is the work's.
// ProcessExport cleans the result and appends it to the folder to name the file.
QString TFExportCatalogueV3::SelectionTitle() const
{
    if (BSelGrp->isChecked())
        return cbGroupes->displayText();
    if (BSelTag->isChecked())
        return cbTags->displayText();
    return lcbOeu->displayText();
}

// format.build must be set; ProcessExport tests it before calling.
std::unique_ptr<AbstractExporter> TFExportCatalogueV3::BuildExporter(const ExportFormatDef &format,
                                                                     const ExportFormatContext &context)
{
    return format.build(context);
}

// Runs one format from checks to record. Each early return leaves the later steps undone, so a row
// in exports is written only once the file has been saved under a name. The builder, the reads and
// the record share one connection, the one holding tmpExportWorkList.
void TFExportCatalogueV3::ProcessExport(const QString &AThirdPartyName, const QString &folder,
                                        const QString &formatCode, int AIdThirdParty)
{
    mLog->appendPlainText(QStringLiteral(" > ") + formatCode);

    const ExportFormatDef *format = FindExportFormat(formatCode);
    if (!format) {
        mLog->appendPlainText(Fmt(txt("Log_UnknownFormat", "   Format inconnu : %s"), formatCode));
        return;
    }
    const ExportCompany company = SendingCompany();
    if (const std::optional<QString> failed = FailedFormatCheck(formatCode, company)) {
        Dialogs::warning(*failed, this);
        return;
    }
    kest::db::PgConnection &cnx = *DM->PgConnection1;
    const ExportFormatInputs inputs = ReadFormatInputs(cnx, formatCode, AIdThirdParty);
    if (!format->build) {
        mLog->appendPlainText(Fmt(txt("Log_FormatNotBuilt", "   Le format %s n'est pas encore disponible"), formatCode));
        return;
    }

    const ExportFormatContext context{ReportCallback(), AThirdPartyName, AIdThirdParty, folder, company, inputs,
                                      !RawCopyright(), cnx};
    // Add gives the position that Items takes. The exporter belongs to the list, so the reference
    // outlives this call.
    AbstractExporter &exporter = *Exp->Items(Exp->Add(BuildExporter(*format, context)));
    // Declared before the first return that follows the exporter's creation, so the release runs
    // on every way out from here, exceptions included.
    NumberingLockRelease release{dynamic_cast<CWRExporter *>(&exporter)};

    if (!exporter.DefineFilename(folder + kest::CleanFileName(SelectionTitle())))
        return;

    {
        PgQuery q(&cnx);
        // An aggregate without GROUP BY returns one row even over an empty table, with a null
        // array. The null test is therefore what detects an empty selection.
        q.setSql(QStringLiteral("SELECT ARRAY_AGG(idoeu) AS allidoeu FROM tmpExportWorkList"));
        q.open();
        if (q.eof() || q.field(QStringLiteral("allidoeu")).isNull()) {
            mLog->appendPlainText(txt("Log_NoWorks", "   Aucune œuvre ne répond aux critères"));
            return;
        }
    }

    ExportWorksResult result;
    // On false, neither footers, file nor record are produced for this format.
    if (!BuildExportWorks(exporter, formatCode, AIdThirdParty, inputs.cwrReceiver, result, inputs.ignoreTerritories))
        return;
    exporter.AddFileFooters();
    exporter.SaveFile();
    // An exporter that wrote nothing (its file refused) leaves no name.
    if (exporter.FFilename.isEmpty())
        return;

    // This happens before the database record, so a failure below takes back neither the saved
    // file nor this step.
    SendToQuenz(AIdThirdParty, exporter.FFilename);

    // A work the CWR exporter left out (a share it would write negative) was handed
    // over but is not in the file: the count says what the file and the record hold.
    const auto *cwr = dynamic_cast<const CWRExporter *>(&exporter);
    // With 120 works handed over out of 125 built and 2 left out by the CWR exporter, the log
    // shows 118/125.
    const int written = result.exported - (cwr ? int(cwr->LeftOutWorks.size()) : 0);
    mLog->appendPlainText(QStringLiteral("       ")
                          + Fmt(QStringLiteral("Works exported: %d/%d"), written, result.handled));

    // The export's row and its list of works share one transaction, committed last, so they are
    // recorded together or not at all.
    try {
        kest::db::DbTransaction tx(cnx);
        PgQuery ins(&cnx);
        ins.setSql(QStringLiteral(
            "INSERT INTO exports (dateexport, observations, format, userdescription, nomfichier, idthirdparty) "
            "VALUES (LOCALTIMESTAMP, :observations, :format, :userdescription, :nomfichier, :idthirdparty) "
            "RETURNING idexport"));
        ins.bind(QStringLiteral("observations"), exporter.ExportType());
        ins.bind(QStringLiteral("format"), exporter.ExportFormat);
        ins.bind(QStringLiteral("userdescription"), AThirdPartyName);
        ins.bind(QStringLiteral("nomfichier"), exporter.FFilename);
        ins.bind(QStringLiteral("idthirdparty"), AIdThirdParty);
        // Opened like a select because RETURNING gives back a row, from which the new id is read.
        ins.open();
        exporter.idExport = ins.field(QStringLiteral("idexport")).asInteger();
        kest::db::PgLoader loader(cnx, QStringLiteral("exports_oeuvres"),
                                  {QStringLiteral("idoeu"), QStringLiteral("idexport")});
        loader.begin();
        // A format with several passes hands the same works over again in each, so only the last
        // pass's ids are recorded, not one set per pass.
        for (int idoeu : result.lastPassWorks) {
            // A work the exporter left out of its file is not part of the export.
            if (cwr && cwr->LeftOutWorks.contains(idoeu))
                continue;
            // Values follow the column order given to the loader: idoeu, then idexport.
            loader.addRow({idoeu, exporter.idExport});
        }
        loader.finish();
        tx.commit();
    } catch (const std::exception &e) {
        // The id may already have been set when a later step failed; without the reset the
        // exporter would point to an export that was never committed.
        exporter.idExport = 0;
        Dialogs::error(Fmt(txt("Err_ErrorduringExport", "Erreur pendant l'export : %s"), kest::core::ErrorText(e)),
                       this);
    }
}

} // namespace kest::exporting
