#pragma once

// The import of the society's heading codes from its workbook into table
// rubriques: a known heading gets the workbook's label in whichever of its
// name and description is empty; an unknown code of 1000 or more becomes a new
// heading. The window closes itself once the workbook is read.

#include <QString>
#include <QWidget>

class QCloseEvent;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kest::importing {

class TFImportCodesRubriques : public QWidget
{
    Q_OBJECT
public:
    explicit TFImportCodesRubriques(QWidget *owner = nullptr);
    ~TFImportCodesRubriques() override;

    QLabel *Label1 = nullptr;
    QLineEdit *EFileName = nullptr;
    QPushButton *BImport = nullptr;

    void BImportClick();
    void EFileNamePropertiesButtonClick();
    void retranslate();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    /// Reads the workbook into the headings; returns the codes too long to be
    /// a heading's key. Throws on a file that cannot be read or a refused write.
    QStringList importHeadings(const QString &fileName);
};

} // namespace kest::importing
