// The statements window's per-statement routine (preview, print, PDF and the
// statement files of one holder, company and currency), the rules of the
// payment cell of the statement list, and the payments: one row through its
// pay button, or every selected row through "Payer".

#include "statements/DecomptesV10.h"
#include "statements/DecomptesV10_Texts.h"

#include "core/DataModule.h"
#include "core/Utils.h"
#include "core/Wtool32.h"
#include "documents/AskReglement.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/report/ReportDesigner.h"
#include "platform/report/ReportEngine.h"
#include "platform/report/ReportPreview.h"
#include "platform/ui/BandedGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/ModelFields.h"
#include "platform/ui/WaitCursor.h"
#include "statements/Datamodule_Decomptes.h"
#include "statements/EstimList.h"

#include <QBoxLayout>
#include <QChartView>
#include <QCheckBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTableView>

#include <stdexcept>

namespace kest::statements {

using kest::db::PgQuery;
using kest::documents::TFAskReglement;
using kest::ui::Dialogs;

namespace {

using decomptes_texts::ftext;
using decomptes_texts::lt;

// TraiteDecompte returns its files as one text, path and tag parted by ¤ and entries by ¶, as in
// "a.pdf¤PDF¶a.csv¤CSV". BSendToQuenzClick splits on the same two characters written out as
// literals, so a change here has to be made there too.
const QChar kEntrySeparator(0x00B6); // ¶
const QChar kTagSeparator(0x00A4);   // ¤

// Shared by PayStatement and bPayerClick, which each give a value for all eight names. Note that
// :date fills paymentdate, while :dateinperiod fills the column of the same name.
const char *const kInsertPayment =
    "INSERT INTO payments (idad, idsociete, paymentdate, dateinperiod, description, amount, currency, isheritier) "
    "VALUES (:idad, :idsociete, :date, :dateinperiod, :description, :amount, :currency, :isheritier) ";

// A null flag counts as false, so a row whose ispayable is unknown is treated as not payable.
bool isTrue(const QVariant &v)
{
    return !kest::ui::isNull(v) && v.toBool();
}

// Null counts as 0, which suits the comparisons and report figures below. It must not be used for
// an amount to be paid, where an unknown part has to stay recognisable; bPayerClick tests
// payAmount for null instead.
double number(const QVariant &v)
{
    return kest::ui::isNull(v) ? 0.0 : v.toDouble();
}

/// A currency of blanks is no currency.
QVariant currencyOrNull(const QVariant &devise)
{
    if (kest::ui::isNull(devise) || devise.toString().trimmed().isEmpty())
        return kest::core::VarNull();
    // The blanks only decide the test: a currency with spaces around it is passed on untrimmed.
    return devise.toString();
}

// bPayerClick throws this text inside its transaction; the handler there adds the holder's number
// in front of it.
QString noAmountText()
{
    return lt("Err_NoPayAmount", "Le montant à payer est vide (solde, avances ou net payable inconnu)");
}

} // namespace

// ---------------------------------------------------------------- building

void TFDecomptesV10::buildStatementControls()
{
    // "Payer" sits with the list's own buttons, before its print and export.
    bPayer = new QPushButton(cxGridEstim);
    bPayer->setObjectName(QStringLiteral("bPayer"));
    // Only the layouts directly inside the grid's own layout are looked at. With bPrintEstim
    // nested any deeper, bPayer would stay a child of the grid without a place in a bar.
    for (QObject *child : cxGridEstim->layout()->children()) {
        auto *bar = qobject_cast<QBoxLayout *>(child);
        const int at = bar ? bar->indexOf(bPrintEstim) : -1;
        if (at >= 0) {
            bar->insertWidget(at, bPayer);
            break;
        }
    }
    // The lambda drops the count of payments that bPayerClick returns; only a direct caller gets
    // to use it.
    connect(bPayer, &QPushButton::clicked, this, [this] { bPayerClick(); });
    // Both glyph columns report through this one signal and are told apart by field name. The pay
    // branch uses the row it is given, while the preview handler asks the view for its focused
    // row.
    connect(vEstim, &kest::ui::DataGrid::rowButtonClicked, this, [this](int row, const QString &field, int button) {
        if (field == QLatin1String("bEstimPreview")) {
            try {
                VAdBPreviewPropertiesButtonClick(vEstim, button);
            } catch (const std::exception &e) {
                // An exception must not travel out through Qt's signal delivery, so a statement
                // that cannot be prepared ends in an error box here.
                kest::core::ShowErrorBox(e, this);
            }
        } else if (field == QLatin1String("bEstimPay")) {
            PayStatement(row);
        }
    });
    // The pay button follows its row's payment flag.
    connect(mEstim, &QAbstractItemModel::dataChanged, this, [this] { vEstim->view()->viewport()->update(); });
}

// Each column's edit settings are copied, changed and set back as a whole, which keeps the
// properties not mentioned here.
void TFDecomptesV10::setupStatementColumns()
{
    kest::ui::EditButton pay;
    pay.kind = kest::ui::EditButton::Kind::Glyph;
    pay.icon = style()->standardIcon(QStyle::SP_DialogSaveButton);
    pay.hint = ftext(QStringLiteral("bEstimPay"), QStringLiteral("Hint"), QStringLiteral("Enregistrer le règlement"));
    kest::ui::EditProperties payEdit = vEstim->columnDef(QStringLiteral("bEstimPay")).edit;
    payEdit.buttons.clear();
    // The fixed buttons are cleared so that this function alone decides, row by row, whether a pay
    // button is offered. It asks the same two questions as PayStatement, which tests them again on
    // the click; keep the two in step.
    payEdit.rowButtons = [this, pay](const QAbstractItemModel *, int row) {
        return mEstim->wePay(row) && StatementPayable(row) ? QList<kest::ui::EditButton>{pay}
                                                            : QList<kest::ui::EditButton>{};
    };
    vEstim->setColumnEdit(QStringLiteral("bEstimPay"), payEdit);

    kest::ui::EditButton preview;
    preview.kind = kest::ui::EditButton::Kind::Glyph;
    preview.icon = style()->standardIcon(QStyle::SP_FileDialogContentsView);
    preview.hint = ftext(QStringLiteral("bEstimPreview"), QStringLiteral("Hint"), QStringLiteral("Aperçu du décompte"));
    kest::ui::EditProperties previewEdit = vEstim->columnDef(QStringLiteral("bEstimPreview")).edit;
    // The preview is the column's single button, so its index is 0, the one index that
    // VAdBPreviewPropertiesButtonClick accepts.
    previewEdit.buttons = {preview};
    vEstim->setColumnEdit(QStringLiteral("bEstimPreview"), previewEdit);

    const QString wePay = EstimListModel::extraField(EstimListModel::WePay);
    // A box that is not drawn takes no click either.
    vEstim->setCheckToggleFilter([this, wePay](int row, const QString &field) {
        // Check boxes of other columns pass untouched. The payment box needs both rules: a row may
        // be editable by its amounts and yet show no box, for example when ispayable is false.
        return field.compare(wePay, Qt::CaseInsensitive) != 0 || (WePayEditable(row) && WePayDrawn(row));
    });
    // Drawing asks less than toggling: a box that is drawn but not editable still shows its state
    // and refuses the click.
    vEstim->setCheckDrawFilter([this, wePay](int row, const QString &field) {
        return field.compare(wePay, Qt::CaseInsensitive) != 0 || WePayDrawn(row);
    });
}

void TFDecomptesV10::retranslateStatements()
{
    bPayer->setText(ftext(QStringLiteral("bPayer"), QStringLiteral("Caption"), QStringLiteral("Payer")));
    bPayer->setToolTip(ftext(QStringLiteral("bPayer"), QStringLiteral("Hint"),
                             QStringLiteral("Payer tous les acteurs sélectionnés pour lesquels un paiement est possible")));
}

// ---------------------------------------------------------------- the payment cell

bool TFDecomptesV10::WePayEditable(int sourceRow) const
{
    // All three conditions must hold: a last net that is not negative, a company, and an amount
    // due on the row or its master. With a last net of 0, montantdu 0 and montantdumaster 40 the
    // box can be changed; with a last net of -12.50 it cannot, whatever is due. A null last net
    // counts as 0 and passes.
    return number(EstimValue(sourceRow, QStringLiteral("laststatementnet"))) >= 0
           && !kest::ui::isNull(EstimValue(sourceRow, QStringLiteral("idsoc")))
           && (number(EstimValue(sourceRow, QStringLiteral("montantdu"))) != 0
               || number(EstimValue(sourceRow, QStringLiteral("montantdumaster"))) != 0);
}

// The box appears when there is something to pay or to carry over, on a row with a company and a
// payable holder. With apayer 0 and areporter 35 it is drawn; with both 0 or null it is not.
bool TFDecomptesV10::WePayDrawn(int sourceRow) const
{
    const bool nothing = number(EstimValue(sourceRow, QStringLiteral("apayer"))) == 0
                         && number(EstimValue(sourceRow, QStringLiteral("areporter"))) == 0;
    return !nothing && !kest::ui::isNull(EstimValue(sourceRow, QStringLiteral("idsoc")))
           && isTrue(EstimValue(sourceRow, QStringLiteral("ispayable")));
}

// This looks at the kind of account only, neither at the amount nor at the payment box. Callers
// add mEstim->wePay themselves.
bool TFDecomptesV10::StatementPayable(int sourceRow) const
{
    return !isTrue(EstimValue(sourceRow, QStringLiteral("isgroup")))
           && isTrue(EstimValue(sourceRow, QStringLiteral("ispayable")));
}

// ---------------------------------------------------------------- one statement

QString TFDecomptesV10::TraiteDecompte(int idad, int idsoc, bool isheritier, bool cotisationsheritier, bool wepay,
                                       double montantdu, double droits, double droitsdep, double droitsdrm,
                                       double montantdumaster, double droitsmaster, const QString &actions,
                                       const QString &devise)
{
    kest::DebugOut(QStringLiteral("TraiteDecompte"));
    // The data module is shared by all statements, so the folder and the chart are handed over
    // again on each call, before the report is initialized.
    DMDecomptes->ExportDir = EDirRoyal->text();
    DMDecomptes->donut1 = HalfDonut1;

    // The options are read once into locals, which the lambda below copies. A statement set up
    // again after the designer closes therefore keeps the options it was first made with, even if
    // the boxes have changed since.
    const bool byFilm = ckGroupByFilm->isChecked(), byCountry = ckSousTotalPays->isChecked(),
               byFamily = ckSummaryByFamily->isChecked(), showLast = ckShowLastStatementSection->isChecked(),
               showNumber = ckShowUniqueNumber->isChecked();
    const QDate date = EDateDecompte->date();
    // Kept to set the same statement up again once its layout is edited.
    const auto initialize = [=, this] {
        return DMDecomptes->InitializeReport(idad, idsoc, devise, qPeriodes, isheritier, cotisationsheritier, wepay,
                                             byFilm, byCountry, byFamily, showLast, showNumber, montantdu, droits,
                                             montantdumaster, droitsmaster, droitsdep, droitsdrm, date);
    };
    // The returned path serves twice: as the target of the PDF export under 'F' and as the first
    // entry of the result. That entry is there whatever letters were asked for, so its presence
    // does not prove that the file was written.
    const QString pdf = initialize();
    QString files = pdf + kTagSeparator + QStringLiteral("PDF");
    auto journal = [this](const QString &what) {
        // Validating is nonzero during a pass or a sending; a preview opened by its button leaves
        // the journal untouched.
        if (Validating != 0)
            AppendJournal(kest::Fmt(QStringLiteral("    %s"), what));
    };

    // Preview, print and PDF share one laid-out report, so it is prepared once, and only if one of
    // the three letters is present.
    if (actions.contains(u'A') || actions.contains(u'P') || actions.contains(u'F')) {
        const bool english = DMDecomptes->qAD->field(QStringLiteral("enanglais")).asBool();
        const QString message = english ? mMessageDecompteEn->toPlainText() : mMessageDecompte->toPlainText();
        // The message has to be set before PrepareReport lays the report out. The designer's
        // closing handler repeats the same order after its own initialize().
        DMDecomptes->RepX.setVariable(QStringLiteral("message"), message);
        const kest::report::LaidOutReport prepared = DMDecomptes->PrepareReport();
        if (actions.contains(u'A')) {
            // The preview has no owner here and deletes itself when closed. That is why the
            // handlers below hold it through a QPointer and not as a plain pointer.
            auto *preview = new kest::report::ReportPreview(prepared);
            preview->setAttribute(Qt::WA_DeleteOnClose);
            DMDecomptes->RepXPreview(preview);
            // "Modifier" opens the designer on this statement's built-in
            // definition; when it closes the statement is prepared again.
            QPointer<kest::report::ReportPreview> shown(preview);
            // A copy, because the preview stays open after this call while the data module goes on
            // to other statements; the designer must open on the definition of this one.
            const kest::report::Report builtIn = DMDecomptes->RepXBuiltIn;
            preview->setDesigner([this, shown, builtIn, initialize, message] {
                auto *designer = new kest::report::ReportDesigner(builtIn);
                // The designer can outlive the preview. If the preview was closed first, the
                // pointer is null and nothing is prepared again.
                connect(designer, &kest::report::ReportDesigner::closed, this, [this, shown, initialize, message] {
                    if (!shown)
                        return;
                    try {
                        // The path returned here is not needed: the list of files was built from
                        // the first call. What counts is that the data module holds this
                        // statement's data again before the report is prepared.
                        initialize();
                        DMDecomptes->RepX.setVariable(QStringLiteral("message"), message);
                        shown->setReport(DMDecomptes->PrepareReport());
                    } catch (const std::exception &e) {
                        Dialogs::error(QString::fromUtf8(e.what()), shown);
                    }
                });
                kest::core::ShowMdiChild(designer);
            });
            preview->show();
        }
        if (actions.contains(u'P')) {
            journal(QStringLiteral("Impression"));
            // Scripted runs record the print instead of reaching a printer.
            if (!Dialogs::recordNotice(QStringLiteral("print"), windowTitle(), prepared.title)) {
                // Throwing here leaves the whole routine: with the letters "PFV" and no printer,
                // neither the PDF nor the CSV is written. The caller has to show the error.
                if (QPrinterInfo::defaultPrinter().isNull())
                    throw std::runtime_error(lt("Err_NoPrinter", "Aucune imprimante n'est installée").toStdString());
                QPrinter printer(QPrinterInfo::defaultPrinter(), QPrinter::HighResolution);
                printer.setDocName(prepared.title);
                kest::report::printReport(prepared, printer);
            }
        }
        if (actions.contains(u'F')) {
            journal(QStringLiteral("Export PDF"));
            DMDecomptes->ExportPdf(prepared, pdf);
        }
    }

    // The letters are case-sensitive: 'X' and 'x' are two different exports. The order of the
    // table, not that of the letters in actions, sets the order of writing and of the returned
    // entries. The tags also end up in the batch ids of a sending, as in "p12/3/45/EUR/CSV", so
    // renaming one changes those ids.
    static const struct {
        QChar letter;
        const char *journal;
        const char *tag;
    } kFiles[] = {{u'V', "Export CSV", "CSV"},
                  {u'X', "Export Excel", "EXCEL"},
                  {u'x', "Export Excel Counterpoint", "XLSCP"},
                  {u'Y', "Export Maestro", "ROY"},
                  {u'Z', "Export ZePublisher", "ZEPUB"}};
    // Looked up first so that the query is not run again for a statement that is only previewed,
    // printed or exported as PDF.
    bool anyFile = false;
    for (const auto &f : kFiles)
        anyFile = anyFile || actions.contains(f.letter);
    if (anyFile) {
        // The files want every computed share, not the grouped form of the report.
        DMDecomptes->qbm->close();
        // The mode is switched while the query is closed, so that the rows counted and exported
        // below are those of the reopened query.
        DMDecomptes->QBMSetCompactMode(false);
        DMDecomptes->qbm->open();
        if (DMDecomptes->qbm->recordCount() == 0) {
            // Written straight to the journal, even outside a pass. The result then keeps its PDF
            // entry alone, whatever file letters were asked for.
            AppendJournal(lt("Msg_NoRightsOnlyPDF", "    -> No rights for the period, only PDF"));
        } else {
            for (const auto &f : kFiles) {
                if (!actions.contains(f.letter))
                    continue;
                journal(QString::fromLatin1(f.journal));
                QString written;
                // A letter added to kFiles needs its own case here: without one it falls to the
                // default and is written by ExportZePub under the new tag.
                switch (f.letter.unicode()) {
                case u'V': written = DMDecomptes->ExportCSV(false, devise); break;
                case u'X': written = DMDecomptes->ExportCSV(true, devise); break;
                case u'x': written = DMDecomptes->ExportExcelCounterpoint(devise); break;
                case u'Y': written = DMDecomptes->ExportMaestro(devise, rbMaestro400->isChecked()); break;
                default: written = DMDecomptes->ExportZePub(devise); break;
                }
                // Each export adds one entry, so after a PDF and a CSV the text holds two entries
                // with a single ¶ between them.
                files += kEntrySeparator + written + kTagSeparator + QString::fromLatin1(f.tag);
            }
        }
    }
    return files;
}

// Turns a list row into the arguments of TraiteDecompte, for the preview button and for the
// sending. Null amounts become 0 and null flags false; the intention to pay comes from the model's
// own tick and not from a queried field.
QString TFDecomptesV10::TraiteDecompteOfRow(int sourceRow, const QString &actions)
{
    auto value = [this, sourceRow](const char *field) { return EstimValue(sourceRow, QString::fromLatin1(field)); };
    return TraiteDecompte(value("idad").toInt(), value("idsoc").toInt(), isTrue(value("isheritier")),
                          isTrue(value("cotisationsheritier")), mEstim->wePay(sourceRow), number(value("montantdu")),
                          number(value("droits")), number(value("droitsdep")), number(value("droitsdrm")),
                          number(value("montantdumaster")), number(value("droitsmaster")), actions,
                          value("devise").toString());
}

void TFDecomptesV10::VAdBPreviewPropertiesButtonClick(QObject *Sender, int AButtonIndex)
{
    Q_UNUSED(Sender);
    // A running pass has the data module's report in hand.
    if (AButtonIndex != 0 || !vEstim->model() || Validating != 0)
        return;
    // The view is asked for the source row because EstimValue and the model count in source rows,
    // which differ from the displayed ones once the list is sorted or filtered.
    const int row = vEstim->focusedSourceRow();
    if (row < 0)
        return;
    kest::ui::WaitCursor wait;
    TraiteDecompteOfRow(row, QStringLiteral("A"));
}

// ---------------------------------------------------------------- payments

QDate TFDecomptesV10::dayAfterPeriod() const
{
    // Gives the date first proposed in the payment dialogs: a period ending on 30 June proposes 1
    // July. Without an open period, or without a valid end date, the result is a null date.
    if (!qPeriodes->isActive() || qPeriodes->recordCount() == 0)
        return {};
    const QDate last = qPeriodes->field(QStringLiteral("datemax")).asDate();
    return last.isValid() ? last.addDays(1) : QDate();
}

bool TFDecomptesV10::askPayment(TFAskReglement &dialog)
{
    // An installed hook answers in place of the dialog and comes before the scripted case, so it
    // also decides in scripted runs.
    if (askReglement)
        return askReglement(dialog);
    // A scripted run answers a plain confirmation instead of the modal dialog. The fields are
    // validated only after an Ok, and a failed validation counts as a cancel.
    if (Dialogs::isScripted())
        return Dialogs::confirm(dialog.windowTitle(), Dialogs::Buttons::OkCancel, dialog.windowTitle(),
                                Dialogs::Icon::Question, this)
                   == Dialogs::Answer::Ok
               && dialog.ValidateAll();
    return dialog.execCentred();
}

void TFDecomptesV10::PayStatement(int sourceRow)
{
    // No payment while a pass walks the list: its rows are locked until the
    // pass has ended and read the list again.
    if (sourceRow < 0 || !mEstim->wePay(sourceRow) || Validating != 0)
        return;
    // A group account is paid through its members; a holder not to be paid is not.
    if (!StatementPayable(sourceRow))
        return;
    // Payments come from one computation: a list that no longer matches the
    // published results could pay a line twice.
    if (!CheckResultsCurrent())
        return;
    TFAskReglement dialog(this);
    dialog.setDateInPeriod(dayAfterPeriod());
    // The row's amount is only a proposal: what the dialog holds when it is accepted is what gets
    // recorded, unlike in bPayerClick, which writes each row's own amount.
    dialog.setAmount(mEstim->payAmount(sourceRow));
    if (!askPayment(dialog))
        return;
    const std::optional<QDate> inPeriod = dialog.dateInPeriod();
    const std::optional<double> amount = dialog.amount();
    // A missing date in the period ends the payment without a message, before the amount is looked
    // at; a missing amount is reported.
    if (!inPeriod)
        return;
    if (!amount) {
        Dialogs::error(lt("Err_PaymentAmountMandatory", "Vous devez indiquer le montant du règlement"), this);
        return;
    }
    // Checked a second time because the results may have been replaced while the dialog was open,
    // and the row would then belong to another computation.
    if (!CheckResultsCurrent())
        return;
    const std::optional<QDate> date = dialog.paymentDate();
    const QVariant idsoc = EstimValue(sourceRow, QStringLiteral("idsoc"));
    // Names and values are matched by position, so the two lists must keep the same order. The
    // payment date, the company and the currency may be NULL; the date in the period is always
    // given.
    kest::core::DM->ExecRequeteP(
        QString::fromUtf8(kInsertPayment),
        {QStringLiteral("idad"), QStringLiteral("idsociete"), QStringLiteral("date"), QStringLiteral("dateinperiod"),
         QStringLiteral("description"), QStringLiteral("amount"), QStringLiteral("currency"),
         QStringLiteral("isheritier")},
        {EstimValue(sourceRow, QStringLiteral("idad")).toInt(),
         kest::ui::isNull(idsoc) ? kest::core::VarNull() : QVariant(idsoc.toInt()),
         date ? QVariant(*date) : kest::core::VarNull(), *inPeriod, dialog.label(), kest::core::Currency{*amount},
         currencyOrNull(EstimValue(sourceRow, QStringLiteral("devise"))),
         isTrue(EstimValue(sourceRow, QStringLiteral("isheritier")))});
}

QList<int> TFDecomptesV10::PayableTickedRows() const
{
    // Only the rows a payment is possible for: a group account's members are
    // paid on their own statements, and a group paid too would pay them twice.
    QList<int> rows;
    // Only rows that pass the list's current filter are considered, so a ticked row hidden by the
    // filter is not paid. Of three ticked rows, one without the intention to pay and one group
    // account, only the third is returned.
    for (int r : vEstim->filteredSourceRows())
        if (mEstim->valider(r) && mEstim->wePay(r) && StatementPayable(r))
            rows << r;
    return rows;
}

// Pays all eligible rows in one transaction and returns how many payments were written. Every
// refusal, cancel or error gives 0.
int TFDecomptesV10::bPayerClick()
{
    if (!vEstim->model() || Validating != 0)
        return 0;
    if (!CheckResultsCurrent())
        return 0;
    // Told before the payment is asked for, not after it was answered.
    if (!AnyStatementTicked()) {
        Dialogs::message(NothingTickedText(), Dialogs::Icon::Warning, {}, this);
        return 0;
    }
    // Ticked rows exist at this point but none qualifies, which calls for a different explanation
    // than an empty selection.
    if (PayableTickedRows().isEmpty()) {
        Dialogs::message(lt("Err_NothingToPay", "Aucun des décomptes cochés ne peut être payé : un paiement demande la "
                                                "case \"On a l'intention de le payer\" cochée, et ni un compte de "
                                                "groupe ni un acteur à ne pas payer."),
                         Dialogs::Icon::Warning, {}, this);
        return 0;
    }
    TFAskReglement dialog(this);
    dialog.setDateInPeriod(dayAfterPeriod());
    // Each row is paid its own amount, so the dialog only supplies the dates and the label common
    // to all payments.
    dialog.liMontant->setEnabled(false);
    if (!askPayment(dialog))
        return 0;
    const std::optional<QDate> inPeriod = dialog.dateInPeriod();
    if (!inPeriod)
        return 0;
    if (Dialogs::confirm(lt("Ask_PayAllSelectedActors",
                            "Voulez-vous vraiment ajouter un règlement à tous les acteurs sélectionnés ?"),
                         Dialogs::Buttons::YesCancel, {}, Dialogs::Icon::Warning, this)
        != Dialogs::Answer::Yes)
        return 0;
    // Two dialogs have been open since the first check, and the results may have changed behind
    // either of them.
    if (!CheckResultsCurrent())
        return 0;

    const std::optional<QDate> date = dialog.paymentDate();
    // Collected again instead of reusing the list tested above, so that ticks and filter count as
    // they stand after the dialogs. Should it now be empty, nothing is inserted and the result is
    // 0.
    const QList<int> rows = PayableTickedRows();
    kest::db::PgConnection *cnx = kest::core::DM->PgConnection1;
    // Declared outside the try block so that the error message can name the holder being
    // processed. It is still empty if the failure comes before the first row.
    QString holder;
    int written = 0;
    try {
        kest::ui::WaitCursor wait;
        vEstim->setUpdatesEnabled(false);
        // Restores painting on every way out, exceptions included. Being a local of the try block,
        // it has already run when the handler opens its error dialog.
        struct Resume {
            QWidget *w;
            ~Resume() { w->setUpdatesEnabled(true); }
        } resume{vEstim};
        // All payments or none: leaving the block without commit() gives up the inserts made so
        // far, which is what the error message tells the user.
        kest::db::DbTransaction tx(*cnx);
        PgQuery q(cnx);
        // The statement is set once and executed for each row with new values, so every parameter
        // has to be bound again in the loop.
        q.setSql(QString::fromUtf8(kInsertPayment));
        for (int r : rows) {
            // Set before anything that can fail for this row, so that the message names the right
            // holder.
            holder = EstimValue(r, QStringLiteral("idad")).toString();
            // An amount missing one of its parts must not become a payment of NULL.
            const QVariant amount = mEstim->payAmount(r);
            // One unknown amount stops the whole batch: if the third of five rows has none, the
            // two payments already inserted are dropped as well.
            if (kest::ui::isNull(amount))
                throw std::runtime_error(noAmountText().toStdString());
            const QVariant idsoc = EstimValue(r, QStringLiteral("idsoc"));
            q.bind(QStringLiteral("idad"), EstimValue(r, QStringLiteral("idad")).toInt());
            q.bind(QStringLiteral("idsociete"), kest::ui::isNull(idsoc) ? QVariant() : QVariant(idsoc.toInt()));
            q.bind(QStringLiteral("date"), date ? QVariant(*date) : QVariant());
            q.bind(QStringLiteral("dateinperiod"), *inPeriod);
            q.bind(QStringLiteral("description"), dialog.label());
            q.bind(QStringLiteral("amount"), amount.toDouble());
            const QVariant currency = currencyOrNull(EstimValue(r, QStringLiteral("devise")));
            q.bind(QStringLiteral("currency"), kest::ui::isNull(currency) ? QVariant() : currency);
            // A person's own and heir statements are paid separately.
            q.bind(QStringLiteral("isheritier"), isTrue(EstimValue(r, QStringLiteral("isheritier"))));
            q.execSql();
            // Counted per insert, but the number reaches the caller only after the commit; the
            // error path returns 0 whatever was counted.
            ++written;
        }
        tx.commit();
    } catch (const std::exception &e) {
        Dialogs::error(kest::Fmt(lt("Err_ErrorWhileCreatingPayments",
                                    "Erreur pendant la création des paiements (acteur=%s), aucun n'a été enregistré : %s"),
                                 holder, kest::core::ErrorText(e)),
                       this);
        return 0;
    }
    return written;
}

} // namespace kest::statements
