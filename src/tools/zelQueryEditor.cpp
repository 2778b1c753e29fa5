/*
 * Lets the user pick, edit, save and run SQL queries, and shows the rows in a grid and a pivot.
 * FRequete is the model: ShowQuery() copies it to the editors and CollectQuery() copies them back,
 * which must happen before a save or a run. RunQuery() opens q1 on a worker thread over the
 * window's own session, and OmniEventMonitor1TaskTerminated() ends the run on the GUI thread and
 * binds the views to q1. Executing blocks a second run meanwhile, and the views are detached
 * because q1 belongs to the worker. Closing or destroying the window first stops a run with
 * stopRun().
 */
#include "tools/zelQueryEditor.h"

#include "core/DataModule.h"
#include "core/DelphiFormat.h"
#include "core/LangConsts.h"
#include "core/RegistryStorage.h"
#include "core/Wtool32.h"
#include "core/zelPgConnect.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/DbError.h"
#include "platform/db/MemTable.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/DataGridCheckSelector.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LookupComboBox.h"
#include "platform/ui/ModelFields.h"
#include "platform/ui/PivotGrid.h"
#include "platform/ui/VerticalGrid.h"
#include "tools/ParamsDialog.h"
#include "tools/QueryTools.h"

#include <Qsci/qsciscintilla.h>

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include <pugixml.hpp>

