#include "exporting/model/AbstractExporter.h"

#include "core/Wtool32.h"

#include <QHash>

#include <mutex>

namespace kest::exporting {

namespace {

struct ReportClassTexts {
    std::mutex mutex;
    QHash<int, QString> texts;
};

// Lives for the whole process: reports can be shown after their exporter is gone.
ReportClassTexts &reportClassTexts()
{
    static ReportClassTexts dictionary;
    return dictionary;
}

// The file-name part of a path, after its last folder separator or drive colon.
QString fileNamePart(const QString &path)
{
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
    std::lock_guard lock(d.mutex);
    if (!d.texts.contains(reportClass))
        d.texts.insert(reportClass, text);
}

QString ReportClassMessage(int reportClass)
{
    auto &d = reportClassTexts();
    std::lock_guard lock(d.mutex);
    const auto it = d.texts.constFind(reportClass);
    if (it != d.texts.constEnd())
        return *it;
    return QStringLiteral("Unknown ReportClassMessage ") + QString::number(reportClass);
}

AbstractExporter::AbstractExporter(TReportCallback AReportCallBack, const QString &AThirdPartyName)
    : ThirdPartyName(AThirdPartyName), ReportCallBack(std::move(AReportCallBack))
{
}

AbstractExporter::~AbstractExporter() = default;

bool AbstractExporter::DefineFilename(const QString &AFilename)
{
    FFilename = ExportType();
    if (!AFilename.trimmed().isEmpty()) {
        FFilename = IncludeTrailingBackslashEx(ExtractFolder(AFilename)) + ExportType()
                    + QStringLiteral(" - ") + fileNamePart(AFilename).trimmed();
    }
    return true;
}

void AbstractExporter::AddWork(int PassNumber, TWork &AWork)
{
    ReportNewWork(AWork.idoeu, AWork.title);
}

void AbstractExporter::Report(TReportType ReportType, int ReportClass, const QString &Module,
                              int ObjectId, const QString &ObjectType, const QString &ObjectName,
                              const QString &Message)
{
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
    TWork work;
    int handed = 0;
    exporter.AddFileHeaders();
    for (int pass = 1; pass <= exporter.NumberOfPasses; ++pass) {
        exporter.AddPassHeaders(pass);
        handed = 0;
        for (int i = 0; i < workCount; ++i) {
            work.Clear();
            if (!fill(pass, i, work))
                continue;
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
