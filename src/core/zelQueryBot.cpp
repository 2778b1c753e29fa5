/*
 * Loads an XML rule file into two memory tables, one row for a check in vt1 and one for an action
 * in vt2, and shows the checks in a grid with buttons on their rows. Setup comes first: it binds
 * the connection and calls LoadRules; TestAll then runs the counting SQL of the checks and stores
 * the defect counts. A click on a button gives an action id, which RunAction looks up in vt2. The
 * erIndex field ties a check to its entry in m_buttonSets, so the tables and that list are rebuilt
 * together. Because a run processes window events, m_testing and m_reloadRequested keep a reload
 * from replacing the rows under it.
 */
#include "core/zelQueryBot.h"

#include "core/DataModule.h"
#include "l10n/LanguageManager.h"
#include "platform/db/MemTable.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <pugixml.hpp>

namespace kest::core {

using kest::db::MemField;
using kest::db::MemTable;
using kest::db::PgQuery;
using kest::ui::Dialogs;

namespace {

const QString kForm = QStringLiteral("frmQueryBot");
// No field of vt1 has this name; it only identifies the button column when its caption, hint and
// width are set.
const QString kActions = QStringLiteral("Actions");

// The key is the unit prefix joined to name, so "Err_RuleFile" is looked up as
// "@zelQueryBot.Err_RuleFile". The French literal is decoded as UTF-8, so this source file has to
// stay in that encoding.
QString txt(const char *name, const char *french)
{
    return LangText(QStringLiteral("@zelQueryBot.") + QLatin1String(name), QString::fromUtf8(french));
}

/// The pictures of the three states: not tested, passed, defects found.
QIcon stateIcon(int state)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // 1 gives red and 0 green; any other value, including the -1 stored by LoadRules, gives grey.
    // The drawing branches below test the same values and must change with this line.
    const QColor fill = state == 1 ? QColor(200, 40, 40) : state == 0 ? QColor(40, 150, 60) : QColor(160, 160, 160);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(QRectF(1, 1, 14, 14));
    // The round cap also shapes drawPoint, which would otherwise leave a square dot under the
    // exclamation mark.
    QPen pen(Qt::white, 2);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    if (state == 1) {
        p.drawLine(QPointF(8, 4), QPointF(8, 9));
        p.drawPoint(QPointF(8, 12));
    } else if (state == 0) {
        p.drawLine(QPointF(4.5, 8), QPointF(7, 10.5));
        p.drawLine(QPointF(7, 10.5), QPointF(11.5, 5));
    } else {
        p.drawLine(QPointF(5, 8), QPointF(11, 8));
    }
    // Painting ends here explicitly because the icon copies the pixmap while p is still in scope,
    // and a pixmap must not be copied under an active painter.
    p.end();
    return QIcon(pixmap);
}

/// An attribute as text; the English variant when the language is "en" and the
/// element has it.
QString localized(const pugi::xml_node &node, const char *name, const char *nameEn, bool english)
{
    if (english) {
        // Presence decides, not content: an English attribute that exists but is empty still wins
        // over the plain one.
        const pugi::xml_attribute en = node.attribute(nameEn);
        if (en)
            return QString::fromUtf8(en.value());
    }
    // An absent attribute reads as an empty string, so callers that need to tell absent from empty
    // test the attribute themselves.
    return QString::fromUtf8(node.attribute(name).value());
}

// Returns the first text or CDATA child of the node, or an empty string when it has none. SQL
// interrupted by a child element is therefore read only up to that element.
QString elementText(const pugi::xml_node &node)
{
    return QString::fromUtf8(node.text().get());
}

/// Line and column of a byte offset in the file's content.
void lineAndColumn(const QByteArray &content, ptrdiff_t offset, int &line, int &column)
{
    line = 1;
    column = 1;
    for (ptrdiff_t i = 0; i < offset && i < content.size(); ++i) {
        if (content.at(i) == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
}

} // namespace

TfrmQueryBot::TfrmQueryBot(QWidget *AOwner)
    : QWidget(AOwner)
{
    setObjectName(kForm);
    // TestIcon holds the states drawn by stateIcon: -1, 0 or 1. TestResult is 64 bits wide to
    // match the count read in runChecks, and erIndex is a position in m_buttonSets, not a database
    // value.
    vt1 = new MemTable({MemField{QStringLiteral("TestID"), QMetaType::Int},
                        MemField{QStringLiteral("TestIcon"), QMetaType::Int},
                        MemField{QStringLiteral("QueryName"), QMetaType::QString, 100},
                        MemField{QStringLiteral("Hint"), QMetaType::QString, 200},
                        MemField{QStringLiteral("TestResult"), QMetaType::LongLong},
                        MemField{QStringLiteral("querySQL"), QMetaType::QString},
                        MemField{QStringLiteral("erIndex"), QMetaType::Int}},
                       this);
    vt1->setObjectName(QStringLiteral("vt1"));
    // RunAction finds its row by id, which is unique across all checks of one load; testid repeats
    // the TestID of the check that owns the action. The field param stays unset when the rule file
    // gives none.
    vt2 = new MemTable({MemField{QStringLiteral("id"), QMetaType::Int},
                        MemField{QStringLiteral("testid"), QMetaType::Int},
                        MemField{QStringLiteral("caption"), QMetaType::QString, 30},
                        MemField{QStringLiteral("hint"), QMetaType::QString, 200},
                        MemField{QStringLiteral("sql"), QMetaType::QString},
                        MemField{QStringLiteral("type"), QMetaType::QString, 20},
                        MemField{QStringLiteral("param"), QMetaType::QString, 200}},
                       this);
    vt2->setObjectName(QStringLiteral("vt2"));

    Grid = new ui::DataGrid(this);
    Grid->setObjectName(QStringLiteral("Grid"));
    Grid->setModel(vt1);
    Grid->setEditable(false);
    Grid->setKeyField(QStringLiteral("TestID"));

    ui::ColumnDef name;
    name.field = QStringLiteral("QueryName");
    name.width = 320;
    ui::ColumnDef icon;
    icon.field = QStringLiteral("TestIcon");
    icon.caption = QStringLiteral(" ");
    icon.width = 24;
    icon.edit.kind = ui::EditorKind::Image;
    // A null value must be caught before toInt, which would turn it into 0 and show the check as
    // passed.
    icon.edit.imageOf = [](const QVariant &value) { return stateIcon(value.isNull() ? -1 : value.toInt()); };
    ui::ColumnDef result;
    result.field = QStringLiteral("TestResult");
    result.width = 70;
    ui::ColumnDef actions;
    actions.field = kActions;
    actions.width = 120;
    actions.edit.kind = ui::EditorKind::Button;
    // The row given here is a row of vt1, not a position on screen, so the buttons stay with their
    // check after the grid is sorted.
    actions.edit.rowButtons = [this](const QAbstractItemModel *, int sourceRow) {
        QList<ui::EditButton> out;
        const int set = vt1->value(sourceRow, QStringLiteral("erIndex")).toInt();
        if (set < 0 || set >= m_buttonSets.size())
            return out;
        for (const ActionButton &b : m_buttonSets.at(set)) {
            ui::EditButton button;
            button.kind = ui::EditButton::Kind::Text;
            button.caption = b.caption;
            button.hint = b.hint;
            // Eight pixels are allowed for a character, so a caption of 10 letters gets 80. The
            // function fitActionsColumn uses the same factor, and the two must agree or buttons no
            // longer fit the column.
            button.width = 8 * int(b.caption.size());
            out.append(button);
        }
        return out;
    };
    Grid->setColumns({name, icon, result, actions}, true);
    Grid->setCellHint([this](const QAbstractItemModel *, int sourceRow, const QString &field) {
        if (field.compare(QLatin1String("QueryName"), Qt::CaseInsensitive) == 0)
            return vt1->value(sourceRow, QStringLiteral("Hint")).toString();
        if (field.compare(kActions, Qt::CaseInsensitive) == 0) {
            // The hints of the row's buttons, one a line.
            const int set = vt1->value(sourceRow, QStringLiteral("erIndex")).toInt();
            QStringList hints;
            if (set >= 0 && set < m_buttonSets.size())
                for (const ActionButton &b : m_buttonSets.at(set))
                    if (!b.hint.isEmpty())
                        hints << b.caption + QStringLiteral(" : ") + b.hint;
            return hints.join(u'\n');
        }
        return QString();
    });
    // The grid reports the button's position in the row. As rowButtons adds the buttons in the
    // order of the set, the same position in m_buttonSets gives the action id.
    connect(Grid, &ui::DataGrid::rowButtonClicked, this, [this](int sourceRow, const QString &, int index) {
        const int set = vt1->value(sourceRow, QStringLiteral("erIndex")).toInt();
        if (set >= 0 && set < m_buttonSets.size() && index >= 0 && index < m_buttonSets.at(set).size())
            RunAction(m_buttonSets.at(set).at(index).id);
    });

    lMessage = new QLabel(this);
    lMessage->setObjectName(QStringLiteral("lMessage"));
    lMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bReload = new QPushButton(this);
    bReload->setObjectName(QStringLiteral("bReload"));
    bTest = new QPushButton(this);
    bTest->setObjectName(QStringLiteral("bTest"));
    // Nothing to reload or test before Setup has named a file and a connection.
    bReload->setEnabled(false);
    bTest->setEnabled(false);
    connect(bReload, &QPushButton::clicked, this, [this] { bReloadClick(); });
    connect(bTest, &QPushButton::clicked, this, [this] { bTestClick(); });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Grid, 1);
    layout->addWidget(lMessage);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(bReload);
    buttons->addStretch(1);
    buttons->addWidget(bTest);
    layout->addLayout(buttons);

    // Checks and repairs use separate query objects, so running an action never replaces the SQL
    // or the bound key of the counting query. Neither has a connection until Setup.
    qSearch = std::make_unique<PgQuery>();
    qFix = std::make_unique<PgQuery>();

    retranslate();
    // Names, hints and captions are read from the rule file in the current language, so a language
    // change has to read the file again, which also resets the results to untested. Before Setup
    // there is no file to read.
    l10n::registerRetranslate(this, [this] {
        retranslate();
        if (m_initialized)
            LoadRules();
    });
}

// Defined here rather than in the header because destroying the two unique_ptr members needs the
// full PgQuery type, which the header only declares.
TfrmQueryBot::~TfrmQueryBot() = default;

// Sets the fixed texts only; those from the rule file are renewed by LoadRules. The constructor
// calls this after setColumns, since the captions belong to columns that must already exist.
void TfrmQueryBot::retranslate()
{
    Grid->setColumnCaption(QStringLiteral("QueryName"),
                           FormText(kForm, QStringLiteral("colQueryName"), QStringLiteral("Caption"), QStringLiteral("Requête")));
    Grid->setColumnCaption(QStringLiteral("TestResult"),
                           FormText(kForm, QStringLiteral("colTestResult"), QStringLiteral("Caption"), QStringLiteral("Défauts")));
    Grid->setColumnCaption(kActions,
                           FormText(kForm, QStringLiteral("colActions"), QStringLiteral("Caption"), QStringLiteral("Actions")));
    bReload->setText(FormText(kForm, QStringLiteral("bReload"), QStringLiteral("Caption"), QStringLiteral("Recharger")));
    bTest->setText(FormText(kForm, QStringLiteral("bTest"), QStringLiteral("Caption"), QStringLiteral("Tester")));
}

void TfrmQueryBot::Setup(kest::db::PgConnection *APgCnx, const QString &ARuleFilesName, const QString &AKeyFieldName,
                         int AKeyValue, TQueryBot_CteCallback ExecCallBack)
{
    // Kept as a plain pointer and never deleted here, so the host has to keep the connection alive
    // as long as this widget may use it.
    PgCnx = APgCnx;
    qSearch->setConnection(PgCnx);
    qFix->setConnection(PgCnx);
    RuleFilesName = ARuleFilesName;
    KeyFieldName = AKeyFieldName;
    KeyValue = AKeyValue;
    OnQueryBotCte = std::move(ExecCallBack);
    m_initialized = true;
    bReload->setEnabled(true);
    bTest->setEnabled(true);
    // Comes last because loading needs the file name stored above and may show a dialog, by which
    // time the widget should be fully set up.
    LoadRules();
}

QString TfrmQueryBot::message() const
{
    return lMessage->text();
}

void TfrmQueryBot::setMessage(const QString &text)
{
    lMessage->setText(text);
}

QList<int> TfrmQueryBot::buttonSet(int erIndex) const
{
    // An index outside the list gives an empty result, the same as a check that has no action.
    QList<int> ids;
    if (erIndex >= 0 && erIndex < m_buttonSets.size())
        for (const ActionButton &b : m_buttonSets.at(erIndex))
            ids << b.id;
    return ids;
}

void TfrmQueryBot::LoadRules()
{
    // A reload asked while a test run lets the window process its messages (a
    // language change, say) waits until the run has stopped.
    if (m_testing) {
        m_reloadRequested = true;
        return;
    }
    // The tables and the button sets are emptied together, since an erIndex is valid only for the
    // list built in the same load. From here on, errors are collected in strings instead of
    // returning early, so that endUpdate is reached and the dialog opens on a consistent grid.
    vt1->beginUpdate();
    vt1->clear();
    vt2->clear();
    m_buttonSets.clear();

    QStringList skipped;
    QString failure;
    pugi::xml_document document;
    QFile file(RuleFilesName);
    QByteArray content;
    if (!file.exists()) {
        failure = txt("Err_RuleFileMissing", "fichier introuvable");
    } else if (!file.open(QIODevice::ReadOnly)) {
        failure = Fmt(txt("Err_RuleFileUnreadable", "lecture impossible (%s)"), file.errorString());
    } else {
        content = file.readAll();
        // The parser works on its own copy, so content is still intact when lineAndColumn counts
        // through it after an error.
        const pugi::xml_parse_result parsed = document.load_buffer(content.constData(), size_t(content.size()));
        if (!parsed) {
            int line = 0;
            int column = 0;
            lineAndColumn(content, parsed.offset, line, column);
            failure = Fmt(txt("Err_RuleFileMalformed", "XML mal formé ligne %d, colonne %d (%s)"), QString::number(line), QString::number(column), QString::fromUtf8(parsed.description()));
        }
    }

    if (failure.isEmpty()) {
        const bool english = l10n::LanguageManager::instance().languageCode() == u"en";
        int testId = 0;
        int actionId = 0;
        for (const pugi::xpath_node &queryNode : document.select_nodes("/queries/query")) {
            const pugi::xml_node query = queryNode.node();
            // Counts the query elements of the file from 1, so the number in a message can be
            // found again in the file.
            ++testId;
            QList<ActionButton> buttons;
            QVariantHash check{{QStringLiteral("TestID"), testId}, {QStringLiteral("TestIcon"), -1}};
            QString queryName;
            // When a check holds several search elements with a name, each overwrites the values
            // of the one before, and the last one counts.
            for (pugi::xml_node search = query.child("search"); search; search = search.next_sibling("search")) {
                if (!search.attribute("name")) {
                    skipped << Fmt(txt("Err_SearchWithoutName", "vérification %d : élément search sans attribut name"), QString::number(testId));
                    continue;
                }
                queryName = localized(search, "name", "name_en", english);
                check[QStringLiteral("QueryName")] = queryName;
                check[QStringLiteral("Hint")] = localized(search, "hint", "hint_en", english);
                check[QStringLiteral("querySQL")] = elementText(search);
            }
            QList<QVariantHash> actions;
            int position = 0;
            for (pugi::xml_node action = query.child("action"); action; action = action.next_sibling("action")) {
                // Position counts skipped actions too, while actionId grows only for those kept.
                // If the second of three actions has no type, the message names action 2, and the
                // first and third take consecutive ids.
                ++position;
                // Caption is tested first, so an action that lacks both attributes is reported for
                // its caption only.
                const char *missing = !action.attribute("caption") ? "caption" : !action.attribute("type") ? "type" : nullptr;
                if (missing) {
                    skipped << Fmt(txt("Err_ActionWithout", "vérification %d, action %d : attribut %s absent"), QString::number(testId), QString::number(position), QString::fromLatin1(missing));
                    continue;
                }
                ++actionId;
                const QString caption = localized(action, "caption", "caption_en", english);
                const QString hint = localized(action, "hint", "hint_en", english);
                QVariantHash row{{QStringLiteral("id"), actionId},
                                 {QStringLiteral("testid"), testId},
                                 {QStringLiteral("caption"), caption},
                                 {QStringLiteral("hint"), hint},
                                 {QStringLiteral("sql"), elementText(action)},
                                 {QStringLiteral("type"), QString::fromUtf8(action.attribute("type").value())}};
                if (action.attribute("param"))
                    row[QStringLiteral("param")] = QString::fromUtf8(action.attribute("param").value());
                actions << row;
                // The cuts at 30 and 200 characters repeat the sizes of the caption and hint
                // fields of vt2.
                buttons << ActionButton{actionId, caption.left(30), hint.left(200)};
            }
            check[QStringLiteral("TestResult")] = 0;
            // A check without a name is left out with its actions; the numbers it
            // took stay taken, so the others keep theirs.
            if (queryName.trimmed().isEmpty())
                continue;
            // The size before the append is the index the set is about to get. If check 2 of three
            // has no name, checks 1 and 3 keep TestID 1 and 3 but receive erIndex 0 and 1.
            check[QStringLiteral("erIndex")] = int(m_buttonSets.size());
            m_buttonSets << buttons;
            vt1->appendRecord(check);
            for (const QVariantHash &a : actions)
                vt2->appendRecord(a);
        }
    }
    vt1->endUpdate();
    // Must follow the loop, as the width depends on the captions of all the sets.
    fitActionsColumn();
    if (Grid->rowCount() > 0)
        Grid->setFocusedSourceRow(Grid->sourceRow(0));
    // The checks read again are untested: the last run's summary no longer holds.
    setMessage(txt("Msg_PressStart", "Appuyez sur \"Tester\""));

    // The two messages cannot both apply: elements are only read, and so only skipped, when the
    // file itself gave no failure.
    if (!failure.isEmpty())
        Dialogs::error(Fmt(txt("Err_RuleFile", "Fichier de règles %s : %s"), QDir::toNativeSeparators(RuleFilesName), failure));
    else if (!skipped.isEmpty())
        Dialogs::warning(Fmt(txt("Err_RuleFileSkipped", "Fichier de règles %s, éléments ignorés :\n%s"), QDir::toNativeSeparators(RuleFilesName), skipped.join(u'\n')));
}

void TfrmQueryBot::fitActionsColumn()
{
    int widest = 0;
    for (const QList<ActionButton> &set : std::as_const(m_buttonSets)) {
        // Two pixels lead the row and two follow each button. Captions of 8 and 10 letters give 2
        // + 66 + 82 = 150, and the column becomes 154 wide; with short captions or no set at all
        // it stays at 120.
        int width = 2;
        for (const ActionButton &b : set)
            width += 8 * int(b.caption.size()) + 2;
        widest = qMax(widest, width);
    }
    Grid->setColumnWidth(kActions, qMax(120, widest + 4));
}

// Both callers set the SQL first, then bind. An empty key name means that the rules take no
// parameter, and KeyValue is then ignored.
void TfrmQueryBot::bindKey(PgQuery &query) const
{
    if (!KeyFieldName.isEmpty())
        query.bind(KeyFieldName, KeyValue);
}

void TfrmQueryBot::TestAll()
{
    // The test of m_testing stops a second run from starting inside the first, since runChecks
    // lets events through.
    if (!PgCnx || m_testing)
        return;
    m_testing = true;
    m_reloadRequested = false;
    bTest->setEnabled(false);
    bReload->setEnabled(false);
    // The widget may be deleted while runChecks processes events. Once self is null no member may
    // be touched, so it is tested before anything else after the call.
    const QPointer<TfrmQueryBot> self(this);
    const bool completed = runChecks();
    if (!self)
        return;
    m_testing = false;
    bTest->setEnabled(true);
    bReload->setEnabled(true);
    // The request is honoured only after m_testing is false again; otherwise LoadRules would just
    // postpone itself once more. The summary is skipped because the rows it would describe have
    // been replaced.
    if (m_reloadRequested) {
        m_reloadRequested = false;
        LoadRules();
        return;
    }
    // After an SQL error the counts found so far stay in the grid, but there is no sorting and the
    // message line is left as it was.
    if (completed) {
        Grid->setSortKeys({{QStringLiteral("TestResult"), Qt::DescendingOrder}});
        if (Grid->rowCount() > 0)
            Grid->setFocusedSourceRow(Grid->sourceRow(0));
        // What the run found, in words: counts of 0 in a column read as nothing done.
        int failing = 0;
        // Counts failing checks, not defects: results of 3, 0 and 12 are reported as 2 checks out
        // of 3.
        for (int row = 0; row < vt1->recordCount(); ++row)
            if (vt1->value(row, QStringLiteral("TestResult")).toLongLong() > 0)
                ++failing;
        setMessage(failing == 0
                       ? Fmt(txt("Str_NoDefect", "Aucun défaut : les %d vérification(s) sont passées."),
                             QString::number(vt1->recordCount()))
                       : Fmt(txt("Str_Defects", "%d vérification(s) sur %d en défaut, en tête de liste."),
                             QString::number(failing), QString::number(vt1->recordCount())));
    }
}

bool TfrmQueryBot::runChecks()
{
    // Clears the previous run first, so a run that stops early leaves the checks it did not reach
    // shown as untested, not with old counts.
    vt1->beginUpdate();
    for (int row = 0; row < vt1->recordCount(); ++row) {
        vt1->setValue(row, QStringLiteral("TestIcon"), -1);
        vt1->setValue(row, QStringLiteral("TestResult"), 0);
    }
    vt1->endUpdate();

    // In file order; the table keeps the order of the file (it has no index).
    const QPointer<TfrmQueryBot> self(this);
    for (int row = 0; row < vt1->recordCount(); ++row) {
        // Lets the grid repaint and lets user input through between two checks. That may delete
        // the widget or ask for a reload, so self is tested first on the next line, before any
        // member is read.
        QApplication::processEvents();
        if (!self || m_reloadRequested)
            return false;
        try {
            // Each check's SQL is expected to return its count in a column named cnt; only the
            // current record is read.
            qSearch->setSql(vt1->value(row, QStringLiteral("querySQL")).toString());
            bindKey(*qSearch);
            qSearch->open();
            // No row, or a NULL count, counts as no defect.
            const qint64 count = qSearch->recordCount() > 0 ? qSearch->field(QStringLiteral("cnt")).asInt64() : 0;
            qSearch->close();
            if (count > 0) {
                vt1->setValue(row, QStringLiteral("TestResult"), count);
                vt1->setValue(row, QStringLiteral("TestIcon"), 1);
            } else {
                vt1->setValue(row, QStringLiteral("TestIcon"), 0);
            }
        } catch (const std::exception &e) {
            // The failing check keeps its untested icon. The query is closed before the dialog
            // opens, and returning false tells TestAll not to sort or sum up.
            qSearch->close();
            Dialogs::error(ErrorText(e));
            return false;
        }
    }
    return true;
}

void TfrmQueryBot::RunAction(int actionId)
{
    // Ids restart at 1 with each load, so an id kept from before a reload may be missing or may
    // name another action.
    const int row = vt2->locate(QStringLiteral("id"), actionId);
    if (row < 0) {
        ShowMessage(txt("Err_ActionNotFound", "vt2/action introuvable ?!?"));
        return;
    }
    const QString type = vt2->value(row, QStringLiteral("type")).toString();
    const QString sql = vt2->value(row, QStringLiteral("sql")).toString();
    // Nothing is executed here: the fragment goes to the host as text, without the key being
    // bound. Type names are compared exactly, including case.
    if (type == u"cte") {
        if (OnQueryBotCte)
            OnQueryBotCte(this, vt2->value(row, QStringLiteral("param")).toString(), sql);
        else
            ShowMessage(txt("Err_NoCteCallback", "OnQueryBotCte not assigned !"));
        return;
    }
    if (type == u"exec") {
        // The action's hint is the first line of the question, so the text in the rule file is
        // what tells the user what will be changed.
        const QString question = vt2->value(row, QStringLiteral("hint")).toString() + u'\n'
                                 + txt("ask_reallyexecuteoperation", "Voulez-vous vraiment exécuter cette opération ?");
        if (Dialogs::confirm(question, Dialogs::Buttons::YesCancel, {}, Dialogs::Icon::Warning, this)
            != Dialogs::Answer::Yes)
            return;
        if (!PgCnx)
            return;
        try {
            qFix->setSql(sql);
            bindKey(*qFix);
            // Only the message line shows the effect. The counts in the grid remain those of the
            // last run until the checks are tested again.
            const qint64 affected = qFix->execSql();
            setMessage(Fmt(txt("info_rowsaffected", "%d ligne(s) affectée(s)"), QString::number(affected)));
        } catch (const std::exception &e) {
            Dialogs::error(ErrorText(e));
        }
        return;
    }
    ShowMessage(Fmt(txt("Err_UnknownActionType", "Unknown action type %s"), type));
}

} // namespace kest::core
