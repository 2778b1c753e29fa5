/*
 * Reads a catalogue file through a TImporter into in-memory preview tables, without writing works
 * or holders to the database. RunPreImport drives it: it declares levels and fields to the engine,
 * loads the filter, then lets the engine call back with progress, log lines and finished records.
 * OnImporterPost turns each record into a row; the levels' serial numbers become the ids that tie
 * holders, lines, chains and territories to their work. When a work is posted, its complements and
 * chains are worked out from the rows already stored for it. After a successful read come share
 * adjustment, key analysis, selection by score and the list of shares on offer, in that order.
 */
#include "importing/ImportCatalogues.h"

#include "core/DataModule.h"
#include "core/DelphiFormat.h"
#include "core/LangConsts.h"
#include "core/Utils.h"
#include "core/Wtool32.h"
#include "importengine/zelImporterTexts.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"

#include <QDebug>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kest::importing {

using namespace kest::importengine;

namespace {

// The code caches are built by one routine per table, so no unknown table can be
// asked for; the message is declared so that the translation pass follows it.
kest::core::ResourceString Err_UnknownLookupTable("@ImportCatalogues.Err_UnknownLookupTable",
                                                  "Table de cache inconnue : %s");

// Short names for the column types of the tables below. OnImporterPost also compares with S, to
// decide when a value needs the engine's text form.
constexpr QMetaType::Type S = QMetaType::QString;
constexpr QMetaType::Type I = QMetaType::Int;
constexpr QMetaType::Type F = QMetaType::Double;
constexpr QMetaType::Type B = QMetaType::Bool;
constexpr QMetaType::Type D = QMetaType::QDate;
// TPreviewTable::converted() has no case for this type, so a time column keeps the value exactly
// as it is given.
constexpr QMetaType::Type T = QMetaType::QTime;

// Chain tables hold at most this many entries and lines per work.
constexpr int kMaxChains = 100;

// Lines with these roles get their chains through vAdChains and may be split over several of them.
// Lines with role "E" are the ones whose shares make up the chain totals.
const QStringList kCreatorRoles = {QStringLiteral("A"), QStringLiteral("C"), QStringLiteral("CA"),
                                   QStringLiteral("AD"), QStringLiteral("AR")};

// The seven shares of a line and the index of their chain total (0-based:
// totals 1 to 6, and 10 for the special split).
struct ShareSlot {
    // Column of vAdInOeu, and also the name of the engine field that fills it.
    const char *column;
    int total;
};
// The position in this array is also the index into ChainLine::shares, which is filled and read
// with the same counter. Changing the order is harmless only as long as both sides keep using this
// table. Totals 6 to 8 have no slot here and are not added to.
const ShareSlot kShares[7] = {{"qpdepsacem", 0}, {"qpdrmsacem", 1}, {"qpphonosacem", 2}, {"mechowned", 3},
                              {"perfowned", 4},  {"syncowned", 5},  {"specialsplit", 9}};

// Gives the nested braces a type, so that a column list can be written in place and kept with
// auto.
std::vector<TPreviewTable::Column> cols(std::initializer_list<TPreviewTable::Column> list) { return list; }

/// Text columns of the same width.
void texts(std::vector<TPreviewTable::Column> &c, std::initializer_list<const char *> names, int width)
{
    for (const char *n : names)
        c.push_back({QString::fromLatin1(n), S, width});
}

TPreviewTable makeOeu()
{
    // A width of 0, or none, means that converted() does not cut the text.
    auto c = cols({{"id", I}, {"realidoeu", I}, {"title", S, 100}});
    for (int i = 1; i <= 9; ++i)   // as wide as codesoeuvres.code
        c.push_back({QStringLiteral("workcode%1").arg(i), S, 50});
    for (const TPreviewTable::Column &x : cols({{"Onglet", S, 100}, {"isnew", B}, {"subtitle", S, 100},
             {"regdate", D}, {"film", S, 100}, {"notes", S, 0}, {"importthis", B}, {"hascopyrightalready", B},
             {"interprete", S, 100}, {"wdebugstr1", S, 100}, {"ackresult", S, 100}, {"genre", S, 15},
             {"duration", S, 20}, {"territoire", S, 255}, {"contratarrangeurdetail", S, 40}, {"cotage", S, 30},
             {"lyrics", S, 0}, {"album", S, 100}, {"duree", T}, {"datecontrat", D}, {"score", I},
             {"KeepByScore", B}, {"recordref", S, 20}, {"libraryname", S, 100}}))
        c.push_back(x);
    return TPreviewTable(QStringLiteral("vOeu"), c, {QStringLiteral("id")});
}

// Indexed by work, because applyComplements() fetches the holders of one work at a time.
TPreviewTable makeAd()
{
    // name and aka as wide as ayantsdroit.nom and pseudo, externalname as its column.
    return TPreviewTable(QStringLiteral("vAd"),
                         cols({{"idad", I}, {"name", S, 100}, {"lastname", S, 60}, {"firstname", S, 60},
                               {"aka", S, 100}, {"shcode1", S, 40}, {"shcode2", S, 40}, {"realidad", I},
                               {"isnew", B}, {"str1", S, 100}, {"idoeu", I}, {"societede", S, 20},
                               {"societedr", S, 20}, {"isunknown", B}, {"externalname", S, 60}}),
                         {QStringLiteral("idoeu")});
}

// Indexed by work for BuildChainsFromDirtyChains(). The seven share columns must keep the names
// used in kShares, which looks them up by text.
TPreviewTable makeAdInOeu()
{
    auto c = cols({{"id", I}, {"idad", I}, {"idoeu", I}, {"role", S, 3}});
    for (const char *n : {"perfowned", "mechowned", "syncowned", "qpdepsacem", "qpdrmsacem", "qpphonosacem",
                          "specialsplit"})
        c.push_back({QString::fromLatin1(n), F});
    for (const char *n : {"controlled", "IsCoPubManager", "soused_copub", "sync_copub"})
        c.push_back({QString::fromLatin1(n), B});
    texts(c, {"chain", "soused_chain", "sync_chain", "DirtyChain2"}, 20);
    texts(c, {"DirtyChain", "siwdebugstr1"}, 40);
    return TPreviewTable(QStringLiteral("vAdInOeu"), c, {QStringLiteral("idoeu")});
}

} // namespace

// ---------------------------------------------------------------- TPreviewTable

TPreviewTable::TPreviewTable(QString name, std::vector<Column> columns, QStringList indexColumns)
    : m_name(std::move(name)), m_columns(std::move(columns))
{
    // The name map has to be complete before the index columns are resolved below, since col()
    // reads it. Names are held in lower case, so two columns differing only by case would share
    // one entry.
    for (int i = 0; i < int(m_columns.size()); ++i)
        m_byName.insert(m_columns[size_t(i)].name.toLower(), i);
    for (const QString &c : indexColumns)
        m_indexes.push_back({col(c), {}});
}

// The lenient lookup: an unknown name gives -1. Case does not matter, so "dirtychain" finds
// "DirtyChain".
int TPreviewTable::columnIndex(const QString &name) const
{
    return m_byName.value(name.toLower(), -1);
}

// The strict lookup, for names written in the code: a misspelt column throws at once instead of
// yielding a bad index. The exception also leaves the constructor when an index column is unknown.
int TPreviewTable::col(const QString &name) const
{
    const int c = columnIndex(name);
    if (c < 0)
        throw std::invalid_argument(QStringLiteral("%1 : colonne %2 inconnue").arg(m_name, name).toStdString());
    return c;
}

// Brings a value to the type of its column. Text is cut to the width, so 18 characters for "genre"
// (width 15) keep their first 15. Text that is not a number becomes 0 in a number column, not an
// empty cell.
QVariant TPreviewTable::converted(int column, const QVariant &value) const
{
    // An invalid QVariant is the one form of "empty" in these tables: post() stores no cell for it
    // and setValue() removes the cell.
    if (!value.isValid() || value.isNull())
        return QVariant();
    const Column &c = m_columns.at(size_t(column));
    switch (c.type) {
    case QMetaType::QString: {
        QString text = value.toString();
        if (c.width > 0 && text.size() > c.width)
            text.truncate(c.width);
        return text;
    }
    case QMetaType::Int: return value.toInt();
    case QMetaType::Double: return value.toDouble();
    case QMetaType::Bool: return value.toBool();
    case QMetaType::QDate: return value.toDate();
    default: return value;
    }
}

// Returns null for a column without an index, which is how setValue() knows that it has no list to
// maintain.
TPreviewTable::Index *TPreviewTable::indexOf(int column)
{
    for (Index &i : m_indexes)
        if (i.column == column)
            return &i;
    return nullptr;
}

