/*
 * Lets the user choose a period and computes its royalty statements with one long database
 * function, run on a worker thread over a private PostgreSQL session so that the window stays
 * usable. A click checks the period, records a row in Calculations, binds the arguments and starts
 * the thread; errors and server notices come back as queued calls on the window's thread, and the
 * end of the thread leads to the estimation, the checks and the closing of that row.
 * CalculationTask, BackgroundTask and Validating together tell what is under way: starting,
 * interrupting and closing test them, because the work shares one session and the same list. A
 * close first stops a run, and is refused while a pass or a background query is active.
 */
#include "statements/DecomptesV10.h"
#include "core/LangConsts.h"
#include "statements/DecomptesV10_Texts.h"

#include "core/DataModule.h"
#include "core/Utils.h"
#include "core/Wtool32.h"
#include "core/zelPgConnect.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/MemTable.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/BandedGrid.h"
#include "platform/ui/VerticalGrid.h"
#include "platform/ui/WindowPlace.h"
#include "statements/DM_Zumvelo.h"
#include "statements/Datamodule_Decomptes.h"
#include "statements/EstimList.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateEdit>
#include <QEventLoop>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPieSeries>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QThread>
#include <QTime>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace kest::statements {

using kest::db::PgQuery;
using kest::ui::Dialogs;
using kest::ui::VerticalGrid;

// Set by the worker when its body starts and cleared when it ends, so that OnCalculationNotice can
// drop notices that belong to no run. It is atomic because it is read and written without a lock.
std::atomic<QThread *> RunningTask{nullptr};

