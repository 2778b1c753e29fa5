/*
 * Turns a saved query into an XML file and back. LoadFromFile empties the object, parses the file
 * with pugixml and fills the parameters, columns, SQL text and labels, while ToXml checks the
 * texts and builds the same layout by hand for SaveToFile to put on disk. The two sides are joined
 * only by attribute names, so a name changed in one must change in the other. Failures to open,
 * parse, check or write are thrown as QueryFileError with a message from LangText. TrimQueryText
 * strips the blank lines that the file layout leaves around the SQL.
 */
#include "tools/zelRequete.h"

#include "core/Wtool32.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"

#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

#include <pugixml.hpp>

namespace kest::tools {

namespace {

// These messages are functions rather than constants, so LangText is asked again at each use.
// Callers pass the file name first and the reason after it, and a translation has to keep its
// placeholders fit for that order.
QString Err_CannotOpen()
{
    return LangText(QStringLiteral("@zelRequete.Err_CannotOpen"), QStringLiteral("Impossible d'ouvrir le fichier %s : %s"));
}
QString Err_NotXml()
{
    return LangText(QStringLiteral("@zelRequete.Err_NotXml"),
                    QStringLiteral("Le fichier %s n'est pas un document XML valide : %s (position %d)"));
}
QString Err_CannotWrite()
{
    return LangText(QStringLiteral("@zelRequete.Err_CannotWrite"), QStringLiteral("Impossible d'écrire le fichier %s : %s"));
}
QString Err_BadCharacter()
{
    return LangText(QStringLiteral("@zelRequete.Err_BadCharacter"),
                    QStringLiteral("%s contient un caractère qu'un fichier XML ne peut pas contenir (U+%s)."));
}

// Tells a missing attribute from an empty one: pugixml's empty() is true only when the attribute
// does not exist. So label="" sets present to true and returns an empty string, which lets
// LoadFromFile replace a default label by an empty one.
QString attr(const pugi::xml_node &node, const char *name, bool &present)
{
    const pugi::xml_attribute a = node.attribute(name);
    present = !a.empty();
    return present ? QString::fromUtf8(a.value()) : QString();
}

/// Every text below node, CDATA sections included, in document order.
void appendText(const pugi::xml_node &node, QString &out)
{
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        switch (child.type()) {
        case pugi::node_pcdata:
        case pugi::node_cdata: out += QString::fromUtf8(child.value()); break;
        // Text inside nested elements counts too: "a<b>c</b>d" under the query gives "acd". Other
        // node kinds, such as comments, add nothing.
        case pugi::node_element: appendText(child, out); break;
        default: break;
        }
    }
}

/// The first code point XML 1.0 cannot carry (controls other than TAB, LF and CR,
/// lone surrogates, U+FFFE and U+FFFF); 0 when none.
char32_t forbiddenCharacter(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        // A character beyond U+FFFF takes two units in a QString. A high surrogate followed by a
        // low one is skipped as a pair; a high one at the end of the text, or before anything
        // else, is returned as the offender.
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 < text.size() && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
                ++i;
                continue;
            }
            return c;
        }
        // Low surrogates that belong to a pair were already stepped over above, so one met here
        // stands alone.
        if (QChar::isLowSurrogate(c))
            return c;
        if ((c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || c == 0xFFFE || c == 0xFFFF)
            return c;
    }
    return 0;
}

