/*
 * Holds the common steps of the delimited formats: DefineFilename settles the name and hands it to
 * Exp, so it must run before SaveFile, which lets Exp write the table.
 */
#include "exporting/formats/DelimitedTextExporter.h"
#include "exporting/formats/XMLStringList.h"

#include "core/Wtool32.h"

#include <QFileInfo>

namespace kest::exporting {

// Rounding twice can differ from rounding once: 0.134996 becomes 0.1350 and then 0.14, where a
// single step would give 0.13.
Currency RoundPart(double value)
{
    return RoundCurrency2(Currency::fromDouble(value));
}

DelimitedTextExporter::DelimitedTextExporter(TReportCallback AReportCallBack, const QString &AThirdPartyName,
                                             const QString &format, const QString &extension, QChar delimiter)
    : AbstractExporter(std::move(AReportCallBack), AThirdPartyName), m_extension(extension)
{
    ExportFormat = format;
    Exp.FWantExcel = false;
    Exp.FDelimiter = delimiter;
}

bool DelimitedTextExporter::DefineFilename(const QString &AFilename)
{
    AbstractExporter::DefineFilename(AFilename);
    // Only the file's own name counts: a folder named "x.csv.d" gives no extension.
    if (!QFileInfo(FFilename).fileName().toLower().contains(m_extension))
        FFilename += m_extension;
    Exp.FFileName = FFilename;
    return ConfirmFileOverwrite(FFilename);
}

void DelimitedTextExporter::SaveFile()
{
    Exp.SaveFile();
}

} // namespace kest::exporting