namespace {

// Texts of a closing date and of quick choices of the types of rights, which this
// window does not offer (the period gives the types, its page the quick choices);
// declared so that the translation pass follows them like the window's other texts.
kest::core::ResourceString Err_ClosingDateRequired("@DecomptesV10.Err_ClosingDateRequired",
                                                   "La date de clôture est obligatoire");
kest::core::ResourceString Hint_SelectAllTypesOfRights("@DecomptesV10.Hint_SelectAllTypesOfRights",
                                                       "Sélectionner tous les types de droits");
kest::core::ResourceString Hint_SelectForeignRights("@DecomptesV10.Hint_SelectForeignRights",
                                                    "Sélectionner les droits étrangers");
kest::core::ResourceString Hint_SelectLocalDirectRights("@DecomptesV10.Hint_SelectLocalDirectRights",
                                                        "Sélectionner les droits directs");
kest::core::ResourceString Hint_SelectLocalSocietyRights("@DecomptesV10.Hint_SelectLocalSocietyRights",
                                                         "Sélectionner les droits SACEM");
kest::core::ResourceString Hint_UnselectAllTypesOfRights("@DecomptesV10.Hint_UnselectAllTypesOfRights",
                                                         "Désélectionner tous les types de droits");
kest::core::ResourceString Txt_SelectAllRights("@DecomptesV10.Txt_SelectAllRights", "Tous");
kest::core::ResourceString Txt_SelectForeignRights("@DecomptesV10.Txt_SelectForeignRights", "Étrangers");
kest::core::ResourceString Txt_SelectLocalDirectRights("@DecomptesV10.Txt_SelectLocalDirectRights", "Directs");
kest::core::ResourceString Txt_SelectLocalSocietyRights("@DecomptesV10.Txt_SelectLocalSocietyRights", "SACEM");

// Registry section shared by storeSettings and restoreSettings; both must use the same one or
// stored values are not found again.
const QString kStorage = QStringLiteral("Decomptes\\");

using decomptes_texts::ftext;

// Looked up at each call instead of being kept in a constant, like the other Str_ functions below.
QString Str_NoTypeOfRights()
{
    return kest::LangText(QStringLiteral("@DecomptesV10.Err_MustChooseTypeOfRights"),
                          QStringLiteral("Vous devez cocher au moins un type de droits"));
}
// bCalculerClick fills the two %s by position, first the user name and then the start time, so a
// translation has to keep both in that order.
QString Str_RunActive1()
{
    return kest::LangText(QStringLiteral("@DecomptesV10.Str_RunActive1"), QStringLiteral("Un calcul a été lancé par %s le %s."));
}
QString Str_RunActive2()
{
    return kest::LangText(QStringLiteral("@DecomptesV10.Str_RunActive2"),
                          QStringLiteral("Si vous démarrez un calcul à votre tour, vous aurez l'un et l'autre des résultats erronés."));
}
QString Str_RunActive3()
{
    return kest::LangText(QStringLiteral("@DecomptesV10.Str_RunActive3"), QStringLiteral("Souhaitez-vous calculer malgré tout ?"));
}
QString Str_Calculating()
{
    return kest::LangText(QStringLiteral("@DecomptesV10.Msg_Calculating"), QStringLiteral("Calcul en cours..."));
}

// The arguments go to the server function by position, so their order here matters. The 21 names
// from dodep to dovoisins must also be spelled as in FlagNames, which supplies the names used for
// binding.
const char *const kCalculation =
    "SELECT * FROM calculedecomptes(:datemin, :datemax, :p_idoeu, :dodep, :dodrm, :dophono, :dodivers, :dopapier,"
    " :dorecueils, :dolicences, :doetdep, :doetdrm, :doetphono, :doetdivers, :doetpapier, :doetrecueils,"
    " :doetlicences, :doautres1, :doautres2, :doautres3, :doautres4, :doautres5, :domaster, :dovoisins, :ignorecp)";

// The period list. A period without a subtitle of its own gets its quarter
// code (2024T1, 2024Q1 in English), or the codes of its two ends.
const char *const kPeriodList =
    "WITH qq AS (SELECT idperiode,"
    "   (FLOOR((EXTRACT(MONTH FROM datemin) - 1) / 3) + 1)::int AS qmin, EXTRACT(YEAR FROM datemin)::int AS ymin,"
    "   (FLOOR((EXTRACT(MONTH FROM datemax) - 1) / 3) + 1)::int AS qmax, EXTRACT(YEAR FROM datemax)::int AS ymax"
    "   FROM periodes)"
    " SELECT pe.idperiode, pe.datemin, pe.datemax,"
    "  (CASE WHEN TRIM(COALESCE(pe.subtitle_lo, '')) <> '' THEN pe.subtitle_lo"
    "        WHEN qq.ymin = qq.ymax AND qq.qmin = qq.qmax THEN qq.ymin || 'T' || qq.qmin"
    "        ELSE qq.ymin || 'T' || qq.qmin || '-' || qq.ymax || 'T' || qq.qmax END)::varchar(200) AS subtitle_lo,"
    "  (CASE WHEN TRIM(COALESCE(pe.subtitle_lo_short, '')) <> '' THEN pe.subtitle_lo_short"
    "        WHEN qq.ymin = qq.ymax AND qq.qmin = qq.qmax THEN qq.ymin || 'T' || qq.qmin"
    "        ELSE qq.ymin || 'T' || qq.qmin || '-' || qq.ymax || 'T' || qq.qmax END)::varchar(20) AS subtitle_lo_short,"
    "  (CASE WHEN TRIM(COALESCE(pe.subtitle_en, '')) <> '' THEN pe.subtitle_en"
    "        WHEN qq.ymin = qq.ymax AND qq.qmin = qq.qmax THEN qq.ymin || 'Q' || qq.qmin"
    "        ELSE qq.ymin || 'Q' || qq.qmin || '-' || qq.ymax || 'Q' || qq.qmax END)::varchar(200) AS subtitle_en,"
    "  (CASE WHEN TRIM(COALESCE(pe.subtitle_en_short, '')) <> '' THEN pe.subtitle_en_short"
    "        WHEN qq.ymin = qq.ymax AND qq.qmin = qq.qmax THEN qq.ymin || 'Q' || qq.qmin"
    "        ELSE qq.ymin || 'Q' || qq.qmin || '-' || qq.ymax || 'Q' || qq.qmax END)::varchar(20) AS subtitle_en_short,"
    "  COALESCE(pe.messagedecompte, '') AS messagedecompte, COALESCE(pe.messagedecompte_en, '') AS messagedecompte_en,"
    "  to_char(pe.datemin, 'YYYY-MM-DD') || ' -> ' || to_char(pe.datemax, 'YYYY-MM-DD') AS dates,"
    "  pe.typesofrights, pe.title"
    " FROM periodes pe JOIN qq ON qq.idperiode = pe.idperiode ORDER BY pe.idperiode DESC";

/// Raises ConnectRunning while the private session connects, so that its
/// after-connect step stays silent.
class SilentConnect
{
public:
    // Remembers the earlier value instead of assuming false, so that a guard created inside
    // another one does not lower the flag too early.
    SilentConnect() : m_previous(kest::core::ConnectRunning) { kest::core::ConnectRunning = true; }
    // Runs during exception unwinding as well, so a failed connect cannot leave ConnectRunning
    // raised.
    ~SilentConnect() { kest::core::ConnectRunning = m_previous; }

private:
    bool m_previous;
};

// The object name given here is also the registry key of the box's state (ckPDF is stored as
// ckPDF.Checked), so renaming a stored box loses its saved value. The caption is left empty for
// retranslate to fill.
QCheckBox *check(QWidget *parent, const char *name)
{
    auto *box = new QCheckBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

} // namespace

// A name's position is its bit number in a period's typesofrights, so entries may not be reordered
// or inserted in the middle. For example doetdep is at index 7 and answers to bit value 128;
// dovoisins, at index 20, answers to 1048576.
const QStringList &TFDecomptesV10::FlagNames()
{
    static const QStringList names{
        QStringLiteral("dodep"),       QStringLiteral("dodrm"),        QStringLiteral("dophono"),
        QStringLiteral("dodivers"),    QStringLiteral("dopapier"),     QStringLiteral("dorecueils"),
        QStringLiteral("dolicences"),  QStringLiteral("doetdep"),      QStringLiteral("doetdrm"),
        QStringLiteral("doetphono"),   QStringLiteral("doetdivers"),   QStringLiteral("doetpapier"),
        QStringLiteral("doetrecueils"), QStringLiteral("doetlicences"), QStringLiteral("doautres1"),
        QStringLiteral("doautres2"),   QStringLiteral("doautres3"),    QStringLiteral("doautres4"),
        QStringLiteral("doautres5"),   QStringLiteral("domaster"),     QStringLiteral("dovoisins")};
    return names;
}

// Splits a types-of-rights mask into one flag per name of FlagNames, lowest bit first. A mask of 5
// is binary 101, so entries 0 and 2 (dodep and dophono) are true and the other nineteen are false.
QList<bool> TFDecomptesV10::FlagsOfMask(qint64 mask)
{
    QList<bool> out;
    // The count must equal the size of FlagNames, since bCalculerClick uses each position as an
    // index into that list. Bits from 21 upwards are ignored, and the unsigned cast keeps the
    // shift from copying a sign bit.
    for (int bit = 0; bit < 21; ++bit)
        out.append(((quint64(mask) >> bit) & 1u) != 0);
    return out;
}

// The widgets come first because the later steps write into them, and the private session comes
// before the queries that point to it. A failed connection or period query shows an error box but
// does not stop the construction, so later code has to test for a closed list or session.
TFDecomptesV10::TFDecomptesV10(QWidget *AOwner)
    : QWidget(AOwner)
{
    setObjectName(QStringLiteral("FDecomptesV10"));
    // Qt frees the window once a close is accepted. This is why closeEvent ends a running task or
    // refuses the close before it lets the event through.
    setAttribute(Qt::WA_DeleteOnClose);
    buildWindow();

    // 1. The platform send status starts empty.
    lSendStatus->clear();
    // 2. The statement data module, owned by the window.
    DMDecomptes = new TDMDecomptes(this);
    // The qualified name is the namespace-wide pointer, the plain one the window's own member. The
    // destructor clears the shared pointer if it still refers to this window's module.
    kest::statements::DMDecomptes = DMDecomptes;
    // Hands over the chart view that buildWindow has just created, so this line cannot move above
    // that call.
    DMDecomptes->donut1 = HalfDonut1;
    // 3. The private session of the calculation: the main connection's settings
    // and after-connect step (which sets the session variables with bound values).
    kest::db::PgConnection *main = kest::core::DM->PgConnection1;
    // A PostgreSQL session executes one statement at a time, so the long calculation gets its own.
    // The main connection stays free for the window's short queries, and a cancel sent to the
    // private one does not touch them.
    ThreadConnection = main->clone(true);
    // The loss handler shows dialogs: it has no place on the worker thread.
    ThreadConnection->connectionLost = nullptr;
    try {
        SilentConnect silent;
        ThreadConnection->connect();
    } catch (const std::exception &e) {
        // The window still opens; a run then reports the missing session.
        kest::core::ShowErrorBox(e, this);
    }
    // The query keeps a plain pointer to the private connection and therefore has to be deleted
    // before ThreadConnection is reset.
    pgsp = new PgQuery(ThreadConnection.get());
    // The statement is set once; each run replaces just the bindings.
    pgsp->setSql(QString::fromUtf8(kCalculation));
    // The estimation and the checks are computed on the private session, off
    // the user-interface thread; their tables are that session's own.
    qEstim->setConnection(ThreadConnection.get());
    qVerifsGlobal->setConnection(ThreadConnection.get());
    // Works on the main connection, so the run's row in Calculations can be written without
    // waiting for the statement on the private session.
    q1 = new PgQuery(main);

    // 4. The period list, newest first; the newest is chosen.
    qPeriodes = new PgQuery(main);
    // The quarter in a default subtitle is the month less one, divided by three, rounded down,
    // plus one: May gives 4 / 3, floor 1, quarter 2. A period from October 2023 to March 2024 thus
    // reads 2023T4-2024T1. Without the floor, the cast to int would round June's 5 / 3 up and name
    // the third quarter.
    qPeriodes->setSql(QString::fromUtf8(kPeriodList));
    dsPeriodes = new kest::db::DatasetModel(qPeriodes, this);
    // If the query fails, qPeriodes stays closed. chosenPeriod then returns 0, and a click on the
    // calculate button is turned away.
    try {
        qPeriodes->open();
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
    // 5. The period row's editor: the list of titles and dates, with its refresh button.
    {
        VerticalGrid::Row row = vgCalculationOptions->row(QStringLiteral("ECalculationOptionsPeriod"));
        // The row's value is idperiode, which periodChanged uses to find the record; the title is
        // what the user reads, and the drop-down adds the dates to tell similar titles apart.
        kest::ui::LookupList list = kest::ui::LookupList::fromModel(dsPeriodes, QStringLiteral("idperiode"),
                                                                    QStringLiteral("title"),
                                                                    {QStringLiteral("title"), QStringLiteral("dates")});
        list.dropDownRows = 20;
        list.resizableDropDown = true;
        row.edit.kind = kest::ui::EditorKind::Lookup;
        row.edit.lookup = list;
        kest::ui::EditButton refresh;
        refresh.kind = kest::ui::EditButton::Kind::Glyph;
        refresh.caption = QStringLiteral("Refresh");
        refresh.imageIndex = 5;
        refresh.width = 20;
        row.edit.buttons = {refresh};
        row.edit.onButtonClick = [this](int) { RefreshPeriodList(); };
        // The row above is a local copy, so the changed editor has to be written back to reach the
        // grid.
        vgCalculationOptions->setRowEdit(row.name, row.edit);
    }
    // The query sorts by idperiode descending, so its first record carries the highest number.
    if (qPeriodes->isActive() && qPeriodes->recordCount() > 0) {
        qPeriodes->first();
        vgCalculationOptions->setValue(QStringLiteral("ECalculationOptionsPeriod"),
                                       qPeriodes->field(QStringLiteral("idperiode")).asInteger());
    }
    // Called directly so that the two message boxes are also set when the list is empty and no
    // value was written to the row.
    periodChanged();
    // 6. Today's statement date; nothing runs.
    EDateDecompte->setDate(QDate::currentDate());
    // Zero means that no pass is running. bInterrompreClick and closeEvent write 2 to ask a
    // running pass to stop.
    Validating = 0;
    // 7. The print options in front.
    pcDecomptes->setCurrentWidget(tsPrintOptions);

    // Comes after the widgets have their initial states, because those states serve as the
    // defaults for settings that were not stored yet.
    restoreSettings();
    kest::ui::restoreWindowPlace(this, kest::core::RegistryPrefix + QStringLiteral("\\FDecomptesV10"));
    retranslate();
    // The call above fills the texts now; the registered one lets them be filled again later.
    kest::l10n::registerRetranslate(this, [this] { retranslate(); });
}

// Releases things in the reverse order of their dependence. The worker is ended first because its
// body uses this object, pgsp and the private connection; closeEvent has usually done so already,
// and the call then returns at once.
TFDecomptesV10::~TFDecomptesV10()
{
    stopRunForClose();
    // Another window may have set the shared pointer to its own module since, in which case it is
    // left alone.
    if (kest::statements::DMDecomptes == DMDecomptes)
        kest::statements::DMDecomptes = nullptr;
    // The grids go before their models, the models before their queries.
    delete vEstim;
    vEstim = nullptr;
    delete mEstim;
    delete dsEstim;
    delete qEstim;
    delete qCreateMissingDirectoyEntries;
    delete GVerifsView;
    GVerifsView = nullptr;
    delete dsVerifsGlobal;
    delete qVerifsGlobal;
    delete vQbm;
    vQbm = nullptr;
    delete dsQbm;
    delete pgsp;
    pgsp = nullptr;
    delete q1;
    delete dsPeriodes;
    dsPeriodes = nullptr;
    delete qPeriodes;
    // Goes last among these, since pgsp, qEstim and qVerifsGlobal were all given a plain pointer
    // to this connection.
    ThreadConnection.reset();
}

// Creates the widgets mostly without text, which retranslate supplies afterwards. Object names
// matter here: retranslate finds the unnamed labels by them, and the settings use them as keys.
// Neither the queries nor the private session exist yet at this point.
void TFDecomptesV10::buildWindow()
{
    auto *root = new QVBoxLayout(this);

    // Options and the run's controls.
    auto *top = new QHBoxLayout;
    vgCalculationOptions = new VerticalGrid(this);
    vgCalculationOptions->setObjectName(QStringLiteral("vgCalculationOptions"));
    {
        VerticalGrid::Row period;
        period.name = QStringLiteral("ECalculationOptionsPeriod");
        period.edit.kind = kest::ui::EditorKind::Lookup;
        vgCalculationOptions->addRow(period);
        VerticalGrid::Row cp;
        cp.name = QStringLiteral("ECalculationOptionsIgnorePrivateCopy");
        cp.edit.kind = kest::ui::EditorKind::Check;
        // Tag 1 marks a row as an extra option, which lMoinsOptionsClick hides. The period row has
        // no such tag and stays visible.
        cp.tag = 1;
        vgCalculationOptions->addRow(cp);
        vgCalculationOptions->setValue(cp.name, false);
        VerticalGrid::Row daz;
        daz.name = QStringLiteral("ECalculationDAZ");
        daz.edit.kind = kest::ui::EditorKind::Lookup;
        daz.tag = 1;
        vgCalculationOptions->addRow(daz);
        // The key 0 is the entry for no zero statements; retranslate creates the list itself, with
        // the keys 0, 1 and 2.
        vgCalculationOptions->setValue(daz.name, 0);
    }
    vgCalculationOptions->setMinimumWidth(460);
    vgCalculationOptions->setRowHeaderWidth(220);
    vgCalculationOptions->setMaximumHeight(90);
    // Connected after the initial values are set and filtered by row name, because periodChanged
    // reads qPeriodes, which the constructor creates after this method returns.
    connect(vgCalculationOptions, &VerticalGrid::valueChanged, this, [this](const QString &name, const QVariant &) {
        if (name == QLatin1String("ECalculationOptionsPeriod"))
            periodChanged();
    });
    top->addWidget(vgCalculationOptions, 1);

    auto *links = new QVBoxLayout;
    lPlusOptions = new QLabel(this);
    lPlusOptions->setObjectName(QStringLiteral("lPlusOptions"));
    lMoinsOptions = new QLabel(this);
    lMoinsOptions->setObjectName(QStringLiteral("lMoinsOptions"));
    // linkActivated fires because retranslate wraps the label's text in an anchor; plain text
    // would not react to a click.
    connect(lPlusOptions, &QLabel::linkActivated, this, [this] { lPlusOptionsClick(); });
    connect(lMoinsOptions, &QLabel::linkActivated, this, [this] { lMoinsOptionsClick(); });
    links->addWidget(lPlusOptions);
    links->addWidget(lMoinsOptions);
    links->addStretch(1);
    top->addLayout(links);

    auto *run = new QVBoxLayout;
    bCalculer = new QPushButton(this);
    bCalculer->setObjectName(QStringLiteral("bCalculer"));
    connect(bCalculer, &QPushButton::clicked, this, [this] { bCalculerClick(); });
    run->addWidget(bCalculer);
    gCalculating = new QWidget(this);
    gCalculating->setObjectName(QStringLiteral("gCalculating"));
    auto *calc = new QHBoxLayout(gCalculating);
    calc->setContentsMargins(0, 0, 0, 0);
    lCalculationStatus = new QLabel(gCalculating);
    lCalculationStatus->setObjectName(QStringLiteral("lCalculationStatus"));
    pbcalcul = new QProgressBar(gCalculating);
    pbcalcul->setObjectName(QStringLiteral("pbcalcul"));
    // The calculation's progress notices give a step number on this scale. RunInBackground
    // replaces the range for a while and puts it back.
    pbcalcul->setRange(0, 11);
    pbcalcul->setTextVisible(true);
    // The empty format hides the percentage; Timer1Timer writes the elapsed time there during a
    // run.
    pbcalcul->setFormat(QString());
    bInterrompre = new QPushButton(gCalculating);
    bInterrompre->setObjectName(QStringLiteral("bInterrompre"));
    connect(bInterrompre, &QPushButton::clicked, this, [this] { bInterrompreClick(); });
    calc->addWidget(lCalculationStatus);
    calc->addWidget(pbcalcul, 1);
    calc->addWidget(bInterrompre);
    run->addWidget(gCalculating);
    auto *tools = new QHBoxLayout;
    bSearchCode = new QToolButton(this);
    bSearchCode->setObjectName(QStringLiteral("bSearchCode"));
    bSearchCode->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    connect(bSearchCode, &QToolButton::clicked, this, [this] { bSearchCodeClick(); });
    bReload = new QPushButton(this);
    bReload->setObjectName(QStringLiteral("bReload"));
    connect(bReload, &QPushButton::clicked, this, [this] { bReloadClick(); });
    lSendStatus = new QLabel(this);
    lSendStatus->setObjectName(QStringLiteral("lSendStatus"));
    tools->addWidget(bSearchCode);
    tools->addWidget(bReload);
    tools->addWidget(lSendStatus, 1);
    run->addLayout(tools);
    run->addStretch(1);
    top->addLayout(run, 1);
    root->addLayout(top);

    // Tabs.
    pcDecomptes = new QTabWidget(this);
    pcDecomptes->setObjectName(QStringLiteral("pcDecomptes"));
    // Adds a page with an empty title. The order of the calls below is the order of the tabs,
    // while other code finds a page through its widget, so that a changed order breaks no index.
    auto page = [this](const char *name) {
        auto *w = new QWidget(pcDecomptes);
        w->setObjectName(QString::fromLatin1(name));
        pcDecomptes->addTab(w, QString());
        return w;
    };
    tsPrintOptions = page("tsPrintOptions");
    tsExportOptions = page("tsExportOptions");
    tsDetailDroits = page("tsDetailDroits");
    tsEstimation = page("tsEstimation");
    tsVerifs = page("tsVerifs");
    tsChart = page("tsChart");
    tsJournal = page("tsJournal");
    // Hiding the tab keeps its page and child widgets alive, so they can still be filled.
    pcDecomptes->setTabVisible(pcDecomptes->indexOf(tsDetailDroits), false);
    pcDecomptes->setTabVisible(pcDecomptes->indexOf(tsChart), false);
    root->addWidget(pcDecomptes, 1);

    // Print options.
    {
        auto *form = new QGridLayout(tsPrintOptions);
        EDateDecompte = new QDateEdit(tsPrintOptions);
        EDateDecompte->setObjectName(QStringLiteral("EDateDecompte"));
        EDateDecompte->setCalendarPopup(true);
        EDateDecompte->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
        mMessageDecompte = new QPlainTextEdit(tsPrintOptions);
        mMessageDecompte->setObjectName(QStringLiteral("mMessageDecompte"));
        mMessageDecompteEn = new QPlainTextEdit(tsPrintOptions);
        mMessageDecompteEn->setObjectName(QStringLiteral("mMessageDecompteEn"));
        auto *l1 = new QLabel(tsPrintOptions);
        l1->setObjectName(QStringLiteral("lDateDecompte"));
        auto *l2 = new QLabel(tsPrintOptions);
        l2->setObjectName(QStringLiteral("lMessageDecompte"));
        auto *l3 = new QLabel(tsPrintOptions);
        l3->setObjectName(QStringLiteral("lMessageDecompteEn"));
        form->addWidget(l1, 0, 0);
        form->addWidget(EDateDecompte, 0, 1);
        form->addWidget(l2, 1, 0, Qt::AlignTop);
        form->addWidget(mMessageDecompte, 1, 1);
        form->addWidget(l3, 2, 0, Qt::AlignTop);
        form->addWidget(mMessageDecompteEn, 2, 1);
        auto *boxes = new QVBoxLayout;
        ckSousTotalPays = check(tsPrintOptions, "ckSousTotalPays");
        ckGroupByFilm = check(tsPrintOptions, "ckGroupByFilm");
        ckSummaryByFamily = check(tsPrintOptions, "ckSummaryByFamily");
        ckShowLastStatementSection = check(tsPrintOptions, "ckShowLastStatementSection");
        // On by default; restoreSettings keeps this state when nothing has been stored for the
        // box.
        ckShowLastStatementSection->setChecked(true);
        ckShowUniqueNumber = check(tsPrintOptions, "ckShowUniqueNumber");
        for (QCheckBox *b : {ckSousTotalPays, ckGroupByFilm, ckSummaryByFamily, ckShowLastStatementSection,
                             ckShowUniqueNumber})
            boxes->addWidget(b);
        boxes->addStretch(1);
        form->addLayout(boxes, 0, 2, 3, 1);
        form->setColumnStretch(1, 1);
    }

    // Export options.
    {
        auto *box = new QVBoxLayout(tsExportOptions);
        auto *dir = new QHBoxLayout;
        auto *l = new QLabel(tsExportOptions);
        l->setObjectName(QStringLiteral("lDirRoyal"));
        EDirRoyal = new QLineEdit(tsExportOptions);
        EDirRoyal->setObjectName(QStringLiteral("EDirRoyal"));
        bDirRoyal = new QToolButton(tsExportOptions);
        bDirRoyal->setObjectName(QStringLiteral("bDirRoyal"));
        bDirRoyal->setText(QStringLiteral("…"));
        connect(bDirRoyal, &QToolButton::clicked, this, [this] { bDirRoyalClick(); });
        dir->addWidget(l);
        dir->addWidget(EDirRoyal, 1);
        dir->addWidget(bDirRoyal);
        box->addLayout(dir);
        ckPDF = check(tsExportOptions, "ckPDF");
        ckPrint = check(tsExportOptions, "ckPrint");
        ckExportMaestro = check(tsExportOptions, "ckExportMaestro");
        rbMusicMaestro = new QRadioButton(tsExportOptions);
        rbMusicMaestro->setObjectName(QStringLiteral("rbMusicMaestro"));
        rbMusicMaestro->setChecked(true);
        rbMaestro400 = new QRadioButton(tsExportOptions);
        rbMaestro400->setObjectName(QStringLiteral("rbMaestro400"));
        ckExportExcel = check(tsExportOptions, "ckExportExcel");
        ckExportExcelCounterpoint = check(tsExportOptions, "ckExportExcelCounterpoint");
        ckExportCSV = check(tsExportOptions, "ckExportCSV");
        ckExportZePub = check(tsExportOptions, "ckExportZePub");
        box->addWidget(ckPDF);
        box->addWidget(ckPrint);
        box->addWidget(ckExportMaestro);
        // The two formats refine the Counterpoint export, so they are indented beneath it and
        // disabled until its box is ticked. They share a parent, which makes them exclude each
        // other.
        for (QRadioButton *rb : {rbMusicMaestro, rbMaestro400}) {
            auto *indent = new QHBoxLayout;
            indent->addSpacing(24);
            indent->addWidget(rb);
            box->addLayout(indent);
            rb->setEnabled(false);
        }
        // Also covers the restored state: setting a stored tick on the unticked box emits toggled
        // and enables the two choices.
        connect(ckExportMaestro, &QCheckBox::toggled, this, [this](bool on) {
            rbMusicMaestro->setEnabled(on);
            rbMaestro400->setEnabled(on);
        });
        for (QCheckBox *b : {ckExportExcel, ckExportExcelCounterpoint, ckExportCSV, ckExportZePub})
            box->addWidget(b);
        box->addStretch(1);
    }

    // Estimation and checks: each grid with its busy indicator in its place.
    auto busyPage = [](QWidget *tab, const char *gridName, const char *busyName, QStackedWidget *&stack,
                       QWidget *&grid, QProgressBar *&busy) {
        auto *layout = new QVBoxLayout(tab);
        stack = new QStackedWidget(tab);
        grid = new QTableView(stack);
        grid->setObjectName(QString::fromLatin1(gridName));
        busy = new QProgressBar(stack);
        busy->setObjectName(QString::fromLatin1(busyName));
        // Equal minimum and maximum make Qt show a moving busy bar instead of a percentage.
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        stack->addWidget(grid);
        // Adding the bar makes the stack its parent. RunInBackground relies on this when it finds
        // the stack from the busy widget alone.
        stack->addWidget(busy);
        layout->addWidget(stack);
    };
    busyPage(tsEstimation, "cxGridEstim", "aiEstim", stEstim, cxGridEstim, aiEstim);
    busyPage(tsVerifs, "cxGridVerifs", "aiVerifs", stVerifs, cxGridVerifs, aiVerifs);
    // The following builders come after the pages and stacks, so that they find them in place.
    buildEstimationTab();
    buildVerifsTab();
    buildDetailTab();
    buildStatementControls();
    buildClosingControls();
    buildSendingControls();

    // The chart page: the statement report draws this half donut.
    {
        auto *layout = new QVBoxLayout(tsChart);
        // One row is one slice. DrawHalfDonut reads label and value and does not look at
        // chartname.
        vtChart = new kest::db::MemTable({{QStringLiteral("chartname"), QMetaType::QString, 40},
                                          {QStringLiteral("label"), QMetaType::QString, 40},
                                          {QStringLiteral("value"), QMetaType::Double, 0}},
                                         this);
        vtChart->setObjectName(QStringLiteral("vtChart"));
        HalfDonut1 = new QChartView(tsChart);
        HalfDonut1->setObjectName(QStringLiteral("HalfDonut1"));
        HalfDonut1->setRenderHint(QPainter::Antialiasing);
        HalfDonut1->chart()->legend()->setAlignment(Qt::AlignBottom);
        layout->addWidget(HalfDonut1);
    }

    // Journal.
    {
        auto *layout = new QVBoxLayout(tsJournal);
        m1 = new QPlainTextEdit(tsJournal);
        m1->setObjectName(QStringLiteral("m1"));
        m1->setReadOnly(true);
        layout->addWidget(m1);
    }

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // One tick a second is enough for a clock shown in whole seconds. The timer is started by
    // bCalculerClick and stopped by whichever method ends the run.
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    resize(980, 640);
}

// Sets texts alone and leaves values, ticks and visibility as they are, so it can run again while
// the window is in use.
void TFDecomptesV10::retranslate()
{
    setWindowTitle(ftext(QStringLiteral("TFDecomptesV10"), QStringLiteral("Caption"), QStringLiteral("Décomptes de royalties")));
    VerticalGrid::Row daz = vgCalculationOptions->row(QStringLiteral("ECalculationDAZ"));
    // The numeric keys do not depend on the language, so the chosen value still matches its entry
    // after the texts change.
    daz.edit.lookup = kest::ui::LookupList::fromItems(
        {{0, ftext(QStringLiteral("ECalculationDAZ"), QStringLiteral("Items0"), QStringLiteral("Non"))},
         {1, ftext(QStringLiteral("ECalculationDAZ"), QStringLiteral("Items1"),
                   QStringLiteral("Seulement les décomptes à zéro"))},
         {2, ftext(QStringLiteral("ECalculationDAZ"), QStringLiteral("Items2"), QStringLiteral("Tous"))}});
    vgCalculationOptions->setRowEdit(daz.name, daz.edit);
    vgCalculationOptions->setRowCaption(QStringLiteral("ECalculationOptionsPeriod"),
                                        ftext(QStringLiteral("ECalculationOptionsPeriod"), QStringLiteral("Caption"), QStringLiteral("Période")));
    vgCalculationOptions->setRowCaption(QStringLiteral("ECalculationOptionsIgnorePrivateCopy"),
                                        ftext(QStringLiteral("ECalculationOptionsIgnorePrivateCopy"), QStringLiteral("Caption"),
                                                QStringLiteral("Ignorer la copie privée SACEM")));
    vgCalculationOptions->setRowCaption(QStringLiteral("ECalculationDAZ"),
                                        ftext(QStringLiteral("ECalculationDAZ"), QStringLiteral("Caption"), QStringLiteral("Décomptes à zéro")));
    // Escaping keeps a character such as & or < in a translation from being read as markup. The
    // target # leads nowhere; it is there so that the label reports a click.
    const auto link = [](const QString &text) { return QStringLiteral("<a href=\"#\">%1</a>").arg(text.toHtmlEscaped()); };
    lPlusOptions->setText(link(ftext(QStringLiteral("lPlusOptions"), QStringLiteral("Caption"), QStringLiteral("Plus d'options"))));
    lMoinsOptions->setText(link(ftext(QStringLiteral("lMoinsOptions"), QStringLiteral("Caption"), QStringLiteral("Moins d'options"))));
    bCalculer->setText(ftext(QStringLiteral("bCalculer"), QStringLiteral("Caption"), QStringLiteral("Calculer")));
    bInterrompre->setText(ftext(QStringLiteral("bInterrompre"), QStringLiteral("Caption"), QStringLiteral("Interrompre")));
    bSearchCode->setToolTip(ftext(QStringLiteral("bSearchCode"), QStringLiteral("Hint"),
                                  QStringLiteral("Rechercher le code du calcul des décomptes")));
    bReload->setText(ftext(QStringLiteral("bReload"), QStringLiteral("Caption"), QStringLiteral("Reload")));
    pcDecomptes->setTabText(pcDecomptes->indexOf(tsPrintOptions), ftext(QStringLiteral("tsPrintOptions"), QStringLiteral("Caption"), QStringLiteral("Options d'impression")));
    pcDecomptes->setTabText(pcDecomptes->indexOf(tsExportOptions), ftext(QStringLiteral("tsExportOptions"), QStringLiteral("Caption"), QStringLiteral("Options d'export")));
    pcDecomptes->setTabText(pcDecomptes->indexOf(tsDetailDroits), ftext(QStringLiteral("tsDetailDroits"), QStringLiteral("Caption"), QStringLiteral("Détail des droits")));
    pcDecomptes->setTabText(pcDecomptes->indexOf(tsEstimation), ftext(QStringLiteral("tsEstimation"), QStringLiteral("Caption"), QStringLiteral("Estimation")));
    pcDecomptes->setTabText(pcDecomptes->indexOf(tsVerifs), ftext(QStringLiteral("tsVerifs"), QStringLiteral("Caption"), QStringLiteral("Vérifications")));
    pcDecomptes->setTabText(pcDecomptes->indexOf(tsChart), ftext(QStringLiteral("tsChart"), QStringLiteral("Caption"), QStringLiteral("Graphique")));
    pcDecomptes->setTabText(pcDecomptes->indexOf(tsJournal), ftext(QStringLiteral("tsJournal"), QStringLiteral("Caption"), QStringLiteral("Journal")));
    // This label and the three after it have no member variable. The result is used without a
    // test, so the name must match the one given in buildWindow.
    findChild<QLabel *>(QStringLiteral("lDateDecompte"))
        ->setText(ftext(QStringLiteral("lDateDecompte"), QStringLiteral("Caption"), QStringLiteral("Date du décompte")));
    findChild<QLabel *>(QStringLiteral("lMessageDecompte"))
        ->setText(ftext(QStringLiteral("lMessageDecompte"), QStringLiteral("Caption"), QStringLiteral("Message imprimé\nen fin de décompte")));
    findChild<QLabel *>(QStringLiteral("lMessageDecompteEn"))
        ->setText(ftext(QStringLiteral("lMessageDecompteEn"), QStringLiteral("Caption"),
                          QStringLiteral("Message imprimé\nen fin de décompte (anglais)")));
    findChild<QLabel *>(QStringLiteral("lDirRoyal"))
        ->setText(ftext(QStringLiteral("lDirRoyal"), QStringLiteral("Caption"), QStringLiteral("Dossier de destination")));
    ckSousTotalPays->setText(ftext(QStringLiteral("ckSousTotalPays"), QStringLiteral("Caption"), QStringLiteral("Voir le sous-total par pays")));
    ckGroupByFilm->setText(ftext(QStringLiteral("ckGroupByFilm"), QStringLiteral("Caption"), QStringLiteral("Regrouper par film")));
    ckSummaryByFamily->setText(ftext(QStringLiteral("ckSummaryByFamily"), QStringLiteral("Caption"), QStringLiteral("Synthèse par famille de droits")));
    ckShowLastStatementSection->setText(ftext(QStringLiteral("ckShowLastStatementSection"), QStringLiteral("Caption"), QStringLiteral("Show last statement section")));
    ckShowUniqueNumber->setText(ftext(QStringLiteral("ckShowUniqueNumber"), QStringLiteral("Caption"), QStringLiteral("Afficher le numéro unique de décompte")));
    ckPDF->setText(ftext(QStringLiteral("ckPDF"), QStringLiteral("Caption"), QStringLiteral("Exporter les décomptes au format PDF")));
    ckPrint->setText(ftext(QStringLiteral("ckPrint"), QStringLiteral("Caption"), QStringLiteral("Imprimer les décomptes")));
    ckExportMaestro->setText(ftext(QStringLiteral("ckExportMaestro"), QStringLiteral("Caption"), QStringLiteral("Exporter les décomptes au format Counterpoint (Royalty statement - .ROY)")));
    rbMusicMaestro->setText(ftext(QStringLiteral("rbMusicMaestro"), QStringLiteral("Caption"), QStringLiteral("MusicMaestro / iMaestro (standard)")));
    rbMaestro400->setText(ftext(QStringLiteral("rbMaestro400"), QStringLiteral("Caption"), QStringLiteral("Maestro 400 (ancien format)")));
    ckExportExcel->setText(ftext(QStringLiteral("ckExportExcel"), QStringLiteral("Caption"), QStringLiteral("Exporter les décomptes au format XLS (Excel)")));
    ckExportExcelCounterpoint->setText(ftext(QStringLiteral("ckExportExcelCounterpoint"), QStringLiteral("Caption"), QStringLiteral("Exporter les décomptes au format Excel spécial Counterpoint")));
    ckExportCSV->setText(ftext(QStringLiteral("ckExportCSV"), QStringLiteral("Caption"), QStringLiteral("Exporter les décomptes au format CSV")));
    ckExportZePub->setText(ftext(QStringLiteral("ckExportZePub"), QStringLiteral("Caption"), QStringLiteral("Exporter les décomptes au format ZePublisher")));
    retranslateEstim();
    retranslateStatements();
    retranslateClosing();
    retranslateSending();
}

void TFDecomptesV10::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Qt also sends show events when a hidden window comes back. Without this test, a later one
    // would fold the options the user had opened and reset the layout.
    if (m_shown)
        return;
    m_shown = true;
    // Starts with the extra rows folded away.
    lMoinsOptionsClick();
    // buildWindow leaves the progress group beside the calculate button; this hides it until there
    // is work to show.
    SetIdleLayout();
}

// ---------------------------------------------------------------- periods

int TFDecomptesV10::chosenPeriod() const
{
    // Returns 0 when no period can be used. Otherwise it reads the record under the cursor, which
    // periodChanged has moved to the chosen row.
    if (!qPeriodes->isActive() || qPeriodes->recordCount() == 0)
        return 0;
    return qPeriodes->field(QStringLiteral("idperiode")).asInteger();
}

// Brings the cursor of qPeriodes to the row chosen in the grid and fills both message boxes from
// it. bCalculerClick reads the dates and types of rights from that cursor without searching again,
// so a change of the row's value has to pass through here.
void TFDecomptesV10::periodChanged()
{
    const QVariant id = vgCalculationOptions->value(QStringLiteral("ECalculationOptionsPeriod"));
    if (!id.isNull() && qPeriodes->isActive())
        qPeriodes->locate(QStringLiteral("idperiode"), id.toInt());
    const bool any = qPeriodes->isActive() && qPeriodes->recordCount() > 0;
    // Replaces what is in the boxes, including text typed by the user, and empties them when there
    // is no period.
    mMessageDecompte->setPlainText(any ? qPeriodes->field(QStringLiteral("messagedecompte")).asString() : QString());
    mMessageDecompteEn->setPlainText(any ? qPeriodes->field(QStringLiteral("messagedecompte_en")).asString() : QString());
}

// Reads the list again and keeps the choice by its number, not by its position, since added or
// removed periods shift the rows.
void TFDecomptesV10::RefreshPeriodList()
{
    // Kept before the query is closed, so that the choice can be looked for in the new list.
    const QVariant chosen = vgCalculationOptions->value(QStringLiteral("ECalculationOptionsPeriod"));
    try {
        qPeriodes->close();
        qPeriodes->open();
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
        return;
    }
    // A period that is gone from the new list cannot be found; the row under the cursor then
    // becomes the choice, provided there is one.
    if (!chosen.isNull() && qPeriodes->locate(QStringLiteral("idperiode"), chosen.toInt()))
        vgCalculationOptions->setValue(QStringLiteral("ECalculationOptionsPeriod"), chosen);
    else if (qPeriodes->recordCount() > 0)
        vgCalculationOptions->setValue(QStringLiteral("ECalculationOptionsPeriod"),
                                       qPeriodes->field(QStringLiteral("idperiode")).asInteger());
    // Called directly so that the messages are reread even when the row's value is the same as
    // before.
    periodChanged();
}

// ---------------------------------------------------------------- layouts

void TFDecomptesV10::lPlusOptionsClick()
{
    // Shows every row whatever its tag, the counterpart of the selective hiding in
    // lMoinsOptionsClick.
    for (const QString &name : vgCalculationOptions->rowNames())
        vgCalculationOptions->setRowVisible(name, true);
    lPlusOptions->setVisible(false);
    lMoinsOptions->setVisible(true);
}

void TFDecomptesV10::lMoinsOptionsClick()
{
    // Hides the rows without touching their values, so an option set earlier still applies to the
    // next run while it is out of sight.
    for (const QString &name : vgCalculationOptions->rowNames())
        if (vgCalculationOptions->row(name).tag == 1)
            vgCalculationOptions->setRowVisible(name, false);
    lMoinsOptions->setVisible(false);
    lPlusOptions->setVisible(true);
}

// Writes a line stamped with the time since the run's start. Pending events are handled before it
// returns, so the line appears during longer work, and click handlers can run inside the call.
void TFDecomptesV10::AppendJournal(const QString &text)
{
    m1->appendPlainText(elapsed(QStringLiteral("hh:mm:ss.zzz")) + QStringLiteral(": ") + text);
    QCoreApplication::processEvents();
}

// Swaps the calculate button for the progress group and covers both result grids with their busy
// bars, since their contents are about to be out of date. The journal restarts empty for each run.
void TFDecomptesV10::SetCalculatingLayout()
{
    bCalculer->setVisible(false);
    gCalculating->setVisible(true);
    lCalculationStatus->clear();
    pbcalcul->setValue(0);
    pbcalcul->setFormat(QString());
    stEstim->setCurrentWidget(aiEstim);
    stVerifs->setCurrentWidget(aiVerifs);
    m1->clear();
}

// Undoes the swap but leaves the journal and the progress value, so the messages of the last run
// can still be read.
void TFDecomptesV10::SetIdleLayout()
{
    gCalculating->setVisible(false);
    bCalculer->setVisible(true);
    lCalculationStatus->clear();
    stEstim->setCurrentWidget(cxGridEstim);
    stVerifs->setCurrentWidget(cxGridVerifs);
}

// Measures from the start of the latest run. Before the first one StartTime is invalid and the
// result is zero, so a journal line shows 00:00:00.000.
QString TFDecomptesV10::elapsed(const QString &format) const
{
    // Shown as a time of day: a run of more than a day shows its hours modulo 24.
    const qint64 ms = StartTime.isValid() ? StartTime.msecsTo(QDateTime::currentDateTime()) : 0;
    // QTime covers a single day, hence the remainder: 90061000 ms, or 25 h 1 min 1 s, leaves
    // 3661000 ms and reads 01:01:01.
    return QTime(0, 0).addMSecs(int(ms % 86400000)).toString(format);
}

void TFDecomptesV10::Timer1Timer()
{
    // Changes the bar's text alone; its position comes from the progress notices.
    pbcalcul->setFormat(elapsed(QStringLiteral("hh:mm:ss")));
}

// ---------------------------------------------------------------- the run

bool TFDecomptesV10::isCalculating() const
{
    // The pointer stays set until the end of taskTerminated, so this is still true while the
    // estimation and the checks of a finished run are computed.
    return CalculationTask != nullptr;
}

// Goes from the cheap refusals to the steps that leave a trace: nothing is written before the user
// has confirmed, and the thread starts last, once all it reads is in place. It returns while the
// calculation goes on; taskTerminated carries on from there.
void TFDecomptesV10::bCalculerClick()
{
    // A second run would need the same private session and the same bindings, and a pass or
    // background query must not have its session or list changed under it.
    if (CalculationTask || Validating != 0 || BackgroundTask)
        return;
    // 1. The companies' realms may have changed on the platform.
    if (DMQuenz)
        DMQuenz->RefreshRealmsList();

    // 2. A period with no type of rights computes nothing.
    if (chosenPeriod() == 0 || qPeriodes->field(QStringLiteral("typesofrights")).isNull()
        || qPeriodes->field(QStringLiteral("typesofrights")).asInt64() == 0) {
        Dialogs::message(Str_NoTypeOfRights(), Dialogs::Icon::Information, {}, this);
        return;
    }
    // These values are used twice, for the text of the run's row and for the function's arguments,
    // so both describe the same period.
    const QDate datemin = qPeriodes->field(QStringLiteral("datemin")).asDate();
    const QDate datemax = qPeriodes->field(QStringLiteral("datemax")).asDate();
    const qint64 mask = qPeriodes->field(QStringLiteral("typesofrights")).asInt64();

    try {
        // 3. A run still active elsewhere: both results would be wrong.
        q1->setSql(QStringLiteral("SELECT * FROM Calculations ORDER BY idcalculation DESC LIMIT 1"));
        q1->open();
        // endRunRow fills stopped, so a null there means that the run has not been ended. A run
        // whose program died looks the same, which is why the user is asked and not simply
        // refused. The latest row alone is looked at.
        if (q1->recordCount() > 0 && q1->field(QStringLiteral("stopped")).isNull()) {
            const QString question =
                kest::Fmt(Str_RunActive1(), q1->field(QStringLiteral("username")).asString(),
                          q1->field(QStringLiteral("started")).asDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")))
                + u'\n' + Str_RunActive2() + u'\n' + Str_RunActive3();
            // Taken out before closing, because q1 is reused for the update below.
            const int older = q1->field(QStringLiteral("idcalculation")).asInteger();
            q1->close();
            if (Dialogs::confirm(question, Dialogs::Buttons::YesCancel, {}, Dialogs::Icon::Warning, this)
                != Dialogs::Answer::Yes)
                return;
            // Notes on the older row who went ahead regardless. Its stopped column is not changed
            // here, and nothing is sent to the other session.
            q1->setSql(QStringLiteral("UPDATE calculations SET interrupt_username=:username WHERE idcalculation=:id"));
            q1->bind(QStringLiteral("username"), kest::core::DbUser);
            q1->bind(QStringLiteral("id"), older);
            q1->execSql();
        }
        q1->close();
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
        return;
    }

    // 4. The calculating layout.
    SetCalculatingLayout();

    // 5. The run's row.
    try {
        // RETURNING makes the insert yield a row, so it is opened like a query and gives the new
        // number without a second request.
        q1->setSql(QStringLiteral(
            "INSERT INTO Calculations (username,params) VALUES (:username,:params) RETURNING idcalculation"));
        q1->bind(QStringLiteral("username"), kest::core::DbUser);
        q1->bind(QStringLiteral("params"),
                 kest::Fmt(QStringLiteral("StartDate = %s, EndDate = %s"), datemin.toString(QStringLiteral("yyyy-MM-dd")),
                           datemax.toString(QStringLiteral("yyyy-MM-dd"))));
        q1->open();
        // endRunRow uses this number to close the same row, whether the run ends normally, fails
        // or is stopped by a close.
        idCalculation = q1->field(QStringLiteral("idcalculation")).asInteger();
        q1->close();
    } catch (const std::exception &e) {
        // No thread was started, so nothing else would bring the calculate button back.
        SetIdleLayout();
        kest::core::ShowErrorBox(e, this);
        return;
    }

    // 6. The function's arguments.
    pgsp->clearBindings();
    pgsp->bind(QStringLiteral("datemin"), datemin);
    pgsp->bind(QStringLiteral("datemax"), datemax);
    // A null carries no type of its own; naming int4 lets the server match the argument to its
    // function.
    pgsp->bind(QStringLiteral("p_idoeu"), QVariant(), kest::db::pgtype::Int4);
    const QList<bool> flags = FlagsOfMask(mask);
    // The flag at position i takes the name at position i. With a mask of 128, doetdep is bound to
    // true at i = 7 and the other twenty names to false.
    for (int i = 0; i < flags.size(); ++i)
        pgsp->bind(FlagNames().at(i), flags.at(i));
    // Bound apart from the others, as it comes from the window's option and not from the period's
    // mask.
    pgsp->bind(QStringLiteral("ignorecp"),
               vgCalculationOptions->value(QStringLiteral("ECalculationOptionsIgnorePrivateCopy")).toBool());

    // 7. Status, clock, notices.
    lCalculationStatus->setText(Str_Calculating());
    // Set before the timer and the notice handler can call elapsed, or they would count from the
    // previous run.
    StartTime = QDateTime::currentDateTime();
    // Installed while no worker exists, so the thread does not see it change and the first notices
    // are not lost.
    ThreadConnection->noticeHandler = [this](const kest::db::PgNotice &n) { OnCalculationNotice(n); };
    Timer1->start();
    // Zero stands for no error so far. taskMessage changes it when the worker reports one, and
    // taskTerminated computes the estimation if it is still zero.
    FinalResult = 0;
    CalculationError.clear();
    {
        // These two hold the outcome as the worker itself saw it. stopRunForClose needs them
        // because it waits without handling the queued messages.
        std::lock_guard<std::mutex> lock(m_errorMutex);
        m_taskError.clear();
        m_taskOk = false;
    }

    // 8. The task.
    CalculationTask = QThread::create([this] { CalculationTaskBody(); });
    CalculationTask->setObjectName(QStringLiteral("CalculeDecomptes"));
    // Queued, so the slot runs on the window's thread. Qt delivers queued calls to one receiver in
    // the order they were posted, so an error sent by the body reaches taskMessage before
    // taskTerminated reads FinalResult.
    connect(CalculationTask, &QThread::finished, this, [this] { taskTerminated(); }, Qt::QueuedConnection);
    CalculationTask->start();
}

// Runs on the worker thread and touches no widget. A failure is recorded twice: under the lock for
// a close that waits for the thread, and as a queued message for the normal end.
void TFDecomptesV10::CalculationTaskBody()
{
    RunningTask = QThread::currentThread();
    // The session variables were set by the session's after-connect step, with
    // bound values; the search path came with its settings.
    try {
        // Blocks until the function ends. A server error, a cancel included, arrives here as an
        // exception.
        pgsp->execSql();
        std::lock_guard<std::mutex> lock(m_errorMutex);
        m_taskOk = true;
    } catch (const std::exception &e) {
        const QString text = kest::core::ErrorText(e);
        {
            std::lock_guard<std::mutex> lock(m_errorMutex);
            m_taskError = text;
        }
        // The text is captured by value because the call runs later, when this scope is gone.
        QMetaObject::invokeMethod(this, [this, text] { taskMessage(1, text); }, Qt::QueuedConnection);
    }
    // Reached after success and failure alike, since the exception was handled above.
    RunningTask = nullptr;
}

// Called for messages the server sends during the statement. Widgets may be used on the window's
// thread alone, so the text is passed on through the event queue.
void TFDecomptesV10::OnCalculationNotice(const kest::db::PgNotice &notice)
{
    if (!RunningTask.load())
        return;
    // Copied because the queued call runs after this one has returned, when the notice may no
    // longer exist.
    const QString text = notice.message;
    QMetaObject::invokeMethod(this, [this, text] { taskMessage(2, text); }, Qt::QueuedConnection);
}

// Receives the worker's messages on the window's thread: kind 1 is an error that ends the run,
// kind 2 a notice for the journal.
void TFDecomptesV10::taskMessage(int kind, const QString &text)
{
    // Once a close has begun the outcome is settled by stopRunForClose, and a late message must
    // not change it.
    if (m_closing)
        return;
    if (kind == 1) {
        FinalResult = 1;
        CalculationError = text;
    } else if (kind == 2) {
        m1->appendPlainText(kest::Fmt(QStringLiteral("%s: %s"), elapsed(QStringLiteral("hh:mm:ss.zzz")), text));
        // The prefix is ten characters long with its space. For "progress: 7" the rest is "7", and
        // the bar moves to step 7 of 11; other notices leave it where it is.
        if (text.left(10) == QLatin1String("progress: "))
            pbcalcul->setValue(StrToIntOrZero(text.mid(10)));
    }
}

void TFDecomptesV10::bInterrompreClick()
{
    // Tested first because the estimation and checks after a run use a background task while
    // CalculationTask is still set; the interruption is then meant for them, not for the finished
    // calculation.
    if (BackgroundTask) {
        // Raised before the cancel, so that RunInBackground takes the resulting error for an
        // interruption.
        m_backgroundInterrupted = true;
        ThreadConnection->cancel();
        return;
    }
    if (Validating != 0) {
        // A pass is not cut off on the server; it is asked to stop and ends by itself.
        Validating = 2;
        return;
    }
    FinalResult = 2;
    if (ThreadConnection)
        ThreadConnection->cancel();
}

// Filling stopped is what keeps the next start from warning about this run. The time is the
// server's, so it does not depend on the clock of the user's computer. Errors go to the caller;
// both callers catch them.
void TFDecomptesV10::endRunRow(const QString &reason)
{
    q1->setSql(QStringLiteral("UPDATE Calculations SET stopped=now(), reason=:reason WHERE idcalculation=:id"));
    q1->bind(QStringLiteral("reason"), reason);
    q1->bind(QStringLiteral("id"), idCalculation);
    q1->execSql();
}

// Ends a run on the window's thread after the worker's last message. The row is closed after the
// estimation and the checks, so until then another user who starts a calculation is still warned.
void TFDecomptesV10::taskTerminated()
{
    // The queued call can still arrive after stopRunForClose has deleted the thread and cleared
    // the pointer.
    if (m_closing || !CalculationTask)
        return;
    SetIdleLayout();
    QString reason;
    if (FinalResult == 0) {
        // The statement list and the checks from these results.
        RunEstimation();
        AppendJournal(QStringLiteral("Calcul de l'estimation"));
        bRecalculateVerifsClick();
        AppendJournal(QStringLiteral("Calcul des vérifications"));
        // Moves to the results unless the user is already looking at one of the two result pages.
        if (pcDecomptes->currentWidget() != tsEstimation && pcDecomptes->currentWidget() != tsVerifs)
            pcDecomptes->setCurrentWidget(tsEstimation);
        reason = QStringLiteral("Ok");
    } else {
        if (FinalResult != 2)
            Dialogs::message(CalculationError, Dialogs::Icon::Information, {}, this);
        // Cut to 200 characters, the same limit that stopRunForClose applies.
        reason = CalculationError.left(200);
    }
    try {
        endRunRow(reason);
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
    Timer1->stop();
    // finished is emitted shortly before the thread has really ended, and deleting a QThread that
    // still runs aborts the program.
    CalculationTask->wait();
    delete CalculationTask;
    CalculationTask = nullptr;
    // The handler refers to this window and is needed during a run only.
    ThreadConnection->noticeHandler = nullptr;
}

// Gives a session that could not be opened with the window, or was lost since, another try. It
// reports a failure itself, so callers just have to stop.
bool TFDecomptesV10::EnsurePrivateSession()
{
    if (ThreadConnection->isConnected())
        return true;
    try {
        SilentConnect silent;
        ThreadConnection->connect();
        return true;
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
        return false;
    }
}

// Executes one statement on the private session while the window keeps reacting, and returns true
// if it ended without error or interruption. The bind callback must set both the statement and its
// values on the query; sql serves the error display alone. To the caller it looks like a plain
// blocking call, but clicks are handled meanwhile.
bool TFDecomptesV10::RunInBackground(const QString &status, QWidget *busy, const QString &sql,
                                     const std::function<void(PgQuery &)> &bind)
{
    if (BackgroundTask || !EnsurePrivateSession())
        return false;
    // The thread refers to this local query and to the failure variable below. That holds because
    // the function does not return before the thread has ended.
    PgQuery q(ThreadConnection.get());
    try {
        bind(q);
    } catch (...) {
        kest::core::sqlhelpers::showExecError(std::current_exception(), sql);
        return false;
    }
    // The window's progress and "Interrompre", whatever layout was there before
    // (a run's end, a closing pass) coming back afterwards.
    const bool calcShown = !gCalculating->isHidden(), buttonShown = !bCalculer->isHidden();
    const QString statusBefore = lCalculationStatus->text();
    const int minimum = pbcalcul->minimum(), maximum = pbcalcul->maximum(), value = pbcalcul->value();
    const QString format = pbcalcul->format();
    // Without a busy widget, or with one that is not in a stack, no page is switched.
    QStackedWidget *stack = qobject_cast<QStackedWidget *>(busy ? busy->parentWidget() : nullptr);
    QWidget *shown = stack ? stack->currentWidget() : nullptr;
    bCalculer->setVisible(false);
    gCalculating->setVisible(true);
    lCalculationStatus->setText(status);
    pbcalcul->setRange(0, 0); // no steps to count: a busy bar
    if (stack)
        stack->setCurrentWidget(busy);

    // Cleared before the thread starts, so that an earlier interruption is not taken for one of
    // this statement.
    m_backgroundInterrupted = false;
    std::exception_ptr failure;
    QEventLoop loop;
    BackgroundTask = QThread::create([&q, &failure] {
        try {
            q.execSql();
        } catch (...) {
            // An exception leaving a thread's function would end the program, so it is carried
            // over to this thread. No lock is needed: it is read after wait() has returned.
            failure = std::current_exception();
        }
    });
    BackgroundTask->setObjectName(QStringLiteral("EstimationVerifs"));
    // Queued on purpose. A thread that ends before exec() has begun leaves its quit waiting in the
    // event queue, whereas a direct quit at that moment would be lost and the loop would not end.
    connect(BackgroundTask, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    BackgroundTask->start();
    // Clicks, timers and close requests are handled in here, which is why the other methods test
    // BackgroundTask before they act.
    loop.exec();
    BackgroundTask->wait();
    delete BackgroundTask;
    BackgroundTask = nullptr;

    pbcalcul->setRange(minimum, maximum);
    pbcalcul->setValue(value);
    pbcalcul->setFormat(format);
    lCalculationStatus->setText(statusBefore);
    // Restores what was shown before instead of assuming idle: after a run the calculate button
    // returns, while a pass gets its progress group back.
    gCalculating->setVisible(calcShown);
    bCalculer->setVisible(buttonShown);
    if (stack && shown)
        stack->setCurrentWidget(shown);
    const bool interrupted = m_backgroundInterrupted;
    // closeEvent had turned a close away and left this flag. The close is asked for again through
    // the event queue, now that BackgroundTask is null.
    if (m_closeAfterBackground) {
        m_closeAfterBackground = false;
        QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
    }
    // Tested before the failure, since a cancel also makes the statement throw; the user's own
    // interruption gets a journal line and not an error box.
    if (interrupted) {
        AppendJournal(decomptes_texts::lt("Str_Interrupted", "Interrompu : ") + status);
        return false;
    }
    if (failure) {
        kest::core::sqlhelpers::showExecError(failure, sql);
        return false;
    }
    return true;
}

// Ends a run at once, without the estimation and the checks. Both closeEvent and the destructor
// call it; the second call finds no task and does nothing.
void TFDecomptesV10::stopRunForClose()
{
    if (!CalculationTask)
        return;
    // The task still uses the window's session: the run is cancelled on the
    // server, waited for, and its row ended as an interrupted run ends it.
    m_closing = true;
    FinalResult = 2;
    // A cancel sent before the statement reached the server is lost: it is
    // sent again until the task has ended.
    do {
        // Each round waits up to 200 ms for the thread. A timeout returns false and leads to
        // another cancel.
        if (ThreadConnection)
            ThreadConnection->cancel();
    } while (!CalculationTask->wait(200));
    QString reason;
    {
        // A run that ended just before the close keeps its "Ok".
        std::lock_guard<std::mutex> lock(m_errorMutex);
        // Uses the worker's own record, because its queued messages have not been handled while
        // this thread was waiting.
        reason = m_taskOk ? QStringLiteral("Ok") : m_taskError.left(200);
    }
    try {
        endRunRow(reason);
    } catch (const std::exception &e) {
        // Logged without a dialog, as the window is already going away.
        kest::core::DebugError(e);
    }
    Timer1->stop();
    delete CalculationTask;
    CalculationTask = nullptr;
    ThreadConnection->noticeHandler = nullptr;
}

// Lets the close through when nothing runs inside the window's own event processing. Settings and
// position are saved on that path alone, so a refused close writes nothing.
void TFDecomptesV10::closeEvent(QCloseEvent *event)
{
    // A pass runs inside this window's event processing: closing now would free
    // the window under it. The close asks the pass to stop instead.
    if (Validating != 0) {
        Validating = 2;
        event->ignore();
        return;
    }
    // The estimation or the checks run inside this window's event processing:
    // they are interrupted, and the window closes once they have ended.
    if (BackgroundTask) {
        // Remembers the wish to close; RunInBackground repeats it once the statement has ended.
        m_closeAfterBackground = true;
        m_backgroundInterrupted = true;
        ThreadConnection->cancel();
        event->ignore();
        return;
    }
    // Returns once the worker has ended, so the thread is gone before Qt frees the window.
    stopRunForClose();
    storeSettings();
    kest::ui::saveWindowPlace(this, kest::core::RegistryPrefix + QStringLiteral("\\FDecomptesV10"));
    QWidget::closeEvent(event);
}

// ---------------------------------------------------------------- other controls

void TFDecomptesV10::bReloadClick()
{
    // A pass walks the list's rows: it must not be read again under it.
    if (Validating != 0 || BackgroundTask)
        return;
    // The same two steps in the same order as after a run, but from the results already in the
    // database.
    RunEstimation();
    bRecalculateVerifsClick();
    pcDecomptes->setCurrentWidget(tsEstimation);
}

void TFDecomptesV10::bSearchCodeClick()
{
    try {
        kest::core::DM->ReloadCode();
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
}

void TFDecomptesV10::bDirRoyalClick()
{
    const QString folder = Dialogs::chooseFolder(ftext(QStringLiteral("lDirRoyal"), QStringLiteral("Caption"), QStringLiteral("Dossier de destination")),
                                                 EDirRoyal->text(), this);
    // An empty answer means that the dialog was cancelled, and the folder entered before is kept.
    if (!folder.isEmpty())
        EDirRoyal->setText(folder);
}

// Redraws the chart from the rows of vtChart, so the table must be filled before the call. An
// empty table gives an empty chart.
void TFDecomptesV10::DrawHalfDonut()
{
    QChart *chart = HalfDonut1->chart();
    // Deletes the earlier series too, so repeated drawings do not pile up on one another.
    chart->removeAllSeries();
    auto *series = new QPieSeries(chart);
    series->setHoleSize(0.45);
    // Qt counts pie angles clockwise from the top, so -90 to 90 covers the upper half. Values of
    // 30 and 10 share its 180 degrees as 135 and 45.
    series->setPieStartAngle(-90);
    series->setPieEndAngle(90);
    for (int row = 0; row < vtChart->recordCount(); ++row)
        series->append(vtChart->value(row, QStringLiteral("label")).toString(),
                       vtChart->value(row, QStringLiteral("value")).toDouble());
    // Hands the series over to the chart, which then frees it at the next removal.
    chart->addSeries(series);
}

// ---------------------------------------------------------------- settings

namespace {
// One list serves both saving and restoring, so a button added here is covered in both directions
// under the same key.
QList<QAbstractButton *> storedButtons(const TFDecomptesV10 &w)
{
    return {w.ckExportCSV, w.ckExportExcel, w.ckExportExcelCounterpoint, w.ckExportMaestro, w.ckExportZePub,
            w.ckGroupByFilm, w.ckPDF, w.ckSousTotalPays, w.ckSummaryByFamily, w.rbMaestro400, w.rbMusicMaestro,
            w.ckShowLastStatementSection, w.ckVerifs_detailbyimport};
}
} // namespace

// Does nothing without a data module or its registry storage, and the settings of the last
// successful save stay in force.
void TFDecomptesV10::storeSettings()
{
    kest::core::TRegistryStorage *ars = kest::core::DM ? kest::core::DM->ARS : nullptr;
    if (!ars)
        return;
    ars->SavePlacement(*this, kStorage);
    // A grid without a model has no columns to describe, so its stored layout is left as it was.
    if (vEstim && vEstim->model())
        vEstim->saveLayout(EstimLayoutKey());
    ars->WriteString(kStorage, QStringLiteral("EDirRoyal.Text"), EDirRoyal->text());
    for (QAbstractButton *b : storedButtons(*this))
        ars->WriteBoolean(kStorage, b->objectName() + QStringLiteral(".Checked"), b->isChecked());
}

// Passes each control's present state as the default, so a value missing from the registry leaves
// what buildWindow set.
void TFDecomptesV10::restoreSettings()
{
    kest::core::TRegistryStorage *ars = kest::core::DM ? kest::core::DM->ARS : nullptr;
    if (!ars)
        return;
    ars->RestorePlacement(*this, kStorage);
    EDirRoyal->setText(ars->ReadString(kStorage, QStringLiteral("EDirRoyal.Text"), EDirRoyal->text()));
    // For the two exclusive formats, a stored tick on rbMaestro400 already unticks rbMusicMaestro,
    // whose own stored false then changes nothing.
    for (QAbstractButton *b : storedButtons(*this))
        b->setChecked(ars->ReadBoolean(kStorage, b->objectName() + QStringLiteral(".Checked"), b->isChecked()));
}

} // namespace kest::statements
