/*
 * Describes the columns a list over the lines aliased aiw can show, and supplies the SQL for those
 * that come from other tables. BuildActInCopTable turns the rows of kFields into a field table
 * and, on its first call, declares the French captions. AddFieldCallback then takes a field name,
 * replaces it with a select expression and asks the list for the joins that expression needs. The
 * two halves meet only through the field names, so a column from another table needs both a row in
 * kFields and a branch in the callback.
 */
#include "listviews/dbActInCop.h"

namespace kest::listviews {

namespace {

// One row of kFields. A null keys means that the captions are found under the name itself, and a
// null topic becomes an empty string.
struct Field {
    const char *name;
    const char *keys;     ///< caption keys' stem when not the name
    const char *topic;    ///< help topic of the shares
    bool primary;
    bool always;
};

// Fields are added to the table in this order. The names must match those tested in
// AddFieldCallback letter for letter, since a misspelt one would pass through there unchanged.
const Field kFields[] = {
    {"idcopyright", nullptr, nullptr, true, false},
    {"idad", nullptr, nullptr, false, false},
    {"idoeu", nullptr, nullptr, false, true},
    {"titrelong", nullptr, nullptr, false, false},
    {"role", nullptr, nullptr, false, false},
    {"favcode", nullptr, nullptr, false, false},
    {"datedepot", nullptr, nullptr, false, false},
    {"territoryname", nullptr, nullptr, false, false},
    {"tisnname", nullptr, nullptr, false, false},
    {"nomcontratgeneral", nullptr, nullptr, false, false},
    {"contrattiredufilm", nullptr, nullptr, false, false},
    {"fromalbum", nullptr, nullptr, false, false},
    {"interprete", nullptr, nullptr, false, false},
    {"nomsociete", nullptr, nullptr, false, false},
    {"actorsnames", nullptr, nullptr, false, false},
    {"lettrage", nullptr, nullptr, false, false},
    {"iscontrolled", nullptr, nullptr, false, false},
    {"actorname", "nomad", nullptr, false, false},
    {"qpdepsacem", nullptr, "tor_depdom", false, false},
    {"qpdrmsacem", nullptr, "tor_drmdom", false, false},
    {"qpphonosacem", nullptr, "tor_phodom", false, false},
    {"perfowned", nullptr, "tor_perfowned", false, false},
    {"perfcoll", nullptr, "tor_perfcoll", false, false},
    {"mechowned", nullptr, "tor_mechowned", false, false},
    {"mechcoll", nullptr, "tor_mechcoll", false, false},
    {"syncowned", nullptr, "tor_syncowned", false, false},
    {"synccoll", nullptr, "tor_synccoll", false, false},
    {"qpspecialsplitrate", "specialsplit", "tor_specialsplit", false, false},
    {"iscoedmanager", nullptr, nullptr, false, false},
    {"societede", nullptr, nullptr, false, false},
    {"societedr", nullptr, nullptr, false, false},
};

// Built on the first call and kept for the program's life, so the returned reference stays valid.
// Keys are a caption stem followed by _short or _long.
const QHash<QString, QString> &captionTexts()
{
    static const QHash<QString, QString> texts = [] {
        QHash<QString, QString> t = {
        {QStringLiteral("idoeu_short"), QStringLiteral("N° œuvre")},
        {QStringLiteral("idoeu_long"), QStringLiteral("Numéro d'œuvre")},
        {QStringLiteral("titrelong_short"), QStringLiteral("Titre")},
        {QStringLiteral("titrelong_long"), QStringLiteral("Titre de l'œuvre")},
        {QStringLiteral("role_short"), QStringLiteral("Rôle")},
        {QStringLiteral("role_long"), QStringLiteral("Rôle")},
        {QStringLiteral("favcode_short"), QStringLiteral("Code")},
        {QStringLiteral("favcode_long"), QStringLiteral("Code de l'œuvre")},
        {QStringLiteral("datedepot_short"), QStringLiteral("Dépôt")},
        {QStringLiteral("datedepot_long"), QStringLiteral("Date de dépôt")},
        {QStringLiteral("actorsnames_short"), QStringLiteral("Ayants droit")},
        {QStringLiteral("actorsnames_long"), QStringLiteral("Ayants droit de l'œuvre")},
        {QStringLiteral("nomad_short"), QStringLiteral("Nom")},
        {QStringLiteral("nomad_long"), QStringLiteral("Nom de l'acteur")},
        {QStringLiteral("lettrage_short"), QStringLiteral("Lettrage")},
        {QStringLiteral("lettrage_long"), QStringLiteral("Lettrage")},
        {QStringLiteral("iscontrolled_short"), QStringLiteral("Contrôlé")},
        {QStringLiteral("iscontrolled_long"), QStringLiteral("Contrôlé")},
        {QStringLiteral("iscoedmanager_short"), QStringLiteral("Gérant")},
        {QStringLiteral("iscoedmanager_long"), QStringLiteral("Coéditeur gérant")},
        };
        // The shares are named as everywhere else.
        const struct {
            const char *field;
            const char *french;
        } shares[] = {{"qpdepsacem", "DEP (dom)"},          {"qpdrmsacem", "DRM (dom)"},
                      {"qpphonosacem", "Phono (dom)"},      {"mechowned", "PHONO possédés"},
                      {"perfowned", "DEP possédés"},        {"syncowned", "SYNC possédés"},
                      {"mechcoll", "phono collectables"},   {"perfcoll", "DEP collectables"},
                      {"synccoll", "SYNC collectables"},    {"specialsplit", "Special split"}};
        // Each share gets the same text for both lengths: "specialsplit" yields specialsplit_short
        // and specialsplit_long, both "Special split". The stem counts here, not the column name,
        // which for that share is qpspecialsplitrate.
        for (const auto &sh : shares)
            for (const char *suffix : {"_short", "_long"})
                t.insert(QLatin1String(sh.field) + QLatin1String(suffix), QString::fromUtf8(sh.french));
        return t;
    }();
    return texts;
}

// An inner join: once a column of the work is shown, a line whose idoeu matches no work drops out
// of the list.
const char *const kWorkJoin = "JOIN oeu o ON aiw.idoeu=o.idoeu";
// A left join, so a line without a matching holder stays, with empty holder columns.
const char *const kHolderJoin = "LEFT JOIN ad a ON a.idad=aiw.idad";

} // namespace

// Each call makes a new table that belongs to the caller; only the caption declarations are shared
// between calls.
std::unique_ptr<TSLTable> BuildActInCopTable()
{
    // A static initialiser runs once, so the captions are declared on the first call and not
    // again. The value itself has no use, hence the Q_UNUSED below.
    static const bool declared = [] {
        DeclareCaptionTexts(ActInCopResourcePrefix(), captionTexts());
        // The share columns are captioned by the shared names of the share kinds:
        // declared here too, so that French has them back after another language.
        DeclareCaptionTexts(QStringLiteral("GlobalResourceStrings"),
                            {{QStringLiteral("tor_depdom"), QStringLiteral("DEP (dom)")},
                             {QStringLiteral("tor_drmdom"), QStringLiteral("DRM (dom)")},
                             {QStringLiteral("tor_phodom"), QStringLiteral("Phono (dom)")},
                             {QStringLiteral("tor_mechowned"), QStringLiteral("PHONO possédés")},
                             {QStringLiteral("tor_perfowned"), QStringLiteral("DEP possédés")},
                             {QStringLiteral("tor_syncowned"), QStringLiteral("SYNC possédés")},
                             {QStringLiteral("tor_mechcoll"), QStringLiteral("phono collectables")},
                             {QStringLiteral("tor_perfcoll"), QStringLiteral("DEP collectables")},
                             {QStringLiteral("tor_synccoll"), QStringLiteral("SYNC collectables")},
                             {QStringLiteral("tor_specialsplit"), QStringLiteral("Special split")}});
        return true;
    }();
    Q_UNUSED(declared);
    auto table = TSLTable::Create();
    for (const Field &f : kFields) {
        const QString name = QLatin1String(f.name);
        // For "actorname" the stem is "nomad", so its captions are nomad_short and nomad_long;
        // "role" has no stem of its own and uses role_short and role_long.
        const QString keys = f.keys ? QLatin1String(f.keys) : name;
        table->Add(TSLField::createFull(name, QStringLiteral("str"), keys + QStringLiteral("_short"),
                                        keys + QStringLiteral("_long"), {}, {}, {}, {}, {}, f.primary, f.always,
                                        true, false, f.topic ? QLatin1String(f.topic) : QString()));
    }
    return table;
}

// fieldname carries the request in and the SQL expression out. A name with no branch, such as
// "role", leaves unchanged and without a join.
void TSmartListHelper_ActInCop::AddFieldCallback(TfrmSmartList *Sender, QString &fieldname)
{
    // A copy, because fieldname is overwritten in the branches while the original name is still
    // needed, as in the last one.
    const QString f = fieldname;
    // Several columns can ask for this join in one list, so AddJoin may get it more than once; the
    // constant keeps the text identical each time.
    auto work = [Sender] { Sender->AddJoin(QLatin1String(kWorkJoin), false); };
    auto holder = [Sender] { Sender->AddJoin(QLatin1String(kHolderJoin), false); };
    struct WorkColumn {
        const char *field;
        const char *expression;
    };
    // These need nothing but the work join. The alias gives each column its field's name where the
    // expression does not already spell it that way, as cocv becoming favcode.
    static const WorkColumn workColumns[] = {
        {"titrelong", "o.titrelong"},
        {"favcode", "o.cocv AS favcode"},
        {"datedepot", "o.datedepotsacem AS datedepot"},
        {"contrattiredufilm", "o.contrattiredufilm AS contrattiredufilm"},
        {"fromalbum", "o.fromalbum AS fromalbum"},
        {"interprete", "o.interprete AS interprete"},
    };
    for (const WorkColumn &c : workColumns)
        if (f == QLatin1String(c.field)) {
            fieldname = QLatin1String(c.expression);
            work();
            return;
        }
    if (f == u"territoryname") {
        fieldname = QStringLiteral("ter1.nom AS territoryname");
        // The territory table is joined twice, as ter1 by idterritoire and as ter2 by tisn, so
        // that both names can stand in the same list without clashing.
        Sender->AddJoin(QStringLiteral("LEFT JOIN territoires ter1 ON ter1.idterritoire=aiw.idterritoire "), false);
    } else if (f == u"tisnname") {
        fieldname = QStringLiteral("ter2.nom AS tisnname");
        Sender->AddJoin(QStringLiteral("LEFT JOIN territoires ter2 ON ter2.tisn=aiw.tisn"), false);
    } else if (f == u"nomcontratgeneral") {
        // The line's general agreement (a society agreement), after its society's name.
        fieldname = QStringLiteral("COALESCE(sprd.name||':','')||cg1.agreementnumber AS nomcontratgeneral");
        // The type test sits in the join condition, not in a WHERE, so a line with another type of
        // agreement, or none, is kept with an empty value. With a society "ABC" and number "123"
        // the column reads "ABC:123"; without a society, COALESCE turns the null prefix into
        // nothing and leaves "123".
        Sender->AddJoin(QStringLiteral("LEFT JOIN agreements cg1 ON cg1.idagreement=aiw.idagreement "
                                       "AND cg1.idtypecontrat=7 LEFT JOIN sprd ON sprd.idsprd=cg1.idsprd"),
                        false);
    } else if (f == u"nomsociete") {
        fieldname = QStringLiteral("s.nom AS nomsociete");
        // Must come before the next join, whose condition reads o.idsociete from the work.
        work();
        Sender->AddJoin(QStringLiteral("LEFT JOIN societes s ON s.idsociete=o.idsociete"), false);
    } else if (f == u"actorsnames") {
        // The names are gathered per work in a WITH query, so the join brings one row per work and
        // does not multiply the lines. DISTINCT works on the short names, so two holders with the
        // same one appear once, and the text is cut at 200 characters.
        fieldname = QStringLiteral("na.aggname AS actorsnames");
        // Every holder of the work once, by its short name.
        Sender->AddWith(QStringLiteral(
            "nomsad2 AS (SELECT o2.idoeu, LEFT(string_agg(DISTINCT a2.shortname, ', '), 200) AS aggname "
            "FROM oeu o2 JOIN copyrightad ca2 ON ca2.idoeu=o2.idoeu JOIN ad a2 ON a2.idad=ca2.idad "
            "GROUP BY o2.idoeu)"));
        // Joined directly on the line's idoeu, so this column does not need the work join.
        Sender->AddJoin(QStringLiteral("LEFT JOIN nomsad2 na ON na.idoeu=aiw.idoeu"), false);
    } else if (f == u"actorname") {
        // The result column is called nomad, like the caption stem in kFields, and not actorname
        // like the field.
        fieldname = QStringLiteral("a.nom AS nomad");
        holder();
    } else if (f == u"societede" || f == u"societedr") {
        // Both columns bear the field's name in the holder table, so "societede" simply becomes
        // "a.societede".
        fieldname = QStringLiteral("a.") + f;
        holder();
    }
}

} // namespace kest::listviews
