#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>

namespace kest::text {

/// An encoding name that no codec serves.
class TextCodecError : public std::runtime_error
{
public:
    explicit TextCodecError(const QString &message);
    const QString &message() const noexcept { return m_message; }

private:
    QString m_message;
};

enum class Bom { None, Utf8, Utf16LE, Utf16BE };

/// The byte-order mark the bytes begin with (None when they begin with none).
Bom detectBom(const QByteArray &bytes);
/// The bytes of a byte-order mark (empty for None).
QByteArray bomBytes(Bom bom);

/// Decodes and encodes text in one of the encodings that files and filters
/// name. Unicode goes through Qt; every 8-bit or multi-byte code page through
/// glibc iconv. A codec is a small value; each call is independent, so one
/// codec may serve several threads.
class TextCodec
{
public:
    /// Finds the codec of a name (case and surrounding blanks ignored):
    /// "UTF-8"; "UTF-16LE", "UTF-16BE"; "UTF-16" (the byte-order mark decides,
    /// little-endian without one, and little-endian when encoding); "ANSI"
    /// (windows-1252); "ASCII"; "CP" followed by a Windows code page number
    /// (CP65001 is UTF-8, CP1200/CP1201 UTF-16 LE/BE, CP20127 ASCII, CP2859n
    /// ISO-8859-n, CP1250 … CP1258 windows-125n, others as iconv names them
    /// "CPnnn"); any other name iconv knows ("ISO-8859-15", "LATIN1").
    /// Throws TextCodecError "Page de code inconnue : CP9999" for an unknown name.
    static TextCodec forName(const QString &name);
    /// True when forName would find a codec.
    static bool isKnown(const QString &name);

    /// The name the codec was asked by.
    const QString &name() const { return m_name; }
    /// True for UTF-8 and UTF-16.
    bool isUnicode() const { return m_kind != Kind::Iconv; }

    /// Decodes the bytes, dropping a byte-order mark of this encoding at their
    /// start. Bytes that are no character of the encoding become U+FFFD and
    /// set hadErrors. (In windows-1252, the five unassigned bytes 81 8D 8F 90 9D
    /// read as the control characters of the same numbers, as Windows reads them.)
    QString decode(const QByteArray &bytes, bool *hadErrors = nullptr) const;
    /// Encodes the text without a byte-order mark. A character the code page
    /// lacks becomes "?" and sets hadErrors.
    QByteArray encode(const QString &text, bool *hadErrors = nullptr) const;
    /// The byte-order mark of a Unicode encoding; empty for a code page.
    QByteArray bom() const;

private:
    enum class Kind { Utf8, Utf16LE, Utf16BE, Utf16Detect, Iconv };
    TextCodec(const QString &name, Kind kind, const QByteArray &iconvName);

    QString m_name;
    Kind m_kind;
    QByteArray m_iconvName;
};

/// Decodes bytes in the encoding their byte-order mark names or, without one,
/// in the fallback's (the way a text file of unknown origin is read).
QString decodeDetectingBom(const QByteArray &bytes, const TextCodec &fallback,
                           bool *hadErrors = nullptr);

} // namespace kest::text
