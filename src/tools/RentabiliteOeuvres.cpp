/*
 * Lets the user pick a scope of works, a period and options, then computes profitability and
 * either previews the report or writes a workbook. Both output buttons lead to BExportXLSClick,
 * which first calls CheckChoices, then Calculate, and hands the filled holder to one output.
 * Calculate turns the checked radio button into a fixed selection text plus a bound key, so the
 * widgets themselves are the state that the checks, the query, the title and the file name read.
 * The window's placement is restored on the first show and saved once on closing.
 */
#include "tools/RentabiliteOeuvres.h"

#include "core/DataModule.h"
#include "core/DelphiFormat.h"
#include "core/RegistryStorage.h"
#include "core/Utils.h"
#include "core/Wtool32.h"
#include "core/frameUtilPeriodSelector.h"
#include "groups/CalculDeRentabilite.h"
#include "l10n/LanguageManager.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/PgQuery.h"
#include "platform/report/ReportEngine.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LookupComboBox.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace kest::tools {

namespace {

const QString Form = QStringLiteral("TFRentabiliteOeuvres");
// Restoring and saving the placement both use this key, so the two must stay on the same path.
const QString kPlacePath = QStringLiteral("RentabiliteOeuvres\\");

QString ft(const QString &component, const QString &property, const QString &french)
{
    return l10n::FormText(QStringLiteral("TFRentabiliteOeuvres"), component, property, french);
}

// The messages are functions rather than constants, so their text is looked up when it is shown,
// in the language in use at that moment.
QString txtChooseAFolder()
{
    return l10n::LangText(QStringLiteral("@RentabiliteOeuvres.Err_YouMustChooseADestinationFolder"),
                          QStringLiteral("Vous devez choisir un dossier de destination."));
}

QString txtChooseATag()
{
    return l10n::LangText(QStringLiteral("@RentabiliteOeuvres.Err_YouMustChooseATag"),
                          QStringLiteral("Vous devez choisir un tag"));
}

QString txtChooseACompany()
{
    return l10n::LangText(QStringLiteral("@RentabiliteOeuvres.Err_YouMustChooseACompany"),
                          QStringLiteral("Vous devez choisir une société"));
}

QString txtChooseAGroup()
{
    return l10n::LangText(QStringLiteral("@RentabiliteOeuvres.Err_YouMustChooseAGroup"),
                          QStringLiteral("Vous devez choisir un groupe"));
}

// The works of each scope. Only these fixed texts ever go into the holder's
// macros; the chosen keys travel as bound parameters.
const QString kSelectAll = QStringLiteral(
    "SELECT idoeu,''::VARCHAR(100) AS nom,''::VARCHAR(100) AS codecomptable1 FROM oeu WHERE workstatus IS NULL");
// The company of a share is only known once it is computed: the active works
// are computed (kSelectAll), then this reads the shares of that run, in the
// holder's session.
const QString kSelectCompany = QStringLiteral(
    "SELECT idoeu,''::VARCHAR(100) AS nom,''::VARCHAR(100) AS codecomptable1 FROM oeu WHERE workstatus IS NULL "
    "INTERSECT SELECT DISTINCT idoeu,''::VARCHAR(100) AS nom,''::VARCHAR(100) AS codecomptable1 "
    "FROM pg_temp.zquoteparts_oeuvre WHERE idsoc=:idsoc ");
// The empty nom and codecomptable1 give this selection the same three columns as kSelectTag, so
// the statement around the macro can take either. DISTINCT keeps a work listed twice in the group
// to one row. Unlike kSelectAll, it has no test on workstatus.
const QString kSelectGroup = QStringLiteral(
    "SELECT DISTINCT idoeu,''::VARCHAR(100) AS nom,''::VARCHAR(100) AS codecomptable1 FROM oegroupes "
    "WHERE idgroupe=:idgr");
// One row per work and tagged group: a work of two such groups shows in both.
const QString kSelectTag = QStringLiteral(
    "SELECT og.idoeu, g.nom, g.codecomptable1 FROM groupes g JOIN OeGroupes og ON g.idgroupe=og.idgroupe "
    "JOIN taglinks tl ON tl.idgroupe=og.idgroupe WHERE tl.idtag=:idtag");
// Begins with AND because it extends a condition already present in the holder's detail statement.
// Its :idsoc belongs to that statement and needs a bind of its own, apart from the one of
// kSelectCompany.
const QString kFilterBySoc = QStringLiteral("AND q.idsoc=:idsoc");

// The key chosen in a lookup box; nothing when none is.
std::optional<int> chosenKey(const ui::LookupComboBox *box)
{
    const QVariant v = box->value();
    // ok stays false unless toInt really converts something, so an empty box gives nothing while a
    // key of 0 still counts as a choice.
    bool ok = false;
    const int key = v.isValid() && !v.isNull() ? v.toInt(&ok) : 0;
    return ok ? std::optional<int>(key) : std::nullopt;
}

} // namespace

