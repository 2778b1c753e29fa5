/*
 * Checks the rights list at two levels: the catalogue of fields that BuildRightsTable returns, and
 * the SQL and cell values a TfrmSmartList produces once a stored template picks some of those
 * fields. The list tests take one path: a template is stored, SetupList opens it with the rights
 * callbacks, and the frame's query and grid are then read. Expected SQL is composed from a select
 * list and its joins, so a change in column order, join order or appended columns fails the
 * comparison. Results also depend on the current interface language, which belongs to a shared
 * manager.
 */
#include "ListFixture.h"

#include "listviews/dbRights.h"
#include "platform/ui/DataGrid.h"

using kest::listviews::BuildRightsTable;
using kest::listviews::TfrmSmartList;
using kest::listviews::TSLTable;
using kest::listviews::TSlFieldType;
using kest::listviews::TSmartListHelper_Rights;

namespace {

class RightsCatalogueTest : public kest::test::ListTest
{
protected:
    /// Builds a rights list of one work from a template of these fields.
    void build(TfrmSmartList &frame, const QStringList &fields, const QString &name = QStringLiteral("t"))
    {
        // The template must exist before SetupList, which finds it by this id. The order of the
        // fields matters, because the selected columns come out in the same order.
        const int id = addTemplate(name, QStringLiteral("rights"), fields);
        // A fatal assertion in a void helper leaves only the helper, so after a failed setup the
        // calling test still runs on with a frame that has no usable list.
        ASSERT_TRUE(frame.SetupList(id, BuildRightsTable(), QStringLiteral("r"),
                                    QStringLiteral("Software\\Zel\\DiDedi\\ListRights"),
                                    &TSmartListHelper_Rights::AddFieldCallback, {}, {},
                                    &TSmartListHelper_Rights::SetupColumnCallback, {},
                                    kest::listviews::RightsResourcePrefix(), {}, false));
    }

    // Expected text of a whole statement. The joins must be given in the order the list emits
    // them, since the comparison is on the full string.
    static QString statement(const QString &select, const QStringList &joins)
    {
        QStringList l = {"SELECT ", select, "FROM rights r"};
        return lines(l + joins);
    }
};

} // namespace

TEST_F(RightsCatalogueTest, TheCatalogueListsItsFieldsInOrderWithTheirKeysAndConditions)
{
    const auto t = BuildRightsTable();
    // With 202 fields the last valid index is 201, which is why the checks of positions below end
    // there.
    ASSERT_EQ(t->Count(), 202);
    EXPECT_EQ(t->GetField(0)->fieldname, "idright");
    EXPECT_EQ(t->GetField(11)->fieldname, "bmdocnumber");
    EXPECT_EQ(t->GetField(201)->fieldname, "imports.nomfic");
    EXPECT_EQ(t->PrimaryKeyField(), t->GetField(0));

    QStringList notConditions;
    QStringList plain;
    QSet<QString> names;
    for (int i = 0; i < t->Count(); ++i) {
        const auto *f = t->GetField(i);
        // Names are gathered in a set, so a field listed twice would leave fewer than 202 entries
        // when the size is compared after the loop.
        names.insert(f->fieldname);
        EXPECT_EQ(f->fieldtype, TSlFieldType::slftString) << f->fieldname.toStdString();
        // Index 0 is excused from the primary key test because idright is the key; a second key
        // further down would fail here.
        EXPECT_FALSE(f->ishidden || f->alwaysincluded || (f->primarykey && i > 0)) << f->fieldname.toStdString();
        EXPECT_TRUE(f->styleColumns().isEmpty());
        // Splits the catalogue in three: the fields barred from conditions, the dotted field of
        // another table, and the rest, which must be real columns of rights.
        if (!f->canbeacondition)
            notConditions << f->fieldname;
        else if (f->fieldname != u"imports.nomfic")
            plain << f->fieldname;
        // The resource keys of a dotted name use the part after the point, so imports.nomfic is
        // expected to have nomfic_short and nomfic_long.
        const QString stem = f->fieldname == u"imports.nomfic" ? QStringLiteral("nomfic") : f->fieldname;
        // the one long key the table of resource strings spells with capitals
        EXPECT_EQ(f->descr_short, stem + "_short");
        EXPECT_EQ(f->descr_long, stem == u"recordtitle" ? QStringLiteral("RecordTitle_long") : stem + "_long");
    }
    EXPECT_EQ(names.size(), 202);
    // The comparison is ordered, so moving one of these eight fields in the catalogue fails it
    // too. 202 less these 8 gives the 194 conditions counted in the next test.
    EXPECT_EQ(notConditions, (QStringList{"bmdocnumber", "thirdpartyname", "titrelong", "tagname", "companyname",
                                          "territoryname", "familyname", "nomrecueil"}));
    // Every field the callback leaves alone is a column of rights.
    const QString missing = db.scalar(
        QStringLiteral("SELECT COALESCE(string_agg(f, ','), '') FROM unnest(string_to_array(%1, ',')) f WHERE f NOT IN "
                       "(SELECT column_name FROM information_schema.columns WHERE table_name='rights')")
            .arg(literal(plain.join(','))));
    // string_agg over no rows gives NULL, which COALESCE turns into an empty string; on failure
    // the value names the offending fields, separated by commas.
    EXPECT_EQ(missing, "");
}

