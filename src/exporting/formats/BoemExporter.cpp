/*
 * Writes each work as a group of lines: the work itself, then its creators, then its publishers.
 * AddFileHeaders comes first, as it declares the column keys under which AddWork stores its
 * values. AddWork fills the current line until NewLine starts another. A publisher's part depends
 * on the whole work, so the shares are totalled before any holder's line is written, and the last
 * part is corrected after the loop.
 */
#include "exporting/formats/BoemExporter.h"

#include "core/Wtool32.h"

#include <QRegularExpression>

#include <optional>

namespace kest::exporting {

namespace {

bool isCoPublishingManager(const TShareHolder &sh)
{
    return GetDelimitedField(sh.ext_copubmanager, 3, QLatin1Char('|')) == u"Y";
}

} // namespace

BoemExporter::BoemExporter(TReportCallback AReportCallBack, const QString &AThirdPartyName)
    : DelimitedTextExporter(std::move(AReportCallBack), AThirdPartyName, QStringLiteral("BOEM"),
                            QStringLiteral(".csv"), QLatin1Char(';'))
{
}

QString BoemExporter::ExportType() const
{
    return QStringLiteral("BOEM");
}

void BoemExporter::AddFileHeaders()
{
    // The first name is the key AddWork passes to SetValue, the second the column's name in the
    // file.
    Exp.AddString(QStringLiteral("title"), QStringLiteral("titre_oeuvre"));
    Exp.AddInteger(QStringLiteral("idad"), QStringLiteral("id_ayant_droit"));
    Exp.AddString(QStringLiteral("nomad"), QStringLiteral("nom_ayant_droit"));
    Exp.AddString(QStringLiteral("role"), QStringLiteral("role_ayant_droit"));
    Exp.AddInteger(QStringLiteral("idrepad"), QStringLiteral("id_representant_ayant_droit"));
    Exp.AddString(QStringLiteral("ipirepad"), QStringLiteral("ipi_representant_ayant_droit"));
    Exp.AddInteger(QStringLiteral("coll"), QStringLiteral("collecte_ayant_droit"));
    Exp.AddFloat(QStringLiteral("part"), QStringLiteral("part_ayant_droit"));
    Exp.AddString(QStringLiteral("ipi"), QStringLiteral("code_ipi_ayant_droit"));
    Exp.AddInteger(QStringLiteral("anneecopyright"), QStringLiteral("date_copyright"));
    Exp.AddInteger(QStringLiteral("anneeenreg"), QStringLiteral("date_enreg"));
    Exp.AddString(QStringLiteral("isrc"), QStringLiteral("code_isrc"));
    Exp.AddString(QStringLiteral("iswc"), QStringLiteral("code_iswc"));
    Exp.AddString(QStringLiteral("cocv"), QStringLiteral("code_sacem"));
    Exp.AddString(QStringLiteral("langue"), QStringLiteral("langue"));
    Exp.AddString(QStringLiteral("genre"), QStringLiteral("genre"));
    Exp.AddString(QStringLiteral("thematique"), QStringLiteral("thematique"));
    Exp.AddString(QStringLiteral("paroles"), QStringLiteral("parole"));
    Exp.AddString(QStringLiteral("copyright"), QStringLiteral("copyright"));
    Exp.WriteHeader();
}

QString BoemExporter::NormalizeIsrc(const QString &s)
{
    // Folding and upper-casing come before the filter, so an accented or small letter is kept as
    // its capital instead of being dropped: "fr-z03-14-00123" gives "FRZ031400123".
    const QString folded = FoldAccents(s.trimmed()).toUpper();
    QString out;
    out.reserve(folded.size());
    for (QChar c : folded)
        if ((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z'))
            out += c;
    return out;
}

void BoemExporter::AddWork(int PassNumber, TWork &AWork)
{
    AbstractExporter::AddWork(PassNumber, AWork);
    Exp.NewLine();

    static const QRegularExpression isrcPattern(QStringLiteral("^[A-Z]{2}[0-9A-Z]{3}[0-9]{7}$"));
    Exp.SetValue(QStringLiteral("title"), AWork.title);
    if (AWork.datedepot > 0)
        Exp.SetValue(QStringLiteral("anneecopyright"), toQDate(AWork.datedepot).year());
    Exp.SetValue(QStringLiteral("iswc"), AWork.iswc);
    QString isrcs;
    for (const auto &rec : AWork.reclist) {
        // The pattern is matched against the normalized code, so hyphens and blanks do not matter;
        // a code of any other shape is left out of the list.
        const QString code = NormalizeIsrc(rec->ISRC);
        if (isrcPattern.match(code).hasMatch())
            AppendWithSeparator(isrcs, QStringLiteral(","), code);
    }
    Exp.SetValue(QStringLiteral("isrc"), isrcs);
    Exp.SetValue(QStringLiteral("cocv"), AWork.cocv);
    Exp.SetValue(QStringLiteral("langue"), AWork.languageboem);
    Exp.SetValue(QStringLiteral("paroles"), AWork.lyrics);

    if (AWork.shlist.Count() == 0)
        return;

    // The total counts role "E" only, while pass 2 selects by role type: a publisher with another
    // role gets a line but no part.
    double S = 0;
    for (const auto &sh : AWork.shlist)
        if (sh->role == u"E")
            S += sh->mechowned;

    Currency sum;
    std::optional<Currency> pendingPart; // the part of the line not written yet
    for (int pass = 1; pass <= 2; ++pass) {
        for (const auto &sh : AWork.shlist) {
            const bool creator = sh->roletype == u'A' || sh->roletype == u'S';
            // Pass 1 keeps the creators and pass 2 the publishers; a holder of any other role type
            // gets no line.
            if (pass == 1 ? !creator : sh->roletype != u'E')
                continue;
            Exp.NewLine();
            // Cleared for each line, so that after the loop it is set only if the very last line
            // carries a part.
            pendingPart.reset();
            Exp.SetValue(QStringLiteral("nomad"), sh->fullname);
            Exp.SetValue(QStringLiteral("role"), sh->role);
            // The first co-publishing manager found in the same chain represents the publisher; a
            // manager's own line names no representative.
            if (pass == 2 && !isCoPublishingManager(*sh)) {
                for (const auto &other : AWork.shlist)
                    if (other->chain == sh->chain && isCoPublishingManager(*other)) {
                        Exp.SetValue(QStringLiteral("ipirepad"), other->ipicode);
                        break;
                    }
            }
            if (sh->role != u"I")
                Exp.SetValue(QStringLiteral("coll"), sh->iscontrolled ? 1 : 3);
            // Without any mechanical share among them the publishers have no part to share.
            if (pass == 2 && sh->role == u"E" && S != 0) {
                // Three publishers with 25 each give S = 75 and 33.33 per line. The rounded values
                // are summed, so the sum is that of the parts written.
                const Currency p = RoundPart(sh->mechowned * 100 / S);
                Exp.SetValue(QStringLiteral("part"), p.toDouble());
                sum = sum + p;
                pendingPart = p;
            }
            Exp.SetValue(QStringLiteral("ipi"), sh->ipicode);
        }
    }
    // The last line is still the current one, so its part is overwritten: 33.33 becomes 33.34 when
    // the sum is 99.99. The remainder can be negative: six equal parts of 16.67 make 100.02, and
    // the last becomes 16.65.
    if (pendingPart && S != 0) {
        const Currency remainder = Currency::fromRaw(100 * 10000) - sum;
        Exp.SetValue(QStringLiteral("part"), (*pendingPart + remainder).toDouble());
    }
}

} // namespace kest::exporting
