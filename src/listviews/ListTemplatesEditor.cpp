/*
 * Runs an editor window with two grids, the templates read from listtemplates on one side and the
 * catalogue's fields with their ticks on the other. FillFields builds one memory row per field,
 * and qListTemplatesAfterScroll sets the ticks from ltfields whenever another template becomes
 * current. A tick travels from the model's setData through onPresentChanged and vFieldsEditing to
 * vtFieldsAfterPost, which writes that single change at once. Two flags keep loading apart from
 * editing: CanUpdateLTFields holds back the writes, and m_opening silences the scroll handler
 * while the query is opened, extended or refreshed, after which the handler is called by hand.
 */
#include "listviews/ListTemplatesEditor.h"

#include "core/DataModule.h"
#include "l10n/LanguageManager.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/DbError.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/ModelFields.h"

#include <QCloseEvent>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace kest::listviews {

using kest::db::PgQuery;
using kest::ui::DataGrid;
using kest::ui::Dialogs;

namespace {

// The key is built from the name, so "Msg_FormCaption" is looked up as
// "@ListTemplatesEditor.Msg_FormCaption". Despite the parameter's name, the callers here pass
// English text.
QString edText(const char *name, const char *french)
{
    return LangText(QStringLiteral("@ListTemplatesEditor.") + QLatin1String(name), QString::fromUtf8(french));
}

// In the order of TemplateFieldsModel::Column, because headerData indexes this array by section:
// section 3 is Present and gives "present". The column definitions in the editor's constructor
// refer to the fields by these same names.
const char *const kFieldNames[] = {"idltfield", "fieldname", "nicename", "present", "primarykey"};

// The grids' column captions, the same words in the French interface as in English.
QString columnCaption(const char *component, const char *french)
{
    return kest::l10n::FormText(QStringLiteral("TFListTemplatesEditor"), QLatin1String(component),
                                QStringLiteral("Caption"), QString::fromUtf8(french));
}

// Must run after setColumns, since it addresses columns by field name. The constructor calls it
// once and every language change calls it again.
void captionColumns(DataGrid *templates, DataGrid *fields)
{
    templates->setColumnCaption(QStringLiteral("idlisttemplate"), columnCaption("vTemplatesidlisttemplate", "N°"));
    templates->setColumnCaption(QStringLiteral("name"), columnCaption("vTemplatesname", "Name"));
    fields->setColumnCaption(QStringLiteral("present"), columnCaption("vFieldspresent", "Present"));
    fields->setColumnCaption(QStringLiteral("nicename"), columnCaption("vFieldsnicename", "Field name"));
}

} // namespace

void DeleteListTemplate(kest::db::PgConnection &connection, int idlisttemplate)
{
    // Covers both deletes, so a template can't lose its fields and then survive because the second
    // statement failed.
    kest::db::DbTransaction tx(connection);
    PgQuery q(&connection);
    // The field rows go first, so that no ltfields row is left pointing at a template that is
    // already gone.
    q.setSql(QStringLiteral("DELETE FROM ltfields WHERE idlisttemplate=:id"));
    q.bind(QStringLiteral("id"), idlisttemplate);
    q.execSql();
    q.setSql(QStringLiteral("DELETE FROM listtemplates WHERE idlisttemplate=:id"));
    q.bind(QStringLiteral("id"), idlisttemplate);
    q.execSql();
    // Reached only when both statements succeeded; an exception leaves the function with the
    // transaction uncommitted.
    tx.commit();
}

// ---------------------------------------------------------------- TemplateFieldsModel

