/*
 * Turns texts and decimal numbers into the fixed-width byte fields of a record. Numbers are
 * handled as text throughout, so no binary floating point can alter a digit. Scaled() drops the
 * sign that Sign() reports, and its digits can go to Number() for padding. Text() and Number() cut
 * what is too long, while Scaled() and TypeNumber() throw on input they cannot represent.
 */
#include "statements/RoyRecord.h"

#include "core/DelphiFormat.h"
#include "platform/text/TextCodec.h"

namespace kest::statements::roy {

QByteArray Text(const QString &value, int width)
{
    static const text::TextCodec ansi = text::TextCodec::forName(QStringLiteral("ANSI"));
    QString oneLine = value;
    for (QChar &c : oneLine)
        if (c == u'\r' || c == u'\n')
            c = u' ';
    // Cutting comes after encoding, because the width counts bytes. A CR LF pair has become two
    // blanks by now.
    QByteArray bytes = ansi.encode(oneLine).left(width);
    if (bytes.size() < width)
        bytes.append(QByteArray(width - bytes.size(), ' '));
    return bytes;
}

QByteArray Number(const QString &digits, int width)
{
    QByteArray bytes = digits.toLatin1();
    // The leading digits are dropped without an error: "1234567" in 6 gives "234567".
    if (bytes.size() > width)
        return bytes.right(width);
    return QByteArray(width - bytes.size(), '0') + bytes;
}

QByteArray Sign(const QString &decimal)
{
    const QString t = decimal.trimmed();
    if (!t.startsWith(u'-'))
        return "+";
    // "-0" and "-0.000" are no negative value.
    for (QChar c : t.mid(1)) {
        // Exponent digits say nothing about zero: "-0e5" is still zero.
        if (c == u'e' || c == u'E')
            break;
        if (c >= u'1' && c <= u'9')
            return "-";
    }
    return "+";
}

QString Scaled(const QString &decimal, int shift)
{
    QString t = decimal.trimmed();
    if (t.isEmpty())
        return QStringLiteral("0");
    const auto bad = [&decimal]() {
        return ERangeError(QStringLiteral("Not a number for a .roy field: %1").arg(decimal));
    };
    if (t.startsWith(u'-') || t.startsWith(u'+'))
        t.remove(0, 1);
    int exponent = 0;
    const qsizetype e = t.indexOf(u'e', 0, Qt::CaseInsensitive);
    if (e >= 0) {
        bool ok = false;
        exponent = t.mid(e + 1).toInt(&ok);
        // The limit also bounds the run of zeros built below.
        if (!ok || exponent > 400 || exponent < -400)
            throw bad();
        t.truncate(e);
    }
    const qsizetype dot = t.indexOf(u'.');
    QString intPart = dot < 0 ? t : t.left(dot);
    const QString fracPart = dot < 0 ? QString() : t.mid(dot + 1);
    QString digits = intPart + fracPart;
    if (digits.isEmpty())
        throw bad();
    for (QChar c : digits)
        if (c < u'0' || c > u'9')
            throw bad();

    // Place the decimal point after `point` digits of `digits`.
    const qsizetype point = intPart.size() + exponent + shift;
    QString whole;
    QString rest;
    if (point <= 0) {
        whole = QStringLiteral("0");
        // The zeros keep the rest's true size: "5e-2" with shift 0 gives "05", which rounds down,
        // where a bare "5" would count as a half.
        rest = QString(-point, u'0') + digits;
    } else if (point >= digits.size()) {
        whole = digits + QString(point - digits.size(), u'0');
    } else {
        whole = digits.left(point);
        rest = digits.mid(point);
    }

    bool up = false;
    if (!rest.isEmpty()) {
        if (rest[0] > u'5') {
            up = true;
        } else if (rest[0] == u'5') {
            bool beyondHalf = false;
            for (qsizetype i = 1; i < rest.size(); ++i)
                if (rest[i] != u'0')
                    beyondHalf = true;
            // On an exact half the last kept digit decides: 1234|5 stays 1234, 1235|5 becomes
            // 1236.
            const int last = whole.back().digitValue();
            up = beyondHalf || last % 2 == 1;
        }
    }
    if (up) {
        // Carries through trailing nines: "9.996" with shift 2 has whole "999" and becomes "1000".
        qsizetype i = whole.size() - 1;
        while (i >= 0 && whole[i] == u'9')
            whole[i--] = u'0';
        if (i < 0)
            whole.prepend(u'1');
        else
            whole[i] = QChar(whole[i].unicode() + 1);
    }
    while (whole.size() > 1 && whole[0] == u'0')
        whole.remove(0, 1);
    return whole;
}

QByteArray TypeNumber(int typedroits)
{
    // Widened first, so that adding 20 cannot overflow an int.
    const qint64 number = qint64(typedroits) + 20;
    if (number < 0 || number > 255)
        throw ERangeError(QStringLiteral("Type of right %1 out of range for a .roy record").arg(typedroits));
    // Two digits cannot hold these: type 79 gives "99", type 80 gives "++".
    if (number >= 100)
        return "++";
    return Number(QString::number(number), 2);
}

} // namespace kest::statements::roy
