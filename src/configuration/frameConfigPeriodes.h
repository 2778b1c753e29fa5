#pragma once

// The page "Périodes": the statement periods, each with its dates, its labels and
// messages printed on the statements, and the types of rights that a statement run
// over the period covers. Those types are stored as one integer, bit i for the
// type of rights of box i (0 to 20), which the statement run reads bit by bit.

#include "configuration/ConfigPageGrids.h"

#include <QWidget>

#include <array>

class QCheckBox;
class QGroupBox;
class QPushButton;

namespace kest::ui {
class VerticalGrid;
}

namespace kest::configuration {

/// The types-of-rights boxes, in bit order: box i stands for bit i of the mask.
constexpr int kTypesOfRightsCount = 21;
/// Every type of rights ticked.
constexpr qint64 kAllTypesOfRights = (qint64(1) << kTypesOfRightsCount) - 1;

class TfrmConfigPeriodes : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmConfigPeriodes(QWidget *parent = nullptr);
    ~TfrmConfigPeriodes() override;

    kest::db::PgQuery *qPeriodes = nullptr;
    kest::db::DatasetModel *dsPeriodes = nullptr;
    kest::ui::DataGrid *vPeriodes = nullptr;
    kest::ui::VerticalGrid *vgPeriodes = nullptr;
    QGroupBox *lgTypesOfRights = nullptr;
    /// ckDEP … ckVoisins, in bit order.
    std::array<QCheckBox *, kTypesOfRightsCount> boxes{};
    QPushButton *BNone = nullptr;
    QPushButton *BDomestic = nullptr;
    QPushButton *BDirects = nullptr;
    QPushButton *BForeign = nullptr;
    QPushButton *BAll = nullptr;

    void OpenFrame();
    void Post();
    void Cancel();
    void OnCloseQuery(bool &CanClose);

    /// A box was clicked: the current period takes the boxes as its mask (not while loading).
    void ckDEPClick();
    /// A preset button, told by its Tag (1 none … 5 all).
    void BNoneClick(QPushButton *Sender);
    /// The current period's mask to the boxes.
    void ReadTypesOfRights();
    /// The boxes to the current period's mask.
    void WriteTypesOfRights();
    /// The boxes are enabled exactly when there is a period.
    void UpdateTypesOfRightsGroup();
    /// The title fills an empty local label.
    void vgPeriodesEditValueChanged(const QString &row, const QVariant &value);
    /// Deletes the focused period after the question; a refused deletion shows the
    /// server's error and the period stays.
    void DeleteCurrent();

    /// The mask the boxes stand for.
    qint64 boxesMask() const;
    bool isLoading() const { return loading; }

    void retranslate();

private:
    void qPeriodesBeforeDelete(kest::db::PgQuery &DataSet);
    void refreshShared();
    void followCurrent();

    bool loading = false;
    int m_listener = -1;
    std::array<QGroupBox *, 4> m_subGroups{};
};

} // namespace kest::configuration