void TemplateFieldsModel::setRows(std::vector<Row> rows)
{
    // The number of rows may change, so the views are told through a full reset instead of
    // dataChanged.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

// For callers that changed rows() in place, bypassing setData. The number of rows must be the same
// as before, as only dataChanged is sent.
void TemplateFieldsModel::rowsChanged()
{
    // With no rows the last index would be row -1, so nothing is emitted.
    if (!m_rows.empty())
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
}

int TemplateFieldsModel::rowCount(const QModelIndex &parent) const
{
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int TemplateFieldsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TemplateFieldsModel::data(const QModelIndex &index, int role) const
{
    // Only the display and edit roles carry data, so the tick is delivered as a plain bool and not
    // as a check state.
    if (!index.isValid() || index.row() >= rowCount() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    const Row &r = m_rows[size_t(index.row())];
    switch (index.column()) {
    case IdLtField: return r.idltfield;
    case FieldName: return r.fieldname;
    case NiceName: return r.nicename;
    case Present: return r.present;
    case PrimaryKey: return r.primarykey;
    default: return {};
    }
}

// Besides the header text, this publishes each column's field name and value type through the
// grid's own roles.
QVariant TemplateFieldsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return {};
    if (role == Qt::DisplayRole || role == Qt::EditRole || role == kest::ui::FieldNameRole)
        return QString::fromLatin1(kFieldNames[section]);
    // The type goes out as the int value of a QMetaType id: Int for the row number, Bool for the
    // two flags and QString for both names.
    if (role == kest::ui::FieldTypeRole) {
        switch (section) {
        case IdLtField: return int(QMetaType::Int);
        case Present:
        case PrimaryKey: return int(QMetaType::Bool);
        default: return int(QMetaType::QString);
        }
    }
    return {};
}

Qt::ItemFlags TemplateFieldsModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // Editable here is decided per column only. Whether a given row may change is settled in
    // setData, where onPresentChanged can refuse it.
    if (index.isValid() && index.column() == Present)
        f |= Qt::ItemIsEditable;
    return f;
}

bool TemplateFieldsModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.column() != Present || (role != Qt::EditRole && role != Qt::CheckStateRole))
        return false;
    // A check state is a number, 0 unchecked, 1 partial, 2 checked, so it is compared with
    // Qt::Checked; toBool would turn the partial state into a tick.
    const bool present = role == Qt::CheckStateRole ? value.toInt() == Qt::Checked : value.toBool();
    Row &r = m_rows[size_t(index.row())];
    // The callback is asked before anything is stored or announced, so a refusal leaves the views
    // as they were.
    if (onPresentChanged && !onPresentChanged(index.row(), present))
        return false;
    // The editor's callback has already stored this value; the assignment counts when no callback
    // is set.
    r.present = present;
    Q_EMIT dataChanged(index, index);
    return true;
}

// ---------------------------------------------------------------- the editor