// Builds the widgets first, then connects them, and only then loads the lists and sets the texts:
// FormCreate and retranslate both use the pointers created here without testing them.
TFRentabiliteOeuvres::TFRentabiliteOeuvres(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(Form);
    setAttribute(Qt::WA_DeleteOnClose);

    m_lgPeriode = new QGroupBox(this);
    m_lgPeriode->setObjectName(QStringLiteral("lgPeriode"));
    frmUtilPeriodSelector1 = new TfrmUtilPeriodSelector(m_lgPeriode);
    frmUtilPeriodSelector1->setObjectName(QStringLiteral("frmUtilPeriodSelector1"));
    (new QVBoxLayout(m_lgPeriode))->addWidget(frmUtilPeriodSelector1);

    m_lgPour = new QGroupBox(this);
    m_lgPour->setObjectName(QStringLiteral("lgPour"));
    RBtout = new QRadioButton(m_lgPour);
    RBtout->setObjectName(QStringLiteral("RBtout"));
    RBSoc = new QRadioButton(m_lgPour);
    RBSoc->setObjectName(QStringLiteral("RBSoc"));
    RBGr = new QRadioButton(m_lgPour);
    RBGr->setObjectName(QStringLiteral("RBGr"));
    RBTags = new QRadioButton(m_lgPour);
    RBTags->setObjectName(QStringLiteral("RBTags"));
    CBSocietes = new ui::LookupComboBox(m_lgPour);
    CBSocietes->setObjectName(QStringLiteral("CBSocietes"));
    lcbGroupesOeuvres = new ui::LookupComboBox(m_lgPour);
    lcbGroupesOeuvres->setObjectName(QStringLiteral("lcbGroupesOeuvres"));
    cbTags = new ui::LookupComboBox(m_lgPour);
    cbTags->setObjectName(QStringLiteral("cbTags"));
    // One group over the four buttons gives a single signal to watch. A change of scope toggles
    // two buttons, the one left and the one chosen, so the handler runs for both and must give the
    // same result when repeated.
    auto *scopes = new QButtonGroup(this);
    auto *grid = new QGridLayout(m_lgPour);
    int row = 0;
    // Lays out one row per scope, rows 0 to 3, with the button in column 0 and its list in column
    // 1. The whole catalogue has no list, hence the null pointer and the test before the second
    // addWidget.
    for (auto [button, list] : {std::pair<QRadioButton *, QWidget *>{RBtout, nullptr},
                                {RBSoc, CBSocietes}, {RBGr, lcbGroupesOeuvres}, {RBTags, cbTags}}) {
        scopes->addButton(button);
        grid->addWidget(button, row, 0);
        if (list)
            grid->addWidget(list, row, 1);
        ++row;
    }
    grid->setColumnStretch(1, 1);

    m_lgCriteres = new QGroupBox(this);
    m_lgCriteres->setObjectName(QStringLiteral("lgCriteres"));
    cbEliminerOeuvresAZero = new QCheckBox(m_lgCriteres);
    cbEliminerOeuvresAZero->setObjectName(QStringLiteral("cbEliminerOeuvresAZero"));
    cbEliminerOeuvresAZero->setChecked(true);
    ckShowAdDetail = new QCheckBox(m_lgCriteres);
    ckShowAdDetail->setObjectName(QStringLiteral("ckShowAdDetail"));
    auto *criteres = new QVBoxLayout(m_lgCriteres);
    criteres->addWidget(cbEliminerOeuvresAZero);
    criteres->addWidget(ckShowAdDetail);

    m_lgDestination = new QGroupBox(this);
    m_lgDestination->setObjectName(QStringLiteral("lgDestination"));
    EPath = new QLineEdit(m_lgDestination);
    EPath->setObjectName(QStringLiteral("EPath"));
    EPathButton = new QToolButton(m_lgDestination);
    EPathButton->setObjectName(QStringLiteral("EPathButton"));
    EPathButton->setText(QStringLiteral("…"));
    auto *destination = new QHBoxLayout(m_lgDestination);
    destination->addWidget(EPath, 1);
    destination->addWidget(EPathButton);

    BExportXLS = new QPushButton(this);
    BExportXLS->setObjectName(QStringLiteral("BExportXLS"));
    BitBtn2 = new QPushButton(this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn2->setDefault(true);
    BitBtn1 = new QPushButton(this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    auto *bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(BExportXLS);
    bottom->addWidget(BitBtn2);
    bottom->addWidget(BitBtn1);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_lgPeriode);
    layout->addWidget(m_lgPour);
    layout->addWidget(m_lgCriteres);
    layout->addWidget(m_lgDestination);
    layout->addLayout(bottom);

    // Toggled rather than clicked: the arrow keys move the choice too.
    connect(scopes, &QButtonGroup::buttonToggled, this, [this] { RBtoutClick(); });
    connect(EPathButton, &QToolButton::clicked, this, [this] { EPathPropertiesButtonClick(); });
    // The two output buttons share one handler and differ only by the tag: Workbook is 2 and
    // Report is 1.
    connect(BExportXLS, &QPushButton::clicked, this, [this] { BExportXLSClick(Workbook); });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { BExportXLSClick(Report); });
    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });

    // Checked after the connections, so this already runs RBtoutClick; that needs the three lists
    // to exist but not to be filled.
    RBtout->setChecked(true);
    FormCreate();
    retranslate();
    l10n::registerRetranslate(this, [this] { retranslate(); });
}

