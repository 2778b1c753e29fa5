#pragma once

// The central data module: the main connection with its utility queries and
// script runner, the SQL helpers every window uses, the shared lookups with
// their data sources, styles and grid views, the shared operations (groups,
// headings, sequences, record windows by key column), and the program-wide
// values of the unit (version, folders, flags).

#include "core/DataModuleLooks.h"
#include "core/RegistryStorage.h"
#include "core/zelPgConnect.h"
#include "platform/report/ReportEngine.h"

#include <QDate>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

class QMetaObject;
class QPoint;
class QWidget;

namespace kest::ui {
class AlertManager;
class DataGrid;
}

namespace kest::db {
class PgConnection;
class PgQuery;
class PgScript;
class DbError;
class DatasetModel;
class MemTable;
}

namespace kest::core {

// ---------------------------------------------------------------- program values

/// Numbered texts of the program (version strings); read through LoadResourceString.
struct ResourceStringEntry {
    int id;
    const char *text;
};
inline constexpr int ResProgramVersion = 44800;
inline constexpr int ResProgramBuild = 44801;
inline constexpr int ResProgramFullVersion = 44802;
inline constexpr int ResProgramBuildDate = 44803;
extern const std::array<ResourceStringEntry, 4> ProgramResourceStrings;
/// The text of a numbered string; empty when the number is unknown.
QString LoadResourceString(int id);
/// Reads ProgramVersion and its three siblings from the numbered strings.
void ReadProgramVersionStrings();

extern QString ProgramVersion;     ///< "12.000.35g"
extern QString ProgramBuild;       ///< "2813 "
extern QString ProgramFullVersion; ///< "12.000.35g.2813 "
extern QString ProgramBuildDate;   ///< "20250721"

/// Set by the start when the session cannot be used; the main window's first show
/// then ends the program.
extern bool FatalStartError;
/// Developer machine (registry value ChezVorel = "OUI" under "Software\Zel").
extern bool DeveloperMode;
extern QString ProgramFolder;      ///< folder of the executable, with a trailing "/"
extern QString WorkingFolder;      ///< current folder at start, with a trailing "/"
extern QString UserSettingsPrefix; ///< "NotUniqueYet" until the start computes it
extern QString DefaultBackupPrefix; ///< "Dummy"
extern QString UpdateBaseAddress;  ///< installation setting "UpdateBaseAddress"
extern QString RegistryPrefix;     ///< "Software\Zel\DiDedi"

/// Share columns of a copyright line by kind of share, indexed 1 to 10 (entry 0 is empty).
extern const std::array<QString, 11> ShareColumnNames;
/// Translation keys of the same ten kinds, indexed 1 to 10 (entry 0 is empty).
extern const std::array<QString, 11> ShareKindKeys;

/// The server's version text ("0.000" until the start has connected) and the number
/// before its first ".".
extern QString ServerVersion;
extern int ServerMajorVersion;
/// The setting "AUDIT_ACTIVE" as the last upgrade read it (true until then).
extern bool AuditActive;
/// The connection every list frame uses; the start sets it to DM->PgConnection1.
extern kest::db::PgConnection *DefaultConnection;

/// 16 upper-case hexadecimal digits of the total size in bytes of the filesystem
/// holding "/" (all "F" when it cannot be read).
QString MachineId();

/// Overrides of the web API's addresses given by v0api= and v1api= (empty and 0: none).
extern QString ApiV0Host;
extern int ApiV0Port;
extern QString ApiV1Host;
extern int ApiV1Port;

/// A value of the installation settings file (ProgramFolder + "installation.ini",
/// group "installation"); fallback when the file or the value is missing.
QString InstallationSetting(const QString &name, const QString &fallback = {});
/// The installation settings file; tests point it elsewhere.
QString InstallationSettingsFile();
void SetInstallationSettingsFile(const QString &path);

/// Unit start-up: registry prefix, developer flag, program and working folders,
/// update address, and the language manager plugged in as the resource strings' look-up.
void InitDataModuleUnit();

// ---------------------------------------------------------------- helper values

/// SQL NULL as the helpers give and take it (a QVariant holding nullptr).
QVariant VarNull();
/// True for NULL: a QVariant holding nullptr or a typed null (a NULL field's value).
bool VarIsNull(const QVariant &value);
/// True for an unassigned value (an invalid QVariant), as GetValueP gives after a failure.
bool VarIsEmpty(const QVariant &value);

/// An amount of money passed to the helpers; it binds as a float.
struct Currency {
    double amount = 0;
};

/// One entry of a parameter list of the helpers: a value with its kind. The
/// constructors pick the kind from the C++ type, so lists read naturally:
/// `DM->ExecRequeteP(sql, {"idoeu", "titre"}, {42, title});`
class TaggedValue
{
public:
    enum class Kind {
        Integer, Int64, Boolean, Char, Extended, Currency, String, PChar, Variant,
        // kinds the helpers refuse
        WideChar, PWideChar, WideString, Pointer, Object, Class, Interface
    };

