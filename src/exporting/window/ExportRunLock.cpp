#include "exporting/window/ExportRunLock.h"

namespace kest::exporting {

namespace {
// User-interface thread only, as every run is.
bool g_running = false;
} // namespace

bool CatalogueExportRunning()
{
    return g_running;
}

CatalogueExportRunLock::CatalogueExportRunLock()
{
    if (!g_running)
        m_acquired = g_running = true;
}

CatalogueExportRunLock::~CatalogueExportRunLock()
{
    if (m_acquired)
        g_running = false;
}

} // namespace kest::exporting
