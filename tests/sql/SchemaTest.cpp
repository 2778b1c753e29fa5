// The schema that upgradedb() and upgradedb_annuaire() build: idempotent
// upgrades, the keys and rules the program relies on, and what deletions do.
#include "SqlSession.h"
#include "TestDatabase.h"
#include "core/DataModule.h"

#include <QFile>
#include <QRegularExpression>
#include <QUuid>

#include <gtest/gtest.h>
#include <zip.h>

using namespace kest::test;

namespace {

// Scripts are read as UTF-8 from the program folder, so the tests run the very files the program
// uses.
QString programFile(const QString &name)
{
    QFile file(programFolder() + name);
    // Throwing makes a missing script fail the test; an empty text would run as a script that does
    // nothing.
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + file.fileName().toStdString());
    return QString::fromUtf8(file.readAll());
}

// Everything an upgrade could change: columns with their types, defaults and
// nullability, constraints, indexes, triggers, sequences and who owns them.
QStringList schemaDump(const SqlSession &s)
{
    // One flat list of rows, each query in a fixed order, so that two dumps can be compared with a
    // plain ==.
    QStringList dump;
    // Columns are sorted by name and their position is left out. A column that was dropped and
    // added again comes last in its table, and the dump must still be equal.
    dump << s.rows(QStringLiteral(
        "SELECT table_schema, table_name, column_name, data_type, character_maximum_length,"
        " numeric_precision, numeric_scale, column_default, is_nullable, is_generated, generation_expression"
        " FROM information_schema.columns WHERE table_schema IN ('public', 'audit') ORDER BY 1, 2, 3"));
    // convalidated tells a key that was checked against the old rows from one added without that
    // check; the definition alone is not the whole state.
    dump << s.rows(QStringLiteral(
        "SELECT conrelid::regclass::text, conname, pg_get_constraintdef(oid), convalidated"
        " FROM pg_constraint WHERE connamespace IN ('public'::regnamespace, 'audit'::regnamespace)"
        " ORDER BY 1, 2"));
    dump << s.rows(QStringLiteral(
        "SELECT schemaname, tablename, indexname, indexdef FROM pg_indexes"
        " WHERE schemaname IN ('public', 'audit') ORDER BY 1, 2, 3"));
    // Internal triggers are skipped because the server makes them for foreign keys, with names
    // built from object numbers that change when a key is created again.
    dump << s.rows(QStringLiteral(
        "SELECT tgrelid::regclass::text, tgname, pg_get_triggerdef(oid) FROM pg_trigger"
        " WHERE NOT tgisinternal ORDER BY 1, 2"));
    // The dependency of type 'a' ties a sequence to the column that owns it. The LEFT JOIN keeps
    // sequences without an owner in the list, so a lost ownership changes a row and does not hide
    // it.
    dump << s.rows(QStringLiteral(
        "SELECT c.relname, d.refobjid::regclass::text, d.refobjsubid, pg_get_userbyid(c.relowner)"
        " FROM pg_class c LEFT JOIN pg_depend d ON d.objid = c.oid AND d.deptype = 'a'"
        " WHERE c.relkind = 'S' AND c.relnamespace = 'public'::regnamespace ORDER BY 1"));
    // Tables, views and materialized views, with their owner and persistence, so that a table
    // turned unlogged would show too.
    dump << s.rows(QStringLiteral(
        "SELECT c.relname, c.relkind, c.relpersistence, pg_get_userbyid(c.relowner) FROM pg_class c"
        " WHERE c.relnamespace IN ('public'::regnamespace, 'audit'::regnamespace)"
        " AND c.relkind IN ('r', 'v', 'm') ORDER BY 1"));
    return dump;
}

// The scripts and calls of an upgrade, in the order of the program's start.
void runUpgrade(const SqlSession &s)
{
    // The order matters: a script that defines functions has to run before the SELECT that calls
    // them, as zelaudittrail.sql does before addaudittrailsupport().
    for (const char *step : {"zelCommonFunctions.sql", "sql-extensions.sql", "sql-functions.sql", "upgradedb.sql",
                             "zelaudittrail.sql", "SELECT addaudittrailsupport()", "SELECT upgradedb()",
                             "CatalogExports.sql", "upgradedb-annuaire.sql", "SELECT upgradedb_annuaire()",
                             "sql-functions2.sql", "populate-tables.sql", "decomptes-didedi.sql",
                             "estimation-didedi.sql"}) {
        const QString text = QString::fromLatin1(step);
        SCOPED_TRACE(step);
        // The ending decides: a step ending in .sql is read from the program folder, and any other
        // step is itself the statement to run.
        s.exec(text.endsWith(u".sql") ? programFile(text) : text);
    }
}

// Each row is cast to text as a whole, so a change in any column of these tables shows up in the
// comparison. With config in the list, the recorded version is compared as well.
QStringList standardRows(const SqlSession &s)
{
    QStringList rows;
    for (const char *table : {"settings", "typesgroupes", "typescontrats", "roles", "typesofrights", "lists", "config"})
        rows << s.rows(QStringLiteral("SELECT t::text FROM %1 t ORDER BY 1").arg(QLatin1String(table)));
    return rows;
}

} // namespace

TEST(Schema, UpgradeRunTwiceChangesNothing)
{
    TestDatabase db;
    SqlSession s(db);
    // The test database comes with the finished schema, so the state before the runs is already
    // what an upgrade should arrive at.
    const QStringList before = schemaDump(s);
    const QStringList rowsBefore = standardRows(s);
    // Guards the comparisons below: two dumps that are nearly empty would be equal and prove
    // nothing. ASSERT stops here, since the rest would have no meaning.
    ASSERT_GT(before.size(), 1500);
    runUpgrade(s);
    // The second run meets whatever the first one left, which catches a step that would add the
    // same thing again each time.
    runUpgrade(s);
    EXPECT_EQ(schemaDump(s), before);
    EXPECT_EQ(standardRows(s), rowsBefore);
}

