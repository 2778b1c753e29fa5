#include "exporting/formats/WorkbookExporter.h"

#include "exporting/formats/XMLStringList.h"

#include <QFileInfo>

namespace kest::exporting {

WorkbookExporter::WorkbookExporter(TReportCallback AReportCallBack, const QString &AThirdPartyName,
                                   const QString &format, const QString &extension, FileFormat fileFormat)
    : AbstractExporter(std::move(AReportCallBack), AThirdPartyName), m_extension(extension), m_fileFormat(fileFormat)
{
    ExportFormat = format;
    sheet = XLS.addSheet();
}

bool WorkbookExporter::DefineFilename(const QString &AFilename)
{
    AbstractExporter::DefineFilename(AFilename);
    // Only the file's own name counts, as for the text formats.
    if (!QFileInfo(FFilename).fileName().toLower().contains(m_extension))
        FFilename += m_extension;
    return ConfirmFileOverwrite(FFilename);
}

void WorkbookExporter::SaveFile()
{
    const kest::sheet::WorkbookWriter::SaveResult saved = XLS.save(FFilename, m_fileFormat);
    // The reason names the file when the writer knows it did not reach it; a
    // sheet too large for the format is named by the sheet alone.
    if (!saved)
        throw ExportError(saved.error.contains(FFilename) ? saved.error
                                                          : FFilename + QStringLiteral(": ") + saved.error);
}

} // namespace kest::exporting
