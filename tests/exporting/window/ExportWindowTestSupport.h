#pragma once

// What the export window's tests share: the chain fixtures and a window whose
// upload fails.

#include "TestDatabase.h"
#include "exporting/window/ExportCatalogueV3.h"

#include <stdexcept>

namespace kest::test {

/// The SQL of a fixture of tests/fixtures/chains.
inline QString chainFixture(const char *name)
{
    return fixtureText(QStringLiteral("chains/") + QLatin1String(name));
}

/// A window whose upload fails, as the platform's client may.
class FailingUploadWindow : public kest::exporting::TFExportCatalogueV3
{
public:
    using TFExportCatalogueV3::TFExportCatalogueV3;
    void SendToQuenz(int, const QString &) override { throw std::runtime_error("upload refused"); }
};

} // namespace kest::test
