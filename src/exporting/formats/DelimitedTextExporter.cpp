#include "exporting/formats/DelimitedTextExporter.h"

#include "core/Wtool32.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "platform/ui/Dialogs.h"

#include <QFileInfo>

namespace kest::exporting {

using kest::ui::Dialogs;

bool ConfirmOverwrite(const QString &fileName)
{
    if (!QFileInfo::exists(fileName))
        return true;
    const QString question =
        Fmt(LangText(QStringLiteral("@ExportFormats.Msg_FileExists"), QString::fromUtf8("Le fichier %s existe déjà, l'écraser ?")),
            fileName);
    return Dialogs::confirm(question, Dialogs::Buttons::YesCancel, {}, Dialogs::Icon::Warning)
           == Dialogs::Answer::Yes;
}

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
    return ConfirmOverwrite(FFilename);
}

void DelimitedTextExporter::SaveFile()
{
    Exp.SaveFile();
}

} // namespace kest::exporting
