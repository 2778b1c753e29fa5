#pragma once

// The copyright preview: how one work's copyright resolves for a third party and an
// export type, row by row of the chains that the server resolves, with the messages
// the resolution leaves.

#include <QWidget>

#include <memory>

class QGroupBox;
class QPushButton;
class QToolButton;

namespace kest::db {
class DatasetModel;
class PgQuery;
}

namespace kest::ui {
class DataGrid;
class LookupComboBox;
}

namespace kest::records {

class TFCopyrightPreview : public QWidget
{
    Q_OBJECT
public:
    /// Builds the window for the work and the third party (-1: none) and reads the
    /// preview; the caller shows it.
    TFCopyrightPreview(QWidget *AOwner, int AIdOeu, int AIdThirdParty);
    ~TFCopyrightPreview() override;

    int idoeu = 0;
    int idthirdparty = -1;

    std::unique_ptr<kest::db::PgQuery> qFindCtr;
    std::unique_ptr<kest::db::PgQuery> qdebug;
    std::unique_ptr<kest::db::PgQuery> qPays;
    std::unique_ptr<kest::db::PgQuery> q;
    kest::db::DatasetModel *dsFindCtr = nullptr;
    kest::db::DatasetModel *dsdebug = nullptr;
    kest::db::DatasetModel *dsPays = nullptr;

    kest::ui::LookupComboBox *EThirdParty = nullptr;
    kest::ui::LookupComboBox *EType = nullptr;
    QPushButton *BRefresh = nullptr;
    QToolButton *BViewCountries = nullptr;
    kest::ui::DataGrid *vCopyrightPreview = nullptr;
    QWidget *pnlCountries = nullptr;
    kest::ui::DataGrid *vPays = nullptr;
    QGroupBox *grpErrors = nullptr;
    kest::ui::DataGrid *vDebug = nullptr;

    void FormCreate();
    void BRefreshClick();
    void ETypePropertiesCloseUp();
    void BViewCountriesClick();
    void vCopyrightPreviewFocusedRecordChanged();
    void vCopyrightPreviewDblClick();
    /// The hints of "Acteur", "Territoire" and "Contrat général" for a row.
    QString ActorHint(int sourceRow) const;
    QString TerritoryHint(int sourceRow) const;
    QString AgreementHint(int sourceRow) const;
    void retranslate();

private:
    void openPreview();
    /// The visible columns, their captions and formats (the others hidden).
    void setupColumns();
    void openMessages();
    QString nameMacro() const;
    QVariant rowValue(int sourceRow, const QString &field) const;
};

} // namespace kest::records