    TaggedValue(int v) : m_kind(Kind::Integer), m_int(v) {}
    TaggedValue(short v) : m_kind(Kind::Integer), m_int(v) {}
    TaggedValue(unsigned short v) : m_kind(Kind::Integer), m_int(v) {}
    TaggedValue(signed char v) : m_kind(Kind::Integer), m_int(v) {}
    TaggedValue(unsigned char v) : m_kind(Kind::Integer), m_int(v) {}
    TaggedValue(unsigned int v) : m_kind(Kind::Int64), m_int(qint64(v)) {}
    TaggedValue(long v) : m_kind(Kind::Int64), m_int(qint64(v)) {}
    TaggedValue(unsigned long v) : m_kind(Kind::Int64), m_int(qint64(v)) {}
    TaggedValue(long long v) : m_kind(Kind::Int64), m_int(qint64(v)) {}
    TaggedValue(unsigned long long v) : m_kind(Kind::Int64), m_int(qint64(v)) {}
    TaggedValue(bool v) : m_kind(Kind::Boolean), m_int(v ? 1 : 0) {}
    /// A single (8-bit) character: bound as a text of one character.
    TaggedValue(char v) : m_kind(Kind::Char), m_text(QString(QLatin1Char(v))) {}
    TaggedValue(float v) : m_kind(Kind::Extended), m_float(v) {}
    TaggedValue(double v) : m_kind(Kind::Extended), m_float(v) {}
    TaggedValue(long double v) : m_kind(Kind::Extended), m_float(double(v)) {}
    TaggedValue(Currency v) : m_kind(Kind::Currency), m_float(v.amount) {}
    TaggedValue(const QString &v) : m_kind(Kind::String), m_text(v) {}
    TaggedValue(const char *v) : m_kind(Kind::PChar), m_text(QString::fromUtf8(v)) {}
    TaggedValue(const QVariant &v) : m_kind(Kind::Variant), m_variant(v) {}
    /// A date goes as a variant holding a date.
    TaggedValue(const QDate &v) : m_kind(Kind::Variant), m_variant(v) {}
    /// A wide character: valid as a parameter name only.
    TaggedValue(QChar v) : m_kind(Kind::WideChar), m_text(QString(v)) {}
    TaggedValue(char16_t v) : m_kind(Kind::WideChar), m_text(QString(QChar(v))) {}
    TaggedValue(const wchar_t *v) : m_kind(Kind::PWideChar), m_pointer(v) {}
    TaggedValue(const std::wstring &v) : m_kind(Kind::WideString), m_pointer(&v) {}
    TaggedValue(std::nullptr_t) : m_kind(Kind::Pointer) {}
    TaggedValue(const void *v) : m_kind(Kind::Pointer), m_pointer(v) {}
    TaggedValue(const QObject *v) : m_kind(Kind::Object), m_pointer(v) {}
    TaggedValue(const QMetaObject *v) : m_kind(Kind::Class), m_pointer(v) {}
    /// A value of any kind, for the kinds no C++ type stands for (interfaces).
    static TaggedValue ofKind(Kind kind);

