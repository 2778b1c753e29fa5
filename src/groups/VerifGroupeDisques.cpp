/*
 * Gathers the SACEM payments recorded for a group of discs over a range of distributions, shows
 * them as a summary tree and a detail grid, and builds two printable reports from them. Demarre
 * drives the flow: it positions tGroupes on the group, runs qDetail, folds its rows into the
 * in-memory tables kbmoe (per work) and kbmad (finer payee lines), then fills the tree. The detail
 * report prints qDetail's rows directly, while the summary report regroups kbmad and runs two
 * queries of its own. Both take the group's identity from the current record of tGroupes and the
 * range from Private, so Demarre has to run before the report buttons are used.
 */
#include "groups/VerifGroupeDisques.h"

#include "groups/LegacyRecord_p.h"

#include "core/DataModule.h"
#include "core/DelphiFormat.h"
#include "core/RegistryStorage.h"
#include "core/Utils.h"
#include "l10n/LanguageManager.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/MemTable.h"
#include "platform/db/PgQuery.h"
#include "platform/report/ReportEngine.h"
#include "platform/report/ReportPreview.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/WaitCursor.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMdiSubWindow>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kest::groups {

using namespace kest::report;

namespace {
// Serves both as the widget's object name and as the key for the translations of the window and
// its two reports, so changing it detaches the existing translated texts.
const QString Form = QStringLiteral("TFVerifGroupeDisques");
const QString PlacePath = QStringLiteral("FVerifGroupeDisques\\");

// Binds a lookup to this window's name, so callers pass just the component, the property and the
// French text.
QString ft(const QString &component, const QString &property, const QString &text)
{
    return l10n::FormText(Form, component, property, text);
}

// A null value converts to 0.0 here, so a missing amount prints as zero euros rather than as a
// blank.
QString euros(const QVariant &v)
{
    return FormatFloat(QStringLiteral("### ##0.00"), v.toDouble()) + QStringLiteral(" €");
}
QString percent(const QVariant &v)
{
    return FormatFloat(QStringLiteral("##0.00"), v.toDouble()) + QStringLiteral(" %");
}
// Default cell format. Only a value typed exactly as QDate goes through DateToStr; a QDateTime
// would take the toString branch, and a null gives an empty string.
QString plain(const QVariant &v)
{
    return v.typeId() == QMetaType::QDate ? DateToStr(v.toDate()) : v.toString();
}

// Base of the report cells: x and y are offsets inside the band that receives the cell. Bracketed
// names in the text, such as [repde], refer to variables set on the report.
Cell text(const QString &name, double x, double y, double w, double h, const QString &t, bool bold = false)
{
    Cell c;
    c.name = name;
    c.rect = QRectF(x, y, w, h);
    c.text = t;
    c.font.setBold(bold);
    return c;
}
// Builds a cell whose content is read from the named column at rendering time. The lambda captures
// the name by value, because the argument is gone long before the report is rendered.
Cell field(const QString &name, double x, double y, double w, double h, const QString &f,
           std::function<QString(const QVariant &)> format = plain)
{
    Cell c = text(name, x, y, w, h, {});
    c.value = [f](const RenderContext &ctx) { return ctx.value(f); };
    c.format = std::move(format);
    return c;
}
// Takes the cell by value and returns the changed copy, so it can wrap text() or field() inside an
// addCell call.
Cell number(Cell c)
{
    c.alignment = Qt::AlignRight | Qt::AlignVCenter;
    return c;
}

// Shared by both reports. It relies on the DATE variable that each builder sets itself, and is
// called before TranslateReport so that its two cells are in place by then.
void footer(ReportPage &page)
{
    page.pageFooter.name = QStringLiteral("PageFooter1");
    page.pageFooter.kind = BandKind::PageFooter;
    page.pageFooter.height = 6;
    page.pageFooter.addCell(text(QStringLiteral("mPrinted"), 0, 0, 100, 6, QStringLiteral("Imprimé le [DATE]")));
    // Anchored to the right edge: the box starts 60 units before the printable width and is 60
    // wide, whatever the page width.
    Cell p = text(QStringLiteral("mPage"), page.printableWidth() - 60, 0, 60, 6,
                  QStringLiteral("Page [PAGE#] sur [TOTALPAGES#]"));
    p.alignment = Qt::AlignRight | Qt::AlignVCenter;
    page.pageFooter.addCell(p);
}

// Indexed by the integer stored in groupesdisquessuivi.type, so the order is part of the data: 0
// gives "RV SACEM" and 2 gives "Note". Inserting an entry anywhere but at the end would relabel
// existing rows, and the bound in BuildResumeReport has to follow the length.
const char *const SuiviTypes[] = {"RV SACEM", "Email SACEM", "Note", "Info affillié"};
} // namespace

// State that outlives a single call: what Demarre loaded, and what the reports and the window
// placement need later.
struct TFVerifGroupeDisques::Private {
    // A guarded pointer, which turns null by itself when the preview window is destroyed.
    QPointer<ReportPreview> preview;
    // Adapter between qDetail and the grid. It has to be dropped before qDetail is closed or
    // reopened, and the grid has to let go of it first.
    std::unique_ptr<db::DatasetModel> detailModel;
    // Bounds of the loaded distribution range, after the upper one has been defaulted; the report
    // headings print them.
    int repde = 0, repa = 0;
    // Set by the first show event. It limits the placement restore to that one show and allows the
    // save on close.
    bool shownOnce = false;
};

