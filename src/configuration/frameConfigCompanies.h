#pragma once

// The page "Sociétés": the user's own publishing companies, listed on the left
// and edited one at a time on the right: identity and society codes, the texts
// and images printed on statements, payment thresholds, the realm on the online
// platform and the quote and invoice settings. A button of the list turns the
// current company into a dynamic group of its works.

#include "configuration/ConfigPageGrids.h"

#include <QWidget>

namespace kest::db {
class MemTable;
}

namespace kest::ui {
class BandedGrid;
class VerticalGrid;
}

namespace kest::configuration {

class TfrmConfigCompanies : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmConfigCompanies(QWidget *parent = nullptr);
    ~TfrmConfigCompanies() override;

    kest::db::PgQuery *qSOC = nullptr;
    kest::db::DatasetModel *dsSOC = nullptr;
    kest::ui::BandedGrid *vSocietes = nullptr;
    kest::ui::VerticalGrid *vgCompanies = nullptr;
    /// Actors offered for the solo-realm row (idad, nom).
    kest::db::MemTable *vtActors = nullptr;
    /// The list's own button: a dynamic group of the current company's works.
    int dynamicGroupButton = -1;

    void OpenFrame();
    void Post();
    void Cancel();
    void OnCloseQuery(bool &CanClose);

    /// Insert, Refresh and the dynamic-group button of the list's navigator.
    void cxGrid1DBBandedTableView1NavigatorButtonsButtonClick(int AButtonIndex, bool &ADone);
    /// The solo-realm actor row is shown exactly when the company's realm is a solo one.
    void qSOCAfterScroll();
    /// Loads a picture file into the image row (row "imgtop" or "imgbottom").
    void vgCompaniesEditPropertiesButtonClick(const QString &row);
    /// Chooses a folder for the invoices or quotes row.
    void chooseFolder(const QString &row);
    /// Creates the dynamic group "Société <name>" of the current company's works.
    void CreateDynamicGroup();
    /// Deletes the current company after the question; a refused deletion shows
    /// the server's error and the company stays.
    void DeleteCurrent();

    /// The number of buttons captioned caption on a row's editor.
    int editButtonCount(const QString &row, const QString &caption) const;

    void retranslate();

private:
    void qSOCBeforeDelete(kest::db::PgQuery &DataSet);
    void refreshShared();
    void followCurrent();
    bool quenzReachable() const;

    int m_listener = -1;
};

} // namespace kest::configuration