    Kind kind() const { return m_kind; }
    /// The kind's name as messages show it ("Integer", "WideChar" …).
    QString kindName() const;
    /// True for the kinds a parameter name may have: texts and single characters.
    bool isName() const;
    /// The text of a name or text kind.
    const QString &text() const { return m_text; }
    qint64 integer() const { return m_int; }
    double floating() const { return m_float; }
    const QVariant &variant() const { return m_variant; }

private:
    explicit TaggedValue(Kind kind, int) : m_kind(kind) {}

    Kind m_kind;
    qint64 m_int = 0;
    double m_float = 0;
    QString m_text;
    QVariant m_variant;
    const void *m_pointer = nullptr;
};

using TaggedValues = QList<TaggedValue>;

/// An error of the helpers' own checks (parameter lists, value kinds), raised to
/// the caller without a message.
class SqlHelperError : public std::runtime_error
{
public:
    explicit SqlHelperError(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

/// A 64-bit value outside the signed 32-bit range where the helpers bind an integer.
class RangeError : public SqlHelperError
{
public:
    RangeError() : SqlHelperError(QStringLiteral("Range check error")) {}
};

/// Sets sql as the statement of query and binds the lists, entry i of names to
/// entry i of values. Throws SqlHelperError when the lists differ in length or a
/// value's kind cannot be bound, RangeError, and the layer's error for a name
/// the statement does not hold. A name entry that is no text keeps the previous name.
void doPrepareRequeteP(kest::db::PgQuery &query, const QString &sql, const TaggedValues &paramNames,
                       const TaggedValues &paramValues);

/// The one text every window shows for a failure: for a database error the server's
/// message, then its hint and a detail that repeats no row values (DbError::userDetail);
/// nothing for OperationAborted (its reason was told, and an error box without text is
/// never shown); the message of any other error. In developer mode the whole database
/// error (DETAIL and STATEMENT in full) goes to the debug output as well.
QString ErrorText(const std::exception &error);
/// The error box of a failed call: its ErrorText (nothing for an operation stopped on
/// purpose, whose text is empty).
void ShowErrorBox(const std::exception &error, QWidget *parent = nullptr);
/// In developer mode writes the whole database error (message, DETAIL, STATEMENT) to the
/// debug output; nothing otherwise. ErrorText calls it; so do the helpers' own forms.
void DebugError(const std::exception &error);
/// The class name of an error, for the message of errors that are not the layer's.
QString ErrorClassName(const std::exception &error);
/// Shows text in a plain message box.
void ShowMessage(const QString &text);

/// The bodies of the parameterised helpers on any query, shared by both data modules.
namespace sqlhelpers {
/// Binds and executes; server and layer errors are shown and swallowed, others shown
/// and thrown again.
void execP(kest::db::PgQuery &query, const QString &sql, const TaggedValues &paramNames,
           const TaggedValues &paramValues);
/// Shows the error of sql's execution as execP does: server and layer errors are
/// shown and swallowed, others shown and thrown again.
void showExecError(const std::exception_ptr &error, const QString &sql);
/// Binds and opens; an error of the opening is shown and swallowed (query closed).
void openP(kest::db::PgQuery &query, const QString &sql, const TaggedValues &paramNames,
           const TaggedValues &paramValues);
/// Binds, opens and returns the first column of the first row (VarNull() without a
/// row, an unassigned QVariant after an error, which is shown).
QVariant valueP(kest::db::PgQuery &query, const QString &sql, const TaggedValues &paramNames,
                const TaggedValues &paramValues);
/// Counts the base table "schema.table", or the table in defaultSchema.
bool tableExists(kest::db::PgQuery &query, const QString &tableName, const QString &defaultSchema);
} // namespace sqlhelpers

// ---------------------------------------------------------------- record windows

/// Opens the record window of one record (work, rights holder, agreement, group,
/// quote or invoice) and returns it; nullptr when nothing opened.
using RecordFormOpener = std::function<QWidget *(int id)>;

/// Tells the windows whose commands open record windows that a key column
/// gained or lost its window, so that they enable or disable those commands.
class RecordFormRegistry : public QObject
{
    Q_OBJECT
public:
    static RecordFormRegistry &instance();
Q_SIGNALS:
    void registrationChanged(const QString &keyColumn);
};

/// Registers the window that opens the records of a key column ("idoeu", "idad",
/// "idagreement", "idgroupe", "idbmdoc"); names compare without regard to case. A
/// later registration of the same column replaces the earlier one. Each record
/// window's unit registers itself at program start.
void RegisterRecordForm(const QString &keyColumn, RecordFormOpener opener);
/// Forgets the window of a key column (harmless when none is registered).
void UnregisterRecordForm(const QString &keyColumn);
/// True when a window is registered for the key column.
bool IsRecordFormRegistered(const QString &keyColumn);
/// Opens the record window that belongs to the key column, the value being the
/// record's id. Nothing happens (nullptr) for a Null value or a column without a
/// registered window. Throws std::invalid_argument when the value is no integer.
QWidget *OpenRecordForm(const QString &keyColumn, const QVariant &value);

/// The list statement of a lookup parameter type of the query tools ("lu_idgroupe",
/// "lu_idad" ...), giving an id column and a display column; empty for an unknown name.
QString LookupQueries(const QString &lookupName);

/// Creates a group of the works selected in a grid (the grid must have a column of
/// the field idoeu), each work once, in one transaction; then tells it with a quick
/// alert, reloads the groups list and opens the group's record window. Nothing
/// happens without a selection. An error rolls everything back and shows
/// "Erreur: %s". Throws std::logic_error when the grid has no idoeu column.
void CreateGroupFromSelection(kest::ui::DataGrid *view, const QString &groupName, bool temporary);

/// Gives a list frame the small shared images and the shared layout look: its
/// tool buttons or actions named bCustomizeColumns and bExportListToXLS get images
/// 7 and 65 of DMGlyphs->ilGeneral, its tool bars the images' size, and its layout
/// control (the child widget named dxLayoutControl1, or the frame itself) the look
/// dxLayoutSkinLookAndFeel1.
void StyleSmartListFrame(QWidget *frame);

/// The display format of a column of the configuration row (fCfg): "0.00 %" for the
/// rates kept as percentages, empty for the others.
QString ConfigDisplayFormat(const QString &column);

/// What TranslateReport needs of a printed report: its text boxes in component order.
class ReportTextBoxes
{
public:
    virtual ~ReportTextBoxes() = default;
    virtual int textBoxCount() const = 0;
    virtual QString textBoxName(int index) const = 0;
    virtual void setTextBoxText(int index, const QString &text) = 0;
};
/// Replaces the text of every text box that the current language translates, under
/// the key prefix + "." + box name + ".Memo.UTF8W"; other boxes keep their text.
void TranslateReport(ReportTextBoxes &report, const QString &prefix);
/// The same for a report of the band report engine: its named text cells.
void TranslateReport(kest::report::Report &report, const QString &prefix);

/// The photo report: one picture (cell "Picture1") filling a landscape A4 page
/// inside margins of 10 mm, proportions kept.
kest::report::Report BuildRepPhoto(const QImage &picture = {});

// ---------------------------------------------------------------- TDM

class TGridViewRepo;

/// A colour style of the grids defined by the user (table styles); found by its tag.
struct UserStyle {
    int tag = 0;             ///< idstyle
    QString name;            ///< libelle
    QVariant textColor;      ///< colour value, or invalid when the row has none
    QVariant backgroundColor;
    bool italic = false;
    bool bold = false;
    /// The look a grid gives a row or cell of this style (stored colour values have
    /// red in their low byte).
    kest::ui::CellStyle style;
};

/// The central data module: owns the main connection and its utility components.
/// Constructing it only builds them; DMCreate runs the database start.
class TDM : public QObject
{
    Q_OBJECT
public:
    explicit TDM(QObject *owner = nullptr);
    ~TDM() override;

    // components, all on PgConnection1
    kest::db::PgConnection *PgConnection1 = nullptr;
    kest::db::PgQuery *qAlter = nullptr; ///< the helpers' query
    kest::db::PgQuery *q = nullptr;      ///< occasional statements of the start
    kest::db::PgQuery *q2 = nullptr;     ///< table loop of the audit installation
    kest::db::PgScript *PgScript1 = nullptr;

    // shared datasets, opened by the start and kept open for the whole run
    kest::db::PgQuery *fCfg = nullptr;          ///< the configuration row (table config)
    kest::db::PgQuery *qTranslations = nullptr; ///< every translation, by language, context, token
    kest::db::PgQuery *qPeriodes = nullptr;
    kest::db::PgQuery *qThirdParty = nullptr;
    kest::db::PgQuery *qSPRD = nullptr;
    kest::db::PgQuery *qClients = nullptr;
    kest::db::PgQuery *qSocietes = nullptr;
    kest::db::PgQuery *qCountryGroups = nullptr;
    kest::db::PgQuery *qLists = nullptr;
    kest::db::PgQuery *qLanguages = nullptr;
    kest::db::PgQuery *qDynConditionsRights = nullptr;
    kest::db::PgQuery *qud_amp_persons = nullptr;
    kest::db::PgQuery *qActorTemplates = nullptr;
    kest::db::PgQuery *qRightsTags = nullptr;
    kest::db::PgQuery *qTypesFilms = nullptr;
    kest::db::PgQuery *qTypesGroupes = nullptr;
    kest::db::PgQuery *qLuTerritoires = nullptr;
    kest::db::PgQuery *qTypesOfRights = nullptr;
    kest::db::PgQuery *qTypesContrats = nullptr;
    kest::db::PgQuery *qRoles = nullptr;
    kest::db::PgQuery *qFamiliesOfRights = nullptr;
    kest::db::PgQuery *qluAdRoy = nullptr;
    kest::db::PgQuery *qListeGroupesOeuvres = nullptr;
    /// New distribution headings (FindRubriques).
    kest::db::PgQuery *qAutofinRubNames = nullptr;
    /// The types of work codes (one field, codetype), filled by the start.
    QStringList vtWorkCodesTypes;
    /// The user's colour styles, read by LoadUserStyles.
    std::vector<UserStyle> UserStyles;

    // data sources of the shared datasets, for grids and lookup boxes
    kest::db::DatasetModel *dsConfig = nullptr;
    kest::db::DatasetModel *dsTranslations = nullptr;
    kest::db::DatasetModel *dsPeriodes = nullptr;
    kest::db::DatasetModel *dsThirdParty = nullptr;
    kest::db::DatasetModel *dsSPRD = nullptr;
    kest::db::DatasetModel *dsClients = nullptr;
    kest::db::DatasetModel *dsSocietes = nullptr;
    kest::db::DatasetModel *dsCountryGroups = nullptr;
    kest::db::DatasetModel *dsLists = nullptr;
    kest::db::DatasetModel *dsLanguages = nullptr;
    kest::db::DatasetModel *dsDynConditionsRights = nullptr;
    kest::db::DatasetModel *dsud_amp_persons = nullptr;
    kest::db::DatasetModel *dsActorTemplates = nullptr;
    kest::db::DatasetModel *dsRightsTags = nullptr;
    kest::db::DatasetModel *dsTypesFilms = nullptr;
    kest::db::DatasetModel *dsTypesGroupes = nullptr;
    kest::db::DatasetModel *dsLuTerritoires = nullptr;
    kest::db::DatasetModel *dsTypesOfRights = nullptr;
    kest::db::DatasetModel *dsTypesContrats = nullptr;
    kest::db::DatasetModel *dsRoles = nullptr;
    kest::db::DatasetModel *dsFamiliesOfRights = nullptr;
    kest::db::DatasetModel *dsluAdRoy = nullptr;
    kest::db::DatasetModel *dsListeGroupesOeuvres = nullptr;
    kest::db::DatasetModel *dsAutofinRubNames = nullptr;

    /// The import filters: Name (50), Filename, Type (3), canonicalname (200),
    /// overloaded (Boolean), ordered by Name; rebuilt by RefreshRightsFiltersList.
    kest::db::MemTable *vtFiltres = nullptr;
    kest::db::MemTable *dsFiltres = nullptr; ///< the same table, under its data source's name
    /// vtWorkCodesTypes as a one-field table (codetype, 40), for lookups.
    kest::db::MemTable *dsWorkCodesTypes = nullptr;

    /// The shared grid views (ViewListeGroupesOeuvres ...).
    TGridViewRepo *GridViewRepo = nullptr;
    /// Window places, grid layouts and small values, under RegistryPrefix.
    TRegistryStorage *ARS = nullptr;
    /// The alert managers: messages stay 5 and 3 seconds.
    kest::ui::AlertManager *Alert = nullptr;
    kest::ui::AlertManager *QuickAlert = nullptr;
    /// The fixed grid styles.
    TStyleRepository cxStyleRepository1;
    /// The layout looks windows give their layout controls.
    TLayoutLook dxLayoutSkinLookAndFeel1;
    TLayoutLook dxLayoutSkinLookAndFeel2;
    TLayoutLook laf_m8;
    TLayoutLook laf_m3;
    TLayoutLook laf_m2;
    /// The screen tips of the set operations between two groups.
    TTipRepository TipRepository;
    /// The same tips under the names the set-operation buttons of the workshop use.
    const TScreenTip &tip_Atelier_ActionSurGroupes_Union = TipRepository.Union;
    const TScreenTip &tip_Atelier_ActionSurGroupes_Intersection = TipRepository.Intersection;
    const TScreenTip &tip_Atelier_ActionSurGroupes_Difference = TipRepository.Difference;
    const TScreenTip &tip_Atelier_ActionSurGroupes_DifferenceSymetrique = TipRepository.SymmetricDifference;
    /// The application's skin, and its skin object once the start has looked it up.
    TSkinController dxSkinController1;
    std::shared_ptr<TSkin> ASkin;
    /// One picture on a landscape page; callers set its picture and preview it.
    kest::report::Report repPhoto = BuildRepPhoto();
    /// The user style of a tag (idstyle); nullptr when none has it.
    const UserStyle *UserStyleByTag(int tag) const;
    CertificateStorage *ScCryptoAPIStorage = nullptr;
    SslIOHandler *CRSSLIOHandler = nullptr;

    /// Backup file asked by backup= (empty: none).
    QString BackupName;

    /// The database start, reading the command line (or params).
    void DMCreate();
    void DMCreate(const QStringList &params);

    /// Shows the progress text in the start-up window (when it exists) and runs the
    /// script file statement by statement. A failing statement shows the server's
    /// message and the script goes on; a missing file shows "Fichier introuvable : %s",
    /// an unreadable one "Erreur à la lecture de %s\r\n%s". Never throws. Returns true
    /// when the file existed and every statement ran.
    bool RunSqlScriptFile(const QString &path, const QString &progressText);
    /// Offers to create an empty database when neither oeu nor codesoeuvres exists and,
    /// on Yes, restores the empty-database script of ProgramFolder + "redorerer.zip"
    /// with its ownership statements naming DbOwnerRole. Throws when the archive cannot
    /// be read (the start then fails); restore errors are shown and the start goes on.
    void CreateEmptyDatabase();
    /// Runs the function scripts again in the owner role, then goes back to the login role.
    void ReloadCode();

    // ---- reference data (the progress goes to the start-up window while it exists)
    /// Merges a territory file into territoires in one transaction. Any error rolls
    /// everything back and shows "Problème à la lecture de %s : %s"; returns false then.
    bool LoadTerritories(const QString &path);
    /// Merges a society file into sprd in one transaction; errors as LoadTerritories.
    bool LoadSprd(const QString &path);
    /// Before a society file corrects the names: moves what links by id to a row the
    /// database names after another code's society to that code; the report, or empty.
    QString moveMisnamedSocieties(const QStringList &lines);
    /// Adds the producer and label codes of the file that the tables lack, in one
    /// transaction, and tells how many were added; errors as LoadTerritories.
    bool RemplisProdMarques(const QString &filename);
    /// Deletes the society's distribution files of the folder that are no longer needed
    /// and gives the others their short names (f123-456.pho, f123-456.dg).
    void RenameDistributionFiles(const QString &folder);
    /// Adds the rows of ProgramFolder + "translations.csv" that qTranslations lacks.
    void LoadTranslations();
    /// Adds the languages of ProgramFolder + "languages.csv" that the table lacks.
    void LoadLanguages();
    /// Reads the user's colour styles (table styles) into UserStyles.
    void LoadUserStyles();

    // ---- shared operations
    /// Creates an automatic group named nom (or nom + " (2)", " (3)" ... when taken)
    /// of type gType with its condition, fills it from the condition, reloads the
    /// groups list and returns the name given; idgroupe receives the new id. Group
    /// and works are made in one transaction: any error (a condition the server
    /// refuses included) leaves no group and is thrown to the caller.
    QString CreerGroupeDynamique(const QString &nom, int gType, const QString &Condition, int &idgroupe);
    /// Names the distribution headings found in the society distribution tables that
    /// have no name yet, then tells how many. Errors are thrown to the caller.
    void FindRubriques();
    /// Resets the serial sequences of every base table of the public schema. The
    /// first error stops the loop and is thrown to the caller.
    void fixsequences();
    /// The database-unique identifier of a work: config.zuudi, "w" and the work id,
    /// or the work id alone when zuudi is empty ("AB123w42", "42"). Opens fCfg when
    /// it is closed.
    QString zuuwi(int AIdOeu);
    /// The same rule for a given zuudi.
    static QString zuuwiOf(const QString &zuudi, int AIdOeu);
    /// Mouse-wheel handler of edit boxes: cancels the event silently, so turning the
    /// wheel over the box never changes its value.
    void NoMouseWheel(QObject *Sender, Qt::KeyboardModifiers Shift, int WheelDelta,
                      const QPoint &MousePos, bool &Handled);
    /// Binds NoMouseWheel to a widget's wheel events.
    void bindNoMouseWheel(QWidget *edit);

    // ---- shared lookups
    /// Puts the lookups that follow the interface language in that language and opens
    /// them (nothing while the connection is closed). Runs at every language change of
    /// the language manager and once at the start.
    void plsController1LanguageChanged();
    /// Reloads the groups list.
    void RefreshViewListeGroupesOeuvres();
    /// Refreshes the rights-holder lookup when it is open, opens it otherwise.
    void RefreshLookupAD();
    /// Rebuilds vtFiltres from the filter files of ProgramFolder + "Filters" and of the
    /// user's folder (setting UserSettingsPrefix + ".userdir") + "Filters"; a user file
    /// replaces the program's file of the same name and is flagged overloaded. An
    /// unreadable file is shown and skipped.
    void RefreshRightsFiltersList();
    /// The same for any kind of filter: rebuilds table (the fields of vtFiltres) from
    /// the files matching pattern ("*.lekestcatalogfilter*").
    void RefreshFiltersList(kest::db::MemTable &table, const QString &pattern);
    /// An empty filter table: Name (50), Filename (whole), Type (3), canonicalname (200),
    /// overloaded, ordered by Name.
    static kest::db::MemTable *NewFiltersTable(QObject *parent);

    // ---- events of the shared datasets
    /// A new condition applies to the rights lines: tablename "rights", primarykey "idright".
    void qDynConditionsRightsAfterInsert(kest::db::PgQuery &DataSet);
    /// A condition without a name is refused with "Le nom ne la condition ne peut pas
    /// être vide" and the post stops silently (OperationAborted); the row stays in edit.
    void qDynConditionsRightsBeforePost(kest::db::PgQuery &DataSet);
    /// A new tag is a rights-line tag: objecttype "R".
    void qRightsTagsAfterInsert(kest::db::PgQuery &DataSet);

    /// The start's own switches: api=, v0api=, v1api=, backup=, notisvorel.
    /// BackupName is emptied first.
    void ParseStartSwitches(const QStringList &params);

    // ---- SQL helpers, all on qAlter; user-interface thread only, not re-entrant

    /// Executes sql. On any error shows "Erreur SQL", the statement and the message,
    /// then throws the error again.
    void ExecRequete(const QString &sql);
    /// Executes sql with one parameter bound to the variant (type from the variant).
    /// An error of the execution is shown and swallowed; an unknown name throws.
    void ExecRequete1(const QString &sql, const QString &paramName, const QVariant &paramValue);
    /// ExecRequete1 that says whether the statement ran. A lost connection adds no message
    /// of its own: the connection's loss message has told the user already.
    bool TryExecRequete1(const QString &sql, const QString &paramName, const QVariant &paramValue);
    /// Binds and executes. Server and layer errors are shown and swallowed; other
    /// errors are shown and thrown again; binding errors are thrown without a message.
    void ExecRequeteP(const QString &sql, const TaggedValues &paramNames,
                      const TaggedValues &paramValues);
    /// Binds and opens; the caller reads the rows from qAlter. An error of the opening
    /// is shown and swallowed (qAlter is then closed).
    void OpenRequeteP(const QString &sql, const TaggedValues &paramNames,
                      const TaggedValues &paramValues);
    /// Binds, opens and returns the first column of the first row; VarNull() without a
    /// row; an unassigned QVariant after an error, which is shown. qAlter stays open.
    QVariant GetValueP(const QString &sql, const TaggedValues &paramNames,
                       const TaggedValues &paramValues);
    /// True when the base table exists: "schema.table", or the table in the first
    /// schema of DbSchema. Names are compared without regard to case. Errors propagate.
    bool TableExists(const QString &tableName);

    // ---- event handlers of the connection
    /// The module's own after-connect handler (replaced by InitConnectionHelper).
    void PgConnection1AfterConnect(kest::db::PgConnection &sender);
    /// Shows "Connection lost %d" with the cause; leaves any retry to the connection.
    void PgConnection1ConnectionLost(kest::db::PgConnection &sender, int cause);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void runStart(const QStringList &params);
    void upgradeBlock();
    void execBound(const QString &sql, const QString &name, const QString &value);
    bool setRole(const QString &role);
    void backToLoginRole();

    void addFilterFile(kest::db::MemTable &table, const QString &folder, const QString &fileName, bool overloaded);

    std::vector<kest::db::PgQuery *> m_lookups; // the shared datasets, in creation order
    std::vector<kest::db::DatasetModel *> m_sources;
    bool m_upgradeRan = false;
    bool m_upgradeError = false;
};

/// Causes of a lost connection as the loss message numbers them.
enum class ConnectionLostCause { Unknown = 0, Execute = 1 };

extern TDM *DM;

} // namespace kest::core