TFListTemplatesEditor::TFListTemplatesEditor(QWidget *AOwner, kest::db::PgConnection *pgCnx,
                                             const QString &AMainTable, std::function<QString()> AMainTableNiceName,
                                             const QString &AVirtualTableName,
                                             const QString &AFieldNameResourcePrefix,
                                             TSLTableCreatorCallback ASLTableCreatorCallback,
                                             int ACurrentTemplateId, bool ShowList)
    : QWidget(nullptr, Qt::Window), m_connection(pgCnx), maintable(AMainTable),
      maintableNiceName(std::move(AMainTableNiceName)), virtualtablename(AVirtualTableName),
      ResourcePrefix(AFieldNameResourcePrefix), SLTableCreatorCallback(ASLTableCreatorCallback),
      m_showList(ShowList)
{
    setObjectName(QStringLiteral("FListTemplatesEditor"));
    setAttribute(Qt::WA_DeleteOnClose);
    // No tick may reach the database until the ticks of the first template are loaded at the end
    // of this constructor.
    CanUpdateLTFields = false;

    // The query has no parent object, so the destructor has to delete it.
    qListTemplates = new PgQuery(pgCnx);
    dsListTemplates = new kest::db::DatasetModel(qListTemplates, this);
    vTemplates = new DataGrid;
    vTemplates->setObjectName(QStringLiteral("vTemplates"));
    vTemplates->setModel(dsListTemplates);
    vTemplates->setEditable(true);
    vtFields = new TemplateFieldsModel(this);
    vFields = new DataGrid;
    vFields->setObjectName(QStringLiteral("vFields"));
    vFields->setModel(vtFields);
    vFields->setEditable(true);
    // The rows of this grid come from the catalogue and can't be added or removed by the user.
    vFields->navigator()->hide();
    splitter = new QSplitter(Qt::Horizontal);
    splitter->addWidget(vTemplates);
    splitter->addWidget(vFields);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(splitter);

    // Fields grid: the tick, then the readable name sorted ascending.
    kest::ui::ColumnDef present;
    present.field = QStringLiteral("present");
    present.caption = QStringLiteral("Present");
    present.width = 56;
    present.edit.kind = kest::ui::EditorKind::Check;
    present.alignment = Qt::AlignCenter;
    kest::ui::ColumnDef nice;
    nice.field = QStringLiteral("nicename");
    nice.caption = QStringLiteral("Field name");
    nice.width = 280; // the fields' long captions, whole
    nice.edit.readOnly = true;
    vFields->setColumns({present, nice}, true);
    vFields->setSortKeys({{QStringLiteral("nicename"), Qt::AscendingOrder}});
    vFields->setCellStyle([this](const QAbstractItemModel *, int row, const QString &) {
        return vFieldsStylesGetContentStyle(row);
    });
    // The new value is stored before the write because vtFieldsAfterPost reads it from the row to
    // choose between INSERT and DELETE. When the database refuses, the former value comes back,
    // the error is shown, and returning false makes setData fail too.
    vtFields->onPresentChanged = [this](int row, bool present) {
        if (!vFieldsEditing(row))
            return false;
        auto &r = vtFields->rows()[size_t(row)];
        const bool before = r.present;
        r.present = present;
        try {
            vtFieldsAfterPost(row);
        } catch (const kest::db::DbError &e) {
            r.present = before;
            Dialogs::message(kest::core::ErrorText(e), Dialogs::Icon::Error, {}, this);
            return false;
        }
        return true;
    };

    // One row per catalogue field, named in the current language.
    FillFields();

    // The templates of this kind of list, the given one selected.
    vTemplates->setVisible(ShowList);
    // Both the table and the virtual table must match, so templates made for another kind of list
    // don't appear.
    qListTemplates->setSql(QStringLiteral("SELECT idlisttemplate,name,maintable,virtualtablename\r\n"
                                          "FROM listtemplates\r\n"
                                          "WHERE maintable=:maintable\r\n"
                                          "AND virtualtablename=:virtualtablename\r\n"
                                          "ORDER BY name"));
    qListTemplates->bind(QStringLiteral("maintable"), maintable);
    qListTemplates->bind(QStringLiteral("virtualtablename"), virtualtablename);
    // open and locate move the current record. The handler stays silent meanwhile, and the ticks
    // are loaded once, further down, for the record finally selected.
    m_opening = true;
    qListTemplates->afterScroll = [this](PgQuery &) {
        if (!m_opening)
            qListTemplatesAfterScroll();
    };
    qListTemplates->open();
    kest::ui::ColumnDef id;
    id.field = QStringLiteral("idlisttemplate");
    id.caption = QStringLiteral("N°");
    id.edit.readOnly = true;
    kest::ui::ColumnDef name;
    name.field = QStringLiteral("name");
    name.caption = QStringLiteral("Name");
    name.edit.maxLength = 50;
    vTemplates->setColumns({id, name}, true);
    // The result is not checked: if the id is not found, the record the query stands on is used.
    qListTemplates->locate(QStringLiteral("idlisttemplate"), ACurrentTemplateId);
    // Records count from 1 and grid rows from 0, so record 3 is row 2. A recNo of 0 means there is
    // no record to focus.
    if (qListTemplates->recNo() > 0)
        vTemplates->setFocusedSourceRow(qListTemplates->recNo() - 1);
    m_opening = false;

    // The navigator's insert and delete write the template at once.
    kest::ui::GridNavigator *nav = vTemplates->navigator();
    nav->show();
    using B = kest::ui::GridNavigator;
    // Goes through all the standard buttons and leaves five visible: insert, delete, post, cancel
    // and refresh.
    for (int b = B::First; b <= B::Filter; ++b)
        nav->setButtonVisible(b, b == B::Insert || b == B::Delete || b == B::Post || b == B::Cancel
                                     || b == B::Refresh);
    // Setting done marks the click as dealt with here. Cancel and refresh are not treated and
    // leave it untouched.
    nav->setClickHandler([this](int button, bool &done) {
        if (button == B::Insert) {
            NewTemplate();
            done = true;
        } else if (button == B::Delete) {
            DeleteTemplate();
            done = true;
        } else if (button == B::Post) {
            dsListTemplates->submitRow();
            done = true;
        }
    });
    // Moving in the grid moves the query, whose scroll handler then loads the ticks. The
    // comparison skips the move when the query is already there, as after
    // setFocusedSourceRow(recNo() - 1).
    connect(vTemplates, &DataGrid::focusedRowChanged, this, [this](int row) {
        if (row >= 0 && row + 1 != qListTemplates->recNo())
            qListTemplates->setRecNo(row + 1);
    });

    setWindowTitle(Title());
    // Makes up for the calls suppressed by m_opening. Writing is allowed only after this line has
    // set the ticks.
    qListTemplatesAfterScroll();
    CanUpdateLTFields = true;
    captionColumns(vTemplates, vFields);
    kest::l10n::registerRetranslate(this, [this] { plsController1LanguageChanged(); });
}

