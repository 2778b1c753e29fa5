/*
 * Runs SQL queries, read from XML files in a folder or typed in an editor, on the connection
 * handed in, and shows the rows as a grid, chart, pivot or printed report. LoadQueryFile fills the
 * editor, SQLparams and SQLcolumns. BExecuterClick asks for the parameter values, opens q1 and
 * passes its rows through DataSource1 to the grid; the chart, pivot, print and export code works
 * from that result. Given a single query file at creation, the window hides the editor and runs
 * that query by itself. Errors of a run go to the status bar, while several other actions go
 * through guarded, which shows a message box.
 */
#include "tools/PgSQLquery.h"

#include "core/DataModule.h"
#include "core/DelphiFormat.h"
#include "core/RegistryStorage.h"
#include "core/Wtool32.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/MemTable.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/db/PgScript.h"
#include "platform/report/ReportEngine.h"
#include "platform/report/ReportPreview.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LookupComboBox.h"
#include "platform/ui/PivotGrid.h"
#include "platform/ui/VerticalGrid.h"
#include "platform/ui/WaitCursor.h"
#include "tools/ParamsDialog.h"
#include "tools/QueryTools.h"

#include <Qsci/qsciscintilla.h>

#include <QApplication>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QPieSeries>
#include <QPieSlice>
#include <QValueAxis>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <pugixml.hpp>

namespace kest::tools {

// Both names are shared by all windows of this class, and each constructor overwrites them.
// LoadQueryList reads the prefix at the moment it runs, so a refresh uses the value of the window
// created last.
QString SQLOfficialPrefix;
QString SQLSingleQueryFile;

using kest::ui::Dialogs;

namespace {

// Serves as the object name of the window and as the form part of its translation keys, so
// changing it detaches the existing translations.
const QString kForm = QStringLiteral("TFRequeteSQL");
const QString kPlacePath = QStringLiteral("FRequeteSQL\\");

QString lt(const char *key, const char *text)
{
    return LangText(QStringLiteral("@PgSQLquery.") + QLatin1String(key), QString::fromUtf8(text));
}

QString ft(const QString &component, const QString &text, const QString &property = QStringLiteral("Caption"))
{
    return FormText(kForm, component, property, text);
}

QString attr(const pugi::xml_node &node, const char *name, bool *present = nullptr)
{
    // The flag tells a missing attribute from an empty one: label="" gives an empty text with
    // present set to true, no label at all gives a null text with false. LoadQueryFile relies on
    // this to keep its fallbacks only where the attribute is absent.
    const pugi::xml_attribute a = node.attribute(name);
    if (present)
        *present = !a.empty();
    return a.empty() ? QString() : QString::fromUtf8(a.value());
}

/// Reads a file as an XML document; throws with the reader's reason.
void readXml(const QString &path, pugi::xml_document &doc)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error(f.errorString().toStdString());
    const QByteArray bytes = f.readAll();
    const pugi::xml_parse_result parsed = doc.load_buffer(bytes.constData(), size_t(bytes.size()));
    if (!parsed || !doc.document_element())
        throw std::runtime_error(parsed.description());
}

/// The name the tables' types are shown with.
QString typeName(const kest::db::FieldDef &f)
{
    using kest::db::FieldType;
    // Text is the one listed type that leaves the switch, because its name depends on the length:
    // a Bpchar of length 5 becomes "FixedChar(5)", another text of length 20 "String(20)", and one
    // with no positive length "Memo".
    switch (f.type) {
    case FieldType::Integer: return QStringLiteral("Integer");
    case FieldType::BigInt: return QStringLiteral("LargeInt");
    case FieldType::Numeric:
    case FieldType::Float: return QStringLiteral("Float");
    case FieldType::Boolean: return QStringLiteral("Boolean");
    case FieldType::Date: return QStringLiteral("Date");
    case FieldType::Time: return QStringLiteral("Time");
    case FieldType::DateTime:
    case FieldType::DateTimeTz: return QStringLiteral("DateTime");
    case FieldType::Bytes: return QStringLiteral("Blob");
    case FieldType::Json: return QStringLiteral("Memo");
    case FieldType::Text: break;
    }
    if (f.typeOid == kest::db::pgtype::Bpchar)
        return QStringLiteral("FixedChar(%1)").arg(f.maxLength);
    return f.maxLength > 0 ? QStringLiteral("String(%1)").arg(f.maxLength) : QStringLiteral("Memo");
}

} // namespace

// Differs from create only in the flag that marks the window as an MDI child. The window deletes
// itself when closed (WA_DeleteOnClose), so the caller must not delete the pointer after that. An
// exception from the constructor reaches the caller, and no window exists then.
TFRequeteSQL *TFRequeteSQL::CreateMDI(QWidget *AOwner, kest::db::PgConnection *AConnection, TDoubleClickFunc ADoubleClickFunc,
                                      TLookupQueriesFunc ALookupQueriesFunc, kest::core::TRegistryStorage *AFormStorage,
                                      const QString &AOfficialPrefix, const QString &ASingleQueryFileName)
{
    return new TFRequeteSQL(AOwner, true, AConnection, std::move(ADoubleClickFunc), std::move(ALookupQueriesFunc),
                            AFormStorage, AOfficialPrefix, ASingleQueryFileName);
}

TFRequeteSQL *TFRequeteSQL::create(QWidget *AOwner, kest::db::PgConnection *AConnection, TDoubleClickFunc ADoubleClickFunc,
                                   TLookupQueriesFunc ALookupQueriesFunc, kest::core::TRegistryStorage *AFormStorage,
                                   const QString &AOfficialPrefix, const QString &ASingleQueryFileName)
{
    return new TFRequeteSQL(AOwner, false, AConnection, std::move(ADoubleClickFunc), std::move(ALookupQueriesFunc),
                            AFormStorage, AOfficialPrefix, ASingleQueryFileName);
}

