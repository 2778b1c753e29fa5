#pragma once

// The royalty-rates tab of the work window: the work's own rows of royaltiesad
// (one rights holder's 22 rates, base, split key and conditions each), or, for a
// work without rows of its own, the read-only rows of the agreements its groups
// lead to, with the choice of starting own rows or copying the agreements' rows.

#include "platform/ui/EditProperties.h"
#include "records/zelFrames.h"

#include <QVariant>
#include <QWidget>

class QLabel;
class QPushButton;
class QSplitter;
class QStackedWidget;

namespace kest::db {
class PgQuery;
class DatasetModel;
}

namespace kest::ui {
class BandedGrid;
class VerticalGrid;
}

namespace kest::records {

class RoyaltyRowsModel;

class TfrmFicheOeuvreRoyalties : public QWidget,
                                 public IFrameSetUniqueId,
                                 public IFrameInstanciate,
                                 public IFrameCloseQuery,
                                 public IFrameClose
{
    Q_OBJECT
public:
    explicit TfrmFicheOeuvreRoyalties(QWidget *AOwner = nullptr);
    ~TfrmFicheOeuvreRoyalties() override;

    /// The 22 rate columns, in the order of the grid's bands.
    static const QStringList &RateFields();

    // ---- components
    kest::db::PgQuery *qRoyalties = nullptr;
    kest::db::DatasetModel *dsRoyalties = nullptr;
    kest::db::PgQuery *qRoyaltiesContrats = nullptr;
    kest::db::DatasetModel *dsRoyaltiesContrats = nullptr;
    kest::db::PgQuery *qDescriptions = nullptr;
    kest::db::DatasetModel *dsDescriptions = nullptr;
    kest::db::PgQuery *qStyles = nullptr;
    kest::db::DatasetModel *dsStyles = nullptr;
    /// The work's own rows (editable, with navigator and the two-line footer).
    kest::ui::BandedGrid *gRoyalties = nullptr;
    /// The agreements' rows shown in read-only mode.
    kest::ui::BandedGrid *gRoyaltiesContrats = nullptr;
    kest::ui::VerticalGrid *vgRoyalty = nullptr;
    QSplitter *Splitter = nullptr;
    QWidget *lgWarning = nullptr;
    QLabel *lWarning = nullptr;
    QPushButton *bDefineOwn = nullptr;
    QPushButton *bCopyFromAgreements = nullptr;

    // ---- frame protocol
    void SetUniqueId(int id) override;
    void Instanciate() override;
    void FrameCloseQuery(bool &CanClose) override;
    void FrameClose() override;

    int IdOeu() const { return idoeu; }
    /// True while the agreements' rows are shown in place of the work's own.
    bool IsReadOnlyMode() const { return modeisreadonly; }
    bool IsInstanciated() const { return m_instanciated; }

    /// Re-reads the own rows and applies the mode again.
    void HandleRefresh();
    /// Opens the own rows (or re-reads them) and, when they are empty, the agreements'
    /// rows; read-only mode when those exist.
    void LoadRows();
    /// Shows the own rows or the agreements' rows as the mode says.
    void ApplyMode();
    /// Leaves read-only mode without writing anything.
    void DefineOwnClick();
    /// Copies the rows of the agreements shown into the work, in one transaction. On
    /// failure nothing is copied and the server's message is shown.
    void CopyFromAgreementsClick();
    /// Posts the focused own row and copies it, in one transaction.
    void DuplicateClick();
    void ColumnsClick();
    /// Opens the agreement of a group row of the agreements' grid.
    void ContratsGroupDoubleClick(int gridRow);

    /// Takes over the holder's default rates into the row being edited (the 22 rates
    /// of its first default row, NULLs included); nothing when the holder has none.
    void ApplyHolderDefaults(const QVariant &idad);

    /// Groups the own rows by description (at group index 2, after the condition) or
    /// removes that grouping; kept until the rows are shown when they are not yet.
    void SetGroupByDescription(bool on);
    /// True when the own rows are grouped by description after another grouping.
    bool IsGroupedByDescription() const;

    /// Shows or hides the vertical grid beside the rows (the window's choice).
    void SetVerticalGridVisible(bool visible);
    bool IsVerticalGridVisible() const;

    int NavBtn_Duplicate = -1;
    int NavBtn_Columns = -1;

    static QString LayoutKey();
    void retranslate();

private:
    void setupGrid(kest::ui::BandedGrid *grid, bool readOnly);
    void ensureGrids();
    kest::ui::EditProperties lookupEdit(const QString &field, bool readOnly) const;
    void setupVerticalGrid();
    void bindVerticalGrid();
    void applySubStatements();
    void reReadOwn();
    int focusedId() const;

    RoyaltyRowsModel *m_model = nullptr;
    kest::db::DatasetModel *m_holders = nullptr;
    kest::db::DatasetModel *m_companies = nullptr;
    kest::db::DatasetModel *m_conditions = nullptr;
    QStackedWidget *m_pages = nullptr;
    int idoeu = 0;
    bool modeisreadonly = false;
    bool m_instanciated = false;
    bool m_vgVisible = true;
    bool m_ownReady = false;
    bool m_contratsReady = false;
    bool m_groupByDescription = false;
};

} // namespace kest::records