// The grids go before the models they show, and the dataset model before the query it wraps.
// vtFields is a child of the window and is freed with it.
TFListTemplatesEditor::~TFListTemplatesEditor()
{
    delete vTemplates;
    delete vFields;
    vTemplates = vFields = nullptr;
    delete dsListTemplates;
    delete qListTemplates;
}

QString TFListTemplatesEditor::Title() const
{
    QString t = Fmt(edText("Msg_FormCaption", "List templates for %s"),
                    maintableNiceName ? maintableNiceName() : QString());
    // With the templates grid hidden, the title is what tells which template is being edited, as
    // in "List templates for X - Y".
    if (!m_showList && qListTemplates->recNo() > 0)
        t += QStringLiteral(" - ") + qListTemplates->field(QStringLiteral("name")).asString();
    return t;
}

// Rebuilds the rows from a freshly created catalogue table. That table lives only during this
// call, so everything needed later is copied into the rows.
void TFListTemplatesEditor::FillFields()
{
    const bool was = CanUpdateLTFields;
    CanUpdateLTFields = false;
    std::unique_ptr<TSLTable> table = SLTableCreatorCallback ? SLTableCreatorCallback() : nullptr;
    std::vector<TemplateFieldsModel::Row> rows;
    if (table)
        for (int i = 0; i < table->Count(); ++i) {
            const TSLField *f = table->GetField(i);
            TemplateFieldsModel::Row r;
            r.idltfield = i;
            r.fieldname = f->fieldname;
            r.nicename = FieldDisplayName(*f, ResourcePrefix);
            r.primarykey = f->primarykey;
            // The first key field met is remembered and kept on later calls; NewTemplate writes it
            // for every template it creates.
            if (f->primarykey && primarykey.isEmpty())
                primarykey = f->fieldname;
            rows.push_back(r);
        }
    // Keep the ticks when only the names change (language change).
    if (!vtFields->rows().empty() && vtFields->rows().size() == rows.size())
        for (size_t i = 0; i < rows.size(); ++i)
            rows[i].present = vtFields->rows()[i].present;
    vtFields->setRows(std::move(rows));
    // Restores the former value instead of setting true, because the constructor calls this while
    // writing must stay off.
    CanUpdateLTFields = was;
}

