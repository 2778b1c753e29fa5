// The statements window's statement list (tab "Estimation"), the rights
// detail of one statement (tab "Détail des droits") and the checks (tab
// "Vérifications").

#include "statements/DecomptesV10.h"
#include "statements/DecomptesV10_Texts.h"

#include "core/DM_QuickQueries.h"
#include "core/DataModule.h"
#include "core/DelphiFormat.h"
#include "core/RegistryStorage.h"
#include "core/Utils.h"
#include "core/Wtool32.h"
#include "core/zelAskDate.h"
#include "core/zelAskText.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/report/ReportEngine.h"
#include "platform/report/ReportPreview.h"
#include "platform/sheet/WorkbookWriter.h"
#include "platform/ui/AlertWindow.h"
#include "platform/ui/BandedGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/GridExport.h"
#include "platform/ui/ModelFields.h"
#include "platform/ui/VerticalGrid.h"
#include "platform/ui/WaitCursor.h"
#include "records/FicheAD.h"
#include "records/FicheOeuvre.h"
#include "statements/Datamodule_Decomptes.h"
#include "statements/EstimList.h"
#include "statements/ThresholdEdit.h"
#include "statements/VerifReversements.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QStackedWidget>
#include <QStyle>
#include <QTableView>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace kest::statements {

using kest::db::PgQuery;
using kest::ui::ColumnDef;
using kest::ui::Dialogs;
using kest::ui::SummaryItem;

namespace {

/// Adds to the group the works of the dataset's rows (column `column`), each once.
void insertGroupWorks(PgQuery &q, int idgroupe, const PgQuery &dataset, int column, const QList<int> &rows)
{
    // Setting the text here replaces whatever statement q held before. Both callers therefore read
    // the new group's id out of q before they call. Inside the loop only the two bindings change.
    q.setSql(QStringLiteral("INSERT INTO oegroupes (idgroupe,idoeu) VALUES (:idgroupe,:idoeu)"));
    // Several rows can carry the same work, so works already written in this call are remembered:
    // rows with idoeu 5, 5, 9 give two inserts. The set does not look at what the group already
    // holds; both callers pass a group they have just created.
    QSet<int> seen;
    for (int r : rows) {
        // A column of -1, which is what a dataset without the field gives, makes the loop skip
        // each row, so the group stays empty and no error is raised. A row with a null work is
        // passed over in the same way.
        if (column < 0 || dataset.isNullAt(r, column))
            continue;
        const int idoeu = dataset.valueAt(r, column).toInt();
        if (seen.contains(idoeu))
            continue;
        seen.insert(idoeu);
        q.bind(QStringLiteral("idgroupe"), idgroupe);
        q.bind(QStringLiteral("idoeu"), idoeu);
        q.execSql();
    }
}

/// Puts the built page in place of the stack's placeholder and shows it.
void replacePage(QStackedWidget *stack, QWidget *&slot, QWidget *page)
{
    // QStackedWidget::removeWidget takes the page out of the stack but does not destroy it, so the
    // delete that follows is what frees the placeholder.
    stack->removeWidget(slot);
    delete slot;
    // slot is a reference to the caller's member pointer. The assignment keeps that member from
    // pointing at the widget just deleted; afterwards it names the page now shown.
    slot = page;
    stack->insertWidget(0, page);
    stack->setCurrentWidget(page);
}

using decomptes_texts::ftext;
using decomptes_texts::lt;

// Two notations for amounts: kTotals goes to the footer sums of the statement list, kMoney to the
// cells of its amount columns.
const QString kTotals = QStringLiteral("# ### ##0.00");
const QString kMoney = QStringLiteral(",0.00");

// One statement creates one directory entry per rights holder and links it.
const char *const kCreateMissingEntries =
    "WITH created AS ("
    " INSERT INTO annuaire (fullname, postalrecipient, lastname, firstname, isforeign, iscompany, wantsenglish,"
    "  DispenseRetenueTva, DispensePrecompteAgessa, WithholdingTax, WithholdingTaxPerf, WithholdingTaxMechPerf,"
    "  email, tel1, tel2, SocialSecurityNumber, IntraCommunityVATNumber, iban, bic, address, notes,"
    "  legaldescription, BirthYear, DeathYear, idad)"
    " SELECT COALESCE(destinatairepostal, nom), destinatairepostal, lastname, firstname, etranger, issociete,"
    "  enanglais, stmt_DispenseRetenueTva, stmt_DispensePrecompteAgessa, retenuesource, retenuesourceDEP,"
    "  retenuesourceDRM, email, avirer_tel1, fax1, numsecu, numtvaintracomm, iban, bic, adresse, notes,"
    "  legaldescription, AnneeNaissance, AnneeDeces, idad"
    " FROM ad WHERE idad = ANY(:idads::INT[])"
    " RETURNING idad, idannuaire)"
    " INSERT INTO liensacteursannuaire (idannuaire, idacteur) SELECT idannuaire, idad FROM created";

// The right-hand sides of an UPDATE see the row as it was, so date_paid_initial receives the date
// from before the move although date_paid changes in the same statement. It is filled once: a
// right paid on 31 March, moved to 30 June and then to 30 September, keeps 31 March there.
const char *const kMoveRights =
    "UPDATE rights SET date_paid_initial=CASE WHEN date_paid_initial IS NULL THEN date_paid ELSE date_paid_initial END"
    "     ,date_paid=:date WHERE idright=ANY(:idrights::INT[]) ";

// The published results still hold the moved lines: they are outdated until
// the period is computed again (the estimation and the payment, closing and
// sending passes refuse them meanwhile).
const char *const kMarkOutdated =
    "UPDATE zcalcinfo SET outdated = now()"
    " WHERE EXISTS (SELECT 1 FROM zdroits z WHERE z.idright = ANY(:idrights::INT[]))";

// Writes the ids in PostgreSQL's array notation, so 3 and 7 become {3,7} and an empty list becomes
// {}. The result is bound as text and the statement casts it with ::INT[].
QString intArrayLiteral(const QList<int> &ids)
{
    QStringList parts;
    for (int id : ids)
        parts << QString::number(id);
    return u'{' + parts.join(u',') + u'}';
}

// Columns start read-only here. The check box and button columns of estimColumns turn that off
// again on the copy they receive, so a column added without doing so cannot be edited.
ColumnDef column(const char *field, const QString &caption = {}, bool visible = true, const QString &format = {})
{
    ColumnDef c;
    c.field = QString::fromLatin1(field);
    c.caption = caption;
    c.visible = visible;
    c.edit.readOnly = true;
    c.edit.displayFormat = format;
    return c;
}

// A null counts as false, so a missing field or an absent row, which EstimValue returns as an
// empty variant, never switches a rule on.
bool isTrue(const QVariant &v)
{
    return !kest::ui::isNull(v) && v.toBool();
}

// A null counts as 0. RecomputePayAmounts uses this for the postponed amount but deliberately
// tests for nulls itself when it adds up the amount to pay.
double number(const QVariant &v)
{
    return kest::ui::isNull(v) ? 0.0 : v.toDouble();
}

} // namespace

// ---------------------------------------------------------------- building

