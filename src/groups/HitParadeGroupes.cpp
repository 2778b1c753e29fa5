/*
 * Ranks groups by the amounts paid on their works over a period and shows the ranking as a
 * printable report. The table of rights drives the rest: it generates the columns and switches of
 * the SQL, the tick boxes, and the codes printed in the subtitle, all matched by position. A click
 * on the preview button runs RunQuery, which binds the choices and leaves qHitParade open, then
 * BuildReport, which reads those rows and the dates RunQuery kept, then the preview. BuildReport
 * therefore depends on RunQuery having succeeded just before it.
 */
#include "groups/HitParadeGroupes.h"

#include "core/DataModule.h"
#include "core/frameUtilPeriodSelector.h"
#include "l10n/LanguageManager.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/DbError.h"
#include "platform/db/PgQuery.h"
#include "platform/report/ReportEngine.h"
#include "platform/report/ReportPreview.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LookupComboBox.h"
#include "platform/ui/WaitCursor.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace kest::groups {

namespace {
// Serves as the window's object name and as the key under which BuildReport has the report
// translated.
const QString Form = QStringLiteral("TFHitParadeGroupes");

QString ft(const QString &component, const QString &property, const QString &text)
{
    return l10n::FormText(QStringLiteral("TFHitParadeGroupes"), component, property, text);
}
} // namespace

// The position of an entry ties it to ckDroits and to the label list in retranslate(), so a right
// added, removed or moved here needs the same change in those labels. The id, and not the
// position, selects the lines in the SQL. The column and parameter names go into the query text as
// they are, so each must be unique. The list is built on the first call and the returned reference
// stays valid afterwards.
const QList<HitParadeRight> &HitParadeRights()
{
    static const QList<HitParadeRight> rights{
        {"DEP", 1, "MontantDep", "showDEP", "DEP"},
        {"DRM", 2, "MontantDrm", "showDRM", "DRM"},
        {"Phono", 3, "MontantPho", "showPhono", "Phono"},
        {"DIVers", 4, "MontantDiv", "showDIV", "DIV"},
        {"ETRanger", 5, "MontantEtr", "showETR", "ETR"},
        {"PAPier", 6, "MontantPap", "showPAP", "PAP"},
        {"ALBums", 7, "MontantAlb", "showALB", "ALB"},
        {"LICences", 8, "MontantLic", "showLIC", "LIC"},
        {"DEP étranger", 9, "MontantDep3", "showETDEP", "ETDEP"},
        {"DRM étranger", 10, "MontantDrm3", "showETDRM", "ETDRM"},
        {"Phono étranger", 11, "MontantPho3", "showETPHO", "ETPHO"},
        {"Divers étranger", 12, "MontantDiv3", "showETDIV", "ETDIV"},
        {"Papier étranger", 13, "MontantPap3", "showETPAP", "ETPAP"},
        {"Albums étranger", 14, "MontantAlb3", "showETALB", "ETALB"},
        {"Licences étranger", 15, "MontantLic3", "showETLIC", "ETLIC"},
        {"Autre 1", 16, "MontantA1", "showA1", "A1"},
        {"Autre 2", 17, "MontantA2", "showA2", "A2"},
        {"Autre 3", 18, "MontantA3", "showA3", "A3"},
        {"Autre 4", 19, "MontantA4", "showA4", "A4"},
        {"Autre 5", 20, "MontantA5", "showA5", "A5"},
    };
    return rights;
}

