#pragma once

// The folders page of the configuration window: the user's own folders, kept as
// settings under the per-user prefix, and the two document folders of the
// configuration row. The user's folders are read when the page is created and
// written whenever the window closes.

#include <QWidget>

class QLabel;
class QLineEdit;

namespace kest::configuration {

class TfrmConfigFolders : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmConfigFolders(QWidget *parent = nullptr);

    QLineEdit *EFolderCatalogExports = nullptr;
    QLineEdit *cxDBButtonEdit2 = nullptr; ///< path_documenttemplates
    QLineEdit *cxDBButtonEdit1 = nullptr; ///< path_documents
    QLineEdit *EBackupDir = nullptr;
    QLineEdit *EUserDir = nullptr;

    /// Fills the user's folders from the settings (empty when missing).
    void Loaded();
    void OpenFrame() {}
    /// Writes the user's folders; the catalogue-export folder only when not empty.
    /// Database errors reach the caller.
    void Post();
    void Cancel() {}
    /// Writes the folders; never refuses.
    void OnCloseQuery(bool &CanClose);
    /// The shared handler of the five browse buttons: a folder chosen from the
    /// box's folder becomes its text as if typed.
    void EFolderCatalogExportsPropertiesButtonClick(QLineEdit *Sender);

    void retranslate();

private:
    QLabel *m_labels[5] = {};
    QLabel *m_sepGenDocs = nullptr;
    QLabel *m_sepUser = nullptr;
};

} // namespace kest::configuration
