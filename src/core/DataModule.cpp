/*
 * Runs the program's start and then serves its shared data layer. TDM builds the lookup queries
 * and their models on one connection; DMCreate reads the switches, connects, takes the owner role,
 * upgrades the database when the recorded version asks for it, returns to the login role and opens
 * the lookups. The statement helpers of TDM share qAlter, so running one replaces the rows another
 * caller may still be reading there. A step that cannot go on sets FatalStartError and the start
 * ends. The free functions around it read text files, open record windows, create groups and
 * translate reports.
 */
#include "core/DataModule.h"

#include "core/LangConsts.h"
#include "platform/ui/ProgressWindow.h"
#include "core/Utils.h"
#include "core/Utils_Registry.h"
#include "core/Wtool32.h"
#include "core/zelInfo.h"
#include "platform/db/DbError.h"
#include "core/GridViewRepo.h"
#include "platform/db/DatasetModel.h"
#include "platform/db/MemTable.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/db/PgScript.h"
#include "platform/registry/Registry.h"
#include "core/zelGlyphs.h"
#include "l10n/LanguageManager.h"
#include "platform/ui/AlertWindow.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/ModelFields.h"
#include "platform/ui/WaitCursor.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDirIterator>
#include <QHash>
#include <QLockFile>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QLabel>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QToolBar>
#include <QWheelEvent>

#include <zip.h>

#include <cxxabi.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <typeinfo>

#include <pugixml.hpp>

namespace kest::core {

using kest::db::DbError;
using kest::db::DbErrorKind;
using kest::db::PgConnection;
using kest::db::PgQuery;

namespace {

// The unit's resource strings: texts that follow the interface language.
ResourceString Err_ConnectionToPostgreSQLfailed("@DataModule.Err_ConnectionToPostgreSQLfailed",
                                                "La connexion au serveur PostgreSQL a échoué : %s");
// RunSqlScriptFile passes the path first and the error text second, so the two placeholders stand
// for them in that order.
ResourceString Err_ErrorReadingFile("@DataModule.Err_ErrorReadingFile", "Erreur à la lecture de %s\r\n%s");
ResourceString Err_ProblemReadingFile("@DataModule.Err_ProblemReadingFile", "Problème à la lecture de %s : %s");
ResourceString Msg_AuditTrail("@DataModule.Msg_AuditTrail", "Ajout des traces de suivi");
ResourceString Msg_ConnectingToServer("@DataModule.Msg_ConnectingToServer", "Connexion au serveur");
ResourceString msg_ConnexionEtablie("@DataModule.msg_ConnexionEtablie", "Connexion établie");
ResourceString Msg_DefiningFunctions1("@DataModule.Msg_DefiningFunctions1", "Définition des fonctions SQL 1/2");
ResourceString Msg_DefiningFunctions2("@DataModule.Msg_DefiningFunctions2", "Définition des fonctions SQL 2/2");
ResourceString Msg_DefiningFunctionsCommon("@DataModule.Msg_DefiningFunctionsCommon",
                                           "Définition des fonctions communes");
ResourceString Msg_LoadingCatalogExportCode("@DataModule.Msg_LoadingCatalogExportCode",
                                            "Code de calcul des exports de catalogues");
ResourceString Msg_LoadingProducersAndBrands("@DataModule.Msg_LoadingProducersAndBrands",
                                             "Chargement des codes producteur/marque");
ResourceString Msg_LoadingPROs("@DataModule.Msg_LoadingPROs", "Chargement des SPRD");
ResourceString Msg_LoadingTerritories("@DataModule.Msg_LoadingTerritories", "Chargement des Territoires");
ResourceString Msg_PopulatingDefaultTables("@DataModule.Msg_PopulatingDefaultTables",
                                           "Remplissage des tables standard");
ResourceString Msg_ReadingParameters("@DataModule.Msg_ReadingParameters", "Lecture des paramètres");
ResourceString Msg_RefreshWorkGroupsList("@DataModule.Msg_RefreshWorkGroupsList",
                                         "Actualisation de la liste des groupes");
ResourceString Msg_ReloadingStatementsScript("@DataModule.Msg_ReloadingStatementsScript",
                                             "Chargement du calcul des décomptes");
ResourceString Msg_ReloadingVerificationsScript("@DataModule.Msg_ReloadingVerificationsScript",
                                                "Chargement du calcul des estimations et vérifs");
ResourceString Msg_RenamingFiles("@DataModule.Msg_RenamingFiles", "Renommage de fichiers ?");
ResourceString Msg_UpgradingDB("@DataModule.Msg_UpgradingDB", "Mise à jour de la base de données");
// The pseudo tag of the latest groups names the number of groups its query takes.
constexpr int LatestGroupsCount = 10;
ResourceString text_listegroupes_last10("@DataModule.text_listegroupes_last10", "%d derniers groupes créés");
ResourceString text_listegroupes_notag("@DataModule.text_listegroupes_notag", "Groupes sans tag associé");
ResourceString Err_FieldRequired("@DataModule.Err_FieldRequired", "Le champ %s doit être renseigné");
ResourceString Msg_GroupCreationTitle("@DataModule.Msg_GroupCreationTitle", "Création de groupe");
ResourceString Msg_GroupCreated("@GlobalResourceStrings.Msg_GroupCreated", "Groupe %s créé");
ResourceString Msg_NoNewHeading("@DataModule.Msg_NoNewHeading", "Aucune nouvelle rubrique n'a été trouvée");
ResourceString Msg_HeadingsNamed("@DataModule.Msg_HeadingsNamed", "%d nouvelle(s) rubrique(s) renseignée(s)");
ResourceString Err_ConditionNameCantBeEmpty("@DataModule.Err_ConditionNameCantBeEmpty",
                                           "Le nom ne la condition ne peut pas être vide");
// Progress texts of start steps this program does not take (the windows that need
// the actors' list read it themselves) and shared messages that no window shows;
// declared so that the translation pass follows them.
ResourceString Msg_LoadingNGC("@DataModule.Msg_LoadingNGC", "Chargement des codes NGC");
ResourceString Msg_RefreshActtorsList("@DataModule.Msg_RefreshActtorsList", "Actualisation de la liste des acteurs");
ResourceString Msg_ReloadingActorsNames("@DataModule.Msg_ReloadingActorsNames", "Actualisation des noms des acteurs");
ResourceString Msg_UpdatingTable("@DataModule.Msg_UpdatingTable", "Mise à jour de la table %s");
ResourceString GlobalResourceStrings_Ask_FileExistsOverwrite("@GlobalResourceStrings.Ask_FileExistsOverwrite",
                                                             "Le fichier %s existe déjà, l'écraser ?");
ResourceString GlobalResourceStrings_ask_reallyexecuteoperation("@GlobalResourceStrings.ask_reallyexecuteoperation",
                                                                "Voulez-vous vraiment exécuter cette opération ?");
ResourceString GlobalResourceStrings_button_cleartag("@GlobalResourceStrings.button_cleartag", "Effacer le tag");
ResourceString GlobalResourceStrings_err_Error("@GlobalResourceStrings.err_Error", "Erreur : %s");
ResourceString GlobalResourceStrings_err_FileNotFound("@GlobalResourceStrings.err_FileNotFound",
                                                      "Fichier introuvable : %s");
ResourceString GlobalResourceStrings_Err_RoleIsEmpty("@GlobalResourceStrings.Err_RoleIsEmpty",
                                                     "Le rôle n'est pas indiqué");
ResourceString GlobalResourceStrings_Hint_OpenGroup("@GlobalResourceStrings.Hint_OpenGroup", "Ouvrir le groupe");
ResourceString GlobalResourceStrings_info_processcompleted("@GlobalResourceStrings.info_processcompleted",
                                                           "Traitement terminé");
ResourceString GlobalResourceStrings_info_rowsaffected("@GlobalResourceStrings.info_rowsaffected",
                                                       "%d ligne(s) affectée(s)");
ResourceString GlobalResourceStrings_Msg_filter("@GlobalResourceStrings.Msg_filter", "Filtre : %s");

// Texts of this unit, in one place so that they can go through the translation call.
namespace txt {
QString sqlError() { return QStringLiteral("Erreur SQL"); }
QString paramCount() { return QStringLiteral("ExecRequete: Nombre de paramètres incohérent "); }
QString variantType() { return QStringLiteral("ExecRequete: type de variant \"%s\" non géré pour %s"); }
QString unknownKind() { return QStringLiteral("doPrepareRequeteP: paramValues[%d] : type inconnu %s"); }
// showExecError fills the placeholders with the SQLSTATE, the message, the user detail and the
// statement, in that order.
QString serverError() { return QStringLiteral("Erreur SQL (%s) : %s \r\n%s\r\n%s"); }
QString layerError() { return QStringLiteral("Erreur SQL : %s (%s)\r\n%s"); }
QString otherError() { return QStringLiteral("Erreur SQL (%s) : %s \r\n%s"); }
QString setRoleFailed() { return QStringLiteral("Erreur sur SET ROLE "); }
QString apiObsolete() { return QStringLiteral("api= is no longer valid. Use v0api= and/or v1api= instead"); }
QString connectionLost() { return QStringLiteral("Connection lost %d"); }
QString reconnect() { return QStringLiteral("Reconnect !"); }
QString notReady() { return QStringLiteral("Your database is not ready for Zivoziro"); }
QString configRowFailed() { return QStringLiteral("Erreur à la création de la ligne de configuration\r\n"); }
QString severalConfigRows()
{
    return QStringLiteral("ATTENTION : la table \"Config\" contient plus d'une ligne. "
                          "Contactez le support technique.");
}
QString fileNotFound() { return QStringLiteral("Fichier introuvable : %s"); }
QString askEmptyDatabase()
{
    return QStringLiteral("Votre base de données semble vide, voulez-vous créer une base vierge ?");
}
QString creatingEmptyDatabase() { return QStringLiteral("Création de la base vierge"); }
QString errorPattern() { return QStringLiteral("Erreur: %s"); }
QString archiveUnreadable() { return QStringLiteral("Impossible d'ouvrir l'archive %s : %s"); }
QString archiveLacksScript() { return QStringLiteral("L'archive %s ne contient pas %s"); }
QString fileUnreadable() { return QStringLiteral("%s : %s"); }
QString producersTitle() { return QStringLiteral("Producteurs et marques"); }
QString newCodes() { return QStringLiteral("Nouveaux codes ajoutés"); }
QString producersCount() { return QStringLiteral(" producteur(s)"); }
QString labelsCount() { return QStringLiteral(" marque(s)"); }
QString fileExists() { return QStringLiteral("Le fichier "); }
QString alreadyExists() { return QStringLiteral(" existe déjà."); }
QString translationsFormat() { return QStringLiteral("Le fichier translations.csv n'est pas au format attendu."); }
QString languagesFormat() { return QStringLiteral("Le fichier languages.csv n'est pas au format attendu."); }
QString societiesMoved() { return QStringLiteral("Codes de sociétés corrigés :\r\n%s"); }
QString societyMoved() { return QStringLiteral("%d (« %s ») -> %d : %d référence(s) déplacée(s)"); }
// Progress texts of the scripts that the language files do not translate.
QString creatingExtensions() { return QStringLiteral("Creating required extensions"); }
QString loadingUpgradeCode() { return QStringLiteral("Loading upgrade code"); }
QString loadingAuditCode() { return QStringLiteral("Loading audit code"); }
QString loadingDirectoryUpgrade() { return QStringLiteral("Loading upgrade code for Zivoziro"); }
} // namespace txt

// The message of the short "Erreur SQL" form: a database error's message alone, as the
// form has it (no detail to filter), any other error's text.
QString sqlErrorMessage(const std::exception &error)
{
    // The cast on a pointer gives null for another class instead of throwing, so errors that do
    // not come from the database fall through to ErrorText.
    if (const auto *db = dynamic_cast<const DbError *>(&error)) {
        DebugError(error);
        return db->message();
    }
    return ErrorText(error);
}

// Joins the heading, the statement and the message with CR LF. The statement appears as the caller
// wrote it, with its parameter names and not the bound values.
QString shortSqlError(const QString &sql, const QString &message)
{
    return txt::sqlError() + QStringLiteral("\r\n") + sql + QStringLiteral("\r\n") + message;
}

// The local static is built at the first call, so the path can be set before the globals of this
// file are initialised. The function returns a reference because SetInstallationSettingsFile
// assigns through it; an empty path means that there is no override.
QString &installationFileOverride()
{
    static QString path;
    return path;
}

// Callers append a file name directly to the result, so exactly one slash must end it: "/opt/kest"
// becomes "/opt/kest/", and "/opt/kest/" stays as it is. An empty folder becomes "/", the root.
QString withTrailingSlash(const QString &folder)
{
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

// Lists the types that bindVariant sends as a 32-bit integer. The char types count as small
// numbers here; QChar is not in the list, so a variant holding one ends in the unsupported-type
// error.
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

// Guards a narrowing conversion: 2147483647 passes, while 2147483648 raises RangeError instead of
// wrapping round to a negative number.
int checkedInt(qint64 value)
{
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        throw RangeError();
    return int(value);
}

// The name messages give a variant's type.
QString variantTypeName(const QVariant &value)
{
    // An invalid QVariant has no type to name, so the word Empty stands in; it is the state that
    // VarIsEmpty tests.
    if (!value.isValid())
        return QStringLiteral("Empty");
    return QString::fromLatin1(value.typeName());
}

// Picks the bind call from the type the variant holds at run time. NULL is tested first, because a
// variant made from a type alone is null and still reports that type, and would otherwise be sent
// as 0 or as an empty text. An Empty variant is not NULL here: it matches no branch and raises the
// error that names its type.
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
            // The unsigned value is compared before any signed conversion. Converted first,
            // 18446744073709551615 would turn into -1 and pass the test of checkedInt.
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
        throw SqlHelperError(Fmt(txt::variantType(), variantTypeName(value), name));
    }
}

// Binds one value according to its kind. The index counts from 0 and serves the error text alone,
// so that the message can say which value of the list has a kind that cannot be bound, such as
// WideChar or Pointer.
void bindTagged(PgQuery &query, const QString &name, const TaggedValue &value, int index)
{
    // The name is looked up first, so an unknown name is reported before a bad value.
    query.boundValue(name);
    switch (value.kind()) {
    case TaggedValue::Kind::Integer:
        query.bind(name, int(value.integer()));
        break;
    case TaggedValue::Kind::Int64:
        // The parameter is bound as a 32-bit integer, so a 64-bit value outside that range raises
        // RangeError instead of losing its upper half.
        query.bind(name, checkedInt(value.integer()));
        break;
    case TaggedValue::Kind::Boolean:
        // A value of the Boolean kind goes as a real boolean, whereas a Boolean held in a Variant
        // goes through bindVariant and is sent as -1 or 0. The two are not interchangeable for a
        // column of type boolean.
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
            Fmt(txt::unknownKind(), QString::number(index), value.kindName()));
    }
}


// ---------------------------------------------------------------- start-up window

void info(const QString &text)
{
    // FInfo is null when there is no start-up window. RunSqlScriptFile and the loaders come
    // through here as well, so they can run later without one.
    if (FInfo)
        FInfo->NewInfo(text);
}

void progressStart(int maximum)
{
    if (!FInfo)
        return;
    // The loaders give the number of lines of the file, header included, and then report the index
    // of the line they are at, so the two numbers share one scale.
    FInfo->pb->setMaximum(maximum);
    FInfo->pb->setValue(0);
    FInfo->pb->show();
}

void progressAt(int position)
{
    if (FInfo)
        FInfo->SetProgress(position);
}

void progressEnd()
{
    if (!FInfo)
        return;
    FInfo->pb->hide();
    // repaint draws at once, while update would wait for the event loop, to which the loading code
    // does not return between two steps.
    FInfo->repaint();
}

// A short-lived notice (the alert windows of the widget kit); a message box until then.
void showAlert(const QString &caption, const QString &text)
{
    // DM starts as null and the destructor of TDM clears it again, so a notice raised outside the
    // module's life goes to the shared alert directly.
    if (DM && DM->Alert)
        DM->Alert->show(caption, text);
    else
        kest::ui::Alert().show(caption, text);
}

// ---------------------------------------------------------------- text files

class FileError : public std::runtime_error
{
public:
    // The message is kept as UTF-8; readNamedTextLines reads it back with fromUtf8, so accented
    // letters survive the way through std::runtime_error.
    explicit FileError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// Windows-1252 in 0x80–0x9F (the rest of the code page is Latin-1); the five
// unassigned bytes keep their C1 code points.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Turns each byte into one character. The cast to unsigned char is needed because plain char may
// be signed, and 0xE9 would then be negative and miss both comparisons. Traced: 0x80 takes entry 0
// of the table, U+20AC, while 0xE9 lies outside the table's range and becomes U+00E9 as it stands.
QString decodeCp1252(const QByteArray &bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += (b >= 0x80 && b < 0xA0) ? QChar(kCp1252High[b - 0x80]) : QChar(b);
    }
    return out;
}

