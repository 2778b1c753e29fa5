#pragma once

// The works catalogue: the fields a works list may show, the select expression
// of each one with the joins and named sub-queries it needs, and the routine
// that turns a work's royalty rates into a new agreement.

#include "listviews/frameSmartList.h"

#include <QString>

#include <memory>

namespace kest::listviews {

/// A new catalogue of the 36 fields a works list template may show; the caller owns it.
std::unique_ptr<TSLTable> BuildWorksTable();

/// The callbacks of the works lists, handed to TfrmSmartList::SetupList. Never
/// instantiated.
class TSmartListHelper_Works
{
public:
    TSmartListHelper_Works() = delete;

    /// Replaces fieldname by its select expression and adds, on Sender, the joins
    /// (outer select only) and named sub-queries it needs. A name the catalogue does
    /// not know becomes "o." + name.
    static void AddFieldCallback(TfrmSmartList *Sender, QString &fieldname);
    /// Clears the once-per-statement flags; called before every SetupList.
    static void Reset();
};

/// Creates an agreement of type 1 named by the user and copies the work's royalty
/// rows to it, in one transaction. Returns the new agreement's id, or -1 when the
/// user gave no name or the server refused (the message "Erreur: %s" is then shown
/// and nothing is left behind).
int CreateContractForWorks(int idoeu);

/// The caption resource prefix of the works catalogue in lists.
inline QString WorksResourcePrefix() { return QStringLiteral("dbWorks"); }

} // namespace kest::listviews
