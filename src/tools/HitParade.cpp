/*
 * Ranks works by the rights paid on them over a period and gives the list as a report preview or
 * an Excel 97 workbook. The constructor builds the controls, FormCreate fills them and retranslate
 * gives them their texts. BApercuClick drives a run: it checks the choices, RunQuery turns them
 * into macros and bindings of the one statement held by q1, then BuildReport or WriteWorkbook
 * reads its rows. Both outputs also read the controls again for headings and names, so they must
 * follow RunQuery with the choices unchanged. For the report, HitParadeRows adds ranks, sums per
 * work and shading to the rows.
 */
#include "tools/HitParade.h"

#include "core/DataModule.h"
#include "core/DelphiFormat.h"
#include "core/RegistryStorage.h"
#include "core/Utils.h"
#include "core/Wtool32.h"
#include "core/frameUtilPeriodSelector.h"
#include "l10n/LanguageManager.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/DbError.h"
#include "platform/db/PgQuery.h"
#include "platform/report/ReportEngine.h"
#include "platform/report/ReportPreview.h"
#include "platform/sheet/WorkbookWriter.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LookupComboBox.h"
#include "platform/ui/WaitCursor.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <tuple>

namespace kest::tools {

namespace {

// Serves both as the window's object name and as the form key handed to TranslateReport.
const QString Form = QStringLiteral("TFHitParade");
// Saving and restoring the placement must use the same path, or the window would not come back
// where it was left.
const QString PlacePath = QStringLiteral("HitParade\\");

QString ft(const QString &component, const QString &property, const QString &french)
{
    return l10n::FormText(QStringLiteral("TFHitParade"), component, property, french);
}

/// A piece of the report's headings.
QString hpText(const char *name, const char *french)
{
    // The French text is read as UTF-8 because it holds accents ("Société ", " à ", " n°"); read
    // as Latin-1, each accented letter would come out as two wrong characters. The key part is
    // plain ASCII.
    return l10n::LangText(QStringLiteral("@HitParade.") + QLatin1String(name), QString::fromUtf8(french));
}

// The messages are functions, not constants, so each call looks the text up again and follows a
// change of language.
QString txtChooseACategory()
{
    return l10n::LangText(QStringLiteral("@HitParade.Err_YouMustChooseASACEMCategory"),
                          QStringLiteral("Vous devez choisir une rubrique"));
}

QString txtChooseATag()
{
    return l10n::LangText(QStringLiteral("@HitParade.Err_YouMustChooseATag"), QStringLiteral("Vous devez choisir un tag"));
}

QString txtChooseATypeOfRight()
{
    return l10n::LangText(QStringLiteral("@HitParade.Err_YouMustChooseATypeOfRight"),
                          QStringLiteral("Vous devez cocher au moins un type de droits"));
}

// Only an invalid or null variant means that nothing was picked; a key of 0 is a real choice.
bool chosen(const QVariant &key)
{
    return key.isValid() && !key.isNull();
}

// The day is dropped: 5 March 2024 gives "03-2024". Two periods inside the same months therefore
// read alike in headings and file names.
QString monthYear(TDateTime value)
{
    return FormatDateTime(QStringLiteral("mm-yyyy"), value);
}

// The fixed pieces of the distribution-kind and refund lists, by entry.
const char *const RectifConditions[] = {
    "", "AND SACEM_typerepart=1", "AND SACEM_typerepart=2", "AND SACEM_typerepart=3",
    "AND SACEM_typerepart in (2,3,8)", "AND SACEM_typerepart=8"};
// Indexed by the entry of cbRemboursements. COALESCE makes a line whose flag is NULL count as no
// refund, so entries 1 and 2 share out all the lines between them and none is lost.
const char *const RefundConditions[] = {"", "AND NOT COALESCE(SACEM_isremboursement,FALSE)", "AND SACEM_isremboursement"};
// The work closes each order: works of equal sums (or titles) keep one rank, so the
// preview, the workbook and a limited list always agree on who comes first.
const char *const Orders[] = {"bigsum DESC,prod::VARCHAR,pays,idoeu", "titrelong,prod::VARCHAR,pays,idoeu",
                              "cocv,prod::VARCHAR,pays,idoeu"};

// The amounts of a row, with the work's sums the group header prints.
const std::array<const char *, 6> Figures{"dep", "drm", "phono", "dd", "total", "qte"};

/// The rows of q1 with what the report needs beyond them: the rank of each
/// run of one work, the sums of the work over all its rows, and which printed
/// lines are shaded (headers and details alternate as one list).
class HitParadeRows : public report::RowSource
{
public:
    HitParadeRows(std::shared_ptr<report::RowSource> rows, bool showdetail) : m_rows(std::move(rows))
    {
        // The arrays are sized once from this count, so the source must keep the same rows for as
        // long as this object is used.
        const int n = m_rows->rowCount();
        m_rank.resize(size_t(n));
        m_headerShaded.resize(size_t(n));
        m_detailShaded.resize(size_t(n));
        int rank = 0, line = 0;
        QVariant previous;
        for (int r = 0; r < n; ++r) {
            const QVariant work = m_rows->value(r, QStringLiteral("idoeu"));
            // The test on r opens the first run whatever its id is, since there is no earlier row
            // to compare with. A rank belongs to a run of neighbouring rows: a work that returns
            // after another one starts a new run with a new rank.
            if (r == 0 || work != previous) {
                ++rank;
                // Set only on the first row of a run, the one its header is printed from; the
                // run's other rows keep 0.
                m_headerShaded[size_t(r)] = (line++ % 2) == 1;
            }
            previous = work;
            m_rank[size_t(r)] = rank;
            if (showdetail)
                m_detailShaded[size_t(r)] = (line++ % 2) == 1;
            // The first access to a work inserts six zeros. A NULL amount converts to 0, so a kind
            // of right without lines adds nothing. The sums go by work id, not by run.
            auto &sums = m_workSums[work.toInt()];
            for (size_t f = 0; f < Figures.size(); ++f)
                sums[f] += m_rows->value(r, QLatin1String(Figures[f])).toDouble();
        }
    }

    int rowCount() const override { return m_rows->rowCount(); }

