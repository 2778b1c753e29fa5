/*
 * Prints the amounts paid per work and per distribution number, for all works, one company's or
 * one group's. The constructor lays out the form, gives q3 its SQL with a macro in place of the
 * work selection, and loads the groups. A click on BApercu runs RunQuery, which fills the macro
 * from the checked radio button and opens q3, then BuildReport, which binds bands and sums to q3's
 * fields, and last the preview. BuildReport therefore depends on RunQuery having opened q3. The
 * errors raised on the way are exceptions, caught and shown in BApercuClick.
 */
#include "tools/RecetteOeuPeriode.h"

#include "core/DataModule.h"
#include "core/DelphiFormat.h"
#include "core/Utils.h"
#include "core/Utils_SACEM.h"
#include "l10n/LanguageManager.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/DbError.h"
#include "platform/db/PgQuery.h"
#include "platform/report/ReportEngine.h"
#include "platform/report/ReportPreview.h"
#include "platform/ui/Dialogs.h"
#include "tools/ReportWindow.h"
#include "platform/ui/LookupComboBox.h"
#include "platform/ui/WaitCursor.h"

#include <QButtonGroup>
#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace kest::tools {

namespace {

// Serves as the form's object name and as the key for translating the report. The function below
// repeats the same text, so the two must change together.
const QString Form = QStringLiteral("TFRecetteOeuPeriode");

QString ft(const QString &component, const QString &property, const QString &french)
{
    return l10n::FormText(QStringLiteral("TFRecetteOeuPeriode"), component, property, french);
}

QString txtChooseACompany()
{
    return l10n::LangText(QStringLiteral("@RecetteOeuPeriode.Err_YouMustChooseACompany"),
                          QStringLiteral("Vous devez choisir une société."));
}

QString txtUnknownTag(int tag)
{
    return QStringLiteral("tag ") + QString::number(tag) + QStringLiteral(" non reconnnu");
}

// The amount columns of a row, in the order they print.
struct AmountColumn {
    const char *field;
    const char *heading;
};
const AmountColumn Amounts[] = {{"dep", "DEP"}, {"drm", "DRM"}, {"phono", "Phono"}, {"dd", "Droits directs"}};

double number(const report::RenderContext &c, const char *field)
{
    return c.value(QLatin1String(field)).toDouble(); // an empty sum prints and counts as 0
}

// Adds the four amounts and leaves the quantity out. A row with dep 10, phono 2.5 and the two
// others null gives 12.5.
double rowTotal(const report::RenderContext &c)
{
    return number(c, "dep") + number(c, "drm") + number(c, "phono") + number(c, "dd");
}

} // namespace

// The number follows the label in brackets, so two distributions whose labels happen to be equal
// can still be told apart in print.
QString REPART2PERIODE(int repart)
{
    return SacemDistNumberToLabel(repart) + QStringLiteral(" (") + QString::number(repart) + u')';
}

// The &oeuvres macro must become a SELECT that yields idoeu before the query is opened. Lines are
// summed per work and distribution: amounts 10 and 5 of right 1 with 2 of right 5 give dep 15, dd
// 2, and null for drm and phono. The names are gathered in a step of their own, so a work with
// several of them does not multiply its sums; each is cut to its first word. The order by title
// then idoeu keeps a work's rows together, even beside another work of the same title, as the
// report's groups need.
QString RecetteOeuPeriodeSql()
{
    // A work listed twice by its selection (twice in one group) still counts
    // its lines once.
    return QStringLiteral(
        "WITH oeuvres AS (\n"
        "  SELECT DISTINCT idoeu FROM (&oeuvres) sel\n"
        "),\n"
        "droits AS (\n"
        "  SELECT r.idoeu, r.sacem_numrepart,\n"
        "         sum(CASE WHEN r.idtypeofright = 1 THEN r.amountpaid END) AS dep,\n"
        "         sum(CASE WHEN r.idtypeofright = 2 THEN r.amountpaid END) AS drm,\n"
        "         sum(CASE WHEN r.idtypeofright = 3 THEN r.amountpaid END) AS phono,\n"
        "         sum(CASE WHEN r.idtypeofright > 3 THEN r.amountpaid END) AS dd,\n"
        "         sum(r.qty)::bigint AS qte\n"
        "  FROM rights r\n"
        "  JOIN oeuvres o ON o.idoeu = r.idoeu\n"
        "  GROUP BY r.idoeu, r.sacem_numrepart\n"
        "),\n"
        "ads AS (\n"
        "  SELECT ca.idoeu, string_agg(regexp_replace(a.nom, '^(\\S+).*$', '\\1'), ',') AS nomad\n"
        "  FROM copyrightad ca\n"
        "  JOIN ad a ON a.idad = ca.idad\n"
        "  JOIN oeuvres o ON o.idoeu = ca.idoeu\n"
        "  GROUP BY ca.idoeu\n"
        ")\n"
        "SELECT o.idoeu, o.cocv, o.titrelong AS titre, ads.nomad, d.sacem_numrepart,\n"
        "       d.dep, d.drm, d.phono, d.dd, d.qte\n"
        "FROM droits d\n"
        "JOIN oeu o ON o.idoeu = d.idoeu\n"
        "JOIN ads ON ads.idoeu = d.idoeu\n"
        "ORDER BY titre, o.idoeu, d.sacem_numrepart");
}

