/*
 * Builds and runs a pivot query of society receipts by group and work, then shows the result in a
 * grid that can be written to a workbook. The criteria page gives a range of distributions, the
 * types of rights and an optional group or tag. BCalculerClick narrows the range to the
 * distributions present, has ReceiptsColumns lay out the amount columns and ReceiptsSql write the
 * statement, then swaps the new result into the grid. The column names carry the meaning from
 * there on: one pattern on them drives cell colours, sums and the visibility that the radio
 * buttons choose. The grid, its model and its query depend on one another in that order, so they
 * are detached and freed in that order.
 */
#include "groups/AnalyseSacemParGroupes.h"

#include "core/DataModule.h"
#include "core/DataModuleLooks.h"
#include "core/RegistryStorage.h"
#include "core/Utils_SACEM.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/DbError.h"
#include "platform/db/PgQuery.h"
#include "platform/sheet/WorkbookWriter.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/DisplayFormat.h"
#include "platform/ui/LookupComboBox.h"
#include "platform/ui/ModelFields.h"
#include "platform/ui/WaitCursor.h"
#include "records/FicheOeuvre.h"

#include <QAbstractItemModel>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace kest::groups {

namespace {
// Serves both as the window's object name and as the form key under which its texts are looked up.
const QString Form = QStringLiteral("TFAnalyseSacemParGroupes");
const QString PlacePath = QStringLiteral("AnalyseSacemParGroupes\\");
// Shared by the cells, the footer sums and the group sums, so that a total reads like its column.
// ExportGrid has a format of its own for the workbook.
const QString AmountFormat = QStringLiteral("# ### ##0.00");

// The text passed in is the French wording; the component and property names form the lookup key
// within this form.
QString ft(const QString &component, const QString &property, const QString &text)
{
    return l10n::FormText(Form, component, property, text);
}

// A function rather than a constant, so that the wording is looked up when the message is shown
// and follows the current language.
QString txtNoRange()
{
    return LangText(QStringLiteral("@AnalyseSacemParGroupes.Err_NoDistribution"),
                    QStringLiteral("Aucune répartition entre %d et %d."));
}

// Must stay in step with ReceiptsColumn::paye and gen: "r612gen" matches with captures "r" and
// "gen". Fields such as idoeu or titrelong do not match, so they get no sum or amount style and
// are not touched by the radio buttons.
const QRegularExpression &amountColumn()
{
    static const QRegularExpression re(QStringLiteral("^(a|r)\\d+(paye|gen)$"));
    return re;
}

// The Backspace key empties the group chooser.
class BackspaceClears : public QObject
{
public:
    using QObject::QObject;
    // The cast to LookupComboBox is unchecked, so this filter may be installed on that type of
    // widget alone. Returning true swallows the key, so the box does not also handle it as an
    // ordinary keystroke.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Backspace) {
            static_cast<ui::LookupComboBox *>(watched)->clearValue();
            return true;
        }
        return false;
    }
};
} // namespace

// Gives the SQL alias and the grid field of the received amount, for example "r612paye" for kind
// 'r' and number 612. It is lower case throughout because PostgreSQL folds unquoted aliases to
// lower case.
QString ReceiptsColumn::paye() const
{
    return QChar::fromLatin1(kind) + QString::number(number) + QStringLiteral("paye");
}

// The generated amount's counterpart of paye(), for example "r612gen"; the two differ in the
// suffix alone, which the second capture of amountColumn() reads.
QString ReceiptsColumn::gen() const
{
    return QChar::fromLatin1(kind) + QString::number(number) + QStringLiteral("gen");
}