TEST(Schema, UpgradeRestoresWhatAnOlderDatabaseLacksAndKeepsItsData)
{
    TestDatabase db;
    SqlSession s(db);
    // Taken before the damage, as the state the upgrade has to bring back.
    const QStringList pristine = schemaDump(s);
    // Each statement removes another kind of object: a column, a unique key, a foreign key, a
    // whole table, a trigger and the ownership of a sequence. The rows go in first, so that the
    // repair has to work on tables that hold data.
    s.exec(QStringLiteral(
        "INSERT INTO oeu (idoeu, titrelong) VALUES (1, 'Kept');"
        "INSERT INTO groupes (idgroupe, nom) VALUES (1, 'G');"
        "INSERT INTO oegroupes (idoeu, idgroupe) VALUES (1, 1);"
        "ALTER TABLE oeu DROP COLUMN lyrics;"
        "ALTER TABLE oegroupes DROP CONSTRAINT oegroupes_idoeu_idgroupe_key;"
        "ALTER TABLE oegroupes DROP CONSTRAINT oegroupes_idgroupe_fkey;"
        "ALTER TABLE royaltiesad DROP COLUMN baseredevance;"
        "DROP TABLE subtitles;"
        "DROP TRIGGER exports_canonicalname ON exports;"
        "ALTER SEQUENCE ad_id_seq OWNED BY NONE;"
        "DROP TABLE liensacteursannuaire;"));
    // The two functions are enough here, because the damage touched tables, keys and sequences but
    // not the functions themselves.
    s.exec(QStringLiteral("SELECT upgradedb(); SELECT upgradedb_annuaire();"));
    // The whole dump is compared, so a key that came back under another name or without validation
    // would fail as well.
    EXPECT_EQ(schemaDump(s), pristine);
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT titrelong FROM oeu WHERE idoeu=1")), QStringLiteral("Kept"));
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT count(*) FROM oegroupes")), QStringLiteral("1"));
}

TEST(Schema, UpgradeOfDataThatBreaksANewKeyStillSucceeds)
{
    TestDatabase db;
    SqlSession s(db);
    // The keys have to go first, since the server would refuse these rows while they stand: the
    // pair 1,1 twice breaks the unique key, and work 999 does not exist.
    s.exec(QStringLiteral(
        "ALTER TABLE oegroupes DROP CONSTRAINT oegroupes_idoeu_idgroupe_key;"
        "ALTER TABLE rights DROP CONSTRAINT rights_idoeu_fkey;"
        "INSERT INTO oeu (idoeu, titrelong) VALUES (1, 'W');"
        "INSERT INTO groupes (idgroupe, nom) VALUES (1, 'G');"
        "INSERT INTO oegroupes (idoeu, idgroupe) VALUES (1, 1), (1, 1);"
        "INSERT INTO rights (idoeu, amountpaid) VALUES (999, 10);"));
    s.exec(QStringLiteral("SELECT upgradedb()"));
    // Duplicates keep the unique key out; a dangling reference keeps the key
    // but leaves the old row unchecked. Nothing is deleted.
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT count(*) FROM pg_constraint"
                                      " WHERE conname='oegroupes_idoeu_idgroupe_key'")),
              QStringLiteral("0"));
    // The server writes false as f, meaning that the key exists but its old rows have not been
    // checked.
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT convalidated FROM pg_constraint WHERE conname='rights_idoeu_fkey'")),
              QStringLiteral("f"));
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT count(*) FROM oegroupes")), QStringLiteral("2"));
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT idoeu FROM rights")), QStringLiteral("999"));
    // A key that is not validated still checks new rows: 998 is refused while the old 999 stays.
    EXPECT_FALSE(s.error(QStringLiteral("INSERT INTO rights (idoeu) VALUES (998)")).isEmpty());
}

TEST(Schema, UpgradeRefusesASchemaThatDoesNotExist)
{
    TestDatabase db;
    SqlSession s(db);
    // The last argument, false, keeps the setting for the whole session. With true it would end
    // with this statement's transaction, and the calls below would not see it.
    s.exec(QStringLiteral("SELECT set_config('myvars.schema', 'nosuchschema', false)"));
    // The message must name the schema, which shows that the setting was read and that the failure
    // is not some other one.
    EXPECT_TRUE(s.error(QStringLiteral("SELECT upgradedb()")).contains(QStringLiteral("nosuchschema")));
    EXPECT_TRUE(s.error(QStringLiteral("SELECT upgradedb_annuaire()")).contains(QStringLiteral("nosuchschema")));
}