TFRecetteOeuPeriode::TFRecetteOeuPeriode(QWidget *AOwner) : QWidget(AOwner)
{
    setObjectName(Form);
    // Closing destroys the form, so it has to be created with new and not used after close(),
    // which is what BAnnuler calls.
    setAttribute(Qt::WA_DeleteOnClose);

    auto *lgOeuvres = new QGroupBox(this);
    lgOeuvres->setObjectName(QStringLiteral("lgOeuvres"));
    RBtoutes = new QRadioButton(lgOeuvres);
    RBtoutes->setObjectName(QStringLiteral("RBtoutes"));
    RBsociete = new QRadioButton(lgOeuvres);
    RBsociete->setObjectName(QStringLiteral("RBsociete"));
    RBgroupe = new QRadioButton(lgOeuvres);
    RBgroupe->setObjectName(QStringLiteral("RBgroupe"));
    loSOC = new ui::LookupComboBox(lgOeuvres);
    loSOC->setObjectName(QStringLiteral("loSOC"));
    loSOC->setMaxVisibleItems(30);
    loGRP = new ui::LookupComboBox(lgOeuvres);
    loGRP->setObjectName(QStringLiteral("loGRP"));
    loGRP->setMaxVisibleItems(30);
    loGRP->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The ids given here are the tags RBsocieteClick tests: 0 for all works, 1 for a company, 2
    // for a group.
    auto *choices = new QButtonGroup(this);
    choices->addButton(RBtoutes, 0);
    choices->addButton(RBsociete, 1);
    choices->addButton(RBgroupe, 2);
    auto *grid = new QGridLayout(lgOeuvres);
    grid->addWidget(RBtoutes, 0, 0);
    grid->addWidget(RBsociete, 1, 0);
    grid->addWidget(loSOC, 1, 1);
    grid->addWidget(RBgroupe, 2, 0);
    grid->addWidget(loGRP, 2, 1);
    grid->setColumnStretch(1, 1);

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
    layout->addWidget(lgOeuvres);
    layout->addLayout(bottom);

    connect(choices, &QButtonGroup::idClicked, this, [this](int tag) { RBsocieteClick(tag); });
    connect(BApercu, &QPushButton::clicked, this, [this] { BApercuClick(); });
    connect(BAnnuler, &QPushButton::clicked, this, [this] { close(); });

    // The query is only prepared here. Its macro has no value yet, so it must not be opened before
    // RunQuery sets one.
    q3 = std::make_unique<db::PgQuery>(core::DM ? core::DM->PgConnection1 : nullptr);
    q3->setSql(RecetteOeuPeriodeSql());

    RBgroupe->setChecked(true);
    // idClicked answers the user's clicks and not setChecked, so the first state of the two combo
    // boxes has to be set by hand.
    RBsocieteClick(2);
    FormCreate();
    retranslate();
    l10n::registerRetranslate(this, [this] { retranslate(); });
    // The size is frozen last because sizeHint depends on the captions retranslate has just set
    // and on the group names that widen loGRP. The width is at least 420 pixels.
    setFixedSize(sizeHint().expandedTo(QSize(420, 0)));
}

// Defined here, where the classes held by the unique_ptr members are complete types and can be
// deleted.
TFRecetteOeuPeriode::~TFRecetteOeuPeriode() = default;

