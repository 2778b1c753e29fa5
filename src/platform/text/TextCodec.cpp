/*
 * Turns bytes into QString text and back for a named encoding. TextCodec::forName settles the name
 * once, into a kind and, for code pages, a name iconv accepts. decode and encode then branch on
 * the kind: Unicode goes to Qt's converters, the rest to two iconv loops that replace what cannot
 * be converted and carry on. Converters and iconv descriptors are opened inside each call, so no
 * shift state passes from one call to the next.
 */
#include "platform/text/TextCodec.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringEncoder>

#include <cerrno>
#include <iconv.h>

namespace kest::text {

TextCodecError::TextCodecError(const QString &message)
    : std::runtime_error(message.toStdString()), m_message(message)
{
}

Bom detectBom(const QByteArray &bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return Bom::Utf8;
    if (bytes.startsWith("\xFF\xFE"))
        return Bom::Utf16LE;
    if (bytes.startsWith("\xFE\xFF"))
        return Bom::Utf16BE;
    return Bom::None;
}

QByteArray bomBytes(Bom bom)
{
    switch (bom) {
    case Bom::Utf8: return QByteArrayLiteral("\xEF\xBB\xBF");
    case Bom::Utf16LE: return QByteArrayLiteral("\xFF\xFE");
    case Bom::Utf16BE: return QByteArrayLiteral("\xFE\xFF");
    case Bom::None: break;
    }
    return {};
}

namespace {

/// An iconv conversion descriptor closed with its scope.
class IconvHandle
{
public:
    IconvHandle(const char *to, const char *from) : m_cd(iconv_open(to, from)) {}
    ~IconvHandle()
    {
        // iconv_open reports failure as -1 rather than null, and that value must not reach
        // iconv_close.
        if (isOpen())
            iconv_close(m_cd);
    }
    IconvHandle(const IconvHandle &) = delete;
    IconvHandle &operator=(const IconvHandle &) = delete;
    bool isOpen() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return m_cd; }

private:
    iconv_t m_cd;
};

// Opens both directions, since a codec must decode and encode; the two conversion loops below rely
// on this check having passed.
bool iconvKnows(const QByteArray &name)
{
    IconvHandle in("UTF-16LE", name.constData());
    IconvHandle out(name.constData(), "UTF-16LE");
    return in.isOpen() && out.isOpen();
}

bool isWindows1252(const QByteArray &iconvName)
{
    return iconvName == "WINDOWS-1252" || iconvName == "CP1252";
}

bool isUnassigned1252(uint value)
{
    return value == 0x81 || value == 0x8D || value == 0x8F || value == 0x90 || value == 0x9D;
}

QString decodeWithQt(QStringConverter::Encoding encoding, QByteArrayView bytes, bool *hadErrors)
{
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    // The decoder returns a lazy object and converts only when that becomes the QString, so
    // hasError must be read after this line. With Stateless, a sequence cut at the end counts as
    // an error instead of waiting for more bytes.
    QString text = decoder(bytes);
    if (hadErrors)
        *hadErrors = decoder.hasError();
    return text;
}

QByteArray encodeWithQt(QStringConverter::Encoding encoding, const QString &text, bool *hadErrors)
{
    QStringEncoder encoder(encoding, QStringConverter::Flag::Stateless);
    QByteArray bytes = encoder(text);
    if (hadErrors)
        *hadErrors = encoder.hasError();
    return bytes;
}

// Converts in runs: iconv goes as far as it can, the output so far is appended, then the byte it
// stopped at is replaced and the loop resumes after it. In windows-1252 the bytes 41 81 42 give A,
// U+0081, B and no error; in ASCII they give A, U+FFFD, B and hadErrors true.
QString decodeWithIconv(const QByteArray &iconvName, QByteArrayView bytes, bool *hadErrors)
{
    IconvHandle cd("UTF-16LE", iconvName.constData());
    bool errors = false;
    QString result;
    result.reserve(bytes.size());
    const bool windows1252 = isWindows1252(iconvName);
    char *in = const_cast<char *>(bytes.data());
    size_t inLeft = size_t(bytes.size());
    char buffer[8192];
    auto flush = [&](char *end) {
        result.append(QStringView(reinterpret_cast<const char16_t *>(buffer),
                                  (end - buffer) / 2));
    };
    while (inLeft > 0) {
        char *out = buffer;
        size_t outLeft = sizeof buffer;
        const size_t rc = iconv(cd.get(), &in, &inLeft, &out, &outLeft);
        flush(out);
        if (rc != size_t(-1))
            continue;
        // The buffer was full: its contents are already flushed and the input pointer has moved
        // on, so the next turn picks up where this one stopped.
        if (errno == E2BIG)
            continue;
        // EILSEQ or EINVAL (a sequence cut at the end): one byte is replaced.
        const uint byte = uchar(*in);
        if (windows1252 && isUnassigned1252(byte)) {
            result.append(QChar(char16_t(byte)));
        } else {
            result.append(QChar::ReplacementCharacter);
            errors = true;
        }
        // Without this step iconv would stop at the same byte for ever.
        ++in;
        --inLeft;
    }
    if (hadErrors)
        *hadErrors = errors;
    return result;
}

QByteArray encodeWithIconv(const QByteArray &iconvName, const QString &text, bool *hadErrors)
{
    IconvHandle cd(iconvName.constData(), "UTF-16LE");
    bool errors = false;
    QByteArray result;
    result.reserve(text.size());
    const bool windows1252 = isWindows1252(iconvName);
    char *in = reinterpret_cast<char *>(const_cast<QChar *>(text.constData()));
    size_t inLeft = size_t(text.size()) * 2;
    char buffer[8192];
    // Repeats the call while the output buffer fills up, so the caller sees only the end of the
    // input or a character that failed. Null pointers ask iconv to reset its state, as the closing
    // call after the loop does.
    auto run = [&](char **input, size_t *inputLeft) {
        for (;;) {
            char *out = buffer;
            size_t outLeft = sizeof buffer;
            const size_t rc = iconv(cd.get(), input, inputLeft, &out, &outLeft);
            result.append(buffer, out - buffer);
            if (rc != size_t(-1) || errno != E2BIG)
                return rc;
        }
    };
    while (inLeft > 0) {
        if (run(&in, &inLeft) != size_t(-1))
            continue;
        // A character the code page lacks (or a lone surrogate): one "?".
        const char16_t unit = char16_t(uchar(in[0]) | (uchar(in[1]) << 8));
        // Counted in bytes. A surrogate pair is skipped whole so that it gives one question mark:
        // U+1F600, stored as D83D DE00, skips 4, while a lone D83D skips 2.
        size_t skip = 2;
        if (QChar::isHighSurrogate(unit) && inLeft >= 4) {
            const char16_t low = char16_t(uchar(in[2]) | (uchar(in[3]) << 8));
            if (QChar::isLowSurrogate(low))
                skip = 4;
        }
        // Mirrors the decoder's exception: U+0081 goes back to the byte 81, so these five values
        // survive a round trip.
        if (windows1252 && isUnassigned1252(unit)) {
            result.append(char(unit));
        } else {
            result.append('?');
            errors = true;
        }
        in += skip;
        inLeft -= skip;
    }
    // Stateful encodings write their closing shift sequence here.
    run(nullptr, nullptr);
    if (hadErrors)
        *hadErrors = errors;
    return result;
}

} // namespace

