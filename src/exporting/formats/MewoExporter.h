#pragma once

// The MEWO track sheet: semicolon-separated, one line per work in 60 text
// columns, the contributors in five lists whose entries carry the chain letter,
// the shares and the IPI code as bracketed tags.

#include "exporting/formats/DelimitedTextExporter.h"

namespace kest::exporting {

class MewoExporter : public DelimitedTextExporter
{
public:
    MewoExporter(TReportCallback AReportCallBack, const QString &AThirdPartyName);

    /// "MEWO".
    QString ExportType() const override;
    /// The 60 columns (each keyed by its header in lower case) and the header line.
    void AddFileHeaders() override;
    /// The work's line; it is written when the next work begins or on saving.
    void AddWork(int PassNumber, TWork &AWork) override;

    /// "Name[ch:A][pe:25.00][me:20.00][ps:0.00][ipi:…]": shares halved for a
    /// composer-author ("CA"), on two decimals.
    static QString ShareEntry(const TShareHolder &sh);
    /// "Name[ch:A][ps:50.00][ipi:…]": the synchronisation share alone, its
    /// halves rounded away from zero.
    static QString PerformerEntry(const TShareHolder &sh);
};

} // namespace kest::exporting