TFRentabiliteOeuvres::~TFRentabiliteOeuvres() = default;

// Fills the three lists. The tags come from a query owned by this window, while companies and
// groups come from the data module's shared models and stay empty when that module or model is
// absent.
void TFRentabiliteOeuvres::FormCreate()
{
    qTags = std::make_unique<db::PgQuery>(core::DM ? core::DM->PgConnection1 : nullptr);
    // Restricted to tags of object type G, since kSelectTag joins the chosen tag to groups through
    // taglinks.idgroupe.
    qTags->setSql(QStringLiteral("SELECT idtag,name\nFROM tags\nWHERE objecttype='G'\nORDER BY name"));
    qTags->open();
    // The model reads from qTags, so the query must outlive it. The members' declaration order
    // ensures this: m_tagsModel is declared after qTags and is therefore destroyed first.
    m_tagsModel = std::make_unique<db::DatasetModel>(qTags.get());
    m_tagsModel->setEditable(false);
    cbTags->setLookup(ui::LookupList::fromModel(m_tagsModel.get(), QStringLiteral("idtag"), QStringLiteral("name")));
    if (core::DM && core::DM->dsSocietes)
        CBSocietes->setLookup(ui::LookupList::fromModel(core::DM->dsSocietes, QStringLiteral("idsociete"),
                                                        QStringLiteral("nom")));
    if (core::DM && core::DM->dsListeGroupesOeuvres)
        lcbGroupesOeuvres->setLookup(ui::LookupList::fromModel(core::DM->dsListeGroupesOeuvres,
                                                               QStringLiteral("idgroupe"), QStringLiteral("nom")));
    // The shared companies list follows the choice, as its other users expect.
    connect(CBSocietes, &ui::LookupComboBox::valueChanged, this, [](const QVariant &key) {
        // A cleared choice or a closed dataset leaves the shared list on its current row.
        if (core::DM && core::DM->qSocietes && core::DM->qSocietes->isActive() && !key.isNull())
            core::DM->qSocietes->locate(QStringLiteral("idsociete"), key);
    });
    RBtoutClick();
}

// ParentChange arrives once the new parent is set, so parentWidget() is already the document
// area's frame here. CustomizeWindowHint switches off the default buttons, which leaves just the
// hints listed with it. The event still goes on to QWidget.
bool TFRentabiliteOeuvres::event(QEvent *event)
{
    // Once placed in the document area, its frame offers no maximise button.
    if (event->type() == QEvent::ParentChange)
        if (auto *sub = qobject_cast<QMdiSubWindow *>(parentWidget()))
            sub->setWindowFlags(Qt::SubWindow | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                                | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                                | Qt::WindowCloseButtonHint);
    return QWidget::event(event);
}

