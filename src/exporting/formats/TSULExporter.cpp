/*
 * Writes works to a spreadsheet as one header row followed by one row per AddWork call, in one of
 * four column layouts picked by sub-type. The layouts are constant tables that pair a header with
 * the value to put below it, and headers and rows are both produced by walking the same tables. A
 * row holds the work's own columns, then numbered composer groups, then numbered publisher groups.
 * AddFileHeaders has to run before the first AddWork, because it resets the line counter that
 * AddWork advances. A sub-type outside 1 to 4 has no layout, so no headers, cells or column widths
 * are written for it.
 */
#include "exporting/formats/TSULExporter.h"

#include <span>

namespace kest::exporting {

namespace {

// Tells AddWork's put which field fills a cell. The values from FullName to SyncColl read a share
// holder, those from Title on read the work. A new value also needs a case in put, whose switch
// has no default.
enum class Value {
    None,  // the cell is not written
    Empty, // the empty text
    FullName, Ipi, Controlled, Role, Chain, QpDep, QpDrm, QpPhono,
    PerfOwned, MechOwned, SyncOwned, PerfColl, MechColl, SyncColl,
    Title, Cocv, Iswc, Isrc, Cotage, Interprete, Film, Album,
};

// The position in a table is the position on the sheet, so inserting or removing an entry shifts
// what follows it. Entries set to None still take up a column.
struct Column {
    const char *header; // a group column's suffix
    Value value;
};

const Column Work1[] = {{"Song Title", Value::Title}};
const Column Work2[] = {{"Song Title", Value::Title}, {"SACEM work code", Value::Cocv},
                        {"Internal work code", Value::Cotage}};
const Column Work3[] = {{"Song Title", Value::Title}, {"SACEM work code", Value::Cocv},
                        {"Internal work code", Value::Cotage}, {"Artist", Value::Interprete},
                        {"Film", Value::Film}, {"UnusedYet1", Value::Empty}, {"UnusedYet2", Value::Empty}};
const Column Work4[] = {{"Song Title", Value::Title}, {"SACEM work code", Value::Cocv}, {"ISWC", Value::Iswc},
                        {"ISRC", Value::Isrc}, {"Internal work code", Value::Cotage}, {"Artist", Value::Interprete},
                        {"Film", Value::Film}, {"Album", Value::Album}, {"UnusedYet2", Value::Empty}};

// The full name goes under " Surname" undivided, while " First Name" gets an empty text.
const Column Composer1[] = {{" First Name", Value::Empty}, {" Surname", Value::FullName},
                            {" Controlled", Value::Controlled}, {" Capacity", Value::Role},
                            {" Share", Value::QpPhono}, {" Affiliation", Value::Empty}};
const Column Publisher1[] = {{" Name", Value::FullName}, {" Controlled", Value::Controlled},
                             {" Capacity", Value::Role}, {" Share", Value::QpPhono}};
// In sub-types 2 and 3 the columns from " Shareperf" to " Shareusr3" are headed but never filled.
const Column Group2[] = {{" Name", Value::FullName}, {" Code", Value::None}, {" Controlled", Value::Empty},
                         {" Capacity", Value::Role}, {" SACEMperf", Value::QpDep}, {" SACEMmechperf", Value::QpDrm},
                         {" SACEMmech", Value::QpPhono}, {" Shareperf", Value::None},
                         {" Sharemechperf", Value::None}, {" Sharemech", Value::None},
                         {" Sharesheet", Value::None}, {" Shareusr1", Value::None}, {" Shareusr2", Value::None},
                         {" Shareusr3", Value::None}};
// Unlike Group2, this fills " Controlled" and carries the chain under " Lettering". It is 17
// columns wide.
const Column Group3[] = {{" Name", Value::FullName}, {" Code", Value::None}, {" Controlled", Value::Controlled},
                         {" Capacity", Value::Role}, {" SACEMperf", Value::QpDep}, {" SACEMmechperf", Value::QpDrm},
                         {" SACEMmech", Value::QpPhono}, {" Shareperf", Value::None},
                         {" Sharemechperf", Value::None}, {" Sharemech", Value::None},
                         {" Sharesheet", Value::None}, {" Shareusr1", Value::None}, {" Shareusr2", Value::None},
                         {" Shareusr3", Value::None}, {" Lettering", Value::Chain}, {" UnusedYet1", Value::Empty},
                         {" UnusedYet2", Value::Empty}};
const Column Group4[] = {{" Name", Value::FullName}, {" IPICode", Value::Ipi}, {" Controlled", Value::Controlled},
                         {" Capacity", Value::Role}, {" SACEMperf", Value::QpDep}, {" SACEMmechperf", Value::QpDrm},
                         {" SACEMmech", Value::QpPhono}, {" PerfOwned", Value::PerfOwned},
                         {" MechOwned", Value::MechOwned}, {" SyncOwned", Value::SyncOwned},
                         {" PerfColl", Value::PerfColl}, {" MechColl", Value::MechColl},
                         {" SyncColl", Value::SyncColl}, {" Chain", Value::Chain}};
// Sub-type 1 heads four columns after an unheaded column 93 and fills none of them.
const Column Trailer1[] = {{"Production 1 Name", Value::None}, {"Production 2 Name", Value::None},
                           {"Production 3 Name", Value::None}, {"Notes", Value::None}};

// The spans point at the constant tables above and own nothing. AddFileHeaders places publishers
// by counting columns, AddWork by publisherBase, so the base must equal the work columns plus
// eight composer widths, minus one. For sub-type 3 that is 7 + 8·17 − 1 = 142, which puts the
// first publisher at column 143.
struct Layout {
    std::span<const Column> work, composer, publisher, trailer;
    int publisherGroups;
    int publisherBase; // publisher group n starts after column publisherBase + width·(n−1)
    int examinedForPublishers; // list positions examined for publishers
};

// Returns null for an unknown sub-type, which the callers test before writing anything.
const Layout *layoutOf(int subType)
{
    static const Layout layouts[] = {
        {Work1, Composer1, Publisher1, Trailer1, 11, 48, 11},
        {Work2, Group2, Group2, {}, 8, 114, 8},
        {Work3, Group3, Group3, {}, 8, 142, 8},
        {Work4, Group4, Group4, {}, 8, 120, 8},
    };
    return subType >= 1 && subType <= 4 ? &layouts[subType - 1] : nullptr;
}

constexpr int kComposerGroups = 8;
// Counts list positions, not composers found. As a position yields at most one group, keeping this
// no higher than kComposerGroups stops composer cells from running into the publisher columns.
constexpr int kExaminedForComposers = 8;

bool isComposer(const TShareHolder &sh)
{
    return sh.roletype == u'A' || sh.roletype == u'S';
}

// Sub-type 1 goes by roletype, the others by the exact role code. Since isComposer reads roletype,
// the two tests look at different fields outside sub-type 1 and do not exclude each other.
bool isPublisher(const TShareHolder &sh, int subType)
{
    if (subType == 1)
        return sh.roletype == u'E';
    return sh.role == u"E" || sh.role == u"SE" || sh.role == u"ES" || sh.role == u"CE";
}

} // namespace

// Extension and file format are chosen separately and must agree. Sub-type 3 needs xlsx because
// its 7 + 16·17 = 279 columns exceed the 256 an xls sheet can hold.
TSULExporter::TSULExporter(TReportCallback AReportCallBack, const QString &AThirdPartyName, int ASubType)
    : WorkbookExporter(std::move(AReportCallBack), AThirdPartyName, QStringLiteral("TSUL"),
                       ASubType == 3 ? QStringLiteral(".xlsx") : QStringLiteral(".xls"),
                       ASubType == 3 ? FileFormat::Xlsx : FileFormat::Xls),
      SubType(ASubType)
{
}

QString TSULExporter::ExportType() const
{
    return QStringLiteral("TSUL-%1").arg(SubType);
}

void TSULExporter::AddFileHeaders()
{
    const Layout *layout = layoutOf(SubType);
    if (!layout)
        return;
    int column = 0;
    for (const Column &c : layout->work)
        text(0, column++, QString::fromLatin1(c.header));
    // Joins word, number and suffix, so "Composer ", 2 and " Name" give "Composer 2 Name". The
    // running column is captured by reference and carries on from one group to the next.
    auto groups = [&](const char *word, std::span<const Column> columns, int count) {
        for (int n = 1; n <= count; ++n)
            for (const Column &c : columns)
                text(0, column++, QLatin1String(word) + QString::number(n) + QLatin1String(c.header));
    };
    groups("Composer ", layout->composer, kComposerGroups);
    groups("Publisher ", layout->publisher, layout->publisherGroups);
    if (!layout->trailer.empty()) {
        ++column; // no header
        for (const Column &c : layout->trailer)
            text(0, column++, QString::fromLatin1(c.header));
    }
    // Row 0 holds the headers. AddWork increments before writing, so the first work lands on row
    // 1.
    LineNumber = 0;
}

void TSULExporter::AddWork(int PassNumber, TWork &AWork)
{
    // The base class sees the work even when the sub-type has no layout.
    AbstractExporter::AddWork(PassNumber, AWork);
    const Layout *layout = layoutOf(SubType);
    if (!layout)
        return;
    ++LineNumber;
    const int row = LineNumber;
    // The work columns are written with a null sh, so a work table may only use None, Empty or
    // values read from the work.
    auto put = [this, row](int column, Value value, const TWork &w, const TShareHolder *sh) {
        switch (value) {
        // None leaves the cell untouched, whereas Empty does write to it.
        case Value::None: return;
        case Value::Empty: emptyText(row, column); return;
        case Value::FullName: text(row, column, sh->fullname); return;
        case Value::Ipi: text(row, column, sh->ipicode); return;
        case Value::Controlled: text(row, column, YesNo(sh->iscontrolled)); return;
        case Value::Role: text(row, column, sh->role); return;
        case Value::Chain: text(row, column, sh->chain); return;
        case Value::QpDep: number(row, column, sh->qpdepsacem); return;
        case Value::QpDrm: number(row, column, sh->qpdrmsacem); return;
        case Value::QpPhono: number(row, column, sh->qpphonosacem); return;
        case Value::PerfOwned: number(row, column, sh->perfowned); return;
        case Value::MechOwned: number(row, column, sh->mechowned); return;
        case Value::SyncOwned: number(row, column, sh->syncowned); return;
        case Value::PerfColl: number(row, column, sh->perfcoll); return;
        case Value::MechColl: number(row, column, sh->mechcoll); return;
        case Value::SyncColl: number(row, column, sh->synccoll); return;
        case Value::Title: text(row, column, w.title); return;
        case Value::Cocv: text(row, column, w.cocv); return;
        case Value::Iswc: text(row, column, w.iswc); return;
        case Value::Isrc: text(row, column, w.isrc); return;
        case Value::Cotage: text(row, column, w.cotage); return;
        case Value::Interprete: text(row, column, w.interprete); return;
        case Value::Film: text(row, column, w.film); return;
        case Value::Album: text(row, column, w.album); return;
        }
    };
    int column = 0;
    for (const Column &c : layout->work)
        put(column++, c.value, AWork, nullptr);
    const int count = AWork.shlist.Count();
    if (count == 0)
        return;

    // The composers start right after the work columns, the publishers at their base.
    const int composerBase = int(layout->work.size()) - 1;
    const int composerWidth = int(layout->composer.size());
    // Counts matches rather than list positions, so groups fill without gaps: holders with
    // roletypes A, E, S give composers 1 and 2.
    int n = 0;
    for (int i = 0; i < qMin(count, kExaminedForComposers); ++i) {
        const TShareHolder *sh = AWork.shlist.Items(i);
        if (!isComposer(*sh))
            continue;
        ++n;
        // For sub-type 4 the base is 9 − 1 = 8, so composer 1 starts at column 9 and composer 2 at
        // 8 + 14·1 + 1 = 23.
        column = composerBase + composerWidth * (n - 1) + 1;
        for (const Column &c : layout->composer)
            put(column++, c.value, AWork, sh);
    }
    const int publisherWidth = int(layout->publisher.size());
    n = 0;
    // Starts again from the top of the list, because composers and publishers may be interleaved.
    // The limit equals the layout's number of publisher groups, so no cell falls beyond the headed
    // groups.
    for (int i = 0; i < qMin(count, layout->examinedForPublishers); ++i) {
        const TShareHolder *sh = AWork.shlist.Items(i);
        if (!isPublisher(*sh, SubType))
            continue;
        ++n;
        column = layout->publisherBase + publisherWidth * (n - 1) + 1;
        for (const Column &c : layout->publisher)
            put(column++, c.value, AWork, sh);
    }
}

void TSULExporter::AddFileFooters()
{
    if (layoutOf(SubType))
        XLS.fitColumnWidths(sheet, 0, 3, 0, 255);
}

} // namespace kest::exporting
