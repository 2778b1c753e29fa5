/*
 * Shows, for one work, the check of its payouts in a grid grouped by idright. The constructor
 * prepares three queries and builds the controls; nothing runs until BVisualiserClick, which runs
 * pgsp when the period is shown, then psCalculeVerifsDetails, and last ShowDetail, which reopens
 * qVerifsDetail on verifsdetails. That order matters, because each step reads after the one before
 * it has finished. A double click on a row opens the record of its right. The window's placement
 * is restored in the constructor and saved on close, under the same storage key.
 */
#include "statements/VerifReversements.h"

#include "core/DataModule.h"
#include "core/RegistryStorage.h"
#include "core/Utils.h"
#include "core/frameUtilPeriodSelector.h"
#include "l10n/LanguageManager.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/BandedGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/WaitCursor.h"
#include "records/FicheDroits.h"
#include "statements/DecomptesV10.h"
#include "statements/ThresholdEdit.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kest::statements {

using kest::db::PgQuery;
using kest::ui::BandedGrid;
using kest::ui::ColumnDef;

namespace {

const QString kStorage = QStringLiteral("VerifReversements\\");

QString ftext(const QString &component, const QString &property, const QString &french)
{
    return kest::FormText(QStringLiteral("TFVerifReversements"), component, property, french);
}

// The named parameters are filled in BVisualiserClick: the two dates, the work and ignorecp one by
// one, the do... flags by the names that TFDecomptesV10::FlagNames() returns. A flag added to or
// renamed in this text has to change in that list too.
const char *const kWorkRun =
    "SELECT * FROM calculedecomptes(:datemin, :datemax, :p_idoeu, :dodep, :dodrm, :dophono, :dodivers, :dopapier,"
    " :dorecueils, :dolicences, :doetdep, :doetdrm, :doetphono, :doetdivers, :doetpapier, :doetrecueils,"
    " :doetlicences, :doautres1, :doautres2, :doautres3, :doautres4, :doautres5, :domaster, :dovoisins, :ignorecp)";

} // namespace

bool SplitChecksByCompany()
{
    // Only the exact upper-case text turns the split off; an absent setting keeps it.
    return kest::core::GetSetting(QStringLiteral("Verifs_SplitByCompany")) != QLatin1String("FALSE");
}

TFVerifReversements *TFVerifReversements::Create(QWidget *AOwner, int Aidoeu)
{
    auto *w = new TFVerifReversements(AOwner, Aidoeu);
    kest::core::ShowMdiChild(w);
    return w;
}

TFVerifReversements::TFVerifReversements(QWidget *AOwner, int Aidoeu) : QWidget(AOwner), idoeu(Aidoeu)
{
    setObjectName(QStringLiteral("FVerifReversements"));
    // Closing deletes the object, so a pointer returned by Create must not be used after the
    // window closes.
    setAttribute(Qt::WA_DeleteOnClose);
    kest::db::PgConnection *cnx = kest::core::DM->PgConnection1;
    pgsp = new PgQuery(cnx);
    pgsp->setSql(QString::fromUtf8(kWorkRun));
    psCalculeVerifsDetails = new PgQuery(cnx);
    psCalculeVerifsDetails->setSql(
        QStringLiteral("SELECT * FROM calculeverifsdetails(:idoeu,:includesoc,:includeimport,:seuil);"));
    // The work is bound here once, while pgsp takes idoeu again at each run. Changing idoeu later
    // therefore does not change the work being checked; that needs a new bind on this query.
    psCalculeVerifsDetails->bind(QStringLiteral("idoeu"), Aidoeu);
    psCalculeVerifsDetails->bind(QStringLiteral("includesoc"), SplitChecksByCompany());
    psCalculeVerifsDetails->bind(QStringLiteral("includeimport"), false);
    // A null QVariant carries no type of its own, so the database type is given with it. Null
    // stands for no threshold, and BVisualiserClick binds this parameter again before each run.
    psCalculeVerifsDetails->bind(QStringLiteral("seuil"), QVariant(), kest::db::pgtype::Numeric);
    qVerifsDetail = new PgQuery(cnx);
    qVerifsDetail->setSql(QStringLiteral("SELECT * FROM verifsdetails"));
    buildWindow();
    retranslate();
    // The constructor has already set the texts once; this registration runs retranslate again
    // with this window as its context.
    l10n::registerRetranslate(this, [this] { retranslate(); });
    if (kest::core::DM->ARS)
        kest::core::DM->ARS->RestorePlacement(*this, kStorage);
}