// Walks the range once and closes a year's column when the next distribution belongs to another
// year. If 10 to 12 fell in year Y and 13 in year Z, the list would be r10, r11, r12, aY (10 to
// 12), r13, aZ (13 to 13). A range with mini above maxi gives an empty list.
QList<ReceiptsColumn> ReceiptsColumns(int mini, int maxi)
{
    QList<ReceiptsColumn> out;
    int yearFirst = mini;
    // Starting from the year of the first distribution keeps the loop from seeing a change of year
    // at its first step.
    int year = mini <= maxi ? SacemDistNumberToYear(mini) : 0;
    for (int i = mini; i <= maxi; ++i) {
        const int y = SacemDistNumberToYear(i);
        if (y != year) {
            // Year 0 means that the distributions belong to no year, so its run is dropped here
            // when a real year follows it.
            if (year != 0)
                out << ReceiptsColumn{'a', year, yearFirst, i - 1};
            year = y;
            yearFirst = i;
        }
        out << ReceiptsColumn{'r', i, i, i};
    }
    // The loop closes a year when it meets the following one, so the last year is still open here.
    // It is added even when it is year 0, which happens when the whole range has no year.
    if (mini <= maxi)
        out << ReceiptsColumn{'a', year, yearFirst, maxi};
    return out;
}

// Sums the rights per work in the CTE first and joins the groups afterwards. The amounts are thus
// not multiplied by the join: a work in two groups gives two rows, each with the work's full
// amounts. Distribution columns are computed by conditional sums, so one pass over the rights
// fills them all.
QString ReceiptsSql(const QString &distColumn, const QList<ReceiptsColumn> &columns, int filter)
{
    // The column and every number come from this window, never from typed text:
    // the column is one of two names, the numbers are integers written in decimal.
    const QString col = distColumn == u"sacem_repartorigine" ? QStringLiteral("r.sacem_repartorigine")
                                                              : QStringLiteral("r.sacem_numrepart");
    // The first string holds the sums computed inside the CTE, the second the same aliases read
    // again by the outer SELECT; both are built in one loop so that their order agrees.
    QString sums, outer;
    for (const ReceiptsColumn &c : columns) {
        const QString range = c.first == c.last
                                  ? QStringLiteral("%1 = %2").arg(col).arg(c.first)
                                  : QStringLiteral("%1 BETWEEN %2 AND %3").arg(col).arg(c.first).arg(c.last);
        // There is no ELSE branch, so a work without a line in the range gets NULL here and not 0,
        // which the export leaves as an empty cell.
        sums += QStringLiteral(",\n    sum(CASE WHEN %1 THEN r.amountpaid END) AS %2").arg(range, c.paye());
        // Scales the amount paid up to a full share: 50 paid on a share of 25 gives 50 * (100 /
        // 25) = 200. A missing or zero share counts as 0, which also keeps the division from
        // failing.
        sums += QStringLiteral(",\n    sum(CASE WHEN %1 THEN CASE WHEN coalesce(r.sharecollected, 0) = 0 THEN 0 "
                               "ELSE r.amountpaid * (100 / r.sharecollected) END END) AS %2")
                    .arg(range, c.gen());
        outer += QStringLiteral(", t.%1, t.%2").arg(c.paye(), c.gen());
    }
    // Filter 0 leaves this empty and keeps every group. The tag filter uses IN rather than a join,
    // so a group does not gain extra rows from the tag links.
    QString where;
    if (filter == 1)
        where = QStringLiteral("WHERE g.idgroupe = :idgroupe\n");
    else if (filter == 2)
        where = QStringLiteral("WHERE g.idgroupe IN (SELECT tl.idgroupe FROM taglinks tl WHERE tl.idtag = :idtag)\n");
    // The three-string form of arg() below fills the places in one pass, so a percent sign inside
    // an inserted piece would not be taken for another place. The types arrive as the text of an
    // array and are cast by the server.
    return QStringLiteral("WITH t AS (\n"
                          "  SELECT r.idoeu%1\n"
                          "  FROM rights r\n"
                          "  WHERE r.typeofrights_text = ANY(:types ::text[])\n"
                          "  GROUP BY r.idoeu\n"
                          ")\n"
                          "SELECT g.nom, o.titrelong, t.idoeu,\n"
                          "  (SELECT string_agg(ad.shortname, ', ') FROM copyrightad ca JOIN ad ON ad.idad = ca.idad\n"
                          "   WHERE ca.idoeu = t.idoeu) AS aggname%2\n"
                          "FROM t\n"
                          "JOIN oeu o ON o.idoeu = t.idoeu\n"
                          "JOIN oegroupes og ON og.idoeu = t.idoeu\n"
                          "JOIN groupes g ON g.idgroupe = og.idgroupe\n"
                          "%3"
                          "ORDER BY g.nom, o.titrelong")
        .arg(sums, outer, where);
}