// LoadSprd asks for Utf8 and the other readers of this file for DetectBom. With DetectBom a UTF-8
// file that lacks its byte-order mark is read as Windows-1252, so each accented letter comes out
// as two characters.
enum class TextEncoding {
    DetectBom, ///< a byte-order mark chooses UTF-8 or UTF-16, otherwise the ANSI code page
    Utf8       ///< UTF-8 (a byte-order mark is skipped)
};

QString decodeText(const QByteArray &bytes, TextEncoding encoding)
{
    // This test comes before the choice of encoding, so a UTF-8 mark is removed in both modes and
    // wins over DetectBom's fallback.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    if (encoding == TextEncoding::Utf8)
        return QString::fromUtf8(bytes);
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        // FF FE announces the low byte first: the bytes 41 00 give U+0041, and after FE FF the
        // same letter is written 00 41. The loop needs a whole pair, so a single byte left at the
        // end is dropped.
        const bool little = bytes.at(0) == '\xFF';
        QString out;
        out.reserve((bytes.size() - 2) / 2);
        for (qsizetype i = 2; i + 1 < bytes.size(); i += 2) {
            const auto lo = static_cast<unsigned char>(bytes.at(little ? i : i + 1));
            const auto hi = static_cast<unsigned char>(bytes.at(little ? i + 1 : i));
            out += QChar(char16_t(lo | (hi << 8)));
        }
        return out;
    }
    return decodeCp1252(bytes);
}

// The lines of a text file, cut at CR LF, LF or CR; a final line break adds no line.
QStringList readTextLines(const QString &path, TextEncoding encoding)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(file.errorString());
    const QString text = decodeText(file.readAll(), encoding);
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A CR followed by LF counts as one break, because the LF is skipped after the cut. "a",
        // CR LF, CR LF, "b" therefore gives three lines, the middle one empty; the loaders pass
        // over blank lines themselves.
        if (c == u'\n' || c == u'\r') {
            lines << text.mid(start, i - start);
            if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
                ++i;
            start = i + 1;
        }
    }
    if (start < text.size())
        lines << text.mid(start);
    return lines;
}

// The same, with the path in the error: for files whose errors reach the start's handler.
QStringList readNamedTextLines(const QString &path)
{
    try {
        return readTextLines(path, TextEncoding::DetectBom);
    } catch (const FileError &e) {
        throw FileError(Fmt(txt::fileUnreadable(), path, QString::fromUtf8(e.what())));
    }
}

// An empty field of a file is an empty text, never NULL (a null QString binds as NULL).
QString emptyIfNull(const QString &text)
{
    // Null and empty are different states of a QString: QStringLiteral("") is empty without being
    // null, so it is still sent as a value.
    return text.isNull() ? QStringLiteral("") : text;
}

// Field n (from 1) of a line of quoted fields: a field that begins with the quote runs to
// the closing quote and may hold delimiters; two quotes inside stand for one.
QString quotedField(const QString &line, int fieldNumber, QChar delimiter = u'\t', QChar quote = u'"')
{
    if (line.isEmpty())
        return QStringLiteral("");
    if (line.size() == 1)
        return line;
    QString result = QStringLiteral("");
    int field = 1;
    // Counts the characters taken into the current field. A quote opens a quoted field only while
    // this is 0, so the quote in ab"c is ordinary text. It returns to 0 at each delimiter.
    int taken = 0;
    bool inQuotes = false;
    bool skipNext = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        const bool last = i + 1 >= line.size();
        if (skipNext) {
            skipNext = false;
        } else if (c != quote) {
            // A delimiter inside quotes is ordinary text. Traced: for the line "x<tab>y"<tab>z,
            // field 1 is x<tab>y and field 2 is z, since the first tab is met while inQuotes is
            // true.
            if (c == delimiter && !inQuotes) {
                ++field;
                taken = 0;
            } else {
                if (field == fieldNumber)
                    result += c;
                ++taken;
            }
        } else if (inQuotes) {
            // A quote at the very end of the line closes the field; it is tested first because the
            // next branch reads the character after it.
            if (last) {
                inQuotes = false;
            } else if (line.at(i + 1) == quote) {
                // A doubled quote adds one quote and skipNext passes over its twin, so "a""b"
                // gives a"b and the field stays open in between.
                if (field == fieldNumber)
                    result += c;
                ++taken;
                skipNext = true;
            } else {
                inQuotes = false;
            }
        } else if (taken == 0) {
            inQuotes = true;
        } else {
            if (field == fieldNumber)
                result += c;
            ++taken;
            // In a field that does not begin with a quote a doubled quote is reduced to one as
            // well: ab""c gives ab"c.
            if (!last && line.at(i + 1) == quote)
                skipNext = true;
        }
        // Stops as soon as the wanted field has ended, so the rest of the line is not scanned. For
        // a number beyond the last field nothing is collected and the empty text comes back.
        if (field > fieldNumber)
            return result;
    }
    return result;
}

// Field n (from 1) of a tab-separated line, taken as it stands; empty when missing.
QString plainField(const QString &line, int fieldNumber)
{
    // section counts fields from 0, hence the minus one on both ends. Quotes are not interpreted
    // here, unlike in quotedField.
    return emptyIfNull(line.section(u'\t', fieldNumber - 1, fieldNumber - 1));
}

// Reads a whole decimal number after trimming: " 59 " gives 59, while an empty text, "5x" or a
// number too large for int gives 0. A caller cannot tell these cases from a written 0.
int intOrZero(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? value : 0;
}

double numberOrZero(const QString &text)
{
    bool ok = false;
    const double value = QString(text.trimmed()).replace(u',', u'.').toDouble(&ok);
    return ok ? value : 0;
}

// ---------------------------------------------------------------- empty-database archive

QString readArchiveEntry(const QString &archivePath, const char *entryName)
{
    int code = 0;
    zip_t *archive = zip_open(QFile::encodeName(archivePath).constData(), ZIP_RDONLY, &code);
    if (!archive) {
        // libzip gives a failed opening as a bare code. The error object made from it owns the
        // text, so the text is copied into a QString before zip_error_fini releases it.
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const QString reason = QString::fromLocal8Bit(zip_error_strerror(&error));
        zip_error_fini(&error);
        throw FileError(Fmt(txt::archiveUnreadable(), archivePath, reason));
    }
    // Closes the archive on each way out of the function, the exceptions below included.
    std::unique_ptr<zip_t, int (*)(zip_t *)> guard(archive, zip_close);
    zip_stat_t stat;
    zip_stat_init(&stat);
    zip_file_t *entry = nullptr;
    // Both a missing entry and one that cannot be opened end here. With flags 0 the name must
    // match the entry's full name in the archive, letter case included.
    if (zip_stat(archive, entryName, 0, &stat) != 0 || !(entry = zip_fopen(archive, entryName, 0)))
        throw FileError(Fmt(txt::archiveLacksScript(), archivePath, QString::fromUtf8(entryName)));
    QByteArray bytes;
    char buffer[65536];
    zip_int64_t n = 0;
    while ((n = zip_fread(entry, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, qsizetype(n));
    // zip_fread gives 0 at the end of the entry and a negative number on failure. The result is
    // kept so that the entry can be closed before the exception; without the test a damaged
    // archive would yield a script cut short, which would then be run.
    const bool failed = n < 0;
    zip_fclose(entry);
    if (failed)
        throw FileError(Fmt(txt::archiveUnreadable(), archivePath, QString::fromUtf8(entryName)));
    return QString::fromUtf8(bytes);
}

// Every "ALTER … OWNER TO …" line names the owner role (already quoted as an identifier).
QString rewriteOwnership(const QString &script, const QString &quotedOwner)
{
    // With the multiline option ^ and $ match at every line, and the dot does not cross a line
    // feed, so one match is one line. Traced with the owner "kest": ALTER TABLE public.oeu OWNER
    // TO bob; keeps everything up to TO as group 1, and the old name with its semicolon, group 2,
    // is replaced by "kest" and a new semicolon.
    static const QRegularExpression ownerLine(
        QStringLiteral("^(Alter .* owner to) (.*)$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
    QString out;
    out.reserve(script.size());
    qsizetype last = 0;
    QRegularExpressionMatchIterator it = ownerLine.globalMatch(script);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // Copies the text between the previous match and this one unchanged; last is the position
        // just after the previous match.
        out += QStringView(script).mid(last, m.capturedStart() - last);
        out += m.captured(1) + u' ' + quotedOwner + u';';
        last = m.capturedEnd();
    }
    // The text after the last match. A script without any owner line is copied whole by this
    // statement.
    out += QStringView(script).mid(last);
    return out;
}

// The named lock of a running copy, held for the whole process (released at exit); a
// second copy is not refused.
void holdNamedMutex()
{
    static const QString folder = [] {
        // The runtime folder when the session has one (asking Qt without it only warns).
        const QString runtime = qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")
                                    ? QString()
                                    : QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        return runtime.isEmpty() ? QDir::tempPath() : runtime;
    }();
    // Static, so the lock object lives until the process ends, and a later call of the function
    // finds it already made.
    static QLockFile lock(QDir(folder).filePath(QStringLiteral("DiDedi12.lock")));
    // With a timeout of 0 tryLock answers at once instead of waiting for another copy to end.
    static const bool held = lock.tryLock(0);
    (void)held;
}

const QStringList &workCodeTypes()
{
    // runStart appends the types to dsWorkCodesTypes in this order, after clearing the table.
    static const QStringList types = {
        QStringLiteral("ZuUWI"), QStringLiteral("ACUMcode"), QStringLiteral("AKMcode"),
        QStringLiteral("ARTISJUScode"), QStringLiteral("ASCAPcode"), QStringLiteral("AUMEcode"),
        QStringLiteral("BMIcode"), QStringLiteral("BUMAcode"), QStringLiteral("CMRRAcode"),
        QStringLiteral("CoCv"), QStringLiteral("CSDEMcode"), QStringLiteral("FOXcode"),
        QStringLiteral("GEMAcode"), QStringLiteral("ICEcode"), QStringLiteral("IMROcode"),
        QStringLiteral("internal"), QStringLiteral("ISRC"), QStringLiteral("ISWC"),
        QStringLiteral("JASRACcode"), QStringLiteral("MewoID"), QStringLiteral("PRScode"),
        QStringLiteral("SABAMcode"), QStringLiteral("SESACcode"), QStringLiteral("SGAEcode"),
        QStringLiteral("SIAEcode"), QStringLiteral("SOCANcode"), QStringLiteral("SPAcode"),
        QStringLiteral("SUISAcode"), QStringLiteral("TeostoNCB")};
    return types;
}

// Tables that never get the audit trigger: work tables the server refills and
// reference tables reloaded from files.
bool isNeverAudited(const QString &table)
{
    // The comparison respects letter case. pg_tables gives names as PostgreSQL stores them, and it
    // folds unquoted names to lower case, so the entries here are in lower case.
    static const QSet<QString> names = {
        QStringLiteral("zquoteparts"), QStringLiteral("zdroits"), QStringLiteral("repartdg"),
        QStringLiteral("repartphono"), QStringLiteral("codesmarques"), QStringLiteral("codesproducteurs"),
        QStringLiteral("sprd"), QStringLiteral("verifs"), QStringLiteral("estimation")};
    return names.contains(table);
}

// The label of a period from its dates: 2024T3, or 2024T1-2024T2 across quarters
// (letter Q for the English labels).
QString periodLabelSql(const char *letter)
{
    // Builds an SQL expression, not a label. The constructor puts it into COALESCE as the value
    // for a period without a subtitle of its own. One arg call fills every %1, so the letter
    // stands in both halves of a label that spans quarters.
    const QString l = QString::fromLatin1(letter);
    return QStringLiteral(
               "CASE WHEN date_trunc('quarter',datemin)=date_trunc('quarter',datemax) "
               "THEN to_char(datemin,'YYYY')||'%1'||to_char(datemin,'Q') "
               "ELSE to_char(datemin,'YYYY')||'%1'||to_char(datemin,'Q')||'-'||"
               "to_char(datemax,'YYYY')||'%1'||to_char(datemax,'Q') END")
        .arg(l);
}

} // namespace

// ---------------------------------------------------------------- program values

const std::array<ResourceStringEntry, 4> ProgramResourceStrings = {{
    {ResProgramVersion, "12.000.35g"},
    {ResProgramBuild, "2813 "},
    {ResProgramFullVersion, "12.000.35g.2813 "},
    {ResProgramBuildDate, "20250721"},
}};

// Searches the small table by id; an unknown id gives a null QString, not an error.
QString LoadResourceString(int id)
{
    for (const ResourceStringEntry &e : ProgramResourceStrings)
        if (e.id == id)
            return QString::fromUtf8(e.text);
    return {};
}

// Copies the four texts from the table again. runStart begins with this, so a value changed before
// the start does not last.
void ReadProgramVersionStrings()
{
    ProgramVersion = LoadResourceString(ResProgramVersion);
    ProgramBuild = LoadResourceString(ResProgramBuild);
    ProgramFullVersion = LoadResourceString(ResProgramFullVersion);
    ProgramBuildDate = LoadResourceString(ResProgramBuildDate);
}

// Globals of one file are initialised in the order of their definition, so the table above is
// ready for these calls. Between files the order is not fixed: a global elsewhere must not read
// these values during its own initialisation.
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

// Entry 0 is empty so that the ten kinds are numbered 1 to 10. ShareKindKeys uses the same
// numbers: 4 is MechOwned here and tor_mechowned there. The two arrays have to be changed
// together.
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

QString ServerVersion = QStringLiteral("0.000");
// The part of ServerVersion before its first dot as a number; 0 before the connection and when
// that part is not numeric.
int ServerMajorVersion = 0;
bool AuditActive = true;
// A borrowed pointer to the connection of TDM. runStart sets it once the connection stands, and
// the destructor of TDM clears it before it deletes the connection.
PgConnection *DefaultConnection = nullptr;

QString ApiV0Host;
int ApiV0Port = 0;
QString ApiV1Host;
int ApiV1Port = 0;

TDM *DM = nullptr;

// An override wins; otherwise the file lies beside the executable. applicationDirPath needs the
// application object, so without an override this cannot be called before that object exists.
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

// Opens the settings file at each call, so a path set through SetInstallationSettingsFile counts
// from the next call on. The name is looked up in the section "installation"; a missing file or
// name gives the fallback.
QString InstallationSetting(const QString &name, const QString &fallback)
{
    QSettings file(InstallationSettingsFile(), QSettings::IniFormat);
    return file.value(QStringLiteral("installation/") + name, fallback).toString();
}

// Has to run after the application object is made and before DMCreate. It sets ProgramFolder, from
// which the start reads its scripts, its data files and the archive of the empty database, and it
// connects the resource strings to the language manager.
void InitDataModuleUnit()
{
    RegistryPrefix = QStringLiteral("Software\\Zel\\DiDedi");
    DeveloperMode = false;
    {
        const kest::registry::RegistryKey key(QStringLiteral("Software\\Zel"), false);
        // Only the exact text OUI switches developer mode on. The start switch notisvorel can
        // switch it off again, since the switches are read later.
        if (key.isOpen())
            DeveloperMode = key.readString(QStringLiteral("ChezVorel")) == u"OUI";
    }
    ProgramFolder = withTrailingSlash(QCoreApplication::applicationDirPath());
    const QString current = QDir::currentPath();
    WorkingFolder = current.isEmpty() ? ProgramFolder : withTrailingSlash(current);
    UpdateBaseAddress = InstallationSetting(QStringLiteral("UpdateBaseAddress"));
    // The resource strings take their texts from the language manager.
    SetLanguageTextLookup([](const QString &key, const QString &defaultText) {
        return kest::l10n::LanguageManager::instance().langText(key, defaultText);
    });
}

// ---------------------------------------------------------------- helper values

QVariant VarNull()
{
    // A variant that holds a null pointer is valid and null at the same time. That makes it
    // different from a default-constructed QVariant, which is invalid and stands for Empty.
    return QVariant::fromValue(nullptr);
}

// isNull is also true for an invalid variant, so without the isValid test Empty would count as
// NULL. valueP uses the difference to tell "no row" from "failed".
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

// The switch has no default, so a compiler can warn when a kind is added without a name.
// bindTagged puts the result into its error text.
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

// doPrepareRequeteP asks this to decide whether an entry gives a new parameter name. WideString
// and PWideChar hold text too but do not count as names.
bool TaggedValue::isName() const
{
    return m_kind == Kind::String || m_kind == Kind::PChar || m_kind == Kind::Char
           || m_kind == Kind::WideChar;
}

// Sets the statement and binds the values, pairing the two lists by position. execP, openP and
// valueP call it before their try blocks, so lists of unequal length, an unknown name or a value
// that cannot be bound reach the caller as an exception, without a message box from the helper.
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

void DebugError(const std::exception &error)
{
    // The whole error (the server's DETAIL, which may list the row, and the statement)
    // is for the developer's debug output only.
    if (DeveloperMode)
        if (const auto *db = dynamic_cast<const DbError *>(&error))
            DebugOut(QString::fromUtf8(db->what()));
}

// A helper error carries a text made for the user and is returned as it is. Any other error goes
// to the debug output first and is then put into words by userErrorText.
QString ErrorText(const std::exception &error)
{
    if (const auto *helper = dynamic_cast<const SqlHelperError *>(&error))
        return helper->message();
    DebugError(error);
    return kest::db::userErrorText(error);
}

void ShowErrorBox(const std::exception &error, QWidget *parent)
{
    kest::ui::Dialogs::error(ErrorText(error), parent);
}

// typeid on a reference gives the class the object really has, so a DbError caught as
// std::exception is still named by its own class. __cxa_demangle allocates its result with malloc,
// hence std::free as the deleter. If demangling fails, the raw name is returned.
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

// Runs a statement that returns no rows. A database error is shown and ends here; another error is
// shown and passed on. Since the function returns nothing, a caller that depends on the outcome
// needs a helper that reports it, such as TryExecRequete1.
void execP(PgQuery &query, const QString &sql, const TaggedValues &paramNames,
           const TaggedValues &paramValues)
{
    doPrepareRequeteP(query, sql, paramNames, paramValues);
    try {
        query.execSql();
    } catch (...) {
        // The exception can be captured only while its handler runs. Passing it on as a pointer
        // keeps its class, by which showExecError sorts it.
        showExecError(std::current_exception(), sql);
    }
}

void showExecError(const std::exception_ptr &error, const QString &sql)
{
    // Throwing the stored exception again inside a try block is the way to sort it by class. A
    // DbError is shown and stops here. Any other std::exception is shown and goes on to the
    // caller, and something not derived from std::exception passes through without a message.
    try {
        std::rethrow_exception(error);
    } catch (const DbError &e) {
        DebugError(e);
        // Only a server error comes with an SQLSTATE and a detail text, so an error of the
        // database layer itself shows the layer's numeric code instead.
        if (e.kind() == DbErrorKind::Server)
            ShowMessage(Fmt(txt::serverError(), e.sqlstate(), e.message(), e.userDetail(), sql));
        else
            ShowMessage(Fmt(txt::layerError(), e.message(), QString::number(int(e.code())), sql));
    } catch (const std::exception &e) {
        ShowMessage(Fmt(txt::otherError(), ErrorClassName(e), sql, ErrorText(e)));
        throw;
    }
}

// Opens a statement that returns rows. After an error the query is closed, the message is shown
// and nothing is thrown, so a caller has to ask isActive before it walks the rows, as
// LoadLanguages does.
void openP(PgQuery &query, const QString &sql, const TaggedValues &paramNames,
           const TaggedValues &paramValues)
{
    doPrepareRequeteP(query, sql, paramNames, paramValues);
    try {
        query.open();
    } catch (const std::exception &e) {
        query.close();
        ShowMessage(shortSqlError(sql, sqlErrorMessage(e)));
    }
}

// Has three outcomes: the first field of the first row, VarNull when the statement gave no row,
// and an Empty variant after an error that has been shown. runStart tests for both Empty and NULL
// for this reason. The query stays open on success, so its rows remain until it is used again.
QVariant valueP(PgQuery &query, const QString &sql, const TaggedValues &paramNames,
                const TaggedValues &paramValues)
{
    doPrepareRequeteP(query, sql, paramNames, paramValues);
    try {
        query.open();
        const kest::db::PgField first = query.field(0);
        return query.recordCount() == 0 ? VarNull() : first.value();
    } catch (const std::exception &e) {
        ShowMessage(shortSqlError(sql, sqlErrorMessage(e)));
        return QVariant();
    }
}

// Splits at the first dot: "audit.tableslist" means the table tableslist in the schema audit, and
// "oeu" is sought in defaultSchema. The schema has to match exactly, while the table name is
// compared without regard to case. Errors go to the caller and no message is shown.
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
    // An aggregate without GROUP BY gives one row even when nothing matches, so the field is read
    // without testing for a row.
    const int count = query.field(QStringLiteral("cnt")).asInteger();
    query.close();
    return count > 0;
}

} // namespace sqlhelpers

