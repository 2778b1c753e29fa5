#pragma once

// The record window of one quote or invoice: its header (company, client,
// activity, title, dates, order number, flags, tag, currency), its free
// properties, its lines (one work a line), its amounts and, for an invoice, the
// payments recorded against it. The document's number is given by the database
// when the document is first stored with a date.

#include <QChar>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace kest::db {
class DatasetModel;
class MemTable;
class PgQuery;
enum class DatasetState;
}

namespace kest::ui {
class DataGrid;
class LookupComboBox;
}

namespace kest::documents {

class TFFicheBMdoc : public QWidget
{
    Q_OBJECT
public:
    /// Builds and shows (as a child window of the application) the window of document
    /// idbmdoc of type Adoctype ("D" quote, "F" invoice; only its first character is
    /// kept). With an empty type the window reads it from the document and throws
    /// std::runtime_error "Unknown DocType bmdoc=%d" when there is none. For a new
    /// document the caller passes -1 and then calls qBMdocs->append(). Throws DbError
    /// when the document cannot be read. The window frees itself when closed.
    TFFicheBMdoc(QWidget *AOwner, const QString &Adoctype, int idbmdoc);
    ~TFFicheBMdoc() override;

    int idBmdoc() const { return m_idbmdoc; }
    /// "D" or "F".
    QString docType() const { return QString(DocType); }
    QChar DocType;

    // ---- datasets
    kest::db::PgQuery *qBMdocs = nullptr;     ///< the document (a caller inserts a new one)
    kest::db::PgQuery *qBMDocItems = nullptr; ///< its lines
    kest::db::PgQuery *qPayments = nullptr;   ///< its payments (invoices)
    kest::db::PgQuery *qActivities = nullptr;
    kest::db::PgQuery *qOeu = nullptr;        ///< the work chooser of a line
    kest::db::PgQuery *qListItems = nullptr;
    kest::db::MemTable *vtProps = nullptr;    ///< the properties being edited
    kest::db::DatasetModel *dsBMDocItems = nullptr;
    kest::db::DatasetModel *dsPayments = nullptr;

    // ---- controls
    QTabWidget *pcMain = nullptr;
    QWidget *tsGeneral = nullptr;
    QWidget *tsPayments = nullptr;
    QLineEdit *eNumber = nullptr;
    QLineEdit *eOrderNumber = nullptr;
    kest::ui::LookupComboBox *cxDBLookupComboBox2 = nullptr; ///< company
    kest::ui::LookupComboBox *cxDBLookupComboBox1 = nullptr; ///< client
    QLabel *lOldClientName = nullptr;
    kest::ui::LookupComboBox *cxDBLookupComboBox3 = nullptr; ///< activity
    QLineEdit *eTitle = nullptr;
    QLineEdit *eDateDoc = nullptr;
    QLineEdit *eDateDue = nullptr;
    QLineEdit *eDatePaid = nullptr;
    kest::ui::DataGrid *vProprietes = nullptr;
    kest::ui::DataGrid *vItems = nullptr;
    QCheckBox *cbHideWorks = nullptr;
    QCheckBox *cbGenerateRights = nullptr;
    kest::ui::LookupComboBox *cbTag = nullptr;
    QLineEdit *eCurrency = nullptr;
    QLineEdit *eCurrencyRate = nullptr;
    QLineEdit *eAmountGross = nullptr;
    QLineEdit *eVatRate = nullptr;
    QLineEdit *eAmountVat = nullptr;
    QLineEdit *eAmountIt = nullptr;
    QLineEdit *eAmountPaid = nullptr;
    kest::ui::DataGrid *vPayments = nullptr;
    QPushButton *BCreate = nullptr;
    QPushButton *BCancel = nullptr;
    QPushButton *BOk = nullptr;

    /// Numbers of the custom navigator buttons (GridNavigator::FirstCustom + n).
    int NavBtn_SpreadByDuration = -1;
    int NavBtn_SpreadByTitles = -1;
    int NavBtn_DuplicateProperty = -1;