// Builds both pages, then opens the lookup lists and sets the texts. Widgets get object names
// because retranslate() finds them, and their translations, by these names.
TFAnalyseSacemParGroupes::TFAnalyseSacemParGroupes(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(Form);
    // The window frees itself when it is closed, so a caller must not keep or delete the pointer
    // after that.
    setAttribute(Qt::WA_DeleteOnClose);

    pc = new QTabWidget(this);
    tsCriteres = new QWidget;
    tsCriteres->setObjectName(QStringLiteral("tsCriteres"));
    tsResultats = new QWidget;
    tsResultats->setObjectName(QStringLiteral("tsResultats"));
    // The tabs start without text; retranslate() names them by index, 0 for the criteria and 1 for
    // the results, so their order matters.
    pc->addTab(tsCriteres, QString());
    pc->addTab(tsResultats, QString());

    // Criteria
    auto *periode = new QGroupBox(tsCriteres);
    periode->setObjectName(QStringLiteral("lgPeriode"));
    ERepartMin = new QSpinBox;
    ERepartMin->setObjectName(QStringLiteral("ERepartMin"));
    ERepartMin->setRange(0, 9999);
    ERepartMin->setValue(0);
    ERepartMax = new QSpinBox;
    ERepartMax->setObjectName(QStringLiteral("ERepartMax"));
    ERepartMax->setRange(0, 9999);
    ERepartMax->setValue(999);
    rbNumrepart = new QRadioButton;
    rbNumrepart->setObjectName(QStringLiteral("rbNumrepart"));
    rbNumrepart->setChecked(true);
    rbRepartOrigine = new QRadioButton;
    rbRepartOrigine->setObjectName(QStringLiteral("rbRepartOrigine"));
    auto *perLayout = new QGridLayout(periode);
    auto *lDe = new QLabel;
    lDe->setObjectName(QStringLiteral("lDe"));
    auto *lA = new QLabel;
    lA->setObjectName(QStringLiteral("lA"));
    perLayout->addWidget(lDe, 0, 0);
    perLayout->addWidget(ERepartMin, 0, 1);
    perLayout->addWidget(lA, 0, 2);
    perLayout->addWidget(ERepartMax, 0, 3);
    perLayout->addWidget(rbNumrepart, 1, 0, 1, 4);
    perLayout->addWidget(rbRepartOrigine, 2, 0, 1, 4);

    auto *types = new QGroupBox(tsCriteres);
    types->setObjectName(QStringLiteral("lgTypes"));
    ckDEP = new QCheckBox(QStringLiteral("DEP"));
    ckDEP->setObjectName(QStringLiteral("ckDEP"));
    ckDRM = new QCheckBox(QStringLiteral("DRM"));
    ckDRM->setObjectName(QStringLiteral("ckDRM"));
    ckPHONO = new QCheckBox(QStringLiteral("PHONO"));
    ckPHONO->setObjectName(QStringLiteral("ckPHONO"));
    auto *typesLayout = new QHBoxLayout(types);
    for (QCheckBox *c : {ckDEP, ckDRM, ckPHONO}) {
        // Checked before the signal is connected: the handler uses BCalculer, which does not exist
        // yet at this point.
        c->setChecked(true);
        typesLayout->addWidget(c);
        connect(c, &QCheckBox::toggled, this, [this] { ckDEPPropertiesChange(); });
    }
    typesLayout->addStretch();

    auto *groupes = new QGroupBox(tsCriteres);
    groupes->setObjectName(QStringLiteral("lgGroupes"));
    cbTags = new ui::LookupComboBox;
    cbTags->setObjectName(QStringLiteral("cbTags"));
    EGroupe = new ui::LookupComboBox;
    EGroupe->setObjectName(QStringLiteral("EGroupe"));
    // The filter is owned by the box it watches and goes with it.
    EGroupe->installEventFilter(new BackspaceClears(EGroupe));
    auto *lBackspace = new QLabel;
    lBackspace->setObjectName(QStringLiteral("lBackspace"));
    auto *grLayout = new QFormLayout(groupes);
    auto *lTag = new QLabel;
    lTag->setObjectName(QStringLiteral("lTag"));
    auto *lGroupe = new QLabel;
    lGroupe->setObjectName(QStringLiteral("lGroupe"));
    grLayout->addRow(lTag, cbTags);
    grLayout->addRow(lGroupe, EGroupe);
    grLayout->addRow(QString(), lBackspace);

    BCalculer = new QPushButton;
    BCalculer->setObjectName(QStringLiteral("BCalculer"));
    BCalculer->setDefault(true);
    connect(BCalculer, &QPushButton::clicked, this, [this] { BCalculerClick(); });
    auto *critLayout = new QVBoxLayout(tsCriteres);
    critLayout->addWidget(periode);
    critLayout->addWidget(types);
    critLayout->addWidget(groupes);
    critLayout->addWidget(BCalculer, 0, Qt::AlignLeft);
    critLayout->addStretch();

    // Results
    auto *periodes = new QGroupBox;
    periodes->setObjectName(QStringLiteral("lgPeriodes"));
    rbRepartitions = new QRadioButton;
    rbRepartitions->setObjectName(QStringLiteral("rbRepartitions"));
    rbAnnees = new QRadioButton;
    rbAnnees->setObjectName(QStringLiteral("rbAnnees"));
    rbRepEtAnnees = new QRadioButton;
    rbRepEtAnnees->setObjectName(QStringLiteral("rbRepEtAnnees"));
    // This default and the one for the amounts are set before the toggled signals are connected,
    // since the handler reads GResultats, which is created further down.
    rbRepEtAnnees->setChecked(true);
    auto *pl = new QHBoxLayout(periodes);
    auto *montants = new QGroupBox;
    montants->setObjectName(QStringLiteral("lgMontants"));
    rbPercu = new QRadioButton;
    rbPercu->setObjectName(QStringLiteral("rbPercu"));
    rbGenere = new QRadioButton;
    rbGenere->setObjectName(QStringLiteral("rbGenere"));
    rbPercuEtGenere = new QRadioButton;
    rbPercuEtGenere->setObjectName(QStringLiteral("rbPercuEtGenere"));
    rbPercuEtGenere->setChecked(true);
    auto *ml = new QHBoxLayout(montants);
    // Adding the buttons to the layouts of two different group boxes gives each trio its own
    // parent, and with it its own exclusive choice.
    for (QRadioButton *b : {rbRepartitions, rbAnnees, rbRepEtAnnees})
        pl->addWidget(b);
    for (QRadioButton *b : {rbPercu, rbGenere, rbPercuEtGenere})
        ml->addWidget(b);
    for (QRadioButton *b : {rbRepartitions, rbAnnees, rbRepEtAnnees, rbPercu, rbGenere, rbPercuEtGenere})
        connect(b, &QRadioButton::toggled, this, [this](bool on) {
            // A change of choice toggles two buttons, one off and one on; reacting to the one
            // switched on applies the columns once.
            if (on)
                rbRepEtAnneesClick();
        });
    cxButton1 = new QPushButton;
    cxButton1->setObjectName(QStringLiteral("cxButton1"));
    connect(cxButton1, &QPushButton::clicked, this, [this] { cxButton1Click(); });
    auto *bar = new QHBoxLayout;
    bar->addWidget(periodes);
    bar->addWidget(montants);
    bar->addWidget(cxButton1);
    bar->addStretch();
    GResultats = new ui::DataGrid;
    GResultats->setObjectName(QStringLiteral("GResultats"));
    GResultats->setEditable(false);
    GResultats->setFooterVisible(true);
    GResultats->setGroupFooterMode(ui::GroupFooterMode::Always);
    GResultats->setGroupByBoxVisible(true);
    // The style depends on the field name alone: year columns are told from distribution columns
    // by their first letter. Without a data module there is no style repository to read, so cells
    // keep their default look.
    GResultats->setCellStyle([](const QAbstractItemModel *, int, const QString &field) -> std::optional<ui::CellStyle> {
        if (!core::DM || !amountColumn().match(field).hasMatch())
            return std::nullopt;
        return field.startsWith(u'a') ? core::DM->cxStyleRepository1.cxs_red : core::DM->cxStyleRepository1.cxs_notimportant;
    });
    connect(GResultats, &ui::DataGrid::cellDoubleClicked, this, [this](int, const QString &) { VResultatsDblClick(); });
    auto *resLayout = new QVBoxLayout(tsResultats);
    resLayout->addLayout(bar);
    resLayout->addWidget(GResultats, 1);

    (new QVBoxLayout(this))->addWidget(pc);

    // This first query has no statement; it holds the connection that BCalculerClick takes over
    // for its own queries.
    qResultats = std::make_unique<db::PgQuery>(core::DM ? core::DM->PgConnection1 : nullptr);
    FormCreate();
    // Must come after all widgets are built, because the texts are set on them directly. The
    // registration that follows repeats it when the language changes.
    retranslate();
    l10n::registerRetranslate(this, [this] { retranslate(); });
}

