#pragma once

// The date prompt shared by the windows that move data to another date: the
// caller sets the caption and the question, the user picks a date.

#include <QDate>
#include <QDialog>

#include <optional>

class QDateEdit;
class QLabel;
class QPushButton;

namespace kest {

class TFAskDate : public QDialog
{
    Q_OBJECT
public:
    explicit TFAskDate(QWidget *owner = nullptr);
    void retranslate();

    QLabel *l1 = nullptr;
    QDateEdit *EDate = nullptr;
    QPushButton *bValidate = nullptr;
};

/// Shows the dialog modally; the chosen date after "Validate", nothing after a
/// close. Under scripted dialogs the queued answer is read as an ISO date.
std::optional<QDate> AskDate(const QString &caption, const QString &prompt, const QDate &initial = QDate::currentDate());

} // namespace kest
