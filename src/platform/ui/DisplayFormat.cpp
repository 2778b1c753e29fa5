/*
 * Turns values into display text with a comma as decimal mark, following numeric and date
 * patterns. formatDisplay() is the way in: it gives null values an empty text, then hands the rest
 * to the installed formatter or, if there is none, to builtInFormat(). That function picks by the
 * type of the value; dates and times go through a translation of the pattern into Qt's letters,
 * numbers through formatNumber(), which chooses a section of the pattern and has formatSection()
 * lay out the digits.
 */
#include "DisplayFormat.h"

#include "ModelFields.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <cmath>

namespace kest::ui {

namespace {

const QChar kDecimal = u',';
// A no-break space, so a grouped number isn't split across lines.
const QChar kThousands = QChar(0x00A0);

// Holds the one formatter shared by the process; it starts out empty, which means the built-in
// rules apply.
DisplayFormatter &installed()
{
    static DisplayFormatter f;
    return f;
}

// Splits a pattern into its sections on ';' outside quotes.
QStringList sections(const QString &pattern)
{
    // Quotes stay in the text because formatSection() parses them again. The last section is
    // appended after the loop, so the result has at least one entry, even for an empty pattern.
    QStringList out;
    QString cur;
    QChar quote;
    for (const QChar c : pattern) {
        if (!quote.isNull()) {
            cur.append(c);
            if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == u'"' || c == u'\'') {
            quote = c;
            cur.append(c);
        } else if (c == u';') {
            out.append(cur);
            cur.clear();
        } else {
            cur.append(c);
        }
    }
    out.append(cur);
    return out;
}

// One section: literals before the first placeholder, the number (digit
// placeholders '0' and '#', the decimal point '.', the thousands flag ',' and
// literals between placeholders), literals after the last placeholder.
QString formatSection(double absValue, const QString &section)
{
    struct Token {
        enum Kind { Digit, Point, Comma, Literal } kind;
        QChar ch;
        QString text;
    };
    QList<Token> tokens;
    for (qsizetype i = 0; i < section.size(); ++i) {
        const QChar c = section.at(i);
        // A quoted run becomes one literal without its quotes, so '0' or '#' inside it isn't a
        // placeholder. An unclosed quote runs to the end of the section.
        if (c == u'"' || c == u'\'') {
            const qsizetype close = section.indexOf(c, i + 1);
            const qsizetype stop = close < 0 ? section.size() : close;
            tokens.append({Token::Literal, {}, section.mid(i + 1, stop - i - 1)});
            i = stop;
        } else if (c == u'0' || c == u'#') {
            tokens.append({Token::Digit, c, {}});
        } else if (c == u'.') {
            tokens.append({Token::Point, c, {}});
        } else if (c == u',') {
            tokens.append({Token::Comma, c, {}});
        } else {
            tokens.append({Token::Literal, {}, QString(c)});
        }
    }
    // The point and the comma count as placeholders here, so they too bound the number.
    qsizetype first = -1, last = -1;
    for (qsizetype i = 0; i < tokens.size(); ++i)
        if (tokens.at(i).kind != Token::Literal) {
            if (first < 0)
                first = i;
            last = i;
        }
    QString prefix, suffix;
    for (qsizetype i = 0; i < tokens.size(); ++i)
        if (tokens.at(i).kind == Token::Literal && (first < 0 || i < first))
            prefix += tokens.at(i).text;
        else if (tokens.at(i).kind == Token::Literal && i > last)
            suffix += tokens.at(i).text;
    // Without a placeholder the section is plain text: "nil" in quotes prints nil whatever the
    // value.
    if (first < 0)
        return prefix;

    QList<Token> intPart;
    bool thousands = false, inFrac = false;
    int fracDigits = 0, fracRequired = 0, intRequired = 0;
    bool zeroSeen = false;
    for (qsizetype i = first; i <= last; ++i) {
        const Token &t = tokens.at(i);
        if (t.kind == Token::Point) {
            inFrac = true;
        } else if (t.kind == Token::Comma) {
            if (!inFrac)
                thousands = true;
        } else if (inFrac) {
            if (t.kind == Token::Digit) {
                ++fracDigits;
                // The last '0' sets how many decimals are forced, counting any '#' before it:
                // ".#0#" has three decimals, of which two are required.
                if (t.ch == u'0')
                    fracRequired = fracDigits;
            }
        } else {
            intPart.append(t);
            if (t.kind == Token::Digit) {
                if (t.ch == u'0')
                    zeroSeen = true;
                // From the first '0' on, every integer placeholder demands a digit, so "#0##"
                // requires three.
                if (zeroSeen)
                    ++intRequired;
            }
        }
    }

    // Round half away from zero, as the platform's formatter does.
    const double scale = std::pow(10.0, fracDigits);
    // The input isn't negative, so adding a half and taking the floor rounds upwards. The tiny
    // extra term makes up for binary error: 1.005 * 100 comes out just under 100.5, yet "0.00"
    // gives "1,01".
    const double rounded = std::floor(absValue * scale + 0.5 + 1e-9) / scale;
    const QString digits = QString::number(rounded, 'f', fracDigits);
    QString intDigits = digits.section(u'.', 0, 0);
    QString fracText = fracDigits > 0 ? digits.section(u'.', 1, 1) : QString();
    // With "#.##", 0.5 shows as ",5" and 0 shows no digits at all.
    if (intDigits == u"0" && intRequired == 0)
        intDigits.clear();
    while (intDigits.size() < intRequired)
        intDigits.prepend(u'0');
    // Optional decimals drop their trailing zeros.
    while (fracText.size() > fracRequired && fracText.endsWith(u'0'))
        fracText.chop(1);

    QString intText;
    if (thousands) {
        for (qsizetype i = 0; i < intDigits.size(); ++i) {
            // Counts the digits still to come: for 1234567 a separator goes in before the digits
            // at positions 1 and 4.
            if (i > 0 && (intDigits.size() - i) % 3 == 0)
                intText.append(kThousands);
            intText.append(intDigits.at(i));
        }
    } else {
        // Right to left: a literal between placeholders shows only when a
        // digit stands on its left ("# ### ##0.00" gives "12,50", "1 234,50").
        qsizetype d = intDigits.size() - 1;
        for (qsizetype t = intPart.size() - 1; t >= 0; --t) {
            const Token &tok = intPart.at(t);
            if (tok.kind == Token::Digit) {
                if (d >= 0)
                    intText.prepend(intDigits.at(d--));
            } else if (d >= 0) {
                // A single space becomes the no-break separator; other literals are kept as
                // written.
                intText.prepend(tok.kind == Token::Literal && tok.text == u" " ? QString(kThousands)
                                                                                : tok.text);
            }
        }
        // Digits beyond the placeholders go in front.
        if (d >= 0)
            intText.prepend(intDigits.left(d + 1));
    }

    QString out = prefix + intText;
    // The comma depends on decimals being left, so "0.##" shows 5 as "5" with no dangling mark.
    if (!fracText.isEmpty())
        out += kDecimal + fracText;
    return out + suffix;
}

// Reads the pattern as runs of the same letter, ignoring case, and caps each run at the longest
// form used. In "dd/mm/yyyy hh:mm" the first mm becomes MM, the month, and the second stays mm,
// the minutes.
QString delphiDatePattern(const QString &pattern)
{
    // FormatDateTime letters to Qt's: m after h is minutes, n is minutes.
    QString out;
    bool afterHour = false;
    for (qsizetype i = 0; i < pattern.size();) {
        const QChar c = pattern.at(i).toLower();
        qsizetype run = 1;
        while (i + run < pattern.size() && pattern.at(i + run).toLower() == c)
            ++run;
        const QString chunk = pattern.mid(i, run);
        if (c == u'y')
            out += run <= 2 ? QStringLiteral("yy") : QStringLiteral("yyyy");
        else if (c == u'd')
            out += QString(qMin<qsizetype>(run, 4), u'd');
        else if (c == u'm')
            out += afterHour ? QString(qMin<qsizetype>(run, 2), u'm') : QString(qMin<qsizetype>(run, 4), u'M');
        else if (c == u'n')
            out += QString(qMin<qsizetype>(run, 2), u'm');
        else if (c == u'h')
            out += QString(qMin<qsizetype>(run, 2), u'h');
        else if (c == u's')
            out += QString(qMin<qsizetype>(run, 2), u's');
        else if (c == u'z')
            out += QStringLiteral("zzz");
        else if (c.isLetter())
            out += u'\'' + chunk + u'\'';
        else
            out += chunk;
        // Separators leave the flag as it is, so the colon in "hh:mm" doesn't turn the minutes
        // back into a month; a day, year or seconds run does clear it.
        if (c == u'h')
            afterHour = true;
        else if (c == u'd' || c == u'y' || c == u's')
            afterHour = false;
        i += run;
    }
    return out;
}

QString plainNumber(double v)
{
    // Fifteen significant digits hide binary noise: 0.1 + 0.2 reads "0,3". Very large or small
    // values would come out with an exponent, so they are redone with six decimals, and 0.00001
    // reads "0,000010".
    QString s = QString::number(v, 'g', 15);
    if (s.contains(u'e'))
        s = QString::number(v, 'f', 6);
    s.replace(u'.', kDecimal);
    return s;
}

} // namespace

// Sections apply in the order positive, negative, zero; a missing or empty one falls back to the
// first.
QString formatNumber(double value, const QString &pattern)
{
    if (pattern.isEmpty())
        return plainNumber(value);
    const QStringList secs = sections(pattern);
    // The section receives the absolute value and must show the sign itself: "0.00;(0.00)" turns
    // -5 into "(5,00)".
    if (value < 0 && secs.size() >= 2 && !secs.at(1).isEmpty())
        return formatSection(-value, secs.at(1));
    if (value == 0 && secs.size() >= 3 && !secs.at(2).isEmpty())
        return formatSection(0, secs.at(2));
    QString out = formatSection(std::fabs(value), secs.at(0));
    // A value that rounds to zero shows no sign.
    if (value < 0) {
        // The sign is decided on the finished text, since rounding happens inside formatSection():
        // -0.001 with "0.00" gives "0,00".
        bool nonZero = false;
        for (const QChar c : out)
            if (c.isDigit() && c != u'0')
                nonZero = true;
        if (nonZero)
            out.prepend(u'-');
    }
    return out;
}

QString builtInFormat(const QVariant &value, const QString &pattern)
{
    if (isNull(value))
        return {};
    switch (value.metaType().id()) {
    case QMetaType::QDate:
        return value.toDate().toString(pattern.isEmpty() ? QStringLiteral("dd/MM/yyyy")
                                                         : delphiDatePattern(pattern));
    case QMetaType::QDateTime: {
        const QDateTime dt = value.toDateTime();
        if (!pattern.isEmpty())
            return dt.toString(delphiDatePattern(pattern));
        // A moment at midnight reads as its date alone.
        if (dt.time() == QTime(0, 0))
            return dt.toString(QStringLiteral("dd/MM/yyyy"));
        return dt.toString(QStringLiteral("dd/MM/yyyy hh:mm:ss"));
    }
    case QMetaType::QTime:
        return value.toTime().toString(pattern.isEmpty() ? QStringLiteral("hh:mm:ss")
                                                         : delphiDatePattern(pattern));
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    default:
        break;
    }
    if (isNumericType(value.metaType().id())) {
        if (pattern.isEmpty()) {
            const int id = value.metaType().id();
            // Integers skip plainNumber() because a double would lose digits of large 64-bit
            // values.
            if (id == QMetaType::Double || id == QMetaType::Float)
                return plainNumber(value.toDouble());
            return value.toString();
        }
        return formatNumber(value.toDouble(), pattern);
    }
    // For other types, such as text, the pattern has no effect.
    return value.toString();
}

// Replaces the previous formatter; passing an empty one brings the built-in rules back.
void setDisplayFormatter(DisplayFormatter formatter)
{
    installed() = std::move(formatter);
}

QString formatDisplay(const QVariant &value, const QString &pattern)
{
    if (isNull(value))
        return {};
    // An installed formatter isn't called for nulls. If it wants the standard result for some
    // values it should call builtInFormat(), as calling formatDisplay() would lead straight back
    // to it.
    if (installed())
        return installed()(value, pattern);
    return builtInFormat(value, pattern);
}

} // namespace kest::ui
