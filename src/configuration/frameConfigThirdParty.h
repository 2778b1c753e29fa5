#pragma once

// The page "Tiers": the third parties, senders of royalty statements (with the
// settings of their imports) and receivers of catalogue exports (with the formats
// and rules of what they receive), and their links to collecting societies. The
// page edits the central data module's own list of third parties, which the
// imports, the exports and the statements read.

#include "configuration/ConfigPageGrids.h"

#include <QWidget>

namespace kest::db {
class MemTable;
}

namespace kest::ui {
class VerticalGrid;
}

namespace kest::configuration {

class TfrmConfigThirdParty : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmConfigThirdParty(QWidget *parent = nullptr);
    ~TfrmConfigThirdParty() override;

    kest::ui::DataGrid *vThirdParty = nullptr;
    kest::ui::VerticalGrid *vgThirdParty = nullptr;
    /// The society links of the current third party.
    kest::db::PgQuery *qThirdPartySprd = nullptr;
    kest::db::DatasetModel *dsThirdPartySprd = nullptr;
    kest::ui::DataGrid *vThirdPartySprd = nullptr;
    /// Actors offered as associated sub-publishers.
    kest::db::PgQuery *qRelatedSubpub = nullptr;
    /// Actors offered for "Remplacer le dernier ADM par...".
    kest::db::PgQuery *qluAd = nullptr;
    kest::db::DatasetModel *dsluAd = nullptr;
    /// Actors offered for the platform actor row (idad, nom).
    kest::db::MemTable *vtActors = nullptr;

    void OpenFrame();
    void Post();
    void Cancel();
    void OnCloseQuery(bool &CanClose);

    /// The four visibility rules and the red header, for the current third party.
    void dsDMThirdPartyDataChange();
    /// Rebuilds the sub-publisher items from qRelatedSubpub.
    void vgThirdPartysousedlistEditPropertiesInitPopup();
    /// A stored list "{7,12}" to the ticks of the offered sub-publishers.
    QList<bool> vgThirdPartysousedlistEditPropertiesEditValueToStates(const QVariant &value) const;
    /// The ticks to a stored list, in item order; "{}" with nothing ticked.
    QVariant vgThirdPartysousedlistEditPropertiesStatesToEditValue(const QList<bool> &states) const;
    /// A new link takes the third party focused in the list.
    void qThirdPartySprdAfterInsert(kest::db::PgQuery &DataSet);

    /// The ids of the offered sub-publishers, in item order.
    QList<QVariant> subPublisherIds() const;

    void retranslate();

private:
    void followCurrent();
    void setBoolRule(const QString &row, const QString &field);

    int m_listener = -1;
    QList<QVariant> m_subpubIds;
    QStringList m_subpubNames;
};

} // namespace kest::configuration
