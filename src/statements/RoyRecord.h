#pragma once

// The field rules of the fixed-width ".roy" records that the MusicMaestro
// royalty software reads. Records are windows-1252 bytes, so every field is
// measured in bytes once encoded: a character the code page lacks counts as
// the one "?" it becomes, and a record always has its exact length.

#include <QByteArray>
#include <QString>

namespace kest::statements::roy {

/// The text in windows-1252, cut to width bytes and padded with blanks.
/// Line breaks become blanks: a record is one line.
QByteArray Text(const QString &value, int width);
/// The decimal text padded on the left with "0" to width; a longer text keeps
/// its last width characters. A minus sign stays where the text has it, after
/// the zeros ("-5" in 6 gives "0000-5").
QByteArray Number(const QString &digits, int width);
/// "-" for a negative decimal text, "+" otherwise (NULL and zero included).
QByteArray Sign(const QString &decimal);
/// The absolute value of a decimal text (as the server writes a number:
/// "-12.34", "1e+20"), multiplied by 10^shift and rounded to a whole number,
/// halves to the even neighbour, as decimal digits. An empty text (NULL) is 0.
/// Throws ERangeError for a text that is no finite number.
QString Scaled(const QString &decimal, int shift);
/// The record's type number: 20 plus the type of right, in two digits with a
/// leading zero, "++" from 100 on. Throws ERangeError beyond 255 (a type of
/// right above 235) or below 0.
QByteArray TypeNumber(int typedroits);

} // namespace kest::statements::roy
