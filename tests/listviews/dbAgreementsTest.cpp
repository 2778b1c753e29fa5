/*
 * Checks the agreements list from its field catalogue down to the rows it shows. A test stores a
 * template of fields, and build() hands it to a list frame with the catalogue and the callback
 * that turns field names into SQL and joins. The outcome is then compared either with the exact
 * statement expected or with the values listed per agreement. Exact statements fix the order of
 * columns and joins, so a harmless reordering in the callback also fails here. Test rows get their
 * ids from the database, which is why expected values are put together from returned ids and
 * sorted before comparison.
 */
#include "ListFixture.h"

#include "listviews/dbAgreements.h"
#include "platform/ui/DataGrid.h"

#include <algorithm>

using kest::listviews::BuildAgreementsTable;
using kest::listviews::TfrmSmartList;
using kest::listviews::TSmartListHelper_Agreements;

namespace {

// The order of the two matters: the second join reads aaced, the alias the first one introduces.
// An agreement with several assignors yields a row for each of them.
const QString kAssignorJoins[] = {
    "LEFT JOIN AgreementsActors aaced ON aaced.idagreement=agr.idagreement AND aaced.isassignor",
    "LEFT JOIN ad cedad ON cedad.idad=aaced.idactor"};

// Builds lists from templates and inserts the agreements, holders and links they show; the insert
// helpers return the new ids where later rows or expectations need them.
class AgreementsCatalogueTest : public kest::test::ListTest
{
protected:
    /// Builds an agreements list from a template of these fields.
    void build(TfrmSmartList &frame, const QStringList &fields, const QString &name = QStringLiteral("t"))
    {
        const int id = addTemplate(name, QStringLiteral("agreements"), fields);
        // ASSERT_TRUE leaves this helper only, not the test that called it. After a failed setup
        // the test carries on with an unprepared frame, so look at the first failure reported.
        ASSERT_TRUE(frame.SetupList(id, BuildAgreementsTable(), QStringLiteral("agr"),
                                    QStringLiteral("Software\\Zel\\DiDedi\\ListAgreements"),
                                    &TSmartListHelper_Agreements::AddFieldCallback, {}, {}, {}, {},
                                    kest::listviews::AgreementsResourcePrefix(), {}, false));
    }

    static QString statement(const QString &select, const QStringList &joins)
    {
        // The pieces go through lines() in this order: the select list, the FROM clause and then
        // the joins. A join out of place makes the comparison fail even when the SQL would mean
        // the same.
        QStringList l = {"SELECT ", select, "FROM agreements agr"};
        return lines(l + joins);
    }

    int agreement(const QString &columns, const QString &values) const
    {
        // Both arguments are pasted into the statement as SQL, so text values bring their own
        // quotes: "2, 'Cession'".
        return db.scalar(QStringLiteral("INSERT INTO agreements (%1) VALUES (%2) RETURNING idagreement")
                             .arg(columns, values))
            .toInt();
    }

    int holder(const QString &name) const
    {
        // Here the name is plain text, and literal() turns it into a quoted SQL value.
        return db.scalar(QStringLiteral("INSERT INTO ad (nom) VALUES (%1) RETURNING idad").arg(literal(name))).toInt();
    }

    // Links a holder to an agreement as assignor or assignee. The client is passed as SQL text,
    // which lets the default be the keyword NULL and other calls give an id. It belongs to this
    // link, not to the agreement.
    void link(int idagreement, int idad, bool assignor, const QString &idclient = QStringLiteral("NULL")) const
    {
        db.exec(QStringLiteral("INSERT INTO agreementsactors (idagreement, idactor, isassignor, idclient) "
                               "VALUES (%1, %2, %3, %4)")
                    .arg(idagreement)
                    .arg(idad)
                    .arg(assignor ? "TRUE" : "FALSE", idclient));
    }