// ---------------------------------------------------------------- TDM

TDM::TDM(QObject *owner)
    : QObject(owner)
{
    // Builds the objects and gives the queries their texts but opens none of them, because the
    // connection is made later, in runStart. The order follows the dependencies: connection,
    // queries, models, then what is built on the models.
    setObjectName(QStringLiteral("DM"));
    // Grids tell a failed post with the program's one error text.
    kest::db::DatasetModel::setErrorText(&ErrorText);
    // Comes first because the queries and the script runner are built on it. The SSL handler
    // likewise takes the certificate storage made just before it.
    PgConnection1 = new PgConnection;
    qAlter = new PgQuery(PgConnection1);
    q = new PgQuery(PgConnection1);
    q2 = new PgQuery(PgConnection1);
    PgScript1 = new kest::db::PgScript(*PgConnection1);
    ScCryptoAPIStorage = new CertificateStorage;
    CRSSLIOHandler = new SslIOHandler(ScCryptoAPIStorage);

    // Takes the member pointer by reference to set it, and enters the query in m_lookups. The
    // destructor deletes the lookups through that list, so one created without this lambda would
    // have to be deleted separately.
    const auto lookup = [this](PgQuery *&query, const QString &sql) {
        query = new PgQuery(PgConnection1);
        query->setSql(sql);
        m_lookups.push_back(query);
    };
    lookup(fCfg, QStringLiteral("SELECT * FROM config"));
    lookup(qTranslations, QStringLiteral("SELECT * FROM translations ORDER BY language,context,token"));
    // COALESCE puts the computed quarter label where a period has no subtitle. The call with two
    // arguments fills %1 with the T form and %2 with the Q form in a single pass, each in both
    // places where it occurs.
    lookup(qPeriodes,
           QStringLiteral("SELECT idperiode, datemin, datemax, "
                          "LEFT(COALESCE(subtitle_lo, %1), 200) AS subtitle_lo, "
                          "LEFT(COALESCE(subtitle_lo_short, %1), 20) AS subtitle_lo_short, "
                          "LEFT(COALESCE(subtitle_en, %2), 200) AS subtitle_en, "
                          "LEFT(COALESCE(subtitle_en_short, %2), 20) AS subtitle_en_short, "
                          "COALESCE(messagedecompte,'') AS messagedecompte, "
                          "COALESCE(messagedecompte_en,'') AS messagedecompte_en, "
                          "to_char(datemin,'YYYY-MM-DD')||' -> '||to_char(datemax,'YYYY-MM-DD') AS dates, "
                          "title FROM periodes ORDER BY idperiode DESC")
               .arg(periodLabelSql("T"), periodLabelSql("Q")));
    lookup(qThirdParty, QStringLiteral("SELECT * FROM thirdparty ORDER BY nom"));
    lookup(qSPRD, QStringLiteral("SELECT * FROM sprd ORDER BY idsprd"));
    lookup(qClients, QStringLiteral("SELECT * FROM clients ORDER BY name"));
    lookup(qSocietes, QStringLiteral("SELECT idsociete, nom, caninvoice FROM societes ORDER BY nom"));
    lookup(qCountryGroups, QStringLiteral("SELECT * FROM countrygroups ORDER BY name"));
    lookup(qLists, QStringLiteral("SELECT * FROM lists ORDER BY listname"));
    lookup(qLanguages, QStringLiteral("SELECT * FROM languages ORDER BY name_en"));
    lookup(qDynConditionsRights,
           QStringLiteral("SELECT * FROM dynconditions WHERE tablename='rights' ORDER BY name"));
    lookup(qud_amp_persons, QStringLiteral("SELECT * FROM ud_amp_persons"));
    lookup(qActorTemplates, QStringLiteral("SELECT idad, nom FROM ad WHERE actortype=4 ORDER BY nom"));
    lookup(qRightsTags, QStringLiteral("SELECT * FROM tags WHERE objecttype='R' ORDER BY name"));
    lookup(qTypesFilms, QStringLiteral("SELECT * FROM typesfilms ORDER BY ftype"));
    lookup(qTypesGroupes, QStringLiteral("SELECT idtypegroupe, nom FROM typesgroupes ORDER BY nom"));
    // &nom is a macro, put into the text before the statement is sent, because a bound parameter
    // can stand for a value but not for a column. plsController1LanguageChanged sets it to nom or
    // nom_en before it opens the query.
    lookup(qLuTerritoires,
           QStringLiteral("SELECT idterritoire, tisn, smallcode, &nom AS nom, longcode, nom AS nom_fr, "
                          "nom_en FROM territoires WHERE NOT isobsolete ORDER BY &nom"));
    // The LEFT JOIN keeps a right that has no translation, and COALESCE then shows its code. The
    // language belongs in the join condition: in a WHERE clause it would remove exactly those
    // untranslated rows.
    lookup(qTypesOfRights,
           QStringLiteral("SELECT t.idtypeofright, t.code, "
                          "LEFT(COALESCE(tr.translation, t.code), 50) AS name FROM typesofrights t "
                          "LEFT JOIN translations tr ON tr.token=t.code "
                          "AND tr.context='TypeOfRights_Royalties_Long' AND tr.language=:lang "
                          "ORDER BY t.idtypeofright"));
    lookup(qTypesContrats,
           QStringLiteral("SELECT idtypecontrat, &name AS name FROM typescontrats ORDER BY idtypecontrat"));
    lookup(qRoles, QStringLiteral("SELECT role,&libelle AS libelle FROM roles ORDER BY lower(&libelle)"));
    lookup(qFamiliesOfRights,
           QStringLiteral("SELECT f.idfamilyofrights, f.name AS name_fr, f.name_en AS name_en, "
                          "f.&name AS name FROM familiesofrights f"));
    lookup(qluAdRoy,
           QStringLiteral("SELECT idad, nom, codeipi, COALESCE(isgroupead,false) AS isgroupead, "
                          "COALESCE(isheritier,false) AS isheritier, societede, societedr, "
                          "bm_isinvoiceable, bm_vatrate, group_canbeusedforagreements "
                          "FROM ad ORDER BY idad, nom"));
    // Gives one row for each pair of group and tag, so a group with two tags appears twice and one
    // without tags once, under :notag with tagid 0. The second half of the UNION lists the latest
    // groups that contain works again, under :last10 and also with tagid 0. idgroupe is therefore
    // not unique in the result.
    lookup(qListeGroupesOeuvres,
           QStringLiteral(
               "WITH g AS ("
               "SELECT gr.idgroupe, gr.nom, gr.notes, tg.nom AS grouptype, "
               "COALESCE(gr.dynamiccondition,'') AS dynamiccondition, "
               "COALESCE(gr.dynamiccondition,'')<>'' AS isauto, COALESCE(n.nboe,0) AS nboe, "
               "CASE WHEN a.etage IS NULL THEN NULL ELSE a.libelle"
               "||COALESCE(' - '||NULLIF(a.soustitre,''),'')||' ['||a.etage||']' END AS nomcontrat, "
               "gr.idagreement "
               "FROM groupes gr LEFT JOIN typesgroupes tg ON tg.idtypegroupe=gr.idtypegroupe "
               "LEFT JOIN (SELECT idgroupe, COUNT(*) AS nboe FROM oegroupes GROUP BY idgroupe) n "
               "ON n.idgroupe=gr.idgroupe "
               "LEFT JOIN agreements a ON a.idagreement=gr.idagreement) "
               "SELECT g.*, COALESCE(t.name,:notag) AS tagname, COALESCE(t.idtag,0) AS tagid "
               "FROM g LEFT JOIN taglinks tl ON tl.idgroupe=g.idgroupe "
               "LEFT JOIN tags t ON t.idtag=tl.idtag "
               "UNION "
               "SELECT g.*, :last10 AS tagname, 0 AS tagid FROM g WHERE g.idgroupe IN "
               "(SELECT idgroupe FROM g WHERE nboe>0 ORDER BY idgroupe DESC LIMIT %1)")
               .arg(LatestGroupsCount));

    // Lists headings found in the two distribution tables whose code is missing from rubriques or
    // has no name there. The code is cast to text to compare with scode. A code that occurs with
    // two names gives two rows. Once FindRubriques has stored the names, the same headings no
    // longer appear.
    lookup(qAutofinRubNames,
           QStringLiteral(
               "SELECT DISTINCT r.rubrique, r.rubnom FROM ("
               "SELECT rubrique::text AS rubrique, rubnom FROM repartdg "
               "WHERE numrepart>=593 AND COALESCE(rubnom,'')<>'' "
               "UNION SELECT rubrique::text, rubnom FROM repartphono "
               "WHERE numrepart>=593 AND COALESCE(rubnom,'')<>'') r "
               "LEFT JOIN rubriques ru ON ru.scode=r.rubrique "
               "WHERE ru.scode IS NULL OR COALESCE(ru.nom,'')='' ORDER BY r.rubrique, r.rubnom"));

    // Puts a model over a lookup and enters it in m_sources, through which the destructor deletes
    // the models before the queries they stand on.
    const auto source = [this](kest::db::DatasetModel *&model, PgQuery *query) {
        model = new kest::db::DatasetModel(query);
        m_sources.push_back(model);
    };
    source(dsConfig, fCfg);
    source(dsTranslations, qTranslations);
    source(dsPeriodes, qPeriodes);
    source(dsThirdParty, qThirdParty);
    source(dsSPRD, qSPRD);
    source(dsClients, qClients);
    source(dsSocietes, qSocietes);
    source(dsCountryGroups, qCountryGroups);
    source(dsLists, qLists);
    source(dsLanguages, qLanguages);
    source(dsDynConditionsRights, qDynConditionsRights);
    source(dsud_amp_persons, qud_amp_persons);
    source(dsActorTemplates, qActorTemplates);
    source(dsRightsTags, qRightsTags);
    source(dsTypesFilms, qTypesFilms);
    source(dsTypesGroupes, qTypesGroupes);
    source(dsLuTerritoires, qLuTerritoires);
    source(dsTypesOfRights, qTypesOfRights);
    source(dsTypesContrats, qTypesContrats);
    source(dsRoles, qRoles);
    source(dsFamiliesOfRights, qFamiliesOfRights);
    source(dsluAdRoy, qluAdRoy);
    source(dsListeGroupesOeuvres, qListeGroupesOeuvres);
    source(dsAutofinRubNames, qAutofinRubNames);
    // The rows of these three lists come from joins, a UNION or computed texts, so a row does not
    // correspond to one row of one table that could be written back.
    dsTypesOfRights->setEditable(false);
    dsListeGroupesOeuvres->setEditable(false);
    dsAutofinRubNames->setEditable(false);

    // Fields of the in-memory tables. A file name is kept whole: cut, it would name
    // another file.
    vtFiltres = NewFiltersTable(this);
    dsFiltres = vtFiltres;
    dsWorkCodesTypes = new kest::db::MemTable({{QStringLiteral("codetype"), QMetaType::QString, 40}}, this);
    dsWorkCodesTypes->setObjectName(QStringLiteral("vtWorkCodesTypes"));

    // Events of the editable lookups.
    qThirdParty->beforePost = [](PgQuery &query) {
        // The name is trimmed before the test, so one made of blanks alone counts as missing.
        if (query.field(QStringLiteral("nom")).asString().trimmed().isEmpty())
            throw std::runtime_error(Fmt(Err_FieldRequired, QStringLiteral("nom")).toStdString());
    };
    qDynConditionsRights->afterInsert = [this](PgQuery &query) { qDynConditionsRightsAfterInsert(query); };
    qDynConditionsRights->beforePost = [this](PgQuery &query) { qDynConditionsRightsBeforePost(query); };
    qRightsTags->afterInsert = [this](PgQuery &query) { qRightsTagsAfterInsert(query); };
    qRightsTags->beforeEdit = [](PgQuery &query) { query.refreshRecord(); };
    qTranslations->beforeEdit = [](PgQuery &query) { query.refreshRecord(); };
    // A refused post of the configuration row must not carry the server's listing of
    // the row: it holds the society credentials, and error texts end up in messages,
    // logs and debug output.
    fCfg->onPostError = [](PgQuery &, DbError &error) { error.setDetail(QString()); };

    GridViewRepo = new TGridViewRepo(dsListeGroupesOeuvres, this);
    // The registry ignores the case of key names; the settings files here do not, so
    // the storage names the key exactly as RegistryPrefix does.
    ARS = new TRegistryStorage(QStringLiteral("Software\\Zel\\DiDedi"));
    // Both alerts belong to the widget kit and are only pointed to here, so the destructor does
    // not delete them.
    Alert = &kest::ui::Alert();
    QuickAlert = &kest::ui::QuickAlert();
    dxLayoutSkinLookAndFeel1.name = QStringLiteral("dxLayoutSkinLookAndFeel1");
    // Four looks that differ from dxLayoutSkinLookAndFeel1 in name and padding only. paddedNames
    // goes by the same index, so an entry added here needs its name there and a higher loop bound.
    const std::pair<TLayoutLook *, int> padded[] = {
        {&dxLayoutSkinLookAndFeel2, -7}, {&laf_m8, -8}, {&laf_m3, -3}, {&laf_m2, -2}};
    const char *paddedNames[] = {"dxLayoutSkinLookAndFeel2", "laf_m8", "laf_m3", "laf_m2"};
    for (int i = 0; i < 4; ++i) {
        *padded[i].first = dxLayoutSkinLookAndFeel1;
        // Set after the copy, which brings the name of the base look with it.
        padded[i].first->name = QString::fromLatin1(paddedNames[i]);
        padded[i].first->groupPadding = padded[i].second;
    }
    TipRepository.retranslate();

    // Language changes of the language manager switch the lookups.
    // The tips are read by the windows as they re-translate: they change first.
    connect(&kest::l10n::LanguageManager::instance(), &kest::l10n::LanguageManager::beforeLanguageChange, this,
            [this] { TipRepository.retranslate(); });
    connect(&kest::l10n::LanguageManager::instance(), &kest::l10n::LanguageManager::languageChanged, this,
            [this](const QString &code) {
                // The code is stored first, because plsController1LanguageChanged asks
                // CurrentLanguageCode which columns the lookups shall show.
                SetCurrentLanguageCode(code);
                GridViewRepo->retranslate();
                plsController1LanguageChanged();
            });

    // The module's own handlers; InitConnectionHelper replaces the after-connect one.
    PgConnection1->afterConnect = [this](PgConnection &sender) { PgConnection1AfterConnect(sender); };
    PgConnection1->connectionLost = [this](PgConnection &sender, const DbError &) {
        PgConnection1ConnectionLost(sender, int(ConnectionLostCause::Execute));
    };
}

