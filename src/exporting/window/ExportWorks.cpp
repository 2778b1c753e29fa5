#include "exporting/window/ExportWorks.h"

#include "core/DM_QuickQueries.h"
#include "core/DelphiFormat.h"
#include "core/Wtool32.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "platform/db/DbError.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/Dialogs.h"

#include <libpq-fe.h>

#include <QDate>
#include <QDateTime>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <cxxabi.h>
#include <string>
#include <string_view>
#include <unordered_map>
#include <typeinfo>

namespace kest::exporting {

using kest::db::DbError;
using kest::db::DbErrorKind;

// A decoded row of tmpExportWorks. Several texts are lists joined by the SQL: isrcs with commas,
// codes with "|", and albumrefs and labels with "|" when they come from the recordings and not
// from the work itself.
struct TExportWorksBuilder::WorkRow {
    int idoeu = 0;
    QString codezuuwi, titre, territoire, notes_soused, interprete, cocv, favcode, iswc, isrcs, cotage,
        contrattiredufilm, lyrics, fromalbum, albumrefs, labels, rec_label, languageboem, languagecode639_1,
        codes, observations, cwr_intendedpurpose, societe;
    bool alreadyregistered = false, ismusiclibrary = false, registerentirework = false, isseriousmusic = false;
    TDateTime created = 0, datedepotsacem = 0;
    int tracknumber = 0, duration = 0;
    QChar bltvr = QLatin1Char(' ');
};

// It carries no work id: the owner is known only through the ranges in Batch::recordingsOf, so the
// vector must not be reordered once these are filled.
struct TExportWorksBuilder::RecordingRow {
    QString code, albumref, albumtitle, label, titre, interprete, additionalinfo;
    int idcodeoeuvre = 0, duree = 0;
    TDateTime releasedate = 0;
};

// What one decoding yields, complete in itself, so that it can be made on another thread and then
// moved into the builder by install.
struct TExportWorksBuilder::Batch {
    std::vector<WorkRow> works;
    std::vector<RecordingRow> recordings;
    std::vector<std::pair<int, QString>> subtitles;
    // For each work, the index of its first row and the number of its rows in the flat vectors. If
    // work 12 has two recordings and work 7, next in order, has three, recordingsOf holds {0, 2}
    // for 12 and {2, 3} for 7. This needs a work's rows to be side by side, which the ORDER BY seq
    // of the queries gives.
    QHash<int, std::pair<int, int>> recordingsOf, subtitlesOf;
    std::unordered_map<int, std::vector<tpub>> copyright;
};

/// The queries of one batch, run on the builder's connection; their rows are decoded
/// apart, on another thread when the batch is read ahead.
struct TExportWorksBuilder::BatchReads {
    kest::db::PgResultPtr works, recordings, subtitles, copyright;
};

/// Columns of a libpq result read by name once, then by row.
class ExportQueryRows
{
public:
    // Holds the result for the reader's lifetime, and the views given by bytes() point into it:
    // they must not outlive it.
    explicit ExportQueryRows(kest::db::PgResultPtr res) : m_res(std::move(res)) {}
    int rows() const { return PQntuples(m_res.get()); }
    int col(const char *name) const { return PQfnumber(m_res.get(), name); }
    // PQfnumber answers -1 for a name the query does not have. Such a column reads as null here,
    // so the readers below give their default for it and libpq is not asked for a column that does
    // not exist.
    bool isNull(int row, int col) const { return col < 0 || PQgetisnull(m_res.get(), row, col); }
    QString text(int row, int col) const
    {
        if (isNull(row, col))
            return {};
        return QString::fromUtf8(PQgetvalue(m_res.get(), row, col), PQgetlength(m_res.get(), row, col));
    }
    QString text(int row, int col, int width) const
    {
        QString s = text(row, col);
        if (s.size() > width)
            s.truncate(width);
        return s;
    }
    int integer(int row, int col, int ifNull = 0) const
    {
        // The results are read in their text form. Callers choose what null becomes: 0 by default,
        // -1 for society ids, where 0 would not tell a missing one.
        return isNull(row, col) ? ifNull : int(std::strtol(PQgetvalue(m_res.get(), row, col), nullptr, 10));
    }
    double number(int row, int col) const
    {
        return isNull(row, col) ? 0.0 : std::strtod(PQgetvalue(m_res.get(), row, col), nullptr);
    }
    bool boolean(int row, int col) const
    {
        // PostgreSQL writes a boolean as "t" or "f" in text form. Null reads as false.
        return !isNull(row, col) && PQgetvalue(m_res.get(), row, col)[0] == 't';
    }
    std::string_view bytes(int row, int col) const
    {
        // Makes no null test of its own: callers test isNull first, which also keeps out column
        // -1. Nothing is copied.
        return {PQgetvalue(m_res.get(), row, col), size_t(PQgetlength(m_res.get(), row, col))};
    }
    QChar firstChar(int row, int col) const
    {
        const QString s = text(row, col);
        // A null QChar for an empty or null text, not a space: the callers that want a blank put
        // it in themselves.
        return s.isEmpty() ? QChar() : s.at(0);
    }
    /// A timestamp or date column read as "yyyy-MM-ddTHH:mm:ss.zzz" (see the SQL); 0 when null.
    /// The digits are read in place: parsing each value as text costs more than the rest
    /// of the row. Anything of another shape (a year past 9999, a date before Christ) goes
    /// through the general parser.
    TDateTime dateTime(int row, int col) const
    {
        if (isNull(row, col))
            return 0;
        const std::string_view v = bytes(row, col);
        if (TDateTime value = 0; quickDateTime(v, value))
            return value;
        const QString s = text(row, col);
        // Ten characters or fewer can only be a date without a time, so the date parser takes it.
        // Longer texts are parsed with their milliseconds.
        if (s.size() <= 10)
            return kest::toTDateTime(QDate::fromString(s, Qt::ISODate));
        return kest::toTDateTime(QDateTime::fromString(s, Qt::ISODateWithMs));
    }

private:
    // Reads count decimal digits from position at. The caller must have checked the length of v,
    // as nothing here stops at its end. A sign or a space makes it fail.
    static bool digits(std::string_view v, size_t at, size_t count, int &out)
    {
        out = 0;
        for (size_t i = at; i < at + count; ++i) {
            if (v[i] < '0' || v[i] > '9')
                return false;
            out = out * 10 + (v[i] - '0');
        }
        return true;
    }
    static bool quickDateTime(std::string_view v, TDateTime &value)
    {
        int y, m, d, h = 0, mi = 0, sec = 0, ms = 0;
        // Two lengths are accepted: 10 for "2024-03-05" and 23 for "2024-03-05T14:30:00.250".
        // Testing this first makes all the fixed positions read below lie inside the text.
        if (v.size() != 10 && v.size() != 23)
            return false;
        if (!digits(v, 0, 4, y) || v[4] != '-' || !digits(v, 5, 2, m) || v[7] != '-' || !digits(v, 8, 2, d))
            return false;
        // Reached for both lengths, but a date alone skips the time part and keeps the zeros set
        // above, which make a valid midnight for the test below.
        if (v.size() == 23
            && (v[10] != 'T' || !digits(v, 11, 2, h) || v[13] != ':' || !digits(v, 14, 2, mi) || v[16] != ':'
                || !digits(v, 17, 2, sec) || v[19] != '.' || !digits(v, 20, 3, ms)))
            return false;
        const QDate date(y, m, d);
        const QTime time(h, mi, sec, ms);
        // Digits in the right places can still name no real day, such as "2023-02-30". That is
        // refused here too, and dateTime then tries the general parser.
        if (!date.isValid() || !time.isValid())
            return false;
        // The wall-clock value as written: no time zone comes into it.
        value = v.size() == 10 ? kest::toTDateTime(date) : kest::toTDateTime(QDateTime(date, time, Qt::UTC));
        return true;
    }