namespace kest::tools {

// Both are shared by the editor windows of the process: each constructor overwrites them, and
// FormCreate() and RefreshQueryList() read them afterwards.
QString OfficialPrefix;
QString SingleQueryFileName;

using kest::db::MemTable;
using kest::ui::Dialogs;

namespace {

// An interrupted run shows the server's own cancellation message; this text is
// declared so that the translation pass follows it.
kest::core::ResourceString msg_UserInterrupt("@zelQueryEditor.msg_UserInterrupt", "Interruption utilisateur");

// kForm is the window's object name and also the form part of its FormText keys. kPlacePath is
// used both to restore and to save the window's placement, so the two calls have to stay on the
// same path.
const QString kForm = QStringLiteral("TFzelQueryEditor");
const QString kPlacePath = QStringLiteral("FRequeteSQL\\");

// These texts are functions rather than constants so that the language is looked up each time one
// is needed; a constant would keep the language of program start.
QString Err_NoSuchQuery()
{
    return LangText(QStringLiteral("@zelQueryEditor.Err_NoSuchQuery"), QStringLiteral("Erreur: la requête %s n'existe pas"));
}
QString Msg_LookupRedeclared()
{
    return LangText(QStringLiteral("@zelQueryEditor.Msg_LookupRedeclared"), QStringLiteral("Lookup %s redeclared, ignored"));
}
QString Err_ReadingFile()
{
    return LangText(QStringLiteral("@zelQueryEditor.Err_ReadingFile"), QStringLiteral("Problème à la lecture de %s (%s)"));
}
QString Ask_SaveModified()
{
    return LangText(QStringLiteral("@zelQueryEditor.ask_QueryModified"),
                    QStringLiteral("Attention, la requête a été modifiée. Voulez-vous l'enregistrer avant d'en créer une nouvelle ?"));
}
QString Title_Modified()
{
    return LangText(QStringLiteral("@zelQueryEditor.ask_titleQueryModified"), QStringLiteral("Requête modifiée"));
}

// The key gets the unit prefix: "msg_Executing" is looked up as "@zelQueryEditor.msg_Executing".
QString lt(const char *key, const char *text)
{
    return LangText(QStringLiteral("@zelQueryEditor.") + QLatin1String(key), QString::fromUtf8(text));
}

QString ft(const QString &component, const QString &text, const QString &property = QStringLiteral("Caption"))
{
    return FormText(kForm, component, property, text);
}

/// The first occurrence of every query element with a name: (name, name_en, desc, category).
struct ListedQuery {
    QString name, nameEn, desc, category;
    bool hasNameEn = false;
};

// A missing attribute gives a null string. The optional flag tells it from an empty one: name=""
// is present although its text is empty.
QString attrText(const pugi::xml_node &node, const char *name, bool *present = nullptr)
{
    const pugi::xml_attribute a = node.attribute(name);
    if (present)
        *present = !a.empty();
    return a.empty() ? QString() : QString::fromUtf8(a.value());
}

// A row counts as empty when its texts are empty and its flags are false. A field row with nothing
// but "Total" ticked is therefore kept by CollectQuery().
bool emptyRow(const MemTable *t, int row)
{
    for (const kest::db::MemField &f : t->fieldDefs()) {
        const QVariant v = t->value(row, f.name);
        if (f.type == QMetaType::Bool ? v.toBool() : !v.toString().isEmpty())
            return false;
    }
    return true;
}

} // namespace

// Builds the window completely, ready to show. It throws when the single query file is missing,
// when the second session cannot connect or when loading that file fails, so the caller has to
// expect exceptions here.
TFzelQueryEditor::TFzelQueryEditor(QWidget *AOwner, bool MakeMDI, kest::db::PgConnection *AConnection,
                                   TDoubleClickFunc ADoubleClickFunc, kest::core::TRegistryStorage *AFormStorage,
                                   const QString &AOfficialPrefix, const QString &ASingleQueryFileName,
                                   const QString &AQueriesPath, const QString &ADefaultExtension, bool AInEnglish)
    : QWidget(AOwner)
{
    Executing = false;
    f_blChild = MakeMDI;
    setObjectName(kForm);
    // The window deletes itself once closed, so it must be created on the heap and its pointer not
    // used after the close.
    setAttribute(Qt::WA_DeleteOnClose);
    // Without MDI the window has its own sizeable frame; with it the host's document
    // area takes it in when it is shown, which cannot fail here.
    if (!MakeMDI)
        setWindowFlags(Qt::Window);

    OfficialPrefix = AOfficialPrefix;
    SingleQueryFileName = ASingleQueryFileName;
    // Single-query mode: a name without an extension gets ".sql", so "stats" becomes "stats.sql".
    // The file is checked before the widgets and the session are created, which makes a wrong name
    // cheap to refuse.
    if (!SingleQueryFileName.isEmpty()) {
        if (!HasExtension(SingleQueryFileName))
            SingleQueryFileName += QStringLiteral(".sql");
        if (!QFileInfo::exists(SingleQueryFileName))
            throw std::runtime_error(Fmt(Err_NoSuchQuery(), SingleQueryFileName).toStdString());
    }

    MyConnection = AConnection;
    DoubleClickFunc = std::move(ADoubleClickFunc);
    QueriesPath = AQueriesPath;
    InEnglish = AInEnglish;
    DefaultExtension = ADefaultExtension;
    m_storage = AFormStorage;

    buildWindow();

    // The window's own session, with the settings and the after-connect step of the
    // host's connection; connected silently, and in the role the host's session is in.
    if (AConnection) {
        // This session is for the worker thread. MyConnection stays with the GUI thread, where it
        // serves the table structure and the parameter dialog, so these do not have to share a
        // session with a running query.
        ThreadConnection = AConnection->clone(true);
        const bool wasRunning = kest::core::ConnectRunning;
        // The flag is global, so its former value is put back on both ways out. Left at true after
        // a failed connect, it would also affect later connections elsewhere in the program.
        kest::core::ConnectRunning = true;
        try {
            ThreadConnection->connect();
        } catch (...) {
            kest::core::ConnectRunning = wasRunning;
            throw;
        }
        kest::core::ConnectRunning = wasRunning;
        if (AConnection->isConnected()) {
            // The two names differ when the host's session has switched roles. With the login
            // "app" and the role "reader", the new session runs SET ROLE 'reader'; without it,
            // queries here would run with the login's rights. A SELECT without FROM returns
            // exactly one row, so row 0 exists.
            const kest::db::PgResultPtr r =
                AConnection->exec(QStringLiteral("SELECT current_user::text, session_user::text"));
            const QString role = QString::fromUtf8(PQgetvalue(r.get(), 0, 0));
            if (role != QString::fromUtf8(PQgetvalue(r.get(), 0, 1)))
                ThreadConnection->exec(QStringLiteral("SET ROLE ") + kest::core::QuoteSqlLiteral(role));
        }
    }

    // Created even without a host connection, so the rest of the class can use q1 without a null
    // test.
    q1 = std::make_unique<kest::db::PgQuery>(ThreadConnection.get());

    // Set before FormCreate(), which moves to the results tab in single-query mode.
    lgTab->setCurrentWidget(lgDesign);
    retranslate();
    l10n::registerRetranslate(this, [this] { retranslate(); });
    // Installed on the application because key events go to the child that has the focus, and the
    // shortcuts must work from each of them. The destructor removes it.
    qApp->installEventFilter(this);
    // Comes last because it loads a query into the widgets or fills the list, and both need the
    // window built and the members set.
    FormCreate();
}

TFzelQueryEditor::~TFzelQueryEditor()
{
    // Removed first, so that no key event reaches eventFilter() while the members it uses are
    // going away.
    qApp->removeEventFilter(this);
    // A run still going is cancelled and its end shows nothing: the window is going.
    if (CalculationTask)
        FinalResult = 2;
    // A failure the task has posted may turn the 2 into 1 in here. Either value skips the branch
    // that would create a new model and show the rows.
    stopRun();
    // The views and their model go before the query they read (the window's children
    // would go only after it).
    delete VSql;
    // The pointers are cleared after the delete so that code still running during destruction
    // cannot use a freed widget.
    VSql = nullptr;
    delete GPivot;
    GPivot = nullptr;
    delete DataSource1;
    DataSource1 = nullptr;
    q1.reset();
}

void TFzelQueryEditor::buildWindow()
{
    // A file name is never cut: a cut path would name another file.
    TRequetes = NewQueryList(this, 0);
    // The column names are the keys by which ShowQuery() writes and CollectQuery() reads the rows,
    // and by which retranslate() finds the grid columns. Renaming one means changing it in those
    // places too.
    vtParams = new MemTable({{QStringLiteral("name"), QMetaType::QString, 50},
                             {QStringLiteral("type"), QMetaType::QString, 20},
                             {QStringLiteral("label"), QMetaType::QString, 50},
                             {QStringLiteral("default"), QMetaType::QString, 50}},
                            this);
    vtTypes = new MemTable({{QStringLiteral("typ"), QMetaType::QString, 20},
                            {QStringLiteral("name"), QMetaType::QString, 50}},
                           this);
    vtFields = new MemTable({{QStringLiteral("name"), QMetaType::QString, 40},
                             {QStringLiteral("type"), QMetaType::QString, 20},
                             {QStringLiteral("format"), QMetaType::QString, 20},
                             {QStringLiteral("Libelle"), QMetaType::QString, 100},
                             {QStringLiteral("Total"), QMetaType::Bool, 0},
                             {QStringLiteral("compter"), QMetaType::Bool, 0},
                             {QStringLiteral("grouper"), QMetaType::Bool, 0},
                             {QStringLiteral("iskey"), QMetaType::Bool, 0},
                             {QStringLiteral("allowModification"), QMetaType::Bool, 0},
                             {QStringLiteral("isInvisible"), QMetaType::Bool, 0}},
                            this);
    vtParams->setEditable(true);
    vtFields->setEditable(true);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    dxLayoutControl1 = new QWidget(this);
    dxLayoutControl1->setObjectName(QStringLiteral("dxLayoutControl1"));
    outer->addWidget(dxLayoutControl1);
    auto *root = new QVBoxLayout(dxLayoutControl1);

    // Top: the chooser.
    auto *top = new QHBoxLayout;
    auto *lQueries = new QLabel(dxLayoutControl1);
    lQueries->setObjectName(QStringLiteral("lQueries"));
    top->addWidget(lQueries);
    lcbQueries = new kest::ui::LookupComboBox(dxLayoutControl1);
    lcbQueries->setObjectName(QStringLiteral("lcbQueries"));
    top->addWidget(lcbQueries, 1);
    root->addLayout(top);

    // Middle: the tabs, at the bottom edge.
    lgTab = new QTabWidget(dxLayoutControl1);
    lgTab->setObjectName(QStringLiteral("lgTab"));
    lgTab->setTabPosition(QTabWidget::South);
    lgResults = new QWidget(lgTab);
    lgResults->setObjectName(QStringLiteral("lgResults"));
    lgPivot = new QWidget(lgTab);
    lgPivot->setObjectName(QStringLiteral("lgPivot"));
    lgDesign = new QWidget(lgTab);
    lgDesign->setObjectName(QStringLiteral("lgDesign"));
    // retranslate() sets the tab texts by the positions 0, 1 and 2, so the order here and there
    // must agree. The tabs start without text and get it from there.
    lgTab->addTab(lgResults, QString());
    lgTab->addTab(lgPivot, QString());
    lgTab->addTab(lgDesign, QString());
    root->addWidget(lgTab, 1);
    // Must run before retranslate(), which sets texts on the pivot buttons and on the grid's
    // navigator without testing for null.
    buildResults();

    // The design tab: the SQL editor over the design zone, the structure on the right.
    auto *designLayout = new QHBoxLayout(lgDesign);
    designLayout->setContentsMargins(0, 0, 0, 0);
    auto *left = new QSplitter(Qt::Vertical, lgDesign);
    EQuery = new QsciScintilla(left);
    EQuery->setObjectName(QStringLiteral("EQuery"));
    // The editor is the lexer's parent and frees it. The fonts are set before the lexer is
    // attached.
    auto *lexer = new QueryLexer(EQuery);
    QFont mono(QStringLiteral("Courier New"));
    mono.setStyleHint(QFont::TypeWriter);
    mono.setPointSize(10);
    lexer->setDefaultFont(mono);
    lexer->setFont(mono);
    EQuery->setLexer(lexer);
    EQuery->setMarginType(0, QsciScintilla::NumberMargin);
    EQuery->setMarginLineNumbers(0, true);
    // The margin width is measured from this sample text, so line numbers of up to five digits
    // fit.
    EQuery->setMarginWidth(0, QStringLiteral("00000"));
    EQuery->setIndentationsUseTabs(false);
    EQuery->setTabWidth(4);
    EQuery->setAutoIndent(true);
    // Line ends are "\n", the separator that ShowQuery() and CollectQuery() pass when they compare
    // and fill the editor text.
    EQuery->setEolMode(QsciScintilla::EolUnix);
    EQuery->setUtf8(true);

    lgEditBottom = new QWidget(left);
    lgEditBottom->setObjectName(QStringLiteral("lgEditBottom"));
    auto *bottomLayout = new QVBoxLayout(lgEditBottom);
    auto *infoRow = new QHBoxLayout;
    VMainInfo = new kest::ui::VerticalGrid(lgEditBottom);
    VMainInfo->setObjectName(QStringLiteral("VMainInfo"));
    {
        using Row = kest::ui::VerticalGrid::Row;
        Row file;
        file.name = QStringLiteral("filename");
        // Gives the file name row its button; the buttonClicked handler below reacts to this row's
        // name and ignores others.
        file.edit.buttons = {kest::ui::EditButton{}};
        VMainInfo->addRow(file);
        // These names are keys: ShowQuery(), CollectQuery() and retranslate() address the rows by
        // the same strings.
        for (const char *name : {"name", "name_en", "desc", "desc_en", "category", "category_en"}) {
            Row r;
            r.name = QLatin1String(name);
            VMainInfo->addRow(r);
        }
    }
    infoRow->addWidget(VMainInfo, 1);
    auto *buttons = new QVBoxLayout;
    bNew = new QPushButton(lgEditBottom);
    bNew->setObjectName(QStringLiteral("bNew"));
    bSave = new QPushButton(lgEditBottom);
    bSave->setObjectName(QStringLiteral("bSave"));
    BShowStructure = new QPushButton(lgEditBottom);
    BShowStructure->setObjectName(QStringLiteral("BShowStructure"));
    BShowStructure->setCheckable(true);
    buttons->addWidget(bNew);
    buttons->addWidget(bSave);
    buttons->addWidget(BShowStructure);
    buttons->addStretch(1);
    infoRow->addLayout(buttons);
    bottomLayout->addLayout(infoRow);

    auto *gridsRow = new QHBoxLayout;
    // Sets up a design grid over a memory table. The two grids share one set of navigator buttons:
    // rows can be inserted, appended, deleted, posted and cancelled, while Edit and Refresh stay
    // hidden.
    auto makeGrid = [this](const QString &name, MemTable *table) {
        auto *grid = new kest::ui::DataGrid(lgEditBottom);
        grid->setObjectName(name);
        grid->setModel(table);
        grid->setEditable(true);
        kest::ui::GridNavigator *nav = grid->navigator();
        nav->show();
        for (int b : {kest::ui::GridNavigator::Insert, kest::ui::GridNavigator::Append, kest::ui::GridNavigator::Delete,
                      kest::ui::GridNavigator::Post, kest::ui::GridNavigator::Cancel})
            nav->setButtonVisible(b, true);
        nav->setButtonVisible(kest::ui::GridNavigator::Edit, false);
        nav->setButtonVisible(kest::ui::GridNavigator::Refresh, false);
        return grid;
    };
    VParams = makeGrid(QStringLiteral("VParams"), vtParams);
    {
        kest::ui::EditProperties types;
        types.kind = kest::ui::EditorKind::Lookup;
        // The list reads vtTypes, which PrepareTypesCombo() fills at the first show, with the
        // plain types and the declared lookups. The cell stores the code from "typ" and the list
        // shows "name".
        types.lookup = kest::ui::LookupList::fromModel(vtTypes, QStringLiteral("typ"), QStringLiteral("name"));
        types.lookup.dropDownRows = 20;
        VParams->setColumnEdit(QStringLiteral("type"), types);
    }
    VFields = makeGrid(QStringLiteral("VFields"), vtFields);
    {
        kest::ui::EditProperties types;
        // Result columns have four fixed types. Unlike a parameter, a column cannot take a lookup
        // type, so the list needs no table behind it.
        types.kind = kest::ui::EditorKind::Combo;
        for (const char *t : {"dat", "dbl", "int", "str"})
            types.lookup.items.append({QString::fromLatin1(t), QString::fromLatin1(t)});
        VFields->setColumnEdit(QStringLiteral("type"), types);
    }
    auto *paramsBox = new QVBoxLayout;
    auto *lParams = new QLabel(lgEditBottom);
    lParams->setObjectName(QStringLiteral("lParams"));
    paramsBox->addWidget(lParams);
    paramsBox->addWidget(VParams);
    auto *fieldsBox = new QVBoxLayout;
    auto *lFields = new QLabel(lgEditBottom);
    lFields->setObjectName(QStringLiteral("lFields"));
    fieldsBox->addWidget(lFields);
    fieldsBox->addWidget(VFields);
    gridsRow->addLayout(paramsBox, 1);
    gridsRow->addLayout(fieldsBox, 2);
    bottomLayout->addLayout(gridsRow, 1);
    left->addWidget(EQuery);
    left->addWidget(lgEditBottom);
    designLayout->addWidget(left, 1);

    GTables = new kest::ui::VerticalGrid(lgDesign);
    GTables->setObjectName(QStringLiteral("GTables"));
    GTables->setReadOnly(true);
    GTables->setMinimumWidth(260);
    // Hidden until the user presses the Structure button, which also loads it; opening the window
    // costs no query for it.
    GTables->hide();
    designLayout->addWidget(GTables);

    // The bottom bar.
    auto *bar = new QHBoxLayout;
    lStatus = new QLabel(dxLayoutControl1);
    lStatus->setObjectName(QStringLiteral("lStatus"));
    lTime = new QLabel(QStringLiteral("00:00.000"), dxLayoutControl1);
    lTime->setObjectName(QStringLiteral("lTime"));
    bInterrupt = new QPushButton(dxLayoutControl1);
    bInterrupt->setObjectName(QStringLiteral("bInterrupt"));
    bInterrupt->hide();
    bExecute = new QPushButton(dxLayoutControl1);
    bExecute->setObjectName(QStringLiteral("bExecute"));
    bExport = new QPushButton(dxLayoutControl1);
    bExport->setObjectName(QStringLiteral("bExport"));
    // Enabled once a run returns rows.
    bExport->setEnabled(false);
    pmExports = new QMenu(bExport);
    pmExports->setObjectName(QStringLiteral("pmExports"));
    ExporterauformatExcel1 = pmExports->addAction(QString());
    ExporterauformatExcel1->setObjectName(QStringLiteral("ExporterauformatExcel1"));
    ExporterauformatCSV1 = pmExports->addAction(QString());
    ExporterauformatCSV1->setObjectName(QStringLiteral("ExporterauformatCSV1"));
    bExport->setMenu(pmExports);
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // Sets how often the displayed time is refreshed. It does not measure: Timer1Timer() works
    // from the start time, so a late tick does no harm.
    Timer1->setInterval(1000);
    bar->addWidget(lStatus, 1);
    bar->addWidget(lTime);
    bar->addWidget(bInterrupt);
    bar->addWidget(bExecute);
    bar->addWidget(bExport);
    root->addLayout(bar);

    // The chooser's drop-down: a grid over the list of queries.
    kest::ui::LookupList list = QueryListLookup(TRequetes, true, 30, 640);
    lcbQueries->setLookup(list);
    lcbQueries->setClearOnDelete(false);

    // The signals are connected after the widgets have been filled and configured, so building the
    // window does not call these handlers.
    connect(lcbQueries, &kest::ui::LookupComboBox::valueChanged, this, [this] { lcbQueriesPropertiesChange(); });
    connect(bNew, &QPushButton::clicked, this, [this] { bNewClick(); });
    connect(bSave, &QPushButton::clicked, this, [this] { SaveQuery(); });
    connect(BShowStructure, &QPushButton::clicked, this, [this] { BShowStructureClick(); });
    connect(bExecute, &QPushButton::clicked, this, [this] { bExecuteClick(); });
    connect(bInterrupt, &QPushButton::clicked, this, [this] { bInterruptClick(); });
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    connect(ExporterauformatExcel1, &QAction::triggered, this, [this] { ExporterauformatExcel1Click(); });
    connect(ExporterauformatCSV1, &QAction::triggered, this, [this] { ExporterauformatCSV1Click(); });
    connect(lgTab, &QTabWidget::currentChanged, this, [this] { lgTabTabChanged(); });
    connect(VMainInfo, &kest::ui::VerticalGrid::valueChanged, this, [this] { markEditorsModified(); });
    connect(VMainInfo, &kest::ui::VerticalGrid::buttonClicked, this, [this](const QString &name, int) {
        if (name == u"filename")
            FileNameButtonClick();
    });
    // Changed cells and removed rows count as edits. The insertion of a row is not watched here;
    // CollectQuery() drops a row that was added and left empty.
    for (MemTable *t : {vtParams, vtFields}) {
        connect(t, &QAbstractItemModel::dataChanged, this, [this] { markEditorsModified(); });
        connect(t, &QAbstractItemModel::rowsRemoved, this, [this] { markEditorsModified(); });
    }
    // This signal comes only when the editor's state flips between modified and unmodified, which
    // is enough because CheckModified() reads the state itself.
    connect(EQuery, &QsciScintilla::modificationChanged, this, [this] { CheckModified(); });
}

void TFzelQueryEditor::retranslate()
{
    // Runs once from the constructor and again at each language change, so it only sets texts and
    // leaves the contents alone. The plain labels were local variables in buildWindow(), hence the
    // search by object name.
    setWindowTitle(ft(kForm, QStringLiteral("Éditeur de requêtes")));
    if (auto *l = findChild<QLabel *>(QStringLiteral("lQueries")))
        l->setText(ft(QStringLiteral("lQueries"), QStringLiteral("Requêtes")));
    lgTab->setTabText(0, ft(QStringLiteral("lgResults"), QStringLiteral("Résultats")));
    lgTab->setTabText(1, ft(QStringLiteral("lgPivot"), QStringLiteral("Pivot")));
    lgTab->setTabText(2, ft(QStringLiteral("lgDesign"), QStringLiteral("Conception")));
    VMainInfo->setRowCaption(QStringLiteral("filename"), ft(QStringLiteral("VMainInfoFileName"), QStringLiteral("Nom du fichier")));
    VMainInfo->setRowCaption(QStringLiteral("name"), ft(QStringLiteral("VMainInfoName"), QStringLiteral("Nom")));
    VMainInfo->setRowCaption(QStringLiteral("name_en"), ft(QStringLiteral("VMainInfoNameEN"), QStringLiteral("EN")));
    VMainInfo->setRowCaption(QStringLiteral("desc"), ft(QStringLiteral("VMainInfoDesc"), QStringLiteral("Description")));
    VMainInfo->setRowCaption(QStringLiteral("desc_en"), ft(QStringLiteral("VMainInfoDescEN"), QStringLiteral("EN")));
    VMainInfo->setRowCaption(QStringLiteral("category"), ft(QStringLiteral("VMainInfoCategory"), QStringLiteral("Category")));
    VMainInfo->setRowCaption(QStringLiteral("category_en"), ft(QStringLiteral("VMainInfoCategoryEN"), QStringLiteral("EN")));
    bNew->setText(ft(QStringLiteral("bNew"), QStringLiteral("Effacer")));
    bSave->setText(ft(QStringLiteral("bSave"), QStringLiteral("Enregistrer")));
    BShowStructure->setText(ft(QStringLiteral("BShowStructure"), QStringLiteral("Structure")));
    if (auto *l = findChild<QLabel *>(QStringLiteral("lParams")))
        l->setText(ft(QStringLiteral("lParams"), QStringLiteral("Paramètres")));
    if (auto *l = findChild<QLabel *>(QStringLiteral("lFields")))
        l->setText(ft(QStringLiteral("lFields"), QStringLiteral("Champs")));
    // Ties each grid column to its translation key and its French caption, so a new column needs a
    // line here as well as in its table.
    const struct {
        kest::ui::DataGrid *grid;
        const char *field;
        const char *component;
        const char *caption;
    } captions[] = {
        {VParams, "name", "VParamsName", "Nom"},           {VParams, "type", "VParamsType", "Type"},
        {VParams, "label", "VParamsLabel", "Libellé"},     {VParams, "default", "VParamsDefault", "Défaut"},
        {VFields, "name", "VFieldsName", "Nom"},           {VFields, "type", "VFieldsType", "Type"},
        {VFields, "format", "VFieldsFormat", "Format"},    {VFields, "Libelle", "VFieldsLibelle", "Libellé"},
        {VFields, "Total", "VFieldsTotal", "total"},       {VFields, "compter", "VFieldsCompter", "Compter"},
        {VFields, "grouper", "VFieldsGrouper", "Grouper"}, {VFields, "iskey", "VFieldsIsKey", "Key ?"},
        {VFields, "allowModification", "VFieldsAllowModification", "Modif ?"},
        {VFields, "isInvisible", "VFieldsIsInvisible", "Invisible ?"},
    };
    for (const auto &c : captions)
        c.grid->setColumnCaption(QLatin1String(c.field),
                                 ft(QLatin1String(c.component), QString::fromUtf8(c.caption)));
    bInterrupt->setText(ft(QStringLiteral("bInterrupt"), QStringLiteral("Interrompre")));
    bExecute->setText(ft(QStringLiteral("bExecute"), QStringLiteral("Exécuter")));
    bExport->setText(ft(QStringLiteral("bExport"), QStringLiteral("Exporter...")));
    ExporterauformatExcel1->setText(ft(QStringLiteral("ExporterauformatExcel1"), QStringLiteral("Exporter au format Excel")));
    ExporterauformatCSV1->setText(ft(QStringLiteral("ExporterauformatCSV1"), QStringLiteral("Exporter au format CSV")));
    bPivotToutOuvrir->setText(ft(QStringLiteral("bPivotToutOuvrir"), QStringLiteral("Tout ouvrir")));
    bPivotCloseAll->setText(ft(QStringLiteral("bPivotCloseAll"), QStringLiteral("Tout fermer")));
    BPivotOptions->setText(ft(QStringLiteral("BPivotOptions"), QStringLiteral("Options")));
    Voirlessoustotaux1->setText(ft(QStringLiteral("Voirlessoustotaux1"), QStringLiteral("Voir les sous-totaux")));
    Voirletotalgnral1->setText(ft(QStringLiteral("Voirletotalgnral1"), QStringLiteral("Voir le total général")));
    // addButton() numbers the custom buttons from 0, while the navigator counts them from
    // FirstCustom. The offset is added here and subtracted again in the click handler.
    VSql->navigator()->setButtonHint(kest::ui::GridNavigator::FirstCustom + EditModeButton,
                                     ft(QStringLiteral("VSqlEditMode"), QStringLiteral("Basculer en mode modification"), QStringLiteral("Hint")));
    VSql->navigator()->setButtonHint(kest::ui::GridNavigator::FirstCustom + BestFitButton,
                                     ft(QStringLiteral("VSqlBestFit"), QStringLiteral("Adaptation des colonnes"), QStringLiteral("Hint")));
    // lookup() is copied, changed and set again. The captions follow the order of the list's
    // columns, so they have to be changed together with QueryListLookup().
    kest::ui::LookupList list = lcbQueries->lookup();
    list.listCaptions = {ft(QStringLiteral("lcbQueriesName"), QStringLiteral("Nom")),
                         ft(QStringLiteral("lcbQueriesDesc"), QStringLiteral("Description")),
                         ft(QStringLiteral("lcbQueriesCategory"), QStringLiteral("Catégorie")),
                         ft(QStringLiteral("lcbQueriesOfficial"), QStringLiteral("Officielle"))};
    lcbQueries->setLookup(list);
}

// ---------------------------------------------------------------- life cycle

void TFzelQueryEditor::FormCreate()
{
    // With a single query the window is a viewer: editor, design tab and chooser are hidden, the
    // file is loaded and run. Otherwise the list of queries is filled and the user chooses. The
    // run is queued for the event loop, so the constructor has returned by then, and it is dropped
    // if the window is deleted first.
    if (!SingleQueryFileName.isEmpty()) {
        EQuery->hide();
        lgTab->setTabVisible(lgTab->indexOf(lgDesign), false);
        lcbQueries->hide();
        if (auto *l = findChild<QLabel *>(QStringLiteral("lQueries")))
            l->hide();
        LoadQuery(SingleQueryFileName);
        lgTab->setCurrentWidget(lgResults);
        // Runs once the host has declared its lookups.
        QTimer::singleShot(0, this, [this] { bExecuteClick(); });
    } else {
        RefreshQueryList();
    }
}

void TFzelQueryEditor::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Qt sends a show event each time the window appears again, for instance after being hidden;
    // the placement is restored and the types are listed only the first time.
    if (!m_shown) {
        m_shown = true;
        FormShow();
    }
}