// Takes the module apart against the order of its dependencies: the globals that name it, the
// connection helper, the grid repository, the models, the queries, the SSL objects, and at the end
// the connection on which the queries were built.
TDM::~TDM()
{
    if (DM == this)
        DM = nullptr;
    if (DefaultConnection == PgConnection1)
        DefaultConnection = nullptr;
    // Called while the three objects it receives still exist; they are deleted further down.
    ReleaseConnectionHelper(PgConnection1, ScCryptoAPIStorage, CRSSLIOHandler);
    // The repository was built on dsListeGroupesOeuvres, so it has to go before the loop that
    // deletes the models.
    delete GridViewRepo;
    GridViewRepo = nullptr;
    for (kest::db::DatasetModel *model : m_sources)
        delete model;
    delete ARS;
    for (auto it = m_lookups.rbegin(); it != m_lookups.rend(); ++it)
        delete *it;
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
    // The program's own start takes its switches from the command line; the other overload lets a
    // caller supply them.
    DMCreate(CommandLineParameters());
}

void TDM::DMCreate(const QStringList &params)
{
    // As when the program creates the module: the global names it during its creation.
    DM = this;
    // Both flags are reset so that a repeated start judges its own upgrade. runStart records the
    // program version when the first is set and the second is not.
    m_upgradeRan = false;
    m_upgradeError = false;
    try {
        runStart(params);
    } catch (const std::exception &e) {
        // Whatever went wrong, a half-made start cannot serve the windows.
        kest::ui::Dialogs::error(ErrorText(e));
        FatalStartError = true;
    }
}

// The order of the steps is binding: defaults and switches before the connection, the connection
// before the owner role, the owner role before the empty database and the upgrade, the login role
// before the lookups. Each early return leaves FatalStartError set, since the function has no
// result to report a failed start with.
void TDM::runStart(const QStringList &params)
{
    ReadProgramVersionStrings();
    if (FInfo) {
        FInfo->LVersion->setText(QStringLiteral("Version ") + ProgramVersion);
        FInfo->LVersion->repaint();
    }
    holdNamedMutex();

    // With no stored language the language manager keeps the one it has.
    const QString language = ReadUserConfigString(QStringLiteral("language"));
    if (!language.isEmpty()) {
        // The language manager knows the languages of its source; the lookups follow
        // the stored choice even before the translation tables are read.
        kest::l10n::LanguageManager::instance().setLanguage(language);
        SetCurrentLanguageCode(language);
        TranslateResourceStrings();
    }

    // The defaults are set before the switches are parsed, so that a value given on the command
    // line can replace its default.
    SetConnectionDefaults();
    InitConnectionHelper(PgConnection1, ScCryptoAPIStorage, CRSSLIOHandler,
                         QStringLiteral("Le Kest ") + ProgramVersion);
    info(Msg_ReadingParameters);
    ParseConnectionSwitches(params);
    ParseStartSwitches(params);
    if (FInfo) {
        info(Msg_ConnectingToServer);
        FInfo->LDbName->setText(DbName);
    }
    TranslateResourceStrings();
    // Comes after the switches, which have been read by then, and before ConnectDatabase opens the
    // connection.
    PrepareSsl();

    QString error;
    if (!ConnectDatabase(error)) {
        // The program ends after this box: it is an error, not a piece of information.
        kest::ui::Dialogs::message(Fmt(Err_ConnectionToPostgreSQLfailed, error), kest::ui::Dialogs::Icon::Error);
        FatalStartError = true;
        return;
    }
    info(msg_ConnexionEtablie);
    DefaultConnection = PgConnection1;
    ServerVersion = PgConnection1->serverVersion();
    bool numeric = false;
    // The text before the first dot is the major version: "16.2" gives 16. A text such as
    // "17beta1" is not a number and gives 0.
    ServerMajorVersion = ServerVersion.section(u'.', 0, 0).toInt(&numeric);
    if (!numeric)
        ServerMajorVersion = 0;

    // The session variables once more, on the helpers' query.
    execBound(QStringLiteral("SELECT set_config('myvars.owner', :value, false)"),
              QStringLiteral("value"), DbOwnerRole);
    execBound(QStringLiteral("SELECT set_config('myvars.schema', :value, false)"),
              QStringLiteral("value"), DbSchema);

    // From here on the session acts in the owner role, so what the scripts create belongs to that
    // role and not to the user who happened to start the program. Without the role the start ends
    // here.
    if (!setRole(DbOwnerRole)) {
        FatalStartError = true;
        return;
    }

    // Needs the owner role taken just above and does nothing when the program's tables are there.
    // The readiness test follows it, so that it also judges a database that has just been created.
    CreateEmptyDatabase();

    const QVariant ready = GetValueP(QStringLiteral("SELECT value FROM public.settings WHERE token=:token"),
                                     {QStringLiteral("token")}, {QStringLiteral("ReadyForAnn")});
    // The value is Empty when the query failed, for instance because the settings table is
    // missing, and NULL when there is no such row. Both end the start, as does a text other than
    // TRUE in capitals.
    if (VarIsEmpty(ready) || VarIsNull(ready) || ready.toString() != u"TRUE") {
        ShowMessage(txt::notReady());
        FatalStartError = true;
    }
    if (FatalStartError)
        return;

    // The login role is the user name before its first at sign.
    DbUser = DbUser.section(u'@', 0, 0);
    // The prefix keeps settings apart by machine and user. It must be set before
    // RefreshFiltersList runs, which builds the token of the user's folder from it.
    UserSettingsPrefix = MachineId() + u'.' + DbUser;

    // Upgrade and statement code in the owner role; however the block ends, the
    // session goes back to the login role.
    try {
        upgradeBlock();
    } catch (...) {
        backToLoginRole();
        throw;
    }
    backToLoginRole();
    if (FatalStartError)
        return;

    vtWorkCodesTypes = workCodeTypes();
    dsWorkCodesTypes->beginUpdate();
    // Cleared first, so a repeated start does not list the types twice.
    dsWorkCodesTypes->clear();
    for (const QString &type : std::as_const(vtWorkCodesTypes))
        dsWorkCodesTypes->appendRecord({{QStringLiteral("codetype"), type}});
    dsWorkCodesTypes->endUpdate();
    fCfg->open();
    // The version is recorded only when the upgrade ran and no step set the error flag. Otherwise
    // the old text stays in the table, and as long as it is older than ProgramVersion or no
    // version at all, the next start upgrades again.
    if (m_upgradeRan && !m_upgradeError) {
        fCfg->edit();
        fCfg->setValue(QStringLiteral("lastversiondbupdate"), ProgramVersion);
        fCfg->post();
    }

    qTranslations->open();
    LoadTranslations();
    LoadLanguages();
    LoadUserStyles();
    // Runs after LoadTranslations because qTypesOfRights joins the translations table: opened
    // earlier, it would miss the rows that the file has just added.
    plsController1LanguageChanged();
    // Opened after LoadLanguages, so that qLanguages contains the rows it inserted. The lookups
    // that depend on the language, and qTypesGroupes, were opened by
    // plsController1LanguageChanged.
    for (PgQuery *lookup : {qPeriodes, qThirdParty, qSPRD, qClients, qSocietes, qCountryGroups, qLists,
                            qLanguages, qDynConditionsRights, qud_amp_persons, qActorTemplates,
                            qRightsTags, qTypesFilms})
        lookup->open();

    info(Msg_RenamingFiles);
    // The folder may be spelled with or without the accent; the call for a folder that does not
    // exist returns at once.
    RenameDistributionFiles(ProgramFolder + QStringLiteral("Répartitions"));
    RenameDistributionFiles(ProgramFolder + QStringLiteral("Repartitions"));
    ASkin = FindSkin(dxSkinController1.SkinName);
    // The grids of the kit filter through their filter row; they have no filter
    // drop-down whose default page could be chosen here.

    info(Msg_RefreshWorkGroupsList);
    RefreshViewListeGroupesOeuvres();
    // The list of every rights holder (qluAdRoy) is not read here: no window of the
    // start needs it, and on a large catalogue it was most of the start. The windows
    // that use it open it when it is closed.
}

// Runs in the owner role set by runStart, which also returns to the login role however this ends.
// An early return goes together with FatalStartError; lesser failures set m_upgradeError, and the
// steps after them still run.
void TDM::upgradeBlock()
{
    qAlter->setSql(QStringLiteral("SELECT LastVersionDBUpdate FROM config"));
    qAlter->open();
    // The upgrade is assumed and only called off when three things hold: the recorded text is a
    // version, ProgramVersion is not greater than it, and developer mode is off. An empty config
    // table, the text x or a developer's start therefore leads to the upgrade.
    bool upgrade = true;
    if (qAlter->recordCount() >= 1) {
        const QString recorded = qAlter->field(0).asString();
        // A recorded text that is no version (the placeholder of a first upgrade that
        // failed) asks for the upgrade, so the upgrade is tried again.
        QString major, minor, part3, suffix;
        if (ParseVersionQuietly(recorded, major, minor, part3, suffix)
            && !IsVersionGreater(ProgramVersion, recorded) && !DeveloperMode)
            upgrade = false;
    }
    qAlter->close();

    // A statement of an upgrade script that fails leaves the upgrade unfinished.
    const auto upgradeScript = [this](const char *file, const QString &progress) {
        if (!RunSqlScriptFile(ProgramFolder + QString::fromLatin1(file), progress))
            m_upgradeError = true;
    };

    if (upgrade) {
        m_upgradeRan = true;
        upgradeScript("zelCommonFunctions.sql", Msg_DefiningFunctionsCommon);
        upgradeScript("sql-extensions.sql", txt::creatingExtensions());
        upgradeScript("sql-functions.sql", Msg_DefiningFunctions1);
        upgradeScript("upgradedb.sql", txt::loadingUpgradeCode());

        // The scripts before this come first, so the row is counted and added in a table they have
        // had the chance to change.
        qAlter->setSql(QStringLiteral("SELECT COUNT(*) cnt FROM config"));
        qAlter->open();
        const int rows = qAlter->field(QStringLiteral("cnt")).asInteger();
        qAlter->close();
        if (rows == 0) {
            try {
                qAlter->setSql(QStringLiteral("INSERT INTO config (lastversiondbupdate) VALUES ('x')"));
                qAlter->execSql();
            } catch (const std::exception &e) {
                // The failure is only shown; the steps after it still run.
                ShowMessage(txt::configRowFailed() + ErrorText(e));
            }
        } else if (rows > 1) {
            // The configuration is read from the first row, here and through fCfg. With several
            // rows the query, which has no ORDER BY, would not settle which one is meant, so the
            // start ends.
            ShowMessage(txt::severalConfigRows());
            FatalStartError = true;
            return;
        }

        info(Msg_AuditTrail);
        // server_version_num is the version as one integer: 9.4.0 is 90400 and 16.2 is 160002. On
        // a server older than 9.4 the audit script and the triggers are passed over.
        qAlter->setSql(QStringLiteral(
            "SELECT current_setting('server_version_num')::INT>=90400 AS versionok"));
        qAlter->open();
        const bool serverSupportsAudit = qAlter->field(QStringLiteral("versionok")).asBool();
        qAlter->close();
        // Read before the branch below, where it decides whether new tables are put under audit.
        // The support code is installed even when it is false.
        AuditActive = GetSettingBool(QStringLiteral("AUDIT_ACTIVE"));

        if (serverSupportsAudit) {
            upgradeScript("zelaudittrail.sql", txt::loadingAuditCode());
            try {
                ExecRequete(QStringLiteral("SELECT addaudittrailsupport()"));
            } catch (const std::exception &) {
                // ExecRequete has shown the error already. The flag keeps the new version from
                // being recorded, and the upgrade goes on.
                m_upgradeError = true;
            }
            // EXCEPT takes away the tables that are audited already, so a repeated upgrade handles
            // only those added since the last one.
            if (AuditActive) {
                // The tables of the program's schema (the first of the schema switch's list).
                q2->setSql(QStringLiteral("SELECT tablename FROM pg_tables WHERE schemaname=:schemaname "
                                          "EXCEPT SELECT auditedtable FROM audit.tableslist "));
                q2->bind(QStringLiteral("schemaname"), ProgramSchema(), kest::db::pgtype::Text);
                // The names are walked on q2 because execBound runs its statements on qAlter,
                // which would replace the list in the middle of the loop.
                q2->open();
                for (; !q2->eof(); q2->next()) {
                    const QString table = q2->field(0).asString();
                    if (isNeverAudited(table))
                        continue;
                    try {
                        // The name goes as a value; the function quotes it where it needs it.
                        execBound(QStringLiteral("SELECT audit.audit_table(:tablename);"),
                                  QStringLiteral("tablename"), table);
                    } catch (const std::exception &) {
                        // execBound has shown the error; leaving the loop saves the user one
                        // message for each remaining table.
                        break;
                    }
                }
                q2->close();
            }
        }

        info(Msg_UpgradingDB);
        try {
            // Sent through ExecRequete, which shows an error and throws it again; the handler
            // below needs only to record it.
            ExecRequete(QStringLiteral("SELECT upgradedb()"));
        } catch (const std::exception &) {
            m_upgradeError = true;
            // A failure here ends the start, while a failing statement of a script only sets
            // m_upgradeError and lets the following steps run.
            FatalStartError = true;
            return;
        }
        upgradeScript("CatalogExports.sql", Msg_LoadingCatalogExportCode);
        upgradeScript("upgradedb-annuaire.sql", txt::loadingDirectoryUpgrade());
        info(Msg_UpgradingDB);
        try {
            ExecRequete(QStringLiteral("SELECT upgradedb_annuaire()"));
        } catch (const std::exception &) {
            // The same rule as for upgradedb(): the flag keeps the version unrecorded and
            // FatalStartError ends the start.
            m_upgradeError = true;
            FatalStartError = true;
            return;
        }
        upgradeScript("sql-functions2.sql", Msg_DefiningFunctions2);
        upgradeScript("populate-tables.sql", Msg_PopulatingDefaultTables);
        // Loaded after the scripts that define and fill the standard tables. The loader has shown
        // its own message when it returns false.
        if (!LoadTerritories(ProgramFolder + QStringLiteral("tis2.csv")))
            m_upgradeError = true;
        if (!LoadSprd(ProgramFolder + QStringLiteral("sprd.csv")))
            m_upgradeError = true;
    }

    // These two stand outside the upgrade, so they run at each start that gets this far. Their
    // result is not used: a failing statement is shown but does not mark the upgrade as
    // unfinished.
    RunSqlScriptFile(ProgramFolder + QStringLiteral("decomptes-didedi.sql"), Msg_ReloadingStatementsScript);
    RunSqlScriptFile(ProgramFolder + QStringLiteral("estimation-didedi.sql"),
                     Msg_ReloadingVerificationsScript);
}