    kest::db::PgResultPtr m_res;
};

namespace {

using BatchReads = TExportWorksBuilder::BatchReads;

// Same pattern as in the window's files, under this file's own key prefix.
QString txt(const char *name, const char *french)
{
    return LangText(QStringLiteral("@ExportWorks.") + QLatin1String(name), QString::fromUtf8(french));
}

/// One copy of each text of the columns whose values repeat from row to row (holders'
/// names, roles, chain letters, societies): the rows then share their text instead of
/// holding one copy each, which is most of the memory of a large selection.
class TextPool
{
public:
    // Looks first at the last text given for the column, then in the map, and adds the text on a
    // miss. The map's key is the full UTF-8 value, while width counts QString characters; -1 means
    // no limit. The pool belongs to one decoding and has no lock, so it must not be shared between
    // threads.
    QString get(const ExportQueryRows &r, int row, int col, int width = -1)
    {
        // A null stays a null QString and does not enter the pool, so it remains distinct from an
        // empty text.
        if (r.isNull(row, col))
            return {};
        const std::string_view bytes = r.bytes(row, col);
        // A column often repeats the value of the row before (the lines of one work, the
        // works of one album): that one is compared before the pool is searched.
        Last *last = col >= 0 && size_t(col) < std::size(m_last) ? &m_last[col] : nullptr;
        // The width is compared too, because the kept text may have been cut for it. Columns
        // numbered 64 and above have no such memory and go straight to the map.
        if (last && last->entry && last->width == width && last->entry->first == bytes)
            return last->text;
        // Found by string_view, so that a value already known costs no std::string.
        auto it = m_texts.find(bytes);
        if (it == m_texts.end()) {
            QString text = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
            if (width >= 0 && text.size() > width)
                text.truncate(width);
            it = m_texts.emplace(std::string(bytes), text).first;
        }
        QString text = width >= 0 && it->second.size() > width ? it->second.left(width) : it->second;
        if (last)
            *last = {&*it, width, text};
        return text;
    }

private:
    // is_transparent, together with std::equal_to<>, is what lets the map be searched with a
    // string_view. It works because the standard gives a string and a string_view of the same
    // characters the same hash.
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    using Texts = std::unordered_map<std::string, QString, Hash, std::equal_to<>>;
    Texts m_texts;
    // the last text given for each column; a pool's entries keep their place
    struct Last {
        const Texts::value_type *entry = nullptr;
        int width = -1;
        QString text;
    };
    Last m_last[64];
};

// Sends a value as text, numbers included; the server converts it from the type it expects or the
// cast in the SQL. A null QString becomes SQL NULL, whereas an empty one stays an empty text.
kest::db::PgParam textParam(const QString &value)
{
    kest::db::PgParam p;
    p.value = value.toUtf8();
    p.isNull = value.isNull();
    return p;
}

// The selected works in title order, numbered from 1: the batches are runs of it.
const char *const OrderSql = R"SQL(
CREATE TEMP TABLE tmpExportWorkOrder AS
SELECT row_number() OVER (ORDER BY o.titrelong, o.idoeu)::integer AS seq, o.idoeu
FROM oeu o JOIN tmpExportWorkList sel USING (idoeu)
)SQL";

// The works of the selection, one row per work with its place in title order. A work
// in several album groups takes the label of the one with the lowest id among those
// that have one, so that it comes once.
const char *const WorksSql = R"SQL(
CREATE TEMP TABLE tmpExportWorks AS
WITH sel AS (SELECT idoeu FROM tmpExportWorkOrder),
perf AS (
    SELECT ca.idoeu, string_agg(a.nom, ',' ORDER BY ca.idcopyright) AS noms
    FROM copyrightad ca JOIN sel USING (idoeu) JOIN ad a ON a.idad = ca.idad
    WHERE ca.role = 'I' GROUP BY ca.idoeu),
isrc AS (
    SELECT c.idoeu, string_agg(c.code, ',' ORDER BY c.idcodeoeuvre) AS isrcs,
           string_agg(DISTINCT NULLIF(c.albumref, ''), '|') AS albumrefs,
           COALESCE(MIN(c.numpiste), 0) AS tracknumber,
           string_agg(DISTINCT NULLIF(c.label, ''), '|') AS labels
    FROM codesoeuvres c JOIN sel USING (idoeu)
    WHERE upper(c.codetype) = 'ISRC' GROUP BY c.idoeu),
wcodes AS (
    SELECT c.idoeu, string_agg(c.codetype || ':' || shortcode(c.code), '|' ORDER BY c.idcodeoeuvre) AS codes
    FROM codesoeuvres c JOIN sel USING (idoeu)
    WHERE c.codetype <> 'internal' GROUP BY c.idoeu),
disc AS (
    SELECT og.idoeu, (array_agg(g.rec_label ORDER BY g.idgroupe))[1] AS rec_label
    FROM oegroupes og JOIN sel USING (idoeu) JOIN groupes g ON g.idgroupe = og.idgroupe
    WHERE g.idtypegroupe = 2 AND COALESCE(TRIM(g.rec_label), '') <> '' GROUP BY og.idoeu),
cfg AS (SELECT COALESCE(TRIM((SELECT zuudi FROM config ORDER BY idconfig LIMIT 1)), '') <> '' AS withzuuwi)
SELECT ord.seq, o.idoeu, o.codezuuwi, o.titrelong AS titre, o.territoire, o.notes_soused,
       COALESCE(o.alreadyregistered, false) AS alreadyregistered,
       to_char(o.created, 'YYYY-MM-DD"T"HH24:MI:SS.MS') AS created,
       LEFT(COALESCE(NULLIF(o.interprete, ''), perf.noms), 100) AS interprete,
       LEFT(o.codecocv, 20) AS cocv, o.cocv AS favcode, LEFT(o.iswc, 25) AS iswc,
       LEFT(isrc.isrcs, 200) AS isrcs, o.cotage, o.contrattiredufilm,
       to_char(o.datedepotsacem, 'YYYY-MM-DD"T"HH24:MI:SS.MS') AS datedepotsacem,
       o.lyrics, o.fromalbum, COALESCE(o.ismusiclibrary, false) AS ismusiclibrary,
       LEFT(COALESCE(NULLIF(o.recordref, ''), isrc.albumrefs), 200) AS albumrefs,
       COALESCE(isrc.tracknumber, 0) AS tracknumber,
       LEFT(COALESCE(NULLIF(o.libraryname, ''), isrc.labels), 200) AS labels,
       COALESCE(disc.rec_label, '') AS rec_label,
       COALESCE(l.codeboem, '') AS languageboem, COALESCE(l.code639_1, '') AS languagecode639_1,
       CASE WHEN cfg.withzuuwi AND COALESCE(o.codezuuwi, '') <> ''
            THEN concat_ws('|', wcodes.codes, 'ZuUWI:' || o.codezuuwi) ELSE wcodes.codes END AS codes,
       o.observations, o.cwr_intendedpurpose, COALESCE(o.registerentirework, false) AS registerentirework,
       COALESCE(floor(EXTRACT(EPOCH FROM o.duree))::integer, 0) AS duration,
       COALESCE(NULLIF(TRIM(o.bltvr), ''), ' ') AS bltvr,
       COALESCE(o.isseriousmusic, false) AS isseriousmusic, s.nom AS societe
FROM oeu o JOIN tmpExportWorkOrder ord USING (idoeu) CROSS JOIN cfg
LEFT JOIN societes s ON s.idsociete = o.idsociete
LEFT JOIN perf ON perf.idoeu = o.idoeu
LEFT JOIN isrc ON isrc.idoeu = o.idoeu
LEFT JOIN wcodes ON wcodes.idoeu = o.idoeu
LEFT JOIN disc ON disc.idoeu = o.idoeu
LEFT JOIN languages l ON l.idlanguage = o.idlanguage
ORDER BY ord.seq
)SQL";

// One row per ISRC of a selected work. The code is put in upper case and stripped of all but
// digits and the letters A to Z: "fr-z03-98-00212" becomes "FRZ039800212". idcodeoeuvre breaks
// ties, so the order within a work is the same at each reading.
const char *const RecordingsSql = R"SQL(
CREATE TEMP TABLE tmpExportRecordings AS
SELECT ord.seq, c.idoeu, LEFT(regexp_replace(upper(c.code), '[^0-9A-Z]', '', 'g'), 40) AS code, c.albumref,
       c.albumtitle, c.label, c.idcodeoeuvre, c.titre, c.duree, c.releasedate::text AS releasedate,
       c.interprete, c.additionalinfo::text AS additionalinfo
FROM codesoeuvres c JOIN tmpExportWorkOrder ord USING (idoeu)
WHERE upper(c.codetype) = 'ISRC'
ORDER BY ord.seq, c.idcodeoeuvre
)SQL";

// idsubtitle is kept in the table for the ORDER BY of fetchBatch; the decoding does not read it.
const char *const SubtitlesSql = R"SQL(
CREATE TEMP TABLE tmpExportSubtitles AS
SELECT ord.seq, s.idoeu, s.idsubtitle, s.title
FROM subtitles s JOIN tmpExportWorkOrder ord USING (idoeu)
ORDER BY ord.seq, s.idsubtitle
)SQL";

// A holder's codes: type ":" short code, joined with "|", internal codes left out.
const char *const HolderCodesSql =
    "SELECT string_agg(cd.codetype || ':' || shortcode(cd.code), '|' ORDER BY cd.idcodead) "
    "FROM codesad cd WHERE cd.idad = %1 AND cd.codetype <> 'internal' AND COALESCE(shortcode(cd.code), '') <> ''";

