#pragma once

// Rich text kept as RTF in the database, shown and edited through QTextDocument.
// The reader takes the common subset that word processors and rich-text boxes
// write (fonts, sizes, colours, bold, italic, underline, strike-out, alignment,
// indents, line breaks, tabs, Unicode and code-page characters) and skips every
// destination it does not know (pictures, style sheets, document information,
// field instructions). The writer produces that same subset.

#include <QByteArray>

class QTextDocument;

namespace kest::text {

/// True when the bytes begin (after blanks) with "{\rtf".
bool isRtf(const QByteArray &bytes);

/// Replaces the document's content with the RTF bytes. Bytes that are not RTF are
/// shown as plain text (UTF-8, or windows-1252 when they are not valid UTF-8).
/// Malformed RTF never fails: unbalanced groups are closed at the end, nesting
/// deeper than 256 groups is read flat, unknown control words are ignored.
void readRtf(const QByteArray &bytes, QTextDocument *document);

/// The document as RTF (ASCII bytes; other characters as \u escapes).
QByteArray writeRtf(const QTextDocument *document);

} // namespace kest::text
