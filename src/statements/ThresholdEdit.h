#pragma once

// The amount edit of the check thresholds: a spin box that keeps small values
// (down to one ten-millionth) and shows them with a number pattern such as
// "0.00##" (two decimals at least, more when the value has them).

#include <QDoubleSpinBox>
#include <QString>

namespace kest::statements {

class ThresholdEdit : public QDoubleSpinBox
{
    Q_OBJECT
public:
    /// maxDecimals: the decimals kept and shown at most; pattern: how the value shows.
    ThresholdEdit(int maxDecimals, const QString &pattern, QWidget *parent = nullptr);

    QString textFromValue(double value) const override;
    double valueFromText(const QString &text) const override;
    QValidator::State validate(QString &input, int &pos) const override;

private:
    QString m_pattern;
};

} // namespace kest::statements