TEST(Schema, NamedSequencesBelongToTheirKeyColumns)
{
    TestDatabase db;
    SqlSession s(db);
    // Many names cannot be worked out from the table and column: soldes uses comptes_id_seq and
    // thirdparty uses providers_id_seq. Code that asks for a sequence by name needs exactly these.
    const struct { const char *table, *column, *sequence; } sequences[] = {
        {"ad", "idad", "ad_id_seq"},
        {"agreements", "idagreement", "agreements_idagreement_seq"},
        {"annuaire", "idannuaire", "annuaire_idannuaire_seq"},
        {"bmactproperties", "idbmactproperty", "bmactproperties_idbmactproperty_seq"},
        {"bmdocitem", "idbmdocitem", "bmdocitem_idbmdocitem_seq"},
        {"bmdocs", "idbmdoc", "bmdocs_idbmdoc_seq"},
        {"clients", "idclient", "clients_idclient_seq"},
        {"codesad", "idcodead", "codesad_id_seq"},
        {"codesoeuvres", "idcodeoeuvre", "codesoeuvres_id_seq"},
        {"soldes", "idsolde", "comptes_id_seq"},
        {"copyrightad", "idcopyright", "copyrightad_id_seq"},
        {"creditsex", "id_creditex", "creditsex_id_creditex_seq"},
        {"deceasedadlinks", "iddeceasedlink", "deceasedadlinks_iddeceasedlink_seq"},
        {"documenttemplates", "iddocumenttemplate", "documenttemplates_iddocumenttemplate_seq"},
        {"dyncondfields", "iddyncondfield", "dyncondfields_iddyncondfield_seq"},
        {"dynconditions", "iddyncondition", "dynconditions_iddyncondition_seq"},
        {"exports", "idexport", "exports_numexport_seq"},
        {"familiesofrights", "idfamilyofrights", "familiesofrights_idfamilyofrights_seq"},
        {"groupes", "idgroupe", "groupes_id_seq"},
        {"groupesadlink", "id_groupesadlink", "groupesadlink_id_groupesadlink_seq"},
        {"groupesrubriques", "idgrouperub", "groupesrubriques_id_seq"},
        {"imports", "idimport", "imports_id_seq"},
        {"listtemplates", "idlisttemplate", "listtemplates_idlisttemplate_seq"},
        {"oegroupes", "idoegroupe", "oegroupes_id_seq"},
        {"oeu", "idoeu", "oeu_idoeu_seq"},
        {"payments", "idpayment", "payments_idpayment_seq"},
        {"periodes", "idperiode", "periodes_id_periode_seq"},
        {"thirdparty", "idthirdparty", "providers_id_seq"},
        {"rights", "idright", "rights_idright_seq"},
        {"royaltiesad", "idroyalty", "royaltiesad_id_seq"},
        {"societes", "idsociete", "societes_id_seq"},
        {"subtitles", "idsubtitle", "subtitles_idsubtitle_seq"},
        {"taglinks", "idtaglink", "taglinks_idtaglink_seq"},
        {"tags", "idtag", "tags_idtag_seq"},
        {"translations", "idtrad", "translations_idtrad_seq"},
        {"settings", "idsetting", "settings_idsetting_seq"},
    };
    for (const auto &seq : sequences) {
        SCOPED_TRACE(seq.table);
        // pg_get_serial_sequence goes by ownership and not by the column default, so a column that
        // merely calls nextval on a sequence it does not own gives NULL. The answer carries the
        // schema, hence the public prefix. The same function serves the check after the loop,
        // where string_agg over no rows is NULL and reads "<null>"; on failure the text lists the
        // columns concerned.
        EXPECT_EQ(s.scalar(QStringLiteral("SELECT pg_get_serial_sequence('%1', '%2')")
                               .arg(QLatin1String(seq.table), QLatin1String(seq.column))),
                  QStringLiteral("public.") + QLatin1String(seq.sequence));
    }
    // Every other serial key has a sequence of its own too.
    EXPECT_EQ(s.scalar(QStringLiteral(
                  "SELECT string_agg(c.table_name || '.' || c.column_name, ', ')"
                  " FROM information_schema.columns c"
                  " WHERE c.table_schema = 'public' AND c.column_default LIKE 'nextval%'"
                  " AND pg_get_serial_sequence(format('%I.%I', c.table_schema, c.table_name), c.column_name) IS NULL")),
              QStringLiteral("<null>"));
}

TEST(Schema, RowsAreCopiedOnTheServerWithTheirSerialSequence)
{
    TestDatabase db;
    SqlSession s(db);
    // The id comes from the sequence, which gives 1 in a new database; the copy below selects that
    // row by this id.
    s.exec(QStringLiteral("INSERT INTO ad (nom, codecle, pseudo) VALUES ('Holder', 'K1', 'P')"));
    // The operator #= returns the record with the named fields replaced, and (ad1).* spreads it
    // back into columns, so the copy needs no column list and follows later changes to the table.
    // Values in an hstore are text, which is why the new id and the time are cast.
    const QString copy = s.scalar(QStringLiteral(
        "INSERT INTO ad SELECT (ad1).* FROM ( SELECT t #= hstore('idad', nextval(pg_get_serial_sequence('ad','idad'))::TEXT)"
        " #= hstore('nom', nom || ' (copy)') #= hstore('created', CURRENT_TIMESTAMP::TEXT)"
        " #= hstore('creator', SESSION_USER) #= hstore('codecle', NULL) AS ad1 FROM ad t WHERE idad = 1) sub"
        " RETURNING idad"));
    // The sequence has given 1 to the original, so its next value is 2.
    EXPECT_EQ(copy, QStringLiteral("2"));
    // Shows the three outcomes: nom was changed, pseudo was carried over and codecle was cleared.
    // COALESCE is needed because joining a NULL with || would make the whole text NULL.
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT nom || '|' || pseudo || '|' || COALESCE(codecle, 'null') FROM ad WHERE idad=2")),
              QStringLiteral("Holder (copy)|P|null"));
    // A work, whose search key the database keeps, copies the same way.
    s.exec(QStringLiteral("INSERT INTO oeu (titrelong) VALUES ('Blue Moon')"));
    EXPECT_EQ(s.scalar(QStringLiteral(
                  "INSERT INTO oeu SELECT (o1).* FROM (SELECT t #= hstore('idoeu', nextval(pg_get_serial_sequence('oeu','idoeu'))::TEXT)"
                  " #= hstore('cocv', NULL) AS o1 FROM oeu t WHERE idoeu = 1) sub RETURNING titrelong")),
              QStringLiteral("Blue Moon"));
}

TEST(Schema, ConfigurationHoldsOneRowWithTheRecordedVersion)
{
    TestDatabase db;
    SqlSession s(db);
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT count(*) FROM config")), QStringLiteral("1"));
    // The version in the database must equal the constant compiled into the program.
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT LastVersionDBUpdate FROM config")), kest::core::ProgramVersion);
    // The statement just has to run, which needs the column zuudi to exist and to accept NULL.
    s.exec(QStringLiteral("UPDATE config SET zuudi=NULL"));
    // A second row is refused both with the default id and, in the next check, with id 2. A unique
    // key alone would stop the first but let the second in.
    EXPECT_FALSE(s.error(QStringLiteral("INSERT INTO config (lastversiondbupdate) VALUES ('x')")).isEmpty());
    EXPECT_FALSE(s.error(QStringLiteral("INSERT INTO config (idconfig, lastversiondbupdate) VALUES (2, 'x')")).isEmpty());
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT count(*) FROM config")), QStringLiteral("1"));
    // An emptied table takes the row the start inserts.
    s.exec(QStringLiteral("DELETE FROM config; INSERT INTO config (lastversiondbupdate) VALUES ('x')"));
    // The text is the id 1 followed by the version x, so the default id is 1 again after the table
    // was emptied.
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT idconfig || lastversiondbupdate FROM config")), QStringLiteral("1x"));
}

