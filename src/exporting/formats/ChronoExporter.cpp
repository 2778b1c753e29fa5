/*
 * Lays works out on a sheet, writing cells directly through the helpers of WorkbookExporter.
 * LineNumber is the shared cursor: AddFileHeaders sets it below the header rows, AddWork leaves it
 * on the next free row, and AddFileFooters counts on from there. The three must therefore run in
 * that order, with the row heights and column widths set at the end.
 */
#include "exporting/formats/ChronoExporter.h"

#include "core/Wtool32.h"

#include <cmath>

namespace kest::exporting {

namespace {

// The values serve directly as 0-based column numbers, A being 0 and W 22, so the order must not
// change.
enum Col { A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W };

struct Header {
    Col column;
    const char *english, *french, *key;
};

const Header Headers[] = {
    {A, "Work title", "Titre de l'oeuvre", "WORK_TITLE"},
    {B, "IP name", "Nom de l'ayant droit", "IP_NAME"},
    {C, "ISWC / IPI codes", "Codes ISWC / IPI", "ISWC_IPI"},
    {D, "IP role", "Rôle de l'ayant droit", "IP_ROLE"},
    {E, "IP Controlled", "Ayant droit contrôlé", "IP_CONTROLLED"},
    {F, "Co-Pub manager", "Gère la CoEd", "IP_COPUB_MANAGER"},
    {G, "IP chain", "Lettrage", "IP_CHAIN"},
    {H, "Perf owned", "DEP possédé", "PERF_OWNED"},
    {I, "Perf collectible", "DEP collectable", "PERF_COLLECTIBLE"},
    {J, "Mech owned", "Phono possédé", "MECH_OWNED"},
    {K, "Mech collectible", "Phono collectable", "MECH_COLLECTIBLE"},
    {L, "Subtitle", "Sous-titre", "SUBTITLE"},
    {M, "CoCv code", "Code CoCv", "COCV_CODE"},
    {N, "Territory", "Territoire", "TERRITORY"},
    {O, "Artist", "Interprète", "ARTIST"},
    {P, "Film", "Film", "FILM"},
    {Q, "Comments", "Commentaires", "COMMENTS"},
    {R, "Registration date", "Date de dépôt", "REGISTRATION_DATE"},
};
// Kept out of the table because its heading depends on m_zuudi; AddWork writes the value in column
// W in either case.
const Header IdentifierHeader = {W, "Zumvelo Universal Work Identifier", "Zumvelo Universal Work Identifier",
                                 "ZuUWI"};

// 8000 and 4000 in 1/256 of a character.
const Col WideColumns[] = {A, B, L, O, P, Q, R};
const Col MiddleColumns[] = {C, N, S};
// 31.25 characters, and 15.625 for the next one; the 256.0 keeps the division from dropping the
// fraction.
constexpr double kWide = 8000 / 256.0;
constexpr double kMiddle = 4000 / 256.0;

constexpr int kKeyRow = 2;

} // namespace

ChronoExporter::ChronoExporter(TReportCallback AReportCallBack, const QString &AThirdPartyName,
                               const QString &zuudi)
    : WorkbookExporter(std::move(AReportCallBack), AThirdPartyName, QStringLiteral("CHRONO"),
                       QStringLiteral(".xlsx"), FileFormat::Xlsx),
      m_zuudi(zuudi)
{
}

QString ChronoExporter::ExportType() const
{
    return QStringLiteral("Chrono");
}

// Splits the value into whole days and a fraction of a day: 45000.0 gives 14, 45000.5 gives 22 and
// 0.5 gives 20. The day is tested first, so 0 itself also gives 20.
int ChronoExporter::DateFormatOf(TDateTime value)
{
    const double day = std::trunc(value);
    if (day == 0)
        return 20;
    return value == day ? 14 : 22;
}

void ChronoExporter::AddFileHeaders()
{
    auto put = [this](const Header &h) {
        text(0, h.column, QString::fromUtf8(h.english));
        text(1, h.column, QString::fromUtf8(h.french));
        text(kKeyRow, h.column, QString::fromUtf8(h.key));
    };
    for (const Header &h : Headers)
        put(h);
    if (!m_zuudi.isEmpty())
        put(IdentifierHeader);
    // Rows 0 to 2 hold the headers, so the first work starts on row 3.
    LineNumber = 3;
    CountWorks = 0;
}

void ChronoExporter::AddWork(int PassNumber, TWork &AWork)
{
    // No report names the current work: the base operation is not called.
    Q_UNUSED(PassNumber);
    ++CountWorks;
    // The first work, with two holders and a performer, takes row 3 for itself, rows 4 and 5 for
    // the holders and row 6 for the performer; the next work starts on row 7.
    int row = LineNumber;
    number(row, V, CountWorks);
    text(row, W, AWork.ZuUWI);
    text(row, A, AWork.title);
    if (AWork.subtitles.Count() > 0)
        text(row, L, AWork.subtitles.Items(0)->Title);
    text(row, C, AWork.iswc);
    text(row, M, AWork.cocv);
    text(row, N, AWork.territory);
    text(row, O, AWork.interprete);
    text(row, P, AWork.film);
    text(row, Q, AWork.Comments);
    // A work without a registration date leaves the cell empty instead of showing the marker value
    // as a date.
    if (AWork.datedepot != NoDateDepot) {
        kest::sheet::CellStyle date;
        date.builtinFormat = DateFormatOf(AWork.datedepot);
        XLS.writeNumber(sheet, row, R, AWork.datedepot, date);
    }

    for (const auto &sh : AWork.shlist) {
        row = ++LineNumber;
        text(row, B, sh->fullname);
        // Column C holds the ISWC on the work row and the IPI code on holder rows. "123456789"
        // becomes "00123456789"; an empty or all-zero code pads to eleven zeros and is left out.
        const QString ipi = kest::PadLeft(sh->ipicode, QLatin1Char('0'), 11);
        if (ipi != u"00000000000")
            text(row, C, ipi);
        text(row, D, sh->role);
        text(row, E, YesNo(sh->iscontrolled));
        text(row, F, YesNo(sh->iscopubmanager));
        text(row, G, sh->chain);
        number(row, H, sh->perfowned);
        number(row, I, sh->perfcoll);
        number(row, J, sh->mechowned);
        number(row, K, sh->mechcoll);
        // Columns N and O, which carry the territory and performer on the work row, are filled
        // here for controlled holders only.
        if (sh->iscontrolled) {
            if (sh->aggtisn != u"{}")
                text(row, N, sh->aggtisn);
            text(row, O, sh->aggtisnname);
        }
    }
    if (!AWork.interprete.trimmed().isEmpty()) {
        row = ++LineNumber;
        text(row, B, AWork.interprete);
        text(row, D, QStringLiteral("I"));
    }
    ++LineNumber;
}

void ChronoExporter::AddFileFooters()
{
    // LineNumber already stands on a free row: from 7 it moves to 9, leaving rows 7 and 8 empty.
    LineNumber += 2;
    text(LineNumber, A, QStringLiteral("### %1 work(s)").arg(CountWorks));
    XLS.setRowHeight(sheet, kKeyRow, 0);
    for (Col c : WideColumns)
        XLS.setColumnWidth(sheet, c, kWide);
    for (Col c : MiddleColumns)
        XLS.setColumnWidth(sheet, c, kMiddle);
}

} // namespace kest::exporting
