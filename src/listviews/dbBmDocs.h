#pragma once

// The catalogue of quotes and invoices: the commercial documents of table
// bmdocs with their client, company, activity and the amount still due.

#include "listviews/frameSmartList.h"

#include <QString>

#include <memory>

namespace kest::listviews {

/// A new catalogue of the 19 fields of a quote or invoice; the caller owns it.
std::unique_ptr<TSLTable> BuildBmDocsTable();

/// The callbacks of the quotes and invoices list. Never instantiated.
class TSmartListHelper_BMDocs
{
public:
    TSmartListHelper_BMDocs() = delete;

    /// bmdocnumber, amountdue (with the payments' sub-query), clientname, nomsociete and
    /// activityname with their joins; every other name is left as it is.
    static void AddFieldCallback(TfrmSmartList *Sender, QString &fieldname);
    /// Amounts get a number editor shown "0.00"; the number and date columns a
    /// minimum width.
    static void SetupColumnCallback(TfrmSmartList *Sender, const QString &AItem);
};

/// The caption resource prefix of the quotes and invoices catalogue.
inline QString BmDocsResourcePrefix() { return QStringLiteral("dbBmDocs"); }

} // namespace kest::listviews