    // The fields made here are answered first and everything else goes through to q1's rows.
    // "work_dep" is cut after its five-character prefix to "dep" and gives the sum of that work; a
    // "work_" name that matches no figure falls through to the rows like any other field.
    QVariant value(int row, const QString &field) const override
    {
        if (field == QLatin1String("rang"))
            return m_rank[size_t(row)];
        if (field == QLatin1String("headershaded"))
            return bool(m_headerShaded[size_t(row)]);
        if (field == QLatin1String("detailshaded"))
            return bool(m_detailShaded[size_t(row)]);
        if (field.startsWith(QLatin1String("work_"))) {
            const QString figure = field.mid(5);
            for (size_t f = 0; f < Figures.size(); ++f)
                if (figure == QLatin1String(Figures[f]))
                    return m_workSums.value(m_rows->value(row, QStringLiteral("idoeu")).toInt())[f];
        }
        return m_rows->value(row, field);
    }

private:
    // Shared ownership keeps the underlying rows alive as long as the report holds this wrapper.
    std::shared_ptr<report::RowSource> m_rows;
    std::vector<int> m_rank;
    // One entry per row, 0 or 1, indexed like m_rank.
    std::vector<char> m_headerShaded, m_detailShaded;
    // Keyed by idoeu; the six sums stand in the order of Figures, so a new figure there widens the
    // array by itself.
    QHash<int, std::array<double, Figures.size()>> m_workSums;
};

} // namespace

// Turns the typed list into the nine-character codes that RunQuery compares with sacem_adapayer.
// "123456, 789" gives "000123456" and "000000789". Nothing checks that an entry is made of digits.
// A blank text gives an empty list, for which RunQuery adds no account condition.
QStringList HitParadeAccounts(const QString &typed)
{
    QStringList out;
    if (typed.trimmed().isEmpty())
        return out;
    for (const QString &part : typed.split(u',')) {
        const QString entry = part.trimmed();
        // An empty entry ends the list, it is not skipped: "12,,34" yields only "000000012". A
        // comma at the end is harmless.
        if (entry.isEmpty())
            break;
        // Short entries are filled with zeros on the left; longer ones keep their first nine
        // characters.
        out << (entry.size() > 9 ? entry.left(9) : entry.rightJustified(9, u'0'));
    }
    return out;
}

// The names after "&" are text macros and those after ":" are values; RunQuery fills both, and the
// statement cannot run before. It goes from the works in scope to their sums, their authors' names
// and then the result rows. The names are gathered apart from the sums because joining them to the
// rights lines would count each amount once per author. A kind without lines sums to NULL, hence
// the COALESCE in the total. The final WHERE is always present, so the threshold can be added as a
// bare AND.
QString HitParadeSql()
{
    // A work reached twice by its scope (in two groups of one tag) counts its
    // lines once. The total adds up the four kinds of rights; bigsum, which the
    // ranking and the threshold read, is every line of the work.
    return QStringLiteral(
        "WITH toeuvres AS (\n"
        "  SELECT DISTINCT idoeu FROM (&toeuvres) sel\n"
        "),\n"
        "sums AS (\n"
        "  SELECT r.idoeu,\n"
        "         sum(CASE WHEN r.idtypeofright = 1 THEN r.amountpaid END) AS dep,\n"
        "         sum(CASE WHEN r.idtypeofright = 2 THEN r.amountpaid END) AS drm,\n"
        "         sum(CASE WHEN r.idtypeofright = 3 THEN r.amountpaid END) AS phono,\n"
        "         sum(CASE WHEN r.idtypeofright BETWEEN 4 AND 20 THEN r.amountpaid END) AS dd,\n"
        "         sum(r.amountpaid) AS bigsum,\n"
        "         sum(r.qty)::bigint AS qte,\n"
        "         &pays AS pays,\n"
        "         &prod AS prod\n"
        "  FROM rights r\n"
        "  JOIN toeuvres t ON t.idoeu = r.idoeu\n"
        "  WHERE r.date_paid BETWEEN :datemin AND :datemax\n"
        "  &conditions\n"
        "  GROUP BY r.idoeu&groupby\n"
        "),\n"
        "nomsad2 AS (\n"
        "  SELECT w.idoeu, left(string_agg(DISTINCT a.shortname, ', '), 200) AS actorsnames\n"
        "  FROM (SELECT DISTINCT idoeu FROM sums) w\n"
        "  LEFT JOIN copyrightad ca ON ca.idoeu = w.idoeu\n"
        "  LEFT JOIN ad a ON a.idad = ca.idad\n"
        "  GROUP BY w.idoeu\n"
        "),\n"
        "res AS (\n"
        "  SELECT s.idoeu, o.cocv, o.titrelong, s.pays, s.dep, s.drm, s.phono, s.dd,\n"
        "         COALESCE(s.dep, 0) + COALESCE(s.drm, 0) + COALESCE(s.phono, 0) + COALESCE(s.dd, 0) AS total,\n"
        "         s.bigsum, s.qte, COALESCE(te.nom, '') AS nompays, COALESCE(cp.nom, '') AS nomprod, s.prod,\n"
        "         COALESCE(n.actorsnames, '') AS actorsnames\n"
        "  FROM sums s\n"
        "  JOIN oeu o ON o.idoeu = s.idoeu\n"
        "  LEFT JOIN territoires te ON te.tisn = s.pays\n"
        "  LEFT JOIN codesproducteurs cp ON cp.code = s.prod\n"
        "  LEFT JOIN nomsad2 n ON n.idoeu = s.idoeu\n"
        ")\n"
        "SELECT * FROM res\n"
        "WHERE idoeu <> -1 &seuil\n"
        "ORDER BY &ordre\n"
        "&limite");
}

// The order matters: the lists first get blank entries, FormCreate then chooses among them and
// fills the lookups, and retranslate writes the texts by entry number, which does nothing for an
// entry that does not exist.
TFHitParade::TFHitParade(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(Form);
    // Closing the window deletes it, together with its queries, so no pointer to it may be used
    // after close().
    setAttribute(Qt::WA_DeleteOnClose);

    // Hands the widget back with its own type, so it can be named and assigned in one expression.
    // The names are needed: retranslate finds the group boxes and labels by them.
    auto named = [](auto *widget, const char *name) {
        widget->setObjectName(QLatin1String(name));
        return widget;
    };

    // Works in scope.
    auto *lgOeuvres = named(new QGroupBox(this), "lgOeuvres");
    RBToutes = named(new QRadioButton(lgOeuvres), "RBToutes");
    RBSociete = named(new QRadioButton(lgOeuvres), "RBSociete");
    RBGroupe = named(new QRadioButton(lgOeuvres), "RBGroupe");
    RBTags = named(new QRadioButton(lgOeuvres), "RBTags");
    RBCompte = named(new QRadioButton(lgOeuvres), "RBCompte");
    LOsoc = named(new ui::LookupComboBox(lgOeuvres), "LOsoc");
    lcbGroupesOeuvres = named(new ui::LookupComboBox(lgOeuvres), "lcbGroupesOeuvres");
    cbTags = named(new ui::LookupComboBox(lgOeuvres), "cbTags");
    ECompteSacem = named(new QLineEdit(lgOeuvres), "ECompteSacem");
    // The group makes the five choices exclusive and gives one signal for all of them.
    auto *scopes = new QButtonGroup(this);
    auto *scopeGrid = new QGridLayout(lgOeuvres);
    // Each choice stands beside the field it needs; "all works" needs none, hence the null test in
    // the loop.
    const std::pair<QRadioButton *, QWidget *> scopeRows[] = {
        {RBToutes, nullptr}, {RBSociete, LOsoc}, {RBGroupe, lcbGroupesOeuvres}, {RBTags, cbTags}, {RBCompte, ECompteSacem}};
    for (int i = 0; i < 5; ++i) {
        scopes->addButton(scopeRows[i].first, i);
        scopeGrid->addWidget(scopeRows[i].first, i, 0);
        if (scopeRows[i].second)
            scopeGrid->addWidget(scopeRows[i].second, i, 1);
    }
    scopeGrid->setColumnStretch(1, 1);

    auto *lgPeriode = named(new QGroupBox(this), "lgPeriode");
    frmUtilPeriodSelector1 = named(new TfrmUtilPeriodSelector(lgPeriode), "frmUtilPeriodSelector1");
    (new QVBoxLayout(lgPeriode))->addWidget(frmUtilPeriodSelector1);

    // Which lines count.
    auto *lgLignes = named(new QGroupBox(this), "lgLignes");
    auto *lines = new QGridLayout(lgLignes);
    int row = 0;
    // Uses the running row by reference, so the calls must come in display order; the box of right
    // types below takes its row from the same counter.
    auto addRow = [&](QWidget *label, QWidget *field, QWidget *extra = nullptr) {
        lines->addWidget(label, row, 0);
        lines->addWidget(field, row, 1);
        if (extra)
            lines->addWidget(extra, row, 2);
        ++row;
    };
    cbRectifs = named(new QComboBox(lgLignes), "cbRectifs");
    cbRemboursements = named(new QComboBox(lgLignes), "cbRemboursements");
    // Blank entries hold the places until retranslate. The entry number is what counts: it picks
    // the piece in RectifConditions, so the list, the array and the texts must keep the same order
    // and length. The same goes for the refund list with RefundConditions.
    for (int i = 0; i < 6; ++i)
        cbRectifs->addItem(QString());
    for (int i = 0; i < 3; ++i)
        cbRemboursements->addItem(QString());
    addRow(named(new QLabel(lgLignes), "lRectifs"), cbRectifs);
    addRow(named(new QLabel(lgLignes), "lRemboursements"), cbRemboursements);

    auto *lgTypes = named(new QGroupBox(lgLignes), "lgTypes");
    ckDEP = named(new QCheckBox(lgTypes), "ckDEP");
    ckDRM = named(new QCheckBox(lgTypes), "ckDRM");
    ckPhono = named(new QCheckBox(lgTypes), "ckPhono");
    ckDD = named(new QCheckBox(lgTypes), "ckDD");
    auto *typesLayout = new QHBoxLayout(lgTypes);
    for (QCheckBox *box : {ckDEP, ckDRM, ckPhono, ckDD})
        typesLayout->addWidget(box);
    typesLayout->addStretch();
    lines->addWidget(lgTypes, row++, 0, 1, 3);

    EFiltreDevise = named(new QLineEdit(lgLignes), "EFiltreDevise");
    EFiltreDevise->setMaxLength(4);
    EFiltreDevise->setMaximumWidth(80);
    addRow(named(new QLabel(lgLignes), "lFiltreDevise"), EFiltreDevise);

    cbRubriques = named(new QComboBox(lgLignes), "cbRubriques");
    for (int i = 0; i < 3; ++i)
        cbRubriques->addItem(QString());
    ERub = named(new ui::LookupComboBox(lgLignes), "ERub");
    EGroupeRub = named(new ui::LookupComboBox(lgLignes), "EGroupeRub");
    // Both lookups share one grid cell, and cbRubriquesPropertiesChange shows at most one of them,
    // so the visible one takes the free width.
    auto *rubChoice = new QWidget(lgLignes);
    auto *rubLayout = new QHBoxLayout(rubChoice);
    rubLayout->setContentsMargins(0, 0, 0, 0);
    rubLayout->addWidget(cbRubriques);
    rubLayout->addWidget(ERub, 1);
    rubLayout->addWidget(EGroupeRub, 1);
    addRow(named(new QLabel(lgLignes), "lRubriques"), rubChoice);

    EGenre = named(new QComboBox(lgLignes), "EGenre");
    // The empty first entry means no filter on genre. Of the others RunQuery binds only the first
    // three characters ("553 - Demande..." gives "553"), so an entry must begin with its
    // three-digit code. retranslate leaves these entries alone.
    EGenre->addItem(QString());
    EGenre->addItem(QString::fromUtf8("553 - Demande d'autorisation pour film du cinéma"));
    EGenre->addItem(QString::fromUtf8("558 - Vidéo institutionnelle ou d'entreprise"));
    EGenre->addItem(QString::fromUtf8("580 - Vidéo commerciale (DVD, VHS, etc.)"));
    addRow(named(new QLabel(lgLignes), "lGenre"), EGenre);

    // How the rows are made and ranked.
    auto *lgResultat = named(new QGroupBox(this), "lgResultat");
    auto *result = new QGridLayout(lgResultat);
    ckSepProd = named(new QCheckBox(lgResultat), "ckSepProd");
    ckSepPays = named(new QCheckBox(lgResultat), "ckSepPays");
    result->addWidget(ckSepProd, 0, 0, 1, 3);
    result->addWidget(ckSepPays, 1, 0, 1, 3);
    CBTri = named(new QComboBox(lgResultat), "CBTri");
    // The entry number picks the ORDER BY in Orders, so both must keep the same order.
    for (int i = 0; i < 3; ++i)
        CBTri->addItem(QString());
    result->addWidget(named(new QLabel(lgResultat), "lTri"), 2, 0);
    result->addWidget(CBTri, 2, 1, 1, 2);
    ESeuil = named(new QDoubleSpinBox(lgResultat), "ESeuil");
    // 0 stands for no threshold, and the range keeps negative values out.
    ESeuil->setRange(0, 1e12);
    ESeuil->setDecimals(2);
    ESeuil->setGroupSeparatorShown(true);
    result->addWidget(named(new QLabel(lgResultat), "lSeuil"), 3, 0);
    result->addWidget(ESeuil, 3, 1);
    ELimite = named(new QLineEdit(lgResultat), "ELimite");
    // The number is put into the statement as text, so only digits may be typed. An empty field is
    // accepted and means no limit. With nine characters at most, the largest value is 999999999,
    // which fits a 32-bit integer.
    ELimite->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), ELimite));
    ELimite->setMaxLength(9);
    ELimite->setText(QStringLiteral("200"));
    result->addWidget(named(new QLabel(lgResultat), "lLimite"), 4, 0);
    result->addWidget(ELimite, 4, 1);
    result->addWidget(named(new QLabel(lgResultat), "lLimiteNote"), 4, 2);
    result->setColumnStretch(2, 1);

    auto *lgSortie = named(new QGroupBox(this), "lgSortie");
    RBPrint = named(new QRadioButton(lgSortie), "RBPrint");
    RBExcel = named(new QRadioButton(lgSortie), "RBExcel");
    RBPrint->setChecked(true);
    EXlsFileName = named(new QLineEdit(lgSortie), "EXlsFileName");
    BXlsFileName = named(new QToolButton(lgSortie), "BXlsFileName");
    BXlsFileName->setText(QStringLiteral("…"));
    auto *output = new QGridLayout(lgSortie);
    output->addWidget(RBPrint, 0, 0, 1, 2);
    output->addWidget(RBExcel, 1, 0, 1, 2);
    output->addWidget(EXlsFileName, 2, 0);
    output->addWidget(BXlsFileName, 2, 1);

    BAnnuler = named(new QPushButton(this), "BAnnuler");
    BApercu = named(new QPushButton(this), "BApercu");
    BApercu->setDefault(true);
    auto *bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(BAnnuler);
    bottom->addWidget(BApercu);

    auto *left = new QVBoxLayout;
    left->addWidget(lgOeuvres);
    left->addWidget(lgPeriode);
    left->addStretch();
    auto *right = new QVBoxLayout;
    right->addWidget(lgLignes);
    right->addWidget(lgResultat);
    right->addWidget(lgSortie);
    right->addStretch();
    auto *columns = new QHBoxLayout;
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(columns);
    layout->addLayout(bottom);

    // idClicked comes only from a user's click, not from setChecked; code that checks a choice
    // must call RBSocieteClick itself, as FormCreate does.
    connect(scopes, &QButtonGroup::idClicked, this, [this] { RBSocieteClick(); });
    connect(cbRubriques, &QComboBox::currentIndexChanged, this, [this] { cbRubriquesPropertiesChange(); });
    connect(BXlsFileName, &QToolButton::clicked, this, [this] { EXlsFileNamePropertiesButtonClick(); });
    connect(BApercu, &QPushButton::clicked, this, [this] { BApercuClick(); });
    connect(BAnnuler, &QPushButton::clicked, this, [this] { close(); });

    // Without a data module the query is created with no connection.
    q1 = std::make_unique<db::PgQuery>(core::DM ? core::DM->PgConnection1 : nullptr);
    // The text is set once for the life of the form; the runs differ only in macros and bindings.
    q1->setSql(HitParadeSql());

    // The lookups and default choices need q1's neighbours and all controls in place. The
    // registration then has retranslate run again at each change of language.
    FormCreate();
    retranslate();
    l10n::registerRetranslate(this, [this] { retranslate(); });
}