// Appends a dense row and stores it sparsely, as only its filled cells. The returned number is the
// row's position, which the other methods take, and it holds until clear(). Index lists stay in
// ascending order because the new number is the highest so far.
int TPreviewTable::post(Row row)
{
    // A shorter row is filled up with empty values, so that each index column can be read from it.
    row.resize(m_columns.size());
    const int at = int(m_rows.size());
    // The keys are read before the loop below moves the values out of the row. An empty key is not
    // indexed, so rowsWhere() will not find such a row.
    for (Index &i : m_indexes) {
        const QVariant &key = row[size_t(i.column)];
        if (key.isValid())
            i.rows[key.toLongLong()].append(at);
    }
    StoredRow stored;
    // Going through the columns upwards leaves the cells sorted by column, which value() and
    // setValue() rely on.
    for (int c = 0; c < int(row.size()); ++c)
        if (row[size_t(c)].isValid())
            stored.push_back({c, std::move(row[size_t(c)])});
    stored.shrink_to_fit();
    m_rows.push_back(std::move(stored));
    return at;
}

// Returns an invalid QVariant for a cell that was not filled. Cells are sorted, so the search can
// stop early: looking for column 4 among cells 0, 2 and 7 ends at 7.
QVariant TPreviewTable::value(int row, int column) const
{
    for (const Cell &cell : m_rows.at(size_t(row))) {
        if (cell.column == column)
            return cell.value;
        if (cell.column > column)
            break;
    }
    return QVariant();
}

// Changes, adds or removes one cell and keeps the index in step. The value goes through
// converted() first, so an empty value ends up as a removal.
void TPreviewTable::setValue(int row, int column, const QVariant &value)
{
    StoredRow &cells = m_rows.at(size_t(row));
    // Yields the cell itself if present, and otherwise the place where it must be inserted to keep
    // the cells sorted.
    auto it = std::lower_bound(cells.begin(), cells.end(), column,
                               [](const Cell &c, int col) { return c.column < col; });
    const bool present = it != cells.end() && it->column == column;
    const QVariant v = converted(column, value);
    // The index is updated while the cell still holds its old value, because that value is the key
    // under which the row is now listed.
    if (Index *i = indexOf(column)) {
        if (present)
            i->rows[it->value.toLongLong()].removeOne(row);
        if (v.isValid()) {
            QVector<int> &list = i->rows[v.toLongLong()];
            // Inserts in row order, so callers still see rows in the order they arrived: moving
            // row 5 to a key that lists 2 and 7 gives 2, 5, 7.
            list.insert(std::lower_bound(list.begin(), list.end(), row), row);
        }
    }
    if (!v.isValid()) {
        if (present)
            cells.erase(it);
    } else if (present) {
        it->value = v;
    } else {
        cells.insert(it, {column, v});
    }
}

// Rows whose indexed column holds the key, in ascending order; an unknown key gives a shared empty
// list. The reference points into the index, so a caller that posts or changes rows of that key
// while looping must take a copy first. A column that exists but has no index throws.
const QVector<int> &TPreviewTable::rowsWhere(const QString &indexColumn, qint64 key) const
{
    static const QVector<int> none;
    const int column = col(indexColumn);
    for (const Index &i : m_indexes) {
        if (i.column == column) {
            const auto it = i.rows.constFind(key);
            return it == i.rows.constEnd() ? none : it.value();
        }
    }
    throw std::invalid_argument(QStringLiteral("%1 : pas d'index sur %2").arg(m_name, indexColumn).toStdString());
}

// Removes the rows but keeps columns and index definitions, so column numbers held elsewhere, such
// as TInternalField::flink, remain valid.
void TPreviewTable::clear()
{
    m_rows.clear();
    for (Index &i : m_indexes)
        i.rows.clear();
}

// ---------------------------------------------------------------- internal fields

TInternalField::TInternalField(const QString &AName, impFieldType AType, TPreviewTable *ATable,
                               const QString &ALink, const QString &AFinalFieldName, int AMaxLength)
    : fname(AName), ftype(AType), ftable(ALink.isEmpty() ? nullptr : ATable),
      flink(ALink.isEmpty() || !ATable ? -1 : ATable->col(ALink)), fMaxLength(AMaxLength), fKeyType(ktNone),
      fFinalFieldName(AFinalFieldName)
{
}

// Makes fFieldDef point to a copy owned by this field, so that it can still be read after
// RunPreImport has destroyed its engine. A null definition leaves the field as it was. engineDef
// is not redirected: it serves for comparing addresses during the run and must not be followed
// afterwards.
void TInternalField::keepCopyOf(const TImpFieldDef *def)
{
    if (!def)
        return;
    auto copy = std::make_unique<TImpFieldDef>();
    copy->Assign(def);
    copy->fFieldName = def->fFieldName;
    // The copy outlives the engine: it keeps no pointer into it.
    copy->flevel = nullptr;
    m_ownDef = std::move(copy);
    fFieldDef = m_ownDef.get();
}

// The list takes ownership and returns the position of the new item. Because items are held by
// pointer, a TInternalField keeps its address when the list grows; the engine is given that
// address as link.
int TInternalFieldList::Add(std::unique_ptr<TInternalField> AObject)
{
    m_items.push_back(std::move(AObject));
    return int(m_items.size()) - 1;
}

void TInternalFieldList::Clear()
{
    m_items.clear();
    // It points to one of the items just destroyed, so it has to go with them.
    FallBackField = nullptr;
}

// Unlike the column lookup of TPreviewTable, this one is case-sensitive. Returns null when no
// field bears the name.
TInternalField *TInternalFieldList::find(const QString &name) const
{
    for (const auto &f : m_items)
        if (f->fname == name)
            return f.get();
    return nullptr;
}

// ---------------------------------------------------------------- CatalogueImport

CatalogueImport::CatalogueImport(kest::db::PgConnection *connection)
    : vOeu(makeOeu()), vAd(makeAd()), vAdInOeu(makeAdInOeu()),
      vAdInTerr(QStringLiteral("vAdInTerr"),
                cols({{"id", F}, {"idoeu", I}, {"idad", I}, {"idadinoeu", I}, {"tisn", I}, {"perfcoll", F},
                      {"mechcoll", F}, {"synccoll", F}, {"terrname", S, 40}}),
                {QStringLiteral("idadinoeu")}),
      vAdChains(QStringLiteral("vAdChains"),
                cols({{"id", I}, {"idoeu", I}, {"idad", I}, {"IdAdInOeu", I}, {"DirtyChain", S, 20},
                      {"DirtyChain2", S, 20}}),
                {QStringLiteral("IdAdInOeu")}),
      vPhono(QStringLiteral("vPhono"),
             cols({{"id", I}, {"idoeu", I}, {"isrc", S, 40}, {"albumref", S, 30}, {"albumtitle", S, 80},
                   {"numpiste", I}, {"duree", I}, {"anneefix", I}, {"label", S, 50}, {"interprete", S, 80},
                   {"versiontitle", S, 80}, {"codetempo", S, 20}, {"releasedate", D}}),
             {QStringLiteral("idoeu")}),
      vSubtitles(QStringLiteral("vSubtitles"), cols({{"id", I}, {"idoeu", I}, {"title", S, 200}}),
                 {QStringLiteral("idoeu")}),
      vMessages(QStringLiteral("vMessages"),
                cols({{"id", I}, {"idoeu", I}, {"detaildate", D}, {"message", S, 200}, {"result", S, 20},
                      {"code", S, 20}}),
                {QStringLiteral("idoeu")}),
      vshComp(QStringLiteral("vshComp"),
              cols({{"lastnamebis", S, 100}, {"firstnamebis", S, 100}, {"namebis", S, 100}, {"shcode1bis", S, 40},
                    {"shcode2bis", S, 40}, {"linkfieldvalue", S, 40}, {"linkfieldname", S, 20}})),
      m_connection(connection)
{
}

CatalogueImport::~CatalogueImport() = default;

// Does nothing outside a run, as m_options is null then, nor when the caller gave no callback.
void CatalogueImport::status(const QString &text) const
{
    if (m_options && m_options->onStatus)
        m_options->onStatus(text);
}

// Matches on the level pointers that DefineInternalFields() received from the engine. Null means
// that there is no table for the level, and OnImporterPost then drops the record.
TPreviewTable *CatalogueImport::tableOfLevel(const TImpLevel *level)
{
    if (level == workLevel) return &vOeu;
    if (level == shLevel) return &vAd;
    if (level == shInWorkLevel) return &vAdInOeu;
    if (level == shChainsLevel) return &vAdChains;
    if (level == shInTerritoryLevel) return &vAdInTerr;
    if (level == subtitlesLevel) return &vSubtitles;
    if (level == phonoLevel) return &vPhono;
    if (level == messageLevel) return &vMessages;
    if (level == shCompLevel) return &vshComp;
    return nullptr;
}

// ---------------------------------------------------------------- DefineInternalFields

