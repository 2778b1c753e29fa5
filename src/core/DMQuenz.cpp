/*
 * Builds the data module around an in-memory realm list that starts empty; vtRealms must exist
 * before the constructor runs DataModuleCreate, and the destructor clears DMQuenz only if it names
 * this object.
 */
#include "core/DMQuenz.h"

#include <QStandardItemModel>

namespace kest::core {

TDMQuenz *DMQuenz = nullptr;

TDMQuenz::TDMQuenz(QObject *owner)
    : QObject(owner)
{
    setObjectName(QStringLiteral("DMQuenz"));
    vtRealms = new QStandardItemModel(this);
    vtRealms->setObjectName(QStringLiteral("vtRealms"));
    DataModuleCreate();
}

TDMQuenz::~TDMQuenz()
{
    if (DMQuenz == this)
        DMQuenz = nullptr;
}

void TDMQuenz::DataModuleCreate()
{
    m_realmsActive = true;
    RefreshRealmsList();
}

void TDMQuenz::RefreshRealmsList()
{
    vtRealms->removeRows(0, vtRealms->rowCount());
}

} // namespace kest::core
