/*
 * Turns numbers into the text a cell shows under an Excel number format code, and converts between
 * date serials and QDateTime. A code is split into sections, which are parsed into tokens and
 * cached per thread. formatNumber picks a section by condition or by sign and hands it to the
 * number or the date renderer, which walks its tokens. Placeholders are filled from the absolute
 * value, so formatNumber decides afterwards whether a minus sign is put in front. Classification
 * looks at the letters of the code and not at the tokens. Month and day names come out in French.
 */
#include "NumberFormat.h"

#include <QHash>
#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kest::sheet {

namespace {

// Days from 30 December 1899 to 1 January 1904.
constexpr int kDays1904 = 1462;

// ---------------------------------------------------------------- tokens
// A format code is up to four sections separated by ";". A section is a run
// of tokens: literal text, digit placeholders, date and time codes and the
// few markers below. Quotes, backslashes and brackets are resolved here so
// that the renderers only see tokens.

enum class Tok {
    Literal,   // text shown as is
    Zero,      // 0
    Hash,      // #
    Question,  // ?
    Point,     // .
    Comma,     // , (thousands or scaling)
    Percent,   // %
    Exponent,  // E+ / E- (text holds the sign)
    General,   // General
    At,        // @
    Year,      // y.. (count in n)
    Month,     // m.. that is a month
    Minute,    // m.. that is a minute
    Day,       // d..
    Hour,      // h..
    Second,    // s..
    SubSecond, // .0, .00, .000 after seconds
    AmPm,      // AM/PM or A/P (text holds the original)
    Elapsed,   // [h] [m] [s] (text holds the letter)
};

// count is the number of repeated letters in a date code ("yyyy" has 4) and the number of digits
// shown for SubSecond; other kinds leave it at 1.
struct Token {
    Tok kind;
    QString text;
    int count = 1;
};

// The operator and value of the condition mean something only when hasCondition is set. isDate
// chooses the renderer, and hasAmPm switches the hours of the whole section to the 12-hour clock.
struct Section {
    std::vector<Token> tokens;
    bool hasCondition = false;
    QString conditionOperator;
    double conditionValue = 0;
    bool isDate = false;
    bool hasAmPm = false;
};

bool isDigitPlaceholder(Tok kind)
{
    return kind == Tok::Zero || kind == Tok::Hash || kind == Tok::Question;
}

// Splits a format code into its sections, keeping quotes and brackets intact.
QStringList splitSections(const QString &format)
{
    // A ";" separates only outside quotes and brackets and when no backslash precedes it: 0;"a;b"
    // has two sections. The result holds at least one entry, even for an empty format, so callers
    // may use the first without a check.
    QStringList sections;
    QString current;
    bool inQuote = false;
    bool inBracket = false;
    for (int i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (inQuote) {
            current += c;
            if (c == u'"')
                inQuote = false;
        } else if (inBracket) {
            current += c;
            if (c == u']')
                inBracket = false;
        } else if (c == u'\\' && i + 1 < format.size()) {
            current += c;
            current += format.at(++i);
        } else if (c == u'"') {
            inQuote = true;
            current += c;
        } else if (c == u'[') {
            inBracket = true;
            current += c;
        } else if (c == u';') {
            sections << current;
            current.clear();
        } else {
            current += c;
        }
    }
    sections << current;
    return sections;
}

// Joins neighbouring literals, so two Literal tokens never stand side by side. Code that looks at
// the token next to a placeholder can rely on that.
void addLiteral(std::vector<Token> &tokens, const QString &text)
{
    if (text.isEmpty())
        return;
    if (!tokens.empty() && tokens.back().kind == Tok::Literal)
        tokens.back().text += text;
    else
        tokens.push_back({Tok::Literal, text});
}

// Reads a bracketed part: a colour, a condition, a currency/locale, or an
// elapsed-time code.
void parseBracket(const QString &inner, Section &section)
{
    const QString lower = inner.toLower();
    // The letter is kept in text and its run length in count, so [hh] shows at least two digits.
    if (lower == u"h" || lower == u"hh" || lower == u"m" || lower == u"mm" || lower == u"s"
        || lower == u"ss") {
        section.tokens.push_back({Tok::Elapsed, lower.left(1), int(lower.size())});
        section.isDate = true;
        return;
    }
    if (inner.startsWith(u'$')) {
        // [$€-40C]: the currency symbol before the dash is shown.
        const int dash = inner.indexOf(u'-');
        // For [$€-40C] the dash is at index 2, which leaves one character, "€". In [$-409] the
        // dash follows the "$" at once, and nothing is shown.
        addLiteral(section.tokens, inner.mid(1, dash < 0 ? -1 : dash - 1));
        return;
    }
    // The two-character operators must come first: with "<" ahead of "<=", [<=5] would match "<"
    // and then fail to read "=5" as a number.
    static const char *const operators[] = {"<=", ">=", "<>", "<", ">", "="};
    for (const char *op : operators) {
        const QString o = QString::fromLatin1(op);
        if (inner.startsWith(o)) {
            bool ok = false;
            const double v = inner.mid(o.size()).trimmed().toDouble(&ok);
            // A condition whose number cannot be read is ignored, and the section then counts as
            // unconditional.
            if (ok) {
                section.hasCondition = true;
                section.conditionOperator = o;
                section.conditionValue = v;
            }
            return;
        }
    }
    // Colours ([Red], [Color12]) and anything else change nothing in the text.
}

// Reads the code from left to right, and the order of the tests matters: quotes, escapes and
// brackets come first so that their contents are not taken for codes. A second pass then settles
// which "m" means minutes, as that depends on the tokens on both sides.
Section parseSection(const QString &code)
{
    Section section;
    auto &tokens = section.tokens;
    const int n = code.size();
    for (int i = 0; i < n;) {
        const QChar c = code.at(i);
        const QChar lc = c.toLower();
        if (c == u'"') {
            const int end = code.indexOf(u'"', i + 1);
            addLiteral(tokens, code.mid(i + 1, end < 0 ? -1 : end - i - 1));
            i = end < 0 ? n : end + 1;
        } else if (c == u'\\') {
            if (i + 1 < n)
                addLiteral(tokens, code.mid(i + 1, 1));
            i += 2;
        } else if (c == u'[') {
            const int end = code.indexOf(u']', i + 1);
            parseBracket(code.mid(i + 1, end < 0 ? -1 : end - i - 1), section);
            i = end < 0 ? n : end + 1;
        } else if (c == u'_') {
            // Space as wide as the next character.
            addLiteral(tokens, QStringLiteral(" "));
            i += 2;
        } else if (c == u'*') {
            // Fill character: nothing in a text without a column width.
            i += 2;
        } else if (code.mid(i, 7).compare(u"General", Qt::CaseInsensitive) == 0) {
            tokens.push_back({Tok::General, {}});
            i += 7;
        } else if (code.mid(i, 5).compare(u"AM/PM", Qt::CaseInsensitive) == 0) {
            // Has to be tested before the single letters, or the "M" of AM/PM would be read as a
            // month.
            tokens.push_back({Tok::AmPm, code.mid(i, 5)});
            section.hasAmPm = true;
            section.isDate = true;
            i += 5;
        } else if (code.mid(i, 3).compare(u"A/P", Qt::CaseInsensitive) == 0) {
            tokens.push_back({Tok::AmPm, code.mid(i, 3)});
            section.hasAmPm = true;
            section.isDate = true;
            i += 3;
        } else if (c == u'0' || c == u'#' || c == u'?') {
            tokens.push_back({c == u'0' ? Tok::Zero : c == u'#' ? Tok::Hash : Tok::Question, {}});
            ++i;
        } else if (c == u'.') {
            // After seconds, ".0" codes are fractions of a second.
            int zeros = 0;
            // The zeros are only counted here. They become a SubSecond token if the nearest token
            // before, literals aside, is a seconds code; otherwise only the point is taken and the
            // zeros follow as normal placeholders.
            while (i + 1 + zeros < n && code.at(i + 1 + zeros) == u'0')
                ++zeros;
            bool afterSeconds = false;
            for (auto it = tokens.rbegin(); it != tokens.rend(); ++it) {
                if (it->kind == Tok::Literal)
                    continue;
                afterSeconds = it->kind == Tok::Second
                               || (it->kind == Tok::Elapsed && it->text == u"s");
                break;
            }
            if (afterSeconds && zeros > 0) {
                // At most three digits can be shown, as the time has millisecond precision, but
                // the whole run of zeros is skipped.
                tokens.push_back({Tok::SubSecond, {}, qMin(zeros, 3)});
                i += 1 + zeros;
            } else {
                tokens.push_back({Tok::Point, {}});
                ++i;
            }
        } else if (c == u',') {
            tokens.push_back({Tok::Comma, {}});
            ++i;
        } else if (c == u'%') {
            tokens.push_back({Tok::Percent, {}});
            ++i;
        } else if ((lc == u'e') && i + 1 < n && (code.at(i + 1) == u'+' || code.at(i + 1) == u'-')) {
            tokens.push_back({Tok::Exponent, code.mid(i + 1, 1)});
            i += 2;
        } else if (c == u'@') {
            tokens.push_back({Tok::At, {}});
            ++i;
        } else if (lc == u'y' || lc == u'm' || lc == u'd' || lc == u'h' || lc == u's') {
            int count = 1;
            // The run is compared without regard to case, so "Yyyy" is one code of length 4.
            while (i + count < n && code.at(i + count).toLower() == lc)
                ++count;
            Tok kind = lc == u'y' ? Tok::Year : lc == u'm' ? Tok::Month : lc == u'd' ? Tok::Day
                     : lc == u'h' ? Tok::Hour : Tok::Second;
            tokens.push_back({kind, {}, count});
            section.isDate = true;
            i += count;
        } else {
            addLiteral(tokens, QString(c));
            ++i;
        }
    }

    // "m" after an hour or before a second is a minute.
    for (size_t k = 0; k < tokens.size(); ++k) {
        // "mmm" and longer forms are month names and stay months whatever stands beside them.
        if (tokens[k].kind != Tok::Month || tokens[k].count > 2)
            continue;
        bool minute = false;
        // Only the nearest token that is not a literal counts on each side, which steps over
        // separators such as ":". In "dd/mm/yyyy hh:mm" the first "mm" lies between day and year
        // and stays a month; the second follows an hour and becomes minutes.
        for (size_t p = k; p-- > 0;) {
            if (tokens[p].kind == Tok::Literal)
                continue;
            minute = tokens[p].kind == Tok::Hour
                     || (tokens[p].kind == Tok::Elapsed && tokens[p].text == u"h");
            break;
        }
        for (size_t q = k + 1; !minute && q < tokens.size(); ++q) {
            if (tokens[q].kind == Tok::Literal)
                continue;
            minute = tokens[q].kind == Tok::Second
                     || (tokens[q].kind == Tok::Elapsed && tokens[q].text == u"s");
            break;
        }
        if (minute)
            tokens[k].kind = Tok::Minute;
    }
    return section;
}

// ---------------------------------------------------------------- numbers

// Digits of value rounded to decimals places, as integer and fraction texts.
void splitFixed(double value, int decimals, QString &integerPart, QString &fractionPart)
{
    // Rounding happens in this conversion and may carry into the integer part: 9.996 with 2
    // decimals gives "10" and "00". The callers pass values without a sign.
    const QString text = QString::number(value, 'f', decimals);
    const int point = text.indexOf(u'.');
    integerPart = point < 0 ? text : text.left(point);
    fractionPart = point < 0 ? QString() : text.mid(point + 1);
    // An integer part of 0 becomes empty, so the format decides whether that 0 shows: 0.5 is ".50"
    // in "#.00" and "0.50" in "0.00".
    if (integerPart == u"0")
        integerPart.clear();
}

QString groupThousands(const QString &digits)
{
    QString out;
    const int n = digits.size();
    for (int i = 0; i < n; ++i) {
        // A comma goes before a digit when the digits from there on are a multiple of three:
        // 1234567 becomes 1,234,567. The test for i > 0 keeps "123" from starting with a comma.
        if (i > 0 && (n - i) % 3 == 0)
            out += u',';
        out += digits.at(i);
    }
    return out;
}

// "# ?/?" and the like: a whole part, then the closest fraction whose
// denominator has as many digits as the placeholders after the slash.
QString renderFraction(double v, const Section &section, int slash)
{
    const auto &tokens = section.tokens;
    int denominatorDigits = 0;
    for (int k = slash + 1; k < int(tokens.size()); ++k)
        if (isDigitPlaceholder(tokens[k].kind))
            ++denominatorDigits;
    // A whole part is shown when placeholders stand before the numerator,
    // separated from it by a literal.
    bool wholePart = false;
    for (int k = 0; k < slash; ++k) {
        if (tokens[k].kind == Tok::Literal && k > 0 && isDigitPlaceholder(tokens[k - 1].kind)) {
            wholePart = true;
            break;
        }
    }
    // The largest denominator with that many digits, 9 for one and 99 for two. The cap of four
    // digits limits the search below to 9999 steps.
    const int maxDenominator = int(std::pow(10.0, qBound(1, denominatorDigits, 4))) - 1;
    // Without a whole part the entire value goes into the fraction, so 1.5 shows as 3/2 in "?/?"
    // and as 1 1/2 in "# ?/?".
    double whole = wholePart ? std::floor(v) : 0;
    const double rest = v - whole;
    int bestNum = 0, bestDen = 1;
    // The search starts from 0/1, whose error is the rest itself. For 2.75 with one digit the rest
    // 0.75 is approached by 1/1, then 2/3, and met exactly by 3/4. The small tolerance keeps the
    // lowest denominator, so 2/4 does not replace 1/2.
    double bestError = rest;
    for (int den = 1; den <= maxDenominator; ++den) {
        const int num = int(std::lround(rest * den));
        const double error = std::fabs(rest - double(num) / den);
        if (error < bestError - 1e-12) {
            bestError = error;
            bestNum = num;
            bestDen = den;
        }
    }
    // A rest close to 1 is best met by 1/1, which is carried into the whole part: 1.96 in "# ?/?"
    // shows as 2 and not as 1 1/1.
    if (bestNum == bestDen && wholePart) {
        whole += 1;
        bestNum = 0;
    }
    QString out;
    // A whole part of 0 is shown only when there is no fraction: 0.5 gives 1/2, and 0 gives 0.
    if (wholePart && (whole != 0 || bestNum == 0))
        out += QString::number(qint64(whole));
    if (bestNum != 0) {
        if (!out.isEmpty())
            out += u' ';
        out += QString::number(bestNum) + u'/' + QString::number(bestDen);
    } else if (out.isEmpty()) {
        out = QStringLiteral("0");
    }
    return out;
}

// Works in passes over the tokens: find the point, exponent and slash, count the placeholders and
// scaling marks, scale and round the value, then distribute its digits over the placeholders and
// write the tokens out in order.
QString renderNumber(double value, const Section &section)
{
    const auto &tokens = section.tokens;
    const int count = int(tokens.size());
    if (std::any_of(tokens.begin(), tokens.end(), [](const Token &t) { return t.kind == Tok::General; })) {
        QString out;
        for (const Token &t : tokens)
            out += t.kind == Tok::General ? formatGeneral(value) : t.kind == Tok::Literal ? t.text : QString();
        return out;
    }

    // Where the placeholders stand.
    int firstDigit = -1, point = -1, exponent = -1, slash = -1;
    for (int k = 0; k < count; ++k) {
        const Tok kind = tokens[k].kind;
        if (isDigitPlaceholder(kind) && firstDigit < 0)
            firstDigit = k;
        else if (kind == Tok::Point && point < 0 && exponent < 0)
            point = k;
        else if (kind == Tok::Exponent && exponent < 0)
            exponent = k;
        else if (kind == Tok::Literal && tokens[k].text.contains(u'/') && firstDigit >= 0 && slash < 0)
            slash = k;
    }
    // Both ends are exclusive token indexes. For "0.00E+00" the tokens are 0 . 0 0 E 0 0, so
    // integerEnd is 1 and mantissaEnd is 4.
    const int mantissaEnd = exponent < 0 ? count : exponent;
    const int integerEnd = point >= 0 ? point : mantissaEnd;

    bool grouping = false;
    int scale = 0;
    int percents = 0;
    int integerSlots = 0, fractionSlots = 0, exponentSlots = 0;
    bool digitSeen = false;
    for (int k = 0; k < count; ++k) {
        const Tok kind = tokens[k].kind;
        if (kind == Tok::Percent)
            ++percents;
        if (kind == Tok::Comma && k < integerEnd && digitSeen) {
            // A comma between integer placeholders groups thousands; commas
            // after the last one divide by 1000 each.
            bool digitAfter = false;
            // In "#,##0" a placeholder follows the comma, which turns grouping on. In "0,," none
            // does, so the value is divided by 1000 twice and 12345678 shows as 12.
            for (int q = k + 1; q < integerEnd; ++q)
                digitAfter |= isDigitPlaceholder(tokens[q].kind);
            if (digitAfter)
                grouping = true;
            else
                ++scale;
        }
        if (isDigitPlaceholder(kind)) {
            digitSeen = true;
            if (exponent >= 0 && k > exponent)
                ++exponentSlots;
            else if (point >= 0 && k > point)
                ++fractionSlots;
            else
                ++integerSlots;
        }
    }

    // The percent and thousands factors must be applied before the rounding below: 0.256 in "0%"
    // becomes 25.6 and then 26%, whereas rounding first would give 0%.
    double v = std::fabs(value);
    for (int p = 0; p < percents; ++p)
        v *= 100;
    for (int s = 0; s < scale; ++s)
        v /= 1000;

    // renderFraction produces the complete fraction at the first placeholder; the remaining
    // placeholders of the section then add nothing.
    if (slash >= 0 && exponent < 0 && point < 0) {
        QString out;
        bool shown = false;
        for (const Token &t : tokens) {
            if (t.kind == Tok::Percent)
                out += u'%';
            else if (!shown && (isDigitPlaceholder(t.kind) || t.kind == Tok::Literal)
                     && (isDigitPlaceholder(t.kind) || t.text.contains(u'/'))) {
                out += renderFraction(v, section, slash);
                shown = true;
            } else if (t.kind == Tok::Literal && shown) {
                // Literals after the fraction (units, currency) stay.
                if (!t.text.contains(u'/') && !t.text.trimmed().isEmpty())
                    out += t.text;
            } else if (t.kind == Tok::Literal && !shown) {
                out += t.text;
            }
        }
        return out;
    }

    int exponentValue = 0;
    // Zero has no logarithm and keeps the exponent 0.
    if (exponent >= 0 && v != 0) {
        // Engineering formats (##0.0E+0) keep the exponent a multiple of
        // the integer placeholders.
        const int step = qMax(1, integerSlots);
        // For 12345 in "##0.0E+0" the step is 3 and the power 4 goes down to 3, which leaves
        // 12.345 and shows 12.3E+3. The division is done in double with floor so that negative
        // powers go down too: -4 becomes -6, where integer division would give -3.
        int e = int(std::floor(std::log10(v)));
        if (step > 1)
            e = int(std::floor(double(e) / step)) * step;
        v /= std::pow(10.0, e);
        QString ip, fp;
        splitFixed(v, fractionSlots, ip, fp);
        // Rounding can add a digit too many. 9.999 in "0.00E+00" rounds to 10.00, two integer
        // digits for one place, so the value is divided by 10 again and the exponent raised,
        // giving 1.00E+01.
        if (ip.size() > step) {
            v /= std::pow(10.0, step);
            e += step;
        }
        exponentValue = e;
    }

    QString integerDigits, fractionDigits;
    splitFixed(v, fractionSlots, integerDigits, fractionDigits);

    // Trailing optional fraction digits that are zero go away ("#"), or
    // become blanks ("?").
    {
        // Holds one kind per fraction digit, in the same order, because fractionSlots counted the
        // same placeholders; that makes the shared index in the loop below valid.
        std::vector<Tok> fractionKinds;
        for (int k = point + 1; point >= 0 && k < mantissaEnd; ++k)
            if (isDigitPlaceholder(tokens[k].kind))
                fractionKinds.push_back(tokens[k].kind);
        int keep = fractionDigits.size();
        QString trailing;
        while (keep > 0 && fractionDigits.at(keep - 1) == u'0' && fractionKinds[keep - 1] != Tok::Zero) {
            if (fractionKinds[keep - 1] == Tok::Question)
                trailing.prepend(u' ');
            --keep;
        }
        fractionDigits = fractionDigits.left(keep) + trailing;
    }

    // Integer digits: right-aligned over the placeholders, the surplus at the first.
    std::vector<QString> slotText(count);
    std::vector<int> places;
    for (int k = 0; k < integerEnd; ++k)
        if (isDigitPlaceholder(tokens[k].kind))
            places.push_back(k);
    if (!places.empty()) {
        if (grouping) {
            // The leftmost "0" sets the least number of digits: "#,##0" asks for 1, so 0 still
            // shows, and "0,000" asks for 4, so 7 shows as 0,007.
            int minimum = 0;
            for (int s = 0; s < int(places.size()); ++s) {
                if (tokens[places[s]].kind == Tok::Zero) {
                    minimum = int(places.size()) - s;
                    break;
                }
            }
            QString digits = integerDigits;
            while (digits.size() < minimum)
                digits.prepend(u'0');
            // The grouped number goes complete into the first place, as its commas do not line up
            // with the placeholders; the other places stay empty.
            slotText[places.front()] = groupThousands(digits);
        } else {
            // Digits are dealt from the right, so literals between the placeholders keep their
            // spots: 123456789 in "00 00 00 00 00" gives 01 23 45 67 89. A "#" without a digit
            // stays empty.
            int d = integerDigits.size() - 1;
            for (int s = int(places.size()) - 1; s >= 0; --s) {
                const Tok kind = tokens[places[s]].kind;
                if (d >= 0)
                    slotText[places[s]] = integerDigits.at(d--);
                else if (kind == Tok::Zero)
                    slotText[places[s]] = QStringLiteral("0");
                else if (kind == Tok::Question)
                    slotText[places[s]] = QStringLiteral(" ");
            }
            // A number longer than the format loses no digits. For 1234 in "00" the places get 3
            // and 4, then 12 is put before the 3.
            if (d >= 0)
                slotText[places.front()].prepend(integerDigits.left(d + 1));
        }
    }

    QString exponentDigits = QString::number(std::abs(exponentValue));
    while (exponentDigits.size() < exponentSlots)
        exponentDigits.prepend(u'0');
    // Digits beyond the exponent placeholders are written at the first of them: exponent 123 in
    // "E+00" has a surplus of 1, so that place writes "12" and the next one "3".
    const int exponentSurplus = exponentDigits.size() - exponentSlots;

    QString out;
    int fractionIndex = 0;
    int exponentIndex = 0;
    bool integerDigitsShown = false;
    for (int k = 0; k < count; ++k) {
        const Token &t = tokens[k];
        switch (t.kind) {
        case Tok::Literal:
            out += t.text;
            break;
        case Tok::Percent:
            out += u'%';
            break;
        case Tok::Point:
            // No integer placeholder (".00"): the integer digits still show.
            if (k == point && places.empty() && !integerDigits.isEmpty() && !integerDigitsShown) {
                // 12.5 in ".00" would otherwise lose its integer part and show as .50.
                out += integerDigits;
                integerDigitsShown = true;
            }
            out += u'.';
            break;
        case Tok::Exponent:
            out += u'E';
            // "E+" shows the sign both ways; "E-" shows it for negative exponents only.
            if (exponentValue < 0)
                out += u'-';
            else if (t.text == u"+")
                out += u'+';
            break;
        case Tok::Zero:
        case Tok::Hash:
        case Tok::Question:
            if (exponent >= 0 && k > exponent) {
                const int take = exponentIndex == 0 ? exponentSurplus + 1 : 1;
                out += exponentDigits.mid(exponentIndex, take);
                exponentIndex += take;
            } else if (point >= 0 && k > point) {
                if (fractionIndex < fractionDigits.size())
                    out += fractionDigits.at(fractionIndex);
                // Counted even when the digit was trimmed, so that the index stays in step with
                // the placeholders.
                ++fractionIndex;
            } else {
                out += slotText[k];
            }
            break;
        default:
            break;
        }
    }
    return out;
}

// ---------------------------------------------------------------- dates

QString pad(int value, int width)
{
    return QString::number(value).rightJustified(width, u'0');
}

QString renderDate(double value, const Section &section, bool date1904)
{
    // Round to the precision the format shows.
    int subSecondDigits = 0;
    for (const Token &t : section.tokens)
        if (t.kind == Tok::SubSecond)
            subSecondDigits = qMax(subSecondDigits, t.count);
    // Steps per day at the precision shown, but never coarser than a second. The parts are taken
    // from the one rounded value, so a carry reaches them together: 10:59:59.6 in "h:mm" shows
    // 11:00 and never a second 60, while 10:59:40 stays 10:59.
    const double unit = 86400.0 * std::pow(10.0, subSecondDigits);
    const double rounded = std::round(value * unit) / unit;
    const QDateTime when = serialToDateTime(rounded, date1904);
    if (!when.isValid())
        return QStringLiteral("#######");
    const QDate date = when.date();
    const QTime time = when.time();
    const double totalSeconds = std::round(rounded * unit) / std::pow(10.0, subSecondDigits);
    // Fixed on purpose of the output: names do not follow the locale of the user or the system.
    const QLocale french(QLocale::French, QLocale::France);

    QString out;
    for (const Token &t : section.tokens) {
        switch (t.kind) {
        case Tok::Literal:
            out += t.text;
            break;
        case Tok::Year:
            // One or two letters give the year within its century, three or more the full year.
            out += t.count <= 2 ? pad(date.year() % 100, 2) : pad(date.year(), 4);
            break;
        case Tok::Month:
            if (t.count == 1)
                out += QString::number(date.month());
            else if (t.count == 2)
                out += pad(date.month(), 2);
            else if (t.count == 3)
                out += french.monthName(date.month(), QLocale::ShortFormat);
            else if (t.count == 4)
                out += french.monthName(date.month(), QLocale::LongFormat);
            else
                out += french.monthName(date.month(), QLocale::LongFormat).left(1);
            break;
        case Tok::Day:
            if (t.count == 1)
                out += QString::number(date.day());
            else if (t.count == 2)
                out += pad(date.day(), 2);
            else if (t.count == 3)
                out += french.dayName(date.dayOfWeek(), QLocale::ShortFormat);
            else
                out += french.dayName(date.dayOfWeek(), QLocale::LongFormat);
            break;
        case Tok::Hour: {
            int h = time.hour();
            if (section.hasAmPm) {
                h %= 12;
                // Midnight and noon are both 12 on a 12-hour clock; 13:00 has already become 1.
                if (h == 0)
                    h = 12;
            }
            out += t.count >= 2 ? pad(h, 2) : QString::number(h);
            break;
        }
        case Tok::Minute:
            out += t.count >= 2 ? pad(time.minute(), 2) : QString::number(time.minute());
            break;
        case Tok::Second:
            out += t.count >= 2 ? pad(time.second(), 2) : QString::number(time.second());
            break;
        case Tok::SubSecond:
            // Cutting off digits is right here, because the value was rounded to this many digits
            // beforehand.
            out += u'.' + pad(time.msec(), 3).left(t.count);
            break;
        case Tok::AmPm: {
            const bool pm = time.hour() >= 12;
            // The length tells the short form "A/P" from "AM/PM". The marker is written in upper
            // case however the format spells it.
            if (t.text.size() == 3)
                out += pm ? QStringLiteral("P") : QStringLiteral("A");
            else
                out += pm ? QStringLiteral("PM") : QStringLiteral("AM");
            break;
        }
        case Tok::Elapsed: {
            // Elapsed codes count the total across days, so 1.5 in "[h]:mm:ss" is 129600 seconds
            // and shows 36:00:00. The tiny addition keeps a total that lies just below a whole
            // second from losing it to floor.
            const qint64 seconds = qint64(std::floor(std::fabs(totalSeconds) + 1e-9));
            const qint64 amount = t.text == u"h" ? seconds / 3600
                                : t.text == u"m" ? seconds / 60 : seconds;
            out += QString::number(amount).rightJustified(t.count, u'0');
            if (value < 0)
                out.prepend(u'-');
            break;
        }
        case Tok::Point:
            out += u'.';
            break;
        case Tok::Percent:
            out += u'%';
            break;
        case Tok::Zero:
            out += u'0';
            break;
        default:
            break;
        }
    }
    return out;
}

// Call only for a section that has a condition: an operator not tested above the last line is
// taken as "=".
bool conditionHolds(const Section &s, double value)
{
    const QString &op = s.conditionOperator;
    const double c = s.conditionValue;
    if (op == u"<")
        return value < c;
    if (op == u"<=")
        return value <= c;
    if (op == u">")
        return value > c;
    if (op == u">=")
        return value >= c;
    if (op == u"<>")
        return value != c;
    return value == c;
}

// Removes quoted text, escapes and brackets other than elapsed-time codes,
// for classification.
QString codeLetters(const QString &section)
{
    // The result serves for searching letters, not for display: [Red]0" days" is reduced to "0",
    // since the "d" of either word would make it look like a date.
    QString out;
    for (int i = 0; i < section.size(); ++i) {
        const QChar c = section.at(i);
        if (c == u'"') {
            const int end = section.indexOf(u'"', i + 1);
            i = end < 0 ? section.size() : end;
        } else if (c == u'\\' || c == u'_' || c == u'*') {
            ++i;
        } else if (c == u'[') {
            const int end = section.indexOf(u']', i + 1);
            const QString inner = section.mid(i + 1, end < 0 ? -1 : end - i - 1).toLower();
            // Accepts a bracket only if it consists of one repeated letter, so [h] and [ss] are
            // kept while [magenta] is not.
            if (!inner.isEmpty() && (inner.at(0) == u'h' || inner.at(0) == u'm' || inner.at(0) == u's')
                && inner.count(inner.at(0)) == inner.size())
                out += inner;
            i = end < 0 ? section.size() : end;
        } else {
            out += c.toLower();
        }
    }
    // The "m" in this marker would otherwise count as a month.
    out.remove(QStringLiteral("am/pm"));
    out.remove(QStringLiteral("a/p"));
    out.remove(QStringLiteral("general"));
    return out;
}

// A workbook uses a handful of formats for thousands of cells: each is
// parsed once per thread.
const std::vector<Section> &parsedFormat(const QString &format)
{
    // One cache per thread needs no lock. The returned reference points into it, and another call
    // on the same thread may insert or clear entries and leave it dangling, so it must be used up
    // before the next call.
    thread_local QHash<QString, std::vector<Section>> cache;
    auto it = cache.constFind(format);
    if (it != cache.constEnd())
        return it.value();
    // Emptying the cache now and then bounds its memory when a file carries very many formats; a
    // cleared format is simply parsed again.
    if (cache.size() > 1024)
        cache.clear();
    std::vector<Section> sections;
    for (const QString &code : splitSections(format))
        sections.push_back(parseSection(code));
    return cache.insert(format, std::move(sections)).value();
}

} // namespace