TFRequeteSQL::TFRequeteSQL(QWidget *AOwner, bool MakeMDI, kest::db::PgConnection *AConnection,
                           TDoubleClickFunc ADoubleClickFunc, TLookupQueriesFunc ALookupQueriesFunc,
                           kest::core::TRegistryStorage *AFormStorage, const QString &AOfficialPrefix,
                           const QString &ASingleQueryFileName)
    : QWidget(AOwner)
{
    f_blChild = MakeMDI;
    setObjectName(kForm);
    setAttribute(Qt::WA_DeleteOnClose);
    // An MDI child keeps its plain widget flags so that it can sit inside a subwindow; otherwise
    // the widget becomes a window of its own even though it has a parent.
    if (!MakeMDI)
        setWindowFlags(Qt::Window);
    SQLOfficialPrefix = AOfficialPrefix;
    SQLSingleQueryFile = ASingleQueryFileName;
    // A name for which HasExtension finds no extension gets one, so "stock" is looked up as
    // "stock.sql". The check below then fails early, before any widget is built.
    if (!SQLSingleQueryFile.isEmpty() && !HasExtension(SQLSingleQueryFile))
        SQLSingleQueryFile += QStringLiteral(".sql");
    if (!SQLSingleQueryFile.isEmpty() && !QFileInfo::exists(queriesFolder() + SQLSingleQueryFile))
        throw std::runtime_error(
            Fmt(LangText(QStringLiteral("@PgSQLquery.Err_NoSuchQuery"), QStringLiteral("Erreur: la requête %s n'existe pas")),
                SQLSingleQueryFile)
                .toStdString());

    // The main connection's own session: no second login, so the user keeps the role and
    // the session variables of that session. Its application name stays the session's.
    MyConnection = AConnection;
    // The query comes before the model, which is given a raw pointer to it. The destructor undoes
    // this in the reverse order.
    q1 = std::make_unique<kest::db::PgQuery>(MyConnection);
    DataSource1 = new kest::db::DatasetModel(q1.get(), this);
    DataSource1->setEditable(false);
    DoubleClickFunc = std::move(ADoubleClickFunc);
    LookupQueriesFunc = std::move(ALookupQueriesFunc);
    m_storage = AFormStorage;
    buildWindow();
    // Must follow buildWindow, because it sets texts on the widgets made there. The same method is
    // registered to run again on a change of language, so it may only set texts and must not reset
    // the state of the window.
    retranslate();
    l10n::registerRetranslate(this, [this] { retranslate(); });
    FormCreate();
}

TFRequeteSQL::~TFRequeteSQL()
{
    // The views and their model go before the query they read (the window's children
    // would go only after it).
    delete VSql;
    // C++ destroys members such as q1 once this body ends, and the QWidget base deletes the
    // remaining children only later. Without the explicit deletes the grid, the pivot and the
    // model would briefly outlive the query they point to.
    VSql = nullptr;
    delete GPivot;
    GPivot = nullptr;
    delete DataSource1;
    DataSource1 = nullptr;
}

QString TFRequeteSQL::queriesFolder() const
{
    // The path ends with a slash, so callers append a file name directly.
    return IncludeTrailingBackslashEx(kest::core::ProgramFolder) + QStringLiteral("Requetes/");
}

