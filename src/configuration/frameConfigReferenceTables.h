#pragma once

// Three pages that edit reference tables through grids: "Familles de droits"
// (the families into which imported royalty lines are classed, on the shared
// dataset DM.qFamiliesOfRights), "Modèles de documents" (the templates documents
// are generated from) and "Gestion commerciale" (the VAT rate and the business
// activities with their default properties and templates).

#include "configuration/ConfigPageGrids.h"

#include <QWidget>

class QLineEdit;

namespace kest::configuration {

class TfrmConfigFamilies : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmConfigFamilies(QWidget *parent = nullptr);
    ~TfrmConfigFamilies() override;

    kest::ui::DataGrid *vFamiliesOfRights = nullptr;

    void OpenFrame() {}
    /// Posts a pending edit, then reads the families again in every case, so that
    /// every lookup of the families shows the new rows.
    void Post();
    void Cancel();
    void OnCloseQuery(bool &CanClose);

    void retranslate();
};

class TfrmConfigDocumentTemplates : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmConfigDocumentTemplates(QWidget *parent = nullptr);
    ~TfrmConfigDocumentTemplates() override;

    kest::db::PgQuery *qDocTemplates = nullptr;
    kest::db::DatasetModel *dsDocTemplates = nullptr;
    kest::ui::DataGrid *vDocTemplates = nullptr;

    void OpenFrame();
    void Post();
    void Cancel();
    void OnCloseQuery(bool &CanClose);

    /// The "Path" cell's button: the file dialog, starting in the folder of the
    /// current path; a chosen file becomes the path.
    void vDocTemplatespathPropertiesButtonClick();
    /// True when the path names a file that is not on disk (drawn red); a NULL or
    /// empty path is drawn normally.
    static bool isMissingFile(const QVariant &path);

    void retranslate();
};

class TfrmConfigGesco : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmConfigGesco(QWidget *parent = nullptr);
    ~TfrmConfigGesco() override;

    /// "Taux de TVA" on the configuration row's gesco_tauxtva.
    QLineEdit *cxDBCurrencyEdit1 = nullptr;
    kest::db::PgQuery *qbmactivities = nullptr;
    kest::db::DatasetModel *dsbmactivities = nullptr;
    kest::db::PgQuery *qbmactproperties = nullptr;
    kest::db::DatasetModel *dsbmactproperties = nullptr;
    kest::db::PgQuery *qbmacttemplates = nullptr;
    kest::db::DatasetModel *dsbmacttemplates = nullptr;
    kest::db::PgQuery *qDocumentTemplates = nullptr;
    kest::db::DatasetModel *dsDocumentTemplates = nullptr;
    kest::ui::DataGrid *cxGrid2DBTableView1 = nullptr; ///< the activities
    kest::ui::DataGrid *GPropertiesDBTableView1 = nullptr;
    kest::ui::DataGrid *GTemplatesDBTableView1 = nullptr;

    void OpenFrame();
    void Post();
    void Cancel();
    void OnCloseQuery(bool &CanClose);

    /// The properties and templates only while the current activity is not being inserted.
    void dsbmactivitiesStateChange();
    void qbmactpropertiesAfterInsert(kest::db::PgQuery &DataSet);
    void qbmacttemplatesAfterInsert(kest::db::PgQuery &DataSet);

    void retranslate();

private:
    pagegrid::Followers m_followers;
};

} // namespace kest::configuration