// Gives the code behind a format number that files use without defining it, with French forms for
// dates and the euro. An id without a case yields an empty string, which formatNumber treats as
// General.
QString builtinNumberFormat(int id)
{
    switch (id) {
    case 0: return QStringLiteral("General");
    case 1: return QStringLiteral("0");
    case 2: return QStringLiteral("0.00");
    case 3: return QStringLiteral("#,##0");
    case 4: return QStringLiteral("#,##0.00");
    case 5: return QStringLiteral("#,##0 \"€\";-#,##0 \"€\"");
    case 6: return QStringLiteral("#,##0 \"€\";[Red]-#,##0 \"€\"");
    case 7: return QStringLiteral("#,##0.00 \"€\";-#,##0.00 \"€\"");
    case 8: return QStringLiteral("#,##0.00 \"€\";[Red]-#,##0.00 \"€\"");
    case 9: return QStringLiteral("0%");
    case 10: return QStringLiteral("0.00%");
    case 11: return QStringLiteral("0.00E+00");
    case 12: return QStringLiteral("# ?/?");
    case 13: return QStringLiteral("# ?\?/?\?");
    case 14: return QStringLiteral("dd/mm/yyyy");
    case 15: return QStringLiteral("d-mmm-yy");
    case 16: return QStringLiteral("d-mmm");
    case 17: return QStringLiteral("mmm-yy");
    case 18: return QStringLiteral("h:mm AM/PM");
    case 19: return QStringLiteral("h:mm:ss AM/PM");
    case 20: return QStringLiteral("h:mm");
    case 21: return QStringLiteral("h:mm:ss");
    case 22: return QStringLiteral("dd/mm/yyyy hh:mm");
    case 37: return QStringLiteral("#,##0 ;(#,##0)");
    case 38: return QStringLiteral("#,##0 ;[Red](#,##0)");
    case 39: return QStringLiteral("#,##0.00;(#,##0.00)");
    case 40: return QStringLiteral("#,##0.00;[Red](#,##0.00)");
    case 41: return QStringLiteral("_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)");
    case 42: return QStringLiteral("_(* #,##0 \"€\"_);_(* \\(#,##0 \"€\"\\);_(* \"-\" \"€\"_);_(@_)");
    case 43: return QStringLiteral("_(* #,##0.00_);_(* \\(#,##0.00\\);_(* \"-\"??_);_(@_)");
    case 44: return QStringLiteral("_(* #,##0.00 \"€\"_);_(* \\(#,##0.00 \"€\"\\);_(* \"-\"?? \"€\"_);_(@_)");
    case 45: return QStringLiteral("mm:ss");
    case 46: return QStringLiteral("[h]:mm:ss");
    case 47: return QStringLiteral("mm:ss.0");
    case 48: return QStringLiteral("##0.0E+0");
    case 49: return QStringLiteral("@");
    default: return {};
    }
}

