#pragma once

// The data module of the online platform Quenz: the platform's realm list in
// memory, refreshed through the web-API client, and whether the last refresh
// reached the platform. One instance for the whole run, created by the
// program block after the central data module.

#include <QObject>

namespace kest::db {
class MemTable;
}

namespace kest::statements {

/// True once a refresh fetched the realm list; false at start and after a
/// refresh that failed after its login.
extern bool QuenzAvailable;

class TDMQuenz : public QObject
{
    Q_OBJECT
public:
    /// Creates the module and runs DataModuleCreate (which logs in silently).
    explicit TDMQuenz(QObject *owner = nullptr);
    ~TDMQuenz() override;

    /// The realms: idRealm (integer), Name (text, 100), issolo (Boolean),
    /// ordered on Name.
    kest::db::MemTable *vtRealms = nullptr;
    /// The same table, under its data source's name, for lookups.
    kest::db::MemTable *dsRealms = nullptr;
    bool vtRealmsActive() const { return m_realmsActive; }

    /// Opens vtRealms and refreshes it.
    void DataModuleCreate();
    /// Logs in silently and reloads the list. Never throws, never shows a
    /// message: a failed login keeps the rows and QuenzAvailable as they
    /// were; a failure after it sets QuenzAvailable false and keeps the rows
    /// already read.
    void RefreshRealmsList();

private:
    bool m_realmsActive = false;
};

extern TDMQuenz *DMQuenz;

} // namespace kest::statements