void TFzelQueryEditor::FormShow()
{
    // Done at the first show and not in the constructor, because only by then is a possible MDI
    // frame around the window, and that frame is what placeWidget() has to return.
    if (m_storage)
        m_storage->RestorePlacement(*placeWidget(), kPlacePath);
    // The type list is built here once, so a lookup must be declared with AddLookup() before the
    // first show to be offered in it.
    PrepareTypesCombo();
    // The chooser ignores the mouse wheel (LookupComboBox never turns with it).
    lgEditBottom->hide();
    EQuery->setFocus();
}

QWidget *TFzelQueryEditor::placeWidget() const
{
    // Inside an MDI area the frame holds position and size, and the editor merely fills it. Saving
    // the editor's own geometry there would store a useless position.
    QWidget *p = parentWidget();
    return p && qobject_cast<QMdiSubWindow *>(p) ? p : const_cast<TFzelQueryEditor *>(this);
}

void TFzelQueryEditor::closeEvent(QCloseEvent *event)
{
    // FormCloseQuery() may refuse, and then nothing has been saved or cleared. FormClose() comes
    // before the base class call, while the window still has its geometry.
    bool canClose = true;
    FormCloseQuery(canClose);
    if (!canClose) {
        event->ignore();
        return;
    }
    FormClose();
    QWidget::closeEvent(event);
}

