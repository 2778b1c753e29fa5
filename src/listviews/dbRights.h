#pragma once

// The catalogue of rights lines: the royalty lines of table rights (one amount
// received or to be paid for a work, a type of right and a territory) as every
// list of rights lines shows them, and the long captions the windows that edit
// or filter rights lines give their rows.

#include "listviews/frameSmartList.h"

#include <QString>

#include <memory>

namespace kest::listviews {

/// A new catalogue of the 202 fields a rights list template may show, in their
/// fixed order; the caller owns it.
std::unique_ptr<TSLTable> BuildRightsTable();

/// The callbacks of the rights lists, handed to TfrmSmartList::SetupList. Never
/// instantiated.
class TSmartListHelper_Rights
{
public:
    TSmartListHelper_Rights() = delete;

    /// Replaces the joined fields (type of right in the current language, third
    /// party, territory, family, company, tag, title, songbook, document number,
    /// import file) by their select expressions and adds their joins to the outer
    /// select; "List_Highlight1" becomes the line's tag as idrighttag. Every other
    /// name is left as it is.
    static void AddFieldCallback(TfrmSmartList *Sender, QString &fieldname);
    /// The amount paid gets a currency editor shown "# ### ##0.00######".
    static void SetupColumnCallback(TfrmSmartList *Sender, const QString &AItem);
};

/// The caption resource prefix of the rights catalogue in lists ("dbrights" in the
/// template editor and for the long captions: keys compare without regard to case).
inline QString RightsResourcePrefix() { return QStringLiteral("dbRights"); }
/// The columns of the "default" rights template made for a database that has none:
/// the line's own columns that need no join.
const QStringList &RightsDefaultTemplateFields();

} // namespace kest::listviews