// SET takes no bound parameters in PostgreSQL, so the role goes into the text as a quoted literal,
// which SET ROLE accepts. False means that the error has been shown and the session keeps the role
// it had; the callers then stop.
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

// runStart has cut DbUser at its first at sign before this is used. ExecRequete throws after
// showing an error, so a session that stays in the owner role does not go on as if nothing had
// happened.
void TDM::backToLoginRole()
{
    ExecRequete(QStringLiteral("SET ROLE ") + QuoteSqlLiteral(DbUser));
}

// Reads the switches that do not concern the connection. Their names are compared in lower case,
// but the values are cut from the original text and keep their letter case. A switch that is not
// known here is passed over, as the same list also holds those for ParseConnectionSwitches.
void TDM::ParseStartSwitches(const QStringList &params)
{
    BackupName.clear();
    for (const QString &param : params) {
        const QString lower = param.toLower();
        if (lower.startsWith(u"api=")) {
            ShowMessage(txt::apiObsolete());
        } else if (lower.startsWith(u"v0api=") || lower.startsWith(u"v1api=")) {
            // 6 is the length of "v0api=" and of "v1api=". Traced: v0api=host:8080 leaves
            // host:8080, which gives the host "host" and the port 8080; without a colon the whole
            // value is the host and the port is 0.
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
            // Only the first %DATE%, in capitals, is replaced, by eight digits of the date, a dash
            // and six of the time. The moment is that of the start, not that of the backup.
            const qsizetype at = name.indexOf(QLatin1String("%DATE%"));
            if (at >= 0)
                name.replace(at, 6, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
            BackupName = name;
        } else if (lower.startsWith(u"notisvorel")) {
            DeveloperMode = false;
        }
    }
}

// Shows an error and throws it again, unlike ExecRequete1, which shows it and returns. The upgrade
// and backToLoginRole rely on the exception to learn of a failure.
void TDM::ExecRequete(const QString &sql)
{
    try {
        qAlter->setSql(sql);
        qAlter->execSql();
    } catch (const std::exception &e) {
        ShowMessage(shortSqlError(sql, sqlErrorMessage(e)));
        throw;
    }
}

// The parameter is bound outside the try block: an exception from binding reaches the caller,
// while one from running the statement ends in the message box.
void TDM::ExecRequete1(const QString &sql, const QString &paramName, const QVariant &paramValue)
{
    qAlter->setSql(sql);
    qAlter->bind(paramName, paramValue);
    try {
        qAlter->execSql();
    } catch (const std::exception &e) {
        ShowMessage(shortSqlError(sql, sqlErrorMessage(e)));
    }
}

// Like ExecRequete1, but the result tells whether the statement ran.
bool TDM::TryExecRequete1(const QString &sql, const QString &paramName, const QVariant &paramValue)
{
    qAlter->setSql(sql);
    qAlter->bind(paramName, paramValue);
    try {
        qAlter->execSql();
        return true;
    } catch (const DbError &e) {
        // A lost connection is left to the debug output, since the connection has its own handler,
        // PgConnection1ConnectionLost, with its own message.
        if (e.code() == kest::db::DbErrorCode::ConnectionLost)
            DebugError(e);
        else
            ShowMessage(shortSqlError(sql, sqlErrorMessage(e)));
    } catch (const std::exception &e) {
        ShowMessage(shortSqlError(sql, sqlErrorMessage(e)));
    }
    return false;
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
    // A name without a schema is sought in the program's schema, which need not be public.
    return sqlhelpers::tableExists(*qAlter, tableName, ProgramSchema());
}

// The counterpart of ExecRequete for one text parameter. The value travels apart from the
// statement, so a name with quotes in it needs no escaping. An error is shown and thrown again.
void TDM::execBound(const QString &sql, const QString &name, const QString &value)
{
    try {
        qAlter->setSql(sql);
        qAlter->bind(name, value, kest::db::pgtype::Text);
        qAlter->execSql();
    } catch (const std::exception &e) {
        ShowMessage(shortSqlError(sql, sqlErrorMessage(e)));
        throw;
    }
}

void TDM::PgConnection1AfterConnect(PgConnection &sender)
{
    // ConnectRunning marks a connection the program is making itself. Outside of that, the event
    // means that the connection was made anew, and the user is told.
    if (!ConnectRunning)
        ShowMessage(txt::reconnect());
    if (&sender != PgConnection1) {
        // A copy carrying this handler sets its own variables.
        SetSessionVariables(sender);
        return;
    }
    // The third argument false keeps the setting for the whole session and not just the
    // transaction. A new session begins without these variables, so they are set again after each
    // connection; execBound throws if that fails.
    execBound(QStringLiteral("SELECT set_config('myvars.owner', :value, false)"),
              QStringLiteral("value"), DbOwnerRole);
    execBound(QStringLiteral("SELECT set_config('myvars.schema', :value, false)"),
              QStringLiteral("value"), DbSchema);
}

void TDM::PgConnection1ConnectionLost(PgConnection &, int cause)
{
    ShowMessage(Fmt(txt::connectionLost(), QString::number(cause)));
}

// ---------------------------------------------------------------- scripts and the empty database

bool TDM::RunSqlScriptFile(const QString &path, const QString &progressText)
{
    // Announced before the file is looked for, so the window names the step even when the script
    // turns out to be missing.
    info(progressText);
    if (!QFileInfo::exists(path)) {
        ShowMessage(Fmt(txt::fileNotFound(), path));
        return false;
    }
    // Stays true only if no failure is reported and the run ends without an exception. The
    // messages have been shown by the time it is returned, so the callers need nothing but the
    // result.
    bool clean = true;
    PgScript1->onError = [&clean](const kest::db::ScriptFailure &failure) {
        clean = false;
        kest::ui::Dialogs::error(ErrorText(failure.error));
    };
    try {
        PgScript1->runFile(path);
    } catch (const std::exception &e) {
        ShowMessage(Fmt(Err_ErrorReadingFile, path, ErrorText(e)));
        clean = false;
    }
    // The handler holds a reference to the local variable clean. PgScript1 lives on and is used
    // again, so the handler must not stay attached after this function returns.
    PgScript1->onError = nullptr;
    return clean;
}

void TDM::CreateEmptyDatabase()
{
    // Either table is enough to show that the database is in use, and then nothing is asked and
    // nothing is changed.
    if (TableExists(QStringLiteral("oeu")) || TableExists(QStringLiteral("codesoeuvres")))
        return;
    // After a No the start goes on to the readiness test, which ends it unless the settings hold
    // the expected value.
    if (kest::ui::Dialogs::confirm(txt::askEmptyDatabase(), kest::ui::Dialogs::Buttons::YesNo)
        != kest::ui::Dialogs::Answer::Yes)
        return;

    // Read straight from the archive: nothing is written into the program folder. An
    // archive that cannot be read ends the start (the caller's handler).
    const QString script = readArchiveEntry(ProgramFolder + QStringLiteral("redorerer.zip"),
                                            "redorerer.sql");

    // Declared outside the try block, so the window is closed after a failed restore as well as
    // after a good one.
    kest::ui::ProgressWindow *window = nullptr;
    try {
        window = kest::ui::ShowProgressWindow(txt::creatingEmptyDatabase(), 100);
        // The script names the owner role of the database it was taken from. These lines are
        // pointed at DbOwnerRole, quoted as an identifier because the role name may hold
        // characters that need it.
        const QString restored = rewriteOwnership(script, PgConnection1->quoteIdentifier(DbOwnerRole));
        // A script runner of its own: its handlers, one of which holds the progress window, end
        // with this block, and PgScript1 keeps its own.
        kest::db::PgScript restore(*PgConnection1);
        restore.onProgress = [window](int percent) { kest::ui::SetProgressWindowPosition(window, percent); };
        restore.onError = [](const kest::db::ScriptFailure &failure) {
            ShowMessage(ErrorText(failure.error) + QStringLiteral("\r\n") + failure.statement);
        };
        restore.run(restored);
    } catch (const std::exception &e) {
        ShowMessage(Fmt(txt::errorPattern(), ErrorText(e)));
    }
    kest::ui::CloseProgressWindow(window);

    // The database identifier of the work codes is made again for the new database.
    q->setSql(QStringLiteral("UPDATE config SET zuudi=NULL"));
    // Stands outside the try block, so if the restore has left no config table the error goes up
    // to DMCreate and ends the start.
    q->execSql();
}

// Loads the program's SQL functions and calculations again without looking at versions. As in
// runStart, the work is done in the owner role and the session returns to the login role even
// after an exception. A failing statement is shown by RunSqlScriptFile and the next script still
// runs.
void TDM::ReloadCode()
{
    if (!setRole(DbOwnerRole)) {
        FatalStartError = true;
        return;
    }
    try {
        RunSqlScriptFile(ProgramFolder + QStringLiteral("sql-functions.sql"), Msg_DefiningFunctions1);
        RunSqlScriptFile(ProgramFolder + QStringLiteral("sql-functions2.sql"), Msg_DefiningFunctions2);
        RunSqlScriptFile(ProgramFolder + QStringLiteral("CatalogExports.sql"), Msg_LoadingCatalogExportCode);
        RunSqlScriptFile(ProgramFolder + QStringLiteral("decomptes-didedi.sql"), Msg_ReloadingStatementsScript);
        RunSqlScriptFile(ProgramFolder + QStringLiteral("estimation-didedi.sql"),
                         Msg_ReloadingVerificationsScript);
    } catch (...) {
        backToLoginRole();
        throw;
    }
    backToLoginRole();
}

// Makes 16 hexadecimal digits from the size of the root volume in bytes: 250000000000 gives
// 0000003A35294400. Sixteen F stand for a size that is unknown or 0. The value follows the size,
// so a resized volume changes it, and with it the prefix under which the user's settings are
// found.
QString MachineId()
{
    const QStorageInfo root = QStorageInfo::root();
    const qint64 total = root.isValid() ? root.bytesTotal() : -1;
    if (total <= 0)
        return QString(16, u'F');
    return QStringLiteral("%1").arg(quint64(total), 16, 16, QLatin1Char('0')).toUpper();
}

// ---------------------------------------------------------------- reference data

bool TDM::LoadTerritories(const QString &path)
{
    PgQuery table(PgConnection1);
    try {
        // The whole file counts as one change: commit is reached only after the last line, and an
        // exception skips it.
        kest::db::DbTransaction transaction(*PgConnection1);
        // The one row ever deleted: an old duplicate of Myanmar.
        table.setSql(QStringLiteral("DELETE FROM territoires WHERE tisn=104 AND nom='MYANMAR' "));
        table.execSql();
        table.setSql(QStringLiteral(
            "SELECT idterritoire,tisn,nom,nom_en,smallcode,longcode,isobsolete,members FROM territoires"));
        table.open();
        QHash<int, int> rowOfTisn;
        // Goes from the last row to the first because insert replaces an earlier entry: if a tisn
        // occurs in two rows, the first row is the one that stays in the hash.
        for (int row = table.recordCount() - 1; row >= 0; --row)
            rowOfTisn.insert(table.valueAt(row, table.fieldIndex(QStringLiteral("tisn"))).toInt(), row);

        const QStringList lines = readTextLines(path, TextEncoding::DetectBom);
        info(Msg_LoadingTerritories);
        progressStart(int(lines.size()));
        const QStringList textColumns = {QStringLiteral("smallcode"), QStringLiteral("longcode"),
                                         QStringLiteral("nom_en"), QStringLiteral("nom")};
        for (int i = 1; i < lines.size(); ++i) {
            if (i % 10 == 0)
                progressAt(i);
            const QString &line = lines.at(i);
            if (line.trimmed().isEmpty())
                continue;
            const int tisn = intOrZero(plainField(line, 1));
            QString smallcode = quotedField(line, 2);
            // An apostrophe before the code is not part of it: 'FR is stored as FR.
            if (smallcode.startsWith(u'\''))
                smallcode.remove(0, 1);
            const QHash<QString, QString> texts = {
                {QStringLiteral("smallcode"), smallcode}, {QStringLiteral("longcode"), quotedField(line, 3)},
                {QStringLiteral("nom"), quotedField(line, 4)}, {QStringLiteral("nom_en"), quotedField(line, 5)}};
            // Only a lower-case t marks a territory as obsolete; any other text, an empty one
            // included, means false.
            const bool obsolete = quotedField(line, 6) == u"t";
            const QString members = quotedField(line, 7);

            const auto found = rowOfTisn.constFind(tisn);
            if (found != rowOfTisn.constEnd()) {
                // The hash holds row numbers from 0 and setRecNo counts from 1, so row 0 is record
                // 1.
                table.setRecNo(found.value() + 1);
                // Calls edit only when the value differs, so a row that agrees with the file never
                // enters the edit state and is not posted. A NULL column is written in any case,
                // even when the file's value is empty or false.
                const auto setIfDifferent = [&table](const QString &column, const QVariant &value,
                                                     bool differs) {
                    if (table.field(column).isNull() || differs) {
                        table.edit();
                        table.setValue(column, value);
                    }
                };
                for (const QString &column : textColumns)
                    setIfDifferent(column, texts.value(column),
                                   table.field(column).asString() != texts.value(column));
                setIfDifferent(QStringLiteral("isobsolete"), obsolete,
                               table.field(QStringLiteral("isobsolete")).asBool() != obsolete);
                setIfDifferent(QStringLiteral("members"), members,
                               table.field(QStringLiteral("members")).asString() != members);
                if (table.state() == kest::db::DatasetState::Edit)
                    table.post();
            } else {
                table.append();
                table.setValue(QStringLiteral("tisn"), tisn);
                for (const QString &column : textColumns)
                    table.setValue(column, texts.value(column));
                table.setValue(QStringLiteral("isobsolete"), obsolete);
                table.setValue(QStringLiteral("members"), members);
                table.post();
                // The new row is entered in the hash, so a later line with the same tisn updates
                // it and does not add a second one. recNo counts from 1, hence the minus one.
                rowOfTisn.insert(tisn, table.recNo() - 1);
            }
        }
        progressEnd();
        transaction.commit();
        return true;
    } catch (const std::exception &e) {
        // The bar is hidden here too, as the call above is skipped by an exception.
        progressEnd();
        ShowMessage(Fmt(Err_ProblemReadingFile, path, ErrorText(e)));
        return false;
    }
}

QString TDM::moveMisnamedSocieties(const QStringList &lines)
{
    // A row that the database still names after a society the file gives another code
    // (earlier files shipped 59 as "SDRM", 68 as "SPA", 88 as "JASRAC") was chosen by
    // that name: what links to it by id goes to the society of that name before the
    // names are corrected. The row's flags and claims go with it where the other row
    // has none; the row itself then starts as a new society.
    QHash<int, QString> nameOfId;
    // Holds a list because the file may give one name to several codes. Such a name does not say
    // which society is meant, so it moves nothing.
    QHash<QString, QList<int>> idsOfName;
    for (int i = 1; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        if (line.trimmed().isEmpty())
            continue;
        const int id = intOrZero(quotedField(line, 1));
        // Put into the same form as upper(trim(name)) in the query below; without that, a
        // difference in letter case alone would look like another society.
        const QString name = quotedField(line, 2).trimmed().toUpper();
        nameOfId.insert(id, name);
        idsOfName[name].append(id);
    }
    PgQuery q(PgConnection1);
    q.setSql(QStringLiteral("SELECT idsprd, upper(trim(name)) FROM sprd ORDER BY idsprd"));
    q.open();
    struct Move {
        int from;
        QString name;
        int to;
    };
    QList<Move> moves;
    for (q.first(); !q.eof(); q.next()) {
        const int id = q.field(0).asInteger();
        const QString stored = q.field(1).asString();
        const auto named = nameOfId.constFind(id);
        // A row stays as it is when the file does not list its code or gives it the same name.
        if (named == nameOfId.constEnd() || named.value() == stored)
            continue;
        const QList<int> others = idsOfName.value(stored);
        // The stored name must stand in the file exactly once, under another code. Traced: the
        // database has 5 as AAA, the file gives 5 the name BBB and AAA to 9, so the move is 5 ->
        // 9.
        if (others.size() == 1 && others.first() != id)
            moves.append({id, stored, others.first()});
    }
    q.close();
    if (moves.isEmpty())
        return {};

    QStringList pairs;
    for (const Move &m : std::as_const(moves))
        pairs << QStringLiteral("(%1,%2)").arg(m.from).arg(m.to);
    // The moves become an inline table in the statements, for instance (VALUES (5,9),(9,12)) AS
    // m(src, dst). The pairs are integers formatted here, so they need no quoting.
    const QString mapping = QStringLiteral("(VALUES %1) AS m(src, dst)").arg(pairs.join(u','));
    // Each reference moves once, by one statement: 59 -> 68 and 68 -> 69 never chain.
    const char *const references[][2] = {{"thirdpartysprd", "idsprd"},
                                         {"thirdparty", "catexp_rulesofidsprd"},
                                         {"agreements", "idsprd"},
                                         {"agreementcreatorcmos", "idsprd"}};
    QHash<int, int> movedOf;
    for (const auto &[table, column] : references) {
        // RETURNING gives the old code of each reference that was moved, and the outer SELECT
        // counts them by that code. movedOf adds up the counts of the four columns for the report.
        q.setSql(QStringLiteral("WITH u AS (UPDATE %1 t SET %2=m.dst FROM %3 WHERE t.%2=m.src RETURNING m.src) "
                                "SELECT src, count(*) FROM u GROUP BY src")
                     .arg(QLatin1String(table), QLatin1String(column), mapping));
        q.open();
        for (q.first(); !q.eof(); q.next())
            movedOf[q.field(0).asInteger()] += q.field(1).asInteger();
        q.close();
    }
    // The moved rows' values are copied first, then cleared: a destination that is
    // itself moved (68) then takes the values of the row moved to it (59) alone.
    q.setSql(QStringLiteral("CREATE TEMP TABLE sprd_moved ON COMMIT DROP AS SELECT s.*, m.dst FROM sprd s JOIN %1 "
                            "ON s.idsprd=m.src")
                 .arg(mapping));
    // ON COMMIT DROP relies on the transaction that LoadSprd has open; without one the table would
    // be gone as soon as this statement ended.
    q.execSql();
    q.setSql(QStringLiteral(
        "UPDATE sprd s SET doesperf=FALSE, doesmech=FALSE, perflocalclaim=0, mechlocalclaim=0, perfforeignclaim=0, "
        "mechforeignclaim=0, wantsagreement=FALSE FROM sprd_moved o WHERE s.idsprd=o.idsprd"));
    q.execSql();
    // Keeps the destination's claim unless it is NULL or 0, and then takes the source's: 0 and
    // 33.3 give 33.3, while 50 and 33.3 give 50.
    const auto claim = [](const char *c) {
        return QStringLiteral("%1=CASE WHEN COALESCE(s.%1, 0)=0 THEN o.%1 ELSE s.%1 END").arg(QLatin1String(c));
    };
    // The flag is set if either row has it; NULL counts as false, so the result is not NULL.
    const auto flag = [](const char *c) {
        return QStringLiteral("%1=COALESCE(s.%1, FALSE) OR COALESCE(o.%1, FALSE)").arg(QLatin1String(c));
    };
    // s is the row of the destination and o the copied row of the source. Joining on o.dst, and
    // not on idsprd as in the statement before, is what carries the values over.
    q.setSql(QStringLiteral("UPDATE sprd s SET %1 FROM sprd_moved o WHERE s.idsprd=o.dst")
                 .arg(QStringList{flag("doesperf"), flag("doesmech"), flag("wantsagreement"), claim("perflocalclaim"),
                                  claim("mechlocalclaim"), claim("perfforeignclaim"), claim("mechforeignclaim")}
                          .join(QStringLiteral(", "))));
    q.execSql();
    // Dropped here and not left to the commit, so the name is free again within the same
    // transaction.
    q.setSql(QStringLiteral("DROP TABLE sprd_moved"));
    q.execSql();

    QStringList report;
    // A move without any reference is reported with 0, as value gives 0 for a code missing from
    // the hash.
    for (const Move &m : std::as_const(moves))
        report << Fmt(txt::societyMoved(), m.from, m.name, m.to, movedOf.value(m.from));
    return Fmt(txt::societiesMoved(), report.join(QStringLiteral("\r\n")));
}

bool TDM::LoadSprd(const QString &path)
{
    PgQuery table(PgConnection1);
    bool loaded = false;
    QString moved;
    try {
        kest::db::DbTransaction transaction(*PgConnection1);
        const QStringList lines = readTextLines(path, TextEncoding::Utf8);
        info(Msg_LoadingPROs);
        // Runs before the table is read, so the rows fetched below already hold the moved flags
        // and claims. It shares the transaction, so a later failure undoes the moves too.
        moved = moveMisnamedSocieties(lines);
        progressStart(int(lines.size()));
        table.setSql(QStringLiteral("SELECT * FROM sprd"));
        table.open();
        QHash<int, int> rowOfId;
        const int idColumn = table.fieldIndex(QStringLiteral("idsprd"));
        for (int row = table.recordCount() - 1; row >= 0; --row)
            rowOfId.insert(table.valueAt(row, idColumn).toInt(), row);

        for (int i = 1; i < lines.size(); ++i) {
            progressAt(i);
            const QString &line = lines.at(i);
            if (line.trimmed().isEmpty())
                continue;
            const auto field = [&line](int n) { return quotedField(line, n); };
            const int id = intOrZero(field(1));
            int tisn = intOrZero(field(10));
            // A territory that is missing or unreadable is stored as 1.
            if (tisn == 0)
                tisn = 1;
            // A flag or a claim left empty in the file says nothing of the society:
            // a database that holds it keeps its own value (a new one takes no flag
            // and no claim). Name, country and territory are the file's.
            struct Value {
                QString column;
                QVariant value;
                bool given;
            };
            const auto given = [&field](int n) { return !field(n).trimmed().isEmpty(); };
            // The third member says whether the file gives the value. For doesperf and doesmech
            // any text that is not blank means true, so the file can set these two flags but not
            // clear them in an existing row. wantsagreement is true only for the word TRUE, in any
            // letter case, and another text clears it.
            const QList<Value> values = {
                {QStringLiteral("name"), field(2).trimmed().toUpper(), true},
                {QStringLiteral("doesperf"), given(3), given(3)},
                {QStringLiteral("doesmech"), given(4), given(4)},
                {QStringLiteral("country"), field(5).trimmed().toUpper(), true},
                {QStringLiteral("perflocalclaim"), numberOrZero(field(6)), given(6)},
                {QStringLiteral("mechlocalclaim"), numberOrZero(field(7)), given(7)},
                {QStringLiteral("perfforeignclaim"), numberOrZero(field(8)), given(8)},
                {QStringLiteral("mechforeignclaim"), numberOrZero(field(9)), given(9)},
                {QStringLiteral("tisn"), tisn, true},
                {QStringLiteral("wantsagreement"),
                 field(11).trimmed().compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0, given(11)}};

            const auto found = rowOfId.constFind(id);
            if (found != rowOfId.constEnd()) {
                table.setRecNo(found.value() + 1);
                for (const auto &[column, value, isGiven] : values) {
                    if (!isGiven)
                        continue;
                    const kest::db::PgField current = table.field(column);
                    // A NULL field counts as different even from 0, false or an empty text, so the
                    // file's value replaces it. Otherwise the comparison follows the type of the
                    // file's value: as numbers 12.5 and 12.50 are equal, as texts they would not
                    // be.
                    bool same = !current.isNull();
                    if (same) {
                        if (value.typeId() == QMetaType::Double)
                            same = current.asFloat() == value.toDouble();
                        else if (value.typeId() == QMetaType::Bool)
                            same = current.asBool() == value.toBool();
                        else if (value.typeId() == QMetaType::Int)
                            same = current.asInteger() == value.toInt();
                        else
                            same = current.asString() == value.toString();
                    }
                    if (!same) {
                        // Called for each column that differs, while the row is posted once, after
                        // all its columns. Without a difference the state is not Edit and nothing
                        // is sent.
                        table.edit();
                        table.setValue(column, value);
                    }
                }
                if (table.state() == kest::db::DatasetState::Edit)
                    table.post();
            } else {
                table.append();
                table.setValue(QStringLiteral("idsprd"), id);
                for (const auto &[column, value, isGiven] : values)
                    table.setValue(column, value);
                table.post();
                // A second line with the same code then changes this row instead of adding
                // another.
                rowOfId.insert(id, table.recNo() - 1);
            }
        }
        transaction.commit();
        loaded = true;
    } catch (const std::exception &e) {
        progressEnd();
        ShowMessage(Fmt(Err_ProblemReadingFile, path, ErrorText(e)));
        return false;
    }
    progressEnd();
    // Shown after the commit only, so the report does not speak of moves that were undone by an
    // error.
    if (!moved.isEmpty())
        ShowMessage(moved);
    return loaded;
}

// Adds the producers and labels that the database lacks; names already stored are left as they
// are, even if the file has others. The columns of a line are the producer's code, the label's
// code, the producer's name and the label's name. A failure is shown and nothing is committed.
bool TDM::RemplisProdMarques(const QString &filename)
{
    PgQuery summary(PgConnection1);
    PgQuery insertProducer(PgConnection1);
    PgQuery insertLabel(PgConnection1);
    int producers = 0;
    int labels = 0;
    try {
        kest::db::DbTransaction transaction(*PgConnection1);
        QSet<QString> producerCodes;
        summary.setSql(QStringLiteral(
            "SELECT code AS codeprod,COUNT(*) AS cnt FROM codesproducteurs GROUP BY code"));
        summary.open();
        for (; !summary.eof(); summary.next())
            producerCodes.insert(summary.field(0).asString());
        QSet<QPair<QString, QString>> pairs;
        summary.setSql(QStringLiteral("SELECT codeprod, codemarque, COUNT(*) AS cnt FROM codesmarques "
                                      "GROUP BY codeprod,codemarque"));
        summary.open();
        for (; !summary.eof(); summary.next())
            pairs.insert({summary.field(0).asString(), summary.field(1).asString()});
        summary.close();
        insertProducer.setSql(
            QStringLiteral("INSERT INTO codesproducteurs (code,nom) VALUES (:codeprod,:nomprod)"));
        insertLabel.setSql(QStringLiteral("INSERT INTO codesmarques (codeprod,codemarque,nomprod,nommarque) "
                                          "VALUES (:codeprod,:codemarque,:nomprod,:nommarque)"));

        const QStringList lines = readTextLines(filename, TextEncoding::DetectBom);
        info(Msg_LoadingProducersAndBrands);
        progressStart(int(lines.size()));
        // Remembers the producer of the line before, so a run of lines for the same producer is
        // tested against the set only at its beginning.
        QString previous = QStringLiteral("*");
        for (int i = 1; i < lines.size(); ++i) {
            if (i % 100 == 0)
                progressAt(i);
            const QString &line = lines.at(i);
            if (line.trimmed().isEmpty())
                continue;
            const QString producer = plainField(line, 1);
            const QString label = plainField(line, 2);
            const QString producerName = plainField(line, 3);
            const QString labelName = plainField(line, 4);
            if (producer != previous && !producerCodes.contains(producer)) {
                insertProducer.bind(QStringLiteral("codeprod"), producer, kest::db::pgtype::Text);
                insertProducer.bind(QStringLiteral("nomprod"), producerName, kest::db::pgtype::Text);
                insertProducer.execSql();
                producerCodes.insert(producer);
                ++producers;
            }
            previous = producer;
            // Tested apart from the producer, since a known producer can have a new label. The
            // pair is entered in the set after the insert, so a repeated line adds nothing.
            if (!pairs.contains({producer, label})) {
                insertLabel.bind(QStringLiteral("codeprod"), producer, kest::db::pgtype::Text);
                insertLabel.bind(QStringLiteral("codemarque"), label, kest::db::pgtype::Text);
                insertLabel.bind(QStringLiteral("nomprod"), producerName, kest::db::pgtype::Text);
                insertLabel.bind(QStringLiteral("nommarque"), labelName, kest::db::pgtype::Text);
                insertLabel.execSql();
                pairs.insert({producer, label});
                ++labels;
            }
        }
        transaction.commit();
    } catch (const std::exception &e) {
        progressEnd();
        ShowMessage(Fmt(Err_ProblemReadingFile, filename, ErrorText(e)));
        return false;
    }
    progressEnd();
    if (producers > 0 || labels > 0)
        showAlert(txt::producersTitle(), txt::newCodes() + QStringLiteral("\r\n") + QString::number(producers)
                                             + txt::producersCount() + QStringLiteral("\r\n")
                                             + QString::number(labels) + txt::labelsCount());
    return true;
}

void TDM::RenameDistributionFiles(const QString &folder)
{
    const QString path = withTrailingSlash(folder);
    const QDir dir(path);
    if (!dir.exists())
        return;
    struct Rule {
        QRegularExpression pattern;
        const char *extension; // nullptr: the file is deleted
    };
    // The first rule that matches decides. The captured digits form the new name:
    // R25C0465RP5743012345.txt becomes f012-345.pho. The rules without captures need none, as
    // their files are deleted.
    static const Rule rules[] = {
        {QRegularExpression(QStringLiteral("^R25C0465RP6214\\d\\d\\d\\d\\d\\d")), nullptr},
        {QRegularExpression(QStringLiteral("^R25C0465RP5743(\\d\\d\\d)(\\d\\d\\d).*")), ".pho"},
        {QRegularExpression(QStringLiteral("^R25G2092SR6258\\d\\d\\d\\d\\d\\d")), nullptr},
        {QRegularExpression(QStringLiteral("^R25G2092SR5336(\\d\\d\\d)(\\d\\d\\d).*")), ".dg"},
    };
    // The names are collected before the loop, so renaming does not disturb the walk. The new
    // names begin with f and match no rule, so the next start leaves them alone.
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        for (const Rule &rule : rules) {
            const QRegularExpressionMatch m = rule.pattern.match(name);
            if (!m.hasMatch())
                continue;
            if (!rule.extension) {
                QFile::remove(path + name);
            } else {
                const QString shortName = QStringLiteral("f") + m.captured(1) + u'-' + m.captured(2)
                                          + QString::fromLatin1(rule.extension);
                // An existing target is kept and the file with the long name stays beside it, so
                // the message comes again at the next start until one of the two is gone.
                if (QFileInfo::exists(path + shortName))
                    ShowMessage(txt::fileExists() + path + shortName + txt::alreadyExists());
                else
                    QFile::rename(path + name, path + shortName);
            }
            break;
        }
    }
}

