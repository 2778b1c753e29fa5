/*
 * Turns one static table of field descriptions into the agreements catalogue and its French
 * caption texts, and rewrites the names of joined or computed columns into SQL.
 * BuildAgreementsTable registers the texts, then adds one field per row with caption keys built
 * from the same stem, so the two must change together. AddFieldCallback receives one name at a
 * time, overwrites it with a select expression aliased to that same name, and adds the joins whose
 * aliases the expression reads. The row-style columns named in the table have their own branches
 * there. Small helpers hold the joins that several branches share, so that their texts stay
 * identical.
 */
#include "listviews/dbAgreements.h"

#include "l10n/LanguageManager.h"

namespace kest::listviews {

namespace {

// One catalogue row. The last three members name row-style columns, with "" for none; a name put
// there needs a branch in AddFieldCallback, which is what turns it into SQL.
struct Field {
    const char *name;
    // It can differ from the name: libelle uses agreementname, hence the keys agreementname_short
    // and agreementname_long.
    const char *captionStem; ///< the stem of its caption keys
    const char *shortText;   ///< French captions
    const char *longText;
    const char *disableLine;
    const char *greyOut;
    const char *hardError;
};

// The fields in catalogue order.
const Field kFields[] = {
    {"idagreement", "idagreement", "N°", "Numéro du contrat", "idagreement_isdisabled", "", ""},
    {"agreementtype", "agreementtype", "Type", "Type de contrat", "", "", ""},
    {"isactive", "isactive", "Actif", "Contrat actif", "", "", ""},
    {"agreementnumber", "agreementnumber", "N° OGC", "Numéro de contrat à la société", "", "",
     "agreementnumber_isbad"},
    {"libelle", "agreementname", "Libellé", "Libellé du contrat", "", "", ""},
    {"soustitre", "soustitre", "Sous-titre", "Sous-titre", "", "", ""},
    {"nomcedant", "nomcedant", "Cédant", "Nom du cédant", "", "nomcedantisoldextcg", "assignor_is_badregroup"},
    {"nomcessionnaire", "nomcessionnaire", "Cessionnaire", "Nom du cessionnaire", "", "nomcessionnaireisoldextcg",
     ""},
    {"cmoname", "cmoname", "OGC", "Société de gestion collective", "", "", "cmoname_ismissing"},
    {"territory", "territory", "Territoire", "Territoire", "", "", ""},
    {"nomsociete", "nomsociete", "Société", "Société", "", "", ""},
    {"etage", "etage", "Étage", "Étage", "", "", ""},
    {"clientname", "clientname", "Client", "Client du cédant", "", "", ""},
    {"datemin", "datemin", "Début", "Date de début", "", "", ""},
    {"datemax", "datemax", "Fin", "Date de fin", "", "", ""},
    {"preferredforusa", "preferredforusa", "USA", "Préféré pour les USA", "", "", ""},
    {"sacemregapi_submitts", "sacemregapi_submitts", "Demande SACEM", "Date de la demande de numéro à la SACEM",
     "", "", ""},
    {"sacemregapi_requestnumber", "sacemregapi_requestnumber", "N° requête", "N° de requête interne", "", "", ""},
    {"sacemregapi_statusts", "sacemregapi_statusts", "Date statut", "Date du dernier statut SACEM", "", "", ""},
    {"sacemregapi_statuscode", "sacemregapi_statuscode", "Statut", "Code du statut SACEM", "", "", ""},
    {"sacemregapi_message", "sacemregapi_message", "Message", "Message de la SACEM", "", "", ""},
};

// The join groups.
void addAssignorJoins(TfrmSmartList *Sender)
{
    // The isassignor test sits in the ON clause, so an agreement without an assignor row stays in
    // the list with NULLs; in a WHERE clause it would drop out.
    Sender->AddJoin(QStringLiteral("LEFT JOIN AgreementsActors aaced ON aaced.idagreement=agr.idagreement "
                                   "AND aaced.isassignor"),
                    false);
    // Reads aaced.idactor, so it has to follow the join above.
    Sender->AddJoin(QStringLiteral("LEFT JOIN ad cedad ON cedad.idad=aaced.idactor"), false);
}

// The same pair of joins for the actors whose isassignor is false. Its own aliases, aacess and
// cessad, let one list show both parties.
void addAssigneeJoins(TfrmSmartList *Sender)
{
    Sender->AddJoin(QStringLiteral("LEFT JOIN AgreementsActors aacess ON aacess.idagreement=agr.idagreement "
                                   "AND NOT aacess.isassignor"),
                    false);
    Sender->AddJoin(QStringLiteral("LEFT JOIN ad cessad ON cessad.idad=aacess.idactor"), false);
}

// Shared by the branches that read ogc; the LEFT JOIN keeps agreements whose idsprd is NULL.
void addSocietyJoin(TfrmSmartList *Sender)
{
    Sender->AddJoin(QStringLiteral("LEFT JOIN sprd ogc ON ogc.idsprd=agr.idsprd"), false);
}

void declareCaptions()
{
    // The initialiser of a function-local static runs once, on the first call, so building further
    // catalogues does not declare the texts again. The bool only carries that effect.
    static const bool declared = [] {
        QHash<QString, QString> texts;
        for (const Field &f : kFields) {
            const QString stem = QString::fromLatin1(f.captionStem);
            // The texts hold accents and the degree sign, so they are read as UTF-8; the stems are
            // plain ASCII.
            texts.insert(stem + QStringLiteral("_short"), QString::fromUtf8(f.shortText));
            texts.insert(stem + QStringLiteral("_long"), QString::fromUtf8(f.longText));
        }
        DeclareCaptionTexts(AgreementsResourcePrefix(), texts);
        return true;
    }();
    Q_UNUSED(declared);
}

} // namespace

std::unique_ptr<TSLTable> BuildAgreementsTable()
{
    declareCaptions();
    auto table = TSLTable::Create();
    for (const Field &f : kFields) {
        const QString stem = QString::fromLatin1(f.captionStem);
        // Each field is declared as "str", dates and flags included. qstrcmp gives 0 on equality,
        // so idagreement alone becomes the primary key.
        table->Add(TSLField::createFull(QString::fromLatin1(f.name), QStringLiteral("str"),
                                        stem + QStringLiteral("_short"), stem + QStringLiteral("_long"),
                                        QString::fromLatin1(f.disableLine), QString(),
                                        QString::fromLatin1(f.greyOut), QString(),
                                        QString::fromLatin1(f.hardError),
                                        /*IsPrimaryKey*/ qstrcmp(f.name, "idagreement") == 0,
                                        /*IsAlwaysIncluded*/ false, /*ACanBeACondition*/ true,
                                        /*AIsHidden*/ false, QString()));
    }
    return table;
}

void TSmartListHelper_Agreements::AddFieldCallback(TfrmSmartList *Sender, QString &fieldname)
{
    const QString f = fieldname;
    if (f == u"idagreement_isdisabled") {
        // IS NOT TRUE also holds for NULL, so an agreement whose IsActive was never set counts as
        // disabled.
        fieldname = QStringLiteral("agr.IsActive IS NOT TRUE AS idagreement_isdisabled");
    } else if (f == u"agreementtype") {
        // An inner join: an agreement whose type is unknown is left out of a list
        // that shows its type.
        const bool french = kest::l10n::LanguageManager::instance().languageCode() == u"fr";
        // The language is read on each call, so a list built after a language change follows it:
        // "fr" gives "tco.name AS agreementtype", any other code "tco.name_en AS agreementtype".
        fieldname = QStringLiteral("tco.") + (french ? QStringLiteral("name") : QStringLiteral("name_en"))
                    + QStringLiteral(" AS agreementtype");
        Sender->AddJoin(QStringLiteral("JOIN typescontrats tco ON tco.idtypecontrat=agr.idtypecontrat"), false);
    } else if (f == u"territory") {
        fieldname = QStringLiteral("cgr.name AS territory");
        Sender->AddJoin(QStringLiteral("LEFT JOIN countrygroups cgr ON cgr.idcountrygroup=agr.idcountrygroup"),
                        false);
    } else if (f == u"nomcedant") {
        // Falls back to the name kept on the agreement itself when no assignor row, or no name, is
        // found.
        fieldname = QStringLiteral("COALESCE(cedad.nom,agr.nomced) AS nomcedant");
        addAssignorJoins(Sender);
    } else if (f == u"assignor_is_badregroup") {
        fieldname = QStringLiteral(
            "cedad.isgroupead AND NOT cedad.group_canbeusedforagreements AS assignor_is_badregroup");
        addAssignorJoins(Sender);
    } else if (f == u"nomcedantisoldextcg") {
        // True exactly when nomcedant has to use its fallback, as both depend on cedad.nom being
        // NULL.
        fieldname = QStringLiteral("cedad.nom IS NULL AS nomcedantisoldextcg");
        addAssignorJoins(Sender);
    } else if (f == u"nomcessionnaireisoldextcg") {
        fieldname = QStringLiteral("cessad.nom IS NULL AS nomcessionnaireisoldextcg");
        addAssigneeJoins(Sender);
    } else if (f == u"nomcessionnaire") {
        fieldname = QStringLiteral("COALESCE(cessad.nom,agr.nomcess) AS nomcessionnaire");
        addAssigneeJoins(Sender);
    } else if (f == u"nomsociete") {
        fieldname = QStringLiteral("soc.nom AS nomsociete");
        Sender->AddJoin(QStringLiteral("LEFT JOIN societes soc ON soc.idsociete=agr.idsociete"), false);
    } else if (f == u"agreementnumber_isbad") {
        // TRIM and NULLIF turn a number made of spaces into NULL, so blank and absent numbers are
        // treated alike. With a blank number and no society the flag is NULL, not true, because
        // wantsagreement is then NULL.
        fieldname = QStringLiteral(
            "NULLIF(TRIM(agreementnumber),'') IS NULL AND ogc.wantsagreement AS agreementnumber_isbad");
        addSocietyJoin(Sender);
    } else if (f == u"clientname") {
        fieldname = QStringLiteral("clients.name AS clientname");
        // The client hangs on the assignor row: its join comes after the assignor's.
        addAssignorJoins(Sender);
        Sender->AddJoin(QStringLiteral("LEFT JOIN clients ON clients.idclient=aaced.idclient"), false);
    } else if (f == u"cmoname") {
        fieldname = QStringLiteral("ogc.name AS cmoname");
        addSocietyJoin(Sender);
    } else if (f == u"cmoname_ismissing") {
        // Type 7 is the one that the libelle branch labels as a society agreement.
        fieldname = QStringLiteral("agr.idsprd IS NULL AND agr.idtypecontrat=7 AS cmoname_ismissing");
        addSocietyJoin(Sender);
    } else if (f == u"libelle") {
        // A society agreement is labelled "society:number - assignor".
        fieldname = QStringLiteral("CASE WHEN agr.idtypecontrat=7 THEN FORMAT('%s:%s - %s',ogc.name,"
                                   "agr.agreementnumber,cedad.nom) ELSE libelle END AS libelle");
        // The CASE names ogc and cedad whatever the type of a row, so both sets of joins are
        // needed for the statement to be valid. Society A, number 12 and assignor B give "A:12 -
        // B"; other types keep their own libelle.
        addSocietyJoin(Sender);
        addAssignorJoins(Sender);
    }
}

} // namespace kest::listviews
