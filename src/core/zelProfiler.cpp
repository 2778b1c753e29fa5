/*
 * Collects timing zones in one program-wide list and writes them as a text report, profile.txt,
 * into the program folder. ProfZones hands out the list, which is created on first use.
 * FinalizeProfiler writes and empties it; otherwise the list's holder does so when the program
 * ends. An empty list writes no file.
 */
#include "core/zelProfiler.h"

#include "core/DelphiFormat.h"
#include "core/Wtool32.h"
#include "platform/text/TextCodec.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace kest {

namespace {

// Folds only A to Z; accented letters stay as they are. Zone names are stored and searched in this
// form, so lookups ignore ASCII case.
QString lowerAsciiLetters(const QString &text)
{
    QString s = text;
    for (QChar &c : s) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + 32);
    }
    return s;
}

QString programFolder()
{
    if (QCoreApplication::instance())
        return IncludeTrailingBackslashEx(QCoreApplication::applicationDirPath());
    // At the very end of the run the application object is gone already.
    return IncludeTrailingBackslashEx(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath());
}

void finalize(TProfZonesList &zones)
{
    // Clearing comes after writing, so a report already written is not written again at program
    // end. If writing throws, the zones stay and the holder's destructor tries once more.
    if (zones.Count() > 0)
        zones.WriteReport(programFolder());
    zones.Clear();
}

/// Holds the program's list; its end writes the report.
struct ProfilerUnit
{
    TProfZonesList zones;
    ~ProfilerUnit()
    {
        try {
            finalize(zones);
        } catch (...) {
            // Nothing can be reported any more at this point of the shutdown.
        }
    }
};

ProfilerUnit &unit()
{
    // Destroyed during static destruction, after main has returned, which is what triggers the
    // final report.
    static ProfilerUnit instance;
    return instance;
}

} // namespace

TProfZone::TProfZone(const QString &AName) : fName(lowerAsciiLetters(AName))
{
}

int TProfZonesList::Add(std::unique_ptr<TProfZone> AObject)
{
    if (!AObject)
        throw EAssertionFailed(QStringLiteral("TProfZonesList.Add: no zone"));
    m_items.push_back(std::move(AObject));
    return Count() - 1;
}

TProfZone *TProfZonesList::findByName(const QString &AName) const
{
    const QString name = lowerAsciiLetters(AName);
    // With duplicate names the zone added first is found. The list keeps ownership of the returned
    // zone.
    for (const auto &zone : m_items) {
        if (zone->fName == name)
            return zone.get();
    }
    return nullptr;
}

TProfZone *TProfZonesList::Items(int index) const
{
    if (index < 0 || index >= Count())
        throw ERangeError(QStringLiteral("List index out of bounds (%1)").arg(index));
    return m_items[size_t(index)].get();
}

void TProfZonesList::SetItem(int index, std::unique_ptr<TProfZone> zone)
{
    // Called only for its range check, which throws before the vector is touched.
    Items(index);
    m_items[size_t(index)] = std::move(zone);
}

QStringList TProfZonesList::ReportLines() const
{
    QStringList lines;
    if (m_items.empty())
        return lines;
    double sum = 0;
    int longest = 0;
    for (const auto &zone : m_items) {
        sum += zone->fTotalTime;
        longest = std::max(longest, int(zone->fName.size()));
    }
    const QString timeFormat = QStringLiteral("hh:nn:ss.zzz");
    // Numbers in files are written with a point.
    const FormatSettings &fs = FormatSettings::invariant();
    for (const auto &zone : m_items) {
        const QString name = PadRight(zone->fName, QLatin1Char(' '), longest);
        const QString time = FormatDateTime(timeFormat, zone->fTotalTime, fs);
        // Shares need a positive sum, otherwise the division would be by zero. Zones with times 3
        // and 1 show 75.00 % and 25.00 %.
        if (sum > 0) {
            lines << Format(QStringLiteral("%s : %d - %s (%2.2f %%)"),
                            {name, zone->fNumCalls, time, zone->fTotalTime / sum * 100.0}, fs);
        } else {
            lines << Format(QStringLiteral("%s : %d - %s"), {name, zone->fNumCalls, time}, fs);
        }
    }
    lines << Format(QStringLiteral("Total : %s"), {FormatDateTime(timeFormat, sum, fs)}, fs);
    return lines;
}

bool TProfZonesList::WriteReport(const QString &folder) const
{
    const QStringList lines = ReportLines();
    if (lines.isEmpty())
        return false;
    QString text;
    for (const QString &line : lines)
        text += line + QStringLiteral("\r\n");
    const QString path = IncludeTrailingBackslashEx(folder) + QStringLiteral("profile.txt");
    // QSaveFile replaces the target only on commit, so a failed write leaves an earlier report
    // intact.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)
        || file.write(text::TextCodec::forName(QStringLiteral("ANSI")).encode(text)) < 0
        || !file.commit())
        throw UtilityError(QStringLiteral("Impossible d'écrire %1 : %2").arg(path, file.errorString()));
    return true;
}

TProfZonesList &ProfZones()
{
    return unit().zones;
}

void FinalizeProfiler()
{
    finalize(unit().zones);
}

} // namespace kest