void TFRequeteSQL::buildWindow()
{
    // Created first because the lookup list of cbQuery, set near the end of this method, is built
    // on it.
    TRequetes = NewQueryList(this, 250);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    auto *bars = new QHBoxLayout;
    barMain = new QToolBar(this);
    barMain->setObjectName(QStringLiteral("barMain"));
    Bclear = barMain->addAction(QString());
    Bclear->setObjectName(QStringLiteral("Bclear"));
    cbQuery = new kest::ui::LookupComboBox(barMain);
    cbQuery->setObjectName(QStringLiteral("cbQuery"));
    cbQuery->setMinimumWidth(368);
    barMain->addWidget(cbQuery);
    bReload = new QToolButton(barMain);
    bReload->setObjectName(QStringLiteral("bReload"));
    barMain->addWidget(bReload);
    BRefreshQueryList = barMain->addAction(style()->standardIcon(QStyle::SP_BrowserReload), QString());
    BRefreshQueryList->setObjectName(QStringLiteral("BRefreshQueryList"));
    BExecuter = barMain->addAction(QString());
    BExecuter->setObjectName(QStringLiteral("BExecuter"));
    BExecuter->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    // This context makes the shortcut work while the focus is in the widget owning the action or
    // in one of its children. The toolbar alone would not cover the editor, so the action is also
    // added to the window itself. Several open query windows each keep their own Ctrl+E this way.
    BExecuter->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(BExecuter);
    BExecuteScript = barMain->addAction(QString());
    BExecuteScript->setObjectName(QStringLiteral("BExecuteScript"));
    bars->addWidget(barMain, 1);

    barTools = new QToolBar(this);
    barTools->setObjectName(QStringLiteral("barTools"));
    auto *exportButton = new QToolButton(barTools);
    exportButton->setObjectName(QStringLiteral("bExporter"));
    exportButton->setPopupMode(QToolButton::InstantPopup);
    auto *exportMenu = new QMenu(exportButton);
    BExportExcel = exportMenu->addAction(QString());
    BExportExcel->setObjectName(QStringLiteral("BExportExcel"));
    BExportCSVMemo = exportMenu->addAction(QString());
    BExportCSVMemo->setObjectName(QStringLiteral("BExportCSVMemo"));
    exportButton->setMenu(exportMenu);
    barTools->addWidget(exportButton);
    BTogglePivot = barTools->addAction(QString());
    BTogglePivot->setObjectName(QStringLiteral("BTogglePivot"));
    BTogglePivot->setCheckable(true);
    bPrint = barTools->addAction(QString());
    bPrint->setObjectName(QStringLiteral("bPrint"));
    BViewTables = barTools->addAction(QString());
    BViewTables->setObjectName(QStringLiteral("BViewTables"));
    BViewTables->setCheckable(true);
    bars->addWidget(barTools);
    root->addLayout(bars);

    barGraph = new QToolBar(this);
    barGraph->setObjectName(QStringLiteral("barGraph"));
    cbCategories = new QComboBox(barGraph);
    cbCategories->setObjectName(QStringLiteral("cbCategories"));
    CBSerie1 = new QComboBox(barGraph);
    CBSerie1->setObjectName(QStringLiteral("CBSerie1"));
    CBSerie2 = new QComboBox(barGraph);
    CBSerie2->setObjectName(QStringLiteral("CBSerie2"));
    for (QComboBox *c : {cbCategories, CBSerie1, CBSerie2}) {
        c->setMaxVisibleItems(20);
        c->setMinimumWidth(140);
        barGraph->addWidget(c);
    }
    BViewGraph = barGraph->addAction(QString());
    BViewGraph->setObjectName(QStringLiteral("BViewGraph"));
    root->addWidget(barGraph);

    pSingleQuery = new QWidget(this);
    pSingleQuery->setObjectName(QStringLiteral("pSingleQuery"));
    auto *single = new QHBoxLayout(pSingleQuery);
    auto *titles = new QVBoxLayout;
    LTitle = new QLabel(pSingleQuery);
    LTitle->setObjectName(QStringLiteral("LTitle"));
    QFont big = LTitle->font();
    big.setBold(true);
    big.setPixelSize(16);
    LTitle->setFont(big);
    LSubTitle = new QLabel(pSingleQuery);
    LSubTitle->setObjectName(QStringLiteral("LSubTitle"));
    titles->addWidget(LTitle);
    titles->addWidget(LSubTitle);
    single->addLayout(titles, 1);
    bSingleExecute = new QPushButton(pSingleQuery);
    bSingleExecute->setObjectName(QStringLiteral("bSingleExecute"));
    single->addWidget(bSingleExecute);
    pSingleQuery->hide();
    root->addWidget(pSingleQuery);

    auto *middle = new QHBoxLayout;
    auto *split = new QSplitter(Qt::Vertical, this);
    msql = new QsciScintilla(split);
    msql->setObjectName(QStringLiteral("msql"));
    auto *lexer = new QueryLexer(msql);
    QFont mono(QStringLiteral("Courier New"));
    mono.setStyleHint(QFont::TypeWriter);
    lexer->setDefaultFont(mono);
    lexer->setFont(mono);
    msql->setLexer(lexer);
    msql->setUtf8(true);
    // Unix line ends agree with the "\n" that LoadQueryFile passes when it puts a query text into
    // the editor.
    msql->setEolMode(QsciScintilla::EolUnix);
    GSql = new QTabWidget(split);
    GSql->setObjectName(QStringLiteral("GSql"));
    VSql = new kest::ui::DataGrid(GSql);
    VSql->setObjectName(QStringLiteral("VSql"));
    VSql->setFooterVisible(true);
    VSql->setGroupFooterMode(kest::ui::GroupFooterMode::Always);
    VSql->setIncrementalSearch(true);
    GSql->addTab(VSql, QString());
    chartLevel = new QWidget(GSql);
    chartLevel->setObjectName(QStringLiteral("chartLevel"));
    auto *chartLayout = new QVBoxLayout(chartLevel);
    cbDiagram = new QComboBox(chartLevel);
    cbDiagram->setObjectName(QStringLiteral("cbDiagram"));
    // Two blank items hold the places that retranslate fills by index. The index is also the kind
    // given to ShowDiagram, where 1 draws the pie and anything else the columns, so the order of
    // the items matters.
    cbDiagram->addItems({QString(), QString()});
    chartLayout->addWidget(cbDiagram, 0, Qt::AlignLeft);
    chartview = new QChartView(chartLevel);
    chartview->setObjectName(QStringLiteral("chartview"));
    chartLayout->addWidget(chartview, 1);
    GSql->addTab(chartLevel, QString());
    // The tabs stay hidden until BViewGraphClick has drawn a chart; ResetResultViews hides them
    // again for the next result.
    GSql->tabBar()->hide();
    pPivot = new QWidget(split);
    pPivot->setObjectName(QStringLiteral("pPivot"));
    auto *pivotLayout = new QVBoxLayout(pPivot);
    pivotLayout->setContentsMargins(0, 0, 0, 0);
    GPivot = new kest::ui::PivotGrid(pPivot);
    GPivot->setObjectName(QStringLiteral("GPivot"));
    GPivot->setCellDrawHook(&HighlightFocusedPivotRow);
    pivotLayout->addWidget(GPivot, 1);
    auto *pivotButtons = new QHBoxLayout;
    bPivotToutOuvrir = new QPushButton(pPivot);
    bPivotToutOuvrir->setObjectName(QStringLiteral("bPivotToutOuvrir"));
    bPivotToutFermer = new QPushButton(pPivot);
    bPivotToutFermer->setObjectName(QStringLiteral("bPivotToutFermer"));
    pivotButtons->addWidget(bPivotToutOuvrir);
    pivotButtons->addWidget(bPivotToutFermer);
    pivotButtons->addStretch(1);
    pivotLayout->addLayout(pivotButtons);
    pPivot->hide();
    middle->addWidget(split, 1);
    PTables = new QWidget(this);
    PTables->setObjectName(QStringLiteral("PTables"));
    PTables->setFixedWidth(226);
    auto *tablesLayout = new QVBoxLayout(PTables);
    tablesLayout->setContentsMargins(0, 0, 0, 0);
    GTables = new kest::ui::VerticalGrid(PTables);
    GTables->setObjectName(QStringLiteral("GTables"));
    GTables->setReadOnly(true);
    tablesLayout->addWidget(GTables);
    PTables->hide();
    middle->addWidget(PTables);
    root->addLayout(middle, 1);

    SB = new QStatusBar(this);
    SB->setObjectName(QStringLiteral("SB"));
    SB->setSizeGripEnabled(false);
    // A width of 0 means no fixed width: that panel gets stretch 1 and takes the space left over.
    // Panel 0 shows the state or row count, panel 1 the duration, and panel 2 messages.
    const int widths[3] = {100, 70, 0};
    for (int i = 0; i < 3; ++i) {
        SBPanels[i] = new QLabel(SB);
        SBPanels[i]->setObjectName(QStringLiteral("SBPanel%1").arg(i));
        if (widths[i])
            SBPanels[i]->setFixedWidth(widths[i]);
        SBPanels[i]->installEventFilter(this);
        SB->addWidget(SBPanels[i], widths[i] ? 0 : 1);
    }
    SB->installEventFilter(this);
    root->addWidget(SB);

    kest::ui::LookupList list = QueryListLookup(TRequetes, false, 20, 500);
    cbQuery->setLookup(list);
    cbQuery->setClearOnDelete(false);

    // Exceptions must not escape from a slot into Qt's event delivery. Handlers that let errors
    // through are wrapped in guarded here; BExecuterClick catches its own, BLoadClick calls
    // guarded inside, and LoadQueryList deals with each file separately.
    connect(Bclear, &QAction::triggered, this, [this] { BclearClick(); });
    connect(cbQuery, &kest::ui::LookupComboBox::valueChanged, this, [this] { cbQueryChange(); });
    connect(bReload, &QToolButton::clicked, this, [this] { BLoadClick(); });
    connect(BRefreshQueryList, &QAction::triggered, this, [this] { LoadQueryList(); });
    connect(BExecuter, &QAction::triggered, this, [this] { BExecuterClick(); });
    connect(bSingleExecute, &QPushButton::clicked, this, [this] { BExecuterClick(); });
    connect(BExecuteScript, &QAction::triggered, this, [this] { guarded([this] { BExecuteScriptClick(); }); });
    connect(bPrint, &QAction::triggered, this, [this] { guarded([this] { bPrintClick(); }); });
    connect(BExportExcel, &QAction::triggered, this, [this] { BExportExcelClick(); });
    connect(BExportCSVMemo, &QAction::triggered, this, [this] { BExportCSVMemoClick(); });
    connect(BViewGraph, &QAction::triggered, this, [this] { guarded([this] { BViewGraphClick(); }); });
    connect(cbDiagram, QOverload<int>::of(&QComboBox::activated), this, [this](int kind) { ShowDiagram(kind); });
    connect(BTogglePivot, &QAction::triggered, this, [this] { BTogglePivotClick(); });
    connect(BViewTables, &QAction::triggered, this, [this] { guarded([this] { BViewTablesClick(); }); });
    connect(bPivotToutOuvrir, &QPushButton::clicked, this, [this] { bPivotToutOuvrirClick(); });
    connect(bPivotToutFermer, &QPushButton::clicked, this, [this] { bPivotToutFermerClick(); });
    connect(GTables, &QAbstractItemView::clicked, this, [this] { GTablesClick(GTables->currentRowName()); });
    connect(VSql, &kest::ui::DataGrid::cellDoubleClicked, this, [this] { VSqlDblClick(); });
}