    /// The listed values of a column by agreement, "id=value", sorted.
    static QStringList values(const TfrmSmartList &frame, const QString &field)
    {
        // One entry per listed row, so an agreement shown twice appears twice. NULL reads as empty
        // text ("12="). The sort is by text, and callers sort their expected lists in the same
        // way, since ids of different lengths do not sort as numbers do.
        QStringList out;
        kest::db::PgQuery *q = frame.qList;
        for (int r = 0; r < q->recordCount(); ++r)
            out << q->textAt(r, q->fieldIndex("idagreement")) + "=" + q->textAt(r, q->fieldIndex(field));
        std::sort(out.begin(), out.end());
        return out;
    }
};

} // namespace

TEST_F(AgreementsCatalogueTest, TheCatalogueHoldsItsFieldsInOrderWithTheirStyleColumns)
{
    const auto t = BuildAgreementsTable();
    QStringList names;
    QStringList styled;
    for (int i = 0; i < t->Count(); ++i) {
        const auto *f = t->GetField(i);
        names << f->fieldname;
        EXPECT_EQ(f->fieldtype, kest::listviews::TSlFieldType::slftString);
        EXPECT_TRUE(f->canbeacondition && !f->alwaysincluded && !f->ishidden) << f->fieldname.toStdString();
        // The field libelle is the exception: its captions are filed under agreementname.
        const QString stem = f->fieldname == u"libelle" ? QStringLiteral("agreementname") : f->fieldname;
        EXPECT_EQ(f->descr_short, stem + "_short");
        EXPECT_EQ(f->descr_long, stem + "_long");
        // Notes the helper columns as "field:disabled/grey/error"; an empty slot means that the
        // field has no column for that look.
        if (!f->styleColumns().isEmpty())
            styled << f->fieldname + ":" + f->disableline_fieldname + "/" + f->greyoutitem_fieldname + "/"
                          + f->harderroritem_fieldname;
    }
    EXPECT_EQ(names, (QStringList{"idagreement", "agreementtype", "isactive", "agreementnumber", "libelle",
                                  "soustitre", "nomcedant", "nomcessionnaire", "cmoname", "territory", "nomsociete",
                                  "etage", "clientname", "datemin", "datemax", "preferredforusa",
                                  "sacemregapi_submitts", "sacemregapi_requestnumber", "sacemregapi_statusts",
                                  "sacemregapi_statuscode", "sacemregapi_message"}));
    EXPECT_EQ(t->PrimaryKeyField(), t->GetField(0));
    EXPECT_EQ(styled, (QStringList{"idagreement:idagreement_isdisabled//", "agreementnumber://agreementnumber_isbad",
                                   "nomcedant:/nomcedantisoldextcg/assignor_is_badregroup",
                                   "nomcessionnaire:/nomcessionnaireisoldextcg/", "cmoname://cmoname_ismissing"}));

    // Every name the callback leaves alone is a column of agreements.
    TfrmSmartList frame;
    // The callback rewrites the name it is given when the field needs an expression or a join. A
    // name that comes back unchanged goes into the statement as it stands, so it must exist in the
    // table.
    QStringList plain;
    for (const QString &n : names) {
        QString f = n;
        TSmartListHelper_Agreements::AddFieldCallback(&frame, f);
        if (f == n)
            plain << n;
    }
    // Returns the names that are missing from the table's columns, so a failure prints exactly the
    // fields the callback forgot.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COALESCE(string_agg(f, ','), '') FROM unnest(string_to_array(%1, ',')) f "
                                       "WHERE f NOT IN (SELECT column_name FROM information_schema.columns "
                                       "WHERE table_name='agreements')")
                            .arg(literal(plain.join(',')))),
              "");
}