TextCodec::TextCodec(const QString &name, Kind kind, const QByteArray &iconvName)
    : m_name(name), m_kind(kind), m_iconvName(iconvName)
{
}

// Tests the Unicode names first, then ANSI, ASCII and CP numbers, and hands any other name to
// iconv in upper case. The codec keeps the name as given, not the trimmed key.
TextCodec TextCodec::forName(const QString &name)
{
    const QString key = name.trimmed().toUpper();
    if (key == u"UTF-8" || key == u"UTF8")
        return TextCodec(name, Kind::Utf8, {});
    if (key == u"UTF-16LE" || key == u"UTF16LE")
        return TextCodec(name, Kind::Utf16LE, {});
    if (key == u"UTF-16BE" || key == u"UTF16BE")
        return TextCodec(name, Kind::Utf16BE, {});
    if (key == u"UTF-16" || key == u"UTF16")
        return TextCodec(name, Kind::Utf16Detect, {});

    QByteArray iconvName;
    static const QRegularExpression codePage(QStringLiteral("^CP(\\d{1,5})$"));
    const QRegularExpressionMatch m = codePage.match(key);
    if (key == u"ANSI") {
        iconvName = "WINDOWS-1252";
    } else if (key == u"ASCII") {
        iconvName = "ASCII";
    } else if (m.hasMatch()) {
        const int number = m.captured(1).toInt();
        switch (number) {
        case 65001: return TextCodec(name, Kind::Utf8, {});
        case 1200: return TextCodec(name, Kind::Utf16LE, {});
        case 1201: return TextCodec(name, Kind::Utf16BE, {});
        case 20127: iconvName = "ASCII"; break;
        case 28603: iconvName = "ISO-8859-13"; break;
        case 28605: iconvName = "ISO-8859-15"; break;
        default:
            // The last digit carries over: CP28595 gives 28595 - 28590 = 5, so ISO-8859-5. The
            // range stops at 28599; 28603 and 28605 have their own cases above.
            if (number >= 28591 && number <= 28599)
                iconvName = "ISO-8859-" + QByteArray::number(number - 28590);
            else if (number >= 1250 && number <= 1258)
                iconvName = "WINDOWS-" + QByteArray::number(number);
            else
                iconvName = "CP" + QByteArray::number(number);
            break;
        }
    } else if (!key.isEmpty()) {
        iconvName = key.toLatin1();
    }
    // An empty or blank name leaves iconvName empty and is refused before iconv_open is tried.
    if (iconvName.isEmpty() || !iconvKnows(iconvName))
        throw TextCodecError(QStringLiteral("Page de code inconnue : %1").arg(name));
    return TextCodec(name, Kind::Iconv, iconvName);
}