int TFListTemplatesEditor::CurrentTemplateId() const
{
    // Covers a closed query as well as an empty one, so callers can test for an id above 0 before
    // using it.
    if (!qListTemplates->isActive() || qListTemplates->recNo() == 0)
        return 0;
    return qListTemplates->field(QStringLiteral("idlisttemplate")).asInteger();
}

// Starts from the key field alone and adds the fields stored for the current template. Without a
// template only the key stays ticked, and stored names that match no catalogue field are passed
// over.
void TFListTemplatesEditor::qListTemplatesAfterScroll()
{
    const bool was = CanUpdateLTFields;
    CanUpdateLTFields = false;
    // Writes straight into the rows, so neither setData nor its SQL is involved; rowsChanged tells
    // the views once at the end.
    for (auto &r : vtFields->rows())
        r.present = r.primarykey;
    const int id = CurrentTemplateId();
    if (id > 0) {
        PgQuery q(m_connection);
        q.setSql(QStringLiteral("SELECT fieldname FROM ltfields WHERE idlisttemplate=:id"));
        q.bind(QStringLiteral("id"), id);
        q.open();
        for (q.first(); !q.eof(); q.next()) {
            const QString name = q.field(0).asString();
            for (auto &r : vtFields->rows())
                if (r.fieldname.compare(name, Qt::CaseInsensitive) == 0)
                    r.present = true;
        }
    }
    vtFields->rowsChanged();
    CanUpdateLTFields = was;
    if (!m_showList)
        setWindowTitle(Title());
}

bool TFListTemplatesEditor::IsPresent(const QString &fieldname) const
{
    for (const auto &r : vtFields->rows())
        if (r.fieldname.compare(fieldname, Qt::CaseInsensitive) == 0)
            return r.present;
    return false;
}

bool TFListTemplatesEditor::SetPresent(const QString &fieldname, bool present)
{
    // Goes through setData so that the same refusals and the same write apply as for a click on
    // the check box.
    const auto &rows = vtFields->rows();
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].fieldname.compare(fieldname, Qt::CaseInsensitive) == 0)
            return vtFields->setData(vtFields->index(int(i), TemplateFieldsModel::Present), present,
                                     Qt::EditRole);
    return false;
}

bool TFListTemplatesEditor::SelectTemplate(int idlisttemplate)
{
    // On an unknown id the grid's focus is left alone.
    if (!qListTemplates->locate(QStringLiteral("idlisttemplate"), idlisttemplate))
        return false;
    vTemplates->setFocusedSourceRow(qListTemplates->recNo() - 1);
    return true;
}

// Both the check box and SetPresent end up here through onPresentChanged.
bool TFListTemplatesEditor::vFieldsEditing(int row) const
{
    // The key field is always part of a template.
    return row >= 0 && row < vtFields->rowCount() && !vtFields->rows()[size_t(row)].primarykey
           && CurrentTemplateId() > 0;
}

// Shows the locked key row in grey italics; the empty result leaves the other rows with their
// normal style.
std::optional<kest::ui::CellStyle> TFListTemplatesEditor::vFieldsStylesGetContentStyle(int row) const
{
    if (row < 0 || row >= vtFields->rowCount() || !vtFields->rows()[size_t(row)].primarykey)
        return std::nullopt;
    kest::ui::CellStyle disabled;
    disabled.italic = true;
    disabled.textColor = QColor(128, 128, 128);
    return disabled;
}

void TFListTemplatesEditor::vtFieldsAfterPost(int row)
{
    // While ticks are being loaded the change is accepted without a write.
    if (!CanUpdateLTFields)
        return;
    const auto &r = vtFields->rows()[size_t(row)];
    PgQuery q(m_connection);
    // A ticked field is a row in ltfields and an unticked one is the absence of that row, so no
    // update is ever needed.
    q.setSql(r.present ? QStringLiteral("INSERT INTO ltfields (idlisttemplate,fieldname) VALUES (:idlt,:fieldname)")
                       : QStringLiteral("DELETE FROM ltfields WHERE idlisttemplate=:idlt AND fieldname=:fieldname"));
    q.bind(QStringLiteral("idlt"), CurrentTemplateId());
    q.bind(QStringLiteral("fieldname"), r.fieldname);
    q.execSql();
}

