#pragma once

// The configurable list frame and its field catalogues. A host gives the frame
// a stored list template (the columns the user chose), a catalogue describing
// every column the list may show, the alias of the main table and callbacks;
// the frame writes the one statement of the list, opens it and shows it in its
// grid, with an optional search panel.

#include "platform/ui/CellStyle.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QSplitter;
class QStackedWidget;

namespace kest::db {
class PgConnection;
class PgQuery;
class DatasetModel;
}

namespace kest::ui {
class DataGrid;
class VerticalGrid;
}

namespace kest::listviews {

class TfrmSmartList;

// ---------------------------------------------------------------- errors

/// An error of the list framework raised to its caller: an unknown field type, a
/// misuse of the frame ("TFrmSmartList not instantiated", selection helpers without a
/// key column). The message is the one the user or the log sees.
class ESmartListError : public std::runtime_error
{
public:
    explicit ESmartListError(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

// ---------------------------------------------------------------- catalogue

/// The kind of a catalogue field.
enum class TSlFieldType { slftString, slftBoolean, slftInteger, slftFloat, slftDate, slftLookup };

/// One column a list may show.
class TSLField
{
public:
    QString fieldname;
    TSlFieldType fieldtype = TSlFieldType::slftString;
    QString descr_short;
    QString descr_long;
    bool primarykey = false;
    bool alwaysincluded = false;
    bool canbeacondition = true;
    bool ishidden = false;
    QString disableline_fieldname;
    QString highlightline_fieldname;
    QString greyoutitem_fieldname;
    QString erroritem_fieldname;
    QString harderroritem_fieldname;
    QString grs_helptopic;
    QString descr_long_translated;

    /// Every member from its argument; AFieldType is "str", "boo", "int", "flt" or "dat"
    /// (case matters). Throws ESmartListError "Unknown fieldtype %s (fieldname=%s)".
    static std::unique_ptr<TSLField>
    createFull(const QString &Afieldname, const QString &AFieldType, const QString &AShort,
               const QString &ALong, const QString &ADisableLine_Fieldname,
               const QString &AHighlightLine_Fieldname, const QString &Agreyoutitem_fieldname,
               const QString &Aerroritem_fieldname, const QString &Aharderroritem_fieldname,
               bool IsPrimaryKey, bool IsAlwaysIncluded, bool ACanBeACondition, bool AIsHidden,
               const QString &Agrs_helptopic);
    /// A string field usable as a condition, without style columns or topic.
    static std::unique_ptr<TSLField> create(const QString &Afieldname, const QString &AShort,
                                            const QString &ALong, bool IsPrimaryKey);

    /// The names of the five style columns in the order the frame selects them
    /// (disable-line, highlight-line, grey-out, error, red background); empty ones left out.
    QStringList styleColumns() const;
};

/// A field catalogue: an ordered list of fields it owns. The first field flagged as
/// primary key is the row key of the list.
class TSLTable
{
public:
    TSLTable() = default;
    TSLTable(const TSLTable &) = delete;
    TSLTable &operator=(const TSLTable &) = delete;

    static std::unique_ptr<TSLTable> Create() { return std::make_unique<TSLTable>(); }
    /// Appends the field; the catalogue owns it.
    void Add(std::unique_ptr<TSLField> field);
    int Count() const { return int(m_fields.size()); }
    /// The field at index (from 0). Throws std::out_of_range "List index out of bounds (%d)".
    TSLField *GetField(int index) const;
    /// Replaces the field at index. Throws std::out_of_range as GetField.
    void SetField(int index, std::unique_ptr<TSLField> field);
    TSLField *operator[](int index) const { return GetField(index); }

    /// The first field of that name (exact comparison); nullptr when none.
    TSLField *FindField(const QString &name) const;
    /// The first field flagged primary key; nullptr when none.
    TSLField *PrimaryKeyField() const;

    /// Fills descr_long_translated of every field in the current language: the global
    /// topic's text, else the catalogue's text of the long key, else the long key itself.
    void TranslateFields(const QString &AFieldNameResourcePrefix);

private:
    std::vector<std::unique_ptr<TSLField>> m_fields;
};

/// A catalogue builder: returns a new catalogue owned by the caller.
using TSLTableCreatorCallback = std::unique_ptr<TSLTable> (*)();

// ---------------------------------------------------------------- captions

/// The text of a caption key ("@dbWorks.titrelong_short") in the current language, or
/// the French text a catalogue unit declared for it, or "" when neither exists.
QString CaptionText(const QString &key);
/// Declares the French texts of a catalogue unit's caption keys (names without the
/// "@<prefix>." part, compared without regard to case).
void DeclareCaptionTexts(const QString &resourcePrefix, const QHash<QString, QString> &texts);

/// The display name of a field for search rows and the template editor: the
/// catalogue's text of its long key, else the global caption of that key, else the
/// field's name.
QString FieldDisplayName(const TSLField &field, const QString &resourcePrefix);

/// The caption and hint of a grid column bound to dataField; an empty text means
/// "leave the column's own".
struct ColumnCaption {
    QString caption;
    QString hint;
};
ColumnCaption ColumnCaptionFor(const TSLTable *table, const QString &dataField,
                               const QString &currentCaption, const QString &resourcePrefix);

// ---------------------------------------------------------------- names from storage

/// True for a plain SQL name: letters, digits and underscores, not starting with a
/// digit, optionally qualified by one schema ("public.annuaire", "imports.nomfic").
/// Only such names read from list templates ever reach a statement.
bool IsPlainIdentifier(const QString &name);

// ---------------------------------------------------------------- frame callbacks

/// Turns one requested field name into a select expression (in and out).
using TAddFieldCallback = std::function<void(TfrmSmartList *Sender, QString &fieldname)>;
/// Adds the host's conditions, joins, named sub-queries and parameter values.
using TAddFilterCallback = std::function<void(TfrmSmartList *Sender)>;
/// Navigator, create button and double-click; setting ADone suppresses the grid's own action.
using TNavButtonsCallback =
    std::function<void(TfrmSmartList *Sender, int AButtonIndex, bool &ADone)>;
/// Per-column set-up after each build; AItem is the column's field in Sender->vList.
using TSetupColumnCallback = std::function<void(TfrmSmartList *Sender, const QString &AItem)>;
/// A click on the per-row button at AButtonIndex; the clicked row has the focus.
using TRowButtonsCallback = std::function<void(TfrmSmartList *Sender, int AButtonIndex)>;

/// One per-row button: its image and its hint.
struct TButtonDescription {
    int ImageIndex = -1;
    QString Text;
    static TButtonDescription Create(int AImageIndex, const QString &AText)
    {
        return {AImageIndex, AText};
    }
};
using TRowButtons = QList<TButtonDescription>;

/// The connection every list frame created afterwards uses; the start sets it to the
/// main connection as soon as that is open. When it is unset, frames use DM's.
extern kest::db::PgConnection *DefaultConnection;

/// Reads, once per run, whether this is the developer machine (registry value
/// ChezVorel = "OUI" under "Software\Zel"), for the frame's own use: a failing list
/// statement is then copied to the clipboard and shown. Called at program start;
/// a frame calls it itself when it was not. Calling it again reads the value again.
void InitFrameSmartListUnit();

/// What tells one list's templates from another's: the main table (`listtemplates.maintable`)
/// for most lists; the virtual table name where several lists share a main table (the
/// four kinds of groups list all read `groupes`).
enum class ListTemplateKey { MainTable, VirtualTable };

/// The id of the list template of that name on a main table (as `listtemplates.maintable`
/// holds it), or on a virtual table name with ListTemplateKey::VirtualTable; 0 when there
/// is none.
int ListTemplateId(kest::db::PgQuery &query, const QString &name, const QString &mainTable,
                   ListTemplateKey by = ListTemplateKey::MainTable);

/// The template a list window builds from, and whether it fell back to the default one.
struct ResolvedListTemplate {
    int id = 0;
    bool fellBack = false;
    /// The name of the template used.
    QString name;
};

/// The template named name on mainTable; else its "default"; else a new "default" holding
/// defaultFields in this order (virtual table virtualTable, flagged isdefault), made in one
/// transaction. A database without any template of the table thus still opens its list,
/// and the template editor, which needs an existing template, can be reached.
/// With ListTemplateKey::VirtualTable the templates are those of virtualTable, and the
/// fallback is its template flagged isdefault, whatever its name, else its "default".
ResolvedListTemplate ResolveListTemplate(kest::db::PgQuery &query, const QString &name, const QString &mainTable,
                                         const QString &virtualTable, const QStringList &defaultFields,
                                         ListTemplateKey by = ListTemplateKey::MainTable);
/// Fills a list window's templates sub-menu: one checkable item per template of
/// mainTable (or of that virtual table name with ListTemplateKey::VirtualTable; its name
/// as text, "NO NAME" for a blank one, its id as data, the one named current ticked), then
/// a separator and editAction. A failed read shows its error and leaves the items read.
/// blankName is the text of a template without a name.
void FillListTemplatesMenu(QMenu *menu, kest::db::PgQuery &query, const QString &mainTable,
                           const QString &current, QAction *editAction,
                           ListTemplateKey by = ListTemplateKey::MainTable,
                           const QString &blankName = QStringLiteral("NO NAME"));
/// The flag read by InitFrameSmartListUnit.
bool SmartListDeveloperMachine();

/// The search group of a list window: the search rows, the default search button and the
/// links between the simple and the advanced search, under each other; Enter in the group
/// searches as the button does. The group owns them all.
struct TListSearchGroup {
    QWidget *group = nullptr;
    kest::ui::VerticalGrid *vgSearch = nullptr;
    QPushButton *bSearch = nullptr;
    QLabel *lAdvancedSearch = nullptr;
    QLabel *LSimpleSearch = nullptr;
};
/// Builds a search group named groupName whose button and Enter call search, and whose
/// links call advanced and simple.
TListSearchGroup BuildListSearchGroup(const QString &groupName, const std::function<void()> &search,
                                      const std::function<void()> &advanced,
                                      const std::function<void()> &simple);

// ---------------------------------------------------------------- the frame

/// The list frame. Everything a list window asks of it is a public method, so that
/// hosts and tests drive it without a mouse.
class TfrmSmartList : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmSmartList(QWidget *AOwner = nullptr);
    ~TfrmSmartList() override;

    // ---- components
    kest::ui::DataGrid *vList = nullptr;   ///< main view
    kest::ui::DataGrid *vList2 = nullptr;  ///< detail view, under the main one
    kest::db::PgQuery *qList = nullptr;
    kest::db::PgQuery *qList2 = nullptr;
    kest::db::PgQuery *q1 = nullptr;
    kest::db::DatasetModel *dsList = nullptr;
    kest::db::DatasetModel *dsList2 = nullptr;
    kest::ui::VerticalGrid *vgSearch = nullptr;
    QPushButton *BSearch = nullptr;
    QPushButton *BResetSearch = nullptr;
    QPushButton *bCreate = nullptr;
    QWidget *lgSearch = nullptr;     ///< the search group at the left of the grid
    QSplitter *lSplitter = nullptr;  ///< between the search group and the grid
    QMenu *pmSL = nullptr;
    QMenu *pmAggregates = nullptr;
    QAction *bThisColumn = nullptr;  ///< the separator captioned with the clicked column
    QAction *bRemoveColumn = nullptr;
    QAction *bCustomizeColumns = nullptr;
    QAction *bShowMainFooter = nullptr;
    QAction *bShowGroupFooters = nullptr;
    QAction *bShowGroupByBox = nullptr;
    QAction *BShowFilterBox = nullptr;
    QAction *bExportListToXLS = nullptr;
    QAction *BExportExcelNew = nullptr;
    QAction *bAggCount = nullptr;
    QAction *bAggSum = nullptr;
    QAction *bAggRemove = nullptr;

    // ---- public state
    /// The catalogue of the main level (shared with the host).
    std::shared_ptr<TSLTable> SLTable;
    QString primarykey;
    QString primarykeydetail;

    // ---- set-up
    /// Configures and (re)opens the main level. Returns true when the list was built
    /// and opened; false when the template is unknown, has no field or names an
    /// unsafe table (a message is shown and the list keeps what it showed). A server
    /// error while opening propagates (DbError), after the developer machine has
    /// copied the statement to the clipboard and shown it.
    bool SetupList(int AidListTemplate, std::shared_ptr<TSLTable> ASLTable,
                   const QString &Amaintablealias, const QString &AFormRegistryPrefix,
                   TAddFieldCallback ACBAddField, TAddFilterCallback ACBAddFilter,
                   TNavButtonsCallback ACBNavButtons, TSetupColumnCallback ACBSetupColumn,
                   TRowButtonsCallback ACBRowButtons, const QString &AFieldNameResourcePrefix,
                   const TRowButtons &ARowButtons, bool ADoDistinct);
    /// Configures and opens the detail level: the rows of the focused main row whose
    /// ADetailFieldName equals its AMasterFieldName. -1 changes nothing.
    bool SetupListDetail(int idListTemplate, const QString &Aprimarykey,
                         const QString &maintablealias, TAddFieldCallback CBAddField,
                         TAddFilterCallback CBAddFilter, TNavButtonsCallback ACBNavButtons,
                         const QString &AFieldNameResourcePrefix, const QString &AMasterFieldName,
                         const QString &ADetailFieldName, bool DoDistinct);
    /// With on, the detail view shows the detail rows of every main row (all the
    /// main rows "expanded"); off, only those of the focused main row (the default).
    void SetDetailShowsAll(bool on);
    bool DetailShowsAll() const { return m_detailShowsAll; }

    // ---- for the callbacks, during a build
    /// Appends a condition (written into the key sub-query and the outer select).
    void AddWhere(const QString &s);
    /// Sets the value of a parameter of the statement (a later call replaces it).
    void AddParam(const QString &s, const QVariant &value);
    /// Appends a join to the outer select unless already there; with AddToWith also to
    /// the key sub-query.
    void AddJoin(const QString &s, bool AddToWith);
    /// Appends a named sub-query ("name AS (…)") to the WITH list.
    void AddWith(const QString &s);

    // ---- navigator and search panel
    /// Adds a navigator button (or finds the one with that hint); returns its position
    /// among the added buttons: the callback then receives 16 + that position.
    int AddNavButton(const QString &Ahint, int AImageIndex);
    /// The same with a hint read again at every language change.
    int AddNavButton(std::function<QString()> Ahint, int AImageIndex);
    void SetCBNavButtons(TNavButtonsCallback ACBNavButtons);
    /// Shows or hides the search group and its splitter.
    void SetSearchPanelVisible(bool visible);

    void BSearchClick();
    void BResetSearchClick();
    void bCreateClick();
    /// A double-click on a data cell of the main view.
    void vListDblClick();
    void vListNavigatorButtonsButtonClick(int AButtonIndex, bool &ADone);

    // ---- selection
    /// The key of the focused row; nothing when no row has the focus or its key is NULL.
    /// Throws ESmartListError when the view has no key column.
    std::optional<int> GetSelectedPrimaryKey() const;
    /// A column's value in the focused row as an integer; nothing as above.
    std::optional<int> GetSelectedField(const QString &fieldname) const;
    /// The position of the key column among the main view's columns (-1 when none).
    int GetPrimaryKeyindex() const;
    /// The keys of the selected rows, "7,12"; empty when none is selected.
    /// Throws ESmartListError when the view has no key column.
    QString GetSelectionAsString() const;

    // ---- styles
    /// The look of a cell of the main view from the catalogue's style columns and the
    /// List_Highlight1 column; nothing when the cell keeps the default look.
    std::optional<kest::ui::CellStyle> vListStylesGetContentStyle(int sourceRow,
                                                                  const QString &field) const;
    static kest::ui::CellStyle cxsHighlight1();
    static kest::ui::CellStyle cxsDisableLine();
    static kest::ui::CellStyle cxsGreyOut();
    static kest::ui::CellStyle cxsStrong();
    static kest::ui::CellStyle cxsError();
    static kest::ui::CellStyle cxsRedBackground();

    // ---- pop-up menus (the remembered right-click decides what they act on)
    enum class HitKind { None, Header, Footer, GroupFooter };
    /// Remembers a right-click, as the views report them; Header shows pmSL, the two
    /// footers pmAggregates (when showMenu).
    void vListMouseDown(kest::ui::DataGrid *view, HitKind kind, const QString &field,
                        int gridRow = -1, bool showMenu = true);
    void pmSLPopup();
    void pmAggregatesPopup();
    void bAggCountClick();
    void bAggSumClick();
    void bAggRemoveClick();
    void bCustomizeColumnsClick();
    void bRemoveColumnClick();
    void bShowMainFooterClick();
    void bShowGroupFootersClick();
    void bShowGroupByBoxClick();
    void BShowFilterBoxClick();
    /// The grid as shown (groups expanded, group rows as lines), into an .xlsx file.
    void bExportListToXLSClick();
    /// The visible columns by position with their types, filtered rows in view order.
    void BExportExcelNewClick();
    /// The same two exports to a given file (no file chooser).
    void ExportListToXLS(const QString &fileName);
    void ExportExcelNew(const QString &fileName);

    // ---- layout
    /// Stores the main view's layout (and the detail view's when open) in the registry.
    void SaveCustomization();
    /// Fits every column to its content.
    void ResizeAllColumns();
    /// The registry key of the main view's layout for the current template.
    QString MainLayoutKey() const;
    QString DetailLayoutKey() const;

    /// Captions every column and sets every text of the frame again (language change).
    void plsController1LanguageChanged();

    // ---- read-only views of the state, for hosts and tests
    const QString &TemplateName() const { return LTName; }
    const QString &MainTable() const { return m_maintable; }
    const QString &MainTableAlias() const { return maintablealias; }
    int ListTemplateId() const { return idListTemplate; }
    int AddedNavButtonCount() const;
    /// A number that changes with every statement the frame builds, so that a catalogue
    /// helper can tell a new statement from the one it already added pieces to.
    int BuildSerial() const { return m_buildSerial; }
    const QHash<QString, QVariant> &Params() const { return paramlist; }

private:
    struct BuildArgs {
        kest::db::PgQuery *query = nullptr;
        int templateId = -1;
        QString maintable;
        QString keyField;
        TAddFieldCallback addField;
        TAddFilterCallback addFilter;
        QString alias;
        bool distinct = false;
        bool mainLevel = true;
        QString detailFieldName;
    };
    bool BuildAndOpenList(const BuildArgs &args);
    /// The statement of a build (steps up to the text); nothing when the template has
    /// no usable field (a message has been shown).
    std::optional<QString> BuildStatement(const BuildArgs &args);
    /// Whether the statement needs its key sub-query: something names it, or a join
    /// of the conditions may change which keys it returns.
    bool NeedsKeySubQuery(const QStringList &select) const;
    void AddSearchConditions();
    void BuildSearchRows();
    void SetupMainView();
    void SetupDetailView(const QString &masterField, const QString &detailField);
    void CaptionColumns(kest::ui::DataGrid *view, const QString &prefix);
    void RefreshDetailFilter();
    void ApplyQueryState();
    void RequireInstantiated() const;
    int KeyColumnOrThrow(const char *helper) const;
    bool IsTrue(int sourceRow, const QString &column) const;
    bool HasColumn(const QString &column) const;
    void Aggregate(int command);
    void ReportOpenError(const std::exception &error, const QString &sql);

    bool instanciated = false;
    QStringList wherelist;
    QStringList withlist;
    QStringList joinlist;
    QStringList withjoinlist;
    QHash<QString, QVariant> paramlist;
    TNavButtonsCallback CBNavButtons;
    TNavButtonsCallback CBNavButtonsDetail;
    TSetupColumnCallback CBSetupColumn;
    TRowButtonsCallback CBRowButtons;
    QString FieldNameResourcePrefix;
    QString FieldNameResourcePrefixDetail;
    QString FormRegistryPrefix;
    QString LTName;
    QString LTNamedetail;
    QString DetailFieldName;
    QString MasterFieldName;
    HitKind LastHitTest = HitKind::None;
    QString LastHitField;
    int LastHitRow = -1;
    kest::ui::DataGrid *LastGridView = nullptr;
    int abiResizeAllColumns = -1;
    int abiSaveCustomization = -1;
    TRowButtons RowButtons;
    int idListTemplate = -1;
    QString maintablealias;
    QString m_maintable;
    bool DoDistinct = false;
    TAddFieldCallback CBAddField;
    TAddFilterCallback CBAddFilter;
    QStackedWidget *m_stack = nullptr;
    QSplitter *m_detailSplitter = nullptr;
    QLabel *searchCaption = nullptr;
    QMenu *pmThisColumn = nullptr;
    /// The frame's own texts: search caption, navigator hints, menus, search rows.
    void RetranslateTexts();
    int m_buildSerial = 0;
    bool m_detailShowsAll = false;
};

} // namespace kest::listviews
