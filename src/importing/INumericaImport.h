#pragma once

// The check of an iNumerica recording workbook against the works' COCV codes:
// every change of "SocGes Code" down the sheet is looked up once among the
// work codes of type "CoCv"; codes without a work are logged, and the counts
// of found and not found close the log. Nothing is written.

#include <QString>
#include <QWidget>

class QCloseEvent;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace kest::importing {

class TFINumericaImport : public QWidget
{
    Q_OBJECT
public:
    explicit TFINumericaImport(QWidget *owner = nullptr);
    ~TFINumericaImport() override;

    /// The column titles the file must bear on its first row, in this order.
    static const QStringList &ExpectedTitles();

    QLabel *Label1 = nullptr;
    QLineEdit *EFileName = nullptr;
    QPushButton *BImport = nullptr;
    QPlainTextEdit *Memo = nullptr;
    QProgressBar *pb = nullptr;

    void BImportClick();
    void EFileNameButtonClick();
    void retranslate();

protected:
    void closeEvent(QCloseEvent *event) override;
};

} // namespace kest::importing
