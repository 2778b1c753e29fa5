// The catalogue import's validation: writes the preview tables of a
// pre-import into the database in one transaction. Phase 1 finds or creates
// the works, phase 2 the rights holders, phase 3 writes the copyright lines,
// then come the recordings, subtitles and messages. Any failure rolls the
// whole run back.

#include "importing/ImportCatalogues.h"

#include "core/DataModule.h"
#include "core/Utils.h"
#include "core/Wtool32.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgLoader.h"
#include "platform/db/PgQuery.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>
#include <QTime>

#include <libpq-fe.h>

#include <algorithm>
#include <functional>

namespace kest::importing {

using namespace kest::importengine;
using kest::db::PgParam;
using kest::l10n::Fmt;

const std::array<const char *, 10> CatalogueImport::ShareColumns = {
    "qpdepsacem", "qpdrmsacem", "qpphonosacem", "perfowned", "mechowned",
    "perfcoll",   "mechcoll",   "syncowned",    "synccoll",  "qpspecialsplitrate"};

namespace {

constexpr int kWorldTisn = 2136;
// The leading space matters: the text is appended directly behind the closing parenthesis of
// unnest(...).
const QString kNoConflict = QStringLiteral(" ON CONFLICT DO NOTHING");
// codesad.code: a longer code is not stored (cut, it would be another holder's).
constexpr int kHolderCodeWidth = 20;

QString txt(const char *name, const char *french)
{
    return kest::l10n::LangText(QStringLiteral("@ImportCatalogues.") + QLatin1String(name), QString::fromUtf8(french));
}

// Formats a duration as a time of day counted from midnight: 65250 ms gives "00:01:05.250".
QString elapsed(const QElapsedTimer &clock)
{
    return QTime(0, 0).addMSecs(int(clock.elapsed())).toString(QStringLiteral("hh:mm:ss.zzz"));
}

// The comparison ignores case, while cache keys are matched exactly; works() therefore rewrites
// the type of the fields it finds this way to "IDOEU".
bool isIdoeuType(const QString &type) { return type.compare(QLatin1String("IDOEU"), Qt::CaseInsensitive) == 0; }

/// One element of an array literal: quoted, so that any text reads back whole.
QString arrayElement(const QVariant &v)
{
    // An unquoted NULL is the SQL null in an array literal. A text that reads NULL goes through
    // the quoting below and stays a text.
    if (!v.isValid() || v.isNull())
        return QStringLiteral("NULL");
    QString item = v.toString();
    // Backslashes must be doubled before the quotes are escaped, otherwise the backslashes added
    // for the quotes would be doubled too. The text a"b becomes "a\"b".
    item.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
    return u'"' + item + u'"';
}

QString textArray(const QStringList &items)
{
    QStringList quoted;
    for (const QString &item : items)
        quoted << arrayElement(item);
    return u'{' + quoted.join(u',') + u'}';
}

// Parameters travel as text and the server converts them. An invalid or null value leaves the
// parameter as it was constructed, without a value.
PgParam param(const QVariant &v)
{
    PgParam p;
    if (v.isValid() && !v.isNull()) {
        p.value = v.toString().toUtf8();
        p.isNull = false;
    }
    return p;
}

// An SQL null gives a null QString, an empty text an empty but non-null one. The rules in works()
// and the controlled flag of a holder depend on this difference.
QString cell(const PGresult *r, int row, int column)
{
    if (PQgetisnull(r, row, column))
        return QString();
    return QString::fromUtf8(PQgetvalue(r, row, column));
}

bool isNullOrEmpty(const QVariant &v) { return !v.isValid() || v.isNull() || v.toString().isEmpty(); }

/// Rows in COPY text form, loaded in one statement at the end of a phase.
struct CopyRows {
    QByteArray data;
    qint64 count = 0;
    void add(const QVariantList &values)
    {
        // Values are matched to columns by position only, so each caller must list them in the
        // order of the column list it later gives to load().
        for (int i = 0; i < values.size(); ++i) {
            if (i)
                data += '\t';
            data += kest::db::PgLoader::encodeValue(values[i]);
        }
        data += '\n';
        ++count;
    }
};

/// Rows sent as one array per column to a single INSERT … SELECT FROM unnest():
/// the rows that may meet a unique key already there (ON CONFLICT) go in a few
/// statements instead of one each.
struct ArrayRows {
    QStringList types;                 // SQL element type of each column
    std::vector<QStringList> columns;  // the columns' elements, array-encoded
    int count = 0;
    explicit ArrayRows(QStringList t) : types(std::move(t)), columns(size_t(types.size())) {}
    void add(const QVariantList &values)
    {
        // Give exactly one value per type: the columns are indexed without a check, and unnest()
        // pairs the arrays by position, so a missing element would shift the later rows of that
        // column.
        for (int i = 0; i < values.size(); ++i)
            columns[size_t(i)] << arrayElement(values[i]);
        ++count;
    }
};

/// How an imported work column is written over a found work's value.
enum class Rule { Text, Date, Company, Different };
struct WorkColumn {
    const char *preview;   // vOeu column; nullptr for the chosen company
    const char *column;    // oeu column
    Rule rule;
};
// The position in this table is also the position in the vectors of storedWorks: entries 0 to 14
// are these columns and entry 15 is cocv. The query in works() builds its column list from the
// same table, which keeps the two aligned.
const WorkColumn kWorkColumns[] = {
    {"title", "titrelong", Rule::Text},         {"subtitle", "soustitre", Rule::Text},
    {"territoire", "territoire", Rule::Text},   {"film", "contrattiredufilm", Rule::Text},
    {"album", "fromalbum", Rule::Text},         {"notes", "observations", Rule::Text},
    {"lyrics", "lyrics", Rule::Text},           {"interprete", "interprete", Rule::Text},
    {"cotage", "cotage", Rule::Text},           {"regdate", "datedepotsacem", Rule::Date},
    {nullptr, "idsociete", Rule::Company},      {"datecontrat", "datecontrat", Rule::Date},
    {"libraryname", "libraryname", Rule::Different}, {"recordref", "recordref", Rule::Different},
    {"duree", "duree", Rule::Date}};
constexpr int kWorkColumnCount = int(std::size(kWorkColumns));
constexpr int kCocv = kWorkColumnCount;   // the stored values hold cocv after the columns

/// The rights-holder columns the file fills where the stored ones are empty.
const std::pair<const char *, const char *> kHolderColumns[] = {
    {"name", "nom"},           {"lastname", "lastname"},   {"firstname", "firstname"},
    {"externalname", "externalname"}, {"societede", "societede"}, {"societedr", "societedr"}};

/// Column values to write: a column set twice keeps its last value.
struct Assignments {
    std::vector<std::pair<QString, QVariant>> items;
    void set(const QString &column, const QVariant &value)
    {
        // A column must not appear twice in one INSERT or UPDATE, so setting it again replaces the
        // value in place.
        for (auto &item : items)
            if (item.first == column) {
                item.second = value;
                return;
            }
        items.emplace_back(column, value);
    }
    bool empty() const { return items.empty(); }
};

class ValidationRun
{
public:
    // One object serves one run: its caches and pending rows start empty with it. It keeps
    // references to the import, connection, options and result, which must outlive it. The single
    // query q is reused by every statement, so a result must be read before the next call.
    ValidationRun(CatalogueImport &ci, kest::db::PgConnection &db, const ValidationOptions &o, ValidationResult &r)
        : ci(ci), db(db), o(o), result(r), q(&db)
    {
    }