// Three agreements: one with a known type, one with type 99 and one with no type. The type is
// fetched with an inner join, so the last two drop out as soon as the column is shown.
TEST_F(AgreementsCatalogueTest, TheTypeIsNamedInTheInterfaceLanguageAndAnUnknownTypeIsLeftOut)
{
    const int known = agreement("idtypecontrat, libelle", "2, 'Cession'");
    const int unknown = agreement("idtypecontrat, libelle", "99, 'Type perdu'");
    const int none = agreement("libelle", "'Sans type'");
    const QString join = "JOIN typescontrats tco ON tco.idtypecontrat=agr.idtypecontrat";

    TfrmSmartList frame;
    build(frame, {"idagreement", "agreementtype"});
    EXPECT_EQ(frame.qList->sql(),
              statement("agr.idagreement, agr.IsActive IS NOT TRUE AS idagreement_isdisabled, tco.name AS agreementtype",
                        {join}));
    EXPECT_EQ(values(frame, "agreementtype"), QStringList{QString::number(known) + "=Contrat de cession et d'édition"});

    auto source = std::make_shared<kest::l10n::MemoryTranslationSource>();
    // English without any texts is enough, because the type names come from the column name_en and
    // not from the translations.
    source->setLanguage("en", {});
    auto &lm = kest::l10n::LanguageManager::instance();
    lm.setSource(source);
    ASSERT_TRUE(lm.setLanguage("en"));
    // Searching again on the same frame must pick up the new language, so the callback has to look
    // at the language each time a statement is built.
    frame.BSearchClick();
    EXPECT_EQ(frame.qList->sql(),
              statement("agr.idagreement, agr.IsActive IS NOT TRUE AS idagreement_isdisabled, tco.name_en AS agreementtype",
                        {join}));
    EXPECT_EQ(values(frame, "agreementtype"), QStringList{QString::number(known) + "=Publishing agreement"});

    // Without the type the same agreements are all listed.
    TfrmSmartList other;
    // Same data without the type column: the join is absent and all three agreements are back.
    build(other, {"idagreement", "libelle"}, "without type");
    QStringList all = {QString::number(known) + "=Cession", QString::number(unknown) + "=Type perdu",
                       QString::number(none) + "=Sans type"};
    std::sort(all.begin(), all.end());
    EXPECT_EQ(values(other, "libelle"), all);
}

// Both columns need the assignor's link, and the client's join reads aaced.idclient, so it has to
// follow that link even when the client column is asked for first.
TEST_F(AgreementsCatalogueTest, AssignorJoinsComeOnceAndTheClientAfterThem)
{
    struct Case {
        const char *name;
        QStringList fields;
        QString select;
    } cases[] = {
        {"assignor first",
         {"nomcedant", "clientname"},
         "COALESCE(cedad.nom,agr.nomced) AS nomcedant, cedad.nom IS NULL AS nomcedantisoldextcg, "
         "cedad.isgroupead AND NOT cedad.group_canbeusedforagreements AS assignor_is_badregroup, "
         "clients.name AS clientname, agr.idagreement"},
        {"client first",
         {"clientname", "nomcedant"},
         "clients.name AS clientname, COALESCE(cedad.nom,agr.nomced) AS nomcedant, "
         "cedad.nom IS NULL AS nomcedantisoldextcg, "
         "cedad.isgroupead AND NOT cedad.group_canbeusedforagreements AS assignor_is_badregroup, agr.idagreement"},
    };
    // Each case has a fresh frame, so joins noted for the first cannot hide a missing one in the
    // second.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TfrmSmartList frame;
        build(frame, c.fields, QString::fromLatin1(c.name));
        // The select list follows the template's order while the joins are the same in both cases.
        // Neither template names the key, so idagreement is added at the end.
        EXPECT_EQ(frame.qList->sql(),
                  statement(c.select, {kAssignorJoins[0], kAssignorJoins[1],
                                       "LEFT JOIN clients ON clients.idclient=aaced.idclient"}));
    }

    // The label of a society agreement needs the society and the assignor; the
    // assignee has its own alias beside the assignor's.
    TfrmSmartList frame;
    // Joins appear in the order they are first needed. The label, listed first, brings in the
    // society and the assignor; the assignee's joins follow, and nomcedant and cmoname reuse what
    // is there. The key is again appended last.
    build(frame, {"libelle", "nomcessionnaire", "nomcedant", "cmoname"}, "mixed");
    EXPECT_EQ(frame.qList->sql(),
              statement("CASE WHEN agr.idtypecontrat=7 THEN FORMAT('%s:%s - %s',ogc.name,agr.agreementnumber,cedad.nom) "
                        "ELSE libelle END AS libelle, COALESCE(cessad.nom,agr.nomcess) AS nomcessionnaire, "
                        "cessad.nom IS NULL AS nomcessionnaireisoldextcg, COALESCE(cedad.nom,agr.nomced) AS nomcedant, "
                        "cedad.nom IS NULL AS nomcedantisoldextcg, "
                        "cedad.isgroupead AND NOT cedad.group_canbeusedforagreements AS assignor_is_badregroup, "
                        "ogc.name AS cmoname, agr.idsprd IS NULL AND agr.idtypecontrat=7 AS cmoname_ismissing, "
                        "agr.idagreement",
                        {"LEFT JOIN sprd ogc ON ogc.idsprd=agr.idsprd", kAssignorJoins[0], kAssignorJoins[1],
                         "LEFT JOIN AgreementsActors aacess ON aacess.idagreement=agr.idagreement AND NOT "
                         "aacess.isassignor",
                         "LEFT JOIN ad cessad ON cessad.idad=aacess.idactor"}));
}

