/*
 * Supplies the field catalogue for a rights holder's royalty lines on works. The captions are
 * registered once, on the first build, and each call then creates its own table from a fixed list
 * of names, whose order is the order of the fields.
 */
#include "listviews/dbActInRoy.h"

namespace kest::listviews {

std::unique_ptr<TSLTable> BuildActInRoyTable()
{
    static const bool declared = [] {
        DeclareCaptionTexts(ActInRoyResourcePrefix(),
                            {{QStringLiteral("idroyalty_short"), QStringLiteral("N°")},
                             {QStringLiteral("idroyalty_long"), QStringLiteral("Numéro de ligne de royalties")},
                             {QStringLiteral("titrelong_short"), QStringLiteral("Titre")},
                             {QStringLiteral("titrelong_long"), QStringLiteral("Titre de l'œuvre")},
                             {QStringLiteral("code_short"), QStringLiteral("Code")},
                             {QStringLiteral("code_long"), QStringLiteral("Code de l'œuvre")},
                             {QStringLiteral("datedepot_short"), QStringLiteral("Dépôt")},
                             {QStringLiteral("datedepot_long"), QStringLiteral("Date de dépôt")},
                             {QStringLiteral("amountgenerated_short"), QStringLiteral("Généré")},
                             {QStringLiteral("amountgenerated_long"), QStringLiteral("Montant généré par l'œuvre")}});
        return true;
    }();
    Q_UNUSED(declared);
    auto table = TSLTable::Create();
    // Here the field name is also the stem of its caption keys, so titrelong reads titrelong_short
    // and titrelong_long. A renamed field needs its two captions renamed with it. Only idroyalty
    // gets the key flag.
    for (const char *name : {"idroyalty", "idad", "idoeu", "titrelong", "code", "datedepot", "amountgenerated"}) {
        const QString f = QLatin1String(name);
        table->Add(TSLField::createFull(f, QStringLiteral("str"), f + QStringLiteral("_short"),
                                        f + QStringLiteral("_long"), {}, {}, {}, {}, {}, f == u"idroyalty",
                                        f == u"idoeu", true, false, {}));
    }
    return table;
}

} // namespace kest::listviews
