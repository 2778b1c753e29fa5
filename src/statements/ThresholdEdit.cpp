/*
 * Edits a small positive amount, overriding the spin box's conversions. Values go out through the
 * number pattern; typed text is judged by validate, then read by valueFromText, and both take a
 * comma or a dot as the decimal mark.
 */
#include "statements/ThresholdEdit.h"

#include "core/DelphiFormat.h"

namespace kest::statements {

ThresholdEdit::ThresholdEdit(int maxDecimals, const QString &pattern, QWidget *parent)
    : QDoubleSpinBox(parent), m_pattern(pattern)
{
    // The spin box rounds to its decimals: one more than shown keeps 1e-07 when 7 are asked.
    setDecimals(maxDecimals);
    setRange(1e-07, 1e12);
    setSingleStep(0.01);
    setValue(0.01);
}

QString ThresholdEdit::textFromValue(double value) const
{
    return kest::FormatFloat(m_pattern, value);
}

double ThresholdEdit::valueFromText(const QString &text) const
{
    double v = 0;
    if (kest::TryStrToFloat(text.trimmed(), v))
        return v;
    QString dotted = text.trimmed();
    // Text TryStrToFloat refuses is read again with dots: "0,05" becomes "0.05". Still unreadable
    // text gives 0.
    dotted.replace(u',', u'.');
    return dotted.toDouble();
}

QValidator::State ThresholdEdit::validate(QString &input, int &) const
{
    const QString t = input.trimmed();
    if (t.isEmpty())
        return QValidator::Intermediate;
    for (QChar c : t)
        if (!c.isDigit() && c != u',' && c != u'.' && c != u'-')
            return QValidator::Invalid;
    double v = 0;
    QString dotted = t;
    dotted.replace(u',', u'.');
    bool ok = false;
    v = dotted.toDouble(&ok);
    // Out-of-range numbers stay Intermediate: "0" is refused as final but may grow into "0.05".
    return ok && v >= minimum() && v <= maximum() ? QValidator::Acceptable : QValidator::Intermediate;
}

} // namespace kest::statements
