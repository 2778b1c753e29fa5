#pragma once

// A modal file chooser: the caller sets the window's caption and the text of
// Label1, shows it modally and, on OK, reads the chosen name from EFileName.

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kest::importing {

class TFChooseFile : public QDialog
{
    Q_OBJECT
public:
    explicit TFChooseFile(QWidget *owner = nullptr);
    ~TFChooseFile() override;

    QLabel *Label1 = nullptr;
    QLineEdit *EFileName = nullptr;
    QPushButton *BOk = nullptr;

    void EFileNamePropertiesButtonClick();
    void BOkClick();
    void retranslate();
};

} // namespace kest::importing
