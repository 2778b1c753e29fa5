/*
 * Adds up the rights collected per account for a choice of works, distributions, corrections and
 * kind of rights, and gives them as a previewed report or an .xls workbook. BApercuClick carries
 * the run: it turns the widgets into the two macros and the parameters of one statement, opens it
 * in q1, then calls BuildReport or SaveWorkbook, which both read q1 and so need it open.
 * RightsEntries drives the choice of tables, amounts and headings, and its order is also that of
 * the CBdroits list. FormCreate opens the three lookup tables behind the combo boxes before the
 * first run.
 */
#include "tools/DroitsCollectesParCompte.h"

#include "core/DataModule.h"
#include "core/DelphiFormat.h"
#include "core/Utils.h"
#include "core/Wtool32.h"
#include "l10n/LanguageManager.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/DbError.h"
#include "platform/db/PgQuery.h"
#include "platform/report/ReportEngine.h"
#include "platform/report/ReportPreview.h"
#include "platform/sheet/WorkbookWriter.h"
#include "platform/ui/Dialogs.h"
#include "tools/ReportWindow.h"
#include "platform/ui/LookupComboBox.h"
#include "platform/ui/WaitCursor.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>

namespace kest::tools {

namespace {

// The window's object name and the key of its texts in FormText; BuildReport passes the same name
// to TranslateReport, so changing it cuts both off from their texts.
const QString Form = QStringLiteral("TFDroitsCollectesParCompte");
const QString AmountFormat = QStringLiteral("### ### ##0.00 €");

/// A piece of the report's subtitle.
QString dcText(const char *name, const char *french)
{
    return l10n::LangText(QStringLiteral("@DroitsCollectesParCompte.") + QLatin1String(name), QString::fromUtf8(french));
}

QString ft(const QString &component, const QString &property, const QString &french)
{
    return l10n::FormText(Form, component, property, french);
}

// The run's messages are fixed texts, French in every language.
const char *const MsgChooseAHeading = "Vous devez choisir une rubrique";

// The works of each scope; the key is a bound parameter.
const char *const WorksAll = "SELECT idoeu FROM oeu";
// In SQL a comparison with NULL matches nothing, so a company or group left unchosen gives an
// empty set of works and an empty result, not all works. The same holds for the group statement
// below.
const char *const WorksOfCompany = "SELECT idoeu FROM oeu WHERE idsociete=:socid";
const char *const WorksOfGroup = "SELECT idoeu FROM oegroupes WHERE idgroupe=:idgr";

// The two arrays go together by index: the position chosen in CBRectifs picks the condition at the
// same position, so an entry added or moved in one must be in the other.
const char *const RectifsChoices[] = {"Tout compter", "Seulement les rectificatifs", "Tout sauf les rectificatifs"};
// A condition that is not empty ends with a blank because the heading condition follows it
// directly in the statement: "AND typerepart>1 " and "AND rubrique=:scode " join into valid SQL
// only thanks to it.
const char *const RectifsConditions[] = {"", "AND typerepart>1 ", "AND typerepart=1 "};

// The format callback of the report's amount cells; a NULL total converts to 0 and prints as a
// zero amount.
QString amountText(const QVariant &v)
{
    return FormatFloat(AmountFormat, v.toDouble());
}

} // namespace

// One row per choice of CBdroits, in list order. The two flags say which tables take part, general
// rights and phono; the amount expression serves the general table alone, as the phono table has a
// single amount column. Heading codes differ between the two: four digits with a leading zero in
// the first list, three in the second, as '0544' and '544'. The row at index RubriqueEntry must be
// the one with :scode, since BApercuClick binds that parameter for this index and no other.
const RightsEntry *RightsEntries()
{
    // A line with one of its two amounts empty still counts the other.
    static const RightsEntry entries[RightsEntryCount] = {
        {"Tous droits Sacem", true, true, "COALESCE(MontantDep, 0)+COALESCE(MontantDrm, 0)", "", "", "Toutes rubs"},
        {"DEP  Sacem", true, false, "MontantDep", "", "", "Tous DEP"},
        {"DRM  Sacem", true, false, "MontantDrm", "", "", "Tous DRM"},
        {"PHONO Sacem", false, true, "", "", "", "Tous Phonos"},
        {"Achat de musique en ligne", true, true, "COALESCE(MontantDep, 0)+COALESCE(MontantDrm, 0)", "AND rubrique in ('0544','0838') ",
         "AND rubrique in ('544','838') ", "544, 838"},
        {"Sonneries tél. mobiles", true, true, "COALESCE(MontantDep, 0)+COALESCE(MontantDrm, 0)",
         "AND rubrique in ('0330','0543','0839','0866') ", "AND rubrique in ('330','543','839','866') ",
         "330, 543, 839, 866"},
        {"Copie privée", true, true, "COALESCE(MontantDep, 0)+COALESCE(MontantDrm, 0)", "AND rubrique in ('0891','0892','0897') ",
         "AND rubrique in ('891','892','897') ", "891, 892, 897"},
        // The chosen heading's code as stored, in both parts.
        {"Rubrique SACEM", true, true, "COALESCE(MontantDep, 0)+COALESCE(MontantDrm, 0)", "AND rubrique=:scode ", "AND rubrique=:scode ", ""},
    };
    // The table is static, so the pointer stays valid for the whole run; it carries no length, and
    // callers stay below RightsEntryCount.
    return entries;
}

// A frame with two macros: &oeuvres takes the SELECT of the works in scope and &droits the parts
// from DroitsCollectesParts. The parts already hold one sum per account and table, and the outer
// GROUP BY merges them: 100 from the general table and 40 from the phono table become one row of
// 140. An account without a holder keeps its row, with an empty name.
QString DroitsCollectesSql()
{
    // The rows are made per account before the holders are named, so that an
    // account owned by several holders stays one row with its total once.
    return QStringLiteral(
        "WITH oeuvres AS (\n"
        "  &oeuvres\n"
        "),\n"
        "droits AS (\n"
        "&droits\n"
        ")\n"
        "SELECT d.adapayer,\n"
        "       (SELECT string_agg(DISTINCT a.nom, ', ' ORDER BY a.nom)\n"
        "        FROM codesad c JOIN ad a ON a.idad = c.idad\n"
        "        WHERE c.code = d.adapayer AND c.codetype = 'CoAd') AS nom,\n"
        "       sum(d.montant) AS total\n"
        "FROM droits d\n"
        "GROUP BY d.adapayer");
}

// Builds the text for the &droits macro, with one SELECT per table the entry uses. The
// placeholders are, in order, the account column, the amount, the table, the column holding the
// distribution number, the correction condition and the heading condition. The entry must be a
// valid index of RightsEntries, as it is not checked here.
QString DroitsCollectesParts(int entry, const QString &numero, const QString &rectifs)
{
    // A line is kept when a work of the scope carries its code: joining the
    // codes instead would count it once per work that carries it.
    static const QString part = QStringLiteral(
        "  SELECT %1 AS adapayer, sum(%2) AS montant\n"
        "  FROM %3 l\n"
        "  WHERE l.%4 BETWEEN :repmin AND :repmax %5%6\n"
        "    AND EXISTS (SELECT 1 FROM codesoeuvres co JOIN oeuvres o ON o.idoeu = co.idoeu\n"
        "                WHERE co.code = l.cocv AND co.codetype = 'CoCv')\n"
        "  GROUP BY %1");
    // The six texts go to arg in one call, which replaces all the placeholders in a single pass.
    const RightsEntry &e = RightsEntries()[entry];
    QStringList parts;
    if (e.general)
        parts << part.arg(QStringLiteral("codead"), QLatin1String(e.amount), QStringLiteral("repartdg"), numero, rectifs,
                          QLatin1String(e.headingsDg));
    if (e.phono)
        parts << part.arg(QStringLiteral("adapayer"), QStringLiteral("Montant"), QStringLiteral("repartphono"), numero,
                          rectifs, QLatin1String(e.headingsPho));
    // UNION ALL keeps equal rows. With a plain UNION, an account with 50 in both tables would lose
    // one of its two rows and total 50 instead of 100.
    return parts.join(QStringLiteral("\n  UNION ALL\n"));
}

// Builds the five boxes, connects the signals, then prepares q1 and the default choices.
// FormCreate comes after the widgets and the ticked scope because it reads and fills them;
// retranslate comes last because the combo boxes must already hold the items it names.
TFDroitsCollectesParCompte::TFDroitsCollectesParCompte(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(Form);
    setAttribute(Qt::WA_DeleteOnClose);

    auto box = [this](const char *name) {
        auto *g = new QGroupBox(this);
        g->setObjectName(QLatin1String(name));
        return g;
    };
    auto radio = [](QWidget *parent, const char *name) {
        auto *b = new QRadioButton(parent);
        b->setObjectName(QLatin1String(name));
        return b;
    };
    auto label = [](QWidget *parent, const char *name) {
        auto *l = new QLabel(parent);
        l->setObjectName(QLatin1String(name));
        return l;
    };

    // Works
    QGroupBox *works = box("gbOeuvres");
    RBToutes = radio(works, "RBToutes");
    RBSociete = radio(works, "RBSociete");
    RBGroupe = radio(works, "RBGroupe");
    LOsoc = new ui::LookupComboBox(works);
    LOsoc->setObjectName(QStringLiteral("LOsoc"));
    LoGrp = new ui::LookupComboBox(works);
    LoGrp->setObjectName(QStringLiteral("LoGrp"));
    // The group gives one signal for the three scope buttons. The other radio buttons need none:
    // Qt makes those with the same parent exclude each other.
    auto *scope = new QButtonGroup(this);
    scope->addButton(RBToutes);
    scope->addButton(RBSociete);
    scope->addButton(RBGroupe);
    auto *wl = new QGridLayout(works);
    wl->addWidget(RBToutes, 0, 0);
    wl->addWidget(RBSociete, 1, 0);
    wl->addWidget(LOsoc, 1, 1);
    wl->addWidget(RBGroupe, 2, 0);
    wl->addWidget(LoGrp, 2, 1);
    wl->setColumnStretch(1, 1);

    // Period
    QGroupBox *period = box("gbPeriode");
    SpinRepDeb = new QSpinBox(period);
    SpinRepDeb->setObjectName(QStringLiteral("SpinRepDeb"));
    SpinRepFin = new QSpinBox(period);
    SpinRepFin->setObjectName(QStringLiteral("SpinRepFin"));
    for (QSpinBox *s : {SpinRepDeb, SpinRepFin})
        s->setRange(0, 9999);
    SpinRepDeb->setValue(0);
    SpinRepFin->setValue(999);
    auto *pl = new QHBoxLayout(period);
    pl->addWidget(label(period, "lRepartitions"));
    pl->addWidget(SpinRepDeb);
    pl->addWidget(label(period, "lA"));
    pl->addWidget(SpinRepFin);
    pl->addStretch();

    // Corrections
    QGroupBox *rectifs = box("gbRectificatifs");
    RBperiodereelle = radio(rectifs, "RBperiodereelle");
    RBperiodecomptable = radio(rectifs, "RBperiodecomptable");
    RBperiodereelle->setChecked(true);
    CBRectifs = new QComboBox(rectifs);
    CBRectifs->setObjectName(QStringLiteral("CBRectifs"));
    // The items start without text; retranslate writes it, in the order of RectifsChoices.
    for (int i = 0; i < 3; ++i)
        CBRectifs->addItem(QString(), i);
    // Adding the first item to an empty combo box selects it, so the choice has to be cleared
    // after the loop.
    CBRectifs->setCurrentIndex(-1); // none chosen: everything counts
    auto *rl = new QGridLayout(rectifs);
    rl->addWidget(RBperiodereelle, 0, 0);
    rl->addWidget(RBperiodecomptable, 1, 0);
    rl->addWidget(CBRectifs, 0, 1, 2, 1);

    // Rights
    QGroupBox *rights = box("gbDroits");
    CBdroits = new QComboBox(rights);
    CBdroits->setObjectName(QStringLiteral("CBdroits"));
    // The list index is later used directly as the index in RightsEntries, so the items must be
    // added in table order, and the list must not be sorted.
    for (int i = 0; i < RightsEntryCount; ++i)
        CBdroits->addItem(QString::fromUtf8(RightsEntries()[i].text));
    ERub = new ui::LookupComboBox(rights);
    ERub->setObjectName(QStringLiteral("ERub"));
    auto *dl = new QGridLayout(rights);
    dl->addWidget(label(rights, "lTypesDeDroits"), 0, 0);
    dl->addWidget(CBdroits, 0, 1);
    dl->addWidget(label(rights, "lRubrique"), 1, 0);
    dl->addWidget(ERub, 1, 1);
    dl->setColumnStretch(1, 1);

    // Output
    QGroupBox *output = box("gbSortie");
    RBPrint = radio(output, "RBPrint");
    RBExcel = radio(output, "RBExcel");
    RBPrint->setChecked(true);
    EXlsFileName = new QLineEdit(output);
    EXlsFileName->setObjectName(QStringLiteral("EXlsFileName"));
    QAction *browse = EXlsFileName->addAction(style()->standardIcon(QStyle::SP_DirOpenIcon), QLineEdit::TrailingPosition);
    auto *ol = new QGridLayout(output);
    ol->addWidget(RBPrint, 0, 0);
    ol->addWidget(RBExcel, 1, 0);
    ol->addWidget(EXlsFileName, 1, 1);
    ol->setColumnStretch(1, 1);

    BAnnuler = new QPushButton(this);
    BAnnuler->setObjectName(QStringLiteral("BAnnuler"));
    BApercu = new QPushButton(this);
    BApercu->setObjectName(QStringLiteral("BApercu"));
    BApercu->setDefault(true);
    auto *bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(BAnnuler);
    bottom->addWidget(BApercu);

    auto *layout = new QVBoxLayout(this);
    for (QGroupBox *g : {works, period, rectifs, rights, output})
        layout->addWidget(g);
    layout->addLayout(bottom);

    // buttonClicked comes from the user's clicks and not from setChecked, which is why FormCreate
    // calls RBSocieteClick itself.
    connect(scope, &QButtonGroup::buttonClicked, this, [this] { RBSocieteClick(); });
    connect(CBdroits, &QComboBox::currentIndexChanged, this, [this] { CBdroitsPropertiesChange(); });
    connect(browse, &QAction::triggered, this, [this] { EXlsFileNamePropertiesButtonClick(); });
    connect(BApercu, &QPushButton::clicked, this, [this] { BApercuClick(); });
    connect(BAnnuler, &QPushButton::clicked, this, [this] { BAnnulerClick(); });
    // Escape closes the window, as its cancel button.
    auto *escape = new QAction(this);
    escape->setShortcut(Qt::Key_Escape);
    escape->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(escape);
    connect(escape, &QAction::triggered, this, [this] { BAnnulerClick(); });

    // Without a data module the query is made with a null connection, as are the lookup tables in
    // FormCreate.
    q1 = std::make_unique<db::PgQuery>(core::DM ? core::DM->PgConnection1 : nullptr);
    q1->setSql(DroitsCollectesSql());

    RBSociete->setChecked(true);
    FormCreate();
    retranslate();
    l10n::registerRetranslate(this, [this] { retranslate(); });
}

// Defined here, where the types held by the unique_ptr members are complete, as their deletion
// requires.
TFDroitsCollectesParCompte::~TFDroitsCollectesParCompte() = default;

// Opens the companies, groups and headings, ties each to its combo box and sets the starting
// choices. Each table is a query with a read-only model over it; both are kept in members because
// the combo boxes and BApercuClick use them after this method ends.
void TFDroitsCollectesParCompte::FormCreate()
{
    db::PgConnection *cn = core::DM ? core::DM->PgConnection1 : nullptr;
    auto lookup = [cn](std::unique_ptr<db::PgQuery> &table, std::unique_ptr<db::DatasetModel> &model, const char *sql) {
        table = std::make_unique<db::PgQuery>(cn);
        table->setSql(QLatin1String(sql));
        table->open();
        model = std::make_unique<db::DatasetModel>(table.get());
        model->setEditable(false);
    };
    // The key follows the name in the sort, so that companies or groups with the same name keep a
    // fixed order.
    lookup(fSOC, m_socModel, "SELECT idsociete, nom FROM societes ORDER BY nom, idsociete");
    lookup(Tgrp, m_grpModel, "SELECT idgroupe, nom FROM groupes ORDER BY nom, idgroupe");
    lookup(TRubs, m_rubModel, "SELECT code, nom, scode FROM rubriques ORDER BY code, scode");
    LOsoc->setLookup(ui::LookupList::fromModel(m_socModel.get(), QStringLiteral("idsociete"), QStringLiteral("nom")));
    LoGrp->setLookup(ui::LookupList::fromModel(m_grpModel.get(), QStringLiteral("idgroupe"), QStringLiteral("nom")));
    // The choice gives code, whereas the statement filters on scode; TRubs holds both columns, and
    // BApercuClick goes from one to the other through it.
    ui::LookupList rubs = ui::LookupList::fromModel(m_rubModel.get(), QStringLiteral("code"), QStringLiteral("nom"),
                                                    {QStringLiteral("code"), QStringLiteral("nom")});
    ERub->setLookup(rubs);
    // The heading table's current row follows the choice.
    connect(ERub, &ui::LookupComboBox::valueChanged, this, [this](const QVariant &key) {
        // Clearing the choice leaves the table on its last row, so the current row alone does not
        // prove that a heading is chosen.
        if (!key.isNull())
            TRubs->locate(QStringLiteral("code"), key);
    });

    // Called by hand because ticking RBSociete in the constructor sent no click: it enables the
    // company list and disables the group list.
    RBSocieteClick();
    // The list already stands at 0 since its first item was added, so this sends no change signal,
    // and the call below is what sets the state of ERub.
    CBdroits->setCurrentIndex(0);
    CBdroitsPropertiesChange();
    fSOC->first();
    // With an empty table the combo box stays without a value, which BApercuClick later binds as
    // NULL.
    if (!fSOC->eof())
        LOsoc->setValue(fSOC->value(QStringLiteral("idsociete")));
    Tgrp->first();
    if (!Tgrp->eof())
        LoGrp->setValue(Tgrp->value(QStringLiteral("idgroupe")));
}

// Sets the texts again without touching the choices: setItemText leaves the current index where it
// is. It runs once at the end of the constructor and again through the registered callback.
void TFDroitsCollectesParCompte::retranslate()
{
    setWindowTitle(ft(QStringLiteral("Self"), QStringLiteral("Caption"), QStringLiteral("Droits collectés par compte")));
    // Group boxes and labels are not kept in members but found by object name, so a name changed
    // in the constructor must be changed here too. A name that is not found is skipped without a
    // message.
    auto title = [this](const char *name, const char *text) {
        if (auto *g = findChild<QGroupBox *>(QLatin1String(name)))
            g->setTitle(ft(QLatin1String(name), QStringLiteral("Caption"), QString::fromUtf8(text)));
    };
    for (int i = 0; i < CBdroits->count() && i < RightsEntryCount; ++i)
        CBdroits->setItemText(i, ft(QStringLiteral("CBdroits"), QStringLiteral("Items%1").arg(i),
                                    QString::fromUtf8(RightsEntries()[i].text)));
    title("gbOeuvres", "Oeuvres concernées");
    title("gbPeriode", "Période");
    title("gbRectificatifs", "Rectificatifs");
    title("gbDroits", "Droits");
    title("gbSortie", "Sortie");
    auto label = [this](const char *name, const char *text) {
        if (auto *l = findChild<QLabel *>(QLatin1String(name)))
            l->setText(ft(QLatin1String(name), QStringLiteral("Caption"), QString::fromUtf8(text)));
    };
    label("lRepartitions", "Répartitions");
    label("lA", "à");
    label("lTypesDeDroits", "Types de droits");
    label("lRubrique", "Rubrique");
    // The object name of the button serves as the text key, so both come from the constructor.
    auto button = [](QAbstractButton *b, const char *text) {
        b->setText(ft(b->objectName(), QStringLiteral("Caption"), QString::fromUtf8(text)));
    };
    button(RBToutes, "Toutes");
    button(RBSociete, "Société");
    button(RBGroupe, "Groupe");
    button(RBperiodereelle, "Période réelle");
    button(RBperiodecomptable, "Période comptable");
    button(RBPrint, "Aperçu / Impression / PDF");
    button(RBExcel, "Fichier Excel");
    button(BApercu, "Visualiser");
    button(BAnnuler, "Annuler");
    RBperiodereelle->setToolTip(ft(QStringLiteral("RBperiodereelle"), QStringLiteral("Hint"),
                                   QStringLiteral("Répartition d'origine")));
    EXlsFileName->setToolTip(ft(QStringLiteral("EXlsFileName"), QStringLiteral("Hint"),
                                QStringLiteral("Laissez ce champ vide pour que le Kest fournisse un nom adapté "
                                               "automatiquement")));
    for (int i = 0; i < 3; ++i)
        CBRectifs->setItemText(i, ft(QStringLiteral("CBRectifs"), QStringLiteral("Items%1").arg(i),
                                     QString::fromUtf8(RectifsChoices[i])));
}

void TFDroitsCollectesParCompte::BAnnulerClick()
{
    close();
}

// Handles a click on any of the three scope buttons: each list is enabled just for its own button,
// and with RBToutes both are disabled.
void TFDroitsCollectesParCompte::RBSocieteClick()
{
    LOsoc->setEnabled(RBSociete->isChecked());
    LoGrp->setEnabled(RBGroupe->isChecked());
}

void TFDroitsCollectesParCompte::CBdroitsPropertiesChange()
{
    // The heading list counts for this one entry; for the others BApercuClick does not read it.
    ERub->setEnabled(CBdroits->currentIndex() == RubriqueEntry);
}

void TFDroitsCollectesParCompte::EXlsFileNamePropertiesButtonClick()
{
    const QString path = ui::Dialogs::saveFile(ft(QStringLiteral("SD"), QStringLiteral("Title"),
                                                  QStringLiteral("Fichier Excel")),
                                               EXlsFileName->text(), QStringLiteral("Excel 97 (*.xls)"), this);
    // An empty path means that the dialog was cancelled, and the name typed before is kept.
    if (!path.isEmpty())
        EXlsFileName->setText(path);
}

// A typed name is used as it stands, without cleaning or a folder added. With the field empty,
// company ABC and distributions 0 to 999 give "DGPC-Soc[ABC] 0-999 - Tous droits Sacem" before
// cleaning.
QString TFDroitsCollectesParCompte::WorkbookPath(const QString &shortName) const
{
    // A company or group name may hold "/" or other characters no file name
    // takes: the automatic name is cleaned, the folder is the working folder.
    QString path = EXlsFileName->text();
    if (path.isEmpty())
        path = core::WorkingFolder + CleanFileName(QStringLiteral("DGPC-") + shortName);
    // The test ignores case, so "total.XLS" stays as it is, while "total" becomes "total.xls" and
    // "total.xlsx" becomes "total.xlsx.xls", in keeping with the format written.
    if (!path.endsWith(QLatin1String(".xls"), Qt::CaseInsensitive))
        path += QStringLiteral(".xls");
    return path;
}

// Writes the rows of q1, which must be open, under one line of headers. Gives the error text of
// the save, empty when it succeeded; the caller relies on that to tell the two apart.
QString TFDroitsCollectesParCompte::SaveWorkbook(const QString &path, const QString &period, const QString &label) const
{
    // A new writer per workbook: nothing of an earlier run remains in it.
    sheet::WorkbookWriter xls;
    const int s = xls.addSheet();
    sheet::CellStyle bold;
    bold.bold = true;
    const char *const headers[] = {"Code clé", "Ayant droit", "Montant", "Periode", "Rubrique"};
    for (int c = 0; c < 5; ++c)
        xls.writeText(s, 0, c, QString::fromUtf8(headers[c]), bold);
    const int iCode = q1->fieldIndex(QStringLiteral("adapayer"));
    const int iNom = q1->fieldIndex(QStringLiteral("nom"));
    const int iTotal = q1->fieldIndex(QStringLiteral("total"));
    // Sheet row 0 holds the headers, so record r goes to row r + 1. Period and label are the same
    // on all rows, which lets each row be read or filtered by itself.
    for (int r = 0; r < q1->recordCount(); ++r) {
        xls.writeText(s, r + 1, 0, q1->textAt(r, iCode));
        xls.writeText(s, r + 1, 1, q1->textAt(r, iNom));
        // Written as a number and not as formatted text, so that the sheet can add it up; a NULL
        // total becomes 0.
        xls.writeNumber(s, r + 1, 2, q1->valueAt(r, iTotal).toDouble());
        xls.writeText(s, r + 1, 3, period);
        xls.writeText(s, r + 1, 4, label);
    }
    xls.fitColumnWidths(s, 0, 4, 6, 60);
    return xls.save(path, sheet::WorkbookWriter::FileFormat::Xls).error;
}

// Composes a one-page layout that the report engine repeats as needed: title and subtitle, column
// headings, one line per row of q1, the grand total and the page footer. q1 must be open. The
// finished subtitle comes in as a parameter, because it depends on choices that this method does
// not read.
std::unique_ptr<report::Report> TFDroitsCollectesParCompte::BuildReport(const QString &typedroits) const
{
    using namespace kest::report;
    auto out = std::make_unique<Report>();
    out->name = QStringLiteral("rep");
    out->title = ft(QStringLiteral("mTitle"), QStringLiteral("Memo.UTF8W"), QStringLiteral("Droits générés par compte"));
    out->subject = out->title;
    out->setVariable(QStringLiteral("typedroits"), typedroits);
    out->setVariable(QStringLiteral("Date"), QDate::currentDate());
    // Dates are written as short dates and other variables as their own text; here that means Date
    // and typedroits.
    out->variableText = [](const QVariant &v) {
        return v.typeId() == QMetaType::QDate ? DateToStr(v.toDate()) : v.toString();
    };

    ReportPage &page = out->addPage();
    page.name = QStringLiteral("Page1");
    page.orientation = QPageLayout::Portrait;
    page.margins = QMarginsF(10, 10, 10, 10);
    // Read after orientation and margins are set, since it depends on them: A4 portrait gives 210
    // − 20 = 190 mm.
    const double width = page.printableWidth();

    page.title.name = QStringLiteral("ReportTitle1");
    page.title.kind = BandKind::ReportTitle;
    page.title.height = 26;
    Cell title = BandCell(QStringLiteral("mTitle"), 0, 0, width, 9, QStringLiteral("Droits générés par compte"));
    title.font.setPointSize(16);
    title.font.setBold(true);
    title.alignment = Qt::AlignCenter;
    page.title.addCell(title);
    // Read as a value: a company or group name is printed as it stands.
    Cell kind = BandCell(QStringLiteral("mTypeDroits"), 0, 15, width, 10);
    kind.value = [](const RenderContext &c) { return c.variable(QStringLiteral("typedroits")); };
    kind.alignment = Qt::AlignHCenter | Qt::AlignTop;
    kind.wordWrap = true;
    page.title.addCell(kind);

    // Headings, data lines and the total all take their places from these two arrays, so they stay
    // aligned. On 190 mm the columns cover 0 to 30, 30 to 140 and 140 to 190, the last taking
    // whatever width remains.
    const double col[] = {0, 30, 140};
    const double colWidth[] = {30, 110, width - 140};
    page.pageHeader.name = QStringLiteral("PageHeader1");
    page.pageHeader.kind = BandKind::PageHeader;
    page.pageHeader.height = 7;
    const char *const headings[] = {"Code clé", "Ayant droit", "Droits générés"};
    const char *const headingNames[] = {"mHCode", "mHNom", "mHTotal"};
    for (int i = 0; i < 3; ++i) {
        Cell h = BandCell(QLatin1String(headingNames[i]), col[i], 0, colWidth[i], 6, QString::fromUtf8(headings[i]));
        h.font.setBold(true);
        h.font.setUnderline(true);
        // The same horizontal alignment as the data cells: code centred, name on the left, amount
        // on the right.
        h.alignment = (i == 0 ? Qt::AlignHCenter : i == 2 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
        page.pageHeader.addCell(h);
    }

    DataSection list;
    list.name = QStringLiteral("MasterData1");
    list.rows = rowsOf(*q1);
    list.shading = Shading{QColor(0xE5, 0xE5, 0xE5), false, false};
    list.data.name = QStringLiteral("MasterData1");
    list.data.kind = BandKind::MasterData;
    list.data.height = 5;
    Cell code = BandCell(QStringLiteral("mCode"), col[0], 0, colWidth[0], 5);
    code.value = [](const RenderContext &c) { return c.value(QStringLiteral("adapayer")); };
    code.alignment = Qt::AlignCenter;
    list.data.addCell(code);
    Cell nom = BandCell(QStringLiteral("mNom"), col[1], 0, colWidth[1], 5);
    nom.value = [](const RenderContext &c) { return c.value(QStringLiteral("nom")); };
    list.data.addCell(nom);
    Cell total = BandCell(QStringLiteral("mTotal"), col[2], 0, colWidth[2], 5);
    total.value = [](const RenderContext &c) { return c.value(QStringLiteral("total")); };
    total.format = amountText;
    total.alignment = Qt::AlignRight | Qt::AlignVCenter;
    list.data.addCell(total);
    // Adds up the total of each row under the name "total". The summary cell asks for its sum by
    // that same name, so the two must match; a NULL row adds 0.
    list.aggregates.push_back(
        {QStringLiteral("total"), [](const RenderContext &c) { return c.value(QStringLiteral("total")).toDouble(); }});
    // The section is moved into the page, so its cells and aggregates must be complete by now, and
    // list must not be used afterwards.
    page.sections.push_back(std::move(list));

    page.summary.name = QStringLiteral("ReportSummary1");
    page.summary.kind = BandKind::Summary;
    page.summary.height = 8;
    Cell totalLabel = BandCell(QStringLiteral("mTotalLabel"), col[1], 1, colWidth[1], 6, QStringLiteral("Total : "));
    totalLabel.font.setBold(true);
    totalLabel.alignment = Qt::AlignRight | Qt::AlignVCenter;
    page.summary.addCell(totalLabel);
    Cell sum = BandCell(QStringLiteral("mSum"), col[2], 1, colWidth[2], 6);
    sum.value = [](const RenderContext &c) { return QVariant(c.sum(QStringLiteral("total"))); };
    sum.format = amountText;
    sum.font.setBold(true);
    sum.alignment = Qt::AlignRight | Qt::AlignVCenter;
    page.summary.addCell(sum);

    page.pageFooter.name = QStringLiteral("PageFooter1");
    page.pageFooter.kind = BandKind::PageFooter;
    page.pageFooter.height = 6;
    // The bracketed parts are filled in when the page is rendered: Date is the variable set above,
    // and the footer's right-hand text takes the page numbers in the same way.
    Cell printed = BandCell(QStringLiteral("mImprime"), 0, 0, 100, 6, QStringLiteral("Imprimé le [Date]"));
    printed.font.setItalic(true);
    page.pageFooter.addCell(printed);
    Cell pageNo = BandCell(QStringLiteral("mPage"), 100, 0, width - 100, 6, QStringLiteral("Page [Page#] sur [TotalPages#]"));
    pageNo.font.setItalic(true);
    pageNo.alignment = Qt::AlignRight | Qt::AlignVCenter;
    page.pageFooter.addCell(pageNo);

    // Comes last, when all the bands and cells to be translated are in the report.
    core::TranslateReport(*out, Form);
    return out;
}

// Runs in four stages: check the heading if one is needed, fill and open the statement, stop on an
// error, then produce the report or the workbook. Three texts are built along the way: the
// subtitle in the language shown, the file name in fixed French, and the label for the last column
// of the workbook.
void TFDroitsCollectesParCompte::BApercuClick()
{
    // With nothing selected the index is −1, which becomes 0, the entry for all rights, so the
    // table is not read before its start.
    const int entry = qMax(0, CBdroits->currentIndex());
    const RightsEntry &rights = RightsEntries()[entry];
    QString entryText = QString::fromUtf8(rights.text);
    // The report's subtitle says the choice as the list shows it, in the language shown;
    // the workbook's file name keeps the fixed French names.
    QString shownEntry = CBdroits->itemText(entry);
    QString label = QString::fromUtf8(rights.label);
    QString scode;
    if (entry == RubriqueEntry) {
        const QVariant code = ERub->value();
        // The null test goes first, so locate runs only with a real key. It also puts TRubs on the
        // chosen row, from which scode and nom are read below; a code not found is treated like no
        // choice.
        if (code.isNull() || !TRubs->locate(QStringLiteral("code"), code)) {
            ui::Dialogs::information(QString::fromUtf8(MsgChooseAHeading), this);
            return;
        }
        scode = TRubs->value(QStringLiteral("scode")).toString();
        // For code 544 the file name gets "Rubrique SACEM n°544" and the label becomes 544
        // followed by the heading's name, in place of the empty label in the table.
        entryText += QStringLiteral(" n°") + code.toString();
        shownEntry += dcText("Str_HeadingNo", " n°") + code.toString();
        label = code.toString() + u' ' + TRubs->value(QStringLiteral("nom")).toString();
    }

    const int repmin = SpinRepDeb->value();
    const int repmax = SpinRepFin->value();
    QString heading, shortName, failure;
    {
        ui::WaitCursor wait;
        // The print branch leaves the query open for its report, so a run starts by closing what
        // the last one left.
        q1->close();
        q1->setSql(DroitsCollectesSql()); // forgets the parameters of the last run
        // A column name cannot be a bound parameter, so it goes into the text of the statement,
        // while the numbers and codes chosen in the window are bound.
        const QString numero = RBperiodecomptable->isChecked() ? QStringLiteral("numrepart")
                                                                : QStringLiteral("repartorigine");
        // The index −1 of an empty choice is raised to 0, whose condition is empty.
        const int rectifs = qBound(0, CBRectifs->currentIndex(), 2); // none chosen counts everything
        if (RBSociete->isChecked())
            q1->setMacro(QStringLiteral("oeuvres"), QLatin1String(WorksOfCompany));
        else if (RBGroupe->isChecked())
            q1->setMacro(QStringLiteral("oeuvres"), QLatin1String(WorksOfGroup));
        else
            q1->setMacro(QStringLiteral("oeuvres"), QLatin1String(WorksAll));
        // The macros are set before the binds because :socid, :idgr, :repmin, :repmax and :scode
        // are in the statement only through the macro texts.
        q1->setMacro(QStringLiteral("droits"),
                     DroitsCollectesParts(entry, numero, QLatin1String(RectifsConditions[rectifs])));
        // Each key is bound only when its scope put the parameter into the statement; for all
        // works there is none. A missing choice goes in as NULL and not as 0.
        if (RBSociete->isChecked())
            q1->bind(QStringLiteral("socid"), LOsoc->value().isNull() ? QVariant() : QVariant(LOsoc->value().toInt()));
        else if (RBGroupe->isChecked())
            q1->bind(QStringLiteral("idgr"), LoGrp->value().isNull() ? QVariant() : QVariant(LoGrp->value().toInt()));
        // BETWEEN includes both ends, so 580 to 580 takes that one distribution; if the first is
        // above the last, no row matches.
        q1->bind(QStringLiteral("repmin"), repmin);
        q1->bind(QStringLiteral("repmax"), repmax);
        // Bound as text, like the quoted codes of the other entries, so that leading zeros count:
        // '0544' and '544' are different values.
        if (entry == RubriqueEntry)
            q1->bind(QStringLiteral("scode"), scode, db::pgtype::Text);

        // For company ABC, distributions 0 to 999 and the actual period, heading becomes "Société
        // ABC - Répart. (réelle) 0 à 999" and shortName "Soc[ABC] 0-999". For all works shortName
        // starts empty and ends as the range with a blank before it.
        if (RBSociete->isChecked()) {
            heading = dcText("Str_Company", "Société ") + LOsoc->displayText();
            shortName = QStringLiteral("Soc[") + LOsoc->displayText() + u']';
        } else if (RBGroupe->isChecked()) {
            heading = dcText("Str_Group", "Groupe ") + LoGrp->displayText();
            shortName = QStringLiteral("Grp[") + LoGrp->displayText() + u']';
        } else {
            heading = dcText("Str_AllWorks", "Toutes les oeuvres");
        }
        heading += dcText("Str_Distributions", " - Répart. ")
                   + (RBperiodecomptable->isChecked() ? dcText("Str_Accounting", "(comptable) ")
                                                      : dcText("Str_Actual", "(réelle) "))
                   + QString::number(repmin) + dcText("Str_To", " à ") + QString::number(repmax);
        if (rectifs == 1)
            heading += dcText("Str_OnlyCorrections", " (seulement rectificatifs) ");
        else if (rectifs == 2)
            heading += dcText("Str_NoCorrections", " (pas les rectificatifs) ");
        shortName += u' ' + QString::number(repmin) + u'-' + QString::number(repmax);

        try {
            q1->open();
        } catch (const db::DbError &e) {
            // The message is kept and shown after the block, when the wait cursor object is gone.
            // The statement is added to the error text so that the user can pass on both.
            failure = core::ErrorText(e) + u'\n' + q1->sql();
        }
    }
    if (!failure.isEmpty()) {
        // Nothing is shown or written after a failure: an empty report or a
        // header-only workbook would read as a run that found nothing.
        ui::Dialogs::error(failure, this);
        return;
    }

    const QString typedroits = shownEntry + dcText("Str_Origin", " - Provenance : ") + heading;
    if (RBPrint->isChecked()) {
        try {
            // The report is kept in a member, so it outlives the preview call, and the next run
            // replaces it.
            rep = BuildReport(typedroits);
            report::ReportPreview::showReport(*rep, true);
        } catch (const report::ReportError &e) {
            ui::Dialogs::error(e.message(), this);
        }
        return;
    }

    // A single distribution is written once: 580 to 580 gives "580", while 560 to 580 gives
    // "560-580".
    const QString period = repmin == repmax ? QString::number(repmin)
                                            : QString::number(repmin) + u'-' + QString::number(repmax);
    const QString path = WorkbookPath(shortName + QStringLiteral(" - ") + entryText);
    const QString error = SaveWorkbook(path, period, label);
    // After a failed save the method stops here, so the message that the file was created appears
    // only for a file that was saved.
    if (!error.isEmpty()) {
        ui::Dialogs::error(error, this);
        return;
    }
    ui::Dialogs::information(QStringLiteral("Fichier ") + path + QStringLiteral(" créé"), this);
    q1->close();
}

} // namespace kest::tools