// Stops a save with the field named in the message. The code is padded to four hexadecimal digits:
// a vertical tab, 0x0B, is shown as U+000B.
void checkText(const QString &fieldName, const QString &text)
{
    if (const char32_t c = forbiddenCharacter(text))
        throw QueryFileError(Fmt(Err_BadCharacter(), fieldName,
                                 QStringLiteral("%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper()));
}

/// An attribute value: the usual entities, and line breaks and tabs as character
/// references, since a parser reads a raw one in an attribute as a space.
QString attrValue(const QString &text)
{
    // The entities must come first: escaping after the replacements would turn the ampersand of
    // "&#10;" into "&amp;" and the line break would come back as plain characters.
    QString out = XmlEscape(text);
    out.replace(QLatin1Char('\r'), QLatin1String("&#13;"));
    out.replace(QLatin1Char('\n'), QLatin1String("&#10;"));
    out.replace(QLatin1Char('\t'), QLatin1String("&#9;"));
    return out;
}

QString flag(bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); }

} // namespace

// The text is held twice: as UTF-8 for what(), and as a QString that needs no conversion back for
// display.
QueryFileError::QueryFileError(const QString &text)
    : std::runtime_error(text.toStdString())
    , m_text(text)
{
}

// Only the wanted name is lowered here, so an entry is found only if its typ is stored in lower
// case. The first match wins, and the result is null when there is none.
TLookup *TLookupList::findByName(const QString &ATyp)
{
    const QString wanted = ATyp.toLower();
    for (int i = 0; i < Count(); ++i)
        if (Items(i).typ == wanted)
            return &Items(i);
    return nullptr;
}

void TzelRequete::Clear()
{
    FFileName.clear();
    FName.clear();
    FDescription.clear();
    FCategory.clear();
    FName_EN.clear();
    FDescription_EN.clear();
    FCategory_EN.clear();
    FColumns.Clear();
    FParams.Clear();
    FQuery.clear();
}

void TzelRequete::LoadFromFile(const QString &AFilename)
{
    // Clear also wipes FFileName, so the name has to be set after it. When the file cannot be
    // opened or parsed, the object is left empty but already carries the new name.
    Clear();
    FFileName = AFilename;

    QFile file(AFilename);
    if (!file.open(QIODevice::ReadOnly))
        throw QueryFileError(Fmt(Err_CannotOpen(), AFilename, file.errorString()));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw QueryFileError(Fmt(Err_CannotOpen(), AFilename, file.errorString()));

    pugi::xml_document doc;
    // White space between the tags is kept: the text of a query is its whole content.
    const pugi::xml_parse_result parsed = doc.load_buffer(bytes.constData(), size_t(bytes.size()),
                                                          pugi::parse_default | pugi::parse_ws_pcdata,
                                                          pugi::encoding_auto);
    if (!parsed || !doc.document_element())
        throw QueryFileError(Fmt(Err_NotXml(), AFilename, QString::fromUtf8(parsed.description()),
                                 int(parsed.offset)));
    // The name and version of the root element are not checked; only its direct children named
    // param, field and query are read.
    const pugi::xml_node root = doc.document_element();

    bool has = false;
    for (pugi::xml_node node = root.child("param"); node; node = node.next_sibling("param")) {
        TSQLParam &p = FParams.Add();
        const QString name = attr(node, "name", has);
        if (has) {
            p.name = name.toLower();
            // The name serves as label until a label attribute is found below, even an empty one.
            p.libelle = p.name;
        }
        p.typ = attr(node, "type", has).toLower();
        const QString label = attr(node, "label", has);
        if (has)
            p.libelle = label;
        // The type must have been read by now, since it decides how the default is converted. A
        // default given with a type other than int, dbl or str is ignored.
        const QString def = attr(node, "default", has);
        if (has) {
            if (p.typ == u"int")
                p.defaultValue = StrToIntOrZero(def);
            else if (p.typ == u"dbl")
                p.defaultValue = StrToFloatDotOrComma(def);
            else if (p.typ == u"str")
                p.defaultValue = def;
        }
    }

    for (pugi::xml_node node = root.child("field"); node; node = node.next_sibling("field")) {
        TSQLColumn &c = FColumns.Add();
        const QString name = attr(node, "name", has);
        // A field without a name keeps the entry just added to FColumns, but none of its other
        // attributes are read.
        if (!has)
            continue;
        c.name = name.toLower();
        c.libelle = c.name;
        QString v = attr(node, "type", has);
        if (has)
            c.typ = v.toLower();
        v = attr(node, "label", has);
        if (has)
            c.libelle = v;
        v = attr(node, "format", has);
        if (has)
            c.format = v.toLower();
        // Each attribute is paired with the member it fills, so a new flag needs one line here and
        // its counterpart in ToXml. The attribute names are case-sensitive, and "groupe" feeds the
        // member group.
        const struct {
            const char *attribute;
            bool TSQLColumn::*member;
        } flags[] = {{"total", &TSQLColumn::total},   {"count", &TSQLColumn::count},
                     {"groupe", &TSQLColumn::group},  {"iskey", &TSQLColumn::iskey},
                     {"allowModification", &TSQLColumn::allowModification},
                     {"isInvisible", &TSQLColumn::isInvisible}};
        for (const auto &f : flags) {
            v = attr(node, f.attribute, has);
            if (has)
                c.*f.member = StrToIntOrZero(v) > 0;
        }
    }

    // With several query elements the last one gives the SQL, while a label it lacks keeps the
    // value of an earlier one.
    for (pugi::xml_node node = root.child("query"); node; node = node.next_sibling("query")) {
        QString text;
        appendText(node, text);
        // The parser has turned every line end into LF; the model keeps CR LF.
        FQuery = text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
        const struct {
            const char *attribute;
            QString TzelRequete::*member;
        } texts[] = {{"name", &TzelRequete::FName},         {"desc", &TzelRequete::FDescription},
                     {"category", &TzelRequete::FCategory}, {"name_en", &TzelRequete::FName_EN},
                     {"desc_en", &TzelRequete::FDescription_EN},
                     {"category_en", &TzelRequete::FCategory_EN}};
        for (const auto &t : texts) {
            const QString v = attr(node, t.attribute, has);
            if (has)
                this->*t.member = v;
        }
    }
}

QByteArray TzelRequete::ToXml() const
{
    // All the checks run before any output is built, so a refused character throws without a
    // half-made document. Parameters and fields are numbered from 1 in the message, because their
    // names may be empty or be the very text at fault.
    checkText(QStringLiteral("Nom"), FName);
    checkText(QStringLiteral("Description"), FDescription);
    checkText(QStringLiteral("Nom EN"), FName_EN);
    checkText(QStringLiteral("Description EN"), FDescription_EN);
    checkText(QStringLiteral("Category"), FCategory);
    checkText(QStringLiteral("Category EN"), FCategory_EN);
    checkText(QStringLiteral("SQL"), FQuery);
    for (int i = 0; i < FParams.Count(); ++i) {
        const TSQLParam &p = FParams.Items(i);
        const QString where = QStringLiteral("Paramètre %1").arg(i + 1);
        checkText(where, p.name);
        checkText(where, p.typ);
        checkText(where, p.libelle);
    }
    for (int i = 0; i < FColumns.Count(); ++i) {
        const TSQLColumn &c = FColumns.Items(i);
        const QString where = QStringLiteral("Champ %1").arg(i + 1);
        checkText(where, c.name);
        checkText(where, c.typ);
        checkText(where, c.format);
        checkText(where, c.libelle);
    }

    const QString eol = QStringLiteral("\r\n");
    QString out;
    out += QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\" ?>") + eol;
    out += QStringLiteral("<queries version=\"1\">") + eol;
    out += QStringLiteral("\t<query name=\"") + attrValue(FName) + u'"' + eol;
    out += QStringLiteral("\t\tdesc=\"") + attrValue(FDescription) + u'"' + eol;
    out += QStringLiteral("\t\tname_en=\"") + attrValue(FName_EN) + u'"' + eol;
    out += QStringLiteral("\t\tdesc_en=\"") + attrValue(FDescription_EN) + u'"' + eol;
    out += QStringLiteral("\t\tcategory=\"") + attrValue(FCategory) + u'"' + eol;
    out += QStringLiteral("\t\tcategory_en=\"") + attrValue(FCategory_EN) + u'"' + eol;
    out += QStringLiteral("\t>") + eol;
    out += QStringLiteral("<![CDATA[") + eol;
    // A "]]>" in the SQL would end the section: it is split over two sections, which a
    // reader joins back into the same text.
    QString sql = FQuery;
    // For example "a]]>b" becomes "a]]]]><![CDATA[>b": the first section holds "a]]" and the
    // second ">b". Entities are no help here, since a parser does not decode them inside CDATA;
    // appendText joins the sections again.
    sql.replace(QLatin1String("]]>"), QLatin1String("]]]]><![CDATA[>"));
    out += sql + eol;
    out += QStringLiteral("]]>") + eol;
    out += QStringLiteral("\t</query>") + eol;
    for (int i = 0; i < FParams.Count(); ++i) {
        const TSQLParam &p = FParams.Items(i);
        // The three values go in through a single arg call, which fills the markers in one pass.
        // With chained calls, a name containing "%2" would be taken for a marker and replaced.
        out += QStringLiteral("\t<param name=\"%1\" type=\"%2\" label=\"%3\" />")
                   .arg(attrValue(p.name), attrValue(p.typ), attrValue(p.libelle))
               + eol;
    }
    for (int i = 0; i < FColumns.Count(); ++i) {
        const TSQLColumn &c = FColumns.Items(i);
        out += QStringLiteral("\t<field name=\"") + attrValue(c.name) + QStringLiteral("\" type=\"") + attrValue(c.typ)
               + QStringLiteral("\" format=\"") + attrValue(c.format) + QStringLiteral("\" label=\"")
               + attrValue(c.libelle) + QStringLiteral("\" total=\"") + flag(c.total) + QStringLiteral("\" count=\"")
               + flag(c.count) + QStringLiteral("\" groupe=\"") + flag(c.group) + QStringLiteral("\" iskey=\"")
               + flag(c.iskey) + QStringLiteral("\" allowModification=\"") + flag(c.allowModification)
               + QStringLiteral("\" isInvisible=\"") + flag(c.isInvisible) + QStringLiteral("\" />") + eol;
    }
    out += QStringLiteral("</queries>") + eol;
    // The file starts with the UTF-8 byte order mark, in agreement with the encoding declared in
    // its first line.
    return QByteArray("\xEF\xBB\xBF") + out.toUtf8();
}