// Uses three agreements: one with two linked assignors and an assignee, one with old free-text
// names and no links, and one whose sole link is a group as assignor.
TEST_F(AgreementsCatalogueTest, AssignorsAndAssigneesWithTheirFallbacksAndFlags)
{
    const int alpha = holder("Alpha");
    const int bravo = holder("Bravo");
    const int group = holder("Groupe interdit");
    // Both columns are needed for the error: the holder must be a group, and agreements must be
    // barred from using it.
    db.exec(QStringLiteral("UPDATE ad SET isgroupead=TRUE, group_canbeusedforagreements=FALSE WHERE idad=%1").arg(group));
    const QString client = db.scalar("INSERT INTO clients (name) VALUES ('Client A') RETURNING idclient");
    const int twoAssignors = agreement("idtypecontrat, libelle", "2, 'Deux cédants'");
    // The client is given on Alpha's link only, so that the two rows of this agreement can be told
    // apart.
    link(twoAssignors, alpha, true, client);
    link(twoAssignors, bravo, true);
    link(twoAssignors, group, false);
    const int oldNames = agreement("idtypecontrat, libelle, nomced, nomcess", "2, 'Anciens noms', 'Ancien', 'Vieux'");
    const int badGroup = agreement("idtypecontrat, libelle", "2, 'Groupe'");
    link(badGroup, group, true);

    TfrmSmartList frame;
    build(frame, {"idagreement", "nomcedant", "nomcessionnaire", "clientname"});
    const QString a = QString::number(twoAssignors);
    const QString o = QString::number(oldNames);
    const QString g = QString::number(badGroup);
    // One row per assignor.
    QStringList assignors = {a + "=Alpha", a + "=Bravo", o + "=Ancien", g + "=Groupe interdit"};
    // The agreement without links stays listed and falls back to its stored name, Ancien.
    std::sort(assignors.begin(), assignors.end());
    EXPECT_EQ(values(frame, "nomcedant"), assignors);
    // The client follows the assignor's link: Alpha's row shows it and Bravo's row of the same
    // agreement does not.
    QStringList clients = {a + "=Client A", a + "=", o + "=", g + "="};
    std::sort(clients.begin(), clients.end());
    EXPECT_EQ(values(frame, "clientname"), clients);
    // The old free-text names are greyed; a group agreements may not use is an error.
    QStringList grey = {a + "=f", a + "=f", o + "=t", g + "=f"};
    std::sort(grey.begin(), grey.end());
    EXPECT_EQ(values(frame, "nomcedantisoldextcg"), grey);
    // Without a linked assignor there is nothing to judge: the test on the missing holder gives
    // NULL, read as empty text, and not false.
    QStringList bad = {a + "=f", a + "=f", o + "=", g + "=t"};
    std::sort(bad.begin(), bad.end());
    EXPECT_EQ(values(frame, "assignor_is_badregroup"), bad);
    // Two assignors with one assignee make two rows, so the assignee appears twice. The last
    // agreement has neither a linked assignee nor an old name and shows nothing.
    QStringList assignees = {a + "=Groupe interdit", a + "=Groupe interdit", o + "=Vieux", g + "="};
    std::sort(assignees.begin(), assignees.end());
    EXPECT_EQ(values(frame, "nomcessionnaire"), assignees);
    // The grey flag asks only whether a linked name is missing, so it is true for the last
    // agreement too, although there is no old name to grey out there.
    QStringList greyAssignees = {a + "=f", a + "=f", o + "=t", g + "=t"};
    std::sort(greyAssignees.begin(), greyAssignees.end());
    EXPECT_EQ(values(frame, "nomcessionnaireisoldextcg"), greyAssignees);
}