// Opens the list of groups at once, since it needs no parameter, but only prepares the other
// queries: their parameters are known when Demarre or BuildResumeReport runs.
TFVerifGroupeDisques::TFVerifGroupeDisques(QWidget *AOwner) : QWidget(AOwner), d(std::make_unique<Private>())
{
    setObjectName(Form);
    // Closing the window destroys the object, so callers must not keep using their pointer after a
    // close.
    setAttribute(Qt::WA_DeleteOnClose);
    db::PgConnection *cn = core::DM ? core::DM->PgConnection1 : nullptr;
    tGroupes = std::make_unique<db::PgQuery>(cn);
    tGroupes->setSql(QStringLiteral("SELECT * FROM groupesdisques"));
    tGroupes->open();
    qDetail = std::make_unique<db::PgQuery>(cn);
    // One row per matching payment line of a work on a disc of the group. The joins are inner, so
    // a work with no rights row in the range is absent, and BETWEEN includes both bounds. Type 2
    // lines count negatively: a qty of 10 becomes -10, while amountpaid is taken as stored. The
    // coalesce calls keep a reference readable when one half is null, because concatenating with
    // null would make the whole of it null.
    qDetail->setSql(QStringLiteral(
        "SELECT o.titrelong, o.cocv, d.idoeu,\n"
        "  coalesce(d.refprefixe, '') || coalesce(d.refsuffixe, '') AS refsacem,\n"
        "  r.sacem_adapayer AS adapayer, r.sharecollected AS qp,\n"
        "  CASE WHEN r.sacem_typerepart = 2 THEN -r.qty ELSE r.qty END AS qte,\n"
        "  r.amountpaid AS montant,\n"
        "  CASE WHEN r.sacem_adorigine = '000000000' THEN '*Local*' ELSE r.sacem_nomadorigine END AS iflocal,\n"
        "  r.sacem_repartorigine AS repartorigine, r.sacem_typerepart AS typerepart, r.sacem_numrepart AS numrepart\n"
        "FROM doeu d\n"
        "JOIN disques di ON di.id_disque = d.id_disque\n"
        "JOIN rights r ON r.idoeu = d.idoeu AND r.sacem_refprefixe = di.refprefixe\n"
        "  AND r.sacem_refsuffixe = di.refsuffixe AND r.sacem_numrepart BETWEEN :repartde AND :reparta\n"
        "JOIN oeu o ON o.idoeu = d.idoeu\n"
        "JOIN groupesdisqueslink l ON l.id_disque = d.id_disque AND l.id_groupesdisques = :idgd\n"
        "ORDER BY o.cocv, r.sacem_adapayer, r.sacem_repartorigine, r.sharecollected, r.qty"));
    qSuivi = std::make_unique<db::PgQuery>(cn);
    qCopyright = std::make_unique<db::PgQuery>(cn);
    // DISTINCT collapses the copies that arise when the same work sits on several discs of the
    // group. The order by title is required by BuildResumeReport, which blanks a title equal to
    // the one just before it.
    qCopyright->setSql(QStringLiteral(
        "SELECT DISTINCT ad.nom, oeu.titrelong, ca.role, ca.qpdepsacem, ca.qpdrmsacem, ca.qpphonosacem\n"
        "FROM groupesdisqueslink l\n"
        "JOIN disques di ON di.id_disque = l.id_disque\n"
        "JOIN doeu d ON d.id_disque = di.id_disque\n"
        "JOIN oeu ON oeu.idoeu = d.idoeu\n"
        "JOIN copyrightad ca ON ca.idoeu = oeu.idoeu\n"
        "JOIN ad ON ad.idad = ca.idad\n"
        "WHERE l.id_groupesdisques = :id_groupesdisques\n"
        "ORDER BY oeu.titrelong, ad.nom"));

    // Totals per work, keyed by idoeu: Demarre looks a work up here before adding it, so each
    // idoeu has a single record.
    kbmoe = std::make_unique<db::MemTable>(QList<db::MemField>{
        {QStringLiteral("titrelong"), QMetaType::QString, 50},
        {QStringLiteral("inc"), QMetaType::Int},
        {QStringLiteral("adapayer"), QMetaType::QString, 20},
        {QStringLiteral("montant"), QMetaType::Double},
        {QStringLiteral("qte"), QMetaType::Int},
        {QStringLiteral("idoeu"), QMetaType::Int},
        {QStringLiteral("cocv"), QMetaType::QString, 10}});
    // Lines below the work level, separated by payee, share and quantity. They become the child
    // nodes of the tree and the source of the per-work section of the summary report.
    kbmad = std::make_unique<db::MemTable>(QList<db::MemField>{
        {QStringLiteral("adapayer"), QMetaType::QString, 20},
        {QStringLiteral("iflocal"), QMetaType::QString, 20},
        {QStringLiteral("qte"), QMetaType::Int},
        {QStringLiteral("montant"), QMetaType::Double},
        {QStringLiteral("qp"), QMetaType::Double},
        {QStringLiteral("titrelong"), QMetaType::QString, 50},
        {QStringLiteral("inc"), QMetaType::Int},
        {QStringLiteral("idoeu"), QMetaType::Int}});

    tvResume = new QTreeWidget;
    tvResume->setObjectName(QStringLiteral("tvResume"));
    tvResume->setColumnCount(6);
    gDetail = new ui::DataGrid;
    gDetail->setObjectName(QStringLiteral("gDetail"));
    gDetail->setEditable(false);
    gDetail->setFooterVisible(true);
    Lresume = new QLabel;
    Lresume->setObjectName(QStringLiteral("Lresume"));
    BDetail = new QPushButton;
    BDetail->setObjectName(QStringLiteral("BDetail"));
    BResume = new QPushButton;
    BResume->setObjectName(QStringLiteral("BResume"));
    BResume->setDefault(true);
    CBShowSecret = new QCheckBox;
    CBShowSecret->setObjectName(QStringLiteral("CBShowSecret"));
    connect(BDetail, &QPushButton::clicked, this, [this] { BDetailClick(); });
    connect(BResume, &QPushButton::clicked, this, [this] { BResumeClick(); });

    auto *top = new QHBoxLayout;
    top->addWidget(Lresume, 1);
    top->addWidget(CBShowSecret);
    top->addWidget(BDetail);
    top->addWidget(BResume);
    auto *detailBox = new QWidget;
    auto *dl = new QVBoxLayout(detailBox);
    auto *detailTitle = new QLabel;
    // This label has no member variable: retranslate finds it again through this object name.
    detailTitle->setObjectName(QStringLiteral("lDetail"));
    dl->addWidget(detailTitle);
    dl->addWidget(gDetail, 1);
    auto *split = new QSplitter(Qt::Vertical);
    split->addWidget(tvResume);
    split->addWidget(detailBox);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(split, 1);
    // Has to come after the layouts are built, because the label lDetail becomes a descendant of
    // this window only once its box and the splitter are inserted.
    retranslate();
    l10n::registerRetranslate(this, [this] { retranslate(); });
}

// The explicit delete is needed because C++ destroys the members of this class, including the
// queries and the model, before the QWidget base destructor removes the child widgets. Left to Qt,
// the grid would outlive the data it points to.
TFVerifGroupeDisques::~TFVerifGroupeDisques()
{
    delete gDetail; // before the models it shows
}