bool TextCodec::isKnown(const QString &name)
{
    try {
        forName(name);
        return true;
    } catch (const TextCodecError &) {
        return false;
    }
}

// Only a mark of the codec's own encoding is removed; a UTF-16LE codec leaves FE FF in the bytes
// it decodes. hadErrors, when given, is overwritten with true or false on each path.
QString TextCodec::decode(const QByteArray &bytes, bool *hadErrors) const
{
    QByteArrayView view(bytes);
    switch (m_kind) {
    case Kind::Utf8:
        if (detectBom(bytes) == Bom::Utf8)
            view = view.sliced(3);
        return decodeWithQt(QStringConverter::Utf8, view, hadErrors);
    case Kind::Utf16LE:
        if (detectBom(bytes) == Bom::Utf16LE)
            view = view.sliced(2);
        return decodeWithQt(QStringConverter::Utf16LE, view, hadErrors);
    case Kind::Utf16BE:
        if (detectBom(bytes) == Bom::Utf16BE)
            view = view.sliced(2);
        return decodeWithQt(QStringConverter::Utf16BE, view, hadErrors);
    case Kind::Utf16Detect: {
        const Bom bom = detectBom(bytes);
        if (bom == Bom::Utf16BE)
            return decodeWithQt(QStringConverter::Utf16BE, view.sliced(2), hadErrors);
        if (bom == Bom::Utf16LE)
            view = view.sliced(2);
        return decodeWithQt(QStringConverter::Utf16LE, view, hadErrors);
    }
    case Kind::Iconv:
        break;
    }
    return decodeWithIconv(m_iconvName, view, hadErrors);
}

QByteArray TextCodec::encode(const QString &text, bool *hadErrors) const
{
    switch (m_kind) {
    case Kind::Utf8: return encodeWithQt(QStringConverter::Utf8, text, hadErrors);
    case Kind::Utf16LE:
    // UTF-16 without a stated order is written little-endian, the order decode assumes when it
    // finds no mark.
    case Kind::Utf16Detect: return encodeWithQt(QStringConverter::Utf16LE, text, hadErrors);
    case Kind::Utf16BE: return encodeWithQt(QStringConverter::Utf16BE, text, hadErrors);
    case Kind::Iconv: break;
    }
    return encodeWithIconv(m_iconvName, text, hadErrors);
}

QByteArray TextCodec::bom() const
{
    switch (m_kind) {
    case Kind::Utf8: return bomBytes(Bom::Utf8);
    case Kind::Utf16LE:
    case Kind::Utf16Detect: return bomBytes(Bom::Utf16LE);
    case Kind::Utf16BE: return bomBytes(Bom::Utf16BE);
    case Kind::Iconv: break;
    }
    return {};
}

// decode looks for the mark again and removes it, so the bytes are passed on whole. With an ANSI
// fallback, EF BB BF 41 is read as UTF-8 and gives A, while 41 alone goes to the fallback.
QString decodeDetectingBom(const QByteArray &bytes, const TextCodec &fallback, bool *hadErrors)
{
    switch (detectBom(bytes)) {
    case Bom::Utf8: return TextCodec::forName(QStringLiteral("UTF-8")).decode(bytes, hadErrors);
    case Bom::Utf16LE: return TextCodec::forName(QStringLiteral("UTF-16LE")).decode(bytes, hadErrors);
    case Bom::Utf16BE: return TextCodec::forName(QStringLiteral("UTF-16BE")).decode(bytes, hadErrors);
    case Bom::None: break;
    }
    return fallback.decode(bytes, hadErrors);
}

} // namespace kest::text