void TFDecomptesV10::buildEstimationTab()
{
    // Creates the queries, the models and the page, but opens nothing and gives vEstim no model.
    // RunEstimation does that the first time the query opens, which is why several handlers below
    // test vEstim->model() or qEstim->isActive() before they work.
    kest::db::PgConnection *main = kest::core::DM->PgConnection1;
    qEstim = new PgQuery(main);
    qEstim->setSql(QStringLiteral("SELECT * FROM estimation"));
    // The rows read from the database stay read-only. What the user changes, the two check marks
    // and the amounts that follow from them, goes through mEstim, which is built over this model.
    dsEstim = new kest::db::DatasetModel(qEstim, this);
    dsEstim->setEditable(false);
    mEstim = new EstimListModel(dsEstim, this);
    qCreateMissingDirectoyEntries = new PgQuery(main);
    qCreateMissingDirectoyEntries->setSql(QString::fromUtf8(kCreateMissingEntries));

    // The grid takes the place the busy page keeps for it.
    auto *page = new QWidget(stEstim);
    page->setObjectName(QStringLiteral("cxGridEstim"));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QHBoxLayout;
    auto button = [page](const char *name) {
        auto *b = new QPushButton(page);
        b->setObjectName(QString::fromLatin1(name));
        return b;
    };
    bSelectAll = button("bSelectAll");
    bSelectNone = button("bSelectNone");
    bSelectGroup = button("bSelectGroup");
    bColumns = button("bColumns");
    bCreateMissingDirectoryEntries = button("bCreateMissingDirectoryEntries");
    bCreateMissingDirectoryEntries->setStyleSheet(QStringLiteral("color: red"));
    // Stays hidden until RunEstimation finds a row without idannuaire.
    bCreateMissingDirectoryEntries->setVisible(false);
    bPrintEstim = button("bPrintEstim");
    bExportEstim = button("bExportEstim");
    // Shown by estimFocusChanged while the focused row is a group account, and hidden otherwise.
    bSelectGroup->setVisible(false);
    for (QPushButton *b : {bSelectAll, bSelectNone, bSelectGroup, bColumns})
        bar->addWidget(b);
    bar->addStretch(1);
    for (QPushButton *b : {bCreateMissingDirectoryEntries, bPrintEstim, bExportEstim})
        bar->addWidget(b);
    layout->addLayout(bar);
    auto *bar2 = new QHBoxLayout;
    bAllowCollapse = new QToolButton(page);
    bAllowCollapse->setObjectName(QStringLiteral("bAllowCollapse"));
    bAllowCollapse->setIcon(style()->standardIcon(QStyle::SP_TitleBarShadeButton));
    bKeepExpanded = new QToolButton(page);
    bKeepExpanded->setObjectName(QStringLiteral("bKeepExpanded"));
    bKeepExpanded->setIcon(style()->standardIcon(QStyle::SP_TitleBarUnshadeButton));
    bar2->addWidget(bAllowCollapse);
    bar2->addWidget(bKeepExpanded);
    bar2->addStretch(1);
    layout->addLayout(bar2);

    vEstim = new kest::ui::BandedGrid(page);
    vEstim->setObjectName(QStringLiteral("vEstim"));
    layout->addWidget(vEstim, 1);
    // Deletes the placeholder that cxGridEstim pointed at and leaves cxGridEstim pointing at the
    // new page, so a pointer to the old one must not be kept.
    replacePage(stEstim, cxGridEstim, page);

    connect(bSelectAll, &QPushButton::clicked, this, [this] { bSelectAllClick(); });
    connect(bSelectNone, &QPushButton::clicked, this, [this] { bSelectNoneClick(); });
    connect(bSelectGroup, &QPushButton::clicked, this, [this] { bSelectGroupClick(); });
    connect(bColumns, &QPushButton::clicked, this, [this] { bColumnsClick(); });
    connect(bAllowCollapse, &QToolButton::clicked, this, [this] { bAllowCollapseClick(); });
    connect(bKeepExpanded, &QToolButton::clicked, this, [this] { bKeepExpandedClick(); });
    connect(bCreateMissingDirectoryEntries, &QPushButton::clicked, this, [this] { bCreateMissingDirectoryEntriesClick(); });
    connect(bPrintEstim, &QPushButton::clicked, this, [this] { bPrintEstimClick(); });
    connect(bExportEstim, &QPushButton::clicked, this, [this] { bExportEstimClick(); });
    // The two marks are handled differently. Ticking Valider runs the full rules, which may also
    // tick WePay. Changing WePay only recomputes the amounts: running the rules there could tick
    // again what the user has just unticked.
    connect(mEstim, &EstimListModel::flagEdited, this, [this](int row, int extra) {
        if (extra == EstimListModel::Valider)
            ApplySelectionRules(row);
        else
            RecomputePayAmounts(row);
    });
    // The test goes by the prefix of the field name: a double click on nomad opens the holder's
    // record, one on vEstimWePay, vEstimPayAmount or bEstimPay does not. A new interactive column
    // needs one of these prefixes to be left out as well.
    connect(vEstim, &kest::ui::DataGrid::cellDoubleClicked, this, [this](int row, const QString &field) {
        // The check boxes and buttons take their own clicks.
        if (!field.startsWith(QLatin1String("vEstim")) && !field.startsWith(QLatin1String("bEstim")))
            ShowHolder(row);
    });
    connect(vEstim, &kest::ui::DataGrid::cellContextMenuRequested, this,
            [this](int gridRow, const QString &, const QPoint &pos) {
                // The signal gives a row of the grid, whose order follows sorting, grouping and
                // filtering, while ShowHolder and ShowRightsDetail expect a row of the query. A
                // negative result means there is no statement under the pointer, and no menu is
                // shown.
                const int row = vEstim->sourceRow(gridRow);
                if (row < 0)
                    return;
                QMenu menu(this);
                menu.addAction(ftext(QStringLiteral("aVoirFicheActeur"), QStringLiteral("Caption"), QStringLiteral("Voir la fiche de l'acteur")),
                               this, [this, row] { ShowHolder(row); });
                menu.addAction(ftext(QStringLiteral("aVoirDetailDroits"), QStringLiteral("Caption"), QStringLiteral("Voir le détail des droits")),
                               this, [this, row] { ShowRightsDetail(row); });
                menu.exec(pos);
            });
    connect(vEstim, &kest::ui::DataGrid::focusedRowChanged, this, [this] { estimFocusChanged(); });
    // The grid asks this before a group is collapsed. The answer is read from
    // EstimGroupsMayCollapse at that moment, so bAllowCollapseClick and bKeepExpandedClick only
    // have to change the flag.
    vEstim->setGroupCollapseFilter([this](int) { return EstimGroupsMayCollapse; });
}

namespace {

// The bands and columns of the statement list, in their order.
QList<kest::ui::BandedGrid::Band> estimBands()
{
    using Band = kest::ui::BandedGrid::Band;
    auto fields = [](std::initializer_list<const char *> names) {
        QStringList out;
        for (const char *n : names)
            out << QString::fromLatin1(n);
        return out;
    };
    // The bands list the same fields, in the same order, as estimColumns, so a column added to one
    // belongs in the other too. The captions are looked up at each call, which lets
    // retranslateEstim call this again to get them in the current language.
    return {
        Band{QStringLiteral("bActeurs"), ftext(QStringLiteral("bActeurs"), QStringLiteral("Caption"), QStringLiteral("Acteurs")),
             fields({"idad", "nomad", "isgroup", "nomsociete", "clientname", "position", "idsoc", "email", "hasemail",
                     "isheritier", "idclient", "cotisationsheritier", "idrealm", "idannuaire", "wantsenglish",
                     "idannuaires", "disablenotifications", "idannuaires2", "iscompany"})},
        Band{QStringLiteral("bDerniereCloture"), ftext(QStringLiteral("bDerniereCloture"), QStringLiteral("Caption"), QStringLiteral("Dernière clôture")),
             fields({"date_closingperiod", "newbalance", "laststatementnet", "totpayments", "postponed_gross_master"})},
        Band{QStringLiteral("bBrut"), ftext(QStringLiteral("bBrut"), QStringLiteral("Caption"), QStringLiteral("Brut")),
             fields({"collecte", "collectepondere", "droits", "droitsmaster", "credex", "droitsdep", "droitsdrm",
                     "witholdingtaxdep", "witholdingtaxdrm", "witholdingtaxrest", "assiettewtdep", "assiettewtdrm",
                     "assiettewtrest"})},
        Band{QStringLiteral("bNet"), ftext(QStringLiteral("bNet"), QStringLiteral("Caption"), QStringLiteral("Net")),
             fields({"montantdu", "avances", "tvaplus", "tvamoins", "agessa", "csgi", "csgni", "rds", "formpro",
                     "paymentthreshold", "vieillesse", "csgimaster", "csgnimaster", "rdsmaster", "pusmaster",
                     "deductions", "netpayable", "apayer", "areporter", "devise", "montantdumaster"})},
        Band{QStringLiteral("bFinal"), ftext(QStringLiteral("bFinal"), QStringLiteral("Caption"), QStringLiteral("Final")),
             fields({"ispayable", "vEstimValider", "vEstimWePay", "bEstimPay", "openingbalance", "vEstimPayAmount",
                     "vEstimPostponeAmount", "bEstimPreview"})},
    };
}

// The captions of the statement list's columns (the others have none).
struct EstimCaption {
    // The name of the query's field, compared as it is and also used to form the translation key.
    const char *field;
    // The French text used as the default for the translation. It holds accented letters and is
    // therefore read as UTF-8, unlike the field names.
    const char *caption;
};
const EstimCaption kEstimCaptions[] = {
    {"idad", "N°"},
    {"nomad", "Nom"},
    {"isgroup", "Grp"},
    {"nomsociete", "Société"},
    {"clientname", "Client"},
    {"iscompany", "Est une société"},
    {"date_closingperiod", "Clôture"},
    {"newbalance", "Solde brut"},
    {"laststatementnet", "Solde net"},
    {"totpayments", "Paiements"},
    {"postponed_gross_master", "Solde brut master"},
    {"collecte", "Collecté"},
    {"collectepondere", "Collecté pondéré"},
    {"droits", "Droits période"},
    {"droitsmaster", "Droits master période"},
    {"credex", "Crédits Ex."},
    {"montantdu", "Montant dû"},
    {"avances", "Avances"},
    {"deductions", "Déductions"},
    {"netpayable", "Payable"},
    {"apayer", "À payer"},
    {"areporter", "À reporter"},
    {"devise", "Devise"},
    {"montantdumaster", "Montant dû master"},
    {"openingbalance", "À nouveau"},
};

QString estimCaption(const char *field)
{
    // The translation key is the field name behind "vEstim": nomad is looked up as vEstimnomad,
    // with "Nom" as its default. A field missing from the table gets an empty caption, and
    // retranslateEstim leaves the heading of such a column alone.
    for (const EstimCaption &c : kEstimCaptions)
        if (qstrcmp(field, c.field) == 0)
            return ftext(QStringLiteral("vEstim") + QLatin1String(c.field), QStringLiteral("Caption"),
                         QString::fromUtf8(c.caption));
    return {};
}

QList<ColumnDef> estimColumns()
{
    const QStringList shownMoney{QStringLiteral("newbalance"), QStringLiteral("laststatementnet"),
                                 QStringLiteral("totpayments"), QStringLiteral("collectepondere"),
                                 QStringLiteral("droits"), QStringLiteral("credex"), QStringLiteral("montantdu"),
                                 QStringLiteral("avances"), QStringLiteral("deductions")};
    QList<ColumnDef> cols;
    // The money flag chooses nothing but the display format. The visible flag is a starting state,
    // which a layout saved by the user can change when RunEstimation restores it.
    auto add = [&](const char *field, bool visible, bool money = false) {
        cols << column(field, estimCaption(field), visible, money ? kMoney : QString());
    };
    add("idad", true);
    add("nomad", true);
    // The group totals ("Montant total : …") are written in this column's group
    // footers: wide enough to read them until the user's own layout says otherwise.
    cols.last().width = 210;
    add("isgroup", false);
    add("nomsociete", false);
    add("clientname", false);
    for (const char *f : {"position", "idsoc", "email", "hasemail", "isheritier", "idclient", "cotisationsheritier",
                          "idrealm", "idannuaire", "wantsenglish", "idannuaires", "disablenotifications", "idannuaires2"})
        add(f, false);
    add("iscompany", false);
    add("date_closingperiod", true);
    add("newbalance", true, true);
    add("laststatementnet", true, true);
    add("totpayments", true, true);
    add("postponed_gross_master", false, true);
    add("collecte", false, true);
    add("collectepondere", true, true);
    add("droits", true, true);
    add("droitsmaster", false, true);
    add("credex", true, true);
    for (const char *f : {"droitsdep", "droitsdrm", "witholdingtaxdep", "witholdingtaxdrm", "witholdingtaxrest",
                          "assiettewtdep", "assiettewtdrm", "assiettewtrest"})
        add(f, false, true);
    add("montantdu", true, true);
    add("avances", true, true);
    for (const char *f : {"tvaplus", "tvamoins", "agessa", "csgi", "csgni", "rds", "formpro", "paymentthreshold",
                          "vieillesse", "csgimaster", "csgnimaster", "rdsmaster", "pusmaster"})
        add(f, false, true);
    add("deductions", true, true);
    add("netpayable", false, true);
    add("apayer", false, true);
    add("areporter", false, true);
    add("devise", true);
    add("montantdumaster", false, true);
    add("ispayable", false);
    // The two check columns are built by hand because they must be editable. Their values come
    // from mEstim and are written back there; a user's change arrives through flagEdited.
    ColumnDef valider = column(
        "vEstimValider", ftext(QStringLiteral("vEstimValider"), QStringLiteral("Caption"), QStringLiteral("Selected")));
    valider.hint = ftext(QStringLiteral("vEstimValider"), QStringLiteral("Hint"), QStringLiteral("Sélectionner"));
    valider.edit.readOnly = false;
    valider.edit.kind = kest::ui::EditorKind::Check;
    valider.filterable = false;
    // The caption is one blank and not an empty text. retranslateEstim skips columns with an empty
    // caption, so the blank is what gets this column's hint translated again.
    ColumnDef wepay = column("vEstimWePay", QStringLiteral(" "));
    wepay.hint =
        ftext(QStringLiteral("vEstimWePay"), QStringLiteral("Hint"), QStringLiteral("On a l'intention de le payer"));
    wepay.edit.readOnly = false;
    wepay.edit.kind = kest::ui::EditorKind::Check;
    wepay.filterable = false;
    // The payment and preview buttons: setupStatementColumns gives them their
    // rows and their routines.
    auto buttonColumn = [](const char *field, const QString &hint) {
        ColumnDef c = column(field, QStringLiteral(" "));
        c.edit.kind = kest::ui::EditorKind::Button;
        c.edit.readOnly = false;
        c.filterable = false;
        kest::ui::EditButton b;
        b.kind = kest::ui::EditButton::Kind::Glyph;
        b.hint = hint;
        // The button starts disabled, so it does nothing before setupStatementColumns has given it
        // its rows and its routine.
        b.enabled = false;
        c.edit.buttons = {b};
        c.width = 28;
        return c;
    };
    // The order of these last columns repeats the one of the bFinal band, with the pay button
    // behind the WePay mark and the opening balance before the two amounts.
    cols << valider << wepay << buttonColumn("bEstimPay", QStringLiteral("Enregistrer le règlement"));
    add("openingbalance", false, true);
    cols << column("vEstimPayAmount",
                   ftext(QStringLiteral("vEstimPayAmount"), QStringLiteral("Caption"), QStringLiteral("Payé (net)")),
                   true, kMoney)
         << column("vEstimPostponeAmount",
                   ftext(QStringLiteral("vEstimPostponeAmount"), QStringLiteral("Caption"),
                         QStringLiteral("Reporté (brut)")),
                   true, kMoney)
         << buttonColumn("bEstimPreview", QStringLiteral("Aperçu du décompte"));
    return cols;
}

} // namespace