// Builds the text once from the rights table; the choices of a run come in later, through the
// parameters and the jointags macro. All the rights are in the query whether ticked or not, so
// ticking a box changes a bound value and never the SQL.
QString HitParadeSql()
{
    // A rights line counts for its own work, or for every work of the group it
    // carries (a songbook line counts once per work of the songbook).
    QString amounts, total;
    for (const HitParadeRight &r : HitParadeRights()) {
        // Pivots the rights lines into one column per right. Without an ELSE the sum is NULL for a
        // work that has no line of that right, which the coalesce below turns into 0. The alias is
        // quoted because PostgreSQL folds unquoted names to lower case; the reading side must
        // quote it too.
        amounts += QStringLiteral(",\n         sum(CASE WHEN r.idtypeofright = %1 THEN r.amountpaid END) AS \"%2\"")
                       .arg(r.idtypeofright)
                       .arg(QLatin1String(r.column));
        // One term per right, joined by plus signs, with no separator before the first. The first
        // term comes out as CASE WHEN :showDEP::boolean THEN coalesce(t."MontantDep", 0) ELSE 0
        // END. Since a term is never NULL, one right without payments can't turn the whole sum
        // into NULL.
        total += QStringLiteral("%1CASE WHEN :%2::boolean THEN coalesce(t.\"%3\", 0) ELSE 0 END")
                     .arg(total.isEmpty() ? QString() : QStringLiteral("\n       + "),
                          QLatin1String(r.parameter), QLatin1String(r.column));
    }
    // Works are selected first, their payments are summed per work, and the groups then add up
    // their works. A line of 10 on a group of three selected works gives 10 to each, so 30 to that
    // group. The macro appears twice: in tmp_oeu it limits the works, and in the main query it
    // keeps out untagged groups that share a work with a tagged one. A group whose works earned
    // nothing stays in the list with 0, a group without works is absent, and groups of the same
    // name share one row. Both period ends are included.
    return QStringLiteral(
               "WITH tmp_oeu AS (\n"
               "  SELECT DISTINCT og.idoeu\n"
               "  FROM oegroupes og\n"
               "  JOIN groupes g ON g.idgroupe = og.idgroupe\n"
               "  &jointags\n"
               "),\n"
               "tmp_rights AS (\n"
               "  SELECT coalesce(og.idoeu, r.idoeu) AS idoeu%1\n"
               "  FROM rights r\n"
               "  LEFT JOIN oegroupes og ON og.idgroupe = r.idgroupe\n"
               "  WHERE r.date_paid BETWEEN :datemin AND :datemax\n"
               "    AND coalesce(og.idoeu, r.idoeu) IN (SELECT idoeu FROM tmp_oeu)\n"
               "  GROUP BY 1\n"
               ")\n"
               "SELECT g.nom,\n"
               "       sum(%2) AS montant\n"
               "FROM groupes g\n"
               "JOIN oegroupes og ON og.idgroupe = g.idgroupe\n"
               "&jointags\n"
               "LEFT JOIN tmp_rights t ON t.idoeu = og.idoeu\n"
               "GROUP BY g.nom\n"
               "ORDER BY montant DESC, g.nom")
        .arg(amounts, total);
}

TFHitParadeGroupes::TFHitParadeGroupes(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(Form);
    // Closing deletes the object, so the window must be created with new, and a pointer to it is
    // dead once it has closed.
    setAttribute(Qt::WA_DeleteOnClose);

    lgPeriode = new QGroupBox(this);
    lgPeriode->setObjectName(QStringLiteral("lgPeriode"));
    frmPeriode = new TfrmUtilPeriodSelector(lgPeriode);
    frmPeriode->setObjectName(QStringLiteral("frmPeriode"));
    (new QVBoxLayout(lgPeriode))->addWidget(frmPeriode);

    lgTags = new QGroupBox(this);
    lgTags->setObjectName(QStringLiteral("lgTags"));
    cbTags = new ui::LookupComboBox(lgTags);
    cbTags->setObjectName(QStringLiteral("cbTags"));
    // An empty choice is a normal state here: RunQuery then ranks the groups without a tag filter.
    cbTags->setClearOnDelete(true);
    (new QVBoxLayout(lgTags))->addWidget(cbTags);

    lgDroits = new QGroupBox(this);
    lgDroits->setObjectName(QStringLiteral("lgDroits"));
    auto *grid = new QGridLayout;
    // Rounds up so that three columns are enough: 20 rights give (20 + 2) / 3 = 7 rows. The boxes
    // run down each column, so index 7 lands in row 0 of column 1, and the last column holds 6.
    const int perColumn = (HitParadeRights().size() + 2) / 3;
    for (int i = 0; i < HitParadeRights().size(); ++i) {
        auto *box = new QCheckBox(lgDroits);
        // Names count from 1 while the list counts from 0: ckDroits[0] is ckDroits1, the same
        // number as in the translation keys.
        box->setObjectName(QStringLiteral("ckDroits%1").arg(i + 1));
        grid->addWidget(box, i % perColumn, i / perColumn);
        ckDroits << box;
    }
    BAll = new QPushButton(lgDroits);
    BAll->setObjectName(QStringLiteral("BAll"));
    BNone = new QPushButton(lgDroits);
    BNone->setObjectName(QStringLiteral("BNone"));
    auto *droitsButtons = new QHBoxLayout;
    droitsButtons->addWidget(BAll);
    droitsButtons->addWidget(BNone);
    droitsButtons->addStretch();
    auto *droitsLayout = new QVBoxLayout(lgDroits);
    droitsLayout->addLayout(grid);
    droitsLayout->addLayout(droitsButtons);

    BPreview = new QPushButton(this);
    BPreview->setObjectName(QStringLiteral("BPreview"));
    BPreview->setDefault(true);
    auto *bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(BPreview);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(lgPeriode);
    layout->addWidget(lgTags);
    layout->addWidget(lgDroits);
    layout->addStretch();
    layout->addLayout(bottom);

    connect(BAll, &QPushButton::clicked, this, [this] { BAllClick(); });
    connect(BNone, &QPushButton::clicked, this, [this] { BNoneClick(); });
    connect(BPreview, &QPushButton::clicked, this, [this] { BPreviewClick(); });

    // Without a data module the query gets a null connection instead of dereferencing a null
    // pointer. The SQL is set here once and is reused by each run.
    qHitParade = std::make_unique<db::PgQuery>(core::DM ? core::DM->PgConnection1 : nullptr);
    qHitParade->setSql(HitParadeSql());

    // Both calls work on the widgets created above, so they have to come after them. The
    // registration then repeats retranslate() when the language changes.
    FormCreate();
    retranslate();
    l10n::registerRetranslate(this, [this] { retranslate(); });
}