TEST(Schema, RoyaltyRowsHaveTheirRatesAndABaseOfOneHundred)
{
    TestDatabase db;
    SqlSession s(db);
    // The exact list is compared, sorted by name. A rate column that is missing, added or of
    // another type than double precision changes the text.
    EXPECT_EQ(s.scalar(QStringLiteral(
                  "SELECT string_agg(column_name, ',' ORDER BY column_name) FROM information_schema.columns"
                  " WHERE table_name='royaltiesad' AND column_name LIKE 'qp%' AND data_type='double precision'")),
              QStringLiteral("qpautre1,qpautre2,qpautre3,qpautre4,qpautre5,qpdep,qpdivers,qpdrm,qpetdep,qpetdivers,"
                             "qpetdrm,qpetlicences,qpetpartitions,qpetphono,qpetranger,qpetrecueils,qplicences,"
                             "qpmaster,qppartitions,qpphono,qprecueils,qpvoisins"));
    s.exec(QStringLiteral("INSERT INTO ad (idad, nom) VALUES (1, 'A')"));
    // Only the holder is given, so 100 is the default of baseredevance and 1 the first value of
    // the sequence.
    EXPECT_EQ(s.scalar(QStringLiteral("INSERT INTO royaltiesad (idad) VALUES (1) RETURNING baseredevance || '|' || idroyalty")),
              QStringLiteral("100|1"));
}

TEST(Schema, RulesOnImportTypesAndWorkStates)
{
    TestDatabase db;
    SqlSession s(db);
    // The spelling counts, capitals included: BulkImport is accepted in mixed case, while the
    // lower-case rights is refused further down.
    for (const char *itype : {"RIGHTS", "CATALOGUE", "BulkImport", "REPARTDG", "REPARTPHO", "DDIRECTS"}) {
        SCOPED_TRACE(itype);
        // An empty error text means that the statement succeeded.
        EXPECT_EQ(s.error(QStringLiteral("INSERT INTO imports (itype) VALUES ('%1')").arg(QLatin1String(itype))),
                  QString());
    }
    // The name of the constraint is looked for in the message, so a refusal for another reason
    // does not satisfy the check.
    EXPECT_TRUE(s.error(QStringLiteral("INSERT INTO imports (itype) VALUES ('rights')")).contains(u"imports_itype_check"));
    // The display name of a filter fits the subtype.
    EXPECT_EQ(s.error(QStringLiteral("INSERT INTO imports (itype, isubtype) VALUES ('RIGHTS', repeat('f', 50))")),
              QString());
    // NULL and 1 to 4 are the accepted states; the next two checks take 5 and 0, the nearest
    // values outside that range.
    EXPECT_EQ(s.error(QStringLiteral("INSERT INTO oeu (workstatus) VALUES (NULL), (1), (2), (3), (4)")), QString());
    EXPECT_TRUE(s.error(QStringLiteral("INSERT INTO oeu (workstatus) VALUES (5)")).contains(u"oeu_workstatus_check"));
    EXPECT_TRUE(s.error(QStringLiteral("INSERT INTO oeu (workstatus) VALUES (0)")).contains(u"oeu_workstatus_check"));
    // Defaults the windows rely on when they insert.
    EXPECT_EQ(s.scalar(QStringLiteral(
                  "INSERT INTO thirdparty (nom) VALUES ('T') RETURNING pcttokeep || catexpcwr_version || catexpcs_version"
                  " || catexpcwr || canreceivecatalogues || viewsubpublishers || registeronlypuresacempublishers")),
              QStringLiteral("1002.12falsefalsefalsefalse"));
    // The expected text is GEN, false, true and true in a row. A NULL in any one of them would
    // turn the whole text into NULL, so a single lost default is enough to fail this check, and
    // the one before it in the same way.
    EXPECT_EQ(s.scalar(QStringLiteral("INSERT INTO oeu (titrelong) VALUES ('W') RETURNING cwr_intendedpurpose"
                                      " || donotexport || (creator = session_user) || (created IS NOT NULL)")),
              QStringLiteral("GENfalsetruetrue"));
}

