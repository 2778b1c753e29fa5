#pragma once

// The import of the society's general contracts: each contract of the file,
// between an assignor and an assignee known by their IPI numbers, becomes an
// agreement of the society (58) with its two parties; rights holders whose IPI
// number is unknown are created on the way. The file is read by the import
// engine through the fixed filter "Filters/sacem.lekestcgfilter" of the
// program folder, then every row is written in one transaction on the main
// connection.

#include <QString>
#include <QWidget>

#include <memory>

class QCloseEvent;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QShowEvent;

namespace kest::db {
class MemTable;
}

namespace kest::importengine {
class TImporter;
class TImpLevel;
class TImpZone;
}

namespace kest::importing {

/// The comparison key of a contract number: the number without its leading
/// zeros, so that "0012345" and "12345" are one contract whatever their length.
QString ContractNumberKey(const QString &number);
/// The comparison key of an IPI number, the rule of the server's clean_ipi cut
/// to 11 characters: its digits only, left-padded with zeros to 11 and cut
/// after 11; empty (no key) when it holds no digit.
QString IpiKey(const QString &ipi);

class TFImportContratsGeneraux : public QWidget
{
    Q_OBJECT
public:
    explicit TFImportContratsGeneraux(QWidget *owner = nullptr);
    ~TFImportContratsGeneraux() override;

    QLabel *LFileName = nullptr;
    QLineEdit *EFileName = nullptr;
    QPushButton *BImport = nullptr;
    QPushButton *BCancel = nullptr;
    QProgressBar *pb = nullptr;
    QPlainTextEdit *Memo = nullptr;

    /// The records the engine read, six columns as the fields.
    kest::db::MemTable *vtCG = nullptr;
    kest::importengine::TImpLevel *cglevel = nullptr;

    void BImportClick();
    void BCancelClick();
    void EFileNameButtonClick();
    void DeclareContractsImportFields(kest::importengine::TImporter &imp);
    void ContractsImporterLog(kest::importengine::TImporter *Sender, const QString &AMessage, bool IsDebug,
                              int AIndent);
    void ContractsImporterPost(kest::importengine::TImporter *Sender, kest::importengine::TImpZone *AZone);
    void retranslate();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void writeContracts();
    void log(const QString &line);

    bool m_placed = false;
};

} // namespace kest::importing