void TFzelQueryEditor::FormCloseQuery(bool &CanClose)
{
    // A run under way is cancelled on the server and waited for before the question.
    stopRun();
    // With nothing to save the window closes without a question. CanClose arrives as true, and
    // this method can only turn it to false.
    if (!CheckModified())
        return;
    switch (askModified()) {
    case 0: // Yes: closes unless the file could not be written
        SaveQuery();
        CanClose = !m_saveFailed;
        break;
    case 1: // No
        break;
    default:
        CanClose = false;
        break;
    }
}

void TFzelQueryEditor::FormClose()
{
    // Keeps the cleanup to one pass even if a second close event arrives.
    if (m_closed)
        return;
    m_closed = true;
    // A window that was never shown has had no placement restored, so its default geometry must
    // not overwrite the stored one.
    if (m_shown && m_storage)
        m_storage->SavePlacement(*placeWidget(), kPlacePath);
    FLookups.Clear();
}

// ---------------------------------------------------------------- lookups and types

void TFzelQueryEditor::AddLookup(const QString &Atyp, const QString &Aname, const QString &Asql)
{
    // The type code identifies a lookup, and the first declaration wins. The code matters because
    // parameters store it and ParamsDialog() searches by it; the name is for display.
    if (FLookups.findByName(Atyp)) {
        Dialogs::information(Fmt(Msg_LookupRedeclared(), Atyp), this);
        return;
    }
    FLookups.Add({Aname, Atyp, Asql});
}

void TFzelQueryEditor::PrepareTypesCombo()
{
    // The list is rebuilt from scratch: five plain types, then the lookups in the order of their
    // declaration. The codes are stored in query files, while the texts beside them follow the
    // language.
    vtTypes->beginUpdate();
    vtTypes->clear();
    const char *const plain[][2] = {{"int", "Entier"}, {"str", "Chaîne"}, {"dat", "Date"}, {"dbl", "Flottant"}, {"boo", "Booléen"}};
    for (const auto &p : plain)
        vtTypes->appendRecord({{QStringLiteral("typ"), QString::fromLatin1(p[0])},
                               {QStringLiteral("name"), LangText(QStringLiteral("@zelQueryEditor.Type_") + QLatin1String(p[0]),
                                                                 QString::fromUtf8(p[1]))}});
    for (int i = 0; i < FLookups.Count(); ++i)
        vtTypes->appendRecord({{QStringLiteral("typ"), FLookups.Items(i).typ}, {QStringLiteral("name"), FLookups.Items(i).name}});
    vtTypes->endUpdate();
}

// ---------------------------------------------------------------- the list of queries

void TFzelQueryEditor::RefreshQueryList()
{
    // Rebuilds the chooser's list from the files in the queries folder. It runs at start and after
    // each successful save, so new and renamed queries appear.
    const QString folder = IncludeTrailingBackslashEx(QueriesPath);
    TRequetes->beginUpdate();
    TRequetes->clear();
    QDir dir(folder);
    dir.setNameFilters({QStringLiteral("*.") + DefaultExtension});
    dir.setFilter(QDir::Files | QDir::Hidden | QDir::System);
    dir.setSorting(QDir::Unsorted);
    for (const QString &file : dir.entryList()) {
        const QString path = folder + file;
        // One try block per file: a file that cannot be read or parsed is reported by name, and
        // the loop goes on with the others.
        try {
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly))
                throw std::runtime_error(f.errorString().toStdString());
            const QByteArray bytes = f.readAll();
            pugi::xml_document doc;
            const pugi::xml_parse_result parsed = doc.load_buffer(bytes.constData(), size_t(bytes.size()));
            if (!parsed || !doc.document_element())
                throw std::runtime_error(parsed.description());
            const bool official = file.startsWith(OfficialPrefix);
            // A file may hold several queries, and each named one gets its own row. Three named
            // elements give three rows with the same path, and the path is what the chooser
            // returns.
            for (pugi::xml_node q = doc.document_element().child("query"); q; q = q.next_sibling("query")) {
                bool hasName = false;
                const QString name = attrText(q, "name", &hasName);
                // Only a missing attribute skips the element; an empty name is still listed.
                if (!hasName)
                    continue;
                bool hasEn = false;
                const QString nameEn = attrText(q, "name_en", &hasEn).trimmed();
                // The English name is used when the window is in English and that name holds more
                // than blanks. With name="Ventes" and name_en=" ", trimming leaves nothing and
                // "Ventes" is shown.
                TRequetes->appendRecord({{QStringLiteral("IsOfficial"), official},
                                         {QStringLiteral("filename"), path},
                                         {QStringLiteral("name"), InEnglish && hasEn && !nameEn.isEmpty() ? nameEn : name.trimmed()},
                                         {QStringLiteral("desc"), attrText(q, "desc").trimmed()},
                                         {QStringLiteral("category"), attrText(q, "category").trimmed()}});
            }
        } catch (const std::exception &e) {
            Dialogs::error(Fmt(Err_ReadingFile(), file, QString::fromUtf8(e.what())), this);
        }
    }
    // Ends the update opened before the loop. It is reached even when files fail, since their
    // exceptions are caught inside the loop.
    TRequetes->endUpdate();
}

void TFzelQueryEditor::lcbQueriesPropertiesChange()
{
    const QVariant file = lcbQueries->value();
    // An emptied chooser loads nothing and leaves the editors as they are.
    if (file.isNull() || file.toString().isEmpty())
        return;
    // Errors are shown here because an exception must not leave a Qt slot. In single-query mode
    // LoadQuery() is called directly, and its exception reaches whoever creates the window.
    try {
        LoadQuery(file.toString());
    } catch (const std::exception &e) {
        Dialogs::error(QString::fromUtf8(e.what()), this);
    }
}

void TFzelQueryEditor::LoadQuery(const QString &AFilename)
{
    // If this throws, ShowQuery() is not reached and the editors keep their former contents.
    FRequete.LoadFromFile(AFilename);
    ShowQuery();
}

// ---------------------------------------------------------------- model and editors

void TFzelQueryEditor::ShowQuery()
{
    // Filling the editors sends the same change signals as typing. While this flag is set,
    // markEditorsModified() ignores them; otherwise a freshly loaded query would count as edited.
    m_filling = true;
    VMainInfo->setValue(QStringLiteral("filename"), FRequete.FFileName);
    VMainInfo->setValue(QStringLiteral("name"), FRequete.FName);
    VMainInfo->setValue(QStringLiteral("name_en"), FRequete.FName_EN);
    VMainInfo->setValue(QStringLiteral("desc"), FRequete.FDescription);
    VMainInfo->setValue(QStringLiteral("desc_en"), FRequete.FDescription_EN);
    VMainInfo->setValue(QStringLiteral("category"), FRequete.FCategory);
    VMainInfo->setValue(QStringLiteral("category_en"), FRequete.FCategory_EN);
    EQuery->setText(TrimQueryText(FRequete.FQuery, QStringLiteral("\n")));

    // A cell still open for editing belongs to a row about to be cleared, so its input is dropped.
    // A caller that wants to keep it has to call commitGrids() and CollectQuery() first, as
    // SaveQuery() does.
    VParams->cancelEdit();
    vtParams->beginUpdate();
    vtParams->clear();
    for (int i = 0; i < FRequete.FParams.Count(); ++i) {
        const TSQLParam &p = FRequete.FParams.Items(i);
        QVariantHash row{{QStringLiteral("name"), p.name}, {QStringLiteral("type"), p.typ}, {QStringLiteral("label"), p.libelle}};
        // A null default stays out of the row altogether, so the cell remains unset.
        const QString def = p.defaultValue.isNull() ? QString() : p.defaultValue.toString();
        if (!def.isEmpty())
            row.insert(QStringLiteral("default"), def);
        vtParams->appendRecord(row);
    }
    vtParams->endUpdate();

    VFields->cancelEdit();
    vtFields->beginUpdate();
    vtFields->clear();
    for (int i = 0; i < FRequete.FColumns.Count(); ++i) {
        const TSQLColumn &c = FRequete.FColumns.Items(i);
        vtFields->appendRecord({{QStringLiteral("name"), c.name},
                                {QStringLiteral("type"), c.typ},
                                {QStringLiteral("format"), c.format},
                                {QStringLiteral("Libelle"), c.libelle},
                                {QStringLiteral("Total"), c.total},
                                {QStringLiteral("compter"), c.count},
                                {QStringLiteral("grouper"), c.group},
                                {QStringLiteral("iskey"), c.iskey},
                                {QStringLiteral("allowModification"), c.allowModification},
                                {QStringLiteral("isInvisible"), c.isInvisible}});
    }
    vtFields->endUpdate();
    m_filling = false;
    // What is on screen now equals the model. The call is needed for the SQL editor, whose
    // modified state is its own and is not covered by m_filling.
    ClearModified();
}