// Defined here because the unique_ptr members need the full types of what they delete, and this
// file includes them.
TFHitParade::~TFHitParade() = default;

// Sets the choices a new window starts with and fills the lookups. Companies and groups come from
// lists shared through the data module; headings, heading groups and tags are read by queries of
// the form's own, which stay open with it.
void TFHitParade::FormCreate()
{
    RBSociete->setChecked(true);
    // Checking the button from code sends no click, so the fields are enabled and disabled by this
    // call.
    RBSocieteClick();
    // ckDD is left unticked, so a first run is limited to the right types 1, 2 and 3.
    ckDEP->setChecked(true);
    ckDRM->setChecked(true);
    ckPhono->setChecked(true);
    // Entry 1 leaves refunds out.
    cbRemboursements->setCurrentIndex(1);

    // The connection is the same one q1 uses, and is null without a data module.
    db::PgConnection *connection = core::DM ? core::DM->PgConnection1 : nullptr;
    if (core::DM && core::DM->dsSocietes) {
        LOsoc->setLookup(ui::LookupList::fromModel(core::DM->dsSocietes, QStringLiteral("idsociete"),
                                                   QStringLiteral("nom")));
        // The first company is chosen in advance so that the default scope has a key; an empty
        // list leaves the field without one.
        if (LOsoc->lookup().count() > 0)
            LOsoc->setValue(LOsoc->lookup().keyAt(0));
    }
    if (core::DM && core::DM->dsListeGroupesOeuvres) {
        ui::LookupList groups = ui::LookupList::fromModel(core::DM->dsListeGroupesOeuvres, QStringLiteral("idgroupe"),
                                                          QStringLiteral("nom"));
        groups.containsSearch = true;
        groups.dropDownRows = 30;
        // The shared list has a row per group and tag: each group is offered once.
        groups.popupFilter = ui::LookupList::firstRowOfEachKey(QStringLiteral("idgroupe"));
        lcbGroupesOeuvres->setLookup(groups);
    }

    // Kept as a member because the lookup reads it through m_rubsModel and because RunQuery and
    // headingLabel locate rows in it later. The key is code, while scode is what the rights lines
    // are compared with.
    TRubs = std::make_unique<db::PgQuery>(connection);
    TRubs->setSql(QStringLiteral("SELECT code, nom, scode FROM rubriques ORDER BY code"));
    TRubs->open();
    m_rubsModel = std::make_unique<db::DatasetModel>(TRubs.get());
    // The models only feed the lookups, so editing through them is switched off.
    m_rubsModel->setEditable(false);
    ERub->setLookup(ui::LookupList::fromModel(m_rubsModel.get(), QStringLiteral("code"), QStringLiteral("code"),
                                              {QStringLiteral("code"), QStringLiteral("nom")}));

    TGroupesRubriques = std::make_unique<db::PgQuery>(connection);
    TGroupesRubriques->setSql(QStringLiteral("SELECT idgrouperub, nom FROM groupesrubriques ORDER BY nom"));
    TGroupesRubriques->open();
    m_groupesRubModel = std::make_unique<db::DatasetModel>(TGroupesRubriques.get());
    m_groupesRubModel->setEditable(false);
    EGroupeRub->setLookup(ui::LookupList::fromModel(m_groupesRubModel.get(), QStringLiteral("idgrouperub"),
                                                    QStringLiteral("nom")));

    qTags = std::make_unique<db::PgQuery>(connection);
    // Only tags with objecttype 'G' are offered, since RunQuery reaches the works through the
    // groups linked to the tag.
    qTags->setSql(QStringLiteral("SELECT idtag,name\nFROM tags\nWHERE objecttype='G'\nORDER BY name"));
    qTags->open();
    m_tagsModel = std::make_unique<db::DatasetModel>(qTags.get());
    m_tagsModel->setEditable(false);
    cbTags->setLookup(ui::LookupList::fromModel(m_tagsModel.get(), QStringLiteral("idtag"), QStringLiteral("name")));

    // The current rows of the two heading tables follow the choices.
    connect(ERub, &ui::LookupComboBox::valueChanged, this, [this](const QVariant &key) {
        // A cleared choice leaves the current row where it was, so code that needs the row must
        // check the key or locate it itself.
        if (chosen(key))
            TRubs->locate(QStringLiteral("code"), key);
    });
    connect(EGroupeRub, &ui::LookupComboBox::valueChanged, this, [this](const QVariant &key) {
        if (chosen(key))
            TGroupesRubriques->locate(QStringLiteral("idgrouperub"), key);
    });

    // The index is already 0 from the moment the first entry was added, so this sends no change
    // signal, and the call below is what hides both lookups.
    cbRubriques->setCurrentIndex(0);
    cbRubriquesPropertiesChange();
}

