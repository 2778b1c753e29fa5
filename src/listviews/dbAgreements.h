#pragma once

// The agreements catalogue: the fields an agreements list may show, the select
// expressions of the joined and computed ones with the joins they need, and the
// row-style columns that strike out inactive agreements and mark missing data.

#include "listviews/frameSmartList.h"

#include <QString>

#include <memory>

namespace kest::listviews {

/// A new catalogue of the 21 fields of an agreements list, in their fixed order;
/// the caller owns it.
std::unique_ptr<TSLTable> BuildAgreementsTable();

/// The callbacks of the agreements list, handed to TfrmSmartList::SetupList. Never
/// instantiated.
class TSmartListHelper_Agreements
{
public:
    TSmartListHelper_Agreements() = delete;

    /// Replaces the joined and computed names (type in the interface language,
    /// territory, assignor, assignee, company, society, client, the society
    /// agreement's label and the row-style flags) by their select expressions and
    /// adds their joins to the outer select, each join once and in the order that
    /// the aliases need. Every other name is left for the frame to qualify.
    static void AddFieldCallback(TfrmSmartList *Sender, QString &fieldname);
};

/// The caption resource prefix of the agreements catalogue.
inline QString AgreementsResourcePrefix() { return QStringLiteral("dbAgreements"); }

} // namespace kest::listviews
