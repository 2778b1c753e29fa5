/*
 * Reads the bytes of a CWR file twice and returns what is wrong as text. checkCwrFile first runs
 * checkCwrStructure, which follows groups and transactions with running counters, then
 * checkCwrFields, which cuts each line by the table from cwrFieldsOf and asks cwrFieldAccepts
 * about each value. A refused value gets a second chance in cwrTolerated before it is reported.
 * Both passes split the bytes with cwrLines and take the version from the length of the first
 * line, 167 characters meaning 2.2, so a wrong header length affects how the rest is read. The
 * lengths and the field tables are kept separately and must agree.
 */
#pragma once

// An independent reading of a CWR file, written from the public record layouts
// and not from the exporter: every line ends with CR LF, has exactly the length
// of its record type in its version, the sequence numbers run as they must, the
// counters of GRT and TRL equal what the file holds, and every field of every
// record holds what its type in the standard allows (upper-case text of the
// standard's character set, numbers, dates, times, flags, and the lookup codes
// the reader can check without the societies' tables).

#include <QByteArray>
#include <QDate>
#include <QHash>
#include <QString>
#include <QStringList>

#include <vector>

namespace kest::test {

/// Record lengths of CWR 2.1; version 2.2 lengthens HDR, REC, ORN and PWR.
inline int cwrRecordLength(const QString &type, bool v22)
{
    // Each length equals the end of the last field in the layout of that type: the ALT language
    // code starts at 82 and is 2 wide, so the record ends at 83. A change here needs the same
    // change in cwrFieldsOf.
    static const QHash<QString, int> v21{
        {"HDR", 101}, {"GRH", 28},  {"GRT", 24},  {"TRL", 24},  {"NWR", 260}, {"REV", 260},
        {"SPU", 183}, {"OPU", 183}, {"SPT", 58},  {"SWR", 180}, {"OWR", 180}, {"SWT", 52},
        {"PWR", 110}, {"ALT", 83},  {"PER", 118}, {"REC", 266}, {"ORN", 301}, {"ARI", 201}};
    static const QHash<QString, int> v22Only{
        {"HDR", 167}, {"REC", 540}, {"ORN", 348}, {"PWR", 112}};
    // The 2.2 table holds just the types that differ and is asked first; other types fall through
    // to the 2.1 lengths, so NWR is 260 in both versions.
    if (v22 && v22Only.contains(type))
        return v22Only.value(type);
    // -1 marks a type that is not known, which the structure check reports instead of comparing
    // lengths.
    return v21.value(type, -1);
}

/// The lines of the file; a problem is added when a line does not end with CR LF
/// or a lone CR or LF appears.
inline QStringList cwrLines(const QByteArray &bytes, QStringList &problems)
{
    QStringList lines;
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype cr = bytes.indexOf("\r\n", start);
        if (cr < 0) {
            problems << QStringLiteral("last line without CR LF");
            // The text is decoded before it is measured, so lengths and positions count
            // characters, not bytes: "É" takes two bytes in UTF-8 but one position in a record.
            lines << QString::fromUtf8(bytes.mid(start));
            break;
        }
        const QByteArray line = bytes.mid(start, cr - start);
        if (line.contains('\r') || line.contains('\n'))
            problems << QStringLiteral("line %1 holds a lone CR or LF").arg(lines.size() + 1);
        lines << QString::fromUtf8(line);
        // Skips both bytes of the line end. A file that ends with CR LF leaves the start at its
        // size, so no empty line is added after the last record.
        start = cr + 2;
    }
    return lines;
}

