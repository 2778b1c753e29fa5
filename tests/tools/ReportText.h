#pragma once

// The text of a laid-out report as a user's PDF reader gives it: written to
// PDF, read back by pdftotext in layout mode, runs of blanks squeezed to one
// (positions depend on the machine's fonts, the texts and figures do not).

#include "platform/report/ReportEngine.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kest::test {

inline QString reportText(const report::LaidOutReport &out)
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath("report.pdf");
    report::savePdf(out, pdf);
    QProcess tool;
    tool.start("pdftotext", {"-layout", pdf, "-"});
    EXPECT_TRUE(tool.waitForFinished(30000));
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    QString text = QString::fromUtf8(tool.readAllStandardOutput());
    text.replace(QRegularExpression("[ \\t]+"), " ");
    return text;
}

} // namespace kest::test
