// The filter loader: reads an XML filter file into the importer's model in a
// fixed order (lookups, sub-zones, options, transformers, file settings,
// zones with their fields, helpers, conditions and scripts, file scripts,
// then the storable-field flags and the tables of table zones). Every fault
// raises EImporterException with the engine's message; what was created up
// to the faulty element stays in the model.

#include "importengine/zelImporter.h"
#include "importengine/zelImporterText.h"
#include "importengine/zelImporterTexts.h"

#include "platform/text/TextCodec.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <pugixml.hpp>

namespace kest::importengine {

namespace {

// The parser's character data is taken as UTF-8, so this is the one place where text crosses from
// the XML tree into QString. The result is a copy and stays valid after the document is gone.
QString str(const pugi::char_t *s) { return QString::fromUtf8(s); }

// Tells a missing attribute from an empty one, which attr() cannot: both read as empty text there.
// Mandatory attributes are therefore tested with this first, and an attribute left out on a cloned
// zone or field leaves the copied value alone.
bool has(const pugi::xml_node &node, const char *name) { return bool(node.attribute(name)); }

// A missing attribute yields an empty string, as pugixml returns an empty value for a null
// attribute. Optional numbers rely on this: intValue(attr(node, "length")) is simply 0 when there
// is no length.
QString attr(const pugi::xml_node &node, const char *name) { return str(node.attribute(name).value()); }

/// The text content of an element: the concatenated text of its children.
QString textContent(const pugi::xml_node &node)
{
    // Only direct text and CDATA children count, joined in document order. A script split over
    // several CDATA sections therefore comes out as one text, while nested elements add nothing.
    QString out;
    for (pugi::xml_node child : node.children())
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            out += str(child.value());
    return out;
}

/// Integer attribute reading: the platform's reading, 0 for what is no number.
int intValue(const QString &text) { return IntegerOrZero(text); }

// Needed beside intValue(), where "0" and a word both give 0. Column offsets such as "+0" must
// pass while "+x" must be refused, and only the ok flag separates the two.
bool isNumber(const QString &text)
{
    bool ok = false;
    IntegerOrZero(text, &ok);
    return ok;
}

// Turns the two-character sequences backslash-t, backslash-r and backslash-n into real control
// characters. XML attribute reading turns a literal tab or line break into a space, so a
// replacement text has to spell them this way.
QString unescapeControls(QString text)
{
    text.replace(QStringLiteral("\\t"), QStringLiteral("\t"));
    text.replace(QStringLiteral("\\r"), QStringLiteral("\r"));
    text.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    return text;
}

// Being noreturn, it ends the caller's path like a throw. Code after a failed null test can
// therefore use the pointer without an else branch.
[[noreturn]] void fail(const QString &message) { throw EImporterException(message); }

} // namespace

// Works for the length of one load and writes straight into the importer instead of building a
// separate model. The steps share no state except that importer, so each one relies on what
// earlier steps have put into it, and names are resolved to pointers as soon as they are read.
class FilterLoader
{
public:
    explicit FilterLoader(TImporter &importer) : m(importer) {}

    void load(const QString &fileName);

private:
    void loadLookups(const pugi::xml_node &root);
    void loadSubZones(const pugi::xml_node &root);
    void loadOptions(const pugi::xml_node &root);
    void loadTransformers(const pugi::xml_node &root);
    void loadSettings(const pugi::xml_node &root);
    void loadZones(const pugi::xml_node &root);
    void loadZone(const pugi::xml_node &node);
    void loadZoneColumn(TImpZone *z, const QString &value);
    void loadZoneActiveTest(TImpZone *z, const pugi::xml_node &node);
    void loadField(TImpZone *z, const pugi::xml_node &node);
    void loadFieldColumn(TImpZone *z, TImpZoneField *f, const QString &value);
    void loadFieldActiveTest(TImpZone *z, TImpZoneField *f, const pugi::xml_node &node);
    void loadFieldChecks(TImpZone *z, TImpZoneField *f, const pugi::xml_node &node);
    void loadHelper(TImpZone *z, TImpZoneField *f, const pugi::xml_node &node);
    void loadNewrec(TImpZone *z, const pugi::xml_node &node);
    void loadFileScripts(const pugi::xml_node &root);
    void finish();

    void applyEngine(const QString &value, bool *recognised = nullptr);
    static QString encodingFromPart(const QString &part);

    /// Refuses a pattern that cannot compile, naming where it stands. The
    /// prefixes the engine strips are taken off first; a pattern holding
    /// "%zg%" is only complete at run time and is left to it.
    void checkPattern(const ImpPattern &p, const QString &where, const char *attribute);