TEST(Schema, TheDatabaseKeepsTheExportShortNameFromTheFileName)
{
    TestDatabase db;
    SqlSession s(db);
    // The backslashes are halved twice, first by C++ and then by the E'' string of SQL: four here
    // become two in the statement and one in the stored name. The cases are a Windows path, a path
    // with slashes and a name without a folder.
    const struct { const char *file, *shortName; } cases[] = {
        {"C:\\\\Exports\\\\CW250012LKS_058.V21", "CW250012LKS_058.V21"},
        {"/home/user/exports/CW250013LKS_000.V22", "CW250013LKS_000.V22"},
        {"plain.txt", "plain.txt"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        // The insert gives just the file name, so the short name returned was filled in by the
        // database during that same insert.
        EXPECT_EQ(s.scalar(QStringLiteral("INSERT INTO exports (nomfichier) VALUES (E'%1') RETURNING canonicalname")
                               .arg(QLatin1String(c.file))),
                  QLatin1String(c.shortName));
    }
    // The export wizard records the row first and the file name after saving.
    const QString id = s.scalar(QStringLiteral("INSERT INTO exports (observations) VALUES ('CWR') RETURNING idexport"));
    // Without a file name there is no short name; "<null>" is how scalar() writes an SQL NULL.
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT canonicalname FROM exports WHERE idexport=%1").arg(id)), QStringLiteral("<null>"));
    // The short name has to be worked out on an update as well as on an insert, or this row would
    // keep its NULL.
    s.exec(QStringLiteral("UPDATE exports SET nomfichier='/out/CW250014LKS_058.V21' WHERE idexport=%1").arg(id));
    // The expression keeps the four digits after the two of the year: CW250014LKS_058.V21 gives
    // 0014. The rows above give 0012 and 0013, so the highest is 0014. MAX compares text here,
    // which agrees with the order of the numbers because they all have four digits.
    EXPECT_EQ(s.scalar(QStringLiteral(
                  "SELECT MAX(REGEXP_REPLACE(e.canonicalname,'[Cc][Ww]\\d{2}(\\d{4}).*','\\1')) FROM exports e"
                  " WHERE e.canonicalname ~ '^CW25\\d{4}'")),
              QStringLiteral("0014"));
}

TEST(Schema, TheDatabaseKeepsTheWorkSearchKey)
{
    TestDatabase db;
    SqlSession s(db);
    s.exec(QStringLiteral("INSERT INTO oeu (idoeu, titrelong, interprete) VALUES (1, 'Blue Moon', 'Ella')"));
    // The word is filled in by arg() at each check below. websearch_to_tsquery asks for all the
    // words given, so "ella moon" matches only if the key covers both the performer and the title.
    const QString match = QStringLiteral("SELECT count(*) FROM oeu CROSS JOIN LATERAL"
                                         " (SELECT websearch_to_tsquery('english', '%1') query) q WHERE query @@ calc_search");
    EXPECT_EQ(s.scalar(match.arg(u"moon")), QStringLiteral("1"));
    EXPECT_EQ(s.scalar(match.arg(u"ella moon")), QStringLiteral("1"));
    // A word that is in neither field finds nothing, so the matches above are not due to a query
    // that accepts every work.
    EXPECT_EQ(s.scalar(match.arg(u"sun")), QStringLiteral("0"));
    // Changing the title has to renew the key; with a key written just at the insert, the search
    // for sun would still find nothing.
    s.exec(QStringLiteral("UPDATE oeu SET titrelong='Red Sun' WHERE idoeu=1"));
    EXPECT_EQ(s.scalar(match.arg(u"sun")), QStringLiteral("1"));
}

TEST(Schema, TerritoryLinesOfAnImportNameTheirMainLineAsParent)
{
    TestDatabase db;
    SqlSession s(db);
    // Two works and two holders are needed, so that a match on the marker alone can be told from a
    // match on work and holder too.
    s.exec(QStringLiteral("INSERT INTO oeu (idoeu, titrelong) VALUES (1, 'W'), (2, 'V');"
                          "INSERT INTO ad (idad, nom) VALUES (1, 'A'), (2, 'B')"));
    // One statement: main lines and territory lines of two holders, and a
    // marker of another work that must not be matched.
    s.exec(QStringLiteral(
        "INSERT INTO copyrightad (idcopyright, idoeu, idad, role, idterritoire, tisn, tmpmatchparent) VALUES "
        "(10, 1, 1, 'C', NULL, NULL, '7-1'), (11, 1, 1, 'C', 1, 250, '7-1'), (12, 1, 1, 'C', 2, 276, '7-1'),"
        "(13, 1, 2, NULL, NULL, NULL, '7-4'), (14, 1, 2, NULL, 1, 250, '7-4'), (15, 2, 1, 'C', 1, 250, '7-1')"));
    // A later statement finds a main line written before; a parent already given stays.
    s.exec(QStringLiteral("INSERT INTO copyrightad (idcopyright, idoeu, idad, role, idterritoire, tisn, tmpmatchparent, parent) "
                          "VALUES (16, 1, 1, 'C', 3, 392, '7-1', NULL), (17, 1, 1, 'C', 4, 840, '7-1', 13)"));
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT string_agg(idcopyright || ':' || coalesce(parent::text, '-'), ' ' "
                                      "ORDER BY idcopyright) FROM copyrightad")),
              QStringLiteral("10:- 11:10 12:10 13:- 14:13 15:- 16:10 17:13"));
}

TEST(Schema, InsertsThatMayRepeatAPairKeepOneRow)
{
    TestDatabase db;
    SqlSession s(db);
    s.exec(QStringLiteral(
        "INSERT INTO oeu (idoeu, titrelong) VALUES (1, 'W');"
        "INSERT INTO ad (idad, nom) VALUES (1, 'G'), (2, 'M');"
        "INSERT INTO groupes (idgroupe, nom) VALUES (1, 'G');"
        "INSERT INTO agreements (idagreement, libelle) VALUES (1, 'C');"
        "INSERT INTO societes (idsociete, nom) VALUES (1, 'S');"
        "INSERT INTO bmdocs (idbmdoc, idsociete) VALUES (1, 1);"));
    // No conflict target is named, so DO NOTHING takes effect only if the table has a unique rule
    // covering the pair. Without that rule the second insert would quietly add another row. The
    // mixed-case AgreementsGroups is unquoted, so the server reads it in lower case.
    const char *inserts[] = {
        "INSERT INTO oegroupes (idoeu, idgroupe) VALUES (1, 1) ON CONFLICT DO NOTHING",
        "INSERT INTO subtitles (idoeu, title) VALUES (1, 'Other title') ON CONFLICT DO NOTHING",
        "INSERT INTO bmdocitem (idbmdoc, idoeu) VALUES (1, 1) ON CONFLICT DO NOTHING",
        "INSERT INTO AgreementsGroups (idAgreement,idgroupe) SELECT 1,UNNEST('{1}'::int[]) ON CONFLICT DO NOTHING",
        "INSERT INTO groupesadlink (idadgroupe, idadmembre) VALUES (1, 2) ON CONFLICT DO NOTHING",
        "INSERT INTO codesoeuvres (idoeu, codetype, code) VALUES (1, 'ISRC', 'FRZ012300001') ON CONFLICT DO NOTHING",
    };
    for (const char *insert : inserts) {
        SCOPED_TRACE(insert);
        s.exec(QString::fromLatin1(insert));
        // The repeat is the point of the test: it must neither fail nor add a row.
        s.exec(QString::fromLatin1(insert));
    }
    // Six counts joined as text, one digit for each table, so 111111 means that every table kept
    // exactly one row.
    EXPECT_EQ(s.scalar(QStringLiteral(
                  "SELECT (SELECT count(*) FROM oegroupes)::text || (SELECT count(*) FROM subtitles)::text"
                  " || (SELECT count(*) FROM bmdocitem)::text || (SELECT count(*) FROM agreementsgroups)::text"
                  " || (SELECT count(*) FROM groupesadlink)::text || (SELECT count(*) FROM codesoeuvres)")),
              QStringLiteral("111111"));
    // Other code types may repeat: several title-and-authors rows with an empty code.
    s.exec(QStringLiteral("INSERT INTO codesoeuvres (idoeu, codetype, code, titre) VALUES"
                          " (1, 'T+A', '', 'a'), (1, 'T+A', '', 'b')"));
    // These rows were inserted without ON CONFLICT, so a unique rule reaching this code type would
    // have raised an error in the insert itself.
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT count(*) FROM codesoeuvres WHERE codetype='T+A'")), QStringLiteral("2"));
}

