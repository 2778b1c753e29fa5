#pragma once

// The file of publisher submissions that asks the ISWC service for the codes of
// works that have none yet: one JSON file per receiving third party, one
// submission for each exported work without ISWC whose creators, adapters,
// arrangers and publishers all carry an IPI name number.

#include "exporting/formats/XMLStringList.h"
#include "exporting/model/AbstractExporter.h"

#include <QDateTime>
#include <QString>

#include <memory>

namespace kest::exporting {

struct ExportFormatContext;

class IRSExporter : public AbstractExporter
{
public:
    /// Throws ExportError, before any file is named, when the agency code or the
    /// company's IPI name number is no whole number (the file writes both bare).
    IRSExporter(TReportCallback AReportCallBack, const QString &AThirdPartyName,
                const QString &Aregisteringcompany_IPI, const QString &Aregisteringcompany_SenderID,
                const QString &Aregisteringcompany_Email, const QString &ASubmitter_3LetterCode,
                const QString &AReceiver_3LetterCode, ExportClock clock = {});

    /// "IRS".
    QString ExportType() const override;
    /// Names the file "<folder>/ISWCP_yyyy-mm-ddThh-nn-ss_<receiver>_<submitter>_315_Resolutions.json"
    /// (also in FFilename); false when it exists and the user does not want it replaced.
    bool DefineFilename(const QString &AFilename) override;
    void AddFileHeaders() override;
    /// At most one submission line; works with an ISWC, without parties or with
    /// a party missing its IPI are reported and left out.
    void AddWork(int PassNumber, TWork &AWork) override;
    void AddFileFooters() override;
    /// Writes the file when it holds a submission. Otherwise says there is
    /// nothing to export, writes nothing and empties FFilename, so that nothing
    /// is uploaded or recorded. Throws ExportError when the file cannot be written.
    void SaveFile() override;

    TXMLStringList sl;
    QDateTime ExportDT;
    QString filename;
    int NbOeuvres = 0;
    QString registeringcompany_IPI;
    QString registeringcompany_SenderID;
    QString registeringcompany_Email;
    QString Submitter_3LetterCode;
    QString Receiver_3LetterCode;

private:
    QString m_sourceDb;   // the agency code as a JSON number
    QString m_nameNumber; // the company's IPI as a JSON number
};

/// The exporter of the format "IRS" for the export window: the sending
/// company's IPI, sender id, e-mail and three-letter code, and the third
/// party's agency code.
std::unique_ptr<AbstractExporter> NewIRSExporter(const ExportFormatContext &context);

} // namespace kest::exporting