void TFzelQueryEditor::CollectQuery()
{
    // The reverse of ShowQuery(). It reads the tables and not the open cell editors, so
    // commitGrids() has to run first or the cell being typed in is missed.
    auto text = [this](const char *row) { return VMainInfo->value(QLatin1String(row)).toString(); };
    FRequete.FFileName = text("filename");
    FRequete.FName = text("name");
    FRequete.FName_EN = text("name_en");
    FRequete.FDescription = text("desc");
    FRequete.FDescription_EN = text("desc_en");
    FRequete.FCategory = text("category");
    FRequete.FCategory_EN = text("category_en");

    const QString shown = TrimQueryText(EQuery->text(), QStringLiteral("\n"));
    if (shown != EQuery->text()) {
        const bool modified = EQuery->isModified();
        EQuery->setText(shown);
        EQuery->setModified(modified);
    }
    FRequete.FQuery = TrimQueryText(shown);

    // The values last entered survive an edit of the parameter list.
    QHash<QString, QVariant> remembered;
    for (int i = 0; i < FRequete.FParams.Count(); ++i) {
        const TSQLParam &p = FRequete.FParams.Items(i);
        if (!p.defaultValue.isNull())
            remembered.insert(p.name, p.defaultValue);
    }
    // The list is built anew in the order of the grid rows, which is also the order in which
    // ParamsDialog() shows the inputs.
    FRequete.FParams.Clear();
    for (int row = 0; row < vtParams->recordCount(); ++row) {
        // A row added and left untouched is no parameter (a dataset would have dropped it).
        if (emptyRow(vtParams, row))
            continue;
        TSQLParam &p = FRequete.FParams.Add();
        p.name = vtParams->value(row, QStringLiteral("name")).toString();
        p.typ = vtParams->value(row, QStringLiteral("type")).toString();
        p.libelle = vtParams->value(row, QStringLiteral("label")).toString();
        const QString def = vtParams->value(row, QStringLiteral("default")).toString();
        if (const auto it = remembered.constFind(p.name); it != remembered.constEnd())
            p.defaultValue = *it;
        else if (!def.isEmpty())
            p.defaultValue = def;
    }
    // Columns are rebuilt in full too, so a row deleted in the grid disappears from the model.
    // Nothing outside the grid is kept for them.
    FRequete.FColumns.Clear();
    for (int row = 0; row < vtFields->recordCount(); ++row) {
        if (emptyRow(vtFields, row))
            continue;
        TSQLColumn &c = FRequete.FColumns.Add();
        c.name = vtFields->value(row, QStringLiteral("name")).toString();
        c.typ = vtFields->value(row, QStringLiteral("type")).toString();
        c.format = vtFields->value(row, QStringLiteral("format")).toString();
        c.libelle = vtFields->value(row, QStringLiteral("Libelle")).toString();
        c.total = vtFields->value(row, QStringLiteral("Total")).toBool();
        c.count = vtFields->value(row, QStringLiteral("compter")).toBool();
        c.group = vtFields->value(row, QStringLiteral("grouper")).toBool();
        c.iskey = vtFields->value(row, QStringLiteral("iskey")).toBool();
        c.allowModification = vtFields->value(row, QStringLiteral("allowModification")).toBool();
        c.isInvisible = vtFields->value(row, QStringLiteral("isInvisible")).toBool();
    }
}

void TFzelQueryEditor::markEditorsModified()
{
    // Changes made by ShowQuery() itself are not edits.
    if (m_filling)
        return;
    EditorsModified = true;
    CheckModified();
}

bool TFzelQueryEditor::CheckModified()
{
    // Edits are tracked in two places: the SQL editor knows its own state, and EditorsModified
    // stands for the grids and the properties. The Save button is brought into line at each call,
    // so this is called for that effect as well as for its answer.
    const bool modified = EQuery->isModified() || EditorsModified;
    bSave->setEnabled(modified);
    return modified;
}

void TFzelQueryEditor::ClearModified()
{
    // Both sources are reset, since one of them alone would keep the query counted as modified.
    EQuery->setModified(false);
    EditorsModified = false;
    CheckModified();
}

void TFzelQueryEditor::commitGrids()
{
    // Writes the cell still open in either grid into its table. Without it, a value typed just
    // before Ctrl+S or Ctrl+E would be lost.
    VParams->commitEdit();
    VFields->commitEdit();
}

// ---------------------------------------------------------------- saving

bool TFzelQueryEditor::SaveQuery()
{
    // Reset at the start, so that after the call it tells a failed write from a save that the user
    // gave up; both return false.
    m_saveFailed = false;
    // A query without a file name asks for one first. Cancelling that dialog returns before the
    // editors are collected, so nothing has changed.
    if (VMainInfo->value(QStringLiteral("filename")).toString().trimmed().isEmpty()) {
        QString chosen = Dialogs::saveFile(QString(), QueriesPath, QStringLiteral("*.") + DefaultExtension, this);
        if (chosen.isEmpty())
            return false;
        if (!chosen.contains(u'.'))
            chosen += u'.' + DefaultExtension;
        VMainInfo->setValue(QStringLiteral("filename"), chosen);
    }
    // The order matters: open cells go to the tables, then the tables to the model, and
    // ShowQuery() may then refill the editors without losing input.
    commitGrids();
    CollectQuery();
    // Also covers a name typed into the row by hand. With the default extension "sql", "sales"
    // becomes "sales.sql", and ShowQuery() then displays the completed name.
    if (ExtractExtensionNoDot(FRequete.FFileName).isEmpty())
        FRequete.FFileName += u'.' + DefaultExtension;
    ShowQuery();
    // A name with a slash is used as it is; a bare one is put into the queries folder. Only the
    // target gets the folder, so the model keeps the bare name.
    const QString target = FRequete.FFileName.contains(u'/')
                               ? FRequete.FFileName
                               : IncludeTrailingBackslashEx(QueriesPath) + FRequete.FFileName;
    try {
        FRequete.SaveToFile(target);
    } catch (const std::exception &e) {
        // Nothing was written: the edits still count as unsaved.
        m_saveFailed = true;
        // Set by hand because ShowQuery() above has just cleared both modification states.
        EditorsModified = true;
        CheckModified();
        Dialogs::error(QString::fromUtf8(e.what()), this);
        return false;
    }
    // A new file or a changed name shows in the chooser only after the folder has been read again.
    RefreshQueryList();
    ClearModified();
    return true;
}

void TFzelQueryEditor::FileNameButtonClick()
{
    const QString current = VMainInfo->value(QStringLiteral("filename")).toString();
    QString start = QueriesPath;
    // The dialog starts at the current file, resolved by the same rule as in SaveQuery(): a path
    // is taken as it is, a bare name lies in the queries folder.
    if (!current.trimmed().isEmpty())
        start = current.contains(u'/') ? current : IncludeTrailingBackslashEx(QueriesPath) + current;
    QString chosen = Dialogs::saveFile(QString(), start, QStringLiteral("*.") + DefaultExtension, this);
    if (chosen.isEmpty())
        return;
    if (ExtractExtensionNoDot(chosen).isEmpty())
        chosen += u'.' + DefaultExtension;
    // Only the row changes here. The file is written when the query is saved.
    VMainInfo->setValue(QStringLiteral("filename"), chosen);
}

int TFzelQueryEditor::askModified()
{
    // Returns 0 for Yes, 1 for No and 2 for anything else. Closing the box therefore counts as
    // Cancel, the answer that loses nothing.
    switch (Dialogs::confirm(Ask_SaveModified(), Dialogs::Buttons::YesNoCancel, Title_Modified(),
                             Dialogs::Icon::Warning, this)) {
    case Dialogs::Answer::Yes: return 0;
    case Dialogs::Answer::No: return 1;
    default: return 2;
    }
}

void TFzelQueryEditor::bNewClick()
{
    // The editors are emptied only if there was nothing to save, the save succeeded or the user
    // said No. A failed or abandoned save and a Cancel all leave by return.
    if (CheckModified()) {
        switch (askModified()) {
        case 0:
            if (!SaveQuery())
                return;
            break;
        case 1: break;
        default: return;
        }
    }
    FRequete.Clear();
    ShowQuery();
    lgTab->setCurrentWidget(lgDesign);
    EQuery->setFocus();
}


// ---------------------------------------------------------------- structure

void TFzelQueryEditor::BShowStructureClick()
{
    // The structure is read again each time the button goes down, so tables created since then
    // appear. Releasing the button only hides the panel.
    if (BShowStructure->isChecked())
        LoadTableStructure();
    GTables->setVisible(BShowStructure->isChecked());
}