// Reapplies the captions in place, so it can run again at any time without touching the loaded
// data. The grid's columns and the group line are set by Demarre instead.
void TFVerifGroupeDisques::retranslate()
{
    setWindowTitle(ft(QStringLiteral("Self"), QStringLiteral("Caption"), QStringLiteral("Vérification phono pour le groupe de disques")));
    BDetail->setText(ft(QStringLiteral("BDetail"), QStringLiteral("Caption"), QStringLiteral("Visualiser Détail")));
    BResume->setText(ft(QStringLiteral("BResume"), QStringLiteral("Caption"), QStringLiteral("Visualiser Résumé")));
    CBShowSecret->setText(ft(QStringLiteral("CBShowSecret"), QStringLiteral("Caption"), QStringLiteral("Imprimer les infos confidentielles")));
    if (auto *l = findChild<QLabel *>(QStringLiteral("lDetail")))
        l->setText(ft(QStringLiteral("lDetail"), QStringLiteral("Caption"), QStringLiteral("Détail par titre / bénéficiaire")));
    // The order fixes the meaning of the column indexes 0 to 5 that fillSummaryTree writes to.
    tvResume->setHeaderLabels({ft(QStringLiteral("tvResume"), QStringLiteral("Titre"), QStringLiteral("Titre")),
                               ft(QStringLiteral("tvResume"), QStringLiteral("AdAPayer"), QStringLiteral("AD à payer")),
                               ft(QStringLiteral("tvResume"), QStringLiteral("Local"), QStringLiteral("Local")),
                               ft(QStringLiteral("tvResume"), QStringLiteral("QP"), QStringLiteral("QP")),
                               ft(QStringLiteral("tvResume"), QStringLiteral("Montant"), QStringLiteral("Montant")),
                               ft(QStringLiteral("tvResume"), QStringLiteral("Quantites"), QStringLiteral("Quantités"))});
}

// Picks the widget whose geometry matters to the user: inside an MDI area that is the enclosing
// subwindow, otherwise this window. Save and restore both go through here, so they act on the same
// kind of frame.
QWidget *TFVerifGroupeDisques::placeWidget() const
{
    QWidget *p = parentWidget();
    return p && qobject_cast<QMdiSubWindow *>(p) ? p : const_cast<TFVerifGroupeDisques *>(this);
}

// The stored placement is applied on the first show only; hiding and showing the window again
// keeps the position the user has given it since.
void TFVerifGroupeDisques::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!d->shownOnce && core::DM && core::DM->ARS)
        core::DM->ARS->RestorePlacement(*placeWidget(), PlacePath);
    d->shownOnce = true;
}

// Stores the placement while the window still has its geometry, then releases the data from the
// outside in: the grid drops the model, the model is destroyed, and only then is the query closed.
void TFVerifGroupeDisques::closeEvent(QCloseEvent *event)
{
    // A window that was never shown has no placement chosen by the user, so nothing is written
    // over the stored one.
    if (d->shownOnce && core::DM && core::DM->ARS)
        core::DM->ARS->SavePlacement(*placeWidget(), PlacePath);
    gDetail->setModel(nullptr);
    d->detailModel.reset();
    qDetail->close();
    event->accept();
}

// Moves tGroupes to the given group and reports whether it was found. The current record matters
// beyond this call, since Demarre's heading and both reports read the group's fields from it.
bool TFVerifGroupeDisques::GotoGroupe(int IdGroupeDisques)
{
    return tGroupes->locate(QStringLiteral("id_groupesdisques"), IdGroupeDisques);
}