// Defined here, where PgQuery and DatasetModel are complete types, as the unique_ptr members need
// in order to destroy them.
TFHitParadeGroupes::~TFHitParadeGroupes() = default;

// Fills the tag list with the tags meant for groups. The model works on the raw pointer of qTags,
// so qTags has to stay alive, and must not be replaced, as long as m_tagsModel is in use. The
// combo box shows the name and returns idtag as its value.
void TFHitParadeGroupes::FormCreate()
{
    qTags = std::make_unique<db::PgQuery>(core::DM ? core::DM->PgConnection1 : nullptr);
    qTags->setSql(QStringLiteral("SELECT idtag, name FROM tags WHERE objecttype = 'G' ORDER BY name"));
    qTags->open();
    m_tagsModel = std::make_unique<db::DatasetModel>(qTags.get());
    cbTags->setLookup(ui::LookupList::fromModel(m_tagsModel.get(), QStringLiteral("idtag"), QStringLiteral("name")));
}

void TFHitParadeGroupes::retranslate()
{
    setWindowTitle(ft(QStringLiteral("Self"), QStringLiteral("Caption"), QStringLiteral("Hit parade des groupes")));
    lgPeriode->setTitle(ft(QStringLiteral("lgPeriode"), QStringLiteral("Caption"), QStringLiteral("Période")));
    lgTags->setTitle(ft(QStringLiteral("lgTags"), QStringLiteral("Caption"), QStringLiteral("Tags")));
    lgDroits->setTitle(ft(QStringLiteral("lgDroits"), QStringLiteral("Caption"), QStringLiteral("Droits")));
    BAll->setText(ft(QStringLiteral("BAll"), QStringLiteral("Caption"), QStringLiteral("Tous")));
    BNone->setText(ft(QStringLiteral("BNone"), QStringLiteral("Caption"), QStringLiteral("Aucun")));
    BPreview->setText(ft(QStringLiteral("BPreview"), QStringLiteral("Caption"), QStringLiteral("Aperçu")));
    // The boxes in the order of HitParadeRights(), each under its own key.
    const QStringList labels{
        ft(QStringLiteral("ckDroits1"), QStringLiteral("Caption"), QString::fromUtf8("DEP")),
        ft(QStringLiteral("ckDroits2"), QStringLiteral("Caption"), QString::fromUtf8("DRM")),
        ft(QStringLiteral("ckDroits3"), QStringLiteral("Caption"), QString::fromUtf8("Phono")),
        ft(QStringLiteral("ckDroits4"), QStringLiteral("Caption"), QString::fromUtf8("DIVers")),
        ft(QStringLiteral("ckDroits5"), QStringLiteral("Caption"), QString::fromUtf8("ETRanger")),
        ft(QStringLiteral("ckDroits6"), QStringLiteral("Caption"), QString::fromUtf8("PAPier")),
        ft(QStringLiteral("ckDroits7"), QStringLiteral("Caption"), QString::fromUtf8("ALBums")),
        ft(QStringLiteral("ckDroits8"), QStringLiteral("Caption"), QString::fromUtf8("LICences")),
        ft(QStringLiteral("ckDroits9"), QStringLiteral("Caption"), QString::fromUtf8("DEP étranger")),
        ft(QStringLiteral("ckDroits10"), QStringLiteral("Caption"), QString::fromUtf8("DRM étranger")),
        ft(QStringLiteral("ckDroits11"), QStringLiteral("Caption"), QString::fromUtf8("Phono étranger")),
        ft(QStringLiteral("ckDroits12"), QStringLiteral("Caption"), QString::fromUtf8("Divers étranger")),
        ft(QStringLiteral("ckDroits13"), QStringLiteral("Caption"), QString::fromUtf8("Papier étranger")),
        ft(QStringLiteral("ckDroits14"), QStringLiteral("Caption"), QString::fromUtf8("Albums étranger")),
        ft(QStringLiteral("ckDroits15"), QStringLiteral("Caption"), QString::fromUtf8("Licences étranger")),
        ft(QStringLiteral("ckDroits16"), QStringLiteral("Caption"), QString::fromUtf8("Autre 1")),
        ft(QStringLiteral("ckDroits17"), QStringLiteral("Caption"), QString::fromUtf8("Autre 2")),
        ft(QStringLiteral("ckDroits18"), QStringLiteral("Caption"), QString::fromUtf8("Autre 3")),
        ft(QStringLiteral("ckDroits19"), QStringLiteral("Caption"), QString::fromUtf8("Autre 4")),
        ft(QStringLiteral("ckDroits20"), QStringLiteral("Caption"), QString::fromUtf8("Autre 5"))};
    // Stops at the shorter list, so a right without a label here leaves its box without text
    // instead of reading past the end.
    for (int i = 0; i < ckDroits.size() && i < labels.size(); ++i)
        ckDroits[i]->setText(labels[i]);
}