// The members are destroyed after this body, but child widgets go later still, in the destructor
// of QWidget. Left to that order the grid would outlive its model, hence the explicit delete.
TFAnalyseSacemParGroupes::~TFAnalyseSacemParGroupes()
{
    delete GResultats; // before the models it shows
}

// Fills the two choosers. The models keep a plain pointer to their query, so both are members; as
// the models are declared last, they are destroyed before the queries.
void TFAnalyseSacemParGroupes::FormCreate()
{
    db::PgConnection *cn = core::DM ? core::DM->PgConnection1 : nullptr;
    qGroupes = std::make_unique<db::PgQuery>(cn);
    qGroupes->setSql(QStringLiteral("SELECT idgroupe, nom, notes FROM groupes ORDER BY nom"));
    qGroupes->open();
    m_groupesModel = std::make_unique<db::DatasetModel>(qGroupes.get());
    EGroupe->setLookup(ui::LookupList::fromModel(m_groupesModel.get(), QStringLiteral("idgroupe"), QStringLiteral("nom")));
    qTags = std::make_unique<db::PgQuery>(cn);
    // Tags serve several kinds of object; the condition keeps those whose object type is 'G', the
    // ones offered here for groups.
    qTags->setSql(QStringLiteral("SELECT idtag, name FROM tags WHERE objecttype = 'G' ORDER BY name"));
    qTags->open();
    m_tagsModel = std::make_unique<db::DatasetModel>(qTags.get());
    cbTags->setLookup(ui::LookupList::fromModel(m_tagsModel.get(), QStringLiteral("idtag"), QStringLiteral("name")));
}

