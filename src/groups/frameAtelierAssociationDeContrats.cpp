/*
 * Links the sub-publisher lines of a group's works to general agreements, from a grid where each
 * controlled publisher gets one agreement. A refresh fills the in-memory table from the server,
 * preselects the agreement where there is exactly one, and builds a lookup filter for each row.
 * The association then reads the choices from that table, pairs publishers with sub-publisher
 * lines by work and lettrage, and writes the links in a single transaction that is committed whole
 * or rolled back. The group comes from an ancestor window, so nothing loads until the widget sits
 * inside one. All queries share the application's connection.
 */
#include "groups/frameAtelierAssociationDeContrats.h"

#include "core/DataModule.h"
#include "core/Wtool32.h"
#include "groups/Atelier2.h"
#include "groups/GroupRowEditors_p.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/DbError.h"
#include "platform/db/MemTable.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/AlertWindow.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/EditProperties.h"
#include "platform/ui/ModelFields.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

namespace kest::groups {

using kest::db::PgQuery;
using kest::ui::ColumnDef;
using kest::ui::Dialogs;

namespace {

// Looks up a message of this window under a prefixed key: "Msg_Cancelled" becomes
// "@frameAtelierAssociationDeContrats.Msg_Cancelled". The French text goes along as UTF-8, since
// it holds accented letters.
QString txt(const char *name, const char *french)
{
    return LangText(QStringLiteral("@frameAtelierAssociationDeContrats.") + QLatin1String(name),
                    QString::fromUtf8(french));
}

// Same idea for the captions of the form, which are keyed by component and property instead of by
// a message name.
QString ft(const QString &component, const QString &property, const char *french)
{
    return FormText(QStringLiteral("frmAtelierAssociationDeContrats"), component, property, QString::fromUtf8(french));
}

ColumnDef column(const QString &field, const QString &caption, bool visible = true)
{
    ColumnDef c;
    c.field = field;
    c.caption = caption;
    c.visible = visible;
    return c;
}

// One row per publisher (role E or CE) with a controlled line in the group's works. The left join
// keeps publishers without any agreement: they show 0 and '{NULL}'. Only active agreements of type
// 7 in which the publisher is an assignor count. Their ids travel as the text of a PostgreSQL
// array, such as '{57,81}', which AgreementIdsOf takes apart again.
const QString kCtrSearchSql = QStringLiteral(
    "WITH pub AS (\n"
    "  SELECT ca.idad, COUNT(*) AS nboeu FROM copyrightad ca JOIN oegroupes og ON og.idoeu=ca.idoeu\n"
    "  WHERE og.idgroupe=:idgroupe AND ca.iscontrolled AND ca.role IN ('E','CE') GROUP BY ca.idad\n"
    "), ctr AS (\n"
    "  SELECT aa.idactor, COUNT(DISTINCT ag.idagreement) AS n,\n"
    "    array_agg(DISTINCT ag.idagreement ORDER BY ag.idagreement)::text AS ids\n"
    "  FROM agreements ag JOIN agreementsactors aa ON aa.idagreement=ag.idagreement\n"
    "  WHERE ag.isactive AND ag.idtypecontrat=7 AND aa.isassignor GROUP BY aa.idactor\n"
    ")\n"
    "SELECT a.idad, a.nom, a.codeipi, pub.nboeu, COALESCE(ctr.n,0) AS nbcontrats,\n"
    "  COALESCE(ctr.ids,'{NULL}') AS contrats\n"
    "FROM pub JOIN ad a ON a.idad=pub.idad LEFT JOIN ctr ON ctr.idactor=pub.idad");

// Feeds the lookup of the agreement column, labelled "assignor -> assignee [society]". Each name
// is that of the first matching actor by idagreementactor, or the name stored on the agreement
// itself when no actor is found. COALESCE keeps a missing part from turning the whole label null.
// The added row with id -1 stands for no agreement.
const QString kContratsSql = QStringLiteral(
    "SELECT * FROM (\n"
    "  SELECT g.idagreement, g.agreementnumber, g.nomced, g.nomcess, g.nomsprd,\n"
    "    COALESCE(g.nomced,'') || ' -> ' || COALESCE(g.nomcess,'') || ' [' || COALESCE(g.nomsprd,'') || ']' AS name\n"
    "  FROM (SELECT a.idagreement, a.agreementnumber, COALESCE(ced.nom, a.nomced) AS nomced,\n"
    "          COALESCE(cess.nom, a.nomcess) AS nomcess, s.name AS nomsprd\n"
    "        FROM agreements a\n"
    "        LEFT JOIN LATERAL (SELECT ad.nom FROM agreementsactors aa JOIN ad ON ad.idad=aa.idactor\n"
    "          WHERE aa.idagreement=a.idagreement AND aa.isassignor IS TRUE ORDER BY aa.idagreementactor LIMIT 1) ced ON TRUE\n"
    "        LEFT JOIN LATERAL (SELECT ad.nom FROM agreementsactors aa JOIN ad ON ad.idad=aa.idactor\n"
    "          WHERE aa.idagreement=a.idagreement AND aa.isassignor IS NOT TRUE ORDER BY aa.idagreementactor LIMIT 1) cess ON TRUE\n"
    "        LEFT JOIN sprd s ON s.idsprd=a.idsprd\n"
    "        WHERE a.isactive) g\n"
    "  UNION ALL SELECT -1, 'NULL', '', '', '000 NULL', 'NULL'\n"
    ") x ORDER BY nomsprd, nomced, nomcess");

// Pairs each controlled publisher line with the controlled SE lines of the same work and the same
// lettrage, so wrong letterings give wrong links. Lines that already have an agreement are left
// out: a second run fills only the gaps, and changing a link means clearing it first. When two
// publishers share a lettrage, the SE line comes back once for each of them.
const QString kPairsSql = QStringLiteral(
    "SELECT DISTINCT e.idoeu, e.idad AS idadedit, se.idad AS idadse, se.idcopyright\n"
    "FROM copyrightad e JOIN oegroupes og ON og.idoeu=e.idoeu\n"
    "JOIN copyrightad se ON se.idoeu=e.idoeu AND se.lettrage=e.lettrage\n"
    "WHERE og.idgroupe=:idgroupe AND e.iscontrolled AND e.role IN ('E','CE')\n"
    "  AND se.iscontrolled AND se.role='SE' AND se.idagreement IS NULL\n"
    "ORDER BY e.idoeu, se.idcopyright, e.idad");

// Turns '{57,81}' into '57,81'. Text without both braces comes back unchanged, and the size test
// keeps a lone brace from matching as both ends.
QString stripBraces(QString text)
{
    if (text.size() > 1 && text.startsWith(QLatin1Char('{')) && text.endsWith(QLatin1Char('}')))
        text = text.mid(1, text.size() - 2);
    return text;
}

/// While the association runs its transaction is open on the shared connection: any
/// other window's save would join it and be undone by an interruption. So the user's
/// input goes only to the interrupt button meanwhile.
class OnlyThisButton : public QObject
{
public:
    // Installed on the application object, the filter sees events before their receivers do. It
    // works for as long as the object lives, so the scope of the variable sets how long input is
    // held back.
    explicit OnlyThisButton(QWidget *allowed) : m_allowed(allowed) { qApp->installEventFilter(this); }
    ~OnlyThisButton() override { qApp->removeEventFilter(this); }

protected:
    // Returning true drops the event. Close is in the list so that a window cannot be closed while
    // the loop is still using it; painting, timers and other types fall to the default and pass,
    // which lets the progress bar redraw.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Wheel:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride:
        case QEvent::Close:
        case QEvent::TouchBegin:
        case QEvent::ContextMenu:
            return watched != m_allowed;
        default:
            return false;
        }
    }

private:
    QWidget *m_allowed;
};

} // namespace

