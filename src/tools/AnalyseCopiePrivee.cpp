/*
 * Prints general-rights amounts per work and distribution beside three private-copy amounts, and
 * marks those that are expected but absent. A click runs RunQuery, which binds the bounds, the
 * check box and the code lists and opens q1, then BuildReport, which lays the open rows out as a
 * grouped landscape report for the preview. What is missing is decided in the SQL, which returns
 * -999999; the report just turns that number into text and colour. BuildReport therefore needs q1
 * opened first and relies on the statement's column names and sort order.
 */
#include "tools/AnalyseCopiePrivee.h"
#include "tools/ReportWindow.h"

#include "core/DataModule.h"
#include "core/DelphiFormat.h"
#include "core/Utils.h"
#include "core/Wtool32.h"
#include "l10n/LanguageManager.h"
#include "platform/db/DbError.h"
#include "platform/db/PgQuery.h"
#include "platform/report/ReportEngine.h"
#include "platform/report/ReportPreview.h"

#include <QCheckBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kest::tools {

namespace {

// Names this form both as the widget's object name and as the key handed to TranslateReport, so it
// has to stay equal to the literal in ft.
const QString Form = QStringLiteral("TFAnalyseCopiePrivee");

// Spells the form name out instead of using Form, so a lookup does not depend on Form having been
// initialised.
QString ft(const QString &component, const QString &property, const QString &french)
{
    return l10n::FormText(QStringLiteral("TFAnalyseCopiePrivee"), component, property, french);
}

// Gives two decimals; the n of a Delphi format also groups the thousands. A null has to be handled
// by the caller, as a double cannot carry it.
QString amountText(double v)
{
    return Format(QStringLiteral("%2.2n"), {v});
}

} // namespace

// The lists are built on the first call and live until the program ends, so callers may keep the
// reference. No code stands in two lists, which is why a heading calls for at most one kind of
// private copy.
const PrivateCopyHeadingKinds &PrivateCopyHeadings()
{
    // The three lists fill the struct by position: radio, terrestrialTv, uc. The codes are split
    // on single spaces, so a literal continued on the next line must keep its trailing space or
    // two codes would fuse into one.
    static const PrivateCopyHeadingKinds kinds{
        QStringLiteral("0100 0101 0102 0103 0104 0105 0106 0108 0109 0110 0120 0121 0122 0123 0124 0125 0126 0127 "
                       "0128 0129 0140 0141 0142 0143 0144 0145 0146 0147 0160 0163 0177 0178 0180 0182 0183 0184 "
                       "0459")
            .split(u' '),
        QStringLiteral("0111 0113 0114 0115 0116 0117 0118 0119 0130 0131 0133 0170 0171 0172 0173 0174 0455")
            .split(u' '),
        QStringLiteral("0500 0501 0502 0503 0504 0505 0506 0507 0508 0509 0510 0530").split(u' '),
    };
    return kinds;
}