TEST_F(RightsCatalogueTest, LongCaptionsOfTheConditionsPage)
{
    // The page of dynamic conditions offers the 194 fields usable as conditions with
    // their translated long captions.
    auto t = BuildRightsTable();
    // Has to run before the captions are read: until then descr_long_translated holds the
    // untranslated key.
    t->TranslateFields("dbrights");
    QHash<QString, QString> offered;
    for (int i = 0; i < t->Count(); ++i)
        if (t->GetField(i)->canbeacondition)
            offered.insert(t->GetField(i)->fieldname, t->GetField(i)->descr_long_translated);
    EXPECT_EQ(offered.size(), 194);
    EXPECT_EQ(offered.value("idright"), "Numéro de ligne de droits");
    EXPECT_EQ(offered.value("hub"), "Hub/diffuseur/plateforme");
    EXPECT_EQ(offered.value("imports.nomfic"), "Nom du fichier importé");
    // The text equals the field name but not the key sacem_cocv_long, so this is a different
    // outcome from the fallback to the key seen for idimport.
    EXPECT_EQ(offered.value("sacem_cocv"), "sacem_cocv");
    EXPECT_EQ(offered.value("idimport"), "idimport_long"); // no text of its own
}

TEST_F(RightsCatalogueTest, JoinedFieldsShareTheWorkJoinBeforeTheCompany)
{
    // The same two fields in both orders. The select list follows the template, while the joins
    // stay put: soc is joined on o1.idsociete, and SQL needs the alias o1 introduced first. Both
    // selects end with r.idright and r.idtag, which the template does not name.
    struct Case {
        const char *name;
        QStringList fields;
        QString select;
    } cases[] = {
        {"company first", {"companyname", "titrelong"}, "soc.nom AS companyname, o1.titrelong AS titrelong, r.idright, r.idtag AS idrighttag"},
        {"title first", {"titrelong", "companyname"}, "o1.titrelong AS titrelong, soc.nom AS companyname, r.idright, r.idtag AS idrighttag"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TfrmSmartList frame;
        build(frame, c.fields, QString::fromLatin1(c.name));
        EXPECT_EQ(frame.qList->sql(), statement(c.select, {"LEFT JOIN oeu o1 ON o1.idoeu=r.idoeu ",
                                                           "LEFT JOIN societes soc ON soc.idsociete=o1.idsociete "}));
    }

    // Every other joined field, with its values from a seeded line.
    db.exec("INSERT INTO societes (nom) VALUES ('Soc A')");
    // Copies the company's key through a SELECT, so the company has to be inserted first; without
    // it no work would be created and RETURNING would yield no key.
    const QString work = db.scalar("INSERT INTO oeu (titrelong, idsociete) SELECT 'Titre A', idsociete FROM societes "
                                   "WHERE nom='Soc A' RETURNING idoeu");
    const QString tp = db.scalar("INSERT INTO thirdparty (nom) VALUES ('Tiers A') RETURNING idthirdparty");
    const QString tag = db.scalar("INSERT INTO tags (name, objecttype) VALUES ('Tag A', 'R') RETURNING idtag");
    const QString book = db.scalar("INSERT INTO groupes (nom, idtypegroupe) VALUES ('Recueil A', 15) RETURNING idgroupe");
    const QString doc = db.scalar("INSERT INTO bmdocs (number, idsociete) SELECT 'F-1', idsociete FROM societes WHERE nom='Soc A' RETURNING idbmdoc");
    const QString imp = db.scalar("INSERT INTO imports (nomfic) VALUES ('releve.csv') RETURNING idimport");
    const QString fam = db.scalar("INSERT INTO familiesofrights (name) VALUES ('Famille A') RETURNING idfamilyofrights");
    // Takes a territory already in the database instead of adding one, so the expected name is
    // read back rather than written as a literal.
    const QString ter = db.scalar("SELECT idterritoire FROM territoires ORDER BY idterritoire LIMIT 1");
    const QString terName = db.scalar("SELECT nom FROM territoires WHERE idterritoire=" + ter);
    db.exec(QStringLiteral("INSERT INTO rights (idoeu, idthirdparty, idtag, idgroupe, idbmdoc, idimport, "
                           "idfamilyofrights, idterritoire, amountpaid) VALUES (%1, %2, %3, %4, %5, %6, %7, %8, 1234.5)")
                .arg(work, tp, tag, book, doc, imp, fam, ter));
    TfrmSmartList frame;
    build(frame, {"thirdpartyname", "territoryname", "familyname", "companyname", "tagname", "titrelong",
                  "nomrecueil", "bmdocnumber", "imports.nomfic", "amountpaid"},
          "all");
    // One rights line must stay one row: a join matching several rows would raise the count, and
    // an inner join that missed would drop it.
    ASSERT_EQ(frame.qList->recordCount(), 1);
    // The dotted field is read as nomfic, its name in the result. The tag's id is read as
    // idrighttag, although the template asks just for tagname.
    const QStringList values = {frame.qList->field("thirdpartyname").asString(), frame.qList->field("territoryname").asString(),
                                frame.qList->field("familyname").asString(),     frame.qList->field("companyname").asString(),
                                frame.qList->field("tagname").asString(),        frame.qList->field("titrelong").asString(),
                                frame.qList->field("nomrecueil").asString(),     frame.qList->field("bmdocnumber").asString(),
                                frame.qList->field("nomfic").asString(),         frame.qList->field("idrighttag").asString()};
    EXPECT_EQ(values, (QStringList{"Tiers A", terName, "Famille A", "Soc A", "Tag A", "Titre A", "Recueil A", "F-1",
                                   "releve.csv", tag}));
    // The import's file is the column nomfic, captioned from nomfic_short; the amount
    // paid is shown as a currency.
    EXPECT_EQ(frame.vList->columnDef("nomfic").caption, "Nom fich.");
    EXPECT_EQ(frame.vList->columnDef("amountpaid").edit.displayFormat, "# ### ##0.00######");
    // 1234.5 gets a no-break space between thousands and a decimal comma, and the two fixed zeros
    // of the format pad 5 to 50.
    EXPECT_EQ(frame.vList->displayText(0, "amountpaid"), QString::fromUtf8("1\u00a0234,50"));
    // The key is selected although the template omits it.
    EXPECT_GE(frame.qList->fieldIndex("idright"), 0);
}

TEST_F(RightsCatalogueTest, TheTypeOfRightFollowsTheLanguageOfTheInterface)
{
    // Both expected texts are looked up by the token DEP, so the test relies on right type 1
    // having that code.
    db.exec("INSERT INTO rights (idtypeofright) VALUES (1)");
    const QString fr = db.scalar("SELECT translation FROM translations WHERE language='fr' "
                                 "AND context='TypeOfRights_Royalties_Long' AND token='DEP'");
    const QString en = db.scalar("SELECT translation FROM translations WHERE language='en' "
                                 "AND context='TypeOfRights_Royalties_Long' AND token='DEP'");
    ASSERT_FALSE(fr.isEmpty());
    // If the two languages had the same text, the value check after the switch would prove
    // nothing.
    ASSERT_NE(fr, en);
    // The language is tested in the ON clause, not in a WHERE, so a right whose type has no
    // translation would still be listed, with a null text.
    const QString join = "LEFT JOIN typesofrights tor ON tor.idtypeofright=r.idtypeofright LEFT JOIN translations "
                         "tortr ON tortr.token=tor.code AND tortr.context='TypeOfRights_Royalties_Long' AND "
                         "tortr.language='%1'";

    TfrmSmartList frame;
    // Here the template names idright itself, so it keeps its place at the front and is not
    // appended a second time; r.idtag still is.
    build(frame, {"idright", "idtypeofright"});
    EXPECT_EQ(frame.qList->sql(),
              statement("r.idright, tortr.translation AS idtypeofright, r.idtag AS idrighttag", {join.arg("fr")}));
    EXPECT_EQ(frame.qList->field("idtypeofright").asString(), fr);

    auto source = std::make_shared<kest::l10n::MemoryTranslationSource>();
    // English can be given without texts because the expected type name comes from the
    // translations table through the join, not from this source.
    source->setLanguage("en", {});
    auto &lm = kest::l10n::LanguageManager::instance();
    lm.setSource(source);
    ASSERT_TRUE(lm.setLanguage("en"));
    // The open frame is searched again without another SetupList, which shows that the language is
    // read when the statement is built and not kept from the setup.
    frame.BSearchClick();
    EXPECT_EQ(frame.qList->sql(),
              statement("r.idright, tortr.translation AS idtypeofright, r.idtag AS idrighttag", {join.arg("en")}));
    EXPECT_EQ(frame.qList->field("idtypeofright").asString(), en);
}