// Gives the ids in the order of the array text: '{57,81}' yields 57 and 81. Pieces that do not
// convert to a number above 0 are dropped, so a caller can treat an empty list as no candidate.
QList<int> AgreementIdsOf(const QString &arrayText)
{
    QList<int> ids;
    for (const QString &piece : stripBraces(arrayText).split(QLatin1Char(','))) {
        const int id = kest::StrToIntOrZero(piece);
        if (id > 0)
            ids << id;
    }
    return ids;
}

TfrmAtelierAssociationDeContrats::TfrmAtelierAssociationDeContrats(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(QStringLiteral("frmAtelierAssociationDeContrats"));
    kest::db::PgConnection *cnx = kest::core::DM->PgConnection1;
    // The two queries are created without a parent, so the destructor must delete them. The model
    // and the in-memory table are children of this widget and go with it.
    qCtrSearch = new PgQuery(cnx);
    qCtrSearch->setSql(kCtrSearchSql);
    qContratsGeneraux = new PgQuery(cnx);
    qContratsGeneraux->setSql(kContratsSql);
    m_contrats = new kest::db::DatasetModel(qContratsGeneraux, this);
    m_contrats->setEditable(false);
    // The first six fields mirror the columns of the search query by name. The seventh, contrat,
    // exists only here: it holds the user's choice and is not saved until the association runs.
    vtCtrSearch = new kest::db::MemTable({{QStringLiteral("idad"), QMetaType::Int},
                                          {QStringLiteral("nom"), QMetaType::QString},
                                          {QStringLiteral("codeipi"), QMetaType::QString},
                                          {QStringLiteral("nboeu"), QMetaType::Int},
                                          {QStringLiteral("nbcontrats"), QMetaType::Int},
                                          {QStringLiteral("contrats"), QMetaType::QString},
                                          {QStringLiteral("contrat"), QMetaType::Int}},
                                         this);
    vtCtrSearch->setEditable(true);

    GSetAgreements = new kest::ui::DataGrid;
    GSetAgreements->setObjectName(QStringLiteral("GSetAgreements"));
    GSetAgreements->setModel(vtCtrSearch);
    GSetAgreements->setEditable(true);
    // Only the agreement column can be edited, and only on rows that have at least one agreement
    // to offer.
    GSetAgreements->setEditStartFilter([this](int row, const QString &field) {
        return field == u"contrat" && vSetAgreementsEditing(row);
    });
    // Hands the grid a pointer into m_rowEdits, which stays valid only until rebuildRowEdits
    // clears the list. The range check covers rows the list does not have; they get no properties
    // of their own.
    GSetAgreements->setCellEditProperties(
        [this](const QAbstractItemModel *, int row, const QString &field) -> const kest::ui::EditProperties * {
            if (field != u"contrat" || row < 0 || row >= int(m_rowEdits.size()))
                return nullptr;
            return &m_rowEdits[size_t(row)];
        });
    kest::ui::GridNavigator *nav = GSetAgreements->navigator();
    // Hides the standard navigator buttons except Refresh, as rows here are neither added nor
    // deleted by hand.
    for (int b = kest::ui::GridNavigator::First; b < kest::ui::GridNavigator::FirstCustom; ++b)
        nav->setButtonVisible(b, b == kest::ui::GridNavigator::Refresh);
    nav->setInfoPanelFormat(QStringLiteral("[RecordCount]"));
    nav->setInfoPanelVisible(true);
    nav->show();
    nav->setStandardAction(kest::ui::GridNavigator::Refresh,
                           [this] { detail::guarded([this] { RefreshCtrSearch(); }); });
    // The returned index is offset by FirstCustom to get the id that buttonClicked reports.
    m_copyButton = kest::ui::GridNavigator::FirstCustom + nav->addButton([] { return txt("Hint_CopyList", "Copier la liste"); });
    connect(nav, &kest::ui::GridNavigator::buttonClicked, this, [this](int b) {
        if (b == m_copyButton)
            CopyList();
    });

    lgProgress = new QWidget;
    lgProgress->setObjectName(QStringLiteral("lgProgress"));
    pb1 = new QProgressBar;
    pb1->setObjectName(QStringLiteral("pb1"));
    pb1->setTextVisible(true);
    bInterrupt = new QPushButton;
    bInterrupt->setObjectName(QStringLiteral("bInterrupt"));
    // Only raises a flag. The association loop tests it between two pairs and does the rollback
    // itself.
    connect(bInterrupt, &QPushButton::clicked, this, [this] { Interrupted = true; });
    {
        auto *h = new QHBoxLayout(lgProgress);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(pb1, 1);
        h->addWidget(bInterrupt);
    }
    lgProgress->setVisible(false);
    BCWRFindPROAgreements = new QPushButton;
    BCWRFindPROAgreements->setObjectName(QStringLiteral("BCWRFindPROAgreements"));
    BCwrClearPROagreements = new QPushButton;
    BCwrClearPROagreements->setObjectName(QStringLiteral("BCwrClearPROagreements"));
    connect(BCWRFindPROAgreements, &QPushButton::clicked, this, [this] { BCWRFindPROAgreementsClick(); });
    connect(BCwrClearPROagreements, &QPushButton::clicked, this,
            [this] { detail::guarded([this] { BCwrClearPROagreementsClick(); }); });

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(GSetAgreements, 1);
    layout->addWidget(lgProgress);
    layout->addWidget(BCWRFindPROAgreements);
    layout->addWidget(BCwrClearPROagreements);

    retranslate();
    kest::l10n::registerRetranslate(this, [this] { retranslate(); });
}