// Loads a group for the distributions from RepartitionDe to RepartitionA and refreshes the whole
// window. It can be called again on the same window: the old model and query result are dropped
// first, and the two tables are emptied before they are refilled.
void TFVerifGroupeDisques::Demarre(int IdGroupeDisques, int RepartitionDe, int RepartitionA)
{
    ui::WaitCursor wait;
    // Zero stands for an open upper end: a call with 650 and 0 covers 650 to 999, and the heading
    // shows 999.
    if (RepartitionA == 0)
        RepartitionA = 999;
    d->repde = RepartitionDe;
    d->repa = RepartitionA;
    if (tGroupes->value(QStringLiteral("id_groupesdisques")).toInt() != IdGroupeDisques)
        GotoGroupe(IdGroupeDisques);
    // The grid must lose the model before the model is destroyed, and the model must be gone
    // before the query it reads is closed and given new parameters.
    gDetail->setModel(nullptr);
    d->detailModel.reset();
    qDetail->close();
    qDetail->bind(QStringLiteral("idgd"), IdGroupeDisques);
    qDetail->bind(QStringLiteral("repartde"), RepartitionDe);
    qDetail->bind(QStringLiteral("reparta"), RepartitionA);
    const QString nom = tGroupes->value(QStringLiteral("nom")).toString();
    const QString interprete = tGroupes->value(QStringLiteral("interprete")).toString();
    Lresume->setText(QStringLiteral(" Groupe : ") + nom + QStringLiteral(" (") + interprete + QStringLiteral(")\r\n")
                     + QStringLiteral(" Répartitions:  ") + QString::number(RepartitionDe) + QStringLiteral(" à ")
                     + QString::number(RepartitionA));
    // The window is brought up before the query runs, so the user already sees the heading while
    // the rows load.
    if (!isVisible())
        core::ShowMdiChild(this);
    // Collapses the tree on every way out of the method, including an exception from the query or
    // the fill. Being declared after the wait cursor, it is destroyed before it.
    struct Restore {
        TFVerifGroupeDisques *w;
        ~Restore() { w->tvResume->collapseAll(); }
    } restore{this};
    qDetail->open();
    // Each beginUpdate needs its endUpdate even on failure, which is why the fill loop sits in a
    // try block.
    kbmad->beginUpdate();
    kbmoe->beginUpdate();
    // The loop below addresses records by position, so the tables are filled without a sort order
    // and get their indexes once the rows are complete.
    kbmad->setIndexFieldNames({});
    kbmoe->setIndexFieldNames({});
    kbmad->clear();
    kbmoe->clear();
    try {
        for (int row = 0; row < qDetail->recordCount(); ++row) {
            // Reads a column of the given row by name, without moving the query's current record.
            auto v = [&](const char *f) { return qDetail->valueAt(row, qDetail->fieldIndex(QLatin1String(f))); };
            const QVariant idoeu = v("idoeu"), adapayer = v("adapayer"), qp = v("qp"), qte = v("qte");
            const double montant = v("montant").toDouble();
            // Linear search for a line with the same work, payee, share and quantity. It runs once
            // per query row, so the cost grows with rows times lines.
            int found = -1;
            for (int i = 0; i < kbmad->recordCount() && found < 0; ++i)
                if (kbmad->value(i, QStringLiteral("idoeu")) == idoeu
                    && kbmad->value(i, QStringLiteral("adapayer")).toString() == adapayer.toString()
                    && kbmad->value(i, QStringLiteral("qp")) == qp && kbmad->value(i, QStringLiteral("qte")) == qte)
                    found = i;
            if (found >= 0) {
                kbmad->setValue(found, QStringLiteral("montant"), kbmad->value(found, QStringLiteral("montant")).toDouble() + montant);
                kbmad->setValue(found, QStringLiteral("qte"), kbmad->value(found, QStringLiteral("qte")).toInt() + qte.toInt());
                kbmad->setValue(found, QStringLiteral("titrelong"), v("titrelong"));
                kbmad->setValue(found, QStringLiteral("iflocal"), v("iflocal"));
            } else {
                // The record count is read before the new record exists, so inc numbers the lines
                // from 1 in order of arrival.
                kbmad->appendRecord({{QStringLiteral("idoeu"), idoeu},
                                     {QStringLiteral("titrelong"), v("titrelong")},
                                     {QStringLiteral("adapayer"), adapayer},
                                     {QStringLiteral("qp"), qp},
                                     {QStringLiteral("montant"), montant},
                                     {QStringLiteral("qte"), qte},
                                     {QStringLiteral("iflocal"), v("iflocal")},
                                     {QStringLiteral("inc"), kbmad->recordCount() + 1}});
            }
            // Works are matched on idoeu alone. Rows of 3.00 for 10 copies and 1.50 for 4 copies
            // of the same work give one record with 4.50 and 14, and a negative quantity lowers
            // the count. The payee, title and cocv stay those of the first row met.
            const int work = kbmoe->locate(QStringLiteral("idoeu"), idoeu);
            if (work >= 0) {
                kbmoe->setValue(work, QStringLiteral("montant"), kbmoe->value(work, QStringLiteral("montant")).toDouble() + montant);
                kbmoe->setValue(work, QStringLiteral("qte"), kbmoe->value(work, QStringLiteral("qte")).toInt() + qte.toInt());
            } else {
                kbmoe->appendRecord({{QStringLiteral("idoeu"), idoeu},
                                     {QStringLiteral("cocv"), v("cocv")},
                                     {QStringLiteral("titrelong"), v("titrelong")},
                                     {QStringLiteral("adapayer"), adapayer},
                                     {QStringLiteral("qte"), qte.toInt()},
                                     {QStringLiteral("montant"), montant},
                                     {QStringLiteral("inc"), kbmoe->recordCount() + 1}});
            }
        }
    } catch (...) {
        // Leaves update mode on both tables before passing the error on, so they are usable again
        // on a later call.
        kbmoe->endUpdate();
        kbmad->endUpdate();
        throw;
    }
    kbmoe->setIndexFieldNames({QStringLiteral("idoeu")});
    // With idoeu as the leading key, the lines of a work lie next to each other. BuildResumeReport
    // depends on this, because it closes a work's total as soon as idoeu changes.
    kbmad->setIndexFieldNames({QStringLiteral("idoeu"), QStringLiteral("adapayer"), QStringLiteral("qp"), QStringLiteral("qte")});
    kbmoe->endUpdate();
    kbmad->endUpdate();

    // The grid shows the rows of qDetail as queried, not the folded lines of kbmad, so it can hold
    // more lines than the tree.
    d->detailModel = std::make_unique<db::DatasetModel>(qDetail.get());
    d->detailModel->setEditable(false);
    gDetail->setModel(d->detailModel.get());
    gDetail->setColumns({detail::column(QStringLiteral("titrelong"), QStringLiteral("Titre")),
                         detail::column(QStringLiteral("adapayer"), QStringLiteral("Bénéficiaire")),
                         detail::column(QStringLiteral("iflocal"), QStringLiteral("Type ad")),
                         detail::column(QStringLiteral("qte"), QStringLiteral("Quantité")),
                         detail::column(QStringLiteral("montant"), QStringLiteral("Montant")),
                         detail::column(QStringLiteral("qp"), QStringLiteral("QP")),
                         detail::column(QStringLiteral("repartorigine"), QStringLiteral("Répartition"))},
                        true);
    // The grid groups by title text, whereas the detail report groups by idoeu: two works sharing
    // a title fall under one heading here and under two on paper.
    gDetail->setGroupFields({QStringLiteral("titrelong")});
    gDetail->setSortKeys({{QStringLiteral("titrelong"), Qt::DescendingOrder}});
    gDetail->setFooterSummaries({ui::SummaryItem::sum(QStringLiteral("qte"), QStringLiteral("0")),
                                 ui::SummaryItem::sum(QStringLiteral("montant"), QStringLiteral("# ### ##0.00"))});
    fillSummaryTree();
}

// Rebuilds the tree from the two tables: one top node per kbmoe record, with the kbmad lines of
// the same idoeu below it. It reads nothing from the database and expects Demarre to have
// completed both tables.
void TFVerifGroupeDisques::fillSummaryTree()
{
    tvResume->clear();
    for (int w = 0; w < kbmoe->recordCount(); ++w) {
        const QVariant idoeu = kbmoe->value(w, QStringLiteral("idoeu"));
        // Constructing an item with a parent inserts it and hands over ownership, so clear() at
        // the next load frees the nodes.
        auto *work = new QTreeWidgetItem(tvResume);
        work->setText(0, kbmoe->value(w, QStringLiteral("titrelong")).toString());
        work->setText(1, kbmoe->value(w, QStringLiteral("adapayer")).toString());
        // Columns 2 and 3 stay empty on a work, since the origin and the share belong to the payee
        // lines.
        work->setText(4, FormatFloat(QStringLiteral("# ### ##0.00"), kbmoe->value(w, QStringLiteral("montant")).toDouble()));
        work->setText(5, QString::number(kbmoe->value(w, QStringLiteral("qte")).toInt()));
        for (int a = 0; a < kbmad->recordCount(); ++a) {
            // The whole of kbmad is scanned for each work, so this test, not the sort order,
            // decides which lines belong to it.
            if (kbmad->value(a, QStringLiteral("idoeu")) != idoeu)
                continue;
            auto *payee = new QTreeWidgetItem(work);
            payee->setText(1, kbmad->value(a, QStringLiteral("adapayer")).toString());
            payee->setText(2, kbmad->value(a, QStringLiteral("iflocal")).toString());
            payee->setText(3, FormatFloat(QStringLiteral("##0.00"), kbmad->value(a, QStringLiteral("qp")).toDouble()));
            payee->setText(4, FormatFloat(QStringLiteral("# ### ##0.00"), kbmad->value(a, QStringLiteral("montant")).toDouble()));
            payee->setText(5, QString::number(kbmad->value(a, QStringLiteral("qte")).toInt()));
        }
    }
}