// Inside the document area it is the frame that moves and resizes, so its geometry is the one to
// keep; elsewhere the window is its own frame. The const_cast is needed because a const method
// hands out a widget that RestorePlacement will change.
QWidget *TFRentabiliteOeuvres::placeWidget() const
{
    QWidget *p = parentWidget();
    return p && qobject_cast<QMdiSubWindow *>(p) ? p : const_cast<TFRentabiliteOeuvres *>(this);
}

void TFRentabiliteOeuvres::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Show events come again whenever the window is hidden and shown. Restoring each time would
    // undo what the user has moved or resized since, so only the first one does it.
    if (!m_shown) {
        m_shown = true;
        if (core::DM && core::DM->ARS)
            core::DM->ARS->RestorePlacement(*placeWidget(), kPlacePath);
    }
}

void TFRentabiliteOeuvres::closeEvent(QCloseEvent *event)
{
    FormClose();
    QWidget::closeEvent(event);
}

// Saves the placement at most once, however often a close is delivered. A window that was never
// shown saves nothing, because its default geometry would replace the placement stored by an
// earlier use.
void TFRentabiliteOeuvres::FormClose()
{
    if (m_closed)
        return;
    m_closed = true;
    if (m_shown && core::DM && core::DM->ARS)
        core::DM->ARS->SavePlacement(*placeWidget(), kPlacePath);
}

void TFRentabiliteOeuvres::BitBtn1Click()
{
    // Going through close() rather than deleting the window makes closeEvent run, which saves the
    // placement before WA_DeleteOnClose frees the window.
    close();
}

// Sets all three lists from the current button states instead of reacting to one button, so it can
// be called at any time, including twice for one change. A disabled list keeps its choice, which
// returns when its scope is picked again.
void TFRentabiliteOeuvres::RBtoutClick()
{
    CBSocietes->setEnabled(RBSoc->isChecked());
    lcbGroupesOeuvres->setEnabled(RBGr->isChecked());
    cbTags->setEnabled(RBTags->isChecked());
}

void TFRentabiliteOeuvres::EPathPropertiesButtonClick()
{
    const QString folder = ui::Dialogs::chooseFolder(
        ft(QStringLiteral("JvBrowseForFolderDialog1"), QStringLiteral("Title"), QStringLiteral("Dossier de destination")),
        EPath->text(), this);
    // An empty answer means no folder was picked, and the path already in the box is kept.
    if (!folder.isEmpty())
        EPath->setText(folder);
}

// Runs at construction and again on a language change, so it must set texts only and leave the
// user's choices alone.
void TFRentabiliteOeuvres::retranslate()
{
    setWindowTitle(ft(QStringLiteral("Self"), QStringLiteral("Caption"), QStringLiteral("Rentabilité des oeuvres")));
    m_lgPeriode->setTitle(ft(QStringLiteral("lgPeriode"), QStringLiteral("Caption"), QStringLiteral("Période")));
    m_lgPour->setTitle(ft(QStringLiteral("lgPour"), QStringLiteral("Caption"), QStringLiteral("Pour ...")));
    m_lgCriteres->setTitle(ft(QStringLiteral("lgCriteres"), QStringLiteral("Caption"), QStringLiteral("Critères")));
    m_lgDestination->setTitle(ft(QStringLiteral("lgDestination"), QStringLiteral("Caption"),
                                 QStringLiteral("Destination (pour l'export Excel)")));
    RBtout->setText(ft(QStringLiteral("RBtout"), QStringLiteral("Caption"), QStringLiteral("Tout le catalogue")));
    RBSoc->setText(ft(QStringLiteral("RBSoc"), QStringLiteral("Caption"), QStringLiteral("Société")));
    RBGr->setText(ft(QStringLiteral("RBGr"), QStringLiteral("Caption"), QStringLiteral("Groupe")));
    RBTags->setText(ft(QStringLiteral("RBTags"), QStringLiteral("Caption"), QStringLiteral("Tags/Groupe")));
    cbEliminerOeuvresAZero->setText(ft(QStringLiteral("cbEliminerOeuvresAZero"), QStringLiteral("Caption"),
                                       QStringLiteral("Éliminer les oeuvres à zéro")));
    ckShowAdDetail->setText(ft(QStringLiteral("ckShowAdDetail"), QStringLiteral("Caption"),
                               QStringLiteral("Montrer le détail par ayant droit")));
    BExportXLS->setText(ft(QStringLiteral("BExportXLS"), QStringLiteral("Caption"), QStringLiteral("Export")));
    BitBtn2->setText(ft(QStringLiteral("BitBtn2"), QStringLiteral("Caption"), QStringLiteral("OK")));
    BitBtn1->setText(ft(QStringLiteral("BitBtn1"), QStringLiteral("Caption"), QStringLiteral("Annuler")));
}