// Frees the queries, which have no parent to do it.
TfrmAtelierAssociationDeContrats::~TfrmAtelierAssociationDeContrats()
{
    delete qCtrSearch;
    delete qContratsGeneraux;
}

// Runs once from the constructor and again at each language change. The columns are defined anew
// each time, so the widths and the row lookups, which are copies of the column's lookup, have to
// be set again after them.
void TfrmAtelierAssociationDeContrats::retranslate()
{
    kest::ui::EditProperties contrat;
    contrat.kind = kest::ui::EditorKind::Lookup;
    contrat.lookup = kest::ui::LookupList::fromModel(m_contrats, QStringLiteral("idagreement"), QStringLiteral("name"),
                                                     {QStringLiteral("name"), QStringLiteral("idagreement")});
    contrat.lookup.dropDownRows = 30;
    ColumnDef c = column(QStringLiteral("contrat"), ft(QStringLiteral("vSetAgreementscontrat"), QStringLiteral("Caption"), "Contrat"));
    c.edit = contrat;
    GSetAgreements->setColumns(
        {column(QStringLiteral("idad"), ft(QStringLiteral("vSetAgreementsidad"), QStringLiteral("Caption"), "idAd")),
         column(QStringLiteral("nom"), ft(QStringLiteral("vSetAgreementsnom"), QStringLiteral("Caption"), "Nom")),
         column(QStringLiteral("codeipi"), ft(QStringLiteral("vSetAgreementscodeipi"), QStringLiteral("Caption"), "Code IPI")),
         column(QStringLiteral("nboeu"), ft(QStringLiteral("vSetAgreementsnboeu"), QStringLiteral("Caption"), "Œuvres")),
         column(QStringLiteral("nbcontrats"), ft(QStringLiteral("vSetAgreementsnbcontrats"), QStringLiteral("Caption"), "Nb contrats")),
         column(QStringLiteral("contrats"), ft(QStringLiteral("vSetAgreementscontrats"), QStringLiteral("Caption"), "Contrats")),
         c},
        true);
    GSetAgreements->setColumnWidth(QStringLiteral("nom"), 260);
    GSetAgreements->setColumnWidth(QStringLiteral("contrat"), 320);
    rebuildRowEdits();
    bInterrupt->setText(ft(QStringLiteral("bInterrupt"), QStringLiteral("Caption"), "Interrompre"));
    BCWRFindPROAgreements->setText(
        ft(QStringLiteral("BCWRFindPROAgreements"), QStringLiteral("Caption"),
           "Associer les contrats généraux aux sous-éditeurs (les lettrages doivent être corrects)"));
    BCwrClearPROagreements->setText(ft(QStringLiteral("BCwrClearPROagreements"), QStringLiteral("Caption"),
                                       "Effacer les liens sous-éditeur <-> contrats généraux"));
}