// heads sums the rights per heading and flags its kind, pairs folds them to one row per work and
// distribution, found reads the phono amounts one distribution later, and marked writes -999999
// where a kind is present without its amount. Example: heading 0500 in distribution 600 calls for
// code 891 in 601; with no such row sum() is NULL and the marker appears, while a stored 0 stays
// 0. The marker sits on the pair, so the toutvoir filter keeps or drops the lines of a pair
// together.
QString AnalyseCopiePriveeSql()
{
    // The private copies belong to a work and a distribution of origin: they
    // are read once per pair, not once per heading of the pair.
    return QStringLiteral(
        "WITH heads AS (\n"
        "  SELECT d.cocv, d.typerepart AS tr, d.repartorigine, d.rubrique,\n"
        "         sum(d.montantdep) AS dep, sum(d.montantdrm) AS drm,\n"
        "         CASE WHEN d.rubrique = ANY (:radio::text[]) THEN 1 ELSE 0 END AS isradio,\n"
        "         CASE WHEN d.rubrique = ANY (:tvhz::text[]) THEN 1 ELSE 0 END AS istvhz,\n"
        "         CASE WHEN d.rubrique = ANY (:uc::text[]) THEN 1 ELSE 0 END AS isuc\n"
        "  FROM repartdg d\n"
        "  WHERE d.rubrique NOT IN ('0891', '0892', '0897')\n"
        "    AND d.repartorigine BETWEEN :repfrom AND :repto\n"
        "  GROUP BY d.cocv, d.typerepart, d.repartorigine, d.rubrique\n"
        "),\n"
        "pairs AS (\n"
        "  SELECT h.cocv, h.repartorigine, sum(h.dep) AS dep, sum(h.drm) AS drm,\n"
        "         sum(h.isradio) AS nradio, sum(h.istvhz) AS ntvhz, sum(h.isuc) AS nuc\n"
        "  FROM heads h\n"
        "  GROUP BY h.cocv, h.repartorigine\n"
        "),\n"
        "found AS (\n"
        "  SELECT pr.*,\n"
        "         (SELECT sum(p.montant) FROM repartphono p WHERE p.cocv = pr.cocv\n"
        "            AND p.repartorigine = pr.repartorigine + 1 AND p.rubrique = '891') AS cpsono,\n"
        "         (SELECT sum(p.montant) FROM repartphono p WHERE p.cocv = pr.cocv\n"
        "            AND p.repartorigine = pr.repartorigine + 1 AND p.rubrique = '892') AS cpav,\n"
        "         (SELECT sum(p.montant) FROM repartphono p WHERE p.cocv = pr.cocv\n"
        "            AND p.repartorigine = pr.repartorigine + 1 AND p.rubrique = '897') AS cprdtv\n"
        "  FROM pairs pr\n"
        "),\n"
        "marked AS (\n"
        "  SELECT f.cocv, f.repartorigine, f.dep, f.drm,\n"
        "         CASE WHEN f.cpsono IS NULL AND f.nuc > 0 THEN -999999 ELSE f.cpsono END AS cpsonopho,\n"
        "         CASE WHEN f.cpav IS NULL AND f.ntvhz > 0 THEN -999999 ELSE f.cpav END AS cpav,\n"
        "         CASE WHEN f.cprdtv IS NULL AND f.nradio > 0 THEN -999999 ELSE f.cprdtv END AS cprdtv\n"
        "  FROM found f\n"
        ")\n"
        "SELECT o.titrelong, m.cocv, m.repartorigine, m.dep, m.drm, m.cpsonopho, m.cpav, m.cprdtv,\n"
        "       h.tr, h.rubrique, r.nom, h.dep AS rubdep, h.drm AS rubdrm, h.isradio, h.istvhz, h.isuc\n"
        "FROM marked m\n"
        "JOIN heads h ON h.cocv = m.cocv AND h.repartorigine = m.repartorigine\n"
        "JOIN rubriques r ON r.scode = h.rubrique\n"
        "JOIN oeu o ON o.cocv = m.cocv\n"
        "WHERE :toutvoir OR m.cpsonopho = -999999 OR m.cpav = -999999 OR m.cprdtv = -999999\n"
        "ORDER BY m.cocv, m.repartorigine, h.rubrique");
}