/// The problems of the file's structure: line ends, lengths, sequences, counters.
inline QStringList checkCwrStructure(const QByteArray &bytes)
{
    QStringList problems;
    const QStringList lines = cwrLines(bytes, problems);
    // Without a header there is no version to read the other lengths by, so the check stops with
    // what it has.
    if (lines.isEmpty() || !lines.first().startsWith(QLatin1String("HDR")))
        return problems << QStringLiteral("no HDR first");
    // Any other header length is read as 2.1, and the length check below then reports the header
    // against 101.
    const bool v22 = lines.first().size() == 167;
    int groups = 0, transactions = 0;
    // The index of the GRH of the open group, or -1 when no group is open. The record count of the
    // GRT and the group's transaction type are both derived from it.
    int groupStart = -1, groupTransactions = 0;
    // The numbers the next transaction and the next record must carry. Both start at 0, the first
    // within its group and the second within its transaction.
    int expectedTs = 0, expectedRs = 0;
    bool inTransaction = false;
    for (int i = 0; i < lines.size(); ++i) {
        const QString &l = lines.at(i);
        const QString type = l.left(3);
        const int expected = cwrRecordLength(type, v22);
        if (expected < 0) {
            problems << QStringLiteral("line %1: unknown record type %2").arg(i + 1).arg(type);
            // An unknown line does not move the expected sequences, but it still counts in the
            // totals of GRT and TRL, since those are worked out from line indexes.
            continue;
        }
        // A wrong length is noted without skipping the line, so its sequence numbers and counters
        // are still followed and later lines are not blamed for it.
        if (l.size() != expected)
            problems << QStringLiteral("line %1: %2 of %3 characters, %4 expected")
                            .arg(i + 1).arg(type).arg(l.size()).arg(expected);
        if (type == QLatin1String("HDR")) {
            if (i != 0)
                problems << QStringLiteral("line %1: HDR not first").arg(i + 1);
        } else if (type == QLatin1String("GRH")) {
            ++groups;
            if (groupStart >= 0)
                problems << QStringLiteral("line %1: group opened inside a group").arg(i + 1);
            // The new group takes over even when the previous one was never closed, so the lines
            // that follow are judged by the nearest GRH.
            groupStart = i;
            groupTransactions = 0;
            expectedTs = 0;
            // Records directly after the GRH belong to no transaction until an NWR or REV opens
            // one.
            inTransaction = false;
            // Group ids run from 1 through the file; the counter has already been raised, so the
            // first group must carry 00001.
            if (l.mid(6, 5).toInt() != groups)
                problems << QStringLiteral("line %1: group id %2").arg(i + 1).arg(l.mid(6, 5));
        } else if (type == QLatin1String("GRT")) {
            if (groupStart < 0) {
                problems << QStringLiteral("line %1: GRT outside a group").arg(i + 1);
                // There is no GRH to count from, so the three counters of this GRT cannot be
                // compared.
                continue;
            }
            if (l.mid(3, 5).toInt() != groups)
                problems << QStringLiteral("line %1: GRT group id").arg(i + 1);
            if (l.mid(8, 8).toInt() != groupTransactions)
                problems << QStringLiteral("line %1: GRT counts %2 transactions, %3 in the group")
                                .arg(i + 1).arg(l.mid(8, 8)).arg(groupTransactions);
            // GRH and GRT count themselves: with the GRH at index 1 and the GRT at index 8 the
            // group holds 8 - 1 + 1 = 8 records.
            if (l.mid(16, 8).toInt() != i - groupStart + 1)
                problems << QStringLiteral("line %1: GRT counts %2 records, the group holds %3")
                                .arg(i + 1).arg(l.mid(16, 8)).arg(i - groupStart + 1);
            groupStart = -1;
            inTransaction = false;
        } else if (type == QLatin1String("TRL")) {
            if (i != lines.size() - 1)
                problems << QStringLiteral("line %1: TRL not last").arg(i + 1);
            if (groupStart >= 0)
                problems << QStringLiteral("TRL inside an open group");
            if (l.mid(3, 5).toInt() != groups)
                problems << QStringLiteral("TRL counts %1 groups, the file holds %2")
                                .arg(l.mid(3, 5)).arg(groups);
            // This total runs over all groups, unlike the GRT count, which starts again at each
            // GRH.
            if (l.mid(8, 8).toInt() != transactions)
                problems << QStringLiteral("TRL counts %1 transactions, the file holds %2")
                                .arg(l.mid(8, 8)).arg(transactions);
            // The total takes in HDR, TRL and the group records as well as the transactions.
            if (l.mid(16, 8).toInt() != lines.size())
                problems << QStringLiteral("TRL counts %1 records, the file holds %2")
                                .arg(l.mid(16, 8)).arg(lines.size());
        } else {
            if (groupStart < 0) {
                problems << QStringLiteral("line %1: %2 outside a group").arg(i + 1).arg(type);
                // A record outside a group is left out of the transaction counters, which would
                // otherwise no longer match the GRT and TRL.
                continue;
            }
            const bool header = type == QLatin1String("NWR") || type == QLatin1String("REV");
            if (header) {
                // The GRH names its transaction type right after its record type, and one group
                // holds transactions of that type alone.
                if (type != lines.at(groupStart).mid(3, 3))
                    problems << QStringLiteral("line %1: %2 in a group of %3")
                                    .arg(i + 1).arg(type, lines.at(groupStart).mid(3, 3));
                ++groupTransactions;
                ++transactions;
                inTransaction = true;
                // The NWR or REV is itself record 0 of its transaction, and the check below
                // applies to it too.
                expectedRs = 0;
                if (l.mid(3, 8).toInt() != expectedTs)
                    problems << QStringLiteral("line %1: transaction sequence %2, %3 expected")
                                    .arg(i + 1).arg(l.mid(3, 8)).arg(expectedTs);
                // From here on the open transaction has the number expectedTs - 1. The first NWR
                // of a group carries 00000000 and raises the value to 1, so the SPU after it must
                // carry 0 again.
                ++expectedTs;
            } else if (!inTransaction) {
                problems << QStringLiteral("line %1: %2 before any transaction")
                                .arg(i + 1)
                                .arg(type);
                // With no transaction open there is no sequence to compare with, and the record
                // counter must not move.
                continue;
            } else if (l.mid(3, 8).toInt() != expectedTs - 1) {
                problems << QStringLiteral("line %1: transaction sequence %2")
                                .arg(i + 1)
                                .arg(l.mid(3, 8));
            }
            // Runs for the header and for the records below it alike: NWR 0, then for example SPU
            // 1, SPT 2, SWR 3. After a gap the expected number still rises by one per record, so
            // later records of the transaction are reported too.
            if (l.mid(11, 8).toInt() != expectedRs)
                problems << QStringLiteral("line %1: record sequence %2, %3 expected")
                                .arg(i + 1).arg(l.mid(11, 8)).arg(expectedRs);
            ++expectedRs;
        }
    }
    // The loop reports a TRL in the wrong place; this reports a file whose last line is something
    // else.
    if (!lines.last().startsWith(QLatin1String("TRL")))
        problems << QStringLiteral("no TRL last");
    return problems;
}