// The copyright lines as they stand, each with its work's place in title order. A society
// name held by two sprd rows takes the lower id, so that no line comes twice. Each line
// keeps its territory: a sub-publisher limited to a country is registered there only.
const char *const RawSql = R"SQL(
CREATE TEMP TABLE tmpExportCopyright AS
WITH lines AS (
    SELECT ord.seq, ca.idcopyright, ca.idoeu, ca.idad, ca.role, ca.lettrage, ca.iscontrolled, ca.perfowned, ca.mechowned,
           ca.syncowned, ca.perfcoll, ca.mechcoll, ca.synccoll, ca.qpdepsacem, ca.qpdrmsacem, ca.qpphonosacem,
           ca.qpspecialsplitrate, ca.idagreement, ca.iscoedmanager, ca.soused_gerecoed, ca.licences_gerecoed,
           ca.soused_lettrage, ca.licences_lettrage, ca.tisn
    FROM copyrightad ca JOIN tmpExportWorkOrder ord USING (idoeu)),
sp AS (SELECT name, MIN(idsprd) AS idsprd FROM sprd GROUP BY name),
hc AS (
    SELECT cd.idad, string_agg(cd.codetype || ':' || shortcode(cd.code), '|' ORDER BY cd.idcodead) AS codes
    FROM codesad cd
    WHERE cd.idad IN (SELECT idad FROM lines) AND cd.codetype <> 'internal'
      AND COALESCE(shortcode(cd.code), '') <> ''
    GROUP BY cd.idad)
SELECT l.seq, l.idcopyright, l.idoeu, l.lettrage, l.idad, l.perfowned, l.mechowned, l.syncowned, l.perfcoll, l.mechcoll, l.synccoll,
       l.qpdepsacem, l.qpdrmsacem, l.qpphonosacem, l.qpspecialsplitrate, COALESCE(l.iscontrolled, false) AS iscontrolled,
       l.role, COALESCE(NULLIF(a.externalname, ''), a.nom) AS fullname, a.lastname, a.firstname,
       clean_ipi(a.codeipi) AS codeipi,
       r.type AS roletype, COALESCE(a.isunknown, false) AS isunknown, sde.idsprd AS idsprdde, sdr.idsprd AS idsprddr,
       ag.agreementnumber AS codecg, ag.cwr_agreementtype, COALESCE(l.iscoedmanager, false) AS iscoedmanager,
       a.societede AS aff_perf, a.societedr AS aff_mech, hc.codes,
       concat_ws('|', CASE WHEN COALESCE(l.iscoedmanager, false) THEN 'Y' ELSE 'N' END,
                      CASE WHEN COALESCE(l.soused_gerecoed, false) THEN 'Y' ELSE 'N' END,
                      CASE WHEN COALESCE(l.licences_gerecoed, false) THEN 'Y' ELSE 'N' END) AS ext_coedmanager,
       concat_ws('|', COALESCE(l.lettrage, ''), COALESCE(l.soused_lettrage, ''),
                      COALESCE(l.licences_lettrage, '')) AS ext_chains,
       COALESCE(l.tisn, 0) AS tisn
FROM lines l
LEFT JOIN ad a ON a.idad = l.idad
LEFT JOIN roles r ON r.role = l.role
LEFT JOIN sp sde ON sde.name = a.societede
LEFT JOIN sp sdr ON sdr.name = a.societedr
LEFT JOIN agreements ag ON ag.idagreement = l.idagreement
LEFT JOIN hc ON hc.idad = l.idad
ORDER BY l.seq, l.lettrage, l.idad, l.idcopyright
)SQL";

// The copyright computed through the publisher chains for the third party and format,
// each row with its work's place in title order.
const char *const ComputedSql = R"SQL(
CREATE TEMP TABLE tmpExportCopyright AS
SELECT ord.seq, f.r_rownum, f.r_idoeu, f.r_lettrage, f.r_idad, f.r_idadparent, f.r_level,
       f.r_perfowned, f.r_mechowned, f.r_syncowned, f.r_ori_perfowned, f.r_ori_mechowned, f.r_ori_syncowned,
       f.r_perfcoll, f.r_mechcoll, f.r_synccoll, f.r_ctrl, f.r_role, f.r_fullname, f.r_lastname, f.r_firstname,
       f.r_codeipi, f.r_roletype, f.r_isunknown, f.r_is_us, f.r_idtypecontrat, f.r_aggtisn, f.r_idcountrygroup,
       f.r_idsprdde, f.r_idsprddr, f.r_aggtisnname, f.r_codecg, f.r_cwr_agreementtype, f.r_iserror,
       f.r_willcollecthisshare, f.r_lastinchain, f.r_nbac, f.r_idagreement, f.r_tisn_main, f.r_tisn_removed,
       f.r_tisn_added,
       sde.name AS aff_perf, sdr.name AS aff_mech, hc.codes, '' AS ext_coedmanager,
       COALESCE(f.r_lettrage, '') AS ext_chains,
       o.cwr_intendedpurpose, o.registerentirework, o.contrattiredufilm, o.bltvr
FROM findcontracts2($1::text, $2::integer, $3::text) f
JOIN tmpExportWorkOrder ord ON ord.idoeu = f.r_idoeu
LEFT JOIN sprd sde ON sde.idsprd = f.r_idsprdde
LEFT JOIN sprd sdr ON sdr.idsprd = f.r_idsprddr
LEFT JOIN oeu o ON o.idoeu = f.r_idoeu
LEFT JOIN LATERAL (%1) hc(codes) ON true
ORDER BY ord.seq, f.r_rownum
)SQL";

// The order of each table's rows within a work, as the exports take them: the raw lines
// by chain letter and rights holder, the computed rows as they came. Each table is
// written in its reading order, so that a batch is a run of neighbouring pages.
const char *const RawOrder = "seq, lettrage, idad, idcopyright";
const char *const ComputedOrder = "seq, r_rownum";

// The bare name of the exception's dynamic type, for the error message: the namespaces are cut
// off, so "a::b::Failure" gives "Failure". When demangling fails, the raw type name is used.
QString className(const std::exception &e)
{
    int status = 0;
    char *demangled = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
    QString name = QString::fromLatin1(status == 0 && demangled ? demangled : typeid(e).name());
    // __cxa_demangle allocates its answer with malloc, hence free and not delete. It comes after
    // the copy into name, and free accepts the null of a failed call.
    std::free(demangled);
    const int colons = name.lastIndexOf(QLatin1String("::"));
    return colons >= 0 ? name.mid(colons + 2) : name;
}


using CopyrightRows = std::unordered_map<int, std::vector<tpub>>;

/// The rows of a work, made room for: its rows come side by side, from row on.
std::vector<tpub> &workRows(const ExportQueryRows &r, int row, int idoeuColumn, int idoeu, CopyrightRows &into)
{
    // To be called on the first row of a work. With ids 5, 5, 5, 9 from row 0 it counts 3 and
    // makes room once for the three lines. Calling it for each row would count the rest of the run
    // again every time.
    int count = 1;
    while (row + count < r.rows() && r.integer(row + count, idoeuColumn) == idoeu)
        ++count;
    // The reference stays good while other works are added, since an unordered_map does not move
    // its elements when it grows.
    std::vector<tpub> &rows = into[idoeu];
    rows.reserve(rows.size() + size_t(count));
    return rows;
}