QString TFDecomptesV10::EstimLayoutKey()
{
    // The place under which the user's column layout is kept. A different key would leave layouts
    // saved under this one unread, and the list would open with the defaults of estimColumns.
    return kest::core::RegistryPrefix + QStringLiteral("\\Decomptes\\12-Estim-2");
}

QVariant TFDecomptesV10::EstimValue(int sourceRow, const QString &field) const
{
    // Reads straight from the query, so the row is a row of the query and not of the sorted or
    // filtered grid. A closed query, a row out of range, an unknown field and a null all give the
    // same empty variant, so callers cannot tell them apart and need not check for them first.
    if (!qEstim->isActive() || sourceRow < 0 || sourceRow >= qEstim->recordCount())
        return {};
    const int c = qEstim->fieldIndex(field);
    if (c < 0 || qEstim->isNullAt(sourceRow, c))
        return {};
    return qEstim->valueAt(sourceRow, c);
}

namespace {

// Sums over the statement list where a group account brings nothing.
std::function<std::optional<double>(const QAbstractItemModel *, int)> notGroup(const QString &field)
{
    // The returned function has three outcomes: no value when the model lacks the field, 0 for a
    // group account, otherwise the cell's number. With rows of 100 and 150 and a group account of
    // 250 the sum is 250, not 500. The field name is captured by value because the function
    // outlives this call.
    return [field](const QAbstractItemModel *m, int row) -> std::optional<double> {
        const int g = kest::ui::fieldColumn(m, QStringLiteral("isgroup"));
        const int c = kest::ui::fieldColumn(m, field);
        if (c < 0)
            return std::nullopt;
        // The flag is read through its check state. A model without an isgroup column treats its
        // rows as ordinary accounts.
        if (g >= 0 && m->data(m->index(row, g), Qt::CheckStateRole).toInt() == Qt::Checked)
            return 0.0;
        return kest::ui::toNumber(m->data(m->index(row, c), Qt::EditRole));
    };
}

bool rowValidated(const QAbstractItemModel *m, int row)
{
    // Looks at the mark through the model and not through mEstim, because the footer's functions
    // are handed a model and a row. A model without the column counts as not selected.
    const int v = kest::ui::fieldColumn(m, QStringLiteral("vEstimValider"));
    return v >= 0 && m->data(m->index(row, v), Qt::EditRole).toBool();
}

} // namespace

void TFDecomptesV10::RunEstimation()
{
    // 1. The status stays until the next operation writes it.
    setSendStatus([] { return lt("Str_Estimation", "Estimation..."); });
    // Lets the window paint the new status before the work begins. It also handles waiting clicks,
    // one of which may start another task; the test for a running task therefore comes after it.
    QCoreApplication::processEvents();
    // 2. Off the user-interface thread, on the session the list is read from.
    // The server's errors are shown and the list is read whatever the table holds.
    if (isRunningInBackground())
        return;
    const QString sql = QStringLiteral("SELECT calculeestimation(:idperiode, :dodaz)");
    // The period and the option are read here, before the work leaves the user-interface thread,
    // so that the function preparing the query touches no widget. That function refers to these
    // locals and does not copy them, so they have to outlive its use.
    const int idperiode = chosenPeriod();
    const int dodaz = vgCalculationOptions->value(QStringLiteral("ECalculationDAZ")).toInt();
    if (kest::core::DMQ)
        RunInBackground(lt("Str_Estimation", "Estimation..."), aiEstim, sql, [&](PgQuery &q) {
            kest::core::doPrepareRequeteP(q, sql, {QStringLiteral("idperiode"), QStringLiteral("dodaz")},
                                          {idperiode, dodaz});
        });
    // 3. The list again.
    const bool first = !vEstim->model();
    try {
        // The list is closed first so that open runs the SELECT again. Without it the grid would
        // go on showing the rows of the previous estimation.
        qEstim->close();
        qEstim->open();
    } catch (const std::exception &e) {
        // No estimation in this session yet: the list stays empty.
        kest::core::DebugError(e);
    }
    // The grid is set up the first time the query opens. When opening fails the grid stays without
    // a model, so the next run tries the setup again; later runs keep the columns, filters and
    // layout the user has chosen.
    if (first && qEstim->isActive()) {
        vEstim->setModel(mEstim);
        vEstim->setColumns(estimColumns(), true);
        vEstim->setBands(estimBands());
        setupStatementColumns();
        vEstim->setKeyField(QStringLiteral("position"));
        vEstim->setEditable(true);
        vEstim->setFilterRowVisible(true);
        vEstim->setFilterDelay(300);
        for (const char *f : {"nomad", "nomsociete", "clientname", "devise"})
            vEstim->setFilterOperator(QString::fromLatin1(f), kest::ui::FilterOperator::Contains);
        vEstim->setSortKeys({{QStringLiteral("clientname"), Qt::AscendingOrder},
                             {QStringLiteral("nomsociete"), Qt::AscendingOrder}});
        vEstim->setGroupFields({QStringLiteral("nomsociete"), QStringLiteral("clientname")});
        vEstim->setGroupFooterMode(kest::ui::GroupFooterMode::Always);
        vEstim->setFooterVisible(true);
        // Group totals: what is to pay, the number of statements and the period's rights.
        SummaryItem total;
        // This summary does not sum its own field: nomad is merely the column under which the text
        // is written. The custom function receives the rows of one group and adds their apayer,
        // with group accounts as 0. Rows of 120 and 80 and a group account of 200 give 200.
        total.field = QStringLiteral("nomad");
        total.kind = kest::ui::SummaryKind::Custom;
        total.custom = [](const QAbstractItemModel *m, const QList<int> &rows) {
            double s = 0;
            for (int r : rows)
                s += notGroup(QStringLiteral("apayer"))(m, r).value_or(0);
            return QVariant(QStringLiteral("Montant total : ") + kest::FormatFloat(QStringLiteral("# ##0.00"), s)
                            + QStringLiteral(" €"));
        };
        SummaryItem count = total;
        count.line = 1;
        // Counts the rows of the group as they are. A group account is one more statement here,
        // although it adds nothing to the two amounts.
        count.custom = [](const QAbstractItemModel *, const QList<int> &rows) {
            return QVariant(QStringLiteral("Nb Déc : ") + QString::number(rows.size()));
        };
        SummaryItem rights = total;
        rights.line = 2;
        rights.custom = [](const QAbstractItemModel *m, const QList<int> &rows) {
            double s = 0;
            for (int r : rows)
                s += notGroup(QStringLiteral("droits"))(m, r).value_or(0);
            return QVariant(QStringLiteral("Droits période : ") + kest::FormatFloat(QStringLiteral("# ##0.00"), s)
                            + QStringLiteral(" €"));
        };
        vEstim->setGroupSummaries({total, count, rights});

        QList<SummaryItem> footer;
        footer << SummaryItem::count(QStringLiteral("idad"));
        // Written under the name column but computed from droits, hence the separate row function:
        // names cannot be summed. Rows that are not ticked give no value, so with droits of 40, 60
        // and 100 and the first two ticked, the footer shows 100.
        SummaryItem selectedRights = SummaryItem::sum(QStringLiteral("nomad"), kTotals);
        selectedRights.rowValue = [](const QAbstractItemModel *m, int row) -> std::optional<double> {
            if (!rowValidated(m, row))
                return std::nullopt;
            const int c = kest::ui::fieldColumn(m, QStringLiteral("droits"));
            return kest::ui::toNumber(m->data(m->index(row, c), Qt::EditRole));
        };
        footer << selectedRights;
        for (const char *f : {"newbalance", "laststatementnet", "totpayments", "collectepondere", "montantdu",
                              "avances", "deductions", "vEstimPayAmount", "vEstimPostponeAmount",
                              "postponed_gross_master", "droitsmaster", "montantdumaster"})
            footer << SummaryItem::sum(QString::fromLatin1(f), kTotals);
        // These two totals count group accounts as 0. The fields in the list above are summed from
        // their own cells, without that exception.
        for (const char *f : {"droits", "credex"}) {
            SummaryItem s = SummaryItem::sum(QString::fromLatin1(f), kTotals);
            s.rowValue = notGroup(QString::fromLatin1(f));
            footer << s;
        }
        // Two conditions meet here: the row must be ticked, and a group account counts as 0. With
        // 500 and 300 ticked, 200 not ticked and a ticked group account of 800, the footer shows
        // 800 and not 1600 or 1800.
        SummaryItem collected = SummaryItem::sum(QStringLiteral("collecte"), kTotals);
        collected.rowValue = [](const QAbstractItemModel *m, int row) -> std::optional<double> {
            if (!rowValidated(m, row))
                return std::nullopt;
            return notGroup(QStringLiteral("collecte"))(m, row);
        };
        footer << collected;
        for (const char *f : {"vEstimValider", "vEstimWePay"}) {
            // Adding 1 for a ticked box and 0 for an empty one turns the sum into the number of
            // ticked rows, which explains the format without decimals.
            SummaryItem s = SummaryItem::sum(QString::fromLatin1(f), QStringLiteral("0"));
            const QString field = QString::fromLatin1(f);
            s.rowValue = [field](const QAbstractItemModel *m, int row) -> std::optional<double> {
                const int c = kest::ui::fieldColumn(m, field);
                return m->data(m->index(row, c), Qt::EditRole).toBool() ? 1.0 : 0.0;
            };
            footer << s;
        }
        vEstim->setFooterSummaries(footer);

        // Colours, in their order: no company, closed for this period, group account, focus.
        vEstim->setCellStyle([this](const QAbstractItemModel *, int row, const QString &field)
                                 -> std::optional<kest::ui::CellStyle> {
            // The first test that applies decides, so a red row stays red even when it is a group
            // account or has the focus. Moving a test changes which colour wins.
            const auto &styles = kest::core::DM->cxStyleRepository1;
            // A null idsoc is no reason for red; a value below 1 is, and it colours the cell
            // whatever its column.
            const QVariant idsoc = EstimValue(row, QStringLiteral("idsoc"));
            if (!kest::ui::isNull(idsoc) && idsoc.toInt() < 1)
                return styles.cxs_red;
            // This colour concerns the one date cell and not the row. The closing date must equal
            // the datemax of the period chosen now. Without a period the test is skipped, since
            // there would be no current row to read datemax from.
            if (field == QLatin1String("date_closingperiod") && qPeriodes->isActive() && qPeriodes->recordCount() > 0) {
                const QVariant closed = EstimValue(row, field);
                if (!kest::ui::isNull(closed)
                    && closed.toDate() == qPeriodes->field(QStringLiteral("datemax")).asDate())
                    return styles.cxs_green;
            }
            if (isTrue(EstimValue(row, QStringLiteral("isgroup"))))
                return styles.cxs_GroupAd;
            if (row == vEstim->focusedSourceRow())
                return styles.cxsBold;
            return std::nullopt;
        });
        vEstim->setCellHint([](const QAbstractItemModel *, int, const QString &) { return QString(); });
        // Restored last, so that what the user saved replaces the default columns, sorting and
        // grouping set above. Defaults set after this line would undo the saved layout.
        vEstim->restoreLayout(EstimLayoutKey());
    }
    // 4. Every row unselected, unpaid; 5. the button for missing directory entries.
    mEstim->clearAll();
    bool missing = false;
    // One row without a directory entry is enough to show the button, so the search stops there. A
    // closed query counts as no rows and hides it.
    for (int r = 0; r < (qEstim->isActive() ? qEstim->recordCount() : 0) && !missing; ++r)
        missing = kest::ui::isNull(EstimValue(r, QStringLiteral("idannuaire")));
    bCreateMissingDirectoryEntries->setVisible(missing);
    // The rows have been replaced, so the groups are opened again whatever state they were in.
    // Before the first successful run there is no model and nothing to open.
    if (vEstim->model())
        vEstim->expandAll();
    // Rereading the list changes what the focused row is, and the group button has to follow it.
    estimFocusChanged();
}