void TFRecetteOeuPeriode::FormCreate()
{
    // Without a data module the company list stays unset, and choosing RBsociete then ends in the
    // message asking for a company unless a value is set some other way.
    if (core::DM && core::DM->dsSocietes)
        loSOC->setLookup(ui::LookupList::fromModel(core::DM->dsSocietes, QStringLiteral("idsociete"),
                                                   QStringLiteral("nom")));
    TGroupes = std::make_unique<db::PgQuery>(core::DM ? core::DM->PgConnection1 : nullptr);
    TGroupes->setSql(QStringLiteral("SELECT idgroupe, nom FROM groupes ORDER BY idgroupe"));
    TGroupes->open();
    // The model is built on the TGroupes object itself, which RunQuery also searches later.
    // TGroupes must outlive the model, and is not to be replaced without rebuilding it.
    m_groupsModel = std::make_unique<db::DatasetModel>(TGroupes.get());
    m_groupsModel->setEditable(false);
    loGRP->setLookup(ui::LookupList::fromModel(m_groupsModel.get(), QStringLiteral("idgroupe"), QStringLiteral("nom")));
}

void TFRecetteOeuPeriode::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Qt sends a show event each time the window comes back, for instance after being minimised.
    // The flag keeps a later one from resetting the chosen group or moving the window.
    if (!m_shown) {
        m_shown = true;
        FormShow();
        core::CentreWindow(this);
    }
}

void TFRecetteOeuPeriode::FormShow()
{
    // Preselects the group with the lowest idgroupe, as the query sorts on it. With no group at
    // all the combo box keeps the value it had.
    TGroupes->first();
    if (!TGroupes->eof())
        loGRP->setValue(TGroupes->value(QStringLiteral("idgroupe")));
}

void TFRecetteOeuPeriode::RBsocieteClick(int tag)
{
    // The three button ids stay within 0 to 2. Another tag is reported and leaves both combo boxes
    // as they were.
    if (tag < 0 || tag > 2) {
        ui::Dialogs::information(txtUnknownTag(tag), this);
        return;
    }
    // Only the list that goes with the choice is open to input; tag 0 disables both. RunQuery goes
    // by the radio buttons, so a value left in a disabled list has no effect.
    loSOC->setEnabled(tag == 1);
    loGRP->setEnabled(tag == 2);
}

void TFRecetteOeuPeriode::retranslate()
{
    setWindowTitle(ft(QStringLiteral("Self"), QStringLiteral("Caption"),
                      QStringLiteral("Recettes par oeuvre et par période")));
    // The box is a local of the constructor and not a member, so it is found again by the object
    // name given there.
    if (auto *box = findChild<QGroupBox *>(QStringLiteral("lgOeuvres")))
        box->setTitle(ft(QStringLiteral("lgOeuvres"), QStringLiteral("Caption"), QStringLiteral("Oeuvres à analyser")));
    RBtoutes->setText(ft(QStringLiteral("RBtoutes"), QStringLiteral("Caption"), QStringLiteral("Toutes")));
    RBsociete->setText(ft(QStringLiteral("RBsociete"), QStringLiteral("Caption"), QStringLiteral("Société")));
    RBgroupe->setText(ft(QStringLiteral("RBgroupe"), QStringLiteral("Caption"), QStringLiteral("Groupe")));
    BAnnuler->setText(ft(QStringLiteral("BAnnuler"), QStringLiteral("Caption"), QStringLiteral("Annuler")));
    BApercu->setText(ft(QStringLiteral("BApercu"), QStringLiteral("Caption"), QStringLiteral("Visualiser")));
}

// Turns the form's choice into the subquery that selects the works, reopens q3 with it, and
// returns the company or group name for the title page. The name is empty when all works are
// taken.
QString TFRecetteOeuPeriode::RunQuery()
{
    QString works, cursoc;
    if (RBsociete->isChecked()) {
        const QVariant company = loSOC->value();
        bool ok = false;
        // ok starts false and only toInt can raise it, so a missing value and one that is not a
        // number both end in the exception below. The test is on ok and not on the 0, which would
        // otherwise pass for an id.
        const int idsociete = company.isValid() && !company.isNull() ? company.toInt(&ok) : 0;
        if (!ok)
            throw std::invalid_argument(txtChooseACompany().toStdString());
        // The id has been through an int, so the text put into the SQL can hold nothing but digits
        // and a sign.
        works = QStringLiteral("SELECT idoeu FROM oeu WHERE workstatus IS NULL AND idsociete=")
                + QString::number(idsociete);
        cursoc = loSOC->displayText();
    } else if (RBgroupe->isChecked()) {
        const QVariant group = loGRP->value();
        bool ok = false;
        const int idgroupe = group.isValid() && !group.isNull() ? group.toInt(&ok) : 0;
        // No group chosen selects no work, as an unknown group would.
        works = QStringLiteral("SELECT idoeu FROM oegroupes WHERE idgroupe=") + QString::number(ok ? idgroupe : -1);
        // The name is looked up in the groups already loaded, which moves the cursor of TGroupes.
        // If the id is not found the title page simply has no name.
        if (ok && TGroupes->locate(QStringLiteral("idgroupe"), idgroupe))
            cursoc = TGroupes->value(QStringLiteral("nom")).toString();
    } else {
        works = QStringLiteral("SELECT idoeu FROM oeu WHERE workstatus IS NULL");
    }
    // Closed first so that the new selection takes effect on a second preview from the same form;
    // the macro is set while the query is closed.
    q3->close();
    q3->setMacro(QStringLiteral("oeuvres"), works);
    q3->open();
    return cursoc;
}