void CatalogueImport::DefineInternalFields(TImporter &AImporter)
{
    // The object can be used for several runs; rows left from the last one would mix with new rows
    // bearing the same ids.
    for (TPreviewTable *t : {&vOeu, &vAd, &vAdInOeu, &vAdInTerr, &vAdChains, &vPhono, &vSubtitles, &vMessages, &vshComp})
        t->clear();

    // The name is the one known to the engine and may differ from the preview column:
    // "pinterprete" fills "interprete" of vPhono, "msgdate" fills "detaildate". A field without a
    // column is scratch: the filter can use it, but its value is not stored.
    struct Def {
        const char *name;
        impFieldType type;
        const char *column;   // "" for none
        int max;
        const char *final;
    };
    // Replaces the fields of one level. An empty column name makes the constructor set flink to -1
    // and ftable to null; a name the table lacks throws. The old TInternalField objects are
    // destroyed, so pointers to them must not be kept across this call.
    auto fill = [](TInternalFieldList &list, TPreviewTable &table, std::initializer_list<Def> defs) {
        list.Clear();
        for (const Def &d : defs)
            list.Add(std::make_unique<TInternalField>(QString::fromLatin1(d.name), d.type, &table,
                                                      QString::fromLatin1(d.column), QString::fromLatin1(d.final),
                                                      d.max));
    };
    fill(workFields, vOeu,
         {{"skipwstr1", iftString, "", 0, ""}, {"skipwstr2", iftString, "", 0, ""}, {"skipwstr3", iftString, "", 0, ""},
          {"title", iftString, "title", 100, "titrelong"}, {"subtitle", iftString, "subtitle", 50, "soustitre"},
          {"film", iftString, "film", 60, "contrattiredufilm"}, {"album", iftString, "album", 80, "fromalbum"},
          {"notes", iftString, "notes", 0, "observations"}, {"lyrics", iftString, "lyrics", 0, "lyrics"},
          {"interprete", iftString, "interprete", 50, "interprete"}, {"regdate", iftDate, "regdate", 0, "regdate"},
          {"genre", iftString, "genre", 15, "genre"}, {"duration", iftString, "duration", 0, ""},
          {"workcode1", iftString, "workcode1", 0, ""}, {"workcode2", iftString, "workcode2", 0, ""},
          {"workcode3", iftString, "workcode3", 0, ""}, {"workcode4", iftString, "workcode4", 0, ""},
          {"workcode5", iftString, "workcode5", 0, ""}, {"workcode6", iftString, "workcode6", 0, ""},
          {"workcode7", iftString, "workcode7", 0, ""}, {"workcode8", iftString, "workcode8", 0, ""},
          {"workcode9", iftString, "workcode9", 0, ""}, {"ackresult", iftString, "ackresult", 0, ""},
          {"ackdate", iftDate, "", 0, ""}, {"territoire", iftString, "territoire", 255, "territoire"},
          {"contratarrangeurdetail", iftString, "contratarrangeurdetail", 40, "contratarrangeurdetail"},
          {"cotage", iftString, "cotage", 0, ""}, {"datecontrat", iftDate, "datecontrat", 0, ""},
          {"recordref", iftString, "recordref", 20, ""}, {"libraryname", iftString, "libraryname", 60, ""},
          {"score", iftInteger, "score", 0, ""}, {"wstr1", iftString, "", 0, ""}, {"wstr2", iftString, "", 0, ""},
          {"wstr3", iftString, "", 0, ""}, {"wstr4", iftString, "", 0, ""}, {"wstr5", iftString, "", 0, ""},
          {"wstr6", iftString, "", 0, ""}, {"wint1", iftInteger, "", 0, ""},
          {"wdebugstr1", iftString, "wdebugstr1", 0, ""}});
    fill(shFields, vAd,
         {{"skipshstr1", iftString, "", 0, ""}, {"name", iftString, "name", 0, "nom"},
          {"lastname", iftString, "lastname", 60, "lastname"}, {"firstname", iftString, "firstname", 60, "firstname"},
          {"externalname", iftString, "externalname", 60, "externalname"}, {"aka", iftString, "aka", 100, "pseudo"},
          {"societede", iftString, "societede", 20, "societede"}, {"societedr", iftString, "societedr", 20, "societedr"},
          {"isunknown", iftBoolean, "isunknown", 0, "isunknown"}, {"shcode1", iftString, "shcode1", 0, ""},
          {"shcode2", iftString, "shcode2", 0, ""}, {"shstr1", iftString, "", 0, ""}, {"shstr2", iftString, "", 0, ""}});
    fill(shInWorkFields, vAdInOeu,
         {{"skipsiwstr1", iftString, "", 0, ""}, {"role", iftString, "role", 3, ""}, {"chain", iftString, "chain", 1, ""},
          {"dirtychain", iftString, "DirtyChain", 0, ""}, {"dirtychain2", iftString, "DirtyChain2", 0, ""},
          {"controlled", iftBoolean, "controlled", 0, ""}, {"iscopubmanager", iftBoolean, "IsCoPubManager", 0, ""},
          {"perfowned", iftFloat, "perfowned", 0, ""}, {"mechowned", iftFloat, "mechowned", 0, ""},
          {"syncowned", iftFloat, "syncowned", 0, ""}, {"qpdepsacem", iftFloat, "qpdepsacem", 0, ""},
          {"qpdrmsacem", iftFloat, "qpdrmsacem", 0, ""}, {"qpphonosacem", iftFloat, "qpphonosacem", 0, ""},
          {"specialsplit", iftFloat, "specialsplit", 0, "qpspecialsplitrate"},
          {"soused_chain", iftString, "soused_chain", 1, ""}, {"sync_chain", iftString, "sync_chain", 1, ""},
          {"soused_copub", iftBoolean, "soused_copub", 0, ""}, {"sync_copub", iftBoolean, "sync_copub", 0, ""},
          {"siwdebugstr1", iftString, "siwdebugstr1", 0, ""}, {"siwstr1", iftString, "", 0, ""},
          {"siwflt1", iftFloat, "", 0, ""}, {"siwflt2", iftFloat, "", 0, ""}, {"siwflt3", iftFloat, "", 0, ""}});
    fill(shChainsFields, vAdChains,
         {{"scdirtychain", iftString, "DirtyChain", 0, ""}, {"scdirtychain2", iftString, "DirtyChain2", 0, ""}});
    fill(shInTerritoryFields, vAdInTerr,
         {{"skipsitstr1", iftString, "", 0, ""}, {"perfcoll", iftFloat, "perfcoll", 0, ""},
          {"mechcoll", iftFloat, "mechcoll", 0, ""}, {"synccoll", iftFloat, "synccoll", 0, ""},
          {"tisn", iftInteger, "tisn", 0, ""}, {"sitstr1", iftString, "", 0, ""}});
    fill(phonoFields, vPhono,
         {{"skippstr1", iftString, "", 0, ""}, {"isrc", iftString, "isrc", 40, ""},
          {"albumref", iftString, "albumref", 30, ""}, {"albumtitle", iftString, "albumtitle", 80, ""},
          {"numpiste", iftInteger, "numpiste", 0, ""}, {"duree", iftInteger, "duree", 0, ""},
          {"anneefix", iftInteger, "anneefix", 0, ""}, {"label", iftString, "label", 50, ""},
          {"pinterprete", iftString, "interprete", 80, ""}, {"versiontitle", iftString, "versiontitle", 50, ""},
          {"pstr1", iftString, "", 0, ""}, {"codetempo", iftString, "codetempo", 20, ""},
          {"releasedate", iftDate, "releasedate", 0, ""}});
    fill(subtitlesFields, vSubtitles, {{"sttitle", iftString, "title", 200, ""}});
    fill(messageFields, vMessages,
         {{"skipmsgstr1", iftString, "", 0, ""}, {"msgdate", iftDate, "detaildate", 0, "detaildate"},
          {"message", iftString, "message", 200, "message"}, {"msgresult", iftString, "result", 20, ""},
          {"msgcode", iftString, "code", 20, ""}, {"msgstr1", iftString, "", 0, ""}, {"msgstr2", iftString, "", 0, ""},
          {"msgstr3", iftString, "", 0, ""}});
    fill(shCompFields, vshComp,
         {{"lastname-bis", iftString, "lastnamebis", 0, ""}, {"firstname-bis", iftString, "firstnamebis", 0, ""},
          {"name-bis", iftString, "namebis", 0, ""}, {"shcode1-bis", iftString, "shcode1bis", 0, ""},
          {"shcode2-bis", iftString, "shcode2bis", 0, ""}, {"shcomplinkfield", iftString, "linkfieldname", 0, ""},
          {"shcomplinkvalue", iftString, "linkfieldvalue", 0, ""}});

    // Registers a level and its fields with a new engine. The list must have been filled before.
    // The field's own address goes along as link, and OnImporterPost casts it back to find the
    // column for a value.
    auto declare = [&](TImpLevel *parent, const char *name, TInternalFieldList &list) {
        TImpLevel *level = AImporter.AddLevel(parent, QString::fromLatin1(name));
        for (int i = 0; i < list.Count(); ++i) {
            TInternalField *f = list.GetItem(i);
            // Scratch fields are bound to nothing: the engine never hands them over.
            f->engineDef = AImporter.AddFieldDef(level, f->fname, f->ftype,
                                                 f->flink >= 0 ? static_cast<void *>(f) : nullptr, 0);
            // Holds for the duration of the run; analyseFields() replaces it with an owned copy
            // for work and holder fields that delivered something.
            f->fFieldDef = f->engineDef;
        }
        return level;
    };
    // Parents come before their children, since each call takes the pointer returned by an earlier
    // one. Holders sit under the work, lines under the holder, and chains and territories under
    // the line; the remaining levels hang directly on the work.
    workLevel = declare(nullptr, "work", workFields);
    shLevel = declare(workLevel, "shareholder", shFields);
    shInWorkLevel = declare(shLevel, "shinwork", shInWorkFields);
    shChainsLevel = declare(shInWorkLevel, "shchains", shChainsFields);
    shInTerritoryLevel = declare(shInWorkLevel, "shinterritory", shInTerritoryFields);
    subtitlesLevel = declare(workLevel, "subtitles", subtitlesFields);
    phonoLevel = declare(workLevel, "phono", phonoFields);
    messageLevel = declare(workLevel, "message", messageFields);
    shCompLevel = declare(workLevel, "shcomplement", shCompFields);

    // This cached pointer leads into shFields, whose items have just been replaced.
    shCompField = nullptr;

    const std::pair<const char *, impFieldType> names[13] = {
        {"gstr1", iftString}, {"gstr2", iftString}, {"gstr3", iftString}, {"gint1", iftInteger},
        {"gint2", iftInteger}, {"gint3", iftInteger}, {"gflt1", iftFloat}, {"gflt2", iftFloat},
        {"gflt3", iftFloat},  {"gstr4", iftString}, {"gstr5", iftString}, {"gstr6", iftString},
        {"gstr7", iftString}};
    // The engine receives the address of each slot, so globals must stay where it is while the
    // engine lives. Resetting the slots keeps values of an earlier run from showing up in this
    // one.
    for (int i = 0; i < 13; ++i) {
        globals[size_t(i)] = ImpVariant();
        AImporter.AddGlobalField(QString::fromLatin1(names[i].first), names[i].second, &globals[size_t(i)]);
    }
}