TFVerifReversements::~TFVerifReversements()
{
    // The grid goes before its model and the model before its query, so that no object outlives
    // what it reads from. Left to the QWidget destructor, the grid, a child of this window, would
    // be destroyed after its model.
    delete pgsp;
    delete psCalculeVerifsDetails;
    delete vVerifs;
    vVerifs = nullptr;
    delete dsVerifsDetail;
    delete qVerifsDetail;
}

void TFVerifReversements::buildWindow()
{
    auto *layout = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    liPeriod = new QWidget(this);
    liPeriod->setObjectName(QStringLiteral("liPeriod"));
    auto *pl = new QHBoxLayout(liPeriod);
    pl->setContentsMargins(0, 0, 0, 0);
    frmUtilPeriodSelector1 = new kest::TfrmUtilPeriodSelector(liPeriod);
    frmUtilPeriodSelector1->setObjectName(QStringLiteral("frmUtilPeriodSelector1"));
    pl->addWidget(frmUtilPeriodSelector1);
    top->addWidget(liPeriod);

    auto *seuilLabel = new QLabel(this);
    seuilLabel->setObjectName(QStringLiteral("lSeuil"));
    // Seven decimals are kept so that a threshold can go down to 0.0000001.
    EVerifsDetailSeuil = new ThresholdEdit(7, QStringLiteral("0.00##"), this);
    EVerifsDetailSeuil->setObjectName(QStringLiteral("EVerifsDetailSeuil"));
    seuilLabel->setBuddy(EVerifsDetailSeuil);
    ckAlsoCheckNonErrors = new QCheckBox(this);
    ckAlsoCheckNonErrors->setObjectName(QStringLiteral("ckAlsoCheckNonErrors"));
    BVisualiser = new QPushButton(this);
    BVisualiser->setObjectName(QStringLiteral("BVisualiser"));
    // The error is caught inside the slot because Qt does not support exceptions passing through
    // its signal delivery. Direct callers of BVisualiserClick get the exception themselves.
    connect(BVisualiser, &QPushButton::clicked, this, [this] {
        try {
            BVisualiserClick();
        } catch (const std::exception &e) {
            kest::core::ShowErrorBox(e, this);
        }
    });
    top->addWidget(seuilLabel);
    top->addWidget(EVerifsDetailSeuil);
    top->addWidget(ckAlsoCheckNonErrors);
    top->addWidget(BVisualiser);
    top->addStretch(1);
    layout->addLayout(top);

    // The model has no parent, so the destructor deletes it explicitly, at the right moment
    // between grid and query.
    dsVerifsDetail = new kest::db::DatasetModel(qVerifsDetail, nullptr);
    dsVerifsDetail->setEditable(false);
    vVerifs = new BandedGrid(this);
    vVerifs->setObjectName(QStringLiteral("vVerifs"));
    vVerifs->setModel(dsVerifsDetail);
    layout->addWidget(vVerifs, 1);
    // Group rows never collapse: every line shows with its shares.
    vVerifs->setGroupCollapseFilter([](int) { return false; });
    connect(vVerifs, &kest::ui::DataGrid::cellDoubleClicked, this,
            [this](int sourceRow, const QString &) { vVerifsDblClick(sourceRow); });
    resize(1100, 600);
}

void TFVerifReversements::retranslate()
{
    setWindowTitle(ftext(QStringLiteral("TFVerifReversements"), QStringLiteral("Caption"),
                         QStringLiteral("Vérification des reversements")));
    // The label has no member and is found by its object name. buildWindow must have run before,
    // and the name must stay the same in both places, or the result is null.
    findChild<QLabel *>(QStringLiteral("lSeuil"))->setText(ftext(QStringLiteral("lSeuil"), QStringLiteral("Caption"), QStringLiteral("Seuil")));
    ckAlsoCheckNonErrors->setText(ftext(QStringLiteral("ckAlsoCheckNonErrors"), QStringLiteral("Caption"),
                                        QStringLiteral("Voir aussi les reversements justes")));
    BVisualiser->setText(ftext(QStringLiteral("BVisualiser"), QStringLiteral("Caption"), QStringLiteral("Visualiser")));
}