// Describes the whole document in page order: a title page, a note, then the works. q3 must be
// open, since the works section takes its rows from it. Cells hold functions that read the row at
// print time, so no amount is fetched while the layout is being put together.
std::unique_ptr<report::Report> TFRecetteOeuPeriode::BuildReport(const QString &cursoc) const
{
    using namespace kest::report;
    auto rep = std::make_unique<Report>();
    rep->name = QStringLiteral("rep");
    rep->title = ft(QStringLiteral("Self"), QStringLiteral("Caption"), QStringLiteral("Recettes par oeuvre et par période"));
    rep->subject = rep->title;
    // The page footer prints the total number of pages, which is known only once the whole report
    // has been laid out.
    rep->twoPass = true;
    rep->setVariable(QStringLiteral("cursoc"), cursoc);
    rep->setVariable(QStringLiteral("DATE"), QDate::currentDate());
    // Decides how a variable in square brackets is written: DATE goes through DateToStr, and
    // anything else, such as cursoc, is printed as its plain text.
    rep->variableText = [](const QVariant &v) {
        return v.typeId() == QMetaType::QDate ? DateToStr(v.toDate()) : v.toString();
    };

    auto money = [](const QVariant &v) { return FormatFloat(QStringLiteral("### ##0.00 €"), v.toDouble()); };
    // Every figure travels as a double, the quantity included, so it is turned back into a whole
    // number here. This is exact up to 2 to the power 53.
    auto integer = [](const QVariant &v) { return QString::number(qint64(v.toDouble())); };

    ReportPage &page = rep->addPage();
    page.name = QStringLiteral("Page1");
    page.orientation = QPageLayout::Portrait;
    page.margins = QMarginsF(10, 10, 10, 10);
    const double width = page.printableWidth();

    // The title page: the title at mid-page, a rule under it, the selection below.
    page.title.name = QStringLiteral("ReportTitle1");
    page.title.kind = BandKind::ReportTitle;
    // The band must hold its lowest cell: the selection starts at 128 and is 12 high, so it ends
    // at 140.
    page.title.height = 150;
    page.titleOnOwnPage = true;
    Cell title = BandCell(QStringLiteral("mTitle"), 0, 110, width, 14, QStringLiteral("RECETTES PAR OEUVRE ET PAR PERIODE"));
    title.font.setPointSize(20);
    title.font.setBold(true);
    title.alignment = Qt::AlignCenter;
    title.border = Border::bottomLine(0.5);
    page.title.addCell(title);
    Cell selection = BandCell(QStringLiteral("mCursoc"), 0, 128, width, 12, QStringLiteral("[cursoc]"));
    selection.font.setPointSize(18);
    selection.font.setBold(true);
    selection.textColor = QColor(0xC0, 0xC0, 0xC0);
    selection.alignment = Qt::AlignCenter;
    page.title.addCell(selection);

    // The note stands alone on the second page: a section of one row.
    DataSection nota;
    nota.name = QStringLiteral("Nota");
    auto notaRow = std::make_shared<ValueRows>();
    // The section prints its band once per row. The value 1 is not shown by any cell; the row only
    // has to exist.
    notaRow->append({{QStringLiteral("nota"), 1}});
    nota.rows = notaRow;
    nota.data.name = QStringLiteral("MasterDataNota");
    nota.data.kind = BandKind::MasterData;
    nota.data.height = 40;
    Cell notaTitle = BandCell(QStringLiteral("mNota"), 0, 0, width, 10, QStringLiteral("NOTA"));
    notaTitle.font.setPointSize(14);
    notaTitle.font.setBold(true);
    nota.data.addCell(notaTitle);
    Cell notaText = BandCell(QStringLiteral("mNotaTexte"), 0, 12, width, 20,
                         QStringLiteral("Les quantités indiquées résultent du cumul des répartitions phonographiques "
                                        "tous supports confondus. Elles ne peuvent en aucun cas être rapprochées des "
                                        "royalties disque."));
    notaText.wordWrap = true;
    notaText.alignment = Qt::AlignLeft | Qt::AlignTop;
    nota.data.addCell(notaText);
    page.sections.push_back(std::move(nota));

    // One group per work, each on a new page; the column headings are a group
    // of their own on the same key, so that they alone come back at the top of
    // the pages a long work runs onto.
    const double col[] = {0, 40, 65, 90, 115, 135, 160};
    // Each column starts where the one before ends: 115 plus 20 gives 135 for the direct rights.
    // The widths add up to 190, so widening one means shifting the starts after it.
    const double colWidth[] = {40, 25, 25, 25, 20, 25, 30};
    const char *headings[] = {"Période", "DEP", "DRM", "Phono", "Quantité", "Droits directs", "Total"};
    const char *headingNames[] = {"mHPeriode", "mHDep", "mHDrm", "mHPhono", "mHQte", "mHDd", "mHTotal"};

    DataSection works;
    works.name = QStringLiteral("MasterData1");
    works.rows = rowsOf(*q3);
    works.shading = Shading{QColor(0xE9, 0xE9, 0xE9), false, false};
    // The key is the id and not the title, so two works sharing a title get a group, a page and
    // totals each.
    auto byWork = [](const RenderContext &c) { return c.value(QStringLiteral("idoeu")); };

    Group work;
    work.name = QStringLiteral("GroupHeader1");
    work.key = byWork;
    // Also takes the first work off the page that carries the note.
    work.startNewPage = true;
    work.header.name = QStringLiteral("GroupHeader1");
    work.header.kind = BandKind::GroupHeader;
    work.header.height = 14;
    Cell titre = BandCell(QStringLiteral("mTitre"), 0, 0, width, 6);
    titre.value = [](const RenderContext &c) { return c.value(QStringLiteral("titre")); };
    titre.font.setBold(true);
    titre.wordWrap = true;
    work.header.addCell(titre);
    Cell nomad = BandCell(QStringLiteral("mNomad"), 0, 6, 150, 6);
    nomad.value = [](const RenderContext &c) {
        return QVariant(u'(' + c.value(QStringLiteral("nomad")).toString() + u')');
    };
    nomad.font.setBold(true);
    nomad.font.setItalic(true);
    work.header.addCell(nomad);
    Cell cocv = BandCell(QStringLiteral("mCocv"), 150, 6, width - 150, 6);
    cocv.value = [](const RenderContext &c) { return c.value(QStringLiteral("cocv")); };
    cocv.alignment = Qt::AlignRight | Qt::AlignVCenter;
    work.header.addCell(cocv);

    work.footer.name = QStringLiteral("GroupFooter1");
    work.footer.kind = BandKind::GroupFooter;
    work.footer.height = 7;
    Cell totalLabel = BandCell(QStringLiteral("mFTotal"), col[0], 1, colWidth[0], 6, QStringLiteral("Total"));
    totalLabel.font.setBold(true);
    totalLabel.border = Border::topLine(0.3);
    work.footer.addCell(totalLabel);

    Group columns;
    columns.name = QStringLiteral("GroupColumns");
    columns.key = byWork;
    // The inner group changes with the work too, so its headings print under each work's title as
    // well as on the pages that follow.
    columns.reprintHeader = true;
    columns.header.name = QStringLiteral("ColumnHeadings");
    columns.header.kind = BandKind::GroupHeader;
    columns.header.height = 6;
    for (int i = 0; i < 7; ++i) {
        // The headings contain accents and are decoded as UTF-8; the cell names are plain ASCII,
        // for which Latin-1 is enough.
        Cell h = BandCell(QLatin1String(headingNames[i]), col[i], 0, colWidth[i], 6, QString::fromUtf8(headings[i]));
        h.font.setBold(true);
        h.border = Border::bottomLine(0.3);
        if (i > 0)
            h.alignment = Qt::AlignRight | Qt::AlignVCenter;
        columns.header.addCell(h);
    }

    works.data.name = QStringLiteral("MasterData1");
    works.data.kind = BandKind::MasterData;
    works.data.height = 5;
    Cell periode = BandCell(QStringLiteral("mPeriode"), col[0], 0, colWidth[0], 5);
    periode.value = [](const RenderContext &c) {
        return QVariant(REPART2PERIODE(c.value(QStringLiteral("sacem_numrepart")).toInt()));
    };
    works.data.addCell(periode);

    // Row cells and footer sums: DEP, DRM, Phono, quantity, direct rights, total.
    struct Figure {
        const char *name;
        int column;
        std::function<double(const RenderContext &)> value;
        bool isMoney;
    };
    // One entry drives three things: the row cell, the footer cell and the sum. The column number
    // indexes col and colWidth, where 0 is the period, so the quantity at 4 prints at 115.
    const Figure figures[] = {
        {"dep", 1, [](const RenderContext &c) { return number(c, "dep"); }, true},
        {"drm", 2, [](const RenderContext &c) { return number(c, "drm"); }, true},
        {"phono", 3, [](const RenderContext &c) { return number(c, "phono"); }, true},
        {"qte", 4, [](const RenderContext &c) { return number(c, "qte"); }, false},
        {"dd", 5, [](const RenderContext &c) { return number(c, "dd"); }, true},
        {"total", 6, rowTotal, true},
    };
    for (const Figure &f : figures) {
        const QString name = QLatin1String(f.name);
        // The sum is registered under the name the footer cell passes to c.sum below. The two must
        // stay equal for the total to be found.
        works.aggregates.push_back({name, f.value});
        Cell v = BandCell(QStringLiteral("m") + name, col[f.column], 0, colWidth[f.column], 5);
        // Copied so that the cell owns its function: figures and f are gone by the time the report
        // is printed. The footer's function captures name by value for the same reason.
        auto value = f.value;
        v.value = [value](const RenderContext &c) { return QVariant(value(c)); };
        // The two formatters are lambdas of different types, so one is wrapped in a std::function
        // to give the conditional a common type.
        v.format = f.isMoney ? std::function<QString(const QVariant &)>(money) : integer;
        v.alignment = Qt::AlignRight | Qt::AlignVCenter;
        works.data.addCell(v);
        Cell s = BandCell(QStringLiteral("mS") + name, col[f.column], 1, colWidth[f.column], 6);
        s.value = [name](const RenderContext &c) { return QVariant(c.sum(name)); };
        s.format = v.format;
        s.font.setBold(true);
        s.alignment = Qt::AlignRight | Qt::AlignVCenter;
        s.border = Border::topLine(0.3);
        work.footer.addCell(s);
    }
    // The outer group goes first: the work's title prints above the column headings, and its
    // footer closes the work. Both groups are moved from here on, so cells must be added before
    // this point.
    works.groups.push_back(std::move(work));
    works.groups.push_back(std::move(columns));
    page.sections.push_back(std::move(works));

    page.pageFooter.name = QStringLiteral("PageFooter1");
    page.pageFooter.kind = BandKind::PageFooter;
    page.pageFooter.height = 6;
    page.pageFooter.addCell(BandCell(QStringLiteral("mImprime"), 0, 0, 100, 6, QStringLiteral("Imprimé le [DATE]")));
    Cell pageNo = BandCell(QStringLiteral("mPage"), 100, 0, width - 100, 6, QStringLiteral("Page [PAGE#] sur [TOTALPAGES]"));
    pageNo.alignment = Qt::AlignRight | Qt::AlignVCenter;
    page.pageFooter.addCell(pageNo);

    // Comes last, when all the pages, bands and cells are in the report, since what is added
    // afterwards would not be seen by the translation.
    core::TranslateReport(*rep, Form);
    return rep;
}

void TFRecetteOeuPeriode::BApercuClick()
{
    try {
        QString cursoc;
        {
            // The wait cursor lasts for the query alone. If RunQuery throws, it is destroyed
            // before the handler runs, so the error box opens with the normal cursor.
            ui::WaitCursor wait;
            cursoc = RunQuery();
        }
        std::unique_ptr<report::Report> rep = BuildReport(cursoc);
        m_preview = report::ReportPreview::showReport(*rep, false);
    } catch (const db::DbError &e) {
        ui::Dialogs::error(core::ErrorText(e), this);
    } catch (const report::ReportError &e) {
        ui::Dialogs::error(e.message(), this);
    } catch (const std::invalid_argument &e) {
        // The message was stored as UTF-8 by toStdString and fromStdString reads it back the same
        // way, so its accents survive the exception.
        ui::Dialogs::error(QString::fromStdString(e.what()), this);
    }
}

} // namespace kest::tools