// ------------------------------------------------------------------ fields

/// How a field is checked.
enum class CwrField {
    Text,         ///< upper-case text: the printable ASCII characters without a to z
    RequiredText, ///< the same, not blank
    Number,       ///< digits only
    OptNumber,    ///< digits only, or all blanks
    Share,        ///< digits, at most 10000 (100.00 %)
    Society,      ///< a society number of three digits, or blanks
    Date,         ///< yyyymmdd, or eight zeros when unknown
    Time,         ///< hhmmss
    Flag,         ///< Y, N or U
    OptFlag,      ///< Y, N, U or blank
    Boolean,      ///< Y or N
    OptBoolean,   ///< Y, N or blank
    Lookup,       ///< one of the codes given
    OptLookup,    ///< one of the codes given, or blanks
    Blank,        ///< blanks only
};

// One field of a record layout. The codes matter for Lookup and OptLookup alone and stay empty for
// the other kinds.
struct CwrFieldSpec {
    // Besides appearing in the messages, the name is compared as text in cwrTolerated and where
    // cwrFieldsOf adapts the OPU and OWR layouts, so a renamed field must be renamed there too.
    const char *name;
    // Counted over the whole line with the record type included, hence the - 1 when the value is
    // cut out.
    int position;  ///< from 1, as the layouts count
    int width;
    CwrField kind;
    QStringList codes = {};
};

/// A value the standard refuses that the program writes on purpose, with the
/// reason; the reader lets it pass in that field only.
struct CwrTolerated {
    // The record type as the table names it; NWR stands for REV too, because checkCwrFields maps
    // one to the other before comparing.
    const char *record;
    const char *field;
    const char *why;
    // Receives the value at its full width with its padding. It is a plain function pointer, so a
    // lambda used here cannot capture anything.
    bool (*accepts)(const QString &value);
};