void TzelRequete::SaveToFile(const QString &AFilename) const
{
    // An empty argument means the file the query was loaded from. Saving under another name does
    // not change FFileName, as the method is const; that is left to the caller.
    const QString target = AFilename.isEmpty() ? FFileName : AFilename;
    // The content is built before the target is touched, so a refused character leaves the
    // existing file as it was.
    const QByteArray bytes = ToXml();
    // A file made read-only stays as it is (a rename would replace it all the same).
    const QFileDevice::Permissions perms = QFile::permissions(target);
    // The existence test lets a new file through, since a missing one has no permissions to show.
    // WriteUser is the right of the current user; the second test also refuses a file without a
    // single write bit when the account could write to it regardless.
    if (QFile::exists(target)
        && (!(perms & QFileDevice::WriteUser)
            || !(perms & (QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther))))
        throw QueryFileError(Fmt(Err_CannotWrite(), target, LangText(QStringLiteral("@zelRequete.Err_ReadOnly"),
                                                                     QStringLiteral("fichier en lecture seule"))));
    // The new file replaces the old one only once it is whole.
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        throw QueryFileError(Fmt(Err_CannotWrite(), target, file.errorString()));
    // A short write or a failed commit both end here. Without a successful commit, QSaveFile
    // discards its temporary file and the previous content stays in place.
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw QueryFileError(Fmt(Err_CannotWrite(), target, file.errorString()));
}

// Cleans the SQL in three steps: trailing white space goes from each line, then blank lines from
// the top, then empty lines from the bottom. Blank lines in the middle and the indentation of the
// first kept line remain. The lines "", "", "SELECT 1 ", "" and a lone tab give "SELECT 1", and a
// text of blanks alone gives an empty string.
QString TrimQueryText(const QString &text, const QString &lineBreak)
{
    // CR LF comes first in the pattern so that it counts as one break; matched as CR and then LF
    // it would add an empty line between every two.
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\n|\r"));
    QStringList lines = text.split(lineEnd);
    for (QString &line : lines) {
        qsizetype n = line.size();
        while (n > 0 && line.at(n - 1).isSpace())
            --n;
        line.truncate(n);
    }
    // Wider than isEmpty: a line holding only control characters up to 0x20 also counts as blank,
    // though isSpace does not cover them all.
    auto blank = [](const QString &line) {
        for (QChar c : line)
            if (c.unicode() > 0x20)
                return false;
        return true;
    };
    while (!lines.isEmpty() && blank(lines.first()))
        lines.removeFirst();
    // Testing for empty is enough for white space here, because the loop above has already cut it
    // from the line ends. This step has to stay after that loop.
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines.join(lineBreak);
}

} // namespace kest::tools