// ---------------------------------------------------------------- the run

void CatalogueImport::DropTempTables()
{
    // Without a connection there is nothing to drop, and the read itself can go on.
    if (!m_connection)
        return;
    kest::db::PgQuery q(m_connection);
    for (const char *sql : {"DROP TABLE IF EXISTS tmp_tmpoe; ", "DROP TABLE IF EXISTS tmp_tmpad; ",
                            "DROP TABLE IF EXISTS tmp_tmpshinoeu; ", "DROP TABLE IF EXISTS tmp_tmpshinterr; "}) {
        q.setSql(QString::fromLatin1(sql));
        q.execSql();
    }
}

// Takes over the key types as the filter declares them, because NormalizeWorkCodeField() needs
// them while works are being posted. If a field occurs in several zones the last one counts here;
// analyseFields() later settles it by the first zone field that delivered a value.
void CatalogueImport::keyTypesBeforeRead(TImporter &imp)
{
    for (int i = 0; i < workFields.Count(); ++i) {
        TInternalField *f = workFields.GetItem(i);
        for (TImpZone *z : imp.Zones)
            for (TImpZoneField *zf : z->fFields)
                if (zf->fFieldDef && zf->fFieldDef == f->engineDef) {
                    f->fKeyType = zf->KeyType;
                    f->allowemptypkey = zf->AllowEmptyPKey;
                }
    }
}

namespace {

struct ShareName {
    const char *token;
    const char *french;
};
// The token does double duty: it is looked up by ShareName() and completes the key of the
// translated text. FillAvailableShareFields() uses the same tokens to find its labels.
const ShareName kShareNames[] = {{"tor_depdom", "DEP (dom)"},          {"tor_drmdom", "DRM (dom)"},
                                 {"tor_phodom", "Phono (dom)"},        {"tor_perfowned", "DEP possédés"},
                                 {"tor_mechowned", "PHONO possédés"},  {"tor_syncowned", "SYNC possédés"},
                                 {"tor_specialsplit", "Special split"}, {"tor_perfcoll", "DEP collectables"},
                                 {"tor_mechcoll", "phono collectables"}, {"tor_synccoll", "SYNC collectables"}};

QString catText(const char *name, const char *french)
{
    return kest::l10n::LangText(QStringLiteral("@ImportCatalogues.") + QLatin1String(name), QString::fromUtf8(french));
}

} // namespace

// A token that is not in the table comes back unchanged, so the caller still has something to
// display.
QString CatalogueImport::ShareName(const QString &token)
{
    for (const auto &n : kShareNames)
        if (token == QLatin1String(n.token))
            return kest::l10n::LangText(QStringLiteral("@GlobalResourceStrings.") + token, QString::fromUtf8(n.french));
    return token;
}

// Fetches what the run needs from the database and the translations into m_sprd and m_texts. A
// caller that sets options.sessionPrepared must have called this before: RunPreImport then skips
// it and works with whatever those members hold.
void CatalogueImport::PrepareSession()
{
    DropTempTables();
    m_sprd.clear();
    // Without the data module or its query the list stays empty, and the "%sprd" lookup of the run
    // has no entries.
    if (kest::core::DM && kest::core::DM->qSPRD) {
        kest::db::PgQuery *q = kest::core::DM->qSPRD;
        // An already open query is read as it stands, so changes made in the database since then
        // are not seen.
        if (!q->isActive())
            q->open();
        for (int r = 0; r < q->recordCount(); ++r)
            m_sprd.emplace_back(QString::number(q->valueAt(r, q->fieldIndex(QStringLiteral("idsprd"))).toLongLong()),
                                q->valueAt(r, q->fieldIndex(QStringLiteral("name"))).toString());
    }
    m_texts.loadingFilter = catText("Msg_LoadingFilter", "Chargement du filtre");
    m_texts.loadingFile = catText("Msg_LoadingFile", "Chargement du fichier");
    m_texts.adjustingShares = catText("Info_AdjustingShares", "Ajustement des parts");
    m_texts.finished = catText("Msg_ImportationFinished", "Import terminé");
    m_texts.file = catText("Msg_file", "Fichier : %s");
    m_texts.filter = catText("Msg_FilterIsCompatible", "Filtre : %s (%s)");
    m_texts.tab = catText("Msg_Tab", "Onglet : %s");
    m_texts.headersFound = catText("Err_HeadersNotFoundZone", "En-têtes trouvés, zones: %s");
    m_texts.shareNames.clear();
    for (const auto &n : kShareNames)
        m_texts.shareNames.insert(QLatin1String(n.token), ShareName(QLatin1String(n.token)));
}

// Runs one import and reports the outcome in the result instead of letting importer, utility and
// standard exceptions through. Cancelled means that the options were not confirmed; Failed carries
// the error text; Done means that the tables are filled and analysed. On Failed the tables may
// hold the rows read so far.
PreImportResult CatalogueImport::RunPreImport(const PreImportOptions &options)
{
    PreImportResult result;
    // Only borrowed: the callbacks read the caller's options through this pointer, so it must not
    // outlive the call.
    m_options = &options;
    log.clear();
    auto imp = std::make_unique<TImporter>();
    QStringList cache;
    // Resets both pointers however the function is left. It is declared after the local cache, and
    // so destroyed before it, which means that memocache does not point to a dead list.
    struct Cleanup {
        CatalogueImport &self;
        ~Cleanup()
        {
            self.memocache = nullptr;
            self.m_options = nullptr;
        }
    } cleanup{*this};

    try {
        if (!options.sessionPrepared)
            PrepareSession();
        DefineInternalFields(*imp);
        // These belong to a single file. MakeChainsFromDirtyChains in particular is only ever
        // switched on while reading, so a leftover true would rebuild chains for a file that has
        // none.
        MakeChainsFromDirtyChains = false;
        FilterHasPhonos = false;
        vtAvailCopFields.clear();
        status(m_texts.loadingFilter);

        // Offers the filter a lookup from the idsprd number, written as text, to its name.
        auto *sprd = new TImpLookupTable;
        sprd->FName = QStringLiteral("%sprd");
        sprd->fValueType = iftString;
        imp->LookupTables.Add(sprd);
        for (const auto &[number, name] : m_sprd)
            sprd->SetValue(number, ImpVariant(name));

        NoDups_Subtitles.clear();
        imp->LoadFilter(options.filterFilename);
        // Needs the zones of the loaded filter and the definitions made by DefineInternalFields(),
        // and has to be done before DoImport posts the first work.
        keyTypesBeforeRead(*imp);

        // When the filter has options and the caller wants them asked, a missing askOptions
        // callback counts as a refusal. This exit leaves the log empty and does not announce the
        // end of the import.
        if (options.activateFilterOptions && imp->Options.Count() > 0) {
            if (!options.askOptions || !options.askOptions(*imp)) {
                result.outcome = PreImportResult::Cancelled;
                return result;
            }
        }

        status(m_texts.loadingFile);
        imp->AddFileName(options.fileName);
        // Cleared for each run, or a stop asked for during the last one would end this one at its
        // first event.
        AskUserAbort = false;
        m_currentLine = m_lastLine = 0;
        // From here on log lines are collected in the local list; before this OnImporterLog has
        // nowhere to put them and only prints a warning.
        memocache = &cache;

        // The exception is held back so that m_running is reset and the log saved first.
        // RequestStop() must not find the pointer once the engine is on its way out, and the lines
        // leading up to the error are the ones worth keeping.
        std::exception_ptr runError;
        m_running = imp.get();
        try {
            result.status = imp->DoImport(
                false, kest::StrToIntOrZero(options.debugMaxLines),
                [this](TImporter *s, const QString &m, bool d, int i) { OnImporterLog(s, m, d, i); },
                [this](TImporter *s, impProgressEventType pet) { OnImporterStart(s, pet); },
                [this](TImporter *s, TImpZone *z) { OnImporterPost(s, z); });
        } catch (...) {
            runError = std::current_exception();
        }
        m_running = nullptr;
        log = cache;
        memocache = nullptr;
        if (runError)
            std::rethrow_exception(runError);

        if (result.status == prsOk) {
            // All three steps depend on a completed read. The first two walk the engine's zones
            // and so need it alive; the third reads the fused marks set by the second. An
            // exception here turns the result into Failed although the rows have been loaded.
            PostImport(*imp);
            analyseFields(*imp);
            FillAvailableShareFields();
            result.outcome = PreImportResult::Done;
        } else {
            result.outcome = PreImportResult::Failed;
            result.error = imp->status_action;
            // Tells a failure that the engine reported through its status from one that arrived as
            // an exception.
            result.engineVerdict = true;
        }
    } catch (const EImporterException &e) {
        result.outcome = PreImportResult::Failed;
        result.error = e.message();
    } catch (const kest::UtilityError &e) {
        result.outcome = PreImportResult::Failed;
        result.error = e.message();
    } catch (const std::exception &e) {
        result.outcome = PreImportResult::Failed;
        result.error = QString::fromUtf8(e.what());
    }
    if (memocache) {
        log = cache;
        memocache = nullptr;
    }
    status(m_texts.finished);
    return result;
}