void TFHitParadeGroupes::closeEvent(QCloseEvent *event)
{
    event->accept(); // FormClose: the window frees itself
}

void TFHitParadeGroupes::BAllClick()
{
    for (QCheckBox *box : ckDroits)
        box->setChecked(true);
}

void TFHitParadeGroupes::BNoneClick()
{
    for (QCheckBox *box : ckDroits)
        box->setChecked(false);
}

// Runs the ranking with the current choices and returns the report's subtitle. The result stays
// open on purpose, because BuildReport reads its rows. Database errors are not caught here;
// BPreviewClick reports them.
QString TFHitParadeGroupes::RunQuery()
{
    qHitParade->close();
    // The idtag value is bound only when a tag is chosen, so one left from an earlier run has to
    // go before a run without a tag.
    qHitParade->clearBindings();
    // Kept in members so that the report prints the period that was queried, even if the selector
    // is changed afterwards.
    m_datemin = frmPeriode->datemin();
    m_datemax = frmPeriode->datemax();
    qHitParade->bind(QStringLiteral("datemin"), toQDate(m_datemin));
    qHitParade->bind(QStringLiteral("datemax"), toQDate(m_datemax));
    // A tag counts only if the box shows text and holds a real value. A null value would become 0
    // through toInt() and the join would then look for a tag 0.
    const bool tagged = !cbTags->displayText().isEmpty() && cbTags->value().isValid() && !cbTags->value().isNull();
    if (tagged) {
        qHitParade->setMacro(QStringLiteral("jointags"),
                             QStringLiteral("JOIN taglinks tl ON tl.idgroupe=g.idgroupe AND tl.idtag=:idtag "));
        qHitParade->bind(QStringLiteral("idtag"), cbTags->value().toInt());
    } else {
        // Must be emptied explicitly: the macro from an earlier tagged run would otherwise still
        // join on :idtag, which is no longer bound.
        qHitParade->setMacro(QStringLiteral("jointags"), QString());
    }
    QStringList codes;
    for (int i = 0; i < HitParadeRights().size(); ++i) {
        const bool ticked = ckDroits[i]->isChecked();
        // Bound for unticked rights too, since the SQL names all the parameters. Indexing ckDroits
        // by i holds because the constructor makes one box per right.
        qHitParade->bind(QLatin1String(HitParadeRights()[i].parameter), ticked);
        if (ticked)
            codes << QLatin1String(HitParadeRights()[i].code);
    }
    // With DEP and Phono ticked and the tag Jazz, the result is "DEP,Phono", then a second line
    // "Tags : Jazz". With nothing ticked the code line is empty and every amount is 0, which
    // leaves the groups in name order.
    QString subtitle = codes.join(u',');
    if (tagged)
        subtitle += QStringLiteral("\nTags : ") + cbTags->displayText();
    qHitParade->open();
    return subtitle;
}

