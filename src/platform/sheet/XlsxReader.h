#pragma once

#include <QString>

namespace kest::sheet::detail {

class ZipArchive;
struct WorkbookData;

/// Reads an Office Open XML workbook (.xlsx, .xlsm, .xltx, .xltm) from its
/// archive into out. Returns an error text, empty on success.
QString loadXlsx(const ZipArchive &archive, WorkbookData &out);

} // namespace kest::sheet::detail