void TFzelQueryEditor::LoadTableStructure()
{
    if (!MyConnection)
        return;
    // The user's tables and views; those outside "public" are named with their schema.
    kest::db::PgQuery tables(MyConnection);
    // The backslash makes the underscore literal: "pg_toast" is left out, while a schema such as
    // "pgstats" stays. A bare underscore would match any character. The sort key is the displayed
    // name, so "public" tables are ordered without their schema.
    tables.setSql(QStringLiteral(
        "SELECT table_schema::text AS s, table_name::text AS t FROM information_schema.tables "
        "WHERE table_schema NOT IN ('pg_catalog','information_schema') AND table_schema NOT LIKE 'pg\\_%' "
        "ORDER BY CASE WHEN table_schema='public' THEN table_name ELSE table_schema||'.'||table_name END"));
    GTables->beginUpdate();
    GTables->clearRows();
    GTables->endUpdate();
    QStringList categories;
    try {
        tables.open();
        // One query object serves the whole loop: it is bound, opened and closed once per table.
        kest::db::PgQuery columns(MyConnection);
        columns.setSql(QStringLiteral(
            "SELECT column_name,data_type,character_maximum_length FROM information_schema.columns "
            "WHERE table_name=:tablename and table_schema=:schema"));
        for (; !tables.eof(); tables.next()) {
            const QString schema = tables.field(QStringLiteral("s")).asString();
            const QString table = tables.field(QStringLiteral("t")).asString();
            // "orders" in "public" is shown as "orders", and the same table in the schema "sales"
            // as "sales.orders".
            const QString shown = schema == u"public" ? table : schema + u'.' + table;
            lStatus->setText(shown);
            // The loop does not return to the event loop, so the label has to be painted directly
            // to show progress.
            lStatus->repaint();
            // The prefix keeps category names apart from row names. Without it, the table "id" in
            // a schema "orders" and the column "id" of the public table "orders" would both be
            // called "orders.id".
            const QString category = QStringLiteral("table:") + shown;
            GTables->addCategory(category, shown);
            categories.append(category);
            columns.bind(QStringLiteral("tablename"), table);
            columns.bind(QStringLiteral("schema"), schema);
            columns.open();
            for (; !columns.eof(); columns.next()) {
                const QString column = columns.field(QStringLiteral("column_name")).asString();
                QString type = columns.field(QStringLiteral("data_type")).asString();
                // The length is part of the displayed type: 50 gives "varchar(50)", and a null
                // length, meaning no limit, gives "TEXT". Other types appear under the server's
                // name.
                if (type == u"character varying")
                    type = columns.field(QStringLiteral("character_maximum_length")).isNull()
                               ? QStringLiteral("TEXT")
                               : QStringLiteral("varchar(") + columns.field(QStringLiteral("character_maximum_length")).asString()
                                     + u')';
                kest::ui::VerticalGrid::Row row;
                row.name = shown + u'.' + column;
                row.caption = column;
                GTables->addRow(row, category);
                GTables->setValue(row.name, type);
            }
            // Closed before the next table's values are bound and the query is opened again.
            columns.close();
        }
    } catch (const std::exception &e) {
        Dialogs::error(kest::db::userErrorText(e), this);
    }
    // Placed after the try block, so the tables listed before a failure are collapsed as well.
    for (const QString &c : std::as_const(categories))
        GTables->setCategoryExpanded(c, false);
}

// ---------------------------------------------------------------- keyboard

bool TFzelQueryEditor::eventFilter(QObject *watched, QEvent *event)
{
    // The filter sits on the application and sees the events of each of its objects, so the cheap
    // test on the event type comes first.
    if (event->type() != QEvent::KeyRelease && event->type() != QEvent::KeyPress)
        return false;
    auto *w = qobject_cast<QWidget *>(watched);
    // Keys meant for other windows pass through. isAncestorOf() is true only within the same
    // window, so a dialog opened from here keeps its keys too.
    if (!w || (w != this && !isAncestorOf(w)))
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    const bool ctrl = key->modifiers() & Qt::ControlModifier;
    const bool ctrlEnter = ctrl && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter);
    // The actions run on release, but Ctrl+Enter and F12 are swallowed on the press as well;
    // otherwise the editor would already have inserted a line break. Other shortcuts still reach
    // the focused widget on their press.
    if (event->type() == QEvent::KeyPress)
        // The keys that go no further are kept from the editor as they go down too.
        return ctrlEnter || key->key() == Qt::Key_F12;
    // A release the widget under the focus leaves travels up to its parents: it is
    // handled once, where it arrives first.
    const bool travelling = key == m_lastKey && key->timestamp() == m_lastKeyTime && m_lastKeyWidget
                            && w != m_lastKeyWidget && w->isAncestorOf(m_lastKeyWidget);
    // Qt passes the same event object from the child to its parents, so the address identifies it.
    // The timestamp is compared too, because a later event may be placed at the same address.
    // Without this, one Ctrl+Enter left by a child would switch the tab at each level.
    m_lastKey = key;
    m_lastKeyTime = key->timestamp();
    m_lastKeyWidget = w;
    if (travelling)
        return false;
    return EQueryKeyUp(key->key(), key->modifiers());
}

bool TFzelQueryEditor::EQueryKeyUp(int key, Qt::KeyboardModifiers modifiers)
{
    // Drops flags such as the one for the numeric keypad, which would make the exact comparison
    // for Ctrl+E fail.
    const Qt::KeyboardModifiers mods = modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const bool ctrl = mods & Qt::ControlModifier;
    bool stop = false;
    // Ctrl+E must come with no other modifier, while the combinations below only need Ctrl among
    // those held: Ctrl+Shift+S saves too.
    if (key == Qt::Key_E && mods == Qt::ControlModifier) {
        if (bExecute->isEnabled())
            bExecuteClick();
    } else if (key == Qt::Key_S && ctrl) {
        SaveQuery();
    } else if (key == Qt::Key_N && ctrl) {
        bNewClick();
    } else if ((key == Qt::Key_Return || key == Qt::Key_Enter) && ctrl) {
        // From the design tab it goes to the results; from the results or the pivot it goes to the
        // design.
        lgTab->setCurrentWidget(lgTab->currentWidget() == lgDesign ? lgResults : lgDesign);
        if (lgTab->currentWidget() == lgDesign)
            EQuery->setFocus();
        stop = true;
    } else if (key == Qt::Key_F12) {
        // isHidden() tells whether the panel itself was hidden. isVisible() would also be false
        // while another tab is in front, and the toggle would then stick.
        lgEditBottom->setVisible(lgEditBottom->isHidden());
        stop = true;
    }
    CheckModified();
    // True for just the two keys whose press eventFilter() swallows, so their press and release
    // are treated alike.
    return stop;
}

// ---------------------------------------------------------------- the results tabs

void TFzelQueryEditor::buildResults()
{
    auto *resultsLayout = new QVBoxLayout(lgResults);
    resultsLayout->setContentsMargins(0, 0, 0, 0);
    VSql = new kest::ui::DataGrid(lgResults);
    VSql->setObjectName(QStringLiteral("VSql"));
    VSql->setFilterRowVisible(true);
    VSql->setFilterDelay(500);
    VSql->setFilterOperatorChoice(true);
    VSql->setIncrementalSearch(true);
    kest::ui::setCheckSelector(*VSql, true);
    VSql->setRowIndicatorVisible(true);
    VSql->setFooterVisible(true);
    VSql->setGroupFooterMode(kest::ui::GroupFooterMode::Always);
    VSql->setGroupByBoxVisible(true);
    kest::ui::GridNavigator *nav = VSql->navigator();
    nav->show();
    // Walks through the built-in buttons and leaves Post, Cancel and Refresh visible. The custom
    // buttons start at FirstCustom and are added afterwards.
    for (int b = kest::ui::GridNavigator::First; b < kest::ui::GridNavigator::FirstCustom; ++b)
        nav->setButtonVisible(b, b == kest::ui::GridNavigator::Post || b == kest::ui::GridNavigator::Cancel
                                     || b == kest::ui::GridNavigator::Refresh);
    nav->setInfoPanelFormat(QStringLiteral("[RecordCount]"));
    nav->setInfoPanelVisible(true);
    EditModeButton = nav->addButton(QStringLiteral("Basculer en mode modification"));
    BestFitButton = nav->addButton(QStringLiteral("Adaptation des colonnes"));
    nav->setClickHandler([this](int button, bool &done) {
        // Custom buttons are handled here and marked as done; for built-in ones done is left alone
        // and the navigator goes on with its own action.
        if (button >= kest::ui::GridNavigator::FirstCustom) {
            VSqlNavigatorButtonsButtonClick(button - kest::ui::GridNavigator::FirstCustom);
            done = true;
        }
    });
    resultsLayout->addWidget(VSql);
    // The row passed on is the source row, which is an index into q1 and stays right when the grid
    // is sorted or filtered.
    connect(VSql, &kest::ui::DataGrid::cellDoubleClicked, this, [this](int sourceRow, const QString &) {
        VSqlDblClick(sourceRow);
    });

    auto *pivotLayout = new QVBoxLayout(lgPivot);
    pivotLayout->setContentsMargins(0, 0, 0, 0);
    auto *pivotBar = new QHBoxLayout;
    bPivotToutOuvrir = new QPushButton(lgPivot);
    bPivotToutOuvrir->setObjectName(QStringLiteral("bPivotToutOuvrir"));
    bPivotCloseAll = new QPushButton(lgPivot);
    bPivotCloseAll->setObjectName(QStringLiteral("bPivotCloseAll"));
    BPivotOptions = new QPushButton(lgPivot);
    BPivotOptions->setObjectName(QStringLiteral("BPivotOptions"));
    pivotBar->addWidget(bPivotToutOuvrir);
    pivotBar->addWidget(bPivotCloseAll);
    pivotBar->addWidget(BPivotOptions);
    pivotBar->addStretch(1);
    pivotLayout->addLayout(pivotBar);
    GPivot = new kest::ui::PivotGrid(lgPivot);
    GPivot->setObjectName(QStringLiteral("GPivot"));
    GPivot->setCellDrawHook(&HighlightFocusedPivotRow);
    pivotLayout->addWidget(GPivot, 1);
    pmPivotOptions = new QMenu(BPivotOptions);
    pmPivotOptions->setObjectName(QStringLiteral("pmPivotOptions"));
    Voirlessoustotaux1 = pmPivotOptions->addAction(QString());
    Voirlessoustotaux1->setObjectName(QStringLiteral("Voirlessoustotaux1"));
    Voirletotalgnral1 = pmPivotOptions->addAction(QString());
    Voirletotalgnral1->setObjectName(QStringLiteral("Voirletotalgnral1"));
    // Checked before the signals are connected. In addition, triggered comes from a user's choice
    // and not from setChecked(), so the start state calls no handler.
    for (QAction *a : {Voirlessoustotaux1, Voirletotalgnral1}) {
        a->setCheckable(true);
        a->setChecked(true);
    }
    connect(bPivotToutOuvrir, &QPushButton::clicked, this, [this] { bPivotToutOuvrirClick(); });
    connect(bPivotCloseAll, &QPushButton::clicked, this, [this] { bPivotCloseAllClick(); });
    connect(BPivotOptions, &QPushButton::clicked, this, [this] { BPivotOptionsClick(); });
    connect(Voirlessoustotaux1, &QAction::triggered, this, [this] { Voirlessoustotaux1Click(); });
    connect(Voirletotalgnral1, &QAction::triggered, this, [this] { Voirletotalgnral1Click(); });
}