void decodeRaw(const ExportQueryRows &r, bool hideAdmSeEs, TextPool &pool, CopyrightRows &into)
{
    {
        const int cIdoeu = r.col("idoeu"), cLettrage = r.col("lettrage"), cIdad = r.col("idad"),
                  cPo = r.col("perfowned"), cMo = r.col("mechowned"), cSo = r.col("syncowned"), cPc = r.col("perfcoll"),
                  cMc = r.col("mechcoll"), cSc = r.col("synccoll"), cQd = r.col("qpdepsacem"), cQr = r.col("qpdrmsacem"),
                  cQp = r.col("qpphonosacem"), cQs = r.col("qpspecialsplitrate"), cCtrl = r.col("iscontrolled"),
                  cRole = r.col("role"), cFull = r.col("fullname"), cLast = r.col("lastname"),
                  cFirst = r.col("firstname"), cIpi = r.col("codeipi"), cRt = r.col("roletype"),
                  cUnk = r.col("isunknown"), cDe = r.col("idsprdde"), cDr = r.col("idsprddr"), cCg = r.col("codecg"),
                  cAt = r.col("cwr_agreementtype"), cCoed = r.col("iscoedmanager"), cAp = r.col("aff_perf"),
                  cAm = r.col("aff_mech"), cCodes = r.col("codes"), cExtCoed = r.col("ext_coedmanager"),
                  cExtCh = r.col("ext_chains"), cTisn = r.col("tisn");
        const int n = r.rows();
        std::vector<tpub> *rows = nullptr;
        int current = 0;
        for (int i = 0; i < n; ++i) {
            const int idoeu = r.integer(i, cIdoeu);
            // The test on rows is needed for the first row: current starts at 0, which is also
            // what a null id reads as, and without it such a row would be added through a null
            // pointer.
            if (!rows || idoeu != current) {
                current = idoeu;
                rows = &workRows(r, i, cIdoeu, idoeu, into);
            }
            // The role is read before the row is added, so that a hidden line leaves no empty
            // entry behind. A work whose lines are all hidden still has its entry, with no rows.
            const QString role = pool.get(r, i, cRole, 3);
            if (hideAdmSeEs && (role == u"SE" || role == u"ES" || role == u"ADM"))
                continue;
            tpub &p = rows->emplace_back();
            p.idoeu = idoeu;
            p.lettrage = pool.get(r, i, cLettrage, 2);
            p.idad = r.integer(i, cIdad);
            // The stored lines have a single owned share, so it fills the original share as well:
            // no chain computation has changed it.
            p.perfowned = p.ori_perfowned = r.number(i, cPo);
            p.mechowned = p.ori_mechowned = r.number(i, cMo);
            p.syncowned = p.ori_syncowned = r.number(i, cSo);
            p.perfcoll = r.number(i, cPc);
            p.mechcoll = r.number(i, cMc);
            p.synccoll = r.number(i, cSc);
            p.qpdepsacem = r.number(i, cQd);
            p.qpdrmsacem = r.number(i, cQr);
            p.qpphonosacem = r.number(i, cQp);
            p.qpspecialsplit = r.number(i, cQs);
            p.ctrl = r.boolean(i, cCtrl);
            p.iscopubmanager = r.boolean(i, cCoed);
            p.role = role;
            p.fullname = pool.get(r, i, cFull, 100);
            p.lastname = pool.get(r, i, cLast, 100);
            p.firstname = pool.get(r, i, cFirst, 100);
            p.codeipi = pool.get(r, i, cIpi, 15);
            p.roletype = r.firstChar(i, cRt);
            p.isunknown = r.boolean(i, cUnk);
            // -1 marks a holder whose society is not found in sprd.
            p.idsprdde = r.integer(i, cDe, -1);
            p.idsprddr = r.integer(i, cDr, -1);
            p.aff_perf = pool.get(r, i, cAp, 10);
            p.aff_mech = pool.get(r, i, cAm, 10);
            p.codecg = pool.get(r, i, cCg, 40);
            p.cwr_agreementtype = pool.get(r, i, cAt, 2);
            p.codes = pool.get(r, i, cCodes);
            // The SQL makes null parts empty before joining them, so both of these always have
            // three parts: chain letter "A" with no other letters gives "A||", and no flag set
            // gives "N|N|N".
            p.ext_chain = pool.get(r, i, cExtCh);
            p.ext_copubmanager = pool.get(r, i, cExtCoed);
            p.tisn = r.integer(i, cTisn);
        }
    }
}

// The counterpart of decodeRaw for the rows of findcontracts2. Here the original shares have
// columns of their own, nothing is hidden, and the rows of each work are sorted again at the end.
// byRownum is set for the catalogue shipment alone.
void decodeComputed(const ExportQueryRows &r, bool byRownum, TextPool &pool, CopyrightRows &into)
{
    // The works met in this result, in order, so that the final sort visits these and leaves alone
    // whatever else the map may hold.
    std::vector<int> read;
    {
        const int cRownum = r.col("r_rownum"), cIdoeu = r.col("r_idoeu"), cLettrage = r.col("r_lettrage"),
                  cIdad = r.col("r_idad"), cParent = r.col("r_idadparent"), cLevel = r.col("r_level"),
                  cPo = r.col("r_perfowned"), cMo = r.col("r_mechowned"), cSo = r.col("r_syncowned"),
                  cOpo = r.col("r_ori_perfowned"), cOmo = r.col("r_ori_mechowned"), cOso = r.col("r_ori_syncowned"),
                  cPc = r.col("r_perfcoll"), cMc = r.col("r_mechcoll"), cSc = r.col("r_synccoll"),
                  cCtrl = r.col("r_ctrl"), cRole = r.col("r_role"), cFull = r.col("r_fullname"),
                  cLast = r.col("r_lastname"), cFirst = r.col("r_firstname"), cIpi = r.col("r_codeipi"),
                  cRt = r.col("r_roletype"), cUnk = r.col("r_isunknown"), cUs = r.col("r_is_us"),
                  cTc = r.col("r_idtypecontrat"), cAgg = r.col("r_aggtisn"), cCgrp = r.col("r_idcountrygroup"),
                  cDe = r.col("r_idsprdde"), cDr = r.col("r_idsprddr"), cAggName = r.col("r_aggtisnname"),
                  cCg = r.col("r_codecg"), cAt = r.col("r_cwr_agreementtype"), cErr = r.col("r_iserror"),
                  cWill = r.col("r_willcollecthisshare"), cLastIn = r.col("r_lastinchain"), cNbac = r.col("r_nbac"),
                  cAgr = r.col("r_idagreement"), cMain = r.col("r_tisn_main"), cRem = r.col("r_tisn_removed"),
                  cAdd = r.col("r_tisn_added"), cAp = r.col("aff_perf"), cAm = r.col("aff_mech"),
                  cCodes = r.col("codes"), cExtCoed = r.col("ext_coedmanager"), cExtCh = r.col("ext_chains"),
                  cBltvr = r.col("bltvr");
        const int n = r.rows();
        std::vector<tpub> *rows = nullptr;
        int current = 0;
        for (int i = 0; i < n; ++i) {
            const int idoeu = r.integer(i, cIdoeu);
            // Works as in decodeRaw: a change of id starts a new work, and the test on rows covers
            // the first row even when its id reads as 0.
            if (!rows || idoeu != current) {
                current = idoeu;
                rows = &workRows(r, i, cIdoeu, idoeu, into);
                read.push_back(idoeu);
            }
            tpub &p = rows->emplace_back();
            p.rownum = r.integer(i, cRownum);
            p.idoeu = idoeu;
            p.lettrage = pool.get(r, i, cLettrage, 2);
            p.idad = r.integer(i, cIdad);
            p.idadparent = r.integer(i, cParent);
            p.level = r.integer(i, cLevel);
            p.perfowned = r.number(i, cPo);
            p.mechowned = r.number(i, cMo);
            p.syncowned = r.number(i, cSo);
            p.ori_perfowned = r.number(i, cOpo);
            p.ori_mechowned = r.number(i, cOmo);
            p.ori_syncowned = r.number(i, cOso);
            p.perfcoll = r.number(i, cPc);
            p.mechcoll = r.number(i, cMc);
            p.synccoll = r.number(i, cSc);
            p.ctrl = r.boolean(i, cCtrl);
            p.role = pool.get(r, i, cRole, 3);
            p.fullname = pool.get(r, i, cFull, 100);
            p.lastname = pool.get(r, i, cLast, 100);
            p.firstname = pool.get(r, i, cFirst, 100);
            p.codeipi = pool.get(r, i, cIpi, 15);
            p.roletype = r.firstChar(i, cRt);
            p.isunknown = r.boolean(i, cUnk);
            p.is_us = r.boolean(i, cUs);
            p.idtypecontrat = r.integer(i, cTc);
            p.aggtisn = pool.get(r, i, cAgg);
            p.idcountrygroup = r.integer(i, cCgrp);
            p.idsprdde = r.integer(i, cDe, -1);
            p.idsprddr = r.integer(i, cDr, -1);
            p.aggtisnname = pool.get(r, i, cAggName, 100);
            p.codecg = pool.get(r, i, cCg, 40);
            p.cwr_agreementtype = pool.get(r, i, cAt, 2);
            p.iserror = r.boolean(i, cErr);
            p.willcollecthisshare = r.boolean(i, cWill);
            p.lastinchain = r.boolean(i, cLastIn);
            p.nbac = r.integer(i, cNbac);
            p.idagreement = r.integer(i, cAgr);
            p.tisn_main = r.integer(i, cMain);
            p.tisn_removed = pool.get(r, i, cRem);
            p.tisn_added = pool.get(r, i, cAdd);
            p.aff_perf = pool.get(r, i, cAp, 10);
            p.aff_mech = pool.get(r, i, cAm, 10);
            p.codes = pool.get(r, i, cCodes);
            p.ext_chain = pool.get(r, i, cExtCh);
            p.ext_copubmanager = pool.get(r, i, cExtCoed);
            const QString bltvr = r.text(i, cBltvr);
            // A blank stands for no value, so that the field holds one printable character in all
            // cases.
            p.bltvr = bltvr.isEmpty() ? QLatin1Char(' ') : bltvr.at(0);
        }
    }
    // The catalogue shipment keeps the server's row order within a chain; the other
    // formats take the rows by level. The sort is stable and the rows come by rownum,
    // so rows of one level keep the server's order.
    for (int idoeu : read) {
        // The entry exists already, as workRows made it: this is a lookup, not an insertion.
        std::vector<tpub> &rows = into[idoeu];
        // The chain letter comes first in both cases. Take three rows of one chain, numbered 1, 2,
        // 3 with levels 2, 1, 2: by level they come out as 2, 1, 3, and by number they stay 1, 2,
        // 3. A sort that is not stable could exchange 1 and 3.
        std::stable_sort(rows.begin(), rows.end(), [byRownum](const tpub &a, const tpub &b) {
            if (a.lettrage != b.lettrage)
                return a.lettrage < b.lettrage;
            return byRownum ? a.rownum < b.rownum : a.level < b.level;
        });
    }
}