// Sets two flags: the running engine is told directly, and OnImporterStart passes AskUserAbort on
// at the next event. With no run under way only the second is set, and the next run clears it.
void CatalogueImport::RequestStop()
{
    AskUserAbort = true;
    if (TImporter *imp = m_running.load())
        imp->UserAbort = true;
}

void CatalogueImport::OnImporterLog(TImporter *Sender, const QString &AMessage, bool IsDebug, int AIndent)
{
    if (IsDebug && !(m_options && m_options->debug))
        return;
    if (!memocache) {
        qWarning("memocache is NIL !");
        return;
    }
    memocache->append(QString::number(Sender ? Sender->currligne : 0) + QStringLiteral(": ")
                      + QString(std::max(AIndent, 0), QLatin1Char(' ')) + AMessage);
}

// Turns engine events into status texts, log lines and progress. Whatever the event, it ends by
// reporting the current position and passing on a stop request, so a stop takes effect here even
// if the engine was not reachable directly.
void CatalogueImport::OnImporterStart(TImporter *Sender, impProgressEventType pet)
{
    switch (pet) {
    case petStatusupdate:
        status(Sender->status_action);
        break;
    case petNewfile:
        OnImporterLog(Sender, Fmt(m_texts.file, m_options ? m_options->fileName : QString()), false, 0);
        OnImporterLog(Sender,
                      Fmt(m_texts.filter, m_options ? m_options->filterName : QString(),
                          m_options ? m_options->filterFilename : QString()),
                      false, 0);
        break;
    case petNewtab:
        if (!Sender->status_tabname.isEmpty())
            OnImporterLog(Sender, Fmt(m_texts.tab, Sender->status_tabname), false, 0);
        if (m_options && m_options->onTab)
            m_options->onTab(Sender->status_tabname);
        // Progress is counted per tab, so the position restarts and the total becomes that of the
        // new tab.
        m_currentLine = 0;
        m_lastLine = Sender->MaxLigne;
        status(Sender->status_action);
        break;
    case petNewline:
        m_currentLine = Sender->currligne;
        break;
    case petHeadersFound: {
        Sender->DumpZones();
        // At least one field of the work level must be a primary or fallback key, whichever zone
        // it stands in. Unique keys do not count. Without one the read is marked as a fatal error,
        // with the reason in the log.
        bool keyed = false;
        for (TImpZone *z : Sender->Zones)
            for (TImpZoneField *zf : z->fFields)
                if ((zf->KeyType == ktPrimary || zf->KeyType == ktFallback) && zf->fFieldDef
                    && zf->fFieldDef->flevel == workLevel)
                    keyed = true;
        if (!keyed) {
            OnImporterLog(Sender, QStringLiteral("Fatal error : oeuvres n'ont aucune clé PRIMAIRE ou FALLBACK"),
                          false, 0);
            Sender->FatalError = true;
        }
        if (Sender->MaxHeader >= 1) {
            QStringList found;
            for (TImpZone *z : Sender->Zones)
                if (z->isvalid)
                    found << z->fname;
            OnImporterLog(Sender, Fmt(m_texts.headersFound, found.join(QLatin1Char(','))),
                          false, 0);
        }
        break;
    }
    case petEndTab:
        OnImporterLog(Sender, QString(), false, 0);
        break;
    default:
        break;
    }
    if (m_options && m_options->onProgress)
        m_options->onProgress(m_currentLine, m_lastLine);
    if (AskUserAbort)
        Sender->UserAbort = true;
}

// ---------------------------------------------------------------- records

QString CatalogueImport::NormalizeCode(const QString &code)
{
    int from = 0, to = int(code.size());
    while (from < to && code.at(from).unicode() <= ' ')
        ++from;
    while (to > from && code.at(to - 1).unicode() <= ' ')
        --to;
    // Only zeros: nothing is left.
    return kest::core::StripLeadingZeros(code.mid(from, to - from));
}

// Normalises one work code in place and refuses an empty one where it is a mandatory key. A cell
// that was never filled counts as empty, just like a code made only of zeros.
void CatalogueImport::NormalizeWorkCodeField(int row, int column, bool ZoneIsActive)
{
    const QVariant v = vOeu.value(row, column);
    const QString code = v.isValid() ? NormalizeCode(v.toString()) : QString();
    if (v.isValid())
        vOeu.setValue(row, column, code);
    // Inactive zones are let through without a check, since their fields may have had nothing to
    // deliver.
    if (!ZoneIsActive || !code.isEmpty())
        return;
    for (int i = 0; i < workFields.Count(); ++i) {
        const TInternalField *f = workFields.GetItem(i);
        // Only a primary key that does not allow empty values is fatal. The key type is the one
        // set by keyTypesBeforeRead(). The exception passes through OnImporterPost, which logs it.
        if (f->flink == column && f->fKeyType == ktPrimary && !f->allowemptypkey)
            throw EImporterException(Fmt(
                QStringLiteral("Empty code for a \"primary\" key (%s). Please ask technical support to change the "
                               "keytype to \"unique\" in the filter"),
                f->fname));
    }
}

// Fills a missing holder name from its parts, last name first: "Doe" and "Jane" give "Doe Jane",
// and a first name alone gives "Jane". A name that came with the file is left as it is.
void CatalogueImport::BuildActorName(int row)
{
    const QVariant name = vAd.value(row, QStringLiteral("name"));
    if (!name.toString().isEmpty())
        return;
    const QVariant last = vAd.value(row, QStringLiteral("lastname"));
    const QVariant first = vAd.value(row, QStringLiteral("firstname"));
    // With neither part present the cell stays unfilled rather than holding an empty text.
    if (!last.isValid() && !first.isValid())
        return;
    QString built = last.toString();
    if (first.isValid()) {
        if (!built.isEmpty())
            built += QLatin1Char(' ');
        built += first.toString();
    }
    vAd.setValue(row, QStringLiteral("name"), built);
}

// The first field found is kept for the whole run, so the name passed in later calls no longer
// matters. A failed lookup is not remembered and is tried again for the next work.
TInternalField *CatalogueImport::FindComplementLinkField(const QString &name)
{
    if (!shCompField)
        shCompField = shFields.find(name);
    return shCompField;
}

// Overwrites details of the work's holders with the complement rows gathered since the last work.
// It relies on the engine posting holders and complements before the work they belong to.
void CatalogueImport::applyComplements(int workRow)
{
    if (vshComp.rowCount() == 0)
        return;
    // The link field named by the last complement row is used for all rows of this work.
    const int last = vshComp.rowCount() - 1;
    TInternalField *link = FindComplementLinkField(vshComp.value(last, QStringLiteral("linkfieldname")).toString());
    // An unknown field, or a scratch field without a column, gives nothing to compare, so no
    // complement is applied.
    if (!link || link->flink < 0)
        return;
    const qint64 idoeu = vOeu.value(workRow, QStringLiteral("id")).toLongLong();
    const QVector<int> holders = vAd.rowsWhere(QStringLiteral("idoeu"), idoeu);
    const std::pair<const char *, const char *> replaced[5] = {
        {"lastnamebis", "lastname"}, {"firstnamebis", "firstname"}, {"namebis", "name"},
        {"shcode1bis", "shcode1"}, {"shcode2bis", "shcode2"}};
    for (int c = 0; c < vshComp.rowCount(); ++c) {
        const QString wanted = vshComp.value(c, QStringLiteral("linkfieldvalue")).toString();
        for (int h : holders) {
            // Codes match because both sides went through NormalizeCode() when they were posted.
            // Every holder of the work that matches is changed, not just the first.
            if (vAd.value(h, link->flink).toString() != wanted)
                continue;
            for (const auto &[from, to] : replaced) {
                // An empty complement value does not erase what the holder already has.
                const QString v = vshComp.value(c, QString::fromLatin1(from)).toString();
                if (!v.isEmpty())
                    vAd.setValue(h, QString::fromLatin1(to), v);
            }
            BuildActorName(h);
        }
    }
}

