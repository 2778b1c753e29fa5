#pragma once

// The rights-holder catalogue: the fields a rights-holder list may show, the
// select expression of each one with the joins it needs, and the merge of
// several rights holders into one.

#include "listviews/frameSmartList.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace kest::listviews {

/// A new catalogue of the 30 fields a rights-holder list template may show, in
/// their fixed order; the caller owns it.
std::unique_ptr<TSLTable> BuildActorsTable();

/// The callbacks of the rights-holder lists, handed to TfrmSmartList::SetupList.
/// Never instantiated.
class TSmartListHelper_Acteurs
{
public:
    TSmartListHelper_Acteurs() = delete;

    /// Replaces a field name by its select expression and adds the joins and named
    /// sub-queries it needs on Sender. Unknown names are left unchanged.
    static void AddFieldCallback(TfrmSmartList *Sender, QString &fieldname);
    /// Sets up nothing: every column keeps the frame's defaults.
    static void SetupColumnCallback(TfrmSmartList *Sender, const QString &AItem);
    /// The directory join ("ann"), at most once per build; AddToWith also puts it
    /// into the key sub-query.
    static void AddAnnuaire(TfrmSmartList *Sender, bool AddToWith);
    /// The client join ("cl"), at most once per build.
    static void AddClient(TfrmSmartList *Sender, bool AddToWith);
    /// Clears both join flags; called at the start of every build.
    static void Reset();
};

/// The caption resource prefix of the rights-holder catalogue in lists.
inline QString ActorsResourcePrefix() { return QStringLiteral("dbActors"); }

/// The ids of a comma-separated list of integers ("7, 12"); nothing when any item
/// is not an integer or the list is empty.
std::optional<QList<int>> ParseIdList(const QString &list);

/// The ids as a comma-separated list ("7,12"), the shape `ParseIdList` reads.
QString JoinIds(const QList<int> &ids);

/// Asks which of the listed rights holders to keep and merges the others into it
/// in one transaction. True when a merge was committed (the shared rights-holder
/// lookup is then refreshed).
bool AskMergeActors(const QString &list);

/// Points every reference to the listed rights holders at the kept one (run inside
/// the merge's transaction). Throws when the list is not a list of ids, when a
/// merged rights holder is the client of invoices, or on a server error.
void MergeActors(int keep, const QString &list);

} // namespace kest::listviews