// Writes every text again, at construction and at each change of language. The entries of the
// lists are replaced in place by number, which leaves the current choice untouched; clearing and
// refilling them would lose it.
void TFHitParade::retranslate()
{
    setWindowTitle(ft(QStringLiteral("Self"), QStringLiteral("Caption"), QStringLiteral("Hit parade")));
    // Boxes and labels are not members, so they are found by object name, at any depth (lgTypes
    // sits inside lgLignes). A name that matches nothing is passed over silently, so renaming a
    // widget in the constructor needs the same change here.
    auto title = [this](const char *name, const QString &text) {
        if (auto *box = findChild<QGroupBox *>(QLatin1String(name)))
            box->setTitle(text);
    };
    auto label = [this](const char *name, const QString &text) {
        if (auto *l = findChild<QLabel *>(QLatin1String(name)))
            l->setText(text);
    };
    title("lgOeuvres", ft(QStringLiteral("lgOeuvres"), QStringLiteral("Caption"), QStringLiteral("Oeuvres concernées")));
    title("lgPeriode", ft(QStringLiteral("lgPeriode"), QStringLiteral("Caption"), QStringLiteral("Période")));
    title("lgLignes", ft(QStringLiteral("lgLignes"), QStringLiteral("Caption"), QStringLiteral("Lignes de droits")));
    title("lgTypes", ft(QStringLiteral("lgTypes"), QStringLiteral("Caption"), QStringLiteral("Types de droits")));
    title("lgResultat", ft(QStringLiteral("lgResultat"), QStringLiteral("Caption"), QStringLiteral("Résultat")));
    title("lgSortie", ft(QStringLiteral("lgSortie"), QStringLiteral("Caption"), QStringLiteral("Sortie")));
    RBToutes->setText(ft(QStringLiteral("RBToutes"), QStringLiteral("Caption"), QStringLiteral("Toutes")));
    RBSociete->setText(ft(QStringLiteral("RBSociete"), QStringLiteral("Caption"), QStringLiteral("Société")));
    RBGroupe->setText(ft(QStringLiteral("RBGroupe"), QStringLiteral("Caption"), QStringLiteral("Groupe")));
    RBTags->setText(ft(QStringLiteral("RBTags"), QStringLiteral("Caption"), QStringLiteral("Tags")));
    RBCompte->setText(ft(QStringLiteral("RBCompte"), QStringLiteral("Caption"), QStringLiteral("Compte")));
    ECompteSacem->setToolTip(ft(QStringLiteral("ECompteSacem"), QStringLiteral("Hint"),
                                QStringLiteral("N° du compte SACEM qui apparaît dans la fiche oeuvre aux colonnes :\n"
                                               "- CodeAD sur l'onglet DEP/DRM\n"
                                               "- ADAPayer sur l'onglet Phono\n"
                                               "N'indiquez que les 6 derniers chiffres du code (sans les zéros "
                                               "initiaux) et séparez plusieurs comptes par des virgules")));
    label("lRectifs", ft(QStringLiteral("lRectifs"), QStringLiteral("Caption"), QStringLiteral("Rectificatifs")));
    cbRectifs->setItemText(0, ft(QStringLiteral("cbRectifs"), QStringLiteral("Items0"),
                                 QStringLiteral("Tout (réparts normales + rectificatifs)")));
    cbRectifs->setItemText(1, ft(QStringLiteral("cbRectifs"), QStringLiteral("Items1"),
                                 QStringLiteral("Exclure tous les rectificatifs")));
    cbRectifs->setItemText(2, ft(QStringLiteral("cbRectifs"), QStringLiteral("Items2"),
                                 QStringLiteral("Seulement les rectificatifs débits")));
    cbRectifs->setItemText(3, ft(QStringLiteral("cbRectifs"), QStringLiteral("Items3"),
                                 QStringLiteral("Seulement les rectificatifs crédits")));
    cbRectifs->setItemText(4, ft(QStringLiteral("cbRectifs"), QStringLiteral("Items4"),
                                 QStringLiteral("Seulement les rectificatifs (débits, crédits et répartitions directes)")));
    cbRectifs->setItemText(5, ft(QStringLiteral("cbRectifs"), QStringLiteral("Items5"),
                                 QStringLiteral("Seulement les répartitions directes")));
    label("lRemboursements", ft(QStringLiteral("lRemboursements"), QStringLiteral("Caption"), QStringLiteral("Remboursements")));
    cbRemboursements->setItemText(0, ft(QStringLiteral("cbRemboursements"), QStringLiteral("Items0"), QStringLiteral("Tout")));
    cbRemboursements->setItemText(1, ft(QStringLiteral("cbRemboursements"), QStringLiteral("Items1"),
                                        QStringLiteral("Exclure les remboursements")));
    cbRemboursements->setItemText(2, ft(QStringLiteral("cbRemboursements"), QStringLiteral("Items2"),
                                        QStringLiteral("Uniquement les remboursements")));
    ckDEP->setText(ft(QStringLiteral("ckDEP"), QStringLiteral("Caption"), QStringLiteral("DEP")));
    ckDRM->setText(ft(QStringLiteral("ckDRM"), QStringLiteral("Caption"), QStringLiteral("DRM")));
    ckPhono->setText(ft(QStringLiteral("ckPhono"), QStringLiteral("Caption"), QStringLiteral("PHONO")));
    ckDD->setText(ft(QStringLiteral("ckDD"), QStringLiteral("Caption"), QStringLiteral("Droits directs")));
    label("lFiltreDevise", ft(QStringLiteral("lFiltreDevise"), QStringLiteral("Caption"), QStringLiteral("Filtrer devise")));
    label("lRubriques", ft(QStringLiteral("lRubriques"), QStringLiteral("Caption"), QStringLiteral("Rubriques SACEM")));
    cbRubriques->setItemText(0, ft(QStringLiteral("cbRubriques"), QStringLiteral("Items0"), QStringLiteral("Toutes")));
    cbRubriques->setItemText(1, ft(QStringLiteral("cbRubriques"), QStringLiteral("Items1"), QStringLiteral("Une seule")));
    cbRubriques->setItemText(2, ft(QStringLiteral("cbRubriques"), QStringLiteral("Items2"),
                                   QStringLiteral("Groupe de rubriques")));
    label("lGenre", ft(QStringLiteral("lGenre"), QStringLiteral("Caption"), QStringLiteral("Genre SACEM (phono films)")));
    ckSepProd->setText(ft(QStringLiteral("ckSepProd"), QStringLiteral("Caption"),
                          QStringLiteral("Distinguer les codes producteur")));
    ckSepPays->setText(ft(QStringLiteral("ckSepPays"), QStringLiteral("Caption"),
                          QStringLiteral("Distinguer les pays d'origine")));
    label("lTri", ft(QStringLiteral("lTri"), QStringLiteral("Caption"), QStringLiteral("Trier par")));
    CBTri->setItemText(0, ft(QStringLiteral("CBTri"), QStringLiteral("Items0"),
                             QStringLiteral("Ordre décroissant de montants (hit parade)")));
    CBTri->setItemText(1, ft(QStringLiteral("CBTri"), QStringLiteral("Items1"), QStringLiteral("Titres (ordre alphabétique)")));
    CBTri->setItemText(2, ft(QStringLiteral("CBTri"), QStringLiteral("Items2"), QStringLiteral("Code oeuvre (cocv)")));
    label("lSeuil", ft(QStringLiteral("lSeuil"), QStringLiteral("Caption"), QStringLiteral("Seuil")));
    label("lLimite", ft(QStringLiteral("lLimite"), QStringLiteral("Caption"), QStringLiteral("Limite")));
    label("lLimiteNote", ft(QStringLiteral("lLimiteNote"), QStringLiteral("Caption"),
                            QStringLiteral("(laisser vide pour aucune limite)")));
    RBPrint->setText(ft(QStringLiteral("RBPrint"), QStringLiteral("Caption"), QStringLiteral("Aperçu / impression / PDF")));
    RBExcel->setText(ft(QStringLiteral("RBExcel"), QStringLiteral("Caption"), QStringLiteral("Export Excel")));
    EXlsFileName->setToolTip(ft(QStringLiteral("EXlsFileName"), QStringLiteral("Hint"),
                                QStringLiteral("Laissez ce champ vide pour que le Kest fournisse un nom adapté "
                                               "automatiquement")));
    BAnnuler->setText(ft(QStringLiteral("BAnnuler"), QStringLiteral("Caption"), QStringLiteral("Annuler")));
    BApercu->setText(ft(QStringLiteral("BApercu"), QStringLiteral("Caption"), QStringLiteral("Visualiser")));
}