// ---------------------------------------------------------------- selection

void TFDecomptesV10::ApplySelectionRules(int sourceRow)
{
    // Unticking a row clears everything derived from the tick: the pay mark and both amounts. The
    // amounts become empty rather than 0, so the row shows no figure and does not look like a
    // statement of zero.
    if (!mEstim->valider(sourceRow)) {
        mEstim->setWePay(sourceRow, false);
        mEstim->setPayAmount(sourceRow, {});
        mEstim->setPostponeAmount(sourceRow, {});
        return;
    }
    // A negative laststatementnet marks the row for payment on its own, whatever apayer and
    // ispayable say. Otherwise both are needed: apayer of 150 with ispayable true is marked, the
    // same 150 with ispayable false is not. The rules can switch the mark on but do not switch it
    // off, so one already set remains.
    if (number(EstimValue(sourceRow, QStringLiteral("laststatementnet"))) < 0)
        mEstim->setWePay(sourceRow, true);
    else if (number(EstimValue(sourceRow, QStringLiteral("apayer"))) > 0
             && isTrue(EstimValue(sourceRow, QStringLiteral("ispayable"))))
        mEstim->setWePay(sourceRow, true);
    // Comes after the marks because it chooses between the paid and the postponed amount by
    // reading WePay.
    RecomputePayAmounts(sourceRow);
}

void TFDecomptesV10::RecomputePayAmounts(int sourceRow)
{
    // Fills at most one of the two amounts and empties the other. An opening balance of 10,
    // avances of -30 and a netpayable of 200 give 180 to pay. If one of the three is null the
    // amount stays empty, so a partial sum is never shown as a payment.
    if (mEstim->wePay(sourceRow)) {
        const QVariant a = EstimValue(sourceRow, QStringLiteral("openingbalance"));
        const QVariant b = EstimValue(sourceRow, QStringLiteral("avances"));
        const QVariant c = EstimValue(sourceRow, QStringLiteral("netpayable"));
        mEstim->setPayAmount(sourceRow, kest::ui::isNull(a) || kest::ui::isNull(b) || kest::ui::isNull(c)
                                            ? QVariant()
                                            : QVariant(a.toDouble() + b.toDouble() + c.toDouble()));
        mEstim->setPostponeAmount(sourceRow, {});
    } else {
        mEstim->setPayAmount(sourceRow, {});
        // The postponed figure adds montantdu and montantdumaster, not the net fields used above.
        // Nulls count as 0 here, so 300 with an empty master amount gives 300.
        mEstim->setPostponeAmount(sourceRow, number(EstimValue(sourceRow, QStringLiteral("montantdu")))
                                                 + number(EstimValue(sourceRow, QStringLiteral("montantdumaster"))));
    }
}

namespace {
void setRows(TFDecomptesV10 *w, const QList<int> &rows, bool on)
{
    // Shared by the three selection buttons; rows are rows of the query. Each row gets its mark
    // first and its rules second, because the rules start by reading that mark.
    kest::ui::WaitCursor wait;
    // The changes of the whole loop are enclosed in one update of the model. Nothing in between
    // returns early, and an exit added there would have to reach endUpdate too.
    w->mEstim->beginUpdate();
    for (int r : rows) {
        w->mEstim->setValider(r, on);
        w->ApplySelectionRules(r);
    }
    w->mEstim->endUpdate();
}
} // namespace

void TFDecomptesV10::bSelectAllClick()
{
    // Works on the rows that pass the grid's filters. If a filter leaves 10 of 40 statements,
    // those 10 are ticked and the other 30 keep the state they had.
    if (vEstim->model())
        setRows(this, vEstim->filteredSourceRows(), true);
}

void TFDecomptesV10::bSelectNoneClick()
{
    // The filter applies here too: statements ticked earlier and now filtered out stay ticked.
    if (vEstim->model())
        setRows(this, vEstim->filteredSourceRows(), false);
}

void TFDecomptesV10::estimFocusChanged()
{
    // Without a model there is no focused row. The -1 then hides the button, so this can be called
    // before the list has been filled.
    const int row = vEstim->model() ? vEstim->focusedSourceRow() : -1;
    bSelectGroup->setVisible(row >= 0 && isTrue(EstimValue(row, QStringLiteral("isgroup"))));
}

void TFDecomptesV10::bSelectGroupClick()
{
    const int row = vEstim->focusedSourceRow();
    // Checked again here, whatever the button's visibility says, since the rest needs the idad of
    // a group account.
    if (row < 0 || !isTrue(EstimValue(row, QStringLiteral("isgroup"))))
        return;
    // A set, because the whole list is searched against it and one member may have more than one
    // statement in the list.
    QSet<int> members;
    try {
        PgQuery q(kest::core::DM->PgConnection1);
        q.setSql(QStringLiteral("SELECT idadmembre FROM GroupesADLink WHERE idadgroupe=:idad"));
        q.bind(QStringLiteral("idad"), EstimValue(row, QStringLiteral("idad")).toInt());
        q.open();
        for (int i = 0; i < q.recordCount(); ++i)
            members.insert(q.valueAt(i, 0).toInt());
    } catch (const std::exception &e) {
        // When the members cannot be read, the error is shown and no row is ticked, not even those
        // of members already read.
        kest::core::ShowErrorBox(e, this);
        return;
    }
    QList<int> rows;
    // Goes through the whole query, so members hidden by a filter are ticked as well, unlike with
    // the select-all button. Rows already ticked are left out: running the rules on them again
    // could restore a pay mark the user has removed.
    for (int r = 0; r < qEstim->recordCount(); ++r)
        if (members.contains(EstimValue(r, QStringLiteral("idad")).toInt()) && !mEstim->valider(r))
            rows << r;
    setRows(this, rows, true);
}

