#pragma once

// Whole numbers and money amounts in French words, for documents: the
// wording of France (soixante-dix, quatre-vingt-dix) or the one with
// septante, octante and nonante.

#include <QString>

namespace kest {

/// The largest whole number written in words: the scale words end at "milliard".
constexpr qint64 MaxNombreEnLettres = 999999999999LL;

/// The number in words; france chooses the wording of France. 0 gives " zéro"
/// (with its leading blank), a negative number "moins " and its absolute value.
/// Throws ERangeError, naming the number, beyond ±999 999 999 999.
QString EntierEnLettres(qint64 value, bool france);

/// The amount rounded to cents (halves to even), in words: the whole part,
/// the unit name, then when there are cents the connector, "zéro " below ten
/// cents, the cents and the sub-unit name ("douze euros et zéro cinq centimes").
/// A negative amount is written "moins " and its absolute value. Throws
/// ERangeError, naming the amount, beyond 999 999 999 999.99 either way.
QString MontantEnLettres(double amount, bool france, const QString &unitName,
                         const QString &connector, const QString &subUnitName);

} // namespace kest