// Adds the lines whose language, context and token are not in the table yet. A translation that is
// there already is kept even when the file has another text for it. A missing file is not an
// error.
void TDM::LoadTranslations()
{
    const QString path = ProgramFolder + QStringLiteral("translations.csv");
    if (!QFileInfo::exists(path))
        return;
    const QStringList lines = readNamedTextLines(path);
    // value(0) gives an empty text for an empty file, where at(0) would be out of range; the
    // header test then refuses the file.
    const QString header = lines.value(0);
    if (quotedField(header, 1) != u"language" || quotedField(header, 2) != u"context"
        || quotedField(header, 3) != u"token" || quotedField(header, 4) != u"translation") {
        ShowMessage(txt::translationsFormat());
        return;
    }
    PgQuery &t = *qTranslations;
    if (!t.isActive())
        t.open();
    const int languageColumn = t.fieldIndex(QStringLiteral("language"));
    const int contextColumn = t.fieldIndex(QStringLiteral("context"));
    const int tokenColumn = t.fieldIndex(QStringLiteral("token"));
    const int translationColumn = t.fieldIndex(QStringLiteral("translation"));
    const auto keyOf = [](const QString &language, const QString &context, const QString &token) {
        // The separator keeps different triples apart: without it "ab" followed by "c" and "a"
        // followed by "bc" would give the same key.
        return language + QChar(0x1F) + context + QChar(0x1F) + token;
    };
    QSet<QString> present;
    for (int row = 0; row < t.recordCount(); ++row)
        present.insert(keyOf(t.textAt(row, languageColumn), t.textAt(row, contextColumn),
                             t.textAt(row, tokenColumn)));
    for (int i = 1; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        if (line.trimmed().isEmpty())
            continue;
        const QString language = quotedField(line, 1);
        const QString context = quotedField(line, 2);
        const QString token = quotedField(line, 3);
        const QString key = keyOf(language, context, token);
        if (present.contains(key))
            continue;
        // The row is added through the lookup itself, which is already open at this point of the
        // start.
        t.append();
        t.setValue(languageColumn, language);
        t.setValue(contextColumn, context);
        t.setValue(tokenColumn, token);
        t.setValue(translationColumn, quotedField(line, 4));
        t.post();
        // A later line with the same three names is then skipped.
        present.insert(key);
    }
}

