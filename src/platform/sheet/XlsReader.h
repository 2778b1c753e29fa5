#pragma once

#include <QByteArray>
#include <QString>

namespace kest::sheet::detail {

struct WorkbookData;

/// Reads an .xls file (BIFF8 records in a compound file) into out.
/// Returns an error text, empty on success.
QString loadXls(const QByteArray &file, WorkbookData &out);

} // namespace kest::sheet::detail
