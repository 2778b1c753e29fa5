#pragma once

// The central data module: the main connection with its utility queries and
// script runner, the SQL helpers every window uses, and the program-wide
// values of the unit (version, folders, flags).

#include "core/zelPgConnect.h"

#include <QDate>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <array>
#include <stdexcept>
#include <vector>

class QMetaObject;

namespace kest::db {
class PgConnection;
class PgQuery;
class PgScript;
class DbError;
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
/// update address.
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

/// The message of an error for the helpers' texts (the server's primary message for
/// database errors).
QString ErrorText(const std::exception &error);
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

// ---------------------------------------------------------------- TDM

/// A colour style of the grids defined by the user (table styles); found by its tag.
struct UserStyle {
    int tag = 0;             ///< idstyle
    QString name;            ///< libelle
    QVariant textColor;      ///< colour value, or invalid when the row has none
    QVariant backgroundColor;
    bool italic = false;
    bool bold = false;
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
    /// The types of work codes (one field, codetype), filled by the start.
    QStringList vtWorkCodesTypes;
    /// The user's colour styles, read by LoadUserStyles.
    std::vector<UserStyle> UserStyles;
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

    // ---- shared lookups
    /// Puts the lookups that follow the interface language in that language and opens them.
    void plsController1LanguageChanged();
    /// Reloads the groups list.
    void RefreshViewListeGroupesOeuvres();
    /// Refreshes the rights-holder lookup when it is open, opens it otherwise.
    void RefreshLookupAD();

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

private:
    void runStart(const QStringList &params);
    void upgradeBlock();
    void execBound(const QString &sql, const QString &name, const QString &value);
    bool setRole(const QString &role);
    void backToLoginRole();

    std::vector<kest::db::PgQuery *> m_lookups; // the shared datasets, in creation order
    bool m_upgradeRan = false;
    bool m_upgradeError = false;
};

/// Causes of a lost connection as the loss message numbers them.
enum class ConnectionLostCause { Unknown = 0, Execute = 1 };

extern TDM *DM;

} // namespace kest::core