// Can be called any number of times. The labels and group boxes are not members, so they are
// looked up by object name, and a name that is not found is passed over.
void TFAnalyseSacemParGroupes::retranslate()
{
    if (auto *l = findChild<QLabel *>(QStringLiteral("lTag")))
        l->setText(ft(QStringLiteral("lTag"), QStringLiteral("Caption"), QStringLiteral("Tag")));
    if (auto *l = findChild<QLabel *>(QStringLiteral("lGroupe")))
        l->setText(ft(QStringLiteral("lGroupe"), QStringLiteral("Caption"), QStringLiteral("Groupe")));
    setWindowTitle(ft(QStringLiteral("Self"), QStringLiteral("Caption"), QStringLiteral("Analyse des rentrées SACEM par groupes")));
    pc->setTabText(0, ft(QStringLiteral("tsCriteres"), QStringLiteral("Caption"), QStringLiteral("Critères")));
    pc->setTabText(1, ft(QStringLiteral("tsResultats"), QStringLiteral("Caption"), QStringLiteral("Résultats")));
    auto title = [this](const char *name, const char *text) {
        if (auto *g = findChild<QGroupBox *>(QLatin1String(name)))
            g->setTitle(ft(QLatin1String(name), QStringLiteral("Caption"), QString::fromUtf8(text)));
    };
    title("lgPeriode", "Période");
    title("lgTypes", "Types de droits");
    title("lgGroupes", "Groupes");
    title("lgPeriodes", "Périodes...");
    title("lgMontants", "Montants...");
    auto label = [this](const char *name, const char *text) {
        if (auto *l = findChild<QLabel *>(QLatin1String(name)))
            l->setText(ft(QLatin1String(name), QStringLiteral("Caption"), QString::fromUtf8(text)));
    };
    label("lDe", "De la répartition");
    label("lA", "à la");
    label("lBackspace", "(Backspace pour effacer)");
    auto button = [](QAbstractButton *b, const char *text) {
        // The object name doubles as the translation key, so renaming a button here also changes
        // which text it gets.
        b->setText(ft(b->objectName(), QStringLiteral("Caption"), QString::fromUtf8(text)));
    };
    button(rbNumrepart, "Période comptable (NumRepart)");
    button(rbRepartOrigine, "Période réelle (Répartition d'origine)");
    button(BCalculer, "Calculer");
    button(rbRepartitions, "Répartitions");
    button(rbAnnees, "Années");
    button(rbRepEtAnnees, "Répartitions et années");
    button(rbPercu, "Perçus");
    button(rbGenere, "Générés");
    button(rbPercuEtGenere, "Perçus et générés");
    button(cxButton1, "Export Excel");
}

