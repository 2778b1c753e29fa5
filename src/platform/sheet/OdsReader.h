#pragma once

#include <QString>

namespace kest::sheet::detail {

class ZipArchive;
struct WorkbookData;

/// Reads an OpenDocument spreadsheet (.ods) from its archive into out.
/// Returns an error text, empty on success.
QString loadOds(const ZipArchive &archive, WorkbookData &out);

} // namespace kest::sheet::detail