// Decides what kind of value a cell with this format holds. Date and time letters are looked for
// before digits, because a format such as "mm:ss.0" contains both.
FormatKind classifyNumberFormat(const QString &format)
{
    const QString trimmed = format.trimmed();
    if (trimmed.isEmpty() || trimmed.compare(u"General", Qt::CaseInsensitive) == 0)
        return FormatKind::General;
    // The first section decides: it is the one positive numbers use.
    const QString letters = codeLetters(splitSections(trimmed).value(0));
    // An "m" alone is ambiguous, so it decides only when no other date or time letter is present:
    // "mmm" is a date, "mm:ss" is a time because of its "s".
    const bool day = letters.contains(u'y') || letters.contains(u'd');
    const bool time = letters.contains(u'h') || letters.contains(u's');
    const bool month = letters.contains(u'm');
    if (day && time)
        return FormatKind::DateTime;
    if (day)
        return FormatKind::Date;
    if (time)
        return FormatKind::Time;
    if (month)
        return FormatKind::Date;
    // Has to come before the digit test, since "0%" also contains a "0".
    if (letters.contains(u'%'))
        return FormatKind::Percent;
    if (letters.contains(u'0') || letters.contains(u'#') || letters.contains(u'?'))
        return FormatKind::Number;
    if (letters.contains(u'@'))
        return FormatKind::Text;
    return FormatKind::General;
}

