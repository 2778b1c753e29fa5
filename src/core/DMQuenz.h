#pragma once

// The data module of the online platform: for now only its in-memory realm
// list, which the web-API client fills once it exists.

#include <QObject>

class QStandardItemModel;

namespace kest::core {

class TDMQuenz : public QObject
{
    Q_OBJECT
public:
    /// Creates the module and runs DataModuleCreate.
    explicit TDMQuenz(QObject *owner = nullptr);
    ~TDMQuenz() override;

    /// The realms of the platform (in memory).
    QStandardItemModel *vtRealms = nullptr;
    bool vtRealmsActive() const { return m_realmsActive; }

    /// Opens vtRealms and refreshes it.
    void DataModuleCreate();
    /// Reloads the realm list from the platform; without a web-API client it stays empty.
    void RefreshRealmsList();

private:
    bool m_realmsActive = false;
};

extern TDMQuenz *DMQuenz;

} // namespace kest::core
