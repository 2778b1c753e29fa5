#pragma once

// The work tree: for one work and one third party, the chains of rights holders
// that the server resolves for a CWR export, each chain from its top holder down.

#include <QWidget>

#include <memory>

class QLabel;
class QToolButton;

namespace kest::db {
class DatasetModel;
class PgConnection;
class PgQuery;
}

namespace kest::ui {
class LookupComboBox;
class TreeList;
}

namespace kest::records {

class TfrmArboOeuvre : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmArboOeuvre(QWidget *parent = nullptr);
    ~TfrmArboOeuvre() override;

    /// The connection of the tree, the rights holders' list (names) and the list
    /// of third parties offered in "Tiers".
    void initializeFrame(kest::db::PgConnection *pgc, kest::db::DatasetModel *AqAd,
                         kest::db::DatasetModel *AqCountryGroups);
    /// The work shown and the third party chosen (nothing chosen when unknown).
    void initializeWork(int Aidoeu, int Aidthirdparty);
    /// Rebuilds the tree; a fill asked while one runs does nothing.
    void Fill();
    /// The third party chosen in "Tiers" (NULL when none).
    QVariant ThirdParty() const;
    bool IsFilling() const { return m_filling; }

    int idoeu = 0;
    kest::ui::LookupComboBox *ckThirdParty = nullptr;
    kest::db::DatasetModel *dsAd = nullptr;
    kest::db::DatasetModel *dsCountryGroups = nullptr;
    std::unique_ptr<kest::db::PgQuery> qArbo2;
    kest::db::DatasetModel *dsArbo2 = nullptr;
    kest::ui::TreeList *tlArbo2 = nullptr;
    QToolButton *BRefresh = nullptr;
    QToolButton *BCopyrightPreview = nullptr;
    QLabel *lblErrors = nullptr;

    void BCopyrightPreviewClick();
    void retranslate();

private:
    bool m_filling = false;
};

} // namespace kest::records