// Lays out the report over qDetail's current result, without querying again. Each work gets a
// header, its payment lines and subtotals, and the report ends with a general total.
std::unique_ptr<Report> TFVerifGroupeDisques::BuildDetailReport() const
{
    auto rep = std::make_unique<Report>();
    rep->name = QStringLiteral("frxDetail");
    // Uses the same component name and French text as the title cell below, so the report's title
    // and its printed heading are translated together.
    rep->title = ft(QStringLiteral("mTitleDetail"), QStringLiteral("Memo.UTF8W"), QStringLiteral("VERIFICATION DU GROUPE (détail)"));
    const QString nom = tGroupes->value(QStringLiteral("nom")).toString();
    rep->setVariable(QStringLiteral("numsup"), tGroupes->value(QStringLiteral("reference")).toString());
    // Combined once here, for instance as "Nom (Interprète)", because the subtitle cell refers to
    // it as the single variable [titresup].
    rep->setVariable(QStringLiteral("titresup"),
                     nom + QStringLiteral(" (") + tGroupes->value(QStringLiteral("interprete")).toString() + u')');
    rep->setVariable(QStringLiteral("repde"), d->repde);
    rep->setVariable(QStringLiteral("repa"), d->repa);
    rep->setVariable(QStringLiteral("DATE"), DateToStr(QDate::currentDate()));
    ReportPage &page = rep->addPage();
    const double w = page.printableWidth();
    page.title.name = QStringLiteral("ReportTitle1");
    page.title.kind = BandKind::ReportTitle;
    page.title.height = 24;
    // Named apart from the summary's title: both reports are translated under the window's name.
    Cell t = text(QStringLiteral("mTitleDetail"), 0, 0, w, 9, QStringLiteral("VERIFICATION DU GROUPE (détail)"), true);
    t.font.setPointSize(14);
    t.alignment = Qt::AlignCenter;
    page.title.addCell(t);
    Cell sup = text(QStringLiteral("mSupport"), 0, 10, w, 6, QStringLiteral("[titresup] [numsup]"));
    sup.alignment = Qt::AlignCenter;
    page.title.addCell(sup);
    Cell reps = text(QStringLiteral("mRepartitions"), 0, 16, w, 6, QStringLiteral("Repartitions [repde] à [repa]"));
    reps.alignment = Qt::AlignCenter;
    page.title.addCell(reps);

    DataSection s;
    s.name = QStringLiteral("MasterData1");
    s.rows = rowsOf(*qDetail);
    s.shading = Shading{QColor(235, 235, 235), false, false};
    // The names given here are the ones the footers pass to sum(), so renaming an aggregate means
    // changing both places.
    s.aggregates.push_back({QStringLiteral("qte"), [](const RenderContext &c) { return c.value(QStringLiteral("qte")).toDouble(); }});
    s.aggregates.push_back({QStringLiteral("montant"), [](const RenderContext &c) { return c.value(QStringLiteral("montant")).toDouble(); }});
    Group g;
    g.name = QStringLiteral("GroupOeuvre");
    // Breaking on the work's id instead of its title keeps different works with the same title in
    // separate groups with their own subtotals.
    g.key = [](const RenderContext &c) { return c.value(QStringLiteral("idoeu")); };
    g.reprintHeader = true;
    g.header.name = QStringLiteral("GroupHeader1");
    g.header.kind = BandKind::GroupHeader;
    g.header.height = 8;
    g.header.addCell(field(QStringLiteral("mGroupTitre"), 0, 1, w - 40, 7, QStringLiteral("titrelong"))).font.setBold(true);
    g.header.addCell(field(QStringLiteral("mGroupCocv"), w - 40, 1, 40, 7, QStringLiteral("cocv")));
    Band heads;
    heads.name = QStringLiteral("ChildHeads");
    heads.kind = BandKind::Child;
    heads.height = 6;
    // Left edges of the seven columns. The headings, data cells and totals all derive from them,
    // so moving an edge keeps the three aligned.
    const double xs[] = {0, 60, 75, 95, 125, 145, 170};
    // (box, text): each heading box is translated under its name
    const std::pair<const char *, const char *> headTexts[] = {
        {"mHead1", "Ayant droit"}, {"mHead2", "Type"}, {"mHead3", "Quantité"}, {"mHead4", "Montant"},
        {"mHead5", "QP"}, {"mHead6", "Repart"}, {"mHead7", "Réf SACEM"}};
    for (int i = 0; i < 7; ++i) {
        // A column runs to the next edge and the last one to the page width: the second is 75 - 60
        // = 15 wide, the seventh w - 170. The loop bound and the test on 6 follow the number of
        // columns.
        const double cw = (i < 6 ? xs[i + 1] : w) - xs[i];
        Cell h = text(QLatin1String(headTexts[i].first), xs[i], 0, cw, 6, QString::fromUtf8(headTexts[i].second), true);
        h.border = Border::bottomLine(0.3);
        heads.addCell(h);
    }
    // The headings hang under the group header as a child band, so they are printed per work and
    // not just once per page. The band is moved, so it has to be complete by now.
    g.header.children.push_back(std::move(heads));
    g.footer.name = QStringLiteral("GroupFooter1");
    g.footer.kind = BandKind::GroupFooter;
    g.footer.height = 7;
    Cell fq = number(text(QStringLiteral("mSumQte"), xs[2], 1, xs[3] - xs[2], 6, {}, true));
    fq.value = [](const RenderContext &c) { return c.sum(QStringLiteral("qte")); };
    fq.border = Border::topLine(0.2);
    g.footer.addCell(fq);
    Cell fm = number(text(QStringLiteral("mSumMontant"), xs[3], 1, xs[4] - xs[3], 6, {}, true));
    fm.value = [](const RenderContext &c) { return c.sum(QStringLiteral("montant")); };
    fm.format = euros;
    fm.border = Border::topLine(0.2);
    g.footer.addCell(fm);
    s.groups.push_back(std::move(g));

    s.data.name = QStringLiteral("MasterData1");
    s.data.height = 5.5;
    Cell payee = text(QStringLiteral("mAdapayer"), xs[0], 0, xs[1] - xs[0], 5.5, {});
    // The payee and the origin share one column, joined by a space, which puts *Local* right after
    // the name on lines whose origin code is nine zeros.
    payee.value = [](const RenderContext &c) {
        return QVariant(c.value(QStringLiteral("adapayer")).toString() + u' ' + c.value(QStringLiteral("iflocal")).toString());
    };
    s.data.addCell(payee);
    s.data.addCell(field(QStringLiteral("mTyperepart"), xs[1], 0, xs[2] - xs[1], 5.5, QStringLiteral("typerepart")));
    s.data.addCell(number(field(QStringLiteral("mQte"), xs[2], 0, xs[3] - xs[2], 5.5, QStringLiteral("qte"))));
    s.data.addCell(number(field(QStringLiteral("mMontant"), xs[3], 0, xs[4] - xs[3], 5.5, QStringLiteral("montant"), euros)));
    s.data.addCell(number(field(QStringLiteral("mQp"), xs[4], 0, xs[5] - xs[4], 5.5, QStringLiteral("qp"), percent)));
    // The Repart column, from 145 to 170, carries two cells: a gap of 2, then 10 for the origin in
    // bold and 13 for the number in brackets, which makes up its 25 units.
    Cell orig = field(QStringLiteral("mRepartorigine"), xs[5] + 2, 0, 10, 5.5, QStringLiteral("repartorigine"));
    orig.font.setBold(true);
    s.data.addCell(orig);
    s.data.addCell(field(QStringLiteral("mNumrepart"), xs[5] + 12, 0, 13, 5.5, QStringLiteral("numrepart"),
                         [](const QVariant &v) { return QStringLiteral("(") + v.toString() + u')'; }));
    s.data.addCell(field(QStringLiteral("mRefsacem"), xs[6], 0, w - xs[6], 5.5, QStringLiteral("refsacem")));
    page.sections.push_back(std::move(s));

    page.summary.name = QStringLiteral("ReportSummary1");
    page.summary.kind = BandKind::Summary;
    page.summary.height = 9;
    // The label spans the first three columns, so the amount beside it falls exactly under the
    // Montant column.
    page.summary.addCell(text(QStringLiteral("mTotalLabel"), 0, 2, xs[3], 6, QStringLiteral("TOTAL GÉNÉRAL"), true));
    Cell total = number(text(QStringLiteral("mTotal"), xs[3], 2, xs[4] - xs[3], 6, {}, true));
    total.value = [](const RenderContext &c) { return c.sum(QStringLiteral("montant")); };
    total.format = euros;
    page.summary.addCell(total);
    footer(page);
    // Comes last because it works on the assembled report: a cell added after this call would keep
    // its French text.
    core::TranslateReport(*rep, Form);
    return rep;
}

