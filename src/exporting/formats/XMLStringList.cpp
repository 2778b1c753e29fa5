/*
 * Serializes a list of text lines to the bytes of a registration file, makes values fit for XML
 * and asks before a file is overwritten. SaveToFile goes through WriteTo, which sends the result
 * of Bytes in one write, so a file and any other sink receive the same content.
 */
#include "exporting/formats/XMLStringList.h"

#include "core/Wtool32.h"
#include "exporting/model/ExportSink.h"
#include "l10n/LanguageManager.h"
#include "platform/ui/Dialogs.h"

#include <QFileInfo>

namespace kest::exporting {

QByteArray TXMLStringList::Bytes() const
{
    QByteArray out("\xEF\xBB\xBF");
    for (const QString &line : *this) {
        out += line.toUtf8();
        out += "\r\n";
    }
    return out;
}

void TXMLStringList::WriteTo(Sink &sink) const
{
    sink.write(Bytes());
}

void TXMLStringList::SaveToFile(const QString &path) const
{
    FileSink sink(path);
    WriteTo(sink);
    sink.commit();
}

namespace {

bool xmlCannotHold(char16_t c)
{
    return (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || c == 0xFFFE || c == 0xFFFF;
}

} // namespace

QString XmlText(const QString &value)
{
    // Escaping comes first; the loop then swaps one UTF-16 unit for one blank, so the length and
    // the index stay valid.
    QString s = XmlEscape(value);
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
            ++i; // a character beyond the basic plane is fine as a pair
        } else if (c.isSurrogate() || xmlCannotHold(c.unicode())) {
            s[i] = QLatin1Char(' ');
        }
    }
    return s;
}

bool ConfirmFileOverwrite(const QString &path)
{
    // A path that is free returns at once, without a dialog.
    if (!QFileInfo::exists(path))
        return true;
    const QString text = Fmt(LangText(QStringLiteral("@lib_catalogexports.Ask_FileAlreadyExistsOverwrite"),
                                      QString::fromUtf8("Le fichier %s existe déjà, l'écraser ?")),
                             path);
    // Cancel, or any other answer than Yes, counts as a refusal.
    return kest::ui::Dialogs::confirm(text, kest::ui::Dialogs::Buttons::YesCancel, {},
                                      kest::ui::Dialogs::Icon::Warning)
           == kest::ui::Dialogs::Answer::Yes;
}

} // namespace kest::exporting