TEST(Schema, DeletingAWorkAGroupOrAnAgreementTakesWhatHangsFromIt)
{
    TestDatabase db;
    SqlSession s(db);
    s.exec(QStringLiteral(
        "INSERT INTO oeu (idoeu, titrelong) VALUES (1, 'Gone'), (2, 'Stays');"
        "INSERT INTO ad (idad, nom) VALUES (1, 'A');"
        "INSERT INTO groupes (idgroupe, nom) VALUES (1, 'G1'), (2, 'G2');"
        "INSERT INTO tags (idtag, name, objecttype) VALUES (1, 'T', 'W'), (2, 'TG', 'G');"
        "INSERT INTO agreements (idagreement, libelle, idtypecontrat) VALUES (1, 'C', 1);"
        "UPDATE groupes SET idagreement = 1 WHERE idgroupe = 2;"
        "INSERT INTO copyrightad (idoeu, idad, idagreement) VALUES (1, 1, NULL), (2, 1, 1);"
        "INSERT INTO royaltiesad (idoeu, idad) VALUES (1, 1);"
        "INSERT INTO royaltiesad (idagreement, idad) VALUES (1, 1);"
        "INSERT INTO codesoeuvres (idcodeoeuvre, idoeu, codetype, code) VALUES (1, 1, 'ISWC', 'T1');"
        "INSERT INTO oegroupes (idoeu, idgroupe) VALUES (1, 1), (2, 1), (2, 2);"
        "INSERT INTO taglinks (idtag, idoeu) VALUES (1, 1);"
        "INSERT INTO taglinks (idtag, idgroupe) VALUES (2, 1);"
        "INSERT INTO subtitles (idoeu, title) VALUES (1, 'S');"
        "INSERT INTO rights (idright, idoeu, idcodeoeuvre, amountpaid) VALUES (1, 1, 1, 12.5);"
        "INSERT INTO agreementsgroups (idagreement, idgroupe) VALUES (1, 2);"
        "INSERT INTO agreementsactors (idagreement, idactor, isassignor) VALUES (1, 1, true);"));

    s.exec(QStringLiteral("DELETE FROM oeu WHERE idoeu IN (1)"));
    EXPECT_EQ(s.scalar(QStringLiteral(
                  "SELECT (SELECT count(*) FROM copyrightad)::text || (SELECT count(*) FROM royaltiesad WHERE idoeu IS NOT NULL)::text"
                  " || (SELECT count(*) FROM codesoeuvres)::text || (SELECT count(*) FROM oegroupes)::text"
                  " || (SELECT count(*) FROM taglinks WHERE idoeu IS NOT NULL)::text || (SELECT count(*) FROM subtitles)")),
              QStringLiteral("100200"));
    // The royalty line stays, detached from the work and its code.
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT amountpaid || '|' || COALESCE(idoeu::text, 'null') || '|'"
                                      " || COALESCE(idcodeoeuvre::text, 'null') FROM rights")),
              QStringLiteral("12.5|null|null"));

    s.exec(QStringLiteral("DELETE FROM groupes WHERE idgroupe = ANY('{1}'::INT[])"));
    // No tag link is left at all: the one on work 1 went with the work, and the one on group 1
    // goes with the group.
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT (SELECT count(*) FROM oegroupes WHERE idgroupe=1)::text"
                                      " || (SELECT count(*) FROM taglinks)")),
              QStringLiteral("00"));

    // The actors are deleted first by a statement of their own, so this test does not show what
    // deleting the agreement alone would do to them.
    s.exec(QStringLiteral("DELETE FROM AgreementsActors WHERE idagreement IN (1);"
                          "DELETE FROM Agreements WHERE idagreement IN (1)"));
    EXPECT_EQ(s.scalar(QStringLiteral(
                  "SELECT (SELECT count(*) FROM royaltiesad)::text || (SELECT count(*) FROM agreementsgroups)::text"
                  " || (SELECT COALESCE(idagreement::text, 'null') FROM groupes WHERE idgroupe=2)"
                  " || (SELECT COALESCE(idagreement::text, 'null') FROM copyrightad)")),
              QStringLiteral("00nullnull"));
}

TEST(Schema, ARightsHolderStillInUseCannotBeDeleted)
{
    TestDatabase db;
    SqlSession s(db);
    s.exec(QStringLiteral(
        "INSERT INTO oeu (idoeu, titrelong) VALUES (1, 'W');"
        "INSERT INTO ad (idad, nom) VALUES (1, 'Used'), (2, 'Unused'), (3, 'Heir');"
        "INSERT INTO copyrightad (idoeu, idad) VALUES (1, 1);"
        "INSERT INTO codesad (idad, codetype, code) VALUES (1, 'IPI', '1'), (2, 'IPI', '2');"
        "INSERT INTO royaltiesad (idad) VALUES (2);"
        "INSERT INTO deceasedadlinks (idaddeceased, idadalive, share) VALUES (2, 3, 100);"));
    // Both holders are in one statement, so the refusal for holder 1 must also keep holder 2. The
    // count of 3 on the next line checks this.
    EXPECT_TRUE(s.error(QStringLiteral("DELETE FROM ad WHERE idad IN (1,2)")).contains(u"copyrightad_idad_fkey"));
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT count(*) FROM ad")), QStringLiteral("3"));
    // An unused one goes with its codes, default rates and heir links.
    s.exec(QStringLiteral("DELETE FROM ad WHERE idad IN (2)"));
    // One code is left, that of holder 1; the default rate and the heir link of holder 2 are gone,
    // which gives 100.
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT (SELECT count(*) FROM codesad)::text || (SELECT count(*) FROM royaltiesad)::text"
                                      " || (SELECT count(*) FROM deceasedadlinks)")),
              QStringLiteral("100"));
}