void TFDecomptesV10::bColumnsClick()
{
    vEstim->showColumnCustomization();
}

void TFDecomptesV10::bAllowCollapseClick()
{
    // The flag has to be set before the collapse, because the grid's collapse filter reads it and
    // would refuse while it is false.
    EstimGroupsMayCollapse = true;
    vEstim->collapseAll();
}

void TFDecomptesV10::bKeepExpandedClick()
{
    // From here on the filter refuses to collapse groups, so those opened by the next line stay
    // open until bAllowCollapseClick sets the flag again.
    EstimGroupsMayCollapse = false;
    vEstim->expandAll();
}

// ---------------------------------------------------------------- one statement

QWidget *TFDecomptesV10::ShowHolder(int sourceRow)
{
    // An invalid row and a null idad end the same way: no window, and nullptr for the caller.
    const QVariant idad = EstimValue(sourceRow, QStringLiteral("idad"));
    if (kest::ui::isNull(idad))
        return nullptr;
    try {
        return kest::records::TFSaisieAD::Create(nullptr, idad.toInt());
    } catch (const std::exception &e) {
        // Called from signal handlers, through which Qt does not support letting exceptions pass.
        // The error is therefore shown here and turned into nullptr.
        kest::core::ShowErrorBox(e, this);
        return nullptr;
    }
}

void TFDecomptesV10::buildDetailTab()
{
    // Builds an empty grid. ShowRightsDetail gives it its model when a detail is first opened
    // successfully.
    auto *layout = new QVBoxLayout(tsDetailDroits);
    vQbm = new kest::ui::DataGrid(tsDetailDroits);
    vQbm->setObjectName(QStringLiteral("vQbm"));
    layout->addWidget(vQbm);
    connect(vQbm, &kest::ui::DataGrid::cellContextMenuRequested, this,
            [this](int gridRow, const QString &, const QPoint &pos) {
                // The row under the pointer decides only whether the menu appears. The action
                // itself takes the works of the whole detail, so it is not handed a row.
                if (vQbm->sourceRow(gridRow) < 0)
                    return;
                QMenu menu(this);
                menu.addAction(ftext(QStringLiteral("aCreateGroupFromStatement"), QStringLiteral("Caption"),
                                     QStringLiteral("Créer un groupe contenant les œuvres présentes sur le décompte")),
                               this, [this] { CreateGroupFromRightsDetail(); });
                menu.exec(pos);
            });
}

void TFDecomptesV10::ShowRightsDetail(int sourceRow)
{
    // A running pass has the data module's qbm in hand.
    if (sourceRow < 0 || Validating != 0)
        return;
    try {
        kest::ui::WaitCursor wait;
        // Holder, company, currency and the heir flag together pick the statement: the same idad
        // can stand in several rows of the list. A null idsoc is passed on as 0.
        DMDecomptes->PrepareQBM(EstimValue(sourceRow, QStringLiteral("idad")).toInt(),
                                EstimValue(sourceRow, QStringLiteral("idsoc")).toInt(),
                                EstimValue(sourceRow, QStringLiteral("devise")).toString(),
                                isTrue(EstimValue(sourceRow, QStringLiteral("isheritier"))));
        // qbm belongs to the data module and is used again for each statement. It must be closed
        // before it is opened, so that it runs for the parameters just prepared.
        DMDecomptes->qbm->close();
        DMDecomptes->qbm->open();
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
        return;
    }
    // Done once, after the first successful opening. The model stays tied to the same qbm object,
    // so later calls only reopen the query, and captions and footers are kept.
    if (!dsQbm) {
        dsQbm = new kest::db::DatasetModel(DMDecomptes->qbm, this);
        dsQbm->setEditable(false);
        vQbm->setModel(dsQbm);
        vQbm->setColumnCaption(QStringLiteral("montant"), QStringLiteral("Collecté"));
        vQbm->setColumnCaption(QStringLiteral("du"), QStringLiteral("Dû"));
        vQbm->setFooterVisible(true);
        vQbm->setFooterSummaries({SummaryItem::sum(QStringLiteral("quantite")), SummaryItem::sum(QStringLiteral("montant")),
                                  SummaryItem::sum(QStringLiteral("du")), SummaryItem::count(QStringLiteral("typedroits"))});
        vQbm->setGroupFooterMode(kest::ui::GroupFooterMode::Always);
    }
    // The tab is made visible before it is selected. When the query fails the method has already
    // returned, so the user stays on the list.
    pcDecomptes->setTabVisible(pcDecomptes->indexOf(tsDetailDroits), true);
    pcDecomptes->setCurrentWidget(tsDetailDroits);
}

int TFDecomptesV10::CreateGroupFromRightsDetail()
{
    // A running pass points qbm at the statement it is handling.
    PgQuery *qbm = DMDecomptes->qbm;
    // Needs a detail that is open, and no pass in progress: the works are read from qbm as it
    // stands at this moment, not from the grid.
    if (!qbm->isActive() || Validating != 0)
        return 0;
    // An empty answer ends the action before anything is written.
    const QString name = kest::AskText(QStringLiteral("Créer un groupe"), QStringLiteral("Donnez un nom au groupe"), QString());
    if (name.isEmpty())
        return 0;
    // One transaction: an error leaves no group holding part of the works.
    kest::db::PgConnection *cnx = kest::core::DM->PgConnection1;
    int idgroupe = 0;
    try {
        // A transaction that goes out of scope without commit is rolled back. This covers the
        // group row as well as the works inserted after it.
        kest::db::DbTransaction tx(*cnx);
        PgQuery q(cnx);
        q.setSql(QStringLiteral("INSERT INTO groupes (nom,idtypegroupe) VALUES (:nom,:grouptype) RETURNING idgroupe"));
        q.bind(QStringLiteral("nom"), name);
        q.bind(QStringLiteral("grouptype"), 1);
        q.open();
        // Has to be read now: insertGroupWorks gives q another statement, and the returned id
        // would be gone.
        idgroupe = q.valueAt(0, 0).toInt();
        QList<int> rows;
        // Takes all rows of the detail. A filter or selection in the grid plays no part, and works
        // that occur in several rows are reduced to one by insertGroupWorks.
        for (int r = 0; r < qbm->recordCount(); ++r)
            rows << r;
        insertGroupWorks(q, idgroupe, *qbm, qbm->fieldIndex(QStringLiteral("idoeu")), rows);
        tx.commit();
    } catch (const std::exception &e) {
        Dialogs::error(kest::Fmt(lt("Str_Erreur", "Erreur: %s"), kest::core::ErrorText(e)), this);
        // idgroupe may already hold the id of the group that was rolled back, so 0 is returned
        // explicitly and not the variable.
        return 0;
    }
    return idgroupe;
}

// ---------------------------------------------------------------- directory entries

int TFDecomptesV10::bCreateMissingDirectoryEntriesClick()
{
    // Collects the holders from the list in memory, not from the database, so the result reflects
    // the last estimation. Rows without an idad are left out because there is no record to copy
    // from.
    QStringList ids;
    for (int r = 0; r < (qEstim->isActive() ? qEstim->recordCount() : 0); ++r)
        if (kest::ui::isNull(EstimValue(r, QStringLiteral("idannuaire")))) {
            const QVariant idad = EstimValue(r, QStringLiteral("idad"));
            if (!kest::ui::isNull(idad))
                ids << QString::number(idad.toInt());
        }
    // A holder with several statements appears once per row: 12, 12, 15 becomes 12, 15. An entry
    // is created once for a holder in any case, since ANY matches the record once however often
    // its id is repeated.
    ids.removeDuplicates();
    if (ids.isEmpty())
        return 0;
    qint64 written = 0;
    try {
        // Bound as text in array notation, for example {12,15}, because the statement casts the
        // parameter to INT[] itself.
        qCreateMissingDirectoyEntries->bind(QStringLiteral("idads"), u'{' + ids.join(u',') + u'}', kest::db::pgtype::Text);
        // For a statement with a WITH part PostgreSQL reports the rows of the main command. The
        // count is thus the number of links written, and there is one link for each entry created.
        // Being a single statement, it writes entries and links together or not at all.
        written = qCreateMissingDirectoyEntries->execSql();
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
        return 0;
    }
    kest::core::DM->Alert->show(lt("Str_CreateDirectoryEntries", "Création de fiches annuaire"),
                                kest::Fmt(lt("Str_EntriesCreated", "%d fiche(s) créée(s)"), int(written)));
    // The list still shows the holders without an entry until it is calculated again. The new run
    // also clears the ticks and amounts, so a selection made before this click is lost.
    RunEstimation();
    return int(written);
}

// ---------------------------------------------------------------- printed and exported estimation

QString TFDecomptesV10::periodSubtitle() const
{
    // With no period there is an empty subtitle rather than an error. The file names and the
    // report title are then built without it.
    if (!qPeriodes->isActive() || qPeriodes->recordCount() == 0)
        return {};
    return qPeriodes->field(QStringLiteral("subtitle_lo")).asString();
}

QString TFDecomptesV10::EstimationFileName() const
{
    // The name depends on the working folder and the period alone, so two exports for one period
    // name the same file.
    return kest::core::WorkingFolder + QStringLiteral("Estimation_") + kest::CleanFileName(periodSubtitle())
           + QStringLiteral(".xlsx");
}

QString TFDecomptesV10::VerifsFileName() const
{
    return kest::core::WorkingFolder + kest::CleanFileName(QStringLiteral("Verifs ") + periodSubtitle())
           + QStringLiteral(".xlsx");
}