void TDM::LoadLanguages()
{
    const QString path = ProgramFolder + QStringLiteral("languages.csv");
    if (!QFileInfo::exists(path))
        return;
    const QStringList lines = readNamedTextLines(path);
    const QString header = lines.value(0);
    // One list serves three ends: entry c is the expected header of field c + 1, and it is also
    // the name of the parameter to which that field is bound.
    const QStringList columns = {QStringLiteral("idlanguage"), QStringLiteral("code639_1"),
                                 QStringLiteral("code639_2t"), QStringLiteral("code639_2b"),
                                 QStringLiteral("name_en"), QStringLiteral("codeboem")};
    for (int c = 0; c < columns.size(); ++c) {
        if (quotedField(header, c + 1) != columns.at(c)) {
            ShowMessage(txt::languagesFormat());
            return;
        }
    }
    OpenRequeteP(QStringLiteral("SELECT idlanguage,code639_1,code639_2t,code639_2b,name_en,codeboem "
                                "FROM languages"),
                 {}, {});
    QSet<int> present;
    // OpenRequeteP shows a failure and leaves qAlter closed instead of throwing, so the query has
    // to be tested before its rows are walked.
    if (qAlter->isActive())
        for (; !qAlter->eof(); qAlter->next())
            present.insert(qAlter->field(0).asInteger());
    q->setSql(QStringLiteral("INSERT INTO languages (idlanguage,code639_1,code639_2t,code639_2b,name_en,"
                             "codeboem) VALUES (:idlanguage,:code639_1,:code639_2t,:code639_2b,:name_en,"
                             ":codeboem)"));
    for (int i = 1; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        if (line.trimmed().isEmpty())
            continue;
        const int id = intOrZero(quotedField(line, 1));
        // A second line with the same new id is skipped like an id already stored.
        if (present.contains(id))
            continue;
        q->bind(QStringLiteral("idlanguage"), id);
        // Begins at 1 because the first column, the numeric id, has been bound above.
        for (int c = 1; c < columns.size(); ++c)
            q->bind(columns.at(c), quotedField(line, c + 1), kest::db::pgtype::Text);
        q->execSql();
        present.insert(id);
    }
}

// Reads the styles afresh. Clearing the list ends the validity of pointers handed out earlier by
// UserStyleByTag.
void TDM::LoadUserStyles()
{
    UserStyles.clear();
    qAlter->setSql(QStringLiteral("SELECT * FROM styles"));
    qAlter->open();
    for (; !qAlter->eof(); qAlter->next()) {
        UserStyle style;
        style.tag = qAlter->field(QStringLiteral("idstyle")).asInteger();
        style.name = qAlter->field(QStringLiteral("libelle")).asString();
        // A NULL colour leaves the variant invalid, which means that no colour is set. 0 is a
        // value of its own and must not stand for it.
        if (!qAlter->field(QStringLiteral("textcolor")).isNull())
            style.textColor = qAlter->field(QStringLiteral("textcolor")).asInteger();
        if (!qAlter->field(QStringLiteral("backgroundcolor")).isNull())
            style.backgroundColor = qAlter->field(QStringLiteral("backgroundcolor")).asInteger();
        style.italic = qAlter->field(QStringLiteral("isitalic")).asBool();
        style.bold = qAlter->field(QStringLiteral("isbold")).asBool();
        if (style.textColor.isValid())
            style.style.textColor = ColorFromValue(style.textColor.toInt());
        if (style.backgroundColor.isValid())
            style.style.backgroundColor = ColorFromValue(style.backgroundColor.toInt());
        // Only true is passed on; for false the style keeps its default.
        if (style.italic)
            style.style.italic = true;
        if (style.bold)
            style.style.bold = true;
        UserStyles.push_back(style);
    }
    qAlter->close();
}

// ---------------------------------------------------------------- shared lookups

void TDM::plsController1LanguageChanged()
{
    // runStart sets the stored language before it connects, and the language manager's signal can
    // then arrive here too early. runStart calls this function itself once the connection and the
    // translations are there.
    if (!PgConnection1->isConnected())
        return;
    // Every language other than French takes the English columns and the English translations of
    // the rights.
    const bool french = CurrentLanguageCode() == u"fr";
    qLuTerritoires->setMacro(QStringLiteral("nom"), french ? QStringLiteral("nom") : QStringLiteral("nom_en"));
    // The language is a value and can be bound, unlike the column names, which need macros.
    qTypesOfRights->bind(QStringLiteral("lang"), french ? QStringLiteral("fr") : QStringLiteral("en"),
                         kest::db::pgtype::Text);
    qTypesContrats->setMacro(QStringLiteral("name"), french ? QStringLiteral("name") : QStringLiteral("name_en"));
    qFamiliesOfRights->setMacro(QStringLiteral("name"),
                                french ? QStringLiteral("name") : QStringLiteral("name_en"));
    qRoles->setMacro(QStringLiteral("libelle"), french ? QStringLiteral("libelle") : QStringLiteral("libelle_en"));

    // The new value takes effect when the statement runs again, hence the closing and opening.
    qTypesOfRights->close();
    qTypesOfRights->open();
    if (qLuTerritoires->isActive())
        qLuTerritoires->refresh();
    else
        qLuTerritoires->open();
    qTypesContrats->close();
    qTypesContrats->open();
    qRoles->close();
    qRoles->open();
    // Its text has no part that depends on the language, so it is opened once and left open after
    // that.
    if (!qTypesGroupes->isActive())
        qTypesGroupes->open();
    if (qFamiliesOfRights->isActive())
        qFamiliesOfRights->refresh();
    else
        qFamiliesOfRights->open();
}

void TDM::RefreshViewListeGroupesOeuvres()
{
    // Closed before the two labels are bound and the list is opened again. The labels are texts in
    // the interface language, so this also has to run after a language change for them to follow
    // it.
    qListeGroupesOeuvres->close();
    qListeGroupesOeuvres->bind(QStringLiteral("notag"),
                               QStringLiteral("● ") + text_listegroupes_notag.text() + QStringLiteral(" ●"),
                               kest::db::pgtype::Text);
    qListeGroupesOeuvres->bind(QStringLiteral("last10"),
                               QStringLiteral("● ")
                                   + Fmt(text_listegroupes_last10, QString::number(LatestGroupsCount))
                                   + QStringLiteral(" ●"),
                               kest::db::pgtype::Text);
    qListeGroupesOeuvres->open();
    // Comes after the opening, so that it acts on the rows just read.
    GridViewRepo->collapseAll(GridViewRepo->ViewListeGroupesOeuvres);
}

// The result points into UserStyles, so it holds only until LoadUserStyles runs again. An unknown
// tag gives null.
const UserStyle *TDM::UserStyleByTag(int tag) const
{
    for (const UserStyle &style : UserStyles) {
        if (style.tag == tag)
            return &style;
    }
    return nullptr;
}

void TDM::qDynConditionsRightsAfterInsert(PgQuery &DataSet)
{
    // The lookup selects tablename='rights', so a row without this value would be missing from the
    // list at the next reading.
    DataSet.setValue(QStringLiteral("tablename"), QStringLiteral("rights"));
    DataSet.setValue(QStringLiteral("primarykey"), QStringLiteral("idright"));
}

void TDM::qDynConditionsRightsBeforePost(PgQuery &DataSet)
{
    const kest::db::PgField name = DataSet.field(QStringLiteral("name"));
    // NULL, an empty name and one made of blanks are refused alike.
    if (name.isNull() || name.asString().trimmed().isEmpty()) {
        ShowMessage(Err_ConditionNameCantBeEmpty);
        throw kest::db::OperationAborted();
    }
}

void TDM::qRightsTagsAfterInsert(PgQuery &DataSet)
{
    // qRightsTags shows only the tags of this object type, so a new row has to carry it to appear
    // there again.
    DataSet.setValue(QStringLiteral("objecttype"), QStringLiteral("R"));
}

kest::db::MemTable *TDM::NewFiltersTable(QObject *parent)
{
    // A file name is kept whole: cut, it would name another file.
    auto *table = new kest::db::MemTable({{QStringLiteral("Name"), QMetaType::QString, 50},
                                          {QStringLiteral("Filename"), QMetaType::QString, 0},
                                          {QStringLiteral("Type"), QMetaType::QString, 3},
                                          {QStringLiteral("canonicalname"), QMetaType::QString, 200},
                                          {QStringLiteral("overloaded"), QMetaType::Bool, 0}},
                                         parent);
    table->setObjectName(QStringLiteral("vtFiltres"));
    // The table is kept in the order of Name, so a record may change its row when its values are
    // written; addFilterFile takes account of that.
    table->setIndexFieldNames({QStringLiteral("Name")});
    return table;
}

void TDM::RefreshRightsFiltersList() { RefreshFiltersList(*vtFiltres, QStringLiteral("*.lekestrightsfilter*")); }

void TDM::RefreshFiltersList(kest::db::MemTable &table, const QString &pattern)
{
    table.beginUpdate();
    try {
        table.clear();
        // The program's folder is read first and the user's second. A user's file with the same
        // name finds the record of the first by canonicalname and puts its own path into it, so
        // the user's copy wins and is marked as overloaded.
        const auto addFolder = [&](const QString &folder, bool overloaded) {
            const QDir dir(folder);
            const QStringList names = dir.entryList({pattern}, QDir::Files | QDir::Hidden, QDir::Name);
            for (const QString &name : names)
                addFilterFile(table, folder, name, overloaded);
        };
        addFolder(ProgramFolder + QStringLiteral("Filters/"), false);
        const QString userDirToken = UserSettingsPrefix + QStringLiteral(".userdir");
        if (SettingExists(userDirToken))
            addFolder(withTrailingSlash(GetSetting(userDirToken)) + QStringLiteral("Filters/"), true);
    } catch (...) {
        // Each beginUpdate needs its endUpdate, also when a step in between throws.
        table.endUpdate();
        throw;
    }
    table.endUpdate();
}

// Enters the filters of one file. A file that cannot be opened or parsed is named in a message and
// passed over, so the remaining files are still read.
void TDM::addFilterFile(kest::db::MemTable &table, const QString &folder, const QString &fileName, bool overloaded)
{
    pugi::xml_document document;
    QFile file(folder + fileName);
    QString error;
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
    } else {
        const QByteArray content = file.readAll();
        // load_buffer works on its own copy of the data, so the document remains usable after
        // content has gone out of scope at the end of this branch.
        const pugi::xml_parse_result result = document.load_buffer(content.constData(), size_t(content.size()));
        if (!result)
            error = QString::fromUtf8(result.description()) + QStringLiteral(" (offset ")
                    + QString::number(result.offset) + u')';
    }
    if (!error.isEmpty()) {
        ShowMessage(folder + fileName + QStringLiteral(": ") + error);
        return;
    }
    const pugi::xml_node root = document.document_element();
    for (pugi::xml_node filter = root.child("filter"); filter; filter = filter.next_sibling("filter")) {
        const pugi::xml_attribute isTemplate = filter.attribute("istemplate");
        if (isTemplate) {
            bool numeric = false;
            const int value = QString::fromUtf8(isTemplate.value()).trimmed().toInt(&numeric);
            // Only a number other than 0 marks a template: istemplate="1" is skipped, while "0"
            // and a text that is no number are treated as ordinary filters.
            if (numeric && value != 0)
                continue;
        }
        const pugi::xml_attribute name = filter.attribute("name");
        if (!name)
            continue;
        // The record is found by the file name alone. Several filters in one file therefore share
        // a record, and the last of them gives its name.
        int row = table.locate(QStringLiteral("canonicalname"), fileName);
        if (row < 0)
            row = table.appendRecord({{QStringLiteral("canonicalname"), fileName}});
        // setValue returns the row where the record now stands, which the next call has to use
        // because the table is sorted. Name, the field it is sorted by, is written last.
        row = table.setValue(row, QStringLiteral("Filename"), folder + fileName);
        row = table.setValue(row, QStringLiteral("overloaded"), overloaded);
        if (const pugi::xml_attribute type = filter.attribute("type"))
            row = table.setValue(row, QStringLiteral("Type"), QString::fromUtf8(type.value()));
        table.setValue(row, QStringLiteral("Name"), QString::fromUtf8(name.value()));
    }
}

void TDM::RefreshLookupAD()
{
    // A list nobody has opened yet stays closed: its first user reads it fresh.
    if (qluAdRoy->isActive())
        qluAdRoy->refresh();
}

} // namespace kest::core

// ---------------------------------------------------------------- record windows