// Reads three results in turn: works, recordings, subtitles. Columns likely to repeat from work to
// work, such as labels, languages or societies, go through the pool. Titles, codes and notes,
// which are mostly different, are read directly, as looking them up would cost time and save
// little.
void decodeWorks(const BatchReads &reads, TextPool &pool, TExportWorksBuilder::Batch &b)
{
    {
        const ExportQueryRows r(reads.works);
        const int cId = r.col("idoeu"), cZu = r.col("codezuuwi"), cTitre = r.col("titre"),
                  cTerr = r.col("territoire"), cNs = r.col("notes_soused"), cAr = r.col("alreadyregistered"),
                  cCreated = r.col("created"), cInt = r.col("interprete"), cCocv = r.col("cocv"),
                  cFav = r.col("favcode"), cIswc = r.col("iswc"), cIsrcs = r.col("isrcs"), cCot = r.col("cotage"),
                  cFilm = r.col("contrattiredufilm"), cDd = r.col("datedepotsacem"), cLyr = r.col("lyrics"),
                  cAlb = r.col("fromalbum"), cLib = r.col("ismusiclibrary"), cRefs = r.col("albumrefs"),
                  cTrack = r.col("tracknumber"), cLabels = r.col("labels"), cRec = r.col("rec_label"),
                  cBoem = r.col("languageboem"), c639 = r.col("languagecode639_1"), cCodes = r.col("codes"),
                  cObs = r.col("observations"), cPurp = r.col("cwr_intendedpurpose"),
                  cEntire = r.col("registerentirework"), cDur = r.col("duration"), cBltvr = r.col("bltvr"),
                  cSerious = r.col("isseriousmusic"), cSoc = r.col("societe");
        const int n = r.rows();
        b.works.reserve(size_t(n));
        for (int i = 0; i < n; ++i) {
            TExportWorksBuilder::WorkRow &w = b.works.emplace_back();
            w.idoeu = r.integer(i, cId);
            w.codezuuwi = r.text(i, cZu);
            w.titre = r.text(i, cTitre);
            w.territoire = pool.get(r, i, cTerr);
            w.notes_soused = r.text(i, cNs);
            w.alreadyregistered = r.boolean(i, cAr);
            // Both dates of the work were written by the SQL in the 23-character form that the
            // quick reader takes; a null one becomes 0.
            w.created = r.dateTime(i, cCreated);
            w.interprete = pool.get(r, i, cInt);
            w.cocv = r.text(i, cCocv);
            w.favcode = r.text(i, cFav);
            w.iswc = r.text(i, cIswc);
            w.isrcs = r.text(i, cIsrcs);
            w.cotage = r.text(i, cCot);
            w.contrattiredufilm = pool.get(r, i, cFilm);
            w.datedepotsacem = r.dateTime(i, cDd);
            w.lyrics = r.text(i, cLyr);
            w.fromalbum = pool.get(r, i, cAlb);
            w.ismusiclibrary = r.boolean(i, cLib);
            w.albumrefs = pool.get(r, i, cRefs);
            w.tracknumber = r.integer(i, cTrack);
            w.labels = pool.get(r, i, cLabels);
            w.rec_label = pool.get(r, i, cRec);
            w.languageboem = pool.get(r, i, cBoem);
            w.languagecode639_1 = pool.get(r, i, c639);
            w.codes = r.text(i, cCodes);
            w.observations = r.text(i, cObs);
            w.cwr_intendedpurpose = pool.get(r, i, cPurp);
            w.registerentirework = r.boolean(i, cEntire);
            w.duration = r.integer(i, cDur);
            const QString bltvr = r.text(i, cBltvr);
            // The SQL already gives a blank for an empty value; this test keeps at(0) away from an
            // empty text in any case.
            w.bltvr = bltvr.isEmpty() ? QLatin1Char(' ') : bltvr.at(0);
            w.isseriousmusic = r.boolean(i, cSerious);
            w.societe = pool.get(r, i, cSoc);
        }
    }
    {
        const ExportQueryRows r(reads.recordings);
        const int cId = r.col("idoeu"), cCode = r.col("code"), cRef = r.col("albumref"), cAt = r.col("albumtitle"),
                  cLabel = r.col("label"), cIdc = r.col("idcodeoeuvre"), cTitre = r.col("titre"),
                  cDuree = r.col("duree"), cRel = r.col("releasedate"), cInt = r.col("interprete"),
                  cInfo = r.col("additionalinfo");
        const int n = r.rows();
        b.recordings.reserve(size_t(n));
        for (int i = 0; i < n; ++i) {
            // Taken before the row is added, so it is the place the new row will have.
            const int index = int(b.recordings.size());
            TExportWorksBuilder::RecordingRow &rec = b.recordings.emplace_back();
            const int idoeu = r.integer(i, cId);
            auto &range = b.recordingsOf[idoeu];
            // A new QHash entry starts as {0, 0}, so a count of zero means that this is the work's
            // first recording and its place has to be noted. The later ones only raise the count.
            if (range.second == 0)
                range.first = index;
            ++range.second;
            rec.code = r.text(i, cCode);
            rec.albumref = pool.get(r, i, cRef);
            rec.albumtitle = pool.get(r, i, cAt);
            rec.label = pool.get(r, i, cLabel);
            rec.idcodeoeuvre = r.integer(i, cIdc);
            rec.titre = r.text(i, cTitre);
            rec.duree = r.integer(i, cDuree);
            // This column is sent as the server's own text of the value, not in the fixed form
            // used for the works, so it may need the general parser.
            rec.releasedate = r.dateTime(i, cRel);
            rec.interprete = pool.get(r, i, cInt);
            rec.additionalinfo = r.text(i, cInfo);
        }
    }
    {
        const ExportQueryRows r(reads.subtitles);
        const int cId = r.col("idoeu"), cTitle = r.col("title");
        const int n = r.rows();
        b.subtitles.reserve(size_t(n));
        for (int i = 0; i < n; ++i) {
            const int idoeu = r.integer(i, cId);
            auto &range = b.subtitlesOf[idoeu];
            // Same rule as for the recordings, but the size is read before emplace_back, when it
            // is still the index of the row to come.
            if (range.second == 0)
                range.first = int(b.subtitles.size());
            ++range.second;
            b.subtitles.emplace_back(idoeu, r.text(i, cTitle));
        }
    }
}

} // namespace

/// Decodes the rows of one batch; touches nothing but what it is given, so that it can
/// run beside the building of the batch before.
std::unique_ptr<TExportWorksBuilder::Batch> TExportWorksBuilder::decodeBatch(const BatchReads &reads,
                                                                             BatchDecoding how)
{
    // Uses its arguments and local objects alone, no member of the builder. That is what allows
    // loadBatch to run it on another thread; a read of m_options or of the connection here would
    // break it.
    auto batch = std::make_unique<Batch>();
    // One pool per batch: texts are shared inside a batch and not across batches, so no two
    // threads ever use the same pool. The texts themselves outlive it, because a QString shares
    // its data by reference count.
    TextPool pool;
    decodeWorks(reads, pool, *batch);
    if (reads.copyright) {
        const ExportQueryRows r(reads.copyright);
        if (how.rawCopyright)
            decodeRaw(r, how.hideAdmSeEs, pool, batch->copyright);
        else
            decodeComputed(r, how.byRownum, pool, batch->copyright);
    }
    // a work without rows is held too, empty, so that it is not read again
    for (const WorkRow &w : batch->works)
        batch->copyright.try_emplace(w.idoeu);
    return batch;
}

// Runs no query. The exporter is kept by reference and the connection by pointer: both must
// outlive the builder, and the connection is used once more in the destructor.
TExportWorksBuilder::TExportWorksBuilder(kest::db::PgConnection *connection, AbstractExporter &exporter,
                                         ExportWorksOptions options, TReportCallback report, QWidget *parent)
    : m_connection(connection), m_exporter(exporter), m_options(std::move(options)), m_report(std::move(report)),
      m_parent(parent)
{
}

// Waits for a decoding still under way, then drops the five temporary tables made by putAside.
// tmpExportWorkList is not among them: the builder did not make it and leaves it as it is.
TExportWorksBuilder::~TExportWorksBuilder()
{
    dropReadAhead();
    // The rows put aside for a large selection take room on the server: they go with the run.
    if (!m_ordered)
        return;
    // An exception leaving a destructor would end the program, so whatever the server answers is
    // swallowed.
    try {
        m_connection->exec(QStringLiteral("DROP TABLE IF EXISTS tmpExportWorkOrder, tmpExportWorks, "
                                          "tmpExportRecordings, tmpExportSubtitles, tmpExportCopyright"));
    } catch (...) {
        // A lost session has dropped its temporary tables with it.
    }
}

