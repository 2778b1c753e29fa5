#pragma once

// The catalogue of import-detail messages: the lines of importdetails that an
// imported registration return (or an acknowledgement entered by hand) gave a
// work, shown under each work of a group's works tab.

#include "listviews/frameSmartList.h"

#include <QString>

#include <memory>

namespace kest::listviews {

/// A new catalogue of the 8 fields of an import-detail message; the caller owns it.
std::unique_ptr<TSLTable> BuildImportDetailsTable();

/// The callbacks of the import-detail messages. Never instantiated.
class TSmartListHelper_Messages
{
public:
    TSmartListHelper_Messages() = delete;

    /// thirdpartyname (with its join on thirdparty) and assignedcode (the row's code);
    /// every other name is left as it is.
    static void AddFieldCallback(TfrmSmartList *Sender, QString &fieldname);
};

/// The caption resource prefix of the import-detail messages.
inline QString ImportDetailsResourcePrefix() { return QStringLiteral("dbImportDetails"); }

} // namespace kest::listviews
