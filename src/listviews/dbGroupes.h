#pragma once

// The groups catalogue: the fields a groups list may show, search and keep in its
// templates, and the select expressions of the computed ones (type name, agreement
// label, dynamic flag, number of works, tag names) with the joins they need.

#include "listviews/frameSmartList.h"

#include <QString>

#include <memory>

namespace kest::listviews {

/// A new catalogue of the 46 fields of a groups list (main table `groupes`, alias
/// "g", key `idgroupe`), in their fixed order; the caller owns it.
std::unique_ptr<TSLTable> BuildGroupesTable();

/// The callbacks of the groups lists, handed to TfrmSmartList::SetupList. Never
/// instantiated.
class TSmartListHelper_Groupes
{
public:
    TSmartListHelper_Groupes() = delete;

    /// Replaces the computed names by their select expressions and registers their
    /// joins and named sub-queries on the frame; every other name is left for the frame
    /// to qualify. The type is selected under the column name `idtypegroupe`.
    static void AddFieldCallback(TfrmSmartList *Sender, QString &fieldname);
    /// Leaves the column as the frame made it.
    static void SetupColumnCallback(TfrmSmartList *Sender, const QString &AItem);
    /// Clears the unit's two flags; no list needs it (the frame's statement is rebuilt
    /// from scratch at every load).
    static void Reset();
};

/// The caption resource prefix of the groups catalogue.
inline QString GroupesResourcePrefix() { return QStringLiteral("dbGroupes"); }

} // namespace kest::listviews