// Reports one missing choice at a time, the folder first. With tag 2, an empty path and the tag
// scope without a tag, only the folder message appears; with tag 1 the same window gets the tag
// message, since a preview needs no folder. The whole catalogue needs no key and passes straight
// through.
bool TFRentabiliteOeuvres::CheckChoices(int tag)
{
    QString missing;
    if (tag == Workbook && EPath->text().isEmpty())
        missing = txtChooseAFolder();
    else if (RBTags->isChecked() && !chosenKey(cbTags))
        missing = txtChooseATag();
    else if (RBSoc->isChecked() && !chosenKey(CBSocietes))
        missing = txtChooseACompany();
    else if (RBGr->isChecked() && !chosenKey(lcbGroupesOeuvres))
        missing = txtChooseAGroup();
    if (missing.isEmpty())
        return true;
    ui::Dialogs::information(missing, this);
    return false;
}

// Prepares the holder in a fixed order: the selection macro and its key, the zero-works option,
// the computation, then the report's variables. The caller owns the result and must keep it until
// the output is finished.
std::unique_ptr<groups::TFCalculDeRentabilite> TFRentabiliteOeuvres::Calculate()
{
    auto calc = std::make_unique<groups::TFCalculDeRentabilite>(this);
    db::PgQuery &rent = *calc->qRentNew;
    rent.close();
    if (RBSoc->isChecked()) {
        // CheckChoices has already made sure of a key. The -1 merely gives the bind a value if
        // this method is called without that check.
        const int idsoc = chosenKey(CBSocietes).value_or(-1);
        rent.setMacro(QStringLiteral("selectoeuvres"), kSelectCompany);
        rent.bind(QStringLiteral("idsoc"), idsoc);
        // The detail by right holder is narrowed to the same company. Without this filter a work
        // shared between companies would also list the shares of the others.
        calc->qRentAd->setMacro(QStringLiteral("filterbysoc"), kFilterBySoc);
        calc->qRentAd->bind(QStringLiteral("idsoc"), idsoc);
    } else if (RBGr->isChecked()) {
        rent.setMacro(QStringLiteral("selectoeuvres"), kSelectGroup);
        rent.bind(QStringLiteral("idgr"), chosenKey(lcbGroupesOeuvres).value_or(-1));
    } else if (RBTags->isChecked()) {
        rent.setMacro(QStringLiteral("selectoeuvres"), kSelectTag);
        rent.bind(QStringLiteral("idtag"), chosenKey(cbTags).value_or(-1));
    } else {
        rent.setMacro(QStringLiteral("selectoeuvres"), kSelectAll);
    }
    // Bound whichever scope was chosen, as the option belongs to the surrounding statement and not
    // to the selection macro.
    rent.bind(QStringLiteral("elimineroeuvresazero"), cbEliminerOeuvresAZero->isChecked());

    // The selector's extremes (0100-01-01 and 9999-12-31) take every line.
    if (!calc->calculeOeuvres(toQDate(frmUtilPeriodSelector1->datemin()), toQDate(frmUtilPeriodSelector1->datemax()),
                              RBSoc->isChecked() ? kSelectAll : QString()))
        return nullptr;

    report::Report &rep = *calc->repRentNew;
    rep.setVariable(QStringLiteral("SousTitreDecompte"), Title());
    rep.setVariable(QStringLiteral("showad"), ckShowAdDetail->isChecked());
    // Only kSelectTag returns real group names and accounting codes; the other selections return
    // empty strings, so a group heading would be blank for them.
    rep.setVariable(QStringLiteral("showgroups"), RBTags->isChecked());
    return calc;
}