void TFRequeteSQL::retranslate()
{
    setWindowTitle(ft(kForm, QStringLiteral("Requête SQL")));
    Bclear->setText(ft(QStringLiteral("Bclear"), QStringLiteral("Effacer")));
    bReload->setText(ft(QStringLiteral("bReload"), QStringLiteral("Reload")));
    BRefreshQueryList->setToolTip(ft(QStringLiteral("BRefreshQueryList"), QStringLiteral("Relire la liste des requêtes"),
                                     QStringLiteral("Hint")));
    BExecuter->setText(ft(QStringLiteral("BExecuter"), QStringLiteral("Exécuter")));
    BExecuteScript->setText(ft(QStringLiteral("BExecuteScript"), QStringLiteral("Exécuter comme script")));
    // The export button has no member variable and is found by its object name, so that name must
    // stay the same as in buildWindow.
    if (auto *b = findChild<QToolButton *>(QStringLiteral("bExporter")))
        b->setText(ft(QStringLiteral("bExporter"), QStringLiteral("Exporter")));
    BExportExcel->setText(ft(QStringLiteral("BExportExcel"), QStringLiteral("Exporter en Excel")));
    BExportCSVMemo->setText(ft(QStringLiteral("BExportCSVMemo"), QStringLiteral("Exporter en CSV")));
    BTogglePivot->setText(ft(QStringLiteral("BTogglePivot"), QStringLiteral("Voir pivot")));
    bPrint->setText(ft(QStringLiteral("bPrint"), QStringLiteral("Imprimer")));
    BViewTables->setText(ft(QStringLiteral("BViewTables"), QStringLiteral("Voir Tables")));
    cbCategories->setToolTip(ft(QStringLiteral("cbCategories"), QStringLiteral("Catégorie")));
    CBSerie1->setToolTip(ft(QStringLiteral("CBSerie1"), QStringLiteral("Série 1")));
    CBSerie2->setToolTip(ft(QStringLiteral("CBSerie2"), QStringLiteral("Série 2")));
    BViewGraph->setText(ft(QStringLiteral("BViewGraph"), QStringLiteral("Graphique")));
    bSingleExecute->setText(ft(QStringLiteral("bSingleExecute"), QStringLiteral("Exécuter")));
    GSql->setTabText(0, ft(QStringLiteral("GSqlLevel1"), QStringLiteral("Données")));
    GSql->setTabText(1, ft(QStringLiteral("GSqlLevel2"), QStringLiteral("Graphique")));
    cbDiagram->setItemText(0, ft(QStringLiteral("cbDiagramColumns"), QStringLiteral("Colonnes")));
    cbDiagram->setItemText(1, ft(QStringLiteral("cbDiagramPie"), QStringLiteral("Secteurs")));
    bPivotToutOuvrir->setText(ft(QStringLiteral("bPivotToutOuvrir"), QStringLiteral("Tout ouvrir")));
    bPivotToutFermer->setText(ft(QStringLiteral("bPivotToutFermer"), QStringLiteral("Tout fermer")));
    // The captions are part of the lookup description, so it is copied, changed and set again as a
    // whole. They go by position: the second column has no caption.
    kest::ui::LookupList list = cbQuery->lookup();
    list.listCaptions = {ft(QStringLiteral("VRequetesName"), QStringLiteral("Nom")), QString(),
                         ft(QStringLiteral("VRequetesCategory"), QStringLiteral("Catégorie")),
                         ft(QStringLiteral("VRequetesOfficial"), QStringLiteral("Officielle"))};
    cbQuery->setLookup(list);
}

// ---------------------------------------------------------------- life cycle

void TFRequeteSQL::FormCreate()
{
    // In single query mode the choice of query, the editor and the chart bar are out of reach.
    // LoadQueryFile is called without guarded here, so an unreadable file throws out of the
    // constructor. The run itself waits for the event loop, which lets a parameter dialog open
    // after construction has finished.
    if (!SQLSingleQueryFile.isEmpty()) {
        barMain->hide();
        barGraph->hide();
        BViewTables->setVisible(false);
        pSingleQuery->show();
        msql->hide();
        LoadQueryFile(SQLSingleQueryFile);
        // Runs once the window is set up.
        QTimer::singleShot(0, this, [this] { BExecuterClick(); });
    } else {
        LoadQueryList();
    }
}

void TFRequeteSQL::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Qt sends a show event after each hide as well. The placement is restored on the first one
    // alone, otherwise showing the window again would undo a move made by the user.
    if (m_shown)
        return;
    m_shown = true;
    // Without a storage, a free window is centred on its parent. A parent of 1000x800 at (100,
    // 100) has its centre at (599, 499); a window of 600x400 has its own at (299, 199), so it
    // moves to (300, 300).
    if (m_storage)
        m_storage->RestorePlacement(*placeWidget(), kPlacePath);
    else if (!f_blChild && parentWidget())
        move(parentWidget()->geometry().center() - rect().center());
}

QWidget *TFRequeteSQL::placeWidget() const
{
    QWidget *p = parentWidget();
    // Inside an MDI area the subwindow carries the position and size, not this widget, so
    // placement is saved and restored on it. Both showEvent and FormClose must use this same
    // widget.
    return p && qobject_cast<QMdiSubWindow *>(p) ? p : const_cast<TFRequeteSQL *>(this);
}

void TFRequeteSQL::closeEvent(QCloseEvent *event)
{
    FormClose();
    QWidget::closeEvent(event);
}

void TFRequeteSQL::FormClose()
{
    // A window can receive more than one close event; the flag keeps the clean-up and the saving
    // of the placement to the first.
    if (m_closed)
        return;
    m_closed = true;
    // A window that was never shown has not had its placement restored, so saving it would replace
    // the stored one with default geometry.
    if (m_shown && m_storage)
        m_storage->SavePlacement(*placeWidget(), kPlacePath);
    // The session is the main connection's: it stays open.
    q1->close();
    SQLparams.clear();
    SQLcolumns.clear();
}

bool TFRequeteSQL::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease
        && (watched == SB || std::find(std::begin(SBPanels), std::end(SBPanels), watched) != std::end(SBPanels)))
        SBClick();
    return QWidget::eventFilter(watched, event);
}

void TFRequeteSQL::guarded(const std::function<void()> &action)
{
    // The message box ends the failure here and the window stays usable. Steps of the action after
    // the throwing one are skipped, so an action should change visible state last, as
    // BViewTablesClick does.
    try {
        action();
    } catch (const std::exception &e) {
        kest::core::ShowErrorBox(e, this);
    }
}

// ---------------------------------------------------------------- the library