    void run();

private:
    // ---- helpers
    void step(ValidationBar bar, int position, int maximum) const
    {
        if (o.onProgress)
            o.onProgress(int(bar), position, maximum);
    }
    void line(const QString &text) { result.messages << text; }
    void phaseLine(int phase, const QElapsedTimer &clock)
    {
        line(QStringLiteral("Phase %1 : ").arg(phase) + elapsed(clock));
    }
    // The row index belongs to the table the field is linked to. Callers test that flink is not
    // negative first.
    QVariant value(const TInternalField *f, int row) const { return f->ftable->value(row, f->flink); }
    bool retained(int row) const
    {
        // A work takes part when the user marked it for import and its score keeps it. The
        // territory restriction is a third condition, applied only when kept has entries.
        const TPreviewTable &t = ci.vOeu;
        if (!t.value(row, cImportThis).toBool() || !t.value(row, cKeepByScore).toBool())
            return false;
        return kept.isEmpty() || kept.contains(t.value(row, cId).toInt());
    }
    int exec(const QString &sql, std::initializer_list<std::pair<const char *, QVariant>> binds, bool returning = false)
    {
        // With returning set, the statement must yield a row, as its first field is read as the
        // new key. Otherwise the result is 0 and means nothing.
        q.setSql(sql);
        for (const auto &[name, v] : binds)
            q.bind(QLatin1String(name), v);
        if (!returning) {
            q.execSql();
            return 0;
        }
        q.open();
        const int id = q.field(0).asInteger();
        q.close();
        return id;
    }
    void load(const QString &table, const QStringList &columns, const CopyRows &rows)
    {
        // Without rows no COPY is started, so callers can load unconditionally.
        if (rows.count == 0)
            return;
        kest::db::PgLoader loader(db, table, columns);
        loader.begin();
        loader.addRawData(rows.data);
        loader.finish();
    }
    /// Sends the rows collected (every few thousand rows, and all when forced).
    void insertRows(const QString &table, const QStringList &columns, ArrayRows &rows, const QString &tail,
                    bool force)
    {
        // Fewer than 5000 rows wait for more, which bounds both the memory held and the size of a
        // statement. A caller must finish with a forced call, or the last rows would never be
        // sent.
        if (rows.count == 0 || (!force && rows.count < 5000))
            return;
        QStringList args;
        std::vector<PgParam> params;
        for (int i = 0; i < rows.types.size(); ++i) {
            // Types int and text give unnest($1::int[],$2::text[]). The casts tell the server how
            // to read the parameters, which are plain text.
            args << QStringLiteral("$%1::%2[]").arg(i + 1).arg(rows.types[i]);
            params.push_back(param(u'{' + rows.columns[size_t(i)].join(u',') + u'}'));
            // Cleared once the parameter holds its own copy, so the same object can collect the
            // next batch.
            rows.columns[size_t(i)].clear();
        }
        rows.count = 0;
        db.exec(QStringLiteral("INSERT INTO %1 (%2) SELECT * FROM unnest(%3)%4")
                    .arg(table, columns.join(u','), args.join(u','), tail),
                params);
    }
    /// Inserts a row of these columns (and the run's idimport); returns the key.
    int insertReturning(const QString &table, const Assignments &values, const QString &key);
    void update(const QString &table, const QString &key, int id, const Assignments &values);

    // ---- preparation
    void restrictToTisn();
    void buildWorkCodeCache();
    void buildHolderCodeCache();
    void loadWorkFallbackCache();
    void loadHolderFallbackCache();
    QStringList codeTypes(const TInternalFieldList &fields, bool &idoeu, bool &zuuwi) const;

    // ---- phases
    void works();
    void openGroup(int row);
    void holders();
    void removeOldLines();
    void copyrightLines();
    void recordings();
    void subtitles();
    void messages();
    /// The detail rows (of table) of every retained work that was found or
    /// created, with the work's id, while not interrupted.
    void eachWorkDetail(ValidationBar bar, const TPreviewTable &table,
                        const std::function<void(int row, const QVariant &idoeu, const QVector<int> &details)> &fn);

    CatalogueImport &ci;
    kest::db::PgConnection &db;
    const ValidationOptions &o;
    ValidationResult &result;
    kest::db::PgQuery q;

    // Column positions in vOeu, resolved once at the start of run() so that the row loops need no
    // lookup by name.
    int cId = 0, cImportThis = 0, cKeepByScore = 0, cRealIdoeu = 0, cIsNew = 0, cTitle = 0;
    // Key of this run's row in imports; it is known only after that row is inserted, and later
    // rows are stamped with it.
    int idimport = 0;
    QSet<int> kept;            // OeKeptByTisnRestrictions
    bool hasHolders = false;
    // When set, ISRC fields of a work are not stored as work codes, since recordings() handles
    // them.
    bool hasPhonos = false;
    QString groupName;
    bool groupOpen = false;
    QString groupSheet;
    int idgroupe = 0;
    QSet<int> groupWorks;
    QSet<int> created;         // works created by this run
    QSet<int> toClean;         // found works whose lines are replaced
    // Holds a work's id even when works are not updated, but its vector is then empty: index into
    // it only when the work is being written.
    QHash<int, std::vector<QString>> storedWorks;   // qOeu: the compared columns, then cocv
    QHash<QString, int> titles;                     // the title cache by comparison key
    CopyRows workCodes;
    CopyRows memberships, tagLinks, ownSubtitles;