std::unique_ptr<kest::report::Report> TFDecomptesV10::BuildRepEstim() const
{
    using namespace kest::report;
    // Puts the report together in memory, with headings, rows and totals generated from one table
    // of columns. It reads qEstim directly, so the query must be open; bPrintEstimClick checks
    // that first.
    auto rep = std::make_unique<Report>();
    rep->name = QStringLiteral("repEstim");
    rep->title = lt("Str_EstimationReportTitle", "Estimation des droits à reverser");
    rep->subject = rep->title;
    // Variables replace the names in square brackets in the cell texts: [periode] in the title,
    // [DATE] and [TIME] in the page footer. Date and time come from one reading of the clock, so
    // they cannot fall on either side of midnight.
    rep->setVariable(QStringLiteral("periode"), periodSubtitle());
    const QDateTime now = QDateTime::currentDateTime();
    rep->setVariable(QStringLiteral("DATE"), kest::DateToStr(now.date()));
    rep->setVariable(QStringLiteral("TIME"), kest::TimeToStr(now.time()));
    // A null amount converts to 0, so it is printed as a zero and not left blank.
    auto money = [](const QVariant &v) { return kest::FormatFloat(QStringLiteral("# ### ##0.00"), v.toDouble()); };
    auto text = [](const QString &name, double x, double y, double w, double h, const QString &t) {
        Cell c;
        c.name = name;
        c.rect = QRectF(x, y, w, h);
        c.text = t;
        return c;
    };
    ReportPage &page = rep->addPage();
    page.orientation = QPageLayout::Landscape;
    page.margins = QMarginsF(10, 10, 10, 10);
    // The usable width of an A4 page in landscape: 297 less a margin of 10 on either side. Title,
    // columns and page footer are laid out to fill it.
    const double width = 277;

    page.title.name = QStringLiteral("ReportTitle1");
    page.title.kind = BandKind::ReportTitle;
    page.title.height = 12;
    Cell title = text(QStringLiteral("mTitle"), 0, 0, width, 10, QStringLiteral("Estimation des droits à reverser - [periode]"));
    title.font.setPointSize(14);
    title.font.setBold(true);
    title.alignment = Qt::AlignHCenter | Qt::AlignVCenter;
    page.title.addCell(title);

    // Columns: (caption, field, x, width, amount)
    struct Col { const char *caption; const char *field; double x, w; bool amount; };
    // Each x is the x of the column before plus its width: 0 + 45 = 45, 45 + 62 = 107, up to 261 +
    // 16 = 277, the full width. Changing one width means moving the columns after it and taking
    // the difference from another.
    const Col cols[] = {{"Société", "nomsociete", 0, 45, false},     {"Acteur", "nomad", 45, 62, false},
                        {"Collecté", "collecte", 107, 26, true},     {"Solde", "newbalance", 133, 26, true},
                        {"Droits", "droits", 159, 26, true},         {"Crédits Exc.", "credex", 185, 24, true},
                        {"À payer", "montantdu", 209, 26, true},     {"À reporter", "areporter", 235, 26, true},
                        {"Devise", "devise", 261, 16, false}};
    page.pageHeader.name = QStringLiteral("PageHeader1");
    page.pageHeader.kind = BandKind::PageHeader;
    page.pageHeader.height = 7;
    DataSection list;
    list.name = QStringLiteral("MasterData1");
    // All rows of the estimation in the query's order. Filters, sorting and ticks in the grid do
    // not affect the printed list.
    list.rows = rowsOf(*qEstim);
    list.data.name = QStringLiteral("MasterData1");
    list.data.kind = BandKind::MasterData;
    list.data.height = 5;
    page.summary.name = QStringLiteral("ReportSummary1");
    page.summary.kind = BandKind::Summary;
    page.summary.height = 8;
    // One pass makes the heading, the cell of the row and, for amounts, the total. All three share
    // the same x and width and so stay aligned.
    for (const Col &c : cols) {
        const QString field = QString::fromLatin1(c.field);
        Cell h = text(QStringLiteral("mHead_") + field, c.x, 0, c.w, 7, QString::fromUtf8(c.caption));
        h.font.setBold(true);
        h.border = Border::bottomLine(0.3);
        if (c.amount)
            h.alignment = Qt::AlignRight | Qt::AlignVCenter;
        page.pageHeader.addCell(h);
        Cell d = text(QStringLiteral("m_") + field, c.x, 0, c.w, 5, {});
        // The function runs when the report is rendered, after this loop has ended. It must
        // therefore own a copy of the field name and not refer to the loop's variable.
        d.value = [field](const RenderContext &ctx) { return ctx.value(field); };
        if (c.amount) {
            d.format = money;
            d.alignment = Qt::AlignRight | Qt::AlignVCenter;
            // The aggregate is registered under the field name, and the summary cell below asks
            // for the sum under that same name. The two have to stay identical, or the total would
            // have nothing to refer to.
            list.aggregates.push_back({field, [field](const RenderContext &ctx) { return ctx.value(field).toDouble(); }});
            Cell s = text(QStringLiteral("mSum_") + field, c.x, 1, c.w, 6, {});
            s.value = [field](const RenderContext &ctx) { return ctx.sum(field); };
            s.format = money;
            s.font.setBold(true);
            s.alignment = Qt::AlignRight | Qt::AlignVCenter;
            s.border = Border::topLine(0.3);
            page.summary.addCell(s);
        }
        list.data.addCell(d);
    }
    // The section is moved into the page, so list must not be used after this line. It comes after
    // the loop because the loop is still adding cells and aggregates.
    page.sections.push_back(std::move(list));

    page.pageFooter.name = QStringLiteral("PageFooter1");
    page.pageFooter.kind = BandKind::PageFooter;
    page.pageFooter.height = 6;
    // The two footer cells divide the width between them: 150 for the print date and 127 for the
    // page number make 277.
    Cell printed = text(QStringLiteral("mPrinted"), 0, 0, 150, 6, QStringLiteral("Imprimé le [DATE] à [TIME]"));
    Cell pageNo = text(QStringLiteral("mPage"), 150, 0, 127, 6, QStringLiteral("Page [PAGE] / [TotalPages]"));
    pageNo.alignment = Qt::AlignRight | Qt::AlignVCenter;
    page.pageFooter.addCell(printed);
    page.pageFooter.addCell(pageNo);
    // Comes last so that the translation finds the title, the headings and the footer cells
    // already in place.
    kest::core::TranslateReport(*rep, QStringLiteral("TFDecomptesV10"));
    return rep;
}