namespace {

QList<ColumnDef> detailColumns()
{
    // Builds one read-only column from a field name. Caption, format and visibility are optional:
    // col("montant") gives a visible column with an empty caption and no format, while idright is
    // passed false because it only serves for grouping and for the double click.
    auto col = [](const char *field, const QString &caption = {}, const QString &format = {}, bool visible = true) {
        ColumnDef c;
        c.field = QString::fromLatin1(field);
        c.caption = caption;
        c.visible = visible;
        c.edit.displayFormat = format;
        c.edit.readOnly = true;
        return c;
    };
    const QString pct = QStringLiteral("0.00 %");
    return {col("titrelong"), col("cocv", QStringLiteral("Code préféré")), col("idright", {}, {}, false),
            col("err", QStringLiteral("Err?")), col("diag", QStringLiteral("Diagnostic")),
            col("tagname", QStringLiteral("Tag")), col("nomsociete", QStringLiteral("Société")),
            col("nom", QStringLiteral("Acteur")), col("comesfrom", QStringLiteral("Source")),
            col("conditionname", QStringLiteral("Condition")), col("substatement", QStringLiteral("Sub statement")),
            col("code", QStringLiteral("Type droits")), col("montant"), col("revtot"),
            col("erreur", {}, QStringLiteral(",00##")), col("reversement"), col("pct", {}, pct, false),
            col("selectedqp", {}, pct), col("finalqp", {}, pct), col("baseredevance", {}, pct), col("idroy"),
            col("date_paid"), col("numrepart"), col("nomadreel"), col("idzdroits"), col("idsocori")};
}

} // namespace

// The threshold follows the check box: ticked, seuil is null; unticked with the edit at its
// initial value, seuil is 0.01. An exception in either computation leaves before ShowDetail, so
// the open list is not touched.
void TFVerifReversements::BVisualiserClick()
{
    kest::ui::WaitCursor wait;
    // 1. Opened for a work: its lines over the chosen period, every kind of right.
    if (!liPeriod->isHidden()) {
        // The parameters of an earlier run are dropped first, then each one is bound again from
        // the current controls.
        pgsp->clearBindings();
        pgsp->bind(QStringLiteral("datemin"), kest::toQDate(frmUtilPeriodSelector1->datemin()));
        pgsp->bind(QStringLiteral("datemax"), kest::toQDate(frmUtilPeriodSelector1->datemax()));
        pgsp->bind(QStringLiteral("p_idoeu"), idoeu);
        for (const QString &flag : TFDecomptesV10::FlagNames())
            pgsp->bind(flag, true);
        pgsp->bind(QStringLiteral("ignorecp"), false);
        pgsp->execSql();
    }
    // 2. Every line, or those whose error passes the threshold.
    if (ckAlsoCheckNonErrors->isChecked())
        psCalculeVerifsDetails->bind(QStringLiteral("seuil"), QVariant(), kest::db::pgtype::Numeric);
    else
        psCalculeVerifsDetails->bind(QStringLiteral("seuil"), EVerifsDetailSeuil->value());
    // 3. The checks; 4. the list, every group expanded.
    psCalculeVerifsDetails->execSql();
    ShowDetail();
}

void TFVerifReversements::ShowDetail()
{
    // Closing first makes open run the SELECT again; the rows of the previous check would
    // otherwise stay.
    qVerifsDetail->close();
    qVerifsDetail->open();
    // Empty group fields mark the first display. The columns, grouping and footer are set only
    // then, so a later run does not reset the layout the user has arranged.
    const bool first = vVerifs->groupFields().isEmpty();
    if (first) {
        vVerifs->setColumns(detailColumns(), true);
        vVerifs->setGroupFields({QStringLiteral("idright")});
        vVerifs->setFooterVisible(true);
        vVerifs->setFooterSummaries({kest::ui::SummaryItem::sum(QStringLiteral("erreur"), QStringLiteral(",00##"))});
    }
    vVerifs->expandAll();
}

void TFVerifReversements::vVerifsDblClick(int sourceRow)
{
    // A negative row stands for no data row, and before the first check the query is not open, so
    // there is no value to read.
    if (sourceRow < 0 || !qVerifsDetail->isActive())
        return;
    const QVariant id = qVerifsDetail->valueAt(sourceRow, qVerifsDetail->fieldIndex(QStringLiteral("idright")));
    if (id.isNull() || !id.isValid())
        return;
    try {
        // The record is created without a parent, so it does not depend on this window, which
        // deletes itself on closing.
        kest::records::TFFicheDroit::Create(nullptr, id.toInt());
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
}

void TFVerifReversements::closeEvent(QCloseEvent *event)
{
    // The placement is saved while the window still exists, as closing leads to its deletion. The
    // data module and its storage are both tested, since either may be absent by then.
    if (kest::core::DM && kest::core::DM->ARS)
        kest::core::DM->ARS->SavePlacement(*this, kStorage);
    QWidget::closeEvent(event);
}

} // namespace kest::statements
