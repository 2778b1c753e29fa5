#pragma once

// The catalogue of a rights holder's royalty-rate lines on works (table
// royaltiesad, rows with a work).

#include "listviews/frameSmartList.h"

#include <memory>

namespace kest::listviews {

/// A new catalogue of the royalty-rate fields, key idroyalty; the caller owns it.
std::unique_ptr<TSLTable> BuildActInRoyTable();

inline QString ActInRoyResourcePrefix() { return QStringLiteral("dbActInRoy"); }

} // namespace kest::listviews