QString formatGeneral(double value)
{
    if (std::isnan(value))
        return QStringLiteral("#NUM!");
    if (std::isinf(value))
        return QStringLiteral("#NUM!");
    if (value == 0)
        return QStringLiteral("0");
    // 15 significant digits hide binary remainders, so 0.1 + 0.2 shows as 0.3. The conversion
    // changes to an exponent from 1e15 upwards and below 0.0001.
    QString text = QString::number(value, 'g', 15);
    const int e = text.indexOf(u'e');
    if (e >= 0) {
        // 1e+20 -> 1E+20, 1.5e-07 -> 1.5E-07
        QString mantissa = text.left(e);
        QString exponent = text.mid(e + 1);
        const QChar sign = exponent.at(0) == u'-' ? u'-' : u'+';
        if (exponent.at(0) == u'-' || exponent.at(0) == u'+')
            exponent.remove(0, 1);
        // Leaves an exponent of at least two digits, without other leading zeros: "007" becomes
        // "07", and "120" stays.
        while (exponent.size() > 2 && exponent.startsWith(u'0'))
            exponent.remove(0, 1);
        if (exponent.size() < 2)
            exponent.prepend(u'0');
        text = mantissa + u'E' + sign + exponent;
    }
    return text;
}

// Chooses a section, lets the matching renderer write it and then settles the minus sign. NaN and
// infinity are turned away first, as no section could show them.
QString formatNumber(double value, const QString &format, bool date1904)
{
    if (std::isnan(value) || std::isinf(value))
        return QStringLiteral("#NUM!");
    const QString trimmed = format.trimmed();
    if (trimmed.isEmpty() || trimmed.compare(u"General", Qt::CaseInsensitive) == 0)
        return formatGeneral(value);

    const std::vector<Section> &sections = parsedFormat(format);
    // The fourth section is for text only.
    const int numeric = qMin<int>(int(sections.size()), 3);

    const Section *chosen = nullptr;
    bool ownSign = false; // the chosen section shows the sign itself
    // One condition among the numeric sections switches the whole format from choice by sign to
    // choice by condition.
    const bool conditional = std::any_of(sections.begin(), sections.begin() + numeric,
                                         [](const Section &s) { return s.hasCondition; });
    if (conditional) {
        for (int i = 0; i < numeric && !chosen; ++i) {
            if (sections[i].hasCondition && conditionHolds(sections[i], value)) {
                chosen = &sections[i];
                // A later section that matches a negative value is expected to show the sign in
                // its own way, as a negative section does.
                ownSign = i > 0 && value < 0;
            }
        }
        // The first section without a condition takes what no condition caught: in
        // "[>=100]0;0.00", 250 gives 250, 12.5 gives 12.50 and -3 gives -3.00.
        if (!chosen) {
            for (int i = 0; i < numeric && !chosen; ++i)
                if (!sections[i].hasCondition)
                    chosen = &sections[i];
            if (!chosen)
                return formatGeneral(value);
        }
    } else if (numeric == 1 || value > 0 || (value == 0 && numeric == 2)) {
        // With two sections zero belongs to the first, with three it has its own. In "0;(0);-" the
        // value 5 gives 5, -5 gives (5) and 0 gives a dash. The last branch is reached only for
        // zero with three sections, so index 2 exists.
        chosen = &sections[0];
    } else if (value < 0) {
        chosen = &sections[1];
        ownSign = true;
    } else {
        chosen = &sections[2];
    }

    QString text;
    if (chosen->isDate) {
        // Dates have no negative form.
        if (value < 0 && !std::any_of(chosen->tokens.begin(), chosen->tokens.end(),
                                      [](const Token &t) { return t.kind == Tok::Elapsed; }))
            return QStringLiteral("#######");
        return renderDate(value, *chosen, date1904);
    }
    text = renderNumber(value, *chosen);
    // A single section shows the minus sign unless the number rounds to 0.
    if (value < 0 && !ownSign) {
        // The finished text is searched for a digit from 1 to 9, as only the renderer knows how
        // the value was rounded: -0.001 in "0.00" becomes 0.00 without a sign.
        const bool allZero = std::none_of(text.begin(), text.end(), [](QChar c) {
            return c >= u'1' && c <= u'9';
        });
        if (!allZero)
            text.prepend(u'-');
    }
    return text;
}

