/*
 * Runs the list window of quotes ("D") or invoices ("F"), two kinds of document that share the
 * table bmdocs; DocType picks the filter, the texts, the buttons and the stored settings. The
 * first show restores the placement and builds the list, and SetupBMDocsList rebuilds it after a
 * refresh, a change of template or a payment. Commands act on the selected row: copies and
 * payments write in one transaction on the main connection, and document generation hands the
 * row's data to the generator window. Errors are caught at the entry points and shown in a box.
 */
#include "documents/ListeBMDocs.h"

#include "core/DataModule.h"
#include "core/RegistryStorage.h"
#include "core/Utils.h"
#include "core/Utils_Registry.h"
#include "core/Wtool32.h"
#include "documents/AskReglement.h"
#include "documents/FicheBMdoc.h"
#include "documents/GenDocs.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "listviews/ListTemplatesEditor.h"
#include "listviews/dbBmDocs.h"
#include "listviews/frameSmartList.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/AlertWindow.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/WaitCursor.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <cmath>

namespace kest::documents {

using kest::core::DM;
using kest::db::PgQuery;
using kest::listviews::TfrmSmartList;
using kest::ui::Dialogs;

namespace {

// Serves as object name, as key of the translated captions and as key of the stored active
// template, so a new value would lose both lookups.
const QString kFormName = QStringLiteral("FBMdocs");
const QString kMainTable = QStringLiteral("bmdocs");
// Used both to read what was booked earlier and to book new rights. The two must agree, or earlier
// bookings would be missed and booked again.
constexpr int RoyaltyRightType = 21;

QString bmText(const char *name, const char *french)
{
    // The French text goes along as the second argument of LangText; it is a UTF-8 literal, hence
    // fromUtf8 rather than QLatin1String.
    return LangText(QStringLiteral("@ListeBMDocs.") + QLatin1String(name), QString::fromUtf8(french));
}

QString ft(const QString &component, const char *french)
{
    return FormText(kFormName, component, QStringLiteral("Caption"), QString::fromUtf8(french));
}

kest::db::PgConnection &mainConnection()
{
    // Dereferenced without a test: the data module and its connection must exist before this
    // window is created.
    return *DM->PgConnection1;
}

// One transaction on the main connection: rolled back unless committed.
class Transaction
{
public:
    Transaction() { mainConnection().startTransaction(); }
    ~Transaction()
    {
        // The connection is asked as well, because a commit that threw may already have ended the
        // transaction, leaving nothing to roll back.
        if (!m_done && mainConnection().inTransaction())
            mainConnection().rollback();
    }
    void commit()
    {
        mainConnection().commit();
        // Set after commit() has returned, so a commit that throws still leads to the rollback in
        // the destructor.
        m_done = true;
    }

private:
    bool m_done = false;
};

QVariant dateOrNull(const std::optional<QDate> &d)
{
    // A missing or invalid date becomes a null that still carries the date type, so the parameter
    // is bound as NULL and not as an untyped empty value.
    return d && d->isValid() ? QVariant(*d) : QVariant(QMetaType(QMetaType::QDate));
}

} // namespace

// ------------------------------------------------------------------ royalty lines

QList<RoyaltyLineShare> RoyaltyLineShares(const QList<RoyaltyLineShare> &lines, double payable, double paidSoFar,
                                          const QHash<int, double> &earlier)
{
    QList<RoyaltyLineShare> out = lines;
    QList<int> works;
    QHash<int, QList<int>> linesOf;
    for (int i = 0; i < out.size(); ++i) {
        // The hash has no fixed order, so works keeps the order of first appearance; linesOf holds
        // indexes into out, which lets the result keep the order of the input.
        if (!linesOf.contains(out[i].idoeu))
            works << out[i].idoeu;
        linesOf[out[i].idoeu] << i;
    }
    // Sums and differences are done on whole ten-thousandths, so they stay exact where doubles
    // would drift.
    const qint64 P = Currency::fromDouble(payable).raw();
    const qint64 S = Currency::fromDouble(paidSoFar).raw();
    // Rounds to whole cents but stays in ten-thousandths: 333333.33 becomes 333333, then 333300,
    // which is 33.33.
    const auto cents = [](long double tenThousandths) {
        return RoundCurrency2(Currency::fromRaw(qint64(std::llround(tenThousandths)))).raw();
    };
    for (const int w : works) {
        const QList<int> &idx = linesOf[w];
        qint64 total = 0;
        for (const int i : idx)
            total += Currency::fromDouble(out[i].price).raw();
        // With nothing payable, or once the payments reach the payable amount, the whole total is
        // due. This also keeps P from being zero in the division. The product is formed in long
        // double because total * S could overflow 64 bits.
        const qint64 due = (P <= 0 || S >= P) ? total : cents((long double)total * S / P);
        // Counting from the running total and not from this payment alone keeps rounding errors
        // from adding up over several payments. A work without earlier bookings counts as 0. The
        // share is negative when more was booked than is now due: due 40 and booked 50 give -10,
        // which is spread as a correction.
        const qint64 share = due - Currency::fromDouble(earlier.value(w)).raw();
        qint64 given = 0;
        for (int k = 0; k < idx.size(); ++k) {
            qint64 amount;
            // The last line of the work takes what is left, so the lines add up to the share to
            // the cent: 50.00 less 33.33 leaves 16.67. When the prices add up to zero, the lines
            // before it get 0 and it takes the whole share.
            if (k == idx.size() - 1)
                amount = share - given;
            else
                amount = total != 0 ? cents((long double)share * Currency::fromDouble(out[idx[k]].price).raw() / total)
                                    : 0;
            given += amount;
            out[idx[k]].amount = double(amount) / 10000.0;
        }
    }
    return out;
}

// ------------------------------------------------------------------ the window

TFBMdocs::TFBMdocs(QWidget *AOwner, const QString &ADocType) : QWidget(AOwner), DocType(ADocType.left(1))
{
    // The constructor keeps just the first letter of the type it is given, and the later tests
    // compare DocType with "D" and "F".
    setObjectName(kFormName);
    setAttribute(Qt::WA_DeleteOnClose);
    q2 = new PgQuery(&mainConnection());
    frmSmartList1 = new TfrmSmartList;
    frmSmartList1->setObjectName(QStringLiteral("frmSmartList1"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout makes this window the parent of the frame, which was created without one.
    layout->addWidget(frmSmartList1);

    // Owned by the window and not by a menu, because the template menu is refilled at each
    // right-click and the action has to outlast that.
    aEditListTemplates = new QAction(this);
    aEditListTemplates->setObjectName(QStringLiteral("aEditListTemplates"));
    connect(aEditListTemplates, &QAction::triggered, this, [this] { aEditListTemplatesExecute(); });
    pmContextMenu = new QMenu(this);
    pmContextMenu->setObjectName(QStringLiteral("pmContextMenu"));
    siGenerateDocument = pmContextMenu->addMenu(QString());
    siGenerateDocument->setObjectName(QStringLiteral("siGenerateDocument"));
    connect(siGenerateDocument, &QMenu::triggered, this, [this](QAction *item) {
        // Exceptions must not pass through a Qt signal, so the handler ends them in an error box.
        try {
            GenerateDocumentClick(item);
        } catch (const std::exception &e) {
            kest::core::ShowErrorBox(e, this);
        }
    });
    pmContextMenu->addSeparator();
    barListTemplates = pmContextMenu->addMenu(QString());
    barListTemplates->setObjectName(QStringLiteral("barListTemplates"));
    connect(barListTemplates, &QMenu::triggered, this, [this](QAction *item) {
        // The edit action sits in the same menu and has its own handler; without this test its
        // caption would be taken for the name of a template.
        if (item != aEditListTemplates)
            ListTemplateClick(item);
    });

    // Comes after the frame, the menus and the action are built: FormCreate adds buttons to the
    // frame's navigator, and the language pass sets captions on the rest.
    FormCreate();
    plsController1LanguageChanged();
    kest::l10n::registerRetranslate(this, [this] { plsController1LanguageChanged(); });
}

TFBMdocs::~TFBMdocs()
{
    // Deleted by hand although it is a child widget, so that the frame goes while the window's own
    // members still exist. Its destructor takes it off the parent's child list, so Qt does not
    // delete it a second time.
    delete frmSmartList1;
    frmSmartList1 = nullptr;
    delete q2;
}

void TFBMdocs::FormCreate()
{
    Template = kest::core::ReadUserConfigString(kFormName + QStringLiteral("\\ActiveTemplate"));
    if (Template.isEmpty())
        Template = QStringLiteral("default");
    kest::core::StyleSmartListFrame(frmSmartList1);
    // A right-click on a data row is the window's; the frame keeps every other press.
    connect(frmSmartList1->vList, &kest::ui::DataGrid::cellContextMenuRequested, this,
            [this](int gridRow, const QString &, const QPoint &pos) { ListMouseDown(gridRow, pos); });
    using B = kest::ui::GridNavigator;
    // AddNavButton returns a position among the added buttons; adding GridNavigator::FirstCustom
    // gives the index that the navigator and NavButtonClick work with. Hints are passed as
    // functions, so their text can be fetched again after a change of language.
    if (DocType == u"F") {
        NavBtn_Duplicate =
            frmSmartList1->AddNavButton([] { return bmText("hint_clonefacture", "Dupliquer la facture sélectionnée"); }, 46);
        NavBtn_CreateAvoir = frmSmartList1->AddNavButton(
            [] { return bmText("hint_createAvoir", "Créer un avoir à partir de la facture sélectionnée"); }, 133);
        // Credit notes are not designed yet: the button is there and starts nothing.
        frmSmartList1->vList->navigator()->setButtonEnabled(B::FirstCustom + NavBtn_CreateAvoir, false);
    } else {
        NavBtn_Duplicate = frmSmartList1->AddNavButton([] { return bmText("hint_clonedevis", "Dupliquer le devis sélectionné"); }, 46);
        NavBtn_ConvertToInvoice = frmSmartList1->AddNavButton(
            [] { return bmText("hint_converttoinvoice", "Établir une facture à partir du devis sélectionné"); }, 111);
        NavBtn_Print = frmSmartList1->AddNavButton([] { return bmText("hint_printdocument", "Imprimer le document"); }, 29);
        frmSmartList1->vList->navigator()->setButtonEnabled(B::FirstCustom + NavBtn_Print, false);
    }
    frmSmartList1->SetCBNavButtons([this](TfrmSmartList *, int button, bool &done) { NavButtonClick(button, done); });
}

void TFBMdocs::plsController1LanguageChanged()
{
    setWindowTitle(DocType == u"D" ? bmText("StrListeDesDevis", "Liste des devis")
                                   : bmText("StrListeDesFactures", "Liste des factures"));
    siGenerateDocument->setTitle(ft(QStringLiteral("siGenerateDocument"), "Générer le document..."));
    barListTemplates->setTitle(ft(QStringLiteral("barListTemplates"), "Modèles de listes"));
    aEditListTemplates->setText(ft(QStringLiteral("aEditListTemplates"), "Edit list templates"));
    frmSmartList1->plsController1LanguageChanged();
}

QString TFBMdocs::VirtualTable() const
{
    // Names the kind of document for the template functions, while the data comes from bmdocs.
    // Another type throws, and SetupBMDocsList turns that into an error box.
    if (DocType == u"D")
        return QStringLiteral("devis");
    if (DocType == u"F")
        return QStringLiteral("factures");
    throw UtilityError(QStringLiteral("Unknown doctype"));
}

QString TFBMdocs::PlacePath() const
{
    return DocType == u"D" ? QStringLiteral("QuoteList\\") : QStringLiteral("InvoiceList\\");
}

QWidget *TFBMdocs::placeWidget() const
{
    // Inside an MDI area the position and size belong to the surrounding QMdiSubWindow, so that
    // one is saved and restored; otherwise the window itself is.
    QWidget *p = parentWidget();
    return p && qobject_cast<QMdiSubWindow *>(p) ? p : const_cast<TFBMdocs *>(this);
}

void TFBMdocs::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Qt sends a show event each time a hidden window comes back. Restoring the placement and
    // rebuilding the list then would undo what the user has changed.
    if (!m_shownOnce) {
        m_shownOnce = true;
        FormShow();
    }
}

void TFBMdocs::closeEvent(QCloseEvent *event)
{
    FormClose();
    QWidget::closeEvent(event);
}

void TFBMdocs::FormShow()
{
    // The placement is restored before the list is filled, so the window has its size when the
    // rows arrive.
    if (DM && DM->ARS)
        DM->ARS->RestorePlacement(*placeWidget(), PlacePath());
    SetupBMDocsList();
}

void TFBMdocs::FormClose()
{
    // A window can receive more than one close event; the flag keeps the placement from being
    // written again.
    if (m_closed)
        return;
    m_closed = true;
    // The template chosen lasts for the window's life: nothing is written back.
    if (m_shownOnce && DM && DM->ARS)
        DM->ARS->SavePlacement(*placeWidget(), PlacePath());
}

// ------------------------------------------------------------------ the list

bool TFBMdocs::SetupBMDocsList()
{
    try {
        kest::ui::WaitCursor wait;
        // The key of the selected row is noted before the query is rebuilt and looked up
        // afterwards, so a refresh stays on the same document. It stays empty for a closed or
        // empty list, and then no row is searched.
        std::optional<int> focused;
        if (frmSmartList1->qList->isActive() && frmSmartList1->qList->recordCount() > 0)
            focused = frmSmartList1->GetSelectedPrimaryKey();
        const QString virtualTable = VirtualTable();
        // A database without any template of the list still opens it on a "default" one.
        const kest::listviews::ResolvedListTemplate t = kest::listviews::ResolveListTemplate(
            *q2, Template, kMainTable, virtualTable,
            {QStringLiteral("bmdocnumber"), QStringLiteral("datedoc"), QStringLiteral("title"),
             QStringLiteral("clientname"), QStringLiteral("nomsociete"), QStringLiteral("amountit"),
             QStringLiteral("amountdue")},
            kest::listviews::ListTemplateKey::VirtualTable);
        // The stored name did not lead to a template, so the name actually used replaces it; the
        // template menu and the editor then work with the one on screen.
        if (t.fellBack)
            Template = t.name;
        kest::listviews::TRowButtons rowButtons;
        kest::listviews::TRowButtonsCallback onRowButton;
        // Payments can be entered on invoices alone; a list of quotes gets no row button and an
        // empty callback.
        if (DocType == u"F") {
            rowButtons << kest::listviews::TButtonDescription::Create(
                18, bmText("hint_RegisterPayment", "Enregistrer le règlement de cette facture"));
            onRowButton = [this](TfrmSmartList *, int) { RegisterPayment(); };
        }
        // The settings key ends in DocType, so quotes and invoices keep their list settings apart.
        // The row filter is added in the callback with the type as a bound parameter, because both
        // kinds share the table bmdocs.
        const bool built = frmSmartList1->SetupList(
            t.id, kest::listviews::BuildBmDocsTable(), QStringLiteral("bm"),
            kest::core::RegistryPrefix + QStringLiteral("\\ListBMdocs-") + DocType,
            &kest::listviews::TSmartListHelper_BMDocs::AddFieldCallback,
            [this](TfrmSmartList *Sender) {
                Sender->AddWhere(QStringLiteral("bm.doctype=:doctype"));
                Sender->AddParam(QStringLiteral("doctype"), DocType);
            },
            [this](TfrmSmartList *, int button, bool &done) { NavButtonClick(button, done); },
            &kest::listviews::TSmartListHelper_BMDocs::SetupColumnCallback, onRowButton,
            kest::listviews::BmDocsResourcePrefix(), rowButtons, false);
        if (built && focused)
            frmSmartList1->vList->locate(QStringLiteral("idbmdoc"), *focused);
        return built;
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
    return false;
}

void TFBMdocs::NavButtonClick(int AButtonIndex, bool &ADone)
{
    using B = kest::ui::GridNavigator;
    try {
        if (AButtonIndex == B::Insert) {
            // Set before the work in each branch, so the click counts as handled even when an
            // exception ends in the box below. Buttons without a branch leave ADone as it came.
            ADone = true;
            // The key -1 stands for no existing document; append then starts the new record in the
            // form's own query.
            auto *w = new TFFicheBMdoc(nullptr, DocType, -1);
            w->qBMdocs->append();
        } else if (AButtonIndex == B::Edit) {
            ADone = true;
            if (const std::optional<int> id = frmSmartList1->GetSelectedPrimaryKey())
                new TFFicheBMdoc(nullptr, DocType, *id);
        } else if (AButtonIndex == B::Refresh) {
            ADone = true;
            SetupBMDocsList();
        } else if (AButtonIndex == B::FirstCustom + NavBtn_Duplicate) {
            ADone = true;
            // The selection is tested inside CopyDocument, so a click on an empty list ends
            // without an action.
            DuplicateDocument();
        } else if (NavBtn_ConvertToInvoice >= 0 && AButtonIndex == B::FirstCustom + NavBtn_ConvertToInvoice) {
            // This button is added for quotes alone. The test for a negative index matters because
            // a negative number added to FirstCustom would give the index of some other button.
            ADone = true;
            ConvertToInvoice();
        }
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
}

// ------------------------------------------------------------------ copies

std::optional<int> TFBMdocs::CopyDocument(bool toInvoice)
{
    // Copies the selected document and its lines and opens the copy. The result is empty when the
    // list is closed or empty, when nothing is selected, when the document no longer exists and
    // when the database reports an error.
    if (!frmSmartList1->qList->isActive() || frmSmartList1->qList->recordCount() == 0)
        return std::nullopt;
    const std::optional<int> source = frmSmartList1->GetSelectedPrimaryKey();
    if (!source)
        return std::nullopt;
    std::optional<int> copy;
    try {
        // Cursor and transaction live inside the try block, so on an exception both are undone
        // before the error box opens; no transaction stays open while the user reads the message.
        kest::ui::WaitCursor wait;
        Transaction transaction;
        // The copy keeps every column but its key, its stamp and, for a copy of the same
        // type, what belongs to the original's life (number, dates, order, deposit, parent).
        const QString emptied = toInvoice
                                    ? QStringLiteral(" #= hstore('number', NULL::text) #= hstore('doctype', 'F')"
                                                     " #= hstore('uniqueseq', NULL::text)")
                                    : QStringLiteral(" #= hstore(ARRAY['number','datedoc','datedue','datepaid',"
                                                     "'ordernumber','amountpaid','idbmdocparent','uniqueseq'],"
                                                     " ARRAY[NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL]::text[])");
        PgQuery q(&mainConnection());
        // The operator #= replaces the named columns of the record and leaves the others, so a
        // column added to the table is copied without a change here. (x).* lists the columns in
        // table order, which the INSERT without a column list relies on. The subselect is needed:
        // expanding the expression directly would call nextval once per column.
        q.setSql(QStringLiteral("INSERT INTO bmdocs SELECT (x).* FROM (SELECT d"
                                " #= hstore('idbmdoc', nextval(pg_get_serial_sequence('bmdocs','idbmdoc'))::TEXT)"
                                " #= hstore('created', CURRENT_TIMESTAMP::TEXT)"
                                " #= hstore('creator', SESSION_USER::TEXT)")
                 + emptied
                 + QStringLiteral(" AS x FROM bmdocs d WHERE d.idbmdoc=:id) sub RETURNING idbmdoc"));
        q.bind(QStringLiteral("id"), *source);
        // Opened like a SELECT although it inserts, because RETURNING sends back the new key,
        // which the lines need.
        q.open();
        if (q.recordCount() == 0)
            return std::nullopt; // the document is gone: nothing copied
        copy = q.field(0).asInteger();
        q.close();
        PgQuery lines(&mainConnection());
        // Works like the statement above, with the lines attached to the new document. They are
        // read in key order, so the copies receive their new keys in the same order.
        lines.setSql(QStringLiteral(
            "INSERT INTO bmdocitem SELECT (x).* FROM (SELECT i"
            " #= hstore('idbmdocitem', nextval(pg_get_serial_sequence('bmdocitem','idbmdocitem'))::TEXT)"
            " #= hstore('idbmdoc', :copy::TEXT)"
            " #= hstore('created', CURRENT_TIMESTAMP::TEXT)"
            " #= hstore('creator', SESSION_USER::TEXT) AS x"
            " FROM bmdocitem i WHERE i.idbmdoc=:id ORDER BY i.idbmdocitem) sub"));
        lines.bind(QStringLiteral("copy"), *copy);
        lines.bind(QStringLiteral("id"), *source);
        lines.execSql();
        transaction.commit();
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
        return std::nullopt;
    }
    // Reached after the commit, so what is opened below can read the finished copy.
    DM->RefreshLookupAD();
    if (toInvoice)
        DM->Alert->show(bmText("title_invoicecreated", "Conversion en facture"), bmText("Msg_InvoiceCreated", "Facture créée"));
    else
        DM->Alert->show(bmText("title_cloneBMDoc", "Duplication"),
                        bmText("Msg_BmDocDuplicated", "Le document a été dupliqué, actualisez la liste pour le voir"));
    // A converted quote opens as an invoice whatever the type of this list; a duplicate keeps the
    // list's type.
    new TFFicheBMdoc(nullptr, toInvoice ? QStringLiteral("F") : DocType, *copy);
    return copy;
}

std::optional<int> TFBMdocs::DuplicateDocument()
{
    return CopyDocument(false);
}

std::optional<int> TFBMdocs::ConvertToInvoice()
{
    return CopyDocument(true);
}

// ------------------------------------------------------------------ payments

bool TFBMdocs::RegisterPayment()
{
    // Asks for a payment and stores it, books the royalties it brings and sets the paid date of
    // the invoice. The result is true once that is committed, false when nothing is selected, the
    // dialog is cancelled or an error was shown.
    try {
        PgQuery *list = frmSmartList1->qList;
        // The columns depend on the chosen template. Without this one the dialog could not propose
        // the amount still due, so the payment stops here.
        if (list->fieldIndex(QStringLiteral("amountdue")) < 0)
            throw EAssertionFailed(QStringLiteral("Missing AmountDue column"));
        const std::optional<int> id = frmSmartList1->GetSelectedPrimaryKey();
        if (!id)
            return false;
        TFAskReglement dialog(this);
        dialog.setPaymentDate(QDate::currentDate());
        dialog.setDateInPeriod(QDate::currentDate());
        dialog.setAmount(frmSmartList1->vList->focusedValue(QStringLiteral("amountdue")));
        // A function set in askReglement answers in place of the dialog on screen; false from
        // either one ends without writing.
        if (!(askReglement ? askReglement(dialog) : dialog.execCentred()))
            return false;
        const std::optional<QDate> paid = dialog.paymentDate();
        const std::optional<QDate> inPeriod = dialog.dateInPeriod();
        {
            // Begins after the dialog is closed, so nothing is locked while the user types.
            // Payment, rights and paid date stand or fall together.
            Transaction transaction;
            PgQuery q(&mainConnection());
            q.setSql(QStringLiteral("INSERT INTO bmdocspayments (idbmdoc, datepaid, description, amount) VALUES "
                                    "(:idbmdoc, :date, :description, :amount) "));
            q.bind(QStringLiteral("idbmdoc"), *id);
            q.bind(QStringLiteral("date"), dateOrNull(paid));
            q.bind(QStringLiteral("description"), dialog.label());
            // An amount left empty is stored as NULL, which the sums over the payments skip, and
            // not as zero.
            q.bind(QStringLiteral("amount"), dialog.amount() ? QVariant(*dialog.amount()) : QVariant());
            q.execSql();

            q.setSql(QStringLiteral(" SELECT generaterights FROM bmdocs WHERE idbmdoc=:id "));
            q.bind(QStringLiteral("id"), *id);
            q.open();
            // A document that has disappeared counts as one without rights.
            const bool generaterights = q.recordCount() > 0 && q.field(0).asBool();
            q.close();
            if (generaterights) {
                // What the invoice is owed by payments, what they brought so far (this
                // one included) and what earlier payments booked per work.
                q.setSql(QStringLiteral(
                    "SELECT COALESCE(d.amountit,0)-COALESCE(d.amountpaid,0) AS payable, "
                    "(SELECT COALESCE(SUM(p.amount),0) FROM bmdocspayments p WHERE p.idbmdoc=d.idbmdoc) AS paid, "
                    "left(COALESCE(act.description||': ','')||COALESCE(d.title,''), 200) AS source "
                    "FROM bmdocs d LEFT JOIN bmactivities act ON act.idbmactivity=d.idbmactivity WHERE d.idbmdoc=:id"));
                q.bind(QStringLiteral("id"), *id);
                // Runs after the INSERT in the same transaction, so the sum includes the new
                // payment. Example: amountit 1200 and amountpaid 200 make 1000 payable; a first
                // payment of 400 then covers 40 percent of each work's total. The activity brings
                // its ": " along, so an invoice without one gets no stray separator.
                q.open();
                const double payable = q.field(QStringLiteral("payable")).asFloat();
                const double paidSoFar = q.field(QStringLiteral("paid")).asFloat();
                const QString source = q.field(QStringLiteral("source")).asString();
                q.close();
                q.setSql(QStringLiteral("SELECT idoeu, SUM(amountpaid) AS booked FROM rights WHERE idbmdoc=:id AND "
                                        "idtypeofright=:type AND idoeu IS NOT NULL GROUP BY idoeu"));
                q.bind(QStringLiteral("id"), *id);
                q.bind(QStringLiteral("type"), RoyaltyRightType);
                q.open();
                QHash<int, double> earlier;
                // Read before the new rights are inserted, so the map holds earlier payments
                // alone. The grouping gives one row per work, and no entry overwrites another.
                for (q.first(); !q.eof(); q.next())
                    earlier.insert(q.field(0).asInteger(), q.field(1).asFloat());
                q.close();
                // A line without a work or a price books nothing.
                q.setSql(QStringLiteral("SELECT bdi.idoeu, bdi.price, COALESCE(co.albumref,'') AS albumref FROM "
                                        "bmdocitem bdi LEFT JOIN codesoeuvres co ON co.idcodeoeuvre=bdi.idcodeoeuvre "
                                        "WHERE bdi.idbmdoc=:idbmdoc AND bdi.idoeu IS NOT NULL AND bdi.price IS NOT "
                                        "NULL ORDER BY bdi.idbmdocitem"));
                // The order by key matters: the last line of a work takes the rounding remainder,
                // and this way it is the same line at each payment.
                q.bind(QStringLiteral("idbmdoc"), *id);
                q.open();
                QList<RoyaltyLineShare> lines;
                for (q.first(); !q.eof(); q.next())
                    lines << RoyaltyLineShare{q.field(0).asInteger(), q.field(1).asFloat(), q.field(2).asString(), 0};
                q.close();
                // A second query keeps one statement that is run again for each line. The
                // parameter :idbmdoc occurs twice in it and is bound once; the subselect copies
                // the tag of the invoice.
                PgQuery insert(&mainConnection());
                insert.setSql(QStringLiteral(
                    "INSERT INTO rights (idbmdoc, date_paid, idoeu, idtypeofright, amountpaid, source, recordref, "
                    "idtag) VALUES (:idbmdoc, :date_paid, :idoeu, :idtypeofright, :amountpaid, :source, :recordref "
                    "        ,(SELECT idtag FROM bmdocs WHERE idbmdoc=:idbmdoc) ) "));
                for (const RoyaltyLineShare &line : RoyaltyLineShares(lines, payable, paidSoFar, earlier)) {
                    insert.bind(QStringLiteral("idbmdoc"), *id);
                    // The rights are dated by the period date when it is valid, otherwise by the
                    // payment date.
                    insert.bind(QStringLiteral("date_paid"), dateOrNull(inPeriod && inPeriod->isValid() ? inPeriod : paid));
                    insert.bind(QStringLiteral("idoeu"), line.idoeu);
                    insert.bind(QStringLiteral("idtypeofright"), RoyaltyRightType);
                    insert.bind(QStringLiteral("amountpaid"), line.amount);
                    insert.bind(QStringLiteral("source"), source);
                    insert.bind(QStringLiteral("recordref"), line.recordref);
                    insert.execSql();
                }
            }
            // Done with or without royalties and after a partial payment too, so the column holds
            // the date of the payment entered last.
            q.setSql(QStringLiteral("UPDATE bmdocs SET datepaid=:datepaid WHERE idbmdoc=:idbmdoc "));
            q.bind(QStringLiteral("datepaid"), dateOrNull(paid));
            q.bind(QStringLiteral("idbmdoc"), *id);
            q.execSql();
            transaction.commit();
        }
        // Outside the block, so the list is read after the commit and shows the new amount due.
        // SetupBMDocsList shows its own errors, and a failed refresh does not turn the stored
        // payment into a false result.
        SetupBMDocsList();
        return true;
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
    return false;
}

// ------------------------------------------------------------------ the menu

bool TFBMdocs::ListMouseDown(int gridRow, const QPoint &globalPos, bool showMenu)
{
    // Headers, group rows and the empty area give false and get no menu; on a data row the result
    // is true even when filling the menu failed and an error was shown. With showMenu false the
    // menus are filled but not opened.
    if (gridRow < 0 || frmSmartList1->vList->rowKind(gridRow) != kest::ui::DataGrid::RowKind::Data)
        return false;
    try {
        FillDocTemplatesMenu();
        ShowContextMenu(globalPos, showMenu);
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
    return true;
}

void TFBMdocs::FillDocTemplatesMenu()
{
    // Deletes the actions of the previous right-click, which the menu owns, so template changes in
    // the database appear the next time.
    siGenerateDocument->clear();
    PgQuery q(&mainConnection());
    q.setSql(QStringLiteral("SELECT iddocumenttemplate, name, path FROM documenttemplates WHERE objecttype=:doctype "
                            "ORDER BY name"));
    q.bind(QStringLiteral("doctype"), DocType);
    q.open();
    for (q.first(); !q.eof(); q.next()) {
        QAction *a = siGenerateDocument->addAction(q.field(QStringLiteral("name")).asString());
        // The order is fixed: GenerateDocumentClick reads the template's key from position 0 and
        // its path from position 1.
        a->setData(QVariantList{q.field(QStringLiteral("iddocumenttemplate")).asInteger(),
                                q.field(QStringLiteral("path")).asString()});
        a->setStatusTip(q.field(QStringLiteral("path")).asString());
    }
}

void TFBMdocs::ShowContextMenu(const QPoint &globalPos, bool showMenu)
{
    // Refilled at each right-click with the current Template, which may have changed since the
    // last one.
    kest::listviews::FillListTemplatesMenu(barListTemplates, *q2, VirtualTable(), Template, aEditListTemplates,
                                           kest::listviews::ListTemplateKey::VirtualTable);
    if (showMenu)
        pmContextMenu->popup(globalPos);
}

void TFBMdocs::ListTemplateClick(QAction *item)
{
    if (!item)
        return;
    // The caption of the entry serves as the template's name, so the menu must show the name
    // unaltered. The choice lasts as long as the window.
    Template = item->text();
    SetupBMDocsList();
}

void TFBMdocs::aEditListTemplatesExecute()
{
    try {
        const QString virtualTable = VirtualTable();
        const int id = kest::listviews::ListTemplateId(*q2, Template, virtualTable,
                                                       kest::listviews::ListTemplateKey::VirtualTable);
        // Zero means that no template of this name is stored, as when the list opened on its
        // built-in column set; there is nothing to edit then.
        if (!id) {
            Dialogs::message(Fmt(bmText("Err_TemplateNotFound", "Template %s not found"), Template),
                             Dialogs::Icon::Information, {}, this);
            return;
        }
        // The title is passed as a function, so it can be read again in another language. It
        // captures a Boolean and not this window, so it does not depend on the window's lifetime.
        auto *editor = new kest::listviews::TFListTemplatesEditor(
            this, &mainConnection(), kMainTable,
            [quotes = DocType == u"D"] {
                return quotes ? bmText("Str_QuotesListName", "Devis") : bmText("Str_InvoicesListName", "Factures");
            },
            virtualTable, QStringLiteral("dbbmdocs"), &kest::listviews::BuildBmDocsTable, id, true);
        kest::core::ShowMdiChild(editor);
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
}

// ------------------------------------------------------------------ documents

QString TFBMdocs::DocumentFolder(const QString &companyQuotes, const QString &companyInvoices) const
{
    // A type other than quote or invoice, or a company without a folder of its own, falls back to
    // the general documents folder. The year is filled in for that one too.
    QString folder = DocType == u"D" ? companyQuotes : DocType == u"F" ? companyInvoices : QString();
    if (folder.isEmpty())
        folder = DocumentsFolder();
    static const QRegularExpression year(QStringLiteral("%(year|annee)%"), QRegularExpression::CaseInsensitiveOption);
    // Takes today's year, not that of the document: "Factures\%Annee%" becomes "Factures\2031" for
    // any invoice generated in 2031. Case does not matter, and each occurrence is replaced.
    folder.replace(year, FourDigits(QDate::currentDate().year()));
    return folder;
}

TFGenDocs *TFBMdocs::GenerateDocumentClick(QAction *item)
{
    // An action without the two values put in by FillDocTemplatesMenu throws; the handler set in
    // the constructor shows the error.
    const QVariantList data = item ? item->data().toList() : QVariantList();
    if (data.size() < 2)
        throw EAssertionFailed(QStringLiteral("GenDoc: Sender is not TdxBarButton"));
    const std::optional<int> id = frmSmartList1->GetSelectedPrimaryKey();
    if (!id)
        return nullptr;
    TFGenDocs *w = ShowGenDocsWindow();
    PgQuery q(&mainConnection());
    q.setSql(QStringLiteral("SELECT bm.number, a.nom AS nomclient, s.path_documents_invoices, s.path_documents_quotes "
                            "FROM bmdocs bm JOIN ad a ON a.idad=bm.idad JOIN societes s ON s.idsociete=bm.idsociete "
                            "WHERE idbmdoc=:idbmdoc "));
    q.bind(QStringLiteral("idbmdoc"), *id);
    q.open();
    // Both joins are inner ones, so a document without a client or a company gives no row.
    // Generation still goes on, with empty texts and the general folder.
    const bool found = q.recordCount() > 0;
    const QString number = found ? q.field(QStringLiteral("number")).asString() : QString();
    const QString client = found ? q.field(QStringLiteral("nomclient")).asString() : QString();
    const QString folder = DocumentFolder(found ? q.field(QStringLiteral("path_documents_quotes")).asString() : QString(),
                                          found ? q.field(QStringLiteral("path_documents_invoices")).asString() : QString());
    const DocumentTemplate t = ReadDocumentTemplate(&mainConnection(), data[0].toInt());
    QDir().mkdir(folder); // one level; a failure shows when the file is written
    // The type letter goes before the number, so invoice 2031-12 is passed on as "F2031-12" and
    // cannot share that text with a quote of the same number.
    const QString path = IncludeTrailingBackslashEx(folder) + DocumentFileName(DocType + number, client, t);
    w->pdfInfo.creator = QStringLiteral("Le Kest ") + kest::core::ProgramVersion;
    w->pdfInfo.date = QDateTime::currentDateTime();
    w->pdfInfo.title = number + QStringLiteral(" - ") + client;
    // Comes last because the PDF details above have to be in place when the generation starts. The
    // template path comes from the menu entry, the file format from the record just read.
    w->Generate(data[1].toString(), path, DocType == u"D" ? QStringLiteral("devis") : QStringLiteral("facture"),
                t.fileformat, *id, false);
    return w;
}

} // namespace kest::documents