// ---------------------------------------------------------------- running

QString TFzelQueryEditor::ElapsedText(qint64 milliseconds)
{
    // Minutes, seconds and milliseconds without hours: 3725250 ms, which is 1 h 2 min 5.250 s,
    // gives "02:05.250". The remainder keeps the number within one day and within int.
    return FormatDateTime(QStringLiteral("nn:ss.zzz"), QTime(0, 0).addMSecs(int(milliseconds % 86400000)));
}

void TFzelQueryEditor::bExecuteClick()
{
    // Ctrl+E and the queued start in single-query mode also come here, so hiding the button is not
    // enough to prevent a second run.
    if (Executing)
        return;
    if (EQuery->text().trimmed().isEmpty())
        return;
    // The model is collected first, since it decides whether values have to be asked for. Without
    // parameters the text goes straight to q1; otherwise ParamsDialog() sets text and values, and
    // a cancel there leaves q1 and the shown result untouched.
    try {
        commitGrids();
        CollectQuery();
        if (FRequete.FParams.Count() == 0) {
            q1->setSql(EQuery->text());
        } else if (!ParamsDialog()) {
            return;
        }
    } catch (const std::exception &e) {
        const QString text = kest::core::ErrorText(e);
        lStatus->setText(text);
        Dialogs::error(text, this);
        return;
    }
    RunQuery();
}

bool TFzelQueryEditor::ParamsDialog()
{
    // Asks for the parameter values and binds them to q1; false means the user cancelled. The
    // vectors fields and values run parallel to FRequete.FParams, so index i means the same
    // parameter in all three.
    const int n = FRequete.FParams.Count();
    std::vector<DialogParam> fields;
    for (int i = 0; i < n; ++i) {
        // These pointers lead to objects of a dialog, so none may be left over from an earlier
        // one.
        TSQLParam &p = FRequete.FParams.Items(i);
        p.editor = nullptr;
        p.query = nullptr;
        p.datasrc = nullptr;
        DialogParam f;
        f.libelle = p.libelle;
        f.typ = p.typ;
        // A text is never proposed again; every other input shows the last value.
        if (p.typ != u"str")
            f.proposed = p.defaultValue;
        // The type code doubles as the lookup's key, and a match brings the SQL that fills the
        // list. A code that is neither a lookup nor one of the five plain types is reported, and
        // the loop goes on.
        if (const TLookup *lookup = FLookups.findByName(p.typ)) {
            f.isLookup = true;
            f.listSql = lookup->sql;
        } else if (!QStringList{"str", "int", "dbl", "dat", "boo"}.contains(p.typ)) {
            Dialogs::information(Fmt(lt("Msg_LookupNotFound", "Lookup %s not found"), p.typ), this);
        }
        fields.push_back(f);
    }
    // Called with the finished dialog. The editors are published in FParams just while it is
    // shown, and the pointers are cleared afterwards because they would dangle once the dialog is
    // gone.
    const auto runner = [this, &fields](QDialog &dialog) {
        for (int i = 0; i < FRequete.FParams.Count(); ++i) {
            FRequete.FParams.Items(i).editor = fields[size_t(i)].editor;
            FRequete.FParams.Items(i).datasrc = fields[size_t(i)].datasrc;
        }
        // Inside the class this name means the member, which takes the place of exec() when it is
        // set. The free function of the same name therefore needs its full qualification below.
        const bool accepted = RunParamsDialog ? RunParamsDialog(dialog) : dialog.exec() == QDialog::Accepted;
        for (int i = 0; i < FRequete.FParams.Count(); ++i) {
            FRequete.FParams.Items(i).editor = nullptr;
            FRequete.FParams.Items(i).datasrc = nullptr;
        }
        return accepted;
    };
    std::vector<DialogValue> values;
    if (!kest::tools::RunParamsDialog(this, MyConnection, fields, values, runner))
        return false;

    // The values, in list order; an undeclared "lu_" type goes as NULL, any other unknown
    // type is not bound.
    struct Binding {
        int param;
        QVariant value;
    };
    // Collected first and applied later, so that the names can be tried out before q1 is touched.
    // The index leads back to the parameter, as some may have been left out.
    std::vector<Binding> bindings;
    for (int i = 0; i < n; ++i) {
        const TSQLParam &p = FRequete.FParams.Items(i);
        if (values[size_t(i)].hasInput)
            bindings.push_back({i, values[size_t(i)].value});
        else if (p.typ.startsWith(u"lu_"))
            bindings.push_back({i, QVariant()});
    }
    // Every name is checked before the query changes, so a name the SQL does not hold
    // leaves the result on screen.
    kest::db::PgQuery check;
    check.setSql(EQuery->text());
    for (const Binding &b : bindings)
        check.bind(FRequete.FParams.Items(b.param).name, b.value);
    // The same text and names have just gone through the trial query. Setting the text comes
    // before the binding because the parameter names come from it.
    q1->setSql(EQuery->text());
    for (const Binding &b : bindings) {
        TSQLParam &p = FRequete.FParams.Items(b.param);
        q1->bind(p.name, b.value);
        // Remembered for the next run: it becomes the proposed value for types other than "str",
        // and CollectQuery() carries it over by name.
        p.defaultValue = b.value;
    }
    return true;
}

void TFzelQueryEditor::ResetResultGrid()
{
    // Brings the grid back to neutral. Groups, totals and filters refer to the columns of the last
    // result and would not fit the next one, so they go before the model is detached.
    VSql->setEditable(false);
    VSql->setGroupFields({});
    VSql->setGroupSummaries({});
    VSql->setFooterSummaries({});
    VSql->clearFilters();
    VSql->setModel(nullptr);
}

void TFzelQueryEditor::RunQuery()
{
    // Starts a run of q1, whose text and values must already be set, and returns at once. From
    // here until OmniEventMonitor1TaskTerminated(), the GUI thread must leave the query's data
    // alone.
    Executing = true;
    lStatus->setText(lt("msg_Executing", "Exécution..."));
    q1->setConnection(ThreadConnection.get());
    StartTime = QDateTime::currentDateTime();
    m_startMs = QDateTime::currentMSecsSinceEpoch();
    Timer1->start();
    bExecute->hide();
    bInterrupt->show();
    bExport->setEnabled(false);
    // 0 means the run went well, 1 that it failed and 2 that it was interrupted. Only 0 lets the
    // rows be shown.
    FinalResult = 0;
    CalculationError.clear();
    ResetResultGrid();
    // The views and their model let go of the query: it tells its listeners on the
    // thread that opens it.
    GPivot->setModel(nullptr);
    // Deleted after both views have let go of it, and created again for the new result when the
    // run ends.
    delete DataSource1;
    DataSource1 = nullptr;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    // Override cursors are stacked, so each one set must be restored exactly once. The flag
    // records that this one is still due.
    m_busyCursor = true;

    // The worker uses the plain pointer. It stays valid because the destructor waits for the
    // thread before it resets q1.
    kest::db::PgQuery *query = q1.get();
    // The worker does nothing but open the query. It touches no widget: an error travels as a
    // copied string in a queued call, which runs on the GUI thread.
    CalculationTask = QThread::create([this, query] {
        try {
            query->open();
        } catch (const std::exception &e) {
            const QString text = kest::core::ErrorText(e);
            QMetaObject::invokeMethod(this, [this, text] { taskMessage(1, text); }, Qt::QueuedConnection);
        }
    });
    CalculationTask->setObjectName(QStringLiteral("PgSQLQuery"));
    // Queued like the error, and posted after it to the same object. Qt delivers them in that
    // order, so FinalResult and CalculationError are set before the end is handled.
    connect(CalculationTask, &QThread::finished, this, [this] { OmniEventMonitor1TaskTerminated(); }, Qt::QueuedConnection);
    CalculationTask->start();
}

void TFzelQueryEditor::taskMessage(int message, const QString &text)
{
    // A message that arrives after the run has been closed is ignored.
    if (message != 1 || !Executing)
        return;
    // Also replaces the 2 of an interrupted run, whose cancellation arrives here as an error. The
    // rows stay hidden either way, and the text explains why.
    FinalResult = 1;
    CalculationError = text;
}

void TFzelQueryEditor::Timer1Timer()
{
    lTime->setText(ElapsedText(QDateTime::currentMSecsSinceEpoch() - m_startMs));
}

void TFzelQueryEditor::bInterruptClick()
{
    if (!Executing)
        return;
    // Set before the cancel, so the rows are not shown even if the query completes before the
    // server acts on it. The cancel is only a request: the run ends through the normal path when
    // the thread finishes.
    FinalResult = 2;
    if (ThreadConnection)
        ThreadConnection->cancel();
}

void TFzelQueryEditor::stopRun()
{
    // Ends a run synchronously, for closing and destruction: cancel, wait for the thread, deliver
    // its posted error, then handle the end here. The wait blocks the GUI until the server has
    // answered.
    if (!CalculationTask)
        return;
    if (CalculationTask->isRunning() && ThreadConnection)
        ThreadConnection->cancel();
    CalculationTask->wait();
    // The failure the task sent is read before its end is handled.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    // The queued end notice may already have been delivered above, or may come later. In both
    // cases the null test on CalculationTask turns the surplus call into a no-op.
    OmniEventMonitor1TaskTerminated();
}