void TFRequeteSQL::LoadQueryList()
{
    // The update pair keeps the list from refreshing at each record.
    TRequetes->beginUpdate();
    TRequetes->clear();
    QDir dir(queriesFolder());
    dir.setNameFilters({QStringLiteral("*.sql")});
    // Hidden and system files are listed too. The name filter ignores case because
    // QDir::CaseSensitive is not given, so "A.SQL" is found as well, unlike the official prefix
    // below, which must match exactly.
    dir.setFilter(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &file : dir.entryList()) {
        // The try is inside the loop, so one unreadable file costs one message and the others
        // still get into the list.
        try {
            pugi::xml_document doc;
            readXml(dir.filePath(file), doc);
            // The prefix compares with case: "didedi_" is no official query.
            const bool official = file.startsWith(SQLOfficialPrefix, Qt::CaseSensitive);
            // One file may hold several named queries, and each becomes a record with the same
            // file name. A query element without a name attribute is left out, while an empty name
            // still gives a record.
            for (pugi::xml_node q = doc.document_element().child("query"); q; q = q.next_sibling("query")) {
                bool named = false;
                const QString name = attr(q, "name", &named);
                if (!named)
                    continue;
                TRequetes->appendRecord({{QStringLiteral("IsOfficial"), official},
                                         {QStringLiteral("filename"), file},
                                         {QStringLiteral("name"), name.trimmed()},
                                         {QStringLiteral("desc"), attr(q, "desc").trimmed()},
                                         {QStringLiteral("category"), attr(q, "category").trimmed()}});
            }
        } catch (const std::exception &e) {
            Dialogs::information(lt("Err_Reading", "Problème à la lecture de ") + file + QStringLiteral(" (")
                                     + QString::fromUtf8(e.what()) + u')',
                                 this);
        }
    }
    TRequetes->endUpdate();
}

void TFRequeteSQL::cbQueryChange()
{
    BLoadClick();
}

void TFRequeteSQL::BLoadClick()
{
    const QVariant file = cbQuery->value();
    // With no choice made, the editor, the parameters and the columns stay as they are.
    if (file.isNull() || file.toString().isEmpty())
        return;
    guarded([&] { LoadQueryFile(file.toString()); });
}

void TFRequeteSQL::LoadQueryFile(const QString &AFileName)
{
    using pgsqlquery::TSQLColumn;
    using pgsqlquery::TSQLParam;
    // Everything belonging to the previous query is dropped before the file is read, so a failing
    // read cannot leave old parameters or column settings to be applied to another statement.
    LTitle->clear();
    LSubTitle->clear();
    SQLparams.clear();
    SQLcolumns.clear();
    pugi::xml_document doc;
    try {
        readXml(queriesFolder() + AFileName, doc);
    } catch (const std::exception &e) {
        throw QueryFileError(Fmt(LangText(QStringLiteral("@zelQueryEditor.Err_ReadingFile"), QStringLiteral("Problème à la lecture de %s (%s)")),
                                 AFileName, QString::fromUtf8(e.what())));
    }
    const pugi::xml_node root = doc.document_element();
    for (pugi::xml_node p = root.child("param"); p; p = p.next_sibling("param")) {
        TSQLParam param;
        // BExecuterClick binds under this lower-case name of at most 20 characters, not under the
        // spelling in the file. "Date_Debut_Facturation" becomes "date_debut_facturati".
        param.name = attr(p, "name").toLower().left(20);
        // The name serves as the label unless the file gives one, and an empty label attribute
        // counts as given.
        param.libelle = param.name;
        // Up to 20 characters are kept, more than the 3 of a column type, because a lookup type
        // such as "lu_client" is passed whole to LookupQueriesFunc.
        param.typ = attr(p, "type").toLower().left(20);
        bool labelled = false;
        const QString label = attr(p, "label", &labelled);
        if (labelled)
            param.libelle = label.left(80);
        bool hasDefault = false;
        const QString def = attr(p, "default", &hasDefault);
        // The text is converted by type, so the type has to be read first. For other types, such
        // as "dat", "boo" or a lookup, the attribute is ignored and the parameter starts without a
        // value.
        if (hasDefault) {
            if (param.typ == u"int")
                param.defaultValue = StrToIntOrZero(def);
            else if (param.typ == u"dbl")
                param.defaultValue = StrToFloatDotOrComma(def);
            else if (param.typ == u"str")
                param.defaultValue = def;
        }
        SQLparams.push_back(param);
    }
    for (pugi::xml_node f = root.child("field"); f; f = f.next_sibling("field")) {
        bool named = false;
        const QString name = attr(f, "name", &named);
        if (!named)
            continue;
        TSQLColumn column;
        column.name = name.toLower().left(20);
        column.libelle = column.name;
        // The first three letters decide, so "Integer" and "int" both give "int".
        column.typ = attr(f, "type").toLower().left(3);
        bool present = false;
        const QString label = attr(f, "label", &present);
        if (present)
            column.libelle = label.left(80);
        // The flag can be used again because attr sets it on each call, whether or not the
        // attribute exists.
        const QString format = attr(f, "format", &present);
        if (present)
            column.format = format.toLower().left(20);
        // The three switches are on only for a number above zero; a missing attribute counts as
        // off. The grouping attribute is read as "groupe", so one written "group" has no effect.
        column.total = StrToIntOrZero(attr(f, "total")) > 0;
        column.count = StrToIntOrZero(attr(f, "count")) > 0;
        column.group = StrToIntOrZero(attr(f, "groupe")) > 0;
        SQLcolumns.push_back(column);
    }
    for (pugi::xml_node q = root.child("query"); q; q = q.next_sibling("query")) {
        // With several query elements each overwrites the one before, so the last stays in the
        // editor. The text is taken from the first text or CDATA child of the element.
        msql->setText(TrimQueryText(QString::fromUtf8(q.child_value()), QStringLiteral("\n")));
        LTitle->setText(attr(q, "name"));
        LSubTitle->setText(attr(q, "desc"));
    }
}

void TFRequeteSQL::BclearClick()
{
    // The parameters and columns go together with the text. Otherwise a statement typed afterwards
    // would still open the parameter dialog and get the column settings of the cleared query.
    msql->clear();
    SQLparams.clear();
    SQLcolumns.clear();
}

// ---------------------------------------------------------------- running

void TFRequeteSQL::setPanel(int panel, const QString &text)
{
    SBPanels[panel]->setText(text);
}

QString TFRequeteSQL::panelText(int panel) const
{
    return SBPanels[panel]->text();
}

void TFRequeteSQL::SBClick()
{
    // A long error message may not fit in the panel, so a click shows it in full. The panel also
    // holds the name of the last table read by ShowTables.
    Dialogs::information(panelText(2), this);
}

void TFRequeteSQL::ResetResultViews()
{
    // Groups, summaries and chart choices name columns of the previous result, which the new one
    // may not have. They are removed before the grid gets its model again; BExecuterClick then
    // builds them anew from SQLcolumns and the fields of q1.
    GSql->tabBar()->hide();
    GSql->setCurrentIndex(0);
    chartview->chart()->removeAllSeries();
    VSql->setGroupFields({});
    VSql->setGroupSummaries({});
    VSql->setFooterSummaries({});
    VSql->setModel(nullptr);
    for (QComboBox *c : {CBSerie1, CBSerie2, cbCategories})
        c->clear();
}