std::unique_ptr<Report> TFVerifGroupeDisques::BuildResumeReport()
{
    const int id = tGroupes->value(QStringLiteral("id_groupesdisques")).toInt();
    QString sql = QStringLiteral("SELECT datesuivi, type, titre, notes, issecret FROM groupesdisquessuivi "
                                 "WHERE id_groupesdisques=:id_groupesdisques ");
    // Confidential entries are filtered out in SQL, so without the tick they never reach the
    // report. The coalesce treats a null flag as not confidential, which keeps such rows; a bare
    // NOT on null would have dropped them.
    if (!CBShowSecret->isChecked())
        sql += QStringLiteral("AND NOT coalesce(issecret,false) ");
    sql += QStringLiteral("ORDER BY datesuivi DESC ");
    // The text changes with the checkbox, so the query is closed, given its SQL, bound and opened
    // again on each call, in that order.
    qSuivi->close();
    qSuivi->setSql(sql);
    qSuivi->bind(QStringLiteral("id_groupesdisques"), id);
    qSuivi->open();
    qCopyright->close();
    qCopyright->bind(QStringLiteral("id_groupesdisques"), id);
    qCopyright->open();

    auto rep = std::make_unique<Report>();
    rep->name = QStringLiteral("frxResume");
    rep->title = ft(QStringLiteral("mTitle"), QStringLiteral("Memo.UTF8W"), QStringLiteral("ANALYSE DU GROUPE DE DISQUES"));
    rep->setVariable(QStringLiteral("repde"), d->repde);
    rep->setVariable(QStringLiteral("repa"), d->repa);
    rep->setVariable(QStringLiteral("DATE"), DateToStr(QDate::currentDate()));
    ReportPage &page = rep->addPage();
    const double w = page.printableWidth();
    page.title.name = QStringLiteral("ReportTitle1");
    page.title.kind = BandKind::ReportTitle;
    page.title.height = 18;
    Cell t = text(QStringLiteral("mTitle"), 0, 0, w, 9, QStringLiteral("ANALYSE DU GROUPE DE DISQUES"), true);
    t.font.setPointSize(14);
    t.alignment = Qt::AlignCenter;
    page.title.addCell(t);
    Cell reps = text(QStringLiteral("mRepartitions"), 0, 10, w, 6, QStringLiteral("Repartitions [repde] à [repa]"));
    reps.alignment = Qt::AlignCenter;
    page.title.addCell(reps);

    // The group
    auto group = std::make_shared<ValueRows>();
    QVariantHash g;
    for (const char *f : {"nom", "interprete", "label", "reference", "datesortie", "notes"})
        g.insert(QLatin1String(f), tGroupes->value(QLatin1String(f)));
    group->append(g);
    DataSection sg;
    sg.name = QStringLiteral("MasterGroupe");
    sg.rows = group;
    sg.data.name = QStringLiteral("MasterGroupe");
    const std::pair<const char *, const char *> lines[] = {
        {"Nom", "nom"}, {"Interprète", "interprete"}, {"Label", "label"}, {"Référence", "reference"},
        {"Date de sortie", "datesortie"}};
    // Advances by 6 per line, so the five lines end at 30 and the band gets a height of 33,
    // leaving a gap of 3 below. Adding a pair to the list needs no other change.
    double y = 0;
    for (const auto &[label, f] : lines) {
        sg.data.addCell(text(QStringLiteral("mL") + QLatin1String(f), 0, y, 40, 6, QString::fromUtf8(label), true));
        sg.data.addCell(field(QStringLiteral("mG") + QLatin1String(f), 40, y, w - 40, 6, QLatin1String(f)));
        y += 6;
    }
    sg.data.height = y + 3;
    page.sections.push_back(std::move(sg));

    // The copyright lines, each title shown once
    auto lignes = std::make_shared<ValueRows>();
    // Holds the title of the preceding row, also when that title was blanked in the output. Three
    // rows titled A, A and B therefore print A, an empty cell and B.
    QString previous;
    for (qCopyright->first(); !qCopyright->eof(); qCopyright->next()) {
        QVariantHash row;
        for (const char *f : {"nom", "role", "qpdepsacem", "qpdrmsacem", "qpphonosacem"})
            row.insert(QLatin1String(f), qCopyright->value(QLatin1String(f)));
        const QString titre = qCopyright->value(QStringLiteral("titrelong")).toString();
        row.insert(QStringLiteral("titre"), titre == previous ? QString() : titre);
        previous = titre;
        lignes->append(row);
    }
    DataSection sc;
    sc.name = QStringLiteral("MasterCopyright");
    sc.rows = lignes;
    sc.header.name = QStringLiteral("HeaderCopyright");
    sc.header.kind = BandKind::ColumnHeader;
    sc.header.height = 6;
    // Left edges of the six columns, used for both headings and data. The percentages take the
    // middle three, and the title gets whatever is left up to the page width.
    const double cx[] = {0, 55, 70, 88, 106, 124};
    const std::pair<const char *, const char *> cheads[] = {
        {"mCHead1", "Ayants droit"}, {"mCHead2", "Rôle"}, {"mCHead3", "% DEP"},
        {"mCHead4", "% DRM"}, {"mCHead5", "% PHONO"}, {"mCHead6", "Titre"}};
    for (int i = 0; i < 6; ++i) {
        const double cw = (i < 5 ? cx[i + 1] : w) - cx[i];
        Cell h = text(QLatin1String(cheads[i].first), cx[i], 0, cw, 6, QString::fromUtf8(cheads[i].second), true);
        h.border = Border::bottomLine(0.3);
        sc.header.addCell(h);
    }
    sc.data.name = QStringLiteral("MasterCopyright");
    sc.data.height = 5;
    // Unlike euros and percent, this leaves a null blank, so a share that was never entered can be
    // told from a share of 0.
    auto num = [](const QVariant &v) { return v.isNull() ? QString() : FormatFloat(QStringLiteral("# ##0.00"), v.toDouble()); };
    sc.data.addCell(field(QStringLiteral("mCNom"), cx[0], 0, cx[1], 5, QStringLiteral("nom")));
    sc.data.addCell(field(QStringLiteral("mCRole"), cx[1], 0, cx[2] - cx[1], 5, QStringLiteral("role")));
    sc.data.addCell(number(field(QStringLiteral("mCDep"), cx[2], 0, cx[3] - cx[2], 5, QStringLiteral("qpdepsacem"), num)));
    sc.data.addCell(number(field(QStringLiteral("mCDrm"), cx[3], 0, cx[4] - cx[3], 5, QStringLiteral("qpdrmsacem"), num)));
    sc.data.addCell(number(field(QStringLiteral("mCPhono"), cx[4], 0, cx[5] - cx[4], 5, QStringLiteral("qpphonosacem"), num)));
    // Shifted by 2 because the column to its left is aligned right, and its digits would otherwise
    // touch the title.
    sc.data.addCell(field(QStringLiteral("mCTitre"), cx[5] + 2, 0, w - cx[5] - 2, 5, QStringLiteral("titre")));
    page.sections.push_back(std::move(sc));

    // The group's notes
    DataSection sn;
    sn.name = QStringLiteral("MasterNotes");
    sn.rows = group;
    sn.data.name = QStringLiteral("MasterNotes");
    sn.data.height = 8;
    Cell notes = field(QStringLiteral("mGnotes"), 0, 2, w, 6, QStringLiteral("notes"));
    notes.wordWrap = true;
    sn.data.addCell(notes);
    page.sections.push_back(std::move(sn));

    // Per work: quantities, amounts and a share
    auto works = std::make_shared<ValueRows>();
    // Walks the lines in runs of equal idoeu. The outer loop has no increment: the inner one takes
    // at least the first line of the run and leaves i on the next work. Lines of 10 copies at 3.00
    // with share 25, then 4 copies at 1.50 with share 50, give one row with 14 copies, 4.50 and
    // share 50, since qp and titre keep the last line's value while the others add up.
    for (int i = 0; i < kbmad->recordCount();) {
        const QVariant idoeu = kbmad->value(i, QStringLiteral("idoeu"));
        double qte = 0, montant = 0;
        QVariant qp, titre;
        for (; i < kbmad->recordCount() && kbmad->value(i, QStringLiteral("idoeu")) == idoeu; ++i) {
            qte += kbmad->value(i, QStringLiteral("qte")).toDouble();
            montant += kbmad->value(i, QStringLiteral("montant")).toDouble();
            qp = kbmad->value(i, QStringLiteral("qp"));
            titre = kbmad->value(i, QStringLiteral("titrelong"));
        }
        works->append({{QStringLiteral("titrelong"), titre},
                       {QStringLiteral("qte"), qte},
                       {QStringLiteral("montant"), montant},
                       {QStringLiteral("qp"), qp}});
    }
    DataSection sw;
    sw.name = QStringLiteral("MasterOeuvres");
    sw.rows = works;
    sw.shading = Shading{QColor(220, 235, 250), false, false};
    // Only the amount is declared as an aggregate, so the footer can total that column alone.
    sw.aggregates.push_back({QStringLiteral("montant"), [](const RenderContext &c) { return c.value(QStringLiteral("montant")).toDouble(); }});
    sw.header.name = QStringLiteral("HeaderOeuvres");
    sw.header.kind = BandKind::ColumnHeader;
    sw.header.height = 9;
    const double wx[] = {0, 110, 135, 165};
    const std::pair<const char *, const char *> wheads[] = {
        {"mWHead1", "Titre"}, {"mWHead2", "Quantité"}, {"mWHead3", "Montant"}, {"mWHead4", "QP"}};
    for (int i = 0; i < 4; ++i) {
        const double cw = (i < 3 ? wx[i + 1] : w) - wx[i];
        // Starts at 3 in a band 9 high, which sets the headings apart from the notes printed above
        // them.
        Cell h = text(QLatin1String(wheads[i].first), wx[i], 3, cw, 6, QString::fromUtf8(wheads[i].second), true);
        h.border = Border::bottomLine(0.3);
        sw.header.addCell(h);
    }
    sw.data.name = QStringLiteral("MasterOeuvres");
    sw.data.height = 5.5;
    sw.data.addCell(field(QStringLiteral("mWTitre"), wx[0], 0, wx[1], 5.5, QStringLiteral("titrelong")));
    sw.data.addCell(number(field(QStringLiteral("mWQte"), wx[1], 0, wx[2] - wx[1], 5.5, QStringLiteral("qte"))));
    sw.data.addCell(number(field(QStringLiteral("mWMontant"), wx[2], 0, wx[3] - wx[2], 5.5, QStringLiteral("montant"), euros)));
    sw.data.addCell(number(field(QStringLiteral("mWQp"), wx[3], 0, w - wx[3], 5.5, QStringLiteral("qp"), percent)));
    sw.footer.name = QStringLiteral("FooterOeuvres");
    sw.footer.kind = BandKind::ColumnFooter;
    sw.footer.height = 7;
    sw.footer.addCell(text(QStringLiteral("mWTotalLabel"), wx[0], 1, wx[2], 6, QStringLiteral("Total :"), true));
    Cell wt = number(text(QStringLiteral("mWTotal"), wx[2], 1, wx[3] - wx[2], 6, {}, true));
    wt.value = [](const RenderContext &c) { return c.sum(QStringLiteral("montant")); };
    wt.format = euros;
    sw.footer.addCell(wt);
    page.sections.push_back(std::move(sw));

    // Follow-up messages
    DataSection ss;
    ss.name = QStringLiteral("MasterSuivi");
    ss.rows = rowsOf(*qSuivi);
    ss.header.name = QStringLiteral("HeaderSuivi");
    ss.header.kind = BandKind::ColumnHeader;
    // Room for the section title from 3 to 10 and, directly below it, the column headings from 10
    // to 16.
    ss.header.height = 16;
    Cell sh = text(QStringLiteral("mSuiviTitle"), 0, 3, w, 7, QStringLiteral("Réclamations / Suivi"), true);
    sh.font.setPointSize(11);
    ss.header.addCell(sh);
    const double sx[] = {0, 25, 55, 160};
    const std::pair<const char *, const char *> sheads[] = {
        {"mSHead1", "Date"}, {"mSHead2", "Type"}, {"mSHead3", "Titre"}, {"mSHead4", "Confidentiel"}};
    for (int i = 0; i < 4; ++i) {
        const double cw = (i < 3 ? sx[i + 1] : w) - sx[i];
        Cell h = text(QLatin1String(sheads[i].first), sx[i], 10, cw, 6, QString::fromUtf8(sheads[i].second), true);
        h.border = Border::bottomLine(0.3);
        ss.header.addCell(h);
    }
    ss.data.name = QStringLiteral("MasterSuivi");
    ss.data.height = 6;
    ss.data.addCell(field(QStringLiteral("mSDate"), sx[0], 0, sx[1], 6, QStringLiteral("datesuivi")));
    // Turns the stored number into its label. A null becomes -1 and fails the range test like any
    // number outside 0 to 3, so it prints blank instead of reading past the array.
    ss.data.addCell(field(QStringLiteral("mSType"), sx[1], 0, sx[2] - sx[1], 6, QStringLiteral("type"), [](const QVariant &v) {
        const int i = v.isNull() ? -1 : v.toInt();
        return i >= 0 && i < 4 ? QString::fromUtf8(SuiviTypes[i]) : QString();
    }));
    ss.data.addCell(field(QStringLiteral("mSTitre"), sx[2], 0, sx[3] - sx[2], 6, QStringLiteral("titre")));
    // A small square drawn as a checkbox, with an X when the flag is set and empty for false or
    // null. The offset of 0.75 centres its 4.5 in the row height of 6.
    Cell box = field(QStringLiteral("mSSecret"), sx[3] + 8, 0.75, 4.5, 4.5, QStringLiteral("issecret"),
                     [](const QVariant &v) { return v.toBool() ? QStringLiteral("X") : QString(); });
    box.border = Border::all(0.2);
    box.alignment = Qt::AlignCenter;
    ss.data.addCell(box);
    // The notes of an entry go on a line of their own across the full width, attached to the data
    // band so that they follow their entry. The bottom border there separates one entry from the
    // next.
    Band snotes;
    snotes.name = QStringLiteral("ChildSuiviNotes");
    snotes.kind = BandKind::Child;
    snotes.height = 6;
    Cell sn2 = field(QStringLiteral("mSNotes"), 0, 0, w, 5, QStringLiteral("notes"));
    sn2.wordWrap = true;
    sn2.border = Border::bottomLine(0.2);
    snotes.addCell(sn2);
    ss.data.children.push_back(std::move(snotes));
    page.sections.push_back(std::move(ss));
    footer(page);
    core::TranslateReport(*rep, Form);
    return rep;
}

