#pragma once

// The list of quotes ("D") or of invoices ("F") of table bmdocs, through the list
// frame and the user's list template: new and existing documents in their record
// window, copies, the conversion of a quote into an invoice, the payment of an
// invoice (with the royalty lines it books) and documents generated from templates.

#include <QDate>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QAction;
class QMenu;
class QPoint;

namespace kest::db {
class PgQuery;
}
namespace kest::listviews {
class TfrmSmartList;
}

namespace kest::documents {

class TFAskReglement;
class TFGenDocs;

/// What one payment books for one invoice line.
struct RoyaltyLineShare {
    int idoeu = 0;
    double price = 0;
    QString recordref;
    double amount = 0; ///< the part of the price this payment settles
};

class TFBMdocs : public QWidget
{
    Q_OBJECT
public:
    /// The list of one document type ("D" quotes, "F" invoices), shown as a child
    /// window by the caller; built when first shown; frees itself when closed.
    TFBMdocs(QWidget *AOwner, const QString &ADocType);
    ~TFBMdocs() override;

    // ---- components
    kest::listviews::TfrmSmartList *frmSmartList1 = nullptr;
    kest::db::PgQuery *q2 = nullptr;
    QMenu *pmContextMenu = nullptr;
    QMenu *siGenerateDocument = nullptr; ///< "Générer le document..."
    QMenu *barListTemplates = nullptr;   ///< "Modèles de listes"
    QAction *aEditListTemplates = nullptr;

    // ---- state
    const QString DocType;
    /// The active list template; changed for the window's life only.
    QString Template;
    int NavBtn_Duplicate = -1;
    int NavBtn_ConvertToInvoice = -1;
    int NavBtn_Print = -1;
    int NavBtn_CreateAvoir = -1;
    /// Shows the payment dialog (tests script it); modally by default.
    std::function<bool(TFAskReglement &)> askReglement;

    void FormShow();
    void FormClose();
    void plsController1LanguageChanged();
    /// Builds the list again, the focused document kept. Errors are shown; false when not built.
    bool SetupBMDocsList();
    /// "devis" or "factures"; throws "Unknown doctype" for another type.
    QString VirtualTable() const;
    void NavButtonClick(int AButtonIndex, bool &ADone);
    /// A copy of the focused document (lines included) in one transaction, opened in its
    /// record window; the copy's key, nothing when nothing was copied (errors shown).
    std::optional<int> DuplicateDocument();
    /// An invoice made from the focused quote, opened as an invoice; its key.
    std::optional<int> ConvertToInvoice();
    /// Records a payment of the focused invoice through the payment dialog; true when stored.
    bool RegisterPayment();
    /// A right-click on a data row fills and shows the menu (showMenu false only fills it).
    bool ListMouseDown(int gridRow, const QPoint &globalPos, bool showMenu = true);
    void FillDocTemplatesMenu();
    void ShowContextMenu(const QPoint &globalPos, bool showMenu = true);
    void ListTemplateClick(QAction *item);
    void aEditListTemplatesExecute();
    /// Generates the entry's template for the focused document; the generator window.
    TFGenDocs *GenerateDocumentClick(QAction *item);

    /// The folder of a generated document: the company's folder of the type, else the
    /// documents folder, else the working folder; "%year%" and "%annee%" (any case)
    /// become the current year.
    QString DocumentFolder(const QString &companyQuotes, const QString &companyInvoices) const;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void FormCreate();
    std::optional<int> CopyDocument(bool toInvoice);
    QString PlacePath() const;
    QWidget *placeWidget() const;
    bool m_shownOnce = false;
    bool m_closed = false;
};

/// The royalty lines one payment books. Each work's lines carry, in total, its prices
/// times the share of the payable amount settled so far (all of them once settled or
/// when nothing is payable), less what earlier payments booked for it, spread over
/// its lines by price, the last taking the rounding rest. lines: the invoice's lines
/// with a work and a price; payable: amountit less the deposit; paidSoFar: the
/// invoice's payments, this one included; earlier: what earlier lines booked per work.
QList<RoyaltyLineShare> RoyaltyLineShares(const QList<RoyaltyLineShare> &lines, double payable, double paidSoFar,
                                          const QHash<int, double> &earlier);

} // namespace kest::documents