// Inside an MDI area the position and size belong to the surrounding subwindow, and those of the
// form would only be relative to it. Anywhere else the form itself is placed. The cast is needed
// because the method is const while its callers move the widget.
QWidget *TFHitParade::placeWidget() const
{
    QWidget *p = parentWidget();
    return p && qobject_cast<QMdiSubWindow *>(p) ? p : const_cast<TFHitParade *>(this);
}

void TFHitParade::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A window receives a show event each time it becomes visible again. Restoring only at the
    // first one keeps it from jumping back after the user has moved it.
    if (!m_shown) {
        m_shown = true;
        if (core::DM && core::DM->ARS)
            core::DM->ARS->RestorePlacement(*placeWidget(), PlacePath);
    }
}

void TFHitParade::closeEvent(QCloseEvent *event)
{
    // A window never shown has had no placement restored, and saving its default one would
    // overwrite the user's. The saving is done here because the window is deleted after the close.
    if (m_shown && core::DM && core::DM->ARS)
        core::DM->ARS->SavePlacement(*placeWidget(), PlacePath);
    event->accept(); // the window frees itself
}

// Leaves enabled only the field of the chosen scope. The other fields keep their contents, which
// do no harm because RunQuery looks at the buttons first. It reads the state of all buttons, so it
// can be called at any time.
void TFHitParade::RBSocieteClick()
{
    LOsoc->setEnabled(RBSociete->isChecked());
    lcbGroupesOeuvres->setEnabled(RBGroupe->isChecked());
    ECompteSacem->setEnabled(RBCompte->isChecked());
    cbTags->setEnabled(RBTags->isChecked());
}

// Entry 0 hides both lookups, 1 shows the single heading and 2 the group.
void TFHitParade::cbRubriquesPropertiesChange()
{
    ERub->setVisible(cbRubriques->currentIndex() == 1);
    EGroupeRub->setVisible(cbRubriques->currentIndex() == 2);
}

// A cancelled dialog leaves the field as it was. An extension is added only when there is none:
// "liste" becomes "liste.xls", but "liste.txt" is kept. A name typed straight into the field does
// not pass through here.
void TFHitParade::EXlsFileNamePropertiesButtonClick()
{
    QString path = ui::Dialogs::saveFile(ft(QStringLiteral("SD"), QStringLiteral("Title"), QStringLiteral("Fichier Excel")),
                                         EXlsFileName->text(), QStringLiteral("Excel 97 (*.xls)"), this);
    if (path.isEmpty())
        return;
    if (!HasExtension(path))
        path += QStringLiteral(".xls");
    EXlsFileName->setText(path);
}

// The names come in a fixed order, whatever order the boxes were ticked in. They serve as text in
// headings and file names, and their number tells RunQuery whether a filter is needed and
// BApercuClick whether anything is ticked.
QStringList TFHitParade::tickedTypes() const
{
    QStringList out;
    const std::pair<QCheckBox *, const char *> types[] = {
        {ckDEP, "DEP"}, {ckDRM, "DRM"}, {ckPhono, "Phono"}, {ckDD, "DroitsDirects"}};
    for (const auto &t : types)
        if (t.first->isChecked())
            out << QLatin1String(t.second);
    return out;
}

// January to March 2024 gives "01-2024-03-2024" with "-" as the separator, and "01-2024 à 03-2024"
// with " à ".
QString TFHitParade::periodText(const QString &separator) const
{
    return monthYear(frmUtilPeriodSelector1->datemin()) + separator + monthYear(frmUtilPeriodSelector1->datemax());
}

