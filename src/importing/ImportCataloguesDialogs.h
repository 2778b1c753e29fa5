#pragma once

// The small pieces of the catalogue import wizard: the filter-options dialog
// the pre-import opens, the manual-match dialog validation opens for a work
// that must be matched by hand, and the keep-fields source behind the grid
// of fields to keep.

#include "importing/ImportCatalogues.h"

#include <QDialog>
#include <QVariant>

#include <memory>

class QFormLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kest::db {
class DatasetModel;
class PgQuery;
}

namespace kest::ui {
class DataGrid;
class VerticalGrid;
}

namespace kest::importing {

class TFImportCatalogues;

/// "Options du filtre": one row per option the loaded filter declares. The rows
/// start empty; Ok copies each row's value into its option (an empty row gives
/// an empty value). Its place is kept under "AskImporterOptions\".
class TFAskImporterOptions : public QDialog
{
    Q_OBJECT
public:
    TFAskImporterOptions(QWidget *owner, TImporter &AImp);
    ~TFAskImporterOptions() override;

    TImporter &Imp;
    QLabel *LInfo = nullptr;
    kest::ui::VerticalGrid *vgOptions = nullptr;
    QPushButton *BCancel = nullptr;
    QPushButton *BOk = nullptr;

    /// Builds the rows: caption and hint in the interface language (English
    /// texts when it is "en"), the option's name for an empty caption; the row's
    /// tag is the option's index.
    void FormCreate();
    /// Copies the rows' values into the options; of two rows tagged with the
    /// same index, the later one wins.
    void BOkClick();

protected:
    void done(int result) override;

private:
    void retranslate();
};

/// Shows the options of a loaded filter; true when closed with Ok.
bool AskImporterOptions(TImporter &imp, QWidget *owner);

/// "Correspondance manuelle d'oeuvre": the imported work (a row of vOeu) with
/// its rights holders, beside the candidate works of the title cache
/// (vFallBackO: id, key) with their current rights holders and codes.
class TFImportCatalogue_AskWork : public QDialog
{
    Q_OBJECT
public:
    /// The answers: the chosen work's id, a new work, or the end of the validation.
    enum Answer { Interrupt = 0, NewWork = -1 };

    TFImportCatalogue_AskWork(QWidget *owner, TFImportCatalogues *frm, int workRow);
    ~TFImportCatalogue_AskWork() override;

    TFImportCatalogues *icForm;
    int WorkRow;

    QLineEdit *ETitre = nullptr;
    QLineEdit *ESousTitre = nullptr;
    QLineEdit *ECode1 = nullptr;
    QLineEdit *ECode2 = nullptr;
    kest::ui::DataGrid *vOeuAIdentifier = nullptr;
    kest::ui::DataGrid *vOeuvre = nullptr;
    kest::ui::DataGrid *vCopyrightAD = nullptr;
    kest::ui::DataGrid *vCodesOeuvres = nullptr;
    kest::db::PgQuery *qCopyrightAD = nullptr;
    kest::db::PgQuery *qCodesOeuvres = nullptr;
    QPushButton *BInterrupt = nullptr;
    QPushButton *BNewWork = nullptr;
    QPushButton *BOk = nullptr;

    /// Positions the candidates (on the suggested work, or below 0 on the
    /// best match of the title's first 29 characters), shows the dialog and
    /// returns the chosen work's id, NewWork or Interrupt. Closing the dialog
    /// by its frame interrupts, as its other ways out but the two choices do.
    int SelectWork(int suggestedidoeu);
    /// Moves the candidates' focus as typing the title would: each longer
    /// beginning of it, up to 29 characters, that a candidate's key starts with.
    void positionOnTitle(const QString &title);

private:
    void followCandidate();
    void retranslate();
    QFormLayout *m_form = nullptr;
    QGroupBox *m_imported = nullptr;
    QGroupBox *m_existing = nullptr;
    QGroupBox *m_holders = nullptr;
    QGroupBox *m_codes = nullptr;
    std::unique_ptr<kest::db::PgQuery> m_queries[2];
    int m_answer = Interrupt;
};

/// The keep flags behind the grid of fields to keep: one record whose items
/// are the fields' keep numbers (fKeepFieldID), work fields first.
class TKeepfieldsDS
{
public:
    explicit TKeepfieldsDS(CatalogueImport &import)
        : m_import(import)
    {
    }
    int GetRecordCount() const { return 1; }
    /// The keep flag of the field numbered item; NULL when no field has it.
    QVariant GetValue(int item) const;
    /// Sets the keep flag of the field numbered item (nothing when none has it).
    void SetValue(int item, const QVariant &value);

private:
    TInternalField *fieldOf(int item) const;
    CatalogueImport &m_import;
};

} // namespace kest::importing
