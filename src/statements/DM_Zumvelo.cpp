#include "statements/DM_Zumvelo.h"

#include "core/Wtool32.h"
#include "platform/db/MemTable.h"
#include "statements/Zumvelo.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <exception>
#include <stdexcept>

namespace kest::statements {

bool QuenzAvailable = false;
TDMQuenz *DMQuenz = nullptr;

namespace {

/// Views see one reset for the whole refresh, also when it stops half-way.
struct UpdateScope {
    explicit UpdateScope(kest::db::MemTable *t) : table(t) { table->beginUpdate(); }
    ~UpdateScope() { table->endUpdate(); }
    kest::db::MemTable *table;
};

} // namespace

TDMQuenz::TDMQuenz(QObject *owner)
    : QObject(owner)
{
    setObjectName(QStringLiteral("DMQuenz"));
    vtRealms = new kest::db::MemTable({{QStringLiteral("idRealm"), QMetaType::Int, 0},
                                       {QStringLiteral("Name"), QMetaType::QString, 100},
                                       {QStringLiteral("issolo"), QMetaType::Bool, 0}},
                                      this);
    vtRealms->setObjectName(QStringLiteral("vtRealms"));
    vtRealms->setIndexFieldNames({QStringLiteral("Name")});
    dsRealms = vtRealms;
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
    try {
        if (!ZuBearerHook || !ZuBearerHook(false))
            return;
    } catch (...) {
        return; // the hook reports nothing itself; a login that throws counts as failed
    }

    UpdateScope update(vtRealms);
    try {
        vtRealms->clear();
        const QByteArray answer = ZU_GetRealms().toUtf8();
        QuenzAvailable = true;

        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson("[" + answer + "]", &error);
        if (answer.trimmed().isEmpty() || error.error != QJsonParseError::NoError || doc.array().size() != 1)
            return; // no JSON at all: the list stays empty
        const QJsonValue root = doc.array().at(0);
        if (!root.isObject())
            throw std::runtime_error("the realm list is not a JSON object");
        const QJsonValue data = root.toObject().value(QStringLiteral("data"));
        if (!data.isArray())
            throw std::runtime_error("the realm list has no array \"data\"");

        for (const QJsonValue &element : data.toArray()) {
            // A realm without its id cannot be chosen by a company: it is left
            // out, and the others still come.
            const QJsonObject realm = element.toObject();
            if (!realm.contains(QStringLiteral("idrealm")))
                continue;
            const QJsonValue priceTag = realm.value(QStringLiteral("pricetag"));
            vtRealms->appendRecord(
                {{QStringLiteral("idRealm"), StrToIntOrZero(ZuJsonUnquoted(realm.value(QStringLiteral("idrealm"))))},
                 {QStringLiteral("Name"), ZuJsonUnquoted(realm.value(QStringLiteral("name")))},
                 // Any price tag, even 0 or "", makes a solo realm; none or null does not.
                 {QStringLiteral("issolo"), !priceTag.isUndefined() && !priceTag.isNull()}});
        }
    } catch (...) {
        QuenzAvailable = false;
    }
}

} // namespace kest::statements