// First builds the macros from the choices, then binds the values. A placeholder exists only when
// its piece was added, so each binding repeats the test that added the piece; change one and the
// other must follow. Texts typed by the user are bound, not pasted into the statement. At least
// one right type must be ticked. Errors go up to BApercuClick.
void TFHitParade::RunQuery()
{
    // A former preview leaves q1 open, and its bindings may name placeholders that the new choices
    // no longer produce.
    q1->close();
    q1->clearBindings();

    // The last branch serves both "all works" and the account choice, since an account narrows the
    // rights lines further down and not the set of works.
    QString works;
    if (RBSociete->isChecked())
        works = QStringLiteral("SELECT idoeu FROM oeu WHERE idsociete = :socid");
    else if (RBGroupe->isChecked())
        works = QStringLiteral("SELECT idoeu FROM oegroupes WHERE idgroupe = :idgr");
    else if (RBTags->isChecked())
        works = QStringLiteral("SELECT og.idoeu FROM oegroupes og JOIN taglinks tl ON tl.idgroupe = og.idgroupe "
                               "WHERE tl.idtag = :idtag");
    else
        works = QStringLiteral("SELECT idoeu FROM oeu");
    q1->setMacro(QStringLiteral("toeuvres"), works);

    QStringList conditions;
    const QStringList types = tickedTypes();
    // With all four boxes ticked there is no condition, so lines of a type outside 1 to 20 also
    // enter bigsum and qte, though none of the four columns. With DEP and DD the piece is "IN
    // (1,4,5,...,20)". With no box ticked it would be "IN ()", which the server refuses, hence the
    // check in BApercuClick.
    if (types.size() < 4) {
        QStringList ids;
        if (ckDEP->isChecked())
            ids << QStringLiteral("1");
        if (ckDRM->isChecked())
            ids << QStringLiteral("2");
        if (ckPhono->isChecked())
            ids << QStringLiteral("3");
        if (ckDD->isChecked())
            ids << QStringLiteral("4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20");
        conditions << QStringLiteral("AND r.idtypeofright IN (") + ids.join(u',') + u')';
    }
    // The currency is compared as typed, without trimming or change of case; an empty field means
    // no filter.
    if (!EFiltreDevise->text().isEmpty())
        conditions << QStringLiteral("AND r.currency = :devise");
    // The text is read only when the account choice is active, so one left in the disabled field
    // has no effect.
    const QStringList accounts = RBCompte->isChecked() ? HitParadeAccounts(ECompteSacem->text()) : QStringList();
    if (!accounts.isEmpty()) {
        QStringList names;
        // One placeholder per account, numbered from 1: two accounts give ":compte1, :compte2".
        // The binding loop below must number them the same way.
        for (int i = 0; i < accounts.size(); ++i)
            names << QStringLiteral(":compte%1").arg(i + 1);
        conditions << QStringLiteral("AND r.sacem_adapayer IN (") + names.join(QStringLiteral(", ")) + u')';
    }
    if (cbRubriques->currentIndex() == 1)
        conditions << QStringLiteral("AND r.sacem_rubrique4car = :rub");
    else if (cbRubriques->currentIndex() == 2)
        // A code that is no number (empty, letters) matches no heading rather
        // than failing the whole run.
        conditions << QStringLiteral(
            "AND CASE WHEN r.sacem_rubrique4car ~ '^\\s*[0-9]{1,9}\\s*$' THEN r.sacem_rubrique4car::integer END\n"
            "      IN (SELECT coderub FROM rubsdugroupe WHERE idgrouperub = :idgrouperub)");
    if (!EGenre->currentText().isEmpty())
        conditions << QStringLiteral("AND r.sacem_genre = :genre");
    // A list without a current entry has index -1, which max turns into entry 0. Entry 0 is an
    // empty string and adds nothing. The pieces name their columns without a table, which works
    // because toeuvres has only idoeu.
    if (const char *piece = RectifConditions[std::max(0, cbRectifs->currentIndex())]; *piece)
        conditions << QLatin1String(piece);
    if (const char *piece = RefundConditions[std::max(0, cbRemboursements->currentIndex())]; *piece)
        conditions << QLatin1String(piece);
    q1->setMacro(QStringLiteral("conditions"), conditions.join(QStringLiteral("\n  ")));

    // The server accepts pays and prod in the SELECT only if they are constants or grouped, so the
    // same expressions must appear here and in the two macros below. Without a split, constants of
    // the same types take their place and each work gives one row. Lines with no country are
    // grouped under 0.
    QString groupBy;
    if (ckSepPays->isChecked())
        groupBy += QStringLiteral(", COALESCE(r.tisn,0)");
    if (ckSepProd->isChecked())
        groupBy += QStringLiteral(", r.sacem_codecontrat::text");
    q1->setMacro(QStringLiteral("pays"), ckSepPays->isChecked() ? QStringLiteral("COALESCE(r.tisn,0)")
                                                                : QStringLiteral("0::INT"));
    q1->setMacro(QStringLiteral("prod"), ckSepProd->isChecked() ? QStringLiteral("r.sacem_codecontrat::text")
                                                                : QStringLiteral("''::text"));
    q1->setMacro(QStringLiteral("groupby"), groupBy);
    // The comparison is strict: with a threshold of 100, a sum of exactly 100.00 is left out.
    // bigsum is computed per result row, so with a split by producer or country the threshold
    // applies to each part of a work separately.
    q1->setMacro(QStringLiteral("seuil"), ESeuil->value() > 0 ? QStringLiteral("AND bigsum>:seuil") : QString());
    // An order cannot be passed as a bound value, so one of the fixed texts is put in; clamp maps
    // an index of -1 to the first.
    q1->setMacro(QStringLiteral("ordre"), QLatin1String(Orders[std::clamp(CBTri->currentIndex(), 0, 2)]));
    // The box takes digits only; anything else gives no limit.
    const QString limit = ELimite->text().trimmed();
    // The limit is pasted into the statement, and a validator does not check text set from code,
    // so the digits are tested again here. "200" gives "LIMIT 200". It counts result rows, so a
    // work split in three uses up three.
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    q1->setMacro(QStringLiteral("limite"), digits.match(limit).hasMatch() ? QStringLiteral("LIMIT ") + limit : QString());

    // BETWEEN includes both ends, so lines paid on the first and on the last day count.
    q1->bind(QStringLiteral("datemin"), toQDate(frmUtilPeriodSelector1->datemin()));
    q1->bind(QStringLiteral("datemax"), toQDate(frmUtilPeriodSelector1->datemax()));
    if (RBSociete->isChecked())
        q1->bind(QStringLiteral("socid"), LOsoc->value());
    else if (RBGroupe->isChecked())
        q1->bind(QStringLiteral("idgr"), lcbGroupesOeuvres->value());
    else if (RBTags->isChecked())
        q1->bind(QStringLiteral("idtag"), cbTags->value());
    if (!EFiltreDevise->text().isEmpty())
        q1->bind(QStringLiteral("devise"), EFiltreDevise->text());
    for (int i = 0; i < accounts.size(); ++i)
        q1->bind(QStringLiteral("compte%1").arg(i + 1), accounts[i]);
    // The lookup holds code, but the lines are compared with scode, so the row is located first
    // and scode read from it. If the code is not in the list, an empty text is bound.
    if (cbRubriques->currentIndex() == 1)
        q1->bind(QStringLiteral("rub"), TRubs->locate(QStringLiteral("code"), ERub->value())
                                            ? TRubs->value(QStringLiteral("scode")).toString()
                                            : QString());
    else if (cbRubriques->currentIndex() == 2)
        q1->bind(QStringLiteral("idgrouperub"), EGroupeRub->value());
    // The part of the entry after the three-digit code is for the reader only.
    if (!EGenre->currentText().isEmpty())
        q1->bind(QStringLiteral("genre"), EGenre->currentText().left(3));
    if (ESeuil->value() > 0)
        q1->bind(QStringLiteral("seuil"), ESeuil->value());

    // Each run replaces the clipboard's contents with the statement and its values. It is done
    // before open(), so the text is there even when the server refuses the statement.
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(q1->expandedSql());
    q1->open();
}

// Gives for instance "Toutes les oeuvres - Répart. 01-2024 à 03-2024 - hors remboursements". The
// spaces and dashes between the parts belong to the texts themselves, so a translation has to keep
// them. The index is clamped, so default stands for entry 2.
QString TFHitParade::ScopeHeading() const
{
    QString out;
    if (RBToutes->isChecked())
        out = hpText("Str_AllWorks", "Toutes les oeuvres");
    else if (RBSociete->isChecked())
        out = hpText("Str_Company", "Société ") + LOsoc->displayText();
    else if (RBGroupe->isChecked())
        out = hpText("Str_Group", "Groupe ") + lcbGroupesOeuvres->displayText();
    else if (RBTags->isChecked())
        out = hpText("Str_TagsGroup", "Tags/Groupe : ") + cbTags->displayText();
    else
        out = hpText("Str_Account", "Compte ") + ECompteSacem->text();
    out += hpText("Str_Distributions", " - Répart. ") + periodText(hpText("Str_PeriodTo", " à ")) + QStringLiteral(" - ");
    switch (std::clamp(cbRemboursements->currentIndex(), 0, 2)) {
    case 0: return out + hpText("Str_WithRepayments", "y compris remboursements");
    case 1: return out + hpText("Str_WithoutRepayments", "hors remboursements");
    default: return out + hpText("Str_OnlyRepayments", "uniquement remboursements");
    }
}

// With the first three types ticked and no other filter this gives "DEP+DRM+Phono Rubrique(s) :
// Toutes". The genre is added only when one is chosen, with its full text and not just its code.
QString TFHitParade::RightsHeading() const
{
    QString out = tickedTypes().join(u'+') + hpText("Str_Headings", " Rubrique(s) : ");
    if (cbRubriques->currentIndex() == 1)
        out += hpText("Str_HeadingNo", " n°") + ERub->value().toString();
    else if (cbRubriques->currentIndex() == 2)
        out += u' ' + EGroupeRub->displayText();
    else
        out += hpText("Str_AllHeadings", "Toutes");
    if (!EGenre->currentText().isEmpty())
        out += hpText("Str_Genre", " - Genre : ") + EGenre->currentText();
    return out;
}

// Describes the scope and the period; as a file name it also carries the types, the heading and
// the extension, so that exports with different choices of these get different names. "All works"
// adds no prefix.
QString TFHitParade::ShortName(bool workbook) const
{
    // The workbook's file name keeps its fixed prefixes; the report's title
    // says them in the language shown.
    const auto prefix = [workbook](const char *name, const char *french) {
        return workbook ? QString::fromUtf8(french) : hpText(name, french);
    };
    QString out;
    if (RBSociete->isChecked())
        out = prefix("Str_ShortCompany", "Soc") + u'[' + LOsoc->displayText() + u']';
    else if (RBGroupe->isChecked())
        out = prefix("Str_ShortGroup", "Grp") + u'[' + lcbGroupesOeuvres->displayText() + u']';
    else if (RBTags->isChecked())
        out = QStringLiteral("Tags[") + cbTags->displayText() + u']';
    else if (RBCompte->isChecked())
        out = prefix("Str_ShortAccount", "Cpt") + u'[' + ECompteSacem->text() + u']';
    out += u' ' + periodText(QStringLiteral("-"));
    if (workbook) {
        // Only the first "+" is changed: DEP, DRM and Phono give "DEP-DRM+Phono".
        QString types = tickedTypes().join(u'+');
        const int plus = types.indexOf(u'+');
        if (plus >= 0)
            types[plus] = u'-';
        out += QStringLiteral(" - ") + types;
        if (cbRubriques->currentIndex() == 1)
            out += QStringLiteral(" rub ") + ERub->value().toString();
        else if (cbRubriques->currentIndex() == 2)
            out += u' ' + EGroupeRub->displayText();
        out += QStringLiteral(".XLS");
    }
    // Company, group, tag and account texts come from users and the database:
    // none of them may add a folder to the path or hold what a path refuses.
    return CleanFileName(out);
}

