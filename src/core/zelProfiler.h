#pragma once

// Named timing zones kept for the whole run of the program (how often each
// zone was passed through and the time spent in it), reported at the end of
// the run into "profile.txt" next to the executable. Nothing opens a zone
// yet, so the list stays empty and no report is written: a ready facility.

#include "core/DelphiFormat.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace kest {

class TProfZone
{
public:
    /// A zone named AName with the letters A to Z lower-cased; no pass, no time.
    explicit TProfZone(const QString &AName);

    QString fName;
    int fNumCalls = 0;
    double fTotalTime = 0;  ///< total time in the zone, in days
    double fStart = 0;      ///< start of the pass in progress, as a date-time
};

/// An owning list of zones.
class TProfZonesList
{
public:
    TProfZonesList() = default;
    TProfZonesList(const TProfZonesList &) = delete;
    TProfZonesList &operator=(const TProfZonesList &) = delete;

    int Add(std::unique_ptr<TProfZone> AObject);
    /// The first zone whose name equals AName with A to Z lower-cased; nullptr when none.
    TProfZone *findByName(const QString &AName) const;
    int Count() const { return int(m_items.size()); }
    /// The zone at a position. Throws ERangeError outside the list.
    TProfZone *Items(int index) const;
    /// Replaces (and frees) the zone at a position. Throws ERangeError outside the list.
    void SetItem(int index, std::unique_ptr<TProfZone> zone);
    void Clear() { m_items.clear(); }

    /// One line per zone, "name : passes - hh:nn:ss.zzz (share %)", names
    /// padded to the longest, then "Total : hh:nn:ss.zzz"; none for an empty list.
    QStringList ReportLines() const;
    /// Writes the report to folder/profile.txt (windows-1252, CR LF), replacing
    /// an earlier file; writes nothing for an empty list. Returns whether a
    /// file was written. Throws UtilityError when the file cannot be written.
    bool WriteReport(const QString &folder) const;

private:
    std::vector<std::unique_ptr<TProfZone>> m_items;
};

/// The program's list of zones, created on first use.
TProfZonesList &ProfZones();
/// Writes the report of the program's list into the executable's folder and
/// empties the list. Runs by itself when the program ends; may be called earlier.
void FinalizeProfiler();

} // namespace kest