    // ---- editing the document's fields (what the editors do)
    /// Sets a field of the document as the user would: puts it in edit mode, sets the
    /// value and runs the field's change handler (client, total, VAT rate).
    void SetDocField(const QString &field, const QVariant &value);
    /// Puts the document in edit mode (harmless while editing or inserting).
    void EditDocument();

    // ---- handlers
    void FormCreate();
    void FormShow();
    /// The closing questions; false keeps the window open.
    bool FormCloseQuery();
    void BOkClick();
    void BCancelClick();
    void BCreateClick();
    void dsBMDocsStateChange();
    void plsController1LanguageChanged();
    void qBMdocsAfterInsert();
    void qBMdocsBeforePost();
    void qBMdocsamountgrossChange();
    void qBMdocsidadChange();
    void qBMDocItemsAfterInsert();
    void qBMDocItemsBeforePost();
    void qBMDocItemsAfterPost();
    void vtPropsAfterInsert(int row);
    void vtPropsAfterEdit(int row);
    /// The activity chosen in the activity chooser (its drop-down just closed).
    void cxDBLookupComboBox3PropertiesCloseUp(const QVariant &idbmactivity);
    /// The work of the focused line was chosen: chooserRow is the row of qOeu taken.
    void vItemsidoeuPropertiesEditValueChanged(int chooserRow);
    void vItemsNavigatorButtonsButtonClick(int button, bool &done);
    /// Whether a drag from source may drop onto the lines; a grid without a work
    /// column is told so (once a drag).
    bool vItemsDragOver(QObject *source);
    /// Adds the works of the source grid's selected rows (its focused row when none
    /// is selected) as lines, each once. Returns the number of lines added.
    int vItemsDragDrop(QObject *source);
    void vProprietesNavigatorButtonsButtonClick(int button, bool &done);
    /// The list names whose items the value drop-down of the focused property offers.
    void vProprietesvaluePropertiesInitPopup();
    /// Recomputes the document's total excluding tax from its lines.
    void RecalcItemsTotal();

    /// The attributes text of the properties, as stored.
    QString AttributesText() const;
    /// Fills the properties from a stored attributes text.
    void ReadAttributes(const QString &text);

    /// The places of the window are stored under this path of DM->ARS.
    static QString PlacePath() { return QStringLiteral("FicheBMdoc\\"); }

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Binding {
        QString field;
        QWidget *editor;
        int kind; // 0 text, 1 date, 2 number, 3 check, 4 lookup
        int decimals;
    };
    void buildWindow();
    void releaseAll();
    void setupGridColumns();
    /// The captions of the items' and payments' columns, in the current language.
    void captionGridColumns();
    void applyModeCaptions();
    QWidget *placeWidget();
    void bind(const QString &field, QWidget *editor, int kind, int decimals = 2);
    void readEditors();
    void editorEdited(const Binding &b);
    void checkState();
    void retranslate();
    void spreadLines(bool byDuration);
    bool hasPendingEdits(const kest::db::PgQuery *q) const;
    void storeDocument();
    void refillPropertiesFromActivity(const QVariant &idbmactivity);
    QVariant oeuValue(int row, const QString &field) const;

    int m_idbmdoc;
    QList<Binding> m_bindings;
    int m_docListener = -1;
    kest::db::DatasetState m_lastState{};
    bool m_shown = false;
    bool m_itemColumnsSet = false;
    bool m_paymentColumnsSet = false;
    bool m_reading = false;
    bool m_dragRefused = false; ///< the message of the current drag was shown
    /// The items grid's viewport whose drops the window filters; kept apart because its
    /// events still come while the grid's view is being destroyed.
    QPointer<QWidget> m_itemsViewport;
    QString m_propListFilter;
};

/// Unit start-up: the window opens the records of the key column idbmdoc.
void InitFicheBMdocUnit();

} // namespace kest::documents