// Reloads at every showing, which also discards choices not yet associated. It is skipped during a
// run, because the event loop turns inside the association and a reload would then query the
// connection whose transaction is open.
void TfrmAtelierAssociationDeContrats::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_running)
        detail::guarded([this] { FrameEnter(); });
}

// Climbs the parents to the nearest catalogue window. The pointer is reset first, so a widget
// moved elsewhere does not keep its former group; with no such ancestor it stays null and nothing
// is loaded.
void TfrmAtelierAssociationDeContrats::FrameEnter()
{
    FicheGroupe = nullptr;
    for (QWidget *w = parentWidget(); !FicheGroupe && w; w = w->parentWidget())
        FicheGroupe = qobject_cast<TFAtelierCatalogue *>(w);
    if (FicheGroupe)
        RefreshCtrSearch();
}

// Rebuilds the table from the server, so the agreement choices in it are replaced by the
// preselected ones.
void TfrmAtelierAssociationDeContrats::RefreshCtrSearch()
{
    if (!FicheGroupe)
        return;
    qCtrSearch->close();
    qCtrSearch->bind(QStringLiteral("idgroupe"), FicheGroupe->IdGroupe);
    qCtrSearch->open();
    qContratsGeneraux->open();
    vtCtrSearch->beginUpdate();
    vtCtrSearch->clear();
    for (qCtrSearch->first(); !qCtrSearch->eof(); qCtrSearch->next()) {
        QVariantHash row;
        for (const char *f : {"idad", "nom", "codeipi", "nboeu", "nbcontrats", "contrats"})
            row.insert(QLatin1String(f), qCtrSearch->field(QLatin1String(f)).value());
        // A single candidate is preselected: with a count of 1 and '{57}' the choice becomes 57.
        // With '{57,81}' it stays null and the user has to pick, otherwise the association skips
        // that publisher.
        if (qCtrSearch->field(QStringLiteral("nbcontrats")).asInteger() == 1)
            row.insert(QStringLiteral("contrat"),
                       kest::StrToIntOrZero(stripBraces(qCtrSearch->field(QStringLiteral("contrats")).asString())));
        vtCtrSearch->appendRecord(row);
    }
    vtCtrSearch->endUpdate();
    // Must come after the fill, since the lookups are matched to the records by row number.
    rebuildRowEdits();
    GSetAgreements->navigator()->refreshInfo();
}