// Builds the controls, prepares the query without running it, and sets the texts last. The child
// widgets belong to this window and go with it.
TFAnalyseCopiePrivee::TFAnalyseCopiePrivee(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(Form);
    setAttribute(Qt::WA_DeleteOnClose);

    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label2 = new QLabel(this);
    Label2->setObjectName(QStringLiteral("Label2"));
    // The starting values 0 and 999, with the box below checked, make a first run list the rights
    // of that whole range and not just the gaps.
    ERepDe = new QLineEdit(QStringLiteral("0"), this);
    ERepDe->setObjectName(QStringLiteral("ERepDe"));
    ERepA = new QLineEdit(QStringLiteral("999"), this);
    ERepA->setObjectName(QStringLiteral("ERepA"));
    CBToutVoir = new QCheckBox(this);
    CBToutVoir->setObjectName(QStringLiteral("CBToutVoir"));
    CBToutVoir->setChecked(true);
    BAnalyser = new QPushButton(this);
    BAnalyser->setObjectName(QStringLiteral("BAnalyser"));
    // Qt lets Enter reach a default button in a dialog; this window is a plain widget, so the
    // returnPressed connections below are what make Enter work in the edits.
    BAnalyser->setDefault(true);

    auto *range = new QHBoxLayout;
    range->addWidget(Label1);
    range->addWidget(ERepDe);
    range->addWidget(Label2);
    range->addWidget(ERepA);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(CBToutVoir);
    bottom->addStretch();
    bottom->addWidget(BAnalyser);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(range);
    layout->addLayout(bottom);

    connect(BAnalyser, &QPushButton::clicked, this, [this] { BAnalyserClick(); });
    // Enter in either edit runs the analysis, as the default button would.
    for (QLineEdit *edit : {ERepDe, ERepA})
        connect(edit, &QLineEdit::returnPressed, this, [this] { BAnalyserClick(); });

    // Without a data module the query is still created, with no connection, so the window can be
    // built but has nothing to read from.
    q1 = std::make_unique<db::PgQuery>(core::DM ? core::DM->PgConnection1 : nullptr);
    q1->setSql(AnalyseCopiePriveeSql());

    // Has to follow the creation of the controls, because retranslate dereferences them. The same
    // function is then registered so that the texts can be set again later.
    retranslate();
    l10n::registerRetranslate(this, [this] { retranslate(); });
}

// Defined here because the header merely declares PgQuery, and destroying the unique_ptr needs the
// complete type.
TFAnalyseCopiePrivee::~TFAnalyseCopiePrivee() = default;

// Qt sends a show event again after a hide or a minimise; the flag limits the centring to the
// first one, so a window the user has moved stays where it was put.
void TFAnalyseCopiePrivee::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_centred) {
        m_centred = true;
        core::CentreWindow(this);
    }
}

// Looks the texts up afresh from their component and property names, so it can be called any
// number of times. The window's own caption is filed under the component Self.
void TFAnalyseCopiePrivee::retranslate()
{
    setWindowTitle(ft(QStringLiteral("Self"), QStringLiteral("Caption"), QStringLiteral("Analyse de la copie privée")));
    Label1->setText(ft(QStringLiteral("Label1"), QStringLiteral("Caption"), QStringLiteral("Répartition")));
    Label2->setText(ft(QStringLiteral("Label2"), QStringLiteral("Caption"), QStringLiteral("à")));
    CBToutVoir->setText(ft(QStringLiteral("CBToutVoir"), QStringLiteral("Caption"), QStringLiteral("Voir tous les droits")));
    BAnalyser->setText(ft(QStringLiteral("BAnalyser"), QStringLiteral("Caption"), QStringLiteral("Analyser")));
}

// Leaves q1 open on success, which is the state BuildReport expects. The SQL text stays as the
// constructor set it.
void TFAnalyseCopiePrivee::RunQuery()
{
    // The result of an earlier run is closed and its parameters dropped before new ones are bound.
    q1->close();
    q1->clearBindings();
    const PrivateCopyHeadingKinds &kinds = PrivateCopyHeadings();
    // Writes a PostgreSQL array literal, for example {0500,0501,0502}, which the statement casts
    // to text[]. The codes are plain digits and need no quoting inside the braces.
    auto array = [](const QStringList &codes) { return QString(u'{' + codes.join(u',') + u'}'); };
    q1->bind(QStringLiteral("radio"), array(kinds.radio));
    q1->bind(QStringLiteral("tvhz"), array(kinds.terrestrialTv));
    q1->bind(QStringLiteral("uc"), array(kinds.uc));
    // Both bounds are included by BETWEEN. A first bound above the second matches no distribution
    // and gives an empty result.
    q1->bind(QStringLiteral("repfrom"), StrToIntOrZero(ERepDe->text()));
    q1->bind(QStringLiteral("repto"), StrToIntOrZero(ERepA->text()));
    // A box left undetermined reads as unchecked.
    q1->bind(QStringLiteral("toutvoir"), CBToutVoir->checkState() == Qt::Checked);
    q1->open();
}

