#pragma once

// The dialog that chooses a new type for a rights holder: normal, sharing, group,
// heir or template (the last one cannot be chosen), each with what it means.

#include <QDialog>

class QButtonGroup;
class QLabel;
class QPushButton;
class QRadioButton;

namespace kest::records {

class TFChangeActorType : public QDialog
{
    Q_OBJECT
public:
    /// The dialog with the option of ACurrentType (0 normal to 4 template) checked;
    /// any other value checks none.
    TFChangeActorType(QWidget *AOwner, int ACurrentType);

    /// The checked option (0 to 4), -1 when none.
    int CheckedType() const;
    /// Checks an option (a disabled one is refused: false).
    bool SetCheckedType(int type);

    QRadioButton *Option(int type) const;
    QLabel *Explanation(int type) const;
    QPushButton *BOk = nullptr;
    QPushButton *BCancel = nullptr;

    void retranslate();

private:
    QButtonGroup *m_group = nullptr;
    QRadioButton *m_options[5] = {};
    QLabel *m_explanations[5] = {};
};

} // namespace kest::records
