/*
 * Describes the fields of a groups list in one table, builds the catalogue and caption texts from
 * it, and supplies the SQL of the computed columns. BuildGroupesTable declares the texts once,
 * then creates each field through the short or the full factory, depending on its type and flags.
 * AddFieldCallback overwrites a computed name with its expression and adds the joins and named
 * sub-queries behind it, relying on g as the alias of the groups table. Work counts and tag names
 * are aggregated per group before they are joined, so a group keeps a single row.
 */
#include "listviews/dbGroupes.h"

namespace kest::listviews {

namespace {

// One catalogue row. The flags go to the full factory only, so a row that sets one has to meet the
// test in BuildGroupesTable.
struct Field {
    const char *name;
    const char *type;      ///< "int", "str", "boo"
    // Must never be null: an empty text is recognised by reading its first character.
    const char *shortText; ///< French captions; empty when the field has none
    const char *longText;
    bool primaryKey;
    bool alwaysIncluded;
    bool hidden;
};

// The fields in catalogue order. The audiovisual and recording columns are captioned
// with their own names.
const Field kFields[] = {
    {"idgroupe", "int", "N° groupe", "N° de groupe", true, false, false},
    {"nom", "str", "Groupes", "Nom du groupe", false, true, false},
    {"typegroupe", "str", "Type", "Type", false, false, false},
    {"agreement", "str", "Agreement", "Agreement", false, false, false},
    {"idagreement", "str", "", "", false, true, true},
    {"isdynamic", "boo", "Dyn", "Est dynamique ?", false, false, false},
    {"istemporary", "boo", "Tmp", "Est temporaire ?", false, false, false},
    {"nbworks", "str", "Nb works", "Number of works", false, false, false},
    {"tagnames", "str", "Tags", "Tags", false, false, false},
    {"notes", "str", "Notes", "Notes", false, false, false},
    {"av_titreoriginal", "str", "av_titreoriginal", "av_titreoriginal", false, false, false},
    {"av_titrelocal", "str", "av_titrelocal", "av_titrelocal", false, false, false},
    {"av_producteur", "str", "av_producteur", "av_producteur", false, false, false},
    {"av_realisateur", "str", "av_realisateur", "av_realisateur", false, false, false},
    {"av_interpretes", "str", "av_interpretes", "av_interpretes", false, false, false},
    {"av_dateedition", "str", "av_dateedition", "av_dateedition", false, false, false},
    {"av_anneeproduction", "str", "av_anneeproduction", "av_anneeproduction", false, false, false},
    {"av_dureefilm", "str", "av_dureefilm", "av_dureefilm", false, false, false},
    {"av_dureemusique", "str", "av_dureemusique", "av_dureemusique", false, false, false},
    {"av_notes", "str", "av_notes", "av_notes", false, false, false},
    {"av_genre", "str", "av_genre", "av_genre", false, false, false},
    {"av_metrage", "str", "av_metrage", "av_metrage", false, false, false},
    {"av_episodetitle", "str", "av_episodetitle", "av_episodetitle", false, false, false},
    {"av_episodenumber", "str", "av_episodenumber", "av_episodenumber", false, false, false},
    {"rec_albumtitle", "str", "rec_albumtitle", "rec_albumtitle", false, false, false},
    {"rec_albumref", "str", "rec_albumref", "rec_albumref", false, false, false},
    {"rec_upc", "str", "rec_upc", "rec_upc", false, false, false},
    {"rec_label", "str", "rec_label", "rec_label", false, false, false},
    {"rec_performer", "str", "rec_performer", "rec_performer", false, false, false},
    {"songbook_pctrevers", "str", "songbook_pctrevers", "songbook_pctrevers", false, false, false},
    {"rec_scpp_genre", "str", "rec_scpp_genre", "rec_scpp_genre", false, false, false},
    {"rec_isrcprefix", "str", "rec_isrcprefix", "rec_isrcprefix", false, false, false},
    {"rec_date_record", "str", "rec_date_record", "rec_date_record", false, false, false},
    {"rec_date_release", "str", "rec_date_release", "rec_date_release", false, false, false},
    {"av_maincomposers", "str", "", "", false, false, false},
    {"av_mainpublishers", "str", "", "", false, false, false},
    {"av_episodeoriginal", "str", "", "", false, false, false},
    {"internalcode", "str", "", "", false, false, false},
    {"ud_tvl_CueSheetReceivedFromSACEM", "str", "", "", false, false, false},
    {"av_ftype", "str", "", "", false, false, false},
    {"av_NumeroDossierSacem", "str", "", "", false, false, false},
    {"av_idterritoire", "str", "", "", false, false, false},
    {"ud_tvl_idperson", "str", "", "", false, false, false},
    {"ud_tvl_idpersonadmin", "str", "", "", false, false, false},
    {"TerritoiresRepresentes", "str", "", "", false, false, false},
    {"av_numsaison", "str", "", "", false, false, false},
};

// Texts for a result column whose name is not that of a field in kFields.
struct Caption {
    const char *name;
    const char *shortText;
    const char *longText;
};
// The type is selected under the name of the type column, whose captions are these.
const Caption kColumnCaptions[] = {
    {"idtypegroupe", "Type", "Type"},
};

// The unit's two flags (see Reset).
bool g_countWorksAdded = false;
bool g_tagNamesAdded = false;

void declareCaptions()
{
    // Evaluated on the first call only, so the texts are declared once however many catalogues are
    // built.
    static const bool declared = [] {
        QHash<QString, QString> texts;
        for (const Field &f : kFields) {
            // Fields such as internalcode have no text to declare; their caption keys are still
            // set in BuildGroupesTable.
            if (!*f.shortText)
                continue;
            const QString stem = QString::fromLatin1(f.name);
            texts.insert(stem + QStringLiteral("_short"), QString::fromUtf8(f.shortText));
            texts.insert(stem + QStringLiteral("_long"), QString::fromUtf8(f.longText));
        }
        // typegroupe is selected AS idtypegroupe, so the keys idtypegroupe_short and
        // idtypegroupe_long are declared beside those of the field.
        for (const Caption &c : kColumnCaptions) {
            texts.insert(QLatin1String(c.name) + QStringLiteral("_short"), QString::fromUtf8(c.shortText));
            texts.insert(QLatin1String(c.name) + QStringLiteral("_long"), QString::fromUtf8(c.longText));
        }
        DeclareCaptionTexts(GroupesResourcePrefix(), texts);
        return true;
    }();
    Q_UNUSED(declared);
}

} // namespace

std::unique_ptr<TSLTable> BuildGroupesTable()
{
    declareCaptions();
    auto table = TSLTable::Create();
    for (const Field &f : kFields) {
        const QString name = QString::fromLatin1(f.name);
        const QString shortKey = name + QStringLiteral("_short");
        const QString longKey = name + QStringLiteral("_long");
        const QString type = QString::fromLatin1(f.type);
        // The short factory takes neither a type nor the inclusion and hidden flags, so it serves
        // plain "str" fields only: notes goes there, while idgroupe (int, key), isdynamic (boo)
        // and nom (always included) need the full one. The hidden flag is not tested by itself;
        // idagreement gets here because it is also always included.
        if (type != u"str" || f.alwaysIncluded || f.primaryKey)
            table->Add(TSLField::createFull(name, type, shortKey, longKey, {}, {}, {}, {}, {}, f.primaryKey,
                                            f.alwaysIncluded, /*ACanBeACondition*/ true, f.hidden, {}));
        else
            table->Add(TSLField::create(name, shortKey, longKey, false));
    }
    return table;
}

void TSmartListHelper_Groupes::AddFieldCallback(TfrmSmartList *Sender, QString &fieldname)
{
    if (fieldname == u"typegroupe") {
        // The alias differs from the requested name; kColumnCaptions holds the captions for it.
        fieldname = QStringLiteral("tg.nom AS idtypegroupe");
        Sender->AddJoin(QStringLiteral("LEFT JOIN typesgroupes tg ON tg.idtypegroupe=g.idtypegroupe"), false);
    } else if (fieldname == u"agreement") {
        // For a label X on floor 2 this gives "X [2]". In SQL, || with a NULL operand yields NULL,
        // so a group without an agreement shows nothing. etage has no table alias, so no other
        // joined table may have a column of that name.
        fieldname = QStringLiteral("agr.libelle||' ['||etage||']' AS agreement");
        Sender->AddJoin(QStringLiteral("LEFT JOIN agreements agr ON agr.idagreement=g.idagreement"), false);
    } else if (fieldname == u"isdynamic") {
        // A condition that is NULL, empty or only spaces counts as not dynamic.
        fieldname = QStringLiteral("NULLIF(TRIM(g.dynamiccondition),'') IS NOT NULL AS isdynamic");
    } else if (fieldname == u"nbworks") {
        // A group without works has no row in countworks; COALESCE turns the resulting NULL into
        // 0.
        fieldname = QStringLiteral("COALESCE(countworks.cnt,0) AS nbworks");
        // Counted for the listed groups only.
        Sender->AddWith(QStringLiteral("countworks AS (   SELECT og.idgroupe, COUNT(og.idoeu) AS cnt   "
                                       "FROM oegroupes og   JOIN myselect ms ON ms.idgroupe=og.idgroupe   "
                                       "GROUP BY 1 )"));
        // GROUP BY 1 groups on idgroupe, so at most one row matches each listed group. The
        // sub-query itself reads myselect, which must be a named query of the same statement with
        // an idgroupe column.
        Sender->AddJoin(QStringLiteral("LEFT JOIN countworks ON countworks.idgroupe=g.idgroupe"), false);
        g_countWorksAdded = true;
    } else if (fieldname == u"tagnames") {
        fieldname = QStringLiteral("wtagnames.names AS tagnames");
        // Tags a and b become "a, b"; with no ORDER BY in the aggregate, the order of the names is
        // not fixed.
        Sender->AddWith(QStringLiteral("wtagnames AS (   SELECT tl.idgroupe, STRING_AGG(t.name,', ') names   "
                                       "FROM taglinks tl   JOIN tags t USING(idtag)   GROUP BY 1 )"));
        // An untagged group stays in the list with NULL as its tag names.
        Sender->AddJoin(QStringLiteral("LEFT JOIN wtagnames ON wtagnames.idgroupe=g.idgroupe"), false);
        g_tagNamesAdded = true;
    }
}

void TSmartListHelper_Groupes::SetupColumnCallback(TfrmSmartList *, const QString &) {}

void TSmartListHelper_Groupes::Reset()
{
    g_countWorksAdded = false;
    g_tagNamesAdded = false;
}

} // namespace kest::listviews