namespace kest::core {

namespace {

// Built at the first call, so a window can be registered while the globals of another file are
// being initialised. The keys are column names in lower case.
QHash<QString, RecordFormOpener> &recordForms()
{
    static QHash<QString, RecordFormOpener> openers;
    return openers;
}

} // namespace

RecordFormRegistry &RecordFormRegistry::instance()
{
    static RecordFormRegistry registry;
    return registry;
}

// An empty opener removes the entry, and a second registration for the same column replaces the
// first. The signal is sent after the change, so a listener that asks IsRecordFormRegistered gets
// the new state.
void RegisterRecordForm(const QString &keyColumn, RecordFormOpener opener)
{
    if (!opener) {
        UnregisterRecordForm(keyColumn);
        return;
    }
    recordForms().insert(keyColumn.toLower(), std::move(opener));
    Q_EMIT RecordFormRegistry::instance().registrationChanged(keyColumn.toLower());
}

void UnregisterRecordForm(const QString &keyColumn)
{
    // remove gives the number of entries taken out, so for a column that was not registered no
    // signal is sent.
    if (recordForms().remove(keyColumn.toLower()) > 0)
        Q_EMIT RecordFormRegistry::instance().registrationChanged(keyColumn.toLower());
}

bool IsRecordFormRegistered(const QString &keyColumn)
{
    return recordForms().contains(keyColumn.toLower());
}

// Null means that there was nothing to open: the value was NULL or Empty, or no window is
// registered for the column. A value that cannot be a record id is an error of the caller and
// throws.
QWidget *OpenRecordForm(const QString &keyColumn, const QVariant &value)
{
    if (VarIsNull(value) || VarIsEmpty(value))
        return nullptr;
    const auto it = recordForms().constFind(keyColumn.toLower());
    if (it == recordForms().constEnd())
        return nullptr;
    bool ok = false;
    const qlonglong id = value.toLongLong(&ok);
    // The openers take an int, so the id has to fit one. A Double is compared with its converted
    // value: 12.0 opens record 12, while 12.5 is refused instead of being rounded to a neighbour.
    if (!ok || id < std::numeric_limits<int>::min() || id > std::numeric_limits<int>::max()
        || (value.typeId() == QMetaType::Double && value.toDouble() != double(id)))
        throw std::invalid_argument(QStringLiteral("OpenRecordForm: %1 is no record id of %2")
                                        .arg(value.toString(), keyColumn)
                                        .toStdString());
    // A copy: the opener may register windows itself.
    const RecordFormOpener opener = it.value();
    return opener(int(id));
}

// Gives the statement behind a lookup name, which must match exactly. The columns are id and nom,
// except for lu_tor_roy, which gives id and name. An unknown name gives a null QString.
QString LookupQueries(const QString &lookupName)
{
    if (lookupName == u"lu_idgroupe")
        return QStringLiteral("SELECT idgroupe AS id,nom FROM groupes ORDER BY nom");
    if (lookupName == u"lu_idagreement" || lookupName == u"lu_idcontrat")
        return QStringLiteral("SELECT idagreement AS id,libelle AS nom FROM agreements ORDER BY libelle");
    if (lookupName == u"lu_iddyncondition")
        return QStringLiteral("SELECT iddyncondition AS id,name AS nom FROM dynconditions ORDER BY name");
    if (lookupName == u"lu_exa")
        return QStringLiteral("SELECT id,nom FROM ExtAD ORDER BY nom");
    // In SQL a text joined with NULL is NULL, so without a codecle COALESCE drops the parentheses
    // together with it: "X (K7)" or just "X".
    if (lookupName == u"lu_idad")
        return QStringLiteral(
            "SELECT idad AS id,nom || COALESCE(' (' || codecle || ')','') AS nom  FROM ad ORDER BY nom");
    if (lookupName == u"lu_idgrprub")
        // The table's key is idgrouperub; the lookup gives it as id like the others.
        return QStringLiteral("SELECT idgrouperub AS id,nom FROM groupesrubriques ORDER BY nom");
    if (lookupName == u"lu_idtaggrp")
        return QStringLiteral("SELECT idtag AS id,name AS nom FROM tags WHERE objecttype='G' ORDER BY name");
    if (lookupName == u"lu_idtagoeu")
        return QStringLiteral("SELECT idtag AS id,name AS nom FROM tags WHERE objecttype='W' ORDER BY name");
    if (lookupName == u"lu_idimport")
        return QStringLiteral("SELECT idimport AS id,idimport||' - '||dt||' - '||nomfic AS nom FROM imports "
                              "ORDER BY idimport DESC");
    if (lookupName == u"lu_idtp")
        return QStringLiteral("SELECT idthirdparty AS id,nom AS nom FROM thirdparty ORDER BY nom");
    if (lookupName == u"lu_idper")
        return QStringLiteral("SELECT idperiode AS id,subtitle_lo AS nom FROM periodes ORDER BY subtitle_lo");
    if (lookupName == u"lu_ctrygroup")
        return QStringLiteral("SELECT idcountrygroup AS id,name AS nom FROM countrygroups ORDER BY name");
    // Here everything but English falls back to French, the reverse of
    // plsController1LanguageChanged. The JOIN also leaves out rights that have no translation,
    // where qTypesOfRights shows their code.
    if (lookupName == u"lu_tor_roy") {
        const QString language = CurrentLanguageCode() == u"en" ? QStringLiteral("en") : QStringLiteral("fr");
        return QStringLiteral("SELECT t.idtypeofright AS id,tr.translation AS name FROM typesofrights t "
                              "JOIN translations tr ON tr.token=t.code "
                              "AND tr.context='TypeOfRights_Royalties_Long' AND tr.language='%1' "
                              "ORDER BY t.idtypeofright")
            .arg(language);
    }
    return QString();
}

// The column is compared in lower case, as the list is written. A column that is not in it gets an
// empty format.
QString ConfigDisplayFormat(const QString &column)
{
    static const QStringList percentages = {
        QStringLiteral("decagessa"), QStringLiteral("deccsgi"), QStringLiteral("deccsgni"),
        QStringLiteral("decrds"), QStringLiteral("decasscsgi"), QStringLiteral("decasscsgni"),
        QStringLiteral("decassrds"), QStringLiteral("tauxtva"), QStringLiteral("tauxtvareversee"),
        QStringLiteral("decformpro"), QStringLiteral("cotisationagessa"), QStringLiteral("decvieillesse")};
    return percentages.contains(column.toLower()) ? QStringLiteral("0.00 %") : QString();
}

// ---------------------------------------------------------------- shared operations

QString TDM::zuuwiOf(const QString &zuudi, int AIdOeu)
{
    // Without a database identifier the number stands alone: work 42 gives "42", and with the
    // identifier AB it gives "ABw42".
    if (zuudi.isEmpty())
        return QString::number(AIdOeu);
    return zuudi + u'w' + QString::number(AIdOeu);
}

// Opens the configuration on demand, so it can be called before runStart has opened it. A
// configuration table without a row counts as having no identifier.
QString TDM::zuuwi(int AIdOeu)
{
    if (!fCfg->isActive())
        fCfg->open();
    const QString zuudi = fCfg->recordCount() > 0 ? fCfg->field(QStringLiteral("zuudi")).asString() : QString();
    return zuuwiOf(zuudi, AIdOeu);
}

// Declares each wheel event handled whatever its arguments are; eventFilter then keeps the event
// from the widget.
void TDM::NoMouseWheel(QObject *, Qt::KeyboardModifiers, int, const QPoint &, bool &Handled)
{
    Handled = true;
}

// The module acts as the event filter of the widget, so one object serves all the fields bound
// this way. A null widget is ignored.
void TDM::bindNoMouseWheel(QWidget *edit)
{
    if (edit)
        edit->installEventFilter(this);
}

bool TDM::eventFilter(QObject *watched, QEvent *event)
{
    // The type is tested before the cast, which is valid for wheel events only. Returning true
    // ends the delivery of the event, so the field does not change its value; other events take
    // the usual way.
    if (event->type() == QEvent::Wheel) {
        auto *wheel = static_cast<QWheelEvent *>(event);
        bool handled = false;
        NoMouseWheel(watched, wheel->modifiers(), wheel->angleDelta().y(), wheel->position().toPoint(),
                     handled);
        if (handled) {
            wheel->accept();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

// Creates an automatic group and lets the server fill it from the condition. The result is the
// name really given, which can differ from nom when that is taken. idgroupe is set after the
// commit, so an exception leaves the caller's variable unchanged.
QString TDM::CreerGroupeDynamique(const QString &nom, int gType, const QString &Condition, int &idgroupe)
{
    kest::ui::WaitCursor wait;
    // The group and its works come together or not at all: a condition the server
    // refuses must not leave an empty automatic group behind. Inside a caller's
    // transaction the guard is a savepoint, and the caller's work goes on.
    kest::db::DbTransaction transaction(*PgConnection1);
    QString createdName;
    try {
        QSet<QString> taken;
        {
            PgQuery names(PgConnection1);
            names.setSql(QStringLiteral("SELECT nom FROM groupes WHERE nom=:nom OR nom LIKE :pattern"));
            names.bind(QStringLiteral("nom"), nom, kest::db::pgtype::Text);
            // LIKE would read %, _ and the backslash in the name as pattern characters, so they
            // are escaped: 50%_a becomes 50\%\_a. The backslash has to be replaced first, or those
            // added for the other two would be doubled.
            QString escaped = nom;
            escaped.replace(u'\\', QStringLiteral("\\\\")).replace(u'%', QStringLiteral("\\%"))
                .replace(u'_', QStringLiteral("\\_"));
            names.bind(QStringLiteral("pattern"), escaped + QStringLiteral(" (%)"), kest::db::pgtype::Text);
            names.open();
            for (; !names.eof(); names.next())
                taken.insert(names.field(0).asString());
        }
        QString name = nom;
        // The first copy gets number 2. With "Jazz" and "Jazz (2)" taken, n stops at 3 and the
        // group is named "Jazz (3)".
        for (int n = 2; taken.contains(name); ++n)
            name = nom + QStringLiteral(" (") + QString::number(n) + u')';

        PgQuery insert(PgConnection1);
        insert.setSql(QStringLiteral("INSERT INTO groupes (nom,idtypegroupe,dynamiccondition) "
                                     "VALUES (:nom,:idtypegroupe,:dynamiccondition) RETURNING idgroupe"));
        insert.bind(QStringLiteral("nom"), name, kest::db::pgtype::Text);
        insert.bind(QStringLiteral("idtypegroupe"), gType);
        insert.bind(QStringLiteral("dynamiccondition"), Condition, kest::db::pgtype::Text);
        // Opened and not merely executed, because RETURNING gives the new id as a row.
        insert.open();
        const int id = insert.field(0).asInteger();

        qAlter->setSql(QStringLiteral("SELECT * FROM rebuilddynamicgroup(:id,true);"));
        qAlter->bind(QStringLiteral("id"), id);
        qAlter->open();
        qAlter->close();

        transaction.commit();
        idgroupe = id;
        createdName = name;
    } catch (...) {
        // qAlter is shared by the helpers, so it is not left holding a result when the exception
        // goes on.
        qAlter->close();
        throw;
    }
    // After the commit, so the list that is read anew contains the new group.
    RefreshViewListeGroupesOeuvres();
    return createdName;
}

// Makes a group of the works selected in a grid. Without a view or a selection nothing happens; a
// list without idoeu is an error of the caller and throws. Errors of the database part are shown
// here and do not reach the caller.
void CreateGroupFromSelection(kest::ui::DataGrid *view, const QString &groupName, bool temporary)
{
    if (!view)
        return;
    const QList<int> rows = view->selectedSourceRows();
    if (rows.isEmpty())
        return;
    const QAbstractItemModel *model = view->model();
    const int column = model ? kest::ui::fieldColumn(model, QStringLiteral("idoeu")) : -1;
    if (column < 0 || view->columnOf(QStringLiteral("idoeu")) < 0)
        throw std::logic_error("List does not contain a field \"idoeu\"");

    // DM has to exist by now, for its connection and for the notice and the refresh further down.
    PgConnection &connection = *DM->PgConnection1;
    try {
        kest::db::DbTransaction transaction(connection);
        kest::ui::WaitCursor wait;
        PgQuery query(&connection);
        query.setSql(QStringLiteral("INSERT INTO groupes (nom,istemporary) VALUES (:nomgroupe,:temp) "
                                    "RETURNING idgroupe"));
        query.bind(QStringLiteral("nomgroupe"), groupName, kest::db::pgtype::Text);
        query.bind(QStringLiteral("temp"), temporary);
        query.open();
        const int id = query.field(0).asInteger();

        // Each work once, in the order of the grid.
        QList<int> works;
        QSet<int> seen;
        for (int row : rows) {
            const QVariant value = model->index(row, column).data(Qt::EditRole);
            // A selected row without a work is passed over.
            if (kest::ui::isNull(value))
                continue;
            const int idoeu = value.toInt();
            if (!seen.contains(idoeu)) {
                seen.insert(idoeu);
                works.append(idoeu);
            }
        }
        // The query is used again with another text, which is possible because the id of the group
        // has been copied out of it above. The text is set once and only the values change in the
        // loop.
        query.setSql(QStringLiteral("INSERT INTO oegroupes (idgroupe,idoeu) VALUES (:idgr,:idoeu)"));
        for (int idoeu : works) {
            query.bind(QStringLiteral("idgr"), id);
            query.bind(QStringLiteral("idoeu"), idoeu);
            query.execSql();
        }
        transaction.commit();
        // The notice, the refresh and the record window wait for the commit, so they concern a
        // group that is really stored.
        DM->QuickAlert->show(Msg_GroupCreationTitle, Fmt(Msg_GroupCreated, groupName));
        DM->RefreshViewListeGroupesOeuvres();
        OpenRecordForm(QStringLiteral("idgroupe"), id);
    } catch (const std::exception &e) {
        connection.rollback();
        ShowMessage(Fmt(txt::errorPattern(), ErrorText(e)));
    }
}

void TDM::FindRubriques()
{
    kest::ui::WaitCursor wait;
    // Read anew, because headings may have been named or imported since the list was last opened.
    qAutofinRubNames->close();
    qAutofinRubNames->open();
    const int found = qAutofinRubNames->recordCount();
    if (found == 0) {
        ShowMessage(Msg_NoNewHeading);
        return;
    }
    // All headings or none: a name the table refuses leaves nothing half done.
    kest::db::DbTransaction transaction(*PgConnection1);
    PgQuery write(PgConnection1);
    // Three queries work side by side: this one is walked, qAlter looks for the code and write
    // changes the table. A code listed with two names is inserted in the first round and found and
    // updated in the second, so the later name in the list's order stays.
    for (qAutofinRubNames->first(); !qAutofinRubNames->eof(); qAutofinRubNames->next()) {
        const QString code = qAutofinRubNames->field(QStringLiteral("rubrique")).asString();
        const QString name = qAutofinRubNames->field(QStringLiteral("rubnom")).asString();
        qAlter->setSql(QStringLiteral("SELECT code FROM rubriques WHERE scode=:scode"));
        qAlter->bind(QStringLiteral("scode"), code, kest::db::pgtype::Text);
        qAlter->open();
        const bool exists = qAlter->recordCount() > 0;
        qAlter->close();
        if (!exists) {
            write.setSql(QStringLiteral("INSERT INTO rubriques (code,scode,nom,descr) "
                                        "VALUES(:code,:scode,:nom,:descr)"));
            bool numeric = false;
            const int number = code.trimmed().toInt(&numeric);
            // The column code takes a number, so a scode such as 12A is stored with the code 0;
            // scode keeps the text itself.
            write.bind(QStringLiteral("code"), numeric ? number : 0);
            write.bind(QStringLiteral("scode"), code, kest::db::pgtype::Text);
            write.bind(QStringLiteral("nom"), name, kest::db::pgtype::Text);
            write.bind(QStringLiteral("descr"), name, kest::db::pgtype::Text);
        } else {
            write.setSql(QStringLiteral("UPDATE rubriques SET nom=:nom, descr=:descr WHERE scode=:scode"));
            write.bind(QStringLiteral("nom"), name, kest::db::pgtype::Text);
            write.bind(QStringLiteral("descr"), name, kest::db::pgtype::Text);
            write.bind(QStringLiteral("scode"), code, kest::db::pgtype::Text);
        }
        write.execSql();
    }
    transaction.commit();
    ShowMessage(Fmt(Msg_HeadingsNamed, QString::number(found)));
}

// Calls fixsequence for each base table of the program's schema. The names stay open on qAlter, so
// the calls run on a query of their own. The first error ends the walk and goes to the caller.
void TDM::fixsequences()
{
    qAlter->setSql(QStringLiteral("SELECT table_name FROM information_schema.tables WHERE table_schema=:schemaname "
                                  "AND table_type='BASE TABLE' ORDER BY table_name"));
    qAlter->bind(QStringLiteral("schemaname"), ProgramSchema(), kest::db::pgtype::Text);
    try {
        qAlter->open();
        PgQuery fix(PgConnection1);
        // The name goes as a value; the function quotes it where it builds statements.
        fix.setSql(QStringLiteral("SELECT fixsequence(:tablename)"));
        for (; !qAlter->eof(); qAlter->next()) {
            fix.bind(QStringLiteral("tablename"), qAlter->field(0).asString(), kest::db::pgtype::Text);
            fix.open();
            fix.close();
        }
    } catch (...) {
        // qAlter is shared, so it is closed on the way out with an error as well.
        qAlter->close();
        throw;
    }
    qAlter->close();
}

void StyleSmartListFrame(QWidget *frame)
{
    if (!frame)
        return;
    // Without DMGlyphs the reference is bound to a temporary empty list, whose life it extends to
    // the end of the function. The buttons then lose their icons instead of the call failing.
    const ImageList &images = DMGlyphs ? DMGlyphs->ilGeneral : ImageList();
    const auto setImage = [frame, &images](const QString &name, int index) {
        const QIcon icon = DMGlyphs ? images.icon(index) : QIcon();
        // The name may belong to a button or to an action of a toolbar, so both are looked up; a
        // name that is not found changes nothing.
        for (QAbstractButton *button : frame->findChildren<QAbstractButton *>(name))
            button->setIcon(icon);
        for (QAction *action : frame->findChildren<QAction *>(name))
            action->setIcon(icon);
    };
    setImage(QStringLiteral("bCustomizeColumns"), 7);
    setImage(QStringLiteral("bExportListToXLS"), 65);
    for (QToolBar *bar : frame->findChildren<QToolBar *>())
        bar->setIconSize(images.size());
    // The look goes to the layout control inside the frame and, where there is none, to the frame
    // itself.
    QWidget *layoutControl = frame->findChild<QWidget *>(QStringLiteral("dxLayoutControl1"));
    if (DM)
        DM->dxLayoutSkinLookAndFeel1.apply(layoutControl ? layoutControl : frame);
}

void TranslateReport(ReportTextBoxes &report, const QString &prefix)
{
    const auto &languages = kest::l10n::LanguageManager::instance();
    for (int i = 0; i < report.textBoxCount(); ++i) {
        const QString key = prefix + u'.' + report.textBoxName(i) + QStringLiteral(".Memo.UTF8W");
        // The key is given as its own default, so getting it back means that there is no
        // translation, and the box keeps its designed text. For the prefix rep and the box Memo1
        // the key is rep.Memo1.Memo.UTF8W.
        const QString text = languages.langText(key, key);
        if (text != key)
            report.setTextBoxText(i, text);
    }
}

namespace {

/// The named text cells of a band report, as TranslateReport walks them.
class BandReportTextBoxes : public ReportTextBoxes
{
public:
    // Keeps pointers to the cells of the report, so the report has to outlive this object, and its
    // cells must not be added or removed while it is in use.
    explicit BandReportTextBoxes(kest::report::Report &report) : m_boxes(report.textBoxes()) {}
    int textBoxCount() const override { return int(m_boxes.size()); }
    QString textBoxName(int index) const override { return m_boxes[size_t(index)]->name; }
    void setTextBoxText(int index, const QString &text) override { m_boxes[size_t(index)]->text = text; }

private:
    std::vector<kest::report::Cell *> m_boxes;
};

} // namespace

// The adapter writes through its pointers into the report's own cells, so the translation is done
// when the inner call returns and the adapter can go.
void TranslateReport(kest::report::Report &report, const QString &prefix)
{
    BandReportTextBoxes boxes(report);
    TranslateReport(boxes, prefix);
}

// Builds a one-page report with a single picture. The cell fills an A4 page in landscape inside
// its margins of 10: 297 - 20 = 277 wide and 210 - 20 = 190 high, and the title band has the same
// height. Other margins would need new numbers in all these places.
kest::report::Report BuildRepPhoto(const QImage &picture)
{
    using namespace kest::report;
    Report rep;
    rep.name = QStringLiteral("repPhoto");
    ReportPage &page = rep.addPage();
    page.orientation = QPageLayout::Landscape;
    page.margins = QMarginsF(10, 10, 10, 10);
    page.title.name = QStringLiteral("MasterData1");
    page.title.kind = BandKind::ReportTitle;
    page.title.height = 210 - 20;
    Cell photo;
    photo.name = QStringLiteral("Picture1");
    photo.rect = QRectF(0, 0, 297 - 20, 210 - 20);
    photo.picture = picture;
    // Without a picture yet the cell stays a picture box (a hook that gives no
    // image of its own), so that the picture set on it later prints.
    if (picture.isNull())
        photo.beforePrint = [](const RenderContext &) { return QImage(); };
    // Added last, when the picture and the print hook of the cell have been set.
    page.title.addCell(photo);
    return rep;
}

} // namespace kest::core
