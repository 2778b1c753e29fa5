#pragma once

// The BOEM file: semicolon-separated, French column names, one work line then
// one line per creator and per publisher, the publishers of role "E" with their
// part of the publishers' mechanical share in percent on two decimals, the
// rounding remainder given to the work's last line.

#include "exporting/formats/DelimitedTextExporter.h"

namespace kest::exporting {

class BoemExporter : public DelimitedTextExporter
{
public:
    BoemExporter(TReportCallback AReportCallBack, const QString &AThirdPartyName);

    /// "BOEM".
    QString ExportType() const override;
    /// The 19 columns and the header line.
    void AddFileHeaders() override;
    /// The work line, the creators' lines (role type "A" or "S"), then the
    /// publishers' (role type "E"). When the publishers of role "E" hold no
    /// mechanical share at all, their parts stay empty and no remainder is given.
    void AddWork(int PassNumber, TWork &AWork) override;

    /// Trimmed, accents folded, upper case, only the digits and letters A to Z kept.
    static QString NormalizeIsrc(const QString &s);
};

} // namespace kest::exporting