// Gives each row its own copy of the column's lookup, narrowed to the agreements of that row's
// publisher. Call it after any change to the records or to the column definition, or rows would
// offer another publisher's agreements.
void TfrmAtelierAssociationDeContrats::rebuildRowEdits()
{
    const kest::ui::EditProperties column = GSetAgreements->columnDef(QStringLiteral("contrat")).edit;
    m_rowEdits.clear();
    m_rowEdits.reserve(size_t(vtCtrSearch->recordCount()));
    for (int r = 0; r < vtCtrSearch->recordCount(); ++r) {
        kest::ui::EditProperties e = column;
        const QList<int> ids = RowCandidates(r);
        const QSet<int> allowed(ids.begin(), ids.end());
        // The set is captured by value, so the filter keeps working without reading the table
        // again. A model that lacks the idagreement column shows no entry at all.
        e.lookup.popupFilter = [allowed](const QAbstractItemModel *model, int row) {
            const int col = kest::ui::fieldColumn(model, QStringLiteral("idagreement"));
            return col >= 0 && allowed.contains(model->index(row, col).data(Qt::EditRole).toInt());
        };
        m_rowEdits.push_back(e);
    }
}

bool TfrmAtelierAssociationDeContrats::vSetAgreementsEditing(int row) const
{
    return row >= 0 && row < vtCtrSearch->recordCount() && vtCtrSearch->value(row, QStringLiteral("nbcontrats")).toInt() != 0;
}

QList<int> TfrmAtelierAssociationDeContrats::RowCandidates(int row) const
{
    if (row < 0 || row >= vtCtrSearch->recordCount())
        return {};
    return AgreementIdsOf(vtCtrSearch->value(row, QStringLiteral("contrats")).toString());
}

