#pragma once

// The catalogue of a rights holder's contract rate lines (table royaltiesad, rows
// of an agreement).

#include "listviews/frameSmartList.h"

#include <memory>

namespace kest::listviews {

/// A new catalogue of the contract-rate fields, key idroyalty; the caller owns it.
std::unique_ptr<TSLTable> BuildActInCtrTable();

inline QString ActInCtrResourcePrefix() { return QStringLiteral("dbActInCtr"); }

} // namespace kest::listviews
