/*
 * Writes works and their share holders as delimited text through Exp, the writer shared by all the
 * methods here: columns are declared under keys, values are set by key and NewLine ends a record.
 * AddFileHeaders has to run first, because it declares the data columns that AddWork fills and
 * resets the count that AddFileFooters prints. Work lines and holder lines use the same set of
 * columns, and each kind sets just the ones that concern it.
 */
#include "exporting/formats/rex1Exporter.h"

#include "core/DataModule.h"
#include "core/Wtool32.h"

namespace kest::exporting {

namespace {

// Each entry is a key and the title printed for it. AddFileHeaders declares them in this order,
// which makes it the column order of the file. The keys must match the literals in AddWork;
// iswc_ipi serves both kinds of line, with the ISWC on a work line and the IPI on a holder line.
const char *const DataColumns[][2] = {
    {"type", "TYPE"},
    {"work_title", "WORK_TITLE"},
    {"work_subtitles", "WORK_SUBTITLES"},
    {"iswc_ipi", "ISWC_IPI"},
    {"ip_fullname", "IP_FULLNAME"},
    {"ip_aff_perf", "IP_AFFILIATION_PERF"},
    {"ip_aff_mech", "IP_AFFILIATION_MECH"},
    {"ip_role", "IP_ROLE"},
    {"ip_iscontrolled", "IP_ISCONTROLLED"},
    {"ip_chains", "IP_CHAINS"},
    {"ip_copub_manager", "IP_COPUB_MANAGER"},
    {"ip_perfowned", "IP_PERF_OWNED"},
    {"ip_mechowned", "IP_MECH_OWNED"},
    {"ip_syncowned", "IP_SYNC_OWNED"},
    {"ip_perfcoll", "IP_PERF_COLLECTIBLE"},
    {"ip_mechcoll", "IP_MECH_COLLECTIBLE"},
    {"ip_synccoll", "IP_SYNC_COLLECTIBLE"},
    {"ip_dom_perf", "IP_DOM_PERF"},
    {"ip_dom_mechperf", "IP_DOM_MECHPERF"},
    {"ip_dom_mech", "IP_DOM_MECH"},
    {"ip_specialsplit", "IP_SPECIALSPLIT"},
    {"codes", "CODES"},
    {"territories", "TERRITORIES"},
    {"territoryname", "TERRITORY_NAME"},
    {"ip_lastname", "IP_LASTNAME"},
    {"ip_firstname", "IP_FIRSTNAME"},
    {"ip_isunknown", "IP_ISUNKNOWN"},
    {"work_artist", "WORK_ARTIST"},
    {"work_film", "WORK_FILM"},
    {"work_album", "WORK_ALBUM"},
    {"work_lyrics", "WORK_LYRICS"},
    {"work_comments", "WORK_COMMENTS"},
    {"work_internalid", "WORK_INTERNALID"},
};

QString yesNo(bool value)
{
    return value ? QStringLiteral("Y") : QStringLiteral("N");
}

} // namespace

rex1Exporter::rex1Exporter(TReportCallback AReportCallBack, const QString &AThirdPartyName)
    : DelimitedTextExporter(std::move(AReportCallBack), AThirdPartyName, QStringLiteral("REX1"),
                            QStringLiteral(".rex"), QLatin1Char(';'))
{
}

QString rex1Exporter::ExportType() const
{
    return QStringLiteral("REX1");
}

void rex1Exporter::AddFileHeaders()
{
    Exp.WriteRaw(QStringLiteral("### START OF METADATA"));
    // A leading column with neither title nor value, so the metadata titles begin in the second
    // column.
    Exp.AddString(QStringLiteral("blank"), QString());
    Exp.AddString(QStringLiteral("software_package_name"), QStringLiteral("SOFTWARE_PACKAGE_NAME"));
    Exp.AddString(QStringLiteral("software_package_version"), QStringLiteral("SOFTWARE_PACKAGE_VERSION"));
    Exp.AddString(QStringLiteral("export_date"), QStringLiteral("EXPORT_DATE"));
    Exp.AddString(QStringLiteral("export_criteria"), QStringLiteral("EXPORT_CRITERIA"));
    Exp.WriteHeader();
    Exp.SetValue(QStringLiteral("software_package_name"), QStringLiteral("Le Kest"));
    Exp.SetValue(QStringLiteral("software_package_version"), kest::core::ProgramVersion);
    // The explicit pattern keeps the date the same whatever the locale: year first, then month and
    // day padded to two digits.
    Exp.SetValue(QStringLiteral("export_date"), Clock().date().toString(QStringLiteral("yyyy-MM-dd")));
    Exp.NewLine();
    Exp.WriteRaw(QStringLiteral("### END OF METADATA"));
    Exp.WriteRaw(QString());
    // Both sections go through the same Exp, so the metadata columns have to be dropped before the
    // data columns are declared.
    Exp.ClearFields();
    Exp.WriteRaw(QStringLiteral("### START OF DATA"));
    for (const auto &column : DataColumns)
        Exp.AddString(QLatin1String(column[0]), QLatin1String(column[1]));
    Exp.WriteHeader();
    // Starting the count here rather than only at construction lets a second run of the same
    // exporter begin again from zero.
    CountWorks = 0;
}

void rex1Exporter::AddWork(int, TWork &AWork)
{
    // Counts works, not lines: a work with three holders adds four lines but only one to the
    // total.
    ++CountWorks;
    auto set = [this](const char *key, const QString &value) { Exp.SetValue(QLatin1String(key), value); };
    // Settings is read at each share, so the object it points to must stay alive until the last
    // work is added.
    auto share = [this, &set](const char *key, double value) { set(key, FloatToStr(value, *Settings)); };

    set("type", QStringLiteral("W"));
    set("work_title", AWork.title);
    // All subtitles go into one cell, separated by CR LF; without subtitles the cell is not set.
    if (AWork.subtitles.Count() > 0) {
        QString subtitles;
        for (const auto &st : AWork.subtitles)
            AppendWithSeparator(subtitles, QStringLiteral("\r\n"), st->Title);
        set("work_subtitles", subtitles);
    }
    set("iswc_ipi", AWork.iswc);
    set("codes", AWork.codes);
    set("territoryname", AWork.territory);
    set("work_artist", AWork.interprete);
    set("work_film", AWork.film);
    set("work_lyrics", AWork.lyrics);
    set("work_comments", AWork.Comments);
    set("work_internalid", QString::number(AWork.idoeu));
    Exp.NewLine();

    for (const auto &sh : AWork.shlist) {
        set("type", QStringLiteral("IP"));
        // Padding to eleven digits turns 123456789 into 00123456789. An empty code, or one made
        // only of zeros, becomes eleven zeros, which the test below treats as no IPI, so the cell
        // is not set.
        const QString ipi = PadLeft(sh->ipicode, QLatin1Char('0'), 11);
        if (ipi != u"00000000000")
            set("iswc_ipi", ipi);
        set("ip_fullname", sh->fullname);
        set("ip_aff_perf", sh->aff_perf);
        set("ip_aff_mech", sh->aff_mech);
        set("ip_role", sh->role);
        set("ip_iscontrolled", yesNo(sh->iscontrolled));
        set("ip_chains", sh->ext_chain);
        set("ip_copub_manager", sh->ext_copubmanager);
        share("ip_perfowned", sh->perfowned);
        share("ip_mechowned", sh->mechowned);
        share("ip_syncowned", sh->syncowned);
        share("ip_perfcoll", sh->perfcoll);
        share("ip_mechcoll", sh->mechcoll);
        share("ip_synccoll", sh->synccoll);
        // These four values come from the holder's qp fields, not from the owned or collectible
        // shares, but are written in the same number format.
        share("ip_dom_perf", sh->qpdepsacem);
        share("ip_dom_mechperf", sh->qpdrmsacem);
        share("ip_dom_mech", sh->qpphonosacem);
        share("ip_specialsplit", sh->qpspecialsplit);
        set("codes", sh->codes);
        // Territories are given for controlled holders only. An aggtisn of just a pair of braces
        // lists nothing and is left out, while the territory name is still set.
        if (sh->iscontrolled) {
            if (sh->aggtisn != u"{}")
                set("territories", sh->aggtisn);
            set("territoryname", sh->aggtisnname);
        }
        set("ip_lastname", sh->lastname);
        set("ip_firstname", sh->firstname);
        set("ip_isunknown", yesNo(sh->isunknown));
        Exp.NewLine();
    }
}

void rex1Exporter::AddFileFooters()
{
    // The closing lines are written raw because they belong to no column; after twelve works the
    // last one reads "### WORK(S): 12".
    Exp.WriteRaw(QStringLiteral("### END OF DATA"));
    Exp.WriteRaw(QStringLiteral("### WORK(S): ") + QString::number(CountWorks));
}

} // namespace kest::exporting