void TFRequeteSQL::BExecuterClick()
{
    kest::ui::WaitCursor wait;
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    // Failures of the dialog, the binding and the query alike end in the catch below, so callers
    // need no handler. This matters for the automatic run in single query mode, which starts from
    // a timer.
    try {
        if (SQLparams.empty()) {
            q1->setSql(msql->text());
        } else {
            std::vector<DialogParam> fields;
            for (const pgsqlquery::TSQLParam &p : SQLparams) {
                DialogParam f;
                f.libelle = p.libelle;
                f.typ = p.typ;
                // Texts and lookups are never proposed again.
                if (p.typ != u"str" && !p.typ.startsWith(u"lu_"))
                    f.proposed = p.defaultValue;
                // The whole type, for instance "lu_client", is the key from which
                // LookupQueriesFunc gives the statement of the choices. Without that function the
                // statement is empty. The text column asked for is "nom"; the dialog falls back to
                // "name" when the list lacks it.
                if (p.typ.startsWith(u"lu_")) {
                    f.isLookup = true;
                    f.listSql = LookupQueriesFunc ? LookupQueriesFunc(p.typ) : QString();
                    f.listText = QStringLiteral("nom");
                }
                fields.push_back(f);
            }
            std::vector<DialogValue> values;
            // The inputs exist only while the dialog is open. The runner copies their pointers
            // into SQLparams for that time, so that code driving the dialog can reach them through
            // the parameters, and clears them before the dialog goes away.
            const auto runner = [this, &fields](QDialog &dialog) {
                for (size_t i = 0; i < fields.size(); ++i) {
                    SQLparams[i].editor = fields[i].editor;
                    SQLparams[i].datasrc = fields[i].datasrc;
                }
                // Inside this class the plain name means the member hook, which replaces the modal
                // exec when it is set. The free function that builds the dialog therefore has to
                // be called with its full namespace below.
                const bool accepted = RunParamsDialog ? RunParamsDialog(dialog) : dialog.exec() == QDialog::Accepted;
                for (pgsqlquery::TSQLParam &p : SQLparams) {
                    p.editor = nullptr;
                    p.datasrc = nullptr;
                }
                return accepted;
            };
            const auto centred = [](QDialog &dialog) {
                // A dialog of 400x300 on a screen of 1920x1080 goes to (760, 390). Without a
                // primary screen it stays where Qt puts it.
                if (const QScreen *screen = QApplication::primaryScreen()) {
                    const QRect s = screen->geometry();
                    dialog.move((s.width() - dialog.width()) / 2, (s.height() - dialog.height()) / 2);
                }
            };
            // Cancelling returns before q1 or the panels are touched, so the result on screen
            // stays in place.
            if (!kest::tools::RunParamsDialog(this, MyConnection, fields, values, runner, centred))
                return;
            q1->setSql(msql->text());
            // The dialog gives its values in the order of the fields, which were built one for one
            // from SQLparams, so a single index serves both lists.
            for (size_t i = 0; i < SQLparams.size(); ++i) {
                // A parameter whose type has no input is left unbound; this differs from a null
                // value, which binds NULL.
                if (!values[i].hasInput)
                    continue;
                q1->bind(SQLparams[i].name, values[i].value);
                // The entered value becomes the proposal of the next run, also for types whose
                // default in the file is ignored. A date, for example, is proposed from the second
                // run on. It lasts until another query is loaded or the editor is cleared.
                SQLparams[i].defaultValue = values[i].value;
            }
        }
        setPanel(0, lt("Str_Executing", "Exécution..."));
        setPanel(2, QString());
        // Opening the query blocks this thread, so pending events are handled first to get the new
        // panel texts painted.
        QApplication::processEvents();
        q1->setConnection(MyConnection);
        q1->open();
        ResetResultViews();
        setPanel(1, FormatFloat(QStringLiteral("0.00"), double(QDateTime::currentMSecsSinceEpoch() - start) / 1000.0)
                        + QStringLiteral(" s"));
        VSql->setModel(DataSource1);
        setPanel(0, QString::number(q1->recordCount()) + lt("Str_Rows", " ligne(s)"));
        QList<ColumnSetting> settings;
        for (const pgsqlquery::TSQLColumn &c : SQLcolumns)
            settings.append({c.name, c.typ, c.libelle, c.format, c.total, c.count, c.group, false});
        // Comes after the model is set, because the settings are applied to the columns of the
        // current result.
        ApplyColumnSettings(*VSql, *q1, settings, false);
        for (const kest::db::FieldDef &f : q1->fields()) {
            cbCategories->addItem(f.name);
            // Series: 32-bit integers and floating-point numbers only.
            if (f.typeOid == kest::db::pgtype::Int4 || f.type == kest::db::FieldType::Float) {
                CBSerie1->addItem(f.name);
                CBSerie2->addItem(f.name);
            }
        }
        // Fitting the columns takes longer as the rows grow in number, so it is done up to 999
        // rows and left out from 1000.
        if (q1->recordCount() < 1000)
            VSql->bestFitColumns();
        // A combo box selects its first item by itself when filled, so the choices are cleared
        // explicitly. A lone numeric column is preselected as first series; the category is left
        // for the user, and BViewGraphClick does nothing until it is chosen.
        CBSerie2->setCurrentIndex(-1);
        CBSerie1->setCurrentIndex(CBSerie1->count() == 1 ? 0 : -1);
        cbCategories->setCurrentIndex(-1);
    } catch (const std::exception &e) {
        setPanel(0, lt("Str_Error", "*erreur*"));
        setPanel(2, kest::core::ErrorText(e));
    }
}

void TFRequeteSQL::BExecuteScriptClick()
{
    // The editor text goes to the script as it stands: no parameter dialog opens, nothing is
    // bound, and the grid is not filled. An error thrown by the handler below leaves through run
    // and is shown by guarded.
    kest::ui::WaitCursor wait;
    setPanel(0, lt("Str_Executing", "Exécution..."));
    setPanel(2, QString());
    QApplication::processEvents();
    kest::db::PgScript script(*MyConnection);
    // The script stops at its first failing statement.
    script.onError = [](const kest::db::ScriptFailure &failure) { throw failure.error; };
    script.run(msql->text());
}

// ---------------------------------------------------------------- the chart

void TFRequeteSQL::BViewGraphClick()
{
    // A chart needs an open result with at least one row, a category and a first series; the
    // second series is optional.
    if (!q1->isActive() || q1->recordCount() == 0 || cbCategories->currentText().isEmpty()
        || CBSerie1->currentText().isEmpty())
        return;
    ShowDiagram(cbDiagram->currentIndex());
    GSql->tabBar()->show();
    GSql->setTabPosition(QTabWidget::North);
    GSql->setCurrentWidget(chartLevel);
}

