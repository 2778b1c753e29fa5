#pragma once

// The catalogue of a rights holder's copyright lines (table copyrightad): the
// lines of one holder in the works tab of its record window, and the lines under
// the works of a group.

#include "listviews/frameSmartList.h"

#include <QString>

#include <memory>

namespace kest::listviews {

/// A new catalogue of the copyright-line fields, key idcopyright; the caller owns it.
std::unique_ptr<TSLTable> BuildActInCopTable();

/// The copyright list's callbacks. Never instantiated.
class TSmartListHelper_ActInCop
{
public:
    TSmartListHelper_ActInCop() = delete;
    /// Turns the fields read from the work, its company, the territories, the
    /// general agreement and the holder into their select expressions and adds
    /// their joins (alias aiw for the line); actorsnames names every holder of
    /// the work once.
    static void AddFieldCallback(TfrmSmartList *Sender, QString &fieldname);
};

inline QString ActInCopResourcePrefix() { return QStringLiteral("dbActInCop"); }

} // namespace kest::listviews