void TFzelQueryEditor::OmniEventMonitor1TaskTerminated()
{
    // The end can be announced twice, by the thread's signal and by stopRun(); the first call does
    // the work.
    if (!CalculationTask)
        return;
    // finished is sent from the thread just before it ends, and deleting a QThread that still runs
    // aborts the program.
    CalculationTask->wait();
    delete CalculationTask;
    CalculationTask = nullptr;
    Timer1->stop();
    if (m_busyCursor) {
        QApplication::restoreOverrideCursor();
        m_busyCursor = false;
    }
    // A negative count marks a statement without an affected-rows figure, such as a SELECT; for it
    // the status shows the number of rows. Zero or more is shown as the number of lines processed.
    const qint64 affected = q1->rowsAffected();
    const int rows = q1->isActive() ? q1->recordCount() : 0;
    if (affected < 0)
        lStatus->setText(rows > 0 ? Fmt(lt("msg_nbresults", "%d résultat(s)"), rows) : CalculationError);
    else
        lStatus->setText(Fmt(lt("msg_linesprocessed", "%s (%d ligne(s) affectée(s))"), CalculationError, int(affected)));
    // Shows the final time. The timer last ticked up to a second ago and has been stopped.
    Timer1Timer();
    if (FinalResult == 0) {
        bInterrupt->hide();
        // One model over q1 serves both the grid and the pivot. It has to be created after the
        // run, because it reads the open query.
        DataSource1 = new kest::db::DatasetModel(q1.get(), this);
        connect(DataSource1, &kest::db::DatasetModel::postFailed, this, [this](const QString &message) {
            Dialogs::error(message, this);
        });
        GPivot->setModel(DataSource1);
        lgTab->setCurrentWidget(lgResults);
        // Called directly, because lgTabTabChanged() reacts to the pivot tab alone and does
        // nothing while Executing is still set.
        SyncPivotFields();
        // Paints the results tab at once, since filling the grid below may take a while without
        // returning to the event loop.
        repaint();
        ShowResults();
    } else {
        lStatus->setText(CalculationError);
    }
    bExecute->show();
    bInterrupt->hide();
    // Cleared before the signal, so that a listener may start the next run straight away.
    Executing = false;
    Q_EMIT runFinished();
}

// ---------------------------------------------------------------- results

void TFzelQueryEditor::ShowResults()
{
    // The row count is already in the status line. It is kept here and put back after the progress
    // texts.
    const QString kept = lStatus->text();
    lStatus->setText(lt("msg_LoadingResults", "Chargement des résultats..."));
    lStatus->repaint();
    // Clears settings made on the empty grid while the query was running, before the new columns
    // arrive.
    ResetResultGrid();
    VSql->setModel(DataSource1);
    applyColumnSettings();
    // Fitting the columns takes longer the more rows there are, so it is automatic for up to 999
    // rows. From 1000 on, the user can still ask for it with the navigator's button.
    if (q1->recordCount() < 1000) {
        lStatus->setText(lt("msg_AdjustingColumns", "Adaptation des colonnes..."));
        lStatus->repaint();
        VSql->bestFitColumns();
    }
    lStatus->setText(kept);
    bExport->setEnabled(q1->recordCount() > 0);
}

void TFzelQueryEditor::applyColumnSettings()
{
    // The values are listed by position and must follow the members of ColumnSetting. Here the
    // label comes before the format, while in vtFields it is the other way round.
    QList<ColumnSetting> settings;
    for (int i = 0; i < FRequete.FColumns.Count(); ++i) {
        const TSQLColumn &c = FRequete.FColumns.Items(i);
        settings.append({c.name, c.typ, c.libelle, c.format, c.total, c.count, c.group, c.isInvisible});
    }
    // Each field filters by "contains" at first; the user may choose another operator in the
    // filter row.
    for (const kest::db::FieldDef &f : q1->fields())
        VSql->setFilterOperator(f.name, kest::ui::FilterOperator::Contains);
    ApplyColumnSettings(*VSql, *q1, settings, true);
}

void TFzelQueryEditor::SyncPivotFields()
{
    // Without an open result that has columns, the pivot loses its fields.
    if (!DataSource1 || !q1->isActive() || q1->fieldCount() == 0) {
        GPivot->clearFields();
        return;
    }
    GPivot->beginUpdate();
    // Runs backwards because removing a field moves the later ones down. Fields whose column still
    // exists are left where the user put them: going from year and amount to year and region
    // removes amount, keeps year in its place and adds region.
    for (int i = GPivot->fieldCount() - 1; i >= 0; --i) {
        const QString &bound = GPivot->fieldAt(i).field;
        const bool kept = std::any_of(q1->fields().begin(), q1->fields().end(),
                                      [&](const kest::db::FieldDef &f) { return f.name == bound; });
        if (!kept)
            GPivot->removeField(i);
    }
    // New columns enter the filter area, so they do not change the table until the user drags them
    // elsewhere.
    for (const kest::db::FieldDef &f : q1->fields())
        if (GPivot->fieldIndex(f.name) < 0)
            GPivot->addField(f.name, kest::ui::PivotArea::Filter, true);
    GPivot->endUpdate();
}

void TFzelQueryEditor::lgTabTabChanged()
{
    // Not during a run, when the field list of q1 may be changing on the worker thread.
    if (lgTab->currentWidget() == lgPivot && !Executing)
        SyncPivotFields();
}

void TFzelQueryEditor::VSqlNavigatorButtonsButtonClick(int button)
{
    if (button == EditModeButton)
        ToggleEditMode();
    else if (button == BestFitButton)
        BestFit();
}

void TFzelQueryEditor::ToggleEditMode()
{
    // Without a result there is nothing to edit, and during a run q1 belongs to the worker.
    if (Executing || !DataSource1 || VSql->columnCount() == 0)
        return;
    QString key;
    int keys = 0;
    // Exactly one column must be declared as the key, because it identifies the row to update. Two
    // or more, or none, end here with a message.
    for (int i = 0; i < FRequete.FColumns.Count(); ++i)
        if (FRequete.FColumns.Items(i).iskey) {
            ++keys;
            key = FRequete.FColumns.Items(i).name;
        }
    if (keys >= 2) {
        Dialogs::information(Fmt(lt("Msg_TooManyKeys", "Vous avez %d keys déclarées, une seule autorisée"), keys), this);
        return;
    }
    if (keys == 0) {
        Dialogs::information(lt("Msg_NoKey", "Aucun champ \"key\" déclaré"), this);
        return;
    }
    try {
        q1->setKeyFields({key});
        // The same index is used for the query's fields and for the grid's columns, so this relies
        // on both being in the same order.
        for (int c = 0; c < q1->fieldCount(); ++c) {
            const QString &name = q1->fields()[size_t(c)].name;
            kest::ui::ColumnDef def = VSql->columnDef(c);
            // A column without a declaration may be edited. A declared one needs the modification
            // flag and must not be the key, since a changed key would no longer find its row.
            // Names are compared without regard to case.
            bool editable = true;
            for (int i = 0; i < FRequete.FColumns.Count(); ++i) {
                const TSQLColumn &s = FRequete.FColumns.Items(i);
                if (s.name.compare(name, Qt::CaseInsensitive) == 0)
                    editable = s.allowModification && !s.iskey;
            }
            // The layer writes nothing for an expression or a column of another
            // table: such a column is never offered for editing.
            if (editable && !q1->isFieldWritable(c))
                editable = false;
            def.edit.readOnly = !editable;
            VSql->setColumn(def);
        }
    } catch (const std::exception &e) {
        Dialogs::error(kest::core::ErrorText(e), this);
        return;
    }
    // Switched on last, after the read-only flags are in place, so no column is open for editing
    // before it has been checked. ResetResultGrid() switches it off again at the next run.
    VSql->setEditable(true);
}

void TFzelQueryEditor::BestFit()
{
    VSql->bestFitColumns();
}

void TFzelQueryEditor::VSqlDblClick(int sourceRow)
{
    // The model is null during a run and after a failed one, so these tests also keep q1 from
    // being read at the wrong time.
    if (!DoubleClickFunc || !DataSource1 || sourceRow < 0 || sourceRow >= q1->recordCount())
        return;
    for (int c = 0; c < q1->fieldCount(); ++c) {
        // The callback is called once per field, with the field's name. The value is a local copy,
        // so whatever the callback does to it leaves the result unchanged.
        QVariant value = q1->valueAt(sourceRow, c);
        DoubleClickFunc(q1->fields()[size_t(c)].name, value);
    }
}

// ---------------------------------------------------------------- exports

QString TFzelQueryEditor::ExporterauformatExcel1Click()
{
    // The last argument says whether the pivot tab is in front, so what the user is looking at is
    // exported. The CSV export below chooses in the same way.
    return ExportResultsToExcel(this, *VSql, *GPivot, lgTab->currentWidget() == lgPivot);
}

QString TFzelQueryEditor::ExporterauformatCSV1Click()
{
    return ExportResultsToText(this, *VSql, *GPivot, lgTab->currentWidget() == lgPivot);
}

// ---------------------------------------------------------------- pivot commands

void TFzelQueryEditor::bPivotToutOuvrirClick()
{
    ExpandPivotFields(*GPivot, true);
}

void TFzelQueryEditor::bPivotCloseAllClick()
{
    ExpandPivotFields(*GPivot, false);
}

void TFzelQueryEditor::BPivotOptionsClick()
{
    pmPivotOptions->popup(QCursor::pos());
}

void TFzelQueryEditor::Voirlessoustotaux1Click()
{
    // By the time triggered is sent, the action has already changed its check mark, so isChecked()
    // is the new state. One entry governs both the rows and the columns.
    GPivot->setRowTotalsVisible(Voirlessoustotaux1->isChecked());
    GPivot->setColumnTotalsVisible(Voirlessoustotaux1->isChecked());
}

void TFzelQueryEditor::Voirletotalgnral1Click()
{
    GPivot->setRowGrandTotalVisible(Voirletotalgnral1->isChecked());
    GPivot->setColumnGrandTotalVisible(Voirletotalgnral1->isChecked());
}



} // namespace kest::tools
