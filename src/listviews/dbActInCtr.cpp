/*
 * Supplies the field catalogue for the lines that tie a rights holder to contracts. The first
 * build registers the French captions under this list's resource prefix, and each build then
 * returns a fresh table whose fields refer to those captions by key.
 */
#include "listviews/dbActInCtr.h"

namespace kest::listviews {

std::unique_ptr<TSLTable> BuildActInCtrTable()
{
    static const bool declared = [] {
        DeclareCaptionTexts(ActInCtrResourcePrefix(),
                            {{QStringLiteral("idroyalty_short"), QStringLiteral("N°")},
                             {QStringLiteral("idroyalty_long"), QStringLiteral("Numéro de ligne de royalties")},
                             {QStringLiteral("idcontrat_short"), QStringLiteral("Contrat")},
                             {QStringLiteral("idcontrat_long"), QStringLiteral("Numéro de contrat")},
                             {QStringLiteral("nomcontratgeneral_short"), QStringLiteral("Contrat")},
                             {QStringLiteral("nomcontratgeneral_long"), QStringLiteral("Libellé du contrat")}});
        return true;
    }();
    Q_UNUSED(declared);
    auto table = TSLTable::Create();
    struct F {
        const char *name;
        const char *keys;
    };
    // Name and caption key are held apart because idagreement is shown under the idcontrat
    // captions, so its keys become idcontrat_short and idcontrat_long. The other fields use their
    // own name for both.
    for (const F &f : {F{"idroyalty", "idroyalty"}, F{"idagreement", "idcontrat"}, F{"idad", "idad"},
                       F{"nomcontratgeneral", "nomcontratgeneral"}}) {
        const QString name = QLatin1String(f.name);
        const QString keys = QLatin1String(f.keys);
        table->Add(TSLField::createFull(name, QStringLiteral("str"), keys + QStringLiteral("_short"),
                                        keys + QStringLiteral("_long"), {}, {}, {}, {}, {}, name == u"idroyalty",
                                        name == u"idagreement", true, false, {}));
    }
    return table;
}

} // namespace kest::listviews
