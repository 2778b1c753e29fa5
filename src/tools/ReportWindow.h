#pragma once

// What the report windows of the analyses share: the run that reads the rows
// and replaces the previous preview, and the text boxes of their bands.

#include "platform/report/ReportEngine.h"
#include "platform/report/ReportPreview.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace kest::tools {

/// Runs the window's statement under the wait cursor (restored before the
/// report is laid out, also on failure), then shows the report built after it
/// in a modeless preview that replaces the previous one. Database and report
/// errors are shown over the window, and no preview opens.
void RunAndPreview(QWidget *window, QPointer<report::ReportPreview> &preview, const std::function<void()> &run,
                   const std::function<std::unique_ptr<report::Report>()> &build);

/// A text box of a band, in mm from the band's corner.
report::Cell BandCell(const QString &name, double x, double y, double w, double h, const QString &text = {});

} // namespace kest::tools