int TExportWorksBuilder::WorkCount() const
{
    // Counted by order(), so it has a meaning only after ReadCopyright or OpenWorks.
    return m_workCount;
}

// Batches are cut at multiples of the size, so neither the batch held nor the one read ahead fits
// the new cut. -1 makes the next loadBatch read again. The size is kept at 1 or more because
// loadBatch divides by it.
void TExportWorksBuilder::SetBatchSize(int works)
{
    dropReadAhead();
    m_batchSize = std::max(1, works);
    m_batchStart = -1;
}

// Does nothing without a callback. The same work id and title fill two places of the call, and the
// format code goes with them so that a message can be told from that of another format.
void TExportWorksBuilder::report(TReportType type, int reportClass, int idoeu, const QString &title,
                                 const QString &message)
{
    if (m_report)
        m_report(&m_exporter, m_exporter.ThirdPartyName, type, reportClass, m_options.formatCode, idoeu, title, idoeu,
                 QStringLiteral("W"), title, message);
}

// Replaces one temporary table with the result of sql, then indexes it on seq and gathers its
// statistics. The statement must itself create the table named, with a column seq. The name is
// pasted into the SQL as it is, so it has to be a plain identifier; the callers pass literals.
// compiled leaves the server's jit setting alone.
void TExportWorksBuilder::putAside(const char *table, const QString &sql, const std::vector<kest::db::PgParam> &params,
                                   bool compiled)
{
    // SET LOCAL lasts until the transaction ends, so the settings below vanish with the commit.
    // Inside a wider transaction they would last for the rest of it, hence the two tests on
    // isNested.
    kest::db::DbTransaction tx(*m_connection);
    // The sorts of a large selection would spill to disk with the default work memory.
    if (!tx.isNested())
        m_connection->exec(QStringLiteral("SET LOCAL work_mem = '64MB'"));
    // A statement that runs once over the selection does not win back what compiling its
    // expressions costs (a few hundred milliseconds for the works).
    if (!tx.isNested() && !compiled)
        m_connection->exec(QStringLiteral("SET LOCAL jit = off"));
    // Lets the same table be built again on this connection, by a second call or for another
    // format.
    m_connection->exec(QStringLiteral("DROP TABLE IF EXISTS ") + QLatin1String(table));
    m_connection->exec(sql, params);
    // The index has no name of its own here, so the server picks a free one and no clash can
    // arise.
    m_connection->exec(QStringLiteral("CREATE INDEX ON %1 (seq)").arg(QLatin1String(table)));
    // The table is read by runs of seq only: statistics of the other columns would cost
    // more to gather (wide texts) than they are worth. The order is joined by work too.
    m_connection->exec(QString::fromLatin1(std::string_view(table) == "tmpExportWorkOrder" ? "ANALYZE %1" : "ANALYZE %1 (seq)")
                           .arg(QLatin1String(table)));
    tx.commit();
}

// Numbers the selection once for the builder's life; ReadCopyright and OpenWorks both call it, and
// the first one does the work. A work added to tmpExportWorkList afterwards has no number and is
// not exported. Works of equal title are numbered by id, so the numbering has no ties.
void TExportWorksBuilder::order()
{
    if (m_ordered)
        return;
    analyzeSelection();
    putAside("tmpExportWorkOrder", QString::fromUtf8(OrderSql), {});
    // Set after the table exists, so that a failure above leaves the builder ready to try again.
    m_ordered = true;
    const ExportQueryRows count(m_connection->exec(QStringLiteral("SELECT count(*) FROM tmpExportWorkOrder")));
    // Counted on the numbered table and not on the selection: the join with oeu leaves out an id
    // that has no work, and the sequence then still runs from 1 to this count without a gap.
    m_workCount = count.integer(0, 0);
}

// Gives a view of the lines held for a work, reading them alone when its batch is not the one
// held. The view lasts until install lets go of the work or ReadCopyright empties the map, so a
// caller must not keep it beyond that.
std::span<const tpub> TExportWorksBuilder::CopyrightOf(int idoeu)
{
    auto it = m_copyright.find(idoeu);
    if (it == m_copyright.end()) {
        CopyrightRows rows;
        // Before a successful ReadCopyright there is no table to ask, and the work gets an empty
        // list. ReadCopyright clears the map, so that emptiness does not last past it.
        if (m_copyrightReady) {
            // Sorted and decoded exactly as a batch is, so the rows do not depend on the way
            // taken.
            const ExportQueryRows r(m_connection->exec(
                QStringLiteral("SELECT * FROM tmpExportCopyright WHERE %1 = $1 ORDER BY %2")
                    .arg(QLatin1String(m_options.rawCopyright ? "idoeu" : "r_idoeu"),
                         QLatin1String(m_options.rawCopyright ? RawOrder : ComputedOrder)),
                {textParam(QString::number(idoeu))}));
            TextPool pool;
            if (m_options.rawCopyright)
                decodeRaw(r, m_options.hideAdmSeEs, pool, rows);
            else
                decodeComputed(r, m_options.formatCode == u"CS", pool, rows);
        }
        // rows[idoeu] makes an empty list for a work without lines, which is then held like any
        // other: the next call finds it and sends no query.
        it = m_copyright.try_emplace(idoeu, std::move(rows[idoeu])).first;
    }
    return {it->second.data(), it->second.size()};
}

// ---------------------------------------------------------------- copyright

void TExportWorksBuilder::analyzeSelection()
{
    // The selection is a fresh temporary table: without statistics the planner takes it
    // for a couple of hundred rows and reads a large catalogue work by work.
    if (m_analyzed)
        return;
    m_connection->exec(QStringLiteral("ANALYZE tmpExportWorkList"));
    m_analyzed = true;
}

// Builds tmpExportCopyright, from the stored lines or through the chain computation. For the
// computed kind, false means that a database error was shown to the user and that the format must
// be given up; other exceptions are shown and passed on. The raw kind is outside the try block, so
// its errors reach the caller without a message from here.
bool TExportWorksBuilder::ReadCopyright()
{
    // a batch read ahead holds the copyright as it stood
    dropReadAhead();
    m_copyright.clear();
    m_copyrightReady = false;
    order();
    if (m_options.rawCopyright) {
        putAside("tmpExportCopyright", QString::fromUtf8(RawSql), {});
        m_copyrightReady = true;
        return true;
    }
    try {
        // The server writes the array as "{12,7}", which is passed on unread. Over an empty
        // selection ARRAY_AGG gives null, and "{}" takes its place so that the function receives
        // an empty array.
        const ExportQueryRows all(m_connection->exec(QStringLiteral("SELECT ARRAY_AGG(idoeu) AS allidoeu FROM tmpExportWorkList")));
        const QString works = all.rows() > 0 && !all.isNull(0, 0) ? all.text(0, 0) : QStringLiteral("{}");
        // the chain computation keeps the server's settings for its own statements
        putAside("tmpExportCopyright",
                 QString::fromUtf8(ComputedSql).arg(QString::fromLatin1(HolderCodesSql).arg(QStringLiteral("f.r_idad"))),
                 {textParam(works), textParam(QString::number(m_options.idThirdParty)), textParam(m_options.formatCode)},
                 true);
    } catch (const DbError &e) {
        // The call failed: its catexp_debug holds an earlier call's messages, if any, and
        // every work would fail the control test. The format is given up.
        if (e.kind() == DbErrorKind::Server)
            kest::ui::Dialogs::error(Fmt(txt("Msg_SqlErrorServer", "Erreur SQL (%s) : %s ") + QStringLiteral("\r\n%s"),
                                         e.sqlstate(), e.message(), e.userDetail()),
                                     m_parent);
        else
            kest::ui::Dialogs::error(Fmt(txt("Msg_SqlErrorLayer", "Erreur SQL : %s (%s)"), e.message(),
                                         QString::number(int(e.code()))),
                                     m_parent);
        return false;
    } catch (const std::exception &e) {
        kest::ui::Dialogs::error(Fmt(txt("Msg_SqlErrorOther", "Erreur SQL (%s) : ") + QStringLiteral("\r\n%s"),
                                     className(e), QString::fromUtf8(e.what())),
                                 m_parent);
        // Unlike a database error, this one is unexpected: the user sees it and the caller still
        // gets the exception.
        throw;
    }
    m_copyrightReady = true;
    // Comes after the success only, when the messages in catexp_debug are those of this call.
    readDebugMessages();
    return true;
}

