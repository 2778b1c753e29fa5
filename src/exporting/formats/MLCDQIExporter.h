#pragma once

// The four tab-separated data-quality files of the MLC: the works, their
// alternative titles, their writers and their publishers, linked by the work id.
// The four names share one date-time prefix; existing files are replaced.

#include "core/zelExporter.h"
#include "exporting/model/AbstractExporter.h"

#include <QDateTime>

#include <array>
#include <functional>

namespace kest::exporting {

class MLCDQIExporter : public AbstractExporter
{
public:
    enum File { Works, AltTitles, Writers, Publishers };

    MLCDQIExporter(TReportCallback AReportCallBack, const QString &AThirdPartyName);

    /// "MLCDQI".
    QString ExportType() const override;
    /// Names the four files "yyyy-mm-dd-hh-nn-ss_WORKS.tsv" … in the folder of the
    /// name; FFilename names the WORKS file, which the driver records and sends.
    /// Always true.
    bool DefineFilename(const QString &AFilename) override;
    /// The columns and header line of each file.
    void AddFileHeaders() override;
    /// The rows of one work in the four files.
    void AddWork(int PassNumber, TWork &AWork) override;
    /// Saves WORKS, ALT_TITLES, WRITERS and PUBLISHERS in this order. Throws
    /// EZelExportError when a file cannot be written.
    void SaveFile() override;

    /// The path of one of the four files; empty before DefineFilename.
    const QString &FileName(File file) const { return Exp[file].FFileName; }

    QString FileNamePrefix;
    std::array<TZelExporter, 4> Exp;
    /// The local time the names carry.
    std::function<QDateTime()> Clock = [] { return QDateTime::currentDateTime(); };
};

} // namespace kest::exporting