TEST(Schema, StandardRowsAreInPlace)
{
    TestDatabase db;
    SqlSession s(db);
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT value FROM public.settings WHERE token='ReadyForAnn'")), QStringLiteral("TRUE"));
    // The full list of ids is compared, so an additional type fails the test just as a missing one
    // does.
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT string_agg(idtypegroupe::text, ',' ORDER BY idtypegroupe) FROM typesgroupes")),
              QStringLiteral("1,2,3,4,5,9,13,15"));
    // Sorted by id and not by code, so two codes that changed places would show. The limit of 15
    // leaves room for further rows with higher ids.
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT string_agg(code, ',' ORDER BY idtypeofright) FROM typesofrights"
                                      " WHERE idtypeofright <= 15")),
              QStringLiteral("DEP,DRM,PHO,DIV,ETR,PAP,ALB,LIC,ETDEP,ETDRM,ETPHO,ETDIV,ETPAP,ETALB,ETLIC"));
    // Role and type are joined without a separator: AA is role A with type A, and ADME is role ADM
    // with type E.
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT string_agg(role || type, ',' ORDER BY role) FROM roles"
                                      " WHERE role IN ('A', 'E', 'SE', 'ADM')")),
              QStringLiteral("AA,ADME,EE,SEE"));
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT string_agg(idtypecontrat::text, ',' ORDER BY 1) FROM typescontrats"
                                      " WHERE idtypecontrat IN (1, 7, 8)")),
              QStringLiteral("1,7,8"));
    // A changed standard row is not put back.
    s.exec(QStringLiteral("UPDATE typesgroupes SET nom='Mes disques' WHERE idtypegroupe=2;"
                          "UPDATE settings SET token='READYFORANN'"));
    // The script runs a second time over rows the user has changed, as it does at each upgrade.
    s.exec(programFile(QStringLiteral("populate-tables.sql")));
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT nom FROM typesgroupes WHERE idtypegroupe=2")), QStringLiteral("Mes disques"));
    // lower() counts both spellings. If the script looked for the exact token ReadyForAnn, it
    // would add a second row beside READYFORANN and the count would be 2.
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT count(*) FROM settings WHERE lower(token)='readyforann'")), QStringLiteral("1"));
}

TEST(Schema, GroupsOfHeadingsAnswerToBothKeyNames)
{
    TestDatabase db;
    SqlSession s(db);
    // Neither key name is given, so the number comes from the database.
    EXPECT_EQ(s.scalar(QStringLiteral("INSERT INTO groupesrubriques (nom) VALUES ('Radio') RETURNING idgrouperub")),
              QStringLiteral("1"));
    // Read under the other name, id, the key has the same value 1 that idgrouperub returned.
    EXPECT_EQ(s.scalar(QStringLiteral("SELECT id || nom FROM groupesrubriques")), QStringLiteral("1Radio"));
}

TEST(Schema, UpgradeHandsTheTablesToTheOwnerRole)
{
    TestDatabase db;
    SqlSession s(db);
    // Roles belong to the whole server and not to one database, so a fixed name would collide
    // between test runs. The Id128 form is plain hexadecimal without dashes, which allows the name
    // to be used unquoted.
    const QString role = QStringLiteral("kest_owner_%1").arg(QUuid::createUuid().toString(QUuid::Id128).left(12));
    s.exec(QStringLiteral("CREATE ROLE %1").arg(role));
    // Set for the session, so that both upgrade calls in the next statement see it.
    s.exec(QStringLiteral("SELECT set_config('myvars.owner', '%1', false)").arg(role));
    s.exec(QStringLiteral("SELECT upgradedb(); SELECT upgradedb_annuaire();"));
    // Tables, sequences and materialized views are counted; plain views are not part of this
    // check.
    const QString notOwned = s.scalar(QStringLiteral(
        "SELECT count(*) FROM pg_class WHERE relnamespace='public'::regnamespace"
        " AND relkind IN ('r', 'S', 'm') AND pg_get_userbyid(relowner) <> '%1'").arg(role));
    const QString owned = s.scalar(QStringLiteral(
        "SELECT count(*) FROM pg_tables WHERE schemaname='public' AND tableowner='%1'").arg(role));
    // Both counts are taken before this, because REASSIGN changes the very owners they look at. It
    // must also come before DROP ROLE, which the server refuses while the role still owns
    // something.
    s.exec(QStringLiteral("REASSIGN OWNED BY %1 TO CURRENT_USER; DROP ROLE %1").arg(role));
    EXPECT_EQ(notOwned, QStringLiteral("0"));
    // Without this check, a schema with no tables at all would also give zero objects with a wrong
    // owner.
    EXPECT_GT(owned.toInt(), 100);
}