// Consulted after the field's own kind has refused the value. A field may have several entries, as
// the work title has, and one that accepts is enough.
inline const std::vector<CwrTolerated> &cwrTolerated()
{
    static const std::vector<CwrTolerated> list{
        {"HDR", "character set",
         "the header names the encoding the file is written in, which is not one of the "
         "standard's character-set codes",
         [](const QString &v) { return v.trimmed() == QLatin1String("UTF-8"); }},
        {"NWR", "work title",
         "a society that reads accented capitals gets its titles with them",
         [](const QString &v) {
             // These capitals and currency signs are let through in addition to the printable
             // ASCII characters without a to z.
             static const QString accented = QStringLiteral("£€ÂÄÀÃÅÁÊËÉÈÎÏÌÍÔÖÕÒØÓÙÛÜÚŠÇÑÐŶŸÝŽÆ");
             for (QChar c : v) {
                 const char16_t u = c.unicode();
                 // Small letters stay refused, with or without an accent: "É" passes, "é" and "e"
                 // do not. Alternate titles have no such entry and keep to ASCII.
                 if ((u < 0x20 || u > 0x7E || (u >= 'a' && u <= 'z')) && !accented.contains(c))
                     return false;
             }
             return true;
         }},
        {"NWR", "work title",
         "a work whose title is empty once cleaned is reported to the user and written with a "
         "blank title",
         [](const QString &v) { return v.trimmed().isEmpty(); }},
        {"NWR", "submitter work number",
         "the work number is the database's own identifier of the work, its case kept, so "
         "that the acknowledgements find the work again",
         [](const QString &v) {
             // Differs from the Text kinds in letting a to z through, so an identifier such as
             // "aB3" passes unchanged.
             for (QChar c : v) {
                 if (c.unicode() < 0x20 || c.unicode() > 0x7E)
                     return false;
             }
             return true;
         }},
    };
    return list;
}

