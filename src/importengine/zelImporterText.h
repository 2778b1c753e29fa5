#pragma once

// Text helpers of the import engine's readers, the text sources of the three
// text engines, and the regular-expression rules shared by the loader and the
// run.

#include "platform/text/TextCodec.h"

#include <QByteArray>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QVector>

#include <memory>
#include <vector>

namespace kest::importengine {

// ---------------------------------------------------------------- text helpers

/// Removes every null character of the text, in place.
void StripNulls(QString &text);
/// Quoted line breaks of delimited text become one character of code 1 each
/// (a CR LF pair, or a run of them, gives one). With `lineStarts`, the text
/// being lines joined by CR LF: for each line of the result, the line of the
/// text (from 0) it begins on.
QString JoinQuotedLineBreaks(const QString &text, std::vector<int> *lineStarts = nullptr);
/// Wrapped fixed-width records: a line shorter than the longest is joined to
/// the next one by a single blank. `lineStarts` as for JoinQuotedLineBreaks.
QString JoinShortLines(const QString &text, std::vector<int> *lineStarts = nullptr);
/// The candidate occurring most often in the sample (the first among equals),
/// or the null character. Empty candidates mean ",;\t;|"; "tab" (any case)
/// and "$09" stand for TAB. More than 50 candidates raise EImporterException.
QChar DetectDelimiter(const QString &sample, const QString &candidates);
/// Fields of a delimited line: 1 + the delimiters outside quoted text. The
/// quote character is `quote` (a null or code-255 quote means no quoting).
int CountCsvFields(const QString &line, QChar delimiter, QChar quote);

// ---------------------------------------------------------------- encodings

/// The codec of an encoding name of the filter (see DecodeText). Throws
/// kest::text::TextCodecError for a code page nobody knows.
kest::text::TextCodec CodecForEncoding(const QString &encodingName);
/// Decodes bytes in an encoding name of the filter: "ANSI" (windows-1252),
/// "ASCII", "CP<n>", "UNICODE…" (UTF-16 little-endian), anything else UTF-8.
/// A leading byte-order mark of that encoding is skipped.
QString DecodeText(const QByteArray &bytes, const QString &encodingName);
/// Splits decoded text into lines at CR LF, LF or a lone CR; a final line
/// break does not make an extra empty line.
QStringList SplitLines(const QString &text);

// ---------------------------------------------------------------- text sources

/// A text file mapped into memory; lines decoded from UTF-8 when read.
/// The pages of the mapping that the reading has left behind are given back
/// as it goes (they come back from the file if a line there is read again),
/// so that the process does not grow with the file.
class ImpMappedText
{
public:
    /// Throws std::runtime_error when the file can't be opened or mapped.
    explicit ImpMappedText(const QString &fileName);
    ~ImpMappedText();
    int lineCount() const { return int(m_lineStarts.size()); }
    /// Line n without its line break; the empty text past the last line.
    QString line(int n) const;

private:
    /// Gives back the pages of the mapping wholly before `offset`, once the
    /// reading is far enough past the last ones given back.
    void releaseBefore(qint64 offset) const;

    QFile m_file;
    const char *m_data = nullptr;
    qint64 m_size = 0;
    QVector<qint64> m_lineStarts;
    mutable qint64 m_releasedTo = 0;
};

/// A text file read forward one line at a time.
class ImpStreamReader
{
public:
    /// Throws std::runtime_error when the file can't be opened.
    ImpStreamReader(const QString &fileName, const QString &encodingName);
    ~ImpStreamReader();
    bool atEnd();
    /// The next line without its break (empty at the end).
    QString readLine();
    /// Back to the first line.
    void rewind();

private:
    bool fillBuffer();
    QString decodeLine(const QByteArray &bytes);

    QFile m_file;
    kest::text::TextCodec m_codec;
    bool m_wide = false;   // UTF-16: line breaks are two bytes
    QByteArray m_buffer;
    int m_pos = 0;
    bool m_eof = false;
    bool m_first = true;
};

// ---------------------------------------------------------------- regular expressions

/// A pattern as the engine applies it, once its prefixes are taken off.
struct ImpPattern {
    QString pattern;
    bool negated = false;
    bool caseInsensitive = false;
};

/// The rule of position tests: a leading "!" negates and is removed;
/// independently, an expression beginning with "/i/" loses those three
/// characters and ignores case (so "!/i/x" keeps "/i/x" as its pattern).
ImpPattern ParsePositionPattern(const QString &expression);
/// The rule of field checks: "!" (with at least two characters) first, then
/// "/i/" on what remains.
ImpPattern ParseCheckPattern(const QString &expression);
/// The rule of line transformers: "!" negates; otherwise "/i/" ignores case;
/// the two don't combine.
ImpPattern ParseTransformerPattern(const QString &expression);

/// The engine's regular expression: case-sensitive with "." matching line
/// breaks, or case-insensitive with "." not matching them.
QRegularExpression MakeRegex(const QString &pattern, bool caseInsensitive);
/// A compiled expression from a small per-thread cache, as a (cheap, shared)
/// copy: patterns repeat on every line of a run. Throws EImporterException
/// "Expression régulière incorrecte \"%s\" : %s" for a pattern that does not compile.
QRegularExpression CachedRegex(const QString &pattern, bool caseInsensitive);
/// Every match of the expression replaced by the replacement, in which "$n"
/// and "${n}" stand for group n, "$&" for the whole match and "$$" for "$".
QString RegexReplaceAll(const QString &text, const QRegularExpression &expression, const QString &replacement);
/// Whether the pattern compiles; the engine's error text otherwise.
bool RegexIsValid(const QString &pattern, bool caseInsensitive, QString *error = nullptr);

} // namespace kest::importengine
