#pragma once

// The workshop's association with PRO agreements: per publisher of the group, one of
// its general agreements, written into the agreement of the controlled sub-publisher
// lines that share a chain letter with that publisher's lines; and the detaching of
// the agreements of every line of the group's works.

#include <QList>
#include <QWidget>

#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;

namespace kest::db {
class DatasetModel;
class MemTable;
class PgQuery;
}

namespace kest::ui {
class DataGrid;
struct EditProperties;
}

namespace kest::groups {

class TFAtelierCatalogue;

class TfrmAtelierAssociationDeContrats : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmAtelierAssociationDeContrats(QWidget *AOwner = nullptr);
    ~TfrmAtelierAssociationDeContrats() override;

    kest::db::PgQuery *qCtrSearch = nullptr;
    kest::db::PgQuery *qContratsGeneraux = nullptr;
    /// The candidates as the grid shows them, with the choice of each row in "contrat".
    kest::db::MemTable *vtCtrSearch = nullptr;
    kest::ui::DataGrid *GSetAgreements = nullptr;
    QWidget *lgProgress = nullptr;
    QProgressBar *pb1 = nullptr;
    QPushButton *bInterrupt = nullptr;
    QPushButton *BCWRFindPROAgreements = nullptr;
    QPushButton *BCwrClearPROagreements = nullptr;
    /// Set by "Interrompre" during a run.
    bool Interrupted = false;

    /// Takes the group window and reads the candidates.
    void FrameEnter();
    /// Reads the candidates again and pre-selects the agreement of every publisher
    /// that has exactly one.
    void RefreshCtrSearch();
    /// False for a row whose publisher has no general agreement.
    bool vSetAgreementsEditing(int row) const;
    /// The agreements a row may be given (its candidates, every id above 0).
    QList<int> RowCandidates(int row) const;
    /// Writes the chosen agreements into the sub-publisher lines, in one transaction,
    /// and returns the number of links written; -1 when interrupted or failed (nothing
    /// written then).
    int BCWRFindPROAgreementsClick();
    /// Asks, then clears the agreement of every copyright line of the group's works.
    void BCwrClearPROagreementsClick();
    /// Copies the grid to the clipboard.
    void CopyList();
    void retranslate();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void rebuildRowEdits();

    TFAtelierCatalogue *FicheGroupe = nullptr;
    kest::db::DatasetModel *m_contrats = nullptr;
    std::vector<kest::ui::EditProperties> m_rowEdits;
    int m_copyButton = -1;
    bool m_running = false;
};

/// The integer ids of a database array text ("{12,15}", "{NULL}"): the pieces between
/// the braces that read as integers above 0.
QList<int> AgreementIdsOf(const QString &arrayText);

} // namespace kest::groups
