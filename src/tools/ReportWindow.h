#pragma once

// What the report windows of the analyses share: the run that reads the rows
// and replaces the previous preview, and the text boxes of their bands.

#include "platform/report/ReportEngine.h"
#include "platform/report/ReportPreview.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>

class QWidget;

namespace kest::db {
class PgQuery;
}

namespace kest::tools {

/// Runs the window's statement under the wait cursor (restored before the
/// report is laid out, also on failure), then shows the report built after it
/// in a modeless preview that replaces the previous one. Database and report
/// errors are shown over the window, and no preview opens.
void RunAndPreview(QWidget *window, QPointer<report::ReportPreview> &preview, const std::function<void()> &run,
                   const std::function<std::unique_ptr<report::Report>()> &build);

/// The rows of a detail statement for one master row: the query is run again
/// with key bound (as an integer, NULL staying NULL) to param, the fields are
/// copied out and the query is closed, so that the next master row's run
/// leaves the rows already laid out alone. Throws DbError.
std::shared_ptr<report::RowSource> DetailRowsOf(db::PgQuery &query, const QString &param, const QVariant &key,
                                                const QStringList &fields);

/// A text box of a band, in mm from the band's corner.
report::Cell BandCell(const QString &name, double x, double y, double w, double h, const QString &text = {});

} // namespace kest::tools
