#pragma once

// The export formats of the catalogue export window: for each format code, what
// the sending company must hold before its exporter is built, what is read for
// its constructor, and the constructor itself. A format whose exporter is not
// built yet has no constructor here: its checks still run, and the chooser keeps
// its entry disabled.

#include "exporting/model/AbstractExporter.h"

#include <QHash>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>
#include <span>

namespace kest::db {
class PgConnection;
}

namespace kest::exporting {

/// The sending company as the window's company chooser lists it.
struct ExportCompany {
    bool found = false;
    int idsociete = 0;
    QString nom;
    QString codecae;          ///< the IPI through clean_ipi, empty when none
    QString cwr_3lettercode;
    QString cwr_senderid;     ///< cwr_senderid, else nom
    QString scpp_partyid;
    QString scpp_partyname;
    QVariant scpp_islicensed; ///< null when not set
    QString registrationemail;
};

/// What a format's constructor reads of the third party and the database.
struct ExportFormatInputs {
    QString cwrReceiver;        ///< catexpcwr_receiver on three characters, "000" when none
    QString cwrVersion;
    bool ignoreOrnForFilms = false;
    QVariant csVersion;         ///< catexpcs_version
    QString irsAgency;          ///< catexpirs_agency on three characters, "000" when none
    bool ignoreTerritories = false; ///< catexpignoreterritories (ISWC submissions only)
    QHash<int, QString> sprd;   ///< society id to name (catalogue shipment)
};

/// Everything a format's constructor receives.
struct ExportFormatContext {
    TReportCallback report;
    QString thirdPartyName;
    int idThirdParty = -1;
    QString folder;
    const ExportCompany &company;
    const ExportFormatInputs &inputs;
    bool newStyle = true;       ///< the computed copyright
    kest::db::PgConnection &connection;
};

using ExporterFactory = std::unique_ptr<AbstractExporter> (*)(const ExportFormatContext &);

struct ExportFormatDef {
    const char *code;         ///< the code ProcessExport receives ("Chrono", "CWR" …)
    const char *choice;       ///< the value of the window's format chooser ("CHRONO", "CWR" …)
    ExporterFactory build;    ///< nullptr while the format's exporter is not built
    const char *thirdPartySwitch; ///< the thirdparty column that asks for it ("catexpCWR" …)
};

/// Every format, in the order an export run takes them for each third party.
std::span<const ExportFormatDef> ExportFormatsInRunOrder();

/// The format of a code compared exactly, case included; nullptr for an unknown one.
const ExportFormatDef *FindExportFormat(const QString &code);
/// True when the chooser value's format has its exporter ("TIERS" always is).
bool ExportFormatChoiceBuilt(const QString &choice);
/// The message of the first check of the format that the company fails, in the
/// order the format lists them; nothing when every check passes.
std::optional<QString> FailedFormatCheck(const QString &code, const ExportCompany &company);
/// Reads what the format's constructor takes. Throws DbError.
ExportFormatInputs ReadFormatInputs(kest::db::PgConnection &connection, const QString &code, int AIdThirdParty);

} // namespace kest::exporting