// Lays out the report from the open query without changing the window. It must follow RunQuery,
// which supplies the rows, the dates and the subtitle.
std::unique_ptr<report::Report> TFHitParadeGroupes::BuildReport(const QString &subtitle) const
{
    using namespace kest::report;
    auto rep = std::make_unique<Report>();
    rep->name = QStringLiteral("repHitParade");
    rep->title = ft(QStringLiteral("Self"), QStringLiteral("Caption"), QStringLiteral("Hit parade des groupes"));
    // The variable names are the ones written in square brackets in the cell texts below, so a
    // rename has to be made in both places.
    rep->setVariable(QStringLiteral("tags"), subtitle);
    rep->setVariable(QStringLiteral("datemin"), toQDate(m_datemin));
    rep->setVariable(QStringLiteral("datemax"), toQDate(m_datemax));
    const QDateTime now = QDateTime::currentDateTime();
    rep->setVariable(QStringLiteral("Date"), now.date());
    rep->setVariable(QStringLiteral("Time"), TimeToStr(now.time()));
    // The dates are stored as QDate and get their display format here; the time is already text
    // when stored and passes through toString().
    rep->variableText = [](const QVariant &v) {
        return v.typeId() == QMetaType::QDate ? DateToStr(v.toDate()) : v.toString();
    };
    rep->subject = rep->title;

    // Amounts with two decimals, decimal comma and blank thousands separators.
    auto money = [](const QVariant &v) { return Format(QStringLiteral("%2.2n €"), {v.toDouble()}); };
    auto text = [](const QString &name, double x, double y, double w, double h, const QString &t) {
        Cell c;
        c.name = name;
        c.rect = QRectF(x, y, w, h);
        c.text = t;
        return c;
    };
    // The widths below add up to this value: 140 + 50 for the list and the total, 120 + 70 for the
    // footer. Change them together to keep the right edges aligned.
    const double width = 190;
    ReportPage &page = rep->addPage();
    page.orientation = QPageLayout::Portrait;
    page.margins = QMarginsF(10, 10, 10, 10);

    page.title.name = QStringLiteral("ReportTitle1");
    page.title.kind = BandKind::ReportTitle;
    page.title.height = 26;
    Cell title = text(QStringLiteral("mTitle"), 0, 0, width, 9, QStringLiteral("Hit parade des groupes"));
    title.font.setPointSize(16);
    title.font.setBold(true);
    title.alignment = Qt::AlignHCenter | Qt::AlignVCenter;
    page.title.addCell(title);
    Cell periods = text(QStringLiteral("mPeriodes"), 0, 10, width, 6, QStringLiteral("Périodes [datemin] à [datemax]"));
    periods.alignment = Qt::AlignHCenter | Qt::AlignVCenter;
    page.title.addCell(periods);
    Cell tags = text(QStringLiteral("mTags"), 0, 16, width, 6, QStringLiteral("[tags]"));
    tags.alignment = Qt::AlignHCenter | Qt::AlignTop;
    tags.wordWrap = true;
    page.title.addCell(tags);

    DataSection list;
    list.name = QStringLiteral("MasterData1");
    // Takes the rows in the order of the query, so the ranking comes from its ORDER BY and nothing
    // is sorted here.
    list.rows = rowsOf(*qHitParade);
    list.header.name = QStringLiteral("Header1");
    list.header.kind = BandKind::ColumnHeader;
    list.header.height = 7;
    list.reprintHeader = true;
    Cell hGroupe = text(QStringLiteral("mHeadGroupe"), 0, 0, 140, 7, QStringLiteral("Groupe"));
    Cell hMontant = text(QStringLiteral("mHeadMontant"), 140, 0, 50, 7, QStringLiteral("Montant"));
    for (Cell *c : {&hGroupe, &hMontant}) {
        c->font.setBold(true);
        c->border = Border::bottomLine(0.3);
    }
    hMontant.alignment = Qt::AlignRight | Qt::AlignVCenter;
    list.header.addCell(hGroupe);
    list.header.addCell(hMontant);

    list.data.name = QStringLiteral("MasterData1");
    list.data.kind = BandKind::MasterData;
    list.data.height = 5.5;
    Cell nom = text(QStringLiteral("mNom"), 0, 0, 140, 5.5, {});
    nom.value = [](const RenderContext &c) { return c.value(QStringLiteral("nom")); };
    Cell montant = text(QStringLiteral("mMontant"), 140, 0, 50, 5.5, {});
    montant.value = [](const RenderContext &c) { return c.value(QStringLiteral("montant")); };
    montant.format = money;
    montant.alignment = Qt::AlignRight | Qt::AlignVCenter;
    list.data.addCell(nom);
    list.data.addCell(montant);
    // Registers the running total under the key that the summary band asks for with c.sum(); the
    // two names must match.
    list.aggregates.push_back({QStringLiteral("montant"), [](const RenderContext &c) {
                                   return c.value(QStringLiteral("montant")).toDouble();
                               }});
    // The section is moved away here, so anything to be set on list has to come before this line.
    page.sections.push_back(std::move(list));

    page.summary.name = QStringLiteral("ReportSummary1");
    page.summary.kind = BandKind::Summary;
    page.summary.height = 8;
    Cell totalLabel = text(QStringLiteral("mTotalLabel"), 0, 1, 140, 6, QStringLiteral("Total"));
    totalLabel.font.setBold(true);
    totalLabel.border = Border::topLine(0.3);
    Cell total = text(QStringLiteral("mTotal"), 140, 1, 50, 6, {});
    total.value = [](const RenderContext &c) { return c.sum(QStringLiteral("montant")); };
    total.format = money;
    total.font.setBold(true);
    total.alignment = Qt::AlignRight | Qt::AlignVCenter;
    total.border = Border::topLine(0.3);
    page.summary.addCell(totalLabel);
    page.summary.addCell(total);

    page.pageFooter.name = QStringLiteral("PageFooter1");
    page.pageFooter.kind = BandKind::PageFooter;
    page.pageFooter.height = 6;
    Cell printed = text(QStringLiteral("mPrinted"), 0, 0, 120, 6, QStringLiteral("Imprimé le [Date] à [Time]"));
    Cell pageNo = text(QStringLiteral("mPage"), 120, 0, 70, 6, QStringLiteral("Page [Page]"));
    pageNo.alignment = Qt::AlignRight | Qt::AlignVCenter;
    page.pageFooter.addCell(printed);
    page.pageFooter.addCell(pageNo);

    // Comes last so that the translation finds all the bands and cells in place.
    core::TranslateReport(*rep, Form);
    return rep;
}

// Returns what the latest successful BPreviewClick stored. A failed run leaves the earlier value,
// because the assignment comes after the query and the report have succeeded.
report::ReportPreview *TFHitParadeGroupes::lastPreview() const
{
    return m_preview.data();
}

void TFHitParadeGroupes::BPreviewClick()
{
    try {
        QString subtitle;
        {
            // The inner block ends the wait cursor before the preview opens. If the query throws,
            // leaving the block destroys it as well, before the error dialog is shown.
            ui::WaitCursor wait;
            subtitle = RunQuery();
        }
        std::unique_ptr<report::Report> rep = BuildReport(subtitle);
        m_preview = report::ReportPreview::showReport(*rep, false);
    } catch (const db::DbError &e) {
        ui::Dialogs::error(core::ErrorText(e), this);
    } catch (const report::ReportError &e) {
        ui::Dialogs::error(e.message(), this);
    }
}

} // namespace kest::groups