QWidget *TFDecomptesV10::bPrintEstimClick()
{
    // Before the first successful estimation there are no rows to print, and the click has no
    // effect.
    if (!qEstim->isActive())
        return nullptr;
    try {
        std::unique_ptr<kest::report::Report> rep = BuildRepEstim();
        return kest::report::ReportPreview::showReport(*rep, false);
    } catch (const kest::report::ReportError &e) {
        Dialogs::error(e.message(), this);
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
    return nullptr;
}

QString TFDecomptesV10::bExportEstimClick()
{
    // The workbook is written from the grid, not from the query, so the grid must have been set up
    // by a first estimation.
    if (!vEstim->model())
        return {};
    const QString file = EstimationFileName();
    kest::ui::GridWorkbookOptions options;
    options.sheetName = QStringLiteral("Estimation");
    options.fractionFormat = QStringLiteral("#,##0.00");
    // Failure is reported as a text and not as an exception: an empty text means the file was
    // written. The returned file name is empty whenever no file was made.
    const QString error = kest::ui::writeGridWorkbook(*vEstim, file, options);
    if (!error.isEmpty()) {
        Dialogs::error(error, this);
        return {};
    }
    kest::core::DM->Alert->show(lt("Str_EstimExported", "Export de l'estimation"), file);
    return file;
}

// ---------------------------------------------------------------- checks

void TFDecomptesV10::buildVerifsTab()
{
    // Follows the pattern of the estimation tab: query, model and page are created here, while the
    // grid receives its model and columns in bRecalculateVerifsClick once the query has opened.
    kest::db::PgConnection *main = kest::core::DM->PgConnection1;
    qVerifsGlobal = new PgQuery(main);
    qVerifsGlobal->setSql(QStringLiteral("SELECT * FROM verifs"));
    dsVerifsGlobal = new kest::db::DatasetModel(qVerifsGlobal, this);
    dsVerifsGlobal->setEditable(false);

    auto *page = new QWidget(stVerifs);
    page->setObjectName(QStringLiteral("cxGridVerifs"));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QHBoxLayout;
    ckVerifs_detailbyimport = new QCheckBox(page);
    ckVerifs_detailbyimport->setObjectName(QStringLiteral("ckVerifs_detailbyimport"));
    auto *seuil = new QLabel(page);
    // The name is more than a label for tests: retranslateEstim finds this widget by it to set its
    // text, as no member points to it.
    seuil->setObjectName(QStringLiteral("lVerifsSeuil"));
    EVerifsSeuil = new ThresholdEdit(7, QStringLiteral("0.00###"), page);
    EVerifsSeuil->setObjectName(QStringLiteral("EVerifsSeuil"));
    seuil->setBuddy(EVerifsSeuil);
    auto button = [page](const char *name) {
        auto *b = new QPushButton(page);
        b->setObjectName(QString::fromLatin1(name));
        return b;
    };
    bRecalculateVerifs = button("bRecalculateVerifs");
    bVerifsCreateGroup = button("bVerifsCreateGroup");
    bVerifsDetail = button("bVerifsDetail");
    bVerifsExport = button("bVerifsExport");
    bar->addWidget(ckVerifs_detailbyimport);
    bar->addWidget(seuil);
    bar->addWidget(EVerifsSeuil);
    bar->addWidget(bRecalculateVerifs);
    bar->addStretch(1);
    bar->addWidget(bVerifsCreateGroup);
    bar->addWidget(bVerifsDetail);
    bar->addWidget(bVerifsExport);
    layout->addLayout(bar);
    GVerifsView = new kest::ui::DataGrid(page);
    GVerifsView->setObjectName(QStringLiteral("GVerifsView"));
    layout->addWidget(GVerifsView, 1);
    // cxGridVerifs pointed at the placeholder, which is deleted here, and names the new page
    // afterwards.
    replacePage(stVerifs, cxGridVerifs, page);

    connect(bRecalculateVerifs, &QPushButton::clicked, this, [this] { bRecalculateVerifsClick(); });
    connect(bVerifsCreateGroup, &QPushButton::clicked, this, [this] { bVerifsCreateGroupClick(); });
    connect(bVerifsDetail, &QPushButton::clicked, this, [this] { bVerifsDetailClick(); });
    connect(bVerifsExport, &QPushButton::clicked, this, [this] { bVerifsExportClick(); });
    connect(GVerifsView, &kest::ui::DataGrid::cellDoubleClicked, this, [this](int row, const QString &) {
        if (row < 0 || !qVerifsGlobal->isActive())
            return;
        // A check without a work has no record to open, so the double click is ignored.
        const int c = qVerifsGlobal->fieldIndex(QStringLiteral("idoeu"));
        if (c < 0 || qVerifsGlobal->isNullAt(row, c))
            return;
        try {
            kest::records::TFFicheOeuvre::Create(nullptr, qVerifsGlobal->valueAt(row, c).toInt());
        } catch (const std::exception &e) {
            kest::core::ShowErrorBox(e, this);
        }
    });
    connect(GVerifsView, &kest::ui::DataGrid::cellContextMenuRequested, this,
            [this](int gridRow, const QString &, const QPoint &pos) {
                if (GVerifsView->sourceRow(gridRow) < 0)
                    return;
                QMenu menu(this);
                // The action works on the selected rows, not on the row under the pointer, which
                // is why no row is passed on.
                menu.addAction(ftext(QStringLiteral("aReporterDroits"), QStringLiteral("Caption"),
                                     QStringLiteral("Reporter les droits en erreur des oeuvres sélectionnées à une autre date")),
                               this, [this] { MoveErrorRightsToDate(); });
                menu.exec(pos);
            });
}

void TFDecomptesV10::bRecalculateVerifsClick()
{
    // Tested before the status is written, so a click during another task does not overwrite the
    // text of that task.
    if (isRunningInBackground())
        return;
    setSendStatus([] { return lt("Str_Verifications", "Vérifications..."); });
    QCoreApplication::processEvents();
    const QString sql = QStringLiteral("SELECT calculeverifs(:includesoc, :includeimport, :seuil)");
    // The three settings are read from the window before the background work starts. The function
    // that prepares the query sees these values and not the widgets.
    const bool includesoc = SplitChecksByCompany();
    const bool includeimport = ckVerifs_detailbyimport->isChecked();
    const double seuil = EVerifsSeuil->value();
    if (kest::core::DMQ)
        RunInBackground(lt("Str_Verifications", "Vérifications..."), aiVerifs, sql, [&](PgQuery &q) {
            kest::core::doPrepareRequeteP(
                q, sql, {QStringLiteral("includesoc"), QStringLiteral("includeimport"), QStringLiteral("seuil")},
                {includesoc, includeimport, kest::core::Currency{seuil}});
        });
    // The missing model marks the first time, as in RunEstimation. A failed opening leaves it
    // missing, so the setup is tried again at the next calculation.
    const bool first = !GVerifsView->model();
    try {
        qVerifsGlobal->close();
        qVerifsGlobal->open();
    } catch (const std::exception &e) {
        kest::core::DebugError(e);
    }
    if (first && qVerifsGlobal->isActive()) {
        GVerifsView->setModel(dsVerifsGlobal);
        const QString amount = QStringLiteral("# ##0.00");
        const QString pct = QStringLiteral("0.00 %");
        // idoeu and idrights are hidden but matter to the handlers: the first identifies the work
        // to open or to group, the second carries the rights to move. They are read from the
        // query, so showing or hiding the columns makes no difference.
        GVerifsView->setColumns({column("idimport", QStringLiteral("N° import")), column("tiers", QStringLiteral("Tiers")),
                                 column("cocv", QStringLiteral("CoCv")), column("accountcode", QStringLiteral("Account code")),
                                 column("accountname", QStringLiteral("Account name")), column("titrelong", QStringLiteral("Titre")),
                                 column("authors", QStringLiteral("Auteurs")), column("nomsociete"), column("substatement"),
                                 column("montanterreur", QStringLiteral("Montant erreur"), true, amount),
                                 column("minpcterr", QStringLiteral("Taux min"), true, pct),
                                 column("maxpcterr", QStringLiteral("Taux max"), true, pct), column("idoeu", {}, false),
                                 column("idsocori", {}, false), column("idrights", {}, false)},
                                true);
        GVerifsView->setFilterRowVisible(true);
        GVerifsView->setFilterDelay(300);
        for (const char *f : {"tiers", "cocv", "accountcode", "accountname", "titrelong", "authors", "nomsociete", "substatement"})
            GVerifsView->setFilterOperator(QString::fromLatin1(f), kest::ui::FilterOperator::Contains);
        GVerifsView->setFooterVisible(true);
        GVerifsView->setFooterSummaries({SummaryItem::count(QStringLiteral("idimport")),
                                         SummaryItem::sum(QStringLiteral("montanterreur"), amount)});
        GVerifsView->setColumnAutoWidth(true);
        // Allows several rows to be selected, which MoveErrorRightsToDate and
        // bVerifsCreateGroupClick rely on.
        GVerifsView->view()->setSelectionMode(QAbstractItemView::ExtendedSelection);
    }
    // The status is cleared at the end, whether or not the results could be read, while the one of
    // the estimation stays.
    lSendStatus->clear();
}

QString TFDecomptesV10::bVerifsExportClick()
{
    // Exports the rows of the query, all of them and in their own order. What the user has
    // filtered or sorted in the grid does not change the file.
    if (!qVerifsGlobal->isActive())
        return {};
    const QString file = VerifsFileName();
    kest::sheet::WorkbookWriter book;
    const int s = book.addSheet(QStringLiteral("Verifs"));
    book.writeText(s, 0, 0, QStringLiteral("Liste des vérifications pour ") + periodSubtitle());
    const char *const headers[] = {"IdImport", "IdOeu", "Tiers", "Code", "Account", "Titre", "Montant erreur"};
    for (int c = 0; c < 7; ++c)
        book.writeText(s, 2, c, QString::fromLatin1(headers[c]));
    // A field missing from the result and a null value both give an empty variant, and the cells
    // concerned are left unwritten.
    auto at = [this](int r, const char *f) {
        const int c = qVerifsGlobal->fieldIndex(QString::fromLatin1(f));
        return c < 0 || qVerifsGlobal->isNullAt(r, c) ? QVariant() : qVerifsGlobal->valueAt(r, c);
    };
    for (int r = 0; r < qVerifsGlobal->recordCount(); ++r) {
        // Rows count from 0: the title is in row 0, row 1 stays empty and the headings are in row
        // 2, so record 0 goes to row 3.
        const int row = 3 + r;
        const QVariant idimport = at(r, "idimport");
        const QVariant idoeu = at(r, "idoeu");
        if (!kest::ui::isNull(idimport))
            book.writeNumber(s, row, 0, idimport.toLongLong());
        if (!kest::ui::isNull(idoeu))
            book.writeNumber(s, row, 1, idoeu.toLongLong());
        int c = 2;
        for (const char *f : {"tiers", "cocv", "accountcode", "titrelong"}) {
            const QVariant v = at(r, f);
            if (!kest::ui::isNull(v))
                book.writeText(s, row, c, v.toString());
            // Advances even when the value was null. Otherwise a missing tiers would pull the code
            // into its column; with this, tiers, cocv, accountcode and titrelong stay in columns 2
            // to 5, under their headings.
            ++c;
        }
        const QVariant err = at(r, "montanterreur");
        if (!kest::ui::isNull(err))
            book.writeNumber(s, row, 6, err.toDouble());
    }
    const auto result = book.save(file, kest::sheet::WorkbookWriter::FileFormat::Xlsx);
    if (!result.error.isEmpty()) {
        Dialogs::error(result.error, this);
        return {};
    }
    // Announced after the save has reported no error.
    kest::core::DM->QuickAlert->show(lt("Str_FileExported", "Fichier exporté"),
                                     kest::Fmt(lt("Str_FileCreated", "Le fichier %s a été créé"), file));
    return file;
}

QList<int> TFDecomptesV10::GatherRightIds(const QList<int> &sourceRows) const
{
    // Accepts an optional minus sign and one to ten digits with blanks around them. It is stricter
    // than the number conversion below, which would also take +5. Being static, it is compiled
    // once.
    static const QRegularExpression integer(QStringLiteral("^\\s*-?\\d{1,10}\\s*$"));
    const int c = qVerifsGlobal->fieldIndex(QStringLiteral("idrights"));
    QList<int> ids;
    for (int r : sourceRows) {
        if (c < 0 || qVerifsGlobal->isNullAt(r, c))
            continue;
        // The field holds a list of ids in one text. "{12,15}" loses its braces and is split into
        // 12 and 15; "12,15" without braces is read the same way. Null, "" and "{}" contribute
        // nothing.
        QString text = qVerifsGlobal->valueAt(r, c).toString().trimmed();
        if (text.startsWith(u'{') && text.endsWith(u'}'))
            text = text.mid(1, text.size() - 2);
        if (text.trimmed().isEmpty())
            continue;
        for (const QString &piece : text.split(u',')) {
            bool ok = false;
            const qlonglong id = piece.trimmed().toLongLong(&ok);
            // One bad piece stops the whole gathering, so the caller never moves part of a list.
            // "12,,15" fails on its empty piece. 3000000000 passes the pattern with its ten digits
            // but is above 2147483647, the largest int, and is refused by the range test.
            if (!integer.match(piece).hasMatch() || !ok || id < INT_MIN || id > INT_MAX)
                throw std::invalid_argument(
                    kest::Fmt(QStringLiteral("Identifiant de ligne invalide : %s"), piece.trimmed()).toStdString());
            // The same right can be named in several selected rows. It is kept once, at its first
            // place.
            if (!ids.contains(int(id)))
                ids << int(id);
        }
    }
    return ids;
}

int TFDecomptesV10::MoveErrorRightsToDate()
{
    // A grid without a model gives an empty selection and so ends with the same message as a grid
    // in which nothing is selected.
    const QList<int> rows = GVerifsView->model() ? GVerifsView->selectedSourceRows() : QList<int>();
    if (rows.isEmpty()) {
        Dialogs::message(lt("Str_SelectOneLine", "Vous devez sélectionner au moins une ligne"), Dialogs::Icon::Information, {}, this);
        return 0;
    }
    const std::optional<QDate> date =
        kest::AskDate(QStringLiteral("Report de droits"),
                      QStringLiteral("Indiquez la date à laquelle vous souhaitez reporter ces droits en erreur"));
    // No date and an invalid date both end the action before anything has been read or written.
    if (!date || !date->isValid())
        return 0;
    QList<int> ids;
    try {
        // The ids are gathered before the transaction starts, so an unreadable list is reported
        // while the database is still untouched.
        ids = GatherRightIds(rows);
    } catch (const std::invalid_argument &e) {
        Dialogs::error(QString::fromStdString(e.what()), this);
        return 0;
    }
    if (ids.isEmpty())
        return 0;
    kest::db::PgConnection *cnx = kest::core::DM->PgConnection1;
    qint64 moved = 0;
    try {
        kest::ui::WaitCursor wait;
        // The move and the outdated mark belong together. If the mark failed and the move
        // remained, the published results would still pass as current although they hold the moved
        // rights.
        kest::db::DbTransaction tx(*cnx);
        PgQuery q(cnx);
        q.setSql(QString::fromUtf8(kMoveRights));
        q.bind(QStringLiteral("date"), *date);
        q.bind(QStringLiteral("idrights"), intArrayLiteral(ids), kest::db::pgtype::Text);
        // The count must be taken here, because q is given the next statement right after. It is
        // the number of rights moved, and the rows touched by the second statement are not added
        // to it.
        moved = q.execSql();
        // The condition does not refer to the rows of zcalcinfo: as soon as one moved right is
        // found in zdroits, each row of zcalcinfo is marked, and otherwise none is.
        q.setSql(QString::fromUtf8(kMarkOutdated));
        q.bind(QStringLiteral("idrights"), intArrayLiteral(ids), kest::db::pgtype::Text);
        q.execSql();
        tx.commit();
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
        return 0;
    }
    return int(moved);
}

bool TFDecomptesV10::CheckResultsCurrent()
{
    // Picking another period reads no list again: the results must also be
    // those of the period chosen now, whose dates the payments and closings take.
    const bool any = qPeriodes->isActive() && qPeriodes->recordCount() > 0;
    // With no period, or a period without that date, a null date is passed on instead of an
    // invalid one. The type is given when binding because a null does not reveal it.
    auto periodDate = [this, any](const char *field) {
        const QDate d = any ? qPeriodes->field(QString::fromLatin1(field)).asDate() : QDate();
        return d.isValid() ? QVariant(d) : QVariant();
    };
    // The private session holds the estimation; a task running on it has it to itself.
    if (CalculationTask || isRunningInBackground()) {
        // Refused before the session is touched: a query sent on it here would get in the way of
        // the task that is using it.
        Dialogs::message(lt("Err_ResultsBeingComputed", "Un calcul est en cours : attendez sa fin"),
                         Dialogs::Icon::Warning, {}, this);
        return false;
    }
    QString reason;
    try {
        // Without a private session the answer is false, so a caller never takes unverified
        // results for current ones.
        if (!EnsurePrivateSession())
            return false;
        PgQuery q(ThreadConnection.get());
        q.setSql(QStringLiteral("SELECT zel_resultsoutdated(:datemin, :datemax)"));
        q.bind(QStringLiteral("datemin"), periodDate("datemin"), kest::db::pgtype::Date);
        q.bind(QStringLiteral("datemax"), periodDate("datemax"), kest::db::pgtype::Date);
        q.open();
        // The server answers with the reason why the results cannot be used, ready to be shown.
        // Null and an empty text both mean that there is none.
        reason = q.isNullAt(0, 0) ? QString() : q.valueAt(0, 0).toString();
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
        return false;
    }
    // The one way to get true. A running task, a missing session, a database error and a stated
    // reason all give false.
    if (reason.isEmpty())
        return true;
    Dialogs::message(reason, Dialogs::Icon::Warning, {}, this);
    return false;
}

TFVerifReversements *TFDecomptesV10::bVerifsDetailClick()
{
    const int row = GVerifsView->model() ? GVerifsView->focusedSourceRow() : -1;
    if (row < 0)
        return nullptr;
    const int c = qVerifsGlobal->fieldIndex(QStringLiteral("idoeu"));
    // Created before the try block, so the window exists and is returned even when the calculation
    // fails; the error is then shown and the detail is not displayed.
    auto *w = new TFVerifReversements(nullptr, 0);
    try {
        kest::core::ShowMdiChild(w);
        w->liPeriod->setVisible(false);
        // The threshold and the import option are taken over from this tab, so the detail is
        // calculated on the same terms as the line it explains. The value goes both to the field
        // the user sees and to the calculation.
        w->EVerifsDetailSeuil->setValue(EVerifsSeuil->value());
        w->psCalculeVerifsDetails->bind(QStringLiteral("idoeu"), qVerifsGlobal->valueAt(row, c).toInt());
        w->psCalculeVerifsDetails->bind(QStringLiteral("includeimport"), ckVerifs_detailbyimport->isChecked());
        w->psCalculeVerifsDetails->bind(QStringLiteral("seuil"), EVerifsSeuil->value());
        // The calculation must run before ShowDetail is called, and with the three values bound
        // above.
        w->psCalculeVerifsDetails->execSql();
        w->ShowDetail();
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
    return w;
}

int TFDecomptesV10::bVerifsCreateGroupClick()
{
    if (!GVerifsView->model())
        return 0;
    // The prompt proposes a name made from the period. No value means the user gave up, and
    // nothing is created.
    const std::optional<QString> name =
        Dialogs::prompt(QStringLiteral("Nom du groupe"), QStringLiteral("Indiquez le nom du groupe à créer"),
                        kest::Fmt(QStringLiteral("Vérifs %s"), periodSubtitle()), this);
    if (!name)
        return 0;
    const QList<int> visible = GVerifsView->filteredSourceRows();
    if (visible.isEmpty())
        return 0;
    const QList<int> selected = GVerifsView->selectedSourceRows();
    // A selection counts from two rows upwards; with none or a single one, the works of all
    // visible rows are taken. With 30 rows left by the filter, selecting 1 groups the works of 30
    // rows and selecting 4 those of 4. The reference stays valid because both lists live until the
    // end of the method.
    const QList<int> &rows = selected.size() >= 2 ? selected : visible;
    const int c = qVerifsGlobal->fieldIndex(QStringLiteral("idoeu"));
    kest::db::PgConnection *cnx = kest::core::DM->PgConnection1;
    int idgroupe = 0;
    try {
        kest::db::DbTransaction tx(*cnx);
        PgQuery q(cnx);
        q.setSql(QStringLiteral("INSERT INTO groupes (nom) VALUES (:nomgroupe) RETURNING idgroupe"));
        q.bind(QStringLiteral("nomgroupe"), *name);
        q.open();
        // Read before insertGroupWorks replaces the statement of q.
        idgroupe = q.valueAt(0, 0).toInt();
        insertGroupWorks(q, idgroupe, *qVerifsGlobal, c, rows);
        tx.commit();
    } catch (const std::exception &e) {
        Dialogs::error(kest::Fmt(lt("Str_Erreur", "Erreur: %s"), kest::core::ErrorText(e)), this);
        // As in CreateGroupFromRightsDetail, the id may belong to a group that was rolled back, so
        // the variable is not returned.
        return 0;
    }
    // Announced and shown only once it is written.
    kest::core::DM->Alert->show(lt("Str_GroupCreation", "Création de groupe"),
                                QStringLiteral("Groupe ") + *name + QStringLiteral(" créé"));
    // Has the list of work groups read again, so that the new group can be seen there.
    kest::core::DM->RefreshViewListeGroupesOeuvres();
    return idgroupe;
}

// ---------------------------------------------------------------- texts

void TFDecomptesV10::retranslateEstim()
{
    // Takes the common base class, so push buttons and the check box go through the same path. The
    // name is the translation key and the French text its default. Without a hint the tooltip is
    // left as it is.
    auto set = [](QAbstractButton *b, const char *name, const char *caption, const char *hint = nullptr) {
        b->setText(ftext(QString::fromLatin1(name), QStringLiteral("Caption"), QString::fromUtf8(caption)));
        if (hint)
            b->setToolTip(ftext(QString::fromLatin1(name), QStringLiteral("Hint"), QString::fromUtf8(hint)));
    };
    set(bSelectAll, "bSelectAll", "Tous", "Tout sélectionner");
    set(bSelectNone, "bSelectNone", "Aucun", "Tout déselectionner");
    set(bSelectGroup, "bSelectGroup", "Groupe");
    set(bColumns, "bColumns", "Colonnes");
    set(bCreateMissingDirectoryEntries, "bCreateMissingDirectoryEntries", "Créer fiches annuaire",
        "Créer les entrées d'annuaire manquantes");
    set(bPrintEstim, "bPrintEstim", "Imprimer l'estimation");
    set(bExportEstim, "bExportEstim", "Exporter l'estimation");
    set(ckVerifs_detailbyimport, "ckVerifs_detailbyimport", "Détail par import");
    // Looked up by the object name given in buildVerifsTab; the result is used without a test, so
    // this method must run after that one and the two names must stay the same.
    findChild<QLabel *>(QStringLiteral("lVerifsSeuil"))->setText(ftext(QStringLiteral("lVerifsSeuil"), QStringLiteral("Caption"), QStringLiteral("Seuil")));
    set(bRecalculateVerifs, "bRecalculateVerifs", "Recalculer");
    set(bVerifsCreateGroup, "bVerifsCreateGroup", "Créer un groupe");
    set(bVerifsDetail, "bVerifsDetail", "Voir le détail");
    set(bVerifsExport, "bVerifsExport", "Exporter");
    // m_sendStatus holds a function and not a text. Calling it again gives the current message in
    // the new language, which a stored text could not.
    if (m_sendStatus)
        lSendStatus->setText(m_sendStatus());
    // Columns and bands exist only after the first successful estimation, and that setup asks for
    // its captions itself. Before it there is nothing to translate here.
    if (vEstim->model()) {
        // The column definitions are built anew for their texts alone. Applying just caption and
        // hint keeps the widths, the order and the visibility the user has chosen.
        for (const ColumnDef &c : estimColumns())
            if (!c.caption.isEmpty())
                vEstim->setColumnCaption(c.field, c.caption, c.hint);
        for (const kest::ui::BandedGrid::Band &b : estimBands())
            vEstim->setBandCaption(b.name, b.caption);
    }
}

} // namespace kest::statements
