#include "core/DataModule.h"

#include "platform/db/DbError.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/db/PgScript.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Dialogs.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QSettings>

#include <cxxabi.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <typeinfo>

namespace kest::core {

using kest::db::DbError;
using kest::db::DbErrorKind;
using kest::db::PgConnection;
using kest::db::PgQuery;

namespace {

// Texts of this unit, in one place so that they can go through the translation call.
namespace txt {
QString sqlError() { return QStringLiteral("Erreur SQL"); }
QString paramCount() { return QStringLiteral("ExecRequete: Nombre de paramètres incohérent "); }
QString variantType() { return QStringLiteral("ExecRequete: type de variant \"%s\" non géré pour %s"); }
QString unknownKind() { return QStringLiteral("doPrepareRequeteP: paramValues[%d] : type inconnu %s"); }
QString serverError() { return QStringLiteral("Erreur SQL (%s) : %s \r\n%s\r\n%s"); }
QString layerError() { return QStringLiteral("Erreur SQL : %s (%s)\r\n%s"); }
QString otherError() { return QStringLiteral("Erreur SQL (%s) : %s \r\n%s"); }
QString connectFailed() { return QStringLiteral("La connexion au serveur PostgreSQL a échoué : %s"); }
QString setRoleFailed() { return QStringLiteral("Erreur sur SET ROLE "); }
QString apiObsolete() { return QStringLiteral("api= is no longer valid. Use v0api= and/or v1api= instead"); }
QString connectionLost() { return QStringLiteral("Connection lost %d"); }
QString reconnect() { return QStringLiteral("Reconnect !"); }
} // namespace txt

// Delphi-style "%s" patterns filled in order (the arguments are never re-read).
QString format(const QString &pattern, const QStringList &args)
{
    QString out;
    int next = 0;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == u'%' && i + 1 < pattern.size()
            && (pattern.at(i + 1) == u's' || pattern.at(i + 1) == u'd')) {
            out += next < args.size() ? args.at(next) : QString();
            ++next;
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

QString shortSqlError(const QString &sql, const QString &message)
{
    return txt::sqlError() + QStringLiteral("\r\n") + sql + QStringLiteral("\r\n") + message;
}

QString &installationFileOverride()
{
    static QString path;
    return path;
}

QString withTrailingSlash(const QString &folder)
{
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

bool isOrdinalType(int typeId)
{
    switch (typeId) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

int checkedInt(qint64 value)
{
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        throw RangeError();
    return int(value);
}

// The name messages give a variant's type.
QString variantTypeName(const QVariant &value)
{
    if (!value.isValid())
        return QStringLiteral("Empty");
    return QString::fromLatin1(value.typeName());
}

void bindVariant(PgQuery &query, const QString &name, const QVariant &value)
{
    const int type = value.typeId();
    if (VarIsNull(value)) {
        query.bind(name, VarNull());
    } else if (type == QMetaType::QString) {
        query.bind(name, value.toString());
    } else if (isOrdinalType(type)) {
        // A true Boolean becomes -1, as ordinal conversions of Booleans always gave.
        if (type == QMetaType::Bool)
            query.bind(name, value.toBool() ? -1 : 0);
        else if (type == QMetaType::ULongLong || type == QMetaType::ULong) {
            if (value.toULongLong() > quint64(std::numeric_limits<int>::max()))
                throw RangeError();
            query.bind(name, int(value.toULongLong()));
        } else
            query.bind(name, checkedInt(value.toLongLong()));
    } else if (type == QMetaType::Double || type == QMetaType::Float) {
        query.bind(name, value.toDouble());
    } else if (type == QMetaType::QDate || type == QMetaType::QDateTime) {
        // A date variant binds as a date: the time of a date-time is not sent.
        query.bind(name, value.toDate());
    } else {
        throw SqlHelperError(format(txt::variantType(), {variantTypeName(value), name}));
    }
}

void bindTagged(PgQuery &query, const QString &name, const TaggedValue &value, int index)
{
    // The name is looked up first, so an unknown name is reported before a bad value.
    query.boundValue(name);
    switch (value.kind()) {
    case TaggedValue::Kind::Integer:
        query.bind(name, int(value.integer()));
        break;
    case TaggedValue::Kind::Int64:
        query.bind(name, checkedInt(value.integer()));
        break;
    case TaggedValue::Kind::Boolean:
        query.bind(name, value.integer() != 0);
        break;
    case TaggedValue::Kind::Char:
    case TaggedValue::Kind::String:
    case TaggedValue::Kind::PChar:
        query.bind(name, value.text());
        break;
    case TaggedValue::Kind::Extended:
    case TaggedValue::Kind::Currency:
        query.bind(name, value.floating());
        break;
    case TaggedValue::Kind::Variant:
        bindVariant(query, name, value.variant());
        break;
    default:
        throw SqlHelperError(
            format(txt::unknownKind(), {QString::number(index), value.kindName()}));
    }
}

} // namespace

// ---------------------------------------------------------------- program values

const std::array<ResourceStringEntry, 4> ProgramResourceStrings = {{
    {ResProgramVersion, "12.000.35g"},
    {ResProgramBuild, "2813 "},
    {ResProgramFullVersion, "12.000.35g.2813 "},
    {ResProgramBuildDate, "20250721"},
}};

QString LoadResourceString(int id)
{
    for (const ResourceStringEntry &e : ProgramResourceStrings)
        if (e.id == id)
            return QString::fromUtf8(e.text);
    return {};
}

void ReadProgramVersionStrings()
{
    ProgramVersion = LoadResourceString(ResProgramVersion);
    ProgramBuild = LoadResourceString(ResProgramBuild);
    ProgramFullVersion = LoadResourceString(ResProgramFullVersion);
    ProgramBuildDate = LoadResourceString(ResProgramBuildDate);
}

QString ProgramVersion = LoadResourceString(ResProgramVersion);
QString ProgramBuild = LoadResourceString(ResProgramBuild);
QString ProgramFullVersion = LoadResourceString(ResProgramFullVersion);
QString ProgramBuildDate = LoadResourceString(ResProgramBuildDate);

bool FatalStartError = false;
bool DeveloperMode = false;
QString ProgramFolder;
QString WorkingFolder;
QString UserSettingsPrefix = QStringLiteral("NotUniqueYet");
QString DefaultBackupPrefix = QStringLiteral("Dummy");
QString UpdateBaseAddress;
QString RegistryPrefix;

const std::array<QString, 11> ShareColumnNames = {
    QString(),
    QStringLiteral("qpdepsacem"), QStringLiteral("qpdrmsacem"), QStringLiteral("qpphonosacem"),
    QStringLiteral("MechOwned"), QStringLiteral("PerfOwned"), QStringLiteral("SyncOwned"),
    QStringLiteral("MechColl"), QStringLiteral("PerfColl"), QStringLiteral("SyncColl"),
    QStringLiteral("qpspecialsplitrate")};

const std::array<QString, 11> ShareKindKeys = {
    QString(),
    QStringLiteral("tor_depdom"), QStringLiteral("tor_drmdom"), QStringLiteral("tor_phodom"),
    QStringLiteral("tor_mechowned"), QStringLiteral("tor_perfowned"), QStringLiteral("tor_syncowned"),
    QStringLiteral("tor_mechcoll"), QStringLiteral("tor_perfcoll"), QStringLiteral("tor_synccoll"),
    QStringLiteral("tor_specialsplit")};

QString ApiV0Host;
int ApiV0Port = 0;
QString ApiV1Host;
int ApiV1Port = 0;

TDM *DM = nullptr;

QString InstallationSettingsFile()
{
    if (!installationFileOverride().isEmpty())
        return installationFileOverride();
    return withTrailingSlash(QCoreApplication::applicationDirPath())
           + QStringLiteral("installation.ini");
}

void SetInstallationSettingsFile(const QString &path)
{
    installationFileOverride() = path;
}

QString InstallationSetting(const QString &name, const QString &fallback)
{
    QSettings file(InstallationSettingsFile(), QSettings::IniFormat);
    return file.value(QStringLiteral("installation/") + name, fallback).toString();
}

void InitDataModuleUnit()
{
    RegistryPrefix = QStringLiteral("Software\\Zel\\DiDedi");
    DeveloperMode = false;
    {
        const kest::registry::RegistryKey key(QStringLiteral("Software\\Zel"), false);
        if (key.isOpen())
            DeveloperMode = key.readString(QStringLiteral("ChezVorel")) == u"OUI";
    }
    ProgramFolder = withTrailingSlash(QCoreApplication::applicationDirPath());
    const QString current = QDir::currentPath();
    WorkingFolder = current.isEmpty() ? ProgramFolder : withTrailingSlash(current);
    UpdateBaseAddress = InstallationSetting(QStringLiteral("UpdateBaseAddress"));
}

// ---------------------------------------------------------------- helper values

QVariant VarNull()
{
    return QVariant::fromValue(nullptr);
}

bool VarIsNull(const QVariant &value)
{
    return value.isValid() && value.isNull();
}

bool VarIsEmpty(const QVariant &value)
{
    return !value.isValid();
}

TaggedValue TaggedValue::ofKind(Kind kind)
{
    return TaggedValue(kind, 0);
}

QString TaggedValue::kindName() const
{
    switch (m_kind) {
    case Kind::Integer: return QStringLiteral("Integer");
    case Kind::Int64: return QStringLiteral("Int64");
    case Kind::Boolean: return QStringLiteral("Boolean");
    case Kind::Char: return QStringLiteral("Char");
    case Kind::Extended: return QStringLiteral("Extended");
    case Kind::Currency: return QStringLiteral("Currency");
    case Kind::String: return QStringLiteral("String");
    case Kind::PChar: return QStringLiteral("PChar");
    case Kind::Variant: return QStringLiteral("Variant");
    case Kind::WideChar: return QStringLiteral("WideChar");
    case Kind::PWideChar: return QStringLiteral("PWideChar");
    case Kind::WideString: return QStringLiteral("WideString");
    case Kind::Pointer: return QStringLiteral("Pointer");
    case Kind::Object: return QStringLiteral("Object");
    case Kind::Class: return QStringLiteral("Class");
    case Kind::Interface: return QStringLiteral("Interface");
    }
    return {};
}

bool TaggedValue::isName() const
{
    return m_kind == Kind::String || m_kind == Kind::PChar || m_kind == Kind::Char
           || m_kind == Kind::WideChar;
}

void doPrepareRequeteP(PgQuery &query, const QString &sql, const TaggedValues &paramNames,
                       const TaggedValues &paramValues)
{
    if (paramNames.size() != paramValues.size())
        throw SqlHelperError(txt::paramCount() + sql);
    query.setSql(sql);
    QString name;
    for (int i = 0; i < paramNames.size(); ++i) {
        if (paramNames.at(i).isName())
            name = paramNames.at(i).text();
        bindTagged(query, name, paramValues.at(i), i);
    }
}

QString ErrorText(const std::exception &error)
{
    if (const auto *db = dynamic_cast<const DbError *>(&error))
        return db->message();
    if (const auto *helper = dynamic_cast<const SqlHelperError *>(&error))
        return helper->message();
    return QString::fromUtf8(error.what());
}

QString ErrorClassName(const std::exception &error)
{
    const char *mangled = typeid(error).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void *)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return QString::fromUtf8(status == 0 && demangled ? demangled.get() : mangled);
}

void ShowMessage(const QString &text)
{
    kest::ui::Dialogs::message(text);
}

namespace sqlhelpers {

void execP(PgQuery &query, const QString &sql, const TaggedValues &paramNames,
           const TaggedValues &paramValues)
{
    doPrepareRequeteP(query, sql, paramNames, paramValues);
    try {
        query.execSql();
    } catch (const DbError &e) {
        if (e.kind() == DbErrorKind::Server)
            ShowMessage(format(txt::serverError(), {e.sqlstate(), e.message(), e.detail(), sql}));
        else
            ShowMessage(format(txt::layerError(), {e.message(), QString::number(int(e.code())), sql}));
    } catch (const std::exception &e) {
        ShowMessage(format(txt::otherError(), {ErrorClassName(e), sql, ErrorText(e)}));
        throw;
    }
}

void openP(PgQuery &query, const QString &sql, const TaggedValues &paramNames,
           const TaggedValues &paramValues)
{
    doPrepareRequeteP(query, sql, paramNames, paramValues);
    try {
        query.open();
    } catch (const std::exception &e) {
        query.close();
        ShowMessage(shortSqlError(sql, ErrorText(e)));
    }
}

QVariant valueP(PgQuery &query, const QString &sql, const TaggedValues &paramNames,
                const TaggedValues &paramValues)
{
    doPrepareRequeteP(query, sql, paramNames, paramValues);
    try {
        query.open();
        const kest::db::PgField first = query.field(0);
        return query.recordCount() == 0 ? VarNull() : first.value();
    } catch (const std::exception &e) {
        ShowMessage(shortSqlError(sql, ErrorText(e)));
        return QVariant();
    }
}

bool tableExists(PgQuery &query, const QString &tableName, const QString &defaultSchema)
{
    const qsizetype dot = tableName.indexOf(u'.');
    const QString schema = dot >= 0 ? tableName.left(dot) : defaultSchema;
    const QString table = dot >= 0 ? tableName.mid(dot + 1) : tableName;
    // LOWER on both sides: "_" and "%" in a name are no wildcards.
    query.setSql(QStringLiteral(
        "SELECT COUNT(*) cnt FROM information_schema.tables WHERE table_schema=:schemaname "
        "AND table_type='BASE TABLE' AND LOWER(table_name)=LOWER(:tablename) "));
    query.bind(QStringLiteral("schemaname"), schema);
    query.bind(QStringLiteral("tablename"), table);
    query.open();
    const int count = query.field(QStringLiteral("cnt")).asInteger();
    query.close();
    return count > 0;
}

} // namespace sqlhelpers

// ---------------------------------------------------------------- TDM

TDM::TDM(QObject *owner)
    : QObject(owner)
{
    setObjectName(QStringLiteral("DM"));
    PgConnection1 = new PgConnection;
    qAlter = new PgQuery(PgConnection1);
    q = new PgQuery(PgConnection1);
    q2 = new PgQuery(PgConnection1);
    PgScript1 = new kest::db::PgScript(*PgConnection1);
    ScCryptoAPIStorage = new CertificateStorage;
    CRSSLIOHandler = new SslIOHandler(ScCryptoAPIStorage);

    // The module's own handlers; InitConnectionHelper replaces the after-connect one.
    PgConnection1->afterConnect = [this](PgConnection &sender) { PgConnection1AfterConnect(sender); };
    PgConnection1->connectionLost = [this](PgConnection &sender, const DbError &) {
        PgConnection1ConnectionLost(sender, int(ConnectionLostCause::Execute));
    };
}

TDM::~TDM()
{
    if (DM == this)
        DM = nullptr;
    delete CRSSLIOHandler;
    delete ScCryptoAPIStorage;
    delete PgScript1;
    delete q2;
    delete q;
    delete qAlter;
    delete PgConnection1;
}

void TDM::DMCreate()
{
    DMCreate(CommandLineParameters());
}

void TDM::DMCreate(const QStringList &params)
{
    ReadProgramVersionStrings();
    SetConnectionDefaults();
    InitConnectionHelper(PgConnection1, ScCryptoAPIStorage, CRSSLIOHandler,
                         QStringLiteral("Le Kest ") + ProgramVersion);
    ParseConnectionSwitches(params);
    ParseStartSwitches(params);
    PrepareSsl();

    QString error;
    if (!ConnectDatabase(error)) {
        ShowMessage(format(txt::connectFailed(), {error}));
        FatalStartError = true;
        return;
    }

    // The session variables once more, on the helpers' query.
    execBound(QStringLiteral("SELECT set_config('myvars.owner', :value, false)"),
              QStringLiteral("value"), DbOwnerRole);
    execBound(QStringLiteral("SELECT set_config('myvars.schema', :value, false)"),
              QStringLiteral("value"), DbSchema);

    if (!setRole(DbOwnerRole)) {
        FatalStartError = true;
        return;
    }

    // The login role is the user name before its first at sign.
    DbUser = DbUser.section(u'@', 0, 0);

    // The schema upgrade, the reference data and the shared lookups run here in the owner
    // role; the session then goes back to the login role.
    ExecRequete(QStringLiteral("SET ROLE ") + QuoteSqlLiteral(DbUser));
}

bool TDM::setRole(const QString &role)
{
    try {
        qAlter->setSql(QStringLiteral("SET ROLE ") + QuoteSqlLiteral(role));
        qAlter->execSql();
        return true;
    } catch (const std::exception &e) {
        ShowMessage(txt::setRoleFailed() + role + QStringLiteral(" : ") + ErrorText(e));
        return false;
    }
}

void TDM::ParseStartSwitches(const QStringList &params)
{
    BackupName.clear();
    for (const QString &param : params) {
        const QString lower = param.toLower();
        if (lower.startsWith(u"api=")) {
            ShowMessage(txt::apiObsolete());
        } else if (lower.startsWith(u"v0api=") || lower.startsWith(u"v1api=")) {
            const QString value = param.mid(6);
            const qsizetype colon = value.indexOf(u':');
            const QString host = colon < 0 ? value : value.left(colon);
            const int port = colon < 0 ? 0 : SwitchToInt(value.mid(colon + 1));
            if (lower.startsWith(u"v0")) {
                ApiV0Host = host;
                ApiV0Port = port;
            } else {
                ApiV1Host = host;
                ApiV1Port = port;
            }
        } else if (lower.startsWith(u"backup=")) {
            QString name = param.mid(7);
            const qsizetype at = name.indexOf(QLatin1String("%DATE%"));
            if (at >= 0)
                name.replace(at, 6, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
            BackupName = name;
        } else if (lower.startsWith(u"notisvorel")) {
            DeveloperMode = false;
        }
    }
}

void TDM::ExecRequete(const QString &sql)
{
    try {
        qAlter->setSql(sql);
        qAlter->execSql();
    } catch (const std::exception &e) {
        ShowMessage(shortSqlError(sql, ErrorText(e)));
        throw;
    }
}

void TDM::ExecRequete1(const QString &sql, const QString &paramName, const QVariant &paramValue)
{
    qAlter->setSql(sql);
    qAlter->bind(paramName, paramValue);
    try {
        qAlter->execSql();
    } catch (const std::exception &e) {
        ShowMessage(shortSqlError(sql, ErrorText(e)));
    }
}

void TDM::ExecRequeteP(const QString &sql, const TaggedValues &paramNames,
                       const TaggedValues &paramValues)
{
    sqlhelpers::execP(*qAlter, sql, paramNames, paramValues);
}

void TDM::OpenRequeteP(const QString &sql, const TaggedValues &paramNames,
                       const TaggedValues &paramValues)
{
    sqlhelpers::openP(*qAlter, sql, paramNames, paramValues);
}

QVariant TDM::GetValueP(const QString &sql, const TaggedValues &paramNames,
                        const TaggedValues &paramValues)
{
    return sqlhelpers::valueP(*qAlter, sql, paramNames, paramValues);
}

bool TDM::TableExists(const QString &tableName)
{
    return sqlhelpers::tableExists(*qAlter, tableName, DbSchema.split(u',').first());
}

void TDM::execBound(const QString &sql, const QString &name, const QString &value)
{
    try {
        qAlter->setSql(sql);
        qAlter->bind(name, value, kest::db::pgtype::Text);
        qAlter->execSql();
    } catch (const std::exception &e) {
        ShowMessage(shortSqlError(sql, ErrorText(e)));
        throw;
    }
}

void TDM::PgConnection1AfterConnect(PgConnection &sender)
{
    if (!ConnectRunning)
        ShowMessage(txt::reconnect());
    if (&sender != PgConnection1) {
        // A copy carrying this handler sets its own variables.
        SetSessionVariables(sender);
        return;
    }
    execBound(QStringLiteral("SELECT set_config('myvars.owner', :value, false)"),
              QStringLiteral("value"), DbOwnerRole);
    execBound(QStringLiteral("SELECT set_config('myvars.schema', :value, false)"),
              QStringLiteral("value"), DbSchema);
}

void TDM::PgConnection1ConnectionLost(PgConnection &, int cause)
{
    ShowMessage(format(txt::connectionLost(), {QString::number(cause)}));
}

} // namespace kest::core