// Stores one finished record. It picks the table from the zone's level, sets the ids, copies the
// linked field values and posts the row; then it does the work peculiar to the level. The engine
// must post the lower levels before their work, because the work's branch reads their rows. Errors
// are logged with the name of the zone and thrown on.
void CatalogueImport::OnImporterPost(TImporter *Sender, TImpZone *AZone)
{
    // Debug lines are built only when they are shown: this runs for every record.
    const bool debug = m_options && m_options->debug;
    if (debug)
        OnImporterLog(Sender, Fmt(QStringLiteral("--- Post(%s) ---"), AZone->fname), true, 0);
    try {
        const TImpLevel *L = AZone->fLevel;
        TPreviewTable *table = tableOfLevel(L);
        if (!table)
            return;
        TPreviewTable::Row row = table->newRow();
        // The serial of a level numbers its current record. Taking the parents' serials at this
        // moment is what links the row to the work, holder or line being read.
        auto serial = [](const TImpLevel *l) { return l ? l->Serial : 0; };
        auto put = [&](const char *column, const QVariant &v) { table->set(row, table->col(QString::fromLatin1(column)), v); };
        if (L == workLevel) {
            put("id", serial(workLevel));
            // Works start out selected and kept; selectByScore() can only take KeepByScore away.
            put("importthis", true);
            put("KeepByScore", true);
        } else if (L == shLevel) {
            put("idad", serial(shLevel));
            put("idoeu", serial(workLevel));
        } else if (L == shInWorkLevel) {
            put("id", serial(shInWorkLevel));
            put("idad", serial(shLevel));
            put("idoeu", serial(workLevel));
        } else if (L == shInTerritoryLevel) {
            put("id", serial(shInTerritoryLevel));
            put("idad", serial(shLevel));
            put("idoeu", serial(workLevel));
            put("idadinoeu", serial(shInWorkLevel));
        } else if (L == shChainsLevel) {
            put("id", serial(shChainsLevel));
            put("idad", serial(shLevel));
            put("idoeu", serial(workLevel));
            put("IdAdInOeu", serial(shInWorkLevel));
        } else if (L != shCompLevel) {
            put("id", serial(L));
            put("idoeu", serial(workLevel));
        }

        bool cancelled = false;
        for (TImpZoneField *zf : AZone->fFields) {
            // Skips empty values and scratch fields. The link is the address given in
            // DefineInternalFields(), which makes the cast below valid.
            if (zf->Value.isNull() || zf->Value.isEmpty() || !zf->fFieldDef || !zf->fFieldDef->fFieldLink)
                continue;
            auto *f = static_cast<TInternalField *>(zf->fFieldDef->fFieldLink);
            if (f->flink < 0 || f->ftable != table)
                continue;
            // Stays on for the rest of the run: once this field has delivered a valid value, each
            // work posted from then on has its chains rebuilt.
            if (f->fname == QLatin1String("dirtychain") && zf->WasOnceValid)
                MakeChainsFromDirtyChains = true;
            QVariant v;
            switch (zf->Value.type()) {
            case ImpVariant::Type::String: v = zf->Value.text(); break;
            case ImpVariant::Type::Boolean: v = zf->Value.toBool(); break;
            case ImpVariant::Type::Int32:
            case ImpVariant::Type::Int64: v = zf->Value.toInt64(); break;
            case ImpVariant::Type::Date: v = zf->Value.toDate(); break;
            default: v = zf->Value.toDouble(); break;
            }
            // A number or date read into a text column is written the way the engine formats it,
            // not the way QVariant would.
            if (table->columns()[size_t(f->flink)].type == S && zf->Value.type() != ImpVariant::Type::String)
                v = VariantToText(zf->Value);
            // A subtitle is stored once per work. The key joins work id and text, such as
            // "12|Intro", so the same subtitle under work 13 is still accepted; case makes a
            // difference.
            if (L == subtitlesLevel) {
                const QString key = row[size_t(table->col(QStringLiteral("idoeu")))].toString() + QLatin1Char('|')
                                    + v.toString();
                if (NoDups_Subtitles.contains(key)) {
                    cancelled = true;
                    continue;
                }
                NoDups_Subtitles.insert(key, v.toString());
            }
            table->set(row, f->flink, v);
            if (debug)
                OnImporterLog(Sender, Fmt(QStringLiteral("  %s: %s"), f->fname, row[size_t(f->flink)].toString()), true, 0);
        }

        if (L == workLevel) {
            if (!Sender->status_tabname.isEmpty())
                put("Onglet", Sender->status_tabname);
            // The row is moved into the table, so everything below goes through its number.
            const int at = vOeu.post(std::move(row));
            for (int i = 1; i <= 9; ++i)
                NormalizeWorkCodeField(at, vOeu.col(QStringLiteral("workcode%1").arg(i)), AZone->ZoneIsActive);
            const QString duration = vOeu.value(at, QStringLiteral("duration")).toString();
            // Two forms are understood. "0:03:25" is read as a time; text starting with 0, a
            // separator and digits is a fraction of a day, with point or comma. Anything else
            // leaves "duree" empty, while the original text stays in "duration".
            static const QRegularExpression hms(QStringLiteral("\\d+:\\d+:\\d+"));
            static const QRegularExpression fraction(QStringLiteral("^0.\\d+"));
            if (hms.match(duration).hasMatch()) {
                vOeu.setValue(at, QStringLiteral("duree"), kest::StrToTime(duration));
            } else if (fraction.match(duration).hasMatch()) {
                // A day has 86400000 ms: 0.0025 gives 216000 ms, that is 0:03:36. The remainder
                // matters for fractions that round up to a full day, such as 0.9999999999, which
                // would otherwise lie outside the range of QTime; it becomes midnight.
                const double days = kest::StrToFloatDotOrComma(duration);
                vOeu.setValue(at, QStringLiteral("duree"),
                              QTime::fromMSecsSinceStartOfDay(int(std::llround(days * 86400000.0)) % 86400000));
            }
            applyComplements(at);
            if (MakeChainsFromDirtyChains)
                BuildChainsFromDirtyChains(vOeu.value(at, QStringLiteral("id")).toInt());
            // The complements have served this work and must not reach the holders of the next
            // one.
            vshComp.clear();
        } else if (L == shLevel) {
            const int at = vAd.post(std::move(row));
            BuildActorName(at);
            for (const char *c : {"shcode1", "shcode2"}) {
                const QVariant v = vAd.value(at, QString::fromLatin1(c));
                if (v.isValid())
                    vAd.setValue(at, QString::fromLatin1(c), NormalizeCode(v.toString()));
            }
        } else if (L == shCompLevel) {
            // The same treatment as for holder codes, as applyComplements() compares the two as
            // text.
            for (const char *c : {"shcode1bis", "shcode2bis", "linkfieldvalue"}) {
                QVariant &v = row[size_t(vshComp.col(QString::fromLatin1(c)))];
                if (v.isValid())
                    v = NormalizeCode(v.toString());
            }
            vshComp.post(std::move(row));
        } else if (!cancelled) {
            table->post(std::move(row));
        }
    } catch (const EImporterException &e) {
        // Logged here because the zone is known only at this point; RunPreImport sees no more than
        // the message.
        OnImporterLog(Sender, Fmt(QStringLiteral("--- EXCEPTION : Post(%s) --- %s"), AZone->fname, e.message()), false, 0);
        throw;
    } catch (const kest::UtilityError &e) {
        OnImporterLog(Sender, Fmt(QStringLiteral("--- EXCEPTION : Post(%s) --- %s"), AZone->fname, e.message()), false, 0);
        throw;
    } catch (const std::exception &e) {
        OnImporterLog(Sender, Fmt(QStringLiteral("--- EXCEPTION : Post(%s) --- %s"), AZone->fname,
                                  QString::fromUtf8(e.what())),
                      false, 0);
        throw;
    }
    if (debug)
        OnImporterLog(Sender, Fmt(QStringLiteral("--- Exit Post(%s) ---"), AZone->fname), true, 0);
}

// ---------------------------------------------------------------- chains