void TExportWorksBuilder::readDebugMessages()
{
    using kest::core::DMQ;
    // Without the query module there is nothing to read with; the messages are left out and the
    // export goes on.
    if (!DMQ)
        return;
    // One query per severity, so the messages come grouped, from information up to fatal. A
    // severity outside these four letters is not reported.
    const struct {
        const char *severity;
        TReportType type;
    } kinds[] = {{"I", TReportType::rtInfo}, {"W", TReportType::rtWarning}, {"E", TReportType::rtError},
                 {"F", TReportType::rtFatal}};
    for (const auto &k : kinds) {
        DMQ->OpenRequeteP(QStringLiteral("SELECT * FROM catexp_debug WHERE severity='%1' ").arg(QLatin1String(k.severity)),
                          {}, {});
        kest::db::PgQuery *q = DMQ->q;
        // A query that did not open is passed over, and the next severity is still tried.
        if (!q->isActive())
            continue;
        for (q->first(); !q->eof(); q->next()) {
            // A message tied to no work is reported with -1.
            const kest::db::PgField id = q->field(QStringLiteral("idoeu"));
            report(k.type, 4, id.isNull() ? -1 : id.asInteger(), QString(),
                   q->field(QStringLiteral("message")).asString());
        }
        q->close();
    }
}

// ---------------------------------------------------------------- works

void TExportWorksBuilder::OpenWorks()
{
    // Has to come first: the three queries below join tmpExportWorkOrder. It does nothing when
    // ReadCopyright has already numbered the works.
    order();
    // A batch read ahead was taken from the former tables, and so was the one held: the first is
    // dropped and the second marked as absent by -1.
    dropReadAhead();
    m_batchStart = -1;
    putAside("tmpExportWorks", QString::fromUtf8(WorksSql), {});
    putAside("tmpExportRecordings", QString::fromUtf8(RecordingsSql), {});
    putAside("tmpExportSubtitles", QString::fromUtf8(SubtitlesSql), {});
}

// Makes the batch that contains index the one held, at no cost when it is already. It replaces
// m_works, m_recordings and m_subtitles, so references into them do not survive a change of batch.
void TExportWorksBuilder::loadBatch(int index)
{
    // Rounds down to a multiple of the size: with batches of 100, index 250 gives start 200. Index
    // counts from 0.
    const int start = index - index % m_batchSize;
    if (start == m_batchStart)
        return;
    // Cleared during the change: if the reading fails, the builder must not believe that it holds
    // a batch half replaced.
    m_batchStart = -1;
    // In a run in order this finds the batch already decoded or waits for it. After a jump to
    // another place it gives nothing, and the batch is read and decoded here.
    std::unique_ptr<Batch> batch = takeReadAhead(start);
    if (!batch)
        batch = decodeBatch(fetchBatch(start), decodeOptions());
    install(std::move(batch));
    m_batchStart = start;
    // The next batch is read now, while the connection is free, and decoded on another
    // thread while this one is built and written: the exporters may query the connection
    // while they take a work, so only the decoding runs beside them.
    int next = start + m_batchSize;
    // With 250 works in batches of 100, start 200 gives 300, which is past the end: the next batch
    // is then the first one when another pass follows, or none.
    if (next >= m_workCount)
        next = m_readAheadWraps ? 0 : -1;
    // When all the works fit in one batch, wrapping leads back to the batch just installed. It
    // stays held for the next pass, so it is not read twice.
    if (next >= 0 && next != start) {
        // Remembered beside the future, which does not say by itself which batch it will deliver.
        m_readAheadStart = next;
        // The captures are evaluated here, on the calling thread, before the other one starts:
        // fetchBatch queries the connection now, and the thread receives finished results and a
        // copy of the options. Moving that call into the body of the lambda would put two threads
        // on one connection.
        m_readAhead = std::async(std::launch::async,
                                 [reads = fetchBatch(next), options = decodeOptions()] { return decodeBatch(reads, options); });
    }
}

// Must run on the thread that owns the connection. The queries share one range of seq, so a batch
// holds all the rows of its works and none of others.
BatchReads TExportWorksBuilder::fetchBatch(int start)
{
    // seq counts from 1 while start counts from 0: start 200 with batches of 100 and 250 works
    // reads seq 201 to 250, both included.
    const int firstSeq = start + 1, lastSeq = std::min(start + m_batchSize, m_workCount);
    const std::vector<kest::db::PgParam> range{textParam(QString::number(firstSeq)), textParam(QString::number(lastSeq))};
    BatchReads reads;
    reads.works = m_connection->exec(
        QStringLiteral("SELECT * FROM tmpExportWorks WHERE seq BETWEEN $1 AND $2 ORDER BY seq"), range);
    reads.recordings = m_connection->exec(
        QStringLiteral("SELECT * FROM tmpExportRecordings WHERE seq BETWEEN $1 AND $2 ORDER BY seq, idcodeoeuvre"), range);
    reads.subtitles = m_connection->exec(
        QStringLiteral("SELECT * FROM tmpExportSubtitles WHERE seq BETWEEN $1 AND $2 ORDER BY seq, idsubtitle"), range);
    if (m_copyrightReady)
        reads.copyright = m_connection->exec(
            QStringLiteral("SELECT * FROM tmpExportCopyright WHERE seq BETWEEN $1 AND $2 ORDER BY ")
                + QLatin1String(m_options.rawCopyright ? RawOrder : ComputedOrder),
            range);
    return reads;
}

TExportWorksBuilder::BatchDecoding TExportWorksBuilder::decodeOptions() const
{
    return {m_options.rawCopyright, m_options.hideAdmSeEs, m_options.formatCode == u"CS"};
}

// Gives the batch read ahead if it is the one that starts at start. Otherwise it is thrown away,
// for it would only keep a second batch in memory.
std::unique_ptr<TExportWorksBuilder::Batch> TExportWorksBuilder::takeReadAhead(int start)
{
    if (!m_readAhead.valid())
        return {};
    // Waits until the decoding ends, and throws here what it threw there. The future is no longer
    // valid afterwards, so a batch can be taken only once.
    std::unique_ptr<Batch> batch = m_readAhead.get();
    return m_readAheadStart == start ? std::move(batch) : nullptr;
}

// Also waits for the thread to finish, since get() is the way to be done with it. On return no
// decoding is running.
void TExportWorksBuilder::dropReadAhead()
{
    if (!m_readAhead.valid())
        return;
    try {
        m_readAhead.get();
    } catch (...) {
        // a batch that is not wanted any more: what went wrong with it does not matter
    }
}

// Takes over the decoded rows. The ranges in recordingsOf and subtitlesOf are indexes into the
// vectors of the same batch, so they have to be replaced together.
void TExportWorksBuilder::install(std::unique_ptr<Batch> batch)
{
    m_works = std::move(batch->works);
    m_recordings = std::move(batch->recordings);
    m_subtitles = std::move(batch->subtitles);
    m_recordingsOf = std::move(batch->recordingsOf);
    m_subtitlesOf = std::move(batch->subtitlesOf);
    // The rows of a work already held stay in place (a caller may hold a view of them);
    // those of works outside the batch go, so that one batch is held at a time.
    for (auto it = m_copyright.begin(); it != m_copyright.end();)
        it = batch->copyright.count(it->first) ? std::next(it) : m_copyright.erase(it);
    m_copyright.merge(batch->copyright);
}