/// The fields of a record type after its type, transaction and record sequence
/// (or, for HDR, GRH, GRT and TRL, after its type).
inline const std::vector<CwrFieldSpec> &cwrFieldsOf(const QString &type, bool v22)
{
    static const QStringList publisherTypes{"AQ", "AM", "PA", "E", "SE", "ES"};
    static const QStringList writerDesignations{"AD", "AR", "A", "C", "CA", "SA", "SR", "TR", "PA"};
    static const QStringList agreementTypes{"OS", "PS", "PG", "OG"};
    static const QStringList titleTypes{"AT", "TE", "FT", "IT", "OT", "TT", "PT", "RT", "ET", "OL", "AL"};
    static const QStringList purposes{"COM", "FIL", "GEN", "LIB", "MUL", "RAD", "TEL", "THR", "VID"};
    // Returned for unknown types: the result is a reference, so even the empty layout needs an
    // object that outlives the call.
    static const std::vector<CwrFieldSpec> none;
    // The 2.1 layouts, which also form the start of the 2.2 ones. Fields follow each other without
    // gaps: the NWR title starts at 20 and is 60 wide, so the language code starts at 80.
    // Transaction records begin at 20 because the type (3) and the two sequence numbers (8 each)
    // fill the first 19 positions; HDR, GRH, GRT and TRL begin at 4.
    static const QHash<QString, std::vector<CwrFieldSpec>> common{
        {"HDR", {{"sender type", 4, 2, CwrField::RequiredText},
                 {"sender ID", 6, 9, CwrField::Number},
                 {"sender name", 15, 45, CwrField::RequiredText},
                 {"EDI standard version", 60, 5, CwrField::Lookup, {"01.10"}},
                 {"creation date", 65, 8, CwrField::Date},
                 {"creation time", 73, 6, CwrField::Time},
                 {"transmission date", 79, 8, CwrField::Date},
                 {"character set", 87, 15, CwrField::OptLookup, {}}}},
        {"GRH", {{"transaction type", 4, 3, CwrField::Lookup, {"NWR", "REV", "AGR", "ISW", "EXC", "ACK"}},
                 {"group ID", 7, 5, CwrField::Number},
                 {"version number for this transaction type", 12, 5, CwrField::Lookup, {"02.10", "02.20"}},
                 {"batch request", 17, 10, CwrField::OptNumber},
                 {"submission/distribution type", 27, 2, CwrField::Blank}}},
        {"GRT", {{"group ID", 4, 5, CwrField::Number},
                 {"transaction count", 9, 8, CwrField::Number},
                 {"record count", 17, 8, CwrField::Number}}},
        {"TRL", {{"group count", 4, 5, CwrField::Number},
                 {"transaction count", 9, 8, CwrField::Number},
                 {"record count", 17, 8, CwrField::Number}}},
        {"NWR", {{"work title", 20, 60, CwrField::RequiredText},
                 {"language code", 80, 2, CwrField::Text},
                 {"submitter work number", 82, 14, CwrField::RequiredText},
                 {"ISWC", 96, 11, CwrField::Text},
                 {"copyright date", 107, 8, CwrField::Date},
                 {"copyright number", 115, 12, CwrField::Text},
                 {"musical work distribution category", 127, 3, CwrField::Lookup, {"JAZ", "POP", "SER", "UNC"}},
                 {"duration", 130, 6, CwrField::Time},
                 {"recorded indicator", 136, 1, CwrField::Flag},
                 {"text music relationship", 137, 3, CwrField::OptLookup, {"MUS", "MTX", "TXT"}},
                 {"composite type", 140, 3, CwrField::OptLookup, {"COS", "MED", "POT", "UCO"}},
                 {"version type", 143, 3, CwrField::Lookup, {"MOD", "ORI"}},
                 {"excerpt type", 146, 3, CwrField::OptLookup, {"MOV", "UEX"}},
                 {"music arrangement", 149, 3, CwrField::OptLookup, {"NEW", "ARR", "ADM", "UNS", "ORI"}},
                 {"lyric adaptation", 152, 3, CwrField::OptLookup,
                  {"NEW", "MOD", "NON", "ORI", "REP", "ADL", "UNS", "TRA"}},
                 {"contact name", 155, 30, CwrField::Text},
                 {"contact ID", 185, 10, CwrField::Text},
                 {"CWR work type", 195, 2, CwrField::Text},
                 {"grand rights indicator", 197, 1, CwrField::Boolean},
                 {"composite component count", 198, 3, CwrField::Number},
                 {"date of publication of printed edition", 201, 8, CwrField::Date},
                 {"exceptional clause", 209, 1, CwrField::Flag},
                 {"opus number", 210, 25, CwrField::Text},
                 {"catalogue number", 235, 25, CwrField::Text},
                 {"priority flag", 260, 1, CwrField::Flag}}},
        {"SPU", {{"publisher sequence number", 20, 2, CwrField::Number},
                 {"interested party number", 22, 9, CwrField::RequiredText},
                 {"publisher name", 31, 45, CwrField::RequiredText},
                 {"publisher unknown indicator", 76, 1, CwrField::Blank},
                 {"publisher type", 77, 2, CwrField::Lookup, publisherTypes},
                 {"tax ID number", 79, 9, CwrField::OptNumber},
                 {"publisher IPI name number", 88, 11, CwrField::OptNumber},
                 {"submitter agreement number", 99, 14, CwrField::Text},
                 {"PR affiliation society", 113, 3, CwrField::Society},
                 {"PR ownership share", 116, 5, CwrField::Share},
                 {"MR society", 121, 3, CwrField::Society},
                 {"MR ownership share", 124, 5, CwrField::Share},
                 {"SR society", 129, 3, CwrField::Society},
                 {"SR ownership share", 132, 5, CwrField::Share},
                 {"special agreements indicator", 137, 1, CwrField::OptLookup, {"B", "L", "N", "R", "U", "Y"}},
                 {"first recording refusal indicator", 138, 1, CwrField::OptBoolean},
                 {"filler", 139, 1, CwrField::Blank},
                 {"publisher IPI base number", 140, 13, CwrField::Text},
                 {"international standard agreement code", 153, 14, CwrField::Text},
                 {"society-assigned agreement number", 167, 14, CwrField::Text},
                 {"agreement type", 181, 2, CwrField::OptLookup, agreementTypes},
                 {"USA license indicator", 183, 1, CwrField::OptLookup, {"A", "B", "S"}}}},
        {"SPT", {{"interested party number", 20, 9, CwrField::RequiredText},
                 {"constant", 29, 6, CwrField::Blank},
                 {"PR collection share", 35, 5, CwrField::Share},
                 {"MR collection share", 40, 5, CwrField::Share},
                 {"SR collection share", 45, 5, CwrField::Share},
                 {"inclusion/exclusion indicator", 50, 1, CwrField::Lookup, {"I", "E"}},
                 {"TIS numeric code", 51, 4, CwrField::Number},
                 {"shares change", 55, 1, CwrField::OptBoolean},
                 {"sequence number", 56, 3, CwrField::Number}}},
        {"SWR", {{"interested party number", 20, 9, CwrField::RequiredText},
                 {"writer last name", 29, 45, CwrField::RequiredText},
                 {"writer first name", 74, 30, CwrField::Text},
                 {"writer unknown indicator", 104, 1, CwrField::Blank},
                 {"writer designation code", 105, 2, CwrField::Lookup, writerDesignations},
                 {"tax ID number", 107, 9, CwrField::OptNumber},
                 {"writer IPI name number", 116, 11, CwrField::OptNumber},
                 {"PR affiliation society", 127, 3, CwrField::Society},
                 {"PR ownership share", 130, 5, CwrField::Share},
                 {"MR society", 135, 3, CwrField::Society},
                 {"MR ownership share", 138, 5, CwrField::Share},
                 {"SR society", 143, 3, CwrField::Society},
                 {"SR ownership share", 146, 5, CwrField::Share},
                 {"reversionary indicator", 151, 1, CwrField::OptFlag},
                 {"first recording refusal indicator", 152, 1, CwrField::OptBoolean},
                 {"work for hire indicator", 153, 1, CwrField::OptBoolean},
                 {"filler", 154, 1, CwrField::Blank},
                 {"writer IPI base number", 155, 13, CwrField::Text},
                 {"personal number", 168, 12, CwrField::OptNumber},
                 {"USA license indicator", 180, 1, CwrField::OptLookup, {"A", "B", "S"}}}},
        {"SWT", {{"interested party number", 20, 9, CwrField::RequiredText},
                 {"PR collection share", 29, 5, CwrField::Share},
                 {"MR collection share", 34, 5, CwrField::Share},
                 {"SR collection share", 39, 5, CwrField::Share},
                 {"inclusion/exclusion indicator", 44, 1, CwrField::Lookup, {"I", "E"}},
                 {"TIS numeric code", 45, 4, CwrField::Number},
                 {"shares change", 49, 1, CwrField::OptBoolean},
                 {"sequence number", 50, 3, CwrField::Number}}},
        {"PWR", {{"publisher IP number", 20, 9, CwrField::RequiredText},
                 {"publisher name", 29, 45, CwrField::RequiredText},
                 {"submitter agreement number", 74, 14, CwrField::Text},
                 {"society-assigned agreement number", 88, 14, CwrField::Text},
                 {"writer IP number", 102, 9, CwrField::RequiredText}}},
        {"ALT", {{"alternate title", 20, 60, CwrField::RequiredText},
                 {"title type", 80, 2, CwrField::Lookup, titleTypes},
                 {"language code", 82, 2, CwrField::Text}}},
        {"PER", {{"performing artist last name", 20, 45, CwrField::RequiredText},
                 {"performing artist first name", 65, 30, CwrField::Text},
                 {"performing artist IPI name number", 95, 11, CwrField::OptNumber},
                 {"performing artist IPI base number", 106, 13, CwrField::Text}}},
        {"REC", {{"first release date", 20, 8, CwrField::Date},
                 {"constant", 28, 60, CwrField::Blank},
                 {"first release duration", 88, 6, CwrField::Time},
                 {"constant", 94, 5, CwrField::Blank},
                 {"first album title", 99, 60, CwrField::Text},
                 {"first album label", 159, 60, CwrField::Text},
                 {"first release catalog number", 219, 18, CwrField::Text},
                 {"EAN", 237, 13, CwrField::Text},
                 {"ISRC", 250, 12, CwrField::Text},
                 {"recording format", 262, 1, CwrField::OptLookup, {"A", "V"}},
                 {"recording technique", 263, 1, CwrField::OptLookup, {"A", "D", "U"}},
                 {"media type", 264, 3, CwrField::Text}}},
        {"ORN", {{"intended purpose", 20, 3, CwrField::Lookup, purposes},
                 {"production title", 23, 60, CwrField::Text},
                 {"CD identifier", 83, 15, CwrField::Text},
                 {"cut number", 98, 4, CwrField::OptNumber},
                 {"library", 102, 60, CwrField::Text},
                 {"BLTVR", 162, 1, CwrField::OptLookup, {"B", "L", "T", "V", "R"}},
                 {"V-ISAN", 163, 25, CwrField::Text},
                 {"production number", 188, 12, CwrField::Text},
                 {"episode title", 200, 60, CwrField::Text},
                 {"episode number", 260, 20, CwrField::Text},
                 {"year of production", 280, 4, CwrField::OptNumber},
                 {"audio-visual key: society code", 284, 3, CwrField::Society},
                 {"audio-visual key: number", 287, 15, CwrField::Text}}},
        {"ARI", {{"society number", 20, 3, CwrField::Number},
                 {"work number", 23, 14, CwrField::Text},
                 {"type of right", 37, 3, CwrField::Lookup, {"ALL", "MEC", "PER", "SYN"}},
                 {"subject code", 40, 2, CwrField::OptLookup, {"EW", "DW", "IQ", "RQ"}},
                 {"note", 42, 160, CwrField::Text}}},
    };
    // What 2.2 adds at the end of a record. Each list starts one position after the 2.1 length,
    // for example at 102 for the HDR of 101 characters, and ends at the 2.2 length.
    static const QHash<QString, std::vector<CwrFieldSpec>> v22More{
        {"HDR", {{"CWR version", 102, 3, CwrField::Lookup, {"2.2"}},
                 {"CWR revision", 105, 3, CwrField::Number},
                 {"software package", 108, 30, CwrField::Text},
                 {"software package version", 138, 30, CwrField::Text}}},
        {"PWR", {{"publisher sequence number", 111, 2, CwrField::Number}}},
        {"REC", {{"recording title", 267, 60, CwrField::Text},
                 {"version title", 327, 60, CwrField::Text},
                 {"display artist", 387, 60, CwrField::Text},
                 {"record label", 447, 60, CwrField::Text},
                 {"ISRC validity", 507, 20, CwrField::Text},
                 {"submitter recording identifier", 527, 14, CwrField::Text}}},
        {"ORN", {{"V-ISAN", 302, 26, CwrField::Text}, {"EIDR", 328, 21, CwrField::Text}}},
    };
    // The finished layouts, one table for 2.1 and one for 2.2, kept for the whole run so that the
    // references handed out stay valid.
    static QHash<QString, std::vector<CwrFieldSpec>> all[2];
    QHash<QString, std::vector<CwrFieldSpec>> &layouts = all[v22 ? 1 : 0];
    // An empty table means that this version has not been asked for yet; it is built once and then
    // only read.
    if (layouts.isEmpty()) {
        // A copy, so the changes below do not reach the common table, which the other version may
        // still be built from.
        layouts = common;
        // revisions and the publishers and writers not controlled share the layouts
        layouts["REV"] = common.value("NWR");
        // OPU and OWR get lists of their own, so loosening their fields below leaves SPU and SWR
        // strict.
        layouts["OPU"] = common.value("SPU");
        layouts["OWR"] = common.value("SWR");
        for (auto *t : {"OPU", "OWR"}) {
            for (CwrFieldSpec &f : layouts[t]) {
                // The ending matches both the publisher's and the writer's indicator. In SPU and
                // SWR the field must be blank; here Y and N are allowed as well.
                if (QLatin1String(f.name).endsWith(QLatin1String("unknown indicator")))
                    f.kind = CwrField::OptBoolean;
                // The list of codes stays in place; the change merely lets a writer who is not
                // controlled go without a designation.
                if (QLatin1String(f.name) == QLatin1String("writer designation code"))
                    f.kind = CwrField::OptLookup;
            }
        }
        if (v22) {
            // Appends to the types that grow, so a 2.2 PWR has its five common fields and then the
            // publisher sequence number.
            for (auto it = v22More.begin(); it != v22More.end(); ++it)
                layouts[it.key()].insert(layouts[it.key()].end(), it.value().begin(), it.value().end());
        }
    }
    // Looks the type up without adding it, whereas the index operator would insert an empty layout
    // for an unknown type.
    const auto it = layouts.constFind(type);
    return it == layouts.constEnd() ? none : *it;
}