int CatalogueImport::FindDirtyChain(int line, bool Create, bool ViaChains)
{
    const QString dc = vAdInOeu.value(line, QStringLiteral("DirtyChain")).toString();
    const QString dc2 = vAdInOeu.value(line, QStringLiteral("DirtyChain2")).toString();
    int result = 0;
    if (!dc.isEmpty() || !dc2.isEmpty()) {
        for (size_t e = 0; e < m_chains.size(); ++e) {
            if (m_chains[e].id1 == dc || (!dc2.isEmpty() && m_chains[e].id2 == dc2)) {
                result = int(e) + 1;
                break;
            }
        }
    }
    // Both limits end in the same message, which names the work and the line of the file, counted
    // from 1.
    auto tooMany = [&] {
        throw EImporterException(
            Fmt(QStringLiteral("Plus de %d chaînes ou lignes de chaîne dans l'oeuvre %d (ligne %d du fichier)"),
                kMaxChains, vAdInOeu.value(line, QStringLiteral("idoeu")).toInt(),
                (CurrentImporter ? CurrentImporter->currligne : 0) + 1));
    };
    // A line without an id can have no chain rows. Lines added by BuildChainsFromDirtyChains() are
    // of this kind.
    if (ViaChains) {
        const QVariant lineId = vAdInOeu.value(line, QStringLiteral("id"));
        const QVector<int> rows = lineId.isValid() ? vAdChains.rowsWhere(QStringLiteral("IdAdInOeu"), lineId.toLongLong())
                                                   : QVector<int>();
        for (int r : rows) {
            const QString cdc = vAdChains.value(r, QStringLiteral("DirtyChain")).toString();
            const QString cdc2 = vAdChains.value(r, QStringLiteral("DirtyChain2")).toString();
            int found = 0;
            for (size_t e = 0; e < m_chains.size(); ++e) {
                // An empty second identifier matches nothing: it would tie
                // every chain row to the first entry that has none.
                if (m_chains[e].id1 == cdc || (!cdc2.isEmpty() && m_chains[e].id2 == cdc2)) {
                    found = int(e) + 1;
                    break;
                }
            }
            // A chain row that fits no known entry is passed over and does not create one.
            if (!found)
                continue;
            if (Create) {
                if (int(m_chainLines.size()) >= kMaxChains)
                    tooMany();
                ChainLine cl;
                cl.entry = found;
                cl.lineId = lineId.toInt();
                cl.idad = vAdInOeu.value(line, QStringLiteral("idad")).toInt();
                // The shares are copied as they came from the file. The line itself may be reduced
                // later, while the lines added for its other chains must still be computed from
                // the full share.
                for (int s = 0; s < 7; ++s)
                    cl.shares[s] = vAdInOeu.value(line, QString::fromLatin1(kShares[s].column)).toDouble();
                cl.role = vAdInOeu.value(line, QStringLiteral("role")).toString();
                cl.controlled = vAdInOeu.value(line, QStringLiteral("controlled")).toBool();
                m_chainLines.push_back(cl);
                ++m_chains[size_t(found - 1)].lines;
            }
            result = found;
        }
    }
    // Reached when nothing matched but the line has identifiers of its own: it then opens a new
    // entry.
    if (result == 0 && (!dc.isEmpty() || !dc2.isEmpty())) {
        if (int(m_chains.size()) >= kMaxChains)
            tooMany();
        ChainEntry e;
        e.id1 = dc;
        e.id2 = dc2;
        m_chains.push_back(e);
        result = int(m_chains.size());
    }
    return result;
}

// Gives the lines of one work their chain letters and divides creators who belong to several
// chains in proportion to the "E" shares. With chain totals of 30 and 10, a creator with 50 in
// both ends up with 37.5 in the first and 12.5 in the second. The existing line takes the part of
// its last matching chain; each other chain gets an added line.
void CatalogueImport::BuildChainsFromDirtyChains(int workId)
{
    m_chains.clear();
    m_chainLines.clear();
    const QVector<int> lines = vAdInOeu.rowsWhere(QStringLiteral("idoeu"), workId);
    auto role = [&](int line) { return vAdInOeu.value(line, QStringLiteral("role")).toString(); };
    auto share = [&](int line, int s) { return vAdInOeu.value(line, QString::fromLatin1(kShares[s].column)).toDouble(); };

    // The "E" lines go first: they open the entries that the creators' chain rows have to match,
    // and their shares are complete before any division is made.
    for (int line : lines) {
        if (role(line) != QLatin1String("E"))
            continue;
        const int c = FindDirtyChain(line, true, false);
        if (c > 0)
            for (int s = 0; s < 7; ++s)
                m_chains[size_t(c - 1)].totals[kShares[s].total] += share(line, s);
    }
    // Only records which creator belongs to which chains; no share is changed yet.
    for (int line : lines)
        if (kCreatorRoles.contains(role(line)))
            FindDirtyChain(line, true, true);

    for (int line : lines) {
        const bool creator = kCreatorRoles.contains(role(line));
        // Create is false this time, or every creator would be recorded twice.
        const int h = FindDirtyChain(line, false, creator);
        if (h <= 0)
            continue;
        // Entry 1 becomes "A", entry 2 "B", and so on up the character table.
        vAdInOeu.setValue(line, QStringLiteral("chain"), QString(QChar(64 + h)));
        if (!creator || m_chainLines.empty())
            continue;
        const int lineId = vAdInOeu.value(line, QStringLiteral("id")).toInt();
        // Counts the chains of this creator, finds the record that the existing line stands for,
        // and adds up the totals of all his chains as the divisor.
        int k = 0;
        int first = -1;
        double sums[10] = {};
        for (size_t i = 0; i < m_chainLines.size(); ++i) {
            const ChainLine &cl = m_chainLines[i];
            if (cl.lineId != lineId)
                continue;
            ++k;
            if (first < 0 && cl.entry == h)
                first = int(i);
            for (int t = 0; t < 10; ++t)
                sums[t] += m_chains[size_t(cl.entry - 1)].totals[t];
        }
        // With a single chain the factor would be 1, so the shares are left alone.
        if (k > 1) {
            for (int s = 0; s < 7; ++s) {
                const int t = kShares[s].total;
                // Where none of his chains has a total for this share there is nothing to divide
                // by, and the line keeps its value.
                if (sums[t] > 0)
                    vAdInOeu.setValue(line, QString::fromLatin1(kShares[s].column),
                                      kest::core::RoundTo2(share(line, s) * m_chains[size_t(h - 1)].totals[t] / sums[t]));
            }
        }
        // Each record needs the same divisor for the added lines below. This must be done before
        // the mark is set, as the records are found by lineId.
        for (ChainLine &cl : m_chainLines)
            if (cl.lineId == lineId)
                std::copy(std::begin(sums), std::end(sums), std::begin(cl.sums));
        // Zero marks the record already covered by the existing line, so that the last loop does
        // not add it again.
        if (first >= 0)
            m_chainLines[size_t(first)].lineId = 0;
    }

    // What remains are the further chains of creators with more than one. The new lines repeat
    // holder, role and control of the original but carry no id, and a share without a divisor
    // stays empty.
    for (const ChainLine &cl : m_chainLines) {
        if (cl.lineId == 0)
            continue;
        TPreviewTable::Row row = vAdInOeu.newRow();
        vAdInOeu.set(row, vAdInOeu.col(QStringLiteral("role")), cl.role);
        vAdInOeu.set(row, vAdInOeu.col(QStringLiteral("controlled")), cl.controlled);
        vAdInOeu.set(row, vAdInOeu.col(QStringLiteral("idad")), cl.idad);
        vAdInOeu.set(row, vAdInOeu.col(QStringLiteral("idoeu")), workId);
        vAdInOeu.set(row, vAdInOeu.col(QStringLiteral("chain")), QString(QChar(64 + cl.entry)));
        for (int s = 0; s < 7; ++s) {
            const int t = kShares[s].total;
            if (cl.sums[t] > 0)
                vAdInOeu.set(row, vAdInOeu.col(QString::fromLatin1(kShares[s].column)),
                             kest::core::RoundTo2(cl.shares[s] * m_chains[size_t(cl.entry - 1)].totals[t] / cl.sums[t]));
        }
        vAdInOeu.post(std::move(row));
    }
}

// ---------------------------------------------------------------- after the read