// Describes the page as bands and cells whose values are closures evaluated per row. The nesting
// is work, then distribution, then one line per type and heading; the caller owns the result.
std::unique_ptr<report::Report> TFAnalyseCopiePrivee::BuildReport() const
{
    using namespace kest::report;
    auto rep = std::make_unique<Report>();
    rep->name = QStringLiteral("rep");
    rep->title = ft(QStringLiteral("Self"), QStringLiteral("Caption"), QStringLiteral("Analyse de la copie privée"));
    rep->subject = rep->title;
    const QDateTime now = QDateTime::currentDateTime();
    // The date is stored as a QDate and turned into text by variableText below, whereas the time
    // is stored as text already, since variableText gives dates alone a format of their own.
    rep->setVariable(QStringLiteral("date"), now.date());
    rep->setVariable(QStringLiteral("time"), TimeToStr(now.time()));
    rep->variableText = [](const QVariant &v) {
        return v.typeId() == QMetaType::QDate ? DateToStr(v.toDate()) : v.toString();
    };

    // Makes a reader for one column, used for cell values and group keys alike. The name is copied
    // into the closure, which has to outlive this function along with the report.
    auto field = [](const char *name) {
        const QString f = QLatin1String(name);
        return [f](const RenderContext &c) { return c.value(f); };
    };
    // An absent amount prints as nothing but a zero prints as an amount, unlike the private-copy
    // cells further down, which blank both.
    auto amount = [](const QVariant &v) { return v.isNull() ? QString() : amountText(v.toDouble()); };

    ReportPage &page = rep->addPage();
    page.name = QStringLiteral("Page1");
    page.orientation = QPageLayout::Landscape;
    page.margins = QMarginsF(10, 10, 10, 10);
    // Taken after the orientation and margins are set, as the printable width depends on them.
    const double width = page.printableWidth();

    page.title.name = QStringLiteral("ReportTitle1");
    page.title.kind = BandKind::ReportTitle;
    page.title.height = 20;
    Cell title = BandCell(QStringLiteral("mTitle"), 0, 0, width, 10, QStringLiteral("Analyse de la copie privée"));
    title.font.setPointSize(18);
    title.font.setBold(true);
    title.alignment = Qt::AlignHCenter | Qt::AlignVCenter;
    page.title.addCell(title);
    Cell warning = BandCell(QStringLiteral("mWarning"), 0, 11, width, 7,
                        QStringLiteral("Attention : ce module est expérimental. Il ne peut, en l'état, être utilisé "
                                       "pour de quelconques réclamations."));
    warning.alignment = Qt::AlignHCenter | Qt::AlignVCenter;
    page.title.addCell(warning);

    // Columns: type, heading, name, then the three private copies, DEP and DRM.
    const double xTr = 0, xRub = 15, xNom = 32, xCp[3] = {120, 150, 180}, xDep = 212, xDrm = 244;
    // The columns meet without overlapping: the private copies run from 120 to 210 in steps of 30,
    // DEP from 212 to 244 and DRM from 244 to 276. A wider column means moving those to its right.
    const double wCp = 30, wAmount = 32;
    // These arrays run in parallel: index i is the same private copy in all of them, so an entry
    // can be moved or added only in all of them together.
    const char *cpFields[3] = {"cpsonopho", "cpav", "cprdtv"};
    const char *cpHeadings[3] = {"CP Sono/Pho", "CP AV", "CP RD/TV"};
    const char *cpHeadingNames[3] = {"mHCpSono", "mHCpAv", "mHCpRdTv"};
    const char *cpNames[3] = {"mCpSono", "mCpAv", "mCpRdTv"};
    // The flags follow the pairing made in the SQL: uc goes with cpsonopho, tvhz with cpav, radio
    // with cprdtv. A cross thus stands under the private copy that its heading calls for.
    const char *crossFields[3] = {"isuc", "istvhz", "isradio"};
    const char *crossNames[3] = {"mXSono", "mXAv", "mXRdTv"};

    DataSection rows;
    rows.name = QStringLiteral("MasterData1");
    rows.rows = rowsOf(*q1);

    Group work;
    work.name = QStringLiteral("GroupHeader1");
    // The statement sorts by cocv first and repartorigine second, so the rows of a work, and of a
    // distribution within it, arrive together. Changing that order would split the groups.
    work.key = field("cocv");
    work.keepTogether = true;
    work.header.name = QStringLiteral("GroupHeader1");
    work.header.kind = BandKind::GroupHeader;
    work.header.height = 7;
    work.header.fill = QColor(0xF7, 0xF7, 0xF7);
    Cell cocv = BandCell(QStringLiteral("mCocv"), xTr, 0, 30, 7);
    cocv.value = field("cocv");
    cocv.font.setBold(true);
    work.header.addCell(cocv);
    Cell titre = BandCell(QStringLiteral("mTitre"), xRub + 15, 0, xCp[0] - xRub - 15, 7);
    titre.value = field("titrelong");
    titre.font.setBold(true);
    work.header.addCell(titre);
    for (int i = 0; i < 3; ++i) {
        Cell h = BandCell(QLatin1String(cpHeadingNames[i]), xCp[i], 0, wCp, 7, QLatin1String(cpHeadings[i]));
        h.font.setBold(true);
        h.alignment = Qt::AlignRight | Qt::AlignVCenter;
        work.header.addCell(h);
    }
    for (const auto &[name, x, text] : {std::tuple{"mHDep", xDep, "DEP"}, std::tuple{"mHDrm", xDrm, "DRM"}}) {
        Cell h = BandCell(QLatin1String(name), x, 0, wAmount, 7, QLatin1String(text));
        h.font.setBold(true);
        h.alignment = Qt::AlignRight | Qt::AlignVCenter;
        work.header.addCell(h);
    }

    Group distribution;
    distribution.name = QStringLiteral("GroupHeader2");
    distribution.key = field("repartorigine");
    distribution.header.name = QStringLiteral("GroupHeader2");
    distribution.header.kind = BandKind::GroupHeader;
    distribution.header.height = 6;
    distribution.header.fill = QColor(0xE9, 0xE9, 0xE9);
    Cell repart = BandCell(QStringLiteral("mRepart"), xTr, 0, xCp[0], 6);
    // Shows the distribution of origin; the private copies in the same band were read from the
    // next one. Under 600 stand amounts paid in 601.
    repart.value = [](const RenderContext &c) {
        return QVariant(QStringLiteral("Répartition ") + c.value(QStringLiteral("repartorigine")).toString());
    };
    distribution.header.addCell(repart);
    // The query repeats the pair's private copies on each of its heading rows. Printing them in
    // the group header shows them once and not once per heading.
    for (int i = 0; i < 3; ++i) {
        Cell cp = BandCell(QLatin1String(cpNames[i]), xCp[i], 0, wCp, 6);
        cp.value = field(cpFields[i]);
        // The marker of a missing private copy reads "Manque" in red; nothing
        // for an empty or zero amount.
        cp.format = [](const QVariant &v) {
            if (v.isNull() || v.toDouble() == 0)
                return QString();
            // The comparison is exact because -999999 is a whole number that a double holds
            // without rounding. It has to come before amountText, or the marker would print as a
            // negative amount.
            if (v.toDouble() == PrivateCopyMissing)
                return QStringLiteral("Manque");
            return amountText(v.toDouble());
        };
        // Receives the raw value and not the formatted text, so it repeats the test on the number.
        cp.colorOf = [](const RenderContext &, const QVariant &v) {
            return !v.isNull() && v.toDouble() == PrivateCopyMissing ? QColor(Qt::red) : QColor(Qt::black);
        };
        cp.alignment = Qt::AlignRight | Qt::AlignVCenter;
        distribution.header.addCell(cp);
    }
    // dep and drm are the pair's totals, already summed in the SQL: two headings of 10 and 5 give
    // 15 here, while the lines below print 10 and 5 from rubdep and rubdrm.
    for (const auto &[name, x, f] : {std::tuple{"mDep", xDep, "dep"}, std::tuple{"mDrm", xDrm, "drm"}}) {
        Cell a = BandCell(QLatin1String(name), x, 0, wAmount, 6);
        a.value = field(f);
        a.format = amount;
        a.alignment = Qt::AlignRight | Qt::AlignVCenter;
        distribution.header.addCell(a);
    }
    distribution.footer.name = QStringLiteral("GroupFooter2");
    distribution.footer.kind = BandKind::GroupFooter;
    distribution.footer.height = 2;
    Cell rule = BandCell(QStringLiteral("mRule"), 0, 0, width, 1);
    rule.border = Border::bottomLine(0.3);
    distribution.footer.addCell(rule);

    rows.data.name = QStringLiteral("MasterData1");
    rows.data.kind = BandKind::MasterData;
    rows.data.height = 5;
    Cell tr = BandCell(QStringLiteral("mTr"), xTr, 0, xRub - xTr, 5);
    tr.value = field("tr");
    rows.data.addCell(tr);
    Cell rub = BandCell(QStringLiteral("mRubrique"), xRub, 0, xNom - xRub, 5);
    rub.value = field("rubrique");
    rows.data.addCell(rub);
    Cell nom = BandCell(QStringLiteral("mNom"), xNom, 0, xCp[0] - xNom, 5);
    nom.value = field("nom");
    rows.data.addCell(nom);
    for (int i = 0; i < 3; ++i) {
        Cell cross = BandCell(QLatin1String(crossNames[i]), xCp[i], 0, wCp, 5);
        // Copied per turn of the loop, so that each closure keeps its own column name after the
        // loop has ended.
        const QString f = QLatin1String(crossFields[i]);
        cross.value = [f](const RenderContext &c) {
            return QVariant(c.value(f).toInt() == 1 ? QStringLiteral("X") : QString());
        };
        cross.alignment = Qt::AlignRight | Qt::AlignVCenter;
        rows.data.addCell(cross);
    }
    for (const auto &[name, x, f] : {std::tuple{"mRubDep", xDep, "rubdep"}, std::tuple{"mRubDrm", xDrm, "rubdrm"}}) {
        Cell a = BandCell(QLatin1String(name), x, 0, wAmount, 5);
        a.value = field(f);
        a.format = amount;
        a.alignment = Qt::AlignRight | Qt::AlignVCenter;
        rows.data.addCell(a);
    }
    // The outer group goes in first; the order of the two has to match the sort order of the rows.
    rows.groups.push_back(std::move(work));
    rows.groups.push_back(std::move(distribution));
    // The section is moved into the page, so it must be complete by now and rows is not to be used
    // afterwards.
    page.sections.push_back(std::move(rows));

    page.pageFooter.name = QStringLiteral("PageFooter1");
    page.pageFooter.kind = BandKind::PageFooter;
    page.pageFooter.height = 6;
    // The names in brackets are those set with setVariable above; renaming one there means
    // renaming it here.
    page.pageFooter.addCell(BandCell(QStringLiteral("mPrinted"), 0, 0, 150, 6, QStringLiteral("Imprimé le [date] à [time]")));
    Cell pageNo = BandCell(QStringLiteral("mPage"), 150, 0, width - 150, 6, QStringLiteral("Page [page]"));
    pageNo.alignment = Qt::AlignRight | Qt::AlignVCenter;
    page.pageFooter.addCell(pageNo);

    // Comes last, once the cells exist, so that the French texts set above are there to be
    // translated.
    core::TranslateReport(*rep, Form);
    return rep;
}

// Hands over the two steps as closures, since the report can be built only on the rows that
// RunQuery has opened.
void TFAnalyseCopiePrivee::BAnalyserClick()
{
    RunAndPreview(this, m_preview, [this] { RunQuery(); }, [this] { return BuildReport(); });
}

} // namespace kest::tools