/// Whether the value is one the field's type allows.
inline bool cwrFieldAccepts(const CwrFieldSpec &f, const QString &v)
{
    // True when each character passes the test, and so also for an empty value; checkCwrFields
    // passes on values of the full field width only.
    auto all = [&v](auto pred) {
        for (QChar c : v) {
            if (!pred(c.unicode()))
                return false;
        }
        return true;
    };
    // Compares with 0 to 9 directly, so digits of other scripts are refused, which QChar::isDigit
    // would let through.
    auto digit = [](char16_t c) { return c >= '0' && c <= '9'; };
    const bool blank = v.trimmed().isEmpty();
    const QString code = v.trimmed();
    switch (f.kind) {
    case CwrField::Text:
        return all([](char16_t c) { return c >= 0x20 && c <= 0x7E && !(c >= 'a' && c <= 'z'); });
    case CwrField::RequiredText:
        return !blank && all([](char16_t c) { return c >= 0x20 && c <= 0x7E && !(c >= 'a' && c <= 'z'); });
    case CwrField::Number:
        // A space is no digit, so a blank or space-padded number is refused; numbers must be
        // filled with zeros.
        return all(digit);
    case CwrField::OptNumber:
        return blank || all(digit);
    case CwrField::Share:
        // The share has two implied decimals: "05000" is 50.00 % and passes, "10000" is the limit,
        // "10001" fails.
        return all(digit) && v.toInt() <= 10000;
    case CwrField::Society:
        // The three digits come from the width in the layout; the value is not looked up in a list
        // of societies.
        return blank || all(digit);
    case CwrField::Date:
        // The zeros are tested first because they form no valid date. Otherwise the day must exist
        // in the calendar: "20230229" fails, "20240229" passes.
        return v == QLatin1String("00000000")
               || (all(digit) && QDate::fromString(v, QStringLiteral("yyyyMMdd")).isValid());
    case CwrField::Time:
        // Durations use this kind too and must stay below 24 hours: "235959" passes, "240000" and
        // "000360" fail.
        return all(digit) && v.mid(0, 2).toInt() < 24 && v.mid(2, 2).toInt() < 60 && v.mid(4, 2).toInt() < 60;
    case CwrField::Flag:
        return v == QLatin1String("Y") || v == QLatin1String("N") || v == QLatin1String("U");
    case CwrField::OptFlag:
        return blank || v == QLatin1String("Y") || v == QLatin1String("N") || v == QLatin1String("U");
    case CwrField::Boolean:
        return v == QLatin1String("Y") || v == QLatin1String("N");
    case CwrField::OptBoolean:
        return blank || v == QLatin1String("Y") || v == QLatin1String("N");
    case CwrField::Lookup:
        // The first test ignores padding and the second demands that the code stand at the left:
        // in a field of two, "E " passes and " E" fails.
        return f.codes.contains(code) && v.startsWith(code);
    case CwrField::OptLookup:
        // With an empty list of codes, as for the character set of the HDR, blanks are all this
        // accepts.
        return blank || (f.codes.contains(code) && v.startsWith(code));
    case CwrField::Blank:
        return blank;
    }
    // Reached by a kind without a case above, so a new kind refuses its values until it is given
    // one.
    return false;
}

