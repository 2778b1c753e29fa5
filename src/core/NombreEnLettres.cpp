/*
 * Spells whole numbers and money amounts in French by cutting the value into groups of three
 * digits. EntierEnLettres walks the groups from the lowest up, and prependGroup puts each group's
 * words in front of those already written. The word list thus also tells a group whether anything
 * follows it, which decides some plural endings. MontantEnLettres rounds to whole cents first,
 * then spells the units and the cents through EntierEnLettres.
 */
#include "core/NombreEnLettres.h"

#include "core/DelphiFormat.h"

#include <QStringList>

#include <cmath>

namespace kest {

namespace {

const char16_t *const UnitWords[20] = {
    u"", u"un", u"deux", u"trois", u"quatre", u"cinq", u"six", u"sept", u"huit", u"neuf",
    u"dix", u"onze", u"douze", u"treize", u"quatorze", u"quinze", u"seize",
    u"dix sept", u"dix huit", u"dix neuf"};
// No word for 7 and 9 in the wording of France: they are built on 6 and 8.
const char16_t *const TensFrance[10] = {
    u"", u"", u"vingt", u"trente", u"quarante", u"cinquante", u"soixante", u"", u"quatre-vingt", u""};
const char16_t *const TensOther[10] = {
    u"", u"", u"vingt", u"trente", u"quarante", u"cinquante", u"soixante", u"septante", u"octante",
    u"nonante"};
const char16_t *const ScaleWords[4] = {u"cent", u"mille", u"million", u"milliard"};

QString word(const char16_t *text)
{
    return QString::fromUtf16(text);
}

/// Puts the words of one group of three digits in front of the words already
/// written for the lower part of the number.
void prependGroup(int group, bool france, QStringList &words)
{
    int units = group % 10;
    int tens = group / 10 % 10;
    const int hundreds = group / 100;
    // Numbers from 10 to 19 have entries of their own in UnitWords, so a ten moves into the units.
    // The wording of France does the same on 60 and 80: 71 becomes tens 6 and units 11, and 91
    // becomes tens 8 and units 11. The empty entries for 7 and 9 in TensFrance are therefore never
    // read.
    if (tens == 1 || (france && (tens == 7 || tens == 9))) {
        --tens;
        units += 10;
    }
    QStringList part;
    if (tens >= 2) {
        QString tensWord = word(france ? TensFrance[tens] : TensOther[tens]);
        // The plural needs nothing after it: 80 gives "quatre-vingts", but 83 gives "quatre-vingt
        // trois" and 80 000 "quatre-vingt mille", because "mille" is already in words.
        if (france && tens == 8 && units == 0 && words.isEmpty())
            tensWord += QLatin1Char('s');
        part << tensWord;
        // In the wording of France 21 gives "vingt et un" and 71 "soixante et onze", while 81 and
        // 91 take no "et". The other wording puts it before each 1, as in "octante et un".
        const bool et = france ? (tens < 8 && (units == 1 || units == 11)) : units == 1;
        if (et)
            part << QStringLiteral("et");
    }
    if (units >= 1)
        part << word(UnitWords[units]);
    if (hundreds >= 1) {
        QString cent = word(ScaleWords[0]);
        // Same rule for the hundreds: 200 gives "deux cents", 201 "deux cent un" and 200 000 "deux
        // cent mille".
        if (hundreds >= 2 && part.isEmpty() && words.isEmpty())
            cent += QLatin1Char('s');
        QStringList head;
        if (hundreds >= 2)
            head << word(UnitWords[hundreds]);
        head << cent;
        part = head + part;
    }
    words = part + words;
}

} // namespace

QString EntierEnLettres(qint64 value, bool france)
{
    if (value == 0)
        return QStringLiteral(" zéro");
    // This limit also keeps the loop below to four groups, so the index into ScaleWords stops at
    // 3, and it makes the negation of value free of overflow.
    if (value > MaxNombreEnLettres || value < -MaxNombreEnLettres) {
        throw ERangeError(QStringLiteral("Nombre trop grand pour être écrit en lettres : %1 "
                                         "(au plus 999 999 999 999)").arg(value));
    }
    quint64 rest = value < 0 ? quint64(-value) : quint64(value);
    QStringList words;
    for (int group = 0;; ++group) {
        const int digits = int(rest % 1000);
        rest /= 1000;
        // The scale word goes in before the group's digits, since both are prepended and the
        // digits must end up in front. A group of zeros adds nothing: 2 000 005 gives "deux
        // millions cinq".
        if (group > 0 && digits > 0) {
            QString scale = word(ScaleWords[group]);
            if (digits > 1 && group >= 2)
                scale += QLatin1Char('s');
            words.prepend(scale);
        }
        // "mille", never "un mille"; a million stays "un million".
        if (!(group == 1 && digits == 1))
            prependGroup(digits, france, words);
        if (rest == 0)
            break;
    }
    const QString text = words.join(QLatin1Char(' ')).trimmed();
    return value < 0 ? QStringLiteral("moins ") + text : text;
}

QString MontantEnLettres(double amount, bool france, const QString &unitName,
                         const QString &connector, const QString &subUnitName)
{
    // Not-a-number and infinite amounts are replaced by 0 here only to keep the arithmetic
    // defined; the test that follows rejects them.
    const long double cents = std::isfinite(amount)
                                  ? std::nearbyint(static_cast<long double>(amount) * 100.0L)
                                  : 0.0L;
    if (!std::isfinite(amount) || std::fabs(cents) > MaxNombreEnLettres * 100.0L + 99.0L) {
        throw ERangeError(QStringLiteral("Montant trop grand pour être écrit en lettres : %1 "
                                         "(au plus 999 999 999 999,99)")
                              .arg(FormatFloat(QStringLiteral("0.00"), amount)));
    }
    // The sign is taken from the rounded cents, so -0.004 becomes 0 and is written without
    // "moins".
    const qint64 total = qint64(cents);
    const quint64 magnitude = total < 0 ? quint64(-total) : quint64(total);
    const qint64 whole = qint64(magnitude / 100);
    const int rest = int(magnitude % 100);
    const QString blank = QStringLiteral(" ");
    QString text = EntierEnLettres(whole, france) + blank;
    if (rest == 0) {
        text += unitName;
    } else {
        // Trimming keeps an empty connector from leaving two blanks. For 71.80 with "euros", "et"
        // and "centimes" in the wording of France, the result is "soixante et onze euros et
        // quatre-vingts centimes".
        text += (unitName + blank + connector).trimmed() + blank;
        if (rest < 10)
            text += QStringLiteral("zéro ");
        text += EntierEnLettres(rest, france) + blank + subUnitName;
    }
    text = text.trimmed();
    return total < 0 ? QStringLiteral("moins ") + text : text;
}

} // namespace kest