void TFRequeteSQL::ShowDiagram(int kind)
{
    QChart *chart = chartview->chart();
    // The axes of the previous chart have to go as well as its series, otherwise each redraw would
    // add another pair, and a pie would keep the axes of the columns.
    chart->removeAllSeries();
    for (QAbstractAxis *axis : chart->axes())
        chart->removeAxis(axis);
    // The diagram box calls this method directly, without the checks of BViewGraphClick, so names
    // that are empty or no longer in the result are sorted out here and leave an empty chart.
    const int category = q1->fieldIndex(cbCategories->currentText());
    QList<int> series;
    // The order is kept, first series before second, because the pie uses the first entry alone
    // while the columns use both.
    for (QComboBox *c : {CBSerie1, CBSerie2})
        if (!c->currentText().isEmpty() && q1->fieldIndex(c->currentText()) >= 0)
            series << q1->fieldIndex(c->currentText());
    if (category < 0 || series.isEmpty())
        return;
    QStringList categories;
    for (int r = 0; r < q1->recordCount(); ++r)
        categories << q1->textAt(r, category);
    if (kind == 1) {
        // A pie of the first series, each slice "category : value : (0.00%)".
        auto *pie = new QPieSeries(chart);
        // The sum needs a pass of its own because each label shows a share of the whole. With
        // values 30, 10 and 60 the total is 100 and the first slice "A" reads "A : 30 : (30.00%)".
        // A total of 0 gives 0 percent instead of a division by zero.
        double total = 0;
        for (int r = 0; r < q1->recordCount(); ++r)
            total += q1->valueAt(r, series.first()).toDouble();
        for (int r = 0; r < q1->recordCount(); ++r) {
            const double v = q1->valueAt(r, series.first()).toDouble();
            QPieSlice *slice = pie->append(categories[r], v);
            slice->setLabel(categories[r] + QStringLiteral(" : ") + q1->textAt(r, series.first()) + QStringLiteral(" : ")
                            + u'(' + FormatFloat(QStringLiteral("0.00"), total != 0 ? v / total * 100 : 0) + QStringLiteral("%)"));
            slice->setLabelVisible(true);
        }
        chart->addSeries(pie);
        // A pie has no axes, so it leaves before they are made.
        return;
    }
    auto *bars = new QBarSeries(chart);
    for (const int s : std::as_const(series)) {
        // Each series becomes one set with a value for each row in row order, the same order as
        // the category texts. A value that is not a number counts as 0.
        auto *set = new QBarSet(q1->fields()[size_t(s)].name);
        for (int r = 0; r < q1->recordCount(); ++r)
            *set << q1->valueAt(r, s).toDouble();
        bars->append(set);
    }
    chart->addSeries(bars);
    auto *x = new QBarCategoryAxis(chart);
    x->append(categories);
    // Series and axes must both belong to the chart before they can be attached to each other,
    // hence the order: add the series, add the axis, attach.
    chart->addAxis(x, Qt::AlignBottom);
    bars->attachAxis(x);
    auto *y = new QValueAxis(chart);
    chart->addAxis(y, Qt::AlignLeft);
    bars->attachAxis(y);
}

// ---------------------------------------------------------------- pivot, tables, exports

bool TFRequeteSQL::pivotShown() const
{
    // isHidden tells whether the panel itself was hidden. isVisible would also be false while the
    // whole window is not on screen, and would then give the wrong view to the exports.
    return !pPivot->isHidden();
}

void TFRequeteSQL::BTogglePivotClick()
{
    if (pivotShown()) {
        pPivot->hide();
        GSql->show();
    } else {
        // The fields are taken from the current result each time the pivot opens, so an
        // arrangement made before is not kept. They all start in the filter area, from where the
        // user places them.
        GPivot->beginUpdate();
        GPivot->clearFields();
        for (const kest::db::FieldDef &f : q1->fields())
            GPivot->addField(f.name, kest::ui::PivotArea::Filter);
        GPivot->endUpdate();
        GPivot->setModel(DataSource1);
        GSql->hide();
        pPivot->show();
    }
    // The click has already flipped the checkable action; setting it from the panel keeps button
    // and view in agreement.
    BTogglePivot->setChecked(pivotShown());
}

void TFRequeteSQL::bPivotToutOuvrirClick()
{
    ExpandPivotFields(*GPivot, true);
}

void TFRequeteSQL::bPivotToutFermerClick()
{
    ExpandPivotFields(*GPivot, false);
}

void TFRequeteSQL::BViewTablesClick()
{
    // The action has its new state already when this runs. The tables are read again at each
    // opening, so the counts are current, and if that throws the panel stays hidden.
    if (BViewTables->isChecked() && PTables->isHidden())
        ShowTables();
    PTables->setVisible(BViewTables->isChecked());
}

void TFRequeteSQL::ShowTables()
{
    // The tables and views of the current schema; the names are read with bound values
    // and quoted wherever they become part of a statement.
    kest::db::PgQuery names(MyConnection);
    names.setSql(QStringLiteral("SELECT c.relname::text AS t, n.nspname::text AS s FROM pg_class c "
                                "JOIN pg_namespace n ON n.oid = c.relnamespace "
                                "WHERE n.nspname = current_schema() AND c.relkind = ANY (:kinds) ORDER BY c.relname"));
    // The value is a PostgreSQL array literal, compared by ANY: ordinary tables, views,
    // materialized views, partitioned tables and foreign tables. Indexes and sequences are left
    // out.
    names.bind(QStringLiteral("kinds"), QStringLiteral("{r,v,m,p,f}"));
    names.open();
    GTables->beginUpdate();
    GTables->clearRows();
    GTables->endUpdate();
    m_tableCategories.clear();
    for (; !names.eof(); names.next()) {
        const QString table = names.field(QStringLiteral("t")).asString();
        const QString quoted = MyConnection->quoteIdentifier(names.field(QStringLiteral("s")).asString()) + u'.'
                               + MyConnection->quoteIdentifier(table);
        setPanel(2, table);
        QApplication::processEvents();
        kest::db::PgQuery columns(MyConnection);
        // LIMIT 0 brings the column definitions without fetching a row.
        columns.setSql(QStringLiteral("SELECT * FROM ") + quoted + QStringLiteral(" LIMIT 0"));
        columns.open();
        q1->setSql(QStringLiteral("SELECT COUNT(*) cnt FROM ") + quoted);
        q1->open();
        // The prefix and the table name make each row name unique in the grid: column "id" of
        // table "orders" is "table:orders.id", apart from an "id" elsewhere. GTablesClick
        // recognises a table by finding this exact name in m_tableCategories.
        const QString category = QStringLiteral("table:") + table;
        GTables->addCategory(category, table + QStringLiteral(" (") + q1->field(QStringLiteral("cnt")).asString() + u')');
        m_tableCategories << category;
        for (const kest::db::FieldDef &f : columns.fields()) {
            kest::ui::VerticalGrid::Row row;
            row.name = category + u'.' + f.name;
            row.caption = f.name;
            GTables->addRow(row, category);
            GTables->setValue(row.name, typeName(f));
        }
    }
    for (const QString &c : std::as_const(m_tableCategories))
        GTables->setCategoryExpanded(c, false);
}

