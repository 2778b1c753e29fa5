/*
 * Builds the catalogue of exports with its caption texts, and computes the number of works through
 * a named sub-query. The stem in each row of the field table feeds both the declared texts and the
 * field's caption keys, so they agree even where the stem differs from the name.
 */
#include "listviews/dbExports.h"

namespace kest::listviews {

namespace {

struct Field {
    const char *name;
    // Differs from the name for expnbworks only, whose keys are exp_nbworks_short and
    // exp_nbworks_long.
    const char *keys;         ///< the caption keys' stem
    const char *shortCaption; ///< nullptr: no text of its own
    const char *longCaption;
    bool key = false;
};

const Field kFields[] = {
    {"idexport", "idexport", "idexport", "idexport", true},
    {"idoeu", "idoeu", nullptr, nullptr},
    {"expnbworks", "exp_nbworks", "NbŒuvres", "Nombre d'œuvres dans l'export"},
    {"dateexport", "dateexport", "Date", "Date de l'export"},
    {"nomfichier", "nomfichier", "Nom fichier", "Nom du fichier"},
    {"format", "format", "Format", "Format de l'export"},
    {"observations", "observations", "Observations", "Observations"},
    {"canonicalname", "canonicalname", "Nom court", "Nom court du fichier"},
    {"userdescription", "userdescription", "Description", "Description"},
};

} // namespace

std::unique_ptr<TSLTable> BuildExportsTable()
{
    static const bool declared = [] {
        QHash<QString, QString> texts;
        for (const Field &f : kFields) {
            // idoeu stops here: it gets caption keys below but no text.
            if (!f.shortCaption)
                continue;
            const QString stem = QString::fromLatin1(f.keys);
            texts.insert(stem + QStringLiteral("_short"), QString::fromUtf8(f.shortCaption));
            texts.insert(stem + QStringLiteral("_long"), QString::fromUtf8(f.longCaption));
        }
        DeclareCaptionTexts(ExportsResourcePrefix(), texts);
        return true;
    }();
    Q_UNUSED(declared);
    auto table = TSLTable::Create();
    for (const Field &f : kFields) {
        const QString stem = QString::fromLatin1(f.keys);
        table->Add(TSLField::create(QString::fromLatin1(f.name), stem + QStringLiteral("_short"),
                                    stem + QStringLiteral("_long"), f.key));
    }
    return table;
}

void TSmartListHelper_Exports::AddFieldCallback(TfrmSmartList *Sender, QString &fieldname)
{
    if (fieldname != QLatin1String("expnbworks"))
        return;
    // Without an AS, the result column is called exp_nbworks, the stem of the field's caption
    // keys.
    fieldname = QStringLiteral("nw.exp_nbworks");
    // Rows for works 5, 5 and 8 count as 2. Grouping by idexport leaves one row per export, so the
    // join does not multiply the list.
    Sender->AddWith(QStringLiteral("mynbworks AS (   SELECT idexport, COUNT(DISTINCT idoeu) AS exp_nbworks   "
                                   "FROM exports_oeuvres   GROUP BY idexport )"));
    Sender->AddJoin(QStringLiteral("LEFT JOIN mynbworks nw ON nw.idexport=e.idexport"), false);
}

} // namespace kest::listviews
