#pragma once

// The catalogue shipment file (".cs"): fixed-width records of 212 characters
// (the territory record 211), one per line, each ending with CR LF, in the ANSI
// code page without byte-order mark. A header opens the file and a trailer
// closes it; between them every work gives its block of records: work, shares
// (with their details and the affiliations from version 2 on), territory,
// writers, publishers, capacities, societies and comment.
//
// A large catalogue gives hundreds of megabytes of records: they go, encoded,
// into a temporary file beside the destination as they are made, and SaveFile
// puts it in place. Until then an existing file stays untouched; an export
// that is never saved leaves nothing behind.

#include "core/Wtool32.h"
#include "exporting/model/AbstractExporter.h"

#include <QDateTime>
#include <QHash>
#include <QSaveFile>

#include <functional>
#include <memory>

namespace kest::db {
class PgConnection;
}

namespace kest::exporting {

/// Every society of the database, id to name, as the exporter's sprd wants
/// them. Throws DbError.
QHash<int, QString> ReadSocietyNames(kest::db::PgConnection &connection);

class CatalogShipmentExporter : public AbstractExporter
{
public:
    /// AVersion above 1 switches the share details and affiliations on.
    CatalogShipmentExporter(TReportCallback AReportCallBack, const QString &AThirdPartyName,
                            const QString &ASenderName, int AVersion);

    /// "CatShip".
    QString ExportType() const override;
    /// The base's name with ".cs" appended unless it ends so in any letter case;
    /// false when the file exists and the user declines to replace it.
    bool DefineFilename(const QString &AFilename) override;
    /// The file header record (with the idExport of the moment).
    void AddFileHeaders() override;
    /// The records of one work. Shows the name-separation message once per
    /// export. Throws ExportError for a society that sprd does not hold, and
    /// when the destination's folder cannot be written.
    void AddWork(int PassNumber, TWork &AWork) override;
    /// The trailer record.
    void AddFileFooters() override;
    /// Puts the records in place at FFilename, replacing an existing file.
    /// Throws ExportError when it cannot.
    void SaveFile() override;

    QString SenderName;
    tHash capa;
    tHash lett_ed;
    tHash lett_se;
    /// Society id to name; the driver fills it before the first work.
    QHash<int, QString> sprd;
    tHash normlett;
    bool alert_separationnomprenom = false;
    int nbrec = 0;
    int nbsongs = 0;
    int version = 1;
    /// The local time whose date the header carries.
    std::function<QDateTime()> Clock = [] { return QDateTime::currentDateTime(); };

private:
    /// Ends the line of m_pending (CR LF) and encodes the lines into the file
    /// once they make a batch.
    void endLine();
    /// The pending lines into the file in windows-1252 ("?" for a character
    /// the code page lacks).
    void flushLines();

    std::unique_ptr<QSaveFile> m_file;
    QString m_pending; ///< lines not yet encoded into the file
};

} // namespace kest::exporting