    // The names follow the order of kHolderColumns. The controlled text is null when the database
    // holds no value, which is not the same as false.
    struct StoredHolder {
        QString names[6];
        QString controlled;
    };
    QHash<int, StoredHolder> storedHolders;         // qAd
    QHash<QString, int> holderCodes;                // VCacheCA: type|code → idad
    QHash<QString, int> holderTexts;                // fall-back text → idad
    struct HolderOfRow {
        int realidad;
        bool isnew;
        QVariant controlled;
    };
    QHash<int, HolderOfRow> holderOfRow;            // vtIdAd: vAd.idad → holder
    CopyRows holderCodeRows;
};

// With two assignments to oeu the text reads INSERT INTO oeu (idimport,a,b) VALUES
// (:idimport,:v0,:v1) RETURNING idoeu. With none it is still valid, since idimport is always
// present. Table and column names go into the text as they are, so they must come from the code
// and not from the file.
int ValidationRun::insertReturning(const QString &table, const Assignments &values, const QString &key)
{
    QStringList columns{QStringLiteral("idimport")};
    QStringList params{QStringLiteral(":idimport")};
    for (int i = 0; i < int(values.items.size()); ++i) {
        columns << values.items[size_t(i)].first;
        params << QStringLiteral(":v%1").arg(i);
    }
    q.setSql(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) RETURNING %4")
                 .arg(table, columns.join(u','), params.join(u','), key));
    q.bind(QStringLiteral("idimport"), idimport);
    for (int i = 0; i < int(values.items.size()); ++i)
        q.bind(QStringLiteral("v%1").arg(i), values.items[size_t(i)].second);
    q.open();
    const int id = q.field(0).asInteger();
    q.close();
    return id;
}

// Values must not be empty, as an UPDATE without a SET entry is invalid SQL; both callers test
// this first. The row's idimport is left alone, so a found row keeps the import that created it.
void ValidationRun::update(const QString &table, const QString &key, int id, const Assignments &values)
{
    QStringList sets;
    for (int i = 0; i < int(values.items.size()); ++i)
        sets << values.items[size_t(i)].first + QStringLiteral("=:v%1").arg(i);
    q.setSql(QStringLiteral("UPDATE %1 SET %2 WHERE %3=:id").arg(table, sets.join(u','), key));
    for (int i = 0; i < int(values.items.size()); ++i)
        q.bind(QStringLiteral("v%1").arg(i), values.items[size_t(i)].second);
    q.bind(QStringLiteral("id"), id);
    q.execSql();
}

// ---------------------------------------------------------------- the run

void ValidationRun::run()
{
    // The order of the steps below matters. Old results are cleared first, then the import row is
    // created, then the caches are read, and only then do the phases run, each using what the
    // earlier ones left in the members and preview tables.
    TPreviewTable &oeu = ci.vOeu;
    cId = oeu.col(QStringLiteral("id"));
    cImportThis = oeu.col(QStringLiteral("importthis"));
    cKeepByScore = oeu.col(QStringLiteral("KeepByScore"));
    cRealIdoeu = oeu.col(QStringLiteral("realidoeu"));
    cIsNew = oeu.col(QStringLiteral("isnew"));
    cTitle = oeu.col(QStringLiteral("title"));

    // A press of the interrupt button from here on stops the run.
    ci.ValidationInterrupted = false;
    // What an earlier run left in the preview tables counts for nothing.
    for (int r = 0; r < oeu.rowCount(); ++r) {
        oeu.setValue(r, cRealIdoeu, QVariant());
        oeu.setValue(r, cIsNew, QVariant());
    }
    for (int r = 0; r < ci.vAd.rowCount(); ++r) {
        ci.vAd.setValue(r, QStringLiteral("realidad"), QVariant());
        ci.vAd.setValue(r, QStringLiteral("isnew"), QVariant());
    }
    // These caches belong to the import object and survive from one run to the next, unlike the
    // members of this class. Ids from a run that was rolled back would otherwise be taken for
    // existing works.
    ci.DictIdoeu.clear();
    ci.DictCacheCO.clear();
    ci.vFallBackO.clear();

    restrictToTisn();
    for (ValidationBar bar : {vbWorks, vbLines, vbPhonos, vbSubtitles, vbMessages})
        step(bar, 0, oeu.rowCount());
    step(vbHolders, 0, ci.vAd.rowCount());
    hasHolders = ci.vAd.rowCount() > 0;
    hasPhonos = ci.vPhono.rowCount() > 0 || ci.FilterHasPhonos;

    // Tested before the transaction begins, so a missing provider costs no database work.
    if (!o.idthirdparty.isValid() || o.idthirdparty.isNull())
        throw EImporterException(txt("Err_MustChooseProvider", "Vous devez choisir un fournisseur"));

    // Covers everything up to commit(). A throw in between leaves this scope without committing.
    kest::db::DbTransaction transaction(db);
    // Must be the first insert: its key is stamped on works, holders, codes, lines and messages.
    idimport = exec(QStringLiteral("INSERT INTO imports (itype,isubtype,nomfic,fullfilename,libelle,idthirdparty,filtername) "
                                   "VALUES (:type, :subtype, :nomfic, :fullfilename, :libelle, :idthirdparty, :filtername) "
                                   "RETURNING idimport"),
                    {{"type", QStringLiteral("CATALOGUE")},
                     {"subtype", QStringLiteral("Principale")},
                     {"nomfic", QFileInfo(o.fileName).fileName()},
                     {"fullfilename", o.fileName},
                     {"libelle", o.filterName},
                     {"idthirdparty", o.idthirdparty},
                     {"filtername", o.filterName}},
                    true);
    result.idimport = idimport;

    groupName = o.groupName.trimmed();
    // For the filter "Basic" and the file "works.v2.csv" the default name is "ImportCat Basic
    // works.v2", as only the last extension is removed.
    if (groupName.isEmpty())
        groupName = (QStringLiteral("ImportCat ") + o.filterName + u' ' + QFileInfo(o.fileName).completeBaseName())
                        .trimmed();
    // The chosen types go to the fields workcode1 to workcode9 in list order; when the list is
    // shorter, the remaining fields get an empty type. This must happen before the caches are
    // built, because codeTypes() reads the types from the fields.
    if (!o.workCodeTypes.isEmpty())
        for (int i = 0; i < 9; ++i)
            if (TInternalField *f = ci.workFields.find(QStringLiteral("workcode%1").arg(i + 1)))
                f->fCodeType = i < o.workCodeTypes.size() ? o.workCodeTypes[i] : QString();

    buildWorkCodeCache();
    buildHolderCodeCache();
    loadWorkFallbackCache();
    loadHolderFallbackCache();

    // Works come first because the other phases need their database ids. Holders must be resolved
    // before the lines that name them, and old lines must go before new ones are written, or the
    // new ones would be deleted with them.
    works();
    if (hasHolders) {
        holders();
        removeOldLines();
        copyrightLines();
    }
    recordings();
    subtitles();
    messages();

    // The loops only stop when interrupted; they do not throw, and the rows collected so far are
    // still loaded. This test turns the stop into a failure before the commit, so nothing of the
    // run is kept.
    if (ci.ValidationInterrupted)
        throw EImporterException(txt("Err_UserInterrupt", "Interruption utilisateur"));
    if (o.onTransfer)
        o.onTransfer(true);
    transaction.commit();
    if (o.onTransfer)
        o.onTransfer(false);
}

void ValidationRun::restrictToTisn()
{
    // Without a chosen territory the set stays empty, which retained() and holders() read as no
    // restriction.
    if (!o.restrictTisn.isValid() || o.restrictTisn.isNull())
        return;
    const int tisn = o.restrictTisn.toInt();
    const int cTisn = ci.vAdInTerr.col(QStringLiteral("tisn"));
    const int cWork = ci.vAdInTerr.col(QStringLiteral("idoeu"));
    for (int r = 0; r < ci.vAdInTerr.rowCount(); ++r) {
        const QVariant t = ci.vAdInTerr.value(r, cTisn);
        // The numbers collected are preview ids of works, comparable with column "id" of vOeu.
        if (t.isValid() && t.toInt() == tisn)
            kept.insert(ci.vAdInTerr.value(r, cWork).toInt());
    }
}

// Lists the code types of the used key fields, primary ones first. Two types are reported by flags
// instead, since their values come from the table oeu itself. ZuUWI raises both flags because
// LookupWorkCode() falls back from it to the work's own number.
QStringList ValidationRun::codeTypes(const TInternalFieldList &fields, bool &idoeu, bool &zuuwi) const
{
    QStringList types;
    idoeu = zuuwi = false;
    for (impKeyType kt : {ktPrimary, ktUnique})
        for (int i = 0; i < fields.Count(); ++i) {
            const TInternalField *f = fields.GetItem(i);
            if (!f->fused || f->fKeyType != kt)
                continue;
            if (isIdoeuType(f->fCodeType))
                idoeu = true;
            else if (f->fCodeType == QLatin1String("ZuUWI"))
                zuuwi = idoeu = true;
            else
                types << f->fCodeType;
        }
    return types;
}

// Fills DictCacheCO with "type|code" pairs pointing to works, from up to three sources joined in
// one query. Nothing is read when no key field asks for it.
void ValidationRun::buildWorkCodeCache()
{
    bool idoeu = false, zuuwi = false;
    const QStringList types = codeTypes(ci.workFields, idoeu, zuuwi);
    if (types.isEmpty() && !idoeu)
        return;
    QStringList parts;
    std::vector<PgParam> params;
    if (!types.isEmpty()) {
        // Codes of type internal belong to one provider, so those of others are left out: the same
        // internal code may stand for another work there.
        parts << QStringLiteral("SELECT DISTINCT codetype, shortcode(code) AS code, idoeu FROM codesoeuvres "
                                "WHERE codetype = ANY($1::text[]) AND (idthirdparty=$2 OR codetype<>'internal') "
                                "AND codetype IS NOT NULL AND code IS NOT NULL");
        params = {param(textArray(types)), param(o.idthirdparty)};
    }
    // The cast makes the number a text, as the columns of a UNION must agree in type. This part
    // and the next use no parameters, so an empty list is right when they stand alone.
    if (idoeu)
        parts << QStringLiteral("SELECT 'IDOEU', idoeu::varchar(40), idoeu FROM oeu");
    // Stored as typed, a work number compares without its leading zeros as the file's does.
    if (zuuwi)
        parts << QStringLiteral("SELECT 'ZuUWI', shortcode(codezuuwi), idoeu FROM oeu");
    // Of two works with one code, the later one answers, whatever order the server reads them in.
    const kest::db::PgResultPtr r = db.exec(parts.join(QStringLiteral(" UNION ")) + QStringLiteral(" ORDER BY 3"), params);
    // insert() replaces an earlier entry and the rows arrive by ascending work id: if works 5 and
    // 9 both hold code 12, the entry ends at 9. Codes left empty by shortening are dropped, as
    // they identify nothing.
    for (int i = 0; i < PQntuples(r.get()); ++i) {
        const QString code = cell(r.get(), i, 1);
        if (!code.isEmpty())
            ci.DictCacheCO.insert(cell(r.get(), i, 0) + u'|' + code, cell(r.get(), i, 2).toInt());
    }
}

// Same scheme as for works, but the two flags are not used: holders are found through codesad
// only. Rows come in the order of idcodead and later ones replace earlier ones, so the last
// recorded holder of a code answers.
void ValidationRun::buildHolderCodeCache()
{
    bool idoeu = false, zuuwi = false;
    const QStringList types = codeTypes(ci.shFields, idoeu, zuuwi);
    if (types.isEmpty())
        return;
    // The file's codes come without their leading zeros: so are the stored ones compared.
    const kest::db::PgResultPtr r =
        db.exec(QStringLiteral("SELECT codetype, shortcode(code), idad FROM codesad WHERE codetype = ANY($1::text[]) "
                               "AND (idthirdparty=$2 OR codetype<>'internal') AND code IS NOT NULL ORDER BY idcodead"),
                {param(textArray(types)), param(o.idthirdparty)});
    for (int i = 0; i < PQntuples(r.get()); ++i) {
        const QString code = cell(r.get(), i, 1);
        if (!code.isEmpty())
            holderCodes.insert(cell(r.get(), i, 0) + u'|' + code, cell(r.get(), i, 2).toInt());
    }
}

// Used both when filling the title cache and when searching it. The two sides must fold alike, or
// equal titles would not meet.
QString titleKey(const QString &title, bool ignoreCase) { return ignoreCase ? title.toCaseFolded() : title; }

// Reads the titles that may stand for a work when no code matches. The strategy narrows the works
// searched: 0 takes all of them, 1 those of a company, 2 those of a group, 3 those with a tag. Any
// other value turns matching by title off.
void ValidationRun::loadWorkFallbackCache()
{
    const TInternalField *fb = ci.workFields.FallBackField;
    if (!fb || fb->fFinalFieldName.isEmpty() || o.titleStrategy < 0 || o.titleStrategy > 3)
        return;
    // The column is one of the field list's own names, never text from the file.
    const QString column = db.quoteIdentifier(fb->fFinalFieldName);
    QString sql;
    std::vector<PgParam> params;
    switch (o.titleStrategy) {
    case 0: sql = QStringLiteral("SELECT idoeu, %1 FROM oeu WHERE %1 IS NOT NULL"); break;
    case 1:
        sql = QStringLiteral("SELECT idoeu, %1 FROM oeu WHERE %1 IS NOT NULL AND idsociete=$1");
        params = {param(o.strategySociete)};
        break;
    case 2:
        sql = QStringLiteral("SELECT idoeu, %1 FROM oeu JOIN oegroupes og USING(idoeu) WHERE idgroupe=$1");
        params = {param(o.strategyGroup)};
        break;
    case 3:
        sql = QStringLiteral("SELECT idoeu, %1 FROM oeu JOIN taglinks USING(idoeu) WHERE idtag=$1");
        params = {param(o.strategyTag)};
        break;
    }
    // arg() fills every %1 with the quoted column, while $1 is left for the server parameter.
    // Ordering by id is what makes the first work of a title a stable choice.
    const kest::db::PgResultPtr r = db.exec(sql.arg(column) + QStringLiteral(" ORDER BY idoeu"), params);
    for (int i = 0; i < PQntuples(r.get()); ++i) {
        // Strategies 2 and 3 do not exclude null titles in their SQL, so they are skipped here.
        if (PQgetisnull(r.get(), i, 1))
            continue;
        const int id = cell(r.get(), i, 0).toInt();
        const QString key = cell(r.get(), i, 1);
        // Every work is listed, including those sharing a title, because the manual choice needs
        // them all. The hash below keeps just one per title.
        ci.vFallBackO.push_back({id, key});
        // The first work of a title answers.
        const QString folded = titleKey(key, o.ignoreCase);
        if (!titles.contains(folded))
            titles.insert(folded, id);
    }
}

// Unlike titles, the texts are compared exactly, and of several holders with one text the highest
// idad answers, since insert() replaces and the rows come in ascending order.
void ValidationRun::loadHolderFallbackCache()
{
    const TInternalField *fb = ci.shFields.FallBackField;
    if (!fb || fb->fFinalFieldName.isEmpty())
        return;
    const QString column = db.quoteIdentifier(fb->fFinalFieldName);
    const kest::db::PgResultPtr r =
        db.exec(QStringLiteral("SELECT idad, %1 FROM ad WHERE %1 IS NOT NULL ORDER BY idad").arg(column), {});
    for (int i = 0; i < PQntuples(r.get()); ++i)
        holderTexts.insert(cell(r.get(), i, 1), cell(r.get(), i, 0).toInt());
}

// ---------------------------------------------------------------- phase 1: works

void ValidationRun::openGroup(int row)
{
    // A group stays open while consecutive works carry the same sheet name. Sheets A, A, B give
    // two groups, "name - A" and "name - B"; if A came back after B, a third would be opened.
    const QString sheet = ci.vOeu.value(row, QStringLiteral("Onglet")).toString();
    if (groupOpen && sheet == groupSheet)
        return;
    // Tested here and not at the start, so the choice is required only once a work is actually
    // retained.
    if (!o.idtypegroupe.isValid() || o.idtypegroupe.isNull())
        throw EImporterException(txt("Err_NoGroupType", "Le type du groupe n'est pas choisi"));
    groupOpen = true;
    groupSheet = sheet;
    const QString name = sheet.isEmpty() || sheet == QLatin1String("N/A") ? groupName
                                                                          : groupName + QStringLiteral(" - ") + sheet;
    idgroupe = exec(QStringLiteral("INSERT INTO groupes (nom,idtypegroupe) VALUES (:nom, :grouptype) RETURNING idgroupe"),
                    {{"nom", name}, {"grouptype", o.idtypegroupe}}, true);
    // Membership is tracked per group, so a work met again under another sheet can join that group
    // too.
    groupWorks.clear();
}

// Resolves each retained row to a work id, by codes, then by title, else by creating the work.
// Works are inserted or updated at once, as their ids are needed. Codes, memberships, tags and
// subtitles are collected and loaded at the end, when the works they refer to exist.
void ValidationRun::works()
{
    QElapsedTimer clock;
    clock.start();
    TPreviewTable &oeu = ci.vOeu;
    // Mode 1 fills what is empty, mode 2 overwrites, and 0 leaves found works alone.
    const bool updating = o.updateWorks == 1 || o.updateWorks == 2;
    {
        // qOeu: a found work is written only when it is among the stored works.
        QStringList columns{QStringLiteral("idoeu")};
        // The values are fetched only when they will be compared. Without updating, the ids alone
        // are enough to know which works exist.
        if (updating) {
            for (const WorkColumn &c : kWorkColumns)
                columns << QLatin1String(c.column);
            columns << QStringLiteral("cocv");
        }
        const kest::db::PgResultPtr r = db.exec(QStringLiteral("SELECT ") + columns.join(u',') + QStringLiteral(" FROM oeu"), {});
        const int n = PQntuples(r.get());
        storedWorks.reserve(n);
        for (int i = 0; i < n; ++i) {
            std::vector<QString> values;
            values.reserve(size_t(columns.size() - 1));
            for (int c = 1; c < columns.size(); ++c)
                values.push_back(cell(r.get(), i, c));
            storedWorks.insert(cell(r.get(), i, 0).toInt(), std::move(values));
        }
    }

    // Internal-number mode: the file names works by their own numbers.
    bool internalMode = false;
    for (int i = 0; i < ci.workFields.Count(); ++i) {
        TInternalField *f = ci.workFields.GetItem(i);
        // The type is normalised to capitals because cache keys are compared exactly and the cache
        // stores work numbers under "IDOEU".
        if (f->fused && f->fKeepMe && (f->fKeyType == ktPrimary || f->fKeyType == ktUnique) && isIdoeuType(f->fCodeType)) {
            internalMode = true;
            f->fCodeType = QStringLiteral("IDOEU");
        }
    }
    TInternalField *fb = ci.workFields.FallBackField;
    const bool useTitles = o.titleStrategy >= 0 && o.titleStrategy <= 3 && fb && fb->fKeepMe && fb->flink >= 0;
    const QVariant idthirdparty = o.idthirdparty;

    const int count = oeu.rowCount();
    for (int row = 0; row < count && !ci.ValidationInterrupted; ++row) {
        step(vbWorks, row + 1, count);
        if (!retained(row))
            continue;
        openGroup(row);

        // Matching by codes, then by the fall-back field.
        int id = -1;
        QString unresolved;
        // All primary fields are tried before any unique one, and the first hit ends the search. A
        // unique code therefore cannot override a match by a primary code.
        if (!ci.DictCacheCO.isEmpty())
            for (impKeyType kt : {ktPrimary, ktUnique}) {
                for (int i = 0; i < ci.workFields.Count() && id < 0; ++i) {
                    const TInternalField *f = ci.workFields.GetItem(i);
                    if (!f->fused || !f->fKeepMe || f->fKeyType != kt || f->flink < 0)
                        continue;
                    const QVariant v = value(f, row);
                    if (!v.isValid())
                        continue;
                    id = ci.LookupWorkCode(f->fCodeType, v.toString());
                    // Remembered for the message below, which tells the user which work number the
                    // file asked for.
                    if (id < 0 && isIdoeuType(f->fCodeType))
                        unresolved = v.toString();
                }
                if (id >= 0)
                    break;
            }
        if (id < 0 && useTitles && !ci.vFallBackO.empty() && value(fb, row).isValid()) {
            const auto hit = titles.constFind(titleKey(value(fb, row).toString(), o.ignoreCase));
            const bool titleFound = hit != titles.constEnd();
            // Mode 0 asks for each work no code matched, mode 1 only when the title is known, and
            // mode 2 takes the known title's work without asking. In other cases the work counts
            // as new.
            if (o.manualMatch == 0 || (o.manualMatch == 1 && titleFound)) {
                // The answer is a work id, -1 for a new work or 0 to stop. Without a callback the
                // work is treated as new.
                id = o.askWork ? o.askWork(row, -1) : -1;
                if (id == 0) {
                    ci.ValidationInterrupted = true;
                    break;
                }
            } else if (o.manualMatch == 2 && titleFound) {
                id = *hit;
            }
        }

        const bool isNew = id < 0;
        // A file that names works by their own numbers must not create any, so an unknown number
        // is reported and the row is marked -1. The later phases skip rows with a negative id.
        if (isNew && internalMode) {
            line(Fmt(txt("Err_UnknownWork", "Oeuvre inconnue : %s"), unresolved));
            oeu.setValue(row, cRealIdoeu, -1);
            continue;
        }
        const auto stored = isNew ? storedWorks.end() : storedWorks.find(id);
        // A found work needs its stored values for the comparison, so one missing from storedWorks
        // is linked but not updated. Works created earlier in this run are in the hash and can be
        // completed by a later row.
        const bool writing = isNew || (updating && stored != storedWorks.end());

        // Columns.
        Assignments sets;
        if (writing) {
            for (int c = 0; c < kWorkColumnCount; ++c) {
                const WorkColumn &wc = kWorkColumns[c];
                const QVariant v = wc.preview ? oeu.value(row, QLatin1String(wc.preview)) : o.idsociete;
                // An empty cell in the file does not erase a stored value.
                if (!v.isValid() || v.isNull())
                    continue;
                if (isNew) {
                    sets.set(QLatin1String(wc.column), v);
                    continue;
                }
                const QString &was = (*stored)[size_t(c)];
                bool write = true;
                // With "Old" stored and "New" in the file, a Text column is kept in mode 1 and
                // overwritten in mode 2; equal texts are not written again. Date columns are
                // written without comparison. The company is replaced in both modes when it
                // differs. Different counts a stored empty text as a value, whereas Text counts it
                // as missing.
                switch (wc.rule) {
                case Rule::Text: write = !(o.updateWorks == 1 && !was.isEmpty()) && was != v.toString(); break;
                case Rule::Date: write = !(o.updateWorks == 1 && !was.isNull()); break;
                case Rule::Company: write = was.isNull() || was.toLongLong() != v.toLongLong(); break;
                case Rule::Different: write = !(o.updateWorks == 1 && !was.isNull()) && was != v.toString(); break;
                }
                if (write)
                    sets.set(QLatin1String(wc.column), v);
            }
        }

        // Codes: those no work has yet are added; a primary or "CoCv" code fills cocv.
        std::vector<std::pair<QString, QString>> newCodes;
        QSet<QString> rowCodes;
        // Starts from the stored value so that mode 1 can see whether it is already filled.
        QString cocv = isNew || !writing ? QString() : (*stored)[size_t(kCocv)];
        bool cocvSet = false;
        // Only string fields that are used, kept and part of a key can give codes. Work numbers
        // are left out because they are the work's own id, and ISRC codes when the file brings
        // recordings.
        for (int i = 0; i < ci.workFields.Count(); ++i) {
            const TInternalField *f = ci.workFields.GetItem(i);
            if (!f->fused || !f->fKeepMe || f->flink < 0 || f->ftype != iftString
                || (f->fKeyType != ktPrimary && f->fKeyType != ktUnique))
                continue;
            const QVariant v = value(f, row);
            if (isNullOrEmpty(v) || isIdoeuType(f->fCodeType)
                || (hasPhonos && f->fCodeType.compare(QLatin1String("ISRC"), Qt::CaseInsensitive) == 0))
                continue;
            const QString code = v.toString();
            const QString key = f->fCodeType + u'|' + kest::core::StripLeadingZeros(code);
            // The key ignores leading zeros: if two fields of one type hold "0012" and "12", only
            // the first spelling is added. A code that already leads to a work, whichever one, is
            // not added again.
            if (ci.LookupWorkCode(f->fCodeType, code) == -1 && !rowCodes.contains(key)) {
                rowCodes.insert(key);
                newCodes.emplace_back(f->fCodeType, code);
            }
            // New codes were collected just above and are stored even when works are not updated;
            // only the cocv column is subject to the update mode.
            if (!isNew && o.updateWorks == 0)
                continue;
            if (writing && (f->fCodeType == QLatin1String("CoCv") || f->fKeyType == ktPrimary)) {
                // In mode 2 each qualifying field replaces the previous one, so the last one wins.
                // Otherwise the first one fills an empty value and the others are ignored.
                if (cocv.isEmpty() || o.updateWorks == 2) {
                    cocv = code;
                    cocvSet = true;
                }
            }
        }
        if (cocvSet)
            sets.set(QStringLiteral("cocv"), cocv);

        if (isNew) {
            id = insertReturning(QStringLiteral("oeu"), sets, QStringLiteral("idoeu"));
            created.insert(id);
            oeu.setValue(row, cIsNew, true);
            // Records what was just written, so that a later row reaching the same work is
            // compared with it. Columns that were not set stay null, which the rules read as
            // missing.
            std::vector<QString> values(size_t(kWorkColumnCount + 1));
            if (updating) {
                for (int c = 0; c < kWorkColumnCount; ++c)
                    for (const auto &[column, v] : sets.items)
                        if (column == QLatin1String(kWorkColumns[c].column))
                            values[size_t(c)] = v.toString();
                values[size_t(kCocv)] = cocvSet ? cocv : QString();
            }
            storedWorks.insert(id, updating ? std::move(values) : std::vector<QString>());
        } else if (writing && !sets.empty()) {
            update(QStringLiteral("oeu"), QStringLiteral("idoeu"), id, sets);
            // The stored copy follows the update for the same reason: the next row matching this
            // work must not compare with outdated values.
            for (int c = 0; c < kWorkColumnCount; ++c)
                for (const auto &[column, v] : sets.items)
                    if (column == QLatin1String(kWorkColumns[c].column))
                        (*stored)[size_t(c)] = v.toString();
            if (cocvSet)
                (*stored)[size_t(kCocv)] = cocv;
        }
        const QString title = oeu.value(row, cTitle).toString().left(50);
        for (const auto &[type, code] : newCodes) {
            workCodes.add({id, type, code, idthirdparty, title, idimport});
            // The code rows reach the database only at the end of the phase, so the cache is what
            // lets later rows of the file with the same code find this work instead of creating it
            // again.
            ci.AddToWorkCodeCache(type, code, id);
        }

        // Marks found works whose lines are to be replaced. A work created by an earlier row may
        // enter too; that removes nothing, as this run writes its lines only in phase 3.
        if (hasHolders && !isNew && (o.updateAD == 1 || o.updateAD == 2))
            toClean.insert(id);
        // Found works join the group too, unless the option limits it to new ones. The set
        // prevents a second membership when several rows lead to the same work.
        if ((isNew || !o.onlyNewWorksAddedToGroup) && !groupWorks.contains(id)) {
            groupWorks.insert(id);
            memberships.add({id, idgroupe});
        }
        if ((isNew || !o.addTagToNewWorksOnly) && o.idtag.isValid() && !o.idtag.isNull())
            tagLinks.add({o.idtag, id});
        const QVariant subtitle = oeu.value(row, QStringLiteral("subtitle"));
        // Only for new works; the ones found get their subtitles from the detail table alone.
        if (isNew && !isNullOrEmpty(subtitle))
            ownSubtitles.add({id, subtitle});

        oeu.setValue(row, cRealIdoeu, id);
        ci.DictIdoeu.insert(id, oeu.value(row, cId).toInt());
        // A new work can be found by title from the next row on. An earlier work with the same
        // title keeps precedence, as in loadWorkFallbackCache().
        if (isNew && fb && fb->flink >= 0 && value(fb, row).isValid()) {
            const QString key = value(fb, row).toString();
            ci.vFallBackO.push_back({id, key});
            if (!titles.contains(titleKey(key, o.ignoreCase)))
                titles.insert(titleKey(key, o.ignoreCase), id);
        }
    }
    step(vbWorks, count, count);
    phaseLine(1, clock);
    // Loaded after the loop because the works must exist first. Each column list repeats the order
    // used in the matching add() call above.
    load(QStringLiteral("oegroupes"), {QStringLiteral("idoeu"), QStringLiteral("idgroupe")}, memberships);
    load(QStringLiteral("taglinks"), {QStringLiteral("idtag"), QStringLiteral("idoeu")}, tagLinks);
    load(QStringLiteral("subtitles"), {QStringLiteral("idoeu"), QStringLiteral("title")}, ownSubtitles);
    load(QStringLiteral("codesoeuvres"),
         {QStringLiteral("idoeu"), QStringLiteral("codetype"), QStringLiteral("code"), QStringLiteral("idthirdparty"),
          QStringLiteral("titre"), QStringLiteral("idimport")},
         workCodes);
}

// ---------------------------------------------------------------- phase 2: rights holders

void ValidationRun::holders()
{
    // Resolves each holder row to a holder id, by codes and then by the fall-back text, or creates
    // the holder. The result goes into holderOfRow for phase 3. Names and codes follow the pattern
    // of works(), but a found holder is only completed, not overwritten.
    QElapsedTimer clock;
    clock.start();
    {
        const kest::db::PgResultPtr r =
            db.exec(QStringLiteral("SELECT idad,nom,lastname,firstname,externalname,societede,societedr,controlled FROM ad"), {});
        const int n = PQntuples(r.get());
        storedHolders.reserve(n);
        for (int i = 0; i < n; ++i) {
            StoredHolder h;
            for (int c = 0; c < 6; ++c)
                h.names[c] = cell(r.get(), i, c + 1);
            h.controlled = cell(r.get(), i, 7);
            storedHolders.insert(cell(r.get(), i, 0).toInt(), h);
        }
    }
    QHash<int, QString> societies;
    // Maps society numbers to names. Without the lookup query the map stays empty and the file's
    // society values are written as they come.
    if (kest::core::DM && kest::core::DM->qSPRD) {
        kest::db::PgQuery *s = kest::core::DM->qSPRD;
        if (!s->isActive())
            s->open();
        for (int r = 0; r < s->recordCount(); ++r)
            societies.insert(s->valueAt(r, s->fieldIndex(QStringLiteral("idsprd"))).toInt(),
                             s->valueAt(r, s->fieldIndex(QStringLiteral("name"))).toString());
    }

    TPreviewTable &ad = ci.vAd;
    const int cIdad = ad.col(QStringLiteral("idad"));
    const int cWork = ad.col(QStringLiteral("idoeu"));
    const int cName = ad.col(QStringLiteral("name"));
    TInternalField *fb = ci.shFields.FallBackField;
    const QString fbColumn = fb ? (fb->fFinalFieldName.isEmpty() ? fb->fname : fb->fFinalFieldName) : QString();
    // An IPI number whose check key fails is treated as absent, both when searching for a holder
    // and when storing codes, so a mistyped number cannot link two persons.
    auto ipiRefused = [](const TInternalField *f, const QString &v) {
        return f->fCodeType == QLatin1String("IPI") && !kest::core::IsCheckKey101Valid(v);
    };

    const int count = ad.rowCount();
    for (int row = 0; row < count && !ci.ValidationInterrupted; ++row) {
        step(vbHolders, row + 1, count);
        if (!kept.isEmpty() && !kept.contains(ad.value(row, cWork).toInt()))
            continue;

        int idad = -1;
        // Primary codes take precedence over unique ones, as for works. The zeros are stripped
        // because the cache was built from shortened codes.
        if (!holderCodes.isEmpty())
            for (impKeyType kt : {ktPrimary, ktUnique}) {
                for (int i = 0; i < ci.shFields.Count() && idad < 0; ++i) {
                    const TInternalField *f = ci.shFields.GetItem(i);
                    if (!f->fused || !f->fKeepMe || f->fKeyType != kt || f->flink < 0)
                        continue;
                    const QVariant v = value(f, row);
                    if (isNullOrEmpty(v) || ipiRefused(f, v.toString()))
                        continue;
                    idad = holderCodes.value(f->fCodeType + u'|' + kest::core::StripLeadingZeros(v.toString()), -1);
                }
                if (idad >= 0)
                    break;
            }
        // The text is used only when codes found nobody and the field is kept by the user.
        if (idad < 0 && fb && fb->fKeepMe && fb->flink >= 0 && !isNullOrEmpty(value(fb, row)))
            idad = holderTexts.value(value(fb, row).toString(), -1);

        const bool isNew = idad < 0;
        const auto stored = isNew ? storedHolders.end() : storedHolders.find(idad);
        const bool writing = isNew || (o.updateAD != 0 && stored != storedHolders.end());
        Assignments sets;
        if (writing)
            for (int c = 0; c < 6; ++c) {
                const QVariant v = ad.value(row, QLatin1String(kHolderColumns[c].first));
                // For a found holder, a column that already has text is left alone, whatever the
                // mode; a new one takes every value the file gives.
                if (!v.isValid() || (!isNew && !(*stored).names[c].isEmpty()))
                    continue;
                QVariant written = v;
                // Entries 4 and 5 are the two society columns. If the file gives "12" and the
                // lookup knows society 12, its name is written; an unknown number or a plain text
                // is written as it came.
                if (c >= 4) {
                    const int society = kest::StrToIntOrZero(v.toString());
                    if (society > 0 && societies.contains(society))
                        written = societies.value(society);
                }
                sets.set(QLatin1String(kHolderColumns[c].second), written);
            }

        std::vector<std::pair<QString, QString>> newCodes;
        QSet<QString> rowCodes;
        for (int i = 0; i < ci.shFields.Count(); ++i) {
            const TInternalField *f = ci.shFields.GetItem(i);
            if (!f->fused || !f->fKeepMe || f->flink < 0 || (f->fKeyType != ktPrimary && f->fKeyType != ktUnique))
                continue;
            const QVariant v = value(f, row);
            if (isNullOrEmpty(v) || ipiRefused(f, v.toString()))
                continue;
            const QString code = v.toString();
            const QString key = f->fCodeType + u'|' + kest::core::StripLeadingZeros(code);
            if (!holderCodes.contains(key) && !rowCodes.contains(key)) {
                rowCodes.insert(key);
                newCodes.emplace_back(f->fCodeType, code);
            }
            if (!isNew && o.updateWorks == 0)
                continue;
            if (writing && f->fCodeType == QLatin1String("CoAd"))
                sets.set(QStringLiteral("codecle"), code);
            if (writing && f->fCodeType == QLatin1String("IPI"))
                sets.set(QStringLiteral("codecae"), code);
        }

        if (isNew) {
            idad = insertReturning(QStringLiteral("ad"), sets, QStringLiteral("idad"));
            StoredHolder h;
            // Keeps the stored copy in step, so a later row that finds this holder fills only what
            // is still empty.
            for (int c = 0; c < 6; ++c)
                for (const auto &[column, v] : sets.items)
                    if (column == QLatin1String(kHolderColumns[c].second))
                        h.names[c] = v.toString();
            storedHolders.insert(idad, h);
        } else if (writing && !sets.empty()) {
            update(QStringLiteral("ad"), QStringLiteral("idad"), idad, sets);
            for (int c = 0; c < 6; ++c)
                for (const auto &[column, v] : sets.items)
                    if (column == QLatin1String(kHolderColumns[c].second))
                        (*stored).names[c] = v.toString();
        }
        const QString name = ad.value(row, cName).toString();
        for (const auto &[type, code] : newCodes) {
            // Entered before the length test: a code too long to store still lets later rows of
            // this file find the holder. At 20 characters a code is stored, at 21 it is only
            // reported.
            holderCodes.insert(type + u'|' + kest::core::StripLeadingZeros(code), idad);
            if (code.size() > kHolderCodeWidth) {
                line(Fmt(txt("Err_HolderCodeTooLong", "Code trop long, non enregistré : %s (%s : %s)"), name, type, code));
                continue;
            }
            holderCodeRows.add({idad, type, code, o.idthirdparty, idimport});
        }

        const int rowId = ad.value(row, cIdad).toInt();
        QVariant controlled;
        if (!isNew && stored != storedHolders.end() && !(*stored).controlled.isNull())
            controlled = (*stored).controlled == QLatin1String("t");
        holderOfRow.insert(rowId, {idad, isNew, controlled});
        ad.setValue(row, QStringLiteral("realidad"), idad);
        ad.setValue(row, QStringLiteral("isnew"), isNew);

        // Registers the text of a new holder. When the fall-back field is kept, a known text would
        // already have matched above; the conflict arises when the user does not keep the field.
        // Creating a second holder with the same text would make later matching ambiguous, so the
        // whole run is given up.
        if (isNew && fb && fb->flink >= 0 && !isNullOrEmpty(value(fb, row))) {
            const QString text = value(fb, row).toString();
            if (holderTexts.contains(text)) {
                const QString message = Fmt(QStringLiteral("%s : %s (Fallback sur le champ %s, idad=%d)"),
                                            txt("Err_DuplicateFallback", "Clé de correspondance en double"), name,
                                            fbColumn, rowId);
                if (o.showMessage)
                    o.showMessage(message);
                throw EImporterException(message);
            }
            holderTexts.insert(text, idad);
        }
    }
    step(vbHolders, count, count);
    phaseLine(2, clock);
    // Sent after the loop, once every holder exists. The column list must match the order of
    // holderCodeRows.add().
    load(QStringLiteral("codesad"),
         {QStringLiteral("idad"), QStringLiteral("codetype"), QStringLiteral("code"), QStringLiteral("idthirdparty"),
          QStringLiteral("idimport")},
         holderCodeRows);
}

void ValidationRun::removeOldLines()
{
    // The bulk deletion and the reset of markers run with the audit switched off; it is switched
    // on again before the new lines are written.
    kest::core::SkipAuditOn(db);
    // A table left by earlier work on the same connection would make the creation fail.
    db.exec(QStringLiteral("DROP TABLE IF EXISTS tmp_oeutoclean"), {});
    db.exec(QStringLiteral("CREATE TEMP TABLE tmp_oeutoclean (idoeu INTEGER)"), {});
    CopyRows works;
    for (int id : std::as_const(toClean))
        works.add({id});
    load(QStringLiteral("tmp_oeutoclean"), {QStringLiteral("idoeu")}, works);
    // Mode 1 removes only the lines this provider supplied, mode 2 those of all providers. In the
    // other modes works() put nothing in toClean, so there is nothing to delete.
    if (o.updateAD == 1)
        db.exec(QStringLiteral("DELETE FROM copyrightad WHERE idoeu IN (SELECT idoeu FROM tmp_oeutoclean) "
                               "AND idthirdparty=$1"),
                {param(o.idthirdparty)});
    else if (o.updateAD == 2)
        db.exec(QStringLiteral("DELETE FROM copyrightad WHERE idoeu IN (SELECT idoeu FROM tmp_oeutoclean)"), {});
    db.exec(QStringLiteral("DROP TABLE IF EXISTS tmp_oeutoclean"), {});
    // The markers of earlier imports go before this run writes its own.
    db.exec(QStringLiteral("UPDATE copyrightad SET tmpmatchparent=NULL WHERE tmpmatchparent IS NOT NULL"), {});
    kest::core::SkipAuditOff(db);
}

// ---------------------------------------------------------------- phase 3: copyright lines

void ValidationRun::copyrightLines()
{
    QElapsedTimer clock;
    clock.start();
    QHash<int, int> territories;   // tisn → idterritoire
    {
        // The descending order together with a replacing insert() means that, of several
        // territories with one number, the lowest idterritoire is used.
        const kest::db::PgResultPtr r = db.exec(QStringLiteral("SELECT tisn, idterritoire FROM territoires "
                                                               "WHERE tisn IS NOT NULL ORDER BY idterritoire DESC"), {});
        for (int i = 0; i < PQntuples(r.get()); ++i)
            territories.insert(cell(r.get(), i, 0).toInt(), cell(r.get(), i, 1).toInt());
    }
    QSet<int> hadLines;   // qOeuWithCopyright
    // Mode 3 writes lines only for works that had none. The set is read before this run adds its
    // own, so it reflects the state before the import.
    if (o.updateAD == 3) {
        const kest::db::PgResultPtr r = db.exec(QStringLiteral("SELECT DISTINCT idoeu FROM copyrightad"), {});
        for (int i = 0; i < PQntuples(r.get()); ++i)
            hadLines.insert(cell(r.get(), i, 0).toInt());
    }

    TPreviewTable &oeu = ci.vOeu;
    TPreviewTable &lines = ci.vAdInOeu;
    TPreviewTable &terr = ci.vAdInTerr;
    const int lId = lines.col(QStringLiteral("id")), lIdad = lines.col(QStringLiteral("idad")),
              lRole = lines.col(QStringLiteral("role")), lChain = lines.col(QStringLiteral("chain")),
              lControlled = lines.col(QStringLiteral("controlled")), lCoPub = lines.col(QStringLiteral("IsCoPubManager"));
    const int tTisn = terr.col(QStringLiteral("tisn")), tPerf = terr.col(QStringLiteral("perfcoll")),
              tMech = terr.col(QStringLiteral("mechcoll")), tSync = terr.col(QStringLiteral("synccoll"));
    // The sources of the share boxes' keys 1 to 10: a line column, or (negative) a world share.
    const char *lineSources[11] = {nullptr, "qpdepsacem", "qpdrmsacem", "qpphonosacem", "perfowned", "mechowned",
                                   nullptr, nullptr, "syncowned", nullptr, "specialsplit"};
    int sourceColumn[11];
    // Keys 6, 7 and 9 have no line column and get -1; their values come from the world share of
    // the line. Index 0 is unused, as the keys start at 1.
    for (int k = 0; k <= 10; ++k)
        sourceColumn[k] = lineSources[k] ? lines.col(QLatin1String(lineSources[k])) : -1;
    const QStringList columns{QStringLiteral("idoeu"), QStringLiteral("idad"), QStringLiteral("idimport"),
                              QStringLiteral("role"), QStringLiteral("lettrage"), QStringLiteral("iscontrolled"),
                              QStringLiteral("idthirdparty"), QStringLiteral("iscoedmanager"),
                              QStringLiteral("tmpmatchparent"), QStringLiteral("idterritoire"), QStringLiteral("tisn")};
    CopyRows rows;
    int counter = 0;

    const int count = oeu.rowCount();
    for (int row = 0; row < count && !ci.ValidationInterrupted; ++row) {
        step(vbLines, row + 1, count);
        if (!retained(row))
            continue;
        const QVariant resolved = oeu.value(row, cRealIdoeu);
        if (!resolved.isValid() || resolved.toInt() < 0)
            continue;
        const int idoeu = resolved.toInt();
        // A work this run created is not an existing one, whichever row reached it.
        if (!created.contains(idoeu) && (o.updateAD == 0 || (o.updateAD == 3 && hadLines.contains(idoeu))))
            continue;
        const int workId = oeu.value(row, cId).toInt();
        const auto owner = ci.DictIdoeu.constFind(idoeu);
        if (owner == ci.DictIdoeu.constEnd()) {
            if (o.showMessage)
                o.showMessage(Fmt(QStringLiteral("Erreur: %d not found in DictIdOeu ! Signaler au support technique "
                                                 "avec le fichier incriminé"),
                                  idoeu));
            continue;
        }
        // When rows with preview ids 3 and 8 both resolved to work 500, DictIdoeu holds 8 for it,
        // so only row 8 writes lines. Without this test the work would get the lines of both.
        if (*owner != workId)
            continue;

        QVector<int> workLines = lines.rowsWhere(QStringLiteral("idoeu"), workId);
        // Lines are written in id order, with those lacking an id first. The stable sort keeps the
        // table's order among equals, so the numbering of the markers is repeatable.
        std::stable_sort(workLines.begin(), workLines.end(), [&](int a, int b) {
            const QVariant x = lines.value(a, lId), y = lines.value(b, lId);
            return !x.isValid() ? y.isValid() : (y.isValid() && x.toLongLong() < y.toLongLong());
        });
        for (int l : workLines) {
            // The marker links territory lines to their main line. For import 7, a first line with
            // two territories gives "7-1" to all three rows; the counter advances for territory
            // lines too, so the next main line gets "7-4".
            ++counter;
            const QString marker = QStringLiteral("%1-%2").arg(idimport).arg(counter);
            const auto holder = holderOfRow.constFind(lines.value(l, lIdad).toInt());
            // A line whose holder was not resolved in phase 2 has nobody to belong to, so the run
            // is abandoned instead of dropping the line.
            if (holder == holderOfRow.constEnd())
                throw EImporterException(Fmt(txt("Err_LineWithoutHolder", "Ligne %d de l'oeuvre %d sans ayant droit"),
                                             lines.value(l, lId).toInt(), workId));
            // The file's own flag comes first, then the one stored for the holder, then false, so
            // the column is always filled.
            QVariant controlled = lines.value(l, lControlled);
            if (!controlled.isValid())
                controlled = holder->controlled;
            if (!controlled.isValid())
                controlled = false;
            const QVariant coPub = lines.value(l, lCoPub);
            const QVariant role = lines.value(l, lRole);
            const QVariant chain = lines.value(l, lChain);
            // Shares are attached by the line's id; a line without one cannot have any.
            const QVector<int> shares = lines.value(l, lId).isValid()
                                            ? terr.rowsWhere(QStringLiteral("idadinoeu"), lines.value(l, lId).toLongLong())
                                            : QVector<int>();
            int world = -1;
            for (int t : shares) {
                const QVariant tisn = terr.value(t, tTisn);
                // The first world share is taken. When territories are ignored, the first share of
                // the line stands for the whole world, whatever its number.
                if (o.ignoreTerritories || !tisn.isValid() || tisn.toInt() == kWorldTisn) {
                    world = t;
                    break;
                }
            }
            // These eleven values follow the names in columns. The last two, the territory and its
            // number, stay empty: that is what makes this the main line.
            QVariantList main{idoeu, holder->realidad, idimport, role, chain, controlled, o.idthirdparty,
                              coPub.isValid() ? coPub : QVariant(false), marker, QVariant(), QVariant()};
            for (int i = 0; i < 10; ++i) {
                // The key at index i picks the source for column i. A key of 1 at index 0 copies
                // the line's qpdepsacem, and a key of 6 at index 5 the world share's perfcoll. A
                // key outside 1 to 10 leaves the column null, as does a collection key when the
                // line has no world share.
                const int key = o.shareKeys[size_t(i)];
                QVariant v;
                if (key >= 1 && key <= 10) {
                    if (sourceColumn[key] >= 0)
                        v = lines.value(l, sourceColumn[key]);
                    else if (world >= 0)
                        v = terr.value(world, key == 6 ? tPerf : key == 7 ? tMech : tSync);
                }
                main << v;
            }
            rows.add(main);
            // The line's only share was already used as the world share, so there are no separate
            // territories to write.
            if (o.ignoreTerritories)
                continue;
            for (int t : shares) {
                const QVariant tisn = terr.value(t, tTisn);
                if (!tisn.isValid() || tisn.toInt() == kWorldTisn)
                    continue;
                // An unknown territory stops the run, as the line could not be attached to it.
                const auto territory = territories.constFind(tisn.toInt());
                if (territory == territories.constEnd())
                    throw EImporterException(Fmt(QStringLiteral("Unknown TisN : %d"), tisn.toInt()));
                ++counter;
                // A territory line repeats the work, holder, role and marker of its main line, but
                // it is never flagged as co-publishing manager.
                QVariantList local{idoeu, holder->realidad, idimport, role, chain, controlled, o.idthirdparty, false,
                                   marker, *territory, tisn};
                // Only the three collection shares exist per territory. They go to the columns of
                // the same name whatever the share keys say, and the other seven stay null.
                for (int i = 0; i < 10; ++i) {
                    const QString column = QLatin1String(CatalogueImport::ShareColumns[size_t(i)]);
                    local << (column == QLatin1String("perfcoll")   ? terr.value(t, tPerf)
                              : column == QLatin1String("mechcoll") ? terr.value(t, tMech)
                              : column == QLatin1String("synccoll") ? terr.value(t, tSync)
                                                                    : QVariant());
                }
                rows.add(local);
            }
        }
    }
    step(vbLines, count, count);
    // Eleven fixed columns plus ten shares make the 21 values that each row above holds, in this
    // order.
    QStringList all = columns;
    for (const char *c : CatalogueImport::ShareColumns)
        all << QLatin1String(c);
    load(QStringLiteral("copyrightad"), all, rows);
    phaseLine(3, clock);
}

// ---------------------------------------------------------------- recordings, subtitles, messages

void ValidationRun::eachWorkDetail(ValidationBar bar, const TPreviewTable &table,
                                   const std::function<void(int, const QVariant &, const QVector<int> &)> &fn)
{
    // Common walk of the last three phases. The detail rows are found by the work's preview id,
    // while the callback gets the database id to write. The callback also runs for a work without
    // details, with an empty list. An empty table ends the walk before any progress is reported.
    const TPreviewTable &oeu = ci.vOeu;
    const int count = oeu.rowCount();
    if (table.rowCount() == 0)
        return;
    for (int row = 0; row < count && !ci.ValidationInterrupted; ++row) {
        step(bar, row + 1, count);
        const QVariant id = oeu.value(row, cRealIdoeu);
        if (!retained(row) || !id.isValid() || id.toInt() < 0)
            continue;
        fn(row, id, table.rowsWhere(QStringLiteral("idoeu"), oeu.value(row, cId).toLongLong()));
    }
}

// Stores recordings as codes of type ISRC in the same table as work codes. They can meet codes
// already there, which COPY could not skip, so they go through an INSERT that ignores conflicts.
void ValidationRun::recordings()
{
    QElapsedTimer clock;
    clock.start();
    // A recording the work already has is left as it is.
    const QStringList recordingColumns{QStringLiteral("idoeu"),      QStringLiteral("idimport"),
                                       QStringLiteral("codetype"),   QStringLiteral("code"),
                                       QStringLiteral("titre"),      QStringLiteral("idthirdparty"),
                                       QStringLiteral("albumref"),   QStringLiteral("albumtitle"),
                                       QStringLiteral("numpiste"),   QStringLiteral("duree"),
                                       QStringLiteral("anneefix"),   QStringLiteral("label"),
                                       QStringLiteral("interprete"), QStringLiteral("codetempo")};
    // One type per column, in the order of recordingColumns; the values collected below must
    // follow the same order.
    ArrayRows recordingRows({"int", "int", "text", "text", "text", "int", "text", "text", "int", "int", "int", "text",
                             "text", "text"});
    const TPreviewTable &p = ci.vPhono;
    eachWorkDetail(vbPhonos, p, [&](int, const QVariant &id, const QVector<int> &details) {
        for (int r : details) {
            const QVariant isrc = p.value(r, QStringLiteral("isrc"));
            // The ISRC is the code being stored, so a recording without one cannot be kept.
            if (isNullOrEmpty(isrc))
                continue;
            QVariantList values{id, idimport, QStringLiteral("ISRC"), isrc, p.value(r, QStringLiteral("versiontitle")),
                                o.idthirdparty};
            for (const char *c : {"albumref", "albumtitle", "numpiste", "duree", "anneefix", "label", "interprete",
                                  "codetempo"})
                values << p.value(r, QLatin1String(c));
            recordingRows.add(values);
            insertRows(QStringLiteral("codesoeuvres"), recordingColumns, recordingRows, kNoConflict, false);
        }
    });
    // Sends the remainder: the calls inside the loop send only once 5000 rows have gathered.
    insertRows(QStringLiteral("codesoeuvres"), recordingColumns, recordingRows, kNoConflict, true);
    phaseLine(4, clock);
}

// Adds the subtitles of the detail table. For the title "A" and the details "A", "B", "B" and an
// empty one, only "B" is sent. The subtitle that works() already stored for a new work is covered
// by the conflict clause.
void ValidationRun::subtitles()
{
    QElapsedTimer clock;
    clock.start();
    const TPreviewTable &s = ci.vSubtitles;
    // A subtitle the work already has is left as it is.
    const QStringList subtitleColumns{QStringLiteral("idoeu"), QStringLiteral("title")};
    ArrayRows subtitleRows({"int", "text"});
    eachWorkDetail(vbSubtitles, s, [&](int row, const QVariant &id, const QVector<int> &details) {
        // Starting the set with the main title keeps it from being stored as its own subtitle. The
        // comparison is exact, so a different case counts as another title.
        QSet<QString> written{ci.vOeu.value(row, cTitle).toString()};
        for (int r : details) {
            const QString title = s.value(r, QStringLiteral("title")).toString();
            if (title.isEmpty() || written.contains(title))
                continue;
            subtitleRows.add({id, title});
            insertRows(QStringLiteral("subtitles"), subtitleColumns, subtitleRows, kNoConflict, false);
            written.insert(title);
        }
    });
    insertRows(QStringLiteral("subtitles"), subtitleColumns, subtitleRows, kNoConflict, true);
    phaseLine(5, clock);
}

// Every message is a new row tied to this import, so no conflict is expected and a plain bulk load
// is enough.
void ValidationRun::messages()
{
    QElapsedTimer clock;
    clock.start();
    const TPreviewTable &m = ci.vMessages;
    CopyRows rows;
    eachWorkDetail(vbMessages, m, [&](int, const QVariant &id, const QVector<int> &details) {
        for (int r : details)
            rows.add({idimport, id, o.idthirdparty, m.value(r, QStringLiteral("result")), m.value(r, QStringLiteral("code")),
                      m.value(r, QStringLiteral("detaildate")), m.value(r, QStringLiteral("message"))});
    });
    load(QStringLiteral("importdetails"),
         {QStringLiteral("idimport"), QStringLiteral("idoeu"), QStringLiteral("idthirdparty"), QStringLiteral("ackcode"),
          QStringLiteral("code"), QStringLiteral("detaildate"), QStringLiteral("message")},
         rows);
    phaseLine(5, clock);
}

} // namespace