// Builds the work at a place in title order, counted from 0, and says whether it may go to the
// exporter. A false answer still leaves work filled in. An empty title and a failed control test
// are reported in the first pass alone, so that a format with two passes does not list them twice.
bool TExportWorksBuilder::FillWork(int pass, int index, TWork &work)
{
    loadBatch(index);
    // A place within the batch: index 250 with start 200 reads row 50. The reference holds because
    // no other batch is loaded before this method ends.
    const WorkRow &w = m_works.at(size_t(index - m_batchStart));
    // 1. an empty title
    if (pass == 1 && w.titre.isEmpty())
        report(TReportType::rtError, 3, w.idoeu, w.titre, QString());

    // 2. the work's own fields
    work.Clear();
    // Run passes the same object for each work, so a field left out here would rely on Clear to
    // lose the value of the work before.
    work.idoeu = w.idoeu;
    work.ZuUWI = w.codezuuwi;
    work.title = w.titre;
    work.territory = w.territoire;
    work.Comments = w.notes_soused;
    work.alreadyregistered = w.alreadyregistered;
    work.datecrea = w.created;
    work.interprete = w.interprete;
    work.cocv = w.cocv;
    work.favcode = w.favcode;
    work.iswc = w.iswc;
    work.isrc = w.isrcs;
    work.cotage = w.cotage;
    work.film = w.contrattiredufilm;
    work.datedepot = w.datedepotsacem;
    work.lyrics = w.lyrics;
    work.album = w.fromalbum;
    work.IsMusicLibrary = w.ismusiclibrary;
    work.albumrefs = w.albumrefs;
    work.TrackNumber = w.tracknumber;
    // Keeps the part before the first "|": "Blue|Red" gives "Blue", and a text without "|" is
    // taken whole.
    work.ALabel = w.labels.section(QLatin1Char('|'), 0, 0);
    work.rec_label = w.rec_label;
    work.languageboem = w.languageboem;
    work.languagecode639_1 = w.languagecode639_1;
    work.codes = w.codes;
    work.Notes = w.observations;
    work.CWR_IntendedPurpose = w.cwr_intendedpurpose;
    work.RegisterEntireWork = w.registerentirework;
    work.duration = w.duration;
    work.bltvr = w.bltvr;
    work.isSeriousMusic = w.isseriousmusic;

    // 3. alternative titles (the list drops those equal but for the case of A to Z)
    if (const auto it = m_subtitlesOf.constFind(w.idoeu); it != m_subtitlesOf.constEnd())
        for (int i = it->first; i < it->first + it->second; ++i)
            work.subtitles.Add(new TSubTitle(m_subtitles[size_t(i)].second));

    // 4. recordings
    if (const auto it = m_recordingsOf.constFind(w.idoeu); it != m_recordingsOf.constEnd())
        for (int i = it->first; i < it->first + it->second; ++i) {
            const RecordingRow &row = m_recordings[size_t(i)];
            auto *rec = new TRecording;
            rec->ISRC = row.code;
            rec->FirstAlbumLabel = row.label;
            rec->FirstAlbumTitle = row.albumtitle;
            rec->FirstReleaseCatalogNumber = row.albumref;
            rec->idcodeoeuvre = row.idcodeoeuvre;
            // A recording without a title of its own, or with blanks only, takes the title of the
            // work.
            rec->Title = row.titre.trimmed().isEmpty() ? work.title : row.titre;
            // A duration of 0 means unknown: with 215 for the work, the recording takes 215; with
            // 0 for both it stays 0. A recording's own duration is never replaced.
            rec->duree = row.duree == 0 && work.duration > 0 ? work.duration : row.duree;
            rec->ReleaseDate = row.releasedate;
            rec->Interprete = row.interprete;
            rec->AdditionalInfo = row.additionalinfo;
            // Comes last because the exporter is given the recording itself and may look at the
            // fields set above.
            rec->RegTrackSeq = m_exporter.GetRegTrackSeq(*rec);
            work.reclist.Add(rec);
        }

    // 5. share holders
    const bool sacemCwr = m_options.formatCode == u"CWR" && m_options.cwrReceiver == u"058";
    // One controlled line is enough for the whole work to pass the control test below.
    bool controlled = false;
    for (const tpub &p : CopyrightOf(w.idoeu)) {
        if (p.ctrl)
            controlled = true;
        // A share of zero is accepted; only a negative one is reported. The line is kept all the
        // same, and the work still goes on to the control test.
        if (p.perfowned < 0)
            report(TReportType::rtError, 7, w.idoeu, w.titre, QStringLiteral("Perf owned"));
        if (p.mechowned < 0)
            report(TReportType::rtError, 7, w.idoeu, w.titre, QStringLiteral("Mech owned"));
        if (p.syncowned < 0)
            report(TReportType::rtError, 7, w.idoeu, w.titre, QStringLiteral("Sync owned"));
        auto *sh = new TShareHolder;
        sh->idad = p.idad;
        sh->idadparent = p.idadparent;
        sh->fullname = p.fullname;
        sh->lastname = p.lastname;
        sh->firstname = p.firstname;
        sh->role = p.role;
        sh->roletype = p.roletype;
        sh->ipicode = p.codeipi;
        sh->iscontrolled = p.ctrl;
        sh->chain = p.lettrage;
        sh->tisn = p.tisn;
        sh->perfowned = p.perfowned;
        sh->mechowned = p.mechowned;
        sh->syncowned = p.syncowned;
        sh->ori_perfowned = p.ori_perfowned;
        sh->ori_mechowned = p.ori_mechowned;
        sh->ori_syncowned = p.ori_syncowned;
        sh->qpdepsacem = p.qpdepsacem;
        sh->qpdrmsacem = p.qpdrmsacem;
        sh->qpphonosacem = p.qpphonosacem;
        sh->qpspecialsplit = p.qpspecialsplit;
        sh->idsprdperf = p.idsprdde;
        sh->idsprdmech = p.idsprddr;
        sh->aff_perf = p.aff_perf;
        sh->aff_mech = p.aff_mech;
        // Copied in full here. For CWR with receiver "058" it is replaced further down by its last
        // seven characters, filled with zeros on the left: "1234567890" gives "4567890" and "42"
        // gives "0000042".
        sh->codecg = p.codecg;
        sh->idagreement = p.idagreement;
        // This mark and the one for a controlled creator are only ever raised in this loop, not
        // lowered: they depend on the Clear made before the fields were set. The test reads the
        // number as the database gave it, before any shortening.
        if (!p.codecg.isEmpty() && p.role == u"SE")
            work.HasAgreement = true;
        if (p.roletype == QLatin1Char('A') && p.ctrl)
            work.AtLeastOneCreatorControlled = true;
        // The society keeps seven digits of its agreement numbers. A line without a
        // number keeps none: seven zeros would read as an agreement in the file.
        if (sacemCwr && !sh->codecg.isEmpty())
            sh->codecg = kest::PadLeft(kest::RightChars(sh->codecg, 7), QLatin1Char('0'), 7);
        sh->isunknown = p.isunknown;
        sh->cwr_agreementtype = p.cwr_agreementtype;
        sh->aggtisn = p.aggtisn;
        // The whole text is compared, so the replacement happens only when this is the sole code
        // in the list; a longer list that contains it is copied as it is. Name and country group
        // are set with it, so that the three fields agree.
        if (p.aggtisn == u"{1999}") {
            sh->aggtisn = QStringLiteral("{2136}");
            sh->aggtisnname = QStringLiteral("WORLD");
            sh->idcountrygroup = 0;
        } else {
            sh->aggtisnname = p.aggtisnname;
            sh->idcountrygroup = p.idcountrygroup;
        }
        sh->tisn_main = p.tisn_main;
        sh->tisn_removed = p.tisn_removed;
        sh->tisn_added = p.tisn_added;
        sh->perfcoll = p.perfcoll;
        sh->mechcoll = p.mechcoll;
        sh->synccoll = p.synccoll;
        sh->nbac = p.nbac;
        sh->iscopubmanager = p.iscopubmanager;
        sh->codes = p.codes;
        sh->ext_chain = p.ext_chain;
        sh->ext_copubmanager = p.ext_copubmanager;
        work.shlist.Add(sh);
    }

    // 6. the exporters' order, except for the catalogue shipment
    if (m_options.formatCode != u"CS")
        work.shlist.Sort(CompareShareHolders);

    // 7. the control test of the computed copyright
    const bool waived = m_options.formatCode == u"IRS" && m_options.ignoreTerritories;
    if (!controlled && !m_options.rawCopyright && !waived) {
        if (pass == 1)
            report(TReportType::rtInfo, 1, w.idoeu, w.titre, QString());
        return false;
    }
    return true;
}

// Drives the exporter through a fixed order of calls: file headers once, then for each pass its
// headers, its works in title order and its footers. An empty selection still produces the headers
// and footers. The works are built anew in each pass, so a change the exporter makes to one does
// not carry over.
ExportWorksResult TExportWorksBuilder::Run(const Progress &progress)
{
    ExportWorksResult result;
    m_exporter.AddFileHeaders();
    // One object serves the whole run, so an exporter that needs a work after AddWork returns has
    // to copy what it wants.
    TWork work;
    const int count = WorkCount();
    for (int pass = 1; pass <= m_exporter.NumberOfPasses; ++pass) {
        m_exporter.AddPassHeaders(pass);
        // Set before the works of the pass are asked for, because loadBatch looks at it when it
        // reaches the last batch. On the last pass nothing follows, and reading the first batch
        // again would be wasted.
        const bool last = pass == m_exporter.NumberOfPasses;
        // the end of a pass but the last reads the start of the next one ahead
        m_readAheadWraps = !last;
        for (int i = 0; i < count; ++i) {
            // Called before the work is built, with the pass from 1 and the place from 0, and also
            // for works that are then held back.
            if (progress)
                progress(pass, i);
            const bool handOver = FillWork(pass, i, work);
            // Counted in the first pass only, or a format with two passes would count each work
            // twice. With 10 works of which 2 fail the control test, handled ends at 10 and
            // exported at 8.
            if (pass == 1)
                ++result.handled;
            if (!handOver)
                continue;
            // 8. to the exporter
            m_exporter.AddWork(pass, work);
            if (pass == 1) {
                ++result.exported;
                // Reported after the work has been handed over: it does not hold the work back,
                // and the work stays counted as exported.
                if (!work.AtLeastOneCreatorControlled)
                    report(TReportType::rtError, 2, work.idoeu, work.title, QString());
            }
            // The ids handed over in the last pass, in title order. With a single pass, the first
            // is also the last, so this list and the exported count cover the same works.
            if (last)
                result.lastPassWorks.push_back(work.idoeu);
        }
        m_exporter.AddPassFooters(pass);
    }
    return result;
}

} // namespace kest::exporting
