/*
 * Keeps one constant table that ties a format's code to its chooser value, its constructor
 * function and the thirdparty column that asks for it. The lookups walk that table, so a format
 * added there is known to the run, to FindExportFormat and to the chooser test at once. The
 * company checks and the reading of third-party settings are separate chains of tests on the code,
 * and a code they do not mention passes or gets defaults. What ReadFormatInputs returns reaches a
 * constructor through ExportFormatContext, so it has to be read before the exporter is built.
 */
#include "exporting/window/ExportFormats.h"

#include "core/Wtool32.h"
#include "exporting/ExportCoreServices.h"
#include "exporting/formats/BoemExporter.h"
#include "exporting/formats/CatalogShipmentExporter.h"
#include "exporting/formats/ChronoExporter.h"
#include "exporting/formats/CWRExporter.h"
#include "exporting/formats/IRSExporter.h"
#include "exporting/formats/MLCDQIExporter.h"
#include "exporting/formats/MewoExporter.h"
#include "exporting/formats/ScppExporter.h"
#include "exporting/formats/rex1Exporter.h"
#include "exporting/formats/TSULExporter.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"

namespace kest::exporting {

namespace {

// The French text travels with the key and is decoded as UTF-8, because the literals hold accented
// letters.
QString txt(const char *name, const char *french)
{
    return LangText(QStringLiteral("@ExportCatalogueV3.") + QLatin1String(name), QString::fromUtf8(french));
}

// A value made of spaces alone counts as missing, like an empty or null one.
bool present(const QString &text)
{
    return !text.trimmed().isEmpty();
}

// Unlike the other constructors written here, this one passes the third party's id instead of its
// name, along with the folder and the connection.
std::unique_ptr<AbstractExporter> buildCwr(const ExportFormatContext &c)
{
    // The exporter reads its own receiver, version and options from the third party.
    return std::make_unique<CWRExporter>(c.report, c.idThirdParty, c.company.codecae, c.company.cwr_senderid, -1,
                                         c.company.cwr_3lettercode, QStringLiteral("000"), c.folder, false, true,
                                         c.newStyle, c.connection);
}

// A format whose constructor takes the callback and the third party's name alone.
template<class Exporter>
std::unique_ptr<AbstractExporter> buildNamed(const ExportFormatContext &c)
{
    // Each instantiation has the signature of ExporterFactory, so its address can stand in the
    // table. A format that needs more arguments gets a function of its own.
    return std::make_unique<Exporter>(c.report, c.thirdPartyName);
}

std::unique_ptr<AbstractExporter> buildCatShip(const ExportFormatContext &c)
{
    // A third party without a version gets the basic layout.
    auto e = std::make_unique<CatalogShipmentExporter>(c.report, c.thirdPartyName, c.company.nom,
                                                       kest::VariantToIntDef(c.inputs.csVersion, 1));
    // Set on the concrete type before the pointer is returned as an AbstractExporter, which is why
    // the exporter is first kept in a local variable.
    e->sprd = c.inputs.sprd;
    return e;
}

std::unique_ptr<AbstractExporter> buildTsul(const ExportFormatContext &c)
{
    return std::make_unique<TSULExporter>(c.report, c.thirdPartyName, 4);
}

std::unique_ptr<AbstractExporter> buildChrono(const ExportFormatContext &c)
{
    // The setting is read from the database at each construction; it does not come through the
    // inputs.
    return std::make_unique<ChronoExporter>(c.report, c.thirdPartyName, ReadConfigZuudi(c.connection));
}

// In the order the export run takes them. Each format adds its constructor here
// when its exporter is built, which also enables its entry in the chooser.
const ExportFormatDef kFormats[] = {
    {"Chrono", "CHRONO", &buildChrono, "catexpChrono"},
    {"REX1", "REX1", &buildNamed<rex1Exporter>, "catexpREX1"},
    {"CWR", "CWR", &buildCwr, "catexpCWR"},
    {"CS", "CS", &buildCatShip, "catexpCS"},
    {"TSUL", "TSUL", &buildTsul, "catexpTSUL"},
    {"BOEM", "BOEM", &buildNamed<BoemExporter>, "catexpBOEM"},
    {"MLC", "MLC", &buildNamed<MLCDQIExporter>, "catexpMLC"},
    {"MEWO", "MEWO", &buildNamed<MewoExporter>, "catexpMEWO"},
    {"SCPP", "SCPP", &NewScppExporter, "catexpSCPP"},
    {"IRS", "IRS", &NewIRSExporter, "catexpIRS"},
};

// Shared by the CWR and IRS checks, so both give the same wording.
QString msgNoIpi() { return txt("Err_MissingIPICode", "Le code IPI de la société n'est pas renseigné !"); }

} // namespace

std::span<const ExportFormatDef> ExportFormatsInRunOrder()
{
    // The span views a constant array of static duration, so it stays valid for the whole program.
    return kFormats;
}

const ExportFormatDef *FindExportFormat(const QString &code)
{
    // Only the code is compared, not the chooser value: "Chrono" is found, "CHRONO" gives nullptr.
    // The pointer returned leads into the constant table and must not be deleted.
    for (const ExportFormatDef &f : kFormats)
        if (code == QLatin1String(f.code))
            return &f;
    return nullptr;
}

bool ExportFormatChoiceBuilt(const QString &choice)
{
    // "TIERS" has no row in the table: it means that each third party's own switches choose the
    // formats.
    if (choice == u"TIERS")
        return true;
    // Here the chooser value is compared, so "CHRONO" matches and "Chrono" does not. An unknown
    // value answers false.
    for (const ExportFormatDef &f : kFormats)
        if (choice == QLatin1String(f.choice))
            return f.build != nullptr;
    return false;
}

std::optional<QString> FailedFormatCheck(const QString &code, const ExportCompany &company)
{
    // The first failure ends the check: a company with neither IPI nor three-letter code hears
    // about the IPI alone.
    if (code == u"CWR") {
        if (!present(company.codecae))
            return msgNoIpi();
        if (!present(company.cwr_3lettercode))
            return txt("Err_Missing3LetterCode", "Le code à 3 lettres pour CWR (dans la société) est manquant");
    } else if (code == u"SCPP") {
        if (!present(company.scpp_partyid))
            return Fmt(txt("Msg_NoScppPartyId", "L'émetteur que vous avez choisi (%s) n'a pas de SCPP_PartyID défini."),
                       company.nom);
        if (!present(company.scpp_partyname))
            return Fmt(
                txt("Msg_NoScppPartyName", "L'émetteur que vous avez choisi (%s) n'a pas de SCPP_PartyName défini."),
                company.nom);
        // Tests that the answer was given, not that it is yes: a stored false passes.
        if (!company.scpp_islicensed.isValid() || company.scpp_islicensed.isNull())
            return Fmt(
                txt("Msg_NoScppIsLicensed", "L'émetteur que vous avez choisi (%s) n'a pas de SCPP_isLicensed défini."),
                company.nom);
    } else if (code == u"IRS") {
        if (!present(company.codecae))
            return msgNoIpi();
        if (!present(company.registrationemail))
            return txt("Err_MissingRegistrationEmail", "Il manque une adresse email pour cette société");
    }
    // Also reached by the formats without a branch above, which ask nothing of the company.
    return std::nullopt;
}

ExportFormatInputs ReadFormatInputs(kest::db::PgConnection &connection, const QString &code, int AIdThirdParty)
{
    ExportFormatInputs in;
    // These defaults stand when the format does not read the value or when no third party has the
    // id.
    in.cwrReceiver = QStringLiteral("000");
    in.irsAgency = QStringLiteral("000");
    kest::db::PgQuery q(&connection);
    // LPAD brings the receiver to three characters: '58' gives '058', an empty or null one gives
    // '000', and a longer text is cut to its first three.
    if (code == u"CWR") {
        // The receiver decides the agreement-number rule of the works' building.
        q.setSql(QStringLiteral("SELECT LPAD(COALESCE(catexpcwr_receiver,''),3,'0') AS catexpcwr_receiver, "
                                "catexpcwr_version, catexp_sacem_cwr_IgnoreORNForFilms FROM thirdparty "
                                "WHERE idthirdparty=:id"));
        q.bind(QStringLiteral("id"), AIdThirdParty);
        q.open();
        if (!q.eof()) {
            in.cwrReceiver = q.field(QStringLiteral("catexpcwr_receiver")).asString();
            in.cwrVersion = q.field(QStringLiteral("catexpcwr_version")).asString();
            // The name is in lower case because PostgreSQL folds the unquoted column name of the
            // query.
            in.ignoreOrnForFilms = q.field(QStringLiteral("catexp_sacem_cwr_ignoreornforfilms")).asBool();
        }
    } else if (code == u"CS") {
        q.setSql(QStringLiteral("SELECT catexpcs_version FROM thirdparty WHERE idthirdparty=:id"));
        q.bind(QStringLiteral("id"), AIdThirdParty);
        q.open();
        // The value stays a QVariant, so that a null version can still be told apart and replaced
        // by 1 in buildCatShip.
        if (!q.eof())
            in.csVersion = q.field(QStringLiteral("catexpcs_version")).value();
        // Read even when the third party has no row, since the society names do not depend on it.
        in.sprd = ReadSocietyNames(connection);
    } else if (code == u"IRS") {
        q.setSql(QStringLiteral(
            "SELECT LPAD(COALESCE(catexpcwr_receiver,''),3,'0') AS catexpcwr_receiver, catexpcwr_version, "
            "LPAD(COALESCE(catexpirs_agency,''),3,'0') AS catexpirs_agency, "
            "COALESCE(catexpignoreterritories,false) AS catexpignoreterritories "
            "FROM thirdparty WHERE idthirdparty=:id"));
        q.bind(QStringLiteral("id"), AIdThirdParty);
        q.open();
        if (!q.eof()) {
            in.cwrReceiver = q.field(QStringLiteral("catexpcwr_receiver")).asString();
            in.cwrVersion = q.field(QStringLiteral("catexpcwr_version")).asString();
            in.irsAgency = q.field(QStringLiteral("catexpirs_agency")).asString();
            in.ignoreTerritories = q.field(QStringLiteral("catexpignoreterritories")).asBool();
        }
    }
    return in;
}

} // namespace kest::exporting