void CatalogueImport::PostImport(TImporter &AImporter)
{
    static const char *const adjustable[6] = {"qpdepsacem", "qpdrmsacem", "qpphonosacem",
                                              "mechowned",  "perfowned",  "syncowned"};
    bool marked[6] = {};
    bool any = false;
    for (TImpZone *z : AImporter.Zones)
        for (TImpZoneField *zf : z->fFields)
            for (TImpHelper *h : zf->fHelpers) {
                if (h->fType != htUserDefined || h->fUDName.compare(QLatin1String("adjustsharesto100"), Qt::CaseInsensitive) != 0)
                    continue;
                // A helper on one zone field marks the share for the whole table, whichever zone a
                // line came from.
                for (int s = 0; s < 6; ++s)
                    if (zf->fFieldDef && zf->fFieldDef->fname == QLatin1String(adjustable[s])) {
                        marked[s] = true;
                        any = true;
                    }
            }
    if (!any)
        return;

    // Empties the status text however the function ends.
    struct Clear {
        const CatalogueImport &self;
        ~Clear() { self.status(QString()); }
    } clear{*this};
    status(m_texts.adjustingShares);
    std::vector<int> order(size_t(vAdInOeu.rowCount()));
    for (int i = 0; i < int(order.size()); ++i)
        order[size_t(i)] = i;
    const int idoeu = vAdInOeu.col(QStringLiteral("idoeu"));
    // Brings the lines of a work together; the stable sort keeps them in their order of arrival.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return vAdInOeu.value(a, idoeu).toLongLong() < vAdInOeu.value(b, idoeu).toLongLong(); });
    int columns[6];
    for (int s = 0; s < 6; ++s)
        columns[s] = vAdInOeu.col(QString::fromLatin1(adjustable[s]));

    struct TAdjTotals {
        float t[6] = {};
    };
    // Two passes are needed: a line can be scaled only when the total of its whole work is known.
    // Keeping totals by work id means that the second pass creates no new entries.
    QHash<qint64, TAdjTotals> totals;
    for (int line : order) {
        TAdjTotals &t = totals[vAdInOeu.value(line, idoeu).toLongLong()];
        for (int s = 0; s < 6; ++s)
            t.t[s] = float(double(t.t[s]) + vAdInOeu.value(line, columns[s]).toDouble());
        if (m_options && m_options->onProgress)
            m_options->onProgress(line, vAdInOeu.rowCount());
    }
    for (int line : order) {
        const TAdjTotals &t = totals[vAdInOeu.value(line, idoeu).toLongLong()];
        for (int s = 0; s < 6; ++s) {
            const QVariant v = vAdInOeu.value(line, columns[s]);
            // Empty shares stay empty, and a total of 0 is left alone as it cannot be scaled. Each
            // share is rounded on its own, so the sum may miss 100 slightly: three equal shares
            // give 33.33 each, 99.99 together.
            if (marked[s] && t.t[s] > 0 && v.isValid())
                vAdInOeu.setValue(line, columns[s], kest::core::RoundTo2(v.toDouble() * 100.0 / double(t.t[s])));
        }
    }
}

// Settles which fields the file really used and by which keys works and holders will be
// recognised. It must run while the engine is alive, since the answers come from its zone fields.
void CatalogueImport::analyseFields(TImporter &imp)
{
    for (TImpZone *z : imp.Zones)
        if (z->fLevel == phonoLevel)
            FilterHasPhonos = true;

    // The first zone field (zones in filter order, fields in zone order) that
    // delivered a valid value decides a field's use, key and code type.
    auto decide = [&](TInternalField *f) -> TImpZoneField * {
        // The test on engineDef keeps a field without a definition from matching a zone field
        // without one.
        for (TImpZone *z : imp.Zones)
            for (TImpZoneField *zf : z->fFields)
                if (zf->fFieldDef == f->engineDef && f->engineDef && zf->WasOnceValid)
                    return zf;
        return nullptr;
    };
    auto keyed = [&](TInternalFieldList &list, bool works) {
        for (int i = 0; i < list.Count(); ++i) {
            TInternalField *f = list.GetItem(i);
            TImpZoneField *zf = decide(f);
            if (!zf)
                continue;
            f->fused = true;
            f->fKeyType = zf->KeyType;
            f->fCodeType = zf->fCodeType;
            f->fKeepMe = true;
            f->fKeepFieldID = -1;
            // The engine's definition disappears with the run, so the field takes its own copy.
            f->keepCopyOf(zf->fFieldDef);
            if (f->fKeyType != ktFallback)
                continue;
            // Each list may have one fallback key only. Works and holders are checked separately,
            // so each may have its own.
            if (list.FallBackField && list.FallBackField != f) {
                if (works)
                    throw EImporterException(QStringLiteral("Oeuvres: Un seul index Fallback autorisé"));
                throw EImporterException(Fmt(QStringLiteral("Ayants droit: Un seul index Fallback autorisé : %s + %s"),
                                             list.FallBackField->fname, f->fname));
            }
            list.FallBackField = f;
        }
        // Belongs to the pass over the works and does not concern holders.
        if (works)
            selectByScore(imp);
    };
    keyed(workFields, true);
    keyed(shFields, false);
    // For lines and territories only the use is recorded; FillAvailableShareFields() reads it.
    for (TInternalFieldList *list : {&shInWorkFields, &shInTerritoryFields})
        for (int i = 0; i < list->Count(); ++i)
            if (decide(list->GetItem(i)))
                list->GetItem(i)->fused = true;
    // Without a fallback key in the filter, works are matched by title and holders by name.
    if (!workFields.FallBackField)
        workFields.FallBackField = workFields.find(QStringLiteral("title"));
    if (!shFields.FallBackField)
        shFields.FallBackField = shFields.find(QStringLiteral("name"));
}

// Where neighbouring works share the same primary key, keeps only the one with the best score. It
// applies only if the zone that supplies the key also has a score field; otherwise all works stay
// kept.
void CatalogueImport::selectByScore(TImporter &imp)
{
    QSet<const TImpZone *> scored;
    for (TImpZone *z : imp.Zones)
        for (TImpZoneField *zf : z->fFields)
            if (zf->fFieldDef && zf->fFieldDef->fname == QLatin1String("score") && zf->fStart > 0)
                scored.insert(z);
    // Takes the first field in list order that qualifies, and does not look further once a column
    // is found.
    int keyColumn = -1;
    for (int i = 0; i < workFields.Count() && keyColumn < 0; ++i) {
        TInternalField *f = workFields.GetItem(i);
        for (TImpZone *z : imp.Zones) {
            const TImpZoneField *decider = nullptr;
            for (TImpZoneField *zf : z->fFields)
                if (zf->fFieldDef == f->engineDef && f->engineDef && zf->WasOnceValid) {
                    decider = zf;
                    break;
                }
            if (!decider)
                continue;
            // A key that is not a work code groups on its own column.
            if (decider->KeyType == ktPrimary && scored.contains(z) && f->flink >= 0)
                keyColumn = f->flink;
            // As in analyseFields(), the first zone that delivered the field decides. If it is no
            // scored primary key, later zones are not asked and the search goes on with the next
            // field.
            break;
        }
    }
    if (keyColumn < 0)
        return;
    // vOeu is in id order: records are numbered as they arrive.
    const int score = vOeu.col(QStringLiteral("score"));
    const int keep = vOeu.col(QStringLiteral("KeepByScore"));
    int start = 0;
    // Works through runs of consecutive rows with equal keys. The same key turning up again after
    // a different one starts a new group.
    while (start < vOeu.rowCount()) {
        const QString key = vOeu.value(start, keyColumn).toString();
        int end = start + 1;
        while (end < vOeu.rowCount() && vOeu.value(end, keyColumn).toString() == key)
            ++end;
        int best = start;
        // The strict comparison lets the earliest row win a tie: scores 40, 70, 70 keep the
        // second. A missing score counts as 0.
        for (int r = start + 1; r < end; ++r)
            if (vOeu.value(r, score).toInt() > vOeu.value(best, score).toInt())
                best = r;
        for (int r = start; r < end; ++r)
            if (r != best)
                vOeu.setValue(r, keep, false);
        start = end;
    }
}

// Lists the shares that the file supplied, as pairs of number and label, with 0 for no assignment.
// It needs the fused marks from analyseFields() and the labels loaded by PrepareSession().
void CatalogueImport::FillAvailableShareFields()
{
    vtAvailCopFields.clear();
    vtAvailCopFields.emplace_back(0, QStringLiteral("Not assigned"));
    struct Share {
        const char *field;
        int key;
        const char *token;
    };
    static const Share line[] = {{"qpdepsacem", 1, "tor_depdom"},     {"qpdrmsacem", 2, "tor_drmdom"},
                                 {"qpphonosacem", 3, "tor_phodom"},   {"perfowned", 4, "tor_perfowned"},
                                 {"mechowned", 5, "tor_mechowned"},   {"syncowned", 8, "tor_syncowned"},
                                 {"specialsplit", 10, "tor_specialsplit"}};
    static const Share territory[] = {
        {"perfcoll", 6, "tor_perfcoll"}, {"mechcoll", 7, "tor_mechcoll"}, {"synccoll", 9, "tor_synccoll"}};
    // The counts passed in the two calls below must equal the lengths of the arrays.
    auto add = [&](const TInternalFieldList &list, const Share *shares, int count) {
        for (int i = 0; i < list.Count(); ++i) {
            const TInternalField *f = list.GetItem(i);
            if (!f->fused)
                continue;
            for (int s = 0; s < count; ++s)
                if (f->fname == QLatin1String(shares[s].field))
                    vtAvailCopFields.emplace_back(shares[s].key,
                                                  m_texts.shareNames.value(QLatin1String(shares[s].token)));
        }
    };
    add(shInWorkFields, line, 7);
    add(shInTerritoryFields, territory, 3);
    // The numbers of the two levels interleave, so the joined list has to be sorted: 4 and 8 from
    // the lines with 6 from the territories give 0, 4, 6, 8.
    std::sort(vtAvailCopFields.begin(), vtAvailCopFields.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
}

} // namespace kest::importing