// ---------------------------------------------------------------- CatalogueImport

int CatalogueImport::LookupWorkCode(const QString &codeType, const QString &code) const
{
    // A code that is empty once its leading zeros are gone identifies no work and is never found.
    const QString shortCode = kest::core::StripLeadingZeros(code);
    if (shortCode.isEmpty())
        return -1;
    const auto it = DictCacheCO.constFind(codeType + u'|' + shortCode);
    if (it != DictCacheCO.constEnd())
        return *it;
    // A ZuUWI code may be the work's own number: "00123" is tried as "ZuUWI|123" and then as
    // "IDOEU|123". Other types have no second try.
    if (codeType == QLatin1String("ZuUWI"))
        return DictCacheCO.value(QStringLiteral("IDOEU|") + shortCode, -1);
    return -1;
}

// Builds the key exactly as LookupWorkCode() does; the two must change together. An existing entry
// for the code is replaced.
void CatalogueImport::AddToWorkCodeCache(const QString &codeType, const QString &code, int idoeu)
{
    DictCacheCO.insert(codeType + u'|' + kest::core::StripLeadingZeros(code), idoeu);
}

// Runs one validation and reports every standard exception through the result instead of letting
// it out. The caller must look at ok and error, and the messages gathered before a failure are
// kept.
ValidationResult CatalogueImport::RunValidation(const ValidationOptions &options)
{
    ValidationResult result;
    QElapsedTimer clock;
    clock.start();
    try {
        if (!m_connection)
            throw EImporterException(QStringLiteral("Pas de connexion"));
        ValidationRun run(*this, *m_connection, options, result);
        run.run();
        result.ok = true;
    } catch (const EImporterException &e) {
        // Caught separately because these exceptions carry the text meant for the user; others go
        // through ErrorText().
        result.error = e.message();
    } catch (const std::exception &e) {
        result.error = kest::core::ErrorText(e);
    }
    // The import row was rolled back with the rest, so its number must not reach the caller.
    if (!result.ok)
        result.idimport = 0;
    if (result.ok && kest::core::DM) {
        // The lists read committed rows only: a failed run leaves them as they were.
        try {
            kest::core::DM->RefreshViewListeGroupesOeuvres();
            kest::core::DM->RefreshLookupAD();
        } catch (const std::exception &e) {
            // The import is already committed here, so a failed refresh is only reported and the
            // result stays a success.
            result.messages << kest::core::ErrorText(e);
        }
    }
    result.totalTime = elapsed(clock);
    // Added for failed runs too, as the last message of the list.
    result.messages << QStringLiteral("Total time : ") + result.totalTime;
    return result;
}

} // namespace kest::importing
