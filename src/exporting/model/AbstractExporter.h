#pragma once

// The base of the catalogue export formats. A driver builds one exporter per
// third party and format, feeds it the selected works pass by pass and has it
// save its file. An exporter never stops a run for a data problem: it reports
// the problem through the driver's callback, with a report class whose text
// comes from the process-wide dictionary below.

#include "exporting/model/ExportModel.h"

#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace kest::exporting {

/// An error an exporter raises (bad settings, a file it cannot write, a
/// programming error); it ends the current action with its text.
class ExportError : public std::runtime_error
{
public:
    explicit ExportError(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString &message() const noexcept { return m_message; }

private:
    QString m_message;
};

/// Kind of a report; the report table stores them as 1 to 4.
enum class TReportType { rtInfo, rtWarning, rtError, rtFatal };

class AbstractExporter;

/// Where reports go: Sender, ThirdPartyName, ReportType, ReportClass, Module,
/// WorkId, WorkTitle, ObjectId, ObjectType ("W" work, "AD" rights holder),
/// ObjectName, Message (the detail put into the class's text).
using TReportCallback = std::function<void(
    AbstractExporter *Sender, const QString &ThirdPartyName, TReportType ReportType,
    int ReportClass, const QString &Module, int WorkId, const QString &WorkTitle, int ObjectId,
    const QString &ObjectType, const QString &ObjectName, const QString &Message)>;

/// Adds the text of a report class unless the class already has one (the first text stays).
void RegisterReportClassMessage(int reportClass, const QString &text);
/// The text of a report class, or "Unknown ReportClassMessage " and the class number.
QString ReportClassMessage(int reportClass);

// The report classes by who registers them. The texts are format patterns with
// one text argument ("%s"), a percent sign written "%%".
/// Classes 1 to 7, registered by the catalogue export window when it is created.
void RegisterExportWindowReportClasses();
/// Class 101, registered at program start.
void RegisterStartReportClasses();
/// Classes 201 to 216, registered by each CWR exporter.
void RegisterCwrReportClasses();
/// Classes 301 to 304, registered by each SCPP exporter.
void RegisterScppReportClasses();
/// Classes 401 to 403, registered by each ISWC submission exporter.
void RegisterIswcReportClasses();

class AbstractExporter
{
public:
    /// One pass, format "UNKNOWNFORMAT", no current work (-1).
    AbstractExporter(TReportCallback AReportCallBack, const QString &AThirdPartyName);
    virtual ~AbstractExporter();
    AbstractExporter(const AbstractExporter &) = delete;
    AbstractExporter &operator=(const AbstractExporter &) = delete;

    /// Name of the export type: it begins the default file name and is stored
    /// with the export's record.
    virtual QString ExportType() const = 0;
    /// Sets FFilename to ExportType alone, or, for a name that is not blank, to
    /// its folder (with a final "/", "./" when it has none), ExportType, " - "
    /// and its trimmed file-name part. Returns true.
    virtual bool DefineFilename(const QString &AFilename);
    virtual void AddFileHeaders() = 0;
    virtual void AddFileFooters() {}
    virtual void AddPassHeaders(int passnumber) {}
    virtual void AddPassFooters(int passnumber) {}
    /// Makes the work the current work of the reports; formats call it first.
    virtual void AddWork(int PassNumber, TWork &AWork);
    /// Registration track sequence of a recording; -1 unless a format numbers them.
    virtual int GetRegTrackSeq(const TRecording &ARec) { return -1; }
    /// Writes the file to FFilename (or names it first, as the format says).
    virtual void SaveFile() = 0;

    /// Sends a report to the callback (dropped without one), naming the current work.
    void Report(TReportType ReportType, int ReportClass, const QString &Module, int ObjectId,
                const QString &ObjectType, const QString &ObjectName, const QString &Message);
    /// The same about the work itself: object 0, type "W", no name.
    void Report(TReportType ReportType, int ReportClass, const QString &Module,
                const QString &Message);
    void ReportNewWork(int idoeu, const QString &title);

    QString FFilename;
    QString ThirdPartyName;
    int idExport = 0;
    int NumberOfPasses = 1;
    QString ExportFormat = QStringLiteral("UNKNOWNFORMAT");
    TReportCallback ReportCallBack;
    int Rep_CurrentIdOeu = -1;
    QString Rep_CurrentTitle;
};

/// The exporters a driver has built: it owns them and frees them with itself;
/// none is removed before.
class TExportList
{
public:
    /// Takes the exporter and returns its index.
    int Add(std::unique_ptr<AbstractExporter> exporter)
    {
        m_items.push_back(std::move(exporter));
        return int(m_items.size()) - 1;
    }
    AbstractExporter *Items(int index) const { return m_items.at(size_t(index)).get(); }
    int Count() const { return int(m_items.size()); }

private:
    std::vector<std::unique_ptr<AbstractExporter>> m_items;
};

/// Fills the work for one pass: the driver's reading of one selected work.
/// The work arrives cleared; returning false skips it in this pass.
using WorkFiller = std::function<bool(int pass, int index, TWork &work)>;

/// The calling protocol of a format: AddFileHeaders; for each pass from 1,
/// AddPassHeaders, every work (cleared, filled, each recording numbered by
/// GetRegTrackSeq, handed to AddWork unless the filler skips it),
/// AddPassFooters; then AddFileFooters and, when save is set, SaveFile.
/// Returns the number of works handed over in the last pass. Errors of the
/// exporter or the filler propagate.
int RunExportProtocol(AbstractExporter &exporter, int workCount, const WorkFiller &fill,
                      bool save = true);

} // namespace kest::exporting