// Returns the number of updates committed, which may be 0, or -1 when nothing was kept: no group,
// a run already under way, an interruption or an error.
int TfrmAtelierAssociationDeContrats::BCWRFindPROAgreementsClick()
{
    if (!FicheGroupe)
        FrameEnter();
    // The loop below processes events, so this method could be entered again before it ends; the
    // flag refuses the second call.
    if (!FicheGroupe || m_running)
        return -1;
    // Brings a value still open in the cell editor into the table before the choices are read.
    GSetAgreements->commitEdit();
    QHash<int, int> chosen;
    for (int r = 0; r < vtCtrSearch->recordCount(); ++r) {
        const QVariant c = vtCtrSearch->value(r, QStringLiteral("contrat"));
        // Leaves out rows without a choice and the -1 entry, so the map holds real agreement ids
        // only. The search groups by idad, hence one entry per publisher.
        if (!c.isNull() && c.toInt() > 0)
            chosen.insert(vtCtrSearch->value(r, QStringLiteral("idad")).toInt(), c.toInt());
    }
    kest::db::PgConnection &cnx = *kest::core::DM->PgConnection1;
    int links = -1;
    m_running = true;
    try {
        // Declared inside the try block, so on an error the transaction object is destroyed before
        // the error dialog opens.
        kest::db::DbTransaction tx(cnx);
        PgQuery pairs(&cnx);
        pairs.setSql(kPairsSql);
        pairs.bind(QStringLiteral("idgroupe"), FicheGroupe->IdGroupe);
        pairs.open();
        lgProgress->setVisible(true);
        BCWRFindPROAgreements->setEnabled(false);
        pb1->setMaximum(pairs.recordCount());
        pb1->setValue(0);
        // Without this reset, a flag left from an interrupted run would end the loop before its
        // first pair.
        Interrupted = false;
        PgQuery link(&cnx);
        link.setSql(QStringLiteral("UPDATE copyrightad SET idagreement=:idagreement WHERE idcopyright=:idcopyright"));
        int n = 0;
        {
            // The inner block ends the input filter before any dialog opens; otherwise the
            // dialog's own buttons would be blocked.
            OnlyThisButton onlyInterrupt(bInterrupt);
            for (pairs.first(); !pairs.eof() && !Interrupted; pairs.next()) {
                // The bar counts pairs examined, including those skipped below, so it reaches its
                // maximum even if few lines are updated.
                pb1->setValue(pb1->value() + 1);
                pb1->setFormat(Fmt(QStringLiteral("%d/%d"), pb1->value(), pb1->maximum()));
                // Lets the bar repaint and the interrupt flag be raised. If it is raised here, the
                // current pair is still handled, then the loop stops and the rollback undoes it
                // with the rest.
                QApplication::processEvents();
                // A publisher without a chosen agreement is passed over, and its sub-publisher
                // lines stay unlinked.
                const auto it = chosen.constFind(pairs.field(QStringLiteral("idadedit")).asInteger());
                if (it == chosen.constEnd())
                    continue;
                // If a line comes up for two publishers who both have a choice, the later one in
                // idad order overwrites the first, and both updates are counted.
                link.bind(QStringLiteral("idagreement"), it.value());
                link.bind(QStringLiteral("idcopyright"), pairs.field(QStringLiteral("idcopyright")).asInteger());
                link.execSql();
                ++n;
            }
        }
        if (Interrupted) {
            tx.rollback();
            Dialogs::information(txt("Msg_Cancelled", "Association annulée"), this);
        } else {
            tx.commit();
            // Set only after the commit, so a commit that throws still returns -1.
            links = n;
            kest::core::DM->QuickAlert->show(txt("Caption_Association", "Association de contrats"),
                                             Fmt(txt("Msg_Associated", "%d contrat(s) associé(s)"), n));
        }
    } catch (const std::exception &e) {
        Dialogs::error(kest::core::ErrorText(e), this);
    }
    // Reached after success, interruption and caught errors alike, so the button and the progress
    // bar return to their resting state.
    m_running = false;
    lgProgress->setVisible(false);
    BCWRFindPROAgreements->setEnabled(true);
    return links;
}

void TfrmAtelierAssociationDeContrats::BCwrClearPROagreementsClick()
{
    if (!FicheGroupe)
        FrameEnter();
    if (!FicheGroupe)
        return;
    if (Dialogs::confirm(txt("Ask_ClearPROAgreements", "Détacher les contrats généraux pour toutes les oeuvres de ce groupe ?"),
                         Dialogs::Buttons::YesCancel, {}, Dialogs::Icon::Warning, this) != Dialogs::Answer::Yes)
        return;
    kest::core::DM->ExecRequeteP(QStringLiteral("UPDATE copyrightad SET idagreement=NULL WHERE idoeu IN "
                                                "(SELECT idoeu FROM oegroupes WHERE idgroupe=:idgroupe)"),
                                 {QStringLiteral("idgroupe")}, {FicheGroupe->IdGroupe});
}

// Copies what the grid shows: the visible columns in their current order, with displayed text
// instead of stored values. Captions come first, cells are separated by tabs and rows by line
// feeds, a layout spreadsheets accept on paste.
void TfrmAtelierAssociationDeContrats::CopyList()
{
    QStringList fields;
    for (const QString &f : GSetAgreements->visualOrder())
        if (GSetAgreements->isColumnVisible(f))
            fields << f;
    QStringList lines;
    QStringList header;
    for (const QString &f : fields)
        header << GSetAgreements->columnDef(f).caption;
    lines << header.join(QLatin1Char('\t'));
    for (int r = 0; r < GSetAgreements->rowCount(); ++r) {
        QStringList cells;
        for (const QString &f : fields)
            cells << GSetAgreements->displayText(r, f);
        lines << cells.join(QLatin1Char('\t'));
    }
    QApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
    kest::core::DM->QuickAlert->show(QStringLiteral("Copy"),
                                     txt("Msg_ListCopied", "La liste a été copiée dans le presse-papier"));
}

} // namespace kest::groups