// Gives null before the first preview and again once that window has been destroyed, so callers
// have to test the result.
ReportPreview *TFVerifGroupeDisques::lastPreview() const
{
    return d->preview.data();
}

// Exceptions are caught here because they must not travel through Qt's event loop; the user gets
// them as an error dialog.
void TFVerifGroupeDisques::BDetailClick()
{
    try {
        std::unique_ptr<Report> rep;
        {
            // The inner block ends the wait cursor before the preview opens, so it covers the
            // building of the report only.
            ui::WaitCursor wait;
            rep = BuildDetailReport();
        }
        d->preview = ReportPreview::showReport(*rep, false);
    } catch (const std::exception &e) {
        ui::Dialogs::error(core::ErrorText(e), this);
    }
}

// Works like BDetailClick, but the build step also queries the database. The confidentiality
// checkbox is read at that moment, so ticking it affects the next report and not one already open.
void TFVerifGroupeDisques::BResumeClick()
{
    try {
        std::unique_ptr<Report> rep;
        {
            ui::WaitCursor wait;
            rep = BuildResumeReport();
        }
        d->preview = ReportPreview::showReport(*rep, false);
    } catch (const std::exception &e) {
        ui::Dialogs::error(core::ErrorText(e), this);
    }
}

} // namespace kest::groups
