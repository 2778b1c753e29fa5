#pragma once

// The catalogue shipment file (".cs"): fixed-width records of 212 characters
// (the territory record 211), one per line, each ending with CR LF, in the ANSI
// code page without byte-order mark. A header opens the file and a trailer
// closes it; between them every work gives its block of records: work, shares
// (with their details and the affiliations from version 2 on), territory,
// writers, publishers, capacities, societies and comment.

#include "core/Wtool32.h"
#include "exporting/model/AbstractExporter.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QStringList>

#include <functional>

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
    /// export. Throws ExportError for a society that sprd does not hold.
    void AddWork(int PassNumber, TWork &AWork) override;
    /// The trailer record.
    void AddFileFooters() override;
    /// Writes the records to FFilename. Throws ExportError when it cannot.
    void SaveFile() override;

    /// The file's bytes: every record in windows-1252 ("?" for a character the
    /// code page lacks), each followed by CR LF.
    QByteArray Bytes() const;

    QString SenderName;
    QStringList SL;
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
    void addRecord(const QString &record);
};

} // namespace kest::exporting
