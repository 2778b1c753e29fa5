#pragma once

// The distribution calculator: for a society distribution number, its label
// (quarter and year) and the first and last days of its quarter.

#include <QWidget>

class QDateEdit;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace kest::tools {

class TFCalcRepart : public QWidget
{
    Q_OBJECT
public:
    /// One at a time (the main window opens it through ShowSingleForm); frees
    /// itself when closed.
    explicit TFCalcRepart(QWidget *AOwner = nullptr);

    QLabel *Label1 = nullptr;
    QLabel *Label3 = nullptr;
    QSpinBox *ERepart = nullptr;
    QLineEdit *EPeriode = nullptr;
    QLabel *Label2 = nullptr;
    QDateEdit *EDebut = nullptr;
    QLabel *Label4 = nullptr;
    QDateEdit *EFin = nullptr;

    void FormCreate();
    /// Fills the label and the two dates of the number shown.
    void ERepartPropertiesChange();
    void retranslate();
};

} // namespace kest::tools