// The folder and the name are joined without a separator, so ProgramFolder must end with one. A
// path given in the field is used exactly as it stands, without the cleaning done in ShortName.
QString TFHitParade::WorkbookPath() const
{
    return EXlsFileName->text().isEmpty() ? core::ProgramFolder + ShortName(true) : EXlsFileName->text();
}

// The heading text repeated on each workbook row. A code missing from the list is written alone,
// without a name. Although the method is const, it moves the current row of TRubs.
QString TFHitParade::headingLabel() const
{
    if (cbRubriques->currentIndex() == 1) {
        if (TRubs->locate(QStringLiteral("code"), ERub->value()))
            return TRubs->value(QStringLiteral("code")).toString() + u' ' + TRubs->value(QStringLiteral("nom")).toString();
        return ERub->value().toString();
    }
    if (cbRubriques->currentIndex() == 2)
        return EGroupeRub->displayText();
    return QStringLiteral("Toutes rubs");
}

// Writes one line per row of q1, which must be open, and returns the path for the closing message.
// Column numbers are fixed by the header list: a new column there shifts the numbers used below.
// Columns 10 and 11 carry a header only.
QString TFHitParade::WriteWorkbook() const
{
    using sheet::CellStyle;
    sheet::WorkbookWriter w;
    const int s = w.addSheet(QStringLiteral("Hit parade"));
    const char *const headers[] = {"Titre", "Cocv", "DEP", "DRM", "PHONO", "DroitsDirects", "Total", "TotalOeuvre", "Qte",
                                   "Periode", "MontantOeuvre (phono)", "TauxGestion", "Rubrique", "CodeProd",
                                   "Producteur", "CodePays", "Pays", "Auteurs"};
    const CellStyle bold{true, {}};
    for (int c = 0; c < 18; ++c)
        w.writeText(s, 0, c, QLatin1String(headers[c]), bold);
    const QString period = periodText(QStringLiteral("-"));
    const QString heading = headingLabel();
    int row = 1;
    auto text = [this](const char *field) { return q1->value(QLatin1String(field)).toString(); };
    auto number = [this](const char *field) { return q1->value(QLatin1String(field)).toDouble(); }; // NULL: 0
    // Starts from the first row whatever the current one is, and leaves q1 at its end. Sheet row 0
    // holds the headers, hence the start at 1.
    for (q1->first(); !q1->eof(); q1->next(), ++row) {
        w.writeText(s, row, 0, text("titrelong"));
        w.writeText(s, row, 1, text("cocv"));
        int c = 2;
        // Fills columns 2 to 8 in header order; bigsum therefore stands under "TotalOeuvre" and
        // qte under "Qte".
        for (const char *field : {"dep", "drm", "phono", "dd", "total", "bigsum", "qte"})
            w.writeNumber(s, row, c++, number(field));
        w.writeText(s, row, 9, period);
        w.writeText(s, row, 12, heading);
        w.writeText(s, row, 13, text("prod"));
        w.writeText(s, row, 14, text("nomprod"));
        // 0 when the countries are not told apart or the lines have none.
        w.writeNumber(s, row, 15, number("pays"));
        w.writeText(s, row, 16, text("nompays"));
        w.writeText(s, row, 17, text("actorsnames"));
    }
    w.fitColumnWidths(s, 0, 7, 6, 80);
    const QString path = WorkbookPath();
    const sheet::WorkbookWriter::SaveResult saved = w.save(path, sheet::WorkbookWriter::FileFormat::Xls);
    // The writer reports a failure by its result. It is turned into an exception so that
    // BApercuClick shows it like the others and no success message follows.
    if (!saved)
        throw std::runtime_error(saved.error.toStdString());
    return path;
}

