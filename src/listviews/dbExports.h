#pragma once

// The catalogue of catalogue exports: one row per export run of table exports,
// with the number of distinct works it held.

#include "listviews/frameSmartList.h"

#include <QString>

#include <memory>

namespace kest::listviews {

/// A new catalogue of the 9 fields of an export; the caller owns it.
std::unique_ptr<TSLTable> BuildExportsTable();

/// The callbacks of the exports list. Never instantiated.
class TSmartListHelper_Exports
{
public:
    TSmartListHelper_Exports() = delete;

    /// expnbworks: the number of distinct works among the export's rows (NULL for an
    /// export without rows), with its named sub-query and join; every other name is
    /// left as it is.
    static void AddFieldCallback(TfrmSmartList *Sender, QString &fieldname);
};

/// The caption resource prefix of the exports catalogue.
inline QString ExportsResourcePrefix() { return QStringLiteral("dbExports"); }

} // namespace kest::listviews