int TFListTemplatesEditor::NewTemplate(const QString &name)
{
    // Pending typing in the grid is submitted before the query moves on to the new record.
    dsListTemplates->submitRow();
    // The appended record has no stored template behind it yet, so the scroll handler must not
    // load ticks for it.
    m_opening = true;
    qListTemplates->append();
    qListTemplates->setValue(QStringLiteral("maintable"), maintable);
    qListTemplates->setValue(QStringLiteral("virtualtablename"), virtualtablename);
    if (!name.isEmpty())
        qListTemplates->setValue(QStringLiteral("name"), name);
    try {
        qListTemplates->post();
    } catch (...) {
        // Drops the unsaved record and releases m_opening; left set, it would stop the ticks from
        // following the current template. The caller still gets the error.
        qListTemplates->cancel();
        m_opening = false;
        throw;
    }
    m_opening = false;
    // Read after the post, when the record carries its id.
    const int id = CurrentTemplateId();
    PgQuery q(m_connection);
    // The key field is written here because vFieldsEditing refuses to let anyone tick it later.
    q.setSql(QStringLiteral("INSERT INTO ltfields (idlisttemplate,fieldname) VALUES (:idlt,:fieldname)"));
    q.bind(QStringLiteral("idlt"), id);
    q.bind(QStringLiteral("fieldname"), primarykey);
    q.execSql();
    vTemplates->setFocusedSourceRow(qListTemplates->recNo() - 1);
    qListTemplatesAfterScroll();
    return id;
}

void TFListTemplatesEditor::RenameTemplate(const QString &name)
{
    // Without a current template there is nothing to rename, and the call does nothing.
    if (CurrentTemplateId() <= 0)
        return;
    qListTemplates->edit();
    qListTemplates->setValue(QStringLiteral("name"), name);
    qListTemplates->post();
    if (!m_showList)
        setWindowTitle(Title());
}

bool TFListTemplatesEditor::DeleteTemplate()
{
    const int id = CurrentTemplateId();
    if (id <= 0)
        return false;
    if (Dialogs::confirm(edText("Ask_DeleteThisListTemplate", "Delete this list template ?"), Dialogs::Buttons::YesCancel,
                         {}, Dialogs::Icon::Warning, this)
        != Dialogs::Answer::Yes)
        return false;
    // Abandons an edit in progress, so that it is not posted later to a row that no longer exists.
    dsListTemplates->cancelRow();
    DeleteListTemplate(*m_connection, id);
    // The refresh runs silently; the focus and the ticks are then set once for the record that
    // remains current, or for none when the list is empty.
    m_opening = true;
    qListTemplates->refresh();
    m_opening = false;
    if (qListTemplates->recNo() > 0)
        vTemplates->setFocusedSourceRow(qListTemplates->recNo() - 1);
    qListTemplatesAfterScroll();
    return true;
}

void TFListTemplatesEditor::plsController1LanguageChanged()
{
    setWindowTitle(Title());
    captionColumns(vTemplates, vFields);
    // Reads the field names again in the new language; FillFields carries the ticks over.
    if (!vtFields->rows().empty())
        FillFields();
}

void TFListTemplatesEditor::FormClose()
{
    // A name still being typed when the window closes is saved and not lost.
    if (qListTemplates->state() == kest::db::DatasetState::Edit
        || qListTemplates->state() == kest::db::DatasetState::Insert)
        qListTemplates->post();
}

void TFListTemplatesEditor::closeEvent(QCloseEvent *event)
{
    try {
        FormClose();
    } catch (const kest::db::DbError &e) {
        Dialogs::message(kest::core::ErrorText(e), Dialogs::Icon::Error, {}, this);
        // The window stays open with the refused edit, so the user can correct or cancel it.
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

} // namespace kest::listviews