// Lays out the report on the rows of q1, so RunQuery must have succeeded first. Each work is a
// group whose header prints rank, title and sums; below it come the parts by producer or country
// when they are asked for, and at the end the grand totals. The cells hold functions that run
// while the report is rendered, after this method has returned, so those functions keep copies of
// what they need.
std::unique_ptr<report::Report> TFHitParade::BuildReport() const
{
    using namespace kest::report;
    auto rep = std::make_unique<Report>();
    rep->name = QStringLiteral("rep");
    rep->title = ShortName(false);
    rep->subject = QStringLiteral("Hit Parade");
    rep->pdfVersion = QStringLiteral("1.7");
    // The footer prints the total number of pages, which is known only once all of them have been
    // laid out.
    rep->twoPass = true;
    // Without a split each work has exactly one row, and a detail line would only repeat its
    // header.
    const bool showdetail = ckSepProd->isChecked() || ckSepPays->isChecked();
    rep->setVariable(QStringLiteral("groupe"), ScopeHeading());
    rep->setVariable(QStringLiteral("typedroits"), RightsHeading());
    rep->setVariable(QStringLiteral("showdetail"), showdetail);
    rep->setVariable(QStringLiteral("Date"), QDate::currentDate());
    // A date would otherwise be printed in ISO form, such as 2024-03-01.
    rep->variableText = [](const QVariant &v) {
        return v.typeId() == QMetaType::QDate ? DateToStr(v.toDate()) : v.toString();
    };

    // The format is copied into the function because it is called at rendering time.
    auto formatted = [](const char *format) {
        const QString f = QString::fromUtf8(format);
        return std::function<QString(const QVariant &)>(
            [f](const QVariant &v) { return FormatFloat(f, v.toDouble()); });
    };
    // Places a cell at the top of its band with a height of 5; the callers move or enlarge it
    // where a band holds more than one line.
    auto cell = [](const QString &name, double x, double w, const QString &t = {}) {
        Cell c;
        c.name = name;
        c.rect = QRectF(x, 0, w, 5);
        c.text = t;
        return c;
    };
    // The name is captured by value, since the function outlives the string passed in.
    auto field = [](const QString &name) {
        return [name](const RenderContext &c) { return c.value(name); };
    };
    auto number = [](const RenderContext &c, const char *name) { return c.value(QLatin1String(name)).toDouble(); };

    ReportPage &page = rep->addPage();
    page.name = QStringLiteral("Page1");
    page.orientation = QPageLayout::Landscape;
    page.margins = QMarginsF(10, 10, 10, 10);
    const double width = page.printableWidth();
    // Rank, work, then the six figures.
    const double figureX[] = {width - 160, width - 135, width - 110, width - 85, width - 60, width - 30};
    // The widths match the gaps between the starts: four times 25 and two times 30 make 160, so
    // the last column ends at the right margin. Both arrays follow the order of Figures, whose
    // index is used for them in the loop below.
    const double figureW[] = {25, 25, 25, 25, 30, 30};

    page.title.name = QStringLiteral("ReportTitle1");
    page.title.kind = BandKind::ReportTitle;
    page.title.height = 24;
    Cell title = cell(QStringLiteral("mTitle"), 0, width, QStringLiteral("HIT PARADE"));
    title.rect.setHeight(10);
    title.font.setPointSize(16);
    title.font.setBold(true);
    title.alignment = Qt::AlignCenter;
    page.title.addCell(title);
    // The names in brackets stand for the report variables set above and must match them.
    Cell groupe = cell(QStringLiteral("mGroupe"), 0, width, QStringLiteral("[groupe]"));
    groupe.rect.moveTop(11);
    groupe.alignment = Qt::AlignCenter;
    page.title.addCell(groupe);
    Cell typedroits = cell(QStringLiteral("mTypeDroits"), 0, width, QStringLiteral("[typedroits]"));
    typedroits.rect.moveTop(17);
    typedroits.alignment = Qt::AlignCenter;
    page.title.addCell(typedroits);

    page.pageHeader.name = QStringLiteral("PageHeader1");
    page.pageHeader.kind = BandKind::PageHeader;
    page.pageHeader.height = 7;
    const std::tuple<const char *, const char *, double, double> headings[] = {
        {"mHRang", "Rang", 0, 12},
        {"mHOeuvre", "Oeuvre", 12, figureX[0] - 12},
        {"mHDep", "DEP", figureX[0], figureW[0]},
        {"mHDrm", "DRM", figureX[1], figureW[1]},
        {"mHPhono", "Phono", figureX[2], figureW[2]},
        {"mHDd", "DroitsDirects", figureX[3], figureW[3]},
        {"mHTotal", "Total", figureX[4], figureW[4]},
        {"mHQte", "Quantités", figureX[5], figureW[5]},
    };
    for (const auto &[name, text, x, w] : headings) {
        Cell h = cell(QLatin1String(name), x, w, QString::fromUtf8(text));
        h.rect.setHeight(6);
        h.font.setBold(true);
        h.font.setUnderline(true);
        // Headings of figures are aligned to the right, like the numbers under them; rank and work
        // stay on the left.
        if (x >= figureX[0])
            h.alignment = Qt::AlignRight | Qt::AlignVCenter;
        page.pageHeader.addCell(h);
    }

    // Printed lines alternate white and light grey: a full-width shade under
    // the line, shown on every second one (headers and details counted together).
    auto shade = [width](const char *name, const char *flag) {
        Cell c;
        c.name = QLatin1String(name);
        c.rect = QRectF(0, 0, width, 5);
        c.fill = QColor(0xF0, 0xF0, 0xF0);
        const QString field = QLatin1String(flag);
        // The flag is one of the two fields HitParadeRows works out for each row.
        c.visibleIf = [field](const RenderContext &ctx) { return ctx.value(field).toBool(); };
        return c;
    };

    DataSection works;
    works.name = QStringLiteral("MasterData1");
    // The wrapper must get the same showdetail as the report variable, or it would count lines
    // that are not printed and the shading would stop alternating.
    works.rows = std::make_shared<HitParadeRows>(rowsOf(*q1), showdetail);
    // The grand totals add up the plain figures of each row. Adding the "work_" fields instead
    // would count a work once for each of its parts.
    for (const char *f : Figures)
        works.aggregates.push_back({QLatin1String(f), [f, number](const RenderContext &c) { return number(c, f); }});

    Group work;
    work.name = QStringLiteral("GroupHeader1");
    // The same key starts a run in HitParadeRows, so the header falls on the row that carries its
    // rank and shading.
    work.key = field(QStringLiteral("idoeu"));
    work.header.name = QStringLiteral("GroupHeader1");
    work.header.kind = BandKind::GroupHeader;
    work.header.height = 5;
    work.header.addCell(shade("mShadeHeader", "headershaded"));
    Cell rang = cell(QStringLiteral("mRang"), 0, 12);
    rang.value = field(QStringLiteral("rang"));
    work.header.addCell(rang);
    // The title ends at figureX[0] - 30 (12 + figureX[0] - 42), exactly where the work's code
    // begins; the code is 28 wide and leaves a gap of 2 before the figures.
    Cell titre = cell(QStringLiteral("mTitre"), 12, figureX[0] - 42);
    titre.value = field(QStringLiteral("titrelong"));
    titre.font.setBold(true);
    work.header.addCell(titre);
    Cell cocv = cell(QStringLiteral("mCocv"), figureX[0] - 30, 28);
    cocv.value = field(QStringLiteral("cocv"));
    work.header.addCell(cocv);

    works.data.name = QStringLiteral("MasterData1");
    works.data.kind = BandKind::MasterData;
    works.data.height = 5;
    works.data.visibleIf = [](const RenderContext &c) { return c.variable(QStringLiteral("showdetail")).toBool(); };
    works.data.addCell(shade("mShadeDetail", "detailshaded"));
    Cell prod = cell(QStringLiteral("mProd"), 12, 60);
    // The trim removes the space left over when the code or the name is missing.
    prod.value = [](const RenderContext &c) {
        return QVariant((c.value(QStringLiteral("prod")).toString() + u' ' + c.value(QStringLiteral("nomprod")).toString())
                            .trimmed());
    };
    works.data.addCell(prod);
    Cell pays = cell(QStringLiteral("mPays"), 72, figureX[0] - 74);
    // Code 0 means no country and is printed as nothing, not as "0".
    pays.value = [](const RenderContext &c) {
        const int code = c.value(QStringLiteral("pays")).toInt();
        return QVariant(code == 0 ? QString()
                                  : QString::number(code) + u' ' + c.value(QStringLiteral("nompays")).toString());
    };
    works.data.addCell(pays);

    page.summary.name = QStringLiteral("ReportSummary1");
    page.summary.kind = BandKind::Summary;
    page.summary.height = 8;
    Cell totalLabel = cell(QStringLiteral("mTotalLabel"), 0, figureX[0], QStringLiteral("Total"));
    totalLabel.rect.moveTop(1);
    totalLabel.font.setBold(true);
    totalLabel.border = Border::topLine(0.3);
    page.summary.addCell(totalLabel);

    // Each figure gets three cells in one column: the work's sum in the group header, the part's
    // amount in the detail line and the grand total in the summary.
    for (size_t f = 0; f < Figures.size(); ++f) {
        const QString name = QLatin1String(Figures[f]);
        const bool quantity = name == QLatin1String("qte");
        Cell w = cell(QStringLiteral("mW") + name, figureX[f], figureW[f]);
        // The header is printed from the first row of the work, whose own figures cover only one
        // part; the "work_" field gives the sum over all its rows.
        w.value = field(QStringLiteral("work_") + name);
        w.format = formatted(quantity ? "# ### ##0" : "# ### ##0.00 €");
        w.alignment = Qt::AlignRight | Qt::AlignVCenter;
        w.font.setBold(true);
        work.header.addCell(w);

        Cell d = cell(QStringLiteral("mD") + name, figureX[f], figureW[f]);
        d.value = field(name);
        d.format = formatted(quantity ? "# ### ##0" : "### ### ##0.00 €");
        // An empty kind of right stays blank in a detail line, while the total is printed even at
        // 0.
        d.blankWhenZero = name != QLatin1String("total");
        d.alignment = Qt::AlignRight | Qt::AlignVCenter;
        works.data.addCell(d);

        Cell s = cell(QStringLiteral("mS") + name, figureX[f], figureW[f]);
        s.rect.moveTop(1);
        // The name must be that of an aggregate declared on the section above.
        s.value = [name](const RenderContext &c) { return QVariant(c.sum(name)); };
        s.format = formatted(quantity ? "# ### ### ##0" : "# ### ##0.00");
        s.alignment = Qt::AlignRight | Qt::AlignVCenter;
        s.font.setBold(true);
        s.border = Border::topLine(0.3);
        page.summary.addCell(s);
    }
    // Moved in only now, because the loop was still adding cells to the work header and the detail
    // band; both variables are empty afterwards.
    works.groups.push_back(std::move(work));
    page.sections.push_back(std::move(works));

    page.pageFooter.name = QStringLiteral("PageFooter1");
    page.pageFooter.kind = BandKind::PageFooter;
    page.pageFooter.height = 6;
    Cell printed = cell(QStringLiteral("mImprime"), 0, 100, QStringLiteral("Imprimé le [Date]"));
    printed.font.setItalic(true);
    page.pageFooter.addCell(printed);
    Cell pageNo = cell(QStringLiteral("mPage"), 100, width - 100, QStringLiteral("Page [Page#] sur [TotalPages#]"));
    pageNo.font.setItalic(true);
    pageNo.alignment = Qt::AlignRight | Qt::AlignVCenter;
    page.pageFooter.addCell(pageNo);

    // Comes last: a cell added after this call would keep its French text.
    core::TranslateReport(*rep, Form);
    return rep;
}

// Stops with a message at the first choice that is missing, before anything is sent to the server.
// Then it runs the query and either opens the preview or writes the workbook. All errors of the
// run end here as a message, and the window stays open for another try.
void TFHitParade::BApercuClick()
{
    if (cbRubriques->currentIndex() == 1 && !chosen(ERub->value())) {
        ui::Dialogs::information(txtChooseACategory(), this);
        return;
    }
    if (RBTags->isChecked() && !chosen(cbTags->value())) {
        ui::Dialogs::information(txtChooseATag(), this);
        return;
    }
    // With no type ticked no line can count: say so rather than print nothing.
    if (tickedTypes().isEmpty()) {
        ui::Dialogs::information(txtChooseATypeOfRight(), this);
        return;
    }
    // The handlers are tried from top to bottom, so the database and report errors come before the
    // general one and keep their own wording.
    try {
        {
            // The inner block ends the wait cursor before the preview or a message appears.
            ui::WaitCursor wait;
            RunQuery();
        }
        if (RBPrint->isChecked()) {
            std::unique_ptr<report::Report> rep = BuildReport();
            // rep lives only until the return below. q1 stays open in this branch; the next
            // RunQuery closes it.
            m_preview = report::ReportPreview::showReport(*rep, false);
            return;
        }
        QString path;
        try {
            ui::WaitCursor wait;
            path = WriteWorkbook();
        } catch (...) {
            // q1 is closed after a failed write as well as after a good one, and the same
            // exception then goes on to the handlers below.
            q1->close();
            throw;
        }
        q1->close();
        // The same words in every language.
        ui::Dialogs::information(QStringLiteral("Fichier ") + path + QStringLiteral(" créé"), this);
    } catch (const db::DbError &e) {
        ui::Dialogs::error(core::ErrorText(e), this);
    } catch (const report::ReportError &e) {
        ui::Dialogs::error(e.message(), this);
    } catch (const std::runtime_error &e) {
        ui::Dialogs::error(QString::fromStdString(e.what()), this);
    }
}

} // namespace kest::tools