void TFRequeteSQL::GTablesClick(const QString &row)
{
    // A table's row opens that table alone.
    if (!m_tableCategories.contains(row))
        return;
    // Rows of columns are not in the list and have returned above. Clicking a table that is
    // already open keeps it open and closes the others.
    for (const QString &c : std::as_const(m_tableCategories))
        GTables->setCategoryExpanded(c, c == row);
}

std::unique_ptr<kest::report::Report> TFRequeteSQL::BuildGridReport() const
{
    using namespace kest::report;
    auto rep = std::make_unique<Report>();
    rep->name = QStringLiteral("cp1Link1");
    ReportPage &page = rep->addPage();
    page.name = QStringLiteral("Page1");
    page.margins = QMarginsF(12.7, 12.7, 12.7, 12.7);
    page.fitToWidth = true;
    QStringList fields;
    // Columns appear in screen order, without hidden ones and without any whose index lies beyond
    // the model's own columns. With no model the count is 0, and the report has no columns.
    for (const QString &f : VSql->visualOrder())
        if (VSql->isColumnVisible(f) && VSql->columnOf(f) < (VSql->model() ? VSql->model()->columnCount() : 0))
            fields << f;
    // The columns keep their widths on screen (a pixel for a quarter millimetre).
    std::vector<double> x{0};
    // The list holds the left edges plus one final right edge, so column c runs from x[c] to x[c +
    // 1]. Widths of 100 and 40 pixels give 26 and, through the minimum, 12 instead of 10.4, so the
    // edges are 0, 26 and 38.
    for (const QString &f : std::as_const(fields))
        x.push_back(x.back() + qMax(12.0, VSql->columnWidth(f) * 0.26));
    page.pageHeader.name = QStringLiteral("PageHeader1");
    page.pageHeader.kind = BandKind::PageHeader;
    page.pageHeader.height = 6.35;
    QFont bold = Cell::defaultFont();
    bold.setBold(true);
    for (int c = 0; c < fields.size(); ++c) {
        Cell h;
        h.name = QStringLiteral("h%1").arg(c);
        h.rect = QRectF(x[size_t(c)], 0, x[size_t(c) + 1] - x[size_t(c)], 6.35);
        const QString caption = VSql->columnDef(fields[c]).caption;
        h.text = caption.isEmpty() ? fields[c] : caption;
        h.font = bold;
        page.pageHeader.addCell(h);
    }
    // The rows as shown: group captions, data rows, group footers and the footer.
    auto rows = std::make_shared<ValueRows>(fields);
    // Each line needs one value for each entry of fields, in the same order, because ValueRows is
    // created with those names and the lines carry values alone. The caption of a group therefore
    // goes in the first column, with empty texts after it.
    for (int g = 0; g < VSql->rowCount(); ++g) {
        QVariantList line;
        for (int c = 0; c < fields.size(); ++c) {
            switch (VSql->rowKind(g)) {
            case kest::ui::DataGrid::RowKind::GroupHeader:
                line << (c == 0 ? VSql->displayText(g, fields[c]) : QString());
                break;
            case kest::ui::DataGrid::RowKind::GroupFooter: line << VSql->groupFooterText(g, fields[c]); break;
            case kest::ui::DataGrid::RowKind::Data: line << VSql->displayText(g, fields[c]); break;
            }
        }
        rows->appendValues(line);
    }
    // The grid's footer is added as a last ordinary row, so it prints once after the data and not
    // on each page.
    if (VSql->isFooterVisible()) {
        QVariantList line;
        for (const QString &f : std::as_const(fields))
            line << VSql->footerText(f);
        rows->appendValues(line);
    }
    DataSection list;
    list.name = QStringLiteral("MasterData1");
    list.rows = rows;
    list.data.name = QStringLiteral("MasterData1");
    list.data.kind = BandKind::MasterData;
    list.data.height = 5;
    list.shading = Shading{QColor(0xE0, 0xE0, 0xE0)};
    for (int c = 0; c < fields.size(); ++c) {
        Cell d;
        d.name = QStringLiteral("d%1").arg(c);
        // The same edges as in the header keep captions and values aligned.
        d.rect = QRectF(x[size_t(c)], 0, x[size_t(c) + 1] - x[size_t(c)], 5);
        const QString field = fields[c];
        // The name is captured by value, since the function is called when the report is drawn,
        // long after this loop variable is gone.
        d.value = [field](const RenderContext &ctx) { return ctx.value(field); };
        if (VSql->isNumericColumn(field))
            d.alignment = Qt::AlignRight | Qt::AlignVCenter;
        list.data.addCell(d);
    }
    page.sections.push_back(std::move(list));
    page.pageFooter.name = QStringLiteral("PageFooter1");
    page.pageFooter.kind = BandKind::PageFooter;
    page.pageFooter.height = 6.35;
    Cell number;
    number.name = QStringLiteral("mPage");
    // The cell ends at the right edge of the last column, so the right-aligned text lines up with
    // the table and not with the paper.
    number.rect = QRectF(0, 0, x.back(), 6.35);
    number.text = QStringLiteral("[PAGE]");
    number.alignment = Qt::AlignRight | Qt::AlignVCenter;
    page.pageFooter.addCell(number);
    return rep;
}

void TFRequeteSQL::bPrintClick()
{
    // Built anew for each print from what the grid shows at that moment, so column order, hidden
    // columns and groups carry over. Errors reach guarded, which wraps this call.
    std::unique_ptr<kest::report::Report> rep = BuildGridReport();
    kest::report::ReportPreview::showReport(*rep, true, this);
}

QString TFRequeteSQL::BExportExcelClick()
{
    // Both views are passed along with a flag for the one on screen, so the export follows what
    // the user is looking at. The text export works the same way.
    return ExportResultsToExcel(this, *VSql, *GPivot, pivotShown());
}

QString TFRequeteSQL::BExportCSVMemoClick()
{
    return ExportResultsToText(this, *VSql, *GPivot, pivotShown());
}

void TFRequeteSQL::VSqlDblClick()
{
    // The index is a row of the query, not a line of the grid, where grouping would shift it. A
    // negative one means there is no data row to report.
    const int row = VSql->focusedSourceRow();
    if (!DoubleClickFunc || row < 0 || !q1->isActive() || row >= q1->recordCount())
        return;
    // The callback gets no whole record: it is called once for each column, in field order, with
    // the name and the value. It must put the row together itself if it needs several columns.
    for (int c = 0; c < q1->fieldCount(); ++c) {
        QVariant value = q1->valueAt(row, c);
        DoubleClickFunc(q1->fields()[size_t(c)].name, value);
    }
}

} // namespace kest::tools
