#pragma once

// The groups a work belongs to (rows of oegroupes), with each group's type and
// agreement read from the group descriptions; a double-click opens the group or
// its agreement.

#include "records/zelFrames.h"

#include <QHash>
#include <QVariant>
#include <QWidget>

namespace kest::db {
class PgQuery;
class DatasetModel;
}

namespace kest::ui {
class DataGrid;
}

namespace kest::records {

class TfrmFicheOeuvreGroupe : public QWidget,
                              public IFrameSetUniqueId,
                              public IFrameInstanciate,
                              public IFrameCloseQuery
{
    Q_OBJECT
public:
    explicit TfrmFicheOeuvreGroupe(QWidget *AOwner = nullptr);
    ~TfrmFicheOeuvreGroupe() override;

    // ---- components
    kest::db::PgQuery *qOeGroupes = nullptr;
    kest::db::DatasetModel *dsOeGroupes = nullptr;
    kest::db::PgQuery *Qgroupes = nullptr;
    kest::ui::DataGrid *gGroupes = nullptr;

    // ---- frame protocol
    void SetUniqueId(int id) override;
    /// Opens the memberships and the group descriptions the first time.
    void Instanciate() override;
    void FrameCloseQuery(bool &CanClose) override;

    int IdOeu() const { return idoeu; }

    /// The group descriptions, then the memberships, read again.
    void Refresh();
    /// Removes the focused membership (the group stays), without a question.
    void DetachClick();
    /// A double-click on a cell: a filled "Contrat" opens the group's agreement, a
    /// filled "Groupes de l'œuvre" the group; any other cell does nothing. Returns the
    /// window opened (nullptr when none).
    QWidget *CellDoubleClick(int sourceRow, const QString &field);

    /// What the descriptions say of a group.
    struct GroupInfo {
        QString nom;
        QString typegroupe;
        QString nomcontrat;
        QVariant idagreement;
        QVariant agreementisactive;
    };
    /// The description of the group of a membership row (empty when it has none).
    GroupInfo InfoOfRow(int sourceRow) const;

    void retranslate();

private:
    void readDescriptions();
    int idoeu = 0;
    QHash<int, GroupInfo> m_groups;
};

} // namespace kest::records
