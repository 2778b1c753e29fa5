#pragma once

// One catalogue export run at a time in the whole program. Every run rebuilds
// the one temporary table tmpExportWorkList of the main connection and its
// formats read it while the run lets pending events through, so a second run
// started meanwhile (from another export window or the wizard) would export
// the first one's works, or the first the second's.

namespace kest::exporting {

/// True while a run holds the temporary work list.
bool CatalogueExportRunning();

/// Holds the run for its lifetime when it could take it (acquired()).
class CatalogueExportRunLock
{
public:
    CatalogueExportRunLock();
    ~CatalogueExportRunLock();
    CatalogueExportRunLock(const CatalogueExportRunLock &) = delete;
    CatalogueExportRunLock &operator=(const CatalogueExportRunLock &) = delete;

    /// False when another run held it already.
    bool acquired() const { return m_acquired; }

private:
    bool m_acquired = false;
};

} // namespace kest::exporting