// Inside an MDI area the sub-window carries the position and size, not this widget. Saving and
// restoring both go through here so that they deal with the same widget.
QWidget *TFAnalyseSacemParGroupes::placeWidget() const
{
    QWidget *p = parentWidget();
    return p && qobject_cast<QMdiSubWindow *>(p) ? p : const_cast<TFAnalyseSacemParGroupes *>(this);
}

void TFAnalyseSacemParGroupes::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Show events come again when the window is hidden and shown; the placement and the choice of
    // page are applied at the first one alone.
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    if (core::DM && core::DM->ARS)
        core::DM->ARS->RestorePlacement(*placeWidget(), PlacePath);
    pc->setCurrentWidget(tsCriteres); // FormShow: the period comes to view
}

void TFAnalyseSacemParGroupes::closeEvent(QCloseEvent *event)
{
    // A window that was never shown has had no placement restored, so saving its size would
    // overwrite the stored one.
    if (m_shownOnce && core::DM && core::DM->ARS)
        core::DM->ARS->SavePlacement(*placeWidget(), PlacePath);
    event->accept();
}

// With no type ticked the query would get an empty array and could match nothing, so the
// calculation is barred instead.
void TFAnalyseSacemParGroupes::ckDEPPropertiesChange()
{
    BCalculer->setEnabled(ckDEP->isChecked() || ckDRM->isChecked() || ckPHONO->isChecked());
}