// Joins the scope and the period with " - ". The names come from the text displayed in the lists,
// not from the keys, so this must be read while the choices are still those of the run.
QString TFRentabiliteOeuvres::Title() const
{
    QString scope;
    if (RBSoc->isChecked())
        scope = Format(l10n::LangText(QStringLiteral("@RentabiliteOeuvres.Str_ForCompany"),
                                      QStringLiteral("Pour la société %s")),
                       {CBSocietes->displayText()});
    else if (RBGr->isChecked())
        scope = Format(l10n::LangText(QStringLiteral("@RentabiliteOeuvres.Str_ForGroup"),
                                      QStringLiteral("Pour le groupe %s")),
                       {lcbGroupesOeuvres->displayText()});
    else if (RBTags->isChecked())
        scope = Format(l10n::LangText(QStringLiteral("@RentabiliteOeuvres.Str_ForTag"),
                                      QStringLiteral("Pour les groupes taggés avec %s")),
                       {cbTags->displayText()});
    else
        scope = l10n::LangText(QStringLiteral("@RentabiliteOeuvres.Str_AllCatalogues"),
                               QStringLiteral("Tous les catalogues"));

    const TDateTime datemin = frmUtilPeriodSelector1->datemin();
    const QDate from = toQDate(datemin), to = toQDate(frmUtilPeriodSelector1->datemax());
    QString period;
    // The period counts as unlimited when the start is exactly the selector's minimum and the end
    // is later than 2100-01-01. So 0100-01-01 to 9999-12-31 gives "Toutes répartitions", while
    // 2015-01-01 to 2015-12-31 gives "Période : 2015-01-01 à 2015-12-31". If just one side is
    // open, both dates are written out.
    if (datemin == TfrmUtilPeriodSelector::MinDateTimeValue && to > QDate(2100, 1, 1))
        period = l10n::LangText(QStringLiteral("@RentabiliteOeuvres.Str_AllDistributions"),
                                QStringLiteral("Toutes répartitions"));
    else
        period = Format(l10n::LangText(QStringLiteral("@RentabiliteOeuvres.Str_Period"),
                                       QStringLiteral("Période : %s à %s")),
                        {from.toString(QStringLiteral("yyyy-MM-dd")), to.toString(QStringLiteral("yyyy-MM-dd"))});
    return scope + QStringLiteral(" - ") + period;
}

// The prefixes are not translated, so file names look the same in every language. A company shown
// as Dupont over 2015 gives "SOC Dupont - 20150101 à 20151231". Displayed names may hold
// characters a file name cannot, which is why the caller passes the result through CleanFileName.
QString TFRentabiliteOeuvres::ShortLabel() const
{
    QString label;
    if (RBSoc->isChecked())
        label = QStringLiteral("SOC ") + CBSocietes->displayText();
    else if (RBGr->isChecked())
        label = QStringLiteral("GRP ") + lcbGroupesOeuvres->displayText();
    else if (RBTags->isChecked())
        label = QStringLiteral("TAG ") + cbTags->displayText();
    else
        label = QStringLiteral("ALL ");
    // An unlimited period gets no special wording here: its extremes appear as "01000101 à
    // 99991231".
    const QDate from = toQDate(frmUtilPeriodSelector1->datemin()), to = toQDate(frmUtilPeriodSelector1->datemax());
    return label + QStringLiteral(" - ") + from.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(" à ")
           + to.toString(QStringLiteral("yyyyMMdd"));
}

// Runs the checks, the computation and one output in turn, and stops quietly if a check fails or
// the user interrupts. The computation and the output sit in one try block, so an error from
// either ends in a message box over this window.
void TFRentabiliteOeuvres::BExportXLSClick(int tag)
{
    if (!CheckChoices(tag))
        return;
    try {
        // The holder lives for this run only: the modal preview has its own
        // copy of the pages.
        std::unique_ptr<groups::TFCalculDeRentabilite> calc = Calculate();
        if (!calc) // interrupted
            return;
        if (tag == Report) {
            // The report's texts are translated just before the preview, on a holder whose
            // variables Calculate has already set. The workbook branch does not use this report
            // and gets its title as an argument.
            core::TranslateReport(*calc->repRentNew, QStringLiteral("TFCalculDeRentabilite"));
            calc->PreviewReport(true);
        } else {
            // SaveXLS shows its own alert or error.
            calc->SaveXLS(IncludeTrailingBackslashEx(EPath->text()) + QStringLiteral("Calcul de rentabilité - ")
                              + CleanFileName(ShortLabel()) + QStringLiteral(".xls"),
                          Title());
        }
    } catch (const report::ReportError &e) {
        // A report error already carries text meant for the user and is shown as it is; other
        // exceptions go through the common error box.
        ui::Dialogs::error(e.message(), this);
    } catch (const std::exception &e) {
        core::ShowErrorBox(e, this);
    }
}

} // namespace kest::tools