    // A reference to the caller's importer, not owned. It must outlive the loader, which holds
    // because LoadFilter uses the loader as a temporary.
    TImporter &m;
};

// The loader adds to the importer's lists, and nothing on this path empties them first. After an
// exception the importer holds a partly loaded filter, so a caller must not go on as if loading
// had succeeded.
void TImporter::LoadFilter(const QString &AFileName)
{
    FilterLoader(*this).load(AFileName);
}

namespace {

/// The encoding the XML declaration names, empty when it names none.
QByteArray declaredEncoding(const QByteArray &bytes)
{
    // Works on raw bytes, so it recognises only declarations written in an ASCII-compatible
    // encoding at the very start of the file. A UTF-16 file does not match, because each letter
    // there takes two bytes, and its detection is left to the parser.
    if (!bytes.startsWith("<?xml"))
        return {};
    const qsizetype end = bytes.indexOf("?>");
    // Without a closing "?>" the search is held to the first 200 bytes, so the word "encoding"
    // further down in a damaged file is not taken for the declaration.
    const QByteArray decl = bytes.left(end < 0 ? 200 : end);
    const qsizetype at = decl.indexOf("encoding");
    if (at < 0)
        return {};
    // Steps over the 8 letters of "encoding", then over blanks and the equals sign, to reach the
    // opening quote. For encoding="windows-1252" this stops at the double quote, and the text up
    // to the matching quote, windows-1252, is returned.
    qsizetype q = at + 8;
    while (q < decl.size() && (decl.at(q) == ' ' || decl.at(q) == '='))
        ++q;
    if (q >= decl.size() || (decl.at(q) != '"' && decl.at(q) != '\''))
        return {};
    // The closing quote must be the same character as the opening one, since XML allows single or
    // double quotes. An unclosed value counts as no declaration.
    const char quote = decl.at(q);
    const qsizetype close = decl.indexOf(quote, q + 1);
    return close < 0 ? QByteArray() : decl.mid(q + 1, close - q - 1).trimmed();
}

/// " (line L, column C)" of a byte offset of the parser, counted as a text
/// editor shows it: lines from 1 after each LF, columns in characters from 1.
QString placeOf(const QByteArray &bytes, ptrdiff_t offset, pugi::xml_encoding encoding)
{
    // Clamps the parser's offset to the buffer, so an odd offset still gives a place and the
    // slicing below stays in range.
    const qsizetype end = qBound(qsizetype(0), qsizetype(offset), bytes.size());
    QString text;
    const QByteArray head = bytes.left(end);
    // The byte order mark is looked for in the whole buffer, not in the cut head, because an error
    // in the first bytes could leave the head too short to hold it.
    const kest::text::Bom bom = kest::text::detectBom(bytes);
    if (bom == kest::text::Bom::Utf16LE || bom == kest::text::Bom::Utf16BE)
        text = kest::text::TextCodec::forName(bom == kest::text::Bom::Utf16LE ? QStringLiteral("UTF-16LE")
                                                                               : QStringLiteral("UTF-16BE"))
                   .decode(head);
    else if (encoding == pugi::encoding_latin1)
        text = QString::fromLatin1(head);
    else
        text = QString::fromUtf8(head);
    // A decoded byte order mark would count as a character and shift every column on the first
    // line by one.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    const qsizetype lineStart = text.lastIndexOf(u'\n') + 1;
    const qsizetype line = text.count(u'\n') + 1;
    return Fmt(QStringLiteral(" (line %d, column %d)"), qint64(line), qint64(text.size() - lineStart + 1));
}

/// Loads the filter document. Files in an 8-bit encoding that their
/// declaration names (windows-1252, ISO-8859-15, …) are decoded first, as
/// the XML reader itself knows only the Unicode encodings and Latin-1.
QString loadDocument(pugi::xml_document &doc, const QString &fileName)
{
    // Returns the reason for a failure as text and an empty string for success. The caller turns
    // the text into EFilterFileError, so opening, decoding and parsing faults all reach the user
    // as the same exception with the file name.
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    QByteArray bytes = file.readAll();
    pugi::xml_encoding encoding = pugi::encoding_auto;
    // A byte order mark outranks the declaration: the file is then passed on undecoded and the
    // parser works out the encoding itself.
    if (kest::text::detectBom(bytes) == kest::text::Bom::None) {
        const QByteArray declared = declaredEncoding(bytes).toUpper();
        // Declarations of the UTF-8 and UTF-16 families are left to the parser. Every other
        // declared name goes through the text codec, whose failure for a name or content it cannot
        // handle becomes the returned reason.
        if (!declared.isEmpty() && !declared.startsWith("UTF-8") && !declared.startsWith("UTF8")
            && !declared.startsWith("UTF-16")) {
            try {
                bytes = kest::text::TextCodec::forName(QString::fromLatin1(declared)).decode(bytes).toUtf8();
                // The text still carries its old declaration, for example windows-1252, though its
                // bytes are now UTF-8. Naming the encoding explicitly keeps the parser from
                // believing the declaration and decoding a second time.
                encoding = pugi::encoding_utf8;
            } catch (const std::exception &e) {
                return QString::fromUtf8(e.what());
            }
        }
    }
    // The parser's error offset refers to this buffer. As bytes was replaced by its decoded form
    // above, placeOf must be given the same bytes and encoding, not the file's original content.
    const pugi::xml_parse_result r = doc.load_buffer(bytes.constData(), size_t(bytes.size()),
                                                     pugi::parse_default, encoding);
    if (!r)
        return QString::fromUtf8(r.description()) + placeOf(bytes, r.offset, encoding);
    if (!doc.document_element())
        return QStringLiteral("No document element found");
    return {};
}

} // namespace

void FilterLoader::load(const QString &fileName)
{
    // Must live until the last step has run, since every xml_node is only a handle into this
    // document. The model keeps string copies and not nodes, so the document can go when load
    // returns.
    pugi::xml_document doc;
    const QString reason = loadDocument(doc, fileName);
    if (!reason.isEmpty())
        throw EFilterFileError(reason, fileName);
    const pugi::xml_node root = doc.document_element();
    // The order of the calls matters. Helpers and fields resolve lookups and sub-zones by name, so
    // those come before zones. The settings refuse transformers for workbooks, so transformers
    // must be loaded by then. Zones take their default pass from MaxPasses and test
    // ReconcileLines, so they follow the settings. finish() needs every zone and field in place.
    loadLookups(root);
    loadSubZones(root);
    loadOptions(root);
    loadTransformers(root);
    loadSettings(root);
    loadZones(root);
    loadFileScripts(root);
    finish();
}

void FilterLoader::checkPattern(const ImpPattern &p, const QString &where, const char *attribute)
{
    // "%zg%" stands for text filled in later, so compiling the raw form could refuse a pattern
    // that is correct once completed. Such a pattern can first fail during an import.
    if (p.pattern.contains(QLatin1String("%zg%")))
        return;
    QString error;
    if (!RegexIsValid(p.pattern, p.caseInsensitive, &error))
        fail(Fmt(QStringLiteral("Expression régulière incorrecte pour %s (%s) : \"%s\" : %s"), where,
                 QString::fromLatin1(attribute), p.pattern, error));
}

// ---------------------------------------------------------------- lookups, sub-zones, options

void FilterLoader::loadLookups(const pugi::xml_node &root)
{
    // Several "lookups" blocks are allowed and are read as one list in document order. The same
    // holds for "subzones" and "zones".
    for (pugi::xml_node lookups : root.children("lookups")) {
        for (pugi::xml_node node : lookups.children("lookup")) {
            auto *t = new TImpLookupTable;
            // The table joins the list before its attributes are checked, so an element with a
            // fault leaves a table that is unnamed or only partly filled. The same create, add,
            // check order is used for sub-zones, transformers, zones, helpers and conditions.
            m.LookupTables.Add(t);
            if (!has(node, "name"))
                fail(QStringLiteral("Chaque lookup doit avoir un \"name\""));
            t->FName = attr(node, "name");
            if (!has(node, "valuetype"))
                fail(Fmt(QStringLiteral("Le lookup \"%s\" n'a pas de \"valuetype\""), t->FName));
            // The type words are compared exactly here, so "String" is refused, whereas an
            // option's type is lowercased first and accepts it. The type must be settled before
            // the entries, which are converted by it.
            const QString vt = attr(node, "valuetype");
            if (vt == QLatin1String("string")) t->fValueType = iftString;
            else if (vt == QLatin1String("integer")) t->fValueType = iftInteger;
            else if (vt == QLatin1String("float")) t->fValueType = iftFloat;
            else if (vt == QLatin1String("boolean")) t->fValueType = iftBoolean;
            else if (vt == QLatin1String("date")) t->fValueType = iftDate;
            else fail(Fmt(QStringLiteral("valuetype \"%s\" inconnue pour le lookup %s"), vt, t->FName));

            for (pugi::xml_node entry : node.children("entry")) {
                if (!has(entry, "key"))
                    fail(Fmt(QStringLiteral("Lookup %s : une entrée n'a pas de \"key\""), t->FName));
                const QString key = attr(entry, "key");
                if (!has(entry, "value"))
                    fail(Fmt(QStringLiteral("Lookup %s : l'entrée de clé %s n'a pas de \"value\""), t->FName, key));
                const QString text = attr(entry, "value");
                ImpVariant v;
                // Conversion faults from any of the value types are caught below and raised again
                // with the table and the key, since the bare message would not tell which entry of
                // a long table is wrong.
                try {
                    switch (t->fValueType) {
                    case iftString: v = ImpVariant(text); break;
                    case iftInteger: {
                        bool ok = false;
                        // Read as 64 bits and then held to the range of int, because the variant
                        // stores an int. "3000000000" lies above 2147483647 and is refused instead
                        // of wrapping to a negative number.
                        const qint64 n = ReadPlatformInteger(text, &ok);
                        if (!ok || n < INT_MIN || n > INT_MAX)
                            throw EImporterException(
                                Fmt(QStringLiteral("'%s' n'est pas une valeur entière correcte"), text));
                        v = ImpVariant(int(n));
                        break;
                    }
                    case iftFloat: v = TextToFloatVariant(text); break;
                    case iftBoolean: v = TextToBooleanVariant(text); break;
                    case iftDate: v = TextToDateVariant(text); break;
                    // None of the type words above sets iftNull, so this branch leaves the value
                    // as it was constructed.
                    case iftNull: break;
                    }
                } catch (const EImporterException &e) {
                    // fail() throws out of the handler, and the handlers beside it do not catch an
                    // exception raised here, so the message is wrapped once only.
                    fail(Fmt(QStringLiteral("Lookup %s : problème de valeur : %s (clé %s)"), t->FName, e.message(), key));
                } catch (const EConvertError &e) {
                    fail(Fmt(QStringLiteral("Lookup %s : problème de valeur : %s (clé %s)"), t->FName, e.message(), key));
                }
                t->SetValue(key, v);
            }
        }
    }
}

void FilterLoader::loadSubZones(const pugi::xml_node &root)
{
    for (pugi::xml_node subzones : root.children("subzones")) {
        for (pugi::xml_node node : subzones.children("subzone")) {
            auto *s = new TImpSubZone;
            m.SubZones.Add(s);
            if (!has(node, "name"))
                fail(QStringLiteral("Chaque subzone doit avoir un \"name\""));
            s->fname = attr(node, "name");
            if (!has(node, "col"))
                fail(Fmt(QStringLiteral("La subzone %s doit avoir un \"col\""), s->fname));
            // Text that is not a number gives column 0 without an error; only a missing "col" is
            // refused.
            s->fCol = intValue(attr(node, "col"));
            if (!has(node, "regex"))
                fail(Fmt(QStringLiteral("La subzone %s doit avoir une \"regex\""), s->fname));
            s->fRegex = attr(node, "regex");
            // The stored fRegex keeps the text as written, with any prefix. Only the parsed copy
            // made here is compiled for the check.
            checkPattern(ParsePositionPattern(s->fRegex), QStringLiteral("la subzone ") + s->fname, "regex");
            if (!has(node, "skipline"))
                fail(Fmt(QStringLiteral("Vous devez préciser \"skipline=1 ou 0\" pou la subzone %s"), s->fname));
            s->fSkipLine = FlagValue(attr(node, "skipline"));
        }
    }
}

void FilterLoader::loadOptions(const pugi::xml_node &root)
{
    for (pugi::xml_node node : root.children("option")) {
        // Tested before the option is created, unlike the other elements: a nameless option adds
        // nothing to the list, while one with a missing or unknown type has already been added.
        if (!has(node, "name"))
            fail(QStringLiteral("Chaque option doit avoir un \"name\""));
        auto *o = new TImpOption;
        m.Options.Add(o);
        o->fname = attr(node, "name");
        if (!has(node, "type"))
            fail(QStringLiteral("Chaque option doit avoir un \"type\""));
        const QString type = attr(node, "type").toLower();
        if (type == QLatin1String("string")) o->ftype = iftString;
        else if (type == QLatin1String("integer")) o->ftype = iftInteger;
        else if (type == QLatin1String("boolean")) o->ftype = iftBoolean;
        else if (type == QLatin1String("float")) o->ftype = iftFloat;
        else if (type == QLatin1String("date")) o->ftype = iftDate;
        else fail(Fmt(tr::TypeOptionInconnu(), type, o->fname));
        if (has(node, "required"))
            o->required = FlagValue(attr(node, "required"));
        if (has(node, "checkregex"))
            o->checkregex = attr(node, "checkregex");
        // Converted by the option's type, so this must stay below the type selection. An option
        // without the attribute keeps the default it was constructed with.
        if (has(node, "defaultvalue"))
            o->defaultvalue = ValueFromText(o->ftype, attr(node, "defaultvalue"));
        if (has(node, "description"))
            o->desc = attr(node, "description");
        if (has(node, "description_en"))
            o->desc_en = attr(node, "description_en");
        if (has(node, "hint"))
            o->hint = attr(node, "hint");
        if (has(node, "hint_en"))
            o->hint_en = attr(node, "hint_en");
    }
}

void FilterLoader::loadTransformers(const pugi::xml_node &root)
{
    for (pugi::xml_node node : root.children("transformer")) {
        auto *t = new TImpTransformer;
        m.Transformers.Add(t);
        if (!has(node, "section"))
            fail(QStringLiteral("Chaque transformer doit avoir une \"section\""));
        // Uppercased so that the section may be written in any case. "both" and "h+b" lead to the
        // same value as "HEADER+BODY".
        const QString section = attr(node, "section").toUpper();
        if (section == QLatin1String("HEADER") || section == QLatin1String("H"))
            t->ASection = istHeaders;
        else if (section == QLatin1String("BODY") || section == QLatin1String("B"))
            t->ASection = istBody;
        else if (section == QLatin1String("HEADER+BODY") || section == QLatin1String("H+B")
                 || section == QLatin1String("BOTH") || section == QLatin1String("HB"))
            t->ASection = istHeadersOrBody;
        else
            fail(QStringLiteral("La section d'un transformer doit être HEADER, BODY ou HEADER+BODY"));
        if (!has(node, "find"))
            fail(QStringLiteral("Le transformer doit avoir un \"find\""));
        t->AFind = attr(node, "find");
        checkPattern(ParseTransformerPattern(t->AFind), QStringLiteral("un transformer"), "find");
        // The three forms exclude each other and the first one present wins: with an "action",
        // neither "replace" nor "replaceall" is read, and with a "replace", "replaceall" is
        // ignored.
        if (has(node, "action")) {
            const QString action = attr(node, "action").toLower();
            if (action != QLatin1String("skipline"))
                fail(Fmt(QStringLiteral("Transformer : Action inconnue : %s"), action));
            t->Action = itaSkipLine;
        } else if (has(node, "replace")) {
            // An empty "replace" is valid and deletes what was found, since presence is tested and
            // not content.
            t->AReplace = unescapeControls(attr(node, "replace"));
        } else if (has(node, "replaceall")) {
            t->AReplaceAll = unescapeControls(attr(node, "replaceall"));
        } else {
            fail(QStringLiteral("Le transformer doit avoir un \"replace\" ou un \"replaceall\" ou une \"action\""));
        }
    }
}

// ---------------------------------------------------------------- file settings

QString FilterLoader::encodingFromPart(const QString &part)
{
    // Recognised names come back in upper case, so "cp1252" gives "CP1252". A missing part or an
    // unknown word gives UTF8, which makes "fileread" and "fileread.utf8" the same.
    const QString u = part.toUpper();
    if (u == QLatin1String("UNICODE") || u == QLatin1String("ANSI") || u == QLatin1String("ASCII")
        || u.startsWith(QLatin1String("CP")))
        return u;
    return QStringLiteral("UTF8");
}

// Splits "engine.encoding" at the dots: "fileread.cp1252" selects eeFileRead with the encoding
// CP1252. An unknown word changes neither Engine nor Encoding and raises no error; only the
// optional flag reports it.
void FilterLoader::applyEngine(const QString &value, bool *recognised)
{
    const QString v = value.toLower();
    // split() returns at least one part even for empty text, so parts.at(0) is valid. The second
    // part has to be tested before it is read.
    const QStringList parts = v.split(QLatin1Char('.'));
    const QString second = parts.size() > 1 ? parts.at(1) : QString();
    bool ok = true;
    if (parts.at(0) == QLatin1String("fileread")) {
        m.Engine = eeFileRead;
        m.Encoding = encodingFromPart(second);
    } else if (v == QLatin1String("memorymap")) {
        m.Engine = eeMemoryMap;
    } else if (parts.at(0) == QLatin1String("stream")) {
        m.Engine = eeStreamReader;
        m.Encoding = encodingFromPart(second);
    } else {
        ok = false;
    }
    if (recognised)
        *recognised = ok;
}

void FilterLoader::loadSettings(const pugi::xml_node &root)
{
    // Only the first "filter" element counts. Without one the importer's settings stay untouched
    // and m_filterSettingsKept is not set.
    const pugi::xml_node node = root.child("filter");
    if (!node)
        return;
    if (!has(node, "type"))
        fail(tr::TypeFichierNonDefini());
    const QString type = attr(node, "type").toLower();
    // Any word other than "xlsrw" and "auto" selects eeCx, which is also what a missing attribute
    // gives, so a misspelt workbook engine raises no error.
    auto workbookEngine = [](const QString &value) {
        const QString e = value.toLower();
        if (e == QLatin1String("xlsrw")) return eeXlsRW;
        if (e == QLatin1String("auto")) return eeAuto;
        return eeCx;
    };
    if (type == QLatin1String("xls")) {
        m.FileType = ftExcel;
        m.Engine = has(node, "engine") ? workbookEngine(attr(node, "engine")) : eeCx;
        // Works only because the transformers were loaded before the settings. With the two steps
        // swapped the count would still be 0 and the combination would pass.
        if (m.Transformers.Count() > 0)
            fail(QStringLiteral("Les transformers ne sont pas admis pour les formats Excel"));
    } else if (type == QLatin1String("csv")) {
        m.FileType = ftCSV;
        // Without an "engine" a csv filter keeps the engine the importer already has, while "fix"
        // sets the memory map itself. The workbook engine goes into its own member, so it does not
        // replace the text engine.
        if (has(node, "engine"))
            applyEngine(attr(node, "engine"));
        m.xlsEngine = has(node, "xlsengine") ? workbookEngine(attr(node, "xlsengine")) : eeCx;
        if (!has(node, "delim"))
            fail(QStringLiteral("Pas de délimiteur indiqué pour un import CSV"));
        const QString delim = attr(node, "delim");
        if (delim.isEmpty())
            fail(QStringLiteral("Le délimiteur indiqué pour un import CSV est vide"));
        // Cleared so that candidates from an earlier "auto" delimiter do not survive when this
        // filter names a fixed one.
        m.PossibleDelim.clear();
        // A dollar sign with two further characters is a character code: "$59" gives 59, the
        // semicolon, and "$09" the tab. Codes below 1 do not match, as character 0 is the mark for
        // automatic choice.
        if (delim.size() == 3 && delim.at(0) == QLatin1Char('$') && intValue(delim.mid(1)) >= 1) {
            m.csvDelim = QChar(intValue(delim.mid(1)));
        } else if (delim == QLatin1String("tab") || delim == QLatin1String("\\t")) {
            m.csvDelim = QChar(9);
        } else if (delim.startsWith(QLatin1String("auto"))) {
            // Character 0 means that the delimiter is still to be chosen. The candidates start at
            // position 5, after "auto" and one separating character: "auto:;," leaves ";,", and a
            // bare "auto" leaves an empty list.
            m.csvDelim = QChar(0);
            m.PossibleDelim = delim.mid(5);
        } else {
            // Only the first character is used. The emptiness test above guarantees that there is
            // one.
            m.csvDelim = delim.at(0);
        }
        if (!has(node, "strsep"))
            m.strsep = QLatin1Char('"');
        else {
            const QString s = attr(node, "strsep");
            // An empty "strsep" differs from a missing one: missing means the double quote, while
            // empty stores character 255 in place of a separator. The test also keeps at(0) off an
            // empty string.
            m.strsep = s.isEmpty() ? QChar(255) : s.at(0);
        }
    } else if (type == QLatin1String("fix")) {
        m.FileType = ftFix;
        if (has(node, "engine"))
            applyEngine(attr(node, "engine"));
        else
            m.Engine = eeMemoryMap;
    } else {
        fail(Fmt(tr::TypeFichierInconnu(), type));
    }

    if (has(node, "maxheader"))
        m.MaxHeader = intValue(attr(node, "maxheader"));
    // "maxpasses" is read only together with "multipassmode" and is mandatory for every mode but
    // "none". The result becomes the default pass of each zone loaded afterwards.
    if (has(node, "multipassmode")) {
        const QString mode = attr(node, "multipassmode").toLower();
        if (mode == QLatin1String("none")) m.MultiPassMode = impmNone;
        else if (mode == QLatin1String("file")) m.MultiPassMode = impmFile;
        else if (mode == QLatin1String("tab")) m.MultiPassMode = impmTab;
        else fail(QStringLiteral("Unknown MultiPassMode (valid are: None, File, Tab)"));
        if (has(node, "maxpasses"))
            m.MaxPasses = intValue(attr(node, "maxpasses"));
        else if (m.MultiPassMode != impmNone)
            fail(QStringLiteral("MultiPass: MaxPasses option is missing"));
    }
    if (has(node, "reconcile")) {
        // Depends on the engine chosen above, so this must stay below the type branches. The
        // presence of the attribute decides, so even reconcile="0" is refused with another engine.
        if (m.Engine != eeFileRead)
            fail(QStringLiteral("reconcile ne fonctionne qu'avec le moteur \"fileread\""));
        m.ReconcileLines = FlagValue(attr(node, "reconcile"));
    }
    if (has(node, "removenulls")) {
        if (m.Engine != eeFileRead)
            fail(QStringLiteral("removenulls ne fonctionne qu'avec le moteur \"fileread\""));
        m.RemoveNulls = FlagValue(attr(node, "removenulls"));
        m.Log(QStringLiteral("  WARNING: removenulls might not work as expected"));
    }
    if (has(node, "unquote"))
        m.Unquote = FlagValue(attr(node, "unquote"));
    if (has(node, "firstmatchingzoneonly"))
        m.FirstMatchingZoneOnly = FlagValue(attr(node, "firstmatchingzoneonly"));

    // Every input file starts again from these (a workbook met by a text
    // filter must not change how the next text file is read).
    m.m_filterEngine = m.Engine;
    // Engine and delimiter are saved as a pair at the end, after every check has passed, so a
    // filter whose settings were refused leaves the kept values as they were.
    m.m_filterDelim = m.csvDelim;
    m.m_filterSettingsKept = true;
}

// ---------------------------------------------------------------- zones

void FilterLoader::loadZones(const pugi::xml_node &root)
{
    // Zones are loaded in document order and can refer by name only to zones already listed. A
    // clone source, a parent or the table of a tableloop must therefore stand earlier in the file.
    for (pugi::xml_node zones : root.children("zones"))
        for (pugi::xml_node node : zones.children("zone"))
            loadZone(node);
}

// Builds the zone in layers: defaults, then the clone's content, then the attributes of this
// element, then its children. Later layers overwrite earlier ones, so moving a step up can let
// copied values win over written ones.
void FilterLoader::loadZone(const pugi::xml_node &node)
{
    auto *z = new TImpZone;
    z->fImporter = &m;
    m.Zones.Add(z);
    z->fZoneType = ztData;
    // Default when "pass" is absent: with maxpasses="3" a zone belongs to pass 3. Cloning and the
    // "pass" attribute come later and may change it.
    z->fPass = m.MaxPasses;

    const bool named = has(node, "name");
    // A placeholder that is not checked for repetition, so several zones may be unnamed.
    QString ownName = QStringLiteral("*noname*");
    if (named) {
        ownName = attr(node, "name");
        // The new zone is already listed with an empty name, so an empty name
        // meets it and is refused like any other repeated name.
        if (m.Zones.FindZoneByName(ownName))
            fail(Fmt(QStringLiteral("Zone %s redeclared"), ownName));
    }
    z->fname = ownName;

    // Exact, case-sensitive search returning the first match in list order. The new zone is
    // already in the list and can be found too, so both clone branches also compare the result
    // with z.
    auto findExact = [this](const QString &name) -> TImpZone * {
        for (TImpZone *zone : m.Zones)
            if (zone->fname == name)
                return zone;
        return nullptr;
    };

    if (has(node, "clone")) {
        const QString source = attr(node, "clone");
        TImpZone *src = findExact(source);
        if (!src || src == z)
            fail(Fmt(QStringLiteral("Zone %s : clone=%s : zone inconnue"), ownName, source));
        z->CloneZone(src, true);
        // Set again because cloning works on the whole zone. This one must end with its own name,
        // as later lookups and messages go by it.
        z->fname = ownName;
    } else if (has(node, "clonenohelper")) {
        const QString source = attr(node, "clonenohelper");
        TImpZone *src = findExact(source);
        if (!src || src == z)
            fail(Fmt(QStringLiteral("Zone %s : clonenohelper=%s : zone inconnue"), ownName, source));
        z->CloneZone(src, false);
        z->fname = ownName;
    }

    const bool levelGiven = has(node, "level");
    // A clone may leave "level" out and keep the level it copied; any other zone must name one.
    if (levelGiven) {
        const QString levelName = attr(node, "level");
        TImpLevel *level = m.Levels.FindLevel(levelName);
        if (!level)
            fail(Fmt(tr::NiveauIncorrectZone(), ownName, levelName));
        z->fLevel = level;
        // Each real level that a zone refers to is marked here. The special none level is left
        // out, since its zones carry no records of a level.
        if (level != m.LevelNone())
            level->NeedsAtLeastOneValidZone = true;
    } else if (!z->fIsClone) {
        fail(Fmt(tr::ZoneSansLevel(), ownName));
    }

    // A clone without its own "level" keeps the copied zone type, and its "type" attribute is then
    // not looked at.
    if (levelGiven || !z->fIsClone) {
        const bool hasType = has(node, "type");
        const QString type = attr(node, "type");
        // On the none level a type is mandatory and must be one of three words. On a real level
        // only "tableloop" has an effect; any other word leaves the type set so far, which for a
        // zone that is no clone is ztData.
        if (z->fLevel == m.LevelNone()) {
            if (!hasType)
                fail(Fmt(tr::ManqueTypeZone(), ownName));
            if (type == QLatin1String("sheetswitch")) z->fZoneType = ztSheetSwitch;
            else if (type == QLatin1String("table")) z->fZoneType = ztTable;
            else if (type == QLatin1String("none")) z->fZoneType = ztNone;
            else fail(Fmt(tr::TypeZoneInconnu(), type, ownName));
        } else if (hasType && type == QLatin1String("tableloop")) {
            z->fZoneType = ztTableLoop;
        }
    }

    // Read before "col", because col="auto" is refused while the zone has no header pattern.
    if (has(node, "ghregex")) {
        z->fghregex = attr(node, "ghregex");
        checkPattern(ParsePositionPattern(z->fghregex), QStringLiteral("la zone ") + ownName, "ghregex");
    }
    if (has(node, "col"))
        loadZoneColumn(z, attr(node, "col"));
    if (has(node, "pass")) {
        const QString pass = attr(node, "pass");
        const int value = intValue(pass);
        // One test refuses both an explicit 0 and text that is no number, as intValue() gives 0
        // for either.
        if (value == 0)
            fail(Fmt(QStringLiteral("zone %s : invalid pass \"%s\""), ownName, pass));
        z->fPass = value;
    }

    if (z->fZoneType == ztTableLoop) {
        if (!has(node, "table"))
            fail(Fmt(QStringLiteral("Il manque table=\"\" pour la zone %s (de type tableloop)"), ownName));
        const QString table = attr(node, "table");
        // Cleared first, so a pointer copied from a cloned zone cannot hide that the table named
        // here was not found.
        z->fTableLoopTable = nullptr;
        for (TImpZone *zone : m.Zones)
            if (zone->fZoneType == ztTable && zone->fname == table) {
                z->fTableLoopTable = zone;
                break;
            }
        if (!z->fTableLoopTable)
            fail(Fmt(QStringLiteral("table=\"%s\" inconnue pour la zone %s (de type tableloop)"), table, ownName));
        if (!has(node, "parentkey"))
            fail(Fmt(QStringLiteral("Il manque parentkey=\"\" pour la zone %s (de type tableloop)"), ownName));
        z->fTableLoopParentKey = attr(node, "parentkey");
        if (!has(node, "key"))
            fail(Fmt(QStringLiteral("Il manque key=\"\" pour la zone %s (de type tableloop)"), ownName));
        const QString key = attr(node, "key");
        // Field definitions of a table zone are registered as lowercase "table.field", so table
        // "Clients" with key "id" is searched as "clients.id". Only the table part is lowercased
        // here, so the key itself must be written in lower case.
        const QString wanted = AsciiLower(z->fTableLoopTable->fname) + QLatin1Char('.') + key;
        z->fTableLoopKey = nullptr;
        for (TImpZoneField *f : z->fTableLoopTable->fFields)
            if (f->fFieldDef && f->fFieldDef->fname == wanted) {
                z->fTableLoopKey = f;
                break;
            }
        if (!z->fTableLoopKey)
            fail(Fmt(QStringLiteral("key=\"%s\" inconnue pour la zone %s (de type tableloop)"), key, ownName));
    }

    if (has(node, "subzone")) {
        const QString name = attr(node, "subzone");
        // FindsubZoneByName gives the object itself, so zones and fields naming the same sub-zone
        // share it.
        z->fSubZone = m.SubZones.FindsubZoneByName(name);
        if (!z->fSubZone)
            fail(Fmt(QStringLiteral("zone %s : subzone %s inconnue"), ownName, name));
    }
    if (has(node, "isactivecol"))
        loadZoneActiveTest(z, node);
    if (has(node, "parent")) {
        const QString parentName = attr(node, "parent");
        // The zone can find itself here. The walk up the chain starts at the parent, so a zone
        // naming itself is refused at the first step.
        TImpZone *parent = findExact(parentName);
        if (!parent)
            fail(Fmt(QStringLiteral("parent non trouvée pour la zone %s"), ownName));
        // A parent chain that comes back to the zone would make every walk up
        // the chain endless at run time.
        for (const TImpZone *p = parent; p; p = p->fParent)
            if (p == z)
                fail(Fmt(QStringLiteral("La zone %s ne peut pas avoir pour parent %s : une zone ne peut "
                                        "dépendre ni d'elle-même ni d'une de ses zones filles"),
                         ownName, parentName));
        z->fParent = parent;
    }
    if (has(node, "zonegroup"))
        z->fZoneGroupIdentifier = attr(node, "zonegroup");

    // Children are found through the zone's name, so an unnamed zone has none.
    if (named) {
        // Fields come before the conditions, which look their field up among those already loaded.
        // All "field" and "newrec" children are read, but only the first "onpost" and the first
        // "onopen".
        for (pugi::xml_node field : node.children("field"))
            loadField(z, field);
        for (pugi::xml_node newrec : node.children("newrec"))
            loadNewrec(z, newrec);
        if (pugi::xml_node onpost = node.child("onpost"))
            z->OnPostProg = CompileScript(m, QStringLiteral("la zone ") + ownName + QStringLiteral(".OnPost"),
                                          textContent(onpost));
        if (pugi::xml_node onopen = node.child("onopen"))
            z->OnOpenProg = CompileScript(m, QStringLiteral("la zone ") + ownName + QStringLiteral(".OnOpen"),
                                          textContent(onopen));
    }
    // Applies to every zone type, tables included. As the children of an unnamed zone are skipped,
    // its conditions can only come from a clone.
    if (z->fNewrecConditions.isEmpty())
        fail(Fmt(QStringLiteral("Il manque une newrec condition pour la zone %s"), ownName));
}

void FilterLoader::loadZoneColumn(TImpZone *z, const QString &value)
{
    // Stored as written, before any check, because the text form stays part of the zone beside the
    // number derived from it.
    z->fCol = value;
    if (value.startsWith(QLatin1Char('+')))
        fail(Fmt(QStringLiteral("Une zone ne peut pas avoir un \"col\" commençant par \"+\" (zone %s)"), z->fname));
    if (value.startsWith(QLatin1Char('-')))
        fail(Fmt(QStringLiteral("\"col\" ne peut pas commencer par un tiret \"-\", zone %s"), z->fname));
    if (value == QLatin1String("auto")) {
        // -1 marks a start to be found through the header pattern, which is why "ghregex" must be
        // known by now.
        z->fStart = -1;
        if (z->fghregex.isEmpty())
            fail(Fmt(QStringLiteral("\"ghregex\" obligatoire pour col=\"auto\", zone %s"), z->fname));
        return;
    }
    const qsizetype dash = value.indexOf(QLatin1Char('-'));
    // A leading dash has been refused above, so a dash found here has a start before it. Only that
    // start is used: "C-F" gives the number of column C.
    if (dash > 0) {
        z->fStart = ColumnLettersToNumber(value.left(dash));
        return;
    }
    z->fStart = ColumnLettersToNumber(value);
}

namespace {
/// Start and length of "n,l" and "n-m" references; false for other forms.
bool sliceReference(const QString &value, int *start, int *length)
{
    // The dash decides when both signs are present. With neither form matched the outputs are left
    // untouched, so callers must use them only after a true result.
    const qsizetype dash = value.indexOf(QLatin1Char('-'));
    const qsizetype comma = value.indexOf(QLatin1Char(','));
    if (comma >= 0 && dash < 0) {
        *start = ColumnLettersToNumber(value.left(comma));
        *length = intValue(value.mid(comma + 1));
        return true;
    }
    if (dash > 0) {
        *start = ColumnLettersToNumber(value.left(dash));
        // The end is inclusive: "3-7" starts at 3 and has the length 7 - 3 + 1 = 5, the same slice
        // as "3,5". An open end such as "3-" gives the length 0. The end is read as a number,
        // while the start goes through the column reading.
        const QString end = value.mid(dash + 1);
        *length = end.isEmpty() ? 0 : intValue(end) - *start + 1;
        return true;
    }
    return false;
}
} // namespace

// Reads the column and pattern that decide whether the zone is active. The checks for "auto" and
// for leading signs must precede the slice reading, which would otherwise take a leading comma as
// an empty start.
void FilterLoader::loadZoneActiveTest(TImpZone *z, const pugi::xml_node &node)
{
    const QString col = attr(node, "isactivecol");
    z->fIsActiveCol = col;
    if (!has(node, "isactiveregex"))
        fail(Fmt(QStringLiteral("Il manque isactiveregex=\"\" pour la zone %s"), z->fname));
    z->fIsActiveRegex = attr(node, "isactiveregex");
    checkPattern(ParsePositionPattern(z->fIsActiveRegex), QStringLiteral("la zone ") + z->fname, "isactiveregex");
    if (has(node, "isactiverowdelta"))
        z->fIsActiveRowDelta = intValue(attr(node, "isactiverowdelta"));
    // An empty column is accepted, with the pattern and the row delta already stored. Start and
    // length keep their earlier values.
    if (col.isEmpty())
        return;
    if (col == QLatin1String("auto"))
        fail(Fmt(QStringLiteral("IsActiveCol ne peut pas être \"auto\", zone %s"), z->fname));
    if (col.startsWith(QLatin1Char('+')))
        fail(Fmt(QStringLiteral("IsActiveCol ne peut pas commencer par un \"+\", zone %s"), z->fname));
    if (col.startsWith(QLatin1Char(',')))
        fail(Fmt(QStringLiteral("\"col\" ne peut pas commencer par une virgule, zone %s"), z->fname));
    if (col.startsWith(QLatin1Char('-')))
        fail(Fmt(QStringLiteral("\"isactivecol\" ne peut pas commencer par un tiret \"-\", zone %s"), z->fname));
    int start = 0;
    int length = 0;
    // A slice sets start and length together; a plain column sets the start alone.
    if (sliceReference(col, &start, &length)) {
        z->fIsActiveStart = start;
        z->fIsActiveLength = length;
        return;
    }
    z->fIsActiveStart = ColumnLettersToNumber(col);
}

// ---------------------------------------------------------------- fields

void FilterLoader::loadField(TImpZone *z, const pugi::xml_node &node)
{
    if (!has(node, "name"))
        fail(Fmt(tr::ChampSansNom(), z->fname));
    const QString name = attr(node, "name");
    TImpZoneField *f = z->FindFieldByName(name);
    const bool isNew = f == nullptr;
    if (f) {
        // A repeated name is a fault in an ordinary zone, but in a clone it is how a copied field
        // is adjusted.
        if (!z->fIsClone)
            fail(Fmt(QStringLiteral("Zone %s : champ %s redéclaré"), z->fname, name));
        // Done before this element's helpers are read at the end, so those replace the copied
        // ones. Without the flag they are added after them.
        if (has(node, "clearhelpers") && FlagValue(attr(node, "clearhelpers")))
            f->fHelpers.Clear();
    } else {
        const QString lname = AsciiLower(name);
        // Held by a unique_ptr until it enters the zone, so a refusal for a bad type or tablefield
        // frees the field and leaves the zone's list unchanged.
        auto field = std::make_unique<TImpZoneField>();
        if (z->fZoneType == ztTable) {
            if (!has(node, "type"))
                fail(Fmt(QStringLiteral("Zone %s : manque un type pour le champ %s"), z->fname, lname));
            const QString type = attr(node, "type").toLower();
            impFieldType ft = iftString;
            if (type == QLatin1String("str")) ft = iftString;
            else if (type == QLatin1String("int")) ft = iftInteger;
            else if (type == QLatin1String("flt")) ft = iftFloat;
            else if (type == QLatin1String("dat")) ft = iftDate;
            else if (type == QLatin1String("boo")) ft = iftBoolean;
            else fail(Fmt(tr::TypeChampInconnu(), z->fname, type, lname));
            int length = 0;
            if (ft == iftString) {
                // A missing, zero or non-numeric length gives 200 for text. Other types keep the
                // length 0.
                length = intValue(attr(node, "length"));
                if (length == 0)
                    length = 200;
            }
            // A table zone defines its own fields instead of using known ones. The zone prefix
            // keeps equal names in two tables apart: "ID" in "Clients" becomes "clients.id", the
            // form that the tableloop key search expects.
            field->fFieldDef = m.AddFieldDef(nullptr, AsciiLower(z->fname) + QLatin1Char('.') + lname, ft,
                                             static_cast<void *>(nullptr), length);
        } else if (z->fZoneType == ztTableLoop) {
            if (!has(node, "tablefield"))
                fail(Fmt(QStringLiteral("Il manque tablefield=\"\" pour le champ %s / zone %s (de type tableloop)"),
                         lname, z->fname));
            // Compared with the short name, without the table prefix, and with exact case. As the
            // definitions were registered in lower case, "tablefield" must be lowercase too.
            const QString tablefield = attr(node, "tablefield");
            if (z->fTableLoopTable)
                for (TImpZoneField *tf : z->fTableLoopTable->fFields)
                    if (tf->fFieldDef && tf->fFieldDef->shortfname() == tablefield) {
                        field->fTableField = tf;
                        break;
                    }
            if (!field->fTableField)
                fail(Fmt(QStringLiteral("tablefield=\"%s\" inconnue pour la zone %s (de type tableloop)"),
                         tablefield, z->fname));
        }
        field->fZone = z;
        // The raw pointer is taken before the move below, after which the unique_ptr is empty.
        // From then on the field belongs to the zone's list.
        f = field.get();
        z->fFields.Add(std::move(field));
        // Fields outside table zones must already be known to the importer, and on the zone's own
        // level unless the zone is on the none level. The message uses lname, as the field has no
        // definition at that point.
        if (z->fZoneType != ztTable) {
            TImpFieldDef *def = m.FindFieldDef(lname);
            if (!def)
                fail(Fmt(tr::ChampInconnu(), lname, z->fname));
            if (def->flevel != z->fLevel && !z->isLevelNone())
                fail(Fmt(tr::NiveauIncorrectChamp(), lname, z->fname));
            f->fFieldDef = def;
        }
    }

    const QString where = z->fname + QLatin1Char('.') + f->name();
    // As for zones, the header pattern comes before the columns, since both "col" and
    // "isactivecol" accept "auto" only when it is there.
    if (has(node, "ghregex")) {
        f->fghregex = attr(node, "ghregex");
        checkPattern(ParsePositionPattern(f->fghregex), where, "ghregex");
    }
    if (has(node, "col"))
        loadFieldColumn(z, f, attr(node, "col"));
    else if (isNew && !z->fIsClone)
        fail(Fmt(QStringLiteral("Il manque \"col=...\" zone %s, champ %s"), z->fname, f->name()));
    if (has(node, "subzone")) {
        const QString sub = attr(node, "subzone");
        f->fSubZone = m.SubZones.FindsubZoneByName(sub);
        if (!f->fSubZone)
            fail(Fmt(QStringLiteral("zone %s, champ %s : subzone %s inconnue"), z->fname, f->name(), sub));
    }
    if (has(node, "isactivecol"))
        loadFieldActiveTest(z, f, node);
    // Must precede "forcedvalue" and "defaultvalue": the conversion below looks at ReadAsString at
    // the moment it is called.
    if (has(node, "readasstring"))
        f->ReadAsString = FlagValue(attr(node, "readasstring"));
    if (has(node, "sticky"))
        f->fIsSticky = FlagValue(attr(node, "sticky"));
    // The null word wins over everything, even for a field read as text. Then comes the raw text
    // for ReadAsString, and otherwise a conversion to the type of the field's definition.
    auto fieldValue = [f](const QString &text) {
        if (IsNullWord(text))
            return ImpVariant::null();
        if (f->ReadAsString)
            return ImpVariant(text);
        return ValueFromText(f->fFieldDef->ftype, text);
    };
    if (has(node, "forcedvalue"))
        f->forcedvalue = fieldValue(attr(node, "forcedvalue"));
    if (has(node, "defaultvalue"))
        f->defaultvalue = fieldValue(attr(node, "defaultvalue"));
    if (has(node, "optional"))
        f->Optional = FlagValue(attr(node, "optional"));
    if (has(node, "excludezone"))
        f->fExcludeZone = FlagValue(attr(node, "excludezone"));
    if (has(node, "keepcrlf")) {
        // Relies on the settings having been read before the zones. As with "reconcile", the
        // attribute's presence is what is refused, whatever its value.
        if (!m.ReconcileLines)
            fail(Fmt(QStringLiteral("keepcrlf is only valid when reconcile=\"1\" : %s.%s"), z->fname, f->name()));
        f->keepcrlf = FlagValue(attr(node, "keepcrlf"));
    }
    if (has(node, "fillbeforeheadersfound"))
        f->FillBeforeHeadersFound = FlagValue(attr(node, "fillbeforeheadersfound"));
    const bool keyGiven = has(node, "keytype");
    if (keyGiven) {
        const QString key = attr(node, "keytype");
        if (key == QLatin1String("primary")) f->KeyType = ktPrimary;
        else if (key == QLatin1String("unique")) f->KeyType = ktUnique;
        else if (key == QLatin1String("fallback")) f->KeyType = ktFallback;
        else fail(Fmt(QStringLiteral("Invalid KeyType \"%s\" (valid are \"primary\", \"unique\" and \"fallback\") : %s.%s"),
                      key, z->fname, f->name()));
    }
    if (has(node, "codetype")) {
        // The key type must stand on the same element. A cloned field with a copied key type has
        // to repeat "keytype" in order to set a "codetype".
        if (!keyGiven)
            fail(Fmt(QStringLiteral("codetype \"%s\" indicated without KeyType : %s.%s"), attr(node, "codetype"),
                     z->fname, f->name()));
        f->fCodeType = attr(node, "codetype");
    }
    if (has(node, "allowemptypkey"))
        f->AllowEmptyPKey = FlagValue(attr(node, "allowemptypkey"));
    loadFieldChecks(z, f, node);
    if (has(node, "saveif")) {
        f->fSaveRegex = attr(node, "saveif");
        // Built by hand and not through one of the parsing functions, so the whole text is the
        // pattern and no prefix is taken off. The "find" of a regex helper is treated the same
        // way.
        ImpPattern p;
        p.pattern = f->fSaveRegex;
        checkPattern(p, where, "saveif");
    }
    for (pugi::xml_node helper : node.children("helper"))
        loadHelper(z, f, helper);
}

// Sorts the reference into forms by testing the special ones first. A start of -1 stands for
// "auto", -2 for another column plus an offset and -3 for an expression with a bar or tilde. Other
// forms get a number at once or, when they begin with a sign, are left for later.
void FilterLoader::loadFieldColumn(TImpZone *z, TImpZoneField *f, const QString &value)
{
    f->fCol = value;
    if (value.isEmpty())
        return;
    if (value == QLatin1String("auto")) {
        f->fOriginalStart = -1;
        if (f->fghregex.isEmpty())
            fail(Fmt(QStringLiteral("\"ghregex\" obligatoire pour col=\"auto\", zone %s.%s"), z->fname, f->name()));
        return;
    }
    // Tested before the dash, comma and plus forms, because such an expression may contain those
    // characters and would be misread as a slice.
    if (value.contains(QLatin1Char('|')) || value.contains(QLatin1Char('~'))) {
        f->fOriginalStart = -3;
        return;
    }
    if (value.startsWith(QLatin1Char('-'))) {
        if (!isNumber(value.mid(1)))
            fail(Fmt(QStringLiteral("\"col\" commençant par \"-\" doit être suivi d'un nombre, champ %s.%s"),
                     z->fname, f->name()));
        // The start is left untouched on purpose; fCol holds the text needed to work it out. The
        // same goes for the "+" form below.
        return; // resolved from the zone's column at header time
    }
    if (value.startsWith(QLatin1Char('+'))) {
        if (!isNumber(value.mid(1)))
            fail(Fmt(QStringLiteral("\"col\" commençant par \"+\" doit être suivi d'un nombre, champ %s.%s"),
                     z->fname, f->name()));
        return;
    }
    static const QRegularExpression relative(QStringLiteral("^[A-Za-z0-9]+\\+[0-9-]+$"));
    // A column followed by an offset, such as "C+2". Its position depends on another column, so
    // only the marker is stored.
    if (!value.contains(QLatin1Char('-')) && relative.match(value).hasMatch()) {
        f->fOriginalStart = -2;
        return;
    }
    if (value.startsWith(QLatin1Char(',')) && !value.contains(QLatin1Char('-')))
        fail(Fmt(QStringLiteral("\"col\" ne peut pas commencer par une virgule, champ %s.%s"), z->fname, f->name()));
    int start = 0;
    int length = 0;
    // "3-7" is stored as start 3 and length 5, "3,5" likewise. A plain column that follows leaves
    // fLength as it is.
    if (sliceReference(value, &start, &length)) {
        f->fOriginalStart = start;
        f->fLength = length;
        return;
    }
    f->fOriginalStart = ColumnLettersToNumber(value);
}

void FilterLoader::loadFieldActiveTest(TImpZone *z, TImpZoneField *f, const pugi::xml_node &node)
{
    const QString col = attr(node, "isactivecol");
    f->fIsActiveCol = col;
    if (!has(node, "isactiveregex"))
        fail(Fmt(QStringLiteral("Il manque isactiveregex=\"\", champ %s.%s"), z->fname, f->name()));
    f->fIsActiveRegex = attr(node, "isactiveregex");
    checkPattern(ParsePositionPattern(f->fIsActiveRegex), z->fname + QLatin1Char('.') + f->name(), "isactiveregex");
    if (has(node, "isactiverowdelta"))
        f->fIsActiveRowDelta = intValue(attr(node, "isactiverowdelta"));
    if (col.isEmpty())
        return;
    if (col == QLatin1String("auto")) {
        // Unlike a zone, a field may use "auto" here; the header pattern it needs is the field's
        // own "ghregex".
        f->fIsActiveStart = -1;
        if (f->fghregex.isEmpty())
            fail(Fmt(QStringLiteral("\"ghregex\" obligatoire pour isactivecol=\"auto\", zone %s, champ %s"), z->fname,
                     f->name()));
        return;
    }
    if (col.startsWith(QLatin1Char('+')))
        fail(Fmt(QStringLiteral("IsActiveCol ne peut pas commencer par un \"+\", champ %s.%s"), z->fname, f->name()));
    // Must be tested before the plain column reading at the end, which would otherwise receive the
    // plus sign and the offset as part of the column.
    static const QRegularExpression relative(QStringLiteral("^[A-Za-z0-9]+\\+\\d+$"));
    if (relative.match(col).hasMatch())
        return; // resolved from the named field's column at every reset
    if (col.startsWith(QLatin1Char(',')))
        fail(Fmt(QStringLiteral("\"isactivecol\" ne peut pas commencer par une virgule, champ %s.%s"), z->fname,
                 f->name()));
    if (col.startsWith(QLatin1Char('-')))
        fail(Fmt(QStringLiteral("\"isactivecol\" ne peut pas commencer par un tiret \"-\", champ %s.%s"), z->fname,
                 f->name()));
    int start = 0;
    int length = 0;
    if (sliceReference(col, &start, &length)) {
        f->fIsActiveStart = start;
        f->fIsActiveLength = length;
        return;
    }
    f->fIsActiveStart = ColumnLettersToNumber(col);
}

// Handles the long form, "checktype" with "onfail", and then the four short forms. All write the
// same members, so the last one present wins: with both "acceptif" and "fatalif" the field ends
// with the fatal check.
void FilterLoader::loadFieldChecks(TImpZone *z, TImpZoneField *f, const pugi::xml_node &node)
{
    const QString where = z->fname + QLatin1Char('.') + f->name();
    if (has(node, "checktype")) {
        const QString type = attr(node, "checktype");
        if (type == QLatin1String("regex")) {
            f->fCheckType = ctRegex;
            if (!has(node, "checkregex"))
                fail(Fmt(QStringLiteral("Il manque \"checkregex\" pour le champ %s.%s"), z->fname, f->name()));
            f->fCheckRegex = attr(node, "checkregex");
            // The pattern is applied to text, so the field has to keep its raw text instead of
            // being converted to its type first.
            f->ReadAsString = true;
            checkPattern(ParseCheckPattern(f->fCheckRegex), where, "checkregex");
        } else if (type == QLatin1String("change")) {
            f->fCheckType = ctChange;
        }
        // Required for either kind of check, so a long-form check cannot be left without an
        // action.
        if (!has(node, "onfail"))
            fail(Fmt(QStringLiteral("Il manque l'action OnFail champ %s.%s"), z->fname, f->name()));
        const QString onfail = attr(node, "onfail");
        if (onfail == QLatin1String("null")) f->fOnFail = faNull;
        else if (onfail == QLatin1String("empty")) f->fOnFail = faEmpty;
        else if (onfail == QLatin1String("ignorerec")) f->fOnFail = faIgnoreRec;
        else if (onfail == QLatin1String("ignorezone")) f->fOnFail = faIgnoreZone;
        else if (onfail == QLatin1String("ignoretab")) f->fOnFail = faIgnoreTab;
        else if (onfail == QLatin1String("fatalerror")) f->fOnFail = faFatalError;
        else if (onfail == QLatin1String("abortfile")) f->fOnFail = faAbortFile;
        else fail(Fmt(QStringLiteral("OnFail : action iconnue %s, champ %s.%s"), onfail, z->fname, f->name()));
        if (has(node, "onfailmessage"))
            f->fOnFailMessage = attr(node, "onfailmessage");
    }
    // Toggles the leading exclamation mark that inverts a check: "abc" becomes "!abc" and "!abc"
    // becomes "abc". Adding a second mark instead would make it part of the pattern.
    auto negate = [](const QString &pattern) {
        return pattern.startsWith(QLatin1Char('!')) ? pattern.mid(1) : QStringLiteral("!") + pattern;
    };
    // Expresses a short form as a regex check. ignoreif="^X" is stored as the check "!^X" with
    // faIgnoreRec, so it fails, and drops the record, when the text does match. The attribute's
    // own name is passed on for the error message.
    auto shortForm = [&](const char *name, bool negated, impFailAction action, bool message) {
        if (!has(node, name))
            return;
        const QString value = attr(node, name);
        f->fCheckType = ctRegex;
        f->ReadAsString = true;
        f->fCheckRegex = negated ? negate(value) : value;
        f->fOnFail = action;
        // Only the fatal forms carry a message. Without "onfailmessage" it is the bare placeholder
        // "%s".
        if (message)
            f->fOnFailMessage = has(node, "onfailmessage") ? attr(node, "onfailmessage") : QStringLiteral("%s");
        checkPattern(ParseCheckPattern(f->fCheckRegex), where, name);
    };
    shortForm("acceptif", false, faIgnoreRec, false);
    shortForm("ignoreif", true, faIgnoreRec, false);
    shortForm("fatalifnot", false, faFatalError, true);
    shortForm("fatalif", true, faFatalError, true);
}

void FilterLoader::loadHelper(TImpZone *z, TImpZoneField *f, const pugi::xml_node &node)
{
    auto *h = new TImpHelper;
    h->fParentZoneField = f;
    // Added at the end, so the list keeps the document order, with helpers copied by a clone in
    // front.
    f->fHelpers.Add(h);
    const QString loc = z->fname + QLatin1Char('.') + f->name();

    if (!has(node, "type"))
        fail(Fmt(QStringLiteral("Helper sans \"type\" pour %s"), loc));
    const QString type = attr(node, "type");
    // One row per helper word; the flag tells whether the helper makes its field be read as text.
    // A new helper needs a row here, and a case in the switch below if it takes attributes. The
    // rounding helpers leave the flag off, so they do not force text.
    struct Kind { const char *word; impHelpersType type; bool readAsString; };
    static const Kind kinds[] = {
        {"lowercase", htLower, true},     {"uppercase", htUpper, true},   {"trim", htTrim, true},
        {"round2", htRound2, false},      {"round8", htRound8, false},    {"eval", htEval, true},
        {"regex", htRegex, true},         {"regexeval", htRegexEval, true},
        {"regexelse", htRegexElse, true}, {"userdefined", htUserDefined, false},
        {"lookup", htLookup, true},       {"split", htSplit, true},       {"lpad", htLeftPad, true},
        {"rpad", htRightPad, true},       {"concat", htConcat, true},     {"code", htCode, false},
        {"log", htLog, false},            {"tablelookup", htTableLookup, false},
    };
    const Kind *kind = nullptr;
    for (const Kind &k : kinds)
        if (type == QLatin1String(k.word)) {
            kind = &k;
            break;
        }
    if (!kind)
        fail(Fmt(QStringLiteral("Type de helper inconnu \"%s\" pour %s"), type, loc));
    h->fType = kind->type;

    // Mandatory for every kind, and checked before the kind's own attributes.
    if (!has(node, "when"))
        fail(Fmt(QStringLiteral("Helper sans \"when\" pour %s"), loc));
    const QString when = attr(node, "when");
    if (when == QLatin1String("afterheaderread")) h->fWhen = hwAfterHeaderRead;
    else if (when == QLatin1String("afterread")) h->fWhen = hwAfterRead;
    else if (when == QLatin1String("beforepost")) h->fWhen = hwBeforePost;
    else if (when == QLatin1String("beforecheckactive")) h->fWhen = hwBeforeCheckActive;
    else if (when == QLatin1String("userdefined")) h->fWhen = hwUserDefined;
    else fail(Fmt(QStringLiteral("Helper.when \"%s\" inconnu pour %s"), when, loc));

    switch (h->fType) {
    case htRegex:
    case htRegexEval:
    case htRegexElse: {
        if (!has(node, "find"))
            fail(Fmt(QStringLiteral("Helper %s sans attribut \"find\" : %s"), type, loc));
        h->fFind = attr(node, "find");
        if (!has(node, "replace"))
            fail(Fmt(QStringLiteral("Helper %s sans attribut \"replace\" : %s"), type, loc));
        h->fReplace = attr(node, "replace");
        // "regex", "regexeval" and "regexelse" share "find" and "replace"; only the last one also
        // demands "else".
        if (h->fType == htRegexElse) {
            if (!has(node, "else"))
                fail(Fmt(QStringLiteral("Helper %s sans attribut \"else\" : %s"), type, loc));
            h->fReplaceElse = attr(node, "else");
        }
        ImpPattern p;
        p.pattern = h->fFind;
        checkPattern(p, loc, "find");
        break;
    }
    case htUserDefined:
        if (!has(node, "udname"))
            fail(Fmt(QStringLiteral("Helper userdefined sans attribut \"udname\" : %s"), loc));
        h->fUDName = attr(node, "udname");
        break;
    case htLookup: {
        if (!has(node, "lookup"))
            fail(Fmt(QStringLiteral("Helper lookup sans attribut \"lookup\" : %s"), loc));
        const QString name = attr(node, "lookup");
        // Resolved to the table at once, which is why the lookups are loaded before the zones. A
        // wrong name is reported here and not during an import.
        h->fLookup = m.LookupTables.FindByName(name);
        if (!h->fLookup)
            fail(Fmt(QStringLiteral("Helper lookup %s : table de lookup %s non trouvée"), loc, name));
        if (has(node, "keep"))
            h->fKeepIfLookupFail = FlagValue(attr(node, "keep"));
        break;
    }
    case htSplit:
        if (!has(node, "splitchars"))
            fail(Fmt(QStringLiteral("Manque l'attribut \"splitchars\" pour le helper \"split\" pour %s"), loc));
        h->fSplitChars = attr(node, "splitchars");
        if (!has(node, "count"))
            fail(Fmt(QStringLiteral("Manque l'attribut \"count\" pour le helper \"split\" pour %s"), loc));
        // Kept as text and not converted, unlike the pad length below.
        h->fSplitCount = attr(node, "count");
        if (has(node, "defaultto1"))
            h->fSplitDefaultTo1 = FlagValue(attr(node, "defaultto1"));
        break;
    case htLeftPad:
    case htRightPad: {
        if (!has(node, "fill"))
            fail(Fmt(QStringLiteral("Manque l'attribut \"fill\" pour le helper \"%s\" pour %s"), type, loc));
        const QString fill = attr(node, "fill");
        // Guards the at(0) that follows. Of a longer "fill" only the first character is used: "0x"
        // pads with "0".
        if (fill.isEmpty())
            fail(Fmt(QStringLiteral("L'attribut \"fill\" est vide pour le helper \"%s\" pour %s"), type, loc));
        h->fPadChar = fill.at(0);
        if (!has(node, "length"))
            fail(Fmt(QStringLiteral("Manque l'attribut \"length\" pour le helper \"%s\" pour %s"), type, loc));
        h->fPadLength = intValue(attr(node, "length"));
        break;
    }
    case htConcat: {
        if (!has(node, "addfield"))
            fail(Fmt(QStringLiteral("Attribute \"addfield\" is missing for helper \"%s\" pour %s"), type, loc));
        const QString other = attr(node, "addfield");
        // Finds only fields already in the zone: those copied by a clone, those standing earlier
        // in the file, and the field being loaded itself. A field declared further down is
        // reported as unknown.
        h->fSecondZoneField = z->FindFieldByName(other);
        if (!h->fSecondZoneField)
            fail(Fmt(QStringLiteral("Unknown \"addfield\" field \"%s\" for %s"), other, loc));
        // The separator shares fReplace with the replacement text of the regex helpers. Code
        // reading fReplace must look at fType first.
        if (has(node, "separator"))
            h->fReplace = attr(node, "separator");
        break;
    }
    case htCode:
        h->OnHlpProg = CompileScript(m, QStringLiteral("le helper \"code\" de ") + loc, textContent(node));
        break;
    case htLog:
        // Optional: a missing "prefix" simply gives an empty one.
        h->fLogPrefix = attr(node, "prefix");
        break;
    case htTableLookup:
        if (!has(node, "table"))
            fail(Fmt(QStringLiteral("Helper TableLookup: manque l'attribut \"table\" : %s"), loc));
        // Table, key and value are kept as names only. Nothing here checks that they exist, so
        // unlike a lookup the table may be declared after this zone.
        h->fTable = attr(node, "table");
        if (!has(node, "key"))
            fail(Fmt(QStringLiteral("Helper TableLookup: manque l'attribut \"key\" : %s"), loc));
        h->fKeyField = attr(node, "key");
        if (!has(node, "value"))
            fail(Fmt(QStringLiteral("Helper TableLookup: manque l'attribut \"value\" : %s"), loc));
        h->fValueField = attr(node, "value");
        break;
    default:
        break;
    }
    // Done last and only ever switched on, so a helper that does not need text cannot undo what an
    // earlier helper or a check has asked for.
    if (kind->readAsString)
        f->ReadAsString = true;
}

// ---------------------------------------------------------------- new-record conditions

void FilterLoader::loadNewrec(TImpZone *z, const pugi::xml_node &node)
{
    if (!has(node, "operator")) {
        z->fNewrecOperator = nroAnd;
    } else {
        const QString op = attr(node, "operator");
        if (op == QLatin1String("and")) z->fNewrecOperator = nroAnd;
        else if (op == QLatin1String("or")) z->fNewrecOperator = nroOr;
        else fail(Fmt(QStringLiteral("newrec operator doit être \"and\" ou \"or\", zone %s"), z->fname));
    }
    for (pugi::xml_node cond : node.children("condition")) {
        auto *c = new TImpNewrecCondition;
        z->fNewrecConditions.Add(c);
        if (!has(cond, "type"))
            fail(Fmt(QStringLiteral("Il manque un attribut \"type\" à une newrec condition, zone %s"), z->fname));
        const QString type = attr(cond, "type");
        // Set by the types that look at a field. The other types skip the field lookup below, and
        // a "field" attribute on them is ignored.
        bool needsField = false;
        if (type == QLatin1String("regex")) {
            c->fType = nrctRegex;
            if (!has(cond, "regex"))
                fail(Fmt(QStringLiteral("Il manque l'attribut \"regex\" pour la newrec condition, zone %s"), z->fname));
            c->fregex = attr(cond, "regex");
            needsField = true;
        } else if (type == QLatin1String("always")) {
            c->fType = nrctAlways;
        } else if (type == QLatin1String("never")) {
            c->fType = nrctNever;
        } else if (type == QLatin1String("change")) {
            c->fType = nrctChange;
            needsField = true;
        } else if (type == QLatin1String("empty")) {
            c->fType = nrctEmpty;
            needsField = true;
        } else if (type == QLatin1String("notempty")) {
            c->fType = nrctNotEmpty;
            needsField = true;
        } else if (type == QLatin1String("everynthline")) {
            c->fType = nrctEveryNthLine;
            // Without "nthline" the value the condition was constructed with goes through the same
            // test below as a written one.
            if (has(cond, "nthline"))
                c->NthLineModulo = intValue(attr(cond, "nthline"));
            // Without an interval the condition would divide by zero on the first data line.
            if (c->NthLineModulo <= 0)
                fail(Fmt(QStringLiteral("La newrec condition \"everynthline\" de la zone %s demande un attribut "
                                        "\"nthline\" supérieur à 0"),
                         z->fname));
        } else {
            fail(Fmt(QStringLiteral("type inconnu pour la newrec condition, zone %s"), z->fname));
        }
        if (!needsField)
            continue;
        if (!has(cond, "field"))
            fail(Fmt(QStringLiteral("Il manque un attribut \"field\" à une newrec condition, zone %s"), z->fname));
        // Matched against the definition's full name. In a table zone that name carries the
        // prefix, so the condition there has to say "clients.id" and not "id".
        const QString field = AsciiLower(attr(cond, "field"));
        for (TImpZoneField *f : z->fFields)
            if (f->fFieldDef && f->fFieldDef->fname == field) {
                c->fField = f;
                break;
            }
        if (!c->fField)
            fail(Fmt(tr::ChampInconnuNewrec(), z->fname));
        // Checked only once the field is known, so the message can name it.
        if (c->fType == nrctRegex)
            checkPattern(ParsePositionPattern(c->fregex), z->fname + QLatin1Char('.') + field, "newrec regex");
    }
}

// ---------------------------------------------------------------- file scripts and final passes

void FilterLoader::loadFileScripts(const pugi::xml_node &root)
{
    // Two separate passes, so end-of-file scripts are compiled before begin-of-file ones wherever
    // they stand. If an element is repeated, the last one replaces the program compiled before it.
    for (pugi::xml_node zones : root.children("zones"))
        for (pugi::xml_node node : zones.children("on_eof"))
            m.OnEOFProg = CompileScript(m, QStringLiteral("EOF"), textContent(node));
    for (pugi::xml_node zones : root.children("zones"))
        for (pugi::xml_node node : zones.children("on_bof"))
            m.OnBOFProg = CompileScript(m, QStringLiteral("BOF"), textContent(node));
}

// Derives what depends on complete zones. It runs after all fields are loaded, because a flag or a
// table built earlier would miss the fields that follow.
void FilterLoader::finish()
{
    for (TImpZone *z : m.Zones) {
        // Computed afresh, so a value copied by a clone does not count. Table zones stay false,
        // and so does a zone in which no field definition is storable.
        z->fHasStorableFields = false;
        if (z->fZoneType == ztTable)
            continue;
        for (TImpZoneField *f : z->fFields)
            if (f->fFieldDef && f->fFieldDef->isStorable())
                z->fHasStorableFields = true;
    }
    for (TImpZone *z : m.Zones) {
        // A table zone without fields gets no table, and one that already has a table keeps it
        // instead of getting a second.
        if (z->fZoneType != ztTable || z->fFields.isEmpty() || z->fImpTable)
            continue;
        auto *t = new TImpTable;
        t->fname = z->fname;
        t->vt = std::make_unique<ImpMemTable>();
        // Columns are added in the order of the zone's fields and under their short names:
        // "clients.id" becomes the column "id". Every field here has a definition, as loadField
        // creates one for each field of a table zone.
        for (TImpZoneField *f : z->fFields)
            t->vt->addColumn(f->fFieldDef->shortfname(), f->fFieldDef->ftype,
                             f->fFieldDef->ftype == iftString ? 200 : 0);
        m.Tables.Add(t);
        // The zone and the importer's list refer to the same table object, so rows stored through
        // one are seen through the other.
        z->fImpTable = t;
    }
}

} // namespace kest::importengine