// Runs in two steps: a first query finds the distributions present in the typed range, a second
// one computes the amounts with columns for that range. The grid is touched after the second query
// has succeeded.
void TFAnalyseSacemParGroupes::BCalculerClick()
{
    try {
        const QString col = rbRepartOrigine->isChecked() ? QStringLiteral("sacem_repartorigine")
                                                         : QStringLiteral("sacem_numrepart");
        QStringList types;
        if (ckDEP->isChecked())
            types << QStringLiteral("DEP");
        if (ckDRM->isChecked())
            types << QStringLiteral("DRM");
        if (ckPHONO->isChecked())
            types << QStringLiteral("PHONO");

        db::PgQuery range(qResultats->connection());
        // Narrows the typed bounds to the data: with 0 to 999 typed and rights from 612 to 640,
        // the pivot has columns for 29 distributions instead of 1000. The types and the group are
        // not considered here, so some columns may come out empty.
        range.setSql(QStringLiteral("SELECT min(%1) AS mini, max(%1) AS maxi FROM rights WHERE %1 BETWEEN :a AND :b").arg(col));
        range.bind(QStringLiteral("a"), ERepartMin->value());
        range.bind(QStringLiteral("b"), ERepartMax->value());
        range.open();
        // An aggregate without GROUP BY returns one row even when nothing matches, so the test is
        // on NULL and not on the number of rows. A minimum typed above the maximum ends here too.
        if (range.field(QStringLiteral("mini")).isNull()) {
            ui::Dialogs::error(Fmt(txtNoRange(), ERepartMin->value(), ERepartMax->value()), this);
            return;
        }
        const int mini = range.field(QStringLiteral("mini")).asInteger();
        const int maxi = range.field(QStringLiteral("maxi")).asInteger();

        // A chosen group takes precedence over a chosen tag; with neither, the works of every
        // group are read.
        int filter = 0;
        if (!ui::isNull(EGroupe->value()))
            filter = 1;
        else if (!ui::isNull(cbTags->value()))
            filter = 2;
        // The new result is read apart: a refusal of the server leaves the grid as it was.
        auto q = std::make_unique<db::PgQuery>(qResultats->connection());
        {
            ui::WaitCursor wait;
            q->setSql(ReceiptsSql(col, ReceiptsColumns(mini, maxi), filter));
            // Writes a PostgreSQL array literal, for example {DEP,DRM}. The codes hold no comma,
            // quote or brace, so they need no quoting.
            q->bind(QStringLiteral("types"), QStringLiteral("{") + types.join(u',') + u'}');
            if (filter == 1)
                q->bind(QStringLiteral("idgroupe"), EGroupe->value().toInt());
            else if (filter == 2)
                q->bind(QStringLiteral("idtag"), cbTags->value().toInt());
            q->open();
        }
        // The order matters: the grid lets go of the model, the model is destroyed, and the query
        // it reads is replaced last. The new chain is then built the other way round.
        GResultats->setModel(nullptr);
        m_resultModel.reset();
        qResultats = std::move(q);
        m_resultModel = std::make_unique<db::DatasetModel>(qResultats.get());
        m_resultModel->setEditable(false);
        GResultats->setModel(m_resultModel.get());
        // The amount fields change with the range, so the sums of the previous run are removed
        // before those of the new fields are added.
        GResultats->removeFooterSummaries();
        GResultats->removeGroupSummaries();
        for (int c = 0; c < qResultats->fieldCount(); ++c) {
            const QString name = ui::fieldName(m_resultModel.get(), c);
            const int type = GResultats->fieldTypeOf(name);
            ui::EditProperties edit;
            // Whole numbers are shown plainly because they are identifiers here, such as idoeu;
            // amounts come as doubles. Other types keep the default properties.
            if (type == QMetaType::Int || type == QMetaType::LongLong || type == QMetaType::Short)
                edit.displayFormat = QStringLiteral("0");
            else if (type == QMetaType::Double)
                edit.displayFormat = AmountFormat;
            GResultats->setColumnEdit(name, edit);
            if (amountColumn().match(name).hasMatch()) {
                GResultats->addFooterSummary(ui::SummaryItem::sum(name, AmountFormat));
                GResultats->addGroupSummary(ui::SummaryItem::sum(name, AmountFormat));
            }
        }
        GResultats->bestFitColumns();
        // The new columns know nothing of the radio buttons, so the current choice is applied to
        // them before the page is shown.
        rbRepEtAnneesClick();
        pc->setCurrentWidget(tsResultats);
    } catch (const std::exception &e) {
        ui::Dialogs::error(core::ErrorText(e), this);
    }
}

