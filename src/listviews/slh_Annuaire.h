#pragma once

// The directory catalogue: the fields a directory list may show, and the
// select expressions of the counted and aggregated columns with the named
// sub-queries they need.

#include "listviews/frameSmartList.h"

#include <QString>

#include <memory>

namespace kest::listviews {

/// A new catalogue of the 19 fields of a directory list; the caller owns it.
std::unique_ptr<TSLTable> BuildAnnuaireTable();

/// The callbacks of the directory list, handed to TfrmSmartList::SetupList. Never
/// instantiated.
class TSmartListHelper_Annuaire
{
public:
    TSmartListHelper_Annuaire() = delete;

    /// Replaces the names the directory computes (issociete, enanglais,
    /// nbconnectedactors, nbconnectedbenefs, artistsnames) by their select
    /// expressions and adds their sub-queries and joins on Sender; every other name
    /// is left for the frame to qualify with the main alias. The beneficiaries' columns
    /// read tables that a database may lack: without them the column shows 0 or "".
    /// Throws DbError when the server cannot be asked which tables exist.
    static void AddFieldCallback(TfrmSmartList *Sender, QString &fieldname);
};

/// The caption resource prefix of the directory catalogue in lists.
inline QString AnnuaireResourcePrefix() { return QStringLiteral("dbAnnuaire"); }

} // namespace kest::listviews
