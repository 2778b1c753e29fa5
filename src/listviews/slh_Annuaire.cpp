#include "listviews/slh_Annuaire.h"

#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"

namespace kest::listviews {

namespace {

// name is the stem of the caption keys; column, when set, the query's column (a
// name spelled otherwise). A field without captions of its own reads the ones that
// several lists share ("@GlobalResourceStrings.<name>_short" / "_long").
struct Field {
    const char *name;
    const char *shortCaption; ///< nullptr: the shared captions
    const char *longCaption;
    const char *column = nullptr;
};

// The fields in catalogue order with their French captions.
const Field kFields[] = {
    {"idannuaire", "idannuaire", "idannuaire"},
    {"fullname", "fullname", "fullname"},
    {"email", "email", "email"},
    {"isforeign", "Étranger", "Réside à l'étranger"},
    {"issociete", nullptr, nullptr},
    {"enanglais", nullptr, nullptr},
    {"destinatairepostal", nullptr, nullptr, "postalrecipient"},
    {"NbConnectedActors", "Nb acteurs", "Number of actors linked", "nbconnectedactors"},
    {"socialsecuritynumber", nullptr, nullptr},
    {"intracommunityvatnumber", nullptr, nullptr},
    {"iban", "IBAN", "IBAN"},
    {"bic", "BIC", "BIC"},
    {"address", "Adresse", "Adresse"},
    {"tel1", "Tél1", "N° tél 1"},
    {"notes", "Notes", "Notes"},
    {"AssujettiTvaMaster", "AssujettiTvaMaster", "Assujetti à la TVA sur droits Master"},
    {"WithholdingTax", "Retenue src", "Retenue à la source"},
    {"dispenseretenuetva", "Disp. TVA", "Dispense de retenue de TVA"},
    {"DispensePrecompteAgessa", "Disp. AGESSA", "Dispense de précompte AGESSA"},
};

bool is(const QString &name, const char *what)
{
    return name.compare(QLatin1String(what), Qt::CaseInsensitive) == 0;
}

/// True when the relation (table or view) exists in schema public. The beneficiaries'
/// side of the directory belongs to a sibling program: a database may lack it, or
/// hold it as views.
bool RelationExists(TfrmSmartList *Sender, const char *name)
{
    kest::db::PgQuery q(Sender->qList->connection());
    q.setSql(QStringLiteral("SELECT to_regclass(:name) IS NOT NULL AS found"));
    q.bind(QStringLiteral("name"), QStringLiteral("public.") + QLatin1String(name));
    q.open();
    return q.field(0).asBool();
}

} // namespace

std::unique_ptr<TSLTable> BuildAnnuaireTable()
{
    static const bool declared = [] {
        QHash<QString, QString> texts;
        for (const Field &f : kFields) {
            if (!f.shortCaption)
                continue;
            const QString name = QString::fromLatin1(f.name);
            texts.insert(name + QStringLiteral("_short"), QString::fromUtf8(f.shortCaption));
            texts.insert(name + QStringLiteral("_long"), QString::fromUtf8(f.longCaption));
        }
        DeclareCaptionTexts(AnnuaireResourcePrefix(), texts);
        return true;
    }();
    Q_UNUSED(declared);
    auto table = TSLTable::Create();
    for (const Field &f : kFields) {
        const QString name = QString::fromLatin1(f.column ? f.column : f.name);
        const QString stem = QString::fromLatin1(f.name);
        table->Add(TSLField::create(name, stem + QStringLiteral("_short"), stem + QStringLiteral("_long"),
                                    name == QLatin1String("idannuaire")));
    }
    return table;
}

void TSmartListHelper_Annuaire::AddFieldCallback(TfrmSmartList *Sender, QString &fieldname)
{
    const QString f = fieldname;
    if (is(f, "issociete")) {
        fieldname = QStringLiteral("ann.iscompany");
    } else if (is(f, "enanglais")) {
        fieldname = QStringLiteral("ann.wantsenglish");
    } else if (is(f, "nbconnectedactors")) {
        fieldname = QStringLiteral("COALESCE(nca.nbconnectedactors,0) AS nbconnectedactors");
        Sender->AddWith(QStringLiteral(
            "mynbconnectedactors AS (SELECT laa.idannuaire, COUNT(*) AS nbconnectedactors"
            " FROM liensacteursannuaire laa JOIN myselect ms ON ms.idannuaire=laa.idannuaire"
            " GROUP BY laa.idannuaire)"));
        Sender->AddJoin(QStringLiteral(
            "LEFT JOIN mynbconnectedactors nca ON nca.idannuaire=ann.idannuaire"), false);
    } else if (is(f, "nbconnectedbenefs")) {
        if (!RelationExists(Sender, "liensbenefsannuaire")) {
            // Qualified type names: the frame leaves an expression holding a "." as it is.
            fieldname = QStringLiteral("0::pg_catalog.int8 AS nbconnectedbenefs");
            return;
        }
        fieldname = QStringLiteral("COALESCE(ncb.nbconnectedbenefs,0) AS nbconnectedbenefs");
        Sender->AddWith(QStringLiteral(
            "mynbconnectedbenefs AS (SELECT lba.idannuaire, COUNT(*) AS nbconnectedbenefs"
            " FROM liensbenefsannuaire lba JOIN myselect ms ON ms.idannuaire=lba.idannuaire"
            " GROUP BY lba.idannuaire)"));
        Sender->AddJoin(QStringLiteral(
            "LEFT JOIN mynbconnectedbenefs ncb ON ncb.idannuaire=ann.idannuaire"), false);
    } else if (is(f, "artistsnames")) {
        if (!RelationExists(Sender, "liensbenefsannuaire") || !RelationExists(Sender, "beneficiaires")
            || !RelationExists(Sender, "artists")) {
            fieldname = QStringLiteral("''::pg_catalog.text AS artistsnames");
            return;
        }
        fieldname = QStringLiteral("COALESCE(myartists.artistsnames,'') AS artistsnames");
        // Ordered by name, so that the same links always read the same.
        Sender->AddWith(QStringLiteral(
            "myartists AS (SELECT lba.idannuaire, STRING_AGG(ar.nom, ', ' ORDER BY ar.nom) AS artistsnames"
            " FROM liensbenefsannuaire lba JOIN myselect ms ON ms.idannuaire=lba.idannuaire"
            " JOIN beneficiaires b ON b.idbeneficiaire=lba.idbeneficiaire"
            " JOIN artists ar ON ar.idad=b.idad"
            " GROUP BY lba.idannuaire)"));
        Sender->AddJoin(QStringLiteral("LEFT JOIN myartists ON myartists.idannuaire=ann.idannuaire"), false);
    }
}

} // namespace kest::listviews