// Shows a column when both its period and its amount are wanted. With years and received amounts
// chosen, the "a...paye" columns stay and the "a...gen" and all "r..." columns are hidden. Other
// columns keep the visibility they have.
void TFAnalyseSacemParGroupes::rbRepEtAnneesClick()
{
    const bool reps = rbRepartitions->isChecked() || rbRepEtAnnees->isChecked();
    const bool years = rbAnnees->isChecked() || rbRepEtAnnees->isChecked();
    const bool paye = rbPercu->isChecked() || rbPercuEtGenere->isChecked();
    const bool gen = rbGenere->isChecked() || rbPercuEtGenere->isChecked();
    for (const QString &field : GResultats->visualOrder()) {
        const QRegularExpressionMatch m = amountColumn().match(field);
        if (!m.hasMatch())
            continue;
        const bool kindShown = m.captured(1) == u"r" ? reps : years;
        const bool amountShown = m.captured(2) == u"paye" ? paye : gen;
        GResultats->setColumnVisible(field, kindShown && amountShown);
    }
}

// Opens the record of the focused work; nothing happens when the focus gives no work id.
void TFAnalyseSacemParGroupes::VResultatsDblClick()
{
    const QVariant id = GResultats->focusedValue(QStringLiteral("idoeu"));
    if (!ui::isNull(id))
        records::TFFicheOeuvre::Create(nullptr, id.toInt());
}

void TFAnalyseSacemParGroupes::cxButton1Click()
{
    const QString fileName = ui::Dialogs::saveFile(
        ft(QStringLiteral("SaveDialog1"), QStringLiteral("Title"), QStringLiteral("Nom du fichier à exporter")), {},
        QStringLiteral("Excel (*.xls)"), this);
    if (fileName.isEmpty())
        return;
    QString path = fileName;
    // A path without any dot gets the extension, so "bilan" becomes "bilan.xls"; one that already
    // has another extension is left as typed. The content is in the Xls format in both cases.
    if (!path.endsWith(QLatin1String(".xls"), Qt::CaseInsensitive) && !path.contains(u'.'))
        path += QStringLiteral(".xls");
    const QString error = ExportGrid(path);
    if (!error.isEmpty())
        ui::Dialogs::error(error, this);
}

// Writes what the grid shows: visible columns in their visual order and the rows its filter lets
// through. The returned text is the error of the save, which cxButton1Click displays.
QString TFAnalyseSacemParGroupes::ExportGrid(const QString &fileName) const
{
    sheet::WorkbookWriter book;
    const int s = book.addSheet(windowTitle());
    QStringList fields;
    for (const QString &f : GResultats->visualOrder())
        if (GResultats->isColumnVisible(f))
            fields << f;
    const sheet::CellStyle bold{true, {}};
    const sheet::CellStyle amount{false, QStringLiteral("#,##0.00")};
    // A column without a caption is headed by its field name.
    for (int c = 0; c < fields.size(); ++c)
        book.writeText(s, 0, c, GResultats->columnDef(fields[c]).caption.isEmpty() ? fields[c]
                                                                                   : GResultats->columnDef(fields[c]).caption,
                       bold);
    const QAbstractItemModel *model = GResultats->model();
    // These are row numbers of the model, not positions in the grid, so rows[r] goes to the model
    // while r gives the line of the sheet.
    const QList<int> rows = GResultats->filteredSourceRows();
    for (int r = 0; r < rows.size(); ++r)
        for (int c = 0; c < fields.size(); ++c) {
            const int col = model ? ui::fieldColumn(model, fields[c]) : -1;
            if (col < 0)
                continue;
            // The edit role gives the value itself rather than its formatted text, so amounts
            // reach the sheet as numbers that can be summed.
            const QVariant v = model->data(model->index(rows[r], col), Qt::EditRole);
            if (ui::isNull(v))
                continue;
            // Sheet row 0 holds the captions, hence r + 1. Doubles get the amount style and other
            // numbers none, so an id is not written with decimals.
            if (const std::optional<double> n = ui::isNumericType(v.typeId()) ? ui::toNumber(v) : std::nullopt)
                book.writeNumber(s, r + 1, c, *n, v.typeId() == QMetaType::Double ? amount : sheet::CellStyle{});
            else
                book.writeText(s, r + 1, c, v.toString());
        }
    book.fitColumnWidths(s, 0, int(fields.size()) - 1, 6, 50);
    return book.save(fileName, sheet::WorkbookWriter::FileFormat::Xls).error;
}

} // namespace kest::groups