// Type 7 gets a composed label, while the other types keep their own libelle.
TEST_F(AgreementsCatalogueTest, SocietyAgreementsAreLabelledBySocietyNumberAndAssignor)
{
    // Society 58 is made to require a number; the checks on blank numbers below depend on it.
    db.exec("UPDATE sprd SET wantsagreement=TRUE WHERE idsprd=58");
    const int bare = agreement("idtypecontrat, idsprd, agreementnumber, libelle", "7, 58, '', 'ignoré'");
    const int full = agreement("idtypecontrat, idsprd, agreementnumber", "7, 58, 'G123'");
    link(full, holder("Alpha"), true);
    const int noSociety = agreement("idtypecontrat, agreementnumber", "7, 'X1'");
    const int publishing = agreement("idtypecontrat, libelle, isactive, idsprd", "2, 'Cession', FALSE, 58");
    const int inactiveUnknown = agreement("idtypecontrat, libelle, isactive", "3, 'Sous-édition', NULL");

    TfrmSmartList frame;
    build(frame, {"idagreement", "libelle", "agreementnumber", "cmoname"});
    auto id = [](int i) { return QString::number(i); };
    // FORMAT prints NULL as nothing, so missing parts leave their separators behind: "SACEM: - "
    // without number and assignor, ":X1 - " without society and assignor. The stored text 'ignoré'
    // must not show up.
    QStringList labels = {id(bare) + "=SACEM: - ", id(full) + "=SACEM:G123 - Alpha", id(noSociety) + "=:X1 - ",
                          id(publishing) + "=Cession", id(inactiveUnknown) + "=Sous-édition"};
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(values(frame, "libelle"), labels);
    // A blank number is bad wherever the agreement's society wants one; a society
    // agreement without its society is marked; inactive agreements (also an unknown
    // state) are struck out.
    QStringList badNumber = {id(bare) + "=t", id(full) + "=f", id(noSociety) + "=f",
                             id(publishing) + "=t", id(inactiveUnknown) + "="};
    std::sort(badNumber.begin(), badNumber.end());
    // Two agreements lack a society, but only the one of type 7 is marked; the other has type 3,
    // which does not call for one.
    QStringList missing = {id(bare) + "=f", id(full) + "=f", id(noSociety) + "=t",
                           id(publishing) + "=f", id(inactiveUnknown) + "=f"};
    std::sort(missing.begin(), missing.end());
    // The test is "IS NOT TRUE", so a NULL state counts as disabled just as FALSE does; the three
    // agreements that do not set the column show as active.
    QStringList disabled = {id(bare) + "=f", id(full) + "=f", id(noSociety) + "=f",
                            id(publishing) + "=t", id(inactiveUnknown) + "=t"};
    std::sort(disabled.begin(), disabled.end());
    EXPECT_EQ(values(frame, "agreementnumber_isbad"), badNumber);
    EXPECT_EQ(values(frame, "cmoname_ismissing"), missing);
    EXPECT_EQ(values(frame, "idagreement_isdisabled"), disabled);
}
