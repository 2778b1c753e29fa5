#pragma once

// The declaration of sound recordings for the producers' collecting society:
// one XML document per receiving third party, one SoundRecording element for
// each recording with a duration of every exported work. Each recording is
// identified by an id built from the declaring party's id and a number the
// database keeps per ISRC (registrationtracking), so that a recording keeps
// its id from one declaration to the next.

#include "exporting/formats/XMLStringList.h"
#include "exporting/model/AbstractExporter.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <initializer_list>
#include <memory>

namespace kest::db {
class PgConnection;
class PgQuery;
}

namespace kest::exporting {

struct ExportFormatContext;

class ScppExporter : public AbstractExporter
{
public:
    /// Loads the label ids of the list "Label codes SCPP" (a duplicate label shows
    /// its message and keeps the first id). Throws ExportError for a negative party
    /// id, DbError when the list cannot be read.
    ScppExporter(TReportCallback AReportCallBack, int AIdThirdParty, const QString &AThirdPartyName,
                 int APartyID, const QString &APartyName, bool AIsLicensed,
                 kest::db::PgConnection &connection, ExportClock clock = {});
    ~ScppExporter() override;

    /// "SCPP".
    QString ExportType() const override;
    /// Names the document "<folder>/yyyymmddhhnnss_phonos.xml" (also in FFilename);
    /// false when the file exists and the user does not want it replaced.
    bool DefineFilename(const QString &AFilename) override;
    void AddFileHeaders() override;
    /// The SoundRecording elements of the work's recordings that have a duration.
    /// Throws ExportError for a recording whose number is negative, DbError when
    /// the carriers cannot be read.
    void AddWork(int PassNumber, TWork &AWork) override;
    /// The recording's number for this third party and party, given once and kept
    /// in registrationtracking (committed at once). Throws DbError.
    int GetRegTrackSeq(const TRecording &ARec) override;
    void AddFileFooters() override;
    /// Writes the document to filename. Throws ExportError when it cannot.
    void SaveFile() override;

    /// The 14-character id of the recording numbered seq. Throws ExportError for a
    /// negative number.
    QString ScppRecordingId(int seq) const;

    int idthirdparty = 0;
    TXMLStringList sl;
    QDateTime ExportDT;
    QString filename;
    int NbPhonogrammes = 0;
    int codedeclarantscpp = 0;
    QString nomdeclarantscpp;
    bool IsLicensed = false;
    /// Label name in upper case (a to z) to its id.
    QHash<QString, QString> labelscppids;

private:
    void loadLabelIds();
    void addRecording(const TWork &work, const TRecording &rec, bool lyrics);
    void addArtists(const TWork &work, const TRecording &rec, bool &artistWritten);
    void addCreators(const TWork &work, const char *element, std::initializer_list<const char *> roles);
    void addNamedParty(const char *element, const TShareHolder &holder);
    void addCarriers(const TWork &work, const TRecording &rec, const QString &territory);

    std::unique_ptr<kest::db::PgQuery> q1;
};

/// The two-digit check key of a 12-character raw id. Throws EAssertionFailed
/// "RawId devrait faire 12 caractères" for any other length.
QString ComputeScppKey(const QString &rawId);
/// The territory of an ISRC's country part: upper-cased, UK read as GB, QM, QZ
/// and DG as US, FX as FR.
QString TerritoryFromIsrc(const QString &code);
/// Accents folded, then every "&" as "ET".
QString CleanPartyName(const QString &text);

/// The exporter of the format "SCPP" for the export window: the sending
/// company's party id, name and licence flag. Throws ExportError for a party id
/// that is no whole number.
std::unique_ptr<AbstractExporter> NewScppExporter(const ExportFormatContext &context);

} // namespace kest::exporting