// The empty-database archive of the program folder and what its script gives.
TEST(Schema, EmptyDatabaseScriptGivesWhatTheStartReadsBeforeTheUpgrade)
{
    const QByteArray zipPath = (programFolder() + QStringLiteral("redorerer.zip")).toLocal8Bit();
    int error = 0;
    zip_t *archive = zip_open(zipPath.constData(), ZIP_RDONLY, &error);
    // ASSERT leaves the test here, since the calls that follow need a valid handle.
    ASSERT_NE(archive, nullptr) << "no archive " << zipPath.constData();
    zip_stat_t st;
    ASSERT_EQ(zip_stat(archive, "redorerer.sql", 0, &st), 0);
    // The size is that of the unpacked script, so one read can fill the buffer completely.
    QByteArray content(qsizetype(st.size), '\0');
    zip_file_t *f = zip_fopen(archive, "redorerer.sql", 0);
    ASSERT_NE(f, nullptr);
    // A short read would leave zero bytes at the end of the text, so the number of bytes is
    // compared with the size.
    EXPECT_EQ(zip_fread(f, content.data(), st.size), zip_int64_t(st.size));
    zip_fclose(f);
    zip_close(archive);
    const QString script = QString::fromUtf8(content);
    // The script exists twice, packed and as a loose file, and the two have to be changed
    // together.
    EXPECT_EQ(script, programFile(QStringLiteral("redorerer.sql")));

    // Restored into an empty database as the start does it.
    const ServerSettings server = ServerSettings::fromEnvironment();
    const QString name = QStringLiteral("kest_e_%1").arg(QUuid::createUuid().toString(QUuid::Id128).left(16));
    // template0 is the untouched template of the server, whereas template1 may carry local
    // additions that would end up in the new database.
    execOnServer(server, QStringLiteral("CREATE DATABASE %1 TEMPLATE template0").arg(name));
    // The destructor drops the database on every way out, including a failed ASSERT, which returns
    // from the test at once. FORCE ends sessions that are still connected, as they would otherwise
    // block the drop. It keeps its own copies of the server settings and the name.
    struct Drop {
        ServerSettings server; QString name;
        ~Drop() { execOnServer(server, QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name)); }
    } drop{server, name};
    PGconn *conn = PQconnectdb(server.connectionString(name).constData());
    ASSERT_EQ(PQstatus(conn), CONNECTION_OK);
    QString restored = script;
    // Multiline mode lets ^ and $ match at each line, so every "owner to" line is changed. The
    // first group keeps the start of the line; the second takes in the old owner with its
    // semicolon, which is why the replacement adds one. The roles named in the script therefore
    // need not exist on the test server.
    restored.replace(QRegularExpression(QStringLiteral("^(Alter .* owner to) (.*)$"),
                                        QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption),
                     QStringLiteral("\\1 CURRENT_USER;"));
    // The whole script goes in one call, which stops at the first error and returns just the last
    // result. COMMAND_OK therefore also requires that the last statement returns no rows.
    PGresult *res = PQexec(conn, restored.toUtf8().constData());
    EXPECT_EQ(PQresultStatus(res), PGRES_COMMAND_OK) << PQresultErrorMessage(res);
    PQclear(res);
    // Does for this plain connection what SqlSession does in the other tests. The text is copied
    // into a QString before PQclear, because PQgetvalue points into the result. A failed query and
    // an empty answer both give "<error>", so neither can pass for a value.
    auto scalar = [conn](const char *sql) {
        PGresult *r = PQexec(conn, sql);
        const QString out = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0
                                ? QString::fromUtf8(PQgetvalue(r, 0, 0)) : QStringLiteral("<error>");
        PQclear(r);
        return out;
    };
    EXPECT_EQ(scalar("SELECT value FROM public.settings WHERE token='ReadyForAnn'"), QStringLiteral("TRUE"));
    EXPECT_EQ(scalar("SELECT count(*) FROM config"), QStringLiteral("1"));
    EXPECT_EQ(scalar("SELECT LastVersionDBUpdate FROM config"), QStringLiteral("0.0"));
    // RETURNING gives a row only if one was updated, so this checks both the column zuudi and the
    // row in config.
    EXPECT_EQ(scalar("UPDATE config SET zuudi=NULL RETURNING 'ok'"), QStringLiteral("ok"));
    // The tables of works are not in the script; they are for the upgrade to create.
    EXPECT_EQ(scalar("SELECT count(*) FROM pg_tables WHERE tablename IN ('oeu', 'codesoeuvres')"), QStringLiteral("0"));
    // Confirms that the replacement of the owners above reached every table.
    EXPECT_EQ(scalar("SELECT count(*) FROM pg_tables WHERE schemaname='public' AND tableowner <> CURRENT_USER"),
              QStringLiteral("0"));
    // Closed before the function ends, so the database is dropped after the connection is gone.
    PQfinish(conn);
}

TEST(Schema, TheProgramSchemaIsTheFirstOfTheList)
{
    TestDatabase db;
    SqlSession s(db);
    // Blanks around a name are removed and an unquoted name is put in lower case, so " Other "
    // gives other. A quoted name keeps its capitals and blanks, and a doubled quote inside it
    // stands for one: "My ""S"" x" gives My "S" x.
    const struct {
        const char *setting;
        const char *schema;
    } cases[] = {
        {"", "public"},
        {"public", "public"},
        {"other,public", "other"},
        {" Other , public", "other"},
        {"\"My \"\"S\"\" x\", public", "My \"S\" x"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.setting);
        // Single quotes are doubled so that a setting containing one would still make a valid SQL
        // literal.
        s.exec(QStringLiteral("SELECT set_config('myvars.schema', '%1', false)")
                   .arg(QString::fromUtf8(c.setting).replace(u'\'', QStringLiteral("''"))));
        // None of the schemas other than public is created here, so the function has to work from
        // the text of the setting alone.
        EXPECT_EQ(s.scalar(QStringLiteral("SELECT zel_schema()")), QString::fromUtf8(c.schema));
    }
    // The upgrade and the other server functions then work under a list.
    s.exec(QStringLiteral("SELECT set_config('myvars.schema', 'public,kest_other', false)"));
    // If the whole list were taken as one name, the upgrade would refuse it as a schema that does
    // not exist. The second name is not created here, so it must not be needed either.
    EXPECT_EQ(s.error(QStringLiteral("SELECT upgradedb()")), QString());
    EXPECT_EQ(s.error(QStringLiteral("SELECT upgradedb_annuaire()")), QString());
    EXPECT_EQ(s.error(QStringLiteral("SELECT fixsequence('ad')")), QString());
    // The audit function lives in a schema of its own and still has to find the table tags through
    // the first name of the list.
    EXPECT_EQ(s.error(QStringLiteral("SELECT audit.audit_table('tags')")), QString());
}
