/*
 * Fills a fixed sheet in which each column is addressed by its header in lower case.
 * AddFileHeaders must run first, as it declares those keys; AddWork then opens a line, sets the
 * columns taken from the work itself and turns the share holders into comma-separated lists.
 * ShareEntry and PerformerEntry format one list entry each, from the same name, chain and IPI
 * pieces. Columns that AddWork does not set are still part of the sheet's header.
 */
#include "exporting/formats/MewoExporter.h"

#include "core/Wtool32.h"

namespace kest::exporting {

namespace {

// The order is that of the columns in the file. The lower-case form is the key used in AddWork, so
// changing a header here also changes the key to be used there.
const char *const Columns[] = {
    "MewoID", "TenantID", "RecID", "Library", "AlbumTitle", "AlbumID", "AlbumUPC", "AlbumEAN",
    "AlbumDisplayArtists", "TrackNumber", "TrackTitle", "DisplayTitle", "Version", "DisplayArtists", "Authors",
    "Composers", "Arrangers", "Performers", "FeaturingArtists", "Remixers", "Directors", "Ensembles", "Orchestras",
    "Lyricists", "SpecialLyricists", "OtherPerformers", "Structures", "Instruments", "Areas-Countries", "Usages",
    "Moods", "Genres", "Periods", "Styles", "Gestures", "Nuances", "Technics", "ParentalAdvisory",
    "TrackDescription", "TrackLyrics", "Rating", "AlbumDescription", "TrackReleaseDate", "AlbumReleaseDate", "ISRC",
    "ISWC", "PRSTunecode", "COCV", "Publishers", "Labels", "Playlists", "PlaybackPerformers", "SubArrangers", "Bands",
    "SubLyricists", "SubPublishers", "Status", "Showcase", "FilePath", "ArtworkPath"};

/// The name with its first comma turned into a blank ("DUPONT, Jean" reads "DUPONT  Jean").
QString namePart(const QString &fullname)
{
    QString name = fullname;
    // A comma also separates the entries of a list, so the one between last and first name must
    // not stay.
    const qsizetype comma = name.indexOf(u',');
    if (comma >= 0)
        name[comma] = QLatin1Char(' ');
    return name;
}

QString chainTag(const TShareHolder &sh)
{
    // An empty chain gives no tag at all, not an empty pair of brackets; ipiTag does the same.
    return sh.chain.isEmpty() ? QString() : QStringLiteral("[ch:") + sh.chain + u']';
}

QString ipiTag(const TShareHolder &sh)
{
    return sh.ipicode.isEmpty() ? QString() : QStringLiteral("[ipi:") + sh.ipicode + u']';
}

QString cents(double share)
{
    return FloatToStr2(RoundPart(share).toDouble());
}

} // namespace

MewoExporter::MewoExporter(TReportCallback AReportCallBack, const QString &AThirdPartyName)
    : DelimitedTextExporter(std::move(AReportCallBack), AThirdPartyName, QStringLiteral("MEWO"),
                            QStringLiteral(".csv"), QLatin1Char(';'))
{
}

QString MewoExporter::ExportType() const
{
    return QStringLiteral("MEWO");
}

void MewoExporter::AddFileHeaders()
{
    for (const char *header : Columns)
        Exp.AddString(QString::fromLatin1(header).toLower(), QString::fromLatin1(header));
    Exp.WriteHeader();
}

QString MewoExporter::ShareEntry(const TShareHolder &sh)
{
    // A "CA" holder is listed under both authors and composers. Halving makes the two entries add
    // up to the real share: 50 owned is written as 25 in each list.
    const double factor = sh.role == u"CA" ? 0.5 : 1.0;
    return namePart(sh.fullname) + chainTag(sh) + QStringLiteral("[pe:") + cents(sh.perfowned * factor)
           + QStringLiteral("][me:") + cents(sh.mechowned * factor) + QStringLiteral("][ps:")
           + cents(sh.syncowned * factor) + u']' + ipiTag(sh);
}

QString MewoExporter::PerformerEntry(const TShareHolder &sh)
{
    // No halving here, since a performer goes into a single list. The invariant settings keep the
    // decimal separator independent of the user's locale.
    return namePart(sh.fullname) + chainTag(sh) + QStringLiteral("[ps:")
           + FormatFloat(QStringLiteral("0.00"), sh.syncowned, FormatSettings::invariant()) + u']' + ipiTag(sh);
}

void MewoExporter::AddWork(int PassNumber, TWork &AWork)
{
    AbstractExporter::AddWork(PassNumber, AWork);
    // The new line is opened before its values are set, so the values below belong to this work
    // and not to the previous one.
    Exp.NewLine();
    Exp.SetValue(QStringLiteral("recid"), QString::number(AWork.idoeu));
    Exp.SetValue(QStringLiteral("albumtitle"), AWork.album);
    Exp.SetValue(QStringLiteral("tracktitle"), AWork.title);
    Exp.SetValue(QStringLiteral("displaytitle"), AWork.title);
    Exp.SetValue(QStringLiteral("iswc"), AWork.iswc);
    Exp.SetValue(QStringLiteral("cocv"), AWork.cocv);
    Exp.SetValue(QStringLiteral("tracklyrics"), AWork.lyrics);
    // The columns of the work itself are already set, so a work without share holders still has
    // its line, only without contributors.
    if (AWork.shlist.Count() == 0)
        return;

    const QString comma = QStringLiteral(",");
    // The holders form the outer loop, so entries follow the order of the share list and not that
    // of the roles. The break lets one holder enter a given list at most once.
    auto list = [&AWork, &comma](std::initializer_list<const char *> roles, bool performers) {
        QString out;
        for (const auto &sh : AWork.shlist)
            for (const char *role : roles)
                if (sh->role == QLatin1String(role)) {
                    AppendWithSeparator(out, comma, performers ? PerformerEntry(*sh) : ShareEntry(*sh));
                    break;
                }
        return out;
    };
    auto setIfAny = [this](const char *key, const QString &value) {
        if (!value.isEmpty())
            Exp.SetValue(QLatin1String(key), value);
    };
    setIfAny("authors", list({"A", "CA"}, false));
    setIfAny("composers", list({"C", "CA"}, false));
    setIfAny("arrangers", list({"AR"}, false));
    const QString performers = list({"I"}, true);
    // The tagged entries go to one column, while both artist columns take the plain names,
    // gathered in a second pass in the same order.
    if (!performers.isEmpty()) {
        QString names;
        for (const auto &sh : AWork.shlist)
            if (sh->role == u"I")
                AppendWithSeparator(names, comma, namePart(sh->fullname));
        Exp.SetValue(QStringLiteral("performers"), performers);
        Exp.SetValue(QStringLiteral("displayartists"), names);
        Exp.SetValue(QStringLiteral("albumdisplayartists"), names);
    }
    setIfAny("publishers", list({"E", "CE"}, false));
}

} // namespace kest::exporting