// Day 0 is 30 December 1899, or 1 January 1904 in the 1904 system; the fraction is the time of
// day. Serials out of range give an invalid QDateTime, which renderDate shows as a row of "#".
QDateTime serialToDateTime(double serial, bool date1904)
{
    if (std::isnan(serial) || serial < 0 || serial > 2958466.0)
        return {};
    // Rounding the whole serial to milliseconds before splitting it lets a time just short of
    // midnight carry into the next day, and keeps the remainder within one day.
    qint64 ms = qint64(std::llround(serial * 86400000.0));
    qint64 days = ms / 86400000;
    const qint64 dayMs = ms % 86400000;
    QDate base(1899, 12, 30);
    if (date1904) {
        days += kDays1904;
    } else if (days < 61 && days > 0) {
        // The 1900 system counts a 29 February 1900 that never was: the
        // serials before it are one day later than a plain count.
        base = QDate(1899, 12, 31);
        // Serial 60 is the day that does not exist and shares 28 February with serial 59; 61 is 1
        // March again by the plain count.
        if (days == 60)
            days = 59;
    }
    return QDateTime(base.addDays(days), QTime::fromMSecsSinceStartOfDay(int(dayMs)));
}

double dateTimeToSerial(const QDateTime &dateTime, bool date1904)
{
    const QDate date = dateTime.date();
    const double fraction = dateTime.time().msecsSinceStartOfDay() / 86400000.0;
    qint64 days = QDate(1899, 12, 30).daysTo(date);
    // From 1 January to 28 February 1900 the plain count is one too high: 1 January lies 2 days
    // after the base but has serial 1. Serial 60 is therefore never produced, and 28 February
    // comes back as 59.
    if (date1904)
        days -= kDays1904;
    else if (date < QDate(1900, 3, 1) && days >= 2)
        days -= 1;
    return double(days) + fraction;
}

} // namespace kest::sheet