/// The problems of the fields of every record, after the structure's.
inline QStringList checkCwrFields(const QByteArray &bytes)
{
    QStringList problems;
    // checkCwrStructure reports the line ends already; adding them here would list them twice in
    // checkCwrFile.
    QStringList ignored;
    const QStringList lines = cwrLines(bytes, ignored);
    const bool v22 = !lines.isEmpty() && lines.first().size() == 167;
    for (int i = 0; i < lines.size(); ++i) {
        const QString &l = lines.at(i);
        const QString type = l.left(3);
        // An unknown type has an empty layout, so its line passes without a message from this
        // check.
        for (const CwrFieldSpec &f : cwrFieldsOf(type, v22)) {
            const QString value = l.mid(f.position - 1, f.width);
            // A field cut off by the end of a short line is skipped, since the structure check
            // reports that length. An HDR of 100 characters, for instance, leaves 14 of the 15
            // positions of its character set.
            if (value.size() != f.width || cwrFieldAccepts(f, value))
                continue;
            bool tolerated = false;
            // A revision shares the NWR layout, so it shares the tolerated values too; the message
            // below still names the type found in the line.
            const QString record = type == QLatin1String("REV") ? QStringLiteral("NWR") : type;
            for (const CwrTolerated &t : cwrTolerated())
                tolerated = tolerated
                            || (record == QLatin1String(t.record) && QLatin1String(f.name) == QLatin1String(t.field)
                                && t.accepts(value));
            // Type, name and value are filled in by one call, so a value that itself contains "%2"
            // is printed as it stands.
            if (!tolerated)
                problems << QStringLiteral("line %1: %2 %3 \"%4\"").arg(i + 1).arg(type, QLatin1String(f.name), value);
        }
    }
    return problems;
}

/// Every problem found, structure and fields; empty for a sound file. The version
/// is read from the header's length.
inline QStringList checkCwrFile(const QByteArray &bytes)
{
    return checkCwrStructure(bytes) + checkCwrFields(bytes);
}

} // namespace kest::test
